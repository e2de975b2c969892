// rasterop: the display driver's 2-D blit library. One entry, RASTEROP,
// validates a request record, picks a worker by the destination's pixel
// format, and the worker checks the operation and runs one pixel kernel.
// The library keeps no state and allocates nothing.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// Pixel formats (the low byte is the bits per pixel of the RGB formats).
enum : uint32_t {
    ROP_FMT_PAL8 = 0x4008,     // 8-bit index into the source's palette
    ROP_FMT_RGB565 = 0x8010,   // red 15-11, green 10-5, blue 4-0
    ROP_FMT_RGB888 = 0xA018,   // bytes blue, green, red
    ROP_FMT_XRGB8888 = 0xB020, // bytes blue, green, red, ignored
    ROP_FMT_ARGB8888 = 0xB820, // bytes blue, green, red, alpha (premultiplied)
    ROP_FMT_PARGB8888 = 0xBC20,// bytes blue, green, red, alpha; copied to itself it is un-premultiplied
    ROP_FMT_YUYV422 = 0xC200,  // per pixel pair bytes U, Y0, V, Y1
    ROP_FMT_YUV420 = 0xE600,   // three planes Y, U, V (source only)
};

// Request flags, raster operations and blend functions.
enum : uint32_t {
    ROP_FLAG_ROP = 1,
    ROP_FLAG_BLEND = 2,
    ROP_ROP4_COPY = 0xCCCC,
    ROP_ROP4_FILL = 0xF0F0,
    ROP_BLEND_CONSTANT = 0x8001,   // 16-bit onto 16-bit, constant alpha
    ROP_BLEND_PERPIXEL16 = 0x2001, // 0xB820 onto 16-bit
    ROP_BLEND_PERPIXEL32 = 0x3001, // 0xB820 or 0xBC20 onto 0xB820
};

// Result codes (0 is success).
enum : int32_t {
    ROP_OK = 0,
    ROP_E_REQUEST_SIZE = -4,
    ROP_E_DEST_SIZE = -5,
    ROP_E_DEST_FORMAT = -6,
    ROP_E_SOURCE_FORMAT = -7,
    ROP_E_ROTATION_SIZE = -15,
    ROP_E_ROTATION = -16,
    ROP_E_BLEND_FUNCTION = -18,
    ROP_E_ROP4 = -20,
    ROP_E_NO_OPERATION = -22,
    ROP_E_FLAGS = -23,
    ROP_E_BRUSH_FORMAT = -24,
    ROP_E_DEST_PAIRS = -25,
    ROP_E_OVERLAP = -26, // also an odd source x where YUV needs pixel pairs
    ROP_E_BRUSH_SIZE = -28,
    ROP_E_ROTATION_FORMAT = -30,
};

struct RopRect {
    int32_t x, y, width, height;
};

// Surface descriptor (48 bytes; only the named fields are read).
struct RopSurface {
    uint32_t size;        // 48 (checked on the destination only)
    uint32_t format;      // ROP_FMT_...
    uint32_t width;       // not read
    uint32_t height;      // rows (needed by the planar format)
    int32_t rotation;     // orientation in degrees
    uint8_t* pixels;      // row 0, pixel 0
    int32_t stride;       // bytes from one row to the next
    uint32_t reserved[4];
    const uint32_t* palette; // 256 entries, for the 8-bit format as a source
};

// Request record (132 bytes; only the named fields are read).
struct RopRequest {
    uint32_t size;          // 132
    uint32_t flags;         // ROP_FLAG_...
    uint32_t rop4;
    const RopSurface* dest;
    RopRect dest_rect;
    const RopSurface* source;
    RopRect source_rect;
    uint32_t reserved1[3];
    uint32_t blend_function;
    uint32_t constant_alpha; // low 8 bits
    uint32_t reserved2[10];
    const RopSurface* brush;
    int32_t brush_x, brush_y;
    int32_t brush_width, brush_height;
};

// Runs one request; returns a result code. The second argument is not read.
// Exported from the library's DLL (rasterop.dll); hidden where the library
// is linked into an image.
#ifdef ROP_DLL_EXPORT
__attribute__((visibility("default")))
#endif
int32_t RASTEROP(const RopRequest* request, void* reserved);

} // extern "C"

static_assert(sizeof(void*) != 4 || sizeof(RopSurface) == 48, "surface descriptor is 48 bytes");
static_assert(sizeof(void*) != 4 || sizeof(RopRequest) == 132, "request record is 132 bytes");
static_assert(sizeof(void*) != 4 || offsetof(RopSurface, pixels) == 20, "pixels at 20");
static_assert(sizeof(void*) != 4 || offsetof(RopSurface, stride) == 24, "stride at 24");
static_assert(sizeof(void*) != 4 || offsetof(RopSurface, palette) == 44, "palette at 44");
static_assert(sizeof(void*) != 4 || offsetof(RopRequest, dest_rect) == 16, "destination rectangle at 16");
static_assert(sizeof(void*) != 4 || offsetof(RopRequest, source) == 32, "source at 32");
static_assert(sizeof(void*) != 4 || offsetof(RopRequest, source_rect) == 36, "source rectangle at 36");
static_assert(sizeof(void*) != 4 || offsetof(RopRequest, blend_function) == 64, "blend function at 64");
static_assert(sizeof(void*) != 4 || offsetof(RopRequest, constant_alpha) == 68, "constant alpha at 68");
static_assert(sizeof(void*) != 4 || offsetof(RopRequest, brush) == 112, "brush at 112");
static_assert(sizeof(void*) != 4 || offsetof(RopRequest, brush_width) == 124, "brush size at 124");
