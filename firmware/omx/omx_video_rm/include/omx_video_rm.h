// The video components' bridge to the resource manager: the four shared
// resources every codec call of the video decoder and the two encoders needs
// (the accelerator MVX-HD, its SL2 memory, processor performance and L3
// interconnect bandwidth), one record per component with its client handle
// and one handle per resource, the requests computed from the component's
// port definitions, handle creation and deletion one resource at a time, and
// the callback the resource manager calls about a handle. Registration,
// acquisition, release and request updates the components make themselves,
// straight to the resource manager, with the handles kept here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "OMX_Core.h"
#include "resource_manager.h"

extern "C" {

// Which component a record belongs to.
typedef enum OMX_VIDCOMP_CODECTYPE {
    H264ENC = 0,
    MPEG4ENC = 1,
    VIDDEC = 2,
} OMX_VIDCOMP_CODECTYPE;

// The resource names: the index of a resource's handle and application-data
// pair.
typedef enum OMX_VIDCOMP_RESOURCETYPE {
    OMX_VIDCOMP_RESOURCE_MVXHD = 0,
    OMX_VIDCOMP_RESOURCE_SL2 = 1,
    OMX_VIDCOMP_RESOURCE_IPU = 2,
    OMX_VIDCOMP_RESOURCE_L3BUS = 3,
} OMX_VIDCOMP_RESOURCETYPE;
#define OMX_VIDCOMP_NUM_RESOURCES 4u

// The processor-performance request of every video component.
#define OMX_VIDCOMP_IPU_INDEX 1u
#define OMX_VIDCOMP_IPU_MHZ 40u
#define OMX_VIDCOMP_IPU_LATENCY 400u
#define OMX_VIDCOMP_MVXHD_LATENCY 10u

// One record inside each video component's private context.
typedef struct tVideoCompRMParmas {
    RM_ClientHandle* hClientRMHandle;
    RM_ResourceHandle* hResourceHandles[OMX_VIDCOMP_NUM_RESOURCES];
    // Four pairs {resource id, eCodecType}, one per resource name.
    OMX_U8* tAppData_RM;
    OMX_U8 eCodecType;
} tVideoCompRMParmas;

// The request records of the three powered resources.
typedef struct RM_MVXHD_ResParam {
    uint32_t nSize;     // 16
    uint32_t nVersion;
    uint32_t nMHz;
    uint32_t nLatency;
} RM_MVXHD_ResParam;

typedef struct RM_IPU_ResParam {
    uint32_t nSize;     // 20
    uint32_t nVersion;
    uint32_t nIPUIndex;
    uint32_t nMHz;
    uint32_t nLatency;
} RM_IPU_ResParam;

typedef struct RM_L3BUS_ResParam {
    uint32_t nSize;     // 12
    uint32_t nVersion;
    uint32_t nBandwidth;  // MB/s
} RM_L3BUS_ResParam;

// Where a component keeps what the bridge reads: its private context begins
// with the OpenMAX base's record (port definitions, group id and priority);
// the bridge's record lies `nRecordOffset` bytes into it. Each component
// type says so once, before its first record is made.
typedef struct OMX_VIDCOMP_RMLayout {
    size_t nRecordOffset;
    uint32_t nTraceGroup;   // the component's own trace group
    const char* cPvtName;   // the private's name in the check texts ("pVIDDECComPvt")
} OMX_VIDCOMP_RMLayout;
void _OMX_SetVidCompRMLayout(OMX_VIDCOMP_CODECTYPE eCodecType, const OMX_VIDCOMP_RMLayout* pLayout);

OMX_ERRORTYPE _OMX_InitVidCompRMParams(OMX_HANDLETYPE hComponent, OMX_S32 eCodecType);
OMX_ERRORTYPE _OMX_GetHandleOfVidCompResource(OMX_HANDLETYPE hComponent, OMX_U32 nResourcename, OMX_S32 eCodecType);
OMX_ERRORTYPE _OMX_DeleteHandleOfVidCompResource(OMX_HANDLETYPE hComponent, OMX_U32 nResourcename,
                                                 OMX_S32 eCodecType);
OMX_ERRORTYPE _OMX_GetMVXHDResourceParams(OMX_HANDLETYPE hComponent, RM_MVXHD_ResParam* pMVXHDResParam,
                                          OMX_S32 eCodecType);
OMX_ERRORTYPE _OMX_GetL3BUSResourceParams(OMX_HANDLETYPE hComponent, RM_L3BUS_ResParam* pL3BUSResParam,
                                          OMX_S32 eCodecType);
uint32_t _OMX_VidCompRMCallback(RM_CALLBACK_CONDITION eCondition, RM_ClientHandle* hClient,
                                RM_ResourceHandle* hResourceHandle, void* pAppData, uint32_t nSpare);

// The two computations on their own: MHz class of N macroblocks per frame at
// 30 frames per second, and MB/s of M macroblocks per frame.
uint32_t _OMX_VidCompMVXHDMHz(uint32_t nMacroblocks, uint32_t nFramesPerSecond);
uint32_t _OMX_VidCompL3Bandwidth(uint32_t nMacroblocks);

// The accelerator and its SL2 memory around one codec call of any video
// component. Acquire: both asked for (the second also when the first was
// refused), each refusal traced with its resource index; when either was
// refused the one granted is released again and the call gives
// OMX_ErrorInsufficientResources. Release: both released, each failure
// traced; OMX_ErrorInsufficientResources when either failed. Traces go to
// nTraceGroup.
OMX_ERRORTYPE _OMX_VidCompAcquireCodecResources(tVideoCompRMParmas* pRec, uint32_t nTraceGroup);
OMX_ERRORTYPE _OMX_VidCompReleaseCodecResources(tVideoCompRMParmas* pRec, uint32_t nTraceGroup);

// Switches the request of resource n on (with a fresh request record made
// from the component's port definitions; none for SL2) or off. True when
// the resource manager took it.
bool _OMX_VidCompSwitchRequest(OMX_HANDLETYPE hComponent, OMX_S32 eCodecType, OMX_U32 n, bool bOn);

// The record of a component, or NULL when its type has no layout.
tVideoCompRMParmas* _OMX_VidCompRMRecord(OMX_HANDLETYPE hComponent, OMX_S32 eCodecType);

}  // extern "C"
