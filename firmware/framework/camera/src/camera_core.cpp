// The camera core: the mode set-ups, the receiver event callbacks and the
// configuration and query indexes that keep the camera's state.
#define VKMM_OSAL_TRACE_FILE "camera_core"
#include <cstring>
#include "camera_core.h"

#include "iss_profile.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Traces the failure and returns MSP_ERROR_FAIL from the function that uses it, so it fits only
// functions returning a status. The do/while makes it one statement, which an unbraced if can
// carry.
#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

constexpr uint32_t kProfileLine = 0x80001, kProfileFrameEnd = 0x80002;

// An empty slot yields a null handle, which the callers pass straight on to the MSP call.
MSP_HANDLE sub(CAMERA_CONTEXT* c, int slot) { return c->slots[slot] ? c->slots[slot]->handle : nullptr; }

// Folds whatever error the receiver reports into MSP_ERROR_FAIL, so callers of this module see
// just two results.
uint32_t csi_config(CAMERA_CONTEXT* c, uint32_t index, void* p) {
    return MSP_config(sub(c, CAMERA_SLOT_CSI), index, p) == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

// A sensor that gives no factor counts as 1, so multiplying the frame timeout by it never makes
// the timeout zero.
uint16_t factor(const CAMERA_CONTEXT* c) { return c->sensorInfo.frameTimeoutFactor ? c->sensorInfo.frameTimeoutFactor : 1; }

// The receiver hands back only the client pointer, not the kind of event, so each kind has its own
// small callback that adds its number. The client is the camera context that register_kind put in
// the request.
void event0(uint32_t, void*, void* client) { camera_core_csi_event(static_cast<CAMERA_CONTEXT*>(client), 0); }
void event1(uint32_t, void*, void* client) { camera_core_csi_event(static_cast<CAMERA_CONTEXT*>(client), 1); }
void event2(uint32_t, void*, void* client) { camera_core_csi_event(static_cast<CAMERA_CONTEXT*>(client), 2); }
void event3(uint32_t, void*, void* client) { camera_core_csi_event(static_cast<CAMERA_CONTEXT*>(client), 3); }

// Passes c as the client, which is how event0 to event3 find their camera again. Only config 10
// gives a value other than 0.
uint32_t register_kind(CAMERA_CONTEXT* c, uint32_t csiIndex, ISS_IRQ_Fxn fn, uint32_t value) {
    CSI_EVENT_REQUEST r{nullptr, fn, nullptr, c, value};
    return csi_config(c, csiIndex, &r);
}

// Window 0 covers the whole sensor picture, so this must run after the sensor query has refreshed
// c->mode. The clock is cut to whole MHz: 148500000 becomes 148. The lane count stored here
// reaches the receiver later, through config 9.
void fill_window0(CAMERA_CONTEXT* c, uint8_t field) {
    CSI_RX_WINDOW& w = c->csi.windows[0];
    w.startColumn = 0;
    w.width = c->mode.desc.width;
    w.startLine = 0;
    w.height = c->mode.desc.height;
    w.fieldMode = camera_core_map_mode_field(field);
    w.enable = 1;
    c->csi.clockMHz = c->mode.clockRate / 1000000u;
    c->csi.dataLanes = c->mode.byteA;
}

// Cleared first, so that a field not set below reaches the sensor as zero. Only the low byte of
// extraByte is kept.
SENSOR_MODE_REQUEST sensor_request(const CAMERA_MODE_REQUEST* req) {
    SENSOR_MODE_REQUEST r;
    VKMM_OSAL_Memset(&r, 0, sizeof r);
    r.rate = req->rate;
    r.modeKind = req->kind;
    r.restart = req->extraWord;
    r.restart16[0] = req->extra16[0];
    r.restart16[1] = req->extra16[1];
    r.lastByte = uint8_t(req->extraByte);
    return r;
}

}  // namespace

extern "C" {

uint8_t camera_core_map_mode_field(uint8_t f) { return f == 0 ? 0 : f == 1 ? 4 : f == 2 ? 2 : 1; }

// Configures the sensor, reads back the mode it really took, and derives window 0 from that answer
// rather than from the request. The sensor is not started here. state and frameCounter change only
// at the end, so a sensor failure leaves both as they were.
uint32_t camera_core_set_sensor_mode(CAMERA_CONTEXT* c, const CAMERA_MODE_REQUEST* req) {
    if (!c || !req) FAIL();
    c->rateBlock.lowerBound = c->rateBlock.upperBound = c->mode.rateLimit;
    SENSOR_MODE_REQUEST r = sensor_request(req);
    if (MSP_config(sub(c, CAMERA_SLOT_SENSOR), 0, &r) != MSP_ERROR_NONE) FAIL();
    if (MSP_query(sub(c, CAMERA_SLOT_SENSOR), 0, &c->mode) != MSP_ERROR_NONE) FAIL();
    fill_window0(c, req->fieldMode);
    c->modeRate = c->mode.rateLimit;
    c->modeKind = req->kind;
    c->extraByte = req->extraByte & 0xFFu;
    c->extraWord = req->extraWord;
    c->extra16[0] = req->extra16[0];
    c->extra16[1] = req->extra16[1];
    c->frameCounter = 0;
    c->state = 3;
    return MSP_ERROR_NONE;
}

// Like camera_core_set_sensor_mode, but also applies the request's exposure and then issues
// control 0 to the sensor. The order matters: the exposure call goes out between the mode query
// and the control call, so the sensor has its exposure before it is started. The extra words go to
// the sensor but are not kept in the context.
uint32_t camera_core_set_sensor_mode_and_start(CAMERA_CONTEXT* c, const CAMERA_MODE_REQUEST* req) {
    if (!c || !req) FAIL();
    SENSOR_MODE_REQUEST r = sensor_request(req);
    if (MSP_config(sub(c, CAMERA_SLOT_SENSOR), 0, &r) != MSP_ERROR_NONE) FAIL();
    if (MSP_query(sub(c, CAMERA_SLOT_SENSOR), 0, &c->mode) != MSP_ERROR_NONE) FAIL();
    c->exposure = req->exposure;
    SENSOR_EXPOSURE_PARAM e{&c->rateBlock, req->kind, &c->exposure};
    if (MSP_config(sub(c, CAMERA_SLOT_SENSOR), 1, &e) != MSP_ERROR_NONE) FAIL();
    if (MSP_control(sub(c, CAMERA_SLOT_SENSOR), 0, nullptr) != MSP_ERROR_NONE) FAIL();
    fill_window0(c, req->fieldMode);
    // With a multiplier of 1, camera_core_event_line uses the plain quotient until config 4 stores
    // another value.
    c->lineMultiplier = 1;
    c->streamByte = req->modeFlag;
    c->rateBlock.lowerBound = c->rateBlock.upperBound = c->mode.rateLimit;
    c->modeRate = c->mode.rateLimit;
    c->modeKind = req->kind;
    c->frameCounter = 0;
    // Request kind 6 ends in state 13 and every other kind in state 11; query 11 reports it.
    c->state = req->kind == 6 ? 13 : 11;
    return MSP_ERROR_NONE;
}

// Fills the camera's single event record and hands it to the component's callback. The record is
// reused by the next event, so a client that needs the values later must copy them. With no
// component or no callback set, the event is dropped without an error.
void camera_core_csi_event(CAMERA_CONTEXT* c, uint8_t kind) {
    if (!c) return;
    CAMERA_EVENT_RECORD& e = c->event;
    e.kind = kind;
    e.sensorModule = c->slots[CAMERA_SLOT_SENSOR] ? uint8_t(c->slots[CAMERA_SLOT_SENSOR]->moduleNumber) : 0xFF;
    // The client gets the address of the live counter, not a snapshot, while state and the fields
    // after it are copied as they are now.
    e.frameCounter = &c->frameCounter;
    e.state = c->state;
    e.frameTimeFactor = factor(c);
    e.userWord = c->userWord;
    e.streamByte = c->streamByte;
    if (kind == 0) ISS_ProfileLog2(kProfileFrameEnd, 0);
    if (kind == 1) ISS_ProfileLog2(kProfileLine, 0);
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(c->handle);
    if (h && h->MSP_callback) h->MSP_callback(h->pAppData, &e, MSP_DATA_EVENT, nullptr, nullptr);
}

uint32_t camera_core_event_line(const CAMERA_CONTEXT* c) {
    const uint32_t t = c->mode.lineDuration;
    if (!t) return 0;
    const uint32_t n = 100000u / t * c->lineMultiplier;
    const uint32_t s = c->csi.windows[0].startLine, h = c->csi.windows[0].height;
    if (n <= s) return s + 1;
    if (n - s < h) return n - s;
    return h;
}

// Dispatches one config index to the sensor, lens, flash or receiver. The type behind param
// depends on the index, and c must be valid, since the cases use it without a test. An unknown
// index fails, unlike in camera_core_query.
uint32_t camera_core_config(CAMERA_CONTEXT* c, uint32_t index, void* param) {
    // Indexed by event kind, matching event0 to event3. Each kind owns four receiver indexes in a
    // row: register, unregister, enable, disable. Kind 2, for example, registers with 18 (config
    // 24), unregisters with 19, enables with 20 and disables with 21. A new kind needs an entry in
    // all three tables and a wider range check in configs 14 to 16.
    static const uint8_t kEnable[4] = {6, 2, 20, 25}, kUnregister[4] = {5, 1, 19, 24}, kDisable[4] = {7, 3, 21, 26};
    const uint32_t* word = static_cast<const uint32_t*>(param);
    const uint8_t* byte = static_cast<const uint8_t*>(param);
    uint32_t ctx0 = 0;
    switch (index) {
    case 0: return CAMERA_DRV_ConfigSensorMode(c, static_cast<CAMERA_MODE_REQUEST*>(param));
    case 1: return CAMERA_DRV_SetExposureGain(c, static_cast<const SENSOR_EXPOSURE_REQUEST*>(param));
    case 2: return CAMERA_DRV_ConfigLens(c, static_cast<const CAMERA_LENS_MOVE*>(param));
    case 3: return CAMERA_DRV_FlashControl(c, static_cast<FLASH_CONFIG_RECORD*>(param));
    case 4: {
        const auto* s = static_cast<const CAMERA_STREAM_SETUP*>(param);
        // The driver call comes first; the ring slots and the geometry below are read only once it
        // has succeeded.
        if (CAMERA_DRV_ConfigCsiStream(c, s) != MSP_ERROR_NONE) FAIL();
        const uint32_t n = s->stream;
        CSI_RX_STREAM& e = c->csi.streams[n];
        e.ping = c->rings[n].slot[0];
        // A single buffer has no partner, so pong is 0 and config 19 later sends that 0 to the
        // receiver.
        e.pong = s->count > 1 ? c->rings[n].slot[1] : 0;
        // One buffer gives mode 0, two give mode 1, and any other count gives mode 2.
        e.bufferMode = s->count == 1 ? 0 : s->count == 2 ? 1 : 2;
        e.bufferCount = s->count;
        e.lineOffset = s->lineOffset;
        c->fieldMode = c->geometry[n].format;
        c->csi.windows[n].width = c->geometry[n].width;
        c->csi.windows[n].height = c->geometry[n].height;
        // The record's last word: how many milliseconds of lines into the
        // frame the line event (config 11) comes.
        c->lineMultiplier = s->word;
        c->streamByte = s->flag;
        return MSP_ERROR_NONE;
    }
    case 5: return CAMERA_DRV_SensorSwitch(c, 1);
    case 6: return CAMERA_DRV_SensorSwitch(c, 0);
    // Stores the client and function that config 8 uses, so this has to come before it.
    case 7: {
        const auto* n = static_cast<const CAMERA_NOTIFY_CLIENT*>(param);
        if (!n) FAIL();
        c->notifyClient = n->client;
        c->notifyFn = n->fn;
        return MSP_ERROR_NONE;
    }
    case 8: {
        const auto* r = static_cast<const CAMERA_NOTIFY_REQUEST*>(param);
        // The line lies 20 lines above the bottom of window 0: a height of 1080 gives 1060.
        c->notify.line = c->csi.windows[0].height - 20;
        c->notify.code = r ? r->code : 0;
        c->notify.value = r ? r->value : 0;
        c->notify.zero = 0;
        c->notify.client = c->notifyClient;
        // Without a registered function the record is still filled and the call succeeds. A null
        // param is allowed too and sends code and value as 0.
        if (c->notifyFn) c->notifyFn(0, &c->notify, 0, 0, 0);
        return MSP_ERROR_NONE;
    }
    case 9:
        if (!word) FAIL();
        // The lane settings go to the receiver first. selectedStream is then stored before the
        // whole csi record is passed on, so the record names the stream being chosen.
        if (csi_config(c, 22, &c->csi.dataLanes) != MSP_ERROR_NONE) FAIL();
        c->csi.selectedStream = *word;
        if (csi_config(c, 13, &c->csi) != MSP_ERROR_NONE) FAIL();
        return MSP_ERROR_NONE;
    // The word travels with the registration as its value; config 11 computes a line that can be
    // used for it.
    case 10:
        if (!word) FAIL();
        return register_kind(c, 0, event1, *word);
    // The parameter works as an output here: the line is written back through it, so it must point
    // to writable memory.
    case 11:
        if (!word) FAIL();
        *const_cast<uint32_t*>(word) = camera_core_event_line(c);
        return MSP_ERROR_NONE;
    case 12: return csi_config(c, 17, param);
    case 13: return register_kind(c, 4, event0, 0);
    // The byte is the event kind, 0 to 3, and picks the receiver index from the tables above.
    case 14:
        if (!byte || *byte > 3) FAIL();
        return csi_config(c, kEnable[*byte], &ctx0);
    case 15:
        if (!byte || *byte > 3) FAIL();
        return csi_config(c, kUnregister[*byte], nullptr);
    case 16:
        if (!byte || *byte > 3) FAIL();
        return csi_config(c, kDisable[*byte], &ctx0);
    case 17: return csi_config(c, 10, param);
    case 18: return csi_config(c, 11, param);
    // Sends the buffers config 4 stored for this stream, ping as number 0 and pong as number 1, so
    // config 4 has to run first. If pong is refused, ping has already been handed over.
    case 19: {
        if (!word || *word >= CAMERA_STREAMS) FAIL();
        const CSI_RX_STREAM& e = c->csi.streams[*word];
        CSI_BUFFER_PARAM ping{0, e.ping, *word}, pong{1, e.pong, *word};
        if (csi_config(c, 9, &ping) != MSP_ERROR_NONE || csi_config(c, 9, &pong) != MSP_ERROR_NONE) FAIL();
        return MSP_ERROR_NONE;
    }
    case 20:
        if (!byte) FAIL();
        c->state = *byte;
        return MSP_ERROR_NONE;
    // Asks the receiver which of the two buffers applies and stamps that slot. lastStamped
    // remembers it, so that query 16 returns the newest stamp.
    case 21: {
        CSI_PONG_QUERY q{0, 0};
        if (MSP_query(sub(c, CAMERA_SLOT_CSI), 0, &q) != MSP_ERROR_NONE) FAIL();
        const uint8_t k = q.result ? 1 : 0;
        c->timestamps[k] = VKMM_OSAL_GetTimeInUnits(1000000);
        c->lastStamped = k;
        return MSP_ERROR_NONE;
    }
    case 22: {
        const auto* w = static_cast<const CAMERA_WINDOW_REQUEST*>(param);
        // The window is picked by the stream config 9 selected, not by the request, so that index
        // is checked before use.
        if (!w || c->csi.selectedStream >= CAMERA_STREAMS) FAIL();
        CSI_RX_WINDOW& win = c->csi.windows[c->csi.selectedStream];
        win.startColumn = w->startColumn;
        win.width = w->width;
        win.startLine = w->startLine;
        win.height = w->height;
        // The receiver gets the start of the window array, not just the window that changed.
        return csi_config(c, 14, c->csi.windows);
    }
    case 23: return csi_config(c, 12, nullptr);
    case 24: return register_kind(c, 18, event2, 0);
    case 25:
        if (!word) FAIL();
        c->userWord = *word;
        return MSP_ERROR_NONE;
    case 26: return register_kind(c, 23, event3, 0);
    // The record's first byte picks the semaphore slot, and the same record carries the value for
    // creating, resetting or obtaining. Deleting an empty slot succeeds, while resetting,
    // releasing and obtaining need an existing semaphore.
    case 27: case 28: case 29: case 30: case 31: {
        if (!byte || *byte >= CAMERA_SEMAPHORES) FAIL();
        const auto* r = static_cast<const CAMERA_SEMAPHORE_REQUEST*>(param);
        // A reference to the slot itself, so creating and clearing below change the context
        // directly.
        void*& sem = c->sems[*byte];
        VKMM_OSAL_STATUS st = VKMM_OSAL_ERR_NONE;
        if (index == 27) {
            // Creating over an existing semaphore replaces it, so the old one is deleted first;
            // nothing may still be waiting on it.
            if (sem) VKMM_OSAL_DeleteSemaphore(sem);
            sem = nullptr;
            st = VKMM_OSAL_CreateSemaphore(&sem, r->value);
        } else if (index == 28) {
            if (sem) st = VKMM_OSAL_DeleteSemaphore(sem);
            sem = nullptr;
        } else if (!sem) {
            FAIL();
        } else if (index == 29) {
            st = VKMM_OSAL_ResetSemaphore(sem, r->value);
        } else if (index == 30) {
            st = VKMM_OSAL_ReleaseSemaphore(sem);
        } else {
            st = VKMM_OSAL_ObtainSemaphore(sem, r->value);
        }
        if (st != VKMM_OSAL_ERR_NONE) FAIL();
        return MSP_ERROR_NONE;
    }
    case 32: return CAMERA_DRV_SetFrameRate(c, word);
    case 33: return CAMERA_DRV_RestartSensorMode(c, static_cast<const SENSOR_MODE_REQUEST*>(param));
    case 34: return CAMERA_DRV_SensorPowerOn(c);
    case 35: return CAMERA_DRV_SensorPowerOff(c);
    case 36: {
        const auto* l = static_cast<const CAMERA_RATE_LIMITS*>(param);
        if (!l) FAIL();
        // The timeout is worked out again only when a bound really changes, compared after the
        // division by 256. For a limit of 1966080 (30 * 65536) the steps are 1000 / 31 = 32, then
        // 32 * 3 + 300 = 396, then 792 with a factor of 1. The added 1 keeps a limit below 65536
        // from dividing by zero. The compare must stay ahead of the two stores below.
        if (l->limit / 256 != c->rateBlock.lowerBound || l->second / 256 != c->rateBlock.upperBound)
            c->frameTimeout = (((1000u / (1u + l->limit / 65536u)) * 3u + 300u) & 0xFFFFu) * factor(c) * 2u;
        c->rateBlock.lowerBound = l->limit / 256;
        c->rateBlock.upperBound = l->second / 256;
        return MSP_ERROR_NONE;
    }
    default: FAIL();
    }
}

// An index without a case reports success and leaves the answer untouched, so success alone does
// not prove that something was written. Several cases also accept a null answer and then do
// nothing.
uint32_t camera_core_query(CAMERA_CONTEXT* c, uint32_t index, void* answer) {
    switch (index) {
    case 3: return CAMERA_DRV_ReadSensorId(c, 1, static_cast<uint32_t*>(answer));
    case 4: return CAMERA_DRV_QueryFlash(c, answer);
    case 7: return answer ? CAMERA_DRV_QuerySensorEeprom(c, static_cast<uint32_t*>(answer)) : MSP_ERROR_NONE;
    case 8: return CAMERA_DRV_WaitSensorFrame(c, static_cast<CAMERA_FRAME_WAIT*>(answer));
    case 9: return answer ? CAMERA_DRV_GetSensorModeInfo(c, static_cast<SENSOR_MODE_RECORD*>(answer)) : MSP_ERROR_NONE;
    case 10: return answer ? CAMERA_DRV_ReadSensorModeInfo(c, static_cast<SENSOR_MODE_QUERY*>(answer)) : MSP_ERROR_NONE;
    case 11:
        if (answer) *static_cast<uint8_t*>(answer) = c->state;
        return MSP_ERROR_NONE;
    case 12: return answer ? CAMERA_DRV_GetSensorInfo(c, static_cast<SENSOR_STATIC_INFO*>(answer)) : MSP_ERROR_NONE;
    // The number is read as a signed byte, so a module number of 0xFF gives -1, just like an empty
    // slot. Query 14 reports an empty slot as 0xFF instead.
    case 13:
        if (answer)
            *static_cast<int32_t*>(answer) =
                c->slots[CAMERA_SLOT_CSI] ? int32_t(int8_t(c->slots[CAMERA_SLOT_CSI]->moduleNumber)) : -1;
        return MSP_ERROR_NONE;
    case 14:
        if (answer)
            *static_cast<uint8_t*>(answer) =
                c->slots[CAMERA_SLOT_SENSOR] ? uint8_t(c->slots[CAMERA_SLOT_SENSOR]->moduleNumber) : 0xFF;
        return MSP_ERROR_NONE;
    case 15: {
        auto* a = static_cast<CAMERA_EXPOSURE_ANSWER*>(answer);
        if (!a) FAIL();
        // Embedded data is decoded only if stream 1 has a buffer; otherwise the driver is asked
        // for the exposure and gain.
        if (c->sensorInfo.embeddedData && c->rings[1].slot[0]) {
            // The embedded line of the frame stream 1 completed last.
            SENSOR_DECODE_QUERY q{0, 0, 0, a->line, a->length};
            // A line or length supplied by the caller wins. If no buffer has completed yet, the
            // first ring slot stands in, and the length defaults to the ring's size.
            if (!q.line) {
                const uint32_t buf = c->lastBuffer[1] ? c->lastBuffer[1] : c->rings[1].slot[0];
                q.line = reinterpret_cast<const uint8_t*>(uintptr_t(buf));
            }
            if (!q.length) q.length = c->rings[1].size;
            if (MSP_query(sub(c, CAMERA_SLOT_SENSOR), 5, &q) != MSP_ERROR_NONE) FAIL();
            a->exposure = q.exposure;
            a->gainStep = q.gainStep;
            a->word = q.word;
        } else if (CAMERA_DRV_GetExposureGain(c, a) != MSP_ERROR_NONE) {
            FAIL();
        }
        a->frameCounter = c->frameCounter;
        return MSP_ERROR_NONE;
    }
    // Writes eight bytes, so the answer needs room for all of them. A lastStamped outside the two
    // slots gives 0.
    case 16:
        if (answer) {
            // The caller's word may be only 4-byte aligned (a field of its record).
            const uint64_t stamp = c->lastStamped <= 1 ? c->timestamps[c->lastStamped] : 0;
            memcpy(answer, &stamp, sizeof stamp);
        }
        return MSP_ERROR_NONE;
    default: return MSP_ERROR_NONE;
    }
}

}  // extern "C"
