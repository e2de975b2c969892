// "MSP.STEREOCAMERA": two cameras as one pair, the left as camera 0 and the
// right as camera 1. Config and query go to the camera the index names,
// control to both (or, for the lens, to one); the pair's event handler
// follows each camera's frames on their own; the stereo camera API runs the
// single-camera sequences on both cameras.
#define VKMM_OSAL_TRACE_FILE "msp_stereo_camera"
#include "camera_api_steps.h"

#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

using namespace camapi;

namespace {

// Traces the failure and leaves the enclosing function with MSP_ERROR_FAIL, so it fits only where
// that value can be returned. The do/while wrapper makes it one statement, usable after an if
// without braces.
#define REFUSE()                                                         \
    do {                                                                 \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);        \
        return MSP_ERROR_FAIL;                                           \
    } while (0)
// Evaluates the expression once and turns whatever error it gives into MSP_ERROR_FAIL; the
// original code is lost to the caller. It undoes nothing, so a step already taken on the left
// camera stays in force when the right one fails.
#define CHECK(expr)                                                      \
    do {                                                                 \
        if ((expr) != MSP_ERROR_NONE) REFUSE();                          \
    } while (0)

// Goes both into the state and into the two mode requests of s_capture_mode, which must agree on
// the rate.
constexpr uint16_t kCaptureRate = 3840;

// Gives null for a null handle and also after stereo_deinit, which clears pCompPrivate. Callers
// test the result rather than the handle.
STEREO_CAMERA_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<STEREO_CAMERA_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}
// Null covers three cases at once: no private block, an index above 1, and a camera that is not
// open. That lets callers check one value before they use the camera.
MSP_HANDLE side(MSP_HANDLE h, uint32_t n) {
    STEREO_CAMERA_PRIVATE* p = priv(h);
    if (!p || n > 1) return nullptr;
    return n == 0 ? p->hCamLeft : p->hCamRight;
}

const char* event_name(MSP_EVENT_TYPE ev) {
    static const char* const k[6] = {"\r\nMSP_ERROR_EVENT:%s", "\r\nMSP_DATA_EVENT:%s", "\r\nMSP_PROFILE_EVENT:%s",
                                     "\r\nMSP_OPEN_EVENT:%s", "\r\nMSP_CLOSE_EVENT:%s", "\r\nMSP_CTRLCMD_EVENT:%s"};
    // The cast makes a negative value large, so a single comparison guards both ends of the table.
    // The table is indexed by the event value, so its order must follow the enumeration.
    return uint32_t(ev) < 6 ? k[ev] : nullptr;
}

// A camera's own callback: the event traced, receiver notifications passed
// to the pair's client.
MSP_ERROR_TYPE on_camera(MSP_HANDLE stereo, void* record, MSP_EVENT_TYPE ev, void*, void*) {
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(stereo);
    if (!h) return MSP_ERROR_NONE;
    if (ev != MSP_DATA_EVENT) {
        if (const char* f = event_name(ev))
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "%s", f);
    }
    auto* r = static_cast<CAMERA_EVENT_RECORD*>(record);
    // Kinds 0, 1 and 2 are the ones stereo_camera_api_on_camera_event handles; others stop here.
    // The record is passed on as it came, and its sensorModule is what later tells left from
    // right.
    if (ev == MSP_DATA_EVENT && r && r->kind < 3 && h->MSP_callback)
        h->MSP_callback(h->pAppData, record, MSP_DATA_EVENT, nullptr, nullptr);
    return MSP_ERROR_NONE;
}

// A failed close or deinit is traced but does not stop the teardown. The handle is taken by
// reference and cleared, so a second call returns at once; this is why stereo_close followed by
// stereo_deinit does not close a camera twice.
void drop(MSP_HANDLE& cam, const char* closeLine, const char* deinitLine) {
    if (!cam) return;
    if (MSP_COMPONENT_TYPE* c = static_cast<MSP_COMPONENT_TYPE*>(cam); c->close(cam) != MSP_ERROR_NONE)
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "%s", closeLine);
    if (MSP_deInit(cam) != MSP_ERROR_NONE) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "%s", deinitLine);
    cam = nullptr;
}

void close_both(STEREO_CAMERA_PRIVATE* p) {
    drop(p->hCamLeft, "capture camera close hCamLeft failed\r\n", "capture camera deinit hCamLeft failed\r\n");
    drop(p->hCamRight, "capture camera close hCamRight failed\r\n", "capture camera deinit hCamRight failed\r\n");
}

// Opens both cameras or leaves neither open. Each side has its own parameter list, and a pair with
// either handle still set is refused, so an open camera's handle is never overwritten.
MSP_ERROR_TYPE stereo_open(MSP_HANDLE h, void* param) {
    STEREO_CAMERA_PRIVATE* p = priv(h);
    auto* o = static_cast<const STEREO_CAMERA_OPEN*>(param);
    if (!p || !o) return MSP_ERROR_NULL_POINTER;
    if (!o->left || !o->right || p->hCamLeft || p->hCamRight) REFUSE();
    // The pair's handle travels as the application data, which is how on_camera gets it back as
    // its first argument.
    MSP_APPCBPARAM_TYPE cb{h, on_camera};
    MSP_HANDLE* cams[2] = {&p->hCamLeft, &p->hCamRight};
    const char* const* lists[2] = {o->left, o->right};
    uint32_t* modules[2] = {&p->leftModule, &p->rightModule};
    for (int i = 0; i < 2; ++i) {
        // Filled by query 14 and stored only once the camera has opened. The event handler later
        // compares rightModule with a record's sensorModule to find the side.
        uint8_t module = 0xFF;
        if (MSP_init(cams[i], "MSP.NEW_CAMERA", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) {
            *cams[i] = nullptr;
            close_both(p);
            REFUSE();
        }
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(*cams[i]);
        if (c->open(*cams[i], const_cast<char**>(lists[i])) != MSP_ERROR_NONE ||
            MSP_query(*cams[i], 14, &module) != MSP_ERROR_NONE) {
            // The failing camera is deinitialised here and its handle cleared, so close_both deals
            // only with the other one. If the right camera fails (i = 1), the left is closed
            // there; if the left fails (i = 0), nothing remains to close.
            MSP_deInit(*cams[i]);
            *cams[i] = nullptr;
            close_both(p);
            REFUSE();
        }
        *modules[i] = module;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE stereo_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    STEREO_CAMERA_PRIVATE* p = priv(h);
    auto* r = static_cast<CAMERA_CONTROL_REQUEST*>(param);
    if (!p || !r || !p->hCamLeft || !p->hCamRight) REFUSE();
    // Command 0 with selector 0 needs this preparation before the command itself is sent further
    // down. Both cameras get index 6 before either gets index 5, which keeps the pair in step.
    // Selector 1 with command 0 skips it.
    if (cmd == 0 && r->selector == 0) {
        CHECK(MSP_config(p->hCamLeft, 6, nullptr));
        CHECK(MSP_config(p->hCamRight, 6, nullptr));
        CHECK(MSP_config(p->hCamLeft, 5, nullptr));
        CHECK(MSP_config(p->hCamRight, 5, nullptr));
    }
    // The receivers' synchronisation is receiver A's: the camera on receiver
    // B refuses it, and one of the two taking it is success.
    if (cmd == 5 && r->selector == 0) {
        // Both results are taken before they are tested, so the right camera is asked even when
        // the left has accepted.
        const bool left = MSP_control(p->hCamLeft, cmd, r) == MSP_ERROR_NONE;
        const bool right = MSP_control(p->hCamRight, cmd, r) == MSP_ERROR_NONE;
        if (!left && !right) REFUSE();
        return MSP_ERROR_NONE;
    }
    // With selector 2 the command number names the camera instead of an action, and the camera
    // itself receives command 0. For example, command 1 reaches only the right camera, as its
    // command 0.
    if (r->selector == 2) {
        if (cmd > 1) REFUSE();
        CHECK(MSP_control(cmd == 0 ? p->hCamLeft : p->hCamRight, 0, r));
        return MSP_ERROR_NONE;
    }
    CHECK(MSP_control(p->hCamLeft, cmd, r));
    CHECK(MSP_control(p->hCamRight, cmd, r));
    return MSP_ERROR_NONE;
}

// Two indices are at work: n picks the camera, and r->index picks the setting within it. A null
// r->param is let through, as some settings carry no data, whereas stereo_query needs it as the
// place for the answer.
MSP_ERROR_TYPE stereo_config(MSP_HANDLE h, uint32_t n, void* param) {
    auto* r = static_cast<STEREO_CAMERA_REQUEST*>(param);
    MSP_HANDLE cam = side(h, n);
    if (!cam || !r) REFUSE();
    CHECK(MSP_config(cam, r->index, r->param));
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE stereo_query(MSP_HANDLE h, uint32_t n, void* param) {
    auto* r = static_cast<STEREO_CAMERA_REQUEST*>(param);
    MSP_HANDLE cam = side(h, n);
    if (!cam || !r || !r->param) REFUSE();
    CHECK(MSP_query(cam, r->index, r->param));
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE stereo_process(MSP_HANDLE, void*, uint32_t) { return MSP_ERROR_NONE; }

// The private block survives a close, with both handles null, so the pair can be opened again.
MSP_ERROR_TYPE stereo_close(MSP_HANDLE h) {
    STEREO_CAMERA_PRIVATE* p = priv(h);
    if (!p) REFUSE();
    close_both(p);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE stereo_deinit(MSP_HANDLE h) {
    STEREO_CAMERA_PRIVATE* p = priv(h);
    if (!p) REFUSE();
    // The camera handles live in the private block, so they must be dropped before it is freed.
    // Clearing pCompPrivate afterwards makes a later call on this component find no block.
    close_both(p);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

// ---- the stereo API ------------------------------------------------------------------------------

uint32_t both_config(MSP_HANDLE stereo, uint32_t index, void* left, void* right) {
    CHECK(config(side(stereo, 0), index, left));
    CHECK(config(side(stereo, 1), index, right));
    return MSP_ERROR_NONE;
}

// Builds the small request that stereo_control expects, with target as its selector. The value it
// points to is on this stack frame and lives only for the duration of the call.
uint32_t stereo_control_of(MSP_HANDLE stereo, uint8_t target, uint32_t cmd) {
    uint16_t zero = 0;
    CAMERA_CONTROL_REQUEST r{target, &zero};
    return MSP_control(stereo, cmd, &r) == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

// Clears the whole request first, so members not set here, such as extraByte, are zero unless the
// caller fills them. The three exposure words are gain step, exposure and flags; only the low 8
// bits of the third are kept.
CAMERA_MODE_REQUEST request(uint8_t kind, uint16_t rate, const uint32_t exp[3], uint8_t flag) {
    CAMERA_MODE_REQUEST m;
    VKMM_OSAL_Memset(&m, 0, sizeof m);
    m.kind = kind;
    m.rate = rate;
    m.fieldMode = 3;
    m.exposure.gainStep = exp[0];
    m.exposure.exposure = exp[1];
    m.exposure.flags = uint8_t(exp[2]);
    m.modeFlag = flag;
    return m;
}

uint32_t s_preview(MSP_HANDLE st, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg) {
    if (!st || !s || !cfg) REFUSE();
    s->config = cfg;
    // Has to run before the two requests are built, because they read modeKind and rate from the
    // state. The modeField and torch values set after it take precedence over anything it wrote
    // there.
    camera_api_fill_mode(s, cfg);
    s->modeField = 3;
    s->torch = 0;
    CAMERA_MODE_REQUEST l = request(s->modeKind, s->rate, cfg->left, 0), r = request(s->modeKind, s->rate, cfg->right, 0);
    l.extraByte = r.extraByte = s->streamFlag;
    SENSOR_MODE_RECORD m;
    VKMM_OSAL_Memset(&m, 0, sizeof m);
    // The mode record is read only after both cameras have accepted their mode, and from the left
    // camera alone; that one record then describes the pair in the state.
    if (both_config(st, 0, &l, &r) != MSP_ERROR_NONE || query(side(st, 0), 9, &m) != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Camera Lens init failed\r\n");
        return MSP_ERROR_FAIL;
    }
    copy_mode(s, cfg, m, false);
    return MSP_ERROR_NONE;
}

uint32_t s_capture_mode(MSP_HANDLE st, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg, uint32_t hs) {
    if (!st || !s || !cfg) REFUSE();
    s->config = cfg;
    const uint8_t exp = sys_byte(cfg, SYS_CONFIG_3A_EXPOSURE_MODE);
    // A nonzero hs wins over the exposure mode. With hs = 0, exposure mode 5 gives kind 7, mode 8
    // gives kind 8 and everything else gives kind 5; with hs = 1 and mode 8 the result is still 6.
    const uint8_t kind = hs ? 6 : exp == 5 ? 7 : exp == 8 ? 8 : 5;
    s->modeKind = kind;
    const bool second = sys_byte(cfg, SYS_CONFIG_SELECTED_SENSOR) == 2;
    s->preflash[0] = second ? 15 : 35;
    s->preflash[1] = second ? 60000 : 76000;
    s->modeFlag = 0;
    s->rate = kCaptureRate;
    s->modeField = 3;
    s->frameIndex = 0;
    CAMERA_MODE_REQUEST l = request(kind, kCaptureRate, cfg->left, 0), r = request(kind, kCaptureRate, cfg->right, 0);
    SENSOR_MODE_RECORD m;
    VKMM_OSAL_Memset(&m, 0, sizeof m);
    if (both_config(st, 0, &l, &r) != MSP_ERROR_NONE || query(side(st, 0), 9, &m) != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Camera init failed\r\n");
        return MSP_ERROR_FAIL;
    }
    copy_mode(s, cfg, m, false);
    return MSP_ERROR_NONE;
}

// Takes each step on both cameras before moving to the next, so neither gets ahead. What was
// created, registered or enabled is noted in one Undo per camera, and a failure at any point rolls
// both back.
uint32_t s_start_stream(MSP_HANDLE st, CAMERA_API_STATE* s, uint32_t* left, uint32_t* right, uint32_t w0,
                        uint32_t w1) {
    if (!st || !s || !left || !right || !side(st, 0) || !side(st, 1)) REFUSE();
    Undo u[2];
    MSP_HANDLE cam[2] = {side(st, 0), side(st, 1)};
    uint32_t* buf[2] = {left, right};
    int32_t rx = 0;
    for (int i = 0; i < 2; ++i)
        if (u[i].create(cam[i], 3) != MSP_ERROR_NONE) goto failed;
    for (int i = 0; i < 2; ++i)
        if (stream(cam[i], buf[i], w0, w1, 1, 0, 3, 0) != MSP_ERROR_NONE) goto failed;
    for (int i = 0; i < 2; ++i)
        if (window(cam[i], 0, width_of(s), height_of(s)) != MSP_ERROR_NONE) goto failed;
    for (int i = 0; i < 2; ++i)
        if (u[i].reg(cam[i], 1, 2) != MSP_ERROR_NONE) goto failed;
    for (int i = 0; i < 2; ++i)
        if (u[i].enable(cam[i], 1) != MSP_ERROR_NONE) goto failed;
    for (int i = 0; i < 2; ++i)
        if (config_byte(cam[i], 20, 4) != MSP_ERROR_NONE) goto failed;
    if (query(cam[0], 13, &rx) != MSP_ERROR_NONE) goto failed;
    if (stereo_control_of(st, 1, 0) != MSP_ERROR_NONE) goto failed;
    // Marked before the start command, since that command can fail after the left camera has
    // already taken it; the rollback must then treat both as started.
    u[0].started = u[1].started = true;
    if (stereo_control_of(st, 0, 0) != MSP_ERROR_NONE) goto failed;
    {
        // The inner block ends the scope of these two objects before the failed label. Without it
        // the earlier gotos would jump over their initialisation, which C++ does not allow. The
        // third value is 1 when the left camera sits on receiver row CSI2B, otherwise 0.
        CSI_SYNC_REQUEST sync{stereo_camera_set_camera_frame_rate, st, rx == CAMERA_ROW_CSI2B ? 1u : 0u, 500};
        CAMERA_CONTROL_REQUEST r{0, &sync};
        if (MSP_control(st, 5, &r) != MSP_ERROR_NONE) goto failed;
    }
    return MSP_ERROR_NONE;
failed:
    VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
    for (int i = 0; i < 2; ++i) u[i].rollback(cam[i]);
    return MSP_ERROR_FAIL;
}

// Needs semaphores 1 and 2 to exist, which s_stop_stream sees to. The value 5 written first
// matches the state in which the event handler signals 1 for an event of kind 1 and 2 for kind 0,
// the order of the two waits here. Then indices 16 and 15 are written for both kinds.
uint32_t stop_camera_stream(MSP_HANDLE cam) {
    if (config_byte(cam, 20, 5) != MSP_ERROR_NONE || config_byte(cam, 14, 1) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    if (!wait(cam, 1, CAMERA_API_FRAME_WAIT_MS)) return MSP_ERROR_FAIL;
    if (config_byte(cam, 14, 0) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    if (!wait(cam, 2, CAMERA_API_FRAME_WAIT_MS)) return MSP_ERROR_FAIL;
    for (uint8_t n : {uint8_t(1), uint8_t(0)})
        if (config_byte(cam, 16, n) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    for (uint8_t n : {uint8_t(1), uint8_t(0)})
        if (config_byte(cam, 15, n) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    return MSP_ERROR_NONE;
}

uint32_t s_stop_stream(MSP_HANDLE st, CAMERA_API_STATE* s) {
    if (!st || !s || !side(st, 0) || !side(st, 1)) REFUSE();
    MSP_HANDLE cam[2] = {side(st, 0), side(st, 1)};
    Undo u[2];
    for (int i = 0; i < 2; ++i) {
        // Loads the undo records with what s_start_stream left behind on each camera, although
        // this call did not set it up. A failure below can then roll back the earlier call's work
        // as well.
        u[i].created(3);
        u[i].registered(1);
        u[i].enabled(1);
        u[i].started = true;
    }
    for (int i = 0; i < 2; ++i)
        if (u[i].create(cam[i], 2) != MSP_ERROR_NONE || u[i].create(cam[i], 1) != MSP_ERROR_NONE) goto failed;
    // The stream was started with notification 1 registered at 2. It is taken off first and
    // registered again at half the frame height, for example 540 for a height of 1080, together
    // with notification 0.
    for (int i = 0; i < 2; ++i)
        if (u[i].disable(cam[i], 1) != MSP_ERROR_NONE || u[i].unreg(cam[i], 1) != MSP_ERROR_NONE) goto failed;
    for (int i = 0; i < 2; ++i)
        if (u[i].reg(cam[i], 1, height_of(s) / 2) != MSP_ERROR_NONE || u[i].reg(cam[i], 0) != MSP_ERROR_NONE)
            goto failed;
    for (int i = 0; i < 2; ++i) {
        if (stop_camera_stream(cam[i]) != MSP_ERROR_NONE) {
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\r\nSensor stream stop timeout ");
            goto failed;
        }
        // stop_camera_stream has already dealt with the notifications through indices 16 and 15,
        // so the record is emptied to keep a later rollback from repeating that. The left camera
        // is finished completely before the right one begins.
        u[i].ens = u[i].regs = 0;
        for (uint8_t n : {uint8_t(3), uint8_t(2), uint8_t(1)})
            if (u[i].remove(cam[i], n) != MSP_ERROR_NONE) goto failed;
        u[i].started = false;
    }
    stereo_control_of(st, 0, 4);
    return MSP_ERROR_NONE;
failed:
    VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
    for (int i = 0; i < 2; ++i) u[i].rollback(cam[i]);
    return MSP_ERROR_FAIL;
}

uint32_t s_restart(MSP_HANDLE st) {
    if (!st || !side(st, 0) || !side(st, 1)) REFUSE();
    // The results of these two steps are ignored and the restart goes on regardless. Only the mode
    // request and the start command after the pause decide what is returned.
    both_config(st, 35, nullptr, nullptr);
    both_config(st, 34, nullptr, nullptr);
    VKMM_OSAL_SleepTask(5);
    SENSOR_MODE_REQUEST r;
    VKMM_OSAL_Memset(&r, 0, sizeof r);
    if (both_config(st, 33, &r, &r) != MSP_ERROR_NONE || stereo_control_of(st, 1, 0) != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Camera preview restart failed\r\n");
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// The left camera times the pair: its state picks the path, and all waits are on its semaphores.
// State 11 sets up semaphores and notifications and starts the cameras, state 14 reuses a running
// setup, and any other state goes straight to the common steps at the end.
uint32_t s_capture(MSP_HANDLE st, CAMERA_API_STATE* s, uint32_t* left, uint32_t* right, uint32_t w0, uint32_t w1) {
    if (!st || !s || !left || !right || !side(st, 0) || !side(st, 1)) REFUSE();
    MSP_HANDLE cam[2] = {side(st, 0), side(st, 1)};
    uint32_t* buf[2] = {left, right};
    Undo u[2];
    uint8_t state = 0;
    for (int i = 0; i < 2; ++i)
        if (stream(cam[i], buf[i], 1, w0, w1, 0, s->modeField, 0) != MSP_ERROR_NONE) goto failed;
    if (state_of(cam[0], &state) != MSP_ERROR_NONE) goto failed;
    if (state == 11) {
        for (int i = 0; i < 2; ++i)
            if (u[i].create(cam[i], 2) != MSP_ERROR_NONE || u[i].create(cam[i], 1) != MSP_ERROR_NONE) goto failed;
        for (int i = 0; i < 2; ++i)
            if (window(cam[i], 0, width_of(s), height_of(s)) != MSP_ERROR_NONE) goto failed;
        if (u[0].reg(cam[0], 1, height_of(s) / 2) != MSP_ERROR_NONE || u[0].reg(cam[0], 0) != MSP_ERROR_NONE ||
            notify(cam[0], 1, 0) != MSP_ERROR_NONE || u[0].enable(cam[0], 1) != MSP_ERROR_NONE)
            goto failed;
        for (int i = 0; i < 2; ++i)
            if (sem(cam[i], 29, 2, 0) != MSP_ERROR_NONE || sem(cam[i], 29, 1, 0) != MSP_ERROR_NONE) goto failed;
        if (u[0].enable(cam[0], 0) != MSP_ERROR_NONE) goto failed;
        u[0].started = u[1].started = true;
        if (stereo_control_of(st, 0, 0) != MSP_ERROR_NONE) goto failed;
        if (!wait(cam[0], 2, CAMERA_API_FRAME_WAIT_MS)) goto timedout;
        // One frame is let pass, and a second one too unless modeFlag is 1. s_capture_mode sets
        // that flag to 0 before it configures the cameras.
        if (s->modeFlag != 1 && !wait(cam[0], 2, CAMERA_API_FRAME_WAIT_MS)) goto timedout;
        // The value 14 matches the state tested in the other branch, the one for a capture that
        // follows.
        for (int i = 0; i < 2; ++i)
            if (config_byte(cam[i], 20, 14) != MSP_ERROR_NONE) goto failed;
        if (sem(cam[0], 29, 1, 0) != MSP_ERROR_NONE) goto failed;
    } else if (state == 14) {
        if (sem(cam[0], 29, 2, 0) != MSP_ERROR_NONE || config_byte(cam[0], 14, 0) != MSP_ERROR_NONE ||
            notify(cam[0], 1, 0) != MSP_ERROR_NONE)
            goto failed;
        for (int i = 0; i < 2; ++i)
            if (config_word(cam[i], 19, 0) != MSP_ERROR_NONE) goto failed;
        for (int i = 0; i < 2; ++i)
            if (config_word(cam[i], 17, 0) != MSP_ERROR_NONE) goto failed;
        if (s->modeFlag != 1) {
            if (!wait(cam[0], 2, CAMERA_API_FRAME_WAIT_MS)) goto timedout;
            if (config_byte(cam[0], 14, 0) != MSP_ERROR_NONE || config_byte(cam[0], 14, 1) != MSP_ERROR_NONE)
                goto failed;
        }
    }
    if (notify(cam[0], 3, 0) != MSP_ERROR_NONE) goto failed;
    if (!wait(cam[0], 1, CAMERA_API_FRAME_WAIT_MS)) goto timedout;
    // Sent to both cameras straight after the left one's semaphore 1, so that they are handled
    // within the same frame.
    for (int i = 0; i < 2; ++i)
        if (config_word(cam[i], 18, 0) != MSP_ERROR_NONE) goto failed;
    // A timeout here is only traced and the capture still returns success, unlike the earlier
    // waits, which go to timedout and roll back.
    if (!wait(cam[0], 2, 200)) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\r\nSensor capture FE timeout ");
    config_byte(cam[0], 16, 1);
    config_byte(cam[0], 16, 0);
    return MSP_ERROR_NONE;
// Runs on into failed, so a timeout gets its own trace line and then the same rollback as other
// errors.
timedout:
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\r\nSensor capture FE timeout ");
failed:
    VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
    for (int i = 0; i < 2; ++i) u[i].rollback(cam[i]);
    return MSP_ERROR_FAIL;
}

// The stop command and both writes to index 15 are tried without looking at their results, while a
// failing semaphore step or state change ends the sequence early. The final 17 matches the state
// in which the event handler shuts the receiver through index 18.
uint32_t s_stop_capture(MSP_HANDLE st) {
    if (!st || !side(st, 0) || !side(st, 1)) REFUSE();
    MSP_HANDLE cam[2] = {side(st, 0), side(st, 1)};
    stereo_control_of(st, 0, 4);
    config_byte(cam[0], 15, 1);
    for (int i = 0; i < 2; ++i) CHECK(sem(cam[i], 28, 1, 0));
    config_byte(cam[0], 15, 0);
    for (int i = 0; i < 2; ++i) CHECK(sem(cam[i], 28, 2, 0));
    for (int i = 0; i < 2; ++i) CHECK(config_byte(cam[i], 20, 17));
    return MSP_ERROR_NONE;
}

// The API table passes its arguments as plain integers; this turns one back into a pointer. A 0
// becomes null, which the s_ functions refuse.
template <class T> T* P(uintptr_t v) { return reinterpret_cast<T*>(v); }

// This and the functions below give the stereo sequences the one signature the table needs;
// unnamed parameters are slots that the call does not use.
uint32_t t0(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t, uintptr_t, uintptr_t) {
    return s_preview(c, P<CAMERA_API_STATE>(a), P<CAMERA_API_CONFIG>(b));
}
// Mode information comes from the left camera only, as in s_preview and s_capture_mode. The notify
// client in t9 is likewise set on the left camera alone.
uint32_t t1(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t d, uintptr_t, uintptr_t) {
    return camera_api_get_mode_info(side(c, 0), P<CAMERA_API_STATE>(a), P<CAMERA_API_CONFIG>(b), P<uint32_t>(d));
}
uint32_t t2(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t d, uintptr_t e, uintptr_t f) {
    return s_start_stream(c, P<CAMERA_API_STATE>(a), P<uint32_t>(b), P<uint32_t>(d), uint32_t(e), uint32_t(f));
}
uint32_t t3(MSP_HANDLE c, uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    return s_stop_stream(c, P<CAMERA_API_STATE>(a));
}
uint32_t t4(MSP_HANDLE c, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return s_restart(c); }
// Each side's pair of values arrives in the opposite order to the one exposure_gain takes, hence
// the swap. The left camera is set first and keeps its new values if the right one fails.
uint32_t t5(MSP_HANDLE c, uintptr_t a1, uintptr_t b1, uintptr_t a2, uintptr_t b2, uintptr_t) {
    if (!c) REFUSE();
    CHECK(exposure_gain(side(c, 0), uint32_t(b1), uint32_t(a1), 3));
    CHECK(exposure_gain(side(c, 1), uint32_t(b2), uint32_t(a2), 3));
    return MSP_ERROR_NONE;
}
uint32_t t6(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t d, uintptr_t, uintptr_t) {
    return s_capture_mode(c, P<CAMERA_API_STATE>(a), P<CAMERA_API_CONFIG>(b), uint32_t(d));
}
uint32_t t7(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t d, uintptr_t e, uintptr_t f) {
    return s_capture(c, P<CAMERA_API_STATE>(a), P<uint32_t>(b), P<uint32_t>(d), uint32_t(e), uint32_t(f));
}
// The result of the stop is dropped, so the caller gets success even when the sequence ended
// early.
uint32_t t8(MSP_HANDLE c, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    s_stop_capture(c);
    return MSP_ERROR_NONE;
}
uint32_t t9(MSP_HANDLE c, uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    return camera_api_set_notify(side(c, 0), P<const CAMERA_NOTIFY_CLIENT>(a));
}
uint32_t t10(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t d, uintptr_t, uintptr_t) {
    return camera_api_get_capture_mode_info(side(c, 0), P<CAMERA_API_STATE>(a), P<CAMERA_API_CONFIG>(b),
                                            P<uint32_t>(d));
}
uint32_t none(MSP_HANDLE, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

// A function's position is its slot number, so entries must not be reordered. Slots without a
// stereo version hold none, which reports success and does nothing, so a call through them is
// harmless to the pair.
const CAMERA_API_FN STEREO_CAMERA_API_TABLE[CAMERA_API_SLOTS] = {
    t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, none, none, none, none, none, none,
};

MSP_ERROR_TYPE MSP_STEREOCAMERA_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    auto* p = static_cast<STEREO_CAMERA_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(STEREO_CAMERA_PRIVATE), 0, 0, 0, nullptr));
    if (!p) return MSP_ERROR_NO_MEMORY;
    // The whole block: a close after a failed open finds no handle.
    VKMM_OSAL_Memset(p, 0, sizeof *p);
    // The component is filled in only after the allocation has succeeded; on failure it is left
    // untouched.
    h->pCompPrivate = p;
    h->open = stereo_open;
    h->control = stereo_control;
    h->process = stereo_process;
    h->config = stereo_config;
    h->query = stereo_query;
    h->close = stereo_close;
    h->deInit = stereo_deinit;
    return MSP_ERROR_NONE;
}

// The signature, with a void pointer first, is the one CSI_SYNC_REQUEST needs: s_start_stream
// passes this function as the callback, along with the pair's handle.
uint32_t stereo_camera_set_camera_frame_rate(void* stereo, uint32_t camera, uint32_t word) {
    return config_word(side(stereo, camera), 32, word);
}

uint32_t stereo_api_set_frame_rate(MSP_HANDLE stereo, uint32_t n, uint32_t rate) {
    MSP_HANDLE cam = side(stereo, n);
    if (!cam) REFUSE();
    CHECK(config_word(cam, 32, rate));
    return MSP_ERROR_NONE;
}

uint32_t stereo_api_start_receiver(MSP_HANDLE stereo, uint32_t n) {
    MSP_HANDLE cam = side(stereo, n);
    if (!cam) REFUSE();
    SENSOR_MODE_RECORD m;
    VKMM_OSAL_Memset(&m, 0, sizeof m);
    CHECK(query(cam, 9, &m));
    // The first two 16-bit values of the mode record are read as the width and height for the
    // window below.
    const auto* v = reinterpret_cast<const uint16_t*>(&m);
    CHECK(config(cam, 23, nullptr));
    // The camera's current window.
    CHECK(window(cam, 0, v[0], v[1]));
    CHECK(config_byte(cam, 14, 1));
    // Although n names one camera, this start goes to both, and stereo_control refuses it unless
    // both are open.
    CHECK(stereo_control_of(stereo, 0, 0));
    return MSP_ERROR_NONE;
}

// Keeps the order of stop_camera_stream: index 16 for both kinds before index 15, each time 1
// before 0.
uint32_t stereo_api_stop_events(MSP_HANDLE stereo, uint32_t n) {
    MSP_HANDLE cam = side(stereo, n);
    if (!cam) REFUSE();
    for (uint8_t c : {uint8_t(1), uint8_t(0)}) CHECK(config_byte(cam, 16, c));
    for (uint8_t c : {uint8_t(1), uint8_t(0)}) CHECK(config_byte(cam, 15, c));
    return MSP_ERROR_NONE;
}

uint32_t stereo_api_stop_receiver(MSP_HANDLE stereo, uint32_t n) {
    MSP_HANDLE cam = side(stereo, n);
    if (!cam) REFUSE();
    CHECK(config_byte(cam, 16, 1));
    CHECK(config_word(cam, 18, 0));
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE stereo_camera_api_on_camera_event(MSP_HANDLE stereo, void* record, MSP_EVENT_TYPE ev, void*, void*) {
    STEREO_CAMERA_PRIVATE* p = priv(stereo);
    auto* r = static_cast<CAMERA_EVENT_RECORD*>(record);
    if (ev != MSP_DATA_EVENT || !p || !r) return MSP_ERROR_NONE;
    // Only a match with the right module counts as right; any other module number is taken as the
    // left camera.
    const uint32_t n = r->sensorModule == p->rightModule ? 1 : 0;
    MSP_HANDLE cam = n ? p->hCamRight : p->hCamLeft;
    if (!cam) return MSP_ERROR_NONE;
    uint32_t dummy = 0;
    // A record without a counter gets a local one that starts at 0 on each call, so the increments
    // below are harmless but do not last.
    uint32_t& counter = r->frameCounter ? *r->frameCounter : dummy;
    const uint8_t st = r->state;
    switch (r->kind) {
    case 0:
        if (st == 5 || st == 17) {
            sem(cam, 30, 2, 0);
        } else if (st == 11 || st == 14) {
            sem(cam, 30, 2, 0);
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "CAPTURE Sensor:%d FE EVENT:%d", int(n), int(counter));
            ++counter;
        }
        break;
    case 1:
        if (st == 4) {
            config(cam, 21, nullptr);
            // The first two frames, with counter 0 and 1, do not signal semaphore 3; the third,
            // with counter 2, is the first that does. Without a frame counter the value stays at 0
            // and the semaphore is not signalled.
            if (counter > 1) {
                sem(cam, 30, 3, 0);
                VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "VIDEO Sensor:%d FE EVENT:%d", int(n), int(counter));
            }
            ++counter;
        } else if (st == 5) {
            // The receiver is stopped before semaphore 1 is signalled, because stop_camera_stream
            // goes on with the next step as soon as its wait on that semaphore ends.
            stop_receiver_of(cam);
            sem(cam, 30, 1, 0);
        } else if (st == 11 || st == 14) {
            sem(cam, 30, 1, 0);
        } else if (st == 17) {
            config_word(cam, 18, 0);
            sem(cam, 29, 2, 0);
            sem(cam, 30, 1, 0);
        }
        break;
    case 2:
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, " Sensor No:%d  CSI FIFO OVERFLOW !!!!", int(n));
        // Recovers only the camera whose receiver overflowed; the other one is left running.
        camera_api_recover_receiver(cam);
        break;
    default: break;
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"
