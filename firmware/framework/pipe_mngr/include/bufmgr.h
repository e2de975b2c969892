// Frame records and the buffer manager: a frame record (BUFMGR_FRAME)
// describes an image (format, geometry, active window, planes) and points
// at its memory; the buffer manager allocates and releases that memory from
// a heap, keeps the record's reference count, and offers the tiled-memory
// operations that camera nodes use for frames in 2-D memory ("MSP.DMM").
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"

extern "C" {

// Frame format codes (a byte of every frame record). The memory class of
// each (BufMgr_GetFormatClass):
//   two-plane 4:2:0 (class 0): 2
//   one byte per pixel (class 1): 22, 23, 24, 25
//   two bytes per pixel (class 2): 6, 7, 8, 9, 12, 13, 17, 18, 19
//   four bytes per pixel (class 3): 10, 14, 15, 16
// every other code, 0 among them: invalid (class 4).
typedef uint8_t AIBH_FORMAT;
#define AIBH_FORMAT_NONE 0u
#define AIBH_FORMAT_NV12 2u      // luma plane, then interleaved chroma pairs at half height
#define AIBH_FORMAT_RGB565 8u
#define AIBH_FORMAT_UYVY 13u     // 4:2:2 interleaved U Y V Y
#define AIBH_FORMAT_ARGB 14u
#define AIBH_FORMAT_RAW16 18u    // 18 and 19: two bytes per pixel, one plane
#define AIBH_FORMAT_RAW16_B 19u
#define AIBH_FORMAT_BYTES 23u    // one byte per pixel, one plane
#define AIBH_FORMAT_JPEG 24u     // a complete JPEG file
#define AIBH_FORMAT_JPEG_HS 25u  // a JPEG scan with its header space in front

typedef enum BUFMGR_FORMAT_CLASS {
    BUFMGR_CLASS_YUV420 = 0,
    BUFMGR_CLASS_1BYTE = 1,
    BUFMGR_CLASS_2BYTES = 2,
    BUFMGR_CLASS_4BYTES = 3,
    BUFMGR_CLASS_INVALID = 4,
} BUFMGR_FORMAT_CLASS;

#define BUFMGR_NO_PLANE (reinterpret_cast<uint8_t*>(uintptr_t(0xFFFFFFFFu)))
#define BUFMGR_NO_2D_HANDLE 0xFFFFFFFFu

// The frame record: 128 bytes, copied whole between nodes.
typedef struct BUFMGR_FRAME {
    uint32_t nRefCount;
    uint8_t b2D;              // 1: the planes live in tiled (2-D) memory
    AIBH_FORMAT eFormat;
    uint16_t nFlags;          // the four low bits: orientation
    uint32_t nWidth;          // image width (pixels), used for tiled sizes
    uint32_t nHeight;         // lines
    uint32_t nAllocWidth;     // the line length (pixels) memory is allocated for
    uint32_t nStride;         // bytes per line, set by allocation
    uint32_t nAlign;          // alignment (bytes) of the allocation
    uint32_t nXOffset;        // active window: first pixel, first line, size
    uint32_t nYOffset;
    uint32_t nValidWidth;
    uint32_t nValidHeight;
    uint32_t tRefWindow[4];   // node-specific: reference or sensor window {x, y, width, height}
    uint32_t nMetaData[2];    // node-specific: the two words after it
    uint32_t nFrameInfo[4];   // node-specific: frame information, copied from input to output
    uint32_t nTimeStamp[2];   // low, high
    uint8_t* pPlane[4];       // 0 luma or the only plane, 1 chroma; unused: all ones
    uint32_t h2D[4];          // 2-D allocation handles, one per plane; unused: all ones
    uint32_t nReserved;
} BUFMGR_FRAME;
static_assert(sizeof(void*) != 4 || sizeof(BUFMGR_FRAME) == 128, "a frame record is 128 bytes");
static_assert(offsetof(BUFMGR_FRAME, b2D) == 4 && offsetof(BUFMGR_FRAME, eFormat) == 5 &&
                  offsetof(BUFMGR_FRAME, nWidth) == 8 && offsetof(BUFMGR_FRAME, nStride) == 20 &&
                  offsetof(BUFMGR_FRAME, nXOffset) == 28 && offsetof(BUFMGR_FRAME, nValidHeight) == 40 &&
                  offsetof(BUFMGR_FRAME, tRefWindow) == 44 && offsetof(BUFMGR_FRAME, nTimeStamp) == 84,
              "the frame record's layout");
static_assert(sizeof(void*) != 4 || (offsetof(BUFMGR_FRAME, pPlane) == 92 && offsetof(BUFMGR_FRAME, h2D) == 108),
              "planes and 2-D handles");

// The allocator record the nodes keep (field aibhBufferAlloc), made outside
// the buffer manager and passed with every call: the words read are the
// second (2-D allocator), the fourth and the ninth (both non-zero once the
// record is set up) and the sixth (the heap); the eighth keeps the system
// gate's key while a reference count changes.
typedef struct AIBH_BUFFER_ALLOC {
    uint32_t nWord0;
    void* h2DAllocator;
    uint32_t nWord2;
    uint32_t bReady;
    uint32_t nWord4;
    void* hHeap;              // NULL: the default heap
    uint32_t nWord6;
    uint32_t nGateKey;
    uint32_t bReady2;
} AIBH_BUFFER_ALLOC;
static_assert(sizeof(void*) != 4 || (sizeof(AIBH_BUFFER_ALLOC) == 36 && offsetof(AIBH_BUFFER_ALLOC, hHeap) == 20 &&
                                     offsetof(AIBH_BUFFER_ALLOC, nGateKey) == 28),
              "the allocator record's words");

// The memory class of a format (BUFMGR_FORMAT_CLASS).
uint32_t BufMgr_GetFormatClass(uint32_t eFormat);

// The caller fills format, 2-D flag, width, height, allocated width and
// alignment; the call sets stride, planes and 2-D handles. Ordinary
// frames get one heap block: two-plane 4:2:0 of 2 x alignment +
// 1.5 x stride x height bytes with plane 1 at stride x height rounded up to
// the alignment, the other classes stride x height bytes. 2-D frames keep
// the plane addresses their owner put in them (tiled frames are made with
// the tiled operations below). The reference count becomes 1 only when
// every step succeeded: a failed allocation holds nothing. 514 no
// allocator, or a plane left without an address (a heap failure); 258
// allocator not set up; 2 invalid format.
MSP_ERROR_TYPE BufMgr_AllocFrame(BUFMGR_FRAME* pFrame, AIBH_BUFFER_ALLOC* pAlloc);
// Drops one reference (under the system gate); the last one frees the
// memory and sets the plane words to all ones. 514 no allocator, 258 not
// set up, 2 invalid format.
MSP_ERROR_TYPE BufMgr_ReleaseFrame(BUFMGR_FRAME* pFrame, AIBH_BUFFER_ALLOC* pAlloc);

// A frame record of its own (from the default heap, zeroed, no planes and no
// 2-D handles) for a w x h frame of the format with the allocated width
// (0: w) and the alignment; null without memory.
BUFMGR_FRAME* BufMgr_NewFrameRecord(uint32_t eFormat, uint32_t nWidth, uint32_t nHeight, uint32_t nAllocWidth,
                                    uint32_t nAlign);
// The same with its planes from the allocator (BufMgr_AllocFrame); null,
// with nothing left behind, when the record or the planes cannot be had.
BUFMGR_FRAME* BufMgr_NewFrame(AIBH_BUFFER_ALLOC* pAlloc, uint32_t eFormat, uint32_t nWidth, uint32_t nHeight,
                              uint32_t nAllocWidth, uint32_t nAlign);

// ---- tiled operations, on a handle of "MSP.DMM" ----------------------------------------

// Whether frames may be made in 2-D memory (off at start). While it is off
// BufMgr_DmmAlloc2D answers 0 and leaves the identifier and the address as
// they were.
void BufMgr_SetTiledMapping(uint32_t bOn);
uint32_t BufMgr_GetTiledMapping(void);

// A 2-D block of width x height elements of container `container` (0 8-bit,
// 1 16-bit, 2 32-bit, 3 page): allocate, then its view address with the
// natural orientation (into *pAddress). Failure: *pId all ones, result 2
// (a block without a view is freed again).
MSP_ERROR_TYPE BufMgr_DmmAlloc2D(MSP_HANDLE hDmm, uint32_t nWidth, uint32_t nHeight, uint32_t nContainer,
                                 uint32_t* pAddress, uint32_t* pId);
MSP_ERROR_TYPE BufMgr_DmmFree2D(MSP_HANDLE hDmm, uint32_t nId);

// Access modes of BufMgr_DmmSetAccess and the orientation each asks for
// {transpose, horizontal mirror, vertical mirror}:
//   0 natural              {0, 0, 0}
//   1 horizontal mirror    {0, 1, 0}
//   2 transposed           {1, 0, 0}
// Other modes: 769, nothing asked. 0 when the block has such a view, 2
// when the block is unknown.
MSP_ERROR_TYPE BufMgr_DmmSetAccess(MSP_HANDLE hDmm, uint32_t nId, uint32_t nMode);

}  // extern "C"
