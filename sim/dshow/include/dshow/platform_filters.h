// What the run time's module offers beyond the platform's interfaces: the
// record kept by its mixing renderer (every picture) and its audio renderer
// (every block of PCM played), and the board setting of the video
// renderer's pitch.
#pragma once
#include "dshow/dshow.h"

// HKEY_LOCAL_MACHINE\<key> "Pitch" (REG_DWORD): the lPitch the "Video
// Renderer" reports in its surface description; absent or 0: width times
// bytes per pixel.
#define DSHOW_VIDEO_RENDERER_KEY u"Software\\Corvan\\DirectShow\\Video Renderer"

DSHOW_GUID(IID_IRendererLog, 0x3E7D5C20, 0x8A41, 0x4F0B, 0xB3, 0x6E, 0x51, 0x0D, 0x2C, 0x9A, 0x74, 0x01)

extern "C++" {
struct IRendererLog : IUnknown {
    STDMETHOD_(LONG, GetCount)() PURE;
    // Entry `index`: its times (stream time when rendered; PCM blocks
    // without times get them from their byte position), and up to `cb` of
    // its bytes; `length` receives its full length.
    STDMETHOD(GetEntry)(LONG index, REFERENCE_TIME* start, REFERENCE_TIME* stop, BYTE* buf, LONG cb,
                        LONG* length) PURE;
    STDMETHOD(Clear)() PURE;
};
}
