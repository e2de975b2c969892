// The viewfinder generator: what it asks for on the first and later frames,
// and what lands in the ISP settings record. The settings and servers
// records' golden layouts.
#include <nlohmann/json.hpp>

#include "dcc_fixture.h"
#include "vf_generator.h"

namespace {

using namespace dcc_test;

// A server that records the algorithm ids asked for and has none of them.
std::vector<int> g_asked;
// Answers every query with a failure, which drives the generator to its defaults. The ids go to a
// global because a plain function pointer can't carry the test's own state.
MSP_ERROR_TYPE recording_query(MSP_HANDLE, uint32_t index, void* request) {
    if (index == DCC_QUERY_GET_ALG_DATA) g_asked.push_back(static_cast<DccAlgDataRequest*>(request)->algId);
    return MSP_ERROR_FAIL;
}

TEST(VfGenerator, FirstFrameLoadsEverythingLaterFramesTheFrameComponents) {
    MSP_COMPONENT_TYPE fake{};
    // The other operation slots stay null, so the test relies on the generator reaching the server
    // through query alone.
    fake.query = recording_query;
    std::vector<std::vector<int>> asked;
    std::vector<int32_t> r;
    Cam3AIspSettings settings{};
    fwtest::Board b;
    b.run([&] {
        Cam3ASysServers sys{};
        sys.dccServer = &fake;
        VfGenerator* g = nullptr;
        r.push_back(vf_generator_create(&g, &sys));
        VfGeneratorHwState hw{};
        // Set for the first frame only; each process call clears it, as the 0 recorded after every
        // frame shows.
        hw.geometryChanged = 1;
        hw.rectA = {0, 0, 1280, 960};
        hw.rectC = {0, 0, 2, 2};
        VfGeneratorEffects fx{};
        // Frame 0 is the first load, frame 1 a plain later frame, frame 2 follows a geometry
        // change and frame 3 a restart. Each adds three results to r: the status, the state and
        // the geometry flag.
        for (int frame = 0; frame < 4; ++frame) {
            // Emptied before each frame, so that asked holds one list per frame and not a growing
            // one.
            g_asked.clear();
            if (frame == 2) hw.geometryChanged = 1;
            // Restart brings back the components of the first load but not id 2, which depends on
            // the geometry flag alone. The state is 1 again once the frame has been processed.
            if (frame == 3) vf_generator_restart(g);
            r.push_back(vf_generator_process(g, &hw, &settings, nullptr, &fx));
            r.push_back(g->state);
            r.push_back(hw.geometryChanged);
            asked.push_back(g_asked);
        }
        // A null hardware state is refused with -1, and the generator can still be deleted
        // normally.
        r.push_back(vf_generator_process(g, nullptr, &settings, nullptr, &fx));
        r.push_back(vf_generator_delete(g));
    });
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, -1, 0}));
    // The comparison covers order as well as content. The 19 ids split into 8 asked for on every
    // frame, id 2 asked for on a geometry change, and 10 asked for on a first load or a restart.
    const std::vector<int> all = {1, 2, 37, 4, 8, 5, 6, 9, 10, 11, 12, 13, 15, 14, 19, 16, 17, 18, 39};
    // Guards the indexing below, which would read past the end if the lambda had stopped early.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0], all);
    EXPECT_EQ(asked[1], (std::vector<int>{37, 4, 8, 5, 6, 9, 10, 16}));
    EXPECT_EQ(asked[2], (std::vector<int>{2, 37, 4, 8, 5, 6, 9, 10, 16})) << "the geometry changed";
    EXPECT_EQ(asked[3], (std::vector<int>{1, 37, 4, 8, 5, 6, 9, 10, 11, 12, 13, 15, 14, 19, 16, 17, 18, 39}))
        << "after a restart, without a geometry change";
    // Nothing found: the defaults.
    const int16_t first[9] = {372, -48, -68, -106, 367, -5, -96, -316, 668};
    // The first row adds up to 256 and the others to 0: 128 - 107 - 21 = 0. These are the defaults
    // the tuning plug-in gives for id 15, found here in block 28.
    const int16_t ycbcr[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21};
    EXPECT_EQ(memcmp(settings.b26.matrix, first, sizeof first), 0);
    EXPECT_EQ(memcmp(settings.b28.matrix, ycbcr, sizeof ycbcr), 0);
    EXPECT_EQ(settings.b26.changed, 1);
    EXPECT_EQ(settings.b28.bytes[1], 16);
    // Element 4 is the middle of the diagonal; 256 stands for one, so the default passes its input
    // through.
    EXPECT_EQ(settings.b27.matrix[4], 256);
    EXPECT_EQ(settings.b13.bytes[0], 1) << "block 13 takes payload bytes 2 and 1";
    EXPECT_EQ(settings.b4.changed, 0) << "no grid table without one in the database";
}

TEST(VfGenerator, TablesFromTheDatabase) {
    nlohmann::json gamma = nlohmann::json::array(), t0 = nlohmann::json::array();
    // The step of 7 is odd, so 256 neighbouring entries are all different and a table copied from
    // a shifted start is noticed. The last entry is 1023 * 7 & 0xFF = 249.
    for (int i = 0; i < 1024; ++i) gamma.push_back((i * 7) & 0xFF);
    // Wraps one set of fields as a component's single use case, with one region from 0 to 0 that
    // points at block 0. The components then differ only in their id, layout and fields.
    auto block = [](nlohmann::json fields) {
        return nlohmann::json::array({{{"mask", 2}, {"conditions", {0}},
                                       {"regions", {{{"block", 0}, {"min", {0}}, {"max", {0}}}}},
                                       {"blocks", {fields}}}});
    };
    // The fields of a component are chosen to be told apart after the move: alg 13 fills its three
    // tables with 1023, 0 and 512, and alg 4 uses mostly different numbers, two of them wider than
    // a byte.
    nlohmann::json d = {{"components",
                         {{{"module", 42}, {"alg", 11}, {"layout", "isp_id11"},
                           {"use_cases", block({{"enable", 1}, {"setting", 5}, {"table", gamma}})}},
                          {{"module", 42}, {"alg", 13}, {"layout", "isp_id13"},
                           {"use_cases", block({{"enable", 1}, {"setting", 2}, {"table0", {{"fill", 1023}}},
                                                {"table1", {{"fill", 0}}}, {"table2", {{"fill", 512}}}})}},
                          {{"module", 42}, {"alg", 4}, {"layout", "isp_id4"},
                           {"use_cases", block({{"bytes0", {1, 7, 1, 9}}, {"byte1", 11}, {"word1", 0x1234},
                                                {"byte2", 14}, {"words2", {15, 16, 0x117}}, {"byte3", 18},
                                                {"words3", {19, 20}}})}}}}};
    auto db = generate(d.dump());
    Cam3AIspSettings settings{};
    fwtest::Board b;
    Server s;
    b.run([&] {
        // 42 has to be the module number given in the components above.
        s.start(db, 42);
        Cam3ASysServers sys{};
        sys.dccServer = &s.h;
        VfGenerator* g = nullptr;
        vf_generator_create(&g, &sys);
        VfGeneratorHwState hw{};
        VfGeneratorEffects fx{};
        // One call is enough, because a first frame loads all three ids. The settings are a plain
        // record owned by the test, so they can be checked after the generator is gone.
        vf_generator_process(g, &hw, &settings, nullptr, &fx);
        // Deleted before the server is disconnected, as the generator was given a pointer to that
        // server.
        vf_generator_delete(g);
        s.disconnect();
        s.deinit();
    });
    // The database holds one table of 1024 entries, and the generator writes it into all three of
    // block 25.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(settings.b25.tables[c][i], (i * 7) & 0xFF) << c << " " << i;
    // This is the component's setting, 5, and not its enable value, which is 1.
    EXPECT_EQ(settings.b25.enable, 5);
    // Three 10-bit values share a word, table0 on top: 1023 << 20 | 0 << 10 | 512 = 0x3FF00200.
    // Entry 728 is the last of 729, so both ends of the loop are covered.
    EXPECT_EQ(settings.b31.table[0], 0x3FF00200u);
    EXPECT_EQ(settings.b31.table[728], 0x3FF00200u);
    EXPECT_EQ(settings.b31.byte, 2);
    // Block 30, mode 1: field 12, a byte kept, the low byte of field 17, field 18, fields 19 and 20, the low
    // byte of field 13, field 14, fields 15 and 16.
    EXPECT_EQ(settings.b30.a, 7);
    EXPECT_EQ(settings.b30.c, 9);
    EXPECT_EQ(settings.b30.mode, 1);
    EXPECT_EQ(settings.b30.params.set1.v1, 11);
    // The source is 0x117, so only its low byte arrives.
    EXPECT_EQ(settings.b30.params.set1.v6, 0x17);
    EXPECT_EQ(settings.b30.params.set1.v7, 18);
    EXPECT_EQ(settings.b30.params.set1.v8, 19);
    EXPECT_EQ(settings.b30.params.set1.v9, 20);
    // Likewise cut to a byte: 0x1234 becomes 0x34.
    EXPECT_EQ(settings.b30.params.set1.v2, 0x34);
    EXPECT_EQ(settings.b30.params.set1.v3, 14);
    EXPECT_EQ(settings.b30.params.set1.v4, 15);
    EXPECT_EQ(settings.b30.params.set1.v5, 16);
}

// ---- golden layouts -------------------------------------------------------------------------

struct Run {
    // Width is in bytes and doubles as the alignment of the run, which holds for plain integers
    // and 4-byte pointers.
    uint32_t width, count;
};
// Pairs what the compiler reports for a member with the runs it should consist of, so layout_of
// can work out the expected size independently.
struct Block {
    const char* name;
    size_t offset, size;
    std::vector<Run> fields;
};

// Natural alignment of a field list: (size, alignment).
std::pair<size_t, size_t> layout_of(const std::vector<Run>& fields) {
    size_t off = 0, align = 1;
    for (const Run& f : fields) {
        // Rounds up to the field's own width, then adds the whole run. Block 1 is {1,1}, {2,11},
        // {1,5}: 1 byte, padded to 2, plus 22 is 24, plus 5 is 29.
        off = (off + f.width - 1) / f.width * f.width + f.width * f.count;
        align = std::max<size_t>(align, f.width);
    }
    // Pads the end to the widest field, as a compiler does for arrays: the 29 bytes of block 1
    // become 30 with alignment 2.
    return {(off + align - 1) / align * align, align};
}

// The runs come in as variable arguments because the commas inside their braces would otherwise
// split them into separate macro parameters.
#define B(member, ...) {#member, offsetof(Cam3AIspSettings, member), sizeof(Cam3AIspSettings::member), {__VA_ARGS__}}
TEST(Cam3AIspSettingsLayout, BlocksInOrderAtNaturalAlignment) {
    // Rows must follow the declaration order of the record, since each expected offset is built on
    // the rows before it. A field added to the record needs its run added here at the same place.
    const Block blocks[] = {
        B(b1, {1, 1}, {2, 11}, {1, 5}),
        B(b2, {1, 3}, {4, 1}, {1, 1}, {4, 1}, {4, 2}, {4, 22}, {4, 1}, {4, 2}, {4, 10}, {4, 8}, {1, 2}),
        B(b3, {1, 9}, {2, 16}, {1, 6}),
        B(b4, {1, 2}, {2, 4}, {1, 8}, {4, 1}, {2, 1}, {4, 1}, {2, 1}),
        B(b5, {1, 5}, {2, 1}, {1, 8}),
        B(b6, {1, 2}, {2, 5}),
        B(b7, {1, 2}, {2, 2}),
        B(b8, {1, 7}, {2, 8}, {1, 16}, {2, 2}),
        B(b9, {1, 7}, {2, 8}, {1, 16}, {2, 2}),
        B(b10, {1, 7}, {2, 2}),
        B(b11, {1, 3}, {2, 7}, {1, 2}, {2, 5}),
        B(b12, {1, 3}, {2, 1024}),
        B(b13, {1, 3}),
        B(b14, {1, 3}, {2, 9}, {1, 2}, {2, 3}, {1, 3}, {2, 1024}),
        B(b15, {1, 10}, {2, 1}, {1, 2}, {2, 1}),
        B(b16, {1, 2}, {2, 3}, {1, 2}, {2, 3}, {1, 11}, {2, 1}),
        B(b17, {1, 2}, {2, 3}, {1, 1}),
        B(b18, {1, 2}, {2, 1}),
        B(b19, {1, 2}, {2, 1}),
        B(b20, {1, 4}),
        B(b21, {1, 3}),
        B(b22, {1, 3}),
        B(b23, {1, 4}, {2, 3}, {1, 1}, {2, 1}, {1, 4}, {2, 3}, {1, 3}, {2, 1}),
        B(b24, {1, 1}, {2, 9}),
        B(b25, {1, 2}, {1, 3072}),
        B(b26, {1, 1}, {2, 12}),
        B(b27, {1, 1}, {2, 12}),
        B(b28, {1, 1}, {2, 12}, {1, 2}),
        B(b29, {1, 1}, {2, 1}, {1, 2}, {2, 2}),
        B(b30, {1, 4}, {2, 8}),
        B(b31, {1, 2}, {4, 729}),
        B(b32, {1, 1}, {2, 13}),
        B(sensor, {1, 1}, {4, 1}, {2, 1}),
        B(light[0], {1, 1}, {2, 1}, {4, 1}),
        B(light[1], {1, 1}, {2, 1}, {4, 1}),
        B(algo, {1, 1}, {4, 1}),
        B(statGeometry, {1, 8}),
    };
    size_t off = 4, align = 1;  // after the four leading bytes
    for (const Block& b : blocks) {
        auto [size, al] = layout_of(b.fields);
        // Block 1 starts at 4 and takes 30 bytes, ending at 34; block 2 has 4-byte fields, so it
        // starts at 36.
        off = (off + al - 1) / al * al;
        EXPECT_EQ(b.offset, off) << b.name;
        EXPECT_EQ(b.size, size) << b.name;
        // Moves on by the computed size, not the compiler's. The first block reported therefore
        // shows where the layout departs, and later offset failures may only follow from it.
        off += size;
        align = std::max(align, al);
    }
    EXPECT_EQ(sizeof(Cam3AIspSettings), (off + align - 1) / align * align);
}
#undef B

// The numbers hold only with 4-byte pointers: dccServer at 20 is followed by eepromServer at 24.
// From cameraName at 28 to the end at 92 there are 64 bytes.
TEST(Cam3ASysServersLayout, FieldsInOrder) {
    EXPECT_EQ(offsetof(HalCamInfo, lensType), 4u);
    EXPECT_EQ(offsetof(HalCamInfo, dccCameraId), 12u);
    EXPECT_EQ(offsetof(Cam3ASysServers, spare), 16u);
    EXPECT_EQ(offsetof(Cam3ASysServers, dccServer), 20u);
    EXPECT_EQ(offsetof(Cam3ASysServers, eepromServer), 24u);
    EXPECT_EQ(offsetof(Cam3ASysServers, cameraName), 28u);
    EXPECT_EQ(sizeof(Cam3ASysServers), 92u);
}

}  // namespace
