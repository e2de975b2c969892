// The raw video source.
#include "yuv_file_reader/raw_video_source.h"

#include <new>

namespace {

// Cuts a file of bare frames into samples of one frame each, with nothing but the application's
// settings to go by. SetFrameSize and then SetColorSpace must come first, since the second
// computes the frame size that the buffers, Index and Deliver rely on. Index refuses a setup that
// could not yield a frame. CRawVideoParser::Run starts the input pin's streaming, and Deliver
// reads frame after frame from the start of the file until less than one is left.
const ParserTraits kTraits = {
    &CLSID_RawVideoSourceFilter, u"DSHOW-RAWVIDEO_SOURCE_FILTER", 0, 0, 0,
    true, false, false, true, false, false, false, false, false, false, false, E_FAIL};

const AMOVIESETUP_MEDIATYPE kIn[] = {{&MEDIATYPE_Stream, &RawVideoSubtypeA}, {&MEDIATYPE_Stream, &RawVideoSubtypeB}};
const AMOVIESETUP_MEDIATYPE kOut[] = {{&MEDIATYPE_Video, &RawVideoSubtypeA}, {&MEDIATYPE_Video, &RawVideoSubtypeB}};
const AMOVIESETUP_PIN kPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, u"Output", 2, kIn},
                                 {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, u"Input", 2, kOut}};

// A colour space's frame size (false: not in the table) and output subtype.
bool FrameOf(DWORD cs, DWORD w, DWORD h, DWORD* size, const GUID** subtype) {
    const uint64_t px = uint64_t(w) * h;
    uint64_t n;
    *subtype = nullptr;
    switch (cs) {
        case MAKEFOURCC('N', 'V', '1', '2'): n = px * 3 / 2, *subtype = &MEDIASUBTYPE_NV12; break;
        case MAKEFOURCC('Y', 'U', 'Y', '2'): n = px * 2, *subtype = &MEDIASUBTYPE_YUY2; break;
        case MAKEFOURCC('U', 'Y', 'V', 'Y'): n = px * 2, *subtype = &MEDIASUBTYPE_UYVY; break;
        case kRawVideoRgb565: n = px * 2, *subtype = &MEDIASUBTYPE_RGB565; break;
        case MAKEFOURCC('I', 'Y', 'U', 'V'):
        case MAKEFOURCC('I', '4', '2', '0'): n = px * 3 / 2; break;   // planar 4:2:0, as NV12
        case MAKEFOURCC('R', 'G', 'B', '2'):
        case MAKEFOURCC('B', 'G', 'R', '2'): n = px * 3, *subtype = &MEDIASUBTYPE_RGB24; break;
        case MAKEFOURCC('R', 'G', 'B', 'A'):
        case MAKEFOURCC('B', 'G', 'R', 'A'): n = px * 4, *subtype = &MEDIASUBTYPE_RGB32; break;
        case MAKEFOURCC('A', 'Y', 'U', 'V'):
        case MAKEFOURCC('V', 'U', 'Y', 'A'): n = px * 4; break;
        default: return false;
    }
    *size = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(n);
    return true;
}

}  // namespace

const AMOVIESETUP_FILTER g_RawVideoSourceSetup = {&CLSID_RawVideoSourceFilter, u"DSHOW-RAWVIDEO_SOURCE_FILTER",
                                                  0x200000, 2, kPins};

const ParserTraits& RawVideoFormat::Traits() const { return kTraits; }

HRESULT RawVideoFormat::InputTypeAt(int position, CMediaType* mt) {
    // This is a success code, so a caller listing types must compare with S_OK and not use
    // SUCCEEDED.
    if (position < 0 || position > 1) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Stream);
    mt->SetSubtype(position == 0 ? &RawVideoSubtypeA : &RawVideoSubtypeB);
    return S_OK;
}

HRESULT RawVideoFormat::OutputTypeAt(int position, CMediaType* mt) {
    if (position > 1) {
        NKDbgPrintfW(u"YUV_FILE_READER[COutputPin::GetMediaType]: Bad Output pin index iPosition=%d.\r\n", position);
        return VFW_S_NO_MORE_ITEMS;
    }
    DWORD size = 0;
    const GUID* sub = nullptr;
    // The result can be ignored: an unknown colour space leaves sub null, and the subtype then
    // falls back to the stream kind for this position. With a known subtype both positions offer
    // the same one.
    FrameOf(m_colourSpace, m_width, m_height, &size, &sub);
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(sub ? sub : position == 0 ? &RawVideoSubtypeA : &RawVideoSubtypeB);
    mt->SetFormatType(&FORMAT_VideoInfo);
    // The platform's 1128-byte video info block: the header and room for a palette.
    BYTE block[1128] = {};
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
    BITMAPINFOHEADER& bi = vih->bmiHeader;
    bi.biSize = 40;
    bi.biWidth = LONG(m_width);
    bi.biHeight = LONG(m_height);
    bi.biPlanes = 1;
    bi.biBitCount = 12;
    // Rows are rounded up to whole 32-bit units: 100 pixels at 12 bits are 1200 bits, rounded to
    // 1216, or 152 bytes. The arithmetic is 64-bit so that the image size can be capped before it
    // is narrowed.
    const uint64_t stride = ((uint64_t(m_width) * bi.biBitCount + 31) & ~uint64_t(31)) / 8;
    const uint64_t image = stride * m_height;
    bi.biSizeImage = image > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(image);
    mt->SetFormat(block, sizeof block);
    mt->SetSampleSize(bi.biSizeImage);
    return S_OK;
}

// Works from the stored width and height, so a later SetFrameSize has no effect on the buffers
// until this is called again. A code not in the table keeps the previous frame size. Until the
// first call the buffer counts are zero.
void RawVideoFormat::SetColorSpace(DWORD cs) {
    m_colourSpace = cs;
    DWORD size = 0;
    const GUID* sub = nullptr;
    if (FrameOf(cs, m_width, m_height, &size, &sub)) m_frameSize = size;
    m_outputSize = m_frameSize;
    m_outputBuffers = m_readerBuffers = 4;
    NKDbgPrintfW(u"YUV_FILE_READER: Frame width, height=(%dx%d) buffer size(%d)\r\n", int(m_width), int(m_height),
                 int(m_outputSize));
    NKDbgPrintfW(u"YUV_FILE_READER: No. of buffers=%d\r\n", int(m_readerBuffers));
    NKDbgPrintfW(u"YUV_FILE_READER: FOURCC Color Space=%d\r\n", int(cs));
}

HRESULT RawVideoFormat::Index(CInputPin* pin, uint32_t* frames, uint64_t* duration_ms) {
    // Nothing in the file describes it: the worker reads frames to the end.
    *frames = 0;
    *duration_ms = 0;
    // A stream that would never deliver a frame is no stream: no frame size,
    // one that no sample can hold, or a file shorter than one frame.
    if (m_frameSize == 0 || m_frameSize > kRawVideoMaxFrame) {
        NKDbgPrintfW(u"YUV_FILE_READER: Frame size %u cannot be delivered\r\n", unsigned(m_frameSize));
        return E_FAIL;
    }
    // Compared as 64-bit values, so files over 4 GB are measured correctly.
    if (uint64_t(pin->FileLength()) < m_frameSize) {
        NKDbgPrintfW(u"YUV_FILE_READER: The file holds no whole frame of %u bytes\r\n", unsigned(m_frameSize));
        return E_FAIL;
    }
    return S_OK;
}

// Sends frames until the file ends, a command arrives or a step fails. Position and remainder are
// locals, so a new call starts again at the first frame unless the end was reached before.
void RawVideoFormat::Deliver(CInputPin* pin) {
    if (m_endOfStream) return;
    COutputPin* out = pin->Parser()->Output();
    uint64_t position = 0;
    uint64_t remaining = uint64_t(pin->FileLength());
    bool first = true;
    for (;;) {
        // Checked before each frame, so a waiting command is noticed between frames and not only
        // at the end of the file.
        if (pin->CommandPending()) return;
        IMediaSample* s = nullptr;
        // This can wait until downstream gives a buffer back, which paces the loop.
        const HRESULT got = out->GetDeliveryBuffer(&s, nullptr, nullptr, 0);
        if (FAILED(got) || !s) {
            pin->AbortDelivery(FAILED(got) ? got : E_POINTER);
            return;
        }
        if (first) s->SetDiscontinuity(TRUE);
        first = false;
        // Checked before the read, since ReadAt fills a whole frame straight into this buffer.
        if (s->GetSize() < LONG(m_frameSize)) {
            // The downstream buffers cannot hold a frame: nothing can ever be delivered.
            s->Release();
            pin->AbortDelivery(VFW_E_BUFFER_OVERFLOW);
            return;
        }
        // With 460800-byte frames, a file of 1000000 bytes gives two samples and leaves 78400
        // bytes, which end the stream. The zero test stops a loop that would otherwise never use
        // up the file.
        if (m_frameSize == 0 || remaining < m_frameSize) {
            // A final partial frame is never delivered.
            m_endOfStream = true;
            s->Release();
            pin->FinishDelivery();
            return;
        }
        BYTE* p = nullptr;
        s->GetPointer(&p);
        if (pin->ReadAt(LONGLONG(position), LONG(m_frameSize), p) != S_OK) {
            s->Release();
            return;
        }
        // IRawVideoConfig carries no frame rate, so each frame gets the same fixed times.
        REFERENCE_TIME a = 0, b = 65535;
        s->SetTime(&a, &b);
        s->SetActualDataLength(LONG(m_frameSize));
        if (pin->Parser()->IsStopped() || pin->Flushing()) {
            s->Release();   // stopped or flushing: the sample is dropped
            return;
        }
        if (out->DeliverBuffer(s) != S_OK) return;   // the queue took the sample's reference
        position += m_frameSize;
        remaining -= m_frameSize;
    }
}

CUnknown* CRawVideoParser::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CRawVideoParser(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

HRESULT CRawVideoParser::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IRawVideoConfig)) return GetInterface(static_cast<IRawVideoConfig*>(this), out);
    return CParser::NonDelegatingQueryInterface(iid, out);
}

STDMETHODIMP CRawVideoParser::Run(REFERENCE_TIME start) {
    const HRESULT hr = CParser::Run(start);
    if (FAILED(hr)) return hr;
    // The base class goes first, and its failure starts nothing. A worker already in state 1 is
    // left alone.
    if (Input()->IsConnected() && Input()->WorkerState() != 1) Input()->StartStreaming();
    return hr;
}

// Takes effect only with the next SetColorSpace, which recomputes the frame size.
STDMETHODIMP CRawVideoParser::SetFrameSize(DWORD width, DWORD height) {
    Raw()->SetFrameSize(width, height);
    return S_OK;
}

STDMETHODIMP CRawVideoParser::SetColorSpace(DWORD colour_space) {
    Raw()->SetColorSpace(colour_space);
    return S_OK;
}
