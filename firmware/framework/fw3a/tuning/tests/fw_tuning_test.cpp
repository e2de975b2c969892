// The tuning plug-in: defaults without a session, the record modes, the grid
// gain table's adaptation and the holder's buffer.
#include <nlohmann/json.hpp>

#include "dcc_fixture.h"
#include "fw_tuning.h"

namespace {

using namespace dcc_test;

// Bits 0 to 17 and bit 23 are set, bits 18 to 22 are clear. The DefaultsWithoutASession test
// relies on that gap, so widening the mask changes what it may expect of c3.
constexpr uint32_t kAllInitial = 0x83FFFF;

// One instance is taken through a fixed series of calls, and r collects the answers in call order.
// The first EXPECT_EQ compares them by position, so a call added or moved in the lambda needs the
// same change in the expected list.
TEST(FwTuning, DefaultsWithoutASession) {
    FwTuningOutput out;
    std::vector<int32_t> r;
    fwtest::Board b;
    b.run([&] {
        *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
        // Set, with the trace level before it, ahead of the first plug-in call, because the checks
        // at the end look for two FWTUN messages in the console.
        VKMM_OSAL_SetTraceGroup(0x20);
        // Zeroed, so dccServer is null: this is what makes the run one without a session.
        Cam3ASysServers sys{};
        FwTuningInstance* t = nullptr;
        r.push_back(fw_tuning_create(nullptr, &sys));
        r.push_back(fw_tuning_create(&t, &sys));
        FwTuningControl c{0, kAllInitial};
        r.push_back(fw_tuning_control(t, &c));
        FwTuningInput in{};
        in.recordMode = 0;
        r.push_back(fw_tuning_process(t, &in, &out));
        in.recordMode = 3;
        // The pattern shows that a record mode 3 call, which answers 1, leaves the enable bytes
        // alone. It is still in place when mode 1 runs, so the zeros expected later in c37, c24
        // and c3 must have been written by that call.
        memset(&out, 0xAB, sizeof out);
        r.push_back(fw_tuning_process(t, &in, &out));
        r.push_back(out.c10.enable == 0xAB && out.c3.enable == 0xAB);  // nothing loaded
        in.recordMode = 1;
        r.push_back(fw_tuning_process(t, &in, &out));
        // Expected to be 0: after the mode 1 call no bit requested through fw_tuning_control is
        // still pending.
        r.push_back(int32_t(t->reloadMask));
        r.push_back(fw_tuning_delete(t));
        r.push_back(fw_tuning_delete(nullptr));
    });
    EXPECT_EQ(r, (std::vector<int32_t>{-1, 0, 0, -1, 1, 1, 0, 0, 0, -1}));
    // Each row adds up to 256, the value that stands for one in the default c12 matrix: 372 - 48 -
    // 68 = 256. Equal inputs therefore come out unchanged.
    const int16_t first[9] = {372, -48, -68, -106, 367, -5, -96, -316, 668};
    // The first row adds up to 256 (77 + 150 + 29) and the other two to 0 (-43 - 85 + 128), so a
    // grey input gives no colour difference.
    const int16_t ycbcr[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21};
    EXPECT_EQ(memcmp(out.c10.matrix, first, sizeof first), 0);
    EXPECT_EQ(memcmp(out.c15.matrix, ycbcr, sizeof ycbcr), 0);
    EXPECT_EQ(out.c12.matrix[0], 256);
    EXPECT_EQ(out.c12.matrix[1], 0);
    EXPECT_EQ(out.c10.enable, 1) << "loaded";
    EXPECT_EQ(out.c15.bytes[1], 16);
    EXPECT_EQ(out.c19.settings[1], 1);
    EXPECT_EQ(out.c37.enable, 0) << "id 37 has no default";
    EXPECT_EQ(out.c24.enable, 0) << "id 24's loaded byte is cleared";
    EXPECT_EQ(out.c3.enable, 0) << "bit 20 is not in the initial mask";
    EXPECT_EQ(out.grid.loaded, 0) << "no grid table without a session";
    std::string con = b.console();
    EXPECT_NE(con.find("FWTUN :: Exit - invalid argument (tuning_server == NULL) :: default tuning will be used"),
              std::string::npos);
    EXPECT_NE(con.find("FWTUN :: Exit - invalid argument (DTP_RECORD_MODE_NONE)"), std::string::npos);
}

// A parsed grid table of w x h with powers vp, hp: point (row r, point p)
// holds r << 16 | p.
FwTuningGridTable grid(uint16_t w, uint16_t h, uint8_t vp, uint8_t hp, int lengthError = 0) {
    // The table comes from the VKMM_OSAL heap because fw_tuning_dtp_update takes it over: the
    // adaptation test expects table1 to be null afterwards. Build a new grid for each update.
    FwTuningGridTable g{};
    g.enable = 1;
    g.s[1] = w;
    g.s[2] = h;
    g.b[2] = vp;
    g.b[3] = hp;
    // One point for every started cell plus one more to close the last cell. For 2592 x 1944 with
    // powers 6, (2591 >> 6) + 2 = 42 points and (1943 >> 6) + 2 = 32 rows.
    uint32_t points = ((w - 1) >> hp) + 2, rows = ((h - 1) >> vp) + 2;
    // lengthError changes only the length that is declared; the loop below still writes points *
    // rows * 4 bytes. The 4 spare bytes in the allocation leave room for that even with an error
    // of -4.
    g.table1Length = points * rows * 4 + lengthError;
    g.table1 = static_cast<uint8_t*>(VKMM_OSAL_Malloc(g.table1Length + 4, 1, 4, 0, nullptr));
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t p = 0; p < points; ++p) {
            // Every entry names its own place, so a value read from the adapted table tells which
            // source point it was copied from. Row 31, point 41 holds 0x1F0029.
            uint32_t v = r << 16 | p;
            memcpy(g.table1 + (r * points + p) * 4, &v, 4);
        }
    return g;
}

// Rows are desc.s6 bytes apart, not points * 4, because lines are padded. With a line of 256, row
// 31, point 41 lies at 31 * 256 + 4 * 41 = 8100.
uint32_t point(const FwTuningGridHolder* h, uint32_t r, uint32_t p) {
    uint32_t v;
    memcpy(&v, h->table.table + r * h->table.desc.s6 + 4 * p, 4);
    return v;
}

TEST(FwTuning, GridTableAdaptation) {
    // Every case starts from the same 2592 x 1944 source with powers 6 and goes through the same
    // holder, so the power limits checked after the loop are the outcome of the whole series.
    struct Case {
        const char* what;
        // A binning of 0 counts as 1: the last case passes 0 and 1 and expects the full size both
        // ways. A window of 4000 x 4000 exceeds the source and so limits nothing.
        uint32_t hb, vb, winW, winH;
        int32_t result;
        // The source size divided by the binning, then capped by the window: 2592 / 2 = 1296,
        // which a 1280 window cuts to 1280.
        uint16_t width, height;
        // Binning 2 halves the cell, so the power drops from 6 to 5 and the points map one to one.
        // Binning 3 is no power of two: the power stays 6 and every third source point is taken,
        // the last ones held at the edge. Destination point 14 would need source point 42 and gets
        // 41.
        uint8_t vpow, hpow;
        // The counts follow from the new size and power: (863 >> 6) + 2 = 15 points for binning 3.
        // The line is the row's bytes rounded up to 256, so 42 * 4 = 168 gives 256.
        uint16_t points, rows, line;
        // (destination row, point) -> (source row, point)
        std::vector<std::array<uint32_t, 4>> samples;
    } cases[] = {
        {"binning 2 x 2", 2, 2, 4000, 4000, 0, 1296, 972, 5, 5, 42, 32, 256, {{0, 0, 0, 0}, {31, 41, 31, 41}, {5, 7, 5, 7}}},
        {"and a 1280 x 960 window", 2, 2, 1280, 960, 0, 1280, 960, 5, 5, 41, 31, 256, {{30, 40, 30, 40}, {1, 1, 1, 1}}},
        {"binning 3 keeps the power", 3, 3, 4000, 4000, 0, 864, 648, 6, 6, 15, 12, 256,
         {{1, 1, 3, 3}, {11, 14, 31, 41}, {10, 13, 30, 39}}},
        {"no binning", 0, 1, 4000, 4000, 0, 2592, 1944, 6, 6, 42, 32, 256, {{3, 9, 3, 9}}},
    };
    fwtest::Board b;
    std::vector<std::string> failures;
    b.run([&] {
        FwTuningGridHolder* h = fw_tuning_dtp_create(nullptr);
        for (const Case& c : cases) {
            FwTuningGridTable g = grid(2592, 1944, 6, 6);
            int32_t r = fw_tuning_dtp_update(h, &g, c.hb, c.vb, c.winW, c.winH);
            const FwTuningGridTable& d = h->table.desc;
            char buf[256];
            snprintf(buf, sizeof buf, "%s: %d %ux%u powers %u,%u %ux%u line %u", c.what, r, d.s[1], d.s[2], d.b[2],
                     d.b[3], h->table.points, h->table.rows, d.s6);
            char want[256];
            snprintf(want, sizeof want, "%s: %d %ux%u powers %u,%u %ux%u line %u", c.what, c.result, c.width, c.height,
                     c.vpow, c.hpow, c.points, c.rows, c.line);
            // Results are compared as text and failures gathered as strings, so one bad case
            // doesn't hide those after it and the final message shows both sides.
            if (strcmp(buf, want)) failures.push_back(std::string(buf) + " != " + want);
            for (const auto& s : c.samples)
                if (point(h, s[0], s[1]) != (s[2] << 16 | s[3]))
                    failures.push_back(std::string(c.what) + ": point " + std::to_string(s[0]) + "," +
                                       std::to_string(s[1]) + " = " + std::to_string(point(h, s[0], s[1])));
            if (g.table1 || g.table2) failures.push_back(std::string(c.what) + ": the parsed tables are not freed");
            if (reinterpret_cast<uintptr_t>(h->table.table) % 256) failures.push_back("not 256-byte aligned");
        }
        // The limits settle at 5 and 6.
        if (h->minPower != 5 || h->maxPower != 6) failures.push_back("limits");
        // A table whose length is not what its sizes and powers say, or a width of 0.
        FwTuningGridTable bad = grid(2592, 1944, 6, 6, 4);
        if (fw_tuning_dtp_update(h, &bad, 2, 2, 4000, 4000) != -1) failures.push_back("a table 4 bytes long");
        // Built for width 1 and cleared afterwards, so the table itself is well formed (2 points
        // by 32 rows) and the width field alone carries the 0.
        FwTuningGridTable zero = grid(1, 1944, 6, 6);
        zero.s[1] = 0;
        if (fw_tuning_dtp_update(h, &zero, 2, 2, 4000, 4000) != -1) failures.push_back("width 0");
        fw_tuning_dtp_delete(h);
        // Marks that the lambda reached its end. Without it, a run that stopped early would leave
        // an empty list and look like a pass.
        failures.push_back("ran");
    });
    // Must be an ASSERT: back() and pop_back() below are undefined on an empty vector.
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back(), "ran");
    failures.pop_back();
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(FwTuning, GridTableStepThroughTheServer) {
    nlohmann::json table = nlohmann::json::array();
    // 5376 bytes, exactly what 2592 x 1944 with powers 6 and 6 needs: 42 points by 32 rows of 4
    // bytes.
    for (int i = 0; i < 42 * 32 * 4; ++i) table.push_back(i & 0xFF);
    nlohmann::json comp = {{"module", 42}, {"alg", 2}, {"layout", "fw_tuning_grid_table"},
                           {"use_cases", {{{"mask", 2}, {"conditions", {3}},
                                           {"regions", {{{"block", 0}, {"min", {0}}, {"max", {0}}}}},
                                           {"blocks", {{{"enable", 9}, {"s", {1, 2592, 1944, 4, 5}},
                                                        {"b", {1, 2, 6, 6, 5, 6, 7, 8}}, {"s7", 77},
                                                        {"table1", table}, {"table2", {1, 2}}}}}}}}};
    nlohmann::json d = {{"components", {comp}}};
    auto db = generate(d.dump());
    table.erase(table.begin());  // one byte short of its sizes
    d["components"][0]["use_cases"][0]["blocks"][0]["table1"] = table;
    auto shortDb = generate(d.dump());
    // Two outputs, so that the calls expected to find nothing can't overwrite the good result that
    // is checked after the run.
    FwTuningGridBlock block{}, missing{};
    std::vector<int32_t> r;
    fwtest::Board b;
    Server s;
    b.run([&] {
        s.start(db, 42);
        Cam3ASysServers sys{};
        sys.dccServer = &s.h;
        FwTuningInstance* t = nullptr;
        fw_tuning_create(&t, &sys);
        FwTuningInput in{};
        in.recordMode = 1;
        in.windowValid = 1;
        // Larger than the grid on both sides, so the binning alone decides the expected 1296 x
        // 972.
        in.window = {0, 0, 4000, 4000};
        in.binningValid = 1;
        // Taken whole, 0x102 is 258 and the width would be 2592 / 258 = 10; the low byte 2 gives
        // 1296.
        in.hBinning = 0x102;  // the low byte counts
        in.vBinning = 2;
        r.push_back(fw_tuning_grid_table_step(t, &in, &block));
        // Compared while the instance is alive, since the holder's buffer belongs to it. The block
        // carries the table's address as a 32-bit number.
        r.push_back(block.table == uint32_t(reinterpret_cast<uintptr_t>(t->holders[0]->table.table)));
        in.recordMode = 2;  // use case 8: no entry
        r.push_back(fw_tuning_grid_table_step(t, &in, &missing));
        // The database is swapped under the same instance: disconnect, load, connect, in that
        // order, before the short table is asked for.
        s.disconnect();
        s.load(shortDb);
        s.connect(42);
        in.recordMode = 1;
        r.push_back(fw_tuning_grid_table_step(t, &in, &missing));
        r.push_back(int32_t(VKMM_OSAL_GetMemCounter()));
        fw_tuning_delete(t);
        s.disconnect();
        s.deinit();
    });
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[2], 1);
    EXPECT_EQ(r[3], 1) << "a table that does not match its sizes is not loaded";
    EXPECT_EQ(block.loaded, 1);
    // The database's enable value arrives here as it is, while loaded is plainly 1.
    EXPECT_EQ(block.first, 9u);
    EXPECT_EQ(block.width, 1296);
    EXPECT_EQ(block.height, 972);
    EXPECT_EQ(block.zero, 0);
    EXPECT_EQ(block.two, 2);
    // Down from 6 because of the binning by 2, which keeps the grid at 42 x 32 points; bytes 6 and
    // 7 below pass through unchanged.
    EXPECT_EQ(block.b[2], 5);
    EXPECT_EQ(block.b[3], 5);
    EXPECT_EQ(block.b[6], 7);
    EXPECT_EQ(block.b7, 8u);
    EXPECT_EQ(block.lineOffset, 256);
    EXPECT_EQ(block.extra, 0u);
    EXPECT_EQ(block.s7, 77);
    EXPECT_EQ(block.table % 256, 0u);
    EXPECT_EQ(missing.loaded, 0);
}

TEST(FwTuning, BufferKeepsOrReallocates) {
    std::vector<int32_t> r;
    fwtest::Board b;
    b.run([&] {
        FwBuffer buf{};
        // The size includes room for alignment: 1000 + 256 = 1256.
        r.push_back(fw_buffer_alloc(&buf, 1000));
        r.push_back(int32_t(buf.size));
        r.push_back(reinterpret_cast<uintptr_t>(buf.aligned) % 256 == 0);
        void* raw = buf.raw;
        // Dirties the whole block, so the zeros checked after the next call prove that a kept
        // buffer is cleared again.
        memset(buf.raw, 0x5A, buf.size);
        // Asks for 1000, the most the block can hold beside its alignment room, so the same
        // allocation must stay.
        r.push_back(fw_buffer_ensure(&buf, buf.size - FW_BUFFER_ALIGN));
        r.push_back(buf.raw == raw && static_cast<uint8_t*>(buf.raw)[buf.size - 1] == 0 && buf.aligned[0] == 0);
        // One byte more, 1001, no longer fits and forces a new block of 1257 bytes.
        r.push_back(fw_buffer_ensure(&buf, buf.size - FW_BUFFER_ALIGN + 1));
        r.push_back(int32_t(buf.size));
        // Adding the 256 alignment bytes would wrap 32 bits to 0xF0, a block of 240 bytes for a
        // request of almost 4 GB. The call has to fail instead, and raw is null afterwards, so the
        // old block can't be used by mistake.
        r.push_back(fw_buffer_ensure(&buf, 0xFFFFFFF0u));
        r.push_back(buf.raw == nullptr);
        fw_buffer_free(&buf);
    });
    EXPECT_EQ(r, (std::vector<int32_t>{0, 1256, 1, 0, 1, 0, 1257, -1, 1}));
}

}  // namespace
