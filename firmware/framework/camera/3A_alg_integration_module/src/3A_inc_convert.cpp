// The 3A node's conversions between SYS_CONFIG (its 3A group and general
// settings), the 3A settings record and the tree's OpenMAX structures.
#define VKMM_OSAL_TRACE_FILE "src/3A_alg_integration_module"
#include <string.h>

#include "OMX_IVCommon.h"
#include "OMX_Image.h"
#include "conf_mng.h"
#include "msp_node_3A.h"
#include "omx_cam_config.h"
#include "omx_cam_indexes.h"
#include "sys_config.h"

namespace {

// Copies bytes because s is a plain byte pointer, so the offset need not be aligned. The word is
// in the machine's own byte order, as in wr32.
uint32_t rd32(const uint8_t* s, uint32_t at) {
    uint32_t v;
    memcpy(&v, s + at, 4);
    return v;
}
void wr32(uint8_t* s, uint32_t at, uint32_t v) { memcpy(s + at, &v, 4); }

// The vendor values of the OpenMAX enumerations these structures carry.
constexpr uint32_t kVendor1 = 0x7F000001u, kVendor2 = 0x7F000002u, kVendor3 = 0x7F000003u, kVendor4 = 0x7F000004u,
                   kVendor5 = 0x7F000005u, kVendor6 = 0x7F000006u, kVendor7 = 0x7F000007u;

// An unsupported value keeps the old setting instead of falling to 0: with 77 held, 55 leaves 77.
// 100 and 120 are taken for the two-camera node alone.
uint8_t flicker_in(uint8_t v, uint8_t old, bool stereo) {
    if (v == 0 || v == 1 || v == 50 || v == 60) return v;
    if (stereo && (v == 100 || v == 120)) return v;
    return old;
}

// Configuration value 13 has no direct counterpart and shares 23 with out-of-range values. 14 to
// 21 move down by one to close the gap, and 23 takes the freed 21: 14 gives 13, 21 gives 20, 27
// gives 23.
uint8_t scene_in(uint8_t v) {
    if (v <= 12) return v;
    if (v >= 14 && v <= 21) return uint8_t(v - 1);
    if (v == 22) return 22;
    if (v == 23) return 21;
    if (v >= 24 && v <= 26) return v;
    return 23;
}

// Inverse of scene_in for configuration values 0 to 26: 13 goes to 23 and back to 13, 23 to 21 and
// back to 23. A value above 26 returns as 13.
uint8_t scene_out(uint8_t v) {
    if (v <= 12) return v;
    if (v >= 13 && v <= 20) return uint8_t(v + 1);
    if (v == 21) return 23;
    if (v == 22) return 22;
    if (v >= 24 && v <= 26) return v;
    return 13;
}

// 9 is folded into 3, so it comes back from effect_out as 3, not 9.
uint8_t effect_in(uint8_t v) {
    if ((v >= 1 && v <= 8) || (v >= 10 && v <= 13)) return v;
    if (v == 9) return 3;
    return 0;
}

uint8_t effect_out(uint8_t v) { return (v >= 1 && v <= 8) || (v >= 10 && v <= 13) ? v : 0; }

uint8_t one_two(uint8_t v) { return v == 1 || v == 2 ? v : 0; }

// Shared by both nodes; stereo only widens the flicker values. A null argument leaves the settings
// untouched and still returns 0.
int32_t general_in(const uint8_t* s, Cam2ASettings* t, bool stereo) {
    if (!s || !t) return 0;
    Cam2AGeneralSettings& g = t->general;
    g.flicker_avoidance = flicker_in(s[SYS_CONFIG_FLICKER], g.flicker_avoidance, stereo);
    g.scene = scene_in(s[SYS_CONFIG_IMAGE_MODE]);
    g.effects = effect_in(s[SYS_CONFIG_IMAGE_FILTER]);
    // The low byte is taken as a signed number: 0xFFFFFFEC gives -20 and 0x133 gives 0x33.
    g.sharpness = int8_t(rd32(s, SYS_CONFIG_IMAGE_LEVEL) & 0xFF);
    g.saturation = int8_t(rd32(s, SYS_CONFIG_SATURATION) & 0xFF);
    g.contrast = int8_t(rd32(s, SYS_CONFIG_CONTRAST) & 0xFF);
    // Maps 0 to 100 onto -100 to 100, so 75 gives 50. Configuration values from -14 to 113 fit the
    // signed byte.
    g.brightness = int8_t((int32_t(rd32(s, SYS_CONFIG_BRIGHTNESS)) - 50) * 2);
    const uint8_t flash = s[SYS_CONFIG_FLASH_MODE];
    // 5 is accepted here but not by general_out, so it is written back as 0.
    g.flash_mode = flash >= 1 && flash <= 5 ? flash : 0;
    g.focus_assist = one_two(s[SYS_CONFIG_FLASH_SWITCH2B]);
    g.privacy_light = one_two(s[SYS_CONFIG_FLASH_SWITCH27]);
    return 0;
}

// Writes the general group back to the tree. It differs from the reading side in the flicker,
// filter and flash values it accepts.
void general_out(const Cam2ASettings* t, uint8_t* s) {
    if (!s || !t) return;
    CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(s + SYS_CONFIG_NODE_IMAGE_ADJUST));
    const Cam2AGeneralSettings& g = t->general;
    const uint8_t f = g.flicker_avoidance;
    // Any other value, including the two-camera 100 and 120, leaves the byte in the tree as it
    // was.
    if (f == 0 || f == 1 || f == 50 || f == 60) s[SYS_CONFIG_FLICKER] = f;
    s[SYS_CONFIG_IMAGE_MODE] = scene_out(g.scene);
    s[SYS_CONFIG_IMAGE_FILTER] = effect_out(g.effects);
    // Going through int32_t extends the sign over the whole word: -1 is written as 0xFFFFFFFF, not
    // 0xFF.
    wr32(s, SYS_CONFIG_IMAGE_LEVEL, uint32_t(int32_t(g.sharpness)));
    wr32(s, SYS_CONFIG_SATURATION, uint32_t(int32_t(g.saturation)));
    wr32(s, SYS_CONFIG_CONTRAST, uint32_t(int32_t(g.contrast)));
    // Undoes the mapping in general_in exactly for 0 to 100, since those settings are even. An odd
    // setting is truncated: 51 gives 75, and -99 gives 0.
    wr32(s, SYS_CONFIG_BRIGHTNESS, uint32_t((int32_t(g.brightness) + 100) / 2));
    s[SYS_CONFIG_FLASH_MODE] = g.flash_mode >= 1 && g.flash_mode <= 4 ? g.flash_mode : 0;
    s[SYS_CONFIG_FLASH_SWITCH2B] = one_two(g.focus_assist);
    s[SYS_CONFIG_FLASH_SWITCH27] = one_two(g.privacy_light);
}

}  // namespace

extern "C" {

// ---- configuration to settings ----------------------------------------------------------

int32_t MSP_3A_INC_GeneralConfigToSettings(const uint8_t* s, Cam2ASettings* t) { return general_in(s, t, false); }
int32_t MSP_3A_stereo_INC_GeneralConfigToSettings(const uint8_t* s, Cam2ASettings* t) { return general_in(s, t, true); }

// Reads colour temperature, lock byte and mode. Modes that match no case, such as 4 or 16, become
// 0.
int32_t MSP_3A_INC_AwbConfigToSettings(const uint8_t* s, Cam2ASettings* t) {
    if (!s || !t) return 0;
    t->awb.manual_value = rd32(s, SYS_CONFIG_3A_COLOUR_TEMPERATURE);
    t->general.awb_lock = uint8_t(int8_t(s[SYS_CONFIG_3A_WB_FLAG]));
    t->general.general_5 = uint8_t(int8_t(s[SYS_CONFIG_3A_WB_EXTRA]));
    // 1 to 3 and 5 to 10 keep their number, 11 to 14 move up by one, and 15 takes the free 11.
    const uint8_t m = s[SYS_CONFIG_3A_WB_MODE];
    uint8_t v = 0;
    if (m >= 1 && m <= 3) v = m;
    else if (m >= 5 && m <= 10) v = m;
    else if (m == 11) v = 12;
    else if (m == 12) v = 13;
    else if (m == 13) v = 14;
    else if (m == 14) v = 15;
    else if (m == 15) v = 11;
    t->awb.mode = v;
    return 0;
}

// Fills the exposure settings. Several words are narrowed to 8 or 16 bits, so their high bits are
// dropped: a sensitivity word of 0x10190 gives 400.
int32_t MSP_3A_INC_AeConfigToSettings(const uint8_t* s, Cam2ASettings* t) {
    if (!s || !t) return 0;
    Cam2AAeSettings& a = t->ae;
    const uint8_t m = s[SYS_CONFIG_3A_EXPOSURE_MODE];
    // 6, 7 and 8 become 7, 8 and 9, so setting 6 is not produced here. Anything above 8 gives 0.
    a.mode = m >= 1 && m <= 5 ? m : m == 6 ? 7 : m == 7 ? 8 : m == 8 ? 9 : 0;
    const uint8_t meter = s[SYS_CONFIG_3A_METERING];
    a.spot_weighting = meter == 1 || meter == 2 ? meter : 0;
    a.iso = uint16_t(rd32(s, SYS_CONFIG_3A_SENSITIVITY));
    a.gain = uint8_t(rd32(s, SYS_CONFIG_3A_GAIN));
    // Milliseconds to a unit a thousand times finer: 40 gives 40000, and 0 stays 0. Up to 4294967
    // ms fits in 32 bits.
    a.exposure_time = rd32(s, SYS_CONFIG_3A_EXPOSURE_TIME) * 1000u;
    a.luma = uint16_t(rd32(s, SYS_CONFIG_3A_LUMINANCE_TARGET));
    a.speed = uint8_t(rd32(s, SYS_CONFIG_3A_EXPOSURE_SPEED));
    a.sensitivity = uint8_t(rd32(s, SYS_CONFIG_3A_EXPOSURE_SENSITIVITY));
    a.aperture = uint8_t(rd32(s, SYS_CONFIG_3A_APERTURE));
    // 16.16 EV to tenths of EV. Times 5 and shifted by 15 equals times 10 over 65536, with a
    // smaller product: 65536 gives 10, 32768 gives 5, -65536 gives -10.
    a.compensation = int8_t((int32_t(rd32(s, SYS_CONFIG_3A_EV_COMPENSATION)) * 5) >> 15);
    t->general.ae_lock = uint8_t(int8_t(s[SYS_CONFIG_3A_EXPOSURE_FLAG]));
    t->general.general_4 = uint8_t(int8_t(s[SYS_CONFIG_3A_EXPOSURE_EXTRA]));
    return 0;
}

int32_t MSP_3A_stereo_INC_AeConfigToSettings(const uint8_t* s, Cam2ASettings* t) {
    return MSP_3A_INC_AeConfigToSettings(s, t);
}

// Reads focus mode, region weights, steps and lock byte.
int32_t MSP_3A_INC_AfConfigToSettings(const uint8_t* s, Cam2ASettings* t) {
    if (!s || !t) return 0;
    const uint8_t fm = s[SYS_CONFIG_3A_FOCUS_MODE];
    t->af.focus_mode = fm >= 1 && fm <= 9 ? fm : 0;
    // The low 18 bits hold nine 2-bit weights, region 0 lowest; the bits above belong to something
    // else and are preserved in each case below.
    uint32_t& w = t->af.spot_weighting;
    switch (s[SYS_CONFIG_3A_FOCUS_REGION_MODE]) {
    // 3 << 8 is weight 3 for region 4, the centre, and 0 for the others.
    case 1: w = (w & ~0x3FFFFu) | 0x300u; break;
    // Weight 3 for regions 3 to 5, the middle row, and 1 for the rest.
    case 2: w = (w & ~0x3FFFFu) | 0x15FD5u; break;
    case 3: w |= 0x3FFFFu; break;
    // Weight 3 for the centre and 1 for the other eight.
    case 4: w = (w & ~0x3FFFFu) | 0x15755u; break;
    default: {
        // Region i of the 3 x 3 grid (row by row) takes the select bit of its place.
        static const uint8_t kBit[9] = {5, 3, 6, 1, 0, 2, 7, 4, 8};
        const uint32_t sel = rd32(s, SYS_CONFIG_3A_FOCUS_REGIONS);
        uint32_t mask = 0;
        // A selected region gets weight 3, an unselected one 0. Select bits 0 and 5 mean regions 4
        // and 0, giving 0x300 | 0x3 = 0x303. No bits selected gives no weight at all.
        for (uint32_t i = 0; i < 9; ++i)
            if (sel & (1u << kBit[i])) mask |= 3u << (2 * i);
        w = (w & ~0x3FFFFu) | mask;
        break;
    }
    }
    t->af.af_param_1 = uint16_t(rd32(s, SYS_CONFIG_3A_FOCUS_STEPS));
    t->af.af_param_2 = s[SYS_CONFIG_3A_FOCUS_EXTRA_A];
    t->af.af_param_3 = s[SYS_CONFIG_3A_FOCUS_EXTRA_B];
    t->general.af_lock = uint8_t(int8_t(s[SYS_CONFIG_3A_FOCUS_FLAG]));
    return 0;
}

// The operator is | and not ||, so the four converters run whatever the others return.
int32_t MSP_3A_INC_ConfigToSettings(const uint8_t* s, Cam2ASettings* t) {
    return MSP_3A_INC_GeneralConfigToSettings(s, t) | MSP_3A_INC_AwbConfigToSettings(s, t) |
           MSP_3A_INC_AeConfigToSettings(s, t) | MSP_3A_INC_AfConfigToSettings(s, t);
}

// Differs from the one-camera version in the flicker values alone; white balance and focus share
// the same functions.
int32_t MSP_3A_stereo_INC_ConfigToSettings(const uint8_t* s, Cam2ASettings* t) {
    return MSP_3A_stereo_INC_GeneralConfigToSettings(s, t) | MSP_3A_INC_AwbConfigToSettings(s, t) |
           MSP_3A_stereo_INC_AeConfigToSettings(s, t) | MSP_3A_INC_AfConfigToSettings(s, t);
}

// ---- settings to configuration ----------------------------------------------------------

void MSP_3A_INC_ApplyConf(const Cam2ASettings* t, uint8_t* s) { general_out(t, s); }

// Narrower than the reading side: settings 11, 12, 14 and 15 are written as 0, so configuration
// modes 11, 13, 14 and 15 do not survive a round trip. 12 does, through 13.
void MSP_3A_INC_AwbSettingsToConfig(const Cam2ASettings* t, uint8_t* s) {
    if (!s || !t) return;
    wr32(s, SYS_CONFIG_3A_COLOUR_TEMPERATURE, t->awb.manual_value);
    s[SYS_CONFIG_3A_WB_FLAG] = t->general.awb_lock;
    const uint8_t m = t->awb.mode;
    s[SYS_CONFIG_3A_WB_MODE] = (m >= 1 && m <= 3) || (m >= 5 && m <= 10) ? m : m == 13 ? 12 : 0;
}

// Undoes MSP_3A_INC_AeConfigToSettings; words that were narrowed there come back without their
// high bits.
void MSP_3A_INC_AeSettingsToConfig(const Cam2ASettings* t, uint8_t* s) {
    if (!s || !t) return;
    const Cam2AAeSettings& a = t->ae;
    s[SYS_CONFIG_3A_EXPOSURE_MODE] = a.mode >= 1 && a.mode <= 5 ? a.mode : a.mode == 7 ? 6 : a.mode == 8 ? 7 : a.mode == 9 ? 8 : 0;
    s[SYS_CONFIG_3A_METERING] = a.spot_weighting == 1 || a.spot_weighting == 2 ? a.spot_weighting : 0;
    wr32(s, SYS_CONFIG_3A_SENSITIVITY, a.iso);
    wr32(s, SYS_CONFIG_3A_GAIN, a.gain);
    wr32(s, SYS_CONFIG_3A_LUMINANCE_TARGET, a.luma);
    wr32(s, SYS_CONFIG_3A_EXPOSURE_SPEED, a.speed);
    wr32(s, SYS_CONFIG_3A_EXPOSURE_SENSITIVITY, a.sensitivity);
    wr32(s, SYS_CONFIG_3A_APERTURE, a.aperture);
    // Drops the part below a millisecond: 40999 gives 40, and anything under 1000 gives 0.
    wr32(s, SYS_CONFIG_3A_EXPOSURE_TIME, a.exposure_time / 1000u);
    // Multiplied before dividing to keep the fraction: -5 gives -327680 / 10 = -32768, half an EV
    // down.
    wr32(s, SYS_CONFIG_3A_EV_COMPENSATION, uint32_t(int32_t(a.compensation) * 65536 / 10));
    s[SYS_CONFIG_3A_EXPOSURE_FLAG] = t->general.ae_lock;
}

// Region mode, region selection and the two extra bytes are not written, so the tree keeps what it
// had for them.
void MSP_3A_INC_AfSettingsToConfig(const Cam2ASettings* t, uint8_t* s) {
    if (!s || !t) return;
    const uint8_t fm = t->af.focus_mode;
    s[SYS_CONFIG_3A_FOCUS_MODE] = fm >= 1 && fm <= 9 ? fm : 0;
    wr32(s, SYS_CONFIG_3A_FOCUS_STEPS, t->af.af_param_1);
    s[SYS_CONFIG_3A_FOCUS_FLAG] = t->general.af_lock;
}

void MSP_3A_INC_SettingsToConfig(const Cam2ASettings* t, uint8_t* s) {
    MSP_3A_INC_ApplyConf(t, s);
    MSP_3A_INC_AwbSettingsToConfig(t, s);
    MSP_3A_INC_AeSettingsToConfig(t, s);
    MSP_3A_INC_AfSettingsToConfig(t, s);
}

void MSP_3A_stereo_INC_SettingsToConfig(const Cam2ASettings* t, uint8_t* s) { MSP_3A_INC_SettingsToConfig(t, s); }

// ---- configuration to the OpenMAX structures ------------------------------------------------

uint8_t* MSP_3A_INC_OmxConfigOf(uint8_t* root, uint32_t index) {
    // A linear search for the row with this index. The result points into the caller's tree, and
    // is null for a null root or an index without a row, so callers must test it.
    if (!root) return nullptr;
    for (uint32_t i = 0; i < CAM_CONFIG_TABLE_ROWS; ++i)
        if (CAM_CONFIG_TABLE[i].nIndex == index) return root + CAM_CONFIG_REGION_OFFSET + CAM_CONFIG_TABLE[i].nValueOffset;
    return nullptr;
}

}  // extern "C"

namespace {

// at counts bytes from the start of the structure. An index without a row drops the write
// silently.
void set_value(uint8_t* root, uint32_t index, uint32_t at, uint32_t v) {
    if (uint8_t* p = MSP_3A_INC_OmxConfigOf(root, index)) wr32(p, at, v);
}

// The vendor flag of the 3A groups (0x7F00002F): 1 when the group's flag byte is 1.
void set_group_flag(uint8_t* root, uint8_t flag) { set_value(root, OMX_VK_IndexConfig3ASwitch, 12, flag == 1 ? 1 : 0); }

}  // namespace

extern "C" {

void MSP_3A_INC_GeneralConfigToOmx(uint8_t* root) {
    if (!root) return;
    const uint8_t* s = root + SYS_CONFIG_OFFSET;
    set_value(root, OMX_IndexConfigCommonContrast, 12, rd32(s, SYS_CONFIG_CONTRAST));
    set_value(root, OMX_IndexConfigCommonBrightness, 12, rd32(s, SYS_CONFIG_BRIGHTNESS));
    set_value(root, OMX_IndexConfigCommonSaturation, 12, rd32(s, SYS_CONFIG_SATURATION));
    // Sharpness uses two words. A zero sets the one at 16 and leaves the value at 12 alone; a
    // nonzero value is written at 12 and leaves 16 alone.
    const uint32_t sharp = rd32(s, SYS_CONFIG_IMAGE_LEVEL);
    if (sharp) set_value(root, OMX_VK_IndexConfigImageLevel, 12, sharp);
    else set_value(root, OMX_VK_IndexConfigImageLevel, 16, 1);
    const uint8_t f = s[SYS_CONFIG_FLICKER];
    // 100 and 120 have no value here and fall to 0, like any other unlisted number.
    set_value(root, OMX_VK_IndexConfigFlickerCancel, 12, f == 1 ? 1 : f == 50 ? 2 : f == 60 ? 3 : 0);
    static const uint32_t kFilter[14] = {0,        kVendor1, 3,  kVendor2,    kVendor3,    kVendor4,    kVendor5,
                                         10,       kVendor6, 0,  0x7F00000Bu, 0x7F00000Cu, 0x7F00000Du, 0x7F00000Eu};
    const uint8_t e = s[SYS_CONFIG_IMAGE_FILTER];
    set_value(root, OMX_IndexConfigCommonImageFilter, 12, e < 14 ? kFilter[e] : 0);
    // Indexed by the configuration's scene: 11 gives 19, 12 shares 9 with scene 9, and 13 gives 0.
    // The size test below must match the table's length.
    static const uint8_t kScene[27] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 19, 9, 0,
                                       16, 17, 18, 20, 22, 23, 24, 25, 11, 12, 13, 14, 15};
    const uint8_t sc = s[SYS_CONFIG_IMAGE_MODE];
    set_value(root, OMX_VK_IndexConfigImageMode, 12, sc < 27 ? kScene[sc] : 0);
    // Any value but 2 gives 1, so an unset 0 does as well. This structure's value is at byte 8,
    // not 12.
    set_value(root, OMX_VK_IndexConfigFlashSwitch27, 8, s[SYS_CONFIG_FLASH_SWITCH27] != 2 ? 1 : 0);
    set_value(root, OMX_VK_IndexConfigFlashSwitch2B, 12, s[SYS_CONFIG_FLASH_SWITCH2B] != 2 ? 1 : 0);
    const uint8_t fl = s[SYS_CONFIG_FLASH_MODE];
    // The numbering differs on the two sides: 3 gives 4 and 4 gives 3, while 0, 5 and unknown
    // values give 2.
    set_value(root, OMX_IndexConfigFlashControl, 12, fl == 1 ? 1 : fl == 2 ? 0 : fl == 3 ? 4 : fl == 4 ? 3 : 2);
}

void MSP_3A_INC_WbConfigToOmx(uint8_t* root) {
    if (!root) return;
    const uint8_t* s = root + SYS_CONFIG_OFFSET;
    // Stays in force for modes without a case: 0, 4 and everything from 11 up.
    uint32_t v = OMX_WhiteBalControlAuto;
    switch (s[SYS_CONFIG_3A_WB_MODE]) {
    case 1: v = OMX_WhiteBalControlOff; break;
    case 2: v = OMX_WhiteBalControlTungsten; break;
    case 3: v = OMX_WhiteBalControlIncandescent; break;
    case 5: v = OMX_WhiteBalControlFluorescent; break;
    case 6: v = OMX_WhiteBalControlSunLight; break;
    case 7: v = OMX_WhiteBalControlCloudy; break;
    case 8: v = kVendor3; break;
    case 9: v = OMX_WhiteBalControlFlash; break;
    case 10: v = OMX_WhiteBalControlHorizon; break;
    default: break;
    }
    set_value(root, OMX_IndexConfigCommonWhiteBalance, offsetof(OMX_CONFIG_WHITEBALCONTROLTYPE, eWhiteBalControl), v);
    set_value(root, OMX_VK_IndexConfigWhiteBalanceValue, 12, rd32(s, SYS_CONFIG_3A_COLOUR_TEMPERATURE));
    set_group_flag(root, s[SYS_CONFIG_3A_WB_FLAG]);
}

void MSP_3A_INC_ExposureConfigToOmx(uint8_t* root) {
    if (!root) return;
    const uint8_t* s = root + SYS_CONFIG_OFFSET;
    const uint8_t m = s[SYS_CONFIG_3A_EXPOSURE_MODE];
    // Modes 1, 2, 3 and 7 have no control of their own here and stay automatic.
    uint32_t ctl = OMX_ExposureControlAuto;
    if (m == 4) ctl = OMX_ExposureControlSports;
    else if (m == 5) ctl = OMX_ExposureControlNight;
    else if (m == 6) ctl = OMX_ExposureControlBackLight;
    else if (m == 8) ctl = kVendor1;
    set_value(root, OMX_IndexConfigCommonExposure, offsetof(OMX_CONFIG_EXPOSURECONTROLTYPE, eExposureControl), ctl);
    // Without this structure the metering and the values are skipped, but the control above and
    // the group flag below are still set.
    if (uint8_t* ev = MSP_3A_INC_OmxConfigOf(root, OMX_IndexConfigCommonExposureValue)) {
        const uint8_t meter = s[SYS_CONFIG_3A_METERING];
        wr32(ev, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, eMetering),
             meter == 1 ? OMX_MeteringModeSpot : meter == 2 ? OMX_MeteringModeAverage : OMX_MeteringModeMatrix);
        wr32(ev, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, xEVCompensation), rd32(s, SYS_CONFIG_3A_EV_COMPENSATION));
        struct Pair {
            uint32_t from, value, flag;
        };
        // Three values handled alike: where each is read, where it is written, and which word says
        // that it is automatic.
        const Pair pairs[3] = {
            {SYS_CONFIG_3A_SENSITIVITY, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, nSensitivity),
             offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, bAutoSensitivity)},
            {SYS_CONFIG_3A_EXPOSURE_TIME, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, nShutterSpeedMsec),
             offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, bAutoShutterSpeed)},
            {SYS_CONFIG_3A_APERTURE, offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, nApertureFNumber),
             offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, bAutoAperture)},
        };
        for (const Pair& p : pairs) {
            const uint32_t v = rd32(s, p.from);
            // 0 means automatic: the flag is set and the old value stays in place. Any other value
            // clears the flag and is copied whole, so the time remains in milliseconds here.
            if (v == 0) {
                wr32(ev, p.flag, 1);
            } else {
                wr32(ev, p.flag, 0);
                wr32(ev, p.value, v);
            }
        }
    }
    set_group_flag(root, s[SYS_CONFIG_3A_EXPOSURE_FLAG]);
}

void MSP_3A_INC_FocusConfigToOmx(uint8_t* root) {
    if (!root) return;
    const uint8_t* s = root + SYS_CONFIG_OFFSET;
    // Indexed by focus mode. The vendor values do not follow the mode order, so a new mode needs
    // its own entry; a mode above 9 uses entry 0.
    static const uint32_t kFocus[10] = {OMX_IMAGE_FocusControlAutoLock, OMX_IMAGE_FocusControlOn,
                                        OMX_IMAGE_FocusControlAuto,     kVendor1,
                                        kVendor2,                       kVendor6,
                                        kVendor4,                       kVendor3,
                                        kVendor5,                       kVendor7};
    const uint8_t fm = s[SYS_CONFIG_3A_FOCUS_MODE];
    if (uint8_t* f = MSP_3A_INC_OmxConfigOf(root, OMX_IndexConfigFocusControl)) {
        wr32(f, offsetof(OMX_IMAGE_CONFIG_FOCUSCONTROLTYPE, eFocusControl), fm <= 9 ? kFocus[fm] : kFocus[0]);
        wr32(f, offsetof(OMX_IMAGE_CONFIG_FOCUSCONTROLTYPE, nFocusSteps), rd32(s, SYS_CONFIG_3A_FOCUS_STEPS));
    }
    set_group_flag(root, s[SYS_CONFIG_3A_FOCUS_FLAG]);
}

// The last three groups write the same vendor flag word, so white balance 1, exposure 1 and focus
// 0 leave it at 0.
void MSP_3A_INC_ConfigToOmx(uint8_t* root) {
    MSP_3A_INC_GeneralConfigToOmx(root);
    MSP_3A_INC_WbConfigToOmx(root);
    MSP_3A_INC_ExposureConfigToOmx(root);
    MSP_3A_INC_FocusConfigToOmx(root);  // last: its flag decides the vendor flag
}

void MSP_3A_stereo_INC_ConfigToOmx(uint8_t* root) { MSP_3A_INC_ConfigToOmx(root); }

}  // extern "C"
