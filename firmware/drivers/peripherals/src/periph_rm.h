// The resource-manager client frame of the providers that take a resource
// (MSP.SDMA, MSP.TIMER, MSP.GPIO): a client registered at init, one handle
// per open, acquired at open and released and freed at close.
#pragma once
#include <stdint.h>

#include "msp.h"
#include "resource_manager.h"

namespace periph {

// The 12-byte private block these providers share.
struct RmPrivate {
    uint8_t open;
    uint8_t unit;                 // channel, timer or pin; a provider's "none" value until opened
    uint8_t pad[2];
    RM_ClientHandle* client;
    RM_ResourceHandle* resource;
};
static_assert(sizeof(void*) != 4 || sizeof(RmPrivate) == 12, "the private block is three words");

inline RmPrivate* priv(MSP_HANDLE h) {
    return static_cast<RmPrivate*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
}
// The client's event callback, if any, with (handle, application data, event, 0, 0).
inline void report(MSP_HANDLE h, void* appData, MSP_EVENT_TYPE ev) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->MSP_callback) c->MSP_callback(h, appData, ev, nullptr, nullptr);
}
inline void* app_data(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h)->pAppData; }

// RM_RegisterClient with the block as the client key; non-zero on failure
// (also when this build has no resource manager).
uint32_t rm_register(RmPrivate* p);
uint32_t rm_deregister(RmPrivate* p);
// RM_GetResourceHandle for (resource id, instance): 1 when no handle was
// obtained; then RM_AcquireResource: 2 when it was refused (the handle is
// freed again). 0 when acquired.
uint32_t rm_get_and_acquire(RmPrivate* p, RM_RESOURCE_ID id, int32_t instance, RM_Callback cb);
// RM_ReleaseResource (1 on failure) then RM_FreeResourceHandle (2 on failure).
uint32_t rm_release_and_free(RmPrivate* p);

}  // namespace periph
