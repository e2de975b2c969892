// The camera's parameter index table CAM_PARAM_TABLE: the component block's
// 17 rows, then the blocks of ports 0 to 5 (2396 bytes of nodes). Every
// set keeps the state rule: only in Loaded, or on a disabled port.
#include "omx_cam_custom.h"
#include "omx_cam_indexes.h"
#include "omx_cam_rows.h"
#include "omx_iss_cam_private.h"
#include "vkmm_osal.h"

using namespace camrows;

namespace {

// Largest positive 32-bit value. It serves as an upper bound that refuses words with the top bit
// set, and as a default in the sensor mode rows.
constexpr uint32_t kMax = 0x7FFFFFFFu;
// Each row below carries this flag; a new row needs it too, or its set would lack the state rule.
constexpr uint8_t kP = kStateRule;

// Both bounds are inclusive, as Bool shows with 0 to 1.
constexpr Check U(uint16_t off, uint32_t lo, uint32_t hi) { return {off, kU32, lo, hi}; }
constexpr Check Byte(uint16_t off, uint32_t lo, uint32_t hi) { return {off, kU8, lo, hi}; }
constexpr Check Bool(uint16_t off) { return U(off, 0, 1); }

// Port-definition fields (OMX_PARAM_PORTDEFINITIONTYPE).
enum : uint16_t {
    // Offsets of the video and image formats overlap because the format is a union: 68 and 72 have
    // a different meaning on port 5 than on the video ports.
    kDir = 12, kCountActual = 16, kCountMin = 20, kBufferSize = 24, kEnabled = 28, kDomain = 36,
    kFormat = 40, kWidth = 48, kHeight = 52, kStride = 56, kVideoFramerate = 68, kVideoCompression = 76,
    kVideoColor = 80, kImageCompression = 68, kImageColor = 72, kContiguous = 88, kAlignment = 92,
};
// Q16 fixed point: 15 * 65536 = 0xF0000.
constexpr uint32_t kQ15fps = 0xF0000, kCbYCrY = OMX_COLOR_FormatCbYCrY;

// Declared ahead because the rows take their addresses, while the bodies need offsets computed
// from the finished rows.
OMX_ERRORTYPE get_port_definition(const Call& c, uint8_t* s, const uint8_t* value);
OMX_ERRORTYPE get_2d_dimension(const Call& c, uint8_t* s, const uint8_t* value);

// The check list is empty because set_port_definition does the checking, which depends on the port
// and on several fields together. The defaults do not pass through it, so their buffer sizes must
// be kept right by hand.
constexpr Row PD(int8_t p, std::array<Def, kDefs> defs) {
    return Row{OMX_IndexParamPortDefinition, p, 96, kP, {}, defs, nullptr, get_port_definition, set_port_definition};
}
// With no default listed the supplier starts at 0, which is OMX_BufferSupplyUnspecified; 1 and 2
// name the input and the output port.
constexpr Row BS(int8_t p) { return Row{OMX_IndexParamCompBufferSupplier, p, 16, kP, {U(12, 0, 2)}}; }
constexpr Row SW(int8_t p) { return Row{OMX_VK_IndexParamPortSwitch55, p, 16, kP, {Bool(12)}, {Def(12, 1)}}; }
// The words at 12 and 16 reach the caller as stored, while the width and height defaults at 20 and
// 24 are replaced on each successful get by get_2d_dimension.
constexpr Row D2(int8_t p, uint32_t w, uint32_t h, uint32_t words = 128) {
    return Row{uint32_t(OMX_VK_IndexParam2DBufferAllocDimension), p, 28, kP | kNoStore, {},
               {Def(12, words), Def(16, words), Def(20, w), Def(24, h)}, nullptr, get_2d_dimension};
}
constexpr Row SensorMode(int8_t p) {
    // Offset 16 is the one-shot flag; 32 and 36 are the width and height of the nested frame size,
    // which start at kMax instead of a real size.
    return Row{OMX_IndexParamCommonSensorMode, p, 40, kP, {Bool(16)}, {Def(32, kMax), Def(36, kMax)}};
}

// Video ports: direction, counts, buffer size, geometry, colour, alignment.
constexpr std::array<Def, kDefs> video(uint32_t dir, uint32_t count, uint32_t size, uint32_t w, uint32_t h,
                                       uint32_t stride, uint32_t align, uint32_t compression = 0) {
    // The actual and the minimum buffer count start equal. The size must agree with what
    // buffer_size would derive: port 2 has 320 * 240 * 2 = 153600 with a stride of 640, and port
    // 4, being coded, has its width of 102400 as its size.
    return {Def(kDir, dir), Def(kCountActual, count), Def(kCountMin, count), Def(kBufferSize, size),
            Def(kEnabled, 1), Def(kDomain, OMX_PortDomainVideo), Def(kWidth, w), Def(kHeight, h),
            Def(kStride, stride), Def(kVideoFramerate, kQ15fps), Def(kVideoCompression, compression),
            Def(kVideoColor, kCbYCrY), Def(kContiguous, 1), Def(kAlignment, align)};
}

// Row order and row sizes decide where each record lies in the region, so moving, adding or
// resizing a row shifts the ones after it. The row sizes add up to 1924 bytes; the other 472 of
// the region are not row data. A row with its own handler names it after the defaults, get before
// set.
constexpr std::array<Row, CAM_PARAM_TABLE_ROWS> kRows = {{
    // ---- component block ----
    Row{OMX_IndexParamAudioInit, kComponent, 16, kP | kReadOnly},
    Row{OMX_IndexParamOtherInit, kComponent, 16, kP | kReadOnly, {}, {Def(8, 1), Def(12, 0)}},
    Row{OMX_IndexParamVideoInit, kComponent, 16, kP | kReadOnly, {}, {Def(8, 4), Def(12, 1)}},
    Row{OMX_IndexParamImageInit, kComponent, 16, kP | kReadOnly, {}, {Def(8, 1), Def(12, 5)}},
    Row{OMX_IndexParamFlashControl, kComponent, 16, kP, {U(12, 0, OMX_IMAGE_FlashControlTorch)},
        {Def(12, OMX_IMAGE_FlashControlAuto)}},
    Row{OMX_VK_IndexParamCamMode4A, kComponent, 16, kP, {U(12, 0, 2)}},
    Row{OMX_VK_IndexParamCamSwitch4B, kComponent, 12, kP, {Bool(8)}},
    Row{OMX_VK_IndexParamCamSwitch4C, kComponent, 12, kP, {Bool(8)}},
    Row{OMX_VK_IndexParamCamSwitch4E, kComponent, 16, kP, {Bool(12)}, {Def(12, 1)}},
    Row{OMX_VK_IndexParamCamSwitch52, kComponent, 12, kP, {Bool(8)}},
    Row{OMX_VK_IndexParamCamMode53, kComponent, 16, kP, {U(12, 0, 2)}},
    Row{OMX_VK_IndexParamSensorName, kComponent, 140, kP | kNoStore, {}, {}, nullptr, get_sensor_name},
    Row{OMX_VK_IndexParamCamPair5C, kComponent, 20, kP},
    Row{OMX_VK_IndexParamCameraMode, kComponent, 12, kP, {}, {Def(8, 13)}, nullptr, nullptr, set_camera_mode},
    Row{OMX_VK_IndexParamCamSwitch5A, kComponent, 12, kP, {Bool(8)}},
    Row{OMX_IndexParamPriorityMgmt, kComponent, 16, kP},
    Row{OMX_VK_IndexParamCamSwitch68, kComponent, 16, kP, {Bool(12)}},
    // ---- port 0: other domain ----
    PD(0, {Def(kDir, OMX_DirInput), Def(kCountActual, 1), Def(kCountMin, 1), Def(kBufferSize, 48), Def(kEnabled, 1),
           Def(kDomain, OMX_PortDomainOther), Def(kFormat, 0), Def(kContiguous, 1), Def(kAlignment, 32)}),
    BS(0), SW(0),
    // ---- port 1: video input ----
    PD(1, video(OMX_DirInput, 3, 50688, 176, 144, 352, 32)), D2(1, 176, 144), BS(1), SW(1),
    // ---- port 2: video output ----
    PD(2, video(OMX_DirOutput, 3, 153600, 320, 240, 640, 128)), SensorMode(2), D2(2, 320, 240), BS(2), SW(2),
    Row{OMX_VK_IndexParamFramePacking, 2, 20, kP, {U(12, 0, kMax)}, {Def(12, 1), Def(16, 128)}},
    // ---- port 3: video output ----
    PD(3, video(OMX_DirOutput, 1, 50688, 176, 144, 352, 128)), SensorMode(3), D2(3, 176, 144), BS(3), SW(3),
    // ---- port 4: video output ----
    PD(4, video(OMX_DirOutput, 1, 102400, 102400, 0, 102400, 32, OMX_VIDEO_CodingAutoDetect)),
    D2(4, 102400, 0, 16), BS(4), SW(4),
    // ---- port 5: image output ----
    PD(5, {Def(kDir, OMX_DirOutput), Def(kCountActual, 1), Def(kCountMin, 1), Def(kBufferSize, 614400),
           Def(kEnabled, 1), Def(kDomain, OMX_PortDomainImage), Def(kWidth, 640), Def(kHeight, 480),
           Def(kStride, 1280), Def(kImageCompression, 0), Def(kImageColor, kCbYCrY), Def(kContiguous, 1),
           Def(kAlignment, 32)}),
    SensorMode(5),
    Row{OMX_IndexParamHuffmanTable, 5, 288, kP, {U(12, 0, 5)}},
    Row{OMX_IndexParamQFactor, 5, 16, kP, {U(12, 1, 100)}, {Def(12, 90)}},
    Row{OMX_IndexParamQuantizationTable, 5, 80, kP, {U(12, 0, 3)}},
    Row{OMX_VK_IndexParamCamFormat45, 5, 40, kP, {Byte(12, 0, 1), U(32, 0, OMX_COLOR_Format24BitABGR6666)}},
    Row{OMX_VK_IndexParamImageBufferSize, 5, 16, kP, {}, {Def(12, 0x800000)}},
    Row{OMX_VK_IndexParamCamPair51, 5, 20, kP, {U(16, 0, kMax)}},
    D2(5, 640, 480), BS(5), SW(5),
    Row{OMX_VK_IndexParamCamImage46, 5, 36, kP, {},
        {Def(12, 288), Def(16, 352), Def(20, 2), Def(24, 0), Def(28, 50), Def(32, 64000)}, nullptr, nullptr,
        set_image_size},
}};

// Worked out at compile time, so a row out of order or a changed total stops the build instead of
// misplacing records at run time.
constexpr auto kLayout = layout_of(kRows);
static_assert(kLayout.ordered, "component block first, then the ports in order");
// A change to the rows that alters the total needs CAM_PARAM_REGION_SIZE changed with it.
static_assert(kLayout.size == CAM_PARAM_REGION_SIZE, "the parameter region is 2396 bytes");

// Offsets from the start of the parameter region, looked up by index and port, so they follow the
// rows when these move.
constexpr uint32_t kCameraMode = value_of(kRows, OMX_VK_IndexParamCameraMode, kComponent);
constexpr uint32_t kFramePacking = value_of(kRows, OMX_VK_IndexParamFramePacking, 2);
// Indexed by port number, so the entries must stay in port order.
constexpr uint32_t kPortDef[OMX_CAM_PORT_COUNT] = {
    value_of(kRows, OMX_IndexParamPortDefinition, 0), value_of(kRows, OMX_IndexParamPortDefinition, 1),
    value_of(kRows, OMX_IndexParamPortDefinition, 2), value_of(kRows, OMX_IndexParamPortDefinition, 3),
    value_of(kRows, OMX_IndexParamPortDefinition, 4), value_of(kRows, OMX_IndexParamPortDefinition, 5)};
// A zero offset is taken as a missing row; without this test a get would read from the start of
// the region instead.
static_assert(kCameraMode && kFramePacking && kPortDef[1] && kPortDef[5], "rows the computed gets read");

// The stored definition with the port's live enabled flag of the base.
OMX_ERRORTYPE get_port_definition(const Call& c, uint8_t* s, const uint8_t* value) {
    // The handle is the one cam_super_cfg_plugin_fill stores in each sub plug-in; without it there
    // is no live definition to report and the get fails.
    const OMX_CAM_PRIVATE* pvt = c.sub && c.sub->hComponent ? OMX_CAM_PrivateOf(c.sub->hComponent) : nullptr;
    const OMX_PARAM_PORTDEFINITIONTYPE* live =
        pvt && pvt->tBase.pPortdefs ? pvt->tBase.pPortdefs[uint32_t(c.row->port)] : nullptr;
    // Leaves before the copy, so the caller's structure is unchanged on this error.
    if (!live) return OMX_ErrorUndefined;
    VKMM_OSAL_Memcpy(s, value, c.row->size);
    // Must follow the copy, which brings in the enabled flag of the last set or the default; that
    // can differ from the port's present state.
    set_word_at(s, kEnabled, uint32_t(live->bEnabled));
    return OMX_ErrorNone;
}

// The stored record with the buffer's width and height: the port's frame
// (port 2: the output size in SYS_CONFIG, turned back for a quarter-turn),
// doubled by port 2's frame packing in camera mode 8 on ports 2, 3 and 5.
OMX_ERRORTYPE get_2d_dimension(const Call& c, uint8_t* s, const uint8_t* value) {
    // Copies the whole record first; the end of the function then overwrites only the width and
    // height.
    VKMM_OSAL_Memcpy(s, value, c.row->size);
    const uint32_t port = uint32_t(c.row->port);
    uint32_t w, h;
    if (port == 2) {
        // Port 2 takes its size from SYS_CONFIG, reached from the root of the tree because it lies
        // outside this region's own offsets.
        const uint8_t* sys = root_of(c) + SYS_CONFIG_OFFSET;
        w = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH);
        h = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT);
        const uint8_t code = sys[SYS_CONFIG_PORT2_ROTATION_CODE];
        // Codes 4 to 7 swap the sides: an output size of 240x320 with code 4 is returned as
        // 320x240.
        if (code >= 4 && code <= 7) {
            const uint32_t t = w;
            w = h;
            h = t;
        }
    } else {
        // The other ports use the stored definition, so a size set there shows up in the next get
        // without a separate update.
        w = word_at(c.region + kPortDef[port], kWidth);
        h = word_at(c.region + kPortDef[port], kHeight);
    }
    // Ports 3 and 5 follow the packing of port 2 as well, since that is the one framing row in the
    // table.
    if (port != 1 && port != 4 && word_at(c.region + kCameraMode, 8) == 8) {
        const uint32_t packing = word_at(c.region + kFramePacking, 12);
        // Packing 2 doubles the width and 1, the default, the height; other values change nothing.
        // It comes after the swap, so it acts on the sides as returned: 320x240 with packing 1
        // becomes 320x480.
        if (packing == 2) w *= 2;
        if (packing == 1) h *= 2;
    }
    set_word_at(s, 20, w);
    set_word_at(s, 24, h);
    return OMX_ErrorNone;
}

// Built from the same kRows as the offsets above, so the table and the computed gets cannot
// disagree about the layout.
constexpr auto kEntries = table_of<kRows>();

}  // namespace

namespace camrows {
// Lets other units find a row by index and port without copying offsets; the region's own offset
// is passed in along with the rows.
Place param_place(uint32_t index, int port) { return place_in(kRows, CAM_PARAM_REGION_OFFSET, index, port); }
}  // namespace camrows

extern "C" {
const OMX_CAM_INDEX_ENTRY* const CAM_PARAM_TABLE = kEntries.data();
}
