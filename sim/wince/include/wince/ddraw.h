// Our declarations of DirectDraw as the display stand-in serves it: the
// object, surfaces (primary, off-screen, video memory, overlay), colour
// fills and copies, locks, device contexts and overlay updates with
// constant alpha.
#pragma once
#include "com/com.h"
#include "wince/gwe.h"

#ifndef CORVAN_DDRAW_TYPES_DEFINED
#define CORVAN_DDRAW_TYPES_DEFINED
typedef struct _DDCOLORKEY { DWORD dwColorSpaceLowValue, dwColorSpaceHighValue; } DDCOLORKEY;
// dwFlags says which members count: DDPF_RGB the bit count and masks, DDPF_FOURCC the code. A
// 16-bit 5-6-5 format has the masks 0xF800, 0x07E0 and 0x001F.
typedef struct _DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    DWORD dwRGBBitCount;
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    DWORD dwRGBAlphaBitMask;
} DDPIXELFORMAT;
typedef struct _DDSCAPS { DWORD dwCaps; } DDSCAPS;
typedef struct _DDSURFACEDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    // Both names share one DWORD, so writing one overwrites the other. The pitch is in bytes and
    // can exceed width times pixel size, so step from row to row by it.
    union {
        LONG lPitch;
        DWORD dwLinearSize;
    };
    DWORD dwBackBufferCount;
    union {
        DWORD dwMipMapCount;
        DWORD dwZBufferBitDepth;
        DWORD dwRefreshRate;
    };
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    LPVOID lpSurface;
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS ddsCaps;
} DDSURFACEDESC;
// These bits in dwFlags mark which description fields hold values; caps, height and width together
// give 0x7.
#define DDSD_CAPS 0x1u
#define DDSD_HEIGHT 0x2u
#define DDSD_WIDTH 0x4u
#define DDSD_PITCH 0x8u
#define DDSD_PIXELFORMAT 0x1000u
#define DDPF_RGB 0x40u
#define DDPF_FOURCC 0x4u
#endif
static_assert(sizeof(DDPIXELFORMAT) == 32, "pixel format record is 32 bytes");
// Checked only where pointers are 4 bytes: an 8-byte lpSurface and its alignment make the record
// 120 bytes. Both checks stand outside the guard, so they also test types that another header
// defined first.
static_assert(sizeof(void*) != 4 || sizeof(DDSURFACEDESC) == 108, "surface description is 108 bytes");

#define DDPF_ALPHAPIXELS 0x1u
#define DDSCAPS_OVERLAY 0x10u
#define DDSCAPS_PRIMARYSURFACE 0x40u
#define DDSCAPS_VIDEOMEMORY 0x100u
#define DDBLT_COLORFILL 0x400u
#define DDLOCK_WAITNOTBUSY 0x4u
#define DDOVER_ALPHACONSTOVERRIDE 0x10u
#define DDOVER_HIDE 0x20u
#define DDOVER_SHOW 0x400u

// Blit effects (32 bytes) and overlay effects (28 bytes).
typedef struct _DDBLTFX {
    DWORD dwSize;
    DWORD dwROP;
    // A raw pixel value in the destination's own format, read with DDBLT_COLORFILL: pure red is
    // 0xF800 in 5-6-5, not an RGB() colour.
    DWORD dwFillColor;
    DWORD dwReserved[5];
} DDBLTFX;
typedef struct _DDOVERLAYFX {
    DWORD dwSize;
    DWORD dwAlphaConstBitDepth;
    // Takes effect with DDOVER_ALPHACONSTOVERRIDE; at a depth of 8 bits, 255 is opaque and 128
    // about half.
    DWORD dwAlphaConst;
    DDCOLORKEY dckDestColorkey;
    DDCOLORKEY dckSrcColorkey;
} DDOVERLAYFX;
static_assert(sizeof(DDBLTFX) == 32 && sizeof(DDOVERLAYFX) == 28, "effects records");

#define DD_OK 0
// The error codes have the top bit set and so are negative as HRESULT; test with FAILED or against
// DD_OK.
#define DDERR_GENERIC ((HRESULT)0x80004005u)
#define DDERR_INVALIDPARAMS ((HRESULT)0x80070057u)
#define DDERR_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define DDERR_NOOVERLAYHW ((HRESULT)0x887600B4u)
#define DDERR_INVALIDOBJECT ((HRESULT)0x88760082u)
#define DDERR_UNSUPPORTED ((HRESULT)0x80004001u)
#define DDERR_NOTLOCKED ((HRESULT)0x887602A8u)
#define DDERR_SURFACEBUSY ((HRESULT)0x887601AEu)
#define DDERR_NOTAOVERLAYSURFACE ((HRESULT)0x8876024Cu)

#ifndef CORVAN_DDRAW_SURFACE_DEFINED
#define CORVAN_DDRAW_SURFACE_DEFINED
// Callers reach methods by their position in the table, after IUnknown's three, so reordering or
// inserting one breaks modules already built.
struct IDirectDrawSurface : IUnknown {
    STDMETHOD(GetDC)(HDC* dc) PURE;
    STDMETHOD(ReleaseDC)(HDC dc) PURE;
    // On success desc receives the pixel address and pitch, which hold only until Unlock.
    STDMETHOD(Lock)(RECT* rect, DDSURFACEDESC* desc, DWORD flags, HANDLE event) PURE;
    STDMETHOD(Unlock)(RECT* rect) PURE;
    STDMETHOD(Restore)() PURE;
    STDMETHOD(GetSurfaceDesc)(DDSURFACEDESC* desc) PURE;
    STDMETHOD(Blt)(RECT* dst_rect, IDirectDrawSurface* src, RECT* src_rect, DWORD flags, DDBLTFX* fx) PURE;
    // Called on the overlay itself, with dst as the surface it covers. Flags 0x410 show it and
    // apply the constant alpha from fx.
    STDMETHOD(UpdateOverlay)(RECT* src_rect, IDirectDrawSurface* dst, RECT* dst_rect, DWORD flags, DDOVERLAYFX* fx) PURE;
};
typedef IDirectDrawSurface* LPDIRECTDRAWSURFACE;
typedef IDirectDrawSurface* LPDIRECTDRAWSURFACE7;
#endif

struct IDirectDraw : IUnknown {
    STDMETHOD(SetCooperativeLevel)(HWND wnd, DWORD flags) PURE;
    // The caller owns the returned reference and must Release it.
    STDMETHOD(CreateSurface)(DDSURFACEDESC* desc, IDirectDrawSurface** surface, IUnknown* outer) PURE;
};
typedef IDirectDraw* LPDIRECTDRAW;

WINCE_API HRESULT DirectDrawCreate(GUID* device, LPDIRECTDRAW* dd, IUnknown* outer);
