// The camera information query: the sensor's codes and the module EEPROM
// image through the camera component, and the tuning-database camera id.
#include <string.h>

#include "hal_manager.h"
#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/hal/src/hal_cam_comm"
#define HAL_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

uint32_t hal_cam_comm_trace = 7;

#define CC_INF(fmt, ...)                                                                     \
    do {                                                                                     \
        if (hal_cam_comm_trace & 0x8u) VKMM_OSAL_TRACE_INF(HAL_GROUP, fmt, __VA_ARGS__);    \
    } while (0)
#define CC_ERR(fmt, ...)                                                                     \
    do {                                                                                     \
        if (hal_cam_comm_trace & 0x2u) VKMM_OSAL_TRACE_ERR(HAL_GROUP, fmt, __VA_ARGS__);    \
    } while (0)

int32_t haip_cam_query_info(intptr_t cameraDevice, HalCamInfo* info, SensorEepromImage* image) {
    CC_INF("%s: Enter", __func__);
    if (!info || !image) {
        CC_ERR("%s: HAL_VIDEO_COMM:Null ptr line: %d", __func__, __LINE__);
        return -1;
    }
    const HalCameraDevice* dev = reinterpret_cast<const HalCameraDevice*>(cameraDevice);
    if (cameraDevice == HAL_NO_DEVICE || cameraDevice == 0 || cameraDevice == -1 || !dev->camera) {
        CC_ERR("%s: HAL_VIDEO_COMM:Error cam dev line: %d", __func__, __LINE__);
        return -1;
    }
    HalCamSensorInfo sensor;
    memset(&sensor, 0, sizeof sensor);
    if (MSP_query(dev->camera, HAL_CAMERA_QUERY_SENSOR_INFO, &sensor) != MSP_ERROR_NONE) {
        CC_ERR("%s: HAL_VIDEO_COMM:Sensor Query info", __func__);
        return -1;
    }
    HalCamEepromQuery eeprom{nullptr, 0};
    if (MSP_query(dev->camera, HAL_CAMERA_QUERY_EEPROM, &eeprom) != MSP_ERROR_NONE) {
        CC_ERR("%s: HAL_VIDEO_COMM:Sensor Query info", __func__);
        return -1;
    }
    if (eeprom.byteCount >= HAL_EEPROM_IMAGE_SIZE || !eeprom.data) {
        CC_ERR("%s: HAL_VIDEO_COMM:Wrong Data", __func__);
        image->byteCount = 0;
    } else {
        image->byteCount = eeprom.byteCount;
        memcpy(image->data, eeprom.data, eeprom.byteCount);
    }
    info->sensorType = sensor.sensorCode == 300 ? 27 : sensor.sensorCode == 301 ? 26 : 0;
    info->lensType = sensor.lensCode == 121 ? 11 : sensor.lensCode == 123 ? 7 : 1;
    if (info->sensorType == 27 && info->lensType == 11) {
        info->dccCameraId = 43;
    } else if (info->sensorType == 26) {
        info->dccCameraId = 42;
    } else {
        info->dccCameraId = 0;
        CC_INF("%s: HAL_VIDEO_COMM:Camera %s", __func__, "COMP_UNKNOWN");
    }
    CC_INF("%s: HAL_VIDEO_COMM:Exit %s", __func__, "Ok");
    return 0;
}

}  // extern "C"
