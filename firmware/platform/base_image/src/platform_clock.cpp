// The processor clock, derived from the clock manager's registers.
#include "base_image.h"
#include "hw_access.h"

extern "C" {

uint32_t cpuFreqHz;

namespace {

constexpr uint32_t kCorvanClkSrcSel = 0xAA008100;  // bit 0: clock not derived here
constexpr uint32_t kCoreClkSel = 0xAA004100;       // bit 0: halve the result
constexpr uint32_t kSysClkSel = 0xAA306110;        // bits 0-2: system clock index

struct Dpll {
    uint32_t status;      // bit 0: locked
    uint32_t multDiv;     // N bits 0-6, M bits 8-18
    uint32_t outDivider;  // D bits 0-4
};
constexpr Dpll kCoreDpll = {0xAA004124, 0xAA00412C, 0xAA00413C};
constexpr Dpll kAudioDpll = {0xAA0041E4, 0xAA0041EC, 0xAA0041F4};

constexpr uint32_t kSysClkHz[8] = {0, 12000000, 13000000, 16800000, 19200000, 26000000, 27000000, 38400000};

uint32_t dpll_output(const Dpll& d, uint32_t sysclk) {
    uint32_t multDiv = hw_read32(d.multDiv);
    uint32_t n = multDiv & 0x7F;
    uint32_t m = (multDiv >> 8) & 0x7FF;
    uint32_t div = hw_read32(d.outDivider) & 0x1F;
    // An output divider of 0 gives no clock (rather than a division by 0).
    if (div == 0) return 0;
    return ((sysclk / (n + 1)) * m * 2) / div;
}

} // namespace

int32_t hw_get_status_field(uint8_t* index) {
    if (!index) return 1;
    *index = (uint8_t)(hw_read32(kSysClkSel) & 0x7);
    return 0;
}

int32_t Platform_getDpllFreq(uint32_t* freq) {
    uint8_t index = 0;
    if (hw_get_status_field(&index) != 0) return 1;
    uint32_t sysclk = kSysClkHz[index & 0x7];
    if (hw_read32(kCoreDpll.status) & 1)
        *freq = dpll_output(kCoreDpll, sysclk);
    else if (hw_read32(kAudioDpll.status) & 1)
        *freq = dpll_output(kAudioDpll, sysclk);
    else
        *freq = 0;
    return 0;
}

int32_t Platform_getCpuFreq(uint32_t* freq) {
    if (hw_read32(kCorvanClkSrcSel) & 1) return 0;
    int32_t status = Platform_getDpllFreq(freq);
    if (status == 0 && (hw_read32(kCoreClkSel) & 1)) *freq >>= 1;
    return status;
}

} // extern "C"
