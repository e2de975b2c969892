// The video decoder's data path: the data hook pairs compressed input
// buffers with output buffers, runs one codec process call per round with
// the accelerator and SL2 held, sends the pictures the codec names for
// display and puts back the buffers it frees; the buffer table records what
// the codec may still hold. Beside it the drain (end of stream, flush, port
// disable, Executing to Idle), the picture-size check and the answer to a
// failed process call (port reconfiguration or a fatal error).
//
// A codec identity is the address of the component's own output record.
// Only identities the table still records (or the record of the current
// call) are used; any other value the codec returns is traced and ignored.
#define VKMM_OSAL_TRACE_FILE "omx_videodec_common/src/viddec_data"

#include "resource_manager.h"
#include "h264dec.h"
#include "viddec_internal.h"

using namespace viddec;

namespace viddec {

// The zero fill gives a record without flags, mark or extra data. Whoever sends or cancels the
// record frees it with VKMM_OSAL_Free.
Record* new_record() {
    auto* r = static_cast<Record*>(VKMM_OSAL_Malloc(sizeof(Record), 1, 0, 0, nullptr));
    if (r != nullptr) memset(r, 0, sizeof *r);
    return r;
}

// Gives the row that holds the identity, or -1. The bLocked test matters because unlocking leaves
// the old address in pBufHdr, so a free row can still contain a matching value.
int find_row(OMX_VIDDEC_PVTTYPE* p, OMX_S32 nId) {
    if (nId == 0) return -1;
    for (int i = 0; i < (int)OMX_VIDDEC_MAX_BUFFER_TABLE; ++i) {
        const OMX_VIDDEC_BufferTableEntry& e = p->tBufferTable[i];
        if (e.bLocked && (OMX_S32)(uintptr_t)e.pBufHdr == nId) return i;
    }
    return -1;
}

// Runs one control with the component's own dynamic parameters and status, and turns both kinds of
// failure into an error code: resources that were not had keep their code, while a refusal by the
// codec is traced with cRefused and becomes OMX_ErrorInsufficientResources.
OMX_ERRORTYPE codec_control(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, OMX_U32 nCmd, const char* cRefused) {
    OMX_S32 nRet = 0;
    OMX_ERRORTYPE e = OMX_VIDDEC_CodecControl(hComponent, nCmd, p->pDecDynParams, p->pDecStatus, &nRet);
    if (e != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", e, "eError");
    if (nRet != 0) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "%s", cRefused);
        return OMX_ErrorInsufficientResources;
    }
    return OMX_ErrorNone;
}

// Returns an output buffer undelivered and empty. The record is freed at the end, so a table row
// that names it has to be unlocked first, and the caller must drop its pointer.
void put_back_output(OMX_HANDLETYPE hComponent, void* pRec) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    hdr(pRec).nOffset = 0;
    hdr(pRec).nFilledLen = 0;
    p->tBase.fpDioCancel(hComponent, OMX_VIDEODECODER_OUTPUT_PORT, dio(pRec));
    VKMM_OSAL_Free(pRec);
}

}  // namespace viddec

namespace {

constexpr OMX_U32 kInPort = OMX_VIDEODECODER_INPUT_PORT;
constexpr OMX_U32 kOutPort = OMX_VIDEODECODER_OUTPUT_PORT;

OMX_PARAM_PORTDEFINITIONTYPE* out_def(OMX_VIDDEC_PVTTYPE* p) { return p->tBase.pPortdefs[kOutPort]; }
void free_if(void* q) {
    if (q != nullptr) VKMM_OSAL_Free(q);
}

// The identity of a call that gives the codec no picture buffer (codec
// configuration data, header decoding); the codec hands it back as it got it.
constexpr OMX_S32 kNoPictureId = 1;

// An identity the codec returned, resolved: the record it names when the
// table holds it (or it is the current call's record), else NULL (traced,
// but for the identity of a call without a picture buffer).
void* resolve(OMX_VIDDEC_PVTTYPE* p, OMX_S32 nId, void* pCurrent) {
    // Neither value names a record: 0 means nothing, and kNoPictureId comes back from calls made
    // without a picture buffer.
    if (nId == 0 || nId == kNoPictureId) return nullptr;
    // The number is turned back into a pointer just after the table has confirmed it, so a stray
    // value is not dereferenced. Going through OMX_U32 keeps an address above 0x7FFFFFFF from
    // being sign-extended.
    if (find_row(p, nId) >= 0) return reinterpret_cast<void*>((uintptr_t)(OMX_U32)nId);
    // The record of the current call may lack a row, for example because the caller has already
    // unlocked it.
    if (pCurrent != nullptr && (OMX_S32)(uintptr_t)pCurrent == nId) return pCurrent;
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "\n Codec returned an id the component never gave or no longer holds: %x\n",
                        (unsigned)nId);
    return nullptr;
}

// The codec's free list, resolved, without duplicates; at most 20 entries.
int free_list(OMX_VIDDEC_PVTTYPE* p, void* pCurrent, void** out) {
    // The codec's list ends at its first 0, and `out` needs room for VIDDEC3_MAX_OUTPUT_IDS
    // entries. A list of A, 1, A, 0 gives just A: 1 is the identity without a picture, and the
    // second A is dropped. The table is not changed here.
    int n = 0;
    const VIDDEC3_OutArgs* a = out_args(p);
    for (int k = 0; k < VIDDEC3_MAX_OUTPUT_IDS && a->freeBufID[k] != 0; ++k) {
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n FreeBuffID is : %x", (unsigned)a->freeBufID[k]);
        void* r = resolve(p, a->freeBufID[k], pCurrent);
        if (r == nullptr) continue;
        // Callers free the records they get from this list, so a record listed twice would be
        // freed twice.
        bool seen = false;
        for (int j = 0; j < n; ++j) seen = seen || out[j] == r;
        if (seen) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "\n Codec freed buffer %x twice in one call\n", (unsigned)a->freeBufID[k]);
            continue;
        }
        out[n++] = r;
    }
    return n;
}

// Clearing the pointers along with the blocks makes a second call on the same row harmless.
void free_meta(OMX_VIDDEC_BufferTableEntry& e) {
    free_if(e.pMetaData1);
    free_if(e.pMetaData2);
    e.pMetaData1 = e.pMetaData2 = nullptr;
}

// The displayable region of the picture the codec shows, as offset and
// length in the buffer's lines of `nStride` bytes: from the top-left corner
// of the active region, down to the end of its chroma rows.
void set_region(OMX_VIDDEC_PVTTYPE* p, void* pRec, OMX_U32 nStride) {
    // For S = 4096, P = 1184 and a region from (32, 24) to (1952, 1104), the offset is 4096 * 24 +
    // 32 = 98336. The length is 1952 + 4096 * 552 + 4096 * 1160 - 32 - 4096 = 7010176, where 552
    // is half of 1104 and 1160 is the luma lines left below row 24.
    const MFI_Rect& r = display_desc(p).activeFrameRegion;
    const OMX_S32 x = r.topLeftX, y = r.topLeftY, w = r.bottomRightX, h = r.bottomRightY;
    const OMX_S32 P = (OMX_S32)p->t2DBufferAllocParams[kOutPort].nHeight, S = (OMX_S32)nStride;
    hdr(pRec).nOffset = (OMX_U32)(S * y + x);
    hdr(pRec).nFilledLen = (OMX_U32)(w + S * (h / 2) + S * (P - y) - x - S);
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP,
                        "\n Codec x-offset provided = %d, Codec y-offset provided = %d,                    OMX nOffest "
                        "provided = %d",
                        (int)x, (int)y, (int)hdr(pRec).nOffset);
}

// bTiledChroma comes from the last buffer describe_output accepted. Without tiling the longer line
// counts: a padded width of 2048 and a port stride of 1920 give 2048.
OMX_U32 data_stride(OMX_VIDDEC_PVTTYPE* p) {
    if (p->bTiledChroma) return OMX_VIDDEC_2D_STRIDE;
    const OMX_U32 a = p->t2DBufferAllocParams[kOutPort].nWidth, b = (OMX_U32)out_def(p)->format.video.nStride;
    return a > b ? a : b;
}

// Extra data of a displayed picture from its metadata blocks (type 0x100).
void extra_data(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, void* pRec) {
    // Two blocks fill up to four slots of 24 bytes. Block k uses slot k when its first part is
    // marked, or else slot k + 2 when its second part is; the mask bit has the slot's number.
    // Block 1 with just the second part gives bit 3 and bytes 72 to 95.
    auto* r = static_cast<Record*>(pRec);
    r->nAttrMask = 0;
    OMX_PTR m[2] = {nullptr, nullptr};
    // The pair stays null when the record has no row, and the loop then skips both.
    OMX_VIDDEC_GetBufferMetadata(hComponent, pRec, &m[0], &m[1]);
    // Metadata blocks are allocated for this type alone, so with another type there is nothing to
    // read or free, and the mask stays 0.
    if ((OMX_U32)p->pCommonStaticParams->metadataType[0] != kMetadataType) return;
    for (int k = 0; k < 2; ++k) {
        auto* b = static_cast<const OMX_U8*>(m[k]);
        if (b == nullptr) continue;
        // The words are copied out with memcpy, so the block needs no particular alignment for
        // them.
        OMX_U32 valid, hasA, hasB;
        memcpy(&valid, b, 4);
        memcpy(&hasA, b + 0x60C, 4);
        memcpy(&hasB, b + 0x628, 4);
        if (valid == 1) {
            if (hasA == 1) {
                memcpy(r->aAttrValues + 24 * k, b + 0x610, 24);
                r->nAttrMask |= 1u << k;
            } else if (hasB == 1) {
                memcpy(r->aAttrValues + 24 * (k + 2), b + 0x62C, 24);
                r->nAttrMask |= 1u << (k + 2);
            }
        }
    }
    // The values are now in the record, so the blocks can go. This has to happen while the row
    // still names them, because an unlock clears both pointers.
    const int row = find_row(p, (OMX_S32)(uintptr_t)pRec);
    if (row >= 0) free_meta(p->tBufferTable[row]);
}

// A copy of a displayed record that the codec still references, to be
// sent in its place (the record stays locked until the codec frees it);
// the mark goes with the copy. NULL when no record could be had.
Record* display_copy(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, void* d) {
    // The caller owns the copy and frees it after sending. The original stays in the table, where
    // its identity must remain valid until the codec frees it.
    Record* c = new_record();
    if (c == nullptr) return nullptr;
    p->tBase.fpDioDup(hComponent, kOutPort, dio(d), dio(c));
    c->nAttrMask = static_cast<Record*>(d)->nAttrMask;
    memcpy(c->aAttrValues, static_cast<Record*>(d)->aAttrValues, kExtraDataBytes);
    // Cleared after the duplication, so that the mark leaves with the copy and is not delivered
    // again when the original buffer is used next.
    hdr(d).hMarkTargetComponent = nullptr;
    hdr(d).pMarkData = nullptr;
    return c;
}

// Sends a displayed record; one the codec still references goes as a
// copy, the record stays locked.
OMX_ERRORTYPE send_display(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, void* d, bool bFreed) {
    // For a freed picture the row must be unlocked before this call, as put_back_freed does,
    // because the record is freed here. In the other case just the copy is freed, and `d` stays in
    // the table whether or not the send works.
    if (bFreed) {
        OMX_ERRORTYPE e = p->tBase.fpDioSend(hComponent, kOutPort, dio(d));
        VKMM_OSAL_Free(d);
        return e;
    }
    Record* c = display_copy(hComponent, p, d);
    if (c == nullptr) return OMX_ErrorInsufficientResources;
    OMX_ERRORTYPE e = p->tBase.fpDioSend(hComponent, kOutPort, dio(c));
    VKMM_OSAL_Free(c);
    return e;
}

// Gives the input back (EmptyBufferDone) and forgets it.
void give_back_input(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, void*& pIn) {
    // pIn is taken by reference; in the data loop it is the component's own pInRec, so clearing it
    // makes the next round fetch a new input.
    p->tBase.fpDioSend(hComponent, kInPort, dio(pIn));
    VKMM_OSAL_Free(pIn);
    pIn = nullptr;
}

// A consumed input goes back; one that carries EOS ends the stream with a
// drain (whose result is returned).
OMX_ERRORTYPE finish_input(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, void*& pIn) {
    // An ordinary input is sent back at once. With EOS the drain sends it, after the pictures
    // still in the codec, so that the client sees the end of the stream last.
    if (!(hdr(pIn).nFlags & OMX_BUFFERFLAG_EOS)) {
        give_back_input(hComponent, p, pIn);
        return OMX_ErrorNone;
    }
    // The drain takes the record over and frees it. The reference is cleared first so that neither
    // the loop nor the clean-up at the end of the drain handles it again.
    void* pInRec = pIn;
    pIn = nullptr;
    return OMX_VIDDEC_HandleFlush(hComponent, nullptr, pInRec);
}

// Puts the input back at the front of its queue and forgets it.
void put_back_input(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, void*& pIn) {
    // Null is allowed, since an earlier step of the same round may already have given the input
    // away.
    if (pIn == nullptr) return;
    p->tBase.fpDioCancel(hComponent, kInPort, dio(pIn));
    VKMM_OSAL_Free(pIn);
    pIn = nullptr;
}

// The port updates of a new picture size (both ports, output geometry, the
// 2-D records).
void new_size(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p) {
    // Reads the size from the common status, so an MFI_GETSTATUS has to come first. It overwrites
    // the old port size, which means size_differs must have been asked before. The actual buffer
    // count is left for the client to change.
    const VIDDEC3_Status* s = p->pCommonStatus;
    for (OMX_U32 i = 0; i < OMX_VIDDEC_NUM_PORTS; ++i) {
        p->tBase.pPortdefs[i]->format.video.nFrameWidth = (OMX_U32)s->outputWidth;
        p->tBase.pPortdefs[i]->format.video.nFrameHeight = (OMX_U32)s->outputHeight;
    }
    out_def(p)->format.video.nSliceHeight = (OMX_U32)s->outputHeight;
    OMX_VIDDEC_OutBufDetails d = {};
    p->tCodecModuleFxns.CalcOutBufDetails(&d, hComponent, (OMX_U32)s->outputWidth, (OMX_U32)s->outputHeight);
    out_def(p)->nBufferSize = d.nBufferSize;
    out_def(p)->nBufferCountMin = d.nBufferCountMin;
    OMX_VIDDEC_Set2DBufferParams(hComponent, p);
}

// Fills the new and old sizes for the caller's trace and compares them after align16, so two sizes
// that align to the same pair count as equal.
bool size_differs(OMX_VIDDEC_PVTTYPE* p, OMX_U32* pNewW, OMX_U32* pNewH, OMX_U32* pOldW, OMX_U32* pOldH) {
    *pNewW = align16((OMX_U32)p->pCommonStatus->outputWidth);
    *pNewH = align16((OMX_U32)p->pCommonStatus->outputHeight);
    *pOldW = align16(out_def(p)->format.video.nFrameWidth);
    *pOldH = align16(out_def(p)->format.video.nFrameHeight);
    // Area alone would miss a turned picture: 640 x 480 and 480 x 640 both have 307200 samples.
    // The width test catches that, and a change of height at the same width changes the area.
    return *pNewW * *pNewH != *pOldW * *pOldH || *pNewW != *pOldW;
}

// Gives back the result of the event, so a reconfiguration that was reported properly counts as
// success for the caller, and the loop then stops on bOutPortReconfig.
OMX_ERRORTYPE report_reconfig(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p) {
    OMX_ERRORTYPE e = p->tBase.fpEventReport(hComponent, OMX_EventPortSettingsChanged, kOutPort, 0, nullptr);
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Dynamic port reconfiguration triggered");
    return e;
}

// Address class of an output buffer: fills the two plane descriptors, or
// answers OMX_ErrorUnsupportedSetting (traced).
OMX_ERRORTYPE describe_output(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, void* pOut) {
    // Decides by the address of the buffer how the codec has to write into it. The descriptors are
    // shared with the process call, and a refusal can leave them half filled, so the caller must
    // not process after an error.
    MFI_BufDescList& ob = p->tOutBufs;
    const OMX_VK_PARAM_2DBUFFERALLOCDIMENSION& dim = p->t2DBufferAllocParams[kOutPort];
    const OMX_U32 y = (OMX_U32)(uintptr_t)hdr(pOut).pBuffer;
    ob.numBufs = 2;
    // Memory type and size stay 0 here and are set below, once the address range is known.
    ob.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(hdr(pOut).pBuffer), 0, 0, {}, MFI_ACCESSMODE_WRITE};
    ob.descs[1] = MFI_SingleBufDesc{nullptr, 0, 0, {}, MFI_ACCESSMODE_WRITE};
    if (y >= 0x78000000u && y < 0x80000000u) {
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "The Y and UV buffer recieved at o/p port is in Parqet 1D space");
        // A 4:2:0 buffer in 1D space is two thirds luma with the chroma right behind it. A buffer
        // of 3133440 bytes gives 2088960 for luma and 1044480 for chroma.
        const OMX_U32 nLuma = out_def(p)->nBufferSize * 2 / 3;
        ob.descs[0].memType = MFI_MEMTYPE_TILEDPAGE;
        ob.descs[0].bufSize.bytes = (int32_t)nLuma;
        ob.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>((uintptr_t)(y + nLuma)), MFI_MEMTYPE_TILEDPAGE, 0,
                                        {}, MFI_ACCESSMODE_WRITE};
        ob.descs[1].bufSize.bytes = (int32_t)(out_def(p)->nBufferSize / 3);
        p->bTiledChroma = 0;
        return OMX_ErrorNone;
    }
    // Luma is accepted in the 8-bit range alone; the 16-bit range is allowed for chroma further
    // down.
    if (y >= 0x68000000u && y < 0x70000000u) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "UNSUPPORTED setting: The Y buffer recieved at o/p port is in Parqet 16 bit space");
        return OMX_ErrorUnsupportedSetting;
    }
    // With the two ranges above already handled, this leaves 0x60000000 up to 0x67FFFFFF.
    // Addresses such as 0x70000000, between the 16-bit and the 1D space, are refused here too.
    if (y < 0x60000000u || y >= 0x68000000u) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "UNSUPPORTED setting: The Y buffer recieved at o/p port                         "
                                        "is not in supported address space");
        return OMX_ErrorUnsupportedSetting;
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "The Y buffer recieved at o/p port is in Parqet 8 bit space");
    ob.descs[0].memType = MFI_MEMTYPE_TILED8;
    ob.descs[0].bufSize.tileMem.width = (int32_t)dim.nWidth;
    ob.descs[0].bufSize.tileMem.height = (int32_t)dim.nHeight;
    OMX_PTR uv = nullptr;
    // In tiled space the chroma plane has an address of its own that cannot be worked out from the
    // luma address, so the base is asked for it.
    OMX_ERRORTYPE e = OMX_BASE_GetUVBuffer(hComponent, kOutPort, &hdr(pOut), &uv);
    if (e != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", e, "eError");
    const OMX_U32 c = (OMX_U32)(uintptr_t)uv;
    if (c >= 0x60000000u && c < 0x68000000u) {
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "The UV buffer recieved at o/p port is in Parqet 8 bit space");
        ob.descs[1].memType = MFI_MEMTYPE_TILED8;
    } else if (c >= 0x68000000u && c < 0x70000000u) {
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "The UV buffer recieved at o/p port is in Parqet 16 bit space");
        ob.descs[1].memType = MFI_MEMTYPE_TILED16;
    } else {
        return OMX_ErrorUnsupportedSetting;
    }
    ob.descs[1].buf = static_cast<int8_t*>(uv);
    ob.descs[1].bufSize.tileMem.width = (int32_t)dim.nWidth;
    // 4:2:0 chroma has half as many rows as luma; at the same tile width a height of 1184 becomes
    // 592.
    ob.descs[1].bufSize.tileMem.height = (int32_t)(dim.nHeight / 2);
    // Set once both planes are accepted. From then on data_stride answers with the tiled stride.
    p->bTiledChroma = 1;
    return OMX_ErrorNone;
}

// Asked before an output buffer is dequeued, so that lock_row can record the buffer after the
// codec has got it.
bool table_has_free_row(OMX_VIDDEC_PVTTYPE* p) {
    for (const OMX_VIDDEC_BufferTableEntry& e : p->tBufferTable)
        if (!e.bLocked) return true;
    return false;
}

// Codec-configuration data: read from the input port into pAttrDesc.
OMX_ERRORTYPE read_codec_config(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p) {
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Codec Config data Recieved");
    // A descriptor that stays set tells the data loop that configuration data waits to be parsed.
    // It is freed after the header call, or here when the read fails.
    p->pAttrDesc = static_cast<OMX_VIDDEC_AttrDesc*>(VKMM_OSAL_Malloc(sizeof(OMX_VIDDEC_AttrDesc), 1, 0, 0, nullptr));
    if (p->pAttrDesc == nullptr)
        return fail("pVideoDecoderComPvt->pAttrDesc != NULL", OMX_ErrorInsufficientResources,
                    "OMX_ErrorInsufficientResources");
    // The first read offers 2 bytes. If the data is longer, the answer is a warning with
    // nAttributeSize set to the real size, and the read is repeated with a block of that size. A
    // block of 30 bytes therefore takes two calls.
    p->pAttrDesc->nAttributeSize = 2;
    p->pAttrDesc->pAttributeData = VKMM_OSAL_Malloc(2, 1, 0, 0, nullptr);
    OMX_ERRORTYPE e = OMX_ErrorNone;
    if (p->pAttrDesc->pAttributeData == nullptr) {
        e = fail("pVideoDecoderComPvt->pAttrDesc->pAttributeData != NULL", OMX_ErrorInsufficientResources,
                 "OMX_ErrorInsufficientResources");
    } else {
        e = p->tBase.fpDioControl(hComponent, kInPort, OMX_DIO_CtrlCmd_GetCtrlAttribute, p->pAttrDesc);
        if (e == (OMX_ERRORTYPE)OMX_VK_WarningInsufficientAttributeSize) {
            // The small block holds nothing worth keeping, so it is replaced rather than copied.
            VKMM_OSAL_Free(p->pAttrDesc->pAttributeData);
            p->pAttrDesc->pAttributeData = VKMM_OSAL_Malloc(p->pAttrDesc->nAttributeSize, 1, 0, 0, nullptr);
            if (p->pAttrDesc->pAttributeData == nullptr)
                e = fail("pVideoDecoderComPvt->pAttrDesc->pAttributeData != NULL", OMX_ErrorInsufficientResources,
                         "OMX_ErrorInsufficientResources");
            else
                e = p->tBase.fpDioControl(hComponent, kInPort, OMX_DIO_CtrlCmd_GetCtrlAttribute, p->pAttrDesc);
        }
        if (e != OMX_ErrorNone && p->pAttrDesc->pAttributeData != nullptr)
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Codec config test failed because DIO Control returned buffer");
    }
    // Undone completely, since a descriptor left without data would be handed to the codec as
    // configuration.
    if (e != OMX_ErrorNone) {
        free_if(p->pAttrDesc->pAttributeData);
        VKMM_OSAL_Free(p->pAttrDesc);
        p->pAttrDesc = nullptr;
        return e;
    }
    // Puts the codec into header mode. If it refuses, the error goes up while the data that was
    // read stays in pAttrDesc.
    p->pCommonDynParams->decodeHeader = (int32_t)p->nHeaderDecodeMode;
    return codec_control(hComponent, p, MFI_SETPARAMS, "VIDDEC3_control MFI_SETPARAMS failed ....! \n");
}

// Without a descriptor this does nothing, so callers need not know whether configuration data was
// pending.
void free_attr(OMX_VIDDEC_PVTTYPE* p) {
    if (p->pAttrDesc == nullptr) return;
    free_if(p->pAttrDesc->pAttributeData);
    VKMM_OSAL_Free(p->pAttrDesc);
    p->pAttrDesc = nullptr;
}

// What a round holds besides the input: the output record (not yet given
// to the codec) and the metadata block of the call.
struct Round {
    // Owned by the round until the codec has it; afterwards the table row keeps track of the
    // record.
    void* pOut = nullptr;
    // Owned by the round until OMX_VIDDEC_LockOutputBuffer takes the block over.
    void* pMeta = nullptr;
    bool bGiven = false;   // the output went to the codec (the table records it)
};

// A round that ends without its process call succeeding gives everything
// back: the output to its queue, the input to the front of its queue.
void abandon(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, Round& r, void*& pIn) {
    // An output the codec was given is left alone: it may still be written or displayed, and its
    // row brings it back later. Putting it back here would offer the same buffer twice.
    if (r.pOut != nullptr && !r.bGiven) put_back_output(hComponent, r.pOut);
    r.pOut = nullptr;
    free_if(r.pMeta);
    r.pMeta = nullptr;
    put_back_input(hComponent, p, pIn);
}

// One codec process call with the accelerator and SL2 held; -2 when the
// resources could not be had (the codec was not called).
OMX_S32 process(OMX_VIDDEC_PVTTYPE* p) {
    // Three results are special: -1 is the codec's own error, -2 means it did not run, and -3
    // means it ran but the resources could not be given back. The caller must keep -2 and -3
    // apart, because after -3 the codec may hold the output buffer.
    if (acquire_codec_resources(p) != OMX_ErrorNone) return -2;
    OMX_PROFILE_Begin("Codec_Process %x", (OMX_U32)(uintptr_t)p);
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n Before codec process \n");
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Input Buffer Size provided to codec is : %d", (int)p->pCommonInArgs->numBytes);
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Frame count is : %d", (int)(p->nFrameCounter + 1));
    const OMX_S32 nResult = VIDDEC3_process(p->pDecHandle, &p->tInBufs, &p->tOutBufs, p->pCommonInArgs,
                                            p->pCommonOutArgs);
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n After codec process \n");
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Bytes consumed - %d", (int)p->pCommonOutArgs->bytesConsumed);
    OMX_PROFILE_End("Codec_Process %x", (OMX_U32)(uintptr_t)p);
    // This replaces the codec's own result, which is lost on this path.
    if (release_codec_resources(p) != OMX_ErrorNone) return -3;
    return nResult;
}

// Bytes the codec consumed of `nLeft`, clamped: a codec that says more than
// it was given consumed what it was given.
OMX_U32 consumed(OMX_VIDDEC_PVTTYPE* p, OMX_U32 nLeft) {
    // Keeps the later arithmetic in range. With 5000 bytes given, a report of 5200 counts as 5000
    // and one of -4 as 0, so nLeft - nUsed cannot wrap round.
    const OMX_S32 n = p->pCommonOutArgs->bytesConsumed;
    if (n < 0) return 0;
    if ((OMX_U32)n > nLeft) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "\n Codec consumed %d bytes of %d given\n", (int)n, (int)nLeft);
        return nLeft;
    }
    return (OMX_U32)n;
}

// Unlocks and puts back every freed record but `keep`.
void put_back_freed(OMX_HANDLETYPE hComponent, void** list, int n, void* keep1, void* keep2) {
    // The unlock comes before the test, so a kept record loses its row as well and from then on
    // belongs to the caller, who sends or frees it. A null keep value matches nothing, because
    // free_list leaves nulls out.
    for (int k = 0; k < n; ++k) {
        OMX_VIDDEC_UnlockOutputBuffer(hComponent, list[k]);
        if (list[k] == keep1 || list[k] == keep2) continue;
        put_back_output(hComponent, list[k]);
    }
}

// The H.264 check of LockOutputBuffer: the codec holds every buffer the
// client has and cannot go on.
bool holds_all_buffers(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, int row) {
    // Looks just at a call in which H.264 took a new row and freed nothing; otherwise the codec
    // can still go on. The coding type also makes the cast of the status below valid.
    if (p->eCodingType != OMX_VIDEO_CodingAVC || out_args(p)->freeBufID[0] != 0 || row < 0) return false;
    OMX_U32 nHeld = 0;
    for (int i = 0; i < (int)OMX_VIDDEC_MAX_BUFFER_TABLE; ++i)
        if (p->tBufferTable[i].bLocked) ++nHeld;
    if (nHeld == OMX_VIDDEC_MAX_BUFFER_TABLE)
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "\nCODEC ERROR!!! H264 codec has locked all 32 buffers!!!!.\n");
    // With 8 buffers on the port and 8 rows locked, no buffer is left to decode into. If the
    // status reports 8 frames, the new minimum becomes 2 * 8 + 1 = 17.
    if (nHeld != out_def(p)->nBufferCountActual) return false;
    const OMX_U32 nNeed = (OMX_U32)static_cast<IH264VDEC_Status*>(p->pDecStatus)->dpbSizeInFrames;
    out_def(p)->nBufferCountMin = 2 * nNeed + 1;
    // The data loop sees this flag and stops. The codec is not marked for re-creation, since the
    // picture size has not changed.
    p->bOutPortReconfig = 1;
    p->tBase.fpEventReport(hComponent, OMX_EventPortSettingsChanged, kOutPort, 0, nullptr);
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP,
                        "Dynamic port reconfiguration triggered.                                 Number of buffers "
                        "allocated are less than required by codec for reference.                                     "
                        "Current nBufferCountActual = %d, New nBufferCountMin = %d",
                        (int)out_def(p)->nBufferCountActual, (int)out_def(p)->nBufferCountMin);
    (void)hComponent;
    return true;
}

// Takes ownership of pMetaData on each path: the block ends in a row or is freed. The result is
// the new row, or -1 when none was taken.
int lock_row(OMX_VIDDEC_PVTTYPE* p, OMX_PTR pMetaData, OMX_PTR pBufHdr) {
    // The codec is still working on the buffer of an earlier call, which has its row already. The
    // block joins the first locked row without a second one.
    if (p->bOutBufHeld == 1) {
        for (OMX_VIDDEC_BufferTableEntry& e : p->tBufferTable)
            if (e.bLocked && e.pMetaData2 == nullptr) {
                e.pMetaData2 = pMetaData;
                return -1;
            }
        free_if(pMetaData);
        return -1;
    }
    // A header call has no picture, so its metadata is of no use. This case and the one above also
    // catch the calls made without an output record, so a null record does not get a row.
    if (p->pCommonDynParams->decodeHeader != 0) {
        free_if(pMetaData);
        return -1;
    }
    // pBufHdr stores the record's address, which is the very identity given to the codec and
    // looked up by find_row.
    for (int i = 0; i < (int)OMX_VIDDEC_MAX_BUFFER_TABLE; ++i) {
        OMX_VIDDEC_BufferTableEntry& e = p->tBufferTable[i];
        if (e.bLocked) continue;
        e.pBufHdr = static_cast<OMX_BUFFERHEADERTYPE*>(pBufHdr);
        e.bLocked = 1;
        e.pMetaData1 = pMetaData;
        e.pMetaData2 = nullptr;
        return i;
    }
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "\n Buffer table not big enough to accomodate all buffers.\n");
    free_if(pMetaData);
    return -1;
}

}  // namespace

extern "C" {

// Records the buffer first and then checks whether the codec has now run out of buffers, because
// the count must include the new row.
void OMX_VIDDEC_LockOutputBuffer(OMX_HANDLETYPE hComponent, OMX_PTR pMetaData, OMX_PTR pBufHdr) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    const int row = lock_row(p, pMetaData, pBufHdr);
    holds_all_buffers(hComponent, p, row);
}

// Forgets the metadata pointers without freeing the blocks, and does nothing for a record that no
// row names. The address stays in the row; bLocked alone decides whether it counts.
void OMX_VIDDEC_UnlockOutputBuffer(OMX_HANDLETYPE hComponent, OMX_PTR pBufHdr) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    for (OMX_VIDDEC_BufferTableEntry& e : p->tBufferTable)
        if (e.pBufHdr == pBufHdr) {
            e.pMetaData1 = e.pMetaData2 = nullptr;
            e.bLocked = 0;
            return;
        }
}

// Writes nothing when no row matches, so the caller has to set both pointers to null beforehand.
void OMX_VIDDEC_GetBufferMetadata(OMX_HANDLETYPE hComponent, OMX_PTR pBufHdr, OMX_PTR* pMeta1, OMX_PTR* pMeta2) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    for (OMX_VIDDEC_BufferTableEntry& e : p->tBufferTable)
        if (e.pBufHdr == pBufHdr) {
            *pMeta1 = e.pMetaData1;
            *pMeta2 = e.pMetaData2;
            return;
        }
}

// Drains the codec and resets the decoding state. pInRec is the EOS input, and pOutRec an unused
// output that is to carry the EOS flag; both are null for a flush or port disable. The two records
// are used up on each path, either sent or put back, so the caller must not touch them afterwards.
OMX_ERRORTYPE OMX_VIDDEC_HandleFlush(OMX_HANDLETYPE hComponent, OMX_PTR pOutRec, OMX_PTR pInRec) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    OMX_ERRORTYPE eResult = OMX_ErrorNone;
    // Without a decoded picture or a codec there is nothing to drain, but the buffers passed in
    // and the state below still have to be dealt with.
    bool bDrain = p->nFrameCounter != 0 && p->pDecHandle != nullptr;
    if (bDrain) {
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n Before Control Call for flush.\n");
        OMX_S32 nRet = 0;
        OMX_ERRORTYPE e = OMX_VIDDEC_CodecControl(hComponent, MFI_FLUSH, p->pDecDynParams, p->pDecStatus, &nRet);
        if (e != OMX_ErrorNone || nRet != 0) {
            // No drain: the end-of-stream buffers go back to their queues
            // (the next round tries again), none is lost.
            if (pOutRec != nullptr) put_back_output(hComponent, pOutRec);
            if (pInRec != nullptr) {
                void* pIn = pInRec;
                // put_back_input clears just the local pointer, so the component's own pointer to
                // the freed record is cleared here.
                if (p->pInRec == pInRec) p->pInRec = nullptr;
                put_back_input(hComponent, p, pIn);
            }
        }
        // Leaves before the reset at the end, so the frame count and the locked rows still
        // describe what the codec holds.
        if (e != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", e, "eError");
        if (nRet != 0) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "VIDDEC3_control MFI_FLUSH failed ....! \n");
            return OMX_ErrorInsufficientResources;
        }
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n After Control Call for flush.\n");
    }
    // The latest picture, kept back for one step because it is not known to be the last until the
    // codec answers -1. With pictures A and B, round 1 keeps A, round 2 sends A and keeps B, and
    // round 3 gets -1 and sends B with the EOS flag.
    void* H = nullptr;
    // A codec that never ends its drain is stopped after as many rounds as
    // the table has rows, twice over.
    for (int nRound = 0; bDrain && nRound < 2 * (int)OMX_VIDDEC_MAX_BUFFER_TABLE + 2; ++nRound) {
        // The drain stops without the codec's -1. The picture kept is sent after the loop, and the
        // locked rows are taken back at the end.
        if (acquire_codec_resources(p) != OMX_ErrorNone) break;
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n Before Process Call after FLUSH.\n");
        const OMX_S32 nResult = VIDDEC3_process(p->pDecHandle, &p->tInBufs, &p->tOutBufs, p->pCommonInArgs,
                                                p->pCommonOutArgs);
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n After Process Call after FLUSH. Return status is : %d\n", (int)nResult);
        release_codec_resources(p);
        // The picture kept goes when the next one comes or the drain ends
        // (a round that only frees buffers keeps it, so that the last
        // picture still carries the end of stream).
        if (H != nullptr && (nResult == -1 || out_args(p)->outputID[0] != 0)) {
            // The flag goes on the picture just for an end of stream without a separate output
            // record; if there is one, that empty buffer carries it instead.
            if (nResult == -1 && pOutRec == nullptr && pInRec != nullptr) hdr(H).nFlags |= OMX_BUFFERFLAG_EOS;
            p->tBase.fpDioSend(hComponent, kOutPort, dio(H));
            VKMM_OSAL_Free(H);
            H = nullptr;
        }
        if (nResult == -1) break;
        void* D = nullptr;
        if (out_args(p)->outputID[0] != 0) {
            VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n OutputId is : %x", (unsigned)out_args(p)->outputID[0]);
            // No current record is passed, as the drain gives the codec no new buffer; the picture
            // has to be in the table.
            D = resolve(p, out_args(p)->outputID[0], nullptr);
        }
        if (D != nullptr) {
            extra_data(hComponent, p, D);
            // In a flush asked for by the client the pictures are thrown away: the buffers go out
            // with length 0. At the end of a stream, or while a reconfiguration is pending, they
            // still have to be shown and get their region.
            if (pInRec == nullptr && !p->bOutPortReconfig) {
                hdr(D).nOffset = 0;
                hdr(D).nFilledLen = 0;
            } else {
                set_region(p, D, data_stride(p));
            }
        }
        // A picture the codec still references is kept as a copy and stays
        // locked until the codec frees it, in a later round or at the end.
        void* freed[VIDDEC3_MAX_OUTPUT_IDS];
        const int nFreed = free_list(p, nullptr, freed);
        // When the codec frees the picture in the same round, put_back_freed unlocks its row and
        // the record itself can be sent.
        bool bFreed = false;
        for (int k = 0; k < nFreed; ++k) bFreed = bFreed || freed[k] == D;
        put_back_freed(hComponent, freed, nFreed, D, nullptr);
        if (D != nullptr && !bFreed) {
            // The copy goes out while the record stays locked. If it went itself, a later free by
            // the codec would name a record that is gone.
            void* c = display_copy(hComponent, p, D);
            if (c == nullptr) {
                // No copy: the picture goes itself, the codec's hold forgotten.
                OMX_VIDDEC_UnlockOutputBuffer(hComponent, D);
                c = D;
            }
            D = c;
        }
        // Nothing is overwritten: a picture here means that outputID[0] was not 0, and in that
        // case the one kept before was sent above.
        if (D != nullptr) H = D;
    }
    if (H != nullptr) {
        // The drain ended early: the picture kept goes out as it is.
        p->tBase.fpDioSend(hComponent, kOutPort, dio(H));
        VKMM_OSAL_Free(H);
    }
    // The spare output follows the last picture, empty and with the EOS flag.
    if (pOutRec != nullptr) {
        hdr(pOutRec).nFlags |= OMX_BUFFERFLAG_EOS;
        hdr(pOutRec).nFilledLen = 0;
        hdr(pOutRec).nOffset = 0;
        p->tBase.fpDioSend(hComponent, kOutPort, dio(pOutRec));
        VKMM_OSAL_Free(pOutRec);
    }
    // The input goes back after the pictures, and the event that tells the client of the end comes
    // last.
    if (pInRec != nullptr) {
        p->tBase.fpDioSend(hComponent, kInPort, dio(pInRec));
        VKMM_OSAL_Free(pInRec);
        if (p->pInRec == pInRec) p->pInRec = nullptr;
        p->tBase.fpEventReport(hComponent, OMX_EventBufferFlag, kOutPort, OMX_BUFFERFLAG_EOS, nullptr);
    }
    // The next input starts like a new stream, with the buffer information and the size check
    // again. Clearing bFatalError lets the data loop run after a fatal error; bOutPortReconfig is
    // left as it is.
    p->nFrameCounter = 0;
    p->bOutBufHeld = 0;
    p->bFatalError = 0;
    // The length is reduced before the offset is cleared. An input of 5000 bytes with 3000 used
    // goes back with length 2000 and offset 0.
    if (p->pInRec != nullptr) {
        // An input the codec had not finished: back with what is left.
        hdr(p->pInRec).nFilledLen -= hdr(p->pInRec).nOffset;
        hdr(p->pInRec).nOffset = 0;
        give_back_input(hComponent, p, p->pInRec);
    }
    // What is still locked now was neither freed nor taken back in the drain. The row is released
    // before the record is freed, so no row names freed memory.
    for (OMX_VIDDEC_BufferTableEntry& e : p->tBufferTable) {
        if (!e.bLocked) continue;
        e.bLocked = 0;
        free_meta(e);
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "\n Codec did not free buffer %x, Freeing at OMX!!! \n",
                            (unsigned)(uintptr_t)e.pBufHdr);
        put_back_output(hComponent, e.pBufHdr);
    }
    return eResult;
}

// Asks the codec for the size it found and compares it with the output port. The loop uses it
// after a header call, with no input to pass, and after the first picture. Success does not mean
// that nothing changed: the caller has to look at bOutPortReconfig.
OMX_ERRORTYPE OMX_VIDDEC_CheckFrameSize(OMX_HANDLETYPE hComponent, OMX_PTR* ppInRec) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    // Cleared first, so that the flag reflects this check alone.
    p->bOutPortReconfig = 0;
    OMX_S32 nRet = 0;
    OMX_ERRORTYPE e = OMX_VIDDEC_CodecControl(hComponent, MFI_GETSTATUS, p->pDecDynParams, p->pDecStatus, &nRet);
    if (e != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", e, "eError");
    if (nRet != 0) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Error in Codec Control Call for GETSTATUS");
        return OMX_ErrorInsufficientResources;
    }
    OMX_U32 nw, nh, ow, oh;
    if (size_differs(p, &nw, &nh, &ow, &oh)) {
        p->bOutPortReconfig = 1;
        // Makes the next enable of a port delete the codec and create it with the new size.
        p->bCodecRecreate = 1;
        // The input goes back to the front of its queue to be decoded again after the change, and
        // the caller's pointer is cleared because the record is gone.
        if (ppInRec != nullptr && *ppInRec != nullptr) {
            void* pIn = *ppInRec;
            put_back_input(hComponent, p, pIn);
            *ppInRec = nullptr;
        }
        // Comes after the comparison, since it overwrites the old size that size_differs reads.
        new_size(hComponent, p);
    }
    if (p->bOutPortReconfig == 1) return report_reconfig(hComponent, p);
    return OMX_ErrorNone;
}

// Sorts out a process call that returned -1. It ends in one of three ways: a port reconfiguration,
// a fatal error, or a plain result after which the loop goes on. A pointer the caller passed is
// set to null when its record was given away.
OMX_ERRORTYPE OMX_VIDDEC_CheckPortReconfig(OMX_HANDLETYPE hComponent, OMX_PTR* ppInRec, OMX_PTR* ppOutRec) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    const OMX_U32 nErr = (OMX_U32)out_args(p)->extendedError;
    const bool bFatal = (nErr & MFI_EXTERR_FATALERROR) != 0;
    const bool bHeader = p->pCommonDynParams->decodeHeader != 0;
    void* I = ppInRec ? *ppInRec : nullptr;
    void* O = ppOutRec ? *ppOutRec : nullptr;
    OMX_ERRORTYPE eResult = OMX_ErrorNone;
    // Just for these errors is the codec asked for its status; with others the picture size is
    // taken as unchanged.
    if (bFatal || (p->eCodingType == OMX_VIDEO_CodingAVC && (nErr & 1u))) {
        OMX_S32 nRet = 0;
        OMX_ERRORTYPE e = OMX_VIDDEC_CodecControl(hComponent, MFI_GETSTATUS, p->pDecDynParams, p->pDecStatus, &nRet);
        if (e != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", e, "eError");
        if (nRet != 0) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "VIDDEC3_control MFI_GETSTATUS failed");
            // A header call used neither an input nor an output buffer, so there is nothing to
            // give back.
            if (!bHeader) {
                if (O != nullptr) {
                    OMX_VIDDEC_UnlockOutputBuffer(hComponent, O);
                    put_back_output(hComponent, O);
                }
                put_back_input(hComponent, p, I);
                if (ppOutRec) *ppOutRec = nullptr;
                if (ppInRec) *ppInRec = nullptr;
            }
            return OMX_ErrorInsufficientResources;
        }
        OMX_U32 nw, nh, ow, oh;
        if (size_differs(p, &nw, &nh, &ow, &oh)) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "nFrameHeightNew = %d, nFrameHeight = %d, nFrameWidthNew = %d, nFrameWidth = %d",
                                (int)nh, (int)oh, (int)nw, (int)ow);
            new_size(hComponent, p);
            p->bOutPortReconfig = 1;
            p->bCodecRecreate = 1;
        }
    }
    // An optional hook of the codec module. Its result is returned just when neither a
    // reconfiguration nor a fatal error follows.
    if (p->tCodecModuleFxns.HandleStatusChange != nullptr) eResult = p->tCodecModuleFxns.HandleStatusChange(hComponent);
    if (p->bOutPortReconfig == 1) {
        // The failed call may still name a picture for display, even the buffer of this very call,
        // so O is passed along as the current record.
        void* D = resolve(p, out_args(p)->outputID[0], O);
        if (D != nullptr) {
            // The metadata was not read for this picture, so it goes out without extra data.
            static_cast<Record*>(D)->nAttrMask = 0;
            set_region(p, D, (OMX_U32)out_def(p)->format.video.nStride);
            OMX_VIDDEC_UnlockOutputBuffer(hComponent, D);
            p->tBase.fpDioSend(hComponent, kOutPort, dio(D));
        }
        bool bOPutBack = false;
        if (!bHeader) {
            // The record is put back here but freed further down, because the free list is still
            // compared with its address. A picture that was just sent must not be put back as
            // well.
            if (p->bOutBufHeld == 0 && O != nullptr && O != D) {
                OMX_VIDDEC_UnlockOutputBuffer(hComponent, O);
                hdr(O).nOffset = hdr(O).nFilledLen = 0;
                p->tBase.fpDioCancel(hComponent, kOutPort, dio(O));
                bOPutBack = true;
            }
            put_back_input(hComponent, p, I);
        }
        void* freed[VIDDEC3_MAX_OUTPUT_IDS];
        // O may have lost its row by now. Passing it as the current record lets its identity still
        // be recognised, and put_back_freed then skips it, so it is not returned twice.
        const int nFreed = free_list(p, O, freed);
        put_back_freed(hComponent, freed, nFreed, O, D);
        // Freed after the last comparison with these addresses. The two are different records
        // whenever both lines run, since bOPutBack requires O != D.
        if (bOPutBack) VKMM_OSAL_Free(O);
        if (D != nullptr) VKMM_OSAL_Free(D);
        if (ppOutRec && (bOPutBack || D == O)) *ppOutRec = nullptr;
        if (ppInRec) *ppInRec = I;
        return report_reconfig(hComponent, p);
    }
    if (bFatal) {
        if (!bHeader) {
            void* freed[VIDDEC3_MAX_OUTPUT_IDS];
            // Read before O is unlocked and freed, while the table can still confirm the
            // identities. After that O serves as an address to compare and is not followed.
            const int nFreed = free_list(p, O, freed);
            if (p->bOutBufHeld == 0 && O != nullptr) {
                OMX_VIDDEC_UnlockOutputBuffer(hComponent, O);
                put_back_output(hComponent, O);
                if (ppOutRec) *ppOutRec = nullptr;
            }
            put_back_input(hComponent, p, I);
            if (ppInRec) *ppInRec = nullptr;
            put_back_freed(hComponent, freed, nFreed, O, nullptr);
        }
        // Stops the data loop until a drain clears the flag.
        p->bFatalError = 1;
        return OMX_ErrorFormatNotDetected;
    }
    return eResult;
}

// Each round takes an input or configuration data, takes an output unless the codec still works on
// one, calls the codec, and then shows and frees what it names. A round that breaks off hands its
// buffers back, so that the next notification can start again with the same input.
OMX_ERRORTYPE OMX_VIDDEC_DataNotify(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    if (p == nullptr) return bad_parameter("pVideoDecoderComPvt != NULL");
    OMX_BASE_ComPvt& b = p->tBase;
    // Asked again before each round, since the state or a port can change while the loop runs.
    auto running = [&] {
        return b.tCurState == OMX_StateExecuting && b.pPortdefs[kInPort]->bEnabled && b.pPortdefs[kOutPort]->bEnabled;
    };
    if (!running() || !OMX_BASE_IsDioReady(hComponent, kOutPort)) return OMX_ErrorNone;
    OMX_U32 nIn = 0, nOut = 0;
    b.fpDioGetCount(hComponent, kInPort, &nIn);
    b.fpDioGetCount(hComponent, kOutPort, &nOut);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    // A reference to the component's field, so an input that is only partly used survives the
    // return and is continued by the next call.
    void*& pIn = p->pInRec;

    // Goes on while there is something to feed, be it queued input, a partly used one or
    // configuration data, and somewhere to decode to, a queued output or the one the codec still
    // holds.
    while ((nIn > 0 || pIn != nullptr || p->pAttrDesc != nullptr) && (nOut > 0 || p->bOutBufHeld) && running()) {
        // Leaves so that the waiting command gets its turn; the data is picked up by a later
        // notification.
        if (OMX_BASE_TriggerDataNotify(hComponent)) {
            VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Exiting dataNotify because command is pending");
            break;
        }
        // Set until the codec is made anew or a port is enabled outside Loaded. Decoding further
        // would use buffers that no longer fit.
        if (p->bOutPortReconfig == 1) {
            VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Port disable/reconfiguration needed");
            break;
        }
        if (p->bFatalError == 1) {
            VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Fatal error given to IL client");
            break;
        }
        Round r;
        VIDDEC3_InArgs* ia = p->pCommonInArgs;
        bool bHeaderForm = false;
        // ---- taking input --------------------------------------------------------
        if (pIn == nullptr && p->pAttrDesc == nullptr) {
            if (nIn == 0) break;
            pIn = new_record();
            if (pIn == nullptr) {
                eError = OMX_ErrorInsufficientResources;
                break;
            }
            OMX_ERRORTYPE e = b.fpDioDequeue(hComponent, kInPort, dio(pIn));
            // Configuration data stands before the next buffer and no buffer was delivered, so the
            // empty record goes and the data is read instead. This round then decodes the header.
            if (e == (OMX_ERRORTYPE)OMX_VK_WarningAttributePending) {
                VKMM_OSAL_Free(pIn);
                pIn = nullptr;
                eError = read_codec_config(hComponent, p);
                if (eError != OMX_ErrorNone) break;
                bHeaderForm = true;
            } else if (e != OMX_ErrorNone) {
                VKMM_OSAL_Free(pIn);
                pIn = nullptr;
                eError = e;
                break;
            }
        } else if (pIn == nullptr) {
            bHeaderForm = true;   // codec configuration waiting to be parsed
        }
        // While the codec holds an output it goes on writing there, so no new buffer is taken.
        if (!bHeaderForm && pIn != nullptr && p->bOutBufHeld == 0) {
            // The mode left over from a header call has to be switched off, or the codec would
            // just parse the picture data.
            if (p->pCommonDynParams->decodeHeader != 0) {
                p->pCommonDynParams->decodeHeader = 0;
                eError = codec_control(hComponent, p, MFI_SETPARAMS, "VIDDEC3_control MFI_SETPARAMS failed ....! \n");
                if (eError != OMX_ErrorNone) {
                    put_back_input(hComponent, p, pIn);
                    break;
                }
            }
            OMX_BUFFERHEADERTYPE& in = hdr(pIn);
            // An input with nothing left is returned without a codec call. An empty one with EOS
            // goes on, because it has to start the drain.
            if (!(in.nFlags & OMX_BUFFERFLAG_EOS) && in.nOffset >= in.nFilledLen) {
                give_back_input(hComponent, p, pIn);
                b.fpDioGetCount(hComponent, kInPort, &nIn);
                continue;
            }
            // The input waits, at the front of its queue, for an output buffer
            // (or for a free row of the table).
            if (nOut == 0) {
                put_back_input(hComponent, p, pIn);
                break;
            }
            if (!table_has_free_row(p)) {
                VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "\n Buffer table not big enough to accomodate all buffers.\n");
                put_back_input(hComponent, p, pIn);
                break;
            }
            r.pOut = new_record();
            if (r.pOut == nullptr) {
                eError = OMX_ErrorInsufficientResources;
                put_back_input(hComponent, p, pIn);
                break;
            }
            static_cast<Record*>(r.pOut)->nAttrMask = 0x3F;
            OMX_ERRORTYPE e = b.fpDioDequeue(hComponent, kOutPort, dio(r.pOut));
            if (e != OMX_ErrorNone) {
                VKMM_OSAL_Free(r.pOut);
                r.pOut = nullptr;
                // Back to the front of the queue, so the stream keeps its order when the next
                // round takes the input again.
                put_back_input(hComponent, p, pIn);
                eError = e;
                break;
            }
        }
        // ---- before the call -------------------------------------------------------
        if (p->nFrameCounter == 0) {
            eError = codec_control(hComponent, p, MFI_GETBUFINFO, "VIDDEC3_control MFI_GETBUFINFO failed! \n");
            if (eError != OMX_ErrorNone) {
                abandon(hComponent, p, r, pIn);
                break;
            }
            const MFI_BufInfo& bi = p->pCommonStatus->bufInfo;
            if (bi.minNumOutBufs == 3 && bi.minOutBufSize[2].bytes != (int32_t)kMetadataBlockSize)
                VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Metadata buffer size not as expected");
        }
        // A new block for each call, since the table may keep the earlier ones until their
        // pictures are shown. It is zeroed so that a block the codec did not fill reads as not
        // valid in extra_data.
        if ((OMX_U32)p->pCommonStaticParams->metadataType[0] == kMetadataType) {
            r.pMeta = VKMM_OSAL_Malloc(kMetadataBlockSize, 1, 0, 0, nullptr);
            if (r.pMeta == nullptr) {
                eError = OMX_ErrorInsufficientResources;
                abandon(hComponent, p, r, pIn);
                break;
            }
            memset(r.pMeta, 0, kMetadataBlockSize);
        }
        // Covers the case in which read_codec_config set another mode: waiting configuration data
        // needs mode 1, and the call below is a header call just for that value.
        if (p->pAttrDesc != nullptr && p->pCommonDynParams->decodeHeader != 1) {
            p->pCommonDynParams->decodeHeader = 1;
            eError = codec_control(hComponent, p, MFI_SETPARAMS, "VIDDEC3_control MFI_SETPARAMS failed ....! \n");
            if (eError != OMX_ErrorNone) {
                abandon(hComponent, p, r, pIn);
                break;
            }
        }
        p->tInBufs.numBufs = 1;
        MFI_SingleBufDesc& ib = p->tInBufs.descs[0];
        // With an input at hand and an output still held by the codec, the held picture goes
        // first, even in header mode.
        const bool bHeaderCall = p->pCommonDynParams->decodeHeader == 1 && (pIn == nullptr || p->bOutBufHeld == 0);
        OMX_U32 nLeft = 0;
        if (bHeaderCall) {
            ia->numBytes = (int32_t)p->pAttrDesc->nAttributeSize;
            // No picture buffer belongs to this call, and resolve passes over this value without a
            // trace if the codec returns it.
            ia->inputID = kNoPictureId;
            ib = MFI_SingleBufDesc{static_cast<int8_t*>(p->pAttrDesc->pAttributeData), MFI_MEMTYPE_RAW, 0, {},
                                   MFI_ACCESSMODE_READ};
            ib.bufSize.bytes = (int32_t)p->pAttrDesc->nAttributeSize;
            nLeft = p->pAttrDesc->nAttributeSize;
            VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Codec config data size provided to codec is : %d", (int)nLeft);
        } else {
            OMX_BUFFERHEADERTYPE& in = hdr(pIn);
            // What earlier rounds left over: a length of 5000 and an offset of 3000 give 2000
            // bytes from position 3000.
            nLeft = in.nFilledLen - in.nOffset;
            if (p->bOutBufHeld == 0) {
                // Nothing to decode, so the stream ends here. The unused output goes along to
                // carry the EOS flag, and the drain takes both records over; that is why the
                // metadata is freed by hand and pIn cleared first.
                if ((in.nFlags & OMX_BUFFERFLAG_EOS) && in.nFilledLen == 0) {
                    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n EOS with 0 filled length\n");
                    free_if(r.pMeta);
                    void* pInRec = pIn;
                    pIn = nullptr;
                    eError = OMX_VIDDEC_HandleFlush(hComponent, r.pOut, pInRec);
                    break;
                }
                // Without a display delay the flag can go on this output right away. With a delay
                // this may not be the last picture shown, and the drain marks that one.
                if ((in.nFlags & OMX_BUFFERFLAG_EOS) && p->pCommonStaticParams->displayDelay == 0)
                    hdr(r.pOut).nFlags |= OMX_BUFFERFLAG_EOS;
                // A mark command waits for the first input that has no mark yet, and is reported
                // complete at the moment it is attached.
                if (b.pPendingMark != nullptr && in.hMarkTargetComponent == nullptr) {
                    auto* m = static_cast<OMX_MARKTYPE*>(b.pPendingMark);
                    in.hMarkTargetComponent = m->hMarkTargetComponent;
                    in.pMarkData = m->pMarkData;
                    b.pPendingMark = nullptr;
                    b.fpEventReport(hComponent, OMX_EventCmdComplete, OMX_CommandMarkBuffer, 0, in.pMarkData);
                }
                // A mark meant for another component travels on with the output and leaves the
                // input, so it is not passed on twice. One meant for this component stays and is
                // reported once the input is used up.
                if (in.hMarkTargetComponent != nullptr && in.hMarkTargetComponent != hComponent) {
                    hdr(r.pOut).hMarkTargetComponent = in.hMarkTargetComponent;
                    hdr(r.pOut).pMarkData = in.pMarkData;
                    in.hMarkTargetComponent = nullptr;
                    in.pMarkData = nullptr;
                }
                // The record's address is the identity. The codec returns it to show or free this
                // buffer, and find_row compares the same 32 bits.
                ia->inputID = (int32_t)(uintptr_t)r.pOut;
                eError = describe_output(hComponent, p, r.pOut);
                if (eError != OMX_ErrorNone) {
                    abandon(hComponent, p, r, pIn);
                    break;
                }
                // The time stays with the output record, so a picture shown later than it was
                // decoded still has the time of its own input.
                hdr(r.pOut).nTimeStamp = in.nTimeStamp;
                VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Time stamp provided at i/p buffer = %d", (int)in.nTimeStamp);
                VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Buffer provided to Codec with Padded Width = %d, Padded Height = %d",
                                    (int)p->t2DBufferAllocParams[kOutPort].nWidth,
                                    (int)p->t2DBufferAllocParams[kOutPort].nHeight);
            } else {
                // The output was named in an earlier call, so this one brings in just more data.
                ia->inputID = kNoPictureId;
            }
            ia->numBytes = (int32_t)nLeft;
            ib = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(in.pBuffer + in.nOffset), MFI_MEMTYPE_RAW, 0, {},
                                   MFI_ACCESSMODE_READ};
            ib.bufSize.bytes = (int32_t)nLeft;
        }
        if (r.pMeta != nullptr) {
            p->tOutBufs.descs[2] = MFI_SingleBufDesc{static_cast<int8_t*>(r.pMeta), MFI_MEMTYPE_RAW, 0, {},
                                                     MFI_ACCESSMODE_WRITE};
            p->tOutBufs.descs[2].bufSize.bytes = (int32_t)kMetadataBlockSize;
        }
        // ---- process ------------------------------------------------------------------
        const OMX_S32 nResult = process(p);
        if (nResult == -2 || nResult == -3) {
            // Resources not had (or not given back): the round's buffers go
            // back; a codec that ran keeps its picture and buffer.
            eError = OMX_ErrorInsufficientResources;
            // The codec ran and may keep this buffer, so it is entered in the table, and bGiven
            // stops abandon from putting it back. After -2 the codec did not run, and the output
            // returns to its queue.
            if (nResult == -3 && r.pOut != nullptr && !bHeaderCall && p->bOutBufHeld == 0) {
                OMX_VIDDEC_LockOutputBuffer(hComponent, nullptr, r.pOut);
                r.bGiven = true;
            }
            abandon(hComponent, p, r, pIn);
            break;
        }
        // ---- after the call ---------------------------------------------------------------
        const MFI_VideoBufDesc& db = out_args(p)->decodedBufs;
        // The codec's metadata pointer is used just when it is the block of this round. Otherwise
        // the round's own block is freed, and the row gets none.
        void* pMetaOut = db.numMetaPlanes >= 1 ? static_cast<void*>(db.metadataPlaneDesc[0].buf) : nullptr;
        if (pMetaOut != r.pMeta) pMetaOut = nullptr;
        if (pMetaOut == nullptr) free_if(r.pMeta);
        // The block now belongs to the table or is freed, so the round must not free it again.
        r.pMeta = nullptr;
        if (!bHeaderCall && r.pOut != nullptr) {
            OMX_VIDDEC_LockOutputBuffer(hComponent, pMetaOut, r.pOut);
            // Taken from the table rather than assumed, since lock_row does not take a row in each
            // case.
            r.bGiven = find_row(p, (OMX_S32)(uintptr_t)r.pOut) >= 0;
        } else {
            // No new record to enter; the metadata is attached to the held picture or freed.
            OMX_VIDDEC_LockOutputBuffer(hComponent, pMetaOut, nullptr);
        }
        const OMX_U32 nUsed = consumed(p, nLeft);
        if (nResult == -1) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "\n Process function returned an Error...  \n");
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Codec Extended - 0x%x", (unsigned)out_args(p)->extendedError);
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Input Buffer Size provided to codec is : %d", (int)ia->numBytes);
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Frame count is : %d", (int)(p->nFrameCounter + 1));
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Bytes consumed - %d", (int)out_args(p)->bytesConsumed);
            void* pOutRec = r.bGiven ? r.pOut : nullptr;
            // Without a row the codec's identity for this buffer could not be resolved later, so
            // it goes back to its queue now.
            if (!r.bGiven && r.pOut != nullptr) {
                put_back_output(hComponent, r.pOut);
                r.pOut = nullptr;
            }
            // The header call read the configuration data and not the input, so the input is not
            // offered for putting back.
            OMX_PTR pInArg = bHeaderCall ? nullptr : pIn;
            eError = OMX_VIDDEC_CheckPortReconfig(hComponent, &pInArg, reinterpret_cast<OMX_PTR*>(&pOutRec));
            if (!bHeaderCall) pIn = pInArg;
            if (eError != OMX_ErrorNone) break;
            if (p->bOutPortReconfig == 1) break;
        }
        if (bHeaderCall) {
            eError = OMX_VIDDEC_CheckFrameSize(hComponent, nullptr);
            // If the size changed, the configuration data stays for the codec that is created at
            // port enable, which has to parse it again. Otherwise it has done its work.
            if (p->bOutPortReconfig == 0) free_attr(p);
            if (eError != OMX_ErrorNone) break;
            b.fpDioGetCount(hComponent, kInPort, &nIn);
            b.fpDioGetCount(hComponent, kOutPort, &nOut);
            continue;
        }
        // The input was given away in OMX_VIDDEC_CheckPortReconfig, and what follows needs one, so
        // the round ends and the counts are read again.
        if (nResult == -1 && pIn == nullptr) {
            // The failed call's input went back (a fatal error).
            b.fpDioGetCount(hComponent, kInPort, &nIn);
            b.fpDioGetCount(hComponent, kOutPort, &nOut);
            continue;
        }
        // Counts calls that carried picture data; header calls have left the loop body before
        // this. The drain sets it back to 0.
        ++p->nFrameCounter;
        if (out_args(p)->outBufsInUseFlag != 0 && nUsed < nLeft) {
            // The codec keeps the output and wants more input for it. (The
            // H.264 decoder raises the flag whenever it frees nothing, so a
            // picture counts as unfinished only when the codec also stopped
            // before the end of the bytes it was given.)
            p->bOutBufHeld = 1;
            // Buffers freed by the same call are returned even though the current picture is
            // unfinished.
            void* freed[VIDDEC3_MAX_OUTPUT_IDS];
            const int nFreed = free_list(p, nullptr, freed);
            put_back_freed(hComponent, freed, nFreed, nullptr, nullptr);
            OMX_BUFFERHEADERTYPE& in = hdr(pIn);
            // After 3000 of 5000 bytes the offset moves on by 3000 and the next round offers the
            // remaining 2000. If nothing was consumed the input is given back, as offering the
            // same bytes again could go on for ever.
            if (nUsed < nLeft && nUsed > 0) {
                in.nOffset += nUsed;
            } else {
                in.nFilledLen = nLeft - nUsed;
                in.nOffset = 0;
                eError = finish_input(hComponent, p, pIn);
                if (eError != OMX_ErrorNone) break;
            }
            b.fpDioGetCount(hComponent, kInPort, &nIn);
            b.fpDioGetCount(hComponent, kOutPort, &nOut);
            continue;
        }
        // The size is known after the first picture. When the codec held its output after call 1,
        // that picture was finished by call 2, and the check happens then.
        if (p->nFrameCounter == 1 || (p->nFrameCounter == 2 && p->bOutBufHeld == 1)) {
            OMX_PTR pInArg = pIn;
            eError = OMX_VIDDEC_CheckFrameSize(hComponent, &pInArg);
            pIn = pInArg;
            if (eError != OMX_ErrorNone) {
                // The input was decoded: it goes back; the picture stays with
                // the codec until it frees it or a drain.
                if (pIn != nullptr) give_back_input(hComponent, p, pIn);
                break;
            }
        }
        {
            // Compares the scan type of a displayed picture with the colour format of the port.
            // Without a picture, with outputID[0] at 0, the format is left alone.
            const OMX_S32 eContent = display_desc(p).contentType;
            const OMX_S32 nShown = out_args(p)->outputID[0];
            OMX_COLOR_FORMATTYPE& cf = out_def(p)->format.video.eColorFormat;
            bool bChanged = false;
            if (nShown != 0 && eContent == 1 && cf == OMX_COLOR_FormatYUV420PackedSemiPlanar) {
                cf = (OMX_COLOR_FORMATTYPE)OMX_VK_COLOR_FormatYUV420PackedSemiPlanarInterlaced;
                bChanged = true;
            } else if (nShown != 0 && eContent == 0 &&
                       cf == (OMX_COLOR_FORMATTYPE)OMX_VK_COLOR_FormatYUV420PackedSemiPlanarInterlaced) {
                cf = OMX_COLOR_FormatYUV420PackedSemiPlanar;
                bChanged = true;
            }
            // The client has to learn of the new format, but the codec stays, as the size is the
            // same. If a reconfiguration is already under way it is not reported a second time.
            if (bChanged && p->bOutPortReconfig == 0) {
                p->bOutPortReconfig = 1;
                put_back_input(hComponent, p, pIn);
                p->tBase.fpEventReport(hComponent, OMX_EventPortSettingsChanged, kOutPort, 0, nullptr);
                VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Dynamic port reconfiguration triggered");
            }
        }
        // With a display delay the loop ends here. Without one the code goes on to show this
        // call's picture, and the test at the top of the next round stops the loop.
        if (p->bOutPortReconfig == 1 && p->pCommonStaticParams->displayDelay != 0) {
            // The picture of this call stays with the codec; it is drained
            // when the client disables the port. The buffers the call freed
            // are the codec's no longer.
            void* freed[VIDDEC3_MAX_OUTPUT_IDS];
            const int nFreed = free_list(p, nullptr, freed);
            put_back_freed(hComponent, freed, nFreed, nullptr, nullptr);
            put_back_input(hComponent, p, pIn);
            break;
        }
        // The codec is done with this output, so the next round takes a new one.
        p->bOutBufHeld = 0;
        // ---- display ---------------------------------------------------------------------
        void* freed[VIDDEC3_MAX_OUTPUT_IDS];
        void* D = nullptr;
        if (out_args(p)->outputID[0] != 0) {
            VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n OutputId is : %x", (unsigned)out_args(p)->outputID[0]);
            // Resolved before put_back_freed unlocks rows; a picture that is shown and freed in
            // the same call would no longer be found after that.
            D = resolve(p, out_args(p)->outputID[0], nullptr);
        }
        const int nFreed = free_list(p, nullptr, freed);
        if (D == nullptr) {
            put_back_freed(hComponent, freed, nFreed, nullptr, nullptr);
        } else {
            // Has to come before put_back_freed as well, because the unlock clears the metadata
            // pointers of the row.
            extra_data(hComponent, p, D);
            set_region(p, D, data_stride(p));
            bool bFreed = false;
            // Decides whether the record itself can go out or a copy is needed because the codec
            // still refers to it.
            for (int k = 0; k < nFreed; ++k) bFreed = bFreed || freed[k] == D;
            put_back_freed(hComponent, freed, nFreed, D, nullptr);
            eError = send_display(hComponent, p, D, bFreed);
            if (eError != OMX_ErrorNone) {
                put_back_input(hComponent, p, pIn);
                break;
            }
        }
        // ---- input -----------------------------------------------------------------------------
        // An input still here was decoded (after a size or scan change it
        // went back to its queue to be decoded again): it is given back, also
        // when the codec has just asked for more buffers.
        if (pIn != nullptr) {
            OMX_BUFFERHEADERTYPE& in = hdr(pIn);
            // The client sees how much was not used: 5000 bytes offered and 4990 consumed leave a
            // length of 10.
            in.nFilledLen = nLeft - nUsed;
            in.nOffset = 0;
            // Reported when the buffer is used up, then cleared so that the returned buffer
            // carries no mark.
            if (in.hMarkTargetComponent == hComponent) {
                p->tBase.fpEventReport(hComponent, OMX_EventMark, 0, 0, in.pMarkData);
                in.hMarkTargetComponent = nullptr;
                in.pMarkData = nullptr;
            }
            if (in.nFlags & OMX_BUFFERFLAG_EOS) VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n EOS with non-zero filled length\n");
            // With EOS this runs the drain, which also sets the frame count back to 0 for the next
            // stream.
            eError = finish_input(hComponent, p, pIn);
            if (eError != OMX_ErrorNone) break;
        }
        if (!OMX_BASE_IsDioReady(hComponent, kOutPort)) break;
        b.fpDioGetCount(hComponent, kInPort, &nIn);
        b.fpDioGetCount(hComponent, kOutPort, &nOut);
    }
    // Configuration data that is no longer needed goes on the way out. It is kept while a
    // reconfiguration is pending or header mode is on, because it still has to be parsed then.
    if (p->pAttrDesc != nullptr && p->bOutPortReconfig == 0 && p->pCommonDynParams->decodeHeader == 0) free_attr(p);
    return eError;
}

}  // extern "C"
