// The playback road test's host image (mp4_play.cpp): plays one MP4/3GP
// file of the board root through a graph built by CLSID, called by the
// board test from a host thread.
#pragma once
#include <cstdint>

#define MP4_PLAY_API __attribute__((visibility("default")))

extern "C" {

typedef struct Mp4Play_Summary {
    uint32_t nOutputPins;        // the demultiplexer's output pins
    uint32_t nPictures;          // pictures rendered by the first run
    uint32_t nPicturesAfterSeek; // pictures rendered after the seek
    uint32_t nPicturesAfterRestart; // pictures rendered after Stop and Run
    uint32_t nAudioSamples;      // audio samples of the first run
    uint32_t nAudioBytes;        // their bytes
    uint32_t nReconfigurations;  // samples of the first run that carried a new media type
    uint32_t nComplete;          // EC_COMPLETE events of the first run
    uint32_t nEvents;            // every event of the first run
    uint32_t nWidth, nHeight;    // of the pictures
    int64_t seekSegmentStart;    // the segment start the picture sink saw after the seek
    int32_t hr;                  // the failed step's result
    const char* pFailedStep;     // what failed, or null
} Mp4Play_Summary;

// Plays `file` (a board name, e.g. "\\clip.mp4") to the end, stops and
// runs it again to the end; with `seekMs` not 0 then stops, seeks there and
// plays to the end once more, and stops. A pass ends when the graph completes:
// the picture renderer completes once the end of stream and `pictures`
// pictures (after the seek `seekPictures`) are in. Every rendered picture
// is written, in order, as NV12 to the host file `out`. 0 on success.
MP4_PLAY_API int32_t Mp4Play_run(const char* file, const char* out, uint32_t pictures, uint32_t seekMs,
                                 uint32_t seekPictures, Mp4Play_Summary* s);

}  // extern "C"
