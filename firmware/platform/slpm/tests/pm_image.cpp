// A test image of AppM3 with the power manager, its idle hook and the
// exception handler, next to the real host link and SysM3 images. It
// attaches like the firmware, asks the host's server for resources, sets a
// constraint, releases everything, registers for host-process deaths and
// then leaves the core to its idle loop (and to hibernation).
#include <cstdint>

#include "Ipc.h"
#include "MultiProc.h"
#include "image.h"
#include "kbx.h"
#include "pm_control.h"
#include "slpm.h"
#include "thalos.h"
#include "thalos_board.h"

using namespace pmtest;

namespace {

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }
thalos::Cpu* g_cpu;

void on_death(uint8_t, uint32_t pid, uint32_t* err) {
    ctl()[kDeathPid] = pid;
    ctl()[kDeathCalls] = ctl()[kDeathCalls] + 1;
    *err = 0;
}

void startup(uintptr_t, uintptr_t) {
    g_cpu = thalos::current();
    if (Ipc_start() < 0) return;
    for (const char* peer : {"MPU", "SysM3"})
        while (Ipc_attach(MultiProc_getId(peer)) < 0) Thalos_TaskYield();

    slpm_handle gpio = 0, dma1 = 0, dma2 = 0, dma3 = 0, t1 = 0, t2 = 0, i2c = 0, clk = 0;
    slpm_params p{{0, 45}};
    ctl()[kGpioStatus] = uint32_t(slpm_request_pm_resource(&gpio, SLPM_RES_GPIO, &p));
    ctl()[kGpioBase] = p.word[0];
    ctl()[kGpioMask] = p.word[2];
    p = slpm_params{{0, 16}};
    ctl()[kDmaStatus1] = uint32_t(slpm_request_pm_resource(&dma1, SLPM_RES_SDMA, &p));
    ctl()[kDmaChannels1] = p.word[2];
    p = slpm_params{{0, 16}};
    ctl()[kDmaStatus2] = uint32_t(slpm_request_pm_resource(&dma2, SLPM_RES_SDMA, &p));
    p = slpm_params{{0, 1}};
    ctl()[kDmaStatus3] = uint32_t(slpm_request_pm_resource(&dma3, SLPM_RES_SDMA, &p));
    p = slpm_params{{0, 4, 0}};
    ctl()[kTimerStatus1] = uint32_t(slpm_request_pm_resource(&t1, SLPM_RES_GPTIMER, &p));
    ctl()[kTimerBase] = p.word[0];
    p = slpm_params{{0, 4, 0}};
    ctl()[kTimerStatus2] = uint32_t(slpm_request_pm_resource(&t2, SLPM_RES_GPTIMER, &p));
    p = slpm_params{{0, 2}};
    ctl()[kI2cStatus] = uint32_t(slpm_request_pm_resource(&i2c, SLPM_RES_I2C, &p));
    ctl()[kI2cBase] = p.word[0];
    p = slpm_params{{0, 9}};
    ctl()[kClockStatus] = uint32_t(slpm_request_pm_resource(&clk, SLPM_RES_AUXCLK, &p));
    const uint32_t lat[2] = {0, 300};
    slpm_handle self = 0;
    uint32_t rel = uint32_t(slpm_request_pm_resource(&self, SLPM_RES_APPM3, nullptr));
    ctl()[kConstraintStatus] = uint32_t(slpm_set_constraint(&self, SLPM_RES_APPM3, SLPM_CONSTRAINT_LAT, lat,
                                                             SLPM_MSG_SET_CONSTRAINTS));
    ctl()[kI2cLock] = *reinterpret_cast<volatile uint32_t*>(const_cast<uint8_t*>(slpm_area()) + SLPM_OFF_BLOCKS +
                                                             SLPM_BLOCK_SIZE * i2c + 16);
    for (slpm_handle* h : {&gpio, &dma1, &dma2, &t1, &i2c, &self}) rel |= uint32_t(slpm_release_pm_resource(h, nullptr));
    ctl()[kReleaseStatus] = rel;
    slpm_handle any = 5;
    slpm_register_notification(&any, SLPM_NOTIFY_PROC_DEATH, 0, on_death);
    ctl()[kAppReady] = 1;
}

}  // namespace

THALOS_STATIC_TASK(pm_test_task, "pm_test", startup, 5, 16384);

// The board test's fault: an exception with a synthetic stacked frame.
extern "C" __attribute__((visibility("default"))) void pmtest_inject_exception() {
    const Thalos_ExcFrame frame{1, 2, 3, 4, 12, 0x14, 0x1234, 0x21000000};
    thalos::inject_exception(g_cpu, frame, 0xFFFFFFFD);
}

int main() { Thalos_Start(); }
