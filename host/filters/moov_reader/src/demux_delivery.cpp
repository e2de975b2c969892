// The output pins' delivery loops: one sample a buffer for video, ten
// access units a buffer for AAC, ten speech frames a buffer for AMR.
#include <cstring>
#include <new>
#include <vector>

#include "amr_framer.h"
#include "moov_reader/demux.h"

namespace {

// DecideBufferSize sizes AAC and AMR buffers for ten units with its own literal 10, so the two
// must change together.
constexpr int kUnitsPerBuffer = 10;
constexpr LONGLONG kAmrBufferPeriod = 2000000;   // ten 20-ms frames

// Releases the sample being filled on every way out.
struct SampleSlot {
    // Holds the one reference that GetDeliveryBuffer gives out. The loops release it before asking
    // for the next buffer, so a worker holds one buffer of the allocator at a time.
    IMediaSample* s = nullptr;
    void release() {
        if (s) s->Release();
        s = nullptr;
    }
    ~SampleSlot() { release(); }
};

}   // namespace

bool CDemuxOutputPin::LeaveNow() {
    DWORD req;
    // CheckRequest only looks; the request stays pending until ThreadProc fetches and answers it.
    // m_seeking is set before a seek posts its request, so the loop can leave earlier.
    return m_seeking || m_worker.CheckRequest(&req);
}

// Turns the filter's positions into an inclusive range of sample indexes. False means the loop
// returns at once, without a new segment or an end of stream.
bool CDemuxOutputPin::StartOfLoop(LONGLONG* current, LONGLONG* stop, uint32_t* first, uint32_t* last) {
    if (!IsConnected() || !m_track) return false;
    {
        CAutoLock l(&m_filter->m_positionsLock);
        *current = m_filter->m_current;
        *stop = m_filter->m_stop;
    }
    LONGLONG duration = m_filter->Duration();
    // At or past the end with the end of stream already sent there is nothing left to say, and a
    // second one is avoided.
    if (*current >= duration && m_eosSent) return false;
    m_eosSent = false;
    uint32_t count = m_track->GetSampleCount();
    *last = count ? count - 1 : 0;
    if (*stop < duration) {
        // A result of 0 or one beyond the table leaves last at the final sample.
        uint32_t s = m_track->GetSampleForTime(*stop);
        if (s != 0 && s < count) *last = s;
    }
    // Delivery starts at a sync sample at or before the position, because a decoder cannot begin
    // between two. Past the track's end it is the sync sample nearest before last.
    if (*current < m_track->GetDuration())
        *first = m_track->GetSyncSampleForTime(*current);
    else
        *first = m_track->GetSyncSampleBefore(*last);
    // An empty track delivers nothing.
    if (count == 0) *first = 1;
    return true;
}

void CDemuxOutputPin::VideoLoop() {
    LONGLONG current, stop;
    uint32_t first, last;
    if (!StartOfLoop(&current, &stop, &first, &last)) return;
    LONGLONG segment = 0, ignored = 0;
    // The segment starts at the sync sample's own time, not at the position asked for. With a seek
    // to 5 s and a sync sample at 4 s, that sample is stamped 0 and the rest count from 4 s.
    m_track->GetSampleTime(first, &segment, &ignored);
    DeliverNewSegment(segment, stop, 1.0);
    SampleSlot sample;
    // True for an empty track, where StartOfLoop gives first 1 and last 0. The peer still needs
    // its end of stream.
    if (first > last) {
        DeliverEndOfStream();
        return;
    }
    const double rate = 1.0;
    REFERENCE_TIME prevStart = 0, prevStop = 0;
    bool firstBuffer = true;
    for (uint32_t i = first; i <= last; ++i) {
        // Leaving by return sends no end of stream, since a seek or stop is under way; the breaks
        // below do send it.
        if (LeaveNow()) return;
        sample.release();
        if (FAILED(GetDeliveryBuffer(&sample.s, &prevStart, &prevStop, 0)) || !sample.s) {
            if (!sample.s) NKDbgPrintfW(u"ERROR[Parser] Caught unhandled COM exception.\r\n");
            break;
        }
        BYTE* p = nullptr;
        sample.s->GetPointer(&p);
        sample.s->SetDiscontinuity(firstBuffer ? TRUE : FALSE);
        firstBuffer = false;
        DWORD got = 0;
        HRESULT hr;
        LONG size = sample.s->GetSize();
        // The decoder configuration goes in front of the first sample, in the same buffer;
        // DecideBufferSize adds ConfigBytes for it. EndWorker clears the flag, so a new worker
        // sends it again, while a seek that keeps the worker does not.
        if (!m_configSent) {
            m_configSent = true;
            DWORD c = m_track->ConfigBytes();
            if (c) std::memcpy(p, m_track->Config(), c);
            hr = m_track->ReadSample(i, p + c, DWORD(size) - c, &got);
            sample.s->SetActualDataLength(LONG(c + got));
            if (hr == S_FALSE) m_configSent = false;   // a dropped sample: the configuration goes with the next
        } else {
            hr = m_track->ReadSample(i, p, DWORD(size), &got);
            sample.s->SetActualDataLength(LONG(got));
        }
        // Nothing is delivered for a dropped sample; the buffer goes back at the top of the next
        // pass.
        if (hr == S_FALSE) continue;
        if (FAILED(hr)) {
            m_filter->NotifyEvent(EC_STREAM_ERROR_STOPPED, hr, 0);
            break;
        }
        // A track without a sync table has sync samples throughout.
        sample.s->SetSyncPoint(!m_track->HasSyncTable() || m_track->GetSyncSampleBefore(i) == i);
        sample.s->SetPreroll(FALSE);
        LONGLONG t = 0, d = 0;
        m_track->GetSampleTime(i, &t, &d);
        // Media time stays on the movie's time line, while the stream time below counts from the
        // segment start.
        LONGLONG mt0 = t, mt1 = t + d;
        sample.s->SetMediaTime(&mt0, &mt1);
        prevStart = REFERENCE_TIME(double(t - segment) * rate);
        prevStop = REFERENCE_TIME(double(t - segment + d) * rate);
        sample.s->SetTime(&prevStart, &prevStop);
        if (FAILED(Deliver(sample.s))) break;
    }
    DeliverEndOfStream();
}

void CDemuxOutputPin::AacLoop() {
    LONGLONG current, stop;
    uint32_t first, last;
    if (!StartOfLoop(&current, &stop, &first, &last)) return;
    // Unlike video, the segment starts at the exact position asked for, although the first unit
    // may begin earlier.
    DeliverNewSegment(current, stop, 1.0);
    const LONGLONG segment = current;
    SampleSlot sample;
    if (first > last) {
        DeliverEndOfStream();
        return;
    }
    uint32_t index = first;
    bool unreadable = false;   // a unit that no buffer can take ends the stream
    for (;;) {
        if (LeaveNow()) return;
        sample.release();
        if (FAILED(GetDeliveryBuffer(&sample.s, nullptr, nullptr, 0)) || !sample.s) break;
        BYTE* p = nullptr;
        sample.s->GetPointer(&p);
        const DWORD size = DWORD(sample.s->GetSize());
        if (LeaveNow()) return;
        LONGLONG t = 0, d = 0;
        HRESULT hr = m_track->GetSampleTime(index, &t, &d);
        if (FAILED(hr)) m_filter->NotifyEvent(EC_STREAM_ERROR_STOPPED, hr, 0);
        // A buffer that starts before the presentation (the priming units
        // in front of a one-entry edit's media time) keeps its negative
        // start: the decoder filter decodes those units and drops what
        // they give before time 0. One that starts before a seek's
        // position starts at it.
        LONGLONG start = t - segment, end = start;
        // With the segment at 50000000, a unit at 49900000 gives -100000 and is moved to 0. With
        // the segment at 0, a unit at -464399 has t < 0 and stays negative.
        if (start < 0 && t >= 0) start = end = 0;
        DWORD filled = 0;
        LONGLONG lastTime = t;
        for (int u = 0; u < kUnitsPerBuffer && index <= last; ++u) {
            DWORD got = 0;
            hr = m_track->ReadSample(index, p + filled, size - filled, &got);
            // The index has not moved, so the same unit is read again into the next, empty buffer.
            // If it overflows even there, filled is 0 and the failure below ends the stream.
            if (hr == VFW_E_BUFFER_OVERFLOW && filled > 0) break;   // opens the next buffer
            if (FAILED(hr)) {
                m_filter->NotifyEvent(EC_STREAM_ERROR_STOPPED, hr, 0);
                unreadable = true;
                break;
            }
            LONGLONG ut = 0, ud = 0;
            m_track->GetSampleTime(index, &ut, &ud);
            lastTime = ut;
            // The buffer's end is its start plus the durations of the units it took, so a short
            // last buffer gets a short time span.
            end += ud;
            filled += got;
            ++index;
        }
        sample.s->SetActualDataLength(LONG(filled));
        sample.s->SetSyncPoint(TRUE);
        // Judged by the last unit: a buffer that crosses time 0 holds audible sound and is not
        // preroll.
        sample.s->SetPreroll(lastTime < 0 ? TRUE : FALSE);
        sample.s->SetTime(&start, &end);
        LONGLONG m0 = start - segment, m1 = end - segment;
        sample.s->SetMediaTime(&m0, &m1);
        sample.s->SetDiscontinuity(TRUE);
        // Units read before a failure still go out; a buffer that got none is not delivered.
        if (filled && FAILED(Deliver(sample.s))) break;
        if (unreadable || index > last) break;
    }
    DeliverEndOfStream();
}

void CDemuxOutputPin::AmrLoop() {
    LONGLONG current, stop;
    uint32_t first, last;
    if (!StartOfLoop(&current, &stop, &first, &last)) return;
    auto* framer = new (std::nothrow) CAMRFramer;
    if (!framer) {
        NKDbgPrintfW(u"ERROR[Demux] Failed to create AMR framer class.\r\n");
        m_filter->NotifyEvent(EC_STREAM_ERROR_STOPPED, E_OUTOFMEMORY, 0);
        return;
    }
    std::unique_ptr<CAMRFramer> framerOwner(framer);
    const DWORD readBytes = kUnitsPerBuffer * (m_track->LargestSample() + m_track->ConfigBytes());
    // Asks for at least one byte, so an empty size still yields a usable pointer.
    std::unique_ptr<uint8_t[]> read(new (std::nothrow) uint8_t[readBytes ? readBytes : 1]);
    if (!read) {
        NKDbgPrintfW(u"ERROR[Demux] Failed to allocate memory for AMR sample buffer.\r\n");
        m_filter->NotifyEvent(EC_STREAM_ERROR_STOPPED, E_OUTOFMEMORY, 0);
        return;
    }
    const uint8_t kind = IsEqualGUID(m_type.subtype, MoovAmrNbSubtype) ? kAmrNarrow : kAmrWide;
    DeliverNewSegment(current, stop, 1.0);
    const LONGLONG segment = current;
    LONGLONG t = 0, d = 0;
    HRESULT hr = m_track->GetSampleTime(first, &t, &d);
    if (FAILED(hr)) m_filter->NotifyEvent(EC_STREAM_ERROR_STOPPED, hr, 0);
    const bool preroll = t < 0;
    LONGLONG start = t - segment;
    uint32_t index = first;
    DWORD pending = 0, chunk = 0;
    SampleSlot sample;
    // Reads the next sample into the read buffer for the framer.
    auto refill = [&]() -> bool {
        // pending counts the bytes not yet framed and falls with each frame, while chunk keeps the
        // sample's full size for NextFrame. The index moves on even when the read fails.
        DWORD got = 0;
        HRESULT r = m_track->ReadSample(index, read.get(), readBytes, &got);
        ++index;
        if (FAILED(r)) return false;
        pending = chunk = got;
        framer->ResetSplit(got);
        framer->SetMagicChecked(true);
        return true;
    };
    for (;;) {
        // After the last sample is read the loop goes on until its frames are used up.
        if (index > last && pending == 0) break;
        if (LeaveNow()) return;
        sample.release();
        if (FAILED(GetDeliveryBuffer(&sample.s, nullptr, nullptr, 0)) || !sample.s) break;
        BYTE* p = nullptr;
        sample.s->GetPointer(&p);
        const DWORD size = DWORD(sample.s->GetSize());
        if (LeaveNow()) {
            NKDbgPrintfW(u"[AMR]if(m_bIsSeeking || CheckRequest(&dwRequest)) FAILED \n");
            return;
        }
        // A buffer may begin in the middle of a sample: the read buffer and pending carry over
        // from the previous pass, and a new sample is read only when nothing is left.
        if (pending == 0 && !refill()) {
            NKDbgPrintfW(u"[AMR]FillSample FAILED......\n");
            break;
        }
        DWORD fill = 0;
        bool readFailed = false;
        for (int f = 0; f < kUnitsPerBuffer && pending > 0; ++f) {
            uint32_t len = 0;
            // The delivery buffer is checked: a frame that does not fit
            // waits for the next buffer.
            if (framer->NextFrame(read.get(), p + fill, size - fill, kind, kAmrFormatStorage, &len, chunk) != 0 ||
                len == 0 || len > pending) {
                pending = 0;   // the rest of this sample cannot be framed
                break;
            }
            fill += len;
            pending -= len;
            // Reads on only while this buffer has a frame slot free. With four frames a sample,
            // the first buffer takes 4 + 4 + 2 and the next starts with the remaining two.
            if (pending == 0 && f < kUnitsPerBuffer - 1 && index <= last && !refill()) {
                readFailed = true;
                break;
            }
        }
        sample.s->SetActualDataLength(LONG(fill));
        sample.s->SetSyncPoint(TRUE);
        sample.s->SetPreroll(preroll ? TRUE : FALSE);
        // Times run on in fixed 200 ms steps from the first sample's time; later sample times are
        // not consulted.
        LONGLONG end = start + kAmrBufferPeriod;
        sample.s->SetTime(&start, &end);
        sample.s->SetDiscontinuity(TRUE);
        if (fill && FAILED(Deliver(sample.s))) {
            NKDbgPrintfW(u"[AMR]DeliverSample FAILED......\n");
            break;
        }
        start = end;
        // Checked after delivery, so the frames gathered before the failed read still reach the
        // peer.
        if (readFailed) break;
    }
    DeliverEndOfStream();
}
