// The JPEG decoder component: creation, parameters and configurations, the
// command and data hooks, the provider callback, the conversion through the
// ISP and the deinitialisation. Creation, the parameter and configuration
// calls and the deinitialisation run in the caller's thread, the hooks in
// "JpegDecoder".
#define VKMM_OSAL_TRACE_FILE "omx_iss_jpeg_dec/src/omx_jpeg_dec"

#include "omx_jpeg_dec.h"

#include <initializer_list>

#include <string.h>

#include "jpeg_dec.h"
#include "memmgr.h"
#include "vkmm_osal.h"

// The trace group that JD_ERR and the formatted traces below go out under.
#define JD_GRP VKMM_OSAL_TRACEGRP_OMX
#define JD_ERR(text) VKMM_OSAL_TRACE_ERR(JD_GRP, "%s", text)
// __LINE__ is where the macro is used, so a helper that gets `fn` passed in traces its caller's
// name with a line of its own.
#define JD_PRINT(fn) VKMM_OSAL_TracePrintf("ERROR: in [%s] :: %d \n", fn, __LINE__)

namespace {

// Both values put 1 in the two low bytes, which are the major and minor version on a little-endian
// core. They differ only in the revision byte, so a record stamped with either passes
// check_record.
const OMX_U32 kVersion1120 = 0x00020101u;
const OMX_U32 kVersion1100 = 0x00000101u;
const OMX_U32 kIn = OMX_JPEG_DEC_INPUT_PORT, kOut = OMX_JPEG_DEC_OUTPUT_PORT;
const OMX_COLOR_FORMATTYPE kNV12 = OMX_COLOR_FormatYUV420PackedSemiPlanar;
const OMX_COLOR_FORMATTYPE kCbYCrY = OMX_COLOR_FormatCbYCrY;

// The handle must not be null. The result is null before ComponentInit and after ComponentDeInit,
// which is why the entry points test it before use.
OMX_VK_JPEG_DEC_PVTTYPE* pvt_of(OMX_HANDLETYPE h) {
    return static_cast<OMX_VK_JPEG_DEC_PVTTYPE*>(static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate);
}

// The failure path of ComponentInit relies on the zeroing: a pointer that was never filled in
// reads as null there and is skipped.
void* zalloc(OMX_U32 n) {
    void* p = VKMM_OSAL_Malloc(n, 1, 0, 0, nullptr);
    if (p) memset(p, 0, n);
    return p;
}
void free_if(void* p) {
    if (p) VKMM_OSAL_Free(p);
}

// Goes by division, so m need not be a power of two, but it must not be 0. For v = 321 and m = 16,
// (321 + 15) / 16 = 21 and the result is 336. A v within m of the 32-bit limit would wrap.
OMX_U32 round_up(OMX_U32 v, OMX_U32 m) { return (v + m - 1) / m * m; }

// ---- parameter checks ---------------------------------------------------------------------

struct Head {
    // The leading fields of the client's parameter records, in their order. check_record reads any
    // record through this view and relies on the first two fields alone.
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
};

// Guards the fixed-size copies of the parameter calls. The caller has to fill in size and version
// for a Get as well, because the record is tested before it is written.
OMX_ERRORTYPE check_record(const void* pStruct, OMX_U32 nExpected) {
    const auto* p = static_cast<const Head*>(pStruct);
    // Revision and step are not compared, so a client built against another 1.1.x header is
    // accepted.
    if (p->nVersion.s.nVersionMajor != 1 || p->nVersion.s.nVersionMinor != 1) {
        JD_ERR("Version mismatch. Returning OMX_ErrorVersionMismatch");
        return OMX_ErrorVersionMismatch;
    }
    // The size must match exactly. A larger record is refused too, as the callers copy sizeof
    // bytes of their own type.
    if (p->nSize != nExpected) {
        JD_ERR("Incorrect 'nSize' field. Returning OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    return OMX_ErrorNone;
}

// One past the last image port, from the stored port record. SetParameter lets the client
// overwrite that record, so this bound says nothing about the size of the arrays here.
OMX_U32 port_end(const OMX_VK_JPEG_DEC_PVTTYPE* p) {
    const OMX_PORT_PARAM_TYPE* img = p->tBase.tDerToBase.pImagePortParams;
    return img->nStartPortNumber + img->nPorts;
}

// The image port format of both directions: the port's stored record.
OMX_ERRORTYPE port_format(OMX_VK_JPEG_DEC_PVTTYPE* p, const OMX_IMAGE_PARAM_PORTFORMATTYPE* f,
                          OMX_IMAGE_PARAM_PORTFORMATTYPE** ppStored, const char* fn) {
    // The first test follows the client-settable port range, the second the real size of
    // tPortFormat. Dropping the second would let a changed range index past the array.
    if (f->nPortIndex >= port_end(p) || f->nPortIndex >= OMX_JPEG_DEC_NUM_PORTS) {
        JD_PRINT(fn);
        return OMX_ErrorBadPortIndex;
    }
    OMX_IMAGE_PARAM_PORTFORMATTYPE* s = &p->tPortFormat[f->nPortIndex];
    // The stored index starts at 0 and a Set can store none greater, so it stays 0. Index 0
    // therefore gives the port's one format, and index 1 ends the client's enumeration with
    // OMX_ErrorNoMore.
    if (f->nIndex > s->nIndex) {
        JD_PRINT(fn);
        return OMX_ErrorNoMore;
    }
    *ppStored = s;
    return OMX_ErrorNone;
}

// Slice mode belongs to the output port, so the input port is refused even though it exists.
OMX_ERRORTYPE slice_port(OMX_VK_JPEG_DEC_PVTTYPE* p, const OMX_VK_PARAM_JPEGDEC_SLICEMODE* s, const char* fn) {
    if (s->nPortIndex >= port_end(p) || s->nPortIndex != kOut) {
        JD_PRINT(fn);
        return OMX_ErrorBadPortIndex;
    }
    return OMX_ErrorNone;
}

// Makes its checks first and writes afterwards, so a refused call leaves the port as it was. Just
// the client-settable fields are taken over; direction, minimum count and the other fields keep
// the values from ComponentInit.
OMX_ERRORTYPE set_port_definition(OMX_VK_JPEG_DEC_PVTTYPE* p, const OMX_PARAM_PORTDEFINITIONTYPE* n) {
    if (n->nPortIndex >= OMX_JPEG_DEC_NUM_PORTS) {
        JD_PRINT("OMX_VK_JPEG_DEC_SetParameter");
        return OMX_ErrorBadPortIndex;
    }
    // The count sizes the port's header pool; neither it nor the picture is
    // changed under headers that exist.
    if (n->nBufferCountActual == 0 || n->nBufferCountActual > OMX_BASE_MAX_BUFFER_COUNT) {
        JD_PRINT("OMX_VK_JPEG_DEC_SetParameter");
        return OMX_ErrorBadParameter;
    }
    if (OMX_BASE_PortDefChangesBuffers(&p->tBase, n, OMX_FALSE)) {
        JD_PRINT("OMX_VK_JPEG_DEC_SetParameter");
        return OMX_ErrorIncorrectStateOperation;
    }
    OMX_PARAM_PORTDEFINITIONTYPE* d = p->tBase.pPortdefs[n->nPortIndex];
    const OMX_IMAGE_PORTDEFINITIONTYPE& ni = n->format.image;
    OMX_IMAGE_PORTDEFINITIONTYPE& di = d->format.image;
    d->nBufferCountActual = n->nBufferCountActual;
    di.cMIMEType = ni.cMIMEType;
    di.nFrameWidth = ni.nFrameWidth;
    di.nFrameHeight = ni.nFrameHeight;
    di.nStride = ni.nStride;
    di.eCompressionFormat = ni.eCompressionFormat;
    // A compressed port carries no pixel format, so the stored colour is kept as it was when a
    // compression is named.
    if (ni.eCompressionFormat == OMX_IMAGE_CodingUnused) di.eColorFormat = ni.eColorFormat;
    if (n->nPortIndex == kIn) {
        // For the input port width times height is simply a byte count: the default 80000 by 1
        // gives a buffer of 80000 bytes.
        d->nBufferSize = ni.nFrameWidth * ni.nFrameHeight;
    } else {
        di.nSliceHeight = ni.nSliceHeight;
        // In slice mode a buffer holds one band, so the slice height replaces the frame height.
        // For NV12 at 320 by 240 that is 115200 bytes for the frame and 7680 for a slice of 16
        // lines. Slice mode has to be set before the port definition, since a later change of it
        // does not recompute the size.
        d->nBufferSize = OMX_VK_JPEG_DEC_CalcOutBufSize(
            ni.nFrameWidth, p->tSliceMode.bSliceMode == 1 ? ni.nSliceHeight : ni.nFrameHeight, ni.eColorFormat);
    }
    return OMX_ErrorNone;
}

// ---- the data path ----------------------------------------------------------------------------

OMX_ERRORTYPE counts(OMX_HANDLETYPE h, OMX_U32* pIn, OMX_U32* pOut) {
    *pOut = 0;
    // If the input count fails, the output port is not asked; *pOut was zeroed above so that it
    // still has a defined value.
    OMX_ERRORTYPE e = OMX_ISP_WaitingBuffers(h, kIn, pIn);
    return e != OMX_ErrorNone ? e : OMX_ISP_WaitingBuffers(h, kOut, pOut);
}

// A failed send is traced and goes no further, so the callers carry on with their other buffers.
// The trace names the data hook even when the command hook led here.
void send(OMX_HANDLETYPE h, OMX_U32 port, OMX_JPEG_DEC_HeaderCopy* c) {
    if (pvt_of(h)->tBase.fpDioSend(h, port, reinterpret_cast<OMX_DIO_HeaderCopy*>(c)) != OMX_ErrorNone) {
        JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
    }
}

// Gives back what waits on both ports without decoding it, inputs first. A port whose count cannot
// be read is skipped, and the other one is still emptied.
void return_queued(OMX_HANDLETYPE h) {
    OMX_BASE_ComPvt& b = pvt_of(h)->tBase;
    for (OMX_U32 port : {kIn, kOut}) {
        OMX_U32 n = 0;
        if (OMX_ISP_WaitingBuffers(h, port, &n) != OMX_ErrorNone) continue;
        // Bounded by the count taken before the loop, so a client that queues buffers again at
        // once cannot keep the hook in here.
        while (n-- > 0) {
            OMX_JPEG_DEC_HeaderCopy c;
            memset(&c, 0, sizeof c);
            if (b.fpDioDequeue(h, port, reinterpret_cast<OMX_DIO_HeaderCopy*>(&c)) != OMX_ErrorNone) break;
            send(h, port, &c);
        }
    }
}

// The image in progress ends: its held inputs go back.
void end_image(OMX_HANDLETYPE h) {
    // Puts the slice fields back to their idle values, so the data hook takes the next input.
    // bEosPending is left alone on purpose of the flow: when the failed image carried the end of
    // stream, the next output buffer still delivers it.
    OMX_VK_JPEG_DEC_PVTTYPE* p = pvt_of(h);
    for (OMX_U32 i = 0; i < p->nHeldInputs; ++i) send(h, kIn, &p->tHeldInputs[i]);
    p->nHeldInputs = 0;
    p->nSliceCount = 1;
    p->nSliceIndex = 0;
    p->bImageOpen = 0;
}

// The error code travels as the event's first data word.
void report_error(OMX_HANDLETYPE h, OMX_ERRORTYPE e) {
    pvt_of(h)->tBase.fpEventReport(h, OMX_EventError, OMX_U32(e), 0, nullptr);
}

// What the decoder says of the open image. The sizes include the decoder's padding, so they can
// exceed the visible picture, and eOwn is the format that comes out when no other output format is
// configured.
struct Image {
    OMX_U32 w, h;      // padded
    OMX_U16 eMode;     // 420, 422, 444
    OMX_U8 bPlanar;
    OMX_COLOR_FORMATTYPE eOwn;
};

// Valid once the image is open. *im is written on success alone, so callers must not read it after
// an error.
MSP_ERROR_TYPE query(OMX_VK_JPEG_DEC_PVTTYPE* p, Image* im) {
    JPEG_DEC_QUERY_INFO q;
    memset(&q, 0, sizeof q);
    MSP_ERROR_TYPE st = MSP_query(p->hMspJpegDec, MSP_JPEG_DEC_QUERY_IMAGE_INFO, &q);
    if (st != MSP_ERROR_NONE) return st;
    im->w = q.nWidth;
    im->h = q.nHeight;
    im->eMode = q.eYuvMode;
    im->bPlanar = q.bPlanar;
    // Interleaved 4:2:0 is the one case delivered as NV12. A planar 4:2:0 image counts as CbYCrY,
    // because repack_planar turns it into that.
    im->eOwn = q.eYuvMode == 420 && !q.bPlanar ? kNV12 : kCbYCrY;
    return MSP_ERROR_NONE;
}

// A three-scan image comes from the coprocessor as its luma, Cb and Cr
// planes one after the other, each in blocks of 8 samples by 8 lines in
// raster order (a block row of a plane pw wide is 8 pw bytes); the 4-line
// chroma planes of an 8-line band of a 4:2:0 image in blocks of 8 by 4.
// Repacked here as CbYCrY 4:2:2: 4:2:0 chroma lines each serve two picture
// lines, 4:4:4 chroma pairs are averaged.
void repack_planar(const OMX_U8* src, OMX_U8* dst, OMX_U32 W, OMX_U32 L, OMX_U16 eMode) {
    // Chroma width and lines by mode: half and half for 4:2:0, half and full for 4:2:2, full and
    // full for 4:4:4. For a 4:2:0 band with W = 32 and L = 8 the luma takes 256 bytes, Cb starts
    // at 256 and Cr at 256 + 16 * 4 = 320.
    const OMX_U32 cw = eMode == 444 ? W : W / 2, cl = eMode == 420 ? L / 2 : L;
    const OMX_U8* Y = src;
    const OMX_U8* Cb = src + W * L;
    const OMX_U8* Cr = Cb + cw * cl;
    // A band of 8 lines has 4 chroma lines in 4:2:0, so its chroma blocks are 4 lines high while
    // the luma blocks stay at 8. One height for both would scramble the chroma.
    const OMX_U32 lb = L < 8 ? L : 8, cb = cl < 8 ? cl : 8;   // lines of a block
    // Finds a sample by skipping the block rows above, then the blocks to the left, then the lines
    // inside the block. With pw = 16, bh = 8, x = 9 and y = 2 that is 0 + 64 + 16 + 1 = 81. The
    // plane width must be a multiple of 8 for the block rows to be full.
    auto at = [](const OMX_U8* plane, OMX_U32 pw, OMX_U32 bh, OMX_U32 x, OMX_U32 y) {
        return plane[(y / bh) * bh * pw + (x / 8) * 8 * bh + (y % bh) * 8 + (x % 8)];
    };
    for (OMX_U32 y = 0; y < L; ++y) {
        // Output lines follow each other without padding, 2 * W bytes apart.
        OMX_U8* row = dst + size_t(y) * 2 * W;
        const OMX_U32 cy = eMode == 420 ? y / 2 : y;
        // Two pixels share one Cb and Cr, and x + 1 is read without a test, so W has to be even.
        for (OMX_U32 x = 0; x + 1 < W + 1 && x < W; x += 2) {
            OMX_U32 u, v;
            if (eMode == 444) {
                // The added 1 rounds halves up: 100 and 101 give 101. The samples are widened
                // before the addition, so the sum cannot overflow a byte.
                u = (at(Cb, cw, cb, x, cy) + at(Cb, cw, cb, x + 1, cy) + 1) / 2;
                v = (at(Cr, cw, cb, x, cy) + at(Cr, cw, cb, x + 1, cy) + 1) / 2;
            } else {
                u = at(Cb, cw, cb, x / 2, cy);
                v = at(Cr, cw, cb, x / 2, cy);
            }
            // The pair at x fills the four bytes from 2 * x on, in the order Cb, Y, Cr, Y.
            row[2 * x] = OMX_U8(u);
            row[2 * x + 1] = at(Y, W, lb, x, y);
            row[2 * x + 2] = OMX_U8(v);
            row[2 * x + 3] = at(Y, W, lb, x + 1, y);
        }
    }
}

// Takes a one-dimensional block from MemMgr with its length rounded up to whole 4096-byte pages;
// 115200 bytes become 29 pages, or 118784 bytes. The caller frees it with MemMgr_Free, not with
// free_if.
void* tiled_alloc(OMX_U32 nBytes) {
    MemMgr_BlockDesc d;
    memset(&d, 0, sizeof d);
    d.pixelFormat = MEMMGR_PIXEL_FMT_1D;
    d.dim.len = round_up(nBytes, 4096);
    return MemMgr_Alloc(&d, 1);
}

// Decodes the open image's next band (or the whole image) into `pDst` in
// the image's own format (CbYCrY when `bUyvy` is set for an interleaved
// 4:2:0 image); nRoom bytes are there. *pLen gets the bytes written.
MSP_ERROR_TYPE decode_band(OMX_VK_JPEG_DEC_PVTTYPE* p, const Image& im, OMX_U32 bandH, OMX_U8* pDst, OMX_U32 nRoom,
                           bool bUyvy, OMX_U32* pLen) {
    MSP_BUFFER_TYPE d;
    memset(&d, 0, sizeof d);
    // Port 1 is the decoder's output side; open_image fills the same record type for port 0.
    d.nPortIndex = 1;
    d.nNumPlanes = 1;
    const OMX_U32 HW = im.w * bandH;
    if (im.bPlanar) {
        // The coprocessor's planes go to a block of our own first.
        const OMX_U32 n = 3 * HW;
        // The block has room for three full-size planes, the 4:4:4 case. 4:2:2 fills two thirds of
        // it and 4:2:0 half.
        OMX_U8* pScratch = static_cast<OMX_U8*>(tiled_alloc(n));
        if (pScratch == nullptr) return MSP_ERROR_NO_MEMORY;
        d.pBuffer[0] = pScratch;
        // On the output side nFilledLen carries the room into the decoder, and nAllocLen[0] is
        // read back below as the number of bytes written.
        d.nFilledLen[0] = n;
        MSP_ERROR_TYPE st = MSP_process(p->hMspJpegDec, &d, 0);
        if (st == MSP_ERROR_NONE) {
            // nRoom is not looked at on this path, which writes 2 * HW bytes. The caller has to
            // have made sure of that room beforehand.
            repack_planar(pScratch, pDst, im.w, bandH, im.eMode);
            *pLen = 2 * HW;
        }
        (void)MemMgr_Free(pScratch);
        return st;
    }
    d.pBuffer[0] = pDst;
    if (im.eOwn == kNV12 && !bUyvy) {
        // The chroma plane follows the band's luma lines.
        d.nNumPlanes = 2;
        // For a band of 320 by 16 the luma takes 5120 bytes and the chroma starts right there,
        // with the rest of the room. nRoom must be at least HW, or the subtraction below would
        // wrap; output_band checks for 1.5 times HW before it comes here.
        d.pBuffer[1] = pDst + HW;
        d.nFilledLen[0] = HW;
        d.nFilledLen[1] = nRoom - HW;
    } else {
        d.nFilledLen[0] = nRoom;
    }
    // No band number is passed: the decoder moves on by itself, one band for each call. A band can
    // therefore not be asked for again after a failure.
    MSP_ERROR_TYPE st = MSP_process(p->hMspJpegDec, &d, 0);
    if (st == MSP_ERROR_NONE) *pLen = d.nAllocLen[0];
    return st;
}

// Bytes an output of the image's own format needs for a band.
OMX_U32 own_bytes(const Image& im, OMX_U32 bandH) {
    // 320 by 16 lines need 7680 bytes as NV12 and 10240 as CbYCrY.
    return im.eOwn == kNV12 ? im.w * bandH * 3 / 2 : im.w * bandH * 2;
}

// The output step: one band (or the whole image) into one output buffer.
// Returns the error to report, OMX_ErrorNone when the band came out.
OMX_ERRORTYPE output_band(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* out) {
    // Takes one of two ways: the decoder writes straight into the client's buffer, or it writes
    // the whole picture into a temporary block that the ISP scales and converts from there. The
    // image must be open, and the caller sends the buffer and advances the slice index.
    OMX_VK_JPEG_DEC_PVTTYPE* p = pvt_of(h);
    Image im;
    MSP_ERROR_TYPE st = query(p, &im);
    if (st != MSP_ERROR_NONE) {
        JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
        return OMX_ErrorUndefined;
    }
    // The output port's definition says what picture the client wants; it is compared with what
    // the decoder offers.
    const OMX_IMAGE_PORTDEFINITIONTYPE& po = p->tBase.pPortdefs[kOut]->format.image;
    const OMX_U32 W = po.nFrameWidth, H = po.nFrameHeight;
    const OMX_COLOR_FORMATTYPE C = po.eColorFormat;
    // 240 padded lines in 15 slices give bands of 16 lines; in whole-image mode the count is 1 and
    // the band is the full height.
    const OMX_U32 bandH = im.h / (p->nSliceCount ? p->nSliceCount : 1);
    // Conversion exists in whole-image mode alone. Bands go out in the image's own size and
    // format, whatever the port definition says.
    bool convert = p->bWholeImage && !(W == im.w && H == im.h && C == im.eOwn);
    bool uyvy = false;
    // OMX_VK_JPEG_DEC_IspConvert takes no source format, so its input must have one layout. An
    // interleaved 4:2:0 image is switched to CbYCrY here, which the other images have already.
    if (convert && im.eOwn == kNV12) {
        OMX_U8 five = MSP_JPEG_DEC_OUT_UYVY;
        if (MSP_config(p->hMspJpegDec, MSP_JPEG_DEC_CFG_OUTPUT_FORMAT, &five) != MSP_ERROR_NONE) {
            JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
            return OMX_ErrorUnsupportedSetting;
        }
        uyvy = true;
        // If the client wanted just that format at the padded size, the switch has done the work
        // and the ISP is bypassed.
        if (C == kCbYCrY && W == im.w && H == im.h) convert = false;
    }
    // The format that will really be written. The size check must use it, as the switch raises the
    // need from 1.5 to 2 bytes for a pixel.
    const OMX_COLOR_FORMATTYPE own = uyvy ? kCbYCrY : im.eOwn;
    // Set before any failure can return, so a refused buffer does not keep an old length.
    out->nFilledLen = 0;
    if (!convert) {
        const Image asOwn = {im.w, im.h, im.eMode, im.bPlanar, own};
        // For a planar image decode_band writes without testing the room, so this check is what
        // keeps it inside the client's buffer.
        if (out->nAllocLen < own_bytes(asOwn, bandH)) {
            // Refused before anything is written.
            JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
            return OMX_ErrorBadParameter;
        }
        OMX_U32 len = 0;
        st = decode_band(p, im, bandH, out->pBuffer, out->nAllocLen, uyvy, &len);
        if (st != MSP_ERROR_NONE) {
            JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
            VKMM_OSAL_TRACE_ERR(JD_GRP, "decode of band %u failed: %u", unsigned(p->nSliceIndex), unsigned(st));
            return OMX_ErrorStreamCorrupt;
        }
        out->nFilledLen = len;
        return OMX_ErrorNone;
    }
    // Settles the fill length and the ISP format code together. A colour the ISP path does not
    // offer is refused here, before memory is taken.
    OMX_U32 nFilled;
    OMX_U8 code;
    switch (C) {
        case OMX_COLOR_Format16bitRGB565: nFilled = W * H * 2, code = OMX_ISP_FMT_RGB565; break;
        case OMX_COLOR_FormatCbYCrY: nFilled = W * H * 2, code = OMX_ISP_FMT_CBYCRY; break;
        case OMX_COLOR_Format32bitARGB8888: nFilled = W * H * 4, code = OMX_ISP_FMT_ARGB; break;
        case OMX_COLOR_FormatYUV420PackedSemiPlanar: nFilled = OMX_U32(float(W * H) * 1.5f), code = OMX_ISP_FMT_NV12; break;
        default: JD_PRINT("OMX_VK_JPEG_DEC_DataNotify"); return OMX_ErrorBadParameter;
    }
    // The room is reckoned from the line offset and not from the pixel width, because IspConvert
    // places lines and chroma by the same OMX_ISP_LineOffset call.
    const OMX_U32 L = OMX_ISP_LineOffset(code, W);
    // Computed in 64 bits, so a huge frame size cannot wrap to a small need and pass the test
    // below.
    const uint64_t need = code == OMX_ISP_FMT_NV12 ? uint64_t(L) * H * 3 / 2 : uint64_t(L) * H;
    if (W == 0 || H == 0 || out->nAllocLen < need) {
        JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
        return OMX_ErrorBadParameter;
    }
    // Two bytes for each padded pixel: the source is CbYCrY in all cases that get here.
    OMX_U8* pTemp = static_cast<OMX_U8*>(tiled_alloc(im.w * im.h * 2));
    if (pTemp == nullptr) {
        JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
        return OMX_ErrorInsufficientResources;
    }
    OMX_U32 len = 0;
    // From here on errors are kept in e instead of returned at once, so the temporary block is
    // freed on each way out.
    OMX_ERRORTYPE e = OMX_ErrorNone;
    st = decode_band(p, im, bandH, pTemp, im.w * im.h * 2, uyvy, &len);
    if (st != MSP_ERROR_NONE) {
        JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
        e = OMX_ErrorStreamCorrupt;
    } else {
        st = OMX_VK_JPEG_DEC_IspConvert(p, pTemp, out->pBuffer, im.w, im.h, W, H, C);
        if (st != MSP_ERROR_NONE) {
            JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
            // A failed conversion keeps its own cause, mapped to an OMX code, while a failed
            // decode is reported as a corrupt stream.
            e = OMX_ISP_MspToOmx(st);
        } else {
            out->nFilledLen = nFilled;
        }
    }
    (void)MemMgr_Free(pTemp);
    return e;
}

// Whether the stream's last bytes (a few of padding allowed) hold its
// end-of-image marker: the coprocessor reads its scan data without a bound,
// so a stream cut short would be decoded from whatever follows it.
bool ends_with_eoi(const OMX_U8* b, OMX_U32 n) {
    // Looks backwards from the end, with up to 63 bytes allowed after the marker. For n = 1000, i
    // runs from 1000 down to 937. With fewer than 2 bytes the loop does not run and the stream is
    // refused.
    for (OMX_U32 i = n; i >= 2 && n - i < 64; --i)
        if (b[i - 2] == 0xFF && b[i - 1] == 0xD9) return true;
    return false;
}

// The input step's open and banding. Returns the error to report.
OMX_ERRORTYPE open_image(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* in) {
    // The caller must have counted the input in nHeldInputs already and must call end_image on an
    // error, since a failure after the open leaves bImageOpen set.
    OMX_VK_JPEG_DEC_PVTTYPE* p = pvt_of(h);
    if (!ends_with_eoi(in->pBuffer, in->nFilledLen)) {
        JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
        return OMX_ErrorStreamCorrupt;
    }
    MSP_BUFFER_TYPE d;
    memset(&d, 0, sizeof d);
    d.nPortIndex = 0;
    d.nNumPlanes = 1;
    // The decoder gets the client's own buffer, not a copy. That is why the header stays in
    // tHeldInputs until end_image, instead of going back right after the open.
    d.pBuffer[0] = in->pBuffer;
    // On the input side the length of the stream goes in nAllocLen, unlike the output records of
    // decode_band.
    d.nAllocLen[0] = in->nFilledLen;
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(p->hMspJpegDec);
    if (c->open(c, &d) != MSP_ERROR_NONE) {
        JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
        return OMX_ErrorStreamCorrupt;
    }
    // From now on the data hook takes no further input and hands output buffers to this image.
    p->bImageOpen = 1;
    // The record for the slice configuration, preset for a whole image. The padding is spelled out
    // so that nRows sits at offset 4 whatever the compiler would choose.
    struct {
        OMX_U8 bWhole;
        OMX_U8 pad[3];
        OMX_U32 nRows;
    } band = {1, {0, 0, 0}, 0};
    p->nSliceCount = 1;
    if (!p->bWholeImage) {
        Image im;
        if (query(p, &im) != MSP_ERROR_NONE) {
            JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
            return OMX_ErrorUndefined;
        }
        band.bWhole = 0;
        // 16 lines for an interleaved 4:2:0 image, 8 for every other (the
        // provider gives a planar 4:2:0 image's chroma block rows out half
        // by half).
        band.nRows = im.eMode == 420 && !im.bPlanar ? 16 : 8;
        // A padded height of 240 gives 15 slices of 16 lines, or 30 of 8. output_band divides by
        // this count to get the band height back.
        p->nSliceCount = im.h / band.nRows;
    }
    // Sent in whole-image mode too, so the decoder is told the mode anew for each image.
    if (MSP_config(p->hMspJpegDec, MSP_JPEG_DEC_CFG_SLICE, &band) != MSP_ERROR_NONE) {
        JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
        return OMX_ErrorUnsupportedSetting;
    }
    p->nSliceIndex = 0;
    return OMX_ErrorNone;
}

}  // namespace

extern "C" {

// The two YUV formats may be written by the decoder directly, so their sizes are rounded up to its
// blocks; the RGB formats come from the ISP alone and are not. 100 by 50 gives 112 * 64 * 1.5 =
// 10752 for NV12, 112 * 56 * 2 = 12544 for CbYCrY and 10000 for RGB565. An unknown colour gives 0.
OMX_U32 OMX_VK_JPEG_DEC_CalcOutBufSize(OMX_U32 nWidth, OMX_U32 nHeight, OMX_COLOR_FORMATTYPE eColor) {
    switch (eColor) {
        case OMX_COLOR_FormatYUV420PackedSemiPlanar:
            return OMX_U32(float(round_up(nWidth, 16) * round_up(nHeight, 16)) * 1.5f);
        case OMX_COLOR_FormatCbYCrY: return round_up(nWidth, 16) * round_up(nHeight, 8) * 2;
        case OMX_COLOR_Format16bitRGB565: return nWidth * nHeight * 2;
        case OMX_COLOR_Format32bitARGB8888: return nWidth * nHeight * 4;
        default: return 0;
    }
}

// Runs one ISP job from a CbYCrY picture of w by h to a picture of W by H in format C. The driver
// is opened and closed within the call, whereas the semaphores and the like in tIsp come from
// ComponentInit. The caller must have checked the destination's room.
MSP_ERROR_TYPE OMX_VK_JPEG_DEC_IspConvert(OMX_VK_JPEG_DEC_PVTTYPE* p, const void* pSrc, void* pDst, OMX_U32 w,
                                          OMX_U32 h, OMX_U32 W, OMX_U32 H, OMX_COLOR_FORMATTYPE C) {
    OMX_U8 code;
    switch (C) {
        case OMX_COLOR_Format16bitRGB565: code = OMX_ISP_FMT_RGB565; break;
        case OMX_COLOR_Format32bitARGB8888: code = OMX_ISP_FMT_ARGB; break;
        case OMX_COLOR_FormatCbYCrY: code = OMX_ISP_FMT_CBYCRY; break;
        case OMX_COLOR_FormatYUV420PackedSemiPlanar: code = OMX_ISP_FMT_NV12; break;
        default: return MSP_ERROR_BAD_CONFIGURATION;
    }
    // Both records are allocated before either is tested; free_if at the end copes with one of
    // them missing.
    auto* pJob = static_cast<ISP_PIPE_REQUEST*>(VKMM_OSAL_Malloc(OMX_ISP_JOB_SIZE, 1, OMX_ISP_RECORD_ALIGN, 0, nullptr));
    auto* pProc =
        static_cast<ISP_SETTINGS*>(VKMM_OSAL_Malloc(OMX_ISP_PROC_PARAMS_SIZE, 1, OMX_ISP_RECORD_ALIGN, 0, nullptr));
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (pJob == nullptr || pProc == nullptr) st = MSP_ERROR_NO_MEMORY;
    if (st == MSP_ERROR_NONE) {
        // One line offset for both planes of a semi-planar output, its chroma
        // after the luma's lines.
        const OMX_U32 L = OMX_ISP_LineOffset(code, W);
        OMX_ISP_FillJob(pJob, pProc, w, h, W, H, code, L, L);
        // The callback record lives on the stack, which is enough because the driver is shut down
        // again inside the same block.
        MSP_APPCBPARAM_TYPE cb = {&p->tIsp, OMX_ISP_Callback};
        st = MSP_init(&p->tIsp.hIspDrv, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, &cb);
        // A success without a handle is turned into an error, so the job is not started on a null
        // driver.
        if (st == MSP_ERROR_NONE && p->tIsp.hIspDrv == nullptr) st = MSP_ERROR_NULL_POINTER;
        if (st == MSP_ERROR_NONE) {
            // With a line offset of 320 and 240 lines the chroma starts 76800 bytes into the
            // buffer. The other formats have one plane and pass null.
            void* pChroma = code == OMX_ISP_FMT_NV12 ? static_cast<OMX_U8*>(pDst) + size_t(L) * H : nullptr;
            st = OMX_ISP_RunJob(&p->tIsp, pJob, pSrc, pDst, pChroma);
        }
        if (p->tIsp.hIspDrv != nullptr) {
            // The shutdown runs after a failed job as well. Its own error counts only when nothing
            // failed before it, so the first cause is the one returned.
            MSP_ERROR_TYPE d = MSP_deInit(p->tIsp.hIspDrv);
            if (st == MSP_ERROR_NONE) st = d;
            p->tIsp.hIspDrv = nullptr;
        }
    }
    free_if(pJob);
    free_if(pProc);
    return st;
}

// pAppData is the component handle that ComponentInit registered. The callback changes no
// component state: the hooks work from the return values of their own calls.
MSP_ERROR_TYPE OMX_VK_JPEG_DEC_MSP_callback(MSP_HANDLE, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1, void*) {
    if (pAppData == nullptr || pvt_of(pAppData) == nullptr) {
        JD_PRINT("OMX_VK_JPEG_DEC_MSP_callback");
        return MSP_ERROR_FAIL;
    }
    switch (tEvent) {
        case MSP_ERROR_EVENT:
            // The data hook reports the failed step itself, once.
            VKMM_OSAL_TRACE_ERR(JD_GRP, "provider error %u", unsigned(uintptr_t(pParam1)));
            return MSP_ERROR_NONE;
        case MSP_DATA_EVENT:
            if (pParam1 == nullptr) {
                JD_PRINT("OMX_VK_JPEG_DEC_MSP_callback");
                return MSP_ERROR_NOT_SUPPORTED;
            }
            return MSP_ERROR_NONE;
        default:
            // Opens, closes and control reports complete no command: the
            // command hook completes its own.
            return MSP_ERROR_NONE;
    }
}

// Builds the component from the bottom up: subsystem, ISP user, base storage, base, port defaults
// and last the decoder. Success returns just before EXIT; a failure after the private record
// exists goes to EXIT, which takes down what had been built.
OMX_ERRORTYPE OMX_VK_JPEG_DEC_ComponentInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) {
        JD_PRINT("OMX_VK_JPEG_DEC_ComponentInit");
        return OMX_ErrorBadParameter;
    }
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    // Nothing has been allocated yet, so this error returns directly and not through EXIT.
    OMX_ERRORTYPE eError = OMX_ISP_CheckComponentHandle(pHandle);
    if (eError != OMX_ErrorNone) return eError;

    auto* p = static_cast<OMX_VK_JPEG_DEC_PVTTYPE*>(zalloc(sizeof(OMX_VK_JPEG_DEC_PVTTYPE)));
    if (p == nullptr) {
        JD_ERR(" Malloc failed ");
        JD_ERR(" JpegDecode Comp Initialization Failed...! ");
        return OMX_ErrorInsufficientResources;
    }
    pHandle->pComponentPrivate = p;
    // A reference into the private record: it must not be used once p has been freed.
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    // Tells EXIT whether the base was initialised and has to be taken down.
    bool baseMade = false;
    // Declared up here without a value because C++ does not let a goto jump forward past an
    // initialised variable into its scope.
    MSP_ERROR_TYPE st;

    // The imaging subsystem's bring-up (its first open powers it up).
    if (MSP_init(&p->hSysInit, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr) != MSP_ERROR_NONE) {
        p->hSysInit = nullptr;
        JD_PRINT("OMX_VK_JPEG_DEC_ComponentInit");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    } else {
        auto* s = static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit);
        if (s->open(s, nullptr) != MSP_ERROR_NONE) {
            (void)MSP_deInit(p->hSysInit);
            // EXIT closes whatever hSysInit still refers to. This one never opened, so it is
            // released here and the handle cleared.
            p->hSysInit = nullptr;
            JD_PRINT("OMX_VK_JPEG_DEC_ComponentInit");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
        (void)ISS_setModuleClock(0, 1);
        (void)ISS_setModuleClock(1, 1);
    }
    if (OMX_ISP_UserCreate(&p->tIsp) != MSP_ERROR_NONE) {
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }

    d.cComponentName = static_cast<OMX_STRING>(zalloc(OMX_BASE_NAME_SIZE));
    d.pPortProperties = static_cast<OMX_BASE_PortProperties**>(zalloc(OMX_JPEG_DEC_NUM_PORTS * sizeof(OMX_PTR)));
    if (d.cComponentName == nullptr) {
        JD_ERR(" Malloc failed ");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }
    if (d.pPortProperties == nullptr) {
        VKMM_OSAL_TRACE_ERR(JD_GRP, "Failed check: %s", "pComponentPrivate->tDerToBase.pPortProperties != NULL");
        VKMM_OSAL_TRACE_ERR(JD_GRP, "Returning error: %s", "OMX_ErrorInsufficientResources");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }
    // The entries are separate blocks. The array was zeroed, so EXIT can walk all of it even if
    // this loop stops halfway.
    for (OMX_U32 nIndx = 0; nIndx < OMX_JPEG_DEC_NUM_PORTS; ++nIndx) {
        d.pPortProperties[nIndx] = static_cast<OMX_BASE_PortProperties*>(zalloc(sizeof(OMX_BASE_PortProperties)));
        if (d.pPortProperties[nIndx] == nullptr) {
            VKMM_OSAL_TRACE_ERR(JD_GRP, "Failed check: %s",
                                "pComponentPrivate->tDerToBase.pPortProperties[nIndx] != NULL");
            VKMM_OSAL_TRACE_ERR(JD_GRP, "Returning error: %s", "OMX_ErrorInsufficientResources");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
    }
    {
        // The braces end the array's scope before EXIT, so the earlier gotos do not cross its
        // initialisation. Index 2 is the image domain, the one that gets ports; the other three
        // report none.
        OMX_PORT_PARAM_TYPE** pp[4] = {&d.pAudioPortParams, &d.pVideoPortParams, &d.pImagePortParams,
                                       &d.pOtherPortParams};
        for (int i = 0; i < 4; ++i) {
            *pp[i] = static_cast<OMX_PORT_PARAM_TYPE*>(zalloc(sizeof(OMX_PORT_PARAM_TYPE)));
            if (*pp[i] == nullptr) {
                JD_ERR(" Malloc failed ");
                eError = OMX_ErrorInsufficientResources;
                goto EXIT;
            }
            (*pp[i])->nSize = sizeof(OMX_PORT_PARAM_TYPE);
            (*pp[i])->nVersion.nVersion = kVersion1120;
            (*pp[i])->nPorts = i == 2 ? OMX_JPEG_DEC_NUM_PORTS : 0;
            (*pp[i])->nStartPortNumber = 0;
        }
    }
    // One byte less than the zeroed buffer is copied, so the name stays terminated even if it is
    // cut.
    strncpy(d.cComponentName, OMX_JPEG_DEC_COMPONENT_NAME, OMX_BASE_NAME_SIZE - 1);
    d.nComponentVersion.s.nVersionMajor = 1;
    d.nComponentVersion.s.nVersionMinor = 1;
    d.eContextType = OMX_BASE_CONTEXT_ACTIVE;
    strncpy(d.cTaskName, OMX_JPEG_DEC_TASK_NAME, sizeof d.cTaskName - 1);
    d.nStackSize = OMX_JPEG_DEC_STACK_SIZE;
    d.nPriority = OMX_JPEG_DEC_TASK_PRIORITY;
    d.nGroupID = 0;
    d.nGroupPriority = 10;
    d.nNumPorts = OMX_JPEG_DEC_NUM_PORTS;
    d.nMinStartPortIndex = 0;
    // Any ready port wakes the data hook: an open image's bands go out as
    // output buffers arrive while its input is held, and a pending end of
    // stream waits for an output alone.
    d.bNotifyAnyPort = 1;
    // The defaults go in first and the loop below then overrides three of them; in the other order
    // the overrides could be lost.
    OMX_BASE_SetDefaultPortProperties(hComponent);
    for (OMX_U32 i = 0; i < OMX_JPEG_DEC_NUM_PORTS; ++i) {
        d.pPortProperties[i]->eMemoryType = OMX_BASE_MEMORY_1D;
        d.pPortProperties[i]->nNumBufParams = 1;
        d.pPortProperties[i]->pBufParams = nullptr;
    }
    // The hooks and the fields above are set before the base is initialised, so it finds them
    // complete.
    d.fpCommandHook = OMX_VK_JPEG_DEC_CommandNotify;
    d.fpDataHook = OMX_VK_JPEG_DEC_DataNotify;
    eError = OMX_BASE_ComponentInit(hComponent);
    if (eError != OMX_ErrorNone) {
        VKMM_OSAL_TRACE_ERR(JD_GRP, "Failed check: %s", "OMX_ErrorNone == eError");
        VKMM_OSAL_TRACE_ERR(JD_GRP, "Returning error: %s", "eError");
        goto EXIT;
    }
    baseMade = true;
    // Installed after the base's own initialisation, so these entries stand over anything it put
    // there. Indices that Get and SetParameter do not know are handed on to the base.
    pHandle->GetParameter = OMX_VK_JPEG_DEC_GetParameter;
    pHandle->SetParameter = OMX_VK_JPEG_DEC_SetParameter;
    pHandle->GetConfig = OMX_VK_JPEG_DEC_GetConfig;
    pHandle->SetConfig = OMX_VK_JPEG_DEC_SetConfig;
    pHandle->ComponentDeInit = OMX_VK_JPEG_DEC_ComponentDeInit;
    for (OMX_U32 i = 0; i < OMX_JPEG_DEC_NUM_PORTS; ++i) {
        OMX_PARAM_PORTDEFINITIONTYPE* pd = p->tBase.pPortdefs[i];
        pd->nPortIndex = i;
        pd->eDir = i == kIn ? OMX_DirInput : OMX_DirOutput;
        pd->nBufferCountActual = 1;
        pd->nBufferCountMin = 1;
        // Stays 1 until a port definition is set and set_port_definition works out the real size.
        pd->nBufferSize = 1;
        pd->bEnabled = OMX_TRUE;
        pd->bPopulated = OMX_FALSE;
        pd->eDomain = OMX_PortDomainImage;
        pd->bBuffersContiguous = OMX_TRUE;
        OMX_IMAGE_PORTDEFINITIONTYPE& im = pd->format.image;
        im.cMIMEType = nullptr;
        im.pNativeRender = nullptr;
        im.pNativeWindow = nullptr;
        im.bFlagErrorConcealment = OMX_FALSE;
        if (i == kIn) {
            // The input's width is its buffer size in bytes, with a height of 1.
            im.nFrameWidth = 80000;
            im.nFrameHeight = 1;
            im.nStride = 0;
            im.nSliceHeight = 0;
            im.eCompressionFormat = OMX_IMAGE_CodingJPEG;
            im.eColorFormat = OMX_COLOR_FormatUnused;
            pd->nBufferAlignment = 0;
        } else {
            im.nFrameWidth = 320;
            im.nFrameHeight = 240;
            im.nStride = 320;
            im.nSliceHeight = 0;
            im.eCompressionFormat = OMX_IMAGE_CodingUnused;
            im.eColorFormat = kNV12;
            pd->nBufferAlignment = 64;
        }
        OMX_IMAGE_PARAM_PORTFORMATTYPE& f = p->tPortFormat[i];
        f.nSize = sizeof f;
        f.nVersion.nVersion = kVersion1100;
        f.nPortIndex = i;
        // port_format compares against this index, so 0 means one format for each port.
        f.nIndex = 0;
        f.eCompressionFormat = i == kIn ? OMX_IMAGE_CodingJPEG : OMX_IMAGE_CodingUnused;
        f.eColorFormat = i == kIn ? OMX_COLOR_FormatUnused : kNV12;
    }
    p->tSliceMode.nSize = sizeof p->tSliceMode;
    p->tSliceMode.nVersion.nVersion = kVersion1120;
    p->tSliceMode.nPortIndex = kOut;
    p->tSliceMode.nReserved = 0;
    p->tSliceMode.bSliceMode = 0;
    p->bEosPending = p->bImageOpen = 0;
    p->nHeldInputs = p->nSliceIndex = 0;
    p->nSliceCount = 1;
    // The inverse of bSliceMode, and the field the data path reads. The two must be changed
    // together, as SetParameter does.
    p->bWholeImage = 1;
    p->tBase.tCurState = OMX_StateLoaded;
    p->tBase.tNewState = (OMX_STATETYPE)0x7FFFFFFF;

    // The callback passes this to pvt_of, so it has to be the component handle and not the private
    // record.
    p->tMspCb.pAppData = hComponent;
    p->tMspCb.MSP_callback = OMX_VK_JPEG_DEC_MSP_callback;
    // Created last, so no step after it can fail and EXIT never has a decoder to release.
    st = MSP_init(&p->hMspJpegDec, "MSP.JPEGDEC", MSP_PROFILE_REMOTE, &p->tMspCb);
    if (st == MSP_ERROR_NONE && p->hMspJpegDec != nullptr) return OMX_ErrorNone;
    JD_PRINT("OMX_VK_JPEG_DEC_ComponentInit");
    p->hMspJpegDec = nullptr;
    // Success with a null handle has no provider error to map and becomes OMX_ErrorUndefined.
    eError = st == MSP_ERROR_NONE ? OMX_ErrorUndefined : OMX_ISP_MspToOmx(st);

EXIT:
    if (eError == OMX_ErrorInsufficientResources) JD_ERR(" JpegDecode Comp Initialization Failed...! ");
    // The base goes first, while the port properties and port records it was set up with still
    // exist.
    if (baseMade) (void)OMX_BASE_ComponentDeinit(hComponent);
    if (d.pPortProperties != nullptr) {
        for (OMX_U32 i = 0; i < OMX_JPEG_DEC_NUM_PORTS; ++i) free_if(d.pPortProperties[i]);
        VKMM_OSAL_Free(d.pPortProperties);
    }
    free_if(d.cComponentName);
    free_if(d.pAudioPortParams);
    free_if(d.pVideoPortParams);
    free_if(d.pImagePortParams);
    free_if(d.pOtherPortParams);
    (void)OMX_ISP_UserDelete(&p->tIsp);
    // A handle left here belongs to an open component, as both failed bring-ups cleared it. It is
    // closed after the ISP user that was created on top of it.
    if (p->hSysInit != nullptr) {
        auto* s = static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit);
        (void)s->close(s);
        (void)MSP_deInit(p->hSysInit);
    }
    VKMM_OSAL_Free(p);
    // With this cleared, a later call on the handle fails the null test of the entry points
    // instead of reaching freed memory.
    pHandle->pComponentPrivate = nullptr;
    return eError;
}

// Answers the component's own indices and leaves the others to the base. Each own case tests the
// client's header first and then copies a record of fixed size over it.
OMX_ERRORTYPE OMX_VK_JPEG_DEC_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pParam) {
    if (hComponent == nullptr || pParam == nullptr || pvt_of(hComponent) == nullptr) {
        JD_PRINT("OMX_VK_JPEG_DEC_GetParameter");
        return OMX_ErrorBadParameter;
    }
    OMX_VK_JPEG_DEC_PVTTYPE* p = pvt_of(hComponent);
    if (p->tBase.tCurState == OMX_StateInvalid) {
        JD_PRINT("OMX_VK_JPEG_DEC_GetParameter");
        return OMX_ErrorIncorrectStateOperation;
    }
    OMX_ERRORTYPE e;
    // The switch runs on the plain number because the two vendor indices below are not members of
    // OMX_INDEXTYPE.
    switch (OMX_U32(nIndex)) {
        case OMX_IndexParamImageInit:
            if ((e = check_record(pParam, sizeof(OMX_PORT_PARAM_TYPE))) != OMX_ErrorNone) return e;
            memcpy(pParam, p->tBase.tDerToBase.pImagePortParams, sizeof(OMX_PORT_PARAM_TYPE));
            return OMX_ErrorNone;
        case OMX_IndexParamStandardComponentRole:
            if ((e = check_record(pParam, sizeof(OMX_PARAM_COMPONENTROLETYPE))) != OMX_ErrorNone) return e;
            memcpy(pParam, &p->tRole, sizeof p->tRole);
            return OMX_ErrorNone;
        case OMX_IndexParamPortDefinition: {
            if ((e = check_record(pParam, sizeof(OMX_PARAM_PORTDEFINITIONTYPE))) != OMX_ErrorNone) return e;
            auto* d = static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(pParam);
            // The index comes from the client and selects a pointer in pPortdefs, so it is tested
            // before the lookup.
            if (d->nPortIndex >= OMX_JPEG_DEC_NUM_PORTS) {
                JD_PRINT("OMX_VK_JPEG_DEC_GetParameter");
                return OMX_ErrorBadPortIndex;
            }
            memcpy(d, p->tBase.pPortdefs[d->nPortIndex], sizeof *d);
            return OMX_ErrorNone;
        }
        case OMX_IndexParamImagePortFormat: {
            if ((e = check_record(pParam, sizeof(OMX_IMAGE_PARAM_PORTFORMATTYPE))) != OMX_ErrorNone) return e;
            auto* f = static_cast<OMX_IMAGE_PARAM_PORTFORMATTYPE*>(pParam);
            OMX_IMAGE_PARAM_PORTFORMATTYPE* s = nullptr;
            if ((e = port_format(p, f, &s, "OMX_VK_JPEG_DEC_GetParameter")) != OMX_ErrorNone) return e;
            memcpy(f, s, sizeof *f);
            return OMX_ErrorNone;
        }
        case 0x7F000002u: {
            if ((e = check_record(pParam, sizeof(OMX_VK_PARAM_JPEGDEC_SLICEMODE))) != OMX_ErrorNone) return e;
            auto* s = static_cast<OMX_VK_PARAM_JPEGDEC_SLICEMODE*>(pParam);
            if ((e = slice_port(p, s, "OMX_VK_JPEG_DEC_GetParameter")) != OMX_ErrorNone) return e;
            memcpy(s, &p->tSliceMode, sizeof *s);
            return OMX_ErrorNone;
        }
        case 0x7F000004u: {
            if ((e = check_record(pParam, sizeof(OMX_VK_PARAM_JPEGDEC_REGION))) != OMX_ErrorNone) return e;
            auto* r = static_cast<OMX_VK_PARAM_JPEGDEC_REGION*>(pParam);
            // The header is written afresh and the four values are copied one by one, since the
            // stored region's own header is not relied on.
            r->nSize = sizeof *r;
            r->nVersion.nVersion = kVersion1120;
            r->nRegion0 = p->tRegion.nRegion0;
            r->nRegion1 = p->tRegion.nRegion1;
            r->nRegion2 = p->tRegion.nRegion2;
            r->nRegion3 = p->tRegion.nRegion3;
            return OMX_ErrorNone;
        }
        default: return OMX_BASE_GetParameter(hComponent, nIndex, pParam);
    }
}

OMX_ERRORTYPE OMX_VK_JPEG_DEC_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pParam) {
    if (hComponent == nullptr || pParam == nullptr || pvt_of(hComponent) == nullptr) {
        JD_PRINT("OMX_VK_JPEG_DEC_SetParameter");
        return OMX_ErrorBadParameter;
    }
    OMX_VK_JPEG_DEC_PVTTYPE* p = pvt_of(hComponent);
    // Outside Loaded two indices remain open. A port definition may be needed later, for instance
    // for a port without buffers, and set_port_definition makes its own test against existing
    // headers.
    if (p->tBase.tCurState != OMX_StateLoaded && nIndex != OMX_IndexParamPortDefinition &&
        nIndex != OMX_IndexParamCompBufferSupplier) {
        JD_PRINT("OMX_VK_JPEG_DEC_SetParameter");
        return OMX_ErrorIncorrectStateOperation;
    }
    OMX_ERRORTYPE e;
    switch (OMX_U32(nIndex)) {
        case OMX_IndexParamImageInit:
            if ((e = check_record(pParam, sizeof(OMX_PORT_PARAM_TYPE))) != OMX_ErrorNone) return e;
            // Replaces the whole record, which also moves the range that port_end gives to the
            // format and slice checks.
            memcpy(p->tBase.tDerToBase.pImagePortParams, pParam, sizeof(OMX_PORT_PARAM_TYPE));
            return OMX_ErrorNone;
        case OMX_IndexParamStandardComponentRole:
            if ((e = check_record(pParam, sizeof(OMX_PARAM_COMPONENTROLETYPE))) != OMX_ErrorNone) return e;
            memcpy(&p->tRole, pParam, sizeof p->tRole);
            return OMX_ErrorNone;
        case OMX_IndexParamPortDefinition:
            if ((e = check_record(pParam, sizeof(OMX_PARAM_PORTDEFINITIONTYPE))) != OMX_ErrorNone) return e;
            return set_port_definition(p, static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(pParam));
        case OMX_IndexParamImagePortFormat: {
            if ((e = check_record(pParam, sizeof(OMX_IMAGE_PARAM_PORTFORMATTYPE))) != OMX_ErrorNone) return e;
            auto* f = static_cast<OMX_IMAGE_PARAM_PORTFORMATTYPE*>(pParam);
            OMX_IMAGE_PARAM_PORTFORMATTYPE* s = nullptr;
            if ((e = port_format(p, f, &s, "OMX_VK_JPEG_DEC_SetParameter")) != OMX_ErrorNone) return e;
            memcpy(s, f, sizeof *s);
            return OMX_ErrorNone;
        }
        case 0x7F000002u: {
            if ((e = check_record(pParam, sizeof(OMX_VK_PARAM_JPEGDEC_SLICEMODE))) != OMX_ErrorNone) return e;
            auto* s = static_cast<OMX_VK_PARAM_JPEGDEC_SLICEMODE*>(pParam);
            if ((e = slice_port(p, s, "OMX_VK_JPEG_DEC_SetParameter")) != OMX_ErrorNone) return e;
            // 0 and 1 are accepted; any other bit set is refused before something is stored.
            if (s->bSliceMode & ~1u) {
                JD_PRINT("OMX_VK_JPEG_DEC_SetParameter");
                return OMX_ErrorUnsupportedSetting;
            }
            memcpy(&p->tSliceMode, s, sizeof *s);
            // open_image reads this flag, not the stored record. As the call is limited to Loaded,
            // the mode cannot change under an open image.
            p->bWholeImage = s->bSliceMode ? 0 : 1;
            return OMX_ErrorNone;
        }
        case 0x7F000004u: {
            if ((e = check_record(pParam, sizeof(OMX_VK_PARAM_JPEGDEC_REGION))) != OMX_ErrorNone) return e;
            auto* r = static_cast<const OMX_VK_PARAM_JPEGDEC_REGION*>(pParam);
            p->tRegion.nRegion0 = r->nRegion0;
            p->tRegion.nRegion1 = r->nRegion1;
            p->tRegion.nRegion2 = r->nRegion2;
            p->tRegion.nRegion3 = r->nRegion3;
            return OMX_ErrorNone;
        }
        default: return OMX_BASE_SetParameter(hComponent, nIndex, pParam);
    }
}

// The component has no configurations of its own, so a valid call ends in
// OMX_ErrorUnsupportedIndex for any index. Bad pointers and the invalid state are told apart
// first.
static OMX_ERRORTYPE no_config(OMX_HANDLETYPE hComponent, OMX_PTR pConfig, const char* fn) {
    if (hComponent == nullptr || pConfig == nullptr || pvt_of(hComponent) == nullptr) {
        JD_PRINT(fn);
        return OMX_ErrorBadParameter;
    }
    if (pvt_of(hComponent)->tBase.tCurState == OMX_StateInvalid) return OMX_ErrorIncorrectStateOperation;
    return OMX_ErrorUnsupportedIndex;
}

OMX_ERRORTYPE OMX_VK_JPEG_DEC_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE, OMX_PTR pConfig) {
    return no_config(hComponent, pConfig, "OMX_VK_JPEG_DEC_GetConfig");
}

OMX_ERRORTYPE OMX_VK_JPEG_DEC_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE, OMX_PTR pConfig) {
    return no_config(hComponent, pConfig, "OMX_VK_JPEG_DEC_SetConfig");
}

// Does the component's part of a command and then reports it complete. A transition or command
// without a branch here needs no work and is completed at once.
OMX_ERRORTYPE OMX_VK_JPEG_DEC_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                            OMX_PTR) {
    if (hComponent == nullptr || pvt_of(hComponent) == nullptr) {
        JD_PRINT("OMX_VK_JPEG_DEC_CommandNotify");
        return OMX_ErrorBadParameter;
    }
    OMX_VK_JPEG_DEC_PVTTYPE* p = pvt_of(hComponent);
    OMX_BASE_ComPvt& b = p->tBase;
    MSP_HANDLE hDec = p->hMspJpegDec;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (Cmd == OMX_CommandStateSet) {
        const OMX_STATETYPE from = b.tCurState, to = OMX_STATETYPE(nParam);
        if (from == OMX_StateIdle && to == OMX_StateExecuting) {
            // Buffers queued before the start go back undecoded, before the decoder is told to
            // run.
            return_queued(hComponent);
            st = MSP_control(hDec, 0, nullptr);
            if (st == MSP_ERROR_NONE) {
                // Reset once the decoder has accepted the start, so an end of stream from an
                // earlier run does not show up in the new one.
                p->bEosPending = p->bImageOpen = 0;
                p->nHeldInputs = p->nSliceIndex = 0;
                p->nSliceCount = 1;
            }
        } else if ((from == OMX_StateExecuting || from == OMX_StatePause) && to == OMX_StateIdle) {
            // An image in progress ends here: its input goes back with the
            // queued buffers.
            if (p->bImageOpen || p->nHeldInputs) end_image(hComponent);
            // Comes after end_image, so the held input returns ahead of those that were queued
            // behind it.
            return_queued(hComponent);
            st = MSP_control(hDec, 4, nullptr);
        } else if (from == OMX_StateExecuting && to == OMX_StatePause) {
            st = MSP_control(hDec, 1, nullptr);
        } else if (from == OMX_StatePause && to == OMX_StateExecuting) {
            // Set before the completion event and kept even if the control call below fails. The
            // data hook does nothing in any other state.
            b.tCurState = OMX_StateExecuting;
            return_queued(hComponent);
            st = MSP_control(hDec, 2, nullptr);
        } else if (from == OMX_StateIdle && to == OMX_StateLoaded) {
            auto* c = static_cast<MSP_COMPONENT_TYPE*>(hDec);
            // Closes the decoder but keeps its handle, which lives until ComponentDeInit; the
            // component can leave Loaded again with it.
            st = c->close(c);
        }
    } else if (Cmd == OMX_CommandFlush) {
        // The held input goes back before the queued ones. The port number in nParam is not looked
        // at: both ports are emptied.
        if (p->bImageOpen || p->nHeldInputs) end_image(hComponent);
        return_queued(hComponent);
        st = MSP_control(hDec, 3, nullptr);
    } else if (Cmd == OMX_CommandPortDisable) {
        st = MSP_control(hDec, 3, nullptr);
    }
    // A failed step is answered by the return value, and the completion event is not sent.
    if (st != MSP_ERROR_NONE) {
        JD_PRINT("OMX_VK_JPEG_DEC_CommandNotify");
        return OMX_ISP_MspToOmx(st);
    }
    return b.fpEventReport(hComponent, OMX_EventCmdComplete, Cmd, nParam, nullptr);
}

// Handles one buffer in each pass: an input when no image is open, otherwise an output for the
// next band or for a waiting end of stream. The progress is kept in the private record, so the
// hook can return between any two bands and pick up there on its next call.
OMX_ERRORTYPE OMX_VK_JPEG_DEC_DataNotify(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr || pvt_of(hComponent) == nullptr) {
        JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
        return OMX_ErrorBadParameter;
    }
    OMX_VK_JPEG_DEC_PVTTYPE* p = pvt_of(hComponent);
    OMX_BASE_ComPvt& b = p->tBase;
    // Buffers that arrive in another state stay queued until a command returns them or a later
    // call takes them.
    if (b.tCurState != OMX_StateExecuting) return OMX_ErrorNone;
    OMX_U32 nIn = 0, nOut = 0;
    OMX_ERRORTYPE eError = counts(hComponent, &nIn, &nOut);
    if (eError != OMX_ErrorNone) return eError;
    for (;;) {
        if (nIn > 0 && !p->bImageOpen) {
            // Asked before anything is dequeued, so leaving here loses no buffer and changes no
            // state. The output branch does the same.
            if (OMX_BASE_TriggerDataNotify(hComponent)) return OMX_ErrorNone;
            // With no image open nHeldInputs is 0, so this is the first slot. The header is
            // dequeued straight into it but does not count as held until it proves to have data.
            OMX_JPEG_DEC_HeaderCopy* pc = &p->tHeldInputs[p->nHeldInputs];
            memset(pc, 0, sizeof *pc);
            if (b.fpDioDequeue(hComponent, kIn, reinterpret_cast<OMX_DIO_HeaderCopy*>(pc)) != OMX_ErrorNone) {
                JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
                return OMX_ErrorUndefined;
            }
            OMX_BUFFERHEADERTYPE& in = pc->sHeader;
            // The flag moves from the input header to bEosPending, so it goes out on the last
            // output and not back with the input.
            if (in.nFlags == OMX_BUFFERFLAG_EOS) {
                p->bEosPending = 1;
                in.nFlags = 0;
            }
            // Empty inputs never reach the decoder. One without the end-of-stream flag is simply
            // returned.
            if (in.nFilledLen == 0) {
                // An empty end of stream ends it on an output buffer; without
                // one waiting it stays pending for the next that arrives.
                if (p->bEosPending && nOut > 0) {
                    OMX_JPEG_DEC_HeaderCopy o;
                    memset(&o, 0, sizeof o);
                    if (b.fpDioDequeue(hComponent, kOut, reinterpret_cast<OMX_DIO_HeaderCopy*>(&o)) == OMX_ErrorNone) {
                        o.sHeader.nFilledLen = 0;
                        o.sHeader.nFlags = OMX_BUFFERFLAG_EOS;
                        // The client gets the event before the buffer that carries the flag, here
                        // and in the two places below.
                        b.fpEventReport(hComponent, OMX_EventBufferFlag, o.sHeader.nOutputPortIndex,
                                        OMX_BUFFERFLAG_EOS, nullptr);
                        send(hComponent, kOut, &o);
                        p->bEosPending = 0;
                    }
                }
                send(hComponent, kIn, pc);
            } else {
                // Counted before the open, so that end_image returns this input if the open fails.
                p->nHeldInputs += 1;
                OMX_ERRORTYPE e = open_image(hComponent, &in);
                if (e != OMX_ErrorNone) {
                    // The image is not decoded: its input goes back, the
                    // client hears of it once, the next image is taken.
                    end_image(hComponent);
                    report_error(hComponent, e);
                }
            }
        } else if (nOut > 0 && (p->bImageOpen ? p->nSliceIndex < p->nSliceCount : p->bEosPending != 0)) {
            // Reached when a band is still due or an end of stream waits. In any other case output
            // buffers stay queued for the next image.
            if (OMX_BASE_TriggerDataNotify(hComponent)) return OMX_ErrorNone;
            OMX_JPEG_DEC_HeaderCopy o;
            memset(&o, 0, sizeof o);
            if (b.fpDioDequeue(hComponent, kOut, reinterpret_cast<OMX_DIO_HeaderCopy*>(&o)) != OMX_ErrorNone) {
                JD_PRINT("OMX_VK_JPEG_DEC_DataNotify");
                return OMX_ErrorUndefined;
            }
            OMX_BUFFERHEADERTYPE& out = o.sHeader;
            if (!p->bImageOpen) {
                // The end of stream that waited for an output buffer.
                out.nFilledLen = 0;
                out.nFlags = OMX_BUFFERFLAG_EOS;
                b.fpEventReport(hComponent, OMX_EventBufferFlag, out.nOutputPortIndex, OMX_BUFFERFLAG_EOS, nullptr);
                p->bEosPending = 0;
                send(hComponent, kOut, &o);
            } else {
                OMX_ERRORTYPE e = output_band(hComponent, &out);
                if (e != OMX_ErrorNone) {
                    // The output goes back empty, the image is abandoned and
                    // its input returned after it; one error for the client.
                    out.nFilledLen = 0;
                    send(hComponent, kOut, &o);
                    end_image(hComponent);
                    report_error(hComponent, e);
                } else {
                    // With 15 slices this is true at index 14. The end of stream goes on that band
                    // alone, and a whole image is its own last band.
                    const bool last = p->nSliceIndex + 1 >= p->nSliceCount;
                    if (last && p->bEosPending) {
                        out.nFlags = OMX_BUFFERFLAG_EOS;
                        b.fpEventReport(hComponent, OMX_EventBufferFlag, out.nOutputPortIndex, OMX_BUFFERFLAG_EOS,
                                        nullptr);
                        p->bEosPending = 0;
                    }
                    send(hComponent, kOut, &o);
                    if (last) {
                        // After the last band has been sent, so the client has its picture before
                        // the input comes back.
                        end_image(hComponent);
                    } else {
                        p->nSliceIndex += 1;
                    }
                }
            }
        } else {
            return OMX_ErrorNone;
        }
        // Counted again after each pass: buffers were taken, and more may have arrived during the
        // decode.
        if ((eError = counts(hComponent, &nIn, &nOut)) != OMX_ErrorNone) return eError;
    }
}

// Takes the component down from the top: the decoder first, then the base, the storage, the ISP
// user and the subsystem. The private record must outlive the decoder, whose callback reaches it
// through the handle.
OMX_ERRORTYPE OMX_VK_JPEG_DEC_ComponentDeInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr || pvt_of(hComponent) == nullptr) {
        JD_PRINT("OMX_VK_JPEG_DEC_ComponentDeInit");
        return OMX_ErrorBadParameter;
    }
    (void)OMX_BASE_FreeHandleCleanup(hComponent);
    OMX_VK_JPEG_DEC_PVTTYPE* p = pvt_of(hComponent);
    if (p->hMspJpegDec != nullptr) {
        MSP_ERROR_TYPE st = MSP_deInit(p->hMspJpegDec);
        if (st != MSP_ERROR_NONE) {
            JD_PRINT("OMX_VK_JPEG_DEC_ComponentDeInit");
            // Returns with everything below still in place, so the private record stays valid for
            // another call.
            return OMX_ISP_MspToOmx(st);
        }
        // Cleared so that a repeated call, after the base failed to go down, does not release the
        // decoder twice.
        p->hMspJpegDec = nullptr;
    }
    OMX_ERRORTYPE eError = OMX_BASE_ComponentDeinit(hComponent);
    if (eError != OMX_ErrorNone) {
        JD_PRINT("OMX_VK_JPEG_DEC_ComponentDeInit");
        return eError;
    }
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    // Freed after the base is gone, as in the failure path of ComponentInit. The entries go before
    // the array that holds them.
    if (d.pPortProperties != nullptr) {
        for (OMX_U32 i = 0; i < OMX_JPEG_DEC_NUM_PORTS; ++i) free_if(d.pPortProperties[i]);
        VKMM_OSAL_Free(d.pPortProperties);
    }
    free_if(d.cComponentName);
    free_if(d.pAudioPortParams);
    free_if(d.pVideoPortParams);
    free_if(d.pImagePortParams);
    free_if(d.pOtherPortParams);
    (void)OMX_ISP_UserDelete(&p->tIsp);
    if (p->hSysInit != nullptr) {
        auto* s = static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit);
        (void)s->close(s);
        (void)MSP_deInit(p->hSysInit);
    }
    // d points into this record, so the free has to come after the last use of it.
    VKMM_OSAL_Free(p);
    static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate = nullptr;
    return OMX_ErrorNone;
}

}  // extern "C"
