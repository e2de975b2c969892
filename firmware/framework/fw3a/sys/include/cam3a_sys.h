// The 3A framework's system servers record: the camera's information, the
// tuning-database server and the EEPROM server, and the camera's name.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"

extern "C" {

typedef struct HalCamInfo {
    uint32_t flashType;
    uint32_t lensType;
    uint32_t sensorType;
    uint32_t dccCameraId;
} HalCamInfo;
static_assert(sizeof(HalCamInfo) == 16, "four words");

typedef struct EepromServer EepromServer;

#define CAM3A_CAMERA_NAME_SIZE 64
typedef struct Cam3ASysServers {
    HalCamInfo camInfo;
    uint32_t spare;
    MSP_COMPONENT_TYPE* dccServer;
    EepromServer* eepromServer;
    char cameraName[CAM3A_CAMERA_NAME_SIZE];
} Cam3ASysServers;

}  // extern "C"
