// The handle of a 3A framework: its manager context, the framework's own
// HAL manager and the camera's name; and what the 3A provider reaches
// through it: the release of a framework's parts by resource mask and the
// stored-context and maker-note bridges.
#pragma once
#include <stdint.h>

#include "cam3a_manager.h"

extern "C" {

#define CAM3A_FW_NAME_SIZE 32

typedef struct Cam3AFwHandle {
    Cam3AManagerContext* manager;
    HalManager* hal;
    char cameraName[CAM3A_FW_NAME_SIZE];
} Cam3AFwHandle;

// The parts of a framework a resource mask names.
#define CAM3A_RES_CONNECTED 0x100u   // plug-ins connected
#define CAM3A_RES_CONTEXT 0x200u     // manager context and HAL manager made
#define CAM3A_RES_ALGORITHMS 0x400u  // algorithm instances created

// Releases, in this order, the algorithms (0x400), the connections (0x100),
// the context and then the handle's HAL manager (0x200); the pointers
// released are cleared in the handle. Other bits do nothing.
void cam3a_free_resources(Cam3AFwHandle* handle, uint32_t mask);

// A buffer and its size.
typedef struct Cam3ACtxRequest {
    void* buffer;
    uint32_t size;
} Cam3ACtxRequest;

int32_t cam3a_store_ctx_call(Cam3AFwHandle* handle, const Cam3ACtxRequest* request);
int32_t cam3a_restore_ctx_call(Cam3AFwHandle* handle, const Cam3ACtxRequest* request);
int32_t cam3a_get_ctx_size_call(Cam3AFwHandle* handle, uint32_t* size);
int32_t cam3a_get_mknote_size_call(Cam3AFwHandle* handle, uint32_t* size);

}  // extern "C"
