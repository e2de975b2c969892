// The external memory interface's temperature side (see soc/driver_models.h).
#include "soc/driver_models.h"

namespace sim {

Emif::Emif(Scheduler& clock, LineFn line) : RegisterModel(kSize, &clock), line_(std::move(line)) {
    for (uint32_t off : {kSdramConfig, kRefresh, kTiming1, kAlertConfig}) reg(off);
    reg(kModeData, 0, 0xFFFFFFFFu);
    reg(kModeConfig);
    w1c(kStatusSys, 0x2);
    w1c(kStatusLl, 0x2);
    on_write(kModeConfig, [this](uint32_t v, uint32_t, int) {
        // Bit 31 picks the chip select and the low byte the mode register; only register 4 yields
        // a level. Writing 0x80000004 puts level_[1] into kModeData.
        int cs = (v >> 31) & 1;
        set(kModeData, (v & 0xFF) == 4 ? level_[cs] : 0);
    });
    // Both status registers share one line, so each change recomputes the OR. Passing on the bool
    // alone would lower the line while the other status is still pending.
    auto any = [this](bool) {
        if (line_) line_(((get(kStatusSys) | get(kStatusLl)) & 0x2) != 0);
    };
    output(kStatusSys, kNoEnable, 0x2, any);
    output(kStatusLl, kNoEnable, 0x2, any);
}

bool Emif::install(Bus& bus, int controller) {
    return controller >= 0 && controller < 2 && bus.map_view(BusView::Host, kBase[controller], kSize, this);
}

void Emif::set_level(int chip_select, uint32_t level) {
    std::lock_guard lk(m_);
    level_[chip_select & 1] = level & 7;
}

} // namespace sim
