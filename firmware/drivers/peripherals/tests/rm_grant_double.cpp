// The granting resource-manager stand-in (see rm_grant_double.h).
#include "rm_grant_double.h"

#include <algorithm>
#include <cstring>

namespace rm_double {

// Answers the resource manager's client calls from two fixed tables, with no arbitration behind
// them. Each call logs itself in `rm.calls` before it decides anything, so a refused call shows up
// there too, while the counters in `rm` move only when a call succeeds. A test calls reset() first
// and sets its refusals afterwards, because reset() replaces the whole of `rm`.
State rm;

namespace {
RM_ClientHandle g_clients[8];
RM_ResourceHandle g_handles[16];
int g_nextClient, g_nextHandle;
bool g_live[8];  // registered and not deregistered

// Gives the id and instance stored in the handle. A request without a parameter record is logged
// by the get call with -1 but stored as 0, so id 29 reads "get 29 -1" and then "acquire 29 0".
std::string of(const RM_ResourceHandle* h) {
    return std::to_string(h->eResourceId) + " " + std::to_string(h->nInstance);
}
// Works on the field itself and clears it, so a refusal hits one call and the retry goes through.
// Zero means no refusal, and the caller carries on.
RM_STATUS take(RM_STATUS& refusal) {
    RM_STATUS s = refusal;
    refusal = 0;
    return s;
}
}  // namespace

void reset() {
    rm = State{};
    // Restarts both tables at entry 0. The handle table needs no clearing, since an entry is
    // zeroed when it is granted.
    g_nextClient = g_nextHandle = 0;
    memset(g_clients, 0, sizeof g_clients);
    // Without this, a client key left registered by an earlier test would be refused as a
    // duplicate.
    memset(g_live, 0, sizeof g_live);
}

}  // namespace rm_double

using rm_double::rm;

extern "C" {

RM_STATUS RM_RegisterClient(RM_ClientParams* p, RM_ClientHandle** out) {
    rm.calls.push_back("register " + std::to_string(p->nSize));
    if (RM_STATUS s = rm_double::take(rm.refuseRegister)) return s;
    // As the resource manager does: one registration per client key.
    for (int i = 0; i < 8; ++i)
        if (rm_double::g_live[i] && rm_double::g_clients[i].pClientKey == p->pClientKey)
            return RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED;
    const int slot = rm_double::g_nextClient++ % 8;
    RM_ClientHandle* c = &rm_double::g_clients[slot];
    memset(c, 0, sizeof *c);
    c->pClientKey = p->pClientKey;
    c->nClientData = p->nClientData;
    rm_double::g_live[slot] = true;
    *out = c;
    ++rm.clients;
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_DeRegisterClient(RM_ClientHandle* c) {
    rm.calls.push_back("deregister");
    for (int i = 0; i < 8; ++i)
        if (c == &rm_double::g_clients[i]) rm_double::g_live[i] = false;
    --rm.clients;
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_GetResourceHandle(RM_ClientHandle* c, RM_ResourceParams* rp, RM_ClientConfig* cc, RM_ResourceHandle** out) {
    const auto* inst = static_cast<const RM_InstanceResourceParams*>(cc->pExtResourceParams);
    // Wrong record sizes or a non-blocking request do not fail the call; they only add "
    // bad-records" to the log line, where a test's comparison finds them.
    rm.calls.push_back("get " + std::to_string(cc->eResourceId) + " " + std::to_string(inst ? inst->nRequest : -1) +
                       (rp->nSize == 28 && cc->nSize == 20 && rp->bBlocking == 1 ? "" : " bad-records"));
    std::vector<uint32_t> words;
    if (const auto* w = static_cast<const uint32_t*>(cc->pExtResourceParams))
        words.assign(w, w + std::min<uint32_t>(w[0] / 4, 16));
    rm.requests.emplace_back(int(cc->eResourceId), std::move(words));
    if (RM_STATUS s = rm_double::take(rm.refuseGet)) return s;
    // Entries go round in turn: the seventeenth grant after reset() takes entry 0 again, so the
    // handle there must be freed by then.
    RM_ResourceHandle* h = &rm_double::g_handles[rm_double::g_nextHandle++ % 16];
    memset(h, 0, sizeof *h);
    h->hClientHandle = c;
    h->eResourceId = cc->eResourceId;
    h->nInstance = inst ? uint32_t(inst->nRequest) : 0;
    h->pCallback = rp->pCallback;
    *out = h;
    ++rm.handles;
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_FreeResourceHandle(RM_ClientHandle*, RM_ResourceHandle* h) {
    rm.calls.push_back("free " + rm_double::of(h));
    // The acquired state is not looked at, so freeing a handle that is still acquired leaves
    // `rm.acquired` above zero for the test to see.
    --rm.handles;
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_AcquireResource(RM_ClientHandle*, RM_ResourceHandle* h, RM_ResourceStatus*) {
    rm.calls.push_back("acquire " + rm_double::of(h));
    if (RM_STATUS s = rm_double::take(rm.refuseAcquire)) return s;
    h->bAcquired = 1;
    ++rm.acquired;
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_ReleaseResource(RM_ClientHandle*, RM_ResourceHandle* h) {
    rm.calls.push_back("release " + rm_double::of(h));
    // A refused release leaves the handle acquired and the count unchanged, so the caller can
    // release it again.
    if (RM_STATUS s = rm_double::take(rm.refuseRelease)) return s;
    if (!h->bAcquired) return RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED;
    h->bAcquired = 0;
    --rm.acquired;
    return RM_STATUS_SUCCESS;
}

}  // extern "C"
