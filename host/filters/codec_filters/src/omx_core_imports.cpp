// The module's imports of "OMX_Core": OMX_Init, OMX_Deinit, OMX_GetHandle
// and OMX_FreeHandle, found in the module the platform gives under that
// name (the host image's OpenMAX core, or with the board option omx.fake=1
// the test component's stand-in) when the first of them is called.
#include "OMX_Core.h"
#include "wince/platform.h"

namespace {

struct Imports {
    HMODULE kernel = nullptr;   // the platform these were found on
    HMODULE module = nullptr;
    OMX_ERRORTYPE (*init)() = nullptr;
    OMX_ERRORTYPE (*deinit)() = nullptr;
    OMX_ERRORTYPE (*get)(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*) = nullptr;
    OMX_ERRORTYPE (*free)(OMX_HANDLETYPE) = nullptr;
    bool ok() const { return init && deinit && get && free; }
};

Imports g_imports;
LONG g_bound = 0;

const Imports& imports() {
    // A module stays loaded for a process, which may see the platform
    // started again (a new board of the same test process): the imports are
    // found anew on each platform, never kept from the one before.
    HMODULE kernel = GetModuleHandleW(nullptr);
    if (InterlockedCompareExchange(&g_bound, 2, 2) == 2 && g_imports.kernel != kernel)
        InterlockedCompareExchange(&g_bound, 0, 2);
    if (InterlockedCompareExchange(&g_bound, 1, 0) == 0) {
        Imports& i = g_imports;
        i = Imports{};
        i.kernel = kernel;
        i.module = LoadLibraryW(u"OMX_Core.dll");
        if (i.module) {
            i.init = reinterpret_cast<decltype(i.init)>(GetProcAddressA(i.module, "OMX_Init"));
            i.deinit = reinterpret_cast<decltype(i.deinit)>(GetProcAddressA(i.module, "OMX_Deinit"));
            i.get = reinterpret_cast<decltype(i.get)>(GetProcAddressA(i.module, "OMX_GetHandle"));
            i.free = reinterpret_cast<decltype(i.free)>(GetProcAddressA(i.module, "OMX_FreeHandle"));
        }
        if (!i.ok()) NKDbgPrintfW(u"codec_filters: OMX_Core is missing\r\n");
        InterlockedExchange(&g_bound, 2);
    }
    return g_imports;
}

}  // namespace

extern "C" {

OMX_ERRORTYPE OMX_Init(void) { return imports().ok() ? imports().init() : OMX_ErrorInsufficientResources; }
OMX_ERRORTYPE OMX_Deinit(void) { return imports().ok() ? imports().deinit() : OMX_ErrorNone; }
OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE* h, OMX_STRING name, OMX_PTR app, OMX_CALLBACKTYPE* cb) {
    if (!imports().ok()) {
        if (h) *h = nullptr;
        return OMX_ErrorComponentNotFound;
    }
    return imports().get(h, name, app, cb);
}
OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE h) {
    return imports().ok() ? imports().free(h) : OMX_ErrorInvalidComponent;
}

}  // extern "C"
