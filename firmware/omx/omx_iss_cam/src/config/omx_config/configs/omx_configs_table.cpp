// The camera's configuration index table: 74 component rows, then the rows
// of ports 0 to 5, in the order that decides which row answers first, and
// their nodes laid out in the same order (3648 bytes).
#include "omx_cam_custom.h"
#include "omx_cam_indexes.h"
#include "omx_cam_rows.h"
#include "omx_iss_cam_private.h"

using namespace camrows;

namespace {

// Describes the configuration indexes as one compile-time array of rows, each giving an index, a
// port, a structure size, checks, defaults and, where plain storage is not enough, its own
// handlers. Small constexpr helpers build rows that share a shape. From that single array come the
// layout, the exported entry table and the lookup of an index's place, so the three agree as long
// as rows are changed only there. Computed gets answer from the component's state or SYS_CONFIG
// instead of the stored node.
constexpr uint32_t kMax = 0x7FFFFFFFu;  // the largest value with the top bit clear

// ---- checks that are not plain ranges ---------------------------------------------------

// Refused: the top bit set, or the Khronos range up to the first vendor value.
OMX_ERRORTYPE check_image_filter(const uint8_t* s) {
    // The upper bound is included: 0x7F000000 is refused and 0x7F000001 passes, as do values below
    // 0x6F000000.
    const uint32_t f = word_at(s, 12);
    return f >= 0x80000000u || (f >= 0x6F000000u && f <= 0x7F000000u) ? OMX_ErrorBadParameter : OMX_ErrorNone;
}

OMX_ERRORTYPE check_rotation(const uint8_t* s) {
    // Read as signed and compared with four exact values, so -90 and 360 are refused although they
    // name quarter turns.
    const int32_t r = int32_t(word_at(s, 12));
    return r == 0 || r == 90 || r == 180 || r == 270 ? OMX_ErrorNone : OMX_ErrorBadParameter;
}

// Only the two indexes whose changes are reported may be asked for.
OMX_ERRORTYPE check_callback_index(const uint8_t* s) {
    const uint32_t i = word_at(s, 12);
    // Another index is answered as an unsupported setting, the same result get_callback_request
    // gives for it.
    return i == OMX_IndexConfigCommonFocusStatus || i == OMX_CAM_CALLBACK_INDEX_VENDOR ? OMX_ErrorNone
                                                                                       : OMX_ErrorUnsupportedSetting;
}

// ---- computed gets ------------------------------------------------------------------------

// Focus status booleans, from byte 16 in this order.
enum Cell { kCenter, kLeft, kRight, kTop, kBottom, kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// The cells of the 3 x 3 grid (lines at 85 and 170) that the window reaches
// from its centre cell.
void focus_cells(const OMX_CAM_FOCUS_WINDOW& w, bool on[9]) {
    // The centre is the corner plus half the size, kept in 16 bits. A negative centre wraps to a
    // large number: top -10 and height 4 give 65528, which lands far past cell 8 and leaves all
    // nine cells off.
    const uint16_t cy = uint16_t(uint16_t(w.nTop) + w.nHeight / 2), cx = uint16_t(uint16_t(w.nLeft) + w.nWidth / 2);
    // Cells are numbered row by row. A centre at y 120 and x 40 is in row 1, column 0, which is
    // cell 3.
    const uint32_t cell = 3u * (cy / 85u) + cx / 85u;
    if (cell > 8) return;
    // The edges are kept as signed 32-bit values, so unlike the centre they do not wrap when the
    // window starts above or left of the grid.
    const int32_t top = w.nTop, left = w.nLeft, bottom = top + w.nHeight, right = left + w.nWidth;
    // In each case the centre's own cell is on, a direct neighbour is on when the matching edge
    // crosses its line, and a diagonal cell needs both crossings. A bottom or right edge exactly
    // on a line counts as crossing it, while a top or left edge on the line does not.
    switch (cell) {
    // Cells two steps away need no test for a window that starts at 0 or later: a centre of at
    // most 84 keeps the far edge at 169 or less, short of the line at 170.
    case 0:
        on[kTopLeft] = true;
        on[kLeft] = bottom >= 85;
        on[kTop] = right >= 85;
        on[kCenter] = on[kLeft] && on[kTop];
        break;
    // With left 70, width 80, top 0 and height 90 the centre is (110, 45). The left edge is below
    // 85 and the bottom edge of 90 is past 85, so the top, top left, centre and left cells are on.
    case 1:
        on[kTop] = true;
        on[kCenter] = bottom >= 85;
        on[kTopRight] = right >= 170;
        on[kTopLeft] = left < 85;
        // Reuses the two results above, so those assignments must come first; the other cases
        // depend on the same order.
        on[kLeft] = on[kTopLeft] && on[kCenter];
        on[kRight] = on[kTopRight] && on[kCenter];
        break;
    case 2:
        on[kTopRight] = true;
        on[kRight] = bottom >= 85;
        on[kTop] = left < 170;
        on[kCenter] = on[kRight] && on[kTop];
        break;
    case 3:
        on[kLeft] = true;
        on[kTopLeft] = top < 85;
        on[kBottomLeft] = bottom >= 170;
        on[kCenter] = right >= 85;
        on[kTop] = on[kTopLeft] && on[kCenter];
        on[kBottom] = on[kBottomLeft] && on[kCenter];
        break;
    // With left 60, top 100, width 60 and height 40 the centre is (90, 120). Only the left edge
    // crosses a line, so the centre and left cells are on.
    case 4:
        on[kCenter] = true;
        on[kTop] = top < 85;
        on[kBottom] = bottom >= 170;
        on[kLeft] = left < 85;
        on[kRight] = right >= 170;
        on[kTopLeft] = on[kTop] && on[kLeft];
        on[kTopRight] = on[kTop] && on[kRight];
        on[kBottomLeft] = on[kBottom] && on[kLeft];
        on[kBottomRight] = on[kBottom] && on[kRight];
        break;
    case 5:
        on[kRight] = true;
        on[kTopRight] = top < 85;
        on[kBottomRight] = bottom >= 170;
        on[kCenter] = left < 170;
        on[kTop] = on[kTopRight] && on[kCenter];
        on[kBottom] = on[kBottomRight] && on[kCenter];
        break;
    case 6:
        on[kBottomLeft] = true;
        on[kLeft] = top < 170;
        on[kBottom] = right >= 85;
        on[kCenter] = on[kLeft] && on[kBottom];
        break;
    case 7:
        on[kBottom] = true;
        on[kCenter] = top < 170;
        on[kBottomLeft] = left < 85;
        on[kBottomRight] = right >= 170;
        on[kLeft] = on[kBottomLeft] && on[kCenter];
        on[kRight] = on[kBottomRight] && on[kCenter];
        break;
    // Only cell 8 gets here, because larger numbers returned before the switch.
    default:
        on[kBottomRight] = true;
        on[kRight] = top < 170;
        on[kBottom] = left < 170;
        on[kCenter] = on[kRight] && on[kBottom];
        break;
    }
}

// From the component's focus state and window; the node is not read.
OMX_ERRORTYPE get_focus_status(const Call& c, uint8_t* s, const uint8_t*) {
    const OMX_CAM_PRIVATE* pvt = private_of(c);
    if (!pvt) return OMX_ErrorUndefined;
    // Indexed by the component's focus state: 0 is a request, 1 unable to reach, 2 reached, and
    // both 3 and 4 read as off.
    static const uint32_t kStatus[] = {OMX_FocusStatusRequest, OMX_FocusStatusUnableToReach, OMX_FocusStatusReached,
                                       OMX_FocusStatusOff, OMX_FocusStatusOff};
    // The bound keeps the index inside the five entries; for a larger state, word 12 stays as the
    // caller gave it.
    if (pvt->nFocusState < 5) set_word_at(s, 12, kStatus[pvt->nFocusState]);
    bool on[9] = {};
    // Cells are worked out only for a reached focus. In the other cases the array stays false and
    // the loop writes nine zeros over the caller's words.
    if (word_at(s, 12) == OMX_FocusStatusReached) focus_cells(pvt->tFocusWindow, on);
    // The nine words run from byte 16 to byte 51, which fills the row's 52 bytes in the order of
    // the Cell values. Reordering that enum would change what the host reads.
    for (uint32_t i = 0; i < 9; ++i) set_word_at(s, 16 + 4 * i, on[i] ? 1u : 0u);
    return OMX_ErrorNone;
}

// From the callback flag of the requested index in SYS_CONFIG.
OMX_ERRORTYPE get_callback_request(const Call& c, uint8_t* s, const uint8_t*) {
    const uint8_t* sys = root_of(c) + SYS_CONFIG_OFFSET;
    const uint32_t index = word_at(s, 12);
    uint8_t flag;
    if (index == OMX_IndexConfigCommonFocusStatus)
        flag = sys[SYS_CONFIG_CALLBACK_FOCUS_STATUS];
    else if (index == OMX_CAM_CALLBACK_INDEX_VENDOR)
        flag = sys[SYS_CONFIG_CALLBACK_VENDOR];
    else {
        // The answer word is cleared even on this error path, so the caller does not read its own
        // old value as a flag.
        set_word_at(s, 16, 0);
        return OMX_ErrorUnsupportedSetting;
    }
    // The flag byte can hold a nonzero value other than 1, so it is reduced to 0 or 1 for the
    // caller.
    set_word_at(s, 16, flag ? 1u : 0u);
    return OMX_ErrorNone;
}

// The component's current focus window; the node is not read, and nSize,
// nVersion, nPortIndex and w12 stay as the caller gave them.
OMX_ERRORTYPE get_focus_window(const Call& c, uint8_t* s, const uint8_t*) {
    const OMX_CAM_PRIVATE* pvt = private_of(c);
    if (!pvt) return OMX_ErrorUndefined;
    // Widened through a signed type, so a left of -5 is written as 0xFFFFFFFB and reads back as
    // -5, in keeping with the signed range the row checks.
    set_word_at(s, 16, uint32_t(int32_t(pvt->tFocusWindow.nLeft)));
    set_word_at(s, 20, uint32_t(int32_t(pvt->tFocusWindow.nTop)));
    set_word_at(s, 24, pvt->tFocusWindow.nWidth);
    set_word_at(s, 28, pvt->tFocusWindow.nHeight);
    return OMX_ErrorNone;
}

// The caller's data item's bit of the extra-data mask in SYS_CONFIG; 0 for
// an item outside the range. The node is not read.
OMX_ERRORTYPE get_extra_data_enable(const Call& c, uint8_t* s, const uint8_t*) {
    const uint32_t item = word_at(s, 12);
    uint32_t on = 0;
    // The range test has to come before the subtraction: it keeps the shift between 0 and 16,
    // whereas an item below 0x7F000001 would wrap to a huge shift count.
    if (item >= 0x7F000001u && item <= 0x7F000011u) {
        const uint32_t mask = word_at(root_of(c) + SYS_CONFIG_OFFSET, SYS_CONFIG_EXTRA_DATA_MASK);
        // Item 0x7F000001 is bit 0, so 0x7F000005 reads bit 4 and 0x7F000011 reads bit 16.
        on = (mask >> (item - 0x7F000001u)) & 1u;
    }
    set_word_at(s, 20, on);
    return OMX_ErrorNone;
}

// The component's four state words; the node is not read.
OMX_ERRORTYPE get_cam_status(const Call& c, uint8_t* s, const uint8_t*) {
    const OMX_CAM_PRIVATE* pvt = private_of(c);
    if (!pvt) return OMX_ErrorUndefined;
    // The words go to bytes 12, 16, 20 and 24, ending exactly at the row's 28 bytes.
    for (uint32_t i = 0; i < 4; ++i) set_word_at(s, 12 + 4 * i, pvt->aStateWords[i]);
    return OMX_ErrorNone;
}

// ---- the rows --------------------------------------------------------------------------

constexpr Check U(uint16_t off, uint32_t lo, uint32_t hi) { return {off, kU32, lo, hi}; }
// Signed limits are stored as their 32-bit patterns, -100 as 0xFFFFFF9C, so the kind kS32 is what
// marks them as signed. Using U for such a field would turn the lower limit into a huge unsigned
// number.
constexpr Check S(uint16_t off, int32_t lo, int32_t hi) { return {off, kS32, uint32_t(lo), uint32_t(hi)}; }
// Refuses one single value; the last field is not a limit here and is set to 0.
constexpr Check Not(uint16_t off, uint32_t refused) { return {off, kNot32, refused, 0}; }
constexpr Check Bool(uint16_t off) { return U(off, 0, 1); }
// Covers just the one byte at the offset, so the other three bytes of its word are left unchecked.
constexpr Check B(uint16_t off, uint32_t lo, uint32_t hi) { return {off, kU8, lo, hi}; }
constexpr Check Pos(uint16_t off) { return U(off, 0, kMax); }  // top bit clear

// A row whose structure the table stores and returns as it comes.
constexpr Row V(uint32_t index, uint16_t size, int8_t port = kComponent) { return Row{index, port, size}; }

// The allowed angles do not form a range, so this row uses a check function in place of limits.
constexpr Row kCommonRotate(int8_t p) { return Row{OMX_IndexConfigCommonRotate, p, 16, 0, {}, {}, check_rotation}; }
constexpr Row kCommonMirror(int8_t p) { return Row{OMX_IndexConfigCommonMirror, p, 16, 0, {U(12, 0, 3)}}; }
constexpr Row kCaptureMode(int8_t p) {
    return Row{OMX_IndexConfigCaptureMode, p, 24, 0, {Bool(12), Bool(16)}};
}
// The position has limits and a default of 0, while the width and height default to the largest
// value with the top bit clear and are not checked.
constexpr Row kOutputCrop(int8_t p) {
    return Row{OMX_IndexConfigCommonOutputCrop, p, 28, 0, {U(12, 0, kMax), U(16, 0, kMax)}, {Def(20, kMax), Def(24, kMax)}};
}
constexpr Row kChannelName(int8_t p) { return V(OMX_VK_IndexConfigChannelName, 16, p); }
constexpr Row kPortOptions(int8_t p) { return Row{OMX_VK_IndexConfigPortOptions, p, 24, 0, {Bool(12), Bool(16)}}; }

// Rows of one or two 0/1 words, and the level rows (-100 to 100, then 0/1).
constexpr Row Sw(uint32_t index, uint16_t size, uint16_t off, uint32_t def = 0) {
    // A default of 0 leaves the default slot empty; only a nonzero one, such as the 1 of
    // OMX_VK_IndexConfigCamSwitch17, makes an entry.
    return Row{index, kComponent, size, 0, {Bool(off)}, {def ? Def(off, def) : Def()}};
}
constexpr Row Sw2(uint32_t index) { return Row{index, kComponent, 20, 0, {Bool(12), Bool(16)}}; }
constexpr Row Level(uint32_t index, uint32_t def16 = 0) {
    return Row{index, kComponent, 20, 0, {S(12, -100, 100), Bool(16)}, {def16 ? Def(16, def16) : Def()}};
}
// Only the last word of the 64 bytes is checked; the 60 bytes before it are stored as they come.
constexpr Row Table(uint32_t index) { return Row{index, kComponent, 64, 0, {Bool(60)}}; }
constexpr Row FocusWindow(uint32_t index) {
    // The position may be negative but the size may not, hence the mix of signed and unsigned
    // limits. Both rows made here share get_focus_window, so they return the same current window
    // whatever was set through either.
    return Row{index, kComponent, 32, 0, {S(16, -255, 255), S(20, -255, 255), U(24, 0, 255), U(28, 0, 255)}, {},
               nullptr, get_focus_window};
}
// The port-4 regions: the position words need their top bit clear.
constexpr Row Region4(uint32_t index, std::array<Def, kDefs> defs = {Def(44, 1)}) {
    // A defs argument replaces the usual default as a whole. A row that passes its own has to
    // repeat Def(44, 1) if it still wants it, as OMX_VK_IndexConfigCamRegion3D does.
    return Row{index, 4, 52, 0, {Bool(12), Bool(16), Pos(28), Pos(32), B(44, 0, 4)}, defs};
}
constexpr Row Flags3A(uint32_t index) { return Row{index, kComponent, 24, 0, {Bool(12), Bool(16), Bool(20)}}; }
constexpr Row Mode3(uint32_t index) { return Row{index, kComponent, 16, 0, {U(12, 0, 2)}}; }

constexpr std::array<Row, CAM_CONFIG_TABLE_ROWS> kRows = {{
    // ---- component ----
    Row{OMX_IndexConfigCommonImageFilter, kComponent, 16, 0, {}, {}, check_image_filter},
    Row{OMX_IndexConfigCapturing, kComponent, 12, 0, {Bool(8)}},
    Row{OMX_IndexConfigCommonDigitalZoom, kComponent, 20, 0, {U(12, 0x10000, 0xE0000), U(16, 0x10000, 0xE0000)},
        {Def(12, 0x10000), Def(16, 0x10000)}},
    Row{OMX_IndexAutoPauseAfterCapture, kComponent, 12, 0, {Bool(8)}},
    Row{OMX_IndexConfigCommonBrightness, kComponent, 16, 0, {U(12, 0, 100)}, {Def(12, 50)}},
    Row{OMX_IndexConfigCommonColorEnhancement, kComponent, 20, 0, {Bool(12)}, {Def(16, 0x7F7F)}},  // U, V 127
    Row{OMX_IndexConfigCommonContrast, kComponent, 16, 0, {S(12, -100, 100)}},
    Row{OMX_IndexConfigCommonExposure, kComponent, 16, 0, {U(12, 0, kMax)}, {Def(12, OMX_ExposureControlAuto)}},
    Row{OMX_VK_IndexConfigSensorSelect, kComponent, 16, 0, {}, {}, nullptr, get_sensor_select, set_sensor_select,
        default_sensor_select},
    Row{OMX_IndexConfigCommonExposureValue, kComponent, 44, 0,
        {U(12, 0, 2), Not(16, 0x80000000u), Bool(24), U(28, 1, 5000), Bool(32), U(36, 100, 3200), Bool(40)},
        {Def(24, 1), Def(28, 60), Def(32, 1), Def(36, 100), Def(40, 1)}},
    Row{OMX_VK_IndexConfigShutterSensitivity, kComponent, 24, 0, {Bool(12), U(16, 1, 5000), U(20, 100, 3200)},
        {Def(12, 1), Def(16, 60), Def(20, 100)}},
    Row{OMX_IndexConfigCommonFocusRegion, kComponent, 48, 0,
        {Bool(12), Bool(16), Bool(20), Bool(24), Bool(28), Bool(32), Bool(36), Bool(40), Bool(44)}, {Def(12, 1)}},
    Row{OMX_IndexConfigCommonFocusStatus, kComponent, 52, kReadOnly, {}, {Def(16, 1)}, nullptr, get_focus_status},
    Row{OMX_IndexConfigCommonOpticalZoom, kComponent, 20, 0, {U(12, 0, 0xE0000), U(16, 0, 0xE0000)}},
    Row{OMX_IndexConfigCommonSaturation, kComponent, 16, 0, {S(12, -100, 100)}},
    Row{OMX_IndexConfigCommonWhiteBalance, kComponent, 16, 0, {U(12, 0, 0x7F000005)}, {Def(12, OMX_WhiteBalControlAuto)}},
    Row{OMX_IndexConfigFocusControl, kComponent, 24, 0, {U(12, 0, 0x7F000007), U(16, 0, 100)},
        {Def(12, OMX_IMAGE_FocusControlOff)}},
    Row{OMX_IndexConfigFlashControl, kComponent, 16, 0, {U(12, 0, 5)}, {Def(12, OMX_IMAGE_FlashControlAuto)}},
    Row{OMX_IndexConfigCommonFrameStabilisation, kComponent, 16, 0, {Bool(12)}},
    V(OMX_IndexConfigCommonColorFormatConversion, 64),
    Sw(OMX_VK_IndexConfigCamSwitch21, 16, 12),
    Level(OMX_VK_IndexConfigCamLevel33),
    Row{OMX_VK_IndexConfigCamSelect1D, kComponent, 20, 0, {U(12, 0, 4), U(16, 0, 2)}},
    Table(OMX_VK_IndexConfigCamTable36),
    Table(OMX_VK_IndexConfigCamTable37),
    Row{OMX_VK_IndexConfigCamSelect1C, kComponent, 20, 0, {U(12, 0, 4), U(16, 0, 2)}},
    Level(OMX_VK_IndexConfigCamLevel32),
    Level(OMX_VK_IndexConfigCamLevel34),
    Sw(OMX_VK_IndexConfigCamSwitch26, 12, 8),
    Row{OMX_VK_IndexConfigCamBlock1A, kComponent, 16, 0, {}, {Def(12, 0xFF)}},
    V(OMX_VK_IndexConfigCamBlock1B, 16),
    Row{OMX_VK_IndexConfigCamRegion40, kComponent, 36, 0, {Bool(12), Pos(16), Pos(20), B(32, 0, 1)}},
    Row{OMX_VK_IndexConfigFlickerCancel, kComponent, 16, 0, {U(12, 0, 3)}},
    Sw(OMX_VK_IndexConfigFlashSwitch2B, 16, 12),
    FocusWindow(OMX_VK_IndexConfigFocusWindow4F),
    Sw2(OMX_VK_IndexConfig3ASwitch),
    Level(OMX_VK_IndexConfigCamLevel30),
    Sw2(OMX_VK_IndexConfigExposureSwitch),
    Row{OMX_VK_IndexConfigCamRegion3A, kComponent, 52, 0,
        {Bool(12), Bool(16), Not(28, 0x80000000u), Not(32, 0x80000000u), B(44, 0, 4)}, {Def(44, 1)}},
    Sw2(OMX_VK_IndexConfigFocusSwitch),
    Sw(OMX_VK_IndexConfigCamSwitch47, 12, 8),
    Sw2(OMX_VK_IndexConfigWhiteBalanceSwitch),
    Row{OMX_VK_IndexConfigZoomValue, kComponent, 16, 0, {}, {Def(12, 0xFF)}},
    V(OMX_VK_IndexConfigCamBlock1F, 16),
    Sw(OMX_VK_IndexConfigFlashSwitch27, 12, 8),
    Row{OMX_VK_IndexConfigCamRegion49, kComponent, 36, 0, {Pos(12), Pos(16), U(32, 0, 2)}},
    Row{OMX_VK_IndexConfigCamSwitch44, kComponent, 20, 0, {Bool(16)}},
    Sw(OMX_VK_IndexConfigCamSwitch17, 16, 12, 1),
    Level(OMX_VK_IndexConfigImageLevel, 1),
    Sw(OMX_VK_IndexConfigCamSwitch29, 12, 8),
    Row{OMX_VK_IndexConfigCamLimits20, kComponent, 36, 0, {B(12, 0, 2)},
        {Def(16, kMax), Def(20, kMax), Def(24, 0xFF), Def(28, 0xF), Def(32, 0xFFF)}},
    Sw(OMX_VK_IndexConfigCamSwitch41, 12, 8, 1),
    Row{OMX_VK_IndexConfigCamSwitch28, kComponent, 24, 0, {Bool(12)}, {Def(16, 15), Def(20, 15)}},
    V(OMX_VK_IndexConfigCamBlock35, 60),
    Row{OMX_VK_IndexConfigCamSwitch18, kComponent, 20, 0, {B(12, 0, 1)}},
    Sw(OMX_VK_IndexConfigCamSwitch23, 12, 8),
    FocusWindow(OMX_VK_IndexConfigFocusWindow2A),
    Table(OMX_VK_IndexConfigCamTable38),
    Sw(OMX_VK_IndexConfigCamSwitch48, 12, 8),
    Sw(OMX_VK_IndexConfigSystemSwitch, 12, 8),
    Row{OMX_VK_IndexConfigExtraDataEnable, kComponent, 24, 0, {U(12, 0x7F000001u, 0x7F000011u), U(16, 0, 2), Bool(20)},
        {Def(12, 0x7F000001u)}, nullptr, get_extra_data_enable},
    Row{OMX_VK_IndexConfigWhiteBalanceValue, kComponent, 16, 0, {U(12, 2020, 7100)}, {Def(12, 7100)}},
    Row{OMX_VK_IndexConfigFocusSelect, kComponent, 16, 0, {U(12, 0, 4)}},
    Row{uint32_t(OMX_IndexConfigCallbackRequest), kComponent, 20, 0, {Bool(16)}, {Def(12, 0x01000000)},
        check_callback_index, get_callback_request},
    Row{OMX_VK_IndexConfigCameraDescription, kComponent, 20, kReadOnly, {}, {}, nullptr, get_camera_description},
    Row{OMX_VK_IndexConfigImageMode, kComponent, 16, 0, {U(12, 0, 25)}},
    Flags3A(OMX_VK_IndexConfig3AFlags66),
    Flags3A(OMX_VK_IndexConfig3AFlags67),
    Mode3(OMX_VK_IndexConfigSystemMode6B),
    Mode3(OMX_VK_IndexConfigSystemMode6C),
    Row{OMX_VK_IndexConfigVariableFrameRate, kComponent, 16, 0, {}, {Def(12, 0x7F000001u)}, nullptr,
        get_variable_frame_rate, set_variable_frame_rate},
    Row{OMX_VK_IndexConfigCamSettings60, kComponent, 40, 0, {U(12, 0, kMax), S(16, -500, 500), Bool(36)},
        {Def(12, 1), Def(16, uint32_t(-30))}},
    Row{OMX_VK_IndexConfigCamStatus70, kComponent, 28, 0, {Not(24, 0x80000000u)}, {}, nullptr, get_cam_status},
    // The imaging stages' switches: five booleans and the noise filter's mode.
    Row{OMX_VK_IndexConfigImagingStages, kComponent, 36, 0, {Bool(12), Bool(16), U(20, 0, 2), Bool(24), Bool(28), Bool(32)}},
    // ---- ports 0 and 1 ----
    kChannelName(0), kPortOptions(0),
    kChannelName(1), kPortOptions(1),
    // ---- ports 2 and 3 ----
    kCommonRotate(2), kCommonMirror(2), kCaptureMode(2), kOutputCrop(2), kChannelName(2), kPortOptions(2),
    kCommonRotate(3), kCommonMirror(3), kCaptureMode(3), kOutputCrop(3), kChannelName(3), kPortOptions(3),
    // ---- port 4 ----
    Row{OMX_VK_IndexConfigCamRegion3F, 4, 48, 0, {Bool(12), Bool(20), Pos(28), Pos(32), U(44, 0, 2)}},
    Region4(OMX_VK_IndexConfigCamRegion3B),
    Region4(OMX_VK_IndexConfigCamRegion3D, {Def(36, 80000), Def(40, 20), Def(44, 1)}),
    Region4(OMX_VK_IndexConfigCamRegion3E), Region4(OMX_VK_IndexConfigCamRegion50), Region4(OMX_VK_IndexConfigCamRegion3C),
    kChannelName(4), kPortOptions(4),
    // ---- port 5 ----
    kCommonRotate(5), kCommonMirror(5), kOutputCrop(5), kCaptureMode(5), 
    Row{OMX_VK_IndexConfigCamSetup22, 5, 88, 0, {Bool(20), Bool(24), U(40, 0, 6), U(44, 0, 9)}},
    Row{OMX_VK_IndexConfigCamSwitch24, 5, 16, 0, {Bool(12)}},
    Row{OMX_VK_IndexConfigCamMode42, 5, 16, 0, {B(12, 0, 2)}, {Def(12, 2)}}, kChannelName(5), kPortOptions(5),
    Row{OMX_VK_IndexConfigSharedBuffer, 5, 20, 0, {}, {}, nullptr, get_shared_buffer, set_shared_buffer},
}};

// Computed at compile time, so the two conditions below stop the build instead of failing on the
// device.
constexpr auto kLayout = layout_of(kRows);
// A component row added after the port rows, or a port block out of sequence, is caught here.
static_assert(kLayout.ordered, "component rows first, then the ports in order");
// Adding a row or changing a structure's size shifts the nodes after it and changes the total, so
// the region size has to be updated along with the rows.
static_assert(kLayout.size == CAM_CONFIG_REGION_SIZE, "the configuration region is 3648 bytes");

// Generated from kRows itself, so the entries need no edits of their own when a row changes.
constexpr auto kEntries = table_of<kRows>();

}  // namespace

namespace camrows {
// Searches the same rows that the entries are built from and passes the region's offset as the
// base of the places.
Place config_place(uint32_t index, int port) { return place_in(kRows, CAM_CONFIG_REGION_OFFSET, index, port); }
}  // namespace camrows

extern "C" {
// A bare pointer to the first entry carries no length, so code that walks the table needs the row
// count separately. The entries have static storage, so the pointer stays valid for the whole run.
const OMX_CAM_INDEX_ENTRY* const CAM_CONFIG_TABLE = kEntries.data();
}
