// The use-case manager and the use cases with pipes inside the real pipe
// tables, driven through the component: mode selection and its order, the
// clock port, frame memory per mode, the video use case's stride event, and
// thirty frames through the video memory-input use case with a scripted
// memory-input node (registered through the test registry hook) that
// converts port 1's CbYCrY frame into port 2's NV12 and stamps the input's
// time; the pictures are judged against ffmpeg's conversion of the same input.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cam_host_fixture.h"
#include "OMX_Other.h"
#include "omx_cam_rows.h"
#include "sys_config.h"

using namespace camhost;

namespace {

constexpr uint32_t kW = 640, kH = 480;

// ---- the scripted memory-input node ------------------------------------------------------------

struct Script {
    std::vector<uint32_t> controls;  // every control command, in order
    int items = 0;
};
Script g_script;

void uyvy_to_nv12(const BUFMGR_FRAME* src, BUFMGR_FRAME* dst) {
    const uint8_t* in = src->pPlane[0];
    uint8_t* y = dst->pPlane[0];
    uint8_t* uv = dst->pPlane[1];
    const uint32_t w = dst->nValidWidth, h = dst->nValidHeight;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) y[r * dst->nStride + c] = in[r * src->nStride + 2 * c + 1];
    for (uint32_t r = 0; r < h / 2; ++r)
        for (uint32_t c = 0; c < w / 2; ++c) {
            const uint8_t* a = in + 2 * r * src->nStride + 4 * c;
            const uint8_t* b = a + src->nStride;
            uv[r * dst->nStride + 2 * c] = uint8_t((a[0] + b[0] + 1) / 2);
            uv[r * dst->nStride + 2 * c + 1] = uint8_t((a[2] + b[2] + 1) / 2);
        }
}

MSP_ERROR_TYPE script_process(MSP_HANDLE h, void* item, uint32_t) {
    auto* set = static_cast<UCWP_BUFFER_SET*>(item);
    auto* fi = static_cast<UCWP_FRAME_INFO*>(set->aEntries[2].pData);
    auto* src = static_cast<BUFMGR_FRAME*>(set->aEntries[4].pData);
    auto* dst = static_cast<BUFMGR_FRAME*>(set->aEntries[6].pData);
    if (src && dst && (set->aEntries[4].eKind & 0xFF) == UCWP_ENTRY_OMX_FRAME &&
        (set->aEntries[6].eKind & 0xFF) == UCWP_ENTRY_OMX_FRAME) {
        uyvy_to_nv12(src, dst);
        const uint64_t t = uint64_t(fi->aHeaders[0].sHeader.nTimeStamp);
        dst->nTimeStamp[0] = uint32_t(t);
        dst->nTimeStamp[1] = uint32_t(t >> 32);
    }
    ++g_script.items;
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, item);
}

MSP_ERROR_TYPE script_control(MSP_HANDLE, uint32_t cmd, void*) {
    g_script.controls.push_back(cmd);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE script_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->process = script_process;
    h->control = script_control;
    return MSP_ERROR_NONE;
}

// Use cases with their order of creation, validation and destruction logged.
std::vector<std::string> g_order;
struct Wrapped {
    MSP_ERROR_TYPE (*control)(MSP_HANDLE, uint32_t, void*);
    MSP_ERROR_TYPE (*deInit)(MSP_HANDLE);
};
std::vector<std::pair<MSP_HANDLE, Wrapped>> g_wrapped;
Wrapped* wrapped(MSP_HANDLE h) {
    for (auto& w : g_wrapped)
        if (w.first == h) return &w.second;
    return nullptr;
}
std::string short_name(MSP_HANDLE h) {
    const char* n = static_cast<MSP_COMPONENT_TYPE*>(h)->compName;
    return n ? std::string(n).substr(15) : "?";
}
MSP_ERROR_TYPE logged_control(MSP_HANDLE h, uint32_t cmd, void* p) {
    if (cmd == 6) g_order.push_back("validate " + short_name(h) + " mode " +
                                    std::to_string(UCM_CameraModeOf(static_cast<CONF_VALIDATE_MSG*>(p)->pConfig)));
    return wrapped(h)->control(h, cmd, p);
}
MSP_ERROR_TYPE logged_deinit(MSP_HANDLE h) {
    g_order.push_back("destroy " + short_name(h));
    const Wrapped w = *wrapped(h);
    // The next handle may get the same address.
    for (auto it = g_wrapped.begin(); it != g_wrapped.end(); ++it)
        if (it->first == h) {
            g_wrapped.erase(it);
            break;
        }
    return w.deInit(h);
}
template <MSP_COMPONENT_INIT Real>
MSP_ERROR_TYPE logged_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE p) {
    const MSP_ERROR_TYPE e = Real(h, p);
    if (e != MSP_ERROR_NONE) return e;
    g_order.push_back("create " + short_name(h));
    g_wrapped.push_back({h, {h->control, h->deInit}});
    h->control = logged_control;
    h->deInit = logged_deinit;
    return e;
}

// A sensor detector that finds nothing: the memory-input road needs no
// sensor, and only the component's own records then count.
MSP_ERROR_TYPE no_sensor_query(MSP_HANDLE, uint32_t index, void* answer) {
    if (index == 0 && answer)
        for (int s = 0; s < 3; ++s) static_cast<const char* const**>(answer)[s] = nullptr;
    return index == 0 ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}
MSP_ERROR_TYPE no_sensor_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->query = no_sensor_query;
    return MSP_ERROR_NONE;
}

const MSP_REGISTRY_ENTRY kRows[] = {
    {"MSP.SENSORDETECT", no_sensor_init},
    {"MSP.NODE.VID_MEM_IN_ISS", script_init},
    {"MSP.OMX_CAM.UC.DUMMY", logged_init<MSP_OMX_CAM_UC_DUMMY_init>},
    {"MSP.OMX_CAM.UC.VIDEO_MEMORY_INPUT", logged_init<MSP_OMX_CAM_UC_VIDEO_MEMORY_INPUT_init>},
    {nullptr, nullptr},
};

// The frame-memory and event cases run the pipes on the test board, which
// has no sensor streaming: the nodes that drive the camera and the ISP are
// the pass-through node there.
const MSP_REGISTRY_ENTRY kPassThroughNodes[] = {
    {"MSP.NODE.VIDEO", MSP_NODE_PASSTHROUGH_init},
    {nullptr, nullptr},
};

void port_setup(Host& host, uint32_t port, uint32_t colour, uint32_t stride, bool contiguous = false) {
    OMX_PARAM_PORTDEFINITIONTYPE d = host.port_def(port);
    d.format.video.nFrameWidth = kW;
    d.format.video.nFrameHeight = kH;
    d.format.video.nStride = int32_t(stride);
    d.format.video.eColorFormat = OMX_COLOR_FORMATTYPE(colour);
    d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
    d.bBuffersContiguous = contiguous ? OMX_TRUE : OMX_FALSE;
    if (port == 1) d.nBufferSize = stride * kH;
    host.set_port_def(d);
}

// ---- the manager --------------------------------------------------------------------------------

TEST(CamUseCaseManager, ModesValidationAndOrder) {
    i2c_test::FwBoard b;
    std::vector<std::string> order;
    std::vector<uint32_t> got;
    b.run([&] {
        rm_double::reset();
        g_order.clear();
        g_wrapped.clear();
        MSP_setTestRows(kRows);
        Host host;
        if (host.create() != OMX_ErrorNone) return;
        MSP_HANDLE first = host.ucm()->hUseCase;
        // The same mode keeps the use case.
        got.push_back(host.set_mode(13));
        got.push_back(host.ucm()->hUseCase == first);
        // Another mode: the old use case goes before the new one is made,
        // and the new one validates the same candidate.
        g_order.clear();
        got.push_back(host.set_mode(12));
        order = g_order;
        got.push_back(host.ucm()->pUseCaseName == UCM_MODE_TABLE[12]);
        // A mode above 14 fails without touching the current use case.
        MSP_HANDLE cur = host.ucm()->hUseCase;
        std::vector<uint8_t> tree(CAM_CONFIG_TREE_SIZE + 32);
        memcpy(tree.data() + 32, host.ucm()->pHeldConfig, CAM_CONFIG_TREE_SIZE);
        auto* root = reinterpret_cast<CONF_NODE_HEADER*>(tree.data() + 32);
        CONF_VALIDATE_MSG msg{99, root};
        MSP_HANDLE ucm = host.pvt()->hUseCaseManager;
        const uint32_t at = camrows::param_place(OMX_VK_IndexParamCameraMode).value + 8;
        auto with_mode = [&](uint32_t m) {
            memcpy(tree.data() + 32 + at, &m, 4);
            return MSP_control(ucm, UCM_CONF_CLIENT_KIND + CONF_CLIENT_VALIDATE, &msg);
        };
        got.push_back(at != 0);
        got.push_back(with_mode(15));
        got.push_back(host.ucm()->hUseCase == cur);
        // Modes without a use case fail (and leave none current).
        for (uint32_t m : {0u, 3u, 4u, 5u, 6u, 7u, 11u}) {
            got.push_back(with_mode(m));
            got.push_back(host.ucm()->hUseCase == nullptr);
        }
        // Commands 8 and above: a parameter or a failure.
        uint32_t word = 0;
        got.push_back(MSP_control(ucm, 8, nullptr));
        got.push_back(MSP_control(ucm, 8, &word));
        // Close while registered fails.
        got.push_back(static_cast<MSP_COMPONENT_TYPE*>(ucm)->close(ucm));
        got.push_back(host.set_mode(13));  // a use case again for the teardown
        host.destroy();
        MSP_setTestRows(nullptr);
    });
    // The old use case may see the candidate before it is replaced; what
    // matters is that it goes before the new one is made, and that the new
    // one validates the same candidate.
    std::vector<std::string> steps;
    for (const std::string& s : order)
        if (s.rfind("validate DUMMY", 0) != 0) steps.push_back(s);
    EXPECT_EQ(steps, (std::vector<std::string>{"destroy DUMMY", "create VIDEO_MEMORY_INPUT",
                                               "validate VIDEO_MEMORY_INPUT mode 12"}))
        << b.console();
    std::vector<uint32_t> want = {0, 1, 0, 1, 1, 2, 1};
    for (int i = 0; i < 7; ++i) want.insert(want.end(), {2, 1});
    want.insert(want.end(), {2, 0, 2, 0});
    EXPECT_EQ(got, want);
}

TEST(CamUseCaseManager, ClockPortSetsTheOffset) {
    i2c_test::FwBoard b;
    std::vector<int64_t> got;
    bool returned = false;
    b.run([&] {
        rm_double::reset();
        Host host;
        if (host.create() != OMX_ErrorNone) return;
        for (uint32_t p : {1u, 2u, 3u, 4u, 5u}) host.disable(p);
        if (!host.go(OMX_StateIdle, {0}) || !host.go(OMX_StateExecuting, {})) return;
        CAM_CLOCK* clock = host.pvt()->hClockLibHandle;
        clock->nOffset = 777;
        // An empty clock port: the command goes on, the offset stays.
        MSP_control(host.pvt()->hUseCaseManager, UCM_CTRL_NEW_BUFFERS, nullptr);
        got.push_back(clock->nOffset);
        OMX_BUFFERHEADERTYPE* buf = host.headers[0][0];
        OMX_VK_TIME_MEDIATIMEUPDATE t{};
        t.nMediaTimestamp = 2500000;
        memcpy(buf->pBuffer, &t, sizeof t);
        buf->nFilledLen = sizeof t;
        buf->nOffset = 0;
        const int64_t before = int64_t(VKMM_OSAL_GetTimeInUnits(1000000));
        host.comp.EmptyThisBuffer(host.h(), buf);
        returned = host.wait([&] { return !host.emptied.empty(); });
        const int64_t after = int64_t(VKMM_OSAL_GetTimeInUnits(1000000));
        got.push_back(clock->nOffset + 2500000 >= before && clock->nOffset + 2500000 <= after);
        host.go(OMX_StateIdle, {});
        host.go(OMX_StateLoaded, {0});
        host.destroy();
    });
    EXPECT_EQ(got, (std::vector<int64_t>{777, 1})) << b.console();
    EXPECT_TRUE(returned);
}

// ---- use cases with pipes --------------------------------------------------------------------

TEST(CamUseCase, FrameMemoryPerMode) {
    struct Case {
        uint32_t mode, bytes;
    };
    const Case cases[] = {{14, 0x13AEC00}, {10, 0x2643100}, {9, 0x1C0200}, {12, 0x100}};
    i2c_test::FwBoard b;
    std::vector<std::string> got, want;
    b.run([&] {
        MSP_setTestRows(kPassThroughNodes);
        for (const Case& c : cases) {
            rm_double::reset();
            tiled = TiledStandIn{};
            Host host;
            if (host.create() != OMX_ErrorNone) return;
            host.set_mode(c.mode);
            for (uint32_t p : {0u, 1u, 2u, 3u, 4u, 5u}) host.disable(p);
            const bool idle = host.go(OMX_StateIdle, {});
            std::string s = "mode " + std::to_string(c.mode) + (idle ? " idle" : " no idle");
            for (uint32_t l : tiled.lengths) s += " " + std::to_string(l);
            const bool loaded = host.go(OMX_StateLoaded, {});
            s += std::string(loaded ? " loaded" : " no loaded") + " live " + std::to_string(tiled.live.size()) +
                 " heaps " + std::to_string(tiled.heaps);
            got.push_back(s);
            want.push_back("mode " + std::to_string(c.mode) + " idle " + std::to_string(c.bytes) + " " +
                           std::to_string(0x400000) + " loaded live 0 heaps 0");
            host.destroy();
        }
    });
    EXPECT_EQ(got, want) << b.console();
}

TEST(CamUseCase, CloseWhileAttachedAndPipeEvents) {
    i2c_test::FwBoard b;
    std::vector<uint32_t> got;
    b.run([&] {
        rm_double::reset();
        MSP_setTestRows(kPassThroughNodes);
        Host host;
        if (host.create() != OMX_ErrorNone) return;
        host.set_mode(12);
        MSP_HANDLE uc = host.ucm()->hUseCase;
        UCWP_BLOCK* d = host.uc();
        got.push_back(static_cast<MSP_COMPONENT_TYPE*>(uc)->close(uc));
        // Flush and port disable outside Executing do nothing.
        got.push_back(MSP_control(uc, UCM_CTRL_FLUSH, nullptr));
        got.push_back(MSP_control(uc, UCM_CTRL_PORT_DISABLE, nullptr));
        got.push_back(UCWP_PipeEventHandler(nullptr, d, MSP_EVENT_TYPE(6), nullptr, nullptr));
        got.push_back(UCWP_PipeEventHandler(nullptr, d, MSP_CTRLCMD_EVENT, reinterpret_cast<void*>(uintptr_t(2)), nullptr));
        for (MSP_EVENT_TYPE e : {MSP_ERROR_EVENT, MSP_PROFILE_EVENT, MSP_OPEN_EVENT, MSP_CLOSE_EVENT})
            got.push_back(UCWP_PipeEventHandler(nullptr, d, e, nullptr, nullptr));
        got.push_back(UCWP_PipeEventHandler(nullptr, d, MSP_DATA_EVENT, nullptr, nullptr));  // mask 0: ignored
        host.destroy();
    });
    EXPECT_EQ(got, (std::vector<uint32_t>{2, 0, 0, 2, 2, 0, 0, 0, 0, 0})) << b.console();
}

// The video use case reports a port-2 stride other than the preview's once
// per published configuration that still differs.
TEST(CamUseCase, VideoStrideEventPerConfiguration) {
    i2c_test::FwBoard b;
    std::vector<int> got;
    b.run([&] {
        rm_double::reset();
        Host host;
        if (host.create() != OMX_ErrorNone) return;
        host.set_mode(10);
        const int before = host.count(OMX_EventPortSettingsChanged, 2);
        port_setup(host, 2, OMX_COLOR_FormatYUV420SemiPlanar, 2048);  // the layout's stride is 640
        got.push_back(host.count(OMX_EventPortSettingsChanged, 2) - before);
        host.set_mode(10);  // another published configuration, still differing
        got.push_back(host.count(OMX_EventPortSettingsChanged, 2) - before);
        got.push_back(int(host.port_def(2).format.video.nStride));
        port_setup(host, 2, OMX_COLOR_FormatYUV420SemiPlanar, 640);
        const int agreed = host.count(OMX_EventPortSettingsChanged, 2);
        host.set_mode(10);
        got.push_back(host.count(OMX_EventPortSettingsChanged, 2) - agreed);
        host.set_mode(13);
        host.destroy();
    });
    EXPECT_EQ(got, (std::vector<int>{1, 2, 640, 0})) << b.console();
}

// ---- thirty frames ----------------------------------------------------------------------------

std::string tmp(const char* what) { return "/tmp/corvan_cam_" + std::to_string(getpid()) + what; }

bool ffmpeg_frames(std::vector<uint8_t>& uyvy, std::vector<uint8_t>& nv12, int n) {
    const std::string in = tmp(".uyvy"), out = tmp(".nv12");
    const std::string gen = "env -u LD_LIBRARY_PATH ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30 "
                            "-frames:v " + std::to_string(n) + " -pix_fmt uyvy422 -f rawvideo " + in;
    const std::string conv = "env -u LD_LIBRARY_PATH ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 640x480 -i " +
                             in + " -pix_fmt nv12 -f rawvideo " + out;
    bool ok = std::system(gen.c_str()) == 0 && std::system(conv.c_str()) == 0;
    auto load = [](const std::string& f, std::vector<uint8_t>& v, size_t n) {
        FILE* p = fopen(f.c_str(), "rb");
        if (!p) return false;
        v.resize(n);
        const size_t got = fread(v.data(), 1, n, p);
        fclose(p);
        return got == n;
    };
    ok = ok && load(in, uyvy, size_t(n) * kW * kH * 2) && load(out, nv12, size_t(n) * kW * kH * 3 / 2);
    unlink(in.c_str());
    unlink(out.c_str());
    return ok;
}

TEST(CamUseCase, ThirtyFramesThroughVideoMemoryInput) {
    constexpr int kFrames = 30;
    std::vector<uint8_t> input, reference;
    ASSERT_TRUE(ffmpeg_frames(input, reference, kFrames));
    i2c_test::FwBoard b;
    struct Seen {
        OMX_U32 filled;
        OMX_TICKS ts, want;
        int lumaDiff;
        double chromaPsnr;
    };
    std::vector<Seen> seen;
    int inputsBack = -1;
    bool started = false, back = false, second = false, dummy = false;
    int clients = -1, handles = -1;
    uint32_t left = 1;
    b.run([&] {
        rm_double::reset();
        tiled = TiledStandIn{};
        g_script = Script{};
        MSP_setTestRows(kRows);
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        {
            Host host;
            if (host.create() != OMX_ErrorNone) return;
            host.set_mode(12);
            port_setup(host, 1, OMX_COLOR_FormatCbYCrY, kW * 2);
            port_setup(host, 2, OMX_COLOR_FormatYUV420SemiPlanar, kW);
            for (uint32_t p : {3u, 4u, 5u}) host.disable(p);
            if (!host.go(OMX_StateIdle, {0, 1, 2}) || !host.go(OMX_StateExecuting, {})) return;
            started = true;
            // The media time: 1 s now.
            OMX_BUFFERHEADERTYPE* clk = host.headers[0][0];
            OMX_VK_TIME_MEDIATIMEUPDATE t{};
            t.nMediaTimestamp = 1000000;
            memcpy(clk->pBuffer, &t, sizeof t);
            clk->nFilledLen = sizeof t;
            host.comp.EmptyThisBuffer(host.h(), clk);
            host.wait([&] { return !host.emptied.empty(); });
            host.emptied.clear();
            const int64_t offset = host.pvt()->hClockLibHandle->nOffset;
            for (OMX_BUFFERHEADERTYPE* o : host.headers[2]) host.comp.FillThisBuffer(host.h(), o);
            for (int k = 0; k < kFrames; ++k) {
                OMX_BUFFERHEADERTYPE* in = host.headers[1][k % host.headers[1].size()];
                memcpy(in->pBuffer, input.data() + size_t(k) * kW * kH * 2, kW * kH * 2);
                in->nFilledLen = kW * kH * 2;
                in->nOffset = 0;
                const OMX_TICKS inputTime = 1000000 + 33333LL * k;
                in->nTimeStamp = inputTime;
                host.comp.EmptyThisBuffer(host.h(), in);
                if (!host.wait([&] { return host.fillDone.size() == size_t(k + 1); })) break;
                const Host::Done& dn = host.fillDone[k];
                const uint8_t* ref = reference.data() + size_t(k) * kW * kH * 3 / 2;
                int ld = 0;
                double se = 0;
                for (uint32_t i = 0; i < kW * kH; ++i) ld = std::max(ld, std::abs(dn.h->pBuffer[i] - ref[i]));
                for (uint32_t i = kW * kH; i < kW * kH * 3 / 2; ++i)
                    se += double(dn.h->pBuffer[i] - ref[i]) * (dn.h->pBuffer[i] - ref[i]);
                const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * (kW * kH / 2) / se);
                seen.push_back({dn.nFilledLen, dn.nTimeStamp, inputTime - offset, ld, psnr});
                host.comp.FillThisBuffer(host.h(), dn.h);
            }
            host.wait([&] { return host.emptied.size() >= size_t(kFrames); });
            inputsBack = int(host.emptied.size());
            back = host.go(OMX_StateIdle, {}) && host.go(OMX_StateLoaded, {0, 1, 2});
            // Mode 13: nothing behind the ports.
            dummy = host.set_mode(13) == OMX_ErrorNone && host.go(OMX_StateIdle, {0, 1, 2}) &&
                    host.go(OMX_StateExecuting, {}) && host.go(OMX_StateIdle, {}) &&
                    host.go(OMX_StateLoaded, {0, 1, 2});
            host.destroy();
        }
        clients = rm_double::rm.clients;
        handles = rm_double::rm.handles;
        left = VKMM_OSAL_GetMemCounter() - blocks;
        Host again;
        second = again.create() == OMX_ErrorNone && again.destroy() == OMX_ErrorNone;
        MSP_setTestRows(nullptr);
    });
    ASSERT_TRUE(started) << b.console();
    ASSERT_EQ(seen.size(), size_t(kFrames)) << b.console();
    for (int k = 0; k < kFrames; ++k) {
        EXPECT_EQ(seen[k].filled, kW * kH * 3 / 2) << k;
        EXPECT_EQ(seen[k].ts, seen[k].want) << k;
        EXPECT_EQ(seen[k].lumaDiff, 0) << k;
        // The node averages two lines of chroma; ffmpeg filters them: close, not equal.
        EXPECT_GE(seen[k].chromaPsnr, 35.0) << k;
    }
    EXPECT_EQ(inputsBack, kFrames);
    EXPECT_TRUE(back);
    EXPECT_TRUE(dummy);
    EXPECT_EQ(clients, 0);
    EXPECT_EQ(handles, 0);
    EXPECT_EQ(left, 0u);
    EXPECT_TRUE(second);
}

}  // namespace

namespace {

// The running pipe restarts at the next buffer loop when the selected
// sensor changes or the exposure enters or leaves night, not for sports.
TEST(CamUseCase, SensorAndExposureChangesRestartThePipe) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    b.run([&] {
        rm_double::reset();
        g_script = Script{};
        // The board's sensors are detected: the sensor selection needs them.
        const MSP_REGISTRY_ENTRY rows[] = {{"MSP.NODE.VID_MEM_IN_ISS", script_init}, {nullptr, nullptr}};
        MSP_setTestRows(rows);
        Host host;
        if (host.create() != OMX_ErrorNone) return;
        host.set_mode(12);
        port_setup(host, 1, OMX_COLOR_FormatCbYCrY, kW * 2);
        port_setup(host, 2, OMX_COLOR_FormatYUV420SemiPlanar, kW);
        for (uint32_t p : {0u, 3u, 4u, 5u}) host.disable(p);
        if (!host.go(OMX_StateIdle, {1, 2}) || !host.go(OMX_StateExecuting, {})) return;
        size_t frames = 0;
        auto frame = [&](const char* what) {
            g_script.controls.clear();
            OMX_BUFFERHEADERTYPE* in = host.headers[1][frames % host.headers[1].size()];
            OMX_BUFFERHEADERTYPE* out = host.headers[2][frames % host.headers[2].size()];
            in->nFilledLen = kW * kH * 2;
            host.comp.FillThisBuffer(host.h(), out);
            host.comp.EmptyThisBuffer(host.h(), in);
            ++frames;
            host.wait([&] { return host.fillDone.size() == frames; });
            std::string s = std::string(what) + (host.fillDone.size() == frames ? " frame" : " no frame");
            for (uint32_t c : g_script.controls)
                if (c == MSP_INC_CMD_START || c == MSP_INC_CMD_STOP) s += c == MSP_INC_CMD_START ? " start" : " stop";
            got.push_back(s);
        };
        auto exposure = [&](uint32_t control) {
            uint32_t s[4] = {16, 0x101, 0, control};
            return host.comp.SetConfig(host.h(), OMX_IndexConfigCommonExposure, s);
        };
        frame("first");
        exposure(5);  // sports: code 4
        frame("sports");
        exposure(2);  // night: code 5
        frame("night");
        exposure(1);  // auto again: leaves night
        frame("auto");
        uint32_t sel[4] = {16, 0x101, 0, 1};  // the secondary sensor
        const OMX_ERRORTYPE e = host.comp.SetConfig(host.h(), OMX_INDEXTYPE(OMX_VK_IndexConfigSensorSelect), sel);
        frame(e == OMX_ErrorNone ? "sensor" : "sensor refused");
        frame("same");
        host.go(OMX_StateIdle, {});
        host.go(OMX_StateLoaded, {1, 2});
        host.destroy();
        MSP_setTestRows(nullptr);
    });
    EXPECT_EQ(got, (std::vector<std::string>{"first frame", "sports frame", "night frame stop start",
                                             "auto frame stop start", "sensor frame stop start", "same frame"}))
        << b.console();
}

}  // namespace

namespace {

// A tuning database the host names outside the memory it shares with the
// firmware is not handed to the server; the host hears of it.
TEST(CamUseCaseManager, TuningDatabaseOutsideSharedMemoryIsRefused) {
    i2c_test::FwBoard b;
    bool error = false;
    OMX_ERRORTYPE set = OMX_ErrorUndefined;
    b.run([&] {
        rm_double::reset();
        MSP_setTestRows(kRows);
        Host host;
        if (host.create() != OMX_ErrorNone) return;
        uint32_t s[5] = {20, 0x101, 0, 4096, 0x10000000u};
        set = host.comp.SetParameter(host.h(), OMX_INDEXTYPE(OMX_VK_IndexParamCamPair5C), s);
        error = host.has(OMX_EventError, OMX_U32(OMX_ErrorBadParameter), 0);
        host.destroy();
        MSP_setTestRows(nullptr);
    });
    EXPECT_EQ(set, OMX_ErrorNone);
    EXPECT_TRUE(error);
    EXPECT_NE(b.console().find("outside the shared memory: not loaded"), std::string::npos);
}

}  // namespace

namespace {

// Pre-emption of the image subsystem while frames run: the running pipe is
// flushed and stopped (its nodes see the stop) as the camera goes to Idle,
// every buffer comes back once, and the pipe starts again only once the
// camera holds the resource again and runs.
TEST(CamUseCase, PreemptionStopsThePipeUntilTheCameraRunsAgain) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    size_t port2 = 0, fillsAtIdle = 0, emptiesAtIdle = 0;
    b.run([&] {
        rm_double::reset();
        g_script = Script{};
        MSP_setTestRows(kRows);
        Host host;
        if (host.create() != OMX_ErrorNone) return;
        host.set_mode(12);
        port_setup(host, 1, OMX_COLOR_FormatCbYCrY, kW * 2);
        port_setup(host, 2, OMX_COLOR_FormatYUV420SemiPlanar, kW);
        for (uint32_t p : {0u, 3u, 4u, 5u}) host.disable(p);
        if (!host.go(OMX_StateIdle, {1, 2}) || !host.go(OMX_StateExecuting, {})) return;
        port2 = host.headers[2].size();
        auto controls = [&] {
            std::string s;
            for (uint32_t c : g_script.controls)
                if (c == MSP_INC_CMD_START || c == MSP_INC_CMD_STOP) s += c == MSP_INC_CMD_START ? " start" : " stop";
            g_script.controls.clear();
            return s;
        };
        // Every port-2 buffer queued, one frame through.
        for (OMX_BUFFERHEADERTYPE* o : host.headers[2]) host.comp.FillThisBuffer(host.h(), o);
        OMX_BUFFERHEADERTYPE* in = host.headers[1][0];
        in->nFilledLen = kW * kH * 2;
        host.comp.EmptyThisBuffer(host.h(), in);
        got.push_back(host.wait([&] { return host.fillDone.size() == 1; }) ? "frame" : "no frame");
        controls();
        const int acquires = [&] {
            int n = 0;
            for (const std::string& s : rm_double::rm.calls) n += s.rfind("acquire 4", 0) == 0;
            return n;
        }();
        CAMRESMGR_PRIVATE* r = host.pvt()->ptRespvt;
        CAMRESMGR_callback(3, r->hRMClient, r->hResISS, reinterpret_cast<void*>(uintptr_t(CAMRESMGR_RES_ISS)), 0);
        const bool idle = host.wait([&] {
            OMX_STATETYPE s;
            host.comp.GetState(host.h(), &s);
            return s == OMX_StateIdle;
        });
        got.push_back(std::string(idle ? "idle" : "not idle") + controls() +
                      (host.uc()->nRunningPipe == UCWP_NO_PIPE ? " no pipe" : " pipe running"));
        got.push_back(host.has(OMX_EventError, OMX_U32(OMX_ErrorResourcesPreempted), 0) ? "reported" : "not reported");
        fillsAtIdle = host.filled.size();
        emptiesAtIdle = host.emptied.size();
        // Nothing starts the pipe while the camera is idle.
        host.wait([] { return false; }, 50);
        got.push_back("idle" + controls());
        // Executing again: the resource first, then the pipe with the next frame.
        if (!host.go(OMX_StateExecuting, {})) return;
        int again = 0;
        for (const std::string& s : rm_double::rm.calls) again += s.rfind("acquire 4", 0) == 0;
        got.push_back("acquired " + std::to_string(again - acquires));
        host.comp.FillThisBuffer(host.h(), host.headers[2][0]);
        host.comp.EmptyThisBuffer(host.h(), in);
        const size_t before = host.fillDone.size();
        got.push_back(std::string(host.wait([&] { return host.fillDone.size() == before + 1; }) ? "frame" : "no frame") +
                      controls());
        host.go(OMX_StateIdle, {});
        host.go(OMX_StateLoaded, {1, 2});
        host.destroy();
        MSP_setTestRows(nullptr);
    });
    EXPECT_EQ(got, (std::vector<std::string>{"frame", "idle stop no pipe", "reported", "idle", "acquired 1",
                                             "frame start"}))
        << b.console();
    // At Idle every buffer the host had given is back, once.
    EXPECT_EQ(fillsAtIdle, port2);
    EXPECT_EQ(emptiesAtIdle, 1u);
}

}  // namespace
