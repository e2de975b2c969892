// The HDQ/1-Wire controller and the fuel gauge on its wire (see
// soc/driver_models.h).
#include <cstdio>

#include "soc/driver_models.h"

namespace sim {

// A break abandons a half-finished exchange: the next byte written is taken as a command again.
void FuelGauge::brk() {
    std::lock_guard lk(m_);
    cmd_ = -1;
}

void FuelGauge::write_byte(uint8_t b) {
    std::lock_guard lk(m_);
    if (cmd_ < 0) {
        cmd_ = b;
        commands_.push_back(b);
        return;
    }
    // Bit 7 of the command marks a register write, and the low seven bits name the register. The
    // bytes 0x85, 0x12 store 0x12 in register 5. Data after a read command is discarded, and
    // either way the command is used up.
    if (cmd_ & 0x80) regs_[cmd_ & 0x7F] = b;
    cmd_ = -1;
}

uint8_t FuelGauge::read_byte() {
    std::lock_guard lk(m_);
    // Without a pending read command the wire gives 0xFF. One read uses up the command, so reading
    // the next register needs a new one.
    uint8_t v = cmd_ >= 0 && !(cmd_ & 0x80) ? regs_[cmd_ & 0x7F] : 0xFF;
    cmd_ = -1;
    return v;
}

void FuelGauge::set_reg(uint8_t r, uint8_t v) {
    std::lock_guard lk(m_);
    regs_[r & 0x7F] = v;
}

uint8_t FuelGauge::reg(uint8_t r) {
    std::lock_guard lk(m_);
    return regs_[r & 0x7F];
}

std::vector<uint8_t> FuelGauge::commands() {
    std::lock_guard lk(m_);
    return commands_;
}

namespace {
constexpr uint32_t kTx = 0x04, kRx = 0x08, kCtrl = 0x0C, kStatus = 0x10;
constexpr uint32_t kRead = 0x02, kBreak = 0x04, kGo = 0x10, kIrqOn = 0x40;

std::string hex_byte(const char* what, uint32_t b) {
    char s[16];
    std::snprintf(s, sizeof s, "%s 0x%02X", what, unsigned(b & 0xFF));
    return s;
}
} // namespace

HdqController::HdqController(Scheduler& clock, LineFn line) : RegisterModel(kSize, &clock), line_(std::move(line)) {
    reg(kTx);
    reg(kRx);
    reg(kCtrl);
    reg(kStatus);
    self_clear(kCtrl, kGo);
    on_write(kCtrl, [this](uint32_t v, uint32_t, int) {
        if (v & kGo) go(v);
    });
    // Reading the status clears it, so the reader gets the old value once and must act on every
    // bit in it.
    on_read(kStatus, [this](uint32_t stored, int) {
        set(kStatus, 0);
        return stored;
    });
    // There is no enable register; bit kIrqOn of the control register gates the line instead.
    output(kStatus, kNoEnable, 0x7, [this](bool on) {
        if (line_) line_(on && (get(kCtrl) & kIrqOn));
    });
}

bool HdqController::install(Bus& bus, uint32_t base) { return bus.map_view(BusView::Host, base, kSize, this); }

std::vector<std::string> HdqController::wire() {
    std::lock_guard lk(m_);
    return wire_;
}

void HdqController::note(const std::string& s) {
    std::lock_guard lk(m_);
    wire_.push_back(s);
}

// Starts one wire operation and raises its completion bit after the time it takes. Break wins over
// read if both bits are set.
void HdqController::go(uint32_t control) {
    if (control & kBreak) {
        note("break");
        after(kBreakNs, [this] {
            if (slave_) slave_->brk();
            raise(kStatus, 0x01);
        });
    } else if (control & kRead) {
        if (!slave_) return;   // nobody answers: no receive ever completes
        after(kByteNs, [this] {
            uint8_t b = slave_->read_byte();
            note(hex_byte("rx", b));
            set(kRx, b);
            raise(kStatus, 0x02);
        });
    } else {
        // The byte is captured now, so a later write to kTx cannot change what is already being
        // sent.
        uint32_t b = get(kTx) & 0xFF;
        note(hex_byte("tx", b));
        after(kByteNs, [this, b] {
            if (slave_) slave_->write_byte(uint8_t(b));
            raise(kStatus, 0x04);
        });
    }
}

} // namespace sim
