// The host decode program of the board: it gets the video decoder
// "OMX.VK.CORVAN1.VIDEO.DECODER" through the host's OpenMAX core, selects
// the H.264 role (or the role "dec.role" names: "video_decoder.mpeg4",
// "video_decoder.h263", "video_decoder.sorspk", ...), sets the port definitions (or leaves the defaults and
// follows the port-settings change the decoder reports), allocates tiled
// output pairs, feeds the stream's codec configuration in one buffer flagged
// as such and then one access unit per input buffer (input k stamped
// k x 33333 us), ends with end of stream, writes every displayed picture
// cropped to its active region as NV12 and a line per callback, and frees
// everything. Its image is the host link stack with the program beside it;
// the program starts by itself once the link is up and reads its board
// options ("dec.stream", "dec.output", "dec.log", "dec.width", "dec.height",
// "dec.mode", "dec.at", "dec.role", and "dec.pictures", a stream given as
// one file per compressed picture: a printf pattern with one %d counted from
// 1, read until a file is missing, each file one input buffer), unless "app.autostart" is 0 (then a test calls
// OmxVideoDecode_run from its own host thread).
#pragma once
#include <cstdint>

#define OMX_VIDEO_DECODE_API __attribute__((visibility("default")))

extern "C" {

// How a run ends its stream or interrupts it.
typedef enum OmxVideoDecode_Mode {
    OMXVD_MODE_EMPTY_EOS = 0,     // every access unit, then an empty buffer with EOS
    OMXVD_MODE_LAST_EOS = 1,      // the last access unit carries EOS
    OMXVD_MODE_STOP = 2,          // Executing to Idle once nAt pictures came back (no EOS)
    OMXVD_MODE_FLUSH_OUT = 3,     // flush of port 1 once nAt pictures came back, then on from the next IDR
    OMXVD_MODE_DISABLE_OUT = 4,   // port 1 disabled and enabled at the same point
    OMXVD_MODE_FLUSH_IN = 5,      // a flush of port 0 after input nAt
    OMXVD_MODE_MARK = 6,          // a mark buffer before input nAt
    OMXVD_MODE_EMPTY_INPUT = 7,   // an input with nothing to decode before input nAt
    OMXVD_MODE_LUMA_16BIT = 8,    // output pairs with their luma in the 16-bit view
    OMXVD_MODE_LUMA_32BIT = 9,    // ... in the 32-bit view
} OmxVideoDecode_Mode;

typedef struct OmxVideoDecode_Config {
    const char* pStream;   // H.264 byte stream (access units led by delimiters)
    const char* pOutput;   // NV12 pictures in display order, or null
    const char* pLog;      // one line per callback, or null
    uint32_t nWidth;       // port size to set; 0: keep the decoder's defaults
    uint32_t nHeight;
    uint32_t nMode;        // OmxVideoDecode_Mode
    uint32_t nAt;
    uint32_t bBench;       // 1: count and time only (no files, no copies)
    const char* pRole;     // the decoder's role; null: "video_decoder.avc"
    // In place of pStream: one file per compressed picture, the printf
    // pattern of their names (one %d, counted from 1); null: pStream.
    const char* pPictures;
} OmxVideoDecode_Config;

typedef struct OmxVideoDecode_Summary {
    uint32_t nAccessUnits;      // access units sent (the configuration not counted)
    uint32_t nPictures;         // FillBufferDone with data
    uint32_t nEmptyOutputs;     // FillBufferDone without data
    uint32_t nEosOutputs;       // of them with EOS (the last data buffer counted too)
    uint32_t nInputsBack;       // EmptyBufferDone
    uint32_t nInputsUnused;     // of them with a non-zero unused length
    uint32_t nPortSettings;     // port-settings-changed events for port 1
    uint32_t nBufferFlags;      // buffer-flag (EOS) events for port 1
    uint32_t nErrors;           // error events
    int32_t nLastError;         // the last error event's code
    uint32_t nMarks;            // mark events and marked outputs
    uint32_t nBadPictures;      // pictures the host could not read from their buffer
    uint32_t nOutWidth, nOutHeight;  // the output port's frame size at the end
    uint32_t nOutCountMin;
    uint32_t nOutColorFormat;
    uint32_t aChangeColorFormat[4];  // the output colour format after each port-settings change
    uint32_t nResumedAt;             // the access unit decoding went on from after a flush or disable
    uint32_t nChangeBufferSize;      // the output port after the first port-settings change:
    uint32_t aChange2D[4];           // buffer size, 2-D record (alignments, width, height)
    uint32_t nChangePairs;           // and the pairs allocated for it
    uint32_t nAvcLevel;              // the input port's H.264 level at the end (the level in force)
    uint64_t nFirstEmptyNs;     // board time of the first EmptyThisBuffer
    uint64_t nEosFillNs;        // board time of the EOS FillBufferDone
    uint64_t nFirstEmptyWallNs; // the same two moments in wall time (for the benchmark)
    uint64_t nEosFillWallNs;
    int32_t nError;             // 0, or the OpenMAX error that stopped the run
    const char* pFailedStep;    // what failed, or null
    uint32_t nOut2DWidth, nOut2DHeight;   // the output port's 2-D record at the end (the padded picture)
    // The board's thread hand-offs so far at the same two moments (for the
    // benchmark).
    uint64_t nFirstEmptyHandoffs, nEosFillHandoffs;
} OmxVideoDecode_Summary;

// Runs the program as host process `pid`. Returns 0 when every step passed.
OMX_VIDEO_DECODE_API int32_t OmxVideoDecode_run(uint32_t pid, const OmxVideoDecode_Config* config,
                                                OmxVideoDecode_Summary* summary);

}  // extern "C"
