// The camera drivers' unit tests: a board with its camera modules, a test
// body in an AppM3 task, and the devices' I2C components opened as the
// drivers open them.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "camera_drv.h"
#include "fake_platform.h"
#include "board/board_cameras.h"
#include "register_writes.h"
#include "soc/i2c.h"

namespace camera_test {

// The I2C open parameter of a device on an imaging bus.
I2c_ConfigInfo device(uint16_t addr, uint8_t subBytes, uint8_t msbFirst, uint8_t bus);

class Board {
public:
    Board();
    // Runs body in an AppM3 task.
    void run(const std::function<void()>& body);
    std::string console() { return fw.console(); }
    sim::CameraModules& cameras() { return sim::board_cameras(fw.h.board); }
    sim::I2cController& i2c(int bus) { return fw.h.board.i2c(bus); }
    sim::Board& board() { return fw.h.board; }
    i2c_test::FwBoard fw;
};

// A sensor driver object over an opened MSP.I2C device.
struct Sensor {
    NEW_SENSOR_DRV_OBJECT drv{};
    MSP_HANDLE i2c = nullptr;
    // Prepares the object for `ops` and opens the device.
    uint32_t open(const SENSOR_DRV_OPS* ops, const CREATEPRM_SCRIPT_OPS* builders, const I2c_ConfigInfo& cfg);
    void close();
};

// Board time in microseconds (inside a task).
uint64_t now_us();

}  // namespace camera_test
