// The memory plug-in registry and the dispatching calls.
#include "memplugin.h"

#include <string.h>

extern "C" {

// Finds a plug-in by name in a table and sends later calls through the function pointers held in
// its object. The dispatching calls refuse a null plug-in but pass the other arguments on
// unchecked, so each plug-in validates its own. The search stops at the row with the empty name,
// so new rows belong before it.
const MemPlugin_Register MemPlugin_Registry[] = {
    {"MempluginDefaultMemory", MemPlugin_DefaultMemory_Init},
    {"Memplugin2DMemory", MemPlugin_2DMemory_Init},
    {"Memplugin1DContiguousMemory", MemPlugin_1DContiguousMemory_Init},
    {"", nullptr},
};

MEMPLUGIN_ERRORTYPE MemPlugin_Init(const char* cName, MEMPLUGIN_OBJECT** ppPlugin, void* pCreateParams) {
    if (cName == nullptr || ppPlugin == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    for (const MemPlugin_Register* r = MemPlugin_Registry; r->cName[0] != '\0'; ++r) {
        // The comparison is bounded by the 32-byte field, so a table name that filled it without a
        // NUL would not be read past its end.
        if (strncmp(r->cName, cName, sizeof r->cName) != 0) continue;
        MEMPLUGIN_OBJECT* hPlugin = nullptr;
        MEMPLUGIN_ERRORTYPE eError = r->pInit(&hPlugin, pCreateParams);
        // The caller's pointer is written only on success and otherwise keeps its old value.
        if (eError == MEMPLUGIN_ERROR_None) *ppPlugin = hPlugin;
        return eError;
    }
    return MEMPLUGIN_ERROR_BadParameter;
}

MEMPLUGIN_ERRORTYPE MemPlugin_Configure(MEMPLUGIN_OBJECT* pPlugin, uint32_t nBufCount, uint32_t nBufsPerHeader,
                                        MEMPLUGIN_BUFFER_PARAMS* pBufParams) {
    if (pPlugin == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    return pPlugin->Configure(pPlugin, nBufCount, nBufsPerHeader, pBufParams);
}

MEMPLUGIN_ERRORTYPE MemPlugin_Alloc(MEMPLUGIN_OBJECT* pPlugin, void** pBufArr, uint32_t nBufs,
                                    MEMPLUGIN_BUFFER_PARAMS* pBufParams) {
    if (pPlugin == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    return pPlugin->Alloc(pPlugin, pBufArr, nBufs, pBufParams);
}

MEMPLUGIN_ERRORTYPE MemPlugin_Free(MEMPLUGIN_OBJECT* pPlugin, void** ppBuffer) {
    if (pPlugin == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    return pPlugin->Free(pPlugin, ppBuffer);
}

// The default plug-in frees the object itself here, so the handle must not be used afterwards.
MEMPLUGIN_ERRORTYPE MemPlugin_DeInit(MEMPLUGIN_OBJECT* pPlugin) {
    if (pPlugin == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    return pPlugin->DeInit(pPlugin);
}

}  // extern "C"
