// The extra-data node "MSP.NODE.EXTRADATA", the integration module at the
// end of the preview, video and capture pipes: for every item whose
// destination has an extra-data area it asks the camera's record writers
// (omx_cam_extradata.h) to append the frame's extra-data records, then
// hands the item on (output 0).
//
// The item is read as a sequence of slots {word, pointer} at the byte
// offsets of the node parameter; what the slots hold is the pipe owner's.
//
// The destination slot holds the frame record of the output buffer. Its
// owner keeps the buffer's extra-data area in the record's two metadata
// words: nMetaData[0] where the first record goes (0 or 0xFFFFFFFF: the
// buffer has no area), nMetaData[1] just past the area. The writers see
// the frame's geometry as a destination record (EXTRADATA_DEST) that the
// node makes from the frame: output and source size the frame's window,
// no offsets, orientation the four low flag bits.
#pragma once
#include <stdint.h>

#include "msp.h"

extern "C" {

// Slots of the node parameter, in order.
enum MSP_NODE_EXTRADATA_SLOT {
    MSP_NODE_EXTRADATA_SLOT_CONTEXT1 = 0,  // the first context block
    MSP_NODE_EXTRADATA_SLOT_CONTEXT2 = 1,  // the second; its configuration gives the enabled types
    MSP_NODE_EXTRADATA_SLOT_DEST = 2,      // the destination: the output buffer's frame record (BUFMGR_FRAME)
    MSP_NODE_EXTRADATA_SLOT_FURTHER1 = 3,  // a record whose fifth word goes with the request
    MSP_NODE_EXTRADATA_SLOT_FURTHER2 = 4,  // likewise
    MSP_NODE_EXTRADATA_SLOT_HISTOGRAM = 5, // the histogram block
    MSP_NODE_EXTRADATA_SLOTS = 6,
};

// The node parameter: seven words.
typedef struct MSP_NODE_EXTRADATA_PARAM {
    uint32_t nTag;  // handed to the writers
    uint32_t aSlotOffset[MSP_NODE_EXTRADATA_SLOTS];
} MSP_NODE_EXTRADATA_PARAM;
static_assert(sizeof(MSP_NODE_EXTRADATA_PARAM) == 28, "seven words");

// The private block: the six slot offsets, the frame counter (0 after
// open; one more for every frame given extra data), the tag, two words that
// stay 0.
typedef struct MSP_NODE_EXTRADATA_PRIVATE {
    uint32_t aSlotOffset[MSP_NODE_EXTRADATA_SLOTS];
    uint32_t nFrameCounter;
    uint32_t nTag;
    uint32_t aReserved[2];
} MSP_NODE_EXTRADATA_PRIVATE;
static_assert(sizeof(MSP_NODE_EXTRADATA_PRIVATE) == 40, "ten words");

MSP_ERROR_TYPE MSP_NODE_EXTRADATA_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

}  // extern "C"
