// The recording road test's host image (record_road.cpp): records
// camera-like NV12 frames and PCM through the encoder filters into the
// multiplexer, called by the board test from a host thread. The image also
// holds the playback road's player (mp4_play.h), which plays the recording
// back on the same board.
#pragma once
#include <cstdint>

#define RECORD_ROAD_API __attribute__((visibility("default")))

extern "C" {

typedef struct RecordRoad_Options {
    const char* nv12;          // host file: `frames` NV12 frames of width x height, in order
    uint32_t width, height;
    uint32_t fps;              // frame k starts at k x 10000000 / fps (100 ns)
    uint32_t frames;
    const char* pcm;           // host file: 16-bit PCM, `channels` interleaved at `rate`
    uint32_t rate, channels;
    uint32_t pcmBytes;         // bytes a PCM buffer holds (0: 8192)
    const char* file;          // the recording's board name, e.g. "\\rec.mp4"; ".avi" records through the AVI sink
    uint32_t waitMs;           // board time the recording may take (0: 30 s)
    uint32_t video;            // RECORD_ROAD_H264, _MPEG4 or _H263
    // Not null: no writer; the encoders' own output goes to host files,
    // `elementary` + ".video" (the video encoder's bytes as it gave them)
    // and + ".aac" (each AAC access unit behind an ADTS header).
    const char* elementary;
} RecordRoad_Options;

enum { RECORD_ROAD_H264 = 0, RECORD_ROAD_MPEG4 = 1, RECORD_ROAD_H263 = 2 };

typedef struct RecordRoad_Summary {
    uint32_t nCameraBuffers;   // tiled pairs the camera source used
    uint32_t nFramesFed;       // frames delivered to the H.264 encoder filter
    uint32_t nPcmBuffersFed;   // PCM buffers delivered to the AAC encoder filter
    uint32_t nCompletes;       // EC_COMPLETE events of the multiplexer (one a stream)
    int32_t hr;                // the failed step's result
    const char* pFailedStep;   // what failed, or null
} RecordRoad_Summary;

// Builds camera source -> video encoder filter -> multiplexer (or AVI
// sink) and PCM source -> AAC encoder filter -> the same writer (every
// filter but the two sources made by CLSID), runs it until the writer has
// seen the end of both streams, and stops it, which finishes the file.
// With `elementary`, two capture sinks of the image take the writer's
// place. 0 on success.
RECORD_ROAD_API int32_t RecordRoad_record(const RecordRoad_Options* o, RecordRoad_Summary* s);

}  // extern "C"
