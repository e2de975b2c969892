// OpenMAX IL 1.1 audio domain: codings and the audio port records.
#ifndef OMX_AUDIO_H
#define OMX_AUDIO_H

#include "OMX_Core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OMX_AUDIO_CODINGTYPE {
    OMX_AUDIO_CodingUnused = 0,
    OMX_AUDIO_CodingAutoDetect,   // 1
    OMX_AUDIO_CodingPCM,          // 2
    OMX_AUDIO_CodingADPCM,        // 3
    OMX_AUDIO_CodingAMR,          // 4
    OMX_AUDIO_CodingGSMFR,        // 5
    OMX_AUDIO_CodingGSMEFR,       // 6
    OMX_AUDIO_CodingGSMHR,        // 7
    OMX_AUDIO_CodingPDCFR,        // 8
    OMX_AUDIO_CodingPDCEFR,       // 9
    OMX_AUDIO_CodingPDCHR,        // 10
    OMX_AUDIO_CodingTDMAFR,       // 11
    OMX_AUDIO_CodingTDMAEFR,      // 12
    OMX_AUDIO_CodingQCELP8,       // 13
    OMX_AUDIO_CodingQCELP13,      // 14
    OMX_AUDIO_CodingEVRC,         // 15
    OMX_AUDIO_CodingSMV,          // 16
    OMX_AUDIO_CodingG711,         // 17
    OMX_AUDIO_CodingG723,         // 18
    OMX_AUDIO_CodingG726,         // 19
    OMX_AUDIO_CodingG729,         // 20
    OMX_AUDIO_CodingAAC,          // 21
    OMX_AUDIO_CodingMP3,          // 22
    OMX_AUDIO_CodingSBC,          // 23
    OMX_AUDIO_CodingVORBIS,       // 24
    OMX_AUDIO_CodingWMA,          // 25
    OMX_AUDIO_CodingRA,           // 26
    OMX_AUDIO_CodingMIDI,         // 27
    OMX_AUDIO_CodingKhronosExtensions = 0x6F000000,
    OMX_AUDIO_CodingVendorStartUnused = 0x7F000000,
    OMX_AUDIO_CodingMax = 0x7FFFFFFF
} OMX_AUDIO_CODINGTYPE;

// The audio member of a port definition's format union (16 bytes).
typedef struct OMX_AUDIO_PORTDEFINITIONTYPE {
    OMX_STRING cMIMEType;
    OMX_NATIVE_DEVICETYPE pNativeRender;
    OMX_BOOL bFlagErrorConcealment;
    OMX_AUDIO_CODINGTYPE eEncoding;
} OMX_AUDIO_PORTDEFINITIONTYPE;

typedef struct OMX_AUDIO_PARAM_PORTFORMATTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nIndex;
    OMX_AUDIO_CODINGTYPE eEncoding;
} OMX_AUDIO_PARAM_PORTFORMATTYPE;

#ifdef __cplusplus
}
#endif

#endif  // OMX_AUDIO_H
