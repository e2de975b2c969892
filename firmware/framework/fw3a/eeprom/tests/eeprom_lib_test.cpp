// The EEPROM calibration server on images made here in the camera-id-43
// module's layout: the sensitivity and lens decoding, the range checks, the
// readers' refusals and the destructor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eeprom_lib.h"
#include "fw_test.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Checks decoding, refusals and memory release against byte images that Image builds. Most tests
// run the library inside a fwtest::Board, gather results in variables declared outside the lambda,
// and compare them once the run has ended. Memory counters taken before and after show whether
// blocks were left behind. The tests that look for console text call trace_on first. The
// sensitivity formula test calls its decoder directly on a local spot, with no board.
void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x20);
}

// The module's image: 16-bit big-endian values at their byte positions.
struct Image {
    // The colour defaults are 1024 / 1024, a ratio of one, which passes the range checks. Zero
    // lens values also decode without error, so a test need set just the fields it cares about.
    uint16_t red = 0x400, blue = 0x400, green = 0x400, backward = 0, forward = 0, boundary = 0, infinity = 0;
    size_t size = 64;
    std::vector<uint8_t> bytes() const {
        // Bytes outside the known fields hold 0xA5 instead of zero, so a decoder reading the wrong
        // position gets a conspicuous value.
        std::vector<uint8_t> d(size, 0xA5);
        auto put = [&](size_t at, uint16_t v) {
            // A value that does not fit whole is left out. At size 35 the infinity value at 34 is
            // skipped, because its second byte would be at 35.
            if (at + 1 < d.size()) d[at] = uint8_t(v >> 8), d[at + 1] = uint8_t(v);
        };
        put(16, red), put(18, blue), put(20, green), put(26, backward), put(28, forward), put(32, boundary),
            put(34, infinity);
        return d;
    }
};

// Follows one server from creation to destruction, with each return code and value appended to r
// in call order. The expected list further down must be kept in that same order.
TEST(Eeprom, DecodesTheModuleLayout) {
    std::vector<int64_t> r;
    EepromPosition pos{};
    EepromSensitivitySpot spot{};
    std::vector<EepromBlackLevel> black(20);
    bool blackOk = false;
    fwtest::Board b;
    b.run([&] {
        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        Image img;
        img.boundary = 15;
        img.infinity = 30;
        // A forward value of 2 exercises the division and a backward value of 0 the guard against
        // a zero divisor.
        img.forward = 2;
        img.backward = 0;
        std::vector<uint8_t> d = img.bytes();
        EepromServer* s = eeprom_create(43, d.data(), uint32_t(d.size()));
        r.push_back(s != nullptr);
        r.push_back(s ? s->tag : 0);
        r.push_back(eeprom_read_lens_positions(s, &pos));
        EepromCenterData c{};
        r.push_back(eeprom_read_center_sensetivity(s, &c));
        r.push_back(c.color_temp_count);
        // The spot is copied by value because the table it points into is freed before the
        // expectations run.
        if (c.spots) spot = c.spots[0];
        uint32_t pedestal = 0;
        r.push_back(eeprom_read_data_pedestal(s, &pedestal));
        r.push_back(pedestal);
        EepromVersion v;
        // Filled with a nonzero pattern, so the zero sum checked below proves that the reader
        // overwrote the version fields.
        memset(&v, 0x11, sizeof v);
        r.push_back(eeprom_read_version(s, &v));
        r.push_back(v.camera_module_ver + v.register_map + v.sw_version[2] + v.snum[0]);
        // Starts with nonzero sizes and a non-null pointer, here its own address, so a reader that
        // wrote nothing would leave a nonzero sum.
        EepromLscData l{1, 1, 1, &l};
        r.push_back(eeprom_lib_sensetivity_array(s, &l));
        r.push_back(l.xsz + l.ysz + l.numc + (l.data != nullptr));
        // Black level: at most the record's eight entries; none for a count of 0.
        for (EepromBlackLevel& e : black) e = EepromBlackLevel{0xABAB, 0xABAB, 0xABAB, 0xABAB};
        r.push_back(eeprom_read_black_level(s, black.data(), 20));
        blackOk = true;
        // Entries 0 to 7 must be the record's zeros and entries 8 to 19 must keep the marker,
        // which shows that a count of 20 was cut to eight.
        for (int i = 0; i < 20; ++i) blackOk &= (black[i].r == (i < 8 ? 0 : 0xABAB));
        // A fresh marker in the first entry: it survives if the counts 0 and -3 really copy
        // nothing.
        black[0].r = 0x7777;
        r.push_back(eeprom_read_black_level(s, black.data(), 0));
        r.push_back(eeprom_read_black_level(s, black.data(), -3));
        r.push_back(black[0].r);
        r.push_back(eeprom_destroy(s));
        r.push_back(VKMM_OSAL_GetMemCounter() == blocks);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{1, 0xEE, 0, 0, 1, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0x7777, 0, 1}));
    EXPECT_TRUE(blackOk);
    // 04 00 in all three ratios: 700 on every channel, 636 after the pedestal.
    EXPECT_EQ(spot.colorTemp, 5500);
    EXPECT_EQ(spot.r, 636u);
    EXPECT_EQ(spot.gr, 636u);
    EXPECT_EQ(spot.b, 636u);
    EXPECT_EQ(spot.gb, 636u);
    // A boundary value of 15: t = 82.
    EXPECT_EQ(pos.inf_pos_max, 82);
    EXPECT_EQ(pos.mac_pos_min, 82);
    EXPECT_EQ(pos.mac_pos_typ, 184);
    EXPECT_EQ(pos.mac_pos_max, 290);
    // 82 * 30 / 15, from the infinity value and not from the boundary.
    EXPECT_EQ(pos.inf_pos_typ, 164);
    EXPECT_EQ(pos.inf_pos_min, 0);
    EXPECT_EQ(pos.pulses_forward, 56826u / 30);
    EXPECT_EQ(pos.pulses_backward, 0u);
    EXPECT_EQ(pos.tal + pos.tah + pos.tbl + pos.tbh + pos.period + pos.pulse_time, 0u);
}

// Recomputes the expected channels in floating point and truncates them, matching the integer
// rounding of the decoder. For the second case Gb is 800, R 525 and B 1000, stored as 736, 461 and
// 936.
TEST(Eeprom, SensitivityFormulasOverARangeOfRatios) {
    // The green ratio sets Gb; red and blue scale 700 and Gb by ratio / 1024.
    struct Case {
        uint16_t red, blue, green;
    };
    for (const Case& c : std::vector<Case>{{0x400, 0x400, 0x400}, {0x300, 0x500, 0x380}, {0x4A0, 0x2F0, 0x450}}) {
        Image img;
        img.red = c.red, img.blue = c.blue, img.green = c.green;
        std::vector<uint8_t> d = img.bytes();
        EepromSensitivitySpot spot{};
        EepromCenterData center{1, &spot};
        ASSERT_EQ(awb_get_calib_sensitivity_imx060(d.data(), &center), 0);
        double gb = (c.green / 2.0 + 700.0 * 1024) / c.green;
        EXPECT_EQ(spot.gb, uint32_t(gb) - 64);
        EXPECT_EQ(spot.r, uint32_t((c.red * 700.0 + 512) / 1024) - 64);
        // Gb is truncated before the multiplication because the decoder scales blue by its integer
        // Gb. The pedestal comes off afterwards.
        EXPECT_EQ(spot.b, uint32_t((c.blue * double(uint32_t(gb)) + 512) / 1024) - 64);
        EXPECT_EQ(spot.gr, 636u);
    }
}

// Each row pairs an input with whether a server should result. The rows sit on both sides of each
// limit, so a bound that shifts by one changes an outcome.
TEST(Eeprom, CreationRefusals) {
    struct Case {
        const char* what;
        uint32_t id;
        Image img;
        bool nullData;
        bool made;
    };
    std::vector<Case> cases;
    // Id 42 lies inside the range eeprom_create accepts but has no layout, whereas 29 and 44 fall
    // just outside that range. The two paths print different messages, and both are looked for at
    // the end.
    cases.push_back({"id 42", 42, Image{}, false, false});
    cases.push_back({"id 29", 29, Image{}, false, false});
    cases.push_back({"id 44", 44, Image{}, false, false});
    cases.push_back({"no data", 43, Image{}, true, false});
    Image small;
    // One byte short of the 36 that the layout needs; the next row has exactly enough.
    small.size = 35;
    cases.push_back({"35 bytes", 43, small, false, false});
    Image exact;
    exact.size = 36;
    cases.push_back({"36 bytes", 43, exact, false, true});
    Image red94;
    red94.red = 94;  // R = 64
    cases.push_back({"R 64", 43, red94, false, false});
    Image red95;
    red95.red = 95;  // R = 65
    cases.push_back({"R 65", 43, red95, false, true});
    Image red1591;
    // 1088 less the pedestal is 1024, one above the largest accepted value; 1087 gives 1023 and
    // passes.
    red1591.red = 1591;  // R = 1088
    cases.push_back({"R 1088", 43, red1591, false, false});
    Image red1590;
    red1590.red = 1590;  // R = 1087
    cases.push_back({"R 1087", 43, red1590, false, true});
    Image green0;
    // Green 0 makes Gb zero, and B with it, so creation fails without dividing by zero.
    green0.green = 0;
    cases.push_back({"green 0", 43, green0, false, false});
    std::vector<std::string> failures;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        for (const Case& c : cases) {
            std::vector<uint8_t> d = c.img.bytes();
            EepromServer* s = eeprom_create(c.id, c.nullData ? nullptr : d.data(), uint32_t(d.size()));
            if ((s != nullptr) != c.made) failures.push_back(c.what);
            if (s) eeprom_destroy(s);
            // Compared after each row, so a leak is first reported under the row that caused it.
            // The range failures matter most here, as they occur after the spot table has been
            // allocated.
            if (VKMM_OSAL_GetMemCounter() != blocks) failures.push_back(std::string(c.what) + " leaked");
        }
    });
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    std::string con = b.console();
    EXPECT_NE(con.find("Not supported sensor - ID: 42\r\n"), std::string::npos);
    EXPECT_NE(con.find("EEPROM:Unknow Camera Module\r\n"), std::string::npos);
}

TEST(Eeprom, ReadersRefuseABadServerOrOutput) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        std::vector<uint8_t> d = Image{}.bytes();
        EepromServer* s = eeprom_create(43, d.data(), uint32_t(d.size()));
        EepromPosition pos;
        // The pattern must still be there after the refused read, showing that the output was not
        // touched.
        memset(&pos, 0x3C, sizeof pos);
        // The server is still valid here, so the trace shows its real tag EE; only the output is
        // missing.
        r.push_back(eeprom_read_lens_positions(s, nullptr));
        // Spoils the tag while the memory stays allocated. The reads and the destroy that follow
        // must refuse it, and destroy must free nothing.
        s->tag = 0xEF;
        r.push_back(eeprom_read_lens_positions(s, &pos));
        r.push_back(pos.inf_pos_typ == 0x3C3C3C3C);
        r.push_back(eeprom_destroy(s));
        uint32_t ped = 5;
        r.push_back(eeprom_read_data_pedestal(s, &ped));
        r.push_back(ped);
        r.push_back(eeprom_read_lens_positions(nullptr, &pos));
        r.push_back(eeprom_destroy(nullptr));
        // Restoring the tag makes the server valid again, so the last destroy can release it.
        s->tag = 0xEE;
        r.push_back(eeprom_destroy(s));
    });
    EXPECT_EQ(r, (std::vector<int64_t>{-1, -1, 1, -1, -1, 5, -1, -1, 0}));
    std::string con = b.console();
    EXPECT_NE(con.find("eeprom_read_lens_positions: EEPROM:NULL pointer magic EE "), std::string::npos);
    EXPECT_NE(con.find("eeprom_read_lens_positions: EEPROM:NULL pointer magic EF "), std::string::npos);
    EXPECT_NE(con.find("eeprom_destroy: EEPROM:NULL pointer magic EF "), std::string::npos);
    EXPECT_NE(con.find("eeprom_read_lens_positions: EEPROM:NULL pointer magic DEAD "), std::string::npos);
}

// Compares both the block count and the byte usage with their values before creation, for a server
// with all its buffers and then for one without a spot table.
TEST(Eeprom, DestroyFreesEveryBufferOfTheServer) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        uint32_t blocks = VKMM_OSAL_GetMemCounter(), usage = VKMM_OSAL_GetMemUsage();
        std::vector<uint8_t> d = Image{}.bytes();
        EepromServer* s = eeprom_create(43, d.data(), uint32_t(d.size()));
        // The camera-id-43 parser allocates no grid, defect table or further buffer, so they are
        // attached by hand. They come from the allocator whose free function eeprom_destroy calls.
        s->data.lsc.data = VKMM_OSAL_Malloc(200, 1, 4, 0, nullptr);
        s->data.defects = static_cast<EepromDefectPixel*>(VKMM_OSAL_Malloc(30, 1, 4, 0, nullptr));
        s->further = VKMM_OSAL_Malloc(50, 1, 4, 0, nullptr);
        r.push_back(eeprom_destroy(s));
        r.push_back(VKMM_OSAL_GetMemCounter() == blocks && VKMM_OSAL_GetMemUsage() == usage);
        // Without a spot table only the other buffers go.
        s = eeprom_create(43, d.data(), uint32_t(d.size()));
        eeprom_free_ct_table(&s->data.center);
        // eeprom_free_ct_table does not clear the pointer. Without this line eeprom_destroy would
        // free the table a second time.
        s->data.center.spots = nullptr;
        r.push_back(eeprom_destroy(s));
        r.push_back(VKMM_OSAL_GetMemCounter() == blocks && VKMM_OSAL_GetMemUsage() == usage);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 1, 0, 1}));
}

TEST(Eeprom, AFailedSpotAllocationFailsTheDecodingWithoutWriting) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        std::vector<uint8_t> d = Image{}.bytes();
        // The record is allocated before memory is used up, so the parser's own request is the one
        // that fails.
        auto* rec = static_cast<EepromCalibData*>(VKMM_OSAL_Malloc(sizeof(EepromCalibData), 1, 4, 0, nullptr));
        memset(rec, 0, sizeof *rec);
        std::vector<std::pair<void*, size_t>> filler;
        // Takes blocks of each size until none is left, then halves the size, from 1 MiB down to 8
        // bytes. What remains is too small for the 20 bytes of one spot.
        for (size_t size = 1u << 20; size >= 8; size /= 2)
            while (void* p = Thalos_MemAlloc(nullptr, size, 0)) filler.emplace_back(p, size);
        r.push_back(imx060_parser(d.data(), uint32_t(d.size()), rec) != 0);
        // Returning the filler lets the second parse of the same record succeed.
        for (auto& f : filler) Thalos_MemFree(nullptr, f.first, f.second);
        r.push_back(rec->center.spots == nullptr && rec->center.color_temp_count == 0);
        // Still 0, because the parser sets the pedestal to 64 only after the spot table has been
        // allocated.
        r.push_back(rec->dataPedestal);
        // And with memory it decodes.
        r.push_back(imx060_parser(d.data(), uint32_t(d.size()), rec));
        r.push_back(rec->center.spots ? rec->center.spots[0].r : 0);
        // With no server around the record, the test itself must free the table that the parser
        // left in it, and do so before freeing the record.
        eeprom_free_ct_table(&rec->center);
        VKMM_OSAL_Free(rec);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{1, 1, 0, 0, 636}));
    EXPECT_NE(b.console().find("eeprom_center_spot_data_allocate() - Fail !!!"), std::string::npos);
}

}  // namespace
