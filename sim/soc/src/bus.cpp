/*
 * Routes each access through the view of its master: to the device model mapped at the address, or
 * else to sparse word storage. One mutex, m_, guards the ranges, counts, storage and log, and the
 * _locked helpers rely on their caller holding it. Reads and writes do their bookkeeping and
 * lookup under the lock, then call the model after releasing it.
 */
#include "soc/bus.h"

#include <algorithm>
#include <cstdint>

namespace sim {

// For a power of two, bytes - 1 masks the low address bits: 4 bytes at 0x1002 leave 2, so the
// access is refused.
bool Bus::access_ok(uint32_t addr, unsigned bytes) {
    return (bytes == 1 || bytes == 2 || bytes == 4) && (addr & (bytes - 1)) == 0;
}

DeviceModel* Bus::find_locked(int view, uint32_t addr, uint32_t* base) const {
    const std::vector<Range>& ranges_ = this->ranges_[view];
    // Accesses come in runs to one device: the range found last goes first.
    size_t& hint = lastRange_[view];
    // The unsigned difference tests both ends at once: with base 0x1000, address 0xFFC wraps to
    // 0xFFFFFFFC, beyond the size.
    if (hint < ranges_.size() && addr - ranges_[hint].base < ranges_[hint].size) {
        *base = ranges_[hint].base;
        return ranges_[hint].model;
    }
    // Last range whose base is <= addr.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), addr,
                               [](uint32_t a, const Range& r) { return a < r.base; });
    if (it == ranges_.begin())
        return nullptr;
    --it;
    if (addr - it->base >= it->size)
        return nullptr;
    hint = size_t(it - ranges_.begin());
    *base = it->base;
    return it->model;
}

Bus::Counts& Bus::counts_locked(int view, uint32_t addr) {
    // A slot holds one address; a colliding one replaces it, and the totals stay in counts_.
    CountSlot& s = countCache_[view][(addr >> 2 ^ addr >> 8) % kCountCache];
    if (s.counts && s.addr == addr) return *s.counts;
    Counts& c = counts_[view][addr];
    s = CountSlot{addr, &c};
    return c;
}

bool Bus::map_view(BusView view, uint32_t base, uint32_t size, DeviceModel* model) {
    std::vector<Range>& ranges_ = this->ranges_[int(view)];
    // The 64-bit sum lets a range end exactly at 4 GiB: 0xFFFFF000 + 0x1000 would wrap to 0 in 32
    // bits.
    if (size == 0 || model == nullptr || uint64_t(base) + size > (uint64_t(1) << 32))
        return false;
    std::lock_guard lk(m_);
    for (const Range& r : ranges_) {
        // Touching ranges are allowed, overlapping ones are not, so find_locked needs to check
        // just one candidate.
        if (uint64_t(base) < uint64_t(r.base) + r.size && uint64_t(r.base) < uint64_t(base) + size)
            return false;
    }
    auto at = std::upper_bound(ranges_.begin(), ranges_.end(), base,
                               [](uint32_t a, const Range& r) { return a < r.base; });
    ranges_.insert(at, Range{base, size, model});
    // The insert can shift indices; SIZE_MAX fails the bounds test in find_locked and forces a
    // fresh search.
    lastRange_[int(view)] = SIZE_MAX;
    return true;
}

uint32_t Bus::read(int master, uint32_t addr, unsigned bytes) {
    const int v = int(view_of(master));
    auto& storage_ = this->storage_[v];
    DeviceModel* model;
    uint32_t base = 0;
    {
        std::lock_guard lk(m_);
        if (!access_ok(addr, bytes)) {
            ++bad_;
            return 0;
        }
        // Counted under the exact address, before the lookup, so device and storage accesses both
        // count but refused ones don't.
        ++counts_locked(v, addr).reads;
        model = find_locked(v, addr, &base);
        if (!model) {
            // find, unlike operator[], adds no entry for a word that was never written.
            auto it = storage_.find(addr & ~3u);
            return sub_word_extract(it == storage_.end() ? 0 : it->second, addr, bytes);
        }
    }
    return model->read(master, addr - base, bytes);
}

void Bus::write(int master, uint32_t addr, unsigned bytes, uint32_t value) {
    const int v = int(view_of(master));
    auto& storage_ = this->storage_[v];
    DeviceModel* model;
    uint32_t base = 0;
    {
        std::lock_guard lk(m_);
        if (!access_ok(addr, bytes)) {
            ++bad_;
            return;
        }
        ++counts_locked(v, addr).writes;
        if (v == int(BusView::Media))
            for (const auto& r : logRanges_)
                if (addr - r.first < r.second) {
                    log_.push_back(LoggedWrite{master, addr, bytes, value});
                    // Overlapping log ranges still record a write once.
                    break;
                }
        model = find_locked(v, addr, &base);
        if (!model) {
            // A new word starts at 0, so a narrow write leaves its other bytes 0.
            uint32_t& w = storage_[addr & ~3u];
            w = sub_word_merge(w, addr, bytes, value);
            return;
        }
    }
    model->write(master, addr - base, bytes, value);
}

// Presets bypass counts and log; kMasterPreset lets a model tell them from a master's write.
void Bus::preset_view(BusView view, uint32_t addr, uint32_t value) {
    const int v = int(view);
    auto& storage_ = this->storage_[v];
    DeviceModel* model;
    uint32_t base = 0;
    {
        std::lock_guard lk(m_);
        if (!access_ok(addr, 4)) {
            ++bad_;
            return;
        }
        model = find_locked(v, addr, &base);
        if (!model) {
            storage_[addr] = value;
            return;
        }
    }
    model->write(kMasterPreset, addr - base, 4, value);
}

// Looks only at storage, so no device is called and no read is counted.
uint32_t Bus::peek_view(BusView view, uint32_t addr) {
    std::lock_guard lk(m_);
    auto& storage_ = this->storage_[int(view)];
    auto it = storage_.find(addr & ~3u);
    return it == storage_.end() ? 0 : it->second;
}

uint64_t Bus::reads(uint32_t addr, BusView view) {
    std::lock_guard lk(m_);
    auto& counts_ = this->counts_[int(view)];
    auto it = counts_.find(addr);
    return it == counts_.end() ? 0 : it->second.reads;
}

uint64_t Bus::writes(uint32_t addr, BusView view) {
    std::lock_guard lk(m_);
    auto& counts_ = this->counts_[int(view)];
    auto it = counts_.find(addr);
    return it == counts_.end() ? 0 : it->second.writes;
}

void Bus::reset_counts() {
    std::lock_guard lk(m_);
    for (auto& c : counts_) c.clear();
    // The slots point into the maps just cleared, so they must be emptied under the same lock.
    for (auto& view : countCache_)
        for (CountSlot& s : view) s = CountSlot{};
}

uint64_t Bus::bad_accesses() {
    std::lock_guard lk(m_);
    return bad_;
}

void Bus::log_writes(uint32_t base, uint32_t size) {
    std::lock_guard lk(m_);
    // Affects later writes only; a size of 0 matches nothing.
    logRanges_.emplace_back(base, size);
}

std::vector<Bus::LoggedWrite> Bus::logged_writes() {
    std::lock_guard lk(m_);
    return log_;
}

} // namespace sim
