// Heap blocks with a header and a guard byte, memory helpers and the
// virtual-to-physical translation.
//
// A block of size S and alignment A, in a kernel allocation of T + 4 bytes
// aligned to A:
//   [pad (A > 16: A - 16, rounded down to 4)] [S] [heap] [0xABCD0000 | pad] [T]
//   [S data bytes] [0xBA]
// with T = S + A when A > 16, else S + 16. The caller's pointer is the data.
#include <string.h>

#include "hw_access.h"
#include "kbx.h"
#include "vkmm_osal_priv.h"

#define VKMM_OSAL_TRACE_FILE "thalos6/src/vkmm_osal_memory"

extern "C" {

namespace {

constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kTag = 0xABCD0000u;
constexpr uint32_t kTagMask = 0xFFFF0000u;
constexpr uint8_t kGuard = 0xBA;

uint32_t g_memCount;  // live blocks
uint32_t g_memUsage;  // sum of their accounted sizes

struct BlockHeader {
    uint32_t size;
    void* heap;
    uint32_t tagPad;
    uint32_t accounted;
};
static_assert(sizeof(BlockHeader) == kHeaderSize, "the header is four 32-bit words");

BlockHeader* header_of(void* data) { return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(data) - kHeaderSize); }

// Address-translation unit of the M3 subsystem.
constexpr uint32_t kAtuIndex = 0x40002050;
constexpr uint32_t kAtuVirt = 0x40002068;
constexpr uint32_t kAtuPhys = 0x4000206C;
constexpr uint32_t kAtuIndexShift = 4;
constexpr uint32_t kAtuIndexMask = 0x3Fu << kAtuIndexShift;
constexpr uint32_t kAtuEntries = 32;
constexpr uint32_t kPageSize[4] = {0x100000, 0x10000, 0x1000, 0x1000000};
constexpr uint32_t kTiledStart = 0x60000000;
constexpr uint32_t kTiledEnd = 0x80000000;

} // namespace

void* VKMM_OSAL_Malloc(uint32_t size, uint32_t contiguous, uint32_t alignment, uint32_t memType, void* heap) {
    (void)contiguous;
    (void)memType;
    uint32_t pad = alignment > kHeaderSize ? alignment - kHeaderSize : 0;
    uint64_t accounted = (uint64_t)size + (alignment > kHeaderSize ? alignment : kHeaderSize);
    void* block = nullptr;
    // A size whose block would not fit in 32 bits is refused like an
    // exhausted heap (the 32-bit sum would wrap and the guard land outside).
    if (accounted + 4 <= UINT32_MAX)
        block = Thalos_MemAlloc(static_cast<Thalos_IHeap*>(heap), (size_t)accounted + 4, alignment);
    if (!block) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "Memory Allocation failed!!!");
        return nullptr;
    }
    ++g_memCount;
    g_memUsage += (uint32_t)accounted;
    auto* h = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(block) + (pad & ~3u));
    h->size = size;
    h->heap = heap;
    h->tagPad = kTag | (pad & 0xFFFFu);
    h->accounted = (uint32_t)accounted;
    uint8_t* data = reinterpret_cast<uint8_t*>(h + 1);
    data[size] = kGuard;
    return data;
}

void VKMM_OSAL_Free(void* ptr) {
    if (!ptr) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "VKMM_OSAL_Free called on NULL pointer");
        return;
    }
    BlockHeader* h = header_of(ptr);
    if ((h->tagPad & kTagMask) != kTag) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "VKMM_OSAL_Free called with Corrupted pointer");
        return;
    }
    // The tag goes first: a second free of this pointer is refused above.
    uint32_t pad = h->tagPad & 0xFFFFu;
    h->tagPad = pad;
    if (static_cast<uint8_t*>(ptr)[h->size] != kGuard) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "VKMM_OSAL_Free called with Corrupted buffer 0x%08x",
                                (unsigned)(uintptr_t)ptr);
        return;
    }
    uint32_t accounted = h->accounted;
    uint8_t* block = static_cast<uint8_t*>(ptr) - kHeaderSize - (pad & ~3u);
    Thalos_MemFree(static_cast<Thalos_IHeap*>(h->heap), block, (size_t)accounted + 4);
    --g_memCount;
    g_memUsage -= accounted;
}

VKMM_OSAL_STATUS VKMM_OSAL_ReleaseMemory(void* ptr) {
    VKMM_OSAL_Free(ptr);
    return VKMM_OSAL_ERR_NONE;
}

VKMM_OSAL_STATUS VKMM_OSAL_Memcpy(void* dst, const void* src, uint32_t size) {
    if (!dst || !src) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "NULL pointers supplied to memcpy");
        return VKMM_OSAL_ERR_PARAMETER;
    }
    memcpy(dst, src, size);
    return VKMM_OSAL_ERR_NONE;
}

VKMM_OSAL_STATUS VKMM_OSAL_Memset(void* buf, uint8_t value, uint32_t size) {
    memset(buf, value, size);
    return VKMM_OSAL_ERR_NONE;
}

uint32_t VKMM_OSAL_GetMemCounter(void) { return g_memCount; }
uint32_t VKMM_OSAL_GetMemUsage(void) { return g_memUsage; }

uint32_t VirtToPhys(uint32_t virtAddr) {
    if (virtAddr >= kTiledStart && virtAddr < kTiledEnd) return virtAddr;
    uint32_t result = 0xFFFFFFFFu;
    bool found = false;
    unsigned key = Thalos_HwiDisable();
    uint32_t savedIndex = hw_read32(kAtuIndex);
    for (uint32_t i = 0; i < kAtuEntries; ++i) {
        hw_write32(kAtuIndex, (savedIndex & ~kAtuIndexMask) | (i << kAtuIndexShift));
        uint32_t virtWord = hw_read32(kAtuVirt);
        uint32_t physWord = hw_read32(kAtuPhys);
        uint32_t virtBase = virtWord & 0xFFFFF000u;
        uint32_t physBase = physWord & 0xFFFFF000u;
        // The end address of an entry belongs to it as well.
        if (virtAddr >= virtBase && virtAddr - virtBase <= kPageSize[virtWord & 3u]) {
            result = physBase + (virtAddr - virtBase);
            found = true;
            break;
        }
    }
    if (!found)
        Kbx_SystemPrintf("ERROR: Virtual Address supplied to VirtToPhys cannot befound in static memory map\n");
    hw_write32(kAtuIndex, savedIndex);
    Thalos_HwiRestore(key);
    return result;
}

} // extern "C"
