// The video decoder's creation, private context, ports and de-initialisation
// (the hooks are in viddec_command.cpp and viddec_data.cpp).
#define VKMM_OSAL_TRACE_FILE "omx_videodec_common/src/omx_viddec"

#include <string.h>

#include "omx_base_dio_plugin.h"
#include "resource_manager.h"
#include "thalos.h"
#include "viddec_internal.h"

using namespace viddec;

namespace {

// The six extra-data types of the output port, in mask-bit order.
const OMX_U32 kExtraDataTypes[OMX_VK_EXTRADATA_COUNT] = {
    OMX_VK_ExtraDataPicMetaA1, OMX_VK_ExtraDataPicMetaA2, OMX_VK_ExtraDataPicMetaB1,
    OMX_VK_ExtraDataPicMetaB2, OMX_VK_ExtraDataCodecWords, OMX_VK_ExtraDataCodedSize};

// Lets the clean-up paths run over a partly built component, where any of these pointers may still
// be null.
void free_if(void* p) {
    if (p != nullptr) VKMM_OSAL_Free(p);
}

// Returns zeroed memory, or null on failure. Callers rely on the zeros: names are copied in
// without their terminator, and unfilled slots of the port property array must read as null when
// they are released.
void* zalloc(OMX_U32 nSize) {
    void* p = VKMM_OSAL_Malloc(nSize, 1, 0, 0, nullptr);
    if (p != nullptr) memset(p, 0, nSize);
    return p;
}

void read_heap_stats(OMX_VIDDEC_HeapStats* pStats) {
    Thalos_HeapStats s = {};
    Thalos_MemGetStats(nullptr, &s);
    pStats->nTotalSize = (OMX_U32)s.totalSize;
    pStats->nTotalFreeSize = (OMX_U32)s.totalFreeSize;
    pStats->nLargestFreeSize = (OMX_U32)s.largestFreeSize;
}

// The bridge finds the decoder's record inside its private.
void register_rm_layout() {
    // Static, so the address handed to the bridge stays valid after this function returns. The
    // offset leads from the start of the private to tVideoCompRMParmas.
    static const OMX_VIDCOMP_RMLayout kLayout = {offsetof(OMX_VIDDEC_PVTTYPE, tVideoCompRMParmas),
                                                 VKMM_OSAL_TRACEGRP_VIDDEC, "pVIDDECComPvt"};
    _OMX_SetVidCompRMLayout(VIDDEC, &kLayout);
}

// What the component made of its own records (not the base's), the private
// last. Everything that is missing is skipped.
void release_records(OMX_VIDDEC_PVTTYPE* p) {
    // The private itself is not freed here: OMX_VIDDEC_ComponentDeInit does that afterwards,
    // because leak_report still writes to it. Pointers are nulled once freed.
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    if (d.pPortProperties != nullptr) {
        for (OMX_U32 i = 0; i < OMX_VIDDEC_NUM_PORTS; ++i) {
            OMX_BASE_PortProperties* pProps = d.pPortProperties[i];
            if (pProps == nullptr) continue;
            // Only the output port owns these two arrays. The input port's pBufParams is set to
            // null in OMX_VIDDEC_SetPortBufferProperties.
            if (i == OMX_VIDEODECODER_OUTPUT_PORT) {
                free_if(pProps->pBufParams);
                free_if(pProps->pAttrTypes);
            }
            VKMM_OSAL_Free(pProps);
        }
        VKMM_OSAL_Free(d.pPortProperties);
        d.pPortProperties = nullptr;
    }
    free_if(d.cComponentName);
    d.cComponentName = nullptr;
    free_if(d.pVideoPortParams);
    d.pVideoPortParams = nullptr;
}

// Compares the allocation counter with the one taken in OMX_VIDDEC_CommonInit. Both readings are
// made while the private is allocated, so it cancels out: 11 blocks at init and 11 here mean
// nothing is reported, while 13 means two blocks more. The block count alone decides; the byte
// count is only printed.
void leak_report(OMX_VIDDEC_PVTTYPE* p) {
    p->nMemBlocksAtDeinit = VKMM_OSAL_GetMemCounter();
    p->nMemBytesAtDeinit = VKMM_OSAL_GetMemUsage();
    if (p->nMemBlocksAtDeinit == p->nMemBlocksAtInit) return;
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Memory leak detected. Bytes lost = %d",
                        (int)(p->nMemBytesAtDeinit - p->nMemBytesAtInit));
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, " Value from GetMemCounter = %d", (int)p->nMemBlocksAtDeinit);
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, " Value from GetMemUsage = %d", (int)p->nMemBytesAtDeinit);
    // The at-init record is reused for the current heap figures, so from here on it no longer
    // holds the values from init.
    read_heap_stats(&p->tHeapStatsAtInit);
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Total size = %d", (int)p->tHeapStatsAtInit.nTotalSize);
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Total free size = %d", (int)p->tHeapStatsAtInit.nTotalFreeSize);
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Largest Free size = %d", (int)p->tHeapStatsAtInit.nLargestFreeSize);
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "");
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "-----------------------------------------------");
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "");
}

}  // namespace

extern "C" {

// Builds the component in layers: the common private and base, the default codec module, the port
// defaults, then the resource manager client. From the module on, a failing step is undone by
// OMX_VIDDEC_ComponentDeInit, which skips what was not yet made.
OMX_ERRORTYPE OMX_VIDDEC_ComponentInit(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = OMX_VIDDEC_CommonInit(hComponent);
    // No clean-up is needed here, since OMX_VIDDEC_CommonInit has already released what it made
    // before it returns an error.
    if (eError != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", eError, "eError");
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);

    // Row 0 of the list is the decoder a new component starts with, until a role or an input
    // coding selects another.
    eError = OMX_VIDDEC_DecoderList[0].init(hComponent);
    if (eError != OMX_ErrorNone) {
        fail("eError == OMX_ErrorNone", eError, "eError");
        OMX_VIDDEC_ComponentDeInit(hComponent);
        return eError;
    }
    // Has to follow the module's init: the defaults come from its CalcOutBufDetails and
    // eCodingType, and its SetStaticParams writes into the record that the init allocates.
    OMX_VIDDEC_SetDefaultPortParams(hComponent, p);
    // Keeps the role in step with the module, so set_role can tell that a request for the same
    // role needs no switch.
    memcpy(p->cRole, OMX_VIDDEC_DecoderList[0].cRole, OMX_VIDDEC_ROLE_SIZE);

    RM_ClientParams tClient = {sizeof(RM_ClientParams), 0, hComponent, p->tBase.tDerToBase.nGroupID, 0, 0};
    if (RM_RegisterClient(&tClient, &p->tVideoCompRMParmas.hClientRMHandle) != RM_STATUS_SUCCESS) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Error During Registration with RM\n");
        // A null client handle makes OMX_VIDDEC_ComponentDeInit skip both the resource handles and
        // the deregistration.
        p->tVideoCompRMParmas.hClientRMHandle = nullptr;
        OMX_VIDDEC_ComponentDeInit(hComponent);
        return OMX_ErrorInsufficientResources;
    }
    eError = _OMX_InitVidCompRMParams(hComponent, VIDDEC);
    // These two writes come before the error check because OMX_VIDDEC_ComponentDeInit frees the
    // private, after which p must not be used.
    p->nHeaderDecodeMode = 1;
    p->tCodecModuleFxns.HandleStatusChange = nullptr;
    if (eError != OMX_ErrorNone) OMX_VIDDEC_ComponentDeInit(hComponent);
    return eError;
}

// Creates the private and brings up the base. The base is configured through tDerToBase, so that
// record is filled, port properties and hooks included, before OMX_BASE_ComponentInit is called.
// An error after the private is attached ends in OMX_VIDDEC_ComponentDeInit, which frees it again.
OMX_ERRORTYPE OMX_VIDDEC_CommonInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    register_rm_layout();
    auto* p = static_cast<OMX_VIDDEC_PVTTYPE*>(VKMM_OSAL_Malloc(sizeof(OMX_VIDDEC_PVTTYPE), 1, 0, 0, nullptr));
    if (p == nullptr)
        return fail("pHandle->pComponentPrivate != NULL", OMX_ErrorInsufficientResources,
                    "OMX_ErrorInsufficientResources");
    // Zeroed before it is attached to the handle: the de-initialiser decides what to release by
    // testing these fields for null.
    memset(p, 0, sizeof *p);
    pHandle->pComponentPrivate = p;
    // The baseline is read after the private's own allocation, to match the reading in
    // leak_report, which is made before the private is freed.
    p->nMemBlocksAtInit = VKMM_OSAL_GetMemCounter();
    p->nMemBytesAtInit = VKMM_OSAL_GetMemUsage();
    read_heap_stats(&p->tHeapStatsAtInit);
    p->pComponentName = OMX_VIDDEC_COMPONENT_NAME;

    OMX_ERRORTYPE eError = OMX_VIDDEC_SetDerToBaseParameters(p);
    if (eError == OMX_ErrorNone) {
        OMX_BASE_SetDefaultPortProperties(hComponent);
        // Runs after the base's defaults so that the decoder's memory types and buffer parameters
        // are the ones that remain.
        OMX_VIDDEC_SetPortBufferProperties(p);
        p->tBase.tDerToBase.fpCommandHook = OMX_VIDDEC_CommandNotify;
        p->tBase.tDerToBase.fpDataHook = OMX_VIDDEC_DataNotify;
        OMX_BASE_PortProperties* pOut = p->tBase.tDerToBase.pPortProperties[OMX_VIDEODECODER_OUTPUT_PORT];
        // OMX_VIDDEC_SetPortBufferProperties returns OMX_ErrorNone even when its allocation fails,
        // so the pointer is tested here instead.
        if (pOut->pBufParams == nullptr) eError = OMX_ErrorInsufficientResources;
        if (eError == OMX_ErrorNone) {
            pOut->pAttrTypes = static_cast<OMX_U32*>(zalloc(sizeof kExtraDataTypes));
            if (pOut->pAttrTypes == nullptr) {
                eError = fail("pPortProperties[1]->pAttrTypes != NULL", OMX_ErrorInsufficientResources,
                              "OMX_ErrorInsufficientResources");
            } else {
                memcpy(pOut->pAttrTypes, kExtraDataTypes, sizeof kExtraDataTypes);
                // The count is set only once the array exists, so a non-zero nNumAttrs goes with a
                // filled pAttrTypes.
                pOut->nNumAttrs = OMX_VK_EXTRADATA_COUNT;
            }
        }
    }
    if (eError == OMX_ErrorNone) {
        eError = OMX_BASE_ComponentInit(hComponent);
        if (eError != OMX_ErrorNone) fail("eError == OMX_ErrorNone", eError, "eError");
    }
    if (eError != OMX_ErrorNone) {
        OMX_VIDDEC_ComponentDeInit(hComponent);
        return eError;
    }
    // The common entry points. A codec module may put its own SetParameter and GetParameter in
    // front, as OMX_RVVD_Init does, and pass on to these the indices it does not handle.
    pHandle->SetParameter = OMX_VIDDEC_SetParameter;
    pHandle->GetParameter = OMX_VIDDEC_GetParameter;
    pHandle->SetConfig = OMX_VIDDEC_SetConfig;
    pHandle->GetConfig = OMX_VIDDEC_GetConfig;
    pHandle->ComponentDeInit = OMX_VIDDEC_ComponentDeInit;
    pHandle->GetExtensionIndex = OMX_VIDDEC_GetExtensionIndex;

    Engine_Error ec = 0;
    p->hEngine = Engine_open(OMX_VIDDEC_ENGINE_NAME, nullptr, &ec);
    p->pDecHandle = nullptr;
    p->pAttrDesc = nullptr;
    p->nFrameCounter = 0;
    p->bOutBufHeld = 0;
    p->bCodecRecreate = 0;
    p->bOutPortReconfig = 0;
    p->bFatalError = 0;

    // The size of the output port's extra-data attributes, all six present.
    Record tHdr;
    memset(&tHdr, 0, sizeof tHdr);
    // 0x3F has bits 0 to 5 set, one for each entry of kExtraDataTypes.
    tHdr.nAttrMask = 0x3F;
    if (p->tBase.fpDioUtil != nullptr)
        p->tBase.fpDioUtil(hComponent, OMX_VIDEODECODER_OUTPUT_PORT, OMX_DIO_UtilCmd_AttrSize, &tHdr);
    return OMX_ErrorNone;
}

// Describes the component to the base: name, version, port count, port properties and task
// settings. On failure it returns with the earlier allocations in place; they hang off tDerToBase,
// where release_records finds them.
OMX_ERRORTYPE OMX_VIDDEC_SetDerToBaseParameters(OMX_VIDDEC_PVTTYPE* p) {
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    d.cComponentName = static_cast<OMX_STRING>(zalloc(OMX_BASE_NAME_SIZE));
    if (d.cComponentName == nullptr)
        return fail("pVideoDecoderComPvt->tDerToBase.cComponentName != NULL", OMX_ErrorInsufficientResources,
                    "OMX_ErrorInsufficientResources");
    // Copies the name without its terminator, which the zeroed buffer supplies. The name must
    // therefore be shorter than OMX_BASE_NAME_SIZE.
    memcpy(d.cComponentName, OMX_VIDDEC_COMPONENT_NAME, strlen(OMX_VIDDEC_COMPONENT_NAME));
    d.nComponentVersion.s.nVersionMajor = 1;
    d.nComponentVersion.s.nVersionMinor = 1;
    d.nComponentVersion.s.nRevision = 0;
    d.nComponentVersion.s.nStep = 0;
    d.hDefaultHeap = nullptr;
    d.pVideoPortParams = static_cast<OMX_PORT_PARAM_TYPE*>(zalloc(sizeof(OMX_PORT_PARAM_TYPE)));
    if (d.pVideoPortParams == nullptr) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_OMX_GRP, " Malloc failed ");
        return OMX_ErrorInsufficientResources;
    }
    d.pVideoPortParams->nSize = sizeof(OMX_PORT_PARAM_TYPE);
    d.pVideoPortParams->nVersion.nVersion = kRecordVersion;
    d.pVideoPortParams->nPorts = OMX_VIDDEC_NUM_PORTS;
    d.pVideoPortParams->nStartPortNumber = 0;
    d.nNumPorts = OMX_VIDDEC_NUM_PORTS;
    d.nMinStartPortIndex = 0;
    // The pointer array starts zeroed, so if the loop below stops halfway the remaining slots are
    // null and release_records passes over them.
    d.pPortProperties =
        static_cast<OMX_BASE_PortProperties**>(zalloc(OMX_VIDDEC_NUM_PORTS * sizeof(OMX_BASE_PortProperties*)));
    if (d.pPortProperties == nullptr)
        return fail("pVideoDecoderComPvt->tDerToBase.pPortProperties != NULL", OMX_ErrorInsufficientResources,
                    "OMX_ErrorInsufficientResources");
    for (OMX_U32 i = 0; i < OMX_VIDDEC_NUM_PORTS; ++i) {
        d.pPortProperties[i] = static_cast<OMX_BASE_PortProperties*>(zalloc(sizeof(OMX_BASE_PortProperties)));
        if (d.pPortProperties[i] == nullptr)
            return fail("pVideoDecoderComPvt->tDerToBase.pPortProperties[i] != NULL",
                        OMX_ErrorInsufficientResources, "OMX_ErrorInsufficientResources");
    }
    d.eContextType = OMX_BASE_CONTEXT_ACTIVE;
    // Also copied without a terminator; the zeroed private provides it as long as the task name is
    // shorter than the array.
    memcpy(d.cTaskName, OMX_VIDDEC_TASK_NAME, strlen(OMX_VIDDEC_TASK_NAME));
    d.nStackSize = OMX_VIDDEC_STACK_SIZE;
    d.nPriority = OMX_VIDDEC_TASK_PRIORITY;
    d.nGroupID = 0;
    d.nGroupPriority = OMX_VIDDEC_GROUP_PRIORITY;
    return OMX_ErrorNone;
}

// Input buffers are plain 1D memory, described without parameters. Output buffers start as 2D with
// two parameter entries, one for each plane, and OMX_VIDDEC_Set2DBufferParams fills them in later.
OMX_ERRORTYPE OMX_VIDDEC_SetPortBufferProperties(OMX_VIDDEC_PVTTYPE* p) {
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    OMX_BASE_PortProperties* pIn = d.pPortProperties[OMX_VIDEODECODER_INPUT_PORT];
    OMX_BASE_PortProperties* pOut = d.pPortProperties[OMX_VIDEODECODER_OUTPUT_PORT];
    pIn->eMemoryType = OMX_BASE_MEMORY_1D;
    pIn->nNumBufParams = 1;
    pIn->pBufParams = nullptr;
    pOut->eMemoryType = OMX_BASE_MEMORY_2D;
    pOut->nNumBufParams = 2;
    pOut->pBufParams = static_cast<OMX_BASE_BufParams*>(zalloc(2 * sizeof(OMX_BASE_BufParams)));
    d.bNotifyAnyPort = 0;
    return OMX_ErrorNone;
}

// Writes default definitions for both ports. The output's counts, size and alignment come from the
// current module, so this runs again whenever the module changes and replaces what the client had
// set.
void OMX_VIDDEC_InitPortDefs(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p) {
    OMX_VIDDEC_OutBufDetails tDetails = {};
    p->tCodecModuleFxns.CalcOutBufDetails(&tDetails, hComponent, OMX_VIDDEC_DEFAULT_WIDTH, OMX_VIDDEC_DEFAULT_HEIGHT);
    for (OMX_U32 i = 0; i < OMX_VIDDEC_NUM_PORTS; ++i) {
        OMX_PARAM_PORTDEFINITIONTYPE* pDef = p->tBase.pPortdefs[i];
        const bool bIn = i == OMX_VIDEODECODER_INPUT_PORT;
        pDef->nSize = sizeof(OMX_PARAM_PORTDEFINITIONTYPE);
        pDef->nVersion = p->tBase.tDerToBase.nComponentVersion;
        pDef->nPortIndex = i;
        pDef->eDir = bIn ? OMX_DirInput : OMX_DirOutput;
        // The input starts with two buffers and needs at least one; for the output the codec
        // decides how many frames it must have.
        pDef->nBufferCountActual = bIn ? 2 : tDetails.nBufferCountActual;
        pDef->nBufferCountMin = bIn ? 1 : tDetails.nBufferCountMin;
        pDef->nBufferSize = bIn ? OMX_VIDDEC_DEFAULT_WIDTH * OMX_VIDDEC_DEFAULT_HEIGHT : tDetails.nBufferSize;
        pDef->bEnabled = OMX_TRUE;
        pDef->bPopulated = OMX_FALSE;
        pDef->eDomain = OMX_PortDomainVideo;
        OMX_VIDEO_PORTDEFINITIONTYPE& v = pDef->format.video;
        v.cMIMEType = nullptr;
        v.pNativeRender = nullptr;
        v.nFrameWidth = OMX_VIDDEC_DEFAULT_WIDTH;
        v.nFrameHeight = OMX_VIDDEC_DEFAULT_HEIGHT;
        // The output starts with the 2D stride, the value that OMX_VIDDEC_Set2DBufferParams tests
        // before it fills the plane parameters. The input carries a byte stream and has no stride.
        v.nStride = bIn ? 0 : (OMX_S32)OMX_VIDDEC_2D_STRIDE;
        v.nSliceHeight = bIn ? 0 : OMX_VIDDEC_DEFAULT_HEIGHT;
        v.nBitrate = 0;
        v.xFramerate = OMX_VIDDEC_DEFAULT_FRAMERATE;
        v.bFlagErrorConcealment = OMX_TRUE;
        v.eCompressionFormat = bIn ? p->eCodingType : OMX_VIDEO_CodingUnused;
        v.eColorFormat = bIn ? OMX_COLOR_FormatUnused : OMX_COLOR_FormatYUV420PackedSemiPlanar;
        v.pNativeWindow = nullptr;
        pDef->bBuffersContiguous = OMX_TRUE;
        pDef->nBufferAlignment = bIn ? 1 : tDetails.nBufferAlignment;
    }
}

void OMX_VIDDEC_InitPortFormats(OMX_VIDDEC_PVTTYPE* p) {
    for (OMX_U32 i = 0; i < OMX_VIDDEC_NUM_PORTS; ++i) {
        OMX_VIDEO_PARAM_PORTFORMATTYPE& f = p->tVideoPortFormat[i];
        const bool bIn = i == OMX_VIDEODECODER_INPUT_PORT;
        f.nSize = sizeof f;
        f.nVersion = p->tBase.tDerToBase.nComponentVersion;
        f.nPortIndex = i;
        // This is also the highest format index the port offers: 0 for the input, so one format,
        // and 1 for the output, so two. OMX_VIDDEC_GetParameter answers OMX_ErrorNoMore above it.
        f.nIndex = i;
        f.eCompressionFormat = bIn ? p->eCodingType : OMX_VIDEO_CodingUnused;
        f.eColorFormat = bIn ? OMX_COLOR_FormatUnused : OMX_COLOR_FormatYUV420PackedSemiPlanar;
        f.xFramerate = 0;
    }
}

// Derives the allocation dimensions of both ports from the input definition, which must be up to
// date before the call. It replaces larger dimensions that a client may have set through the 2D
// parameter.
void OMX_VIDDEC_Set2DBufferParams(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p) {
    const OMX_PARAM_PORTDEFINITIONTYPE* pIn = p->tBase.pPortdefs[OMX_VIDEODECODER_INPUT_PORT];
    const OMX_PARAM_PORTDEFINITIONTYPE* pOutDef = p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT];
    // Codecs work on 16 x 16 macroblocks, so the size is rounded up before the module adds its
    // padding: a height of 1080 becomes 1088.
    const OMX_U32 w = align16(pIn->format.video.nFrameWidth);
    const OMX_U32 h = align16(pIn->format.video.nFrameHeight);
    OMX_VIDDEC_OutBufDetails tDetails = {};
    p->tCodecModuleFxns.CalcOutBufDetails(&tDetails, hComponent, w, h);

    OMX_VK_PARAM_2DBUFFERALLOCDIMENSION& o = p->t2DBufferAllocParams[OMX_VIDEODECODER_OUTPUT_PORT];
    o.nSize = sizeof o;
    o.nVersion = p->tBase.tDerToBase.nComponentVersion;
    o.nPortIndex = OMX_VIDEODECODER_OUTPUT_PORT;
    o.nWidthAlignment = tDetails.nWidthAlignment;
    o.nHeightAlignment = tDetails.nHeightAlignment;
    o.nWidth = tDetails.nPaddedWidth;
    o.nHeight = tDetails.nPaddedHeight;

    OMX_VK_PARAM_2DBUFFERALLOCDIMENSION& i = p->t2DBufferAllocParams[OMX_VIDEODECODER_INPUT_PORT];
    i.nSize = sizeof i;
    i.nVersion = p->tBase.tDerToBase.nComponentVersion;
    i.nPortIndex = OMX_VIDEODECODER_INPUT_PORT;
    i.nWidthAlignment = pIn->nBufferAlignment;
    i.nHeightAlignment = 1;
    // An input buffer is described as a single row as wide as the buffer is long, so nBufferSize
    // has to be set first.
    i.nWidth = pIn->nBufferSize;
    i.nHeight = 1;

    OMX_BASE_PortProperties* pOut = p->tBase.tDerToBase.pPortProperties[OMX_VIDEODECODER_OUTPUT_PORT];
    // Plane parameters exist only in 2D mode; pBufParams is null once OMX_VIDDEC_SetOutPortDef has
    // taken the port to 1D.
    if ((OMX_U32)pOutDef->format.video.nStride == OMX_VIDDEC_2D_STRIDE && pOut->pBufParams != nullptr) {
        pOut->pBufParams[0] = {tDetails.nPaddedHeight, tDetails.nPaddedWidth, 0, OMX_BASE_ELEMENT_8BIT};
        // Chroma has half the rows and half the elements per row, but each element is 16 bits and
        // holds a Cb/Cr pair. For a padded 256 x 208 frame that is 104 rows of 128 elements, again
        // 256 bytes a row.
        pOut->pBufParams[1] = {tDetails.nPaddedHeight / 2, tDetails.nPaddedWidth / 2, 0, OMX_BASE_ELEMENT_16BIT};
    }
}

// The order matters: the 2D parameters are computed from the port definitions, and the picture
// limits are written after the module's static defaults.
void OMX_VIDDEC_SetDefaultPortParams(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p) {
    OMX_VIDDEC_InitPortDefs(hComponent, p);
    OMX_VIDDEC_InitPortFormats(p);
    OMX_VIDDEC_Set2DBufferParams(hComponent, p);
    p->tCodecModuleFxns.SetStaticParams(hComponent, p->pDecStaticParams);
    p->pCommonStaticParams->maxHeight = OMX_VIDDEC_DEFAULT_HEIGHT;
    p->pCommonStaticParams->maxWidth = OMX_VIDDEC_DEFAULT_WIDTH;
}

// Takes down a component in any stage of construction, which is why the steps test their pointer
// first. The codec goes before the engine it runs in, resource handles go before the client that
// owns them, and the private goes last.
OMX_ERRORTYPE OMX_VIDDEC_ComponentDeInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    if (p == nullptr) return bad_parameter("pHandle->pComponentPrivate != NULL");
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Inside comp deinit");
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    // pBaseComInt is null if the base never came up, and then neither of the two base calls is
    // made.
    if (p->tBase.pBaseComInt != nullptr) OMX_BASE_FreeHandleCleanup(hComponent);
    // A codec left by a move to Invalid, and codec configuration still held.
    if (p->pDecHandle != nullptr) VIDDEC3_delete(p->pDecHandle);
    p->pDecHandle = nullptr;
    if (p->pAttrDesc != nullptr) {
        free_if(p->pAttrDesc->pAttributeData);
        VKMM_OSAL_Free(p->pAttrDesc);
        p->pAttrDesc = nullptr;
    }
    free_if(p->pInRec);
    p->pInRec = nullptr;
    // Frees the module's records while the private and the base are still there for it to use.
    if (p->tCodecModuleFxns.DeinitCodecModule != nullptr) p->tCodecModuleFxns.DeinitCodecModule(hComponent);

    // Handles still held (a component freed outside Loaded whose clean-up
    // did not reach Loaded) go first: the client cannot leave with them.
    tVideoCompRMParmas& rm = p->tVideoCompRMParmas;
    if (rm.hClientRMHandle != nullptr) {
        for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n)
            if (rm.hResourceHandles[n] != nullptr) _OMX_DeleteHandleOfVidCompResource(hComponent, n, VIDDEC);
    }
    free_if(rm.tAppData_RM);
    rm.tAppData_RM = nullptr;
    if (rm.hClientRMHandle != nullptr) {
        // A failed deregistration is only traced, and tear-down carries on; the value returned is
        // that of the base's de-initialisation.
        if (RM_DeRegisterClient(rm.hClientRMHandle) != RM_STATUS_SUCCESS)
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Error During De-Registration with RM\n");
        rm.hClientRMHandle = nullptr;
    }
    if (p->tBase.pBaseComInt != nullptr) eError = OMX_BASE_ComponentDeinit(hComponent);
    if (p->hEngine != nullptr) Engine_close(p->hEngine);
    p->hEngine = nullptr;
    // The port properties and names belong to the base's configuration, so they are kept until
    // OMX_BASE_ComponentDeinit has finished with them.
    release_records(p);
    leak_report(p);
    VKMM_OSAL_Free(p);
    // With the pointer cleared, a second call on the same handle returns a bad parameter error
    // instead of using freed memory.
    pHandle->pComponentPrivate = nullptr;
    return eError;
}

}  // extern "C"
