// The still-capture pipe nodes. "MSP.NODE.CAPTURE" (instance "CapRawImg")
// takes a capture sequence of one or more sensor frames, each with its own
// exposure, gain and flash settings, follows it through the camera's and
// the ISP's events, collects the frames' AE/AWB statistics and publishes the
// last raw frame with its boxcar, statistics and histogram.
// "MSP.NODE.CAPTURE_DF" (instance
// "CapDarkFrmSubs") runs the raw frame the capture node published once more
// through the ISP from memory into a new raw frame of the same geometry,
// which replaces the input in its slot, with the ISP's histogram beside it.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "camera_fw.h"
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
    void* hSmallHeap;     // the use case's small heap: a tiled heap of the memory manager (MemMgr_HeapHandle)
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

// ---- MSP.NODE.CAPTURE -------------------------------------------------------------------

// Slots of the capture node (its 10 offsets into the buffer set).
enum {
    MSP_NODE_CAPTURE_SLOT_OWNER = 0,
    MSP_NODE_CAPTURE_SLOT_OWNER_COPY = 1,   // MSP_NODE_CAPTURE_SET_COPY
    MSP_NODE_CAPTURE_SLOT_RAW = 2,          // the raw frame (kind 3)
    MSP_NODE_CAPTURE_SLOT_SECONDARY = 3,
    MSP_NODE_CAPTURE_SLOT_AEWB = 4,         // {grid rectangle, 0} (kind 2)
    MSP_NODE_CAPTURE_SLOT_AF = 5,           // {.., 0} (kind 2)
    MSP_NODE_CAPTURE_SLOT_STATUS = 6,       // 1024-byte histogram (kind 6)
    MSP_NODE_CAPTURE_SLOT_BOXCAR = 7,       // kind 9
    MSP_NODE_CAPTURE_SLOT_INFO = 8,
    MSP_NODE_CAPTURE_SLOT_METADATA = 9,     // {three result words} of the last sensor frame (kind 2)
    MSP_NODE_CAPTURE_SLOTS = 10,
    // The pre-flash node's list has the first 9 (no metadata slot).
    MSP_NODE_CAP_PREFLASH_SLOTS = 9,
};

// The 264-byte rows' own bits besides the camera's (camera_fw.h).
#define MSP_NODE_CAPTURE_ROW_OWN_ISP 0x8u    // the frame's own ISP settings
#define MSP_NODE_CAPTURE_ROW_AEWB 0x20u      // its AE/AWB statistics wanted
#define MSP_NODE_CAPTURE_ROW_AF 0x40u        // its AF statistics wanted
// Words of a row the node reads beyond the camera's: the frame's AE/AWB
// and AF configurations, its two ISP settings blocks and its statistics
// buffer.
#define MSP_NODE_CAPTURE_ROW_AEWB_CFG 37u   // H3A_AEWB_SETTINGS*
#define MSP_NODE_CAPTURE_ROW_AF_CFG 46u     // H3A_AF_SETTINGS*
#define MSP_NODE_CAPTURE_ROW_BLOCK0 50u     // first settings block (the frame's ISP_SETTINGS)
#define MSP_NODE_CAPTURE_ROW_BLOCK1 51u     // second settings block (IPIPE_WB_SETTINGS, copied per frame)
#define MSP_NODE_CAPTURE_ROW_STATS 52u      // the frame's unpacked statistics buffer

// One 44-byte results row of the sequence.
#define MSP_NODE_CAPTURE_RESULT_METADATA 0x1u   // word 0 / word 1: sensor metadata
#define MSP_NODE_CAPTURE_RESULT_GRAB 0x2u       // word 0: the frame is grabbed with its statistics
typedef struct MSP_NODE_CAPTURE_RESULT {
    uint32_t nWanted;
    uint32_t nDelivered;
    uint32_t nMetaState;    // 3: present
    uint32_t aWords[8];     // [0] (word 3) second result word, [5] (word 8) first
} MSP_NODE_CAPTURE_RESULT;
static_assert(sizeof(MSP_NODE_CAPTURE_RESULT) == 44, "a results row is 44 bytes");

// The capture plan of a still capture (OWNER_DATA's).
typedef OWNER_CAPTURE_PLAN MSP_NODE_CAPTURE_PLAN;

// What the set's owner-copy slot holds: the configuration record's copy
// (its ISP parameter record, its SYS_CONFIG and the capture plan).
typedef struct MSP_NODE_CAPTURE_SET_COPY {
    OWNER_DATA tOwner;
} MSP_NODE_CAPTURE_SET_COPY;

// The alternate configuration's parameter.
typedef struct MSP_NODE_CAPTURE_ALTERNATE {
    uint32_t nGeneration;
    OWNER_DATA* pConfig;
} MSP_NODE_CAPTURE_ALTERNATE;

#define MSP_NODE_CAPTURE_FILTER_BYTES 100744u
#define MSP_NODE_CAPTURE_AEWB_BYTES 156672u
#define MSP_NODE_CAPTURE_AF_BYTES 213360u
#define MSP_NODE_CAPTURE_NODE_SLOTS 160u   // registration slots of the configuration's node table
#define MSP_NODE_CAPTURE_TORCH_INTENSITY 80u

// The completion bits of a sequence.
#define MSP_NODE_CAPTURE_WAIT_CAMERA 0x1u   // the camera's end of sequence
#define MSP_NODE_CAPTURE_WAIT_GRAB 0x2u     // a grabbed frame's statistics

typedef struct MSP_NODE_CAPTURE_PRIVATE {
    MSP_HANDLE hSelf;
    uint8_t bPreflash;             // "MSP.NODE.CAP_PREFLASH": statistics only
    MSP_HANDLE hIsp;
    MSP_HANDLE hSysInit;
    MSP_HANDLE hCamera;
    MSP_APPCBPARAM_TYPE tIspCallback;
    CAMERA_NOTIFY_CLIENT tCamCallback;
    CAMFW_CLIENT_RECORD tClient;
    void* hDone;
    CAMERA_API_STATE tCamState;
    CAMERA_API_CONFIG tCamConfig;
    AIBH_BUFFER_ALLOC* pAlloc;
    TOOLS_MEM_DESC tMem;
    OWNER_DATA* pOwner;
    void* pFilters;
    uint32_t aSlots[MSP_NODE_CAPTURE_SLOTS];
    uint32_t nAltGeneration;
    uint8_t bAltSeen;
    uint32_t nNodeSlot;            // registration slot in the node table
    uint8_t bStarted;
    // The sequence (set by process, advanced by the callbacks).
    MSP_NODE_CAPTURE_PLAN* pPlan;
    void* pSet;
    uint32_t nFrameIndex;
    uint32_t nCountdown;
    uint8_t bArmed;
    uint8_t bEndPending;
    uint8_t bStatusWanted;
    uint8_t nStatusByte;
    uint8_t bCameraFinished;
    volatile uint32_t nWaitBits;
    uint32_t nReleases;            // semaphore releases of the sequence
    uint32_t nGrabbed;             // ISP event 2 count (diagnostics)
    uint32_t nFrameEnds;           // ISP event 4 count
    ISP_SETTINGS* pParams;         // the ISP parameter record of the sequence
    void** apStats;                // per frame: the AE/AWB capture buffer
    IPIPE_WB_SETTINGS* aBlockCopy; // per frame: the copy of the row's second block
    BUFMGR_FRAME* pRaw;
    BUFMGR_FRAME* pLines;
    uint32_t aLines[2];            // the camera's second stream: the two-line frame's address pair
    uint32_t nLineSum;             // checksum of the embedded line the last frame report decoded
    // Exposure and gain of the camera's last frame (3A units).
    uint32_t nExposure;
    uint16_t nGain;
    IPIPE_BOXCAR_SETTINGS tBoxcar;
    IPIPE_HIST_SETTINGS tModule;
    IPIPE_HIST_REGION aModuleWindow[4];
    uint8_t aModuleFixed[4];
    ISP_PIPE_REQUEST tPath;
} MSP_NODE_CAPTURE_PRIVATE;

// The boxcar of a raw frame: block size 16 above 4096 pixels across, else
// 8; (ceil(w / block) + 1) x (ceil(h / block) + 10) x 8 bytes.
uint32_t MSP_NODE_CAPTURE_BoxcarBlock(uint32_t nWidth);
uint32_t MSP_NODE_CAPTURE_BoxcarBytes(uint32_t nWidth, uint32_t nHeight);
// The row whose exposure and gain go to the camera before the sequence:
// with the flash-control code not 1 and the single-shot byte not 2 the
// first row with the new-exposure bit (row 0 when none has it), else row 0.
uint32_t MSP_NODE_CAPTURE_ExposureRow(const CAMERA_FRAME_RECORD* pRows, uint32_t nRows, uint8_t nFlashCode,
                                      uint8_t nSingleShot, uint8_t* pModeFlag);

MSP_ERROR_TYPE MSP_NODE_CAPTURE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// "MSP.NODE.CAP_PREFLASH" (instance "CapPreFlash"): the pre-flash sequence
// of 1 to 10 frames before a flash capture; it publishes only the frames'
// statistics (the raw frame is released) and raises its data event at once,
// capturing nothing, without flash (flash-control code 1 or 5, single-shot
// byte 2, pre-flash flag 0) or for 0 or more than 10 frames.
MSP_ERROR_TYPE MSP_NODE_CAP_PREFLASH_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// Whether the pre-flash node captures anything for this request.
uint8_t MSP_NODE_CAP_PREFLASH_Captures(uint8_t nFlashCode, uint8_t nSingleShot, uint8_t bPreflash, uint32_t nFrames);
MSP_ERROR_TYPE MSP_NODE_CAPTURE_IspCallback(MSP_HANDLE hIsp, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1,
                                            void* pParam2);
uint32_t MSP_NODE_CAPTURE_CameraCallback(uint32_t zero, CAMERA_NOTIFY_RECORD* pRecord, uint32_t a, uint32_t b,
                                         uint32_t c);

// ---- MSP.NODE.CAPTURE_STEREO ------------------------------------------------------------
// The two-camera capture node (instance "StrCapRawImg"): one sequence of
// the stereo pair's shared camera firmware (camera id 1) gives a raw frame
// of each camera; the ISP runs on the left one while the sensor streams,
// then on the right one from memory, each time into the one raw AE/AWB
// buffer, which is unpacked into that camera's own buffer after its run.
// Both raw frames, both AE/AWB records, the left frame's AF record and
// both histograms are published with one data event.

// Its parameter record: a word not used, then 15 offsets of which the
// tenth is not kept (14 slots).
#define MSP_NODE_CAPTURE_STEREO_OFFSETS 15u
enum {
    MSP_NODE_CAPTURE_STEREO_SLOT_OWNER = 0,
    MSP_NODE_CAPTURE_STEREO_SLOT_OWNER_COPY = 1,   // MSP_NODE_CAPTURE_SET_COPY: both cameras' ISP records
    MSP_NODE_CAPTURE_STEREO_SLOT_RAW = 2,          // 2, 3: the raw frames (kind 3)
    MSP_NODE_CAPTURE_STEREO_SLOT_SECONDARY = 4,    // 4, 5: registration slots
    MSP_NODE_CAPTURE_STEREO_SLOT_AEWB = 6,         // 6, 7: {grid rectangle, buffer} (kind 2)
    MSP_NODE_CAPTURE_STEREO_SLOT_AF = 8,           // {grid rectangle, buffer} of the left frame (kind 2)
    MSP_NODE_CAPTURE_STEREO_SLOT_STATUS = 9,       // 9, 10: 1024-byte histograms (kind 6)
    MSP_NODE_CAPTURE_STEREO_SLOT_CALLBACK = 11,    // 11 to 13
    MSP_NODE_CAPTURE_STEREO_SLOTS = 14,
};

typedef struct MSP_NODE_CAPTURE_STEREO_PRIVATE {
    MSP_HANDLE hSelf;
    MSP_HANDLE hIsp;
    MSP_HANDLE hSysInit;
    MSP_HANDLE hCamera;
    MSP_APPCBPARAM_TYPE tIspCallback;
    CAMERA_NOTIFY_CLIENT tCamCallback;
    CAMFW_CLIENT_RECORD tClient;
    void* hDone;
    CAMERA_API_STATE tCamState;
    CAMERA_API_CONFIG tCamConfig;
    AIBH_BUFFER_ALLOC* pAlloc;
    TOOLS_MEM_DESC tMem;
    OWNER_DATA* pOwner;
    uint32_t aSlots[MSP_NODE_CAPTURE_STEREO_SLOTS];
    uint32_t nAltGeneration;
    uint8_t bAltSeen;
    // Held from start to stop.
    void* pFilters;
    void* pAewbRaw;        // the ISP's AE/AWB output, used by both runs in turn
    void* apAewb[2];       // each camera's unpacked AE/AWB records
    void* pAf;
    // The sequence (set by process, advanced by the callbacks).
    uint8_t bGrabOnFrame;  // enable the AE/AWB engine when a sensor frame comes
    uint8_t bCameraFinished;
    uint8_t nStatusByte;
    volatile uint32_t nWaitBits;
    uint32_t nReleases;
    uint32_t nSensorFrames;
    BUFMGR_FRAME* apRaw[2];
    IPIPE_HIST_SETTINGS tModule;
    IPIPE_HIST_REGION aModuleWindow[4];
    uint8_t aModuleFixed[4];
    uint8_t nH3aEnable;    // the ISP record's kept H3A enable
    ISP_PIPE_REQUEST tPath;
} MSP_NODE_CAPTURE_STEREO_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_CAPTURE_STEREO_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_CAPTURE_STEREO_IspCallback(MSP_HANDLE hIsp, void* pAppData, MSP_EVENT_TYPE tEvent,
                                                   void* pParam1, void* pParam2);
uint32_t MSP_NODE_CAPTURE_STEREO_CameraCallback(uint32_t zero, CAMERA_NOTIFY_RECORD* pRecord, uint32_t a, uint32_t b,
                                                uint32_t c);

// ---- MSP.NODE.CAPTURE_DF ----------------------------------------------------------------

MSP_ERROR_TYPE MSP_NODE_CAPTURE_DF_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_CAPTURE_DF_IspCallback(MSP_HANDLE hIsp, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1,
                                               void* pParam2);

}  // extern "C"

// ---- MSP.NODE.RAWTOYUV ------------------------------------------------------------------
// The raw-to-YUV node (instance of the still pipes): one memory pass of the
// ISP turns the captured raw frame into the main YUV image (and a second,
// smaller one when the set has a frame for it); the raw input is released.
extern "C" {

enum {
    MSP_NODE_RAWTOYUV_SLOT_OWNER = 0,     // OWNER_DATA: SYS_CONFIG (its ISP record without a set's copy)
    MSP_NODE_RAWTOYUV_SLOT_CAMERA = 1,    // the set's copy of OWNER_DATA: the capture's ISP parameter record
    MSP_NODE_RAWTOYUV_SLOT_RAW = 2,       // the raw input frame (kind 3)
    MSP_NODE_RAWTOYUV_SLOT_MAIN = 3,      // main output (3 own, 1 the set's)
    MSP_NODE_RAWTOYUV_SLOT_SECOND = 4,    // second output
    MSP_NODE_RAWTOYUV_SLOT_OWNED = 5,     // whose owner decides who allocates the main output; a coded
                                          // capture's YUV thumbnail (kind 3) is put there
    MSP_NODE_RAWTOYUV_SLOT_PREVIOUS = 6,
    MSP_NODE_RAWTOYUV_SLOT_INFO = 7,
    MSP_NODE_RAWTOYUV_SLOTS = 8,
};

// The node's parameter record in the pipe table, read at open (and its
// first word again at start): the start command's format bytes (byte 0 the
// main output's, 0: from the configuration; byte 1 the second output's, 0:
// NV12, the postview's 4:2:2), then the set's slot offsets in the order
// above; a table's words past them are not read. The start argument is the
// use case's MSP_NODE_CAPTURE_START.

// What decides the pass's outputs, and what it gives.
typedef struct MSP_NODE_RAWTOYUV_CHOICE_IN {
    uint8_t nCaptureFormat;   // the configuration's capture format
    uint8_t nMainByte;        // the start command's main format byte
    uint8_t bPacking1, bPacking2;
    uint8_t nSecondFormat;    // the configuration's second-output format (0: none)
    uint8_t nSecondByte;      // the start command's second format byte
    uint8_t bSecondTiled;     // the second output is a tiled frame of the set
    uint8_t bRegisteredOwner; // this node owns the owner slot
    uint8_t nSensorType;      // the raw frame's format: 18 or 19
    uint8_t bHold2;           // the configuration's second hold switch
    uint32_t nMainWidth, nSecondWidth;
} MSP_NODE_RAWTOYUV_CHOICE_IN;
typedef struct MSP_NODE_RAWTOYUV_CHOICE {
    uint8_t bOwnMain, nMainFormat;
    uint8_t bOwnSecond, nSecondFormat;   // format 0: no second output
    uint32_t aMainStride[2], aSecondStride[2];
    uint8_t nSensorMode;
    uint8_t bUnexpectedSensor;
} MSP_NODE_RAWTOYUV_CHOICE;
void MSP_NODE_RAWTOYUV_Choose(const MSP_NODE_RAWTOYUV_CHOICE_IN* pIn, MSP_NODE_RAWTOYUV_CHOICE* pOut);

#define MSP_NODE_RAWTOYUV_WANT_MAIN 0x1u
#define MSP_NODE_RAWTOYUV_WANT_SECOND 0x2u

#define MSP_NODE_POSTVIEW_CLEARED 16u   // packet frames remembered as cleared

// A tiled output frame mapped for an ISP pass: a burst-translation context
// of the frame region's "MSP.BTE" per plane (NV12 two, the other classes
// one), whose lines land in the plane's own 2-D memory, taken before the
// pass and stopped, flushed and given back after it.
#define ISS_TILED_NO_CONTEXT 0xFFu
#define ISS_BTE_STOP 1u
#define ISS_BTE_FLUSH 2u
#define ISS_TILED_STOPPED 1u    // nDone bits
#define ISS_TILED_FLUSHED 2u
#define ISS_TILED_RELEASED 4u
typedef struct ISS_TILED_MAP {
    uint32_t aAddress[4];   // where the ISP writes each plane; all ones: unused
    uint32_t aClient[4];    // each context's client address
    uint8_t aContext[4];    // each plane's context, ISS_TILED_NO_CONTEXT: none
    uint8_t nPlanes;
    uint8_t nTurns;         // quarter turns (flags bits 0-1; 1 and 3 exchange the sizes)
    uint8_t bHMirror, bVMirror;
    uint8_t bMapped;
    uint8_t nDone;          // what was done after the pass (ISS_TILED_*)
} ISS_TILED_MAP;
// No contexts, no addresses.
void ISS_ClearTiledMap(ISS_TILED_MAP* pMap);
// Maps the planes of a tiled frame with the output size w x h. 514 no
// allocator or map record; 258 an allocator not set up; 1282 a frame not in
// 2-D memory; 2 a format of another class, no provider, a zero size, a
// missing plane or a context refused (the contexts taken are given back).
MSP_ERROR_TYPE ISS_MapTiledFrame(const BUFMGR_FRAME* pFrame, uint32_t nWidth, uint32_t nHeight,
                                 AIBH_BUFFER_ALLOC* pAlloc, MSP_HANDLE hBte, ISS_TILED_MAP* pMap);
// Stop (ISS_BTE_STOP) or flush (ISS_BTE_FLUSH) every context of the map; 0,
// else 2.
MSP_ERROR_TYPE iss_inc_bte_context_control(ISS_TILED_MAP* pMap, uint32_t nCommand, MSP_HANDLE hBte);
// Gives every context back; 0, else 2 (the map holds none afterwards).
MSP_ERROR_TYPE iss_inc_bte_context_release(ISS_TILED_MAP* pMap, MSP_HANDLE hBte);
// A failed path's release: the contexts back, the map cleared.
void ISS_ReleaseTiledMap(ISS_TILED_MAP* pMap, MSP_HANDLE hBte);

typedef struct MSP_NODE_RAWTOYUV_PRIVATE {
    MSP_HANDLE hSelf;
    uint8_t bPostview;            // "MSP.NODE.POSTVIEW": the fitted postview picture
    uint8_t b422Input;            // the input is a 4:2:2 frame (format 23)
    const void* apCleared[MSP_NODE_POSTVIEW_CLEARED];
    uint32_t nCleared;
    MSP_HANDLE hIsp;
    MSP_HANDLE hSysInit;
    MSP_APPCBPARAM_TYPE tIspCallback;
    void* hDone;
    volatile uint32_t nWant;
    uint32_t nReleases;
    AIBH_BUFFER_ALLOC* pAlloc;
    TOOLS_MEM_DESC tMem;
    void* pWork;
    uint8_t nMainByte, nSecondByte;
    uint32_t aSlots[MSP_NODE_RAWTOYUV_SLOTS];
    MSP_NODE_RAWTOYUV_CHOICE tChoice;
    ISP_PIPE_REQUEST tPass;
    uint32_t aOut[2];     // main output width, height
    uint32_t nMainSlot;   // the slot of the set's frame the main output is written into
    MSP_HANDLE hBte;      // the frame region's burst-translation provider
    ISS_TILED_MAP tMap;   // a tiled frame of the set, mapped for the pass
} MSP_NODE_RAWTOYUV_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_RAWTOYUV_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

// "MSP.NODE.POSTVIEW": the same memory pass into the postview picture, the
// raw frame fitted into 1280 x 960 (width a multiple of 16) in the format
// of the start command's output byte (2 NV12, else 13); into a frame of the
// set (its main slot's, else its second slot's: the port buffer's) the
// picture is fitted into the frame as well, in the frame's format (2 or
// 13). The set's output frame is cleared to black the first time it is
// seen.
MSP_ERROR_TYPE MSP_NODE_POSTVIEW_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// The postview output of an output format byte: format and stride of a
// picture `width` wide (13 takes half the stride value as its line length).
void MSP_NODE_POSTVIEW_OutputFormat(uint8_t nByte, uint32_t nWidth, uint8_t* pFormat, uint32_t* pStride,
                                    uint32_t* pAllocWidth);
// Clears a frame to black (luma 0, chroma 128 for formats 2 and 13, all 0
// otherwise), through a copy with width and height exchanged for an
// orientation byte of 4 to 7: each line's picture bytes at the plane's
// stride (a 2-D frame's is its container's; a turned 1-D frame's lines are
// packed in the frame's bytes), nothing else of the line.
void MSP_NODE_POSTVIEW_Clear(const BUFMGR_FRAME* pFrame, uint8_t nOrientation);
MSP_ERROR_TYPE MSP_NODE_RAWTOYUV_IspCallback(MSP_HANDLE hIsp, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1,
                                             void* pParam2);

}  // extern "C"

// ---- MSP.NODE.RAWTOYUV_STEREO, MSP.NODE.POSTVIEW_STEREO ---------------------------------------
// The two-camera raw-to-YUV and postview nodes: the one-camera pass, once
// for the left camera's raw frame and once, after the right camera's ISP
// settings (OWNER_DATA's second ISP record, config 10), for the right one's,
// each into its own outputs; both raw inputs are released and one data
// event is raised. The postview node fits each picture into 1280 x 960 and
// fills the border of a set's frame around it with black.
extern "C" {

// The two-camera nodes' parameter record: a word of format bytes (input,
// output), a word not used, then the offsets into the buffer set: the
// postview node's 13 in the order of the slots below; the raw-to-YUV
// node's 14: owner, camera, raw inputs, main outputs, owner slots, second
// outputs, two not used, the previous-frame slot (left) and the frame
// information.
#define MSP_NODE_POSTVIEW_STEREO_OFFSETS 13u
#define MSP_NODE_RAWTOYUV_STEREO_OFFSETS 14u
// Slots of the two-camera nodes, left then right.
enum {
    MSP_NODE_STILL_STEREO_SLOT_OWNER = 0,      // OWNER_DATA: SYS_CONFIG, both ISP parameter records
    MSP_NODE_STILL_STEREO_SLOT_CAMERA = 1,
    MSP_NODE_STILL_STEREO_SLOT_RAW = 2,        // 2, 3: the raw input frames (kind 3)
    MSP_NODE_STILL_STEREO_SLOT_MAIN = 4,       // 4, 5: main outputs (3 own, 1 the set's)
    MSP_NODE_STILL_STEREO_SLOT_SECOND = 6,     // 6, 7: second outputs
    MSP_NODE_STILL_STEREO_SLOT_OWNED = 8,      // 8, 9: whose owner decides who allocates the main output
    MSP_NODE_STILL_STEREO_SLOT_PREVIOUS = 10,  // 10, 11
    MSP_NODE_STILL_STEREO_SLOT_INFO = 12,
    MSP_NODE_STILL_STEREO_SLOTS = 13,
};

// What config decides for one camera's raw frame.
typedef struct MSP_NODE_STILL_STEREO_VIEW {
    uint8_t b422Input;
    MSP_NODE_RAWTOYUV_CHOICE tChoice;
    ISP_PIPE_REQUEST tPass;
    uint32_t aOut[2];     // main output width, height
    ISS_TILED_MAP tMap;   // a tiled frame of the set, mapped for the pass
    uint32_t nMainSlot;   // the slot of the set's frame the picture is written into
} MSP_NODE_STILL_STEREO_VIEW;

typedef struct MSP_NODE_STILL_STEREO_PRIVATE {
    MSP_HANDLE hSelf;
    uint8_t bPostview;            // "MSP.NODE.POSTVIEW_STEREO"
    MSP_HANDLE hIsp;
    MSP_HANDLE hSysInit;
    MSP_APPCBPARAM_TYPE tIspCallback;
    void* hDone;
    volatile uint32_t nWant;
    uint32_t nReleases;
    AIBH_BUFFER_ALLOC* pAlloc;
    TOOLS_MEM_DESC tMem;
    void* pWork;
    uint8_t nMainByte, nSecondByte;
    uint32_t aSlots[MSP_NODE_STILL_STEREO_SLOTS];
    MSP_NODE_STILL_STEREO_VIEW aView[2];
    MSP_HANDLE hBte;              // the frame region's burst-translation provider
} MSP_NODE_STILL_STEREO_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_RAWTOYUV_STEREO_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_POSTVIEW_STEREO_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_STILL_STEREO_IspCallback(MSP_HANDLE hIsp, void* pAppData, MSP_EVENT_TYPE tEvent,
                                                 void* pParam1, void* pParam2);
// Fills a frame outside its active window with a colour: the lines above
// and below the window over the whole width, the window's lines left and
// right of it. Two-plane 4:2:0 frames (format 2) take the colour's high
// byte in luma and its low byte in chroma (half as many lines of each
// kind); other formats the 16-bit colour, low byte first, in every
// half-word. Bytes per pixel are the line stride over the line length; a
// frame whose line length is 0 is left alone (traced). Gives the bytes
// written.
uint32_t MSP_NODE_POSTVIEW_STEREO_FillBorder(const BUFMGR_FRAME* pFrame, uint16_t nColour);

}  // extern "C"

// ---- MSP.NODE.VID_MEM_IN_ISS -------------------------------------------------------------
// The video memory-input node: a frame that already lies in memory (YUV or
// raw) goes through the ISP in one memory pass into the pipe's output frame.
extern "C" {

enum {
    MSP_NODE_MEM_IN_SLOT_INFO = 0,
    MSP_NODE_MEM_IN_SLOT_OWNER = 1,    // OWNER_DATA: SYS_CONFIG, ISP parameter record
    MSP_NODE_MEM_IN_SLOT_INPUT = 2,
    MSP_NODE_MEM_IN_SLOT_OUTPUT = 3,
    MSP_NODE_MEM_IN_SLOT_OWNED = 4,    // whose owner decides who allocates the output
    MSP_NODE_MEM_IN_SLOTS = 5,
    // The image node's further slots.
    MSP_NODE_MEM_IN_SLOT_THUMB = 5,    // the 64 x 64 thumbnail it makes (kind 3)
    MSP_NODE_MEM_IN_SLOT_SPARE = 6,
    MSP_NODE_IMG_MEM_IN_SLOTS = 7,
};

// The image node's outputs: the main frame and the thumbnail, both sizes
// written into the configuration as its output sizes.
#define MSP_NODE_IMG_MEM_IN_WIDTH 864u
#define MSP_NODE_IMG_MEM_IN_HEIGHT 480u
#define MSP_NODE_IMG_MEM_IN_THUMB 64u          // width and height
#define MSP_NODE_IMG_MEM_IN_THUMB_FORMAT 13u

typedef struct MSP_NODE_MEM_IN_PRIVATE {
    MSP_HANDLE hSelf;
    MSP_HANDLE hIsp;
    MSP_HANDLE hSysInit;
    MSP_APPCBPARAM_TYPE tIspCallback;
    void* hDone;
    volatile uint32_t nPass;       // bit 0: a pass in progress
    AIBH_BUFFER_ALLOC* pAlloc;
    uint8_t nFormatByte;
    uint8_t bYuvInput;
    uint8_t bOwnOutput;
    uint8_t bAltSeen;
    uint8_t bStarted;
    uint32_t nAltGeneration;
    uint32_t nSlots;               // slots open copies: 5 video, 7 image
    uint32_t aSlots[MSP_NODE_IMG_MEM_IN_SLOTS];
    uint32_t aOut[2];
    uint8_t nOutFormat;
    ISP_PIPE_REQUEST tPass;
    MSP_HANDLE hBte;               // the frame region's burst-translation provider
    ISS_TILED_MAP tMap;            // the pass's tiled packet output
} MSP_NODE_MEM_IN_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_VID_MEM_IN_ISS_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// "MSP.NODE.IMG_MEM_IN_ISS": one memory pass makes the 864 x 480 main frame
// (the node's own unless it is the registered owner of the owner slot,
// then the set's output frame) and a 64 x 64 thumbnail of format 13 of its
// own; config writes both sizes into the configuration.
MSP_ERROR_TYPE MSP_NODE_IMG_MEM_IN_ISS_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_MEM_IN_IspCallback(MSP_HANDLE hIsp, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1,
                                           void* pParam2);

}  // extern "C"

// ---- MSP.NODE.LDCNSF.CAP* / MSP.NODE.LDCNSFSTR.CAP* in bypass -----------------------------
// The capture pipes' lens-distortion and noise-filter nodes in bypass: each
// process call hands the input slot's frame on into the output slot's frame
// of the set (the picture over the output's window that the input covers,
// its metadata words and time stamp; a frame of another format, a tiled one
// or a missing frame is left alone) and raises the data event on output 0.
// The node description is the LDC+NSF node's: format and variant bytes,
// two spare bytes, then the slots {tuning context, camera context, input,
// output, not used} (two-camera: {.., input 1, output 1, input 2, output 2,
// not used}).
extern "C" {

typedef struct MSP_NODE_LDCNSF_BYPASS_PRIVATE {
    uint8_t nViews;      // 1, or 2 for the two-camera node
    uint8_t nVariant;    // from the description: 1 main, 2 thumbnail, 3 snapshot
    uint32_t aInput[2];
    uint32_t aOutput[2];
} MSP_NODE_LDCNSF_BYPASS_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_LDCNSF_BYPASS_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_BYPASS_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

}  // extern "C"
