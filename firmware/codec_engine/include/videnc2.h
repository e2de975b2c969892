// The video encode interface: create an encoder by codec name, control it,
// encode one frame per process call, delete it. The records below are the
// base forms; a codec's extended records begin with them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine.h"
#include "mfi_video.h"
#include "visa.h"

extern "C" {

#define VIDENC2_INTERFACE_TYPE "vk.sdo.ce.video2.IVIDENC2"
#define VIDENC2_MSG_SIZE 0xAAC
#define VIDENC2_MAX_RELEASED_IDS 20

// Creation parameters (84 bytes).
typedef struct VIDENC2_CreateParams {
    int32_t size;
    int32_t encodePreset;
    int32_t rateCtrlPreset;
    int32_t frameHeightMax;
    int32_t frameWidthMax;
    int32_t byteOrderMode;
    int32_t refGapMax;
    int32_t bitrateCeiling;
    int32_t bitrateFloor;
    int32_t chromaLayout;
    int32_t contentKind;
    int32_t runMode;
    int32_t profileCode;
    int32_t levelCode;
    int32_t inputUnitMode;
    int32_t outputUnitMode;
    int32_t inputUnitCount;
    int32_t outputUnitCount;
    int32_t metadataKind[3];
} VIDENC2_CreateParams;

typedef void* VIDENC2_DataSyncHandle;
typedef void (*VIDENC2_DataSyncFxn)(VIDENC2_DataSyncHandle handle, void* desc);

// Dynamic parameters (88 bytes).
typedef struct VIDENC2_DynParams {
    int32_t size;
    int32_t frameHeight;
    int32_t frameWidth;
    int32_t refFrameRateMilli;
    int32_t outFrameRateMilli;
    int32_t bitrateTarget;
    int32_t intraPeriod;
    int32_t headerMode;
    int32_t captureStride;
    int32_t frameForce;
    int32_t refGap;
    int32_t mvPrecision;
    int32_t sarWidth;
    int32_t sarHeight;
    int32_t outbufSizeCheckOff;
    VIDENC2_DataSyncFxn putDataCallback;
    VIDENC2_DataSyncHandle putDataArg;
    VIDENC2_DataSyncFxn getDataCallback;
    VIDENC2_DataSyncHandle getDataArg;
    VIDENC2_DataSyncFxn getBufferCallback;
    VIDENC2_DataSyncHandle getBufferArg;
    int32_t acquireArg;
} VIDENC2_DynParams;

// Status: size, extended error (bits 10 to 15 general), the data buffer,
// then the buffer requirements of MFI_GETBUFINFO. A codec's status record
// continues with its own fields.
typedef struct VIDENC2_CodecStatus {
    int32_t size;
    int32_t extendedError;
    MFI_SimpleBufDesc data;
    int32_t minInBufCount;
    int32_t minOutBufCount;
    MFI_BufSize minInBufSize[MFI_MAX_IO_BUFFERS];
    MFI_BufSize minOutBufSize[MFI_MAX_IO_BUFFERS];
    int32_t inBufMemType[MFI_MAX_IO_BUFFERS];
    int32_t outBufMemType[MFI_MAX_IO_BUFFERS];
} VIDENC2_CodecStatus;

// Input arguments (12 bytes); frameId 0 is a drain call.
typedef struct VIDENC2_FrameInArgs {
    int32_t size;
    int32_t frameId;
    int32_t encodeControl;
} VIDENC2_FrameInArgs;

// Output arguments (352 bytes); what follows the released ids is the
// codec's.
typedef struct VIDENC2_FrameOutArgs {
    int32_t size;
    int32_t extendedError;
    int32_t bytesProduced;
    int32_t frameKind;
    int32_t frameSkipped;
    int32_t releasedIds[VIDENC2_MAX_RELEASED_IDS];   // 0-terminated
    int32_t codecTail[63];
} VIDENC2_FrameOutArgs;

// The input frame: the picture descriptor's shape (fieldLayout in its data
// layout word, the plane pitches, frame and active regions {left, top,
// right, bottom}, content kind and chroma layout in their words).
typedef MFI_VideoBufDesc VIDENC2_FrameBufDesc;
// The output stream buffers.
typedef MFI_BufDescList VIDENC2_StreamBufDesc;

typedef VISA_Handle VIDENC2_Handle;

VIDENC2_Handle VIDENC2_create(Engine_Handle engine, const char* name, VIDENC2_CreateParams* params);
void VIDENC2_delete(VIDENC2_Handle handle);
int32_t VIDENC2_process(VIDENC2_Handle handle, VIDENC2_FrameBufDesc* inBufs, VIDENC2_StreamBufDesc* outBufs,
                        VIDENC2_FrameInArgs* inArgs, VIDENC2_FrameOutArgs* outArgs);
int32_t VIDENC2_control(VIDENC2_Handle handle, MFI_Cmd id, VIDENC2_DynParams* dynParams,
                        VIDENC2_CodecStatus* status);

// A video encoder's function table: the algorithm functions, then process
// and control.
typedef struct IVIDENC2_Fxns {
    IALG_Fxns ialg;
    int32_t (*process)(IALG_Handle alg, VIDENC2_FrameBufDesc* inBufs, VIDENC2_StreamBufDesc* outBufs,
                       VIDENC2_FrameInArgs* inArgs, VIDENC2_FrameOutArgs* outArgs);
    int32_t (*control)(IALG_Handle alg, MFI_Cmd id, VIDENC2_DynParams* dynParams, VIDENC2_CodecStatus* status);
} IVIDENC2_Fxns;

} // extern "C"

static_assert(sizeof(VIDENC2_CreateParams) == 84);
static_assert(sizeof(VIDENC2_DynParams) == 88);
static_assert(offsetof(VIDENC2_DynParams, headerMode) == 7 * 4);
static_assert(offsetof(VIDENC2_DynParams, acquireArg) == 84);
static_assert(offsetof(VIDENC2_CodecStatus, data) + offsetof(MFI_SimpleBufDesc, bufSize) == 12);
static_assert(offsetof(VIDENC2_CodecStatus, minInBufCount) == 20);
static_assert(sizeof(VIDENC2_FrameInArgs) == 12);
static_assert(sizeof(VIDENC2_FrameOutArgs) == 352);
static_assert(offsetof(VIDENC2_FrameOutArgs, releasedIds) == 20);
static_assert(sizeof(VIDENC2_FrameBufDesc) == 252);
