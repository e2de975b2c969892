// The lens driver: the lens I2C component, one-byte register access, the
// actuator selection table and the error query.
#define VKMM_OSAL_TRACE_FILE "src/new_lens_DRV"
#include "byte_register.h"
#include "camera_drv.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// The do/while wrapper makes the trace and the return a single statement, so an unbraced `if (...)
// FAIL();` stays correct. It returns from the calling function, which must therefore return a type
// that can hold MSP_ERROR_FAIL.
#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

// Binds the shared byte-register code to this object: completion callback, its argument, the
// semaphore and the address of the status word. The semaphore handle is read on each call, so
// Setup must have created it before a register is accessed.
byte_register::Channel channel(NEW_LENS_DRV_OBJECT* drv) {
    return {NEW_LENS_DRV_I2cDone, drv, drv->i2cSem, &drv->i2cStatus};
}

}  // namespace

extern "C" {

// The row with -1 ends the table and must stay last, because LENS_DRV_Lookup has no other bound.
// Both AD5820 rows share one ops table.
const LENS_DRIVER_ROW LENS_DRIVER_TABLE[] = {
    {CAMERA_ROW_LV8093, 8, 121, &LV8093_DRV_OPS},
    {CAMERA_ROW_AD5820_1, 8, 123, &AD5820_DRV_OPS},
    {CAMERA_ROW_AD5820_2, 8, 123, &AD5820_DRV_OPS},
    {-1, 0, 0, nullptr},
};

const LENS_DRV_OPS* LENS_DRV_Lookup(uint32_t row) {
    for (const LENS_DRIVER_ROW* r = LENS_DRIVER_TABLE; r->moduleRow != -1; ++r)
        if (r->moduleRow == int32_t(row)) return r->ops;
    return nullptr;
}

MSP_ERROR_TYPE NEW_LENS_DRV_I2cEventHandler(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void*, void*) {
    VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_CAMPIPE, "I2C event:%d", (int)ev);
    return MSP_ERROR_NONE;
}

// May be called again on the same object: an existing semaphore is kept, while ops and callback
// are replaced. The i2cSem field must hold null or a valid handle on entry.
uint32_t NEW_LENS_DRV_Setup(NEW_LENS_DRV_OBJECT* drv, const LENS_DRV_OPS* ops) {
    if (!drv || !ops) FAIL();
    drv->ops = ops;
    drv->i2cCallback = {drv, NEW_LENS_DRV_I2cEventHandler};
    if (!drv->i2cSem && VKMM_OSAL_CreateSemaphore(&drv->i2cSem, 0) != VKMM_OSAL_ERR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

void NEW_LENS_DRV_Destroy(NEW_LENS_DRV_OBJECT* drv) {
    if (drv && drv->i2cSem) VKMM_OSAL_DeleteSemaphore(drv->i2cSem);
    // Clearing the handle makes a second Destroy do nothing and lets Setup create a new semaphore.
    if (drv) drv->i2cSem = nullptr;
}

uint32_t NEW_LENS_DRV_OpenI2c(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE* slot, const char* compName, void* openParam) {
    if (!drv) FAIL();
    drv->i2cCallback = {drv, NEW_LENS_DRV_I2cEventHandler};
    if (byte_register::open_component(&drv->i2cCallback, slot, compName, openParam) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t NEW_LENS_DRV_CloseI2c(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE handle) {
    if (!drv || byte_register::close_component(handle) != MSP_ERROR_NONE) FAIL();
    // Cleared only after the close succeeded, since the component was given the address of this
    // record when it was opened. After a failed close the callback stays bound.
    drv->i2cCallback = {nullptr, nullptr};
    return MSP_ERROR_NONE;
}

uint32_t NEW_LENS_DRV_Init(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c) {
    if (!drv || !drv->ops) FAIL();
    if (drv->ops->init(drv, i2c, nullptr) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// The object's address arrives as a 32-bit number, so the object must lie at an address that fits
// in 32 bits.
void NEW_LENS_DRV_I2cDone(uint32_t arg, uint32_t status) {
    byte_register::done(channel(reinterpret_cast<NEW_LENS_DRV_OBJECT*>(uintptr_t(arg))), status);
}

uint32_t NEW_LENS_DRV_WriteRegister(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t reg, uint32_t value,
                                    uint32_t retries) {
    if (!drv) FAIL();
    // Only the low eight bits reach the device: a value of 0x1FF is written as 0xFF.
    uint8_t b = uint8_t(value);
    if (byte_register::access(channel(drv), i2c, reg, &b, MSP_I2C_WRITE, retries) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t NEW_LENS_DRV_ReadRegister(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t reg, uint32_t* value,
                                   uint32_t retries) {
    if (!drv) FAIL();
    uint8_t b = 0;
    if (byte_register::access(channel(drv), i2c, reg, &b, MSP_I2C_READ, retries) != MSP_ERROR_NONE) FAIL();
    // Reached only after a successful read, so a failure leaves the caller's value untouched. A
    // null pointer is accepted when just the status matters.
    if (value) *value = b;
    return MSP_ERROR_NONE;
}

}  // extern "C"
