// The multiplexing thread: takes the queued samples out in order, prepares
// each for the file (H.264 start codes into lengths, the decoder
// configuration out of the first buffer, AAC buffers split into access
// units, Motion JPEG reached through tiled memory) and hands its sizes and
// times to the track writer and its bytes to the buffered writer.
#include <cstring>

#include "filters/component_settings.h"
#include "moov_writer/moov_writer.h"
#include "mux_trace.h"
#include "nal_units.h"

namespace {

constexpr DWORD kIdleAfterStartMs = 1000, kIdleMs = 5000;

uint32_t LoadLE32(const BYTE* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}   // namespace

CMuxThread::~CMuxThread() {
    for (HANDLE& e : m_events)
        if (e) CloseHandle(e), e = nullptr;
    TiledMemoryClose(m_pTiled);
}

HRESULT CMuxThread::CreateEvents() {
    for (HANDLE& e : m_events) {
        e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!e) {
            MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: CreateEvent failed\n"));
            return E_FAIL;
        }
    }
    m_pTiled = TiledMemoryOpen();
    return S_OK;
}

BOOL CMuxThread::Create() {
    m_hThread = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { return static_cast<CMuxThread*>(p)->ThreadProc(); }, this, 0, nullptr);
    return m_hThread != nullptr;
}

void CMuxThread::Exit() {
    if (!m_hThread) return;
    SetEvent(m_events[3]);
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
}

DWORD CMuxThread::ThreadProc() {
    DWORD priority = 0;
    if (ReadComponentSetting(MM_COMPONENT_MOOV_WRITER, u"Priority", &priority) && priority &&
        int(priority) != CeGetThreadPriority(GetCurrentThread()))
        CeSetThreadPriority(GetCurrentThread(), int(priority));
    DWORD timeout = kIdleMs;
    bool stopping = false;
    for (;;) {
        DWORD r = WaitForMultipleObjects(4, m_events, FALSE, timeout);
        if (r == WAIT_OBJECT_0) {
            m_audioFrames = m_videoFrames = m_videoSyncFrames = 0;
            timeout = kIdleAfterStartMs;
        } else if (r == WAIT_OBJECT_0 + 3) {
            return 0;
        } else if (r == WAIT_OBJECT_0 + 2) {
            timeout = kIdleMs;
            stopping = true;
        }
        // Samples that arrive while paused wait in the queue until the file
        // has been started (or the recording stops).
        if (m_pFilter->m_bFileStarted || stopping) Drain();
        if (stopping) {
            Drain();
            SetEvent(m_pFilter->m_hStopDone);
            if (m_videoFrames)
                MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: Video frames = %d, Video Sync frames = %d, Audio frames = %d\n",
                           int(m_videoFrames), int(m_videoSyncFrames), int(m_audioFrames)));
            m_audioFrames = m_videoFrames = m_videoSyncFrames = 0;
            timeout = kIdleAfterStartMs;
            stopping = false;
        }
    }
}

void CMuxThread::Drain() {
    CMoovWriterFilter* f = m_pFilter;
    while (f->m_queuedCount > 0) {
        IMediaSample* sample = nullptr;
        DWORD type = 0;
        {
            CAutoLock q(&f->m_queueLock);
            InterlockedDecrement(&f->m_queuedCount);
            f->m_queue.Get(&sample, &type);
            if (sample) f->m_queuedBytes -= DWORD(sample->GetActualDataLength()) + 32;
        }
        if (f->m_bFileStarted)
            WriteSample(sample, type);
        else if (sample)
            sample->Release();   // the recording stopped before its file was started
        Sleep(0);
    }
}

void CMuxThread::WriteAudio(IMediaSample* sample, BYTE* data, uint32_t length) {
    ++m_audioFrames;
    CMoovWriterFilterInputPin* pin = m_pFilter->PinInSlot(m_pFilter->m_audioSlot);
    CTrackWriter* track = pin ? pin->Track() : nullptr;
    if (!track) return;
    if (track->m_entryType != MuxFourCC("mp4a")) {
        if (FAILED(track->Add(sample, length))) {
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: m_pTrack->Add Failed!!!\n"));
            return;
        }
        if (FAILED(m_pFilter->Write(data, LONG(length))))
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Write Failed!!!\n"));
        return;
    }
    AM_MEDIA_TYPE* mt = nullptr;
    if (sample->GetMediaType(&mt) != S_OK || !mt) {
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: GetMediaType failed on Input Media Sample\n"));
        return;
    }
    if (!mt->pbFormat || mt->cbFormat < kAacInfoFrameSizes) {
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: AAC Info missing on Input Media Sample\n"));
        DeleteMediaType(mt);
        return;
    }
    track->TakeAacInfo(mt->pbFormat, mt->cbFormat);
    uint32_t count = track->AacFrameCount();
    if (mt->cbFormat < kAacInfoFrameSizes + 4 * count) count = (mt->cbFormat - kAacInfoFrameSizes) / 4;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = track->AacFrameSize(i);
        if (size > length - offset) {
            // A frame table that leaves the buffer: the rest is not trusted.
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: AAC frame %d of %d bytes leaves the buffer\n", int(i), int(size)));
            break;
        }
        if (FAILED(track->Add(sample, size))) {
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: m_pTrack->Add Failed!!!\n"));
        } else if (FAILED(m_pFilter->Write(data + offset, LONG(size)))) {
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Write Failed!!!\n"));
        }
        offset += size;
    }
    DeleteMediaType(mt);
}

void CMuxThread::WriteSample(IMediaSample* sample, DWORD streamType) {
    if (!sample) {
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: pSample is NULL!!!\n"));
        return;
    }
    LONG actual = sample->GetActualDataLength();
    uint32_t length = actual > 0 ? uint32_t(actual) : 0;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) {
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: GetPointer failed.. corrupted sample!!!\n"));
        sample->Release();
        return;
    }
    if (streamType == MUX_STREAM_AUDIO) {
        WriteAudio(sample, data, length);
        sample->Release();
        return;
    }
    ++m_videoFrames;
    if (sample->IsSyncPoint() == S_OK) ++m_videoSyncFrames;
    CMoovWriterFilterInputPin* pin = m_pFilter->PinInSlot(m_pFilter->m_videoSlot);
    CTrackWriter* track = pin ? pin->Track() : nullptr;
    if (!track) {
        sample->Release();
        return;
    }
    const uint32_t entry = track->m_entryType;
    if (entry == MuxFourCC("avc1")) {
        if (!track->HasSps()) {
            // The frame data behind the parameter sets are written, with
            // their start codes turned into lengths too.
            uint32_t sets = 0;
            length = track->TakeParameterSets(data, length, &sets);
            data += sets;
        }
        // A buffer of units without a picture (the end-of-sequence and
        // end-of-stream units an encoder writes when its stream ends) is
        // no sample: a reader would take it for a frame that is missing.
        if (!HoldsPicture(data, length)) {
            sample->Release();
            return;
        }
        // Three-byte start codes grow by one byte each, so the lengths go
        // into a buffer of the thread's own.
        AnnexBToLengths(data, length, m_units);
        data = m_units.data();
        length = uint32_t(m_units.size());
    } else if (entry == MuxFourCC("mp4v") && !track->HasConfig()) {
        length = track->TakeMpeg4Config(data, length);
    } else if (entry == MuxFourCC("mjpg")) {
        BYTE info[PRQ_MAP1D_INFO_SIZE] = {};
        uint32_t buffered = uint32_t(sample->GetSize());
        if (buffered < 8 || !m_pTiled || !TiledMemoryMap1D(m_pTiled, LoadLE32(data), info)) {
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Motion JPEG sample without a live tiled block, dropped\n"));
            sample->Release();
            return;
        }
        uint32_t offset = LoadLE32(data + 4), block = LoadLE32(info + PRQ_MAP1D_SIZE);
        if (block && (offset > block || length > block - offset)) {
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Motion JPEG picture of %d bytes at %d leaves its block of %d, dropped\n",
                     int(length), int(offset), int(block)));
            sample->Release();
            return;
        }
        data = reinterpret_cast<BYTE*>(uintptr_t(LoadLE32(info + PRQ_MAP1D_CPU))) + offset;
    }
    if (length == 0) {
        sample->Release();
        return;
    }
    if (FAILED(track->Add(sample, length))) {
        // Nothing was recorded for it, so none of its bytes go to the file.
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: m_pTrack->Add Failed!!!\n"));
    } else if (FAILED(m_pFilter->Write(data, LONG(length)))) {
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Write Failed!!!\n"));
    }
    sample->Release();
}
