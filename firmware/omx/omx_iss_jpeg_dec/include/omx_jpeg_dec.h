// The JPEG decoder component "OMX.VK.CORVAN1.IMAGE.JPEGD": baseline JPEG
// images, one per input buffer, decoded by "MSP.JPEGDEC" on the still-image
// coprocessor into the whole output buffer (converted and resized by the
// image signal processor when the output port asks for another size or
// colour) or into one band of MCU rows per output buffer (slice mode).
#pragma once
#include "OMX_Component.h"
#include "OMX_Image.h"
#include "OMX_VK_Video.h"
#include "msp_buffer.h"
#include "omx_base.h"
#include "omx_base_dio_plugin.h"
#include "omx_isp_job.h"

extern "C" {

#define OMX_JPEG_DEC_COMPONENT_NAME "OMX.VK.CORVAN1.IMAGE.JPEGD"
#define OMX_JPEG_DEC_TASK_NAME "JpegDecoder"
#define OMX_JPEG_DEC_STACK_SIZE 0x10000u
#define OMX_JPEG_DEC_TASK_PRIORITY 10u
#define OMX_JPEG_DEC_NUM_PORTS 2u
#define OMX_JPEG_DEC_INPUT_PORT 0u
#define OMX_JPEG_DEC_OUTPUT_PORT 1u
#define OMX_JPEG_DEC_HELD_INPUTS 3u

OMX_DIO_DECLARE_HEADERCOPY(OMX_JPEG_DEC_HeaderCopy, 4);

typedef struct OMX_VK_JPEG_DEC_PVTTYPE {
    OMX_BASE_ComPvt tBase;
    OMX_IMAGE_PARAM_PORTFORMATTYPE tPortFormat[OMX_JPEG_DEC_NUM_PORTS];
    OMX_VK_PARAM_JPEGDEC_SLICEMODE tSliceMode;
    OMX_U8 bEosPending;
    OMX_U8 bImageOpen;
    OMX_U32 nHeldInputs;
    OMX_U32 nSliceIndex;
    OMX_U32 nSliceCount;
    OMX_JPEG_DEC_HeaderCopy tHeldInputs[OMX_JPEG_DEC_HELD_INPUTS];
    OMX_PARAM_COMPONENTROLETYPE tRole;
    MSP_HANDLE hMspJpegDec;
    MSP_APPCBPARAM_TYPE tMspCb;
    OMX_U8 bWholeImage;
    OMX_VK_PARAM_JPEGDEC_REGION tRegion;
    MSP_HANDLE hSysInit;   // the imaging subsystem's bring-up, open while the component exists
    OMX_ISP_USER tIsp;     // a conversion's ISP driver handle and semaphores
} OMX_VK_JPEG_DEC_PVTTYPE;

OMX_ERRORTYPE OMX_VK_JPEG_DEC_ComponentInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_VK_JPEG_DEC_ComponentDeInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_VK_JPEG_DEC_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pParam);
OMX_ERRORTYPE OMX_VK_JPEG_DEC_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pParam);
OMX_ERRORTYPE OMX_VK_JPEG_DEC_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig);
OMX_ERRORTYPE OMX_VK_JPEG_DEC_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig);
OMX_ERRORTYPE OMX_VK_JPEG_DEC_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                            OMX_PTR pCmdData);
OMX_ERRORTYPE OMX_VK_JPEG_DEC_DataNotify(OMX_HANDLETYPE hComponent);
MSP_ERROR_TYPE OMX_VK_JPEG_DEC_MSP_callback(MSP_HANDLE hMSP, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1,
                                            void* pParam2);

// The output buffer size for a width, height and colour format (0 for a
// format the decoder cannot give).
OMX_U32 OMX_VK_JPEG_DEC_CalcOutBufSize(OMX_U32 nWidth, OMX_U32 nHeight, OMX_COLOR_FORMATTYPE eColor);
// A decoded picture (w x h CbYCrY at pSrc) converted by the ISP into a W x H
// picture of colour C at pDst; an MSP status.
MSP_ERROR_TYPE OMX_VK_JPEG_DEC_IspConvert(OMX_VK_JPEG_DEC_PVTTYPE* p, const void* pSrc, void* pDst, OMX_U32 w,
                                          OMX_U32 h, OMX_U32 W, OMX_U32 H, OMX_COLOR_FORMATTYPE C);

}  // extern "C"
