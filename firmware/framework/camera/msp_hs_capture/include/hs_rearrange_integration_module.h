// "MSP.NODE.HS_REARRANGE" (instance "CapHS_Rearrenge"): runs the copy list
// attached to the frame record of its first offset, which puts the pieces
// of an encoded image in their final order, frees the list and its second
// block, and hands the set on.
//
// The copy list is a chain of 16-byte descriptors {link, control, source,
// destination}: the link is the next descriptor's address with its two low
// bits as flags, and a link whose other bits are all ones ends the chain;
// control bits 0-23 are the byte count, and a descriptor with control bit
// 26 or 27 set carries its own destination, while any other continues
// right after the previous descriptor's data (the first always has its
// own). A frame record carries its list in nMetaData: [0] the list, [1]
// the second block; both are blocks of VKMM_OSAL_Malloc, owned by the
// record until the list has run.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "msp.h"

extern "C" {

#define MSP_NODE_HS_REARRANGE_NO_ITEM 0xFFFFFFFFu
#define MSP_NODE_HS_REARRANGE_COUNT_MASK 0x00FFFFFFu
#define MSP_NODE_HS_REARRANGE_OWN_DESTINATION 0x0C000000u   // control bits 26, 27

typedef struct MSP_NODE_HS_REARRANGE_DESC {
    uint32_t link;
    uint32_t control;
    uint32_t source;
    uint32_t destination;
} MSP_NODE_HS_REARRANGE_DESC;

// Runs the chain from `first`: the descriptors copied and the bytes moved
// (either may be null).
void MSP_NODE_HS_REARRANGE_RunList(const MSP_NODE_HS_REARRANGE_DESC* first, uint32_t* pDescriptors,
                                   uint32_t* pBytes);

typedef struct MSP_NODE_HS_REARRANGE_PRIVATE {
    void* hSem;             // made at init, deleted at deInit
    uint32_t aSlots[2];
    uint32_t nLists;        // lists run
} MSP_NODE_HS_REARRANGE_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_HS_REARRANGE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

}  // extern "C"
