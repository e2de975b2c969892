// The strobe timing block and the CSI-2 receivers' register part.
#include "camera_devices.h"

#include "board/scheduler.h"

namespace sim {

// ---- strobe timing --------------------------------------------------------------------------

namespace {
constexpr uint32_t kReset = 0x04, kResetDone = 0x08, kControl = 0x30;
// Bit 29 has no entry in kPulses, so writing it alone starts no pulse and is simply cleared again.
constexpr uint32_t kFireBits = (1u << 21) | (1u << 22) | (1u << 23) | (1u << 29);
// The pulse of each enable bit: its delay and width registers.
struct PulseRegs {
    int bit;
    uint32_t delay, width;
};
// Pulses set off by one write are logged and passed on in this table's order, not in bit or time
// order.
constexpr PulseRegs kPulses[] = {{23, 0x20, 0x10}, {21, 0x28, 0x18}, {22, 0x24, 0x14}};
}  // namespace

StrobeTimingModel::StrobeTimingModel(IssTopModel& iss, Scheduler* clock) : iss_(iss), clock_(clock) {
    for (uint32_t off = 0x04; off <= 0x38; off += 4) iss_.reg(kOffset + off);
    // Bit 1 resets the block within the write itself: 0x10 to 0x38 are zeroed, including the
    // control word and its tick length, then done reads 1.
    iss_.on_write(kOffset + kReset, [this](uint32_t v, uint32_t, int) {
        if (!(v & 2)) return;
        for (uint32_t off = 0x10; off <= 0x38; off += 4) iss_.set(kOffset + off, 0);
        iss_.set(kOffset + kReset, v & ~2u);
        iss_.set(kOffset + kResetDone, 1);
    });
    iss_.on_write(kOffset + kControl, [this](uint32_t v, uint32_t, int) {
        if (v & kFireBits) fire(v);
    });
}

// Ticks back into board time: a tick lasts (0x30 bits 10-18) x 5 ns.
void StrobeTimingModel::fire(uint32_t v) {
    // A field of 20 gives 100 ns ticks, so a delay register of 1000 starts the pulse 100 us after
    // this write. A zero field gives zero-width pulses at the current time.
    const uint64_t tick_ns = uint64_t((v >> 10) & 0x1FF) * 5;
    const uint64_t now = clock_ ? clock_->now_ns() : 0;
    for (const PulseRegs& p : kPulses) {
        if (!(v & (1u << p.bit))) continue;
        StrobePulse pulse;
        pulse.bit = p.bit;
        pulse.start_ns = now + (iss_.get(kOffset + p.delay) & 0x1FFFFFF) * tick_ns;
        pulse.width_ns = (iss_.get(kOffset + p.width) & 0xFFFFFF) * tick_ns;
        fired_.push_back(pulse);
        // The flash chip's strobe input: the A and B pulses.
        if (flash_ && p.bit != 21) flash_->strobe(pulse);
    }
    // The enable bits clear themselves while the tick length stays for the next write.
    iss_.set(kOffset + kControl, v & ~kFireBits);
}

// ---- CSI-2 register part ------------------------------------------------------------------------

Csi2RegisterPart::Csi2RegisterPart(Csi2RxModel& rx, Scheduler* clock) : rx_(rx), clock_(clock) {
    rx_.reg(kSysconfig);
    rx_.reg(kSysstatus, 1, 0xFFFFFFFFu);
    rx_.reg(kComplexIoCfg1, 1u << 29, 1u << 29);
    rx_.reg(kComplexIoCfg2, 1u << 29, 1u << 29);
    // The number of contexts a set-up programs (bits 0-1, read-only): two.
    rx_.reg(kContextCount, 2, 3);
    rx_.on_write(kSysconfig, [this](uint32_t v, uint32_t, int) {
        if (!(v & 2)) return;
        rx_.set(kSysconfig, v & ~2u);
        rx_.set(kSysstatus, 0);
        rx_.set(kComplexIoCfg1, rx_.get(kComplexIoCfg1) & ~(1u << 29));
        rx_.set(kComplexIoCfg2, rx_.get(kComplexIoCfg2) & ~(1u << 29));
        resetting_ = true;
        reads_since_reset_ = 0;
    });
    // Reset completes by counting status reads, not by time: with reset_reads_ at 3, two reads
    // return 0 and the third returns 1. While refuse_reset_ is set, reads are not counted;
    // refuse_cio_ lets the reset finish but leaves bit 29 clear in both complex I/O registers.
    rx_.on_read(kSysstatus, [this](uint32_t stored, int) {
        if (!resetting_ || refuse_reset_) return stored;
        if (++reads_since_reset_ < reset_reads_) return stored;
        resetting_ = false;
        rx_.set(kSysstatus, 1);
        if (!refuse_cio_) {
            rx_.set(kComplexIoCfg1, rx_.get(kComplexIoCfg1) | (1u << 29));
            rx_.set(kComplexIoCfg2, rx_.get(kComplexIoCfg2) | (1u << 29));
        }
        // The stored argument was fetched before the update above, so returning it would still
        // show 0.
        return 1u;
    });
}

void Csi2RegisterPart::frame_at(int ctx, uint64_t t_ns) {
    const uint64_t now = clock_ ? clock_->now_ns() : 0;
    // A time already past becomes a delay of 0, since the unsigned subtraction would otherwise
    // wrap to a huge wait.
    rx_.after(t_ns > now ? t_ns - now : 0, [this, ctx] { rx_.raise(Csi2RxModel::ctx_status(ctx), 1u); });
}

}  // namespace sim
