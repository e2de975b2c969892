// "MSP.NODE.HS_RAWTOYUV": the high-speed pipe's raw-to-YUV node. Each raw
// burst frame goes through the ISP from memory into the circular capture
// buffer (cbuff_iss_jpege.h): the YUV frame it hands on lies at the
// buffer's frame addresses (0xD0000000), and it is handed on (data event,
// output 0) as soon as the ISP starts writing, so that its reader (the
// high-speed JPEG node) takes the frame window by window while the ISP is
// still writing it; when the pass has ended output 1 is reported with the
// second output, the port-2 size at the picture's aspect in a frame of the
// node's own, and the frame's AE/AWB statistics.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "cbuff_iss_jpege.h"
#include "isp_drv.h"
#include "msp.h"
#include "msp_pipe_mngr.h"
#include "msp_tools.h"
#include "omx_iss_cam.h"

extern "C" {

#define MSP_NODE_HS_RAWTOYUV_NO_ITEM 0xFFFFFFFFu

// The eleven offsets that follow the format word of the open record.
enum {
    MSP_NODE_HS_RAWTOYUV_SLOT_OWNER = 0,
    MSP_NODE_HS_RAWTOYUV_SLOT_OWNER_COPY = 1,
    MSP_NODE_HS_RAWTOYUV_SLOT_RAW = 2,        // the raw input frame
    MSP_NODE_HS_RAWTOYUV_SLOT_YUV = 3,        // the YUV frame in the circular buffer (kind 3)
    MSP_NODE_HS_RAWTOYUV_SLOT_SECOND = 4,
    MSP_NODE_HS_RAWTOYUV_SLOT_COMPONENT = 5,
    MSP_NODE_HS_RAWTOYUV_SLOT_FURTHER = 6,
    // (7: the JPEG node's output frame entry)
    MSP_NODE_HS_RAWTOYUV_SLOT_AEWB = 8,       // the 3A node's AE/AWB statistics record
    MSP_NODE_HS_RAWTOYUV_SLOT_AF = 9,         // and its AF record
    MSP_NODE_HS_RAWTOYUV_SLOTS = 11,
};

#define MSP_NODE_HS_RAWTOYUV_FILTER_BYTES 100744u
#define MSP_NODE_HS_RAWTOYUV_AEWB_BYTES 156672u    // the ISP's AE/AWB output, and its unpacked records
#define MSP_NODE_HS_RAWTOYUV_WINDOW_LINES 16u     // lines a window when the configuration gives none
#define MSP_NODE_HS_RAWTOYUV_LINES_WORD 0x1CBCu   // the configuration's lines-a-window word
#define MSP_NODE_HS_RAWTOYUV_PASS_WAIT_MS 4000u   // the longest wait for a pass's end (board time)
#define MSP_NODE_HS_RAWTOYUV_GRANT_WAIT_MS 2000u  // the longest wait for the ISP (board time)
#define MSP_NODE_HS_RAWTOYUV_AF_BYTES 213360u      // the ISP's AF output
// Words of the system settings the alternate configuration writes.
#define MSP_NODE_HS_RAWTOYUV_CBUFF_WORD 0x1CC4u   // the circular-buffer object of the pass
#define MSP_NODE_HS_RAWTOYUV_CROP_NODE 0x1CC8u    // the crop result's node and its {x, y, width, height}
#define MSP_NODE_HS_RAWTOYUV_CROP_RESULT 0x1CD0u
#define MSP_NODE_HS_RAWTOYUV_READ_RATE_NODE 0x1D60u
#define MSP_NODE_HS_RAWTOYUV_READ_RATE_WORD 0x1D90u  // the ISP's clock figure for the crop

// The read of a crop from memory, against the crop's place: it starts
// 32 pixels left of and 2 lines above it and ends 6 lines below it and 12
// pixels before its right end (the read is width + 20 pixels wide).
#define MSP_NODE_HS_RAWTOYUV_READ_LEFT 32u
#define MSP_NODE_HS_RAWTOYUV_READ_TOP 2u
#define MSP_NODE_HS_RAWTOYUV_READ_BOTTOM 6u
#define MSP_NODE_HS_RAWTOYUV_READ_SHORT 12u

// The pass's crop of the raw frame: the port-5 picture's aspect fitted
// into the raw frame (alignment 16); a crop starting at line 0 starts at
// line 2 and is two lines shorter.
typedef struct MSP_NODE_HS_RAWTOYUV_CROP {
    uint32_t x, y, width, height;
} MSP_NODE_HS_RAWTOYUV_CROP;
// The second output's size: the port-2 output size fitted to the aspect of
// the port-5 picture (alignment 32): out {width, height}.
void MSP_NODE_HS_RAWTOYUV_SecondSize(uint32_t nBoxWidth, uint32_t nBoxHeight, uint32_t nPictureWidth,
                                     uint32_t nPictureHeight, uint32_t aOut[2]);
void MSP_NODE_HS_RAWTOYUV_Crop(uint32_t nRawWidth, uint32_t nRawHeight, uint32_t nOutWidth, uint32_t nOutHeight,
                               MSP_NODE_HS_RAWTOYUV_CROP* pCrop);

typedef struct MSP_NODE_HS_RAWTOYUV_PRIVATE {
    MSP_HANDLE hSelf;
    MSP_HANDLE hSysInit;
    MSP_HANDLE hIsp;
    MSP_APPCBPARAM_TYPE tIspCallback;
    void* hDone;                   // the pass's end
    void* hGrant;                  // the ISP given to the node
    CBUFF_ISS_JPEGE_OBJ* pCbuff;
    uint8_t aFormat[4];            // main format twice, second format twice
    uint32_t aSlots[MSP_NODE_HS_RAWTOYUV_SLOTS];
    AIBH_BUFFER_ALLOC* pAlloc;
    TOOLS_MEM_DESC tMem;
    void* pFilters;
    uint8_t bStarted;
    uint8_t bConfigured;
    BUFMGR_FRAME tYuv;             // the YUV frame template (planes in the circular buffer)
    MSP_NODE_HS_RAWTOYUV_CROP tCrop;
    // The second output (resizer B): the port-2 output size fitted to the
    // picture's aspect, in the second format byte's format, into a frame of
    // the node's own; none for a zero size.
    uint8_t nSecondFormat;
    uint32_t aSecond[2];
    uint32_t aSecondAt[2];         // its place in a component frame
    uint32_t nSecondStride;
    // The AE/AWB statistics of the frame, when the ISP parameter record's
    // AE/AWB settings are enabled: the ISP's output and the unpacked 5-word
    // records; published as a 20-byte record {x, y, width, height, records}
    // of the grid in the raw frame's crop.
    void* pAewbRaw;
    void* pAewb;
    uint8_t bAewb;
    ISP_PIPE_REQUEST tPath;
    volatile uint32_t nWant;       // ISP completions still awaited
    uint32_t nReleases;
    uint32_t nFrames;              // passes run
    uint32_t nTimeouts;            // passes that did not end in time
    // The AF statistics buffer (start to stop), published with the AE/AWB
    // record when the ISP parameter record's AF settings are enabled.
    void* pAf;
    uint8_t bAf;
    uint8_t bFiltersLoaded;        // the filter tables went to the ISP since start
    // The alternate configuration: the generation seen, the crop result's
    // and the port-2 output's and port-5 picture's change counters.
    uint8_t bAltSeen;
    uint32_t nAltGeneration;
    uint32_t nCropCounter;
    uint32_t nPort2Counter, nPort5Counter;
    uint8_t bFillReset;
    // The component frame as the second output (the node owns its item):
    // filled black once (frames already filled are in the list).
    uint8_t bOwnSecond;
    uint8_t bSdma;
    TOOLS_SDMA_PARAMS tSdma;
    TOOLS_SDMA_LIST* pFilled;
    uint32_t nBlackFills;
} MSP_NODE_HS_RAWTOYUV_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_HS_RAWTOYUV_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_HS_RAWTOYUV_IspCallback(MSP_HANDLE h, void* pApp, MSP_EVENT_TYPE ev, void* p1, void* p2);

}  // extern "C"
