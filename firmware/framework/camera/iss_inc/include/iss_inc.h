// Small helpers that the camera's pipe nodes share: plane strides and pixel
// addresses of 1-D and 2-D frames, mappings of rectangles between a frame
// and the sensor's pixel array, aspect-ratio window fitting, the unpacking
// of the ISP's AE/AWB statistics, the ISP update-flag bookkeeping, two
// buffer-manager extensions for frames in 2-D memory, the default ISP
// parameter set and the colour-fill list of the SDMA tools.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "isp_drv.h"
#include "msp.h"
#include "msp_tools.h"

extern "C" {

// Stores 0 into the word.
void iss_inc_clear_word(uint32_t* pWord);

// Fills an ISP parameter set with the default tables: every enabled module
// points at a default block; the colour blocks are the colour-correction
// matrix {442, -194, 8; -136, 441, -49; -18, -315, 400}, the identity and the
// BT.601 RGB-to-YCbCr matrix with offsets {0, 128, 128} (Q8).
void iss_default_params_init(ISP_SETTINGS* pSet);

// ---- strides and addresses -------------------------------------------------------------

// The container kind of a 2-D plane address: bits 27 and 28 (0 8-bit, 1
// 16-bit, 2 32-bit, 3 page mode).
#define ISS_INC_CONTAINER(addr) ((uint32_t(addr) >> 27) & 3u)
#define ISS_INC_STRIDE_8BIT 16384u
#define ISS_INC_STRIDE_16BIT 32768u
#define ISS_INC_ORIENTED_STRIDE 65536u

// The line stride (bytes) of plane 0-3 (a plane above 3 reads plane 0): a
// 2-D frame's by the plane address's container kind (8-bit 16384, 16- and
// 32-bit 32768, page mode the frame's own stride), a 1-D frame's its stride.
uint32_t iss_inc_get_plane_stride(const BUFMGR_FRAME* pFrame, uint32_t nPlane);
// The stride of an oriented (rotated) view of a 2-D frame: 65536.
uint32_t iss_inc_get_oriented_stride(void);
// The address of pixel (x, y) in plane 0 (luma) or 1 (interleaved chroma at
// half height); 0 for a missing chroma plane, and 0 with the camera error
// line for any other plane or a missing frame.
uint32_t iss_inc_get_pixel_address(const BUFMGR_FRAME* pFrame, uint32_t nX, uint32_t nY, uint32_t nPlane);

// ---- rectangles --------------------------------------------------------------------------

typedef struct ISS_INC_RECT {
    int32_t nX;
    int32_t nY;
    int32_t nWidth;
    int32_t nHeight;
} ISS_INC_RECT;

// A rectangle in the frame's active pixels into sensor-window units: with
// the active size W x H and the sensor window {X, Y, SW, SH} (tRefWindow),
// x' = SW x / W + X, y' = SH y / H + Y, w' = SW w / W, h' = SH h / H
// (signed, truncating). 514 for a null argument, and the empty rectangle
// (result 0) for an empty active window.
MSP_ERROR_TYPE iss_inc_scale_rect(const ISS_INC_RECT* pIn, ISS_INC_RECT* pOut, const BUFMGR_FRAME* pFrame);
// The same from the source frame, stored as the target frame's sensor window.
MSP_ERROR_TYPE iss_inc_scale_rect_to_crop(const ISS_INC_RECT* pIn, const BUFMGR_FRAME* pSrc, BUFMGR_FRAME* pDst);

// The readout of a sensor mode: offsets, output size, scale factors and the
// four borders of the full pixel array.
typedef struct ISS_INC_READOUT {
    uint16_t nXOffset, nYOffset;
    uint16_t nOutWidth, nOutHeight;
    uint16_t nHScale, nVScale;
    uint16_t nTop, nBottom, nLeft, nRight;
} ISS_INC_READOUT;
// The frame's sensor window (Q16 of the full array) for a window {word not
// read, width, height, x, y} of the readout; unsigned. 514 for a null
// argument; a zero total size gives 0 for its two values.
MSP_ERROR_TYPE iss_inc_set_sensor_window(const ISS_INC_READOUT* pReadout, const uint32_t aWindow[5],
                                         BUFMGR_FRAME* pFrame);
// Narrows the frame's sensor window to a rectangle of a frame of size
// {.., .., W, H}: X += SW x / W, Y += SH y / H, SW = w SW / W, SH = h SH / H.
// 514 for a null argument; a zero W or H leaves the window as it is.
MSP_ERROR_TYPE iss_inc_crop_sensor_window(const ISS_INC_RECT* pRect, const uint32_t aSize[4], BUFMGR_FRAME* pFrame);

// The largest window centred in W x H whose width : height is
// (q r) : (p s), width a multiple of A (a power of two) and height even:
// input {W, H, p, q, A, r, s}, output {width, height, x, y}. A zero divisor
// gives the empty window {0, 0, 0, 0}.
void iss_inc_fit_aspect_window(const uint32_t aIn[7], uint32_t aOut[4]);

// Fits a box of width x height to the aspect of a source (the aspect
// factors scale the source's sides): input {box width, box height, aspect
// horizontal, aspect vertical, alignment, source width, source height};
// output {width, height, x offset, y offset}: the largest window inside the
// box with the source's aspect, width aligned down, height even, centred.
// A zero source side or factor gives the whole box.
void iss_inc_fit_rect(const uint32_t aIn[7], uint32_t aOut[4]);

// ---- frame ratios ---------------------------------------------------------------------------

// Stores the frame's mapping to sensor coordinates: the sensor window
// (tRefWindow, Q16 of the crop record's window) of the frame's active window
// {x, y, width, height} given in crop-record pixels {crop width, crop
// height}. 514 on a null argument.
MSP_ERROR_TYPE iss_inc_calc_frame_ratios(const ISS_INC_RECT* pWindow, const uint32_t aCrop[2], BUFMGR_FRAME* pFrame);
// Shifts and scales the frame's sensor window by a crop {x, y} of {width,
// height} of a full size {full width, full height}: the window becomes the
// part of the old one that the crop covers.
MSP_ERROR_TYPE iss_inc_apply_crop_ratios(const int32_t aOffset[2], const uint32_t aSize[2], const uint32_t aFull[2],
                                         BUFMGR_FRAME* pFrame);

// ---- statistics and update flags --------------------------------------------------------

// Unpacks the ISP's AE/AWB output with C windows across and V rows into
// 5-word records {four sums, count}: C x (V + 1) windows are read (the
// black-line row first, which the second row overwrites), so V rows of C
// records stay. Counts come after every eighth window as eight 16-bit
// halves, low half first; rows are padded to 32 bytes.
void iss_inc_unpack_h3a_aewb(uint32_t* pOut, const uint32_t* pIn, uint32_t nHCount, uint32_t nVCount);

// The update-flag group of an ISP parameter set.
typedef struct ISS_INC_UPDATE_FLAGS {
    uint16_t nIsif;
    uint32_t nIpipe;
    uint16_t nIpipeif;
    uint16_t nRsz;
    uint16_t nH3a;
} ISS_INC_UPDATE_FLAGS;
void iss_inc_save_update_flags(ISS_INC_UPDATE_FLAGS* pDst, const ISP_SETTINGS* pSet);
// Each field of the target takes the current bits where current and saved
// differ, and keeps its own elsewhere.
void iss_inc_merge_update_flags(ISS_INC_UPDATE_FLAGS* pDst, const ISS_INC_UPDATE_FLAGS* pNow,
                                const ISS_INC_UPDATE_FLAGS* pSaved);

// The one-frame module record of the video pass (the histogram of region 0,
// 256 bins): bit 0x800 raised in the set's module mask, the set pointed at
// the record, its bytes {1, 1, 0, 0, 3, 2, 8, 1}, its window {0, height - 1,
// 0, width - 1} (the rest of the four regions 0), the bytes {1, 0} and the
// fixed record {1, 1, 1, 1}.
void iss_inc_set_fixed_window(ISP_SETTINGS* pSet, IPIPE_HIST_SETTINGS* pRecord, IPIPE_HIST_REGION aWindow[4],
                              uint8_t aFixed[4], uint32_t nWidth, uint32_t nHeight);
// The same descriptor for a node context's set and image size, with the
// caller's window block and 4-byte block.
typedef struct ISS_INC_NODE_CONTEXT {
    ISP_SETTINGS* pSet;
    uint32_t nWidth;
    uint32_t nHeight;
} ISS_INC_NODE_CONTEXT;
void iss_inc_set_resize_desc(ISS_INC_NODE_CONTEXT* pCtx, IPIPE_HIST_SETTINGS* pDesc, IPIPE_HIST_REGION aWindow[4],
                             const uint8_t* pBlock);

// ---- frame pacing -----------------------------------------------------------------------

// Which sensor frames a node uses for a requested rate (times in
// microseconds, 64-bit): rate is twice the frames per second (the 16.16
// frame rate shifted right by 15), limit half the error span (2000000), so
// the target period is limit / rate.
typedef struct ISS_INC_PACER {
    int64_t nLastArrival;
    int64_t nLastAccepted;
    int64_t nError;
    int64_t nRate;
    int64_t nLimit;
} ISS_INC_PACER;
void iss_inc_pacer_init(ISS_INC_PACER* pPacer, int64_t nNow, int64_t nLimit, int64_t nRate);
// 1: use the frame at time t; 0: refused (only the last arrival changes).
uint32_t iss_inc_pacer_accept(ISS_INC_PACER* pPacer, int64_t nTime);

// ---- ISP read rate ------------------------------------------------------------------------

// What a node keeps for its ISP read rate: the ISP clock (Hz, half the
// processor clock) and the ratio the previous computation left.
typedef struct ISS_INC_READ_RATE {
    uint32_t nClockHz;
    uint32_t nRatio;
} ISS_INC_READ_RATE;
// The ISP read rate in per mille for the limit: ISP query 7 on the node's
// pipeline request gives the input width W and height H that the ISP reads
// (the request's own two words are restored afterwards); pixels =
// (W + 16)(H + 16), time = pixels / (clock in MHz), load = 1000 time / the
// previous ratio (0 without one), L = 9/10 of the limit: load 0 gives
// 1000 / L (0 when L is 0), a load below L 1000 load / L, else 1000. The
// result is kept as the next ratio. 1000, nothing changed, for a null
// argument or a failed query.
uint32_t iss_inc_calc_read_rate(MSP_HANDLE hIsp, ISP_PIPE_REQUEST* pPath, ISS_INC_READ_RATE* pState, uint32_t nLimit);

// ---- resources ------------------------------------------------------------------------------

typedef struct ISS_INC_WAIT_PAIR {
    void* pBuffer;
    void* hSemaphore;
} ISS_INC_WAIT_PAIR;
// Deletes the pair's semaphore and frees its buffer (and clears both).
void iss_inc_release_wait_pair(ISS_INC_WAIT_PAIR* pPair);
// Frees what Tools_SdmaParamsInit made.
void iss_inc_sdma_params_release(TOOLS_SDMA_PARAMS* pParams);
// Empties a colour-fill list: frames in it will be filled again.
void Tools_SdmaListReset(TOOLS_SDMA_LIST* pList);

// The access mode of each 2-D block of a frame (BufMgr_DmmSetAccess), and
// the freeing of those blocks (BufMgr_DmmFree2D; the four block ids become
// all ones afterwards, also when a free failed). 514 without an allocator
// record, 258 when it has no 2-D allocator or is not set up, 1282 for a
// frame that is not in 2-D memory (nothing changes); by the format's class:
// 0 luma then chroma block (2 when one fails), 1 to 3 the single block (its
// status), any other class 2.
MSP_ERROR_TYPE BufMgr_SetFrame2DAccess(BUFMGR_FRAME* pFrame, uint32_t nMode, AIBH_BUFFER_ALLOC* pAlloc);
MSP_ERROR_TYPE BufMgr_FreeFrame2D(BUFMGR_FRAME* pFrame, AIBH_BUFFER_ALLOC* pAlloc);

// The two services a camera pipe node makes at its init: "MSP.SYSINIT",
// opened, and "MSP.DRV_ISP" with the node's ISP callback. A failure leaves
// the failed one's handle null (the system service, when it is the one
// that failed, is gone again) and returns MSP_ERROR_FAIL; the node's own
// clean-up then releases what was made.
MSP_ERROR_TYPE iss_inc_open_node_services(MSP_HANDLE* phSysInit, MSP_HANDLE* phIsp, MSP_APPCBPARAM_TYPE* pIspCallback);

}  // extern "C"
