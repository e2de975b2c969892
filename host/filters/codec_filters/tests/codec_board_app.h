// The entry points of the codec filters' board image (see
// codec_board_app.cpp), called by the board test from a host thread.
#pragma once
#include <cstdint>

#define CODEC_BOARD_API __attribute__((visibility("default")))

extern "C" {

typedef struct CodecBoard_Result {
    char role[128];             // the component's role once the filter is made
    uint32_t nPins;             // the filter's pins
    uint32_t nAccessUnits;      // pushed
    uint32_t nPictures;         // pictures the sink received
    uint32_t nWidth, nHeight;   // of the output connection
    uint32_t eProfile, eLevel;  // the encoder component's AVC profile and level
    uint32_t nCompletes;        // EC_COMPLETE events of a played graph
    uint32_t nPicturesAtComplete;   // pictures (since the last flush) when it completed or the sink saw end of stream
    uint32_t nPicturesBeforeSeek;   // pictures before the seek's flush
    uint32_t nFlushes;              // flushes the renderer saw
    int32_t hr;                 // the failed step's result
    const char* pFailedStep;    // what failed, or null
} CodecBoard_Result;

// Makes the H.264 decoder filter by CLSID, pushes the access units of the
// Annex B stream `stream` (a w x h picture size in the input type) and the
// end of stream through it into a sink that copies each picture out of its
// NV12 pair into `out`, until the end of stream reached the sink or 10 s of
// board time passed. 0 on success.
CODEC_BOARD_API int32_t CodecBoard_decode(const char* stream, const char* out, uint32_t w, uint32_t h,
                                          CodecBoard_Result* r);
// Plays the elementary-stream file `file` (its name on the board) through a
// graph of caching file reader -> video parser -> decoder filter (MPEG-4
// for a name ending ".m4v", else H.264) ->
// a capture renderer that copies each picture out of its NV12 pair into
// `out`, until the graph completed or 10 s of board time passed; the
// EC_COMPLETE events the graph gave land in nCompletes. 0 on success.
CODEC_BOARD_API int32_t CodecBoard_playFile(const char* file, const char* out, CodecBoard_Result* r);
// The same graph, sent to seekMs while it runs, once seekAfter pictures
// came; `out` gets the pictures after the seek's flush. 0 on success.
CODEC_BOARD_API int32_t CodecBoard_seekWhilePlaying(const char* file, const char* out, uint32_t seekAfter,
                                                    uint32_t seekMs, CodecBoard_Result* r);
// Makes the H.264 encoder filter by CLSID and reads its component's AVC
// parameters of port 1. 0 on success.
CODEC_BOARD_API int32_t CodecBoard_encoderProfile(CodecBoard_Result* r);

}  // extern "C"
