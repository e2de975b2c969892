// The I/O controls of "PRQ1:", answered through a driver's function table:
// both stand-ins of the driver build their table and let this serve the
// device's I/O controls, so the two paths of a client cannot disagree.
#pragma once
#include <cstring>

#include "filters/tiled_memory.h"

namespace prq_dispatch {

inline DWORD word(const void* p, uint32_t ofs) {
    DWORD v;
    memcpy(&v, static_cast<const uint8_t*>(p) + ofs, 4);
    return v;
}

inline BOOL put_addr(DWORD a, void* out, DWORD outBytes, DWORD* got) {
    if (!a || !out || outBytes < 4) return FALSE;
    memcpy(out, &a, 4);
    if (got) *got = 4;
    return TRUE;
}

// `t` is the driver's table; `offerTable` false refuses
// IOCTL_GET_DRIVER_INTERFACE, so that clients use the other I/O controls.
inline BOOL ioctl(const TiledMemoryClient& t, bool offerTable, DWORD code, void* in, DWORD inBytes, void* out,
                  DWORD outBytes, DWORD* got) {
    switch (code) {
        case IOCTL_GET_DRIVER_INTERFACE:
            if (!offerTable || !in || inBytes < 16 || memcmp(in, &DEVICE_IFC_PRQ_GUID, 16) != 0 || !out ||
                outBytes < 40)
                return FALSE;
            memcpy(out, &t, 40);
            if (got) *got = 40;
            return TRUE;
        case IOCTL_PRQ_ALLOC_2D:
            if (!in || inBytes < PRQ_ALLOC2D_REQ_SIZE) return FALSE;
            return put_addr(t.Alloc2D(t.context, word(in, PRQ_ALLOC2D_FORMAT), word(in, PRQ_ALLOC2D_WIDTH),
                                      word(in, PRQ_ALLOC2D_HEIGHT), word(in, PRQ_ALLOC2D_FLAGS)),
                            out, outBytes, got);
        case IOCTL_PRQ_ALLOC_1D:
            if (!in || inBytes < PRQ_ALLOC1D_REQ_SIZE) return FALSE;
            return put_addr(t.Alloc1D(t.context, word(in, PRQ_ALLOC1D_SIZE), 0), out, outBytes, got);
        default: break;
    }
    if (!in || inBytes < 4) return FALSE;
    const DWORD a = word(in, 0);
    switch (code) {
        case IOCTL_PRQ_FREE_2D: return t.Free2D(t.context, a);
        case IOCTL_PRQ_FREE_1D: return t.Free1D(t.context, a);
        case IOCTL_PRQ_UNMAP_2D: return t.Unmap2D(t.context, a);
        case IOCTL_PRQ_MAP_2D: return outBytes >= PRQ_MAP2D_INFO_SIZE && out ? t.Map2D(t.context, a, out) : FALSE;
        case IOCTL_PRQ_MAP_1D: return outBytes >= PRQ_MAP1D_INFO_SIZE && out ? t.Map1D(t.context, a, out) : FALSE;
        default: return FALSE;
    }
}

}  // namespace prq_dispatch
