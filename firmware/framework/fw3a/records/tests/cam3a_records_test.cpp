// Golden layouts of the 3A records, the offsets written down from the
// records' field tables (fields in order, natural widths and alignment),
// and the settings and status dumps.
#include <gtest/gtest.h>

#include <string>

#include "cam3a_records.h"
#include "fw_test.h"
#include "vkmm_osal_trace.h"

namespace {

// A row pairs the layout the compiler chose with the numbers written down by hand. The field text
// is carried along only to name the row in a failure message.
struct Golden {
    const char* field;
    size_t offset, size;        // what the compiler laid out
    size_t wantOffset, wantSize;  // what the table says
};
// Because f is pasted into offsetof and sizeof, it may be a path with members and constant
// indexes, such as sets[2].aperture. The last two arguments must stay hand-written numbers, or the
// row would compare the compiler with itself.
#define G(rec, f, off, sz) {#rec "." #f, offsetof(rec, f), sizeof(((rec*)0)->f), off, sz}

// Uses EXPECT rather than ASSERT so that one run lists all the rows that moved. A field inserted
// early in a record shifts many later ones, and the first name printed points at the place.
void check(const Golden* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(rows[i].offset, rows[i].wantOffset) << rows[i].field;
        EXPECT_EQ(rows[i].size, rows[i].wantSize) << rows[i].field;
    }
}
// Needs the array itself, not a pointer to it, since the row count comes from sizeof.
#define CHECK_ROWS(rows) check(rows, sizeof(rows) / sizeof(rows[0]))

// Checks the two records that the dumps read, so the offsets in the dump tables rest on the layout
// fixed here.
TEST(Cam3ARecords, ApplicationSettingsAndStatus) {
    // Gaps between rows are either padding or fields not listed. In ae, gain takes byte 6 and
    // exposure_time needs a multiple of 4, so it starts at 8. In the status record awb begins at
    // 48 and af at 80.
    const Golden rows[] = {
        G(Cam2ASettings, ae.mode, 0, 1), G(Cam2ASettings, ae.compensation, 2, 1), G(Cam2ASettings, ae.iso, 4, 2),
        G(Cam2ASettings, ae.gain, 6, 1), G(Cam2ASettings, ae.exposure_time, 8, 4), G(Cam2ASettings, ae.luma, 12, 2),
        G(Cam2ASettings, ae.luma_target, 14, 2), G(Cam2ASettings, ae.thresh_target, 16, 1),
        G(Cam2ASettings, ae.window_perc, 22, 1), G(Cam2ASettings, ae.exposure_win_width, 24, 2),
        G(Cam2ASettings, ae.exposure_win_ystart, 30, 2), G(Cam2ASettings, awb.mode, 32, 1),
        G(Cam2ASettings, awb.manual_value, 36, 4), G(Cam2ASettings, awb.speed, 40, 1),
        G(Cam2ASettings, awb.gain_blue, 43, 1), G(Cam2ASettings, awb.wb_red, 44, 2),
        G(Cam2ASettings, awb.wb_blue, 48, 2), G(Cam2ASettings, awb.gain_red_min, 50, 1),
        G(Cam2ASettings, awb.gain_blue_max, 53, 1), G(Cam2ASettings, af.focus_mode, 56, 1),
        G(Cam2ASettings, af.spot_weighting, 60, 4), G(Cam2ASettings, af.af_param_1, 64, 2),
        G(Cam2ASettings, af.af_param_2, 66, 1), G(Cam2ASettings, af.af_param_3, 67, 1),
        G(Cam2ASettings, general.flicker_avoidance, 68, 1), G(Cam2ASettings, general.sharpness, 74, 1),
        G(Cam2ASettings, general.contrast, 77, 1), G(Cam2ASettings, general.awb_lock, 78, 1),
        G(Cam2ASettings, general.af_lock, 80, 1), G(Cam2ASettings, general.general_4, 81, 1),
        G(Cam2ASettings, general.general_5, 82, 1), G(Cam2ASettings, caf.focus_mode, 84, 1),
        G(Cam2ASettings, caf.spot_weighting, 88, 4),
        G(Cam2AStatus, ae.flash_intensity_af, 0, 4), G(Cam2AStatus, ae.flash_intensity_still, 4, 4),
        G(Cam2AStatus, ae.exposure_status, 8, 1), G(Cam2AStatus, ae.analog_gain, 10, 2),
        G(Cam2AStatus, ae.digital_gain, 12, 2), G(Cam2AStatus, ae.exposure_time, 16, 4),
        G(Cam2AStatus, ae.ev_compensation, 20, 2), G(Cam2AStatus, ae.iso_value, 22, 2),
        G(Cam2AStatus, ae.aperture, 24, 1), G(Cam2AStatus, ae.camera_shake, 25, 1),
        G(Cam2AStatus, ae.shutter_cap, 28, 4), G(Cam2AStatus, ae.again_cap, 32, 4), G(Cam2AStatus, ae.ae_aux_1, 36, 4),
        G(Cam2AStatus, ae.flicker_mode, 40, 1), G(Cam2AStatus, ae.ae_aux_2, 44, 4), G(Cam2AStatus, awb.status, 48, 1),
        G(Cam2AStatus, awb.awb_index, 52, 4), G(Cam2AStatus, awb.awb_aux, 56, 4), G(Cam2AStatus, awb.dgain, 60, 4),
        G(Cam2AStatus, awb.gain_B, 76, 4), G(Cam2AStatus, af.focus_distance, 80, 4),
        G(Cam2AStatus, af.lens_position, 92, 4), G(Cam2AStatus, af.status, 96, 1),
        G(Cam2AStatus, af.af_window.top, 98, 2), G(Cam2AStatus, af.af_window.left, 100, 2),
        G(Cam2AStatus, af.af_window.height, 104, 2)};
    CHECK_ROWS(rows);
    // The last field, caf.spot_weighting, ends at 88 + 4 = 92, already a multiple of 4, so there
    // is no tail padding.
    EXPECT_EQ(sizeof(Cam2ASettings), 92u);
    // The last field ends at 104 + 2 = 106. The record holds 4-byte fields, so its size is rounded
    // up to 108.
    EXPECT_EQ(sizeof(Cam2AStatus), 108u);
}

TEST(Cam3ARecords, ConfigurationRecords) {
    // The stereo rows fix the stride of sets without naming it: with 16 bytes per set and aperture
    // at byte 12 of a set, sets[2].aperture lies at 8 + 2 * 16 + 12 = 52, and metering follows the
    // third set at 56.
    const Golden rows[] = {
        G(Cam3AExposureConfig, controlMode, 0, 1), G(Cam3AExposureConfig, calculationMode, 1, 1),
        G(Cam3AExposureConfig, exposureMode, 2, 1), G(Cam3AExposureConfig, viewMode, 3, 1),
        G(Cam3AExposureConfig, flashStage, 4, 1), G(Cam3AExposureConfig, evCompensation, 6, 2),
        G(Cam3AExposureConfig, frameRate, 8, 1), G(Cam3AExposureConfig, mainsFrequency, 9, 1),
        G(Cam3AExposureConfig, manualExposureTime, 12, 4), G(Cam3AExposureConfig, manualAnalogGain, 16, 4),
        G(Cam3AExposureConfig, manualDigitalGain, 20, 4), G(Cam3AExposureConfig, manualAperture, 24, 4),
        G(Cam3AExposureConfig, minExposureTime, 28, 4), G(Cam3AExposureConfig, maxAnalogGain, 40, 4),
        G(Cam3AExposureConfig, apertureRange, 52, 4), G(Cam3AExposureConfig, metering, 56, 1),
        G(Cam3AExposureConfig, flickerParam1, 60, 4), G(Cam3AExposureConfig, flickerParam2, 64, 4),
        G(Cam3AExposureConfig, sensorModeSensitivity, 68, 2), G(Cam3AExposureConfig, bracketingPattern, 70, 1),
        G(Cam3AExposureConfig, bracketingCount, 72, 4), G(Cam3AExposureConfig, bracketingStep, 76, 4),
        G(Cam3AExposureConfig, speed, 80, 2), G(Cam3AExposureConfig, exposureOverride, 82, 2),
        G(Cam3AExposureConfigStereo, evCompensation, 2, 2), G(Cam3AExposureConfigStereo, speed, 4, 2),
        G(Cam3AExposureConfigStereo, sets[0].exposureTime, 8, 4), G(Cam3AExposureConfigStereo, sets[2].aperture, 52, 4),
        G(Cam3AExposureConfigStereo, metering, 56, 1),
        G(Cam3ABalanceConfig, mode, 0, 1), G(Cam3ABalanceConfig, hold, 1, 1), G(Cam3ABalanceConfig, capture, 2, 1),
        G(Cam3ABalanceConfig, manualTemperature, 4, 4), G(Cam3ABalanceConfig, captureWeighting, 8, 2),
        G(Cam3ABalanceConfig, lastWord, 12, 4),
        G(Cam3AFocusConfig, spotWeighting, 0, 4), G(Cam3AFocusConfig, focusMode, 4, 1),
        G(Cam3AFocusConfig, suspend, 5, 1), G(Cam3AFocusConfig, full.left, 8, 4), G(Cam3AFocusConfig, full.height, 20, 4),
        G(Cam3AFocusConfig, active.left, 24, 4), G(Cam3AFocusConfig, active.height, 36, 4),
        G(Cam3AFocusConfig, sensitivity, 40, 2), G(Cam3AFocusConfig, pixelClock, 44, 4),
        G(Cam3AFocusConfig, manualPosition, 48, 1), G(Cam3AFocusConfig, facePriority, 49, 1),
        G(Cam3AFocusConfig, regionPriority, 50, 1), G(Cam3AFocusConfig, exposureTime, 52, 4),
        G(Cam3AFocusConfig, gain, 56, 4),
        G(Cam3AEffectsConfig, effect, 0, 1), G(Cam3AEffectsConfig, brightness, 1, 1),
        G(Cam3AEffectsConfig, contrast, 2, 1), G(Cam3AEffectsConfig, saturation, 3, 1),
        G(Cam3AEffectsConfig, sharpness, 4, 1), G(Cam3ASceneConfig, scene, 0, 1),
        G(Cam3AGenericConfig, flashMode, 0, 1), G(Cam3AGenericConfig, focusAssist, 1, 1),
        G(Cam3AGenericConfig, privacyLight, 2, 1), G(Cam3AGenericConfig, general, 8, 5),
        G(Cam3AAlgVersion, frameworkType, 0, 1), G(Cam3AAlgVersion, supplier, 1, 1),
        G(Cam3AAlgVersion, version, 4, 4)};
    CHECK_ROWS(rows);
    // The sizes catch what the rows cannot, such as a field appended after the last one listed or
    // a change in tail padding.
    const size_t sizes[] = {sizeof(Cam3AExposureConfig), sizeof(Cam3AExposureConfigStereo), sizeof(Cam3ABalanceConfig),
                            sizeof(Cam3AFocusConfig),    sizeof(Cam3AEffectsConfig),        sizeof(Cam3ASceneConfig),
                            sizeof(Cam3AGenericConfig),  sizeof(Cam3AAlgVersion)};
    // Same order as the sizes above. The 5, 1 and 13 belong to records with byte alignment, which
    // get no tail padding; an int32_t added to one of them would round its size up to a multiple
    // of 4.
    const size_t want[] = {84, 60, 16, 60, 5, 1, 13, 8};
    // The bound is written out, so a record added to both arrays is checked only when the 8 is
    // raised too. A failure prints the index, which is counted from 0 in the order of the sizes
    // array.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(sizes[i], want[i]) << i;
}

TEST(Cam3ARecords, PluginRecords) {
    // Array fields are checked by their whole size, which ties them to the field behind them: the
    // faces of AeInput start at 108 and take 560 bytes, so faceCount is at 668. In AwbInput they
    // take 160 bytes, so faceCount is at 268.
    const Golden rows[] = {
        G(AeInput, statistics, 0, 4), G(AeInput, pixelsPerPaxel, 12, 4), G(AeInput, exposureTime, 36, 4),
        G(AeInput, analogGain, 40, 4), G(AeInput, word11, 44, 4), G(AeInput, word17, 68, 4),
        G(AeInput, wbGains, 72, 16), G(AeInput, faceDataFlag, 104, 1), G(AeInput, facePriority, 105, 1),
        G(AeInput, faces, 108, 560), G(AeInput, faceCount, 668, 4), G(AeInput, faceExtra, 672, 4),
        G(AeInput, sensorModeSensitivity, 680, 4),
        G(AeOutput, exposureTime, 0, 4), G(AeOutput, captureExposureTime, 4, 4), G(AeOutput, analogGain, 8, 4),
        G(AeOutput, captureAnalogGain, 12, 4), G(AeOutput, digitalGain, 16, 4), G(AeOutput, totalExposure, 24, 4),
        G(AeOutput, averageLuma, 30, 2), G(AeOutput, converged, 32, 4), G(AeOutput, flashNeeded, 36, 4),
        G(AeOutput, flashPower, 44, 4), G(AeOutput, exposureRange, 49, 1),
        G(AeStatus, outputByte, 8, 1), G(AeStatus, analogGain, 10, 2), G(AeStatus, digitalGain, 12, 2),
        G(AeStatus, exposureTime, 16, 4), G(AeStatus, evCompensation, 20, 2), G(AeStatus, sensitivity, 22, 2),
        G(AeStatus, sixthWordLow, 24, 1), G(AeStatus, exposureRange, 25, 1), G(AeStatus, captureExposureTime, 28, 4),
        G(AeStatus, captureAnalogGain, 32, 4), G(AeStatus, totalExposure, 36, 4), G(AeStatus, flicker, 40, 1),
        G(AeStatus, flashNeeded, 44, 4),
        G(AwbInput, hCount, 4, 4), G(AwbInput, exposureLevel, 36, 4), G(AwbInput, exposureOffset, 40, 4),
        G(AwbInput, word11, 44, 4), G(AwbInput, facesPresent, 104, 1), G(AwbInput, faces, 108, 160),
        G(AwbInput, faceCount, 268, 4),
        G(AwbOutput, valid, 0, 1), G(AwbOutput, overallGain, 4, 4), G(AwbOutput, gainR, 8, 2),
        G(AwbOutput, gainB, 14, 2), G(AwbOutput, offsets, 16, 8), G(AwbOutput, status, 24, 4),
        G(AwbOutput, done, 32, 4), G(AwbOutput, temperature, 44, 2), G(AwbOutput, temperature2, 46, 2),
        G(AwbOutput, confidence, 48, 4),
        G(AwbStatus, reserved, 0, 1), G(AwbStatus, illuminantClass, 4, 4), G(AwbStatus, temperature, 8, 4),
        G(AwbStatus, overallGain, 12, 4), G(AwbStatus, gainGr, 16, 4), G(AwbStatus, gainB, 28, 4),
        G(AffwProcessInput, winCount, 0, 4), G(AffwProcessInput, statistics, 8, 4),
        G(AffwProcessInput, analogGain, 20, 4), G(AffwProcessInput, timeMicroseconds, 28, 4),
        G(AffwProcessInput, faceEnable, 32, 1), G(AffwProcessInput, faceZero, 33, 1),
        G(AffwProcessInput, faces, 36, 560), G(AffwProcessInput, faceNum, 596, 4),
        G(AffwProcessInput, faceAngle, 600, 4), G(AffwProcessInput, regionEnable, 604, 1),
        G(AffwProcessInput, regions, 608, 560), G(AffwProcessInput, regionNum, 1168, 4),
        G(AffwProcessInput, winStartX, 1172, 2), G(AffwProcessInput, winHeight, 1178, 2),
        G(AffwProcessInput, h3aCountX, 1180, 2), G(AffwProcessInput, h3aCountY, 1182, 2),
        G(AffwFocusReport, distance, 0, 4), G(AffwFocusReport, nearLimit, 4, 4), G(AffwFocusReport, farLimit, 8, 4),
        G(AffwFocusReport, lensPosition, 12, 4), G(AffwFocusReport, status, 16, 1), G(AffwFocusReport, top, 18, 2),
        G(AffwFocusReport, left, 20, 2), G(AffwFocusReport, width, 22, 2), G(AffwFocusReport, height, 24, 2)};
    CHECK_ROWS(rows);
    const size_t sizes[] = {sizeof(AeInput),  sizeof(AeOutput),  sizeof(AeStatus),         sizeof(AwbInput),
                            sizeof(AwbOutput), sizeof(AwbStatus), sizeof(AffwProcessInput), sizeof(AffwFocusReport)};
    // Two of these include tail padding: AeOutput has its last listed field at byte 49 and is
    // rounded from 50 to 52, and AffwFocusReport ends its height at 26 and is rounded to 28.
    const size_t want[] = {684, 52, 48, 272, 52, 32, 1184, 28};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(sizes[i], want[i]) << i;
    // The plug-ins' status records are the application status groups.
    EXPECT_EQ(sizeof(AeStatus), sizeof(Cam2AAeStatus));
    // Together the three groups make up the application status: 48 + 32 + 28 = 108 bytes, the size
    // checked in the first test.
    EXPECT_EQ(sizeof(AwbStatus), sizeof(Cam2AAwbStatus));
    EXPECT_EQ(sizeof(AffwFocusReport), sizeof(Cam2AAfStatus));
    // The status travels as a plain byte in the focus report, so the numbers behind the names are
    // part of the layout and must not be reordered.
    EXPECT_EQ((std::vector<int>{AFFW_STATUS_RUNNING, AFFW_STATUS_FAILED, AFFW_STATUS_SUCCESS, AFFW_STATUS_IDLE,
                                AFFW_STATUS_NO_SEARCH}),
              (std::vector<int>{0, 1, 2, 3, 4}));
}

// Counts the places where the text occurs. The search resumes one character after each hit, which
// is enough to move on and cannot skip a later match.
size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

// Every byte of the record distinct, so a line that reads the wrong field
// or width shows another number.
TEST(Cam3ARecords, DumpsPrintEveryFieldWithItsValue) {
    Cam2ASettings s;
    Cam2AStatus st;
    // Clearing both records makes the fields not set below print as 0, so no line depends on what
    // was on the stack.
    memset(&s, 0, sizeof s);
    memset(&st, 0, sizeof st);
    // Stored as the byte 0xFD, which would print as 253 if its table row lacked the sign flag.
    s.ae.compensation = -3;
    s.ae.iso = 800;
    // Fits in 16 bits but has the top one set, so a signed two-byte read would print -32203.
    s.ae.exposure_time = 33333;
    s.ae.exposure_win_ystart = 480;
    s.awb.manual_value = 5600;
    // Is 90069 and needs more than 16 bits: a two-byte read would print 24533.
    s.af.spot_weighting = 0x15FD5;
    s.general.contrast = -100;
    // Is 262143; a two-byte read would print 65535.
    s.caf.spot_weighting = 0x3FFFF;
    st.ae.again_cap = 70000;
    // The pair of window values tests the sign flag both ways at two bytes: an unsigned read would
    // turn -5 into 65531, and a signed read would turn the height of 40000 into -25536.
    st.af.af_window.top = -5;
    st.af.af_window.height = 40000;
    fwtest::Board b;
    // The trace level and group are set before the first dump, since the checks below read the
    // lines from the board's console.
    b.run([&] {
        *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
        VKMM_OSAL_SetTraceGroup(0x20);
        cam2a_settings_dump(&s);
        cam2a_status_dump(&st);
        // Must add no line; if it printed anything under the settings name, the count of 52 below
        // would no longer hold.
        cam2a_settings_dump(nullptr);
    });
    std::string c = b.console();
    // Each expected line runs from the leading spaces to the line end. Without the \r\n a wrong
    // value such as 8000 would still match the text for 800.
    const char* lines[] = {"   Cam2ASettings.ae.compensation = -3\r\n", "   Cam2ASettings.ae.iso = 800\r\n",
                           "   Cam2ASettings.ae.exposure_time = 33333\r\n",
                           "   Cam2ASettings.ae.exposure_win_ystart = 480\r\n",
                           "   Cam2ASettings.awb.manual_value = 5600\r\n",
                           "   Cam2ASettings.af.spot_weighting = 90069\r\n",
                           "   Cam2ASettings.general.contrast = -100\r\n",
                           "   Cam2ASettings.caf.spot_weighting = 262143\r\n",
                           "   Cam2AStatus.ae.again_cap = 70000\r\n", "   Cam2AStatus.af.af_window.top = -5\r\n",
                           "   Cam2AStatus.af.af_window.height = 40000\r\n"};
    for (const char* l : lines) EXPECT_NE(c.find(l), std::string::npos) << l;
    // The total is 19 ae, 13 awb, 5 af, 13 general and 2 caf rows. A row added to the settings
    // table has to be counted here as well.
    EXPECT_EQ(count(c, "   Cam2ASettings."), 52u) << "one line per named field";
    // 15 ae, 8 awb and 9 af rows.
    EXPECT_EQ(count(c, "   Cam2AStatus."), 32u);
}

}  // namespace
