// The null resource manager.
#include "iresman_nullres.h"

#include "fcsettings.h"

namespace {

// Hands out small placeholder handles that hold just the common handle head. Init must come first:
// it stores the caller's allocation and free functions, getHandles takes a record from the one,
// and freeHandles gives it back through the other. One initialised flag guards these calls, and
// exit clears that flag alone, so handles still held are not released by it.
FC_TraceModule g_trace = {-1};
bool g_initialized = false;
IRESMAN_PersistentAllocFxn g_allocFxn = nullptr;
IRESMAN_PersistentFreeFxn g_freeFxn = nullptr;
IRES_ProtocolRevision g_revision = {1, 0, 0};

#define TR(cat, ...) FC_TRACE(&g_trace, cat, __VA_ARGS__)

void get_static_properties(IRES_Handle, IRES_Properties*) {}

// Allocation and release both describe the record through this helper, so the free function sees
// the same size, alignment and space the allocation was made with.
IALG_MemRec handle_record(void* base) {
    return IALG_MemRec{sizeof(IRES_NULLRES_Obj), 4, IALG_EXTERNAL, IALG_PERSIST, base};
}

} // namespace

extern "C" {

IRESMAN_Fxns IRESMAN_NULLRES = {
    IRESMAN_NULLRES_getProtocolName, IRESMAN_NULLRES_getProtocolRevision, IRESMAN_NULLRES_init,
    IRESMAN_NULLRES_exit,            _IRESMAN_NULLRES_getHandles,         IRESMAN_NULLRES_freeHandles,
};

const char* IRESMAN_NULLRES_getProtocolName(void) { return IRES_NULLRES_PROTOCOLNAME; }

IRES_ProtocolRevision* IRESMAN_NULLRES_getProtocolRevision(void) { return &g_revision; }

IRES_Status IRESMAN_NULLRES_init(IRESMAN_Params* initArgs) {
    (void)FCSettings_registerModule(&g_trace, "vk.sdo.fc.ires.nullresource");
    TR(FC_CAT_ENTER, "[+E] IRESMAN_NULLRES_init> Enter (initArgs=0x%x)", (unsigned)(uintptr_t)initArgs);
    // The flag is tested before the argument, so a repeated call gets IRES_EEXISTS even with a
    // null initArgs, and the stored functions stay as they were.
    if (g_initialized) {
        TR(FC_CAT_EXIT, "[+X] IRESMAN_NULLRES_init> Exit (status=IRES_EEXISTS)");
        return IRES_EEXISTS;
    }
    if (initArgs == nullptr) return IRES_EFAIL;
    g_allocFxn = initArgs->allocFxn;
    g_freeFxn = initArgs->freeFxn;
    g_initialized = true;
    TR(FC_CAT_EXIT, "[+X] IRESMAN_NULLRES_init> Exit (status=IRES_OK)");
    return IRES_OK;
}

IRES_Status IRESMAN_NULLRES_exit(void) {
    if (!g_initialized) return IRES_ENOINIT;
    g_initialized = false;
    return IRES_OK;
}

IRES_Handle _IRESMAN_NULLRES_getHandles(IALG_Handle, IRES_ProtocolArgs*, int32_t, IRES_Status* status) {
    // Init accepts parameters whose allocFxn is null, so the pointer is checked here as well as
    // the flag.
    if (!g_initialized || g_allocFxn == nullptr) {
        TR(FC_CAT_7, "[+7] _IRESMAN_NULLRES_getHandles> RMAN_register call has not happened successfully\n. Please register NULL resource with RMAN before requesting or releasing resources.");
        *status = IRES_ENORESOURCE;
        return nullptr;
    }
    IALG_MemRec rec = handle_record(nullptr);
    if (!g_allocFxn(&rec, 1)) {
        *status = IRES_ENOMEM;
        return nullptr;
    }
    auto* h = static_cast<IRES_NULLRES_Obj*>(rec.base);
    h->ires.getStaticProperties = get_static_properties;
    *status = IRES_OK;
    return &h->ires;
}

IRES_Status IRESMAN_NULLRES_freeHandles(IALG_Handle, IRES_Handle handle, IRES_ProtocolArgs*, int32_t) {
    if (!g_initialized) {
        TR(FC_CAT_7, "[+7] _IRESMAN_NULLRES_getHandles> RMAN_register call has not happened successfully. Please register NULL resource with RMAN before requesting or releasing resources.");
        return IRES_ENORESOURCE;
    }
    IALG_MemRec rec = handle_record(handle);
    // A null handle, or a manager set up with no free function, releases nothing and still gives
    // IRES_OK.
    if (handle != nullptr && g_freeFxn != nullptr) g_freeFxn(&rec, 1);
    return IRES_OK;
}

void IRESMAN_NULLRES_reset(void) {
    g_trace.id = -1;
    g_initialized = false;
    g_allocFxn = nullptr;
    g_freeFxn = nullptr;
}

} // extern "C"
