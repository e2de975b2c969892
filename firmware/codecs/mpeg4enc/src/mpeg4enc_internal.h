// The MPEG-4/H.263 encoder's instance record and the parameter functions
// its control and process share (mpeg4enc_params.cpp, mpeg4enc.cpp).
#pragma once
#include <cstdint>

#include "codec_frame.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mpeg4enc.h"
#include "mpeg4enc_accel.h"

namespace m4e {

constexpr int kBuffers = 9;

struct Inst {
    IALG_Obj alg;
    M4EState st;                       // mirrored into accelerator memory
    IMPEG4ENC_Params params;           // as accepted, with the groups in force
    int32_t paramsSize;
    IMPEG4ENC_RateControlParams rc;
    IMPEG4ENC_InterCodingParams inter;
    IMPEG4ENC_SliceCodingParams slice;
    IMPEG4ENC_IntraCodingParams intra;
    IMPEG4ENC_DynamicParams dyn;       // the current dynamic parameters (188 bytes)
    uint8_t dynSet;
    uint8_t splitFrames;
    uint8_t flush;
    uint8_t imagesHeld;
    int32_t mbBudget, interval;
    int32_t forceFrame, lateAcquireArg;
    uint32_t change;                   // bit 0 size or interval changed, bit 1 reset pending
    uint32_t extErr;                   // of the last creation or control call
    int32_t expectedOutSize;
    IRES_VXACC2_Handle accel;
    int32_t accelId;
    uint32_t regBase;
    IRES_TILEDMEMORY_Handle buf[kBuffers];
    IRES_VXACC2_ProtocolArgs accelArgs;
    IRES_TILEDMEMORY_ProtocolArgs bufArgs[kBuffers];
    uint16_t flags[kBuffers + 1];      // flags[0]: the reload flags
    uint32_t lumaStride;
    IRES_YieldContext yield;
    uint32_t lastReload, saves, restores;
    CodecFrame_Trace trace;
    uint8_t traceHeaderPending;
    IALG_MemRec memRec;
};

IMPEG4ENC_Params default_params();
IMPEG4ENC_DynamicParams default_dynamic();
int level_row(int32_t level, bool shortHeader);
// The creation record's check: the extended-error bits; fixes the level.
uint32_t check_create(IMPEG4ENC_Params& p, int32_t size);
void build_state(Inst* i);
void derive(Inst* i);
uint32_t check_dynamic(Inst* i, const IMPEG4ENC_DynamicParams& x, int32_t size);
void apply_dynamic(Inst* i, IMPEG4ENC_DynamicParams x, int32_t size);

// The instance record's size: the state mirror, the creation and dynamic
// records as accepted and the resource bookkeeping.
constexpr uint32_t kInstSize = (sizeof(Inst) + 7u) & ~7u;

} // namespace m4e
