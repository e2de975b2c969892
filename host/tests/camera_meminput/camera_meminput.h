// The camera memory-input program (the MPU of build/camera_meminput.board):
// the host link stack with the OpenMAX core and the program beside it, in
// one host image. Once the link is up the program runs by itself from its
// board options, unless "app.autostart" is 0. It feeds pictures that lie in
// a host file ("mi.input": 640 x 480 CbYCrY frames, one after the other;
// the description gives the ten the build makes, build/camera_meminput.uyvy)
// to the camera "OMX.VK.CAMERA" through the host's OpenMAX core:
//
//   Video (camera mode 12): port 1 640 x 480 CbYCrY, port 2 320 x 240 NV12,
//   ports 3, 4 and 5 disabled; Idle, Executing, the media clock set to 1 s
//   on port 0; every frame of the file (at most "mi.frames", 30) goes to
//   port 1 with the time 2 s + k x 33333 us and its port-2 picture comes
//   back, time stamped with the input's time less the clock's offset; Idle,
//   Loaded, FreeHandle.
//   Image (camera mode 9, a new handle): port 1 as above, port 5 an EXIF
//   image, ports 0, 2, 3 and 4 disabled; the file's first frame goes to
//   port 1 and the EXIF JPEG file (with its 64 x 64 thumbnail) comes back on
//   port 5; Idle, Loaded, FreeHandle.
//
// It prints "camera_meminput: passed: ..." (or FAILED) with the pictures,
// the clock offset and the file's size, and writes the file as
// camera_meminput.jpg into the folder "app.out". Further options: "mi.modes"
// ("12,9": the runs, in that order), "mi.video_out" (a host file: every
// port-2 picture's 320 x 240 NV12 bytes appended), "mi.tiled" (1: port 2's
// buffers are luma and chroma blocks of 2-D memory), "mi.frames" (the
// pictures of mode 12, 30 at most by default), "mi.jpeg_out" (a host
// file for the JPEG besides app.out's), "mi.log" (a line per picture and
// per step).
#pragma once
#include <cstdint>

#define CAMERA_MEMINPUT_API __attribute__((visibility("default")))

extern "C" {

typedef struct CameraMemInput_Summary {
    uint32_t nInputs;            // frames sent on port 1 in mode 12
    uint32_t nPictures;          // port-2 buffers back with a whole 320 x 240 NV12 picture
    uint32_t bTimesFollow;       // every picture's time is its input's time less one offset
    int64_t nClockOffset;        // that offset (input time - picture time), us
    int64_t nOffsetLow, nOffsetHigh;   // where the media clock's update put it
    uint32_t nJpegLen;           // port 5's filled length in mode 9 (the first file)
    uint32_t nJpegFiles;         // files port 5 gave (not empty)
    uint32_t bJpegFramed;        // each starts with SOI and APP1 "Exif", ends with EOI
    uint32_t bEveryBufferBackOnce;
    uint32_t nErrorEvents;       // OMX_EventError events
    const char* pFailedStep;     // null when every step passed
    uint32_t nError;             // the failed step's OMX error
} CameraMemInput_Summary;

// The run of the board options above; 0 when every step passed.
CAMERA_MEMINPUT_API int32_t CameraMemInput_run(CameraMemInput_Summary* s);

}  // extern "C"
