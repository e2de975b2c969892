// "OMX.VK.CORVAN1.VIDEO.DECODER": the video decoder component. One common
// part (creation, private context, ports, parameters) and one codec module
// per codec library (H.264; MPEG-4, H.263 and Sorenson Spark; VC-1; VP6;
// VP7; RealVideo), exactly one in force at a time, selected by role or by
// input compression format. The module adapts the common part to its codec:
// it allocates the codec's five records, fills their settings, answers the
// parameters of its coding and says how large and how many output buffers a
// frame size needs.
#pragma once

#include <stdint.h>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "OMX_VK_Video.h"
#include "OMX_Video.h"
#include "engine.h"
#include "mfi_video.h"
#include "omx_base.h"
#include "omx_video_rm.h"
#include "thalos.h"
#include "viddec3.h"

extern "C" {

#define OMX_VIDDEC_COMPONENT_NAME "OMX.VK.CORVAN1.VIDEO.DECODER"
#define OMX_VIDDEC_TASK_NAME "OMX_Video_Decoder"
#define OMX_VIDDEC_STACK_SIZE 51200u
#define OMX_VIDDEC_TASK_PRIORITY 2u
#define OMX_VIDDEC_GROUP_PRIORITY 2u
#define OMX_VIDDEC_ENGINE_NAME "mvxhd_vidsvr"

#define OMX_VIDEODECODER_INPUT_PORT 0u
#define OMX_VIDEODECODER_OUTPUT_PORT 1u
#define OMX_VIDDEC_NUM_PORTS 2u

#define OMX_VIDDEC_DEFAULT_WIDTH 176u
#define OMX_VIDDEC_DEFAULT_HEIGHT 144u
#define OMX_VIDDEC_DEFAULT_FRAMERATE 0x1E0000u  // 30 in Q16
#define OMX_VIDDEC_MAX_WIDTH 2048u
#define OMX_VIDDEC_MAX_HEIGHT 2048u
// The line pitch that marks two-dimensional (tiled) output buffers.
#define OMX_VIDDEC_2D_STRIDE 4096u
// The rows of the tiled views the output planes lie in: the 8-bit view's
// for luma, the 16-bit view's for chroma (in bytes). A two-dimensional plane
// never holds more bytes per line.
#define OMX_VIDDEC_TILED8_PITCH 16384u
#define OMX_VIDDEC_MAX_BUFFER_TABLE 32u
#define OMX_VIDDEC_ROLE_SIZE 128u
#define OMX_VIDDEC_CODEC_NAME_SIZE 32u

typedef OMX_U32 OMX_VIDDEC_CODINGTYPE_U32;

// The result of CalcOutBufDetails: eight words.
typedef struct OMX_VIDDEC_OutBufDetails {
    OMX_U32 nBufferSize;
    OMX_U32 nPaddedWidth;
    OMX_U32 nPaddedHeight;
    OMX_U32 nBufferCountMin;
    OMX_U32 nBufferCountActual;
    OMX_U32 nBufferAlignment;
    OMX_U32 nHeightAlignment;
    OMX_U32 nWidthAlignment;
} OMX_VIDDEC_OutBufDetails;

// The six slots a codec module fills.
typedef struct OMX_VIDDEC_CodecModuleFxns {
    void (*SetStaticParams)(OMX_HANDLETYPE hComponent, void* pDecStaticParams);
    void (*SetDynamicParams)(OMX_HANDLETYPE hComponent, void* pDecDynParams);
    void (*SetStatusSize)(OMX_HANDLETYPE hComponent, void* pDecStatus);
    void (*DeinitCodecModule)(OMX_HANDLETYPE hComponent);
    OMX_ERRORTYPE (*HandleStatusChange)(OMX_HANDLETYPE hComponent);  // may be NULL
    void (*CalcOutBufDetails)(OMX_VIDDEC_OutBufDetails* pDetails, OMX_HANDLETYPE hComponent, OMX_U32 nWidth,
                              OMX_U32 nHeight);
} OMX_VIDDEC_CodecModuleFxns;

typedef struct OMX_VIDDEC_BufferTableEntry {
    OMX_BUFFERHEADERTYPE* pBufHdr;
    OMX_PTR pMetaData1;
    OMX_PTR pMetaData2;
    OMX_U32 bLocked;
} OMX_VIDDEC_BufferTableEntry;

typedef struct OMX_VIDDEC_HeapStats {
    OMX_U32 nTotalSize;
    OMX_U32 nTotalFreeSize;
    OMX_U32 nLargestFreeSize;
} OMX_VIDDEC_HeapStats;

// Codec-configuration data gathered from the input port.
typedef struct OMX_VIDDEC_AttrDesc {
    OMX_PTR pAttributeData;
    OMX_U32 nAttributeSize;
} OMX_VIDDEC_AttrDesc;

// The private context: the base's record first, the decoder's fields after.
typedef struct OMX_VIDDEC_PVTTYPE {
    OMX_BASE_ComPvt tBase;

    VIDDEC3_Handle pDecHandle;
    Engine_Handle hEngine;
    // The module's five records as the common code sees them...
    VIDDEC3_Params* pCommonStaticParams;
    VIDDEC3_DynamicParams* pCommonDynParams;
    VIDDEC3_Status* pCommonStatus;
    VIDDEC3_InArgs* pCommonInArgs;
    VIDDEC3_OutArgs* pCommonOutArgs;
    // ...and as the module allocated them (common record and extension).
    void* pDecStaticParams;
    void* pDecDynParams;
    void* pDecStatus;
    void* pDecInArgs;
    void* pDecOutArgs;
    MFI_BufDescList tInBufs;
    MFI_BufDescList tOutBufs;
    OMX_VK_PARAM_2DBUFFERALLOCDIMENSION t2DBufferAllocParams[OMX_VIDDEC_NUM_PORTS];
    OMX_VIDEO_PARAM_PORTFORMATTYPE tVideoPortFormat[OMX_VIDDEC_NUM_PORTS];
    OMX_VIDDEC_CodecModuleFxns tCodecModuleFxns;
    char cCodecName[OMX_VIDDEC_CODEC_NAME_SIZE];
    const char* pComponentName;
    OMX_VIDEO_CODINGTYPE eCodingType;
    OMX_U32 nFrameCounter;
    OMX_VIDDEC_AttrDesc* pAttrDesc;
    OMX_U32 bOutBufHeld;
    OMX_U32 bOutPortReconfig;
    OMX_U32 bCodecRecreate;
    char cRole[OMX_VIDDEC_ROLE_SIZE];
    void* pCodecPrivate;
    tVideoCompRMParmas tVideoCompRMParmas;
    OMX_U32 nMemBlocksAtInit;
    OMX_U32 nMemBytesAtInit;
    OMX_U32 nMemBlocksAtDeinit;
    OMX_U32 nMemBytesAtDeinit;
    OMX_U32 nHeaderDecodeMode;
    OMX_VIDDEC_HeapStats tHeapStatsAtInit;
    OMX_U32 bFatalError;
    OMX_VIDDEC_BufferTableEntry tBufferTable[OMX_VIDDEC_MAX_BUFFER_TABLE];
    // The data path's input record: kept across rounds (and hook calls)
    // while the codec has not consumed all of it; NULL when none.
    void* pInRec;
    // The chroma plane of the last output lies in a tiled view: offsets then
    // count rows of 4096 bytes.
    OMX_U32 bTiledChroma;
} OMX_VIDDEC_PVTTYPE;

// One row of the decoder list.
typedef OMX_ERRORTYPE (*OMX_VIDDEC_ModuleInitFn)(OMX_HANDLETYPE hComponent);
typedef struct OMX_VIDDEC_DecoderListEntry {
    char cRole[OMX_VIDDEC_ROLE_SIZE];
    OMX_VIDEO_CODINGTYPE eCompressionFormat;
    OMX_VIDDEC_ModuleInitFn init;
} OMX_VIDDEC_DecoderListEntry;
extern const OMX_VIDDEC_DecoderListEntry OMX_VIDDEC_DecoderList[];

// ---- the common part ----------------------------------------------------------------

OMX_ERRORTYPE OMX_VIDDEC_ComponentInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_VIDDEC_CommonInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_VIDDEC_SetDerToBaseParameters(OMX_VIDDEC_PVTTYPE* pVideoDecoderComPvt);
OMX_ERRORTYPE OMX_VIDDEC_SetPortBufferProperties(OMX_VIDDEC_PVTTYPE* pVideoDecoderComPvt);
void OMX_VIDDEC_SetDefaultPortParams(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* pVideoDecoderComPvt);
void OMX_VIDDEC_InitPortDefs(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* pVideoDecoderComPvt);
void OMX_VIDDEC_InitPortFormats(OMX_VIDDEC_PVTTYPE* pVideoDecoderComPvt);
void OMX_VIDDEC_Set2DBufferParams(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* pVideoDecoderComPvt);
OMX_ERRORTYPE OMX_VIDDEC_ComponentDeInit(OMX_HANDLETYPE hComponent);

OMX_ERRORTYPE OMX_VIDDEC_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_VIDDEC_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
// The base's configurations, a structure naming a port the decoder does not
// have refused first.
OMX_ERRORTYPE OMX_VIDDEC_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig);
OMX_ERRORTYPE OMX_VIDDEC_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig);
OMX_ERRORTYPE OMX_VIDDEC_GetExtensionIndex(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName,
                                           OMX_INDEXTYPE* pIndexType);
OMX_ERRORTYPE OMX_VIDDEC_SetInPortDef(OMX_HANDLETYPE hComponent, OMX_PARAM_PORTDEFINITIONTYPE* pPortDef);
OMX_ERRORTYPE OMX_VIDDEC_SetOutPortDef(OMX_VIDDEC_PVTTYPE* pVideoDecoderComPvt,
                                       OMX_PARAM_PORTDEFINITIONTYPE* pPortDef);

// The hooks the base runs in the component thread: commands (codec and
// resource lifecycle) and data (decoding rounds).
OMX_ERRORTYPE OMX_VIDDEC_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                       OMX_PTR pCmdData);
OMX_ERRORTYPE OMX_VIDDEC_DataNotify(OMX_HANDLETYPE hComponent);
// VIDDEC3_control with the accelerator and SL2 held; *pRetVal gets the
// codec's result, the return value says whether the resources were had.
OMX_ERRORTYPE OMX_VIDDEC_CodecControl(OMX_HANDLETYPE hComponent, OMX_U32 nCommand, void* dynParams, void* status,
                                      OMX_S32* pRetVal);
// The buffer table: what the codec was given and may still hold.
void OMX_VIDDEC_LockOutputBuffer(OMX_HANDLETYPE hComponent, OMX_PTR pMetaData, OMX_PTR pBufHdr);
void OMX_VIDDEC_UnlockOutputBuffer(OMX_HANDLETYPE hComponent, OMX_PTR pBufHdr);
void OMX_VIDDEC_GetBufferMetadata(OMX_HANDLETYPE hComponent, OMX_PTR pBufHdr, OMX_PTR* pMeta1, OMX_PTR* pMeta2);
// Drain, size check and the answer to a failed process call.
OMX_ERRORTYPE OMX_VIDDEC_HandleFlush(OMX_HANDLETYPE hComponent, OMX_PTR pOutRec, OMX_PTR pInRec);
OMX_ERRORTYPE OMX_VIDDEC_CheckFrameSize(OMX_HANDLETYPE hComponent, OMX_PTR* ppInRec);
OMX_ERRORTYPE OMX_VIDDEC_CheckPortReconfig(OMX_HANDLETYPE hComponent, OMX_PTR* ppInRec, OMX_PTR* ppOutRec);

// A fault for the tests of the decoder's clients, set once at start-up by
// the image's board glue and 0 otherwise: with bit 0 the component does a
// port disable of its output port but never reports it done, with bit 1 a
// port enable likewise (a component that stays silent in an output-port
// reconfiguration). The held command ends when the component is freed.
#define OMX_VIDDEC_SILENT_PORT_DISABLE 1u
#define OMX_VIDDEC_SILENT_PORT_ENABLE 2u
void OMX_VIDDEC_SetSilentPortCommands(OMX_U32 nMask);

// ---- the codec modules ----------------------------------------------------------------

OMX_ERRORTYPE OMX_H264VD_Init(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_H264VD_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_H264VD_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_H264VD_HandleStatusChange(OMX_HANDLETYPE hComponent);
void OMX_H264VD_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* pDetails, OMX_HANDLETYPE hComponent, OMX_U32 nWidth,
                                  OMX_U32 nHeight);
OMX_U32 OMX_H264VD_GetRefFrameCount(OMX_U32 nWidth, OMX_U32 nHeight, OMX_U32 eLevel);

OMX_ERRORTYPE OMX_MPEG4VD_Init(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_MPEG4VD_InitMpeg4(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_MPEG4VD_InitH263(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_MPEG4VD_InitSorspk(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_MPEG4VD_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_MPEG4VD_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
void OMX_MPEG4VD_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* pDetails, OMX_HANDLETYPE hComponent, OMX_U32 nWidth,
                                   OMX_U32 nHeight);

// The MPEG-4 module's private record (88 bytes).
typedef struct OMX_MPEG4VD_Private {
    OMX_VIDEO_PARAM_DEBLOCKINGTYPE tDeblocking;
    OMX_VIDEO_PARAM_MPEG4TYPE tMpeg4;
    OMX_U32 bSorensonSpark;
} OMX_MPEG4VD_Private;

OMX_ERRORTYPE OMX_VC1D_Init(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_VC1D_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_VC1D_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_VC1D_HandleStatusChange(OMX_HANDLETYPE hComponent);
void OMX_VC1D_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* pDetails, OMX_HANDLETYPE hComponent, OMX_U32 nWidth,
                                OMX_U32 nHeight);

OMX_ERRORTYPE OMX_VP6VD_Init(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_VP6VD_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_VP6VD_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
void OMX_VP6VD_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* pDetails, OMX_HANDLETYPE hComponent, OMX_U32 nWidth,
                                 OMX_U32 nHeight);
OMX_ERRORTYPE OMX_VP7VD_Init(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_VP7VD_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_VP7VD_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
void OMX_VP7VD_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* pDetails, OMX_HANDLETYPE hComponent, OMX_U32 nWidth,
                                 OMX_U32 nHeight);

OMX_ERRORTYPE OMX_RVVD_Init(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_RVVD_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_RVVD_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
void OMX_RVVD_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* pDetails, OMX_HANDLETYPE hComponent, OMX_U32 nWidth,
                                OMX_U32 nHeight);

}  // extern "C"
