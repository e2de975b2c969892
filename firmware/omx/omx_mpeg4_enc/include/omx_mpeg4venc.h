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
    int32_t rcFlagA;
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

// The slice-coding words (creation record only): how the stream is cut
// into packets. Resynchronisation markers give packets of sliceUnitSize
// bytes (mode 1), H.263 GOB headers packets of sliceUnitSize macroblock
// rows (mode 2).
typedef struct MPEG4ENC_SliceCodingGroup {   // 6 words
    int32_t sliceGroupPreset;    // 0 the codec's defaults, 1 these values
    int32_t sliceMode;           // 0 none, 1 bytes, 2 macroblock rows, 3
    int32_t sliceUnitSize;
    int32_t sliceWords[3];
} MPEG4ENC_SliceCodingGroup;

// The intra-coding words, shared by the creation and dynamic records.
typedef struct MPEG4ENC_IntraCodingGroup {   // 5 words
    int32_t intraGroupPreset;
    int32_t refreshMethod;       // 0, 1 or 2: the client's intra-refresh mode less one
    int32_t refreshRate;
    int32_t intraWords[2];
} MPEG4ENC_IntraCodingGroup;

// Creation parameters (252 bytes).
typedef struct MPEG4ENC_CreateParams {
    VIDENC2_CreateParams videnc2Params;
    MPEG4ENC_RateControlGroup rateControl;
    MPEG4ENC_InterCodingGroup interCoding;
    MPEG4ENC_SliceCodingGroup sliceCoding;
    MPEG4ENC_IntraCodingGroup intraCoding;
    int32_t mbDataFlag, mbDataOption;   // macroblock data output: 0, this component never asks for it
    int32_t shortVideoHeader;    // 1 while the output is H.263
    int32_t timeResolution;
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
    MPEG4ENC_IntraCodingGroup intraCoding;
    int32_t aspectRatioCode;     // the pixel aspect ratio code, 1 square
} MPEG4ENC_DynParams;

// Status (744 bytes): the interface's record, the generic creation values
// and the dynamic record in force, then the codec's groups in force: rate
// control, inter coding, slice coding and intra coding (whose last word
// holds two 16-bit halves, the value and 0), then creation words 51 to 60
// and the codec's trace words.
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
    MPEG4ENC_SliceCodingGroup sliceCoding;
    MPEG4ENC_IntraCodingGroup intraCoding;
    int32_t tail[14];
} MPEG4ENC_Status;

// The error-correction settings as the client gave them. The codec has no
// words for header extension codes, data partitioning or reversible VLC, so
// the component refuses them and their flags stay 0; the markers and the
// H.263 GOB header interval become its slice words
// (mpeg4venc::fill_slice_coding).
typedef struct OMX_MPEG4VE_ErrorTools {
    OMX_U32 bResync;
    OMX_U32 nResyncSpacing;
    OMX_U32 nGOBHeaderInterval;
    OMX_U32 bHEC;
    OMX_U32 bDataPartitioning;
    OMX_U32 bRVLC;
} OMX_MPEG4VE_ErrorTools;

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
    OMX_MPEG4VE_ErrorTools tErrorTools;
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
static_assert(offsetof(MPEG4ENC_CreateParams, sliceCoding) == 160);
static_assert(offsetof(MPEG4ENC_CreateParams, intraCoding) == 184);
static_assert(offsetof(MPEG4ENC_CreateParams, mbDataFlag) == 204);
static_assert(offsetof(MPEG4ENC_CreateParams, shortVideoHeader) == 212);
static_assert(offsetof(MPEG4ENC_CreateParams, rcFlagC) == 228);
static_assert(sizeof(MPEG4ENC_CreateParams) == 252);
static_assert(offsetof(MPEG4ENC_DynParams, rateControl) == 88);
static_assert(offsetof(MPEG4ENC_DynParams, intraCoding) == 164);
static_assert(offsetof(MPEG4ENC_DynParams, aspectRatioCode) == 184);
static_assert(sizeof(MPEG4ENC_DynParams) == 188);
static_assert(offsetof(MPEG4ENC_Status, rateControl) == 568);
static_assert(offsetof(MPEG4ENC_Status, sliceCoding) == 644);
static_assert(offsetof(MPEG4ENC_Status, intraCoding) == 668);
static_assert(sizeof(MPEG4ENC_Status) == 744);
