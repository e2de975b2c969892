// The derived setters: after every successful set of an index, and once per
// row when the default tree is built, they turn the OpenMAX values kept in
// the tree into the settings of SYS_CONFIG that the use cases, pipe nodes
// and providers read (sys_config.h), and mark the nodes they wrote.
#include <string.h>

#include "omx_cam_custom.h"
#include "omx_cam_indexes.h"
#include "omx_cam_rows.h"
#include "omx_cam_shared_buffer.h"

using namespace camrows;

namespace {

// The port argument for rows that belong to the whole component. It goes to config_place and
// param_place; the tables at the end of the file use kAnyPort in their port column instead.
constexpr int kAny = kComponent;

// A tree as the setters see it: OpenMAX values by index and port, derived
// fields by position.
struct Tree {
    // Start of the whole tree, where both the stored OpenMAX rows and SYS_CONFIG are found. The
    // tree is the only state here: a setter gets no old value and no changed index, so it reads
    // again what it needs.
    uint8_t* root;
    // Derived positions count from SYS_CONFIG, not from the root, so b, w, rw and mark all go
    // through here.
    uint8_t* sys() const { return root + SYS_CONFIG_OFFSET; }
    // The stored structure of a configuration or parameter row.
    uint8_t* config(uint32_t index, int port = kAny) const { return root + config_place(index, port).value; }
    // Parameter rows have their own place lookup; an index must be read with the accessor of its
    // kind, config and cw or param and pw.
    uint8_t* param(uint32_t index, int port = kAny) const { return root + param_place(index, port).value; }
    // Words count from the start of the stored structure in steps of 4 bytes. Words 0 and 1 are
    // the OpenMAX size and version. Where word 2 is the port index the first value is word 3;
    // structures without a port, such as the plain boolean ones, start their values at word 2.
    uint32_t cw(uint32_t index, uint32_t word, int port = kAny) const { return word_at(config(index, port), 4 * word); }
    uint32_t pw(uint32_t index, uint32_t word, int port = kAny) const { return word_at(param(index, port), 4 * word); }
    // Returns a reference, so the same call reads and writes a byte field.
    uint8_t& b(uint32_t pos) const { return sys()[pos]; }
    void w(uint32_t pos, uint32_t v) const { set_word_at(sys(), pos, v); }
    uint32_t rw(uint32_t pos) const { return word_at(sys(), pos); }
    void mark(uint32_t node) const {
        // A node position is where its CONF_NODE_HEADER starts, hence the cast. Setters mark after
        // writing the fields, and one call may mark several nodes.
        CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(sys() + node));
    }
    void mark_param(uint32_t index, int port) const {
        // Marks the node of a stored parameter row rather than one of SYS_CONFIG, for setters that
        // change the OpenMAX value itself.
        CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(root + param_place(index, port).node));
    }
    // Reads the stored OpenMAX row and not the derived SYS_CONFIG_CAPTURING byte, so the answer
    // does not depend on the capturing setter having run first.
    bool capturing() const { return cw(OMX_IndexConfigCapturing, 2) != 0; }
};

// A pair table lookup: the value mapped, or `other` for an unlisted one.
struct Pair {
    uint32_t from, to;
};
// The table size is deduced from the array, so a pair can be added without changing a count.
template <size_t N>
uint32_t map_of(const Pair (&t)[N], uint32_t v, uint32_t other) {
    // A linear search in which the first match wins. Several source values may share one target,
    // as 2 and 21 do in image_mode.
    for (const Pair& p : t)
        if (p.from == v) return p.to;
    // Callers choose `other` either as a real default setting or as a mark outside the table, as
    // focus_control does with 0xFFFFFFFF.
    return other;
}

// ---- shared conversions ------------------------------------------------------------------

// Rotation code from degrees and mirror; 4 to 7 turn by a quarter.
uint8_t rotation_code(uint32_t degrees, uint32_t mirror) {
    // Bit 2 stands for the quarter turn and the low two bits for the flips: 180 degrees is both
    // flips, 3, and 270 is a quarter turn with both, 7. Any other angle counts as 0 degrees.
    uint8_t base = degrees == 90 ? 4 : degrees == 180 ? 3 : degrees == 270 ? 7 : 0;
    // The mirror flips the low two bits only, so bit 2 survives and quarter_turn gives the same
    // answer with or without a mirror. For example 90 degrees with mirror 3 gives 4 ^ 3 = 7, the
    // code of a plain 270, and 180 with mirror 3 gives 0. Mirror values above 3 are ignored.
    if (mirror >= 1 && mirror <= 3) base ^= uint8_t(mirror);
    return base;
}
// True for the codes in which width and height change places.
bool quarter_turn(uint8_t code) { return code >= 4 && code <= 7; }

// Frame format code of a colour format (ports 2 and 5), and port 3's own.
uint8_t frame_format(uint32_t colour) {
    // Both semi-planar 4:2:0 names share code 2. CbYCrY has no case of its own and gets 13 from
    // the default, together with every unlisted colour.
    switch (colour) {
    case OMX_COLOR_Format16bitRGB565: return 8;
    case OMX_COLOR_Format32bitARGB8888: return 14;
    case OMX_COLOR_FormatYUV420SemiPlanar:
    case OMX_COLOR_FormatYUV420PackedSemiPlanar: return 2;
    case OMX_COLOR_FormatCrYCbY: return 19;
    default: return 13;
    }
}
uint8_t frame_format_port3(uint32_t colour) {
    // Differs from frame_format in two ways: CrYCbY is 21 here and not 19, and an unlisted colour
    // gives 0, so CbYCrY needs its own case to get 13.
    switch (colour) {
    case OMX_COLOR_Format16bitRGB565: return 8;
    case OMX_COLOR_Format32bitARGB8888: return 14;
    case OMX_COLOR_FormatYUV420SemiPlanar:
    case OMX_COLOR_FormatYUV420PackedSemiPlanar: return 2;
    case OMX_COLOR_FormatCbYCrY: return 13;
    case OMX_COLOR_FormatCrYCbY: return 21;
    default: return 0;
    }
}

// Port-definition words (OMX_PARAM_PORTDEFINITIONTYPE).
enum : uint32_t {
    // Word positions, not bytes. The video and image parts of the definition overlay each other in
    // a union, so word 17 is the frame rate of a video port and the compression of an image port.
    // The code uses the video names for ports 2 and 3 and the image names for port 5; width,
    // height and stride lie at the same words in both.
    kPdBufferSize = 6, kPdWidth = 12, kPdHeight = 13, kPdStride = 14, kPdVideoFramerate = 17,
    kPdVideoColour = 20, kPdImageCompression = 17, kPdImageColour = 18,
};
constexpr uint32_t kCamera8 = 8;  // the camera mode whose frames are packed

// The port-2 rotation code of the tree (its rotation and mirror rows).
uint8_t port2_code(const Tree& t) {
    // Always combines both rows, so a change of either one gives the full code.
    return rotation_code(t.cw(OMX_IndexConfigCommonRotate, 3, 2), t.cw(OMX_IndexConfigCommonMirror, 3, 2));
}

// Port 2's output size: its frame, turned for a quarter-turn code, halved
// by its frame packing in camera mode 8 (packing 1 the height, 2 the
// width). Refused for a quarter turn of colour 27 when `check_colour`.
OMX_ERRORTYPE port2_output(const Tree& t, bool check_colour, bool packing) {
    // Takes the derived code and not the rotation row, so a caller that changes the rotation must
    // store the new code first, as rotate2 does.
    const uint8_t code = t.b(SYS_CONFIG_PORT2_ROTATION_CODE);
    const uint32_t w = t.pw(OMX_IndexParamPortDefinition, kPdWidth, 2);
    const uint32_t h = t.pw(OMX_IndexParamPortDefinition, kPdHeight, 2);
    uint32_t ow = w, oh = h;
    if (quarter_turn(code)) {
        // This test comes before the first write, so a refusal leaves the four size words as they
        // were.
        if (check_colour && t.pw(OMX_IndexParamPortDefinition, kPdVideoColour, 2) == OMX_COLOR_FormatCbYCrY)
            return OMX_ErrorBadParameter;
        ow = h;
        oh = w;
    }
    // Halving comes after the exchange and so acts on the turned sides: 1920x1080 at 90 degrees
    // becomes 1080x1920, and packing 1 then gives 1080x960. Without a turn packing 1 gives
    // 1920x540 and packing 2 gives 960x1080.
    if (packing && t.pw(OMX_VK_IndexParamCameraMode, 2) == kCamera8) {
        const uint32_t p = t.pw(OMX_VK_IndexParamFramePacking, 3, 2);
        if (p == 1) oh /= 2;
        if (p == 2) ow /= 2;
    }
    // Width and height are each kept in two places, and both copies get the same value.
    t.w(SYS_CONFIG_PORT2_OUTPUT_WIDTH, ow);
    t.w(SYS_CONFIG_PORT2_OUTPUT_HEIGHT, oh);
    t.w(SYS_CONFIG_PORT2_OUTPUT_WIDTH2, ow);
    t.w(SYS_CONFIG_PORT2_OUTPUT_HEIGHT2, oh);
    return OMX_ErrorNone;
}

// Port 5's sizes, halved in camera mode 8 by port 2's frame packing.
void port5_sizes(const Tree& t) {
    uint32_t w = t.pw(OMX_IndexParamPortDefinition, kPdWidth, 5);
    uint32_t h = t.pw(OMX_IndexParamPortDefinition, kPdHeight, 5);
    // Mode and packing are read from the stored parameter rows, so this does not depend on
    // camera_mode or frame_packing having written their derived bytes. No rotation is applied
    // here; port 5's turn shows only in the EXIF sizes.
    if (t.pw(OMX_VK_IndexParamCameraMode, 2) == kCamera8) {
        const uint32_t p = t.pw(OMX_VK_IndexParamFramePacking, 3, 2);
        if (p == 1) h /= 2;
        if (p == 2) w /= 2;
    }
    t.w(SYS_CONFIG_PORT5_WIDTH, w);
    t.w(SYS_CONFIG_PORT5_HEIGHT, h);
    t.w(SYS_CONFIG_PORT5_WIDTH2, w);
    t.w(SYS_CONFIG_PORT5_HEIGHT2, h);
}

// Port 3's fields from its port definition.
void port3_fields(const Tree& t) {
    // The sizes are copied unturned; jpeg_exif_sizes exchanges them later in its own fields.
    // image46 writes the same five fields when the thumbnail is compressed, so the two sources
    // must not both run for one setting.
    const uint32_t w = t.pw(OMX_IndexParamPortDefinition, kPdWidth, 3);
    const uint32_t h = t.pw(OMX_IndexParamPortDefinition, kPdHeight, 3);
    t.w(SYS_CONFIG_PORT3_WIDTH, w);
    t.w(SYS_CONFIG_PORT3_WIDTH2, w);
    t.w(SYS_CONFIG_PORT3_HEIGHT, h);
    t.w(SYS_CONFIG_PORT3_HEIGHT2, h);
    t.b(SYS_CONFIG_PORT3_FRAME_FORMAT) = frame_format_port3(t.pw(OMX_IndexParamPortDefinition, kPdVideoColour, 3));
}

// Makes any non-zero word exactly 1. A plain cast to a byte would turn 256 into 0.
uint8_t nz(uint32_t v) { return v != 0; }

// The EXIF sizes of the JPEG files: port 5's frame and the thumbnail's
// size as the files hold them, exchanged when the port-5 rotation code
// turns the picture by a quarter (the encoder writes the turned sides).
void jpeg_exif_sizes(const Tree& t) {
    // Port 5's sides come straight from its port definition.
    uint32_t w = t.pw(OMX_IndexParamPortDefinition, kPdWidth, 5), h = t.pw(OMX_IndexParamPortDefinition, kPdHeight, 5);
    // The thumbnail's sides come from the derived fields, because either port 3's definition or
    // image46 may have set them. Callers that change those fields must write them before this
    // call.
    uint32_t tw = t.rw(SYS_CONFIG_PORT3_WIDTH), th = t.rw(SYS_CONFIG_PORT3_HEIGHT);
    // Likewise the port-5 rotation code must already be stored. For a 4000x3000 picture with a
    // 320x240 thumbnail, code 4 gives 3000x4000 and 240x320; code 3, a half turn, leaves both as
    // they are.
    if (quarter_turn(t.b(SYS_CONFIG_PORT5_ROTATION_CODE))) {
        const uint32_t a = w, b = tw;
        w = h;
        h = a;
        tw = th;
        th = b;
    }
    t.w(SYS_CONFIG_JPEG_EXIF_WIDTH, w);
    t.w(SYS_CONFIG_JPEG_EXIF_LENGTH, h);
    t.w(SYS_CONFIG_JPEG_THUMB_EXIF_WIDTH, tw);
    t.w(SYS_CONFIG_JPEG_THUMB_EXIF_LENGTH, th);
}

// ---- the configuration rows ------------------------------------------------------------------

#define SETTER(name) OMX_ERRORTYPE name(const OMX_CAM_SUB_PLUGIN* pSub, uint8_t* pRoot)
// Opens a setter's body: it silences the unused pSub and names the tree `t`. The macro ends
// without a semicolon, which the setter supplies.
#define TREE                  \
    (void)pSub;               \
    const Tree t{pRoot}

SETTER(digital_zoom) {
    TREE;
    // Words 3 and 4 are the horizontal and vertical scale factors, copied without conversion. The
    // other two words of the record are cleared.
    t.w(SYS_CONFIG_DIGITAL_ZOOM, t.cw(OMX_IndexConfigCommonDigitalZoom, 3));
    t.w(SYS_CONFIG_DIGITAL_ZOOM + 4, t.cw(OMX_IndexConfigCommonDigitalZoom, 4));
    t.w(SYS_CONFIG_DIGITAL_ZOOM + 8, 0);
    t.w(SYS_CONFIG_DIGITAL_ZOOM + 12, 0);
    t.mark(SYS_CONFIG_NODE_DIGITAL_ZOOM);
    return OMX_ErrorNone;
}

SETTER(optical_zoom) {
    TREE;
    // The same record layout as the digital zoom, in a node of its own.
    t.w(SYS_CONFIG_OPTICAL_ZOOM, t.cw(OMX_IndexConfigCommonOpticalZoom, 3));
    t.w(SYS_CONFIG_OPTICAL_ZOOM + 4, t.cw(OMX_IndexConfigCommonOpticalZoom, 4));
    t.w(SYS_CONFIG_OPTICAL_ZOOM + 8, 0);
    t.w(SYS_CONFIG_OPTICAL_ZOOM + 12, 0);
    t.mark(SYS_CONFIG_NODE_OPTICAL_ZOOM);
    return OMX_ErrorNone;
}

SETTER(zoom_value) {
    TREE;
    // Takes a single byte, the first of word 3, so the result is 0 to 255 whatever the three bytes
    // after it hold. It shares the node of the optical zoom.
    t.w(SYS_CONFIG_ZOOM_VALUE, t.config(OMX_VK_IndexConfigZoomValue)[12]);
    t.mark(SYS_CONFIG_NODE_OPTICAL_ZOOM);
    return OMX_ErrorNone;
}

SETTER(nothing) {
    (void)pSub;
    (void)pRoot;
    // Accepts a row that has no derived setting, so the set still succeeds; compare
    // not_implemented.
    return OMX_ErrorNone;
}

SETTER(stabilisation) {
    TREE;
    // The sense is inverted: the field is 1 when stabilisation is off.
    t.b(SYS_CONFIG_STABILISATION_OFF) = t.cw(OMX_IndexConfigCommonFrameStabilisation, 3) == 0;
    t.mark(SYS_CONFIG_NODE_CAPTURE_CONTROLS);
    return OMX_ErrorNone;
}

SETTER(capturing) {
    TREE;
    // Exactly 1 turns capturing on in the derived field.
    t.b(SYS_CONFIG_CAPTURING) = t.cw(OMX_IndexConfigCapturing, 2) == 1;
    t.mark(SYS_CONFIG_NODE_CAPTURE_CONTROLS);
    return OMX_ErrorNone;
}

SETTER(switch44) {
    TREE;
    t.b(SYS_CONFIG_CAPTURE_SWITCH44) = nz(t.cw(OMX_VK_IndexConfigCamSwitch44, 4));
    t.w(SYS_CONFIG_CAPTURE_VALUE44, t.cw(OMX_VK_IndexConfigCamSwitch44, 3));
    t.mark(SYS_CONFIG_NODE_PORT5_CAPTURE);
    return OMX_ErrorNone;
}

// Focus control auto is focus mode 2 (the 3A conversion asks the focus
// plug-in for continuous focus); auto lock is the single search (mode 0).
// Each focus control is a new focus request: the 3A node acts on the
// focus command only when the request number changed (a continuous mode
// also restarts without one), so without the count a single search was
// never started.
SETTER(focus_control) {
    TREE;
    // Refused before anything is written, so a request during capture leaves the mode, the command
    // and the request number untouched.
    if (t.capturing()) return OMX_ErrorBadParameter;
    // Maps the OpenMAX focus control to the focus mode. Control 1, off, is not listed on purpose
    // of the lookup below: like any unknown value it ends in command 2.
    static const Pair kMode[] = {{0, 1}, {2, 2}, {3, 0}, {0x7F000001, 3}, {0x7F000002, 4}, {0x7F000003, 7},
                                 {0x7F000004, 6}, {0x7F000005, 8}, {0x7F000006, 5}, {0x7F000007, 9}};
    const uint32_t control = t.cw(OMX_IndexConfigFocusControl, 3);
    // 0xFFFFFFFF cannot be mistaken for a mode, as the table's targets go from 0 to 9.
    const uint32_t mode = map_of(kMode, control, 0xFFFFFFFFu);
    if (mode == 0xFFFFFFFFu) {
        // No mode is written here, so the field keeps the mode of the last listed control.
        t.b(SYS_CONFIG_3A_FOCUS_COMMAND) = 2;
    } else {
        t.b(SYS_CONFIG_3A_FOCUS_COMMAND) = 1;
        t.b(SYS_CONFIG_3A_FOCUS_MODE) = uint8_t(mode);
        // Only control 0, which gives mode 1, carries a step count; for the others the stored
        // steps stay as they were.
        if (control == 0) t.w(SYS_CONFIG_3A_FOCUS_STEPS, t.cw(OMX_IndexConfigFocusControl, 4));
    }
    // Counted for command 2 as well. The sum is unsigned, so after 0xFFFFFFFF it goes to 0, which
    // still differs from the number before it.
    t.w(SYS_CONFIG_3A_FOCUS_REQUEST_NUMBER, t.rw(SYS_CONFIG_3A_FOCUS_REQUEST_NUMBER) + 1);
    t.mark(SYS_CONFIG_NODE_EXPOSURE);
    t.mark(SYS_CONFIG_NODE_FOCUS);
    return OMX_ErrorNone;
}

// Bits 0 to 8 of the focus regions from the nine booleans (centre, left,
// right, top, bottom, top left, top right, bottom left, bottom right); the
// other bits stay.
SETTER(focus_region) {
    TREE;
    // Clears the nine bits first, otherwise a region switched off would stay set.
    uint32_t v = t.rw(SYS_CONFIG_3A_FOCUS_REGIONS) & ~0x1FFu;
    // Word 3 + i gives bit i. With only the centre (i = 0) and bottom right (i = 8) set, the bits
    // are 0x001 | 0x100 = 0x101.
    for (uint32_t i = 0; i < 9; ++i) v |= (t.cw(OMX_IndexConfigCommonFocusRegion, 3 + i) & 1u) << i;
    t.w(SYS_CONFIG_3A_FOCUS_REGIONS, v);
    return OMX_ErrorNone;
}

SETTER(brightness) {
    TREE;
    t.w(SYS_CONFIG_BRIGHTNESS, t.cw(OMX_IndexConfigCommonBrightness, 3));
    t.mark(SYS_CONFIG_NODE_IMAGE_ADJUST);
    return OMX_ErrorNone;
}

SETTER(contrast) {
    TREE;
    t.w(SYS_CONFIG_CONTRAST, t.cw(OMX_IndexConfigCommonContrast, 3));
    t.mark(SYS_CONFIG_NODE_IMAGE_ADJUST);
    return OMX_ErrorNone;
}

SETTER(saturation) {
    TREE;
    t.w(SYS_CONFIG_SATURATION, t.cw(OMX_IndexConfigCommonSaturation, 3));
    t.mark(SYS_CONFIG_NODE_IMAGE_ADJUST);
    return OMX_ErrorNone;
}

SETTER(image_level) {
    TREE;
    // A 1 in word 4 overrides the level in word 3 and gives 0.
    t.w(SYS_CONFIG_IMAGE_LEVEL, t.cw(OMX_VK_IndexConfigImageLevel, 4) == 1 ? 0 : t.cw(OMX_VK_IndexConfigImageLevel, 3));
    t.mark(SYS_CONFIG_NODE_IMAGE_ADJUST);
    return OMX_ErrorNone;
}

SETTER(white_balance) {
    TREE;
    // Control 1, automatic, gives 0, which is also the result for an unlisted value, so an unknown
    // control falls back to automatic.
    static const Pair kMode[] = {{0, 1}, {1, 0}, {2, 6}, {3, 7}, {4, 8}, {5, 2}, {6, 5}, {7, 3}, {8, 9}, {9, 10},
                                 {0x7F000002, 15}, {0x7F000003, 8}, {0x7F000004, 13}, {0x7F000005, 11}};
    t.b(SYS_CONFIG_3A_WB_MODE) = uint8_t(map_of(kMode, t.cw(OMX_IndexConfigCommonWhiteBalance, 3), 0));
    t.mark(SYS_CONFIG_NODE_WHITE_BALANCE);
    return OMX_ErrorNone;
}

SETTER(exposure) {
    TREE;
    const uint32_t c = t.cw(OMX_IndexConfigCommonExposure, 3);
    // Control 0, off, keeps the mode set before; the node is marked all the same. Any other
    // control missing from the table, such as 1, gives mode 0.
    if (c != 0) {
        static const Pair kMode[] = {{2, 5}, {3, 6}, {5, 4}, {0x7F000001, 8}};
        t.b(SYS_CONFIG_3A_EXPOSURE_MODE) = uint8_t(map_of(kMode, c, 0));
    }
    t.mark(SYS_CONFIG_NODE_EXPOSURE);
    return OMX_ErrorNone;
}

SETTER(exposure_value) {
    TREE;
    // The words of the standard exposure value structure: metering 3, EV compensation 4, then a
    // value and its automatic flag for aperture (5, 6), shutter time (7, 8) and sensitivity (9,
    // 10).
    const uint32_t i = OMX_IndexConfigCommonExposureValue;
    t.b(SYS_CONFIG_3A_METERING) = t.cw(i, 3) == 1;
    t.w(SYS_CONFIG_3A_EV_COMPENSATION, t.cw(i, 4));
    // Automatic clears two fields, the one set here and the one shutter_sensitivity sets, so no
    // manual aperture is left over from either row. A manual value writes only the first. Shutter
    // time and sensitivity below follow the same pattern.
    if (t.cw(i, 6) == 1) {
        t.w(SYS_CONFIG_3A_APERTURE, 0);
        t.w(SYS_CONFIG_3A_EXPOSURE_APERTURE, 0);
    } else {
        t.w(SYS_CONFIG_3A_APERTURE, t.cw(i, 5));
    }
    if (t.cw(i, 8) == 1) {
        t.w(SYS_CONFIG_3A_EXPOSURE_TIME, 0);
        t.w(SYS_CONFIG_3A_EXPOSURE_SPEED, 0);
    } else {
        t.w(SYS_CONFIG_3A_EXPOSURE_TIME, t.cw(i, 7));
    }
    // The JPEG files' exposure time: the manual one in microseconds.
    const uint32_t ms = t.cw(i, 8) == 1 ? 0 : t.cw(i, 7);
    // The limit 0xFFFFFFFF / 1000 is 4294967: that many milliseconds still fits as 4294967000,
    // while 4294968 would overflow and is stored as 0xFFFFFFFF. An automatic shutter stores 0.
    t.w(SYS_CONFIG_JPEG_EXPOSURE_US, ms > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu : ms * 1000);
    // The JPEG exposure time belongs to port 5's image node, so this setter marks two nodes.
    t.mark(SYS_CONFIG_NODE_PORT5_IMAGE);
    if (t.cw(i, 10) == 1) {
        t.w(SYS_CONFIG_3A_SENSITIVITY, 0);
        t.w(SYS_CONFIG_3A_EXPOSURE_SENSITIVITY, 0);
    } else {
        t.w(SYS_CONFIG_3A_SENSITIVITY, t.cw(i, 9));
    }
    t.mark(SYS_CONFIG_NODE_EXPOSURE);
    return OMX_ErrorNone;
}

SETTER(shutter_sensitivity) {
    TREE;
    const uint32_t i = OMX_VK_IndexConfigShutterSensitivity;
    // These three fields are separate from those exposure_value copies its values to, but an
    // automatic flag set there later clears the matching one. The source words run aperture,
    // speed, sensitivity.
    t.w(SYS_CONFIG_3A_EXPOSURE_APERTURE, t.cw(i, 3));
    t.w(SYS_CONFIG_3A_EXPOSURE_SENSITIVITY, t.cw(i, 5));
    t.w(SYS_CONFIG_3A_EXPOSURE_SPEED, t.cw(i, 4));
    t.mark(SYS_CONFIG_NODE_EXPOSURE);
    return OMX_ErrorNone;
}

SETTER(flicker) {
    TREE;
    // Values 2 and 3 become the mains frequency itself, 50 and 60; 1 stays 1 and anything else
    // gives 0.
    static const Pair kHz[] = {{1, 1}, {2, 50}, {3, 60}};
    t.b(SYS_CONFIG_FLICKER) = uint8_t(map_of(kHz, t.cw(OMX_VK_IndexConfigFlickerCancel, 3), 0));
    t.mark(SYS_CONFIG_NODE_IMAGE_ADJUST);
    return OMX_ErrorNone;
}

SETTER(sensor_select) {
    TREE;
    // The sensor may not change while capturing; the derived sensor then keeps its value and the
    // node is not marked.
    if (t.capturing()) return OMX_ErrorBadParameter;
    t.b(SYS_CONFIG_SELECTED_SENSOR) = sensor_code_of(t.cw(OMX_VK_IndexConfigSensorSelect, 3));
    t.mark(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    return OMX_ErrorNone;
}

SETTER(image_filter) {
    TREE;
    // Refused while capturing, before the filter is written.
    if (t.capturing()) return OMX_ErrorBadParameter;
    static const Pair kFilter[] = {{3, 2}, {10, 7}, {0x7F000001, 1}, {0x7F000002, 3}, {0x7F000003, 4},
                                   {0x7F000004, 5}, {0x7F000005, 6}, {0x7F000006, 8}, {0x7F00000A, 9},
                                   {0x7F00000B, 10}, {0x7F00000C, 11}, {0x7F00000D, 12}, {0x7F00000E, 13}};
    // A filter outside the table gives 0.
    t.b(SYS_CONFIG_IMAGE_FILTER) = uint8_t(map_of(kFilter, t.cw(OMX_IndexConfigCommonImageFilter, 3), 0));
    t.mark(SYS_CONFIG_NODE_IMAGE_ADJUST);
    return OMX_ErrorNone;
}

SETTER(flash_control) {
    TREE;
    // Control 2, automatic in OpenMAX, is not listed and gets 0 from the lookup, as does any
    // unknown value.
    static const Pair kFlash[] = {{0, 2}, {1, 1}, {3, 4}, {4, 3}, {5, 5}};
    t.b(SYS_CONFIG_FLASH_MODE) = uint8_t(map_of(kFlash, t.cw(OMX_IndexConfigFlashControl, 3), 0));
    t.mark(SYS_CONFIG_NODE_FLASH);
    return OMX_ErrorNone;
}

SETTER(flash_switch2b) {
    TREE;
    // Word 3 equal to 1 gives 0 and everything else 2; the field never holds 1.
    t.b(SYS_CONFIG_FLASH_SWITCH2B) = t.cw(OMX_VK_IndexConfigFlashSwitch2B, 3) == 1 ? 0 : 2;
    t.mark(SYS_CONFIG_NODE_FLASH);
    return OMX_ErrorNone;
}

SETTER(flash_switch27) {
    TREE;
    // The same 0 or 2 result as flash_switch2b, but the value is in word 2, as the structure is
    // read without a port index.
    t.b(SYS_CONFIG_FLASH_SWITCH27) = t.cw(OMX_VK_IndexConfigFlashSwitch27, 2) == 1 ? 0 : 2;
    t.mark(SYS_CONFIG_NODE_FLASH);
    return OMX_ErrorNone;
}

SETTER(switch_3a) {
    TREE;
    // Writes the same three flags as wb_switch, exposure_switch and focus_switch, so the row set
    // last decides. One mark on the 3A node covers all three.
    const uint8_t on = nz(t.cw(OMX_VK_IndexConfig3ASwitch, 3));
    t.b(SYS_CONFIG_3A_FOCUS_FLAG) = on;
    t.b(SYS_CONFIG_3A_WB_FLAG) = on;
    t.b(SYS_CONFIG_3A_EXPOSURE_FLAG) = on;
    t.mark(SYS_CONFIG_NODE_3A);
    return OMX_ErrorNone;
}

SETTER(wb_switch) {
    TREE;
    t.b(SYS_CONFIG_3A_WB_FLAG) = nz(t.cw(OMX_VK_IndexConfigWhiteBalanceSwitch, 3));
    t.mark(SYS_CONFIG_NODE_WHITE_BALANCE);
    return OMX_ErrorNone;
}

SETTER(exposure_switch) {
    TREE;
    t.b(SYS_CONFIG_3A_EXPOSURE_FLAG) = nz(t.cw(OMX_VK_IndexConfigExposureSwitch, 3));
    t.mark(SYS_CONFIG_NODE_EXPOSURE);
    return OMX_ErrorNone;
}

SETTER(focus_switch) {
    TREE;
    t.b(SYS_CONFIG_3A_FOCUS_FLAG) = nz(t.cw(OMX_VK_IndexConfigFocusSwitch, 3));
    t.mark(SYS_CONFIG_NODE_FOCUS);
    return OMX_ErrorNone;
}

SETTER(wb_value) {
    TREE;
    // Goes to a field of its own; the white balance mode chosen by white_balance is left alone.
    t.w(SYS_CONFIG_3A_COLOUR_TEMPERATURE, t.cw(OMX_VK_IndexConfigWhiteBalanceValue, 3));
    t.mark(SYS_CONFIG_NODE_WHITE_BALANCE);
    return OMX_ErrorNone;
}

SETTER(focus_select) {
    TREE;
    static const Pair kSelect[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}};
    // Anything not listed, 2 included, gives region mode 2.
    t.b(SYS_CONFIG_3A_FOCUS_REGION_MODE) = uint8_t(map_of(kSelect, t.cw(OMX_VK_IndexConfigFocusSelect, 3), 2));
    t.mark(SYS_CONFIG_NODE_FOCUS);
    return OMX_ErrorNone;
}

// The focus region from words 4 to 7 of one of the two window rows.
OMX_ERRORTYPE focus_rect(uint8_t* root, uint32_t index) {
    const Tree t{root};
    // Both window rows write this one region, so the window set last replaces the other.
    for (uint32_t i = 0; i < 4; ++i) t.w(SYS_CONFIG_3A_FOCUS_REGION + 4 * i, t.cw(index, 4 + i));
    return OMX_ErrorNone;
}
SETTER(focus_window_2a) {
    (void)pSub;
    return focus_rect(pRoot, OMX_VK_IndexConfigFocusWindow2A);
}
SETTER(focus_window_4f) {
    (void)pSub;
    return focus_rect(pRoot, OMX_VK_IndexConfigFocusWindow4F);
}

SETTER(region49) {
    TREE;
    // `r` is the start of a region record. The offsets used from it are the same as in region3a,
    // which fills the other record.
    const uint32_t i = OMX_VK_IndexConfigCamRegion49, r = SYS_CONFIG_REGION_B;
    const uint32_t mode = t.cw(i, 8);
    // Mode 0 switches the region off and 1 or 2 switch it on; a larger mode keeps the earlier
    // switch while the rest of the record is still rewritten.
    if (mode == 0) t.b(r) = 0;
    if (mode == 1 || mode == 2) t.b(r) = 1;
    // The row has no source for these fields, nor for offsets 36 and 40, so they get fixed values
    // here. region3a fills the same offsets from its row.
    t.b(r + 1) = 0;
    t.w(r + 4, 0);
    t.w(r + 8, 0xFFFFFFFFu);
    // Words 3 to 6 form the window, at offsets 20 to 32 of the record.
    for (uint32_t k = 0; k < 4; ++k) t.w(r + 20 + 4 * k, t.cw(i, 3 + k));
    t.b(r + 36) = 1;
    t.w(r + 40, 0);
    t.mark(SYS_CONFIG_NODE_REGION_B_WINDOW);
    return OMX_ErrorNone;
}

SETTER(region3a) {
    TREE;
    const uint32_t i = OMX_VK_IndexConfigCamRegion3A, r = SYS_CONFIG_REGION_A;
    t.b(r) = nz(t.cw(i, 3));
    t.b(r + 1) = nz(t.cw(i, 4));
    // Depends on byte r + 1 written just above: the value is taken only when that flag is set and
    // is 0 otherwise.
    t.w(r + 4, t.b(r + 1) ? t.cw(i, 5) : 0);
    t.w(r + 8, t.cw(i, 6));
    for (uint32_t k = 0; k < 4; ++k) t.w(r + 20 + 4 * k, t.cw(i, 7 + k));
    // Byte 44 is the first byte of word 11, between the window in words 7 to 10 and the value in
    // word 12. Above 4 it is ignored and the earlier value stays.
    const uint8_t first = t.config(i)[44];
    if (first <= 4) t.b(r + 36) = first;
    t.w(r + 40, t.cw(i, 12));
    t.mark(SYS_CONFIG_NODE_REGION_A_WINDOW);
    return OMX_ErrorNone;
}

SETTER(extra_data_enable) {
    TREE;
    const uint32_t item = t.cw(OMX_VK_IndexConfigExtraDataEnable, 3);
    // Seventeen items map to bits 0 to 16, so item 0x7F000003 is bit 2, mask 4. The check also
    // keeps the shift below 32; an item outside the range changes nothing, yet the set succeeds.
    if (item >= 0x7F000001u && item <= 0x7F000011u) {
        const uint32_t bit = 1u << (item - 0x7F000001u);
        // The bit is cleared and then set again if word 5 asks for it, so the other items keep
        // their state.
        uint32_t mask = t.rw(SYS_CONFIG_EXTRA_DATA_MASK) & ~bit;
        if (t.cw(OMX_VK_IndexConfigExtraDataEnable, 5)) mask |= bit;
        t.w(SYS_CONFIG_EXTRA_DATA_MASK, mask);
    }
    t.mark(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    return OMX_ErrorNone;
}

SETTER(system_switch) {
    TREE;
    t.b(SYS_CONFIG_SYSTEM_SWITCH4D) = uint8_t(t.cw(OMX_VK_IndexConfigSystemSwitch, 2));
    t.mark(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    return OMX_ErrorNone;
}

SETTER(callback_request) {
    TREE;
    // Word 3 names the index the client wants callbacks for and word 4 switches them on or off.
    const uint32_t index = t.cw(uint32_t(OMX_IndexConfigCallbackRequest), 3);
    const uint8_t on = nz(t.cw(uint32_t(OMX_IndexConfigCallbackRequest), 4));
    // Two indexes have a flag here. A request for another one is accepted without changing either
    // flag.
    if (index == OMX_IndexConfigCommonFocusStatus) t.b(SYS_CONFIG_CALLBACK_FOCUS_STATUS) = on;
    if (index == OMX_CAM_CALLBACK_INDEX_VENDOR) t.b(SYS_CONFIG_CALLBACK_VENDOR) = on;
    t.mark(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    return OMX_ErrorNone;
}

SETTER(not_implemented) {
    (void)pSub;
    (void)pRoot;
    // Returns an error where `nothing` would report success; the table gives it to the camera
    // description row.
    return OMX_ErrorNotImplemented;
}

SETTER(image_mode) {
    TREE;
    // Most numbers up to 10 keep their value and the later ones are reordered, for example 11 to
    // 22 and 19 to 11. No entry leads to 13, so 13 in the field means an unlisted mode.
    static const Pair kMode[] = {{1, 1}, {2, 2}, {21, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9},
                                 {10, 10}, {11, 22}, {12, 23}, {13, 24}, {14, 25}, {15, 26}, {16, 14}, {17, 15},
                                 {18, 16}, {19, 11}, {20, 17}, {22, 18}, {23, 19}, {24, 20}, {25, 21}};
    // Tells a mode that was set from the field's initial content.
    t.b(SYS_CONFIG_IMAGE_MODE_SET) = 1;
    t.b(SYS_CONFIG_IMAGE_MODE) = uint8_t(map_of(kMode, t.cw(OMX_VK_IndexConfigImageMode, 3), 13));
    t.mark(SYS_CONFIG_NODE_IMAGE_ADJUST);
    return OMX_ErrorNone;
}

SETTER(flags66) {
    TREE;
    // The order is white balance, exposure, focus, as in flags67; the two rows have separate
    // fields and do not overwrite each other.
    t.b(SYS_CONFIG_3A_WB_EXTRA) = nz(t.cw(OMX_VK_IndexConfig3AFlags66, 3));
    t.b(SYS_CONFIG_3A_EXPOSURE_FLAG66) = nz(t.cw(OMX_VK_IndexConfig3AFlags66, 4));
    t.b(SYS_CONFIG_3A_FOCUS_EXTRA_A) = nz(t.cw(OMX_VK_IndexConfig3AFlags66, 5));
    t.mark(SYS_CONFIG_NODE_3A);
    return OMX_ErrorNone;
}

SETTER(flags67) {
    TREE;
    t.b(SYS_CONFIG_3A_WB_FLAG67) = nz(t.cw(OMX_VK_IndexConfig3AFlags67, 3));
    t.b(SYS_CONFIG_3A_EXPOSURE_FLAG67) = nz(t.cw(OMX_VK_IndexConfig3AFlags67, 4));
    t.b(SYS_CONFIG_3A_FOCUS_EXTRA_B) = nz(t.cw(OMX_VK_IndexConfig3AFlags67, 5));
    t.mark(SYS_CONFIG_NODE_3A);
    return OMX_ErrorNone;
}

SETTER(mode6b) {
    TREE;
    const uint32_t v = t.cw(OMX_VK_IndexConfigSystemMode6B, 3);
    // 0 to 2 are taken. A larger value is not an error: the old mode stays, and the node is marked
    // anyway.
    if (v <= 2) t.b(SYS_CONFIG_SYSTEM_MODE6B) = uint8_t(v);
    t.mark(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    return OMX_ErrorNone;
}

SETTER(mode6c) {
    TREE;
    const uint32_t v = t.cw(OMX_VK_IndexConfigSystemMode6C, 3);
    if (v <= 2) t.b(SYS_CONFIG_SYSTEM_MODE6C) = uint8_t(v);
    t.mark(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    return OMX_ErrorNone;
}

// Minimum (word 2) and maximum (word 3); a maximum below the minimum or
// above port 2's frame rate is refused. The node is marked either way.
SETTER(variable_frame_rate) {
    TREE;
    const uint32_t lo = t.cw(OMX_VK_IndexConfigVariableFrameRate, 2);
    const uint32_t hi = t.cw(OMX_VK_IndexConfigVariableFrameRate, 3);
    const uint32_t port = t.pw(OMX_IndexParamPortDefinition, kPdVideoFramerate, 2);
    OMX_ERRORTYPE e = OMX_ErrorNone;
    // All three values are compared as stored, in the unit of the port's frame rate, which
    // port_definition2 copies into this row unchanged. With the port at 30 frames a second, 15 to
    // 30 is accepted, 15 to 31 is refused, and 30 to 15 is refused too.
    if (hi < lo || hi > port) {
        e = OMX_ErrorBadParameter;
    } else {
        t.w(SYS_CONFIG_VFR_MIN, lo);
        t.w(SYS_CONFIG_VFR_MAX, hi);
    }
    t.mark(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    return e;
}

SETTER(settings60) {
    TREE;
    // The mode is the low byte of word 3; the five settings follow in words 4 to 8.
    t.b(SYS_CONFIG_CAPTURE_SETTINGS_MODE) = uint8_t(t.cw(OMX_VK_IndexConfigCamSettings60, 3));
    for (uint32_t k = 0; k < 5; ++k) t.w(SYS_CONFIG_CAPTURE_SETTINGS + 4 * k, t.cw(OMX_VK_IndexConfigCamSettings60, 4 + k));
    t.mark(SYS_CONFIG_NODE_CAPTURE_CONTROLS);
    return OMX_ErrorNone;
}

// Port 2's output crop {left, top, width, height} (words 3 to 6) for the
// video node, which places the picture there and refuses a crop that the
// sensor mode cannot give; the whole picture (the default: 0, 0 and both
// sizes 0x7FFFFFFF) is no crop, all four words 0.
SETTER(output_crop2) {
    TREE;
    const uint32_t i = OMX_IndexConfigCommonOutputCrop;
    // All four words must have their default value to count as no crop. A crop with only one size
    // at 0x7FFFFFFF is passed on as it stands.
    const bool whole = t.cw(i, 3, 2) == 0 && t.cw(i, 4, 2) == 0 && t.cw(i, 5, 2) == 0x7FFFFFFFu &&
                       t.cw(i, 6, 2) == 0x7FFFFFFFu;
    for (uint32_t k = 0; k < 4; ++k) t.w(SYS_CONFIG_PORT2_CROP_LEFT + 4 * k, whole ? 0 : t.cw(i, 3 + k, 2));
    t.mark(SYS_CONFIG_NODE_PORT2_OUTPUT);
    return OMX_ErrorNone;
}

SETTER(rotate2) {
    TREE;
    // Must come before port2_output, which reads this code to decide whether to exchange the
    // sides.
    t.b(SYS_CONFIG_PORT2_ROTATION_CODE) = port2_code(t);
    const OMX_ERRORTYPE e = port2_output(t, true, false);
    if (e != OMX_ErrorNone) return e;
    t.mark(SYS_CONFIG_NODE_PORT2_OUTPUT);
    return OMX_ErrorNone;
}

SETTER(mirror2) {
    TREE;
    // A mirror never changes whether the code is a quarter turn, so the output size needs no new
    // calculation.
    t.b(SYS_CONFIG_PORT2_ROTATION_CODE) = port2_code(t);
    t.mark(SYS_CONFIG_NODE_PORT2_OUTPUT);
    return OMX_ErrorNone;
}

SETTER(rotate5) {
    TREE;
    if (t.capturing()) return OMX_ErrorBadParameter;
    // Used for both the rotation and the mirror row of port 5, since the code needs both values.
    // It is stored before jpeg_exif_sizes, which reads it.
    t.b(SYS_CONFIG_PORT5_ROTATION_CODE) =
        rotation_code(t.cw(OMX_IndexConfigCommonRotate, 3, 5), t.cw(OMX_IndexConfigCommonMirror, 3, 5));
    jpeg_exif_sizes(t);
    t.mark(SYS_CONFIG_NODE_PORT5_IMAGE);
    return OMX_ErrorNone;
}

SETTER(mode42) {
    TREE;
    // Halves the byte, rounding down: 0 and 1 give 0, 2 and 3 give 1.
    t.b(SYS_CONFIG_PORT5_MODE) = uint8_t(t.config(OMX_VK_IndexConfigCamMode42, 5)[12] / 2);
    t.mark(SYS_CONFIG_NODE_PORT5_IMAGE);
    return OMX_ErrorNone;
}

// Exposure bracketing: enable in word 6, bracket mode in word 10, the last
// bracket number in word 11 and ten EV offsets from word 12.
SETTER(bracketing) {
    TREE;
    const uint32_t i = OMX_VK_IndexConfigCamSetup22;
    if (t.cw(i, 6, 5) == 1) {
        const uint32_t mode = t.cw(i, 10, 5);
        // Modes 0 to 5 are stored as 1 to 6, because 0 in the field means no bracketing. A mode
        // above 5 therefore switches bracketing off.
        t.b(SYS_CONFIG_BRACKET_MODE) = mode <= 5 ? uint8_t(mode + 1) : 0;
        t.w(SYS_CONFIG_BRACKET_LAST, t.cw(i, 11, 5));
        for (uint32_t k = 0; k < SYS_CONFIG_BRACKET_COUNT; ++k)
            t.w(SYS_CONFIG_BRACKET_EV_OFFSETS + 4 * k, t.cw(i, 12 + k, 5));
    } else {
        // Only the mode is cleared; the last number and the EV offsets keep their old content,
        // which mode 0 makes irrelevant.
        t.b(SYS_CONFIG_BRACKET_MODE) = 0;
    }
    t.mark(SYS_CONFIG_NODE_PORT5_SETUP);
    return OMX_ErrorNone;
}

SETTER(shared_buffer) {
    (void)pSub;
    // Whatever error comes back is reported as a bad parameter, and the capture node is then not
    // marked.
    if (omx_cam_apply_shared_buffer(reinterpret_cast<CONF_NODE_HEADER*>(pRoot)) != OMX_ErrorNone)
        return OMX_ErrorBadParameter;
    Tree{pRoot}.mark(SYS_CONFIG_NODE_PORT5_CAPTURE);
    return OMX_ErrorNone;
}

// ---- the parameter rows ------------------------------------------------------------------

SETTER(switch52) {
    TREE;
    // From here on the values come from parameter rows, so they are read with pw. The low byte of
    // word 2 is kept as it is, not reduced to 0 or 1.
    t.b(SYS_CONFIG_CAPTURE_SWITCH52) = uint8_t(t.pw(OMX_VK_IndexParamCamSwitch52, 2));
    t.mark(SYS_CONFIG_NODE_CAPTURE_CONTROLS);
    return OMX_ErrorNone;
}

SETTER(switch4e) {
    TREE;
    const uint32_t v = t.pw(OMX_VK_IndexParamCamSwitch4E, 3);
    // Only 0 and 1 are taken; a larger value leaves the switch as it was and still returns
    // success. mode53 and mode4a do the same with 0 to 2.
    if (v <= 1) t.b(SYS_CONFIG_CAPTURE_SWITCH4E) = uint8_t(v);
    t.mark(SYS_CONFIG_NODE_CAPTURE_CONTROLS);
    return OMX_ErrorNone;
}

SETTER(mode53) {
    TREE;
    const uint32_t v = t.pw(OMX_VK_IndexParamCamMode53, 3);
    if (v <= 2) t.b(SYS_CONFIG_CAPTURE_MODE53) = uint8_t(v);
    t.mark(SYS_CONFIG_NODE_CAPTURE_CONTROLS);
    return OMX_ErrorNone;
}

SETTER(mode4a) {
    TREE;
    const uint32_t v = t.pw(OMX_VK_IndexParamCamMode4A, 3);
    if (v <= 2) t.b(SYS_CONFIG_SYSTEM_MODE4A) = uint8_t(v);
    t.mark(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    return OMX_ErrorNone;
}

SETTER(switch4b) {
    TREE;
    t.b(SYS_CONFIG_SYSTEM_SWITCH4B) = uint8_t(t.pw(OMX_VK_IndexParamCamSwitch4B, 2));
    t.mark(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    return OMX_ErrorNone;
}

SETTER(switch5a) {
    TREE;
    t.b(SYS_CONFIG_SYSTEM_SWITCH5A) = uint8_t(t.pw(OMX_VK_IndexParamCamSwitch5A, 2));
    t.mark(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    return OMX_ErrorNone;
}

SETTER(pair5c) {
    TREE;
    // The size comes first, in word 3, then the address in word 4. Only the two numbers are
    // stored; the buffer itself is not touched here.
    t.w(SYS_CONFIG_TUNING_BUFFER_SIZE, t.pw(OMX_VK_IndexParamCamPair5C, 3));
    t.w(SYS_CONFIG_TUNING_BUFFER_ADDRESS, t.pw(OMX_VK_IndexParamCamPair5C, 4));
    t.mark(SYS_CONFIG_NODE_TUNING_BUFFER);
    return OMX_ErrorNone;
}

SETTER(camera_mode) {
    TREE;
    // Both ports' sizes depend on the mode through the mode-8 halving, so they are worked out
    // again here. Without the colour check port2_output cannot refuse, which is why its result is
    // not used.
    port2_output(t, false, true);
    port5_sizes(t);
    const uint32_t mode = t.pw(OMX_VK_IndexParamCameraMode, 2);
    // Modes 0 to 12 and 14 pass unchanged; 13 and everything from 15 up become 13.
    t.b(SYS_CONFIG_CAMERA_MODE) = mode <= 12 || mode == 14 ? uint8_t(mode) : 13;
    // Copies the derived byte, so the JPEG files see the same reduced mode and the line above must
    // run first.
    t.b(SYS_CONFIG_JPEG_VIEW_MODE) = t.b(SYS_CONFIG_CAMERA_MODE);
    t.mark(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    return OMX_ErrorNone;
}

SETTER(switch68) {
    TREE;
    t.b(SYS_CONFIG_CAPTURE_SWITCH68) = uint8_t(t.pw(OMX_VK_IndexParamCamSwitch68, 3));
    t.mark(SYS_CONFIG_NODE_CAPTURE_CONTROLS);
    return OMX_ErrorNone;
}

SETTER(port_definition2) {
    TREE;
    // Goes first because it can refuse the definition; rate, format and stride are then still the
    // old ones.
    const OMX_ERRORTYPE e = port2_output(t, true, true);
    if (e != OMX_ErrorNone) return e;
    const uint32_t rate = t.pw(OMX_IndexParamPortDefinition, kPdVideoFramerate, 2);
    // A new port rate resets the variable range to that single rate, so an old maximum cannot stay
    // above it.
    t.w(SYS_CONFIG_VFR_MIN, rate);
    t.w(SYS_CONFIG_VFR_MAX, rate);
    // The stored OpenMAX row is brought into line too: bytes 8 and 12 are words 2 and 3, the
    // minimum and maximum that variable_frame_rate reads.
    uint8_t* vfr = t.config(OMX_VK_IndexConfigVariableFrameRate);
    set_word_at(vfr, 8, rate);
    set_word_at(vfr, 12, rate);
    t.w(SYS_CONFIG_PORT_FRAME_RATE, rate);
    t.mark(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    t.b(SYS_CONFIG_PORT2_FRAME_FORMAT) = frame_format(t.pw(OMX_IndexParamPortDefinition, kPdVideoColour, 2));
    t.w(SYS_CONFIG_PORT2_STRIDE, t.pw(OMX_IndexParamPortDefinition, kPdStride, 2));
    t.mark(SYS_CONFIG_NODE_PORT2_OUTPUT);
    return OMX_ErrorNone;
}

SETTER(frame_packing) {
    TREE;
    const uint32_t v = t.pw(OMX_VK_IndexParamFramePacking, 3, 2);
    // 0 and 2 are kept and every other value becomes 1.
    t.b(SYS_CONFIG_PORT2_FRAME_PACKING) = v == 0 ? 0 : v == 2 ? 2 : 1;
    t.w(SYS_CONFIG_PORT2_FRAME_PACKING_VALUE, t.pw(OMX_VK_IndexParamFramePacking, 4, 2));
    // The JPEG view layout follows port 2's packing, which is why port 5's image node is marked as
    // well.
    t.b(SYS_CONFIG_JPEG_VIEW_LAYOUT) = t.b(SYS_CONFIG_PORT2_FRAME_PACKING);
    t.mark(SYS_CONFIG_NODE_PORT2_OUTPUT);
    t.mark(SYS_CONFIG_NODE_PORT5_IMAGE);
    return OMX_ErrorNone;
}

SETTER(port_definition3) {
    TREE;
    // A non-zero word 5 means image46 has set a compressed thumbnail with its own sizes. Port 3's
    // definition must then not overwrite them, so it is accepted without effect.
    if (t.pw(OMX_VK_IndexParamCamImage46, 5, 5) != 0) return OMX_ErrorNone;
    port3_fields(t);
    // Needs the port 3 sizes just written by port3_fields.
    jpeg_exif_sizes(t);
    t.mark(SYS_CONFIG_NODE_PORT3_OUTPUT);
    t.mark(SYS_CONFIG_NODE_PORT5_IMAGE);
    return OMX_ErrorNone;
}

// Port 5's compressed buffer size: the stored port definition's buffer size
// and the derived word, from 0x7F000043.
void port5_buffer_size(const Tree& t) {
    const uint32_t size = t.pw(OMX_VK_IndexParamImageBufferSize, 3, 5);
    // Writes into the stored row itself, replacing the buffer size given with the port definition,
    // so that the row and the derived word agree.
    set_word_at(t.param(OMX_IndexParamPortDefinition, 5), 4 * kPdBufferSize, size);
    t.w(SYS_CONFIG_PORT5_BUFFER_SIZE, size);
}

SETTER(port_definition5) {
    TREE;
    port5_sizes(t);
    jpeg_exif_sizes(t);
    t.b(SYS_CONFIG_JPEG_EXIF_ON) = t.pw(OMX_IndexParamPortDefinition, kPdImageCompression, 5) == OMX_IMAGE_CodingEXIF;
    // Compression 0 means raw frames, whose format follows from the colour. Any other compression
    // gets format 24, the code image46 also uses for a compressed thumbnail, and takes its buffer
    // size from the separate row.
    if (t.pw(OMX_IndexParamPortDefinition, kPdImageCompression, 5) == 0) {
        t.b(SYS_CONFIG_PORT5_FRAME_FORMAT) = frame_format(t.pw(OMX_IndexParamPortDefinition, kPdImageColour, 5));
    } else {
        t.b(SYS_CONFIG_PORT5_FRAME_FORMAT) = 24;
        port5_buffer_size(t);
    }
    t.mark(SYS_CONFIG_NODE_PORT5_IMAGE);
    t.mark(SYS_CONFIG_NODE_PORT5_CAPTURE);
    return OMX_ErrorNone;
}

SETTER(qfactor) {
    TREE;
    t.w(SYS_CONFIG_PORT5_QUALITY, t.pw(OMX_IndexParamQFactor, 3, 5));
    t.mark(SYS_CONFIG_NODE_PORT5_CAPTURE);
    return OMX_ErrorNone;
}

SETTER(image_buffer_size) {
    TREE;
    // For raw frames the size row is only kept in the tree; port_definition5 applies it once a
    // compression is set.
    if (t.pw(OMX_IndexParamPortDefinition, kPdImageCompression, 5) != 0) port5_buffer_size(t);
    // The buffer size lives in the stored port definition, so that row's node is marked along with
    // the derived one.
    t.mark_param(OMX_IndexParamPortDefinition, 5);
    t.mark(SYS_CONFIG_NODE_PORT5_CAPTURE);
    return OMX_ErrorNone;
}

SETTER(image46) {
    TREE;
    const uint32_t i = OMX_VK_IndexParamCamImage46;
    t.w(SYS_CONFIG_PORT3_QUALITY, t.pw(i, 7, 5));
    t.w(SYS_CONFIG_PORT3_SIZE_LIMIT, t.pw(i, 8, 5));
    // Word 5 chooses the thumbnail's source: 0 takes port 3's own definition, anything else a
    // compressed thumbnail described by this row. Going back to 0 restores port 3's fields from
    // its stored definition.
    if (t.pw(i, 5, 5) == 0) {
        port3_fields(t);
    } else {
        t.b(SYS_CONFIG_PORT3_FRAME_FORMAT) = 24;
        // The row holds the height in word 3 and the width in word 4, the reverse of the port
        // definition's order.
        t.w(SYS_CONFIG_PORT3_WIDTH, t.pw(i, 4, 5));
        t.w(SYS_CONFIG_PORT3_WIDTH2, t.pw(i, 4, 5));
        t.w(SYS_CONFIG_PORT3_HEIGHT, t.pw(i, 3, 5));
        t.w(SYS_CONFIG_PORT3_HEIGHT2, t.pw(i, 3, 5));
    }
    // Runs after either branch, as it reads the thumbnail size they store.
    jpeg_exif_sizes(t);
    t.mark(SYS_CONFIG_NODE_PORT3_QUALITY);
    t.mark(SYS_CONFIG_NODE_PORT3_OUTPUT);
    t.mark(SYS_CONFIG_NODE_PORT5_IMAGE);
    return OMX_ErrorNone;
}

// The six stage switches, one byte each.
SETTER(imaging_stages) {
    TREE;
    const uint32_t i = OMX_VK_IndexConfigImagingStages;
    // The order must match the row: entry k takes word 3 + k, so the first stage is word 3 and the
    // last word 8.
    static const uint32_t kAt[6] = {SYS_CONFIG_STAGE_GBCE, SYS_CONFIG_STAGE_GLBCE, SYS_CONFIG_STAGE_NSF,
                                    SYS_CONFIG_STAGE_LDC,  SYS_CONFIG_STAGE_CAC,   SYS_CONFIG_STAGE_VNF};
    for (uint32_t k = 0; k < 6; ++k) t.b(kAt[k]) = uint8_t(t.cw(i, 3 + k));
    t.mark(SYS_CONFIG_NODE_PIPE_A_MAIN);
    return OMX_ErrorNone;
}

#undef SETTER
#undef TREE

// The port column value for rows that are not tied to one port.
constexpr uint32_t kAnyPort = OMX_CAM_ANY_PORT;

}  // namespace

extern "C" {

// Links a port and index to the setter to run. A setter is told neither of them, so each entry
// must name the row its setter reads. Rotation and mirror appear once for port 2 and once for port
// 5, with different setters. The entry with a null setter ends the table, so new entries go before
// it.
const OMX_CAM_DERIVED_ENTRY CAM_CONFIG_DERIVED_TABLE[] = {
    {kAnyPort, OMX_IndexConfigCommonDigitalZoom, digital_zoom},
    {kAnyPort, OMX_IndexConfigCommonOpticalZoom, optical_zoom},
    {kAnyPort, OMX_VK_IndexConfigZoomValue, zoom_value},
    {kAnyPort, OMX_VK_IndexConfigCamBlock1F, nothing},
    {kAnyPort, OMX_IndexConfigCommonFrameStabilisation, stabilisation},
    {kAnyPort, OMX_IndexConfigCapturing, capturing},
    {kAnyPort, OMX_VK_IndexConfigCamSwitch44, switch44},
    {kAnyPort, OMX_IndexConfigFocusControl, focus_control},
    {kAnyPort, OMX_IndexConfigCommonFocusRegion, focus_region},
    {kAnyPort, OMX_IndexConfigCommonBrightness, brightness},
    {kAnyPort, OMX_IndexConfigCommonContrast, contrast},
    {kAnyPort, OMX_IndexConfigCommonSaturation, saturation},
    {kAnyPort, OMX_VK_IndexConfigImageLevel, image_level},
    {kAnyPort, OMX_IndexConfigCommonWhiteBalance, white_balance},
    {kAnyPort, OMX_IndexConfigCommonExposure, exposure},
    {kAnyPort, OMX_IndexConfigCommonExposureValue, exposure_value},
    {kAnyPort, OMX_VK_IndexConfigShutterSensitivity, shutter_sensitivity},
    {kAnyPort, OMX_VK_IndexConfigFlickerCancel, flicker},
    {kAnyPort, OMX_VK_IndexConfigSensorSelect, sensor_select},
    {kAnyPort, OMX_IndexConfigCommonImageFilter, image_filter},
    {kAnyPort, OMX_IndexConfigFlashControl, flash_control},
    {kAnyPort, OMX_VK_IndexConfigFlashSwitch2B, flash_switch2b},
    {kAnyPort, OMX_VK_IndexConfigFlashSwitch27, flash_switch27},
    {kAnyPort, OMX_VK_IndexConfig3ASwitch, switch_3a},
    {kAnyPort, OMX_VK_IndexConfigWhiteBalanceSwitch, wb_switch},
    {kAnyPort, OMX_VK_IndexConfigExposureSwitch, exposure_switch},
    {kAnyPort, OMX_VK_IndexConfigFocusSwitch, focus_switch},
    {kAnyPort, OMX_VK_IndexConfigWhiteBalanceValue, wb_value},
    {kAnyPort, OMX_VK_IndexConfigFocusSelect, focus_select},
    {kAnyPort, OMX_VK_IndexConfigFocusWindow2A, focus_window_2a},
    {kAnyPort, OMX_VK_IndexConfigFocusWindow4F, focus_window_4f},
    {kAnyPort, OMX_VK_IndexConfigCamRegion49, region49},
    {kAnyPort, OMX_VK_IndexConfigCamRegion3A, region3a},
    {kAnyPort, OMX_VK_IndexConfigExtraDataEnable, extra_data_enable},
    {kAnyPort, OMX_VK_IndexConfigSystemSwitch, system_switch},
    {kAnyPort, uint32_t(OMX_IndexConfigCallbackRequest), callback_request},
    {kAnyPort, OMX_VK_IndexConfigCameraDescription, not_implemented},
    {kAnyPort, OMX_VK_IndexConfigImageMode, image_mode},
    {kAnyPort, OMX_VK_IndexConfig3AFlags66, flags66},
    {kAnyPort, OMX_VK_IndexConfig3AFlags67, flags67},
    {kAnyPort, OMX_VK_IndexConfigSystemMode6B, mode6b},
    {kAnyPort, OMX_VK_IndexConfigSystemMode6C, mode6c},
    {kAnyPort, OMX_VK_IndexConfigVariableFrameRate, variable_frame_rate},
    {kAnyPort, OMX_VK_IndexConfigCamSettings60, settings60},
    {kAnyPort, OMX_VK_IndexConfigImagingStages, imaging_stages},
    {2, OMX_IndexConfigCommonOutputCrop, output_crop2},
    {2, OMX_IndexConfigCommonRotate, rotate2},
    {2, OMX_IndexConfigCommonMirror, mirror2},
    {5, OMX_IndexConfigCommonRotate, rotate5},
    {5, OMX_IndexConfigCommonMirror, rotate5},
    {5, OMX_VK_IndexConfigCamMode42, mode42},
    {5, OMX_VK_IndexConfigCamSetup22, bracketing},
    {5, OMX_VK_IndexConfigSharedBuffer, shared_buffer},
    {0, 0, nullptr},
};

// The same layout for parameter rows. The port definition appears three times, since ports 2, 3
// and 5 derive different fields from it. This table too ends with a null setter.
const OMX_CAM_DERIVED_ENTRY CAM_PARAM_DERIVED_TABLE[] = {
    {kAnyPort, OMX_VK_IndexParamCamSwitch52, switch52},
    {kAnyPort, OMX_VK_IndexParamCamSwitch4E, switch4e},
    {kAnyPort, OMX_VK_IndexParamCamMode53, mode53},
    {kAnyPort, OMX_VK_IndexParamCamMode4A, mode4a},
    {kAnyPort, OMX_VK_IndexParamCamSwitch4B, switch4b},
    {kAnyPort, OMX_VK_IndexParamCamSwitch5A, switch5a},
    {kAnyPort, OMX_VK_IndexParamCamPair5C, pair5c},
    {kAnyPort, OMX_VK_IndexParamCameraMode, camera_mode},
    {kAnyPort, OMX_VK_IndexParamCamSwitch68, switch68},
    {2, OMX_IndexParamPortDefinition, port_definition2},
    {2, OMX_VK_IndexParamFramePacking, frame_packing},
    {3, OMX_IndexParamPortDefinition, port_definition3},
    {5, OMX_IndexParamPortDefinition, port_definition5},
    {5, OMX_IndexParamQFactor, qfactor},
    {5, OMX_VK_IndexParamImageBufferSize, image_buffer_size},
    {5, OMX_VK_IndexParamCamImage46, image46},
    {0, 0, nullptr},
};

}  // extern "C"
