// The camera preview program (see camera_preview.h).
#include "camera_preview.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OMX_Image.h"
#include "OMX_Index.h"
#include "OMX_IVCommon.h"
#include "camera_program.h"
#include "filters/nv12.h"
#include "image.h"
#include "kbx.h"
#include "link_host.h"
#include "link_tiledmem.h"
#include "omx_cam_indexes.h"
#include "omx_host_core.h"
#include "omx_image_client.h"
#include "rgb565_png.h"
#include "thalos.h"

namespace {

constexpr const char* kCamera = "OMX.VK.CAMERA";
constexpr OMX_INDEXTYPE kCameraMode = OMX_INDEXTYPE(0x7F000025);
constexpr OMX_INDEXTYPE kCamMode53 = OMX_INDEXTYPE(0x7F000053);
constexpr OMX_INDEXTYPE kMotionTriggered = OMX_INDEXTYPE(0x7F000068);
constexpr uint32_t kPreviewMode = 14;
constexpr uint32_t kStillMode = 2;   // high-quality still capture beside the preview
constexpr uint32_t kStereoMode = 8;  // the stereo pair: both cameras' views in one port-2 buffer
constexpr uint32_t kHighSpeedMode = 1;  // high-speed capture: frame after frame coded while it arrives
constexpr uint32_t kVideoMode = 10;     // video: preview with stabilisation and the video noise filter
constexpr uint32_t kMemInputMode = 12;  // video memory input: port 1's frames through the ISP to port 2
constexpr OMX_U32 kInputPort = 1;
constexpr OMX_U32 kCapturePort = 5;
constexpr uint32_t kW = 640, kH = 480, kFrameBytes = kW * kH * 3 / 2;
constexpr OMX_U32 kPreviewPort = 2;
constexpr OMX_U32 kBuffers = 3;
// Room behind each preview frame for the camera's extra-data chain: a
// client's buffer may be larger than the port's nBufferSize (the frame's
// bytes), and the camera writes the chain after the frame when it fits.
constexpr uint32_t kExtraDataRoom = 12288;
constexpr uint32_t kFps = 15;
constexpr OMX_EVENTTYPE kSettingChanged = OMX_EVENTTYPE(0x6F000000);
constexpr OMX_INDEXTYPE kFlickerCancel = OMX_INDEXTYPE(0x7F000016);
constexpr OMX_INDEXTYPE kSensorSelect = OMX_INDEXTYPE(0x7F000015);
// The coded capture's settings: the coded image's largest size (port 5's
// buffer), the thumbnail (height, width, coding), the host's EXIF tags.
constexpr OMX_INDEXTYPE kImageBufferSize = OMX_INDEXTYPE(0x7F000043);
constexpr OMX_INDEXTYPE kThumbnail = OMX_INDEXTYPE(0x7F000046);
constexpr OMX_INDEXTYPE kSharedBuffer = OMX_INDEXTYPE(0x7F000062);
// The shared buffer: 2944 bytes; the blob fields' mode words of DateTime,
// Make and Model; the strings go where TransferFunction's value would be
// (that field stays inactive).
constexpr uint32_t kSharedBytes = 2944, kDateTimeMode = 1836, kMakeMode = 1860, kModelMode = 1872, kTagText = 256;
struct Word5 {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 a, b;
};
struct Thumbnail {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nHeight, nWidth, eCoding, nReserved, nQuality, nMaxSize;
};
// The camera's flicker-cancel configuration: 0 off, 1 automatic (the 3A
// detects the mains), 2 50 Hz, 3 60 Hz.
struct FlickerCancel {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 eFlickerCancel;
};
constexpr uint64_t kMs = 1000ull * 1000;

using camprog::kApi;
using camprog::number;

// One console line of the MPU, "camera_preview: ...".
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    camprog::vsay("camera_preview", fmt, ap);
    va_end(ap);
}

// The grey card's plain part in the delivered picture: left of the centre
// cross, between the colour patches and the focus target.
constexpr uint32_t kCardX0 = kW * 25 / 100, kCardX1 = kW * 38 / 100;
constexpr uint32_t kCardY0 = kH * 43 / 100, kCardY1 = kH * 51 / 100;

struct CardMeans {
    double y, u, v;
};
// In the first (top) view of a frame `frameH` lines high (the stereo
// pair's buffers hold two views one above the other).
CardMeans card_means(const uint8_t* nv12, uint32_t frameH) {
    double y = 0, u = 0, v = 0;
    for (uint32_t r = kCardY0; r < kCardY1; ++r)
        for (uint32_t c = kCardX0; c < kCardX1; ++c) y += nv12[size_t(r) * kW + c];
    const uint8_t* uv = nv12 + size_t(kW) * frameH;
    for (uint32_t r = kCardY0 / 2; r < kCardY1 / 2; ++r)
        for (uint32_t c = kCardX0 / 2; c < kCardX1 / 2; ++c) {
            u += uv[size_t(r) * kW + 2 * c];
            v += uv[size_t(r) * kW + 2 * c + 1];
        }
    const double n = double(kCardY1 - kCardY0) * (kCardX1 - kCardX0);
    const double nc = double(kCardY1 / 2 - kCardY0 / 2) * (kCardX1 / 2 - kCardX0 / 2);
    return {y / n, u / nc, v / nc};
}

// Names this run's temporary files apart from another board's.
std::string run_tag() {
    char b[16];
    std::snprintf(b, sizeof b, "%010u", unsigned(getpid()));
    return b;
}

struct Run {
    sim::Services* svc;
    sim::Scheduler& clock;
    omximg::Client c;
    CameraPreview_Summary* s;
    std::vector<std::string> log;
    std::map<OMX_BUFFERHEADERTYPE*, int> sent, back;
    std::vector<CardMeans> means;
    std::vector<uint8_t> first, last;
    FILE* framesOut = nullptr;
    FILE* extraOut = nullptr;
    FILE* stillOut = nullptr;
    FILE* still2Out = nullptr;  // "prv.still2_file": the second capture's picture
    // "prv.runs" 2: a second start of the same handle after the first
    // run's Idle; its frames to "prv.frames2" when given.
    uint32_t runs = 1;
    bool secondRun = false;
    FILE* frames2Out = nullptr;
    uint64_t t0 = 0, tFirst = 0, tLast = 0;
    // The stereo pair ("prv.stereo" 1): camera mode 8, port 2 the two
    // cameras' 640 x 480 views one above the other (the left camera's on
    // top), 640 x 960; a still's port 5 likewise both cameras' pictures.
    bool stereo = false;
    // The video mode ("prv.video" 1): camera mode 10, the preview pipe with
    // the stabilisation and video noise filter nodes.
    bool video = false;
    uint32_t frameH = kH, frameBytes = kFrameBytes;
    // The still capture ("prv.still" 1).
    bool still = false;
    uint32_t stillW = 4032, stillH = 3024;
    // "prv.still_colour" N: the uncompressed capture's OpenMAX colour
    // format (NV12, or 27 for 4:2:2 interleaved U Y V Y, two bytes a pixel).
    OMX_COLOR_FORMATTYPE stillColour = OMX_COLOR_FormatYUV420SemiPlanar;
    bool still422() const { return stillColour == OMX_COLOR_FormatCbYCrY; }
    uint32_t stillBytes() const { return still422() ? stillW * stillH * 2 : stillW * stillH * 3 / 2; }
    uint64_t captureAt = 0, captureBack = 0, capturingOff = 0;
    std::vector<uint8_t> capture;              // port 5's picture
    // A second capture ("prv.still_count" 2), "prv.still2_ms" (500) after
    // the first's OMX_IndexConfigCapturing read false, into the same
    // port-5 buffer with the same settings, but for the imaging stages of
    // "prv.stages2" when it is given.
    uint32_t stillCount = 1;
    uint64_t capture2At = 0, capture2Back = 0, capturing2Off = 0;
    std::vector<uint8_t> capture2;
    // The same run's uncompressed capture ("prv.still_yuv" FILE, with the
    // coded capture): "prv.still2_ms" after the last coded capture's
    // OMX_IndexConfigCapturing read false, port 5 is disabled, set to NV12
    // at the capture size and enabled again with one buffer, and one more
    // capture is taken once the grey card's luma holds; its picture goes to
    // FILE.
    FILE* yuvOut = nullptr;
    uint64_t yuvSwitched = 0, yuvAt = 0, yuvBack = 0, yuvOff = 0;
    std::vector<uint8_t> yuv;
    std::vector<std::vector<uint8_t>> during;  // port-2 frames between the request and the capture's end
    omximg::Buffer* captureBuf = nullptr;
    // The coded capture ("prv.still_jpeg" 1): port 5 EXIF JPEG at quality
    // "prv.jpeg_q" (90), a 160 x 120 JPEG thumbnail, at most
    // "prv.jpeg_max" bytes (614400); Make, Model and DateTime from
    // "prv.make", "prv.model", "prv.datetime" through the shared buffer.
    bool jpeg = false;
    uint32_t jpegMax = 614400;
    uint32_t sharedFw = 0;
    // The high-speed burst ("prv.hs" N > 0): camera mode 1, port 5 the
    // coded capture with N buffers, all at the camera when capturing is
    // set; capturing is cleared once the Nth has come back. Each file goes
    // to "app.out" as camera_hs_K.jpg (K from 1, in the order they came).
    uint32_t hs = 0;
    std::vector<omximg::Buffer*> burstBufs;
    struct Shot {
        std::vector<uint8_t> bytes;
        int64_t stamp;   // the buffer's nTimeStamp
    };
    std::vector<Shot> burst;
    // "prv.hs_ref" FILE (with "prv.hs"): after the burst the same camera
    // goes to Loaded, into the memory-input mode, and takes FILE's raw
    // frames of "prv.hs_ref_w" x "prv.hs_ref_h" (the capture size) on port
    // 1; port 2 gives each one's NV12 picture of the same size, appended to
    // "prv.hs_ref_out".
    FILE* refOut = nullptr;
    uint32_t refW = 0, refH = 0;
    uint32_t nRefFrames = 0, nRefPictures = 0;
    bool refAsked = false;

    Run(sim::Services* v, CameraPreview_Summary* sum) : svc(v), clock(v->clock()), c(&kApi, v->clock()), s(sum) {}
    ~Run() {
        if (framesOut) std::fclose(framesOut);
        if (extraOut) std::fclose(extraOut);
        if (stillOut) std::fclose(stillOut);
        if (still2Out) std::fclose(still2Out);
        if (frames2Out) std::fclose(frames2Out);
        if (yuvOut) std::fclose(yuvOut);
        if (refOut) std::fclose(refOut);
    }

    bool fail(const char* step, OMX_ERRORTYPE e) {
        if (!s->pFailedStep) s->pFailedStep = step, s->nError = uint32_t(e);
        note("failed: %s 0x%x", step, unsigned(e));
        return false;
    }
    bool ok(OMX_ERRORTYPE e, const char* step) { return e == OMX_ErrorNone || fail(step, e); }
    void note(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char buf[256];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        char at[32];
        std::snprintf(at, sizeof at, "%llu ", (unsigned long long)(clock.now_ns() / 1000));
        log.push_back(std::string(at) + buf);
    }
    uint64_t now() const { return clock.now_ns(); }

    template <typename T>
    T cfg(OMX_INDEXTYPE i, OMX_U32 port = OMX_ALL) {
        T t = omximg::rec<T>(port);
        OMX_GetConfig(c.h, i, &t);
        return t;
    }

    // The capture pipes' imaging stages from "GBCE,GLBCE,NSF,LDC,CAC,VNF"
    // (six numbers: the booleans 0 or 1, the noise filter 0, 1 or 2).
    bool set_stages(const char* text, const char* step) {
        auto st = omximg::rec<OMX_VK_CONFIG_IMAGINGSTAGESTYPE>(OMX_ALL);
        OMX_U32 v[6];
        char tail = 0;
        if (std::sscanf(text, "%u,%u,%u,%u,%u,%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
            return fail("the imaging stages are six numbers GBCE,GLBCE,NSF,LDC,CAC,VNF", OMX_ErrorBadParameter);
        st.bGbce = v[0], st.bGlbce = v[1], st.eNoiseFilter = v[2];
        st.bLensCorrection = v[3], st.bChromaticAberration = v[4], st.bVideoNoiseFilter = v[5];
        note("imaging stages %s", text);
        return ok(OMX_SetConfig(c.h, OMX_INDEXTYPE(OMX_VK_IndexConfigImagingStages), &st), step);
    }

    bool setup() {
        if (!ok(c.get(kCamera), "OMX_GetHandle")) return false;
        if (const char* sensor = svc->option("prv.sensor")) {
            // 0: the primary camera (socket 0), 1: the secondary one (socket 1).
            auto sel = omximg::rec<Word5>(OMX_ALL);
            sel.nSize = 16;
            sel.a = OMX_U32(std::strtoul(sensor, nullptr, 0));
            if (!ok(OMX_SetConfig(c.h, kSensorSelect, &sel), "sensor select")) return false;
        }
        uint32_t mode[3] = {12, 0x00000101u,
                            stereo  ? kStereoMode
                            : hs    ? kHighSpeedMode
                            : still ? kStillMode
                            : video ? kVideoMode
                                    : kPreviewMode};
        if (!ok(OMX_SetParameter(c.h, kCameraMode, mode),
                stereo  ? "camera mode 8"
                : hs    ? "camera mode 1"
                : still ? "camera mode 2"
                : video ? "camera mode 10"
                        : "camera mode 14"))
            return false;
        if (video) {
            // The video noise filter reads 4:2:2 frames: the video node's
            // own output is 4:2:2 (0x7F000053, word 3 = 1).
            uint32_t m53[4] = {16, 0x00000101u, 0, 1};
            if (!ok(OMX_SetParameter(c.h, kCamMode53, m53), "4:2:2 video node output")) return false;
        }
        // "prv.mtis" 1: motion-triggered capture (a parameter of Loaded):
        // the stabilisation node measures the camera's motion and traces
        // its exposure proposal for every frame, the window unmoved.
        if (number(svc, "prv.mtis", 0) == 1) {
            uint32_t m[4] = {16, 0x00000101u, 0, 1};
            if (!ok(OMX_SetParameter(c.h, kMotionTriggered, m), "motion-triggered capture")) return false;
        }
        OMX_PARAM_PORTDEFINITIONTYPE d = c.def(kPreviewPort);
        d.format.video.nFrameWidth = kW;
        d.format.video.nFrameHeight = frameH;
        d.format.video.nStride = OMX_S32(kW);
        d.format.video.nSliceHeight = frameH;
        d.format.video.xFramerate = kFps << 16;
        d.format.video.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
        d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
        d.bBuffersContiguous = OMX_FALSE;   // 1-D blocks, chroma after luma
        d.nBufferCountActual = kBuffers;
        if (!ok(c.set_def(d), stereo ? "port 2 640x960 NV12 at 15 fps" : "port 2 640x480 NV12 at 15 fps"))
            return false;
        // Only port 2 gets buffers: every other port is disabled (port 4,
        // the preview pipe's second output, too).
        if (still) {
            // Port 5: the capture, uncompressed NV12 at the sensor's
            // capture size, one buffer.
            OMX_PARAM_PORTDEFINITIONTYPE i = c.def(kCapturePort);
            i.format.image.nFrameWidth = stillW;
            i.format.image.nFrameHeight = stillH;
            i.format.image.nStride = OMX_S32(still422() ? 2 * stillW : stillW);
            i.format.image.nSliceHeight = stillH;
            i.format.image.eColorFormat = jpeg ? OMX_COLOR_FormatYUV420SemiPlanar : stillColour;
            // The buffer is one 1-D block (a 4:2:2 frame of a port that
            // says otherwise is taken for a 2-D one).
            if (still422()) i.bBuffersContiguous = OMX_FALSE;
            i.format.image.eCompressionFormat = jpeg ? OMX_IMAGE_CodingEXIF : OMX_IMAGE_CodingUnused;
            i.nBufferCountActual = hs ? hs : 1;
            if (!ok(c.set_def(i), jpeg ? "port 5 EXIF JPEG at the capture size" : "port 5 NV12 at the capture size"))
                return false;
            if (jpeg && !jpeg_settings()) return false;
            if (hs && svc->option("prv.rotation")) {
                auto r = omximg::rec<OMX_CONFIG_ROTATIONTYPE>(kCapturePort);
                r.nRotation = OMX_S32(number(svc, "prv.rotation", 0));
                if (!ok(OMX_SetConfig(c.h, OMX_IndexConfigCommonRotate, &r), "port 5 rotation")) return false;
            }
        }
        for (OMX_U32 p : {0u, 1u, 3u, 4u, 5u})
            if (p != kCapturePort || !still)
                if (!ok(c.command(OMX_CommandPortDisable, p), "port disable")) return false;
        auto cb = omximg::rec<OMX_CONFIG_CALLBACKREQUESTTYPE>(OMX_ALL);
        cb.nIndex = OMX_IndexConfigCommonFocusStatus;
        cb.bEnable = OMX_TRUE;
        if (!ok(OMX_SetConfig(c.h, OMX_IndexConfigCallbackRequest, &cb), "focus-status callback request"))
            return false;
        // "prv.stages" GBCE,GLBCE,NSF,LDC,CAC,VNF: the capture pipes'
        // imaging stages (all off unless set).
        if (const char* st = svc->option("prv.stages"))
            if (!set_stages(st, "imaging stages")) return false;
        if (const char* fl = svc->option("prv.flicker")) {
            auto f = omximg::rec<FlickerCancel>(OMX_ALL);
            f.eFlickerCancel = OMX_U32(std::strtoul(fl, nullptr, 0));
            if (!ok(OMX_SetConfig(c.h, kFlickerCancel, &f), "flicker cancel")) return false;
        }
        const uint32_t zoom = number(svc, "prv.zoom", 0);
        if (zoom > 1) {
            if (zoom > 8) return fail("prv.zoom above 8", OMX_ErrorBadParameter);
            auto z = omximg::rec<OMX_CONFIG_SCALEFACTORTYPE>(OMX_ALL);
            z.xWidth = z.xHeight = OMX_S32(zoom << 16);
            if (!ok(OMX_SetConfig(c.h, OMX_IndexConfigCommonDigitalZoom, &z), "digital zoom")) return false;
        }
        // "prv.faces" 1: the detected faces with every frame, the region
        // list of the extra data (type 0x7F000005); asking for it runs the
        // camera's face detection, and its 3A weighs the faces.
        if (number(svc, "prv.faces", 0) == 1) {
            struct ExtraDataEnable {
                OMX_U32 nSize;
                OMX_VERSIONTYPE nVersion;
                OMX_U32 nPortIndex;
                OMX_U32 eType, nMode, bEnable;
            };
            auto e = omximg::rec<ExtraDataEnable>(OMX_ALL);
            OMX_GetConfig(c.h, OMX_INDEXTYPE(0x7F000054), &e);
            e.eType = 0x7F000005u;
            e.bEnable = OMX_TRUE;
            if (!ok(OMX_SetConfig(c.h, OMX_INDEXTYPE(0x7F000054), &e), "face regions in the extra data")) return false;
        }
        // "prv.stab" 1: frame stabilisation on (the preview pipes'
        // stabilisation node moves its window against the camera's shake).
        if (number(svc, "prv.stab", 0) == 1) {
            auto st = omximg::rec<OMX_CONFIG_FRAMESTABTYPE>(OMX_ALL);
            OMX_GetConfig(c.h, OMX_IndexConfigCommonFrameStabilisation, &st);
            st.bStab = OMX_TRUE;
            if (!ok(OMX_SetConfig(c.h, OMX_IndexConfigCommonFrameStabilisation, &st), "frame stabilisation")) return false;
        }
        // "prv.flash" N: the camera's flash control (OMX_IMAGE_FLASHCONTROLTYPE
        // N, for example 0 on, 3 red-eye reduction) for the still capture.
        if (const char* fl = svc->option("prv.flash")) {
            auto f = omximg::rec<OMX_IMAGE_PARAM_FLASHCONTROLTYPE>(OMX_ALL);
            OMX_GetConfig(c.h, OMX_IndexConfigFlashControl, &f);
            f.eFlashControl = OMX_IMAGE_FLASHCONTROLTYPE(std::strtoul(fl, nullptr, 0));
            if (!ok(OMX_SetConfig(c.h, OMX_IndexConfigFlashControl, &f), "flash control")) return false;
        }
        return true;
    }

    // Quality, the largest coded size and the thumbnail of the coded capture.
    bool jpeg_settings() {
        auto q = omximg::rec<OMX_IMAGE_PARAM_QFACTORTYPE>(kCapturePort);
        OMX_GetParameter(c.h, OMX_IndexParamQFactor, &q);
        q.nQFactor = number(svc, "prv.jpeg_q", 90);
        if (!ok(OMX_SetParameter(c.h, OMX_IndexParamQFactor, &q), "port 5 quality")) return false;
        auto m = omximg::rec<Word5>(kCapturePort);
        m.nSize = 16;
        OMX_GetParameter(c.h, kImageBufferSize, &m);
        m.a = jpegMax;
        if (!ok(OMX_SetParameter(c.h, kImageBufferSize, &m), "port 5 largest coded size")) return false;
        auto t = omximg::rec<Thumbnail>(kCapturePort);
        OMX_GetParameter(c.h, kThumbnail, &t);
        t.nWidth = 160;
        t.nHeight = 120;
        t.eCoding = OMX_IMAGE_CodingJPEG;
        if (!ok(OMX_SetParameter(c.h, kThumbnail, &t), "160 x 120 JPEG thumbnail")) return false;
        // No flash: the file says the flash was off.
        auto f = omximg::rec<OMX_IMAGE_PARAM_FLASHCONTROLTYPE>(OMX_ALL);
        f.eFlashControl = OMX_IMAGE_FlashControlOff;
        return ok(OMX_SetConfig(c.h, OMX_IndexConfigFlashControl, &f), "flash off");
    }

    // Make, Model and DateTime through the shared buffer (a page of
    // host-shared memory): its template from a get, the three blobs set.
    bool exif_tags() {
        MemMgr_BlockDesc d = {};
        d.pixelFormat = MEMMGR_PIXEL_FMT_1D;
        d.dim.len = 4096;
        if (kApi.TiledAlloc(3, &d, 1) == 0) return fail("shared buffer", OMX_ErrorInsufficientResources);
        sharedFw = d.reserved;
        uint8_t* b = static_cast<uint8_t*>(kApi.HostView(sharedFw));
        auto r = omximg::rec<Word5>(kCapturePort);
        r.nSize = 20;
        r.a = kSharedBytes;
        r.b = sharedFw;
        if (!ok(OMX_GetConfig(c.h, kSharedBuffer, &r), "shared buffer template")) return false;
        uint32_t at = kTagText;
        auto blob = [&](uint32_t mode, const char* text) {
            const uint32_t n = uint32_t(std::strlen(text)) + 1;
            const uint32_t w[3] = {2, at, n};
            std::memcpy(b + mode, w, sizeof w);
            std::memcpy(b + at, text, n);
            at += (n + 3) & ~3u;
        };
        const char* make = svc->option("prv.make");
        const char* model = svc->option("prv.model");
        const char* when = svc->option("prv.datetime");
        blob(kMakeMode, make ? make : "Corvan");
        blob(kModelMode, model ? model : "Camera preview board");
        blob(kDateTimeMode, when ? when : "2026:12:18 08:00:00");
        r.a = kSharedBytes;
        r.b = sharedFw;
        return ok(OMX_SetConfig(c.h, kSharedBuffer, &r), "Make, Model and DateTime");
    }

    // Port 5 from the coded capture to NV12 at the capture size: disabled
    // (its buffer freed), its definition set, enabled with one buffer.
    bool yuv_port() {
        if (!ok(c.command(OMX_CommandPortDisable, kCapturePort, [&] { c.free_port(kCapturePort); }),
                "port 5 disable for NV12"))
            return false;
        captureBuf = nullptr;
        OMX_PARAM_PORTDEFINITIONTYPE i = c.def(kCapturePort);
        i.format.image.nFrameWidth = stillW;
        i.format.image.nFrameHeight = stillH;
        i.format.image.nStride = OMX_S32(stillW);
        i.format.image.nSliceHeight = stillH;
        i.format.image.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
        i.format.image.eCompressionFormat = OMX_IMAGE_CodingUnused;
        i.nBufferCountActual = 1;
        if (!ok(c.set_def(i), "port 5 NV12 at the capture size, in the same run")) return false;
        const uint32_t n = std::max<uint32_t>(c.def(kCapturePort).nBufferSize, stillW * stillH * 3 / 2);
        if (!ok(c.command(OMX_CommandPortEnable, kCapturePort, [&] { captureBuf = c.use_1d(kCapturePort, n); }),
                "port 5 enable for NV12"))
            return false;
        if (!captureBuf) return fail("port 5 NV12 buffer", OMX_ErrorInsufficientResources);
        note("port 5 NV12 %ux%u, %u buffer bytes", unsigned(stillW), unsigned(stillH), unsigned(n));
        return true;
    }

    // Raw frames through the memory-input mode of the same camera after
    // the burst: Idle -> Loaded, camera mode 12, port 1 10-bit raw frames
    // of refW x refH (one buffer), port 2 NV12 of the same size (one
    // buffer), ports 0, 3, 4 and 5 disabled; Idle, Executing; one frame in,
    // one picture out, for every frame of the file; then Idle again. The
    // caller goes to Loaded afterwards as after any run.
    bool reference_pictures(const char* path) {
        std::vector<uint8_t> raw;
        if (FILE* f = std::fopen(path, "rb")) {
            uint8_t chunk[65536];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) raw.insert(raw.end(), chunk, chunk + n);
            std::fclose(f);
        }
        const size_t frameBytes = size_t(refW) * refH * 2, pictureBytes = size_t(refW) * refH * 3 / 2;
        if (raw.empty() || raw.size() % frameBytes != 0)
            return fail("prv.hs_ref: a file of raw frames of prv.hs_ref_w x prv.hs_ref_h", OMX_ErrorBadParameter);
        if (!ok(c.to_loaded(), "to Loaded for the memory input")) return false;
        uint32_t mode[3] = {12, 0x00000101u, kMemInputMode};
        if (!ok(OMX_SetParameter(c.h, kCameraMode, mode), "camera mode 12")) return false;
        OMX_PARAM_PORTDEFINITIONTYPE in = c.def(kInputPort);
        in.format.video.nFrameWidth = refW;
        in.format.video.nFrameHeight = refH;
        in.format.video.nStride = OMX_S32(2 * refW);
        in.format.video.nSliceHeight = refH;
        in.format.video.eColorFormat = OMX_COLOR_FormatRawBayer10bit;
        in.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
        in.bBuffersContiguous = OMX_FALSE;
        in.nBufferCountActual = 1;
        if (!ok(c.set_def(in), "port 1 raw frames")) return false;
        OMX_PARAM_PORTDEFINITIONTYPE out = c.def(kPreviewPort);
        out.format.video.nFrameWidth = refW;
        out.format.video.nFrameHeight = refH;
        out.format.video.nStride = OMX_S32(refW);
        out.format.video.nSliceHeight = refH;
        out.format.video.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
        out.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
        out.bBuffersContiguous = OMX_FALSE;
        out.nBufferCountActual = 1;
        if (!ok(c.set_def(out), "port 2 NV12 of the raw frames' size")) return false;
        if (!ok(c.command(OMX_CommandPortDisable, kCapturePort), "port 5 disable for the memory input")) return false;
        if (!ok(c.command(OMX_CommandPortEnable, kInputPort), "port 1 enable")) return false;
        omximg::Buffer* inBuf = nullptr;
        omximg::Buffer* outBuf = nullptr;
        if (!ok(c.to_idle([&] {
                    inBuf = c.use_1d(kInputPort, std::max<uint32_t>(c.def(kInputPort).nBufferSize, frameBytes));
                    outBuf = c.use_1d(kPreviewPort,
                                      std::max<uint32_t>(c.def(kPreviewPort).nBufferSize, pictureBytes) + kExtraDataRoom);
                    return inBuf && outBuf;
                }),
                "to Idle for the memory input"))
            return false;
        if (!ok(c.command(OMX_CommandStateSet, OMX_StateExecuting), "to Executing for the memory input")) return false;
        note("memory input: %zu raw frames", raw.size() / frameBytes);
        for (size_t k = 0; k < raw.size() / frameBytes; ++k) {
            if (!fill(*outBuf)) return false;
            if (!ok(c.empty(*inBuf, raw.data() + k * frameBytes, frameBytes), "EmptyThisBuffer raw frame")) return false;
            ++sent[inBuf->hdr];
            ++nRefFrames;
            bool inBack = false, outBack = false;
            if (!c.until([&] {
                    for (const omximg::Done& d : c.take_emptied()) {
                        ++back[d.b];
                        inBack = inBack || d.b == inBuf->hdr;
                    }
                    for (const omximg::Done& d : c.take_filled()) {
                        ++back[d.b];
                        note("reference %zu: %u bytes at %u", k + 1, unsigned(d.nFilledLen), unsigned(d.nOffset));
                        if (d.b != outBuf->hdr) continue;
                        outBack = true;
                        if (d.nFilledLen >= pictureBytes && d.nOffset == 0) {
                            ++nRefPictures;
                            if (refOut) std::fwrite(c.host(*outBuf), 1, pictureBytes, refOut);
                        }
                    }
                    return inBack && outBack;
                }))
                return fail("the raw frame's picture on port 2", OMX_ErrorTimeout);
        }
        return stop("to Idle after the memory input");
    }

    unsigned index_of(const omximg::Buffer* b) {
        unsigned i = 0;
        for (const omximg::Buffer& x : c.buffers) {
            if (&x == b) return i;
            ++i;
        }
        return i;
    }
    uint32_t focus_events() {
        uint32_t n = 0;
        for (const omximg::Event& e : c.events())
            n += e.e == kSettingChanged && e.d2 == OMX_U32(OMX_IndexConfigCommonFocusStatus);
        return n;
    }

    bool fill(omximg::Buffer& b) {
        const OMX_ERRORTYPE e = c.fill(b);
        if (e == OMX_ErrorNone) ++sent[b.hdr];
        return ok(e, "FillThisBuffer");
    }

    // A frame that came back: judged, kept, sent again.
    bool take(const omximg::Done& d, uint32_t shortAfter, omximg::Buffer** shortBuf, OMX_U32* shortAlloc) {
        ++back[d.b];
        omximg::Buffer* b = c.of(d.b);
        if (!b) return fail("a buffer that is not ours", OMX_ErrorBadParameter);
        note("fill %u %u 0x%x buffer %u at %llu port %u", unsigned(d.nFilledLen), unsigned(d.nOffset),
             unsigned(d.nFlags), index_of(b), (unsigned long long)(d.tNs / 1000), unsigned(b->port));
        if (b->port == kCapturePort && hs) {
            // A burst frame: kept; after the last, capturing is cleared.
            const OMX_U32 n = std::min<OMX_U32>(d.nFilledLen, b->hdr->nAllocLen - std::min(d.nOffset, b->hdr->nAllocLen));
            burst.push_back(Shot{std::vector<uint8_t>(c.host(*b) + d.nOffset, c.host(*b) + d.nOffset + n),
                                 int64_t(b->hdr->nTimeStamp)});
            note("burst %u: %u bytes, time stamp %lld", unsigned(burst.size()), unsigned(n),
                 (long long)b->hdr->nTimeStamp);
            if (!captureBack) captureBack = d.tNs;
            if (burst.size() == hs && !capturingOff) {
                auto off = omximg::rec<OMX_CONFIG_BOOLEANTYPE>(OMX_ALL);
                off.bEnabled = OMX_FALSE;
                if (!ok(OMX_SetConfig(c.h, OMX_IndexConfigCapturing, &off), "capturing false")) return false;
                capturingOff = now();
                note("capturing false");
            }
            return true;
        }
        if (b->port == kCapturePort && yuvAt) {
            // The uncompressed capture after the coded ones.
            yuvBack = d.tNs;
            const OMX_U32 n = std::min<OMX_U32>(d.nFilledLen, b->hdr->nAllocLen - std::min(d.nOffset, b->hdr->nAllocLen));
            yuv.assign(c.host(*b) + d.nOffset, c.host(*b) + d.nOffset + n);
            if (yuvOut && !yuv.empty()) std::fwrite(yuv.data(), 1, yuv.size(), yuvOut);
            return true;
        }
        if (b->port == kCapturePort) {
            // The capture: kept, and the buffer stays with us.
            const bool first = captureBack == 0;
            (first ? captureBack : capture2Back) = d.tNs;
            const OMX_U32 n = std::min<OMX_U32>(d.nFilledLen, b->hdr->nAllocLen - std::min(d.nOffset, b->hdr->nAllocLen));
            std::vector<uint8_t>& into = first ? capture : capture2;
            into.assign(c.host(*b) + d.nOffset, c.host(*b) + d.nOffset + n);
            if (first && stillOut && !capture.empty()) std::fwrite(capture.data(), 1, capture.size(), stillOut);
            if (!first && still2Out && !capture2.empty())
                std::fwrite(capture2.data(), 1, capture2.size(), still2Out);
            return true;
        }
        if (captureAt && !capturingOff && d.nFilledLen >= frameBytes && d.nOffset == 0)
            during.emplace_back(c.host(*b), c.host(*b) + frameBytes);
        if (*shortBuf == b) {
            // The short buffer: back empty, then sent whole again.
            s->nShortBack = d.nFilledLen == 0;
            b->hdr->nAllocLen = *shortAlloc;
            *shortBuf = nullptr;
            return fill(*b);
        }
        if (d.nFilledLen == 0) return fill(*b);
        ++s->nFrames;
        s->nFrames2 += secondRun;
        const uint8_t* frame = c.host(*b) + d.nOffset;
        bool whole = d.nFilledLen == frameBytes && d.nOffset == 0;
        bool have = d.nOffset + std::min<OMX_U32>(d.nFilledLen, frameBytes) <= b->hdr->nAllocLen &&
                    d.nFilledLen >= frameBytes;
        // A frame wider than the picture (a filter's margins widen the
        // port's stride): the picture is kW x frameH at the buffer's offset
        // in lines of the stride, its chroma as far into the chroma plane,
        // which follows the luma plane (the filled bytes run from the
        // offset to the buffer's NV12 end).
        std::vector<uint8_t> packed;
        if (!whole) {
            const uint32_t stride = uint32_t(c.def(kPreviewPort).format.video.nStride);
            const uint32_t end = d.nOffset + d.nFilledLen;
            const uint32_t planeH = stride > kW ? end * 2 / (3 * stride) : 0;
            const uint32_t y0 = stride ? d.nOffset / stride : 0, x0 = stride ? d.nOffset % stride : 0;
            if (planeH && end == stride * planeH * 3 / 2 && end <= b->hdr->nAllocLen && x0 + kW <= stride &&
                y0 % 2 == 0 && y0 + frameH <= planeH) {
                packed.resize(frameBytes);
                const uint8_t* base = c.host(*b);
                for (uint32_t r = 0; r < frameH; ++r)
                    memcpy(&packed[size_t(r) * kW], base + d.nOffset + size_t(r) * stride, kW);
                const uint8_t* chroma = base + size_t(stride) * planeH + size_t(y0 / 2) * stride + x0;
                for (uint32_t r = 0; r < frameH / 2; ++r)
                    memcpy(&packed[size_t(kW) * frameH + size_t(r) * kW], chroma + size_t(r) * stride, kW);
                frame = packed.data();
                whole = have = true;
            }
        }
        s->nWholeFrames += whole;
        if (have) {
            if (!secondRun) means.push_back(card_means(frame, frameH));
            if (first.empty()) first.assign(frame, frame + frameBytes);
            last.assign(frame, frame + frameBytes);
            if (FILE* out = secondRun && frames2Out ? frames2Out : framesOut) std::fwrite(frame, 1, frameBytes, out);
        }
        if (extraOut) {
            const uint32_t end = d.nOffset + d.nFilledLen;
            const uint32_t n = end < b->hdr->nAllocLen ? b->hdr->nAllocLen - end : 0;
            std::fwrite(&n, 4, 1, extraOut);
            if (n) std::fwrite(c.host(*b) + end, 1, n, extraOut);
        }
        if (s->nFrames == 1) tFirst = d.tNs;
        if (!secondRun) tLast = d.tNs;
        if (shortAfter && s->nFrames == shortAfter) {
            *shortBuf = b;
            *shortAlloc = b->hdr->nAllocLen;
            b->hdr->nAllocLen = frameBytes - 1;
            note("buffer %u sent with nAllocLen %u", index_of(b), unsigned(frameBytes - 1));
        }
        return fill(*b);
    }

    bool body() {
        t0 = now();
        if (runs < 1 || runs > 2) return fail("prv.runs is 1 or 2", OMX_ErrorBadParameter);
        if (!setup()) return false;
        for (OMX_U32 p = 0; p < 6; ++p) {
            const OMX_PARAM_PORTDEFINITIONTYPE d = c.def(p);
            note("port %u: enabled %u, %u buffers of %u bytes", unsigned(p), unsigned(d.bEnabled),
                 unsigned(d.nBufferCountActual), unsigned(d.nBufferSize));
        }
        const uint32_t bytes = std::max<uint32_t>(c.def(kPreviewPort).nBufferSize, frameBytes) + kExtraDataRoom;
        if (!ok(c.to_idle([&] {
                    for (OMX_U32 k = 0; k < kBuffers; ++k)
                        if (!c.use_1d(kPreviewPort, bytes)) return false;
                    if (hs) {
                        for (uint32_t k = 0; k < hs; ++k) {
                            omximg::Buffer* b = c.use_1d(kCapturePort, c.def(kCapturePort).nBufferSize);
                            if (!b) return false;
                            burstBufs.push_back(b);
                        }
                        return true;
                    }
                    if (still) {
                        const uint32_t n = jpeg ? c.def(kCapturePort).nBufferSize
                                                : std::max<uint32_t>(c.def(kCapturePort).nBufferSize, stillBytes());
                        if (!(captureBuf = c.use_1d(kCapturePort, n))) return false;
                    }
                    return true;
                }),
                "to Idle"))
            return false;
        if (!ok(c.command(OMX_CommandStateSet, OMX_StateExecuting), "to Executing")) return false;
        const uint64_t start = now();
        note("executing");
        for (omximg::Buffer& b : c.buffers)
            if (b.port == kPreviewPort && !fill(b)) return false;

        const uint64_t end = start + uint64_t(number(svc, "prv.run_ms", 10000)) * kMs;
        const uint32_t focusMs = number(svc, "prv.focus_ms", 3000);
        const uint32_t shortAfter = number(svc, "prv.short_after", 0);
        // "prv.focus_control": auto (continuous focus, the default) or
        // autolock (one search, then the lens stays where it ended).
        const char* fc = svc->option("prv.focus_control");
        const bool lock = fc && std::strcmp(fc, "autolock") == 0;
        if (fc && !lock && std::strcmp(fc, "auto") != 0)
            return fail("prv.focus_control is auto or autolock", OMX_ErrorBadParameter);
        uint64_t focusAt = start + uint64_t(focusMs) * kMs;
        bool focusAsked = false;
        // A crop for port 2 set while the preview runs ("prv.crop" =
        // "LEFT,TOP,WIDTH,HEIGHT" at "prv.crop_ms").
        const char* cropText = svc->option("prv.crop");
        OMX_CONFIG_RECTTYPE crop = omximg::rec<OMX_CONFIG_RECTTYPE>(kPreviewPort);
        bool cropPending = cropText && std::sscanf(cropText, "%d,%d,%u,%u", &crop.nLeft, &crop.nTop, &crop.nWidth,
                                                   &crop.nHeight) == 4;
        const uint64_t cropAt = start + uint64_t(number(svc, "prv.crop_ms", 1000)) * kMs;
        uint32_t focusSeen = 0;
        omximg::Buffer* shortBuf = nullptr;
        OMX_U32 shortAlloc = 0;
        // The still capture after "prv.still_ms" of preview, once the
        // grey card's mean luma has held within 3 codes over 5 frames.
        const uint64_t stillAt = start + uint64_t(number(svc, "prv.still_ms", 3000)) * kMs;
        const uint64_t still2Gap = uint64_t(number(svc, "prv.still2_ms", 500)) * kMs;
        // "prv.still_settle" 0: the capture at "prv.still_ms" without waiting
        // for the card's luma to hold (the stereo pair's views need not show
        // the card).
        const bool waitSettle = number(svc, "prv.still_settle", 1) != 0;
        auto settledNow = [&] {
            if (!waitSettle) return true;
            if (means.size() < 6) return false;
            for (size_t k = means.size() - 5; k < means.size(); ++k)
                if (std::abs(means[k].y - means[k - 1].y) > 3) return false;
            return true;
        };
        while (now() < end) {
            if (still && !captureAt && now() >= stillAt && settledNow()) {
                if (jpeg && !exif_tags()) return false;
                if (hs) {
                    for (omximg::Buffer* b : burstBufs)
                        if (!fill(*b)) return false;
                } else if (!fill(*captureBuf)) {
                    return false;
                }
                auto on = omximg::rec<OMX_CONFIG_BOOLEANTYPE>(OMX_ALL);
                on.bEnabled = OMX_TRUE;
                captureAt = now();
                note("capture requested");
                if (!ok(OMX_SetConfig(c.h, OMX_IndexConfigCapturing, &on), "capturing true")) return false;
            }
            if (!hs && captureBack && !capturingOff) {
                const auto cap = cfg<OMX_CONFIG_BOOLEANTYPE>(OMX_IndexConfigCapturing);
                if (!cap.bEnabled) {
                    capturingOff = now();
                    note("capturing false");
                }
            }
            if (stillCount > 1 && capturingOff && !capture2At && now() >= capturingOff + still2Gap) {
                // "prv.stages2": the imaging stages of the second capture.
                if (const char* st = svc->option("prv.stages2"))
                    if (!set_stages(st, "imaging stages of the second capture")) return false;
                if (!fill(*captureBuf)) return false;
                auto on = omximg::rec<OMX_CONFIG_BOOLEANTYPE>(OMX_ALL);
                on.bEnabled = OMX_TRUE;
                capture2At = now();
                note("second capture requested");
                if (!ok(OMX_SetConfig(c.h, OMX_IndexConfigCapturing, &on), "capturing true again")) return false;
            }
            if (capture2Back && !capturing2Off) {
                const auto cap = cfg<OMX_CONFIG_BOOLEANTYPE>(OMX_IndexConfigCapturing);
                if (!cap.bEnabled) {
                    capturing2Off = now();
                    note("second capturing false");
                }
            }
            const uint64_t codedOff = stillCount > 1 ? capturing2Off : capturingOff;
            if (yuvOut && jpeg && !hs && codedOff && !yuvSwitched && now() >= codedOff + still2Gap) {
                if (!yuv_port()) return false;
                yuvSwitched = now();
            }
            if (yuvSwitched && !yuvAt && settledNow()) {
                if (!fill(*captureBuf)) return false;
                auto on = omximg::rec<OMX_CONFIG_BOOLEANTYPE>(OMX_ALL);
                on.bEnabled = OMX_TRUE;
                yuvAt = now();
                note("uncompressed capture requested");
                if (!ok(OMX_SetConfig(c.h, OMX_IndexConfigCapturing, &on), "capturing true for NV12")) return false;
            }
            if (yuvBack && !yuvOff) {
                const auto cap = cfg<OMX_CONFIG_BOOLEANTYPE>(OMX_IndexConfigCapturing);
                if (!cap.bEnabled) {
                    yuvOff = now();
                    note("uncompressed capturing false");
                }
            }
            if (cropPending && now() >= cropAt) {
                cropPending = false;
                const OMX_ERRORTYPE e = OMX_SetConfig(c.h, OMX_IndexConfigCommonOutputCrop, &crop);
                note("crop %d,%d,%u,%u: 0x%x", int(crop.nLeft), int(crop.nTop), unsigned(crop.nWidth),
                     unsigned(crop.nHeight), unsigned(e));
            }
            uint64_t next = !focusAsked && focusAt < end ? focusAt : end;
            if (cropPending) next = std::min(next, cropAt);
            if (still && !captureAt) next = std::min(next, now() >= stillAt ? now() + 10 * kMs : stillAt);
            if (!hs && captureBack && !capturingOff) next = std::min(next, now() + 10 * kMs);
            if (stillCount > 1 && capturingOff && !capture2At)
                next = std::min(next, std::max(now() + 10 * kMs, capturingOff + still2Gap));
            if (capture2Back && !capturing2Off) next = std::min(next, now() + 10 * kMs);
            if (yuvOut && jpeg && !hs && codedOff && !yuvSwitched)
                next = std::min(next, std::max(now() + 10 * kMs, codedOff + still2Gap));
            if (yuvSwitched && !yuvAt) next = std::min(next, now() + 10 * kMs);
            if (yuvBack && !yuvOff) next = std::min(next, now() + 10 * kMs);
            if (!focusAsked && focusAt < end && now() >= focusAt) {
                auto f = omximg::rec<OMX_IMAGE_CONFIG_FOCUSCONTROLTYPE>(OMX_ALL);
                f.eFocusControl = lock ? OMX_IMAGE_FocusControlAutoLock : OMX_IMAGE_FocusControlAuto;
                focusAsked = true;
                note("focus requested");
                if (!ok(OMX_SetConfig(c.h, OMX_IndexConfigFocusControl, &f), lock ? "focus control autolock" : "focus control auto"))
                    return false;
                continue;
            }
            c.until([&] { return c.filled_waiting() > 0 || focus_events() != focusSeen; }, next - now());
            for (const omximg::Done& d : c.take_filled())
                if (!take(d, shortAfter, &shortBuf, &shortAlloc)) return false;
            if (focus_events() != focusSeen) note("focus event %u", unsigned(focusSeen = focus_events()));
        }
        const auto fs = cfg<OMX_PARAM_FOCUSSTATUSTYPE>(OMX_IndexConfigCommonFocusStatus);
        s->nFocusStatus = uint32_t(fs.eFocusStatus);
        note("focus status %u", unsigned(s->nFocusStatus));

        // Executing -> Idle gives every buffer back; Idle -> Loaded frees them.
        if (!stop("to Idle from Executing")) return false;
        if (hs && refAsked && !reference_pictures(svc->option("prv.hs_ref"))) return false;
        if (runs > 1) {
            // The same handle started again from Idle: the preview
            // buffers recycled for another run, then Idle again.
            if (!ok(c.command(OMX_CommandStateSet, OMX_StateExecuting), "to Executing again")) return false;
            secondRun = true;
            note("executing again");
            for (omximg::Buffer& b : c.buffers)
                if (b.port == kPreviewPort && !fill(b)) return false;
            const uint64_t end2 = now() + uint64_t(number(svc, "prv.run_ms", 10000)) * kMs;
            while (now() < end2) {
                c.until([&] { return c.filled_waiting() > 0; }, end2 - now());
                for (const omximg::Done& d : c.take_filled())
                    if (!take(d, 0, &shortBuf, &shortAlloc)) return false;
            }
            if (!stop("to Idle from Executing again")) return false;
        }
        if (!ok(c.to_loaded(), "to Loaded")) return false;
        for (const omximg::Event& e : c.events()) {
            s->nErrorEvents += e.e == OMX_EventError;
            s->nFocusEvents += e.e == kSettingChanged && e.d2 == OMX_U32(OMX_IndexConfigCommonFocusStatus);
            if (e.e == OMX_EventError || e.e == kSettingChanged)
                note("event 0x%x 0x%x 0x%x", unsigned(e.e), unsigned(e.d1), unsigned(e.d2));
        }
        if (!ok(c.release(), "OMX_FreeHandle")) return false;
        // The firmware serves another client.
        omximg::Client again(&kApi, clock);
        s->bSecondHandle = again.get(kCamera) == OMX_ErrorNone && again.release() == OMX_ErrorNone;
        if (!s->bSecondHandle) return fail("a second OMX_GetHandle", OMX_ErrorUndefined);
        return true;
    }

    // Executing -> Idle: every buffer sent so far must have come back
    // exactly once.
    bool stop(const char* step) {
        const OMX_ERRORTYPE idle = c.command(OMX_CommandStateSet, OMX_StateIdle);
        for (const omximg::Done& d : c.take_filled()) {
            ++back[d.b];
            note("fill %u %u 0x%x at stop", unsigned(d.nFilledLen), unsigned(d.nOffset), unsigned(d.nFlags));
        }
        if (!ok(idle, step)) return false;
        bool once = !sent.empty();
        for (const auto& [h, n] : sent) once = once && back[h] == n;
        for (const auto& [h, n] : back) once = once && sent[h] == n;
        s->bEveryBufferBackOnce = once && (!secondRun || s->bEveryBufferBackOnce);
        return true;
    }

    // The delivered rate and the frames until the grey card settled.
    void figures() {
        if (s->nFrames > 1 && tLast > tFirst)
            s->nRateCentiFps = uint32_t(double(s->nFrames - 1) * 1e11 / double(tLast - tFirst) + 0.5);
        const size_t n = means.size();
        s->nExposureSettled = s->nBalanceSettled = -1;
        if (n >= 2) {
            size_t k = n - 1;
            while (k > 0 && std::abs(means[k].y - means[k - 1].y) <= 3) --k;
            if (k < n - 1) s->nExposureSettled = int32_t(k + 1);
        }
        size_t k = n;
        while (k > 0 && std::abs(means[k - 1].u - 128) <= 3 && std::abs(means[k - 1].v - 128) <= 3) --k;
        if (k < n) s->nBalanceSettled = int32_t(k + 1);
    }

    bool pngs() {
        const char* out = svc->option("app.out");
        if (!out || first.empty()) return false;
        std::vector<uint16_t> rgb(size_t(kW) * frameH);
        const std::string dir = out, tag = run_tag();
        Nv12ToRgb565(first.data(), kW, frameH, rgb.data());
        bool ok = pngfile::WriteRgb565Png(dir + "/camera_preview_first.png", reinterpret_cast<const uint8_t*>(rgb.data()),
                                          kW, frameH, tag);
        Nv12ToRgb565(last.data(), kW, frameH, rgb.data());
        ok = ok && pngfile::WriteRgb565Png(dir + "/camera_preview_last.png",
                                           reinterpret_cast<const uint8_t*>(rgb.data()), kW, frameH, tag);
        if (still && !during.empty()) {
            // The post-view: the last port-2 frame before the capture ended.
            Nv12ToRgb565(during.back().data(), kW, frameH, rgb.data());
            ok = ok && pngfile::WriteRgb565Png(dir + "/camera_still_postview.png",
                                               reinterpret_cast<const uint8_t*>(rgb.data()), kW, frameH, tag);
        }
        if (still && jpeg && !capture.empty()) {
            // The coded capture as it came, for a person to look at.
            FILE* f = std::fopen((dir + "/camera_still.jpg").c_str(), "wb");
            ok = ok && f && std::fwrite(capture.data(), 1, capture.size(), f) == capture.size();
            if (f) std::fclose(f);
        }
        if (still && jpeg && !capture2.empty()) {
            FILE* f = std::fopen((dir + "/camera_still_2.jpg").c_str(), "wb");
            ok = ok && f && std::fwrite(capture2.data(), 1, capture2.size(), f) == capture2.size();
            if (f) std::fclose(f);
        }
        for (size_t k = 0; k < burst.size(); ++k) {
            FILE* f = std::fopen((dir + "/camera_hs_" + std::to_string(k + 1) + ".jpg").c_str(), "wb");
            // A frame the encoder could not code is an empty file.
            ok = ok && f &&
                 (burst[k].bytes.empty() ||
                  std::fwrite(burst[k].bytes.data(), 1, burst[k].bytes.size(), f) == burst[k].bytes.size());
            if (f) std::fclose(f);
        }
        if (still && !jpeg && !still422() && capture.size() >= size_t(stillW) * stillH * 3 / 2) {
            std::vector<uint16_t> big(size_t(stillW) * stillH);
            Nv12ToRgb565(capture.data(), stillW, stillH, big.data());
            ok = ok && pngfile::WriteRgb565Png(dir + "/camera_still_capture.png",
                                               reinterpret_cast<const uint8_t*>(big.data()), stillW, stillH, tag);
        }
        return ok;
    }
};

}  // namespace

extern "C" CAMERA_PREVIEW_API int32_t CameraPreview_run(CameraPreview_Summary* s) {
    sim::Services* svc = corvan_board_services();
    if (!svc || !s) return -1;
    *s = CameraPreview_Summary{};
    OMX_HostSetProcessId(1);
    auto run = std::make_unique<Run>(svc, s);
    if (const char* f = svc->option("prv.frames")) run->framesOut = std::fopen(f, "wb");
    run->runs = number(svc, "prv.runs", 1);
    if (const char* f = svc->option("prv.frames2")) run->frames2Out = std::fopen(f, "wb");
    if (const char* f = svc->option("prv.extradata")) run->extraOut = std::fopen(f, "wb");
    run->still = number(svc, "prv.still", 0) != 0;
    run->stereo = number(svc, "prv.stereo", 0) != 0;
    run->video = number(svc, "prv.video", 0) != 0;
    if (run->stereo) {
        run->frameH = 2 * kH;
        run->frameBytes = kW * run->frameH * 3 / 2;
    }
    run->hs = number(svc, "prv.hs", 0);
    if (run->hs) run->still = true;
    run->jpeg = run->hs || (run->still && number(svc, "prv.still_jpeg", 0) != 0);
    run->jpegMax = number(svc, "prv.jpeg_max", 614400);
    run->stillColour = OMX_COLOR_FORMATTYPE(number(svc, "prv.still_colour", OMX_COLOR_FormatYUV420SemiPlanar));
    run->stillCount = std::min<uint32_t>(std::max<uint32_t>(number(svc, "prv.still_count", 1), 1), 2);
    run->stillW = number(svc, "prv.still_w", 4032);
    run->stillH = number(svc, "prv.still_h", 3024);
    // The stereo pair's capture: port 5 carries both cameras' pictures of
    // the capture size one above the other (the left camera's on top), as
    // port 2 carries their views.
    if (run->stereo) run->stillH *= 2;
    if (const char* f = svc->option("prv.still_file")) run->stillOut = std::fopen(f, "wb");
    if (const char* f = svc->option("prv.still2_file")) run->still2Out = std::fopen(f, "wb");
    if (const char* f = svc->option("prv.still_yuv")) run->yuvOut = std::fopen(f, "wb");
    run->refAsked = svc->option("prv.hs_ref") != nullptr;
    if (const char* f = svc->option("prv.hs_ref_out")) run->refOut = std::fopen(f, "wb");
    run->refW = number(svc, "prv.hs_ref_w", run->stillW);
    run->refH = number(svc, "prv.hs_ref_h", run->stillH);
    bool passed = false;
    if (OMX_Init() != OMX_ErrorNone) {
        run->fail("OMX_Init", OMX_ErrorUndefined);
    } else {
        passed = run->body();
        run->c.release();
        if (run->sharedFw) kApi.TiledFree(run->sharedFw);
        OMX_Deinit();
    }
    run->figures();
    if (run->hs) {
        s->nCaptureLen = uint32_t(run->burst.size());
        s->bCapturingOff = run->capturingOff != 0;
        s->nCaptureMs = run->captureBack ? uint32_t((run->captureBack - run->captureAt) / kMs) : 0;
        s->nRefFrames = run->nRefFrames;
        s->nRefPictures = run->nRefPictures;
    } else if (run->still) {
        s->nCaptureLen = uint32_t(run->capture.size());
        s->nPostViews = uint32_t(run->during.size());
        s->bCapturingOff = run->capturingOff != 0;
        s->nCaptureMs = run->captureBack ? uint32_t((run->captureBack - run->captureAt) / kMs) : 0;
    }
    const bool wantPngs = svc->option("app.out") != nullptr;
    if (wantPngs) {
        s->bPngs = run->pngs();
        if (s->bPngs) say("frames 1 and %u written as camera_preview_first.png and camera_preview_last.png",
                          unsigned(s->nFrames));
        else say("the frames could not be written as PNG files");
    }
    if (const char* logPath = svc->option("prv.log")) {
        if (FILE* f = std::fopen(logPath, "w")) {
            for (const std::string& l : run->log) std::fprintf(f, "%s\n", l.c_str());
            for (const std::string& l : run->c.log) std::fprintf(f, "client %s\n", l.c_str());
            std::fclose(f);
        }
    }
    const uint32_t shortAfter = number(svc, "prv.short_after", 0);
    // The short buffer's error event is the one error expected.
    const uint32_t errorsAllowed = shortAfter ? 1 : 0;
    passed = passed && s->nFrames > 0 && (run->runs < 2 || s->nFrames2 > 0) && s->nWholeFrames == s->nFrames &&
             s->bEveryBufferBackOnce &&
             s->nErrorEvents == errorsAllowed && (!shortAfter || s->nShortBack) && (!wantPngs || s->bPngs) &&
             (!run->hs || (run->burst.size() == run->hs && s->bCapturingOff &&
                           std::all_of(run->burst.begin(), run->burst.end(), [&](const Run::Shot& x) {
                               return x.bytes.size() > 4 && x.bytes.size() <= run->jpegMax && x.bytes[0] == 0xFF &&
                                      x.bytes[1] == 0xD8;
                           }))) &&
             (run->hs || !run->still || ((run->jpeg ? (s->nCaptureLen > 4 && s->nCaptureLen <= run->jpegMax &&
                                                run->capture[0] == 0xFF && run->capture[1] == 0xD8)
                                         : s->nCaptureLen == run->stillBytes()) &&
                                 s->bCapturingOff)) &&
             (!run->still || run->stillCount < 2 ||
              (run->capturing2Off && (run->jpeg ? (run->capture2.size() > 4 && run->capture2.size() <= run->jpegMax &&
                                                    run->capture2[0] == 0xFF && run->capture2[1] == 0xD8)
                                                 : run->capture2.size() == run->stillBytes()))) &&
             (!run->refAsked || (run->nRefFrames > 0 && run->nRefPictures == run->nRefFrames)) &&
             (!svc->option("prv.still_yuv") ||
              (run->jpeg && !run->hs && run->yuvOut && run->yuvOff &&
               run->yuv.size() == size_t(run->stillW) * run->stillH * 3 / 2));
    return passed ? 0 : -1;
}

namespace {

std::string settled(int32_t k) { return k < 0 ? std::string("never") : "at frame " + std::to_string(k); }

std::unique_ptr<sim::BoardThread> g_program;

void program_main() {
    sim::Services* svc = corvan_board_services();
    svc->job_started("camera_preview");
    CameraPreview_Summary s{};
    // The program's own hold of the OpenMAX core outlives the run's, so that
    // the firmware is told to end on the same process afterwards.
    OMX_HostSetProcessId(1);
    const bool held = OMX_Init() == OMX_ErrorNone;
    const int32_t rc = CameraPreview_run(&s);
    const int32_t exitStatus = held ? OMX_HostFirmwareExit() : -1;
    if (held) OMX_Deinit();
    const bool passed = rc == 0 && exitStatus == 0;
    say("%s: %u frames delivered (%u whole), %u.%02u fps, exposure settled %s, white balance settled %s, "
        "AF status %u, %u focus events, %u errors; firmware exit %d",
        passed ? "passed" : "FAILED", unsigned(s.nFrames), unsigned(s.nWholeFrames), unsigned(s.nRateCentiFps / 100),
        unsigned(s.nRateCentiFps % 100), settled(s.nExposureSettled).c_str(), settled(s.nBalanceSettled).c_str(),
        unsigned(s.nFocusStatus), unsigned(s.nFocusEvents), unsigned(s.nErrorEvents), int(exitStatus));
    if (number(svc, "prv.still", 0) && !number(svc, "prv.hs", 0))
        say("still capture: %u bytes on port 5 after %u ms, %u port-2 frames meanwhile, capturing %s",
            unsigned(s.nCaptureLen), unsigned(s.nCaptureMs), unsigned(s.nPostViews),
            s.bCapturingOff ? "false again" : "still true");
    if (number(svc, "prv.hs", 0))
        say("high-speed burst: %u of %u frames on port 5, the first after %u ms, capturing %s",
            unsigned(s.nCaptureLen), unsigned(number(svc, "prv.hs", 0)), unsigned(s.nCaptureMs),
            s.bCapturingOff ? "cleared" : "still set");
    if (number(svc, "prv.hs", 0) && svc->option("prv.hs_ref"))
        say("memory input after the burst: %u of %u raw frames came back as pictures on port 2",
            unsigned(s.nRefPictures), unsigned(s.nRefFrames));
    if (number(svc, "prv.runs", 1) == 2)
        say("second start: %u frames delivered after Idle -> Executing again", unsigned(s.nFrames2));
    if (s.pFailedStep) say("failed at %s: 0x%x", s.pFailedStep, unsigned(s.nError));
    svc->job_ended("camera_preview", passed);
}

void start_program(uintptr_t, uintptr_t) {
    sim::Services* svc = corvan_board_services();
    const char* autostart = svc ? svc->option("app.autostart") : nullptr;
    if (!svc || (autostart && std::strcmp(autostart, "0") == 0)) return;
    g_program.reset();
    g_program = std::make_unique<sim::BoardThread>(svc->clock(), "camera_preview", [] { program_main(); });
}

}  // namespace

THALOS_STATIC_TASK(camera_preview_task, "camera_preview", start_program, 1, 4096);
