// The video pipe node "MSP.NODE.VIDEO": the head of the preview and video
// pipes. It owns the sensor-to-memory path and the ISP for one camera: each
// process call waits for the camera firmware's next raw frame, lets the
// pacer decide whether the frame is wanted, runs the ISP once from memory
// on it and publishes the main frame, the face-detection frame, the H3A
// statistics, the boxcar, the row and column sums, the histogram and the
// frame's exposure report in the buffer set, then raises its two data
// events (output 1, then output 0).
//
// Also the node's window computations, pacing, load ratio and crops, which
// the two-camera node "MSP.NODE.VIDEO_STEREO" shares.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "camera_fw.h"
#include "isp_drv.h"
#include "iss_inc.h"
#include "msp.h"
#include "msp_pipe_mngr.h"
#include "msp_tools.h"
#include "omx_iss_cam.h"

extern "C" {

#define MSP_NODE_VIDEO_ITEMS 13u
#define MSP_NODE_VIDEO_NO_ITEM 0xFFFFFFFFu

// Item roles (positions in the node parameter record after its four bytes).
enum {
    MSP_NODE_VIDEO_ITEM_OWNER = 0,
    MSP_NODE_VIDEO_ITEM_OWNER_COPY = 1,
    MSP_NODE_VIDEO_ITEM_MAIN = 2,
    MSP_NODE_VIDEO_ITEM_COMPONENT = 3,
    MSP_NODE_VIDEO_ITEM_FACE = 4,
    MSP_NODE_VIDEO_ITEM_SECONDARY = 5,
    MSP_NODE_VIDEO_ITEM_AEWB = 6,
    MSP_NODE_VIDEO_ITEM_AF = 7,
    MSP_NODE_VIDEO_ITEM_SUMS = 8,      // row and column sums (kind 10)
    MSP_NODE_VIDEO_ITEM_STATUS = 9,    // 256-bin histogram of region 0 (kind 6)
    MSP_NODE_VIDEO_ITEM_BOXCAR = 10,   // kind 9
    MSP_NODE_VIDEO_ITEM_UNUSED = 11,
    MSP_NODE_VIDEO_ITEM_TIME = 12,     // exposure report {exposure us, gain step, frame}
};

// The node parameter record: four bytes, then 13 item offsets.
typedef struct MSP_NODE_VIDEO_PARAMS {
    uint8_t nMainFormat;   // 0: from the system configuration
    uint8_t nFaceFormat;   // 0 means 13
    uint8_t bCrop;         // cut the main output from the crop rectangle, fill new buffers black
    uint8_t b2D;           // a main frame in 2-D memory is written through a view
    uint32_t aItems[MSP_NODE_VIDEO_ITEMS];
} MSP_NODE_VIDEO_PARAMS;

// What the start command's node context points to (the use case's
// owner-data cell and the two words after it).
typedef struct MSP_NODE_VIDEO_START {
    OWNER_DATA* pOwner;
    void* pFrameRegion;   // FRAME_MEMORY_REGION: its allocator record
    void* hSmallHeap;
} MSP_NODE_VIDEO_START;

// The record of an exposure report or a statistics grid.
typedef struct MSP_NODE_VIDEO_STATS_RECORD {
    int32_t nX, nY, nWidth, nHeight;
    void* pBuffer;
} MSP_NODE_VIDEO_STATS_RECORD;
#define MSP_NODE_VIDEO_NO_REPORT 0xDADACECEu

// The boxcar descriptor (24 bytes).
typedef struct MSP_NODE_VIDEO_BOXCAR_DESC {
    void* pBuffer;
    uint32_t nZero0;
    uint32_t nWidth;
    uint32_t nZero1;
    uint32_t nHeight;
    uint8_t nOne;
    uint8_t nBlock;
    uint8_t nFormat;
    uint8_t nPad;
} MSP_NODE_VIDEO_BOXCAR_DESC;

// The H3A window record both window computations write.
typedef struct MSP_NODE_VIDEO_H3A_WINDOWS {
    uint8_t bHalved;
    uint16_t nFixed0, nFixed1, nFixed2;
    uint16_t nWinWidth, nWinHeight;
    uint16_t nHStart, nVStart;
    uint16_t nHCount, nVCount;
    uint16_t nHIncr, nVIncr;
} MSP_NODE_VIDEO_H3A_WINDOWS;

// Work buffer sizes.
#define MSP_NODE_VIDEO_FILTER_BYTES 100744u
#define MSP_NODE_VIDEO_AEWB_BYTES 17408u
#define MSP_NODE_VIDEO_AF_BYTES 213360u
#define MSP_NODE_VIDEO_WAIT_MS 1000u   // longest wait for the ISP's completion

// The ISP's input margins on a raw frame: the first pixel it resizes and
// the columns and lines its read-out takes beyond what it resizes.
#define MSP_NODE_VIDEO_MARGIN_LEFT 32u
#define MSP_NODE_VIDEO_MARGIN_RIGHT 2u
#define MSP_NODE_VIDEO_MARGIN_TOP 2u
#define MSP_NODE_VIDEO_MARGIN_BOTTOM 6u

// A raw frame pair: the frame and its two-line companion.
typedef struct MSP_NODE_VIDEO_RAW_PAIR {
    BUFMGR_FRAME* pFrame;
    BUFMGR_FRAME* pLines;
} MSP_NODE_VIDEO_RAW_PAIR;

typedef struct MSP_NODE_VIDEO_PRIVATE {
    MSP_HANDLE hSelf;
    MSP_HANDLE hIsp;
    MSP_HANDLE hSysInit;
    MSP_HANDLE hCamera;
    MSP_APPCBPARAM_TYPE tIspCallback;
    MSP_NODE_VIDEO_PARAMS tParams;
    uint8_t nInputFormat[2];
    uint8_t bOwnOutput;
    uint8_t bFirstConfig;
    uint8_t bFiltersLoaded;
    uint8_t bFillReset;
    uint8_t bStarted;
    uint8_t bIspStopped;
    uint8_t nExposureCode;
    uint8_t nSensorCode;
    uint8_t nCropAlign;
    uint32_t nAltGeneration;
    uint32_t nPort2Counter;
    uint32_t nPort5Counter;
    OWNER_DATA* pOwner;
    AIBH_BUFFER_ALLOC* pAlloc;
    TOOLS_MEM_DESC tMem;
    // The camera: its state record and configuration, the window record.
    CAMERA_API_STATE tCamState;
    CAMERA_API_CONFIG tCamConfig;
    uint32_t aWindowRecord[64];
    uint32_t aFrames[2];
    uint32_t aLines[2];
    MSP_NODE_VIDEO_RAW_PAIR aRaw[2];
    // The ISP: its pipeline request, the crop.
    ISP_PIPE_REQUEST tPath;
    ISS_INC_RECT tCrop;            // on the raw frame, what the ISP resizes
    uint32_t aOutSize[2];          // main output width, height (the frame's window)
    // The picture the resizer writes at the main frame's window origin: the
    // port's size. A filter's padding of the port-2 frame properties widens
    // the frame, not the picture: its columns right of the picture and
    // lines below it are margins that repeat the picture's last column and
    // line.
    uint32_t aPicSize[2];
    uint32_t aFaceSize[2];         // fitted face-detection size
    uint32_t nMainFormat;          // frame format of an own main frame
    uint8_t bTwoDPath;
    // Work buffers.
    void* pFilters;
    void* pAewbRaw;
    void* pAewbUnpacked;
    void* pAf;
    // Per frame.
    IPIPE_HIST_SETTINGS tModule;
    IPIPE_HIST_REGION aModuleWindow[4];
    uint8_t aModuleFixed[4];
    IPIPE_BOXCAR_SETTINGS tBoxcar;
    IPIPE_ROWCOL_SETTINGS tSums;
    uint32_t aSumSizes[2];
    uint8_t bSums;
    // Completion.
    uint32_t nWaitMask;   // changed by the ISP events between kernel calls
    void* hFrameDone;
    void* hStatsDone;
    void* pSumsBuffer;       // the buffer the statistics event copies into
    // Pacing and black fill.
    ISS_INC_PACER tPacer;
    TOOLS_SDMA_LIST* pFilled;
    TOOLS_SDMA_PARAMS tSdma;
    uint8_t bSdma;
    uint32_t nLoadRatio;
} MSP_NODE_VIDEO_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_VIDEO_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_VIDEO_STEREO_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

// The ISP driver's events (application data: the node handle).
MSP_ERROR_TYPE MSP_NODE_VIDEO_IspCallback(MSP_HANDLE hIsp, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1,
                                          void* pParam2);

// AE/AWB windows inside a frame window {x, y, width, height} (y raised to 2
// in the caller's window too) for {horizontal, vertical} counts: 1 (nothing
// written) for a null pointer, more than 36 across or 128 down, or counts
// and sizes that leave nothing to divide; else 0.
uint32_t MSP_NODE_VIDEO_AewbWindows(int32_t aWindow[4], MSP_NODE_VIDEO_H3A_WINDOWS* pOut, const uint32_t aCounts[2]);
// AF paxels inside a frame window for {horizontal count, vertical count,
// horizontal Q8 fraction, vertical Q8 fraction}, clamped in place: 1 for a
// null pointer or an empty window, else 0.
uint32_t MSP_NODE_VIDEO_AfPaxels(const int32_t aWindow[4], MSP_NODE_VIDEO_H3A_WINDOWS* pOut, int32_t aParams[4]);

void MSP_NODE_VIDEO_PaceInit(ISS_INC_PACER* pState, int64_t nTime, int64_t nHalfPeriod, int64_t nRate);
uint32_t MSP_NODE_VIDEO_PaceFrame(ISS_INC_PACER* pState, int64_t nTime);

// The ISP read rate in per mille for an input of width x height at the
// clock (Hz) for a limit: 1000 when the frame needs less than nine tenths.
uint32_t MSP_NODE_VIDEO_IspLoadPermille(uint32_t nWidth, uint32_t nHeight, uint32_t nClockHz, uint32_t nPrevRatio,
                                        uint32_t nLimit);

// The crop the node cuts from a sensor frame of width x height: the largest
// window of the output's aspect (alignment a), narrowed by the digital zoom
// (16.16, 0 as 1.0) about the centre plus the zoom offsets, inside the ISP's
// margins. Empty for a zero size.
void MSP_NODE_VIDEO_ComputeCrop(uint32_t nSensorWidth, uint32_t nSensorHeight, uint32_t nOutWidth,
                                uint32_t nOutHeight, uint32_t nAlign, uint32_t nZoomH, uint32_t nZoomV,
                                int32_t nOffsetX, int32_t nOffsetY, ISS_INC_RECT* pCrop);

void MSP_NODE_VIDEO_MergeMasks(ISS_INC_UPDATE_FLAGS* pTarget, const ISS_INC_UPDATE_FLAGS* pNew,
                               const ISS_INC_UPDATE_FLAGS* pPrevious);
void MSP_NODE_VIDEO_CopyMasks(ISS_INC_UPDATE_FLAGS* pTarget, const ISS_INC_UPDATE_FLAGS* pSource);

// The ISP pipeline request of a crop on a raw frame of the given pitch:
// the input size, the zoom factors and centre offsets that make the ISP
// resize exactly the crop.
void MSP_NODE_VIDEO_CropRequest(const ISS_INC_RECT* pCrop, uint32_t nRawWidth, uint32_t nRawHeight,
                                ISP_PIPE_REQUEST* pPath);

// ---- "MSP.NODE.VIDEO_STEREO" ----------------------------------------------------------------

#define MSP_NODE_VIDEO_STEREO_ITEMS 19u

// Item roles of the two-camera node (positions after its format bytes and
// unused word); left then right.
enum {
    MSP_NODE_VIDEO_STEREO_ITEM_OWNER = 0,
    MSP_NODE_VIDEO_STEREO_ITEM_OWNER_COPY = 1,   // its first ISP record the left camera's, its second the right's
    MSP_NODE_VIDEO_STEREO_ITEM_MAIN = 2,         // 2 left, 3 right
    MSP_NODE_VIDEO_STEREO_ITEM_COMPONENT = 4,    // 4, 5
    MSP_NODE_VIDEO_STEREO_ITEM_FACE = 6,         // 6, 7
    MSP_NODE_VIDEO_STEREO_ITEM_AEWB = 8,         // 8, 9
    MSP_NODE_VIDEO_STEREO_ITEM_AF = 10,          // 10, 11
    MSP_NODE_VIDEO_STEREO_ITEM_SUMS = 12,        // 12, 13: row and column sums (kind 10)
    MSP_NODE_VIDEO_STEREO_ITEM_STATUS = 14,      // 14, 15: 256-bin histogram of region 0 (kind 6)
    MSP_NODE_VIDEO_STEREO_ITEM_UNUSED = 16,
    MSP_NODE_VIDEO_STEREO_ITEM_TIME = 17,        // 17, 18: exposure report
};

// The two-camera node's parameter record: two format bytes (face-detection
// 0 means 13), two bytes and a word not used, then 19 item offsets.
typedef struct MSP_NODE_VIDEO_STEREO_PARAMS {
    uint8_t nMainFormat;
    uint8_t nFaceFormat;
    uint8_t aUnused[2];
    uint32_t nUnused;
    uint32_t aItems[MSP_NODE_VIDEO_STEREO_ITEMS];
} MSP_NODE_VIDEO_STEREO_PARAMS;

// What the node keeps for each camera (0 left, 1 right).
typedef struct MSP_NODE_VIDEO_STEREO_CAMERA {
    MSP_NODE_VIDEO_RAW_PAIR aRaw[2];
    uint32_t aFrames[2];
    uint32_t aLines[2];
    void* pAewbUnpacked;           // this camera's AE/AWB records, unpacked after its pass
    void* pAf;
    ISP_PIPE_REQUEST tPath;
    IPIPE_ROWCOL_SETTINGS tSums;
    uint32_t aSumSizes[2];
    void* pSumsBuffer;             // where the statistics event copies this camera's sums
    uint32_t nExposureWord;        // the right camera's pair (the left's is OWNER_DATA's)
    uint32_t nGainWord;
} MSP_NODE_VIDEO_STEREO_CAMERA;

typedef struct MSP_NODE_VIDEO_STEREO_PRIVATE {
    MSP_HANDLE hSelf;
    MSP_HANDLE hIsp;
    MSP_HANDLE hSysInit;
    MSP_HANDLE hCamera;
    MSP_APPCBPARAM_TYPE tIspCallback;
    MSP_NODE_VIDEO_STEREO_PARAMS tParams;
    uint8_t bOwnOutput;
    uint8_t bFirstConfig;
    uint8_t bFiltersLoaded;
    uint8_t bStarted;
    uint8_t bIspStopped;
    uint8_t nExposureCode;
    uint8_t nSensorCode;
    uint8_t nCamera;               // the camera of the ISP pass running (0 or 1)
    uint32_t nAltGeneration;
    OWNER_DATA* pOwner;
    AIBH_BUFFER_ALLOC* pAlloc;
    TOOLS_MEM_DESC tMem;
    CAMERA_API_STATE tCamState;
    CAMERA_API_CONFIG tCamConfig;
    uint32_t aWindowRecord[64];
    MSP_NODE_VIDEO_STEREO_CAMERA aCam[2];
    ISS_INC_RECT tCrop;            // on each raw frame, what the ISP resizes
    uint32_t aOutSize[2];
    uint32_t nMainFormat;
    void* pFilters;
    void* pAewbRaw;                // the ISP's AE/AWB output, used by the two passes in turn
    ISP_PIPE_REQUEST tLastPath;    // the pipeline request the ISP has
    IPIPE_HIST_SETTINGS tModule;
    IPIPE_HIST_REGION aModuleWindow[4];
    uint8_t aModuleFixed[4];
    uint32_t nWaitMask;
    void* hFrameDone;
    ISS_INC_PACER tPacer;
} MSP_NODE_VIDEO_STEREO_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_VIDEO_STEREO_IspCallback(MSP_HANDLE hIsp, void* pAppData, MSP_EVENT_TYPE tEvent,
                                                 void* pParam1, void* pParam2);
// The crop of each camera's raw frame of width x height: the one-camera
// crop (MSP_NODE_VIDEO_ComputeCrop, alignment 16) for the port-2 output size
// (one view's size), the digital zoom and the zoom offsets of the system
// configuration.
void MSP_NODE_VIDEO_STEREO_ComputeCrop(uint32_t nRawWidth, uint32_t nRawHeight, const uint8_t* pSys,
                                       ISS_INC_RECT* pCrop);
// One camera's two raw frame pairs released and freed (the walk of
// MSP_NODE_VIDEO_ReleaseFramePairs).
MSP_ERROR_TYPE MSP_NODE_VIDEO_STEREO_FreeRawFramesLeft(MSP_NODE_VIDEO_STEREO_PRIVATE* pNode);
MSP_ERROR_TYPE MSP_NODE_VIDEO_STEREO_FreeRawFramesRight(MSP_NODE_VIDEO_STEREO_PRIVATE* pNode);

// The node's held raw frames: for each of the two pairs, each frame record
// is released (BufMgr_ReleaseFrame with the node's allocator record) and
// freed, its pointer and its address word (aFrames, aLines) cleared. The
// first failing release is traced and stops the walk (its status; the
// frame stays held); 514 for a null block.
MSP_ERROR_TYPE MSP_NODE_VIDEO_ReleaseHeldFrames(MSP_NODE_VIDEO_PRIVATE* pNode);
// The same walk over one camera's pairs and address words.
MSP_ERROR_TYPE MSP_NODE_VIDEO_ReleaseFramePairs(MSP_NODE_VIDEO_RAW_PAIR aPairs[2], uint32_t aFrames[2],
                                                uint32_t aLines[2], AIBH_BUFFER_ALLOC* pAlloc);

// The rotation step of a node that writes a 2-D frame through an oriented
// view: the node's state word (1 when set up for it), its orientation word
// (bits 0-1 the rotation code 0-3, bit 2 flips the mirror-x choice, bit 3
// the mirror-y choice) and its 2-D buffer set-up, which takes the view's
// plane addresses {luma, chroma or all ones} and the view's width and height.
typedef MSP_ERROR_TYPE (*MSP_NODE_VIDEO_VIEW_SETUP)(void* pContext, const uint32_t aPlanes[2], uint32_t nWidth,
                                                    uint32_t nHeight);
typedef struct MSP_NODE_VIDEO_ROTATION {
    uint32_t nState;
    uint32_t nOrientation;
    MSP_NODE_VIDEO_VIEW_SETUP pfSetup;
    void* pSetupContext;
} MSP_NODE_VIDEO_ROTATION;
// The view {transpose, mirror x, mirror y} of an orientation word: code 0
// none, 1 transpose and mirror x, 2 mirror x and mirror y, 3 transpose and
// mirror y; bits 2 and 3 then flip the mirror choices.
PARQET_VIEW_FLAGS MSP_NODE_VIDEO_OrientationView(uint32_t nOrientation);
// Converts the frame's plane addresses into that view (parqet_oriented_address,
// the address's own container mode, window bits cleared; luma nWidth x
// nHeight elements, the interleaved chroma of a 4:2:0 frame nWidth / 2 x
// nHeight / 2) and hands them with the view's size (width and height swapped
// when transposed) to the set-up, whose status it returns. 514 for a null
// handle, 258 without a frame or a set-up, 1282 when the state word is not
// 1, 2 for a plane the view cannot address (the set-up is not called).
MSP_ERROR_TYPE MSP_NODE_VIDEO_RotateFrame(MSP_NODE_VIDEO_ROTATION* hRotation, const BUFMGR_FRAME* pFrame);

}  // extern "C"
