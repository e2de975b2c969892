// The plug-in's statistics input, rectangle mapping, H3A configuration,
// query and tuning step.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "af_fw_af.h"
#include "dcc_fixture.h"
#include "fw3a_test.h"
#include "fw_test.h"

namespace {

// Builds a zeroed context with default tuning, then gives it paxel storage. The order matters:
// max_af_paxels comes from the affw defaults, so sizing the vector before them would leave it
// empty. The context keeps a bare pointer into the vector, so a later resize could leave af_paxels
// dangling.
struct Ctx {
    std::unique_ptr<AffwContext> c{new AffwContext};
    std::vector<AffwPaxel> paxels;
    Ctx() {
        memset(c.get(), 0, sizeof *c);
        affw_dcc_default_af(&c->af_tuning);
        affw_dcc_default_affw(&c->affw_tuning);
        affw_dcc_default_hllc(&c->hllc_tuning);
        affw_dcc_default_caf(&c->caf_tuning);
        paxels.resize(c->affw_tuning.max_af_paxels);
        c->af_paxels = paxels.data();
    }
    // x->field reaches the context, while x.paxels is the fixture's own storage that af_paxels
    // points into.
    AffwContext* operator->() { return c.get(); }
};

// H3A paxel records of 48 bytes: words 0-2 green, fv1, fv2, the rest marked.
std::vector<uint8_t> h3a_buffer(uint32_t n) {
    // The 0xEE fill makes a copy from the wrong word of a record show up as 0xEEEEEEEE. Paxel 1,
    // for example, carries 1001, 128 and 256.
    std::vector<uint8_t> b(size_t(n) * 48, 0xEE);
    for (uint32_t p = 0; p < n; ++p) {
        uint32_t w[3] = {1000 + p, 64u * (p + 1), 128u * (p + 1)};
        memcpy(&b[size_t(p) * 48], w, 12);
    }
    return b;
}

TEST(AffwStatistics, PaxelCopyAndCountCheck) {
    fwtest::Board board;
    board.run([&] {
    Ctx x;
    // One record more than the 500 that the default tuning admits, so the later call with 501
    // windows is refused for its count while its memory still exists.
    auto buf = h3a_buffer(501);
    // The input carries the address in 32 bits, so the buffer has to lie below 4 GiB for the
    // pointer to survive the cast.
    x->input.statistics = uint32_t(uintptr_t(buf.data()));
    x->input.winCount = 500;
    ASSERT_EQ(affw_af_paxels_fill(x.c.get()), 0);
    // Samples both ends of the accepted range, 0 and 499, and index 224, the last paxel of a 15 by
    // 15 grid.
    for (uint32_t p : {0u, 1u, 224u, 499u}) {
        EXPECT_EQ(x.paxels[p].green_sum, 1000 + p);
        EXPECT_EQ(x.paxels[p].fv_sum_1, 64u * (p + 1));
        EXPECT_EQ(x.paxels[p].fv_sum_2, 128u * (p + 1));
    }
    x->input.winCount = 501;
    // Switched on before the refused call, because the error text is looked for on the console
    // after the run.
    fw3a_test::trace_on();
    EXPECT_EQ(affw_af_paxels_fill(x.c.get()), 1);
    // The filter-selection mode checks the count too, and fills the first paxel only.
    x->affw_tuning.filt_select_enable = 1;
    EXPECT_EQ(affw_af_paxels_fill(x.c.get()), 1);
    x->input.winCount = 225;
    // Filter selection needs the grid to find the centre paxels. This context never ran
    // affw_calc_h3a_cfg, so the grid is set by hand; 15 x 15 matches the 225 windows.
    x->h3a = {204, 204, 15, 15};
    // Marker values in the next two paxels show how far the filter-selection fill writes beyond
    // the first one.
    x.paxels[1] = {77, 88, 99};
    x.paxels[2] = {5, 6, 7};
    ASSERT_EQ(affw_af_paxels_fill(x.c.get()), 0);
    const uint32_t k = x->af_tuning.params.fv_shift[1];  // no face tracking: set 1
    uint64_t centre = 0, all = 0;
    for (uint32_t p = 0; p < 225; ++p) {
        // Each focus value is shifted first and squared afterwards. With a shift of 2, paxel 0
        // would give 64 >> 2 = 16 and add 256. The sums are 64 bits wide because without any shift
        // the total would be about 15.7 billion, beyond 32 bits.
        uint64_t v = uint64_t((64u * (p + 1)) >> k) * ((64u * (p + 1)) >> k);
        all += v;
        uint32_t r = p / 15, col = p % 15;
        // The centre is a block of two by two paxels, indices 96, 97, 111 and 112; the grid's
        // middle paxel, 112, is its lower right corner.
        if ((r == 6 || r == 7) && (col == 6 || col == 7)) centre += v;
    }
    EXPECT_EQ(x.paxels[0].green_sum, 0u);
    EXPECT_EQ(x.paxels[0].fv_sum_1, centre);
    EXPECT_EQ(x.paxels[0].fv_sum_2, all);
    EXPECT_EQ(x.paxels[1].green_sum, 0u);
    EXPECT_EQ(x.paxels[1].fv_sum_1, 88u) << "only the second paxel's green sum is cleared";
    EXPECT_EQ(x.paxels[2].green_sum, 5u);
    });
    EXPECT_NE(board.console().find("AFFW AF: Bad H3A window number!"), std::string::npos);
}

// Rectangles are moved to the statistics window's origin and scaled so that the window's full
// width or height becomes 255. The first one maps to left 127, top 127, width 63 and height 51,
// each division dropping its fraction.
TEST(AffwStatistics, RectangleMapping) {
    fwtest::Board board;
    board.run([&] {
    Ctx x;
    x->input.winStartX = 30;
    x->input.winStartY = 20;
    x->input.winWidth = 200;
    x->input.winHeight = 210;
    AffwRect r{130, 125, 50, 42};
    affw_af_fill_win_rect(x.c.get(), &r);
    EXPECT_EQ(r.left, (130 - 30) * 255 / 200);
    EXPECT_EQ(r.top, (125 - 20) * 255 / 210);
    EXPECT_EQ(r.width, 50 * 255 / 200);
    EXPECT_EQ(r.height, 42 * 255 / 210);
    AffwRect before{10, 5, 20, 20};
    affw_af_fill_win_rect(x.c.get(), &before);
    // -20 * 255 / 200 is -25.5 and truncates toward zero to -25. The result is not clamped at the
    // window's edge.
    EXPECT_EQ(before.left, (10 - 30) * 255 / 200) << "left of the area: negative";
    });
}

TEST(AffwH3a, GeometryControlAndQuery) {
    fwtest::Board board;
    board.run([&] {
    Ctx x;
    AffwQueryInput q{0, 0};
    AffwH3aQuery out;
    // No tuned geometry, no face tracking: the defaults on both paths.
    ASSERT_EQ(affw_calc_h3a_cfg(x.c.get()), 0);
    // Comparing the four values as one vector prints the complete geometry when a check fails.
    EXPECT_EQ((std::vector<int>{x->h3a.area_width, x->h3a.area_height, x->h3a.paxels_across, x->h3a.paxels_down}),
              (std::vector<int>{204, 204, 15, 15}));
    ASSERT_EQ(auto_focus_query(x.c.get(), &q, &out), 0);
    EXPECT_EQ((std::vector<int>{out.area_width, out.area_height, out.paxels_across, out.paxels_down}),
              (std::vector<int>{204, 204, 15, 15}));
    // Face tracking and the tuned geometry: control puts face tracking first,
    // the query the tuned geometry.
    x->affw_tuning.ft_area_width = 180, x->affw_tuning.ft_area_height = 170;
    x->affw_tuning.ft_paxels_across = 9, x->affw_tuning.ft_paxels_down = 7;
    x->affw_tuning.geometry_enable = 1;
    x->affw_tuning.area_width = 230, x->affw_tuning.area_height = 220;
    x->affw_tuning.paxels_across = 12, x->affw_tuning.paxels_down = 10;
    // From here both sources are available with different numbers, so each result tells which
    // source won.
    x->flags |= AFFW_FLAG_FACE;
    ASSERT_EQ(affw_calc_h3a_cfg(x.c.get()), 0);
    EXPECT_EQ((std::vector<int>{x->h3a.area_width, x->h3a.area_height, x->h3a.paxels_across, x->h3a.paxels_down}),
              (std::vector<int>{180, 170, 9, 7}));
    q.face = 1;
    ASSERT_EQ(auto_focus_query(x.c.get(), &q, &out), 0);
    EXPECT_EQ((std::vector<int>{out.area_width, out.area_height, out.paxels_across, out.paxels_down}),
              (std::vector<int>{230, 220, 12, 10}));
    // An unexpected focus mode.
    Ctx y;
    fw3a_test::trace_on();
    y->focus_mode = 10;
    EXPECT_EQ(affw_calc_h3a_cfg(y.c.get()), 1);
    AffwQueryInput bad{10, 0};
    EXPECT_EQ(auto_focus_query(y.c.get(), &bad, &out), 1);
    EXPECT_EQ(auto_focus_query(nullptr, &bad, &out), 1);
    });
    EXPECT_NE(board.console().find("AFFW Control: Unexpected focus mode!"), std::string::npos);
    EXPECT_NE(board.console().find("AFFW : Unexpected focus mode!"), std::string::npos);
}

// The records built word by word from their lists, independently of the structs.
std::vector<uint32_t> words_of(const void* p, size_t n) {
    // n has to be a multiple of 4: the vector holds n / 4 words, but n bytes are copied into it.
    std::vector<uint32_t> w(n / 4);
    memcpy(w.data(), p, n);
    return w;
}

TEST(AffwH3a, ConfigurationAndQueryWords) {
    fwtest::Board board;
    board.run([&] {
    for (bool face : {false, true}) {
        Ctx x;
        AffwAfFilter f0[4], f1[4];
        for (int r = 0; r < 4; ++r) {
            memset(&f0[r], 0, sizeof f0[r]);
            memset(&f1[r], 0, sizeof f1[r]);
            // Filters of the first list get negative or zero coefficients and those of the second
            // positive ones, each offset by its row. A swapped list, a wrong row or a lost sign
            // therefore changes the expected words.
            for (int k = 0; k < 11; ++k) f0[r].coefficients[k] = int16_t(-(r * 100 + k)), f1[r].coefficients[k] = int16_t(r * 100 + k + 50);
            f0[r].threshold = uint16_t(10 + r), f1[r].threshold = uint16_t(20 + r);
            f0[r].iir = uint16_t(30 + r), f1[r].iir = uint16_t(40 + r);
            f0[r].fir = uint16_t(50 + r), f1[r].fir = uint16_t(60 + r);
        }
        x->af_tuning.filters0 = f0, x->af_tuning.filters1 = f1;
        // The upper bytes 0x12 and 0x34 are there to be dropped: the records take just the low
        // byte of these options.
        x->affw_tuning.h3a_option1 = 0x1203, x->affw_tuning.h3a_option2 = 5;
        x->affw_tuning.h3a_option_word = 0xDEADBEEF, x->affw_tuning.h3a_option3 = 0x3407;
        x->af_time_limit = 33333;
        if (face) x->flags |= AFFW_FLAG_REGION;
        ASSERT_EQ(affw_calc_h3a_cfg(x.c.get()), 0);
        AffwH3aConfig cfg;
        // Bytes that the fill does not write keep 0xCD, so the expected words below also pin down
        // the gaps in the record.
        memset(&cfg, 0xCD, sizeof cfg);
        affw_af_fill_output(x.c.get(), &cfg);
        const int pair = face ? 2 : 0;
        // The second filter of the pair goes out before the first, alternating between the lists.
        // With a region the order is f0[3], f1[3], f0[2], f1[2]; otherwise it is f0[1], f1[1],
        // f0[0], f1[0].
        const AffwAfFilter* order[4] = {&f0[pair + 1], &f1[pair + 1], &f0[pair], &f1[pair]};
        // Eight header words: grid, area, time limit and options. A region widens the area from
        // 204 to 255 and keeps the 15 x 15 grid. In 0xCDCD0503 the low byte is option1's 0x03, the
        // next is option2's 5, and the upper two stay unwritten.
        std::vector<uint32_t> want = {face ? 15u : 15u, face ? 15u : 15u, face ? 255u : 204u, face ? 255u : 204u, 33333u,
                                      0xCDCD0503u, 0xDEADBEEFu, 0xCDCDCD07u};
        for (const AffwAfFilter* f : order) {
            // Coefficients widen from 16 to 32 bits with their sign, so -102 has to appear as
            // 0xFFFFFF9A.
            for (int k = 0; k < 11; ++k) want.push_back(uint32_t(int32_t(f->coefficients[k])));
            // The configuration leaves this word unwritten, whereas the query puts the filter's
            // iir value in the same place.
            want.push_back(0xCDCDCDCDu);
            want.push_back(f->threshold);
        }
        // Each filter's second block is five ones, an unwritten word and the same threshold again.
        // Header and blocks make 8 + 4 * 13 + 4 * 7 = 88 words, so a change in the record's size
        // fails the comparison too.
        for (const AffwAfFilter* f : order) {
            for (int k = 0; k < 5; ++k) want.push_back(1);
            want.push_back(0xCDCDCDCDu);
            want.push_back(f->threshold);
        }
        EXPECT_EQ(words_of(&cfg, sizeof cfg), want) << (face ? "face" : "normal");

        AffwH3aQuery qr;
        memset(&qr, 0xCD, sizeof qr);
        AffwQueryInput q{0, uint8_t(face ? 1 : 0)};
        ASSERT_EQ(auto_focus_query(x.c.get(), &q, &qr), 0);
        // The query starts with six 16-bit fields instead of words; the first and third stay
        // unwritten. The option words follow at byte 12, without a time limit.
        uint16_t h[6];
        memcpy(h, &qr, 12);
        EXPECT_EQ((std::vector<int>(h, h + 6)),
                  (std::vector<int>{0xCDCD, face ? 255 : 204, 0xCDCD, face ? 255 : 204, 15, 15}));
        std::vector<uint32_t> qw = {0xCDCD0503u, 0xDEADBEEFu, 0xCDCDCD07u};
        for (const AffwAfFilter* f : order) {
            for (int k = 0; k < 11; ++k) qw.push_back(uint32_t(int32_t(f->coefficients[k])));
            qw.push_back(f->iir);
            qw.push_back(f->threshold);
        }
        for (const AffwAfFilter* f : order) {
            for (int k = 0; k < 5; ++k) qw.push_back(1);
            qw.push_back(f->fir);
            qw.push_back(f->threshold);
        }
        std::vector<uint32_t> got = words_of(reinterpret_cast<uint8_t*>(&qr) + 12, sizeof qr - 12);
        EXPECT_EQ(got, qw) << (face ? "face" : "normal");
    }
    });
}

TEST(AffwTuning, WithoutADatabaseTheDefaults) {
    fwtest::Board board;
    board.run([&] {
    Ctx x;
    // Garbage in the old record, its pointers included, proves that the defaults replace the whole
    // of it. The parse must not try to free arrays through these stale pointers.
    memset(&x->af_tuning, 0x5A, sizeof x->af_tuning);
    EXPECT_EQ(affw_parse_dcc_content(x.c.get(), nullptr), 0);
    EXPECT_EQ(x->af_tuning_read + x->hllc_tuning_read + x->affw_tuning_read + x->caf_tuning_read, 0);
    EXPECT_EQ(x->affw_tuning.skip_count, 2);
    EXPECT_EQ(x->affw_tuning.max_af_paxels, 500);
    EXPECT_EQ(x->affw_tuning.geometry_enable, 0);
    EXPECT_EQ(x->affw_tuning.focal_length, 4600);
    EXPECT_EQ(x->affw_tuning.image_travel, 400);
    EXPECT_EQ(x->hllc_tuning.lens_min, -1024);
    EXPECT_EQ(x->hllc_tuning.lens_type, 2);
    EXPECT_EQ(x->hllc_tuning.lens_reg_size, 7);
    EXPECT_EQ(x->af_tuning.macro, 850);
    EXPECT_EQ(x->af_tuning.params.coarse_step_div[0], 12);
    EXPECT_EQ(x->af_tuning.sensor_modes, nullptr);
    affw_release_dcc_content(x.c.get());  // frees nothing of the built-in records
    // Reading the table after the release shows that it is still there, unlike arrays read from a
    // database, which the release drops.
    EXPECT_EQ(x->af_tuning.positions[25], 850);
    });
}

TEST(AffwTuning, TheBuiltInDatabaseForBothModules) {
    // The lens tuning of each camera module, decoded by its parser from the
    // board's built-in database: the lens models' types and ranges.
    std::vector<int32_t> r;
    // Results come back in the order of the module list, so lens[0] belongs to module 43 and
    // lens[1] to module 42.
    auto lens = fw3a_test::builtin_component<dcc_hllc>(29, affw_dcc_parse_hllc, {43, 42}, r);
    ASSERT_EQ(r, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(lens[0].lens_type, 1) << "piezo actuator of module 43";
    EXPECT_EQ(lens[0].lens_reg_size, 7);
    EXPECT_EQ(lens[0].lens_min, 0);
    EXPECT_EQ(lens[0].lens_max, 1023);
    EXPECT_EQ(lens[0].back_ratio_num, 1);
    EXPECT_EQ(lens[0].back_ratio_den, 1);
    EXPECT_EQ(lens[1].lens_type, 4) << "smart lens of module 42";
    EXPECT_EQ(lens[1].lens_max, 1023);
    // The whole tuning step on the built-in database: three components read,
    // the continuous-AF one missing (its defaults, all zero).
    fwtest::Board b;
    dcc_test::Server s;
    Ctx x;
    b.run([&] {
        s.init();
        s.connect(43);
        // Parsing needs a connected server, but the tuning it leaves in the context is used after
        // disconnect and deinit.
        affw_parse_dcc_content(x.c.get(), &s.h);
        s.disconnect();
        s.deinit();
        EXPECT_EQ(x->af_tuning_read, 1);
        EXPECT_EQ(x->hllc_tuning_read, 1);
        EXPECT_EQ(x->affw_tuning_read, 1);
        EXPECT_EQ(x->caf_tuning_read, 0);
        EXPECT_EQ(x->hllc_tuning.lens_type, 1);
        EXPECT_EQ(x->af_tuning.macro, 850);
        ASSERT_EQ(x->af_tuning.positions_count, 26u);
        // Entry 9 is 338. The same step carried on to the last entry, 25, gives 850, the macro
        // position.
        EXPECT_EQ(x->af_tuning.positions[9], 50 + 32 * 9);
        ASSERT_EQ(x->af_tuning.mode_ranges_count, 9u);
        EXPECT_EQ(x->af_tuning.mode_ranges[1].near_margin, 255);
        EXPECT_EQ(x->af_tuning.params.scene_history[1], 5);
        EXPECT_EQ(x->affw_tuning.max_af_paxels, 500);
        EXPECT_EQ(x->affw_tuning.test_filters_count, 11u);
        // The sharpest position of the board's scene lies inside the auto
        // mode's search range of this tuning.
        std::unique_ptr<uint8_t[]> mem(new uint8_t[af_search_get_mem_size()]);
        x->af_library = reinterpret_cast<AfSearchInstance*>(mem.get());
        Cam3AFocusConfig fc{};
        affw_af_config_fill(x.c.get(), &fc);
        ASSERT_EQ(af_search_configure(x->af_library, &x->af_config), 0);
        EXPECT_LT(x->af_library->s.start, 512);
        EXPECT_GT(x->af_library->s.end, 512);
        affw_release_dcc_content(x.c.get());
        EXPECT_EQ(x->af_tuning.positions, nullptr);
        uint8_t empty[sizeof(AffwCafTuning)] = {};
        EXPECT_EQ(memcmp(&x->caf_tuning, empty, sizeof empty), 0);
    });
}

TEST(AffwTuning, AFailedLookupKeepsNoArrays) {
    // A search component with lists, whole and one byte short: the short one
    // is read by its parser (its arrays allocated) and then failed by the
    // server; the tuning step frees those arrays before it takes the defaults.
    nlohmann::json general = {{"lens_min", 0},    {"lens_max", 1023},
                              {"infinity", 40},   {"macro", 900},
                              {"mode_ranges", {0, 127, 0, 33, 127, 10, 63, 0, 100, 255}},
                              {"positions", nlohmann::json::array()},
                              {"filters0", nlohmann::json::array({{{"threshold", 7}}, {{"threshold", 8}}})}};
    for (int i = 0; i < 26; ++i) general["positions"].push_back(40 + 30 * i);
    nlohmann::json d = {{"components", {{{"module", 42}, {"alg", 31}, {"layout", "af_search_tuning"}, {"general", general}}}}};
    auto db = dcc_test::generate(d.dump());
    auto shortDb = db;
    // Lowers the length word at byte offset 64 by one and leaves the data itself unchanged, so the
    // parser can still read its lists.
    dcc_test::set_le32(shortDb, 16 * 4, uint32_t(dcc_test::le32(db, 16 * 4)) - 1);
    fwtest::Board b;
    dcc_test::Server s;
    Ctx x;
    b.run([&] {
        s.init();
        s.load(db);
        s.connect(42);
        // Taken after connecting, so that the server's own allocations are part of the baseline
        // and later differences come from the tuning arrays.
        uint32_t before = VKMM_OSAL_GetMemCounter();
        affw_parse_dcc_content(x.c.get(), &s.h);
        EXPECT_EQ(x->af_tuning_read, 1);
        EXPECT_EQ(x->af_tuning.infinity, 40);
        EXPECT_EQ(x->af_tuning.filters0_count, 2u);
        EXPECT_EQ(x->af_tuning.filters0[1].threshold, 8);
        // The three are mode_ranges, positions and filters0, the lists this component carries.
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), before + 3) << "three arrays kept";
        // Has to come before the second parse, so that the counter is back at its baseline and the
        // failed lookup is measured alone.
        affw_release_dcc_content(x.c.get());
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), before);
        s.disconnect();
        s.load(shortDb);
        s.connect(42);
        affw_parse_dcc_content(x.c.get(), &s.h);
        EXPECT_EQ(x->af_tuning_read, 0);
        // The component says 40, so 50 can't be a value left over from the failed read.
        EXPECT_EQ(x->af_tuning.infinity, 50) << "the defaults";
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), before) << "nothing of the failed lookup kept";
        s.disconnect();
        s.deinit();
    });
}

}  // namespace
