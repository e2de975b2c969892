// The image sink (see image_sink.h).
#include "still_capture_writer/image_sink.h"

#include <cstring>
#include <new>

namespace {

// Writes IJPG and RAW2 pictures that reach a DirectShow renderer to a named file, each one
// replacing the last. CheckMediaType settles the subtype and picture size at connection,
// SetFileName stores the name, and DoRenderSample does the work for a sample. Such a sample holds
// not the picture but an 8-byte descriptor, which is resolved through tiled memory; the bytes then
// go out through a CFileStream opened and dropped within the same call. The application learns the
// outcome from EC_IMAGE_SINK_PICTURE. A name must be set before the first picture, or that sample
// fails.
const AMOVIESETUP_MEDIATYPE kYuy2 = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
// This is registration data only: it names YUY2, while CheckMediaType decides what really connects
// and goes by kAccepted.
const AMOVIESETUP_PIN kPin = {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, u"Input", 1, &kYuy2};

// The accepted types, in index order; only the last two are written.
const GUID* const kAccepted[8] = {&MEDIASUBTYPE_YVYU_SINK, &MEDIASUBTYPE_YUY2,  &MEDIASUBTYPE_UYVY,
                                  &MEDIASUBTYPE_RGB565,    &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32,
                                  &MEDIASUBTYPE_IJPG,      &MEDIASUBTYPE_RAW2};

// Packs the thread's last error into a Win32-facility HRESULT: error 5 becomes 0x80070005. With no
// error recorded it returns E_FAIL, so a failed call can't come back as success. Call it before
// anything else that may change the last error.
HRESULT LastErrorResult() {
    DWORD e = GetLastError();
    return e ? HRESULT((e & 0xFFFF) | 0x80070000u) : E_FAIL;
}

}   // namespace

const AMOVIESETUP_FILTER g_ImageSinkSetup = {&CLSID_ImageSinkFilter, u"Image Sink Filter", 0x200000, 1, &kPin};

// ---- CFileStream ---------------------------------------------------------------------------

CFileStream* CFileStream::Open(LPCWSTR name, bool write, HRESULT* phr) {
    // Writing uses CREATE_ALWAYS, which empties an existing file at once, so open for writing only
    // when the new content is ready. Others may read the file meanwhile but not write it.
    HANDLE h = CreateFileW(name, write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, nullptr,
                           write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (phr) *phr = LastErrorResult();
        return nullptr;
    }
    auto* s = new (std::nothrow) CFileStream(h);
    if (!s) {
        // The stream's destructor closes the handle, but with no stream built it has to be closed
        // here.
        CloseHandle(h);
        if (phr) *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (phr) *phr = S_OK;
    return s;
}

CFileStream::~CFileStream() { CloseHandle(m_hFile); }

STDMETHODIMP CFileStream::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // Callers may ask for the base interfaces too; one IStream pointer serves all three.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISequentialStream) || IsEqualIID(iid, IID_IStream))
        return GetInterface(static_cast<IStream*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CFileStream::AddRef() { return ULONG(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CFileStream::Release() {
    // The count is kept in a local because the member is gone after the delete.
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return ULONG(n);
}

STDMETHODIMP CFileStream::Read(void* buf, ULONG cb, ULONG* read) {
    DWORD done = 0;
    if (!ReadFile(m_hFile, buf, cb, &done, nullptr)) return LastErrorResult();
    // At the end of the file this is a success with zero bytes, so callers must look at the count
    // to notice it.
    if (read) *read = done;
    return S_OK;
}

STDMETHODIMP CFileStream::Write(const void* buf, ULONG cb, ULONG* written) {
    DWORD done = 0;
    if (!WriteFile(m_hFile, buf, cb, &done, nullptr)) return LastErrorResult();
    // A short write still returns S_OK; DoRenderSample compares this count with the length it
    // asked for.
    if (written) *written = done;
    return S_OK;
}

STDMETHODIMP CFileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) {
    // Indexed by the STREAM_SEEK_ values: 0 from the start, 1 from the current position, 2 from
    // the end.
    static const DWORD methods[3] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (origin > 2) return STG_E_INVALIDFUNCTION;
    LONG high = LONG(move.QuadPart >> 32);
    // 0xFFFFFFFF is both the failure value and a valid low half of a position. Clearing the last
    // error first lets the test below tell them apart.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(m_hFile, LONG(move.QuadPart & 0xFFFFFFFF), &high, methods[origin]);
    if (low == 0xFFFFFFFFu && GetLastError() != NO_ERROR) return LastErrorResult();
    // SetFilePointer has put the high half of the new position in high: high 1 and low 0x10 give
    // 0x100000010.
    if (pos) pos->QuadPart = (uint64_t(uint32_t(high)) << 32) | low;
    return S_OK;
}

STDMETHODIMP CFileStream::Stat(STATSTG* stat, DWORD) {
    if (!stat) return E_POINTER;
    // Only the size is filled in; the rest stays zero, the name pointer included, so the caller
    // has no string to free.
    std::memset(stat, 0, sizeof *stat);
    DWORD high = 0;
    DWORD low = GetFileSize(m_hFile, &high);
    stat->cbSize.QuadPart = (uint64_t(high) << 32) | low;
    return S_OK;
}

// ---- the pin --------------------------------------------------------------------------------

CImageSinkInputPin::CImageSinkInputPin(CImageSinkFilter* filter, HRESULT* phr)
    : CRendererInputPin(filter, phr, u"Input") {}

STDMETHODIMP CImageSinkInputPin::GetAllocator(IMemAllocator** allocator) {
    if (allocator) *allocator = nullptr;
    return VFW_E_NO_ALLOCATOR;   // the upstream pin supplies it
}

// ---- CImageSinkFilter ---------------------------------------------------------------------

CUnknown* CImageSinkFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    NKDbgPrintfW(u"VK_IMAGE_SINK_FILTER:  +%S\n", "CImageSinkFilter::CreateInstance");
    HRESULT hr = S_OK;
    auto* f = new (std::nothrow) CImageSinkFilter(outer, &hr);
    // A failure noted by the constructor also ends here: the half-built filter is deleted and the
    // caller gets null with E_OUTOFMEMORY, whatever the first code was.
    if (!f || FAILED(hr)) {
        delete f;
        f = nullptr;
        hr = E_OUTOFMEMORY;
    }
    if (phr) *phr = hr;
    NKDbgPrintfW(u"DSHOW_VIDEOENC_QVD:  -%S Instance = 0x%x\n", "CImageSinkFilter::CreateInstance",
                 unsigned(uintptr_t(f)));
    return f;
}

CImageSinkFilter::CImageSinkFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseRenderer(CLSID_ImageSinkFilter, u"VK Image Sink Filter", outer, phr) {
    m_pInputPin = new (std::nothrow) CImageSinkInputPin(this, phr);
    if (!m_pInputPin && phr) *phr = E_OUTOFMEMORY;
}

CImageSinkFilter::~CImageSinkFilter() {
    if (m_pFile) m_pFile->Release();
    delete[] m_pFileName;
}

HRESULT CImageSinkFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    NKDbgPrintfW(u"CImageSinkFilter::NonDelegatingQueryInterface \n");
    // IFileSinkFilter2 extends IFileSinkFilter, so the same pointer answers for both.
    if (IsEqualIID(iid, IID_IFileSinkFilter2) || IsEqualIID(iid, IID_IFileSinkFilter))
        return GetInterface(static_cast<IFileSinkFilter2*>(this), out);
    if (IsEqualIID(iid, IID_IImageSinkControl)) return GetInterface(static_cast<IImageSinkControl*>(this), out);
    return CBaseRenderer::NonDelegatingQueryInterface(iid, out);
}

const AMOVIESETUP_FILTER* CImageSinkFilter::GetSetupData() { return &g_ImageSinkSetup; }

HRESULT CImageSinkFilter::CheckMediaType(const CMediaType* mt) {
    // S_FALSE is the refusal. A null type never enters the loop, keeps index at -1 and is refused
    // without being read.
    HRESULT hr = S_FALSE;
    int index = -1;
    for (int i = 0; i < 8 && mt; ++i)
        if (IsEqualGUID(mt->majortype, MEDIATYPE_Video) && IsEqualGUID(mt->subtype, *kAccepted[i])) index = i;
    if (index < 0) {
        NKDbgPrintfW(u"MMF_COMP_SINK_INPUT_PIN: CheckMediaType Types not accepted\n");
    } else {
        // Index and size are stored during the check itself, so a later proposal with a listed
        // subtype overwrites them. An unlisted subtype leaves them as they were.
        m_typeIndex = index;
        // A standard video info block (88 bytes) or a longer one gives the
        // picture size.
        if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && mt->pbFormat &&
            mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
            auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
            m_width = vih->bmiHeader.biWidth;
            // A negative height marks a top-down picture; only the magnitude is kept, so -48 gives
            // 48.
            m_height = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
            NKDbgPrintfW(u"CImageSinkFilter::DoRenderSample Resolution %d, %d\n", int(m_width), int(m_height));
            NKDbgPrintfW(u"MMF_COMP_SINK_INPUT_PIN: CheckMediaType Types accepted %d, %d\n", int(m_width),
                         int(m_height));
            hr = S_OK;
        } else {
            // A listed subtype without a usable format block gets this default size, yet hr stays
            // S_FALSE and the type is refused.
            m_width = 640;
            m_height = 480;
            NKDbgPrintfW(u"CImageSinkFilter::DoRenderSample Can't get Image resolution\n");
            NKDbgPrintfW(u"MMF_COMP_SINK_INPUT_PIN: CheckMediaType Types not accepted\n");
        }
    }
    NKDbgPrintfW(u"MMF_COMP_SINK_INPUT_PIN: -%S returned 0x%x\n", "CImageSinkFilter::CheckMediaType", unsigned(hr));
    return hr;
}

// Resolves the descriptor, checks it against its block and only then touches the file. Once the
// sample's pointer is obtained, each way out sends exactly one EC_IMAGE_SINK_PICTURE, with 1 for a
// complete file and 0 otherwise.
HRESULT CImageSinkFilter::DoRenderSample(IMediaSample* sample) {
    NKDbgPrintfW(u"CImageSinkFilter::DORENDERSAMPLE \n");
    BYTE* buffer = nullptr;
    HRESULT hr = sample->GetPointer(&buffer);
    if (FAILED(hr) || !buffer) {
        if (SUCCEEDED(hr)) hr = E_POINTER;
        NKDbgPrintfW(u"CImageSinkFilter::DoRenderSample error while getting sample pointer, 0x%x\n", unsigned(hr));
        return hr;
    }
    const GUID& sub = m_pInputPin->CurrentMediaType().subtype;
    if (!IsEqualGUID(sub, MEDIASUBTYPE_IJPG) && !IsEqualGUID(sub, MEDIASUBTYPE_RAW2)) {
        // Not a picture to keep: the file written for the previous one stays.
        NotifyEvent(EC_IMAGE_SINK_PICTURE, 0, 0);
        return S_OK;
    }
    const LONG length = sample->GetActualDataLength();
    BYTE* picture = nullptr;
    // The actual data length is the picture's length, not the descriptor's, so room for the two
    // 32-bit words is checked against the buffer size.
    if (sample->GetSize() >= 8 && length >= 0) {
        uint32_t addr, offset;
        std::memcpy(&addr, buffer, 4);
        std::memcpy(&offset, buffer + 4, 4);
        TiledMemoryClient* tiled = TiledMemoryOpen();
        BYTE info[PRQ_MAP1D_INFO_SIZE] = {};
        if (tiled && TiledMemoryMap1D(tiled, addr, info)) {
            uint32_t cpu, block;
            std::memcpy(&cpu, info + PRQ_MAP1D_CPU, 4);
            std::memcpy(&block, info + PRQ_MAP1D_SIZE, 4);
            // For a nonzero block size the offset is tested first so that the subtraction can't
            // wrap, and offset plus length is never summed. In a block of 100 bytes, offset 37
            // leaves room for 63.
            if (!block || (offset <= block && uint32_t(length) <= block - offset))
                picture = reinterpret_cast<BYTE*>(uintptr_t(cpu)) + offset;
        }
        TiledMemoryClose(tiled);
    }
    if (!picture) {
        NKDbgPrintfW(u"CImageSinkFilter::DoRenderSample picture not in a live tiled block\n");
        NotifyEvent(EC_IMAGE_SINK_PICTURE, 0, 0);
        return E_FAIL;
    }
    // Opening empties the file, so it waits until a picture has been found; the earlier returns
    // leave the previous file intact.
    if (m_pFile) m_pFile->Release();
    m_pFile = m_pFileName ? CFileStream::Open(m_pFileName, true, &hr) : nullptr;
    if (!m_pFile) {
        // Open sets hr when it fails, but with no name it was never called and hr still holds the
        // success from GetPointer.
        if (!m_pFileName) hr = E_FAIL;
        NKDbgPrintfW(u"CImageSinkFilter::DoRenderSample Can't create the JPG file\n");
        NotifyEvent(EC_IMAGE_SINK_PICTURE, 0, 0);
        return hr;
    }
    ULONG written = 0;
    hr = m_pFile->Write(picture, ULONG(length), &written);
    // The stream is given up before the event goes out, so the filter no longer holds it when the
    // application reacts.
    m_pFile->Release();
    m_pFile = nullptr;
    if (SUCCEEDED(hr) && written == ULONG(length)) {
        NotifyEvent(EC_IMAGE_SINK_PICTURE, 1, 0);
        return S_OK;
    }
    NotifyEvent(EC_IMAGE_SINK_PICTURE, 0, 0);
    return E_FAIL;
}

STDMETHODIMP CImageSinkFilter::SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE*) {
    NKDbgPrintfW(u"CImageSinkFilter::SetFileName \n");
    if (!file) return E_POINTER;
    // The copy is made before the old name is freed, so running out of memory keeps the old name.
    // The name is not tried here; one that can't be created shows up at the next picture.
    WCHAR* copy = DShowStrDup(file);
    if (!copy) return E_OUTOFMEMORY;
    CAutoLock l(&m_InterfaceLock);
    delete[] m_pFileName;
    m_pFileName = copy;
    return S_OK;
}

STDMETHODIMP CImageSinkFilter::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) {
    NKDbgPrintfW(u"CImageSinkFilter::GetCurFile \n");
    if (!file) return E_POINTER;
    CAutoLock l(&m_InterfaceLock);
    *file = nullptr;
    if (mt) std::memset(mt, 0, sizeof *mt);
    // No name yet is S_FALSE with a null string, not an error.
    if (!m_pFileName) return S_FALSE;
    *file = DShowTaskStrDup(m_pFileName);
    return *file ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CImageSinkFilter::SetMode(DWORD flags) {
    m_mode = flags;
    return S_OK;
}

STDMETHODIMP CImageSinkFilter::GetMode(DWORD*) { return S_OK; }

STDMETHODIMP CImageSinkFilter::GetCaptureFile(LPOLESTR*) {
    NKDbgPrintfW(u"CImageSinkFilter::GetCurFile: Not Implemented \n");
    return S_OK;
}
