// The application settings conversion: every enumeration through both
// directions with its fallbacks, the ISO mapping, the change results and
// the status copy.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fw_test.h"
#include "mms_app_convert.h"
#include "vkmm_osal_trace.h"

namespace {

// One zeroed set of framework records with a full write and a full read over it, so that a test
// can set one field and run the complete conversion. Zero is a valid application value in every
// table, but framework scene 0 is not, so reading a fresh set also traces a scene fallback.
struct Records {
    Cam3AGenericConfig g{};
    Cam3AExposureConfig e{};
    Cam3ABalanceConfig b{};
    Cam3AFocusConfig f{};
    Cam3AEffectsConfig fx{};
    Cam3ASceneConfig c{};
    // Returns the sum of the four steps, 0 to 4, not a plain changed flag.
    int32_t write(const Cam2ASettings& s) { return all_mms_configuration(&s, &g, &e, &b, &f, &fx, &c); }
    // There is no single call for a full read, so the generic read, which includes effects and
    // scene, is followed by exposure, balance and focus. The results are OR-ed, so one -1 makes
    // the whole result -1.
    int32_t read(Cam2ASettings& s) {
        int32_t r = mms_app_generic_configuration(&s, &g, &e, &b, &f, &fx, &c);
        r |= mms_app_exposure_configuration(&s, &e);
        r |= mms_app_balance_configuration(&s, &b);
        r |= mms_app_focus_configuration(&s, &f);
        return r;
    }
};

// Run on the board before conversions whose trace text is searched afterwards. The level is stored
// straight into the shared trace area, through a volatile pointer so that the store is really
// made.
void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x20);
}

// One row of expectations per enumeration. The fields sit in different records, so each row brings
// its own setters and getters and a single loop can serve them all.
struct Enumeration {
    const char* name;
    std::vector<int> app, fw;  // pairs, in order
    std::function<void(Cam2ASettings&, int)> setApp;
    std::function<int(const Cam2ASettings&)> getApp;
    std::function<void(Records&, int)> setFw;
    std::function<int(const Records&)> getFw;
    // badApp is an application value without a table row; writeFallback is the framework value
    // expected in its place.
    int badApp, writeFallback;
    // The same for reading: a framework value without a row and the application value expected for
    // it.
    int badFw, readFallback;
    // A printf format with one %d, filled once with badApp and once with badFw.
    const char* error;
};

// Both ends are included, so range(0, 2) gives 0, 1, 2; from above to gives an empty list.
std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

// Each application value is written into fresh records and read back into fresh settings, then one
// unknown value is tried per direction. Results are collected during the board run and compared
// afterwards, together with the console text.
TEST(MmsAppConvert, EveryEnumerationBothWaysWithItsFallback) {
    // The pairs are spelled out again rather than taken from the converter, so a changed row there
    // shows up as a mismatch here. The unknown scene 15 lies in a gap between framework values 14
    // and 17, which shows that the table is searched and not just range-checked.
    const std::vector<Enumeration> tables = {
        {"AE mode", range(0, 9), {0, 5, 6, 7, 3, 2, 8, 1, 9, 4},
         [](Cam2ASettings& s, int v) { s.ae.mode = v; }, [](const Cam2ASettings& s) { return int(s.ae.mode); },
         [](Records& r, int v) { r.e.exposureMode = v; }, [](const Records& r) { return int(r.e.exposureMode); },
         10, 0, 10, 0, "Invalid AE Exposure mode %d"},
        {"spot weighting", range(0, 2), range(0, 2),
         [](Cam2ASettings& s, int v) { s.ae.spot_weighting = v; },
         [](const Cam2ASettings& s) { return int(s.ae.spot_weighting); },
         [](Records& r, int v) { r.e.metering = v; }, [](const Records& r) { return int(r.e.metering); }, 3, 0, 7,
         0, "Invalid AE spot weighting %d"},
        {"white balance", range(0, 15), {0, 1, 5, 7, 8, 6, 2, 4, 9, 10, 11, 3, 12, 13, 14, 15},
         [](Cam2ASettings& s, int v) { s.awb.mode = v; }, [](const Cam2ASettings& s) { return int(s.awb.mode); },
         [](Records& r, int v) { r.b.mode = v; }, [](const Records& r) { return int(r.b.mode); }, 16, 0, 200, 0,
         "Invalid AWB mode %d"},
        {"focus", range(0, 9), {0, 6, 7, 1, 3, 8, 2, 4, 5, 9},
         [](Cam2ASettings& s, int v) { s.af.focus_mode = v; },
         [](const Cam2ASettings& s) { return int(s.af.focus_mode); },
         [](Records& r, int v) { r.f.focusMode = v; }, [](const Records& r) { return int(r.f.focusMode); }, 10, 0,
         10, 0, "Invalid Focus mode %d"},
        {"scene", range(0, 26), {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18, 19, 20, 21, 22, 23, 24, 26, 25, 2,
                                 27, 28, 29},
         [](Cam2ASettings& s, int v) { s.general.scene = v; },
         [](const Cam2ASettings& s) { return int(s.general.scene); },
         [](Records& r, int v) { r.c.scene = v; }, [](const Records& r) { return int(r.c.scene); }, 27, 1, 15, 2,
         "Invalid Scene mode %d"},
        {"flicker", {0, 50, 60, 1}, {2, 0, 1, 3},
         [](Cam2ASettings& s, int v) { s.general.flicker_avoidance = v; },
         [](const Cam2ASettings& s) { return int(s.general.flicker_avoidance); },
         [](Records& r, int v) { r.e.mainsFrequency = v; }, [](const Records& r) { return int(r.e.mainsFrequency); },
         100, 0, 4, 50, "Invalid flickers value %d"},
        {"effect", range(0, 13), range(0, 13), [](Cam2ASettings& s, int v) { s.general.effects = v; },
         [](const Cam2ASettings& s) { return int(s.general.effects); },
         [](Records& r, int v) { r.fx.effect = v; }, [](const Records& r) { return int(r.fx.effect); }, 14, 0, 20, 0,
         "Invalid Effect mode %d"},
        {"flash", range(0, 5), range(0, 5), [](Cam2ASettings& s, int v) { s.general.flash_mode = v; },
         [](const Cam2ASettings& s) { return int(s.general.flash_mode); },
         [](Records& r, int v) { r.g.flashMode = v; }, [](const Records& r) { return int(r.g.flashMode); }, 6, 0, 9,
         0, "Invalid Flash mode %d"},
        {"focus assist", range(0, 2), range(0, 2), [](Cam2ASettings& s, int v) { s.general.focus_assist = v; },
         [](const Cam2ASettings& s) { return int(s.general.focus_assist); },
         [](Records& r, int v) { r.g.focusAssist = v; }, [](const Records& r) { return int(r.g.focusAssist); }, 3, 0,
         3, 0, "Invalid Focus Assist mode %d"},
        {"privacy light", range(0, 2), range(0, 2), [](Cam2ASettings& s, int v) { s.general.privacy_light = v; },
         [](const Cam2ASettings& s) { return int(s.general.privacy_light); },
         [](Records& r, int v) { r.g.privacyLight = v; }, [](const Records& r) { return int(r.g.privacyLight); }, 3,
         0, 5, 0, "Invalid Privacy Light value %d"},
    };
    // What the conversions produced for one enumeration, in the order of its pairs.
    struct Seen {
        std::vector<int> written, read;
        // No fallback is -1, so a value that was never filled in cannot pass.
        int badWritten = -1, badRead = -1;
        std::string console;
    };
    // Sized before the run, because the loop inside writes by index.
    std::vector<Seen> seen(tables.size());
    fwtest::Board b;
    b.run([&] {
        trace_on();
        for (size_t t = 0; t < tables.size(); ++t) {
            const Enumeration& e = tables[t];
            for (size_t i = 0; i < e.app.size(); ++i) {
                Cam2ASettings s{};
                Records r;
                r.c.scene = 77;  // differs from every table value
                e.setApp(s, e.app[i]);
                // The full write runs although one field is under test; the other settings are 0,
                // which each table accepts, so they add no error lines.
                r.write(s);
                seen[t].written.push_back(e.getFw(r));
                Cam2ASettings back{};
                // 99 is no application value of any table, so the value found after the read must
                // have been put there by the read.
                e.setApp(back, 99);
                r.read(back);
                seen[t].read.push_back(e.getApp(back));
            }
            Cam2ASettings s{};
            Records r;
            // Preset to 99, so the expected fallback, often 0, cannot be mistaken for a field left
            // untouched.
            e.setFw(r, 99);
            e.setApp(s, e.badApp);
            r.write(s);
            seen[t].badWritten = e.getFw(r);
            // A new set, so that the refused write above leaves nothing behind for the read.
            Records fw;
            e.setFw(fw, e.badFw);
            // s still holds badApp, which differs from the read fallback in each row, so the read
            // has to replace it for the check to pass.
            fw.read(s);
            seen[t].badRead = e.getApp(s);
        }
    });
    std::string con = b.console();
    for (size_t t = 0; t < tables.size(); ++t) {
        const Enumeration& e = tables[t];
        EXPECT_EQ(seen[t].written, e.fw) << e.name;
        EXPECT_EQ(seen[t].read, e.app) << e.name << ": the same pairs read back";
        EXPECT_EQ(seen[t].badWritten, e.writeFallback) << e.name;
        EXPECT_EQ(seen[t].badRead, e.readFallback) << e.name;
        char line[96];
        snprintf(line, sizeof line, e.error, e.badApp);
        // The line end is part of the search, so the number must be complete: a line ending in 100
        // does not satisfy a search for 10.
        EXPECT_NE(con.find(std::string(line) + "\r\n"), std::string::npos) << line;
        snprintf(line, sizeof line, e.error, e.badFw);
        EXPECT_NE(con.find(std::string(line) + "\r\n"), std::string::npos) << line << " (read shows the framework value)";
    }
}

// Follows the values that do not go through a pair table: the ISO mapping both ways, the plainly
// copied exposure fields, and the manual temperature with and without manual mode.
TEST(MmsAppConvert, IsoExposureFieldsAndBalanceManualValue) {
    // ISO 100 is the zero point and each doubling adds 10, so 800, three doublings up, gives 30.
    // ISO 50 lies one halving below and gives -10, held as its unsigned bit pattern. ISO 0 has the
    // all-ones marker and must come back as 0.
    const struct {
        uint16_t iso;
        uint32_t fw;
        uint16_t back;
    } isos[] = {{0, 0xFFFFFFFFu, 0}, {100, 0, 100}, {200, 10, 200}, {400, 20, 400}, {800, 30, 800},
                {50, uint32_t(-10), 50}};
    std::vector<uint32_t> fw;
    std::vector<int> back;
    // Left without initial values here; the fill inside the run sets each byte before it is used.
    Cam3AExposureConfig e;
    Cam2ASettings readBack{};
    Cam3ABalanceConfig manual{}, preset{};
    fwtest::Board b;
    b.run([&] {
        for (auto& c : isos) {
            Cam2ASettings s{};
            s.ae.iso = c.iso;
            // Zeroed per round, so the ISO read back comes from this round's write alone.
            Cam3AExposureConfig x{};
            app_mms_exposure_configuration(&s, &x);
            fw.push_back(x.manualAnalogGain);
            Cam2ASettings r{};
            mms_app_exposure_configuration(&r, &x);
            back.push_back(r.ae.iso);
        }
        Cam2ASettings s{};
        // Negative on purpose: the sign has to survive the widening to int16_t and the narrowing
        // back to int8_t.
        s.ae.compensation = -7;
        s.ae.exposure_time = 40000;
        s.ae.speed = 9;
        s.ae.aperture = 28;
        // A recognisable pattern in place of zeros, so a field the conversion skips can be told
        // from one it sets to 0. manualDigitalGain must turn to 0, while controlMode must keep
        // 0x5A.
        memset(&e, 0x5A, sizeof e);
        app_mms_exposure_configuration(&s, &e);
        mms_app_exposure_configuration(&readBack, &e);
        s.awb.mode = 1;
        s.awb.manual_value = 5600;
        // A start value other than 5600, so the result proves that the manual temperature was
        // stored.
        manual.manualTemperature = 1;
        app_mms_balance_configuration(&s, &manual);
        // manual_value is still 5600 here. With mode 2 the expected result is 0, neither that
        // setting nor the 4000 already in the record.
        s.awb.mode = 2;
        preset.manualTemperature = 4000;
        app_mms_balance_configuration(&s, &preset);
    });
    for (size_t i = 0; i < fw.size(); ++i) {
        EXPECT_EQ(fw[i], isos[i].fw) << isos[i].iso;
        EXPECT_EQ(back[i], isos[i].back) << isos[i].iso;
    }
    EXPECT_EQ(e.evCompensation, -7);
    EXPECT_EQ(e.manualExposureTime, 40000u);
    EXPECT_EQ(e.speed, 9);
    EXPECT_EQ(e.manualAperture, 28u);
    EXPECT_EQ(e.manualDigitalGain, 0u);
    EXPECT_EQ(e.controlMode, 0x5A) << "fields the conversion does not own stay";
    EXPECT_EQ(readBack.ae.compensation, -7);
    EXPECT_EQ(readBack.ae.exposure_time, 40000u);
    EXPECT_EQ(readBack.ae.aperture, 28);
    // 9 was written to the framework record, yet the zeroed settings keep 0 after the read.
    EXPECT_EQ(readBack.ae.speed, 0) << "speed is not read back";
    EXPECT_EQ(manual.manualTemperature, 5600u);
    EXPECT_EQ(preset.manualTemperature, 0u) << "a preset clears the manual value";
}

// Collects the return values of a series of calls in r and compares them in one go at the end, so
// the expected list depends on the order of the push_back lines. The console is then searched for
// the summary lines of the first write.
TEST(MmsAppConvert, WritesReportChangesAndTheSumIsTraced) {
    std::vector<int32_t> r;
    Records rec;
    Cam3AFocusConfig focus{};
    Cam3AGenericConfig generic{};
    std::string before;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        Cam2ASettings s{};
        // One or more compared fields in each of the four groups get a value that converts to
        // something other than the zero in rec, for instance AE mode 3 to 7 and balance mode 4 to
        // 8, so each group adds 1.
        s.ae.mode = 3;
        s.awb.mode = 4;
        s.af.focus_mode = 2;
        s.af.spot_weighting = 0x300;
        s.af.af_param_1 = 0x1234;
        s.af.af_param_2 = 1;
        s.af.af_param_3 = 1;
        s.general.flicker_avoidance = 60;
        s.general.scene = 5;
        s.general.effects = 2;
        s.general.awb_lock = 1;
        s.general.ae_lock = 2;
        s.general.af_lock = 3;
        s.general.general_4 = 4;
        s.general.general_5 = 5;
        r.push_back(rec.write(s));  // generic 1, balance 1, exposure 1, focus 1
        r.push_back(rec.write(s));  // the same settings again
        // Cleared once the two full writes are traced; the calls that follow are judged by their
        // results, not by console text.
        VKMM_OSAL_SetTraceGroup(0);
        Cam2ASettings t = s;
        for (int i = 0; i < 5; ++i) {  // each compared focus field alone
            // rec.f already matches s, so restarting from both in each round leaves one differing
            // field, and a result of 1 is due to that field.
            focus = rec.f;
            t = s;
            if (i == 0) t.af.focus_mode = 0;
            // The difference from 0x300 reaches beyond the low 16 bits, as the field is compared
            // at its full width.
            if (i == 1) t.af.spot_weighting = 0x3FFFF;
            // The low byte changes from 0x34 to 0x99, which is the part that counts.
            if (i == 2) t.af.af_param_1 = 0x1299;
            if (i == 3) t.af.af_param_2 = 0;
            if (i == 4) t.af.af_param_3 = 0;
            r.push_back(app_mms_focus_configuration(&t, &focus));
        }
        t = s;
        t.af.af_param_1 = 0x5634;  // the same low byte
        focus = rec.f;
        r.push_back(app_mms_focus_configuration(&t, &focus));
        t = s;
        t.general.brightness = 10;  // an effects field counts for the generic result
        // Copies take the write, so rec keeps the state of the first two writes for the checks
        // below. rec.b and rec.f can be passed directly, because the generic conversion does not
        // touch them.
        generic = rec.g;
        Cam3AExposureConfig e = rec.e;
        Cam3AEffectsConfig fx = rec.fx;
        Cam3ASceneConfig c = rec.c;
        r.push_back(app_mms_generic_configuration(&t, &generic, &e, &rec.b, &rec.f, &fx, &c));
        t = s;
        t.ae.exposure_time = 1;  // not a compared field
        // e already agrees with s in mode and metering, so the new time is stored and the result
        // is still 0.
        r.push_back(app_mms_exposure_configuration(&t, &e));
        Cam2ASettings* none = nullptr;
        r.push_back(app_mms_exposure_configuration(none, &e));
        // One missing record is enough: the call is refused with -1 before any of its four steps
        // runs.
        r.push_back(all_mms_configuration(&s, &generic, &e, nullptr, &rec.f, &fx, &c));
        r.push_back(mms_app_status(nullptr, nullptr, nullptr, nullptr));
    });
    // In order: the first write with four changed groups, the repeat, the five single focus
    // fields, the equal low byte, the brightness, the exposure time, and three refusals.
    EXPECT_EQ(r, (std::vector<int32_t>{4, 0, 1, 1, 1, 1, 1, 0, 1, 0, -1, -1, -1}));
    EXPECT_EQ(rec.f.manualPosition, 0x34);
    EXPECT_EQ(rec.f.spotWeighting, 0x300u);
    // The locks come first as balance, exposure, focus; then general_5 stands before general_4,
    // hence 5, 4 at the end.
    EXPECT_EQ((std::vector<int>(rec.g.general, rec.g.general + 5)), (std::vector<int>{1, 2, 3, 5, 4}));
    std::string con = b.console();
    size_t first = con.find("Can not get generic configuration");
    ASSERT_NE(first, std::string::npos);
    const char* order[] = {"Can not get balance configuration", "Can not get exposure configuration",
                           "Can not get focus configuration"};
    // Each search starts where the previous line was found, so the lines must appear in the order
    // in which the steps run.
    size_t at = first;
    for (const char* l : order) {
        size_t p = con.find(l, at);
        EXPECT_NE(p, std::string::npos) << l;
        at = p;
    }
    // at is now the focus line of the first write. The repeat had a sum of 0, so no further
    // summary line may follow.
    EXPECT_EQ(con.find("Can not get", at + 1), std::string::npos) << "the second, unchanged write traces nothing";
}

// Fills the three source records with counting bytes and runs both status functions on them, so a
// field copied from the wrong place shows a different value. The one-camera result is checked
// field by field, the channel form mainly where it differs.
TEST(MmsAppConvert, StatusCopiesEveryField) {
    AeStatus ae;
    AwbStatus awb;
    AffwFocusReport af;
    uint8_t* parts[] = {reinterpret_cast<uint8_t*>(&ae), reinterpret_cast<uint8_t*>(&awb),
                        reinterpret_cast<uint8_t*>(&af)};
    size_t sizes[] = {sizeof ae, sizeof awb, sizeof af};
    // Carried on across the three records instead of restarting, so equal offsets in different
    // records hold different bytes. Being a byte, it wraps after 255.
    uint8_t v = 1;
    for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < sizes[p]; ++i) parts[p][i] = v++;  // distinct bytes, padding included
    Cam2AStatus st, ch;
    memset(&st, 0, sizeof st);
    // Filled with 0xEE, unlike st, so a field the channel form leaves alone can be recognised.
    memset(&ch, 0xEE, sizeof ch);
    // Holds the same one-camera record, followed by a word that differs from flashNeeded, so the
    // source of ae_aux_2 is visible.
    AeStatusChannel aeChannel{ae, 0xC0FFEE01u};
    std::vector<int32_t> r;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        r.push_back(mms_app_status(&st, &af, &awb, &ae));
        r.push_back(mms_app_status_channel(&ch, &af, &awb, &aeChannel));
    });
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(st.ae.flash_intensity_af, ae.word0);
    EXPECT_EQ(st.ae.flash_intensity_still, ae.word1);
    EXPECT_EQ(st.ae.exposure_status, ae.outputByte);
    // The expectation is cut to 16 bits just as the copy does it, since the source bytes may use
    // the higher ones.
    EXPECT_EQ(st.ae.analog_gain, uint16_t(ae.analogGain));
    EXPECT_EQ(st.ae.digital_gain, ae.digitalGain);
    EXPECT_EQ(st.ae.exposure_time, ae.exposureTime);
    EXPECT_EQ(st.ae.ev_compensation, uint16_t(ae.evCompensation));
    EXPECT_EQ(st.ae.iso_value, ae.sensitivity);
    EXPECT_EQ(st.ae.aperture, ae.sixthWordLow);
    EXPECT_EQ(st.ae.camera_shake, ae.exposureRange);
    EXPECT_EQ(st.ae.shutter_cap, ae.captureExposureTime);
    EXPECT_EQ(st.ae.again_cap, uint32_t(ae.captureAnalogGain));
    EXPECT_EQ(st.ae.ae_aux_1, ae.totalExposure);
    EXPECT_EQ(st.ae.flicker_mode, ae.flicker);
    EXPECT_EQ(st.ae.ae_aux_2, ae.flashNeeded);
    // Listed in the same order as gotAwb below; the two arrays are compared by index and have to
    // be changed together.
    const uint32_t awbWords[] = {awb.illuminantClass, awb.temperature, awb.overallGain, awb.gainGr,
                                 awb.gainR,           awb.gainGb,      awb.gainB};
    const uint32_t gotAwb[] = {st.awb.awb_index, st.awb.awb_aux, st.awb.dgain, st.awb.gain_Gr,
                               st.awb.gain_R,    st.awb.gain_Gb, st.awb.gain_B};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(gotAwb[i], awbWords[i]) << "white-balance word " << i + 2;
    EXPECT_EQ(st.awb.status, awb.reserved);
    EXPECT_EQ(st.af.focus_distance, uint32_t(af.distance));
    EXPECT_EQ(st.af.focus_near, af.nearLimit);
    EXPECT_EQ(st.af.focus_far, uint32_t(af.farLimit));
    EXPECT_EQ(st.af.lens_position, uint32_t(af.lensPosition));
    EXPECT_EQ(st.af.status, af.status);
    EXPECT_EQ(st.af.af_window.top, af.top);
    EXPECT_EQ(st.af.af_window.left, af.left);
    EXPECT_EQ(st.af.af_window.width, af.width);
    EXPECT_EQ(st.af.af_window.height, af.height);
    // The channel form: the same, with the flicker byte left and the last word from after the record.
    EXPECT_EQ(ch.ae.flicker_mode, 0xEE);
    EXPECT_EQ(ch.ae.ae_aux_2, 0xC0FFEE01u);
    EXPECT_EQ(ch.ae.shutter_cap, st.ae.shutter_cap);
    EXPECT_EQ(ch.awb.status, st.awb.status);
    // Compares seven 32-bit words in one go, from awb_index through gain_B, which relies on those
    // fields lying next to each other without gaps.
    EXPECT_EQ(memcmp(&ch.awb.awb_index, &st.awb.awb_index, 7 * 4), 0);
    char line[128];
    // Built with the same format as the trace in copy_status, from the destination fields. Both
    // calls copy the same exposure record, so they trace the same numbers.
    snprintf(line, sizeof line, "expt-cap %d, again-cap %d, expt %d, again %d", int(st.ae.shutter_cap),
             int(st.ae.again_cap), int(st.ae.exposure_time), int(st.ae.analog_gain));
    EXPECT_NE(b.console().find(line), std::string::npos);
}

// The two cameras get different times, ISO values and apertures, so each entry of the three sets
// can be traced to its source.
TEST(MmsAppConvert, StereoExposureTakesTheRightCameraForTheThirdSet) {
    Cam2ASettings s[2] = {};
    s[0].ae.mode = 1;
    s[0].ae.iso = 200;
    s[0].ae.exposure_time = 10000;
    s[0].ae.aperture = 20;
    s[0].ae.speed = 3;
    s[0].ae.compensation = 5;
    s[1].ae.iso = 400;
    s[1].ae.exposure_time = 20000;
    // Must not turn up anywhere in the result; the third set is expected to hold the left camera's
    // 20.
    s[1].ae.aperture = 99;
    Cam3AExposureConfigStereo e{};
    std::vector<int32_t> r;
    fwtest::Board b;
    b.run([&] {
        r.push_back(app_mms_exposure_configuration_stereo(s, &e));
        // Identical input on records already written, so nothing compared differs and the result
        // is 0, after 1 for the first call, where the mode went from 0 to 5.
        r.push_back(app_mms_exposure_configuration_stereo(s, &e));
    });
    EXPECT_EQ(r, (std::vector<int32_t>{1, 0}));
    // Application mode 1 in its framework form.
    EXPECT_EQ(e.exposureMode, 5);
    EXPECT_EQ(e.evCompensation, 5);
    EXPECT_EQ(e.speed, 3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(e.sets[i].exposureTime, 10000u);
        // ISO 200 is one doubling above 100.
        EXPECT_EQ(e.sets[i].isoValue, 10);
        EXPECT_EQ(e.sets[i].aperture, 20u);
    }
    EXPECT_EQ(e.sets[2].exposureTime, 20000u);
    // From the right camera's ISO 400, two doublings above 100.
    EXPECT_EQ(e.sets[2].isoValue, 20);
    EXPECT_EQ(e.sets[2].aperture, 20u) << "the left camera's aperture";
}

}  // namespace
