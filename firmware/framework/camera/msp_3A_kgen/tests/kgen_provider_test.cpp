// The one- and two-camera generator providers: nested starts, the config's
// modes, capture slots, bracketing, flash hardware and flash mode, a frame
// into OWNER_DATA, a 3A framework beside the generator left alone, and the
// two-camera provider's open, control and close.
#include "ae_fw.h"
#include "awb.h"
#include "cam3a_stub_alg.h"
#include "kgen_rig.h"
#include "msp_3A.h"
#include "msp_node_3A.h"

namespace {

using namespace kgrig;

// Command 0 starts the provider and command 4 stops it. Starts are counted: the second one keeps
// the generator the first one made, and only the stop that brings the count back to 0 drops
// generator and system. The values go into vectors declared outside the board's run and are
// compared after it, so a new push_back needs its expected value at the same position in the lists
// at the end.
TEST(KgenProvider, NestedStartsShareOneGenerator) {
    std::vector<uint32_t> seen;
    std::vector<int32_t> r;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        Rig rig;
        // An ASSERT in here leaves only the lambda, not the test. The comparisons after the run
        // then fail as well, because their vectors stay short.
        ASSERT_EQ(rig.init(), MSP_ERROR_NONE);
        r.push_back(rig.h.open(&rig.h, nullptr));
        // Adds three values per call: the start count, then whether generator and system exist.
        // The expected list therefore reads in threes: 1,1,1 after the first start, 2,1,1 after
        // the second, 1,1,1 after one stop and 0,0,0 after the next.
        auto state = [&] {
            seen.push_back(uint32_t(rig.p()->nStartCount));
            seen.push_back(rig.p()->hGenerator != nullptr);
            seen.push_back(rig.p()->hSystem != nullptr);
        };
        r.push_back(rig.control(0));
        state();
        // Kept to show that the nested start reuses this very object; a non-null check alone would
        // also pass for a newly made one.
        KgenContext* first = rig.p()->hGenerator;
        r.push_back(rig.control(0));
        state();
        seen.push_back(rig.p()->hGenerator == first);
        r.push_back(rig.control(4));
        state();
        r.push_back(rig.control(4));
        state();
        // A stop without a matching start still returns 0 and leaves the count at 0. Were it to
        // wrap below zero, the later start would no longer be seen as the first.
        r.push_back(rig.control(4));  // a third stop
        state();
        // An unknown command gives 2, a missing parameter 514; both are expected in the result
        // list between the stops and the restart.
        r.push_back(rig.control(9));
        r.push_back(rig.h.control(&rig.h, 0, nullptr));
        // Rig::control passes 11 and 22 with each command, and the provider still holds them after
        // the last stop.
        seen.push_back(rig.p()->aStartWords[0]);
        seen.push_back(rig.p()->aStartWords[1]);
        // After the defaults at the first start, block 23 is not marked.
        r.push_back(rig.control(0));
        seen.push_back(rig.p()->tIsp.b23.changed);
        seen.push_back(rig.p()->tIsp.b8.levels[0]);
        // Balances the restart above, so that deInit runs on a stopped provider.
        r.push_back(rig.control(4));
        r.push_back(rig.h.deInit(&rig.h));
    }));
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 2, 514, 0, 0, 0}));
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 11, 22, 0, 120}));
}

// Runs one config call per row on a fresh rig and checks the control parameters it leaves in
// tControl, the capture slots and OWNER_DATA. Mismatches are collected as text with the row's
// name, so one run reports all failing rows instead of ending at the first.
TEST(KgenProvider, TheConfigModes) {
    struct Case {
        const char* name;
        uint8_t mode;
        // Translated for the generator: 0 becomes 1, 1 becomes 2, and 2 becomes 0, which is no
        // flash hardware.
        uint8_t flashHardware;   // OWNER_DATA's byte
        // Overrides the settings' flash mode only where the value is usable: 2 and 3 replace it,
        // while 6 and 0xFF leave the 4 that the loop puts into the settings.
        uint8_t sysFlashMode;    // the camera node's byte
        uint8_t bracketing;
        uint32_t bracketIndex;
        // expected
        uint8_t genMode;
        uint8_t kgenHardware;
        uint8_t flashMode;       // of the settings copy
        uint16_t ev;             // of the status copy
        bool slotsKept;
        // The rows with config mode 1 expect 2, as no preflash came before. Their other columns
        // are checked too, so config has to fill in the control parameters even when it returns
        // this error.
        int32_t result;
    };
    // The ev column is the status value 5 plus 10 for each whole EV of the chosen offset. The loop
    // sets offsets of 0, 1 and 2 EV, so index 1 gives 5 + 10 = 15 and index 2 gives 5 + 20 = 25.
    // Index 12 lies beyond the last one, 2, and takes the first offset, giving 5 again.
    const Case cases[] = {
        {"continuous keeps the slots", 3, 0, 0xFF, 0, 0, 4, 1, 4, 5, true, 0},
        {"preflash frees them", 0, 0, 0xFF, 0, 0, 1, 1, 4, 5, false, 0},
        {"main capture frees them and brackets", 2, 1, 2, 1, 1, 3, 2, 2, 15, false, 0},
        {"flash capture brackets +2 EV, no preflash before", 1, 0, 0xFF, 1, 2, 2, 1, 4, 25, true, 2},
        {"flash hardware 2 is none", 3, 2, 0xFF, 0, 0, 4, 0, 4, 5, true, 0},
        {"a flash-mode byte of 6 leaves the settings' own", 3, 1, 6, 0, 0, 4, 2, 4, 5, true, 0},
        {"a flash-mode byte of 3 replaces it", 3, 1, 3, 0, 0, 4, 2, 3, 5, true, 0},
        {"bracketing off", 1, 0, 0xFF, 0, 2, 2, 1, 4, 5, true, 2},
        {"a bracket index beyond the table counts as the first", 2, 0, 0xFF, 1, 12, 3, 1, 4, 5, false, 0},
        {"mode 4 leaves the generator idle", 4, 0, 0xFF, 0, 0, 0, 1, 4, 5, true, 0},
    };
    std::vector<std::string> failures;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        for (const Case& c : cases) {
            Rig rig;
            rig.init();
            // The start must come before config: the row for mode 4 reads hGenerator, which exists
            // only while the provider is started.
            rig.control(0);
            rig.od.bFlashHardware = c.flashHardware;
            rig.sys[SYS_CONFIG_FLASH_MODE] = c.sysFlashMode;
            rig.sys[SYS_CONFIG_BRACKET_MODE] = c.bracketing;
            // The highest valid bracket index, not a count: three offsets are written below.
            rig.set32(SYS_CONFIG_BRACKET_LAST, 2);
            // The offsets are 16.16 fixed point, so 65536 is one EV.
            for (uint32_t k = 0; k < 3; ++k) rig.set32(SYS_CONFIG_BRACKET_EV_OFFSETS + 4 * k, k * 65536u);
            rig.set32(SYS_CONFIG_BRACKET_EV_OFFSETS, 0);
            rig.od.nBracketIndex = c.bracketIndex;
            rig.od.aCam2ASettings[0].general.flash_mode = 4;
            rig.od.aCam2AStatus[0].ae.ev_compensation = 5;
            // A real OSAL allocation, because the modes that free the slots are expected to give
            // this pointer back to the allocator.
            void* sentinel = VKMM_OSAL_Malloc(64, 1, 4, 0, nullptr);
            rig.p()->aSlots[3].apBuffers[1] = sentinel;
            int32_t r = rig.config(c.mode);
            const KgenControlParams& k = rig.p()->tControl;
            auto fail = [&](const std::string& what) { failures.push_back(std::string(c.name) + ": " + what); };
            if (r != c.result) fail("result " + std::to_string(r));
            if (k.mode != c.genMode) fail("mode " + std::to_string(k.mode));
            if (k.flashHardware != c.kgenHardware) fail("hardware " + std::to_string(k.flashHardware));
            if (k.settings.general.flash_mode != c.flashMode) fail("flash mode " + std::to_string(k.settings.general.flash_mode));
            if (k.status.ae.ev_compensation != c.ev) fail("ev " + std::to_string(k.status.ae.ev_compensation));
            // The capture's compensation is a separate signed field and has to carry the same
            // bracketed value as the status copy.
            if (k.captureEvCompensation != int16_t(c.ev)) fail("capture ev");
            // Bracketing and the flash-mode override belong in the provider's copies only. If
            // config wrote them back to OWNER_DATA, the next config would add the offset a second
            // time.
            if (rig.od.aCam2AStatus[0].ae.ev_compensation != 5) fail("OWNER_DATA changed");
            if (rig.od.aCam2ASettings[0].general.flash_mode != 4) fail("OWNER_DATA's settings changed");
            // Compares the pointer's value only and never reads through it, since the memory may
            // already be freed.
            if ((rig.p()->aSlots[3].apBuffers[1] == sentinel) != c.slotsKept) fail("slots");
            // Looks at the generator itself, as the mode in tControl alone would not show that it
            // had been idled.
            if (c.mode == 4 && rig.p()->hGenerator->mode != KGEN_MODE_NONE) fail("generator not idle");
            rig.control(4);
            rig.h.deInit(&rig.h);
        }
    }));
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// Follows one main capture from config to OWNER_DATA, then a continuous frame. Process returns 2
// before the start and again once the capture has had its frame; a new config makes it work again.
TEST(KgenProvider, AFrameReachesOwnerData) {
    std::vector<uint32_t> seen;
    std::vector<int32_t> r;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        Rig rig;
        rig.init();
        r.push_back(rig.process());  // not started
        rig.control(0);
        r.push_back(rig.config(MSP_3A_KGEN_MODE_MAIN));
        rig.od.tIspParams.ipipeMask = 0x80000000u;  // a mask bit left from before is not merged
        r.push_back(rig.process());
        seen.push_back(rig.od.nGenMode);
        seen.push_back(rig.od.nGenStep);
        seen.push_back(rig.od.nSensorUpdateCode);
        seen.push_back(rig.od.tIspParams.ipipeMask != 0);
        // Bit 31 was set before the frame and must be gone, while the mask as a whole is not 0:
        // the generator's mask replaces the old one.
        seen.push_back((rig.od.tIspParams.ipipeMask & 0x80000000u) != 0);
        seen.push_back(rig.od.nIpipeMaskMirror == rig.od.tIspParams.ipipeMask);
        seen.push_back(rig.od.aSensorWords[0] == rig.p()->tOutput.sensor.exposure);
        // The capture's frame is recorded in slot 0, with its flags, its parameters and a buffer
        // of its own.
        seen.push_back(rig.p()->aSlots[0].tFlags.nDone);
        seen.push_back(rig.p()->aSlots[0].tParams.t.nGroups);
        seen.push_back(rig.p()->aSlots[0].apBuffers[0] != nullptr);
        seen.push_back(rig.p()->aSlots[0].tParams.t.nStatisticsSize);
        r.push_back(rig.process());  // the capture is over
        r.push_back(rig.config(MSP_3A_KGEN_MODE_CONTINUOUS));
        r.push_back(rig.process());
        // After the continuous frame the mode in OWNER_DATA reads 0, where the main capture left
        // 3.
        seen.push_back(rig.od.nGenMode);
        seen.push_back(rig.od.nGenStep);
        rig.control(4);
        rig.h.deInit(&rig.h);
    }));
    EXPECT_EQ(r, (std::vector<int32_t>{2, 0, 0, 2, 0, 0}));
    EXPECT_EQ(seen, (std::vector<uint32_t>{3, 1, 3, 1, 0, 1, 1, 1, 0xC, 1, 229104, 0, 1}));
}

// The generator's flash timing values come from the configuration record
// of the frame, with or without a statistics record: A the frame period
// from its 16.16 frame rate, B its sensor timing value times its
// percentage / 100.
TEST(KgenProvider, TheFlashTimingOfTheConfigurationRecord) {
    struct Case {
        const char* name;
        uint32_t rate, readout;
        uint16_t percent;
        bool stats;
        uint32_t a, b;   // expected
    };
    // A uses only the rate's value >> 14, which is quarter frames a second: 2565 << 8 is 656640,
    // >> 14 gives 40, and 4000000 / 40 = 100000 microseconds. A value of 0 there gives 0 instead
    // of a division by zero. B rounds down: 98189 * 50 / 100 = 49094. In the last row 500000 *
    // 65535 is far above 32 bits, so the product needs a wider type before the division.
    const Case cases[] = {
        {"nothing set", 0, 0, 0, true, 0, 0},
        {"10.02 frames a second, the whole read-out", 2565u << 8, 98189, 100, true, 100000, 98189},
        {"the same without statistics", 2565u << 8, 98189, 100, false, 100000, 98189},
        {"30 frames a second, half the read-out", 30u << 16, 98189, 50, true, 33333, 49094},
        {"half a frame a second", 0x8000, 1000, 100, true, 2000000, 1000},
        {"a rate whose value >> 14 is 0", 0x3FFF, 1000, 0, true, 0, 0},
        {"no overflow of the product", 2565u << 8, 500000, 65535, true, 100000, 327675000},
    };
    std::vector<std::string> failures;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        for (const Case& c : cases) {
            Rig rig;
            rig.init();
            rig.control(0);
            // The three values must be in OWNER_DATA before config and process run, as the timing
            // is derived from them.
            rig.od.nFrameRate = c.rate;
            rig.od.nSensorReadout = c.readout;
            rig.od.nReadoutPercent = c.percent;
            rig.config(MSP_3A_KGEN_MODE_CONTINUOUS);
            // Built by hand because Rig::process always passes a statistics record, and some rows
            // need a null one.
            MSP_3A_KGEN_PROCESS_PARAM prm{&rig.od, c.stats ? &rig.stats.rec : nullptr};
            const MSP_ERROR_TYPE r = rig.h.process(&rig.h, &prm, 0);
            const KgenInput& in = rig.p()->tInput;
            if (r != MSP_ERROR_NONE || in.flashTimingA != c.a || in.flashTimingB != c.b)
                failures.push_back(std::string(c.name) + ": " + std::to_string(r) + ", A " + std::to_string(in.flashTimingA) +
                                   ", B " + std::to_string(in.flashTimingB));
            rig.control(4);
            rig.h.deInit(&rig.h);
        }
    }));
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// A 3A provider's framework with the real exposure and white-balance
// plug-ins beside a generator: the generator's control and frames leave
// that framework's exposure, white-balance and tuning state as it was.
TEST(KgenProvider, AThreeAFrameworkBesideItIsLeftAlone) {
    std::vector<int32_t> r;
    std::vector<std::string> changed;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        Cam3AFocusEntries af = STUB_AF_ENTRIES;
        // Only the focus entries are replaced by the stub. The hook is global and points at the
        // local af, so it has to be cleared before this lambda ends.
        cam3a_connect_hook = {nullptr, nullptr, &af, nullptr, nullptr};
        OWNER_DATA od{};
        std::vector<uint8_t> sys(SYS_CONFIG_SIZE, 0);
        od.pSysConfig = sys.data();
        od.nRawWidth = 640;
        od.nRawHeight = 480;
        MSP_3A_PENDING_CONFIG pending{};
        MSP_COMPONENT_TYPE h3a{};
        std::vector<Event> ev;
        h3a.pAppData = &ev;
        h3a.MSP_callback = keep_event;
        MSP_3A_PARAM prm{&pending, &od};
        r.push_back(MSP_3A_init(&h3a, MSP_PROFILE_REMOTE));
        r.push_back(h3a.open(&h3a, &prm));
        auto* m = static_cast<MSP_3A_PRIVATE*>(h3a.pCompPrivate)->hFramework->manager;
        ASSERT_NE(m, nullptr);
        // Copies the state byte by byte in a fixed order. The plug-in instances and the tuning
        // data are followed through their pointers, since copying the pointers alone would miss a
        // change behind them.
        auto snapshot = [&] {
            std::vector<uint8_t> s;
            auto add = [&](const void* p, size_t n) {
                const uint8_t* b = static_cast<const uint8_t*>(p);
                s.insert(s.end(), b, b + n);
            };
            add(&m->exposure.config, sizeof m->exposure.config);
            add(&m->exposure.input, sizeof m->exposure.input);
            add(&m->exposure.output, sizeof m->exposure.output);
            add(m->exposure.plugin.handle, sizeof(AeInstance));
            add(&m->balance.config, sizeof m->balance.config);
            add(&m->balance.input, sizeof m->balance.input);
            add(&m->balance.output, sizeof m->balance.output);
            add(m->balance.plugin.handle, sizeof(AwbInstance));
            add(m->tuning, sizeof *m->tuning);
            add(m->tuning->tuning, sizeof *m->tuning->tuning);
            add(&m->isp, sizeof m->isp);
            return s;
        };
        // Taken after the 3A framework's open and before the generator provider exists, so any
        // difference later comes from the generator's work.
        const std::vector<uint8_t> before = snapshot();
        Rig rig;
        rig.init();
        r.push_back(rig.control(0));
        for (uint8_t mode : {MSP_3A_KGEN_MODE_MAIN, MSP_3A_KGEN_MODE_CONTINUOUS}) {
            r.push_back(rig.config(mode));
            r.push_back(rig.process());
            // A second frame on the same config: the main capture is over and gives 2, while
            // continuous mode goes on and gives 0.
            r.push_back(rig.process());
        }
        const std::vector<uint8_t> after = snapshot();
        if (after != before) changed.push_back("the 3A framework's state");
        r.push_back(rig.control(4));
        rig.h.deInit(&rig.h);
        h3a.close(&h3a);
        h3a.deInit(&h3a);
        cam3a_connect_hook = {};
    }));
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
    EXPECT_TRUE(changed.empty());
}

// The owner data both cameras of a pair start from: a 640 x 480 raw
// frame, the database's server, each camera's exposure caps.
void stereo_owner(OWNER_DATA& od, std::vector<uint8_t>& sys, Database& db) {
    // OWNER_DATA only borrows the configuration bytes and the server, so sys must not be resized,
    // and both must outlive od.
    od.pSysConfig = sys.data();
    od.hDccServer = &db.s.h;
    od.nRawWidth = 640;
    od.nRawHeight = 480;
    for (Cam2AStatus& s : od.aCam2AStatus) {
        // With capture records that carry no exposure, this cap comes back as the exposure time of
        // each camera's generator input.
        s.ae.shutter_cap = 30000;
        s.ae.again_cap = 0;
    }
}

TEST(KgenStereoProvider, OpenRunsTheGeneratorOnceAndProgramsEachCameraFromItsOwnRing) {
    std::vector<int32_t> r;
    std::vector<Event> events;
    std::vector<uint32_t> seen;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        Database db;
        OWNER_DATA od{};
        std::vector<uint8_t> sys(SYS_CONFIG_SIZE, 0);
        stereo_owner(od, sys, db);
        od.tIspParams2.ipipeMask = 0x1234;  // different before the open
        MSP_COMPONENT_TYPE h{};
        h.pAppData = &events;
        h.MSP_callback = keep_event;
        r.push_back(MSP_3A_kgen_stereo_init(&h, MSP_PROFILE_REMOTE));
        // These commands come before open and all succeed, even the unknown 99, unlike the
        // one-camera provider, which answers an unknown command with 2. Each still raises a
        // control event.
        for (uint32_t cmd : {0u, 4u, 99u}) r.push_back(h.control(&h, cmd, nullptr));
        // Open takes OWNER_DATA itself as its parameter and already runs the generator, so od must
        // be complete by now.
        r.push_back(h.open(&h, &od));
        auto* p = static_cast<MSP_3A_KGEN_STEREO_PRIVATE*>(h.pCompPrivate);
        ASSERT_NE(p->hGenerator, nullptr);
        // Each camera's settings from its own ring's newest record, whose
        // masks replace the camera's (the second camera's earlier bits are
        // gone).
        seen.push_back(od.tIspParams2.ipipeMask == od.tIspParams.ipipeMask);
        seen.push_back(od.nIpipeMaskMirror2 == od.tIspParams2.ipipeMask);
        const HalIpipeRecord* rec[2] = {hal_ipipe_newest(p->hSystem[0]->ipipe), hal_ipipe_newest(p->hSystem[1]->ipipe)};
        // A mask of 0 marks a ring record as consumed. OWNER_DATA's own mask is checked below to
        // be non-zero, which shows the bits were taken over before they were cleared.
        seen.push_back(rec[0] != rec[1] && rec[0]->isp.ipipeMask == 0 && rec[1]->isp.ipipeMask == 0);  // both consumed
        seen.push_back(od.tIspParams.whiteBalance == rec[0]->isp.whiteBalance &&
                       od.tIspParams2.whiteBalance == rec[1]->isp.whiteBalance &&
                       rec[0]->isp.whiteBalance != rec[1]->isp.whiteBalance);  // each camera's own blocks
        seen.push_back(od.aSensorWords[0] == rec[0]->sensorExposure && od.aSensorWords2[0] == rec[1]->sensorExposure &&
                       od.nSensorUpdateCode2 == rec[1]->sensorUpdate);
        seen.push_back(od.tIspParams.ipipeMask != 0);
        seen.push_back(p->aOutput[0].sensor.valid);
        seen.push_back(p->aOutput[1].sensor.valid);
        seen.push_back(p->aOutput[0].h3a.aewb.changed);  // the window, its valid byte raised once
        seen.push_back(p->hGenerator->mode);             // one control, one process
        kgrig::Stats s1, s2;
        // The order is fixed: owner data, then the left and the right camera's statistics. Tagged
        // records are passed here; the next test passes the capture node's plain ones.
        void* records[3] = {&od, &s1.rec, &s2.rec};
        r.push_back(h.process(&h, records, 0));
        seen.push_back(p->aOutput[0].isp.wb.valid);
        seen.push_back(p->aOutput[1].isp.wb.valid);
        r.push_back(h.config(&h, 0, &od));
        r.push_back(h.query(&h, 0, &od));
        r.push_back(h.close(&h));
        r.push_back(h.deInit(&h));
    }));
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 1, 1}));
    std::vector<MSP_EVENT_TYPE> kinds;
    for (const Event& e : events) kinds.push_back(e.ev);
    // Only the three commands, open and close raise an event; process, config and query return
    // without one.
    EXPECT_EQ(kinds, (std::vector<MSP_EVENT_TYPE>{MSP_CTRLCMD_EVENT, MSP_CTRLCMD_EVENT, MSP_CTRLCMD_EVENT,
                                                  MSP_OPEN_EVENT, MSP_CLOSE_EVENT}));
    for (const Event& e : events) EXPECT_EQ(e.p1, 0u);
}

// The capture node's statistics slots hold its 20-byte AE/AWB records
// {rectangle in the raw frame, statistics buffer} (of exactly that size),
// not tagged records: each camera's generator input takes the record's
// rectangle and buffer with the frame's size, and the process succeeds
// with a white balance in each camera's output (the left camera's, for
// both). Read as a
// tagged record, the rectangle became the frame's size and the generator's
// window was refused.
TEST(KgenStereoProvider, TheCaptureNodesRecordsGiveEachCameraItsStatistics) {
    std::vector<int32_t> r;
    std::vector<uint32_t> seen;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        Database db;
        OWNER_DATA od{};
        std::vector<uint8_t> sys(SYS_CONFIG_SIZE, 0);
        stereo_owner(od, sys, db);
        MSP_COMPONENT_TYPE h{};
        std::vector<Event> events;
        h.pAppData = &events;
        h.MSP_callback = keep_event;
        r.push_back(MSP_3A_kgen_stereo_init(&h, MSP_PROFILE_REMOTE));
        r.push_back(h.open(&h, &od));
        auto* p = static_cast<MSP_3A_KGEN_STEREO_PRIVATE*>(h.pCompPrivate);
        kgrig::Stats s[2];
        MSP_NODE_3A_STATS_RECORD* rec[2];
        // The rectangles differ on purpose: camera 0 gets top 0 and height 480, camera 1 top 2 and
        // height 476, so swapped or shared records would show in the results.
        for (int k = 0; k < 2; ++k) {
            rec[k] = static_cast<MSP_NODE_3A_STATS_RECORD*>(VKMM_OSAL_Malloc(20, 1, 4, 0, nullptr));
            *rec[k] = MSP_NODE_3A_STATS_RECORD{0, 2 * k, 640, 480 - 4 * k, s[k].paxels.data()};
        }
        void* records[3] = {&od, rec[0], rec[1]};
        r.push_back(h.process(&h, records, 0));
        for (int k = 0; k < 2; ++k) {
            const KgenInput& in = p->aInput[k];
            seen.push_back(in.statistics.top);
            seen.push_back(in.statistics.width);
            seen.push_back(in.statistics.height);
            // The generator's input holds the buffer as a 32-bit address, so the pointer is
            // narrowed for the comparison.
            seen.push_back(in.statisticsBuffer == uint32_t(uintptr_t(s[k].paxels.data())));
            seen.push_back(in.statisticsPresent);
            seen.push_back(in.frameWidth);
            // Expected as 30000, the shutter cap from stereo_owner, because the 20-byte record has
            // room for the rectangle and the buffer only.
            seen.push_back(in.exposureTime);
            seen.push_back(p->aOutput[k].isp.wb.valid);
            // The records stay the test's own: process reads them but does not free them.
            VKMM_OSAL_Free(rec[k]);
        }
        r.push_back(h.close(&h));
        r.push_back(h.deInit(&h));
    }));
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 640, 480, 1, 1, 640, 30000, 1, 2, 640, 476, 1, 1, 640, 30000, 1}));
}

}  // namespace
