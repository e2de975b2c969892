// The tools library: stateless operations that camera nodes, use cases and
// the camera component share. Frame-header operations (MSP buffer
// descriptors from frame records, frame copies, format queries, video
// properties), memory from a named heap, constant-colour fills through
// "MSP.SDMA", and address arithmetic for views (rotations and mirrors) of
// frames in tiled memory. Its traces begin "ToolsLibrary: ".
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "bufmgr.h"
#include "conf_mng.h"
#include "msp.h"
#include "msp_buffer.h"
#include "msp_sdma.h"

extern "C" {

// ---- frame headers -------------------------------------------------------------------------

// The frame's planes into the descriptor from plane slot nFirst on: format 2
// two planes, formats 13, 18, 19 one (the plane count grows by as many),
// format 23 one (the count stays). 2-D frames get the tiled strides (16384
// for 8-bit planes, 32768 otherwise). Planes that would not fit the three
// slots (or a count that would pass 3) are refused with "ToolsLibrary: MSP
// Buffer Index Out of range!!!" and the descriptor stays as it was; any
// other format traces "ToolsLibrary: Unsupported AIBH Format!!!". The time
// stamp is copied whenever the descriptor is not refused.
void Tools_FillMspBufHeader(MSP_BUFFER_TYPE* pMspBuf, const BUFMGR_FRAME* pFrame, uint32_t nFirst);

// Copies the destination's window size from the source's window to the
// destination's, each frame with its own offsets and stride: format 13 two
// bytes a pixel, every other format as two-plane 4:2:0 (luma, then half as
// many chroma lines; a frame without a chroma plane gets its luma only,
// traced). A format difference is traced and the source's format used.
void Tools_CopyFrame(BUFMGR_FRAME* pDst, const BUFMGR_FRAME* pSrc);

// Bytes per pixel of a format (0, 8, 13, 18, 19: 2; 2, 23, 24: 1; 14: 4;
// else traced, 4).
uint32_t Tools_GetAibhPixelSize(uint32_t eFormat);
// Frame type code of a format (0: 0, 13: 1, 2: 2, 14: 3, 8: 4, 18 and 19: 5;
// else traced, 0).
uint32_t Tools_GetAibhFormatType(uint32_t eFormat);
// Bytes per pixel of an ISP output format (1: 2, 2: 1, 3: 4, 4 and 5: 2;
// else traced, 4).
uint32_t Tools_GetIpipeOutPixelSize(uint32_t eFormat);

// Video properties of a frame, a node of the configuration tree.
typedef struct TOOLS_VPROP {
    CONF_NODE_HEADER tHeader;
    AIBH_FORMAT eFormat;
    uint8_t pad[3];
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nStrideAlign;  // bytes; 0: none
} TOOLS_VPROP;
static_assert(sizeof(TOOLS_VPROP) == 24 && offsetof(TOOLS_VPROP, nWidth) == 12 &&
                  offsetof(TOOLS_VPROP, nStrideAlign) == 20,
              "the video properties' layout");

// A request merged into video properties.
typedef struct TOOLS_VPROP_UPDATE {
    uint32_t nWidthPadding;
    uint32_t nWidthAlign;
    uint32_t nHeightPadding;
    uint32_t nHeightAlign;
    uint32_t nStrideAlign;
} TOOLS_VPROP_UPDATE;
static_assert(sizeof(TOOLS_VPROP_UPDATE) == 20, "five words");

// Pads and aligns width and height (the request's paddings grow by the
// rounding), keeps the larger stride alignment and marks the node changed.
// Stride alignments that are not multiples of one another (a 0 on either
// side accepts) are refused with the library's two assertion traces:
// nothing changes, nothing is marked, MSP_ERROR_BAD_PARAMETER.
MSP_ERROR_TYPE Tools_UpdateVProp(TOOLS_VPROP* pVProp, TOOLS_VPROP_UPDATE* pUpdate);
// Pixel size x width rounded up to the stride alignment.
uint32_t Tools_GetVPropStride(const TOOLS_VPROP* pVProp);
// Stride x height, and half as much again for format 2.
uint32_t Tools_GetVPropFrameSize(const TOOLS_VPROP* pVProp);

// ---- memory --------------------------------------------------------------------------------

// A tools memory descriptor: its second word is the heap to allocate from.
typedef struct TOOLS_MEM_DESC {
    uint32_t nId;
    void* hHeap;  // NULL: the default heap
} TOOLS_MEM_DESC;

// From the descriptor's heap; null (traced) without a descriptor.
void* Tools_MemAlloc(uint32_t nSize, uint32_t nContiguous, uint32_t nAlign, uint32_t nMemType, TOOLS_MEM_DESC* pMem);

// ---- constant-colour fills through "MSP.SDMA" -----------------------------------------------

#define TOOLS_SDMA_CHANNEL 25u

// A fill's transfer descriptor: the channel configuration handed to
// "MSP.SDMA", its completion semaphore and the four-byte pattern word.
typedef struct TOOLS_SDMA_PARAMS {
    Dma4_ChannelConfig tConfig;
    void* hDone;          // posted by the completion callback of this descriptor's transfers
    uint32_t* pPattern;   // from Tools_MemAlloc
    uint32_t nStatus;     // the channel status of the last transfer's end (0x20: completed)
} TOOLS_SDMA_PARAMS;

// Defaults, the completion semaphore (count 0) and the pattern word; 514
// without a descriptor or when an allocation fails (nothing is kept).
MSP_ERROR_TYPE Tools_SdmaParamsInit(TOOLS_SDMA_PARAMS* pParams, TOOLS_MEM_DESC* pMem);
// Frees what Tools_SdmaParamsInit made.
void Tools_SdmaParamsDeInit(TOOLS_SDMA_PARAMS* pParams);
// Fills every plane of the frame with the colour {c0, c1, c2, c3}, plane by
// plane through its own "MSP.SDMA" handle on channel 25, waiting for each
// transfer's completion; the bytes between a plane's lines stay untouched.
// Format 2: luma c0, chroma pairs c1 c2; format 8: R5G6B5 from c0 (red),
// c1 (green), c2 (blue); format 13: U Y V Y as c1 c0 c2 c0; format 14:
// A R G B as c3 c0 c1 c2 from the most significant byte. Other formats are
// traced and nothing is done. One fill runs at a time in the whole
// firmware: a second one waits for the first.
void Tools_SdmaFillFrame(BUFMGR_FRAME* pFrame, TOOLS_SDMA_PARAMS* pParams, const uint8_t aColour[4]);

#define TOOLS_SDMA_LIST_ENTRIES 30u
typedef struct TOOLS_SDMA_LIST {
    uint32_t nCount;
    uint32_t aValues[TOOLS_SDMA_LIST_ENTRIES];
} TOOLS_SDMA_LIST;
// An empty list from the default heap (VKMM_OSAL_Free frees it): 0, or 770.
MSP_ERROR_TYPE Tools_SdmaListCreate(TOOLS_SDMA_LIST** ppList);
// 1 for the value 0 or a value already in the list; otherwise the value is
// appended (a full list traces and appends nothing) and the result is 0.
uint32_t Tools_SdmaListAdd(TOOLS_SDMA_LIST* pList, uint32_t nValue);

// ---- views of tiled frames ---------------------------------------------------------------------
//
// A container-space address: bits 0-26 the position, 27-28 the container
// mode (0 8-bit, 1 16-bit, 2 32-bit, 3 page), 29 x mirror, 30 y mirror, 31
// transpose. With the mode's shifts a and b (0/0, 0/1, 1/1, 6/6) the
// position holds, above its a + b low bits, an x field of 14 - a bits and a
// y field of 13 - b bits: y above x, or x above y when transposed. A mirror
// bit counts its field from the far end.

typedef struct PARQET_POINT {
    uint32_t nAddress;   // container-space address with orientation bits
    uint32_t nWidth;     // elements
    uint32_t nHeight;    // lines
    uint32_t nElemSize;
    uint32_t nElemSize2;
    uint32_t nStride;    // bytes from a line to the next in this view
} PARQET_POINT;

// View codes.
typedef enum PARQET_VIEW_TYPE {
    PARQET_VIEW_0 = 0x0,      // as stored
    PARQET_VIEW_1 = 0x1,      // y mirror
    PARQET_VIEW_10 = 0x10,    // x mirror
    PARQET_VIEW_11 = 0x11,    // rotated by -180
    PARQET_VIEW_100 = 0x100,  // rotated by -90 and y mirror
    PARQET_VIEW_101 = 0x101,  // rotated by -270
    PARQET_VIEW_110 = 0x110,  // rotated by -90
    PARQET_VIEW_111 = 0x111,  // rotated by -90 and x mirror
} PARQET_VIEW_TYPE;

// Mirrors a point's view (x, y or both); 0, or 2 for a page-mode point or
// a view that leaves the container.
int32_t Tools_ParqetMirrorPoint(PARQET_POINT* pPoint, uint32_t bX, uint32_t bY);
// Turns a point's view by a multiple of 90 degrees (a positive angle turns
// clockwise); -22 for other angles, 2 for a page-mode point or a view that
// leaves the container.
int32_t Tools_ParqetRotatePoint(PARQET_POINT* pPoint, int32_t nAngle);
// The container-space address of the view `eView` of a width x height frame
// at the tiled buffer address; 2 for a wrong view code, an address outside
// the tiled window (0x60000000-0x7FFFFFFF) or a view that cannot be made.
// The flag is accepted and not used.
uint32_t Tools_ParqetGetOrientedTSPtr(uint32_t nBuffer, uint32_t nWidth, uint32_t nHeight, uint32_t eView,
                                      uint32_t bFlag);

// The view of a rectangle: transposed, mirrored along x, along y.
typedef struct PARQET_VIEW_FLAGS {
    uint8_t bTranspose;
    uint8_t bMirrorX;
    uint8_t bMirrorY;
} PARQET_VIEW_FLAGS;
#define PARQET_NO_ADDRESS 0xFFFFFFFFu

// The container-space address of a width x height rectangle (in container
// elements) of a Parqet container, seen in the view `view`: its corner
// mirrored inside the container and re-packed transposed, with the view's
// bits (31 transpose, 30 mirror y, 29 mirror x) and the mode in bits 27-28.
// Mode 0 to 3, or 4 for the address's own; clear: bits 29-31 of the address
// cleared first (a window address becomes a container one). The address's
// coordinates are read in its own view (bit 31). PARQET_NO_ADDRESS for a
// zero width or height, another mode, or a mirrored rectangle that would
// reach past the container.
uint32_t parqet_oriented_address(uint32_t address, const PARQET_VIEW_FLAGS* view, uint32_t mode, uint32_t width,
                                 uint32_t height, uint32_t clear);

// Rotation types 0-7 (MSP_CONFIG_ROT_TYPE) to view codes: 0x0, 0x1, 0x10,
// 0x11, 0x110, 0x100, 0x111, 0x101; others traced, 0.
uint32_t Tools_MspRotToParqetView(uint32_t eRot);
// System rotation types 0-7 unchanged; others traced, 0.
uint32_t Tools_SysRotToMspRot(uint32_t eSysRot);

}  // extern "C"
