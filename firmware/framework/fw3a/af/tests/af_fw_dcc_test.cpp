// The auto-focus tuning records: each parser decodes what the generator
// wrote from a description, field by field; foreign layouts, lists that do
// not fit and truncated components are refused without keeping anything.
#include <nlohmann/json.hpp>

#include <memory>
#include <random>

#include "af_fw_dcc.h"
#include "dcc_decode.h"
#include "dcc_fixture.h"
#include "dcc_read.h"

namespace {

using namespace dcc_test;
using json = nlohmann::json;

// One parser under test with everything the loops need to drive it: `layout` describes both the
// generator's input and the record expected back, `alg` selects the component in the database and
// at the server, and `name` marks failures. A new record type gets its decode, refusal and
// truncation checks from one more row in kMembers.
struct Member {
    const char* name;
    uint8_t alg;
    const DccLayout* layout;
    DccParser parse;
};
// The order matters to the row-table test, which takes the framework and caf rows as kMembers[2]
// and kMembers[3]. The algorithm numbers also enter the random seeds, so changing one changes that
// parser's test data.
const Member kMembers[] = {
    {"af search", 31, &DCC_LAYOUT_AF_SEARCH, affw_dcc_parse_af},
    {"lens control", 29, &DCC_LAYOUT_LENS_CONTROL, affw_dcc_parse_hllc},
    {"af framework", 30, &DCC_LAYOUT_AF_FRAMEWORK, affw_dcc_parse_affw},
    {"caf", 32, &DCC_LAYOUT_CAF, affw_dcc_parse_caf},
};

// Shared by value_of, fields_of and the byte noise. The decode, refusal and truncation tests
// reseed it for each case, so a failing case gets the same values whatever ran before it. The
// row-table test does not reseed and therefore asserts on lists and their counts, not on random
// fixed fields.
std::mt19937 g_rng;
// Draws one 32-bit number and cuts it to the range of the type. The signed types go through a
// narrowing cast, so 0xFFF5 drawn for a DCC_S16 becomes -11. The result is 64 bits wide so that a
// large DCC_U32 and a negative DCC_S32 both reach the JSON unchanged. A type not listed, such as
// DCC_ACC, gets 0.
int64_t value_of(DccFieldType t) {
    uint32_t v = g_rng();
    switch (t) {
    case DCC_U8: case DCC_LIST32_U8: return v & 0xFF;
    case DCC_U16: case DCC_LIST32_U16: case DCC_ROWS32_U16: return v & 0xFFFF;
    case DCC_S16: case DCC_LIST32_S16: case DCC_ROWS32_S16: return int64_t(int16_t(v));
    case DCC_U32: case DCC_LIST32_U32: return v;
    case DCC_S32: case DCC_LIST32_S32: return int64_t(int32_t(v));
    default: return 0;
    }
}
// Bytes of one value, which is also its alignment in the record. The default of 4 stands for the
// 32-bit types; expect_record handles groups before it asks for a width.
uint32_t width_of(DccFieldType t) {
    switch (t) {
    case DCC_U8: case DCC_LIST32_U8: case DCC_ACC: return 1;
    case DCC_U16: case DCC_S16: case DCC_LIST32_U16: case DCC_LIST32_S16: case DCC_ROWS32_U16: case DCC_ROWS32_S16:
        return 2;
    default: return 4;
    }
}
// Tells read_at whether to extend the sign. Without it a stored 16-bit -11 would be read as 65525
// and not match the number in the description.
bool is_signed(DccFieldType t) {
    return t == DCC_S16 || t == DCC_S32 || t == DCC_LIST32_S16 || t == DCC_LIST32_S32 || t == DCC_ROWS32_S16;
}

// Random fields of a layout; every list gets `entries` entries (-1: 0 to 3 at random).
json fields_of(const DccLayout& l, int entries) {
    // Keys are the layout's field names, and expect_record looks the values up by the same names.
    // Even a single value is stored as an array, so both sides index every field alike.
    json o = json::object();
    for (uint16_t i = 0; i < l.fieldCount; ++i) {
        const DccField& f = l.fields[i];
        json a = json::array();
        // Drawn per field, so with random lengths two lists of one record can differ; sub-records
        // draw their own lengths through the recursive call.
        int n = entries >= 0 ? entries : int(g_rng() % 4);
        switch (f.type) {
        case DCC_GROUP:
            for (uint16_t k = 0; k < f.count; ++k) a.push_back(fields_of(*f.sub, entries));
            break;
        case DCC_LIST32_GROUP:
            for (int k = 0; k < n; ++k) a.push_back(fields_of(*f.sub, entries));
            break;
        case DCC_LIST32_U8: for (int k = 0; k < n; ++k) a.push_back(value_of(f.type)); break;
        case DCC_LIST32_U16: case DCC_LIST32_S16: case DCC_LIST32_U32: case DCC_LIST32_S32: case DCC_ROWS32_U16:
        case DCC_ROWS32_S16:
            // Entries are stored flat, not as nested arrays: two entries of a field with count 11
            // give one array of 22 values.
            for (int k = 0; k < n * f.count; ++k) a.push_back(value_of(f.type));
            break;
        default: for (uint16_t k = 0; k < f.count; ++k) a.push_back(value_of(f.type)); break;
        }
        o[f.name] = a;
    }
    return o;
}

// Copies the bytes out because `p` may sit at any offset of a byte buffer. A single byte is
// returned unsigned, which fits is_signed: it names no one-byte type.
int64_t read_at(const uint8_t* p, uint32_t width, bool sign) {
    if (width == 1) return *p;
    if (width == 2) {
        uint16_t u;
        memcpy(&u, p, 2);
        return sign ? int64_t(int16_t(u)) : int64_t(u);
    }
    uint32_t u;
    memcpy(&u, p, 4);
    return sign ? int64_t(int32_t(u)) : int64_t(u);
}

// The record `v` must decode to, walked with the C layout rules (natural
// alignment) independently of the decoder's own offsets.
uint32_t expect_record(const DccLayout& l, const json& v, const uint8_t* rec, const std::string& what) {
    // `align` collects the largest alignment met on the way; the return statement needs it to pad
    // the end of the record.
    uint32_t off = 0, align = 1;
    auto aligned = [&](uint32_t al) {
        // Rounds up to the next multiple: offset 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8.
        off = (off + al - 1) / al * al;
        align = std::max(align, al);
    };
    for (uint16_t i = 0; i < l.fieldCount; ++i) {
        const DccField& f = l.fields[i];
        const json& a = v[f.name];
        std::string w = what + "." + f.name;
        switch (f.type) {
        case DCC_GROUP: {
            uint32_t start = off;
            // a sub-record's alignment: probe with a dry walk
            for (uint16_t k = 0; k < f.count; ++k) {
                aligned(dcc_record_align(*f.sub));
                // The recursive call returns the padded size of the sub-record, so the next
                // element of the group starts at the right stride.
                off += expect_record(*f.sub, a[k], rec + off, w + "[" + std::to_string(k) + "]");
            }
            (void)start;
            break;
        }
        case DCC_LIST32_GROUP: case DCC_LIST32_U8: case DCC_LIST32_U16: case DCC_LIST32_S16: case DCC_LIST32_U32:
        case DCC_LIST32_S32: case DCC_ROWS32_U16: case DCC_ROWS32_S16: {
            // In the record a list is a 32-bit count followed directly by a pointer to the
            // entries. The entries live elsewhere, so `off` moves on by the count and the pointer
            // alone, however long the list is.
            aligned(std::max<uint32_t>(4, alignof(void*)));
            uint32_t n;
            const uint8_t* p;
            memcpy(&n, rec + off, 4);
            memcpy(&p, rec + off + 4, sizeof p);
            off += 4 + uint32_t(sizeof p);
            // An empty list has to decode to a null pointer, and a list with entries must not.
            EXPECT_EQ(p == nullptr, a.empty()) << w;
            if (f.type == DCC_LIST32_GROUP) {
                EXPECT_EQ(n, a.size()) << w;
                uint32_t size = dcc_record_size(*f.sub);
                // EXPECT_EQ does not stop the walk, so the loop is also bounded by the pointer and
                // by the decoded count. A wrong count is then reported without reading past the
                // entries that exist.
                for (size_t k = 0; p && k < a.size() && k < n; ++k)
                    expect_record(*f.sub, a[k], p + k * size, w + "[" + std::to_string(k) + "]");
                break;
            }
            bool rows = f.type == DCC_ROWS32_U16 || f.type == DCC_ROWS32_S16;
            uint32_t per = f.type == DCC_LIST32_U8 ? 1 : f.count;
            // The count means different things by type. For row tables it is the number of values,
            // so two rows of eleven are stored as 22; for other lists it is the number of entries,
            // so two entries of three values are stored as 2 and compared as 2 x 3 = 6.
            EXPECT_EQ(rows ? n : n * per, a.size()) << w << " count";
            for (size_t k = 0; p && k < a.size(); ++k)
                EXPECT_EQ(read_at(p + k * width_of(f.type), width_of(f.type), is_signed(f.type)), a[k].get<int64_t>())
                    << w << "[" << k << "]";
            break;
        }
        default: {
            uint32_t wd = width_of(f.type);
            aligned(wd);
            for (uint16_t k = 0; k < f.count; ++k)
                EXPECT_EQ(read_at(rec + off + k * wd, wd, is_signed(f.type)), a[k].get<int64_t>()) << w << "[" << k << "]";
            off += wd * f.count;
            break;
        }
        }
    }
    // Pads the end so that records can follow each other in an array: 10 bytes with alignment 4
    // become 12.
    return (off + align - 1) / align * align;
}

// The default module number is the one the decode test starts its server with; a component under
// another number would be for a different camera module.
json component(const Member& m, const json& fields, int module = 42) {
    return {{"module", module}, {"alg", m.alg}, {"layout", m.layout->name}, {"general", fields}};
}

// The data offset of a field that only fixed fields precede.
uint32_t data_offset(const DccLayout& l, const char* name) {
    uint32_t at = 0;
    for (uint16_t i = 0; i < l.fieldCount && strcmp(l.fields[i].name, name) != 0; ++i) {
        // A counted list has no fixed length in the data, so the sum below would mean nothing
        // behind one.
        EXPECT_FALSE(dcc_is_list32(l.fields[i].type)) << name;
        // Wraps the single field in a layout of its own so that dcc_layout_fixed_size gives the
        // bytes of just this field.
        DccLayout one{"", 0xFF, &l.fields[i], 1};
        at += dcc_layout_fixed_size(one);
    }
    return at;
}
// The first counted list of a layout.
const char* first_list(const DccLayout& l) {
    for (uint16_t i = 0; i < l.fieldCount; ++i)
        if (dcc_is_list32(l.fields[i].type)) return l.fields[i].name;
    return "";
}

// Parses `data` as the server does: inside the guard of its part.
int32_t guarded_parse(const Member& m, const uint8_t* data, uint32_t size, void* rec, bool* overrun) {
    // The guard brackets a single parse, and the value of dcc_guard_end is where `overrun` comes
    // from, so it is collected after a refused parse too. The checksum handed over is the layout's
    // own, which takes the parser past its layout check.
    dcc_guard_begin(data, size, nullptr, 0, nullptr, 0);
    int32_t r = m.parse(data, nullptr, nullptr, rec, nullptr, nullptr, dcc_layout_checksum(*m.layout));
    *overrun = dcc_guard_end() != 0;
    return r;
}

// The payload bytes of a description, written by the generator: the
// general data of a one-component database (header word 16 is its size,
// the data follows the 80-byte header and the empty use-case table).
std::vector<uint8_t> payload_of(const Member& m, const json& fields) {
    auto db = generate(json{{"components", json::array({component(m, fields)})}}.dump());
    // The component's header: word 1 the algorithm, word 5 the checksum.
    uint32_t sum = dcc_layout_checksum(*m.layout);
    // Tries each byte offset that leaves room for an 80-byte header. Checksum and algorithm must
    // both match, which makes a chance hit inside the data unlikely.
    for (size_t at = 0; at + 80 <= db.size(); ++at) {
        if (uint32_t(le32(db, at + 20)) == sum && uint32_t(le32(db, at + 4)) == m.alg) {
            uint32_t gsize = uint32_t(le32(db, at + 64));
            // Without use cases the general data ends the component, the last of the database.
            size_t g = db.size() - gsize;
            return std::vector<uint8_t>(db.begin() + long(g), db.end());
        }
    }
    // ADD_FAILURE records the failure but lets the test run on, so an empty vector is returned for
    // the callers.
    ADD_FAILURE() << "component not found";
    return {};
}

TEST(AfTuningParsers, DecodeWhatTheGeneratorWrote) {
    for (const Member& m : kMembers) {
        for (int entries : {-1, 0, 1, 3}) {
            // The added 1 turns the -1 for random lengths into 0. Algorithm 31 uses seeds 3100 to
            // 3104, and the factor 100 keeps the parsers' seeds apart.
            g_rng.seed(m.alg * 100u + uint32_t(entries + 1));
            json fields = fields_of(*m.layout, entries);
            auto db = generate(json{{"components", json::array({component(m, fields)})}}.dump());
            // The fill makes a field that the parser leaves unwritten show up as a mismatch; over
            // zeroed memory an unwritten 0 would pass.
            std::vector<uint8_t> rec(dcc_record_size(*m.layout), 0xAB);
            int32_t r = -9;
            fwtest::Board b;
            Server s;
            b.run([&] {
                s.start(db, 42);
                void* ctx[3] = {rec.data(), nullptr, nullptr};
                r = int32_t(s.get(m.alg, m.parse, ctx, nullptr));
                // The server is shut down before the record is compared, so the decoded lists must
                // not depend on a running server.
                s.disconnect();
                s.deinit();
                EXPECT_EQ(r, 0) << m.name;
                // Leaves this lambda only; the loops go on with the next length and parser. The
                // record of a failed parse is neither compared nor released.
                if (r != 0) return;
                expect_record(*m.layout, fields, rec.data(), std::string(m.name) + "/" + std::to_string(entries));
                dcc_decode_free(m.layout, rec.data());
            });
        }
    }
}

TEST(AfTuningParsers, RefusalsKeepNothing) {
    fwtest::Board board;
    board.run([&] {
    for (const Member& m : kMembers) {
        g_rng.seed(m.alg);
        // Two entries in each list make the count of 3 tried below exactly one more than was
        // written.
        auto data = payload_of(m, fields_of(*m.layout, 2));
        std::vector<uint8_t> rec(dcc_record_size(*m.layout), 0xAB), untouched = rec;
        // Another layout's checksum: -1, nothing written.
        EXPECT_EQ(m.parse(data.data(), nullptr, nullptr, rec.data(), nullptr, nullptr, dcc_layout_checksum(*m.layout) ^ 1),
                  -1)
            << m.name;
        // A layout mismatch leaves the destination byte for byte as it was, unlike an overrun,
        // which clears it to zero further down.
        EXPECT_EQ(rec, untouched) << m.name;
        // A null destination reads nothing.
        EXPECT_EQ(m.parse(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, dcc_layout_checksum(*m.layout)), 0);
        // Each list's count raised past the data: -1 and the record cleared.
        // The first list field of the layout sits at its fixed offset.
        uint32_t at = data_offset(*m.layout, first_list(*m.layout));
        // The large counts aim at size arithmetic: 0x40000000 entries of four bytes are 2^32
        // bytes, which is 0 in 32 bits, and 0xFFFFFFFF is -1 when read as signed.
        for (uint32_t count : {3u, 0x10000u, 0x40000000u, 0xFFFFFFFFu}) {
            auto bad = data;
            memcpy(bad.data() + at, &count, 4);
            bool overrun = false;
            std::vector<uint8_t> out(rec.size(), 0xAB);
            int32_t r = guarded_parse(m, bad.data(), uint32_t(bad.size()), out.data(), &overrun);
            if (count == 3) {
                // Three entries where two were written: the rest of the data
                // shifts; whatever the outcome, nothing outside is read.
                EXPECT_TRUE(r == 0 || r == -1) << m.name;
                if (r == 0) dcc_decode_free(m.layout, out.data());
                continue;
            }
            EXPECT_EQ(r, -1) << m.name << " count " << count;
            EXPECT_TRUE(overrun) << m.name;
            EXPECT_EQ(out, std::vector<uint8_t>(rec.size(), 0)) << m.name << ": nothing kept";
        }
    }
    });
}

TEST(AfTuningParsers, RowTablesKeepTheirValueCount) {
    fwtest::Board board;
    board.run([&] {
    // Two filters of eleven coefficients: the record keeps 22 values.
    json affw = fields_of(DCC_LAYOUT_AF_FRAMEWORK, 0);
    json caf = fields_of(DCC_LAYOUT_CAF, 0);
    affw["test_filters"] = json::array();
    caf["filters1"] = json::array();
    // Each value differs from its neighbours, so a shifted or swapped row shows. The first table
    // starts at -11 to cover the sign, and the last entries come out as 21 - 11 = 10 and 100 + 21
    // = 121.
    for (int k = 0; k < 22; ++k) affw["test_filters"].push_back(k - 11), caf["filters1"].push_back(100 + k);
    affw["table3"] = {1, 2, 3, 4, 5};
    auto a = payload_of(kMembers[2], affw), c = payload_of(kMembers[3], caf);
    uint32_t filters = 0;
    memcpy(&filters, a.data() + data_offset(DCC_LAYOUT_AF_FRAMEWORK, "test_filters"), 4);
    EXPECT_EQ(filters, 2u) << "the data holds the filter count";
    dcc_affw r{};
    AffwCafTuning rc{};
    // Starts as true so that the check for false proves guarded_parse has set it.
    bool overrun = true;
    ASSERT_EQ(guarded_parse(kMembers[2], a.data(), uint32_t(a.size()), &r, &overrun), 0);
    EXPECT_FALSE(overrun);
    ASSERT_EQ(guarded_parse(kMembers[3], c.data(), uint32_t(c.size()), &rc, &overrun), 0);
    EXPECT_FALSE(overrun);
    EXPECT_EQ(r.test_filters_count, 22u);
    EXPECT_EQ(r.test_filters[0], -11);
    EXPECT_EQ(r.test_filters[21], 10);
    EXPECT_EQ(r.table3_count, 5u);
    EXPECT_EQ(rc.filters1_count, 22u);
    EXPECT_EQ(rc.filters1[21], 121);
    EXPECT_EQ(rc.filters2_count, 0u);
    EXPECT_EQ(rc.filters2, nullptr);
    affw_dcc_release_affw(&r);
    affw_dcc_release_caf(&rc);
    EXPECT_EQ(r.test_filters, nullptr);
    });
}

TEST(AfTuningParsers, TruncatedAndRandomComponentsStayInside) {
    fwtest::Board board;
    board.run([&] {
    // Random values and random list lengths, then every truncation: the
    // parser answers 0, -1 or -2 only, and under the guard nothing is read
    // outside the part (each copy is its own allocation for the sanitizer).
    for (const Member& m : kMembers) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            g_rng.seed(seed * 977u + m.alg);
            auto data = payload_of(m, fields_of(*m.layout, -1));
            // random bytes over a few words as well
            auto noisy = data;
            // Overwrites up to four bytes; the same position may be hit twice. The test for empty
            // data avoids a remainder by zero.
            for (int k = 0; k < 4 && !noisy.empty(); ++k) noisy[g_rng() % noisy.size()] = uint8_t(g_rng());
            for (const auto* src : {&data, &noisy}) {
                for (size_t cut = 0; cut <= src->size(); ++cut) {
                    // The allocation is exactly `cut` bytes long, so a read one byte too far
                    // leaves it. For a cut of 0 one byte is allocated, while the guard is still
                    // told 0.
                    std::unique_ptr<uint8_t[]> part(new uint8_t[cut ? cut : 1]);
                    memcpy(part.get(), src->data(), cut);
                    std::vector<uint8_t> rec(dcc_record_size(*m.layout), 0);
                    bool overrun = false;
                    int32_t r = guarded_parse(m, part.get(), uint32_t(cut), rec.data(), &overrun);
                    ASSERT_TRUE(r == 0 || r == -1 || r == -2) << m.name << " cut " << cut << ": " << r;
                    // Only the complete, unaltered data has a fixed outcome. With noise in it,
                    // even the full length may be refused.
                    if (src == &data && cut == src->size()) {
                        EXPECT_EQ(r, 0) << m.name;
                        EXPECT_FALSE(overrun) << m.name;
                    }
                    // Either sign is enough for a truncated part: a refusal by the parser or a
                    // flag from the guard.
                    if (src == &data && cut < src->size()) { EXPECT_TRUE(overrun || r != 0) << m.name << " cut " << cut; }
                    if (r == 0) dcc_decode_free(m.layout, rec.data());
                }
            }
        }
    }
    });
}

TEST(AfTuningDefaults, TheBuiltInRecords) {
    dcc_affw a;
    affw_dcc_default_affw(&a);
    EXPECT_EQ(a.skip_count, 2);
    EXPECT_EQ(a.max_af_paxels, 500);
    EXPECT_EQ(a.max_caf_paxels, 500);
    EXPECT_EQ(a.area_width, 255);
    EXPECT_EQ(a.area_height, 255);
    EXPECT_EQ(a.paxels_across, 15);
    EXPECT_EQ(a.paxels_down, 15);
    EXPECT_EQ(a.geometry_enable, 0);
    EXPECT_EQ(a.focal_length, 4600);
    EXPECT_EQ(a.image_travel, 400);
    EXPECT_EQ(a.timing_check, 1);
    EXPECT_EQ(a.h3a_option1, 1u);
    EXPECT_EQ(a.h3a_option3, 1u);
    EXPECT_EQ(a.test_filters_count, 9u);
    EXPECT_EQ(a.table2_count, 9u);
    EXPECT_EQ(a.table3_count, 3u);
    EXPECT_EQ(a.table4_count, 5u);
    dcc_hllc h;
    affw_dcc_default_hllc(&h);
    EXPECT_EQ(h.lens_min, -1024);
    EXPECT_EQ(h.lens_max, 1023);
    EXPECT_EQ(h.step_time_us, 320);
    EXPECT_EQ(h.back_ratio_den, 1);
    EXPECT_EQ(h.back_ratio_num, 1);
    EXPECT_EQ(h.lens_type, 2);
    EXPECT_EQ(h.lens_reg_size, 7);
    EXPECT_EQ(h.test_steps_count, 1u);
    EXPECT_EQ(h.test_times_count, 1u);
    AffwAfTuning t;
    affw_dcc_default_af(&t);
    EXPECT_EQ(t.lens_min, 0);
    EXPECT_EQ(t.lens_max, 1023);
    EXPECT_EQ(t.infinity, 50);
    EXPECT_EQ(t.macro, 850);
    ASSERT_EQ(t.positions_count, 26u);
    // The table runs evenly from infinity to macro: 50 + 32 x 25 = 850.
    for (int i = 0; i < 26; ++i) EXPECT_EQ(t.positions[i], 50 + 32 * i);
    // An assertion that ends the test, because the loop below indexes nine ranges.
    ASSERT_GE(t.mode_ranges_count, 9u);
    const uint16_t rows[9][5] = {{0, 127, 0, 33, 127}, {10, 63, 0, 100, 255}, {6, 95, 0, 33, 127},
                                 {0, 127, 0, 25, 127}, {0, 0, 0, 0, 0},       {0, 127, 0, 100, 255},
                                 {0, 0, 0, 100, 0},    {0, 127, 0, 33, 127},  {0, 127, 0, 100, 255}};
    for (int i = 0; i < 9; ++i) {
        const AffwModeRange& r = t.mode_ranges[i];
        EXPECT_EQ((std::vector<int>{r.far_percent, r.far_margin, r.home_percent, r.near_percent, r.near_margin}),
                  std::vector<int>(rows[i], rows[i] + 5))
            << "mode " << i;
    }
    const AffwAfSearchTuningParams& p = t.params;
    for (int s = 0; s < 2; ++s) {
        // Whole rows are compared at once so that a failure prints all values of a set side by
        // side. The order of the fields here must stay that of the numbers below: drop_percent is
        // the second and has to be 10.
        EXPECT_EQ((std::vector<uint32_t>{p.reserved1[s], p.drop_percent[s], p.drop_count_limit[s], p.rise_percent[s],
                                         p.reserved2[s], p.step_dec_percent[s], p.no_rise_limit[s],
                                         p.fine_step_percent[s], p.big_step_mult[s], p.big_step_mult_after[s],
                                         p.coarse_step_div[s], p.switch_point_div[s], p.fine_step_percent_after[s],
                                         p.step_dec_percent_after[s], p.min_contrast_percent[s], p.min_drop_product[s],
                                         p.reserved4[s], p.rank_key[s], p.rank_order[s], p.reserved_bytes[s],
                                         p.hg_threshold[s], p.hg_drop_percent[s], p.hg_drop_count_limit[s],
                                         p.hg_rise_percent[s], p.hg_no_rise_limit[s], p.hg_min_contrast_percent[s],
                                         p.hg_min_drop_product[s], p.reserved5[s], p.fv_shift[s], p.scene_threshold[s],
                                         p.scene_frames[s], p.scene_history[s]}),
                  (std::vector<uint32_t>{5, 10, 2, 20, 37, 37, 1, 47, 2, 2, 12, 2, 47, 10, 10, 30, 8, 3, 1, 0, 30, 10, 2,
                                         7, 1, 10, 30, 8, 6, 400, 33, 5}))
            << "set " << s;
    }
    AffwCafTuning c;
    // With the fill, the comparison with zeros proves that the default function clears the entire
    // record, padding included. All its lists are then null with a count of 0.
    memset(&c, 0xAB, sizeof c);
    affw_dcc_default_caf(&c);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&c), reinterpret_cast<uint8_t*>(&c) + sizeof c),
              std::vector<uint8_t>(sizeof c, 0));
}

}  // namespace
