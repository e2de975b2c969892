// The firmware resource manager: start and stop.
#pragma once
#include <stdint.h>

extern "C" {

typedef uint32_t RM_STATUS;
#define RM_STATUS_SUCCESS 0u
#define RM_STATUS_ERROR_MULTIPLE_INSTANCES 7u

// Starts the resource manager; RM_STATUS_ERROR_MULTIPLE_INSTANCES when it
// already runs.
RM_STATUS RM_Init(void);
RM_STATUS RM_DeInit(void);

} // extern "C"
