// The platform's power-management extension (a stand-in): PMExt_Init loads the
// policy DLL its key names ("Policy", audio_route_rules.dll by default),
// starts it and hosts it with the power manager under the key's
// "PolicyName" ("ABE" by default): a notification of that policy opens one
// instance of the plug-in, the first time, and passes the code and the
// value on to it.
#include <string>

#include "wince/pm.h"

#define PMX_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"PmExtTest", {u"Errors"}, 0x1};

namespace {

struct Plugin {
    void* (*init)(void*) = nullptr;
    void* (*open)(void*) = nullptr;
    BOOL (*notify)(void*, DWORD, void*) = nullptr;
    void* context = nullptr;
    void* instance = nullptr;
};
Plugin g_plugin;

BOOL on_notify(LPVOID ctx, DWORD code, LPVOID data, DWORD) {
    auto* p = static_cast<Plugin*>(ctx);
    if (!p->instance) p->instance = p->open(p->context);
    return p->instance ? p->notify(p->instance, code, data) : FALSE;
}

std::u16string read_string(HKEY root, LPCWSTR path, LPCWSTR name, const char16_t* fallback) {
    HKEY k;
    std::u16string out = fallback;
    if (RegOpenKeyExW(root, path, 0, 0, &k) != ERROR_SUCCESS) return out;
    WCHAR buf[MAX_PATH + 1] = {};
    DWORD type = 0, size = MAX_PATH * sizeof(WCHAR);
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        out = buf;
    RegCloseKey(k);
    return out;
}

} // namespace

PMX_EXPORT BOOL PMExt_Init(HKEY root, LPCWSTR path) {
    NKDbgPrintfW(u"PMExt_Init %s\r\n", path);
    HMODULE m = LoadLibraryW(read_string(root, path, u"Policy", u"audio_route_rules.dll").c_str());
    if (!m) return FALSE;
    g_plugin.init = reinterpret_cast<void* (*)(void*)>(GetProcAddressA(m, "ABE_InitPolicy"));
    g_plugin.open = reinterpret_cast<void* (*)(void*)>(GetProcAddressA(m, "ABE_OpenPolicy"));
    g_plugin.notify = reinterpret_cast<BOOL (*)(void*, DWORD, void*)>(GetProcAddressA(m, "ABE_NotifyPolicy"));
    if (!g_plugin.init || !g_plugin.open || !g_plugin.notify) return FALSE;
    g_plugin.context = g_plugin.init(nullptr);
    return PmxAddPolicy(read_string(root, path, u"PolicyName", u"ABE").c_str(), on_notify, &g_plugin);
}
