// The PDM audio port block (see soc/driver_models.h).
#include "soc/driver_models.h"

namespace sim {

McPdm::McPdm(Scheduler& clock, LineFn line) : RegisterModel(kSize, &clock) {
    reg(kSysConfig);
    reg(kRawStatus);
    reg(kStatus);
    enable_pair(kEnableSet, kEnableClr);
    on_write(kSysConfig, [this](uint32_t v, uint32_t, int) {
        // The reset bit reads as set until kResetNs has passed; with stuck_ set no clearing is
        // scheduled.
        if ((v & 1) && !stuck_) after(kResetNs, [this] { clear_bits(kSysConfig, 1); });
    });
    // Worked out at each read, so a change of the enables shows at once. Writes acknowledge bits
    // in kRawStatus instead.
    on_read(kStatus, [this](uint32_t, int) { return get(kRawStatus) & get(kEnableSet); });
    on_write(kStatus, [this](uint32_t v, uint32_t, int) {
        clear_bits(kRawStatus, v);
        set(kStatus, 0);
    });
    output(kRawStatus, kEnableSet, 0xFFFFFFFFu, std::move(line));
}

} // namespace sim
