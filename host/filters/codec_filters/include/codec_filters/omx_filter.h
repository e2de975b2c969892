// The OpenMAX codec-filter core: a DirectShow filter (COMXFilter) that
// drives one OpenMAX IL component through the host's OpenMAX core, its two
// pins (COMXPortInputPin on port 0, COMXPortOutputPin on port 1), the
// allocator that registers tiled buffers with the component
// (COMXBaseAllocator) and the media sample that is a buffer header
// (COMXBufferHeader), the error map and the media-type rules.
//
// The filter reaches the core through OMX_Init, OMX_GetHandle,
// OMX_FreeHandle and OMX_Deinit, resolved by the image that links this
// library (the host's OpenMAX core, or a test core).
#pragma once
#include <cstdint>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "OMX_Video.h"
#include "dshow/baseclasses.h"
#include "filters/tiled_memory.h"

// {AEFA4A48-A2DB-42BF-822C-C39DE9EEC014}
DSHOW_GUID(IID_IOMXBufferHeader, 0xAEFA4A48, 0xA2DB, 0x42BF, 0x82, 0x2C, 0xC3, 0x9D, 0xE9, 0xEE, 0xC0, 0x14)
// {094EA4D8-445F-47C8-A397-65094220CCAB}
DSHOW_GUID(IID_IOMXAllocator, 0x094EA4D8, 0x445F, 0x47C8, 0xA3, 0x97, 0x65, 0x09, 0x42, 0x20, 0xCC, 0xAB)
// {FA04CDC8-CB49-11D1-A4EF-00C04FB6FA12}: answered by the allocator beside IMemAllocator.
DSHOW_GUID(IID_IOMXAllocatorAlias, 0xFA04CDC8, 0xCB49, 0x11D1, 0xA4, 0xEF, 0x00, 0xC0, 0x4F, 0xB6, 0xFA, 0x12)
// The video-buffered major type.
DSHOW_GUID(MEDIATYPE_VideoBuffered, 0x28E3A27D, 0x5F48, 0x4700, 0x91, 0x3B, 0x49, 0x86, 0x60, 0x8C, 0x8A, 0x8B)

// The audio media types of the codec filters.
DSHOW_GUID(AacAudioSubtype, 0xDDE9B29A, 0xE534, 0x4792, 0xB6, 0x9F, 0x1E, 0x46, 0x94, 0xF2, 0x77, 0xF8)
DSHOW_GUID(AacFormatType, 0x991A89F5, 0xA6D0, 0x4CDC, 0xA5, 0xDD, 0x42, 0x36, 0x4A, 0xFE, 0x14, 0xDF)
DSHOW_GUID(AmrNbSubtype, 0xD1A32254, 0x6671, 0x4EDB, 0x81, 0x81, 0xDC, 0xA3, 0x60, 0xF3, 0x89, 0x02)
DSHOW_GUID(AmrWbSubtype, 0x609A9F1A, 0x77A1, 0x4013, 0x94, 0xB0, 0xEF, 0x4D, 0x40, 0x8A, 0x9C, 0x71)
DSHOW_GUID(AmrNbFormatType, 0xF13479F7, 0xD516, 0x4D91, 0xBF, 0x39, 0x4D, 0x14, 0x29, 0x13, 0x4F, 0x3C)
// Tells the sources' media-type header that these five are declared.
#define CODEC_FILTERS_AUDIO_TYPES 1

// The AAC format block: 12 bytes from the sources and the demultiplexer,
// 136 bytes on the AAC encoder's output.
constexpr ULONG kAacFormatShort = 12, kAacFormatFull = 136;

extern "C++" {

struct IOMXBufferHeader : IMediaSample2 {
    STDMETHOD(GetBufferHeader)(OMX_BUFFERHEADERTYPE** header) PURE;
    STDMETHOD(SetBufferHeader)(OMX_BUFFERHEADERTYPE* header) PURE;
};

struct IOMXAllocator : IMemAllocator {
    STDMETHOD(GetBusyCount)(LONG* busy) PURE;
    STDMETHOD(GetFreeCount)(LONG* free) PURE;
    STDMETHOD(SetComponent)(OMX_HANDLETYPE component, OMX_U32 port) PURE;
    STDMETHOD(SetAllocationMode)(DWORD mode, DWORD width, DWORD height) PURE;
    STDMETHOD(ClearComponent)() PURE;
};

}

// What pBuffer points to in every OMX_UseBuffer of these filters.
struct TiledBufferDescriptor {
    uint32_t tiledAddress;
    uint32_t twoDimensional;   // 1: an NV12 pair, 0: a one-dimensional block
};
static_assert(sizeof(TiledBufferDescriptor) == 8);

// OpenMAX error -> HRESULT (E_FAIL when the error is not in the table).
HRESULT MapOMXError(OMX_ERRORTYPE e);

class COMXFilter;
class COMXBaseAllocator;

// A media sample whose data, length, flags and times live in an OpenMAX
// buffer header.
class COMXBufferHeader : public IOMXBufferHeader {
public:
    COMXBufferHeader(OMX_BUFFERHEADERTYPE* header, OMX_U32 port, COMXBaseAllocator* allocator, uint32_t tiledAddress,
                     BOOL twoDimensional, HRESULT* phr);
    virtual ~COMXBufferHeader();

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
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
    STDMETHODIMP GetBufferHeader(OMX_BUFFERHEADERTYPE** header) override;
    STDMETHODIMP SetBufferHeader(OMX_BUFFERHEADERTYPE* header) override;

    BOOL HeaderValid() const;
    uint32_t TiledAddress() const { return m_TiledAddress; }
    BOOL IsTwoDimensional() const { return m_bTwoDimensional; }
    void SetRefForAllocator() { m_cRef = 1; }
    void DropQueryRef() { InterlockedDecrement(&m_cRef); }
    LONG RefCount() const { return m_cRef; }

private:
    HRESULT FlagSet(DWORD omxFlag, DWORD amFlag, BOOL on);
    OMX_BUFFERHEADERTYPE* m_pHeader;
    OMX_U32 m_nPort;
    COMXBaseAllocator* m_pAllocator;
    WCHAR m_Name[260];
    REFERENCE_TIME m_tStart = 0, m_tStop = 0;
    LONGLONG m_tMediaStart = 0;
    LONG m_MediaDelta = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    DWORD m_dwStreamId = 0, m_dwTypeSpecificFlags = 0, m_dwFlags = 0;
    uint32_t m_TiledAddress;
    BOOL m_bTwoDimensional;
    volatile LONG m_cRef = 0;
};

// The allocator of a COMXFilter port. Mode 0: the component allocates
// (OMX_AllocateBuffer); 1: one-dimensional tiled buffers; 2: NV12 pairs of
// m_Width x m_Height.
class COMXBaseAllocator : public CUnknown, public IOMXAllocator {
public:
    static constexpr LONG kMaxBuffers = 30;
    static COMXBaseAllocator* CreateInstance(LPUNKNOWN outer, HRESULT* phr, COMXFilter* filter);
    ~COMXBaseAllocator() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;
    STDMETHODIMP GetBusyCount(LONG* busy) override;
    STDMETHODIMP GetFreeCount(LONG* free) override;
    STDMETHODIMP SetComponent(OMX_HANDLETYPE component, OMX_U32 port) override;
    STDMETHODIMP SetAllocationMode(DWORD mode, DWORD width, DWORD height) override;
    STDMETHODIMP ClearComponent() override;
    // GetBuffer that waits at most timeoutMs of board time (0: not at all,
    // INFINITE: for ever); VFW_E_TIMEOUT when no buffer came.
    HRESULT GetBufferWithin(IMediaSample** sample, DWORD timeoutMs);

    BOOL IsCommitted() const { return m_bCommitted; }
    BOOL IsDecommitPending() const { return m_bDecommitPending; }
    DWORD Mode() const { return m_Mode; }
    TiledMemoryClient* TiledMemory() const { return m_pTiledMemory; }
    DWORD Height2D() const { return m_Height; }

private:
    COMXBaseAllocator(LPUNKNOWN outer, HRESULT* phr, COMXFilter* filter);
    void FreeBuffers(LONG n);
    void FreeTiled(uint32_t addr);
    const char* Name() const;
    OMX_STATETYPE ComponentState() const;
    OMX_HANDLETYPE Component() const;

    CCritSec m_cs;
    LONG m_lCount = kMaxBuffers, m_lSize = 0, m_lAlignment = 128, m_lPrefix = 0;
    BOOL m_bCommitted = FALSE;
    OMX_HANDLETYPE m_hComponent = nullptr;
    OMX_U32 m_nPort = 0;
    COMXBufferHeader** m_ppSamples = nullptr;
    COMXBufferHeader* m_FreeList[kMaxBuffers] = {};
    LONG m_nFree = 0;
    COMXBufferHeader* m_BusyList[kMaxBuffers] = {};
    LONG m_nBusy = 0;
    TiledMemoryClient* m_pTiledMemory = nullptr;
    HANDLE m_hWaitSemaphore = nullptr;
    LONG m_nWaiters = 0;
    BOOL m_bDecommitPending = FALSE;
    COMXFilter* m_pFilter;
    DWORD m_Mode = 0, m_Width = 0, m_Height = 0;
};

// One FillThisBuffer in flight: in flight while it holds a sample or a copy
// source, free again once FillBufferDone let them go.
struct OutputBufferRecord {
    IMediaSample* sample;
    IMediaSample* copySource;
    uint32_t width, height;
    BOOL rgb565;
};

class COMXPortInputPin;
class COMXPortOutputPin;

enum class OmxFamily { VideoDecoder, VideoEncoder, AudioDecoder, AudioEncoder };

// A row of the subclass's port table: direction 0 input, 1 output.
struct OMXPortRow {
    int direction;
    LPCWSTR pinName;
};

class COMXFilter : public CBaseFilter {
public:
    static constexpr int kRecords = 32;
    COMXFilter(const char* componentName, LPCWSTR filterName, LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid,
               OmxFamily family, const OMXPortRow* ports, int nPorts, const char* role = nullptr);
    ~COMXFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* vendor) override;

    // The virtual slots, in order.
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    virtual HRESULT CheckInputType(const CMediaType* mt);
    virtual HRESULT CheckOutputType(const CMediaType* mt);
    virtual HRESULT SetInputType(const CMediaType* mt);
    virtual HRESULT SetOutputType(const CMediaType* mt);
    virtual HRESULT GetInputMediaType(CMediaType* mt, int position);
    virtual HRESULT GetOutputMediaType(CMediaType* mt, int position);
    virtual HRESULT DecideInputBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* props);
    virtual HRESULT DecideOutputBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* props);
    virtual BOOL UsesOwnInputAllocator();
    virtual HRESULT SetSampleTimes(IMediaSample* sample, OMX_TICKS timestamp);
    virtual BOOL IsRGB565Output(const CMediaType* mt);
    virtual HRESULT Hook() { return S_OK; }
    virtual HRESULT ConfigureAllocator(IOMXAllocator* a);
    virtual HRESULT OnEndOfStream() { return m_Family == OmxFamily::AudioDecoder ? DrainAudioOutput() : S_OK; }
    virtual HRESULT PrepareOutputSample(OMX_BUFFERHEADERTYPE* header);
    virtual HRESULT PrepareInputSample(IMediaSample* sample);
    virtual HRESULT OnOutputConnected(IPin* receive);

    // Component helpers.
    HRESULT ChangeComponentState(OMX_STATETYPE state, DWORD timeoutMs);
    HRESULT WaitForState(OMX_STATETYPE state, DWORD timeoutMs);
    OMX_STATETYPE ReadState();
    HRESULT GetPortDef(OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE* def);
    HRESULT Get2DDimension(OMX_U32 port, DWORD* w, DWORD* h);
    HRESULT CheckPortMediaType(const CMediaType* mt, OMX_U32 port);
    HRESULT SetPortFromMediaType(const CMediaType* mt, OMX_U32 port);
    HRESULT GetPortMediaType(CMediaType* mt, OMX_U32 port, int position);
    void FlushComponent();   // the input pin's BeginFlush
    void FlushPorts();       // both ports, each awaited for kFlushWaitMs
    static constexpr DWORD kFlushWaitMs = 200;
    void PostAbort(HRESULT hr) { NotifyEvent(EC_ERRORABORT, hr, 0); }
    HRESULT ReconfigureOutputPort();
    // The AAC encoders' frame table into the kept output type, attached to
    // the sample; E_FAIL for a trailer outside the buffer or a table that
    // does not add up.
    HRESULT ApplyAacFrameTable(OMX_BUFFERHEADERTYPE* h, IMediaSample* sample);
    // Takes every output buffer back from downstream, then lets them go.
    HRESULT DrainAudioOutput();
    // Each wait of the output-port reconfiguration (a state change, a port
    // command) lasts at most this long.
    static constexpr DWORD kReconfigWaitMs = 2000;
    bool CommandDone(const char* what);
    // Stop's wait for the component to reach Idle.
    static constexpr DWORD kStopWaitMs = 5000;
    // The audio decoders' end of stream waits this long in all for its
    // output buffers (and polls a foreign allocator this often).
    static constexpr DWORD kEosDrainMs = 2000;
    static constexpr DWORD kEosDrainPollMs = 10;
    // The end of stream of the filters that drain (DrainsAtEndOfStream):
    // the component gets an empty input flagged OMX_BUFFERFLAG_EOS; what it
    // still holds is delivered as it comes back (an encoder is given an
    // output buffer for each one it uses), and the drain ends when the flag comes back (on an
    // output buffer, or as the component's buffer-flag event). S_OK then;
    // S_FALSE when a flush or stop ended it (no end of stream goes on);
    // a failure when the component could not be given the flag, or gave no
    // sign of life for kDrainTimeoutMs of board time (the graph is told).
    HRESULT DrainComponent();
    // Ends a drain in progress as kDrainEnded or kDrainCancelled.
    void EndDrain(LONG how);
    // An output buffer came back during a drain: its time limit starts anew.
    void NoteDrainProgress();
    enum : LONG { kDrainIdle, kDrainRunning, kDrainEnded, kDrainCancelled };
    static constexpr DWORD kDrainTimeoutMs = 5000;
    // The pitch of the graph's "Video Renderer" surface, 0 when there is none.
    LONG RendererPitch();
    // The line pitch of the output pictures: the renderer's, else the tiled
    // view's 4096 bytes.
    OMX_S32 OutputStride();
    // The headers the component holds: each is noted as it is handed over
    // (SendEmpty, SendFill) and forgotten as it comes back (TakeBack, false
    // once the component is given up: what it carried is released then).
    OMX_ERRORTYPE SendEmpty(OMX_BUFFERHEADERTYPE* h);
    OMX_ERRORTYPE SendFill(OMX_BUFFERHEADERTYPE* h);
    bool TakeBack(OMX_BUFFERHEADERTYPE* h);
    // A component that does not reach Idle when the filter stops is freed:
    // the samples and output records its headers carried are released as
    // their return would have released them, the allocators forget it, and
    // the filter keeps a handle that refuses every call.
    void GiveUpComponent();
    BOOL ComponentGivenUp() const { return m_bGivenUp; }
    struct HeldHeader {
        OMX_BUFFERHEADERTYPE* h;
        BOOL input;
    };
    static constexpr int kHeldHeaders = 2 * kRecords;
    HeldHeader m_Held[kHeldHeaders] = {};
    int m_nHeld = 0;
    BOOL m_bGivenUp = FALSE;
    CCritSec m_csHeld;
    // Refuses and traces a header the component returned past its buffer.
    BOOL OutputHeaderSane(const OMX_BUFFERHEADERTYPE* h);
    // Whether the input pin's end of stream first drains the component
    // (DrainComponent): the video decoders always; the encoders once
    // their component is executing with input buffers it can be given, so
    // that the frames it still holds are encoded and delivered.
    BOOL DrainsAtEndOfStream();
    // The encoders' registered input headers (m_InHeaders) the component
    // holds now: set when Receive hands one over, cleared by
    // EmptyBufferDone, which also sets m_hInputBack.
    volatile LONG m_InBusy[kRecords] = {};
    HANDLE m_hInputBack = nullptr;   // auto reset
    // Waits at most timeoutMs of board time for a registered input header
    // the component does not hold and marks it held; its index, or -1.
    int TakeIdleRegisteredInput(DWORD timeoutMs);
    // The times of the encoders' inputs by the millisecond stamp they gave
    // the component: an output with that stamp gets its picture's own
    // start and stop (the component keeps only the truncated stamp).
    struct FedTime {
        OMX_TICKS stamp;
        REFERENCE_TIME start, stop;
        BOOL pending;
    };
    FedTime m_FedTimes[kRecords] = {};
    int m_iFedTime = 0;
    CCritSec m_csFedTimes;   // Receive notes, the callback thread takes
    void NoteFedTime(OMX_TICKS stamp, IMediaSample* input);
    BOOL TakeFedTime(OMX_TICKS stamp, REFERENCE_TIME* start, REFERENCE_TIME* stop);
    void ForgetFedTimes();
    // The AAC encoders: the time the access units of the output just
    // prepared (ApplyAacFrameTable) take, or -1 when it is not known.
    REFERENCE_TIME AacOutputSpan();
    // The AMR encoders: 20 ms for each storage-format frame the sample
    // holds, or -1 when the output's frames are not in that format.
    REFERENCE_TIME AmrOutputSpan(IMediaSample* sample);
    // An audio encoder's output lasting `span`: it starts at its stamp, or
    // where the previous output stopped when the stamp lies before that.
    void FollowOnAudioTimes(REFERENCE_TIME span, REFERENCE_TIME* start, REFERENCE_TIME* stop);
    REFERENCE_TIME m_NextAudioStart = -1;   // under m_csFedTimes; -1 after a stop or flush
    // The audio decoders: an input that starts before time 0 (an encoder's
    // priming in front of the presentation) is decoded, and the samples it
    // gives before 0 are dropped from the front of the outputs.
    void NoteAudioLead(REFERENCE_TIME start, REFERENCE_TIME stop);
    // Drops what is still owed from the front of an output; false when
    // nothing of it is left.
    bool TrimAudioLead(IMediaSample* s, OMX_U32* filled, OMX_TICKS stamp);
    uint64_t m_AudioLeadSamples = 0;        // under m_csFedTimes; cleared after a stop or flush
    int m_AmrOutKind = -1;                  // narrow or wide with storage-format output, else -1

    static OMX_ERRORTYPE EventHandler(OMX_HANDLETYPE c, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2,
                                      OMX_PTR data);
    static OMX_ERRORTYPE EmptyBufferDone(OMX_HANDLETYPE c, OMX_PTR app, OMX_BUFFERHEADERTYPE* h);
    static OMX_ERRORTYPE FillBufferDone(OMX_HANDLETYPE c, OMX_PTR app, OMX_BUFFERHEADERTYPE* h);

    WCHAR m_Vendor[32];
    COMXPortOutputPin* m_pOutputPin = nullptr;
    OMX_HANDLETYPE m_hComponent = nullptr;
    OMX_CALLBACKTYPE m_Callbacks{};
    OMX_STATETYPE m_eState = OMX_StateInvalid;
    const char* m_pComponentName;
    uint32_t m_AacProfile = 0;
    LONGLONG m_AvgTimePerFrame = 0;
    const OMXPortRow* m_pPortTable;
    int m_nPortTable;
    CBasePin* m_Pins[2] = {};
    CCritSec m_csFilter;
    CCritSec m_csStreaming;
    COMXPortInputPin* m_pInputPin = nullptr;
    HANDLE m_hStateEvent = nullptr;
    HANDLE m_hCommandEvent = nullptr;
    int m_nPorts = 2;
    BOOL m_bPortsCounted = FALSE;
    BOOL m_bDeferIdle = FALSE;
    BITMAPINFOHEADER m_InputBitmapInfo{};
    uint32_t m_nCameraMaxBuffers = 4;
    TiledMemoryClient* m_pTiledMemory = nullptr;
    BOOL m_bPortReconfig = FALSE;
    uint32_t m_InWidth = 0, m_InHeight = 0, m_OutWidth = 0, m_OutHeight = 0;
    BOOL m_bRgb565Output = FALSE;
    BOOL m_bCodecConfig = FALSE, m_bVc1StartCodes = FALSE;
    BOOL m_bSizeChanged = FALSE;
    BYTE* m_pCodecConfig = nullptr;
    DWORD m_cbCodecConfig = 0;
    int16_t m_iOutRecord = 0;
    OutputBufferRecord m_OutRecords[kRecords] = {};
    OMX_BUFFERHEADERTYPE* m_InHeaders[kRecords] = {};
    IMediaSample* m_InSamples[kRecords] = {};
    IMediaSample* m_HeldSamples[kRecords] = {};
    // Registered samples held back until the set was complete, to be
    // encoded ahead of the sample that completed it (Receive takes them).
    IMediaSample* m_EarlySamples[kRecords] = {};
    int m_nInRegistered = 0;
    COMXBaseAllocator* m_pOutputAllocator = nullptr;
    BYTE m_AacFormat[136] = {};
    CMediaType m_AacOutType;   // the AAC encoders' output connection type
    LONG m_nDrained = 0;       // buffers taken back at the last end of stream
    OmxFamily m_Family;
    HANDLE m_hReconfigThread = nullptr;
    // A reconfiguration in progress (set before it takes m_csStreaming).
    CCritSec m_csReconfig;
    BOOL m_bReconfiguring = FALSE;
    HANDLE m_hReconfigDone = nullptr;   // manual reset, set while none runs
    volatile LONG m_eDrain = kDrainIdle;
    volatile LONG m_nDrainProgress = 0;
    HANDLE m_hDrainEvent = nullptr;     // auto reset: a drain ended or made progress

    // The next record that is not in flight (null when all are): a buffer
    // may stay with the component while many others go round (the decoder
    // keeps its spare output buffers queued), and its record must still be
    // its own when it comes back.
    OutputBufferRecord* NextRecord();
    void SetPendingConfig(const BYTE* p, DWORD n);

private:
    HRESULT SetVideoPort(const CMediaType* mt, OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE& def);
    HRESULT SetImagePort(const CMediaType* mt, OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE& def);
    HRESULT SetAudioPort(const CMediaType* mt, OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE& def);
    HRESULT GetImageMediaType(CMediaType* mt, const OMX_PARAM_PORTDEFINITIONTYPE& def, int position);
    VIDEOINFO* FormatMediaType(CMediaType* mt, uint32_t domain, uint32_t coding, uint32_t colour, ULONG block,
                               HRESULT* hr);
    HRESULT GetAudioMediaType(CMediaType* mt, const OMX_PARAM_PORTDEFINITIONTYPE& def, int position);
    HRESULT CopyOutput(OMX_BUFFERHEADERTYPE* h, OutputBufferRecord* rec);
    HRESULT GetVideoMediaType(CMediaType* mt, const OMX_PARAM_PORTDEFINITIONTYPE& def, int position);
    void FreeRegisteredInputs();
};

class COMXPortInputPin : public CBaseInputPin {
public:
    COMXPortInputPin(LPCWSTR objectName, COMXFilter* filter, HRESULT* phr, LPCWSTR name);
    ~COMXPortInputPin() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT BreakConnect() override;
    HRESULT CheckStreaming() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override;

    COMXBaseAllocator* m_pOwnAllocator = nullptr;

    // Hands the component the end of stream (see COMXFilter::DrainComponent),
    // waiting at most timeoutMs for the buffers; S_FALSE when the pin is no
    // longer streaming or the drain was called off.
    HRESULT SendEndOfStream(DWORD timeoutMs);
    // An encoder's drain: one more output buffer for the component, taken
    // from the output allocator within timeoutMs (an encoder gives each
    // frame its own output, so the frames it still holds, and what it
    // writes at the end of the stream, need buffers of their own).
    HRESULT SupplyDrainOutput(DWORD timeoutMs);

private:
    // Hands one sample to the component with an output buffer for it.
    HRESULT Feed(IMediaSample* sample);
    // `in` null: the end of stream's carrier, waited for at most timeoutMs.
    HRESULT InitializeOutputSample(IMediaSample* in, OutputBufferRecord* rec, DWORD timeoutMs = INFINITE);
    HRESULT EnterWithOutputSample(IMediaSample* in, OutputBufferRecord* out, DWORD timeoutMs);
    HRESULT CopyIntoOwn(IMediaSample* sample, OMX_BUFFERHEADERTYPE** header);
    HRESULT InsertConfig(OMX_BUFFERHEADERTYPE* h);
    // Hands the component an output buffer of the drain (its record filled).
    OMX_ERRORTYPE FillForDrain(IMediaSample* sample, IMediaSample* copyTarget, OMX_BUFFERHEADERTYPE* h);
    COMXFilter* m_pOmx;
};

class COMXPortOutputPin : public CBaseOutputPin {
public:
    COMXPortOutputPin(LPCWSTR objectName, COMXFilter* filter, HRESULT* phr, LPCWSTR name);
    ~COMXPortOutputPin() override;
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receive) override;
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT Deliver(IMediaSample* sample) override;
    STDMETHODIMP Notify(IBaseFilter*, Quality) override { return E_FAIL; }

private:
    COMXFilter* m_pOmx;
    CPosPassThru* m_pPosition = nullptr;
};

// Decides the buffer size of either port from the component's definition.
HRESULT OMXDecideBufferSize(COMXFilter* f, OMX_U32 port, IMemAllocator* a, ALLOCATOR_PROPERTIES* props);

// Media-type map lookups.
uint32_t OMXDomainOf(const AM_MEDIA_TYPE* mt);   // 0x7F000000 when no row matches
uint32_t OMXCodingOf(const AM_MEDIA_TYPE* mt);
uint32_t OMXColourOf(const AM_MEDIA_TYPE* mt);
bool OMXSubtypeOfColour(uint32_t colour, GUID* subtype, DWORD* fourcc, WORD* bits);
GUID OMXSubtypeOfCoding(uint32_t domain, uint32_t coding);
GUID OMXMajorOfDomain(uint32_t domain);
int OMXMediaTypeRows();
// An AAC stream's sample duration ((10240000 / rate) x 10000); 0 for rate 0.
LONGLONG AacAvgTimePerFrame(uint32_t rate);
