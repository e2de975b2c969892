// The white-balance plug-in's entries with the real "Awb Lib task": the
// preview and capture exchanges, manual modes and presets, refused frames,
// the stored state and maker note, the tuning components of the database
// (and their refusal), and a delete that leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "awb.h"
#include "camera/scene.h"
#include "dcc_fixture.h"
#include "fw3a_test.h"
#include "fw_test.h"
#include "thalos.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

using nlohmann::json;

// Raises the shared trace level and enables group 0x20. Each case that searches the console text
// calls this first within the board's run, before creating the instance whose messages it looks
// for.
void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x20);
}

// The search resumes one character after each hit, not after the whole match, so overlapping
// occurrences count too: "aa" in "aaa" gives 2. The messages looked for here do not overlap
// themselves, so each printed line counts once.
size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// Used both for the count inside every record and for pixelsPerPaxel of the input, so the two
// agree. It also bounds the averages: an accumulator holds 4 * 16 times the average, so 206 is
// stored as 13184, and anything above 1023 would wrap the 16-bit word.
constexpr uint32_t kPixels = 16;

// 20-byte H3A records of grey paxels with per-pixel averages (R, G, B):
// accumulators R, Gr, Gb, B, then the pixel count.
std::vector<uint16_t> records(uint32_t R, uint32_t G, uint32_t B, uint32_t n = 512) {
    // Ten 16-bit words make one 20-byte record. Words 0 to 3 take the accumulators, words 4 to 7
    // stay zero, and words 8 and 9 together take the count.
    std::vector<uint16_t> v(size_t(n) * 10, 0);
    for (uint32_t k = 0; k < n; ++k) {
        v[10 * k + 0] = uint16_t(4 * kPixels * R);
        v[10 * k + 1] = v[10 * k + 2] = uint16_t(4 * kPixels * G);
        v[10 * k + 3] = uint16_t(4 * kPixels * B);
        uint32_t count = kPixels;
        // The count is 32 bits wide and spans two of the 16-bit words, so it is copied bytewise
        // instead of written through a cast pointer.
        memcpy(&v[10 * k + 8], &count, 4);
    }
    return v;
}

// The input keeps only the address of r's storage, narrowed to 32 bits, so the vector must be a
// named one that outlives every process call using the input. The default 16 x 32 grid is 512
// paxels, the same as the default n of records(); a larger grid needs a larger vector.
AwbInput input(const std::vector<uint16_t>& r, uint32_t h = 16, uint32_t v = 32) {
    AwbInput in;
    memset(&in, 0, sizeof in);
    in.statistics = uint32_t(uintptr_t(r.data()));
    in.hCount = h;
    in.vCount = v;
    in.pixelsPerPaxel = kPixels;
    in.exposureLevel = 33000;  // 33 ms at unity gain: an indoor scene, no brightness weighting
    return in;
}

// No database server is given, so the instance runs on the fallback tuning that the expected
// numbers below rely on. The name "cam" becomes part of the mailbox path that the delete test
// looks up. A failed create is only recorded here, so callers still check the handle for null.
AwbInstance* make() {
    Cam3ASysServers none{};
    strcpy(none.cameraName, "cam");
    void* h = nullptr;
    EXPECT_EQ(auto_white_balance_create(&h, &none), 0);
    return static_cast<AwbInstance*>(h);
}

// Fields that are not parameters stay zero. In these tests mode 0 is automatic, 1 takes the
// temperature, and 5 and 7 are presets; a nonzero capture makes process wait for its own frame's
// result instead of returning an earlier one.
int32_t control(AwbInstance* a, uint8_t mode, uint8_t capture = 0, uint32_t temperature = 0) {
    Cam3ABalanceConfig c{};
    c.mode = mode;
    c.capture = capture;
    c.manualTemperature = temperature;
    return auto_white_balance_control(a, &c);
}

// The order is R, Gr, Gb, B, so indices 0, 1 and 3 are the three colours. The manual tuning rows
// use another order (Gr, R, Gb, B from word 1), which is why the preset test builds its vectors by
// hand.
std::vector<uint32_t> gains(const AwbOutput& o) { return {o.gainR, o.gainGr, o.gainGb, o.gainB}; }

// Grey paxels of illuminant 4 (3000 K) of the fallback tuning, point 1.
const uint32_t kR = 204, kG = 206, kB = 103;

// Results are gathered in g during the run and judged afterwards: gains of the first and second
// call, the number of missing-reply messages, gains after the worker ran, that result's
// temperature and flags, and last the capture gains.
TEST(AwbPlugin, PreviewCollectsOnALaterCallAndCaptureInTheSame) {
    std::vector<std::vector<uint32_t>> g;
    std::string console;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        // This is a global that outlives the test, so it is set back to 7 once the instance is
        // deleted.
        awb_fw_trace = 7 | 0x40;
        AwbInstance* a = make();
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(control(a, 0), 0);
        auto rec = records(kR, kG, kB);
        AwbInput in = input(rec);
        AwbOutput o{};
        EXPECT_EQ(auto_white_balance_process(a, &in, &o), 0);  // posts; the worker has not run
        g.push_back(gains(o));
        // The count so far is taken as a baseline, so that only messages printed by the second
        // process call are measured. Exactly one is expected.
        size_t before = count_of(b.console(), "Acknowledge from AWB thread not received");
        EXPECT_EQ(auto_white_balance_process(a, &in, &o), 0);  // still no reply
        g.push_back(gains(o));
        g.push_back({uint32_t(count_of(b.console(), "Acknowledge from AWB thread not received") - before)});
        // A preview process call posts its request and returns without blocking, so the
        // lower-priority worker gets no processor time until this task sleeps. Without the sleep
        // the third call would find no reply either.
        Thalos_TaskSleep(20);  // the worker, below this task, runs now
        EXPECT_EQ(auto_white_balance_process(a, &in, &o), 0);
        g.push_back(gains(o));
        g.push_back({o.temperature, o.valid, o.done});
        // Capture: the same call waits for its own result.
        auto warm = records(kR * 2 / 3, kG, kB * 3 / 2);
        // Integer arithmetic makes this card 136, 206, 154 instead of 204, 206, 103. The correct
        // gains therefore differ clearly from the preview's, and a stale preview result could not
        // pass the last check.
        AwbInput in2 = input(warm);
        ASSERT_EQ(control(a, 0, 2), 0);  // a capture variant: no smoothing with the preview's frames
        EXPECT_EQ(auto_white_balance_process(a, &in2, &o), 0);
        g.push_back(gains(o));
        EXPECT_EQ(auto_white_balance_delete(a), 0);
        awb_fw_trace = 7;
    }));
    ASSERT_EQ(g.size(), 6u);
    // The reset's reference gains: the responses of point 1 of the second
    // band's illuminant (26: 324, 415, 311) made grey.
    EXPECT_EQ(g[0], (std::vector<uint32_t>{(415 * 256 + 162) / 324, 256, 256, (415 * 256 + 155) / 311}));
    // With no reply yet, the second call returns the reset gains again: 415 * 256 / 324 rounds to
    // 328 for red, 415 * 256 / 311 to 342 for blue, and both greens stay at 256.
    EXPECT_EQ(g[1], g[0]);
    EXPECT_EQ(g[2], (std::vector<uint32_t>{1}));
    // The frame's own result: the grey card made neutral.
    auto neutral = [](const std::vector<uint32_t>& v, double R, double G, double B) {
        // A gain of 256 means unity, so each average is scaled by gain / 256 and then compared
        // with green. For 204, 206, 103 and a green gain of 256, neutral means about 259 for red
        // and 512 for blue; 2 % covers rounding and the estimator's spread.
        double x[3] = {R * v[0] / 256, G * v[1] / 256, B * v[3] / 256};
        for (double y : x) EXPECT_NEAR(y / x[1], 1.0, 0.02);
    };
    neutral(g[3], kR, kG, kB);
    EXPECT_NEAR(double(g[4][0]), 3000.0, 200.0);
    EXPECT_EQ(g[4][1], 1u);
    neutral(g[5], kR * 2 / 3, kG, kB * 3 / 2);
}

// Modes 1, 5 and 7 give their gains in the first process call, with no wait for the worker. The
// temperatures are chosen so that the result is exactly one table row: 1000 ends at row 14, 9000
// at the same row 17 as 7100, and 3700 falls on row 15. Preset 5 gives row 3 whether the
// temperature field holds 0 or 5000.
TEST(AwbPlugin, ManualTemperaturesBlendTheAnchorsAndPresetsTakeTheirEntry) {
    struct Case {
        uint8_t mode;
        uint32_t temperature;
        // Row of tuning.manual whose gains must come out; for mode 1 it is also the illuminant
        // class that the status must report.
        uint32_t entry;
    };
    const Case cases[] = {{1, 1000, 14}, {1, 7100, 17}, {1, 9000, 17}, {1, 3700, 15}, {5, 0, 3}, {5, 5000, 3},
                          {7, 0, 12}};
    std::vector<std::vector<uint32_t>> got, want;
    std::vector<uint32_t> refTemp, classes;
    std::string console;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        AwbInstance* a = make();
        ASSERT_NE(a, nullptr);
        auto rec = records(kR, kG, kB);
        AwbInput in = input(rec);
        for (const Case& c : cases) {
            ASSERT_EQ(control(a, c.mode, 0, c.temperature), 0);
            AwbOutput o{};
            EXPECT_EQ(auto_white_balance_process(a, &in, &o), 0);
            AwbStatus st{};
            auto_white_balance_status(a, &st);
            // Gr comes first to match words 1 to 4 of the manual row. Word 0 of the row is not a
            // gain and is left out.
            got.push_back({o.gainGr, o.gainR, o.gainGb, o.gainB});
            // The row belongs to the instance, so its words are copied into want before the
            // delete.
            const uint16_t* e = a->tuning.manual[c.entry];
            want.push_back({e[1], e[2], e[3], e[4]});
            refTemp.push_back(a->context.refTemperature);
            // Only mode 1 has its class read back from the status. The presets push their own row
            // number, which keeps the vector aligned with cases for the indexed comparison after
            // the run.
            classes.push_back(c.mode == 1 ? st.illuminantClass : c.entry);
        }
        // An unknown mode is refused and runs automatic.
        ASSERT_EQ(control(a, 16), 0);
        // Control accepts the call with 0 although mode 16 is unknown, so the refusal shows only
        // in the console and in the context's mode being 0. That mode is appended behind the seven
        // reference temperatures and read back as refTemp.back().
        refTemp.push_back(a->context.mode);
        EXPECT_EQ(auto_white_balance_delete(a), 0);
        console = b.console();
    }));
    EXPECT_EQ(got, want);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(classes[i], cases[i].entry) << i;
    EXPECT_EQ(refTemp[4], 2750u) << "preset 5 (2800 K) takes the 2750 K reference";
    EXPECT_EQ(refTemp.back(), 0u);
    EXPECT_NE(console.find("AWB invalid request: 16"), std::string::npos);
}

// Process returns 0 for a refused frame as well; the refusal shows in the console line with the
// grid's size and in gains that do not move.
TEST(AwbPlugin, RefusedFramesKeepTheLastResult) {
    std::vector<std::vector<uint32_t>> g;
    std::string console;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        AwbInstance* a = make();
        ASSERT_NE(a, nullptr);
        // A capture variant makes the first call wait for its own result, so the gains to be kept
        // are computed ones and not the reset's.
        ASSERT_EQ(control(a, 0, 1), 0);
        auto rec = records(kR, kG, kB);
        AwbInput in = input(rec);
        AwbOutput o{};
        EXPECT_EQ(auto_white_balance_process(a, &in, &o), 0);
        g.push_back(gains(o));
        // Equal channels would call for other gains than the first card, so a frame accepted by
        // mistake would show. 64 * 73 records back the largest grid used below, so even then the
        // worker would read only real data.
        auto other = records(kG, kG, kG, 64 * 73);
        AwbInput none = input(other, 0, 32);
        EXPECT_EQ(auto_white_balance_process(a, &none, &o), 0);
        g.push_back(gains(o));
        AwbInput big = input(other, 64, 73);  // 4672 paxels, above the 4608 room
        EXPECT_EQ(auto_white_balance_process(a, &big, &o), 0);
        g.push_back(gains(o));
        EXPECT_EQ(auto_white_balance_delete(a), 0);
        console = b.console();
    }));
    EXPECT_EQ(g[1], g[0]);
    EXPECT_EQ(g[2], g[0]);
    EXPECT_NE(console.find("Invalid frame data x=0,y=32"), std::string::npos);
    EXPECT_NE(console.find("Invalid frame data x=64,y=73"), std::string::npos);
}

// The results are pushed in call order into r and compared as one list of 21 values, so a step
// added or moved here needs the same change in that list.
TEST(AwbPlugin, StoredStateMakerNoteAndVersion) {
    std::vector<int64_t> r;
    std::string console;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        AwbInstance* a = make();
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(control(a, 0, 1), 0);
        auto rec = records(kR, kG, kB);
        AwbInput in = input(rec);
        AwbOutput o{};
        auto_white_balance_process(a, &in, &o);
        AwbStoreRecord s{}, again{};
        r.push_back(auto_white_balance_store(a, &s));
        r.push_back(s.versionMajor == 1 && s.versionMinor == 0 && s.layout == 0x1000);
        r.push_back(s.gainR == o.gainR && s.gainB == o.gainB && s.fill == 1);
        // Two fields are changed on purpose: the layout is what gets the record refused, and the
        // gain of 1 would show up in the next store if any part of it had been taken over.
        AwbStoreRecord bad = s;
        bad.layout = 0x1001;
        bad.gainR = 1;
        r.push_back(auto_white_balance_restore(a, &bad));
        auto_white_balance_store(a, &again);
        r.push_back(memcmp(&again, &s, sizeof s) == 0);
        // With the layout intact the record is accepted, and the status reports the blue gain of
        // 999 at once, without another frame being processed.
        s.gainB = 999;
        r.push_back(auto_white_balance_restore(a, &s));
        AwbStatus st{};
        auto_white_balance_status(a, &st);
        r.push_back(st.gainB);
        uint8_t note[80];
        // The fill pattern marks bytes that were never written, and the buffer is larger than the
        // 76 bytes of a note, so writes beyond the note's fields can be seen.
        memset(note, 0xEE, sizeof note);
        // Only a size of exactly 76 is accepted. One byte less or more returns 1 and leaves the
        // buffer untouched, which byte 4 proves before the good call is made.
        r.push_back(auto_white_balance_mknote(a, note, 75));
        r.push_back(auto_white_balance_mknote(a, note, 77));
        r.push_back(note[4] == 0xEE);
        r.push_back(auto_white_balance_mknote(a, note, 76));
        uint16_t v[6];
        // The six 16-bit values fill bytes 4 to 15: 300, 256, then the gains Gr, R, Gb, B. The
        // last is 999, so the note carries the restored state. Bytes 3 and 16 on either side must
        // still hold the pattern.
        memcpy(v, note + 4, sizeof v);
        r.insert(r.end(), {v[0], v[1], v[2] == st.gainGr, v[3] == st.gainR, v[4] == st.gainGb, v[5]});
        r.push_back(note[3] == 0xEE && note[16] == 0xEE);
        Cam3AAlgVersion ver{};
        auto_white_balance_version(&ver);
        r.insert(r.end(), {ver.frameworkType, ver.supplier, ver.version});
        EXPECT_EQ(auto_white_balance_delete(a), 0);
        console = b.console();
    }));
    EXPECT_EQ(r, (std::vector<int64_t>{0, 1, 1, 1, 1, 0, 999, 1, 1, 1, 0, 300, 256, 1, 1, 1, 999, 1, 1, 0, 0x1000}));
    EXPECT_NE(console.find("Wrong AWB version"), std::string::npos);
}

// The fallback tuning as a component description.
json set_fields(const AwbParamSet& s) {
    json j;
    j["n_ref"] = s.nRef;
    j["n_hist"] = s.nHist;
    j["n_points"] = s.nPoints;
    j["radius"] = s.radius;
    // Writes only the elements in use, not the full capacity of the array, so the list lengths
    // agree with the counts beside them. Per-point arrays are flat with four values per
    // illuminant: 27 illuminants give 108 values, and point j of illuminant i is at 4 * i + j.
    auto take = [](const auto* a, uint32_t n) {
        json v = json::array();
        for (uint32_t i = 0; i < n; ++i) v.push_back(a[i]);
        return v;
    };
    j["t_ref"] = take(s.tRef, s.nRef);
    j["cb"] = take(s.cb, 4 * s.nRef), j["cr"] = take(s.cr, 4 * s.nRef);
    j["r"] = take(s.r, 4 * s.nRef), j["g"] = take(s.g, 4 * s.nRef), j["b"] = take(s.b, 4 * s.nRef);
    j["hist_ref"] = take(s.histRef, s.nHist);
    j["t_hist"] = take(s.tHist, s.nHist);
    j["hist_cb"] = take(s.hcb, 4 * s.nHist), j["hist_cr"] = take(s.hcr, 4 * s.nHist);
    j["hist_r"] = take(s.hr, 4 * s.nHist), j["hist_g"] = take(s.hg, 4 * s.nHist);
    j["hist_b"] = take(s.hb, 4 * s.nHist);
    return j;
}

json tuning_fields(const AwbTuning& t) {
    // The main set's fields go to the top level next to the globals, while each capture set
    // becomes an object of its own in the "capture" list.
    json j = set_fields(t.main);
    j["first_word"] = 0;
    j["positions"] = {t.positions[0], t.positions[1], t.positions[2], t.positions[3]};
    json g1 = json::array(), g2 = json::array(), manual = json::array();
    for (uint32_t h = 0; h < t.main.nHist; ++h)
        for (uint32_t i = 0; i < AWB_HIST_BINS; ++i) {
            // Templates are flattened row by row, so bin i of histogram illuminant h lands at h *
            // AWB_HIST_BINS + i. Only the nHist rows in use are written.
            g1.push_back(t.templates[h][i]);
            g2.push_back(t.faceTemplates[h][i]);
        }
    j["templates"] = g1;
    j["face_templates"] = g2;
    const AwbGlobals& G = t.globals;
    j["y_min"] = G.yMin, j["word2"] = G.word2, j["correction_limit"] = G.correctionLimit;
    j["correction_enable"] = G.correctionEnable, j["correction_r"] = G.correctionR, j["correction_b"] = G.correctionB;
    j["l_low"] = G.lLow, j["l_high"] = G.lHigh, j["l_dark"] = G.lDark;
    j["band_temperatures"] = {G.bandTemperature[0], G.bandTemperature[1], G.bandTemperature[2], G.bandTemperature[3]};
    j["band_illuminants"] = {G.bandIlluminant[0], G.bandIlluminant[1], G.bandIlluminant[2], G.bandIlluminant[3]};
    j["grey_point"] = G.greyPoint;
    j["capture"] = json::array();
    for (const AwbParamSet& s : t.capture) j["capture"].push_back(set_fields(s));
    for (const auto& e : t.manual)
        for (uint16_t v : e) manual.push_back(v);
    j["manual"] = manual;
    return j;
}

TEST(AwbTuningComponent, CountsThatDisagreeAreRefusedForTheFallback) {
    auto base = std::make_unique<AwbTuning>();
    awb_dcc_fallback(base.get());
    // The fallback has 5 here, so reading yMin back from the instance shows which tuning was
    // loaded: 7 for the component, 5 for the fallback.
    base->globals.yMin = 7;  // tells the database's tuning from the fallback
    // Taken before the loop below lowers base's templates. The component thus carries the full
    // values, while base turns into the expected state after create; the fallback has the same
    // templates, so one comparison serves accepted and refused cases.
    json good = tuning_fields(*base);
    // What create's reset leaves of the histogram templates: at most 10.
    for (uint32_t h = 0; h < base->main.nHist; ++h)
        for (uint16_t& v : base->templates[h]) v = v > 10 ? 10 : v;
    struct Case {
        const char* what;
        json general;
        // False means the whole component is dropped for the fallback, with one console message.
        // manualLines is separate: a short manual table costs only that table, and the rest of the
        // component stays in use.
        bool accepted;
        uint32_t manualLines;
    };
    std::vector<Case> cases;
    cases.push_back({"as it stands", good, true, 0});
    json j = good;
    j["t_ref"].erase(j["t_ref"].size() - 1);
    cases.push_back({"26 temperatures for 27 illuminants", j, false, 0});
    j = good;
    j["face_templates"].erase(j["face_templates"].size() - 1);
    cases.push_back({"a face template one short", j, false, 0});
    j = good;
    // Only the count is changed; the lists still hold the values of 27 illuminants.
    j["n_ref"] = 31;
    cases.push_back({"31 illuminants", j, false, 0});
    j = good;
    // The list is flat, so one entry goes by removing its five words. The 17 left are not used in
    // part: an error line is printed for each of the 18 rows, and every word of the table becomes
    // 256.
    for (int k = 0; k < 5; ++k) j["manual"].erase(j["manual"].size() - 1);
    cases.push_back({"17 manual entries", j, true, 18});
    for (const Case& c : cases) {
        json d = {{"components", {{{"module", 42}, {"alg", 40}, {"layout", "awb_tuning"}, {"general", c.general}}}}};
        auto db = dcc_test::generate(d.dump());
        std::vector<int64_t> r;
        std::string console;
        fwtest::Board b;
        ASSERT_TRUE(b.run([&] {
            // The server must be up before create, which reads the tuning through it, and it is
            // taken down only after the instance is deleted.
            dcc_test::Server s;
            s.start(db, 42);
            trace_on();
            Cam3ASysServers servers{};
            servers.dccServer = &s.h;
            strcpy(servers.cameraName, "tuned");
            void* h = nullptr;
            r.push_back(auto_white_balance_create(&h, &servers));
            AwbInstance* a = static_cast<AwbInstance*>(h);
            ASSERT_NE(a, nullptr);
            r.push_back(a->tuning.globals.yMin);
            bool all256 = true;
            for (const auto& e : a->tuning.manual)
                for (uint16_t v : e) all256 &= v == 256;
            r.push_back(all256);
            r.push_back(memcmp(a->tuning.templates, base->templates, sizeof base->templates) == 0);
            auto_white_balance_delete(a);
            s.disconnect();
            s.deinit();
            console = b.console();
        }));
        EXPECT_EQ(r[0], 0) << c.what;
        EXPECT_EQ(r[1], c.accepted ? 7 : 5) << c.what;
        EXPECT_EQ(r[2], c.manualLines ? 1 : 0) << c.what;
        EXPECT_EQ(r[3], 1) << c.what;
        EXPECT_EQ(count_of(console, "AWB DCC ERRORS. DUMMY TUNNING LOADED."), c.accepted ? 0u : 1u) << c.what;
        EXPECT_EQ(count_of(console, "AWB ERROR IN DCC MANUAL MODES !"), c.manualLines) << c.what;
    }
}

// Two rounds show that a deleted instance's mailbox name can be used again. Each round pushes four
// values: 2 users of the request mailbox (plug-in and worker), then 0 for the delete, the registry
// and the kernel objects. The heap difference and the refused null handle (1) follow.
TEST(AwbPlugin, DeleteLeavesNoMailboxAndTheHeapWhereItStarted) {
    std::vector<int64_t> r;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        Thalos_HeapStats before{}, after{};
        Thalos_MemGetStats(Thalos_HeapDefault(), &before);
        for (int round = 0; round < 2; ++round) {
            AwbInstance* a = make();
            ASSERT_NE(a, nullptr);
            r.push_back(osal_mailbox_registry_users("/tmp/3afw_mbox_cam_mq_awb_in"));
            ASSERT_EQ(control(a, 0), 0);
            auto rec = records(kR, kG, kB);
            AwbInput in = input(rec);
            AwbOutput o{};
            auto_white_balance_process(a, &in, &o);  // a request outstanding at delete
            r.push_back(auto_white_balance_delete(a));
            r.push_back(osal_mailbox_registry_size());
            r.push_back(osal_mailbox_kernel_count());
        }
        Thalos_MemGetStats(Thalos_HeapDefault(), &after);
        r.push_back(int64_t(after.totalFreeSize) - int64_t(before.totalFreeSize));
        r.push_back(auto_white_balance_delete(nullptr));
    }));
    EXPECT_EQ(r, (std::vector<int64_t>{2, 0, 0, 0, 2, 0, 0, 0, 0, 1}));
}

// The built-in database's component is the fallback tuning with the grey
// points and reference responses of the board's sensor (written by the
// generator script from what tools/dccgen/awb_sensor measures on the
// scene). Judged against the scene's published channel ratios, the
// estimator's chroma of each response, and the template rule.
TEST(AwbTuningComponent, TheBuiltInDatabaseHoldsTheSensorsGreyPoints) {
    auto fallback = std::make_unique<AwbTuning>();
    awb_dcc_fallback(fallback.get());
    std::vector<int32_t> results;
    std::vector<std::unique_ptr<AwbTuning>> got;
    fwtest::Board b;
    dcc_test::Server s;
    ASSERT_TRUE(b.run([&] {
        s.init();
        // Each module pushes two results, one for reading and one for converting, hence the four
        // zeros expected after the run.
        for (uint32_t module : {42u, 43u}) {
            s.connect(module);
            AwbDccParams p;
            memset(&p, 0, sizeof p);
            void* words[3] = {&p, nullptr, nullptr};
            results.push_back(dcc_server_get_alg_data(&s.h, 40, 1, nullptr, words, awb_dcc_parse));
            got.emplace_back(new AwbTuning);
            // Plain new leaves the struct uninitialised. Zeroing it first gives padding and unused
            // array elements equal bytes, without which the whole-struct memcmp of the two modules
            // could fail at random.
            memset(got.back().get(), 0, sizeof(AwbTuning));
            results.push_back(awb_dcc_to_tuning_data_parcer(got.back().get(), &p));
            awb_dcc_params_free(&p);
            s.disconnect();
        }
        s.deinit();
    }));
    ASSERT_EQ(results, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(memcmp(got[0].get(), got[1].get(), sizeof(AwbTuning)), 0) << "both modules hold one tuning";
    const AwbTuning& t = *got[0];
    const AwbTuning& f = *fallback;
    // Everything but the grey points, responses and templates is the fallback's.
    EXPECT_EQ(memcmp(t.positions, f.positions, sizeof t.positions), 0);
    EXPECT_EQ(memcmp(&t.globals, &f.globals, sizeof t.globals), 0);
    EXPECT_EQ(memcmp(t.manual, f.manual, sizeof t.manual), 0);
    const AwbParamSet& m = t.main;
    EXPECT_EQ(std::vector<int>({m.nRef, m.nHist, m.nPoints, m.radius}),
              std::vector<int>({f.main.nRef, f.main.nHist, f.main.nPoints, f.main.radius}));
    EXPECT_EQ(memcmp(m.tRef, f.main.tRef, sizeof m.tRef), 0);
    EXPECT_EQ(memcmp(m.histRef, f.main.histRef, sizeof m.histRef), 0);
    EXPECT_EQ(memcmp(m.tHist, f.main.tHist, sizeof m.tHist), 0);
    for (const AwbParamSet& c : t.capture) EXPECT_EQ(memcmp(&c, &m, sizeof c), 0);
    // Rounds to the nearest integer with halves away from zero. Division truncates toward zero, so
    // half the divisor is added with the sign of n: 7 / 2 gives 4 and -7 / 2 gives -4.
    auto div_round = [](int32_t n, int32_t d) { return n >= 0 ? (n + d / 2) / d : (n - d / 2) / d; };
    for (uint32_t i = 0; i < m.nRef; ++i) {
        SCOPED_TRACE(std::to_string(m.tRef[i]) + " K");
        sim::camera::SceneConfig sc;
        sc.colour_temperature_k = m.tRef[i];
        sim::camera::Scene scene(sc);
        const double wantR = scene.channel_ratio(sim::camera::kR) / scene.channel_ratio(sim::camera::kG);
        const double wantB = scene.channel_ratio(sim::camera::kB) / scene.channel_ratio(sim::camera::kG);
        for (uint32_t j = 0; j < AWB_POINTS; ++j) {
            const uint32_t q = AWB_POINTS * i + j;
            const int32_t r = m.r[q], g = m.g[q], bl = m.b[q];
            // The weights add up to 256, so the shift brings y back to the channel scale and 128
            // rounds it. The chroma weights add up to 0, so grey gives 0, and y + 1 keeps black
            // from dividing by zero. For 200, 100, 50: y = 124, cb = -10700 / 125 = -86, cr =
            // 13850 / 125 = 111.
            const int32_t y = (77 * r + 150 * g + 29 * bl + 128) >> 8;
            EXPECT_EQ(m.cb[q], div_round(-43 * r - 85 * g + 128 * bl, y + 1)) << "point " << j;
            EXPECT_EQ(m.cr[q], div_round(128 * r - 107 * g - 21 * bl, y + 1)) << "point " << j;
            // The largest channel at 200, 140, 80, 40; the ratios the scene's
            // (each average rounded, so within a code and a half of each).
            EXPECT_EQ(std::max({r, g, bl}), int32_t(std::vector<int>{200, 140, 80, 40}[j])) << "point " << j;
            // A relative tolerance that grows as the codes get smaller: for 200, 100, 50 it is 1.5
            // / 50 + 1.5 / 100 = 0.045, or 4.5 % of the wanted ratio.
            const double slack = 1.5 / std::min(g, std::min(r, bl)) + 1.5 / g;
            EXPECT_NEAR(double(r) / g, wantR, wantR * slack) << "point " << j;
            EXPECT_NEAR(double(bl) / g, wantB, wantB * slack) << "point " << j;
        }
    }
    // Each histogram illuminant's points are its reference's, and its
    // templates peak (168 and 103) in the bin of one of them.
    for (uint32_t h = 0; h < m.nHist; ++h) {
        SCOPED_TRACE("histogram illuminant " + std::to_string(h));
        const uint32_t i = m.histRef[h];
        std::vector<uint32_t> bins;
        for (uint32_t j = 0; j < AWB_POINTS; ++j) {
            // q indexes the histogram arrays by h, p the reference arrays by the illuminant that
            // histRef names; mixing them up would compare unrelated points.
            const uint32_t q = AWB_POINTS * h + j, p = AWB_POINTS * i + j;
            EXPECT_EQ(std::vector<int>({m.hcb[q], m.hcr[q], m.hr[q], m.hg[q], m.hb[q]}),
                      std::vector<int>({m.cb[p], m.cr[p], m.r[p], m.g[p], m.b[p]}));
            // The cb bin selects the row and the cr bin the column, which gives the same flat
            // index as the peak's offset within a template.
            bins.push_back(awb_cb_bin(m.cb[p]) * AWB_HIST_COLS + awb_cr_bin(m.cr[p]));
        }
        // These templates come straight from the parser, without create's reset that lowers them
        // to at most 10, so the peaks of 168 and 103 are still there to be found.
        for (auto [tmpl, top] : {std::pair{t.templates[h], 168}, std::pair{t.faceTemplates[h], 103}}) {
            const uint16_t* peak = std::max_element(tmpl, tmpl + AWB_HIST_BINS);
            EXPECT_EQ(*peak, top);
            EXPECT_NE(std::find(bins.begin(), bins.end(), uint32_t(peak - tmpl)), bins.end());
        }
    }
}

}  // namespace
