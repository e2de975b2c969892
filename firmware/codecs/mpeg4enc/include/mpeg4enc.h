// The MPEG-4 Visual (simple profile) and H.263 encoder's Cortex-M3 half,
// "mvxhd_mpeg4enc": it checks the creation parameters against the profile
// and level limits, builds the encoder state from them and from the
// dynamic parameters, answers the control commands, declares its instance
// record and its ten resources, loads the controller programs and tables,
// mirrors its state into accelerator memory, saves and restores the
// controllers' working state at hand-overs and runs one picture per process
// call while serving the controllers' data-synchronisation requests. The
// accelerator-memory layout it shares with the controllers is in
// mpeg4enc_accel.h and sim/mvxhd/INTERFACE.md ("Codec: the MPEG-4/H.263
// encoder").
#pragma once
#include <cstddef>
#include <cstdint>

#include "ialg_ires.h"
#include "videnc2.h"

extern "C" {

typedef struct IMPEG4ENC_RateControlParams {
    int32_t preset;              // 0 defaults, 1 these values, 2 (dynamic) the creation record's
    int32_t algorithm;           // 0, 1 or 2
    int32_t qpI, qpP, qpInit, qpMax, qpMin;
    int32_t flag, mode, reserved;
    int32_t bufferSize;          // bits
} IMPEG4ENC_RateControlParams;

typedef struct IMPEG4ENC_InterCodingParams {
    int32_t preset;
    int32_t searchRangeHor, searchRangeVer;
    int32_t flag, threshold;
    int32_t flags[3];
} IMPEG4ENC_InterCodingParams;

typedef struct IMPEG4ENC_SliceCodingParams {
    int32_t preset;
    int32_t sliceMode;           // 0 none, 1 bytes, 2 macroblock rows, 3
    int32_t sliceUnitSize;
    int32_t flags[3];
} IMPEG4ENC_SliceCodingParams;

typedef struct IMPEG4ENC_IntraCodingParams {
    int32_t preset;
    int32_t refreshMethod;       // 0, 1 or 2
    int32_t refreshRate;
    int32_t value1, value2;
} IMPEG4ENC_IntraCodingParams;

// Extended creation parameters (252 bytes).
typedef struct IMPEG4ENC_Params {
    VIDENC2_CreateParams videnc2Params;
    IMPEG4ENC_RateControlParams rateControl;     // words 21-31
    IMPEG4ENC_InterCodingParams interCoding;     // words 32-39
    IMPEG4ENC_SliceCodingParams sliceCoding;     // words 40-45
    IMPEG4ENC_IntraCodingParams intraCoding;     // words 46-50
    int32_t mbDataFlag;          // 51
    int32_t mbDataOption;        // 52
    int32_t useShortHeader;      // 53: 1 H.263
    int32_t timeResolution;      // 54
    int32_t flags[4];            // 55-58
    int32_t fixedQcif;           // 59
    int32_t mvDataOutput;        // 60: 0 on, -1 off
    int32_t debugTraceLevel;     // 61
    int32_t lastNFramesToLog;    // 62
} IMPEG4ENC_Params;

// Extended dynamic parameters (188 bytes).
typedef struct IMPEG4ENC_DynamicParams {
    VIDENC2_DynParams videnc2DynamicParams;
    IMPEG4ENC_RateControlParams rateControl;     // words 22-32
    IMPEG4ENC_InterCodingParams interCoding;     // words 33-40
    IMPEG4ENC_IntraCodingParams intraCoding;     // words 41-45
    int32_t aspectRatioCode;                     // 46
} IMPEG4ENC_DynamicParams;

// Status (568 bytes, 744 extended).
typedef struct IMPEG4ENC_Status {
    VIDENC2_CodecStatus videnc2Status;
    int32_t encodingPreset, rateControlPreset, maxInterFrameInterval, inputChromaFormat, inputContentType;
    int32_t operatingMode, profile, level, inputDataMode, outputDataMode, numInputDataUnits, numOutputDataUnits;
    int32_t configurationID;
    int32_t metadataType[3];
    VIDENC2_DynParams encDynamicParams;
    int32_t reserved;
    // extension
    IMPEG4ENC_RateControlParams rateControl;
    IMPEG4ENC_InterCodingParams interCoding;
    IMPEG4ENC_SliceCodingParams sliceCoding;
    int32_t intraCoding[4];
    int16_t intraCodingValues[2];
    int32_t tail[10];            // creation words 51-60
    int32_t debugTraceLevel, lastNFramesToLog, traceBufferAddr, traceBufferSize;
} IMPEG4ENC_Status;

// The descriptor of a data-synchronisation callback. A get-buffer answer
// fills numBlocks (-1: no more buffers), baseAddr and blockSizes.
typedef struct MPEG4ENC_DataSyncDesc {
    int32_t size;
    int32_t scatteredBlocksFlag;
    int32_t* baseAddr;
    int32_t numBlocks;
    int32_t varBlockSizesFlag;
    int32_t* blockSizes;
} MPEG4ENC_DataSyncDesc;

// The encoder's own bits of the extended-error word.
#define IMPEG4ENC_ERR_LEVEL (1u << 0)        // a level limit is exceeded (a warning)
#define IMPEG4ENC_ERR_STATESAVE (1u << 16)   // standby or clock-gate time-out
#define IMPEG4ENC_ERR_H263CUSTOM (1u << 17)  // custom H.263 source format
#define IMPEG4ENC_ERR_SEQUENCER (1u << 18)   // the controllers reported an error
#define IMPEG4ENC_ERR_DATAMODE (1u << 19)
#define IMPEG4ENC_ERR_BASE (1u << 20)
#define IMPEG4ENC_ERR_RATECONTROL (1u << 21)
#define IMPEG4ENC_ERR_INTER (1u << 22)
#define IMPEG4ENC_ERR_SLICE (1u << 23)
#define IMPEG4ENC_ERR_INTRA (1u << 25)
#define IMPEG4ENC_ERR_TAIL (1u << 29)
#define IMPEG4ENC_ERR_DYNBASE (1u << 30)
#define IMPEG4ENC_ERR_DYNGROUPS (1u << 31)

extern IVIDENC2_Fxns mvxhd_mpeg4enc_fxns;
extern IRES_Fxns mvxhd_mpeg4enc_iresFxns;

// The level table: {macroblocks per second, per frame, bit rate, buffer}.
extern const int32_t MPEG4ENC_LEVEL_LIMITS[18][4];

// For tests: the reload value of the last picture, the accelerator's
// data-synchronisation status after it, the work buffers' sizes.
typedef struct MPEG4ENC_Probe {
    uint32_t lastReload;
    uint32_t syncStatus;
    uint32_t savedStates;        // working-state saves so far
    uint32_t restoredStates;     // and restores
} MPEG4ENC_Probe;
void MPEG4ENC_probe(IALG_Handle alg, MPEG4ENC_Probe* out);

} // extern "C"

static_assert(sizeof(IMPEG4ENC_Params) == 252);
static_assert(sizeof(IMPEG4ENC_DynamicParams) == 188);
static_assert(offsetof(IMPEG4ENC_Status, rateControl) == 568);
static_assert(sizeof(IMPEG4ENC_Status) == 744);
static_assert(offsetof(IMPEG4ENC_Params, mbDataFlag) == 51 * 4);
