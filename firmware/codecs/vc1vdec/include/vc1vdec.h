// The VC-1 decoder's Cortex-M3 half, "mvxhd_vc1vdec", for simple, main and
// advanced profile streams: it checks the creation and dynamic parameters,
// declares its instance record and up to three resources (the accelerator,
// a macroblock-information buffer and a trace buffer), keeps its whole
// decoder context in accelerator memory while it holds the accelerator
// (copied out when the accelerator is taken away, copied back when it
// returns), loads the controller images of its debug trace level, starts
// each picture with one message and one wait, and can follow an accelerator
// error with a concealment pass. The layout it shares with the controllers
// is vc1vdec_accel.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ialg_ires.h"
#include "viddec3.h"

extern "C" {

// Extended creation parameters (88 bytes).
typedef struct IVC1VDEC_Params {
    VIDDEC3_Params viddec3Params;
    int32_t errorConcealment;   // 1: a concealment pass after an accelerator error
    int32_t extendedWord2;      // 0 or 1, handed to the controllers at the first picture
    int32_t debugTraceLevel;    // 0..4: the image set, and a trace buffer when not 0
    int32_t framesToLog;        // 0..5 records in the trace ring
} IVC1VDEC_Params;

// Extended status (580 bytes).
typedef struct IVC1VDEC_Status {
    VIDDEC3_Status viddec3Status;
    uint32_t detail[4];
    int32_t traceLevel, framesToLog, traceBufferAddr, traceBufferSize;
} IVC1VDEC_Status;

extern IVIDDEC3_Fxns mvxhd_vc1vdec_fxns;
extern IRES_Fxns mvxhd_vc1vdec_iresFxns;

// The completion callback: reads and acknowledges the code, records it
// and calls done for every code.
void VC1DEC_SequencerCallback(IALG_Handle alg, void* arg);

typedef struct VC1DEC_Probe {
    uint8_t* context;         // the instance's copy of the decoder context
    uint8_t* traceBuffer;
    uint32_t lastReload;
    uint32_t lastCode;
    uint32_t concealments;    // concealment passes run
    uint32_t restores;        // times the instance's copy went back into the accelerator
} VC1DEC_Probe;
void VC1DEC_probe(IALG_Handle alg, VC1DEC_Probe* out);

} // extern "C"

static_assert(sizeof(IVC1VDEC_Params) == 88);
static_assert(sizeof(IVC1VDEC_Status) == 580);
