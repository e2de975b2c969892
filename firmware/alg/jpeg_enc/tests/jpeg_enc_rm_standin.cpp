// The resource-manager stand-in of the core's register and stepping tests:
// it grants every handle and acquire (unless told to fail one) and logs each
// call with the ids and record sizes it was given.
#include <cstring>

#include "jpeg_enc_fixture.h"

namespace jpege_test {

// No function here clears it, so calls and counters carry over until a test overwrites them.
RmLog rm;

namespace {
RM_ClientHandle g_client;
// Used as a ring: the 65th get wipes and reuses the first slot, so at most 64 handles can be live.
RM_ResourceHandle g_handles[64];
int g_nextHandle;
}  // namespace

RM_ClientHandle* client() { return &g_client; }

}  // namespace jpege_test

using jpege_test::rm;

extern "C" {

RM_STATUS RM_RegisterClient(RM_ClientParams* params, RM_ClientHandle** out) {
    rm.calls.push_back("register");
    if (rm.failRegister) return RM_STATUS_ERROR;
    auto* c = new RM_ClientHandle{};
    c->pClientKey = params->pClientKey;
    *out = c;
    ++rm.clients;
    return RM_STATUS_SUCCESS;
}
// Deletes the client, so it must come from RM_RegisterClient(); client() returns a static object.
RM_STATUS RM_DeRegisterClient(RM_ClientHandle* c) {
    rm.calls.push_back("deregister");
    --rm.clients;
    delete c;
    return RM_STATUS_SUCCESS;
}
// Logs id, both record sizes and the blocking flag, as in "get 14 28 20 1". Failed gets count too,
// so failGetAt = 2 refuses the third call.
RM_STATUS RM_GetResourceHandle(RM_ClientHandle* c, RM_ResourceParams* rp, RM_ClientConfig* cc, RM_ResourceHandle** out) {
    int n = rm.gets++;
    rm.calls.push_back("get " + std::to_string(cc->eResourceId) + " " + std::to_string(rp->nSize) + " " +
                       std::to_string(cc->nSize) + " " + std::to_string(rp->bBlocking));
    if (n == rm.failGetAt) return RM_STATUS_ERROR;
    RM_ResourceHandle* h = &jpege_test::g_handles[jpege_test::g_nextHandle++ % 64];
    memset(h, 0, sizeof *h);
    h->hClientHandle = c;
    h->eResourceId = cc->eResourceId;
    h->pCallback = rp->pCallback;
    *out = h;
    return RM_STATUS_SUCCESS;
}
// Just logs; the slot stays readable until the ring reuses it.
RM_STATUS RM_FreeResourceHandle(RM_ClientHandle*, RM_ResourceHandle* h) {
    rm.calls.push_back("free " + std::to_string(h->eResourceId));
    return RM_STATUS_SUCCESS;
}
// A refusal leaves the handle unacquired. Holders are not tracked, so acquiring a unit twice
// succeeds here, unlike with the real manager.
RM_STATUS RM_AcquireResource(RM_ClientHandle*, RM_ResourceHandle* h, RM_ResourceStatus* st) {
    rm.calls.push_back("acquire " + std::to_string(h->eResourceId));
    if (int(h->eResourceId) == rm.failAcquireId) return RM_STATUS_ERROR;
    if (st) memset(st, 0, sizeof *st);
    h->bAcquired = 1;
    return RM_STATUS_SUCCESS;
}
RM_STATUS RM_ReleaseResource(RM_ClientHandle*, RM_ResourceHandle* h) {
    rm.calls.push_back("release " + std::to_string(h->eResourceId));
    h->bAcquired = 0;
    return RM_STATUS_SUCCESS;
}

}  // extern "C"
