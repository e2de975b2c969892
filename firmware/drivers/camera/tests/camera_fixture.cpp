/*
 * Builds I2C open parameters, runs test bodies on the board's firmware, and pairs a sensor driver
 * object with its device handle from open to close.
 */
#include "camera_fixture.h"

#include "vkmm_osal.h"

namespace camera_test {

I2c_ConfigInfo device(uint16_t addr, uint8_t subBytes, uint8_t msbFirst, uint8_t bus) {
    return I2c_ConfigInfo{addr, 1, subBytes, 1, 7, 1, msbFirst, bus};
}

Board::Board() {}

void Board::run(const std::function<void()>& body) { fw.run(body); }

uint32_t Sensor::open(const SENSOR_DRV_OPS* ops, const CREATEPRM_SCRIPT_OPS* builders, const I2c_ConfigInfo& cfg) {
    if (NEW_SENSOR_DRV_Setup(&drv, ops, builders) != 0) return 2;
    I2c_ConfigInfo c = cfg;
    return NEW_SENSOR_DRV_OpenI2c(&drv, &i2c, "MSP.I2C", &c);
}

void Sensor::close() {
    if (i2c) NEW_SENSOR_DRV_CloseI2c(&drv, i2c);
    // Cleared so that a repeated close does not close the same handle twice.
    i2c = nullptr;
    NEW_SENSOR_DRV_Destroy(&drv);
}

uint64_t now_us() { return VKMM_OSAL_GetTimeInUnits(1000000); }

}  // namespace camera_test
