// The FLD73120 flash chip's operation table and the table of a module
// without a known flash.
#define VKMM_OSAL_TRACE_FILE "src/FLD73120"
#include "camera_drv.h"
#include "vkmm_osal_trace.h"

namespace {

// Returns from the enclosing function, so a failure that passes up through several helpers leaves
// a trace at each level. The do/while form lets it stand as the single statement of an unbraced
// if.
#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

constexpr uint32_t kRetries = 50;

// Register `reg` with the `mask` bits replaced by `bits`.
uint32_t update(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t reg, uint32_t mask, uint32_t bits) {
    uint32_t v = 0;
    if (FLASH_DRV_ReadRegister(drv, i2c, reg, &v, kRetries) != MSP_ERROR_NONE) FAIL();
    if (FLASH_DRV_WriteRegister(drv, i2c, reg, (v & ~mask) | (bits & mask), kRetries) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// Runs `done` only after success and hands back its result; a null `done` counts as success.
uint32_t finish(FLASH_DRV_OBJECT* drv, uint32_t st, FLASH_DONE done) {
    if (st != MSP_ERROR_NONE) FAIL();
    return done ? done(drv) : MSP_ERROR_NONE;
}

// Must stay in ascending order, because FLD73120_TimerStep takes the first entry that is large
// enough.
const uint32_t kStepLimits[16] = {5300,  10700,  16000,  21300,  26600,  32000,  37300,  68200,
                                  71500, 102200, 136300, 170400, 204500, 340800, 579300, 852000};

uint32_t fld_init(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, MSP_HANDLE gpio, uint32_t enable) {
    if (!enable) {
        if (FLASH_DRV_GpioHigh(drv, gpio) != MSP_ERROR_NONE) FAIL();
        return update(drv, i2c, 5, 0x07, 0x00);
    }
    if (FLASH_DRV_GpioLow(drv, gpio) != MSP_ERROR_NONE) FAIL();
    if (update(drv, i2c, 5, 0x07, 0x07) != MSP_ERROR_NONE) FAIL();
    // This mask and the next share no bits with those fld_configure uses on registers 3 and 2, so
    // these settings survive later configuration.
    if (update(drv, i2c, 3, 0x06, 0x02) != MSP_ERROR_NONE) FAIL();
    if (update(drv, i2c, 2, 0x20, 0x20) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// Prepares the chip for drv->mode; any mode other than -1, 0, 1 or 2 fails.
uint32_t fld_configure(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, MSP_HANDLE gpio, void*) {
    switch (drv->mode) {
    case -1: return update(drv, i2c, 1, 0xC0, 0x00);
    case 1: {
        const uint32_t t = drv->level * 7 / 100;
        // Bits 0-2 take t and the bits from 3 up take t / 2. Level 100 gives t = 7 and 0x1F; level
        // 50 gives t = 3 and 0x0B.
        if (update(drv, i2c, 0, 0x3F, t | ((t & ~1u) << 2)) != MSP_ERROR_NONE) FAIL();
        return FLASH_DRV_GpioHigh(drv, gpio);
    }
    case 0: {
        uint32_t intensity;
        // A nonzero durationA takes precedence over durationB. With both zero, the pin and
        // registers are left untouched.
        if (drv->durationA) intensity = drv->intensityA;
        else if (drv->durationB) intensity = drv->intensityB;
        else return MSP_ERROR_NONE;
        if (FLASH_DRV_GpioLow(drv, gpio) != MSP_ERROR_NONE) FAIL();
        // Intensity 100 gives 32, so register 1 becomes 0xA0. The top two bits are the ones mode 1
        // sets to 0x40 on start and clears on stop.
        if (update(drv, i2c, 1, 0xFF, 0x80 | ((intensity * 32 / 100) & 0x7F)) != MSP_ERROR_NONE) FAIL();
        // Intensity 100 gives 16, which fits the five masked bits and leaves the 0x20 set by
        // fld_init alone.
        if (update(drv, i2c, 2, 0x1F, intensity * 16 / 100) != MSP_ERROR_NONE) FAIL();
        const uint32_t k = FLD73120_TimerStep(drv->safetyDuration);
        if (update(drv, i2c, 3, 0xE8, ((k & 7) << 5) | (k <= 8 ? 0x08 : 0)) != MSP_ERROR_NONE) FAIL();
        const uint32_t st = FLASH_DRV_SetupStrobeTiming(drv);
        if (st != MSP_ERROR_NONE) FAIL();
        return MSP_ERROR_NONE;
    }
    case 2: return MSP_ERROR_NONE;
    }
    FAIL();
}

// Returns without calling the completion callback. Both tables share it.
uint32_t fld_nothing(FLASH_DRV_OBJECT*, MSP_HANDLE, FLASH_DONE) { return MSP_ERROR_NONE; }

// Writes no register, so it relies on fld_configure having run in mode 0. A strobe error is
// returned unchanged and `done` is skipped.
uint32_t fld_mode0_start(FLASH_DRV_OBJECT* drv, MSP_HANDLE, FLASH_DONE done) {
    const uint32_t st = FLASH_DRV_FireStrobe();
    if (st != MSP_ERROR_NONE) return st;
    return done ? done(drv) : MSP_ERROR_NONE;
}
uint32_t fld_mode0_stop(FLASH_DRV_OBJECT* drv, MSP_HANDLE, FLASH_DONE done) { return finish(drv, 0, done); }
uint32_t fld_mode1_start(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, FLASH_DONE done) {
    return finish(drv, update(drv, i2c, 1, 0xC0, 0x40), done);
}
uint32_t fld_mode1_stop(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, FLASH_DONE done) {
    return finish(drv, update(drv, i2c, 1, 0xC0, 0x00), done);
}
uint32_t fld_mode2_start(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, FLASH_DONE done) {
    return finish(drv, update(drv, i2c, 4, 0x07, 0x07), done);
}
uint32_t fld_mode2_stop(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, FLASH_DONE done) {
    return finish(drv, update(drv, i2c, 4, 0x07, 0x00), done);
}

uint32_t none_init(FLASH_DRV_OBJECT*, MSP_HANDLE, MSP_HANDLE, uint32_t) { return MSP_ERROR_NONE; }
uint32_t none_configure(FLASH_DRV_OBJECT*, MSP_HANDLE, MSP_HANDLE, void*) { return MSP_ERROR_NONE; }

const FLASH_INFO kFldInfo = {202, 256};
const FLASH_INFO kNoFlashInfo = {200, 2};

}  // namespace

extern "C" {

// Index of the first limit not below `safety`, so a duration is rounded up: 100000 gives 9
// (102200). Anything above 852000 gives 16, one past the table.
uint32_t FLD73120_TimerStep(uint32_t safety) {
    for (uint32_t k = 0; k < 16; ++k)
        if (kStepLimits[k] >= safety) return k;
    return 16;
}

// Entries are matched by position, so their order must follow the fields of FLASH_DRV_OPS.
const FLASH_DRV_OPS FLD73120_DRV_OPS = {
    fld_init,        fld_configure,  fld_nothing,     fld_nothing,    fld_mode0_start, fld_mode0_stop,
    fld_mode1_start, fld_mode1_stop, fld_mode2_start, fld_mode2_stop, &kFldInfo,
};

const FLASH_DRV_OPS NO_FLASH_DRV_OPS = {
    none_init,   none_configure, fld_nothing, fld_nothing, fld_nothing, fld_nothing,
    fld_nothing, fld_nothing,    fld_nothing, fld_nothing, &kNoFlashInfo,
};

}  // extern "C"
