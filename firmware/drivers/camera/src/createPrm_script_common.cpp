// Request builders and module routines shared by the sensor modules' tables.
#define VKMM_OSAL_TRACE_FILE "src/createPrm_script_common"
#include "createprm_common.h"

#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace createprm {

namespace {

// Ends the enclosing function at once, so anything that must be released has to be released before
// it is used; aux_power_write therefore gathers its later failures in st.
#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

// Fills the part that reads, writes and bit changes have in common; the caller still sets data,
// dataCount and kind. The descriptor's upper half is the register, its low bits the length:
// 0x001E0001 means register 0x1E, one byte.
void base_request(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, MSP_I2C_TRANSFER* req) {
    req->subAddress = desc >> 16;
    req->dma = 0;
    req->callback = NEW_SENSOR_DRV_I2cDone;
    // The object's address travels as 32 bits, which keeps it whole only where pointers are no
    // wider.
    req->callbackArg = uint32_t(uintptr_t(drv));
    req->queue = 1;
}

// Stores `value`'s low `count` bytes, most significant first, in the slot the
// index names (slot 0 above the store).
uint8_t* store(NEW_SENSOR_DRV_OBJECT* drv, uint32_t value, uint32_t count) {
    // An index past the store falls back to slot 0. The request points into the slot instead of
    // holding a copy, so building another request with the same index overwrites these bytes.
    uint32_t slot = drv->valueIndex < SENSOR_VALUE_STORE_SLOTS ? drv->valueIndex : 0;
    uint8_t* p = drv->valueStore[slot];
    // For value 0x1234 and count 2, the shifts are 8 and 0, giving the bytes 0x12, 0x34.
    for (uint32_t i = 0; i < count; ++i) p[i] = uint8_t(value >> (8 * (count - 1 - i)));
    return p;
}

// Setting and clearing differ only in kind. What goes into the value store is the mask, not the
// register's new value.
uint32_t build_bits(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint32_t mask, MSP_I2C_TRANSFER* req, uint8_t kind) {
    const uint32_t count = desc & 7u;
    // Tested before the request is touched, so a refused call leaves it unchanged. Three bits can
    // hold 0 to 7, but a 32-bit value supplies at most 4 bytes.
    if (!drv || !req || !drv->valueStore || count == 0 || count > 4) FAIL();
    base_request(drv, desc, req);
    req->data = store(drv, mask, count);
    req->dataCount = 1;
    req->kind = kind;
    return MSP_ERROR_NONE;
}

}  // namespace

// Only the low bytes that the descriptor asks for are sent: 0x1234 with a count of 1 writes 0x34.
uint32_t build_write(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint32_t value, MSP_I2C_TRANSFER* req) {
    const uint32_t count = desc & 7u;
    if (!drv || !req || !drv->valueStore || count == 0 || count > 4) FAIL();
    base_request(drv, desc, req);
    req->data = store(drv, value, count);
    req->dataCount = uint16_t(count);
    req->kind = MSP_I2C_WRITE;
    return MSP_ERROR_NONE;
}

// No value store slot is used: the request points straight at the caller's buffer, which must stay
// valid until the transfer is over.
uint32_t build_read(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint8_t* buffer, MSP_I2C_TRANSFER* req,
                    bool check_null) {
    if (!req) {
        // A null request fails either way; check_null only decides whether the failure is traced.
        if (check_null) FAIL();
        return MSP_ERROR_FAIL;
    }
    const uint32_t count = desc & 7u;
    if (count == 0 || count > 4) FAIL();
    base_request(drv, desc, req);
    req->data = buffer;
    req->dataCount = uint16_t(count);
    req->kind = MSP_I2C_READ;
    return MSP_ERROR_NONE;
}

// Here the whole lower half of the descriptor is the length, so 1 to 65535 bytes can be asked for,
// not just the 4 of build_read.
uint32_t build_block_read(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint8_t* buffer, MSP_I2C_TRANSFER* req) {
    if (!req || (desc & 0xFFFFu) == 0) FAIL();
    base_request(drv, desc, req);
    req->data = buffer;
    req->dataCount = uint16_t(desc & 0xFFFFu);
    req->kind = MSP_I2C_READ;
    return MSP_ERROR_NONE;
}

uint32_t line_active(NEW_SENSOR_DRV_OBJECT*, uint32_t* value) {
    if (value) *value = 1;
    return MSP_ERROR_NONE;
}

uint32_t line_inactive(NEW_SENSOR_DRV_OBJECT*, uint32_t* value) {
    if (value) *value = 0;
    return MSP_ERROR_NONE;
}

uint32_t build_set_bits(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint32_t mask, MSP_I2C_TRANSFER* req) {
    return build_bits(drv, desc, mask, req, MSP_I2C_RMW_SET);
}

uint32_t build_clear_bits(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint32_t mask, MSP_I2C_TRANSFER* req) {
    return build_bits(drv, desc, mask, req, MSP_I2C_RMW_CLEAR);
}

// A module without this line counts as success, so callers need not know which lines are fitted.
// The entry number is not range-checked and must be a valid index.
uint32_t gpio_set(CAMERA_SUBDEVICE_DESC* module, unsigned entry, uint8_t level) {
    if (!module || !module->entries[entry].handle) return MSP_ERROR_NONE;
    if (MSP_control(module->entries[entry].handle, 4, &level) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// The level comes from line_active or line_inactive, so on drives the line to 1 and off to 0.
uint32_t reset_line(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module, uint32_t on) {
    if (!module || !module->entries[3].handle) return MSP_ERROR_NONE;
    uint32_t value = 0;
    const uint32_t st = on ? line_active(drv, &value) : line_inactive(drv, &value);
    if (st != MSP_ERROR_NONE) FAIL();
    return gpio_set(module, 3, uint8_t(value));
}

// Command 0 starts the clock and 1 stops it. The component's status is handed back as it is,
// without a trace.
uint32_t clock(NEW_SENSOR_DRV_OBJECT*, CAMERA_SUBDEVICE_DESC* module, uint32_t on) {
    if (!module || !module->entries[1].handle) return MSP_ERROR_NONE;
    return MSP_control(module->entries[1].handle, on ? 0u : 1u, nullptr);
}

// Can be repeated: enabling keeps an existing delay line with its contents, and disabling without
// one succeeds.
uint32_t delay_line(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC*, uint32_t enable) {
    if (!drv || !drv->ops || !drv->ops->info) FAIL();
    if (!enable) {
        if (drv->delayLine) sensor_statistic_data_delete(drv->delayLine);
        drv->delayLine = nullptr;
        return MSP_ERROR_NONE;
    }
    if (drv->delayLine) return MSP_ERROR_NONE;
    const uint32_t* d = drv->ops->info->delays;
    if (sensor_statistic_data_create(&drv->delayLine, 8, d[0], d[1], d[2], d[3]) != MSP_ERROR_NONE) FAIL();
    // Disabling does not clear these pointers, so a null delayLine is the sign that there is no
    // delay line.
    drv->delayOps = {sensor_statistic_data_push, sensor_statistic_data_read_late, sensor_statistic_data_read_early,
                     sensor_statistic_data_reset, sensor_statistic_data_repeat};
    return MSP_ERROR_NONE;
}

uint32_t aux_power_write(NEW_SENSOR_DRV_OBJECT* drv, bool set, bool need_open) {
    if (!drv || !drv->i2cSem || !drv->builders) FAIL();
    // Drops a count left by an earlier completion, which would otherwise end the wait below before
    // this transfer is done.
    VKMM_OSAL_ResetSemaphore(drv->i2cSem, 0);
    MSP_HANDLE h = nullptr;
    MSP_APPCBPARAM_TYPE cb{drv, NEW_SENSOR_DRV_I2cEventHandler};
    if (MSP_init(&h, "MSP.I2C", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) FAIL();
    I2c_ConfigInfo cfg{};
    cfg.slaveAddress = 0x4B;
    cfg.speed = 1;
    cfg.subAddressSize = 1;
    cfg.txBurst = 1;
    cfg.addressBits = 7;
    cfg.rxBurst = 1;
    cfg.msbFirst = 1;
    cfg.bus = 0;
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    const bool opened = c->open(h, &cfg) == MSP_ERROR_NONE;
    uint32_t st = MSP_ERROR_NONE;
    // Without need_open, the request is still sent after a failed open, and the failure then shows
    // in MSP_control or the wait.
    if (!opened && need_open) {
        st = MSP_ERROR_FAIL;
    } else {
        MSP_I2C_TRANSFER req{};
        const uint32_t desc = SENSOR_DESC(0x1E, 1);
        // Mask 4 is bit 2 of the register.
        st = set ? drv->builders->buildSetBits(drv, desc, 4, &req) : drv->builders->buildClearBits(drv, desc, 4, &req);
        if (st == MSP_ERROR_NONE && MSP_control(h, 0, &req) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
        // The transfer's completion status is not looked at; a completion
        // that never comes ends the wait in board time.
        if (st == MSP_ERROR_NONE &&
            VKMM_OSAL_ObtainSemaphore(drv->i2cSem, CREATEPRM_AUX_POWER_TIMEOUT_MS) != VKMM_OSAL_ERR_NONE)
            st = MSP_ERROR_FAIL;
    }
    // Close is tied to a successful open, while the de-initialisation runs regardless. A failure
    // in either turns an otherwise good result into a failure.
    if (opened && c->close(h) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    if (MSP_deInit(h) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    if (st != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

}  // namespace createprm
