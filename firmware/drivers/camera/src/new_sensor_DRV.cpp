// The sensor driver: blocking register access over MSP.I2C with retries,
// register lists, the stream state, the cached mode record, exposure and
// gain requests through the exposure delay line.
#define VKMM_OSAL_TRACE_FILE "src/new_sensor_DRV"
#include "byte_register.h"
#include "camera_drv.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Leaves the calling function at once, so anything that must be released has to be released before
// it is used.
#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

// Pause after each failed attempt, passed to VKMM_OSAL_SleepTask.
constexpr uint32_t kRetrySleepMs = 10;

// Sends one request and waits for its completion: 0 done, 1 the device or
// bus failed (retried by the callers), 2 the request could not be sent.
uint32_t send(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, MSP_I2C_TRANSFER* req) {
    // A request that was refused has no completion to wait for, so this returns before touching
    // the semaphore.
    if (MSP_control(i2c, 0, req) != MSP_ERROR_NONE) return 2;
    if (VKMM_OSAL_ObtainSemaphore(drv->i2cSem, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) return 2;
    // The status is read only after the semaphore was obtained, because NEW_SENSOR_DRV_I2cDone
    // stores it just before releasing. The object has one semaphore and one status word, so two
    // accesses to the same object must not overlap.
    return drv->i2cStatus == 0 ? 0 : 1;
}

// Picks the builder that attempts() calls. Write takes its data from the value argument, while
// Read and Block use the buffer.
enum class Build { Read, Write, Block };

// The attempts of one register access. Returns 0, or 2 after the last
// attempt failed (silent_last: without the error trace).
uint32_t attempts(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, Build kind, uint32_t desc, uint32_t value,
                  uint8_t* buffer, uint32_t retries, bool silent_last) {
    if (!drv || !drv->builders || !i2c) FAIL();
    // The number counts all attempts, not the repeats after the first, so 0 and 1 both mean a
    // single try.
    if (retries == 0) retries = 1;
    for (uint32_t attempt = 0; attempt < retries; ++attempt) {
        // A fresh, zeroed request is built for each attempt, so nothing left in a failed one is
        // sent again.
        MSP_I2C_TRANSFER req{};
        uint32_t st = kind == Build::Read    ? drv->builders->buildRead(drv, desc, buffer, &req)
                      : kind == Build::Write ? drv->builders->buildWrite(drv, desc, value, &req)
                                             : drv->builders->buildBlockRead(drv, desc, buffer, &req);
        // A builder error is not retried, as the same arguments would be used again.
        if (st != MSP_ERROR_NONE) FAIL();
        st = send(drv, i2c, &req);
        if (st == 0) return MSP_ERROR_NONE;
        // Only a failed transfer (1) is worth another try. When the request could not be sent or
        // waited for (2), the access ends here whatever attempts remain.
        if (st == 2) FAIL();
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "I2C Timeout:%d", (int)attempt);
        // The pause follows every failed transfer, the last one included: with retries = 5 and a
        // device that never answers, the caller spends five pauses of 10 here besides the
        // transfers themselves.
        VKMM_OSAL_SleepTask(kRetrySleepMs);
    }
    // Reads use this path, so probing for a device that does not answer leaves no error trace.
    if (silent_last) return MSP_ERROR_FAIL;
    FAIL();
}

}  // namespace

extern "C" {

// Prepares the object for use and can be repeated: the semaphore, value store and module data
// buffer are created only where the pointer is still null. After a failure, whatever was already
// created stays attached to the object, and NEW_SENSOR_DRV_Destroy releases it.
uint32_t NEW_SENSOR_DRV_Setup(NEW_SENSOR_DRV_OBJECT* drv, const SENSOR_DRV_OPS* ops,
                              const CREATEPRM_SCRIPT_OPS* builders) {
    if (!drv || !ops || !builders) FAIL();
    drv->ops = ops;
    drv->builders = builders;
    // This is the address of the resetLine member inside the caller's table, not a copy, so the
    // builders table must outlive the object.
    drv->moduleRoutines = &builders->resetLine;
    if (!drv->i2cSem && VKMM_OSAL_CreateSemaphore(&drv->i2cSem, 0) != VKMM_OSAL_ERR_NONE) FAIL();
    if (!drv->valueStore) {
        // One block of SENSOR_VALUE_STORE_SLOTS slots with eight bytes each. It is zeroed here
        // once, and a repeated Setup keeps its contents.
        drv->valueStore = static_cast<uint8_t(*)[8]>(VKMM_OSAL_Malloc(SENSOR_VALUE_STORE_SLOTS * 8, 0, 0, 0, nullptr));
        if (!drv->valueStore) FAIL();
        VKMM_OSAL_Memset(drv->valueStore, 0, SENSOR_VALUE_STORE_SLOTS * 8);
    }
    // A size of 0, or ops without static info, means that the module has no data buffer, and
    // moduleData is left as it is.
    const uint32_t size = ops->info ? ops->info->moduleDataSize : 0;
    if (size && !drv->moduleData) {
        // The buffer is not cleared here; NEW_SENSOR_DRV_ReadEeprom clears it before each read.
        drv->moduleData = static_cast<uint8_t*>(VKMM_OSAL_Malloc(size, 0, 0, 0, nullptr));
        if (!drv->moduleData) FAIL();
    }
    drv->i2cCallback = {drv, NEW_SENSOR_DRV_I2cEventHandler};
    drv->streamState = 0;
    return MSP_ERROR_NONE;
}

// Each pointer is cleared after its release, so a second call finds nothing to do and a later
// Setup can allocate again. No transfer may be pending, because the completion callback releases
// the semaphore deleted here.
void NEW_SENSOR_DRV_Destroy(NEW_SENSOR_DRV_OBJECT* drv) {
    if (!drv) return;
    if (drv->delayLine) sensor_statistic_data_delete(drv->delayLine);
    drv->delayLine = nullptr;
    if (drv->i2cSem) VKMM_OSAL_DeleteSemaphore(drv->i2cSem);
    drv->i2cSem = nullptr;
    if (drv->valueStore) VKMM_OSAL_Free(drv->valueStore);
    drv->valueStore = nullptr;
    if (drv->moduleData) VKMM_OSAL_Free(drv->moduleData);
    drv->moduleData = nullptr;
}

MSP_ERROR_TYPE NEW_SENSOR_DRV_I2cEventHandler(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void*, void*) {
    VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_CAMPIPE, "I2C event:%d", (int)ev);
    return MSP_ERROR_NONE;
}

uint32_t NEW_SENSOR_DRV_OpenI2c(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE* slot, const char* compName, void* openParam) {
    if (!drv) FAIL();
    drv->i2cCallback = {drv, NEW_SENSOR_DRV_I2cEventHandler};
    if (byte_register::open_component(&drv->i2cCallback, slot, compName, openParam) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t NEW_SENSOR_DRV_CloseI2c(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE handle) {
    if (!drv || byte_register::close_component(handle) != MSP_ERROR_NONE) FAIL();
    // The record is unbound only once the component has closed, since its address was handed over
    // at open. A failed close leaves it in place.
    drv->i2cCallback = {nullptr, nullptr};
    return MSP_ERROR_NONE;
}

// Completion side of send(): arg carries the object's address in 32 bits, and releasing the
// semaphore wakes the waiting task.
void NEW_SENSOR_DRV_I2cDone(uint32_t arg, uint32_t status) {
    auto* drv = reinterpret_cast<NEW_SENSOR_DRV_OBJECT*>(uintptr_t(arg));
    if (status != 0 && VKMM_OSAL_TraceLevelGet() > 2)
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "I2C Transaction ERROR No:%d", (int)status);
    // The status must be stored before the release, otherwise the woken task could read the result
    // of the previous transfer.
    drv->i2cStatus = status;
    VKMM_OSAL_ReleaseSemaphore(drv->i2cSem);
}

// Reads a register of up to four bytes. The low three bits of desc give the byte count, which must
// not exceed 4, the size of the local buffer. A failed read returns without changing the caller's
// value.
uint32_t NEW_SENSOR_DRV_ReadRegister(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t desc, uint32_t* value,
                                     uint32_t retries) {
    uint8_t buf[4] = {};
    const uint32_t st = attempts(drv, i2c, Build::Read, desc, 0, buf, retries, true);
    if (st != MSP_ERROR_NONE) return st;
    uint32_t v = 0;
    // The first byte received is the most significant. With a count of 2 and the bytes 0x56, 0x51,
    // v goes from 0 to 0x56 and then to 0x5651.
    for (uint32_t i = 0; i < (desc & 7u); ++i) v = (v << 8) | buf[i];
    if (value) *value = v;
    return MSP_ERROR_NONE;
}

uint32_t NEW_SENSOR_DRV_WriteRegister(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t desc, uint32_t value,
                                      uint32_t retries) {
    return attempts(drv, i2c, Build::Write, desc, value, nullptr, retries, false);
}

uint32_t NEW_SENSOR_DRV_ReadBlock(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t desc, uint8_t* buffer,
                                  uint32_t retries) {
    return attempts(drv, i2c, Build::Block, desc, 0, buffer, retries, false);
}

// Runs entries in order until SENSOR_REG_END, which every list needs because no length is passed.
// The first failed write stops the run, and the writes before it remain in effect in the device.
uint32_t NEW_SENSOR_DRV_RunRegisterList(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, const SENSOR_REG_ENTRY* list) {
    if (!list) FAIL();
    for (;; ++list) {
        switch (list->kind) {
        case SENSOR_REG_WRITE:
            if (NEW_SENSOR_DRV_WriteRegister(drv, i2c, list->desc, list->value, 10) != MSP_ERROR_NONE) FAIL();
            break;
        // In a sleep entry the desc field holds the sleep time instead of a register descriptor.
        case SENSOR_REG_SLEEP: VKMM_OSAL_SleepTask(list->desc); break;
        case SENSOR_REG_END: return MSP_ERROR_NONE;
        default: FAIL();
        }
    }
}

uint32_t NEW_SENSOR_DRV_ReadSensorId(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t desc, uint32_t* id) {
    uint32_t v = 0;
    const uint32_t st = NEW_SENSOR_DRV_ReadRegister(drv, i2c, desc, &v, 5);
    if (VKMM_OSAL_TraceLevelGet() > 2) VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "Read Sensor ID:%x", (unsigned)v);
    // A failed read reports an id of 0 along with the error status, so the caller never sees a
    // leftover value.
    if (id) *id = st == MSP_ERROR_NONE ? v : 0;
    return st;
}

uint32_t NEW_SENSOR_DRV_Init(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c) {
    if (!drv || !drv->ops) FAIL();
    if (drv->ops->init(drv, i2c, 1) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// Creating and deleting go through the same delayLine builder; only the last argument differs, 1
// here and 0 in NEW_SENSOR_DRV_DeleteExposureModel.
uint32_t NEW_SENSOR_DRV_CreateExposureModel(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module) {
    if (!drv || !drv->builders) FAIL();
    return drv->builders->delayLine(drv, module, 1);
}

uint32_t NEW_SENSOR_DRV_DeleteExposureModel(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module) {
    if (!drv || !drv->builders) FAIL();
    return drv->builders->delayLine(drv, module, 0);
}

// Sets the mode, then caches the record that describes it in drv->mode, where
// NEW_SENSOR_DRV_SetGainExposure takes its line length, frame length and exposure limit.
uint32_t NEW_SENSOR_DRV_SetMode(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, const SENSOR_MODE_REQUEST* req) {
    if (!drv || !drv->ops || !req) FAIL();
    drv->lastRequest = *req;
    // recordRequest selects the mode that getModeRecord describes, so it has to be set before that
    // call.
    drv->recordRequest = *req;
    uint32_t st = drv->ops->setMode(drv, i2c, req);
    SENSOR_MODE_RECORD rec;
    VKMM_OSAL_Memset(&rec, 0, sizeof(rec));
    // The record is fetched even when setMode failed, and cached in both cases. The local copy
    // starts zeroed, so fields that the module does not fill are cached as 0 and not as remains of
    // the previous mode.
    if (drv->ops->getModeRecord(drv, i2c, &rec) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    VKMM_OSAL_Memcpy(&drv->mode, &rec, sizeof(rec));
    if (st != MSP_ERROR_NONE) FAIL();
    // Reached only when both steps succeeded: after a failure the delay line and modeKind keep
    // their earlier state, although lastRequest already holds the new request.
    if (drv->delayLine) drv->delayOps.reset(drv->delayLine);
    drv->modeKind = req->modeKind;
    return MSP_ERROR_NONE;
}

// Initialises the sensor again before setting the mode and stops at the first step that fails.
// Unlike NEW_SENSOR_DRV_SetMode, it has the record written straight into drv->mode and does not
// reset the delay line.
uint32_t NEW_SENSOR_DRV_ReinitSetMode(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, const SENSOR_MODE_REQUEST* req) {
    if (!drv || !drv->ops || !req) FAIL();
    drv->lastRequest = *req;
    drv->recordRequest = *req;
    if (drv->ops->init(drv, i2c, 1) != MSP_ERROR_NONE) FAIL();
    if (drv->ops->setMode(drv, i2c, req) != MSP_ERROR_NONE) FAIL();
    if (drv->ops->getModeRecord(drv, i2c, &drv->mode) != MSP_ERROR_NONE) FAIL();
    drv->modeKind = req->modeKind;
    // The last used line and frame lengths start from the new mode, so values from before the
    // initialisation do not carry over.
    drv->exposure.rate.lineLengthLast = drv->mode.lineLength;
    drv->exposure.rate.frameLengthLast = drv->mode.frameLength;
    return MSP_ERROR_NONE;
}

// Merges the request into the stored settings, limits gain and exposure, passes them through the
// delay line and has the module write the result. The limits come from the cached mode record, so
// a mode must be set first.
uint32_t NEW_SENSOR_DRV_SetGainExposure(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c,
                                        const SENSOR_EXPOSURE_REQUEST* req, uint32_t modeKind,
                                        const SENSOR_FRAME_RATE_BLOCK* rate) {
    if (!drv || !drv->ops || !req || !rate) FAIL();
    SENSOR_EXPOSURE_SETTINGS& s = drv->exposure;
    s.gainStep = req->gainStep;
    for (int i = 0; i < 4; ++i) s.words[i] = req->words[i];
    s.exposure = req->exposure;
    s.flags = req->flags;
    s.rate.lowerBound = rate->lowerBound;
    s.rate.upperBound = rate->upperBound;
    s.rate.rateLimit = rate->rateLimit;
    s.rate.clockRate = rate->clockRate;
    s.modeLineLength = drv->mode.lineLength;
    s.modeFrameLength = drv->mode.frameLength;
    // Valid gain steps run from 0 to steps - 1. With 64 steps, a request for 70 becomes 63. A
    // count of 0 means the limit is unknown, and the check is skipped, which also keeps steps - 1
    // from wrapping.
    const uint32_t steps = drv->ops->info ? SENSOR_GAIN_STEPS(drv->ops->info) : 0;
    if ((s.flags & SENSOR_GAIN_VALID) && steps && s.gainStep > steps - 1) {
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "Try to set gain = %d \t max posible gain is = %d",
                            (int)s.gainStep, (int)(steps - 1));
        s.gainStep = steps - 1;
    }
    // The exposure is held to the mode's maximum only while rateLimit equals lowerBound. With a
    // maximum of 2000, a request for 2500 then becomes 2000; in other cases the module receives it
    // unchanged.
    if ((s.flags & SENSOR_EXP_VALID) && s.rate.rateLimit == s.rate.lowerBound && s.exposure > drv->mode.maxExposure) {
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "Try to set expousure = %d \t max posible expousure is = %d",
                            (int)s.exposure, (int)drv->mode.maxExposure);
        s.exposure = drv->mode.maxExposure;
    }
    if ((s.flags & (SENSOR_EXP_VALID | SENSOR_GAIN_VALID)) && drv->delayLine) {
        drv->delayOps.push(drv->delayLine, s.exposure, s.gainStep, 0);
        // readEarly gets pointers to the stored settings, so the values written below are the ones
        // it leaves there, which can differ from those just pushed.
        drv->delayOps.readEarly(drv->delayLine, &s.exposure, &s.gainStep, 0);
    }
    const uint32_t st = drv->ops->writeExposureGain(drv, i2c, &s, modeKind, &s.rate);
    // Stage 2 records what was handed to the sensor, and only after the write succeeded. Stage 0
    // above took the request, and NEW_SENSOR_DRV_DecodeModuleData feeds stage 1.
    if (st == MSP_ERROR_NONE && drv->delayLine) drv->delayOps.push(drv->delayLine, s.exposure, s.gainStep, 2);
    return st;
}

uint32_t NEW_SENSOR_DRV_SetFrameRate(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t duration) {
    if (!drv || !drv->ops) FAIL();
    return drv->ops->setFrameDuration(drv, i2c, duration);
}

uint32_t NEW_SENSOR_DRV_Control(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t cmd) {
    if (!drv || !drv->ops) FAIL();
    // Issues one stream command and records the new state only if it succeeded, so streamState
    // keeps the last state that was reached.
    auto run = [&](uint32_t c, uint8_t state) -> bool {
        if (drv->ops->streamControl(drv, i2c, c) != MSP_ERROR_NONE) return false;
        drv->streamState = state;
        return true;
    };
    bool ok = true;
    switch (cmd) {
    case 0:
        // Command 0 is skipped when the state is already 0, while commands 1 and 2 are sent even
        // if the state matches.
        if (drv->streamState != 0) ok = run(0, 0);
        break;
    case 1: ok = run(1, 1); break;
    case 2: ok = run(2, 2); break;
    default:
        // Every other command ends in state 3. From state 1 the stream first passes through 2, so
        // the module gets command 2 and then 3; from state 0 or 2 it gets 3 alone. If command 2
        // fails, 3 is not sent and the state stays 1.
        if (drv->streamState == 1) ok = run(2, 2);
        if (ok) ok = run(3, 3);
        break;
    }
    if (!ok) FAIL();
    return MSP_ERROR_NONE;
}

// The record of the mode the query's request asks for. Operation 7 also
// sets the module's timing state to the mode it describes; asked about
// another mode than the one set, the module describes the set mode once
// more afterwards, so that a query leaves the running mode's state as it was.
uint32_t NEW_SENSOR_DRV_GetModeInfo(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, SENSOR_MODE_QUERY* query) {
    if (!drv || !drv->ops || !query) FAIL();
    // The placeholder is replaced in the caller's query itself, so on return the request there
    // names the actual mode. The comparison below then finds no difference and the second
    // getModeRecord call is skipped.
    if (query->request.modeKind == SENSOR_MODE_RUNNING) query->request = drv->lastRequest;
    drv->recordRequest = query->request;
    const uint32_t st = drv->ops->getModeRecord(drv, i2c, &query->record);
    const SENSOR_MODE_REQUEST& a = query->request;
    const SENSOR_MODE_REQUEST& set = drv->lastRequest;
    if (a.modeKind != set.modeKind || a.rate != set.rate || a.lastByte != set.lastByte) {
        drv->recordRequest = drv->lastRequest;
        SENSOR_MODE_RECORD running;
        VKMM_OSAL_Memset(&running, 0, sizeof running);
        // Called for its effect on the module only: the record is dropped, and the function
        // returns the status of the first call.
        drv->ops->getModeRecord(drv, i2c, &running);
    }
    drv->recordRequest = drv->lastRequest;
    return st;
}

// Hands out the driver's own buffer: answer[0] is its address as a 32-bit number and answer[1] its
// size. The caller must not free it; the next call overwrites it and NEW_SENSOR_DRV_Destroy
// releases it. With a size of 0 nothing is read and the call still succeeds.
uint32_t NEW_SENSOR_DRV_ReadEeprom(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t answer[2]) {
    if (!drv || !drv->ops || !answer) FAIL();
    const uint32_t size = drv->ops->info ? drv->ops->info->moduleDataSize : 0;
    if (size) {
        if (!drv->moduleData) FAIL();
        // Cleared first, so bytes that the read does not fill are 0 and not data from an earlier
        // call.
        VKMM_OSAL_Memset(drv->moduleData, 0, size);
        if (drv->ops->readEeprom(drv, i2c, size, drv->moduleData) != MSP_ERROR_NONE) FAIL();
    }
    answer[0] = uint32_t(uintptr_t(drv->moduleData));
    answer[1] = size;
    return MSP_ERROR_NONE;
}

uint32_t NEW_SENSOR_DRV_DecodeModuleData(NEW_SENSOR_DRV_OBJECT* drv, SENSOR_DECODE_QUERY* q) {
    if (!drv || !drv->ops || !q) FAIL();
    // Starts from the caller's values, so a field that the decoder leaves alone comes back
    // unchanged.
    SENSOR_EMBEDDED_ANSWER ans{q->exposure, q->gainStep};
    const uint32_t st = drv->ops->decodeEmbedded(drv, &ans, q->line, q->length);
    q->exposure = ans.exposure;
    q->gainStep = ans.gainStep;
    if (drv->delayLine) {
        drv->delayOps.push(drv->delayLine, ans.exposure, ans.gainStep, 1);
        // With a delay line present, readLate has the last word on the exposure and gain in the
        // query; without one, the decoded values stand.
        drv->delayOps.readLate(drv->delayLine, &q->exposure, &q->gainStep, 1);
    }
    return st;
}

}  // extern "C"
