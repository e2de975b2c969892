// Objects, IUnknown, the worker thread and media types.
#include <cstring>

#include "dshow/baseclasses.h"

namespace {
// Raised and lowered by CBaseObject's constructor and destructor, and read by
// DShowDllCanUnloadNow.
LONG g_cActiveObjects = 0;
}

LONG DShowActiveObjects() { return g_cActiveObjects; }

// The copy comes from new[], so its owner must use delete[]. Null stays null, unlike in
// DShowTaskStrDup.
WCHAR* DShowStrDup(LPCWSTR s) {
    if (!s) return nullptr;
    size_t n = wcslen(s) + 1;
    WCHAR* d = new WCHAR[n];
    std::memcpy(d, s, n * sizeof(WCHAR));
    return d;
}

// For strings handed to COM callers, who free them with CoTaskMemFree. Null becomes an empty
// string, so a null result can only mean out of memory.
LPWSTR DShowTaskStrDup(LPCWSTR s) {
    if (!s) s = u"";
    size_t n = wcslen(s) + 1;
    auto* d = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
    if (d) std::memcpy(d, s, n * sizeof(WCHAR));
    return d;
}

CBaseObject::CBaseObject(LPCWSTR name) : m_pName(name) { InterlockedIncrement(&g_cActiveObjects); }
CBaseObject::~CBaseObject() { InterlockedDecrement(&g_cActiveObjects); }

// The count starts at zero, so the creator has to take the first reference. Without an outer
// object, m_pUnknown points at the object's own inner unknown, so it is never null.
CUnknown::CUnknown(LPCWSTR name, LPUNKNOWN outer, HRESULT*) : CBaseObject(name), m_cRef(0) {
    m_inner.self = this;
    m_pUnknown = outer ? outer : &m_inner;
}

// End of the query chain: derived classes test their own interfaces first and then fall back to
// this. IUnknown is answered with the inner unknown, not the outer one.
HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown)) {
        *out = &m_inner;
        NonDelegatingAddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return ULONG(InterlockedIncrement(&m_cRef)); }

// Destroys the object when the count reaches zero. With the count reset to 1, an AddRef and
// Release pair inside a destructor goes 1, 2, 1 and does not delete twice.
ULONG CUnknown::NonDelegatingRelease() {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) {
        m_cRef = 1;   // a release during destruction does not come back here
        delete this;
        return 0;
    }
    // n is not zero here, so this only turns a negative count into 1. Zero is returned solely when
    // the object was destroyed.
    return ULONG(n > 0 ? n : 1);
}

// Stores the pointer and takes the caller's reference on it. iface must not be null.
HRESULT GetInterface(LPUNKNOWN iface, void** out) {
    if (!out) return E_POINTER;
    *out = iface;
    iface->AddRef();
    return S_OK;
}

// ---- CAMThread -------------------------------------------------------------------------

CAMThread::CAMThread(HRESULT* phr) {
    // Only failure is written, so an error already in *phr is not replaced by success.
    if (phr && (!static_cast<HANDLE>(m_EventSend) || !static_cast<HANDLE>(m_EventComplete))) *phr = E_OUTOFMEMORY;
}

// Close waits without limit, so the worker must have been told to leave ThreadProc before the
// object is destroyed.
CAMThread::~CAMThread() { Close(); }

DWORD CAMThread::InitialThreadProc(LPVOID arg) { return static_cast<CAMThread*>(arg)->ThreadProc(); }

// One worker at a time: a further call returns FALSE until Close has cleared the handle.
BOOL CAMThread::Create() {
    CAutoLock l(&m_AccessLock);
    if (ThreadExists()) return FALSE;
    m_hThread = CreateThread(nullptr, 0, InitialThreadProc, this, 0, nullptr);
    return m_hThread != nullptr;
}

// Hands one request to the worker and blocks until it calls Reply. Holding the access lock
// throughout keeps requests from overlapping in the shared parameter and result fields. The worker
// must not call this itself, as it would wait for its own reply.
DWORD CAMThread::CallWorker(DWORD request) {
    CAutoLock l(&m_AccessLock);
    if (!ThreadExists()) return DWORD(E_FAIL);
    // Written before the event is set, so the worker finds the new value when it wakes.
    m_dwParam = request;
    m_EventSend.Set();
    m_EventComplete.Wait();
    return m_dwReturnVal;
}

DWORD CAMThread::GetRequest() {
    m_EventSend.Wait();
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* request) {
    // Looks without taking: the event stays set for GetRequest.
    if (WaitForSingleObject(m_EventSend, 0) != WAIT_OBJECT_0) return FALSE;
    m_EventSend.Set();
    if (request) *request = m_dwParam;
    return TRUE;
}

void CAMThread::Reply(DWORD value) {
    // Stored before signalling, because CallWorker reads it as soon as its wait ends.
    m_dwReturnVal = value;
    m_EventComplete.Set();
}

void CAMThread::Close() {
    // The atomic swap gives the handle to one caller only, so two simultaneous calls cannot both
    // close it. Nothing here asks the worker to stop.
    HANDLE t = InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_hThread), nullptr);
    if (t) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
}

// ---- media types --------------------------------------------------------------------------

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    // Clearing the fields afterwards makes a second call on the same structure do nothing.
    if (mt.cbFormat && mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

// For structures that were themselves allocated with CoTaskMemAlloc, such as those from
// CreateMediaType. Use FreeMediaType for one on the stack or inside an object.
void DeleteMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    FreeMediaType(*mt);
    CoTaskMemFree(mt);
}

// Deep copy. Whatever dst held is overwritten without being freed, so it must be empty or
// uninitialised; CMediaType::Set frees it first.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    *dst = *src;
    if (src->cbFormat && src->pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
        if (!dst->pbFormat) {
            dst->cbFormat = 0;
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    } else {
        // A length without a pointer, or a pointer without a length, is copied as no format block
        // at all.
        dst->cbFormat = 0;
        dst->pbFormat = nullptr;
    }
    // The structure copy duplicated the pointer, so the new holder needs its own reference.
    if (dst->pUnk) dst->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) return nullptr;
    if (FAILED(CopyMediaType(mt, src))) {
        CoTaskMemFree(mt);
        return nullptr;
    }
    return mt;
}

CMediaType::CMediaType() { InitMediaType(); }
CMediaType::CMediaType(const GUID* major) {
    InitMediaType();
    majortype = *major;
}
CMediaType::CMediaType(const AM_MEDIA_TYPE& mt) {
    // Set frees the old contents first, so the fields must be cleared before it runs or it would
    // free garbage pointers.
    InitMediaType();
    Set(mt);
}
CMediaType::CMediaType(const CMediaType& mt) : AM_MEDIA_TYPE() {
    InitMediaType();
    Set(mt);
}
CMediaType::~CMediaType() { FreeMediaType(*this); }
CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt) {
    Set(mt);
    return *this;
}
// Needed because a memberwise copy would leave two objects freeing the same format block.
CMediaType& CMediaType::operator=(const CMediaType& mt) {
    Set(mt);
    return *this;
}

// Sample size, the flags and pUnk are not compared, so types differing only there are equal. The
// zero-length test keeps memcmp away from null format pointers.
bool CMediaType::operator==(const CMediaType& mt) const {
    return IsEqualGUID(majortype, mt.majortype) && IsEqualGUID(subtype, mt.subtype) &&
           IsEqualGUID(formattype, mt.formattype) && cbFormat == mt.cbFormat &&
           (cbFormat == 0 || std::memcmp(pbFormat, mt.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& mt) {
    // Without this, self-assignment would free the format block it is about to copy.
    if (&mt == this) return S_OK;
    FreeMediaType(*this);
    return CopyMediaType(this, &mt);
}

// Overwrites the fields without freeing anything, so it is only for an object that owns no format
// block.
void CMediaType::InitMediaType() {
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

// A buffer of the right length is returned with its contents intact; otherwise the new one is
// uninitialised.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (cbFormat == length && pbFormat) return pbFormat;
    BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!p) return nullptr;
    // Freed only once the new block exists, so a failed allocation leaves the type unchanged.
    if (cbFormat && pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = p;
    cbFormat = length;
    return p;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!p) return nullptr;
    if (cbFormat && pbFormat) {
        // Growing from 40 to 60 bytes keeps 40 and leaves 20 uninitialised; shrinking from 60 to
        // 40 keeps the first 40.
        std::memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
        CoTaskMemFree(pbFormat);
    }
    pbFormat = p;
    cbFormat = length;
    return p;
}

void CMediaType::ResetFormatBuffer() {
    if (cbFormat && pbFormat) CoTaskMemFree(pbFormat);
    cbFormat = 0;
    pbFormat = nullptr;
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
    if (!AllocFormatBuffer(length)) return FALSE;
    std::memcpy(pbFormat, format, length);
    return TRUE;
}

// A GUID_NULL field in partial matches anything. The format block is compared only when partial
// names a format type, and then it must match byte for byte.
BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(majortype, partial->majortype)) return FALSE;
    if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(subtype, partial->subtype)) return FALSE;
    if (!IsEqualGUID(partial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, partial->formattype)) return FALSE;
        if (cbFormat != partial->cbFormat) return FALSE;
        if (cbFormat && std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0) return FALSE;
    }
    return TRUE;
}

// The subtype is not considered: a type with a major type and format type but no subtype counts as
// complete, and AgreeMediaType then tries it directly.
BOOL CMediaType::IsPartiallySpecified() const {
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}
