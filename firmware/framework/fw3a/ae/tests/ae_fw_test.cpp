// The exposure plug-in's entries: control's limits and manual gain, the
// first frames of process, holding, the flash step lists, maker note,
// store and restore, status and version.
#include "ae_fixture.h"

namespace {

using namespace ae_test;

// The expected limits are 1,000,000 us divided by one more than the rate: 1,000,000 / 31 is 32258
// for rate 30, and 1,000,000 / 16 is 62500 for rate 15. The second lies above the 33000 us that
// hold without a limit, so 33000 stays: a frame rate shortens the longest exposure here but does
// not extend it.
TEST(AeEntries, FrameRateLimitsTheExposureAndZeroRemovesTheLimit) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        ae_fw_trace = 0x7F;
        AeInstance* a = make();
        Cam3AExposureConfig c = config();
        struct Row {
            uint8_t calc, rate;
            uint32_t maxExposure;
        } rows[] = {{0, 30, 32258}, {0, 15, 62500 < 33000 ? 62500 : 33000}, {0, 0, 33000}, {1, 30, 32258},
                    // other calculation modes keep the configured maximum (none)
                    {5, 30, 33000}};
        // One instance goes through the rows, so their order matters. Rate 15 follows rate 30, and
        // mode 5 follows the 32258 of mode 1; both must bring 33000 back, which shows that a limit
        // from an earlier control call does not linger.
        for (const Row& r : rows) {
            c.calculationMode = r.calc;
            c.frameRate = r.rate;
            ASSERT_EQ(auto_exposure_control(a, &c), 0);
            EXPECT_EQ(a->lib.maxExposure, r.maxExposure) << int(r.calc) << " " << int(r.rate);
        }
        c.calculationMode = 0;
        c.frameRate = 0;
        auto_exposure_control(a, &c);
        // In the configuration 0 stands for no frame-rate limit. The library's own maximum is a
        // separate field and is 33000 for the same settings in the rows above.
        EXPECT_EQ(a->config.maxExposureTime, 0u);
        auto_exposure_delete(a);
        // The trace mask lies outside the instance, so deleting the instance does not reset it; it
        // is set to 7 here for whatever runs next.
        ae_fw_trace = 7;
    });
    std::string con = b.console();
    EXPECT_NE(con.find("Variable framerate is set\r\n"), std::string::npos);
    EXPECT_NE(con.find("New framerate is: 30\r\n"), std::string::npos);
}

// The manual gain comes in tenths of a power of two and is kept with 8 fractional bits: 10 gives
// 2^(10/10) x 256 = 512. The value 0xFFFFFFFF asks for automatic gain and is stored as 0, so 0 in
// the configuration means that no manual gain is in force.
TEST(AeEntries, ManualGainAutomaticIsZeroAndTenthsBecomeLinear) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        ae_fw_trace = 0x7F;
        AeInstance* a = make();
        Cam3AExposureConfig c = config();
        c.manualAnalogGain = 0xFFFFFFFFu;
        auto_exposure_control(a, &c);
        EXPECT_EQ(a->config.manualAnalogGain, 0u);
        c.manualAnalogGain = 10;
        auto_exposure_control(a, &c);
        EXPECT_EQ(a->config.manualAnalogGain, 512u);
        // Control has to hand the converted gain on to the library as well, because the allotment
        // reads it from there and not from the configuration.
        EXPECT_EQ(a->lib.manualGain, 512u);
        auto_exposure_delete(a);
        ae_fw_trace = 7;
    });
    std::string con = b.console();
    EXPECT_NE(con.find("AEFW : Manual parameters: again:   0\r\n"), std::string::npos);
    EXPECT_NE(con.find("AEFW : Manual parameters: again:   512\r\n"), std::string::npos);
}

// Three states are passed through in order: nothing measured yet, one frame measured, and a later
// call without statistics. The flag `measured` separates the first from the last, since both calls
// get the same input with a null statistics address.
TEST(AeEntries, WithoutStatisticsTheFirstCallGivesTheInitialOutputAndLaterOnesReallot) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        Cam3AExposureConfig c = config();
        auto_exposure_control(a, &c);
        AeInput none = input(nullptr, 16, 32, 64, 20000, 0);
        AeOutput o;
        // The output is filled with a pattern first, so a field that process leaves unwritten
        // cannot pass for a valid result.
        memset(&o, 0xCD, sizeof o);
        // The copy is taken after control, which may change the library context itself; what
        // differs after process would then come from process alone.
        AeLibContext before = a->lib;
        ASSERT_EQ(auto_exposure_process(a, &none, &o), 0);
        EXPECT_EQ(o.exposureTime, 33000u);
        EXPECT_EQ(o.captureExposureTime, 33000u);
        EXPECT_EQ(int32_t(o.analogGain), 0);
        EXPECT_EQ(o.digitalGain, 256u);
        EXPECT_EQ(a->measured, 0u);
        EXPECT_EQ(memcmp(&before, &a->lib, sizeof before), 0) << "no step ran";
        // One measured frame: a grey of level 32 at 20000 us, so the next
        // exposure is brighter.
        auto stats = uniform_stats(16 * 32, 128 * 64, 128 * 64, 128 * 64);
        AeInput in = input(&stats, 16, 32, 64, 20000, 0);
        ASSERT_EQ(auto_exposure_process(a, &in, &o), 0);
        EXPECT_EQ(a->measured, 1u);
        AeOutput measured = o;
        // Without statistics the stored totals are allotted again.
        a->stab.previewTotal = 256 * 1000;
        AeOutput again;
        ASSERT_EQ(auto_exposure_process(a, &none, &again), 0);
        EXPECT_EQ(again.exposureTime, 1000u);
        EXPECT_EQ(int32_t(again.analogGain), 0);
        EXPECT_NE(again.exposureTime, measured.exposureTime);
        auto_exposure_delete(a);
    });
}

// The first frame runs with normal control so that there is an output to hold; controlMode 1 is
// set only afterwards. The later frames change the level, the exposure in use (3000 us for 10000)
// and the gain (20 for 0), so an output computed anew would show.
TEST(AeEntries, HoldingRepeatsTheLastOutputWhateverTheStatistics) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        Cam3AExposureConfig c = config();
        auto_exposure_control(a, &c);
        auto dark = uniform_stats(16 * 32, 40 * 64, 40 * 64, 40 * 64);
        AeInput in = input(&dark, 16, 32, 64, 10000, 0);
        AeOutput first;
        auto_exposure_process(a, &in, &first);
        c.controlMode = 1;
        auto_exposure_control(a, &c);
        for (uint16_t level : {10, 200, 1000}) {
            auto s = uniform_stats(16 * 32, uint16_t(level * 64), uint16_t(level * 64), uint16_t(level * 64));
            AeInput i2 = input(&s, 16, 32, 64, 3000, 20);
            AeOutput o;
            ASSERT_EQ(auto_exposure_process(a, &i2, &o), 0);
            // The whole record is compared, not single fields, so holding has to return the stored
            // output unchanged, capture values and digital gain included.
            EXPECT_EQ(memcmp(&o, &first, sizeof o), 0) << level;
        }
        auto_exposure_delete(a);
    });
}

// The table gives the step numbers that process runs for each calculation mode and flash stage. In
// these rows 7, 8 and 9 close each list, and 9 is its end mark. Modes 0 and 5 share the full list;
// in mode 7 flash stage 1 leaves out step 5, and in mode 6 it leaves out step 4. Renumbering or
// reordering steps means changing this table too.
TEST(AeEntries, StepListsOfTheCalculationModes) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        auto stats = uniform_stats(16 * 32, 100 * 64, 100 * 64, 100 * 64);
        struct Row {
            uint8_t calc, flash;
            std::vector<uint32_t> steps;
        } rows[] = {
            {0, 0, {0, 1, 2, 3, 7, 8, 9}}, {7, 1, {0, 7, 8, 9}},    {7, 0, {0, 5, 7, 8, 9}}, {7, 2, {0, 5, 7, 8, 9}},
            {6, 0, {4, 7, 8, 9}},          {6, 1, {7, 8, 9}},       {8, 0, {6, 7, 8, 9}},    {3, 0, {7, 8, 9}},
            {5, 0, {0, 1, 2, 3, 7, 8, 9}},
        };
        // The rows share one instance, so a list must be written afresh for each configuration; a
        // shorter list may leave entries of a longer one behind it.
        for (const Row& r : rows) {
            Cam3AExposureConfig c = config();
            c.calculationMode = r.calc;
            c.flashStage = r.flash;
            auto_exposure_control(a, &c);
            AeInput in = input(&stats, 16, 32, 64, 10000, 0);
            AeOutput o;
            ASSERT_EQ(auto_exposure_process(a, &in, &o), 0);
            // Only as many entries as expected are read. What lies behind the 9 is not part of the
            // list and is not compared.
            std::vector<uint32_t> got(a->steps, a->steps + r.steps.size());
            EXPECT_EQ(got, r.steps) << int(r.calc) << "/" << int(r.flash);
            EXPECT_EQ(a->steps[r.steps.size() - 1], 9u);
        }
        auto_exposure_delete(a);
    });
}

// The note has a fixed layout: the version at byte 4, the capture exposure in units of 100 us at
// byte 6 and the total exposure at byte 8. Bytes 12 and 14 are cleared. A wrong size is refused
// before anything is written.
TEST(AeEntries, MakerNoteOfSixteenBytesOnly) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        AeInstance* a = make();
        a->last.captureExposureTime = 66600;
        a->last.totalExposure = 0x12345678;
        // One byte too few and one too many are both refused. The buffer is larger than either
        // size, so a write past the given size would also disturb the 0xAB pattern.
        for (uint32_t size : {15u, 17u}) {
            uint8_t buf[20];
            memset(buf, 0xAB, sizeof buf);
            EXPECT_EQ(auto_exposure_mknote(a, buf, size), 1);
            for (uint8_t v : buf) EXPECT_EQ(v, 0xAB);
        }
        uint8_t buf[16];
        memset(buf, 0xAB, sizeof buf);
        ASSERT_EQ(auto_exposure_mknote(a, buf, 16), 0);
        uint16_t v, t;
        uint32_t total;
        // The fields are copied out by byte offset instead of through a struct, so the test pins
        // the layout itself and has no alignment demands on the buffer.
        memcpy(&v, buf + 4, 2);
        memcpy(&t, buf + 6, 2);
        memcpy(&total, buf + 8, 4);
        EXPECT_EQ(v, 0x1000);
        // 66600 us / 100 is 666, which fits the 16-bit field where the microseconds would not.
        EXPECT_EQ(t, 666);
        EXPECT_EQ(total, 0x12345678u);
        EXPECT_EQ(buf[12], 0);
        EXPECT_EQ(buf[14], 0);
        EXPECT_EQ(buf[0], 0xAB) << "four bytes not written";
        EXPECT_EQ(buf[15], 0xAB) << "the last byte not written";
        // A null instance is refused with the same code 1 although the size is right. It adds no
        // size message, so the count below stays at two.
        EXPECT_EQ(auto_exposure_mknote(nullptr, buf, 16), 1);
        auto_exposure_delete(a);
    });
    EXPECT_EQ(count_of(b.console(), "AEFW :  Mknoto is not with correct size\r\n"), 2u);
}

// Four frames fill an instance, its state is stored, and a second instance takes it over. The
// second one must first refuse a record of another version without any change, and then continue
// exactly as the first would.
TEST(AeEntries, StoreAndRestoreCarryTheOutputAndHistoryAndRefuseAnotherVersion) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        AeInstance* a = make();
        Cam3AExposureConfig c = config();
        auto_exposure_control(a, &c);
        for (uint16_t level : {20, 40, 60, 80}) {
            auto s = uniform_stats(16 * 32, uint16_t(level * 64), uint16_t(level * 64), uint16_t(level * 64));
            AeInput in = input(&s, 16, 32, 64, 12000, 0);
            AeOutput o;
            auto_exposure_process(a, &in, &o);
        }
        AeStoreRecord rec;
        // The record is filled with 0xEE beforehand so that the fields store leaves alone can be
        // told from those it sets to 0.
        memset(&rec, 0xEE, sizeof rec);
        ASSERT_EQ(auto_exposure_store(a, &rec), 0);
        EXPECT_EQ(rec.frameworkType, 0);
        EXPECT_EQ(rec.supplier, 0);
        EXPECT_EQ(rec.version, 0x1000u);
        EXPECT_EQ(rec.notWritten[0], 0xEE);
        EXPECT_EQ(rec.image.notWritten[0], 0xEE);
        EXPECT_EQ(rec.image.historyCount, 4u);
        AeInstance* n = make();
        // The second instance gets the same configuration, so the comparison at the end depends on
        // the restored state and not on differing settings.
        auto_exposure_control(n, &c);
        AeStoreRecord wrong = rec;
        wrong.version = 0x1001;
        // Both the last output and the history are saved before the refused call: the version has
        // to be checked before the first field is copied, or a refused record would leave a mixed
        // state.
        AeOutput lastBefore = n->last;
        AeHistory histBefore = *n->stab.history;
        EXPECT_EQ(auto_exposure_restore(n, &wrong), 1);
        EXPECT_EQ(memcmp(&lastBefore, &n->last, sizeof lastBefore), 0);
        EXPECT_EQ(memcmp(&histBefore, n->stab.history, sizeof histBefore), 0);
        ASSERT_EQ(auto_exposure_restore(n, &rec), 0);
        EXPECT_EQ(memcmp(&n->last, &a->last, sizeof a->last), 0);
        EXPECT_EQ(memcmp(n->stab.history, a->stab.history, sizeof(AeHistory)), 0);
        EXPECT_EQ(n->stab.previewTotal, a->stab.previewTotal);
        // The restored instance counts as having measured. Otherwise a call without statistics
        // would give the initial output instead of allotting the restored totals.
        EXPECT_EQ(n->measured, 1u);
        // Both go on alike.
        auto s = uniform_stats(16 * 32, 50 * 64, 50 * 64, 50 * 64);
        AeInput in = input(&s, 16, 32, 64, a->last.exposureTime, 0);
        AeOutput oa{}, on{};
        auto_exposure_process(a, &in, &oa);
        auto_exposure_process(n, &in, &on);
        EXPECT_EQ(memcmp(&oa, &on, sizeof oa), 0);
        auto_exposure_delete(a);
        auto_exposure_delete(n);
    });
    EXPECT_EQ(count_of(b.console(), "AEFW : Wrong AE version\r\n"), 1u);
}

// Status turns linear gains with 8 fractional bits back into tenths of a power of two: 512 / 256
// is 2, which gives 10, and 1024 / 256 is 4, which gives 20. It reads the last output, so the
// values are planted there directly.
TEST(AeEntries, StatusAndVersion) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        AeInstance* a = make();
        Cam3AExposureConfig c = config();
        c.evCompensation = -5;
        auto_exposure_control(a, &c);
        a->last.analogGain = 512;
        a->last.captureAnalogGain = 1024;
        a->last.exposureTime = 12345;
        AeStatus s;
        ASSERT_EQ(auto_exposure_status(a, &s), 0);
        EXPECT_EQ(s.analogGain, 10);
        EXPECT_EQ(s.captureAnalogGain, 20);
        EXPECT_EQ(s.exposureTime, 12345u);
        EXPECT_EQ(s.evCompensation, -5);
        EXPECT_EQ(s.sensitivity, 200);
        EXPECT_EQ(s.flicker, 2);
        // With mains setting 3 the status does not repeat the setting but still gives 2, the value
        // that detection starts with at creation.
        c.mainsFrequency = 3;
        auto_exposure_control(a, &c);
        auto_exposure_status(a, &s);
        EXPECT_EQ(s.flicker, 2) << "no flicker detected yet";
        // The error codes differ between the entries: status, control, delete and version return 1
        // for a null argument, while process returns -1. A caller should compare with 0 and not
        // test the sign.
        EXPECT_EQ(auto_exposure_status(nullptr, &s), 1);
        EXPECT_EQ(auto_exposure_status(a, nullptr), 1);
        Cam3AAlgVersion v{9, 9, 9};
        ASSERT_EQ(auto_exposure_version(&v), 0);
        EXPECT_EQ(v.frameworkType, 0);
        EXPECT_EQ(v.supplier, 0);
        EXPECT_EQ(v.version, 0x1000u);
        EXPECT_EQ(auto_exposure_version(nullptr), 1);
        AeOutput o;
        AeInput in = input(nullptr, 16, 32, 64, 1, 0);
        EXPECT_EQ(auto_exposure_process(nullptr, &in, &o), -1);
        EXPECT_EQ(auto_exposure_process(a, nullptr, &o), -1);
        EXPECT_EQ(auto_exposure_control(a, nullptr), 1);
        EXPECT_EQ(auto_exposure_delete(nullptr), 1);
        auto_exposure_delete(a);
    });
    std::string con = b.console();
    EXPECT_NE(con.find("AEFW : Exit - invalid argument1\r\n"), std::string::npos);
    EXPECT_NE(con.find("AEFW : Exit - invalid argument2\r\n"), std::string::npos);
}

// A null parameter record makes create fail with -1. The instance that follows gets a record
// without a tuning server, so it runs on the built-in tuning and tuningFromDb stays 0.
TEST(AeEntries, CreateWithoutParametersAndDeleteFreesEverything) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        void* h = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(auto_exposure_create(&h, nullptr), -1);
        uint32_t before = VKMM_OSAL_GetMemCounter();
        AeInstance* a = make();
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->cameraName, "cam");
        EXPECT_EQ(a->tuningFromDb, 0);
        EXPECT_EQ(a->config.mainsFrequency, 2);
        EXPECT_EQ(a->flickerParams[0], 2u);
        EXPECT_EQ(a->flickerParams[1], 60u);
        EXPECT_EQ(a->flickerParams[2], 5u);
        EXPECT_EQ(a->flicker.detected, 2);
        EXPECT_NE(a->log, nullptr) << "the built-in tuning logs";
        auto_exposure_delete(a);
        // The counter was read just before the create, so an equal value shows that delete gave
        // back what create had taken, the log included.
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), before);
    });
    EXPECT_NE(b.console().find("AEFW : NULL pointer"), std::string::npos);
}

}  // namespace
