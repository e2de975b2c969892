// The stored 3A context and the maker note, judged against the stand-in
// families' own state and the byte map of the note; the bridges of the 3A
// provider's query.
#include <cstring>

#include "manager_fixture.h"

namespace {

using namespace mgr_test;

// Slot 0 takes red, slots 1 and 2 green, slot 3 blue. The sums are cut to 16 bits: at a green
// level of 400, a paxel can hold 163 pixels before its sum wraps.
std::vector<StubAewbPaxel> cast_paxels(uint32_t n, uint32_t pixels, uint32_t r, uint32_t g, uint32_t b) {
    std::vector<StubAewbPaxel> p(n);
    for (auto& x : p) {
        x.acc[0] = uint16_t(r * pixels);
        x.acc[1] = x.acc[2] = uint16_t(g * pixels);
        x.acc[3] = uint16_t(b * pixels);
        x.unsaturated = pixels;
    }
    return p;
}

// A framework whose families have run a few frames of a coloured scene.
void run_some(Framework& f, std::vector<StubAewbPaxel>& stats, int frames) {
    Cam3AManagerContext* m = f.m;
    m->hw.output = {0, 0, 640, 480};
    mng_start_balance_algorithm(m);
    mng_start_exposure_algorithm(m);
    // The buffer goes into the caller's vector and not a local one, because the inputs still hold
    // its address after this function returns. Its size comes from the grid in the exposure input,
    // read after the start calls.
    stats = cast_paxels(m->exposure.input.hCount * m->exposure.input.vCount, m->exposure.input.pixelsPerPaxel, 200,
                        400, 300);
    m->exposure.input.statistics = m->balance.input.statistics = uint32_t(uintptr_t(stats.data()));
    for (int k = 0; k < frames; ++k) {
        m->balance.plugin.entries.process(m->balance.plugin.handle, &m->balance.input, &m->balance.output);
        m->exposure.plugin.entries.process(m->exposure.plugin.handle, &m->exposure.input, &m->exposure.output);
    }
}

// One framework runs two frames and stores its state; the other has run none and must come out
// equal after the restore.
TEST(ManagerStoredContext, StoreThenRestoreIntoASecondFrameworkReproducesTheFamiliesState) {
    fwtest::Board b;
    std::string con;
    b.run([&] {
        trace_on();
        Framework a, c;
        ASSERT_TRUE(a.make("a"));
        ASSERT_TRUE(c.make("c"));
        std::vector<StubAewbPaxel> stats;
        run_some(a, stats, 2);
        // Makes sure the two differ beforehand. If they were equal already, the comparisons after
        // the restore would prove nothing.
        ASSERT_NE(a.ae()->exposureTime, c.ae()->exposureTime);
        ASSERT_NE(a.awb()->output.gainR, c.awb()->output.gainR);
        // 104 bytes longer than the 1096-byte context and filled with 0xEE, so a write by a
        // refused call or past the end can be seen.
        std::vector<uint8_t> buf(1200, 0xEE);

        // Wrong sizes: refused before any family is called.
        uint32_t storesBefore = a.ae()->calls.total;
        // The size must match exactly: one byte less and one byte more are both refused, as is a
        // null buffer of the right size.
        EXPECT_EQ(mng_store_3a_ctx(a.m, buf.data(), 1095), -1);
        EXPECT_EQ(mng_store_3a_ctx(a.m, buf.data(), 1097), -1);
        EXPECT_EQ(mng_restore_3a_ctx(c.m, buf.data(), 1097), -1);
        EXPECT_EQ(mng_store_3a_ctx(a.m, nullptr, 1096), -1);
        EXPECT_EQ(a.ae()->calls.total, storesBefore);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.end()), std::vector<uint8_t>(1200, 0xEE));

        // One request serves both directions: the store fills the buffer and the restore reads it
        // back.
        Cam3ACtxRequest req = {buf.data(), 1096};
        ASSERT_EQ(cam3a_store_ctx_call(&a.h, &req), 0);
        // The exposure record at 0, the white-balance record at 1008.
        EXPECT_EQ(buf[0], 0);
        uint32_t v;
        memcpy(&v, &buf[4], 4);
        EXPECT_EQ(v, 0x1000u);
        // The first byte tells the two records apart, 0 for exposure and 1 for white balance. The
        // second record has the 88 bytes from 1008 up to 1096.
        EXPECT_EQ(buf[1008], 1);
        memcpy(&v, &buf[1012], 4);
        EXPECT_EQ(v, 0x1000u);
        EXPECT_EQ(buf[1096], 0xEE);  // nothing past the context

        ASSERT_EQ(cam3a_restore_ctx_call(&c.h, &req), 0);
        EXPECT_EQ(c.ae()->exposureTime, a.ae()->exposureTime);
        EXPECT_EQ(c.ae()->analogGain, a.ae()->analogGain);
        EXPECT_EQ(c.ae()->frames, a.ae()->frames);
        EXPECT_EQ(memcmp(&c.ae()->output, &a.ae()->output, sizeof(AeOutput)), 0);
        EXPECT_EQ(memcmp(&c.awb()->output, &a.awb()->output, sizeof(AwbOutput)), 0);
        // The frame count travels with the context: this instance never processed a frame itself,
        // yet it reads 2.
        EXPECT_EQ(c.awb()->frames, 2u);
        // The bridges check their own arguments, the handle as well as the request, and answer -1.
        EXPECT_EQ(cam3a_store_ctx_call(nullptr, &req), -1);
        EXPECT_EQ(cam3a_restore_ctx_call(&c.h, nullptr), -1);
        con = b.console();
        a.release();
        c.release();
    });
    EXPECT_NE(con.find("MGR : Wrong size 1095\r\n"), std::string::npos);
    EXPECT_NE(con.find("MGR : Wrong size 1097\r\n"), std::string::npos);
}

TEST(ManagerMakerNote, A1692ByteNoteCarriesTheGeneralDataThePartsAndTheEepromBytes) {
    fwtest::Board b;
    std::string con;
    b.run([&] {
        trace_on();
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        std::vector<StubAewbPaxel> stats;
        run_some(f, stats, 3);
        m->effects.config = {4, -2, 3, -5, 6};  // effect, brightness, contrast, saturation, sharpness
        m->exposure.config.exposureMode = 7;
        m->exposure.config.evCompensation = -3;
        // This value and the next two are wider than their places in the note. The gain 0x1F2 is
        // kept as 0xF2, the aperture 0x128 as 0x28, and the time 0x12345 as the bytes 0x45 and
        // 0x23.
        m->exposure.config.manualAnalogGain = 0x1F2;
        m->exposure.config.manualAperture = 0x128;
        m->exposure.config.manualExposureTime = 0x12345;
        m->balance.config.mode = 9;
        // A pattern that depends on the position, so a shifted copy is noticed: byte 0 is 1, and
        // byte 100 is 701 cut to 0xBD.
        for (uint32_t k = 0; k < 4096; ++k) m->eeprom.data[k] = uint8_t(k * 7 + 1);

        // One count below the 512 bytes the note has room for and one above it, to reach both
        // sides of the limit.
        for (uint32_t count : {100u, 4096u}) {
            SCOPED_TRACE(count);
            m->eeprom.byteCount = count;
            // Starts from zeros in each round, so places that the call leaves alone read as 0 in
            // the checks below.
            std::vector<uint8_t> note(1692, 0);
            ASSERT_EQ(mng_read_makernote(m, note.data(), 1692), 0);
            EXPECT_EQ(std::vector<uint8_t>(note.begin(), note.begin() + 9),
                      (std::vector<uint8_t>{0xEE, 0x20, 0x10, 0x08, 0x04, 0x00, 0x00, 0x80, 0xFF}));
            // Sharpness, saturation, contrast, brightness.
            EXPECT_EQ(std::vector<int>(note.begin() + 9, note.begin() + 13),
                      (std::vector<int>{6, uint8_t(-5), 3, uint8_t(-2)}));
            EXPECT_EQ(note[13], 0);
            // Exposure mode, compensation, the low parts of gain, aperture and time, then the
            // white-balance mode. The compensation of -3 is stored as the byte 253.
            EXPECT_EQ(std::vector<int>(note.begin() + 14, note.begin() + 21),
                      (std::vector<int>{7, uint8_t(-3), 0xF2, 0x28, 0x45, 0x23, 9}));
            EXPECT_EQ(std::vector<int>(note.begin() + 21, note.begin() + 24), std::vector<int>(3, 0));
            // The exposure part at 24: version, capture exposure in 100 us,
            // total exposure.
            uint16_t h;
            uint32_t w;
            memcpy(&h, &note[24 + 4], 2);
            EXPECT_EQ(h, 0x1000);
            memcpy(&h, &note[24 + 6], 2);
            // The time is divided by 100 before it is cut to 16 bits, so the note holds hundreds
            // of microseconds.
            EXPECT_EQ(h, uint16_t(f.ae()->output.captureExposureTime / 100));
            memcpy(&w, &note[24 + 8], 4);
            EXPECT_EQ(w, f.ae()->output.totalExposure);
            // The focus part at 40.
            StubAfMakerNote afn;
            memcpy(&afn, &note[40], sizeof afn);
            EXPECT_EQ(afn.version, 0x1000u);
            // The white-balance part at 1104: algorithm 300, then the gains.
            uint16_t g[6];
            // Copied out because the note is a plain byte array. The six 16-bit values take the 12
            // bytes from 1108 to 1119.
            memcpy(g, &note[1104 + 4], sizeof g);
            EXPECT_EQ((std::vector<int>(g, g + 6)),
                      (std::vector<int>{300, 256, f.awb()->output.gainGr, f.awb()->output.gainR,
                                        f.awb()->output.gainGb, f.awb()->output.gainB}));
            // The EEPROM bytes from 1180, as many as the image holds, at most 512.
            uint32_t n = count < 512 ? count : 512;
            // With a count of 100 the data ends at byte 1279 and zeros run to 1691; with 4096 all
            // 512 places are filled.
            for (uint32_t k = 0; k < 512; ++k)
                ASSERT_EQ(note[1180 + k], k < n ? uint8_t(k * 7 + 1) : 0) << "byte " << 1180 + k;
        }

        // 1693 bytes pass the size check, but no part fits a note of that size.
        std::vector<uint8_t> big(1693, 0);
        // The call must report an error and leave the buffer all zero, where a note of 1692 bytes
        // would have been filled.
        EXPECT_NE(mng_read_makernote(m, big.data(), 1693), 0);
        EXPECT_EQ(big, std::vector<uint8_t>(1693, 0));
        EXPECT_EQ(mng_read_makernote(m, big.data(), 1691), -1);
        std::vector<uint8_t> small(1692);
        // The part lookups demand the exact size and give null otherwise. For 1692 they return
        // fixed offsets, which leave 16 bytes for exposure, 1064 for focus and 76 for white
        // balance.
        EXPECT_EQ(maker_note_get_awb_ancillary_ptr(small.data(), 1691), nullptr);
        EXPECT_EQ(maker_note_get_ae_ancillary_ptr(small.data(), 1692), small.data() + 24);
        EXPECT_EQ(maker_note_get_af_ancillary_ptr(small.data(), 1692), small.data() + 40);
        EXPECT_EQ(maker_note_get_awb_ancillary_ptr(small.data(), 1692), small.data() + 1104);
        EXPECT_EQ(maker_note_fill_general_data(small.data(), 1692, nullptr), -1);
        con = b.console();
        f.release();
    });
    EXPECT_NE(con.find("MGR : Maker Note error\r\n"), std::string::npos);
    EXPECT_NE(con.find("Sizeof of ancillary data is 1692 but your size is different 1693\r\n"), std::string::npos);
}

TEST(ManagerMakerNote, TheCopyTakesAtMostTheNote) {
    // One target is longer than the note and one is shorter. The 0xAB filling shows where the copy
    // stopped: 308 bytes of the long one must keep it.
    std::vector<uint8_t> note(1692), dst(2000, 0xAB), shortDst(100, 0xAB);
    for (size_t k = 0; k < note.size(); ++k) note[k] = uint8_t(k);
    EXPECT_EQ(mng_copy_makernote(note.data(), dst.data(), 2000), 0);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 1692), note);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 1692, dst.end()), std::vector<uint8_t>(308, 0xAB));
    // A short target is no error: it receives the first 100 bytes and the result is still 0.
    EXPECT_EQ(mng_copy_makernote(note.data(), shortDst.data(), 100), 0);
    EXPECT_EQ(shortDst, std::vector<uint8_t>(note.begin(), note.begin() + 100));
    fwtest::Board b;
    int32_t r = 0;
    b.run([&] { r = mng_copy_makernote(nullptr, dst.data(), 10); });
    EXPECT_EQ(r, -1);
}

}  // namespace
