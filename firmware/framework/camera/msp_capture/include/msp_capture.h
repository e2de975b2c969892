// The still-capture pipe nodes. "MSP.NODE.CAPTURE_DF" (instance
// "CapDarkFrmSubs") runs the raw frame the capture node published once more
// through the ISP from memory into a new raw frame of the same geometry,
// which replaces the input in its slot, with the ISP's histogram beside it.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "isp_drv.h"
#include "msp.h"
#include "msp_pipe_mngr.h"
#include "msp_tools.h"
#include "omx_iss_cam.h"

extern "C" {

#define MSP_NODE_CAPTURE_NO_ITEM 0xFFFFFFFFu

// Slots of the dark-frame node (its 8 offsets into the buffer set).
enum {
    MSP_NODE_CAPTURE_DF_SLOT_OWNER = 0,
    MSP_NODE_CAPTURE_DF_SLOT_OWNER_COPY = 1,   // an OWNER_DATA: its ISP parameter record
    MSP_NODE_CAPTURE_DF_SLOT_RAW = 2,          // input and output raw frame (kind 3)
    MSP_NODE_CAPTURE_DF_SLOT_SECONDARY = 3,
    MSP_NODE_CAPTURE_DF_SLOT_AEWB = 4,         // {x, y, width, height, buffer}
    MSP_NODE_CAPTURE_DF_SLOT_AF = 5,
    MSP_NODE_CAPTURE_DF_SLOT_STATUS = 6,       // 1024-byte histogram (kind 6)
    MSP_NODE_CAPTURE_DF_SLOT_INFO = 7,
    MSP_NODE_CAPTURE_DF_SLOTS = 8,
};

// The start record of the capture nodes.
typedef struct MSP_NODE_CAPTURE_START {
    OWNER_DATA* pOwner;
    void* pFrameRegion;   // FRAME_MEMORY_REGION
    void* hSmallHeap;
} MSP_NODE_CAPTURE_START;

#define MSP_NODE_CAPTURE_STATUS_BYTES 1024u
#define MSP_NODE_CAPTURE_PASS_WAIT_MS 1000u   // longest wait for a memory pass

typedef struct MSP_NODE_CAPTURE_DF_PRIVATE {
    MSP_HANDLE hSelf;
    BUFMGR_FRAME* pOutput;      // made by config, published by process
    void* pSet;                 // the buffer set of the current call
    void* hDone;
    MSP_HANDLE hIsp;
    MSP_HANDLE hSysInit;
    MSP_APPCBPARAM_TYPE tIspCallback;
    AIBH_BUFFER_ALLOC* pAlloc;
    TOOLS_MEM_DESC tMem;
    uint32_t aSlots[MSP_NODE_CAPTURE_DF_SLOTS];
    uint8_t bOwned;             // the ISP is this node's between config and the pass's end
    // The processing descriptor config points the ISP parameter record at.
    IPIPE_HIST_SETTINGS tModule;
    IPIPE_HIST_REGION aWindow[4];
    uint8_t aPair[2];
    uint8_t aBlock[4];
} MSP_NODE_CAPTURE_DF_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_CAPTURE_DF_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_CAPTURE_DF_IspCallback(MSP_HANDLE hIsp, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1,
                                               void* pParam2);

}  // extern "C"
