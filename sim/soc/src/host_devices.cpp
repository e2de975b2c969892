/*
 * Models the peripherals on the host's side of the bus: an interrupt controller, GPIO banks,
 * timers, a serial port, lock and control registers, and a relay for the link stack's mailbox
 * interrupt. GPIO banks and timers work out their line level under their own mutex and hand it to
 * Gic::set_input after unlocking. The controller calls its listener when a line rises or a
 * register write may make an interrupt deliverable. A core then claims the interrupt by reading
 * the CPU interface and finishes it with a write there. HostDevices builds the set and maps it
 * into the host's bus view.
 */
#include "soc/host_devices.h"

#include "board/scheduler.h"

namespace sim {

// ---- GIC ---------------------------------------------------------------------

Gic::Gic() {
    // Both bus views point back to this object, so a Gic must stay at the address where it was
    // built.
    dist.g = this;
    cpu.g = this;
    for (int c = 0; c < kCores; ++c) {
        pmr_[c] = 0xF0;
        for (int i = 0; i < 16; ++i) active_src_[c][i] = 0;
    }
}

void Gic::set_listener(std::function<void()> fn) {
    std::lock_guard lk(m_);
    listener_ = std::move(fn);
}

// Call without holding m_. The listener is copied under the lock and run outside it, so it can ask
// has_interrupt, which locks m_ itself.
void Gic::changed() {
    std::function<void()> fn;
    {
        std::lock_guard lk(m_);
        fn = listener_;
    }
    if (fn) fn();
}

void Gic::set_input(int irq, bool level) {
    // Numbers below 32 are private to a core and have no input line here.
    if (irq < 32 || irq >= kIrqs) return;
    bool rise;
    {
        std::lock_guard lk(m_);
        // Only a rise can make something new deliverable, so a falling or repeated level does not
        // call the listener.
        rise = level && !level_[irq];
        level_[irq] = level;
    }
    if (rise) changed();
}

bool Gic::input(int irq) {
    std::lock_guard lk(m_);
    return irq >= 0 && irq < kIrqs && level_[irq];
}

bool Gic::enabled(int irq) {
    std::lock_guard lk(m_);
    return irq >= 0 && irq < kIrqs && enable_[0][irq];
}

// Shared interrupts are level-sensitive: one whose line is still high becomes deliverable again as
// soon as it is ended. Row 0 of enable_ and active_ serves both cores for them, so once one core
// has claimed an interrupt the other no longer sees it.
bool Gic::deliverable_locked(int core, int irq) const {
    // Software interrupts are always enabled (their set-enable bits read 1).
    if (irq < 16) return sgi_src_[core][irq] != 0 && !active_[core][irq];
    if (irq < 32) return false;  // no private peripheral of ours raises a line
    return level_[irq] && enable_[0][irq] && !active_[0][irq] && (target_[irq] & (1u << core));
}

int Gic::best_locked(int core, int* src) const {
    *src = 0;
    if (!(dist_ctl_ & 1) || !(cpu_ctl_[core] & 1)) return -1;
    int best = -1;
    // A lower number is more urgent, and 256 lets even priority 255 win. The strict comparison
    // gives ties to the lower interrupt: 40 beats 50 at equal priority.
    unsigned best_prio = 256;
    for (int i = 0; i < kIrqs; ++i) {
        if (!deliverable_locked(core, i)) continue;
        unsigned p = i < 32 ? prio_[core][i] : prio_[0][i];
        if (p < best_prio) {
            best = i;
            best_prio = p;
        }
    }
    if (best >= 0 && best < 16) {
        // A software interrupt can be pending from both cores at once; the lowest-numbered sender
        // is reported first.
        for (int s = 0; s < kCores; ++s)
            if (sgi_src_[core][best] & (1u << s)) {
                *src = s;
                break;
            }
    }
    return best;
}

bool Gic::has_interrupt(int core) {
    std::lock_guard lk(m_);
    int src;
    return best_locked(core, &src) >= 0;
}

uint32_t Gic::Dist::read(int master, uint32_t off, unsigned bytes) {
    std::lock_guard lk(g->m_);
    if (g->absent_) return 0;
    int core = core_of(master);
    uint32_t word = 0, o = off & ~3u;
    if (o == 0x000) word = g->dist_ctl_;
    else if (o == 0x004) word = (kIrqs / 32 - 1) | ((kCores - 1) << 5);  // type: 160 interrupts, 2 cores
    else if ((o >= 0x100 && o < 0x114) || (o >= 0x180 && o < 0x194)) {
        // The mask drops bit 7, so the set-enable and clear-enable registers read back the same
        // state. Offsets 0x104 and 0x184 both give base 32.
        int base = int((o & 0x7F) / 4) * 32;
        for (int b = 0; b < 32; ++b)
            if (base + b < kIrqs && (base + b < 16 || g->enable_[base + b < 32 ? core : 0][base + b])) word |= 1u << b;
    } else if (o >= 0x200 && o < 0x214) {
        int base = int((o - 0x200) / 4) * 32;
        for (int b = 0; b < 32; ++b)
            if (base + b < kIrqs && g->deliverable_locked(core, base + b)) word |= 1u << b;
    } else if (o >= 0x400 && o < 0x400 + kIrqs) {
        for (int b = 0; b < 4; ++b) {
            // One byte per interrupt, four to a word. Interrupts below 32 have a priority for each
            // core; the shared ones keep theirs in row 0.
            int i = int(o - 0x400) + b;
            word |= uint32_t(i < 32 ? g->prio_[core][i] : g->prio_[0][i]) << (8 * b);
        }
    } else if (o >= 0x800 && o < 0x800 + kIrqs) {
        for (int b = 0; b < 4; ++b) {
            int i = int(o - 0x800) + b;
            // Private interrupts read as aimed at the reading core, so each core can learn its own
            // target bit from them.
            word |= uint32_t(i < 32 ? (1u << core) : g->target_[i]) << (8 * b);
        }
    } else if (o >= 0xC00 && o < 0xC00 + kIrqs / 4) {
        word = g->config_[(o - 0xC00) / 4];
    }
    return sub_word_extract(word, off, bytes);
}

// Only the distributor's settings are lost; line levels, active marks and the CPU interface's
// registers keep their values. The listener is not called, since clearing enables cannot make
// anything deliverable.
void Gic::power_loss() {
    std::lock_guard lk(m_);
    dist_ctl_ = 0;
    for (auto& row : enable_)
        for (bool& e : row) e = false;
    for (auto& row : prio_)
        for (uint8_t& p : row) p = 0;
    for (uint8_t& t : target_) t = 0;
    for (uint32_t& c : config_) c = 0;
}

void Gic::Dist::write(int master, uint32_t off, unsigned bytes, uint32_t value) {
    bool wake = false;
    {
        std::lock_guard lk(g->m_);
        int core = core_of(master);
        uint32_t o = off & ~3u;
        // The priority and target loops start at the exact offset and take the value from bit 0,
        // so a byte must not be moved into its lane first. Writing the byte 0xA0 at 0x425 sets the
        // priority of interrupt 37.
        if (bytes == 1 && ((o >= 0x400 && o < 0x400 + kIrqs) || (o >= 0x800 && o < 0x800 + kIrqs))) {
            // Byte access to a priority or target byte.
        } else {
            value = sub_word_merge(0, off, bytes, value) ;
        }
        if (o == 0x000) {
            g->dist_ctl_ = value & 1;
            wake = true;
        } else if (o >= 0x100 && o < 0x114) {
            int base = int((o - 0x100) / 4) * 32;
            // Bits written as 0 change nothing; disabling goes through the registers at 0x180.
            for (int b = 0; b < 32; ++b)
                if ((value >> b & 1) && base + b < kIrqs) g->enable_[base + b < 32 ? core : 0][base + b] = true;
            // A line that went high while disabled becomes deliverable only now, and no new rise
            // will announce it.
            wake = value != 0;
        } else if (o >= 0x180 && o < 0x194) {
            int base = int((o - 0x180) / 4) * 32;
            for (int b = 0; b < 32; ++b)
                if ((value >> b & 1) && base + b < kIrqs) g->enable_[base + b < 32 ? core : 0][base + b] = false;
        } else if (o >= 0x400 && o < 0x400 + kIrqs) {
            int first = int(off - 0x400);
            for (unsigned b = 0; b < bytes; ++b) {
                int i = first + int(b);
                uint8_t v = uint8_t(value >> (8 * b));
                if (i < kIrqs) (i < 32 ? g->prio_[core][i] : g->prio_[0][i]) = v;
            }
        } else if (o >= 0x800 && o < 0x800 + kIrqs) {
            int first = int(off - 0x800);
            for (unsigned b = 0; b < bytes; ++b) {
                int i = first + int(b);
                // Two cores, so two target bits are kept. The private interrupts' bytes are
                // read-only.
                if (i >= 32 && i < kIrqs) g->target_[i] = uint8_t(value >> (8 * b)) & 3;
            }
            wake = true;
        } else if (o >= 0xC00 && o < 0xC00 + kIrqs / 4) {
            g->config_[(o - 0xC00) / 4] = value;
        } else if (o == 0xF00) {
            int id = int(value & 0xF);
            unsigned filter = (value >> 24) & 3;
            // Filter 0 uses the list in bits 16-17, 1 means the other core, and the remaining
            // values mean the sender itself. Writing 0x00020003 from core 0 makes interrupt 3
            // pending on core 1.
            unsigned list = filter == 0 ? (value >> 16) & 3 : filter == 1 ? (3u & ~(1u << core)) : (1u << core);
            for (int c = 0; c < kCores; ++c)
                if (list & (1u << c)) g->sgi_src_[c][id] |= uint16_t(1u << core);
            wake = list != 0;
        }
    }
    if (wake) g->changed();
}

uint32_t Gic::Cpu::read(int master, uint32_t off, unsigned bytes) {
    int core = core_of(master);
    std::lock_guard lk(g->m_);
    uint32_t o = off & ~3u, word = 0;
    int src = 0, irq;
    switch (o) {
    case 0x00: word = g->cpu_ctl_[core]; break;
    case 0x04: word = g->pmr_[core]; break;
    case 0x0C:
        // This read has an effect: it claims the interrupt and marks it active, which hides it
        // until it is ended. For a software interrupt only the reported sender's bit is cleared.
        irq = g->best_locked(core, &src);
        if (irq < 0) {
            word = kSpurious;
            break;
        }
        if (irq < 16) {
            g->sgi_src_[core][irq] &= uint16_t(~(1u << src));
            g->active_[core][irq] = true;
            g->active_src_[core][irq] = src;
        } else {
            g->active_[irq < 32 ? core : 0][irq] = true;
        }
        // The sender sits from bit 10 up: interrupt 3 from core 1 reads as 0x403.
        word = uint32_t(irq) | uint32_t(src) << 10;
        break;
    case 0x18:
        // Reports the same choice as the claim register but leaves the state alone.
        irq = g->best_locked(core, &src);
        word = irq < 0 ? kSpurious : uint32_t(irq) | uint32_t(src) << 10;
        break;
    default: break;
    }
    return sub_word_extract(word, off, bytes);
}

void Gic::Cpu::write(int master, uint32_t off, unsigned bytes, uint32_t value) {
    int core = core_of(master);
    bool wake = false;
    {
        std::lock_guard lk(g->m_);
        value = sub_word_merge(0, off, bytes, value);
        switch (off & ~3u) {
        case 0x00:
            g->cpu_ctl_[core] = value & 1;
            wake = true;
            break;
        case 0x04: g->pmr_[core] = value & 0xFF; break;
        case 0x10: {
            // Takes the value that the claim returned and drops the sender bits. Numbers of kIrqs
            // or more end nothing.
            int irq = int(value & 0x3FF);
            if (irq < 32) g->active_[core][irq] = false;
            else if (irq < kIrqs) g->active_[0][irq] = false;
            // Ending one interrupt may uncover another, or the same one if its line is still high.
            wake = true;
            break;
        }
        default: break;
        }
    }
    if (wake) g->changed();
}

// ---- GPIO bank -----------------------------------------------------------------

namespace {
constexpr uint32_t kGpioStatus0 = 0x2C, kGpioStatus1 = 0x30, kGpioSet0 = 0x34, kGpioSet1 = 0x38,
                   kGpioClr0 = 0x3C, kGpioClr1 = 0x40, kGpioSysStatus = 0x114;
}

void GpioBank::update_locked(bool* level) { *level = (w_[kGpioStatus0 / 4] & w_[kGpioSet0 / 4]) != 0; }

uint32_t GpioBank::read(int, uint32_t off, unsigned bytes) {
    std::lock_guard lk(m_);
    uint32_t o = off & ~3u;
    // The clear registers read back the enable mask of their set register.
    uint32_t word = o == kGpioClr0 ? w_[kGpioSet0 / 4] : o == kGpioClr1 ? w_[kGpioSet1 / 4]
                  : o == kGpioSysStatus ? 1u : w_[o / 4];
    return sub_word_extract(word, off, bytes);
}

void GpioBank::write(int, uint32_t off, unsigned bytes, uint32_t value) {
    bool level;
    {
        std::lock_guard lk(m_);
        uint32_t o = off & ~3u;
        // Merged into 0 so that the bytes outside a narrow write neither set nor clear bits.
        // Ordinary registers below merge into their stored word instead, to keep those bytes.
        uint32_t v = sub_word_merge(0, off, bytes, value);
        switch (o) {
        case kGpioStatus0:
        case kGpioStatus1: w_[o / 4] &= ~v; break;
        case kGpioSet0:
        case kGpioSet1: w_[o / 4] |= v; break;
        case kGpioClr0: w_[kGpioSet0 / 4] &= ~v; break;
        case kGpioClr1: w_[kGpioSet1 / 4] &= ~v; break;
        case kGpioSysStatus: break;
        default: w_[o / 4] = sub_word_merge(w_[o / 4], off, bytes, value); break;
        }
        update_locked(&level);
    }
    // Outside the lock, because a rising line runs the controller's listener, which may come back
    // to this bank.
    gic_.set_input(irq_, level);
}

void GpioBank::inject(int pin) {
    if (pin < 0 || pin > 31) return;
    bool level;
    {
        std::lock_guard lk(m_);
        uint32_t bit = 1u << pin;
        // An event is latched only if the pin is enabled at that moment; enabling it later does
        // not bring the event back.
        if (w_[kGpioSet0 / 4] & bit) w_[kGpioStatus0 / 4] |= bit;
        if (w_[kGpioSet1 / 4] & bit) w_[kGpioStatus1 / 4] |= bit;
        update_locked(&level);
    }
    gic_.set_input(irq_, level);
}

uint32_t GpioBank::word(uint32_t offset) { return read(kMasterPreset, offset & ~3u, 4); }

// ---- GPT1 ---------------------------------------------------------------------

namespace {
constexpr uint32_t kGptOcp = 0x10, kGptSysStatus = 0x14, kGptIrqStatus = 0x18, kGptIrqEnable = 0x1C,
                   kGptCtl = 0x24, kGptCounter = 0x28, kGptLoad = 0x2C, kGptTrigger = 0x30,
                   kGptPosted = 0x34, kGptMatch = 0x38;

// Whole seconds and the remainder are converted apart so that the product does not overflow 64
// bits.
uint64_t ticks_of(uint64_t ns) { return ns / 1000000000ull * 32768 + ns % 1000000000ull * 32768 / 1000000000ull; }
uint64_t ns_of(uint64_t ticks) {  // the first board time at which ticks_of() reaches `ticks`
    // Rounds up, or the timer would fire one tick short of the match. Tick 1 gives 30518 ns, while
    // at 30517 ns ticks_of still returns 0.
    return ticks / 32768 * 1000000000ull + (ticks % 32768 * 1000000000ull + 32767) / 32768;
}
} // namespace

Gpt1::~Gpt1() {
    // The scheduler holds a bare pointer to this object, so a pending timer must not outlive it.
    if (timer_) clock_.timer_cancel(timer_);
}

// The count is not stored while running: it is base_value_ plus the ticks since base_ticks_, cut
// to 32 bits. A stopped timer stays at base_value_.
uint32_t Gpt1::counter_locked() const {
    if (!(w_[kGptCtl / 4] & 1)) return base_value_;
    return uint32_t(base_value_ + (ticks_of(clock_.now_ns()) - base_ticks_));
}

void Gpt1::arm_locked() {
    if (timer_) {
        clock_.timer_cancel(timer_);
        timer_ = 0;
    }
    uint32_t ctl = w_[kGptCtl / 4];
    // A match needs both the run bit and the compare bit 0x40.
    if (!(ctl & 1) || !(ctl & 0x40)) return;
    // Unsigned subtraction copes with wrapping: counter 0xFFFFFFFE and match 5 are 7 ticks apart.
    // Equal values mean a full turn of 2^32 ticks, not an immediate match.
    uint32_t delta = w_[kGptMatch / 4] - counter_locked();
    uint64_t ahead = delta ? delta : (uint64_t(1) << 32);
    uint64_t target = ticks_of(clock_.now_ns()) + ahead;
    timer_ns_ = ns_of(target);
    timer_ = clock_.timer_add_background(timer_ns_, fire, this);
}

void Gpt1::update_line_locked(bool* level) {
    *level = (w_[kGptIrqStatus / 4] & w_[kGptIrqEnable / 4] & 1) != 0;
}

void Gpt1::fire(void* arg) {
    auto* t = static_cast<Gpt1*>(arg);
    bool level;
    {
        std::lock_guard lk(t->m_);
        // The handle is spent, so it is cleared before anything can try to cancel it. Nothing is
        // armed again here; that takes a register write that calls arm_locked.
        t->timer_ = 0;
        t->w_[kGptIrqStatus / 4] |= 1;
        t->update_line_locked(&level);
    }
    t->gic_.set_input(t->line_ + 32, level);
}

uint32_t Gpt1::read(int, uint32_t off, unsigned bytes) {
    std::lock_guard lk(m_);
    uint32_t o = off & ~3u, word;
    switch (o) {
    case kGptSysStatus: word = stuck_ ? 0 : 1; break;
    case kGptCounter: word = counter_locked(); break;
    // Reports every posted write as pending until the delay set by write has run out.
    case kGptPosted: word = clock_.now_ns() < posted_until_ ? 0x1F : 0; break;
    default: word = w_[o / 4]; break;
    }
    return sub_word_extract(word, off, bytes);
}

void Gpt1::write(int master, uint32_t off, unsigned bytes, uint32_t value) {
    bool level;
    {
        std::lock_guard lk(m_);
        uint32_t o = off & ~3u;
        uint32_t v = sub_word_merge(w_[o / 4], off, bytes, value);
        switch (o) {
        case kGptOcp:
            w_[o / 4] = v & ~2u;  // the soft reset is done at once
            if (v & 2) {
                // The configuration word survives the reset; all the others, the run bit included,
                // become 0, and the counter restarts from 0.
                uint32_t keep = w_[kGptOcp / 4];
                for (auto& x : w_) x = 0;
                w_[kGptOcp / 4] = keep;
                base_value_ = 0;
                base_ticks_ = ticks_of(clock_.now_ns());
            }
            break;
        case kGptSysStatus:
        case kGptPosted: break;
        case kGptIrqStatus: w_[o / 4] &= ~v; break;
        case kGptCtl: {
            // The count must be read before the new control word is stored, since counter_locked
            // depends on the run bit. Rebasing then keeps the value when the timer stops and
            // leaves out the stopped time when it starts.
            uint32_t now_value = counter_locked();
            w_[o / 4] = v;
            base_value_ = now_value;
            base_ticks_ = ticks_of(clock_.now_ns());
            break;
        }
        case kGptCounter:
            base_value_ = v;
            base_ticks_ = ticks_of(clock_.now_ns());
            break;
        case kGptTrigger:  // any write loads the counter from the load register
            w_[o / 4] = v;
            base_value_ = w_[kGptLoad / 4];
            base_ticks_ = ticks_of(clock_.now_ns());
            break;
        default: w_[o / 4] = v; break;
        }
        // Writes by kMasterPreset skip the delay, so setup from outside does not look like a
        // pending write to the software.
        if (master != kMasterPreset && post_delay_ns_ && (o == kGptCtl || o == kGptMatch || o == kGptCounter))
            posted_until_ = clock_.now_ns() + post_delay_ns_;
        // These registers decide when the match falls, so the scheduled event is recomputed after
        // the new value is in place.
        if (o == kGptCtl || o == kGptCounter || o == kGptTrigger || o == kGptMatch || o == kGptOcp) arm_locked();
        update_line_locked(&level);
    }
    // Shared interrupts begin at 32 in the controller's numbering.
    gic_.set_input(line_ + 32, level);
}

uint32_t Gpt1::counter() {
    std::lock_guard lk(m_);
    return counter_locked();
}

uint32_t Gpt1::match() {
    std::lock_guard lk(m_);
    return w_[kGptMatch / 4];
}

uint64_t Gpt1::armed_ns() {
    std::lock_guard lk(m_);
    return timer_ ? timer_ns_ : 0;
}

// Goes through write so that the match event is moved along with the counter.
void Gpt1::set_counter(uint32_t v) { write(kMasterPreset, kGptCounter, 4, v); }

// ---- UART3 --------------------------------------------------------------------

namespace {
constexpr uint32_t kUartData = 0x00, kUartIer = 0x04, kUartLcr = 0x0C, kUartLsr = 0x14, kUartSsr = 0x44,
                   kUartSysc = 0x54, kUartSyss = 0x58;
}

uint32_t Uart::read(int, uint32_t off, unsigned bytes) {
    std::lock_guard lk(m_);
    uint32_t o = off & ~3u, word;
    // Bit 7 of the line control register switches the first two registers to the baud divisor,
    // which is kept apart in the words at 0x80 and 0x84.
    bool divisor = w_[kUartLcr / 4] & 0x80;
    switch (o) {
    case kUartData:
        if (divisor) {
            word = w_[0x80 / 4];
        } else if (rx_.empty()) {
            word = 0;
        } else {
            // Reading the data removes the byte together with its error bits, so the line status
            // has to be read first.
            word = rx_.front().first;
            rx_.pop_front();
        }
        break;
    case kUartIer: word = divisor ? w_[0x84 / 4] : w_[o / 4]; break;
    // The transmitter always reads as empty. Bit 0 says that a byte waits, and bits 1-4 are the
    // errors of the oldest one: a byte injected with errors 0x02 reads as 0x63.
    case kUartLsr: word = 0x60 | (rx_.empty() ? 0 : 1u | (rx_.front().second & 0x1E)); break;
    case kUartSsr: word = 0; break;
    case kUartSyss: word = 1; break;
    default: word = w_[o / 4]; break;
    }
    return sub_word_extract(word, off, bytes);
}

void Uart::write(int, uint32_t off, unsigned bytes, uint32_t value) {
    char out = 0;
    bool send = false;
    {
        std::lock_guard lk(m_);
        uint32_t o = off & ~3u;
        uint32_t v = sub_word_merge(0, off, bytes, value) & 0xFF;
        bool divisor = w_[kUartLcr / 4] & 0x80;
        if (o == kUartData && !divisor) {
            out = char(v);
            send = true;
        } else if (o == kUartData || o == kUartIer) {
            w_[(divisor ? 0x80 + o : o) / 4] = v;
        } else if (o == kUartSysc) {
            // The reset completes at once, so its bit is not stored; it empties the receive queue.
            w_[o / 4] = v & ~2u;
            if (v & 2) rx_.clear();
        } else if (o != kUartLsr && o != kUartSyss && o != kUartSsr) {
            w_[o / 4] = v;
        }
    }
    // The sink runs after the lock is released, so it can inject a reply into this port.
    if (send && sink_) sink_(out);
}

void Uart::inject(uint8_t byte, uint8_t errors) {
    std::lock_guard lk(m_);
    rx_.emplace_back(byte, errors);
}

// Shows the stored word without side effects: unlike a bus read, it removes no received byte.
uint32_t Uart::reg(uint32_t offset) {
    std::lock_guard lk(m_);
    return w_[(offset & (kSize - 1)) / 4];
}

// ---- Spinlock module, host view ------------------------------------------------

uint32_t HostSpinlocks::read(int master, uint32_t off, unsigned bytes) {
    // The locks themselves are the shared Spinlocks object, so a lock taken through this view is
    // also taken for its other users.
    if (off >= 0x800 && off < 0x800 + Spinlocks::kSize) return locks_.read(master, off - 0x800, bytes);
    std::lock_guard lk(m_);
    uint32_t word = (off & ~3u) == 0x10 ? sysconfig_ : (off & ~3u) == 0x14 ? 1u : 0u;
    return sub_word_extract(word, off, bytes);
}

void HostSpinlocks::write(int master, uint32_t off, unsigned bytes, uint32_t value) {
    if (off >= 0x800 && off < 0x800 + Spinlocks::kSize) return locks_.write(master, off - 0x800, bytes, value);
    std::lock_guard lk(m_);
    // The soft reset bit is dropped on the way in, so it reads back as finished.
    if ((off & ~3u) == 0x10) sysconfig_ = sub_word_merge(0, off, bytes, value) & ~2u;
}

// ---- Control module -------------------------------------------------------------

uint32_t ControlModule::id_code(int variant) {
    switch (variant) {
    case 2: return 0x2B94E02F;
    case 3: return 0x3B94E02F;
    case 4: return 0x4B95C02F;
    default: return 0x1B94E02F;
    }
}

// Clears the whole block first, so words not listed here read 0 and anything written earlier is
// lost.
void ControlModule::preset(int variant) {
    std::lock_guard lk(m_);
    for (auto& w : w_) w = 0;
    w_[0x204 / 4] = id_code(variant);
    w_[0x200 / 4] = 0x0D1E0000u | uint32_t(variant);
    w_[0x208 / 4] = 0x12345601;
    w_[0x20C / 4] = 0x12345602;
    w_[0x210 / 4] = 0x12345603;
    w_[0x214 / 4] = 0x000000F0u | uint32_t(variant);
    w_[0x218 / 4] = 0x00000002;
    // Calibration fuses: 24-bit values packed little-endian from 0x22C
    // (MVX, three values), 0x240 (MPU, four) and 0x254 (CORE, two); the
    // words around them carry other trim data.
    auto pack = [this](uint32_t off, const uint32_t* v, int n) {
        // Twelve bytes hold at most four values. The word count rounds up: three values take 9
        // bytes and fill three words, with the spare bytes 0. For variant 1 the first word at
        // 0x22C becomes 0x018C9001, whose top byte already belongs to the second value.
        uint8_t bytes[12] = {};
        for (int i = 0; i < n; ++i)
            for (int b = 0; b < 3; ++b) bytes[3 * i + b] = uint8_t(v[i] >> (8 * b));
        for (int k = 0; k < (3 * n + 3) / 4; ++k)
            w_[off / 4 + k] = uint32_t(bytes[4 * k]) | uint32_t(bytes[4 * k + 1]) << 8 |
                              uint32_t(bytes[4 * k + 2]) << 16 | uint32_t(bytes[4 * k + 3]) << 24;
    };
    uint32_t v = uint32_t(variant) & 0xF;
    const uint32_t mvx[3] = {0x8C9000 | v, 0x919400 | v, 0x999A00 | v};
    const uint32_t mpu[4] = {0x898B00 | v, 0x8F9100 | v, 0x979800 | v, 0x9D9F00 | v};
    const uint32_t core[2] = {0x8A8C00 | v, 0x939500 | v};
    pack(0x22C, mvx, 3);
    pack(0x240, mpu, 4);
    pack(0x254, core, 2);
    // These offsets lie outside the packed words; 0x238, for instance, comes right after the three
    // words from 0x22C.
    for (uint32_t off : {0x238u, 0x23Cu, 0x24Cu, 0x250u, 0x25Cu, 0x2D8u, 0x2DCu}) w_[off / 4] = 0x00A5A500u | v;
}

uint32_t ControlModule::read(int, uint32_t off, unsigned bytes) {
    std::lock_guard lk(m_);
    return sub_word_extract(w_[(off & ~3u) / 4], off, bytes);
}

void ControlModule::write(int, uint32_t off, unsigned bytes, uint32_t value) {
    std::lock_guard lk(m_);
    uint32_t& w = w_[(off & ~3u) / 4];
    w = sub_word_merge(w, off, bytes, value);
}

// ---- The host link stack's mailbox interrupt ------------------------------------

void HostLinkIrq::set_link(IrqController* link) {
    std::lock_guard lk(m_);
    link_ = link;
}

void HostLinkIrq::input(bool level) {
    // The controller sees the level in every case. The link's own controller gets it directly only
    // while no kernel is attached.
    gic_.set_input(kChipLine + 32, level);
    IrqController* link;
    {
        std::lock_guard lk(m_);
        if (kernel_) return;
        link = link_;
    }
    if (link && link->set_level(kChipLine, level)) link->notify();
}

void HostLinkIrq::attach_kernel(std::function<void()> link_enabled, std::function<void()> link_done) {
    IrqController* link;
    bool enabled;
    {
        std::lock_guard lk(m_);
        kernel_ = true;
        on_enabled_ = std::move(link_enabled);
        on_done_ = std::move(link_done);
        link = link_;
        enabled = enabled_;
    }
    // The level comes from the kernel from now on; a latch already set is
    // served as it is.
    if (link) link->set_level(kChipLine, false);
    // link_enable reports only the first enabling, so one that came before the kernel is passed on
    // here.
    if (enabled && on_enabled_) on_enabled_();
}

void HostLinkIrq::detach_kernel() {
    IrqController* link;
    {
        std::lock_guard lk(m_);
        kernel_ = false;
        on_enabled_ = nullptr;
        on_done_ = nullptr;
        link = link_;
    }
    // Direct delivery resumes from the present level, so an interrupt that is still asserted
    // reaches the link without a new edge.
    if (link && link->set_level(kChipLine, gic_.input(kChipLine + 32))) link->notify();
}

// Used to post the interrupt to the link on request, rather than by following the line's level.
void HostLinkIrq::deliver() {
    IrqController* link;
    {
        std::lock_guard lk(m_);
        link = link_;
    }
    if (link) link->post(kChipLine);
}

void HostLinkIrq::link_enable(bool on) {
    std::function<void()> fn;
    {
        std::lock_guard lk(m_);
        // Enabling latches: switching off and repeated enabling are ignored. The latch is set even
        // without a kernel, so that attach_kernel can find it.
        if (!on || enabled_) return;
        enabled_ = true;
        if (kernel_) fn = on_enabled_;
    }
    if (fn) fn();
}

void HostLinkIrq::link_done() {
    std::function<void()> fn;
    {
        std::lock_guard lk(m_);
        // The callback is copied under the lock and run after it, so it may call deliver or
        // detach_kernel.
        if (kernel_) fn = on_done_;
    }
    if (fn) fn();
}

// ---- The set ----------------------------------------------------------------------

HostDevices::HostDevices(Bus& bus, Scheduler& clock, Spinlocks& locks, std::function<void(char)> uart_sink)
    : gpio{{gic, kGpioBankLine0 + 32}, {gic, kGpioBankLine0 + 33}, {gic, kGpioBankLine0 + 34},
           {gic, kGpioBankLine0 + 35}, {gic, kGpioBankLine0 + 36}, {gic, kGpioBankLine0 + 37}},
      gpt1(clock, gic), gpt3(clock, gic, kGpt3Line), uart3(std::move(uart_sink)), spinlocks(locks), clocks(bus, clock),
      power(bus, clock, clocks.prm), mpu(bus, clock, gic, clocks.prm) {
    bool ok = bus.map_view(BusView::Host, kGicDistBase, 0x1000, &gic.dist);
    // The call comes before && ok, so every mapping is tried even after one has failed.
    ok = bus.map_view(BusView::Host, kGicCpuBase, 0x100, &gic.cpu) && ok;
    for (int b = 0; b < 6; ++b) ok = bus.map_view(BusView::Host, kGpioBankBase[b], GpioBank::kSize, &gpio[b]) && ok;
    ok = bus.map_view(BusView::Host, kGpt1Base, Gpt1::kSize, &gpt1) && ok;
    ok = bus.map_view(BusView::Host, kGpt3Base, Gpt1::kSize, &gpt3) && ok;
    ok = bus.map_view(BusView::Host, kUart3Base, Uart::kSize, &uart3) && ok;
    ok = bus.map_view(BusView::Host, kHostSpinlockBase, HostSpinlocks::kSize, &spinlocks) && ok;
    ok = bus.map_view(BusView::Host, kControlModuleBase, ControlModule::kSize, &control) && ok;
    // True only if all mappings here and the three nested sets succeeded.
    installed_ = ok && clocks.installed() && power.installed() && mpu.installed();
}

} // namespace sim
