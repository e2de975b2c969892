// The camera driver: the camera's four sub-device components and the
// camera configurations and queries that are sequences of calls on them,
// with the frame wait and its ping-pong rotation.
#define VKMM_OSAL_TRACE_FILE "camera_DRV"
#include "camera_DRV.h"

#include "camera_config_manager.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Traces and returns at once, so a function has to release or roll back what it holds before using
// it.
#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

// Slot order: sensor, flash, lens, receiver.
constexpr int kSlotOrder[4] = {CAMERA_SLOT_SENSOR, CAMERA_SLOT_FLASH, CAMERA_SLOT_LENS, CAMERA_SLOT_CSI};

// Null for an empty slot as well as for a descriptor whose component is not initialised.
MSP_HANDLE sub(CAMERA_CONTEXT* c, int slot) { return c->slots[slot] ? c->slots[slot]->handle : nullptr; }
MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }

// This helper and the two after it fold any error code into MSP_ERROR_FAIL and do not trace; the
// trace comes from the caller's FAIL.
uint32_t sensor_config(CAMERA_CONTEXT* c, uint32_t index, void* p) {
    return MSP_config(sub(c, CAMERA_SLOT_SENSOR), index, p) == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}
uint32_t sensor_query(CAMERA_CONTEXT* c, uint32_t index, void* p) {
    return MSP_query(sub(c, CAMERA_SLOT_SENSOR), index, p) == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}
uint32_t sensor_control(CAMERA_CONTEXT* c, uint32_t cmd) {
    return MSP_control(sub(c, CAMERA_SLOT_SENSOR), cmd, nullptr) == MSP_ERROR_NONE ? MSP_ERROR_NONE
                                                                                    : MSP_ERROR_FAIL;
}

// A factor of 0, as before the static information is read, counts as 1; otherwise the frame
// timeout would become 0.
uint32_t factor(const CAMERA_CONTEXT* c) { return c->sensorInfo.frameTimeoutFactor ? c->sensorInfo.frameTimeoutFactor : 1; }

// Clears the address so that a caller cannot take an earlier frame's buffer for a new one.
void wait_failed(CAMERA_FRAME_WAIT* w) {
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Sensor timeout error!!!");
    w->address = 0;
}

}  // namespace

extern "C" {

// Three frame periods plus 300 ms, from a rate in 1/256 fps. 15 fps gives 1000 / 16 = 62, so 486.
// The added 1 keeps a rate of 0 from dividing by zero, and that case gives the longest wait, 3300.
uint32_t CAMERA_DRV_FrameTimeout(uint32_t limit) { return ((1000u / ((limit >> 8) + 1u)) * 3u + 300u) & 0xFFFFu; }

// Traces the sub-devices' events when the trace level is above 2, and answers success in all
// cases.
MSP_ERROR_TYPE CAMERA_DRV_SubEventHandler(MSP_HANDLE h, void*, MSP_EVENT_TYPE ev, void*, void*) {
    if (VKMM_OSAL_TraceLevelGet() <= 2) return MSP_ERROR_NONE;
    // The name goes to a %s below, so a missing one becomes an empty string rather than a null
    // pointer.
    const char* name = h && comp(h)->compName ? comp(h)->compName : "";
    switch (ev) {
    case MSP_ERROR_EVENT: VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "MSP_ERROR_EVENT:%s", name); break;
    case MSP_DATA_EVENT: VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "MSP_DATA_EVENT:%s", name); break;
    case MSP_PROFILE_EVENT: VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "MSP_PROFILE_EVENT:%s", name); break;
    case MSP_OPEN_EVENT: VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "MSP_OPEN_EVENT:%s", name); break;
    case MSP_CLOSE_EVENT: VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "MSP_CLOSE_EVENT:%s", name); break;
    case MSP_CTRLCMD_EVENT: VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "MSP_CTRLCMD_EVENT:%s", name); break;
    default: VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "MSP_CTRLCMD_EVENT: UNKNOWN"); break;
    }
    return MSP_ERROR_NONE;
}

// Gives each of the four slots a component: the one its descriptor names, or a stub where the slot
// is empty. If one fails, the slots done before it are undone in reverse order, so a failed call
// leaves no component of its own behind.
uint32_t CAMERA_DRV_Init(CAMERA_CONTEXT* c) {
    if (!c) FAIL();
    // Kept in the context because its address is handed to each MSP_init, and a local would end
    // with this call.
    c->subCallback = MSP_APPCBPARAM_TYPE{c, CAMERA_DRV_SubEventHandler};
    for (int i = 0; i < 4; ++i) {
        const int slot = kSlotOrder[i];
        CAMERA_SUBDEVICE_DESC* d = c->slots[slot];
        uint32_t st = MSP_ERROR_NONE;
        if (d) {
            if (!d->config || !d->config->compName ||
                MSP_init(&d->handle, d->config->compName, MSP_PROFILE_DEFAULT, &c->subCallback) != MSP_ERROR_NONE) {
                d->handle = nullptr;
                st = MSP_ERROR_FAIL;
            }
        } else {
            // An empty slot gets a descriptor and a stub component, so that the calls after this
            // need not treat a missing flash or lens as a special case.
            d = static_cast<CAMERA_SUBDEVICE_DESC*>(VKMM_OSAL_Malloc(sizeof(CAMERA_SUBDEVICE_DESC), 0, 4, 0, nullptr));
            if (!d) {
                st = MSP_ERROR_FAIL;
            } else {
                VKMM_OSAL_Memset(d, 0, sizeof *d);
                MSP_COMPONENT_TYPE* stub = nullptr;
                if (SimpleCamera_create(&stub) != MSP_ERROR_NONE) {
                    // The slot does not point to the descriptor yet, so it has to be freed here;
                    // the rollback below would not find it.
                    VKMM_OSAL_Free(d);
                    st = MSP_ERROR_FAIL;
                } else {
                    d->handle = stub;
                    // DeInit and the rollback go by this mark to tell a stub, whose descriptor was
                    // allocated here, from a supplied descriptor.
                    d->moduleNumber = 0xFFFFFFFFu;   // a stub: no module
                    c->slots[slot] = d;
                }
            }
        }
        if (st != MSP_ERROR_NONE) {
            // Starts at i - 1 because the failing slot has already cleaned up after itself.
            for (int k = i - 1; k >= 0; --k) {
                CAMERA_SUBDEVICE_DESC* b = c->slots[kSlotOrder[k]];
                if (b && b->handle) {
                    if (b->moduleNumber == 0xFFFFFFFFu) {
                        SimpleCamera_delete(comp(b->handle));
                        VKMM_OSAL_Free(b);
                        // An emptied slot makes a later Init create a fresh stub. A supplied
                        // descriptor stays in its slot and loses just its handle.
                        c->slots[kSlotOrder[k]] = nullptr;
                    } else {
                        MSP_deInit(b->handle);
                        b->handle = nullptr;
                    }
                }
            }
            FAIL();
        }
    }
    return MSP_ERROR_NONE;
}

// Needs CAMERA_DRV_Init first, since a slot without a handle counts as a failure. Each component
// is opened with its own descriptor as the parameter.
uint32_t CAMERA_DRV_Open(CAMERA_CONTEXT* c) {
    if (!c) FAIL();
    for (int i = 0; i < 4; ++i) {
        CAMERA_SUBDEVICE_DESC* d = c->slots[kSlotOrder[i]];
        MSP_COMPONENT_TYPE* h = d ? comp(d->handle) : nullptr;
        if (!h || h->open(h, d) != MSP_ERROR_NONE) {
            // Starts at i, so the component whose open failed is closed too, followed by those
            // opened before it.
            for (int k = i; k >= 0; --k) {
                CAMERA_SUBDEVICE_DESC* b = c->slots[kSlotOrder[k]];
                if (b && b->handle) comp(b->handle)->close(b->handle);
            }
            c->drvOpened = 0;
            FAIL();
        }
    }
    c->drvOpened = 1;
    // No stream has a geometry until CAMERA_DRV_ConfigCsiStream enables it.
    for (auto& g : c->geometry) g.enabled = 0;
    // The sensor's static information: its frame-time factor bounds the
    // frame wait from the first mode on.
    sensor_query(c, 3, &c->sensorInfo);
    return MSP_ERROR_NONE;
}

// Slots without a handle are skipped and each finished slot loses its handle. After a failure a
// second call therefore carries on at the slot that refused.
uint32_t CAMERA_DRV_DeInit(CAMERA_CONTEXT* c) {
    if (!c) FAIL();
    for (int i = 0; i < 4; ++i) {
        const int slot = kSlotOrder[i];
        CAMERA_SUBDEVICE_DESC* d = c->slots[slot];
        if (!d || !d->handle) continue;
        if (d->moduleNumber == 0xFFFFFFFFu) {
            SimpleCamera_delete(comp(d->handle));
            VKMM_OSAL_Free(d);
            c->slots[slot] = nullptr;
            continue;
        }
        // Returns with the handle still set and the later slots not yet handled.
        if (MSP_deInit(d->handle) != MSP_ERROR_NONE) FAIL();
        d->handle = nullptr;
    }
    return MSP_ERROR_NONE;
}

// Kinds 0 to 3 set the mode, 5 to 8 set it and start, and 4 needs no sensor access. The timeout is
// renewed before the kind is looked at.
uint32_t CAMERA_DRV_ConfigSensorMode(CAMERA_CONTEXT* c, CAMERA_MODE_REQUEST* req) {
    if (!c || !req) FAIL();
    // The sensor's factor stretches the wait for the first frame after a mode change: 12 fps gives
    // 528, or 1056 with a factor of 2. CAMERA_DRV_WaitSensorFrame goes back to the plain value
    // after that frame.
    c->frameTimeout = CAMERA_DRV_FrameTimeout(c->rateBlock.lowerBound) * factor(c);
    if (req->kind <= 3) {
        if (camera_core_set_sensor_mode(c, req) != MSP_ERROR_NONE) FAIL();
        return MSP_ERROR_NONE;
    }
    if (req->kind == 4) return MSP_ERROR_NONE;
    if (req->kind <= 8) {
        if (camera_core_set_sensor_mode_and_start(c, req) != MSP_ERROR_NONE) FAIL();
        return MSP_ERROR_NONE;
    }
    return MSP_ERROR_FAIL;   // an unknown kind: no trace
}

// Takes the rate limit and clock from c->mode, so CAMERA_DRV_GetSensorModeInfo has to have filled
// it for the current mode.
uint32_t CAMERA_DRV_SetExposureGain(CAMERA_CONTEXT* c, const SENSOR_EXPOSURE_REQUEST* req) {
    if (!c || !req) FAIL();
    // The sensor gets a pointer to this copy, so an exposure it writes back lands in the context
    // and not in the caller's constant request.
    c->exposure = *req;
    const uint32_t L = c->mode.rateLimit;
    SENSOR_FRAME_RATE_BLOCK& r = c->rateBlock;
    // Bounds that are zero, reversed or above the mode's limit are replaced by the limit itself,
    // which makes the rate fixed. With a limit of 15 fps, a range of 5 to 27 becomes 15 to 15;
    // ov_write_exposure_gain then keeps the mode's frame length.
    if (L < r.lowerBound || L < r.upperBound || !r.lowerBound || !r.upperBound || r.upperBound < r.lowerBound)
        r.lowerBound = r.upperBound = L;
    r.rateLimit = uint16_t(L);
    r.clockRate = c->mode.clockRate;
    SENSOR_EXPOSURE_PARAM p{&c->rateBlock, c->modeKind, &c->exposure};
    // The register changes go between commands 1 and 2, as in CAMERA_DRV_SetFrameRate. Keep this
    // order.
    if (sensor_control(c, 1) != MSP_ERROR_NONE) FAIL();
    if (sensor_config(c, 1, &p) != MSP_ERROR_NONE) FAIL();
    if (sensor_control(c, 2) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t CAMERA_DRV_ConfigLens(CAMERA_CONTEXT* c, const CAMERA_LENS_MOVE* move) {
    if (!c || !move) FAIL();
    // Copied so that the lens component is given a pointer into the context rather than to the
    // caller's structure.
    c->lensMove = *move;
    if (MSP_control(sub(c, CAMERA_SLOT_LENS), 0, &c->lensMove) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// The caller's record is passed on directly, without a copy in the context.
uint32_t CAMERA_DRV_FlashControl(CAMERA_CONTEXT* c, FLASH_CONFIG_RECORD* rec) {
    if (!c || !rec) FAIL();
    if (MSP_config(sub(c, CAMERA_SLOT_FLASH), 0, rec) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// Sets up the ring that CAMERA_DRV_WaitSensorFrame rotates. Slots 0 and 1 are the ping and pong
// buffers, and next is the list index of the buffer to go in at the following exchange.
uint32_t CAMERA_DRV_ConfigCsiStream(CAMERA_CONTEXT* c, const CAMERA_STREAM_SETUP* p) {
    if (!c || !p || !p->buffers || !p->count) FAIL();
    const uint32_t s = p->stream, n = p->count;
    // Every per-stream table has eight entries.
    if (s >= CAMERA_STREAMS) FAIL();
    // One buffer fills both slots and next is 0. Two buffers take a slot each and next is 1,
    // though it goes unused because nothing rotates. From three on, next is 2, the first buffer
    // not in a slot.
    const uint32_t second = n == 1 ? 0u : 1u;
    const uint32_t next = second < n - 1 ? 2u : second;
    CAMERA_STREAM_RING& r = c->rings[s];
    r.slot[0] = p->buffers[0];
    r.slot[1] = p->buffers[second];
    r.next = next;
    r.count = n;
    r.size = p->lineOffset;
    c->activeStreams |= 1u << s;
    // The list itself is not copied. It has to stay valid and unchanged as long as frames are
    // waited for on this stream.
    c->bufferLists[s] = p->buffers;
    c->streamWord = p->word;
    c->streamFormat = p->format;
    c->streamFlag = p->flag;
    CAMERA_STREAM_GEOMETRY& g = c->geometry[s];
    // Taken from the mode record in the context, so that record has to be read before the stream
    // is configured.
    g.width = c->mode.desc.width;
    g.height = c->mode.desc.height;
    g.format = p->format == 0 ? 0 : p->format == 1 ? 4 : p->format == 2 ? 2 : 1;
    g.enabled = 1;
    return MSP_ERROR_NONE;
}

// Index 2 switches on, 3 switches off; neither takes a parameter.
uint32_t CAMERA_DRV_SensorSwitch(CAMERA_CONTEXT* c, uint32_t on) {
    if (!c || sensor_config(c, on ? 2u : 3u, nullptr) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t CAMERA_DRV_SetFrameRate(CAMERA_CONTEXT* c, const uint32_t* duration) {
    if (!c || !duration) FAIL();
    // A local copy, because the configuration call takes a pointer to non-const data.
    uint32_t d = *duration;
    if (sensor_control(c, 1) != MSP_ERROR_NONE) FAIL();
    if (sensor_config(c, 4, &d) != MSP_ERROR_NONE) FAIL();
    if (sensor_control(c, 2) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t CAMERA_DRV_RestartSensorMode(CAMERA_CONTEXT* c, const SENSOR_MODE_REQUEST* req) {
    if (!c || !req) FAIL();
    SENSOR_MODE_REQUEST r = *req;
    if (sensor_config(c, 6, &r) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t CAMERA_DRV_SensorPowerOn(CAMERA_CONTEXT* c) {
    // The byte is 0 for on and 1 for off, the reverse of the argument of CAMERA_DRV_SensorSwitch.
    uint8_t b = 0;
    if (!c || sensor_config(c, 5, &b) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t CAMERA_DRV_SensorPowerOff(CAMERA_CONTEXT* c) {
    uint8_t b = 1;
    if (!c || sensor_config(c, 5, &b) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t CAMERA_DRV_ReadSensorId(CAMERA_CONTEXT* c, uint32_t what, uint32_t* answer) {
    if (!c) FAIL();
    if (what == 1) {
        if (!answer || sensor_query(c, 2, answer) != MSP_ERROR_NONE) FAIL();
        return MSP_ERROR_NONE;
    }
    // Accepted without a query: the answer is left untouched and may be null for these values.
    if (what >= 2 && what <= 4) return MSP_ERROR_NONE;
    FAIL();
}

uint32_t CAMERA_DRV_QueryFlash(CAMERA_CONTEXT* c, void* answer) {
    if (!c || !answer || MSP_query(sub(c, CAMERA_SLOT_FLASH), 0, answer) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t CAMERA_DRV_QuerySensorEeprom(CAMERA_CONTEXT* c, uint32_t* answer) {
    // Read into a local first, so the caller's two words change only when the query succeeds.
    uint32_t r[2] = {0, 0};
    if (!c || !answer || sensor_query(c, 4, r) != MSP_ERROR_NONE) FAIL();
    answer[0] = r[0];
    answer[1] = r[1];
    return MSP_ERROR_NONE;
}

// Waits for a frame event, finds the completed buffer of each active stream, puts a fresh buffer
// in its place where the stream has more than two, and reports the stream asked for. The rotation
// covers all active streams, so one call per frame serves them together.
uint32_t CAMERA_DRV_WaitSensorFrame(CAMERA_CONTEXT* c, CAMERA_FRAME_WAIT* w) {
    if (!c || !w) FAIL();
    // Every per-stream table has eight entries.
    if (w->stream >= CAMERA_STREAMS) FAIL();
    void* sem = c->sems[CAMERA_FRAME_SEMAPHORE];
    if (!sem) FAIL();
    // An event already pending is accepted without obtaining the semaphore. The reset further down
    // clears the count, so events that piled up are answered by one wait.
    if (VKMM_OSAL_GetSemaphoreCount(sem) < 1 && VKMM_OSAL_ObtainSemaphore(sem, c->frameTimeout) != VKMM_OSAL_ERR_NONE) {
        wait_failed(w);
        FAIL();
    }
    // The factor that ConfigSensorMode applied holds for a single successful wait.
    c->frameTimeout = CAMERA_DRV_FrameTimeout(c->rateBlock.lowerBound);
    uint32_t done[CAMERA_STREAMS] = {};
    uint32_t slotOf[CAMERA_STREAMS] = {};
    for (uint32_t s = 0; s < CAMERA_STREAMS; ++s) {
        if (!(c->activeStreams & (1u << s))) continue;
        CSI_PONG_QUERY q{0, uint16_t(s)};
        if (MSP_query(sub(c, CAMERA_SLOT_CSI), 0, &q) != MSP_ERROR_NONE) {
            wait_failed(w);
            FAIL();
        }
        // The receiver's pong bit names the slot it is writing: the frame
        // after the one whose line event woke this wait. The frame that
        // completed is in the other slot, stamped at its own line event. A
        // stream of one buffer has no pong: the receiver writes its ping
        // every frame.
        CAMERA_STREAM_RING& r = c->rings[s];
        // Pong bit set means slot 1 is being written and slot 0 is complete; bit clear means slot
        // 1 is complete.
        const uint32_t k = r.count > 1 && !q.result ? 1u : 0u;
        const uint32_t a = r.slot[k];
        done[s] = a;
        slotOf[s] = k;
        // With two buffers the receiver just alternates between its slots. From three on, the
        // completed buffer is taken out so that the caller can use it while the receiver goes on.
        if (r.count > 2 && c->bufferLists[s]) {
            const uint32_t* list = c->bufferLists[s];
            CSI_BUFFER_PARAM p{uint8_t(k), list[r.next], s};
            if (MSP_config(sub(c, CAMERA_SLOT_CSI), 9, &p) != MSP_ERROR_NONE) {
                wait_failed(w);
                FAIL();
            }
            // Updated after the receiver has accepted the address, so the ring does not claim a
            // buffer the hardware was not given.
            r.slot[k] = list[r.next];
            for (uint32_t i = 0; i < r.count; ++i)
                if (list[i] == a) {
                    // The buffer handed out becomes the next to go in. With A, B, C: A completes,
                    // C takes slot 0 and next points to A; when B completes, A takes slot 1. So
                    // the caller has A until the following wait.
                    r.next = i;
                    break;
                }
        }
        c->lastBuffer[s] = a;
        c->lastSlot[s] = k;
    }
    if (VKMM_OSAL_ResetSemaphore(sem, 0) != VKMM_OSAL_ERR_NONE) FAIL();
    const uint32_t rq = w->stream;
    // Zero when the stream asked for is not active. This fails without a trace, although the other
    // streams have been rotated.
    if (!done[rq]) return MSP_ERROR_FAIL;
    w->address = done[rq];
    // Time stamps are kept per slot, not per stream, and split here into low and high word.
    const uint64_t t = c->timestamps[slotOf[rq]];
    w->slotInfo[0] = uint32_t(t);
    w->slotInfo[1] = uint32_t(t >> 32);
    w->frameInfo = c->frameCounter;
    // These three words describe stream 1 whichever stream was asked for; the first is 0 while
    // stream 1 is inactive.
    w->sensorInfo[0] = done[1];
    w->sensorInfo[1] = 4u * c->mode.desc.width;
    w->sensorInfo[2] = c->mode.desc.height;
    return MSP_ERROR_NONE;
}

// Refreshes c->mode, which the exposure, stream and frame wait functions read, and then copies
// selected parts to the caller. Call it after a mode change and before those.
uint32_t CAMERA_DRV_GetSensorModeInfo(CAMERA_CONTEXT* c, SENSOR_MODE_RECORD* out) {
    if (!c || !out || sensor_query(c, 0, &c->mode) != MSP_ERROR_NONE) FAIL();
    // The sizes and windows, the two tables, the rate limit, the clock and
    // the words behind it; the rest of the caller's record stays.
    VKMM_OSAL_Memcpy(out, &c->mode, offsetof(SENSOR_DESCRIPTION, pad));
    out->rateLimit = c->mode.rateLimit;
    out->clockRate = c->mode.clockRate;
    out->byteA = c->mode.byteA;
    out->word = c->mode.word;
    out->lineDuration = c->mode.lineDuration;
    out->gainBase = c->mode.gainBase;
    return MSP_ERROR_NONE;
}

// Unlike CAMERA_DRV_GetSensorModeInfo, this answers into the caller's query and leaves c->mode as
// it is.
uint32_t CAMERA_DRV_ReadSensorModeInfo(CAMERA_CONTEXT* c, SENSOR_MODE_QUERY* query) {
    if (!c || !query || sensor_query(c, 1, query) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// Also renews the context's copy, whose frameTimeoutFactor the next CAMERA_DRV_ConfigSensorMode
// uses.
uint32_t CAMERA_DRV_GetSensorInfo(CAMERA_CONTEXT* c, SENSOR_STATIC_INFO* out) {
    if (!c || !out || sensor_query(c, 3, &c->sensorInfo) != MSP_ERROR_NONE) FAIL();
    *out = c->sensorInfo;
    return MSP_ERROR_NONE;
}

uint32_t CAMERA_DRV_GetExposureGain(CAMERA_CONTEXT* c, CAMERA_EXPOSURE_ANSWER* out) {
    // Collected locally, so a failed query leaves the caller's answer unchanged.
    uint32_t r[3] = {0, 0, 0};
    if (!c || !out || sensor_query(c, 7, r) != MSP_ERROR_NONE) FAIL();
    out->exposure = r[0];
    out->gainStep = r[1];
    out->word = r[2];
    return MSP_ERROR_NONE;
}

}  // extern "C"
