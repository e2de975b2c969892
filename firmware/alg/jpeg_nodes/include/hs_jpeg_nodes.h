// The high-speed pipe's JPEG nodes. "MSP.NODE.HS_JPGE" (made by the
// compound raw-to-JPEG node beside its raw-to-YUV stage) codes the main
// picture slice by slice out of the circular capture buffer while the ISP
// still writes it, into the output frame behind a reserved header area,
// and hands the frame on as format 25. "MSP.NODE.HS_JPGE_THUMB" (instance
// "CapHS_JPG_Thumb") codes the thumbnail into a buffer of its own and
// writes the final JFIF or EXIF header, with that thumbnail, into the
// reserved area right in front of the scan data.
//
// Both take the JPEG nodes' records (jpeg_nodes.h): open {word, slot map},
// control 0 the camera's start record, control 5 {generation,
// configuration root}; the root slot holds the configuration root or the
// set's owner data.
//
// Format-25 frame of "MSP.NODE.HS_JPGE":
//   nRefCount     0xFFFF when a second scan buffer was made (rotation)
//   nXOffset      bytes reserved in front of the scan data (the header length)
//   nWidth, nValidWidth  scan bytes + 2 (the end-of-image marker), header excluded
//   nValidHeight  1
//   pPlane[0]     the frame's buffer: header area, scan data, marker
//   pPlane[1]     the 128-byte block of the quantisation tables in use
//   pPlane[2]     the node's MSP_JPEGE_OPEN_PARAMS block
//   h2D[0], h2D[1] the second scan buffer and the MCU table of a rotated
//                 picture, else 0; nMetaData[0] and [1] name the same two
//                 blocks (the copy list and its second block) for the
//                 rearrangement node, which runs the list into the frame's
//                 buffer and frees both.
// After "MSP.NODE.HS_JPGE_THUMB" the record describes the finished file:
// nXOffset its first byte in the buffer, nValidWidth its length,
// pPlane[1] 0 (the table block freed).
#pragma once
#include <stdint.h>

#include "jpeg_nodes.h"

extern "C" {

// ---- positions in SYS_CONFIG the high-speed nodes read -----------------------------------
// (the circular-buffer node, the system settings' first leaf)
#define HS_JPEG_CFG_WINDOW_LINES 0x1CBCu   // word: lines a window of the luma context (0: 16)
#define HS_JPEG_CFG_CBUFF_HANDLE 0x1CC4u   // word: the circular-buffer object of the pass
#define HS_JPEG_DEFAULT_WINDOW_LINES 16u

#define HS_JPGE_WAIT_MS 1000u        // the longest wait for a window, a slice or the output
#define HS_JPGE_THUMB_WAIT_MS 500u
#define HS_JPGE_THUMB_BUFFER 70535u  // 0x11387
#define HS_JPGE_TABLE_BYTES 128u

typedef struct MSP_NODE_HS_JPGE_PRIVATE {
    MSP_HANDLE hJpege;
    MSP_APPCBPARAM_TYPE tEncoderCb;
    void* hSliceDone;    // the encoder gave the input back
    void* hOutputDone;   // the encoder gave the output back
    MSP_JPEGE_OPEN_PARAMS* pOpen;  // outlives the frame: the frame points at it
    MSP_HANDLE hSysInit;
    uint32_t nHeaderLength;
    uint32_t nSlices;    // slices handed on (or drained) in this frame
    volatile uint32_t nEncodeStatus;
    uint32_t nGeneration;
    void* pCbuff;        // CBUFF_ISS_JPEGE_OBJ of the frame
    uint32_t nLumaBytes;
    uint32_t nChromaBytes;
    uint32_t nSliceCount;
    uint32_t nJpgMBs;
    uint8_t bRotated;
    AIBH_BUFFER_ALLOC* pAlloc;
    void* hHeap;
    uint32_t aSlots[12];  // entries 1 to 11 at their own positions
    // for tests: frames ended early, waits that timed out
    uint32_t nAborted;
    uint32_t nTimeouts;
} MSP_NODE_HS_JPGE_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_HS_JPGE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_HS_JPGE_EncoderEvent(MSP_HANDLE hEnc, void* pAppData, MSP_EVENT_TYPE e, void* p1, void* p2);
MSP_ERROR_TYPE MSP_NODE_HS_JPGE_deInit(MSP_HANDLE hMSP);
// The MCU chain of a rotated picture ended after `count` entries (links
// followed from the first count - 1 times, or to an end link before).
void MSP_NODE_HS_JPGE_EndMcuChain(uint32_t* table, uint32_t count);

typedef struct MSP_NODE_HS_JPGE_THUMB_PRIVATE {
    MSP_HANDLE hSysInit;
    JPEG_EXIF_APP1_PARAMS tApp1;
    JPEG_EXIF_PARAMS tThumbTags;
    JPEG_JFIF_PARAMS tJfif;
    MSP_HANDLE hJpege;
    MSP_APPCBPARAM_TYPE tEncoderCb;
    MSP_JPEGE_OPEN_PARAMS tOpen;
    void* hInputDone;
    void* hOutputDone;
    uint32_t nHeaderLength;  // of the thumbnail's own file
    volatile uint32_t nEncodeStatus;
    uint8_t* pThumbBuffer;   // control 0 to control 4
    uint32_t nThumbLimit;
    uint8_t* pTables;        // open to close
    JPEG_JFIF_PARAMS tThumbJfif;
    AIBH_BUFFER_ALLOC* pAlloc;
    void* hHeap;
    uint32_t aSlots[6];
    JPEG_NODE_PAD tPad;
} MSP_NODE_HS_JPGE_THUMB_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_HS_JPGE_THUMB_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_HS_JPGE_THUMB_EncoderEvent(MSP_HANDLE hEnc, void* pAppData, MSP_EVENT_TYPE e, void* p1,
                                                  void* p2);
MSP_ERROR_TYPE MSP_NODE_HS_JPGE_THUMB_SysConfigAlternate(MSP_HANDLE hMSP, JPEG_NODE_SYSCONFIG_NOTICE* notice);
MSP_ERROR_TYPE MSP_NODE_HS_JPGE_THUMB_EncodeThumbnail(MSP_HANDLE hMSP, void* set, JPEG_EXIF_PARAMS* tags);

}  // extern "C"
