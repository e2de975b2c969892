// The decoders' shared helpers (see vxdec_common.h).
#include "vxdec_common.h"

#include <initializer_list>

#include "baseimage_frwkconfig.h"

extern "C" {

// Whole words go first, then the last one to three bytes singly: with `bytes` 10, words at 0 and
// 4, then bytes 8 and 9. `off` should be a multiple of 4, since the window is written through a
// 32-bit pointer; `src` may have any alignment because VXDEC_Rd copies bytes.
void VXDEC_StoreBlock(IRES_VXACC2_Handle h, uint32_t off, const void* src, uint32_t bytes) {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    for (uint32_t k = 0; k + 4 <= bytes; k += 4) *VXDEC_Accel(h, off + k) = VXDEC_Rd(s, k);
    for (uint32_t k = bytes & ~3u; k < bytes; k++) *VXDEC_AccelByte(h, off + k) = s[k];
}

void VXDEC_LoadBlock(IRES_VXACC2_Handle h, void* dst, uint32_t off, uint32_t bytes) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    for (uint32_t k = 0; k + 4 <= bytes; k += 4) VXDEC_Wr(d, k, *VXDEC_Accel(h, off + k));
    for (uint32_t k = bytes & ~3u; k < bytes; k++) d[k] = *VXDEC_AccelByte(h, off + k);
}

uint32_t VXDEC_Phys(const void* p) { return BaseImage_VirtToPhys(uint32_t(uintptr_t(p))); }

// `codes` must end with a nullptr entry, which stops the search. `out` stays untouched when the
// header is short or its code unknown, but is filled even when a size bit is returned.
int32_t VXDEC_ParseContainer(const uint8_t* buf, int32_t size, const char* const* codes, int32_t maxWidth,
                             int32_t maxHeight, VXDEC_Container* out) {
    if (buf == nullptr || size < int32_t(VXDEC_CONTAINER_HEADER)) return VXDEC_HDR_SHORT;
    bool known = false;
    for (const char* const* c = codes; *c != nullptr; c++)
        if (std::memcmp(buf + 8, *c, 4) == 0) known = true;
    if (!known) return VXDEC_HDR_CODE;
    int32_t w = int32_t(buf[12] | (buf[13] << 8)), hh = int32_t(buf[14] | (buf[15] << 8));
    // The limits are tested on the rounded sizes: a width of 49 becomes 64 and passes, while a
    // height of 1080 becomes 1088 and needs `maxHeight` of at least 1088.
    w = (w + 15) & ~15;
    hh = (hh + 15) & ~15;
    int32_t r = 0;
    if (w < 64 || w > maxWidth) r |= VXDEC_HDR_WIDTH;
    if (hh < 64 || hh > maxHeight) r |= VXDEC_HDR_HEIGHT;
    out->width16 = uint32_t(w);
    out->height16 = uint32_t(hh);
    out->word24 = VXDEC_Rd(buf, 24);
    return r;
}

uint32_t VXDEC_TiledPitch(int16_t t) {
    if (t == MFI_MEMTYPE_TILED8) return 16384;
    if (t == MFI_MEMTYPE_TILED16 || t == MFI_MEMTYPE_TILED32) return 32768;
    return 0;
}

uint32_t VXDEC_BufferRegion(uint32_t inAddr, int16_t inType, uint32_t yAddr, int16_t yType, uint32_t uvAddr,
                            int16_t uvType) {
    uint32_t r = 7;
    // The shift by 29 leaves address bits 31 to 29, so 0x60000000 gives region 3.
    if (yType >= MFI_MEMTYPE_TILED8 && yType <= MFI_MEMTYPE_TILED32) r = yAddr >> 29;
    else if (uvType >= MFI_MEMTYPE_TILED8 && uvType <= MFI_MEMTYPE_TILED32) r = uvAddr >> 29;
    if (inType == MFI_MEMTYPE_TILEDPAGE) r = inAddr >> 29;
    if (yType == MFI_MEMTYPE_TILEDPAGE) r = yAddr >> 29;
    if (uvType == MFI_MEMTYPE_TILEDPAGE) r = uvAddr >> 29;
    return r;
}

void VXDEC_StatusTableReset(uint8_t* table, uint32_t* addressWord, uint32_t address, bool realVideo) {
    if (addressWord != nullptr) *addressWord = address;
    for (int k : {0, 1, 2, 3, 8, 9, 10, 11}) table[k] = 1;
    // Has to follow the loop above, which sets both bytes to 1.
    if (realVideo) table[1] = table[9] = 0;
    table[16] = 2;
    for (int k = 24; k <= 248; k += 8) table[k] = 2;
}

void VXDEC_FillPicture(MFI_VideoBufDesc* d, const MFI_SingleBufDesc& y, const MFI_SingleBufDesc& uv, int32_t pitchY,
                       int32_t pitchUV, int32_t pad, int32_t w, int32_t h, int32_t aw, int32_t ah, int32_t frameType,
                       int32_t frameStatus) {
    // Clears the whole descriptor, so fields not set here, such as the extended error, must be
    // written after this call.
    std::memset(d, 0, sizeof *d);
    d->numPlanes = 2;
    d->dataLayout = 1;
    d->planeDesc[0] = y;
    d->planeDesc[1] = uv;
    d->imagePitch[0] = pitchY;
    d->imagePitch[1] = pitchUV;
    d->imageRegion = MFI_Rect{pad, pad, w + pad, h + pad};
    d->activeFrameRegion = MFI_Rect{pad, pad, aw + pad, ah + pad};
    d->frameType = frameType;
    d->topFieldFirstFlag = 1;
    d->frameStatus = frameStatus;
    d->chromaFormat = 9;
    d->rangeMappingLuma = d->rangeMappingChroma = -1;
}

// Also records the mode in `out`. In mode 2 the caller must have set the pointer beforehand; every
// other value selects the embedded descriptor.
MFI_VideoBufDesc* VXDEC_DisplayDesc(VIDDEC3_OutArgs* out, int32_t mode) {
    out->displayBufsMode = mode;
    return mode == 2 ? out->displayBufs.pBufDesc[0] : &out->displayBufs.bufDesc[0];
}

void VXDEC_IdsStart(VXDEC_Ids* s, uint32_t id) {
    uint32_t z = s->k == 0 ? 1u : 0u;
    s->candidate = id;
    // For k 0 or 1 this is the slot whose index differs from the parity of n, so the slot at n & 1
    // still holds what an earlier frame left for VXDEC_IdsEnd to free. With k 0 and n 3, the id
    // goes to S[0] and S[1] is freed.
    s->S[(z ^ (s->n + s->k)) & 1u] = id;
}

void VXDEC_IdsEnd(VXDEC_Ids* s, uint32_t id, bool inter, bool refresh, bool repeat, int32_t* out, int32_t* freeIds) {
    uint32_t z = s->k == 0 ? 1u : 0u;
    uint32_t n = s->n;
    out[0] = int32_t(s->candidate);
    freeIds[0] = int32_t(s->S[n & 1u]);
    freeIds[1] = 0;
    if (repeat) {
        // The last reference picture is shown again; the previous frame's
        // buffer (displayed already) and this call's own are free.
        out[0] = int32_t(s->G);
        // Packs the ids without a gap, as a zero ends the list. With two ids the terminator lands
        // in freeIds[2], so the array needs three entries. G and L stay as they are, because the
        // reference is still held.
        uint32_t k = 0;
        if (s->S[n & 1u] != 0) freeIds[k++] = int32_t(s->S[n & 1u]);
        freeIds[k++] = int32_t(id);
        freeIds[k] = 0;
        s->S[n & 1u] = 0;
        // This slot holds the call's own id, freed just above; left in place, it would be handed
        // back a second time.
        s->S[(z ^ (n + s->k)) & 1u] = 0;
        s->candidate = 0;
        s->n = n + 1;
        return;
    }
    // A frame that is not a reference keeps its id in the table. With k 0, the next frame end
    // finds it at its own n & 1 and frees it.
    if (inter && !refresh) {
        s->candidate = 0;
        s->S[n & 1u] = 0;
        s->n = n + 1;
        return;
    }
    uint32_t P = s->G;
    s->G = id;
    // With k 0 this holds only while n equals L; after a refresh n has moved past L, and the next
    // one takes the other branch.
    if (s->k + 1 > n - s->L) {
        s->S[(((s->L + s->k) & 1u) != z) ? 1 : 0] = P;
    } else {
        // The replaced reference joins the freed ids, using the first entry if empty and never
        // appearing twice. Example with k 0, n 3, L 1, G 2, S[1] 3 and new id 4: ids 3 and 2 are
        // freed and G becomes 4.
        if (freeIds[0] == 0) freeIds[0] = int32_t(P);
        else if (int32_t(P) != freeIds[0]) freeIds[1] = int32_t(P);
        s->S[((s->L + s->k) ^ z) & 1u] = 0;
    }
    // The current id now lives in G; leaving it in the table too would free a picture still used
    // as reference.
    s->S[(z ^ (s->k + n)) & 1u] = 0;
    s->L = n;
    s->candidate = 0;
    s->S[n & 1u] = 0;
    s->n = n + 1;
}

// An id can sit in both a slot and G, so duplicates and zeros are dropped. `ids` needs room for
// three; n, L and the candidate are not reset.
uint32_t VXDEC_IdsHeld(VXDEC_Ids* s, int32_t* ids) {
    uint32_t k = 0;
    for (uint32_t v : {s->S[0], s->S[1], s->G}) {
        bool dup = false;
        for (uint32_t j = 0; j < k; j++) dup = dup || ids[j] == int32_t(v);
        if (v != 0 && !dup) ids[k++] = int32_t(v);
    }
    s->S[0] = s->S[1] = s->G = 0;
    return k;
}

uint32_t VXDEC_VpFrameEnd(VXDEC_Ids* ids, uint32_t id, const MFI_SingleBufDesc& y, const MFI_SingleBufDesc& uv,
                          const VXDEC_VpFrame& f, VIDDEC3_OutArgs* out) {
    int32_t outId[1], freeIds[3] = {0, 0, 0};
    VXDEC_IdsEnd(ids, id, f.inter, f.refresh, f.repeat, outId, freeIds);
    uint32_t err = f.err;
    // Added before the status is derived, so a repeat is never reported as error-free: it gets 2,
    // or 1 with a corrupted header.
    if (f.repeat) err |= MFI_EXTERR_APPLIEDCONCEALMENT;
    int32_t status = (err & MFI_EXTERR_CORRUPTEDHEADER) ? 1 : err != 0 ? 2 : 0;
    MFI_SingleBufDesc py = y, puv = uv;
    // Only the plane addresses come from `shown`; memory type and the other fields are those of
    // this call's buffers. The address is stored under the same condition that makes VXDEC_IdsEnd
    // update G, which keeps the shown id and picture paired.
    if (f.repeat) {
        py.buf = reinterpret_cast<int8_t*>(uintptr_t(VXDEC_Rd(f.shown, 0)));
        puv.buf = reinterpret_cast<int8_t*>(uintptr_t(VXDEC_Rd(f.shown, 4)));
    } else if (!f.inter || f.refresh) {
        VXDEC_Wr(f.shown, 0, uint32_t(uintptr_t(y.buf)));
        VXDEC_Wr(f.shown, 4, uint32_t(uintptr_t(uv.buf)));
    }
    py.bufSize.bytes = f.lumaWidth * f.height;
    puv.bufSize.bytes = f.lumaWidth * f.height / 2;
    VXDEC_FillPicture(&out->decodedBufs, py, puv, f.pitchY, f.pitchUV, 48, f.width, f.pictureHeight, f.activeWidth,
                      f.activeHeight, f.inter ? 1 : 0, status);
    out->decodedBufs.extendedError = int32_t(err);
    MFI_VideoBufDesc* disp = VXDEC_DisplayDesc(out, f.displayBufsMode);
    // Copied after the extended error is set, so both descriptors carry it. Without a display
    // descriptor the ids are still returned.
    if (disp != nullptr) *disp = out->decodedBufs;
    out->outputID[0] = outId[0];
    out->outputID[1] = 0;
    for (int k = 0; k < 3; k++) out->freeBufID[k] = freeIds[k];
    out->outBufsInUseFlag = 1;
    out->extendedError = int32_t(err);
    return err;
}

void VXDEC_Descriptors(IRES_ResourceDescriptor* d, IRES_VXACC2_ProtocolArgs* accelArgs,
                       IRES_TILEDMEMORY_ProtocolArgs* traceArgs, IRES_Handle accel, IRES_Handle trace,
                       uint32_t traceSize) {
    // Static because the descriptors keep its address after the return. The two argument records
    // are referenced the same way, so the caller must keep them alive as long as the descriptors
    // are used.
    static IRES_ProtocolRevision rev = {1, 0, 0};
    *accelArgs = IRES_VXACC2_ProtocolArgs{12, IRES_SCRATCH, VXACC2_ID_LATE_ACQUIRE};
    d[0] = {IRES_VXACC2_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(accelArgs), &rev, accel};
    if (traceSize == 0) return;
    *traceArgs = IRES_TILEDMEMORY_ProtocolArgs{28, IRES_PERSISTENT, IRES_TILEDMEMORY_1D, IRES_TILEDMEMORY_PAGE,
                                               traceSize, 0, 32};
    d[1] = {IRES_TILEDMEMORY_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(traceArgs), &rev, trace};
}

// Reads descriptor 1, so call it only when VXDEC_Descriptors was given a nonzero `traceSize`, and
// pass the same size, since that many bytes are cleared. `kept` is written only on success.
uint8_t* VXDEC_TraceBuffer(IRES_ResourceDescriptor* d, IRES_TILEDMEMORY_Handle* kept, uint32_t traceSize) {
    auto* t = reinterpret_cast<IRES_TILEDMEMORY_Handle>(d[1].handle);
    if (t == nullptr || t->memoryBaseAddress == nullptr) return nullptr;
    *kept = t;
    std::memset(t->memoryBaseAddress, 0, traceSize);
    return static_cast<uint8_t*>(t->memoryBaseAddress);
}

void VXDEC_VpBufInfo(MFI_BufInfo* bi, int32_t maxW, int32_t maxH, int32_t w, int32_t h, bool mode2) {
    *bi = MFI_BufInfo{};
    bi->minNumInBufs = 1;
    bi->minInBufSize[0].bytes = maxW * maxH * 3 / 2;
    bi->minNumOutBufs = mode2 ? 3 : 2;
    bi->minOutBufSize[0].tileMem = {w, h};
    bi->minOutBufSize[1].tileMem = {w, h / 2};
    bi->outBufMemoryType[0] = MFI_MEMTYPE_TILED8;
    bi->outBufMemoryType[1] = MFI_MEMTYPE_TILED16;
    if (mode2) {
        // For 1280 x 720 this is 144 * 80 * 720 = 8294400 bytes. The division truncates, so `w`
        // should be a multiple of 16.
        bi->minOutBufSize[2].bytes = 144 * (w / 16) * h;
        bi->outBufMemoryType[2] = MFI_MEMTYPE_RAW;
    }
    bi->minNumBufSets = 1;
}

void VXDEC_TraceEvent(IRES_VXACC2_Handle h, uint32_t recordOff, uint8_t code, uint32_t room) {
    volatile uint8_t* count = VXDEC_AccelByte(h, recordOff + 20);
    uint8_t n = *count;
    // A full record drops the code but still counts the event: with `room` 4, the fifth event
    // stores nothing and the count becomes 5. A reader must therefore limit the count to `room`.
    if (n < room) *VXDEC_AccelByte(h, recordOff + 24 + n) = code;
    *count = uint8_t(n + 1);
}

} // extern "C"
