/*
 * Implements register blocks that cores share over the bus: spinlocks, a FIFO mailbox, an
 * inter-core interrupt word, a 32 kHz counter and an address-translation table. Registers are held
 * as whole words; narrow accesses pass through sub_word_merge and sub_word_extract. The mailbox
 * and the inter-core word change their state and interrupt levels under a mutex, collect which
 * parties need waking, and wake them after releasing it. Devices puts the blocks on the bus, and
 * load_identity_atu then fills the translation table through its registers, as a bus master would.
 */
#include "soc/devices.h"

#include "board/scheduler.h"
#include "soc/memory.h"

namespace sim {

namespace {
// The word a narrow write stands for: its bytes in place, the others 0.
uint32_t word_of_write(uint32_t offset, unsigned bytes, uint32_t value) {
    return sub_word_merge(0, offset, bytes, value);
}
} // namespace

// ---- Spinlocks ----------------------------------------------------------

uint32_t Spinlocks::read(int, uint32_t offset, unsigned bytes) {
    uint32_t n = offset / 4;
    if (n >= uint32_t(kNumSpinlocks))
        return 0;
    // The exchange tests and takes the lock in one step: of two masters reading a free lock, one
    // gets 0 and holds it, the other gets 1. Acquire ordering pairs with the release store in
    // write, so the new holder sees what the last one wrote.
    uint32_t was = locks_[n].exchange(1, std::memory_order_acq_rel);
    return sub_word_extract(was ? 1 : 0, offset, bytes);
}

void Spinlocks::write(int, uint32_t offset, unsigned bytes, uint32_t value) {
    uint32_t n = offset / 4;
    // Only a word of zero releases the lock; a nonzero write leaves it as it is. The master number
    // is not consulted.
    if (n < uint32_t(kNumSpinlocks) && word_of_write(offset, bytes, value) == 0)
        locks_[n].store(0, std::memory_order_release);
}

// Looks at the lock without taking it, which a bus read cannot do.
bool Spinlocks::taken(int n) const {
    return n >= 0 && n < kNumSpinlocks && locks_[n].load() != 0;
}

// ---- Mailbox ------------------------------------------------------------

int Mailbox::fifo_index(uint32_t offset) {
    // Turns a register offset into an index into fifos_, with kToHost as 0. Misaligned offsets
    // give -1, so bus accesses round theirs down first.
    if (offset < kToHost || offset > kFromDsp || (offset & 3) != 0)
        return -1;
    return int((offset - kToHost) / 4);
}

// The caller holds m_. A full FIFO keeps its old words and counts the new one as dropped. A status
// bit is latched here and stays set when the word is popped; only a write to kIrqStatusClr removes
// it.
bool Mailbox::push_locked(int fifo, uint32_t word) {
    Fifo& f = fifos_[fifo];
    if (f.words.size() >= kFifoDepth) {
        ++f.dropped;
        return false;
    }
    f.words.push_back(word);
    if (fifo == fifo_index(kFromHost))
        status_ |= kBitFromHost;
    else if (fifo == fifo_index(kFromDsp))
        status_ |= kBitFromDsp;
    return true;
}

bool Mailbox::pop_locked(int fifo, uint32_t& word) {
    Fifo& f = fifos_[fifo];
    if (f.words.empty())
        return false;
    word = f.words.front();
    f.words.pop_front();
    return true;
}

// Line levels follow the FIFO contents and the enable mask, not status_, so clearing a status bit
// does not lower a line while words wait. The caller holds m_ and passes the filled Notes to
// notify after unlocking.
void Mailbox::update_lines_locked(Notes& n) {
    bool host_waits = !fifos_[fifo_index(kFromHost)].words.empty() && (enable_ & kBitFromHost);
    bool dsp_waits = !fifos_[fifo_index(kFromDsp)].words.empty() && (enable_ & kBitFromDsp);
    bool core0 = host_waits || dsp_waits;
    if (core0 != core0_level_) {
        core0_level_ = core0;
        // set_level stands first because || would otherwise skip the call once n.core0 is true.
        n.core0 = core0_.set_level(kIrqMailbox, core0) || n.core0;
    }
    bool mpu = !fifos_[fifo_index(kToHost)].words.empty();
    if (mpu != mpu_level_) {
        mpu_level_ = mpu;
        if (mpu_sink_) {
            n.mpu_sink = true;
            n.mpu_level = mpu;
        } else {
            n.mpu = mpu_.set_level(kMpuMailboxLine, mpu) || n.mpu;
        }
    }
}

// Runs with m_ released, so a woken core or the sink can come straight back into the mailbox.
void Mailbox::notify(const Notes& n) {
    if (n.core0)
        core0_.notify();
    if (n.mpu)
        mpu_.notify();
    if (n.mpu_sink)
        mpu_sink_(n.mpu_level);
}

void Mailbox::set_mpu_sink(std::function<void(bool)> sink) {
    bool level;
    {
        std::lock_guard lk(m_);
        mpu_sink_ = std::move(sink);
        level = mpu_level_;
    }
    if (mpu_sink_) {
        // The sink takes over from the direct line: the line is lowered so that it cannot stay
        // stuck high, and the sink gets the present level so that a word already waiting is not
        // missed.
        mpu_.set_level(kMpuMailboxLine, false);
        mpu_sink_(level);
    }
}

uint32_t Mailbox::read(int, uint32_t offset, unsigned bytes) {
    uint32_t reg = offset & ~3u;
    uint32_t word = 0;
    Notes n;
    {
        std::lock_guard lk(m_);
        int fifo = fifo_index(reg);
        if (fifo >= 0) {
            // A read of any width removes the whole word, so reading a FIFO register one byte at a
            // time consumes one word per byte. An empty FIFO reads as 0.
            pop_locked(fifo, word);
            update_lines_locked(n);
        } else if (reg >= kCountToHost && reg <= kCountFromDsp) {
            word = uint32_t(fifos_[(reg - kCountToHost) / 4].words.size());
        } else if (reg == kIrqStatusClr) {
            word = status_;
        } else if (reg == kIrqEnableSet || reg == kIrqEnableClr) {
            word = enable_;
        } else if (reg < kSize) {
            word = plain_[reg / 4];
        }
    }
    notify(n);
    return sub_word_extract(word, offset, bytes);
}

void Mailbox::write(int, uint32_t offset, unsigned bytes, uint32_t value) {
    uint32_t reg = offset & ~3u;
    uint32_t word = word_of_write(offset, bytes, value);
    Notes n;
    {
        std::lock_guard lk(m_);
        int fifo = fifo_index(reg);
        if (fifo >= 0) {
            push_locked(fifo, word);
        } else if (reg == kIrqEnableSet) {
            enable_ |= word;
        } else if (reg == kIrqEnableClr) {
            enable_ &= ~word;
        } else if (reg == kIrqStatusClr) {
            // Writing 1 clears a bit, but a written bit is set again while its FIFO still holds
            // words. A handler therefore has to drain the FIFO before its acknowledgement sticks.
            status_ &= ~word;
            if (!fifos_[fifo_index(kFromHost)].words.empty())
                status_ |= word & kBitFromHost;
            if (!fifos_[fifo_index(kFromDsp)].words.empty())
                status_ |= word & kBitFromDsp;
        } else if (reg >= kCountToHost && reg <= kCountFromDsp) {
            // read-only
        } else if (reg < kSize) {
            plain_[reg / 4] = sub_word_merge(plain_[reg / 4], offset, bytes, value);
        }
        // Done for every register, since a push and a change of the enable mask can both move a
        // line.
        update_lines_locked(n);
    }
    notify(n);
}

// Takes the same path as a bus write but tells the caller whether the word was kept. False means a
// bad offset or a full FIFO, and only the latter adds to the dropped count.
bool Mailbox::host_push(uint32_t fifo_offset, uint32_t word) {
    int fifo = fifo_index(fifo_offset);
    if (fifo < 0)
        return false;
    Notes n;
    bool ok;
    {
        std::lock_guard lk(m_);
        ok = push_locked(fifo, word);
        update_lines_locked(n);
    }
    notify(n);
    return ok;
}

// On false, word keeps the value the caller gave it.
bool Mailbox::pop(uint32_t fifo_offset, uint32_t& word) {
    int fifo = fifo_index(fifo_offset);
    if (fifo < 0)
        return false;
    Notes n;
    bool ok;
    {
        std::lock_guard lk(m_);
        ok = pop_locked(fifo, word);
        update_lines_locked(n);
    }
    notify(n);
    return ok;
}

size_t Mailbox::count(uint32_t fifo_offset) {
    int fifo = fifo_index(fifo_offset);
    if (fifo < 0)
        return 0;
    std::lock_guard lk(m_);
    return fifos_[fifo].words.size();
}

uint64_t Mailbox::dropped(uint32_t fifo_offset) {
    int fifo = fifo_index(fifo_offset);
    if (fifo < 0)
        return 0;
    std::lock_guard lk(m_);
    return fifos_[fifo].dropped;
}

uint32_t Mailbox::irq_enable() {
    std::lock_guard lk(m_);
    return enable_;
}

uint32_t Mailbox::irq_status() {
    std::lock_guard lk(m_);
    return status_;
}

// ---- Inter-core registers -----------------------------------------------

uint32_t InterCore::read(int, uint32_t offset, unsigned bytes) {
    std::lock_guard lk(m_);
    return sub_word_extract(word_, offset, bytes);
}

void InterCore::write(int, uint32_t offset, unsigned bytes, uint32_t value) {
    bool n0 = false, n1 = false;
    {
        std::lock_guard lk(m_);
        uint32_t old = word_;
        word_ = sub_word_merge(word_, offset, bytes, value);
        // Only a changed bit moves a line, so rewriting the same value has no effect. The
        // constants are byte numbers: each core's request is the lowest bit of its own byte.
        uint32_t changed = old ^ word_;
        if (changed & (1u << (8 * kToCore0)))
            n0 = core0_.set_level(kIrqInterCore, word_ & (1u << (8 * kToCore0)));
        if (changed & (1u << (8 * kToCore1)))
            n1 = core1_.set_level(kIrqInterCore, word_ & (1u << (8 * kToCore1)));
    }
    if (n0)
        core0_.notify();
    if (n1)
        core1_.notify();
}

// ---- 32 kHz counter -----------------------------------------------------

uint32_t Counter32k::ticks_at(uint64_t ns) {
    constexpr uint64_t kNsPerSec = 1000000000ull;
    // Split so that no product overflows 64 bits.
    uint64_t secs = ns / kNsPerSec;
    uint64_t rem = ns % kNsPerSec;
    // At 1.5 s, secs is 1 and rem is 500000000, which gives kHz + kHz / 2 ticks. The cast keeps
    // the low 32 bits, so the counter wraps.
    return uint32_t(secs * kHz + rem * kHz / kNsPerSec);
}

uint32_t Counter32k::value() {
    return ticks_at(clock_.now_ns()) + offset_.load();
}

uint32_t Counter32k::read(int, uint32_t offset, unsigned bytes) {
    return sub_word_extract(value(), offset, bytes);
}

// ---- Address-translation unit -------------------------------------------

uint32_t Atu::page_size(uint32_t code) {
    // Indexed by the low two bits of an entry's virtual word: 1 MB, 64 KB, 4 KB, 16 MB.
    static constexpr uint32_t kSizes[4] = {0x100000, 0x10000, 0x1000, 0x1000000};
    return kSizes[code & 3];
}

bool Atu::encode(uint32_t virt, uint32_t phys, uint32_t size, AtuEntry& out) {
    for (uint32_t code = 0; code < 4; ++code) {
        if (page_size(code) != size)
            continue;
        // Both addresses must be multiples of the page size, which leaves the low bits of virt
        // free for the code. A 16 MB page at 0x9F000000 becomes 0x9F000003. On failure out is
        // untouched.
        if (virt % size != 0 || phys % size != 0)
            return false;
        out.virt_word = virt | code;
        out.phys_word = phys;
        return true;
    }
    return false;
}

void Atu::set_entry(int i, uint32_t virt_word, uint32_t phys_word) {
    if (i < 0 || i >= kEntries)
        return;
    std::lock_guard lk(m_);
    entries_[i] = AtuEntry{virt_word, phys_word};
}

AtuEntry Atu::entry(int i) {
    if (i < 0 || i >= kEntries)
        return {};
    std::lock_guard lk(m_);
    return entries_[i];
}

uint32_t Atu::read(int, uint32_t offset, unsigned bytes) {
    uint32_t reg = offset & ~3u;
    std::lock_guard lk(m_);
    // The stored index register picks the entry that kVirt and kPhys reach. An index beyond the
    // table reads as 0, and writes through it are ignored.
    uint32_t sel = (plain_[kIndex / 4] >> kIndexShift) & kIndexMask;
    uint32_t word = 0;
    if (reg == kVirt || reg == kPhys) {
        if (sel < uint32_t(kEntries))
            word = reg == kVirt ? entries_[sel].virt_word : entries_[sel].phys_word;
    } else if (reg < kSize) {
        word = plain_[reg / 4];
    }
    return sub_word_extract(word, offset, bytes);
}

void Atu::write(int, uint32_t offset, unsigned bytes, uint32_t value) {
    uint32_t reg = offset & ~3u;
    std::lock_guard lk(m_);
    uint32_t sel = (plain_[kIndex / 4] >> kIndexShift) & kIndexMask;
    if (reg == kVirt || reg == kPhys) {
        if (sel < uint32_t(kEntries)) {
            uint32_t& w = reg == kVirt ? entries_[sel].virt_word : entries_[sel].phys_word;
            w = sub_word_merge(w, offset, bytes, value);
        }
    } else if (reg < kSize) {
        plain_[reg / 4] = sub_word_merge(plain_[reg / 4], offset, bytes, value);
    }
}

// ---- Installation -------------------------------------------------------

Devices::Devices(Bus& bus, Scheduler& clock, IrqController& sysm3, IrqController& appm3,
                 IrqController& mpu)
    : mailbox(sysm3, mpu), intercore(sysm3, appm3), counter(clock) {
    // The chain stops at the first mapping that fails, so installed_ is true only when all five
    // succeeded.
    installed_ = bus.map(kSpinlockBase, Spinlocks::kSize, &spinlocks) &&
                 bus.map(kMailboxBase, Mailbox::kSize, &mailbox) &&
                 bus.map(kInterCoreBase, InterCore::kSize, &intercore) &&
                 bus.map(kCounter32kAddr, Counter32k::kSize, &counter) &&
                 bus.map(kAtuIndexAddr, Atu::kSize, &atu);
}

// Builds entries that map each address to itself, one per page of each range. A page that encode
// refuses is left out.
std::vector<AtuEntry> identity_atu_entries() {
    struct Range { uint32_t base, size, page; };
    const Range ranges[] = {
        {kArenaBase, kArenaSize, 0x1000000},
        {kSharedTraceBase & ~0xFFFFFu, 0x100000, 0x100000},   // trace buffers and both rings
        {kRegion0Base, 0x100000, 0x100000},                   // shared regions 0 and 1
    };
    std::vector<AtuEntry> out;
    for (const Range& r : ranges)
        for (uint32_t off = 0; off < r.size; off += r.page) {
            AtuEntry e;
            if (Atu::encode(r.base + off, r.base + off, r.page, e)) out.push_back(e);
        }
    return out;
}

void load_identity_atu(Bus& bus, int master) {
    std::vector<AtuEntry> es = identity_atu_entries();
    for (size_t i = 0; i < es.size() && i < size_t(Atu::kEntries); ++i) {
        // The index must be written before the two words, because the table stores them in
        // whichever entry is selected at that moment. Entries beyond the table's size are not
        // written, and the index ends at 0.
        bus.write(master, kAtuIndexAddr, 4, uint32_t(i) << Atu::kIndexShift);
        bus.write(master, kAtuVirtAddr, 4, es[i].virt_word);
        bus.write(master, kAtuPhysAddr, 4, es[i].phys_word);
    }
    bus.write(master, kAtuIndexAddr, 4, 0);
}

} // namespace sim
