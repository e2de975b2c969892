// "MSP.3A_stereo": the two-camera 3A provider (see msp_3A.h). One
// two-camera framework serves a first and a second camera; each camera has
// its own copy of the pending blocks, statistics records, ring and ISP
// output.
#define VKMM_OSAL_TRACE_FILE "src/msp_3A_stereo"
#include <string.h>

#include "iss_profile.h"
#include "msp_3A.h"
#include "sys_config.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// A macro, not a function, so that __func__ and __LINE__ name the place that failed.
#define MSP3A_ERR() \
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "ERROR: in %s [%s] :: %d \n", VKMM_OSAL_TRACE_FILE, __func__, __LINE__)

namespace {

// Gives null for a null handle and for a component whose private data is gone, so each entry point
// needs just one test of the result.
MSP_3A_STEREO_PRIVATE* private_of(MSP_HANDLE h) {
    return h ? static_cast<MSP_3A_STEREO_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// The one gate to the framework handle: it gives null until s_open has created the framework and
// again after s_close, and callers take null as nothing to do.
Cam3AStereoFwHandle* framework_of(const MSP_3A_STEREO_PRIVATE* p) {
    return p && p->bFrameworkCreated ? p->hFramework : nullptr;
}

// True means v was filled for camera k. The pointers inside v can still be null, so users test
// each one before writing through it.
bool camera(Cam3AStereoFwHandle* f, uint32_t k, Cam3AStereoCamera* v) {
    return f && cam3a_camera_stereo(f, k, v) == 0;
}

// A component without a callback counts as a successful report. s_open and s_control call this
// with the mutex held, so the callback runs inside the lock.
MSP_ERROR_TYPE report(MSP_HANDLE h, MSP_EVENT_TYPE ev) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, ev, nullptr, nullptr) : MSP_ERROR_NONE;
}

// Holds the component's mutex for the enclosing scope. The constructor can fail to obtain it, so
// each entry point tests held before it touches the private data.
struct Lock {
    void* mutex;
    bool held;
    explicit Lock(void* m) : mutex(m), held(VKMM_OSAL_ObtainMutex(m, VKMM_OSAL_SUSPEND) == VKMM_OSAL_ERR_NONE) {}
    ~Lock() { VKMM_OSAL_ReleaseMutex(mutex); }
};

H3aSensorWindow window_of(const MSP_3A_RECT& r) { return {r.nLeft, r.nTop, r.nWidth, r.nHeight}; }

// Copies the whole block, its bFlag included, so the mirror keeps the last values delivered after
// the pending block's flag has been cleared.
template <typename B>
void copy_in(B& mirror, const B& pending) {
    mirror = pending;
}

}  // namespace

extern "C" {

// Moves each flagged pending block into both cameras' mirrors and from there into the framework's
// own records. Blocks without a flag leave the earlier values standing, except the exposure hint.
// A null q or a missing framework returns early and leaves the pending flags set for a later call.
void MSP_3A_stereo_ApplyPendingConfig(MSP_3A_STEREO_PRIVATE* p, MSP_3A_STEREO_PENDING_CONFIG* q) {
    Cam3AStereoFwHandle* f = framework_of(p);
    if (!f || !q) return;
    for (uint32_t k = 0; k < 2; ++k) {
        Cam3AStereoCamera v{};
        if (!camera(f, k, &v)) continue;
        MSP_3A_STEREO_PENDING_CONFIG& w = p->aMirror[k];
        if (q->tGeometry.bFlag) {
            copy_in(w.tGeometry, q->tGeometry);
            if (v.hw) {
                v.hw->rectA = window_of(w.tGeometry.tRectA);
                v.hw->output = window_of(w.tGeometry.tRectB);
                // Crop and format take the same window as the output, all three from tRectB.
                v.hw->crop = v.hw->output;
                v.hw->format = v.hw->output;
                v.hw->rectC = window_of(w.tGeometry.tRectC);
                v.hw->modeTiming = w.tGeometry.nModeTiming;
                v.hw->lineTime = w.tGeometry.nLineTime;
                v.hw->pixelClock = w.tGeometry.nPixelClock;
                v.hw->geometryFlag = 1;
            }
        }
        // Unlike the other blocks, a hint does not outlive its call: the next call with a pending
        // config but no new hint marks the exposure as not valid.
        if (q->tExposureHint.bFlag) {
            copy_in(w.tExposureHint, q->tExposureHint);
            if (v.hw) {
                v.hw->exposureValid = 1;
                v.hw->exposure = w.tExposureHint.nExposure;
                // The report's gain step, as tenths of EV of the camera's sensor.
                v.hw->gain = uint16_t(int16_t(MSP_3A_GainStepToTenths(&p->aGains[k], w.tExposureHint.nGain)));
            }
        } else {
            w.tExposureHint.bFlag = 0;
            if (v.hw) v.hw->exposureValid = 0;
        }
        if (q->tFrameRate.bFlag) {
            copy_in(w.tFrameRate, q->tFrameRate);
            // The framework's rate is one byte, so larger values saturate: 300 becomes 255, where
            // a plain cast would give 44.
            if (v.frameRate) *v.frameRate = uint8_t(w.tFrameRate.nFps > 255 ? 255 : w.tFrameRate.nFps);
        }
        if (q->tFrameInfo.bFlag) copy_in(w.tFrameInfo, q->tFrameInfo);
        if (q->tFrameTiming.bFlag) copy_in(w.tFrameTiming, q->tFrameTiming);
        if (q->tReserved.bFlag) copy_in(w.tReserved, q->tReserved);
        if (q->tFaces.bFlag) {
            copy_in(w.tFaces, q->tFaces);
            if (v.faces) {
                // The count comes from outside and may exceed the array, so it is cut to
                // MSP_3A_FACE_RECTS before it bounds the loop. The memset below then drops
                // rectangles left from a longer earlier list.
                uint32_t n = w.tFaces.nCount < MSP_3A_FACE_RECTS ? w.tFaces.nCount : MSP_3A_FACE_RECTS;
                memset(v.faces, 0, sizeof *v.faces);
                v.faces->valid = 1;
                for (uint32_t i = 0; i < n; ++i) {
                    const MSP_3A_RECT& r = w.tFaces.aRects[i];
                    v.faces->rects[i] = AffwRect{r.nLeft, r.nTop, r.nWidth, r.nHeight};
                }
                v.faces->count = n;
            }
        }
        if (q->tFocusRegion.bFlag) {
            copy_in(w.tFocusRegion, q->tFocusRegion);
            if (v.regions) {
                memset(v.regions, 0, sizeof *v.regions);
                // bFlag says that a new region has arrived, nValid whether it applies. A flagged
                // block with nValid 0 therefore switches an earlier region off.
                v.regions->valid = w.tFocusRegion.nValid ? 1 : 0;
                const int32_t* a = w.tFocusRegion.aWindow;
                v.regions->rects[0] = AffwRect{a[0], a[1], a[2], a[3]};
                v.regions->count = 1;
            }
        }
    }
    // The flags are cleared only after both cameras have been served. Clearing them inside the
    // loop would hide every block from the second camera.
    q->tGeometry.bFlag = 0;
    q->tExposureHint.bFlag = 0;
    q->tFrameRate.bFlag = 0;
    q->tFrameInfo.bFlag = 0;
    q->tFrameTiming.bFlag = 0;
    q->tReserved.bFlag = 0;
    q->tFaces.bFlag = 0;
    q->tFocusRegion.bFlag = 0;
}

// Hands one ring record to its consumer: sensor values into triple, ISP parameters into o. Update
// masks are merged, not replaced, so changes that the owner has not yet taken survive. With
// o->ipipeMask 0x3 and a record mask of 0x4, o ends with 0x7 and the record with 0; a second call
// on the same record adds no bits.
void MSP_3A_stereo_FillIspBlockPointers(uint32_t* triple, ISP_SETTINGS* o, HalIpipeRecord* r) {
    if (!triple || !o || !r) return;
    triple[0] = r->sensorExposure;
    triple[1] = r->sensorGain;
    triple[2] = r->sensorUpdate;
    // These owner-side values must be saved before the structure copy below, which overwrites all
    // of them.
    const uint16_t isif = o->isifMask, ipipeif = o->ipipeifMask, rsz = o->rszMask, h3a = o->h3aMask;
    const uint32_t ipipe = o->ipipeMask;
    const uint8_t colour = o->colourOrder, i80 = o->isif80, bypass = o->ipipeBypass, raw = o->rawMode;
    *o = r->isp;
    // These four fields belong to the owner, so its values are put back over those of the record.
    o->colourOrder = colour;
    o->isif80 = i80;
    o->ipipeBypass = bypass;
    o->rawMode = raw;
    o->isifMask = uint16_t(isif | r->isp.isifMask);
    o->ipipeMask = ipipe | r->isp.ipipeMask;
    o->ipipeifMask = uint16_t(ipipeif | r->isp.ipipeifMask);
    o->rszMask = uint16_t(rsz | r->isp.rszMask);
    o->h3aMask = uint16_t(h3a | r->isp.h3aMask);
    // The bits now live in the owner's masks. Left set here, they would be raised again at the
    // next call even after the owner had cleared them.
    r->isp.isifMask = 0;
    r->isp.ipipeMask = 0;
    r->isp.ipipeifMask = 0;
    r->isp.rszMask = 0;
    r->isp.h3aMask = 0;
}

// Publishes the newest ring record of each camera to the owner's data. The first camera must be
// available with a ring, or the second is not filled either. The callers hold the component's
// mutex.
void MSP_3A_stereo_FillIspOutput(MSP_3A_STEREO_PRIVATE* p, OWNER_DATA* c) {
    Cam3AStereoFwHandle* f = framework_of(p);
    if (!f || !c) return;
    Cam3AStereoCamera v{};
    if (!camera(f, 0, &v) || !v.ring) return;
    HalIpipeRecord* r = hal_ipipe_newest(v.ring);
    uint32_t triple[3];
    MSP_3A_stereo_FillIspBlockPointers(triple, &c->tIspParams, r);
    // The ring's tenths of EV as the nearest gain step of each camera's sensor.
    c->aSensorWords[0] = triple[0];
    // The gain travels as a signed 16-bit value in an unsigned word, so the inner cast restores
    // its sign: 0xFFFB is -5 tenths of EV, not 65531.
    c->aSensorWords[1] = MSP_3A_TenthsToGainStep(&p->aGains[0], int32_t(int16_t(triple[1])));
    c->nSensorUpdateCode = triple[2];
    // A new exposure of the 3A side is asked of each camera's sensor, as the
    // one-camera provider asks it (without the requests the pair's sensors
    // kept the exposure of the node's start).
    if (triple[2] == HAL_SENSOR_UPDATE_NEW) {
        c->nSensorRequestMask |= 3u;
        c->nExposureRequest = c->aSensorWords[0];
        c->nGainRequest = c->aSensorWords[1];
    }
    // The mirrors are taken after the merge, so they show the accumulated masks and not just the
    // bits of this record.
    c->nIsifMaskMirror = c->tIspParams.isifMask;
    c->nIpipeMaskMirror = c->tIspParams.ipipeMask;
    c->nIpipeifMaskMirror = c->tIspParams.ipipeifMask;
    c->nRszMaskMirror = c->tIspParams.rszMask;
    c->nH3aMaskMirror = c->tIspParams.h3aMask;
    // Here k counts lights, not cameras: both come from the first camera's record, so this has to
    // run before r moves to the second ring. Light 1 sets bit 1, value 2, in nLightRequest.
    for (uint32_t k = 0; k < 2; ++k)
        if (r->light[k].pending) {
            c->nLightRequest |= 1u << k;
            c->aLightIntensity[k] = r->light[k].intensity;
            c->aLightTimeout[k] = r->light[k].timeout;
        }
    if (!camera(f, 1, &v) || !v.ring) return;
    r = hal_ipipe_newest(v.ring);
    MSP_3A_stereo_FillIspBlockPointers(triple, &c->tIspParams2, r);
    c->aSensorWords2[0] = triple[0];
    c->aSensorWords2[1] = MSP_3A_TenthsToGainStep(&p->aGains[1], int32_t(int16_t(triple[1])));
    c->nSensorUpdateCode2 = triple[2];
    // The second camera raises only its own request bit; its exposure and gain are left in
    // aSensorWords2.
    if (triple[2] == HAL_SENSOR_UPDATE_NEW) c->nSensorRequestMask |= OWNER_SENSOR_REQUEST_SECOND;
    c->nIsifMaskMirror2 = c->tIspParams2.isifMask;
    c->nIpipeMaskMirror2 = c->tIspParams2.ipipeMask;
    c->nIpipeifMaskMirror2 = c->tIspParams2.ipipeifMask;
    c->nRszMaskMirror2 = c->tIspParams2.rszMask;
    c->nH3aMaskMirror2 = c->tIspParams2.h3aMask;
}

}  // extern "C"

namespace {

// Creates the framework on the first open and reports the open event. A repeated open keeps the
// existing framework and pending pointer, but still takes the new pConfig and clears the mask bit
// below.
MSP_ERROR_TYPE s_open(MSP_HANDLE h, void* param) {
    MSP_3A_STEREO_PRIVATE* p = private_of(h);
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
        if (!p->bFrameworkCreated) {
            memset(p->aMirror, 0, sizeof p->aMirror);
            // The gain tables are loaded before the framework exists, because both directions of
            // the gain conversion depend on them once it runs.
            for (uint32_t k = 0; k < 2; ++k) MSP_3A_LoadSocketGainTable(c, k, &p->aGains[k]);
            p->bStarted = 0;
            if (cam3a_framework_init_stereo(MSP_3A_STEREO_FIRST_NAME, MSP_3A_STEREO_SECOND_NAME, &p->hFramework,
                                            intptr_t(&c->hCameraFw), intptr_t(&c->hCameraFw),
                                            static_cast<MSP_COMPONENT_TYPE*>(c->hDccServer)) != 0) {
                // With bFrameworkCreated still 0, later calls find no framework and do no 3A work,
                // and another open tries the creation again.
                p->hFramework = nullptr;
                MSP3A_ERR();
                r = MSP_ERROR_FAIL;
            } else {
                p->pPending = static_cast<MSP_3A_STEREO_PENDING_CONFIG*>(prm->pPending);
                p->bFrameworkCreated = 1;
            }
        }
        // Drops this one bit from both cameras' masks and keeps the others: 0xC03 becomes 0x803.
        c->tIspParams.ipipeMask &= ~0x400u;
        c->tIspParams2.ipipeMask &= ~0x400u;
    }
    if (report(h, MSP_OPEN_EVENT) != MSP_ERROR_NONE) r = MSP_ERROR_FAIL;
    return r;
}

// Applies the pending config that came with the call, runs the command and refreshes the ISP
// output. The order matters: a start command then already sees the new geometry and exposure. An
// unknown command still does the other two steps. The result is that of the callback.
MSP_ERROR_TYPE s_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    MSP_3A_STEREO_PRIVATE* p = private_of(h);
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
    // The config passed with the call wins; without one, the config stored at open is used.
    OWNER_DATA* c = prm && prm->pConfig ? prm->pConfig : p->pConfig;
    MSP_3A_stereo_ApplyPendingConfig(p, prm ? static_cast<MSP_3A_STEREO_PENDING_CONFIG*>(prm->pPending) : nullptr);
    if (Cam3AStereoFwHandle* f = framework_of(p)) {
        switch (cmd) {
        case CAM3A_CMD_START_AEWB:
            cam3a_start_aewb_handle_stereo(f);
            // This opens the statistics path in s_process. The counters restart with it, so the
            // first frame processed afterwards carries number 1.
            p->bStarted = 1;
            p->aFrame[0] = p->aFrame[1] = 0;
            break;
        case CAM3A_CMD_STOP_AEWB: cam3a_stop_aewb_handle_stereo(f); break;
        case CAM3A_CMD_START_AF: cam3a_start_af_handle_stereo(f); break;
        case CAM3A_CMD_STOP_AF: cam3a_stop_af_handle_stereo(f); break;
        default: break;
        }
        MSP_3A_stereo_FillIspOutput(p, c);
    }
    return report(h, MSP_CTRLCMD_EVENT);
}

// Runs once per frame pair: pending config, statistics records, 3A algorithms, status, then ISP
// output. The pending config here is the one remembered at open, not a part of the argument.
MSP_ERROR_TYPE s_process(MSP_HANDLE h, void* arg, uint32_t) {
    MSP_3A_STEREO_PRIVATE* p = private_of(h);
    auto* f = static_cast<MSP_3A_STEREO_PROCESS_PARAM*>(arg);
    if (!p || !f) {
        MSP3A_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    Lock lock(p->hMutex);
    if (!lock.held) {
        MSP3A_ERR();
        return MSP_ERROR_FAIL;
    }
    Cam3AStereoFwHandle* fw = framework_of(p);
    if (p->nState != 2 || !fw) return MSP_ERROR_NONE;
    OWNER_DATA* c = f->pConfig ? f->pConfig : p->pConfig;
    MSP_3A_stereo_ApplyPendingConfig(p, p->pPending);
    // Before AEWB has been started the statistics are ignored, but the owner still receives the
    // newest ring content.
    if (!p->bStarted) {
        MSP_3A_stereo_FillIspOutput(p, c);
        return MSP_ERROR_NONE;
    }
    for (uint32_t k = 0; k < 2; ++k) {
        Cam3AStereoCamera v{};
        if (!camera(fw, k, &v)) continue;
        // The counter wraps in 16 bits: 65535 is followed by 0.
        p->aFrame[k] = uint16_t(p->aFrame[k] + 1);
        if (v.aewbStats) {
            v.aewbStats->buffer = f->nAewbBuffer[k];
            v.aewbStats->frame = p->aFrame[k];
            v.aewbStats->valid = 1;
        }
        if (v.afStats) {
            v.afStats->buffer = f->nAfBuffer[k];
            v.afStats->frame = p->aFrame[k];
            v.afStats->valid = 1;
            // Splits the microsecond time stamp: 2500000 gives 2 seconds and 500000 microseconds.
            v.afStats->seconds = uint32_t(f->nTimeUs[k] / 1000000u);
            v.afStats->microseconds = uint32_t(f->nTimeUs[k] % 1000000u);
        }
    }
    ISS_ProfileLog2(0x8000, 0);
    // Both cameras' records must be filled before these calls, since each call serves the pair
    // through one handle.
    cam3a_awb_stats_ready_handle_stereo(fw);
    cam3a_af_stats_ready_handle_stereo(fw);
    if (c) {
        cam3a_read_status_handle_stereo(fw, &c->aCam2AStatus[0], &c->aCam2AStatus[1]);
        // The first camera's status alone decides, and the stop goes to the shared framework
        // handle.
        if (c->aCam2AStatus[0].af.status == 1 || c->aCam2AStatus[0].af.status == 2) cam3a_stop_af_handle_stereo(fw);
    }
    ISS_ProfileLog2(0x8001, 0);
    // Comes last so that the owner gets what the algorithms have just put into the ring.
    MSP_3A_stereo_FillIspOutput(p, c);
    return MSP_ERROR_NONE;
}

// Passes the owner's settings to the framework and carries out a focus command once per request
// number. The first camera's settings entry serves the pair.
MSP_ERROR_TYPE s_config(MSP_HANDLE h, uint32_t, void* param) {
    MSP_3A_STEREO_PRIVATE* p = private_of(h);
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
    MSP_3A_stereo_ApplyPendingConfig(p, static_cast<MSP_3A_STEREO_PENDING_CONFIG*>(prm->pPending));
    Cam3AStereoFwHandle* f = framework_of(p);
    if (!f) return MSP_ERROR_NONE;
    OWNER_DATA* c = prm->pConfig;
    const uint8_t* sys = c->pSysConfig;
    const uint8_t mode = sys ? sys[SYS_CONFIG_3A_MODE] : 0;
    // In mode 0, which also applies without a system config, focus modes 2, 5 and 9 set the
    // restart flag at each call, so the command below is carried out even if the request number is
    // unchanged.
    const uint8_t fm = c->aCam2ASettings[0].af.focus_mode;
    // The sensor-timing flag only skips the focus-mode restart rule here.
    if (mode == 0 && (fm == 2 || fm == 5 || fm == 9)) c->bFocusRestart = 1;
    uint32_t number = 0;
    // The number sits at a byte offset in a byte array, so it is copied out instead of read
    // through a cast pointer that might be misaligned.
    if (sys) memcpy(&number, sys + SYS_CONFIG_3A_FOCUS_REQUEST_NUMBER, 4);
    // An unchanged number, say 7 stored and 7 read, means that the command was already handled:
    // only the settings are written and autofocus is not disturbed.
    if (number == c->nFocusRequest && !c->bFocusRestart) {
        cam3a_write_settings_handle_stereo(f, &c->aCam2ASettings[0]);
        return MSP_ERROR_NONE;
    }
    c->nFocusRequest = number;
    c->bFocusRestart = 0;
    switch (sys ? sys[SYS_CONFIG_3A_FOCUS_COMMAND] : 0) {
    case 1:
        // Autofocus is stopped first and started last, so that the new run begins with the
        // settings just written.
        cam3a_stop_af_handle_stereo(f);
        cam3a_write_settings_handle_stereo(f, &c->aCam2ASettings[0]);
        cam3a_start_af_handle_stereo(f);
        break;
    case 2:
        cam3a_stop_af_handle_stereo(f);
        cam3a_write_settings_handle_stereo(f, &c->aCam2ASettings[0]);
        break;
    default: break;
    }
    return MSP_ERROR_NONE;
}

// Answers one query through param, whose type depends on index: a buffer descriptor, a status
// pair, a settings structure or a size. The range test relies on the order of the query constants,
// and a value added between the two ends would land in the default branch unless it gets its own
// case.
MSP_ERROR_TYPE s_query(MSP_HANDLE h, uint32_t index, void* param) {
    MSP_3A_STEREO_PRIVATE* p = private_of(h);
    if (!p || !param) {
        MSP3A_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    // The scene preset is the one-camera provider's only.
    if (index < MSP_3A_QUERY_MAKERNOTE || index > MSP_3A_QUERY_MAKERNOTE_SIZE) return MSP_ERROR_UNSUPPORTED_REQUEST;
    Lock lock(p->hMutex);
    if (!lock.held) {
        MSP3A_ERR();
        return MSP_ERROR_FAIL;
    }
    Cam3AStereoFwHandle* f = framework_of(p);
    if (!f) {
        MSP3A_ERR();
        return MSP_ERROR_NONE;
    }
    MSP_3A_stereo_ApplyPendingConfig(p, p->pPending);
    switch (index) {
    case MSP_3A_QUERY_MAKERNOTE: {
        const auto* d = static_cast<const OWNER_BUFFER_DESC*>(param);
        if (!d->pBuffer) return MSP_ERROR_NONE;
        Cam3ACtxRequest rq{d->pBuffer, d->nSize};
        cam3a_read_makernote_handle_stereo(f, &rq);
        return MSP_ERROR_NONE;
    }
    case MSP_3A_QUERY_STATUS: {
        const auto* pair = static_cast<const MSP_3A_STATUS_PAIR*>(param);
        cam3a_read_status_handle_stereo(f, pair->pFirst, pair->pSecond);
        return MSP_ERROR_NONE;
    }
    case MSP_3A_QUERY_SETTINGS:
        cam3a_read_settings_handle_stereo(f, static_cast<Cam2ASettings*>(param));
        return MSP_ERROR_NONE;
    case MSP_3A_QUERY_HWSETS: {
        int32_t sum = cam3a_configure_scm_stereo(f) + cam3a_setup_initial_hardware_stereo(f);
        // The hardware setup may have changed the ring, so its newest record is passed on to the
        // owner at once.
        MSP_3A_stereo_FillIspOutput(p, p->pConfig);
        return MSP_ERROR_TYPE(sum);
    }
    case MSP_3A_QUERY_STORE_CTX:
    case MSP_3A_QUERY_RESTORE_CTX: {
        const auto* d = static_cast<const OWNER_BUFFER_DESC*>(param);
        if (!d->pBuffer || d->nSize == 0) return MSP_ERROR_NONE;
        Cam3ACtxRequest rq{d->pBuffer, d->nSize};
        if (index == MSP_3A_QUERY_STORE_CTX) return MSP_ERROR_TYPE(cam3a_store_ctx_stereo(f, &rq));
        // The current settings are written before the restore, so the stored context is applied on
        // top of them.
        if (p->pConfig) cam3a_write_settings_handle_stereo(f, &p->pConfig->aCam2ASettings[0]);
        return MSP_ERROR_TYPE(cam3a_restore_ctx_stereo(f, &rq));
    }
    case MSP_3A_QUERY_CTX_SIZE: return MSP_ERROR_TYPE(cam3a_get_ctx_size_stereo(f, static_cast<uint32_t*>(param)));
    // After the range test and the cases above, only MSP_3A_QUERY_MAKERNOTE_SIZE is left for this
    // branch.
    default: return MSP_ERROR_TYPE(cam3a_get_mknote_size_stereo(f, static_cast<uint32_t*>(param)));
    }
}

// Releases the framework but keeps the private data and the mutex, so the component can be opened
// again with a fresh framework. Closing twice does no harm, as the second call finds
// bFrameworkCreated at 0.
MSP_ERROR_TYPE s_close(MSP_HANDLE h) {
    MSP_3A_STEREO_PRIVATE* p = private_of(h);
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
        cam3a_release_manager_stereo(p->hFramework);
        p->hFramework = nullptr;
        p->bFrameworkCreated = 0;
        p->bStarted = 0;
    }
    return MSP_ERROR_NONE;
}

// Frees what MSP_3A_stereo_init allocated. It does not release the framework, so s_close has to
// come first.
MSP_ERROR_TYPE s_deinit(MSP_HANDLE h) {
    MSP_3A_STEREO_PRIVATE* p = private_of(h);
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
    // Makes private_of return null, so later calls through this handle end with a null-pointer
    // error instead of using freed memory.
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

// Allocates the private data and installs the entry points. The handle is changed only after the
// allocation and the mutex have both succeeded, so those failures leave it as it was.
extern "C" MSP_ERROR_TYPE MSP_3A_stereo_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile) {
    if (!h) {
        MSP3A_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    // The unsigned cast also refuses negative values, which turn into large numbers.
    if (uint32_t(profile) > 2) return MSP_ERROR_FAIL;
    auto* p = static_cast<MSP_3A_STEREO_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(MSP_3A_STEREO_PRIVATE), 1, 4, 0, nullptr));
    if (!p) {
        MSP3A_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    // The zeroed block is the start state that s_open relies on: no framework, not started, nState
    // 0.
    memset(p, 0, sizeof *p);
    if (VKMM_OSAL_CreateMutex(&p->hMutex) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_Free(p);
        MSP3A_ERR();
        return MSP_ERROR_FAIL;
    }
    h->pCompPrivate = p;
    h->open = s_open;
    h->control = s_control;
    h->process = s_process;
    h->config = s_config;
    h->query = s_query;
    h->close = s_close;
    h->deInit = s_deinit;
    // For this profile the entry points are already installed but nState stays 0: s_open and
    // s_close accept that state, while s_process returns without work.
    if (profile == MSP_PROFILE_HOST) return MSP_ERROR_UNSUPPORTED_REQUEST;
    p->nState = 2;
    return MSP_ERROR_NONE;
}
