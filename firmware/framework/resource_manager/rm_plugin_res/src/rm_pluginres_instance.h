// The DMA-channel, GPIO, timer and I2C plug-ins' shared operations.
#pragma once
#include "rm_pluginres_priv.h"

namespace rm_res {

constexpr uint32_t kAnswerWords = 5;

// Per handle: the resource id, the client's parameter record (the DMA
// channel as granted), the power answer that acquire hands out (four words;
// five for GPIO) and the instance (the GPIO slot).
struct InstancePrivate {
    uint32_t nResourceId;
    RM_InstanceResourceParams tParams;
    uint32_t tAnswer[kAnswerWords];
    uint32_t nInstance;
};

// The request becomes an instance (a GPIO line its slot); a DMA channel,
// timer or bus the resource does not have is refused with 33.
RM_STATUS instance_get_handle(RM_ClientHandle* hClient, uint32_t nClientData, RM_ClientConfig* pClientConfig,
                              RM_ResourceParams* pResourceParams, RM_ResourceHandle* pResHandle);
RM_STATUS instance_free_handle(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle);
RM_STATUS instance_acquire(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle, RM_ResourceStatus* pStatus);
RM_STATUS instance_release(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle);
RM_STATUS instance_update(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle, RM_ResUpdateParam* p);
RM_STATUS instance_register(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface);
void instance_test_reset();

}  // namespace rm_res
