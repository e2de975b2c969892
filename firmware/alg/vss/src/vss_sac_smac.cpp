// "MSP.VSS" and "MSP.SAC_SMAC" (see msp_vss.h).
#define VKMM_OSAL_TRACE_FILE "src/vss_sac_smac"
#include <string.h>

#include "MultiProc.h"
#include "Notify.h"
#include "dcc_decode.h"
#include "dcc_layouts.h"
#include "dcc_server.h"
#include "iss_profile.h"
#include "msp_vss.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Leaves one error line in the camera pipe group and does not return, so each caller picks its own
// way on: most of them fail, but the estimation task traces a failed send and carries on.
#define VSS_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

namespace {

// Module state: one copy for every instance of both names.
uint32_t g_openCount = 0;
// Owned by the module: the first successful open makes it and the last close frees it. Instances
// only borrow it through pObj.
VSS_OBJ* g_obj = nullptr;
// Valid for one run of the estimation task and null between runs.
void* g_doneSem = nullptr;
// Volatile because the notify callback writes it while other code reads it.
volatile uint32_t g_reply = 0;
// Static because the system core gets its address, not its contents, and reads it after the send.
MSP_VSS_REQUEST g_request = {0, 0};
// Counts the frames MSP_SAC_SMAC_process has accepted. No start resets it; only its difference to
// g_requestFrame is used, which stays right when the unsigned count wraps.
uint32_t g_frames = 0;
uint32_t g_requestFrame = 0;
// [0] estimation 0 idle, 1 running, 2 finished; [1], [2] spare; [3] mode 0
// started; [4] mode-1 task running.
volatile uint8_t g_control[5] = {0, 0, 0, 0, 0};

// Separate bits, so that a stop and a run can both be pending in one event group.
enum : uint32_t { WAKE_STOP = 1u, WAKE_RUN = 2u };

// Null for a null handle, and also for a component whose private record deInit has freed.
MSP_VSS_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<MSP_VSS_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// The contents are not cleared here; MSP_VSS_init and MSP_VSS_open clear the records they
// allocate.
void* alloc(uint32_t n) { return VKMM_OSAL_Malloc(n, 1, 4, 0, nullptr); }

// Calls the owner directly, within the caller's own process call. Without a callback the event is
// dropped and the caller still succeeds.
void send(MSP_HANDLE h, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->MSP_callback) c->MSP_callback(h, c->pAppData, ev, p1, p2);
}

// The stabilisation tuning of the database, or the defaults.
void read_tuning(VSS_OBJ* o, MSP_HANDLE dcc) {
    // The defaults go in first, so that a missing server or a failed query leaves a complete
    // tuning behind.
    o->nPointX = 320, o->nPointY = 240, o->nMaxRange = 500, o->nConvOffset = 0;
    if (!dcc) return;
    VSS_DCC_PARAMS t;
    memset(&t, 0, sizeof t);
    DccConditions cond;
    memset(&cond, 0, sizeof cond);
    cond.useCase = 512;
    // vss_dcc_parse fills the record through w1, the middle of its three work pointers, hence the
    // middle slot.
    void* ctx[3] = {nullptr, &t, nullptr};
    DccAlgDataRequest req = {0, 38, 1, &cond, ctx, vss_dcc_parse};
    if (MSP_query(dcc, DCC_QUERY_GET_ALG_DATA, &req) != MSP_ERROR_NONE) return;
    o->nPointX = t.aConvergence[0], o->nPointY = t.aConvergence[1], o->nMaxRange = t.aConvergence[2];
    // The offset is signed: a stored 65506 becomes -30.
    o->nConvOffset = int16_t(t.aConvergence[3]);
}

// The object owns its result semaphore and three blocks, so they go before the record that holds
// their pointers. Null members are skipped.
void free_object(VSS_OBJ* o) {
    if (!o) return;
    if (o->hResultSem) VKMM_OSAL_DeleteSemaphore(o->hResultSem);
    if (o->pPersistent) VKMM_OSAL_Free(o->pPersistent);
    if (o->pScratch) VKMM_OSAL_Free(o->pScratch);
    if (o->pAux) VKMM_OSAL_Free(o->pAux);
    VKMM_OSAL_Free(o);
}

// Mode 0 needs no task and only raises the flag MSP_VSS_process tests. Mode 1 builds the wake
// event and the task; a failure undoes what was made, so that hWake and hTask are null again.
MSP_ERROR_TYPE start(MSP_HANDLE h, MSP_VSS_PRIVATE* p) {
    // Each start gives a fresh allowance of estimation requests.
    p->nRequests = 0;
    if (p->nMode == 0) {
        g_control[3] = 1;
        return MSP_ERROR_NONE;
    }
    if (p->nMode != 1) return MSP_ERROR_NONE;
    // The event comes before the task, which waits on p->hWake as soon as it is set up.
    if (VKMM_OSAL_CreateEvent(&p->hWake) != VKMM_OSAL_ERR_NONE) {
        p->hWake = nullptr;
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    // Cleared before the task exists: the task may run at once, fail its setup and set the flag,
    // and a later clear would lose that and leave stop waiting.
    p->bTaskEnded = 0;
    if (VKMM_OSAL_CreateTask(&p->hTask, SMAC_ME_TaskMain, 1, h, 4096, 1, "SMAC_ME_Task") != VKMM_OSAL_ERR_NONE) {
        p->hTask = nullptr;
        VSS_ERR();
        VKMM_OSAL_DeleteEvent(p->hWake);
        p->hWake = nullptr;
        return MSP_ERROR_FAIL;
    }
    g_control[4] = 1;
    // Forgets an estimation left running or finished by an earlier run. The new task writes this
    // state only after a WAKE_RUN, so the reset cannot hide a result of its own.
    g_control[0] = 0;
    g_control[1] = 0;
    g_control[2] = 0;
    memset(&p->tData, 0, sizeof p->tData);
    p->aSpare[0] = p->aSpare[1] = 0;
    return MSP_ERROR_NONE;
}

// For mode 1 the task is asked to end and confirms on hStopSem before it is deleted. A repeated
// stop finds hTask null and succeeds.
MSP_ERROR_TYPE stop(MSP_VSS_PRIVATE* p) {
    if (p->nMode == 0) {
        g_control[3] = 0;
        return MSP_ERROR_NONE;
    }
    if (p->nMode != 1) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    p->nRequests = 0;
    if (!p->hTask) return MSP_ERROR_NONE;  // never started
    if (!p->bTaskEnded) {
        // Created with count 0 and before the wake, since the task posts it as its last act.
        if (VKMM_OSAL_CreateSemaphore(&p->hStopSem, 0) != VKMM_OSAL_ERR_NONE) {
            p->hStopSem = nullptr;
            VSS_ERR();
            return MSP_ERROR_FAIL;
        }
        // The task sees the bit only when it is back at its event wait, so a stop during an
        // estimation returns after the system core has replied.
        if (VKMM_OSAL_SetEvent(p->hWake, WAKE_STOP, VKMM_OSAL_EVENT_OR) != VKMM_OSAL_ERR_NONE ||
            VKMM_OSAL_ObtainSemaphore(p->hStopSem, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
            VSS_ERR();
            VKMM_OSAL_DeleteSemaphore(p->hStopSem);
            p->hStopSem = nullptr;
            return MSP_ERROR_FAIL;
        }
        VKMM_OSAL_DeleteSemaphore(p->hStopSem);
        p->hStopSem = nullptr;
    }
    // A task that could not set up its notify path has ended already: there
    // is nothing to wait for, only what exists to delete.
    if (VKMM_OSAL_DeleteTask(p->hTask) != VKMM_OSAL_ERR_NONE) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    p->hTask = nullptr;
    // The event outlives the task that waits on it.
    if (VKMM_OSAL_DeleteEvent(p->hWake) != VKMM_OSAL_ERR_NONE) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    p->hWake = nullptr;
    g_control[4] = 0;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

uint32_t MSP_VSS_openCount(void) { return g_openCount; }
// Null before the first open and after the last close.
VSS_OBJ* MSP_VSS_object(void) { return g_obj; }
uint32_t MSP_VSS_replyWord(void) { return g_reply; }
const MSP_VSS_REQUEST* MSP_VSS_requestRecord(void) { return &g_request; }

int32_t vss_dcc_parse(const uint8_t* general, const uint8_t*, const uint8_t*, void*, void* w1, void*,
                      uint32_t checksum) {
    // The parser writes a whole layout record through w1, so the structure must have exactly that
    // size.
    static_assert(sizeof(VSS_DCC_PARAMS) == dcc_record_size(DCC_LAYOUT_SSTAB), "the record of the layout");
    if (!w1) return -3;
    return dcc_parse_layout(&DCC_LAYOUT_SSTAB, checksum, general, w1);
}

// Runs when the system core answers; payload is the result of the estimation and arg the done
// semaphore given at registration.
void vss_me_done_callback(uint16_t, uint16_t, uint32_t, uintptr_t arg, uint32_t payload) {
    g_reply = payload;
    // The result semaphore of this core's kernel is posted here, on this
    // core, once the reply is stored: the system core cannot post it.
    if (g_obj && g_obj->hResultSem) VKMM_OSAL_ReleaseSemaphore(g_obj->hResultSem);
    // Posted last: when the task wakes, the reply word and the result semaphore are already up to
    // date.
    if (arg) VKMM_OSAL_ReleaseSemaphore(reinterpret_cast<void*>(arg));
}

// argv is the component handle given to start. After its setup the task handles one estimation per
// wake, sending the request and sleeping until the reply, and leaves the loop only on WAKE_STOP.
void SMAC_ME_TaskMain(uint32_t, void* argv) {
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(argv);
    MSP_VSS_PRIVATE* p = priv(h);
    if (!p) return;
    if (VKMM_OSAL_CreateSemaphore(&g_doneSem, 0) != VKMM_OSAL_ERR_NONE) {
        g_doneSem = nullptr;
        VSS_ERR();
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "SMAC_ME_Task: no done semaphore");
        // Tells stop that nobody will answer on hStopSem, and MSP_SAC_SMAC_process that no one
        // takes a wake.
        p->bTaskEnded = 1;
        return;
    }
    const uint16_t core = MultiProc_getId("SysM3");
    // The same value serves registering and unregistering, so that the two calls name the same
    // listener.
    void* const done = g_doneSem;
    // Registered for this run of the task only, with this run's semaphore.
    if (core == MultiProc_INVALIDID || !Notify_lineRegistered(core, MSP_VSS_NOTIFY_LINE) ||
        Notify_registerEvent(core, MSP_VSS_NOTIFY_LINE, MSP_VSS_NOTIFY_EVENT, vss_me_done_callback,
                             reinterpret_cast<uintptr_t>(done)) < 0) {
        VSS_ERR();
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "SMAC_ME_Task: notify event %u from SysM3 not registered",
                            unsigned(MSP_VSS_NOTIFY_EVENT));
        VKMM_OSAL_DeleteSemaphore(done);
        g_doneSem = nullptr;
        p->bTaskEnded = 1;
        return;
    }
    for (;;) {
        uint32_t bits = 0;
        // Either bit wakes the task and is consumed, so that one wake is handled once. A failed
        // retrieve is tried again.
        if (VKMM_OSAL_RetrieveEvent(p->hWake, WAKE_STOP | WAKE_RUN, VKMM_OSAL_EVENT_OR_CONSUME, &bits,
                                    VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE)
            continue;
        // Tested before the run: with both bits pending (3) the task ends and the run is dropped.
        if (bits & WAKE_STOP) {
            // Unregistered before the semaphore goes, or a late reply would post a deleted one.
            Notify_unregisterEvent(core, MSP_VSS_NOTIFY_LINE, MSP_VSS_NOTIFY_EVENT, vss_me_done_callback,
                                   reinterpret_cast<uintptr_t>(done));
            VKMM_OSAL_DeleteSemaphore(done);
            g_doneSem = nullptr;
            // Set before the release, so that the flag is already 1 when stop returns.
            p->bTaskEnded = 1;
            VKMM_OSAL_ReleaseSemaphore(p->hStopSem);
            return;
        }
        ISS_ProfileLog3(0x1023, 0, 0);
        // The record carries a routine address and an object address in 32 bits each; the system
        // core calls the first with the second.
        g_request.nRoutine = uint32_t(uintptr_t(&smac_estimate));
        g_request.nObject = uint32_t(uintptr_t(g_obj));
        if (Notify_sendEvent(MultiProc_getId("SysM3"), MSP_VSS_NOTIFY_LINE, MSP_VSS_NOTIFY_EVENT,
                             uint32_t(uintptr_t(&g_request)), true) < 0) {
            // Nothing will answer: the estimation ends here, unrefreshed.
            VSS_ERR();
        } else {
            // Also keeps g_request unchanged until the reply, as the next request is written only
            // after this wait.
            VKMM_OSAL_ObtainSemaphore(done, VKMM_OSAL_SUSPEND);
        }
        ISS_ProfileLog3(0x1024, 0, 0);
        // Set after a failed send too, so that the next process call reports the end and can take
        // a new request.
        g_control[0] = 2;
    }
}

MSP_ERROR_TYPE MSP_VSS_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE, uint32_t mode) {
    if (!h) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<MSP_VSS_PRIVATE*>(alloc(sizeof(MSP_VSS_PRIVATE)));
    if (!p) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    p->nMode = uint8_t(mode);
    h->pCompPrivate = p;
    h->open = MSP_VSS_open;
    h->control = MSP_VSS_control;
    // The two modes differ in their process entry; the other operations are shared and look at
    // nMode where needed.
    h->process = mode == 1 ? MSP_SAC_SMAC_process : MSP_VSS_process;
    h->config = MSP_VSS_config;
    h->query = MSP_VSS_query;
    h->close = MSP_VSS_close;
    h->deInit = MSP_VSS_deInit;
    // The cast only drops volatile; every instance points at the same flags.
    p->pControl = const_cast<uint8_t*>(g_control);
    // Checked last, with the record attached, so that deInit frees it. The full value is tested:
    // 256, stored as 0 in nMode, is refused as well.
    if (mode > 1) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_VSS_REG_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile) { return MSP_VSS_init(h, profile, 0); }
MSP_ERROR_TYPE MSP_SAC_SMAC_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile) {
    return MSP_VSS_init(h, profile, 1);
}

// The first open builds the shared object from param. Later opens only count up and borrow it, and
// their param is not looked at, even when null.
MSP_ERROR_TYPE MSP_VSS_open(MSP_HANDLE h, void* param) {
    MSP_VSS_PRIVATE* p = priv(h);
    if (!p) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    p->pObj = g_obj;
    if (g_openCount != 0) {
        ++g_openCount;
        return MSP_ERROR_NONE;
    }
    const auto* op = static_cast<const MSP_VSS_OPEN_PARAM*>(param);
    if (!op) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* o = static_cast<VSS_OBJ*>(alloc(sizeof(VSS_OBJ)));
    if (!o) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(o, 0, sizeof *o);
    // From here each failure frees by hand what came before it. g_obj and the count are still
    // untouched, so that a later open can try again.
    o->pAux = static_cast<uint8_t*>(alloc(VSS_AUX_SIZE));
    if (!o->pAux) {
        VSS_ERR();
        VKMM_OSAL_Free(o);
        return MSP_ERROR_FAIL;
    }
    o->nAuxSize = VSS_AUX_SIZE;
    o->pPersistent = static_cast<uint8_t*>(alloc(VSS_PERSISTENT_SIZE));
    if (!o->pPersistent) {
        VSS_ERR();
        VKMM_OSAL_Free(o->pAux);
        VKMM_OSAL_Free(o);
        return MSP_ERROR_FAIL;
    }
    o->nPersistentSize = VSS_PERSISTENT_SIZE;
    o->pScratch = static_cast<uint8_t*>(alloc(VSS_SCRATCH_SIZE));
    if (!o->pScratch) {
        VSS_ERR();
        VKMM_OSAL_Free(o->pPersistent);
        VKMM_OSAL_Free(o->pAux);
        VKMM_OSAL_Free(o);
        return MSP_ERROR_FAIL;
    }
    o->nScratchSize = VSS_SCRATCH_SIZE;
    o->V = op->nFrameHeight, o->H = op->nFrameWidth;
    o->w = uint16_t(op->nSmallWidth), o->h = uint16_t(op->nSmallHeight);
    o->FW = uint16_t(op->nFullWidth), o->FH = uint16_t(op->nFullHeight);
    o->A = op->nRatioH, o->B = op->nRatioV;
    o->mH = uint8_t(op->nMarginH), o->mV = uint8_t(op->nMarginV), o->mH2 = o->mV2 = 0;
    o->nConvMode = 0, o->nConvManual = -30;
    o->bStabOn = 1, o->bHoldMatrix = 1, o->bMisalignOn = 1;
    // Sizes and tuning are stored before the three algorithm calls, which get nothing but the
    // object.
    read_tuning(o, op->hDccServer);
    stereoVSAlgConfig(o);
    stereoVSInit(o);
    stereoVSMemEstimate(o);
    // Published only when complete; the callback and the other instances reach the object through
    // this pointer.
    g_obj = o;
    p->pObj = o;
    ++g_openCount;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_VSS_control(MSP_HANDLE h, uint32_t cmd, void*) {
    MSP_VSS_PRIVATE* p = priv(h);
    if (!p) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    if (cmd == MSP_VSS_CTRL_START) return start(h, p);
    if (cmd == MSP_VSS_CTRL_STOP) return stop(p);
    return MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE MSP_VSS_process(MSP_HANDLE h, void* input, uint32_t) {
    MSP_VSS_PRIVATE* p = priv(h);
    // Before a start this is an ordinary refusal, so it leaves no trace.
    if (!p || !g_control[3]) return MSP_ERROR_FAIL;
    const auto* in = static_cast<const uint16_t* const*>(input);
    VSS_OBJ* o = p->pObj;
    if (!in || !o || !in[0] || !in[1]) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    // The input order is crossed: entry 0 is the second statistics, entry 1 the first.
    o->pStat2 = in[0], o->pStat1 = in[1];
    ISS_ProfileLog3(0x1027, 0, 0);
    vss_frame_step(o);
    ISS_ProfileLog3(0x1028, 0, 0);
    vss_publish_outputs(o);
    send(h, MSP_DATA_EVENT, o->tOut.pLeft, o->tOut.pRight);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_SAC_SMAC_process(MSP_HANDLE h, void* input, uint32_t) {
    MSP_VSS_PRIVATE* p = priv(h);
    const auto* in = static_cast<const MSP_SAC_SMAC_INPUT*>(input);
    VSS_OBJ* o = p ? p->pObj : nullptr;
    if (!p || !in || !o || !in->pStatsFirst || !in->pStatsSecond) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    // Refused before the object, the frame count or the request count changes, so the caller may
    // simply come again with a later frame.
    if (g_control[0] == 1 && in->bRequest == 1) {
        VSS_ERR();
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "ERROR from MSP_SAC_SMAC_process!!!");
        return MSP_ERROR_FAIL;
    }
    o->pStat1 = in->pStatsFirst, o->pStat2 = in->pStatsSecond;
    sac_frame_step(o);
    // A finished estimation is reported, returned to idle and followed by a new request, all
    // within one call.
    if (g_control[0] != 1) {
        if (g_control[0] == 2) {
            send(h, MSP_CTRLCMD_EVENT, reinterpret_cast<void*>(1), nullptr);
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "Info: MMCE finish in %d frames.",
                                int(g_frames - g_requestFrame));
        }
        g_control[0] = 0;
        if (in->bRequest) {
            // Only the pointers are stored, so the caller keeps the four frames alive until the
            // completion event.
            o->pFrames[0] = in->pFullFirst, o->pFrames[1] = in->pFullSecond;
            o->pFrames[2] = in->pSmallFirst, o->pFrames[3] = in->pSmallSecond;
            ++p->nRequests;
            // The count was raised first: with a limit of 30, requests 1 to 29 run, and from the
            // 30th on they succeed without starting anything until the next start.
            if (p->nRequests < MSP_VSS_MAX_REQUESTS && p->hWake && !p->bTaskEnded) {
                // Set before the wake: the task may finish and write 2 at once, and a later 1
                // would overwrite it and block all further requests.
                g_control[0] = 1;
                VKMM_OSAL_SetEvent(p->hWake, WAKE_RUN, VKMM_OSAL_EVENT_OR);
            } else if (p->nRequests < MSP_VSS_MAX_REQUESTS) {
                // No task to run it (never started, or its notify path is
                // missing): the request stays pending, as the task would
                // leave it, and later requests are refused.
                g_control[0] = 1;
            }
            g_requestFrame = g_frames;
        }
    }
    ++g_frames;
    vss_publish_outputs(o);
    p->tData.pLeft = o->tOut.pLeft, p->tData.pRight = o->tOut.pRight;
    p->tData.pMisalign = o->tOut.aMisalign, p->tData.nMisalignSize = 16;
    // The record lives in the private data, so the pointer remains valid after the callback
    // returns.
    send(h, MSP_DATA_EVENT, &p->tData, nullptr);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_VSS_config(MSP_HANDLE h, uint32_t index, void* param) {
    MSP_VSS_PRIVATE* p = priv(h);
    if (!p) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    if (index == MSP_VSS_CONFIG_SELECTED) return MSP_ERROR_NONE;
    if (index == MSP_VSS_CONFIG_CONVERGENCE && param && p->pObj) {
        const auto* c = static_cast<const MSP_VSS_CONVERGENCE_CONFIG*>(param);
        // Written to the shared object, so it takes effect for every open instance.
        p->pObj->nConvMode = c->nMode, p->pObj->nConvManual = c->nManual;
        return MSP_ERROR_NONE;
    }
    VSS_ERR();
    return MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE MSP_VSS_query(MSP_HANDLE h, uint32_t index, void* param) {
    MSP_VSS_PRIVATE* p = priv(h);
    auto* q = static_cast<MSP_VSS_GRID_QUERY*>(param);
    if (!p || index != MSP_VSS_QUERY_GRID || !q || !p->pObj) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    // Works on a copy, so that the live grid stays as it is. The copy shares the blocks of the
    // original and must not be passed to free_object.
    VSS_OBJ t = *p->pObj;
    t.V = q->nHeight, t.H = q->nWidth, t.A = q->nRatioH, t.B = q->nRatioV;
    vss_grid_config(&t);
    if (t.nError != 0) {
        VSS_ERR();
        return MSP_ERROR_FAIL;
    }
    q->nError = t.nError;
    memset(q->aUndefined, 0, sizeof q->aUndefined);
    memcpy(q->aDescriptor, t.aGridAnswer, sizeof q->aDescriptor);
    return MSP_ERROR_NONE;
}

// Gives back this instance's share. The mode-1 task passes g_obj to the system core, so its stop
// comes before the last close.
MSP_ERROR_TYPE MSP_VSS_close(MSP_HANDLE h) {
    MSP_VSS_PRIVATE* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    // Also catches a second close, which would otherwise count down the share of another instance.
    if (!p->pObj) return MSP_ERROR_NONE;  // not open
    p->pObj = nullptr;
    if (g_openCount && --g_openCount == 0) {
        free_object(g_obj);
        g_obj = nullptr;
    }
    return MSP_ERROR_NONE;
}

// Comes after close: with the record gone, close returns early and the open count would stay up.
MSP_ERROR_TYPE MSP_VSS_deInit(MSP_HANDLE h) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c && c->pCompPrivate) {
        VKMM_OSAL_Free(c->pCompPrivate);
        c->pCompPrivate = nullptr;
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"
