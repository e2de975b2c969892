// The HDMI block's wrapper, PLL and interrupts (see soc/driver_models.h).
#include "soc/driver_models.h"

namespace sim {

HdmiBlock::HdmiBlock(Scheduler& clock, LineFn line) : RegisterModel(kSize, &clock) {
    reg(kSysConfig);
    reg(kPowerControl, 0, 0x33);
    reg(kPllStatus, 0, 0xFFFFFFFFu);
    reg(kPllGo);
    w1c(kIrqStatus, 0xFFFFFFFFu);
    enable_pair(kIrqEnableSet, kIrqEnableClr);
    on_write(kSysConfig, [this](uint32_t v, uint32_t, int) {
        // The reset bit reads 1 until kResetNs has passed, so software can poll it.
        if (v & 1) after(kResetNs, [this] { clear_bits(kSysConfig, 1); });
    });
    on_write(kPowerControl, [this](uint32_t v, uint32_t, int) {
        // Copies the request in bits 6-7 to status bits 4-5, and bits 2-3 to bits 0-1. Writing
        // 0x48 reads back as 0x5A.
        uint32_t status = ((v >> 6) & 3) << 4 | ((v >> 2) & 3);
        set(kPowerControl, (v & ~0x33u) | status);
    });
    on_write(kPllGo, [this](uint32_t v, uint32_t, int) {
        // With pll_dead_ set, the go bit is never cleared by the model and status bit 1 is not
        // raised.
        if (!(v & 1) || pll_dead_) return;
        after(kPllNs, [this] {
            clear_bits(kPllGo, 1);
            set(kPllStatus, get(kPllStatus) | 0x2);
        });
    });
    output(kIrqStatus, kIrqEnableSet, 0xFFFFFFFFu, std::move(line));
}

} // namespace sim
