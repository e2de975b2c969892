#include "camera_fixture.h"

#include <cstdlib>
#include <cstring>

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
    i2c = nullptr;
    NEW_SENSOR_DRV_Destroy(&drv);
}

uint64_t now_us() { return VKMM_OSAL_GetTimeInUnits(1000000); }

std::vector<std::pair<uint32_t, uint8_t>> parse_writes(const std::string& text) {
    std::vector<std::pair<uint32_t, uint8_t>> out;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        const unsigned long reg = strtoul(p, &end, 16);
        if (end == p || *end != '=') break;
        p = end + 1;
        const unsigned long val = strtoul(p, &end, 16);
        out.emplace_back(uint32_t(reg), uint8_t(val));
        p = end;
        while (*p == ',' || *p == ' ') ++p;
    }
    return out;
}

}  // namespace camera_test
