// The camera's configuration index table: 73 component rows, then the rows
// of ports 0 to 5, in the order that decides which row answers first, and
// their nodes laid out in the same order (3604 bytes).
#include "omx_cam_indexes.h"
#include "omx_cam_rows.h"
#include "omx_iss_cam_private.h"

using namespace camrows;

namespace {

constexpr uint32_t kMax = 0x7FFFFFFFu;  // the largest value with the top bit clear

// ---- checks that are not plain ranges ---------------------------------------------------

// Refused: the top bit set, or the Khronos range up to the first vendor value.
OMX_ERRORTYPE check_image_filter(const uint8_t* s) {
    const uint32_t f = word_at(s, 12);
    return f >= 0x80000000u || (f >= 0x6F000000u && f <= 0x7F000000u) ? OMX_ErrorBadParameter : OMX_ErrorNone;
}

OMX_ERRORTYPE check_rotation(const uint8_t* s) {
    const int32_t r = int32_t(word_at(s, 12));
    return r == 0 || r == 90 || r == 180 || r == 270 ? OMX_ErrorNone : OMX_ErrorBadParameter;
}

// Only the two indexes whose changes are reported may be asked for.
OMX_ERRORTYPE check_callback_index(const uint8_t* s) {
    const uint32_t i = word_at(s, 12);
    return i == OMX_IndexConfigCommonFocusStatus || i == OMX_CAM_CALLBACK_INDEX_VENDOR ? OMX_ErrorNone
                                                                                       : OMX_ErrorUnsupportedSetting;
}

// ---- computed gets ------------------------------------------------------------------------

OMX_CAM_PRIVATE* private_of(const Call& c) {
    return c.sub && c.sub->hComponent ? OMX_CAM_PrivateOf(c.sub->hComponent) : nullptr;
}

// Focus status booleans, from byte 16 in this order.
enum Cell { kCenter, kLeft, kRight, kTop, kBottom, kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// The cells of the 3 x 3 grid (lines at 85 and 170) that the window reaches
// from its centre cell.
void focus_cells(const OMX_CAM_FOCUS_WINDOW& w, bool on[9]) {
    const uint16_t cy = uint16_t(uint16_t(w.nTop) + w.nHeight / 2), cx = uint16_t(uint16_t(w.nLeft) + w.nWidth / 2);
    const uint32_t cell = 3u * (cy / 85u) + cx / 85u;
    if (cell > 8) return;
    const int32_t top = w.nTop, left = w.nLeft, bottom = top + w.nHeight, right = left + w.nWidth;
    switch (cell) {
    case 0:
        on[kTopLeft] = true;
        on[kLeft] = bottom >= 85;
        on[kTop] = right >= 85;
        on[kCenter] = on[kLeft] && on[kTop];
        break;
    case 1:
        on[kTop] = true;
        on[kCenter] = bottom >= 85;
        on[kTopRight] = right >= 170;
        on[kTopLeft] = left < 85;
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
    static const uint32_t kStatus[] = {OMX_FocusStatusRequest, OMX_FocusStatusUnableToReach, OMX_FocusStatusReached,
                                       OMX_FocusStatusOff, OMX_FocusStatusOff};
    if (pvt->nFocusState < 5) set_word_at(s, 12, kStatus[pvt->nFocusState]);
    bool on[9] = {};
    if (word_at(s, 12) == OMX_FocusStatusReached) focus_cells(pvt->tFocusWindow, on);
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
        set_word_at(s, 16, 0);
        return OMX_ErrorUnsupportedSetting;
    }
    set_word_at(s, 16, flag ? 1u : 0u);
    return OMX_ErrorNone;
}

// ---- the rows --------------------------------------------------------------------------

constexpr Check U(uint16_t off, uint32_t lo, uint32_t hi) { return {off, kU32, lo, hi}; }
constexpr Check S(uint16_t off, int32_t lo, int32_t hi) { return {off, kS32, uint32_t(lo), uint32_t(hi)}; }
constexpr Check Not(uint16_t off, uint32_t refused) { return {off, kNot32, refused, 0}; }
constexpr Check Bool(uint16_t off) { return U(off, 0, 1); }

// A row whose structure the table stores and returns as it comes.
constexpr Row V(uint32_t index, uint16_t size, int8_t port = kComponent) { return Row{index, port, size}; }

constexpr Row kCommonRotate(int8_t p) { return Row{OMX_IndexConfigCommonRotate, p, 16, 0, {}, {}, check_rotation}; }
constexpr Row kCommonMirror(int8_t p) { return Row{OMX_IndexConfigCommonMirror, p, 16, 0, {U(12, 0, 3)}}; }
constexpr Row kCaptureMode(int8_t p) {
    return Row{OMX_IndexConfigCaptureMode, p, 24, 0, {Bool(12), Bool(16)}};
}
constexpr Row kOutputCrop(int8_t p) {
    return Row{OMX_IndexConfigCommonOutputCrop, p, 28, 0, {U(12, 0, kMax), U(16, 0, kMax)}, {Def(20, kMax), Def(24, kMax)}};
}
constexpr Row kChannelName(int8_t p) { return V(OMX_VK_IndexConfigChannelName, 16, p); }
constexpr Row kPortOptions(int8_t p) { return V(OMX_VK_IndexConfigPortOptions, 24, p); }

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
    V(OMX_VK_IndexConfigSensorSelect, 16),
    Row{OMX_IndexConfigCommonExposureValue, kComponent, 44, 0,
        {U(12, 0, 2), Not(16, 0x80000000u), Bool(24), U(28, 1, 5000), Bool(32), U(36, 100, 3200), Bool(40)},
        {Def(24, 1), Def(28, 60), Def(32, 1), Def(36, 100), Def(40, 1)}},
    V(OMX_VK_IndexConfigShutterSensitivity, 24),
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
    V(OMX_VK_IndexConfigCamSwitch21, 16),
    V(OMX_VK_IndexConfigCamLevel33, 20),
    V(OMX_VK_IndexConfigCamSelect1D, 20),
    V(OMX_VK_IndexConfigCamTable36, 64),
    V(OMX_VK_IndexConfigCamTable37, 64),
    V(OMX_VK_IndexConfigCamSelect1C, 20),
    V(OMX_VK_IndexConfigCamLevel32, 20),
    V(OMX_VK_IndexConfigCamLevel34, 20),
    V(OMX_VK_IndexConfigCamSwitch26, 12),
    V(OMX_VK_IndexConfigCamBlock1A, 16),
    V(OMX_VK_IndexConfigCamBlock1B, 16),
    V(OMX_VK_IndexConfigCamRegion40, 36),
    V(OMX_VK_IndexConfigFlickerCancel, 16),
    V(OMX_VK_IndexConfigFlashSwitch2B, 16),
    V(OMX_VK_IndexConfigFocusWindow4F, 32),
    V(OMX_VK_IndexConfig3ASwitch, 20),
    V(OMX_VK_IndexConfigCamLevel30, 20),
    V(OMX_VK_IndexConfigExposureSwitch, 20),
    V(OMX_VK_IndexConfigCamRegion3A, 52),
    V(OMX_VK_IndexConfigFocusSwitch, 20),
    V(OMX_VK_IndexConfigCamSwitch47, 12),
    V(OMX_VK_IndexConfigWhiteBalanceSwitch, 20),
    V(OMX_VK_IndexConfigZoomValue, 16),
    V(OMX_VK_IndexConfigCamBlock1F, 16),
    V(OMX_VK_IndexConfigFlashSwitch27, 12),
    V(OMX_VK_IndexConfigCamRegion49, 36),
    V(OMX_VK_IndexConfigCamSwitch44, 20),
    V(OMX_VK_IndexConfigCamSwitch17, 16),
    V(OMX_VK_IndexConfigImageLevel, 20),
    V(OMX_VK_IndexConfigCamSwitch29, 12),
    V(OMX_VK_IndexConfigCamLimits20, 36),
    V(OMX_VK_IndexConfigCamSwitch41, 12),
    V(OMX_VK_IndexConfigCamSwitch28, 24),
    V(OMX_VK_IndexConfigCamBlock35, 60),
    V(OMX_VK_IndexConfigCamSwitch18, 20),
    V(OMX_VK_IndexConfigCamSwitch23, 12),
    V(OMX_VK_IndexConfigFocusWindow2A, 32),
    V(OMX_VK_IndexConfigCamTable38, 64),
    V(OMX_VK_IndexConfigCamSwitch48, 12),
    V(OMX_VK_IndexConfigSystemSwitch, 12),
    V(OMX_VK_IndexConfigExtraDataEnable, 24),
    V(OMX_VK_IndexConfigWhiteBalanceValue, 16),
    V(OMX_VK_IndexConfigFocusSelect, 16),
    Row{uint32_t(OMX_IndexConfigCallbackRequest), kComponent, 20, 0, {Bool(16)}, {Def(12, 0x01000000)},
        check_callback_index, get_callback_request},
    Row{OMX_VK_IndexConfigCameraDescription, kComponent, 20, kReadOnly},
    V(OMX_VK_IndexConfigImageMode, 16),
    V(OMX_VK_IndexConfig3AFlags66, 24),
    V(OMX_VK_IndexConfig3AFlags67, 24),
    V(OMX_VK_IndexConfigSystemMode6B, 16),
    V(OMX_VK_IndexConfigSystemMode6C, 16),
    V(OMX_VK_IndexConfigVariableFrameRate, 16),
    V(OMX_VK_IndexConfigCamSettings60, 40),
    V(OMX_VK_IndexConfigCamStatus70, 28),
    // ---- ports 0 and 1 ----
    kChannelName(0), kPortOptions(0),
    kChannelName(1), kPortOptions(1),
    // ---- ports 2 and 3 ----
    kCommonRotate(2), kCommonMirror(2), kCaptureMode(2), kOutputCrop(2), kChannelName(2), kPortOptions(2),
    kCommonRotate(3), kCommonMirror(3), kCaptureMode(3), kOutputCrop(3), kChannelName(3), kPortOptions(3),
    // ---- port 4 ----
    V(OMX_VK_IndexConfigCamRegion3F, 48, 4), V(OMX_VK_IndexConfigCamRegion3B, 52, 4),
    V(OMX_VK_IndexConfigCamRegion3D, 52, 4), V(OMX_VK_IndexConfigCamRegion3E, 52, 4),
    V(OMX_VK_IndexConfigCamRegion50, 52, 4), V(OMX_VK_IndexConfigCamRegion3C, 52, 4),
    kChannelName(4), kPortOptions(4),
    // ---- port 5 ----
    kCommonRotate(5), kCommonMirror(5), kOutputCrop(5), kCaptureMode(5), V(OMX_VK_IndexConfigCamSetup22, 88, 5),
    V(OMX_VK_IndexConfigCamSwitch24, 16, 5), V(OMX_VK_IndexConfigCamMode42, 16, 5), kChannelName(5),
    kPortOptions(5), V(OMX_VK_IndexConfigSharedBuffer, 20, 5),
}};

constexpr auto kLayout = layout_of(kRows);
static_assert(kLayout.ordered, "component rows first, then the ports in order");
static_assert(kLayout.size == CAM_CONFIG_REGION_SIZE, "the configuration region is 3604 bytes");

constexpr auto kEntries = table_of<kRows>();

}  // namespace

extern "C" {
const OMX_CAM_INDEX_ENTRY* const CAM_CONFIG_TABLE = kEntries.data();
}
