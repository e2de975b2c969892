// "MSP.NODE.HS_RAWTOJPG" (instance "CapHS_RawToJPG"): the high-speed
// pipe's compound node, an inner "MSP.NODE.HS_RAWTOYUV" chained to an
// inner "MSP.NODE.HS_JPGE". Open, control, config, query and close go to
// the YUV node first, then to the JPEG node with the same arguments: open
// and control stop at the first failure; config, query and close run both
// and report the JPEG node's result (config and query) or the first
// failure (close). Process goes to the YUV node; its output-0 event (a
// frame being written into the circular buffer) is the JPEG node's
// process, its output-1 event this node's output 1, the JPEG node's
// output-0 event this node's output 0; error events are passed on.
#pragma once
#include <stdint.h>

#include "msp.h"

extern "C" {

typedef struct MSP_NODE_HS_RAWTOJPG_PRIVATE {
    MSP_HANDLE hSelf;
    MSP_HANDLE hYuv;
    MSP_HANDLE hJpeg;
    MSP_APPCBPARAM_TYPE tYuvCallback;
    MSP_APPCBPARAM_TYPE tJpegCallback;
} MSP_NODE_HS_RAWTOJPG_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_HS_RAWTOJPG_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_HS_RAWTOJPG_YuvEvent(MSP_HANDLE hInner, void* pApp, MSP_EVENT_TYPE ev, void* p1, void* p2);
MSP_ERROR_TYPE MSP_NODE_HS_RAWTOJPG_JpegEvent(MSP_HANDLE hInner, void* pApp, MSP_EVENT_TYPE ev, void* p1, void* p2);

}  // extern "C"
