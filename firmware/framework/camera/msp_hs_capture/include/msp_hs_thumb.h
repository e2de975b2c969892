// "MSP.NODE.HS_THUMB" (instance "CapHS_ISP_Thumb"): the high-speed pipe's
// thumbnail node. One ISP memory pass resizes the frame it gets into the
// port-3 picture (a frame of its own for a coded port 3, else the
// component's frame) and a thumbnail of the capture's aspect fitted into
// 320 x 240; with port 3 off (format 0) the set goes on untouched.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "isp_drv.h"
#include "msp.h"
#include "msp_pipe_mngr.h"
#include "msp_tools.h"
#include "omx_iss_cam.h"

extern "C" {

#define MSP_NODE_HS_THUMB_NO_ITEM 0xFFFFFFFFu

// The open record's offsets 1 to 7 (its first word is the format word).
enum {
    MSP_NODE_HS_THUMB_SLOT_OWNER = 0,
    MSP_NODE_HS_THUMB_SLOT_OWNER_COPY = 1,
    MSP_NODE_HS_THUMB_SLOT_INPUT = 2,        // the frame to resize
    MSP_NODE_HS_THUMB_SLOT_FULL = 3,         // the full-size output
    MSP_NODE_HS_THUMB_SLOT_COMPONENT = 4,    // the component's frame
    MSP_NODE_HS_THUMB_SLOT_THUMB = 5,        // the thumbnail (kind 3)
    MSP_NODE_HS_THUMB_SLOT_EXTRA = 6,
    MSP_NODE_HS_THUMB_SLOTS = 7,
};

#define MSP_NODE_HS_THUMB_BOX_WIDTH 320u
#define MSP_NODE_HS_THUMB_BOX_HEIGHT 240u
#define MSP_NODE_HS_THUMB_PASS_WAIT_MS 1000u
#define MSP_NODE_HS_THUMB_GRANT_WAIT_MS 2000u   // the longest wait for the ISP (board time)

// The thumbnail's format and line stride by the node's second format
// byte for a thumbnail w pixels wide: 2 NV12 (stride w rounded up to 32),
// 13 and 0 4:2:2 (2 w rounded up to 32), any other byte no thumbnail
// (format 0) with the 4:2:2 stride.
void MSP_NODE_HS_THUMB_ThumbFormat(uint8_t nByte, uint32_t nWidth, uint8_t* pFormat, uint32_t* pStride);

typedef struct MSP_NODE_HS_THUMB_PRIVATE {
    MSP_HANDLE hSelf;
    MSP_HANDLE hSysInit;
    MSP_HANDLE hIsp;
    MSP_APPCBPARAM_TYPE tIspCallback;
    void* hDone;
    void* hGrant;                  // the ISP given to the node
    uint8_t aFormat[4];
    uint32_t aSlots[MSP_NODE_HS_THUMB_SLOTS];
    AIBH_BUFFER_ALLOC* pAlloc;
    uint8_t bStarted;
    uint8_t bOwnFull;              // the full-size output is the node's own frame
    uint8_t nThumbFormat;
    uint32_t aIn[2];               // the input's size
    uint32_t aFull[2];             // the full-size output's size
    uint32_t aThumb[2];            // the thumbnail's size
    ISP_PIPE_REQUEST tPath;
    ISP_SETTINGS tSettings;        // the passes' own: the IPIPE bypassed, nothing else changed
    volatile uint32_t nWant;
    uint32_t nReleases;
    uint32_t nPasses;
} MSP_NODE_HS_THUMB_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_HS_THUMB_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_HS_THUMB_IspCallback(MSP_HANDLE h, void* pApp, MSP_EVENT_TYPE ev, void* p1, void* p2);

}  // extern "C"
