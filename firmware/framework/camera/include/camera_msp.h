// The camera's MSP components: "MSP.NEW_CAMERA" (one physical camera: a
// sensor with its lens, flash and CSI-2 receiver) with its core, and the
// sub-device components "MSP.NEW_SENSOR", "MSP.NEW_LENS", "MSP.NEW_CSI" and
// "MSP.NEW_FLASH". Every entry answers an MSP status (0 success, 2
// failure) and traces each failed step with the camera error trace.
#pragma once
#include <stdint.h>

#include "camera_DRV.h"
#include "camera_drv.h"
#include "csi2_rx.h"
#include "msp.h"
#include "resource_manager.h"

extern "C" {

// ---- MSP.NEW_CAMERA --------------------------------------------------------------------------

// Config 7's record.
typedef struct CAMERA_NOTIFY_CLIENT {
    void* client;
    CAMERA_NOTIFY_FN fn;
} CAMERA_NOTIFY_CLIENT;
// Config 8's record.
typedef struct CAMERA_NOTIFY_REQUEST {
    uint8_t code;
    uint32_t value;
} CAMERA_NOTIFY_REQUEST;
// Configs 27, 29 and 31.
typedef struct CAMERA_SEMAPHORE_REQUEST {
    uint8_t index;
    uint32_t value;   // initial count, count, or time-out in ms (all ones: for ever)
} CAMERA_SEMAPHORE_REQUEST;
// Config 22.
typedef struct CAMERA_WINDOW_REQUEST {
    uint32_t startColumn;
    uint32_t width;
    uint32_t startLine;
    uint32_t height;
} CAMERA_WINDOW_REQUEST;

MSP_ERROR_TYPE MSP_NEW_CAMERA_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
// The receiver event callbacks of the four kinds (frame end, line, line 8,
// frame start): fill the context's event record and call the camera
// handle's callback with (application data, record, MSP_DATA_EVENT, 0, 0).
void camera_core_csi_event(CAMERA_CONTEXT* c, uint8_t kind);
uint8_t camera_core_map_mode_field(uint8_t field);

// ---- MSP.NEW_SENSOR --------------------------------------------------------------------------

typedef struct NEW_SENSOR_PRIVATE {
    uint8_t first;
    CAMERA_SUBDEVICE_DESC* desc;
    NEW_SENSOR_DRV_OBJECT drv;
    void* frameSem;
    uint8_t* work;                // 1600 bytes
    uint8_t openByte;
    const SENSOR_DRIVER_ROW* row;
    RM_ClientHandle* rm;
    RM_ResourceHandle* resource;
    uint8_t powered;
} NEW_SENSOR_PRIVATE;

// The sensor resource's parameters for the resource manager.
typedef struct SENSOR_RM_PARAMS {
    uint32_t size;       // 16
    uint32_t version;    // 0
    uint32_t module;     // module number
    uint32_t clockHz;    // 24000000
} SENSOR_RM_PARAMS;

MSP_ERROR_TYPE MSP_NEW_SENSOR_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
uint32_t NEW_SENSOR_RM_Callback(RM_CALLBACK_CONDITION c, RM_ClientHandle* client, RM_ResourceHandle* res, void* app,
                                uint32_t reserved);
// The gain table of a sensor module in a mode kind: each gain step's gain
// in tenths of an EV above unity, written to `out` (up to `max`); the
// number of steps, 0 for a module without a sensor driver.
uint32_t MSP_NEW_SENSOR_GainTable(uint32_t moduleNumber, uint32_t modeKind, int16_t* out, uint32_t max);

// ---- MSP.NEW_LENS ----------------------------------------------------------------------------

typedef struct NEW_LENS_PRIVATE {
    NEW_LENS_DRV_OBJECT drv;
    void* sem;
    CAMERA_SUBDEVICE_DESC* desc;
} NEW_LENS_PRIVATE;

MSP_ERROR_TYPE MSP_NEW_LENS_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);

// ---- MSP.NEW_FLASH ---------------------------------------------------------------------------

// The provider's configuration block.
typedef struct FLASH_CONFIG_BLOCK {
    int32_t mode;
    uint32_t a1, a2, a2x11, a3;
    uint32_t b1, b2, b3, b4, b5;
    uint32_t mode1Value;
} FLASH_CONFIG_BLOCK;

typedef struct NEW_FLASH_PRIVATE {
    uint32_t word;
    FLASH_DRV_OBJECT drv;
    FLASH_CONFIG_BLOCK cfg;
    CAMERA_SUBDEVICE_DESC* desc;
} NEW_FLASH_PRIVATE;

MSP_ERROR_TYPE MSP_NEW_FLASH_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);

// ---- MSP.NEW_CSI -----------------------------------------------------------------------------

// Event registration node: the request's copy, its code (0, 4, 18, 23).
typedef struct CSI_EVENT_NODE {
    CSI_EVENT_REQUEST req;
    uint8_t code;
    struct CSI_EVENT_NODE* next;
} CSI_EVENT_NODE;

typedef struct NEW_CSI_PRIVATE {
    uint8_t first;
    uint8_t instance;                 // 0 receiver A, 1 receiver B, 0xD0 closed
    CSI2_RX_CONFIGURATION rx;
    uint8_t laneCopy[13];
    CSI_EVENT_NODE* list;
    CAMERA_SUBDEVICE_DESC* desc;
    // The set-up's records, owned by the provider.
    CSI2_RX_CONTEXT_RECORD contexts[2];
    uint8_t lanes[13];
    uint8_t controlPong[11];
    uint8_t controlNoPong[11];
    uint8_t phy[10];
    uint32_t word170;
} NEW_CSI_PRIVATE;

// Control 5's record.
typedef struct CSI_SYNC_REQUEST {
    CSI2RX_ADJUST adjust;
    void* owner;
    uint32_t sensorIndex;
    uint32_t tolerance;   // microseconds
} CSI_SYNC_REQUEST;

MSP_ERROR_TYPE MSP_NEW_CSI_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
// The physical-layer word of offset 0x170 for a receiver clock in MHz.
uint32_t NEW_CSI_Word170(uint32_t clockMHz);

#define CSI_CONTROL_MODULE_CSI 0xAA100608u
#define CSI_CONTROL_MODULE_OFF 0x1B0000u

}  // extern "C"

// The sub-device providers open the I2C devices of their descriptor's
// entries through their driver's own open call, and close what they opened,
// last first. `open(handle_out, name, param)` and `close(handle)` wrap the
// driver's calls. Opening stops at the first failure (false).
template <class Open>
bool camera_open_entries(CAMERA_SUBDEVICE_DESC* d, Open open) {
    for (int i = 0; i < CAMERA_SUBDEVICE_ENTRIES; ++i) {
        CAMERA_SUBDEVICE_ENTRY& e = d->entries[i];
        if (!e.node) continue;
        if (open(&e.handle, e.node->compName, const_cast<void*>(e.node->openParam)) != MSP_ERROR_NONE) {
            e.handle = nullptr;
            return false;
        }
        e.state = CAMERA_ENTRY_OPENED;
    }
    return true;
}

template <class Close>
void camera_close_entries(CAMERA_SUBDEVICE_DESC* d, Close close) {
    if (!d) return;
    for (int i = CAMERA_SUBDEVICE_ENTRIES - 1; i >= 0; --i) {
        CAMERA_SUBDEVICE_ENTRY& e = d->entries[i];
        if (e.state != CAMERA_ENTRY_OPENED) continue;
        close(e.handle);
        e.handle = nullptr;
        e.state = CAMERA_ENTRY_CLOSED;
    }
}
