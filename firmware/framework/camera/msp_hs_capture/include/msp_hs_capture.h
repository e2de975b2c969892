// "MSP.NODE.HS_CAPTURE" (instance "CapHS_RawImg"): the first node of the
// high-speed (burst) capture pipe. Its start sets the camera's high-speed
// capture mode up and makes the raw frame the camera writes into; its
// config fits the capture window and works out the burst timing; one
// process call starts one burst through the camera firmware, and every
// frame the camera reports captured is handed on with its metadata.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "camera_fw.h"
#include "msp.h"
#include "msp_pipe_mngr.h"
#include "msp_tools.h"
#include "omx_iss_cam.h"

extern "C" {

#define MSP_NODE_HS_CAPTURE_NO_ITEM 0xFFFFFFFFu

// The five offsets of the open record into the buffer set.
enum {
    MSP_NODE_HS_CAPTURE_SLOT_OWNER = 0,        // OWNER_DATA
    MSP_NODE_HS_CAPTURE_SLOT_OWNER_COPY = 1,   // the set's copy of OWNER_DATA
    MSP_NODE_HS_CAPTURE_SLOT_FRAME = 2,        // the raw frame handed on (kind 3)
    MSP_NODE_HS_CAPTURE_SLOT_UNUSED = 3,
    MSP_NODE_HS_CAPTURE_SLOT_METADATA = 4,     // 12 bytes {exposure, gain step, frame counter} (kind 2)
    MSP_NODE_HS_CAPTURE_SLOTS = 5,
};

// The image subsystem's functional clock word (Hz); the ISP moves one
// pixel per two clocks.
#define MSP_NODE_HS_CAPTURE_ISS_CLOCK_HZ 200000000u
// The torch delay word of a burst with the flash as torch (flash mode 5 on
// a camera without flash hardware of its own).
#define MSP_NODE_HS_CAPTURE_TORCH_DELAY 80u
#define MSP_NODE_HS_CAPTURE_FRAME_FORMAT 19u   // raw frames: 16 bits a pixel
// The raw frame's margins: the ISP's read from memory starts 32 pixels
// left of and 2 lines above the picture it converts and reads 6 lines
// below it. The receiver writes the sensor's lines one after the other
// (the line stride is the line's bytes), so the 32 pixels left of a line
// are the end of the line above; the frame has 2 lines above the picture
// and 6 below it, and its whole picture is read inside its buffer. The
// picture starts at line 2 (the frame record's window offsets).
#define MSP_NODE_HS_CAPTURE_MARGIN_TOP 2u
#define MSP_NODE_HS_CAPTURE_MARGIN_BOTTOM 6u

// What the burst timing is computed from and what it leaves. Inputs: the
// clock word, the aspect-fitted window, the line-time word (10 ns units,
// the capture mode's line time), the sensor frame height (lines), the
// configured frame duration (us, 0: none) and, in and out, the two
// burst-rate words (per mille; the first is the divisor when there is no
// frame duration). The rest are the intermediate values (us).
typedef struct MSP_NODE_HS_CAPTURE_TIMING {
    uint32_t nClockWord;
    uint32_t nFitWidth;
    uint32_t nFitHeight;
    uint32_t nLineTime;
    uint32_t nFrameHeight;
    uint32_t nFrameDuration;
    uint32_t nBurstRate;      // the first record's burst-rate word
    uint32_t nBurstRate2;     // the second record's
    // intermediates
    uint32_t nClock;          // clock word / 2
    uint32_t nVerticalOffset;
    uint32_t nWindowTime;
    uint32_t nFrameTime;
    uint32_t nPixels;
    uint32_t nTransfer;
    uint32_t nPeriod;
    uint32_t nMargin;
} MSP_NODE_HS_CAPTURE_TIMING;

// The burst timing value (the camera's high-speed capture start reads it
// as its burst setting): clock = clock word / 2; vertical offset = f ((FH
// - H) / 2) / 100, window time = H f / 100, frame time = f FH / 100;
// transfer = (W + 16)(H + 16) / (clock / 10^6); period = 1000 transfer /
// d, d the frame duration or, when it is 0, the first burst-rate word.
// With a period: both burst-rate words = 1000 period / (frame time -
// 21000) (unsigned) plus a tenth of it, at most 1000, and period = 1000
// period / that word; without one the first word becomes 1000. Margin =
// window time + vertical offset - period when the window time exceeds the
// period, else the vertical offset; the result is margin / 1000 + 5. Every
// division by 0 gives 0. 0 for a null record.
uint32_t MSP_NODE_HS_CAPTURE_ComputeTiming(MSP_NODE_HS_CAPTURE_TIMING* pTiming);
// The ISP read rate (per mille of the full rate, a pixel a clock of the
// clock word) at which the read of the timing's pixels lasts its period:
// 1000 (pixels / clock in MHz) / period, at least 1 and at most 1000; 1000
// without a period, a clock or a record. Read after ComputeTiming.
uint32_t MSP_NODE_HS_CAPTURE_ReadRate(const MSP_NODE_HS_CAPTURE_TIMING* pTiming);

// The ISP's mirroring code of the sensor's mirroring byte: 0 -> 1, 2 -> 3,
// 3 -> 2, any other -> 0.
uint8_t MSP_NODE_HS_CAPTURE_MirrorCode(uint8_t nSensorMirror);

// The start record (the capture nodes' one).
typedef struct MSP_NODE_HS_CAPTURE_START {
    OWNER_DATA* pOwner;
    void* pFrameRegion;   // FRAME_MEMORY_REGION
    void* hSmallHeap;
} MSP_NODE_HS_CAPTURE_START;

// The configuration root's word that asks the alternate configuration for
// the capture window (0: the window is left as it is).
#define MSP_NODE_HS_CAPTURE_ALT_WINDOW_WORD 0x40u

// The alternate configuration's parameter {generation, configuration root}.
typedef struct MSP_NODE_HS_CAPTURE_ALTERNATE {
    uint32_t nGeneration;
    void* pConfig;
} MSP_NODE_HS_CAPTURE_ALTERNATE;

typedef struct MSP_NODE_HS_CAPTURE_PRIVATE {
    MSP_HANDLE hSelf;
    MSP_HANDLE hSysInit;
    MSP_HANDLE hCamera;
    CAMFW_CLIENT_RECORD tClient;
    CAMERA_API_STATE tCamState;      // the frame-info block
    CAMERA_API_CONFIG tCamConfig;
    CAMERA_NOTIFY_CLIENT tCamCallback;
    AIBH_BUFFER_ALLOC* pAlloc;
    OWNER_DATA* pOwner;
    uint32_t aSlots[MSP_NODE_HS_CAPTURE_SLOTS];
    BUFMGR_FRAME* pRaw;              // the frame the camera writes
    BUFMGR_FRAME* pLines;            // its two-line companion
    BUFMGR_FRAME* pOut;              // the descriptor of the burst in progress
    void* pSet;                      // the buffer set of the burst in progress
    uint8_t nMirror;                 // the ISP's mirroring code
    uint8_t bStarted;
    uint8_t bBurstFormat;            // the descriptor's format is 23
    uint8_t nTorch;                  // the flash as torch for the burst
    uint32_t nTorchDelay;
    uint32_t nAltGeneration;
    uint8_t bAltSeen;
    uint32_t aFit[4];                // the aspect-fitted window {width, height, x, y}
    MSP_NODE_HS_CAPTURE_TIMING tTiming;
    uint32_t nTiming;                // the burst setting of the capture start
    uint32_t nFrames;                // frames reported captured since the start
    uint32_t nFailedMeta;            // metadata blocks that could not be made
    uint32_t aLines[2];              // the camera's second stream: the two-line frame, 0
} MSP_NODE_HS_CAPTURE_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_HS_CAPTURE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// The camera firmware's notification: kind 3 (a frame has been captured)
// stamps the burst's frame descriptor with the frame's time, puts the
// frame's 12-byte metadata block into the metadata entry and raises
// MSP_DATA_EVENT (port 0) with the burst's buffer set; other kinds are
// ignored. 2 when the block cannot be made (the data event still goes).
uint32_t MSP_NODE_HS_CAPTURE_CamFwEvent(uint32_t zero, CAMERA_NOTIFY_RECORD* pRecord, uint32_t a, uint32_t b,
                                        uint32_t c);

}  // extern "C"
