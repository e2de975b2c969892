// The rig of the sink filters' tests: a board with the host platform, a
// scratch board root, the DirectShow stand-in's test filters (its push
// source feeds the sinks), "PRQ1:" over plain memory, and a graph that
// records the sinks' events.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dshow/baseclasses.h"
#include "prq/prq.h"
#include "test_filters.h"
#include "tool_run.h"
#include "wince/kernel.h"

namespace sinkrig {

using rig::run;

inline HRESULT CallExport(LPCWSTR module, LPCWSTR name) {
    HMODULE m = LoadLibrary(module);
    if (!m) return E_FAIL;
    auto f = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, name));
    HRESULT hr = f ? f() : E_FAIL;
    FreeLibrary(m);
    return hr;
}

// A board with the host platform, a scratch board root, the stand-in's
// test filters and "PRQ1:" over plain memory.
struct Host {
    std::string dir;
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    prq::Device* prq = nullptr;
    Host() {
        char t[] = "/tmp/corvan_mux_XXXXXX";
        dir = mkdtemp(t);
        k.set_root(dir);
        EXPECT_TRUE(k.set_module_folder(DSHOW_TEST_MODULES));
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CallExport(u"quartz.dll", u"DllRegisterServer"), S_OK);
        EXPECT_EQ(CallExport(u"dshow_test_filters.dll", u"DllRegisterServer"), S_OK);
        prq = prq::register_memory_device(k, true);
    }
    ~Host() {
        prq::unregister_device(k, prq);
        CoUninitialize();
        run("rm -rf " + dir);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    bool exists(const std::string& name) const { return access(path(name).c_str(), F_OK) == 0; }
};

// A graph that records the events of its filters.
struct Graph : IFilterGraph, IMediaEventSink {
    std::vector<std::pair<LONG, LONG_PTR>> events;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IMediaEventSink)) return *out = static_cast<IMediaEventSink*>(this), S_OK;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterGraph))
            return *out = static_cast<IFilterGraph*>(this), S_OK;
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return VFW_E_NOT_FOUND; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
    STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR) override {
        events.emplace_back(code, p1);
        return S_OK;
    }
    int count(LONG code) const {
        int n = 0;
        for (auto& e : events) n += e.first == code;
        return n;
    }
};

inline IPin* PinOf(IBaseFilter* f, int n) {
    IEnumPins* e = nullptr;
    f->EnumPins(&e);
    IPin* p = nullptr;
    e->Skip(ULONG(n));
    e->Next(1, &p, nullptr);
    e->Release();
    return p;
}

}   // namespace sinkrig
