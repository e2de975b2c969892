// The HAL's ISP settings ring and sensor history. Every write turns one
// Cam3AIspSettings record into an ISP driver image (ISP_SETTINGS with its
// stage records and tables) in the next of ten ring records; every pointer
// of a record points into that same record. Beside the ring, the history
// of the sensor exposure and gain the framework decided, each stamped with
// the frames from which it applies and from which statistics show it.
#pragma once
#include <stdint.h>

#include "cam3a_hw_state.h"
#include "cam3a_isp_settings.h"
#include "isp_drv.h"

extern "C" {

#define HAL_IPIPE_RING_SIZE 10u
#define HAL_SENSOR_HISTORY_SIZE 16u
#define HAL_SENSOR_UPDATE_NEW 3u

// The IPIPE-interface record at 0x7C of the settings.
typedef struct HalIpipeifSource { uint8_t b0; uint16_t h2, h4, h6; uint8_t b8; } HalIpipeifSource;

// The stage records of one driver image.
typedef struct HalIpipeStages {
    ISIF_SHADING_STATE shading;
    ISIF_GROUP8_SETTINGS group8;
    ISIF_GROUP9_SETTINGS group9;
    ISIF_GAINS_SETTINGS gains;
    ISIF_DEFECT_SETTINGS defects;
    IPIPE_FILTER8_SETTINGS filter1;
    IPIPE_FILTER8_SETTINGS filter2;
    IPIPE_STAGE1B8_SETTINGS stage1B8;
    IPIPE_WB_SETTINGS whiteBalance;
    IPIPE_STAGE1F0_SETTINGS stage1F0;
    IPIPE_GAMMA_SETTINGS gamma;
    IPIPE_MATRIX_SETTINGS matrix1;
    IPIPE_MATRIX_SETTINGS matrix2;
    IPIPE_RGB2YUV_SETTINGS rgb2yuv;
    IPIPE_TABLE2CC_SETTINGS table2CC;
    IPIPE_FLAG_SETTINGS flags2C8;
    IPIPE_NINECOEF_SETTINGS nineCoef;
    IPIPE_STAGE31C_SETTINGS stage31C;
    IPIPE_STAGE90_SETTINGS stage90;
    IPIPE_HIST_SETTINGS histogram;
    IPIPE_TABLE768_SETTINGS table768;
    IPIPE_STAGE44_SETTINGS stage44;
    IPIPE_STAGE34_SETTINGS stage34;
    IPIPE_STAGE34C_SETTINGS stage34C;
    HalIpipeifSource ipipeif0;
    ISP_IPIPEIF_ENABLE_VALUE ipipeif1;
    ISP_IPIPEIF_ENABLE_VALUE ipipeif2;
    uint8_t ipipeif3[3];
    uint8_t rsz[2][2];
    H3A_AEWB_SETTINGS aewb;
    H3A_AF_SETTINGS af;
    H3A_COMMON_SETTINGS common;
    H3A_PAXEL_SETTINGS aewbPaxel;
    H3A_PAXEL_SETTINGS afPaxel;
    H3A_BLACKLINE_SETTINGS blackLine;
    H3A_IIR_SETTINGS iir[2];
    H3A_FIR_SETTINGS fir[2];
} HalIpipeStages;

// The tables the stages point at.
typedef struct HalIpipeTables {
    IPIPE_HIST_REGION histRegions[4];
    uint8_t histBytes[4];
    ISIF_DEFECT_ENTRY defect;
    uint16_t filterLevels[2][8];
    uint8_t filterTable0[2][8];
    uint8_t filterTable1[2][8];
    uint16_t table2CC[1024];
    int16_t nineCoefficients[9];
    int16_t nineTable[1024];
    uint16_t wbOffsets[4];
    uint16_t wbGains[4];
    int16_t gamma[3][1024];   // 512 {offset, slope} pairs per channel
    int16_t matrix1[9], matrix1Offsets[3];
    int16_t matrix2[9], matrix2Offsets[3];
    int16_t rgb2yuv[9], rgb2yuvOffsets[3];
    uint32_t table768[768];
} HalIpipeTables;

typedef struct HalLightRequest {
    uint8_t pending;
    uint16_t intensity;
    uint32_t timeout;
} HalLightRequest;

// One ring record. Masks 0 to 4 of the record are the image's change masks
// (sensor interface, IPIPE, IPIPE interface, resizer, H3A).
typedef struct HalIpipeRecord {
    ISP_SETTINGS isp;
    HalIpipeStages stages;
    uint32_t sensorExposure;   // microseconds
    uint32_t sensorGain;       // tenths of EV
    uint8_t sensorUpdate;      // 3 when the record carries a new exposure and gain
    uint8_t lead;              // the settings' second leading byte
    HalIpipeTables tables;
    HalLightRequest light[2];
    uint8_t valid;
} HalIpipeRecord;

typedef struct HalSensorHistoryEntry {
    uint16_t exposureStart;
    uint16_t exposureEnd;
    uint32_t exposure;
    uint16_t gainStart;
    uint16_t gainEnd;
    uint32_t gain;
} HalSensorHistoryEntry;

typedef struct HalIpipeSettingsRing {
    HalIpipeRecord records[HAL_IPIPE_RING_SIZE];
    uint32_t writeIndex;        // the slot the next write fills
    uint32_t staticPending;
    uint32_t secondRequest;     // set with the static preparation; read by nothing
    uint32_t historyIndex;      // the newest history entry
    HalSensorHistoryEntry history[HAL_SENSOR_HISTORY_SIZE];
    // Set by the two-camera framework on each camera's ring: its records
    // carry no valid byte, so that a write leaves `valid` as it was (0).
    uint32_t noValidByte;
} HalIpipeSettingsRing;

// 12-bit frame arithmetic: f + n, or f + n - 4095 once the sum reaches 4096.
uint16_t hal_frame_add(uint16_t frame, uint16_t n);
// Whether `stamp` is not later than `frame` in the order of the frame ring:
// it lies within the 2047 frames before `frame`, `frame` included.
int hal_frame_not_later(uint16_t stamp, uint16_t frame);

// The newest record (the slot before the write index).
HalIpipeRecord* hal_ipipe_newest(HalIpipeSettingsRing* ring);
// Points every pointer of the record at its own stage records and tables.
void hal_ipipe_record_bind(HalIpipeRecord* record);

HalIpipeSettingsRing* haip_ipipe_create(void);
int32_t haip_ipipe_delete(HalIpipeSettingsRing* ring);

// Each takes the HAL manager handle; 0, or -1 for a refused handle or a
// missing settings or state pointer.
int32_t hai_ipipe_set_settings(void* handle, Cam3AIspSettings* settings);
int32_t hai_ipipe_in_get_algo_out(void* handle, const Cam3AIspSettings* settings, Cam3AHwState* state);
int32_t hai_ipipe_save_settings(void* handle, Cam3AIspSettings* settings, uint16_t frame);
int32_t hai_ipipe_prepare_states(void* handle, Cam3AHwState* state, uint16_t frame);
int32_t hai_ipipe_get_states(void* handle, Cam3AHwState* state);
int32_t hai_ipipe_history_init(void* handle, const Cam3AIspSettings* settings, uint16_t frame);
int32_t hai_ipipe_reset(void* handle);
int32_t haip_ipipe_configure(void* handle);
int32_t hai_ipipe_query_driver_parameters(void* handle, Cam3AHwState* state);

// Internals of the history.
void hal_ipipe_history_insert(HalIpipeSettingsRing* ring, Cam3AHwState* state);
void hal_ipipe_find_history_to_apply(HalIpipeSettingsRing* ring, uint16_t frame, uint32_t* exposure, uint32_t* gain);
void hal_ipipe_valid_history_find(HalIpipeSettingsRing* ring, uint16_t frame, uint32_t* exposure, uint32_t* gain);

extern uint32_t hal_ipipe_trace;

}  // extern "C"
