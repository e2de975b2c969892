// What the DMA-channel, GPIO, timer and I2C plug-ins share: the client's
// request turned into an instance of the multiple-instance machinery, the
// instance powered through the power plug-in at its first handle and down
// at its last, and the grant (register base, mask, channel numbers) handed
// out at every acquire.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_instance"
#include "rm_pluginres_instance.h"

#include <string.h>

#include "rm_plugin_priv.h"


namespace rm_res {

namespace {

// The grant of each powered record, handed to every handle on it.
uint32_t g_sdmaAnswer[kAnswerWords];
uint32_t g_timerAnswer[4][kAnswerWords];
uint32_t g_i2cAnswer[4][kAnswerWords];
uint32_t g_gpioAnswer[RM_RES_GPIO_MAX_NUM][kAnswerWords];

uint32_t* answer_of(RM_RESOURCE_ID id, uint32_t n) {
    switch (id) {
    case RM_RESOURCE_SDMA: return g_sdmaAnswer;
    case RM_RESOURCE_GPTIMER: return g_timerAnswer[n];
    case RM_RESOURCE_I2C: return g_i2cAnswer[n];
    default: return g_gpioAnswer[n];
    }
}

RM_ResPowerRecord* record_of(RM_RESOURCE_ID id, uint32_t n) {
    switch (id) {
    case RM_RESOURCE_SDMA: return &g_sdma;
    case RM_RESOURCE_GPTIMER: return &g_timer[n];
    case RM_RESOURCE_I2C: return &g_i2c[n];
    default: return &g_gpio[n].tPower;
    }
}

uint32_t answer_words(RM_RESOURCE_ID id) { return id == RM_RESOURCE_GPIO ? 5 : 4; }

// A GPIO slot for `line`: the slot already taken for it, else the first
// free one (*fresh set). -1 when all eight are taken for other lines.
int32_t gpio_slot(int32_t line, bool* fresh) {
    *fresh = false;
    for (uint32_t i = 0; i < RM_RES_GPIO_MAX_NUM; ++i)
        if (g_gpio[i].bInUse && g_gpio[i].nLine == line) return (int32_t)i;
    for (uint32_t i = 0; i < RM_RES_GPIO_MAX_NUM; ++i) {
        if (!g_gpio[i].bInUse) {
            g_gpio[i].bInUse = 1;
            g_gpio[i].nLine = line;
            *fresh = true;
            return (int32_t)i;
        }
    }
    return -1;
}

// The instance of a DMA channel (25 to 32, -1 for 25), a timer (3, 4, 9,
// 11) or an I2C bus (1 to 4); anything else is refused with 33.
RM_STATUS choose(RM_RESOURCE_ID id, int32_t request, uint32_t* instance) {
    static const int32_t kTimers[4] = {3, 4, 9, 11};
    const char* what = "Unsupported I2C Channel number";
    switch (id) {
    case RM_RESOURCE_SDMA:
        if (request == -1) request = 25;
        if (request >= 25 && request <= 32) return *instance = uint32_t(request - 25), RM_STATUS_SUCCESS;
        what = "Unsupported SDMA Channel number";
        break;
    case RM_RESOURCE_GPTIMER:
        for (uint32_t i = 0; i < 4; ++i)
            if (kTimers[i] == request) return *instance = i, RM_STATUS_SUCCESS;
        what = "Unsupported GP Timer";
        break;
    default:
        if (request >= 1 && request <= 4) return *instance = uint32_t(request - 1), RM_STATUS_SUCCESS;
        break;
    }
    RM_TRACE_FAILED_CHECK(0);
    RM_TRACE_RETURNING(RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED);
    VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "%s", what);
    return RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED;
}

void give_back_slot(uint32_t n) {
    g_gpio[n].bInUse = 0;
    g_gpio[n].nLine = 0;
}

}  // namespace

RM_STATUS instance_get_handle(RM_ClientHandle* hClient, uint32_t nClientData, RM_ClientConfig* pClientConfig,
                              RM_ResourceParams* pResourceParams, RM_ResourceHandle* pResHandle) {
    RM_CHECK(pResHandle != NULL && pClientConfig != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    if (!pClientConfig->pExtResourceParams) {
        RM_TRACE_FAILED_CHECK(pResourceParams->pExtResourceParams!=NULL);
        RM_TRACE_RETURNING(RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    }
    const RM_RESOURCE_ID id = pClientConfig->eResourceId;
    const bool gpio = id == RM_RESOURCE_GPIO;
    RM_InstanceResourceParams req;
    memcpy(&req, pClientConfig->pExtResourceParams, sizeof req);

    // GPIO: a line keeps its slot from its first handle to the free-handle
    // that powers it down, under the GPIO mutex.
    rm_plugin::Hold lock(gpio ? g_hGpioMutex : nullptr);
    uint32_t nInstance = 0;
    bool fresh = false;
    if (gpio) {
        int32_t nIndex = gpio_slot(req.nRequest, &fresh);
        if (nIndex == -1) {
            RM_TRACE_FAILED_CHECK((nIndex != -1) && (nIndex < RM_RES_GPIO_MAX_NUM));
            RM_TRACE_RETURNING(RM_STATUS_ERROR_MAX_RESOURCES_REGISTERED);
            VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Free index not found");
            return RM_STATUS_ERROR_MAX_RESOURCES_REGISTERED;
        }
        nInstance = (uint32_t)nIndex;
    } else {
        RM_STATUS st = choose(id, req.nRequest, &nInstance);
        if (st != RM_STATUS_SUCCESS) return st;
    }
    auto* ptResPvt = static_cast<InstancePrivate*>(alloc_private(sizeof(InstancePrivate)));
    if (!ptResPvt) {
        RM_TRACE_FAILED_CHECK(ptResPvt!=NULL);
        RM_TRACE_RETURNING(RM_STATUS_ERROR_INSUFFICIENT_MEMORY);
        if (fresh) give_back_slot(nInstance);
        return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
    }
    ptResPvt->nResourceId = id;
    ptResPvt->tParams = req;
    if (id == RM_RESOURCE_SDMA) ptResPvt->tParams.nRequest = int32_t(nInstance + 25);
    ptResPvt->nInstance = nInstance;

    // The generic get-handle reads the instance from the configuration; the
    // caller's record is given back to it afterwards.
    void* pExt = pClientConfig->pExtResourceParams;
    pClientConfig->pExtResourceParams = reinterpret_cast<void*>(uintptr_t(nInstance));
    RM_STATUS eStatus = RM_MultiPlugin_GetHandle(hClient, nClientData, pClientConfig, pResourceParams, pResHandle);
    pClientConfig->pExtResourceParams = pExt;
    RM_ResPowerRecord* r = record_of(id, nInstance);
    uint32_t* answer = answer_of(id, nInstance);
    if (eStatus == RM_STATUS_SUCCESS && r->nUseCount == 0) {
        RM_PowerRef ref = 0;
        memset(answer, 0, kAnswerWords * 4);
        if (RM_PluginPower_EnableResource(&ref, id, &ptResPvt->tParams, answer) != RM_STATUS_SUCCESS) {
            RM_MultiPlugin_FreeHandle(hClient, pResHandle);
            memset(answer, 0, kAnswerWords * 4);
            eStatus = RM_STATUS_ERROR_RESOURCE_NOT_READY;
        } else {
            r->hPower = ref;
        }
    }
    if (eStatus != RM_STATUS_SUCCESS) {
        VKMM_OSAL_Free(ptResPvt);
        if (fresh) give_back_slot(nInstance);
        return eStatus;
    }
    ++r->nUseCount;
    memcpy(ptResPvt->tAnswer, answer, kAnswerWords * 4);
    if (id == RM_RESOURCE_SDMA) ptResPvt->tAnswer[2] = nInstance + 25;  // this handle's channel
    pResHandle->tPluginInterface.pPluginPrivate = ptResPvt;
    return RM_STATUS_SUCCESS;
}

// The generic free-handle goes first, so a handle that still holds its
// instance stays whole.
RM_STATUS instance_free_handle(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle) {
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    auto* ptResPvt = private_of<InstancePrivate>(pResHandle);
    const RM_RESOURCE_ID id = (RM_RESOURCE_ID)ptResPvt->nResourceId;
    rm_plugin::Hold lock(id == RM_RESOURCE_GPIO ? g_hGpioMutex : nullptr);
    RM_STATUS eStatus = RM_MultiPlugin_FreeHandle(hClient, pResHandle);
    if (eStatus != RM_STATUS_SUCCESS) return eStatus;
    RM_ResPowerRecord* r = record_of(id, ptResPvt->nInstance);
    if (r->nUseCount && --r->nUseCount == 0) {
        if (r->hPower) eStatus = RM_PluginPower_DisableResource(r->hPower, id);
        r->hPower = 0;
        memset(answer_of(id, ptResPvt->nInstance), 0, kAnswerWords * 4);
        if (id == RM_RESOURCE_GPIO) give_back_slot(ptResPvt->nInstance);
    }
    VKMM_OSAL_Free(ptResPvt);
    pResHandle->tPluginInterface.pPluginPrivate = nullptr;
    return eStatus;
}

RM_STATUS instance_acquire(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle, RM_ResourceStatus* pStatus) {
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    RM_STATUS eStatus = RM_MultiPlugin_Acquire(hClient, pResHandle, pStatus);
    auto* ptResPvt = private_of<InstancePrivate>(pResHandle);
    if (eStatus == RM_STATUS_SUCCESS && pStatus && pStatus->pClientBuffer)
        memcpy(pStatus->pClientBuffer, ptResPvt->tAnswer, answer_words((RM_RESOURCE_ID)ptResPvt->nResourceId) * 4);
    return eStatus;
}

RM_STATUS instance_release(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle) {
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    return RM_MultiPlugin_Release(hClient, pResHandle);
}

RM_STATUS instance_update(RM_ClientHandle*, RM_ResourceHandle* pResHandle, RM_ResUpdateParam*) {
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    return RM_STATUS_SUCCESS;
}

RM_STATUS instance_register(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    RM_CHECK(pPluginInterface != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_STATUS eStatus = RM_MultiPlugin_Init(eResourceId, pPluginInterface);
    pPluginInterface->fpGetHandle = instance_get_handle;
    pPluginInterface->fpFreeHandle = instance_free_handle;
    pPluginInterface->fpAcquire = instance_acquire;
    pPluginInterface->fpRelease = instance_release;
    pPluginInterface->fpUpdateRequest = instance_update;
    pPluginInterface->fpDeInit = RM_MultiPlugin_DeInit;
    return eStatus;
}

void instance_test_reset() {
    memset(g_sdmaAnswer, 0, sizeof g_sdmaAnswer);
    memset(g_timerAnswer, 0, sizeof g_timerAnswer);
    memset(g_i2cAnswer, 0, sizeof g_i2cAnswer);
    memset(g_gpioAnswer, 0, sizeof g_gpioAnswer);
}

}  // namespace rm_res

// DMA channels (id 29: one power state for all eight), timers (id 31) and
// I2C buses (id 32), each of the latter powered per instance.
extern "C" {
RM_STATUS RM_RegisterPlugin_SDMA(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    return rm_res::instance_register(eResourceId, pPluginInterface);
}
RM_STATUS RM_RegisterPlugin_GPTIMER(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    return rm_res::instance_register(eResourceId, pPluginInterface);
}
RM_STATUS RM_RegisterPlugin_I2C(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    return rm_res::instance_register(eResourceId, pPluginInterface);
}
}  // extern "C"
