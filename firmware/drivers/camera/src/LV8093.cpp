// The lens actuators: the LV8093 stepping driver (socket 0) and the AD5820
// voice-coil driver (sockets 1 and 2), with their error states.
#define VKMM_OSAL_TRACE_FILE "src/LV8093"
#include "camera_drv.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

// The timeout value doubles as an index into the state's `messages`, where entry 5 is the time out
// text.
enum : uint16_t { kErrNone = 0, kErrTimeout = 5 };

// p0-p5 of the actuator's data block.
const uint16_t kParams[6] = {43, 13, 180, 5, 15, 208};

// An I2C failure takes precedence when choosing the text, but the return value is errorCode alone.
// With no error recorded, *message is left as the caller set it, and the bound of 9 keeps the
// index inside the table.
uint32_t get_error(LENS_ACTUATOR_STATE* s, const char** message) {
    if (message) {
        if (s->i2cError) *message = s->messages[8];
        else if (s->errorCode != 0 && s->errorCode < 9) *message = s->messages[s->errorCode];
    }
    return s->errorCode;
}

// Only records the failure for get_error; callers add the trace themselves.
uint32_t fail_i2c(LENS_ACTUATOR_STATE* s) {
    s->i2cError = 1;
    return MSP_ERROR_FAIL;
}

// Waits for register 8 to read 0: LV8093_BUSY_READS reads 1 ms apart.
uint32_t wait_idle(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c) {
    for (uint32_t n = 0; n < LV8093_BUSY_READS; ++n) {
        uint32_t busy = 1;
        if (NEW_LENS_DRV_ReadRegister(drv, i2c, 8, &busy, 2) != MSP_ERROR_NONE) return fail_i2c(&LV8093_state);
        if (busy == 0) return MSP_ERROR_NONE;
        VKMM_OSAL_SleepTask(1);
    }
    LV8093_state.errorCode = kErrTimeout;
    return MSP_ERROR_FAIL;
}

// The callback receives a null pointer, not the driver object.
uint32_t finish(LENS_DONE done) { return done ? done(nullptr) : MSP_ERROR_NONE; }

uint32_t lv_power(NEW_LENS_DRV_OBJECT*, MSP_HANDLE, uint32_t) { return MSP_ERROR_NONE; }
// `done` runs once the last chunk has been written, not once the lens has stopped; the next move
// waits for that in wait_idle.
uint32_t lv_move(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, int32_t value, LENS_DONE done) {
    if (LV8093_Move(drv, i2c, value) != MSP_ERROR_NONE) FAIL();
    return finish(done);
}
// Fills table slots that need no hardware work but must still report completion.
uint32_t just_done(NEW_LENS_DRV_OBJECT*, MSP_HANDLE, int32_t, LENS_DONE done) { return finish(done); }
uint32_t nothing(NEW_LENS_DRV_OBJECT*) { return MSP_ERROR_NONE; }

// Enabling repeats AD5820_Init, which also resets the stored position to 0; disabling sends
// nothing.
uint32_t ad_power(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t enable) {
    return enable ? AD5820_Init(drv, i2c, nullptr) : MSP_ERROR_NONE;
}
uint32_t ad_move(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, int32_t value, LENS_DONE done) {
    if (AD5820_SetPosition(drv, i2c, value) != MSP_ERROR_NONE) FAIL();
    return finish(done);
}
uint32_t ad_get_error(const char** message) { return get_error(&AD5820_state, message); }

const LENS_INFO kLvInfo = {121, 0, 0, 200, &LV8093_state};
const LENS_INFO kAdInfo = {123, 0, 0, 200, &AD5820_state};

}  // namespace

extern "C" {

// The texts are indexed by errorCode, and get_error uses entry 8 for I2C failures, so their order
// must not change.
LENS_ACTUATOR_STATE LV8093_state = {
    0, 0,
    {"", "lens wrong parameter", "EEPROM GET DATA ERROR", "Lens driver is busy ", "LV8093 POWERUP ERROR",
     "LENS DRIVER TIME OUT ERROR", "TOO SMALL WORKING RANGE", "MOVE TO POSITION ERROR", "LV8093 I2C R/W ERROR"},
    0,
};
LENS_ACTUATOR_STATE AD5820_state = {
    0, 0,
    {"", "lens wrong parameter", "EEPROM GET DATA ERROR", "Lens driver is busy ", "AD5820 POWERUP ERROR",
     "LENS DRIVER TIME OUT ERROR", "TOO SMALL WORKING RANGE", "MOVE TO POSITION ERROR", "AD5820 I2C R/W ERROR"},
    0,
};

// Reads the LV8093 state only; the AD5820 table has its own ad_get_error.
uint32_t LENS_DRV_GetError(const char** message) { return get_error(&LV8093_state, message); }

uint32_t LV8093_Init(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, void*) {
    const uint16_t* p = kParams;
    // With the current parameters, registers 1 to 6 receive 43, 207, 14, 19, 199 and 15. Registers
    // 3 to 5 are running sums, so changing p[1] shifts all three.
    const uint32_t values[6] = {p[0], uint32_t(p[5] - 1), uint32_t(p[1] + 1), uint32_t(p[3] + p[1] + 1),
                                uint32_t(p[2] + p[3] + p[1] + 1), p[4]};
    // Stops at the first failed write, leaving the earlier registers already changed.
    for (uint32_t r = 0; r < 6; ++r)
        if (NEW_LENS_DRV_WriteRegister(drv, i2c, r + 1, values[r], 50) != MSP_ERROR_NONE) {
            fail_i2c(&LV8093_state);
            FAIL();
        }
    return MSP_ERROR_NONE;
}

// Moves of more than LV8093_MAX_CHUNK steps go in chunks, each once the
// previous one has ended.
uint32_t LV8093_Move(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, int32_t steps) {
    int32_t left = steps;
    // The body runs at least once, so a move of 0 steps still waits for idle and writes 0x00 and
    // 0x80.
    do {
        const int32_t chunk = left > LV8093_MAX_CHUNK ? LV8093_MAX_CHUNK
                              : left < -LV8093_MAX_CHUNK ? -LV8093_MAX_CHUNK : left;
        if (wait_idle(drv, i2c) != MSP_ERROR_NONE) FAIL();
        const uint32_t first = chunk < 0 ? 0x80u : 0x00u;
        // Bit 7 carries the direction, inverted between the two bytes: +5 is sent as 0x00, 0x85
        // and -5 as 0x80, 0x05. The step count has only the lower seven bits, so LV8093_MAX_CHUNK
        // must not exceed 127.
        const uint32_t second = chunk < 0 ? uint32_t(-chunk) : (uint32_t(chunk) | 0x80u);
        if (NEW_LENS_DRV_WriteRegister(drv, i2c, 0, first, 2) != MSP_ERROR_NONE ||
            NEW_LENS_DRV_WriteRegister(drv, i2c, 0, second, 2) != MSP_ERROR_NONE) {
            fail_i2c(&LV8093_state);
            FAIL();
        }
        // The chunk has the sign of `left`, so the remainder shrinks towards zero and the last
        // chunk brings it there exactly.
        left -= chunk;
    } while (left != 0);
    return MSP_ERROR_NONE;
}

uint32_t AD5820_Init(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, void*) {
    AD5820_state.position = 0;
    // The same two bytes that AD5820_SetPosition sends for position 0, but with 50 as the last
    // argument instead of 1.
    if (NEW_LENS_DRV_WriteRegister(drv, i2c, 0x00, 0x04, 50) != MSP_ERROR_NONE) {
        fail_i2c(&AD5820_state);
        FAIL();
    }
    return MSP_ERROR_NONE;
}

uint32_t AD5820_SetPosition(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, int32_t position) {
    // Out-of-range requests are clamped to the 10-bit range, not rejected.
    const uint32_t p = position < 0 ? 0u : position > 1023 ? 1023u : uint32_t(position);
    // Stored before the write, so after a failure it holds the requested position, already
    // clamped.
    AD5820_state.position = p;
    // The position sits in bits 4-13. Position 512 gives 0x2004, and the high byte 0x20 is passed
    // as the register number with 0x04 as its value.
    const uint32_t word = ((p << 4) & 0x3FF0u) | 4u;
    if (NEW_LENS_DRV_WriteRegister(drv, i2c, word >> 8, word & 0xFF, 1) != MSP_ERROR_NONE) {
        fail_i2c(&AD5820_state);
        FAIL();
    }
    return MSP_ERROR_NONE;
}

// Matched to LENS_DRV_OPS by position; the tenth entry is null here and in the AD5820 table.
const LENS_DRV_OPS LV8093_DRV_OPS = {
    &kLvInfo,  LV8093_Init, lv_power,  lv_move,   just_done,         just_done,
    just_done, just_done,   just_done, nullptr,   LENS_DRV_GetError, nothing,
};

const LENS_DRV_OPS AD5820_DRV_OPS = {
    &kAdInfo,  AD5820_Init, ad_power,  ad_move,   just_done,    just_done,
    just_done, just_done,   just_done, nullptr,   ad_get_error, nothing,
};

}  // extern "C"
