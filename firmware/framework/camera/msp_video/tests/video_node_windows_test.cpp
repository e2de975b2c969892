// The one-camera video node's configuration of the H3A engines, on the
// scripted ISP and camera: the AE/AWB grid as configured must lie inside
// the crop the ISP reads (else the configuration fails), an AF grid that
// does not fit only takes the AF engine out of the frame.
#include <gtest/gtest.h>

#include <string>

#include "driver_general.h"
#include "scripted_rig.h"

namespace {

struct Grid {
    uint16_t hzStart, vtStart;
    uint8_t width, height, hzCount, vtCount;
};

struct Outcome {
    MSP_ERROR_TYPE config = 99;
    ISS_INC_RECT crop{};
    uint16_t maskAfter = 0;
    std::vector<uint16_t> configured;   // the H3A masks that reached ISP config 5
    H3A_PAXEL_SETTINGS aewb{};          // the AE/AWB grid after the configuration
    uint32_t statsWindow[2] = {};       // the configuration's statistics window then
    uint32_t statsWindowStopped[2] = {};  // and after the stop
};

// A node on a sensor mode of raw x raw, 640 x 480 NV12 out: open, start, one
// configuration with the owner's AE/AWB and AF settings (grids placed by
// `place` once the crop is known), stop, deInit.
Outcome configure(uint16_t rawW, uint16_t rawH, uint32_t outW, uint32_t outH, uint16_t mask,
                  Grid (*aewbGrid)(const ISS_INC_RECT&), Grid (*afGrid)(const ISS_INC_RECT&), std::string* console,
                  const uint32_t* windowBeforeStop = nullptr) {
    i2c_test::FwBoard b;
    Outcome out;
    b.run([&] {
        rig::Installed scripted;
        rig::g_cam.width = rawW;
        rig::g_cam.height = rawH;
        rig::FrameMemory mem;
        static std::vector<uint8_t> sys;
        sys.assign(SYS_CONFIG_SIZE, 0);
        rig::put_word(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH, outW);
        rig::put_word(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT, outH);
        rig::put_word(sys, SYS_CONFIG_PORT_FRAME_RATE, 30u << 16);
        sys[SYS_CONFIG_PORT2_FRAME_FORMAT] = 2;
        static OWNER_DATA owner;
        std::memset(&owner, 0, sizeof owner);
        owner.pSysConfig = sys.data();
        static H3A_PAXEL_SETTINGS aewbWin, afPax;
        static H3A_AEWB_SETTINGS aewb;
        static H3A_AF_SETTINGS af;
        std::memset(&aewbWin, 0, sizeof aewbWin);
        std::memset(&afPax, 0, sizeof afPax);
        std::memset(&aewb, 0, sizeof aewb);
        std::memset(&af, 0, sizeof af);
        aewb.enable = 1;
        aewb.window = &aewbWin;
        af.enable = 1;
        af.paxel = &afPax;
        owner.tIspParams.aewb = &aewb;
        owner.tIspParams.af = &af;
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.NODE.VIDEO", MSP_PROFILE_REMOTE, nullptr), 0u);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        static MSP_NODE_VIDEO_PARAMS prm;
        std::memset(&prm, 0, sizeof prm);
        prm.nMainFormat = 2;
        for (uint32_t& i : prm.aItems) i = MSP_NODE_VIDEO_NO_ITEM;
        prm.aItems[MSP_NODE_VIDEO_ITEM_OWNER] = 0x00;
        OWNER_DATA* op = &owner;
        MSP_NODE_CONTEXT ctx{};
        ctx.pArg = &op;
        ctx.pNodeParam = &prm;
        ASSERT_EQ(c->open(h, &ctx), 0u);
        MSP_NODE_VIDEO_START start{&owner, &mem.region, mem.heap};
        ctx.pArg = &start;
        ASSERT_EQ(MSP_control(h, MSP_INC_CMD_START, &ctx), 0u);
        auto* p = static_cast<MSP_NODE_VIDEO_PRIVATE*>(c->pCompPrivate);
        out.crop = p->tCrop;
        const Grid g = aewbGrid(p->tCrop), a = afGrid(p->tCrop);
        aewbWin = H3A_PAXEL_SETTINGS{g.vtStart, g.height, g.hzStart, g.width, g.hzCount, 2, g.vtCount, 2};
        afPax = H3A_PAXEL_SETTINGS{a.vtStart, a.height, a.hzStart, a.width, a.hzCount, 2, a.vtCount, 2};
        owner.tIspParams.h3aMask = mask;
        static UCWP_BUFFER_SET set;
        std::memset(&set, 0, sizeof set);
        rig::at(set, 0x00) = UCWP_SET_ENTRY{UCWP_ENTRY_OWNER, &owner};
        rig::g_isp.h3aMasks.clear();
        out.config = c->config(h, 0, &set);
        out.maskAfter = owner.tIspParams.h3aMask;
        out.configured = rig::g_isp.h3aMasks;
        out.aewb = aewbWin;
        std::memcpy(out.statsWindow, sys.data() + SYS_CONFIG_3A_FIT_WIDTH, 4);
        std::memcpy(out.statsWindow + 1, sys.data() + SYS_CONFIG_3A_FIT_HEIGHT, 4);
        if (windowBeforeStop) {
            // Another node stores its own window meanwhile.
            rig::put_word(sys, SYS_CONFIG_3A_FIT_WIDTH, windowBeforeStop[0]);
            rig::put_word(sys, SYS_CONFIG_3A_FIT_HEIGHT, windowBeforeStop[1]);
        }
        EXPECT_EQ(MSP_control(h, MSP_INC_CMD_STOP, nullptr), 0u);
        std::memcpy(out.statsWindowStopped, sys.data() + SYS_CONFIG_3A_FIT_WIDTH, 4);
        std::memcpy(out.statsWindowStopped + 1, sys.data() + SYS_CONFIG_3A_FIT_HEIGHT, 4);
        EXPECT_EQ(MSP_deInit(h), 0u);
    });
    *console = b.console();
    return out;
}

// Forty windows (more than the grid computation takes, so the configured
// grid stands) of 16 pixels ending `extra` pixels past the bayer width the
// ISP reads: the crop width + 18.
template <int extra>
Grid forty_across(const ISS_INC_RECT& crop) {
    return Grid{uint16_t(crop.nWidth + 18 + extra - 40 * 16), 2, 16, 8, 40, 16};
}
Grid small_grid(const ISS_INC_RECT&) { return Grid{32, 2, 16, 8, 8, 8}; }

TEST(VideoNodeWindows, AnAewbGridOnePixelWiderThanTheCropFailsTheConfiguration) {
    struct Case {
        const char* what;
        Grid (*grid)(const ISS_INC_RECT&);
        bool fails;
    } cases[] = {
        {"ending at the bayer width", forty_across<0>, false},
        {"one pixel wider", forty_across<1>, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string console;
        const Outcome o = configure(676, 488, 640, 480, 0x1, k.grid, small_grid, &console);
        ASSERT_EQ(o.crop.nWidth, 640) << console;
        const bool said = console.find("H3A AEWB window width is out of range!!!") != std::string::npos;
        EXPECT_EQ(said, k.fails) << console;
        if (k.fails) {
            EXPECT_EQ(o.config, MSP_ERROR_FAIL);
            // The statistics engines are not programmed with the grid.
            EXPECT_TRUE(o.configured.empty());
            EXPECT_NE(console.find("bayer data width:658"), std::string::npos) << console;
        } else {
            EXPECT_EQ(o.config, 0u) << console;
            EXPECT_EQ(o.configured, std::vector<uint16_t>{0x1});
        }
    }
}

// The AE/AWB grid the engine gets is the one the 3A manager works out for
// the plug-ins (16 x 32 windows over its camera output window, which is the
// statistics window the node leaves in the configuration): the same window
// sizes, counts and sampling steps, so the cells a window the plug-ins are
// told are the cells the engine sums; laid over the crop where the H3A
// sees it (18 pixels in). When the node stops, the window goes; a window
// another node (a capture pipe's) stored meanwhile stays.
Grid sixteen_by_thirtytwo(const ISS_INC_RECT&) { return Grid{0, 0, 0, 0, 16, 32}; }

TEST(VideoNodeWindows, TheAewbGridIsTheOneThe3AManagerWorksOutOverTheStatisticsWindow) {
    struct Case {
        const char* what;
        uint16_t rawW, rawH;
    } cases[] = {
        {"a VGA crop", 676, 488},
        {"a 900 x 680 mode", 900, 680},
        {"a 1060 x 800 mode", 1060, 800},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string console;
        const Outcome o = configure(k.rawW, k.rawH, 640, 480, 0x1, sixteen_by_thirtytwo, small_grid, &console);
        EXPECT_EQ(o.config, 0u) << console;
        if (o.config != 0u) continue;
        EXPECT_EQ(o.statsWindow[0], uint32_t(o.crop.nWidth));
        EXPECT_EQ(o.statsWindow[1], uint32_t(o.crop.nHeight));
        H3aSensorWindow window{0, 0, o.crop.nWidth, o.crop.nHeight};
        H3aAewbWindowConfig m{};
        EXPECT_EQ(driver_aewb_scm_windows_compute(&window, &m, 16, 32), 0);
        EXPECT_EQ(o.aewb.hzCount, m.hCount);
        EXPECT_EQ(o.aewb.vtCount, m.vCount);
        EXPECT_EQ(o.aewb.width, m.paxelWidth);
        EXPECT_EQ(o.aewb.height, m.paxelHeight);
        EXPECT_EQ(o.aewb.rowIncr, m.hIncrement);
        EXPECT_EQ(o.aewb.lineIncr, m.vIncrement);
        EXPECT_EQ(o.aewb.hzStart, m.hStart + 18);
        EXPECT_EQ(o.aewb.vtStart, m.vStart);
        EXPECT_EQ(o.statsWindowStopped[0], 0u);
        EXPECT_EQ(o.statsWindowStopped[1], 0u);
    }
    std::string console;
    const uint32_t other[2] = {4032, 2268};
    const Outcome o = configure(676, 488, 640, 480, 0x1, sixteen_by_thirtytwo, small_grid, &console, other);
    EXPECT_EQ(o.config, 0u) << console;
    EXPECT_EQ(o.statsWindowStopped[0], other[0]);
    EXPECT_EQ(o.statsWindowStopped[1], other[1]);
}

// An AF request on a crop too narrow for two 36-pixel paxels: the AF grid
// cannot fit, the AF validity bit (0x2) goes and every other bit stays; on
// a VGA crop the same request fits and the mask is left whole.
TEST(VideoNodeWindows, AnAfGridThatDoesNotFitOnlyClearsTheAfValidityBit) {
    struct Case {
        const char* what;
        uint16_t rawW, rawH;
        uint32_t outW, outH;
        uint16_t want;
        bool said;
    } cases[] = {
        {"VGA crop", 676, 488, 640, 480, 0x7, false},
        {"a crop 64 pixels wide", 98, 56, 64, 48, 0x5, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string console;
        auto aewb = [](const ISS_INC_RECT&) { return Grid{32, 2, 16, 8, 2, 2}; };
        const Outcome o = configure(k.rawW, k.rawH, k.outW, k.outH, 0x7, aewb, small_grid, &console);
        ASSERT_EQ(o.crop.nWidth, int32_t(k.outW)) << console;
        EXPECT_EQ(o.config, 0u) << console;
        EXPECT_EQ(o.maskAfter, k.want);
        EXPECT_EQ(o.configured, std::vector<uint16_t>{k.want});
        EXPECT_EQ(console.find("H3A Af window width is out of range!!!") != std::string::npos, k.said) << console;
    }
}

}  // namespace
