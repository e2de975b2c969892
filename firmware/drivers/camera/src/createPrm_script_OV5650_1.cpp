// The OV5650 module's request builders and module routines on socket 1.
#define VKMM_OSAL_TRACE_FILE "src/createPrm_script_OV5650_1"
#include "createprm_common.h"

namespace {

uint32_t build_read(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint8_t* buffer, MSP_I2C_TRANSFER* req) {
    return createprm::build_read(drv, desc, buffer, req, false);
}

// Socket 1 has no switched auxiliary power.
uint32_t aux_power(NEW_SENSOR_DRV_OBJECT*, CAMERA_SUBDEVICE_DESC*, uint32_t) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" const CREATEPRM_SCRIPT_OPS CREATEPRM_SCRIPT_OV5650_1 = {
    createprm::build_write, build_read,           createprm::build_block_read, createprm::line_active,
    createprm::line_inactive, createprm::build_set_bits, createprm::build_clear_bits, createprm::reset_line,
    createprm::clock,       aux_power,            createprm::delay_line,
};
