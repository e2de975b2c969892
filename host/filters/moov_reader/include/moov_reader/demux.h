// The 3GPP/MP4 demultiplexer: one pull input pin on an IAsyncReader, at
// most one video and one audio output pin, each with a worker thread that
// delivers its track, and IMediaSeeking on the output pins over the
// filter's shared positions.
#pragma once
#include <vector>

#include "moov_reader/movie.h"

// {91C9EB5C-7D7B-4E77-B89B-6C0993DD279E}
DSHOW_GUID(CLSID_3GPPDemuxFilter, 0x91C9EB5C, 0x7D7B, 0x4E77, 0xB8, 0x9B, 0x6C, 0x09, 0x93, 0xDD, 0x27, 0x9E)
// The audio subtype the output pins accept beside the reader's own.
DSHOW_GUID(MoovExtraAudioSubtype, 0x1DAF4CBC, 0xADE2, 0x4C0F, 0xA6, 0x38, 0xD3, 0xA0, 0xF5, 0xC3, 0x2D, 0xBA)

extern const AMOVIESETUP_FILTER g_DemuxSetup;

// The AAC probe an audio pin runs on the first access unit when the
// configuration leaves SBR or PS open: the OpenMAX one, or a test's own.
using DemuxAacProbe = HRESULT (*)(uint32_t rate, uint32_t channels, uint32_t* profile, const uint8_t* data,
                                  uint32_t length);
void SetDemuxAacProbe(DemuxAacProbe probe);   // nullptr: the OpenMAX probe

class C3GPPDemuxFilter;
class CDemuxOutputPin;

class CDemuxInputPin : public CBasePin, public IMovieSource {
public:
    CDemuxInputPin(C3GPPDemuxFilter* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* receive) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    // IMovieSource
    HRESULT Read(LONGLONG offset, DWORD length, void* dst) override;
    LONGLONG Length() override;

private:
    C3GPPDemuxFilter* m_filter;
    CCritSec m_readLock;
};

class CDemuxOutputPin : public CBaseOutputPin, public IMediaSeeking {
public:
    CDemuxOutputPin(C3GPPDemuxFilter* filter, CMovieTrack* track, HRESULT* phr);
    ~CDemuxOutputPin() override;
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

    HRESULT StartWorker();
    HRESULT StopDelivery();
    HRESULT EndWorker();
    // The result of making the pin (its type check and the AAC probe).
    HRESULT CreateResult() const { return m_createResult; }
    CMovieTrack* Track() const { return m_track; }
    bool m_seeking = false;

private:
    friend class CDemuxWorker;
    class CDemuxWorker : public CAMThread {
    public:
        explicit CDemuxWorker(CDemuxOutputPin* pin) : m_pin(pin) {}
        DWORD ThreadProc() override;
        CDemuxOutputPin* m_pin;
    };
    bool LeaveNow();
    void VideoLoop();
    void AacLoop();
    void AmrLoop();
    bool StartOfLoop(LONGLONG* current, LONGLONG* stop, uint32_t* first, uint32_t* last);
    bool IsAmr() const;
    bool IsAac() const;

    C3GPPDemuxFilter* m_filter;
    CMovieTrack* m_track;
    CMediaType m_type;
    CDemuxWorker m_worker{this};
    CCritSec m_workerLock;
    bool m_configSent = false;
    bool m_eosInProgress = false;
    bool m_eosSent = false;
    HRESULT m_createResult = S_OK;
};

class C3GPPDemuxFilter : public CBaseFilter, public IAMMediaContent {
public:
    C3GPPDemuxFilter(LPUNKNOWN outer, HRESULT* phr);
    ~C3GPPDemuxFilter() override;
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    int GetPinCount() override { return int(m_outputs.size()) + 1; }
    CBasePin* GetPin(int n) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_DemuxSetup; }

    // IAMMediaContent
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP get_AuthorName(BSTR* v) override { return Text(2, v); }
    STDMETHODIMP get_Title(BSTR* v) override { return Text(0, v); }
    STDMETHODIMP get_Rating(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Description(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Copyright(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_BaseURL(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_LogoURL(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_LogoIconURL(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_WatermarkURL(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_MoreInfoURL(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_MoreInfoBannerImage(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_MoreInfoBannerURL(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_MoreInfoText(BSTR*) override { return E_NOTIMPL; }

    HRESULT Connected(IMovieSource* src);   // the input pin's connection steps 4 to 7
    void Disconnected();
    void ReSeek(LONGLONG current, LONGLONG stop, double rate);
    LONGLONG Duration() { return m_movie ? m_movie->GetDuration() : 0; }
    CMovie* Movie() const { return m_movie; }

    CCritSec m_lock;
    CCritSec m_positionsLock;
    LONGLONG m_current = 0;
    LONGLONG m_stop = -1;
    double m_rate = 1.0;
    CDemuxOutputPin* m_owner = nullptr;
    bool m_flushing = false;
    CDemuxInputPin* m_input = nullptr;
    std::vector<CDemuxOutputPin*> m_outputs;
    // Output pins of an earlier connection: gone from the pin list, kept
    // until the filter goes, since whoever enumerated them may still hold
    // and call them (the graph does while it removes the filter).
    std::vector<CDemuxOutputPin*> m_retired;

private:
    HRESULT Text(int index, BSTR* v);
    CMovie* m_movie = nullptr;
};
