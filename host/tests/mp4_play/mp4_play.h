// The playback road test's host image (mp4_play.cpp): plays one MP4/3GP
// file of the board root through a graph built by CLSID, called by the
// board test from a host thread.
#pragma once
#include <cstdint>

#define MP4_PLAY_API __attribute__((visibility("default")))

extern "C" {

// What the graph holds beside caching reader -> demultiplexer -> H.264
// decoder filter.
enum {
    // decoder -> colour converter ("VK Parqet VR") -> a renderer of display
    // surfaces; the pictures are written as RGB565. Without it the renderer
    // takes the decoder's NV12 pictures as they are.
    MP4_PLAY_COLOUR_CONVERTER = 1,
    // demultiplexer -> AAC decoder filter -> a PCM renderer; the PCM is
    // written. Without it the renderer takes the demultiplexer's AAC buffers.
    MP4_PLAY_AUDIO_DECODER = 2,
    // One pass: the file plays to the end once, with no Stop and Run again
    // and no seek.
    MP4_PLAY_ONE_PASS = 4,
    // No summary line on the host's standard output (a caller that prints
    // its own).
    MP4_PLAY_QUIET = 8,
};

// Called on the picture renderer's thread during the first pass, once for
// each whole second of media (1, 2, ...) when the first picture at or after
// it arrives: the pictures and the audio bytes rendered before it.
typedef void (*Mp4Play_ProgressFn)(void* ctx, uint32_t seconds, uint32_t pictures, uint32_t audioBytes);

typedef struct Mp4Play_Options {
    const char* file;        // a board name, e.g. "\\clip.mp4"
    const char* out;         // host file of the rendered pictures, in order
    const char* pcmOut;      // host file of the rendered PCM (null: not kept)
    uint32_t seekMs;         // 0: no seek
    // Pictures of the seek's pass rendered before the running graph is sent
    // to seekMs (0: 1).
    uint32_t seekAfter;
    uint32_t flags;          // MP4_PLAY_*
    Mp4Play_ProgressFn progress;   // null: none
    void* progressCtx;
    uint32_t waitMs;         // board time a pass may take (0: 60 s)
    // Audio blocks the audio renderer keeps, as a sink whose device stopped
    // playing: the last `audioKeep` blocks it took stay with it until a
    // Stop or a flush (0: none kept).
    uint32_t audioKeep;
} Mp4Play_Options;

typedef struct Mp4Play_Summary {
    uint32_t nOutputPins;        // the demultiplexer's output pins
    uint32_t nPictures;          // pictures rendered by the first run
    uint32_t nPicturesBeforeSeek; // pictures of the seek's pass rendered before its flush
    uint32_t nPicturesAfterSeek; // pictures rendered after the seek
    uint32_t nPicturesAfterRestart; // pictures rendered after Stop and Run
    uint32_t nAudioSamples;      // audio samples of the first run
    uint32_t nAudioBytes;        // their bytes
    uint32_t nReconfigurations;  // samples of the first run that carried a new media type
    uint32_t nFirstTypedPicture; // the first run's picture that carried it (0: the first)
    uint32_t nComplete;          // EC_COMPLETE events of the first run
    uint32_t nEvents;            // every event of the first run
    uint32_t nWidth, nHeight;    // of the pictures
    int64_t seekSegmentStart;    // the segment start the picture sink saw after the seek
    int64_t mediaEnd;            // the first run's last picture's end in media time (100 ns), 0: none
    // After the last Stop, with the graph still built:
    uint32_t nAllocators;        // allocators looked at
    uint32_t nAllocatorsBusy;    // of them, those with a buffer still out
    uint32_t nTiledBlocksLeft;   // tiled-memory blocks beyond those alive before the graph
    int32_t hr;                  // the failed step's result
    const char* pFailedStep;     // what failed, or null
} Mp4Play_Summary;

// Plays the file to the end, stops and runs it again to the end (not with
// MP4_PLAY_ONE_PASS); with `seekMs` not 0 then stops, runs it once more
// and, once `seekAfter` pictures of that pass are in, sends the running
// graph to `seekMs` and plays to the end; then stops. A pass ends with the
// graph's completion: each renderer completes at its end of stream (the
// decoder filters deliver everything their components hold before they
// pass it on). Every rendered picture is written, in order, to `out`
// (NV12, or RGB565 with the colour converter). 0 on success.
MP4_PLAY_API int32_t Mp4Play_run(const Mp4Play_Options* o, Mp4Play_Summary* s);

}  // extern "C"
