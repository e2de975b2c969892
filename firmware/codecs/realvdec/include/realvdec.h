// The RealVideo decoder's Cortex-M3 half, "mvxhd_realvdec", for RealVideo 8
// and 9 streams: it checks the creation and dynamic parameters, declares
// its instance record and four resources (the accelerator and three
// tiled-memory buffers of its own), loads what its load set names, keeps
// its decoder context by direct copies through the memory window, passes
// segment tables with the input arguments, shows reference frames one frame
// late, and runs the error-recovery sequence after a concealed frame. The
// layout it shares with the controllers is realvdec_accel.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ialg_ires.h"
#include "viddec3.h"

extern "C" {

// Extended creation parameters (92 bytes).
typedef struct IREALVDEC_Params {
    VIDDEC3_Params viddec3Params;
    int32_t streamVersion;        // 8 or 9
    int32_t segmentInfoInStream;  // 0: the segment table comes with the 20-byte input arguments
    int32_t controllerLevel;      // 0..5
    int32_t controllerHistory;    // 0..10
    int32_t errorRecovery;        // 1: the recovery sequence after a concealed frame
} IREALVDEC_Params;

// Input arguments with the frame's segment table (20 bytes).
typedef struct IREALVDEC_InArgs {
    VIDDEC3_InArgs viddec3InArgs;
    uint32_t segmentTable;        // address of the 32-bit entries
    uint32_t segmentCount;
} IREALVDEC_InArgs;

// Extended status (580 bytes): four detail words and four reserved words.
typedef struct IREALVDEC_Status {
    VIDDEC3_Status viddec3Status;
    uint32_t detail[4];
    uint32_t reserved[4];
} IREALVDEC_Status;

#define IREALVDEC_ERR_ARGS 0xC000u
#define IREALVDEC_ERR_OUTARGS 0x8000u
#define IREALVDEC_ERR_UNINITIALISED 0x408000u
#define IREALVDEC_ERR_MULTIPLE_INPUTS 0x4000u
#define IREALVDEC_ERR_CONTROL 0x8002u
#define IREALVDEC_ERR_CMD7 8192u
#define IREALVDEC_ERR_VERSION 2u
#define IREALVDEC_ERR_CONCEALED 0x200u
#define IREALVDEC_ERR_RECOVERING 0x2000000u

extern IVIDDEC3_Fxns mvxhd_realvdec_fxns;
extern IRES_Fxns mvxhd_realvdec_iresFxns;

// The completion callback: records every code and calls done.
void REALVDEC_Callback(IALG_Handle alg, void* arg);

typedef struct REALVDEC_Probe {
    uint8_t* context;
    uint32_t lastReload;
    uint32_t lastCode;
    uint32_t recoveries;
} REALVDEC_Probe;
void REALVDEC_probe(IALG_Handle alg, REALVDEC_Probe* out);

} // extern "C"

static_assert(sizeof(IREALVDEC_Params) == 92);
static_assert(sizeof(IREALVDEC_InArgs) == 20);
static_assert(sizeof(IREALVDEC_Status) == 580);
