// The registries of block pools and frame channels: nothing is registered yet.
#include "framequeue.h"

extern "C" {

uint32_t ShmemRegistry_Init(void) { return AVC_SUCCESS; }
uint32_t ShmemRegistry_DeInit(void) { return AVC_SUCCESS; }
uint32_t FrameQRegistry_Init(void) { return AVC_SUCCESS; }
uint32_t FrameQRegistry_DeInit(void) { return AVC_SUCCESS; }

} // extern "C"
