// The camera's parameter handlers that need the component's state: the six
// port definitions (checks, copy and buffer size), the detected sensors'
// names, the camera mode (restricted without a detected sensor) and the
// image-size parameter of port 5; with the sensor helpers the
// configuration handlers share.
#include <string.h>

#include "camera_drv.h"
#include "omx_cam_custom.h"
#include "omx_cam_indexes.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/config/omx_config/params/omx_params_custom.c"
// The macro traces and does not return, so a handler that uses it must still return its own error
// code.
#define CAM_ERROR() \
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\nError in %s, line:%d\n", VKMM_OSAL_TRACE_FILE, __LINE__)

namespace camrows {

// ---- sensors -------------------------------------------------------------------------------

uint8_t sensor_code_of(uint32_t value) { return value == 0 ? 1 : value == 1 ? 2 : value == 2 ? 1 : 0; }

// Reverse of sensor_code_of, but not a full round trip: values 0 and 2 both map to code 1, so a
// stored 2 reads back as 0. A code other than 1 or 2 gives 0x7FFFFFFF, and an unknown value gives
// code 0.
uint32_t sensor_value_of(uint8_t code) { return code == 1 ? 0 : code == 2 ? 1 : 0x7FFFFFFFu; }

// Two lookups: the code selects an entry of aSensorMap, and that entry's socket selects the
// module. The result is null for a missing private block, for a code or socket outside the socket
// range, and for a socket with no module.
const void* module_of_code(const OMX_CAM_PRIVATE* pvt, uint8_t code) {
    if (!pvt || code >= OMX_CAM_SOCKET_COUNT) return nullptr;
    const uint32_t socket = pvt->aSensorMap[code].nSocket;
    return socket < OMX_CAM_SOCKET_COUNT ? pvt->apSocketModule[socket] : nullptr;
}

namespace {

// Port-definition fields (OMX_PARAM_PORTDEFINITIONTYPE).
enum : uint32_t {
    // Byte offsets into the raw record. The format part is a union, so video and image names share
    // offsets: 68 is the video frame rate but the image compression, and 72 the video concealment
    // but the image colour. Look at the port's domain before choosing a name.
    kDir = 12, kBufferSize = 24, kEnabled = 28, kPopulated = 32, kDomain = 36, kOtherFormat = 40, kWidth = 48,
    kHeight = 52, kStride = 56, kVideoFramerate = 68, kVideoConcealment = 72, kVideoCompression = 76,
    kVideoColour = 80, kImageConcealment = 64, kImageCompression = 68, kImageColour = 72, kContiguous = 88,
    kAlignment = 92,
};
constexpr uint32_t kMaxColour = 43, kLargeBuffer = 0x800000;

bool in(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }
// An OMX_BOOL must be exactly 0 or 1; other non-zero words are refused.
bool flag(const uint8_t* s, uint32_t off) { return word_at(s, off) <= 1; }

// The checks of one port beyond the common ones; true when they pass.
bool port_checks(uint32_t port, const uint8_t* s) {
    const uint32_t w = word_at(s, kWidth), h = word_at(s, kHeight);
    // The stride is a signed field, so it is read as int32_t to refuse negative (bottom-up)
    // strides.
    const bool stride = int32_t(word_at(s, kStride)) >= 0;
    // Frame rates are Q16 fixed point: 0x8000 is 0.5 fps, 0x1E0000 is 30 fps and 0x780000 is 120
    // fps. For ports 0 and 5 this word belongs to another union member, so their cases leave it
    // alone.
    const uint32_t rate = word_at(s, kVideoFramerate);
    const bool video = word_at(s, kDomain) == OMX_PortDomainVideo;
    const bool video_tail = flag(s, kVideoConcealment) && word_at(s, kVideoColour) <= kMaxColour;
    switch (port) {
    case 0:
        return word_at(s, kDir) == OMX_DirInput && word_at(s, kDomain) == OMX_PortDomainOther && flag(s, kContiguous) &&
               word_at(s, kAlignment) >= 32 && word_at(s, kOtherFormat) == 0;
    case 1:
        return word_at(s, kDir) == OMX_DirInput && video && flag(s, kContiguous) && stride &&
               in(rate, 0x8000, 0x1E0000) && video_tail && word_at(s, kVideoCompression) == 0;
    case 2:
        return word_at(s, kDir) == OMX_DirOutput && video && flag(s, kContiguous) && word_at(s, kAlignment) >= 128 &&
               in(w, 60, 1920) && in(h, 60, 2176) && stride && in(rate, 0x8000, 0x780000) && video_tail &&
               word_at(s, kVideoCompression) == 0;
    case 3:
        return word_at(s, kDir) == OMX_DirOutput && video && flag(s, kContiguous) && in(w, 128, 4032) &&
               in(h, 96, 3024) && stride && in(rate, 0x8000, 0x1E0000) && video_tail &&
               word_at(s, kVideoCompression) == 0;
    // Port 4 carries coded data: compression must be 1 rather than 0, and width, height and frame
    // rate have no range here because they do not describe a picture.
    case 4:
        return word_at(s, kDir) == OMX_DirOutput && video && flag(s, kContiguous) && stride && video_tail &&
               word_at(s, kVideoCompression) == 1;
    case 5:
        return word_at(s, kDir) == OMX_DirOutput && word_at(s, kDomain) == OMX_PortDomainImage &&
               flag(s, kContiguous) && in(w, 80, 4032) && in(h, 60, 3888) && stride && flag(s, kImageConcealment) &&
               word_at(s, kImageCompression) <= 9 && word_at(s, kImageColour) <= kMaxColour;
    default: return false;
    }
}

// The buffer size of a stored definition.
void buffer_size(uint32_t port, uint8_t* v) {
    // Port 0 carries no picture, so its size is fixed and the format fields are not read.
    if (port == 0) {
        set_word_at(v, kBufferSize, 48);
        return;
    }
    const bool image = port == 5;
    const uint32_t compression = word_at(v, image ? kImageCompression : kVideoCompression);
    const uint32_t colour = word_at(v, image ? kImageColour : kVideoColour);
    // The products are formed in 64 bits, because the port 1 and port 4 checks put no upper bound
    // on width and height.
    const uint64_t w = word_at(v, kWidth), h = word_at(v, kHeight), stride = word_at(v, kStride);
    // Starts from the size already in the record, which stays when the colour format has no case
    // below.
    uint64_t size = word_at(v, kBufferSize);
    // An image with non-zero compression has no size that follows from its geometry, so it gets
    // the fixed 0x800000 bytes (8 MiB). This test must stay first: compression 1 means something
    // else on the video ports.
    if (image ? compression != 0 : compression >= 2) {
        size = kLargeBuffer;
    } else if (compression == 1) {
        // For the coded stream of port 4 the width field holds the buffer length in bytes, as in
        // its default of 102400 for both.
        size = w;
    } else if (word_at(v, kContiguous)) {
        // Contiguous buffers are sized from the width and the bytes per pixel, ignoring the
        // stride: 320x240 in CbYCrY gives 320 * 240 * 2 = 153600.
        switch (colour) {
        case OMX_COLOR_Format16bitRGB565:
        case OMX_COLOR_FormatCbYCrY:
        case OMX_COLOR_FormatCrYCbY: size = w * h * 2; break;
        case OMX_COLOR_Format32bitARGB8888: size = w * h * 4; break;
        case OMX_COLOR_FormatYUV420SemiPlanar:
        case OMX_COLOR_FormatYUV420PackedSemiPlanar: size = w * h * 3 / 2; break;
        default: break;
        }
    } else {
        // Otherwise the stride sets the size. It already counts bytes per line, so packed formats
        // need no pixel factor: stride 640 and height 240 give 153600. Semi-planar 4:2:0 adds half
        // as much again for chroma.
        switch (colour) {
        case OMX_COLOR_Format16bitRGB565:
        case OMX_COLOR_Format32bitARGB8888:
        case OMX_COLOR_FormatCbYCrY:
        case OMX_COLOR_FormatCrYCbY: size = stride * h; break;
        case OMX_COLOR_FormatYUV420SemiPlanar:
        case OMX_COLOR_FormatYUV420PackedSemiPlanar: size = stride * h * 3 / 2; break;
        default: break;
        }
    }
    set_word_at(v, kBufferSize, uint32_t(size));
}

// Reads the live definition of the component base, not the copy in the tree. Without a private
// block or definition the port counts as disabled.
bool port_enabled(const OMX_CAM_PRIVATE* pvt, uint32_t port) {
    const OMX_PARAM_PORTDEFINITIONTYPE* d = pvt && pvt->tBase.pPortdefs ? pvt->tBase.pPortdefs[port] : nullptr;
    return d && d->bEnabled;
}

}  // namespace

// ---- handlers -------------------------------------------------------------------------------

OMX_ERRORTYPE set_port_definition(const Call& c, uint8_t* value, const uint8_t* s) {
    const uint32_t port = uint32_t(c.row->port);
    const uint32_t w = word_at(s, kWidth), h = word_at(s, kHeight);
    // Ports 1 to 3 need even sizes, and port 5 a width divisible by 4 with an even height: 642x480
    // fails there, 644x480 passes. This comes before the state test, so a bad size is reported as
    // such in whatever state the component is.
    if (((port >= 1 && port <= 3) && ((w & 1) || (h & 1))) || (port == 5 && ((w & 3) || (h & 1)))) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    const OMX_CAM_PRIVATE* pvt = private_of(c);
    if (!pvt) return OMX_ErrorIncorrectStateOperation;
    // An enabled port can be redefined only in Loaded; a disabled one in other states too.
    if (port_enabled(pvt, port) && pvt->tBase.tCurState != OMX_StateLoaded) {
        CAM_ERROR();
        return OMX_ErrorIncorrectStateOperation;
    }
    if (!flag(s, kEnabled) || !flag(s, kPopulated) || !port_checks(port, s)) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    // The stored record is touched only after the checks pass, so a refused set leaves the old
    // definition whole.
    memcpy(value, s, c.row->size);
    // Must follow the copy: it works on the stored fields and replaces the caller's buffer size
    // with the derived one.
    buffer_size(port, value);
    return OMX_ErrorNone;
}

// The caller puts the slot number in word 8 and gets the name at byte 12. Counting slots up from 0
// ends with OMX_ErrorNoMore at an empty slot, or OMX_ErrorBadParameter past the last.
OMX_ERRORTYPE get_sensor_name(const Call& c, uint8_t* s, const uint8_t*) {
    const OMX_CAM_PRIVATE* pvt = private_of(c);
    const uint32_t slot = word_at(s, 8);
    if (!pvt || slot >= OMX_CAM_SENSOR_NAME_SLOTS) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    if (pvt->aSensorNames[slot][0] == 0) {
        CAM_ERROR();
        return OMX_ErrorNoMore;
    }
    memcpy(s + 12, pvt->aSensorNames[slot], OMX_CAM_SENSOR_NAME_SIZE);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_camera_mode(const Call& c, uint8_t* value, const uint8_t* s) {
    const OMX_CAM_PRIVATE* pvt = private_of(c);
    const uint32_t mode = word_at(s, 8);
    const uint8_t code = (root_of(c) + SYS_CONFIG_OFFSET)[SYS_CONFIG_SELECTED_SENSOR];
    // Detected means that the selected code is 1 or 2 and a module sits behind it; a null private
    // block also counts as not detected.
    const bool detected = (code == 1 || code == 2) && module_of_code(pvt, code);
    // Modes 9, 12 and 13 work without a sensor; 13 is the table's default. Being first, this test
    // answers OMX_ErrorHardware for other modes even when the state is wrong too.
    if (!detected && mode != 9 && mode != 12 && mode != 13) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Mode is not allowd. Sensor was not detected!!!");
        return OMX_ErrorHardware;
    }
    // Stricter than the port handlers: the mode changes only in Loaded, whatever ports are
    // disabled.
    if (!pvt || pvt->tBase.tCurState != OMX_StateLoaded) {
        CAM_ERROR();
        return OMX_ErrorIncorrectStateOperation;
    }
    switch (mode) {
    case 1: case 2: case 8: case 9: case 10: case 12: case 13: case 14: break;
    default:
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    memcpy(value, s, c.row->size);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_image_size(const Call& c, uint8_t* value, const uint8_t* s) {
    // Height comes before width in this record, the reverse of the port definition.
    const uint32_t h = word_at(s, 12), w = word_at(s, 16);
    if ((h & 1) || (w & 1)) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    const OMX_CAM_PRIVATE* pvt = private_of(c);
    if (!pvt || (port_enabled(pvt, 5) && pvt->tBase.tCurState != OMX_StateLoaded)) {
        CAM_ERROR();
        return OMX_ErrorIncorrectStateOperation;
    }
    // The bounds are inclusive, so 864x480 is the largest size accepted; the table's default is
    // 352x288.
    if (!in(h, 60, 480) || !in(w, 60, 864) || word_at(s, 20) > 9 || word_at(s, 24) > kMaxColour ||
        !in(word_at(s, 28), 1, 100) || word_at(s, 32) >= 65536) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    memcpy(value, s, c.row->size);
    return OMX_ErrorNone;
}

}  // namespace camrows
