// The accelerator's protocol module: builds and describes handles.
#include "fcsettings.h"
#include "iresman_vxacc2.h"

namespace {

// Turns memory supplied by the caller into an accelerator handle and offers the steps as the table
// IRES_VXACC2_PROTOCOL. The caller asks for the number and size of the records, allocates them,
// and has constructHandle fill the handle in place. Nothing is allocated or freed here, so the
// memory stays the caller's to release, also after destructHandle.
IRES_ProtocolRevision g_revision = {1, 0, 0};
FC_TraceModule g_trace = {-1};

} // namespace

extern "C" {

IRESUTILS_ProtocolFxns IRES_VXACC2_PROTOCOL = {
    IRES_VXACC2_getName,       IRES_VXACC2_getRevision,     IRES_VXACC2_getMemRecs,
    IRES_VXACC2_getNumMemRecs, IRES_VXACC2_constructHandle, IRES_VXACC2_destructHandle,
};

const char* IRES_VXACC2_getName(void) { return IRES_VXACC2_PROTOCOLNAME; }
IRES_ProtocolRevision* IRES_VXACC2_getRevision(void) { return &g_revision; }

IRES_Status IRES_VXACC2_getMemRecs(IRES_Handle, IRES_ProtocolArgs*, IALG_MemRec* memRecs) {
    memRecs[0] = IALG_MemRec{sizeof(IRES_VXACC2_Obj), 4, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    return IRES_OK;
}

int32_t IRES_VXACC2_getNumMemRecs(IRES_ProtocolArgs*) { return 1; }

IRES_Handle IRES_VXACC2_constructHandle(IRES_ProtocolArgs*, IALG_MemRec* memRecs, void* constructArgs,
                                        IRES_Status* status) {
    auto* h = static_cast<IRES_VXACC2_Obj*>(memRecs[0].base);
    if (h == nullptr) {
        FC_TRACE(&g_trace, FC_CAT_7, "[+7] IRES_VXACC2_constructHandle> NULL handle returned through memRecs");
        *status = IRES_ENORESOURCE;
        return nullptr;
    }
    // Read only during this call and copied field by field, so the caller may free the arguments
    // as soon as it returns.
    auto* a = static_cast<IRES_VXACC2_ConstructArgs*>(constructArgs);
    h->persistent = a->persistent;
    h->getStaticProperties = IRES_VXACC2_getStaticProperties;
    h->id = a->id;
    // A late handle arrives with id -1, which must not index the address tables. It carries
    // VXACC2_NO_ADDRESS until an acquire fills in real addresses.
    if (a->id >= 0 && a->id < VXACC2_MAX_RESOURCES) {
        h->registerBaseAddress = VXACC2_REGISTER_BASE[a->id];
        h->memoryBaseAddress = VXACC2_MEMORY_BASE[a->id];
        h->resetControlAddress = VXACC2_RESET_CONTROL[a->id];
    } else {
        h->registerBaseAddress = h->memoryBaseAddress = h->resetControlAddress = VXACC2_NO_ADDRESS;
    }
    // Only late handles get these three operations; on a handle reserved up front they are null,
    // so a codec has to look before calling them.
    bool late = a->lateAcquire != 0;
    h->acquire = late ? IRESMAN_VXACC2_JITacquire : nullptr;
    h->release = late ? IRESMAN_VXACC2_JITrelease : nullptr;
    h->reacquire = late ? IRESMAN_VXACC2_JITreacquire : nullptr;
    h->configure = vk_sdo_fc_ires_vxacc_VXACC2_configure;
    h->wait = vk_sdo_fc_ires_vxacc_VXACC2_wait;
    h->done = vk_sdo_fc_ires_vxacc_VXACC2_done;
    h->reset = IRESMAN_VXACC2_reset;
    h->lateAcquire = a->lateAcquire;
    h->scratchGroupId = a->scratchGroupId;
    h->requestedId = a->requestedId;
    *status = IRES_OK;
    return reinterpret_cast<IRES_Handle>(h);
}

IRES_Status IRES_VXACC2_destructHandle(IRES_Handle) { return IRES_OK; }

void IRES_VXACC2_getStaticProperties(IRES_Handle handle, IRES_Properties* props) {
    reinterpret_cast<VXACC2_Properties*>(props)->registerBaseAddress =
        reinterpret_cast<IRES_VXACC2_Obj*>(handle)->registerBaseAddress;
}

} // extern "C"
