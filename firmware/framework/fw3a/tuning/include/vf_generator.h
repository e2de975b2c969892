// The viewfinder generator: runs the tuning plug-in once per AE/AWB
// statistics frame of the preview path (everything on the first frame, the
// exposure- and gain-dependent components on every later one) and copies
// the loaded blocks into the ISP settings record.
#pragma once
#include <stdint.h>

#include "cam3a_isp_settings.h"
#include "fw_tuning.h"

extern "C" {

// What the generator reads of the 3A manager's hardware state.
typedef struct VfGeneratorHwState {
    uint8_t geometryChanged;  // cleared by every call
    FwTuningRect rectA;       // the sensor window
    FwTuningRect rectB;
    FwTuningRect rectC;       // width and height: the binning factors
    uint32_t exposure;
    uint16_t gain;
} VfGeneratorHwState;

typedef struct VfGeneratorEffects {
    int8_t sharpness;
} VfGeneratorEffects;

#define VF_GENERATOR_INITIAL_MASK 0x83FFFFu
#define VF_GENERATOR_FRAME_MASK 0x81FCu

typedef struct VfGenerator {
    FwTuningInstance* tuning;
    void* eepromServer;
    uint8_t state;  // 0: the initial tables are not loaded yet; 1: running
    FwTuningControl control;
    FwTuningInput input;
    FwTuningOutput output;
} VfGenerator;

int32_t vf_generator_create(VfGenerator** result, const Cam3ASysServers* sys);
// 0; -1 for a missing argument ("MGR : NULL pointer %d"); else the or of the
// tuning plug-in's control and process results.
int32_t vf_generator_process(VfGenerator* g, VfGeneratorHwState* hw, Cam3AIspSettings* settings, const void* general,
                             const VfGeneratorEffects* effects);
// The next call loads every table again.
int32_t vf_generator_restart(VfGenerator* g);
int32_t vf_generator_delete(VfGenerator* g);

}  // extern "C"
