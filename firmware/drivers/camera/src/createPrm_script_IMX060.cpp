// The IMX060 module's request builders and module routines.
#define VKMM_OSAL_TRACE_FILE "src/createPrm_script_IMX060"
#include "createprm_common.h"

namespace {

uint32_t build_read(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint8_t* buffer, MSP_I2C_TRANSFER* req) {
    return createprm::build_read(drv, desc, buffer, req, true);
}

// Entry 2's GPIO line powers the module; on, the power device's register
// 0x1E bit 2 is then cleared.
uint32_t aux_power(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module, uint32_t on) {
    if (!module || !module->entries[2].handle) return MSP_ERROR_NONE;
    if (!on) return createprm::gpio_set(module, 2, 0);
    if (createprm::gpio_set(module, 2, 1) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    return createprm::aux_power_write(drv, false, true);
}

}  // namespace

extern "C" const CREATEPRM_SCRIPT_OPS CREATEPRM_SCRIPT_IMX060 = {
    createprm::build_write, build_read,           createprm::build_block_read, createprm::line_active,
    createprm::line_inactive, createprm::build_set_bits, createprm::build_clear_bits, createprm::reset_line,
    createprm::clock,       aux_power,            createprm::delay_line,
};
