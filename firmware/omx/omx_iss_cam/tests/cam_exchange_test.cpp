// Buffer sets and the frame exchange, on a stand-in of the component's
// OpenMAX base (port queues of header copies, returns and cancels recorded)
// and a stand-in pipe: the port wait rule, OpenMAX buffers described as
// frames (colour formats, orientation, stereo views, 2-D pitches), headers
// filled from frames, the data events by mask and the flush's order.
#include <deque>
#include <map>
#include <memory>

#include "cam_host_fixture.h"
#include "omx_cam_rows.h"
#include "sys_config.h"

using namespace camhost;

namespace {

// ---- a stand-in base --------------------------------------------------------------------

struct Returned {
    uint32_t port;
    OMX_BUFFERHEADERTYPE* h;
    OMX_U32 filled, offset;
    OMX_TICKS ts;
    bool cancelled;
};

struct FakeBase;
FakeBase* g_base = nullptr;

struct FakeBase {
    OMX_COMPONENTTYPE comp{};
    std::unique_ptr<OMX_CAM_PRIVATE> pvt{new OMX_CAM_PRIVATE{}};
    OMX_BASE_ComInt com{};
    OMX_PARAM_PORTDEFINITIONTYPE defs[OMX_CAM_PORT_COUNT]{};
    OMX_PARAM_PORTDEFINITIONTYPE* defPtrs[OMX_CAM_PORT_COUNT]{};
    std::deque<OMX_BUFFERHEADERTYPE*> queues[OMX_CAM_PORT_COUNT];
    std::vector<Returned> returned;
    std::vector<std::pair<uint32_t, uint32_t>> settingEvents;  // {event, index}
    std::vector<std::vector<uint32_t>> reported;               // {event, data 1, data 2} to the base
    std::vector<OMX_BUFFERHEADERTYPE> headers;
    std::vector<std::vector<uint8_t>> memory;
    CAM_CLOCK clock{};
    std::vector<uint8_t> tree = std::vector<uint8_t>(CAM_CONFIG_TREE_SIZE + 64, 0);

    FakeBase() {
        g_base = this;
        comp.nSize = sizeof comp;
        comp.pComponentPrivate = pvt.get();
        for (uint32_t i = 0; i < OMX_CAM_PORT_COUNT; ++i) {
            defs[i].bEnabled = OMX_TRUE;
            defPtrs[i] = &defs[i];
        }
        pvt->tBase.pPortdefs = defPtrs;
        pvt->tBase.pBaseComInt = &com;
        pvt->tBase.tCurState = OMX_StateExecuting;
        pvt->tBase.fpDioGetCount = [](OMX_HANDLETYPE, OMX_U32 p, OMX_U32* n) {
            *n = OMX_U32(g_base->queues[p].size());
            return OMX_ErrorNone;
        };
        pvt->tBase.fpDioDequeue = [](OMX_HANDLETYPE, OMX_U32 p, OMX_DIO_HeaderCopy* c) {
            if (g_base->queues[p].empty()) return OMX_ErrorInsufficientResources;
            c->sHeader = *g_base->queues[p].front();
            c->sHeader.pInputPortPrivate = g_base->queues[p].front();
            g_base->queues[p].pop_front();
            return OMX_ErrorNone;
        };
        pvt->tBase.fpDioSend = [](OMX_HANDLETYPE, OMX_U32 p, OMX_DIO_HeaderCopy* c) {
            auto* h = static_cast<OMX_BUFFERHEADERTYPE*>(c->sHeader.pInputPortPrivate);
            g_base->returned.push_back({p, h, c->sHeader.nFilledLen, c->sHeader.nOffset, c->sHeader.nTimeStamp, false});
            return OMX_ErrorNone;
        };
        pvt->tBase.fpDioCancel = [](OMX_HANDLETYPE, OMX_U32 p, OMX_DIO_HeaderCopy* c) {
            auto* h = static_cast<OMX_BUFFERHEADERTYPE*>(c->sHeader.pInputPortPrivate);
            g_base->queues[p].push_front(h);
            g_base->returned.push_back({p, h, 0, 0, 0, true});
            return OMX_ErrorNone;
        };
        pvt->tBase.fpEventReport = [](OMX_HANDLETYPE, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR) {
            g_base->reported.push_back({uint32_t(e), d1, d2});
            return OMX_ErrorNone;
        };
        com.tCbInfo.EventHandler = [](OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE e, OMX_U32, OMX_U32 d2, OMX_PTR) {
            g_base->settingEvents.push_back({uint32_t(e), d2});
            return OMX_ErrorNone;
        };
        pvt->hClockLibHandle = &clock;
        headers.reserve(64);
    }
    ~FakeBase() { g_base = nullptr; }
    OMX_HANDLETYPE h() { return &comp; }
    CONF_NODE_HEADER* root() { return reinterpret_cast<CONF_NODE_HEADER*>(tree.data() + 32); }
    uint8_t* sys() { return tree.data() + 32 + SYS_CONFIG_OFFSET; }
    uint8_t* pd(uint32_t port) {
        return tree.data() + 32 + camrows::param_place(OMX_IndexParamPortDefinition, int(port)).value;
    }
    OMX_BUFFERHEADERTYPE* buffer(uint32_t port, uint32_t size) {
        memory.emplace_back(size, uint8_t(0));
        headers.push_back(OMX_BUFFERHEADERTYPE{});
        OMX_BUFFERHEADERTYPE* b = &headers.back();
        b->nSize = sizeof *b;
        b->pBuffer = memory.back().data();
        b->nAllocLen = size;
        b->nOutputPortIndex = port;
        return b;
    }
};

// A video port definition in the tree.
void video_def(FakeBase& fb, uint32_t port, uint32_t w, uint32_t h, uint32_t stride, uint32_t colour, bool contiguous,
               OMX_DIRTYPE dir = OMX_DirOutput) {
    OMX_PARAM_PORTDEFINITIONTYPE d{};
    d.nSize = sizeof d;
    d.nPortIndex = port;
    d.eDir = dir;
    d.bEnabled = OMX_TRUE;
    if (port == 5) {  // the image port
        d.eDomain = OMX_PortDomainImage;
        d.format.image.nFrameWidth = w;
        d.format.image.nFrameHeight = h;
        d.format.image.nStride = int32_t(stride);
        d.format.image.eColorFormat = OMX_COLOR_FORMATTYPE(colour);
    } else {
        d.eDomain = OMX_PortDomainVideo;
        d.format.video.nFrameWidth = w;
        d.format.video.nFrameHeight = h;
        d.format.video.nStride = int32_t(stride);
        d.format.video.eColorFormat = OMX_COLOR_FORMATTYPE(colour);
    }
    d.bBuffersContiguous = contiguous ? OMX_TRUE : OMX_FALSE;
    d.nBufferAlignment = 32;
    memcpy(fb.pd(port), &d, sizeof d);
    if (port == 2) {
        memcpy(fb.sys() + SYS_CONFIG_PORT2_OUTPUT_WIDTH, &w, 4);
        memcpy(fb.sys() + SYS_CONFIG_PORT2_OUTPUT_HEIGHT, &h, 4);
    }
}

// A use-case block over the stand-in with one pipe of the given ports.
struct Rig {
    FakeBase fb;
    UCWP_BLOCK d{};
    UC_PIPE_DESC table[2]{};
    UC_PIPE_DESC& pipe = table[0];
    MSP_COMPONENT_TYPE self{};
    bool handled = false;
    MSP_COMPONENT_TYPE fakePipe{};
    std::vector<UCWP_BUFFER_SET*> inPipe;  // sets the stand-in pipe holds
    OWNER_DATA owner{};

    Rig(std::vector<UCWP_PORT_ENTRY> ports, uint32_t releaseMask) {
        for (size_t i = 0; i < ports.size(); ++i) pipe.aPorts[i] = ports[i];
        pipe.nReleaseMask = releaseMask;
        table[1].bEnd = 1;
        d.hOwner = fb.h();
        d.pPipeTable = table;
        d.fpData = UCWP_DataEvent;
        d.nPipeCount = 1;
        d.nRunningPipe = 0;
        d.aPipes[0] = {&fakePipe, &pipe};
        d.pHeldConfig = fb.root();
        d.pOwnerData = &owner;
        owner.pSysConfig = fb.sys();
        self.pCompPrivate = &d;
        d.hSelf = &self;
        fakePipe.pCompPrivate = this;
        fakePipe.process = [](MSP_HANDLE h, void* set, uint32_t) {
            static_cast<Rig*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate)
                ->inPipe.push_back(static_cast<UCWP_BUFFER_SET*>(set));
            return MSP_ERROR_NONE;
        };
        // A flush gives back every held set, oldest first, then completes.
        fakePipe.control = [](MSP_HANDLE h, uint32_t cmd, void*) {
            Rig* r = static_cast<Rig*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
            if (cmd == PIPE_MNG_CMD_FLUSH) {
                for (UCWP_BUFFER_SET* s : r->inPipe)
                    UCWP_PipeEventHandler(h, &r->d, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(1)), s);
                r->inPipe.clear();
                UCWP_PipeEventHandler(h, &r->d, MSP_CTRLCMD_EVENT, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
            }
            return MSP_ERROR_NONE;
        };
    }
    // The use case's handle, made by the common init, on the stand-in pipe.
    bool handle() {
        if (UCWP_Init(&self, &d) != MSP_ERROR_NONE) return false;
        MSP_deInit(d.aPipes[0].hPipeMng);
        d.aPipes[0].hPipeMng = &fakePipe;
        d.nRunningPipe = 0;
        d.hOwner = fb.h();
        d.pHeldConfig = fb.root();
        d.pOwnerData = &owner;
        handled = true;
        return true;
    }
    ~Rig() {
        for (UCWP_BUFFER_SET* s : inPipe) UCWP_ReleaseBufferSet(s);
        if (handled) {
            VKMM_OSAL_DeleteSemaphore(d.hCompletion);
            VKMM_OSAL_DeleteMutex(d.hMutex);
        }
    }
    BUFMGR_FRAME* frame(UCWP_BUFFER_SET* s, uint32_t entry) { return static_cast<BUFMGR_FRAME*>(s->aEntries[entry].pData); }
};

UCWP_PORT_ENTRY port(uint32_t p, uint8_t wait, uint32_t mask, uint32_t entry, uint32_t second = UCWP_NO_SECOND_SLOT) {
    return UCWP_PORT_ENTRY{p, wait, mask, entry * 8, second == UCWP_NO_SECOND_SLOT ? second : second * 8, 1, 1};
}

// ---- readiness -----------------------------------------------------------------------------

TEST(CamExchange, PortWaitRuleTable) {
    struct Row {
        bool enabled, data;
        uint8_t active, wait;
        bool go;
    };
    const Row rows[] = {
        {true, true, 1, UCWP_PORT_WAIT, true},      {true, true, 0, UCWP_PORT_FORCEWAIT, true},
        {true, false, 1, UCWP_PORT_WAIT, false},    {true, false, 1, UCWP_PORT_FORCEWAIT, false},
        {true, false, 1, UCWP_PORT_NOWAIT, true},   {true, false, 0, UCWP_PORT_FORCEWAIT, true},
        {true, false, 0, UCWP_PORT_WAIT, true},     {true, false, 0, UCWP_PORT_NOWAIT, true},
        {false, false, 1, UCWP_PORT_FORCEWAIT, false}, {false, true, 1, UCWP_PORT_FORCEWAIT, false},
        {false, false, 0, UCWP_PORT_FORCEWAIT, true}, {false, false, 1, UCWP_PORT_WAIT, true},
        {false, true, 1, UCWP_PORT_NOWAIT, true},
    };
    i2c_test::FwBoard b;
    std::vector<int> got, want;
    b.run([&] {
        VKMM_OSAL_SetTraceGroup(0xFFFF);
        for (const Row& r : rows) {
            OMX_BOOL w = OMX_TRUE;
            const OMX_BOOL go = UCWP_PortWaitRule(r.enabled ? OMX_TRUE : OMX_FALSE, r.data ? OMX_TRUE : OMX_FALSE,
                                                  r.active, r.wait, &w);
            got.push_back(go == OMX_TRUE && w == OMX_FALSE);
            want.push_back(r.go);
        }
    });
    EXPECT_EQ(got, want);
    EXPECT_NE(b.console().find("OMX Camera: Use case not discussed: !bPortEnabled, !bActive, eWait == "
                               "UCWP_PORT_FORCEWAIT"),
              std::string::npos);
}

TEST(CamExchange, PreviewFormsSetsWithoutPort4ButNotWithoutPort2) {
    i2c_test::FwBoard b;
    std::vector<int> got;
    b.run([&] {
        Rig r({port(2, UCWP_PORT_WAIT, 0x40, 4), port(4, UCWP_PORT_NOWAIT, 0x40, 11)}, 0x40);
        got.push_back(UCWP_BuffersReady(&r.d));  // nothing anywhere
        r.fb.queues[4].push_back(r.fb.buffer(4, 64));
        got.push_back(UCWP_BuffersReady(&r.d));  // port 4 alone: port 2 waits
        r.fb.queues[2].push_back(r.fb.buffer(2, 64));
        got.push_back(UCWP_BuffersReady(&r.d));
        r.fb.queues[4].clear();
        got.push_back(UCWP_BuffersReady(&r.d));  // port 2 alone: port 4 never waits
        r.pipe.aPorts[0].bActive = 0;
        got.push_back(UCWP_BuffersReady(&r.d));  // no active port with data
    });
    EXPECT_EQ(got, (std::vector<int>{0, 0, 1, 1, 0}));
}

// ---- describing buffers --------------------------------------------------------------------

TEST(CamExchange, ColourFormatsOrientationAndStrides) {
    struct Row {
        uint32_t colour, stride;
        uint8_t format;
        uint32_t pixels;
        bool plane1;
    };
    const Row rows[] = {{6, 1280, 8, 640, false},   {16, 2560, 14, 640, false}, {21, 640, 2, 640, true},
                        {27, 1280, 13, 640, false}, {31, 1280, 21, 640, false}, {39, 640, 2, 640, true},
                        {0x7F000123, 640, 0, 0, false}};
    i2c_test::FwBoard b;
    std::vector<std::string> got, want;
    std::vector<uint32_t> flags;
    b.run([&] {
        VKMM_OSAL_SetTraceGroup(0xFFFF);
        Rig r({port(2, UCWP_PORT_WAIT, 0x40, 4)}, 0x40);
        for (const Row& row : rows) {
            video_def(r.fb, 2, 640, 480, row.stride, row.colour, false);
            OMX_BUFFERHEADERTYPE* h = r.fb.buffer(2, 640 * 480 * 4);
            UCWP_HEADER_RECORD rec{};
            rec.sHeader = *h;
            BUFMGR_FRAME f{};
            UCWP_DescribePortBuffer(&r.d, &f, &rec, 2, 0);
            char s[128];
            snprintf(s, sizeof s, "c%u f%u px%u s%u w%u h%u p1 %lld", unsigned(row.colour), unsigned(f.eFormat),
                     unsigned(f.nAllocWidth), unsigned(f.nStride), unsigned(f.nValidWidth), unsigned(f.nValidHeight),
                     f.pPlane[1] == BUFMGR_NO_PLANE ? -1LL : (long long)(f.pPlane[1] - h->pBuffer));
            got.push_back(s);
            snprintf(s, sizeof s, "c%u f%u px%u s%u w%u h%u p1 %lld", unsigned(row.colour), unsigned(row.format),
                     unsigned(row.format ? row.pixels : 0), unsigned(row.stride), 640u, 480u,
                     row.plane1 ? (long long)row.stride * 480 : -1LL);
            want.push_back(s);
        }
        // Orientation: rotation codes 0 to 8 to the frame's four low flag bits.
        video_def(r.fb, 2, 640, 480, 640, 21, false);
        for (uint8_t code = 0; code <= 8; ++code) {
            r.fb.sys()[SYS_CONFIG_PORT2_ROTATION_CODE] = code;
            UCWP_HEADER_RECORD rec{};
            rec.sHeader = *r.fb.buffer(2, 640 * 480 * 2);
            BUFMGR_FRAME f{};
            f.nFlags = 0xF;
            UCWP_DescribePortBuffer(&r.d, &f, &rec, 2, 0);
            flags.push_back(f.nFlags & 0xF);
        }
    });
    EXPECT_EQ(got, want);
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, 0x8, 0x4, 0x2, 0x1, 0x9, 0x5, 0x3, 0}));
    EXPECT_NE(b.console().find("OMX Camera: Unsupported video port ColorFormat!!!"), std::string::npos);
}

TEST(CamExchange, StereoViewsAnd2DPitches) {
    i2c_test::FwBoard b;
    std::vector<long long> got;
    b.run([&] {
        Rig r({port(2, UCWP_PORT_WAIT, 0x40, 4, 5)}, 0x40);
        auto view = [&](uint8_t packing, uint32_t v, bool twoD, bool ownChroma = true) {
            video_def(r.fb, 2, 640, 480, 640, 21, twoD);
            r.fb.sys()[SYS_CONFIG_PORT2_FRAME_PACKING] = packing;
            OMX_BUFFERHEADERTYPE* h = r.fb.buffer(2, 640 * 480 * 2);
            static uint8_t uv[640 * 240];
            static OMX_VK_PLATFORMPRIVATE plat{};
            plat.pUVBuffer = uv;
            h->pPlatformPrivate = ownChroma ? &plat : nullptr;
            UCWP_HEADER_RECORD rec{};
            rec.sHeader = *h;
            BUFMGR_FRAME f{};
            UCWP_DescribePortBuffer(&r.d, &f, &rec, 2, v);
            got.push_back(f.nValidWidth);
            got.push_back(f.nValidHeight);
            got.push_back(f.pPlane[0] - h->pBuffer);
            got.push_back(twoD && ownChroma ? f.pPlane[1] - uv : f.pPlane[1] - h->pBuffer);
            got.push_back(f.b2D);
        };
        view(1, 1, false);
        view(1, 2, false);
        view(2, 1, false);
        view(2, 2, false);
        view(1, 2, true);
        // A plain buffer on a port that takes 2-D frames: no chroma plane of
        // its own, so it is described as a plain frame, chroma after luma.
        view(0, 0, true, false);
        // Camera mode 8's sizes: the port's frame 640 x 960 (both views one
        // above the other), the output one view's 640 x 480. The chroma
        // follows both views' lines.
        for (uint32_t v : {1u, 2u}) {
            video_def(r.fb, 2, 640, 960, 640, 21, false);
            const uint32_t perView = 480;
            memcpy(r.fb.sys() + SYS_CONFIG_PORT2_OUTPUT_HEIGHT, &perView, 4);
            r.fb.sys()[SYS_CONFIG_PORT2_FRAME_PACKING] = 1;
            OMX_BUFFERHEADERTYPE* h = r.fb.buffer(2, 640 * 960 * 3 / 2);
            UCWP_HEADER_RECORD rec{};
            rec.sHeader = *h;
            BUFMGR_FRAME f{};
            UCWP_DescribePortBuffer(&r.d, &f, &rec, 2, v);
            got.push_back(f.nValidWidth);
            got.push_back(f.nValidHeight);
            got.push_back(f.pPlane[0] - h->pBuffer);
            got.push_back(f.pPlane[1] - h->pBuffer);
            got.push_back(f.b2D);
        }
    });
    EXPECT_EQ(got, (std::vector<long long>{
                       640, 240, 0, 307200, 0,               // packing 1, view 1: halved height
                       640, 240, 153600, 307200 + 76800, 0,  // view 2: planes 153600 and 76800 further
                       320, 480, 0, 307200, 0,               // packing 2, view 1: halved width
                       320, 480, 320, 307200 + 320, 0,       // view 2: both planes 320 further
                       640, 240, 0x4000LL * 240, 0x8000LL * 120, 1,  // 2-D: pitches 0x4000 and 0x8000
                       640, 480, 0, 307200, 0,               // a plain buffer on a 2-D port
                       640, 480, 0, 614400, 0,               // mode 8's sizes, view 1: chroma after 960 lines
                       640, 480, 307200, 614400 + 153600, 0, // view 2: 480 lines and 240 chroma lines further
                   }));
}

// An NV12 buffer of the image port (the still capture's): its chroma
// follows the port frame's lines, whatever height the record held before
// (a fresh record's 0, another capture's).
TEST(CamExchange, AnImagePortBuffersChromaFollowsItsLines) {
    i2c_test::FwBoard b;
    std::vector<long long> got;
    b.run([&] {
        Rig r({port(5, UCWP_PORT_WAIT, 0x48, 4)}, 0x40);
        for (uint32_t before : {0u, 240u, 3024u}) {
            video_def(r.fb, 5, 640, 480, 640, 21, false);
            OMX_BUFFERHEADERTYPE* h = r.fb.buffer(5, 640 * 480 * 3 / 2);
            UCWP_HEADER_RECORD rec{};
            rec.sHeader = *h;
            BUFMGR_FRAME f{};
            f.nHeight = before;
            UCWP_DescribePortBuffer(&r.d, &f, &rec, 5, 0);
            got.push_back(f.eFormat);
            got.push_back(f.nHeight);
            got.push_back(f.pPlane[0] - h->pBuffer);
            got.push_back(f.pPlane[1] - h->pBuffer);
        }
    });
    EXPECT_EQ(got, (std::vector<long long>{2, 480, 0, 307200, 2, 480, 0, 307200, 2, 480, 0, 307200})) << b.console();
}

// The frame record of a port buffer names the buffer's extra-data area for
// the extra-data node: it starts after the frame's bytes (stride x lines,
// one and a half times that for NV12; on a 4-byte boundary) when the buffer
// holds the chain's 20-byte terminator after them, and ends with the
// buffer. Tiled frames, a stereo buffer's second view and image buffers
// have none.
TEST(CamExchange, PortFramesNameTheExtraDataAreaAfterTheFrame) {
    struct Case {
        const char* what;
        uint32_t port, w, h, stride, colour;
        bool twoD;
        uint8_t packing;
        uint32_t view, alloc;
        int64_t area;  // offset of the area in the buffer, -1: none
        uint32_t outH = 0;  // port 2's output height (one view's in camera mode 8); 0: the frame's
    };
    const Case cases[] = {
        {"NV12, frame only", 2, 640, 480, 640, 21, false, 0, 0, 460800, -1},
        {"NV12, one byte short of a terminator", 2, 640, 480, 640, 21, false, 0, 0, 460800 + 19, -1},
        {"NV12, a terminator's room", 2, 640, 480, 640, 21, false, 0, 0, 460800 + 20, 460800},
        {"NV12 with room", 2, 640, 480, 640, 21, false, 0, 0, 460800 + 12288, 460800},
        {"NV12, rounded up to 4 bytes", 2, 642, 482, 642, 21, false, 0, 0, 470000, 464168},
        {"CbYCrY", 2, 640, 480, 1280, 27, false, 0, 0, 640 * 480 * 4, 614400},
        {"tiled NV12", 2, 640, 480, 640, 21, true, 0, 0, 640 * 480 * 4, -1},
        {"stereo, first view", 2, 640, 480, 640, 21, false, 1, 1, 640 * 480 * 2, 460800},
        {"stereo, second view", 2, 640, 480, 640, 21, false, 1, 2, 640 * 480 * 2, -1},
        {"stereo of camera mode 8, first view", 2, 640, 960, 640, 21, false, 1, 1, 640 * 960 * 2, 921600, 480},
        {"image port", 5, 640, 480, 1280, 27, false, 0, 0, 640 * 480 * 4, -1},
    };
    i2c_test::FwBoard b;
    std::vector<std::string> got, want;
    b.run([&] {
        Rig r({port(2, UCWP_PORT_WAIT, 0x40, 4), port(5, UCWP_PORT_WAIT, 0x48, 4)}, 0x40);
        for (const Case& c : cases) {
            video_def(r.fb, c.port, c.w, c.h, c.stride, c.colour, c.twoD);
            if (c.outH) memcpy(r.fb.sys() + SYS_CONFIG_PORT2_OUTPUT_HEIGHT, &c.outH, 4);
            r.fb.sys()[SYS_CONFIG_PORT2_FRAME_PACKING] = c.packing;
            OMX_BUFFERHEADERTYPE* h = r.fb.buffer(c.port, c.alloc);
            static uint8_t uv[640 * 240];
            static OMX_VK_PLATFORMPRIVATE plat{};
            plat.pUVBuffer = uv;
            if (c.twoD) h->pPlatformPrivate = &plat;  // the chroma plane of its own
            UCWP_HEADER_RECORD rec{};
            rec.sHeader = *h;
            BUFMGR_FRAME f{};
            f.nMetaData[0] = 0xDEAD;  // what a reused record held before
            UCWP_DescribePortBuffer(&r.d, &f, &rec, c.port, c.view);
            const uint32_t base = uint32_t(uintptr_t(h->pBuffer));
            char s[160];
            snprintf(s, sizeof s, "%s: area %lld end %lld", c.what,
                     f.nMetaData[0] ? (long long)(f.nMetaData[0] - base) : -1LL, (long long)(f.nMetaData[1] - base));
            got.push_back(s);
            snprintf(s, sizeof s, "%s: area %lld end %lld", c.what, (long long)c.area, (long long)c.alloc);
            want.push_back(s);
        }
    });
    EXPECT_EQ(got, want) << b.console();
}

// ---- delivering -------------------------------------------------------------------------

TEST(CamExchange, HeaderFill) {
    struct Row {
        uint8_t format;
        uint32_t stride, height, x, y, valid;
        uint8_t mode;
        OMX_U32 offset, filled;
    };
    const Row rows[] = {
        {2, 640, 480, 0, 0, 0, 13, 0, 460800},   {2, 640, 480, 16, 8, 0, 13, 5136, 455664},
        {13, 1280, 480, 0, 0, 0, 13, 0, 614400}, {21, 1280, 480, 0, 0, 0, 13, 0, 614400},
        {21, 1280, 480, 0, 0, 0, 8, 0, 1228800}, {8, 1280, 480, 4, 2, 0, 13, 2568, 614400 - 2568},
        {14, 2560, 480, 4, 2, 0, 13, 5136, 1228800 - 5136}, {24, 0, 1, 7, 0, 12345, 13, 7, 12345},
    };
    i2c_test::FwBoard b;
    std::vector<std::pair<OMX_U32, OMX_U32>> got, want;
    std::vector<OMX_TICKS> stamps;
    b.run([&] {
        Rig r({port(2, UCWP_PORT_WAIT, 0x40, 4)}, 0x40);
        for (const Row& row : rows) {
            r.fb.sys()[SYS_CONFIG_CAMERA_MODE] = row.mode;
            BUFMGR_FRAME f{};
            f.eFormat = row.format;
            f.nStride = row.stride;
            f.nHeight = row.height;
            f.nXOffset = row.x;
            f.nYOffset = row.y;
            f.nValidWidth = row.valid;
            OMX_BUFFERHEADERTYPE h{};
            UCWP_OmxHeaderFromFrame(&r.d, &h, &f);
            got.push_back({h.nOffset, h.nFilledLen});
            want.push_back({row.offset, row.filled});
        }
        // Camera mode 8 with its views one above the other: the record is
        // the first view's (one view's lines), the buffer holds both.
        for (uint8_t packing : {uint8_t(1), uint8_t(2)}) {
            r.fb.sys()[SYS_CONFIG_CAMERA_MODE] = 8;
            r.fb.sys()[SYS_CONFIG_PORT2_FRAME_PACKING] = packing;
            BUFMGR_FRAME f{};
            f.eFormat = 2;
            f.nStride = packing == 1 ? 640 : 1280;
            f.nHeight = 480;
            OMX_BUFFERHEADERTYPE h{};
            UCWP_OmxHeaderFromFrame(&r.d, &h, &f);
            got.push_back({h.nOffset, h.nFilledLen});
            want.push_back({0, 921600u});  // both views' lines and chroma
        }
        r.fb.sys()[SYS_CONFIG_PORT2_FRAME_PACKING] = 0;
        // Time stamps: frame time minus the clock's offset; all ones without a clock.
        BUFMGR_FRAME f{};
        f.eFormat = 2;
        f.nTimeStamp[0] = 5000000;
        r.fb.clock.nOffset = 1500000;
        OMX_BUFFERHEADERTYPE h{};
        UCWP_OmxHeaderFromFrame(&r.d, &h, &f);
        stamps.push_back(h.nTimeStamp);
        r.fb.pvt->hClockLibHandle = nullptr;
        UCWP_OmxHeaderFromFrame(&r.d, &h, &f);
        stamps.push_back(h.nTimeStamp);
    });
    EXPECT_EQ(got, want);
    EXPECT_EQ(stamps, (std::vector<OMX_TICKS>{3500000, -1}));
}

// A capture-type pipe: port 2 on mask 0x80, ports 3, 4, 5 on 0x100, release at 0x100.
TEST(CamExchange, MasksDeliverReleaseAndNotify) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    auto note = [&](FakeBase& fb, const char* what) {
        std::string s = what;
        for (const Returned& x : fb.returned) s += " " + std::to_string(x.port) + ":" + std::to_string(x.filled);
        fb.returned.clear();
        got.push_back(s);
    };
    b.run([&] {
        const uint32_t kBytes = 640 * 480 * 2;
        auto make = [&](Rig& r) {
            for (uint32_t p : {2u, 3u, 4u, 5u}) {
                video_def(r.fb, p, 640, 480, 640, 21, false);
                r.fb.queues[p].push_back(r.fb.buffer(p, kBytes));
            }
            return UCWP_BuildBufferSet(&r.d);
        };
        std::vector<UCWP_PORT_ENTRY> ports = {port(2, UCWP_PORT_WAIT, 0x80, 4), port(3, UCWP_PORT_WAIT, 0x100, 5),
                                              port(4, UCWP_PORT_NOWAIT, 0x100, 6), port(5, UCWP_PORT_WAIT, 0x100, 7)};
        {
            Rig r(ports, 0x100);
            UCWP_BUFFER_SET* s = make(r);
            if (!s) return;
            UCWP_DataEvent(nullptr, &r.d, MSP_DATA_EVENT, 0x80, s, &r.d);
            note(r.fb, "0x80");
            UCWP_DataEvent(nullptr, &r.d, MSP_DATA_EVENT, 0x100, s, &r.d);
            note(r.fb, "0x100");
        }
        {
            Rig r(ports, 0x100);
            UCWP_BUFFER_SET* s = make(r);
            if (!s) return;
            UCWP_DataEvent(nullptr, &r.d, MSP_DATA_EVENT, 0x100, s, &r.d);
            note(r.fb, "0x100 first");
        }
        {
            // Mask 8: the focus-status event only with its flag in the set's
            // configuration; the set stays in the pipe.
            Rig r(ports, 0x100);
            UCWP_BUFFER_SET* s = make(r);
            if (!s) return;
            UCWP_DataEvent(nullptr, &r.d, MSP_DATA_EVENT, 8, s, &r.d);
            r.fb.sys()[SYS_CONFIG_CALLBACK_FOCUS_STATUS] = 1;
            UCWP_DataEvent(nullptr, &r.d, MSP_DATA_EVENT, 8, s, &r.d);
            r.fb.sys()[SYS_CONFIG_CALLBACK_FOCUS_STATUS] = 0;
            UCWP_DataEvent(nullptr, &r.d, MSP_DATA_EVENT, 8, s, &r.d);
            char line[96];
            snprintf(line, sizeof line, "mask8 events %zu first %08X %08X", r.fb.settingEvents.size(),
                     r.fb.settingEvents.empty() ? 0u : r.fb.settingEvents[0].first,
                     r.fb.settingEvents.empty() ? 0u : r.fb.settingEvents[0].second);
            got.push_back(line);
            note(r.fb, "after mask8");
            UCWP_DataEvent(nullptr, &r.d, MSP_DATA_EVENT, 0x180, s, &r.d);
            note(r.fb, "0x180");
            got.push_back(UCWP_DataEvent(nullptr, &r.d, MSP_DATA_EVENT, 0x40, nullptr, &r.d) == MSP_ERROR_FAIL
                              ? "null set fails"
                              : "null set accepted");
        }
    });
    const std::string full = std::to_string(640 * 480 * 3 / 2);
    EXPECT_EQ(got, (std::vector<std::string>{"0x80 2:" + full, "0x100 3:" + full + " 4:" + full + " 5:" + full,
                                             "0x100 first 3:" + full + " 4:" + full + " 5:" + full + " 2:0",
                                             "mask8 events 1 first 6F000000 07000021", "after mask8",
                                             "0x180 2:" + full + " 3:" + full + " 4:" + full + " 5:" + full,
                                             "null set fails"}));
}

// Mask 8 (the 3A node's focus search ended) makes the frame's AF status
// and window the component's focus state, which the focus-status get
// reports, with or without the focus-status callback asked for.
TEST(CamExchange, TheFocusEventKeepsTheFramesFocusStateAndWindow) {
    struct Row {
        const char* what;
        uint8_t status;
        Cam2AWindow window;
        uint8_t callback;
    } rows[] = {{"focused", 2, {100, 90, 40, 30}, 1},
                {"failed", 1, {-20, 0, 255, 255}, 1},
                {"focused, no callback asked for", 2, {5, 6, 7, 8}, 0}};
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    b.run([&] {
        for (const Row& w : rows) {
            Rig r({port(2, UCWP_PORT_WAIT, 0x80, 4)}, 0x80);
            video_def(r.fb, 2, 640, 480, 640, 21, false);
            r.fb.queues[2].push_back(r.fb.buffer(2, 640 * 480 * 2));
            r.fb.pvt->nFocusState = 0;
            r.fb.sys()[SYS_CONFIG_CALLBACK_FOCUS_STATUS] = w.callback;
            UCWP_BUFFER_SET* s = UCWP_BuildBufferSet(&r.d);
            if (!s) return;
            // The 3A provider writes the frame's status into the owner data
            // (the set's copy of it was taken before).
            r.owner.aCam2AStatus[0].af.status = w.status;
            r.owner.aCam2AStatus[0].af.af_window = w.window;
            UCWP_DataEvent(nullptr, &r.d, MSP_DATA_EVENT, 8, s, &r.d);
            const OMX_CAM_FOCUS_WINDOW& f = r.fb.pvt->tFocusWindow;
            char line[128];
            snprintf(line, sizeof line, "%s: state %u window %d %d %u %u, %zu events", w.what,
                     unsigned(r.fb.pvt->nFocusState), f.nTop, f.nLeft, unsigned(f.nWidth), unsigned(f.nHeight),
                     r.fb.settingEvents.size());
            got.push_back(line);
            UCWP_DataEvent(nullptr, &r.d, MSP_DATA_EVENT, 0x80, s, &r.d);
        }
    });
    EXPECT_EQ(got, (std::vector<std::string>{"focused: state 2 window 100 90 40 30, 1 events",
                                             "failed: state 1 window -20 0 255 255, 1 events",
                                             "focused, no callback asked for: state 2 window 5 6 7 8, 0 events"}))
        << b.console();
}

// A picture the host supplies on port 1 (the memory-input modes) carries
// the host's time in its frame record, so the pipe can hand it on to what
// it makes of it; an output buffer's frame starts without one, whatever its
// header held.
TEST(CamExchange, AHostPicturesTimeGoesWithItsFrame) {
    i2c_test::FwBoard b;
    struct Got {
        uint64_t input = 1, output = 1;
    } got;
    const uint64_t kTime = 0x123456789ull;
    b.run([&] {
        Rig r({port(1, UCWP_PORT_WAIT, 0x40, 4), port(2, UCWP_PORT_WAIT, 0x40, 6)}, 0x40);
        video_def(r.fb, 1, 640, 480, 1280, OMX_COLOR_FormatCbYCrY, false, OMX_DirInput);
        video_def(r.fb, 2, 320, 240, 320, OMX_COLOR_FormatYUV420PackedSemiPlanar, false);
        OMX_BUFFERHEADERTYPE* in = r.fb.buffer(1, 640 * 480 * 2);
        OMX_BUFFERHEADERTYPE* out = r.fb.buffer(2, 320 * 240 * 3 / 2);
        in->nTimeStamp = OMX_TICKS(kTime);
        in->nFilledLen = 640 * 480 * 2;
        out->nTimeStamp = 777;
        r.fb.queues[1].push_back(in);
        r.fb.queues[2].push_back(out);
        UCWP_BUFFER_SET* s = UCWP_BuildBufferSet(&r.d);
        if (!s) return;
        auto stamp = [](const BUFMGR_FRAME* f) { return uint64_t(f->nTimeStamp[0]) | (uint64_t(f->nTimeStamp[1]) << 32); };
        got.input = stamp(r.frame(s, 4));
        got.output = stamp(r.frame(s, 6));
        UCWP_CancelBufferSet(s);
    });
    EXPECT_EQ(got.input, kTime) << b.console();
    EXPECT_EQ(got.output, 0u);
}

// Every buffer taken into a set goes back exactly once: a short buffer at
// once (empty, with an error), the rest of a refused or flushed set to the
// front of its queue in the order the buffers came.
TEST(CamExchange, ShortBuffersAndFlushOrder) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    b.run([&] {
        const uint32_t kFrame = 640 * 480 * 3 / 2;
        Rig r({port(2, UCWP_PORT_WAIT, 0x40, 4)}, 0x40);
        video_def(r.fb, 2, 640, 480, 640, 21, false);
        OMX_BUFFERHEADERTYPE* shortOne = r.fb.buffer(2, kFrame - 1);
        OMX_BUFFERHEADERTYPE* good[3] = {r.fb.buffer(2, kFrame), r.fb.buffer(2, kFrame), r.fb.buffer(2, kFrame)};
        memset(shortOne->pBuffer, 0x77, kFrame - 1);
        r.fb.queues[2] = {shortOne, good[0], good[1], good[2]};
        // The loop: sets while buffers wait (the short one comes back at once).
        for (int i = 0; i < 3; ++i) {
            if (!UCWP_BuffersReady(&r.d)) break;
            UCWP_BUFFER_SET* s = UCWP_BuildBufferSet(&r.d);
            if (s) r.inPipe.push_back(s);
        }
        std::string first = "returned";
        for (const Returned& x : r.fb.returned)
            first += std::string(" ") + (x.h == shortOne ? "short" : "good") + ":" + std::to_string(x.filled);
        bool intact = true;
        for (uint32_t i = 0; i < kFrame - 1; ++i) intact = intact && shortOne->pBuffer[i] == 0x77;
        got.push_back(first + (intact ? " intact" : " written"));
        got.push_back(r.fb.reported == std::vector<std::vector<uint32_t>>{{uint32_t(OMX_EventError),
                                                                           uint32_t(OMX_ErrorBadParameter), 2}}
                          ? "one error for port 2"
                          : "errors " + std::to_string(r.fb.reported.size()));
        got.push_back("sets " + std::to_string(r.inPipe.size()));
        r.fb.returned.clear();
        // A flush: the held sets come back and their buffers return to the
        // front of the queue, in their order.
        if (!r.handle() || r.self.control(&r.self, UCM_CTRL_FLUSH, reinterpret_cast<void*>(uintptr_t(2))) !=
                               MSP_ERROR_NONE)
            got.push_back("flush failed");
        std::string order = "queue";
        for (OMX_BUFFERHEADERTYPE* h : r.fb.queues[2])
            order += h == good[0] ? " g0" : h == good[1] ? " g1" : h == good[2] ? " g2" : " ?";
        got.push_back(order);
    });
    EXPECT_EQ(got, (std::vector<std::string>{"returned short:0 intact", "one error for port 2", "sets 3",
                                             "queue g0 g1 g2"}))
        << b.console();
}

}  // namespace
