// The rows of both tables through the component's entries and the manager:
// each row's default, each bound just inside and just outside, values with
// the top bit set against unsigned bounds, and what each refused set
// leaves (the old value); the computed gets of the focus status, the port
// definitions and the 2-D buffer dimensions; the parameters' state rule.
// Expected values are the documented ones, written here, not read from the table.
#include <gtest/gtest.h>

#include <set>

#include "cam_manager_fixture.h"
#include "camera_drv.h"
#include "fake_platform.h"

using namespace camtest;

namespace {

// One tested field of a row's structure: its byte offset and the inclusive bounds of accepted
// values. The bounds are 64 bits wide so that one type can hold both -500 and 0xFFFFFFFF, and so
// that lo - 1 and hi + 1 can be formed without wrapping. A negative lo is what makes cases_of()
// treat the word as signed.
struct Range {
    uint16_t off;
    int64_t lo, hi;  // inclusive; signed when lo is negative
    // The field is a single byte, so its largest value is 0xFF and run_rows() writes that one byte
    // instead of a word.
    bool byte = false;
};
// One set to try: the row's default structure with only this field changed. Ranges are expanded
// into cases by cases_of(); cases written by hand cover what a range cannot say, such as a hole
// among the accepted values or a word that takes 0xFFFFFFFF.
struct Case {
    uint16_t off;
    uint32_t value;
    bool ok;
    uint32_t err = OMX_ErrorBadParameter;  // the refusal when not ok
};
using Words = std::vector<std::pair<uint16_t, uint32_t>>;
// What is expected of one index on one port. A port of -1 marks a component row, whose structure
// is built without a port index. The three flags at the end change what run_rows() compares after
// a set, while the result code of the set is checked whatever they say.
struct ExpectedRow {
    uint32_t index;
    int port;
    uint32_t size;
    // Only the words that differ from a fresh structure() are listed. Equality is tested over the
    // whole buffer, so an unlisted word that comes back changed fails as well.
    Words defaults = {};
    std::vector<Range> ranges = {};
    std::vector<Case> cases = {};
    // With this set only result codes are checked and the returned bytes are ignored. Rows whose
    // computed values matter need a test that reads them, as VendorComputedGets does for the focus
    // windows.
    bool computed_get = false;  // the get does not return the stored copy
    bool stores = true;         // false: a set is accepted and stores nothing
    bool read_only = false;
};

// The cases of a range: both ends in, one past each end out, and with an
// unsigned bound values with the top bit set out (they are no negative
// numbers to it); a signed range refuses the most negative value.
std::vector<Case> cases_of(const Range& r) {
    // For {12, -100, 100} this yields -100 and 100 accepted, then -101, 101 and 0x80000000
    // refused. For {12, 0, 1} it yields 0 and 1 accepted, then 2, 0x80000000 and 0xFFFFFFFF
    // refused.
    std::vector<Case> c{{r.off, uint32_t(r.lo), true}, {r.off, uint32_t(r.hi), true}};
    const int64_t top = r.byte ? 0xFF : 0xFFFFFFFF;
    // A lower bound of 0 has nothing below it: 0 - 1 would become 0xFFFFFFFF, which is a large
    // unsigned value and is tried further down as one.
    if (r.lo < 0 || r.lo > 0) c.push_back({r.off, uint32_t(r.lo - 1), false});
    // A range that reaches the top of its field has no value above it, since hi + 1 would wrap to
    // 0 and be wrongly expected to fail. With hi at 0x7FFFFFFF this gives 0x80000000, which the
    // unsigned branch adds once more; the repeat does no harm.
    if (r.hi < top) c.push_back({r.off, uint32_t(r.hi + 1), false});
    if (!r.byte && r.lo < 0) {
        c.push_back({r.off, 0x80000000u, false});  // the most negative value
    } else if (!r.byte && r.hi < 0x80000000LL) {
        // Both values would pass an upper-bound check made in signed arithmetic, because they
        // would read as negative numbers below hi. They are left out when hi itself has the top
        // bit set, as they could then lie inside the range.
        c.push_back({r.off, 0x80000000u, false});
        c.push_back({r.off, 0xFFFFFFFFu, false});
    }
    return c;
}

// Builds the structure a get should return before anything was set: the header from structure(),
// then the row's non-zero words. It is also the starting point of each case in run_rows().
std::vector<uint8_t> default_of(const ExpectedRow& r) {
    std::vector<uint8_t> s = structure(r.size, r.port);
    for (auto& [off, v] : r.defaults) wr(s.data(), off, v);
    return s;
}

// Looks the width up by offset, because a Case does not carry it. A handwritten case at the offset
// of a byte range is therefore written as a byte too.
bool is_byte(const ExpectedRow& r, uint16_t off) {
    for (const Range& k : r.ranges)
        if (k.byte && k.off == off) return true;
    return false;
}

// The outcomes are plain data: run_rows() gathers them inside b.run(), and expect_all() turns them
// into test failures after the run has ended.
struct Outcome {
    std::string what;
    uint32_t result, want;
    bool same;  // the get returned what was expected
};

// Runs every row of `rows` through set and get: the default as read, the
// default set back, then every case from the default.
std::vector<Outcome> run_rows(Camera& cam, bool param, const std::vector<ExpectedRow>& rows) {
    std::vector<Outcome> out;
    for (const ExpectedRow& r : rows) {
        // The name appears in failure messages, and its endings are used as well: ParameterRows
        // counts the outcomes containing " default set back" to learn how many rows ran.
        const std::string name = hex(r.index) + (r.port >= 0 ? " port " + std::to_string(r.port) : "");
        const std::vector<uint8_t> def = default_of(r);
        // A new buffer is made for each get so that values left from an earlier call cannot pass
        // for the answer of this one. It needs the size, version and port that structure() puts
        // in, because the component checks them.
        std::vector<uint8_t> g = structure(r.size, r.port);
        uint32_t e = cam.get(param, r.index, g.data());
        out.push_back({name + " default", e, OMX_ErrorNone, r.computed_get || g == def});
        // Setting the default back shows that the default passes the row's own checks. The cases
        // below rest on this: they change one field of the default, so a refusal can then be put
        // down to that field.
        std::vector<uint8_t> s = def;
        e = cam.set(param, r.index, s.data());
        g = structure(r.size, r.port);
        cam.get(param, r.index, g.data());
        out.push_back({name + " default set back", e, OMX_ErrorNone, r.computed_get || g == def});
        // Handwritten cases run first, then the ones expanded from the ranges. The order does not
        // affect the results, since the stored value is back at the default before each case.
        std::vector<Case> cases = r.cases;
        for (const Range& k : r.ranges)
            for (const Case& c : cases_of(k)) cases.push_back(c);
        for (const Case& c : cases) {
            s = def;
            if (is_byte(r, c.off))
                s[c.off] = uint8_t(c.value);  // the slot's other bytes are stored without a test
            else
                wr(s.data(), c.off, c.value);
            e = cam.set(param, r.index, s.data());
            g = structure(r.size, r.port);
            cam.get(param, r.index, g.data());
            // Only an accepted set of a storing, writable row changes what a get returns. In the
            // other cases (refused, accepted without storing, read-only) the get must still return
            // the default, which is how a refused set is shown to leave the old value.
            const bool kept = c.ok && r.stores && !r.read_only;
            out.push_back({name + " w" + std::to_string(c.off) + "=" + hex(c.value), e,
                           c.ok ? uint32_t(OMX_ErrorNone) : c.err,
                           r.computed_get || g == (kept ? s : def)});
            // Puts the default back so that the next case can again compare with def. This is
            // needed only after a value was kept. The set takes a pointer to non-const data, so it
            // is given a temporary copy, which lives until the call returns.
            if (kept) cam.set(param, r.index, std::vector<uint8_t>(def).data());
        }
    }
    return out;
}

// Uses EXPECT instead of ASSERT so that one wrong row does not hide the others; each message names
// the index, port, offset and value.
void expect_all(const std::vector<Outcome>& out) {
    for (const Outcome& o : out) {
        EXPECT_EQ(o.result, o.want) << o.what;
        EXPECT_TRUE(o.same) << o.what;
    }
}

std::vector<ExpectedRow> standard_config_rows() {
    const uint32_t kMax = 0x7FFFFFFF;
    // The first row accepts values with a hole between them, which a Range cannot express:
    // 0x6EFFFFFF is in, 0x6F000000 and 0x7F000000 are out, and 0x7F000001 up to kMax is in again.
    // In the row for 0x0700001D, word 16 refuses 0x80000000 but takes 0x80000001, so only the most
    // negative number is tested as out.
    std::vector<ExpectedRow> rows = {
        {0x07000006, -1, 16, {}, {},
         {{12, 3, true}, {12, 0x6EFFFFFF, true}, {12, 0x6F000000, false}, {12, 0x7F000000, false},
          {12, 0x7F000001, true}, {12, kMax, true}, {12, 0x80000000, false}}},
        {0x0100000A, -1, 12, {}, {{8, 0, 1}}},
        {0x07000010, -1, 20, {{12, 0x10000}, {16, 0x10000}}, {{12, 0x10000, 0xE0000}, {16, 0x10000, 0xE0000}},
         {{12, 0xFFFF, false}}},
        {0x0100000C, -1, 12, {}, {{8, 0, 1}}},
        {0x07000015, -1, 16, {{12, 50}}, {{12, 0, 100}}},
        {0x07000007, -1, 20, {{16, 0x7F7F}}, {{12, 0, 1}}, {{16, 0xFFFF, true}}},
        {0x07000014, -1, 16, {}, {{12, -100, 100}}},
        {0x07000013, -1, 16, {{12, 1}}, {{12, 0, kMax}}},
        {0x0700001D, -1, 44, {{24, 1}, {28, 60}, {32, 1}, {36, 100}, {40, 1}},
         {{12, 0, 2}, {24, 0, 1}, {28, 1, 5000}, {32, 0, 1}, {36, 100, 3200}, {40, 0, 1}},
         {{16, 0x80000000, false}, {16, 0x80000001, true}, {16, kMax, true}, {20, 0xFFFFFFFF, true}}},
        {0x07000020, -1, 48, {{12, 1}},
         {{12, 0, 1}, {16, 0, 1}, {20, 0, 1}, {24, 0, 1}, {28, 0, 1}, {32, 0, 1}, {36, 0, 1}, {40, 0, 1}, {44, 0, 1}}},
        {0x07000011, -1, 20, {}, {{12, 0, 0xE0000}, {16, 0, 0xE0000}}},
        {0x07000018, -1, 16, {}, {{12, -100, 100}}},
        {0x07000012, -1, 16, {{12, 1}}, {{12, 0, 0x7F000005}}},
        {0x05000003, -1, 24, {{12, 1}}, {{12, 0, 0x7F000007}, {16, 0, 100}}, {{20, 0xFFFFFFFF, true}}},
        {0x05000007, -1, 16, {{12, 2}}, {{12, 0, 5}}},
        {0x0700000A, -1, 16, {}, {{12, 0, 1}}},
        {0x07000004, -1, 64, {}, {}, {{12, 0x80000000, true}, {60, 0xFFFFFFFF, true}}},
    };
    for (int p : {2, 3, 5}) {
        // Port 2's default colour is 27 (CbYCrY), which cannot be turned by
        // a quarter: its derived setter refuses 90 and 270.
        const bool quarter = p != 2;
        // The angles are separate values, so they are listed one by one. They are not normalised:
        // -90 and 360 are refused although they describe the same turns as 270 and 0. The angle 0
        // is the default and is covered by setting the default back.
        rows.push_back({0x0700000B, p, 16, {}, {},
                        {{12, 90, quarter}, {12, 180, true}, {12, 270, quarter}, {12, 45, false},
                         {12, uint32_t(-90), false}, {12, 360, false}}});
        rows.push_back({0x0700000C, p, 16, {}, {{12, 0, 3}}});
        rows.push_back({0x0100000B, p, 24, {}, {{12, 0, 1}, {16, 0, 1}}, {{20, 0xFFFFFFFF, true}}});
        // The first two words are bounded by kMax while the last two are stored as given. Their
        // default is kMax, yet 0xFFFFFFFF and 0 are accepted too.
        rows.push_back({0x0700000F, p, 28, {{20, kMax}, {24, kMax}}, {{12, 0, kMax}, {16, 0, kMax}},
                        {{20, 0xFFFFFFFF, true}, {24, 0, true}}});
    }
    return rows;
}

TEST(CamConfigRows, StandardConfigurationRows) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<Outcome> out;
    // The result of open() is carried out of the lambda because an ASSERT inside it would leave
    // only the lambda and let the test go on.
    bool opened = false;
    b.run([&] {
        opened = cam.open();
        if (opened) out = run_rows(cam, false, standard_config_rows());
        cam.close();
    });
    ASSERT_TRUE(opened) << b.console();
    expect_all(out);
}

// The vendor configuration rows, as documented: their defaults, every
// bound, and the rows whose get the component computes. The three rows whose
// set and get are the component's handlers over host buffers and sensor
// modes (0x7F000062, 0x7F000065, 0x7F00006D) have tests of their own below.
std::vector<ExpectedRow> vendor_config_rows() {
    const uint32_t kMax = 0x7FFFFFFF;
    // Rows with a single 0 or 1 word. The offset is a parameter because the 12-byte structures
    // have the word at 8, directly after size and version, while the 16-byte ones have it at 12. A
    // default of 0 is not listed, since a fresh structure already holds it.
    auto sw = [](uint32_t index, uint32_t size, uint16_t off, uint32_t def = 0) {
        ExpectedRow r{index, -1, size, {}, {{off, 0, 1}}};
        if (def) r.defaults.push_back({off, def});
        return r;
    };
    auto sw2 = [](uint32_t index) { return ExpectedRow{index, -1, 20, {}, {{12, 0, 1}, {16, 0, 1}}}; };
    // A signed level from -100 to 100 at 12 with a switch at 16. The second argument is the
    // default of the switch, not of the level.
    auto level = [](uint32_t index, uint32_t def16 = 0) {
        ExpectedRow r{index, -1, 20, {}, {{12, -100, 100}, {16, 0, 1}}};
        if (def16) r.defaults.push_back({16, def16});
        return r;
    };
    // The words from 12 to 56 are stored without a bound, shown by sampling the first and the last
    // of them; only the switch at 60 is checked.
    auto table = [](uint32_t index) {
        return ExpectedRow{index, -1, 64, {}, {{60, 0, 1}}, {{12, 0xFFFFFFFF, true}, {56, 0x80000000, true}}};
    };
    // The positions at 16 and 20 are signed (-255 to 255) and the sizes at 24 and 28 unsigned (0
    // to 255), so -1 is good for a position and refused for a size. The get reports the
    // component's window and not the stored one, so its bytes are not compared here.
    auto window = [](uint32_t index) {
        ExpectedRow r{index, -1, 32, {}, {{16, -255, 255}, {20, -255, 255}, {24, 0, 255}, {28, 0, 255}},
                      {{12, 0xFFFFFFFF, true}}};
        r.computed_get = true;
        return r;
    };
    // The rows of port 4 that share one layout. Offset 44 is a byte from 0 to 4 with default 1,
    // and the words at 20, 24, 36 and 48 take values with the top bit set.
    auto region4 = [&](uint32_t index, Words defs = {{44, 1}}) {
        return ExpectedRow{index, 4, 52, defs,
                           {{12, 0, 1}, {16, 0, 1}, {28, 0, kMax}, {32, 0, kMax}, {44, 0, 4, true}},
                           {{20, 0xFFFFFFFF, true}, {24, 0x80000000, true}, {36, 0xFFFFFFFF, true},
                            {48, 0xFFFFFFFF, true}, {28, 0, true}}};
    };
    auto flags = [](uint32_t index) { return ExpectedRow{index, -1, 24, {}, {{12, 0, 1}, {16, 0, 1}, {20, 0, 1}}}; };
    // The accepted values depend on the sensors present, so the test must detect a module on
    // socket 0 before it runs this row. Refusals give 0x80001009 here and not the bad-parameter
    // code that a Case has by default.
    ExpectedRow sensor{0x7F000015, -1, 16, {}, {},
                       {{12, 0, true}, {12, 1, false, 0x80001009u}, {12, 2, true},
                        {12, 0x7FFFFFFF, false, 0x80001009u}, {12, 3, false, 0x80001009u}}};
    sensor.computed_get = true;
    // The accepted items run from 0x7F000001 to 0x7F000011, so 0x7F000000 and 0x7F000012 must be
    // refused. The get answers for the item the caller names, which VendorComputedGets checks.
    ExpectedRow extra{0x7F000054, -1, 24, {{12, 0x7F000001}}, {{12, 0x7F000001, 0x7F000011}, {16, 0, 2}, {20, 0, 1}}};
    extra.computed_get = true;
    ExpectedRow status{0x7F000070, -1, 28, {}, {},
                       {{24, 0x80000000, false}, {24, 0x7FFFFFFF, true}, {24, 0x80000001, true},
                        {12, 0xFFFFFFFF, true}}};
    status.computed_get = true;
    std::vector<ExpectedRow> rows = {
        sensor,
        {0x7F000016, -1, 16, {}, {{12, 0, 3}}},
        sw(0x7F000017, 16, 12, 1),
        {0x7F000018, -1, 20, {}, {{12, 0, 1, true}}, {{16, 0xFFFFFFFF, true}}},
        {0x7F000019, -1, 16, {}, {{12, 0, 25}}},
        {0x7F00001A, -1, 16, {{12, 0xFF}}, {}, {{12, 0xFFFFFFFF, true}}},
        {0x7F00001B, -1, 16, {}, {}, {{12, 0x80000000, true}}},
        {0x7F00001C, -1, 20, {}, {{12, 0, 4}, {16, 0, 2}}},
        {0x7F00001D, -1, 20, {}, {{12, 0, 4}, {16, 0, 2}}},
        {0x7F00001E, -1, 16, {{12, 0xFF}}, {}, {{12, 0xFFFFFFFF, true}}},
        {0x7F00001F, -1, 16, {}, {}, {{12, 0xFFFFFFFF, true}}},
        {0x7F000020, -1, 36, {{16, kMax}, {20, kMax}, {24, 0xFF}, {28, 0xF}, {32, 0xFFF}}, {{12, 0, 2, true}},
         {{16, 0xFFFFFFFF, true}, {32, 0, true}}},
        sw(0x7F000021, 16, 12),
        sw(0x7F000023, 12, 8),
        sw(0x7F000026, 12, 8),
        sw(0x7F000027, 12, 8),
        {0x7F000028, -1, 24, {{16, 15}, {20, 15}}, {{12, 0, 1}}, {{16, 0xFFFFFFFF, true}}},
        sw(0x7F000029, 12, 8),
        window(0x7F00002A),
        sw(0x7F00002B, 16, 12),
        sw2(0x7F00002C), sw2(0x7F00002D), sw2(0x7F00002E), sw2(0x7F00002F),
        level(0x7F000030), level(0x7F000031, 1), level(0x7F000032), level(0x7F000033), level(0x7F000034),
        {0x7F000035, -1, 60, {}, {}, {{12, 0xFFFFFFFF, true}, {56, 0xFFFFFFFF, true}}},
        table(0x7F000036), table(0x7F000037), table(0x7F000038),
        {0x7F00003A, -1, 52, {{44, 1}}, {{12, 0, 1}, {16, 0, 1}, {44, 0, 4, true}},
         {{28, 0xFFFFFFFF, true}, {28, 0x80000000, false}, {28, 0x80000001, true}, {28, kMax, true},
          {32, 0xFFFFFFFF, true}, {32, 0x80000000, false}, {20, 0xFFFFFFFF, true}, {48, 0xFFFFFFFF, true}}},
        {0x7F000040, -1, 36, {}, {{12, 0, 1}, {16, 0, kMax}, {20, 0, kMax}, {32, 0, 1, true}},
         {{24, 0xFFFFFFFF, true}, {28, 0xFFFFFFFF, true}}},
        sw(0x7F000041, 12, 8, 1),
        {0x7F000044, -1, 20, {}, {{16, 0, 1}}, {{12, 0xFFFFFFFF, true}}},
        sw(0x7F000047, 12, 8),
        sw(0x7F000048, 12, 8),
        {0x7F000049, -1, 36, {}, {{12, 0, kMax}, {16, 0, kMax}, {32, 0, 2}},
         {{20, 0xFFFFFFFF, true}, {28, 0xFFFFFFFF, true}}},
        sw(0x7F00004D, 12, 8),
        window(0x7F00004F),
        extra,
        {0x7F000058, -1, 16, {{12, 7100}}, {{12, 2020, 7100}}},
        {0x7F000059, -1, 16, {}, {{12, 0, 4}}},
        {0x7F000060, -1, 40, {{12, 1}, {16, uint32_t(-30)}}, {{12, 0, kMax}, {16, -500, 500}, {36, 0, 1}},
         {{20, 0xFFFFFFFF, true}, {32, 0xFFFFFFFF, true}}},
        {0x7F000061, -1, 24, {{12, 1}, {16, 60}, {20, 100}}, {{12, 0, 1}, {16, 1, 5000}, {20, 100, 3200}}},
        flags(0x7F000066), flags(0x7F000067),
        {0x7F00006B, -1, 16, {}, {{12, 0, 2}}},
        {0x7F00006C, -1, 16, {}, {{12, 0, 2}}},
        status,
        {0x7F000071, -1, 36, {}, {{12, 0, 1}, {16, 0, 1}, {20, 0, 2}, {24, 0, 1}, {28, 0, 1}, {32, 0, 1}}},
    };
    // These two indexes have a row on each of the ports 0 to 5. Every port is run because each has
    // its own stored copy and default.
    for (int p = 0; p < 6; ++p) {
        rows.push_back({0x7F000001, p, 16, {}, {}, {{12, 0xFFFFFFFF, true}}});
        rows.push_back({0x7F000056, p, 24, {}, {{12, 0, 1}, {16, 0, 1}}, {{20, 0xFFFFFFFF, true}}});
    }
    rows.push_back({0x7F000022, 5, 88, {}, {{20, 0, 1}, {24, 0, 1}, {40, 0, 6}, {44, 0, 9}},
                    {{12, 0xFFFFFFFF, true}, {84, 0xFFFFFFFF, true}}});
    rows.push_back({0x7F000024, 5, 16, {}, {{12, 0, 1}}});
    rows.push_back({0x7F000042, 5, 16, {{12, 2}}, {{12, 0, 2, true}}});
    rows.push_back(region4(0x7F00003B));
    rows.push_back(region4(0x7F00003C));
    // Defaults passed here replace region4()'s own list instead of adding to it, so {44, 1} has to
    // be repeated.
    rows.push_back(region4(0x7F00003D, {{36, 80000}, {40, 20}, {44, 1}}));
    rows.push_back(region4(0x7F00003E));
    rows.push_back(region4(0x7F000050));
    rows.push_back({0x7F00003F, 4, 48, {}, {{12, 0, 1}, {20, 0, 1}, {28, 0, kMax}, {32, 0, kMax}, {44, 0, 2}},
                    {{16, 0xFFFFFFFF, true}, {24, 0xFFFFFFFF, true}}});
    return rows;
}

// A module on socket 0 with one video mode at the ports' default 15 frames
// per second (so the sensor selection of the primary sensor is possible).
const SENSOR_DESCRIPTION kDesc15 = [] {
    SENSOR_DESCRIPTION d{};
    d.width = 2592;
    d.height = 1944;
    // The rates are in 256ths of a frame per second: 15 * 256 = 3840 stands for 15. The port
    // definitions hold the same rate in 65536ths, as 0xF0000.
    d.videoModes[0] = {15 * 256, 15 * 256, 5 * 256, 0, 1280, 720};
    return d;
}();
const SENSOR_STATIC_INFO kModule15 = [] {
    SENSOR_STATIC_INFO m{};
    m.description = &kDesc15;
    m.moduleNumbers[2] = 43;
    return m;
}();

TEST(CamConfigRows, VendorConfigurationRows) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<Outcome> out;
    std::vector<ExpectedRow> rows = vendor_config_rows();
    // A set is used because one index can have rows on several ports. The rows give 64 different
    // indexes, and the three added by hand make 67, so a row dropped from the list is noticed.
    std::set<uint32_t> indexes;
    for (const ExpectedRow& r : rows) indexes.insert(r.index);
    indexes.insert({0x7F000062, 0x7F000065, 0x7F00006D});
    EXPECT_EQ(indexes.size(), 67u) << "every vendor index";
    b.run([&] {
        cam.c.detect(0, &kModule15, "primary");
        if (!cam.open()) return;
        out = run_rows(cam, false, rows);
        cam.close();
    });
    // Each row adds at least two outcomes, so an empty list means that open() failed. Without this
    // check expect_all() would pass on nothing.
    ASSERT_FALSE(out.empty()) << b.console();
    expect_all(out);
}

// The computed gets: the focus windows report the component's window, the
// extra-data enable its bit of the mask, the status row the state words.
TEST(CamConfigRows, VendorComputedGets) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    b.run([&] {
        if (!cam.open()) return;
        // The four numbers all differ, and the top is negative, so swapped fields or a lost sign
        // would show. The component keeps top before left, whereas the structure has left at 16
        // and top at 20; the get must therefore return 3 and then -7.
        cam.c.pvt.tFocusWindow = {-7, 3, 100, 200};  // top, left, width, height
        for (uint32_t index : {0x7F00002Au, 0x7F00004Fu}) {
            std::vector<uint8_t> s = structure(32);
            // The window (10, 20, 30, 40) is stored; the get reports the component's.
            wr(s.data(), 16, 10);
            wr(s.data(), 20, 20);
            wr(s.data(), 24, 30);
            wr(s.data(), 28, 40);
            r.push_back(cam.set_config(index, s.data()));
            std::vector<uint8_t> g = structure(32);
            // Marks the words at 8 and 12, which the get must leave as the caller supplied them.
            wr(g.data(), 8, 9);
            wr(g.data(), 12, 0x1234);
            r.push_back(cam.get_config(index, g.data()));
            for (uint32_t off = 8; off < 32; off += 4) r.push_back(rd(g.data(), off));
        }
        // Extra data: the bit of the caller's item, 0 outside the range.
        std::vector<uint8_t> e = structure(24);
        // Switches on the last item of the range. The next set names the item one past it and must
        // be refused with 0x80001005.
        wr(e.data(), 12, 0x7F000011);
        wr(e.data(), 20, 1);
        r.push_back(cam.set_config(0x7F000054, e.data()));
        wr(e.data(), 12, 0x7F000012);
        r.push_back(cam.set_config(0x7F000054, e.data()));
        for (uint32_t item : {0x7F000011u, 0x7F000001u, 0x7F000012u}) {
            std::vector<uint8_t> g = structure(24);
            wr(g.data(), 12, item);
            // The words at 16 and 20 start at 2 and 7. The get leaves the 2 alone and replaces the
            // 7 with the item's state: 1 for 0x7F000011, and 0 both for 0x7F000001, which was not
            // switched on, and for 0x7F000012, which is outside the range but still answered
            // without an error.
            wr(g.data(), 16, 2);
            wr(g.data(), 20, 7);
            r.push_back(cam.get_config(0x7F000054, g.data()));
            r.push_back(rd(g.data(), 16));
            r.push_back(rd(g.data(), 20));
        }
        // The state words.
        const uint32_t words[4] = {5, 0xFFFFFFFF, 0x80000000, 12};
        memcpy(cam.c.pvt.aStateWords, words, sizeof words);
        // The port word is set to 3 to show that this get leaves it alone and writes the four
        // state words from 12 on.
        std::vector<uint8_t> st = structure(28, 3);
        r.push_back(cam.get_config(0x7F000070, st.data()));
        for (uint32_t off = 8; off < 28; off += 4) r.push_back(rd(st.data(), off));
        // A port index beyond the ports.
        std::vector<uint8_t> ch = structure(16, 6);
        r.push_back(cam.set_config(0x7F000001, ch.data()));
        r.push_back(cam.get_config(0x7F000001, ch.data()));
        cam.close();
    });
    // What each window index adds to r: the results of the set and the get, the two untouched
    // words, then left, top, width and height.
    const std::vector<uint32_t> window = {0, 0, 9, 0x1234, 3, uint32_t(-7), 100, 200};
    std::vector<uint32_t> want;
    for (int i = 0; i < 2; ++i) want.insert(want.end(), window.begin(), window.end());
    want.insert(want.end(), {0, 0x80001005, 0, 2, 1, 0, 2, 0, 0, 2, 0, 0, 3, 5, 0xFFFFFFFF, 0x80000000, 12,
                             0x8000101B, 0x8000101B});
    EXPECT_EQ(r, want) << b.console();
}

// Port, version and the component row's port index.
TEST(CamConfigRows, StructureHeaders) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    std::vector<uint32_t> got;
    b.run([&] {
        if (!cam.open()) return;
        std::vector<uint8_t> rot = structure(16, 4);
        wr(rot.data(), 12, 90);
        r.push_back(cam.set_config(0x0700000B, rot.data()));  // no rotate row on port 4
        // Port 6 does not exist, while port 4 exists but has no such row; both give the same
        // bad-port error.
        wr(rot.data(), 8, 6);
        r.push_back(cam.set_config(0x0700000B, rot.data()));
        wr(rot.data(), 8, 5);
        wr(rot.data(), 12, 45);
        r.push_back(cam.set_config(0x0700000B, rot.data()));
        wr(rot.data(), 12, 180);
        r.push_back(cam.set_config(0x0700000B, rot.data()));
        // A refused set after an accepted one: the get below must still find 180, not 45 and not
        // the default 0.
        wr(rot.data(), 12, 45);
        r.push_back(cam.set_config(0x0700000B, rot.data()));
        std::vector<uint8_t> g = structure(16, 5);
        r.push_back(cam.get_config(0x0700000B, g.data()));
        got.push_back(rd(g.data(), 12));  // 180 stays
        // Versions: revision and step are not looked at.
        std::vector<uint8_t> br = structure(16);
        wr(br.data(), 12, 70);
        // The lowest byte is the major version and the next one the minor. 0x09070101 is 1.1 with
        // another revision and step and passes; 0x00000001 is 1.0, 0x00000102 is 2.1 and
        // 0x00000201 is 1.2, and these three are refused.
        for (uint32_t v : {0x09070101u, 0x00000001u, 0x00000102u, 0x00000201u}) {
            wr(br.data(), 4, v);
            r.push_back(cam.set_config(0x07000015, br.data()));
        }
        // A component row keeps the port index of its last set.
        wr(br.data(), 4, 0x101);
        wr(br.data(), 8, 7);
        r.push_back(cam.set_config(0x07000015, br.data()));
        g = structure(16);
        r.push_back(cam.get_config(0x07000015, g.data()));
        got.push_back(rd(g.data(), 8));
        got.push_back(rd(g.data(), 12));
        // A structure of the wrong size is not read further.
        std::vector<uint8_t> small = structure(15, -1, 15);
        r.push_back(cam.set_config(0x07000015, small.data()));
        r.push_back(cam.get_config(0x07000015, small.data()));
        cam.close();
    });
    const uint32_t BP = OMX_ErrorBadParameter, VM = OMX_ErrorVersionMismatch, PI = OMX_ErrorBadPortIndex;
    EXPECT_EQ(r, (std::vector<uint32_t>{PI, PI, BP, 0, BP, 0, 0, VM, VM, VM, 0, 0, BP, BP})) << b.console();
    EXPECT_EQ(got, (std::vector<uint32_t>{180, 7, 70}));
}

// The focus status from the component's focus state and window.
TEST(CamConfigRows, FocusStatus) {
    // Bit k stands for the cell word at offset 16 + 4 * k, so the order of these names is the
    // order of the cells in the structure: centre, left, right, top, bottom, then the corners.
    enum : uint32_t { C = 1, L = 2, R = 4, T = 8, B = 16, TL = 32, TR = 64, BL = 128, BR = 256 };
    // The expected cells agree with a 3 by 3 grid split at 85 and 170: the window's centre picks a
    // cell, and the neighbours its edges reach are added. A 90 by 90 window at 0, 0 has its centre
    // at 45, 45, in the top left cell, and reaches past 85 both ways, which adds left, top and
    // centre. Cells are reported only in state 2; the whole window in state 0 gives none.
    struct Row {
        uint8_t state;
        int16_t top, left;
        uint16_t width, height;
        uint32_t status, cells;
    } rows[] = {
        {2, 100, 100, 40, 40, 2, C},
        {2, 0, 0, 255, 255, 2, C | L | R | T | B | TL | TR | BL | BR},
        {0, 0, 0, 255, 255, 1, 0},
        {1, 100, 100, 40, 40, 3, 0},
        {3, 100, 100, 40, 40, 0, 0},
        {4, 100, 100, 40, 40, 0, 0},
        {9, 100, 100, 40, 40, 0x55, 0},   // unknown state: the caller's status stays
        {2, 0, 0, 90, 90, 2, TL | L | T | C},
        {2, 0, 0, 40, 40, 2, TL},
        {2, 0, 0, 40, 90, 2, TL | L},
        {2, 0, 100, 40, 40, 2, T},          // cell 1, reaching nothing
        {2, 0, 60, 120, 100, 2, T | C | TL | L | TR | R},  // cell 1, every side
        {2, 180, 180, 40, 40, 2, BR},
        {2, 150, 150, 60, 60, 2, BR | R | B | C},
        {2, 100, 0, 40, 90, 2, L | BL},     // cell 3
        {2, -200, 0, 10, 10, 2, 0},         // a negative top wraps off the grid
        {2, 200, 0, 10, 200, 2, 0},         // centre below the grid: cell 9
    };
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<std::vector<uint32_t>> got;
    std::vector<uint32_t> set_result;
    b.run([&] {
        if (!cam.open()) return;
        for (const Row& r : rows) {
            cam.c.pvt.nFocusState = r.state;
            cam.c.pvt.tFocusWindow = {r.top, r.left, r.width, r.height};
            std::vector<uint8_t> s = structure(52, 3);  // nPortIndex 3: stays
            // The status and the cells start with values the get does not produce itself. A cell
            // still at 7 was not written, and 0x55 must survive when the focus state is unknown.
            wr(s.data(), 12, 0x55);
            for (uint32_t i = 0; i < 9; ++i) wr(s.data(), 16 + 4 * i, 7);
            // Element 0 is the result of the get and element 1 + i is word i of the structure, so
            // the status at offset 12 is g[4] and the cells are g[5] to g[13].
            std::vector<uint32_t> g{uint32_t(cam.get_config(0x07000021, s.data()))};
            for (uint32_t i = 0; i < 13; ++i) g.push_back(rd(s.data(), 4 * i));
            got.push_back(g);
        }
        // Read-only: accepted, nothing changes.
        std::vector<uint8_t> s = structure(52);
        wr(s.data(), 12, 2);
        set_result.push_back(cam.set_config(0x07000021, s.data()));
        // Opens and cancels a transaction, which shows that the accepted but ignored set left none
        // open in the manager.
        set_result.push_back(cam.idle());
        cam.close();
    });
    ASSERT_EQ(got.size(), std::size(rows)) << b.console();
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const std::vector<uint32_t>& g = got[i];
        EXPECT_EQ(g[0], 0u);
        EXPECT_EQ(g[1], 52u);
        EXPECT_EQ(g[2], 0x101u);
        EXPECT_EQ(g[3], 3u) << "nPortIndex as supplied";
        EXPECT_EQ(g[4], rows[i].status);
        uint32_t cells = 0;
        for (uint32_t k = 0; k < 9; ++k) {
            // Requires exactly 0 or 1, because the loop below would also count a leftover 7 as a
            // set cell.
            EXPECT_LE(g[5 + k], 1u);
            cells |= g[5 + k] ? 1u << k : 0;
        }
        EXPECT_EQ(cells, rows[i].cells);
    }
    EXPECT_EQ(set_result, (std::vector<uint32_t>{0, 1}));
}

TEST(CamConfigRows, CallbackRequest) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    b.run([&] {
        if (!cam.open()) return;
        std::vector<uint8_t> s = structure(20);
        // The enable word must be 0 or 1, so 2 and 0xFFFFFFFF are refused with 0x80001005.
        // 0x07000020 is an index without a callback flag, so it gives 0x80001019 even with a good
        // enable value.
        const std::pair<uint32_t, uint32_t> sets[] = {
            {0x07000021, 2}, {0x07000020, 1}, {0x7F00005E, 0xFFFFFFFF}, {0x07000021, 1}, {0x7F00005E, 0}};
        for (auto [index, enable] : sets) {
            wr(s.data(), 12, index);
            wr(s.data(), 16, enable);
            r.push_back(cam.set_config(0x6F100001, s.data()));
        }
        // The get answers from the flag of the index it names; another index
        // has none.
        std::vector<uint8_t> g = structure(20);
        wr(g.data(), 12, 0x07000020);
        // The 9 shows that the refused get still writes the word: it must come back as 0.
        wr(g.data(), 16, 9);
        r.push_back(cam.get_config(0x6F100001, g.data()));
        r.push_back(rd(g.data(), 16));
        cam.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0x80001005, 0x80001019, 0x80001005, 0, 0, 0x80001019, 0}))
        << b.console();
}

// The callback flags themselves, in the tree a get reads.
TEST(CamConfigRows, CallbackRequestReadsTheFlags) {
    i2c_test::FwBoard b;
    Component c;
    std::vector<uint32_t> r;
    b.run([&] {
        // This test calls the descriptor's functions directly on a tree of its own, without a
        // manager. A vector of words keeps the tree aligned to four bytes; root starts after one
        // spare word and has CAM_CONFIG_TREE_SIZE bytes behind it.
        std::vector<uint32_t> words(1 + CAM_CONFIG_TREE_SIZE / 4);
        uint8_t* root = reinterpret_cast<uint8_t*>(words.data() + 1);
        CAM_SUPER_CFG_DESCRIPTOR d;
        cam_super_cfg_plugin_fill(&d, c.h());
        CONF_DESC_DEFAULT_REQUEST dr{reinterpret_cast<CONF_NODE_HEADER*>(root), uint32_t(OMX_ErrorUndefined)};
        cam_super_cfg_plugin_default(&d.tHeader, &dr);
        // The flags are written after the default call so that they hold when the gets run. They
        // differ, 1 for 0x07000021 and 0 for 0x7F00005E, so reading the wrong flag gives the wrong
        // answer for both.
        root[SYS_CONFIG_OFFSET + 0x1A1B] = 1;
        root[SYS_CONFIG_OFFSET + 0x1A1C] = 0;
        for (uint32_t index : {0x07000021u, 0x7F00005Eu}) {
            std::vector<uint8_t> g = structure(20);
            wr(g.data(), 12, index);
            CONF_INDEX_PARAM pair{0x6F100001, g.data()};
            // The result starts as OMX_ErrorUndefined, so a 0 read back below must have been
            // written by the call. The function's return value and nResult are separate answers,
            // and both are checked.
            CONF_DESC_REQUEST req{0, &pair, reinterpret_cast<CONF_NODE_HEADER*>(root), uint32_t(OMX_ErrorUndefined)};
            r.push_back(cam_super_cfg_plugin_get(&d.tHeader, &req));
            r.push_back(req.nResult);
            r.push_back(rd(g.data(), 16));
        }
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 1, 0, 0, 0}));
}

// ---- parameters -----------------------------------------------------------------------

Words port_definition(int p) {
    // eDir 12, counts 16 and 20, nBufferSize 24, bEnabled 28, eDomain 36,
    // format from 40, bBuffersContiguous 88, nBufferAlignment 92.
    Words w = {{28, 1}, {88, 1}};
    // Adds the words the video ports 1 to 4 share. The default sizes are stride times height: port
    // 1 has 352 * 144 = 50688 and port 2 has 640 * 240 = 153600. Port 4 is different, with height
    // 0 and a size equal to its stride. 0xF0000 is 15 frames per second in 16.16 fixed point.
    auto video = [&](uint32_t dir, uint32_t n, uint32_t size, uint32_t fw, uint32_t fh, uint32_t stride,
                     uint32_t align) {
        Words v = {{12, dir}, {16, n}, {20, n}, {24, size}, {36, 1}, {48, fw}, {52, fh}, {56, stride},
                   {68, 0xF0000}, {80, 27}, {92, align}};
        w.insert(w.end(), v.begin(), v.end());
    };
    switch (p) {
    case 0: w.insert(w.end(), {{12, 0}, {16, 1}, {20, 1}, {24, 48}, {36, 3}, {40, 0}, {92, 32}}); break;
    case 1: video(0, 3, 50688, 176, 144, 352, 32); break;
    case 2: video(1, 3, 153600, 320, 240, 640, 128); break;
    case 3: video(1, 1, 50688, 176, 144, 352, 128); break;
    case 4:
        video(1, 1, 102400, 102400, 0, 102400, 32);
        w.push_back({76, 1});
        break;
    default:
        // Port 5 is in the image domain, whose format is laid out differently from the video one:
        // the colour format is at 72 and not at 80, and there is no frame rate.
        w.insert(w.end(), {{12, 1}, {16, 1}, {20, 1}, {24, 614400}, {36, 2}, {48, 640}, {52, 480}, {56, 1280},
                           {68, 0}, {72, 27}, {92, 32}});
    }
    return w;
}

std::vector<ExpectedRow> parameter_rows() {
    const uint32_t kMax = 0x7FFFFFFF;
    // A pattern for the read-only rows. Setting 9 in either word must succeed, yet the get must
    // still return the defaults filled in below.
    ExpectedRow ro = {0, -1, 16, {}, {}, {{8, 9, true}, {12, 9, true}}};
    ro.read_only = true;
    std::vector<ExpectedRow> rows;
    for (auto [index, defs] : std::vector<std::pair<uint32_t, Words>>{
             {0x01000002, {}}, {0x01000005, {{8, 1}}}, {0x01000004, {{8, 4}, {12, 1}}}, {0x01000003, {{8, 1}, {12, 5}}}}) {
        ExpectedRow r = ro;
        r.index = index;
        r.defaults = defs;
        rows.push_back(r);
    }
    ExpectedRow name = {0x7F00005B, -1, 140, {}, {}, {{8, 3, true}, {12, 0x41414141, true}}};
    // A set of this row is accepted and has no effect, and its get is computed, so only the result
    // codes are checked.
    name.stores = false;
    name.computed_get = true;  // the name of the slot asked for (the test names slot 0)
    std::vector<ExpectedRow> more = {
        {0x05000002, -1, 16, {{12, 2}}, {{12, 0, 5}}},
        {0x7F00004A, -1, 16, {}, {{12, 0, 2}}},
        {0x7F00004B, -1, 12, {}, {{8, 0, 1}}},
        {0x7F00004C, -1, 12, {}, {{8, 0, 1}}},
        {0x7F00004E, -1, 16, {{12, 1}}, {{12, 0, 1}}},
        {0x7F000052, -1, 12, {}, {{8, 0, 1}}},
        {0x7F000053, -1, 16, {}, {{12, 0, 2}}},
        name,
        {0x7F00005C, -1, 20, {}, {}, {{8, 0xFFFFFFFF, true}, {16, 0x80000000, true}}},
        {0x7F000025, -1, 12, {{8, 13}}},
        {0x7F00005A, -1, 12, {}, {{8, 0, 1}}},
        {0x01000001, -1, 16, {}, {}, {{8, 0xFFFFFFFF, true}}},
        {0x7F000068, -1, 16, {}, {{12, 0, 1}}},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    // The default frame sizes by port, the same as in port_definition(). The entry for port 0 is
    // not used, because the loop leaves out that port's 2-D row.
    const uint32_t dims[6][2] = {{0, 0}, {176, 144}, {320, 240}, {176, 144}, {102400, 0}, {640, 480}};
    for (int p = 0; p < 6; ++p) {
        rows.push_back({0x02000001, p, 96, port_definition(p)});  // the base's bEnabled is TRUE here
        rows.push_back({0x02000002, p, 16, {}, {{12, 0, 2}}});
        rows.push_back({0x7F000055, p, 16, {{12, 1}}, {{12, 0, 1}}});
        // Port 0 has the three rows above but none of those that follow.
        if (p == 0) continue;
        if (p != 2) {  // port 2's dimensions come from SYS_CONFIG
            const uint32_t words = p == 4 ? 16 : 128;
            // The dimensions are worked out from the port's definition, so a set is accepted but
            // not stored: after writing 7 or 0xFFFFFFFF the get must return the same numbers as
            // before. The first two words are 128, or 16 on port 4.
            ExpectedRow d = {0x7F000057, p, 28, {{12, words}, {16, words}, {20, dims[p][0]}, {24, dims[p][1]}}, {},
                         {{12, 7, true}, {20, 0xFFFFFFFF, true}}};
            d.stores = false;
            rows.push_back(d);
        }
        if (p == 2 || p == 3 || p == 5)
            rows.push_back({0x07000002, p, 40, {{32, kMax}, {36, kMax}}, {{16, 0, 1}}, {{12, 0xFFFFFFFF, true}}});
    }
    rows.push_back({0x7F00006A, 2, 20, {{12, 1}, {16, 128}}, {{12, 0, kMax}}, {{16, 0xFFFFFFFF, true}}});
    rows.push_back({0x05000006, 5, 288, {}, {{12, 0, 5}}, {{284, 0xFFFFFFFF, true}}});
    rows.push_back({0x05000004, 5, 16, {{12, 90}}, {{12, 1, 100}}});
    rows.push_back({0x05000005, 5, 80, {}, {{12, 0, 3}}});
    rows.push_back({0x7F000045, 5, 40, {}, {{12, 0, 1, true}, {32, 0, 43}}, {{36, 0xFFFFFFFF, true}}});
    rows.push_back({0x7F000043, 5, 16, {{12, 0x800000}}, {}, {{12, 0xFFFFFFFF, true}}});
    rows.push_back({0x7F000051, 5, 20, {}, {{16, 0, kMax}}, {{12, 0xFFFFFFFF, true}}});
    // No ranges or cases: only the default is read, set back and read again.
    rows.push_back({0x7F000046, 5, 36, {{12, 288}, {16, 352}, {20, 2}, {24, 0}, {28, 50}, {32, 64000}}});
    return rows;
}

TEST(CamConfigRows, ParameterRows) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<Outcome> out;
    b.run([&] {
        cam.c.detect(0, nullptr, "primary");
        if (!cam.open()) return;
        out = run_rows(cam, true, parameter_rows());
        cam.close();
    });
    ASSERT_FALSE(out.empty()) << b.console();
    expect_all(out);
    size_t rows = 0;
    // Each row gives exactly one such outcome. The total is 4 read-only rows, 13 component rows,
    // 18 rows for three indexes on six ports, 4 rows of 2-D dimensions, 3 rows on ports 2, 3 and
    // 5, and 8 single rows at the end, which makes 50.
    for (const Outcome& o : out) rows += o.what.find(" default set back") != std::string::npos;
    EXPECT_EQ(rows, 50u) << "every parameter row but port 2's 2-D dimensions";
}

// Parameters change only in Loaded or on a disabled port; a port
// definition reports the base's live enabled flag.
TEST(CamConfigRows, ParameterStateRuleAndLiveFlags) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    b.run([&] {
        if (!cam.open()) return;
        // The state is written straight into the base, without a state transition, so only the
        // parameter rule is being tested.
        cam.c.pvt.tBase.tCurState = OMX_StateIdle;
        std::vector<uint8_t> q = structure(16, 5);
        wr(q.data(), 12, 50);
        r.push_back(cam.set_param(0x05000004, q.data()));  // port 5 enabled
        // Disabling the port in the base's live definition is enough to allow the same set that
        // was refused in the line before, although the camera is still in Idle.
        cam.c.live[5].bEnabled = OMX_FALSE;
        r.push_back(cam.set_param(0x05000004, q.data()));
        std::vector<uint8_t> g = structure(16, 5);
        cam.get_param(0x05000004, g.data());
        r.push_back(rd(g.data(), 12));
        std::vector<uint8_t> flash = structure(16);
        wr(flash.data(), 12, 1);
        // A component parameter belongs to no port, so a disabled port cannot make it acceptable;
        // outside Loaded it is refused.
        r.push_back(cam.set_param(0x05000002, flash.data()));  // a component parameter outside Loaded
        // The stored definition says enabled; the base's flag decides.
        cam.c.live[3].bEnabled = OMX_FALSE;
        std::vector<uint8_t> pd = structure(96, 3);
        r.push_back(cam.get_param(0x02000001, pd.data()));
        r.push_back(rd(pd.data(), 28));
        pd = structure(96, 2);
        cam.get_param(0x02000001, pd.data());
        r.push_back(rd(pd.data(), 28));
        // SetParameter in Invalid is processed, SetConfig is not.
        cam.c.pvt.tBase.tCurState = OMX_StateInvalid;
        wr(q.data(), 12, 60);
        // This is accepted because port 5 is still disabled. It stores 60, which is read back only
        // after the state is Loaded again, since a get is refused in Invalid.
        r.push_back(cam.set_param(0x05000004, q.data()));
        std::vector<uint8_t> br = structure(16);
        r.push_back(cam.set_config(0x07000015, br.data()));
        r.push_back(cam.get_param(0x05000004, g.data()));
        cam.c.pvt.tBase.tCurState = OMX_StateLoaded;
        cam.get_param(0x05000004, g.data());
        r.push_back(rd(g.data(), 12));
        cam.close();
    });
    const uint32_t IS = OMX_ErrorIncorrectStateOperation;
    EXPECT_EQ(r, (std::vector<uint32_t>{IS, 0, 50, IS, 0, 0, 1, 0, IS, IS, 60})) << b.console();
}

// Port 5's 2-D buffer at its default definition, by camera mode and port 2's
// frame packing.
TEST(CamConfigRows, TwoDimensionalBufferOfPort5) {
    // Port 5's default frame is 640 by 480. In mode 8, packing 2 doubles the width to 1280 and
    // packing 1 doubles the height to 960, while packing 0 leaves both. Modes 13 and 9 ignore the
    // packing.
    struct Row {
        uint32_t mode, packing, width, height;
    } rows[] = {{8, 2, 1280, 480}, {8, 1, 640, 960}, {8, 0, 640, 480}, {13, 2, 640, 480}, {9, 1, 640, 480}};
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<std::vector<uint32_t>> got;
    // These are static because the module keeps a pointer to the description and the camera is
    // given a pointer to the module, so both must outlive the run.
    static const SENSOR_DESCRIPTION desc{};
    static const SENSOR_STATIC_INFO module = sensor_module(&desc);
    b.run([&] {
        cam.c.detect(0, &module, "primary");  // camera mode 8 needs a sensor
        if (!cam.open()) return;
        for (const Row& r : rows) {
            std::vector<uint8_t> mode = structure(12);
            wr(mode.data(), 8, r.mode);
            std::vector<uint8_t> pack = structure(20, 2);
            wr(pack.data(), 12, r.packing);
            wr(pack.data(), 16, 128);
            std::vector<uint32_t> g{uint32_t(cam.set_param(0x7F000025, mode.data())),
                                   uint32_t(cam.set_param(0x7F00006A, pack.data()))};
            // Port 1 is read after port 5 to show that mode and packing do not touch another port:
            // it must stay at 176 by 144 in each row.
            for (int port : {5, 1}) {
                std::vector<uint8_t> d = structure(28, port);
                g.push_back(cam.get_param(0x7F000057, d.data()));
                g.push_back(rd(d.data(), 20));
                g.push_back(rd(d.data(), 24));
            }
            got.push_back(g);
        }
        cam.close();
    });
    // This must stop the test when open() failed, as the loop below indexes got once per row.
    ASSERT_EQ(got.size(), std::size(rows)) << b.console();
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(got[i], (std::vector<uint32_t>{0, 0, 0, rows[i].width, rows[i].height, 0, 176, 144})) << "row " << i;
}

}  // namespace
