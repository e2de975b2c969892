// The sniffer node "MSP.NODE.SNIFFER", the integration module that ends the
// memory-input pipes: for every item it calls the hook the pipe owner
// installed in its node parameter, then hands the item on (output 0).
#pragma once
#include "msp.h"

extern "C" {

// Called with (hook context, data item); its result is not examined.
typedef MSP_ERROR_TYPE (*MSP_NODE_SNIFFER_HOOK)(void* pContext, void* pItem);

// The node parameter: written by the pipe owner before the pipe is opened.
typedef struct MSP_NODE_SNIFFER_PARAM {
    void* pContext;
    MSP_NODE_SNIFFER_HOOK pHook;
} MSP_NODE_SNIFFER_PARAM;

// Profiling events around an item (the item's address as argument).
#define MSP_NODE_SNIFFER_EVENT_IN 0x1000u
#define MSP_NODE_SNIFFER_EVENT_OUT 0x1001u

MSP_ERROR_TYPE MSP_NODE_SNIFFER_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

}  // extern "C"
