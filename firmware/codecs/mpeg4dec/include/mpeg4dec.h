// The MPEG-4 Visual / H.263 / Sorenson Spark decoder's Cortex-M3 half,
// "mvxhd_mpeg4dec": it checks the creation and dynamic parameters, declares
// its instance record and its resources (the accelerator for late
// acquisition, three one-dimensional internal buffers and, with out-of-loop
// deblocking, six two-dimensional ones), loads the controller programs and
// tables, keeps the decoder context across accelerator hand-overs, hands
// each picture to the controllers, runs the concealment program when slices
// were lost, and keeps the display order and the free-buffer bookkeeping.
// The accelerator-memory layout it shares with the controllers is in
// mpeg4dec_accel.h and sim/mvxhd/INTERFACE.md ("Codec: the MPEG-4/H.263
// decoder").
#pragma once
#include <cstddef>
#include <cstdint>

#include "ialg_ires.h"
#include "viddec3.h"

extern "C" {

// Extended creation parameters (92 bytes).
typedef struct IMPEG4VDEC_Params {
    VIDDEC3_Params viddec3Params;
    int32_t outloopDeblocking;      // 0 or 1
    int32_t errorConcealment;       // 0 or 1
    int32_t sorensonSparkStream;    // 0 or 1: the stream is Sorenson Spark (FLV's H.263)
    int32_t debugTraceLevel;        // 0, 1 or 2 (also the image set)
    int32_t lastNFramesToLog;       // 0 to 10; 0 is taken as 1
} IMPEG4VDEC_Params;

// Extended status (564 bytes).
typedef struct IMPEG4VDEC_Status {
    VIDDEC3_Status viddec3Status;
    int32_t debugTraceLevel;
    int32_t lastNFramesToLog;
    int32_t traceBufferAddr;
    int32_t traceBufferSize;
} IMPEG4VDEC_Status;

// Extended output arguments (700 bytes).
typedef struct IMPEG4VDEC_OutArgs {
    VIDDEC3_OutArgs viddec3OutArgs;
    int32_t pictureInfo;            // two signed bytes from the context
    int32_t currentOutputId;
    int32_t decodedCount;           // 16 bits from the context
    int32_t reserved;
} IMPEG4VDEC_OutArgs;

// The decoder's own bits of the extended-error word.
#define IMPEG4VDEC_ERR_SHORTINPUT (1u << 22)    // fewer than 5 input bytes
#define IMPEG4VDEC_ERR_NOEVENT (1u << 23)       // no event after a wait, or impossible slice runs
#define IMPEG4VDEC_ERR_FLUSHDONE (1u << 24)     // a flush call found nothing more to display

extern IVIDDEC3_Fxns mvxhd_mpeg4dec_fxns;
extern IRES_Fxns mvxhd_mpeg4dec_iresFxns;

// For tests: the instance's trace buffer, the reload value and the
// accelerator's error word of its last picture.
typedef struct MPEG4DEC_Probe {
    uint8_t* traceBuffer;
    uint32_t lastReload;
    uint32_t lastErrorWord;
    uint32_t mailboxRegion;
} MPEG4DEC_Probe;
void MPEG4DEC_probe(IALG_Handle alg, MPEG4DEC_Probe* out);

} // extern "C"

static_assert(sizeof(IMPEG4VDEC_Params) == 92);
static_assert(sizeof(IMPEG4VDEC_Status) == 564);
static_assert(sizeof(IMPEG4VDEC_OutArgs) == 700);
