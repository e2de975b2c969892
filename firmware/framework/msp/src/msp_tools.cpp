// The tools library (see msp_tools.h).
#define VKMM_OSAL_TRACE_FILE "src/msp_tools"
#include "msp_tools.h"

#include <string.h>

#include "kbx.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

constexpr uint32_t kGrp = VKMM_OSAL_TRACEGRP_CAMPIPE;
constexpr uint32_t kQueryGrp = VKMM_OSAL_TRACEGRP_SYSTEM;
// Bytes from one line to the next in the 8-bit and 16-bit containers, the same values the view
// geometry gives as 1 << (14 + b): 16384 for b = 0, 32768 for b = 1.
constexpr uint32_t kTiledStride8 = 16384, kTiledStride16 = 32768;

// ---- descriptors ------------------------------------------------------------------------------

struct PlaneDesc {
    uint8_t* addr;
    uint32_t size, stride, offset;
};

// The filled length is set to the whole plane size, so the descriptor presents the plane as full.
void put_plane(MSP_BUFFER_TYPE* b, uint32_t i, const PlaneDesc& p) {
    b->pBuffer[i] = p.addr;
    b->nAllocLen[i] = p.size;
    b->nStride[i] = p.stride;
    b->nOffset[i] = p.offset;
    b->nFilledLen[i] = p.size;
}

// ---- fills -------------------------------------------------------------------------------------

// One fill at a time in the whole firmware (a binary semaphore, free at start).
Thalos_Semaphore g_fillLock = {1, Thalos_SemMode_BINARY, nullptr, nullptr};

// One plane of a fill, counted in DMA elements rather than pixels: perLine is elements in a line,
// bytes is the plane's content without the gaps between lines, and stride is in bytes.
struct PlaneFill {
    uint8_t* addr;
    uint32_t elemSize, perLine, bytes, stride, pattern;
};

// Runs from the system DMA's completion software interrupt, once a transfer
// has ended (completed or failed): the descriptor is the configuration's
// container, so each fill wakes only its own waiter.
void fill_done(uint32_t status, const Dma4_ChannelConfig* cfg, uint32_t) {
    // The cast holds only while tConfig is the first member of TOOLS_SDMA_PARAMS and the
    // configuration is the one embedded there.
    auto* p = reinterpret_cast<TOOLS_SDMA_PARAMS*>(const_cast<Dma4_ChannelConfig*>(cfg));
    // Stored before the semaphore is released, because the woken waiter reads it to decide whether
    // the transfer succeeded.
    p->nStatus = status;
    if (p->hDone) VKMM_OSAL_ReleaseSemaphore(p->hDone);
}

// One plane through its own "MSP.SDMA" handle. False when the fill must end.
bool fill_plane(TOOLS_SDMA_PARAMS* p, const PlaneFill& f) {
    const uint32_t lineBytes = f.perLine * f.elemSize;
    // The order of the tests matters: an empty line is rejected before lineBytes is used as a
    // divisor, and a stride shorter than the line before the subtraction. The limits come from the
    // fields filled below: the line gap must fit a signed 16-bit index and the elements in a line
    // an unsigned 16-bit length.
    if (!f.addr || !f.perLine || f.stride < lineBytes || (f.stride - lineBytes) % f.elemSize ||
        (f.stride - lineBytes) / f.elemSize > 32767 || f.perLine > 65535 || f.bytes / lineBytes > 65535) {
        VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: plane of %u elements a line in a stride of %u cannot be filled",
                            (unsigned)f.perLine, (unsigned)f.stride);
        return false;
    }
    Dma4_ChannelConfig& c = p->tConfig;
    c.elementSize = uint8_t(f.elemSize);
    c.srcMode = 0;  // constant
    c.dstMode = 3;  // double index: the line gap after every line
    c.frameSync = 1;
    c.frameLength = uint16_t(f.perLine);
    c.dstElementIndex = 0;
    // The gap is counted in elements. For 1920-pixel tiled chroma, 960 two-byte elements take 1920
    // bytes of a 32768-byte stride, so the index is (32768 - 1920) / 2 = 15424.
    c.dstFrameIndex = int16_t((f.stride - lineBytes) / f.elemSize);
    c.ctrlBit16 = 1;  // constant fill with the colour
    c.colour = f.pattern;
    c.irqEnables = 0x120;
    c.callback = fill_done;
    p->nStatus = 0;
    *p->pPattern = f.pattern;
    // Drops a post left over from an earlier transfer, which would otherwise end the wait below at
    // once. It has to come before the start, or this transfer's own completion could be lost.
    VKMM_OSAL_ResetSemaphore(p->hDone, 0);

    MSP_HANDLE h = nullptr;
    if (MSP_init(&h, "MSP.SDMA", MSP_PROFILE_DEFAULT, nullptr) != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: MSP.SDMA init failed");
        return false;
    }
    auto* comp = static_cast<MSP_COMPONENT_TYPE*>(h);
    MSP_SDMA_OPEN_TYPE o{uint8_t(TOOLS_SDMA_CHANNEL), {}, &c};
    bool ok = comp->open(h, &o) == MSP_ERROR_NONE;
    bool opened = ok;
    if (ok) {
        // The length is cut to whole lines. For chroma of a 1920 x 1081 frame, 1037760 bytes hold
        // 540.5 lines of 1920, so 540 lines are sent.
        MSP_SDMA_TRANSFER_TYPE t{uint32_t(uintptr_t(p->pPattern)), uint32_t(uintptr_t(f.addr)),
                                 f.bytes / lineBytes * lineBytes};
        ok = MSP_control(h, MSP_SDMA_CTRL_START, &t) == MSP_ERROR_NONE;
        if (ok) {
            // Reached only when the start succeeded, since nothing else would post the semaphore.
            // The wait has no timeout and ends through fill_done, which also runs for a failed
            // transfer; hence the status test that follows.
            VKMM_OSAL_ObtainSemaphore(p->hDone, VKMM_OSAL_SUSPEND);
            ok = (p->nStatus & 0x20) != 0;
        }
    }
    if (!ok) VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: constant fill of %p failed", static_cast<void*>(f.addr));
    // Close is paired with a successful open, while the handle is destroyed in either case.
    if (opened) comp->close(h);
    MSP_deInit(h);
    return ok;
}

// ---- tiled views ------------------------------------------------------------------------------

struct Geometry {
    // a and b are a container mode's x and y shifts. They set the element size, 1 << (a + b)
    // bytes, and how the address bits are divided between x and y.
    uint32_t a, b, elemSize, tileW, tileH, elemSize2;
};
Geometry g_geometry[4];

// The table is empty at start, so each view function calls this before reading it; repeated calls
// write the same values. The 16-bit mode, with shifts 0 and 1, gets 2-byte elements and the 32-bit
// mode, with 1 and 1, gets 4-byte ones.
void complete_geometry() {
    static const uint32_t kShift[4][2] = {{0, 0}, {0, 1}, {1, 1}, {6, 6}};
    for (uint32_t m = 0; m < 4; ++m) {
        Geometry& g = g_geometry[m];
        g.a = kShift[m][0];
        g.b = kShift[m][1];
        g.elemSize = 1u << (g.a + g.b);
        g.tileW = 1u << (6 - g.a);
        g.tileH = 1u << (6 - g.b);
        g.elemSize2 = m == 3 ? 1 : g.elemSize;
    }
}

constexpr uint32_t kPosMask = 0x07FFFFFFu;
constexpr uint32_t kXMirror = 1u << 29, kYMirror = 1u << 30, kTranspose = 1u << 31;

uint32_t mode_of(uint32_t addr) { return (addr >> 27) & 3; }

// Moves the point's origin by `advance` bytes in its present view, then
// gives it the orientation bits `bits`: the pixel stays, its address is
// re-encoded for the new view. 2 when the origin leaves the container.
int32_t reencode(PARQET_POINT* p, uint64_t advance, uint32_t bits) {
    // Decodes to true container coordinates and encodes again. Mirroring a 640 x 480 8-bit view at
    // address 0 along x advances 639 bytes to x = 639; counted from the far end that is 16383 -
    // 639 = 15744, so the address becomes 0x20003D80.
    const uint32_t old = p->nAddress, mode = mode_of(old);
    const Geometry& g = g_geometry[mode];
    const uint32_t low = g.a + g.b, xbits = 14 - g.a, ybits = 13 - g.b;
    const uint64_t xmax = (1ull << xbits) - 1, ymax = (1ull << ybits) - 1;
    const uint64_t pos = uint64_t(old & kPosMask) + advance;
    const uint64_t v = pos >> low;
    uint64_t xr, yr;
    // The stored order of the fields decides the split: y lies in the low bits of a transposed
    // address, x in those of an untransposed one.
    if (old & kTranspose) {
        yr = v & ymax;
        xr = v >> ybits;
    } else {
        xr = v & xmax;
        yr = v >> xbits;
    }
    if (xr > xmax || yr > ymax) {
        // On failure the address is cleared, so the caller's point no longer describes its old
        // view.
        p->nAddress = 0;
        return MSP_ERROR_FAIL;
    }
    // Mirrored fields are undone here with the old bits and applied again on the next line with
    // the new ones, so the pixel itself does not change.
    const uint64_t x = (old & kXMirror) ? xmax - xr : xr, y = (old & kYMirror) ? ymax - yr : yr;
    const uint64_t nx = (bits & kXMirror) ? xmax - x : x, ny = (bits & kYMirror) ? ymax - y : y;
    const uint64_t nv = (bits & kTranspose) ? (nx << ybits | ny) : (ny << xbits | nx);
    // The low bits, the byte position inside an element, pass through unchanged.
    p->nAddress = uint32_t((nv << low) | (pos & ((1u << low) - 1))) | mode << 27 | bits;
    // A line step is the size of the lower field in bytes: 2^(14 - a) elements of 2^(a + b) bytes
    // give 2^(14 + b), and transposed 2^(13 - b) elements give 2^(13 + a).
    p->nStride = mode == 3 ? 0 : (bits & kTranspose) ? 1u << (g.a + 13) : 1u << (g.b + 14);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// ---- frame headers ------------------------------------------------------------------------------

void Tools_FillMspBufHeader(MSP_BUFFER_TYPE* b, const BUFMGR_FRAME* f, uint32_t first) {
    if (!b || !f) return;
    const uint32_t x = f->nXOffset, y = f->nYOffset, w = f->nWidth, h = f->nHeight, s = f->nStride;
    const bool tiled = f->b2D == 1;
    PlaneDesc planes[2];
    uint32_t n = 0, grow = 0;
    switch (f->eFormat) {
    case 2:
        n = grow = 2;
        if (tiled) {
            planes[0] = {f->pPlane[0], w * h, kTiledStride8, x + y * kTiledStride8};
            // Chroma has half the lines at twice the stride, so both offsets agree: for x = 16, y
            // = 8 luma gives 16 + 8 * 16384 and chroma 16 + 4 * 32768, both 131088.
            planes[1] = {f->pPlane[1], w * h / 2, kTiledStride16, x + (y / 2) * kTiledStride16};
        } else {
            planes[0] = {f->pPlane[0], s * h, s, x + y * s};
            planes[1] = {f->pPlane[1], s * h / 2, s, x + (y / 2) * s};
        }
        break;
    case 13: case 18: case 19:
        n = grow = 1;
        planes[0] = tiled ? PlaneDesc{f->pPlane[0], w * h * 2, kTiledStride16, (x + y * kTiledStride8) * 2}
                          : PlaneDesc{f->pPlane[0], s * h, s, y * s + 2 * x};
        break;
    case 23:
        n = 1;
        planes[0] = tiled ? PlaneDesc{f->pPlane[0], w * h, kTiledStride8, x + y * kTiledStride8}
                          : PlaneDesc{f->pPlane[0], s * h, s, x + y * s};
        break;
    default:
        VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: Unsupported AIBH Format!!!");
        break;
    }
    // An unsupported format has n = 0 and skips this test, so it still gets its time stamp below.
    // Format 2 from slot 2 is refused, as 2 + 2 passes 3.
    if (n && (first + n > 3 || b->nNumPlanes + grow > 3)) {
        VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: MSP Buffer Index Out of range!!!");
        return;
    }
    for (uint32_t i = 0; i < n; ++i) put_plane(b, first + i, planes[i]);
    b->nNumPlanes += grow;
    b->nTimeStamp[0] = f->nTimeStamp[0];
    b->nTimeStamp[1] = f->nTimeStamp[1];
}

void Tools_CopyFrame(BUFMGR_FRAME* d, const BUFMGR_FRAME* s) {
    if (!d || !s) return;
    if (d->eFormat != s->eFormat) VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: Frame format mismatch!!!");
    // The destination alone sets the size, so the source must have at least this many pixels and
    // lines from its own offsets on.
    const uint32_t w = d->nValidWidth, h = d->nValidHeight;
    if (s->eFormat == 13) {
        for (uint32_t l = 0; l < h; ++l)
            memcpy(d->pPlane[0] + (d->nYOffset + l) * d->nStride + 2 * d->nXOffset,
                   s->pPlane[0] + (s->nYOffset + l) * s->nStride + 2 * s->nXOffset, 2 * w);
        return;
    }
    for (uint32_t l = 0; l < h; ++l)
        memcpy(d->pPlane[0] + d->nXOffset + (d->nYOffset + l) * d->nStride,
               s->pPlane[0] + s->nXOffset + (s->nYOffset + l) * s->nStride, w);
    const auto has_chroma = [](const BUFMGR_FRAME* f) { return f->pPlane[1] && f->pPlane[1] != BUFMGR_NO_PLANE; };
    if (!has_chroma(d) || !has_chroma(s)) {
        VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: no chroma plane to copy");
        return;
    }
    // Chroma samples are interleaved pairs, one pair for two pixels, so a line is as many bytes as
    // the luma and the x offset is not halved; lines and y offset are. With an odd height the last
    // luma line has no chroma line of its own.
    for (uint32_t l = 0; l < h / 2; ++l)
        memcpy(d->pPlane[1] + d->nXOffset + (d->nYOffset / 2 + l) * d->nStride,
               s->pPlane[1] + s->nXOffset + (s->nYOffset / 2 + l) * s->nStride, w);
}

// For format 2 this is the luma plane only; Tools_GetVPropFrameSize adds the chroma.
uint32_t Tools_GetAibhPixelSize(uint32_t f) {
    switch (f) {
    case 0: case 8: case 13: case 18: case 19: return 2;
    case 2: case 23: case 24: return 1;
    case 14: return 4;
    default:
        VKMM_OSAL_TRACE_ERR(kQueryGrp, "In get pixel size - Invalid AIBH format %d", int(f));
        return 4;
    }
}

uint32_t Tools_GetAibhFormatType(uint32_t f) {
    switch (f) {
    case 0: return 0;
    case 13: return 1;
    case 2: return 2;
    case 14: return 3;
    case 8: return 4;
    case 18: case 19: return 5;
    default:
        VKMM_OSAL_TRACE_ERR(kQueryGrp, "Invalid AIBH format %d", int(f));
        // The same code as format 0, so only the trace tells an unknown format apart.
        return 0;
    }
}

uint32_t Tools_GetIpipeOutPixelSize(uint32_t f) {
    switch (f) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 4;
    case 4: case 5: return 2;
    default:
        VKMM_OSAL_TRACE_ERR(kQueryGrp, "Invalid IPIPE OUT format %d", int(f));
        return 4;
    }
}

MSP_ERROR_TYPE Tools_UpdateVProp(TOOLS_VPROP* v, TOOLS_VPROP_UPDATE* u) {
    if (!v || !u) return MSP_ERROR_NULL_POINTER;
    const uint32_t have = v->nStrideAlign, want = u->nStrideAlign;
    // Refused only when neither alignment divides the other: 64 and 128 pass and leave 128, which
    // satisfies both, while 64 and 96 are rejected. This precedes all changes, so a refusal leaves
    // both structures as they were.
    if (have && want && want % have && have % want) {
        VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: TLS_ASSERT(!pVProp->nStrideAlign || !(pVPropUpdate->nStrideAlign "
                                  "%% pVProp->nStrideAlign))");
        VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: TLS_ASSERT(!(pVProp->nStrideAlign %% pVPropUpdate->nStrideAlign))");
        return MSP_ERROR_BAD_PARAMETER;
    }
    if (want > have) v->nStrideAlign = want;
    const auto pad = [](uint32_t& size, uint32_t& padding, uint32_t align) {
        const uint32_t padded = size + padding;
        const uint32_t aligned = align > 1 ? (padded + align - 1) / align * align : padded;
        // The caller gets back the padding really applied. Width 1920 with padding 10 and
        // alignment 64 gives 1930, rounded up to 1984, and the padding becomes 64. The division
        // form also works for alignments that are not powers of two.
        padding += aligned - padded;
        size = aligned;
    };
    pad(v->nWidth, u->nWidthPadding, u->nWidthAlign);
    pad(v->nHeight, u->nHeightPadding, u->nHeightAlign);
    CONF_MNG_MarkNodeChanged(&v->tHeader);
    return MSP_ERROR_NONE;
}

uint32_t Tools_GetVPropStride(const TOOLS_VPROP* v) {
    if (!v) return 0;
    const uint32_t bytes = Tools_GetAibhPixelSize(v->eFormat) * v->nWidth, a = v->nStrideAlign;
    // For format 13, width 1000 and alignment 128, the 2000 bytes become 2048. Alignments 0 and 1
    // leave the size as it is.
    return a > 1 ? (bytes + a - 1) / a * a : bytes;
}

uint32_t Tools_GetVPropFrameSize(const TOOLS_VPROP* v) {
    if (!v) return 0;
    const uint32_t size = Tools_GetVPropStride(v) * v->nHeight;
    return v->eFormat == 2 ? size + size / 2 : size;
}

// ---- memory ----------------------------------------------------------------------------------------

void* Tools_MemAlloc(uint32_t size, uint32_t contiguous, uint32_t align, uint32_t memType, TOOLS_MEM_DESC* m) {
    // A missing descriptor is an error, whereas a descriptor with a null heap selects the default
    // heap.
    if (!m) {
        VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: no memory descriptor");
        return nullptr;
    }
    return VKMM_OSAL_Malloc(size, contiguous, align, memType, m->hHeap);
}

// ---- fills --------------------------------------------------------------------------------------------

MSP_ERROR_TYPE Tools_SdmaParamsInit(TOOLS_SDMA_PARAMS* p, TOOLS_MEM_DESC* m) {
    if (!p) return MSP_ERROR_NULL_POINTER;
    // Clearing first lets Tools_SdmaParamsDeInit clean up after a failure at either allocation,
    // since it skips null members.
    memset(p, 0, sizeof *p);
    p->tConfig.elementSize = 1;
    p->tConfig.dstMode = 1;
    p->tConfig.irqEnables = 0x120;
    p->tConfig.callback = fill_done;
    p->pPattern = static_cast<uint32_t*>(Tools_MemAlloc(4, 1, 4, 0, m));
    if (!p->pPattern || VKMM_OSAL_CreateSemaphore(&p->hDone, 0) != VKMM_OSAL_ERR_NONE) {
        Tools_SdmaParamsDeInit(p);
        return MSP_ERROR_NULL_POINTER;
    }
    return MSP_ERROR_NONE;
}

void Tools_SdmaParamsDeInit(TOOLS_SDMA_PARAMS* p) {
    if (!p) return;
    if (p->hDone) VKMM_OSAL_DeleteSemaphore(p->hDone);
    if (p->pPattern) VKMM_OSAL_Free(p->pPattern);
    // With both pointers null a second call does nothing, and Tools_SdmaFillFrame refuses the
    // descriptor. No fill may be running here, because its completion still uses the semaphore.
    p->hDone = nullptr;
    p->pPattern = nullptr;
}

void Tools_SdmaFillFrame(BUFMGR_FRAME* f, TOOLS_SDMA_PARAMS* p, const uint8_t c[4]) {
    if (!f || !p || !c || !p->hDone || !p->pPattern) {
        VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: fill without a frame, a descriptor or a colour");
        return;
    }
    const bool tiled = f->b2D == 1;
    const uint32_t w = f->nWidth, h = f->nHeight;
    PlaneFill planes[2];
    uint32_t n = 0;
    switch (f->eFormat) {
    case 2:
        planes[0] = {f->pPlane[0], 1, w, w * h, tiled ? kTiledStride8 : f->nStride, c[0]};
        // Each chroma pair is one 16-bit element with c[1] in the low byte, so a line has w / 2
        // elements.
        planes[1] = {f->pPlane[1], 2, w / 2, w * h / 2, tiled ? kTiledStride16 : f->nStride,
                     uint32_t(c[1]) | uint32_t(c[2]) << 8};
        n = 2;
        break;
    case 8:
        // Only the low five, six and five bits of the components are used, so the caller scales
        // them beforehand: {31, 0, 0} gives 0xF800.
        planes[0] = {f->pPlane[0], 2, w, w * h * 2, tiled ? kTiledStride16 : f->nStride,
                     (uint32_t(c[0] & 0x1F) << 11) | (uint32_t(c[1] & 0x3F) << 5) | (c[2] & 0x1Fu)};
        n = 1;
        break;
    case 13:
        // One four-byte element covers two pixels, hence w / 2 a line. Luma 0x10 with both chroma
        // values 0x80 gives the word 0x10801080.
        planes[0] = {f->pPlane[0], 4, w / 2, w * h * 2, tiled ? kTiledStride16 : f->nStride,
                     uint32_t(c[1]) | uint32_t(c[0]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[0]) << 24};
        n = 1;
        break;
    case 14:
        planes[0] = {f->pPlane[0], 4, w, w * h * 4, tiled ? kTiledStride16 : f->nStride,
                     uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]};
        n = 1;
        break;
    default:
        VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: constant fill of format %d not supported", int(f->eFormat));
        return;
    }
    // Taken only after the format is accepted, so the early returns above never leave it held. It
    // covers all planes of the frame, which use the same DMA channel and the same descriptor.
    Thalos_SemaphorePend(&g_fillLock, THALOS_WAIT_FOREVER);
    // A failed plane ends the loop, so chroma is not attempted after luma has failed.
    for (uint32_t i = 0; i < n && fill_plane(p, planes[i]); ++i) {
    }
    Thalos_SemaphorePost(&g_fillLock);
}

MSP_ERROR_TYPE Tools_SdmaListCreate(TOOLS_SDMA_LIST** out) {
    if (!out) return MSP_ERROR_NULL_POINTER;
    auto* l = static_cast<TOOLS_SDMA_LIST*>(VKMM_OSAL_Malloc(sizeof(TOOLS_SDMA_LIST), 1, 4, 0, nullptr));
    *out = l;
    if (!l) return MSP_ERROR_NO_MEMORY;
    memset(l, 0, sizeof *l);
    return MSP_ERROR_NONE;
}

uint32_t Tools_SdmaListAdd(TOOLS_SDMA_LIST* l, uint32_t value) {
    if (!l) return 0;
    if (value == 0) return 1;
    // Bounds the count before it is used as a loop limit, so the search stays inside the array.
    const uint32_t n = l->nCount < TOOLS_SDMA_LIST_ENTRIES ? l->nCount : TOOLS_SDMA_LIST_ENTRIES;
    for (uint32_t i = 0; i < n; ++i)
        if (l->aValues[i] == value) return 1;
    if (n == TOOLS_SDMA_LIST_ENTRIES) {
        VKMM_OSAL_TRACE_ERR(kGrp, "ToolsLibrary: fill list full, 0x%x not added", (unsigned)value);
        // The same result as for an appended value; only the trace shows that it was not stored.
        return 0;
    }
    l->aValues[n] = value;
    l->nCount = n + 1;
    return 0;
}

// ---- views --------------------------------------------------------------------------------------------

int32_t Tools_ParqetMirrorPoint(PARQET_POINT* p, uint32_t bx, uint32_t by) {
    if (!p) return MSP_ERROR_FAIL;
    // Tested before the container mode, so a page-mode point passes when no mirror is asked for.
    if (!bx && !by) return MSP_ERROR_NONE;
    complete_geometry();
    if (mode_of(p->nAddress) == 3) return MSP_ERROR_FAIL;
    // The origin moves to the opposite edge, the last element, the last line or both, because that
    // pixel comes first in the mirrored view.
    const uint64_t advance = (bx ? uint64_t(p->nWidth - 1) * p->nElemSize : 0) +
                             (by ? uint64_t(p->nHeight - 1) * p->nStride : 0);
    const bool t = p->nAddress & kTranspose;
    uint32_t bits = p->nAddress & (kXMirror | kYMirror | kTranspose);
    // The request is in view directions but the bits belong to container axes. In a transposed
    // view x runs along the container's y, so the two bits change places.
    if (bx) bits ^= t ? kYMirror : kXMirror;
    if (by) bits ^= t ? kXMirror : kYMirror;
    return reencode(p, advance, bits);
}

int32_t Tools_ParqetRotatePoint(PARQET_POINT* p, int32_t angle) {
    if (!p) return MSP_ERROR_FAIL;
    if (angle % 90) return -22;
    // Division and remainder keep the sign, so 4 is added to reach 0 to 3 clockwise quarter turns:
    // -90 gives 3, -270 gives 1 and 450 gives 1.
    const int32_t q = ((angle / 90) % 4 + 4) % 4;
    if (q == 0) return MSP_ERROR_NONE;
    complete_geometry();
    if (mode_of(p->nAddress) == 3) return MSP_ERROR_FAIL;
    // Picks the corner that becomes the new origin: the last line's start for one quarter turn,
    // the opposite corner for two, the end of the first line for three.
    const uint64_t advance = (q < 3 ? uint64_t(p->nHeight - 1) * p->nStride : 0) +
                             (q >= 2 ? uint64_t(p->nWidth - 1) * p->nElemSize : 0);
    const bool t = p->nAddress & kTranspose;
    uint32_t bits = p->nAddress & (kXMirror | kYMirror | kTranspose);
    // Three quarter turns combine both steps. From an unmirrored view, the half turn sets both
    // mirrors and the quarter turn clears y again and sets transpose. A 640 x 480 8-bit view at
    // address 0 turned by -90 becomes 480 x 640 at 0xA7B00000, with a stride of 8192.
    if (q & 2) bits ^= kXMirror | kYMirror;
    if (q & 1) {
        bits ^= (t ? kXMirror : kYMirror) | kTranspose;
        const uint32_t w = p->nWidth;
        p->nWidth = p->nHeight;
        p->nHeight = w;
    }
    return reencode(p, advance, bits);
}

uint32_t Tools_ParqetGetOrientedTSPtr(uint32_t buffer, uint32_t w, uint32_t h, uint32_t view, uint32_t) {
    complete_geometry();
    const uint32_t phys = VirtToPhys(buffer);
    if (phys < 0x60000000u || phys > 0x7FFFFFFFu) {
        Kbx_Printf("NOT a PARQET physical address: %x\n", (unsigned)phys);
        Kbx_Printf("Returning .... \n");
        return MSP_ERROR_FAIL;
    }
    PARQET_POINT pt;
    // Keeps the position and mode bits and drops the window's base, so the point starts without
    // orientation: 0x68000000 becomes 0x08000000, mode 1.
    pt.nAddress = phys & 0x1FFFFFFFu;
    const Geometry& g = g_geometry[mode_of(pt.nAddress)];
    pt.nWidth = w;
    pt.nHeight = h;
    pt.nElemSize = g.elemSize;
    pt.nElemSize2 = g.elemSize2;
    pt.nStride = mode_of(pt.nAddress) == 3 ? 0 : 1u << (g.b + 14);
    int32_t rot = 0;
    uint32_t mx = 0, my = 0;
    switch (view) {
    case 0x0: break;
    case 0x1: my = 1; break;
    case 0x10: mx = 1; break;
    case 0x11: rot = -180; break;
    case 0x100: rot = -90; my = 1; break;
    case 0x101: rot = -270; break;
    case 0x110: rot = -90; break;
    case 0x111: rot = -90; mx = 1; break;
    default:
        VKMM_OSAL_TRACE_ERR(kQueryGrp, "Tools_ParqetGetOrientedTSPtr failed !! wrong PARQET_VIEW_TYPE received.");
        return MSP_ERROR_FAIL;
    }
    // The mirror comes first, in the stored orientation; after a quarter turn the same request
    // would act on the other container axis. For view 0x0 both calls return early, so that view
    // also works for page-mode addresses.
    if (Tools_ParqetMirrorPoint(&pt, mx, my) != MSP_ERROR_NONE || Tools_ParqetRotatePoint(&pt, rot) != MSP_ERROR_NONE)
        return MSP_ERROR_FAIL;
    return pt.nAddress;
}

uint32_t parqet_oriented_address(uint32_t address, const PARQET_VIEW_FLAGS* view, uint32_t mode, uint32_t width,
                                 uint32_t height, uint32_t clear) {
    if (width == 0 || height == 0) return PARQET_NO_ADDRESS;
    // Matters for decoding because bit 31 selects the field order below. The result carries only
    // the requested view's orientation bits.
    if (clear) address &= ~(kXMirror | kYMirror | kTranspose);
    if (mode == 4) mode = mode_of(address);
    if (mode > 3) return PARQET_NO_ADDRESS;
    complete_geometry();
    // The page-mode container is addressed as the 8-bit one.
    const Geometry& g = g_geometry[mode == 3 ? 0 : mode];
    const uint32_t low = g.a + g.b, xbits = 14 - g.a, ybits = 13 - g.b;
    const uint64_t cw = 1ull << xbits, ch = 1ull << ybits;
    const uint64_t v = uint64_t(address & kPosMask) >> low;
    uint64_t x, y;
    if (address & kTranspose) {
        y = v & (ch - 1);
        x = v >> ybits;
    } else {
        x = v & (cw - 1);
        y = v >> xbits;
    }
    // A null view counts as neither transposed nor mirrored.
    const bool t = view && view->bTranspose, mx = view && view->bMirrorX, my = view && view->bMirrorY;
    // A mirrored rectangle must lie inside the container.
    if ((mx && x + width > cw) || (my && y + height > ch)) return PARQET_NO_ADDRESS;
    // The rectangle's far edge becomes its origin: in the 16384-wide container x = 100 and width
    // 640 give 16384 - 100 - 640 = 15644. The check above keeps this subtraction from going below
    // zero.
    if (mx) x = cw - x - width;
    if (my) y = ch - y - height;
    const uint64_t offset = (t ? (y + (x << ybits)) : (x + (y << xbits))) << low;
    // A 640 x 480 rectangle at 8-bit address 0, transposed and mirrored along x, gives 0xA7B00000,
    // as turning the same point by -90 does.
    return (t ? kTranspose : 0u) | (my ? kYMirror : 0u) | (mx ? kXMirror : 0u) | mode << 27 | uint32_t(offset & kPosMask);
}

uint32_t Tools_MspRotToParqetView(uint32_t r) {
    // The order is not numeric from entry 4 on: type 4 maps to 0x110 and type 5 to 0x100.
    static const uint32_t kView[8] = {0x0, 0x1, 0x10, 0x11, 0x110, 0x100, 0x111, 0x101};
    if (r < 8) return kView[r];
    VKMM_OSAL_TRACE_ERR(kQueryGrp, "Tools_MspRotToParqetView failed !! wrong MSP_CONFIG_ROT_TYPE received.");
    return 0;
}

uint32_t Tools_SysRotToMspRot(uint32_t r) {
    if (r < 8) return r;
    VKMM_OSAL_TRACE_ERR(kQueryGrp, "Tools_SysRotToMspRot failed !! wrong CAM_SYSTEM_CONFIG_ROT_TYPE received.");
    return 0;
}

}  // extern "C"
