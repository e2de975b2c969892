// The firmware's OpenMAX core: the component table and OMX_GetHandle /
// OMX_FreeHandle, whose only caller is the remote-call skeleton.
#include <cstring>

#include "omx_clock.h"
#include "omx_h264venc.h"
#include "omx_iss_cam.h"
#include "omx_jpeg_dec.h"
#include "omx_mpeg4venc.h"
#include "omx_core_registry.h"
#include "omx_sample.h"
#include "omx_video_postproc.h"
#include "omx_ttc.h"
#include "omx_viddec.h"
#include "vkmm_osal.h"

// Turns a component name into a live component and takes it down again. OMX_GetHandle finds the
// name's row in the table, allocates a zeroed OMX_COMPONENTTYPE, lets the row's init function fill
// it in and then passes the caller's callbacks to SetCallbacks. The handle is the address of that
// block, and the caller receives it only when both steps succeeded. OMX_FreeHandle runs
// ComponentDeInit first and frees the block only if that succeeds.
#define VKMM_OSAL_TRACE_FILE "omx_rpc/src/omx_core"
#define GRP VKMM_OSAL_TRACEGRP_SYSTEM

extern "C" {

// Rows with a NULL init are components of this system that are not part of
// this build yet; each gets its init function when its component is built.
const OMX_COMPONENTLIST OMX_ComponentRegistry[] = {
    {"OMX.VK.CORVAN1.MISC.SAMPLE", OMX_SAMPLE_ComponentInit, 0, {}},
    {"OMX.VK.CORVAN1.MISC.TTC", OMX_TTC_ComponentInit, 0, {}},
    {"OMX.NONVK.CORVAN1.MISC.TTC", OMX_TTC_NonVkComponentInit, 0, {}},
    {"OMX.VK.CORVAN1.IMAGE.JPEGD", OMX_VK_JPEG_DEC_ComponentInit, 0, {}},
    {"OMX.VK.CORVAN1.VIDEO.POSTPROC", OMX_VK_POST_PROC_ComponentInit, 0, {}},
    {"OMX.VK.CORVAN1.VIDEO.H264E", OMX_H264VE_ComponentInit, 0, {}},
    {"OMX.VK.CORVAN1.VIDEO.MPEG4E", OMX_MPEG4VE_ComponentInit, 0, {}},
    {"OMX.VK.CORVAN1.VIDEO.DECODER",
     OMX_VIDDEC_ComponentInit,
     8,
     {"video_decoder.mpeg4", "video_decoder.avc", "video_decoder.wmv", "video_decoder.vp6", "video_decoder.vp7",
      "video_decoder.sorspk", "video_decoder.h263", "video_decoder.rv"}},
    {"OMX.VK.CORVAN1.VIDEO.CAMERA", OMX_CAM_ComponentInit, 0, {}},
    {"OMX.VK.CAMERA", OMX_CAM_ComponentInit, 0, {}},
    {"OMX.VK.MMSCLOCK", OMX_CLOCK_ComponentInit, 0, {}},
    {nullptr, nullptr, 0, {}},
};

OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE* pHandle, OMX_STRING cComponentName, OMX_PTR pAppData,
                            OMX_CALLBACKTYPE* pCallBacks) {
    // Declared before the first check because C++ does not let a goto to EXIT jump over an
    // initialised variable.
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    OMX_COMPONENTTYPE* pComp = nullptr;
    const OMX_COMPONENTLIST* row = OMX_ComponentRegistry;

    VKMM_OSAL_TRACE_TRC(GRP, "In GetHandle");
    if (pHandle == nullptr || cComponentName == nullptr || pCallBacks == nullptr) {
        eError = OMX_ErrorBadParameter;
        goto EXIT;
    }
    *pHandle = nullptr;
    // Counting stops one character past the limit, so an unterminated name is not read further. A
    // name of exactly OMX_CORE_NAME_MAX characters passes.
    if (strnlen(cComponentName, OMX_CORE_NAME_MAX + 1) > OMX_CORE_NAME_MAX) {
        eError = OMX_ErrorInvalidComponentName;
        goto EXIT;
    }
    // The match is exact and case-sensitive, and the row with the NULL name ends the search. Both
    // camera names lead to the same init function.
    VKMM_OSAL_TRACE_TRC(GRP, "Search through the component list");
    while (row->cComponentName != nullptr && strcmp(row->cComponentName, cComponentName) != 0) ++row;
    if (row->cComponentName == nullptr) {
        eError = OMX_ErrorComponentNotFound;
        goto EXIT;
    }
    if (row->pComponentInit == nullptr) {
        VKMM_OSAL_TRACE_ERR(GRP, "%s is not part of this build", cComponentName);
        eError = OMX_ErrorInvalidComponent;
        goto EXIT;
    }
    pComp = static_cast<OMX_COMPONENTTYPE*>(VKMM_OSAL_Malloc(sizeof(OMX_COMPONENTTYPE), 1, 0, 0, nullptr));
    if (pComp == nullptr) {
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }
    // Entry points that the init function leaves unset stay NULL, which the tests of SetCallbacks
    // and ComponentDeInit rely on.
    memset(pComp, 0, sizeof *pComp);
    pComp->nSize = sizeof(OMX_COMPONENTTYPE);
    pComp->nVersion.nVersion = 0x00000101;   // 1.1.0.0

    VKMM_OSAL_TRACE_TRC(GRP, "Valling init function");
    eError = row->pComponentInit(pComp);
    VKMM_OSAL_TRACE_TRC(GRP, "Returned from init function");
    if (eError == OMX_ErrorNone) {
        VKMM_OSAL_TRACE_TRC(GRP, "Calling set callbacks");
        eError = pComp->SetCallbacks ? pComp->SetCallbacks(pComp, pCallBacks, pAppData) : OMX_ErrorInvalidComponent;
        VKMM_OSAL_TRACE_TRC(GRP, "Returned from set callbacks");
        // Init has succeeded here, so the component must undo its own set-up before its block
        // goes. After a failed init, ComponentDeInit is not called.
        if (eError != OMX_ErrorNone && pComp->ComponentDeInit) pComp->ComponentDeInit(pComp);
    }
    if (eError != OMX_ErrorNone) {
        VKMM_OSAL_Free(pComp);
        goto EXIT;
    }
    *pHandle = pComp;
EXIT:
    VKMM_OSAL_TRACE_TRC(GRP, "RetVal = 0x%x", (unsigned)eError);
    return eError;
}

OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE hComponent) {
    auto* pComp = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    if (pComp == nullptr) return OMX_ErrorBadParameter;
    // On an error the block stays allocated and the handle stays valid, so the skeleton can keep
    // the context and the host can try again.
    OMX_ERRORTYPE eError = pComp->ComponentDeInit ? pComp->ComponentDeInit(pComp) : OMX_ErrorInvalidComponent;
    if (eError != OMX_ErrorNone) return eError;
    VKMM_OSAL_Free(pComp);
    return OMX_ErrorNone;
}

}  // extern "C"
