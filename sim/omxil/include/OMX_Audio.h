// OpenMAX IL 1.1 audio domain: codings and the audio port records.
#ifndef OMX_AUDIO_H
#define OMX_AUDIO_H

#include "OMX_Core.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lays out the audio codings and the fixed-size parameter records through which a client and a
// component describe an audio port. The port definition and port format records name a coding, and
// the PCM, AAC and AMR records carry the settings of that one coding. Each parameter record opens
// with the same three fields, size, version and port index, so a receiver can check it and find
// the port before reading the rest. Field order and enum values are a binary interface, so both
// sides must agree on them.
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
    // Forces the enum to 32 bits, so a field of this type takes four bytes in the records below.
    OMX_AUDIO_CodingMax = 0x7FFFFFFF
} OMX_AUDIO_CODINGTYPE;

// The audio member of a port definition's format union (16 bytes).
typedef struct OMX_AUDIO_PORTDEFINITIONTYPE {
    // The 16 bytes are four 4-byte fields, which holds only where pointers are 32 bits wide.
    OMX_STRING cMIMEType;
    OMX_NATIVE_DEVICETYPE pNativeRender;
    OMX_BOOL bFlagErrorConcealment;
    OMX_AUDIO_CODINGTYPE eEncoding;
} OMX_AUDIO_PORTDEFINITIONTYPE;

typedef struct OMX_AUDIO_PARAM_PORTFORMATTYPE {
    // By the OpenMAX IL convention the caller fills in the size and version before passing the
    // record.
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // A client counts this up from 0 to list the codings a port supports, one per query.
    OMX_U32 nIndex;
    OMX_AUDIO_CODINGTYPE eEncoding;
} OMX_AUDIO_PARAM_PORTFORMATTYPE;

// The PCM parameters of a port (104 bytes).
typedef struct OMX_AUDIO_PARAM_PCMMODETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nChannels;
    // Signed 16-bit little-endian samples are 0 here, 1 in eEndian and 16 in nBitPerSample.
    OMX_U32 eNumData;        // 0 signed, 1 unsigned
    OMX_U32 eEndian;         // 0 big, 1 little
    OMX_BOOL bInterleaved;
    OMX_U32 nBitPerSample;
    OMX_U32 nSamplingRate;
    OMX_U32 ePCMMode;        // 0 linear
    // Ten 4-byte fields come before this array, so the record is 40 + 16 * 4 = 104 bytes.
    OMX_U32 eChannelMapping[16];
} OMX_AUDIO_PARAM_PCMMODETYPE;

typedef enum OMX_AUDIO_AACPROFILETYPE {
    OMX_AUDIO_AACObjectNull = 0,
    OMX_AUDIO_AACObjectMain = 1,
    OMX_AUDIO_AACObjectLC = 2,
    OMX_AUDIO_AACObjectSSR = 3,
    OMX_AUDIO_AACObjectLTP = 4,
    OMX_AUDIO_AACObjectHE = 5,
    OMX_AUDIO_AACObjectScalable = 6,
    // The values follow the MPEG-4 audio object types, hence the jump from 6 to 17; they can't be
    // renumbered in sequence.
    OMX_AUDIO_AACObjectERLC = 17,
    OMX_AUDIO_AACObjectLD = 23,
    OMX_AUDIO_AACObjectHE_PS = 29,
    OMX_AUDIO_AACObjectMax = 0x7FFFFFFF
} OMX_AUDIO_AACPROFILETYPE;

typedef enum OMX_AUDIO_AACSTREAMFORMATTYPE {
    OMX_AUDIO_AACStreamFormatMP2ADTS = 0,
    OMX_AUDIO_AACStreamFormatMP4ADTS,     // 1
    OMX_AUDIO_AACStreamFormatMP4LOAS,     // 2
    OMX_AUDIO_AACStreamFormatMP4LATM,     // 3
    OMX_AUDIO_AACStreamFormatADIF,        // 4
    OMX_AUDIO_AACStreamFormatMP4FF,       // 5
    OMX_AUDIO_AACStreamFormatRAW,         // 6
    OMX_AUDIO_AACStreamFormatMax = 0x7FFFFFFF
} OMX_AUDIO_AACSTREAMFORMATTYPE;

// The AAC parameters of a port (52 bytes).
typedef struct OMX_AUDIO_PARAM_AACPROFILETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nChannels;
    OMX_U32 nSampleRate;
    OMX_U32 nBitRate;
    OMX_U32 nAudioBandWidth;
    OMX_U32 nFrameLength;
    OMX_U32 nAACtools;
    OMX_U32 nAACERtools;
    OMX_AUDIO_AACPROFILETYPE eAACProfile;
    OMX_AUDIO_AACSTREAMFORMATTYPE eAACStreamFormat;
    // The thirteenth 4-byte field, which makes 52 bytes.
    OMX_U32 eChannelMode;
} OMX_AUDIO_PARAM_AACPROFILETYPE;

typedef enum OMX_AUDIO_AMRFRAMEFORMATTYPE {
    OMX_AUDIO_AMRFrameFormatConformance = 0,
    OMX_AUDIO_AMRFrameFormatIF1,
    OMX_AUDIO_AMRFrameFormatIF2,
    OMX_AUDIO_AMRFrameFormatFSF,          // 3: the storage format of RFC 4867
    OMX_AUDIO_AMRFrameFormatRTPPayload,
    OMX_AUDIO_AMRFrameFormatITU,
    OMX_AUDIO_AMRFrameFormatMax = 0x7FFFFFFF
} OMX_AUDIO_AMRFRAMEFORMATTYPE;

// The AMR parameters of a port (32 bytes).
typedef struct OMX_AUDIO_PARAM_AMRTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nChannels;
    OMX_U32 nBitRate;
    // The ranges match AMR's eight narrow-band and nine wide-band bit rates, so this value also
    // tells the two codecs apart.
    OMX_U32 eAMRBandMode;     // 1..8 narrow band modes, 9..17 wide band
    OMX_U32 eAMRDTXMode;
    OMX_AUDIO_AMRFRAMEFORMATTYPE eAMRFrameFormat;
} OMX_AUDIO_PARAM_AMRTYPE;

#ifdef __cplusplus
}
#endif

#endif  // OMX_AUDIO_H
