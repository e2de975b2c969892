// The class and interface of the runtime's test server.
#pragma once
#include "com/com.h"

inline constexpr CLSID CLSID_TestCounter = {0x6F1C5A10, 0x2B7D, 0x4E8A, {0x9C, 0x11, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
inline constexpr IID IID_ITestCounter = {0x6F1C5A11, 0x2B7D, 0x4E8A, {0x9C, 0x11, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};

struct ITestCounter : IUnknown {
    STDMETHOD_(ULONG, Next)() PURE;
    STDMETHOD(Name)(BSTR* out) PURE;
};
