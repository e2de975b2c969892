// The generator nodes over a "MSP.3A_KGEN" provider of the test's own: the
// control commands, the flash node's fall-back to a main capture, its
// exposure brackets and a flash capture run to its end, a flash node whose
// provider refuses both modes, the generator fields the continuous node's
// later stages see, the preflash node's sequence, and the two-camera node's
// start, frame and stop.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kgen_rig.h"
#include "msp_capture.h"
#include "msp_node_3A.h"
#include "msp_node_3A_kgen.h"
#include "msp_pipe_mngr.h"
#include "omx_iss_cam_usecase.h"

namespace {

using namespace kgrig;

// What a data event saw of R at the moment it was sent.
struct Seen {
    MSP_EVENT_TYPE ev;
    uintptr_t item;
    uint8_t genMode;
    uint32_t genStep;
};

struct NodeRig {
    Rig prov;                      // the provider, R, T and the database
    OWNER_DATA prev{};             // P: the previous stage's copy
    uint32_t offsets[MSP_NODE_3A_KGEN_SLOTS] = {0, 8, 16, MSP_NODE_3A_NO_SLOT, MSP_NODE_3A_NO_SLOT};
    MSP_COMPONENT_TYPE node{};
    std::vector<Seen> seen;
    MSP_NODE_CONTEXT ctx{};
    UCWP_BUFFER_SET set{};
    MSP_NODE_3A_KGEN_START start{&prov.od, 11, 22};

    static MSP_ERROR_TYPE keep(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void* p2) {
        auto* n = static_cast<NodeRig*>(app);
        n->seen.push_back({ev, uintptr_t(p2), n->prov.od.nGenMode, n->prov.od.nGenStep});
        return MSP_ERROR_NONE;
    }

    explicit NodeRig(MSP_ERROR_TYPE (*init)(MSP_COMPONENT_TYPE*, MSP_PROFILE_TYPE)) {
        EXPECT_EQ(prov.init(), MSP_ERROR_NONE);
        prov.od.h3AKgen = &prov.h;
        prev.pSysConfig = prov.sys.data();
        node.pAppData = this;
        node.MSP_callback = keep;
        EXPECT_EQ(init(&node, MSP_PROFILE_DEFAULT), MSP_ERROR_NONE);
        ctx.pNodeParam = offsets;
        EXPECT_EQ(node.open(&node, &ctx), MSP_ERROR_NONE);
        set.aEntries[0] = {UCWP_ENTRY_OWNER, &prev};
        set.aEntries[1] = {UCWP_ENTRY_OWNER, &prov.od};
        set.aEntries[2] = {UCWP_ENTRY_BLOCK, &prov.stats.rec};
    }
    ~NodeRig() {
        node.close(&node);
        node.deInit(&node);
        prov.h.deInit(&prov.h);
    }
    MSP_ERROR_TYPE command(uint32_t cmd, const MSP_NODE_3A_KGEN_START* arg) {
        ctx.pArg = const_cast<MSP_NODE_3A_KGEN_START*>(arg);
        MSP_ERROR_TYPE r = node.control(&node, cmd, &ctx);
        ctx.pArg = nullptr;
        return r;
    }
    MSP_ERROR_TYPE begin() { return command(MSP_INC_CMD_START, &start); }
    MSP_ERROR_TYPE end() { return command(MSP_INC_CMD_STOP, &start); }
    MSP_ERROR_TYPE frame() { return node.process(&node, &set, 0); }
    MSP_3A_KGEN_PRIVATE* pp() { return prov.p(); }
};

TEST(KgenNode, TheControlCommands) {
    struct Case {
        const char* name;
        uint32_t cmd;
        bool withProvider;  // OWNER_DATA names the provider
        bool withArg;
        MSP_ERROR_TYPE result;
        int32_t startCount;  // the provider's after the command
    };
    const Case cases[] = {
        {"start", MSP_INC_CMD_START, true, true, MSP_ERROR_NONE, 1},
        {"start without the provider", MSP_INC_CMD_START, false, true, MSP_ERROR_FAIL, 0},
        {"start without its argument", MSP_INC_CMD_START, true, false, MSP_ERROR_FAIL, 0},
        {"stop before a start", MSP_INC_CMD_STOP, true, true, MSP_ERROR_NONE, 0},
        {"the alternate configuration", MSP_INC_CMD_SYS_CONFIG_ALTERNATE, true, true, MSP_ERROR_NONE, 0},
        {"another command", 7, true, true, MSP_ERROR_FAIL, 0},
    };
    std::vector<std::string> failures;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        for (auto init : {MSP_NODE_3A_KGEN_init, MSP_NODE_3A_KGEN_FLASH_init, MSP_NODE_3A_KGEN_PREFLASH_init}) {
            for (const Case& c : cases) {
                NodeRig n(init);
                if (!c.withProvider) n.prov.od.h3AKgen = nullptr;
                const MSP_ERROR_TYPE r = n.command(c.cmd, c.withArg ? &n.start : nullptr);
                if (r != c.result) failures.push_back(std::string(c.name) + ": result " + std::to_string(r));
                if (n.pp()->nStartCount != c.startCount) failures.push_back(std::string(c.name) + ": count");
                if (c.cmd == MSP_INC_CMD_START && r == MSP_ERROR_NONE) {
                    // The start hands the two words on; the stop brings the count back.
                    if (n.pp()->aStartWords[0] != 11 || n.pp()->aStartWords[1] != 22)
                        failures.push_back(std::string(c.name) + ": words");
                    if (n.end() != MSP_ERROR_NONE || n.pp()->nStartCount != 0 || n.pp()->hGenerator)
                        failures.push_back(std::string(c.name) + ": stop");
                }
            }
        }
    }));
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// No preflash ran: the generator refuses the flash capture, and the node
// makes the frame a main capture (generator mode 3, its first step).
TEST(KgenNode, TheFlashNodeFallsBackOnAMainCapture) {
    std::vector<int32_t> r;
    std::vector<Seen> seen;
    uintptr_t item = 0;
    uint8_t kgenMode = 0;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        NodeRig n(MSP_NODE_3A_KGEN_FLASH_init);
        item = uintptr_t(&n.set);
        r.push_back(n.begin());
        r.push_back(n.frame());
        kgenMode = n.pp()->tControl.mode;
        seen = n.seen;
        r.push_back(n.end());
    }));
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(kgenMode, KGEN_MODE_MAIN_CAPTURE);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].ev, MSP_DATA_EVENT);
    EXPECT_EQ(seen[0].item, item);
    EXPECT_EQ(seen[0].genMode, KGEN_MODE_MAIN_CAPTURE);
    EXPECT_EQ(seen[0].genStep, 1u);
}

// The capture the flash node sets up reaches the capture node as the plan
// of the set's copy R: one frame whose row 0 holds the exposure and gain
// (microseconds, tenths of an EV) for the capture: the generator's sensor
// request of that step when it made one, else the exposure and gain the
// previous stage's record says the sensor runs with; the row asks the
// camera for no settings of its own (no flash groups, no new exposure).
TEST(KgenNode, TheFlashNodeLeavesAOneFramePlanInTheSetsCopy) {
    struct Got {
        uint32_t frames = 0, flags = 0, exposure = 0, gain = 0, count = 0;
        bool rows = false, request = false;
        uint32_t reqExposure = 0, reqGain = 0;
    } g;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        NodeRig n(MSP_NODE_3A_KGEN_FLASH_init);
        n.prev.nExposureWord = 12345;
        n.prev.nGainWord = 17;
        n.begin();
        n.frame();
        const OWNER_CAPTURE_PLAN& plan = n.prov.od.tCapturePlan;
        g.frames = plan.nFrames;
        g.rows = plan.pSettings != nullptr;
        if (plan.pSettings) {
            const CAMERA_FRAME_RECORD& row = plan.pSettings[0];
            g.flags = row.flags, g.exposure = row.exposure, g.gain = row.gain, g.count = row.frames;
        }
        const MSP_3A_KGEN_SLOT_FIELDS& q = n.pp()->aSlots[0].tParams.t;
        g.request = (q.nGroups & 0x4u) != 0;
        g.reqExposure = q.nExposure, g.reqGain = q.nGain;
        n.end();
    }));
    EXPECT_EQ(g.frames, 1u);
    ASSERT_TRUE(g.rows);
    EXPECT_EQ(g.count, 1u);
    EXPECT_EQ(g.flags, 0u);
    EXPECT_EQ(g.exposure, g.request ? g.reqExposure : 12345u);
    EXPECT_EQ(g.gain, g.request ? g.reqGain : 17u);
    EXPECT_NE(g.exposure, 0u);
}

// Bracketing with the last bracket number 2: the index runs 0, 1, 2, 0, 1
// over the frames, and each frame's capture carries the offset of the index
// it started with (+0, +1, +2 EV: 10 tenths each).
TEST(KgenNode, TheFlashNodeBracketsTheExposure) {
    std::vector<uint32_t> index;
    std::vector<int32_t> ev;
    std::vector<uint32_t> rIndex;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        NodeRig n(MSP_NODE_3A_KGEN_FLASH_init);
        n.prov.sys[SYS_CONFIG_BRACKET_MODE] = 1;
        n.prov.set32(SYS_CONFIG_BRACKET_LAST, 2);
        for (uint32_t k = 0; k < SYS_CONFIG_BRACKET_COUNT; ++k)
            n.prov.set32(SYS_CONFIG_BRACKET_EV_OFFSETS + 4 * k, k * 65536u);
        n.prov.od.aCam2AStatus[0].ae.ev_compensation = 5;
        ASSERT_EQ(n.begin(), MSP_ERROR_NONE);
        for (int k = 0; k < 5; ++k) {
            index.push_back(n.prev.nBracketIndex);
            EXPECT_EQ(n.frame(), MSP_ERROR_NONE);
            ev.push_back(n.pp()->tControl.status.ae.ev_compensation);
            rIndex.push_back(n.prov.od.nBracketIndex);
        }
        n.end();
    }));
    EXPECT_EQ(index, (std::vector<uint32_t>{0, 1, 2, 0, 1}));
    EXPECT_EQ(ev, (std::vector<int32_t>{5, 15, 25, 5, 15}));
    EXPECT_EQ(rIndex, (std::vector<uint32_t>{1, 2, 0, 1, 2}));  // R follows P after the advance
}

// The host's index and last bracket number as they come: past the last
// number, or at the end of the ten-entry table, the index wraps to 0.
TEST(KgenNode, TheBracketIndexWraps) {
    struct Case {
        uint32_t last, index, next;
    };
    const Case cases[] = {{2, 0, 1}, {2, 2, 0}, {2, 7, 0}, {9, 8, 9}, {9, 9, 0}, {40, 9, 0}, {40, 30, 0}};
    std::vector<std::string> failures;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        for (const Case& c : cases) {
            NodeRig n(MSP_NODE_3A_KGEN_FLASH_init);
            n.prov.sys[SYS_CONFIG_BRACKET_MODE] = 1;
            n.prov.set32(SYS_CONFIG_BRACKET_LAST, c.last);
            n.prev.nBracketIndex = c.index;
            n.begin();
            n.frame();
            if (n.prev.nBracketIndex != c.next)
                failures.push_back(std::to_string(c.last) + "/" + std::to_string(c.index) + " -> " +
                                   std::to_string(n.prev.nBracketIndex));
            n.end();
        }
    }));
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// In a capture pipe the statistics slot holds the capture node's 20-byte
// AE/AWB record {rectangle in the raw frame, buffer}: the continuous node
// hands the provider the raw frame's size from R, that rectangle, no
// statistics without a buffer, no flash step, no faces, and R's exposure
// and gain, and goes on with its data event.
TEST(KgenNode, AStatisticsSlotWithTheCaptureNodesRecord) {
    struct Got {
        uint32_t w = 0, h = 0, x = 0, y = 0, rw = 0, rh = 0, present = 9, faces = 9, exposure = 0, gain = 0;
        int32_t flash = 0;
        size_t events = 0;
    } g;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        NodeRig n(MSP_NODE_3A_KGEN_init);
        MSP_NODE_3A_STATS_RECORD rec{16, 8, 4000, 3000, nullptr};
        n.set.aEntries[2] = {UCWP_ENTRY_BLOCK, &rec};
        n.prov.od.nRawWidth = 4032;
        n.prov.od.nRawHeight = 3024;
        n.prov.od.nExposureWord = 15000;
        n.prov.od.nGainWord = 12;
        n.begin();
        n.frame();
        const KgenInput& in = n.pp()->tInput;
        g = Got{in.frameWidth, in.frameHeight, uint32_t(in.statistics.left), uint32_t(in.statistics.top), in.statistics.width,
                in.statistics.height, in.statisticsPresent, in.facesPresent, in.exposureTime, in.analogGain,
                in.flashStep, n.seen.size()};
        n.end();
    }));
    EXPECT_EQ(g.w, 4032u);
    EXPECT_EQ(g.h, 3024u);
    EXPECT_EQ(g.x, 16u);
    EXPECT_EQ(g.y, 8u);
    EXPECT_EQ(g.rw, 4000u);
    EXPECT_EQ(g.rh, 3000u);
    EXPECT_EQ(g.present, 0u);
    EXPECT_EQ(g.faces, 0u);
    EXPECT_EQ(g.flash, -1);
    EXPECT_EQ(g.exposure, 15000u);
    EXPECT_EQ(g.gain, 12u);
    EXPECT_EQ(g.events, 1u);
}

// A provider with no generator refuses both modes: no data event, the
// frame fails and R's generator fields are cleared.
TEST(KgenNode, AFlashNodeFailingBothModesSendsNothing) {
    MSP_ERROR_TYPE r = MSP_ERROR_NONE;
    std::vector<Seen> seen;
    uint8_t mode = 0;
    uint32_t step = 0;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        NodeRig n(MSP_NODE_3A_KGEN_FLASH_init);
        ASSERT_EQ(n.begin(), MSP_ERROR_NONE);
        ASSERT_EQ(n.prov.control(4), MSP_ERROR_NONE);  // the generator goes
        n.prov.od.nGenMode = 3;
        n.prov.od.nGenStep = 7;
        r = n.frame();
        seen = n.seen;
        mode = n.prov.od.nGenMode;
        step = n.prov.od.nGenStep;
    }));
    EXPECT_NE(r, MSP_ERROR_NONE);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(step, 0u);
}

// The continuous node clears R's generator fields before its provider call:
// its data event (and every later stage) sees this frame's step, and a
// value left from an earlier frame is gone.
TEST(KgenNode, TheContinuousNodesLaterStagesSeeTheFramesStep) {
    std::vector<Seen> seen;
    std::vector<int32_t> r;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        NodeRig n(MSP_NODE_3A_KGEN_init);
        r.push_back(n.begin());
        for (int k = 0; k < 3; ++k) {
            n.prov.od.nGenMode = 2;  // left by an earlier stage
            n.prov.od.nGenStep = 9;
            r.push_back(n.frame());
        }
        seen = n.seen;
        r.push_back(n.end());
    }));
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 0, 0, 0}));
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.ev, MSP_DATA_EVENT);
        EXPECT_EQ(s.genMode, 0);  // continuous frames carry no capture mode
        EXPECT_EQ(s.genStep, 1u);
    }
}

// General flash mode 4: with flash hardware the preflash node runs the
// five-step built-in table one step a frame (set up at the first frame
// only: a set-up every frame would restart it at step 0 and the flash
// would never be fired and measured), and the frame after the last step
// begins a new sequence; without flash hardware every frame is refused and
// its generator fields cleared. Every frame sends its data event.
TEST(KgenNode, ThePreflashNodeRunsTheSequence) {
    struct Case {
        const char* name;
        uint8_t hardware;  // OWNER_DATA's byte: 1 fitted, 2 none
        std::vector<uint32_t> modes, steps;
    };
    const Case cases[] = {
        {"fitted", 1, {1, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 1}},
        {"none", 2, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
    };
    std::vector<std::string> failures;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        for (const Case& c : cases) {
            NodeRig n(MSP_NODE_3A_KGEN_PREFLASH_init);
            n.prov.od.aCam2ASettings[0].general.flash_mode = 4;
            n.prov.od.bFlashHardware = c.hardware;
            if (n.begin() != MSP_ERROR_NONE) failures.push_back(std::string(c.name) + ": start");
            std::vector<uint32_t> modes, steps;
            for (int k = 0; k < 6; ++k) {
                n.prov.od.nGenMode = 3;  // left by an earlier stage
                n.prov.od.nGenStep = 9;
                if (n.frame() != MSP_ERROR_NONE) failures.push_back(std::string(c.name) + ": frame");
            }
            for (const Seen& s : n.seen) {
                if (s.ev != MSP_DATA_EVENT || s.item != uintptr_t(&n.set)) failures.push_back(std::string(c.name) + ": event");
                modes.push_back(s.genMode);
                steps.push_back(s.genStep);
            }
            if (modes != c.modes) failures.push_back(std::string(c.name) + ": modes " + ::testing::PrintToString(modes));
            if (steps != c.steps) failures.push_back(std::string(c.name) + ": steps " + ::testing::PrintToString(steps));
            n.end();
        }
    }));
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// A flash capture after a preflash sequence: the flash node sets it up at
// its first frame only, so the capture runs its steps over the frames (each
// frame's statistics record names its step) and the sixth brings the
// capture's sensor request and the sequence's end; the next frame begins a
// new capture. A set-up at every frame would restart it at its first step.
TEST(KgenNode, TheFlashNodeRunsAFlashCaptureToItsEnd) {
    std::vector<uint32_t> steps, modes, requests;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        NodeRig n(MSP_NODE_3A_KGEN_PREFLASH_init);
        n.prov.od.aCam2ASettings[0].general.flash_mode = 4;
        n.prov.od.bFlashHardware = 1;
        ASSERT_EQ(n.begin(), MSP_ERROR_NONE);
        for (int k = 0; k < 5; ++k) ASSERT_EQ(n.frame(), MSP_ERROR_NONE);
        MSP_COMPONENT_TYPE flash{};
        flash.pAppData = &n;
        flash.MSP_callback = NodeRig::keep;
        ASSERT_EQ(MSP_NODE_3A_KGEN_FLASH_init(&flash, MSP_PROFILE_DEFAULT), MSP_ERROR_NONE);
        ASSERT_EQ(flash.open(&flash, &n.ctx), MSP_ERROR_NONE);
        n.ctx.pArg = &n.start;
        ASSERT_EQ(flash.control(&flash, MSP_INC_CMD_START, &n.ctx), MSP_ERROR_NONE);
        n.prov.stats.rec.nStageRequest = 0xC;
        for (int32_t k = 0; k < 7; ++k) {
            n.prov.stats.rec.nFlashStep = k;
            ASSERT_EQ(flash.process(&flash, &n.set, 0), MSP_ERROR_NONE);
            steps.push_back(n.prov.od.nGenStep);
            modes.push_back(n.prov.od.nGenMode);
            requests.push_back(n.pp()->tOutput.sensor.valid);
        }
        flash.control(&flash, MSP_INC_CMD_STOP, &n.ctx);
        n.ctx.pArg = nullptr;
        flash.close(&flash);
        flash.deInit(&flash);
        n.end();
    }));
    EXPECT_EQ(steps, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 1}));
    EXPECT_EQ(modes, (std::vector<uint32_t>(7, KGEN_MODE_FLASH_CAPTURE)));
    EXPECT_EQ(requests, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 0}));
}

// The flash a flash capture computes fires in its capture frame: the frame
// that ends the capture (its sensor request) carries in its plan row the
// flash setting B the step before it gave (intensity, pulse length, delay
// and two words in the record's group B); the measuring frames before it
// and the next capture's first frame carry no flash.
TEST(KgenNode, TheFrameThatEndsAFlashCaptureCarriesItsFlash) {
    struct Frame {
        uint32_t flags = 0, b[5] = {};
        bool request = false;
    };
    std::vector<Frame> frames;
    KgenFlashSetting given{};
    int givenAt = -1;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        NodeRig n(MSP_NODE_3A_KGEN_PREFLASH_init);
        n.prov.od.aCam2ASettings[0].general.flash_mode = 4;
        n.prov.od.bFlashHardware = 1;
        ASSERT_EQ(n.begin(), MSP_ERROR_NONE);
        for (int k = 0; k < 5; ++k) ASSERT_EQ(n.frame(), MSP_ERROR_NONE);
        MSP_COMPONENT_TYPE flash{};
        flash.pAppData = &n;
        flash.MSP_callback = NodeRig::keep;
        ASSERT_EQ(MSP_NODE_3A_KGEN_FLASH_init(&flash, MSP_PROFILE_DEFAULT), MSP_ERROR_NONE);
        ASSERT_EQ(flash.open(&flash, &n.ctx), MSP_ERROR_NONE);
        n.ctx.pArg = &n.start;
        ASSERT_EQ(flash.control(&flash, MSP_INC_CMD_START, &n.ctx), MSP_ERROR_NONE);
        n.prov.stats.rec.nStageRequest = 0xC;
        for (int32_t k = 0; k < 7; ++k) {
            n.prov.stats.rec.nFlashStep = k;
            ASSERT_EQ(flash.process(&flash, &n.set, 0), MSP_ERROR_NONE);
            const KgenOutput& o = n.pp()->tOutput;
            if ((o.state.updateMask & 0x2u) && o.flashB.words[1] && k < 6) given = o.flashB, givenAt = k;
            Frame f;
            const OWNER_CAPTURE_PLAN& plan = n.prov.od.tCapturePlan;
            ASSERT_TRUE(plan.nFrames == 1 && plan.pSettings);
            f.flags = plan.pSettings[0].flags;
            for (int w = 0; w < 5; ++w) f.b[w] = plan.pSettings[0].b[w];
            f.request = o.sensor.valid;
            frames.push_back(f);
        }
        flash.control(&flash, MSP_INC_CMD_STOP, &n.ctx);
        n.ctx.pArg = nullptr;
        flash.close(&flash);
        flash.deInit(&flash);
        n.end();
    }));
    ASSERT_EQ(frames.size(), 7u);
    ASSERT_EQ(givenAt, 4) << "the step before the capture's end gives flash setting B";
    EXPECT_NE(given.words[1], 0u);
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        if (k == 5) {
            EXPECT_TRUE(frames[k].request);
            EXPECT_EQ(frames[k].flags, CAMERA_FRAME_FLASH_B);
            for (int w = 0; w < 5; ++w) EXPECT_EQ(frames[k].b[w], given.words[w]) << "word " << w;
        } else {
            EXPECT_EQ(frames[k].flags, 0u);
        }
    }
}

// The preflash node hands the pre-flash capture node the sequence it set
// up: one record a step of the generator's table with the step's frames and
// its flash setting in the record's flash group (five steps for the
// application flash mode 4, three for the others); a refused set-up (no
// flash hardware) leaves the set's plan as it was.
// In the capture pipe the preflash node's frame carries no statistics: the
// node runs the sequence to its end and plans the pre-flash capture from
// the steps' outputs. A step's flash setting is the generator's (setting B
// worked out from the preflash exposure: the power the exposure plug-in
// gives, the pulse as long as that exposure; setting A the table's), the step with the sensor request
// asks the camera for that exposure, and the step whose output carries the
// AE/AWB window wants its frame's statistics with that window.
TEST(KgenNode, ThePreflashNodePlansThePreflashCaptureFromTheSequencesSteps) {
    constexpr uint32_t E = 0xE0E0E0E0u;  // stands for the plan's exposure
    constexpr uint32_t W = 0xE1E1E1E1u;  // stands for the power the step's output gives
    constexpr uint32_t B = CAMERA_FRAME_FLASH_B, A = CAMERA_FRAME_FLASH_A, X = CAMERA_FRAME_EXPOSURE,
                       S = MSP_NODE_CAPTURE_ROW_AEWB;
    struct Row {
        uint32_t flags, frames;
        std::vector<uint32_t> words;  // the flash group's words (B: five, A: three)
    };
    struct Case {
        const char* name;
        uint8_t flashMode, hardware;
        bool planned;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"five steps",
         4,
         1,
         true,
         {{0, 1, {}}, {B, 1, {W, E, 0, 1, 1}}, {X | S, 1, {}}, {0, 1, {}}, {A, 25, {30, 30000, 0}}}},
        {"three steps", 2, 1, true, {{0, 1, {}}, {B, 1, {W, E, 0, 1, 1}}, {X | S, 1, {}}}},
        {"no flash hardware", 4, 2, false, {}},
    };
    std::vector<std::string> failures;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        for (const Case& c : cases) {
            NodeRig n(MSP_NODE_3A_KGEN_PREFLASH_init);
            n.prov.od.aCam2ASettings[0].general.flash_mode = c.flashMode;
            n.prov.od.bFlashHardware = c.hardware;
            n.prov.stats.rec.pStatistics = nullptr;
            n.prov.stats.rec.bPresent = 0;
            n.begin();
            auto fail = [&](const std::string& what) { failures.push_back(std::string(c.name) + ": " + what); };
            if (n.frame() != MSP_ERROR_NONE) fail("frame");
            if (n.seen.size() != 1) fail(std::to_string(n.seen.size()) + " events");
            const OWNER_CAPTURE_PLAN& plan = n.prov.od.tCapturePlan;
            if (!c.planned) {
                if (plan.nFrames || plan.bPreflash || plan.pSettings) fail("planned");
                n.end();
                continue;
            }
            if (plan.nFrames != c.rows.size() || plan.bPreflash != 1 || !plan.pSettings || !plan.pResults) {
                fail("plan of " + std::to_string(plan.nFrames) + " rows");
                n.end();
                continue;
            }
            uint32_t exposure = 0;
            for (size_t k = 0; k < c.rows.size(); ++k)
                if (plan.pSettings[k].flags & X) exposure = plan.pSettings[k].exposure;
            if (!exposure) fail("no sensor request");
            const auto* priv = static_cast<const MSP_NODE_3A_KGEN_PRIVATE*>(n.node.pCompPrivate);
            for (size_t k = 0; k < c.rows.size(); ++k) {
                const CAMERA_FRAME_RECORD& r = plan.pSettings[k];
                const Row& want = c.rows[k];
                const std::string at = "row " + std::to_string(k) + " ";
                std::vector<uint32_t> words;
                if (r.flags & B) words.assign(r.b, r.b + 5);
                if (r.flags & A) words.assign(r.a, r.a + 3);
                std::vector<uint32_t> wantWords = want.words;
                // The pulse comes from the capture exposure the plug-in hands
                // the flash step, which its rounding may put 1 us off the
                // sensor request.
                for (size_t w = 0; w < wantWords.size() && w < words.size(); ++w)
                    if (wantWords[w] == E) wantWords[w] = words[w] + 1 >= exposure && words[w] <= exposure + 1 ? words[w] : exposure;
                    else if (wantWords[w] == W) wantWords[w] = n.pp()->aSlots[k].tParams.t.tFlashB.words[0];
                if (r.flags != want.flags || r.frames != want.frames || words != wantWords)
                    fail(at + "flags " + std::to_string(r.flags) + " frames " + std::to_string(r.frames) + " words " +
                         ::testing::PrintToString(words) + " (the exposure " + std::to_string(exposure) + ")");
                const MSP_NODE_CAPTURE_RESULT& res = plan.pResults[k];
                const uint32_t wanted = MSP_NODE_CAPTURE_RESULT_METADATA | ((want.flags & S) ? MSP_NODE_CAPTURE_RESULT_GRAB : 0u);
                if (res.nWanted != wanted || res.nDelivered) fail(at + "results wanted " + std::to_string(res.nWanted));
                const auto* rw = reinterpret_cast<const uint32_t*>(&r);
                const auto* a = reinterpret_cast<const H3A_AEWB_SETTINGS*>(uintptr_t(rw[MSP_NODE_CAPTURE_ROW_AEWB_CFG]));
                if (!(want.flags & S)) {
                    if (a || rw[MSP_NODE_CAPTURE_ROW_STATS]) fail(at + "statistics set up");
                    continue;
                }
                // The window the generator computed for the step, as the ISP takes it.
                H3aAewbWindowConfig w{};
                KgenRect rect{0, 0, 640, 480};
                kg_h3a_scm_compute(&rect, 36, 128, KGEN_NO_BLACK_LEVEL, &w);
                if (!a || !a->enable || !a->window || a->window->hzCount != w.hCount || a->window->vtCount != w.vCount ||
                    a->window->width != w.paxelWidth || a->window->height != w.paxelHeight ||
                    a->window->hzStart != w.hStart || a->window->vtStart != w.vStart ||
                    a->window->rowIncr != w.hIncrement || a->window->lineIncr != w.vIncrement)
                    fail(at + "the AE/AWB set-up is not the step's window");
                if (!rw[MSP_NODE_CAPTURE_ROW_STATS] || priv->apPreflashStats[k] != reinterpret_cast<void*>(uintptr_t(rw[MSP_NODE_CAPTURE_ROW_STATS])))
                    fail(at + "no buffer for its statistics");
            }
            n.end();
        }
    }));
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// In the capture pipe each node takes one frame a capture: after the
// pre-flash capture (its plan in the set's copy, its frames taken) the
// flash node runs the flash capture to its end in its one frame, each step given its pre-flash
// step, and leaves the capture frame with the capture's sensor request and
// flash setting B; one data event.
TEST(KgenNode, AfterThePreflashCaptureTheFlashNodeEndsTheCaptureInOneFrame) {
    uint32_t step = 0, mode = 0, flags = 0, frames = 0, events = 0, requestGroups = 0;
    bool done = false;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        NodeRig n(MSP_NODE_3A_KGEN_PREFLASH_init);
        n.prov.od.aCam2ASettings[0].general.flash_mode = 4;
        n.prov.od.bFlashHardware = 1;
        // The pipe's first frame: no statistics.
        n.prov.stats.rec.pStatistics = nullptr;
        n.prov.stats.rec.bPresent = 0;
        ASSERT_EQ(n.begin(), MSP_ERROR_NONE);
        ASSERT_EQ(n.frame(), MSP_ERROR_NONE);
        ASSERT_EQ(n.prov.od.tCapturePlan.bPreflash, 1);
        // The pre-flash capture node takes the frames: each one's metadata
        // in its results row (wanted bit 0 set by the plan).
        const OWNER_CAPTURE_PLAN& pre = n.prov.od.tCapturePlan;
        ASSERT_TRUE(pre.pResults);
        auto* rows = reinterpret_cast<uint32_t(*)[11]>(pre.pResults);
        for (uint32_t k = 0; k < pre.nFrames; ++k) {
            ASSERT_EQ(rows[k][0] & 1u, 1u) << "metadata wanted";
            rows[k][1] |= 1u;
            rows[k][2] = 3;
            rows[k][3] = 1;
            rows[k][8] = 20000;
        }
        MSP_COMPONENT_TYPE flash{};
        flash.pAppData = &n;
        flash.MSP_callback = NodeRig::keep;
        ASSERT_EQ(MSP_NODE_3A_KGEN_FLASH_init(&flash, MSP_PROFILE_DEFAULT), MSP_ERROR_NONE);
        ASSERT_EQ(flash.open(&flash, &n.ctx), MSP_ERROR_NONE);
        n.ctx.pArg = &n.start;
        ASSERT_EQ(flash.control(&flash, MSP_INC_CMD_START, &n.ctx), MSP_ERROR_NONE);
        const size_t before = n.seen.size();
        ASSERT_EQ(flash.process(&flash, &n.set, 0), MSP_ERROR_NONE);
        events = uint32_t(n.seen.size() - before);
        step = n.prov.od.nGenStep;
        mode = n.prov.od.nGenMode;
        done = n.pp()->tOutput.sequenceDone != 0;
        requestGroups = n.pp()->aSlots[step - 1].tParams.t.nGroups & 0x4u;
        const OWNER_CAPTURE_PLAN& plan = n.prov.od.tCapturePlan;
        frames = plan.nFrames;
        flags = plan.pSettings ? plan.pSettings[0].flags : 0xFFu;
        flash.control(&flash, MSP_INC_CMD_STOP, &n.ctx);
        n.ctx.pArg = nullptr;
        flash.close(&flash);
        flash.deInit(&flash);
        n.end();
    }));
    EXPECT_EQ(step, 6u) << "the five-step capture's sixth step ends it";
    EXPECT_EQ(mode, uint32_t(KGEN_MODE_FLASH_CAPTURE));
    EXPECT_TRUE(done);
    EXPECT_EQ(requestGroups, 0x4u) << "the last step's sensor request";
    EXPECT_EQ(events, 1u);
    EXPECT_EQ(frames, 1u);
    EXPECT_EQ(flags, CAMERA_FRAME_FLASH_B);
}

// The two-camera node makes its own two-camera provider: start opens it,
// a frame runs it on the records its offsets name and sends the data
// event, stop closes it; the provider's own events stay with the node.
TEST(KgenNode, TheTwoCameraNode) {
    std::vector<int32_t> r;
    std::vector<MSP_EVENT_TYPE> kinds;
    std::vector<uint32_t> seen;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        Database db;
        OWNER_DATA od{};
        std::vector<uint8_t> sys(SYS_CONFIG_SIZE, 0);
        od.pSysConfig = sys.data();
        od.hDccServer = &db.s.h;
        od.nRawWidth = 640;
        od.nRawHeight = 480;
        Stats left, right;
        std::vector<Event> events;
        MSP_COMPONENT_TYPE node{};
        node.pAppData = &events;
        node.MSP_callback = keep_event;
        r.push_back(MSP_NODE_3A_KGEN_stereo_init(&node, MSP_PROFILE_DEFAULT));
        auto* p = static_cast<MSP_NODE_3A_KGEN_STEREO_PRIVATE*>(node.pCompPrivate);
        ASSERT_NE(p->hProvider, nullptr);
        uint32_t offsets[MSP_NODE_3A_KGEN_STEREO_SLOTS] = {MSP_NODE_3A_NO_SLOT, 0, 8, 16, MSP_NODE_3A_NO_SLOT,
                                                           MSP_NODE_3A_NO_SLOT, MSP_NODE_3A_NO_SLOT};
        MSP_NODE_CONTEXT ctx{};
        ctx.pNodeParam = offsets;
        r.push_back(node.open(&node, &ctx));
        UCWP_BUFFER_SET set{};
        set.aEntries[0] = {UCWP_ENTRY_OWNER, &od};
        set.aEntries[1] = {UCWP_ENTRY_BLOCK, &left.rec};
        set.aEntries[2] = {UCWP_ENTRY_BLOCK, &right.rec};
        MSP_NODE_3A_KGEN_START start{&od, 0, 0};
        ctx.pArg = &start;
        r.push_back(node.control(&node, MSP_INC_CMD_START, &ctx));
        auto* pp = static_cast<MSP_3A_KGEN_STEREO_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->pCompPrivate);
        seen.push_back(pp->hGenerator != nullptr);
        od.tIspParams.ipipeMask = 0;
        od.tIspParams2.ipipeMask = 0;
        r.push_back(node.process(&node, &set, 0));
        seen.push_back(od.tIspParams.ipipeMask != 0);
        seen.push_back(od.tIspParams2.ipipeMask == od.tIspParams.ipipeMask);
        seen.push_back(pp->aOutput[0].isp.wb.valid);
        seen.push_back(pp->aOutput[1].isp.wb.valid);
        r.push_back(node.control(&node, MSP_INC_CMD_STOP, &ctx));
        seen.push_back(pp->hGenerator == nullptr);
        r.push_back(node.control(&node, 7, &ctx));
        r.push_back(node.close(&node));
        r.push_back(node.deInit(&node));
        for (const Event& e : events) kinds.push_back(e.ev);
        seen.push_back(events.size() == 1 && events[0].p2 == uintptr_t(&set));
    }));
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 0, 0, 0, MSP_ERROR_FAIL, 0, 0}));
    EXPECT_EQ(kinds, (std::vector<MSP_EVENT_TYPE>{MSP_DATA_EVENT}));
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 1, 1, 1, 1, 1, 1}));
}

}  // namespace

namespace {

// The registry's rows of the two providers and four nodes name their inits
// (the nodes were the pass-through module, the providers not built).
TEST(KgenRegistry, TheSixRowsNameTheGeneratorsInits) {
    struct Case {
        const char* name;
        MSP_ERROR_TYPE (*init)(MSP_COMPONENT_TYPE*, MSP_PROFILE_TYPE);
    };
    const Case cases[] = {
        {"MSP.3A_KGEN", MSP_3A_kgen_init},
        {"MSP.3A_KGEN_stereo", MSP_3A_kgen_stereo_init},
        {"MSP.NODE.3A_KGEN", MSP_NODE_3A_KGEN_init},
        {"MSP.NODE.3A_KGEN_FLASH", MSP_NODE_3A_KGEN_FLASH_init},
        {"MSP.NODE.3A_KGEN_PREFLASH", MSP_NODE_3A_KGEN_PREFLASH_init},
        {"MSP.NODE.3A_KGEN_stereo", MSP_NODE_3A_KGEN_stereo_init},
    };
    for (const Case& c : cases) {
        size_t rows = 0;
        for (const MSP_REGISTRY_ENTRY* r = MSP_REGISTRY; r->name; ++r) {
            if (strcmp(r->name, c.name) != 0) continue;
            ++rows;
            EXPECT_TRUE(r->init == c.init) << c.name;
        }
        EXPECT_EQ(rows, 1u) << c.name;
    }
}

}  // namespace
