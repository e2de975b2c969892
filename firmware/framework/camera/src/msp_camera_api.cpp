// The camera API: the procedures the camera pipe nodes run on one camera
// ("MSP.NEW_CAMERA"), each a fixed sequence of the camera's configs,
// controls and queries, and the camera's event handler, which releases the
// camera's frame semaphores by notification code and camera state.
//
// A procedure that fails part-way takes back what it set up: it disables
// and unregisters the notifications it enabled and registered, deletes the
// semaphores it created, stops the receiver it started and frees its
// records, then returns 2. Waits for a frame never last longer than
// CAMERA_API_FRAME_WAIT_MS of board time.
#define VKMM_OSAL_TRACE_FILE "msp_camera_api"
#include "camera_api_steps.h"

#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace camapi {

// Folds each failure code into MSP_ERROR_FAIL and refuses a null handle before the layer sees it,
// so callers compare against two values. The other helpers here all end in this function, query or
// control.
uint32_t config(MSP_HANDLE cam, uint32_t index, void* p) {
    if (!cam) return MSP_ERROR_FAIL;
    return MSP_config(cam, index, p) == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}
// The value travels as the address of this by-value parameter, which ends with the call. It
// therefore suits indexes whose word is consumed before MSP_config returns.
uint32_t config_word(MSP_HANDLE cam, uint32_t index, uint32_t w) { return config(cam, index, &w); }
uint32_t config_byte(MSP_HANDLE cam, uint32_t index, uint8_t b) { return config(cam, index, &b); }
uint32_t query(MSP_HANDLE cam, uint32_t index, void* p) {
    if (!cam) return MSP_ERROR_FAIL;
    return MSP_query(cam, index, p) == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}
uint32_t control(MSP_HANDLE cam, uint8_t target, uint32_t cmd, void* p) {
    if (!cam) return MSP_ERROR_FAIL;
    CAMERA_CONTROL_REQUEST r{target, p};
    return MSP_control(cam, cmd, &r) == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}
// Target 0 is the receiver. The procedures start it with command 0 and stop it with command 4, and
// both commands carry a 16-bit zero as their parameter.
uint32_t receiver(MSP_HANDLE cam, uint32_t cmd) {
    uint16_t zero = 0;
    return control(cam, 0, cmd, &zero);
}
// One request shape serves the whole semaphore group: 27 creates, 28 deletes, 30 releases and 31
// waits. For 31 the value is the wait in milliseconds; the other calls pass 0.
uint32_t sem(MSP_HANDLE cam, uint32_t index, uint8_t n, uint32_t value) {
    CAMERA_SEMAPHORE_REQUEST r{n, value};
    return config(cam, index, &r);
}
uint32_t state_of(MSP_HANDLE cam, uint8_t* st) { return query(cam, 11, st); }
uint32_t notify(MSP_HANDLE cam, uint8_t code, uint32_t value) {
    CAMERA_NOTIFY_REQUEST r{code, value};
    return config(cam, 8, &r);
}
// Config 9 first selects the stream that config 22 then works on. If the selection fails the
// function returns at once, because the window would otherwise land on whichever stream was
// selected before.
uint32_t window(MSP_HANDLE cam, uint32_t stream, uint32_t width, uint32_t height) {
    if (config_word(cam, 9, stream) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    CAMERA_WINDOW_REQUEST w{0, width, 0, height};
    return config(cam, 22, &w);
}
// Gain comes before exposure here, while camera_api_set_exposure_gain takes them the other way
// round. Both are plain 32-bit words, so the compiler won't notice a swap.
uint32_t exposure_gain(MSP_HANDLE cam, uint32_t gain, uint32_t exposure, uint8_t kind) {
    SENSOR_EXPOSURE_REQUEST e;
    // Fields not set below reach the sensor as zero instead of stack contents.
    VKMM_OSAL_Memset(&e, 0, sizeof e);
    e.gainStep = gain;
    e.exposure = exposure;
    e.flags = kind;
    return config(cam, 1, &e);
}
// The parameter n picks the stream: 0 for the caller's buffers, 1 for secondBuffer. Preview and
// preflash pass their w0 as count and w1 as line offset, whereas the captures pass count 1, w0 as
// line offset and w1 as word. The same two caller arguments thus mean different things in the two
// families.
uint32_t stream(MSP_HANDLE cam, uint32_t* buffers, uint32_t count, uint32_t lineOffset, uint32_t word, uint32_t n,
                uint8_t format, uint8_t flag) {
    CAMERA_STREAM_SETUP s{buffers, count, lineOffset, word, n, format, flag};
    return config(cam, 4, &s);
}

// Reads bytes 0 and 1 of the mode answer, with a copy because the bytes need not be aligned for a
// 16-bit load. The value is meaningful once copy_mode has filled the answer, so a mode procedure
// has to run before the streaming ones.
uint16_t width_of(const CAMERA_API_STATE* s) {
    uint16_t v;
    VKMM_OSAL_Memcpy(&v, s->modeAnswer, 2);
    return v;
}
uint16_t height_of(const CAMERA_API_STATE* s) {
    uint16_t v;
    VKMM_OSAL_Memcpy(&v, s->modeAnswer + 2, 2);
    return v;
}

// A missing configuration reads as 0, which the callers treat as their default case. The offset
// isn't checked and must lie inside aBytes; sys_word needs three more bytes behind it.
uint8_t sys_byte(const CAMERA_API_CONFIG* cfg, uint32_t at) { return cfg && cfg->sys ? cfg->sys->aBytes[at] : 0; }
uint32_t sys_word(const CAMERA_API_CONFIG* cfg, uint32_t at) {
    uint32_t v = 0;
    if (cfg && cfg->sys) VKMM_OSAL_Memcpy(&v, cfg->sys->aBytes + at, 4);
    return v;
}

// Either destination may be null and is then skipped. The record is read as consecutive 16-bit
// values: 0 is the width, 1 the height and 2 to 11 the ten sizes, so the order of the record's
// leading fields must not change.
void copy_mode(CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg, const SENSOR_MODE_RECORD& m, bool scaleTiming) {
    if (s) VKMM_OSAL_Memcpy(s->modeAnswer, &m, CAMERA_API_MODE_ANSWER_BYTES);
    if (!cfg) return;
    const auto* v = reinterpret_cast<const uint16_t*>(&m);
    cfg->mode.width = v[0];
    cfg->mode.height = v[1];
    cfg->mode.pixelClock = m.clockRate;
    // Whole frames per second become 8.8 fixed point: a rate limit of 15 is stored as 3840.
    cfg->mode.timing[0] = uint32_t(m.rateLimit) << 8;
    // With scaling, the line duration is turned into a whole-frame figure, line duration times
    // height over 100, rounded down. A duration of 1000 and a height of 2000 give 20000. Without
    // scaling, the duration of one line is stored.
    cfg->mode.timing[1] = scaleTiming ? m.lineDuration * v[1] / 100u : m.lineDuration;
    for (int k = 0; k < 10; ++k) cfg->mode.sizes[k] = v[2 + k];
}

void fill_flash_record(FLASH_CONFIG_RECORD* r, const CAMERA_FRAME_RECORD* f) {
    VKMM_OSAL_Memset(r, 0, sizeof *r);
    // Mode 0 marks a per-frame flash; camera_api_torch writes the same record with mode 1.
    r->mode = 0;
    r->flagB = (f->flags & CAMERA_FRAME_FLASH_B) ? 1 : 0;
    r->intensityB = f->b[0];
    r->durationB = f->b[1];
    // The b values don't map in numeric order: b[2] goes to wordB4, b[3] to wordB3 and b[4] to
    // wordB5. Keep the crossing when adding fields.
    r->wordB4 = f->b[2];
    r->wordB3 = f->b[3];
    r->wordB5 = f->b[4];
    r->flagA = (f->flags & CAMERA_FRAME_FLASH_A) ? 1 : 0;
    r->intensityA = f->a[0];
    r->durationA = f->a[1];
    r->wordA3 = f->a[2];
}

// A null record or one without a flash flag counts as success and leaves the flash configuration
// as it was, so callers can pass each frame's record without testing it first.
uint32_t apply_frame_settings(MSP_HANDLE cam, const CAMERA_FRAME_RECORD* f) {
    if (!f || !(f->flags & (CAMERA_FRAME_FLASH_A | CAMERA_FRAME_FLASH_B))) return MSP_ERROR_NONE;
    FLASH_CONFIG_RECORD r;
    fill_flash_record(&r, f);
    return config(cam, 3, &r);
}

// ---- what an operation set up ---------------------------------------------------------------

void Undo::created(uint8_t n) { sems |= uint8_t(1u << n); }
// The three masks hold one bit per semaphore or notification code, 0 to 3. The cast is needed
// because the complement is computed as an int: with sems at 0b1110, deleted(2) leaves 0b1010.
void Undo::deleted(uint8_t n) { sems &= uint8_t(~(1u << n)); }
void Undo::registered(uint8_t n) { regs |= uint8_t(1u << n); }
void Undo::unregistered(uint8_t n) { regs &= uint8_t(~(1u << n)); }
void Undo::enabled(uint8_t n) { ens |= uint8_t(1u << n); }
void Undo::disabled(uint8_t n) { ens &= uint8_t(~(1u << n)); }

// Undoes in the reverse order of dependence: the receiver stops first, then notifications are
// disabled, then unregistered, and last the semaphores go. That way the event handler is cut off
// before a semaphore it releases is deleted. Results are ignored so that one failure doesn't keep
// the rest from being taken back.
void Undo::rollback(MSP_HANDLE cam) {
    if (started) {
        stop_receiver_of(cam);
        started = false;
    }
    for (uint8_t n = 0; n < 4; ++n)
        if (ens & (1u << n)) config_byte(cam, 16, n);
    for (uint8_t n = 0; n < 4; ++n)
        if (regs & (1u << n)) config_byte(cam, 15, n);
    for (uint8_t n = 0; n < 4; ++n)
        if (sems & (1u << n)) sem(cam, 28, n, 0);
    // Clearing the masks makes a second rollback do nothing.
    sems = regs = ens = 0;
}

// The mark is set after success, so a rollback never deletes a semaphore that this call failed to
// create. The methods enable and reg follow the same rule.
uint32_t Undo::create(MSP_HANDLE cam, uint8_t n) {
    if (sem(cam, 27, n, 0) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    created(n);
    return MSP_ERROR_NONE;
}
// The mark goes before the call, so a deletion that fails is reported to the caller but not tried
// again by rollback. The methods disable and unreg do the same.
uint32_t Undo::remove(MSP_HANDLE cam, uint8_t n) {
    deleted(n);
    return sem(cam, 28, n, 0);
}
uint32_t Undo::enable(MSP_HANDLE cam, uint8_t n) {
    if (config_byte(cam, 14, n) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    enabled(n);
    return MSP_ERROR_NONE;
}
uint32_t Undo::disable(MSP_HANDLE cam, uint8_t n) {
    disabled(n);
    return config_byte(cam, 16, n);
}
// The code n must be 0 to 3, since it indexes kIndex unchecked. Code 1 takes its own branch
// because it alone carries a parameter, the line number; code 3, for instance, goes to config 26
// with a null parameter.
uint32_t Undo::reg(MSP_HANDLE cam, uint8_t n, uint32_t line) {
    // 1 the line event, 0 receiver event 1, 3 receiver event 0, 2 interrupt 8.
    static const uint8_t kIndex[4] = {13, 10, 24, 26};
    const uint32_t st = n == 1 ? config_word(cam, 10, line) : config(cam, kIndex[n], nullptr);
    if (st != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    registered(n);
    return MSP_ERROR_NONE;
}
uint32_t Undo::unreg(MSP_HANDLE cam, uint8_t n) {
    unregistered(n);
    return config_byte(cam, 15, n);
}

// The receiver stop of the stream stop and the clean-ups: the line
// notification off, contexts 1 and 0 off, the receiver stopped.
uint32_t stop_receiver_of(MSP_HANDLE cam) {
    // All four steps run even when an earlier one failed, and the result is a failure if any of
    // them failed. The event handler calls this too, so it must not wait on a frame.
    uint32_t st = config_byte(cam, 16, 1);
    if (config_word(cam, 18, 1) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    if (config_word(cam, 18, 0) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    if (receiver(cam, 4) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    return st;
}

// A frame wait: for `ms` (for ever is the layer's longest wait); false on
// expiry.
bool wait(MSP_HANDLE cam, uint8_t n, uint32_t ms) { return sem(cam, 31, n, ms) == MSP_ERROR_NONE; }

}  // namespace camapi

using namespace camapi;

namespace {

// Needs a label named failed in the enclosing function. C++ forbids a goto past an initialised
// variable that is still in scope at the label, so such variables are declared before the first
// STEP or inside a block of their own. The do-while form lets STEP stand unbraced between if and
// else.
#define STEP(expr)                                                       \
    do {                                                                 \
        if ((expr) != MSP_ERROR_NONE) {                                  \
            VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);    \
            goto failed;                                                 \
        }                                                                \
    } while (0)

// Leaves the function directly, without any rollback. Use it where the procedure has nothing set
// up yet; after that, STEP or a jump to the label is the right exit.
#define REFUSE()                                                         \
    do {                                                                 \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);        \
        return MSP_ERROR_FAIL;                                           \
    } while (0)

// Despite its name this is a bounded wait, so each frame wait using it can expire and needs a path
// for that.
constexpr uint32_t kForever = CAMERA_API_FRAME_WAIT_MS;
constexpr uint16_t kCaptureRate = 3840;   // 15 frames per second, 8.8

// The request is zeroed first, so the extra fields stay 0 unless the caller fills them afterwards,
// as camera_api_set_preview_mode does.
CAMERA_MODE_REQUEST mode_request(uint8_t kind, uint16_t rate, uint8_t field, uint32_t gain, uint32_t exposure,
                                 uint8_t expKind, uint8_t flag) {
    CAMERA_MODE_REQUEST m;
    VKMM_OSAL_Memset(&m, 0, sizeof m);
    m.kind = kind;
    m.rate = rate;
    m.fieldMode = field;
    m.exposure.gainStep = gain;
    m.exposure.exposure = exposure;
    m.exposure.flags = expKind;
    m.modeFlag = flag;
    return m;
}

uint32_t read_mode(MSP_HANDLE cam, uint32_t index, SENSOR_MODE_RECORD* m) {
    VKMM_OSAL_Memset(m, 0, sizeof *m);
    return query(cam, index, m);
}

// The mode record of the mode a request of `kind` asks for (camera query
// 10), whichever mode the sensor runs (SENSOR_MODE_RUNNING: the mode it
// runs), at the frame rate of the configuration when there is one.
uint32_t read_mode_of(MSP_HANDLE cam, const CAMERA_API_CONFIG* cfg, uint8_t kind, SENSOR_MODE_RECORD* m) {
    SENSOR_MODE_QUERY q;
    VKMM_OSAL_Memset(&q, 0, sizeof q);
    q.request.modeKind = kind;
    // Drops the low eight bits to reach the 8.8 form the mode requests use: 0x1E0000 becomes
    // 0x1E00, which is 30 frames per second. A null configuration gives a rate of 0.
    q.request.rate = uint16_t(sys_word(cfg, SYS_CONFIG_PORT_FRAME_RATE) >> 8);
    const uint32_t st = query(cam, 10, &q);
    // The record is copied whether or not the query succeeded, so the caller has to check the
    // status before using it.
    VKMM_OSAL_Memcpy(m, &q.record, sizeof *m);
    return st;
}

// Mode information into the caller's answer: width and height as words,
// the first twelve 16-bit values, the frame rate x 256.
uint32_t mode_answer(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t* answer) {
    SENSOR_MODE_RECORD m;
    if (read_mode_of(cam, nullptr, SENSOR_MODE_RUNNING, &m) != MSP_ERROR_NONE) REFUSE();
    const auto* v = reinterpret_cast<const uint16_t*>(&m);
    // The answer must hold nine words. Words 0 and 1 are width and height, the 24 copied bytes
    // fill words 2 to 7 with two 16-bit values each, and word 8 is the rate, 3840 for a limit of
    // 15.
    if (answer) {
        answer[0] = v[0];
        answer[1] = v[1];
        VKMM_OSAL_Memcpy(answer + 2, v, 24);
        answer[8] = uint32_t(m.rateLimit) << 8;
    }
    if (s && query(cam, 12, &s->sensorInfo) != MSP_ERROR_NONE) REFUSE();
    return MSP_ERROR_NONE;
}

void timeout_line(const char* what) { VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "%s", what); }

const char kFeTimeout[] = "\r\nSensor capture FE timeout ";
const char kStopTimeout[] = "\r\nSensor capture stop timeout ";
const char kFrameEndTimeout[] = "\r\nSensor capture Frame end timeout ";
const char kStreamStopTimeout[] = "\r\nSensor stream stop timeout ";
const char kPreflashTimeout[] = "\r\nSensor preflash frame timeout ";

// Records of `stride` bytes from a host sequence in the frame-record layout.
void build(uint8_t* out, uint32_t stride, const CAMERA_FRAME_RECORD* in, uint32_t n) {
    // The output holds one record more than the input, because record 0 is a lead-in frame; the
    // buffer must have room for stride times n + 1 bytes. Zeroing it first also means that input
    // and output must not overlap.
    VKMM_OSAL_Memset(out, 0, stride * (n + 1));
    auto at = [out, stride](uint32_t i) { return reinterpret_cast<CAMERA_FRAME_RECORD*>(out + i * stride); };
    for (uint32_t i = 1; i <= n; ++i) {
        const CAMERA_FRAME_RECORD& e = in[i - 1];
        CAMERA_FRAME_RECORD* o = at(i);
        if (e.flags & CAMERA_FRAME_EXPOSURE) {
            // Exposure is moved three records ahead of the frame that asked for it, while its
            // flash stays in place. Input frame 5 puts its exposure on record 2. Frames 1, 2 and 3
            // all land on record 0, where the last one that carries an exposure wins.
            CAMERA_FRAME_RECORD* t = at(i >= 3 ? i - 3 : 0);
            t->flags |= CAMERA_FRAME_EXPOSURE;
            t->kind = 3;
            t->gain = e.gain;
            t->exposure = e.exposure;
        }
        if (e.flags & CAMERA_FRAME_FLASH_B) {
            o->flags |= CAMERA_FRAME_FLASH_B;
            for (int k = 0; k < 5; ++k) o->b[k] = e.b[k];
        }
        if (e.flags & CAMERA_FRAME_FLASH_A) {
            o->flags |= CAMERA_FRAME_FLASH_A;
            for (int k = 0; k < 3; ++k) o->a[k] = e.a[k];
        }
        o->frames = e.frames;
    }
    // The lead-in lasts exactly one frame, whatever the input says.
    at(0)->frames = 1;
}

}  // namespace

extern "C" {

// Also accepts a null configuration, which gives kind 0, rate 0 and no stream flag.
void camera_api_fill_mode(CAMERA_API_STATE* s, const CAMERA_API_CONFIG* cfg) {
    if (!s) return;
    uint8_t kind = 0;
    if (sys_byte(cfg, SYS_CONFIG_SYSTEM_SWITCH5A)) kind = 1;
    const uint8_t exp = sys_byte(cfg, SYS_CONFIG_3A_EXPOSURE_MODE);
    // Later tests override earlier ones: exposure mode 5 or 8 replaces the kind 1 chosen by the
    // switch byte.
    if (exp == 5) kind = 2;
    if (exp == 8) kind = 3;
    s->modeKind = kind;
    s->rate = uint16_t(sys_word(cfg, SYS_CONFIG_PORT_FRAME_RATE) >> 8);
    const uint8_t cm = sys_byte(cfg, SYS_CONFIG_CAMERA_MODE);
    s->streamFlag = (cm == 8 || cm == 14) ? 1 : 0;
    s->extraWords[0] = s->extraWords[1] = 0;
}

void camera_api_build_flash_sequence(CAMERA_FRAME_RECORD* out, const CAMERA_FRAME_RECORD* in, uint32_t n) {
    // A null input is accepted with n = 0 and yields the lead-in record alone.
    if (!out || (!in && n)) return;
    build(reinterpret_cast<uint8_t*>(out), sizeof(CAMERA_FRAME_RECORD), in, n);
}

uint32_t camera_api_set_preview_mode(MSP_HANDLE cam, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg) {
    if (!cam || !s || !cfg) REFUSE();
    // The state keeps this pointer, and the stream and capture procedures later read bufferWord
    // through it, so the configuration has to outlive them.
    s->config = cfg;
    camera_api_fill_mode(s, cfg);
    s->modeField = 3;
    s->torch = 0;
    CAMERA_RATE_LIMITS none{0, 0};
    CAMERA_MODE_REQUEST m = mode_request(s->modeKind, s->rate, 3, cfg->previewGain, cfg->previewExposure,
                                         cfg->previewKind, 0);
    m.extraByte = s->streamFlag;
    // The second extra word is split into its low and high halves. camera_api_fill_mode has just
    // cleared both words, so these fields are 0 unless that function changes.
    m.extraWord = s->extraWords[0];
    m.extra16[0] = uint16_t(s->extraWords[1]);
    m.extra16[1] = uint16_t(s->extraWords[1] >> 16);
    SENSOR_MODE_RECORD rec;
    // The order matters and each call depends on the one before: the rate limits are cleared, the
    // mode is set, then the mode is read back. The read-back gives the geometry that width_of and
    // height_of supply to the streaming procedures.
    if (config(cam, 36, &none) != MSP_ERROR_NONE || config(cam, 0, &m) != MSP_ERROR_NONE ||
        read_mode(cam, 9, &rec) != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Camera Lens init failed\r\n");
        return MSP_ERROR_FAIL;
    }
    copy_mode(s, cfg, rec, false);
    return MSP_ERROR_NONE;
}

// The answer comes from the mode the sensor is running; cfg is accepted for the table's sake and
// not read.
uint32_t camera_api_get_mode_info(MSP_HANDLE cam, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg, uint32_t* answer) {
    if (!cam || !s) REFUSE();
    (void)cfg;
    return mode_answer(cam, s, answer);
}

// Gives the same answer as camera_api_get_mode_info, from the running mode.
uint32_t camera_api_get_capture_mode_info(MSP_HANDLE cam, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg,
                                          uint32_t* answer) {
    if (!cam || !s) REFUSE();
    (void)cfg;
    return mode_answer(cam, s, answer);
}

// Sets up both streams, then the notifications, then the state, and starts the receiver near the
// end. On success the semaphore and registrations stay in force for camera_api_stop_stream, which
// has to list the same ones; change the two together.
uint32_t camera_api_start_stream(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t* first, uint32_t w0, uint32_t w1) {
    if (!cam || !s || !first) REFUSE();
    Undo u;
    const uint32_t width = width_of(s), height = height_of(s);
    const uint32_t bufferWord = s->config ? s->config->bufferWord : 0;
    s->modeKind = 0;
    // Semaphore 3 is the one the event handler releases for line events in state 4.
    STEP(u.create(cam, 3));
    STEP(stream(cam, first, w0, w1, 1, 0, s->modeField, 0));
    STEP(window(cam, 0, width, height));
    STEP(stream(cam, s->secondBuffer, w0, bufferWord, 1, 1, 0, 0));
    STEP(window(cam, 1, width, height));
    STEP(u.reg(cam, 2));
    STEP(u.reg(cam, 1, 2));
    STEP(u.enable(cam, 1));
    STEP(u.enable(cam, 2));
    // State 4 is set before the receiver starts, so the first line event already finds the handler
    // in its streaming branch.
    STEP(config_byte(cam, 20, 4));
    STEP(config_word(cam, 17, 1));
    // Marked before the call, so a start that fails half-way is still followed by a receiver stop
    // in the rollback.
    u.started = true;
    STEP(receiver(cam, 0));
    // The same control restarts the preview in camera_api_power_cycle. It comes last, when the
    // receiver is already running.
    STEP(control(cam, 1, 0, nullptr));
    return MSP_ERROR_NONE;
failed:
    u.rollback(cam);
    return MSP_ERROR_FAIL;
}

// Disables before it unregisters and ends at the first failure. camera_api_stop_stream still has
// its marks set at that point, so its rollback goes through the closing again.
uint32_t camera_api_close_stream_notifications(MSP_HANDLE cam) {
    for (uint8_t n : {uint8_t(1), uint8_t(0)})
        if (config_byte(cam, 16, n) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    for (uint8_t n : {uint8_t(2), uint8_t(1), uint8_t(0)})
        if (config_byte(cam, 15, n) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    return MSP_ERROR_NONE;
}

uint32_t camera_api_stop_stream(MSP_HANDLE cam, CAMERA_API_STATE* s) {
    if (!cam || !s) REFUSE();
    // Undo lives for one call, so what the stream start left behind is marked by hand here;
    // otherwise a failure would leave it in place.
    Undo u;
    // The stream start's registrations: the line event, interrupt 8.
    u.registered(1);
    u.registered(2);
    u.enabled(1);
    u.enabled(2);
    u.created(3);
    if (s->torch) {
        STEP(control(cam, 3, 4, nullptr));
        // Cleared after the control succeeded, so a failed attempt can be repeated.
        s->torch = 0;
    }
    // Semaphore 1 will report that the receiver was stopped, semaphore 2 the frame end after it.
    STEP(u.create(cam, 2));
    STEP(u.create(cam, 1));
    STEP(u.disable(cam, 1));
    STEP(u.unreg(cam, 1));
    STEP(u.reg(cam, 1, height_of(s) / 2));
    STEP(u.reg(cam, 0));
    // In state 5 the next line event stops the receiver and the next frame
    // end completes the stop.
    STEP(config_byte(cam, 20, 5));
    STEP(u.enable(cam, 1));
    // The handler, in state 5, stops the receiver at the line event and then releases semaphore 1.
    if (!wait(cam, 1, kForever)) {
        timeout_line(kStreamStopTimeout);
        goto timedout;
    }
    // The frame-end notification is enabled once the receiver stop is confirmed, so an earlier
    // frame end can't satisfy the next wait.
    STEP(u.enable(cam, 0));
    if (!wait(cam, 2, kForever)) {
        timeout_line(kStreamStopTimeout);
        goto timedout;
    }
    STEP(camera_api_close_stream_notifications(cam));
    // The closing call bypassed the Undo methods, so the marks are cleared here; a later failure
    // then deletes the remaining semaphores and nothing else.
    u.ens = u.regs = 0;
    STEP(u.remove(cam, 3));
    STEP(u.remove(cam, 2));
    STEP(u.remove(cam, 1));
    return MSP_ERROR_NONE;
timedout:
    // The stop was not confirmed, so the rollback is told to stop the receiver itself before it
    // falls through the common clean-up.
    u.started = true;
failed:
    u.rollback(cam);
    return MSP_ERROR_FAIL;
}

uint32_t camera_api_power_cycle(MSP_HANDLE cam, CAMERA_API_STATE* s) {
    if (!cam) REFUSE();
    // The results of the power and mode configs are ignored; the restart control further down
    // decides what the procedure returns.
    config(cam, 35, nullptr);
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Camera Power OFF\r\n");
    VKMM_OSAL_SleepTask(500);
    config(cam, 34, nullptr);
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Camera Power ON\r\n");
    VKMM_OSAL_SleepTask(500);
    // The mode in force again (the caller's mode fields when it gives them).
    SENSOR_MODE_REQUEST r;
    VKMM_OSAL_Memset(&r, 0, sizeof r);
    // The state is optional here. Without it, config 33 receives a null request.
    if (s) {
        r.rate = s->rate;
        r.modeKind = s->modeKind;
        r.restart = s->extraWords[0];
        r.lastByte = uint8_t(s->streamFlag);
    }
    config(cam, 33, s ? &r : nullptr);
    // The status is kept across the sleep, so the delay applies to a failed restart as well.
    const uint32_t st = control(cam, 1, 0, nullptr);
    VKMM_OSAL_SleepTask(100);
    if (st != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Camera preview restart failed\r\n");
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

uint32_t camera_api_set_exposure_gain(MSP_HANDLE cam, uint32_t exposure, uint32_t gain) {
    if (!cam) REFUSE();
    if (exposure_gain(cam, gain, exposure, 3) != MSP_ERROR_NONE) REFUSE();
    return MSP_ERROR_NONE;
}

uint32_t camera_api_set_capture_mode(MSP_HANDLE cam, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg, uint32_t hs) {
    if (!cam || !s || !cfg) REFUSE();
    s->config = cfg;
    // Two kinds are in play. The local one goes to the camera and ranges over 5 to 8; s->modeKind
    // is 5 or 6 and chooses between the HQ and HS procedures. With hs = 0 and exposure mode 8 the
    // camera gets 8 while the state holds 5. A non-zero hs overrides the exposure mode.
    uint8_t kind = 5;
    const uint8_t exp = sys_byte(cfg, SYS_CONFIG_3A_EXPOSURE_MODE);
    if (hs) kind = 6;
    else if (exp == 5) kind = 7;
    else if (exp == 8) kind = 8;
    s->modeKind = hs ? 6 : 5;
    const bool second = sys_byte(cfg, SYS_CONFIG_SELECTED_SENSOR) == 2;
    // Gain and exposure with which camera_api_preflash sets its mode; they depend on the selected
    // sensor.
    s->preflash[0] = second ? 15 : 35;
    s->preflash[1] = second ? 60000 : 76000;
    s->modeField = 3;
    s->rate = kCaptureRate;
    s->frameIndex = 0;
    s->torch = 0;
    s->modeFlag = 0;
    CAMERA_MODE_REQUEST m = mode_request(kind, kCaptureRate, 3, cfg->captureGain, cfg->captureExposure, 3, 0);
    SENSOR_MODE_RECORD rec;
    if (config(cam, 0, &m) != MSP_ERROR_NONE || read_mode(cam, 9, &rec) != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Camera init failed\r\n");
        return MSP_ERROR_FAIL;
    }
    copy_mode(s, cfg, rec, false);
    return MSP_ERROR_NONE;
}

// Handles the frame records one by one. The first pass, from state 9 or 11, sets up streams,
// semaphores and notifications and moves to state 14; the following passes, and later calls, reuse
// them. Success leaves them in place for camera_api_stop_capture_hq.
uint32_t camera_api_capture_hq(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t* first, uint32_t w0, uint32_t w1) {
    if (!cam || !s || !first) REFUSE();
    Undo u;
    uint8_t state = 0;
    const uint32_t width = width_of(s), height = height_of(s);
    const uint32_t bufferWord = s->config ? s->config->bufferWord : 0;
    const uint32_t count = s->settings.count;
    // camera_api_stop_capture tests for this value to choose the matching stop.
    s->modeKind = 5;
    if (state_of(cam, &state) != MSP_ERROR_NONE) REFUSE();
    if (!count || !s->settings.records) REFUSE();
    // The index lives in the state and not in a local variable because camera_api_flash_step picks
    // its record by it.
    s->frameIndex = 0;
    while (s->frameIndex < count) {
        const CAMERA_FRAME_RECORD* f = &s->settings.records[s->frameIndex];
        const bool flash = (f->flags & (CAMERA_FRAME_FLASH_A | CAMERA_FRAME_FLASH_B)) != 0;
        if (state == 11 || state == 9) {
            STEP(config_byte(cam, 20, 11));
            STEP(u.create(cam, 2));
            STEP(u.create(cam, 0));
            STEP(stream(cam, first, 1, w0, w1, 0, s->modeField, s->modeFlag));
            STEP(window(cam, 0, width, height));
            // A zero first buffer entry is carried over to the second stream, so both streams
            // start with the same entry.
            if (first[0] == 0 && s->secondBuffer) s->secondBuffer[0] = 0;
            STEP(stream(cam, s->secondBuffer, 1, bufferWord, w1, 1, 0, 0));
            STEP(window(cam, 1, width, height));
            STEP(notify(cam, 1, 0));
            STEP(u.reg(cam, 3));
            STEP(u.reg(cam, 0));
            STEP(u.enable(cam, 3));
            STEP(u.enable(cam, 0));
            STEP(config_word(cam, 17, 1));
            u.started = true;
            STEP(receiver(cam, 0));
            STEP(apply_frame_settings(cam, f));
            STEP(sem(cam, 29, 0, 0));
            if (f->flags & CAMERA_FRAME_EXPOSURE) STEP(exposure_gain(cam, f->gain, f->exposure, 3));
            // Semaphore 0 is released at a frame start, so a flash fired right after this wait is
            // timed from that start.
            if (!wait(cam, 0, kForever)) goto timedout;
            if (flash) STEP(control(cam, 3, 0, nullptr));
            STEP(config_byte(cam, 20, 14));
            STEP(sem(cam, 29, 0, 0));
            // The local copy follows the state just set, so the next pass takes the other branch
            // without asking the camera again.
            state = 14;
        } else if (state == 14) {
            STEP(sem(cam, 29, 2, 0));
            STEP(u.enable(cam, 0));
            STEP(u.enable(cam, 3));
            // A single frame requested in state 14 comes from a later call, since a first pass
            // with one record ends the loop. Contexts 1 and 0 were turned off at the end of the
            // previous call and are turned on again here.
            if (count == 1) {
                STEP(notify(cam, 1, 0));
                STEP(config_word(cam, 17, 1));
                STEP(config_word(cam, 17, 0));
                if (!wait(cam, 0, kForever)) goto timedout;
            }
            if (f->flags & CAMERA_FRAME_EXPOSURE) STEP(exposure_gain(cam, f->gain, f->exposure, 3));
            STEP(apply_frame_settings(cam, f));
            if (flash) STEP(control(cam, 3, 0, nullptr));
            else STEP(sem(cam, 29, 0, 0));
        }
        STEP(notify(cam, 3, s->frameIndex));
        if (!wait(cam, 0, kForever)) goto timedout;
        ++s->frameIndex;
    }
    STEP(notify(cam, 4, 0));
    STEP(sem(cam, 29, 2, 0));
    STEP(config_word(cam, 18, 1));
    STEP(config_word(cam, 18, 0));
    // A missing frame end is traced here and does not fail the capture, unlike the waits inside
    // the loop.
    if (!wait(cam, 2, 300)) timeout_line(kFeTimeout);
    STEP(query(cam, 16, s->lastStamp));
    STEP(sem(cam, 29, 0, 0));
    STEP(sem(cam, 29, 2, 0));
    // Notifications are turned off between calls but stay registered, and the semaphores stay too;
    // the state 14 branch enables them again.
    STEP(u.disable(cam, 3));
    STEP(u.disable(cam, 0));
    return MSP_ERROR_NONE;
timedout:
    timeout_line(kFeTimeout);
failed:
    u.rollback(cam);
    s->frameIndex = 0;
    return MSP_ERROR_FAIL;
}

// State 13 means the first call, which sets everything up and moves to state 15. Each later call
// finds state 15, exchanges the first stream's buffers and takes one more frame. Other states are
// refused before anything is set up.
uint32_t camera_api_capture_hs(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t* first, uint32_t w0, uint32_t w1) {
    if (!cam || !s || !first) REFUSE();
    Undo u;
    uint8_t state = 0;
    uint32_t limit = 0;
    const uint32_t width = width_of(s), height = height_of(s);
    const uint32_t bufferWord = s->config ? s->config->bufferWord : 0;
    s->modeKind = 6;
    if (state_of(cam, &state) != MSP_ERROR_NONE) REFUSE();
    if (state == 13) {
        STEP(u.create(cam, 2));
        STEP(u.create(cam, 1));
        STEP(stream(cam, first, 1, w0, w1, 0, s->modeField, 0));
        STEP(window(cam, 0, width, height));
        STEP(stream(cam, s->secondBuffer, 1, bufferWord, w1, 1, 0, 0));
        STEP(window(cam, 1, width, height));
        STEP(u.enable(cam, 0));
        // The line event at mid-frame drives semaphore 1, the frame end drives semaphore 2.
        STEP(u.reg(cam, 1, height / 2));
        STEP(u.reg(cam, 0));
        STEP(u.enable(cam, 1));
        STEP(config(cam, 11, &limit));
        STEP(u.enable(cam, 1));
        STEP(sem(cam, 29, 2, 0));
        STEP(sem(cam, 29, 1, 0));
        STEP(config_word(cam, 17, 1));
        u.started = true;
        STEP(receiver(cam, 0));
        if (!wait(cam, 1, kForever)) goto timedout;
        STEP(config(cam, 12, &limit));
        // This can span several frames: in states 13 and 15 the handler releases semaphore 2 once
        // its frame counter exceeds frameTimeFactor.
        if (!wait(cam, 2, kForever)) goto timedout;
        // A modeFlag of 1 lets one further frame pass before the capture counts as running.
        if (s->modeFlag == 1 && !wait(cam, 2, kForever)) goto timedout;
        STEP(config_byte(cam, 20, 15));
    } else if (state == 15) {
        STEP(sem(cam, 29, 2, 0));
        STEP(stream(cam, first, 1, w0, w1, 0, s->modeField, 0));
        STEP(config(cam, 11, &limit));
        STEP(config(cam, 12, &limit));
        if (s->modeFlag != 1) STEP(config_byte(cam, 14, 1));
    } else {
        return MSP_ERROR_FAIL;
    }
    STEP(sem(cam, 29, 1, 0));
    // An expired line wait is traced and the call goes on; the frame-end wait below is the one
    // that fails it.
    if (!wait(cam, 1, kForever)) timeout_line(kFeTimeout);
    STEP(query(cam, 16, s->lastStamp));
    STEP(notify(cam, 3, 0));
    STEP(sem(cam, 29, 2, 0));
    if (!wait(cam, 2, kForever)) goto timedout;
    STEP(config_byte(cam, 16, 1));
    return MSP_ERROR_NONE;
timedout:
    timeout_line(kFeTimeout);
    // A capture running since an earlier call is taken back as a whole.
    if (state == 15) {
        // This call's Undo knows nothing of the set-up made in state 13, so the marks are restored
        // by hand before the rollback. Keep the list in step with that branch.
        u.started = true;
        u.registered(0);
        u.registered(1);
        u.enabled(0);
        u.enabled(1);
        u.created(1);
        u.created(2);
    }
failed:
    u.rollback(cam);
    return MSP_ERROR_FAIL;
}

uint32_t camera_api_start_capture(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t* first, uint32_t w0, uint32_t w1) {
    if (!s) REFUSE();
    // Kinds other than 6 go to the HQ capture. Each capture writes its own kind into the state, so
    // the stop that follows finds the matching partner.
    return s->modeKind == 6 ? camera_api_capture_hs(cam, s, first, w0, w1)
                            : camera_api_capture_hq(cam, s, first, w0, w1);
}

uint32_t camera_api_stop_capture_hs(MSP_HANDLE cam, CAMERA_API_STATE* s) {
    if (!cam || !s) REFUSE();
    // Collects failures of the torch and receiver controls; the other results are ignored and
    // expired waits are traced.
    uint32_t st = MSP_ERROR_NONE;
    if (s->torch) {
        if (control(cam, 3, 4, nullptr) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
        s->torch = 0;
    }
    sem(cam, 29, 1, 0);
    sem(cam, 29, 2, 0);
    config_byte(cam, 14, 1);
    config_byte(cam, 20, 16);
    // In state 16 the handler turns both contexts off at the line event and then releases
    // semaphore 1, so the receiver below stops with its contexts already off. The state is
    // therefore set before this wait.
    if (!wait(cam, 1, 2000)) timeout_line(kStopTimeout);
    if (receiver(cam, 4) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    if (!wait(cam, 2, 800)) timeout_line(kFrameEndTimeout);
    // The clean-up runs whole whatever failed before.
    config_byte(cam, 16, 0);
    // Each notification is unregistered before the semaphore it releases is deleted: code 1 with
    // semaphore 1, code 0 with semaphore 2.
    config_byte(cam, 15, 1);
    sem(cam, 28, 1, 0);
    config_byte(cam, 15, 0);
    sem(cam, 28, 2, 0);
    if (st != MSP_ERROR_NONE) REFUSE();
    return MSP_ERROR_NONE;
}

uint32_t camera_api_stop_capture_hq(MSP_HANDLE cam, CAMERA_API_STATE* s) {
    if (!cam || !s) REFUSE();
    uint8_t state = 0;
    if (s->torch) {
        if (control(cam, 3, 4, nullptr) != MSP_ERROR_NONE) REFUSE();
        s->torch = 0;
    }
    if (state_of(cam, &state) != MSP_ERROR_NONE) REFUSE();
    // The capture is already ended in these states, so a repeated stop succeeds without touching
    // the receiver or the semaphores.
    if (state == 9 || state == 17) return MSP_ERROR_NONE;
    // The state changes before the receiver stops, so events that still arrive take the handler's
    // state 17 branch.
    uint32_t st = config_byte(cam, 20, 17);
    if (receiver(cam, 4) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    // Code 3 feeds semaphore 0 and code 0 feeds semaphore 2; each is unregistered before its
    // semaphore goes.
    config_byte(cam, 15, 3);
    sem(cam, 28, 0, 0);
    config_byte(cam, 15, 0);
    sem(cam, 28, 2, 0);
    s->frameIndex = 0;
    if (st != MSP_ERROR_NONE) REFUSE();
    return MSP_ERROR_NONE;
}

uint32_t camera_api_stop_capture(MSP_HANDLE cam, CAMERA_API_STATE* s) {
    if (!s) REFUSE();
    // Anything but kind 5 goes to the HS stop, the opposite default to camera_api_start_capture.
    return s->modeKind == 5 ? camera_api_stop_capture_hq(cam, s) : camera_api_stop_capture_hs(cam, s);
}

uint32_t camera_api_set_notify(MSP_HANDLE cam, const CAMERA_NOTIFY_CLIENT* client) {
    if (!cam || !client) REFUSE();
    if (config(cam, 7, const_cast<CAMERA_NOTIFY_CLIENT*>(client)) != MSP_ERROR_NONE) REFUSE();
    return MSP_ERROR_NONE;
}

uint32_t camera_api_get_flash_info(MSP_HANDLE cam, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg,
                                   CAMERA_FLASH_INFO* flash, uint32_t* geometry) {
    if (!cam || !s || !flash) REFUSE();
    (void)cfg;
    SENSOR_MODE_RECORD m;
    if (read_mode_of(cam, nullptr, SENSOR_MODE_RUNNING, &m) != MSP_ERROR_NONE) REFUSE();
    // Geometry is optional and needs 13 words: the twelve 16-bit values each widened to a word,
    // then the rate in 8.8. The layout differs from mode_answer, which packs two values into a
    // word.
    if (geometry) {
        const auto* v = reinterpret_cast<const uint16_t*>(&m);
        for (int k = 0; k < 12; ++k) geometry[k] = v[k];
        geometry[12] = uint32_t(m.rateLimit) << 8;
    }
    VKMM_OSAL_Memset(flash, 0, sizeof *flash);
    const FLASH_INFO* info = nullptr;
    // A camera without a flash is a normal answer: kind 2 and success. The sensor information
    // isn't refreshed on this path.
    if (query(cam, 4, &info) != MSP_ERROR_NONE || !info) {
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "Missing Camera FLASH module\r\n");
        flash->kind = 2;
        return MSP_ERROR_NONE;
    }
    flash->word = info->w0;
    // Kinds above 2 are reported as 2, the same value as for a missing module.
    flash->kind = info->w1 <= 2 ? info->w1 : 2;
    if (query(cam, 12, &s->sensorInfo) != MSP_ERROR_NONE) REFUSE();
    return MSP_ERROR_NONE;
}

uint32_t camera_api_get_camera_info(MSP_HANDLE cam, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg) {
    if (!cam || !s || !cfg) REFUSE();
    // The flash capture's mode, the capture kind, while the sensor may
    // still run the preview's.
    SENSOR_MODE_RECORD m;
    if (read_mode_of(cam, cfg, 5, &m) != MSP_ERROR_NONE) REFUSE();
    copy_mode(s, cfg, m, true);
    // The flag is 0 for flash mode 1 and otherwise 1. Together with the kind and rate below it
    // goes into the mode request of camera_api_preflash, so this procedure belongs before the
    // preflash.
    s->modeFlag = sys_byte(cfg, SYS_CONFIG_FLASH_MODE) == 1 ? 0 : 1;
    s->captureInfoKind = 5;
    s->captureInfoRate = kCaptureRate;
    const FLASH_INFO* info = nullptr;
    // A missing flash is traced without failing the call.
    if (query(cam, 4, &info) != MSP_ERROR_NONE || !info)
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "NO Camera FLASH module\r\n");
    return MSP_ERROR_NONE;
}

// Runs the expanded frame sequence with the receiver on, in step with the event handler through a
// phase record they share. On success it tears down its whole set-up and leaves the camera in
// state 11, from which camera_api_capture_hq sets up afresh. A count of 0 runs the lead-in frame
// alone.
uint32_t camera_api_preflash(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t* first, uint32_t w0, uint32_t w1) {
    if (!cam || !s || !first) REFUSE();
    const uint32_t n = s->settings.count;
    if (n > CAMERA_PREFLASH_MAX) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Preflash sequence number of frames > 10 :%d \r\n", int(n));
        return MSP_ERROR_FAIL;
    }
    if (n && !s->settings.records) REFUSE();
    Undo u;
    const uint32_t width = width_of(s), height = height_of(s);
    const uint32_t bufferWord = s->config ? s->config->bufferWord : 0;
    // The records and, behind them, the flash phase record.
    const uint32_t bytes = (n + 1) * CAMERA_PREFLASH_RECORD_BYTES + sizeof(CAMERA_FLASH_PHASE);
    // One block holds n + 1 records and then the phase record; with n = 10 the phase follows 11
    // records. From here on every exit must free the block, so REFUSE no longer fits.
    auto* mem = static_cast<uint8_t*>(VKMM_OSAL_Malloc(bytes, 0, 0, 0, nullptr));
    if (!mem) REFUSE();
    build(mem, CAMERA_PREFLASH_RECORD_BYTES, s->settings.records, n);
    auto* phase = reinterpret_cast<CAMERA_FLASH_PHASE*>(mem + (n + 1) * CAMERA_PREFLASH_RECORD_BYTES);
    // Phase 1 makes the handler expect a line event first.
    phase->phase = 1;
    phase->count = 0;
    auto rec = [mem](uint32_t k) {
        return reinterpret_cast<const CAMERA_FRAME_RECORD*>(mem + k * CAMERA_PREFLASH_RECORD_BYTES);
    };
    CAMERA_MODE_REQUEST m = mode_request(s->captureInfoKind, s->captureInfoRate, s->modeField, s->preflash[0],
                                         s->preflash[1], 3, s->modeFlag);
    STEP(u.create(cam, 1));
    STEP(u.create(cam, 2));
    STEP(u.create(cam, 0));
    // Hands the phase record's address to the camera as a 32-bit word; the handler reads it back
    // from the event's userWord. The memory must stay valid while events can still reach the
    // handler in state 7 or 8.
    STEP(config_word(cam, 25, uint32_t(uintptr_t(phase))));
    STEP(config(cam, 0, &m));
    STEP(stream(cam, first, w0, w1, 1, 0, s->modeField, 0));
    STEP(window(cam, 0, width, height));
    STEP(stream(cam, s->secondBuffer, w0, bufferWord, 1, 1, 0, 0));
    STEP(window(cam, 1, width, height));
    STEP(u.reg(cam, 1, height / 2));
    STEP(u.reg(cam, 0));
    STEP(u.reg(cam, 3));
    STEP(u.enable(cam, 1));
    STEP(u.enable(cam, 0));
    STEP(u.enable(cam, 3));
    STEP(notify(cam, 1, 0));
    // State 8 sends the handler's events to flash_phase, so it is set before the receiver starts.
    STEP(config_byte(cam, 20, 8));
    STEP(sem(cam, 29, 1, 0));
    STEP(sem(cam, 29, 2, 0));
    STEP(sem(cam, 29, 0, 0));
    STEP(config_word(cam, 17, 1));
    u.started = true;
    STEP(receiver(cam, 0));
    {
        // The frame start that follows a frame's end, once the flash was
        // fired at it: the last frame's wait for it is then over.
        bool started = false;
        for (uint32_t k = 0; k <= n; ++k) {
            const CAMERA_FRAME_RECORD* r = rec(k);
            const bool flash = (r->flags & (CAMERA_FRAME_FLASH_A | CAMERA_FRAME_FLASH_B)) != 0;
            for (uint32_t f = 0; f < r->frames; ++f) {
                STEP(apply_frame_settings(cam, r));
                // True for the final frame of the final record, whose end of sequence is announced
                // before its line event.
                if (k == n && f + 1 == r->frames) {
                    if (!started && !wait(cam, 0, kForever)) goto timedout;
                    STEP(notify(cam, 4, 0));
                }
                started = false;
                // Each frame takes two waits, first the mid-frame line on semaphore 1 and then the
                // frame end on semaphore 2, matching the alternation in flash_phase.
                if (!wait(cam, 1, kForever)) goto timedout;
                // Exposure and the frame notice go out once per record, on its first frame.
                // Subtracting 1 turns the record number into the caller's index, since record 0 is
                // the lead-in: record 1 reports 0.
                if (f == 0) {
                    if (r->flags & CAMERA_FRAME_EXPOSURE) STEP(exposure_gain(cam, r->gain, r->exposure, 3));
                    if (k > 0) STEP(notify(cam, 3, k - 1));
                }
                if (!wait(cam, 2, kForever)) goto timedout;
                STEP(sem(cam, 29, 0, 0));
                // The step's statistics come from the frame after the next
                // (the next frame's event 3 asks for them). The generator
                // times the pulse from a frame start, as the capture fires
                // it: its delay is the frame period less the exposure and it
                // lasts the exposure and the read-out, so that fired at the
                // next frame's start it lights that frame's successor whole.
                if (f == 0 && flash) {
                    if (!wait(cam, 0, kForever)) goto timedout;
                    STEP(control(cam, 3, 0, nullptr));
                    started = true;
                }
            }
        }
    }
    if (!wait(cam, 1, kForever)) goto timedout;
    // The handler sets phase 3 itself at the line event; writing it again makes sure the coming
    // frame end is accepted.
    phase->phase = 3;
    STEP(config_word(cam, 18, 1));
    STEP(config_word(cam, 18, 0));
    if (!wait(cam, 2, kForever)) goto timedout;
    // The receiver stops with the sequence: the capture that follows sets
    // up its streams and windows, which a running receiver refuses.
    STEP(receiver(cam, 4));
    for (uint8_t c : {uint8_t(0), uint8_t(3), uint8_t(1)}) {
        STEP(u.disable(cam, c));
        STEP(u.unreg(cam, c));
    }
    STEP(u.remove(cam, 1));
    STEP(u.remove(cam, 2));
    STEP(u.remove(cam, 0));
    {
        // The receiver has already been stopped above, so a failure in the steps below need not
        // stop it again.
        u.started = false;
        // Leaves the sensor in capture kind 5 at 15 frames per second, ready for the HQ capture
        // that starts from state 11.
        CAMERA_MODE_REQUEST end = mode_request(5, kCaptureRate, 3, 25, 25000, 3, 0);
        STEP(config(cam, 0, &end));
        STEP(config_byte(cam, 20, 11));
    }
    VKMM_OSAL_Free(mem);
    return MSP_ERROR_NONE;
timedout:
    timeout_line(kPreflashTimeout);
failed:
    u.rollback(cam);
    // Withdraws the phase record's address before the memory is freed. The rollback has already
    // disabled the notifications by then.
    config_word(cam, 25, 0);
    VKMM_OSAL_Free(mem);
    return MSP_ERROR_FAIL;
}

uint32_t camera_api_end_flash(MSP_HANDLE cam, CAMERA_API_STATE* s) {
    if (!cam || !s) REFUSE();
    uint8_t state = 0;
    if (state_of(cam, &state) != MSP_ERROR_NONE) REFUSE();
    // Nothing is left to end in these states, so a second call succeeds at once.
    if (state == 9 || state == 17) return MSP_ERROR_NONE;
    if (config_byte(cam, 20, 9) != MSP_ERROR_NONE || control(cam, 3, 4, nullptr) != MSP_ERROR_NONE) REFUSE();
    s->frameIndex = 0;
    return MSP_ERROR_NONE;
}

uint32_t camera_api_flash_step(MSP_HANDLE cam, CAMERA_API_STATE* s) {
    if (!cam || !s) REFUSE();
    // No records, or an index past the last one, is a success with nothing applied.
    if (!s->settings.records || s->frameIndex >= s->settings.count) return MSP_ERROR_NONE;
    if (apply_frame_settings(cam, &s->settings.records[s->frameIndex]) != MSP_ERROR_NONE) REFUSE();
    return MSP_ERROR_NONE;
}

uint32_t camera_api_torch(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t on) {
    if (!cam || !s) REFUSE();
    on = on ? 1 : 0;
    // Acts on a change of state only, so repeated requests cost no camera call. s->torch is
    // updated after the controls succeeded, which lets a failed request be retried.
    if (on && !s->torch) {
        FLASH_CONFIG_RECORD r;
        VKMM_OSAL_Memset(&r, 0, sizeof r);
        r.mode = 1;
        r.intensityA = s->torchIntensity;
        if (config(cam, 3, &r) != MSP_ERROR_NONE || control(cam, 3, 0, nullptr) != MSP_ERROR_NONE) REFUSE();
    } else if (!on && s->torch) {
        if (control(cam, 3, 4, nullptr) != MSP_ERROR_NONE) REFUSE();
    }
    s->torch = uint8_t(on);
    return MSP_ERROR_NONE;
}

uint32_t camera_api_stop_receiver(MSP_HANDLE cam) { return stop_receiver_of(cam); }

// Called from the event handler on an overflow, so it contains no frame waits. It takes the
// geometry from the running mode, sets both windows again, enables the line and frame-end
// notifications and starts the receiver. Later steps are still tried after a failed one.
uint32_t camera_api_recover_receiver(MSP_HANDLE cam) {
    SENSOR_MODE_RECORD m;
    if (read_mode(cam, 9, &m) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    const auto* v = reinterpret_cast<const uint16_t*>(&m);
    uint32_t st = config(cam, 23, nullptr);
    for (uint32_t c = 0; c < 2; ++c)
        if (window(cam, c, v[0], v[1]) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    if (config_byte(cam, 14, 1) != MSP_ERROR_NONE || config_byte(cam, 14, 0) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    if (receiver(cam, 0) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    return st;
}

// The flash phase of the preflash: frame end in phase 3 and the line in
// phase 1 alternate; the frame start releases semaphore 0.
static void flash_phase(MSP_HANDLE cam, CAMERA_FLASH_PHASE* p, uint8_t code) {
    // Comes before the null test because a frame start doesn't depend on the phase.
    if (code == 3) {
        sem(cam, 30, 0, 0);
        return;
    }
    if (!p) return;
    // An event that arrives out of turn is dropped. From phase 1 a line event moves to 3 and
    // releases semaphore 1; a second line event then does nothing until a frame end moves back to
    // 1 and releases semaphore 2.
    if (code == 0 && p->phase == 3) {
        p->phase = 1;
        sem(cam, 30, 2, 0);
        ++p->count;
    } else if (code == 1 && p->phase == 1) {
        // The phase changes before the release, because the task woken by semaphore 1 may write
        // the phase itself at the end of the preflash.
        p->phase = 3;
        sem(cam, 30, 1, 0);
    }
}

MSP_ERROR_TYPE camera_api_on_camera_event(MSP_HANDLE cam, void* record, MSP_EVENT_TYPE ev, void*, void*) {
    auto* r = static_cast<CAMERA_EVENT_RECORD*>(record);
    if (ev != MSP_DATA_EVENT || !cam || !r) return MSP_ERROR_NONE;
    const uint8_t st = r->state;
    // Without a shared counter the event counts in this local, which starts at 0 each time, so
    // nothing carries over to the next event.
    uint32_t dummy = 0;
    uint32_t& counter = r->frameCounter ? *r->frameCounter : dummy;
    auto* phase = reinterpret_cast<CAMERA_FLASH_PHASE*>(uintptr_t(r->userWord));
    switch (r->kind) {
    case 0:
        if (st == 5 || st == 16 || st == 17) {
            sem(cam, 30, 2, 0);
        } else if (st == 7 || st == 8) {
            flash_phase(cam, phase, 0);
        } else if (st == 11 || st == 14) {
            ++counter;
            sem(cam, 30, 2, 0);
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "HQ CAPTURE Sensor: FE EVENT:%d", int(counter));
            config(cam, 21, nullptr);
        } else if (st == 13 || st == 15) {
            ++counter;
            // The counter is raised before the test. With a factor of 2 and a counter starting at
            // 0, the third frame end is the first to release the semaphore.
            if (counter > r->frameTimeFactor) {
                sem(cam, 30, 2, 0);
                VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "HS CAPTURE Sensor: FE EVENT:%d", int(counter));
            }
        }
        break;
    case 1:
        if (st == 4) {
            config(cam, 21, nullptr);
            // Here the test comes before the increment, so with a factor of 2 and a counter
            // starting at 0 the fourth line event is the first to release semaphore 3.
            if (counter > r->frameTimeFactor) {
                sem(cam, 30, 3, 0);
                VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "VIDEO Sensor: FE EVENT:%d", int(counter));
            }
            ++counter;
        } else if (st == 5) {
            // This also disables the line notification. The release follows the stop, so the task
            // waiting in camera_api_stop_stream goes on with the receiver already stopped.
            stop_receiver_of(cam);
            sem(cam, 30, 1, 0);
        } else if (st == 7 || st == 8) {
            flash_phase(cam, phase, 1);
        } else if (st == 13 || st == 15) {
            sem(cam, 30, 1, 0);
            config(cam, 21, nullptr);
        } else if (st == 16) {
            // The contexts go off before semaphore 1 wakes camera_api_stop_capture_hs, which then
            // stops the receiver.
            config_word(cam, 18, 1);
            config_word(cam, 18, 0);
            sem(cam, 29, 2, 0);
            sem(cam, 30, 1, 0);
        }
        break;
    case 2:
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "   CSI FIFO OVERFLOW !!!!");
        // Recovery happens inside the event and its result is not passed on.
        camera_api_recover_receiver(cam);
        break;
    case 3:
        if (st == 7 || st == 8) {
            flash_phase(cam, phase, 3);
        } else if (st == 11 || st == 14) {
            sem(cam, 30, 0, 0);
        } else if (st == 17) {
            sem(cam, 30, 0, 0);
            sem(cam, 29, 2, 0);
        }
        break;
    default: break;
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"

// ---- the table ---------------------------------------------------------------------------------

namespace {

template <class T> T* P(uintptr_t v) { return reinterpret_cast<T*>(v); }

uint32_t slot0(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t, uintptr_t, uintptr_t) {
    return camera_api_set_preview_mode(c, P<CAMERA_API_STATE>(a), P<CAMERA_API_CONFIG>(b));
}
uint32_t slot1(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t d, uintptr_t, uintptr_t) {
    return camera_api_get_mode_info(c, P<CAMERA_API_STATE>(a), P<CAMERA_API_CONFIG>(b), P<uint32_t>(d));
}
// The streaming entries leave their third argument unused and take the two words from the fourth
// and fifth. slot7 and slot13 share this layout.
uint32_t slot2(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t, uintptr_t d, uintptr_t e) {
    return camera_api_start_stream(c, P<CAMERA_API_STATE>(a), P<uint32_t>(b), uint32_t(d), uint32_t(e));
}
uint32_t slot3(MSP_HANDLE c, uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    return camera_api_stop_stream(c, P<CAMERA_API_STATE>(a));
}
uint32_t slot4(MSP_HANDLE c, uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    return camera_api_power_cycle(c, P<CAMERA_API_STATE>(a));
}
// The first two arguments are plain numbers here, exposure then gain, cut to 32 bits.
uint32_t slot5(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t, uintptr_t, uintptr_t) {
    return camera_api_set_exposure_gain(c, uint32_t(a), uint32_t(b));
}
uint32_t slot6(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t d, uintptr_t, uintptr_t) {
    return camera_api_set_capture_mode(c, P<CAMERA_API_STATE>(a), P<CAMERA_API_CONFIG>(b), uint32_t(d));
}
uint32_t slot7(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t, uintptr_t d, uintptr_t e) {
    return camera_api_start_capture(c, P<CAMERA_API_STATE>(a), P<uint32_t>(b), uint32_t(d), uint32_t(e));
}
uint32_t slot8(MSP_HANDLE c, uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    return camera_api_stop_capture(c, P<CAMERA_API_STATE>(a));
}
uint32_t slot9(MSP_HANDLE c, uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    return camera_api_set_notify(c, P<const CAMERA_NOTIFY_CLIENT>(a));
}
uint32_t slot10(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t d, uintptr_t, uintptr_t) {
    return camera_api_get_capture_mode_info(c, P<CAMERA_API_STATE>(a), P<CAMERA_API_CONFIG>(b), P<uint32_t>(d));
}
uint32_t slot11(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t d, uintptr_t e, uintptr_t) {
    return camera_api_get_flash_info(c, P<CAMERA_API_STATE>(a), P<CAMERA_API_CONFIG>(b), P<CAMERA_FLASH_INFO>(d),
                                     P<uint32_t>(e));
}
uint32_t slot12(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t, uintptr_t, uintptr_t) {
    return camera_api_get_camera_info(c, P<CAMERA_API_STATE>(a), P<CAMERA_API_CONFIG>(b));
}
uint32_t slot13(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t, uintptr_t d, uintptr_t e) {
    return camera_api_preflash(c, P<CAMERA_API_STATE>(a), P<uint32_t>(b), uint32_t(d), uint32_t(e));
}
uint32_t slot14(MSP_HANDLE c, uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    return camera_api_end_flash(c, P<CAMERA_API_STATE>(a));
}
uint32_t slot15(MSP_HANDLE c, uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    return camera_api_flash_step(c, P<CAMERA_API_STATE>(a));
}
uint32_t slot16(MSP_HANDLE c, uintptr_t a, uintptr_t b, uintptr_t, uintptr_t, uintptr_t) {
    return camera_api_torch(c, P<CAMERA_API_STATE>(a), uint32_t(b));
}

}  // namespace

// A procedure's position is its number for callers, so entries must not be reordered. Surplus
// entries would not compile, but missing ones would silently become null pointers.
extern "C" const CAMERA_API_FN CAMERA_API_TABLE[CAMERA_API_SLOTS] = {
    slot0, slot1, slot2, slot3, slot4, slot5, slot6, slot7, slot8,
    slot9, slot10, slot11, slot12, slot13, slot14, slot15, slot16,
};
