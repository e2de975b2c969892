// Local, global and virtual memory.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "wince/platform.h"

namespace {

// Serves heap blocks from malloc and page regions from mmap behind the platform's Local, Global
// and Virtual calls. Each heap block has a header in front whose magic number tells later calls
// that the pointer came from here. The Global calls build on the Local ones and put a small cell
// in front of moveable blocks, so the handle stays the same while the block moves. The Virtual
// calls share one table of reservations under a lock: reserving maps pages without access,
// committing opens them, and decommitting or releasing undoes that.
constexpr SIZE_T kPage = 4096;
constexpr SIZE_T kGranule = 0x10000;

// Every block of LocalAlloc and GlobalAlloc carries its size in front.
struct Header {
    SIZE_T size;
    UINT flags;
    LONG locks;      // moveable global blocks
    uint32_t magic;
};
constexpr uint32_t kMagic = 0x4C4D454Du;

// Steps back one header from the caller's pointer and checks the magic. Null gives null, and so
// does a pointer whose preceding bytes do not match.
Header* header_of(void* p) {
    if (!p) return nullptr;
    auto* h = static_cast<Header*>(p) - 1;
    return h->magic == kMagic ? h : nullptr;
}

void* alloc_block(SIZE_T bytes, UINT flags) {
    // A request for 0 bytes still gets one byte after the header, so the pointer handed out lies
    // inside the allocation. The header keeps the requested size, 0, which is what LocalSize
    // reports.
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + (bytes ? bytes : 1)));
    if (!h) return nullptr;
    *h = Header{bytes, flags, 0, kMagic};
    if (flags & LMEM_ZEROINIT) std::memset(h + 1, 0, bytes);
    return h + 1;
}

// Moveable global blocks: the handle is the address of a cell that holds
// the block's address (the platform's own arrangement).
std::mutex g_m;   // guards the tables below; never held across a board wait
struct Region {
    SIZE_T bytes;
};
// Keyed by the granule-aligned base, with the rounded-up span as the size, so an ordered search
// can find the region around an address.
std::map<uintptr_t, Region> g_regions;   // VirtualAlloc reservations

} // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    void* p = alloc_block(bytes, flags);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}
HLOCAL LocalFree(HLOCAL mem) {
    if (!mem) return nullptr;
    Header* h = header_of(mem);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        // Handing the pointer back means failure; null means it was freed, or was null to begin
        // with.
        return mem;
    }
    h->magic = 0;
    std::free(h);
    return nullptr;
}
SIZE_T LocalSize(HLOCAL mem) {
    Header* h = header_of(mem);
    return h ? h->size : 0;
}
HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags) {
    Header* h = header_of(mem);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The block moves even when it shrinks. The old one is freed last, so a failed allocation
    // leaves it usable.
    void* n = alloc_block(bytes, flags);
    if (!n) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Copies the smaller of the two sizes: growing from 10 to 20 bytes copies 10, and the other 10
    // are zero if LMEM_ZEROINIT was given, because alloc_block cleared the whole new block first.
    std::memcpy(n, mem, h->size < bytes ? h->size : bytes);
    LocalFree(mem);
    return n;
}

namespace {
struct GlobalCell {
    void* block;
    uint32_t magic;
};
constexpr uint32_t kCellMagic = 0x474D4F56u;
GlobalCell* cell_of(HGLOBAL h) {
    auto* c = static_cast<GlobalCell*>(h);
    return c && c->magic == kCellMagic ? c : nullptr;
}
} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    void* block = alloc_block(bytes, flags);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A fixed block is its own handle, so the other Global calls test for a cell first and then
    // fall back to the plain block.
    if (!(flags & GMEM_MOVEABLE)) return block;
    return new GlobalCell{block, kCellMagic};
}
LPVOID GlobalLock(HGLOBAL mem) {
    if (GlobalCell* c = cell_of(mem)) {
        header_of(c->block)->locks++;
        return c->block;
    }
    if (header_of(mem)) return mem;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}
BOOL GlobalUnlock(HGLOBAL mem) {
    if (GlobalCell* c = cell_of(mem)) {
        Header* h = header_of(c->block);
        if (h->locks > 0) h->locks--;
        if (h->locks == 0) SetLastError(NO_ERROR);
        // The result tells whether locks remain. At zero it is FALSE with NO_ERROR set, which lets
        // a caller tell the last unlock from a failure.
        return h->locks > 0;
    }
    return FALSE;
}
HGLOBAL GlobalFree(HGLOBAL mem) {
    if (GlobalCell* c = cell_of(mem)) {
        LocalFree(c->block);
        c->magic = 0;
        delete c;
        return nullptr;
    }
    return LocalFree(mem);
}
SIZE_T GlobalSize(HGLOBAL mem) {
    if (GlobalCell* c = cell_of(mem)) return LocalSize(c->block);
    return LocalSize(mem);
}
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
    if (GlobalCell* c = cell_of(mem)) {
        void* n = LocalReAlloc(c->block, bytes, flags & LMEM_ZEROINIT);
        if (!n) return nullptr;
        // Only the cell changes, so the handle stays valid, but pointers from an earlier
        // GlobalLock no longer point at the block.
        c->block = n;
        return mem;
    }
    return LocalReAlloc(mem, bytes, flags);
}

static int prot_of(DWORD protect) {
    switch (protect & 0xFF) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY: return PROT_READ;
    default: return PROT_READ | PROT_WRITE;
    }
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protect) {
    if (bytes == 0 || !(type & (MEM_COMMIT | MEM_RESERVE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lk(g_m);
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    // A null address reserves even when only MEM_COMMIT was asked. A reservation ignores the
    // address passed in and takes whatever mmap gives.
    if (type & MEM_RESERVE || !address) {
        SIZE_T span = (bytes + kGranule - 1) & ~(kGranule - 1);
        // Over-map by one granule to place the region on a granule boundary.
        void* raw = mmap(nullptr, span + kGranule, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (raw == MAP_FAILED) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        uintptr_t r = reinterpret_cast<uintptr_t>(raw);
        // Trims the surplus at both ends. With a span of 0x20000 and raw at 0x70003000, base
        // becomes 0x70010000; 0xD000 bytes go in front and 0x3000 behind.
        uintptr_t base = (r + kGranule - 1) & ~(kGranule - 1);
        if (base > r) munmap(raw, base - r);
        if (r + span + kGranule > base + span) munmap(reinterpret_cast<void*>(base + span), r + span + kGranule - base - span);
        g_regions[base] = Region{span};
        a = base;
        if (!(type & MEM_COMMIT)) return reinterpret_cast<void*>(a);
    }
    // Commit pages of a reserved region.
    uintptr_t first = a & ~(kPage - 1);
    // Each page the range touches is included: 2 bytes at 0x10FFF run from 0x10000 to 0x12000, two
    // pages.
    uintptr_t last = (a + bytes + kPage - 1) & ~(kPage - 1);
    auto it = g_regions.upper_bound(first);
    // upper_bound gives the first region past the address, so the candidate is the one before it.
    // Its base is already at or below the address, which leaves just its end to check.
    if (it == g_regions.begin() || (--it, last > it->first + it->second.bytes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (mprotect(reinterpret_cast<void*>(first), last - first, prot_of(protect)) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<void*>(a);
}

BOOL VirtualFree(LPVOID address, SIZE_T bytes, DWORD type) {
    std::lock_guard<std::mutex> lk(g_m);
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    if (type & MEM_RELEASE) {
        auto it = g_regions.find(a);
        // Release takes the exact base and a size of 0; the whole region goes at once, never a
        // part of it.
        if (it == g_regions.end() || bytes != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        munmap(address, it->second.bytes);
        g_regions.erase(it);
        return TRUE;
    }
    if (type & MEM_DECOMMIT) {
        uintptr_t first = a & ~(kPage - 1);
        uintptr_t last = (a + bytes + kPage - 1) & ~(kPage - 1);
        auto it = g_regions.upper_bound(first);
        if (it == g_regions.begin() || (--it, last > it->first + it->second.bytes) || bytes == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Drops the contents, so pages committed again read as zero, then removes access. The
        // region stays in the table and can be committed again.
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
        mprotect(reinterpret_cast<void*>(first), last - first, PROT_NONE);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
    std::memset(info, 0, sizeof *info);
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM;
    // The page size and granularity are the constants VirtualAlloc rounds by, so sizes computed
    // from them match its regions.
    info->dwPageSize = kPage;
    info->lpMinimumApplicationAddress = reinterpret_cast<void*>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<void*>(0x7FFFFFFF);
    info->dwActiveProcessorMask = 1;
    info->dwNumberOfProcessors = 1;
    info->dwAllocationGranularity = kGranule;
}
