// The mixing renderer's way onto the screen: a 16-bit RGB 5-6-5 or 32-bit
// picture drawn into the display's primary surface, stretched (nearest
// sample) to the destination rectangle and clipped to the screen.
#include <algorithm>
#include <cstring>

#include "quartz.h"
#include "wince/ddraw.h"

namespace quartz {

// Scales a picture onto the primary surface by walking the visible destination pixels and looking
// up the source pixel for each, with 24-bit RGB as the common form between the two depths.
// DirectDraw objects are created and released within each call, so nothing is kept between
// pictures. False means the input was refused or the surface could not be had; a rectangle wholly
// off the screen still gives true.
bool DrawToScreen(const BYTE* pixels, LONG bytes, const BITMAPINFOHEADER& b, RECT dst) {
    const int bpp = b.biBitCount;
    const LONG w = b.biWidth, h = b.biHeight < 0 ? -b.biHeight : b.biHeight;
    // Rows are read as packed, without padding: 176 pixels at 16 bits are 352 bytes apart.
    const LONG stride = w * (bpp / 8);
    if ((bpp != 16 && bpp != 32) || w <= 0 || h <= 0 || bytes < stride * h) return false;
    if (dst.right <= dst.left || dst.bottom <= dst.top) return false;
    IDirectDraw* dd = nullptr;
    if (FAILED(DirectDrawCreate(nullptr, &dd, nullptr))) return false;
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface* primary = nullptr;
    bool drawn = false;
    if (SUCCEEDED(dd->CreateSurface(&desc, &primary, nullptr))) {
        // Lock fills this in with the display's real size, pitch and pixel format, which the
        // creation request did not state.
        DDSURFACEDESC lock{};
        lock.dwSize = sizeof lock;
        if (SUCCEEDED(primary->Lock(nullptr, &lock, DDLOCK_WAITNOTBUSY, nullptr))) {
            const int out_bpp = int(lock.ddpfPixelFormat.dwRGBBitCount ? lock.ddpfPixelFormat.dwRGBBitCount : 16);
            const LONG sw = LONG(lock.dwWidth), sh = LONG(lock.dwHeight);
            const LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
            for (LONG y = std::max<LONG>(dst.top, 0); y < std::min(dst.bottom, sh); ++y) {
                LONG sy = (y - dst.top) * h / dh;
                if (b.biHeight > 0 && bpp == 32) sy = h - 1 - sy;   // bottom-up 32-bit pictures
                const BYTE* row = pixels + sy * stride;
                BYTE* out = static_cast<BYTE*>(lock.lpSurface) + y * lock.lPitch;
                for (LONG x = std::max<LONG>(dst.left, 0); x < std::min(dst.right, sw); ++x) {
                    LONG sx = (x - dst.left) * w / dw;
                    uint32_t xrgb;
                    if (bpp == 16) {
                        uint16_t p = uint16_t(row[sx * 2] | row[sx * 2 + 1] << 8);
                        // Each channel is stretched to 0..255, so full red 31 becomes 255 and 16
                        // becomes 131. The 16-bit output below cuts these back to 31 and 16, so no
                        // level is lost on the way.
                        xrgb = uint32_t((p >> 11) * 255 / 31) << 16 | uint32_t(((p >> 5) & 63) * 255 / 63) << 8 |
                               uint32_t((p & 31) * 255 / 31);
                    } else {
                        xrgb = uint32_t(row[sx * 4] | row[sx * 4 + 1] << 8 | row[sx * 4 + 2] << 16);
                    }
                    if (out_bpp == 16) {
                        uint16_t p = uint16_t((xrgb >> 19) << 11 | ((xrgb >> 10) & 63) << 5 | ((xrgb >> 3) & 31));
                        out[x * 2] = BYTE(p), out[x * 2 + 1] = BYTE(p >> 8);
                    } else {
                        std::memcpy(out + x * 4, &xrgb, 4);
                    }
                }
            }
            // The surface must be unlocked before it is released, and lpSurface is invalid from
            // here on.
            primary->Unlock(nullptr);
            drawn = true;
        }
        primary->Release();
    }
    dd->Release();
    return drawn;
}

} // namespace quartz
