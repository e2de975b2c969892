// "MSP.TVS_MTIS_EST": the operations (see msp_tvs_mtis_est.h).
#define VKMM_OSAL_TRACE_FILE "src/msp_tvs_mtis_est"
#include "msp_tvs_mtis_est.h"

#include <string.h>

#include "msp_buffer.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Implements the component operations around the motion estimator: init allocates the private
// block and installs the function pointers, and open, process, config, query, close and deInit all
// work on that block. In mode 1, init also creates a task and its event; open adds two pipes and
// three work memories, and process passes buffers to the task through a pipe and an event bit.
// Mode 2 has no task, pipes or memories. The expected order is init, open, any number of
// operations, close, then deInit, with bOpen and bClosed guarding the middle part.
#define TVS_FAIL(fn) VKMM_OSAL_TRACE_ERR(0x100, "ERROR: in %s [%s] :: %d \n", VKMM_OSAL_TRACE_FILE, fn, __LINE__)

namespace {

// Gives null for a null handle and also once pCompPrivate has been cleared by deInit or a failed
// init, so callers need just one test.
TVS_MTIS_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<TVS_MTIS_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// The status travels inside the pointer-sized event argument, not as an address to read. A
// component without a callback counts as success.
MSP_ERROR_TYPE report(MSP_HANDLE h, MSP_EVENT_TYPE e, uint32_t value, void* p) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (!c->MSP_callback) return MSP_ERROR_NONE;
    return c->MSP_callback(h, c->pAppData, e, reinterpret_cast<void*>(uintptr_t(value)), p);
}

// Clearing each pointer makes a repeated call harmless and lets this run after a GetMemory that
// stopped halfway.
void free_memories(VIDSTAB_STATE& s) {
    if (s.pScratch) VKMM_OSAL_Free(s.pScratch), s.pScratch = nullptr;
    if (s.pPersistent) VKMM_OSAL_Free(s.pPersistent), s.pPersistent = nullptr;
    if (s.pExternal) VKMM_OSAL_Free(s.pExternal), s.pExternal = nullptr;
}

// The bytes the estimator reads from each sums buffer.
uint32_t sums_bytes(const VIDSTAB_STATE& s) {
    // Each sum takes two bytes: 8 row vectors of 100 and 8 column vectors of 120 need 2 * (800 +
    // 960) = 3520 bytes.
    return uint32_t(2 * (s.sRowVectors * s.sRows + s.sColVectors * s.sCols));
}

}  // namespace

extern "C" {

// Returns at the first failed allocation and leaves the earlier blocks in the state; open then
// calls close, which frees them. Each size is set only once its block exists.
MSP_ERROR_TYPE MSP_TVS_MTIS_GetMemory(VIDSTAB_STATE* s) {
    s->pExternal = VKMM_OSAL_Malloc(15000, 1, 4, 0, nullptr);
    if (!s->pExternal) return MSP_ERROR_NO_MEMORY;
    s->ulExternalSize = 15000;
    s->pPersistent = VKMM_OSAL_Malloc(300, 1, 4, 0, nullptr);
    if (!s->pPersistent) return MSP_ERROR_NO_MEMORY;
    s->ulPersistentSize = 300;
    s->pScratch = VKMM_OSAL_Malloc(10000, 1, 4, 0, nullptr);
    if (!s->pScratch) return MSP_ERROR_NO_MEMORY;
    s->ulScratchSize = 10000;
    return MSP_ERROR_NONE;
}

// Runs the setup steps in order and keeps the first failure in st, so that one exit path reports
// and cleans up. In mode 2 it only stores the parameters and marks the component open. A
// successful open needs a close before the next one, since pipes and memories are created anew.
MSP_ERROR_TYPE MSP_TVS_MTIS_open(MSP_HANDLE h, void* pParams) {
    TVS_MTIS_PRIVATE* p = priv(h);
    if (!h || !pParams || !p) {
        TVS_FAIL("MSP_TVS_MTIS_open");
        return MSP_ERROR_NULL_POINTER;
    }
    memcpy(&p->tOpenParams, pParams, sizeof p->tOpenParams);
    p->bClosed = 0;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (p->ucMode == 1) {
        VIDSTAB_STATE& s = p->tState;
        if (VKMM_OSAL_CreatePipe(&p->hInputPipe, 5, 4, 1) != VKMM_OSAL_ERR_NONE ||
            VKMM_OSAL_CreatePipe(&p->hOutputPipe, 5, 4, 1) != VKMM_OSAL_ERR_NONE) {
            TVS_FAIL("MSP_TVS_MTIS_open");
            st = MSP_ERROR_FAIL;
        } else if ((st = MSP_TVS_MTIS_GetMemory(&s)) != MSP_ERROR_NONE) {
            TVS_FAIL("MSP_TVS_MTIS_open");
        } else {
            s.tParams = p->tOpenParams;
            // These defaults precede VidStab_Init and stand until config replaces them; indices 0
            // to 2 set the overrides and the freeze request, index 3 the gains, exposure and frame
            // time.
            s.sRangeOverrideV = s.sRangeOverrideH = -1, s.sFreezeRequest = 0;
            s.lAnalogGainIn = s.lDigitalGainIn = 256, s.lExposureIn = 13056, s.sFrameTimeIn = 8448;
            // The search range must be strictly below half the picture: a width of 640 allows at
            // most 319.
            if (!(s.tParams.sSearchH < (s.tParams.sWidth >> 1)) || !(s.tParams.sSearchV < (s.tParams.sHeight >> 1))) {
                TVS_FAIL("MSP_TVS_MTIS_open");
                st = MSP_ERROR_UNSUPPORTED_REQUEST;
            } else if (VidStab_Init(&s) != 0) {
                TVS_FAIL("MSP_TVS_MTIS_open");
                st = MSP_ERROR_BAD_PARAMETER;
            } else {
                VidStab_CheckMemory(&s);
            }
        }
    }
    // Sent on failure too, with the error as its value, so the client of a failed open sees this
    // event and then the close event.
    report(h, MSP_OPEN_EVENT, st, nullptr);
    if (st != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(0x100, "MSP TVS/MTIS motion Estimation Configuration failed... Calling close()");
        p->bOpen = 1;  // so that close gives back what open made
        // Close releases mode 1 resources only while bOpen is set, and it leaves bOpen at 0 and
        // bClosed at 1, so later operations get MSP_ERROR_WRONG_STATE until a new open succeeds.
        MSP_TVS_MTIS_close(h);
        p->bClosed = 1;
        return st;
    }
    p->bOpen = 1;
    return MSP_ERROR_NONE;
}

// Command 0 wakes the task in mode 1, command 4 is accepted without any action of its own, and the
// rest are not supported. The callback is told about unsupported commands as well.
MSP_ERROR_TYPE MSP_TVS_MTIS_control(MSP_HANDLE h, uint32_t tCmd, void*) {
    TVS_MTIS_PRIVATE* p = priv(h);
    if (!p) return MSP_ERROR_NULL_POINTER;
    if (p->bClosed || !p->bOpen) return MSP_ERROR_WRONG_STATE;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (tCmd == 0) {
        if (p->ucMode == 1 && VKMM_OSAL_SetEvent(p->hEvent, TVS_MTIS_EV_START, VKMM_OSAL_EVENT_OR) != VKMM_OSAL_ERR_NONE) {
            TVS_FAIL("MSP_TVS_MTIS_control");
            return MSP_ERROR_FAIL;
        }
    } else if (tCmd != 4) {
        st = MSP_ERROR_NOT_SUPPORTED;
    }
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->MSP_callback) {
        const MSP_ERROR_TYPE cb = c->MSP_callback(h, c->pAppData, MSP_CTRLCMD_EVENT, nullptr, nullptr);
        // A callback error replaces the result for commands 0 and 4 only; others keep
        // MSP_ERROR_NOT_SUPPORTED. For command 0 the start event has already been set by then.
        if (cb != MSP_ERROR_NONE && (tCmd == 0 || tCmd == 4)) {
            TVS_FAIL("MSP_TVS_MTIS_control");
            return MSP_ERROR_FAIL;
        }
    }
    return st;
}

MSP_ERROR_TYPE MSP_TVS_MTIS_process(MSP_HANDLE h, void*, uint32_t nFurther) {
    TVS_MTIS_PRIVATE* p = priv(h);
    // The buffer header's address arrives as a 32-bit integer, so it must lie within the 32-bit
    // range.
    auto* b = reinterpret_cast<MSP_BUFFER_TYPE*>(uintptr_t(nFurther));
    if (!p || !b) {
        TVS_FAIL("MSP_TVS_MTIS_process");
        return MSP_ERROR_NULL_POINTER;
    }
    if (p->ucMode != 1) return MSP_ERROR_NONE;
    if (p->bClosed || !p->bOpen) return MSP_ERROR_WRONG_STATE;
    // Port 0 carries the input sums and port 1 the previous ones; a higher port is accepted and
    // ignored.
    if (b->nPortIndex > 1) return MSP_ERROR_NONE;
    VIDSTAB_STATE& s = p->tState;
    // The estimator reads a whole row and column part from each buffer.
    if (!b->pBuffer[0] || b->nAllocLen[0] < sums_bytes(s)) {
        TVS_FAIL("MSP_TVS_MTIS_process");
        return MSP_ERROR_BAD_PARAMETER;
    }
    const bool in = b->nPortIndex == 0;
    void* pipe = in ? p->hInputPipe : p->hOutputPipe;
    // A pipe holds one message: a second buffer of the port before the task
    // took the first is refused, and the caller keeps it.
    if (VKMM_OSAL_IsPipeReady(pipe) == VKMM_OSAL_ERR_NONE) {
        TVS_FAIL("MSP_TVS_MTIS_process");
        return MSP_ERROR_FAIL;
    }
    const uint16_t* plane = reinterpret_cast<const uint16_t*>(b->pBuffer[0]);
    // Set before the pipe write and the event, so the task finds the new plane when it wakes.
    if (in) s.psSumsIn = plane;
    else s.psSumsPrev = plane;
    if (VKMM_OSAL_WriteToPipe(pipe, &b, 4, VKMM_OSAL_NO_SUSPEND) != VKMM_OSAL_ERR_NONE ||
        VKMM_OSAL_SetEvent(p->hEvent, in ? TVS_MTIS_EV_INPUT : TVS_MTIS_EV_OUTPUT, VKMM_OSAL_EVENT_OR) !=
            VKMM_OSAL_ERR_NONE) {
        TVS_FAIL("MSP_TVS_MTIS_process");
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_TVS_MTIS_config(MSP_HANDLE h, uint32_t tIndex, void* rec) {
    TVS_MTIS_PRIVATE* p = priv(h);
    if (!p || !rec) {
        TVS_FAIL("MSP_TVS_MTIS_config");
        return MSP_ERROR_NULL_POINTER;
    }
    // Only mode 1 requires an open component here; mode 2 may be configured straight after init.
    if (p->ucMode == 1 && (p->bClosed || !p->bOpen)) return MSP_ERROR_WRONG_STATE;
    VIDSTAB_STATE& s = p->tState;
    switch (tIndex) {
    // Copying bytes puts no alignment demand on the caller's record.
    case 0: memcpy(&s.sRangeOverrideH, rec, 2); return MSP_ERROR_NONE;
    case 1: memcpy(&s.sRangeOverrideV, rec, 2); return MSP_ERROR_NONE;
    case 2: memcpy(&s.sFreezeRequest, rec, 2); return MSP_ERROR_NONE;
    case 3: {
        MTIS_PARAMS m;
        memcpy(&m, rec, sizeof m);
        s.sFrameTimeIn = int16_t(m.usFrameTime);
        s.lAnalogGainIn = m.lAnalogGain, s.lDigitalGainIn = m.lDigitalGain, s.lExposureIn = m.lExposure;
        // These are the same fields that query index 2 reports and VidStab_MtisDecide reads, so
        // the caller's motion replaces the values held there.
        s.sLargestH8 = m.sMotionH8, s.sLargestV8 = m.sMotionV8;
        s.lBlurLimit = m.lBlurLimit, s.lMaxAnalogGain = m.lMaxAnalogGain;
        s.lMaxDigitalGain = m.lMaxDigitalGain, s.lMinExposure = m.lMinExposure;
        return MSP_ERROR_NONE;
    }
    case 4: {
        VS_GEOMETRY g;
        memcpy(&g, rec, sizeof g);
        s.tParams.sHeight = g.sHeight, s.tParams.sWidth = g.sWidth;
        s.tParams.sScaleV = g.sScaleV, s.tParams.sScaleH = g.sScaleH;
        // VidStab_Init receives only the state, so the new geometry must be stored first. It stays
        // in tParams even when the call fails.
        if (VidStab_Init(&s) != 0) {
            TVS_FAIL("MSP_TVS_MTIS_config");
            return MSP_ERROR_BAD_PARAMETER;
        }
        VidStab_CheckMemory(&s);
        return MSP_ERROR_NONE;
    }
    default: return MSP_ERROR_BAD_PARAMETER;
    }
}

MSP_ERROR_TYPE MSP_TVS_MTIS_query(MSP_HANDLE h, uint32_t tIndex, void* rec) {
    TVS_MTIS_PRIVATE* p = priv(h);
    if (!p || !rec) {
        TVS_FAIL("MSP_TVS_MTIS_query");
        return MSP_ERROR_NULL_POINTER;
    }
    if (p->ucMode == 1 && (p->bClosed || !p->bOpen)) return MSP_ERROR_WRONG_STATE;
    VIDSTAB_STATE& s = p->tState;
    switch (tIndex) {
    case 0: {
        auto* q = static_cast<VS_SUMS_QUERY*>(rec);
        // The record is both input and output: with bCompute set, the layout is worked out from
        // the caller's geometry and the stored one is left as it is.
        q->tConfig = q->bCompute ? VidStab_SumsConfigFor(q->sHeight, q->sWidth, q->sScaleV, q->sScaleH) : s.tSumsConfig;
        return MSP_ERROR_NONE;
    }
    case 1:
        // The decision is made afresh at each query from the current inputs, so config index 3
        // should come first.
        VidStab_MtisDecide(&s);
        memcpy(rec, &s.tMtisResult, sizeof s.tMtisResult);
        return MSP_ERROR_NONE;
    case 2: {
        // Must run before the block vectors are copied out of tResult. lMotion, in contrast, is
        // set by VidStab_MtisDecide, so it reflects the last decision and not this call.
        VidStab_ReadBlockVectors(&s);
        VS_MOTION_RECORD m{};
        m.sMotionV8 = s.sLargestV8, m.sMotionH8 = s.sLargestH8;
        memcpy(m.asBlockV, s.tResult.asBlockV, sizeof m.asBlockV);
        memcpy(m.asBlockH, s.tResult.asBlockH, sizeof m.asBlockH);
        m.sFrameTime = s.tResult.sFrameTime, m.lMotion = s.lMotion;
        memcpy(rec, &m, sizeof m);
        return MSP_ERROR_NONE;
    }
    // Indices 3 to 5 hand out pointers into the private block; they dangle once deInit has freed
    // it, and the caller must not free them.
    case 3: *static_cast<int32_t**>(rec) = &s.lScratchNeed; return MSP_ERROR_NONE;
    case 4: *static_cast<int32_t**>(rec) = &s.lPersistentNeed; return MSP_ERROR_NONE;
    case 5: *static_cast<int32_t**>(rec) = &s.lExternalNeed; return MSP_ERROR_NONE;
    case 6: {
        VS_LIMITS_RECORD l{s.sLargestH8, s.sLargestV8, s.lBlurLimit, s.lMaxAnalogGain, s.lMaxDigitalGain,
                           s.lMinExposure};
        memcpy(rec, &l, sizeof l);
        return MSP_ERROR_NONE;
    }
    default: return MSP_TVS_MTIS_QUERY_UNKNOWN;
    }
}

// A second close succeeds without doing anything or sending another event. A failed pipe deletion
// does not stop the rest: the handle is dropped, cleanup goes on, and the failure is both reported
// and returned.
MSP_ERROR_TYPE MSP_TVS_MTIS_close(MSP_HANDLE h) {
    TVS_MTIS_PRIVATE* p = priv(h);
    if (!p) return MSP_ERROR_NULL_POINTER;
    if (p->bClosed) return MSP_ERROR_NONE;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (p->ucMode == 1 && p->bOpen) {
        free_memories(p->tState);
        if (p->hInputPipe && VKMM_OSAL_DeletePipe(p->hInputPipe) != VKMM_OSAL_ERR_NONE) st = MSP_ERROR_FAIL;
        p->hInputPipe = nullptr;
        if (p->hOutputPipe && VKMM_OSAL_DeletePipe(p->hOutputPipe) != VKMM_OSAL_ERR_NONE) st = MSP_ERROR_FAIL;
        p->hOutputPipe = nullptr;
        if (st != MSP_ERROR_NONE) TVS_FAIL("MSP_TVS_MTIS_close");
    }
    report(h, MSP_CLOSE_EVENT, st, nullptr);
    p->bClosed = 1, p->bOpen = 0;
    return st;
}

// Stops the task before freeing the block it uses. Close must come first, because this method does
// not release the pipes or work memories. bDeinitialised makes a repeated call return at once if
// an earlier failure left the block in place.
MSP_ERROR_TYPE MSP_TVS_MTIS_deInit(MSP_HANDLE h) {
    TVS_MTIS_PRIVATE* p = priv(h);
    if (!p) return MSP_ERROR_NULL_POINTER;
    if (p->bDeinitialised) return MSP_ERROR_NONE;
    p->bDeinitialised = 1;
    if (p->ucMode == 1 && p->hTask) {
        // The semaphore must exist before the exit event is set, since the task may answer
        // immediately.
        if (VKMM_OSAL_CreateSemaphore(&p->hExitSemaphore, 0) != VKMM_OSAL_ERR_NONE ||
            VKMM_OSAL_SetEvent(p->hEvent, TVS_MTIS_EV_EXIT, VKMM_OSAL_EVENT_OR) != VKMM_OSAL_ERR_NONE) {
            TVS_FAIL("MSP_TVS_MTIS_deInit");
            return MSP_ERROR_FAIL;
        }
        if (VKMM_OSAL_ObtainSemaphore(p->hExitSemaphore, 1000) != VKMM_OSAL_ERR_NONE) {
            // The task did not confirm its exit. A task that has ended (after
            // an error event) can be deleted and its block freed; one that
            // still waits keeps everything it may touch.
            TVS_FAIL("MSP_TVS_MTIS_deInit");
            if (VKMM_OSAL_DeleteTask(p->hTask) != VKMM_OSAL_ERR_NONE) return MSP_ERROR_FAIL;
            p->hTask = nullptr;
            VKMM_OSAL_DeleteSemaphore(p->hExitSemaphore);
            VKMM_OSAL_DeleteEvent(p->hEvent);
            // From here the handle has no private block, so further operations return
            // MSP_ERROR_NULL_POINTER, even though this path itself reports a failure.
            static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
            VKMM_OSAL_Free(p);
            return MSP_ERROR_FAIL;
        }
        if (VKMM_OSAL_DeleteSemaphore(p->hExitSemaphore) != VKMM_OSAL_ERR_NONE ||
            VKMM_OSAL_DeleteEvent(p->hEvent) != VKMM_OSAL_ERR_NONE || VKMM_OSAL_DeleteTask(p->hTask) != VKMM_OSAL_ERR_NONE) {
            TVS_FAIL("MSP_TVS_MTIS_deInit");
            return MSP_ERROR_FAIL;
        }
    }
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    VKMM_OSAL_Free(p);
    return MSP_ERROR_NONE;
}

// The function pointers are installed only on full success. MSP_PROFILE_REMOTE selects mode 2, and
// lower profile values select mode 1 with an event and a task.
MSP_ERROR_TYPE MSP_TVS_MTIS_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    if (tProfile > MSP_PROFILE_REMOTE) return MSP_ERROR_UNSUPPORTED_REQUEST;
    auto* p = static_cast<TVS_MTIS_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(TVS_MTIS_PRIVATE), 1, 4, 0, nullptr));
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (!p) {
        st = MSP_ERROR_NO_MEMORY;
    } else {
        // Zeroing matters: the cleanup paths test handles and memory pointers for null, and bOpen
        // at 0 blocks process and control until open.
        memset(p, 0, sizeof *p);
        // Stored before the task is created, because the task is given h and may look up its
        // private block as soon as it runs.
        h->pCompPrivate = p;
        if (tProfile == MSP_PROFILE_REMOTE) {
            p->ucMode = 2;
        } else {
            p->ucMode = 1;
            if (VKMM_OSAL_CreateEvent(&p->hEvent) != VKMM_OSAL_ERR_NONE) st = MSP_ERROR_FAIL;
            else if (VKMM_OSAL_CreateTask(&p->hTask, MSP_TVS_MTIS_ProcessFunction, 1, h, 4096, 6, "MSP_TVS_MTIS") !=
                     VKMM_OSAL_ERR_NONE)
                st = MSP_ERROR_FAIL, p->hTask = nullptr;
        }
    }
    if (st == MSP_ERROR_NONE) {
        h->open = MSP_TVS_MTIS_open;
        h->control = MSP_TVS_MTIS_control;
        h->process = MSP_TVS_MTIS_process;
        h->config = MSP_TVS_MTIS_config;
        h->query = MSP_TVS_MTIS_query;
        h->close = MSP_TVS_MTIS_close;
        h->deInit = MSP_TVS_MTIS_deInit;
        return MSP_ERROR_NONE;
    }
    VKMM_OSAL_TRACE_ERR(0x100, "MSP TVS MTIS Estimator Initialization failed... calling deInit()");
    if (p) {
        // Only the event can need deleting here, because task creation is the last step that can
        // fail.
        if (p->hEvent) VKMM_OSAL_DeleteEvent(p->hEvent);
        p->bDeinitialised = 1;
        h->pCompPrivate = nullptr;
        VKMM_OSAL_Free(p);
    }
    return st;
}

}  // extern "C"
