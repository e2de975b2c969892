// More of the media-streaming run time's declarations: the capture graph
// builder (stream rendering between named filters) and the video
// renderer's positions (IBasicVideo, reduced to the rectangle methods the
// board's programs call).
#pragma once
#include "dshow/dshow.h"

DSHOW_GUID(IID_ICaptureGraphBuilder2, 0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D)
DSHOW_GUID(CLSID_CaptureGraphBuilder2, 0xBF87B6E1, 0x8C27, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5)
DSHOW_GUID(IID_IBasicVideo, 0x56A868B5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)

// The platform's own filters that programs create by CLSID, and the media
// types they take.
DSHOW_GUID(CLSID_AviSplitter, 0x1B544C20, 0xFD0B, 0x11CE, 0x8C, 0x63, 0x00, 0xAA, 0x00, 0x44, 0xB5, 0x1E)
DSHOW_GUID(CLSID_WavParser, 0xA5853768, 0x2E13, 0x4E28, 0xB9, 0x2D, 0xBD, 0xE6, 0x21, 0x90, 0x3A, 0x2B)
DSHOW_GUID(CLSID_IcmWrapper, 0xB9D1F322, 0xC401, 0x11D0, 0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00)
DSHOW_GUID(CLSID_AcmWrapper, 0xB9D1F321, 0xC401, 0x11D0, 0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00)
DSHOW_GUID(CLSID_WmaDecoder, 0x5BAE8E20, 0xD112, 0x4637, 0xB6, 0x03, 0xB4, 0x84, 0x1F, 0xA7, 0x1D, 0x78)
DSHOW_GUID(CLSID_MpegAudioDecoder, 0x38BE3000, 0xDBF4, 0x11D0, 0x86, 0x0E, 0x00, 0xA0, 0x24, 0xCF, 0xEF, 0x6D)
DSHOW_GUID(MEDIATYPE_AsfVideoStream, 0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B)
DSHOW_GUID(MEDIATYPE_AsfAudioStream, 0xF8699E40, 0x5B4D, 0x11CF, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B)
DSHOW_GUID(MEDIASUBTYPE_MPEG1Payload, 0xE436EB81, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_GUID(MEDIASUBTYPE_MPEG1AudioPayload, 0xE436EB87, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
           0x70)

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
