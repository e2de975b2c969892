/*
 * Backs the firmware's memory with memfd objects, each mapped once wherever the kernel likes as a
 * host view and again at its fixed 32-bit firmware address. MemoryMap owns the objects and
 * translates between firmware addresses and host pointers. A process-wide table reserves the
 * standard address ranges early and records which parts are in use. Creation flows from
 * add_standard_memory() through MemoryMap::add() to MemObject::create() and map_fixed(), and
 * destroying an object gives its fixed range back to the table.
 */
#include "soc/memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace sim {

namespace {

struct Span {
    uint32_t base;
    uint32_t size;
    // Computed in 64 bits so that a range ending at 4 GiB does not wrap: 0xF0000000 + 0x10000000
    // gives 0x100000000, not 0.
    uint64_t end() const { return uint64_t(base) + size; }
    // Ranges are half open, so two that merely touch do not overlap.
    bool overlaps(uint32_t b, size_t n) const { return b < end() && base < uint64_t(b) + n; }
    bool holds(uint32_t b, size_t n) const { return b >= base && uint64_t(b) + n <= end(); }
};

void* ptr(uint32_t fw_addr) { return reinterpret_cast<void*>(uintptr_t(fw_addr)); }

// Claims addresses without access rights or committed memory. extra_flag chooses between failing
// on an occupied range (MAP_FIXED_NOREPLACE) and replacing what is there (MAP_FIXED).
bool placeholder(uint32_t base, size_t size, int extra_flag) {
    void* p = mmap(ptr(base), size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | extra_flag,
                   -1, 0);
    if (p == MAP_FAILED)
        return false;
    // A kernel that does not know MAP_FIXED_NOREPLACE may place the mapping elsewhere; that counts
    // as failure.
    if (p != ptr(base)) {
        munmap(p, size);
        return false;
    }
    return true;
}

// The firmware's fixed addresses in this process. The board's standard
// ranges are reserved (inaccessible placeholders) before main, so that
// thread stacks, heaps and host views that the kernel places later never
// land on them; a fixed mapping then replaces its part of a placeholder and
// gives it back when unmapped. Other addresses are mapped only if free.
class FixedSpace {
public:
    FixedSpace() {
        // Results are ignored: a range that cannot be reserved here can still be mapped later if
        // it is free then.
        reserve(kTiledBase, kTiledWindowSize);
        reserve(kSharedTraceBase, kTraceRingAppM3 + kTraceRingSize - kSharedTraceBase);
        reserve(kRegion0Base, kRegion1Base + kRegion1Size - kRegion0Base);
        reserve(kArenaBase, kArenaSize);
        reserve(kAccelMemBase, kAccelMemSize);
    }

    bool reserve(uint32_t base, uint32_t size) {
        std::lock_guard lk(m_);
        if (size == 0 || uint64_t(base) + size > (uint64_t(1) << 32))
            return false;
        // Asking again for a range inside an existing reservation succeeds; one that only partly
        // overlaps is refused.
        for (const Span& r : reserved_)
            if (r.overlaps(base, size))
                return r.holds(base, size);
        if (!placeholder(base, size, MAP_FIXED_NOREPLACE))
            return false;
        reserved_.push_back(Span{base, size});
        return true;
    }

    // 0 or a negative errno.
    int map(int fd, uint32_t base, size_t size) {
        std::lock_guard lk(m_);
        // Must come before the reservations are searched, since MAP_FIXED would silently replace a
        // mapping in use.
        for (const Span& u : used_)
            if (u.overlaps(base, size))
                return -EEXIST;
        int flags = MAP_SHARED | MAP_FIXED_NOREPLACE;
        for (auto it = reserved_.begin(); it != reserved_.end();) {
            if (it->holds(base, size)) {
                flags = MAP_SHARED | MAP_FIXED; // over our own placeholder
                break;
            }
            if (it->overlaps(base, size)) {
                // Reaches past a reservation: give the reservation up if
                // nothing uses it, and map where the kernel agrees.
                for (const Span& u : used_)
                    if (it->overlaps(u.base, u.size))
                        return -EEXIST;
                munmap(ptr(it->base), it->size);
                // The search goes on because the range may touch further reservations. The flags
                // stay at MAP_FIXED_NOREPLACE, so the mapping succeeds only where nothing else
                // lies.
                it = reserved_.erase(it);
                continue;
            }
            ++it;
        }
        void* p = mmap(ptr(base), size, PROT_READ | PROT_WRITE, flags, fd, 0);
        if (p == MAP_FAILED)
            return -errno;
        if (p != ptr(base)) {
            // A kernel that does not know the flag treats the address as a hint.
            munmap(p, size);
            return -EEXIST;
        }
        used_.push_back(Span{base, uint32_t(size)});
        return 0;
    }

    void unmap(uint32_t base, size_t size) {
        std::lock_guard lk(m_);
        used_.erase(std::remove_if(used_.begin(), used_.end(),
                                   [&](const Span& u) { return u.base == base && u.size == size; }),
                    used_.end());
        // Inside a reservation the placeholder replaces the mapping in a single step, with no gap
        // in which another thread's mmap could take the addresses. Elsewhere the range is simply
        // unmapped.
        for (const Span& r : reserved_)
            if (r.holds(base, size) && placeholder(base, size, MAP_FIXED))
                return;
        munmap(ptr(base), size);
    }

private:
    std::mutex m_;
    std::vector<Span> reserved_;
    std::vector<Span> used_;
};

// Built on first use, so static initialisers in other files can call it whatever order they run
// in.
FixedSpace& fixed_space() {
    static FixedSpace space;
    return space;
}

// Reserve before main runs, ahead of any thread.
[[maybe_unused]] FixedSpace& g_reserve_early = fixed_space();

} // namespace

std::unique_ptr<MemObject> MemObject::create(const std::string& name, size_t size) {
    if (size == 0) {
        std::fprintf(stderr, "memory object %s: size 0\n", name.c_str());
        return nullptr;
    }
    int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "memory object %s: memfd_create: %s\n", name.c_str(), std::strerror(errno));
        return nullptr;
    }
    if (ftruncate(fd, off_t(size)) != 0) {
        std::fprintf(stderr, "memory object %s: ftruncate(%zu): %s\n", name.c_str(), size,
                     std::strerror(errno));
        close(fd);
        return nullptr;
    }
    // MAP_SHARED makes this view and the fixed ones show the same pages, so a write through one is
    // seen in the others.
    void* host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (host == MAP_FAILED) {
        std::fprintf(stderr, "memory object %s: host view of %zu bytes: %s\n", name.c_str(), size,
                     std::strerror(errno));
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<MemObject>(new MemObject(name, fd, size, host));
}

// Fixed views go back through the table, not plain munmap, so that their placeholders return.
MemObject::~MemObject() {
    for (uint32_t a : fixed_)
        fixed_space().unmap(a, size_);
    munmap(host_, size_);
    close(fd_);
}

// Returns 0 or a negative errno. The address must be page aligned and the object must end at or
// below 4 GiB; one object may be mapped at several addresses.
int MemObject::map_fixed(uint32_t fw_addr) {
    long page = sysconf(_SC_PAGESIZE);
    if (fw_addr % uint32_t(page) != 0 || uint64_t(fw_addr) + size_ > (uint64_t(1) << 32)) {
        std::fprintf(stderr, "memory object %s: cannot map %zu bytes at 0x%08X: bad address\n",
                     name_.c_str(), size_, unsigned(fw_addr));
        return -EINVAL;
    }
    // Negated to a positive errno for strerror(), and negated again on return.
    int err = -fixed_space().map(fd_, fw_addr, size_);
    if (err) {
        std::fprintf(stderr, "memory object %s: cannot map %zu bytes at 0x%08X: %s\n",
                     name_.c_str(), size_, unsigned(fw_addr),
                     err == EEXIST ? "address range already in use" : std::strerror(err));
        return -err;
    }
    fixed_.push_back(fw_addr);
    return 0;
}

// Knows only the start address of a mapping; an address inside one gives null.
void* MemObject::fixed_view(uint32_t fw_addr) const {
    if (std::find(fixed_.begin(), fixed_.end(), fw_addr) == fixed_.end())
        return nullptr;
    return reinterpret_cast<void*>(uintptr_t(fw_addr));
}

// Returns null for a name already taken, an overlapping range or a failed mapping. The map owns
// the object and the caller gets a borrowed pointer.
MemObject* MemoryMap::add(const std::string& name, uint32_t fw_base, uint32_t size) {
    std::lock_guard lk(m_);
    for (const Entry& e : entries_) {
        if (e.obj->name() == name)
            return nullptr;
        if (uint64_t(fw_base) < uint64_t(e.fw_base) + e.size && uint64_t(e.fw_base) < uint64_t(fw_base) + size)
            return nullptr;
    }
    auto obj = MemObject::create(name, size);
    // If the fixed mapping fails, obj goes out of scope and its descriptor and host view are
    // released.
    if (!obj || obj->map_fixed(fw_base) != 0)
        return nullptr;
    MemObject* raw = obj.get();
    entries_.push_back(Entry{std::move(obj), fw_base, size});
    return raw;
}

MemObject* MemoryMap::find(const std::string& name) {
    std::lock_guard lk(m_);
    for (const Entry& e : entries_)
        if (e.obj->name() == name)
            return e.obj.get();
    return nullptr;
}

void* MemoryMap::host_view(uint32_t fw_addr) {
    std::lock_guard lk(m_);
    // The subtraction is unsigned, so one comparison checks both ends: with a base of 0x80000000,
    // address 0x7FFFFFFF gives 0xFFFFFFFF, which is beyond the size.
    for (const Entry& e : entries_)
        if (fw_addr - e.fw_base < e.size)
            return static_cast<char*>(e.obj->host_view()) + (fw_addr - e.fw_base);
    return nullptr;
}

void MemView::stale() const {
    std::fprintf(stderr, "memory view of 0x%08X + %u used after a scheduling point: fetch it again\n", unsigned(fw_),
                 unsigned(size_));
    std::abort();
}

// Returns an empty view when no entry holds the address. At offset 0xF00 of a 0x1000-byte entry, a
// request for 0x200 bytes has room for 0x100: with whole set the view is empty, otherwise it is
// cut to 0x100.
MemView MemoryMap::fetch(uint32_t fw_addr, uint32_t len, bool whole) {
    MemView v;
    std::lock_guard lk(m_);
    for (const Entry& e : entries_) {
        const uint32_t off = fw_addr - e.fw_base;
        if (off >= e.size) continue;
        const uint32_t room = e.size - off;
        if (len > room && whole) return v;
        v.data_ = static_cast<uint8_t*>(e.obj->host_view()) + off;
        v.fw_ = fw_addr;
        v.size_ = len < room ? len : room;
        v.turns_ = turns_;
        // Stamps the view with the current turn count, or 0 when no counter is set.
        v.at_ = turns_ ? turns_->load(std::memory_order_relaxed) : 0;
        return v;
    }
    return v;
}

MemView MemoryMap::view(uint32_t fw_addr, uint32_t len) { return fetch(fw_addr, len, true); }

MemView MemoryMap::view_upto(uint32_t fw_addr, uint32_t max_len) { return fetch(fw_addr, max_len, false); }

// Accepts pointers into the host view, interior ones included; a pointer into a fixed view is not
// translated. 0 means not found.
uint32_t MemoryMap::fw_addr_of(const void* host_ptr) {
    uintptr_t p = reinterpret_cast<uintptr_t>(host_ptr);
    std::lock_guard lk(m_);
    for (const Entry& e : entries_) {
        uintptr_t h = reinterpret_cast<uintptr_t>(e.obj->host_view());
        if (p - h < e.size)
            return e.fw_base + uint32_t(p - h);
    }
    return 0;
}

bool reserve_fixed_range(uint32_t base, uint32_t size) {
    return fixed_space().reserve(base, size);
}

bool add_standard_memory(MemoryMap& map, const TiledContainers& tiled) {
    // The order must match the view numbers used for tiled.bytes and tiled_view_base().
    static const char* const kTiledNames[kNumTiledViews] = {kMemTiled, kMemTiled16, kMemTiled32, kMemTiledPage};
    // Stops at the first failure; regions added before it stay in the map. A tiled container of 0
    // bytes also fails, because MemObject::create() refuses that size.
    bool ok = map.add(kMemRegion0, kRegion0Base, kRegion0Size) &&
              map.add(kMemRegion1, kRegion1Base, kRegion1Size) &&
              map.add(kMemTraceAppM3, kTraceRingAppM3, kTraceRingSize) &&
              map.add(kMemTraceSysM3, kTraceRingSysM3, kTraceRingSize) &&
              map.add(kMemSharedTrace, kSharedTraceBase, kSharedTraceSize);
    for (int v = 0; ok && v < kNumTiledViews; ++v) {
        // A container never reaches into the next view.
        ok = tiled.bytes[v] <= kTiledViewSize && map.add(kTiledNames[v], tiled_view_base(v), tiled.bytes[v]);
    }
    return ok && map.add(kMemArena, kArenaBase, kArenaSize);
}

bool add_standard_memory(MemoryMap& map, uint32_t tiled_size) {
    return add_standard_memory(map, TiledContainers::all(tiled_size));
}

} // namespace sim
