// Codec control with the accelerator held, for both video encoders, and the
// two extended-error reports that explain a failed codec call.
#define VKMM_OSAL_TRACE_FILE "omx_h264_enc/src/videnc_control"

#include "h264venc_internal.h"

using namespace h264venc;

namespace {

// nBit is a bit position counted from the least significant end, not a mask. A row whose bit is
// set traces cText, then cSecond as a line of its own if there is one.
struct ErrorBit {
    OMX_U32 nBit;
    const char* cText;
    const char* cSecond;  // a second trace, or NULL
};

// The H.264 encoder's bits in the order the report tests them; bit 10
// decides the code afterwards.
const ErrorBit kH264Bits[] = {
    {15, "Undefined From Codec", nullptr},
    {0, "Due to Level Incompliant Param Setting", nullptr},
    {1, "Due to Profile Incompliant Content type(progressive/Interlace) Setting", nullptr},
    {2, "Due to Profile Incompliant FMO Param Setting", nullptr},
    {3, "Due to Profile Incompliant Transform Block Size Setting", nullptr},
    {4, "Due to Profile Incompliant IntraFrame Interval Setting", nullptr},
    {5, "Due to Profile Incompliant Scaling Matrix Setting", nullptr},
    {6, "Due to Profile Incompliant Entropy Coding Setting", "_or_ Due to violation of slice size (crossing the limit)"},
    {7, "Max bits for one Unit (1 sec) Voilation", nullptr},
    {16, "MVXHD Device is not proper state to use", nullptr},
    {17, "Due To Improper StreamFormat", nullptr},
    {18, "Due to InCorrect POC Type", nullptr},
    {19, "Due to Imprper DataSync Settings", nullptr},
    {20, "Due To Unsupported Videnc2 Params", nullptr},
    {21, "Due To Unsupported Rate Control Params", nullptr},
    {22, "Due to Unsupported Intercoding Params", nullptr},
    {23, "Due to Unsupported Intracoding Params", nullptr},
    {24, "Due to Unsupported NALControl Params", nullptr},
    {25, "Due to Unsupported Slicecoding Params", nullptr},
    {26, "Due to Unsupported LoopFilter Params", nullptr},
    {27, "Due to Unsupported FMOCoding Params",
     "DATASYNC::No of NALs in 1Kb of data is more than 8/ insufficient memory blocks"},
    {28, "Due to Unsupported VUIcoding Params", nullptr},
    {29, "Due to Unsupported H264ENC Params", nullptr},
    {30, "Due to Unsupported VIDENC2DYNAMIC Params", nullptr},
    {31, "Due to Unsupported H264ENCDYNAMIC Params", nullptr},
    {14, "Due to UnSupported Parameter", nullptr},
    {13, "Due to Unsupported Input", nullptr},
    {12, "Due to Corrupt Header", nullptr},
    {11, "Due to Corrupted Data", nullptr},
};
// Kept out of kH264Bits because it also selects the returned code; a table row for it would trace
// the condition twice.
constexpr OMX_U32 kInsufficientDataBit = 10;

// nBit must stay below 32, since a wider shift of the 32-bit word is undefined. For 0x8001 this is
// true for bits 15 and 0 only.
bool has(OMX_U32 nWord, OMX_U32 nBit) { return (nWord >> nBit) & 1u; }

}  // namespace

extern "C" {

// There are two separate results: the return value covers the argument check and the acquire and
// release of the accelerator, while *pRetVal carries the codec's own result. OMX_ErrorNone
// therefore does not mean that the codec accepted the command, and callers must look at both. On
// an early return *pRetVal is left unwritten.
OMX_ERRORTYPE _OMX_VIDENC_CodecControl(VIDENC2_Handle hCodec, tVideoCompRMParmas* pRM, OMX_U32 nTraceGroup,
                                       OMX_U32 nCommand, void* dynParams, void* status, OMX_S32* pRetVal) {
    if (pRM == nullptr || dynParams == nullptr || status == nullptr || pRetVal == nullptr)
        return bad_parameter("((hComponent != NULL)&&(dynParams != NULL)&&(status != NULL)&&(retval != NULL))");
    // Any acquire failure is reported as this one code, and neither the codec call nor the release
    // is reached.
    if (_OMX_VidCompAcquireCodecResources(pRM, nTraceGroup) != OMX_ErrorNone) return OMX_ErrorInsufficientResources;
    // The result is only stored here, so that the release below runs whether or not the codec call
    // succeeded.
    const OMX_S32 nRet = VIDENC2_control(hCodec, (MFI_Cmd)nCommand, static_cast<VIDENC2_DynParams*>(dynParams),
                                         static_cast<VIDENC2_CodecStatus*>(status));
    const OMX_ERRORTYPE eError = _OMX_VidCompReleaseCodecResources(pRM, nTraceGroup);
    *pRetVal = nRet;
    return eError;
}

// The codec handle argument is unnamed and ignored; the handle used is the one in the component's
// private context.
OMX_ERRORTYPE _OMX_H264VE_CodecControl(VIDENC2_Handle, OMX_U32 nCommand, void* dynParams, void* status,
                                       OMX_HANDLETYPE hComponent, OMX_S32* pRetVal) {
    // Both pointers are checked before the context is read; dynParams, status and pRetVal are left
    // to the shared routine's check.
    if (hComponent == nullptr || static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate == nullptr)
        return bad_parameter("((hComponent != NULL)&&(dynParams != NULL)&&(status != NULL)&&(retval != NULL))");
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    return _OMX_VIDENC_CodecControl(p->pVidEncHandle, &p->tVideoCompRMParmas, p->nTraceGroup, nCommand, dynParams,
                                    status, pRetVal);
}

// Traces every set bit that has a row, but bit 10 alone picks the result, which is never
// OMX_ErrorNone. For 0x440 (bits 10 and 6) it traces both texts of bit 6, then the insufficient
// data line, and returns OMX_ErrorInsufficientResources.
OMX_ERRORTYPE _OMX_H264VE_ReportExtendedError(OMX_U32 nWord, OMX_U32 nInstance, OMX_U32 nTraceGroup) {
    for (const ErrorBit& b : kH264Bits) {
        if (!has(nWord, b.nBit)) continue;
        VKMM_OSAL_TRACE_ERR(nTraceGroup, "[Instance %d]:%s", (int)nInstance, b.cText);
        if (b.cSecond != nullptr) VKMM_OSAL_TRACE_ERR(nTraceGroup, "[Instance %d]:%s", (int)nInstance, b.cSecond);
    }
    if (has(nWord, kInsufficientDataBit)) {
        VKMM_OSAL_TRACE_ERR(nTraceGroup, "[Instance %d]:Due to Insufficient Data", (int)nInstance);
        return OMX_ErrorInsufficientResources;
    }
    // Reached whenever bit 10 is clear, so it can follow traces of table rows as well as a word of
    // 0.
    VKMM_OSAL_TRACE_ERR(nTraceGroup, "[Instance %d]:NoError specific to h264", (int)nInstance);
    return OMX_ErrorUndefined;
}

// eCode comes in as the caller's fallback and is returned unchanged when no row matches, as with
// 0x400.
OMX_ERRORTYPE _OMX_MPEG4VE_ReportExtendedError(OMX_U32 nWord, OMX_U32 nInstance, OMX_U32 nTraceGroup,
                                               OMX_ERRORTYPE eCode) {
    struct Row {
        OMX_U32 nBit;
        const char* cText;
        OMX_ERRORTYPE eCode;
    };
    static const Row kRows[] = {
        {15, "Undefined From Codec", OMX_ErrorUndefined},
        {0, "Due to Level Incompliant Param Setting", OMX_ErrorUnsupportedSetting},
        {1, "Due to Profile Incompliant Content type(progressive/Interlace) Setting", OMX_ErrorUnsupportedSetting},
    };
    // There is no early exit, so the last matching row decides. 0x8001 first gives
    // OMX_ErrorUndefined from bit 15, then OMX_ErrorUnsupportedSetting from bit 0; reordering the
    // rows would change the result.
    for (const Row& r : kRows) {
        if (!has(nWord, r.nBit)) continue;
        VKMM_OSAL_TRACE_ERR(nTraceGroup, "[Instance %d]:%s", (int)nInstance, r.cText);
        eCode = r.eCode;
    }
    return eCode;
}

}  // extern "C"

namespace h264venc {

// Merges the two results of a control call into one code. bErrorLevel affects only the trace
// level, not the outcome.
OMX_ERRORTYPE control_failed(OMX_H264VE_PVTTYPE* p, OMX_ERRORTYPE eRoutine, OMX_S32 nRetVal, bool bErrorLevel,
                             const char* cCall) {
    OMX_ERRORTYPE eError = eRoutine;
    if (nRetVal != 0) {
        if (bErrorLevel)
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "[Instance %d]:Got error from the %s call", (int)p->nInstance, cCall);
        else
            VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:Got error from the %s call", (int)p->nInstance, cCall);
        // Replaces eRoutine even if that already held an error. The bits are read from the
        // context's tVedEncStatus, so the failed call must have been given that record as its
        // status for them to describe this failure.
        eError = _OMX_H264VE_ReportExtendedError((OMX_U32)p->tVedEncStatus.videnc2Status.extendedError, p->nInstance,
                                                 p->nTraceGroup);
    }
    if (eError != OMX_ErrorNone) fail("eError == OMX_ErrorNone", eError, "eError");
    return eError;
}

}  // namespace h264venc
