// The VP6 decoder's Cortex-M3 half, "mvxhd_vp6dec": it checks the creation
// and dynamic parameters, declares its instance record and its resources
// (the accelerator for late acquisition and, when tracing, a trace buffer),
// optionally parses the 32-byte container header, loads the controller
// programs and command tables, hands each frame to the controllers and
// reports the picture, the buffer ids and the errors. The layout it shares
// with the controllers is vp6dec_accel.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ialg_ires.h"
#include "viddec3.h"

extern "C" {

// Extended creation parameters (88 bytes).
typedef struct IVP6VDEC_Params {
    VIDDEC3_Params viddec3Params;
    int32_t fileHeaderFlag;       // 1: a container header after a header-decode request; 12-byte frame headers
    int32_t traceLevel;           // 0..4
    int32_t traceHistoryFrames;   // 0..10
    int32_t frameHeaderFlag;      // 1: each frame starts with a 4- (or 12-) byte frame header
} IVP6VDEC_Params;

// Extended status (580 bytes).
typedef struct IVP6VDEC_Status {
    VIDDEC3_Status viddec3Status;
    uint32_t detail[3];
    uint32_t decodeStatus;
    int32_t traceLevel;
    int32_t traceHistoryFrames;
    int32_t traceBufferAddr;
    int32_t traceBufferSize;
} IVP6VDEC_Status;

// Extended-error values.
#define IVP6VDEC_ERR_ARGS 0xC000u
#define IVP6VDEC_ERR_MULTIPLE_INPUTS 0x4000u
#define IVP6VDEC_ERR_HEADER 0xA000u
#define IVP6VDEC_ERR_UNINITIALISED 0x408000u
#define IVP6VDEC_ERR_STANDBY 0x48000u
#define IVP6VDEC_ERR_WAIT 0x208000u
#define IVP6VDEC_ERR_RESET 0x108000u
#define IVP6VDEC_ERR_FLUSHED 0x800000u
#define IVP6VDEC_ERR_CONTROL 0x8002u
#define IVP6VDEC_ERR_VERSION 2u

extern IVIDDEC3_Fxns mvxhd_vp6dec_fxns;
extern IRES_Fxns mvxhd_vp6dec_iresFxns;

// The completion callback (registered through the handle's configure).
void VP6DEC_Callback(IALG_Handle alg, void* arg);

// For tests: the instance's decoder context, trace buffer and last reload.
typedef struct VP6DEC_Probe {
    uint8_t* context;
    uint8_t* traceBuffer;
    uint32_t lastReload;
} VP6DEC_Probe;
void VP6DEC_probe(IALG_Handle alg, VP6DEC_Probe* out);

} // extern "C"

static_assert(sizeof(IVP6VDEC_Params) == 88);
static_assert(sizeof(IVP6VDEC_Status) == 580);
