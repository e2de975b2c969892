// The VP7 decoder's Cortex-M3 half, "mvxhd_vp7dec", built like the VP6
// decoder: parameters, resources (the accelerator and, when tracing, a
// trace buffer), the 32-byte container header, the controller programs and
// five static tables, each frame on the controllers with its 5120-byte
// decoder state block saved from ICONT1 after every frame and restored
// after a reload, the picture, the buffer ids and the errors. The layout it
// shares with the controllers is vp7dec_accel.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ialg_ires.h"
#include "viddec3.h"

extern "C" {

// Extended creation parameters (88 bytes).
typedef struct IVP7VDEC_Params {
    VIDDEC3_Params viddec3Params;
    int32_t fileHeaderFlag;       // 1: a container header after a header-decode request; 12-byte frame headers
    int32_t traceLevel;           // 0..4
    int32_t traceHistoryFrames;   // 0..10
    int32_t frameHeaderFlag;      // 1: each frame starts with a 4- (or 12-) byte frame header
} IVP7VDEC_Params;

// Extended status (580 bytes).
typedef struct IVP7VDEC_Status {
    VIDDEC3_Status viddec3Status;
    uint32_t detail[3];
    uint32_t decodeStatus;
    int32_t traceLevel;
    int32_t traceHistoryFrames;
    int32_t traceBufferAddr;
    int32_t traceBufferSize;
} IVP7VDEC_Status;

// Extended-error values.
#define IVP7VDEC_ERR_ARGS 0xC000u
#define IVP7VDEC_ERR_HEADER 0xA000u
#define IVP7VDEC_ERR_UNINITIALISED 0x40C000u
#define IVP7VDEC_ERR_CLOCK 0x8000u
#define IVP7VDEC_ERR_MARKER 0x80000u
#define IVP7VDEC_ERR_FRAMESIZE 0x9000u
#define IVP7VDEC_ERR_STANDBY 0x48000u
#define IVP7VDEC_ERR_WAIT 0x208000u
#define IVP7VDEC_ERR_RESET 0x108000u
#define IVP7VDEC_ERR_FLUSHED 0x800000u
#define IVP7VDEC_ERR_CONTROL 0x8002u
#define IVP7VDEC_ERR_VERSION 2u

extern IVIDDEC3_Fxns mvxhd_vp7dec_fxns;
extern IRES_Fxns mvxhd_vp7dec_iresFxns;

// The completion callback (registered through the handle's configure).
void VP7DEC_Callback(IALG_Handle alg, void* arg);

// For tests: the instance's decoder context, state block copy, trace
// buffer and last reload.
typedef struct VP7DEC_Probe {
    uint8_t* context;
    uint8_t* state;
    uint8_t* traceBuffer;
    uint32_t lastReload;
} VP7DEC_Probe;
void VP7DEC_probe(IALG_Handle alg, VP7DEC_Probe* out);

} // extern "C"

static_assert(sizeof(IVP7VDEC_Params) == 88);
static_assert(sizeof(IVP7VDEC_Status) == 580);
