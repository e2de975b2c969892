/*
 * Keeps 32-bit registers whose behaviour comes from masks, hooks, links and timed actions that a
 * device model declares up front. A bus access takes the lock, works on the stored word, runs the
 * register's hook and then recomputes the output levels; get() and set() reach the word without
 * hooks or access counts. Hooks and delayed actions call back into the same object, so the lock
 * must be recursive. Delayed work goes through after() to the scheduler and returns through
 * fire(), and a change of epoch_ voids bit changes still pending from before a reset.
 */
#include "soc/regkit.h"

#include "board/scheduler.h"

namespace sim {

RegisterModel::RegisterModel(uint32_t size, Scheduler* clock) : size_(size), clock_(clock) {}

RegisterModel::~RegisterModel() {
    std::lock_guard lk(m_);
    // The scheduler holds pointers to these entries, so their timers are cancelled before the
    // entries go.
    for (Pending& p : pending_)
        if (clock_) clock_->timer_cancel(p.id);
    pending_.clear();
}

// Any byte offset maps to its word, and a word not seen before is created on first use.
RegisterModel::Reg& RegisterModel::at(uint32_t off) { return regs_[off & ~3u]; }

void RegisterModel::reg(uint32_t off, uint32_t reset, uint32_t read_only) {
    Reg& r = at(off);
    r.reset = r.value = reset;
    r.ro = read_only;
}

void RegisterModel::w1c(uint32_t off, uint32_t mask) { at(off).w1c |= mask; }

void RegisterModel::enable_pair(uint32_t set_off, uint32_t clr_off) {
    at(set_off).enable_set = true;
    // The clear register holds no value of its own: reads there return the set register, and ones
    // written there clear bits in it.
    at(clr_off).enable_of = int(set_off & ~3u);
}

void RegisterModel::self_clear(uint32_t off, uint32_t mask, uint64_t delay_ns) {
    Reg& r = at(off);
    if (delay_ns == 0) {
        r.sc_now |= mask;
    } else {
        r.sc_delayed |= mask;
        r.sc_delay = delay_ns;
    }
}

void RegisterModel::link(uint32_t src_off, uint32_t src_mask, uint32_t dst_off, uint32_t dst_mask,
                         uint64_t delay_ns) {
    at(src_off);
    at(dst_off);
    links_.push_back(Link{src_off & ~3u, src_mask, dst_off & ~3u, dst_mask, delay_ns});
}

void RegisterModel::input(uint32_t off, uint32_t mask) { at(off).input |= mask; }

void RegisterModel::on_write(uint32_t off, WriteHook fn) { at(off).wh = std::move(fn); }
void RegisterModel::on_read(uint32_t off, ReadHook fn) { at(off).rh = std::move(fn); }

void RegisterModel::output(uint32_t status_off, uint32_t enable_off, uint32_t mask, std::function<void(bool)> fn) {
    at(status_off);
    if (enable_off != kNoEnable) {
        at(enable_off);
        enable_off &= ~3u;
    }
    outputs_.push_back(Output{status_off & ~3u, enable_off, mask, std::move(fn), false});
}

void RegisterModel::irq_output(uint32_t status_off, uint32_t enable_off, IrqController& irq, int line,
                               uint32_t mask) {
    // Only the address is captured, so the controller must outlive this model's use of the output.
    IrqController* c = &irq;
    output(status_off, enable_off, mask, [c, line](bool on) {
        if (on) c->assert_line(line);
        else c->deassert_line(line);
    });
}

void RegisterModel::update_outputs() {
    std::lock_guard lk(m_);
    for (Output& o : outputs_) {
        uint32_t en = o.enable == kNoEnable ? 0xFFFFFFFFu : stored(at(o.enable));
        bool on = (stored(at(o.status)) & en & o.mask) != 0;
        if (on != o.level) {
            // Stored before the callback, so that a callback which leads back here does not see
            // the same change twice. Callbacks run on changes of level, with the lock held.
            o.level = on;
            o.fn(on);
        }
    }
}

uint32_t RegisterModel::read(int master, uint32_t offset, unsigned bytes) {
    uint32_t word;
    {
        std::lock_guard lk(m_);
        Reg& r = at(offset);
        ++r.reads;
        word = r.enable_of >= 0 ? stored(at(uint32_t(r.enable_of))) : stored(r);
        if (r.rh) word = r.rh(word, master);
    }
    update_outputs();
    return sub_word_extract(word, offset, bytes);
}

void RegisterModel::write(int master, uint32_t offset, unsigned bytes, uint32_t value) {
    {
        std::lock_guard lk(m_);
        uint32_t off = offset & ~3u;
        Reg& r = at(off);
        ++r.writes;
        if (recording_) log_.push_back(Write{offset, bytes, value, master});
        uint32_t v = sub_word_merge(0, offset, bytes, value);
        // v has zeros in the bytes not written and bm has ones in those that were, so a narrow
        // write cannot disturb its neighbours.
        uint32_t bm = sub_word_merge(0, offset, bytes, 0xFFFFFFFFu);
        if (r.enable_of >= 0) {
            at(uint32_t(r.enable_of)).value &= ~v;
        } else if (r.enable_set) {
            r.value |= v;
        } else {
            // Bits with special handling are left out of the plain store. With a
            // write-one-to-clear mask of 0xFF and 0x5 stored, writing 0x1 keeps 0x5 here and
            // clears bit 0 next, leaving 0x4.
            uint32_t plain = bm & ~r.ro & ~r.w1c & ~r.input;
            r.value = (r.value & ~plain) | (v & plain);
            r.value &= ~(v & r.w1c);
            r.value &= ~(v & r.sc_now);
            if (uint32_t d = v & r.sc_delayed) {
                // The epoch is captured so that a reset before the delay ends makes the late
                // change do nothing.
                uint64_t ep = epoch_;
                after(r.sc_delay, [this, off, d, ep] {
                    if (ep == epoch_) at(off).value &= ~d;
                });
            }
        }
        for (const Link& l : links_) {
            // Links react to the ones written, whether or not the stored value changed.
            if (l.src != off || !(v & l.src_mask)) continue;
            uint32_t dst = l.dst, m = l.dst_mask;
            uint64_t ep = epoch_;
            after(l.delay, [this, dst, m, ep] {
                if (ep == epoch_) at(dst).value |= m;
            });
        }
        // The hook runs last, so get() inside it returns the updated word, while v still carries
        // bits that have already cleared themselves.
        if (r.wh) r.wh(v, bm, master);
    }
    update_outputs();
}

uint32_t RegisterModel::get(uint32_t off) {
    std::lock_guard lk(m_);
    Reg& r = at(off);
    return r.enable_of >= 0 ? stored(at(uint32_t(r.enable_of))) : stored(r);
}

void RegisterModel::set(uint32_t off, uint32_t value) {
    {
        std::lock_guard lk(m_);
        // Replaces the whole word, ignoring the read-only and write-one-to-clear masks that bind
        // bus writes.
        at(off).value = value;
    }
    update_outputs();
}

void RegisterModel::raise(uint32_t status_off, uint32_t bits) {
    {
        std::lock_guard lk(m_);
        at(status_off).value |= bits;
    }
    update_outputs();
}

void RegisterModel::clear_bits(uint32_t off, uint32_t bits) {
    {
        std::lock_guard lk(m_);
        at(off).value &= ~bits;
    }
    update_outputs();
}

void RegisterModel::set_input(uint32_t off, uint32_t mask, bool level) {
    {
        std::lock_guard lk(m_);
        Reg& r = at(off);
        // Input levels are kept apart from the value, so reset_all() does not alter them.
        r.input_level = level ? (r.input_level | mask) : (r.input_level & ~mask);
    }
    update_outputs();
}

void RegisterModel::reset_all() {
    {
        std::lock_guard lk(m_);
        ++epoch_;
        for (auto& [off, r] : regs_) r.value = r.reset;
    }
    update_outputs();
}

uint64_t RegisterModel::reads(uint32_t off) {
    std::lock_guard lk(m_);
    return at(off).reads;
}

uint64_t RegisterModel::writes(uint32_t off) {
    std::lock_guard lk(m_);
    return at(off).writes;
}

void RegisterModel::reset_counts() {
    std::lock_guard lk(m_);
    for (auto& [off, r] : regs_) r.reads = r.writes = 0;
}

void RegisterModel::record_writes(bool on) {
    std::lock_guard lk(m_);
    recording_ = on;
    log_.clear();
}

std::vector<RegisterModel::Write> RegisterModel::write_log() {
    std::lock_guard lk(m_);
    return log_;
}

void RegisterModel::fire(void* arg) {
    auto* p = static_cast<Pending*>(arg);
    RegisterModel* m = p->model;
    {
        std::lock_guard lk(m->m_);
        // Moved out first because erasing the entry destroys it; erasing before the call lets the
        // action schedule new work freely.
        std::function<void()> fn = std::move(p->fn);
        for (auto it = m->pending_.begin(); it != m->pending_.end(); ++it)
            if (&*it == p) {
                m->pending_.erase(it);
                break;
            }
        fn();
    }
    // Delayed actions may change stored words directly, so the outputs are brought up to date
    // here.
    m->update_outputs();
}

void RegisterModel::after(uint64_t delay_ns, std::function<void()> fn) {
    std::lock_guard lk(m_);
    // With no delay or no clock the action runs at once, on the caller's thread and under the
    // lock.
    if (delay_ns == 0 || !clock_) {
        fn();
        return;
    }
    pending_.push_back(Pending{this, 0, epoch_, std::move(fn)});
    // The entry's address is the timer argument, so pending_ must keep its elements in place as
    // others come and go.
    Pending* p = &pending_.back();
    // The lock is held until the id is stored, so fire() on another thread cannot erase the entry
    // first.
    p->id = clock_->timer_add(clock_->now_ns() + delay_ns, fire, p);
}

}  // namespace sim
