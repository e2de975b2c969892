// The resource-manager client frame (see periph_rm.h). The manager's calls
// are weak references: an image or test without the resource manager links,
// and its providers then fail to register.
#include "periph_rm.h"

#include <string.h>

#pragma weak RM_RegisterClient
#pragma weak RM_DeRegisterClient
#pragma weak RM_GetResourceHandle
#pragma weak RM_FreeResourceHandle
#pragma weak RM_AcquireResource
#pragma weak RM_ReleaseResource

namespace periph {

uint32_t rm_register(RmPrivate* p) {
    if (!RM_RegisterClient) return RM_STATUS_ERROR_RM_NOT_INITIALIZED;
    RM_ClientParams cp;
    memset(&cp, 0, sizeof cp);
    cp.nSize = sizeof cp;
    cp.pClientKey = p;
    return RM_RegisterClient(&cp, &p->client);
}

uint32_t rm_deregister(RmPrivate* p) {
    if (!RM_DeRegisterClient) return RM_STATUS_ERROR_RM_NOT_INITIALIZED;
    return RM_DeRegisterClient(p->client);
}

uint32_t rm_get_and_acquire(RmPrivate* p, RM_RESOURCE_ID id, int32_t instance, RM_Callback cb) {
    RM_ResourceParams rp;
    memset(&rp, 0, sizeof rp);
    rp.nSize = sizeof rp;
    rp.bBlocking = 1;
    rp.pCallback = cb;
    RM_InstanceResourceParams inst;
    memset(&inst, 0, sizeof inst);
    inst.nSize = sizeof inst;
    inst.nRequest = instance;
    RM_ClientConfig cc;
    memset(&cc, 0, sizeof cc);
    cc.nSize = sizeof cc;
    cc.eResourceId = id;
    cc.pExtResourceParams = &inst;
    p->resource = nullptr;
    if (!RM_GetResourceHandle || RM_GetResourceHandle(p->client, &rp, &cc, &p->resource) != RM_STATUS_SUCCESS) {
        p->resource = nullptr;
        return 1;
    }
    RM_ResourceStatus st;
    memset(&st, 0, sizeof st);
    st.nSize = sizeof st;
    if (RM_AcquireResource(p->client, p->resource, &st) == RM_STATUS_SUCCESS) return 0;
    // A refused acquire keeps no handle: nothing would free it later, as
    // the handle is not open.
    RM_FreeResourceHandle(p->client, p->resource);
    p->resource = nullptr;
    return 2;
}

uint32_t rm_release_and_free(RmPrivate* p) {
    if (!RM_ReleaseResource || RM_ReleaseResource(p->client, p->resource) != RM_STATUS_SUCCESS) return 1;
    if (RM_FreeResourceHandle(p->client, p->resource) != RM_STATUS_SUCCESS) return 2;
    p->resource = nullptr;
    return 0;
}

}  // namespace periph
