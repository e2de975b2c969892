// The OV5650 module's request builders and module routines on socket 2.
#define VKMM_OSAL_TRACE_FILE "src/createPrm_script_OV5650_2"
#include "createprm_common.h"

namespace {

uint32_t build_read(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint8_t* buffer, MSP_I2C_TRANSFER* req) {
    return createprm::build_read(drv, desc, buffer, req, false);
}

// On: the power device's register 0x1E bit 2 is set; off does nothing. A
// failed open of the temporary component shows as a failed transfer.
uint32_t aux_power(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC*, uint32_t on) {
    if (!on) return MSP_ERROR_NONE;
    return createprm::aux_power_write(drv, true, false);
}

}  // namespace

extern "C" const CREATEPRM_SCRIPT_OPS CREATEPRM_SCRIPT_OV5650_2 = {
    createprm::build_write, build_read,           createprm::build_block_read, createprm::line_active,
    createprm::line_inactive, createprm::build_set_bits, createprm::build_clear_bits, createprm::reset_line,
    createprm::clock,       aux_power,            createprm::delay_line,
};
