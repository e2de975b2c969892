// The test filters' classes and private interfaces (module
// dshow_test_filters): a push source of prepared samples on one or two pins,
// a pass-through transform found through the mapper, a capture renderer
// that records what it sees (and refuses MEDIASUBTYPE_TestOnly), and a filter whose input refuses every type.
#pragma once
#include "dshow/dshow.h"

DSHOW_GUID(CLSID_TestPushSource, 0x6C3B0A01, 0x5E1D, 0x4B7A, 0x9A, 0x10, 0x2F, 0x44, 0x61, 0x0C, 0x00, 0x01)
DSHOW_GUID(CLSID_TestPassThrough, 0x6C3B0A01, 0x5E1D, 0x4B7A, 0x9A, 0x10, 0x2F, 0x44, 0x61, 0x0C, 0x00, 0x02)
DSHOW_GUID(CLSID_TestCapture, 0x6C3B0A01, 0x5E1D, 0x4B7A, 0x9A, 0x10, 0x2F, 0x44, 0x61, 0x0C, 0x00, 0x03)
DSHOW_GUID(CLSID_TestRefuser, 0x6C3B0A01, 0x5E1D, 0x4B7A, 0x9A, 0x10, 0x2F, 0x44, 0x61, 0x0C, 0x00, 0x04)
DSHOW_GUID(IID_ITestSource, 0x6C3B0A01, 0x5E1D, 0x4B7A, 0x9A, 0x10, 0x2F, 0x44, 0x61, 0x0C, 0x01, 0x01)
DSHOW_GUID(IID_ITestCapture, 0x6C3B0A01, 0x5E1D, 0x4B7A, 0x9A, 0x10, 0x2F, 0x44, 0x61, 0x0C, 0x01, 0x02)
// A subtype the capture renderer refuses (the pass-through turns it into RGB565).
DSHOW_GUID(MEDIASUBTYPE_TestOnly, 0x6C3B0A01, 0x5E1D, 0x4B7A, 0x9A, 0x10, 0x2F, 0x44, 0x61, 0x0C, 0x02, 0x01)

extern "C++" {
struct ITestSource : IUnknown {
    // Before connection: one or two output pins ("out" and "out2").
    STDMETHOD(SetPinCount)(int pins) PURE;
    STDMETHOD(SetMediaType)(int pin, const AM_MEDIA_TYPE* mt) PURE;
    // A sample to deliver: its bytes, times (used when `flags` has
    // AM_SAMPLE_TIMEVALID, the stop with AM_SAMPLE_STOPVALID), sync point,
    // preroll and discontinuity flags, and a media type carried with it.
    STDMETHOD(AddSample)(int pin, const BYTE* data, LONG length, REFERENCE_TIME start, REFERENCE_TIME stop,
                         DWORD flags, const AM_MEDIA_TYPE* mt) PURE;
    STDMETHOD(SetDuration)(REFERENCE_TIME duration) PURE;
};

struct ITestCapture : IUnknown {
    // The record, one line each: "S <length> <start> <stop> <flags> <first byte>"
    // for a sample (flags of AM_SAMPLE2_PROPERTIES, hex), "EOS", "BF", "EF",
    // "NS <start> <stop>". Copies at most `cb` bytes; returns the length.
    STDMETHOD_(LONG, GetLog)(char* buf, LONG cb) PURE;
    STDMETHOD(ClearLog)() PURE;
    // While holding, every rendered sample is kept (its reference held).
    STDMETHOD(SetHold)(BOOL hold) PURE;
    STDMETHOD(ReleaseHeld)() PURE;
};
}
