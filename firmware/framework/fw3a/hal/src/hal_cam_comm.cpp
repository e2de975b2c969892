// The camera information query: the sensor's codes and the module EEPROM
// image through the camera component, and the tuning-database camera id.
#include <string.h>

#include "hal_manager.h"
#include "vkmm_osal_trace.h"

// Answers one question for a camera device: which sensor and lens are fitted, which
// tuning-database id goes with them, and what the module EEPROM holds. Both exported entry points
// reduce to query_info, which differs between builds only in the side it hands to query. Sensor
// codes are fetched first and the EEPROM second, and a failed request ends the call with -1 before
// info or image is written.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/hal/src/hal_cam_comm"
#define HAL_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

// The value 7 sets bits 0 to 2, so CC_ERR (bit 0x2) prints by default while CC_INF (bit 0x8) stays
// silent until that bit is added.
uint32_t hal_cam_comm_trace = 7;

#define CC_INF(fmt, ...)                                                                     \
    do {                                                                                     \
        if (hal_cam_comm_trace & 0x8u) VKMM_OSAL_TRACE_INF(HAL_GROUP, fmt, __VA_ARGS__);    \
    } while (0)
#define CC_ERR(fmt, ...)                                                                     \
    do {                                                                                     \
        if (hal_cam_comm_trace & 0x2u) VKMM_OSAL_TRACE_ERR(HAL_GROUP, fmt, __VA_ARGS__);    \
    } while (0)

namespace {

// One query of the camera component: a plain query of the one-camera build,
// or in the two-camera build the pair's {index, parameter} request with the
// side (0 left, 1 right) as the component's own index.
MSP_ERROR_TYPE query(const HalCameraDevice* dev, int32_t side, uint32_t index, void* param) {
    // A negative side is the marker for the plain query; 0 and 1 are wrapped in a request that
    // lives on this stack frame for the length of the call.
    if (side < 0) return MSP_query(dev->camera, index, param);
    HalCamSideQuery r{index, param};
    return MSP_query(dev->camera, uint32_t(side), &r);
}

int32_t query_info(intptr_t cameraDevice, int32_t side, HalCamInfo* info, SensorEepromImage* image) {
    static const char kName[] = "haip_cam_query_info";
    CC_INF("%s: Enter", kName);
    if (!info || !image) {
        CC_ERR("%s: HAL_VIDEO_COMM:Null ptr line: %d", kName, __LINE__);
        return -1;
    }
    const HalCameraDevice* dev = reinterpret_cast<const HalCameraDevice*>(cameraDevice);
    // The handle values are tested before dev->camera, so the short-circuit keeps 0, -1 and
    // HAL_NO_DEVICE from being dereferenced.
    if (cameraDevice == HAL_NO_DEVICE || cameraDevice == 0 || cameraDevice == -1 || !dev->camera || side > 1) {
        CC_ERR("%s: HAL_VIDEO_COMM:Error cam dev line: %d", kName, __LINE__);
        return -1;
    }
    HalCamSensorInfo sensor;
    // Codes the component leaves unwritten then read as 0, which maps to sensorType 0 and lensType
    // 1 below.
    memset(&sensor, 0, sizeof sensor);
    if (query(dev, side, HAL_CAMERA_QUERY_SENSOR_INFO, &sensor) != MSP_ERROR_NONE) {
        CC_ERR("%s: HAL_VIDEO_COMM:Sensor Query info", kName);
        return -1;
    }
    HalCamEepromQuery eeprom{nullptr, 0};
    if (query(dev, side, HAL_CAMERA_QUERY_EEPROM, &eeprom) != MSP_ERROR_NONE) {
        if (side < 0)
            CC_ERR("%s: HAL_VIDEO_COMM:Sensor Query info", kName);
        else
            CC_ERR("%s: HAL_VIDEO_COMM:Sensor EEPROM Query info", kName);
        return -1;
    }
    // An unusable EEPROM image is not a failure: the byte count becomes 0, the ids are still
    // filled in and the call returns 0. A count equal to HAL_EEPROM_IMAGE_SIZE is refused too.
    if (eeprom.byteCount >= HAL_EEPROM_IMAGE_SIZE || !eeprom.data) {
        CC_ERR("%s: HAL_VIDEO_COMM:Wrong Data", kName);
        image->byteCount = 0;
    } else {
        image->byteCount = eeprom.byteCount;
        memcpy(image->data, eeprom.data, eeprom.byteCount);
    }
    info->sensorType = sensor.sensorCode == 300 ? 27 : sensor.sensorCode == 301 ? 26 : 0;
    info->lensType = sensor.lensCode == 121 ? 11 : sensor.lensCode == 123 ? 7 : 1;
    // Sensor 27 needs lens 11 to get an id, while sensor 26 gets 42 with whatever lens. Codes 300
    // and 123, for example, give 27 and 7 and so id 0.
    if (info->sensorType == 27 && info->lensType == 11) {
        info->dccCameraId = 43;
    } else if (info->sensorType == 26) {
        info->dccCameraId = 42;
    } else {
        info->dccCameraId = 0;
        CC_INF("%s: HAL_VIDEO_COMM:Camera %s", kName, "COMP_UNKNOWN");
    }
    CC_INF("%s: HAL_VIDEO_COMM:Exit %s", kName, "Ok");
    return 0;
}

}  // namespace

int32_t haip_cam_query_info(intptr_t cameraDevice, HalCamInfo* info, SensorEepromImage* image) {
    return query_info(cameraDevice, -1, info, image);
}

int32_t haip_cam_query_info_stereo(intptr_t cameraDevice, uint32_t side, HalCamInfo* info, SensorEepromImage* image) {
    // Folding sides above 1 to 2 lets query_info reject them; a plain cast of 0xFFFFFFFF would
    // give -1 and select the one-camera query instead.
    return query_info(cameraDevice, side > 1 ? 2 : int32_t(side), info, image);
}

}  // extern "C"
