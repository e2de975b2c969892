// The parser source filters' skeleton: a filter `CParser` with an input pin
// `CInputPin` that pulls a file through the upstream reader's IAsyncReader,
// indexes it once when the connection completes and then reads it frame by
// frame on a worker thread, and an output pin `COutputPin` that copies each
// frame into a downstream sample, stamps it, sends it through an output
// queue and answers IMediaSeeking.
//
// Each source library links its own copy and plugs its format in (the
// framer, the media types and the points where the libraries differ).
#pragma once
#include <cstdint>
#include <functional>

#include "dshow/baseclasses.h"

class CParser;
class CInputPin;
class COutputPin;

// Where the source libraries differ.
struct ParserTraits {
    const CLSID* clsid;
    LPCWSTR filterName;
    LONG outputBufferSize;      // asked of the downstream allocator
    LONG readerBufferSize;      // asked of the reader's allocator
    DWORD perfComponent;        // the performance logger's component number
    bool pauseFromStopRewinds;  // Pause from stopped starts at 0 (else at the current start)
    bool eosResetsStart;        // the input pin's end of stream resets the filter's start to 0
    bool fullOutputTypeCheck;   // the output pin checks subtype and format type too
    bool checkCapsTrace;
    bool runTrace;              // own Run with its failure trace; reader-interface trace
    bool parseTraces;           // first-cycle-parse traces
    bool queueTraces;           // output queue allocation traces
    bool readsPriority;         // the worker's priority from "Priority"
    bool sendAnyway;            // the queue sends each sample at once
    bool eosSeenFlag;           // after an end of stream each sample is followed by one
    bool entryExitTraces;
    HRESULT zeroLengthResult;   // the connection result for a file of length 0
};

// The library's part of a source filter.
class ParserFormat {
public:
    virtual ~ParserFormat() = default;
    virtual const ParserTraits& Traits() const = 0;
    virtual bool AcceptsInput(const GUID& subtype) const = 0;
    virtual GUID InputSubtype() const = 0;
    virtual HRESULT OutputType(CMediaType* mt) = 0;
    // The types the pins offer by position and the major type the output
    // takes (the audio sources: one type each, audio).
    virtual HRESULT InputTypeAt(int position, CMediaType* mt);
    virtual HRESULT OutputTypeAt(int position, CMediaType* mt) {
        return position == 0 ? OutputType(mt) : VFW_S_NO_MORE_ITEMS;
    }
    virtual const GUID& OutputMajorType() const { return MEDIATYPE_Audio; }
    // The buffers asked of the downstream allocator and of the reader.
    virtual ALLOCATOR_PROPERTIES OutputBuffers() const { return {1, Traits().outputBufferSize, 128, 0}; }
    virtual ALLOCATOR_PROPERTIES ReaderBuffers() const { return {1, Traits().readerBufferSize, 0, 0}; }
    // The stream's duration in 100-ns units from the indexing pass's milliseconds.
    virtual LONGLONG Duration(uint64_t duration_ms) const { return LONGLONG(duration_ms) * 10000; }
    virtual bool AnswersSeeking() { return true; }
    // SetPositions acts (the AAC source only for ADTS streams).
    virtual bool SeeksPositions() { return true; }
    // After the reader interface was obtained (the AMR registry selection).
    virtual void OnReaderFound() {}
    // The indexing pass over the whole file: frames to deliver and the
    // duration in milliseconds; a failure breaks the connection.
    virtual HRESULT Index(CInputPin* pin, uint32_t* frames, uint64_t* duration_ms) = 0;
    // The byte offset of `ms` (the framer's current frame becomes its frame).
    virtual uint64_t SeekOffset(uint64_t ms) = 0;
    // The delivery loop of the worker's run command.
    virtual void Deliver(CInputPin* pin) = 0;
};

class COutputPin : public CBaseOutputPin, public IMediaSeeking {
public:
    COutputPin(CParser* filter, CCritSec* lock, HRESULT* phr);
    ~COutputPin() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // The filter's delivery of one input sample (data, length, times).
    HRESULT DeliverData(const BYTE* data, LONG length, REFERENCE_TIME start, REFERENCE_TIME stop);
    // A delivery buffer handed straight to the queue (ADIF, unframed data).
    HRESULT DeliverBuffer(IMediaSample* sample);
    // The size of the downstream buffers (0 when not connected).
    LONG DownstreamBufferSize();

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* caps) override;
    STDMETHODIMP CheckCapabilities(DWORD* caps) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD cf, LONGLONG* stop, DWORD sf) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

    REFERENCE_TIME m_frameStop = 0;   // the stop time of the frame being delivered

private:
    bool IsMaster();
    HRESULT QueueSample(IMediaSample* out, REFERENCE_TIME start, REFERENCE_TIME stop);
    CParser* m_pParser;
    CCritSec m_csQueue;   // the output queue's existence
    COutputQueue* m_pQueue = nullptr;
    BOOL m_bDiscontinuity = TRUE;
    BOOL m_bFlushing = FALSE;
    BOOL m_bEosSeen = FALSE;
};

class CInputPin : public CBasePin, public CAMThread {
public:
    CInputPin(CParser* filter, CCritSec* lock, HRESULT* phr);
    ~CInputPin() override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* receive) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    DWORD ThreadProc() override;

    // Seeks the worker to `start` (100-ns units).
    HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop);
    HRESULT StartStreaming();
    HRESULT PauseStreaming();
    HRESULT StopStreaming();
    int WorkerState() const { return m_workerState; }
    // The worker thread's priority (0 without a worker).
    int WorkerPriority() const { return m_hThread ? CeGetThreadPriority(m_hThread) : 0; }
    bool OnWorker() const { return m_workerId != 0 && GetCurrentThreadId() == m_workerId; }

    // ---- what the formats use -------------------------------------------
    IAsyncReader* Reader() const { return m_pReader; }
    LONGLONG FileLength() const { return m_total; }
    // Reads through the reader: S_OK, S_FALSE (fewer bytes than asked) or a failure.
    HRESULT ReadAt(LONGLONG position, LONG length, BYTE* buffer);
    uint64_t ReadPosition() const { return m_readPosition; }
    uint32_t FramesToDeliver() const { return m_frames; }
    REFERENCE_TIME StartPosition() const { return m_start; }
    bool CommandPending() { return CheckRequest(nullptr) != FALSE; }
    bool Flushing() const { return m_bFlushing != 0; }
    // An empty sample of the reader's allocator: S_OK, or the failure (E_FAIL
    // has broken the connection).
    HRESULT GetEmptySample(IMediaSample** sample);
    // The frame delivery entry: VFW_E_WRONG_STATE stopped, S_FALSE flushing.
    HRESULT DeliverFrame(IMediaSample* sample);
    // The common loop: frames of the index from the read position, up to
    // `max_frames` a sample (as many as fit into it when `fill` is set), the
    // last sample short. `gap_before` gives the bytes before frame i that
    // belong to no frame, `length_of` frame i's length; `stamp` the times of
    // a sample of `n` frames.
    void DeliverIndexed(uint32_t first_frame, uint32_t max_frames, bool fill,
                        const std::function<uint32_t(uint32_t)>& gap_before,
                        const std::function<uint32_t(uint32_t)>& length_of,
                        const std::function<void(IMediaSample*, uint32_t n, bool first)>& stamp);
    // The file's bytes in order from the read position, a buffer at a time
    // (the last one short), stamped 0 to 0xFFFF: in samples of the reader's
    // allocator through the frame delivery, or with `direct` straight into
    // delivery buffers of the output pin.
    void DeliverByteStream(bool direct);
    // The end of the data: end of stream downstream and the logger's figures.
    void FinishDelivery();
    // A delivery that cannot get the buffer it needs: the stream ends with
    // EC_ERRORABORT (`hr` its parameter) unless a stop, a flush or a new
    // command took the buffers away.
    void AbortDelivery(HRESULT hr);
    // The input pin breaks its own connection.
    void BreakOwnConnection();
    CParser* Parser() const { return m_pParser; }

private:
    HRESULT RequestReaderAllocator();
    void FlushReader();
    CParser* m_pParser;
    CCritSec m_csPin;
    IAsyncReader* m_pReader = nullptr;
    IMemAllocator* m_pAllocator = nullptr;
    LONGLONG m_total = 0, m_available = 0;
    DWORD m_workerId = 0;
    BOOL m_bSeekable = FALSE;
    REFERENCE_TIME m_start = 0, m_stop = 0;
    int m_workerState = 2;   // 2 stopped, 1 running, 0 paused
    uint64_t m_readPosition = 0;
    uint32_t m_frames = 0;
    LONGLONG m_duration = 0;
    BOOL m_bFlushing = FALSE;
    DWORD m_connectTick = 0;
};

class CParser : public CBaseFilter {
public:
    // Takes ownership of `format`.
    CParser(ParserFormat* format, LPUNKNOWN outer, HRESULT* phr);
    ~CParser() override;
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP Pause() override;

    ParserFormat* Format() const { return m_pFormat; }
    const ParserTraits& Traits() const { return m_pFormat->Traits(); }
    COutputPin* Output() const { return m_pOutput; }
    CInputPin* Input() const { return m_pInput; }

    // The filter seek (positions in 100-ns units) and its re-application.
    HRESULT SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop, bool change_start);

    double m_dRate = 1.0;
    CCritSec m_csFilter;
    CCritSec m_csSeek;   // the positions, the rate, the master
    REFERENCE_TIME m_rtStart = 0;
    REFERENCE_TIME m_rtStop = 0x07FFFFFFFFFFFFFFLL;
    COutputPin* m_pMaster = nullptr;
    REFERENCE_TIME m_rtInputStart = 0;
    LONGLONG m_rtDuration = 0;

protected:
    ParserFormat* m_pFormat;
    COutputPin* m_pOutput = nullptr;
    CInputPin* m_pInput = nullptr;
};

// An error trace: "ERROR: <file> line <n>: " before the text.
#define PARSER_ERROR(text) (NKDbgPrintfW(u"ERROR: %S line %d: ", __FILE__, __LINE__), NKDbgPrintfW(u"%s", text))
