// The H3A statistics windows: the grids and flags in the settings record,
// the AF filters chosen by gain against the tuning's limits, the AF set-up
// query, the rectangle check, the frame number check, the buffer size.
#include <cstring>
#include <tuple>

#include "manager_fixture.h"

namespace {

using namespace mgr_test;

// The AE/AWB block b1 and the AF block b2 are switched separately. The general disable touches b1
// alone, and switching off keeps the computed grid in either block.
TEST(ManagerH3a, ConfigureThenDisableKeepsTheGridAndOnlyTheAewbEngineGoesOff) {
    fwtest::Board b;
    b.run([&] {
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        m->hw.output = {0, 0, 640, 480};
        ASSERT_EQ(mng_configure_scm(m), 0);
        EXPECT_EQ(m->isp.b1.changed, 1);
        EXPECT_EQ(m->isp.b1.enable, 1);
        EXPECT_EQ(m->isp.b2.changed, 1);
        EXPECT_EQ(m->isp.b2.enable, 1);
        H3aAewbWindowConfig grid = m->isp.b1;
        H3aAfConfig af = m->isp.b2;
        // Cleared so that the disable has to raise it again. A flag left over from the configure
        // call would otherwise pass the check.
        m->isp.b1.changed = 0;
        ASSERT_EQ(mng_disable_scm(m), 0);
        EXPECT_EQ(m->isp.b1.changed, 1);
        EXPECT_EQ(m->isp.b1.enable, 0);
        // The saved copy gets the two flags expected after the disable. Comparing whole records
        // then shows that no other member moved.
        grid.changed = 1;
        grid.enable = 0;
        EXPECT_EQ(memcmp(&m->isp.b1, &grid, sizeof grid), 0);
        EXPECT_EQ(memcmp(&m->isp.b2, &af, sizeof af), 0);  // the AF block untouched
        // The AF engine has its own call, which likewise raises the changed flag and drops the
        // enable flag.
        ASSERT_EQ(mng_disable_af_scm(m), 0);
        EXPECT_EQ(m->isp.b2.enable, 0);
        EXPECT_EQ(m->isp.b2.changed, 1);
        EXPECT_EQ(m->isp.b2.paxelWidth, af.paxelWidth);

        // The full-resolution grid: 32 x 128 asked, 0 whatever happens.
        ASSERT_EQ(mng_configure_aewb_scm_full_resolution(m), 0);
        EXPECT_EQ((std::vector<int>(m->isp.statGeometry, m->isp.statGeometry + 4)),
                  (std::vector<int>{32, 128, 0xFF, 0xFF}));

        // 4000 pixels wide: half-width.
        m->hw.output = {0, 0, 4000, 3000};
        m->isp.b1.halfWidth = 0;
        EXPECT_EQ(mng_configure_aewb_scm(m), 0);
        // The flag was cleared just before, so this 1 comes from the call made with the 4000-pixel
        // window.
        EXPECT_EQ(m->isp.b1.halfWidth, 1);
        // Seven entry points are given a null manager, and each must answer -1 instead of reading
        // through it.
        std::vector<int32_t> nulls = {mng_configure_aewb_scm(nullptr), mng_configure_af_scm(nullptr),
                                      mng_disable_aewb_scm(nullptr),   mng_disable_af_scm(nullptr),
                                      mng_configure_scm(nullptr),      mng_disable_scm(nullptr),
                                      mng_query_hwsets(nullptr, nullptr)};
        EXPECT_EQ(nulls, std::vector<int32_t>(7, -1));
        f.release();
    });
}

// A tuning where every value names its set: coefficient k of set s is
// 100 s + k, thresholds 100 s + 50, limits given.
void label_tuning(uint32_t* t, uint32_t iir1, uint32_t iir2, uint32_t fir1, uint32_t fir2) {
    // Both lists run first set 1, first set 2, second set 1, second set 2, so index s picks the
    // label. The second IIR 1 set gets 300 to 310 as coefficients and 350 as threshold.
    const uint32_t iirs[4] = {AFFW_IIR1_FIRST, AFFW_IIR2_FIRST, AFFW_IIR1_SECOND, AFFW_IIR2_SECOND};
    const uint32_t firs[4] = {AFFW_FIR1_FIRST, AFFW_FIR2_FIRST, AFFW_FIR1_SECOND, AFFW_FIR2_SECOND};
    for (uint32_t s = 0; s < 4; ++s) {
        for (uint32_t k = 0; k < 11; ++k) t[iirs[s] + k] = 100 * (s + 1) + k;
        t[iirs[s] + 11] = 100 * (s + 1) + 50;
        t[iirs[s] + 12] = 0;
        // FIR labels count in tens from 50: the second FIR 1 set holds 70 to 74 with threshold 79.
        // The number divided by ten gives the set.
        for (uint32_t k = 0; k < 5; ++k) t[firs[s] + k] = 10 * (s + 5) + k;
        t[firs[s] + 5] = 10 * (s + 5) + 9;
        t[firs[s] + 6] = 0;
    }
    // Has to come after the loop, which writes 0 into all the limits. Only the second sets receive
    // the given ones.
    t[AFFW_IIR1_SECOND + 12] = iir1;
    t[AFFW_IIR2_SECOND + 12] = iir2;
    t[AFFW_FIR1_SECOND + 6] = fir1;
    t[AFFW_FIR2_SECOND + 6] = fir2;
}

// Set s (1 first IIR 1, 2 first IIR 2, 3 second IIR 1, 4 second IIR 2;
// FIR likewise 5 to 8) that a filter was taken from.
int iir_set_of(const uint32_t* coefficients) { return int(coefficients[0] / 100); }
// Works for any coefficient of a set, since integer division drops the last digit: 74 gives 7.
int fir_set_of(uint32_t c0) { return int(c0 / 10); }

// Here filter 1's limit decides for both filters of its kind, so a pair comes from the first sets
// or from the second sets, never mixed. The query tested next decides filter by filter.
TEST(ManagerH3a, TheAfFiltersFollowTheGainAgainstTheSecondSetLimits) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        m->hw.output = {0, 0, 1280, 960};
        struct Case {
            uint32_t iir1, iir2, fir1, fir2, gain;
            int iirA, iirB, firA, firB, filterSet;
        };
        // In the third case, gain 70 is below IIR 1's limit of 100, so both IIR filters switch to
        // the second sets although IIR 2's own limit is 50. The last case turns this round: 70 is
        // not below 50, so both stay with the first sets.
        const Case cases[] = {
            // At the limit: the first sets (strictly below takes the second).
            {100, 100, 100, 100, 100, 1, 2, 5, 6, 1},
            {100, 100, 100, 100, 99, 3, 4, 7, 8, 0},
            // IIR 2's and FIR 2's own limits are not consulted here.
            {100, 50, 100, 50, 70, 3, 4, 7, 8, 0},
            {50, 100, 50, 100, 70, 1, 2, 5, 6, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.gain);
            label_tuning(m->focus.h3a.filterTuning, c.iir1, c.iir2, c.fir1, c.fir2);
            // The gain is taken from the latest exposure output, so writing it here stands for a
            // processed frame.
            m->exposure.output.analogGain = c.gain;
            // 7 is neither of the two expected values, so the check at the end of the round proves
            // that the call wrote this byte: 1 for the first sets, 0 for the second.
            m->isp.lead[2] = 7;
            ASSERT_EQ(mng_configure_af_scm(m), 0);
            const H3aAfConfig& g = m->isp.b2;
            EXPECT_EQ(iir_set_of(g.iirCoefficients[0]), c.iirA);
            EXPECT_EQ(iir_set_of(g.iirCoefficients[1]), c.iirB);
            // Checking the last coefficient and the threshold as well as the first shows that the
            // whole set was taken from one place.
            EXPECT_EQ(g.iirCoefficients[0][10], uint32_t(100 * c.iirA + 10));
            EXPECT_EQ(g.iirThreshold[0], uint32_t(100 * c.iirA + 50));
            EXPECT_EQ(g.iirThreshold[1], uint32_t(100 * c.iirB + 50));
            EXPECT_EQ(fir_set_of(g.firCoefficients[0][0]), c.firA);
            EXPECT_EQ(fir_set_of(g.firCoefficients[1][0]), c.firB);
            EXPECT_EQ(g.firCoefficients[1][4], uint32_t(10 * c.firB + 4));
            EXPECT_EQ(g.firThreshold[0], uint32_t(10 * c.firA + 9));
            EXPECT_EQ(m->isp.lead[2], c.filterSet);
        }
        f.release();
    });
}

// The query computes an AF set-up into the caller's record from the focus family's answer. It must
// not change the manager's own settings.
TEST(ManagerH3a, TheQueryAsksTheFocusFamilyAndTakesEachFilterByItsOwnLimit) {
    fwtest::Board b;
    std::string con;
    b.run([&] {
        trace_on();
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        StubAfInstance* af = f.af();
        af->answer.hCount = 6;
        af->answer.vCount = 4;
        af->answer.hSize = 200;
        af->answer.vSize = 180;
        af->answer.firstSwitch = 1;
        af->answer.mode = 1;
        af->answer.value = 0x1234;
        af->answer.secondSwitch = 1;
        // The tuning is put into the family's answer and not into the manager's, as the query
        // picks its filters from what the family returns.
        label_tuning(af->answer.filterTuning, 100, 50, 100, 50);
        // Kept to prove at the end that the query left the live AF block alone.
        H3aAfConfig before = m->isp.b2;

        Cam3AHwSetsQuery q{};
        q.window = {0, 0, 1920, 1080};
        q.gain = 70;
        q.focusMode = 2;
        // The two option values reach the family joined into one word: 0x1 and 0x4 become 0x5.
        q.options[0] = 0x1;
        q.options[1] = 0x4;
        ASSERT_EQ(mng_query_hwsets(m, &q), 0);
        const StubCall* c = stub_call_last(&af->calls, STUB_CALL_QUERY);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->a, uint32_t(AF_MODE_CONTINUOUS));
        EXPECT_EQ(c->b, 0x5u);
        // Filter 1 from its second set, filter 2 from its first (its
        // second-set limit 50 is not above 70).
        EXPECT_EQ(q.iir[0].coefficients[0] / 100, 3);
        EXPECT_EQ(q.iir[1].coefficients[0] / 100, 2);
        EXPECT_EQ(q.iir[0].threshold, 350);
        EXPECT_EQ(q.fir[0].coefficients[0] / 10, 7);
        EXPECT_EQ(q.fir[1].coefficients[0] / 10, 6);
        // Set 6 is the first FIR 2 set, whose threshold is 60 + 9. Filter 2 stays there because
        // its limit of 50 does not exceed the gain of 70.
        EXPECT_EQ(q.fir[1].threshold, 69);
        // The AF set-up is the grid the driver computes for the answer.
        H3aAfRequest req{};
        req.hCount = 6;
        req.vCount = 4;
        req.hSize = 200;
        req.vSize = 180;
        req.aLaw = 1;
        req.median = 1;
        req.value = 0x1234;
        req.peakMode = 1;
        H3aAfConfig want{};
        // The expected values come from the same driver function, fed with the answer's numbers.
        // What is tested is how the manager builds the request and packs the result, not the
        // driver's arithmetic.
        driver_focus_scm_config_compute(&q.window, &want, &req);
        // The masks cut the driver's wider values to the 16 or 8 low bits that the query record is
        // expected to carry.
        EXPECT_EQ((std::vector<int>{q.enable, q.afEnable, q.secondSwitch, q.zero, q.word, q.vStart, q.paxelHeight,
                                    q.hStart, q.paxelWidth, q.vCount, q.rowIncrement, q.hCount, q.lineIncrement}),
                  (std::vector<int>{1, int(want.enable), 1, 0, int(want.word & 0xFFFF), int(want.vStart & 0xFFFF),
                                    int(want.paxelHeight & 0xFF), int(want.hStart & 0xFFFF),
                                    int(want.paxelWidth & 0xFF), int(want.vCount & 0xFF),
                                    int(want.rowIncrement & 0xFF), int(want.hCount & 0xFF),
                                    int(want.lineIncrement & 0xFF)}));
        EXPECT_EQ((std::vector<int>{q.geometry[0], q.geometry[1], q.geometry[2], q.geometry[3]}),
                  (std::vector<int>{6, 4, 200, 180}));
        // Just the low byte of the answer's value is passed back: 0x1234 becomes 0x34.
        EXPECT_EQ((std::vector<int>{q.mode, q.valueLow, q.firstSwitch}), (std::vector<int>{1, 0x34, 1}));
        // The manager's own state is untouched.
        EXPECT_EQ(memcmp(&m->isp.b2, &before, sizeof before), 0);

        // Mode 10 is not a mode: traced and asked as automatic.
        q.focusMode = 10;
        ASSERT_EQ(mng_query_hwsets_af(m, &q), 0);
        EXPECT_EQ(stub_call_last(&af->calls, STUB_CALL_QUERY)->a, uint32_t(AF_MODE_AUTO));

        // Every application mode's conversion.
        const int modes[10] = {0, 6, 7, 1, 3, 8, 2, 4, 5, 9};
        // Walks the ten valid modes and reads the converted one from the family's last query
        // record. Mode 2, for example, arrives as 7.
        for (uint8_t k = 0; k < 10; ++k) {
            q.focusMode = k;
            mng_query_hwsets_af(m, &q);
            EXPECT_EQ(int(stub_call_last(&af->calls, STUB_CALL_QUERY)->a), modes[k]) << int(k);
        }

        // A refused query leaves the record as it was.
        const Cam3AFocusEntries saved = m->focus.plugin.entries;
        // The replacement fills the answer with 0x5C before it refuses, so a manager that copied
        // the answer regardless of the result would spoil the record.
        m->focus.plugin.entries.query = [](void*, AffwQueryRequest*, AffwQueryAnswer* a) -> int32_t {
            memset(a, 0x5C, sizeof *a);
            return 1;
        };
        Cam3AHwSetsQuery r;
        memset(&r, 0x33, sizeof r);
        r.focusMode = 0;
        // Copied after the focus mode is set to a valid value, so the later comparison expects no
        // difference at all.
        Cam3AHwSetsQuery copy = r;
        EXPECT_EQ(mng_query_hwsets_af(m, &r), 1);
        EXPECT_EQ(memcmp(&r, &copy, sizeof r), 0);
        // The real table goes back before the release, which deletes the focus instance through
        // it.
        m->focus.plugin.entries = saved;
        con = b.console();
        f.release();
    });
    EXPECT_NE(con.find("Invalid Focus mode 10\r\n"), std::string::npos);
}

TEST(ManagerH3a, RectanglesAreCheckedMemberByMember) {
    fwtest::Board b;
    std::string con;
    std::vector<std::vector<int>> got;
    b.run([&] {
        trace_on();
        // The first rectangle sits on accepted limits, and the second breaks all four members by
        // one step. Left and top pass from -256 to 255; width passes at 256 and fails at 257;
        // height passes at 255 and fails at 256. A refused member becomes 0, as do the negative
        // sizes in the third.
        const AffwRect in[] = {{-256, 255, 256, 255}, {256, -257, 257, 256}, {-257, 0, -1, -1}, {0, 0, 0, 0}};
        for (const AffwRect& r : in) {
            AffwRect out;
            mng_hal2fw_win_rect(&r, &out);
            got.push_back({out.left, out.top, out.width, out.height});
        }
        con = b.console();
    });
    EXPECT_EQ(got, (std::vector<std::vector<int>>{{-256, 255, 256, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
    // The trace names the member and carries the refused value, not the 0 that replaces it.
    for (const char* l : {"Invalid object position by Left: 256", "Invalid object position by Top: -257",
                          "Invalid object position by Width: 257", "Invalid object position by Height: 256"})
        EXPECT_NE(con.find(l), std::string::npos) << l;
}

TEST(ManagerH3a, FrameNumbersMapInto1To4095AndTheBufferSize) {
    fwtest::Board b;
    std::vector<uint32_t> got;
    uint32_t size = 0;
    std::string con;
    b.run([&] {
        trace_on();
        // The inputs sit around the wrap: 4096 comes back as 1 and 8190 as 4095. From 8191 on the
        // number is not wrapped further but replaced by 1; a full modulo would give 255 for
        // 0xFFFFFFFF.
        for (uint32_t n : {0u, 1u, 4095u, 4096u, 8190u, 8191u, 0xFFFFFFFFu}) got.push_back(validate_statistic_frame_number(n));
        size = driver_scm_buffer_size();
        con = b.console();
    });
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 1, 4095, 1, 4095, 1, 1}));
    // The trace shows the number as it was passed in, so the caller's value can be found although
    // 1 is returned.
    EXPECT_NE(con.find("GNRL: Error number too high 8191\r\n"), std::string::npos);
    EXPECT_EQ(size, 229104u);
}

}  // namespace
