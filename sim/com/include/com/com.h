// Our declarations of the component object runtime: GUIDs, HRESULTs,
// IUnknown, class factories, streams, BSTR and VARIANT, and the runtime's
// functions (one multithreaded apartment, in-process servers only).
#pragma once
#include "wince/platform.h"

// Data1 to Data3 are integers in the machine's byte order while Data4 is plain bytes, so the 16
// bytes in memory need not follow the order of the printed form.
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID, IID, CLSID;
// These are references, so callers pass the GUID itself, not its address.
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef CLSID* LPCLSID;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// To the compiler this is the same type as LPOLESTR, but a BSTR carries its byte length just
// before the first character. Only a pointer from SysAllocString or SysAllocStringLen may go to
// SysStringLen or SysFreeString.
typedef OLECHAR* BSTR;
typedef LONG DISPID;
typedef DWORD LCID;
typedef WORD VARTYPE;
typedef int16_t VARIANT_BOOL;
// Both views share the same 8 bytes. On a little-endian machine a QuadPart of 0x100000002 reads as
// LowPart 2 and HighPart 1.
typedef union _ULARGE_INTEGER {
    struct { DWORD LowPart; DWORD HighPart; } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER;

// Compares field by field. IID and CLSID are the same type as GUID, so this one function serves
// the macros and operators below as well.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; i++)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

// ---- HRESULTs -------------------------------------------------------------
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
// Tests the sign only: codes from 0x80000000 up turn negative in the cast and count as failures.
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define S_OK ((HRESULT)0)
// Positive, so SUCCEEDED holds for it. Code that must tell it from S_OK has to compare with S_OK
// directly, as CoFreeUnusedLibraries does with a server's answer.
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_ABORT ((HRESULT)0x80004004u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_PENDING ((HRESULT)0x8000000Au)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)
// Codes of the form 0x8007xxxx carry a Win32 error number in the low 16 bits, here 5.
#define E_ACCESSDENIED ((HRESULT)0x80070005u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001u)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111u)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0u)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3u)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8u)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106u)

// ---- interfaces -------------------------------------------------------------
#define STDMETHODCALLTYPE
// Used as STDMETHOD(Name)(arguments), so the macro ends right after the name and the argument list
// follows it.
#define STDMETHOD(m) virtual HRESULT STDMETHODCALLTYPE m
#define STDMETHOD_(t, m) virtual t STDMETHODCALLTYPE m
// For definitions outside the class, where the word virtual is not allowed.
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(t) t STDMETHODCALLTYPE
#define PURE = 0
// C linkage keeps the exported name undecorated, so GetProcAddress can find a server's entry
// points by their plain names.
#define STDAPI extern "C" HRESULT

extern "C++" {
// The order of these methods fixes their vtable slots for every interface derived from it, so it
// must not change. There is no virtual destructor: an object is given up through Release, not by
// deleting an interface pointer.
struct IUnknown {
    // By COM's rules a successful call hands back a pointer with a reference already added, which
    // the caller must Release.
    STDMETHOD(QueryInterface)(REFIID iid, void** out) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
    // A non-null outer asks for aggregation. CoCreateInstance lets that through only when iid is
    // IID_IUnknown.
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** out) PURE;
    STDMETHOD(LockServer)(BOOL lock) PURE;
};

struct ISequentialStream : IUnknown {
    STDMETHOD(Read)(void* buf, ULONG bytes, ULONG* done) PURE;
    STDMETHOD(Write)(const void* buf, ULONG bytes, ULONG* done) PURE;
};

typedef struct tagSTATSTG {
    // By COM's rules the caller frees this with CoTaskMemFree; STATFLAG_NONAME asks Stat to leave
    // the name out.
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
} STATSTG;
#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u
#define STGTY_STREAM 2u
#define STATFLAG_DEFAULT 0u
#define STATFLAG_NONAME 1u

struct IStream : ISequentialStream {
    // The move is signed, so a stream can be moved backwards from its current position or its end.
    STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) PURE;
    STDMETHOD(SetSize)(ULARGE_INTEGER size) PURE;
    STDMETHOD(CopyTo)(IStream* to, ULARGE_INTEGER bytes, ULARGE_INTEGER* read, ULARGE_INTEGER* written) PURE;
    STDMETHOD(Commit)(DWORD flags) PURE;
    STDMETHOD(Revert)() PURE;
    STDMETHOD(LockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD type) PURE;
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD type) PURE;
    STDMETHOD(Stat)(STATSTG* stat, DWORD flags) PURE;
    STDMETHOD(Clone)(IStream** out) PURE;
};

// ---- VARIANT ------------------------------------------------------------------
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_UI4 = 19,
    VT_INT = 22,
    VT_UINT = 23,
};
// All 16 bits are set, so a test against 1 fails; compare with VARIANT_FALSE instead.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
struct IDispatch;
typedef struct tagVARIANT {
    // Tells which union member holds the value, and whether VariantClear has something to free or
    // release.
    VARTYPE vt;
    // With vt these fill 8 bytes, which puts the union at offset 8.
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONG lVal;
        BYTE bVal;
        int16_t iVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        LONGLONG llVal;
    };
} VARIANT, VARIANTARG;

// ---- IDispatch (declarations) -----------------------------------------------------
struct ITypeInfo;
typedef struct tagDISPPARAMS {
    // By convention the arguments are stored last to first, so rgvarg[0] is the rightmost one.
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;
typedef struct tagEXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
    HRESULT scode;
} EXCEPINFO;
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
struct IDispatch : IUnknown {
    STDMETHOD(GetTypeInfoCount)(UINT* count) PURE;
    STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) PURE;
    STDMETHOD(GetIDsOfNames)(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) PURE;
    STDMETHOD(Invoke)(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* arg_err) PURE;
};
}

extern "C++" {
// Inline gives the whole program one definition of each IID, although many sources include this
// header.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

// ---- the runtime --------------------------------------------------------------------
#define COINIT_MULTITHREADED 0x0u
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
// Contains both in-process bits (0x17 & 0x3 is 0x3), so CoGetClassObject accepts it even though it
// runs in-process servers only.
#define CLSCTX_ALL 0x17u

// S_OK and S_FALSE both count as an initialisation on the calling thread, and each needs its own
// CoUninitialize there.
WINCE_API HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
WINCE_API void CoUninitialize();
WINCE_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* out);
WINCE_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID server_info, REFIID iid, LPVOID* out);
WINCE_API void CoFreeUnusedLibraries();
WINCE_API LPVOID CoTaskMemAlloc(SIZE_T bytes);
WINCE_API LPVOID CoTaskMemRealloc(LPVOID mem, SIZE_T bytes);
WINCE_API void CoTaskMemFree(LPVOID mem);
WINCE_API HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID out);
// Needs room for 39 characters, the terminator included, and returns 0 when chars is smaller.
WINCE_API int StringFromGUID2(REFGUID guid, LPOLESTR out, int chars);
WINCE_API BSTR SysAllocString(const OLECHAR* s);
WINCE_API BSTR SysAllocStringLen(const OLECHAR* s, UINT chars);
WINCE_API UINT SysStringLen(BSTR s);
WINCE_API UINT SysStringByteLen(BSTR s);
WINCE_API void SysFreeString(BSTR s);
WINCE_API void VariantInit(VARIANT* v);
WINCE_API HRESULT VariantClear(VARIANT* v);
WINCE_API HRESULT CreateStreamOnHGlobal(HGLOBAL mem, BOOL delete_on_release, IStream** out);
WINCE_API HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* out);

// What an in-process server exports.
typedef HRESULT (*DLLGETCLASSOBJECT_PROC)(REFCLSID, REFIID, LPVOID*);
// S_OK means the server may be unloaded now; any other answer keeps it loaded.
typedef HRESULT (*DLLCANUNLOADNOW_PROC)();
typedef HRESULT (*DLLREGISTERSERVER_PROC)();
