// Image-subsystem bring-up: the module-clock switch.
#include "hw_access.h"
#include "msp.h"

extern "C" {

int32_t ISS_setModuleClock(uint32_t module, uint32_t on) {
    uint32_t state = hw_read32(ISS_REGS_BASE + 0x88);
    hw_write32(ISS_REGS_BASE + 0x84, (state & ~(1u << module)) | ((on ? 1u : 0u) << module));
    return 0;
}

}  // extern "C"
