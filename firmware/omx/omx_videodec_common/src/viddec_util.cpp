// Helpers shared by the decoder's common part and its codec modules.
#define VKMM_OSAL_TRACE_FILE "omx_videodec_common/src/viddec_util"

#include "viddec_internal.h"

namespace viddec {

// Builds and tears down the set of codec records a module works on, and fills in what the modules
// have in common. alloc_module_records hands out zeroed records, so fields that the write
// functions skip start as zero. release_module undoes both a complete and a partly failed
// allocation and puts the common parameter functions back. Errors are traced where they are found
// and returned as OMX codes; fail returns the code it was given, so a caller can trace and return
// in one statement.
OMX_ERRORTYPE fail(const char* check, OMX_ERRORTYPE eError, const char* code) {
    VKMM_OSAL_TRACE_ERR(VIDDEC_OMX_GRP, "Failed check: %s", check);
    VKMM_OSAL_TRACE_ERR(VIDDEC_OMX_GRP, "Returning error: %s", code);
    return eError;
}

OMX_ERRORTYPE check_record(const void* pStruct, OMX_U32 nExpected) {
    OMX_U32 nSize;
    OMX_VERSIONTYPE v;
    memcpy(&nSize, pStruct, sizeof nSize);
    memcpy(&v, static_cast<const char*>(pStruct) + 4, sizeof v);
    if (nSize != nExpected) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_OMX_GRP, "Incorrect 'nSize' field. Returning OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    if (v.s.nVersionMajor != 1 || v.s.nVersionMinor != 1) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_OMX_GRP, "Version mismatch. Returning OMX_ErrorVersionMismatch");
        return OMX_ErrorVersionMismatch;
    }
    return OMX_ErrorNone;
}

namespace {

bool alloc_one(void** pp, OMX_U32 nSize, const char* check) {
    *pp = VKMM_OSAL_Malloc(nSize, 1, 0, 0, nullptr);
    if (*pp == nullptr) {
        fail(check, OMX_ErrorInsufficientResources, "OMX_ErrorInsufficientResources");
        return false;
    }
    // Needed because the later writers set only some of the fields.
    memset(*pp, 0, nSize);
    return true;
}

// Skipping null and clearing afterwards lets release_module run on a half-filled set, or twice in
// a row.
void free_one(void** pp) {
    if (*pp != nullptr) VKMM_OSAL_Free(*pp);
    *pp = nullptr;
}

}  // namespace

// The pointers are overwritten without freeing what they held, so an earlier set must go through
// release_module first. The chained || stops at the first failure, and the caller then cleans up
// with release_module.
OMX_ERRORTYPE alloc_module_records(OMX_VIDDEC_PVTTYPE* p, const ModuleSizes& s) {
    const bool par = s.bParenthesised;
    if (s.nPrivate != 0 &&
        !alloc_one(&p->pCodecPrivate, s.nPrivate, "(pVideoDecoderComPvt->pCodecPrivate) != NULL"))
        return OMX_ErrorInsufficientResources;
    if (!alloc_one(&p->pDecStaticParams, s.nStatic,
                   par ? "(decStructPtr->pDecStaticParams) != NULL" : "decStructPtr->pDecStaticParams != NULL") ||
        !alloc_one(&p->pDecDynParams, s.nDyn,
                   par ? "(decStructPtr->pDecDynParams) != NULL" : "decStructPtr->pDecDynParams != NULL") ||
        !alloc_one(&p->pDecStatus, s.nStatus,
                   par ? "(decStructPtr->pDecStatus) != NULL" : "decStructPtr->pDecStatus != NULL") ||
        !alloc_one(&p->pDecInArgs, s.nInArgs,
                   par ? "(decStructPtr->pDecInArgs) != NULL" : "decStructPtr->pDecInArgs != NULL") ||
        !alloc_one(&p->pDecOutArgs, s.nOutArgs,
                   par ? "(decStructPtr->pDecOutArgs) != NULL" : "decStructPtr->pDecOutArgs != NULL"))
        return OMX_ErrorInsufficientResources;
    // These are typed views of the same memory, not further allocations, and are set only once all
    // five records exist. The casts need each codec record to begin with its VIDDEC3 base.
    p->pCommonStaticParams = static_cast<VIDDEC3_Params*>(p->pDecStaticParams);
    p->pCommonDynParams = static_cast<VIDDEC3_DynamicParams*>(p->pDecDynParams);
    p->pCommonStatus = static_cast<VIDDEC3_Status*>(p->pDecStatus);
    p->pCommonInArgs = static_cast<VIDDEC3_InArgs*>(p->pDecInArgs);
    p->pCommonOutArgs = static_cast<VIDDEC3_OutArgs*>(p->pDecOutArgs);
    p->pCommonInArgs->size = (int32_t)s.nInArgs;
    p->pCommonOutArgs->size = (int32_t)s.nOutArgs;
    return OMX_ErrorNone;
}

void release_module(OMX_HANDLETYPE hComponent) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    free_one(&p->pDecStaticParams);
    free_one(&p->pDecDynParams);
    free_one(&p->pDecStatus);
    free_one(&p->pDecInArgs);
    free_one(&p->pDecOutArgs);
    free_one(&p->pCodecPrivate);
    // Cleared but not freed: they alias the records released above.
    p->pCommonStaticParams = nullptr;
    p->pCommonDynParams = nullptr;
    p->pCommonStatus = nullptr;
    p->pCommonInArgs = nullptr;
    p->pCommonOutArgs = nullptr;
    // A module's own functions may reach into the freed records, as the VP option access does with
    // pDecStaticParams, so they must not stay installed.
    install_params(hComponent, OMX_VIDDEC_SetParameter, OMX_VIDDEC_GetParameter);
}

void install_params(OMX_HANDLETYPE hComponent, OMX_ERRORTYPE (*set)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR),
                    OMX_ERRORTYPE (*get)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR)) {
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    pHandle->SetParameter = set;
    pHandle->GetParameter = get;
}

void write_static_common(void* s, const StaticCommon& c) {
    VIDDEC3_Params& v = *static_cast<VIDDEC3_Params*>(s);
    v.size = c.nSize;
    v.maxFrameRate = c.nMaxFrameRate;
    v.maxBitRate = c.nMaxBitRate;
    v.dataEndianness = 1;
    v.forceChromaFormat = 9;
    v.operatingMode = 0;
    // When the flag is false the field keeps its value, which is zero in a fresh record; the same
    // goes for numOutputDataUnits below.
    if (c.bWriteDisplayDelay) v.displayDelay = c.nDisplayDelay;
    v.inputDataMode = 3;
    v.outputDataMode = 3;
    v.numInputDataUnits = c.w11;
    if (c.bWrite12) v.numOutputDataUnits = c.w12;
    v.errorInfoMode = 0;
    v.displayBufsMode = 1;
    v.metadataType[0] = c.w15;
    v.metadataType[1] = -1;
    v.metadataType[2] = -1;
}

void write_dynamic(void* d, OMX_S32 w4, bool bWord11) {
    VIDDEC3_DynamicParams& v = *static_cast<VIDDEC3_DynamicParams*>(d);
    v.size = (int32_t)sizeof(VIDDEC3_DynamicParams);
    v.decodeHeader = 0;
    v.displayWidth = 0;
    v.frameSkipMode = 0;
    v.newFrameFlag = w4;
    v.putDataFxn = nullptr;
    v.putDataHandle = nullptr;
    v.getDataFxn = nullptr;
    v.getDataHandle = nullptr;
    v.putBufferFxn = nullptr;
    v.putBufferHandle = nullptr;
    if (bWord11) v.lateAcquireArg = -1;
}

void fill_details(OMX_VIDDEC_OutBufDetails* d, OMX_U32 nPaddedWidth, OMX_U32 nPaddedHeight, bool bFloatSize,
                  OMX_U32 nCountMin, OMX_U32 nCountActual, OMX_U32 nWidthAlignment) {
    d->nPaddedWidth = nPaddedWidth;
    d->nPaddedHeight = nPaddedHeight;
    if (bFloatSize) {
        // The product is rounded to float before scaling, so sizes can differ from the integer
        // form once the area passes 2^24: 16777217 gives 25165824 here and 25165825 below. Buffer
        // sizes depend on which form a module picks.
        const float f = (float)(OMX_U32)(nPaddedWidth * nPaddedHeight) * 1.5f;
        d->nBufferSize = (OMX_U32)f;
    } else {
        // Multiplying before halving keeps the half of an odd area: 15 gives 45 / 2 = 22, not 21.
        d->nBufferSize = (nPaddedWidth * nPaddedHeight * 3u) / 2u;
    }
    d->nBufferCountMin = nCountMin;
    d->nBufferCountActual = nCountActual;
    d->nBufferAlignment = 16;
    d->nHeightAlignment = 1;
    d->nWidthAlignment = nWidthAlignment;
}

bool loaded_or_disabled(OMX_VIDDEC_PVTTYPE* p, OMX_U32 nPortIndex) {
    if (p->tBase.tCurState == OMX_StateLoaded) return true;
    // Must come before the array access, which a port index out of range would overrun.
    if (!port_valid(nPortIndex)) return true;
    return p->tBase.pPortdefs[nPortIndex]->bEnabled == OMX_FALSE;
}

}  // namespace viddec
