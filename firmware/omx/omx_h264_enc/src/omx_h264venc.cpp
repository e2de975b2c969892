// The H.264 encoder's creation, private context, default ports and codec
// parameters, vendor extension names and de-initialisation (commands are in
// h264venc_command.cpp, the data path in h264venc_data.cpp).
#define VKMM_OSAL_TRACE_FILE "omx_h264_enc/src/omx_h264venc"

#include <string.h>

#include "h264venc_internal.h"
#include "resource_manager.h"
#include "thalos.h"

using namespace h264venc;

namespace {

// Live H.264 encoder instances; a new one takes the count as its number.
OMX_U8 g_nInstances = 0;

struct ExtensionName {
    const char* cName;
    OMX_U32 nIndex;
};
const ExtensionName kExtensions[] = {
    {"OMX_VK_IndexParamVideoDataSyncMode", 0x7F000005},
    {"OMX_VK_IndexParamVideoNALUsettings", 0x7F000006},
    {"OMX_VK_IndexParamVideoMEBlockSize", 0x7F000007},
    {"OMX_VK_IndexParamVideoIntraPredictionSettings", 0x7F000008},
    {"OMX_VK_IndexParamVideoEncoderPreset", 0x7F000009},
    {"OMX_VK_IndexParamVideoFrameDataContentSettings", 0x7F00000A},
    {"OMX_VK_IndexParamVideoTransformBlockSize", 0x7F00000B},
    {"OMX_VK_IndexParamVideoVUIsettings", 0x7F00000C},
    {"OMX_VK_IndexParamVideoAdvancedFMO", 0x7F00000D},
    {"OMX_VK_IndexConfigVideoPixelInfo", 0x7F00000E},
    {"OMX_VK_IndexConfigVideoMESearchRange", 0x7F00000F},
    {"OMX_VK_IndexConfigVideoQPSettings", 0x7F000010},
    {"OMX_VK_IndexConfigSliceSettings", 0x7F000011},
    {"OMX_VK_IndexParam2DBufferAllocDimension", 0x7F000057},
    {"OMX_VK_IndexParamStereoFramePacking2010Settings", 0x7F000014},
    {"OMX_VK_IndexParamStereoInfo2004Settings", 0x7F000013},
    {"OMX_VK_IndexParamAVCInterlaceSettings", 0x7F000012},
};
constexpr OMX_U32 kMaxExtensionName = 127;

void* zalloc(OMX_U32 nSize) {
    void* p = VKMM_OSAL_Malloc(nSize, 1, 0, 0, nullptr);
    if (p != nullptr) memset(p, 0, nSize);
    return p;
}

void free_if(void* p) {
    if (p != nullptr) VKMM_OSAL_Free(p);
}

void read_heap_stats(OMX_H264VE_HeapStats* pStats) {
    Thalos_HeapStats s = {};
    Thalos_MemGetStats(nullptr, &s);
    pStats->nTotalSize = (OMX_U32)s.totalSize;
    pStats->nTotalFreeSize = (OMX_U32)s.totalFreeSize;
    pStats->nLargestFreeSize = (OMX_U32)s.largestFreeSize;
}

void register_rm_layout() {
    static const OMX_VIDCOMP_RMLayout kLayout = {offsetof(OMX_H264VE_PVTTYPE, tVideoCompRMParmas), ENC_GRP,
                                                 "pH264VEComPvt"};
    _OMX_SetVidCompRMLayout(H264ENC, &kLayout);
}

// The checks every creation step makes on the handle.
OMX_ERRORTYPE check_handle(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    return check_record(hComponent, sizeof(OMX_COMPONENTTYPE));
}

OMX_ERRORTYPE step_failed(const char* cStep, OMX_ERRORTYPE eError) {
    VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, "in fn %s", cStep);
    return eError;
}

// The component's own records, each only when it was made.
void release_records(OMX_H264VE_PVTTYPE* p) {
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    if (d.pPortProperties != nullptr) {
        for (OMX_U32 i = 0; i < OMX_H264VE_NUM_PORTS; ++i) {
            OMX_BASE_PortProperties* pProps = d.pPortProperties[i];
            if (pProps == nullptr) continue;
            free_if(pProps->pBufParams);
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

void leak_report(OMX_H264VE_PVTTYPE* p) {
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

void set_default_port_defs(OMX_H264VE_PVTTYPE* p) {
    for (OMX_U32 i = 0; i < OMX_H264VE_NUM_PORTS; ++i) {
        OMX_PARAM_PORTDEFINITIONTYPE* pDef = p->tBase.pPortdefs[i];
        const bool bIn = i == OMX_H264VE_INPUT_PORT;
        const OMX_U32 nPixels = OMX_H264VE_DEFAULT_WIDTH * OMX_H264VE_DEFAULT_HEIGHT;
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
        v.nFrameWidth = OMX_H264VE_DEFAULT_WIDTH;
        v.nFrameHeight = OMX_H264VE_DEFAULT_HEIGHT;
        v.nStride = (OMX_S32)OMX_H264VE_2D_STRIDE;
        v.nSliceHeight = OMX_H264VE_DEFAULT_HEIGHT;
        v.nBitrate = OMX_H264VE_DEFAULT_BITRATE;
        v.xFramerate = OMX_H264VE_DEFAULT_FRAMERATE;
        v.bFlagErrorConcealment = OMX_FALSE;
        v.eCompressionFormat = bIn ? OMX_VIDEO_CodingUnused : OMX_VIDEO_CodingAVC;
        v.eColorFormat = bIn ? OMX_COLOR_FormatYUV420PackedSemiPlanar : OMX_COLOR_FormatUnused;
        pDef->bBuffersContiguous = OMX_FALSE;
        pDef->nBufferAlignment = bIn ? 32 : 0;
    }
}

}  // namespace

namespace h264venc {

OMX_ERRORTYPE fail(const char* check, OMX_ERRORTYPE eError, const char* code) {
    VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, "Failed check: %s", check);
    VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, "Returning error: %s", code);
    return eError;
}

OMX_ERRORTYPE check_record(const void* pStruct, OMX_U32 nExpected) {
    OMX_U32 nSize;
    OMX_VERSIONTYPE v;
    memcpy(&nSize, pStruct, sizeof nSize);
    memcpy(&v, static_cast<const char*>(pStruct) + 4, sizeof v);
    if (nSize != nExpected) {
        VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, "Incorrect 'nSize' field. Returning OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    if (v.s.nVersionMajor != 1 || v.s.nVersionMinor != 1) {
        VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, "Version mismatch. Returning OMX_ErrorVersionMismatch");
        return OMX_ErrorVersionMismatch;
    }
    return OMX_ErrorNone;
}

void lock(OMX_H264VE_PVTTYPE* p) { VKMM_OSAL_ObtainMutex(p->tBase.pMutex, VKMM_OSAL_SUSPEND); }
void unlock(OMX_H264VE_PVTTYPE* p) { VKMM_OSAL_ReleaseMutex(p->tBase.pMutex); }

void snapshot_dyn(OMX_H264VE_PVTTYPE* p, H264ENC_DynParams* pOut) {
    lock(p);
    *pOut = p->tVedEncDynParams;
    unlock(p);
}

void recompute_end_of_sequence(OMX_H264VE_PVTTYPE* p) {
    p->bEndOfSequenceNal = p->tVedEncStaticParams.nalUnitControl.nalMaskEndOfSequence != 0 ? 1u : 0u;
}

}  // namespace h264venc

extern "C" {

OMX_U8 _OMX_H264VE_InstanceCount(void) { return g_nInstances; }

OMX_ERRORTYPE OMX_H264VE_ComponentInit(OMX_HANDLETYPE hComponent) {
    VKMM_OSAL_SetTraceGroup(VKMM_OSAL_GetTraceGroup() | ENC_GRP);
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return eError;
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    register_rm_layout();

    auto* p = static_cast<OMX_H264VE_PVTTYPE*>(zalloc(sizeof(OMX_H264VE_PVTTYPE)));
    if (p == nullptr) {
        VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, " H264VE Comp Initialization Failed...! ");
        return fail("pHandle->pComponentPrivate != NULL", OMX_ErrorInsufficientResources,
                    "OMX_ErrorInsufficientResources");
    }
    pHandle->pComponentPrivate = p;
    p->nMemBlocksAtInit = VKMM_OSAL_GetMemCounter();
    p->nMemBytesAtInit = VKMM_OSAL_GetMemUsage();
    read_heap_stats(&p->tHeapStatsAtInit);
    p->nTraceGroup = (OMX_U16)VKMM_OSAL_GetTraceGroup();

    eError = _OMX_H264VE_SetDerToBaseParameters(hComponent);
    if (eError == OMX_ErrorNone) {
        p->tBase.tDerToBase.fpCommandHook = OMX_H264VE_CommandNotify;
        p->tBase.tDerToBase.fpDataHook = OMX_H264VE_DataNotify;
        eError = OMX_BASE_ComponentInit(hComponent);
        if (eError != OMX_ErrorNone) fail("eError == OMX_ErrorNone", eError, "eError");
    }
    if (eError == OMX_ErrorNone) {
        pHandle->GetParameter = OMX_H264VE_GetParameter;
        pHandle->SetParameter = OMX_H264VE_SetParameter;
        pHandle->GetConfig = OMX_H264VE_GetConfig;
        pHandle->SetConfig = OMX_H264VE_SetConfig;
        pHandle->GetExtensionIndex = OMX_H264VE_GetExtensionIndex;
        pHandle->ComponentDeInit = OMX_H264VE_ComponentDeInit;
        lock(p);
        p->nInstance = g_nInstances;
        g_nInstances = (OMX_U8)(g_nInstances + 1);
        p->bInstanceCounted = 1;
        unlock(p);
        eError = _OMX_H264VE_InitialzeComponentPrivateParams(hComponent);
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
    if (eError == OMX_ErrorNone) eError = _OMX_InitVidCompRMParams(hComponent, H264ENC);
    if (eError != OMX_ErrorNone) {
        VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, " H264VE Comp Initialization Failed...! ");
        // Everything made so far goes, whatever step failed.
        OMX_H264VE_ComponentDeInit(hComponent);
    }
    return eError;
}

OMX_ERRORTYPE _OMX_H264VE_SetDerToBaseParameters(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_H264VE_SetDerToBaseParameters", eError);
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    d.cComponentName = static_cast<OMX_STRING>(zalloc(OMX_BASE_NAME_SIZE));
    if (d.cComponentName == nullptr)
        return step_failed("_OMX_H264VE_SetDerToBaseParameters", OMX_ErrorInsufficientResources);
    memcpy(d.cComponentName, OMX_H264VE_COMPONENT_NAME, strlen(OMX_H264VE_COMPONENT_NAME));
    d.nComponentVersion.nVersion = kComponentVersion;
    OMX_PORT_PARAM_TYPE** params[4] = {&d.pAudioPortParams, &d.pVideoPortParams, &d.pImagePortParams,
                                       &d.pOtherPortParams};
    for (OMX_PORT_PARAM_TYPE** pp : params) {
        *pp = static_cast<OMX_PORT_PARAM_TYPE*>(zalloc(sizeof(OMX_PORT_PARAM_TYPE)));
        if (*pp == nullptr) {
            VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, " Malloc failed ");
            return step_failed("_OMX_H264VE_SetDerToBaseParameters", OMX_ErrorInsufficientResources);
        }
        (*pp)->nSize = sizeof(OMX_PORT_PARAM_TYPE);
        (*pp)->nVersion.nVersion = kRecordVersion;
    }
    d.pVideoPortParams->nPorts = OMX_H264VE_NUM_PORTS;
    d.nNumPorts = OMX_H264VE_NUM_PORTS;
    d.nMinStartPortIndex = 0;
    d.eContextType = OMX_BASE_CONTEXT_ACTIVE;
    memcpy(d.cTaskName, OMX_H264VE_TASK_NAME, sizeof OMX_H264VE_TASK_NAME);
    d.nStackSize = OMX_H264VE_STACK_SIZE;
    d.nPriority = OMX_H264VE_TASK_PRIORITY;
    d.nGroupID = 0;
    d.nGroupPriority = 0;
    d.hDefaultHeap = nullptr;
    d.pPortProperties = static_cast<OMX_BASE_PortProperties**>(zalloc(d.nNumPorts * sizeof(OMX_BASE_PortProperties*)));
    if (d.pPortProperties == nullptr) {
        fail("pH264VEComPvt->tDerToBase.pPortProperties != NULL", OMX_ErrorInsufficientResources,
             "OMX_ErrorInsufficientResources");
        return step_failed("_OMX_H264VE_SetDerToBaseParameters", OMX_ErrorInsufficientResources);
    }
    for (OMX_U32 i = 0; i < d.nNumPorts; ++i) {
        d.pPortProperties[i] = static_cast<OMX_BASE_PortProperties*>(zalloc(sizeof(OMX_BASE_PortProperties)));
        if (d.pPortProperties[i] == nullptr) {
            fail("pH264VEComPvt->tDerToBase.pPortProperties[i] != NULL", OMX_ErrorInsufficientResources,
                 "OMX_ErrorInsufficientResources");
            return step_failed("_OMX_H264VE_SetDerToBaseParameters", OMX_ErrorInsufficientResources);
        }
    }
    OMX_BASE_SetDefaultPortProperties(hComponent);
    OMX_BASE_PortProperties* pIn = d.pPortProperties[OMX_H264VE_INPUT_PORT];
    OMX_BASE_PortProperties* pOut = d.pPortProperties[OMX_H264VE_OUTPUT_PORT];
    pIn->eMemoryType = OMX_BASE_MEMORY_2D;
    pIn->nNumBufParams = 2;
    pIn->pBufParams = static_cast<OMX_BASE_BufParams*>(zalloc(2 * sizeof(OMX_BASE_BufParams)));
    if (pIn->pBufParams == nullptr)
        return step_failed("_OMX_H264VE_SetDerToBaseParameters", OMX_ErrorInsufficientResources);
    pIn->pBufParams[0] = {OMX_H264VE_DEFAULT_HEIGHT, OMX_H264VE_DEFAULT_WIDTH, 0, OMX_BASE_ELEMENT_8BIT};
    pIn->pBufParams[1] = {OMX_H264VE_DEFAULT_HEIGHT / 2, OMX_H264VE_DEFAULT_WIDTH / 2, 0, OMX_BASE_ELEMENT_16BIT};
    pOut->eMemoryType = OMX_BASE_MEMORY_1D;
    pOut->nNumBufParams = 1;
    pOut->pBufParams = nullptr;
    d.bNotifyAnyPort = 0;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE _OMX_H264VE_InitialzeComponentPrivateParams(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_H264VE_InitialzeComponentPrivateParams", eError);
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    set_default_port_defs(p);
    const OMX_PARAM_PORTDEFINITIONTYPE* pIn = p->tBase.pPortdefs[OMX_H264VE_INPUT_PORT];
    OMX_VK_PARAM_2DBUFFERALLOCDIMENSION& t = p->t2DBufferAllocParams;
    t.nSize = sizeof t;
    t.nVersion.nVersion = kComponentVersion;
    t.nPortIndex = OMX_H264VE_INPUT_PORT;
    t.nWidthAlignment = 0;
    t.nHeightAlignment = 0;
    t.nWidth = pIn->format.video.nFrameWidth;
    t.nHeight = pIn->format.video.nFrameHeight;
    p->b2DBufferAllocParamsSet = 0;
    if (_OMX_SetH264AlgDefaultCreationParams(hComponent) != OMX_ErrorNone)
        return step_failed("_OMX_H264VE_InitialzeComponentPrivateParams", OMX_ErrorUnsupportedSetting);
    eError = _OMX_SetH264AlgDefaultDynamicParams(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_H264VE_InitialzeComponentPrivateParams", eError);
    p->pCodecInBufferArray = nullptr;
    p->bCodecCreated = 0;
    p->bCreateParamsChanged = 0;
    p->bInputPortDisabled = 0;
    p->nEosFlushState = 0;
    p->bDynParamsChanged = 0;
    p->bRateControlChanged = p->bSearchRangeChanged = p->bSliceSettingsChanged = 0;
    p->bEosDraining = p->bEosSent = p->bEosPending = 0;
    p->bInPortDefSet = 0;
    p->bBothFieldsInOneBuffer = 0;
    p->bFieldOrderFlag = 1;
    p->bHRDBufferSizeSet = 0;
    p->pVidEncHandle = nullptr;
    p->pCodecConfigData = static_cast<OMX_U8*>(zalloc(OMX_H264VE_CONFIG_DATA_SIZE));
    if (p->pCodecConfigData == nullptr)
        return step_failed("_OMX_H264VE_InitialzeComponentPrivateParams", OMX_ErrorInsufficientResources);
    p->bCodecConfigPending = 1;
    p->nTraceGroup = (OMX_U16)VKMM_OSAL_GetTraceGroup();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE _OMX_SetH264AlgDefaultCreationParams(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_SetH264AlgDefaultCreationParams", eError);
    H264ENC_CreateParams& s = pvt_of(hComponent)->tVedEncStaticParams;
    VIDENC2_CreateParams& g = s.videnc2Params;
    g.size = sizeof(H264ENC_CreateParams);
    g.encodePreset = 3;
    g.rateCtrlPreset = 5;
    g.frameHeightMax = OMX_H264VE_DEFAULT_HEIGHT;
    g.frameWidthMax = OMX_H264VE_DEFAULT_WIDTH;
    g.byteOrderMode = 1;
    g.refGapMax = 1;
    g.bitrateCeiling = -1;
    g.bitrateFloor = 0;
    g.chromaLayout = 9;
    g.contentKind = 0;
    g.runMode = 1;
    g.profileCode = 66;
    g.levelCode = 10;
    g.inputUnitMode = 3;
    g.outputUnitMode = 3;
    g.inputUnitCount = 1;
    g.outputUnitCount = 1;
    g.metadataKind[0] = g.metadataKind[1] = g.metadataKind[2] = -1;

    H264ENC_RateControlGroup& rc = s.rateControl;
    rc.rcGroupPreset = 1;
    rc.scalingMode = 0;
    rc.rcMethod = 0;
    rc.iQp = 28, rc.iQpMax = 36, rc.iQpMin = 10;
    rc.pQp = 28, rc.pQpMax = 40, rc.pQpMin = 10;
    rc.bQpOffset = 4, rc.bQpMax = 44, rc.bQpMin = 10;
    memset(rc.rcBytes, 0, sizeof rc.rcBytes);
    rc.hrdInitialFill = (int32_t)OMX_H264VE_DEFAULT_BITRATE;
    rc.hrdBufferBits = (int32_t)OMX_H264VE_DEFAULT_BITRATE;
    rc.rcShorts[0] = rc.rcShorts[1] = 0;
    rc.rcFlags[0] = rc.rcFlags[1] = 1;
    rc.rcShort2 = 0;
    rc.rcWords[0] = rc.rcWords[1] = rc.rcWords[2] = 0;

    H264ENC_InterCodingGroup& ic = s.interCoding;
    ic.interGroupPreset = 0;
    ic.searchWidthP = 144, ic.searchHeightP = 32, ic.searchWidthB = 144, ic.searchHeightB = 16;
    ic.interBytes[0] = ic.interBytes[1] = 1;
    ic.smallestBlockP = ic.smallestBlockB = 0;

    H264ENC_IntraCodingGroup& ia = s.intraCoding;
    ia.intraGroupPreset = 0;
    ia.luma4x4Modes = 255, ia.luma8x8Modes = 0;
    ia.luma16x16Modes = 15, ia.chroma8x8Modes = 15;
    ia.chromaComponents = 1;
    ia.refreshKind = 0, ia.refreshPeriod = 0;
    ia.constrainedIntraPred = 0;

    H264ENC_NalControlGroup& nal = s.nalUnitControl;
    nal.nalGroupPreset = 1;
    nal.nalMaskStartOfSequence = 0x21E0;
    nal.nalMaskIdrPicture = 0x21A0;
    nal.nalMaskIntraPicture = 0x0002;
    nal.nalMaskNonIntraPicture = 0x0002;
    nal.nalMaskEndOfSequence = 0x0C00;
    recompute_end_of_sequence(pvt_of(hComponent));

    memset(&s.sliceCoding, 0, sizeof s.sliceCoding);
    memset(&s.loopFilter, 0, sizeof s.loopFilter);
    H264ENC_FmoCodingGroup& fmo = s.fmoCoding;
    fmo.fmoEnable = 0;
    fmo.numSliceGroups = 1;
    fmo.sliceGroupMapType = 4;
    fmo.sliceGroupChangeDir = fmo.sliceGroupChangeRate = 0;
    fmo.sliceGroupChangeCycle = fmo.sliceGroupParam = 0;
    fmo.fmoShort = 0;

    H264ENC_VuiCodingGroup& vui = s.vuiCoding;
    vui.vuiGroupPreset = 0;
    vui.aspectRatioPresent = 0;
    vui.aspectRatioCode = 0;
    vui.vuiByte3 = 0;
    vui.vuiByte4 = 2;
    vui.fullRangeFlag = 0;
    vui.vuiBytes[0] = vui.vuiBytes[1] = 0;
    vui.vuiWord = 1000;

    s.stereoInfo = {0, 1, 0};
    s.framePacking = {0, 3, {0, 0, 0, 0}};

    s.tailByte0 = 0;
    s.fieldCodingMode = 3;
    s.fieldCodingFlag = 1;
    s.tailByte1 = 0;
    s.entropyCodingMode = 0;
    s.transformSize = 2;
    s.tailByte2 = 12;
    s.tailByte3 = 0;
    s.idrPeriod = 1;
    s.tailWords[0] = 0;
    s.tailWords[1] = 0x7FFFFFFF;
    s.tailWords[2] = 1;
    s.tailWords[3] = 0;
    memset(s.tailBytes, 0, sizeof s.tailBytes);
    memset(s.tailReserved, 0, sizeof s.tailReserved);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE _OMX_SetH264AlgDefaultDynamicParams(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_SetH264AlgDefaultDynamicParams", eError);
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    H264ENC_DynParams& d = p->tVedEncDynParams;
    VIDENC2_DynParams& g = d.videnc2DynamicParams;
    g.size = sizeof(H264ENC_DynParams);
    g.frameHeight = OMX_H264VE_DEFAULT_HEIGHT;
    g.frameWidth = OMX_H264VE_DEFAULT_WIDTH;
    g.refFrameRateMilli = 15000;
    g.outFrameRateMilli = 15000;
    g.bitrateTarget = (int32_t)OMX_H264VE_DEFAULT_BITRATE;
    g.intraPeriod = 15;
    g.headerMode = 1;
    g.captureStride = OMX_H264VE_DEFAULT_WIDTH;
    g.frameForce = -1;
    g.refGap = 1;
    g.mvPrecision = 2;
    g.sarWidth = 1;
    g.sarHeight = 1;
    g.outbufSizeCheckOff = 1;
    g.putDataCallback = nullptr;
    g.putDataArg = nullptr;
    g.getDataCallback = nullptr;
    g.getDataArg = nullptr;
    g.getBufferCallback = _OMX_H264VE_DataSyncGetBuffer;
    g.getBufferArg = hComponent;
    g.acquireArg = -1;
    d.rateControl = p->tVedEncStaticParams.rateControl;
    d.rateControl.rcGroupPreset = 0;
    d.rateControl.hrdInitialFill = 0;
    d.interCoding = p->tVedEncStaticParams.interCoding;
    memset(&d.sliceCoding, 0, sizeof d.sliceCoding);
    memset(d.reserved, 0, sizeof d.reserved);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_H264VE_GetExtensionIndex(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName,
                                           OMX_INDEXTYPE* pIndexType) {
    if (hComponent == nullptr || static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate == nullptr ||
        cParameterName == nullptr || pIndexType == nullptr)
        return bad_parameter("((hComponent != NULL)&&(cParameterName != NULL)&&(pIndexType != NULL))");
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    lock(p);
    const OMX_STATETYPE eState = p->tBase.tCurState;
    unlock(p);
    if (eState == OMX_StateInvalid)
        return fail("pH264VEComPvt->tCurState != OMX_StateInvalid", OMX_ErrorInvalidState, "OMX_ErrorInvalidState");
    if (strnlen(cParameterName, kMaxExtensionName + 1) > kMaxExtensionName)
        return bad_parameter("strlen(cParameterName) <= 127");
    for (const ExtensionName& e : kExtensions) {
        if (strcmp(cParameterName, e.cName) == 0) {
            *pIndexType = (OMX_INDEXTYPE)e.nIndex;
            return OMX_ErrorNone;
        }
    }
    return OMX_ErrorUnsupportedIndex;
}

OMX_ERRORTYPE OMX_H264VE_ComponentDeInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    if (p == nullptr) return bad_parameter("pHandle->pComponentPrivate != NULL");
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    if (p->tBase.pBaseComInt != nullptr) OMX_BASE_FreeHandleCleanup(hComponent);
    if (p->bInstanceCounted) {
        lock(p);
        g_nInstances = (OMX_U8)(g_nInstances - 1);
        p->bInstanceCounted = 0;
        unlock(p);
    }
    // A codec and handles left by a component that never got back to
    // Loaded: the client cannot leave with them.
    if (p->pVidEncHandle != nullptr) VIDENC2_delete(p->pVidEncHandle);
    p->pVidEncHandle = nullptr;
    p->bCodecCreated = 0;
    free_in_buffer_array(p);
    tVideoCompRMParmas& rm = p->tVideoCompRMParmas;
    if (rm.hClientRMHandle != nullptr) {
        for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n)
            if (rm.hResourceHandles[n] != nullptr) _OMX_DeleteHandleOfVidCompResource(hComponent, n, H264ENC);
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
        if (e != OMX_ErrorNone) eError = fail("eError == OMX_ErrorNone", e, "eError");
    }
    if (p->hEngine != nullptr) {
        VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:Call Engine_Close", (int)p->nInstance);
        Engine_close(p->hEngine);
        p->hEngine = nullptr;
    }
    release_records(p);
    leak_report(p);
    VKMM_OSAL_Free(p);
    pHandle->pComponentPrivate = nullptr;
    VKMM_OSAL_TRACE_DEP_TRC(ENC_GRP, "At the End of Component DeInit");
    return eError;
}

}  // extern "C"
