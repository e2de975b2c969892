// "MSP.3A": the one-camera 3A provider (see msp_3A.h).
#define VKMM_OSAL_TRACE_FILE "src/msp_3A"
#include "msp_3A.h"

#include <string.h>

#include "camera_msp.h"
#include "iss_profile.h"
#include "sys_config.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// This is a macro rather than a function so that __func__ and __LINE__ name the place that failed.
#define MSP3A_ERR() \
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "ERROR: in %s [%s] :: %d \n", VKMM_OSAL_TRACE_FILE, __func__, __LINE__)

extern "C" {

// ---- the sensor's gain steps ------------------------------------------------------------------

int32_t MSP_3A_GainStepToTenths(const MSP_3A_GAIN_TABLE* t, uint32_t step) {
    // Without a table the step number itself serves as the gain, and MSP_3A_TenthsToGainStep
    // passes values through the same way, so the two stay a matching pair.
    if (!t || t->nSteps == 0) return int32_t(step);
    // A step past the end takes the last entry: with nSteps 3, step 7 reads aTenths[2].
    return t->aTenths[step < t->nSteps ? step : t->nSteps - 1];
}

// Searches the whole table instead of stopping at the first close entry, so the steps need not be
// in rising order. With gains {0, 3, 6} and tenths 4 the distances are 4, 1 and 2, which gives
// step 1.
uint32_t MSP_3A_TenthsToGainStep(const MSP_3A_GAIN_TABLE* t, int32_t tenths) {
    // A step is unsigned, so a negative gain becomes step 0 when there is no table to search.
    if (!t || t->nSteps == 0) return tenths < 0 ? 0u : uint32_t(tenths);
    uint32_t best = 0;
    int32_t bestDistance = 0x7FFFFFFF;
    for (uint32_t i = 0; i < t->nSteps; ++i) {
        int32_t d = t->aTenths[i] - tenths;
        if (d < 0) d = -d;
        // The strict comparison keeps the earlier step on a tie: with gains {0, 2} and tenths 1
        // both distances are 1 and step 0 stays.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void MSP_3A_LoadGainTable(const OWNER_DATA* c, MSP_3A_GAIN_TABLE* t) {
    if (!t) return;
    // The count is zeroed before the checks, so each early return leaves an empty table and the
    // conversions pass values unchanged.
    t->nSteps = 0;
    if (!c || !c->pSysConfig) return;
    const uint8_t code = c->pSysConfig[SYS_CONFIG_SELECTED_SENSOR];
    // Code 2 selects socket 1; every other code falls back to socket 0.
    MSP_3A_LoadSocketGainTable(c, code == 2 ? 1 : 0, t);
}

void MSP_3A_LoadSocketGainTable(const OWNER_DATA* c, uint32_t socket, MSP_3A_GAIN_TABLE* t) {
    if (!t) return;
    t->nSteps = 0;
    if (!c || socket > 1) return;
    const auto* info = static_cast<const SENSOR_STATIC_INFO*>(c->apSocketModule[socket]);
    if (!info) return;
    // The capacity is passed along and the returned count is limited once more, so nSteps cannot
    // exceed the array that the two conversions index.
    uint32_t n = MSP_NEW_SENSOR_GainTable(info->moduleNumbers[0], 0, t->aTenths, MSP_3A_GAIN_STEPS);
    t->nSteps = n < MSP_3A_GAIN_STEPS ? n : MSP_3A_GAIN_STEPS;
}

}  // extern "C"

namespace {

MSP_3A_PRIVATE* private_of(MSP_HANDLE h) {
    return h ? static_cast<MSP_3A_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// The common test for a usable framework. It gives null before open, after close and after a
// failed creation, and the operations use that to skip their framework work.
Cam3AManagerContext* manager_of(const MSP_3A_PRIVATE* p) {
    return p && p->bFrameworkCreated && p->hFramework ? p->hFramework->manager : nullptr;
}

// Sends the event to the pipe's callback and hands back its answer. With no callback installed the
// event counts as accepted.
MSP_ERROR_TYPE report(MSP_HANDLE h, MSP_EVENT_TYPE ev) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, ev, nullptr, nullptr) : MSP_ERROR_NONE;
}

// Holds the provider's mutex for one operation.
struct Lock {
    void* mutex;
    bool held;
    // Each operation tests held directly after construction and returns MSP_ERROR_FAIL before it
    // uses any further state. The lock then lasts until the operation returns, so it also covers
    // the event callbacks sent by open and control.
    explicit Lock(void* m) : mutex(m), held(VKMM_OSAL_ObtainMutex(m, VKMM_OSAL_SUSPEND) == VKMM_OSAL_ERR_NONE) {}
    ~Lock() { VKMM_OSAL_ReleaseMutex(mutex); }
};

H3aSensorWindow window_of(const MSP_3A_RECT& r) { return {r.nLeft, r.nTop, r.nWidth, r.nHeight}; }

// The mirror's blocks into the manager context's fields they feed.
void push_geometry(Cam3AManagerContext* m, const MSP_3A_GEOMETRY_BLOCK& g) {
    m->hw.rectA = window_of(g.tRectA);
    // The fitted window tRectB feeds three fields: output, crop and format are kept identical
    // here, so a change to one of them has to consider the other two.
    m->hw.output = window_of(g.tRectB);
    m->hw.crop = m->hw.output;
    m->hw.format = m->hw.output;
    m->hw.rectC = window_of(g.tRectC);
    m->hw.modeTiming = g.nModeTiming;
    m->hw.lineTime = g.nLineTime;
    m->hw.pixelClock = g.nPixelClock;
    // Raised last, once all the geometry values of the block are in place.
    m->hw.geometryFlag = 1;
}

void push_faces(Cam3AFaceBlock* to, const MSP_3A_FACE_BLOCK& f) {
    to->valid = 1;
    // The count comes from the node's block, so it is limited to the block's 10 rectangles: an
    // nCount of 12 is taken as 10.
    uint32_t n = f.nCount < MSP_3A_FACE_RECTS ? f.nCount : MSP_3A_FACE_RECTS;
    for (uint32_t i = 0; i < CAM3A_REGION_RECTS; ++i) {
        const MSP_3A_RECT& r = f.aRects[i];
        // Entries at or beyond the count are zeroed, so rectangles of an earlier, longer list do
        // not linger. With a count of 3, entry 3 and those after it are cleared.
        to->rects[i] = i < n ? AffwRect{r.nLeft, r.nTop, r.nWidth, r.nHeight} : AffwRect{};
    }
    to->count = n;
    to->angle = 0;
}

// Replaces the whole region block with a single rectangle. The further words of the pending block
// stay in the mirror and are not passed on.
void push_focus_region(Cam3ARegionBlock* to, const MSP_3A_FOCUS_REGION_BLOCK& f) {
    memset(to, 0, sizeof *to);
    to->valid = f.nValid ? 1 : 0;
    to->rects[0] = AffwRect{f.aWindow[0], f.aWindow[1], f.aWindow[2], f.aWindow[3]};
    to->count = 1;
}

// Moves one block from the node's record to the mirror and tells whether there was anything to
// move. The flag is cleared only after the copy. The mirror's own copy of the flag stays set,
// since it is copied along with the data.
template <typename B>
bool take(B& mirror, B& pending) {
    if (!pending.bFlag) return false;
    mirror = pending;
    pending.bFlag = 0;
    return true;
}

}  // namespace

extern "C" {

void MSP_3A_ApplyPendingConfig(MSP_3A_PRIVATE* p, MSP_3A_PENDING_CONFIG* q) {
    Cam3AManagerContext* m = manager_of(p);
    // Without a framework the flags stay set, so the blocks wait and are taken by the first call
    // after the framework exists.
    if (!m || !q) return;
    MSP_3A_PENDING_CONFIG& w = p->tMirror;
    if (take(w.tGeometry, q->tGeometry)) push_geometry(m, w.tGeometry);
    if (take(w.tExposureHint, q->tExposureHint)) {
        m->hw.exposureValid = 1;
        m->hw.exposure = w.tExposureHint.nExposure;
        // The framework works in tenths of EV, not in sensor steps. The gain may be negative and
        // is held in 16 unsigned bits as two's complement: -5 is stored as 0xFFFB, and
        // MSP_3A_FillIspOutput casts back through int16_t in the same way.
        m->hw.gain = uint16_t(int16_t(MSP_3A_GainStepToTenths(&p->tGains, w.tExposureHint.nGain)));
    } else {
        // A hint is used only in the frame that brought it.
        w.tExposureHint.bFlag = 0;
        // Only the validity is withdrawn. The mirror keeps the last hint's values, and
        // query_hwsets still reads its gain from there.
        m->hw.exposureValid = 0;
    }
    // The manager holds the rate in 8 bits, so it is limited first: 300 frames per second becomes
    // 255, where a plain cast would wrap to 44.
    if (take(w.tFrameRate, q->tFrameRate))
        m->frameRate = uint8_t(w.tFrameRate.nFps > 255 ? 255 : w.tFrameRate.nFps);
    // This block and the next two go no further than the mirror; no manager field is written from
    // them here.
    take(w.tFrameInfo, q->tFrameInfo);
    take(w.tFrameTiming, q->tFrameTiming);
    take(w.tReserved, q->tReserved);
    if (take(w.tFaces, q->tFaces)) push_faces(&m->faces, w.tFaces);
    if (take(w.tFocusRegion, q->tFocusRegion)) push_focus_region(&m->regions, w.tFocusRegion);
}

// Merges the newest ring record into the pipe's settings. Values that belong to the pipe are saved
// first, because the structure assignment below overwrites all of ISP_SETTINGS.
void MSP_3A_FillIspOutput(MSP_3A_PRIVATE* p, OWNER_DATA* c) {
    if (!p || !c || !p->hFramework || !p->hFramework->hal || !p->hFramework->hal->ipipe) return;
    HalIpipeRecord* r = hal_ipipe_newest(p->hFramework->hal->ipipe);
    if (!r) return;
    ISP_SETTINGS& o = c->tIspParams;
    // Update bits already waiting in the pipe's masks must survive the assignment. They are or-ed
    // back afterwards: 0x3 waiting and 0x4 in the record give 0x7.
    const uint16_t isif = o.isifMask, ipipeif = o.ipipeifMask, rsz = o.rszMask, h3a = o.h3aMask;
    const uint32_t ipipe = o.ipipeMask;
    // These four settings are taken from the pipe, not from the record, and are put back right
    // after the assignment.
    const uint8_t colour = o.colourOrder, i80 = o.isif80, bypass = o.ipipeBypass, raw = o.rawMode;
    o = r->isp;  // the block pointers of the record, in their fixed order
    o.colourOrder = colour;
    o.isif80 = i80;
    o.ipipeBypass = bypass;
    o.rawMode = raw;
    o.isifMask = uint16_t(isif | r->isp.isifMask);
    o.ipipeMask = ipipe | r->isp.ipipeMask;
    o.ipipeifMask = uint16_t(ipipeif | r->isp.ipipeifMask);
    o.rszMask = uint16_t(rsz | r->isp.rszMask);
    o.h3aMask = uint16_t(h3a | r->isp.h3aMask);
    // The mirrors take the merged masks, not the record's own, so they agree with tIspParams after
    // each fill.
    c->nIsifMaskMirror = o.isifMask;
    c->nIpipeMaskMirror = o.ipipeMask;
    c->nIpipeifMaskMirror = o.ipipeifMask;
    c->nRszMaskMirror = o.rszMask;
    c->nH3aMaskMirror = o.h3aMask;
    // The sensor block: tenths of EV at the ring, the sensor's gain step at the camera.
    const uint32_t step = MSP_3A_TenthsToGainStep(&p->tGains, int32_t(int16_t(r->sensorGain)));
    // The two sensor words and the update code are refreshed on every fill, whether or not the
    // sensor has to be reprogrammed. The start command later reads the exposure and step from
    // here.
    c->aSensorWords[0] = r->sensorExposure;
    c->aSensorWords[1] = step;
    c->nSensorUpdateCode = r->sensorUpdate;
    // Only a new update raises the request: both low bits of the mask are set, and exposure and
    // gain are requested together.
    if (r->sensorUpdate == HAL_SENSOR_UPDATE_NEW) {
        c->nSensorRequestMask |= 3u;
        c->nExposureRequest = r->sensorExposure;
        c->nGainRequest = step;
    }
    for (uint32_t k = 0; k < 2; ++k)
        if (r->light[k].pending) {
            // Bits are added and not assigned, so a request still waiting for the other light is
            // kept. Light 0 sets bit 0 and light 1 sets bit 1; both together give 3.
            c->nLightRequest |= 1u << k;
            c->aLightIntensity[k] = r->light[k].intensity;
            c->aLightTimeout[k] = r->light[k].timeout;
        }
    // Has to come after the merge above, which reads these masks. If they stayed set, a second
    // fill from the same record would mark the same blocks as changed again.
    r->isp.isifMask = 0;
    r->isp.ipipeMask = 0;
    r->isp.ipipeifMask = 0;
    r->isp.rszMask = 0;
    r->isp.h3aMask = 0;
}

}  // extern "C"

namespace {

// Query 103: statistics windows, the settings into the ring, the ISP
// output, then the AF engine set-up the focus family answers.
MSP_ERROR_TYPE query_hwsets(MSP_3A_PRIVATE* p) {
    Cam3AManagerContext* m = manager_of(p);
    // The return codes are summed into one result, so the caller cannot tell from it which step
    // reported an error.
    int32_t sum = mng_configure_aewb_scm(m) + mng_configure_af_scm(m) + hai_ipipe_set_settings(p->hFramework->hal, &m->isp);
    // Has to follow the call that puts the settings into the ring, because the output is built
    // from the newest ring record.
    MSP_3A_FillIspOutput(p, p->pConfig);
    Cam3AHwSetsQuery q{};
    q.window = window_of(p->tMirror.tGeometry.tRectB);
    // Uses the gain of the last hint received, even one whose frame has passed. Before the first
    // hint the mirror is zero, so step 0 is converted.
    q.gain = uint16_t(int16_t(MSP_3A_GainStepToTenths(&p->tGains, p->tMirror.tExposureHint.nGain)));
    const uint8_t* sys = p->pConfig ? p->pConfig->pSysConfig : nullptr;
    uint8_t mode = sys ? sys[SYS_CONFIG_3A_FOCUS_MODE] : 0;
    // Modes 0 to 9 are passed on; a larger value is traced and replaced by 0, so the query still
    // runs.
    if (mode > 9) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAM3A, "Unexpected AF mode!");
        mode = 0;
    }
    q.focusMode = mode;
    q.options[0] = sys ? sys[SYS_CONFIG_3A_AF_OPTION_A] : 0;
    q.options[1] = sys ? sys[SYS_CONFIG_3A_AF_OPTION_B] : 0;
    // The query is kept as it was sent, so that a comparison afterwards shows whether the focus
    // code filled in anything. An unchanged query leaves the AF stages of the ring record as they
    // were.
    const Cam3AHwSetsQuery before = q;
    sum += mng_query_hwsets(m, &q);
    if (memcmp(&before, &q, sizeof q) != 0 && p->hFramework->hal->ipipe) {
        HalIpipeRecord* r = hal_ipipe_newest(p->hFramework->hal->ipipe);
        H3A_AF_SETTINGS& af = r->stages.af;
        af.enable = q.enable;
        af.rgbPos = q.firstSwitch;
        af.peakMode = q.secondSwitch;
        af.vFocus = q.zero;
        af.iirHzStart = q.word;
        H3A_PAXEL_SETTINGS& px = r->stages.afPaxel;
        px.vtStart = q.vStart;
        px.height = q.paxelHeight;
        px.hzStart = q.hStart;
        px.width = q.paxelWidth;
        px.vtCount = q.vCount;
        px.rowIncr = q.rowIncrement;
        px.hzCount = q.hCount;
        px.lineIncr = q.lineIncrement;
        // Both filter pairs are copied with the size of the destination array, coefficients first
        // and then the threshold of each filter.
        for (int k = 0; k < 2; ++k) {
            memcpy(r->stages.iir[k].coeff, q.iir[k].coefficients, sizeof r->stages.iir[k].coeff);
            r->stages.iir[k].h_thr = q.iir[k].threshold;
            memcpy(r->stages.fir[k].coeff, q.fir[k].coefficients, sizeof r->stages.fir[k].coeff);
            r->stages.fir[k].v_thr = q.fir[k].threshold;
        }
        if (p->pConfig) memcpy(&p->pConfig->aStatsEngine[4], q.geometry, 4);
    }
    return MSP_ERROR_TYPE(sum);
}

// Creates the framework on the first open, then, in 3A mode 0, applies the pending blocks and
// settings so that the ISP output is ready before a frame arrives.
MSP_ERROR_TYPE a_open(MSP_HANDLE h, void* param) {
    MSP_3A_PRIVATE* p = private_of(h);
    auto* prm = static_cast<MSP_3A_PARAM*>(param);
    if (!p || !prm || !prm->pConfig) {
        MSP3A_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    Lock lock(p->hMutex);
    if (!lock.held) {
        MSP3A_ERR();
        return MSP_ERROR_FAIL;
    }
    OWNER_DATA* c = prm->pConfig;
    p->pConfig = c;
    MSP_ERROR_TYPE r = MSP_ERROR_NONE;
    if (p->nState == 0 || p->nState == 2) {
        // An open while the framework still exists keeps the framework, the mirror, the gain table
        // and the pending pointer given at its creation; only pConfig is replaced.
        if (!p->bFrameworkCreated) {
            MSP_3A_LoadGainTable(c, &p->tGains);
            // A new framework has received no blocks yet, so the mirror of the previous one must
            // not carry over.
            memset(&p->tMirror, 0, sizeof p->tMirror);
            p->bStarted = 0;
            // The framework gets the address of the hCameraFw field and not the handle in it, so
            // the OWNER_DATA must outlive the framework.
            if (cam3a_framework_init_mono(MSP_3A_CAMERA_NAME, &p->hFramework, intptr_t(&c->hCameraFw),
                                          static_cast<MSP_COMPONENT_TYPE*>(c->hDccServer)) != 0) {
                p->hFramework = nullptr;
                MSP3A_ERR();
                r = MSP_ERROR_FAIL;
            } else {
                p->pPending = static_cast<MSP_3A_PENDING_CONFIG*>(prm->pPending);
                p->bFrameworkCreated = 1;
            }
        }
        // Withdraws bit 10 of the waiting IPIPE updates and leaves the other bits alone. It is
        // done before query_hwsets, whose fill may or the bit in again from the ring record.
        c->tIspParams.ipipeMask &= ~0x400u;
        const uint8_t mode = c->pSysConfig ? c->pSysConfig[SYS_CONFIG_3A_MODE] : 0;
        // The order matters: the pending blocks go in first, then the settings, and query_hwsets
        // computes from both. Its result does not affect the result of open.
        if (r == MSP_ERROR_NONE && mode == 0) {
            MSP_3A_ApplyPendingConfig(p, p->pPending);
            cam3a_write_settings_handle_mono(p->hFramework, &c->aCam2ASettings[0]);
            query_hwsets(p);
        }
    }
    // The event is sent even when the framework could not be created. A callback that returns an
    // error makes the open fail.
    if (report(h, MSP_OPEN_EVENT) != MSP_ERROR_NONE) r = MSP_ERROR_FAIL;
    return r;
}

MSP_ERROR_TYPE a_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    MSP_3A_PRIVATE* p = private_of(h);
    if (!p) {
        MSP3A_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    Lock lock(p->hMutex);
    if (!lock.held) {
        MSP3A_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* prm = static_cast<MSP_3A_PARAM*>(param);
    OWNER_DATA* c = prm && prm->pConfig ? prm->pConfig : p->pConfig;
    // The pending record comes from the command's parameter here, not from p->pPending. A command
    // without a parameter copies no blocks.
    MSP_3A_ApplyPendingConfig(p, prm ? static_cast<MSP_3A_PENDING_CONFIG*>(prm->pPending) : nullptr);
    // Without a framework the command has no effect, but its event is still reported, so a pipe
    // waiting for the event gets it.
    if (manager_of(p)) {
        Cam3AFwHandle* f = p->hFramework;
        switch (cmd) {
        case CAM3A_CMD_START_AEWB:
            // The settings are written before the start, so AE/AWB begins with the current ones.
            // The AF start below keeps the same order.
            if (c) cam3a_write_settings_handle_mono(f, &c->aCam2ASettings[0]);
            cam3a_start_aewb_handle_mono(f);
            // The first frame after the start runs the statistics entries.
            p->bStarted = 1;
            if (c) {
                // The fill refreshes aSensorWords, so it must come before the words for the camera
                // firmware are collected.
                MSP_3A_FillIspOutput(p, c);
                // The camera firmware's exposure record has four words (the
                // second camera's two after the first's); one camera gives 0s.
                uint32_t words[4] = {c->aSensorWords[0], c->aSensorWords[1], 0, 0};
                if (c->hCameraFw) MSP_config(c->hCameraFw, MSP_3A_CAMERAFW_SET_EXPOSURE, words);
            }
            break;
        // Stopping leaves bStarted set, so later frames still go through the statistics path of
        // a_process.
        case CAM3A_CMD_STOP_AEWB: cam3a_stop_aewb_handle_mono(f); break;
        case CAM3A_CMD_START_AF:
            if (c) cam3a_write_settings_handle_mono(f, &c->aCam2ASettings[0]);
            cam3a_start_af_handle_mono(f);
            break;
        case CAM3A_CMD_STOP_AF: cam3a_stop_af_handle_mono(f); break;
        default: break;
        }
    }
    return report(h, MSP_CTRLCMD_EVENT);
}

// Handles one frame: takes the pending blocks, hands over the statistics buffers, runs AE/AWB and
// then AF, and publishes the result to the pipe.
MSP_ERROR_TYPE a_process(MSP_HANDLE h, void* arg, uint32_t) {
    MSP_3A_PRIVATE* p = private_of(h);
    auto* f = static_cast<MSP_3A_PROCESS_PARAM*>(arg);
    if (!p || !f) {
        MSP3A_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    Lock lock(p->hMutex);
    if (!lock.held) {
        MSP3A_ERR();
        return MSP_ERROR_FAIL;
    }
    Cam3AManagerContext* m = manager_of(p);
    // A frame that arrives without a framework, or in a state other than 2, is dropped and
    // reported as success.
    if (p->nState != 2 || !m) return MSP_ERROR_NONE;
    OWNER_DATA* c = f->pConfig ? f->pConfig : p->pConfig;
    MSP_3A_ApplyPendingConfig(p, p->pPending);
    Cam3AFwHandle* fw = p->hFramework;
    if (!p->bStarted) {
        // AE/AWB starts with control 0; before it a frame only refreshes the output.
        MSP_3A_FillIspOutput(p, c);
        return MSP_ERROR_NONE;
    }
    // Buffer, frame number and valid mark must be set before the two stats-ready calls below,
    // which are given only the framework handle.
    m->aewbStats.buffer = f->nAewbBuffer;
    m->aewbStats.frame = f->nFrame;
    m->aewbStats.valid = 1;
    m->afStats.buffer = f->nAfBuffer;
    m->afStats.frame = f->nFrame;
    m->afStats.valid = 1;
    // The time is split into whole seconds and the rest: 2500000 us becomes 2 seconds and 500000
    // microseconds.
    m->afStats.seconds = uint32_t(f->nTimeUs / 1000000u);
    m->afStats.microseconds = uint32_t(f->nTimeUs % 1000000u);
    ISS_ProfileLog2(0x8000, 0);
    cam3a_awb_stats_ready_handle_mono(fw);
    cam3a_af_stats_ready_handle_mono(fw);
    if (c) {
        // The status is read after both statistics calls, so it reflects this frame. An AF status
        // of 1 or 2 stops AF at once, in the same frame.
        cam3a_read_status_handle_mono(fw, &c->aCam2AStatus[0]);
        if (c->aCam2AStatus[0].af.status == 1 || c->aCam2AStatus[0].af.status == 2) cam3a_stop_af_handle_mono(fw);
    }
    ISS_ProfileLog2(0x8001, 0);
    // Comes last, so that it picks up what the calls above have put into the ring.
    MSP_3A_FillIspOutput(p, c);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE a_config(MSP_HANDLE h, uint32_t, void* param) {
    MSP_3A_PRIVATE* p = private_of(h);
    auto* prm = static_cast<MSP_3A_PARAM*>(param);
    if (!p || !prm || !prm->pConfig) {
        MSP3A_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    Lock lock(p->hMutex);
    if (!lock.held) {
        MSP3A_ERR();
        return MSP_ERROR_FAIL;
    }
    MSP_3A_ApplyPendingConfig(p, static_cast<MSP_3A_PENDING_CONFIG*>(prm->pPending));
    if (!manager_of(p)) return MSP_ERROR_NONE;
    OWNER_DATA* c = prm->pConfig;
    Cam3AFwHandle* f = p->hFramework;
    const uint8_t* sys = c->pSysConfig;
    const uint8_t mode = sys ? sys[SYS_CONFIG_3A_MODE] : 0;
    // In a mode other than 0 only the settings are passed on; the focus command and the request
    // number are not looked at.
    if (mode != 0) {
        cam3a_write_settings_handle_mono(f, &c->aCam2ASettings[0]);
        return MSP_ERROR_NONE;
    }
    const uint8_t fm = c->aCam2ASettings[0].af.focus_mode;
    // These focus modes set the restart flag, so the focus command below is carried out even when
    // the request number has not changed.
    if (fm == 2 || fm == 5 || fm == 9) c->bFocusRestart = 1;
    uint32_t number = 0;
    // The number lies inside a byte array with no promised alignment, so it is copied bytewise and
    // not read through a uint32_t pointer.
    if (sys) memcpy(&number, sys + SYS_CONFIG_3A_FOCUS_REQUEST_NUMBER, 4);
    // The request number keeps a focus command from being repeated. If it was 4 and is still 4,
    // with no restart flagged, only the settings are written; a 5 lets the command run once.
    if (number == c->nFocusRequest && !c->bFocusRestart) {
        cam3a_write_settings_handle_mono(f, &c->aCam2ASettings[0]);
        return MSP_ERROR_NONE;
    }
    c->nFocusRequest = number;
    c->bFocusRestart = 0;
    switch (sys ? sys[SYS_CONFIG_3A_FOCUS_COMMAND] : 0) {
    case 1:
        // AF is stopped before the settings change and started after it, so the new run begins
        // with the new settings.
        cam3a_stop_af_handle_mono(f);
        cam3a_write_settings_handle_mono(f, &c->aCam2ASettings[0]);
        cam3a_start_af_handle_mono(f);
        break;
    case 2:
        cam3a_stop_af_handle_mono(f);
        cam3a_write_settings_handle_mono(f, &c->aCam2ASettings[0]);
        break;
    default: break;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE a_query(MSP_HANDLE h, uint32_t index, void* param) {
    MSP_3A_PRIVATE* p = private_of(h);
    if (!p || !param) {
        MSP3A_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    // Other indexes are refused before the mutex is taken. Only 100 to 108 get past this line, so
    // the default branch of the switch below stands for 108 alone.
    if (index < MSP_3A_QUERY_MAKERNOTE || index > MSP_3A_QUERY_SCENE_SETTINGS) return MSP_ERROR_UNSUPPORTED_REQUEST;
    Lock lock(p->hMutex);
    if (!lock.held) {
        MSP3A_ERR();
        return MSP_ERROR_FAIL;
    }
    if (!manager_of(p)) {
        // No framework before open or after close.
        MSP3A_ERR();
        return MSP_ERROR_NONE;
    }
    // The pending blocks go in first, so the answers take account of changes the node has made
    // since the last frame.
    MSP_3A_ApplyPendingConfig(p, p->pPending);
    Cam3AFwHandle* f = p->hFramework;
    switch (index) {
    case MSP_3A_QUERY_MAKERNOTE: {
        const auto* d = static_cast<const OWNER_BUFFER_DESC*>(param);
        if (!d->pBuffer) return MSP_ERROR_NONE;  // no buffer: nothing asked of the framework
        Cam3ACtxRequest rq{d->pBuffer, d->nSize};
        cam3a_read_makernote_handle_mono(f, &rq);
        return MSP_ERROR_NONE;
    }
    case MSP_3A_QUERY_STATUS: cam3a_read_status_handle_mono(f, static_cast<Cam2AStatus*>(param)); return MSP_ERROR_NONE;
    case MSP_3A_QUERY_SETTINGS:
        cam3a_read_settings_handle_mono(f, static_cast<Cam2ASettings*>(param));
        return MSP_ERROR_NONE;
    case MSP_3A_QUERY_HWSETS: return query_hwsets(p);
    case MSP_3A_QUERY_STORE_CTX:
    case MSP_3A_QUERY_RESTORE_CTX: {
        const auto* d = static_cast<const OWNER_BUFFER_DESC*>(param);
        // A missing or empty buffer counts as success, with nothing stored or restored.
        if (!d->pBuffer || d->nSize == 0) return MSP_ERROR_NONE;
        Cam3ACtxRequest rq{d->pBuffer, d->nSize};
        if (index == MSP_3A_QUERY_STORE_CTX) return MSP_ERROR_TYPE(cam3a_store_ctx_call(f, &rq));
        // Before a restore the pipe's current settings are written to the framework; storing a
        // context skips this step.
        if (p->pConfig) cam3a_write_settings_handle_mono(f, &p->pConfig->aCam2ASettings[0]);
        return MSP_ERROR_TYPE(cam3a_restore_ctx_call(f, &rq));
    }
    case MSP_3A_QUERY_CTX_SIZE: return MSP_ERROR_TYPE(cam3a_get_ctx_size_call(f, static_cast<uint32_t*>(param)));
    case MSP_3A_QUERY_MAKERNOTE_SIZE:
        return MSP_ERROR_TYPE(cam3a_get_mknote_size_call(f, static_cast<uint32_t*>(param)));
    default: {
        auto* rq = static_cast<MSP_3A_SCENE_REQUEST*>(param);
        // Only the scene of the input settings is read. bDone is set whatever the call returns, so
        // success has to be judged by the return value.
        int32_t r = cam3a_get_scene_settings_mono(f, rq->tInput.general.scene, &rq->tOutput);
        rq->bDone = 1;
        return MSP_ERROR_TYPE(r);
    }
    }
}

// Releases the framework but keeps the record and its mutex, so the provider can be opened again.
// A close without a framework does nothing and succeeds.
MSP_ERROR_TYPE a_close(MSP_HANDLE h) {
    MSP_3A_PRIVATE* p = private_of(h);
    if (!p) {
        MSP3A_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    Lock lock(p->hMutex);
    if (!lock.held) {
        MSP3A_ERR();
        return MSP_ERROR_FAIL;
    }
    if ((p->nState == 0 || p->nState == 2) && p->bFrameworkCreated) {
        cam3a_release_manager_mono(p->hFramework);
        // The pointer and the created byte are cleared together, so manager_of gives null and
        // later operations skip the framework.
        p->hFramework = nullptr;
        p->bFrameworkCreated = 0;
        p->bStarted = 0;
    }
    return MSP_ERROR_NONE;
}

// Ends the handle's life: the mutex and the record go, but the framework is not released here, so
// a_close has to run first. No other operation may be using the handle, because the mutex itself
// is deleted.
MSP_ERROR_TYPE a_deinit(MSP_HANDLE h) {
    MSP_3A_PRIVATE* p = private_of(h);
    if (!p) {
        MSP3A_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    if (VKMM_OSAL_DeleteMutex(p->hMutex) != VKMM_OSAL_ERR_NONE) {
        MSP3A_ERR();
        return MSP_ERROR_FAIL;
    }
    p->hMutex = nullptr;
    if (p->nState == 1) return MSP_ERROR_UNSUPPORTED_REQUEST;
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_3A_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile) {
    if (!h) {
        MSP3A_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    // The cast makes a negative profile a large number, so this one comparison refuses values on
    // both sides of 0 to 2.
    if (uint32_t(profile) > 2) return MSP_ERROR_FAIL;
    auto* p = static_cast<MSP_3A_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(MSP_3A_PRIVATE), 1, 4, 0, nullptr));
    if (!p) {
        MSP3A_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    // Zeroing gives the starting state that open relies on: state 0, no framework, an empty gain
    // table and cleared mirror flags.
    memset(p, 0, sizeof *p);
    if (VKMM_OSAL_CreateMutex(&p->hMutex) != VKMM_OSAL_ERR_NONE) {
        // The record is not yet attached to the component, so it has to be freed here or it would
        // be lost.
        VKMM_OSAL_Free(p);
        MSP3A_ERR();
        return MSP_ERROR_FAIL;
    }
    h->pCompPrivate = p;
    h->open = a_open;
    h->control = a_control;
    h->process = a_process;
    h->config = a_config;
    h->query = a_query;
    h->close = a_close;
    h->deInit = a_deinit;
    // For the host profile the operations and the record are already in place, but nState stays 0,
    // so a_process ignores frames on such a handle.
    if (profile == MSP_PROFILE_HOST) return MSP_ERROR_UNSUPPORTED_REQUEST;
    p->nState = 2;
    return MSP_ERROR_NONE;
}
