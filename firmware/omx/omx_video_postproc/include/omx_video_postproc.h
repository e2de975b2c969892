// The video post-processing component "OMX.VK.CORVAN1.VIDEO.POSTPROC": one
// CbYCrY picture per input buffer resized and converted by the image signal
// processor into one YUV 4:2:0 semi-planar output buffer, one memory-to-
// memory job of "MSP.DRV_ISP" per frame.
#pragma once
#include "OMX_Component.h"
#include "omx_base.h"
#include "omx_base_dio_plugin.h"
#include "omx_isp_job.h"

extern "C" {

#define OMX_POST_PROC_COMPONENT_NAME "OMX.VK.CORVAN1.VIDEO.POSTPROC"
#define OMX_POST_PROC_TASK_NAME "VideoPostProc"
#define OMX_POST_PROC_STACK_SIZE 0x10000u
#define OMX_POST_PROC_TASK_PRIORITY 3u
#define OMX_POST_PROC_NUM_PORTS 2u
#define OMX_POST_PROC_INPUT_PORT 0u
#define OMX_POST_PROC_OUTPUT_PORT 1u

OMX_DIO_DECLARE_HEADERCOPY(OMX_POST_PROC_HeaderCopy, 4);

typedef struct OMX_POST_PROC_HeapStats {
    OMX_U32 nTotalSize;
    OMX_U32 nTotalFreeSize;
    OMX_U32 nLargestFreeSize;
} OMX_POST_PROC_HeapStats;

typedef struct OMX_VK_POST_PROC_PVTTYPE {
    OMX_BASE_ComPvt tBase;
    OMX_U32 nMemCounterAtInit;
    OMX_U32 nMemUsageAtInit;
    OMX_U32 nMemCounterAtDeinit;
    OMX_U32 nMemUsageAtDeinit;
    OMX_POST_PROC_HeapStats tHeapStats;
    ISP_PIPE_REQUEST* pIspJob;        // 104 bytes, 64-byte aligned
    ISP_SETTINGS* pIspProcParams;     // 164 bytes, 64-byte aligned
    OMX_ISP_USER tIsp;                // hIspDrv from Loaded to Idle until Idle to Loaded
    MSP_HANDLE hSysInit;              // the imaging subsystem's bring-up, open while the component exists
    OMX_HANDLETYPE hComponent;
} OMX_VK_POST_PROC_PVTTYPE;

OMX_ERRORTYPE OMX_VK_POST_PROC_ComponentInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_VK_POST_PROC_ComponentDeInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_VK_POST_PROC_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                             OMX_PTR pCmdData);
OMX_ERRORTYPE OMX_VK_POST_PROC_DataNotify(OMX_HANDLETYPE hComponent);

}  // extern "C"
