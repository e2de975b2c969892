// "MSP.I2C": one device-table slot per open instance; a transfer record
// becomes a scenario of one or two transactions.
#include "msp_i2c.h"

#include "thalos.h"
#include "vkmm_osal.h"

namespace {

struct Private {
    uint8_t opened;
    uint8_t deviceHandle;   // 0xFF while none
};

uint32_t g_useCount;

Private* priv(MSP_HANDLE h) { return static_cast<Private*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate); }

void report(MSP_HANDLE h, MSP_EVENT_TYPE ev) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->MSP_callback) c->MSP_callback(h, nullptr, ev, nullptr, nullptr);
}

MSP_ERROR_TYPE i2c_open(MSP_HANDLE h, void* param) {
    if (!h || !param) return MSP_ERROR_NULL_POINTER;
    auto* cfg = static_cast<const I2c_ConfigInfo*>(param);
    if (Thalos_CoreId() == 0 && cfg->bus >= 1 && cfg->bus <= 3) return MSP_ERROR_FAIL;
    Private* p = priv(h);
    if (p->opened) return MSP_ERROR_FAIL;
    uint8_t handle = 0xFF;
    // Slave address 0 (the general call) is no device's: the module tables
    // name it for a device a module does not have. The instance
    // opens without a slot of the device table, and nothing can be sent
    // through it. The table keeps its slots for the devices that are there.
    // A failed configuration leaves the instance closed.
    if (cfg->slaveAddress != 0 && I2c_config(&handle, cfg) != 0) return MSP_ERROR_FAIL;
    p->deviceHandle = handle;
    p->opened = 1;
    report(h, MSP_OPEN_EVENT);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE i2c_control(MSP_HANDLE h, uint32_t, void* param) {
    if (!h || !param) return MSP_ERROR_NULL_POINTER;
    auto* t = static_cast<const MSP_I2C_TRANSFER*>(param);
    if (t->kind > MSP_I2C_RMW_CLEAR) return MSP_ERROR_BAD_PARAMETER;
    I2c_ScenarioDesc sd{};
    sd.callback = t->callback;
    sd.callbackArg = t->callbackArg;
    sd.deviceHandle = priv(h)->deviceHandle;
    I2c_Transaction tr[2]{};
    tr[0].dataPtr = t->data;
    tr[0].subAddress = t->subAddress;
    tr[0].dataCount = t->dataCount;
    tr[0].dma = t->dma;
    tr[0].direction = t->kind == MSP_I2C_WRITE ? 1 : 0;
    sd.count = 1;
    if (t->kind >= MSP_I2C_RMW_SET) {
        tr[1] = tr[0];
        tr[1].direction = 1;
        sd.count = 2;
        sd.rmwOp = t->kind == MSP_I2C_RMW_SET ? 1 : 2;
        sd.rmwMask = t->data ? t->data[0] : 0;
    }
    if (I2c_transfer(&sd, tr, t->queue) != 0) return MSP_ERROR_FAIL;
    report(h, MSP_CTRLCMD_EVENT);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE i2c_close(MSP_HANDLE h) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    Private* p = priv(h);
    const bool noDevice = p->opened && p->deviceHandle == 0xFF;
    if (!noDevice && I2c_free(p->deviceHandle) != 0) return MSP_ERROR_FAIL;
    p->opened = 0;
    p->deviceHandle = 0xFF;
    report(h, MSP_CLOSE_EVENT);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE i2c_deinit(MSP_HANDLE h) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    if (g_useCount == 0) return MSP_ERROR_FAIL;
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (g_useCount == 1) {
        g_useCount = 0;
        if (I2c_deinit() != 0) st = MSP_ERROR_FAIL;
    } else {
        --g_useCount;
    }
    VKMM_OSAL_Free(c->pCompPrivate);
    c->pCompPrivate = nullptr;
    return st;
}

MSP_ERROR_TYPE i2c_process(MSP_HANDLE, void*, uint32_t) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE i2c_nothing(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_I2C_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    auto* p = static_cast<Private*>(VKMM_OSAL_Malloc(sizeof(Private), 1, 4, 0, nullptr));
    if (!p) return MSP_ERROR_NO_MEMORY;
    VKMM_OSAL_Memset(p, 0, sizeof *p);
    p->deviceHandle = 0xFF;
    h->pCompPrivate = p;
    h->open = i2c_open;
    h->control = i2c_control;
    h->process = i2c_process;
    h->config = i2c_nothing;
    h->query = i2c_nothing;
    h->close = i2c_close;
    h->deInit = i2c_deinit;
    if (g_useCount == 0) {
        g_useCount = 1;
        if (I2c_init() != 0) {
            g_useCount = 0;
            VKMM_OSAL_Free(p);
            h->pCompPrivate = nullptr;
            return MSP_ERROR_FAIL;
        }
    } else {
        ++g_useCount;
    }
    return MSP_ERROR_NONE;
}

uint32_t MSP_I2C_useCount(void) { return g_useCount; }
void MSP_I2C_resetForTest_P(void) { g_useCount = 0; }

}  // extern "C"
