// The generator and the server against the independent Python reader: a
// description is written by the tool, read back field for field, and a
// table of lookups gives what the reader predicts.
#include "dcc_fixture.h"

namespace {

using namespace dcc_test;

// Modules 0xFFFF, 42 and 43; an empty and filled use-case tables; region
// tables of 1, 2 and 12 dimensions; odd sizes everywhere.
const char* kDescription = R"({"components": [
 {"module": "any", "alg": 5, "general": [{"u8": [1, 2, 3]}]},
 {"module": 42, "alg": 7, "header": {"3": 77, "15": 5},
  "general": [{"s16": [-2]}, {"u8": [7]}],
  "use_cases": [
   {"mask": 2, "data": [{"u8": [9]}, {"u16": [4660]}], "conditions": [1],
    "regions": [{"block": 1, "min": [0], "max": [5000]}, {"block": 0, "min": [5001], "max": [20000]}],
    "blocks": [[{"u8": [1, 2, 3, 4, 5]}], [{"u8": [6, 7, 8, 9, 10]}]]},
   {"mask": 8, "data": [{"u8": [1]}, {"u16": [2]}], "conditions": [1],
    "regions": [{"block": 1, "min": [-100], "max": [100]}],
    "blocks": [[{"u8": [11, 12, 13, 14, 15]}], [{"u8": [16, 17, 18, 19, 20]}]]}]},
 {"module": 43, "alg": 7,
  "use_cases": [
   {"mask": 6, "data": [{"s32": [-7]}], "conditions": [2, 1],
    "regions": [{"block": 2, "min": [2000, 0], "max": [3000, 9999]},
                {"block": 1, "min": [6000, 0], "max": [7000, 20000]},
                {"block": 2, "min": [6000, 0], "max": [7000, 20000]}],
    "blocks": [[{"u16": [1]}, {"u8": [1]}], [{"u16": [2]}, {"u8": [2]}], [{"u16": [3]}, {"u8": [3]}]]}]},
 {"module": 43, "alg": 9, "header": {"6": 110},
  "use_cases": [
   {"mask": 1, "data": [{"u32": [4294967295]}, {"u8": [0]}],
    "conditions": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11],
    "regions": [{"block": 1, "min": [0, 10000, 6500, 0, 0, 0, 0, 0, 0, -100, 0, 0],
                            "max": [0, 10000, 6500, 0, 0, 0, 0, 0, 0, 10, 0, 1]}],
    "blocks": [[{"u8": [1, 1, 1, 1, 1, 1, 1]}], [{"u8": [2, 2, 2, 2, 2, 2, 2]}]]}]},
 {"module": 42, "alg": 9, "use_cases": [{"mask": 1, "data": [{"u8": [42]}]}]}
]})";

TEST(DccGenerator, WritesWhatTheReaderReadsBack) {
    auto db = generate(kDescription);
    ASSERT_FALSE(db.empty());
    std::string desc = write_file("agree.json", kDescription, strlen(kDescription));
    std::string bin = write_file("agree.bin", db.data(), db.size());
    EXPECT_EQ(run(std::string("python3 ") + DCCREAD_PY + " check " + desc + " " + bin), "OK");
    // The judge sees a byte that differs from the description.
    auto bad = db;
    bad[db.size() - 1] ^= 1;
    std::string badBin = write_file("agree_bad.bin", bad.data(), bad.size());
    EXPECT_NE(run(std::string("python3 ") + DCCREAD_PY + " check " + desc + " " + badBin), "OK");
    // Odd sizes: the second component starts at an odd offset.
    EXPECT_EQ(le32(db, 76) % 2, 1) << "the first component's size";
}

struct Lookup {
    uint32_t module;
    uint8_t alg;
    uint16_t useCase;
    std::vector<int32_t> conditions;  // overrides of conditions 0, 1, 2, ...
    int result;                       // expected (the reader judges the rest)
};

TEST(DccLookup, AnswersWhatTheReaderPredicts) {
    auto db = generate(kDescription);
    std::string bin = write_file("lookup.bin", db.data(), db.size());
    const Lookup table[] = {
        {7, 5, 0, {}, 0},                          // 0xFFFF for any module: general data only
        {42, 7, 2, {}, 0},                         // condition 1 = 10000: the second region, block 0
        {42, 7, 2, {0, 3000}, 0},                  // inside the first region: block 1
        {42, 7, 2, {0, -5}, 0},                    // outside every region: block 0
        {42, 7, 2, {0, 5000}, 0},                  // on the bound: inside
        {42, 7, 8, {0, 100}, 0},                   // the second use case
        {42, 7, 4, {}, 2},                         // a use case sharing no bit
        {43, 7, 4, {}, 0},                         // two enclosing regions: the earlier wins
        {43, 7, 2, {0, 5000, 2500}, 0},            // two dimensions
        {43, 9, 1, {}, 0},                         // twelve dimensions, all on their bounds
        {43, 9, 1, {0, 10000, 6500, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 0},  // one outside: block 0
        {42, 9, 1, {}, 0},                         // use-case data, no region table
        {44, 7, 2, {}, 1},                         // no such module
        {42, 99, 2, {}, 1},                        // no such algorithm
    };
    std::string ours, lines;
    for (const Lookup& l : table) {
        int32_t c[DCC_CONDITION_COUNT] = {0, 10000, 6500};
        for (size_t i = 0; i < l.conditions.size(); ++i) c[i] = l.conditions[i];
        DccComponentRefs refs;
        uint32_t detail = 99;
        int32_t r = dcc_find_component(db.data(), uint32_t(db.size()), l.module, l.alg, 1, l.useCase, c, &refs, &detail);
        auto off = [&](const uint8_t* p) { return p ? long(p - db.data()) : -1L; };
        ours += std::to_string(r) + " " + std::to_string(detail) + " " + std::to_string(off(refs.general)) + " " +
                std::to_string(off(refs.useCase)) + " " + std::to_string(off(refs.block)) + "\n";
        lines += std::to_string(l.module) + " " + std::to_string(l.alg) + " 1 " + std::to_string(l.useCase);
        for (int32_t v : c) lines += " " + std::to_string(v);
        lines += "\n";
        EXPECT_EQ(r, l.result) << "module " << l.module << " alg " << int(l.alg) << " use case " << l.useCase;
    }
    std::string file = write_file("lookups.txt", lines.data(), lines.size());
    EXPECT_EQ(ours, run(std::string("python3 ") + DCCREAD_PY + " lookup " + bin + " " + file) + "\n");
}

TEST(DccGenerator, AccumulatorPositionsByColour) {
    const char* d = R"({"components": [{"module": 42, "alg": 27, "layout": "h3a_accumulator_test",
        "general": {"ae": ["R", "Gr", "Gb", "B"], "awb": ["B", "R", "Gr", "Gb"]}}]})";
    auto db = generate(d);
    std::string bin = write_file("acc.bin", db.data(), db.size());
    std::string dump = run(std::string("python3 ") + DCCREAD_PY + " dump " + bin);
    EXPECT_NE(dump.find("\"general\": [0, 1, 2, 3, 3, 0, 1, 2]"), std::string::npos) << dump;
    EXPECT_EQ(uint32_t(le32(db, 20)), dcc_layout_checksum(DCC_LAYOUT_ACC_TEST));
    // The typed form too, and a colour the sensors do not deliver is refused.
    auto typed = generate(R"({"components": [{"module": 1, "alg": 1, "general": [{"acc": ["Gb", "B"]}]}]})");
    EXPECT_EQ(typed[84], 2);
    EXPECT_EQ(typed[85], 3);
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(dccgen::build(R"({"components": [{"module": 42, "alg": 27, "layout": "h3a_accumulator_test",
        "general": {"ae": ["R", "G", "Gb", "B"], "awb": ["B", "R", "Gr", "Gb"]}}]})", out, error));
    EXPECT_NE(error.find("unknown colour name \"G\""), std::string::npos) << error;
}

// Descriptions the tool refuses, with the reason it names.
TEST(DccGenerator, RefusesBadDescriptions) {
    const struct {
        const char* description;
        const char* reason;
    } table[] = {
        {R"({"components": [{"module": 1, "alg": 300}]})", "out of range"},
        {R"({"components": [{"module": 1, "alg": 1, "layout": "no_such"}]})", "unknown layout"},
        {R"({"components": [{"module": 1, "alg": 10, "layout": "isp_rgb2rgb", "general": {"matrix": [1, 2]}}]})",
         "2 values given, 9 expected"},
        {R"({"components": [{"module": 1, "alg": 10, "layout": "isp_rgb2rgb", "general": {"colour": 1}}]})",
         "has no field \"colour\""},
        {R"({"components": [{"module": 1, "alg": 1, "use_cases": [{"mask": 1, "data": [{"u8": 1}]},
            {"mask": 2, "data": [{"u16": 1}]}]}]})", "one size"},
        {R"({"components": [{"module": 1, "alg": 1, "general": [{"u12": [1]}]}]})", "unknown type"},
        {R"({"components": [{"module": 1, "alg": 41, "layout": "camera_description",
            "general": {"table10": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21]}}]})", "room for 20"},
        {R"({"components": [{"module": 1, "alg": 1, "general": [{"s16": [40000]}]}]})", "out of range"},
    };
    for (const auto& t : table) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(dccgen::build(t.description, out, error)) << t.description;
        EXPECT_NE(error.find(t.reason), std::string::npos) << error;
    }
}

// The built-in database: for modules 43 and 42, and accepted by the walk.
TEST(DccDefault, BuiltInDatabaseIsWhole) {
    const uint8_t* db = dcc_default_database_address();
    uint32_t size = dcc_default_database_size();
    ASSERT_GT(size, 85u);
    for (uint32_t module : {43u, 42u}) {
        uint32_t detail;
        EXPECT_EQ(dcc_check_database(db, size, module, 41, 1, 0xFFFF, &detail), 0) << module;
        EXPECT_EQ(dcc_check_database(db, size, module, 10, 1, 0xFFFF, &detail), 0) << module;
    }
    uint32_t detail;
    EXPECT_EQ(dcc_check_database(db, size, 0xFFFFFFFFu, 255, 255, 0xFFFF, &detail), 1);
    EXPECT_EQ(uint32_t(db[24]), DCC_HEADER_WORD6);
}

}  // namespace
