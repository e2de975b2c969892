// What the post-processing and JPEG decoder components share of their work
// with "MSP.DRV_ISP": the memory-to-memory resizer job (its job record and
// processing-parameter record), one job run from taking the ISP to giving
// it back, and the table that turns MSP statuses into OpenMAX errors.
#pragma once
#include <stdint.h>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "isp_drv.h"
#include "msp.h"

extern "C" {

// Output format codes of the job record.
#define OMX_ISP_FMT_CBYCRY 1u
#define OMX_ISP_FMT_NV12 2u
#define OMX_ISP_FMT_ARGB 3u
#define OMX_ISP_FMT_RGB565 4u

// Sizes of the two records the components allocate (64-byte aligned).
#define OMX_ISP_JOB_SIZE 104u
#define OMX_ISP_PROC_PARAMS_SIZE 164u
#define OMX_ISP_RECORD_ALIGN 64u

// Line offsets of the tiled views.
#define OMX_ISP_TILED_LUMA_PITCH 16384u
#define OMX_ISP_TILED_CHROMA_PITCH 32768u

// An address of the tiled window's 2-D views (8, 16 and 32 bits).
OMX_BOOL OMX_ISP_IsTiled2D(const void* pAddr);

// The line offset of a W-pixel untiled output line: the line's bytes
// rounded up to a multiple of 32 (one byte a pixel for the semi-planar
// format's planes, whose chroma lines hold W bytes as well).
uint32_t OMX_ISP_LineOffset(uint8_t nFormat, uint32_t nWidth);

// The job: a CbYCrY source of nSrcW x nSrcH (two bytes a pixel, lines
// nSrcW pixels apart) resized into nDstW x nDstH of nFormat, output lines
// nLumaPitch apart, chroma lines nChromaPitch apart. The processing-
// parameter record is filled and attached to the job.
void OMX_ISP_FillJob(ISP_PIPE_REQUEST* pJob, ISP_SETTINGS* pProc, uint32_t nSrcW, uint32_t nSrcH, uint32_t nDstW,
                     uint32_t nDstH, uint8_t nFormat, uint32_t nLumaPitch, uint32_t nChromaPitch);

// One component's side of the ISP: its driver handle and the two
// semaphores that OMX_ISP_Callback posts, the grant of the ISP and the end
// of the job.
typedef struct OMX_ISP_USER {
    MSP_HANDLE hIspDrv;
    void* hGrantSem;
    void* hDoneSem;
} OMX_ISP_USER;

// Semaphores of a user (count 0); 770 when one cannot be made.
MSP_ERROR_TYPE OMX_ISP_UserCreate(OMX_ISP_USER* pUser);
// Deletes the user's semaphores (those that exist); 2 when one fails.
MSP_ERROR_TYPE OMX_ISP_UserDelete(OMX_ISP_USER* pUser);
// The callback to give "MSP.DRV_ISP" with the user as application data.
MSP_ERROR_TYPE OMX_ISP_Callback(MSP_HANDLE hMSP, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1, void* pParam2);

// One job on the user's handle: take the ISP and wait for the grant (the
// ISP may be another user's until then), register the resizer event,
// program the job, start it on {source, destination, chroma plane or 0},
// wait for its end, stop, release the ISP and remove the registration.
// Whatever fails, the ISP is released when it was taken and the
// registration removed when it was made; the status of the first failing
// step is returned.
MSP_ERROR_TYPE OMX_ISP_RunJob(OMX_ISP_USER* pUser, ISP_PIPE_REQUEST* pJob, const void* pSrc, void* pDst,
                              void* pDstChroma);

// MSP status to OpenMAX error.
OMX_ERRORTYPE OMX_ISP_MspToOmx(MSP_ERROR_TYPE tStatus);

// The buffers waiting on a port of an OpenMAX base component: 0 for a port
// that has no data I/O (disabled, or not given its first buffer yet); the
// end-of-stream warning of the count is no error.
OMX_ERRORTYPE OMX_ISP_WaitingBuffers(OMX_HANDLETYPE hComponent, OMX_U32 nPort, OMX_U32* pCount);

// The handle a component init is given: OMX_ErrorVersionMismatch for a
// version other than 1.1, OMX_ErrorBadParameter for a size other than the
// component record's, else OMX_ErrorNone.
OMX_ERRORTYPE OMX_ISP_CheckComponentHandle(const OMX_COMPONENTTYPE* pHandle);

}  // extern "C"
