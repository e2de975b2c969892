// What the still-capture use-case tests share: recording stand-ins of every
// node component of the still-capture pipes, each handing every item on at
// once through each of its outputs (so the tables' links, joins and the
// capture pipes' feedback decide whether a set gets through, and which
// modules it visits), a stand-in of the statistics generator "MSP.3A_KGEN"
// that counts its life, and the host's side: a component in a still-capture
// mode with ports 2 (640 x 480 NV12) and 5 running in Executing.
#pragma once
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "OMX_Other.h"
#include "cam_host_fixture.h"

namespace camstill {

using camhost::Host;

constexpr uint32_t kW = 640, kH = 480;
constexpr uint32_t kHighSpeed = 1, kHighQuality = 2, kStereo = 8;

// ---- stand-ins ----------------------------------------------------------------------------------

struct Record {
    std::map<std::string, int> inits, items, starts;  // per module kind
    int kgenInits = 0, kgenOpens = 0, kgenCloses = 0, kgenDeInits = 0;
    MSP_HANDLE kgen = nullptr;
};
inline Record g_rec;
// Starts of the raw capture module still to refuse (read by the host side
// while the pipe's task takes them), and that module's kind: the
// high-speed one unless a case names another.
inline std::atomic<int> g_refuseCapture{0};
inline const char* g_refuseModule = "HS_CAPTURE";
// Items the raw-to-YUV module still fails: it hands them on to nobody and
// returns an error, as a failed conversion does.
inline std::atomic<int> g_failRawToYuv{0};

inline std::string name_of(MSP_HANDLE h) {
    const char* n = static_cast<MSP_COMPONENT_TYPE*>(h)->compName;
    return n ? std::string(n).substr(9) : "?";  // after "MSP.NODE."
}

// The stand-in keeps its node's output count (from the open context) and
// hands every item on through each output.
inline MSP_ERROR_TYPE node_open(MSP_HANDLE h, void* p) {
    const auto* ctx = static_cast<const MSP_NODE_CONTEXT*>(p);
    if (ctx == nullptr) return MSP_ERROR_FAIL;
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = reinterpret_cast<void*>(uintptr_t(ctx->nOutputs));
    return MSP_ERROR_NONE;
}

inline MSP_ERROR_TYPE node_control(MSP_HANDLE h, uint32_t cmd, void*) {
    if (cmd != MSP_INC_CMD_START) return MSP_ERROR_NONE;
    if (name_of(h) == g_refuseModule && g_refuseCapture > 0) {
        --g_refuseCapture;
        return MSP_ERROR_FAIL;
    }
    ++g_rec.starts[name_of(h)];
    return MSP_ERROR_NONE;
}

inline MSP_ERROR_TYPE node_process(MSP_HANDLE h, void* item, uint32_t) {
    ++g_rec.items[name_of(h)];
    if (name_of(h) == "RAWTOYUV" && g_failRawToYuv > 0) {
        --g_failRawToYuv;
        return MSP_ERROR_FAIL;
    }
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    const uint32_t outputs = uint32_t(uintptr_t(c->pCompPrivate));
    MSP_ERROR_TYPE r = MSP_ERROR_NONE;
    for (uint32_t o = 0; o < outputs; ++o)
        if (c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(o)), item) !=
            MSP_ERROR_NONE)
            r = MSP_ERROR_FAIL;
    return r;
}

inline MSP_ERROR_TYPE node_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->open = node_open;
    h->control = node_control;
    h->process = node_process;
    ++g_rec.inits[name_of(h)];
    return MSP_ERROR_NONE;
}

inline MSP_ERROR_TYPE kgen_open(MSP_HANDLE, void* p) {
    ++g_rec.kgenOpens;
    return p == nullptr ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}
inline MSP_ERROR_TYPE kgen_close(MSP_HANDLE) {
    ++g_rec.kgenCloses;
    return MSP_ERROR_NONE;
}
inline MSP_ERROR_TYPE kgen_deinit(MSP_HANDLE) {
    ++g_rec.kgenDeInits;
    return MSP_ERROR_NONE;
}
inline MSP_ERROR_TYPE kgen_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->open = kgen_open;
    h->close = kgen_close;
    h->deInit = kgen_deinit;
    ++g_rec.kgenInits;
    g_rec.kgen = h;
    return MSP_ERROR_NONE;
}

inline const MSP_REGISTRY_ENTRY kRows[] = {
    {"MSP.3A_KGEN", kgen_init},
    // high-quality preview
    {"MSP.NODE.VIDEO", node_init},
    {"MSP.NODE.FACE_DETECT", node_init},
    {"MSP.NODE.3A", node_init},
    {"MSP.NODE.GBCE", node_init},
    {"MSP.NODE.EXTRADATA", node_init},
    {"MSP.NODE.VIDEO_STAB", node_init},
    {"MSP.NODE.LDCNSF.PRV", node_init},
    // high-quality capture
    {"MSP.NODE.3A_KGEN_PREFLASH", node_init},
    {"MSP.NODE.CAP_PREFLASH", node_init},
    {"MSP.NODE.3A_KGEN_FLASH", node_init},
    {"MSP.NODE.CAPTURE", node_init},
    {"MSP.NODE.CAPTURE_DF", node_init},
    {"MSP.NODE.3A_KGEN", node_init},
    {"MSP.NODE.LDC_CA", node_init},
    {"MSP.NODE.GLBCE", node_init},
    {"MSP.NODE.RAWTOYUV", node_init},
    {"MSP.NODE.LDCNSF.CAPMAIN", node_init},
    {"MSP.NODE.RER", node_init},
    {"MSP.NODE.JPEGE_THUMB", node_init},
    {"MSP.NODE.JPEGE", node_init},
    {"MSP.NODE.LDCNSF.CAPTHUMB", node_init},
    {"MSP.NODE.LDCNSF.CAPSNAP", node_init},
    {"MSP.NODE.REDETECT", node_init},
    {"MSP.NODE.POSTVIEW", node_init},
    {"MSP.NODE.GBCE_WT", node_init},
    // high-speed capture
    {"MSP.NODE.HS_CAPTURE", node_init},
    {"MSP.NODE.HS_RAWTOJPG", node_init},
    {"MSP.NODE.HS_THUMB", node_init},
    {"MSP.NODE.HS_JPGE_THUMB", node_init},
    {"MSP.NODE.HS_REARRANGE", node_init},
    // two cameras
    {"MSP.NODE.VIDEO_STEREO", node_init},
    {"MSP.NODE.3A_stereo", node_init},
    {"MSP.NODE.VIDEO_STAB_STEREO", node_init},
    {"MSP.NODE.MM_AC", node_init},
    {"MSP.NODE.LDCVNF_STEREO", node_init},
    {"MSP.NODE.CAPTURE_STEREO", node_init},
    {"MSP.NODE.3A_KGEN_stereo", node_init},
    {"MSP.NODE.POSTVIEW_STEREO", node_init},
    {"MSP.NODE.RAWTOYUV_STEREO", node_init},
    {"MSP.NODE.LDCNSFSTR.CAPMAIN", node_init},
    {"MSP.NODE.LDCNSFSTR.CAPTHUMB", node_init},
    {"MSP.NODE.LDCNSFSTR.CAPSNAP", node_init},
    {nullptr, nullptr},
};

// Every case starts from the same board state: the resource manager's and
// the tiled memory's stand-ins new, nothing recorded, the stand-ins' rows
// in force (a case ends with MSP_setTestRows(nullptr)).
inline void fresh() {
    rm_double::reset();
    camhost::tiled = camhost::TiledStandIn{};
    g_rec = Record{};
    g_refuseCapture = 0;
    g_refuseModule = "HS_CAPTURE";
    g_failRawToYuv = 0;
    MSP_setTestRows(kRows);
}

// ---- the host's side ----------------------------------------------------------------------------

template <typename T>
T header(OMX_U32 port = 0) {
    T s{};
    s.nSize = sizeof s;
    s.nVersion.nVersion = 0x00000101u;
    if constexpr (requires { s.nPortIndex; }) s.nPortIndex = port;
    return s;
}

inline OMX_ERRORTYPE set_bool(Host& host, OMX_INDEXTYPE index, bool on) {
    auto c = header<OMX_CONFIG_BOOLEANTYPE>();
    c.bEnabled = on ? OMX_TRUE : OMX_FALSE;
    return host.comp.SetConfig(host.h(), index, &c);
}

inline bool capturing(Host& host) {
    auto c = header<OMX_CONFIG_BOOLEANTYPE>();
    host.comp.GetConfig(host.h(), OMX_IndexConfigCapturing, &c);
    return c.bEnabled == OMX_TRUE;
}

inline OMX_ERRORTYPE capture_mode(Host& host, bool limited, uint32_t limit) {
    auto c = header<OMX_CONFIG_CAPTUREMODETYPE>(5);
    c.bFrameLimited = limited ? OMX_TRUE : OMX_FALSE;
    c.nFrameLimit = limit;
    return host.comp.SetConfig(host.h(), OMX_IndexConfigCaptureMode, &c);
}

inline OMX_ERRORTYPE post_view_switch(Host& host, uint32_t on) {
    uint32_t s[3] = {12, 0x00000101u, on};
    return host.comp.SetConfig(host.h(), OMX_INDEXTYPE(OMX_VK_IndexConfigCamSwitch41), s);
}

inline bool reaches(Host& host, OMX_STATETYPE want) {
    return Host::wait([&] {
        OMX_STATETYPE s = OMX_StateInvalid;
        host.comp.GetState(host.h(), &s);
        return s == want;
    });
}

// A component in the given mode with ports 2 (640 x 480 NV12) and 5 (its
// default image, or a 640 x 480 NV12 image) running in Executing; the
// other ports are disabled.
struct Still {
    Host host;
    size_t used2 = 0, used5 = 0;  // buffers handed out so far, per port
    bool ready = false;

    bool start(uint32_t mode, bool nv12Capture = false) {
        if (host.create() != OMX_ErrorNone || host.set_mode(mode) != OMX_ErrorNone) return false;
        OMX_PARAM_PORTDEFINITIONTYPE d = host.port_def(2);
        d.format.video.nFrameWidth = kW;
        d.format.video.nFrameHeight = kH;
        d.format.video.nStride = int32_t(kW);
        d.format.video.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
        d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
        if (host.set_port_def(d) != OMX_ErrorNone) return false;
        if (nv12Capture) {
            OMX_PARAM_PORTDEFINITIONTYPE i = host.port_def(5);
            i.format.image.nFrameWidth = kW;
            i.format.image.nFrameHeight = kH;
            i.format.image.nStride = int32_t(kW);
            i.format.image.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
            i.format.image.eCompressionFormat = OMX_IMAGE_CodingUnused;
            if (host.set_port_def(i) != OMX_ErrorNone) return false;
        }
        for (uint32_t p : {0u, 1u, 3u, 4u})
            if (!host.disable(p)) return false;
        // The host allocates what each port asks for (in the two-camera mode
        // a port-5 buffer holds both cameras' pictures, and asks for both).
        ready = host.go(OMX_StateIdle, {2, 5}) && host.go(OMX_StateExecuting, {});
        return ready;
    }
    void stop() {
        if (ready) {
            host.go(OMX_StateIdle, {});
            host.go(OMX_StateLoaded, {2, 5});
        }
        host.destroy();
    }
    size_t back(uint32_t port) const {
        size_t n = 0;
        for (const Host::Done& d : host.fillDone) n += d.h->nOutputPortIndex == port;
        return n;
    }
    // Hands the port its next buffer (round robin).
    void give(uint32_t port) {
        size_t& used = port == 2 ? used2 : used5;
        OMX_BUFFERHEADERTYPE* b = host.headers[port][used % host.headers[port].size()];
        ++used;
        host.comp.FillThisBuffer(host.h(), b);
    }
    // One capture set: a port-5 buffer (and a port-2 buffer when asked);
    // true when the port-5 buffer came back.
    bool capture_set(bool withPostView) {
        const size_t before = back(5);
        if (withPostView) give(2);
        give(5);
        return Host::wait([&] { return back(5) == before + 1; });
    }
    // A preview frame: a port-2 buffer alone comes back only through the
    // preview pipe (the capture pipes' sets wait for a port-5 buffer).
    bool preview_frame() {
        const size_t before = back(2);
        give(2);
        return Host::wait([&] { return back(2) == before + 1; });
    }
};

}  // namespace camstill
