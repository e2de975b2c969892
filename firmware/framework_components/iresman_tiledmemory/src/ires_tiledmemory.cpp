// The tiled-memory protocol module: one handle record per request.
#include "iresman_tiledmemory.h"

namespace {
// Describes and fills the handle record of a tiled-memory grant without allocating anything
// itself. The caller gets the record's size from getMemRecs, allocates it, and passes it with the
// construction arguments to constructHandle. Destruction has nothing to undo, so freeing the
// record stays with the caller.
IRES_ProtocolRevision g_revision = {1, 0, 0};
} // namespace

extern "C" {

IRES_TILEDMEMORY_ProtocolFxns IRES_TILEDMEMORY = {
    IRES_TILEDMEMORY_getName,       IRES_TILEDMEMORY_getRevision,     IRES_TILEDMEMORY_getMemRecs,
    IRES_TILEDMEMORY_getNumMemRecs, IRES_TILEDMEMORY_constructHandle, IRES_TILEDMEMORY_destructHandle,
};

const char* IRES_TILEDMEMORY_getName(void) { return IRES_TILEDMEMORY_PROTOCOLNAME; }
IRES_ProtocolRevision* IRES_TILEDMEMORY_getRevision(void) { return &g_revision; }
int32_t IRES_TILEDMEMORY_getNumMemRecs(IRES_ProtocolArgs*) { return 1; }

IRES_Status IRES_TILEDMEMORY_getMemRecs(IRES_Handle, IRES_ProtocolArgs*, IALG_MemRec* memRecs) {
    // The base is left null for the allocator to fill in; the 40 bytes cover the 36-byte handle.
    memRecs[0] = IALG_MemRec{40, 4, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    return IRES_OK;
}

IRES_Handle IRES_TILEDMEMORY_constructHandle(IRES_ProtocolArgs*, IALG_MemRec* memRecs, void* constructArgs,
                                             IRES_Status* status) {
    auto* h = static_cast<IRES_TILEDMEMORY_Obj*>(memRecs[0].base);
    // A record without a base is refused before constructArgs is read; after this check
    // constructArgs must point to a filled record.
    if (h == nullptr) {
        *status = IRES_ENORESOURCE;
        return nullptr;
    }
    auto* a = static_cast<IRES_TILEDMEMORY_ConstructArgs*>(constructArgs);
    // Just the low 16 bits of persistent and, below, the low 8 bits of accessUnit reach the
    // handle.
    h->persistent = (int32_t)(uint16_t)a->persistent;
    h->getStaticProperties = IRES_TILEDMEMORY_getStaticProperties;
    h->memoryBaseAddress = a->memoryBaseAddress;
    h->isTiledMemory = a->isTiledMemory;
    h->accessUnit = (uint8_t)a->accessUnit;
    h->viewBaseAddress = a->viewBaseAddress;
    h->physicalAddress = a->physicalAddress;
    h->sizeInBytes = a->sizeInBytes;
    *status = IRES_OK;
    return reinterpret_cast<IRES_Handle>(h);
}

void IRES_TILEDMEMORY_getStaticProperties(IRES_Handle, IRES_Properties*) {}
IRES_Status IRES_TILEDMEMORY_destructHandle(IRES_Handle) { return IRES_OK; }

} // extern "C"
