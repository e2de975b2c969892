// The blocks that the host's peripheral drivers run on (soc/driver_models.h),
// on a board whose description sets "board.peripherals 1" (the main board
// does): the HDQ controller with a battery fuel gauge on its wire, both
// EMIF controllers, the McPDM port, the HDMI block, each raising its GIC
// interrupt, and the touch controller on host I2C bus 4 (slave 0x41),
// whose contacts raise GPIO 117 (bank 3, pin 21).
#pragma once
#include "board/board.h"
#include "soc/driver_models.h"

namespace sim {

struct PeripheralModels {
    static constexpr int kTouchBus = 4;
    static constexpr int kTouchGpio = 117;
    explicit PeripheralModels(Board& board);
    HdqController hdq;
    FuelGauge gauge;
    Emif emif1, emif2;
    McPdm pdm;
    HdmiBlock hdmi;
    TouchController touch;
};

// The board's models, or nullptr on a board without them.
PeripheralModels* board_peripherals(Board& board);

}  // namespace sim
