// The device-driver kit's register access for drivers (see wince/mmio.h):
// mapped windows over the board's host view of the bus, and opening named
// events.
#include "wince/mmio.h"

#include "devmgr_internal.h"
#include "kstate.h"
#include "soc/bus.h"

namespace wince {
namespace {

// Gives drivers addresses from a reserved range and turns register accesses through them into
// reads and writes on the attached board's bus. Mapping records a window in state kept with the
// kernel, each access looks its address up there, and unmapping removes the window. The lists of
// past mappings and the count of accesses that hit no window can be read back. Opening a named
// event works apart from this, on the kernel's table of names.
constexpr uintptr_t kWindowBase = 0xD0000000u, kWindowEnd = 0xE0000000u;
constexpr uint32_t kPage = 0x1000;

struct Mapping {
    uintptr_t va;
    uint32_t pa, bytes;
};

struct MmioState : Service {
    std::vector<Mapping> live;
    std::vector<IoRange> mapped, unmapped;
    // Moves forward only, so the address of an unmapped window is not given out again and a late
    // access through it counts as stray.
    uintptr_t next = kWindowBase;
    uint64_t stray = 0;
};

MmioState* ms() {
    KernelState* st = ks();
    if (!st) return nullptr;
    if (!st->mmio) st->mmio = std::make_unique<MmioState>();
    return static_cast<MmioState*>(st->mmio.get());
}

// The physical address of an access of `bytes` at `va`, when a live
// mapping holds all of it.
bool resolve(uintptr_t va, DWORD bytes, uint32_t* pa) {
    MmioState* m = ms();
    if (!m) return false;
    for (auto& r : m->live)
        if (va >= r.va && va + bytes <= r.va + r.bytes) {
            *pa = uint32_t(r.pa + (va - r.va));
            return true;
        }
    // Also reached when an access starts inside a window but runs past its end, such as 4 bytes at
    // offset 0xE of a 0x10-byte mapping.
    m->stray++;
    return false;
}

} // namespace

std::vector<IoRange> io_mapped() {
    MmioState* m = ms();
    return m ? m->mapped : std::vector<IoRange>{};
}
std::vector<IoRange> io_unmapped() {
    MmioState* m = ms();
    return m ? m->unmapped : std::vector<IoRange>{};
}
uint64_t io_stray_accesses() {
    MmioState* m = ms();
    return m ? m->stray : 0;
}

} // namespace wince

using namespace wince;

PVOID MmMapIoSpace(PHYSICAL_ADDRESS pa, ULONG bytes, BOOL) {
    MmioState* m = ms();
    uint64_t base = uint64_t(pa.QuadPart);
    if (!m || !bytes || pa.QuadPart < 0 || base + bytes > 0x100000000ull) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    uint32_t lead = uint32_t(base) & (kPage - 1);
    // Whole pages that cover the range: 0x10 bytes at page offset 0xFF8 need 0x2000. The returned
    // address keeps the offset 0xFF8, and next moves on by 0x3000 with the guard page.
    uint64_t span = (uint64_t(lead) + bytes + kPage - 1) / kPage * kPage;
    if (m->next + span > kWindowEnd) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
    uintptr_t va = m->next + lead;
    m->next += uintptr_t(span) + kPage;   // a guard page between windows
    m->live.push_back({va, uint32_t(base), bytes});
    m->mapped.push_back({uint32_t(base), bytes});
    return reinterpret_cast<PVOID>(va);
}

void MmUnmapIoSpace(PVOID va, ULONG bytes) {
    MmioState* m = ms();
    if (!m) return;
    for (auto it = m->live.begin(); it != m->live.end(); ++it)
        if (it->va == reinterpret_cast<uintptr_t>(va)) {
            // Records the size the caller passed, not the mapped one; the whole window goes
            // whatever that size is. An unknown address is ignored.
            m->unmapped.push_back({it->pa, bytes});
            m->live.erase(it);
            return;
        }
}

DWORD SimRegisterRead(volatile const void* va, DWORD bytes) {
    uint32_t pa = 0;
    sim::Services* b = attached_board();
    // The board is checked first, so an access with none attached reads 0 without counting as
    // stray.
    if (!b || !resolve(reinterpret_cast<uintptr_t>(va), bytes, &pa)) return 0;
    return b->bus_read(sim::kMasterA9Core0, pa, bytes);
}

void SimRegisterWrite(volatile void* va, DWORD bytes, DWORD value) {
    uint32_t pa = 0;
    sim::Services* b = attached_board();
    if (!b || !resolve(reinterpret_cast<uintptr_t>(va), bytes, &pa)) return;
    b->bus_write(sim::kMasterA9Core0, pa, bytes, value);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
    KernelState* st = ks();
    if (!st || !name || !*name) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto it = st->named.find(fold(name));
    // The table holds weak references, so a name whose object is gone counts as not found, as does
    // a name held by another kind of object.
    std::shared_ptr<KObject> o = it == st->named.end() ? nullptr : it->second.lock();
    if (!o || o->type != ObjType::Event) return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
    return st->add_handle(o);
}
