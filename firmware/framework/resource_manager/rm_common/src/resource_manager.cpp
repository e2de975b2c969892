// Resource manager start and stop: no clients, pipe or task yet.
#include "resource_manager.h"

extern "C" {

RM_STATUS RM_Init(void) { return RM_STATUS_SUCCESS; }

RM_STATUS RM_DeInit(void) { return RM_STATUS_SUCCESS; }

} // extern "C"
