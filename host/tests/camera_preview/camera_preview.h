// The camera preview program (the MPU of build/camera_preview.board): the
// host link stack with the OpenMAX core and the program beside it, in one
// host image. Once the link is up the program runs by itself from its
// board options, unless "app.autostart" is 0:
//
//   GetHandle "OMX.VK.CAMERA", camera mode 14 (preview with 3A), port 2
//   640 x 480 NV12 at 15 fps, ports 0, 1, 3, 4 and 5 disabled, focus-status
//   callbacks asked for, three port-2 buffers, Idle, Executing; the
//   buffers are recycled for "prv.run_ms" of board time (10000), focus is
//   requested (auto) after "prv.focus_ms" (3000); then Idle, Loaded,
//   FreeHandle, and a second GetHandle/FreeHandle to see the firmware serve
//   on.
//
// It prints "camera_preview: passed: ..." (or FAILED) with the frames
// delivered, their rate, the frames until the grey card's exposure and
// white balance settled in the pictures and the focus status, and writes
// the first and last delivered frames as camera_preview_first.png and
// camera_preview_last.png into the folder "app.out" (RGB565 as the host
// filters convert NV12). Further options, for tests: "prv.zoom" (digital
// zoom factor, 1 to 8; 0 or 1 none), "prv.frames" (a host file: every
// delivered frame's 640 x 480 NV12 bytes appended), "prv.extradata" (a host
// file: per delivered frame a 32-bit length and the buffer's bytes after the
// frame), "prv.log" (a line per callback and per step), "prv.short_after"
// (N > 0: after the Nth frame one buffer goes to the camera with nAllocLen
// one byte below the frame, and must come back empty with an error event
// while the preview goes on), "prv.still" (1: camera mode 2 with port 5 an
// uncompressed NV12 image of "prv.still_w" x "prv.still_h" (4032 x 3024),
// one buffer; once "prv.still_ms" (3000) have passed and the grey card's
// luma holds, OMX_IndexConfigCapturing is set true with port 5's buffer at
// the camera; its picture goes to "prv.still_file" and, with the last
// port-2 frame before the capture ended (the post-view), to
// camera_still_capture.png and camera_still_postview.png), "prv.still_jpeg"
// (1, with "prv.still": port 5 an EXIF JPEG of that size at quality
// "prv.jpeg_q" (90) with a 160 x 120 JPEG thumbnail, at most "prv.jpeg_max"
// bytes (614400), the flash off; just before the capture Make, Model and DateTime
// ("prv.make", "prv.model", "prv.datetime") go to the camera through the
// shared configuration buffer; the file that comes back is written as
// camera_still.jpg into "app.out"), "prv.stereo"
// (1: camera mode 8 on the stereo pair, port 2 640 x 960 with the left
// camera's view above the right one's; the frames, PNG files and figures
// are of the whole two-view frame, the grey card's of the left view),
// "prv.flicker" (the flicker-cancel configuration set before the preview:
// 0 off, 1 automatic detection, 2 50 Hz, 3 60 Hz), "prv.hs" (N > 0: the
// high-speed burst, camera mode 1, port 5 an EXIF JPEG of "prv.still_w" x
// "prv.still_h" as "prv.still_jpeg" codes it, with N buffers; once the
// still capture's moment has come all N go to the camera and capturing is
// set, and it is cleared when the Nth has come back; the files are written
// as camera_hs_1.jpg ... into "app.out"; "prv.rotation" (0, 90, 180, 270)
// turns port 5's pictures; "prv.hs_ref" FILE: after the burst, Idle and
// Loaded, then the same handle in camera mode 12 (memory input) takes the
// raw frames of FILE, "prv.hs_ref_w" x "prv.hs_ref_h" (the capture size;
// port 2 takes at most 1920 x 2176) 10-bit samples in 16 bits each, one
// after another, on port 1 and gives each one's NV12 picture of that size
// on port 2, appended to "prv.hs_ref_out"; then Idle and Loaded),
// "prv.sensor" (the camera selected right after
// GetHandle: 0 the primary one on socket 0, 1 the secondary one on socket 1),
// "prv.runs" (2: once the first run's Executing -> Idle has given every
// buffer back, the same handle goes Idle -> Executing again and the
// port-2 buffers are recycled for another "prv.run_ms" (no capture, crop or
// focus request in it), then Idle and Loaded as after one run; its frames
// go to "prv.frames2" when that is given, else after the first run's in
// "prv.frames"; the rate and the settling figures are the first run's).
#pragma once
#include <cstdint>

#define CAMERA_PREVIEW_API __attribute__((visibility("default")))

extern "C" {

typedef struct CameraPreview_Summary {
    uint32_t nFrames;           // FillBufferDone with a frame
    uint32_t nWholeFrames;      // of them, nFilledLen 460800 at nOffset 0
    uint32_t nRateCentiFps;     // (frames - 1) / (last - first), 1/100 fps
    int32_t nExposureSettled;   // first frame from which the grey card's mean Y steps at most 3 codes (-1: never)
    int32_t nBalanceSettled;    // first frame from which its mean U and V stay within 3 of 128 (-1: never)
    uint32_t nFocusStatus;      // eFocusStatus of OMX_IndexConfigCommonFocusStatus at the end
    uint32_t nFocusEvents;      // setting-changed events for the focus status
    uint32_t nErrorEvents;      // OMX_EventError events
    uint32_t nShortBack;        // the short buffer: back empty (1) or not (0)
    uint32_t bEveryBufferBackOnce;
    uint32_t bPngs;             // both PNG files written
    uint32_t bSecondHandle;     // the second GetHandle and FreeHandle passed
    uint32_t nCaptureLen;       // the still capture: port 5's filled length
    uint32_t nPostViews;        // port-2 frames between the capture request and its end
    uint32_t bCapturingOff;     // OMX_IndexConfigCapturing read false after port 5 came back
    uint32_t nCaptureMs;        // board time from the request to port 5's buffer
    const char* pFailedStep;    // null when every step passed
    uint32_t nError;            // the failed step's OMX error
    uint32_t nFrames2;          // "prv.runs" 2: of nFrames, those of the second run
    uint32_t nRefFrames;        // "prv.hs_ref": raw frames sent on port 1 after the burst
    uint32_t nRefPictures;      // of them, come back as whole NV12 pictures on port 2
} CameraPreview_Summary;

// The run of the board options above; 0 when every step passed.
CAMERA_PREVIEW_API int32_t CameraPreview_run(CameraPreview_Summary* s);

}  // extern "C"
