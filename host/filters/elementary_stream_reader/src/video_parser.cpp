// The video parser.
#include "elementary_stream_reader/video_parser.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace vframer;

namespace {

// Index probes the head of the file for its stream kind, has a framer read the picture format and
// builds a table with the place, length and key flag of each frame. Deliver turns the start and
// stop times into a range of that table, reads each frame straight into an output sample and
// stamps it. They share m_index, m_duration and m_frameDuration, so Index must succeed before
// Deliver has anything to send. Times come from the registry's frame rate, not from the stream.
const ParserTraits kTraits = {
    &CLSID_VideoParserFilter, u"Velkor Video Parser", 0, 4096, 0,
    false, false, true, false, false, false, false, false, false, false, false, VFW_E_TYPE_NOT_ACCEPTED};

constexpr GUID kSubH263 = FourccGuid(MAKEFOURCC('H', '2', '6', '3'));
constexpr GUID kSubMp4v = FourccGuid(MAKEFOURCC('m', 'p', '4', 'v'));
constexpr GUID kSubMp2v = FourccGuid(MAKEFOURCC('m', 'p', '2', 'v'));
constexpr GUID kSubWvc1 = FourccGuid(MAKEFOURCC('W', 'V', 'C', '1'));

// InputTypeAt indexes this array directly: its upper bound of 5 and the 6 in kPins must change
// with the number of entries.
const AMOVIESETUP_MEDIATYPE kIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_None}, {&MEDIATYPE_Stream, &MEDIASUBTYPE_H264},
                                     {&MEDIATYPE_Stream, &kSubH263},          {&MEDIATYPE_Stream, &kSubMp4v},
                                     {&MEDIATYPE_Stream, &VideoParserSubtypeExtra}, {&MEDIATYPE_Stream, &kSubWvc1}};
// The mp2v subtype is in this list but not in kIn: Index sets the output subtype from the file's
// bytes, whatever subtype the input connected with.
const AMOVIESETUP_MEDIATYPE kOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_H264}, {&MEDIATYPE_Video, &kSubH263},
                                      {&MEDIATYPE_Video, &kSubMp4v},          {&MEDIATYPE_Video, &kSubMp2v},
                                      {&MEDIATYPE_Video, &VideoParserSubtypeExtra}, {&MEDIATYPE_Video, &kSubWvc1}};
const AMOVIESETUP_PIN kPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 6, kIn},
                                 {u"Video Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 6, kOut}};

// At most the first 512 KB are read for the probe and the picture format.
constexpr uint32_t kProbeBytes = 0x80000;

}  // namespace

const AMOVIESETUP_FILTER g_VideoParserSetup = {&CLSID_VideoParserFilter, u"Velkor Video Parser", 0x600000, 2, kPins};

DWORD VideoFramesPerSecond() {
    HKEY k = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velkor\\Multimedia\\Video\\Playback", 0, nullptr, 0,
                       KEY_ALL_ACCESS, nullptr, &k, &disposition) != ERROR_SUCCESS)
        return 30;
    DWORD fps = 30;
    // A key that already exists is only read: a missing or rejected value gives 30 but is not
    // written back.
    if (disposition == REG_CREATED_NEW_KEY) {
        RegSetValueEx(k, u"FramesPerSec", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&fps), sizeof fps);
    } else {
        DWORD type = 0, v = 0, n = sizeof v;
        // Zero must not get through, because Index divides by the result.
        if (RegQueryValueEx(k, u"FramesPerSec", nullptr, &type, reinterpret_cast<BYTE*>(&v), &n) == ERROR_SUCCESS &&
            type == REG_DWORD && v != 0 && v <= 90)
            fps = v;
    }
    RegCloseKey(k);
    return fps;
}

const ParserTraits& VideoParserFormat::Traits() const { return kTraits; }

// This checks only the announced subtype; the content is judged in Index.
bool VideoParserFormat::AcceptsInput(const GUID& s) const {
    for (const auto& t : kIn)
        if (IsEqualGUID(s, *t.clsMinorType)) return true;
    return false;
}

HRESULT VideoParserFormat::InputTypeAt(int position, CMediaType* mt) {
    if (position < 0 || position > 5) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Stream);
    mt->SetSubtype(kIn[position].clsMinorType);
    return S_OK;
}

HRESULT VideoParserFormat::OutputType(CMediaType* mt) {
    // m_framer is set at the very end of Index, so null means that no file has been indexed and
    // there is no format to offer.
    if (!m_framer) return VFW_E_NOT_CONNECTED;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&m_subtype);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetFormat(reinterpret_cast<const BYTE*>(&m_vih), sizeof m_vih);
    return S_OK;
}

HRESULT VideoParserFormat::Index(CInputPin* pin, uint32_t* frames, uint64_t* duration_ms) {
    // Dropped first, so that a failure further down leaves OutputType refusing instead of
    // describing the previous file.
    m_framer.reset();
    m_index.clear();
    const uint64_t length = uint64_t(pin->FileLength());
    const uint32_t probe = uint32_t(std::min<uint64_t>(length, kProbeBytes));
    if (probe == 0) return VFW_E_TYPE_NOT_ACCEPTED;
    std::vector<uint8_t> head;
    try {
        head.resize(probe);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(pin->ReadAt(0, LONG(probe), head.data()))) return VFW_E_TYPE_NOT_ACCEPTED;
    // An MP4 file opens with a four-byte box size, so the box type is at offset 4.
    if (probe > 8 && memcmp(head.data() + 4, "ftyp", 4) == 0) return VFW_E_TYPE_NOT_ACCEPTED;   // an MP4 file
    const uint32_t kind = ProbeStreamKind(head.data(), probe);
    switch (kind) {
        case kH264: m_subtype = MEDIASUBTYPE_H264; break;
        case kH263: m_subtype = kSubH263; break;
        case kMp4v: m_subtype = kSubMp4v; break;
        case kMp2v: m_subtype = kSubMp2v; break;
        case kTvc1: m_subtype = kSubWvc1; break;
        default: return VFW_E_TYPE_NOT_ACCEPTED;
    }
    auto framer = CreateVideoFramer(kind);
    VIDEOINFOHEADER vih{};
    if (framer->GetMediaFormat(head.data(), probe, &vih) != 0) {
        NKDbgPrintfW(u"%S[ERROR] Failed to determine content type by parsing file\n", "CVideoParserFilter::CompleteConnect");
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // 1080-line video is coded in rows of 16 lines, and 68 rows make 1088.
    if (vih.bmiHeader.biWidth > 1920 || vih.bmiHeader.biHeight > 1088) return VFW_E_TYPE_NOT_ACCEPTED;
    vih.dwBitRate = 1;
    m_vih = vih;
    // In units of 100 ns, with the fraction dropped: 30 frames a second give 333333.
    m_frameDuration = 10000000 / VideoFramesPerSecond();
    // The index of every frame, through a fresh framer of the kind.
    auto indexer = CreateVideoFramer(kind);
    // Two bytes a pixel, but at least 4096: 320 x 240 gives 153600, while 32 x 32 gives 2048 and
    // is raised. A negative height also ends at 4096, as the product is signed.
    const uint32_t work = uint32_t(std::max<int64_t>(int64_t(vih.bmiHeader.biWidth) * vih.bmiHeader.biHeight * 2, 4096));
    const HRESULT hr = BuildFrameIndex(
        *indexer, length, work,
        [&](uint64_t at, uint32_t n, uint8_t* dst) -> uint32_t {
            // The callback returns the number of bytes read, and 0 both at the end of the file and
            // on a failed read. With 1000 bytes in the file, a request for 4096 at 900 is cut to
            // 100.
            if (at >= length) return 0;
            const uint32_t want = uint32_t(std::min<uint64_t>(n, length - at));
            return pin->ReadAt(LONGLONG(at), LONG(want), dst) == S_OK ? want : 0;
        },
        &m_index, &m_largest);
    if (FAILED(hr)) return hr;
    if (m_index.empty()) {
        // Nothing would ever be delivered: the stream holds no whole frame.
        NKDbgPrintfW(u"%S[ERROR] The stream holds no complete frame\n", "CVideoParserFilter::CompleteConnect");
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_framer = std::move(framer);
    // 300 frames of 333333 make 99999900, which is reported as 9999 ms.
    m_duration = LONGLONG(m_frameDuration) * LONGLONG(m_index.size());
    *frames = uint32_t(m_index.size());
    *duration_ms = uint64_t(m_duration / 10000);
    return S_OK;
}

// Makes one pass over the chosen frames. A pending command, a stop, a flush or a refused sample
// ends it with a plain return, an error goes through AbortDelivery, and the other ways out reach
// FinishDelivery.
void VideoParserFormat::Deliver(CInputPin* pin) {
    CParser* f = pin->Parser();
    REFERENCE_TIME start, stop;
    double rate;
    {
        // The three values are copied under one hold of the lock, which is then free while samples
        // are delivered.
        CAutoLock l(&f->m_csSeek);
        start = f->m_rtStart;
        stop = f->m_rtStop;
        rate = f->m_dRate > 0 ? f->m_dRate : 1.0;
    }
    const uint64_t count = m_index.size();
    if (start < 0) start = 0;
    if (stop < 0) stop = m_duration;   // a stop not set (-1) plays to the end
    if (start < stop && count > 0 && m_duration > 0) {
        uint64_t first = 0;
        if (start > 0) {
            // With 300 frames lasting 99999900, a start of 20000000 gives frame 60. If that is not
            // a key frame the loop below steps back to one, or to frame 0, since decoding has to
            // begin there. A start past the end is held to the last frame.
            first = std::min<uint64_t>(uint64_t(start) * count / uint64_t(m_duration), count - 1);
            while (first > 0 && m_index[first].nonKey != 0) --first;   // back to the key frame
        }
        // The bound is exclusive, and the 1 keeps the frame that the stop time falls in: a stop of
        // 30000000 gives 91, so frame 90 is the last. A stop at the full duration is cut back to
        // count.
        const uint64_t last = std::min<uint64_t>(count, uint64_t(stop) * count / uint64_t(m_duration) + 1);
        COutputPin* out = f->Output();
        REFERENCE_TIME next = 0;
        // At rate 2 a frame of 333333 lasts 166666.
        const REFERENCE_TIME step = REFERENCE_TIME(double(m_frameDuration) / rate);
        for (uint64_t i = first; i < last; ++i) {
            // Checked before each frame, so a command waits for one frame at most, not for the
            // whole pass.
            if (pin->CommandPending()) return;
            const FrameEntry& e = m_index[i];
            IMediaSample* s = nullptr;
            const HRESULT got = out->GetDeliveryBuffer(&s, nullptr, nullptr, 0);
            if (FAILED(got) || !s) {
                pin->AbortDelivery(FAILED(got) ? got : E_POINTER);
                return;
            }
            BYTE* p = nullptr;
            s->GetPointer(&p);
            // OutputBuffers asks for room for the largest frame, but the size of the buffer
            // received is what counts, so it is checked before the read.
            if (s->GetSize() < LONG(e.length)) {
                s->Release();
                pin->AbortDelivery(VFW_E_BUFFER_OVERFLOW);
                return;
            }
            if (pin->ReadAt(LONGLONG(e.offset), LONG(e.length), p) != S_OK) {
                s->Release();
                break;   // the file ends before the frame: the stream ends with the frames before it
            }
            const REFERENCE_TIME nominal = REFERENCE_TIME(i) * m_frameDuration;
            REFERENCE_TIME a, b;
            // Sample times count from the start position. With a start of 20000000, frame 60 has a
            // nominal time of 19999980, so it is preroll at -20, and frame 61 is the first to be
            // shown, at 0.
            if (nominal >= start) {
                a = next;
                b = next + step;
                next = b;
            } else {
                a = nominal - start;   // preroll: before the start position
                b = a + m_frameDuration;
                s->SetPreroll(TRUE);
            }
            s->SetTime(&a, &b);
            s->SetSyncPoint(e.nonKey == 0);
            s->SetActualDataLength(LONG(e.length));
            // Tells the decoder that this sample does not follow on from what it received before
            // the pass.
            if (i == first) s->SetDiscontinuity(TRUE);
            // Waiting for a buffer and reading the file take time, so the state is checked again
            // just before delivery.
            if (f->IsStopped() || pin->Flushing()) {
                s->Release();
                return;
            }
            if (out->DeliverBuffer(s) != S_OK) return;   // the queue took the sample's reference
        }
    }
    // Also reached when the range is empty or the file ends early, so the stream is ended in those
    // cases too.
    pin->FinishDelivery();   // the worker flushes the reader after every run
}

CUnknown* CVideoParserFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CVideoParserFilter(outer, phr);
    // phr may be null, and is written here only when the allocation itself failed.
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}
