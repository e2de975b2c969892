// "MSP.NEW_LENS": the lens actuator of a camera module.
#define VKMM_OSAL_TRACE_FILE "new_lens_MSP"
#include "camera_msp.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

NEW_LENS_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<NEW_LENS_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// Shared by close and by a failed open. The driver object closes the I2C handles, so it must still
// be intact when this runs.
void close_resources(NEW_LENS_PRIVATE* p) {
    camera_close_entries(p->desc, [p](MSP_HANDLE h) { NEW_LENS_DRV_CloseI2c(&p->drv, h); });
}

MSP_ERROR_TYPE lens_open(MSP_HANDLE h, void* param) {
    NEW_LENS_PRIVATE* p = priv(h);
    auto* d = static_cast<CAMERA_SUBDEVICE_DESC*>(param);
    if (!p || !d) FAIL();
    p->desc = d;
    // `ok` chains the steps: after the first failure the remaining ones are skipped and a single
    // branch cleans up. The entries come first because the driver's Init needs the I2C handle of
    // entry 4.
    bool ok = camera_open_entries(d, [p](MSP_HANDLE* out, const char* name, void* param) {
        return NEW_LENS_DRV_OpenI2c(&p->drv, out, name, param);
    });
    // Created once and kept when a later step fails, so a repeated open reuses it; lens_close or
    // lens_deinit deletes it.
    if (ok && !p->sem && VKMM_OSAL_CreateSemaphore(&p->sem, 0) != VKMM_OSAL_ERR_NONE) ok = false;
    const LENS_DRV_OPS* ops = ok ? LENS_DRV_Lookup(d->moduleNumber) : nullptr;
    if (ok && (!ops || NEW_LENS_DRV_Setup(&p->drv, ops) != MSP_ERROR_NONE)) ok = false;
    if (ok && NEW_LENS_DRV_Init(&p->drv, d->entries[4].handle) != MSP_ERROR_NONE) ok = false;
    if (!ok) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        close_resources(p);
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE lens_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    NEW_LENS_PRIVATE* p = priv(h);
    if (!p) FAIL();
    // Commands 1 to 5 are accepted without any action; only command 0 moves the lens.
    if (cmd >= 1 && cmd <= 5) return MSP_ERROR_NONE;
    if (cmd != 0) FAIL();
    auto* m = static_cast<CAMERA_LENS_MOVE*>(param);
    // lens_close zeroes the driver object but leaves desc set, so it is the test of ops that
    // refuses a move on a closed lens.
    if (!m || !p->drv.ops || !p->desc) FAIL();
    MSP_HANDLE i2c = p->desc->entries[4].handle;
    uint32_t st;
    if (m->kind == 0) st = p->drv.ops->move(&p->drv, i2c, m->target, m->done);
    else if (m->kind == 1) st = p->drv.ops->op4(&p->drv, i2c, m->target, m->done);
    else st = MSP_ERROR_FAIL;
    if (st != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// Serves as both config and query: index 0 with a parameter is accepted, and nothing is read from
// it or written to it.
MSP_ERROR_TYPE lens_index(MSP_HANDLE h, uint32_t index, void* param) {
    if (!priv(h) || index != 0 || !param) FAIL();
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE lens_close(MSP_HANDLE h) {
    NEW_LENS_PRIVATE* p = priv(h);
    if (!p) FAIL();
    // The entries are closed through p->drv, so this comes before the driver is destroyed and
    // zeroed.
    close_resources(p);
    if (p->sem) VKMM_OSAL_DeleteSemaphore(p->sem);
    // Cleared so that lens_deinit does not delete the semaphore a second time and the next open
    // creates a new one.
    p->sem = nullptr;
    NEW_LENS_DRV_Destroy(&p->drv);
    VKMM_OSAL_Memset(&p->drv, 0, sizeof p->drv);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE lens_deinit(MSP_HANDLE h) {
    NEW_LENS_PRIVATE* p = priv(h);
    if (!p) FAIL();
    NEW_LENS_DRV_Destroy(&p->drv);
    if (p->sem) VKMM_OSAL_DeleteSemaphore(p->sem);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NEW_LENS_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<NEW_LENS_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(NEW_LENS_PRIVATE), 0, 0, 0, nullptr));
    if (!p) FAIL();
    VKMM_OSAL_Memset(p, 0, sizeof *p);
    h->pCompPrivate = p;
    // Sets the defaults that the assignments below override, so it has to come before them.
    MSP_setDoNothingOps(h);
    h->open = lens_open;
    h->control = lens_control;
    h->config = lens_index;
    h->query = lens_index;
    h->close = lens_close;
    h->deInit = lens_deinit;
    return MSP_ERROR_NONE;
}
