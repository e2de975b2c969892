// The AAC probe: learns an AAC stream's profile (2 plain, 5 with SBR, 29
// with SBR and PS) by decoding its first data with the platform's AAC
// decoder component through the OpenMAX core (OMX_Init, OMX_GetHandle,
// OMX_FreeHandle, OMX_Deinit, resolved by whatever links it).
#pragma once
#include <cstdint>

#include "com/com.h"

// One probe's events and handles; nothing survives the call.
struct OmxAacProbeContext {
    HANDLE events[3];   // [0] command complete, [1] empty-buffer done, [2] fill-buffer done
};

// How long the probe waits for each answer of the component, in ms.
constexpr DWORD kOmxAacProbeWaitMs = 5000;

// streamFormat: the OpenMAX AAC stream format of the data, handed to the
// component as it is: 1 (MPEG-4 ADTS) or 4 (ADIF) from the AAC source, 6
// (raw access units) from the demultiplexer, whose first sample carries no
// header; the component then decodes it with the rate and channels given
// here. S_OK with *profile set, or
// E_FAIL (no such component, a refused call, an answer that never came).
// Data longer than the component's input buffer is cut to it.
HRESULT OmxAacProbe(OmxAacProbeContext* ctx, uint32_t samplingRate, uint32_t channels, uint32_t* profile,
                    const uint8_t* data, uint32_t length, uint32_t streamFormat);
