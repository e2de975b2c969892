// The 3A framework's system servers: the camera's information, the module
// EEPROM calibration server and the tuning-database session, made once when
// a framework starts and destroyed when it stops.
#pragma once
#include <stdint.h>

#include "cam3a_sys.h"
#include "eeprom_lib.h"
#include "hal_manager.h"

extern "C" {

// The environment the configuration file would give; nothing reads a file.
typedef struct Cam3ASysEnvironment {
    uint32_t options;
} Cam3ASysEnvironment;

// 0, or -1 when an argument is missing or a server was not made; the
// servers made stay in the record in every case.
int32_t sys_create_servers(const char* fileName, HalManager* hal, Cam3ASysServers* servers, SensorEepromImage* image);
// The two-camera build's: the camera information of `side` (0 left, 1
// right) of the pair the HAL's camera device is (haip_cam_query_info_stereo).
int32_t sys_create_servers_stereo(const char* fileName, HalManager* hal, uint32_t side, Cam3ASysServers* servers,
                                  SensorEepromImage* image);
// Leaves the tuning-database session and destroys the EEPROM server, each
// only when present, clearing the references; -1 for a missing record.
int32_t sys_destroy_servers(Cam3ASysServers* servers);
int32_t sys_setup_environment(const char* fileName, uint32_t cameraId, Cam3ASysEnvironment* environment);
// Fills the information from a module list ("lens/sensor/..."); 0 when a
// sensor was named.
int32_t sys_sensor_info_parse(const char* text, HalCamInfo* info);
// 0 when both are given and the image holds data.
int32_t sys_read_sensor_eeprom(const Cam3ASysEnvironment* environment, const SensorEepromImage* image);

extern uint32_t sys_manager_trace;

}  // extern "C"
