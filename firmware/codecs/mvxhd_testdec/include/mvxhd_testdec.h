// The test codec: a video decoder behind VIDDEC3 that runs each picture on
// the accelerator's test personality (sim/mvxhd/INTERFACE.md, "Codec: the
// test codec"). It follows the codec library frame every accelerator codec
// follows: a late-acquire accelerator handle and internal buffers from the
// tiled-memory manager; per picture just-in-time acquisition, reset and
// program loads on reload 2, the per-stream context on reload 1, the
// completion through the interrupt, release on every road. Its picture
// copies the first input buffer, `width` bytes a line, to the first output
// buffer at the output's pitch (a tiled 8-bit buffer has the firmware
// view's pitch of 16384).
#pragma once
#include <cstddef>
#include <cstdint>

#include "ialg_ires.h"
#include "viddec3.h"

extern "C" {

// Accelerator-memory layout of the test codec (offsets from the memory base).
#define MVXHD_TESTDEC_PARAMS 0x100u      // the personality's parameter block
#define MVXHD_TESTDEC_CONTEXT 0x1000u    // the stream's context (per-stream data)
#define MVXHD_TESTDEC_CONTEXT_SIZE 0x100u
#define MVXHD_TESTDEC_STAGING 0x30000u   // staging area of the program loads
#define MVXHD_TESTDEC_COMMAND_PICTURE 1u

// Bits of the extended-error word of this codec (besides the common ones).
#define MVXHD_TESTDEC_EXTERR_ACCEL (1u << 27)   // the accelerator failed: reset, clock, standby,
                                                // a refused transfer or a completion code other than done

// Creation: the largest picture (VIDDEC3_Params maxWidth in bytes a line,
// maxHeight in lines); both must be 1 or more.

// Extended output arguments: the base record, then what the picture did.
typedef struct MVXHD_TESTDEC_OutArgs {
    VIDDEC3_OutArgs viddec3OutArgs;
    uint32_t reload;           // what the acquire reported (0, 1, 2)
    uint32_t accelCode;        // the accelerator's completion code (0 when no picture ran)
    uint32_t streamPictures;   // pictures of this stream so far, as the stream context counts them
} MVXHD_TESTDEC_OutArgs;

extern IVIDDEC3_Fxns MVXHD_TESTDEC_FXNS;
extern IRES_Fxns MVXHD_TESTDEC_IRESFXNS;

// The instance's context buffer (where its per-stream data is saved at a
// hand-over), for tests.
void* MVXHD_TESTDEC_contextBuffer(IALG_Handle alg);

} // extern "C"

static_assert(offsetof(MVXHD_TESTDEC_OutArgs, reload) == sizeof(VIDDEC3_OutArgs));
