// A video-memory DirectDraw surface of 16-bit 5-6-5 pixels, the kind of
// surface a video renderer hands the colour converter to draw into.
#pragma once
#include "wince/ddraw.h"

namespace gwes {

// The surface, or null when `dd` is null or refuses it.
inline IDirectDrawSurface* CreateRgb565Surface(IDirectDraw* dd, DWORD w, DWORD h) {
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    d.ddsCaps.dwCaps = DDSCAPS_VIDEOMEMORY;
    d.dwWidth = w;
    d.dwHeight = h;
    d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
    d.ddpfPixelFormat.dwFlags = DDPF_RGB;
    d.ddpfPixelFormat.dwRGBBitCount = 16;
    d.ddpfPixelFormat.dwRBitMask = 0xF800;
    d.ddpfPixelFormat.dwGBitMask = 0x07E0;
    d.ddpfPixelFormat.dwBBitMask = 0x001F;
    IDirectDrawSurface* s = nullptr;
    if (!dd || dd->CreateSurface(&d, &s, nullptr) != DD_OK) return nullptr;
    return s;
}

}   // namespace gwes
