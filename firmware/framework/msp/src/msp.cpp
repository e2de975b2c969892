// MSP handle creation, destruction and dispatch.
#include "msp.h"

#include <string.h>

#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/msp.c"

namespace {

constexpr uint32_t kErrGroup = 0x100;

// The error line of this unit: file, function, line and the failed check.
void msp_error(const char* fn, int line, const char* check) {
    // The level is tested first, so nothing is formatted or sent when tracing is below level 1.
    if (VKMM_OSAL_TraceLevelGet() >= 1)
        VKMM_OSAL_TraceLevelError(kErrGroup, "%s [%s]:: %d : %s\n", VKMM_OSAL_TRACE_FILE, fn, line, check);
}

// Null until MSP_setTestRows is called. Only the pointer is kept, so the table must stay in place
// while handles are being created, and it must end with a row whose name is null.
const MSP_REGISTRY_ENTRY* g_testRows;

// The scan relies on a closing row with a null name; -1 tells the caller that the name is not
// registered.
int find_registry_row(const char* name) {
    for (int i = 0; MSP_REGISTRY[i].name; ++i)
        if (strcmp(MSP_REGISTRY[i].name, name) == 0) return i;
    return -1;
}

// The row for `name`: a test row first, then the registry's. The index is
// the registry's where the name is there.
const MSP_REGISTRY_ENTRY* find_row(const char* name, int* index) {
    const int reg = find_registry_row(name);
    for (int i = 0; g_testRows && g_testRows[i].name; ++i)
        if (strcmp(g_testRows[i].name, name) == 0) {
            *index = reg >= 0 ? reg : MSP_REGISTRY_ROWS + i;
            return &g_testRows[i];
        }
    *index = reg;
    return reg >= 0 ? &MSP_REGISTRY[reg] : nullptr;
}

MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }

}  // namespace

extern "C" {

// As a row's init function this makes MSP_init fail: the error goes back to the caller, the
// component block is freed and the handle becomes null.
MSP_ERROR_TYPE MSP_notBuiltInit(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE) {
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "%s not built yet",
                        hMSP && hMSP->compName ? hMSP->compName : "?");
    return MSP_ERROR_UNSUPPORTED_REQUEST;
}

void MSP_setTestRows(const MSP_REGISTRY_ENTRY* rows) { g_testRows = rows; }

MSP_ERROR_TYPE MSP_doNothingOpen(MSP_HANDLE, void*) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE MSP_doNothingIndex(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE MSP_doNothingProcess(MSP_HANDLE, void*, uint32_t) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE MSP_doNothingHandle(MSP_HANDLE) { return MSP_ERROR_NONE; }

MSP_ERROR_TYPE MSP_entryExitIndex(MSP_HANDLE, uint32_t, void*) {
    VKMM_OSAL_EntryExitHook();
    VKMM_OSAL_EntryExitHook();
    return MSP_ERROR_NONE;
}

// MSP_config, MSP_control, MSP_process and MSP_query call their slot without testing it, so every
// operation needs a function. An init calls this first and then sets the slots it implements;
// calling it afterwards would overwrite them.
void MSP_setDoNothingOps(MSP_COMPONENT_TYPE* h) {
    if (!h) return;
    h->open = MSP_doNothingOpen;
    h->control = MSP_doNothingIndex;
    h->process = MSP_doNothingProcess;
    h->config = MSP_doNothingIndex;
    h->query = MSP_doNothingIndex;
    h->close = MSP_doNothingHandle;
    h->deInit = MSP_doNothingHandle;
}

MSP_ERROR_TYPE MSP_init(MSP_HANDLE* phandle, const char* compName, MSP_PROFILE_TYPE tProfile,
                        MSP_APPCBPARAM_TYPE* pAppCBParam) {
    VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_SYSTEM, "Entered MSP init for %s\r\n", compName ? compName : "");
    if (!phandle) {
        msp_error("MSP_init", __LINE__, "ERROR:phandle != NULL");
        return MSP_ERROR_NULL_POINTER;
    }
    if (tProfile != MSP_PROFILE_DEFAULT && tProfile != MSP_PROFILE_HOST && tProfile != MSP_PROFILE_REMOTE) {
        msp_error("MSP_init", __LINE__,
                  "ERROR:(tProfile == MSP_PROFILE_DEFAULT) || (tProfile == MSP_PROFILE_HOST) || "
                  "(tProfile == MSP_PROFILE_REMOTE)");
        return MSP_ERROR_BAD_PARAMETER;
    }
    int index = -1;
    const MSP_REGISTRY_ENTRY* row = compName ? find_row(compName, &index) : nullptr;
    if (!row) {
        msp_error("MSP_init", __LINE__, "ERROR:nIndex != -1");
        return MSP_ERROR_BAD_PARAMETER;
    }
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(VKMM_OSAL_Malloc(sizeof(MSP_COMPONENT_TYPE), 1, 4, 0, nullptr));
    if (!h) {
        msp_error("MSP_init", __LINE__, "ERROR:hMSP != NULL");
        return MSP_ERROR_NO_MEMORY;
    }
    *phandle = h;
    // All operation slots are null from here until the row's init fills them.
    memset(h, 0, sizeof *h);
    h->nRegistryIndex = uint32_t(index);
    // Only the pointer is stored, and MSP_deInit still traces it, so the name must outlive the
    // handle; a string literal does.
    h->compName = compName;
    if (pAppCBParam) {
        h->pAppData = pAppCBParam->pAppData;
        h->MSP_callback = pAppCBParam->MSP_callback;
    }
    // The callback and application data are set before this call, so a component's init can
    // already use them.
    MSP_ERROR_TYPE st = row->init(h, tProfile);
    if (st != MSP_ERROR_NONE) {
        // The component's deInit is not run on this path, so an init that fails must itself
        // release whatever it had acquired.
        VKMM_OSAL_Free(h);
        *phandle = nullptr;
    }
    VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_SYSTEM, "Exiting MSP init for %s\r\n", compName);
    return st;
}

// Ends the handle whatever the component's deInit returns: the block is freed even on an error,
// and the status is only informative. The close operation is not called from here, so a client
// that opened the component closes it first.
MSP_ERROR_TYPE MSP_deInit(MSP_HANDLE hMSP) {
    MSP_COMPONENT_TYPE* h = comp(hMSP);
    if (!h) {
        msp_error("MSP_deInit", __LINE__, "ERROR:hMSP != NULL");
        VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_SYSTEM, "Exiting MSP MSP_deInit: %s\r\n", "NULL MSP Component Handle");
        return MSP_ERROR_NOT_READY;
    }
    VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_SYSTEM, "Entered MSP MSP_deInit: %s\r\n", h->compName);
    MSP_ERROR_TYPE st = h->deInit ? h->deInit(h) : MSP_ERROR_NONE;
    h->pAppData = nullptr;
    h->MSP_callback = nullptr;
    // Fetched before the free because the exit trace below still needs it.
    const char* name = h->compName;
    VKMM_OSAL_Free(h);
    VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_SYSTEM, "Exiting MSP MSP_deInit: %s\r\n", name);
    return st;
}

// The component receives the handle itself and its status is returned unchanged; only a null
// handle is answered here.
MSP_ERROR_TYPE MSP_config(MSP_HANDLE hMSP, uint32_t tConfigIndex, void* pConfigParam) {
    return hMSP ? comp(hMSP)->config(hMSP, tConfigIndex, pConfigParam) : MSP_ERROR_NULL_POINTER;
}

MSP_ERROR_TYPE MSP_control(MSP_HANDLE hMSP, uint32_t tCmd, void* pCmdParam) {
    return hMSP ? comp(hMSP)->control(hMSP, tCmd, pCmdParam) : MSP_ERROR_NULL_POINTER;
}

MSP_ERROR_TYPE MSP_process(MSP_HANDLE hMSP, void* pArg, uint32_t nFurther) {
    return hMSP ? comp(hMSP)->process(hMSP, pArg, nFurther) : MSP_ERROR_NULL_POINTER;
}

MSP_ERROR_TYPE MSP_query(MSP_HANDLE hMSP, uint32_t tQueryIndex, void* pQueryParam) {
    return hMSP ? comp(hMSP)->query(hMSP, tQueryIndex, pQueryParam) : MSP_ERROR_NULL_POINTER;
}

}  // extern "C"
