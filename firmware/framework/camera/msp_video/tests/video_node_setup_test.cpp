// The one-camera video node's set-up, configuration and processing on the
// scripted ISP and camera, with a data-event callback standing in for the
// node's successors.
#include <gtest/gtest.h>

#include <string>

#include "scripted_rig.h"

namespace {

// The "PrvIss" record: main format 0, face-detection format 2, crop and 2-D
// on, then the 13 item offsets.
const uint32_t kPrvIss[1 + MSP_NODE_VIDEO_ITEMS] = {0x1010200, 0x00, 0x08, 0x18, 0x20, 0x28, 0x30,
                                                    0x48, 0x50, 0x38, 0x40, 0x58, 0x60, 0x68};
uint32_t offset_of(uint32_t item) { return kPrvIss[1 + item]; }

struct Events {
    std::vector<uintptr_t> outputs;
    std::vector<void*> sets;
};
MSP_ERROR_TYPE successor(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    auto* e = static_cast<Events*>(app);
    if (ev == MSP_DATA_EVENT) e->outputs.push_back(uintptr_t(p1)), e->sets.push_back(p2);
    return MSP_ERROR_NONE;
}

struct Config {
    std::vector<uint8_t> root = std::vector<uint8_t>(SYS_CONFIG_OFFSET + SYS_CONFIG_SIZE, 0);
    uint8_t* sys() { return root.data() + SYS_CONFIG_OFFSET; }
    void word(uint32_t at, uint32_t v) { std::memcpy(sys() + at, &v, 4); }
};

// A one-camera node opened and started on the scripted ISP and camera.
struct Mono {
    rig::FrameMemory mem;
    Config cfg;
    OWNER_DATA owner{};
    H3A_PAXEL_SETTINGS aewbWin{}, afPax{};
    H3A_AEWB_SETTINGS aewb{};
    H3A_AF_SETTINGS af{};
    Events events;
    uint32_t record[1 + MSP_NODE_VIDEO_ITEMS];
    MSP_HANDLE h = nullptr;
    MSP_COMPONENT_TYPE* c = nullptr;
    MSP_NODE_VIDEO_PRIVATE* p = nullptr;
    UCWP_BUFFER_SET set{};

    Mono() { std::memcpy(record, kPrvIss, sizeof record); }
    bool boot(uint32_t outW, uint32_t outH, uint16_t rawW, uint16_t rawH) {
        rig::g_cam.width = rawW;
        rig::g_cam.height = rawH;
        cfg.word(SYS_CONFIG_PORT2_OUTPUT_WIDTH, outW);
        cfg.word(SYS_CONFIG_PORT2_OUTPUT_HEIGHT, outH);
        cfg.word(SYS_CONFIG_PORT_FRAME_RATE, 30u << 16);
        cfg.sys()[SYS_CONFIG_PORT2_FRAME_FORMAT] = 2;
        owner.pSysConfig = cfg.sys();
        aewb.enable = 1;
        aewb.window = &aewbWin;
        af.enable = 1;
        af.paxel = &afPax;
        aewbWin.hzCount = 16;
        aewbWin.vtCount = 16;
        afPax.hzCount = 8;
        afPax.vtCount = 8;
        owner.tIspParams.aewb = &aewb;
        owner.tIspParams.af = &af;
        owner.tIspParams.h3aMask = 0x3;
        MSP_APPCBPARAM_TYPE cb{&events, successor};
        if (MSP_init(&h, "MSP.NODE.VIDEO", MSP_PROFILE_REMOTE, &cb) != 0) return false;
        c = static_cast<MSP_COMPONENT_TYPE*>(h);
        p = static_cast<MSP_NODE_VIDEO_PRIVATE*>(c->pCompPrivate);
        OWNER_DATA* op = &owner;
        MSP_NODE_CONTEXT ctx{};
        ctx.pArg = &op;
        ctx.pNodeParam = record;
        if (c->open(h, &ctx) != 0) return false;
        MSP_NODE_VIDEO_START start{&owner, &mem.region, mem.heap};
        ctx.pArg = &start;
        if (MSP_control(h, MSP_INC_CMD_START, &ctx) != 0) return false;
        std::memset(&set, 0, sizeof set);
        item(MSP_NODE_VIDEO_ITEM_OWNER) = {UCWP_ENTRY_OWNER, &owner};
        return true;
    }
    UCWP_SET_ENTRY& item(uint32_t i) { return rig::at(set, offset_of(i)); }
    void end() {
        EXPECT_EQ(MSP_control(h, MSP_INC_CMD_STOP, nullptr), 0u);
        EXPECT_EQ(MSP_deInit(h), 0u);
    }
};

// Start registers the ISP's handlers for events 0, 2, 3 and 5 in that
// order, the memory-input frame end between the first and the second, and
// enables event 5 before registering it; the camera firmware is the
// independent cameras' {0, 0, 1}.
TEST(VideoNodeSetUp, StartRegistersTheIspEventsInOrder) {
    i2c_test::FwBoard b;
    std::vector<std::string> events;
    std::vector<uint8_t> handlers;
    CAMFW_CLIENT_RECORD opened{};
    bool started = false;
    b.run([&] {
        rig::Installed scripted;
        auto* n = new Mono;
        started = n->boot(640, 480, 676, 488);
        for (const std::string& s : rig::g_isp.calls)
            if (s == "c0" || s == "c2" || s == "c18" || s == "c20") events.push_back(s);
        for (const ISP_CFG_HANDLER& r : rig::g_isp.handlers) handlers.push_back(r.event);
        opened = rig::g_cam.opened;
        n->end();
        delete n;
    });
    ASSERT_TRUE(started) << b.console();
    EXPECT_EQ(events, (std::vector<std::string>{"c2", "c18", "c20", "c2", "c2", "c0", "c2"}));
    EXPECT_EQ(handlers, (std::vector<uint8_t>{0, 2, 3, 5}));
    EXPECT_EQ(opened.mode, 0u);
    EXPECT_EQ(opened.socketA, 0u);
    EXPECT_EQ(opened.socketB, 1u);
}

// An exposure-control change into a mode that needs no new sensor mode only
// sends the mode information; one into mode 5 stops the stream, sets the
// exposure and gain words to 33000 and 0 and sets the camera up again.
TEST(VideoNodeSetUp, ExposureControlChangesThatNeedANewSensorModeRestartTheCamera) {
    struct Case {
        uint8_t mode;
        std::vector<std::string> camera;   // the camera firmware's calls of the configuration
        bool reset;
    } cases[] = {
        {4, {"c2"}, false},
        {5, {"c4", "c0", "c19", "c1", "c3", "c6"}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("mode " + std::to_string(k.mode));
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE st = 99;
        std::vector<std::string> calls;
        uint32_t words[2] = {}, sent[2] = {};
        b.run([&] {
            rig::Installed scripted;
            auto* n = new Mono;
            ASSERT_TRUE(n->boot(640, 480, 676, 488));
            ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
            n->owner.nExposureWord = 20000;
            n->owner.nGainWord = 7;
            n->cfg.sys()[SYS_CONFIG_3A_EXPOSURE_MODE] = k.mode;
            rig::g_cam.calls.clear();
            rig::g_cam.config6.clear();
            st = n->c->config(n->h, 0, &n->set);
            calls = rig::g_cam.calls;
            words[0] = n->owner.nExposureWord, words[1] = n->owner.nGainWord;
            if (!rig::g_cam.config6.empty()) sent[0] = rig::g_cam.config6[0][0], sent[1] = rig::g_cam.config6[0][1];
            n->end();
            delete n;
        });
        EXPECT_EQ(st, 0u) << b.console();
        EXPECT_EQ(calls, k.camera);
        EXPECT_EQ(words[0], k.reset ? 33000u : 20000u);
        EXPECT_EQ(words[1], k.reset ? 0u : 7u);
        if (k.reset) {
            EXPECT_EQ(sent[0], 33000u);
            EXPECT_EQ(sent[1], 0u);
        }
    }
}

// An alternate configuration of a generation the node has seen asks
// nothing of the ISP or the camera; it only notices a changed port-2 node
// (the black fill starts over).
TEST(VideoNodeSetUp, ASeenGenerationOnlyChecksTheFillReset) {
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE first = 99, again = 99;
    size_t ispFirst = 0, camFirst = 0;
    std::vector<std::string> isp, cam;
    uint8_t resetBefore = 9, resetAfter = 9;
    b.run([&] {
        rig::Installed scripted;
        auto* n = new Mono;
        ASSERT_TRUE(n->boot(640, 480, 676, 488));
        n->owner.pSysConfig = n->cfg.sys();
        CONF_VALIDATE_MSG m{7, reinterpret_cast<CONF_NODE_HEADER*>(n->cfg.root.data())};
        rig::g_isp.calls.clear();
        rig::g_cam.calls.clear();
        first = MSP_control(n->h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m);
        ispFirst = rig::g_isp.calls.size();
        camFirst = rig::g_cam.calls.size();
        resetBefore = n->p->bFillReset;
        n->p->bFillReset = 0;
        CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(n->cfg.sys() + SYS_CONFIG_NODE_PORT2_OUTPUT));
        rig::g_isp.calls.clear();
        rig::g_cam.calls.clear();
        again = MSP_control(n->h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m);
        isp = rig::g_isp.calls;
        cam = rig::g_cam.calls;
        resetAfter = n->p->bFillReset;
        n->end();
        delete n;
    });
    EXPECT_EQ(first, 0u) << b.console();
    EXPECT_GT(ispFirst, 0u);
    EXPECT_GT(camFirst, 0u);
    EXPECT_EQ(resetBefore, 0u);
    EXPECT_EQ(again, 0u);
    EXPECT_TRUE(isp.empty());
    EXPECT_TRUE(cam.empty());
    EXPECT_EQ(resetAfter, 1u);
}

// The crop of the port's picture is cut at a 32-pixel alignment when the
// port-2 frame's entry of the ownership table is held: by this node (it
// takes the free entry) or by a filter after it that writes the port's
// frames from the node's own (a noise filter switched on keeps the field of
// view); 16 when nothing claims the port's frames. On a 700 x 560 mode the
// two alignments give crops 16 pixels apart (656 and 640 wide).
TEST(VideoNodeSetUp, TheCropOfThePortsPictureIsTheSameWhenAFilterWritesThePortsFrames) {
    struct Case {
        const char* what;
        uint32_t heldBy;  // the port-2 entry before the update (0: free, 1: this node)
        uint8_t align;
    } cases[] = {{"the node takes the free entry", 0, 32},
                 {"a filter after it holds the entry", 0x1234, 32},
                 {"nothing claims the port's frames", 0xFFFFFFFF, 16}};
    ISS_INC_RECT crops[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.what);
        i2c_test::FwBoard b;
        uint8_t align = 0;
        b.run([&] {
            rig::Installed scripted;
            auto* n = new Mono;
            if (k.heldBy == 0xFFFFFFFF) n->record[1 + MSP_NODE_VIDEO_ITEM_COMPONENT] = MSP_NODE_VIDEO_NO_ITEM;
            ASSERT_TRUE(n->boot(640, 480, 700, 560));
            if (k.heldBy != 0xFFFFFFFF)
                n->cfg.word(SYS_CONFIG_OWNERSHIP_TABLE + 4 * offset_of(MSP_NODE_VIDEO_ITEM_COMPONENT), k.heldBy);
            CONF_VALIDATE_MSG m{7, reinterpret_cast<CONF_NODE_HEADER*>(n->cfg.root.data())};
            ASSERT_EQ(MSP_control(n->h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m), 0u);
            ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
            align = n->p->nCropAlign;
            crops[i] = n->p->tCrop;
            n->end();
            delete n;
        });
        EXPECT_EQ(align, k.align) << b.console();
    }
    EXPECT_EQ(crops[1].nWidth, crops[0].nWidth);
    EXPECT_EQ(crops[1].nHeight, crops[0].nHeight);
    EXPECT_EQ(crops[1].nX, crops[0].nX);
    EXPECT_EQ(crops[1].nY, crops[0].nY);
    EXPECT_EQ(crops[2].nWidth, crops[0].nWidth + 16);
}

// Fills the default heap until none of its free blocks can take the AF
// buffer while blocks of `keep` bytes stay for the smaller work buffers;
// what it took, to give back.
std::vector<std::pair<void*, size_t>> crowd_default_heap(size_t keep) {
    std::vector<std::pair<void*, size_t>> held;
    Thalos_IHeap* heap = Thalos_HeapDefault();
    for (int guard = 0; guard < 256; ++guard) {
        Thalos_HeapStats s{};
        Thalos_MemGetStats(heap, &s);
        if (s.largestFreeSize < MSP_NODE_VIDEO_AF_BYTES + 256) break;
        const size_t take = s.largestFreeSize - keep;
        void* b = Thalos_MemAlloc(heap, take, 8);
        if (!b) break;
        held.push_back({b, take});
    }
    return held;
}

// An AF buffer that cannot be had fails the start and takes the raw AE/AWB
// buffer with it; the filter tables and the unpacked AE/AWB records stay
// for the next start, which reuses them. Both nodes. (The blocks left take the filter tables
// and both AE/AWB buffers: 100744 + 2 x 17408 bytes fit in 160000.)
TEST(VideoNodeSetUp, AFailedAfBufferAllocationFreesTheRawAewbBuffer) {
    struct Case {
        const char* node;
    } cases[] = {{"MSP.NODE.VIDEO"}, {"MSP.NODE.VIDEO_STEREO"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.node);
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE st = 0, again = 99;
        bool crowded = false, keptUnpacked = false, keptFilters = false, complete = false;
        void *raw = &st, *af = &st, *unpacked = nullptr, *filters = nullptr;
        b.run([&] {
            rig::Installed scripted;
            rig::g_cam.width = 356;
            rig::g_cam.height = 256;
            static Config cfg;
            cfg = Config{};
            cfg.word(SYS_CONFIG_PORT2_OUTPUT_WIDTH, 320);
            cfg.word(SYS_CONFIG_PORT2_OUTPUT_HEIGHT, 240);
            cfg.word(SYS_CONFIG_PORT_FRAME_RATE, 30u << 16);
            cfg.sys()[SYS_CONFIG_PORT2_FRAME_FORMAT] = 2;
            static OWNER_DATA owner;
            std::memset(&owner, 0, sizeof owner);
            owner.pSysConfig = cfg.sys();
            rig::FrameMemory mem;
            static uint32_t record[2 + MSP_NODE_VIDEO_STEREO_ITEMS];
            for (uint32_t& w : record) w = 0;
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, k.node, MSP_PROFILE_REMOTE, nullptr), 0u);
            auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
            OWNER_DATA* op = &owner;
            MSP_NODE_CONTEXT ctx{};
            ctx.pArg = &op;
            ctx.pNodeParam = record;
            ASSERT_EQ(c->open(h, &ctx), 0u);
            auto held = crowd_default_heap(160000);
            crowded = !held.empty();
            MSP_NODE_VIDEO_START start{&owner, &mem.region, mem.heap};
            ctx.pArg = &start;
            st = MSP_control(h, MSP_INC_CMD_START, &ctx);
            if (std::string(k.node) == "MSP.NODE.VIDEO") {
                auto* p = static_cast<MSP_NODE_VIDEO_PRIVATE*>(c->pCompPrivate);
                raw = p->pAewbRaw, af = p->pAf, unpacked = p->pAewbUnpacked, filters = p->pFilters;
            } else {
                auto* p = static_cast<MSP_NODE_VIDEO_STEREO_PRIVATE*>(c->pCompPrivate);
                raw = p->pAewbRaw, af = p->aCam[0].pAf, unpacked = p->aCam[0].pAewbUnpacked, filters = p->pFilters;
            }
            for (auto& b : held) Thalos_MemFree(Thalos_HeapDefault(), b.first, b.second);
            // The next start reuses what the failed one kept.
            again = MSP_control(h, MSP_INC_CMD_START, &ctx);
            if (std::string(k.node) == "MSP.NODE.VIDEO") {
                auto* p = static_cast<MSP_NODE_VIDEO_PRIVATE*>(c->pCompPrivate);
                keptUnpacked = p->pAewbUnpacked == unpacked, keptFilters = p->pFilters == filters;
                complete = p->pAewbRaw && p->pAf;
            } else {
                auto* p = static_cast<MSP_NODE_VIDEO_STEREO_PRIVATE*>(c->pCompPrivate);
                keptUnpacked = p->aCam[0].pAewbUnpacked == unpacked, keptFilters = p->pFilters == filters;
                complete = p->pAewbRaw && p->aCam[0].pAf && p->aCam[1].pAf && p->aCam[1].pAewbUnpacked;
            }
            EXPECT_EQ(MSP_control(h, MSP_INC_CMD_STOP, nullptr), 0u);
            EXPECT_EQ(MSP_deInit(h), 0u);
        });
        ASSERT_TRUE(crowded);
        EXPECT_NE(st, 0u) << b.console();
        EXPECT_EQ(af, nullptr);
        EXPECT_EQ(raw, nullptr);
        EXPECT_NE(unpacked, nullptr);
        EXPECT_NE(filters, nullptr);
        EXPECT_EQ(again, 0u) << b.console();
        EXPECT_TRUE(keptUnpacked);
        EXPECT_TRUE(keptFilters);
        EXPECT_TRUE(complete);
    }
}

// A face-detection format byte of 0 is format 13 in the ISP's second output.
TEST(VideoNodeSetUp, FaceDetectionFormatZeroIsThirteen) {
    struct Case {
        uint8_t faceByte;
        uint32_t want;
    } cases[] = {{0, 13}, {2, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE("face byte " + std::to_string(k.faceByte));
        i2c_test::FwBoard b;
        uint8_t format = 0, ispFormat = 0;
        b.run([&] {
            rig::Installed scripted;
            auto* n = new Mono;
            n->record[0] = (n->record[0] & ~0xFF00u) | uint32_t(k.faceByte) << 8;
            ASSERT_TRUE(n->boot(640, 480, 676, 488));
            ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
            format = n->p->tParams.nFaceFormat;
            ASSERT_FALSE(rig::g_isp.paths.empty());
            ispFormat = rig::g_isp.paths.back().bFormat;
            n->end();
            delete n;
        });
        EXPECT_EQ(format, k.want);
        EXPECT_EQ(ispFormat, uint8_t(Tools_GetAibhFormatType(k.want)));
    }
}

// The node leaves the sensor mode's line length in pixel clocks beside its
// clock in the owner data, the 3A geometry's line time worked back from the
// two being the mode's line duration or one 10 ns unit more: the focus
// plug-in's frame timing takes the line length for a frame's read-out
// (the line length was 0, and the read-out counted as the frame's width in
// clocks, half of it on the preview's sensor mode).
TEST(VideoNodeSetUp, TheOwnerDataCarriesTheModesLineLength) {
    struct Case {
        uint32_t clock, duration;
    } const cases[] = {{129600000, 3247}, {83772000, 3349}, {144000000, 3247}, {48000000, 3000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.clock) + " Hz, line " + std::to_string(k.duration));
        i2c_test::FwBoard b;
        uint32_t length = 0, clock = 0;
        b.run([&] {
            rig::Installed scripted;
            auto* n = new Mono;
            rig::g_cam.pixelClock = k.clock;
            rig::g_cam.lineDuration = k.duration;
            ASSERT_TRUE(n->boot(640, 480, 676, 488));
            ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
            length = n->owner.nSensorLineLength;
            clock = n->owner.nSensorModeClock;
            n->end();
            delete n;
        });
        EXPECT_EQ(clock, k.clock);
        ASSERT_NE(clock, 0u);
        const uint64_t lineTime = uint64_t(length) * 100000000u / clock;
        EXPECT_GE(lineTime, k.duration);
        EXPECT_LE(lineTime, k.duration + 1u);
    }
}

// A NULL buffer set still raises both data events (output 1, then 0).
TEST(VideoNodeProcess, ANullSetStillRaisesBothDataEvents) {
    i2c_test::FwBoard b;
    std::vector<uintptr_t> outputs;
    b.run([&] {
        rig::Installed scripted;
        auto* n = new Mono;
        ASSERT_TRUE(n->boot(640, 480, 676, 488));
        n->c->process(n->h, nullptr, 0);
        outputs = n->events.outputs;
        n->end();
        delete n;
    });
    EXPECT_EQ(outputs, (std::vector<uintptr_t>{1, 0}));
}

// One frame with the row and column sums on: the items have their kinds,
// the AE/AWB and AF records the grids the ISP was given, mapped into the
// main frame (here the crop's size, so only moved by the ISP's margins).
// With the statistics event withheld, the call gives up after its bounded
// wait and still raises both data events.
TEST(VideoNodeProcess, OneFramePublishesTheItemsAndWaitsForBothSemaphores) {
    struct Case {
        const char* what;
        bool withhold;
    } cases[] = {{"the ISP raises every event", false}, {"the statistics event is withheld", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE st = 99;
        uint32_t kinds[MSP_NODE_VIDEO_ITEMS] = {};
        std::vector<uintptr_t> outputs;
        MSP_NODE_VIDEO_STATS_RECORD aewbRec{}, afRec{};
        H3A_PAXEL_SETTINGS aewbGrid{}, afGrid{};
        uint32_t copies = 0;
        uint64_t took = 0;
        b.run([&] {
            rig::Installed scripted;
            auto* n = new Mono;
            n->cfg.sys()[0x60] = 1;   // the row and column sums
            rig::g_isp.rows = 960;
            rig::g_isp.columns = 1280;
            ASSERT_TRUE(n->boot(640, 480, 676, 488));
            ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
            aewbGrid = *n->aewb.window;
            afGrid = *n->af.paxel;
            if (k.withhold) rig::g_isp.silent = true;
            const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
            st = n->c->process(n->h, &n->set, 0);
            took = VKMM_OSAL_GetTimeInUnits(1000) - t0;
            for (uint32_t i = 0; i < MSP_NODE_VIDEO_ITEMS; ++i)
                if (i != MSP_NODE_VIDEO_ITEM_UNUSED) kinds[i] = n->item(i).eKind;
            if (auto* r = static_cast<MSP_NODE_VIDEO_STATS_RECORD*>(n->item(MSP_NODE_VIDEO_ITEM_AEWB).pData)) aewbRec = *r;
            if (auto* r = static_cast<MSP_NODE_VIDEO_STATS_RECORD*>(n->item(MSP_NODE_VIDEO_ITEM_AF).pData)) afRec = *r;
            copies = rig::g_isp.sumsCopies;
            outputs = n->events.outputs;
            n->end();
            delete n;
        });
        EXPECT_EQ(outputs, (std::vector<uintptr_t>{1, 0}));
        if (k.withhold) {
            EXPECT_NE(st, 0u);
            EXPECT_GE(took, uint64_t(MSP_NODE_VIDEO_WAIT_MS));
            EXPECT_NE(b.console().find("ISP frame not completed in time"), std::string::npos);
            continue;
        }
        ASSERT_EQ(st, 0u) << b.console();
        EXPECT_EQ(copies, 1u);
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_ITEM_MAIN], uint32_t(UCWP_ENTRY_FRAME));
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_ITEM_FACE], uint32_t(UCWP_ENTRY_FRAME));
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_ITEM_AEWB], uint32_t(UCWP_ENTRY_BLOCK));
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_ITEM_AF], uint32_t(UCWP_ENTRY_BLOCK));
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_ITEM_SUMS], uint32_t(UCWP_ENTRY_HISTOGRAM_CELL));
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_ITEM_STATUS], uint32_t(UCWP_ENTRY_REFBUF));
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_ITEM_BOXCAR], uint32_t(UCWP_ENTRY_BOXCAR_CELL));
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_ITEM_TIME], uint32_t(UCWP_ENTRY_BLOCK));
        // H3A positions count from 18 pixels into the crop (the ISP's read-out
        // starts 14 pixels in, the crop 32) and 2 lines down.
        EXPECT_EQ(aewbRec.nX, int32_t(aewbGrid.hzStart) - 18);
        EXPECT_EQ(aewbRec.nY, int32_t(aewbGrid.vtStart) - 2);
        EXPECT_EQ(aewbRec.nWidth, int32_t(aewbGrid.hzCount) * aewbGrid.width);
        EXPECT_EQ(aewbRec.nHeight, int32_t(aewbGrid.vtCount) * aewbGrid.height);
        EXPECT_EQ(afRec.nX, int32_t(afGrid.hzStart) - 18);
        EXPECT_EQ(afRec.nWidth, int32_t(afGrid.hzCount) * afGrid.width);
        EXPECT_EQ(afRec.nHeight, int32_t(afGrid.vtCount) * afGrid.height);
    }
}

// The row and column sums the ISP is asked for: with stabilisation or
// motion-triggered capture on and the camera context's sixteen words set
// (the stabilisation node's grouping), those words; with only a histogram
// switch, the fixed grouping of the picture; with neither, or with the
// flags on but no words yet, no sums unless a switch asks for them.
TEST(VideoNodeSetUp, TheSumsFollowTheStabilisersSettingsOfTheCameraContext) {
    const uint32_t k1080[16] = {3, 0, 354, 3, 0, 212, 3, 0, 3, 0, 118, 3, 0, 636, 3, 0};
    const uint32_t kOther[16] = {3, 8, 100, 2, 4, 50, 2, 1, 3, 8, 40, 2, 4, 150, 2, 1};
    struct Case {
        const char* what;
        uint8_t stab, mtis, histSwitch;
        const uint32_t* words;
        bool request, fromWords;
    } cases[] = {
        {"stabilisation with the 1080p words", 1, 0, 0, k1080, true, true},
        {"motion-triggered with other words", 0, 1, 0, kOther, true, true},
        {"stabilisation and a histogram switch", 1, 0, 1, kOther, true, true},
        {"a histogram switch only", 0, 0, 1, k1080, true, false},
        {"stabilisation before its node set the words", 1, 0, 0, nullptr, false, false},
        {"the words without either flag", 0, 0, 0, k1080, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        i2c_test::FwBoard b;
        ISP_PIPE_REQUEST path{};
        IPIPE_ROWCOL_SETTINGS sums{};
        bool hadSums = false;
        b.run([&] {
            rig::Installed scripted;
            auto* n = new Mono;
            CAM_ALG_CONFIG alg{};
            alg.bVidStab = k.stab, alg.bMtis = k.mtis;
            n->owner.tCamera.pConfig = &alg;
            if (k.words) std::memcpy(n->owner.tCamera.aSumsSettings[0], k.words, 64);
            n->cfg.sys()[0x60] = k.histSwitch;
            ASSERT_TRUE(n->boot(640, 480, 676, 488));
            ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
            ASSERT_FALSE(rig::g_isp.paths.empty());
            path = rig::g_isp.paths.back();
            if (path.settings && path.settings->rowCol) hadSums = true, sums = *path.settings->rowCol;
            n->end();
            delete n;
        });
        EXPECT_EQ(path.rowColRequest != 0, k.request);
        if (!k.request) continue;
        ASSERT_TRUE(hadSums);
        auto words = [](const IPIPE_SUM_GROUP& g) {
            return std::vector<uint32_t>{g.vectorCount, g.vStart, g.vCount, g.vSkip, g.hStart, g.hCount, g.hSkip, g.shift};
        };
        if (k.fromWords) {
            EXPECT_EQ(words(sums.row), std::vector<uint32_t>(k.words, k.words + 8));
            EXPECT_EQ(words(sums.column), std::vector<uint32_t>(k.words + 8, k.words + 16));
        } else {
            // One vector over the picture, shifted by 4.
            EXPECT_EQ(sums.row.vectorCount, 1u);
            EXPECT_EQ(sums.row.shift, 4u);
            EXPECT_EQ(sums.row.vCount, path.aHeight);
            EXPECT_EQ(sums.row.hCount, path.aWidth);
        }
    }
}

// The frame the row and column sums are of is the crop the ISP reads from
// the raw frame (the IPIPE sums its output), not the port-2 frame: the node
// names it, with the picture the resizer makes of it, in the camera context
// at its start, where the stabilisation node, started after it, takes it;
// a port-2 size the use-case manager left there is replaced.
TEST(VideoNodeSetUp, TheCropTheSumsAreOfIsNamedInTheCameraContext) {
    i2c_test::FwBoard b;
    uint32_t sums[4] = {}, afterConfig[2] = {};
    ISP_PIPE_REQUEST path{};
    b.run([&] {
        rig::Installed scripted;
        auto* n = new Mono;
        CAM_ALG_CONFIG alg{};
        alg.bVidStab = 1;
        n->owner.tCamera.pConfig = &alg;
        n->owner.tCamera.nSumsWidth = 320, n->owner.tCamera.nSumsHeight = 240;
        ASSERT_TRUE(n->boot(320, 240, 676, 488));
        const CAM_ALG_CONTEXT& c = n->owner.tCamera;
        sums[0] = c.nSumsWidth, sums[1] = c.nSumsHeight, sums[2] = c.nSumsOutWidth, sums[3] = c.nSumsOutHeight;
        ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
        afterConfig[0] = c.nSumsWidth, afterConfig[1] = c.nSumsHeight;
        ASSERT_FALSE(rig::g_isp.paths.empty());
        path = rig::g_isp.paths.back();
        n->end();
        delete n;
    });
    ASSERT_NE(path.zoomH, 0u);
    ASSERT_NE(path.zoomV, 0u);
    // The ISP reads the crop with 2 pixels and 4 lines round it.
    const double readW = double(path.inWidth) * 65536.0 / path.zoomH, readH = double(path.inHeight) * 65536.0 / path.zoomV;
    EXPECT_NEAR(double(sums[0] + 2), readW, 1.0);
    EXPECT_NEAR(double(sums[1] + 4), readH, 1.0);
    EXPECT_GT(sums[0], 320u * 3 / 2) << "the port-2 size was left as the sums frame";
    EXPECT_EQ(sums[2], 320u);
    EXPECT_EQ(sums[3], 240u);
    EXPECT_EQ(afterConfig[0], sums[0]);
    EXPECT_EQ(afterConfig[1], sums[1]);
}

// A port-2 frame padded round its picture for the stabiliser's window: with
// frame stabilisation on, the resizer makes the whole frame from a crop cut
// for the frame, so that the margins hold scene, and the context names that
// frame as what the sums show; otherwise the resizer makes the picture, the
// margins repeat its edges and the picture is what the sums show.
TEST(VideoNodeSetUp, WithStabilisationThePaddedFrameIsAllScene) {
    struct Case {
        const char* what;
        uint8_t stab, mtis;
        uint32_t madeW, madeH;
    } cases[] = {
        {"stabilisation", 1, 0, 384, 288},
        {"stabilisation off", 0, 0, 320, 240},
        {"motion-triggered capture", 0, 1, 320, 240},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        i2c_test::FwBoard b;
        uint32_t shown[2] = {}, sums[2] = {};
        ISP_PIPE_REQUEST path{};
        b.run([&] {
            rig::Installed scripted;
            auto* n = new Mono;
            CAM_ALG_CONFIG alg{};
            alg.bVidStab = k.stab, alg.bMtis = k.mtis;
            n->owner.tCamera.pConfig = &alg;
            n->cfg.word(SYS_CONFIG_PORT2_OUTPUT_WIDTH2, 320);
            n->cfg.word(SYS_CONFIG_PORT2_OUTPUT_HEIGHT2, 240);
            ASSERT_TRUE(n->boot(384, 288, 676, 488));
            ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
            ASSERT_FALSE(rig::g_isp.paths.empty());
            path = rig::g_isp.paths.back();
            shown[0] = n->owner.tCamera.nSumsOutWidth, shown[1] = n->owner.tCamera.nSumsOutHeight;
            sums[0] = n->owner.tCamera.nSumsWidth, sums[1] = n->owner.tCamera.nSumsHeight;
            n->end();
            delete n;
        });
        EXPECT_EQ(path.aWidth, k.madeW);
        EXPECT_EQ(path.aHeight, k.madeH);
        EXPECT_EQ(shown[0], k.madeW);
        EXPECT_EQ(shown[1], k.madeH);
        // The crop has the aspect of what the resizer makes.
        EXPECT_NEAR(double(sums[0]) / sums[1], double(k.madeW) / k.madeH, 0.02);
    }
}

// A statistics event when no buffer waits for the sums (none was made for
// the frame, or the frame is over) copies nothing and still clears the
// statistics bit; with a buffer it is copied. Both nodes' ISP callbacks.
TEST(VideoNodeProcess, AStatisticsEventWithoutABufferCopiesNothing) {
    struct Case {
        const char* node;
        bool buffer;
        uint32_t copies;
    } cases[] = {{"MSP.NODE.VIDEO", false, 0},
                 {"MSP.NODE.VIDEO", true, 1},
                 {"MSP.NODE.VIDEO_STEREO", false, 0},
                 {"MSP.NODE.VIDEO_STEREO", true, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.node) + (k.buffer ? " with a buffer" : " without a buffer"));
        i2c_test::FwBoard b;
        uint32_t copies = 99, mask = 99;
        b.run([&] {
            rig::Installed scripted;
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, k.node, MSP_PROFILE_REMOTE, nullptr), 0u);
            auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
            static uint8_t sums[64];
            void* const buffer = k.buffer ? sums : nullptr;
            if (std::string(k.node) == "MSP.NODE.VIDEO") {
                auto* p = static_cast<MSP_NODE_VIDEO_PRIVATE*>(c->pCompPrivate);
                p->pSumsBuffer = buffer;
                p->aSumSizes[0] = p->aSumSizes[1] = 32;
                p->nWaitMask = 4u | 1u;
                MSP_NODE_VIDEO_IspCallback(rig::g_isp.self, h, MSP_DATA_EVENT, reinterpret_cast<void*>(3), nullptr);
                mask = p->nWaitMask;
            } else {
                auto* p = static_cast<MSP_NODE_VIDEO_STEREO_PRIVATE*>(c->pCompPrivate);
                p->nCamera = 1;
                p->aCam[1].pSumsBuffer = buffer;
                p->aCam[1].aSumSizes[0] = p->aCam[1].aSumSizes[1] = 32;
                p->nWaitMask = 4u | 1u;
                MSP_NODE_VIDEO_STEREO_IspCallback(rig::g_isp.self, h, MSP_DATA_EVENT, reinterpret_cast<void*>(3), nullptr);
                mask = p->nWaitMask;
            }
            copies = rig::g_isp.sumsCopies;
            EXPECT_EQ(MSP_deInit(h), 0u);
        });
        EXPECT_EQ(copies, k.copies);
        EXPECT_EQ(mask, 1u);
    }
}

// The blocks the processor's default heap hands out while it lives (the
// node's tools memory comes from there).
struct DefaultHeapTap {
    static inline std::vector<std::pair<uintptr_t, size_t>>* blocks = nullptr;
    static inline void* (*inner)(Thalos_IHeap*, size_t, size_t) = nullptr;
    std::vector<std::pair<uintptr_t, size_t>> seen;
    static void* alloc(Thalos_IHeap* h, size_t size, size_t align) {
        void* p = inner(h, size, align);
        if (p && blocks) blocks->push_back({uintptr_t(p), size});
        return p;
    }
    DefaultHeapTap() {
        Thalos_IHeap* d = Thalos_HeapDefault();
        inner = d->alloc;
        blocks = &seen;
        d->alloc = alloc;
    }
    ~DefaultHeapTap() {
        Thalos_HeapDefault()->alloc = inner;
        blocks = nullptr;
    }
    // Bytes of the block holding `p` from `p` on (0: none).
    size_t room_from(const void* p) const {
        for (const auto& [at, n] : seen)
            if (uintptr_t(p) >= at && uintptr_t(p) < at + n) return at + n - uintptr_t(p);
        return 0;
    }
};

// The IPIPE sums the boxcar blocks of the whole frame it processes, which
// is wider and taller than the node's crop (the ISP's margins): the
// boxcar buffer holds the raw frame's blocks, four 16-bit sums each. It
// was sized from the crop, and the sums ran past it into the heap.
TEST(VideoNodeProcess, TheBoxcarBufferHoldsTheRawFramesBlocks) {
    struct Case {
        uint16_t rawW, rawH;
        uint32_t outW, outH;
    } cases[] = {{676, 488, 640, 480}, {4194, 72, 4160, 64}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.rawW) + " x " + std::to_string(k.rawH));
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE st = 99;
        size_t room = 0, need = 0;
        b.run([&] {
            rig::Installed scripted;
            auto* n = new Mono;
            ASSERT_TRUE(n->boot(k.outW, k.outH, k.rawW, k.rawH));
            DefaultHeapTap heap;
            ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
            st = n->c->process(n->h, &n->set, 0);
            if (auto* d = static_cast<MSP_NODE_VIDEO_BOXCAR_DESC*>(n->item(MSP_NODE_VIDEO_ITEM_BOXCAR).pData)) {
                room = heap.room_from(d->pBuffer);
                need = size_t(k.rawW / d->nBlock) * (k.rawH / d->nBlock) * 8;
            }
            n->end();
            delete n;
        });
        ASSERT_EQ(st, 0u) << b.console();
        ASSERT_GT(need, 0u);
        EXPECT_GE(room, need);
    }
}

// The boxcar's blocks: 16 x 16 on a crop wider than 4096, 8 x 8 up to 4096.
TEST(VideoNodeProcess, BoxcarBlocksFollowTheCropWidth) {
    struct Case {
        uint16_t rawW;
        uint32_t outW;
        uint8_t block;
    } cases[] = {{4194, 4160, 16}, {4130, 4096, 8}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.outW) + " wide");
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE st = 99;
        int32_t cropW = 0;
        uint8_t block = 0, half = 9;
        uint32_t width = 0;
        b.run([&] {
            rig::Installed scripted;
            auto* n = new Mono;
            ASSERT_TRUE(n->boot(k.outW, 64, k.rawW, 72));
            ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
            cropW = n->p->tCrop.nWidth;
            st = n->c->process(n->h, &n->set, 0);
            if (auto* d = static_cast<MSP_NODE_VIDEO_BOXCAR_DESC*>(n->item(MSP_NODE_VIDEO_ITEM_BOXCAR).pData))
                block = d->nBlock, width = d->nWidth;
            half = n->p->tBoxcar.b2;
            n->end();
            delete n;
        });
        ASSERT_EQ(cropW, int32_t(k.outW)) << b.console();
        ASSERT_EQ(st, 0u) << b.console();
        EXPECT_EQ(block, k.block);
        EXPECT_EQ(width, k.outW);
        EXPECT_EQ(half, k.block == 16 ? 1 : 0);
    }
}

// With crop on, a new port-2 buffer is filled black (Y 0, U and V 128)
// once: the same buffer again is not filled again.
TEST(VideoNodeProcess, NewPort2BuffersAreFilledBlackOnce) {
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE first = 99, second = 99;
    uint32_t notBlack = 0, refilled = 0;
    b.run([&] {
        rig::Installed scripted;
        auto* n = new Mono;
        ASSERT_TRUE(n->boot(640, 480, 676, 488));
        // The node owns the component item: the main output is the port-2 buffer.
        const uint32_t self = uint32_t(uintptr_t(n->h));
        std::memcpy(n->cfg.sys() + SYS_CONFIG_OWNERSHIP_TABLE + 4 * offset_of(MSP_NODE_VIDEO_ITEM_COMPONENT), &self, 4);
        const uint32_t W = 640, H = 480, bytes = W * H * 3 / 2;
        auto* buf = static_cast<uint8_t*>(Thalos_MemAlloc(n->mem.heap, bytes, 128));
        std::memset(buf, 0xEE, bytes);
        static BUFMGR_FRAME port2;
        std::memset(&port2, 0, sizeof port2);
        for (int j = 0; j < 4; ++j) port2.pPlane[j] = BUFMGR_NO_PLANE, port2.h2D[j] = BUFMGR_NO_2D_HANDLE;
        port2.nRefCount = 1;
        port2.eFormat = AIBH_FORMAT_NV12;
        port2.nWidth = port2.nValidWidth = W;
        port2.nHeight = port2.nValidHeight = H;
        port2.nStride = W;
        port2.pPlane[0] = buf;
        port2.pPlane[1] = buf + W * H;
        n->item(MSP_NODE_VIDEO_ITEM_COMPONENT) = {UCWP_ENTRY_OMX_FRAME, &port2};
        ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
        rig::g_isp.paint = false;   // the scripted ISP paints nothing: the fill shows
        first = n->c->process(n->h, &n->set, 0);
        for (uint32_t i = 0; i < bytes; ++i) notBlack += buf[i] != (i < W * H ? 0 : 128);
        std::memset(buf, 0xEE, bytes);
        n->item(MSP_NODE_VIDEO_ITEM_COMPONENT) = {UCWP_ENTRY_OMX_FRAME, &port2};
        second = n->c->process(n->h, &n->set, 0);
        for (uint32_t i = 0; i < bytes; ++i) refilled += buf[i] != 0xEE;
        Thalos_MemFree(n->mem.heap, buf, bytes);
        n->end();
        delete n;
    });
    EXPECT_EQ(first, 0u) << b.console();
    EXPECT_EQ(second, 0u) << b.console();
    EXPECT_EQ(notBlack, 0u) << b.console();
    EXPECT_EQ(refilled, 0u);
}

// The filters after the node pad the port-2 frame properties (the output
// size) for their margins; the port's own size stays in the second copy of
// the output size. The resizer makes the picture of the port's size, cut
// from the same sensor crop as without the padding, at the origin of a main
// frame of the padded size (its lines the padded frame's); the columns right
// of the picture repeat each line's last pixel and the lines below it the
// last line (luma and NV12 chroma pairs; in 4:2:2 the last pixel pair's
// chroma round its last luma), and the frame's sensor window keeps the
// picture where the crop is.
TEST(VideoNodeProcess, APaddedFrameGivesThePictureAtItsOriginAndMarginsThatRepeatItsEdges) {
    struct Case {
        const char* what;
        uint32_t frameW, frameH;
        bool uyvy;  // the 4:2:2 switch: an own main frame in U Y V Y
    } cases[] = {{"no padding", 640, 480, false},
                 {"the video noise filter's margins", 672, 512, false},
                 {"the video noise filter's margins, 4:2:2", 672, 512, true},
                 {"the lens node's noise-filter margins", 672, 528, false}};
    constexpr uint32_t kPicW = 640, kPicH = 480, kRawW = 676, kRawH = 488;
    ISS_INC_RECT plainCrop{};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE st = 99;
        ISP_PIPE_REQUEST path{};
        ISS_INC_RECT crop{};
        BUFMGR_FRAME frame{};
        ISS_INC_RECT picture{};
        std::vector<uint8_t> luma, chroma;
        b.run([&] {
            rig::Installed scripted;
            rig::g_isp.ramp = true;
            auto* n = new Mono;
            n->cfg.word(SYS_CONFIG_PORT2_OUTPUT_WIDTH2, kPicW);
            n->cfg.word(SYS_CONFIG_PORT2_OUTPUT_HEIGHT2, kPicH);
            n->cfg.sys()[0xC09] = k.uyvy ? 1 : 0;
            ASSERT_TRUE(n->boot(k.frameW, k.frameH, kRawW, kRawH));
            ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
            st = n->c->process(n->h, &n->set, 0);
            path = rig::g_isp.paths.back();
            crop = n->p->tCrop;
            if (auto* f = static_cast<BUFMGR_FRAME*>(n->item(MSP_NODE_VIDEO_ITEM_MAIN).pData)) {
                frame = *f;
                luma.assign(f->pPlane[0], f->pPlane[0] + size_t(f->nStride) * f->nHeight);
                if (!k.uyvy) chroma.assign(f->pPlane[1], f->pPlane[1] + size_t(f->nStride) * f->nHeight / 2);
                const ISS_INC_RECT in{0, 0, int32_t(kPicW), int32_t(kPicH)};
                iss_inc_scale_rect(&in, &picture, f);
            }
            n->end();
            delete n;
        });
        ASSERT_EQ(st, 0u) << b.console();
        if (k.frameW == kPicW) plainCrop = crop;
        EXPECT_EQ(crop.nX, plainCrop.nX);
        EXPECT_EQ(crop.nY, plainCrop.nY);
        EXPECT_EQ(crop.nWidth, plainCrop.nWidth);
        EXPECT_EQ(crop.nHeight, plainCrop.nHeight);
        EXPECT_EQ(path.aWidth, kPicW);
        EXPECT_EQ(path.aHeight, kPicH);
        const uint32_t stride = k.frameW * (k.uyvy ? 2 : 1);
        EXPECT_EQ(path.aPitch, stride);
        ASSERT_EQ(frame.eFormat, k.uyvy ? AIBH_FORMAT_UYVY : AIBH_FORMAT_NV12);
        ASSERT_EQ(frame.nWidth, k.frameW);
        ASSERT_EQ(frame.nHeight, k.frameH);
        ASSERT_EQ(frame.nStride, stride);
        EXPECT_EQ(frame.nXOffset, 0u);
        EXPECT_EQ(frame.nYOffset, 0u);
        EXPECT_EQ(frame.nValidWidth, k.frameW);
        EXPECT_EQ(frame.nValidHeight, k.frameH);
        // The picture in the frame's sensor window is the crop (16.16 of the
        // raw frame; a unit of rounding in the window and one in the scaling).
        EXPECT_NEAR(picture.nX, double(crop.nX) * 65536 / kRawW, 2);
        EXPECT_NEAR(picture.nY, double(crop.nY) * 65536 / kRawH, 2);
        EXPECT_NEAR(picture.nWidth, double(crop.nWidth) * 65536 / kRawW, 2);
        EXPECT_NEAR(picture.nHeight, double(crop.nHeight) * 65536 / kRawH, 2);
        // Every byte: the picture, then its last column and line repeated
        // (chroma by Cb/Cr pairs).
        uint32_t wrong = 0;
        if (k.uyvy) {
            // Byte x of a margin pair: U and V of the last pair, its second Y.
            const uint32_t last = 2 * kPicW - 4;
            const uint32_t from[4] = {last, last + 3, last + 2, last + 3};
            for (uint32_t y = 0; y < k.frameH; ++y)
                for (uint32_t x = 0; x < stride; ++x)
                    wrong += luma[size_t(y) * stride + x] !=
                             rig::ramp_of(x < 2 * kPicW ? x : from[x % 4], std::min(y, kPicH - 1));
            EXPECT_EQ(wrong, 0u);
            continue;
        }
        for (uint32_t y = 0; y < k.frameH; ++y)
            for (uint32_t x = 0; x < k.frameW; ++x)
                wrong += luma[size_t(y) * k.frameW + x] != rig::ramp_of(std::min(x, kPicW - 1), std::min(y, kPicH - 1));
        for (uint32_t y = 0; y < k.frameH / 2; ++y)
            for (uint32_t x = 0; x < k.frameW; ++x) {
                const uint32_t px = x < kPicW ? x : kPicW - 2 + x % 2;
                wrong += chroma[size_t(y) * k.frameW + x] != rig::ramp_of(px, std::min(y, kPicH / 2 - 1));
            }
        EXPECT_EQ(wrong, 0u);
    }
}

// A crop the sensor can give but larger than the set's port-2 frame is
// refused before the ISP runs: nothing is written past the buffer.
TEST(VideoNodeProcess, ACropLargerThanThePort2FrameIsRefused) {
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE st = 0;
    uint32_t passes = 99, touched = 0;
    b.run([&] {
        rig::Installed scripted;
        auto* n = new Mono;
        ASSERT_TRUE(n->boot(320, 240, 676, 488));
        const uint32_t self = uint32_t(uintptr_t(n->h));
        std::memcpy(n->cfg.sys() + SYS_CONFIG_OWNERSHIP_TABLE + 4 * offset_of(MSP_NODE_VIDEO_ITEM_COMPONENT), &self, 4);
        // The crop: 640 x 480 at (0, 0) of the sensor's picture, into a
        // 320 x 240 port-2 frame.
        n->cfg.word(0x40, 640);
        n->cfg.word(0x44, 480);
        const uint32_t W = 320, H = 240, bytes = W * H * 3 / 2, guard = 4096;
        auto* buf = static_cast<uint8_t*>(Thalos_MemAlloc(n->mem.heap, bytes + guard, 128));
        std::memset(buf, 0xEE, bytes + guard);
        static BUFMGR_FRAME port2;
        std::memset(&port2, 0, sizeof port2);
        for (int j = 0; j < 4; ++j) port2.pPlane[j] = BUFMGR_NO_PLANE, port2.h2D[j] = BUFMGR_NO_2D_HANDLE;
        port2.nRefCount = 1;
        port2.eFormat = AIBH_FORMAT_NV12;
        port2.nWidth = port2.nValidWidth = W;
        port2.nHeight = port2.nValidHeight = H;
        port2.nStride = W;
        port2.pPlane[0] = buf;
        port2.pPlane[1] = buf + W * H;
        n->item(MSP_NODE_VIDEO_ITEM_COMPONENT) = {UCWP_ENTRY_OMX_FRAME, &port2};
        ASSERT_EQ(n->c->config(n->h, 0, &n->set), 0u);
        const uint32_t before = rig::g_isp.passCount;
        st = n->c->process(n->h, &n->set, 0);
        passes = rig::g_isp.passCount - before;
        for (uint32_t i = bytes; i < bytes + guard; ++i) touched += buf[i] != 0xEE;
        Thalos_MemFree(n->mem.heap, buf, bytes + guard);
        n->end();
        delete n;
    });
    EXPECT_NE(st, 0u) << b.console();
    EXPECT_EQ(passes, 0u) << "no ISP pass into the frame";
    EXPECT_EQ(touched, 0u) << "nothing past the buffer";
    EXPECT_NE(b.console().find("does not fit the frame"), std::string::npos) << b.console();
}

}  // namespace
