// The conversions between SYS_CONFIG, the 3A settings record and the
// tree's OpenMAX structures, one table per converter and direction.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "OMX_IVCommon.h"
#include "OMX_Image.h"
#include "conf_mng.h"
#include "msp_node_3A.h"
#include "omx_cam_indexes.h"
#include "sys_config.h"

namespace {

// A configuration tree with SYS_CONFIG's node headers laid (the root's
// header {1, all ones}, no linked tree).
struct Tree {
    // Four bytes longer than the tree because root() starts four bytes in. The zeros make every
    // field a test does not set read as 0.
    std::vector<uint8_t> storage = std::vector<uint8_t>(CAM_CONFIG_TREE_SIZE + 4, 0);
    Tree() {
        const uint32_t header[2] = {1, CONF_NODE_ROOT_PARENT};
        memcpy(root(), header, sizeof header);
        // Needed before a converter writes back, since MSP_3A_INC_ApplyConf hands one of these
        // node headers to CONF_MNG_MarkNodeChanged.
        SYS_CONFIG_LayNodes(root());
    }
    // Worked out from storage on every call instead of being kept in a member, so a copied Tree
    // points into its own bytes.
    uint8_t* root() { return storage.data() + 4; }
    uint8_t* sys() { return root() + SYS_CONFIG_OFFSET; }
    // at is an offset within SYS_CONFIG, as in the converters, not one from the root.
    void set32(uint32_t at, uint32_t v) { memcpy(sys() + at, &v, 4); }
    uint32_t get32(uint32_t at) {
        uint32_t v;
        memcpy(&v, sys() + at, 4);
        return v;
    }
    // Finds the structure with the same lookup the converters use. An index without a row fails
    // the test but does not stop it: the read is skipped and 0 comes back.
    uint32_t omx(uint32_t index, uint32_t at) {
        uint8_t* p = MSP_3A_INC_OmxConfigOf(root(), index);
        EXPECT_NE(p, nullptr) << std::hex << index;
        uint32_t v = 0;
        if (p) memcpy(&v, p + at, 4);
        return v;
    }
    // Plants a value before a conversion, so a test can tell a word the converter left alone from
    // one it wrote. An unknown index is ignored here; omx() is what reports it.
    void set_omx(uint32_t index, uint32_t at, uint32_t v) {
        if (uint8_t* p = MSP_3A_INC_OmxConfigOf(root(), index)) memcpy(p + at, &v, 4);
    }
};

// Takes each mode through three conversions: configuration to settings, settings back to
// configuration, and configuration to OpenMAX.
TEST(Convert3A, WhiteBalanceModes) {
    struct Row {
        uint8_t config, settings, back;
        uint32_t omx;
    };
    // back differs from config where the way back has no counterpart: 11, 13, 14 and 15 return as
    // 0, while 12 returns through 13. Modes 4 and 16 stand for the values that match no case.
    const Row rows[] = {
        {1, 1, 1, OMX_WhiteBalControlOff},        {2, 2, 2, OMX_WhiteBalControlTungsten},
        {3, 3, 3, OMX_WhiteBalControlIncandescent}, {4, 0, 0, OMX_WhiteBalControlAuto},
        {5, 5, 5, OMX_WhiteBalControlFluorescent}, {6, 6, 6, OMX_WhiteBalControlSunLight},
        {7, 7, 7, OMX_WhiteBalControlCloudy},      {8, 8, 8, 0x7F000003u},
        {9, 9, 9, OMX_WhiteBalControlFlash},       {10, 10, 10, OMX_WhiteBalControlHorizon},
        {11, 12, 0, OMX_WhiteBalControlAuto},      {12, 13, 12, OMX_WhiteBalControlAuto},
        {13, 14, 0, OMX_WhiteBalControlAuto},      {14, 15, 0, OMX_WhiteBalControlAuto},
        {15, 11, 0, OMX_WhiteBalControlAuto},      {0, 0, 0, OMX_WhiteBalControlAuto},
        {16, 0, 0, OMX_WhiteBalControlAuto},
    };
    for (const Row& r : rows) {
        // A new tree per row, so no result can be left over from the row before.
        Tree t;
        t.sys()[SYS_CONFIG_3A_WB_MODE] = r.config;
        t.set32(SYS_CONFIG_3A_COLOUR_TEMPERATURE, 4100);
        Cam2ASettings s{};
        EXPECT_EQ(MSP_3A_INC_AwbConfigToSettings(t.sys(), &s), 0);
        EXPECT_EQ(s.awb.mode, r.settings) << int(r.config);
        EXPECT_EQ(s.awb.manual_value, 4100u);
        // The way back goes into a second, zeroed tree; reading the first one would just find the
        // value the test put there.
        Tree back;
        MSP_3A_INC_AwbSettingsToConfig(&s, back.sys());
        EXPECT_EQ(back.sys()[SYS_CONFIG_3A_WB_MODE], r.back) << int(r.config);
        EXPECT_EQ(back.get32(SYS_CONFIG_3A_COLOUR_TEMPERATURE), 4100u);
        // Reads the source tree t, so the OpenMAX result does not depend on the settings step.
        MSP_3A_INC_WbConfigToOmx(t.root());
        EXPECT_EQ(t.omx(OMX_IndexConfigCommonWhiteBalance, offsetof(OMX_CONFIG_WHITEBALCONTROLTYPE, eWhiteBalControl)),
                  r.omx)
            << int(r.config);
        EXPECT_EQ(t.omx(OMX_VK_IndexConfigWhiteBalanceValue, 12), 4100u);
    }
}

TEST(Convert3A, ExposureModesAndMetering) {
    struct Mode {
        uint8_t config, settings, back;
        uint32_t omx;
    };
    // 6, 7 and 8 pass through settings 7, 8 and 9 and return unchanged, and 9 is the first mode
    // out of range. 1, 2, 3 and 7 share the automatic OpenMAX control.
    const Mode modes[] = {{1, 1, 1, OMX_ExposureControlAuto},      {2, 2, 2, OMX_ExposureControlAuto},
                          {3, 3, 3, OMX_ExposureControlAuto},      {4, 4, 4, OMX_ExposureControlSports},
                          {5, 5, 5, OMX_ExposureControlNight},     {6, 7, 6, OMX_ExposureControlBackLight},
                          {7, 8, 7, OMX_ExposureControlAuto},      {8, 9, 8, 0x7F000001u},
                          {9, 0, 0, OMX_ExposureControlAuto},      {0, 0, 0, OMX_ExposureControlAuto}};
    for (const Mode& m : modes) {
        Tree t;
        t.sys()[SYS_CONFIG_3A_EXPOSURE_MODE] = m.config;
        Cam2ASettings s{};
        MSP_3A_INC_AeConfigToSettings(t.sys(), &s);
        EXPECT_EQ(s.ae.mode, m.settings) << int(m.config);
        Tree back;
        MSP_3A_INC_AeSettingsToConfig(&s, back.sys());
        EXPECT_EQ(back.sys()[SYS_CONFIG_3A_EXPOSURE_MODE], m.back) << int(m.config);
        MSP_3A_INC_ExposureConfigToOmx(t.root());
        EXPECT_EQ(t.omx(OMX_IndexConfigCommonExposure, offsetof(OMX_CONFIG_EXPOSURECONTROLTYPE, eExposureControl)), m.omx)
            << int(m.config);
    }
    struct Meter {
        uint8_t config, settings;
        uint32_t omx;
    };
    // 3 is out of range: it becomes 0 in the settings and matrix metering in OpenMAX, the same as
    // 0.
    for (const Meter& m : {Meter{1, 1, OMX_MeteringModeSpot}, Meter{2, 2, OMX_MeteringModeAverage},
                           Meter{0, 0, OMX_MeteringModeMatrix}, Meter{3, 0, OMX_MeteringModeMatrix}}) {
        Tree t;
        t.sys()[SYS_CONFIG_3A_METERING] = m.config;
        Cam2ASettings s{};
        MSP_3A_INC_AeConfigToSettings(t.sys(), &s);
        EXPECT_EQ(s.ae.spot_weighting, m.settings);
        Tree back;
        MSP_3A_INC_AeSettingsToConfig(&s, back.sys());
        // Compared with the settings value because the out-of-range 3 has to come back as 0.
        EXPECT_EQ(back.sys()[SYS_CONFIG_3A_METERING], m.settings);
        MSP_3A_INC_ExposureConfigToOmx(t.root());
        EXPECT_EQ(t.omx(OMX_IndexConfigCommonExposureValue, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, eMetering)), m.omx);
    }
}

// Covers the exposure group's number conversions: scaling, narrowing, and the rule that 0 means
// automatic.
TEST(Convert3A, ExposureValues) {
    // EV compensation in 16.16 against tenths of EV, both ways.
    struct Ev {
        int32_t config;
        int8_t settings;
    };
    // Negative and fractional steps are included: -65536 * 5 >> 15 is -10, and 32768 * 5 >> 15 is
    // 5.
    for (const Ev e : {Ev{65536, 10}, Ev{-65536, -10}, Ev{32768, 5}, Ev{0, 0}, Ev{2 * 65536, 20}}) {
        Tree t;
        t.set32(SYS_CONFIG_3A_EV_COMPENSATION, uint32_t(e.config));
        Cam2ASettings s{};
        MSP_3A_INC_AeConfigToSettings(t.sys(), &s);
        EXPECT_EQ(s.ae.compensation, e.settings) << e.config;
    }
    Cam2ASettings s{};
    // -5 tenths is -5 * 65536 / 10 = -32768; a division done first would lose the half.
    s.ae.compensation = -5;
    Tree back;
    MSP_3A_INC_AeSettingsToConfig(&s, back.sys());
    EXPECT_EQ(int32_t(back.get32(SYS_CONFIG_3A_EV_COMPENSATION)), -32768);

    // Exposure time in ms, 0 automatic; the other values by their low bits.
    Tree t;
    t.set32(SYS_CONFIG_3A_EXPOSURE_TIME, 0);
    t.set32(SYS_CONFIG_3A_SENSITIVITY, 0x10190);  // low 16 bits 400
    // Keeps the low byte, 0xFF; a clamp would give the same result here, but not for the
    // sensitivity above or the luminance below.
    t.set32(SYS_CONFIG_3A_GAIN, 0x1FF);
    // The low 16 bits are 0x80; the 3 above them must be dropped.
    t.set32(SYS_CONFIG_3A_LUMINANCE_TARGET, 0x30080);
    t.set32(SYS_CONFIG_3A_APERTURE, 28);
    // An old shutter speed that the automatic case has to leave in place.
    t.set_omx(OMX_IndexConfigCommonExposureValue, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, nShutterSpeedMsec), 66);
    Cam2ASettings a{};
    MSP_3A_INC_AeConfigToSettings(t.sys(), &a);
    EXPECT_EQ(a.ae.exposure_time, 0u);
    EXPECT_EQ(a.ae.iso, 400);
    EXPECT_EQ(a.ae.gain, 0xFF);
    EXPECT_EQ(a.ae.luma, 0x80);
    EXPECT_EQ(a.ae.aperture, 28);
    MSP_3A_INC_ExposureConfigToOmx(t.root());
    EXPECT_EQ(t.omx(OMX_IndexConfigCommonExposureValue, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, bAutoShutterSpeed)), 1u);
    // Still the planted 66: a time of 0 sets the automatic flag without overwriting the value.
    EXPECT_EQ(t.omx(OMX_IndexConfigCommonExposureValue, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, nShutterSpeedMsec)), 66u);
    EXPECT_EQ(t.omx(OMX_IndexConfigCommonExposureValue, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, bAutoSensitivity)), 0u);
    // The whole word reaches OpenMAX, while the settings above kept its low 16 bits, 400.
    EXPECT_EQ(t.omx(OMX_IndexConfigCommonExposureValue, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, nSensitivity)), 0x10190u);
    EXPECT_EQ(t.omx(OMX_IndexConfigCommonExposureValue, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, nApertureFNumber)), 28u);
    // The same tree goes from automatic to a fixed time, so the check below shows that the flag
    // set earlier is cleared again.
    t.set32(SYS_CONFIG_3A_EXPOSURE_TIME, 40);
    MSP_3A_INC_AeConfigToSettings(t.sys(), &a);
    EXPECT_EQ(a.ae.exposure_time, 40000u);
    MSP_3A_INC_ExposureConfigToOmx(t.root());
    EXPECT_EQ(t.omx(OMX_IndexConfigCommonExposureValue, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, bAutoShutterSpeed)), 0u);
    EXPECT_EQ(t.omx(OMX_IndexConfigCommonExposureValue, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, nShutterSpeedMsec)), 40u);
    Tree back2;
    // Not a whole number of milliseconds, so the result shows that the way back truncates to 40
    // and does not round to 41.
    a.ae.exposure_time = 40999;
    MSP_3A_INC_AeSettingsToConfig(&a, back2.sys());
    EXPECT_EQ(back2.get32(SYS_CONFIG_3A_EXPOSURE_TIME), 40u);
}

// Two parts: the focus modes in three directions, then the region weights from configuration to
// settings.
TEST(Convert3A, FocusModesAndRegionWeights) {
    struct Mode {
        uint8_t config, settings;
        uint32_t omx;
    };
    // The vendor values are out of step with the modes, for instance 5 gives 0x7F000006 and 7
    // gives 0x7F000003, so every mode has its row. 10 lies beyond the table and must act like 0.
    const Mode modes[] = {{1, 1, OMX_IMAGE_FocusControlOn}, {2, 2, OMX_IMAGE_FocusControlAuto}, {3, 3, 0x7F000001u},
                          {4, 4, 0x7F000002u},              {5, 5, 0x7F000006u},               {6, 6, 0x7F000004u},
                          {7, 7, 0x7F000003u},              {8, 8, 0x7F000005u},               {9, 9, 0x7F000007u},
                          {0, 0, OMX_IMAGE_FocusControlAutoLock}, {10, 0, OMX_IMAGE_FocusControlAutoLock}};
    for (const Mode& m : modes) {
        Tree t;
        t.sys()[SYS_CONFIG_3A_FOCUS_MODE] = m.config;
        // Wider than 16 bits on purpose: the settings keep 0x20, while the OpenMAX structure gets
        // the full 0x10020.
        t.set32(SYS_CONFIG_3A_FOCUS_STEPS, 0x10020);
        Cam2ASettings s{};
        MSP_3A_INC_AfConfigToSettings(t.sys(), &s);
        EXPECT_EQ(s.af.focus_mode, m.settings) << int(m.config);
        EXPECT_EQ(s.af.af_param_1, 0x20);
        Tree back;
        MSP_3A_INC_AfSettingsToConfig(&s, back.sys());
        EXPECT_EQ(back.sys()[SYS_CONFIG_3A_FOCUS_MODE], m.settings);
        MSP_3A_INC_FocusConfigToOmx(t.root());
        EXPECT_EQ(t.omx(OMX_IndexConfigFocusControl, offsetof(OMX_IMAGE_CONFIG_FOCUSCONTROLTYPE, eFocusControl)), m.omx)
            << int(m.config);
        EXPECT_EQ(t.omx(OMX_IndexConfigFocusControl, offsetof(OMX_IMAGE_CONFIG_FOCUSCONTROLTYPE, nFocusSteps)), 0x10020u);
    }
    // The weights of the 3 x 3 grid, two bits per region, row by row.
    struct Region {
        uint8_t mode;
        uint32_t select;
        uint32_t expected;  // from a mask whose bits above 17 are set and 0-17 hold 0x2AAAA
    };
    // 0x2AAAA is weight 2 in all nine regions, a weight no mode writes, so any region left
    // unchanged would show. The set bits above check that the rest of the word is preserved.
    const uint32_t start = 0xFFFC0000u | 0x2AAAAu;
    // Select bits 0 and 5 are regions 4 and 0, hence 0x300 | 0x3 = 0x303. Modes 7 and 9 are
    // unknown numbers and must be treated like the custom mode 0.
    const Region regions[] = {
        {1, 0, 0xFFFC0000u | 0x300u},  {2, 0, 0xFFFC0000u | 0x15FD5u}, {3, 0, 0xFFFFFFFFu},
        {4, 0, 0xFFFC0000u | 0x15755u}, {0, (1u << 0) | (1u << 5), 0xFFFC0000u | 0x303u},
        {7, 1u << 8, 0xFFFC0000u | (3u << 16)},  // bottom-right is region 8
        {9, 1u << 3, 0xFFFC0000u | (3u << 2)},   // top is region 1
        {0, 1u << 0, 0xFFFC0000u | 0x300u},      // the camera's default: custom, the centre selected
        {0, 0, 0xFFFC0000u},                     // custom with nothing selected weighs no zone
    };
    for (const Region& r : regions) {
        Tree t;
        t.sys()[SYS_CONFIG_3A_FOCUS_REGION_MODE] = r.mode;
        t.set32(SYS_CONFIG_3A_FOCUS_REGIONS, r.select);
        Cam2ASettings s{};
        // Must be set before the conversion, which changes this word in place.
        s.af.spot_weighting = start;
        MSP_3A_INC_AfConfigToSettings(t.sys(), &s);
        EXPECT_EQ(s.af.spot_weighting, r.expected) << int(r.mode) << " " << r.select;
    }
}

// The three groups share one OpenMAX flag word, so this checks the order of calls inside
// MSP_3A_INC_ConfigToOmx as well as the value.
TEST(Convert3A, TheFocusFlagIsTheVendorFlagWrittenLast) {
    struct Flags {
        uint8_t wb, ae, af;
        uint32_t expected;
    };
    // In three rows another group's flag disagrees with the focus flag, so a changed order would
    // fail. A focus flag of 2 gives 0, because only 1 counts as set.
    for (const Flags f : {Flags{1, 1, 0, 0}, Flags{0, 0, 1, 1}, Flags{1, 0, 2, 0}, Flags{0, 1, 1, 1}}) {
        Tree t;
        t.sys()[SYS_CONFIG_3A_WB_FLAG] = f.wb;
        t.sys()[SYS_CONFIG_3A_EXPOSURE_FLAG] = f.ae;
        t.sys()[SYS_CONFIG_3A_FOCUS_FLAG] = f.af;
        MSP_3A_INC_ConfigToOmx(t.root());
        EXPECT_EQ(t.omx(OMX_VK_IndexConfig3ASwitch, 12), f.expected);
        // The flags reach the settings' lock bytes.
        Cam2ASettings s{};
        // The lock bytes are copied unchanged and stay separate per group: the focus flag 2 that
        // became 0 in OpenMAX arrives here as 2.
        MSP_3A_INC_ConfigToSettings(t.sys(), &s);
        EXPECT_EQ(s.general.awb_lock, f.wb);
        EXPECT_EQ(s.general.ae_lock, f.ae);
        EXPECT_EQ(s.general.af_lock, f.af);
    }
}

// Runs the general group's fields in both directions, with attention to the values that do not
// come back as they went in.
TEST(Convert3A, GeneralGroupBothWays) {
    // Scene: configuration to settings and back, every value.
    auto scene_in = [](int v) {
        // The expected mapping is written out again because the converter's own scene_in sits in
        // an unnamed namespace and cannot be called from here.
        if (v <= 12) return v;
        if (v >= 14 && v <= 21) return v - 1;
        if (v == 22) return 22;
        if (v == 23) return 21;
        if (v >= 24 && v <= 26) return v;
        return 23;
    };
    // Indexed by settings value. 13 to 20 return one higher, 21 returns as 23, and 23 returns as
    // 13, the configuration value that had no direct counterpart.
    const uint8_t sceneBack[27] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16,
                                   17, 18, 19, 20, 21, 23, 22, 13, 24, 25, 26};
    // Runs past 26, the last known scene, so the fallback to 23 is tested as well.
    for (int v = 0; v <= 30; ++v) {
        Tree t;
        t.sys()[SYS_CONFIG_IMAGE_MODE] = uint8_t(v);
        Cam2ASettings s{};
        MSP_3A_INC_GeneralConfigToSettings(t.sys(), &s);
        EXPECT_EQ(s.general.scene, scene_in(v)) << v;
    }
    for (int v = 0; v <= 30; ++v) {
        Cam2ASettings s{};
        s.general.scene = uint8_t(v);
        Tree back;
        MSP_3A_INC_ApplyConf(&s, back.sys());
        // Settings above 26 fall back to 13, which is also what 23 gives.
        EXPECT_EQ(back.sys()[SYS_CONFIG_IMAGE_MODE], v <= 26 ? sceneBack[v] : 13) << v;
    }
    // Effects, flash, focus assist and privacy light.
    struct Byte {
        uint32_t at;
        // A pointer to member, so one loop can serve four different fields of the settings.
        uint8_t Cam2AGeneralSettings::*field;
        // in holds pairs of configuration and settings value, out holds pairs of settings and
        // configuration value.
        std::vector<std::pair<int, int>> in, out;
    };
    // The two lists differ in places: filter 9 is read as 3 but written as 0, and flash mode 5 is
    // read as 5 but written as 0. The other pairs probe the edges of the accepted ranges.
    const std::vector<Byte> bytes = {
        {SYS_CONFIG_IMAGE_FILTER, &Cam2AGeneralSettings::effects,
         {{0, 0}, {1, 1}, {8, 8}, {9, 3}, {10, 10}, {13, 13}, {14, 0}},
         {{0, 0}, {1, 1}, {8, 8}, {9, 0}, {10, 10}, {13, 13}, {14, 0}}},
        {SYS_CONFIG_FLASH_MODE, &Cam2AGeneralSettings::flash_mode,
         {{0, 0}, {1, 1}, {4, 4}, {5, 5}, {6, 0}},
         {{0, 0}, {1, 1}, {4, 4}, {5, 0}, {6, 0}}},
        {SYS_CONFIG_FLASH_SWITCH2B, &Cam2AGeneralSettings::focus_assist,
         {{0, 0}, {1, 1}, {2, 2}, {3, 0}}, {{0, 0}, {1, 1}, {2, 2}, {3, 0}}},
        {SYS_CONFIG_FLASH_SWITCH27, &Cam2AGeneralSettings::privacy_light,
         {{0, 0}, {1, 1}, {2, 2}, {3, 0}}, {{0, 0}, {1, 1}, {2, 2}, {3, 0}}},
    };
    for (const Byte& b : bytes) {
        for (auto [c, v] : b.in) {
            Tree t;
            t.sys()[b.at] = uint8_t(c);
            Cam2ASettings s{};
            MSP_3A_INC_GeneralConfigToSettings(t.sys(), &s);
            EXPECT_EQ(s.general.*b.field, v) << std::hex << b.at << std::dec << " " << c;
        }
        // The pair is unpacked in the opposite order here, since out starts from the settings
        // value.
        for (auto [v, c] : b.out) {
            Cam2ASettings s{};
            s.general.*b.field = uint8_t(v);
            Tree back;
            MSP_3A_INC_ApplyConf(&s, back.sys());
            EXPECT_EQ(back.sys()[b.at], c) << std::hex << b.at << std::dec << " " << v;
        }
    }
    // Flicker: 0, 1, 50, 60 both ways; 100 and 120 only on the two-camera node.
    struct Flicker {
        uint8_t config, mono, stereo;
    };
    // 77 in a result column means that the converter refused the value and kept the old setting.
    for (const Flicker f : {Flicker{0, 0, 0}, Flicker{1, 1, 1}, Flicker{50, 50, 50}, Flicker{60, 60, 60},
                            Flicker{100, 77, 100}, Flicker{120, 77, 120}, Flicker{55, 77, 77}}) {
        Tree t;
        t.sys()[SYS_CONFIG_FLICKER] = f.config;
        Cam2ASettings m{}, s{};
        // 77 is not a valid flicker value, so finding it afterwards proves that the setting was
        // left alone and not reset.
        m.general.flicker_avoidance = s.general.flicker_avoidance = 77;  // what the settings held
        // Goes through the full conversions, which also checks that each one passes on its own
        // one-camera or two-camera flicker rule.
        MSP_3A_INC_ConfigToSettings(t.sys(), &m);
        MSP_3A_stereo_INC_ConfigToSettings(t.sys(), &s);
        EXPECT_EQ(m.general.flicker_avoidance, f.mono) << int(f.config);
        EXPECT_EQ(s.general.flicker_avoidance, f.stereo) << int(f.config);
        Tree back;
        // Preset to 9, a value the converter never writes, so an untouched byte can be recognised.
        back.sys()[SYS_CONFIG_FLICKER] = 9;
        m.general.flicker_avoidance = f.config;
        MSP_3A_INC_ApplyConf(&m, back.sys());
        // The values written back are the ones the one-camera node accepts, so the mono column
        // serves as the test: 100, 120 and 55 leave the 9.
        EXPECT_EQ(back.sys()[SYS_CONFIG_FLICKER], f.mono == f.config ? f.config : 9) << int(f.config);
    }
    // Picture adjustments: low bytes signed; brightness (v - 50) x 2 and (v + 100) / 2.
    struct Adjust {
        int32_t config;
        int8_t settings;
    };
    // Covers both ends and the middle. (1 - 50) * 2 = -98, and (-98 + 100) / 2 = 1 returns the
    // original value.
    for (const Adjust a : {Adjust{0, -100}, Adjust{50, 0}, Adjust{100, 100}, Adjust{75, 50}, Adjust{1, -98}}) {
        Tree t;
        t.set32(SYS_CONFIG_BRIGHTNESS, uint32_t(a.config));
        // Stored as the word 0xFFFFFFEC. Its low byte must be read as signed to give -20, and the
        // sign extended again on the way back.
        t.set32(SYS_CONFIG_SATURATION, uint32_t(-20));
        // Loses its high bits on the way in, so 0x133 could not come back; contrast is therefore
        // left out of the checks on the return trip.
        t.set32(SYS_CONFIG_CONTRAST, 0x133);
        t.set32(SYS_CONFIG_IMAGE_LEVEL, 12);
        Cam2ASettings s{};
        MSP_3A_INC_GeneralConfigToSettings(t.sys(), &s);
        EXPECT_EQ(s.general.brightness, a.settings) << a.config;
        EXPECT_EQ(s.general.saturation, -20);
        EXPECT_EQ(s.general.contrast, 0x33);
        EXPECT_EQ(s.general.sharpness, 12);
        Tree back;
        MSP_3A_INC_ApplyConf(&s, back.sys());
        EXPECT_EQ(int32_t(back.get32(SYS_CONFIG_BRIGHTNESS)), a.config) << a.config;
        EXPECT_EQ(int32_t(back.get32(SYS_CONFIG_SATURATION)), -20);
    }
    // Sharpness and contrast back into their words, sign-extended; each
    // row gives the two different values, so that a swap shows.
    struct Signed {
        int8_t sharpness, contrast;
        uint32_t sharpnessWord, contrastWord;
    };
    // Includes both ends of a signed byte: -128 must become 0xFFFFFF80, and -100 becomes
    // 0xFFFFFF9C.
    for (const Signed v : {Signed{0, 0, 0, 0}, Signed{12, 0x33, 12, 0x33}, Signed{-1, 1, 0xFFFFFFFFu, 1},
                           Signed{127, -128, 0x7F, 0xFFFFFF80u}, Signed{-100, 100, 0xFFFFFF9Cu, 100}}) {
        Cam2ASettings s{};
        s.general.sharpness = v.sharpness;
        s.general.contrast = v.contrast;
        Tree back;
        MSP_3A_INC_ApplyConf(&s, back.sys());
        EXPECT_EQ(back.get32(SYS_CONFIG_IMAGE_LEVEL), v.sharpnessWord) << int(v.sharpness);
        EXPECT_EQ(back.get32(SYS_CONFIG_CONTRAST), v.contrastWord) << int(v.contrast);
        // And from the words the values they were written from.
        Cam2ASettings again{};
        MSP_3A_INC_GeneralConfigToSettings(back.sys(), &again);
        EXPECT_EQ(again.general.sharpness, v.sharpness);
        EXPECT_EQ(again.general.contrast, v.contrast);
    }
    Cam2ASettings odd{};
    // An odd brightness cannot come from a whole configuration value, so it reaches the truncation
    // that the rows above do not.
    odd.general.brightness = -99;
    Tree back;
    MSP_3A_INC_ApplyConf(&odd, back.sys());
    EXPECT_EQ(back.get32(SYS_CONFIG_BRIGHTNESS), 0u);  // (-99 + 100) / 2, truncated
    // Writing the general group marks the image adjustments changed.
    EXPECT_EQ(back.get32(SYS_CONFIG_NODE_IMAGE_ADJUST), 2u);
}

// Checks the general group's OpenMAX side, first the fields held in single bytes, then the ones
// copied as words.
TEST(Convert3A, OpenMaxViewOfTheGeneralGroup) {
    struct Row {
        // at and value say which SYS_CONFIG byte to set; index, offset and expected say which
        // OpenMAX word to read and what it must hold.
        uint32_t at;
        uint8_t value;
        uint32_t index, offset, expected;
    };
    // Flash modes 3 and 4 swap numbers, and scene 12 gives 9 while 13 gives 0. The switches also
    // test 0 or 1, because every value but 2 has to give 1. FlashSwitch27 is read at byte 8, the
    // others at 12.
    const Row rows[] = {
        {SYS_CONFIG_FLICKER, 1, OMX_VK_IndexConfigFlickerCancel, 12, 1},
        {SYS_CONFIG_FLICKER, 50, OMX_VK_IndexConfigFlickerCancel, 12, 2},
        {SYS_CONFIG_FLICKER, 60, OMX_VK_IndexConfigFlickerCancel, 12, 3},
        {SYS_CONFIG_FLICKER, 0, OMX_VK_IndexConfigFlickerCancel, 12, 0},
        {SYS_CONFIG_IMAGE_FILTER, 1, OMX_IndexConfigCommonImageFilter, 12, 0x7F000001u},
        {SYS_CONFIG_IMAGE_FILTER, 2, OMX_IndexConfigCommonImageFilter, 12, 3},
        {SYS_CONFIG_IMAGE_FILTER, 7, OMX_IndexConfigCommonImageFilter, 12, 10},
        {SYS_CONFIG_IMAGE_FILTER, 9, OMX_IndexConfigCommonImageFilter, 12, 0},
        {SYS_CONFIG_IMAGE_FILTER, 13, OMX_IndexConfigCommonImageFilter, 12, 0x7F00000Eu},
        {SYS_CONFIG_IMAGE_MODE, 8, OMX_VK_IndexConfigImageMode, 12, 8},
        {SYS_CONFIG_IMAGE_MODE, 12, OMX_VK_IndexConfigImageMode, 12, 9},
        {SYS_CONFIG_IMAGE_MODE, 11, OMX_VK_IndexConfigImageMode, 12, 19},
        {SYS_CONFIG_IMAGE_MODE, 22, OMX_VK_IndexConfigImageMode, 12, 11},
        {SYS_CONFIG_IMAGE_MODE, 26, OMX_VK_IndexConfigImageMode, 12, 15},
        {SYS_CONFIG_IMAGE_MODE, 13, OMX_VK_IndexConfigImageMode, 12, 0},
        {SYS_CONFIG_FLASH_MODE, 1, OMX_IndexConfigFlashControl, 12, 1},
        {SYS_CONFIG_FLASH_MODE, 2, OMX_IndexConfigFlashControl, 12, 0},
        {SYS_CONFIG_FLASH_MODE, 3, OMX_IndexConfigFlashControl, 12, 4},
        {SYS_CONFIG_FLASH_MODE, 4, OMX_IndexConfigFlashControl, 12, 3},
        {SYS_CONFIG_FLASH_MODE, 0, OMX_IndexConfigFlashControl, 12, 2},
        {SYS_CONFIG_FLASH_SWITCH2B, 2, OMX_VK_IndexConfigFlashSwitch2B, 12, 0},
        {SYS_CONFIG_FLASH_SWITCH2B, 0, OMX_VK_IndexConfigFlashSwitch2B, 12, 1},
        {SYS_CONFIG_FLASH_SWITCH27, 2, OMX_VK_IndexConfigFlashSwitch27, 8, 0},
        {SYS_CONFIG_FLASH_SWITCH27, 1, OMX_VK_IndexConfigFlashSwitch27, 8, 1},
    };
    for (const Row& r : rows) {
        // Starts from zeros, so an expected 0 alone cannot tell a written 0 from an untouched
        // word; the nonzero rows of the same field show that it is written.
        Tree t;
        t.sys()[r.at] = r.value;
        MSP_3A_INC_GeneralConfigToOmx(t.root());
        EXPECT_EQ(t.omx(r.index, r.offset), r.expected) << std::hex << r.at << std::dec << " " << int(r.value);
    }
    // Contrast, brightness and saturation copied; a zero sharpness sets the flag word instead.
    Tree t;
    t.set32(SYS_CONFIG_CONTRAST, 33);
    t.set32(SYS_CONFIG_BRIGHTNESS, 44);
    // Negative, to show that the whole word is copied and not narrowed to a byte as it is for the
    // settings.
    t.set32(SYS_CONFIG_SATURATION, uint32_t(-55));
    // Planted while the configuration's sharpness is still 0, so the 66 must survive the first
    // conversion.
    t.set_omx(OMX_VK_IndexConfigImageLevel, 12, 66);
    MSP_3A_INC_GeneralConfigToOmx(t.root());
    EXPECT_EQ(t.omx(OMX_IndexConfigCommonContrast, 12), 33u);
    EXPECT_EQ(t.omx(OMX_IndexConfigCommonBrightness, 12), 44u);
    EXPECT_EQ(t.omx(OMX_IndexConfigCommonSaturation, 12), uint32_t(-55));
    EXPECT_EQ(t.omx(OMX_VK_IndexConfigImageLevel, 12), 66u);
    EXPECT_EQ(t.omx(OMX_VK_IndexConfigImageLevel, 16), 1u);
    t.set32(SYS_CONFIG_IMAGE_LEVEL, 5);
    // Cleared by hand because a nonzero sharpness does not touch this word. The final check then
    // shows that the second conversion does not set it again.
    t.set_omx(OMX_VK_IndexConfigImageLevel, 16, 0);
    MSP_3A_INC_GeneralConfigToOmx(t.root());
    EXPECT_EQ(t.omx(OMX_VK_IndexConfigImageLevel, 12), 5u);
    EXPECT_EQ(t.omx(OMX_VK_IndexConfigImageLevel, 16), 0u);
}

}  // namespace
