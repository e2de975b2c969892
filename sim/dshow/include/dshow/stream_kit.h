// What the stand-ins of parsing filters share: an output pin that delivers
// a prepared list of samples from its own thread while the filter runs
// (starting at its seek position, with a new segment, ending with
// end-of-stream) and answers IMediaSeeking; and a parsing filter that takes
// the whole file, either from an upstream file source's IAsyncReader (a
// splitter) or by loading the file itself (a file source), and makes one
// such pin per stream it finds.
#pragma once
#include <string>
#include <vector>

#include "dshow/baseclasses.h"

struct PreparedSample {
    std::vector<BYTE> data;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = true;
};

class CPreparedStreamPin : public CBaseOutputPin, public CAMThread, public IMediaSeeking {
public:
    CPreparedStreamPin(CBaseFilter* f, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& mt,
                       std::vector<PreparedSample> samples, REFERENCE_TIME duration);
    ~CPreparedStreamPin() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    DWORD ThreadProc() override;

    // IMediaSeeking (media time only, rate 1).
    STDMETHODIMP GetCapabilities(DWORD* c) override;
    STDMETHODIMP CheckCapabilities(DWORD* c) override;
    STDMETHODIMP IsFormatSupported(const GUID* f) override;
    STDMETHODIMP QueryPreferredFormat(GUID* f) override;
    STDMETHODIMP GetTimeFormat(GUID* f) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override;
    STDMETHODIMP SetTimeFormat(const GUID* f) override;
    STDMETHODIMP GetDuration(LONGLONG* d) override;
    STDMETHODIMP GetStopPosition(LONGLONG* s) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* c) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override;
    STDMETHODIMP SetPositions(LONGLONG* cur, DWORD cf, LONGLONG* stop, DWORD sf) override;
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override;
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override;
    STDMETHODIMP SetRate(double r) override;
    STDMETHODIMP GetRate(double* r) override;
    STDMETHODIMP GetPreroll(LONGLONG* p) override;

    LONG Delivered() const { return delivered_; }   // samples delivered so far

private:
    enum { kRun, kStop, kExit };
    void DeliverFromPosition();

    CMediaType type_;
    std::vector<PreparedSample> samples_;
    REFERENCE_TIME duration_, stop_, seg_start_ = 0, current_ = 0;
    size_t next_ = 0;
    bool discontinuity_ = false;
    volatile LONG delivered_ = 0;
};

class CWholeFileParser : public CBaseFilter, public IFileSourceFilter {
public:
    // `pull_input`: a splitter behind a file source (an input pin "Input"
    // taking MEDIATYPE_Stream); else a file source itself.
    CWholeFileParser(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, bool pull_input);
    ~CWholeFileParser() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Stop() override;

    // IFileSourceFilter (file sources only)
    STDMETHODIMP Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override;

    // Takes the file's bytes: S_OK after adding its streams with AddStream,
    // or an error (VFW_E_INVALID_FILE_FORMAT) for a file it cannot read.
    virtual HRESULT Parse(const std::vector<BYTE>& file) = 0;
    HRESULT ParseFrom(IAsyncReader* reader);

protected:
    void AddStream(LPCWSTR name, const CMediaType& mt, std::vector<PreparedSample> samples, REFERENCE_TIME duration);
    CCritSec lock_;

private:
    CBasePin* input_ = nullptr;
    std::vector<CPreparedStreamPin*> streams_;
    std::u16string file_;
};

// Little-endian reads that stop at the end of the data (0 beyond it).
inline DWORD ReadLe32(const std::vector<BYTE>& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24;
}
inline WORD ReadLe16(const std::vector<BYTE>& b, size_t at) {
    if (at + 2 > b.size()) return 0;
    return WORD(b[at] | b[at + 1] << 8);
}
inline DWORD ReadBe32(const std::vector<BYTE>& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return DWORD(b[at]) << 24 | DWORD(b[at + 1]) << 16 | DWORD(b[at + 2]) << 8 | DWORD(b[at + 3]);
}
