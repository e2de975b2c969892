// The camera component's parameter and configuration entries: every set is
// one configuration-manager transaction, every get one manager read.
#include <string.h>

#include "iss_profile.h"
#include "omx_cam_config.h"
#include "omx_iss_cam_private.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/omx_iss_cam.c"
#define CAM_FAILED(text) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Failed check: %s", text)
#define CAM_RETURNING(text) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Returning error: %s", text)

namespace {

constexpr uint32_t kKindConfig = CONF_KIND_CONFIG, kKindParam = CONF_KIND_PARAM;

// Profiling marks of SetConfig: auto-lock focus, and capturing switched on.
// The structure is read only when its size is that of the index's record.
void profile_config(OMX_INDEXTYPE nIndex, const uint8_t* s) {
    uint32_t size, field;
    memcpy(&size, s, 4);
    if (nIndex == OMX_IndexConfigFocusControl && size == sizeof(OMX_IMAGE_CONFIG_FOCUSCONTROLTYPE)) {
        memcpy(&field, s + 12, 4);
        if (field == OMX_IMAGE_FocusControlAutoLock) ISS_ProfileLog2(0x8014, 0);
    } else if (nIndex == OMX_IndexConfigCapturing && size == sizeof(OMX_CONFIG_BOOLEANTYPE)) {
        memcpy(&field, s + 8, 4);
        if (field == 1) ISS_ProfileLog2(0x40008, 0);
    }
}

// The checks every entry makes first: a handle and a structure, and (for
// all but SetParameter) a state other than Invalid.
OMX_ERRORTYPE check_entry(uint32_t kind, bool bSet, OMX_HANDLETYPE h, OMX_PTR s, OMX_CAM_PRIVATE** ppvt) {
    if (!h || !s) {
        CAM_FAILED(kind == kKindParam ? "(hComponent != NULL) && (pParamStruct != NULL)"
                                      : "(hComponent != NULL) && (pConfigData != NULL)");
        return OMX_ErrorBadParameter;
    }
    *ppvt = OMX_CAM_PrivateOf(h);
    if (!*ppvt) {
        CAM_FAILED("pComPvt != NULL");
        return OMX_ErrorBadParameter;
    }
    if ((kind == kKindConfig || !bSet) && (*ppvt)->tBase.tCurState == OMX_StateInvalid) {
        CAM_RETURNING("OMX_ErrorIncorrectStateOperation");
        return OMX_ErrorIncorrectStateOperation;
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_entry(uint32_t kind, OMX_HANDLETYPE h, OMX_INDEXTYPE nIndex, OMX_PTR s) {
    OMX_CAM_PRIVATE* pvt = nullptr;
    const OMX_ERRORTYPE e = check_entry(kind, true, h, s, &pvt);
    if (e != OMX_ErrorNone) return e;
    if (kind == kKindConfig) profile_config(nIndex, static_cast<const uint8_t*>(s));
    MSP_ERROR_TYPE st = MSP_control(pvt->hConfMng, CONF_MNG_CMD_BEGIN, nullptr);
    if (st == MSP_ERROR__CONFMNGR__CONFIGURING) {
        CAM_FAILED("eMSP != MSP_ERROR__CONFMNGR__CONFIGURING");
        return OMX_ErrorNotReady;
    }
    if (st != MSP_ERROR_NONE) {
        CAM_FAILED("MSP_ERROR_NONE == eMSP");
        return OMX_ErrorUndefined;
    }
    CONF_INDEX_PARAM pair = {uint32_t(nIndex), s};
    // Stays OMX_ErrorUndefined unless a row answers.
    CONF_REQUEST req = {kind, &pair, uint32_t(OMX_ErrorUndefined)};
    st = MSP_control(pvt->hConfMng, CONF_MNG_CMD_SET, &req);
    if (st != MSP_ERROR_NONE) {
        if (MSP_control(pvt->hConfMng, CONF_MNG_CMD_CANCEL, nullptr) != MSP_ERROR_NONE) {
            CAM_RETURNING("OMX_ErrorUndefined");
            return OMX_ErrorUndefined;
        }
        return OMX_ERRORTYPE(req.nResult);
    }
    st = MSP_control(pvt->hConfMng, CONF_MNG_CMD_COMMIT, nullptr);
    if (st == MSP_ERROR_NONE) return OMX_ERRORTYPE(req.nResult);
    // Only the manager itself answers these two; any other status is a
    // client's refusal of the configuration.
    if (st == MSP_ERROR_RESOURCE || st == MSP_ERROR_WRONG_STATE) {
        CAM_RETURNING("OMX_ErrorUndefined");
        return OMX_ErrorUndefined;
    }
    CAM_FAILED("(eMSP != MSP_ERROR__CONFMNGR__BAD_PARAM) && (eMSP != MSP_ERROR__CONFMNGR__BAD_PARAM_DEP)");
    return OMX_ErrorBadParameter;
}

OMX_ERRORTYPE get_entry(uint32_t kind, OMX_HANDLETYPE h, OMX_INDEXTYPE nIndex, OMX_PTR s) {
    OMX_CAM_PRIVATE* pvt = nullptr;
    const OMX_ERRORTYPE e = check_entry(kind, false, h, s, &pvt);
    if (e != OMX_ErrorNone) return e;
    CONF_INDEX_PARAM pair = {uint32_t(nIndex), s};
    // A read the manager refuses leaves this word: the caller learns of it.
    CONF_REQUEST req = {kind, &pair, uint32_t(OMX_ErrorUndefined)};
    MSP_control(pvt->hConfMng, CONF_MNG_CMD_GET, &req);
    return OMX_ERRORTYPE(req.nResult);
}

}  // namespace

extern "C" {

OMX_ERRORTYPE OMX_CAM_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pParamStruct) {
    return set_entry(kKindParam, hComponent, nIndex, pParamStruct);
}

OMX_ERRORTYPE OMX_CAM_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pParamStruct) {
    return get_entry(kKindParam, hComponent, nIndex, pParamStruct);
}

OMX_ERRORTYPE OMX_CAM_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfigData) {
    return set_entry(kKindConfig, hComponent, nIndex, pConfigData);
}

OMX_ERRORTYPE OMX_CAM_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfigData) {
    return get_entry(kKindConfig, hComponent, nIndex, pConfigData);
}

}  // extern "C"
