// The filter base classes every filter module of the board links (its own
// copy): objects and their IUnknown, locks, events and the worker thread,
// media types and samples, allocators, pins, the filter, transform and
// renderer bases, the output queue, pass-through seeking, stream control and
// the module's class factories and self-registration.
//
// Threads are the platform's (CreateThread), waits are the platform's
// waits: everything runs in board time.
#pragma once
#include <vector>

#include "dshow/dshow.h"

// ---- objects -----------------------------------------------------------------------
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;
};

// Objects alive in this module (DllCanUnloadNow looks at it).
LONG DShowActiveObjects();

class CBaseObject {
public:
    explicit CBaseObject(LPCWSTR name);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

protected:
    LPCWSTR m_pName;
};

// The non-delegating IUnknown of an aggregatable object; GetOwner is the
// outer object when aggregated, else the object itself.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr = nullptr);
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;
    LPUNKNOWN GetOwner() const { return m_pUnknown; }

protected:
    volatile LONG m_cRef;

private:
    // The non-delegating IUnknown as a real IUnknown (what an aggregating
    // outer object holds).
    struct Inner : IUnknown {
        CUnknown* self;
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return self->NonDelegatingQueryInterface(iid, out); }
        STDMETHODIMP_(ULONG) AddRef() override { return self->NonDelegatingAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return self->NonDelegatingRelease(); }
    } m_inner;
    LPUNKNOWN m_pUnknown;
};

// Hands out `iface` with a reference.
HRESULT GetInterface(LPUNKNOWN iface, void** out);

// A small object of one interface `I` (identifier `iid`) counted by
// itself, deleted at its last release: enumerators, monikers, bags.
template <class I, const IID* iid>
class CSimpleObject : public I {
public:
    virtual ~CSimpleObject() = default;
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *iid)) return GetInterface(this, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&m_cRef);
        if (n == 0) delete this;
        return ULONG(n);
    }

private:
    volatile LONG m_cRef = 0;
};

#define DECLARE_IUNKNOWN                                                                              \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                           \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// ---- locks, events, the worker thread ------------------------------------------------
class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&m_cs); }
    ~CCritSec() { DeleteCriticalSection(&m_cs); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }
    BOOL IsOwned() const { return m_cs.OwnerThread == GetCurrentThreadId(); }

private:
    CRITICAL_SECTION m_cs;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};

class CAMEvent {
public:
    explicit CAMEvent(BOOL manual_reset = FALSE) { m_hEvent = CreateEvent(nullptr, manual_reset, FALSE, nullptr); }
    ~CAMEvent() {
        if (m_hEvent) CloseHandle(m_hEvent);
    }
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;
    operator HANDLE() const { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    BOOL Wait(DWORD ms = INFINITE) { return WaitForSingleObject(m_hEvent, ms) == WAIT_OBJECT_0; }
    BOOL Check() { return Wait(0); }

protected:
    HANDLE m_hEvent;
};

// A worker thread with a request/reply channel: the caller's CallWorker
// hands a request and waits for the worker's Reply.
class CAMThread {
public:
    CAMThread(HRESULT* phr = nullptr);
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    BOOL Create();
    DWORD CallWorker(DWORD request);   // waits for the reply; (DWORD)E_FAIL without a thread
    DWORD GetRequest();                // worker: waits for the next request
    BOOL CheckRequest(DWORD* request); // worker: is a request pending (does not take it)
    void Reply(DWORD value);           // worker: answers the request taken
    BOOL ThreadExists() const { return m_hThread != nullptr; }
    void Close();                      // waits for the thread to end and closes it
    HANDLE GetRequestHandle() const { return m_EventSend; }
    DWORD GetRequestParam() const { return m_dwParam; }
    virtual DWORD ThreadProc() = 0;

    CCritSec m_AccessLock;   // serialises callers of CallWorker
    CCritSec m_WorkerLock;   // held by the worker while it works, if it chooses

protected:
    HANDLE m_hThread = nullptr;

private:
    static DWORD InitialThreadProc(LPVOID arg);
    CAMEvent m_EventSend;
    CAMEvent m_EventComplete;
    DWORD m_dwParam = 0;
    DWORD m_dwReturnVal = 0;
};

// ---- media types ------------------------------------------------------------------------
void FreeMediaType(AM_MEDIA_TYPE& mt);
void DeleteMediaType(AM_MEDIA_TYPE* mt);
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);   // task memory, as DeleteMediaType frees it

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    CMediaType(const GUID* major);
    CMediaType(const AM_MEDIA_TYPE& mt);
    CMediaType(const CMediaType& mt);
    ~CMediaType();
    CMediaType& operator=(const AM_MEDIA_TYPE& mt);
    CMediaType& operator=(const CMediaType& mt);
    bool operator==(const CMediaType& mt) const;
    bool operator!=(const CMediaType& mt) const { return !(*this == mt); }

    HRESULT Set(const AM_MEDIA_TYPE& mt);
    BOOL IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }
    const GUID* Type() const { return &majortype; }
    const GUID* Subtype() const { return &subtype; }
    const GUID* FormatType() const { return &formattype; }
    ULONG FormatLength() const { return cbFormat; }
    BYTE* Format() const { return pbFormat; }
    void SetType(const GUID* t) { majortype = *t; }
    void SetSubtype(const GUID* t) { subtype = *t; }
    void SetFormatType(const GUID* t) { formattype = *t; }
    void SetSampleSize(ULONG size);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL b) { bTemporalCompression = b; }
    BOOL SetFormat(const BYTE* format, ULONG length);
    BYTE* AllocFormatBuffer(ULONG length);
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();
    void InitMediaType();
    // Every field of `partial` that is set (major type, subtype, format type)
    // equals this type's.
    BOOL MatchesPartial(const CMediaType* partial) const;
    BOOL IsPartiallySpecified() const;
};

// ---- samples and allocators -------------------------------------------------------------
class CBaseAllocator;

class CMediaSample : public IMediaSample2 {
public:
    CMediaSample(LPCWSTR name, CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer = nullptr, LONG length = 0);
    virtual ~CMediaSample();
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    HRESULT SetPointer(BYTE* buffer, LONG length);
    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL sync) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL preroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** mt) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL disc) override;
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override;
    STDMETHODIMP GetProperties(DWORD cb, BYTE* props) override;
    STDMETHODIMP SetProperties(DWORD cb, const BYTE* props) override;

    // Reused by the allocator: back to the state of a fresh buffer.
    void ResetProperties();

    CMediaSample* m_pNext = nullptr;   // the allocator's free list
    volatile LONG m_cRef = 0;

protected:
    friend class CBaseAllocator;
    DWORD m_dwFlags = 0;
    DWORD m_dwTypeSpecificFlags = 0;
    BYTE* m_pBuffer;
    LONG m_lActual = 0;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONG m_MediaEnd = 0;   // media stop - media start
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    DWORD m_dwStreamId = 0;
    LPCWSTR m_pName;
};

// The free list, commit and decommit, and waiting for a buffer. A decommit
// while buffers are out completes when the last one comes back. Every sample
// that is out holds a reference on the allocator.
class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    CBaseAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr, BOOL event = TRUE);
    ~CBaseAllocator() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

    LONG FreeCount();
    BOOL IsDecommitInProgress();
    BOOL IsCommitted();

protected:
    virtual HRESULT Alloc();   // makes the buffers (m_lAllocated samples on the free list)
    virtual void Free() = 0;   // frees them (every sample is on the free list)

    CCritSec m_cs;
    CMediaSample* m_pFree = nullptr;
    LONG m_lFree = 0;
    HANDLE m_hSem = nullptr;
    LONG m_lWaiting = 0;
    LONG m_lCount = 0;
    LONG m_lAllocated = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    BOOL m_bChanged = FALSE;
    BOOL m_bCommitted = FALSE;
    BOOL m_bDecommitInProgress = FALSE;
};

// Buffers in one block of memory: cbBuffer + cbPrefix rounded up to the
// alignment, less the prefix.
class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr);
    ~CMemAllocator() override;
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

protected:
    HRESULT Alloc() override;
    void Free() override;
    void ReallyFree();
    // Makes the sample object of one buffer (a subclass may hand out its own).
    virtual CMediaSample* NewSample(BYTE* buffer, LONG length);
    BYTE* m_pBuffer = nullptr;
};

// ---- pins and filters ---------------------------------------------------------------------
class CBaseFilter;
class CEnumPins;
class CEnumMediaTypes;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(LPCWSTR object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pin_name,
             PIN_DIRECTION dir);
    ~CBasePin() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    ULONG NonDelegatingAddRef() override;    // a pin lives as long as its filter
    ULONG NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** e) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* n) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* self, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* sink) override;

    // What a pin class decides.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* mt);
    virtual HRESULT GetMediaType(int position, CMediaType* mt);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receive);
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME start);
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

    BOOL IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    BOOL IsStopped() const;
    const CMediaType& CurrentMediaType() const { return m_mt; }
    LPCWSTR Name() const { return m_pName; }
    PIN_DIRECTION Direction() const { return m_dir; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

protected:
    HRESULT AgreeMediaType(IPin* receive, const CMediaType* mt);
    HRESULT TryMediaTypes(IPin* receive, const CMediaType* partial, IEnumMediaTypes* e);
    HRESULT AttemptConnection(IPin* receive, const CMediaType* mt);
    void DisconnectAfterFailure();

    WCHAR* m_pName;
    IPin* m_Connected = nullptr;
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    BOOL m_bRunTimeError = FALSE;
    BOOL m_bTryMyTypesFirst = FALSE;
    CBaseFilter* m_pFilter;
    IQualityControl* m_pQSink = nullptr;
    LONG m_TypeVersion = 1;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFFLL;
    double m_dRate = 1.0;
};

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr = nullptr);
    ~CBaseFilter() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD ms, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    STDMETHODIMP EnumPins(IEnumPins** e) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* vendor) override;
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;
    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }
    virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
    // Sends an event to the graph; EC_COMPLETE carries this filter as its
    // second parameter.
    HRESULT NotifyEvent(LONG code, LONG_PTR p1, LONG_PTR p2);
    virtual const struct AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    BOOL IsActive() {
        CAutoLock l(m_pLock);
        return m_State != State_Stopped;
    }
    BOOL IsStopped() { return m_State == State_Stopped; }
    FILTER_STATE State() const { return m_State; }
    IFilterGraph* GetFilterGraph() { return m_pGraph; }
    IReferenceClock* Clock() const { return m_pClock; }
    REFERENCE_TIME StartTime() const { return m_tStart; }
    LPCWSTR FilterName() const { return m_pFilterName; }

protected:
    FILTER_STATE m_State = State_Stopped;
    IReferenceClock* m_pClock = nullptr;
    REFERENCE_TIME m_tStart = 0;
    CLSID m_clsid;
    CCritSec* m_pLock;
    WCHAR* m_pFilterName = nullptr;
    IFilterGraph* m_pGraph = nullptr;    // not counted: the graph holds the filter
    IMediaEventSink* m_pSink = nullptr;  // not counted
    LONG m_PinVersion = 1;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCWSTR object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pin_name);
    ~CBaseInputPin() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // The checks every input pin runs first: streaming state, and a type
    // change carried by the sample. S_FALSE while flushing.
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG n, LONG* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;
    virtual HRESULT CheckStreaming();
    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }
    const AM_SAMPLE2_PROPERTIES* SampleProps() const { return &m_SampleProps; }
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }

protected:
    IMemAllocator* m_pAllocator = nullptr;
    BOOL m_bReadOnly = FALSE;
    BOOL m_bFlushing = FALSE;
    AM_SAMPLE2_PROPERTIES m_SampleProps{};
};

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCWSTR object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pin_name);
    ~CBaseOutputPin() override;

    HRESULT CompleteConnect(IPin* receive) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }

    // The downstream pin's allocator, else our own; DecideBufferSize sizes it;
    // the downstream pin is told with NotifyAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** allocator);
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                      DWORD flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    IMemAllocator* Allocator() const { return m_pAllocator; }
    IMemInputPin* InputPin() const { return m_pInputPin; }

protected:
    IMemAllocator* m_pAllocator = nullptr;
    IMemInputPin* m_pInputPin = nullptr;
};

// ---- the output queue ---------------------------------------------------------------------------
// Delivers samples to a downstream input pin, on a thread of its own when
// queueing (or automatically when the downstream pin's Receive can block),
// in batches of `batch` samples (exact batches wait for a full batch until
// SendAnyway, a control call or EOS). Receive takes over the caller's
// reference on the sample; the queue releases it after delivery or when a
// flush discards it.
class COutputQueue : public CCritSec {
public:
    COutputQueue(IPin* input, HRESULT* phr, BOOL automatic = TRUE, BOOL queue = TRUE, LONG batch = 1,
                 BOOL batch_exact = FALSE, LONG list_size = 10, DWORD priority = THREAD_PRIORITY_NORMAL);
    ~COutputQueue();

    void BeginFlush();   // discards what is queued, then BeginFlush downstream
    void EndFlush();
    void EOS();
    void SendAnyway();
    void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    HRESULT Receive(IMediaSample* sample);
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG n, LONG* processed);
    void Reset();   // clears the result of a failed delivery
    BOOL IsIdle();
    LONG Queued();
    HRESULT LastResult() const { return m_hr; }

private:
    struct Item {
        int kind;   // 0 sample, 1 end of stream, 2 new segment
        IMediaSample* sample;
        REFERENCE_TIME start, stop;
        double rate;
    };
    static DWORD ThreadEntry(LPVOID arg);
    DWORD ThreadProc();
    void Deliver(std::vector<Item>& items);
    void FreeSamples();
    bool BatchReady();

    IPin* m_pPin;
    IMemInputPin* m_pInputPin = nullptr;
    BOOL m_bQueue;
    LONG m_lBatchSize;
    BOOL m_bBatchExact;
    HANDLE m_hThread = nullptr;
    HANDLE m_hSem = nullptr;    // one post per change of the list
    HANDLE m_evIdle = nullptr;  // set while the thread has nothing in hand
    std::vector<Item> m_List;
    BOOL m_bTerminate = FALSE;
    BOOL m_bSendAnyway = FALSE;
    BOOL m_bFlushing = FALSE;
    BOOL m_bBusy = FALSE;
    HRESULT m_hr = S_OK;
};

// ---- seeking passed upstream ----------------------------------------------------------------------
// IMediaSeeking and IMediaPosition of an output pin, answered by the
// output pin connected to `pin` (the filter's input pin).
class CPosPassThru : public CUnknown, public IMediaSeeking, public IMediaPosition {
public:
    CPosPassThru(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr, IPin* pin);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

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

    STDMETHODIMP GetTypeInfoCount(UINT* n) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP get_Duration(REFTIME* length) override;
    STDMETHODIMP put_CurrentPosition(REFTIME time) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* time) override;
    STDMETHODIMP get_StopTime(REFTIME* time) override;
    STDMETHODIMP put_StopTime(REFTIME time) override;
    STDMETHODIMP get_PrerollTime(REFTIME* time) override;
    STDMETHODIMP put_PrerollTime(REFTIME time) override;
    STDMETHODIMP put_Rate(double rate) override;
    STDMETHODIMP get_Rate(double* rate) override;
    STDMETHODIMP CanSeekForward(LONG* can) override;
    STDMETHODIMP CanSeekBackward(LONG* can) override;

protected:
    HRESULT GetPeerSeeking(IMediaSeeking** out);   // E_NOTIMPL when the peer has none
    IPin* m_pPin;
};

// ---- stream control ---------------------------------------------------------------------------------
enum StreamControlState { STREAM_FLOWING = 0x1000, STREAM_DISCARDING };

// IAMStreamControl of a pin. Times are reference (clock) times: a
// sample's stream time plus the time the filter was run at. StartAt(t)
// discards the samples before t and passes those from t on, and clears a
// stop given earlier; StopAt(t) passes the samples that start before t
// and discards those from t on (the first of them still passes when the
// extra sample is asked for). A null time means now, MAXLONGLONG never.
// The first sample passed after a StartAt sends EC_STREAM_CONTROL_STARTED,
// the first one at or after a StopAt's time EC_STREAM_CONTROL_STOPPED,
// each with the pin and the call's cookie. Until the first call every
// sample flows.
class CBaseStreamControl : public IAMStreamControl {
public:
    CBaseStreamControl();
    STDMETHODIMP StartAt(const REFERENCE_TIME* start, DWORD cookie) override;
    STDMETHODIMP StopAt(const REFERENCE_TIME* stop, BOOL send_extra, DWORD cookie) override;
    STDMETHODIMP GetInfo(AM_STREAM_INFO* info) override;

    StreamControlState CheckStreamState(IMediaSample* sample);
    void NotifyFilterState(FILTER_STATE state, REFERENCE_TIME start = 0);
    void SetSyncSource(IReferenceClock* clock) { m_pClock = clock; }
    void SetFilterGraph(IMediaEventSink* sink) { m_pSink = sink; }
    // The pin the notifications name (the class deriving from this one).
    void SetStreamControlPin(IPin* pin) { m_pStreamPin = pin; }
    void Flushing(BOOL flushing);

    static constexpr REFERENCE_TIME kNever = 0x7FFFFFFFFFFFFFFFLL;   // MAXLONGLONG

private:
    static constexpr REFERENCE_TIME kAlways = -0x7FFFFFFFFFFFFFFFLL - 1;
    CCritSec m_CritSec;
    REFERENCE_TIME m_tStartTime = kAlways, m_tStopTime = kNever;
    DWORD m_dwStartCookie = 0, m_dwStopCookie = 0;
    BOOL m_bStopSendExtra = FALSE, m_bIsFlushing = FALSE;
    // A notification still owed for the last StartAt / StopAt.
    BOOL m_bStartPending = FALSE, m_bStopPending = FALSE;
    BOOL m_bStartDefined = FALSE, m_bStopDefined = FALSE;
    FILTER_STATE m_FilterState = State_Stopped;
    REFERENCE_TIME m_tRunStart = 0;
    IReferenceClock* m_pClock = nullptr;
    IMediaEventSink* m_pSink = nullptr;
    IPin* m_pStreamPin = nullptr;
    StreamControlState m_StreamState = STREAM_FLOWING;
};

// ---- transform filter ---------------------------------------------------------------------------------
class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(LPCWSTR object_name, CTransformFilter* filter, HRESULT* phr, LPCWSTR name);
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receive) override;

protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(LPCWSTR object_name, CTransformFilter* filter, HRESULT* phr, LPCWSTR name);
    ~CTransformOutputPin() override;
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receive) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Notify(IBaseFilter* self, Quality q) override;

protected:
    CTransformFilter* m_pTransformFilter;
    CPosPassThru* m_pPosition = nullptr;   // made on the first query for seeking
};

// One input pin "XForm In" and one output pin "XForm Out", made on the first
// pin request; each input sample becomes one output sample.
class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid);
    ~CTransformFilter() override;
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // What a transform decides.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out) = 0;
    virtual HRESULT CheckInputType(const CMediaType* mt) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* mt) = 0;
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    virtual HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
    virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    virtual HRESULT AlterQuality(Quality) { return S_FALSE; }

    CTransformInputPin* m_pInput = nullptr;
    CTransformOutputPin* m_pOutput = nullptr;
    CCritSec m_csFilter;    // the filter's and the pins' lock
    CCritSec m_csReceive;   // held while a sample is transformed

protected:
    HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);
    BOOL m_bEOSDelivered = FALSE;
    BOOL m_bSampleSkipped = FALSE;
    BOOL m_bQualityChanged = FALSE;
};

// ---- renderer -----------------------------------------------------------------------------------------
class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR name);
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receive) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

protected:
    CBaseRenderer* m_pRenderer;
};

// One input pin "In". Each sample is shown when the reference clock reaches
// its start time (at once without a clock or time); in Paused the first
// sample completes the state change and is held until Run, Stop or a flush.
// After the end of the stream, when running and once the last sample's stop
// time has passed, the renderer posts EC_COMPLETE.
class CBaseRenderer : public CBaseFilter {
public:
    CBaseRenderer(REFCLSID clsid, LPCWSTR name, LPUNKNOWN outer, HRESULT* phr);
    ~CBaseRenderer() override;
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD ms, FILTER_STATE* state) override;

    // What a renderer decides.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    virtual HRESULT SetMediaType(const CMediaType*) { return S_OK; }
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
    virtual HRESULT OnStartStreaming() { return S_OK; }
    virtual HRESULT OnStopStreaming() { return S_OK; }
    // The times at which the sample is shown and ends (stream time); S_OK
    // schedules it, S_FALSE shows it at once.
    virtual HRESULT GetSampleTimes(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop);
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

    CRendererInputPin* m_pInputPin = nullptr;
    CCritSec m_InterfaceLock;   // the filter's and the pin's lock
    CCritSec m_RendererLock;    // the streaming state below

protected:
    HRESULT WaitUntil(REFERENCE_TIME stream_time);   // S_OK reached, S_FALSE interrupted
    void SendEndOfStream();
    CAMEvent m_evWake;              // Run, Stop, Pause and flushes wake a waiting Receive
    CAMEvent m_evComplete{TRUE};    // the pause is complete (a sample, or the end of stream, arrived)
    CAMEvent m_RenderEvent;         // the clock's advise
    BOOL m_bEOS = FALSE;
    BOOL m_bEOSDelivered = FALSE;
    BOOL m_bFlushing = FALSE;
    BOOL m_bHaveSample = FALSE;
    BOOL m_bStreaming = FALSE;
    REFERENCE_TIME m_tLastStop = 0;
    LONG m_lWake = 0;               // counts wake-ups
};

// ---- class factories and self-registration ------------------------------------------------------------
typedef struct {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
} AMOVIESETUP_MEDIATYPE;
typedef struct {
    LPCWSTR strName;   // the registered pin name (separate from the pins' names at run time)
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    LPCWSTR strConnectsToPin;
    UINT nTypes;
    const AMOVIESETUP_MEDIATYPE* lpTypes;
} AMOVIESETUP_PIN;
struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    LPCWSTR strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};
static_assert(sizeof(AMOVIESETUP_PIN) == sizeof(REGFILTERPINS));

typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* phr);
typedef void (*LPFNInitRoutine)(BOOL loading, const CLSID* clsid);
struct CFactoryTemplate {
    LPCWSTR m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;
};

// Each filter module defines its table.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

BOOL DShowDllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved);
HRESULT DShowDllGetClassObject(REFCLSID clsid, REFIID iid, void** out);
HRESULT DShowDllCanUnloadNow();
// Writes (or removes) each class's HKEY_CLASSES_ROOT\CLSID key with its
// in-process server, then (un)registers each setup record with the
// filter mapper.
HRESULT AMovieDllRegisterServer2(BOOL reg);
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* setup, IFilterMapper2* mapper, BOOL reg);
HINSTANCE DShowModuleInstance();

// The module's exported entry points, in one of its source files.
#define DSHOW_DLL_EXPORTS                                                                                  \
    extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE h, DWORD r, LPVOID p) {        \
        return DShowDllEntry(h, r, p);                                                                     \
    }                                                                                                      \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** o) { \
        return DShowDllGetClassObject(c, i, o);                                                            \
    }                                                                                                      \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return DShowDllCanUnloadNow(); } \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                        \
        return AMovieDllRegisterServer2(TRUE);                                                             \
    }                                                                                                      \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                      \
        return AMovieDllRegisterServer2(FALSE);                                                            \
    }

// ---- small helpers -------------------------------------------------------------------------------------
WCHAR* DShowStrDup(LPCWSTR s);            // new[]; nullptr for nullptr
LPWSTR DShowTaskStrDup(LPCWSTR s);        // task memory
