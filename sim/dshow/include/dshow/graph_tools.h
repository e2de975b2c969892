// More of the media-streaming run time's declarations: the capture graph
// builder (stream rendering between named filters) and the video
// renderer's positions (IBasicVideo, reduced to the rectangle methods the
// board's programs call).
#pragma once
#include "dshow/dshow.h"

DSHOW_GUID(IID_ICaptureGraphBuilder2, 0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D)
DSHOW_GUID(CLSID_CaptureGraphBuilder2, 0xBF87B6E1, 0x8C27, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5)
DSHOW_GUID(IID_IBasicVideo, 0x56A868B5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)

extern "C++" {
struct IFileSinkFilter;
struct IAMCopyCaptureFileProgress;

struct ICaptureGraphBuilder2 : IUnknown {
    STDMETHOD(SetFiltergraph)(IGraphBuilder* graph) PURE;
    STDMETHOD(GetFiltergraph)(IGraphBuilder** graph) PURE;
    STDMETHOD(SetOutputFileName)(const GUID* type, LPCOLESTR file, IBaseFilter** mux, IFileSinkFilter** sink) PURE;
    STDMETHOD(FindInterface)(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid, void** out) PURE;
    // Connects an unconnected output pin of `source` (a filter or a pin),
    // of major type `type` when given, through `intermediate` when given,
    // to `sink`, or renders it with the graph's default filters when
    // `sink` is null.
    STDMETHOD(RenderStream)(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                            IBaseFilter* sink) PURE;
    STDMETHOD(ControlStream)(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                             REFERENCE_TIME* stop, WORD start_cookie, WORD stop_cookie) PURE;
    STDMETHOD(AllocCapFile)(LPCOLESTR file, ULONGLONG size) PURE;
    STDMETHOD(CopyCaptureFile)(LPOLESTR old_file, LPOLESTR new_file, int allow_escape,
                               IAMCopyCaptureFileProgress* callback) PURE;
    STDMETHOD(FindPin)(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type, BOOL unconnected,
                       int index, IPin** pin) PURE;
};

// The renderer's source and destination rectangles, as left, top, width
// and height.
struct IBasicVideo : IUnknown {
    STDMETHOD(SetSourcePosition)(long left, long top, long width, long height) PURE;
    STDMETHOD(GetSourcePosition)(long* left, long* top, long* width, long* height) PURE;
    STDMETHOD(SetDestinationPosition)(long left, long top, long width, long height) PURE;
    STDMETHOD(GetDestinationPosition)(long* left, long* top, long* width, long* height) PURE;
    STDMETHOD(GetVideoSize)(long* width, long* height) PURE;
};
}
