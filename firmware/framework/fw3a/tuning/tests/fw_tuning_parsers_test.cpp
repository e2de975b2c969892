// The tuning-database session, its readers and every layout parser: each
// decodes a generated component into exactly its record, through the server.
#include <nlohmann/json.hpp>

#include "dcc_camera_readers.h"
#include "dcc_decode.h"
#include "dcc_fixture.h"
#include "dcc_session.h"
#include "fw_tuning_parsers.h"
#include "glbce_dcc.h"
#include "ldc_ca_dcc.h"
#include "ldcnsf_dcc.h"
#include "ldcnsfstr_dcc.h"
#include "vstab_dcc.h"

namespace {

using namespace dcc_test;
using json = nlohmann::json;

// Checks the little-endian readers, the server session and the layout parsers with GoogleTest.
// Databases are mostly generated from JSON, loaded into a Server and queried inside Board::run,
// where results are gathered in a vector that is compared once the run is over. For the table of
// parsers, fields_of invents values for a layout, component_for wraps them in a component, and
// expect_record walks the same layout to compare the decoded record. The random seed and the last
// block word seen are globals shared by the helpers.
TEST(DccReaders, LittleEndianFields) {
    const uint8_t b[] = {0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 0x9A};
    const uint8_t* c = b;
    EXPECT_EQ(dcc_read_u16(&c), 0x1234);
    EXPECT_EQ(c, b + 2);
    EXPECT_EQ(dcc_read_s32(&c), -2);
    EXPECT_EQ(dcc_read_u32(&c), 0x12345678u);
    EXPECT_EQ(dcc_read_u8(&c), 0x9A);
    EXPECT_EQ(c, b + 11);
}

// Written by word_parser alone, so it tells which block the server chose for the last successful
// lookup.
int32_t g_seen_block;
// Stands in for a real parser: it reads the first word of the block, ignores the destinations and
// checksum, and reports success.
int32_t word_parser(const uint8_t*, const uint8_t*, const uint8_t* block, void*, void*, void*, uint32_t) {
    const uint8_t* c = block;
    g_seen_block = dcc_read_s32(&c);
    return 0;
}

TEST(DccSession, ClientOfTheServer) {
    // Block 7 only where condition 1 = 10000 and condition 2 = 6500; a
    // second component with a use-case table that use case 0 cannot match.
    auto db = generate(R"({"components": [
      {"module": 42, "alg": 3, "use_cases": [{"mask": 1, "conditions": [1, 2],
        "regions": [{"block": 1, "min": [10000, 6500], "max": [10000, 6500]}],
        "blocks": [[{"s32": [-1]}], [{"s32": [7]}]]}]},
      {"module": 42, "alg": 4, "use_cases": [{"mask": 2, "data": [{"u8": [1]}]}]}]})");
    fwtest::Board b;
    Server s;
    std::vector<int32_t> r;
    b.run([&] {
        s.init();
        s.load(db);
        // A null handle and a null pointer to a handle must both give -1, and the connection count
        // must still be 0 afterwards.
        MSP_COMPONENT_TYPE* none = nullptr;
        r.push_back(dcc_server_connect(&none, 0, 0, 42));
        r.push_back(dcc_server_connect(nullptr, 0, 0, 42));
        r.push_back(s.state()->connected);
        MSP_COMPONENT_TYPE* h = &s.h;
        r.push_back(dcc_server_connect(&h, 0, 0, 42));
        // The component's mask is 2 and the use case is 0, so they share no bit and the expected
        // result is 2, with the parser not called.
        r.push_back(dcc_server_get_alg_data(h, 4, 1, nullptr, nullptr, word_parser));  // use case 0: no match
        DccConditions c{};
        c.useCase = 1;
        c.condition1 = 10000;
        c.condition2 = 6500;
        r.push_back(dcc_server_get_alg_data(h, 3, 1, &c, nullptr, word_parser));
        r.push_back(g_seen_block);
        // One above the region's maximum of 6500. The lookup still succeeds but falls back to
        // block 0, so the word seen changes from 7 to -1.
        c.condition2 = 6501;
        r.push_back(dcc_server_get_alg_data(h, 3, 1, &c, nullptr, word_parser));
        r.push_back(g_seen_block);
        r.push_back(dcc_server_get_alg_data(nullptr, 3, 1, &c, nullptr, word_parser));
        r.push_back(dcc_server_disconnect(h));
        r.push_back(dcc_server_disconnect(nullptr));
        // The handle was disconnected two lines earlier, so this second attempt is expected to
        // give 2, unlike the -1 for a null handle.
        r.push_back(dcc_server_disconnect(h));
        // A fresh session: null conditions are the defaults 0, 10000, 6500, use case 0.
        r.push_back(dcc_server_connect(&h, 0, 0, 42));
        DccSession* ses = s.state()->session;
        r.push_back(ses->conditions[0] == 0 && ses->conditions[1] == 10000 && ses->conditions[2] == 6500 &&
                    ses->useCase == 0);
        dcc_server_disconnect(h);
        s.deinit();
    });
    // In the order of the pushes above; a push added in the middle needs its value added at the
    // same place here.
    EXPECT_EQ(r, (std::vector<int32_t>{-1, -1, 0, 0, 2, 0, 7, 0, -1, -1, 0, -1, 2, 0, 1}));
}

// ---- every layout parser -------------------------------------------------------------------

struct Member {
    const char* name;
    // Also feeds the seed of the generated values and selects the extra list bytes expected in the
    // payload size.
    uint8_t alg;
    const DccLayout* layout;
    uint8_t part;  // 0 general data, 1 use-case data, 2 block
    DccParser parse;
    uint32_t bytes;  // the payload's size, when the parser's owner states it
};

// Values for a layout's fields: distinct, within each type's range, signed
// fields negative. Lists get a few entries.
uint32_t g_seed;
int64_t next_value(DccFieldType t) {
    // A linear congruential step that wraps at 32 bits. The low 8 bits are dropped because the
    // lowest bits of such a generator repeat quickly, which leaves a 24-bit value.
    uint32_t v = (g_seed = g_seed * 1103515245u + 12345u) >> 8;
    switch (t) {
    case DCC_U8: return v & 0xFF;
    case DCC_U16: return v & 0xFFFF;
    // Negated so that a reader which forgets to extend the sign is caught: -5 read as unsigned
    // would come back as 65531.
    case DCC_S16: return -int64_t(v & 0x7FFF);
    // The top bit is set so that a reader which treats the field as signed yields a negative
    // number and fails the comparison.
    case DCC_U32: return v | 0x80000000u;
    case DCC_S32: return -int64_t(v & 0x7FFFFFF);
    default: return v & 0xFF;
    }
}

// Builds the JSON for a layout by walking its fields in order, calling itself for groups. The
// values depend on the seed and on that order, so g_seed must be set before the call for a
// repeatable result.
json fields_of(const DccLayout& l) {
    json o = json::object();
    for (uint16_t i = 0; i < l.fieldCount; ++i) {
        const DccField& f = l.fields[i];
        json a = json::array();
        switch (f.type) {
        case DCC_GROUP:
            for (uint16_t k = 0; k < f.count; ++k) a.push_back(fields_of(*f.sub));
            break;
        case DCC_LIST16_U32: for (int k = 0; k < 3; ++k) a.push_back(next_value(DCC_U32)); break;
        case DCC_LIST32_U8: for (int k = 0; k < 5; ++k) a.push_back(next_value(DCC_U8)); break;
        case DCC_LIST32_U16: for (int k = 0; k < 3; ++k) a.push_back(next_value(DCC_U16)); break;
        // Here count is the number of words in one entry, so this makes two entries: a count of 3
        // gives six values.
        case DCC_LIST32_U32: for (int k = 0; k < 2 * f.count; ++k) a.push_back(next_value(DCC_U32)); break;
        // Written as text in the JSON; expect_record expects it to decode to 2.
        case DCC_ACC: for (uint16_t k = 0; k < f.count; ++k) a.push_back("Gb"); break;
        default: for (uint16_t k = 0; k < f.count; ++k) a.push_back(next_value(f.type)); break;
        }
        o[f.name] = a;
    }
    return o;
}

// The record the fields must decode to, laid out at natural alignment as the
// records' types have it; lists are compared through their pointers.
void expect_record(const DccLayout& l, const json& v, const uint8_t* rec, const std::string& what) {
    // Offset from the start of this record or group element; the recursive call for a group starts
    // again at 0 with its own base pointer.
    uint32_t off = 0;
    for (uint16_t i = 0; i < l.fieldCount; ++i) {
        const DccField& f = l.fields[i];
        const json& a = v[f.name];
        std::string w = what + "." + f.name;
        // Rounds the offset up to a multiple of al: 5 with an alignment of 4 becomes (5 + 3) / 4 *
        // 4 = 8.
        auto aligned = [&](uint32_t al) { off = (off + al - 1) / al * al; };
        auto scalar = [&](DccFieldType t, const uint8_t* p, const json& x) {
            int64_t got = 0;
            switch (t) {
            // Values are copied out with memcpy because the record is a plain byte buffer, then
            // widened to 64 bits so that signed and unsigned fields compare alike.
            case DCC_U8: got = *p; break;
            case DCC_U16: { uint16_t u; memcpy(&u, p, 2); got = u; break; }
            case DCC_S16: { int16_t s; memcpy(&s, p, 2); got = s; break; }
            case DCC_U32: { uint32_t u; memcpy(&u, p, 4); got = u; break; }
            case DCC_S32: { int32_t s; memcpy(&s, p, 4); got = s; break; }
            default: got = *p; break;
            }
            return got == (x.is_string() ? 2 : x.get<int64_t>());
        };
        uint32_t width = (f.type == DCC_U16 || f.type == DCC_S16) ? 2 : (f.type == DCC_U32 || f.type == DCC_S32) ? 4 : 1;
        switch (f.type) {
        case DCC_U8: case DCC_ACC: case DCC_U16: case DCC_S16: case DCC_U32: case DCC_S32:
            aligned(width);
            for (uint16_t k = 0; k < f.count; ++k) EXPECT_TRUE(scalar(f.type, rec + off + k * width, a[k])) << w << "[" << k << "]";
            off += width * f.count;
            break;
        // An inline list: a 16-bit count, two bytes of padding, then room for max entries. The
        // room is taken whatever the count is, so a list with a max of 100 moves the offset by 4 +
        // 400 = 404 bytes.
        case DCC_LIST16_U32: {
            aligned(4);
            uint16_t n;
            memcpy(&n, rec + off, 2);
            EXPECT_EQ(n, a.size()) << w;
            for (size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(scalar(DCC_U32, rec + off + 4 + 4 * k, a[k])) << w;
            off += 4 + 4 * f.max;
            break;
        }
        // A list held outside the record: a 32-bit count followed by a pointer to the entries,
        // which the decoder allocates.
        case DCC_LIST32_U8: case DCC_LIST32_U16: case DCC_LIST32_U32: {
            aligned(4);
            uint32_t n;
            const uint8_t* p;
            memcpy(&n, rec + off, 4);
            memcpy(&p, rec + off + 4, sizeof p);
            // The stored count is in entries, while the JSON array is flat. With two entries of
            // three words, n is 2 and the array holds 6 values.
            uint32_t per = f.type == DCC_LIST32_U32 ? f.count : 1;
            DccFieldType t = f.type == DCC_LIST32_U8 ? DCC_U8 : f.type == DCC_LIST32_U16 ? DCC_U16 : DCC_U32;
            uint32_t wd = t == DCC_U8 ? 1 : t == DCC_U16 ? 2 : 4;
            EXPECT_EQ(n * per, a.size()) << w;
            // An empty list must leave a null pointer, and a filled one must not.
            EXPECT_EQ(p == nullptr, a.empty()) << w;
            for (size_t k = 0; p && k < a.size(); ++k) EXPECT_TRUE(scalar(t, p + wd * k, a[k])) << w;
            off += 4 + uint32_t(sizeof p);
            break;
        }
        case DCC_GROUP: {
            // Elements of a group are a whole record size apart, with the group's own alignment
            // applied once before the first.
            uint32_t al = dcc_record_align(*f.sub), sz = dcc_record_size(*f.sub);
            aligned(al);
            for (uint16_t k = 0; k < f.count; ++k) expect_record(*f.sub, a[k], rec + off + k * sz, w);
            off += f.count * sz;
            break;
        }
        default:
            // A kind this check cannot lay out: the offsets after it would be guesses.
            ADD_FAILURE() << w << ": field kind " << int(f.type) << " is not laid out by this check";
            return;
        }
    }
}

// Puts the fields where the parser will look for them: general data, use-case data, or the single
// block of a use case. The mask of 2 and the region from 0 to 100 match the conditions used by the
// test, which are zero apart from use case 2.
json component_for(const Member& m, const json& fields, uint32_t checksumFlip) {
    json c = {{"module", 42}, {"alg", m.alg}, {"layout", m.layout->name}};
    if (m.part == 0) c["general"] = fields;
    else if (m.part == 1) c["use_cases"] = json::array({{{"mask", 2}, {"data", fields}}});
    else
        c["use_cases"] = json::array({{{"mask", 2}, {"conditions", {0}},
                                       {"regions", json::array({{{"block", 0}, {"min", {0}}, {"max", {100}}}})},
                                       {"blocks", json::array({fields})}}});
    // Overrides header word 5 with the layout's checksum XORed with the flip, so a flip of 1
    // spoils exactly one bit. With 0 the header is left to the generator.
    if (checksumFlip) c["header"] = {{"5", dcc_layout_checksum(*m.layout) ^ checksumFlip}};
    return c;
}

// One row per parser under test. Ids 21 and 22 appear twice because two parsers with different
// layouts handle them, and shared parsers are run under both of their ids. A last column of 0
// skips the check against a stated payload size. The part numbers are those of the FW tuning enum:
// 1 for use-case data, 2 for a block.
const Member kMembers[] = {
    {"id 0", 0, &DCC_LAYOUT_ISP_ID0, 1, fw_tuning_parse_id0, 18},
    {"id 1", 1, &DCC_LAYOUT_ISP_ID1, 2, fw_tuning_parse_id1, 0},
    {"id 2", 2, &DCC_LAYOUT_FW_TUNING, 2, fw_tuning_dcc_parse, 0},
    {"id 3", 3, &DCC_LAYOUT_ISP_ID3, 1, fw_tuning_parse_id3, 3},
    {"id 4", 4, &DCC_LAYOUT_ISP_ID4, 2, fw_tuning_parse_id4, 0},
    {"id 5", 5, &DCC_LAYOUT_ISP_ID5, 2, fw_tuning_parse_id5, 0},
    {"id 6", 6, &DCC_LAYOUT_ISP_ID5, 2, fw_tuning_parse_id5, 0},
    {"id 8", 8, &DCC_LAYOUT_ISP_ID8, 2, fw_tuning_parse_id8, 11},
    {"id 9", 9, &DCC_LAYOUT_ISP_ID9, 2, fw_tuning_parse_id9, 0},
    {"id 10", 10, &DCC_LAYOUT_ISP_RGB2RGB, 2, fw_tuning_parse_rgb2rgb, 25},
    {"id 11", 11, &DCC_LAYOUT_ISP_ID11, 2, fw_tuning_parse_id11, 1026},
    {"id 12", 12, &DCC_LAYOUT_ISP_RGB2RGB, 2, fw_tuning_parse_rgb2rgb, 25},
    {"id 13", 13, &DCC_LAYOUT_ISP_ID13, 2, fw_tuning_parse_id13, 4376},
    {"id 14", 14, &DCC_LAYOUT_ISP_ID14, 1, fw_tuning_parse_id14, 2051},
    {"id 15", 15, &DCC_LAYOUT_ISP_ID15, 1, fw_tuning_parse_id15, 31},
    {"id 16", 16, &DCC_LAYOUT_ISP_ID16, 2, fw_tuning_parse_id16, 2078},
    {"id 17", 17, &DCC_LAYOUT_ISP_ID17, 2, fw_tuning_parse_id17, 14},
    {"id 18", 18, &DCC_LAYOUT_ISP_ID18, 2, fw_tuning_parse_id18, 14},
    {"id 19", 19, &DCC_LAYOUT_ISP_ID19, 1, fw_tuning_parse_id19, 3},
    {"id 20", 20, &DCC_LAYOUT_ISP_ID20, 1, fw_tuning_parse_id20, 21},
    {"id 24", 24, &DCC_LAYOUT_ISP_ID24, 2, fw_tuning_parse_id24, 18},
    {"id 37", 37, &DCC_LAYOUT_ISP_ID37, 1, fw_tuning_parse_id37, 1289},
    {"id 39", 39, &DCC_LAYOUT_ISP_ID39, 2, fw_tuning_parse_id39, 0},
    {"id 42", 42, &DCC_LAYOUT_PREFLASH, 2, fw_tuning_parse_preflash, 0},
    {"id 26", 26, &DCC_LAYOUT_LDC_BLOCK, 2, dcc_parse_ldc_block, 664},
    {"id 41", 41, &DCC_LAYOUT_CAMDESC, 1, dcc_parse_alg41, 0},
    {"ldc_ca", 23, &DCC_LAYOUT_LDC_CA, 1, ldc_ca_dcc_parse, 544},
    {"ldcnsf ldc", 22, &DCC_LAYOUT_LDC, 1, ldcnsf_dcc_parse_ldc, 544},
    {"ldcnsfstr ldc", 22, &DCC_LAYOUT_LDC_STEREO, 1, ldcnsfstr_dcc_parse_ldc, 544},
    {"ldcnsf nsf", 21, &DCC_LAYOUT_NSF, 2, ldcnsf_dcc_parse_nsf, 111},
    {"ldcnsfstr nsf", 21, &DCC_LAYOUT_NSF_STEREO, 2, ldcnsfstr_dcc_parse_nsf, 110},
    {"glbce", 35, &DCC_LAYOUT_GLBCE, 2, glbce_dcc_parse, 0},
    {"vstab", 43, &DCC_LAYOUT_VSTAB, 0, vstab_dcc_parse, 8},
};

TEST(DccParsers, EveryMemberDecodesExactlyItsRecord) {
    for (const Member& m : kMembers) {
        // Seeding by id makes the values of a row independent of the rows before it, so a failure
        // can be repeated by itself.
        g_seed = m.alg * 31u + 7u;
        json fields = fields_of(*m.layout);
        json d = {{"components", json::array({component_for(m, fields, 0), component_for(m, fields, 1)})}};
        // Both components are built for module 42; moving the spoiled one to 43 lets the test
        // reach either by the module it connects to.
        d["components"][1]["module"] = 43;
        auto db = generate(d.dump());
        // The payload's size word: 16, 17 or 18 by the part.
        uint32_t sizeWord = 64 + 4 * m.part;
        uint32_t bytes = uint32_t(le32(db, sizeWord));
        // The fixed size counts no list entries, so members with lists add theirs. For id 41 that
        // is 11 lists of three 4-byte entries, or 132 bytes.
        EXPECT_EQ(bytes, dcc_layout_fixed_size(*m.layout) + (m.alg == 2 ? 10 : m.alg == 42 ? 152 : m.alg == 35 ? 12
                                                                     : m.alg == 41 ? 132 : 0))
            << m.name;
        if (m.bytes) {
            EXPECT_EQ(bytes, m.bytes) << m.name;
        }
        // The same component one byte short in its size word: the last read
        // falls outside its part.
        auto shortDb = db;
        set_le32(shortDb, sizeWord, bytes - 1);
        // The 0xAB fill makes stray writes visible: rec receives the good decode, and again must
        // still equal untouched after the refused one.
        std::vector<uint8_t> rec(dcc_record_size(*m.layout), 0xAB), untouched(rec.size(), 0xAB), again = rec;
        std::vector<int32_t> r;
        fwtest::Board b;
        Server s;
        b.run([&] {
            s.init();
            void* ctx[3] = {};
            // Only the destination of the member's own part is given; the other two stay null
            // because the parser has no use for them.
            ctx[m.part] = rec.data();
            DccConditions c{};
            c.useCase = 2;
            s.load(db);
            s.connect(42);
            r.push_back(int32_t(s.get(m.alg, m.parse, ctx, &c)));
            if (r.back() == 0) {
                expect_record(*m.layout, fields, rec.data(), m.name);
                // Frees the lists that the decoder allocated, which must wait until expect_record
                // has followed their pointers.
                dcc_decode_free(m.layout, rec.data());
            }
            s.disconnect();
            // Module 43 reads the component whose checksum is one bit off.
            ctx[m.part] = again.data();
            s.connect(43);
            r.push_back(int32_t(s.get(m.alg, m.parse, ctx, &c)));
            s.disconnect();
            // The shortened database is loaded between sessions, and the new connection then reads
            // from it.
            s.load(shortDb);
            s.connect(42);
            std::vector<uint8_t> scratch(rec.size());
            ctx[m.part] = scratch.data();
            r.push_back(int32_t(s.get(m.alg, m.parse, ctx, &c)));
            // A refusal is expected here; the free just keeps an unexpected success from leaking
            // its lists as well.
            if (r.back() == 0) dcc_decode_free(m.layout, scratch.data());
            s.disconnect();
            // With the right checksum but null destinations the parser must return 0. The sources
            // are a single byte, so it must not try to decode a payload from them.
            const uint8_t dummy[1] = {};
            r.push_back(m.parse(dummy, dummy, dummy, nullptr, nullptr, nullptr, dcc_layout_checksum(*m.layout)));
            s.deinit();
        });
        // Good decode, spoiled checksum, short payload, null destinations.
        EXPECT_EQ(r, (std::vector<int32_t>{0, 2, 2, 0})) << m.name;
        EXPECT_EQ(again, untouched) << m.name << ": a checksum one bit off leaves the destination untouched";
    }
}

TEST(DccParsers, EmptyTablesGiveNullPointers) {
    auto db = generate(R"({"components": [
      {"module": 42, "alg": 2, "layout": "fw_tuning_grid_table", "use_cases": [{"mask": 2, "conditions": [0],
        "regions": [{"min": [0], "max": [0]}], "blocks": [{"s": [1, 2592, 1944, 4, 5], "table1": [], "table2": []}]}]},
      {"module": 42, "alg": 35, "layout": "glbce", "use_cases": [{"mask": 2, "conditions": [0],
        "regions": [{"min": [0], "max": [0]}], "blocks": [{"word0": 9, "a": [], "b": [], "word1": 3}]}]}]})");
    FwTuningGridTable grid;
    GlbceDccParams glbce;
    // Filled with a non-zero pattern so that the null pointers checked below must have been
    // written by the parser.
    memset(&grid, 0xAB, sizeof grid);
    memset(&glbce, 0xAB, sizeof glbce);
    std::vector<int32_t> r;
    fwtest::Board b;
    Server s;
    b.run([&] {
        // Taken before the server starts and compared after it is shut down, so the difference
        // covers the session as well as the parsers and has to be 0.
        uint32_t before = VKMM_OSAL_GetMemCounter();
        s.start(db, 42);
        DccConditions c{};
        c.useCase = 2;
        void* g[3] = {nullptr, nullptr, &grid};
        void* l[3] = {nullptr, nullptr, &glbce};
        r.push_back(int32_t(s.get(2, fw_tuning_dcc_parse, g, &c)));
        r.push_back(int32_t(s.get(35, glbce_dcc_parse, l, &c)));
        s.disconnect();
        s.h.close(&s.h);
        s.deinit();
        r.push_back(int32_t(VKMM_OSAL_GetMemCounter() - before));
    });
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 0})) << "found, decoded, and nothing left allocated";
    EXPECT_EQ(grid.table1, nullptr);
    EXPECT_EQ(grid.table2, nullptr);
    EXPECT_EQ(grid.table1Length, 0u);
    // The fixed fields around the empty lists must still decode: this one comes before them, and
    // word1 below comes after them.
    EXPECT_EQ(grid.s[1], 2592);
    EXPECT_EQ(glbce.a, nullptr);
    EXPECT_EQ(glbce.b, nullptr);
    EXPECT_EQ(glbce.word1, 3);
}

// The camera description of the built-in database lands at the record's
// offsets: the lists at 12, 416, 904, 1308, 1720, 2124, 2548, 2952, 3356,
// 3788 and 3872; and a count above its room fails the reader.
TEST(DccParsers, CameraDescriptionRecord) {
    // Offsets of the list counts, in step with kCounts. The first gap is 416 - 12 = 404 bytes,
    // which is a 4-byte head and 100 words of room.
    static const size_t kLists[] = {12, 416, 904, 1308, 1720, 2124, 2548, 2952, 3356, 3788, 3872};
    static const uint16_t kCounts[] = {3, 7, 14, 17, 4, 5, 11, 26, 0, 0, 0};
    std::vector<uint8_t> rec(3964, 0);
    std::vector<int32_t> r;
    fwtest::Board b;
    Server s;
    auto over = generate(R"({"components": [{"module": 42, "alg": 41, "layout": "camera_description",
        "use_cases": [{"mask": 2, "data": {}}]}]})");
    // With empty data the lists ahead of this one hold no entries, so its count sits at the fixed
    // byte 80 + 116 = 196. A change to the layout's leading fields moves it.
    set_le32(over, 80 + 4 + 12 + 12 + 2 + 2 + 84, 101);  // table 3's count: 101 > 100
    b.run([&] {
        s.init();
        // Nothing has been loaded yet, so this session reads the built-in database.
        s.connect(43);
        void* ctx[3] = {nullptr, rec.data(), nullptr};
        // Use case 0 shares no bit with any entry: the description is asked
        // for with every use-case bit.
        DccConditions all{};
        all.useCase = 0xFFFF;
        r.push_back(int32_t(s.get(41, dcc_parse_alg41, ctx, &all)));
        s.disconnect();
        s.load(over);
        s.connect(42);
        std::vector<uint8_t> scratch(3964);
        void* ctx2[3] = {nullptr, scratch.data(), nullptr};
        // The generated component has a mask of 2, so this finds it, and the result of 2 comes
        // from the count being refused.
        all.useCase = 2;
        r.push_back(int32_t(s.get(41, dcc_parse_alg41, ctx2, &all)));
        s.disconnect();
        s.h.close(&s.h);
        s.deinit();
    });
    EXPECT_EQ(r, (std::vector<int32_t>{0, 2}));
    // The first word of the record equals the size of the record itself.
    EXPECT_EQ(le32(rec, 0), 3964);
    EXPECT_EQ(le32(rec, 4), 0x101);
    for (size_t i = 0; i < 11; ++i) {
        uint16_t n;
        memcpy(&n, rec.data() + kLists[i], 2);
        EXPECT_EQ(n, kCounts[i]) << "list at " << kLists[i];
    }
    // The list at 12 has its entries 4 bytes further on, hence 16.
    EXPECT_EQ(le32(rec, 16), 21) << "the first list's first entry";
    // 820 is 416 + 404, the first word after the second list, and 1712 below is 1308 + 404 in the
    // same way. They would be wrong if a list's room were not skipped in full.
    EXPECT_EQ(le32(rec, 820), 28);
    EXPECT_EQ(le32(rec, 1712), 0xDFFF2);
    EXPECT_EQ(le32(rec, 2536), -3);
    EXPECT_EQ(le32(rec, 3764), 60);
    EXPECT_EQ(offsetof(DccCameraDescription, table11), 3872u);
    EXPECT_EQ(offsetof(DccCameraDescription, group9), 3760u);
}

// The id-26 block record: its fields at their natural widths.
TEST(DccParsers, LdcNsfBlockGoldenLayout) {
    EXPECT_EQ(offsetof(DccLdcNsfBlock, nsfBytes), 1u);
    EXPECT_EQ(offsetof(DccLdcNsfBlock, nsfWords0), 10u);
    EXPECT_EQ(offsetof(DccLdcNsfBlock, nsfWords1), 46u);
    EXPECT_EQ(offsetof(DccLdcNsfBlock, nsfWords2), 78u);
    EXPECT_EQ(offsetof(DccLdcNsfBlock, nsfWords3), 102u);
    // The byte at 110 is followed by a word at 112, so byte 111 is padding; byte 115 is padding
    // for the same reason.
    EXPECT_EQ(offsetof(DccLdcNsfBlock, ldcByte0), 110u);
    EXPECT_EQ(offsetof(DccLdcNsfBlock, ldcWord0), 112u);
    EXPECT_EQ(offsetof(DccLdcNsfBlock, ldcByte1), 114u);
    EXPECT_EQ(offsetof(DccLdcNsfBlock, ldcWords), 116u);
    EXPECT_EQ(offsetof(DccLdcNsfBlock, ldcBytes), 140u);
    EXPECT_EQ(offsetof(DccLdcNsfBlock, ldcTable), 144u);
    EXPECT_EQ(offsetof(DccLdcNsfBlock, word0), 656u);
    EXPECT_EQ(offsetof(DccLdcNsfBlock, words1), 658u);
    // Two more than the 664 payload bytes given for id 26 in kMembers, which are the two padding
    // bytes.
    EXPECT_EQ(sizeof(DccLdcNsfBlock), 666u);
    EXPECT_EQ(offsetof(NsfDccParams, words0), 12u) << "one padding byte";
    EXPECT_EQ(offsetof(NsfStereoDccParams, words0), 10u) << "at once";
    EXPECT_EQ(offsetof(GlbceDccParams, a), 8u);
    // The record contains pointers, and a size of 28 fits pointers of four bytes.
    EXPECT_EQ(sizeof(GlbceDccParams), 28u);
}

}  // namespace

namespace {

// A GLBCE component whose second array cannot be had: the parser frees the
// first and leaves both pointers null.
TEST(DccParsers, GlbceOutOfMemoryKeepsNothing) {
    // The values run up to 2999, so an entry needs at least two bytes and the array at least 6000,
    // more than the 4 KB blocks that the test uses up. The two entries of the first array are
    // small enough to fit still.
    nlohmann::json big = nlohmann::json::array();
    for (int i = 0; i < 3000; ++i) big.push_back(i);
    nlohmann::json d = {{"components", {{{"module", 42}, {"alg", 35}, {"layout", "glbce"},
                                         {"use_cases", {{{"mask", 2}, {"conditions", {0}},
                                                         {"regions", {{{"block", 0}, {"min", {0}}, {"max", {0}}}}},
                                                         {"blocks", {{{"a", {1, 2}}, {"b", big}}}}}}}}}}};
    auto db = dcc_test::generate(d.dump());
    GlbceDccParams p;
    // Non-zero beforehand, so the null pointers at the end prove that the parser cleared them.
    memset(&p, 0xAB, sizeof p);
    std::vector<int32_t> r;
    fwtest::Board b;
    dcc_test::Server s;
    b.run([&] {
        s.start(db, 42);
        // Take the heap until no block of 4 KB is left.
        std::vector<void*> held;
        // Goes from 1 MB down to 64 KB and 4 KB, so that the bulk of the heap goes in few blocks
        // and the last size fills the remaining gaps.
        for (uint32_t size : {1u << 20, 1u << 16, 1u << 12})
            while (void* q = VKMM_OSAL_Malloc(size, 1, 4, 0, nullptr)) held.push_back(q);
        // Read after the heap has been filled, so the blocks in held do not count towards the
        // difference and only what the parser keeps would show.
        uint32_t before = VKMM_OSAL_GetMemCounter();
        DccConditions c{};
        c.useCase = 2;
        void* ctx[3] = {nullptr, nullptr, &p};
        r.push_back(int32_t(s.get(35, glbce_dcc_parse, ctx, &c)));
        r.push_back(int32_t(VKMM_OSAL_GetMemCounter() - before));
        // Given back before the session is closed, so that the shutdown runs with a normal heap.
        for (void* q : held) VKMM_OSAL_Free(q);
        s.disconnect();
        s.h.close(&s.h);
        s.deinit();
    });
    EXPECT_EQ(r, (std::vector<int32_t>{2, 0})) << "refused, and nothing left allocated";
    EXPECT_EQ(p.a, nullptr);
    EXPECT_EQ(p.b, nullptr);
    // The refusal must also be reported on the console, which tells lack of memory apart from
    // other causes of the same result of 2.
    EXPECT_NE(b.console().find("Error while allocating memory for DCC Alg ID 35\r\n"), std::string::npos) << b.console();
}

}  // namespace
