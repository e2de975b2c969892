// The module's class factories, DllCanUnloadNow and self-registration.
#include <cstring>

#include "dshow/baseclasses.h"

namespace {

// Set at process attach and read again by AMovieDllRegisterServer2 to find the module's own path.
HINSTANCE g_hInst = nullptr;
// Outstanding LockServer(TRUE) calls. It must be back at zero, along with the live object count,
// before the module may unload.
LONG g_cLocks = 0;

// Deriving from CBaseObject makes a live factory count as an active object, so the module stays
// loaded while a client holds one.
class CClassFactory : public CSimpleObject<IClassFactory, &IID_IClassFactory>, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* t) : CBaseObject(u"Class factory"), t_(t) {}
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // COM aggregation rule: an outer object must ask for IUnknown first, because that is the
        // one interface whose references stay with the inner object.
        if (outer && !IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
        HRESULT hr = S_OK;
        CUnknown* obj = t_->m_lpfnNew(outer, &hr);
        if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        // A constructor can report failure through hr and still return an object. No reference has
        // been taken yet, so it is deleted directly.
        if (FAILED(hr)) {
            delete obj;
            return hr;
        }
        // New objects start with a count of zero. This temporary reference keeps the object alive
        // during the query. If the query fails, the matching release brings the count back to zero
        // and destroys the object.
        obj->NonDelegatingAddRef();
        hr = obj->NonDelegatingQueryInterface(iid, out);
        obj->NonDelegatingRelease();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        lock ? InterlockedIncrement(&g_cLocks) : InterlockedDecrement(&g_cLocks);
        return S_OK;
    }

private:
    const CFactoryTemplate* t_;
};

HRESULT WriteClassKey(const CFactoryTemplate& t, const WCHAR* server) {
    WCHAR key[96] = u"CLSID\\";
    // The GUID text goes after the six characters of the prefix. It takes 38 characters plus a
    // terminator, so it fits the limit of 40 and ends well inside key.
    StringFromGUID2(*t.m_ClsID, key + 6, 40);
    HKEY k;
    if (RegCreateKeyEx(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    // Registry string sizes are in bytes and include the terminator: a four-letter name gives (4 +
    // 1) * 2 = 10.
    RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(t.m_Name),
                  DWORD((wcslen(t.m_Name) + 1) * sizeof(WCHAR)));
    HKEY s;
    LONG e = RegCreateKeyEx(k, u"InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &s, nullptr);
    if (e == ERROR_SUCCESS) {
        RegSetValueEx(s, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server),
                      DWORD((wcslen(server) + 1) * sizeof(WCHAR)));
        static const WCHAR kModel[] = u"Both";
        RegSetValueEx(s, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(kModel), sizeof kModel);
        RegCloseKey(s);
    }
    RegCloseKey(k);
    return e == ERROR_SUCCESS ? S_OK : E_FAIL;
}

void RemoveClassKey(const CFactoryTemplate& t) {
    WCHAR key[96] = u"CLSID\\";
    StringFromGUID2(*t.m_ClsID, key + 6, 40);
    WCHAR sub[128];
    wcscpy(sub, key);
    wcscat(sub, u"\\InprocServer32");
    // RegDeleteKey refuses a key that still has subkeys, so the child goes first. Results are
    // ignored, so a class that was not registered is no error.
    RegDeleteKey(HKEY_CLASSES_ROOT, sub);
    RegDeleteKey(HKEY_CLASSES_ROOT, key);
}

} // namespace

HINSTANCE DShowModuleInstance() { return g_hInst; }

BOOL DShowDllEntry(HINSTANCE instance, DWORD reason, LPVOID) {
    // Stored before the init routines run, so that they can already call DShowModuleInstance.
    // Thread attach and detach reach no routine.
    if (reason == DLL_PROCESS_ATTACH) g_hInst = instance;
    for (int i = 0; i < g_cTemplates; i++)
        if (g_Templates[i].m_lpfnInit && (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH))
            g_Templates[i].m_lpfnInit(reason == DLL_PROCESS_ATTACH, g_Templates[i].m_ClsID);
    return TRUE;
}

HRESULT DShowDllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; i++) {
        // Entries without a creation function are passed over, as there is nothing a factory could
        // call for them.
        if (g_Templates[i].m_lpfnNew && IsEqualCLSID(*g_Templates[i].m_ClsID, clsid)) {
            auto* f = new CClassFactory(&g_Templates[i]);
            // One pointer answers both accepted interface ids, because IClassFactory derives from
            // IUnknown.
            return GetInterface(f, out);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DShowDllCanUnloadNow() { return DShowActiveObjects() == 0 && g_cLocks == 0 ? S_OK : S_FALSE; }

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* setup, IFilterMapper2* mapper, BOOL reg) {
    // Classes without filter setup data count as done, so callers can loop over the whole template
    // table unchecked.
    if (!setup) return S_OK;
    if (!reg) {
        HRESULT hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
        // Already absent is the wanted result, which lets unregistration be repeated.
        return hr == VFW_E_NOT_FOUND ? S_OK : hr;
    }
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = setup->dwMerit;
    rf2.cPins = setup->nPins;
    // The cast relies on the setup pin structure having the same layout as REGFILTERPINS.
    rf2.rgPins = reinterpret_cast<const REGFILTERPINS*>(setup->lpPin);
    return mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                  &rf2);
}

HRESULT AMovieDllRegisterServer2(BOOL reg) {
    WCHAR server[MAX_PATH] = {};
    if (!GetModuleFileName(g_hInst, server, MAX_PATH)) return E_FAIL;
    HRESULT hr = S_OK;
    // Classes first: the filter mapper may be one of them.
    if (reg)
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++) hr = WriteClassKey(g_Templates[i], server);
    if (FAILED(hr)) return hr;
    bool any_setup = false;
    for (int i = 0; i < g_cTemplates; i++) any_setup = any_setup || g_Templates[i].m_pAMovieSetup_Filter;
    if (any_setup) {
        // Initialising fails if the thread already uses another COM threading model. COM is still
        // usable then, but CoUninitialize must not be called for it.
        BOOL inited = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        IFilterMapper2* m = nullptr;
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(&m));
        if (SUCCEEDED(hr)) {
            for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++)
                hr = AMovieSetupRegisterFilter2(g_Templates[i].m_pAMovieSetup_Filter, m, reg);
            m->Release();
        }
        if (inited) CoUninitialize();
        if (!reg && FAILED(hr)) hr = S_OK;   // nothing registered with the mapper: nothing to remove
    }
    // Class keys go last: if the filter mapper is one of this module's classes, it has to stay
    // creatable until the filters are unregistered.
    if (!reg)
        for (int i = 0; i < g_cTemplates; i++) RemoveClassKey(g_Templates[i]);
    return hr;
}
