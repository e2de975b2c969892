// Interrupt registers of the imaging subsystem (ISS) as AppM3 sees them,
// written with the register kit. Only the interrupt side is modelled here:
// status, enables and the way a sub-block's events reach the ISS's lines
// and from there AppM3's interrupt controller. Each model has a test call
// that raises an event.
//
//   ISS top level 0x50000000: clock control 0x84 (the status 0x88 mirrors
//     it); six lines L: status 0x24 + 16L (write 1 to clear), enable set
//     0x28 + 16L, enable clear 0x2C + 16L, bit n for event n; line L
//     drives AppM3's interrupt 27 + L.
//   Coprocessor bank 0x50020000: four lines of the same layout; line 0
//     drives ISS event 12.
//   Coprocessor DMA bank 0x50020200: two lines; register 0x04 bits 1:0 are
//     read-only; line 0 drives coprocessor event 0.
//   Event-10 block 0x50001800: status 0x24, enable set 0x28, clear 0x2C;
//     drives ISS event 10. It is also the circular-buffer unit (below).
//   CSI-2 receivers A 0x50001000 and B 0x50001400: line status 0x18
//     (write 1 to clear), line enable 0x1C, driving ISS event 4 (A) or 5 (B);
//     context c: enable 0x84 + 32c, status 0x88 + 32c, whose (status &
//     enable) is line c; complex-IO statuses 0x54 and 0x58, whose non-zero
//     status is line 9 and 10.
//   ISS events 0 (the ISP's line 0) and 16 (the receiver block's memory-read
//     frame end) are driven by the ISP model of sim/soc/camera.
// Bits of a parent that a sub-block drives mirror the sub-block's output:
// writing them back does nothing, they drop when the sub-block is served.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "soc/memory.h"
#include "soc/regkit.h"

namespace sim {

constexpr uint32_t kIssBase = 0x50000000;
constexpr uint32_t kIssCsi2aBase = 0x50001000;
constexpr uint32_t kIssCsi2bBase = 0x50001400;
constexpr uint32_t kIssEvent10Base = 0x50001800;
constexpr uint32_t kSimcopBase = 0x50020000;
constexpr uint32_t kSimcopDmaBase = 0x50020200;
constexpr int kIssFirstIrq = 27;  // ISS line L is AppM3's interrupt 27 + L

// A bank of `lines` interrupt lines at status 0x24 + step*L, set 0x28 +
// step*L, clear 0x2C + step*L, the same events on every line.
class EventBankModel : public RegisterModel {
public:
    EventBankModel(uint32_t size, Scheduler* clock, int lines, uint32_t step = 16);
    static uint32_t status_of(int line, uint32_t step = 16) { return 0x24 + step * uint32_t(line); }
    static uint32_t set_of(int line, uint32_t step = 16) { return 0x28 + step * uint32_t(line); }
    static uint32_t clear_of(int line, uint32_t step = 16) { return 0x2C + step * uint32_t(line); }
    // Test call: event n arrives (its status bit on every line).
    void raise_event(int event);
    bool pending(int event);
    uint32_t enabled(int line) { return get(set_of(line, step_)); }
    int lines() const { return lines_; }

protected:
    int lines_;
    uint32_t step_;
};

class IssTopModel : public EventBankModel {
public:
    static constexpr uint32_t kSize = 0x1000;
    static constexpr uint32_t kClockCtrl = 0x84;
    static constexpr uint32_t kClockStatus = 0x88;
    IssTopModel(Scheduler* clock, IrqController& appm3);
    static int line_of(int event);  // -1 for events without a line
    void raise_event(int event);
    // A sub-block drives event n.
    void drive(int event, bool level);
};

class CoprocessorModel : public EventBankModel {
public:
    static constexpr uint32_t kSize = 0x200;
    CoprocessorModel(Scheduler* clock, IssTopModel& iss);
    void drive(int event, bool level);
};

class CoprocessorDmaModel : public EventBankModel {
public:
    static constexpr uint32_t kSize = 0x200;
    CoprocessorDmaModel(Scheduler* clock, CoprocessorModel& cop);
};

// The event-10 block is also the circular-buffer unit: eight contexts, each
// turning a frame range of the writer (based at kFrameBase) into a ring of
// 2, 4, 8 or 16 equal windows in the ring memory, with a window-ready event
// per context (bit 8 + c) and a release by the reader. The register layout
// and the writer-reader protocol are in sim/soc/simcop/README.md.
class Event10Model : public EventBankModel {
public:
    static constexpr uint32_t kSize = 0x400;
    static constexpr uint32_t kCapability = 0x04;   // bit 0: channel 0 has its table
    static constexpr uint32_t kConfig = 0x10;       // bit 0: soft reset (self-clearing)
    static constexpr uint32_t kTable = 0x200;       // channel 0: 16 window addresses
    static constexpr int kContexts = 8;
    static constexpr uint32_t kCtxCtrl = 0x00, kCtxFrameStart = 0x04, kCtxFrameSize = 0x08, kCtxWindowSize = 0x0C,
                              kCtxWord4 = 0x10, kCtxWord5 = 0x14, kCtxStatus = 0x18, kCtxStart = 0x1C;
    static constexpr uint32_t kCtrlEnable = 1u << 0, kCtrlRelease = 1u << 10;
    static uint32_t ctx_reg(int c, uint32_t off) { return 0x100 + 32 * uint32_t(c) + off; }
    static constexpr uint32_t kRingBase = 0x5B000000;
    static constexpr uint32_t kRingSize = 0x40000;
    static constexpr uint32_t kFrameBase = 0xD0000000;
    static constexpr uint32_t kFrameEnd = 0xE0000000;
    static constexpr uint64_t kSettleNs = 1000;      // a self-clearing bit reads 0 after this
    static uint32_t ready_bit(int c) { return 1u << (8 + c); }

    Event10Model(Scheduler* clock, IssTopModel& iss);
    ~Event10Model() override;
    // Adds the ring memory at kRingBase to `memory` (the board does this once).
    bool attach_memory(MemoryMap& memory);

    // ---- the writer (the ISP model's resizer, or a test) ---------------------
    // Writes `data` at frame address `addr` (in [kFrameBase, kFrameEnd)) into
    // the enabled context whose range holds it, window after window over
    // `ns` of board time; a window still held by the reader makes the writer
    // wait until its release. When the writer's last byte is written, a last
    // partial window becomes ready too; then `done` runs. False (and a fault)
    // when no enabled context holds the whole range.
    bool write_frame(uint32_t addr, std::vector<uint8_t> data, uint64_t ns, std::function<void()> done = {});
    // True for a frame address inside an enabled context's range.
    bool in_frame_range(uint32_t addr);

    // ---- test side ----------------------------------------------------------------
    // Faults of the firmware or the writer, one line each.
    std::vector<std::string> faults();
    void clear_faults();
    // While held, a soft reset never completes (the bit stays set).
    void hold_soft_reset(bool on);
    struct CbuffStats {
        uint64_t waits = 0;          // times the writer found its next window held
        uint64_t wait_ns = 0;        // board time it spent waiting
        uint64_t windows_ready = 0;
        uint64_t releases = 0;
        uint64_t bytes_written = 0;
    };
    CbuffStats cbuff_stats(int c);
    // What happened to the windows of context c, in order: 'W' the writer
    // began writing window n, 'R' window n became ready, 'F' window n released.
    struct CbuffEvent {
        char what;
        uint8_t window;
        uint64_t ns;
    };
    std::vector<CbuffEvent> cbuff_log(int c);
    // Windows of context c that are ready and not yet released.
    unsigned held_windows(int c);
    bool writer_busy();

    struct Cbuff;

private:
    int context_of(uint32_t addr, uint32_t len);
    void pump(int c);
    void kick(int c, uint64_t ns);
    void window_ready(int c, uint8_t w);
    std::unique_ptr<Cbuff> cb_;
};

class Csi2RxModel : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x400;
    static constexpr uint32_t kLineStatus = 0x18;
    static constexpr uint32_t kLineEnable = 0x1C;
    static constexpr uint32_t kComplexIo1 = 0x54;
    static constexpr uint32_t kComplexIo2 = 0x58;
    static uint32_t ctx_enable(int c) { return 0x84 + 32 * uint32_t(c); }
    static uint32_t ctx_status(int c) { return 0x88 + 32 * uint32_t(c); }
    // receiver 0 (A) drives ISS event 4, receiver 1 (B) event 5.
    Csi2RxModel(Scheduler* clock, IssTopModel& iss, int receiver);
    // Test calls: a line event (8, 11-14), a context event, a complex-IO event.
    void raise_line(int line) { raise(kLineStatus, 1u << line); }
    void raise_context(int ctx, int event) { raise(ctx_status(ctx), 1u << event); }
    void raise_complex_io(int bank, int event) { raise(bank == 1 ? kComplexIo1 : kComplexIo2, 1u << event); }
};

// The set, mapped on `bus` in AppM3's view.
class ImagingDevices {
public:
    ImagingDevices(Bus& bus, Scheduler& clock, IrqController& appm3);
    ImagingDevices(const ImagingDevices&) = delete;
    ImagingDevices& operator=(const ImagingDevices&) = delete;
    bool installed() const { return installed_; }

    IssTopModel iss;
    CoprocessorModel simcop;
    CoprocessorDmaModel simcop_dma;
    Event10Model event10;
    Csi2RxModel csi2a;
    Csi2RxModel csi2b;

private:
    bool installed_;
};

}  // namespace sim
