// "OMX.VK.CORVAN1.VIDEO.H264E": the H.264 encoder component. Port 0 takes raw
// NV12 frames in two-dimensional (tiled) buffers, port 1 gives the H.264 byte
// stream in one-dimensional buffers. The codec "mvxhd_h264enc" runs through
// the codec engine "mvxhd_vidsvr"; the accelerator and its SL2 memory are
// held only around each codec call, through the video resource-manager
// bridge.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "OMX_VK_Video.h"
#include "OMX_Video.h"
#include "engine.h"
#include "mfi_video.h"
#include "omx_base.h"
#include "omx_base_dio_plugin.h"
#include "omx_video_rm.h"
#include "videnc2.h"

extern "C" {

#define OMX_H264VE_COMPONENT_NAME "OMX.VK.CORVAN1.VIDEO.H264E"
#define OMX_H264VE_TASK_NAME "VideoEncoder"
#define OMX_H264VE_STACK_SIZE 102400u
#define OMX_H264VE_TASK_PRIORITY 15u
#define OMX_H264VE_ENGINE_NAME "mvxhd_vidsvr"
#define OMX_H264VE_CODEC_NAME "mvxhd_h264enc"

#define OMX_H264VE_INPUT_PORT 0u
#define OMX_H264VE_OUTPUT_PORT 1u
#define OMX_H264VE_NUM_PORTS 2u

#define OMX_H264VE_DEFAULT_WIDTH 176u
#define OMX_H264VE_DEFAULT_HEIGHT 144u
#define OMX_H264VE_DEFAULT_BITRATE 64000u
#define OMX_H264VE_DEFAULT_FRAMERATE 0xF0000u  // 15 frames per second, Q16
#define OMX_H264VE_2D_STRIDE 4096u
// Row pitches of the 8-bit and 16-bit tiled views.
#define OMX_H264VE_TILED8_PITCH 16384u
#define OMX_H264VE_TILED16_PITCH 32768u
#define OMX_H264VE_CONFIG_DATA_SIZE 256u
#define OMX_H264VE_HEADER_FRAME_ID 1000
#define OMX_H264VE_PRIVATE_SIZE 2512u

// ---- the codec's records, as the component fills them ----------------------------------

typedef struct H264ENC_RateControlGroup {   // 44 bytes
    uint8_t rcGroupPreset;
    uint8_t scalingMode;
    uint8_t rcMethod;
    int8_t iQp, iQpMax, iQpMin;
    int8_t pQp, pQpMax, pQpMin;
    int8_t bQpOffset, bQpMax, bQpMin;
    uint8_t rcBytes[4];
    int32_t hrdInitialFill;
    int32_t hrdBufferBits;
    int16_t rcShorts[2];
    uint8_t rcFlags[2];
    int16_t rcShort2;
    int32_t rcWords[3];
} H264ENC_RateControlGroup;

typedef struct H264ENC_InterCodingGroup {   // 14 bytes
    uint8_t interGroupPreset;
    int16_t searchWidthP, searchHeightP, searchWidthB, searchHeightB;
    uint8_t interBytes[2];
    uint8_t smallestBlockP, smallestBlockB;
} H264ENC_InterCodingGroup;

typedef struct H264ENC_IntraCodingGroup {   // 14 bytes
    uint8_t intraGroupPreset;
    uint16_t luma4x4Modes, luma8x8Modes;
    uint8_t luma16x16Modes, chroma8x8Modes;
    uint8_t chromaComponents;
    uint8_t refreshKind;
    uint16_t refreshPeriod;
    uint16_t constrainedIntraPred;
} H264ENC_IntraCodingGroup;

typedef struct H264ENC_NalControlGroup {   // 12 bytes; bit n of a mask is NAL unit type n
    uint16_t nalGroupPreset;
    uint16_t nalMaskStartOfSequence;
    uint16_t nalMaskIdrPicture;
    uint16_t nalMaskIntraPicture;
    uint16_t nalMaskNonIntraPicture;
    uint16_t nalMaskEndOfSequence;
} H264ENC_NalControlGroup;

// Laid out as the codec reads it: the mode in the byte after the preset, the
// 16-bit size after it, two bytes the codec does not read, its three
// row-slice bytes, then the framing byte.
typedef struct H264ENC_SliceCodingGroup {   // 10 bytes
    uint8_t sliceGroupPreset;
    uint8_t sliceLimitMode;      // 0 none, 1 macroblocks, 2 bytes (OMX_VIDEO_AVCSLICEMODETYPE)
    uint16_t sliceLimitSize;
    uint8_t sliceReserved[2];
    uint8_t sliceBytes[3];
    uint8_t nalFraming;
} H264ENC_SliceCodingGroup;

typedef struct H264ENC_LoopFilterGroup {   // 4 bytes
    uint8_t loopFilterPreset;
    uint8_t deblockMode;
    uint8_t loopFilterBytes[2];
} H264ENC_LoopFilterGroup;

typedef struct H264ENC_FmoCodingGroup {   // 12 bytes
    int8_t fmoEnable;
    int8_t numSliceGroups;
    uint8_t sliceGroupMapType;
    uint8_t sliceGroupChangeDir;
    uint8_t sliceGroupChangeRate;
    uint16_t sliceGroupChangeCycle;
    uint16_t sliceGroupParam;
    uint16_t fmoShort;
} H264ENC_FmoCodingGroup;

typedef struct H264ENC_VuiCodingGroup {   // 12 bytes
    uint8_t vuiGroupPreset;
    uint8_t aspectRatioPresent;
    uint8_t aspectRatioCode;
    uint8_t vuiByte3;
    uint8_t vuiByte4;
    uint8_t fullRangeFlag;
    uint8_t vuiBytes[2];
    int32_t vuiWord;
} H264ENC_VuiCodingGroup;

typedef struct H264ENC_StereoInfoGroup {   // 3 bytes
    uint8_t stereoInfoPreset;
    uint8_t stereoInfoFlag1;
    uint8_t stereoInfoFlag2;
} H264ENC_StereoInfoGroup;

typedef struct H264ENC_FramePackingGroup {   // 6 bytes
    uint8_t framePackingPreset;
    uint8_t framePackingType;
    uint8_t gridPositions[4];
} H264ENC_FramePackingGroup;

// Creation parameters (268 bytes).
typedef struct H264ENC_CreateParams {
    VIDENC2_CreateParams videnc2Params;
    H264ENC_RateControlGroup rateControl;
    H264ENC_InterCodingGroup interCoding;
    H264ENC_IntraCodingGroup intraCoding;
    H264ENC_NalControlGroup nalUnitControl;
    H264ENC_SliceCodingGroup sliceCoding;
    H264ENC_LoopFilterGroup loopFilter;
    H264ENC_FmoCodingGroup fmoCoding;
    H264ENC_VuiCodingGroup vuiCoding;
    H264ENC_StereoInfoGroup stereoInfo;
    H264ENC_FramePackingGroup framePacking;
    // The H.264 tail.
    uint8_t tailByte0;
    uint8_t fieldCodingMode;
    uint8_t fieldCodingFlag;
    uint8_t tailByte1;
    uint8_t entropyCodingMode;
    uint8_t transformSize;
    uint8_t tailByte2;
    uint8_t tailByte3;
    int32_t idrPeriod;
    int32_t tailWords[4];
    uint8_t tailBytes[4];
    int32_t tailReserved[4];
} H264ENC_CreateParams;

// Dynamic parameters (188 bytes).
typedef struct H264ENC_DynParams {
    VIDENC2_DynParams videnc2DynamicParams;
    H264ENC_RateControlGroup rateControl;
    H264ENC_InterCodingGroup interCoding;
    H264ENC_SliceCodingGroup sliceCoding;
    int32_t reserved[8];
} H264ENC_DynParams;

// Status (756 bytes): the interface's record, then the codec's own values.
typedef struct H264ENC_Status {
    VIDENC2_CodecStatus videnc2Status;
    int32_t minNumBufSets;
    int32_t configurationId;
    int32_t encodePreset, rateCtrlPreset, frameHeightMax, frameWidthMax, byteOrderMode, refGapMax, bitrateCeiling,
        bitrateFloor, chromaLayout, contentKind, runMode, profileCode, levelCode, inputUnitMode, outputUnitMode;
    VIDENC2_DynParams dynParams;
    uint8_t groups[168];   // the creation record's bytes 84 to 251 in force
    int32_t tail[5];
} H264ENC_Status;

// One input slot: the frame the codec knows by slot index + 1.
typedef struct OMX_H264VE_InBufEntry {
    OMX_U8 bInUse;
    OMX_DIO_HeaderCopy* pbuffhdr;
} OMX_H264VE_InBufEntry;

typedef struct OMX_H264VE_HeapStats {
    OMX_U32 nTotalSize;
    OMX_U32 nTotalFreeSize;
    OMX_U32 nLargestFreeSize;
} OMX_H264VE_HeapStats;

// The private context: the base's record first, the encoder's fields after.
typedef struct OMX_H264VE_PVTTYPE {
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
    OMX_U32 bInPortDefSet;
    OMX_U32 bBothFieldsInOneBuffer;
    OMX_U32 bFieldOrderFlag;
    OMX_U32 bEndOfSequenceNal;
    OMX_U32 bHRDBufferSizeSet;
    VIDENC2_Handle pVidEncHandle;
    H264ENC_CreateParams tVedEncStaticParams;
    H264ENC_DynParams tVedEncDynParams;
    H264ENC_Status tVedEncStatus;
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
} OMX_H264VE_PVTTYPE;

// ---- creation (omx_h264venc.cpp) ----------------------------------------------------------

OMX_ERRORTYPE OMX_H264VE_ComponentInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_H264VE_ComponentDeInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_H264VE_GetExtensionIndex(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName,
                                           OMX_INDEXTYPE* pIndexType);
// ---- parameters (h264venc_params.cpp) and configurations (h264venc_config.cpp) ------------

OMX_ERRORTYPE OMX_H264VE_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct);
OMX_ERRORTYPE OMX_H264VE_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct);
OMX_ERRORTYPE OMX_H264VE_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct);
OMX_ERRORTYPE OMX_H264VE_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct);
OMX_ERRORTYPE _OMX_H264VE_SetDerToBaseParameters(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_H264VE_InitialzeComponentPrivateParams(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_SetH264AlgDefaultCreationParams(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_SetH264AlgDefaultDynamicParams(OMX_HANDLETYPE hComponent);
// The live instance count (tests).
OMX_U8 _OMX_H264VE_InstanceCount(void);

// ---- commands (h264venc_command.cpp) ----------------------------------------------------------

OMX_ERRORTYPE OMX_H264VE_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                       OMX_PTR pCmdData);
OMX_ERRORTYPE _OMX_SetH264EncCodecReady(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_SetH264BufferDesc(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex);
OMX_ERRORTYPE _OMX_H264VE_ReturnLockedInBuffers(OMX_HANDLETYPE hComponent);

// ---- codec control and the extended-error reports (videnc_control.cpp) --------------------------

// VIDENC2_control of the component's codec with the accelerator and SL2
// held; *pRetVal gets the codec's result (untouched when it was not called).
OMX_ERRORTYPE _OMX_H264VE_CodecControl(VIDENC2_Handle hCodec, OMX_U32 nCommand, void* dynParams, void* status,
                                       OMX_HANDLETYPE hComponent, OMX_S32* pRetVal);
// The shared routine both encoders use: the codec, the bridge record and the
// trace group are the component's.
OMX_ERRORTYPE _OMX_VIDENC_CodecControl(VIDENC2_Handle hCodec, tVideoCompRMParmas* pRM, OMX_U32 nTraceGroup,
                                       OMX_U32 nCommand, void* dynParams, void* status, OMX_S32* pRetVal);
// The H.264 report: the traces of the set bits, OMX_ErrorInsufficientResources
// when bit 10 is set, else OMX_ErrorUndefined.
OMX_ERRORTYPE _OMX_H264VE_ReportExtendedError(OMX_U32 nExtendedError, OMX_U32 nInstance, OMX_U32 nTraceGroup);
// The MPEG-4/H.263 report: eCode unless bit 15, 0 or 1 replaces it.
OMX_ERRORTYPE _OMX_MPEG4VE_ReportExtendedError(OMX_U32 nExtendedError, OMX_U32 nInstance, OMX_U32 nTraceGroup,
                                               OMX_ERRORTYPE eCode);

// ---- data path (h264venc_data.cpp) ----------------------------------------------------------------

OMX_ERRORTYPE OMX_H264VE_DataNotify(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_SetH264CodecDynamicParams(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_GetStatusAndUpdateParams(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_H264VE_GetFreeInBufIndex(OMX_HANDLETYPE hComponent, OMX_S32* pIndex);
OMX_ERRORTYPE _OMX_H264VE_GetNumLockedInBuffers(OMX_HANDLETYPE hComponent, OMX_U32* pCount);
OMX_S32 _OMX_H264VE_GetParqetContainer(OMX_U32 nAddress);
void _OMX_H264VE_DataSyncGetBuffer(VIDENC2_DataSyncHandle dataSyncHandle, void* dataSyncDesc);

}  // extern "C"

static_assert(offsetof(H264ENC_CreateParams, rateControl) == 84);
static_assert(offsetof(H264ENC_CreateParams, rateControl.hrdInitialFill) == 100);
static_assert(offsetof(H264ENC_CreateParams, rateControl.hrdBufferBits) == 104);
static_assert(offsetof(H264ENC_CreateParams, interCoding) == 128);
static_assert(offsetof(H264ENC_CreateParams, intraCoding) == 142);
static_assert(offsetof(H264ENC_CreateParams, nalUnitControl) == 156);
static_assert(offsetof(H264ENC_CreateParams, sliceCoding) == 168);
static_assert(offsetof(H264ENC_CreateParams, sliceCoding.nalFraming) == 177);
static_assert(offsetof(H264ENC_CreateParams, loopFilter) == 178);
static_assert(offsetof(H264ENC_CreateParams, fmoCoding) == 182);
static_assert(offsetof(H264ENC_CreateParams, vuiCoding) == 196);
static_assert(offsetof(H264ENC_CreateParams, vuiCoding.vuiWord) == 204);
static_assert(offsetof(H264ENC_CreateParams, stereoInfo) == 208);
static_assert(offsetof(H264ENC_CreateParams, framePacking) == 211);
static_assert(offsetof(H264ENC_CreateParams, tailByte0) == 217);
static_assert(offsetof(H264ENC_CreateParams, fieldCodingMode) == 218);
static_assert(offsetof(H264ENC_CreateParams, idrPeriod) == 228);
static_assert(sizeof(H264ENC_CreateParams) == 268);
static_assert(offsetof(H264ENC_DynParams, rateControl) == 88);
static_assert(offsetof(H264ENC_DynParams, interCoding) == 132);
static_assert(offsetof(H264ENC_DynParams, sliceCoding) == 146);
static_assert(sizeof(H264ENC_DynParams) == 188);
static_assert(sizeof(H264ENC_Status) == 756);
static_assert(offsetof(H264ENC_Status, groups) == 568);
