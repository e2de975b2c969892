// The red-eye stage nodes "MSP.NODE.REDETECT" and "MSP.NODE.RER". Neither
// runs a red-eye algorithm: with red-eye handling enabled in the camera
// configuration each stamps its label ("+REDetect" from image row 16,
// "+RER" from row 24) in white 8 x 8 characters on black into the top-left
// corner of its one-plane, two-bytes-a-pixel frame. REDETECT then releases
// its frame (also when bypassed) when a node allocated it for the stage
// (presence 3; a frame of the pipe stays in its slot); RER passes it on.
// Both find the camera context in the owner data at their context offset
// (the buffer set's copy); the start record's frame memory region gives
// REDETECT its allocator.
//
// A frame too small for the label (72 x 24 for REDETECT, 32 x 32 for RER)
// is not drawn on: the error is traced and the frame goes on as usual.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "msp.h"

extern "C" {

// Slot roles of both nodes (positions in their open record's offsets).
enum {
    REDEYE_SLOT_UNUSED0 = 0,
    REDEYE_SLOT_CONTEXT = 1,
    REDEYE_SLOT_FRAME = 2,
    REDEYE_SLOT_UNUSED3 = 3,
    REDEYE_SLOTS = 4,
};

#define REDEYE_PIXEL_SET 0xE080u    // luma 0xE0, chroma 0x80
#define REDEYE_PIXEL_CLEAR 0x1080u  // luma 0x10, chroma 0x80

typedef struct REDETECT_PRIVATE {
    uint8_t bBypass;
    AIBH_BUFFER_ALLOC* pFrameAllocator;
    uint32_t aOffsets[REDEYE_SLOTS];
} REDETECT_PRIVATE;

typedef struct RER_PRIVATE {
    uint8_t bBypass;
    uint32_t aOffsets[REDEYE_SLOTS];
} RER_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_REDETECT_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_RER_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

// The label font's glyph rows of a code (REDETECT's copy).
const uint8_t* REDETECT_Glyph(uint8_t code);

}  // extern "C"
