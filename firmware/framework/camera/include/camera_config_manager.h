// The camera configuration manager: module descriptors made from the
// module table and the configuration tree; the stand-alone stub handle for
// empty sub-device slots; the sensor detection component "MSP.SENSORDETECT".
#pragma once
#include <stdint.h>

#include "camera_drv.h"
#include "msp.h"

extern "C" {

// Slots of a camera context by module kind (1 sensor ... 4 CSI-2 receiver;
// slot 0 unused).
#define CAMERA_CONTEXT_SLOTS 5

// Makes the descriptor of `name` and stores it in slots[kind]: 0, or 2 for
// a name not in the module table, a kind outside 1-4, a name without a node
// in the tree's list of its kind, or no memory.
uint32_t camera_config_add_module(const CAMERA_CONFIG_TREE* tree, const char* name,
                                  CAMERA_SUBDEVICE_DESC* slots[CAMERA_CONTEXT_SLOTS]);
// The same, the descriptor (VKMM_OSAL_Malloc'd, the caller frees it) returned.
uint32_t camera_config_create_module(const CAMERA_CONFIG_TREE* tree, const char* name, CAMERA_SUBDEVICE_DESC** out);

// A handle outside the registry whose seven operations answer 0; freed
// with SimpleCamera_delete.
uint32_t SimpleCamera_create(MSP_COMPONENT_TYPE** handle);
void SimpleCamera_delete(MSP_COMPONENT_TYPE* handle);

// "MSP.SENSORDETECT"'s private block: the tree and one detection result
// per socket.
typedef struct MSP_SENSORDETECT_PRIVATE {
    const CAMERA_CONFIG_TREE* tree;
    CAMERA_DETECT_RESULT sockets[CAMERA_SOCKETS];
} MSP_SENSORDETECT_PRIVATE;

MSP_ERROR_TYPE MSP_SENSORDETECT_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

}  // extern "C"
