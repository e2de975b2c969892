// The flash driver: identification and the chip's operation table, its
// register access, and the strobe timing block's set-up and firing.
#define VKMM_OSAL_TRACE_FILE "src/flash_DRV"
#include "byte_register.h"
#include "camera_drv.h"
#include "hw_access.h"
#include "msp_gpio.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

// Ties the shared byte-register code to this driver's semaphore and status word, so that
// FLASH_DRV_I2cDone reports to the same place that a register access waits on.
byte_register::Channel channel(FLASH_DRV_OBJECT* drv) {
    return {FLASH_DRV_I2cDone, drv, drv->i2cSem, &drv->i2cStatus};
}

MSP_ERROR_TYPE flash_events(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void*, void*) {
    VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_CAMPIPE, "I2C event:%d", (int)ev);
    return MSP_ERROR_NONE;
}

// ---- the strobe timing block ---------------------------------------------------------------

constexpr uint32_t kResetReg = 0x04, kResetDoneReg = 0x08, kControl = 0x30;
constexpr uint32_t kResetReads = 50;

// A field of the block, read-modify-write.
void field(uint32_t off, unsigned lo, unsigned width, uint32_t value) {
    // A 32-bit width is handled apart because shifting a 32-bit value by 32 is undefined. For lo
    // 10 and width 9 the mask is 0x7FC00; value bits beyond the width are cut off.
    const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << lo;
    const uint32_t reg = STROBE_BASE + off;
    hw_write32(reg, (hw_read32(reg) & ~mask) | ((value << lo) & mask));
}

// A tick count of word `w` into a field; false when it does not fit (or,
// with nonzero_tick, a non-zero value is below one tick).
bool ticks(const uint32_t* w, unsigned word, uint32_t off, unsigned width, bool nonzero_tick) {
    // Word 0 is the tick length: with 50 there, a value of 100 becomes 2000 ticks. The product is
    // formed in 64 bits because it leaves 32 bits above 4294967. program has already refused a
    // zero divisor.
    const uint64_t t = uint64_t(w[word]) * 1000u / w[0];
    // A 24-bit field takes up to 16777215 ticks. With nonzero_tick, a value of 1 at a tick length
    // of 2555 gives 0 ticks and is refused, whereas a value of 0 is accepted.
    if (t >= (uint64_t(1) << width) || (nonzero_tick && w[word] != 0 && t == 0)) return false;
    field(off, 0, width, uint32_t(t));
    return true;
}

// A count below its limit into a field.
bool count(uint32_t value, uint32_t limit, uint32_t off, unsigned lo, unsigned width) {
    if (value >= limit) return false;
    field(off, lo, width, value);
    return true;
}

// 0, 2 for a field that could not be written, 3 for a trigger mode above 3.
uint32_t program(const uint32_t* w) {
    // These limits keep the divider below within 1 to 511, the range of its 9 bits: 5 gives 1, 50
    // gives 10 and 2555 gives 511. Outside them the divider is zeroed and no other field is
    // touched.
    if (w[0] < 5 || w[0] > 2555) {
        field(kControl, 10, 9, 0);
        return MSP_ERROR_FAIL;
    }
    field(kControl, 10, 9, w[0] * 200u / 1000u);
    // A field that does not fit keeps its old contents, and the remaining ones are still written;
    // the failure is reported only at the end.
    bool ok = true;
    field(kControl, 24, 1, w[8] & 1);
    ok &= count(w[9], 64, 0x38, 0, 6);
    ok &= ticks(w, 10, 0x28, 25, false);
    ok &= ticks(w, 11, 0x18, 24, false);
    field(kControl, 26, 1, w[12] & 1);
    ok &= count(w[13], 64, 0x38, 12, 6);
    ok &= ticks(w, 14, 0x20, 25, true);
    ok &= ticks(w, 15, 0x10, 24, true);
    ok &= count(w[16], 64, 0x38, 6, 6);
    ok &= ticks(w, 17, 0x24, 25, true);
    ok &= ticks(w, 18, 0x14, 24, true);
    ok &= count(w[19], 128, 0x34, 25, 7);
    ok &= ticks(w, 20, 0x34, 25, true);
    // This result takes precedence over a field that failed above.
    if (w[4] > 3) return 3;
    field(kControl, 27, 2, w[4]);
    if (w[4] == 3) {
        field(kControl, 31, 1, w[5] & 1);
        field(kControl, 30, 1, w[6] & 1);
        // Word 7 is range-checked and written only in trigger mode 3 with word 5 equal to 1;
        // otherwise its value has no effect.
        if (w[5] == 1) ok &= ticks(w, 7, 0x1C, 24, false);
    }
    return ok ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

}  // namespace

extern "C" {

// Not constant: FLASH_DRV_SetupStrobeTiming overwrites words 1, 3, 14, 15 and 17 to 20, and the
// other words keep these defaults.
uint32_t FLASH_DRV_strobeTemplate[STROBE_CONFIG_WORDS] = {50, 0, 0, 0, 0, 1, 0, 20, 0, 0, 0,
                                                          0,  0, 0, 10, 0, 0, 2, 5, 0, 50};
// One configuration for the whole driver, not one per object. Non-null means prepared; the memory
// is freed by firing, by another set-up or by FLASH_DRV_Destroy.
uint32_t* FLASH_DRV_strobeConfig;

// Keeps an operation table and a semaphore that are already there, so it can be called again, but
// the object's ops and i2cSem must be null or valid before the first call.
uint32_t FLASH_DRV_Setup(FLASH_DRV_OBJECT* drv) {
    if (!drv) FAIL();
    if (!drv->ops) drv->ops = &NO_FLASH_DRV_OPS;
    // -1 matches no mode, so starting or stopping fails until FLASH_DRV_FillConfig has stored one.
    drv->mode = -1;
    drv->i2cCallback = {drv, flash_events};
    if (!drv->i2cSem && VKMM_OSAL_CreateSemaphore(&drv->i2cSem, 0) != VKMM_OSAL_ERR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// Accepts a null driver and even then frees the shared strobe configuration.
void FLASH_DRV_Destroy(FLASH_DRV_OBJECT* drv) {
    if (drv && drv->i2cSem) VKMM_OSAL_DeleteSemaphore(drv->i2cSem);
    if (drv) drv->i2cSem = nullptr;
    // A strobe configuration prepared and never fired goes with the driver.
    if (FLASH_DRV_strobeConfig) VKMM_OSAL_Free(FLASH_DRV_strobeConfig);
    FLASH_DRV_strobeConfig = nullptr;
}

uint32_t FLASH_DRV_FillConfig(FLASH_DRV_OBJECT* drv, const FLASH_CONFIG_RECORD* r) {
    if (!drv || !r) FAIL();
    drv->mode = r->mode;
    if (r->mode == 0) {
        // Both durations are cleared first because FLASH_DRV_SetupStrobeTiming reads a non-zero
        // duration as the sign that this part is in use. A part whose flag is not 1 thus stays
        // off, while its other words keep their old values.
        drv->durationA = drv->durationB = 0;
        if (r->flagA == 1) {
            drv->intensityA = r->intensityA;
            drv->durationA = r->durationA;
            // A tenth is added in whole numbers: 500 becomes 550, but 5 stays 5.
            drv->safetyDuration = r->durationA + r->durationA / 10;
            drv->wordA3 = r->wordA3;
        }
        if (r->flagB == 1) {
            drv->intensityB = r->intensityB;
            drv->durationB = r->durationB;
            drv->wordB4 = r->wordB4;
            drv->wordB3 = r->wordB3;
            drv->wordB5 = r->wordB5;
        }
    } else if (r->mode == 1) {
        // In mode 1 the level travels in the record's intensityA. For other non-zero modes only
        // the mode number is stored.
        drv->level = r->intensityA;
    }
    return MSP_ERROR_NONE;
}

uint32_t FLASH_DRV_OpenI2c(FLASH_DRV_OBJECT* drv, MSP_HANDLE* slot, const char* compName, void* openParam) {
    if (!drv) FAIL();
    // The callback record lives in the driver object, not on the stack, since its address is
    // handed to the component.
    drv->i2cCallback = {drv, flash_events};
    if (byte_register::open_component(&drv->i2cCallback, slot, compName, openParam) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t FLASH_DRV_CloseI2c(FLASH_DRV_OBJECT* drv, MSP_HANDLE handle) {
    if (!drv || byte_register::close_component(handle) != MSP_ERROR_NONE) FAIL();
    // Cleared only after a successful close; when the close fails, the callback stays in place.
    drv->i2cCallback = {nullptr, nullptr};
    return MSP_ERROR_NONE;
}

// arg carries the driver's address as a 32-bit integer; the completion is then passed on to the
// channel of that driver.
void FLASH_DRV_I2cDone(uint32_t arg, uint32_t status) {
    auto* drv = reinterpret_cast<FLASH_DRV_OBJECT*>(uintptr_t(arg));
    byte_register::done(channel(drv), status);
}

// The value pointer may be null when only the success of the read matters. On failure the caller's
// value is left unchanged.
uint32_t FLASH_DRV_ReadRegister(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t reg, uint32_t* value,
                                uint32_t retries) {
    if (!drv) FAIL();
    uint8_t b = 0;
    if (byte_register::access(channel(drv), i2c, reg, &b, MSP_I2C_READ, retries) != MSP_ERROR_NONE) FAIL();
    if (value) *value = b;
    return MSP_ERROR_NONE;
}

uint32_t FLASH_DRV_WriteRegister(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t reg, uint32_t value,
                                 uint32_t retries) {
    if (!drv) FAIL();
    // Registers are one byte wide, so only the low byte is sent: 0x1FF writes 0xFF.
    uint8_t b = uint8_t(value);
    if (byte_register::access(channel(drv), i2c, reg, &b, MSP_I2C_WRITE, retries) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// A chip that does not answer or answers with another ID is not an error here: the call succeeds,
// match becomes 0 and the do-nothing table is installed. Only a null driver or a row that cannot
// be looked up fails.
uint32_t FLASH_DRV_CheckId(FLASH_DRV_OBJECT* drv, uint32_t row, MSP_HANDLE i2c, uint32_t* match) {
    if (!drv) FAIL();
    uint32_t reg = 0, expected = 0, v = 0;
    if (FLASH_DRV_LookupId(row, &reg, &expected) != MSP_ERROR_NONE) FAIL();
    const bool ok = FLASH_DRV_ReadRegister(drv, i2c, reg, &v, 2) == MSP_ERROR_NONE && v == expected;
    const FLASH_DRV_OPS* ops = nullptr;
    // The scan ends at a row of -1 or after 16 rows. It does not stop at a hit, so the last
    // matching row wins.
    for (int i = 0; i < 16 && FLASH_DRIVER_TABLE[i].moduleRow != -1; ++i)
        if (FLASH_DRIVER_TABLE[i].moduleRow == int32_t(row)) ops = FLASH_DRIVER_TABLE[i].ops;
    // A chip that is missing or foreign gets the table that does nothing.
    drv->ops = ok && ops ? ops : &NO_FLASH_DRV_OPS;
    // Reports the ID comparison alone: it is 1 even when the table has no operations for this row
    // and the do-nothing table is in use.
    if (match) *match = ok ? 1 : 0;
    return MSP_ERROR_NONE;
}

// Also remembers the GPIO handle in the driver, before the chip's own init runs.
uint32_t FLASH_DRV_Init(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, MSP_HANDLE gpio) {
    if (!drv || !drv->ops) FAIL();
    drv->gpio = gpio;
    return drv->ops->init(drv, i2c, gpio, 1);
}

uint32_t FLASH_DRV_Configure(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, MSP_HANDLE gpio, void* settings) {
    if (!drv || !drv->ops) FAIL();
    return drv->ops->configure(drv, i2c, gpio, settings);
}

// The mode stored by FLASH_DRV_FillConfig picks the routine; any value other than 0, 1 or 2 is an
// error.
uint32_t FLASH_DRV_StartMode(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c) {
    if (!drv || !drv->ops) FAIL();
    switch (drv->mode) {
    case 0: return drv->ops->mode0Start(drv, i2c, nullptr);
    case 1: return drv->ops->mode1Start(drv, i2c, nullptr);
    case 2: return drv->ops->mode2Start(drv, i2c, nullptr);
    }
    FAIL();
}

// Goes by the mode stored now, not the one that was started, so stop the running mode before
// filling in a configuration with another mode.
uint32_t FLASH_DRV_StopMode(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c) {
    if (!drv || !drv->ops) FAIL();
    switch (drv->mode) {
    case 0: return drv->ops->mode0Stop(drv, i2c, nullptr);
    case 1: return drv->ops->mode1Stop(drv, i2c, nullptr);
    case 2: return drv->ops->mode2Stop(drv, i2c, nullptr);
    }
    FAIL();
}

uint32_t FLASH_DRV_ControlNoAction(FLASH_DRV_OBJECT*, uint32_t) { return MSP_ERROR_NONE; }

// A null handle counts as success, so a module without this line needs no special case.
uint32_t FLASH_DRV_GpioHigh(FLASH_DRV_OBJECT*, MSP_HANDLE gpio) {
    uint8_t v = 1;
    if (gpio && MSP_control(gpio, MSP_GPIO_CTRL_WRITE, &v) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t FLASH_DRV_GpioLow(FLASH_DRV_OBJECT*, MSP_HANDLE gpio) {
    uint8_t v = 0;
    if (gpio && MSP_control(gpio, MSP_GPIO_CTRL_WRITE, &v) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t FLASH_DRV_SetupStrobeTiming(FLASH_DRV_OBJECT* drv) {
    if (!drv) FAIL();
    // The template is edited in place, so its words carry over to the next set-up. With a duration
    // of 0 the old timing words remain, and only the enable word 1 or 3 is cleared.
    uint32_t* t = FLASH_DRV_strobeTemplate;
    if (drv->durationB) {
        t[17] = drv->wordB4;
        t[18] = drv->durationB;
        t[19] = drv->wordB3;
        t[20] = drv->wordB5;
        t[3] = 1;
    } else {
        t[3] = 0;
    }
    if (drv->durationA) {
        t[14] = drv->wordA3;
        t[15] = drv->durationA;
        t[1] = 1;
    } else {
        t[1] = 0;
    }
    // A configuration prepared earlier and never fired is replaced.
    if (FLASH_DRV_strobeConfig) VKMM_OSAL_Free(FLASH_DRV_strobeConfig);
    FLASH_DRV_strobeConfig = static_cast<uint32_t*>(VKMM_OSAL_Malloc(STROBE_CONFIG_WORDS * 4, 0, 0, 0, nullptr));
    if (!FLASH_DRV_strobeConfig) FAIL();
    VKMM_OSAL_Memcpy(FLASH_DRV_strobeConfig, t, STROBE_CONFIG_WORDS * 4);
    // The block is reset before its fields are programmed, and programming starts only once the
    // done bit is seen. If a later step fails, the copy stays allocated for the next set-up,
    // firing or FLASH_DRV_Destroy to free.
    field(kResetReg, 1, 1, 1);
    bool done = false;
    for (uint32_t i = 0; i < kResetReads && !done; ++i) done = hw_read32(STROBE_BASE + kResetDoneReg) & 1;
    if (!done) FAIL();
    const uint32_t st = program(FLASH_DRV_strobeConfig);
    // An invalid trigger mode keeps its own code and is not traced, so the caller can tell it from
    // a general failure.
    if (st == 3) return 3;
    if (st != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// Fires the prepared configuration once and frees it; another shot needs
// FLASH_DRV_SetupStrobeTiming again.
uint32_t FLASH_DRV_FireStrobe(void) {
    uint32_t* w = FLASH_DRV_strobeConfig;
    // Without a prepared configuration nothing fires and nothing is freed.
    if (!w) return 4;
    uint32_t bits = 0;
    if (w[1] == 1) bits |= 1u << 23;
    if (w[2] == 1) bits |= 1u << 21;
    if (w[3] == 1) bits |= 1u << 22;
    // Taken before the trigger bit is added, so the result is 0 only if word 1, 2 or 3 enables
    // something. With words 1 and 3 set, bits is 0xC00000 and the result 0; with trigger mode 3
    // alone the register is written, yet the result is 4.
    const uint32_t st = bits ? 0u : 4u;
    if (w[4] == 3) bits |= 1u << 29;
    if (bits) hw_write32(STROBE_BASE + kControl, hw_read32(STROBE_BASE + kControl) | bits);
    VKMM_OSAL_Free(w);
    FLASH_DRV_strobeConfig = nullptr;
    return st;
}

}  // extern "C"
