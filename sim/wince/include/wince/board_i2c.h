// Devices that a test puts on the host's I2C buses beside the board's own:
// the I2C client (I2COpen) reaches them before the board's devices.
#pragma once
#include "soc/i2c.h"
#include "wince/kernel.h"

namespace wince {

// Puts `slave` on bus 1-4 at its own address (nullptr removes what is at
// `addr`); it must outlive the kernel's use of it.
WINCE_API void attach_i2c_device(Kernel& k, int bus, uint16_t addr, sim::I2cSlave* slave);

} // namespace wince
