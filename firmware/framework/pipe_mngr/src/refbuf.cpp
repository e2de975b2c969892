// Reference-counted blocks (see refbuf.h).
#define VKMM_OSAL_TRACE_FILE "src/refbuf"
#include "refbuf.h"

#include <string.h>

#include "msp_tools.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// A new block starts with one reference: count_of takes bits 8 to 23, and (0x77000177 >> 8) &
// 0xFFFF is 1, so a single release frees it.
constexpr uint32_t kFreshTag = 0x77000177u;

uint32_t count_of(uint32_t tag) { return (tag >> 8) & 0xFFFFu; }
uint32_t with_count(uint32_t count) { return REFBUF_TAG | (count & 0xFFFFu) << 8; }

// Clears the h bytes ahead of the payload, then stores the block's start in the word just below
// the returned pointer, where RefBuf_Header reads it back. Clearing must come first, or it would
// wipe that word and the tag. The payload itself is not cleared here.
void* finish(uint8_t* raw, uint32_t h) {
    if (!raw) return nullptr;
    memset(raw, 0, h);
    reinterpret_cast<uint32_t*>(raw + h)[-1] = uint32_t(uintptr_t(raw));
    reinterpret_cast<REFBUF_HEADER*>(raw)->nTag = kFreshTag;
    return raw + h;
}

uint32_t align_of(uint32_t a) { return a < 4 ? 4 : a; }

// Keeps nSize + h from wrapping in 32 bits: with h = 40 the largest size accepted is 0xFFFFFFD7.
bool fits(uint32_t size, uint32_t h) { return size <= 0xFFFFFFFFu - h; }

void add_ref(REFBUF_HEADER* hdr, const void* pMem);

}  // namespace

extern "C" {

// Rounds 40 up to a multiple of the alignment, so the payload is aligned like the block: 4 gives
// 40, 16 gives 55 / 16 * 16 = 48, 64 gives 64.
uint32_t RefBuf_HeaderSize(uint32_t nAlign) {
    const uint32_t a = align_of(nAlign);
    return (a + 39) / a * a;
}

REFBUF_HEADER* RefBuf_Header(void* pMem) {
    if (!pMem) return nullptr;
    return reinterpret_cast<REFBUF_HEADER*>(uintptr_t(static_cast<uint32_t*>(pMem)[-1]));
}

void* RefBuf_AllocAligned(uint32_t nSize, uint32_t nAlign, uint32_t nMemType, void* pToolsMem) {
    const uint32_t a = align_of(nAlign), h = RefBuf_HeaderSize(a);
    if (!fits(nSize, h)) return nullptr;
    return finish(static_cast<uint8_t*>(Tools_MemAlloc(nSize + h, 1, a, nMemType & 0xFF, static_cast<TOOLS_MEM_DESC*>(pToolsMem))), h);
}

void* RefBuf_Alloc(uint32_t nSize, uint32_t nAlign, uint32_t nMemType, void* hHeap) {
    const uint32_t a = align_of(nAlign), h = RefBuf_HeaderSize(a);
    if (!fits(nSize, h)) return nullptr;
    return finish(static_cast<uint8_t*>(VKMM_OSAL_Malloc(nSize + h, 1, a, nMemType, hHeap)), h);
}

void RefBuf_AddRef(void* pMem) { add_ref(RefBuf_Header(pMem), pMem); }

void RefBuf_AddRefHeader(REFBUF_HEADER* pHeader) { add_ref(pHeader, pHeader); }

}  // extern "C"

namespace {

void add_ref(REFBUF_HEADER* hdr, const void* pMem) {
    if (!hdr) return;
    // An interrupt between reading and writing the tag could lose a count. The trace waits until
    // interrupts are restored.
    const unsigned key = Thalos_HwiDisable();
    const uint32_t count = count_of(hdr->nTag);
    const bool full = count >= REFBUF_MAX_REFS;
    if (!full) hdr->nTag = with_count(count + 1);
    Thalos_HwiRestore(key);
    if (full) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "RefBuf_AddRef: block %p holds 65535 references", pMem);
}

}  // namespace

extern "C" {

void osal_memblock_release(REFBUF_HEADER* hdr) {
    if (!hdr) return;
    const unsigned key = Thalos_HwiDisable();
    // A header without the tag, such as one cleared below, is left untouched.
    if ((hdr->nTag & REFBUF_TAG_MASK) == REFBUF_TAG) {
        const uint32_t count = (count_of(hdr->nTag) - 1) & 0xFFFFu;
        if (count != 0) {
            hdr->nTag = with_count(count);
        } else {
            // Released before its children, so a child that names this
            // block again finds it gone.
            hdr->nTag = 0;
            // Nested calls restore the state they found, so interrupts stay off until the
            // outermost release ends.
            for (int i = REFBUF_CHILDREN - 1; i >= 0; --i)
                if (hdr->aChildren[i]) osal_memblock_release(reinterpret_cast<REFBUF_HEADER*>(uintptr_t(hdr->aChildren[i])));
            VKMM_OSAL_Free(hdr);
        }
    }
    Thalos_HwiRestore(key);
}

void RefBuf_Release(void* pMem) { osal_memblock_release(RefBuf_Header(pMem)); }

}  // extern "C"
