// Shared regions: the region table, pointer conversions, reservations at the
// start of a region, and the region heaps.
#include "SharedRegion.h"

#include <cstring>

#include "HeapMemMP.h"
#include "MultiProc.h"
#include "SharedRegion_internal.h"
#include "kbx.h"

namespace {

// This processor's own record of a region: the table entry plus two values it builds up itself.
// reservedSize doubles as the offset of the next reservation and, once reserving is done, of the
// region's heap.
struct Region {
    SharedRegion_Entry entry;
    uint32_t reservedSize;
    HeapMemMP_Handle heap;
};

void* fw_addr(uint32_t a) { return reinterpret_cast<void*>(uintptr_t(a)); }

// The build's table; the host uses the same addresses as the M3 cores.
Region g_regions[SharedRegion_NUMENTRIES] = {
    {{fw_addr(0xA0000000u), 0x54000u, 3, 1, 0, 128, 1, "ipc_shm"}, 0, nullptr},
    {{fw_addr(0xA0054000u), 0xAC000u, 3, 1, 0, 128, 1, "ipc_shm2"}, 0, nullptr},
    {{nullptr, 0, 0, 0, 1, 128, 1, "null"}, 0, nullptr},
    {{nullptr, 0, 0, 0, 1, 128, 1, "null"}, 0, nullptr},
};

// The id is unsigned, so the one upper bound is enough; SharedRegion_INVALIDREGIONID (0xFFFF)
// fails here too.
void check_id(uint16_t id) {
    KBX_ASSERT(id < SharedRegion_NUMENTRIES, "A_idTooLarge", "id cannot be larger than numEntries");
}

uintptr_t base_of(const Region& r) { return reinterpret_cast<uintptr_t>(r.entry.base); }

// SharedRegion_reserve turns this value into a bit mask, so a cache line larger than 8 must be a
// power of two.
uint32_t min_align(const Region& r) {
    return r.entry.cacheLineSize > SharedRegion_DEFAULTALIGN ? r.entry.cacheLineSize
                                                             : SharedRegion_DEFAULTALIGN;
}

}  // namespace

extern "C" {

// Size 0 leaves only the region and offset checks, so an offset equal to the region's length still
// gives null.
void* SharedRegion_toAddress(SharedRegionPtr ptr) {
    return SharedRegion_toAddressChecked(ptr, 0);
}

void* SharedRegion_toAddressChecked(SharedRegionPtr ptr, uint32_t size) {
    if (ptr == SharedRegion_INVALIDSRPTR) return nullptr;
    // Shifting a 32-bit value right by 30 leaves 0 to 3, so the index cannot leave the four-entry
    // table. For example, 0x40000100 is region 1, offset 0x100, which becomes 0xA0054100.
    const Region& r = g_regions[ptr >> SharedRegion_IDSHIFT];
    uint32_t off = ptr & SharedRegion_OFFSETMASK;
    // The pointer usually comes from a record another processor wrote: it
    // must name a valid region and stay inside it.
    if (!r.entry.isValid || off >= r.entry.len || size > r.entry.len - off) return nullptr;
    return reinterpret_cast<void*>(base_of(r) + off);
}

SharedRegionPtr SharedRegion_toSharedPtr(const void* addr, uint16_t regionId) {
    // Null is answered before the id is checked, so a null address is accepted with any region id.
    if (!addr) return SharedRegion_INVALIDSRPTR;
    check_id(regionId);
    const Region& r = g_regions[regionId];
    uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    // Testing against the base first keeps the unsigned subtraction from wrapping. 0xA0054000
    // passed with region 0 gives 0x54000, equal to the length, and is rejected.
    if (a < base_of(r) || a - base_of(r) >= r.entry.len) {
        KBX_ASSERT(false, "A_addrOutOfRange", "Address is out of region id's range");
        return SharedRegion_INVALIDSRPTR;
    }
    return SharedRegionPtr(a - base_of(r)) | (SharedRegionPtr(regionId) << SharedRegion_IDSHIFT);
}

uint16_t SharedRegion_findRegion(const void* addr) {
    uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    for (uint16_t i = 0; i < SharedRegion_NUMENTRIES; ++i) {
        // Interrupts are off for one entry at a time, so its fields are read together while
        // interrupts can still run between entries.
        unsigned key = Thalos_HwiDisable();
        const Region& r = g_regions[i];
        bool hit = r.entry.isValid && a >= base_of(r) && a - base_of(r) < r.entry.len;
        Thalos_HwiRestore(key);
        if (hit) return i;
    }
    return SharedRegion_INVALIDREGIONID;
}

int SharedRegion_copyEntry(uint16_t regionId, SharedRegion_Entry* entry) {
    KBX_ASSERT(entry != nullptr, "A_nullArgument", "Required argument is null");
    check_id(regionId);
    *entry = g_regions[regionId].entry;
    return SharedRegion_S_SUCCESS;
}

bool SharedRegion_isCacheEnabled(uint16_t regionId) {
    check_id(regionId);
    return g_regions[regionId].entry.cacheEnable != 0;
}

uint32_t SharedRegion_getCacheLineSize(uint16_t regionId) {
    check_id(regionId);
    return g_regions[regionId].entry.cacheLineSize;
}

Thalos_IHeap* SharedRegion_getHeap(uint16_t regionId) {
    check_id(regionId);
    HeapMemMP_Handle h = g_regions[regionId].heap;
    return h ? HeapMemMP_getIHeap(h) : nullptr;
}

uint32_t SharedRegion_getMinAlign(uint16_t regionId) {
    check_id(regionId);
    return min_align(g_regions[regionId]);
}

void* SharedRegion_reserve(uint16_t regionId, uint32_t size) {
    check_id(regionId);
    Region& r = g_regions[regionId];
    KBX_ASSERT(r.entry.isValid, "A_regionInvalid", "Region is invalid");
    uint32_t align = min_align(r);
    // Rounds up to a multiple of align: with 128, a size of 1 takes 0x80 bytes and 0x490 takes
    // 0x500.
    uint32_t rounded = (size + align - 1) & ~(align - 1);
    // The first test catches a rounding that wrapped: 0xFFFFFFF0 rounds to 0. The second keeps the
    // subtraction in the third from going below zero.
    KBX_ASSERT(rounded >= size && r.reservedSize <= r.entry.len && rounded <= r.entry.len - r.reservedSize,
               "A_reserveTooMuch", "Trying to reserve too much memory");
    void* block = reinterpret_cast<void*>(base_of(r) + r.reservedSize);
    r.reservedSize += rounded;
    return block;
}

uint32_t SharedRegion_getReservedSize(uint16_t regionId) {
    check_id(regionId);
    return g_regions[regionId].reservedSize;
}

// Clears only what has been reserved by the time of the call, so it belongs after the reservations
// and before anything is stored in them.
void SharedRegion_clearReserved(void) {
    uint16_t self = MultiProc_getLocalId();
    for (Region& r : g_regions) {
        if (!r.entry.isValid || r.entry.ownerProcId != self) continue;
        std::memset(r.entry.base, 0, r.reservedSize);
        // On a cached region the zeros must be written back, or the other processors could go on
        // reading the old contents.
        if (r.entry.cacheEnable)
            Thalos_CacheWriteBack(r.entry.base, r.reservedSize, Thalos_CacheType_ALL, true);
    }
}

int SharedRegion_createHeaps(void) {
    KBX_ASSERT(g_regions[0].entry.isValid, "A_region0Invalid", "Region zero is invalid");
    uint16_t self = MultiProc_getLocalId();
    int status = SharedRegion_S_SUCCESS;
    for (uint16_t i = 0; i < SharedRegion_NUMENTRIES; ++i) {
        Region& r = g_regions[i];
        // A region that already has a handle is skipped, so a repeated call creates only the heaps
        // still missing.
        if (!r.entry.isValid || r.entry.ownerProcId != self || !r.entry.createHeap || r.heap) continue;
        HeapMemMP_Params p;
        HeapMemMP_Params_init(&p);
        p.regionId = i;
        p.sharedAddr = reinterpret_cast<void*>(base_of(r) + r.reservedSize);
        // The buffer ends at the region's end, after the heap's own record.
        uint32_t free = r.entry.len - r.reservedSize;
        p.sharedBufSize = free;
        // Asking for the requirement with the whole free space as buffer shows the heap's overhead
        // as need - free. With 0x900 reserved in region 0, free is 0x53700 and the overhead 0x80,
        // which leaves a buffer of 0x53680.
        uint32_t need = HeapMemMP_sharedMemReq(&p);
        p.sharedBufSize = free - (need - free);
        r.heap = HeapMemMP_create(&p);
        if (!r.heap) status = SharedRegion_E_FAIL;
    }
    return status;
}

// A failing region does not stop the loop, and the status returned is that of the last region that
// failed. Heaps opened earlier keep their handles, so the call can be repeated until it gives 0.
int SharedRegion_openHeaps(void) {
    uint16_t self = MultiProc_getLocalId();
    int status = SharedRegion_S_SUCCESS;
    for (uint16_t i = 0; i < SharedRegion_NUMENTRIES; ++i) {
        Region& r = g_regions[i];
        uint16_t owner = r.entry.ownerProcId;
        if (!r.entry.isValid || owner == self || owner >= MultiProc_getCount() || !r.entry.createHeap ||
            r.heap)
            continue;
        HeapMemMP_Handle h = nullptr;
        // The heap is looked for right after this processor's own reservations, so they must add
        // up to the same size as the owner's had when it created the heap.
        int st = HeapMemMP_openByAddr(reinterpret_cast<void*>(base_of(r) + r.reservedSize), &h);
        if (st < 0 || !h)
            status = st < 0 ? st : SharedRegion_E_FAIL;
        else
            r.heap = h;
    }
    return status;
}

// Resets only this processor's bookkeeping; table entries and the contents of shared memory stay
// as they are.
void SharedRegion_resetForTest_P(void) {
    for (Region& r : g_regions) {
        r.reservedSize = 0;
        r.heap = nullptr;
    }
}

void SharedRegion_forgetHeapForTest_P(uint16_t regionId) {
    check_id(regionId);
    g_regions[regionId].heap = nullptr;
}

// The reserved size and heap handle lie outside the entry and survive the replacement, which lets
// a test change a region's owner midway.
void SharedRegion_setEntryForTest_P(uint16_t regionId, const SharedRegion_Entry* entry) {
    check_id(regionId);
    g_regions[regionId].entry = *entry;
}

}  // extern "C"
