// A firmware client for board tests of what the firmware shares with the
// host: linked into an image that is mediacore plus this task. Once the
// image is attached to the host (its power manager up), the task starts the
// I2C driver and then runs the commands of share_control.h, one at a time,
// looking for the next every tick.
#include <cstring>

#include "i2c_interface.h"
#include "share_control.h"
#include "slpm.h"
#include "thalos.h"

// The global I2C mutex of the image's platform start-up.
extern void** pI2C_mutex;

using namespace sharetest;

namespace {

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }
uint32_t arg(uint32_t i) { return ctl()[kArg0 + i]; }
void result(uint32_t i, uint32_t v) { ctl()[kRes0 + i] = v; }

void run(uint32_t cmd) {
    switch (cmd) {
    case kRequest: {
        slpm_handle h = 0;
        slpm_params p{};
        for (uint32_t i = 0; i < 6; ++i) p.word[i] = arg(1 + i);
        result(0, uint32_t(slpm_request_pm_resource(&h, uint8_t(arg(0)), &p)));
        result(1, h);
        for (uint32_t i = 0; i < 6; ++i) result(2 + i, p.word[i]);
        break;
    }
    case kRelease: {
        slpm_handle h = arg(0);
        result(0, uint32_t(slpm_release_pm_resource(&h, nullptr)));
        break;
    }
    case kConstraint: {
        slpm_handle h = arg(0);
        const uint32_t values[2] = {arg(3), arg(4)};
        result(0, uint32_t(slpm_set_constraint(&h, uint8_t(arg(1)), arg(2), values, arg(5))));
        break;
    }
    case kI2cConfig: {
        I2c_ConfigInfo c{uint16_t(arg(0)), uint8_t(arg(1)), uint8_t(arg(2)), uint8_t(arg(3)),
                         uint8_t(arg(4)), uint8_t(arg(5)), uint8_t(arg(6)), uint8_t(arg(7))};
        uint8_t h = 0xFF;
        result(0, I2c_config(&h, &c));
        result(1, h);
        result(2, I2c_busUseCount(c.bus));
        break;
    }
    case kI2cTransfer: {
        uint8_t data[16];
        std::memcpy(data, const_cast<const uint32_t*>(&ctl()[kData]), sizeof data);
        uint32_t n = arg(2) > 16 ? 16 : arg(2);
        I2c_ScenarioDesc sd{};
        sd.count = 1;
        sd.deviceHandle = uint8_t(arg(0));
        I2c_Transaction t{data, arg(1), uint16_t(n), uint8_t(arg(3)), 0};
        result(0, I2c_transfer(&sd, &t, 1));
        std::memcpy(const_cast<uint32_t*>(&ctl()[kData]), data, sizeof data);
        break;
    }
    case kI2cFree:
        result(0, I2c_free(uint8_t(arg(0))));
        result(1, I2c_busUseCount(uint8_t(arg(1))));
        break;
    default:
        result(0, 0xFFFFFFFFu);
        break;
    }
}

void client(uintptr_t, uintptr_t) {
    // The application task attaches to the host and makes the global I2C
    // mutex; until then the power manager has no instance.
    while (!slpm_area() || !pI2C_mutex) Thalos_TaskSleep(1);
    I2c_init();
    ctl()[kReady] = 1;
    uint32_t seen = ctl()[kSeq];
    for (;;) {
        Thalos_TaskSleep(1);
        uint32_t seq = ctl()[kSeq];
        if (seq == seen) continue;
        seen = seq;
        run(ctl()[kCmd]);
        ctl()[kDone] = seq;
    }
}

}  // namespace

THALOS_STATIC_TASK(share_client_task, "share_client", client, 4, 16384);
