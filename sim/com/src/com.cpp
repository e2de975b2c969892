// The component object runtime: one multithreaded apartment, in-process
// servers found through HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32.
#include "com/com.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kstate.h"

namespace wince {
namespace {

// can_unload is null when the server does not export DllCanUnloadNow. CoFreeUnusedLibraries then
// leaves it alone, and it is freed only with the Com service.
struct ComLibrary {
    HMODULE module;
    DLLCANUNLOADNOW_PROC can_unload;
};

struct Com : Service {
    std::vector<ComLibrary> libraries;
    ~Com() override {
        for (auto& l : libraries) FreeLibrary(l.module);
    }
};

thread_local int t_inits = 0;   // CoInitializeEx calls not yet undone on this thread
// Serial of the kernel state that t_inits was counted under. A thread can outlive one kernel state
// and meet the next, where its old count must not be valid.
thread_local uint64_t t_inits_serial = 0;

// Creates the service on first use and keeps it in the kernel state, which owns it. Null when
// there is no kernel state.
Com* com() {
    KernelState* st = ks();
    if (!st) return nullptr;
    if (!st->com) st->com = std::make_unique<Com>();
    return static_cast<Com*>(st->com.get());
}

bool initialised() {
    KernelState* st = ks();
    return st && t_inits > 0 && t_inits_serial == st->serial;
}

int hex(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

} // namespace
} // namespace wince

using namespace wince;

HRESULT CoInitializeEx(LPVOID, DWORD flags) {
    KernelState* st = ks();
    if (!st) return E_UNEXPECTED;
    if (flags != COINIT_MULTITHREADED) return RPC_E_CHANGED_MODE;
    // The count belongs to an earlier kernel state, so it starts again from zero.
    if (t_inits_serial != st->serial) {
        t_inits = 0;
        t_inits_serial = st->serial;
    }
    return t_inits++ == 0 ? S_OK : S_FALSE;
}

// A surplus call does nothing, so the count never drops below zero. Loaded servers stay loaded.
void CoUninitialize() {
    if (initialised()) t_inits--;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID iid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!initialised()) return CO_E_NOTINITIALIZED;
    // One in-process bit is enough; other bits in context are ignored.
    if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
    WCHAR key[80] = u"CLSID\\";
    // Writes over the terminator of the 6-character prefix. The full key is 6 + 38 + 15 = 59
    // characters plus the terminator, which fits in 80.
    StringFromGUID2(clsid, key + 6, 40);
    wcscat(key, u"\\InprocServer32");
    HKEY k;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key, 0, 0, &k) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
    WCHAR server[MAX_PATH] = {};
    // One character is held back, so the zeroed buffer still ends in 0 if the stored string has no
    // terminator.
    DWORD size = sizeof server - sizeof(WCHAR), type = 0;
    LONG e = RegQueryValueEx(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(server), &size);
    RegCloseKey(k);
    if (e != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || !server[0]) return REGDB_E_CLASSNOTREG;
    Com* c = com();
    HMODULE m = GetModuleHandle(server);
    bool known = false;
    // A module that something else loaded does not count as known: the runtime then takes its own
    // reference with LoadLibrary. A known one is not loaded again, so each entry is matched by a
    // single FreeLibrary.
    for (auto& l : c->libraries) known = known || (m && l.module == m);
    if (!known) {
        m = LoadLibrary(server);
        if (!m) return CO_E_DLLNOTFOUND;
        c->libraries.push_back(
            {m, reinterpret_cast<DLLCANUNLOADNOW_PROC>(GetProcAddress(m, u"DllCanUnloadNow"))});
    }
    auto get = reinterpret_cast<DLLGETCLASSOBJECT_PROC>(GetProcAddress(m, u"DllGetClassObject"));
    if (!get) return CLASS_E_CLASSNOTAVAILABLE;
    return get(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;   // an aggregate gives its IUnknown only
    IClassFactory* f = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&f));
    if (FAILED(hr)) return hr;
    hr = f->CreateInstance(outer, iid, out);
    // The factory was needed only for this call and is released whether or not the creation
    // worked.
    f->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    Com* c = com();
    if (!c) return;
    for (size_t i = 0; i < c->libraries.size();) {
        // A copy, because the erase below would leave a reference pointing at the next entry. The
        // index stays put after an erase, since the next entry moves into its place.
        ComLibrary l = c->libraries[i];
        if (l.can_unload && l.can_unload() == S_OK) {
            c->libraries.erase(c->libraries.begin() + long(i));
            FreeLibrary(l.module);
        } else {
            i++;
        }
    }
}

// Zero bytes become one, so a null result can only mean that memory ran out.
LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
// A size of zero is raised to one here too, because realloc with zero may free the block.
LPVOID CoTaskMemRealloc(LPVOID mem, SIZE_T bytes) { return std::realloc(mem, bytes ? bytes : 1); }
void CoTaskMemFree(LPVOID mem) { std::free(mem); }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex of either case.
HRESULT CLSIDFromString(LPCOLESTR s, LPCLSID out) {
    if (!s || !out) return E_INVALIDARG;
    static const char kForm[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    BYTE b[16];
    int n = 0;
    for (int i = 0; kForm[i]; i++) {
        if (kForm[i] != 'x') {
            if (s[i] != WCHAR(kForm[i])) return CO_E_CLASSSTRING;
            continue;
        }
        // The second digit is read only if the first is valid, so a string that ends early is
        // never read past its terminator.
        int hi = hex(s[i]), lo = hi < 0 ? -1 : hex(s[i + 1]);
        if (hi < 0 || lo < 0 || kForm[i + 1] != 'x') return CO_E_CLASSSTRING;
        b[n++] = BYTE(hi * 16 + lo);
        i++;
    }
    // The form is 38 characters long, and anything after the closing brace is refused.
    if (s[38] != 0) return CO_E_CLASSSTRING;
    // The text gives the high byte first: "00020400" yields the bytes 00 02 04 00 and Data1 =
    // 0x00020400, on any byte order.
    out->Data1 = DWORD(b[0]) << 24 | DWORD(b[1]) << 16 | DWORD(b[2]) << 8 | b[3];
    out->Data2 = WORD(b[4] << 8 | b[5]);
    out->Data3 = WORD(b[6] << 8 | b[7]);
    std::memcpy(out->Data4, b + 8, 8);
    return S_OK;
}

int StringFromGUID2(REFGUID g, LPOLESTR out, int chars) {
    if (!out || chars < 39) return 0;
    char buf[40];
    snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
             unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
             g.Data4[5], g.Data4[6], g.Data4[7]);
    for (int i = 0; i < 39; i++) out[i] = WCHAR(buf[i]);
    // Counts the terminator: 38 characters and the 0.
    return 39;
}

// A BSTR is preceded by its length in bytes and followed by a 0.
BSTR SysAllocStringLen(const OLECHAR* s, UINT chars) {
    // Room for the length, the characters and the terminator: 3 characters take 4 + 4 * 2 = 12
    // bytes, and the stored length is 6.
    auto* p = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (size_t(chars) + 1) * sizeof(OLECHAR)));
    if (!p) return nullptr;
    p[0] = chars * uint32_t(sizeof(OLECHAR));
    // The caller's pointer is 4 bytes into the block, so it must go back through SysFreeString and
    // not straight to free.
    auto* b = reinterpret_cast<BSTR>(p + 1);
    if (s)
        std::memcpy(b, s, chars * sizeof(OLECHAR));
    else
        std::memset(b, 0, chars * sizeof(OLECHAR));
    b[chars] = 0;
    return b;
}
BSTR SysAllocString(const OLECHAR* s) { return s ? SysAllocStringLen(s, UINT(wcslen(s))) : nullptr; }
UINT SysStringByteLen(BSTR s) { return s ? reinterpret_cast<uint32_t*>(s)[-1] : 0; }
UINT SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(OLECHAR); }
void SysFreeString(BSTR s) {
    if (s) std::free(reinterpret_cast<uint32_t*>(s) - 1);
}

void VariantInit(VARIANT* v) {
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}
HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
    // An IDispatch is released through punkVal, which works because both pointers share the
    // union's storage and IDispatch derives from IUnknown alone.
    if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) v->punkVal->Release();
    // Leaves the variant empty, so clearing it a second time frees nothing twice.
    VariantInit(v);
    return S_OK;
}
