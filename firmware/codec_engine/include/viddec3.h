// The video decode interface: create a decoder by codec name, control it,
// decode one unit per process call, delete it. The records below are the
// base forms; a codec's extended records begin with them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine.h"
#include "mfi_video.h"
#include "visa.h"

extern "C" {

#define VIDDEC3_INTERFACE_TYPE "vk.sdo.ce.video3.IVIDDEC3"
#define VIDDEC3_MSG_SIZE 0xAF4
#define VIDDEC3_MAX_OUTPUT_IDS 20

// Creation parameters (72 bytes).
typedef struct VIDDEC3_Params {
    int32_t size;
    int32_t maxHeight;
    int32_t maxWidth;
    int32_t maxFrameRate;        // thousandths of a frame per second
    int32_t maxBitRate;          // bits per second
    int32_t dataEndianness;
    int32_t forceChromaFormat;
    int32_t operatingMode;
    int32_t displayDelay;
    int32_t inputDataMode;
    int32_t outputDataMode;
    int32_t numInputDataUnits;
    int32_t numOutputDataUnits;
    int32_t errorInfoMode;
    int32_t displayBufsMode;
    int32_t metadataType[3];
} VIDDEC3_Params;

typedef void* VIDDEC3_DataSyncHandle;
typedef void (*VIDDEC3_DataSyncFxn)(VIDDEC3_DataSyncHandle handle, void* desc);

// Dynamic parameters (48 bytes).
typedef struct VIDDEC3_DynamicParams {
    int32_t size;
    int32_t decodeHeader;
    int32_t displayWidth;
    int32_t frameSkipMode;
    int32_t newFrameFlag;
    VIDDEC3_DataSyncFxn putDataFxn;
    VIDDEC3_DataSyncHandle putDataHandle;
    VIDDEC3_DataSyncFxn getDataFxn;
    VIDDEC3_DataSyncHandle getDataHandle;
    VIDDEC3_DataSyncFxn putBufferFxn;
    VIDDEC3_DataSyncHandle putBufferHandle;
    int32_t lateAcquireArg;
} VIDDEC3_DynamicParams;

// Status (548 bytes).
typedef struct VIDDEC3_Status {
    int32_t size;
    int32_t extendedError;
    MFI_SimpleBufDesc data;
    int32_t maxNumDisplayBufs;
    int32_t maxOutArgsDisplayBufs;
    int32_t outputHeight;
    int32_t outputWidth;
    int32_t frameRate;
    int32_t bitRate;
    int32_t contentType;
    int32_t sampleAspectRatioHeight;
    int32_t sampleAspectRatioWidth;
    int32_t bitRange;
    int32_t forceChromaFormat;
    int32_t operatingMode;
    int32_t displayDelay;
    int32_t inputDataMode;
    int32_t outputDataMode;
    MFI_BufInfo bufInfo;
    int32_t numInputDataUnits;
    int32_t numOutputDataUnits;
    int32_t configurationID;
    int32_t metadataType[3];
    VIDDEC3_DynamicParams decDynamicParams;
} VIDDEC3_Status;

// Input arguments (12 bytes).
typedef struct VIDDEC3_InArgs {
    int32_t size;
    int32_t numBytes;
    int32_t inputID;
} VIDDEC3_InArgs;

// Output arguments (684 bytes). With display-buffers mode 1 the displayed
// picture is embedded; with mode 2 the word points to the caller's.
typedef struct VIDDEC3_OutArgs {
    int32_t size;
    int32_t extendedError;
    int32_t bytesConsumed;
    int32_t outputID[VIDDEC3_MAX_OUTPUT_IDS];   // 0-terminated
    MFI_VideoBufDesc decodedBufs;
    int32_t freeBufID[VIDDEC3_MAX_OUTPUT_IDS];  // 0-terminated
    int32_t outBufsInUseFlag;
    int32_t displayBufsMode;
    union {
        MFI_VideoBufDesc bufDesc[1];
        MFI_VideoBufDesc* pBufDesc[1];
    } displayBufs;
} VIDDEC3_OutArgs;

typedef VISA_Handle VIDDEC3_Handle;

// None when the codec is not found for this interface or cannot be made.
VIDDEC3_Handle VIDDEC3_create(Engine_Handle engine, const char* name, VIDDEC3_Params* params);
void VIDDEC3_delete(VIDDEC3_Handle handle);
int32_t VIDDEC3_process(VIDDEC3_Handle handle, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs,
                        VIDDEC3_InArgs* inArgs, VIDDEC3_OutArgs* outArgs);
int32_t VIDDEC3_control(VIDDEC3_Handle handle, MFI_Cmd id, VIDDEC3_DynamicParams* dynParams,
                        VIDDEC3_Status* status);

// A video decoder's function table: the algorithm functions, then process
// and control.
typedef struct IVIDDEC3_Fxns {
    IALG_Fxns ialg;
    int32_t (*process)(IALG_Handle alg, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs,
                       VIDDEC3_InArgs* inArgs, VIDDEC3_OutArgs* outArgs);
    int32_t (*control)(IALG_Handle alg, MFI_Cmd id, VIDDEC3_DynamicParams* dynParams, VIDDEC3_Status* status);
} IVIDDEC3_Fxns;

} // extern "C"

static_assert(sizeof(VIDDEC3_Params) == 72);
static_assert(offsetof(VIDDEC3_Params, displayDelay) == 8 * 4);
static_assert(offsetof(VIDDEC3_Params, metadataType) == 15 * 4);
static_assert(sizeof(VIDDEC3_DynamicParams) == 48);
static_assert(offsetof(VIDDEC3_DynamicParams, displayWidth) == 8);
static_assert(offsetof(VIDDEC3_DynamicParams, lateAcquireArg) == 44);
static_assert(sizeof(VIDDEC3_Status) == 548);
static_assert(offsetof(VIDDEC3_Status, data) + offsetof(MFI_SimpleBufDesc, bufSize) == 12);
static_assert(offsetof(VIDDEC3_Status, outputHeight) == 7 * 4);
static_assert(offsetof(VIDDEC3_Status, outputWidth) == 8 * 4);
static_assert(offsetof(VIDDEC3_Status, bufInfo) == 80);
static_assert(offsetof(VIDDEC3_Status, bufInfo) + offsetof(MFI_BufInfo, minNumOutBufs) == 21 * 4);
static_assert(offsetof(VIDDEC3_Status, numInputDataUnits) == 476);
static_assert(offsetof(VIDDEC3_Status, decDynamicParams) == 500);
static_assert(sizeof(VIDDEC3_InArgs) == 12 && offsetof(VIDDEC3_InArgs, inputID) == 8);
static_assert(sizeof(VIDDEC3_OutArgs) == 684);
static_assert(offsetof(VIDDEC3_OutArgs, outputID) == 3 * 4);
static_assert(offsetof(VIDDEC3_OutArgs, decodedBufs) == 23 * 4);
static_assert(offsetof(VIDDEC3_OutArgs, freeBufID) == 86 * 4);
static_assert(offsetof(VIDDEC3_OutArgs, outBufsInUseFlag) == 106 * 4);
static_assert(offsetof(VIDDEC3_OutArgs, displayBufs) == 108 * 4);
static_assert(offsetof(VIDDEC3_OutArgs, displayBufs) + offsetof(MFI_VideoBufDesc, activeFrameRegion) == 154 * 4);
static_assert(offsetof(VIDDEC3_OutArgs, displayBufs) + offsetof(MFI_VideoBufDesc, scalingWidth) == 166 * 4);
