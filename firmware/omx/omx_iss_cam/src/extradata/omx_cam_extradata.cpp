// The camera's extra-data record writers (see omx_cam_extradata.h).
#include "omx_cam_extradata.h"

#include <string.h>

namespace {

// ---- the area -----------------------------------------------------------------------------

// Bytes left between the write position and the end of the area (0 without
// a destination, without an area, or past the end).
uint32_t room(const EXTRADATA_REQUEST* r) {
    // EXTRADATA_NO_AREA is a marker value rather than an address, so it is ruled out before the
    // position takes part in any arithmetic.
    if (!r || !r->pDest || !r->pWritePos || r->pWritePos == EXTRADATA_NO_AREA || !r->pDest->pEnd) return 0;
    const uintptr_t at = uintptr_t(r->pWritePos), end = uintptr_t(r->pDest->pEnd);
    // The comparison comes first because the difference is unsigned: a position past the end would
    // otherwise turn into a huge amount of room.
    return end > at ? uint32_t(end - at) : 0;
}

// Whether a record of `size` bytes fits with the terminator after it.
bool fits(const EXTRADATA_REQUEST* r, uint32_t size) {
    // The first test keeps the unsigned subtraction from wrapping when less than a terminator is
    // left. A record that fits exactly still leaves the terminator's bytes free, so
    // EXTRADATA_WriteTerminator finds its space after any writer that passed this test.
    return room(r) >= EXTRADATA_SIZE_TERMINATOR && room(r) - EXTRADATA_SIZE_TERMINATOR >= size;
}

// What a writer returns when it writes nothing: the old position, so the next record simply takes
// the same place.
uint8_t* unchanged(const EXTRADATA_REQUEST* r) { return r ? r->pWritePos : nullptr; }

void put8(uint8_t* p, uint32_t at, uint32_t v) { p[at] = uint8_t(v); }
// Low byte first, whatever the host's byte order, and with no alignment needed at `at`; bits above
// 15 are dropped. 0x1234 is stored as 34 12.
void put16(uint8_t* p, uint32_t at, uint32_t v) {
    p[at] = uint8_t(v);
    p[at + 1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t at, uint32_t v) {
    for (uint32_t i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (8 * i));
}
// Copied rather than dereferenced, so the address need not be aligned. Unlike put32 this takes the
// host's byte order.
uint32_t get32(const uint8_t* p, uint32_t at) {
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}

// nVersion 1.1.0.0 at `at`.
void put_version(uint8_t* p, uint32_t at) {
    const uint8_t v[4] = {1, 1, 0, 0};
    memcpy(p + at, v, 4);
}

// The header's nSize, (nVersion), nPortIndex, eType and nDataSize; the
// payload is cleared. nVersion only when `version` (the region list and the
// terminator leave the bytes as the buffer held them).
void put_header(uint8_t* p, uint32_t size, uint32_t type, bool version) {
    // `size` is the whole record with its header, while the value at 16 counts the payload alone.
    // It must not be below EXTRADATA_HEADER_SIZE, or the length given to memset wraps.
    put32(p, 0, size);
    if (version) put_version(p, 4);
    put32(p, 8, EXTRADATA_PORT_INDEX);
    put32(p, 12, type);
    put32(p, 16, size - EXTRADATA_HEADER_SIZE);
    // The writers count on this clearing: they put only the fields they have a value for, and the
    // rest reads as zero instead of old buffer contents.
    memset(p + EXTRADATA_HEADER_SIZE, 0, size - EXTRADATA_HEADER_SIZE);
}

// ---- inputs -----------------------------------------------------------------------------------

const uint8_t* config_region(const uint8_t* sys) {
    // Steps back from the system configuration to the start of the block around it, then forward
    // to the region. `sys` must therefore point into that block; a separate copy of the system
    // configuration would not do.
    return sys ? sys - SYS_CONFIG_OFFSET + CAM_CONFIG_REGION_OFFSET : nullptr;
}

// A blank record of the given type and size, all zero.
uint8_t* write_blank(const EXTRADATA_REQUEST* r, uint32_t size, uint32_t type) {
    if (!fits(r, size)) return unchanged(r);
    put_header(r->pWritePos, size, type, true);
    return r->pWritePos + size;
}

// ---- the region transform -------------------------------------------------------------------

// Orientation codes by (quarter turns x 4) + (bit 2 x 2) + bit 3.
constexpr uint8_t kOrientationCode[16] = {0, 6, 4, 2, 1, 7, 5, 3, 2, 4, 6, 0, 3, 5, 7, 1};

// The product is formed in 64 bits, so it cannot overflow, and the division truncates toward zero:
// 100 from 1280 to 1920 gives 150, -1 gives -1. `from` must not be zero, which transform checks
// beforehand.
int32_t scale(int32_t v, uint32_t to, uint32_t from) {
    return int32_t(uint32_t(int64_t(v) * int32_t(to) / int32_t(from)));
}

// The region's rectangle in the output frame, turned and mirrored by the
// destination's orientation. Zero without a destination or a source size.
void transform(const EXTRADATA_DEST* d, const EXTRADATA_REGION& g, int32_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    // The signed casts also turn away sizes of 2^31 and up, which scale would take as negative
    // divisors.
    if (!d || int32_t(d->nSrcWidth) <= 0 || int32_t(d->nSrcHeight) <= 0) return;
    const uint32_t W = d->nOutWidth, H = d->nOutHeight;
    // The offset is taken off in source units, before scaling; the unsigned subtraction wraps
    // where a signed one would be undefined.
    const int32_t left = scale(int32_t(uint32_t(g.nLeft) - uint32_t(d->nXOffset)), W, d->nSrcWidth);
    const int32_t top = scale(int32_t(uint32_t(g.nTop) - uint32_t(d->nYOffset)), H, d->nSrcHeight);
    int32_t width = scale(g.nWidth, W, d->nSrcWidth);
    int32_t height = scale(g.nHeight, H, d->nSrcHeight);
    const uint32_t o = d->nOrientation;
    // Example: orientation 5 is one quarter turn with bit 2 set, so the index is 4 + 2 + 0 = 6 and
    // the code is 5: the sides and the two coordinates change places.
    const uint32_t code = kOrientationCode[((o & 3u) << 2) | (((o >> 2) & 1u) << 1) | ((o >> 3) & 1u)];
    // The odd codes are exactly those of an odd number of quarter turns. The swap has to precede
    // the switch, whose formulas use the turned width and height.
    if (code & 1u) {
        const int32_t t = width;
        width = height;
        height = t;
    }
    // Formulas in unsigned arithmetic: 32-bit wrap-around, as the records hold it.
    auto sub = [](uint32_t a, int32_t b, int32_t c) { return int32_t(a - uint32_t(b) - uint32_t(c)); };
    int32_t nl = left, nt = top;
    // Example for code 1 in a 1920x1080 frame: left 100, top 50, 200x80 has become 80x200, so the
    // new left is 1080 - 80 - 50 = 950 and the new top is the old left, 100.
    switch (code) {
    case 1: nl = sub(H, width, top); nt = left; break;
    case 2: nl = sub(W, width, left); nt = sub(H, height, top); break;
    case 3: nl = top; nt = sub(W, height, left); break;
    case 4: nl = sub(W, width, left); break;
    case 5: nl = top; nt = left; break;
    case 6: nt = sub(H, height, top); break;
    case 7: nl = sub(H, width, top); nt = sub(W, height, left); break;
    default: break;
    }
    out[0] = nl;
    out[1] = nt;
    out[2] = width;
    out[3] = height;
}

}  // namespace

extern "C" {

// The context stores a pointer at this offset; it is copied out bytewise, so the slot need not be
// aligned. The result is null when the slot holds null.
const uint8_t* EXTRADATA_ContextSysConfig(const uint8_t* ctx) {
    if (!ctx) return nullptr;
    const uint8_t* sys;
    memcpy(&sys, ctx + EXTRADATA_CONTEXT_SYS_CONFIG, sizeof sys);
    return sys;
}

// A view into the context itself, not a copy: it is good only as long as the context is.
const EXTRADATA_INPUTS* EXTRADATA_ContextInputs(const uint8_t* ctx) {
    return ctx ? reinterpret_cast<const EXTRADATA_INPUTS*>(ctx + EXTRADATA_CONTEXT_INPUTS) : nullptr;
}

uint8_t* EXTRADATA_WriteNothing(const EXTRADATA_REQUEST* r) { return unchanged(r); }

uint8_t* EXTRADATA_WriteCameraStatus(const EXTRADATA_REQUEST* r) {
    // A null request or a missing destination has no room, so this one test also guards the uses
    // of r further down.
    if (!fits(r, EXTRADATA_SIZE_CAMERA_STATUS)) return unchanged(r);
    uint8_t* rec = r->pWritePos;
    put_header(rec, EXTRADATA_SIZE_CAMERA_STATUS, EXTRADATA_TYPE_CAMERA_STATUS, true);
    uint8_t* p = rec + EXTRADATA_HEADER_SIZE;
    put32(p, 0, EXTRADATA_SIZE_CAMERA_STATUS - EXTRADATA_HEADER_SIZE);
    put32(p, 4, 1);
    put32(p, 8, 1);
    put32(p, 16, 1);
    put32(p, 20, r->nFrameCounter);
    if (const uint8_t* sys = EXTRADATA_ContextSysConfig(r->pContext1)) {
        const uint32_t cl = get32(sys, SYS_CONFIG_EXTRADATA_CROP_LEFT), ct = get32(sys, SYS_CONFIG_EXTRADATA_CROP_TOP);
        const uint32_t cw = get32(sys, SYS_CONFIG_EXTRADATA_CROP_WIDTH), ch = get32(sys, SYS_CONFIG_EXTRADATA_CROP_HEIGHT);
        // Height goes before width here, and likewise for the output size at 32 and 34.
        put16(p, 28, ch);
        put16(p, 30, cw);
        put16(p, 36, get32(sys, SYS_CONFIG_EXTRADATA_QFACTOR) >> 6);
        // Centre of the crop, with the half rounded down: left 100 and width 641 give 420.
        put16(p, 38, cl + cw / 2);
        put16(p, 40, ct + ch / 2);
        put16(p, 42, get32(sys, SYS_CONFIG_EXTRADATA_IMAGE_SIZE) >> 6);
        put8(p, 69, config_region(sys)[EXTRADATA_CONFIG_REGION_BYTE]);
    }
    if (r->pDest) {
        put16(p, 32, r->pDest->nOutHeight);
        put16(p, 34, r->pDest->nOutWidth);
    }
    // Without a context these fields keep the zeros from put_header; the constants at 66 and 70
    // are written either way.
    if (const EXTRADATA_INPUTS* in = EXTRADATA_ContextInputs(r->pContext1)) {
        put8(p, 52, in->aStatus52[0]);
        put8(p, 53, in->aStatus52[1]);
        put8(p, 54, in->aStatus52[2]);
        put32(p, 56, in->nStatus56);
        put16(p, 60, in->nStatus60);
        put8(p, 62, in->nStatus62);
        put8(p, 63, in->nStatus63);
        put16(p, 64, in->nStatus64);
        put8(p, 68, in->nStatus68);
        put8(p, 72, in->nStatus72);
        put8(p, 88, in->nStatus88);
    }
    put16(p, 66, 100);
    put16(p, 70, 1);
    return rec + EXTRADATA_SIZE_CAMERA_STATUS;
}

uint8_t* EXTRADATA_WriteWindow03(const EXTRADATA_REQUEST* r) {
    if (!fits(r, EXTRADATA_SIZE_WINDOW_03)) return unchanged(r);
    uint8_t* rec = r->pWritePos;
    put_header(rec, EXTRADATA_SIZE_WINDOW_03, EXTRADATA_TYPE_WINDOW_03, true);
    uint8_t* p = rec + EXTRADATA_HEADER_SIZE;
    put32(p, 0, EXTRADATA_SIZE_WINDOW_03 - EXTRADATA_HEADER_SIZE);
    put_version(p, 4);
    put32(p, 8, EXTRADATA_PORT_INDEX);
    if (const EXTRADATA_INPUTS* in = EXTRADATA_ContextInputs(r->pContext1)) {
        // The first two window values change places in the record, and all four are doubled and
        // cut to 16 bits.
        put16(p, 18, 2 * in->aWindow[1]);
        put16(p, 20, 2 * in->aWindow[0]);
        put16(p, 22, 2 * in->aWindow[2]);
        put16(p, 24, 2 * in->aWindow[3]);
    }
    return rec + EXTRADATA_SIZE_WINDOW_03;
}

uint8_t* EXTRADATA_WriteRegions05(const EXTRADATA_REQUEST* r) {
    if (!fits(r, EXTRADATA_SIZE_REGIONS_05)) return unchanged(r);
    uint8_t* rec = r->pWritePos;
    put_header(rec, EXTRADATA_SIZE_REGIONS_05, EXTRADATA_TYPE_REGIONS_05, false);
    uint8_t* p = rec + EXTRADATA_HEADER_SIZE;
    put32(p, 0, EXTRADATA_SIZE_REGIONS_05 - EXTRADATA_HEADER_SIZE);
    put_version(p, 4);
    put32(p, 8, 1);
    // The regions come from pContext2, while the status and window records read pContext1.
    const EXTRADATA_INPUTS* in = EXTRADATA_ContextInputs(r->pContext2);
    uint32_t count = in ? in->nRegionCount : 0;
    // Clamped before it is stored, so the count in the record matches the entries that follow.
    if (count > EXTRADATA_MAX_REGIONS) count = EXTRADATA_MAX_REGIONS;
    put16(p, 16, count);
    for (uint32_t i = 0; i < count; ++i) {
        const EXTRADATA_REGION& g = in->aRegions[i];
        uint8_t* e = p + 20 + i * EXTRADATA_REGION_ENTRY_SIZE;
        put32(e, 0, EXTRADATA_REGION_ENTRY_SIZE);
        put_version(e, 4);
        put32(e, 8, 1);
        // Scores 0 to 10 become 100 down to 0; a score of 3 gives 70.
        put32(e, 16, 100u - 10u * g.nScore);
        int32_t rect[4];
        transform(r->pDest, g, rect);
        for (uint32_t k = 0; k < 4; ++k) put32(e, 20 + 4 * k, uint32_t(rect[k]));
        // Angles above 180 become negative, so 270 is stored as -90 and 180 stays. The shift puts
        // whole degrees in the upper 16 bits, done unsigned because the value may be negative: -90
        // gives 0xFFA60000.
        const int32_t deg = g.nAngle > 180 ? int32_t(uint32_t(g.nAngle) - 360u) : g.nAngle;
        put32(e, 36, uint32_t(deg) << 16);
        put32(e, 48, g.nFurther);
    }
    return rec + EXTRADATA_SIZE_REGIONS_05;
}

uint8_t* EXTRADATA_WriteBlank09(const EXTRADATA_REQUEST* r) {
    return write_blank(r, EXTRADATA_SIZE_BLANK_09, EXTRADATA_TYPE_BLANK_09);
}

uint8_t* EXTRADATA_WriteHistogram(const EXTRADATA_REQUEST* r) {
    if (!fits(r, EXTRADATA_SIZE_HISTOGRAM)) return unchanged(r);
    uint8_t* rec = r->pWritePos;
    put_header(rec, EXTRADATA_SIZE_HISTOGRAM, EXTRADATA_TYPE_HISTOGRAM, true);
    uint8_t* p = rec + EXTRADATA_HEADER_SIZE;
    put32(p, 0, EXTRADATA_SIZE_HISTOGRAM - EXTRADATA_HEADER_SIZE);
    put_version(p, 4);
    put32(p, 8, EXTRADATA_PORT_INDEX);
    put32(p, 16, EXTRADATA_HISTOGRAM_BINS);
    // Without a histogram the bins stay zero, though the bin count is still announced.
    if (r->pHistogram)
        for (uint32_t i = 0; i < EXTRADATA_HISTOGRAM_BINS; ++i) put32(p, 24 + 4 * i, r->pHistogram[i]);
    return rec + EXTRADATA_SIZE_HISTOGRAM;
}

uint8_t* EXTRADATA_WriteBlank0C(const EXTRADATA_REQUEST* r) {
    return write_blank(r, EXTRADATA_SIZE_BLANK_0C, EXTRADATA_TYPE_BLANK_0C);
}

uint8_t* EXTRADATA_WriteTerminator(const EXTRADATA_REQUEST* r) {
    // Tests room directly, since fits would ask for space for a second terminator behind this one.
    if (room(r) < EXTRADATA_SIZE_TERMINATOR) return unchanged(r);
    put_header(r->pWritePos, EXTRADATA_SIZE_TERMINATOR, EXTRADATA_TYPE_NONE, false);
    return r->pWritePos + EXTRADATA_SIZE_TERMINATOR;
}

// Indexed by bit number, so the position of an entry is its meaning. Bits without a record need
// EXTRADATA_WriteNothing, because the dispatcher calls the entry without a null test.
const EXTRADATA_WRITER EXTRADATA_WRITERS[EXTRADATA_LAST_BIT + 1] = {
    EXTRADATA_WriteNothing,       // 0: never looked at
    EXTRADATA_WriteCameraStatus,  // 1
    EXTRADATA_WriteWindow03,      // 2
    EXTRADATA_WriteNothing,       // 3
    EXTRADATA_WriteRegions05,     // 4
    EXTRADATA_WriteNothing,       // 5
    EXTRADATA_WriteNothing,       // 6
    EXTRADATA_WriteNothing,       // 7
    EXTRADATA_WriteBlank09,       // 8
    EXTRADATA_WriteNothing,       // 9
    EXTRADATA_WriteHistogram,     // 10
    EXTRADATA_WriteBlank0C,       // 11
    EXTRADATA_WriteNothing,       // 12
    EXTRADATA_WriteNothing,       // 13
    EXTRADATA_WriteNothing,       // 14
    EXTRADATA_WriteNothing,       // 15
    EXTRADATA_WriteNothing,       // 16
};

// Each writer's return value is where the next one starts, so records lie back to back in bit
// order. Mask 0x402 gives camera status, histogram, terminator. A record that does not fit is left
// out, and a smaller one after it may still be written.
void EXTRADATA_DISPATCH(EXTRADATA_REQUEST* r) {
    if (!r) return;
    for (uint32_t bit = 1; bit <= EXTRADATA_LAST_BIT; ++bit)
        if (r->nTypeMaskLow & (1u << bit)) r->pWritePos = EXTRADATA_WRITERS[bit](r);
    r->pWritePos = EXTRADATA_WriteTerminator(r);
}

}  // extern "C"
