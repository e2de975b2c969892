// An in-process server for the runtime's tests: one aggregatable class,
// registered by DllRegisterServer, unloadable when nothing is alive.
#include "com_test_server.h"

namespace {

LONG g_alive = 0;   // objects and server locks

// A counter with two IUnknowns. The calls of its public interface go to outer_, which is the
// aggregating object or, without one, the object's own inner_. Only inner_ holds the reference
// count that deletes the counter.
class Counter final : public ITestCounter {
public:
    // The outer pointer is kept without AddRef: the outer object holds the inner one, and a
    // reference back would form a cycle that never frees.
    explicit Counter(IUnknown* outer) : outer_(outer ? outer : &inner_) {
        inner_.owner = this;
        InterlockedIncrement(&g_alive);
    }
    ~Counter() { InterlockedDecrement(&g_alive); }
    // Delegating IUnknown: to the outer object when aggregated.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return outer_->QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }
    STDMETHODIMP_(ULONG) Next() override { return ++count_; }
    STDMETHODIMP Name(BSTR* out) override {
        *out = SysAllocString(u"counter");
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    IUnknown* inner() { return &inner_; }

private:
    // The non-delegating IUnknown.
    struct Inner : IUnknown {
        Counter* owner = nullptr;
        Counter* self() { return owner; }
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
            if (!out) return E_POINTER;
            if (IsEqualIID(iid, IID_IUnknown)) {
                *out = this;
            } else if (IsEqualIID(iid, IID_ITestCounter)) {
                *out = static_cast<ITestCounter*>(self());
            } else {
                *out = nullptr;
                return E_NOINTERFACE;
            }
            // Counts through the pointer handed out. For IUnknown that raises refs here; for
            // ITestCounter it goes through outer_, so an aggregated counter raises the outer
            // object's count instead.
            static_cast<IUnknown*>(*out)->AddRef();
            return S_OK;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs)); }
        STDMETHODIMP_(ULONG) Release() override {
            LONG n = InterlockedDecrement(&refs);
            // inner_ is a member of the counter, so this destroys the Inner as well; only the
            // local n may be used afterwards.
            if (n == 0) delete self();
            return ULONG(n);
        }
        // Starts at 1 for the creator, which CreateInstance gives up once the query is done.
        LONG refs = 1;
    } inner_;
    IUnknown* outer_;
    ULONG count_ = 0;
};

class Factory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The constants never reach 0 and nothing is counted, so a factory reference alone does not
    // keep the module loaded; LockServer does.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }   // static object
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        auto* c = new Counter(outer);
        HRESULT hr = c->inner()->QueryInterface(iid, out);
        // On success the count goes 1, 2, 1 and the caller holds the last reference. If the query
        // fails it goes from 1 to 0 and the counter is deleted here.
        c->inner()->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        // Locks share the counter with live objects, so either kind holds off DllCanUnloadNow.
        lock ? InterlockedIncrement(&g_alive) : InterlockedDecrement(&g_alive);
        return S_OK;
    }
};
Factory g_factory;

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!IsEqualCLSID(clsid, CLSID_TestCounter)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}
EXPORT HRESULT DllCanUnloadNow() { return g_alive == 0 ? S_OK : S_FALSE; }
EXPORT HRESULT DllRegisterServer() {
    WCHAR key[80] = u"CLSID\\";
    // Writes over the terminator after the 6 characters of the prefix. The whole path takes 6 + 38
    // + 15 characters and a terminator, 60 of the 80.
    StringFromGUID2(CLSID_TestCounter, key + 6, 40);
    wcscat(key, u"\\InprocServer32");
    HKEY k;
    if (RegCreateKeyEx(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, 0, nullptr, &k, nullptr) != ERROR_SUCCESS) return E_FAIL;
    const WCHAR name[] = u"wince_com_test.dll";
    // The null name sets the key's default value. The size is in bytes and includes the
    // terminator: 19 characters, 38 bytes.
    RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
    RegCloseKey(k);
    return S_OK;
}
