// Frame channels and block pools, each kind in a registry of its own.
#pragma once
#include <stdint.h>

extern "C" {

#define AVC_SUCCESS 0u

uint32_t ShmemRegistry_Init(void);
uint32_t ShmemRegistry_DeInit(void);
uint32_t FrameQRegistry_Init(void);
uint32_t FrameQRegistry_DeInit(void);

} // extern "C"
