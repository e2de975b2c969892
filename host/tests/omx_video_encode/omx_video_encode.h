// The host encode program of the board: it gets the H.264 encoder
// "OMX.VK.CORVAN1.VIDEO.H264E" (or the encoder "enc.component" names, such
// as the MPEG-4/H.263 encoder "OMX.VK.CORVAN1.VIDEO.MPEG4E") through the
// host's OpenMAX core, allocates
// tiled input pairs (luma in the 8-bit view, chroma in the 16-bit view) and
// one-dimensional output blocks, writes NV12 frames of a raw file into the
// inputs (frame k stamped k x 1000000 / 15 us), ends the stream with an
// empty EOS input, writes every output buffer's bytes in order to a stream
// file and a line per callback to a log, and frees everything. Its image is
// the host link stack with the program beside it; the program starts by
// itself once the link is up and reads its board options ("enc.input",
// "enc.output", "enc.log", "enc.frames", "enc.mode", "enc.at", and the
// settings "enc.width", "enc.height", "enc.stride", "enc.fps" (frames per
// second), "enc.bitrate", "enc.profile", "enc.level" (OpenMAX AVC values)
// and "enc.config", a list "N:kind=value,..." of SetConfig calls made before
// frame N (0-based) is sent, with every earlier frame back first; kinds
// "bitrate", "fps" and "intra"; "enc.compression", the output port's
// coding set through its port format: "mpeg4", "h263", "avc" or an
// OpenMAX value), unless "app.autostart" is 0 (then a test
// calls OmxVideoEncode_run from its own host thread).
#pragma once
#include <cstdint>

#define OMX_VIDEO_ENCODE_API __attribute__((visibility("default")))

extern "C" {

typedef enum OmxVideoEncode_Mode {
    OMXVE_MODE_ONE_STREAM = 0,    // every frame, then an empty EOS input
    OMXVE_MODE_TWO_STREAMS = 1,   // the same twice in one Executing period
    OMXVE_MODE_FLUSH_IN = 2,      // a flush of port 0 after input nAt, then on
    OMXVE_MODE_STOP = 3,          // Executing to Idle after input nAt (no EOS)
} OmxVideoEncode_Mode;

// One SetConfig call of the schedule, made before frame nAt (0-based).
typedef enum OmxVideoEncode_ConfigKind {
    OMXVE_CONFIG_BITRATE = 0,   // OMX_IndexConfigVideoBitrate, nValue bits a second
    OMXVE_CONFIG_FPS = 1,       // OMX_IndexConfigVideoFramerate, nValue frames a second
    OMXVE_CONFIG_INTRA = 2,     // OMX_IndexConfigVideoIntraVOPRefresh, nValue 0 or 1
} OmxVideoEncode_ConfigKind;
typedef struct OmxVideoEncode_ConfigCall {
    uint32_t nAt;
    uint32_t nKind;
    uint32_t nValue;
} OmxVideoEncode_ConfigCall;
#define OMXVE_MAX_CONFIG_CALLS 8u

typedef struct OmxVideoEncode_Config {
    const char* pInput;    // raw NV12 frames of nWidth x nHeight
    const char* pOutput;   // the H.264 stream, or null
    const char* pLog;      // one line per callback, or null
    uint32_t nFrames;      // frames to encode (0: every frame of the file)
    uint32_t nMode;        // OmxVideoEncode_Mode
    uint32_t nAt;
    uint32_t bBench;       // 1: count and time only (no stream file, no log)
    // Settings; 0 keeps the component's default (176 x 144, stride 4096,
    // 15 frames per second, 64000 bit/s, Baseline, level 1).
    uint32_t nWidth, nHeight, nStride, nFps, nBitrate, eProfile, eLevel;
    // SetConfig calls at given frames, in the order of nAt.
    uint32_t nConfigCalls;
    OmxVideoEncode_ConfigCall aConfig[OMXVE_MAX_CONFIG_CALLS];
    // A second host thread makes this many rounds of SetConfig calls (bit
    // rate, then QP settings, both derived from the round) while the frames
    // are encoded; 0: none.
    uint32_t nConfigStorm;
    // The encoder component (null: the H.264 encoder) and the output
    // port's coding, set through its port format before the definitions
    // (0 keeps the component's).
    const char* pComponent;
    uint32_t eCompression;
} OmxVideoEncode_Config;

typedef struct OmxVideoEncode_Summary {
    uint32_t nFrames;          // frames sent
    uint32_t nOutputs;         // FillBufferDone
    uint32_t nConfigOutputs;   // of them flagged codec configuration
    uint32_t nSyncOutputs;     // of them flagged sync frame
    uint32_t nEosOutputs;      // of them with EOS
    uint32_t nBytes;           // bytes written to the stream
    uint32_t nInputsBack;      // EmptyBufferDone
    uint32_t nInputsBackNonZeroOffset;   // of them with nOffset not 0
    uint32_t nBufferFlags;     // buffer-flag (EOS) events for port 1
    uint32_t nErrors;          // error events
    int32_t nLastError;
    uint32_t nInWidth, nInHeight, nInStride, nInSize, nInColor, nInFramerate, nInBitrate;
    uint32_t nOutCompression, nOutSize;
    uint64_t nFirstEmptyNs, nEosFillNs;           // board time
    uint64_t nFirstEmptyWallNs, nEosFillWallNs;   // wall time (the benchmark's)
    uint32_t nStormCalls;      // SetConfig calls the second thread made
    uint32_t nStormErrors;     // of them not accepted
    // Frames given to the encoder when each of the second thread's first
    // 32 rounds ended (how the two threads' calls interleave).
    uint32_t aStormRoundFrames[32];
    int32_t nError;            // 0, or the OpenMAX error that stopped the run
    const char* pFailedStep;   // what failed, or null
} OmxVideoEncode_Summary;

// Runs the program as host process `pid`. Returns 0 when every step passed.
OMX_VIDEO_ENCODE_API int32_t OmxVideoEncode_run(uint32_t pid, const OmxVideoEncode_Config* config,
                                                OmxVideoEncode_Summary* summary);

}  // extern "C"
