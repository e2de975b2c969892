// "OMX.VK.CORVAN1.VIDEO.MPEG4E": the MPEG-4 (Simple profile) / H.263
// (Baseline) encoder component. It is built like the H.264 encoder
// (omx_h264venc.h): port 0 takes raw NV12 frames in two-dimensional
// buffers, port 1 gives the elementary stream; the codec "mvxhd_mpeg4enc"
// runs through the codec engine "mvxhd_vidsvr". Which of the two streams it
// makes follows the output port's compression format.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "omx_h264venc.h"

extern "C" {

#define OMX_MPEG4VE_COMPONENT_NAME "OMX.VK.CORVAN1.VIDEO.MPEG4E"
#define OMX_MPEG4VE_TASK_NAME "MPEG4VideoEncoder"
#define OMX_MPEG4VE_CODEC_NAME "mvxhd_mpeg4enc"

#define OMX_MPEG4VE_INPUT_PORT 0u
#define OMX_MPEG4VE_OUTPUT_PORT 1u
#define OMX_MPEG4VE_NUM_PORTS 2u

#define OMX_MPEG4VE_DEFAULT_WIDTH 176u
#define OMX_MPEG4VE_DEFAULT_HEIGHT 144u
#define OMX_MPEG4VE_DEFAULT_BITRATE 128000u
#define OMX_MPEG4VE_DEFAULT_FRAMERATE 0x1E0000u   // 30 frames per second, Q16
// The input plane records start at the largest frame.
#define OMX_MPEG4VE_PLANE_WIDTH 1920u
#define OMX_MPEG4VE_PLANE_HEIGHT 1088u
#define OMX_MPEG4VE_CONFIG_DATA_SIZE 1024u

// ---- the codec's records, as the component fills them ------------------------------------

// The rate-control words, shared by the creation and dynamic records.
typedef struct MPEG4ENC_RateControlGroup {   // 11 words
    int32_t rcGroupPreset;
    int32_t rcMethod;            // 0 none, 1 variable, 2 constant bit rate
    int32_t qpStart[3];
    int32_t qpMax, qpMin;
    int32_t rcFlagA;             // cleared when data partitioning is used with constant bit rate
    int32_t rcFlagB;             // 1 exactly for constant bit rate
    int32_t rcWords[2];
} MPEG4ENC_RateControlGroup;

typedef struct MPEG4ENC_InterCodingGroup {   // 8 words
    int32_t interGroupPreset;
    int32_t searchWidthP, searchHeightP;
    int32_t interWords[2];
    int32_t interWord2;
    int32_t fourMvEnable;
    int32_t interWord3;
} MPEG4ENC_InterCodingGroup;

// The error-resilience words the dynamic record carries too.
typedef struct MPEG4ENC_ResilienceGroup {   // 5 words
    int32_t resilienceGroupPreset;
    int32_t packetMode;          // 0 none, 2 resynchronisation markers
    int32_t resyncSpacing;
    int32_t gobInterval;         // H.263 GOB header interval
    int32_t hecEnable;
} MPEG4ENC_ResilienceGroup;

// Creation parameters (252 bytes).
typedef struct MPEG4ENC_CreateParams {
    VIDENC2_CreateParams videnc2Params;
    MPEG4ENC_RateControlGroup rateControl;
    MPEG4ENC_InterCodingGroup interCoding;
    int32_t intraGroupPreset;
    int32_t refreshKind, refreshPeriod;
    int32_t intraWords[3];
    MPEG4ENC_ResilienceGroup resilience;
    int32_t dataPartitioning, rvlcEnable;
    int32_t shortVideoHeader;    // 1 while the output is H.263
    int32_t tailWord0;
    int32_t tailWord1;
    int32_t fullRangeFlag;
    int32_t rcFlagC;             // cleared by the low-delay rate-control preset and by constant bit rate
    int32_t tailWords[3];
    int32_t tailReserved[2];
} MPEG4ENC_CreateParams;

// Dynamic parameters (188 bytes).
typedef struct MPEG4ENC_DynParams {
    VIDENC2_DynParams videnc2DynamicParams;
    MPEG4ENC_RateControlGroup rateControl;
    MPEG4ENC_InterCodingGroup interCoding;
    MPEG4ENC_ResilienceGroup resilience;
    int32_t aspectRatioCode;     // the pixel aspect ratio code, 1 square
} MPEG4ENC_DynParams;

// Status (744 bytes): the interface's record, the generic creation values
// and the dynamic record in force, then the codec's groups: the dynamic
// rate-control and inter-coding groups, the 24 creation bytes from byte 160
// (the intra group) and the 20-byte group the dynamic record carries after
// its inter-coding group.
typedef struct MPEG4ENC_Status {
    VIDENC2_CodecStatus videnc2Status;
    int32_t encodePreset, rateCtrlPreset, refGapMax, chromaLayout, contentKind, runMode, profileCode, levelCode,
        inputUnitMode, outputUnitMode, inputUnitCount, outputUnitCount;
    int32_t configurationId;
    int32_t metadataKind[3];
    VIDENC2_DynParams dynParams;
    int32_t reserved;
    MPEG4ENC_RateControlGroup rateControl;
    MPEG4ENC_InterCodingGroup interCoding;
    int32_t intraGroup[6];
    MPEG4ENC_ResilienceGroup resilience;
    int32_t tail[14];
} MPEG4ENC_Status;

// The private context: the H.264 encoder's fields in the same order, less
// its field, end-of-sequence and buffer-size flags.
typedef struct OMX_MPEG4VE_PVTTYPE {
    OMX_BASE_ComPvt tBase;
    OMX_H264VE_InBufEntry* pCodecInBufferArray;
    OMX_U32 bCodecCreated;
    OMX_U32 bCreateParamsChanged;
    OMX_U32 bInputPortDisabled;
    OMX_U32 nEosFlushState;
    OMX_U32 bDynParamsChanged;
    OMX_U32 bRateControlChanged;
    OMX_U32 bSearchRangeChanged;
    OMX_U32 bSliceSettingsChanged;
    OMX_U32 bEosDraining, bEosSent, bEosPending;
    VIDENC2_Handle pVidEncHandle;
    MPEG4ENC_CreateParams tVedEncStaticParams;
    MPEG4ENC_DynParams tVedEncDynParams;
    MPEG4ENC_Status tVedEncStatus;
    VIDENC2_FrameInArgs tVedEncInArgs;
    VIDENC2_FrameOutArgs tVedEncOutArgs;
    VIDENC2_FrameBufDesc tVedEncInBufs;
    VIDENC2_StreamBufDesc tVedEncOutBufs;
    Engine_Handle hEngine;
    Engine_Error eEngineError;
    OMX_U16 nTraceGroup;
    OMX_VK_PARAM_2DBUFFERALLOCDIMENSION t2DBufferAllocParams;
    OMX_U32 b2DBufferAllocParamsSet;
    OMX_U8* pCodecConfigData;
    OMX_U32 bCodecConfigPending;
    tVideoCompRMParmas tVideoCompRMParmas;
    OMX_U8 nInstance;
    OMX_U32 nMemBlocksAtInit, nMemBytesAtInit;
    OMX_U32 nMemBlocksAtDeInit, nMemBytesAtDeInit;
    OMX_H264VE_HeapStats tHeapStatsAtInit;
    // This instance is in the live count (its tear-down takes it out once).
    OMX_U32 bInstanceCounted;
} OMX_MPEG4VE_PVTTYPE;

// ---- creation (omx_mpeg4venc.cpp) ----------------------------------------------------------

OMX_ERRORTYPE OMX_MPEG4VE_ComponentInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_MPEG4VE_ComponentDeInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_MPEG4VE_SetDerToBaseParameters(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_MPEG4VE_InitializeComponentPrivateParams(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_SetMPEG4AlgDefaultCreationParams(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_SetMPEG4AlgDefaultDynamicParams(OMX_HANDLETYPE hComponent);
// The live instance count (tests).
OMX_U8 _OMX_MPEG4VE_InstanceCount(void);

// ---- parameters (mpeg4venc_params.cpp) and configurations (mpeg4venc_config.cpp) ----------

OMX_ERRORTYPE OMX_MPEG4VE_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct);
OMX_ERRORTYPE OMX_MPEG4VE_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct);
OMX_ERRORTYPE OMX_MPEG4VE_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct);
OMX_ERRORTYPE OMX_MPEG4VE_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct);
// The largest bit rate of the output's frame area: OMX_ErrorUnsupportedSetting above it.
OMX_ERRORTYPE _OMX_MPEG4VE_CheckMaxBitRate(OMX_U32 nBitrate, OMX_HANDLETYPE hComponent);

// ---- the base's hooks ------------------------------------------------------------------------

OMX_ERRORTYPE OMX_MPEG4VE_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                        OMX_PTR pCmdData);
OMX_ERRORTYPE OMX_MPEG4VE_DataNotify(OMX_HANDLETYPE hComponent);

}  // extern "C"

static_assert(sizeof(MPEG4ENC_RateControlGroup) == 44);
static_assert(sizeof(MPEG4ENC_InterCodingGroup) == 32);
static_assert(offsetof(MPEG4ENC_CreateParams, rateControl) == 84);
static_assert(offsetof(MPEG4ENC_CreateParams, interCoding) == 128);
static_assert(offsetof(MPEG4ENC_CreateParams, intraGroupPreset) == 160);
static_assert(offsetof(MPEG4ENC_CreateParams, resilience) == 184);
static_assert(offsetof(MPEG4ENC_CreateParams, shortVideoHeader) == 212);
static_assert(offsetof(MPEG4ENC_CreateParams, rcFlagC) == 228);
static_assert(sizeof(MPEG4ENC_CreateParams) == 252);
static_assert(offsetof(MPEG4ENC_DynParams, rateControl) == 88);
static_assert(offsetof(MPEG4ENC_DynParams, resilience) == 164);
static_assert(offsetof(MPEG4ENC_DynParams, aspectRatioCode) == 184);
static_assert(sizeof(MPEG4ENC_DynParams) == 188);
static_assert(offsetof(MPEG4ENC_Status, rateControl) == 568);
static_assert(offsetof(MPEG4ENC_Status, intraGroup) == 644);
static_assert(offsetof(MPEG4ENC_Status, resilience) == 668);
static_assert(sizeof(MPEG4ENC_Status) == 744);
