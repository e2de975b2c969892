// The camera core's index handlers (camera_core.cpp), for camera_MSP.
#pragma once
#include "camera_msp.h"

extern "C" {
uint32_t camera_core_config(CAMERA_CONTEXT* c, uint32_t index, void* param);
uint32_t camera_core_query(CAMERA_CONTEXT* c, uint32_t index, void* answer);
// Config 11's line: the line event's line for window 0.
uint32_t camera_core_event_line(const CAMERA_CONTEXT* c);
}
