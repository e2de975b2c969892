// The 3GPP/MP4 multiplexer ("moov_writer.dll"): a renderer with two input
// pins that records one video and one audio stream into a file. The pins
// put their samples into one bounded queue; the multiplexing thread takes
// them out, prepares each one for the file (start codes into lengths, the
// decoder configuration out of the first buffer, AAC buffers split into
// access units, Motion JPEG reached through tiled memory), hands its bytes
// to the double-buffered writer and its sizes and times to the movie and
// track writer, which writes the sample tables with the movie box when the
// recording stops.
#pragma once
#include <cstdint>
#include <vector>

#include "dshow/baseclasses.h"
#include "filters/tiled_memory.h"

DSHOW_GUID(CLSID_MoovWriterFilter, 0xE0FCF20A, 0x3975, 0x481D, 0x8E, 0x8F, 0x68, 0xE0, 0x4B, 0xDB, 0x6E, 0xE2)
DSHOW_GUID(IID_IMuxFileLimit, 0x81539755, 0x1ED3, 0x4FCF, 0xEB, 0xF2, 0x29, 0x82, 0xBB, 0x05, 0x00, 0x00)

extern "C++" {
// The size limit of a recording: 0 = none.
struct IMuxFileLimit : IUnknown {
    STDMETHOD(SetFileSizeLimit)(DWORD bytes) PURE;
};
}

#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_WRITE_FAULT
#define ERROR_WRITE_FAULT 29L
#endif

// Graph event of a sink that cannot write its file (parameters 0, the filter).
#define EC_SINK_WRITE_FAILED 0x104

// The most one write buffer holds before the buffers are exchanged.
inline constexpr DWORD MAX_WRITE_BUFFER = 0x200000;

inline constexpr uint32_t MuxFourCC(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

// Stream types of the pins and the queue entries.
enum : DWORD { MUX_STREAM_AUDIO = 1, MUX_STREAM_VIDEO = 2 };

// The file the movie writer writes through: the buffered writer for sample
// data and the first headers, direct writes and seeks for the movie box.
struct IMuxFileOutput {
    virtual HRESULT Write(const BYTE* data, LONG length) = 0;
    virtual HRESULT DirectWrite(const BYTE* data, LONG length) = 0;
    virtual HRESULT Seek(LONG distance, DWORD method) = 0;
};

// The encoder's per-sample AAC block: the fields the multiplexer reads.
inline constexpr uint32_t kAacInfoBytes = 112;   // copied by the track
inline constexpr uint32_t kAacInfoRate = 0, kAacInfoChannels = 6, kAacInfoObjectType = 9, kAacInfoFrameCount = 12,
                          kAacInfoFrameSizes = 16, kAacInfoMaxFrames = 10;

class CTrackWriter;
class CMovieWriter;

// A table kept in 4096-byte blocks of 1024 big-endian entries.
class CTableBlockList {
public:
    explicit CTableBlockList(CTrackWriter* track) : m_pTrack(track) {}
    ~CTableBlockList();
    CTableBlockList(const CTableBlockList&) = delete;
    CTableBlockList& operator=(const CTableBlockList&) = delete;
    static constexpr uint32_t kEntries = 1024;
    // Makes sure `n` more entries fit without an allocation (false: no memory).
    bool Reserve(uint32_t n);
    bool Append(uint32_t value);
    uint32_t Count() const { return m_count; }
    // Blocks holding entries (the first block exists from the start).
    uint32_t Blocks() const { return (m_count + kEntries - 1) / kEntries; }
    uint32_t Entry(uint32_t i) const;
    // Writes every entry, block by block, as direct writes.
    HRESULT Write(IMuxFileOutput* out);

private:
    CTrackWriter* m_pTrack;
    std::vector<uint8_t*> m_blocks;
    uint32_t m_count = 0;
};

class CTrackWriter {
public:
    CTrackWriter(CMovieWriter* movie, const CMediaType* mt, DWORD streamType, uint32_t entryType, uint32_t trackId);
    ~CTrackWriter();
    CTrackWriter(const CTrackWriter&) = delete;
    CTrackWriter& operator=(const CTrackWriter&) = delete;

    HRESULT Init();
    // Records one sample of `size` bytes at the current file position.
    // Nothing is recorded when it fails (the sample is then dropped whole).
    HRESULT Add(IMediaSample* sample, uint32_t size);
    HRESULT WriteTrackHeader(IMuxFileOutput* out);
    // The parameter sets at the front of a first H.264 buffer; returns the
    // bytes behind them and (in *rest) where those start.
    uint32_t TakeParameterSets(const BYTE* data, uint32_t length, uint32_t* rest);
    // A first MPEG-4 buffer: the whole buffer is the configuration; returns 0.
    uint32_t TakeMpeg4Config(const BYTE* data, uint32_t length);
    // Copies the encoder's AAC block and takes its rate as the time scale.
    void TakeAacInfo(const BYTE* block, uint32_t bytes);

    bool HasSps() const { return !m_sps.empty(); }
    bool HasConfig() const { return !m_config.empty(); }
    uint32_t AacFrameCount() const;
    uint32_t AacFrameSize(uint32_t i) const;
    bool IsAudio() const { return m_streamType == MUX_STREAM_AUDIO; }

    uint32_t m_sampleCount = 0;
    CMovieWriter* m_pMovie;
    uint32_t m_boxBytes = 0;
    uint32_t m_entryType;
    DWORD m_streamType;
    uint32_t m_trackId;
    uint32_t m_width = 0, m_height = 0;
    uint32_t m_maxBitRate = 0, m_avgBitRate = 0;
    uint8_t m_aacInfo[kAacInfoBytes] = {};
    bool m_haveAacInfo = false;
    std::vector<uint8_t> m_config;   // MPEG-4 decoder configuration
    std::vector<uint8_t> m_sps, m_pps;
    REFERENCE_TIME m_lastStart = 0, m_lastStop = 0;
    uint32_t m_timeScale;
    uint32_t m_runDelta = 0, m_runCount = 0;
    uint32_t m_mediaTime = 0;
    REFERENCE_TIME m_duration = 0;
    CTableBlockList* m_stts = nullptr;
    CTableBlockList* m_offsets = nullptr;
    CTableBlockList* m_sync = nullptr;
    CTableBlockList* m_sizes = nullptr;

private:
    void FreeLists();
    HRESULT WriteSampleDescription(std::vector<uint8_t>& b);
};

class CMovieWriter {
public:
    explicit CMovieWriter(IMuxFileOutput* filter) : m_pFilter(filter) {}
    ~CMovieWriter();
    CMovieWriter(const CMovieWriter&) = delete;
    CMovieWriter& operator=(const CMovieWriter&) = delete;

    CTrackWriter* AddTrack(const CMediaType* mt, DWORD streamType, uint32_t entryType);
    HRESULT InsertFTYP();
    HRESULT Close();
    uint32_t ByteEstimate() const { return m_byteEstimate; }
    uint32_t TrackCount() const { return uint32_t(m_tracks.size()); }

    IMuxFileOutput* m_pFilter;
    uint32_t m_movieBoxSize = 0;
    uint32_t m_filePosition = 0;
    uint32_t m_byteEstimate = 0;
    uint32_t m_timeScale = 90000;
    std::vector<CTrackWriter*> m_tracks;
    uint32_t m_duration = 0;
    uint32_t m_mediaDataSize = 0;

private:
    void DestroyTracks();
};

// The sample queue: a ring of 64 {sample, stream type} entries with a free
// and a filled counting semaphore.
class CSampleQueue {
public:
    CSampleQueue();
    ~CSampleQueue();
    static constexpr DWORD kCapacity = 64;
    // Waits for a free slot: the caller must hold none of the locks the
    // multiplexing thread takes (see the filter's Receive).
    void WaitFree();
    // Gives back the slot WaitFree gave, unused.
    void CancelReserved();
    // Stores an entry in the slot WaitFree gave.
    void PutReserved(IMediaSample* sample, DWORD streamType);
    // Takes the next entry (waits for one).
    void Get(IMediaSample** sample, DWORD* streamType);

private:
    struct Entry {
        IMediaSample* sample;
        DWORD streamType;
    };
    Entry m_ring[kCapacity] = {};
    DWORD m_read = 0, m_write = 0;
    CCritSec m_lock;
    HANDLE m_free, m_filled;
};

class CMoovWriterFilter;

// The multiplexing thread.
class CMuxThread {
public:
    explicit CMuxThread(CMoovWriterFilter* filter) : m_pFilter(filter) {}
    ~CMuxThread();
    HRESULT CreateEvents();
    BOOL Create();
    void SignalStart() { SetEvent(m_events[0]); }
    void SignalData() { SetEvent(m_events[1]); }
    void SignalStop() { SetEvent(m_events[2]); }
    // Tells the thread to exit and waits for it.
    void Exit();
    void WriteSample(IMediaSample* sample, DWORD streamType);

    DWORD m_audioFrames = 0, m_videoFrames = 0, m_videoSyncFrames = 0;

private:
    DWORD ThreadProc();
    void Drain();
    void WriteAudio(IMediaSample* sample, BYTE* data, uint32_t length);
    CMoovWriterFilter* m_pFilter;
    HANDLE m_events[4] = {};   // start, data, stop, exit
    HANDLE m_hThread = nullptr;
    TiledMemoryClient* m_pTiled = nullptr;
    std::vector<BYTE> m_units;   // an H.264 sample with lengths for start codes
};

class CMoovWriterFilterInputPin;

class CMuxAllocator : public CMemAllocator {
public:
    CMuxAllocator(const CMediaType& mt, HRESULT* phr);
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    CMediaType m_mt;
    bool m_propertiesSet = false;
};

class CMoovWriterFilterInputPin : public CBaseInputPin, public CBaseStreamControl {
public:
    CMoovWriterFilterInputPin(CMoovWriterFilter* filter, CCritSec* lock, HRESULT* phr, int index, DWORD expected);
    ~CMoovWriterFilterInputPin() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CompleteConnect(IPin* receive) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    CTrackWriter* Track() const { return m_pTrack; }
    BOOL EndOfStreamSeen() const { return m_bEOS; }
    uint32_t EntryType() const { return m_entryType; }
    // The sample entry type of a media type (0 when not accepted).
    static uint32_t EntryTypeOf(const CMediaType* mt, DWORD* streamType);

private:
    CMoovWriterFilter* m_pMux;
    int m_index;
    DWORD m_expected;
    DWORD m_streamType = 0;
    uint32_t m_entryType = 0;
    CTrackWriter* m_pTrack = nullptr;
    BOOL m_bEOS = FALSE;
    BOOL m_bDiscontinuity = FALSE;
    CCritSec m_receiveLock;
    CMuxAllocator* m_pMuxAllocator = nullptr;
    LONG m_received = 0;
};

class CMoovWriterFilter : public CBaseFilter,
                          public IFileSinkFilter2,
                          public IAMFilterMiscFlags,
                          public IMuxFileLimit,
                          public IMuxFileOutput {
public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    CMoovWriterFilter(LPUNKNOWN outer, HRESULT* phr);
    ~CMoovWriterFilter() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    const AMOVIESETUP_FILTER* GetSetupData() override;

    // IFileSinkFilter2
    STDMETHODIMP SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP SetMode(DWORD flags) override;
    STDMETHODIMP GetMode(DWORD* flags) override;
    // IAMFilterMiscFlags
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return 1; }
    // IMuxFileLimit
    STDMETHODIMP SetFileSizeLimit(DWORD bytes) override;
    // IMuxFileOutput
    HRESULT Write(const BYTE* data, LONG length) override;
    HRESULT DirectWrite(const BYTE* data, LONG length) override;
    HRESULT Seek(LONG distance, DWORD method) override;

    HRESULT OpenFile();
    void CloseFile();
    // The buffered writer's flush at stop, and the end of its thread.
    void FlushWriteBuffers();
    void SendEvent(LONG code, LONG_PTR p1, LONG_PTR p2) { NotifyEvent(code, p1, p2); }

    CCritSec m_filterLock;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    DWORD m_mode = 1;
    CMovieWriter* m_pMovie = nullptr;
    BOOL m_bFileStarted = FALSE;
    WCHAR* m_pFileName = nullptr;
    DWORD m_sizeLimit = 0;
    CCritSec m_writerLock, m_nameLock;
    BOOL m_bStopping = FALSE;
    BOOL m_bFileFull = FALSE;
    CMuxThread* m_pThread = nullptr;
    CMoovWriterFilterInputPin* m_pins[2] = {};
    int m_pinCount = 0;
    HANDLE m_hStopDone = nullptr;
    CSampleQueue m_queue;
    volatile LONG m_queuedCount = 0;
    DWORD m_queuedBytes = 0;
    CCritSec m_queueLock;
    // The buffered writer.
    std::vector<BYTE> WriteBuffer1, WriteBuffer2;
    DWORD m_dwBufferIndex = 1;
    HANDLE m_hFileWriteStartEvent = nullptr, m_hFileWriteDoneEvent = nullptr;
    HANDLE m_hWriteThread = nullptr;
    volatile BOOL m_bExitWriteThread = FALSE;
    // The pin index of the audio and of the video stream (-1: none yet).
    int m_audioSlot = -1, m_videoSlot = -1;

    CMoovWriterFilterInputPin* PinInSlot(int slot) const {
        return slot >= 0 && slot < 2 ? m_pins[slot] : nullptr;
    }

private:
    DWORD FileWriteLoop();
    void StopWriteThread();
};

extern const AMOVIESETUP_FILTER g_MoovWriterSetup;

// The write statistics of this library since it was loaded.
void MuxWriteStatistics(DWORD* totalMs, DWORD* writes);
