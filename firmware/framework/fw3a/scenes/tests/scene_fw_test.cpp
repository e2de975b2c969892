// The scene plug-in: the built-in table against the preset table written
// out here, the lists built from it and from generated components, the
// selection, and a heap that refuses a node.
#include <nlohmann/json.hpp>

#include <map>

#include "fw3a_test.h"
#include "scene_fw.h"

namespace {

using namespace dcc_test;

using fw3a_test::trace_on;

// The presets: per scene, the settings that are not 0.
const std::map<int, std::map<int, int>> kPresets = {
    {1, {{7, 4}}}, {2, {{7, 4}}}, {3, {{7, 1}}}, {4, {{7, 2}}}, {5, {{6, 2}, {7, 3}}}, {6, {{6, 13}, {7, 4}}},
    {7, {{1, 3}, {7, 4}}}, {17, {{1, 3}, {7, 4}}}, {22, {{1, 3}, {7, 4}}},
    {8, {{4, 3}, {6, 2}, {7, 4}}}, {18, {{4, 3}, {6, 2}, {7, 4}}}, {21, {{4, 3}, {6, 2}, {7, 4}}},
    {9, {{7, 4}, {8, 5}}}, {10, {{1, 2}, {3, 1}, {7, 2}}},
    {11, {{1, 2}, {3, 1}, {7, 4}}}, {13, {{1, 2}, {3, 1}, {7, 4}}}, {16, {{1, 2}, {3, 1}, {7, 4}}},
    {12, {{2, 2}, {6, 15}, {7, 4}}}, {14, {}}, {15, {}}, {19, {{1, 2}, {6, 7}, {7, 4}}}, {20, {{3, 1}}},
    {23, {{6, 3}, {7, 4}}}, {24, {{1, 2}, {4, -7}, {7, 4}, {10, -100}}}, {25, {{4, 7}, {7, 1}}},
    {26, {{4, 7}, {7, 1}}}};

// Copies a chain into a vector, end item included, so it can be compared after the plug-in has
// freed its nodes. A null start gives an empty vector.
std::vector<std::pair<int, int>> walk(const Cam3ASceneItem* it) {
    std::vector<std::pair<int, int>> v;
    for (; it; it = it->next) v.push_back({it->id, it->value});
    return v;
}

TEST(SceneFw, BuiltInTableIsThePresetTable) {
    const Cam3ASceneTuning& t = CAM3A_SCENE_DEFAULT_TUNING;
    EXPECT_EQ(sizeof t, 4768u);
    EXPECT_EQ(offsetof(Cam3ASceneTuning, count), 8u);
    EXPECT_EQ(offsetof(Cam3ASceneTuning, rows[1]), 12u + 164u);
    EXPECT_EQ((std::vector<int>{t.head[0], t.head[1], t.count}), (std::vector<int>{8192, 512, 26}));
    // Goes over all 29 rows, not just the 26 in use, so stray data in the unused ones would show.
    for (int r = 0; r < 29; ++r) {
        const Cam3ASceneRow& row = t.rows[r];
        if (r >= 26) {
            Cam3ASceneRow zero{};
            // Comparing raw memory works because a row consists of 32-bit integers only and has no
            // padding.
            EXPECT_EQ(memcmp(&row, &zero, sizeof zero), 0) << "row " << r + 1;
            continue;
        }
        EXPECT_EQ(row.scene, r + 1);
        const auto& want = kPresets.at(r + 1);
        for (int k = 0; k < 20; ++k) {
            // Pairs 0 to 12 carry ids 1 to 13, and the remaining seven carry 0.
            int id = k < 13 ? k + 1 : 0;
            // A setting missing from the map is expected to be present in the table with value 0,
            // not to be left out.
            int value = want.count(id) ? want.at(id) : 0;
            EXPECT_EQ(row.pairs[k].id, id) << "scene " << r + 1 << " pair " << k;
            EXPECT_EQ(row.pairs[k].value, value) << "scene " << r + 1 << " pair " << k;
        }
    }
}

TEST(SceneFw, SelectionAndTheListsOfTheBuiltInTable) {
    std::vector<std::vector<std::pair<int, int>>> lists;
    // The vector r gathers return values in call order and is compared as a whole at the end, so
    // adding a call means adding a number at the same place there.
    std::vector<int> scenes, r;
    Cam3AAlgVersion v{};
    uint32_t mem = 1;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        // Zeroed, so there is no tuning server behind it; the 26 entries expected below are those
        // of the built-in table.
        Cam3ASysServers sys{};
        sys.camInfo.dccCameraId = 43;
        Cam3ASceneInstance* s = nullptr;
        r.push_back(scenes_create(&s, &sys));
        r.push_back(int(s->lists.count));
        // Covers a row with zero values only, one with negative values, two scenes without a row
        // and the first row. Scene 1 comes last to show that selection works again after a miss.
        for (uint8_t scene : {14, 24, 0, 27, 1}) {
            Cam3ASceneConfig c{scene};
            scenes_control(s, &c);
            Cam3ASceneOutput out;
            // Filled with a pattern so that the zeros expected for a missing scene can only come
            // from scenes_process.
            memset(&out, 0xA5, sizeof out);
            scenes_process(s, &out);
            scenes.push_back(out.scene);
            lists.push_back(walk(out.first));
            // Adds a number only for scenes 0 and 27, which accounts for the two 1s after the 26
            // in the expected vector.
            if (!out.first) r.push_back(out.scene == 0);
        }
        r.push_back(scenes_store(s, nullptr));
        r.push_back(scenes_restore(s, nullptr));
        r.push_back(scenes_status(s, nullptr));
        r.push_back(scenes_version(&v));
        r.push_back(scenes_version(nullptr));
        r.push_back(scenes_control(nullptr, nullptr));
        r.push_back(scenes_process(s, nullptr));
        r.push_back(scenes_delete(s));
        r.push_back(scenes_delete(nullptr));
        r.push_back(scenes_create(nullptr, &sys));
        // Read after the delete and the refused calls, so it also shows that those left nothing
        // allocated.
        mem = VKMM_OSAL_GetMemCounter();
    });
    // In order: create, the list count, the two misses, store, restore, status, version, then
    // version, control and process with null, delete, and delete and create with null.
    EXPECT_EQ(r, (std::vector<int>{0, 26, 1, 1, 0, 0, 0, 0, 1, -1, -1, 0, 1, 1}));
    std::vector<std::pair<int, int>> fourteen;
    for (int id = 1; id <= 13; ++id) fourteen.push_back({id, 0});
    fourteen.push_back({0, 0});
    EXPECT_EQ(lists[0], fourteen) << "14 nodes: keys 1 to 13 with 0 and the end node";
    // Starts from the all-zero chain; setting id sits at index id - 1, so index 9 is setting 10.
    std::vector<std::pair<int, int>> s24 = fourteen;
    s24[0].second = 2;
    s24[3].second = -7;
    s24[6].second = 4;
    s24[9].second = -100;
    EXPECT_EQ(lists[1], s24);
    EXPECT_EQ(scenes, (std::vector<int>{14, 24, 0, 0, 1}));
    EXPECT_TRUE(lists[2].empty() && lists[3].empty()) << "no row for 0 or 27: an all-zero output";
    EXPECT_EQ(v.frameworkType, 3);
    EXPECT_EQ(v.supplier, 0);
    EXPECT_EQ(v.version, 0x2710u);
    EXPECT_EQ(mem, 0u) << "delete frees every entry and item";
    std::string con = b.console();
    EXPECT_NE(con.find("SCN : Camera Module ID 43"), std::string::npos);
    EXPECT_NE(con.find("scene id 26\r\n"), std::string::npos) << "the walk for scene 27 visits every entry";
    EXPECT_NE(con.find("SCN : Not implemented yet !!!"), std::string::npos);
}

// The pairs are one flat list of id, value, id, value, and 20 pairs make 40 numbers.
nlohmann::json row(int scene, std::vector<int> pairs) {
    pairs.resize(40, 0);  // the pairs not given are {0, 0}
    return {{"scene", scene}, {"pairs", pairs}};
}

// Builds a database with one component for module 42 and algorithm 33, which the connect call and
// scenes_create have to match. Rows not given become scene 100 + i with the single pair {1, i}. A
// checksum of 0 means the header is left as generated.
std::vector<uint8_t> scene_db(int count, const std::vector<nlohmann::json>& rows, uint32_t checksum = 0) {
    nlohmann::json all = nlohmann::json::array();
    for (int i = 0; i < 29; ++i) all.push_back(i < int(rows.size()) ? rows[i] : row(100 + i, {1, i, 0, 0}));
    nlohmann::json comp = {{"module", 42}, {"alg", 33}, {"layout", "scenes_tuning"},
                           {"general", {{"head", {1, 2}}, {"count", count}, {"rows", all}}}};
    if (checksum) comp["header"] = {{"5", checksum}};
    return generate(nlohmann::json({{"components", {comp}}}).dump());
}

TEST(SceneFw, ListsFromGeneratedTables) {
    // Fills all 20 pairs with nonzero ids, so the chain can end only through the added end item.
    std::vector<int> full(40);
    for (int k = 0; k < 20; ++k) {
        full[2 * k] = k + 1;  // twenty ids, none 0
        full[2 * k + 1] = 10 * k;
    }
    std::vector<int> startsWithEnd = {0, 5, 3, 7, 0, 0};
    // The pair {4, 4} behind the end mark must not show up in the list.
    std::vector<int> idHighByte = {0x105, 1, 0x100, 9, 4, 4};  // low bytes 5, then 0 ends
    // The first case declares 30 scenes although the table has 29 rows, which tests the clamp. The
    // second would give 3 scenes starting at 40, so 26 and 1 prove that the built-in table was
    // used.
    const struct {
        const char* what;
        std::vector<uint8_t> db;
        uint32_t count;
        int scene0;
    } cases[] = {
        {"30 scenes", scene_db(30, {row(40, full), row(41, startsWithEnd), row(0x142, idHighByte)}), 29, 40},
        {"a wrong checksum", scene_db(3, {row(40, full)}, 0x12345678u), 26, 1},
    };
    struct Got {
        uint32_t count;
        int scene0;
        std::vector<std::pair<int, int>> first, second, third;
    };
    std::vector<Got> got;
    uint32_t mem = 1;
    fwtest::Board b;
    Server srv;
    b.run([&] {
        srv.init();
        for (auto& c : cases) {
            srv.load(c.db);
            srv.connect(42);
            Cam3ASysServers sys{};
            sys.dccServer = &srv.h;
            Cam3ASceneInstance* s = nullptr;
            EXPECT_EQ(scenes_create(&s, &sys), 0) << c.what;
            // Everything is copied out here because scenes_delete frees the chains a few lines
            // below.
            Got g{s->lists.count, s->lists.entries[0]->scene, walk(s->lists.entries[0]->first),
                  walk(s->lists.entries[1]->first), walk(s->lists.entries[2]->first)};
            got.push_back(g);
            scenes_delete(s);
            srv.disconnect();
        }
        srv.deinit();
        mem = VKMM_OSAL_GetMemCounter();
    });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].count, 29u) << "a count above 29 is taken as 29";
    EXPECT_EQ(got[0].scene0, 40);
    ASSERT_EQ(got[0].first.size(), 21u) << "twenty items and an end item";
    for (int k = 0; k < 20; ++k) EXPECT_EQ(got[0].first[k], std::make_pair(k + 1, 10 * k));
    EXPECT_EQ(got[0].first[20], std::make_pair(0, 0));
    EXPECT_EQ(got[0].second, (std::vector<std::pair<int, int>>{{0, 5}})) << "only the end node";
    EXPECT_EQ(got[0].third, (std::vector<std::pair<int, int>>{{5, 1}, {0, 9}})) << "ids by their low byte";
    EXPECT_EQ(got[1].count, 26u) << "a refused component gives the built-in table";
    EXPECT_EQ(got[1].scene0, 1);
    EXPECT_EQ(mem, 0u);
}

// A heap that has room for the instance and some nodes but not for all:
// creation fails with 1 and frees what it built.
TEST(SceneFw, ARefusedNodeFailsCreationAndFreesWhatWasBuilt) {
    std::vector<int32_t> r;
    // The start values differ, so the comparison at the end cannot pass unless both were really
    // read.
    uint32_t before = 0, after = 1;
    fwtest::Board b;
    b.run([&] {
        Cam3ASysServers sys{};
        before = VKMM_OSAL_GetMemCounter();
        std::vector<void*> fill;
        // Held back while the rest of the heap is used up, then freed, so that creation has this
        // much space and no more.
        void* room = VKMM_OSAL_Malloc(sizeof(Cam3ASceneInstance) + 2048, 0, 4, 0, nullptr);
        // The sizes fall so that the gaps too small for one request are used up by the next, down
        // to 16 bytes.
        for (uint32_t size : {65536u, 4096u, 256u, 16u})
            for (void* p; (p = VKMM_OSAL_Malloc(size, 0, 4, 0, nullptr));) fill.push_back(p);
        VKMM_OSAL_Free(room);  // the instance and about a hundred nodes fit, 26 x 14 do not
        // A made-up non-null pointer, so that finding null afterwards proves scenes_create wrote
        // it on failure.
        Cam3ASceneInstance* s = reinterpret_cast<Cam3ASceneInstance*>(uintptr_t(1));
        r.push_back(scenes_create(&s, &sys));
        r.push_back(s == nullptr);
        // The filler has to go before the counter is read, or it would be counted as left over.
        for (void* p : fill) VKMM_OSAL_Free(p);
        after = VKMM_OSAL_GetMemCounter();
        // A second creation on the same heap shows that the failed one left it usable.
        r.push_back(scenes_create(&s, &sys));  // with room again
        r.push_back(int32_t(s->lists.count));
        scenes_delete(s);
    });
    EXPECT_EQ(r, (std::vector<int32_t>{1, 1, 0, 26}));
    EXPECT_EQ(after, before) << "nothing of the failed creation stays allocated";
}

}  // namespace

namespace {

// The board's built-in database carries the scene table of both camera
// modules, the same as the firmware's own built-in table.
TEST(SceneFw, BuiltInDatabaseHoldsTheBuiltInTable) {
    std::vector<int32_t> r;
    // Decodes the component for modules 42 and 43 with the plug-in's own parser. The helper fills
    // each record with 0x77 beforehand, so bytes the parser did not write would fail the
    // comparison.
    auto tables = fw3a_test::builtin_component<Cam3ASceneTuning>(33, scenes_dcc_parse, {42, 43}, r);
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0}));
    for (auto& t : tables) EXPECT_EQ(memcmp(&t, &CAM3A_SCENE_DEFAULT_TUNING, sizeof t), 0);
}

}  // namespace
