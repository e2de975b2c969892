// The creation and tear-down steps both video encoder components take in the
// same way, written once over the component's private context P (whose
// fields of the same names hold the same things in both).
#pragma once

#include <stddef.h>
#include <string.h>

#include "omx_base.h"
#include "omx_h264venc.h"
#include "omx_video_rm.h"
#include "resource_manager.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace videnc {

// The default port definitions of an encoder's two ports: raw NV12 frames
// in, the coded stream out, at the codec's default geometry and rates.
struct PortDefaults {
    OMX_U32 nWidth, nHeight, nInputStride, nBitrate, xFramerate;
    OMX_VIDEO_CODINGTYPE eCoding;
};

inline void set_default_port_defs(OMX_PARAM_PORTDEFINITIONTYPE* const* pDefs, OMX_U32 nPorts, OMX_U32 nInputPort,
                                  const PortDefaults& d) {
    for (OMX_U32 i = 0; i < nPorts; ++i) {
        OMX_PARAM_PORTDEFINITIONTYPE* pDef = pDefs[i];
        const bool bIn = i == nInputPort;
        const OMX_U32 nPixels = d.nWidth * d.nHeight;
        pDef->nPortIndex = i;
        pDef->eDir = bIn ? OMX_DirInput : OMX_DirOutput;
        pDef->nBufferCountActual = 1;
        pDef->nBufferCountMin = 1;
        pDef->nBufferSize = bIn ? nPixels * 3 / 2 : nPixels;
        pDef->bEnabled = OMX_TRUE;
        pDef->bPopulated = OMX_FALSE;
        pDef->eDomain = OMX_PortDomainVideo;
        OMX_VIDEO_PORTDEFINITIONTYPE& v = pDef->format.video;
        v.cMIMEType = nullptr;
        v.pNativeRender = nullptr;
        v.pNativeWindow = nullptr;
        v.nFrameWidth = d.nWidth;
        v.nFrameHeight = d.nHeight;
        v.nStride = (OMX_S32)d.nInputStride;
        v.nSliceHeight = d.nHeight;
        v.nBitrate = d.nBitrate;
        v.xFramerate = d.xFramerate;
        v.bFlagErrorConcealment = OMX_FALSE;
        v.eCompressionFormat = bIn ? OMX_VIDEO_CodingUnused : d.eCoding;
        v.eColorFormat = bIn ? OMX_COLOR_FormatYUV420PackedSemiPlanar : OMX_COLOR_FormatUnused;
        pDef->bBuffersContiguous = OMX_FALSE;
        pDef->nBufferAlignment = bIn ? 32 : 0;
    }
}

inline void* zalloc(OMX_U32 nSize) {
    void* p = VKMM_OSAL_Malloc(nSize, 1, 0, 0, nullptr);
    if (p != nullptr) memset(p, 0, nSize);
    return p;
}

inline void free_if(void* p) {
    if (p != nullptr) VKMM_OSAL_Free(p);
}

inline void read_heap_stats(OMX_H264VE_HeapStats* pStats) {
    Thalos_HeapStats s = {};
    Thalos_MemGetStats(nullptr, &s);
    pStats->nTotalSize = (OMX_U32)s.totalSize;
    pStats->nTotalFreeSize = (OMX_U32)s.totalFreeSize;
    pStats->nLargestFreeSize = (OMX_U32)s.largestFreeSize;
}

// The component's own records, each only when it was made.
template <class P>
void release_records(P* p, OMX_U32 nPorts) {
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    if (d.pPortProperties != nullptr) {
        for (OMX_U32 i = 0; i < nPorts; ++i) {
            OMX_BASE_PortProperties* pProps = d.pPortProperties[i];
            if (pProps == nullptr) continue;
            free_if(pProps->pBufParams);
            pProps->pBufParams = nullptr;
            VKMM_OSAL_Free(pProps);
        }
        VKMM_OSAL_Free(d.pPortProperties);
        d.pPortProperties = nullptr;
    }
    OMX_PORT_PARAM_TYPE** params[4] = {&d.pAudioPortParams, &d.pVideoPortParams, &d.pImagePortParams,
                                       &d.pOtherPortParams};
    for (OMX_PORT_PARAM_TYPE** pp : params) {
        free_if(*pp);
        *pp = nullptr;
    }
    free_if(d.cComponentName);
    d.cComponentName = nullptr;
    free_if(p->pCodecConfigData);
    p->pCodecConfigData = nullptr;
}

template <class P>
void leak_report(P* p) {
    p->nMemBlocksAtDeInit = VKMM_OSAL_GetMemCounter();
    p->nMemBytesAtDeInit = VKMM_OSAL_GetMemUsage();
    if (p->nMemBlocksAtDeInit == p->nMemBlocksAtInit) return;
    const OMX_U32 g = p->nTraceGroup;
    VKMM_OSAL_TRACE_ERR(g, "Memory leak detected. Bytes lost = %d", (int)(p->nMemBytesAtDeInit - p->nMemBytesAtInit));
    VKMM_OSAL_TRACE_ERR(g, " Value from GetMemCounter = %d", (int)p->nMemBlocksAtDeInit);
    VKMM_OSAL_TRACE_ERR(g, " Value from GetMemUsage = %d", (int)p->nMemBytesAtDeInit);
    read_heap_stats(&p->tHeapStatsAtInit);
    VKMM_OSAL_TRACE_ERR(g, "Total size = %d", (int)p->tHeapStatsAtInit.nTotalSize);
    VKMM_OSAL_TRACE_ERR(g, "Total free size = %d", (int)p->tHeapStatsAtInit.nTotalFreeSize);
    VKMM_OSAL_TRACE_ERR(g, "Largest Free size = %d", (int)p->tHeapStatsAtInit.nLargestFreeSize);
    VKMM_OSAL_TRACE_ERR(g, "");
    VKMM_OSAL_TRACE_ERR(g, "-----------------------------------------------");
    VKMM_OSAL_TRACE_ERR(g, "");
}

// What differs between the encoders in the record handed to the base.
struct DerToBaseSpec {
    const char* cComponentName;
    const char* cTaskName;              // copied with its terminating zero
    const char* cStep;                  // the step's name in its failure trace
    const char* cPvtName;               // the context's name in the check traces
    OMX_BASE_BufParams tLuma, tChroma;  // the input port's plane records
};

// The name, port counts and records, task and port properties (input 2-D
// with two plane records, output 1-D) of a two-port video encoder.
template <class P>
OMX_ERRORTYPE set_der_to_base(OMX_HANDLETYPE hComponent, P* p, const DerToBaseSpec& s, OMX_U32 nNumPorts,
                              OMX_U32 nStackSize, OMX_U32 nPriority, OMX_U32 nVersion, OMX_U32 nRecordVersion) {
    auto failed = [&](OMX_ERRORTYPE e) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "in fn %s", s.cStep);
        return e;
    };
    auto check_failed = [&](const char* cWhat) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Failed check: %s->%s", s.cPvtName, cWhat);
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Returning error: %s", "OMX_ErrorInsufficientResources");
        return failed(OMX_ErrorInsufficientResources);
    };
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    d.cComponentName = static_cast<OMX_STRING>(zalloc(OMX_BASE_NAME_SIZE));
    if (d.cComponentName == nullptr) return failed(OMX_ErrorInsufficientResources);
    memcpy(d.cComponentName, s.cComponentName, strlen(s.cComponentName));
    d.nComponentVersion.nVersion = nVersion;
    OMX_PORT_PARAM_TYPE** params[4] = {&d.pAudioPortParams, &d.pVideoPortParams, &d.pImagePortParams,
                                       &d.pOtherPortParams};
    for (OMX_PORT_PARAM_TYPE** pp : params) {
        *pp = static_cast<OMX_PORT_PARAM_TYPE*>(zalloc(sizeof(OMX_PORT_PARAM_TYPE)));
        if (*pp == nullptr) {
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, " Malloc failed ");
            return failed(OMX_ErrorInsufficientResources);
        }
        (*pp)->nSize = sizeof(OMX_PORT_PARAM_TYPE);
        (*pp)->nVersion.nVersion = nRecordVersion;
    }
    d.pVideoPortParams->nPorts = nNumPorts;
    d.nNumPorts = nNumPorts;
    d.nMinStartPortIndex = 0;
    d.eContextType = OMX_BASE_CONTEXT_ACTIVE;
    memcpy(d.cTaskName, s.cTaskName, strlen(s.cTaskName) + 1);
    d.nStackSize = nStackSize;
    d.nPriority = nPriority;
    d.nGroupID = 0;
    d.nGroupPriority = 0;
    d.hDefaultHeap = nullptr;
    d.pPortProperties = static_cast<OMX_BASE_PortProperties**>(zalloc(d.nNumPorts * sizeof(OMX_BASE_PortProperties*)));
    if (d.pPortProperties == nullptr) return check_failed("tDerToBase.pPortProperties != NULL");
    for (OMX_U32 i = 0; i < d.nNumPorts; ++i) {
        d.pPortProperties[i] = static_cast<OMX_BASE_PortProperties*>(zalloc(sizeof(OMX_BASE_PortProperties)));
        if (d.pPortProperties[i] == nullptr) return check_failed("tDerToBase.pPortProperties[i] != NULL");
    }
    OMX_BASE_SetDefaultPortProperties(hComponent);
    OMX_BASE_PortProperties* pIn = d.pPortProperties[0];
    OMX_BASE_PortProperties* pOut = d.pPortProperties[1];
    pIn->eMemoryType = OMX_BASE_MEMORY_2D;
    pIn->nNumBufParams = 2;
    pIn->pBufParams = static_cast<OMX_BASE_BufParams*>(zalloc(2 * sizeof(OMX_BASE_BufParams)));
    if (pIn->pBufParams == nullptr) return failed(OMX_ErrorInsufficientResources);
    pIn->pBufParams[0] = s.tLuma;
    pIn->pBufParams[1] = s.tChroma;
    pOut->eMemoryType = OMX_BASE_MEMORY_1D;
    pOut->nNumBufParams = 1;
    pOut->pBufParams = nullptr;
    d.bNotifyAnyPort = 0;
    return OMX_ErrorNone;
}

// Tear-down of a component whatever its creation reached: the base's
// handle clean-up, the instance count, a codec and resource handles left by
// a component that never got back to Loaded (the client cannot leave with
// them), the input slots, the resource-manager registration, the base, the
// engine and the component's own records, then the leak report.
template <class P, class FreeSlots>
OMX_ERRORTYPE component_deinit(OMX_HANDLETYPE hComponent, P* p, OMX_U8* pInstances, OMX_VIDCOMP_CODECTYPE eCodec,
                               OMX_U32 nPorts, FreeSlots free_slots) {
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    if (p->tBase.pBaseComInt != nullptr) OMX_BASE_FreeHandleCleanup(hComponent);
    if (p->bInstanceCounted) {
        VKMM_OSAL_ObtainMutex(p->tBase.pMutex, VKMM_OSAL_SUSPEND);
        *pInstances = (OMX_U8)(*pInstances - 1);
        p->bInstanceCounted = 0;
        VKMM_OSAL_ReleaseMutex(p->tBase.pMutex);
    }
    if (p->pVidEncHandle != nullptr) VIDENC2_delete(p->pVidEncHandle);
    p->pVidEncHandle = nullptr;
    p->bCodecCreated = 0;
    free_slots();
    tVideoCompRMParmas& rm = p->tVideoCompRMParmas;
    if (rm.hClientRMHandle != nullptr) {
        for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n)
            if (rm.hResourceHandles[n] != nullptr) _OMX_DeleteHandleOfVidCompResource(hComponent, n, eCodec);
    }
    free_if(rm.tAppData_RM);
    rm.tAppData_RM = nullptr;
    if (rm.hClientRMHandle != nullptr) {
        if (RM_DeRegisterClient(rm.hClientRMHandle) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "Error During De-Registration with RM\n");
            eError = OMX_ErrorInsufficientResources;
        }
        rm.hClientRMHandle = nullptr;
    }
    if (p->tBase.pBaseComInt != nullptr) {
        OMX_ERRORTYPE e = OMX_BASE_ComponentDeinit(hComponent);
        if (e != OMX_ErrorNone) {
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Failed check: %s", "eError == OMX_ErrorNone");
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Returning error: %s", "eError");
            eError = e;
        }
    }
    if (p->hEngine != nullptr) {
        VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:Call Engine_Close", (int)p->nInstance);
        Engine_close(p->hEngine);
        p->hEngine = nullptr;
    }
    release_records(p, nPorts);
    leak_report(p);
    VKMM_OSAL_Free(p);
    pHandle->pComponentPrivate = nullptr;
    VKMM_OSAL_TRACE_DEP_TRC(VKMM_OSAL_TRACEGRP_VIDENC, "At the End of Component DeInit");
    return eError;
}

// The 2-D allocation record at the input port's frame size, not yet set by
// the client.
template <class P>
void default_2d_alloc(P* p, OMX_U32 nVersion) {
    const OMX_PARAM_PORTDEFINITIONTYPE* pIn = p->tBase.pPortdefs[0];
    OMX_VK_PARAM_2DBUFFERALLOCDIMENSION& t = p->t2DBufferAllocParams;
    t.nSize = sizeof t;
    t.nVersion.nVersion = nVersion;
    t.nPortIndex = 0;
    t.nWidthAlignment = 0;
    t.nHeightAlignment = 0;
    t.nWidth = pIn->format.video.nFrameWidth;
    t.nHeight = pIn->format.video.nFrameHeight;
    p->b2DBufferAllocParamsSet = 0;
}

// The stream state of a new component: no codec, no slots, nothing
// changed or pending but the headers, and the codec-configuration buffer;
// false when that buffer cannot be had.
template <class P>
bool reset_stream_state(P* p, OMX_U32 nConfigDataSize) {
    p->pCodecInBufferArray = nullptr;
    p->bCodecCreated = 0;
    p->bCreateParamsChanged = 0;
    p->bInputPortDisabled = 0;
    p->nEosFlushState = 0;
    p->bDynParamsChanged = 0;
    p->bRateControlChanged = p->bSearchRangeChanged = p->bSliceSettingsChanged = 0;
    p->bEosDraining = p->bEosSent = p->bEosPending = 0;
    p->pVidEncHandle = nullptr;
    p->pCodecConfigData = static_cast<OMX_U8*>(zalloc(nConfigDataSize));
    if (p->pCodecConfigData == nullptr) return false;
    p->bCodecConfigPending = 1;
    p->nTraceGroup = (OMX_U16)VKMM_OSAL_GetTraceGroup();
    return true;
}

// What differs between the encoders in their creation.
struct InitSpec {
    const char* cFailedTrace;  // " H264VE Comp Initialization Failed...! "
    OMX_VIDCOMP_CODECTYPE eCodec;
    OMX_U8* pInstances;  // the kind's live instance count
    OMX_ERRORTYPE (*setDerToBase)(OMX_HANDLETYPE);
    OMX_BASE_CommandHookFn fpCommandHook;
    OMX_BASE_DataHookFn fpDataHook;
    void (*install)(OMX_COMPONENTTYPE*);  // the IL entries over the base's
    OMX_ERRORTYPE (*initPrivate)(OMX_HANDLETYPE);
    OMX_ERRORTYPE (*deinit)(OMX_HANDLETYPE);
};

// Creation of a video encoder after the handle's checks: the zeroed
// context, the record for the base and the base, the IL entries, the
// instance number, the context's defaults, the engine, the resource
// manager's client and the bridge's records. A failure at any step tears
// down whatever was made.
template <class P>
OMX_ERRORTYPE component_init(OMX_HANDLETYPE hComponent, const InitSpec& s) {
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    auto* p = static_cast<P*>(zalloc(sizeof(P)));
    if (p == nullptr) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "%s", s.cFailedTrace);
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Failed check: %s", "pHandle->pComponentPrivate != NULL");
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Returning error: %s", "OMX_ErrorInsufficientResources");
        return OMX_ErrorInsufficientResources;
    }
    pHandle->pComponentPrivate = p;
    p->nMemBlocksAtInit = VKMM_OSAL_GetMemCounter();
    p->nMemBytesAtInit = VKMM_OSAL_GetMemUsage();
    read_heap_stats(&p->tHeapStatsAtInit);
    p->nTraceGroup = (OMX_U16)VKMM_OSAL_GetTraceGroup();

    OMX_ERRORTYPE eError = s.setDerToBase(hComponent);
    if (eError == OMX_ErrorNone) {
        p->tBase.tDerToBase.fpCommandHook = s.fpCommandHook;
        p->tBase.tDerToBase.fpDataHook = s.fpDataHook;
        eError = OMX_BASE_ComponentInit(hComponent);
        if (eError != OMX_ErrorNone) {
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Failed check: %s", "eError == OMX_ErrorNone");
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Returning error: %s", "eError");
        }
    }
    if (eError == OMX_ErrorNone) {
        s.install(pHandle);
        VKMM_OSAL_ObtainMutex(p->tBase.pMutex, VKMM_OSAL_SUSPEND);
        p->nInstance = *s.pInstances;
        *s.pInstances = (OMX_U8)(*s.pInstances + 1);
        p->bInstanceCounted = 1;
        VKMM_OSAL_ReleaseMutex(p->tBase.pMutex);
        eError = s.initPrivate(hComponent);
    }
    if (eError == OMX_ErrorNone) {
        p->hEngine = Engine_open(OMX_H264VE_ENGINE_NAME, nullptr, &p->eEngineError);
        if (p->hEngine == nullptr) {
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "Engine creation: Could not open engine \n");
            eError = OMX_ErrorInsufficientResources;
        }
    }
    if (eError == OMX_ErrorNone) {
        RM_ClientParams tClient = {sizeof(RM_ClientParams), 0, hComponent, p->tBase.tDerToBase.nGroupID, 0, 0};
        if (RM_RegisterClient(&tClient, &p->tVideoCompRMParmas.hClientRMHandle) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "Error During Registration with RM\n");
            p->tVideoCompRMParmas.hClientRMHandle = nullptr;
            eError = OMX_ErrorInsufficientResources;
        }
    }
    if (eError == OMX_ErrorNone) eError = _OMX_InitVidCompRMParams(hComponent, s.eCodec);
    if (eError != OMX_ErrorNone) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "%s", s.cFailedTrace);
        s.deinit(hComponent);
    }
    return eError;
}

}  // namespace videnc
