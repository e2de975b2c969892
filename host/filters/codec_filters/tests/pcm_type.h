// The media type of 16-bit PCM as the audio sources offer it.
#pragma once
#include <cstring>

#include "dshow/baseclasses.h"

namespace rig {

inline CMediaType PcmType(WORD channels, DWORD rate) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    auto* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    std::memset(w, 0, sizeof *w);
    w->wFormatTag = 1;
    w->nChannels = channels;
    w->nSamplesPerSec = rate;
    w->wBitsPerSample = 16;
    w->nBlockAlign = WORD(channels * 2);
    w->nAvgBytesPerSec = rate * channels * 2;
    return mt;
}

}  // namespace rig
