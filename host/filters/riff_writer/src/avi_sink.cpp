// The AVI sink filter and its two input pins (see avi_sink.h).
#include <cstring>
#include <new>

#include "filters/source_media_types.h"
#include "riff_writer/avi_sink.h"

namespace {

constexpr GUID kMp4v = FourccGuid(MAKEFOURCC('m', 'p', '4', 'v'));
constexpr GUID kMjpg = FourccGuid(MAKEFOURCC('M', 'J', 'P', 'G'));
constexpr DWORD kNameChars = 260;

// CheckMediaType and BuildAviStreamInfo test for these same three type pairs in code of their own.
// A format added here must be added in both, or the pin refuses the connection or gets no stream
// in the file.
const AMOVIESETUP_MEDIATYPE kTypes[3] = {
    {&MEDIATYPE_Audio, &AacAudioSubtype}, {&MEDIATYPE_Video, &kMp4v}, {&MEDIATYPE_Video, &kMjpg}};
const AMOVIESETUP_PIN kPins[2] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, u"Output", 3, kTypes},
    {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, u"Output", 3, kTypes},
};

// The first character lands in the low byte, so "vids" becomes 0x73646976 and reads v, i, d, s
// again once the word is stored little-endian. The uint8_t casts keep a char above 0x7F from
// sign-extending over its neighbours.
uint32_t Fcc(const char* t) {
    return uint32_t(uint8_t(t[0])) | (uint32_t(uint8_t(t[1])) << 8) | (uint32_t(uint8_t(t[2])) << 16) |
           (uint32_t(uint8_t(t[3])) << 24);
}

// memcpy allows an address that is not a multiple of 4. The bytes are taken in host order, which
// is little-endian on Windows.
uint32_t LoadLE32(const BYTE* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool IsAac(const CMediaType* mt) {
    return IsEqualGUID(mt->majortype, MEDIATYPE_Audio) && IsEqualGUID(mt->subtype, AacAudioSubtype);
}
bool IsVideo(const CMediaType* mt, const GUID& sub) {
    return IsEqualGUID(mt->majortype, MEDIATYPE_Video) && IsEqualGUID(mt->subtype, sub);
}

}   // namespace

const AMOVIESETUP_FILTER g_AviSinkSetup = {&CLSID_AVISinkFilter, u"VK AVI SINK FILTER", 0x200000, 2, kPins};

// Turns a connected media type into the header fields that AviWriter::AddStream writes. The struct
// is cleared first, so a field not set below goes to the file as zero. False means that no stream
// can be made: the type is unknown, or the video format block is too short for a VIDEOINFOHEADER.
bool BuildAviStreamInfo(const CMediaType* mt, AviStreamInfo* info) {
    std::memset(info, 0, sizeof *info);
    if (IsVideo(mt, kMp4v) || IsVideo(mt, kMjpg)) {
        if (!mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return false;
        auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        const bool mjpg = IsVideo(mt, kMjpg);
        info->fccType = Fcc("vids");
        info->fccHandler = Fcc(mjpg ? "MJPG" : "MP4V");
        // The frame time exactly: scale = 100-ns units a frame, rate = units
        // a second (29.97 fps stays 10000000/333667).
        if (vih->AvgTimePerFrame > 0 && vih->AvgTimePerFrame <= 0xFFFFFFFFLL) {
            // The upper bound in the test keeps this cast lossless. At 25 fps the frame time is
            // 400000, and rate over scale gives 10000000 / 400000 = 25.
            info->dwScale = uint32_t(vih->AvgTimePerFrame);
            info->dwRate = 10000000;
        } else {
            info->dwScale = 1;
        }
        const BITMAPINFOHEADER& b = vih->bmiHeader;
        // A negative height marks a top-down bitmap. The file gets the magnitude, so -480 is
        // stored as 480.
        LONG h = b.biHeight < 0 ? -b.biHeight : b.biHeight;
        info->rcRight = int16_t(b.biWidth);
        info->rcBottom = int16_t(h);
        info->bmi.biSize = b.biSize;
        info->bmi.biWidth = b.biWidth;
        info->bmi.biHeight = h;
        info->bmi.biPlanes = b.biPlanes;
        info->bmi.biBitCount = b.biBitCount;
        // The stream's own code replaces whatever compression value the source had in its bitmap
        // header, so handler and format agree.
        info->bmi.biCompression = info->fccHandler;
        info->bmi.biSizeImage = b.biSizeImage;
        info->bmi.biXPelsPerMeter = b.biXPelsPerMeter;
        info->bmi.biYPelsPerMeter = b.biYPelsPerMeter;
        info->bmi.biClrUsed = b.biClrUsed;
        info->bmi.biClrImportant = b.biClrImportant;
        return true;
    }
    if (IsAac(mt)) {
        // The encoder's block: rate at 112 and channels at 120; a short
        // block gives them from its head. The object type is at 9 in both
        // (AAC-LC when the block has none).
        uint32_t rate = 0, channels = 0, objectType = 0;
        // The long layout is tested first because a long block would also pass the 7-byte test.
        // 124 is the end of the channel word: 120 + 4.
        if (mt->pbFormat && mt->cbFormat >= 124) {
            rate = LoadLE32(mt->pbFormat + 112);
            channels = LoadLE32(mt->pbFormat + 120);
        } else if (mt->pbFormat && mt->cbFormat >= 7) {
            // Short layout: a 32-bit rate at 0 and a single channel byte at 6, hence the minimum
            // of 7 bytes.
            rate = LoadLE32(mt->pbFormat);
            channels = mt->pbFormat[6];
        }
        if (mt->pbFormat && mt->cbFormat >= 10) objectType = mt->pbFormat[9];
        // The value has to fit the 5-bit field of the configuration. 0 also stands for a block too
        // short to hold the byte, so both 0 and 40 become 2.
        if (objectType == 0 || objectType > 31) objectType = 2;
        info->fccType = Fcc("auds");
        info->fccHandler = 0x000000FF;
        // Rate over scale is the number of chunks a second: 48000 / 1024 = 46.875 access units.
        info->dwScale = 1024;
        info->dwRate = rate;
        info->dwSuggestedBufferSize = 3072;
        info->wave.formatTag = 0x00FF;
        info->wave.channels = uint16_t(channels);
        info->wave.samplesPerSec = rate;
        info->wave.blockAlign = 1024;
        // Each chunk is one access unit of 1024 samples: no fixed sample size.
        info->dwSampleSize = 0;
        // A raw AAC stream needs its decoder configuration after the format.
        info->wave.extraBytes =
            uint16_t(AacAudioSpecificConfig(objectType, rate, channels, info->wave.extra, sizeof info->wave.extra));
        return true;
    }
    return false;
}

// Packs the fields into one 64-bit word, then stores it high byte first and returns the byte
// count, or 0 on failure. Object type 2 at 48000 Hz (index 3) with 2 channels gives 00010 0011
// 0010 000, which is 16 bits, stored as 0x11 0x90.
uint32_t AacAudioSpecificConfig(uint32_t objectType, uint32_t rate, uint32_t channels, uint8_t* out, uint32_t room) {
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                      16000, 12000, 11025, 8000,  7350};
    // 15 says that the rate itself follows in 24 bits. The table's own indices end at 12, so the
    // two cannot be confused. With the explicit rate the total is 5 + 4 + 24 + 4 + 3 = 40 bits, or
    // 5 bytes.
    uint32_t index = 15;
    for (uint32_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i)
        if (kRates[i] == rate) index = i;
    // Bits: object type (5), rate index (4), [rate (24)], channel configuration (4), 3 zero bits.
    uint64_t bits = 0;
    uint32_t count = 0;
    auto put = [&](uint32_t v, uint32_t n) {
        // The mask keeps a value that is too large from spilling into the fields already packed.
        bits = (bits << n) | (v & ((1u << n) - 1));
        count += n;
    };
    put(objectType, 5);
    put(index, 4);
    if (index == 15) put(rate, 24);
    put(channels, 4);
    put(0, 3);
    const uint32_t bytes = (count + 7) / 8;
    // Tested before the first store, so a failing call leaves the output buffer untouched. The
    // rate limit is what 24 bits can hold.
    if (bytes > room || rate == 0 || rate > 0xFFFFFF) return 0;
    bits <<= bytes * 8 - count;
    for (uint32_t i = 0; i < bytes; ++i) out[i] = uint8_t(bits >> (8 * (bytes - 1 - i)));
    return bytes;
}

// ---- CAVISinkInputPin ------------------------------------------------------------------

CAVISinkInputPin::CAVISinkInputPin(CAVISinkFilter* filter, CCritSec* lock, HRESULT* phr, int number)
    : CBaseInputPin(u"VK Sink Filter Input Pin", filter, lock, phr, u"VK Sink Filter Input Pin"),
      m_pSink(filter),
      m_number(number) {
    // A null handle does not fail the pin. Receive tests for it and drops Motion JPEG samples,
    // while the other formats do not need it.
    m_pTiled = TiledMemoryOpen();
}

CAVISinkInputPin::~CAVISinkInputPin() { TiledMemoryClose(m_pTiled); }

HRESULT CAVISinkInputPin::CheckMediaType(const CMediaType* mt) {
    return IsAac(mt) || IsVideo(mt, kMp4v) || IsVideo(mt, kMjpg) ? S_OK : E_FAIL;
}

// Called from two places, so that file name and connection may come in either order:
// CompleteConnect when a writer exists already, and SetFileName for pins connected earlier.
// m_stream stays -1 unless AddStream succeeds, and Receive then accepts samples without recording
// them.
void CAVISinkInputPin::AddStreamTo(AviWriter* writer) {
    m_pWriter = writer;
    m_stream = -1;
    AviStreamInfo info;
    if (!writer || !IsConnected() || !BuildAviStreamInfo(&m_mt, &info)) return;
    int number = -1;
    if (writer->AddStream(info, IsVideo(&m_mt, kMp4v), &number) == AVI_OK) m_stream = number;
}

HRESULT CAVISinkInputPin::CompleteConnect(IPin* receive) {
    HRESULT hr = CBaseInputPin::CompleteConnect(receive);
    if (FAILED(hr)) return hr;
    // Cached once per connection, so that Receive need not compare GUIDs for each sample.
    m_video = IsEqualGUID(m_mt.majortype, MEDIATYPE_Video);
    m_mjpg = IsVideo(&m_mt, kMjpg);
    if (m_pSink->Writer()) AddStreamTo(m_pSink->Writer());
    return S_OK;
}

HRESULT CAVISinkInputPin::BreakConnect() {
    m_stream = -1;
    return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CAVISinkInputPin::GetAllocator(IMemAllocator** allocator) {
    if (IsVideo(&m_mt, kMjpg)) {
        if (allocator) *allocator = nullptr;
        return VFW_E_NO_ALLOCATOR;   // the upstream keeps its tiled-memory allocator
    }
    return CBaseInputPin::GetAllocator(allocator);
}

STDMETHODIMP CAVISinkInputPin::EndOfStream() {
    CAutoLock l(&m_pSink->m_receiveLock);
    m_bEOS = true;
    return CBaseInputPin::EndOfStream();
}

// Writes one sample as one or more chunks. The lock belongs to the filter, so the two pins take
// turns, and SetFileName and Stop cannot delete the writer while a sample is being written.
STDMETHODIMP CAVISinkInputPin::Receive(IMediaSample* sample) {
    CAutoLock l(&m_pSink->m_receiveLock);
    HRESULT hr = CBaseInputPin::Receive(sample);
    // The base class can return S_FALSE, a success code, for a sample it does not take. It becomes
    // E_FAIL here, so the caller sees a failure.
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    if (m_bFlushing) return E_FAIL;
    if (!m_pWriter || m_stream < 0) return S_OK;   // no file to record into
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
    const LONG actual = sample->GetActualDataLength();
    DWORD length = actual > 0 ? DWORD(actual) : 0;
    const bool key = sample->IsSyncPoint() == S_OK;
    int rc = AVI_OK;
    if (m_video) {
        if (m_mjpg) {
            BYTE info[PRQ_MAP1D_INFO_SIZE] = {};
            // A Motion JPEG sample holds no picture, just two words: the tiled block's handle at 0
            // and the picture's offset in that block at 4. Hence the minimum of 8 bytes. A dropped
            // picture returns S_OK, so the stream goes on.
            if (sample->GetSize() < 8 || !m_pTiled || !TiledMemoryMap1D(m_pTiled, LoadLE32(data), info)) {
                NKDbgPrintfW(u"AVI sink: Motion JPEG sample without a live tiled block, dropped\n");
                return S_OK;
            }
            uint32_t offset = LoadLE32(data + 4), block = LoadLE32(info + PRQ_MAP1D_SIZE);
            // The offset is tested first so that block - offset cannot wrap. With a block of 4096
            // and an offset of 4000, 96 bytes remain, and a length of 200 is refused.
            if (block && (offset > block || length > block - offset)) {
                NKDbgPrintfW(u"AVI sink: Motion JPEG picture leaves its tiled block, dropped\n");
                return S_OK;
            }
            data = reinterpret_cast<BYTE*>(uintptr_t(LoadLE32(info + PRQ_MAP1D_CPU))) + offset;
        }
        rc = m_pWriter->WriteChunk(m_stream, data, length, key, AVI_CHUNK_DC);
    } else {
        // Each frame of the sample's own frame table is a chunk; a sample
        // without one is a chunk of its own.
        AM_MEDIA_TYPE* mt = nullptr;
        if (sample->GetMediaType(&mt) == S_OK && mt && mt->pbFormat && mt->cbFormat >= 16) {
            uint32_t count = LoadLE32(mt->pbFormat + 12);
            // The table's own count is capped by the room behind its 16-byte head: a 24-byte block
            // has room for (24 - 16) / 4 = 2 sizes, even if it claims 5.
            if (count > (mt->cbFormat - 16) / 4) count = (mt->cbFormat - 16) / 4;
            DWORD at = 0;
            for (uint32_t i = 0; i < count && rc == AVI_OK; ++i) {
                uint32_t n = LoadLE32(mt->pbFormat + 16 + 4 * i);
                // at never passes length, so the subtraction cannot wrap. Frames before the bad
                // one are already written and stay in the file.
                if (n > length - at) {
                    NKDbgPrintfW(u"AVI sink: audio frame %d leaves its sample, the rest dropped\n", int(i));
                    break;
                }
                rc = m_pWriter->WriteChunk(m_stream, data + at, n, true, AVI_CHUNK_WB);
                at += n;
            }
        } else {
            rc = m_pWriter->WriteChunk(m_stream, data, length, true, AVI_CHUNK_WB);
        }
        // GetMediaType hands over a copy that the caller must free, also when it was too short to
        // be used as a frame table.
        if (mt) DeleteMediaType(mt);
    }
    if (rc != AVI_OK) {
        m_pSink->NotifyEvent(0x104, 0, LONG_PTR(static_cast<IBaseFilter*>(m_pSink)));
        return E_FAIL;
    }
    return S_OK;
}

// ---- CAVISinkFilter -------------------------------------------------------------------

CUnknown* CAVISinkFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    // hr stays S_OK when the allocation itself fails, as no constructor has run. That case is
    // turned into E_OUTOFMEMORY below, while an error from the constructor is passed on unchanged.
    HRESULT hr = S_OK;
    auto* f = new (std::nothrow) CAVISinkFilter(outer, &hr);
    if (!f || FAILED(hr)) {
        delete f;
        f = nullptr;
        if (SUCCEEDED(hr)) hr = E_OUTOFMEMORY;
    }
    if (phr) *phr = hr;
    return f;
}

CAVISinkFilter::CAVISinkFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(u"VK AVI SINK FILTER", outer, &m_filterLock, CLSID_AVISinkFilter, phr) {
    for (int i = 0; i < 2; ++i) {
        m_pins[i] = new (std::nothrow) CAVISinkInputPin(this, &m_filterLock, phr, i);
        if (!m_pins[i] && phr) *phr = E_OUTOFMEMORY;
    }
}

CAVISinkFilter::~CAVISinkFilter() {
    // The pins go first because they keep a plain pointer to the writer, which the filter owns.
    for (auto* p : m_pins) delete p;
    delete m_pWriter;
    delete[] m_pFileName;
}

HRESULT CAVISinkFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IFileSinkFilter2) || IsEqualIID(iid, IID_IFileSinkFilter))
        return GetInterface(static_cast<IFileSinkFilter2*>(this), out);
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

const AMOVIESETUP_FILTER* CAVISinkFilter::GetSetupData() { return &g_AviSinkSetup; }

// Starts a new recording. Name and extension are checked and the copy is made before any lock is
// taken, so a bad name leaves the current recording as it was.
STDMETHODIMP CAVISinkFilter::SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE*) {
    if (!file) return E_POINTER;
    size_t n = 0;
    while (file[n] && n <= kNameChars) ++n;
    if (n > kNameChars) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    // The extension, compared without regard to case.
    const WCHAR* dot = nullptr;
    for (const WCHAR* p = file; *p; ++p)
        if (*p == u'.') dot = p;
    auto lower = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? WCHAR(c - u'A' + u'a') : c; };
    // The tests stop at the first mismatch, so a short extension is not read past its terminator:
    // for "x.a" the zero at dot[2] already fails. "clip.AVI" passes, "clip.avi.bak" does not.
    if (!dot || lower(dot[1]) != u'a' || lower(dot[2]) != u'v' || lower(dot[3]) != u'i' || dot[4] != 0)
        return E_INVALIDARG;
    WCHAR* copy = DShowStrDup(file);
    if (!copy) return E_OUTOFMEMORY;
    // Filter lock first, then receive lock. Stop takes them in the same order, and reversing one
    // of the two could deadlock.
    CAutoLock l(&m_filterLock);
    CAutoLock r(&m_receiveLock);
    delete[] m_pFileName;
    m_pFileName = copy;
    // The pins must let go of the old writer before it is deleted on the next line.
    for (auto* p : m_pins) p->Detach();
    delete m_pWriter;
    m_pWriter = new (std::nothrow) AviWriter;
    if (!m_pWriter) return E_OUTOFMEMORY;
    if (m_pWriter->Open(file) != AVI_OK) {
        m_pWriter->Cleanup();
        delete m_pWriter;
        m_pWriter = nullptr;
        return E_FAIL;
    }
    // Pins connected before the name was set add their streams now.
    for (auto* p : m_pins) p->AddStreamTo(m_pWriter);
    return S_OK;
}

STDMETHODIMP CAVISinkFilter::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) {
    if (!file) return E_POINTER;
    CAutoLock l(&m_filterLock);
    *file = m_pFileName ? DShowTaskStrDup(m_pFileName) : nullptr;
    if (mt) {
        std::memset(mt, 0, sizeof *mt);
        mt->majortype = MEDIATYPE_Stream;
    }
    return S_OK;
}

// Ends the recording. Both locks are held, so no sample is half written when the pins are detached
// and the file is closed. If Close fails, Cleanup deletes the file. The writer is gone afterwards,
// so another recording needs a new SetFileName call.
STDMETHODIMP CAVISinkFilter::Stop() {
    CAutoLock l(&m_filterLock);
    CAutoLock r(&m_receiveLock);
    HRESULT hr = CBaseFilter::Stop();
    for (auto* p : m_pins) {
        p->ClearFlushing();
        p->Detach();
    }
    if (m_pWriter) {
        if (m_pWriter->Close() != AVI_OK) m_pWriter->Cleanup();
        delete m_pWriter;
        m_pWriter = nullptr;
    }
    return hr;
}
