// The module EEPROM calibration server: the EEPROM image the camera read
// from the module, decoded once into an EepromCalibData record and handed
// out to the algorithms. Only the camera-id-43 module has a known layout.
#pragma once
#include <stdint.h>

extern "C" {

#define EEPROM_SERVER_TAG 0xEEu
#define EEPROM_NO_SERVER_TAG 0xDEADu
#define EEPROM_BLACK_LEVELS 8
#define EEPROM_MIN_IMX060_BYTES 36u

typedef struct EepromSensitivitySpot {
    uint16_t colorTemp;  // kelvin
    uint32_t r, gr, b, gb;
} EepromSensitivitySpot;

typedef struct EepromVersion {
    uint16_t camera_module_ver, sensor_ver, isp_ver, firmware_ver, eeprom_data_ver, pcb_fpc_ver, opt_mech_ver,
        shading_data_ver;
    uint8_t register_map;
    uint8_t sw_version[3];
    char snum[16];
} EepromVersion;
static_assert(sizeof(EepromVersion) == 36, "the version block");

typedef struct EepromCenterData {
    uint32_t color_temp_count;
    EepromSensitivitySpot* spots;
} EepromCenterData;

typedef struct EepromLscData {
    uint16_t xsz, ysz, numc;
    void* data;  // grid spacing, the four optical centres and xsz x ysz points
} EepromLscData;

typedef struct EepromPosition {
    int32_t inf_pos_typ, mac_pos_typ, inf_pos_min, inf_pos_max, mac_pos_min, mac_pos_max;
    uint8_t tal, tah, tbl, tbh, period;
    uint32_t pulse_time;
    uint32_t pulses_forward;   // pulses per micrometre
    uint32_t pulses_backward;
} EepromPosition;
static_assert(sizeof(EepromPosition) == 44, "eleven words");

typedef struct EepromBlackLevel { uint16_t r, gr, gb, b; } EepromBlackLevel;

typedef struct EepromDefectPixel { uint8_t noise; uint16_t x_coord, y_coord; } EepromDefectPixel;

typedef struct EepromCalibData {
    char sensorId[64];
    EepromVersion version;
    EepromCenterData center;
    EepromLscData lsc;
    EepromPosition position;
    EepromBlackLevel blackLevel[EEPROM_BLACK_LEVELS];
    uint32_t dataPedestal;
    uint8_t dpix_cnt;
    EepromDefectPixel* defects;
} EepromCalibData;

typedef struct EepromServer {
    uint32_t tag;   // 0xEE while valid
    EepromCalibData data;
    void* further;  // a further buffer of the server (none from the known layout)
} EepromServer;

EepromServer* eeprom_create(uint32_t cameraId, const uint8_t* data, uint32_t byteCount);
// 0 on success, non-zero on failure.
int32_t parse_data(uint32_t cameraId, const uint8_t* data, uint32_t byteCount, EepromCalibData* record);
int32_t imx060_parser(const uint8_t* data, uint32_t byteCount, EepromCalibData* record);
int32_t eeprom_center_spot_data_allocate(EepromCenterData* center, uint32_t count);
int32_t af_read_lens_data_imx060(const uint8_t* data, EepromPosition* position);
int32_t awb_get_calib_sensitivity_imx060(const uint8_t* data, EepromCenterData* center);

// Readers: 0, or -1 (nothing written) for a missing or invalid server or
// a missing output.
int32_t eeprom_read_lens_positions(const EepromServer* server, EepromPosition* out);
int32_t eeprom_read_version(const EepromServer* server, EepromVersion* out);
int32_t eeprom_read_center_sensetivity(const EepromServer* server, EepromCenterData* out);
int32_t eeprom_lib_sensetivity_array(const EepromServer* server, EepromLscData* out);
int32_t eeprom_read_data_pedestal(const EepromServer* server, uint32_t* out);
// Copies min(count, 8) black-level entries.
int32_t eeprom_read_black_level(const EepromServer* server, EepromBlackLevel* out, int32_t count);

// Frees the spot table, the grid data, the defect table, the further buffer
// and the server, in that order; -1 for a missing or invalid server.
int32_t eeprom_destroy(EepromServer* server);
void eeprom_free_ct_table(EepromCenterData* table);
void eeprom_free_buffer(EepromLscData* buffer);

extern uint32_t eeprom_lib_trace;

}  // extern "C"
