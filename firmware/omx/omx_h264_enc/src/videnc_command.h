// The command-side steps both video encoder components take in the same
// way, written once over the component's private context P (whose fields
// of the same names hold the same things in both) and the codec type the
// resource-manager bridge knows the component by: the four resource
// handles and requests, processor performance and bandwidth while
// executing, the input slots and the frames they hold, and the command
// completion report.
#pragma once

#include <string.h>

#include "h264venc_internal.h"
#include "mfi_video.h"
#include "omx_video_rm.h"
#include "resource_manager.h"
#include "vkmm_osal.h"

namespace videnc {

#define VIDENC_RM_ERROR "Error Set during %d Resource & RM Interaction\n"
inline constexpr const char* kRmStepCheck = "((eError == OMX_ErrorNone)&&(eRMError ==OMX_ErrorNone))";

template <class P>
void lock(P* p) {
    VKMM_OSAL_ObtainMutex(p->tBase.pMutex, VKMM_OSAL_SUSPEND);
}
template <class P>
void unlock(P* p) {
    VKMM_OSAL_ReleaseMutex(p->tBase.pMutex);
}

inline OMX_ERRORTYPE insufficient(const char* check) {
    h264venc::fail(check, OMX_ErrorInsufficientResources, "eError");
    return OMX_ErrorInsufficientResources;
}

// The completion report of a command.
template <class P>
OMX_ERRORTYPE complete(OMX_HANDLETYPE hComponent, P* p, OMX_COMMANDTYPE Cmd, OMX_U32 nParam) {
    VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:Notify Base via ReturnEventNotify ", (int)p->nInstance);
    OMX_ERRORTYPE eError = p->tBase.fpEventReport(hComponent, OMX_EventCmdComplete, Cmd, nParam, nullptr);
    if (eError != OMX_ErrorNone) return h264venc::fail("eError == OMX_ErrorNone", eError, "eError");
    return OMX_ErrorNone;
}

// The four requests on; on a failure those switched on here are undone
// (switched off, or their handles deleted).
template <class P>
OMX_ERRORTYPE requests_on(OMX_HANDLETYPE hComponent, P* p, OMX_VIDCOMP_CODECTYPE eCodec, bool bDeleteOnFail) {
    bool on[OMX_VIDCOMP_NUM_RESOURCES] = {};
    bool ok = true;
    for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n) {
        on[n] = _OMX_VidCompSwitchRequest(hComponent, eCodec, n, true);
        if (!on[n]) {
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, VIDENC_RM_ERROR, (int)n);
            ok = false;
        }
    }
    if (ok) return OMX_ErrorNone;
    for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n) {
        if (!on[n]) continue;
        if (bDeleteOnFail) {
            if (_OMX_DeleteHandleOfVidCompResource(hComponent, n, eCodec) != OMX_ErrorNone)
                VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "Error Set during %d Resource & RM Interaction: Delete\n", (int)n);
        } else if (!_OMX_VidCompSwitchRequest(hComponent, eCodec, n, false)) {
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "Error Set during %d Resource & RM Interaction: Pause\n", (int)n);
        }
    }
    return insufficient(kRmStepCheck);
}

template <class P>
bool requests_off(OMX_HANDLETYPE hComponent, P* p, OMX_VIDCOMP_CODECTYPE eCodec) {
    bool ok = true;
    for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n)
        if (!_OMX_VidCompSwitchRequest(hComponent, eCodec, n, false)) {
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, VIDENC_RM_ERROR, (int)n);
            ok = false;
        }
    return ok;
}

// Deletes the handles that exist (only those of pOnly when given).
template <class P>
bool delete_handles(OMX_HANDLETYPE hComponent, P* p, OMX_VIDCOMP_CODECTYPE eCodec, const bool* pOnly = nullptr) {
    bool ok = true;
    for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n) {
        if ((pOnly != nullptr && !pOnly[n]) || p->tVideoCompRMParmas.hResourceHandles[n] == nullptr) continue;
        if (_OMX_DeleteHandleOfVidCompResource(hComponent, n, eCodec) != OMX_ErrorNone) {
            if (pOnly != nullptr)
                VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "Error Set during %d Resource & RM Interaction: Delete\n", (int)n);
            else
                VKMM_OSAL_TRACE_ERR(p->nTraceGroup, VIDENC_RM_ERROR, (int)n);
            ok = false;
        }
    }
    return ok;
}

// The handles Loaded to Idle makes (those missing); made[n] says which
// were made here. On a failure those are deleted again.
template <class P>
OMX_ERRORTYPE make_handles(OMX_HANDLETYPE hComponent, P* p, OMX_VIDCOMP_CODECTYPE eCodec,
                           bool (&made)[OMX_VIDCOMP_NUM_RESOURCES]) {
    bool ok = true;
    for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n) {
        made[n] = false;
        if (p->tVideoCompRMParmas.hResourceHandles[n] != nullptr) continue;
        made[n] = _OMX_GetHandleOfVidCompResource(hComponent, n, eCodec) == OMX_ErrorNone;
        if (!made[n]) {
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, VIDENC_RM_ERROR, (int)n);
            ok = false;
        }
    }
    if (ok) return OMX_ErrorNone;
    delete_handles(hComponent, p, eCodec, made);
    return insufficient(kRmStepCheck);
}

template <class P>
void delete_codec(P* p) {
    if (p->pVidEncHandle != nullptr) VIDENC2_delete(p->pVidEncHandle);
    p->pVidEncHandle = nullptr;
    p->bCodecCreated = 0;
}

// Processor performance and bandwidth, held from Idle to Executing until
// the return to Idle; a failure gives back what was taken.
template <class P>
OMX_ERRORTYPE acquire_running(P* p) {
    const OMX_U32 kRes[2] = {OMX_VIDCOMP_RESOURCE_IPU, OMX_VIDCOMP_RESOURCE_L3BUS};
    tVideoCompRMParmas& rm = p->tVideoCompRMParmas;
    bool got[2] = {};
    for (int k = 0; k < 2; ++k) {
        RM_ResourceStatus tStatus = {sizeof(RM_ResourceStatus), 0, 0, nullptr};
        got[k] = RM_AcquireResource(rm.hClientRMHandle, rm.hResourceHandles[kRes[k]], &tStatus) == RM_STATUS_SUCCESS;
        if (!got[k]) VKMM_OSAL_TRACE_ERR(p->nTraceGroup, VIDENC_RM_ERROR, (int)kRes[k]);
    }
    if (got[0] && got[1]) return OMX_ErrorNone;
    for (int k = 0; k < 2; ++k)
        if (got[k] && RM_ReleaseResource(rm.hClientRMHandle, rm.hResourceHandles[kRes[k]]) != RM_STATUS_SUCCESS)
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "Error Set during %d Resource & RM Interaction: Release\n",
                                (int)kRes[k]);
    return insufficient(kRmStepCheck);
}

template <class P>
bool release_running(P* p) {
    bool ok = true;
    const OMX_U32 kRes[2] = {OMX_VIDCOMP_RESOURCE_IPU, OMX_VIDCOMP_RESOURCE_L3BUS};
    tVideoCompRMParmas& rm = p->tVideoCompRMParmas;
    for (OMX_U32 n : kRes)
        if (RM_ReleaseResource(rm.hClientRMHandle, rm.hResourceHandles[n]) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, VIDENC_RM_ERROR, (int)n);
            ok = false;
        }
    return ok;
}

// Idle to Executing or Pause: the input slots, then processor performance
// and bandwidth (Executing) or the four requests off (Pause).
template <class P>
OMX_ERRORTYPE idle_to_running(OMX_HANDLETYPE hComponent, P* p, OMX_VIDCOMP_CODECTYPE eCodec, OMX_U32 nNew,
                              OMX_ERRORTYPE (*alloc_slots)(P*)) {
    VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:In OMX_CommandStateSet:Idle to Executing", (int)p->nInstance);
    OMX_ERRORTYPE eError = alloc_slots(p);
    if (eError != OMX_ErrorNone) return eError;
    if (nNew == OMX_StatePause) {
        for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n) _OMX_VidCompSwitchRequest(hComponent, eCodec, n, false);
        return complete(hComponent, p, OMX_CommandStateSet, nNew);
    }
    eError = acquire_running(p);
    if (eError != OMX_ErrorNone) return eError;
    return complete(hComponent, p, OMX_CommandStateSet, nNew);
}

// Loaded to Idle: the missing handles, then the codec by the component's
// fnCodecReady. A failure undoes the whole step, so that a retry starts
// clean and FreeHandle in Loaded leaves no codec or client behind.
template <class P>
OMX_ERRORTYPE loaded_to_idle(OMX_HANDLETYPE hComponent, P* p, OMX_VIDCOMP_CODECTYPE eCodec,
                             OMX_ERRORTYPE (*fnCodecReady)(OMX_HANDLETYPE)) {
    VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:In OMX_CommandStateSet:Loaded to Idle", (int)p->nInstance);
    bool made[OMX_VIDCOMP_NUM_RESOURCES] = {};
    OMX_ERRORTYPE eError = make_handles(hComponent, p, eCodec, made);
    if (eError != OMX_ErrorNone) return eError;
    eError = fnCodecReady(hComponent);
    if (eError != OMX_ErrorNone) {
        delete_codec(p);
        delete_handles(hComponent, p, eCodec, made);
        return h264venc::fail("eError == OMX_ErrorNone", eError, "eError");
    }
    return complete(hComponent, p, OMX_CommandStateSet, OMX_StateIdle);
}

template <class P>
void free_in_buffer_array(P* p);

// Executing or Pause to Idle: the held inputs back, the codec reset when
// there is one, the input slots freed, the stream restarted by the
// component's fnRestart, processor performance and bandwidth given back.
template <class P>
OMX_ERRORTYPE running_to_idle(OMX_HANDLETYPE hComponent, P* p, OMX_ERRORTYPE (*fnReturnLocked)(OMX_HANDLETYPE),
                              OMX_ERRORTYPE (*fnCodecCommand)(OMX_HANDLETYPE, P*, OMX_U32), void (*fnRestart)(P*)) {
    VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:In OMX_CommandStateSet:Executing/Pause to Idle",
                        (int)p->nInstance);
    OMX_ERRORTYPE eError = fnReturnLocked(hComponent);
    if (eError != OMX_ErrorNone) return h264venc::fail("eError == OMX_ErrorNone", eError, "eError");
    if (p->bCodecCreated) {
        eError = fnCodecCommand(hComponent, p, MFI_RESET);
        if (eError != OMX_ErrorNone) return eError;
    }
    free_in_buffer_array(p);
    p->bEosDraining = p->bEosSent = p->bEosPending = 0;
    fnRestart(p);
    if (!release_running(p)) return insufficient("eError == OMX_ErrorNone");
    return complete(hComponent, p, OMX_CommandStateSet, OMX_StateIdle);
}

// ---- the input slots: one per input buffer, the codec knows a frame by its
// slot index + 1 ----------------------------------------------------------------------------------

template <class P>
OMX_U32 num_slots(P* p) {
    return p->tBase.pPortdefs != nullptr ? p->tBase.pPortdefs[0]->nBufferCountActual : 0;
}

template <class P>
void free_in_buffer_array(P* p) {
    if (p->pCodecInBufferArray == nullptr) return;
    const OMX_U32 n = num_slots(p);
    for (OMX_U32 i = 0; i < n; ++i)
        if (p->pCodecInBufferArray[i].pbuffhdr != nullptr) VKMM_OSAL_Free(p->pCodecInBufferArray[i].pbuffhdr);
    VKMM_OSAL_Free(p->pCodecInBufferArray);
    p->pCodecInBufferArray = nullptr;
}

// cPvt names the context in the failure traces.
template <class P>
OMX_ERRORTYPE alloc_in_buffer_array(P* p, const char* cArrayCheck, const char* cHeaderCheck) {
    if (p->pCodecInBufferArray != nullptr) return OMX_ErrorNone;
    const OMX_U32 n = num_slots(p);
    p->pCodecInBufferArray =
        static_cast<OMX_H264VE_InBufEntry*>(VKMM_OSAL_Malloc(n * sizeof(OMX_H264VE_InBufEntry), 1, 0, 0, nullptr));
    if (p->pCodecInBufferArray == nullptr)
        return h264venc::fail(cArrayCheck, OMX_ErrorInsufficientResources, "OMX_ErrorInsufficientResources");
    memset(p->pCodecInBufferArray, 0, n * sizeof(OMX_H264VE_InBufEntry));
    for (OMX_U32 i = 0; i < n; ++i) {
        void* r = VKMM_OSAL_Malloc(h264venc::kHeaderRecordSize, 1, 0, 0, nullptr);
        if (r == nullptr) {
            free_in_buffer_array(p);
            return h264venc::fail(cHeaderCheck, OMX_ErrorInsufficientResources, "OMX_ErrorInsufficientResources");
        }
        memset(r, 0, h264venc::kHeaderRecordSize);
        p->pCodecInBufferArray[i].pbuffhdr = static_cast<OMX_DIO_HeaderCopy*>(r);
        p->pCodecInBufferArray[i].bInUse = 0;
    }
    return OMX_ErrorNone;
}

// Every frame the codec still holds back to the client, its offset 0.
template <class P>
OMX_ERRORTYPE return_locked_in_buffers(OMX_HANDLETYPE hComponent, P* p) {
    if (p->pCodecInBufferArray == nullptr) return OMX_ErrorNone;
    for (OMX_U32 i = 0; i < num_slots(p); ++i) {
        OMX_H264VE_InBufEntry& e = p->pCodecInBufferArray[i];
        if (e.bInUse != 1) continue;
        e.pbuffhdr->sHeader.nOffset = 0;
        p->tBase.fpDioSend(hComponent, 0, e.pbuffhdr);
        e.bInUse = 0;
    }
    return OMX_ErrorNone;
}

// The lowest free slot, taken; -1 when every slot is in use.
template <class P>
OMX_S32 take_free_slot(P* p) {
    if (p->pCodecInBufferArray == nullptr) return -1;
    for (OMX_U32 i = 0; i < num_slots(p); ++i) {
        if (p->pCodecInBufferArray[i].bInUse != 1) {
            p->pCodecInBufferArray[i].bInUse = 1;
            return (OMX_S32)i;
        }
    }
    return -1;
}

template <class P>
OMX_U32 locked_slots(P* p) {
    OMX_U32 n = 0;
    if (p->pCodecInBufferArray == nullptr) return 0;
    for (OMX_U32 i = 0; i < num_slots(p); ++i)
        if (p->pCodecInBufferArray[i].bInUse == 1) ++n;
    return n;
}

// The steps of a state change that differ between the encoders.
template <class P>
struct StateSteps {
    OMX_VIDCOMP_CODECTYPE eCodec;
    OMX_ERRORTYPE (*loaded_to_idle)(OMX_HANDLETYPE, P*);
    OMX_ERRORTYPE (*idle_to_loaded)(OMX_HANDLETYPE, P*, OMX_U32);   // also to Invalid
    OMX_ERRORTYPE (*idle_to_running)(OMX_HANDLETYPE, P*, OMX_U32);
    OMX_ERRORTYPE (*running_to_idle)(OMX_HANDLETYPE, P*);
};

// A state-set command: the step of the transition, Pause and back switch
// the four requests, any other transition completes at once.
template <class P>
OMX_ERRORTYPE state_set(OMX_HANDLETYPE hComponent, P* p, OMX_U32 nNew, const StateSteps<P>& s) {
    lock(p);
    const OMX_STATETYPE cur = p->tBase.tCurState;
    unlock(p);
    if (nNew == OMX_StateInvalid) return s.idle_to_loaded(hComponent, p, nNew);
    if (cur == OMX_StateLoaded && nNew == OMX_StateIdle) return s.loaded_to_idle(hComponent, p);
    if (cur == OMX_StateIdle && nNew == OMX_StateLoaded) return s.idle_to_loaded(hComponent, p, nNew);
    if (cur == OMX_StateIdle && (nNew == OMX_StateExecuting || nNew == OMX_StatePause))
        return s.idle_to_running(hComponent, p, nNew);
    if (cur == OMX_StateExecuting && nNew == OMX_StatePause) {
        if (!requests_off(hComponent, p, s.eCodec)) return insufficient("eError == OMX_ErrorNone");
        return complete(hComponent, p, OMX_CommandStateSet, nNew);
    }
    if (cur == OMX_StatePause && nNew == OMX_StateExecuting) {
        VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:In OMX_CommandStateSet:Pause to Executing",
                            (int)p->nInstance);
        OMX_ERRORTYPE eError = requests_on(hComponent, p, s.eCodec, false);
        if (eError != OMX_ErrorNone) return eError;
        return complete(hComponent, p, OMX_CommandStateSet, nNew);
    }
    if ((cur == OMX_StateExecuting || cur == OMX_StatePause) && nNew == OMX_StateIdle)
        return s.running_to_idle(hComponent, p);
    return complete(hComponent, p, OMX_CommandStateSet, nNew);
}

// Flush and port disable of the input: the codec flushed (flush 4), the
// frames it holds handed back, the codec reset (2), the end of stream
// forgotten; codec_command runs one control command with its failure
// explained.
template <class P>
OMX_ERRORTYPE flush_input(OMX_HANDLETYPE hComponent, P* p, OMX_ERRORTYPE (*codec_command)(OMX_HANDLETYPE, P*, OMX_U32)) {
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    if (p->bCodecCreated) {
        eError = codec_command(hComponent, p, MFI_FLUSH);
        if (eError != OMX_ErrorNone) return eError;
    }
    eError = return_locked_in_buffers(hComponent, p);
    if (eError != OMX_ErrorNone) return h264venc::fail("eError == OMX_ErrorNone", eError, "eError");
    if (p->bCodecCreated) {
        eError = codec_command(hComponent, p, MFI_RESET);
        if (eError != OMX_ErrorNone) return eError;
    }
    p->bEosDraining = p->bEosSent = p->bEosPending = 0;
    return OMX_ErrorNone;
}

// The command hook of both encoders: a state change by the component's
// own steps, a flush, port disable or enable by its port command, a mark
// kept for the next input; any other command refused.
template <class P, class StateSet, class PortCommand>
OMX_ERRORTYPE command_notify(OMX_HANDLETYPE hComponent, P* p, OMX_COMMANDTYPE Cmd, OMX_U32 nParam, OMX_PTR pCmdData,
                             StateSet fnStateSet, PortCommand fnPortCommand) {
    const char* cName = nullptr;
    switch (Cmd) {
    case OMX_CommandStateSet: return fnStateSet(hComponent, p, nParam);
    case OMX_CommandFlush: cName = "OMX_CommandFlush"; break;
    case OMX_CommandPortDisable: cName = "OMX_CommandPortDisable"; break;
    case OMX_CommandPortEnable: cName = "OMX_CommandPortEnable"; break;
    case OMX_CommandMarkBuffer:
        VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:In OMX_CommandMarkBuffer", (int)p->nInstance);
        // The data path attaches the mark to the next input.
        p->tBase.pPendingMark = pCmdData;
        return complete(hComponent, p, Cmd, nParam);
    default:
        VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:In Default", (int)p->nInstance);
        return h264venc::fail("eError == OMX_ErrorNone", OMX_ErrorBadParameter, "eError");
    }
    VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:In %s", (int)p->nInstance, cName);
    return fnPortCommand(hComponent, p, Cmd, nParam);
}

}  // namespace videnc
