// "MSP.NEW_SENSOR": one image sensor module. Open opens the module's
// resource components, chooses the sensor driver, powers the module
// through the resource manager, identifies the chip (the simple sensor
// when the id does not match), builds the exposure model and initialises
// the chip; config and query set modes, gain, exposure and frame rate and
// read back what the sensor holds.
#define VKMM_OSAL_TRACE_FILE "new_sensor_MSP"
#include "camera_msp.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

constexpr uint32_t kWorkBytes = 1600;
constexpr uint32_t kSensorClockHz = 24000000;

NEW_SENSOR_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<NEW_SENSOR_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// Entry 4 is the sensor's own I2C device. The handle is null as long as no descriptor has been
// given by open.
MSP_HANDLE sensor_i2c(NEW_SENSOR_PRIVATE* p) { return p->desc ? p->desc->entries[4].handle : nullptr; }
// The module's EEPROM on its own I2C device (entry 5).
MSP_HANDLE eeprom_i2c(NEW_SENSOR_PRIVATE* p) { return p->desc ? p->desc->entries[5].handle : nullptr; }

// The table ends at a row with module -1 or after 16 rows, whichever comes first. Modules without
// a row give null, and sensor_open then fails.
const SENSOR_DRIVER_ROW* row_of(uint32_t module) {
    for (int i = 0; i < 16 && SENSOR_DRIVER_TABLE[i].moduleRow != -1; ++i)
        if (SENSOR_DRIVER_TABLE[i].moduleRow == int32_t(module)) return &SENSOR_DRIVER_TABLE[i];
    return nullptr;
}

// Modules 0 to 2 share one set of power scripts, while 3 and 4 have their own. Any other module
// gives null, which ends sensor_open before power is touched.
const CREATEPRM_SCRIPT_OPS* scripts_of(uint32_t module) {
    if (module <= 2) return &CREATEPRM_SCRIPT_IMX060;
    if (module == 3) return &CREATEPRM_SCRIPT_OV5650_1;
    if (module == 4) return &CREATEPRM_SCRIPT_OV5650_2;
    return nullptr;
}

// Only modules 0, 3 and 4 have a resource. Modules 1 and 2 do have scripts, but power_on refuses
// them here.
int resource_of(uint32_t module) {
    switch (module) {
    case 0: return RM_RESOURCE_SENSOR1;
    case 3: return RM_RESOURCE_SENSOR2;
    case 4: return RM_RESOURCE_SENSOR3;
    default: return -1;
    }
}

void notify(MSP_HANDLE h, MSP_EVENT_TYPE ev) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->MSP_callback) c->MSP_callback(h, c->pAppData, ev, nullptr, nullptr);
}

// The module's resource components, newest first.
void close_resources(NEW_SENSOR_PRIVATE* p) {
    camera_close_entries(p->desc, [p](MSP_HANDLE h) { NEW_SENSOR_DRV_CloseI2c(&p->drv, h); });
}

// Used by sensor_open and by config 5. The resource handle is requested only if there is none yet;
// after that the resource is acquired and the module scripts run.
uint32_t power_on(NEW_SENSOR_PRIVATE* p) {
    const int id = resource_of(p->desc->moduleNumber);
    if (id < 0) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "MSP Sensor: Unknown Sensor resource.");
        return MSP_ERROR_FAIL;
    }
    if (!p->resource) {
        RM_ResourceParams rp;
        VKMM_OSAL_Memset(&rp, 0, sizeof rp);
        rp.nSize = 28;
        rp.bBlocking = 1;
        rp.pAppData = p;
        rp.pCallback = NEW_SENSOR_RM_Callback;
        SENSOR_RM_PARAMS sp{16, 0, p->desc->moduleNumber, kSensorClockHz};
        RM_ClientConfig cc;
        VKMM_OSAL_Memset(&cc, 0, sizeof cc);
        cc.nSize = 20;
        cc.eResourceId = RM_RESOURCE_ID(id);
        cc.pExtResourceParams = &sp;
        // A failed request leaves the handle null, so power_off skips the resource manager and a
        // later power_on asks for a new handle.
        if (!p->rm || RM_GetResourceHandle(p->rm, &rp, &cc, &p->resource) != RM_STATUS_SUCCESS) {
            p->resource = nullptr;
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "SENSOR Resource handle not obtained");
            return MSP_ERROR_NO_MEMORY;
        }
    }
    uint32_t answer = 0;
    RM_ResourceStatus rs{16, 0, 0, &answer};
    if (RM_AcquireResource(p->rm, p->resource, &rs) != RM_STATUS_SUCCESS) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "SENSOR pin acquire failed");
        // Without the acquisition the handle is given back at once, which returns the component to
        // the state before the call.
        RM_FreeResourceHandle(p->rm, p->resource);
        p->resource = nullptr;
        return MSP_ERROR_RESOURCE;
    }
    // Set before the scripts run: if one of them fails, power_off sees that the resource is held
    // and releases it.
    p->powered = 1;
    // The module routines: external clock, auxiliary power, reset line.
    const CREATEPRM_SCRIPT_OPS* b = p->drv.builders;
    // The first script that fails stops the ones after it. power_off runs the same three in
    // reverse order: reset line, auxiliary power, clock.
    if (b->clock(&p->drv, p->desc, 1) != MSP_ERROR_NONE || b->auxPower(&p->drv, p->desc, 1) != MSP_ERROR_NONE ||
        b->resetLine(&p->drv, p->desc, 1) != MSP_ERROR_NONE)
        FAIL();
    return MSP_ERROR_NONE;
}

uint32_t power_off(NEW_SENSOR_PRIVATE* p) {
    uint32_t st = MSP_ERROR_NONE;
    if (p->rm && p->resource) {
        // The release is made only for a resource that was acquired. If it is refused, `powered`
        // and the handle stay set, so the next call tries the release again.
        if (p->powered && RM_ReleaseResource(p->rm, p->resource) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Sensor release failed\n");
            return MSP_ERROR_FAIL;
        }
        // Cleared as soon as the release is done: should freeing the handle fail, a repeated
        // power_off goes on with the freeing and does not release twice.
        p->powered = 0;
        if (RM_FreeResourceHandle(p->rm, p->resource) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Sensor resource deletion failed\n");
            return MSP_ERROR_FAIL;
        }
        p->resource = nullptr;
    }
    const CREATEPRM_SCRIPT_OPS* b = p->drv.builders;
    if (b && p->desc) {
        // Unlike at power-on, each script runs even when the one before it failed, so that as much
        // as possible is switched off; a single failure still makes the result an error.
        if (b->resetLine(&p->drv, p->desc, 0) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
        if (b->auxPower(&p->drv, p->desc, 0) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
        if (b->clock(&p->drv, p->desc, 0) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    }
    if (st != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE sensor_open(MSP_HANDLE h, void* param) {
    NEW_SENSOR_PRIVATE* p = priv(h);
    auto* d = static_cast<CAMERA_SUBDEVICE_DESC*>(param);
    if (!p || !d) FAIL();
    p->desc = d;
    bool ok = camera_open_entries(d, [p](MSP_HANDLE* out, const char* name, void* param) {
        return NEW_SENSOR_DRV_OpenI2c(&p->drv, out, name, param);
    });
    if (ok && !p->frameSem && VKMM_OSAL_CreateSemaphore(&p->frameSem, 0) != VKMM_OSAL_ERR_NONE) ok = false;
    p->row = ok ? row_of(d->moduleNumber) : nullptr;
    const CREATEPRM_SCRIPT_OPS* scripts = scripts_of(d->moduleNumber);
    if (ok && (!p->row || !scripts)) ok = false;
    if (ok && NEW_SENSOR_DRV_Setup(&p->drv, p->row->ops, scripts) != MSP_ERROR_NONE) ok = false;
    // Nothing has been powered yet, so closing the entries is enough. The semaphore stays for the
    // next open or for sensor_deinit.
    if (!ok) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        close_resources(p);
        return MSP_ERROR_FAIL;
    }
    uint32_t st = power_on(p);
    // From the power-on on, a failure powers the module off again (the
    // resource released and freed) before its resources are closed.
    if (st == MSP_ERROR_NONE) {
        // Leaves the module time to come up after the power scripts before the first I2C read.
        VKMM_OSAL_SleepTask(100);
        uint32_t id = 0;
        // A failed read is traced but does not end the open. If it leaves id at 0 and the row
        // expects another id, the simple sensor is used below.
        if (NEW_SENSOR_DRV_ReadSensorId(&p->drv, sensor_i2c(p), p->row->idDesc, &id) != MSP_ERROR_NONE)
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "I2C NACK Sensor detect.");
        if (id != p->row->expectedId) {
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Use Simple sensor.");
            // Replaces the operations given at Setup. The exposure model, the module data size and
            // Init below all work from the choice made here, so it must come first.
            p->drv.ops = &SIMPLE_SENSOR_DRV_OPS;
        } else {
            p->drv.ops = p->row->ops;
        }
        if (NEW_SENSOR_DRV_CreateExposureModel(&p->drv, d) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
        // The size comes from the chosen driver, and a driver without info needs no buffer. A
        // buffer that is already there is kept.
        const uint32_t eeprom = p->drv.ops->info ? p->drv.ops->info->moduleDataSize : 0;
        if (st == MSP_ERROR_NONE && eeprom && !p->drv.moduleData) {
            p->drv.moduleData = static_cast<uint8_t*>(VKMM_OSAL_Malloc(eeprom, 0, 0, 0, nullptr));
            if (!p->drv.moduleData) st = MSP_ERROR_FAIL;
        }
        if (st == MSP_ERROR_NONE && NEW_SENSOR_DRV_Init(&p->drv, sensor_i2c(p)) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    }
    if (st != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        power_off(p);
        NEW_SENSOR_DRV_DeleteExposureModel(&p->drv, d);
        close_resources(p);
        return st;
    }
    p->openByte = 0;
    notify(h, MSP_OPEN_EVENT);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE sensor_control(MSP_HANDLE h, uint32_t cmd, void*) {
    NEW_SENSOR_PRIVATE* p = priv(h);
    if (!p) FAIL();
    // Translates commands to driver commands: 0 becomes 3, 1 stays 1, 2 and 3 both become 2, and 4
    // becomes 0. Command 5 has -1: it makes no driver call but still succeeds and sends the event.
    static const int kDriver[6] = {3, 1, 2, 2, 0, -1};
    if (cmd > 5) FAIL();
    if (kDriver[cmd] >= 0 && NEW_SENSOR_DRV_Control(&p->drv, sensor_i2c(p), uint32_t(kDriver[cmd])) != MSP_ERROR_NONE)
        FAIL();
    notify(h, MSP_CTRLCMD_EVENT);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE sensor_config(MSP_HANDLE h, uint32_t index, void* param) {
    NEW_SENSOR_PRIVATE* p = priv(h);
    if (!p) FAIL();
    // Failure is the starting value, so an unknown index or a missing parameter that makes a case
    // break early is reported as an error.
    uint32_t st = MSP_ERROR_FAIL;
    switch (index) {
    case 0: st = NEW_SENSOR_DRV_SetMode(&p->drv, sensor_i2c(p), static_cast<SENSOR_MODE_REQUEST*>(param)); break;
    case 1: {
        auto* e = static_cast<SENSOR_EXPOSURE_PARAM*>(param);
        // A request lacking either the exposure or the rate does not reach the driver and fails.
        if (e && e->rate && e->exposure)
            st = NEW_SENSOR_DRV_SetGainExposure(&p->drv, sensor_i2c(p), e->exposure, e->modeKind, e->rate);
        break;
    }
    case 2:
    case 3:
        // Config 2 passes 1 to the reset line script, as at power-on, and config 3 passes 0, as at
        // power-off.
        st = p->drv.builders ? p->drv.builders->resetLine(&p->drv, p->desc, index == 2 ? 1u : 0u) : MSP_ERROR_FAIL;
        break;
    case 4:
        if (param) st = NEW_SENSOR_DRV_SetFrameRate(&p->drv, sensor_i2c(p), *static_cast<uint32_t*>(param));
        break;
    case 5:
        if (!param) break;
        // The byte 0 powers the module on and 1 powers it off; other values succeed without doing
        // anything.
        switch (*static_cast<uint8_t*>(param)) {
        case 0: st = p->desc && p->drv.builders ? power_on(p) : MSP_ERROR_FAIL; break;
        case 1: st = p->drv.builders ? power_off(p) : MSP_ERROR_FAIL; break;
        default: st = MSP_ERROR_NONE; break;
        }
        break;
    case 6: st = NEW_SENSOR_DRV_ReinitSetMode(&p->drv, sensor_i2c(p), static_cast<SENSOR_MODE_REQUEST*>(param)); break;
    default: break;
    }
    if (st != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE sensor_query(MSP_HANDLE h, uint32_t index, void* answer) {
    NEW_SENSOR_PRIVATE* p = priv(h);
    if (!p || !answer || index > 8) FAIL();
    uint32_t st = MSP_ERROR_NONE;
    switch (index) {
    case 0: VKMM_OSAL_Memcpy(answer, &p->drv.mode, sizeof(SENSOR_MODE_RECORD)); break;
    case 1: st = NEW_SENSOR_DRV_GetModeInfo(&p->drv, sensor_i2c(p), static_cast<SENSOR_MODE_QUERY*>(answer)); break;
    case 2:
        st = p->row ? NEW_SENSOR_DRV_ReadSensorId(&p->drv, sensor_i2c(p), p->row->idDesc, static_cast<uint32_t*>(answer))
                    : MSP_ERROR_FAIL;
        break;
    case 3:
        // Copies the static information into the caller's structure, whereas query 8 hands out a
        // pointer to it.
        if (!p->drv.ops || !p->drv.ops->info) st = MSP_ERROR_FAIL;
        else VKMM_OSAL_Memcpy(answer, p->drv.ops->info, sizeof(SENSOR_STATIC_INFO));
        break;
    case 4: st = NEW_SENSOR_DRV_ReadEeprom(&p->drv, eeprom_i2c(p), static_cast<uint32_t*>(answer)); break;
    case 5: st = NEW_SENSOR_DRV_DecodeModuleData(&p->drv, static_cast<SENSOR_DECODE_QUERY*>(answer)); break;
    case 6: {
        uint32_t id = 0;
        // Answers only whether the id matches, in one byte. A failed read is an error and not a
        // mismatch; query 2 returns the id itself.
        if (!p->row || NEW_SENSOR_DRV_ReadSensorId(&p->drv, sensor_i2c(p), p->row->idDesc, &id) != MSP_ERROR_NONE) {
            st = MSP_ERROR_FAIL;
            break;
        }
        *static_cast<uint8_t*>(answer) = id == p->row->expectedId ? 1 : 0;
        break;
    }
    case 7: {
        // The pair the sensor takes, through the exposure model. A frame
        // without a new request repeats the last one: its pair (with the
        // gain the model held back) is written again and counts as written,
        // so that the model steps once a frame and its delays count frames.
        // Before the first request since the mode was set there is nothing
        // to repeat (the model holds zeros): the answer is the model's early
        // read and the sensor is left alone.
        auto* a = static_cast<uint32_t*>(answer);
        NEW_SENSOR_DRV_OBJECT& d = p->drv;
        // Without a delay line these current settings are the answer. With one, a successful
        // readLate replaces them and the sensor is not written.
        uint32_t e = d.exposure.exposure, g = d.exposure.gainStep;
        if (d.delayLine && d.delayOps.readLate(d.delayLine, &e, &g, 2) != MSP_ERROR_NONE) {
            if (d.delayLine->history[0].primed) {
                // A reference, so readEarly below updates the driver's own settings as well as the
                // values written to the sensor.
                SENSOR_EXPOSURE_SETTINGS& s = d.exposure;
                d.delayOps.repeat(d.delayLine, 0);
                d.delayOps.readEarly(d.delayLine, &s.exposure, &s.gainStep, 0);
                if (d.ops && d.ops->writeExposureGain) d.ops->writeExposureGain(&d, sensor_i2c(p), &s, d.modeKind, &s.rate);
                // The pair just written is entered in the model, so that the readLate after it can
                // answer for this frame.
                d.delayOps.push(d.delayLine, s.exposure, s.gainStep, 2);
                d.delayOps.readLate(d.delayLine, &e, &g, 2);
            } else {
                d.delayOps.readEarly(d.delayLine, &e, &g, 2);
            }
        }
        a[0] = e;
        a[1] = g;
        a[2] = 0;
        break;
    }
    // Succeeds even when no driver is set, so the caller has to test the returned pointer for
    // null.
    case 8: *static_cast<const SENSOR_STATIC_INFO**>(answer) = p->drv.ops ? p->drv.ops->info : nullptr; break;
    }
    if (st != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE sensor_close(MSP_HANDLE h) {
    NEW_SENSOR_PRIVATE* p = priv(h);
    if (!p) FAIL();
    // Power goes off while the module's entries are still open, because the scripts work on the
    // descriptor. A failure returns here with everything kept, so close can be repeated. Without
    // builders, as after an earlier close, the power step is skipped.
    if (p->drv.builders && power_off(p) != MSP_ERROR_NONE) FAIL();
    if (p->drv.builders && NEW_SENSOR_DRV_DeleteExposureModel(&p->drv, p->desc) != MSP_ERROR_NONE) FAIL();
    close_resources(p);
    if (p->frameSem) VKMM_OSAL_DeleteSemaphore(p->frameSem);
    p->frameSem = nullptr;
    NEW_SENSOR_DRV_Destroy(&p->drv);
    // Clears ops and builders too, so a later config or query that tests them is refused until the
    // next open.
    VKMM_OSAL_Memset(&p->drv, 0, sizeof p->drv);
    notify(h, MSP_CLOSE_EVENT);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE sensor_deinit(MSP_HANDLE h) {
    NEW_SENSOR_PRIVATE* p = priv(h);
    if (!p) FAIL();
    // A failed deregistration is only traced; the component is freed all the same.
    if (p->rm && RM_DeRegisterClient(p->rm) != RM_STATUS_SUCCESS) VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
    NEW_SENSOR_DRV_Destroy(&p->drv);
    if (p->frameSem) VKMM_OSAL_DeleteSemaphore(p->frameSem);
    VKMM_OSAL_Free(p->work);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

uint32_t NEW_SENSOR_RM_Callback(RM_CALLBACK_CONDITION c, RM_ClientHandle*, RM_ResourceHandle*, void*, uint32_t) {
    // The order must follow the enumeration, since the name is found by the distance from the
    // first condition. The range test below keeps other values from indexing the table.
    static const char* const kNames[] = {
        "RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE",    "RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT",
        "RM_CALLBACK_CONDITION_RESOURCE_SAVE_CONFIG",  "RM_CALLBACK_CONDITION_RESOURCE_SUSPEND",
        "RM_CALLBACK_CONDITION_RESOURCE_RESUME",       "RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_SAVE",
        "RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_RESTORE"};
    if (c >= RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE && c <= RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_RESTORE)
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "SENSOR RM Callback: %s: Not Supported",
                            kNames[c - RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE]);
    return 0;
}

// Needs no open component: the driver is taken from the module's table row, not from the one open
// settled on, so a module running as a simple sensor still gets its row's gains. Modules with
// another driver, or without a row, give 0.
uint32_t MSP_NEW_SENSOR_GainTable(uint32_t module, uint32_t, int16_t* out, uint32_t max) {
    const SENSOR_DRIVER_ROW* r = row_of(module);
    if (!r) return 0;
    if (r->ops == &IMX060_DRV_OPS) return IMX060_GainTenthsEv(out, max);
    if (r->ops == &OV5650_DRV_OPS) return OV5650_GainTenthsEv(out, max);
    return 0;
}

MSP_ERROR_TYPE MSP_NEW_SENSOR_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<NEW_SENSOR_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(NEW_SENSOR_PRIVATE), 0, 0, 0, nullptr));
    if (!p) FAIL();
    VKMM_OSAL_Memset(p, 0, sizeof *p);
    p->work = static_cast<uint8_t*>(VKMM_OSAL_Malloc(kWorkBytes, 0, 0, 0, nullptr));
    if (!p->work) {
        VKMM_OSAL_Free(p);
        FAIL();
    }
    RM_ClientParams cp;
    VKMM_OSAL_Memset(&cp, 0, sizeof cp);
    cp.nSize = 24;
    // The private structure's address serves as the key, which makes it distinct for each live
    // component.
    cp.pClientKey = p;
    if (RM_RegisterClient(&cp, &p->rm) != RM_STATUS_SUCCESS) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "MSP Sensor: Failed to register client in RM");
        VKMM_OSAL_Free(p->work);
        VKMM_OSAL_Free(p);
        return MSP_ERROR_FAIL;
    }
    // The component is attached only after the registration has succeeded; on the earlier failures
    // everything allocated is freed and `h` is left untouched.
    h->pCompPrivate = p;
    MSP_setDoNothingOps(h);
    h->open = sensor_open;
    h->control = sensor_control;
    h->config = sensor_config;
    h->query = sensor_query;
    h->close = sensor_close;
    h->deInit = sensor_deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
