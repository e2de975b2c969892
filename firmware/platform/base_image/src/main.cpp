// The reset road of mediacore after the runtime's start-up functions: the
// unicache configuration, the processor clock, the board's test modules and
// the kernel start. The kernel configuration's one static task is the
// application task.
#include "base_image.h"
#include "hw_access.h"
#include "image_modules.h"
#include "thalos.h"

THALOS_STATIC_TASK(Corvan_AppTask, "Corvan_AppTask", AppTask_main, 1, 16384);

namespace {

// Unicache configuration of the Cortex-M3 subsystem.
constexpr uint32_t kUnicache = 0x40000400;

void unicache_configure() {
    (void)hw_read32(kUnicache + 0x0F0);
    hw_write32(kUnicache + 0x000, hw_read32(kUnicache + 0x000) | 0x1);
    hw_write32(kUnicache + 0x108, 4);
    hw_write32(kUnicache + 0x10C, 4);
    hw_write32(kUnicache + 0x110, 4);
    hw_write32(kUnicache + 0x114, 4);
    hw_write32(kUnicache + 0x0F8, hw_read32(kUnicache + 0x0F8) | 0x3C);
    hw_write32(kUnicache + 0x0F0, hw_read32(kUnicache + 0x0F0) | 0x14);
}

} // namespace

int main() {
    unicache_configure();
    Platform_getCpuFreq(&cpuFreqHz);
    Thalos_SetCpuFreq(cpuFreqHz);
    // The test modules of the board, if any, add their tasks now.
    corvan_image_start_modules();
    Thalos_Start();
    return 0;
}
