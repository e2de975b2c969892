// Bad input: generated databases with bytes and words flipped, and cut at
// every length, each in a buffer of exactly its size (so that the sanitizer
// sees any read past it). Every lookup ends with a result 0-4 or a parser's
// failure, and a found component's parts lie inside the database.
#include <random>

#include "dcc_camera_readers.h"
#include "dcc_decode.h"
#include "dcc_fixture.h"

namespace {

using namespace dcc_test;

const char* kDatabase = R"({"components": [
 {"module": 42, "alg": 41, "layout": "camera_description",
  "use_cases": [{"mask": 2, "data": {"head": [3964, 257, 0], "table1": [1, 2, 3], "table10": [4, 5]}}]},
 {"module": 42, "alg": 35, "layout": "glbce", "use_cases": [{"mask": 2, "conditions": [1, 0],
   "regions": [{"block": 1, "min": [0, 0], "max": [20000, 10]}, {"block": 0, "min": [-5, -5], "max": [5, 5]}],
   "blocks": [{"a": [1, 2, 3], "b": [4]}, {"a": [5, 6, 7], "b": [8]}]}]},
 {"module": "any", "alg": 2, "layout": "fw_tuning_grid_table", "general": [{"u8": [1, 2, 3]}],
  "use_cases": [{"mask": 6, "conditions": [0], "regions": [{"min": [0], "max": [0]}],
   "blocks": [{"s": [1, 33, 17, 4, 5], "b": [0, 0, 4, 4, 0, 0, 0, 0], "table1": [1, 2, 3, 4, 5, 6, 7, 8], "table2": [9]}]}]},
 {"module": 43, "alg": 10, "layout": "isp_rgb2rgb", "use_cases": [{"mask": 2, "conditions": [2],
   "regions": [{"min": [0], "max": [7000]}], "blocks": [{"enable": 1}, {"enable": 2}]}]}
]})";

struct Ask {
    uint32_t module;
    uint8_t alg;
    const DccLayout* layout;
    uint8_t part;
};
const Ask kAsks[] = {
    {42, 41, &DCC_LAYOUT_CAMDESC, 1}, {42, 35, &DCC_LAYOUT_GLBCE, 2}, {42, 2, &DCC_LAYOUT_FW_TUNING, 2},
    {43, 10, &DCC_LAYOUT_ISP_RGB2RGB, 2}, {43, 2, &DCC_LAYOUT_FW_TUNING, 2}, {42, 99, nullptr, 0}};

const DccLayout* g_layout;
int g_outcomes[7];  // parser lookups by result -2 .. 4
uint8_t g_part;
int32_t layout_parser(const uint8_t* g, const uint8_t* u, const uint8_t* b, void* w0, void* w1, void* w2, uint32_t cs) {
    const uint8_t* src[3] = {g, u, b};
    void* dst[3] = {w0, w1, w2};
    return dcc_parse_layout(g_layout, cs, src[g_part], dst[g_part]);
}

// One lookup of every ask in db; returns false (with a failure) when a
// result is out of its range or a part lies outside the database.
void lookups(const std::vector<uint8_t>& bytes, const std::string& what) {
    std::vector<uint8_t> db(bytes);  // exactly its size
    DccSession* session = nullptr;
    ASSERT_EQ(dcc_session_create(&session, db.empty() ? nullptr : db.data(), uint32_t(db.size()), 0), 0);
    for (const Ask& a : kAsks) {
        session->moduleId = a.module;
        DccComponentRefs refs;
        uint32_t detail;
        int32_t cond[DCC_CONDITION_COUNT] = {0, 10000, 6500};
        int32_t r = dcc_find_component(db.data(), uint32_t(db.size()), a.module, a.alg, 1, 2, cond, &refs, &detail);
        ASSERT_TRUE(r >= 0 && r <= 4) << what << " alg " << int(a.alg) << ": " << r;
        const uint8_t* end = db.data() + db.size();
        if (r == 0) {
            auto inside = [&](const uint8_t* p, uint32_t n) { return !p || (p >= db.data() && p + n <= end); };
            ASSERT_TRUE(inside(refs.general, refs.generalSize)) << what;
            ASSERT_TRUE(inside(refs.useCase, refs.useCaseSize)) << what;
            ASSERT_TRUE(inside(refs.block, refs.blockSize)) << what;
        }
        if (!a.layout) continue;
        g_layout = a.layout;
        g_part = a.part;
        std::vector<uint8_t> rec(dcc_record_size(*a.layout));
        void* ctx[3] = {};
        ctx[a.part] = rec.data();
        DccConditions c{};
        c.useCase = 2;
        c.condition1 = 10000;
        c.condition2 = 6500;
        int32_t p = dcc_get_alg_component(session, a.alg, 1, &c, ctx, layout_parser, &detail);
        ASSERT_TRUE(p >= -2 && p <= 4) << what << " alg " << int(a.alg) << ": " << p;
        ++g_outcomes[p + 2];
        if (p == 0) dcc_decode_free(a.layout, rec.data());
    }
    VKMM_OSAL_Free(session);
}

TEST(DccMutation, FlippedAndCutDatabases) {
    auto good = generate(kDatabase);
    ASSERT_FALSE(good.empty());
    fwtest::Board b;
    bool done = b.run([&] {
        lookups(good, "the database as generated");
        std::mt19937 rng(80);
        for (int i = 0; i < 3000 && !testing::Test::HasFatalFailure(); ++i) {
            auto db = good;
            size_t at = rng() % db.size();
            if (i % 2) {
                db[at] ^= uint8_t(1u << (rng() % 8));
            } else {
                // A word set to a value that counts, sizes and offsets meet at their edges.
                static const uint32_t kWords[] = {0, 1, 11, 12, 13, 84, 85, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
                uint32_t v = kWords[rng() % 10];
                if (rng() % 3 == 0) v = uint32_t(db.size() - at + rng() % 8);
                at &= ~size_t(0) << 2;
                if (at + 4 <= db.size()) set_le32(db, at, v);
            }
            lookups(db, "mutation " + std::to_string(i));
        }
        for (size_t n = 0; n < good.size() && !testing::Test::HasFatalFailure(); ++n)
            lookups(std::vector<uint8_t>(good.begin(), good.begin() + long(n)), "cut at " + std::to_string(n));
    });
    EXPECT_TRUE(done) << b.console();
    // The run reaches both ends: decoded components, and refusals of each kind
    // a mutation can cause (checksum, broken header, cut component).
    EXPECT_GT(g_outcomes[2], 1000);
    EXPECT_GT(g_outcomes[1], 0) << "checksum mismatches";
    EXPECT_GT(g_outcomes[5], 0) << "broken headers";
    EXPECT_GT(g_outcomes[6], 0) << "cut components";
}

}  // namespace
