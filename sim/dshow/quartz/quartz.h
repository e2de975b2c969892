// The run time's own module: the filter graph manager, the filter mapper,
// the reference clock and the platform filters.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "dshow/baseclasses.h"

namespace quartz {

struct RegisteredPin {
    std::u16string name;
    bool output = false;
    bool rendered = false;
    std::vector<std::pair<GUID, GUID>> types;
};
struct RegisteredFilter {
    CLSID clsid = GUID_NULL;
    std::u16string name;
    DWORD merit = 0;
    std::vector<RegisteredPin> pins;
};

HRESULT RegisterFilterEntry(REFCLSID clsid, LPCWSTR name, const REGFILTER2* rf2);
HRESULT UnregisterFilterEntry(REFCLSID clsid);
// Filters of at least `min_merit` with an input pin (rendered, when
// `render`) taking one of the (major, subtype) pairs and an output pin
// giving one of the others; GUID_NULL matches anything. Highest merit first.
std::vector<RegisteredFilter> MatchFilters(DWORD min_merit, bool input_needed, const GUID* in_pairs, DWORD n_in,
                                           bool render, bool output_needed, const GUID* out_pairs, DWORD n_out);

CUnknown* CreateFilterMapper(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateFilterGraph(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateSystemClock(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateVideoRenderer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateNullRenderer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAsyncReader(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMixingRenderer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAudioRenderer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateCaptureGraphBuilder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateWavParser(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAviSplitter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateIcmWrapper(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAcmWrapper(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateWmaDecoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMpegAudioDecoder(LPUNKNOWN outer, HRESULT* phr);

// Draws a 16-bit (5-6-5) or 32-bit RGB picture into the display's primary
// surface, stretched to `dst`; false when the picture or screen cannot be had.
bool DrawToScreen(const BYTE* pixels, LONG bytes, const BITMAPINFOHEADER& b, RECT dst);

extern const AMOVIESETUP_FILTER kVideoRendererSetup;
extern const AMOVIESETUP_FILTER kNullRendererSetup;
extern const AMOVIESETUP_FILTER kAsyncReaderSetup;
extern const AMOVIESETUP_FILTER kMixingRendererSetup;
extern const AMOVIESETUP_FILTER kAudioRendererSetup;
extern const AMOVIESETUP_FILTER kWavParserSetup;
extern const AMOVIESETUP_FILTER kAviSplitterSetup;
extern const AMOVIESETUP_FILTER kIcmWrapperSetup;
extern const AMOVIESETUP_FILTER kAcmWrapperSetup;
extern const AMOVIESETUP_FILTER kWmaDecoderSetup;
extern const AMOVIESETUP_FILTER kMpegAudioDecoderSetup;

} // namespace quartz
