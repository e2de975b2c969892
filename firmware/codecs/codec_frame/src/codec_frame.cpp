// The shared part of the codec libraries (see codec_frame.h).
#include "codec_frame.h"

#include <cstring>

#include "hw_access.h"
#include "mvxhd_access.h"
#include "vkmm_osal.h"

extern "C" {

uint32_t CodecFrame_ReloadFlags(uint32_t reload) {
    // Reload value 2 yields 7, all three load bits; 1 yields only the stream bit; every other
    // value yields 0, so nothing is loaded.
    if (reload == 2) return CODECFRAME_LOAD_STREAM | CODECFRAME_LOAD_TABLES | CODECFRAME_LOAD_IMAGES;
    if (reload == 1) return CODECFRAME_LOAD_STREAM;
    return 0;
}

void CodecFrame_EventsClear(CodecFrame_EventQueue* q) {
    q->writeIndex = 0;
    q->readIndex = 0;
    q->count = 0;
}

void CodecFrame_EventPut(CodecFrame_EventQueue* q, uint8_t e) {
    q->entry[q->writeIndex] = e;
    q->writeIndex = uint8_t((q->writeIndex + 1u) % CODECFRAME_EVENTS);
    // The count wraps with the indices: with 127 events unread, one more put returns it to 0,
    // which CodecFrame_EventGet takes as empty. The reader must therefore keep the backlog below
    // 128.
    q->count = uint16_t((q->count + 1u) % CODECFRAME_EVENTS);
}

bool CodecFrame_EventGet(CodecFrame_EventQueue* q, uint8_t* e) {
    if (q->count == 0) return false;
    *e = q->entry[q->readIndex];
    q->readIndex = uint8_t((q->readIndex + 1u) % CODECFRAME_EVENTS);
    q->count = uint16_t(q->count - 1u);
    return true;
}

IRES_Status CodecFrame_Activate(uint8_t* flag) {
    if (*flag) return CODECFRAME_ALREADY;
    *flag = 1;
    return IRES_OK;
}

IRES_Status CodecFrame_Deactivate(uint8_t* flag) {
    if (!*flag) return IRES_ENORESOURCE;
    *flag = 0;
    return IRES_OK;
}

bool CodecFrame_CopyBlocks(IRES_VXACC2_Handle h, const CodecFrame_Block* blocks, uint32_t n, bool in) {
    bool ok = true;
    for (uint32_t k = 0; k < n; k++) {
        // Even blocks use descriptor 0 and odd ones descriptor 1; the same number selects the
        // error bit tested below.
        uint32_t d = k & 1u;
        if (in) MVXHD_CopyIn(h, blocks[k].offset, blocks[k].ext, blocks[k].size, d);
        else MVXHD_CopyOut(h, blocks[k].ext, blocks[k].offset, blocks[k].size, d);
        // A refused block only marks the result: the remaining blocks are still attempted, so
        // false does not mean that nothing was copied.
        if (hw_read32(h->registerBaseAddress + MVXHD_MBX_ERROR) & (1u << d)) ok = false;
    }
    return ok;
}

bool CodecFrame_ImagesAcquire(CodecFrame_ImageSet* set) {
    if (set->users > 0) {
        set->users++;
        return true;
    }
    uint32_t total = 0;
    for (uint32_t k = 0; k < set->count && k < 16; k++) {
        set->offsets[k] = total;
        // Each image starts on a 32-byte boundary, matching the alignment asked of the allocation:
        // a 33-byte image takes 64 bytes.
        total += (set->images[k].size + 31u) & ~31u;
    }
    set->copy = static_cast<uint8_t*>(VKMM_OSAL_Malloc(total, 1, 32, 0, nullptr));
    // The user count is still 0 here, so a later acquire tries the allocation again.
    if (set->copy == nullptr) return false;
    for (uint32_t k = 0; k < set->count && k < 16; k++)
        std::memcpy(set->copy + set->offsets[k], set->images[k].data, set->images[k].size);
    set->users = 1;
    return true;
}

void CodecFrame_ImagesRelease(CodecFrame_ImageSet* set) {
    // Without this check an unmatched release would wrap the unsigned count.
    if (set->users == 0) return;
    if (--set->users == 0) {
        VKMM_OSAL_Free(set->copy);
        set->copy = nullptr;
    }
}

bool CodecFrame_Version(const uint8_t* stored, uint32_t len, uint8_t shift, int8_t* dst, int32_t dstSize) {
    // The sign is tested before the cast, since -1 would otherwise pass as 4294967295.
    if (dst == nullptr || dstSize < 0 || uint32_t(dstSize) < len + 1) return false;
    for (uint32_t k = 0; k < len; k++) dst[k] = int8_t(uint8_t(stored[k] - shift));
    dst[len] = 0;
    return true;
}

void CodecFrame_Scramble(const char* text, uint32_t len, uint8_t shift, uint8_t* out) {
    for (uint32_t k = 0; k < len; k++) out[k] = uint8_t(uint8_t(text[k]) + shift);
}

void CodecFrame_TraceInit(CodecFrame_Trace* t, uint8_t* buffer, uint32_t headerSize, uint32_t recordSize,
                          uint32_t records) {
    t->buffer = buffer;
    t->headerSize = headerSize;
    t->recordSize = recordSize;
    // At least one record, because CodecFrame_TraceWrite takes a remainder by this number.
    t->records = records == 0 ? 1 : records;
    t->writePos = headerSize;
    t->used = 0;
    t->lastIndex = -1;
    t->wrapped = 0;
}

bool CodecFrame_TraceWrite(CodecFrame_Trace* t, const void* record) {
    t->lastIndex = int32_t((uint32_t(t->lastIndex + 1)) % t->records);
    if (t->buffer != nullptr) std::memcpy(t->buffer + t->writePos, record, t->recordSize);
    t->writePos += t->recordSize;
    // Taken before the position is reset, so it ends at the full ring size. With a 16-byte header
    // and two 8-byte records it goes 24, 32 and then stays at 32, while writing resumes at 16.
    if (!t->wrapped) t->used = t->writePos;
    bool notFull = t->writePos < t->headerSize + t->recordSize * t->records;
    if (!notFull) {
        t->writePos = t->headerSize;
        t->wrapped = 1;
    }
    return notFull;
}

} // extern "C"
