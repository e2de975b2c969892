// What the three modules' request-builder tables share: the builders of
// register requests and the reset-line, clock and delay-line routines.
#pragma once
#include "camera_drv.h"

namespace createprm {

uint32_t build_write(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint32_t value, MSP_I2C_TRANSFER* req);
// Read requests; check_null: a NULL request fails instead of being filled.
uint32_t build_read(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint8_t* buffer, MSP_I2C_TRANSFER* req,
                    bool check_null);
uint32_t build_block_read(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint8_t* buffer, MSP_I2C_TRANSFER* req);
uint32_t line_active(NEW_SENSOR_DRV_OBJECT* drv, uint32_t* value);
uint32_t line_inactive(NEW_SENSOR_DRV_OBJECT* drv, uint32_t* value);
uint32_t build_set_bits(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint32_t mask, MSP_I2C_TRANSFER* req);
uint32_t build_clear_bits(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint32_t mask, MSP_I2C_TRANSFER* req);
uint32_t reset_line(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module, uint32_t on);
uint32_t clock(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module, uint32_t on);
uint32_t delay_line(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module, uint32_t enable);
// Sets (set true) or clears mask 4 of register 0x1E of the power device at
// 0x4B on bus 0 through a temporary MSP.I2C component, which every path
// closes and de-initialises. need_open: a failed open ends the routine.
uint32_t aux_power_write(NEW_SENSOR_DRV_OBJECT* drv, bool set, bool need_open);
// The descriptor entry's GPIO handle to `level`.
uint32_t gpio_set(CAMERA_SUBDEVICE_DESC* module, unsigned entry, uint8_t level);

}  // namespace createprm
