#include "soc/imaging.h"

namespace sim {

EventBankModel::EventBankModel(uint32_t size, Scheduler* clock, int lines, uint32_t step)
    : RegisterModel(size, clock), lines_(lines), step_(step) {
    for (int l = 0; l < lines; ++l) {
        reg(status_of(l, step));
        w1c(status_of(l, step), 0xFFFFFFFFu);
        enable_pair(set_of(l, step), clear_of(l, step));
    }
}

void EventBankModel::raise_event(int event) {
    // Events are bit numbers of a 32-bit register; anything outside 0 to 31 is ignored, which also
    // keeps the shift defined.
    if (event < 0 || event > 31) return;
    // The event is latched on every line, and the enables of each line decide which of them
    // reports it.
    for (int l = 0; l < lines_; ++l) raise(status_of(l, step_), 1u << event);
}

bool EventBankModel::pending(int event) {
    return event >= 0 && event <= 31 && (get(status_of(0, step_)) & (1u << event)) != 0;
}

// ---- ISS top level -----------------------------------------------------------

int IssTopModel::line_of(int event) {
    if (event >= 0 && event <= 3) return 0;
    if (event >= 12 && event <= 15) return 1;
    if (event == 4 || event == 5) return 2;
    if ((event >= 6 && event <= 9) || event == 16) return 3;
    if (event == 11) return 4;
    if (event == 10) return 5;
    return -1;
}

IssTopModel::IssTopModel(Scheduler* clock, IrqController& appm3) : EventBankModel(kSize, clock, 6) {
    reg(kClockCtrl);
    reg(kClockStatus, 0, 0xFFFFFFFFu);
    on_write(kClockCtrl, [this](uint32_t, uint32_t, int) { set(kClockStatus, get(kClockCtrl)); });
    for (int l = 0; l < 6; ++l) irq_output(status_of(l), set_of(l), appm3, kIssFirstIrq + l);
    // These events are levels set through drive(), as the banks below do for 4, 5 and 12; the
    // others are latched by raise_event().
    for (int e : {0, 4, 5, 10, 12, 16}) input(status_of(line_of(e)), 1u << e);
}

void IssTopModel::raise_event(int event) {
    int l = line_of(event);
    if (l >= 0) raise(status_of(l), 1u << event);
}

void IssTopModel::drive(int event, bool level) {
    int l = line_of(event);
    if (l >= 0) set_input(status_of(l), 1u << event, level);
}

// ---- coprocessor banks -------------------------------------------------------------

CoprocessorModel::CoprocessorModel(Scheduler* clock, IssTopModel& iss) : EventBankModel(kSize, clock, 4) {
    IssTopModel* top = &iss;
    output(status_of(0), set_of(0), 0xFFFFFFFFu, [top](bool on) { top->drive(12, on); });
    // Bit 0 is a level on all four lines because the DMA bank drives it as event 0.
    for (int l = 0; l < 4; ++l) input(status_of(l), 1u);
}

void CoprocessorModel::drive(int event, bool level) {
    for (int l = 0; l < lines_; ++l) set_input(status_of(l), 1u << event, level);
}

CoprocessorDmaModel::CoprocessorDmaModel(Scheduler* clock, CoprocessorModel& cop) : EventBankModel(kSize, clock, 2) {
    reg(0x04, 0, 0x3);
    CoprocessorModel* parent = &cop;
    output(status_of(0), set_of(0), 0xFFFFFFFFu, [parent](bool on) { parent->drive(0, on); });
}

// The event-10 block with its circular-buffer unit: src/cbuff_model.cpp.

// ---- CSI-2 receivers ----------------------------------------------------------------

Csi2RxModel::Csi2RxModel(Scheduler* clock, IssTopModel& iss, int receiver) : RegisterModel(kSize, clock) {
    reg(kLineStatus);
    w1c(kLineStatus, 0xFFFFFFFFu);
    reg(kLineEnable);
    IssTopModel* top = &iss;
    // Receiver 0 reports as event 4, any other number as event 5.
    int event = receiver == 0 ? 4 : 5;
    output(kLineStatus, kLineEnable, 0xFFFFFFFFu, [top, event](bool on) { top->drive(event, on); });
    // Context c is summed up in bit c of the line status. That bit follows the context's own
    // status, so the context has to be acknowledged first.
    for (int c = 0; c < 8; ++c) {
        reg(ctx_status(c));
        w1c(ctx_status(c), 0xFFFFFFFFu);
        reg(ctx_enable(c));
        input(kLineStatus, 1u << c);
        output(ctx_status(c), ctx_enable(c), 0xFFFFFFFFu,
               [this, c](bool on) { set_input(kLineStatus, 1u << c, on); });
    }
    for (int b = 1; b <= 2; ++b) {
        uint32_t st = b == 1 ? kComplexIo1 : kComplexIo2;
        reg(st);
        w1c(st, 0xFFFFFFFFu);
        // The two I/O blocks land on bits 9 and 10, above the eight context bits.
        uint32_t bit = 1u << (8 + b);
        input(kLineStatus, bit);
        output(st, kNoEnable, 0xFFFFFFFFu, [this, bit](bool on) { set_input(kLineStatus, bit, on); });
    }
}

// ---- the set ------------------------------------------------------------------------------

ImagingDevices::ImagingDevices(Bus& bus, Scheduler& clock, IrqController& appm3)
    : iss(&clock, appm3),
      simcop(&clock, iss),
      simcop_dma(&clock, simcop),
      event10(&clock, iss),
      csi2a(&clock, iss, 0),
      csi2b(&clock, iss, 1) {
    // The chain stops at the first range that fails to map, leaving the later ones unmapped. The
    // banks' callbacks hold the addresses of these members, so the object must stay where it was
    // built.
    installed_ = bus.map(kIssBase, IssTopModel::kSize, &iss) &&
                 bus.map(kIssCsi2aBase, Csi2RxModel::kSize, &csi2a) &&
                 bus.map(kIssCsi2bBase, Csi2RxModel::kSize, &csi2b) &&
                 bus.map(kIssEvent10Base, Event10Model::kSize, &event10) &&
                 bus.map(kSimcopBase, CoprocessorModel::kSize, &simcop) &&
                 bus.map(kSimcopDmaBase, CoprocessorDmaModel::kSize, &simcop_dma);
}

}  // namespace sim
