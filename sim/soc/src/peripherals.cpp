// The media core's memory manager, system DMA controller, timers and GPIO
// banks (see peripherals.h).
#include "soc/peripherals.h"

#include <cstring>

#include "board/scheduler.h"
#include "soc/memory.h"

namespace sim {

// ---- memory manager ---------------------------------------------------------------

DmmModel::DmmModel(Scheduler* clock, MemoryMap* memory) : RegisterModel(kSize, clock), memory_(memory) {
    w1c(0x490, 0xFFFFFFFFu);
    enable_pair(0x4A0, 0x4B0);
    for (int n = 0; n < 4; ++n) {
        // Bit 0 alone is the resting status; start() replaces it with 0x6 and the delayed step
        // brings bit 0 back.
        reg(status_of(n), 0x1);
        on_write(control_of(n), [this, n](uint32_t v, uint32_t bm, int) {
            if ((bm & 1) && (v & 1)) start(n);
        });
    }
}

// Runs inside the write hook: it decodes the area, copies the page list out of memory at once,
// logs the result and schedules completion. Later changes to the list in memory therefore do not
// alter the logged pages.
void DmmModel::start(int n) {
    Programmed p{n, get(area_of(n)), get(data_of(n)) & ~0xFu, {}};
    // Both corners are inclusive. An area of 0x01030000 gives c0 = 0, r0 = 0, c1 = 3 and r1 = 1,
    // hence 4 * 2 = 8 entries, or 32 bytes of list.
    const uint32_t c0 = p.area & 0xFF, r0 = (p.area >> 8) & 0x7F, c1 = (p.area >> 16) & 0xFF,
                   r1 = (p.area >> 24) & 0x7F;
    // An inverted area or absent memory yields no pages, yet the request is still logged and
    // completes as usual.
    if (c1 >= c0 && r1 >= r0 && memory_) {
        const uint32_t count = (c1 - c0 + 1) * (r1 - r0 + 1);
        // The entries up to the first that does not lie wholly in memory.
        for (uint32_t i = 0; i < count;) {
            // The view may be shorter than asked, so the loop asks again from the first entry not
            // yet read; fewer than four bytes ends the list.
            const MemView v = memory_->view_upto(p.pageList + 4 * i, 4 * (count - i));
            if (v.size() < 4) break;
            for (uint32_t k = 0; k + 4 <= v.size(); k += 4, ++i) {
                uint32_t e;
                memcpy(&e, v.data() + k, 4);
                p.pages.push_back(e);
            }
        }
    }
    log_.push_back(std::move(p));
    set(status_of(n), 0x6);  // accepted, busy
    // An injected error is used up by one start. Its copy travels with the delayed step, so an
    // error injected during the busy phase waits for the next start.
    const uint32_t err = error_[n];
    error_[n] = 0;
    // A field of 5 gives 0xB | 5 << 10 = 0x140B, and a field of 0 means no error and gives 0x3.
    after(kDmmEngineNs, [this, n, err] { set(status_of(n), err ? (0x1u | 0x2u | 0x8u | (err & 0x3F) << 10) : 0x3u); });
}

void DmmModel::inject_error(int engine, uint32_t field) {
    std::lock_guard lk(m_);
    error_[engine & 3] = field;
}

std::vector<DmmModel::Programmed> DmmModel::programmed() {
    std::lock_guard lk(m_);
    return log_;
}

void DmmModel::clear_programmed() {
    std::lock_guard lk(m_);
    log_.clear();
}

// ---- system DMA -----------------------------------------------------------------------

SdmaModel::SdmaModel(Scheduler* clock, IrqController& appm3, MemoryMap* memory)
    : RegisterModel(kSize, clock), memory_(memory) {
    for (uint32_t l = 0; l < 4; ++l) w1c(0x08 + 4 * l, 0xFFFFFFFFu);
    // Of the four status words, just the one at 0x10 drives the interrupt line, gated by the
    // enable word at 0x20.
    irq_output(0x10, 0x20, appm3, kSdmaIrq);
    for (int c = 0; c < 32; ++c) {
        const uint32_t ch = channel_of(c);
        w1c(ch + 0x0C, 0xFFFFFFFFu);
        on_write(ch, [this, c](uint32_t v, uint32_t, int) {
            // Setting bit 7 on a channel that is already active changes nothing, so a running
            // transfer keeps its start time. Clearing it stops the channel, and the new generation
            // makes the finish already scheduled a no-op.
            if ((get(channel_of(c)) & 0x80) && !run_[c].active) start(c);
            else if (!(v & 0x80) && run_[c].active) {
                run_[c].active = false;
                ++run_[c].gen;
            }
        });
        // While active the address is worked out from elapsed time; afterwards the stored word,
        // written by finish(), is returned.
        on_read(ch + 0x34, [this, c](uint32_t stored, int) { return run_[c].active ? counter(c, true) : stored; });
        on_read(ch + 0x38, [this, c](uint32_t stored, int) { return run_[c].active ? counter(c, false) : stored; });
    }
}

namespace {
uint32_t element_bytes(uint32_t dataParams) {
    switch (dataParams & 3) {
    case 1: return 2;
    case 2: return 4;
    default: return 1;
    }
}
}  // namespace

uint32_t SdmaModel::address_after(int c, bool source, uint32_t k) { return uint32_t(position(c, source, k)); }

// Gives the address of element k in signed 64-bit arithmetic, so that negative steps and addresses
// outside 32 bits stay visible to span_view(); address_after() cuts the result to 32 bits.
// Elements within a frame are estep apart, and fstep leads from a frame's last element to the next
// frame's first.
int64_t SdmaModel::position(int c, bool source, uint32_t k) {
    const uint32_t ch = channel_of(c);
    const uint32_t mode = (get(ch) >> (source ? 12 : 14)) & 3;
    const int64_t es = element_bytes(get(ch + 0x10));
    const uint32_t en = get(ch + 0x14) & 0xFFFFFF;
    // The element index is a signed 16-bit value, so the sign must be extended for backward steps.
    const int64_t ei = int16_t(get(ch + (source ? 0x24 : 0x2C)) & 0xFFFF);
    const int64_t fi = int32_t(get(ch + (source ? 0x28 : 0x30)));
    const uint32_t start = get(ch + (source ? 0x1C : 0x20));
    int64_t estep = 0, fstep = 0;
    switch (mode) {
    case 1: estep = fstep = es; break;
    // An index of 1 means adjacent elements: es + 1 - 1 = es.
    case 2: estep = fstep = es + ei - 1; break;
    case 3: estep = es + ei - 1; fstep = es + fi - 1; break;
    default: break;
    }
    // Guards the division below; an empty frame stays at the start address.
    if (en == 0) return start;
    const int64_t f = k / en, e = k % en;
    // In mode 3 with es = 4, ei = 1, fi = 9 and en = 2, estep is 4 and fstep 12. Element 3 is f =
    // 1, e = 1, so it lies 1 * (4 + 12) + 4 = 20 bytes past the start.
    return int64_t(start) + f * (int64_t(en - 1) * estep + fstep) + e * estep;
}

MemView SdmaModel::span_view(int c, bool source, uint32_t elements, uint32_t es) {
    // Addresses move linearly with the element and with the frame, so the
    // block's lowest and highest addresses are among its four corners.
    const uint32_t en = get(channel_of(c) + 0x14) & 0xFFFFFF;
    // The caller must pass a nonzero count, or this wraps.
    const uint32_t last = elements - 1;
    const uint32_t frame_first = en ? last / en * en : 0;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    // For three frames of 4 elements, last is 11 and frame_first 8, so elements 0, 3, 8 and 11 are
    // tried.
    for (uint32_t k : {0u, en ? en - 1 : 0u, frame_first, last}) {
        if (k > last) continue;
        const int64_t a = position(c, source, k);
        lo = a < lo ? a : lo;
        hi = a > hi ? a : hi;
    }
    // A block that leaves the 32-bit address space, or whose length does not fit 32 bits, gets an
    // empty view, which sends finish() to its element-by-element path.
    if (lo < 0 || hi + es > (int64_t(1) << 32) || hi + es - lo > UINT32_MAX) return MemView{};
    return memory_->view(uint32_t(lo), uint32_t(hi + es - lo));
}

uint32_t SdmaModel::counter(int c, bool source) {
    const Run& r = run_[c];
    if (stalled_ || !clock()) return 0;
    const uint64_t bytes = uint64_t(clock()->now_ns() - r.start_ns) / ns_per_byte_;
    const uint32_t es = element_bytes(get(channel_of(c) + 0x10));
    const uint64_t k = bytes / es;
    if (k == 0) return 0;
    // The clock may already be past the end while finish() has yet to run, so the element number
    // is capped at the block's size.
    return address_after(c, source, uint32_t(k < r.elements ? k : r.elements));
}

void SdmaModel::start(int c) {
    const uint32_t ch = channel_of(c);
    Run& r = run_[c];
    r.active = true;
    // The generation is captured by the delayed call, so a finish belonging to a stopped or
    // restarted transfer can be told apart.
    const uint64_t gen = ++r.gen;
    r.elements = (get(ch + 0x14) & 0xFFFFFF) * (get(ch + 0x18) & 0xFFFF);
    r.start_ns = clock() ? clock()->now_ns() : 0;
    // A stalled channel stays active with nothing scheduled; stall(false) starts it afresh.
    if (stalled_) return;
    const uint64_t ns = uint64_t(r.elements) * element_bytes(get(ch + 0x10)) * ns_per_byte_;
    // An empty block still takes 1 ns, because after() runs a zero delay at once. With a clock,
    // this keeps finish() out of the register write and stops empty linked channels from
    // recursing.
    after(ns ? ns : 1, [this, c, gen] { finish(c, gen); });
}

// Turning the stall on affects later starts; a finish already scheduled still runs. Turning it off
// restarts each active channel from its first element, with a new generation that voids older
// finishes.
void SdmaModel::stall(bool on) {
    std::lock_guard lk(m_);
    stalled_ = on;
    if (on) return;
    for (int c = 0; c < 32; ++c)
        if (run_[c].active) {
            run_[c].active = false;
            start(c);
        }
}

void SdmaModel::finish(int c, uint64_t gen) {
    Run& r = run_[c];
    if (!r.active || r.gen != gen) return;
    const uint32_t ch = channel_of(c);
    const uint32_t ctrl = get(ch);
    const uint32_t es = element_bytes(get(ch + 0x10));
    const bool fill = ctrl & (1u << 16);
    const uint32_t colour = get(ch + 0x44);
    // Every element must lie in memory before anything moves: one view of
    // each side's whole block, or else (a block over several objects) one
    // view per element.
    bool ok = memory_ != nullptr;
    MemView src, dst;
    if (ok && r.elements) {
        dst = span_view(c, false, r.elements, es);
        if (!fill) src = span_view(c, true, r.elements, es);
    }
    const bool spans = dst && (fill || src);
    // Without whole-block views each element is looked up first, so a failure leaves memory
    // untouched.
    for (uint32_t k = 0; ok && !spans && k < r.elements; ++k)
        ok = (fill || memory_->view(address_after(c, true, k), es)) && memory_->view(address_after(c, false, k), es);
    uint32_t status = 0;
    if (ok) {
        uint8_t* const db = spans ? dst.data() : nullptr;
        const uint8_t* const sb = spans && !fill ? src.data() : nullptr;
        for (uint32_t k = 0; k < r.elements; ++k) {
            const uint32_t da = address_after(c, false, k);
            // The view begins at the block's lowest address, so the offset is not negative even
            // when the addresses run downwards.
            uint8_t* d = spans ? db + (da - dst.fw_addr()) : memory_->view(da, es).data();
            if (fill) {
                memcpy(d, &colour, es);
            } else {
                const uint32_t sa = address_after(c, true, k);
                // Source and destination of one element may overlap, which memcpy does not allow.
                // Elements move in ascending order of k, so a later one sees what earlier ones
                // wrote.
                memmove(d, spans ? sb + (sa - src.fw_addr()) : memory_->view(sa, es).data(), es);
            }
        }
        ++transfers_;
        status = 1u << 5;
        set(ch + 0x34, address_after(c, true, r.elements));
        set(ch + 0x38, address_after(c, false, r.elements));
    } else {
        status = 1u << 8;  // transaction error
    }
    // Cleared before the link is followed, so that a channel linked to itself can start again.
    r.active = false;
    set(ch, ctrl & ~0x80u);
    // The channel's own status goes in before the shared word at 0x10, whose change can assert the
    // interrupt.
    raise(ch + 0x0C, status);
    raise(0x10, 1u << c);
    const uint32_t link = get(ch + 0x04);
    // Bit 15 enables the link and the low five bits name the channel: 0x8003 starts channel 3. A
    // failed transfer ends the chain.
    if (ok && (link & 0x8000)) {
        const int next = int(link & 0x1F);
        set(channel_of(next), get(channel_of(next)) | 0x80);
        // set() runs no write hooks, so the next channel has to be started by hand.
        if (!run_[next].active) start(next);
    }
}

// ---- general-purpose timers -----------------------------------------------------------

namespace {
constexpr uint64_t kTimerHz = 32768;
constexpr uint64_t kNsPerSec = 1000000000;
}  // namespace

GpTimerModel::GpTimerModel(Scheduler* clock, IrqController& appm3, int line) : RegisterModel(kSize, clock) {
    self_clear(kConfig, 0x1);
    w1c(kStatus, 0x7);
    enable_pair(kEnableSet, kEnableClr);
    irq_output(kStatus, kEnableSet, appm3, line, 0x7);
    reg(kPending, 0, 0xFFFFFFFFu);  // writes settle at once
    on_write(kConfig, [this](uint32_t v, uint32_t, int) {
        if (!(v & 1)) return;
        // set() below bypasses the control hook, so the running state and the pending event must
        // be cancelled here.
        running_ = false;
        ++gen_;
        for (uint32_t off : {kStatus, kEnableSet, kWakeup, kControl, kCounter, kLoad, kCompare, kInterface})
            set(off, 0);
    });
    on_write(kControl, [this](uint32_t v, uint32_t, int) {
        if ((v & 1) && !running_) {
            running_ = true;
            // From here the count is derived from the clock; the stored counter is stale until the
            // timer stops or is set.
            base_count_ = get(kCounter);
            base_ns_ = this->clock()->now_ns();
        } else if (!(v & 1) && running_) {
            set(kCounter, count_now());
            running_ = false;
        }
        // Also needed when the run bit did not change, since the compare enable in this register
        // affects which event comes next.
        schedule();
    });
    on_read(kCounter, [this](uint32_t, int) { return count_now(); });
    on_write(kCounter, [this](uint32_t v, uint32_t, int) { set_count(v); });
    // The value written does not matter; a write to the trigger reloads the counter.
    on_write(kTrigger, [this](uint32_t, uint32_t, int) { set_count(get(kLoad)); });
    on_write(kCompare, [this](uint32_t, uint32_t, int) { schedule(); });
}

uint32_t GpTimerModel::count_now() {
    if (!running_) return get(kCounter);
    // Whole ticks only, rounded down; the sum then wraps at 32 bits like the counter.
    const uint64_t ticks = (clock()->now_ns() - base_ns_) * kTimerHz / kNsPerSec;
    return uint32_t(base_count_ + ticks);
}

void GpTimerModel::set_count(uint32_t v) {
    set(kCounter, v);
    base_count_ = v;
    base_ns_ = clock()->now_ns();
    schedule();
}

// Finds the next tick of interest, a compare match or the overflow, and schedules a single event
// for it. Each call raises gen_, so an event from an earlier call does nothing when it fires.
void GpTimerModel::schedule() {
    const uint64_t gen = ++gen_;
    if (!running_) return;
    const uint64_t now = clock()->now_ns();
    const uint64_t elapsed = (now - base_ns_) * kTimerHz / kNsPerSec;
    const uint32_t c = uint32_t(base_count_ + elapsed);
    uint64_t d = (uint64_t(1) << 32) - c;  // to the overflow
    if (get(kControl) & 0x40) {
        const uint32_t to_cmp = get(kCompare) - c;
        // The subtraction wraps: with c = 0xFFFFFFF0 and a compare of 0x10 it gives 0x20, beyond
        // the overflow at 0x10, so the overflow comes first. Zero means the match is happening now
        // and would otherwise repeat at once.
        if (to_cmp != 0 && to_cmp < d) d = to_cmp;
    }
    // Rounded up because count_now() rounds down: one tick is 30517.58 ns, and at 30517 ns the
    // count would still be 0, while at 30518 ns it is 1.
    const uint64_t at = base_ns_ + ((elapsed + d) * kNsPerSec + kTimerHz - 1) / kTimerHz;
    after(at > now ? at - now : 1, [this, gen] { event(gen); });
}

void GpTimerModel::event(uint64_t gen) {
    if (gen != gen_ || !running_) return;
    const uint32_t c = count_now();
    if ((get(kControl) & 0x40) && c == get(kCompare)) raise(kStatus, 0x1);
    // Zero is taken as the overflow; with a compare value of 0 both status bits are raised by the
    // same event.
    if (c == 0) {
        raise(kStatus, 0x2);
        if (get(kControl) & 0x2) {
            // set_count() has already scheduled the next event, hence the return.
            set_count(get(kLoad));
            return;
        }
        // Without reload the timer stops at 0 and drops its own run bit; schedule() then merely
        // voids older events.
        running_ = false;
        set(kCounter, 0);
        set(kControl, get(kControl) & ~1u);
    }
    schedule();
}

// ---- GPIO ---------------------------------------------------------------------------------

GpioBankModel::GpioBankModel(Scheduler* clock) : RegisterModel(kSize, clock) {
    enable_pair(0x34, 0x3C);
    // All ones at reset makes each pin an input, since a set bit selects the input level and a
    // clear one the output latch.
    reg(kOutputEnable, 0xFFFFFFFFu);
    reg(kDataIn, 0, 0xFFFFFFFFu);
    on_read(kDataIn, [this](uint32_t, int) {
        const uint32_t oe = get(kOutputEnable);
        return (inputs_ & oe) | (get(kDataOut) & ~oe);
    });
    // Unwritten bytes arrive as zeros in v, so a byte-wide set or clear leaves the other pins
    // alone.
    on_write(kSet, [this](uint32_t v, uint32_t, int) { set(kDataOut, get(kDataOut) | v); });
    on_write(kClear, [this](uint32_t v, uint32_t, int) { set(kDataOut, get(kDataOut) & ~v); });
}

bool GpioBankModel::pin_level(int bit) {
    std::lock_guard lk(m_);
    const uint32_t m = 1u << bit;
    return (get(kOutputEnable) & m) ? (inputs_ & m) != 0 : (get(kDataOut) & m) != 0;
}

void GpioBankModel::drive_input(int bit, bool level) {
    std::lock_guard lk(m_);
    // The level is kept even while the pin is an output and shows once it is switched to input.
    inputs_ = level ? inputs_ | (1u << bit) : inputs_ & ~(1u << bit);
}

// ---- all of them ---------------------------------------------------------------------------

PeripheralDevices::PeripheralDevices(Bus& bus, Scheduler& clock, IrqController& appm3, MemoryMap* memory)
    : dmm(&clock, memory),
      sdma(&clock, appm3, memory),
      timer0(&clock, appm3, kMediaTimerIrq[0]),
      timer1(&clock, appm3, kMediaTimerIrq[1]),
      timer2(&clock, appm3, kMediaTimerIrq[2]),
      timer3(&clock, appm3, kMediaTimerIrq[3]),
      gpio0(&clock),
      gpio1(&clock),
      gpio2(&clock) {
    bus.map(kDmmBase, DmmModel::kSize, &dmm);
    bus.map(kSdmaBase, SdmaModel::kSize, &sdma);
    for (int t = 0; t < 4; ++t) bus.map(kMediaTimerBase[t], GpTimerModel::kSize, &timer(t));
    for (int b = 0; b < 3; ++b) bus.map(kMediaGpioBase[b], GpioBankModel::kSize, &gpio(b));
}

}  // namespace sim
