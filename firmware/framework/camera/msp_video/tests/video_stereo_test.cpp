// "MSP.NODE.VIDEO_STEREO" on the scripted ISP and camera pair: one process
// call runs the ISP on the left and then the right camera's frame and
// publishes both cameras' frames and statistics under a single data event;
// a failed right pass raises none; with the frames packed into one port-2
// buffer each camera's pass lands in its own view.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "driver_general.h"
#include "scripted_rig.h"

namespace {

// The "StrPrvIss" record: formats 13 and 13, the unused word, 19 offsets.
const uint32_t kStereoRecord[2 + MSP_NODE_VIDEO_STEREO_ITEMS] = {
    0x0D0D, 0, 0x00, 0x08, 0x18, 0x28, 0x20, 0x30, 0x38, 0x40, 0x68, 0x70, 0x78, 0x80, 0x48, 0x50, 0x58, 0x60,
    0x88, 0x90, 0x98};
uint32_t offset_of(uint32_t item) { return kStereoRecord[2 + item]; }

struct Events {
    int data = 0;
    uintptr_t output = 99;
    void* set = nullptr;
};
MSP_ERROR_TYPE count(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    auto* e = static_cast<Events*>(app);
    if (ev == MSP_DATA_EVENT) ++e->data, e->output = uintptr_t(p1), e->set = p2;
    return MSP_ERROR_NONE;
}

// The derived region inside a configuration root, as the alternate
// configuration sees it.
struct Config {
    std::vector<uint8_t> root = std::vector<uint8_t>(SYS_CONFIG_OFFSET + SYS_CONFIG_SIZE, 0);
    uint8_t* sys() { return root.data() + SYS_CONFIG_OFFSET; }
    void word(uint32_t at, uint32_t v) { std::memcpy(sys() + at, &v, 4); }
};

// One ISP parameter record with a fitting 8 x 4 AE/AWB grid and an AF grid.
struct Stats {
    H3A_PAXEL_SETTINGS aewbWin{40, 16, 48, 32, 8, 2, 4, 2};
    H3A_PAXEL_SETTINGS afPax{40, 16, 48, 32, 4, 2, 4, 2};
    H3A_AEWB_SETTINGS aewb{};
    H3A_AF_SETTINGS af{};
    void attach(ISP_SETTINGS& s, uint16_t mask) {
        aewb.enable = 1;
        aewb.window = &aewbWin;
        af.enable = 1;
        af.paxel = &afPax;
        s.aewb = &aewb;
        s.af = &af;
        s.h3aMask = mask;
    }
};

// A started stereo node: init, open, start, and what a test hands it.
struct Node {
    rig::FrameMemory mem;
    Config cfg;
    OWNER_DATA owner{};
    OWNER_DATA copy{};   // the set's copy: its two ISP records are the cameras'
    Stats left, right;
    Events events;
    MSP_HANDLE h = nullptr;
    MSP_COMPONENT_TYPE* c = nullptr;
    MSP_NODE_VIDEO_STEREO_PRIVATE* p = nullptr;
    UCWP_BUFFER_SET set{};

    // Each view uw x uh; raw frames of the pair rw x rh.
    bool boot(uint32_t uw, uint32_t uh, uint16_t rw, uint16_t rh, uint8_t packing) {
        rig::g_cam.width = rw;
        rig::g_cam.height = rh;
        rig::g_isp.rows = 64;
        rig::g_isp.columns = 128;
        cfg.word(SYS_CONFIG_PORT2_OUTPUT_WIDTH, uw);
        cfg.word(SYS_CONFIG_PORT2_OUTPUT_HEIGHT, uh);
        cfg.word(SYS_CONFIG_PORT_FRAME_RATE, 30u << 16);
        cfg.sys()[SYS_CONFIG_PORT2_FRAME_FORMAT] = 2;
        cfg.sys()[SYS_CONFIG_PORT2_FRAME_PACKING] = packing;
        std::memset(&owner, 0, sizeof owner);
        owner.pSysConfig = cfg.sys();
        copy = owner;
        left.attach(copy.tIspParams, 0x1);
        right.attach(copy.tIspParams2, 0x3);
        MSP_APPCBPARAM_TYPE cb{&events, count};
        if (MSP_init(&h, "MSP.NODE.VIDEO_STEREO", MSP_PROFILE_REMOTE, &cb) != 0) return false;
        c = static_cast<MSP_COMPONENT_TYPE*>(h);
        p = static_cast<MSP_NODE_VIDEO_STEREO_PRIVATE*>(c->pCompPrivate);
        OWNER_DATA* op = &owner;
        MSP_NODE_CONTEXT ctx{};
        ctx.pArg = &op;
        ctx.pNodeParam = const_cast<uint32_t*>(kStereoRecord);
        if (c->open(h, &ctx) != 0) return false;
        MSP_NODE_VIDEO_START start{&owner, &mem.region, mem.heap};
        ctx.pArg = &start;
        if (MSP_control(h, MSP_INC_CMD_START, &ctx) != 0) return false;
        std::memset(&set, 0, sizeof set);
        rig::at(set, offset_of(MSP_NODE_VIDEO_STEREO_ITEM_OWNER)) = {UCWP_ENTRY_OWNER, &owner};
        rig::at(set, offset_of(MSP_NODE_VIDEO_STEREO_ITEM_OWNER_COPY)) = {UCWP_ENTRY_OWNER, &copy};
        return true;
    }
    UCWP_SET_ENTRY& item(uint32_t i) { return rig::at(set, offset_of(i)); }
    void end() {
        EXPECT_EQ(MSP_control(h, MSP_INC_CMD_STOP, nullptr), 0u);
        EXPECT_EQ(MSP_deInit(h), 0u);
    }
};

TEST(VideoStereoNode, OneCallGivesBothCamerasFramesAndStatisticsUnderOneEvent) {
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE cfg = 99, st = 99;
    Events ev;
    void* setAddr = nullptr;
    CAMFW_CLIENT_RECORD opened{};
    uint32_t kinds[MSP_NODE_VIDEO_STEREO_ITEMS] = {};
    std::vector<uint32_t> inputs, lumas, aewbBuffers, leftFrames, rightFrames, lumaWant, rawBuffer;
    uint16_t firstSum[2] = {}, masks[2] = {};
    uint8_t status[2] = {};
    uint32_t report[2][3] = {}, faceSize[2][2] = {};
    uintptr_t unpacked[2] = {}, aewbRecordBuffer[2] = {}, af[2] = {}, afRecordBuffer[2] = {};
    std::vector<std::array<uintptr_t, 5>> exposure;
    b.run([&] {
        rig::Installed scripted;
        auto* node = new Node;
        Node& n = *node;
        ASSERT_TRUE(n.boot(320, 240, 356, 256, 0));
        opened = rig::g_cam.opened;
        cfg = n.c->config(n.h, 0, &n.set);
        rig::g_isp.h3aMasks.clear();
        rig::g_isp.aewbBuffers.clear();
        st = n.c->process(n.h, &n.set, 0);
        ev = n.events;
        setAddr = &n.set;
        for (uint32_t i = 0; i < MSP_NODE_VIDEO_STEREO_ITEMS; ++i)
            if (i != MSP_NODE_VIDEO_STEREO_ITEM_UNUSED) kinds[i] = n.item(i).eKind;
        for (const ISP_FRAME_REQUEST& f : rig::g_isp.passes) inputs.push_back(f.input), lumas.push_back(f.aLuma);
        for (uint32_t k = 0; k < 2; ++k) {
            leftFrames.push_back(n.p->aCam[0].aFrames[k]);
            rightFrames.push_back(n.p->aCam[1].aFrames[k]);
            auto* m = static_cast<BUFMGR_FRAME*>(n.item(MSP_NODE_VIDEO_STEREO_ITEM_MAIN + k).pData);
            lumaWant.push_back(m ? uint32_t(uintptr_t(m->pPlane[0])) : 0);
            auto* face = static_cast<BUFMGR_FRAME*>(n.item(MSP_NODE_VIDEO_STEREO_ITEM_FACE + k).pData);
            if (face) faceSize[k][0] = face->nWidth, faceSize[k][1] = face->nHeight;
            auto* rec = static_cast<MSP_NODE_VIDEO_STATS_RECORD*>(n.item(MSP_NODE_VIDEO_STEREO_ITEM_AEWB + k).pData);
            aewbRecordBuffer[k] = rec ? uintptr_t(rec->pBuffer) : 0;
            unpacked[k] = uintptr_t(n.p->aCam[k].pAewbUnpacked);
            std::memcpy(&firstSum[k], n.p->aCam[k].pAewbUnpacked, 2);
            auto* afRec = static_cast<MSP_NODE_VIDEO_STATS_RECORD*>(n.item(MSP_NODE_VIDEO_STEREO_ITEM_AF + k).pData);
            afRecordBuffer[k] = afRec ? uintptr_t(afRec->pBuffer) : 0;
            af[k] = uintptr_t(n.p->aCam[k].pAf);
            auto* s = static_cast<uint8_t*>(n.item(MSP_NODE_VIDEO_STEREO_ITEM_STATUS + k).pData);
            status[k] = s ? s[0] : 0;
            auto* r = static_cast<uint32_t*>(n.item(MSP_NODE_VIDEO_STEREO_ITEM_TIME + k).pData);
            if (r) std::memcpy(report[k], r, 12);
        }
        for (size_t k = 0; k < rig::g_isp.h3aMasks.size() && k < 2; ++k) masks[k] = rig::g_isp.h3aMasks[k];
        aewbBuffers = rig::g_isp.aewbBuffers;
        rawBuffer.push_back(uint32_t(uintptr_t(n.p->pAewbRaw)));
        exposure = rig::g_cam.config6;
        n.end();
        delete node;
    });
    ASSERT_EQ(cfg, 0u) << b.console();
    ASSERT_EQ(st, 0u) << b.console();
    // The pair's camera firmware, for both cameras.
    EXPECT_EQ(opened.mode, 1u);
    EXPECT_EQ(opened.socketA, 1u);
    EXPECT_EQ(opened.socketB, 2u);
    // A single data event, on output 0, with the set.
    EXPECT_EQ(ev.data, 1);
    EXPECT_EQ(ev.output, 0u);
    EXPECT_EQ(ev.set, setAddr);
    // Two ISP passes: the left camera's raw frame into the left main frame,
    // then the right's into the right one.
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_TRUE(inputs[0] == leftFrames[0] || inputs[0] == leftFrames[1]);
    EXPECT_TRUE(inputs[1] == rightFrames[0] || inputs[1] == rightFrames[1]);
    EXPECT_EQ(lumas, lumaWant);
    EXPECT_NE(lumaWant[0], lumaWant[1]);
    // Each pass's statistics engines get that camera's record and the one
    // raw AE/AWB buffer; each camera's records are unpacked from its own pass
    // (0x1111 the first pass's sums, 0x2222 the second's).
    EXPECT_EQ(masks[0], 0x1);
    EXPECT_EQ(masks[1], 0x3);
    EXPECT_EQ(aewbBuffers, (std::vector<uint32_t>{rawBuffer[0], rawBuffer[0]}));
    EXPECT_EQ(firstSum[0], 0x1111);
    EXPECT_EQ(firstSum[1], 0x2222);
    EXPECT_NE(unpacked[0], unpacked[1]);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "left" : "right");
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_STEREO_ITEM_MAIN + k], uint32_t(UCWP_ENTRY_FRAME));
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_STEREO_ITEM_FACE + k], uint32_t(UCWP_ENTRY_FRAME));
        EXPECT_EQ(faceSize[k][0], 320u);
        EXPECT_EQ(faceSize[k][1], 240u);
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_STEREO_ITEM_AEWB + k], uint32_t(UCWP_ENTRY_BLOCK));
        EXPECT_EQ(aewbRecordBuffer[k], unpacked[k]);
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_STEREO_ITEM_AF + k], uint32_t(UCWP_ENTRY_BLOCK));
        EXPECT_EQ(afRecordBuffer[k], af[k]);
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_STEREO_ITEM_SUMS + k], uint32_t(UCWP_ENTRY_HISTOGRAM_CELL));
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_STEREO_ITEM_STATUS + k], uint32_t(UCWP_ENTRY_REFBUF));
        // The histogram read after that camera's pass.
        EXPECT_EQ(status[k], 0x51 + k);
        EXPECT_EQ(kinds[MSP_NODE_VIDEO_STEREO_ITEM_TIME + k], uint32_t(UCWP_ENTRY_BLOCK));
        EXPECT_EQ(report[k][0], 10000u + k);
        EXPECT_EQ(report[k][1], 2u + k);
    }
    // Start sets both cameras to 10000 us at gain 2: {left exposure, gain, right exposure, gain}.
    ASSERT_FALSE(exposure.empty());
    EXPECT_EQ(exposure[0][0], 10000u);
    EXPECT_EQ(exposure[0][1], 2u);
    EXPECT_EQ(exposure[0][2], 10000u);
    EXPECT_EQ(exposure[0][3], 2u);
}

// A right pass the ISP refuses: no data event, the frames the call made go
// back to the frame memory; the next call runs whole.
TEST(VideoStereoNode, AFailedRightPassRaisesNoEvent) {
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE first = 99, second = 99;
    int eventsAfterFirst = -1, eventsAfterSecond = -1;
    size_t before = 0, afterFailure = 0;
    b.run([&] {
        rig::Installed scripted;
        auto* node = new Node;
        Node& n = *node;
        ASSERT_TRUE(n.boot(320, 240, 356, 256, 0));
        ASSERT_EQ(n.c->config(n.h, 0, &n.set), 0u);
        rig::g_isp.failPass = 1;
        before = n.mem.free_bytes();
        first = n.c->process(n.h, &n.set, 0);
        afterFailure = n.mem.free_bytes();
        eventsAfterFirst = n.events.data;
        second = n.c->process(n.h, &n.set, 0);
        eventsAfterSecond = n.events.data;
        n.end();
        delete node;
    });
    EXPECT_NE(first, 0u);
    EXPECT_EQ(eventsAfterFirst, 0);
    EXPECT_EQ(afterFailure, before);
    EXPECT_NE(b.console().find("Error in MSP_VideoStereo"), std::string::npos);
    EXPECT_EQ(second, 0u) << b.console();
    EXPECT_EQ(eventsAfterSecond, 1);
}

// The ISP driver replaces a pipeline request's input size with its zoom
// crop, and the cameras take turns, so each pass sends its camera's request
// again: every request of a run of frames must still describe the raw frame
// and the node's crop (sent in place, each pass cropped the crop before it
// and the views drifted to the scene's upper left).
TEST(VideoStereoNode, EveryPassCropsTheSameWindowOfTheRawFrame) {
    i2c_test::FwBoard b;
    std::vector<ISP_PIPE_REQUEST> paths;
    ISS_INC_RECT crop{};
    MSP_ERROR_TYPE st[4] = {99, 99, 99, 99};
    b.run([&] {
        rig::Installed scripted;
        auto* node = new Node;
        Node& n = *node;
        ASSERT_TRUE(n.boot(320, 240, 356, 256, 0));
        ASSERT_EQ(n.c->config(n.h, 0, &n.set), 0u);
        for (MSP_ERROR_TYPE& r : st) r = n.c->process(n.h, &n.set, 0);
        paths = rig::g_isp.paths;
        crop = n.p->tCrop;
        n.end();
        delete node;
    });
    for (MSP_ERROR_TYPE r : st) ASSERT_EQ(r, 0u) << b.console();
    // The crop is a zoom: were it the whole frame, a crop of the crop would
    // be the same window.
    ASSERT_GT(crop.nWidth + 2, 0);
    ASSERT_LT(uint32_t(crop.nWidth + 2), 356u - 14u);
    // Both cameras' set-up, then the passes' (the other camera's request is
    // the ISP's at nearly every pass).
    ASSERT_GE(paths.size(), 2u + 6u);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const ISP_PIPE_REQUEST& r = paths[i];
        EXPECT_EQ(r.inWidth, 356u - 14u);
        EXPECT_EQ(r.inHeight, 256u - 2u);
        ASSERT_NE(r.zoomH, 0u);
        ASSERT_NE(r.zoomV, 0u);
        EXPECT_EQ(uint32_t(uint64_t(r.inWidth) * 65536u / r.zoomH) & ~1u, uint32_t(crop.nWidth + 2) & ~1u);
        EXPECT_EQ(uint32_t(uint64_t(r.inHeight) * 65536u / r.zoomV) & ~1u, uint32_t(crop.nHeight + 4) & ~1u);
        EXPECT_EQ(r.zoomH, paths[0].zoomH);
        EXPECT_EQ(r.centreX, paths[0].centreX);
        EXPECT_EQ(r.centreY, paths[0].centreY);
    }
}

// Each pass's pipeline request carries the ISP records of the set being
// processed: the records of the set seen at set-up are that set's copy and
// are gone when a later set comes (the ISP would read the resizer records
// through freed memory).
TEST(VideoStereoNode, EachPassRequestCarriesTheProcessedSetsIspRecords) {
    i2c_test::FwBoard b;
    std::vector<ISP_PIPE_REQUEST> paths;
    size_t setUp = 0;
    MSP_ERROR_TYPE st[3] = {99, 99, 99};
    const ISP_SETTINGS* oldRecords[2] = {};
    const ISP_SETTINGS* newRecords[2] = {};
    b.run([&] {
        rig::Installed scripted;
        auto* node = new Node;
        Node& n = *node;
        ASSERT_TRUE(n.boot(320, 240, 356, 256, 0));
        ASSERT_EQ(n.c->config(n.h, 0, &n.set), 0u);
        setUp = rig::g_isp.paths.size();
        auto* later = new OWNER_DATA(n.copy);
        Stats ls, rs;
        ls.attach(later->tIspParams, 0x1);
        rs.attach(later->tIspParams2, 0x3);
        oldRecords[0] = &n.copy.tIspParams, oldRecords[1] = &n.copy.tIspParams2;
        newRecords[0] = &later->tIspParams, newRecords[1] = &later->tIspParams2;
        n.item(MSP_NODE_VIDEO_STEREO_ITEM_OWNER_COPY) = {UCWP_ENTRY_OWNER, later};
        for (MSP_ERROR_TYPE& r : st) r = n.c->process(n.h, &n.set, 0);
        paths = rig::g_isp.paths;
        n.end();
        delete later;
        delete node;
    });
    for (MSP_ERROR_TYPE r : st) ASSERT_EQ(r, 0u) << b.console();
    ASSERT_GE(setUp, 2u);
    ASSERT_GT(paths.size(), setUp);
    for (size_t i = 0; i < setUp; ++i) EXPECT_TRUE(paths[i].settings == oldRecords[0] || paths[i].settings == oldRecords[1]);
    for (size_t i = setUp; i < paths.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_TRUE(paths[i].settings == newRecords[0] || paths[i].settings == newRecords[1]);
    }
}

// Each camera's pass hands the ISP the colour order of the sensors' 2 x 2
// cell, order 0 (R, Gr, Gb, B) for every sensor of this board, whatever
// order the record held before: the raw frame's Bayer arrangement code 6
// read as an order is order 2 (G, B, R, G), which has the demosaic and the
// white-balance gains take each cell of both views for another colour.
TEST(VideoStereoNode, EachCamerasPassTakesTheSensorsCellOrder) {
    i2c_test::FwBoard b;
    std::vector<int> orders;   // per request: its record's order, -1 with none
    MSP_ERROR_TYPE st[2] = {99, 99};
    b.run([&] {
        rig::Installed scripted;
        auto* node = new Node;
        Node& n = *node;
        ASSERT_TRUE(n.boot(320, 240, 356, 256, 0));
        n.copy.tIspParams.colourOrder = 3, n.copy.tIspParams2.colourOrder = 3;
        ASSERT_EQ(n.c->config(n.h, 0, &n.set), 0u);
        for (MSP_ERROR_TYPE& r : st) r = n.c->process(n.h, &n.set, 0);
        for (const ISP_PIPE_REQUEST& r : rig::g_isp.paths) orders.push_back(r.settings ? r.settings->colourOrder : -1);
        n.end();
        delete node;
    });
    for (MSP_ERROR_TYPE r : st) ASSERT_EQ(r, 0u) << b.console();
    ASSERT_GE(orders.size(), 2u);
    for (size_t i = 0; i < orders.size(); ++i) EXPECT_EQ(orders[i], 0) << "request " << i;
}

// A change of the exposure control into mode 5 stops the pair's stream and
// sets both cameras up again; into mode 4 the cameras are not asked
// anything (the two-camera node sends no mode information).
TEST(VideoStereoNode, AnExposureControlChangeIntoFiveRestartsThePair) {
    struct Case {
        uint8_t mode;
        std::vector<std::string> camera;
    } cases[] = {{4, {}}, {5, {"c4", "c0", "c1", "c3", "c6"}}};
    for (const Case& k : cases) {
        SCOPED_TRACE("mode " + std::to_string(k.mode));
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE st = 99;
        std::vector<std::string> calls;
        bool framesLeft = false, framesRight = false;
        b.run([&] {
            rig::Installed scripted;
            auto* node = new Node;
            Node& n = *node;
            ASSERT_TRUE(n.boot(320, 240, 356, 256, 0));
            ASSERT_EQ(n.c->config(n.h, 0, &n.set), 0u);
            n.cfg.sys()[SYS_CONFIG_3A_EXPOSURE_MODE] = k.mode;
            rig::g_cam.calls.clear();
            st = n.c->config(n.h, 0, &n.set);
            for (const std::string& c : rig::g_cam.calls)
                if (c[0] == 'c') calls.push_back(c);
            framesLeft = n.p->aCam[0].aRaw[0].pFrame && n.p->aCam[0].aRaw[1].pLines;
            framesRight = n.p->aCam[1].aRaw[0].pFrame && n.p->aCam[1].aRaw[1].pLines;
            n.end();
            delete node;
        });
        EXPECT_EQ(st, 0u) << b.console();
        EXPECT_EQ(calls, k.camera);
        EXPECT_TRUE(framesLeft);
        EXPECT_TRUE(framesRight);
    }
}

// An alternate configuration whose crop the ISP refuses: the refusal's
// status and the trace, without the one-camera node's limit check; a
// generation seen before gives 0 and asks nothing.
TEST(VideoStereoNode, AnAlternateCropTheIspRefusesGivesItsStatus) {
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE refused = 99, seen = 99;
    size_t asked = 99;
    b.run([&] {
        rig::Installed scripted;
        auto* node = new Node;
        Node& n = *node;
        ASSERT_TRUE(n.boot(320, 240, 356, 256, 0));
        rig::g_isp.refuseCrop = true;
        CONF_VALIDATE_MSG m{3, reinterpret_cast<CONF_NODE_HEADER*>(n.cfg.root.data())};
        refused = MSP_control(n.h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m);
        rig::g_isp.calls.clear();
        rig::g_cam.calls.clear();
        seen = MSP_control(n.h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m);
        asked = rig::g_isp.calls.size() + rig::g_cam.calls.size();
        n.end();
        delete node;
    });
    EXPECT_EQ(refused, MSP_ERROR_BAD_PARAMETER);
    EXPECT_NE(b.console().find("in video alternate - crop is out of range!!!"), std::string::npos);
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(asked, 0u);
}

// The two views of one NV12 port-2 buffer as the camera component describes
// them: packing 1 one above the other (the second half a frame lower in
// both planes), packing 2 side by side (the second half a line further).
// The node owns the right view's item (taken in its alternate
// configuration), so it writes both cameras' passes into the buffer.
TEST(VideoStereoNode, PackedFramesGiveBothViewsInOnePort2Buffer) {
    struct Case {
        uint8_t packing;
        uint32_t width, height;   // the whole buffer
    } cases[] = {{1, 320, 480}, {2, 640, 240}};
    const uint32_t W = 320, H = 240;   // one view
    for (const Case& k : cases) {
        SCOPED_TRACE("packing " + std::to_string(k.packing));
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE alt = 99, cfg = 99, st = 99;
        uint32_t ownerWord = 0, mainKinds[2] = {};
        int events = 0;
        std::vector<uint8_t> luma, chroma;
        b.run([&] {
            rig::Installed scripted;
        auto* node = new Node;
            Node& n = *node;
            ASSERT_TRUE(n.boot(W, H, 356, 256, k.packing));
            CONF_VALIDATE_MSG m{1, reinterpret_cast<CONF_NODE_HEADER*>(n.cfg.root.data())};
            alt = MSP_control(n.h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m);
            std::memcpy(&ownerWord, n.cfg.sys() + SYS_CONFIG_OWNERSHIP_TABLE + 4 * offset_of(5), 4);
            // The buffer and its two views.
            const uint32_t bytes = k.width * k.height * 3 / 2;
            auto* buf = static_cast<uint8_t*>(Thalos_MemAlloc(n.mem.heap, bytes, 128));
            std::memset(buf, 0xEE, bytes);
            static BUFMGR_FRAME views[2];
            for (BUFMGR_FRAME& v : views) {
                std::memset(&v, 0, sizeof v);
                for (int j = 0; j < 4; ++j) v.pPlane[j] = BUFMGR_NO_PLANE, v.h2D[j] = BUFMGR_NO_2D_HANDLE;
                v.nRefCount = 1;
                v.eFormat = AIBH_FORMAT_NV12;
                v.nWidth = v.nValidWidth = W;
                v.nHeight = v.nValidHeight = H;
                v.nStride = k.width;
                v.pPlane[0] = buf;
                v.pPlane[1] = buf + k.width * k.height;
            }
            if (k.packing == 1) {
                views[1].pPlane[0] += k.width * H;
                views[1].pPlane[1] += k.width * H / 2;
            } else {
                views[1].pPlane[0] += W;
                views[1].pPlane[1] += W;
            }
            n.item(MSP_NODE_VIDEO_STEREO_ITEM_COMPONENT) = {UCWP_ENTRY_OMX_FRAME, &views[0]};
            n.item(MSP_NODE_VIDEO_STEREO_ITEM_COMPONENT + 1) = {UCWP_ENTRY_OMX_FRAME, &views[1]};
            cfg = n.c->config(n.h, 0, &n.set);
            st = n.c->process(n.h, &n.set, 0);
            events = n.events.data;
            for (int j = 0; j < 2; ++j) mainKinds[j] = n.item(MSP_NODE_VIDEO_STEREO_ITEM_MAIN + j).eKind;
            luma.assign(buf, buf + k.width * k.height);
            chroma.assign(buf + k.width * k.height, buf + bytes);
            Thalos_MemFree(n.mem.heap, buf, bytes);
            n.end();
            delete node;
        });
        ASSERT_EQ(alt, 0u) << b.console();
        ASSERT_EQ(cfg, 0u) << b.console();
        ASSERT_EQ(st, 0u) << b.console();
        EXPECT_NE(ownerWord, 0u);
        EXPECT_EQ(events, 1);
        // The component's frames, not frames of the node's own.
        EXPECT_EQ(mainKinds[0], uint32_t(UCWP_ENTRY_NOTHING));
        EXPECT_EQ(mainKinds[1], uint32_t(UCWP_ENTRY_NOTHING));
        // Every byte of the buffer belongs to the view it lies in: the left
        // camera's pass (pass 0) or the right's (pass 1).
        uint32_t wrongLuma = 0, wrongChroma = 0;
        for (uint32_t y = 0; y < k.height; ++y)
            for (uint32_t x = 0; x < k.width; ++x) {
                const uint32_t view = k.packing == 1 ? (y >= H) : (x >= W);
                wrongLuma += luma[y * k.width + x] != rig::luma_of(view);
            }
        for (uint32_t y = 0; y < k.height / 2; ++y)
            for (uint32_t x = 0; x < k.width; ++x) {
                const uint32_t view = k.packing == 1 ? (y >= H / 2) : (x >= W);
                wrongChroma += chroma[y * k.width + x] != rig::chroma_of(view);
            }
        EXPECT_EQ(wrongLuma, 0u);
        EXPECT_EQ(wrongChroma, 0u);
    }
}

// The two-camera 3A works both cameras' AE/AWB grids out over the whole
// raw frame until the node tells it the crop (17 x 32 windows, the
// two-camera build's grid): the node lays a grid of those counts over its
// crop where the H3A sees it (18 pixels in), the one the 3A side works out
// over the crop, and leaves the crop in the configuration as the
// statistics window, which goes at stop. A grid over the raw frame lay
// past the crop and failed the configuration.
// The 3A side's exposure requests reach the pair: when either camera asks,
// both requests are cleared and configuration 6 carries the four words,
// each camera's from its own request (the first camera's request words,
// the second's sensor words); a camera that did not ask keeps its words.
TEST(VideoStereoNode, EachCamerasExposureRequestReachesItsSensor) {
    struct Row {
        uint8_t mask;
        std::array<uintptr_t, 4> words;  // left exposure, gain, right exposure, gain
    } const rows[] = {
        {0x03, {30000, 7, 10000, 2}},
        {0x0C, {10000, 2, 24999, 9}},
        {0x0F, {30000, 7, 24999, 9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("mask " + std::to_string(row.mask));
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE cfg = 99, st = 99;
        std::vector<std::array<uintptr_t, 5>> sent;
        uint8_t left = 99;
        b.run([&] {
            rig::Installed scripted;
            auto* node = new Node;
            Node& n = *node;
            ASSERT_TRUE(n.boot(320, 240, 356, 256, 0));
            cfg = n.c->config(n.h, 0, &n.set);
            rig::g_cam.config6.clear();
            n.owner.nSensorRequestMask = row.mask;
            n.owner.nExposureRequest = 30000;
            n.owner.nGainRequest = 7;
            n.owner.aSensorWords2[0] = 24999;
            n.owner.aSensorWords2[1] = 9;
            st = n.c->process(n.h, &n.set, 0);
            left = n.owner.nSensorRequestMask;
            sent = rig::g_cam.config6;
            n.end();
            delete node;
        });
        ASSERT_EQ(cfg, 0u) << b.console();
        ASSERT_EQ(st, 0u) << b.console();
        EXPECT_EQ(left, 0u);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ((std::array<uintptr_t, 4>{sent[0][0], sent[0][1], sent[0][2], sent[0][3]}), row.words);
    }
}

// The 3A geometry's line time is the sensor mode's line duration: the node
// leaves the mode's line length in pixel clocks beside its clock, and the
// line time worked out back from the two (line length x 10^8 / clock) is
// the mode's own line duration or one 10 ns unit more. Without the line
// length the line time was 0 and the flicker detection refused its set-up.
TEST(VideoStereoNode, TheOwnerDataCarriesTheModesLineLength) {
    struct Case {
        uint32_t clock, duration;
    } const cases[] = {{83772000, 3387}, {83772000, 2308}, {83772000, 3117}, {83772000, 4234},
                       {144000000, 3247}, {48000000, 3000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.clock) + " Hz, line " + std::to_string(k.duration));
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE cfg = 99;
        uint32_t length = 0, clock = 0;
        b.run([&] {
            rig::Installed scripted;
            auto* node = new Node;
            Node& n = *node;
            rig::g_cam.pixelClock = k.clock;
            rig::g_cam.lineDuration = k.duration;
            ASSERT_TRUE(n.boot(320, 240, 356, 256, 0));
            cfg = n.c->config(n.h, 0, &n.set);
            length = n.owner.nSensorLineLength;
            clock = n.owner.nSensorModeClock;
            n.end();
            delete node;
        });
        ASSERT_EQ(cfg, 0u) << b.console();
        EXPECT_EQ(clock, k.clock);
        const uint64_t lineTime = uint64_t(length) * 100000000u / clock;
        EXPECT_GE(lineTime, k.duration);
        EXPECT_LE(lineTime, k.duration + 1u);
    }
}

TEST(VideoStereoNode, TheAewbGridsAreLaidOverTheCropAndTheCropIsTheStatisticsWindow) {
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE cfg = 99;
    ISS_INC_RECT crop{};
    H3A_PAXEL_SETTINGS got[2] = {}, af[2] = {};
    uint32_t window[2] = {}, windowStopped[2] = {9, 9};
    b.run([&] {
        rig::Installed scripted;
        auto* node = new Node;
        Node& n = *node;
        ASSERT_TRUE(n.boot(640, 480, 676, 488, 0));
        for (Stats* st : {&n.left, &n.right}) {
            H3aSensorWindow raw{0, 0, 676, 488};
            H3aAewbWindowConfig m{};
            ASSERT_EQ(driver_aewb_scm_windows_compute(&raw, &m, 17, 32), 0);
            st->aewbWin = {m.vStart, uint8_t(m.paxelHeight), m.hStart, uint8_t(m.paxelWidth), uint8_t(m.hCount),
                           uint8_t(m.vIncrement), uint8_t(m.vCount), uint8_t(m.hIncrement)};
        }
        cfg = n.c->config(n.h, 0, &n.set);
        crop = n.p->tCrop;
        got[0] = n.left.aewbWin, got[1] = n.right.aewbWin;
        af[0] = n.left.afPax, af[1] = n.right.afPax;
        std::memcpy(&window[0], n.cfg.sys() + SYS_CONFIG_3A_FIT_WIDTH, 4);
        std::memcpy(&window[1], n.cfg.sys() + SYS_CONFIG_3A_FIT_HEIGHT, 4);
        n.end();
        std::memcpy(&windowStopped[0], n.cfg.sys() + SYS_CONFIG_3A_FIT_WIDTH, 4);
        std::memcpy(&windowStopped[1], n.cfg.sys() + SYS_CONFIG_3A_FIT_HEIGHT, 4);
        delete node;
    });
    ASSERT_EQ(cfg, 0u) << b.console();
    ASSERT_GT(crop.nWidth, 0);
    EXPECT_EQ(window[0], uint32_t(crop.nWidth));
    EXPECT_EQ(window[1], uint32_t(crop.nHeight));
    H3aSensorWindow over{0, 0, crop.nWidth, crop.nHeight};
    H3aAewbWindowConfig m{};
    ASSERT_EQ(driver_aewb_scm_windows_compute(&over, &m, 17, 32), 0);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k ? "right" : "left");
        EXPECT_EQ(got[k].hzCount, m.hCount);
        EXPECT_EQ(got[k].vtCount, m.vCount);
        EXPECT_EQ(got[k].width, m.paxelWidth);
        EXPECT_EQ(got[k].height, m.paxelHeight);
        EXPECT_EQ(got[k].rowIncr, m.hIncrement);
        EXPECT_EQ(got[k].lineIncr, m.vIncrement);
        EXPECT_EQ(got[k].hzStart, m.hStart + 18);
        EXPECT_EQ(got[k].vtStart, m.vStart);
        EXPECT_LE(got[k].hzStart + got[k].hzCount * got[k].width, crop.nWidth + 18);
        EXPECT_LE(got[k].vtStart + got[k].vtCount * got[k].height, crop.nHeight + 4);
    }
    // The AF paxels lie inside the crop too (the right camera asks for them).
    EXPECT_LE(af[1].hzStart + af[1].hzCount * af[1].width, crop.nWidth + 18);
    EXPECT_LE(af[1].vtStart + af[1].vtCount * af[1].height, crop.nHeight + 4);
    EXPECT_EQ(windowStopped[0], 0u);
    EXPECT_EQ(windowStopped[1], 0u);
}

}  // namespace
