// "MSP.NEW_FLASH": the flash LED module of a camera. Open identifies the
// flash chip through its I2C connection and picks its driver; a camera
// whose flash does not answer opens with the driver that does nothing.
#define VKMM_OSAL_TRACE_FILE "flash_MSP"
#include "camera_msp.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Expands to a trace and a return, so cleanup must be done before it; flash_open therefore
// collects its errors in ok instead.
#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

NEW_FLASH_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<NEW_FLASH_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}
// Null until flash_open has stored the description. Below, entry 4 goes to each driver call that
// talks to the chip, with entry 3 beside it for set-up and configuration.
MSP_HANDLE entry(NEW_FLASH_PRIVATE* p, int i) { return p->desc ? p->desc->entries[i].handle : nullptr; }

void close_resources(NEW_FLASH_PRIVATE* p) {
    camera_close_entries(p->desc, [p](MSP_HANDLE h) { FLASH_DRV_CloseI2c(&p->drv, h); });
}

// Every step runs only if the ones before it held, and a failure ends in one cleanup at the
// bottom. A missing chip is not a failure, but a chip that answers without a matching driver is.
MSP_ERROR_TYPE flash_open(MSP_HANDLE h, void* param) {
    NEW_FLASH_PRIVATE* p = priv(h);
    auto* d = static_cast<CAMERA_SUBDEVICE_DESC*>(param);
    if (!p || !d) FAIL();
    // The description is kept by pointer, so it must stay valid until the module is closed.
    p->desc = d;
    bool ok = camera_open_entries(d, [p](MSP_HANDLE* out, const char* name, void* param) {
        return FLASH_DRV_OpenI2c(&p->drv, out, name, param);
    });
    if (ok && FLASH_DRV_Setup(&p->drv) != MSP_ERROR_NONE) ok = false;
    uint32_t present = 0;
    // The chip's id through its own I2C connection (entry 4).
    if (ok && FLASH_DRV_CheckId(&p->drv, d->moduleNumber, entry(p, 4), &present) != MSP_ERROR_NONE) ok = false;
    if (ok && present) {
        const FLASH_DRV_OPS* ops = nullptr;
        // The table ends at a row of -1 or after 16 rows. The search does not stop at a match, so
        // the last matching row wins.
        for (int i = 0; i < 16 && FLASH_DRIVER_TABLE[i].moduleRow != -1; ++i)
            if (FLASH_DRIVER_TABLE[i].moduleRow == int32_t(d->moduleNumber)) ops = FLASH_DRIVER_TABLE[i].ops;
        if (!ops) {
            // A chip that answers without a driver of ours.
            VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
            ok = false;
        } else {
            p->drv.ops = ops;
            if (FLASH_DRV_Init(&p->drv, entry(p, 4), entry(p, 3)) != MSP_ERROR_NONE) ok = false;
        }
    } else if (ok) {
        p->drv.ops = &NO_FLASH_DRV_OPS;
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Camera FLASH detect failed");
    }
    if (!ok) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        // Closes just the connections. The rest of the driver state stays for flash_deinit, which
        // destroys it if the semaphore exists.
        close_resources(p);
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// Updates the stored block, then lets the driver apply it. Mode 0 replaces the whole block, mode 1
// changes only mode1Value, and mode 2 changes only the mode. An unknown mode is refused before
// anything is stored, but values the driver rejects stay in the block.
MSP_ERROR_TYPE flash_config(MSP_HANDLE h, uint32_t index, void* param) {
    NEW_FLASH_PRIVATE* p = priv(h);
    auto* r = static_cast<FLASH_CONFIG_RECORD*>(param);
    if (!p || index != 0 || !r) FAIL();
    FLASH_CONFIG_BLOCK& b = p->cfg;
    switch (r->mode) {
    case 0:
        // Both the block and the driver's copies start from zero, so a part whose flag is not 1
        // keeps no settings from an earlier call.
        b = FLASH_CONFIG_BLOCK{};
        p->drv.intensityA = p->drv.durationA = p->drv.safetyDuration = p->drv.wordA3 = 0;
        p->drv.intensityB = p->drv.durationB = p->drv.wordB3 = p->drv.wordB4 = p->drv.wordB5 = 0;
        if (r->flagA == 1) {
            b.a1 = r->intensityA;
            b.a2 = r->durationA;
            // The duration plus a tenth, in whole numbers: 250 gives 275, and 255 gives 280,
            // because 255 / 10 is cut to 25.
            b.a2x11 = r->durationA + r->durationA / 10;
            b.a3 = r->wordA3;
        }
        if (r->flagB == 1) {
            b.b1 = r->intensityB;
            b.b2 = r->durationB;
            b.b3 = r->wordB3;
            b.b4 = r->wordB4;
            b.b5 = r->wordB5;
        }
        break;
    case 1: b.mode1Value = r->intensityA; break;
    case 2: break;
    default: FAIL();
    }
    b.mode = r->mode;
    FLASH_DRV_FillConfig(&p->drv, r);
    if (FLASH_DRV_Configure(&p->drv, entry(p, 4), entry(p, 3), &p->cfg) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// Only 0 (start) and 4 (stop) reach the driver. Commands 1, 2, 3 and 5 are accepted without
// effect, and anything else fails.
MSP_ERROR_TYPE flash_control(MSP_HANDLE h, uint32_t cmd, void*) {
    NEW_FLASH_PRIVATE* p = priv(h);
    if (!p) FAIL();
    uint32_t st;
    switch (cmd) {
    case 0: st = FLASH_DRV_StartMode(&p->drv, entry(p, 4)); break;
    case 4: st = FLASH_DRV_StopMode(&p->drv, entry(p, 4)); break;
    case 1: case 2: case 3: case 5: st = MSP_ERROR_NONE; break;
    default: st = MSP_ERROR_FAIL; break;
    }
    if (st != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE flash_query(MSP_HANDLE h, uint32_t index, void* answer) {
    NEW_FLASH_PRIVATE* p = priv(h);
    if (!p || !answer) FAIL();
    switch (index) {
    // Answers with a pointer to the driver's own record, not a copy; it is null before an open has
    // picked a driver and after a close.
    case 0:
        *static_cast<const FLASH_INFO**>(answer) = p->drv.ops ? p->drv.ops->info : nullptr;
        return MSP_ERROR_NONE;
    case 1: {
        auto* r = static_cast<FLASH_CONFIG_RECORD*>(answer);
        const FLASH_CONFIG_BLOCK& b = p->cfg;
        r->mode = b.mode;
        // Both flags are reported as 1 whatever was configured; a part that mode 0 left out shows
        // up as zero values instead.
        r->flagB = 1;
        r->intensityB = b.b1;
        r->durationB = b.b2;
        r->wordB4 = b.b4;
        r->wordB3 = b.b3;
        r->wordB5 = b.b5;
        r->flagA = 1;
        r->intensityA = b.a1;
        r->durationA = b.a2;
        r->wordA3 = b.a3;
        return MSP_ERROR_NONE;
    }
    case 2: return MSP_ERROR_NONE;
    default: FAIL();
    }
}

// The connections are closed first, because closing them still uses the driver state that is
// destroyed next.
MSP_ERROR_TYPE flash_close(MSP_HANDLE h) {
    NEW_FLASH_PRIVATE* p = priv(h);
    if (!p) FAIL();
    close_resources(p);
    FLASH_DRV_Destroy(&p->drv);
    // Clears the semaphore field as well, which keeps flash_deinit from destroying the driver a
    // second time.
    VKMM_OSAL_Memset(&p->drv, 0, sizeof p->drv);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE flash_deinit(MSP_HANDLE h) {
    NEW_FLASH_PRIVATE* p = priv(h);
    if (!p) FAIL();
    // Reached with a semaphore only if no close came before, for example after a failed open.
    if (p->drv.i2cSem) FLASH_DRV_Destroy(&p->drv);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NEW_FLASH_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<NEW_FLASH_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(NEW_FLASH_PRIVATE), 0, 0, 0, nullptr));
    if (!p) FAIL();
    VKMM_OSAL_Memset(p, 0, sizeof *p);
    h->pCompPrivate = p;
    // Must come before the assignments below, which replace the defaults it installs; process
    // keeps its default.
    MSP_setDoNothingOps(h);
    h->open = flash_open;
    h->control = flash_control;
    h->config = flash_config;
    h->query = flash_query;
    h->close = flash_close;
    h->deInit = flash_deinit;
    return MSP_ERROR_NONE;
}
