// Bookkeeping that every plug-in of this module shares: client slots,
// waiting lists, filling a new handle, calling a client back, and a scoped
// hold of an OS-layer mutex.
#pragma once
#include <stdint.h>

#include "rm_plugin_util.h"
#include "vkmm_osal.h"

namespace rm_plugin {

// The first slot with this client and this handle, -1 when none.
inline int32_t find_pair(const RM_PluginClientSlot* slots, const RM_ClientHandle* hClient,
                         const RM_ResourceHandle* hResource) {
    for (uint32_t i = 0; i < RM_PLUGIN_MAX_CLIENTS; ++i)
        if (slots[i].hClient == hClient && slots[i].hResource == hResource) return (int32_t)i;
    return -1;
}

inline bool has_client(const RM_PluginClientSlot* slots, const RM_ClientHandle* hClient) {
    for (uint32_t i = 0; i < RM_PLUGIN_MAX_CLIENTS; ++i)
        if (slots[i].hClient == hClient) return true;
    return false;
}

inline int32_t free_slot(const RM_PluginClientSlot* slots) {
    for (uint32_t i = 0; i < RM_PLUGIN_MAX_CLIENTS; ++i)
        if (!slots[i].hClient && !slots[i].hResource) return (int32_t)i;
    return -1;
}

// A holder among the slots other than the requester: the first handle with
// its acquired flag set.
inline RM_ResourceHandle* other_holder(const RM_PluginClientSlot* slots, const RM_ResourceHandle* hRequester) {
    for (uint32_t i = 0; i < RM_PLUGIN_MAX_CLIENTS; ++i) {
        RM_ResourceHandle* h = slots[i].hResource;
        if (h && h != hRequester && h->bAcquired) return h;
    }
    return nullptr;
}

// The waiter with the greatest priority, the lowest slot on ties.
inline RM_ResourceHandle* best_waiter(RM_ResourceHandle* const* waiting) {
    RM_ResourceHandle* best = nullptr;
    for (uint32_t i = 0; i < RM_PLUGIN_MAX_WAITERS; ++i)
        if (waiting[i] && (!best || waiting[i]->nPriority > best->nPriority)) best = waiting[i];
    return best;
}

inline RM_STATUS add_waiter(RM_ResourceHandle** waiting, uint32_t* pCount, RM_ResourceHandle* hResource) {
    for (uint32_t i = 0; i < RM_PLUGIN_MAX_WAITERS; ++i) {
        if (!waiting[i]) {
            waiting[i] = hResource;
            if (pCount) ++*pCount;
            return RM_STATUS_SUCCESS;
        }
    }
    return RM_STATUS_ERROR_MAX_WAITERS_REGISTERED;
}

// Takes the first entry of the handle off the list.
inline RM_STATUS remove_waiter(RM_ResourceHandle** waiting, uint32_t* pCount, const RM_ResourceHandle* hResource) {
    for (uint32_t i = 0; i < RM_PLUGIN_MAX_WAITERS; ++i) {
        if (waiting[i] == hResource) {
            waiting[i] = nullptr;
            if (pCount) --*pCount;
            return RM_STATUS_SUCCESS;
        }
    }
    return RM_STATUS_ERROR_WAITER_NOT_FOUND;
}

// Takes every entry of a handle that is going away off the list, so that no
// callback can reach it later.
inline void remove_all_waits(RM_ResourceHandle** waiting, uint32_t* pCount, const RM_ResourceHandle* hResource) {
    while (remove_waiter(waiting, pCount, hResource) == RM_STATUS_SUCCESS) {
    }
}

inline void fill_handle(RM_ResourceHandle* h, RM_ClientHandle* hClient, const RM_ClientConfig* pClientConfig,
                        const RM_ResourceParams* pResourceParams) {
    h->hClientHandle = hClient;
    h->eResourceId = pClientConfig->eResourceId;
    h->bBlocking = pResourceParams->bBlocking;
    h->pAppData = pResourceParams->pAppData;
    h->nPriority = pResourceParams->nPriority;
    h->pCallback = pResourceParams->pCallback;
    h->bRegistered = 1;
    h->bAcquired = 0;
}

// A callback to make once the plug-in's state is settled and its lock left.
struct Callback {
    RM_Callback fn = nullptr;
    RM_ClientHandle* hClient = nullptr;
    RM_ResourceHandle* hResource = nullptr;
    void* pAppData = nullptr;
    RM_CALLBACK_CONDITION eCondition = 0;

    void set(RM_ResourceHandle* h, RM_CALLBACK_CONDITION cond) {
        fn = h->pCallback;
        hClient = h->hClientHandle;
        hResource = h;
        pAppData = h->pAppData;
        eCondition = cond;
    }
    void call() const {
        if (fn) fn(eCondition, hClient, hResource, pAppData, 0);
    }
};

// Holds an OS-layer mutex for a scope; a NULL mutex holds nothing.
class Hold {
public:
    explicit Hold(void* hMutex) : m_(hMutex) {
        if (m_) VKMM_OSAL_ObtainMutex(m_, VKMM_OSAL_SUSPEND);
    }
    ~Hold() { leave(); }
    void leave() {
        if (m_) VKMM_OSAL_ReleaseMutex(m_);
        m_ = nullptr;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    void* m_;
};

// Makes the mutex in *phMutex when there is none. The check after the
// creation and the store have no kernel call between them, so two first
// registrations cannot both keep one.
inline bool ensure_mutex(void** phMutex) {
    if (*phMutex) return true;
    void* created = nullptr;
    if (VKMM_OSAL_CreateMutex(&created) != VKMM_OSAL_ERR_NONE || !created) return false;
    if (*phMutex)
        VKMM_OSAL_DeleteMutex(created);
    else
        *phMutex = created;
    return true;
}

} // namespace rm_plugin
