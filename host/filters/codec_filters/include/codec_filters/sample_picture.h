// Reading a decoder filter's output picture back on the host: the w x h
// picture of an output sample, copied out of the NV12 pair of the tiled
// block behind it. Used by the board's test programs' renderers.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec_filters/omx_filter.h"
#include "filters/nv12.h"
#include "filters/tiled_memory.h"

// Appends the picture to `pictures`. False, with nothing appended, when the
// sample has no OpenMAX buffer header or its block no 2-D mapping.
inline bool CopySamplePictureToLinear(TiledMemoryClient* tm, IMediaSample* s, uint32_t w, uint32_t h,
                                      std::vector<BYTE>& pictures) {
    IOMXBufferHeader* bh = nullptr;
    OMX_BUFFERHEADERTYPE* hdr = nullptr;
    BYTE* addr = nullptr;
    BYTE info[PRQ_MAP2D_INFO_SIZE] = {};
    if (FAILED(s->QueryInterface(IID_IOMXBufferHeader, reinterpret_cast<void**>(&bh))) || !bh) return false;
    bh->GetBufferHeader(&hdr);
    bh->Release();
    s->GetPointer(&addr);
    const uint32_t a = uint32_t(reinterpret_cast<uintptr_t>(addr));
    if (!hdr || !TiledMemoryMap2D(tm, a, info)) return false;
    uint32_t y, uv;
    std::memcpy(&y, info + PRQ_MAP2D_LUMA, 4);
    std::memcpy(&uv, info + PRQ_MAP2D_CHROMA, 4);
    const size_t at = pictures.size();
    pictures.resize(at + size_t(w) * h * 3 / 2);
    CopyTiledPictureToLinear(reinterpret_cast<uint8_t*>(uintptr_t(y)), reinterpret_cast<uint8_t*>(uintptr_t(uv)),
                             hdr->nOffset, w, h, pictures.data() + at);
    TiledMemoryUnmap2D(tm, a);
    return true;
}
