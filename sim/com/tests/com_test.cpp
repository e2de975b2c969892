// The component runtime: registration through DllRegisterServer, creation
// with aggregation, unloading, GUID strings, BSTR, VARIANT and streams.
#include <gtest/gtest.h>

#include "com/com.h"
#include "com_test_server.h"
#include "wince/kernel.h"

namespace {

// The member order matters: the kernel and the active scope are both built on the scheduler, so it
// must be constructed first and destroyed last.
struct Host {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    Host() { EXPECT_TRUE(k.set_module_folder(COM_TEST_MODULES)); }
};

// An outer object that aggregates the counter.
struct Outer : IUnknown {
    // Release never deletes, so the object can live on the stack and the test can read the count
    // directly.
    LONG refs = 1;
    IUnknown* inner = nullptr;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        // IUnknown is answered here and not by the inner object, so the aggregate has one
        // identity. Other interfaces go to inner, which must be set before they are asked for.
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }
};

bool loaded() { return GetModuleHandle(u"wince_com_test.dll") != nullptr; }

TEST(Com, RegisteredServerCreatesAggregatesAndUnloads) {
    Host h;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // A repeated initialisation returns S_FALSE but still counts, so it needs the CoUninitialize
    // that follows. The first one stays in force until the end of the test.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    IUnknown* u = nullptr;
    // Nothing has written the class's registry key yet.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&u),
              REGDB_E_CLASSNOTREG);
    HMODULE m = LoadLibrary(u"wince_com_test.dll");
    ASSERT_TRUE(m);
    ASSERT_EQ(reinterpret_cast<DLLREGISTERSERVER_PROC>(GetProcAddress(m, u"DllRegisterServer"))(), S_OK);
    // Only the registry entry remains after this, so the next creation has to load the module by
    // itself.
    FreeLibrary(m);
    EXPECT_FALSE(loaded());

    ITestCounter* c = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, (void**)&c), S_OK);
    EXPECT_EQ(c->Next(), 1u);
    BSTR name = nullptr;
    EXPECT_EQ(c->Name(&name), S_OK);
    EXPECT_EQ(SysStringLen(name), 7u);
    SysFreeString(name);

    Outer outer;
    // An aggregating caller may ask only for IUnknown, because it needs the non-delegating one to
    // control the inner object's lifetime.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, &outer, CLSCTX_INPROC_SERVER, IID_ITestCounter, (void**)&u),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&outer.inner),
              S_OK);
    ITestCounter* via = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_ITestCounter, (void**)&via), S_OK);
    EXPECT_EQ(outer.refs, 2);   // the inner interface counts on the outer object
    // A second object with its own count, so it starts at 1 again although c has already counted.
    EXPECT_EQ(via->Next(), 1u);
    via->Release();
    EXPECT_EQ(outer.refs, 1);

    CoFreeUnusedLibraries();
    EXPECT_TRUE(loaded());   // two objects alive
    // Drops the only reference on the non-delegating IUnknown, which deletes the aggregated
    // counter. With c released too, the server's alive count is 0 and the module can go.
    outer.inner->Release();
    c->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(loaded());
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&u),
              CO_E_NOTINITIALIZED);
}

TEST(Com, GuidStrings) {
    WCHAR s[40];
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters, and the returned 39 includes the
    // terminator. That is why a buffer of 38 fails below with 0.
    EXPECT_EQ(StringFromGUID2(CLSID_TestCounter, s, 40), 39);
    EXPECT_EQ(std::u16string(s), u"{6F1C5A10-2B7D-4E8A-9C11-0A1B2C3D4E5F}");
    EXPECT_EQ(StringFromGUID2(CLSID_TestCounter, s, 38), 0);
    CLSID back;
    EXPECT_EQ(CLSIDFromString(u"{6f1c5a10-2b7d-4e8a-9c11-0a1b2c3d4e5f}", &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, CLSID_TestCounter));
    // In turn: a digit short, no braces, a character that is not hex, and text after the closing
    // brace.
    for (auto bad : {u"{6F1C5A10-2B7D-4E8A-9C11-0A1B2C3D4E5}", u"6F1C5A10-2B7D-4E8A-9C11-0A1B2C3D4E5F",
                     u"{6F1C5A10-2B7D-4E8A-9C11-0A1B2C3D4E5G}", u"{6F1C5A10-2B7D-4E8A-9C11-0A1B2C3D4E5F}x"})
        EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING) << wince::narrow(bad);
    EXPECT_FALSE(IsEqualGUID(IID_IUnknown, IID_IClassFactory));
}

TEST(Com, BstrAndVariantRoundTrip) {
    BSTR b = SysAllocStringLen(u"a\0b", 3);   // embedded zero kept
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    // The terminator lies beyond the counted length, at index 3 of a 3-character string.
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);
    // A null BSTR counts as an empty string, and freeing it does nothing.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    // Pins the numeric values of the type tags.
    struct Case {
        VARTYPE vt;
        VARTYPE value;
    } cases[] = {{VT_I4, 3}, {VT_BSTR, 8}, {VT_BOOL, 11}, {VT_INT, 22}, {VT_UINT, 23}};
    for (const auto& c : cases) EXPECT_EQ(c.vt, c.value);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"text");
    EXPECT_EQ(SysStringLen(v.bstrVal), 4u);
    // The tag decides what is freed: VT_BSTR releases the string, while the VT_I4 case below has
    // nothing to free and is only reset to VT_EMPTY.
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v.vt = VT_I4;
    v.lVal = -5;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Com, StreamOnGlobalMemory) {
    IStream* s = nullptr;
    // A null handle makes the stream allocate its own empty block, and TRUE has the last Release
    // free it.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    ULONG n = 0;
    EXPECT_EQ(s->Write("hello world", 11, &n), S_OK);
    EXPECT_EQ(n, 11u);
    LARGE_INTEGER at;
    at.QuadPart = 6;
    ULARGE_INTEGER pos;
    EXPECT_EQ(s->Seek(at, STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 6u);
    char buf[16] = {};
    // 5 of the 11 bytes remain after position 6, so a request for 16 is short and n bounds the
    // string built next.
    EXPECT_EQ(s->Read(buf, 16, &n), S_FALSE);   // short read
    EXPECT_EQ(std::string(buf, n), "world");
    STATSTG st;
    EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 11u);
    ISequentialStream* seq = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_ISequentialStream, (void**)&seq), S_OK);
    // Gives back the reference QueryInterface added; s keeps its own.
    seq->Release();
    HGLOBAL g = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(s, &g), S_OK);
    // The block holds no terminator, so the length is given. The handle still belongs to the
    // stream and must not be used after the final Release.
    EXPECT_EQ(std::string(static_cast<char*>(GlobalLock(g)), 5), "hello");
    GlobalUnlock(g);
    at.QuadPart = -1;
    EXPECT_EQ(s->Seek(at, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->Release(), 0u);
}

} // namespace
