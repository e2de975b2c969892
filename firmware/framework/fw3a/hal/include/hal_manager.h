// The camera HAL manager: one per camera, owning the ISP settings ring and
// the lens context, the camera and previewer descriptors, and the bound
// lens sub-module's operations; the camera information query; the lens
// interface; the lens sub-modules' registration records.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cam3a_sys.h"
#include "hal_ipipe.h"

extern "C" {

#define HAL_DEVICE_NAME_SIZE 512u
#define HAL_MANAGER_ID_SIZE 128u
#define HAL_NO_DEVICE 0xDEAD

// ---- lens sub-modules -----------------------------------------------------------------

// The five operation slots of a lens sub-module. Each is called with the
// camera's common descriptor first; move takes the step entry and then the
// lens index (0, or 1 for the right lens of the two-camera build).
typedef struct HalSubModuleRegistration HalSubModuleRegistration;
typedef struct HalLensOps {
    const HalSubModuleRegistration* (*getRegistration)(void);
    int32_t (*move)(intptr_t descriptor, void* request, uint32_t lens);
    int32_t (*script)(intptr_t descriptor, void* script);
    int32_t (*getState)(intptr_t descriptor, void* state);
    int32_t (*setTuning)(intptr_t descriptor, void* a, void* b);
} HalLensOps;

#define HAL_REGISTRATION_BEGIN 0xA67B31F8u
#define HAL_REGISTRATION_END1 0x5984CE07u
#define HAL_REGISTRATION_END2 0x0CD19B52u
#define HAL_SUBMODULE_LENS 5u
#define HAL_SUBMODULE_LENS_STEREO 6u

// 64 bytes, placed in the image's section `halSubModules` (one record per
// sub-module and build): HAL_SUBMODULE_REGISTRATION defines one.
struct HalSubModuleRegistration {
    uint32_t begin;
    char tag[16];             // "HALRegistration"
    const char* name;         // "CAM LENS ABSOLUTE" or "CAM LENS RELATIVE"
    uint32_t reserved[5];
    uint32_t one;
    uint32_t kind;
    const HalLensOps* ops;
    uint32_t end1;
    uint32_t end2;
};
static_assert(sizeof(void*) != 4 || sizeof(HalSubModuleRegistration) == 64, "64 bytes");
#define HAL_SUBMODULE_REGISTRATION(var, name, kind, ops)                                                      \
    __attribute__((used, section("halSubModules"))) const HalSubModuleRegistration var = {                   \
        HAL_REGISTRATION_BEGIN, "HALRegistration", name, {0, 0, 0, 0, 0}, 1, kind, ops, HAL_REGISTRATION_END1, \
        HAL_REGISTRATION_END2}

// The registration of `name` and `kind` in the image's table, or none.
const HalSubModuleRegistration* haip_mngr_search_by_id(const char* name, uint32_t kind);
// "CAM LENS RELATIVE" of the one-camera build, or none.
const HalSubModuleRegistration* hal_lens_submodule_relative(void);

// ---- the manager ------------------------------------------------------------------------

typedef struct HalLensContext { uint32_t word; } HalLensContext;

typedef struct HalManager {
    HalIpipeSettingsRing* ipipe;
    HalLensContext* lens;
    const HalLensOps* lensOps;
    intptr_t camCommon;    // the camera device reference; -1 closed
    intptr_t camAwb;
    intptr_t camAf;
    char cameraName[HAL_DEVICE_NAME_SIZE];
    intptr_t previewer;    // -1 closed
    char previewerName[HAL_DEVICE_NAME_SIZE];
} HalManager;

// The camera device a descriptor refers to: its first word is the camera
// component's MSP handle.
typedef struct HalCameraDevice {
    MSP_COMPONENT_TYPE* camera;
} HalCameraDevice;

HalManager* hai_manager_create(void);
int32_t hai_manager_destroy(HalManager* manager);
int32_t hai_manager_config_camera(HalManager* manager, const char* name, intptr_t descriptor);
int32_t hai_manager_config_previewer(HalManager* manager, const char* name, intptr_t descriptor);
// Flags: bit 0 the camera part, bit 1 the previewer part.
void haip_mngr_destroy(HalManager* manager, uint32_t flags);
// Gives the manager, its ring, its lens context and its common descriptor
// (each output optional); -1 for a missing handle.
int32_t haip_manager_get_handle(void* handle, HalManager** manager, HalIpipeSettingsRing** ipipe,
                                HalLensContext** lens, intptr_t* camera);
int32_t haip_manager_get_handle_call(void* handle, HalManager** manager, HalIpipeSettingsRing** ipipe,
                                     HalLensContext** lens, intptr_t* camera);
// The first 128 bytes of the camera name.
int32_t hai_manager_get_id(HalManager* manager, char* buffer);
intptr_t hai_manager_get_cam_drv(HalManager* manager);
intptr_t hai_manager_get_prev_drv(HalManager* manager);

HalLensContext* haip_lens_create(void);
int32_t haip_lens_delete(HalLensContext* lens);
int32_t haip_lens_configure(void* handle);

// ---- the lens interface: 0 when the operation was called ---------------------------------

int32_t hai_lens_move(void* handle, void* request);
// The two-camera build's moves: the move slot with lens index 0 (left) and
// 1 (right).
int32_t hai_lens_move_left(void* handle, void* request);
int32_t hai_lens_move_right(void* handle, void* request);
int32_t hai_lens_get_state(void* handle, void* state);
int32_t hai_lens_script(void* handle, void* script);
int32_t hai_lens_set_tunning(void* handle, void* a, void* b);

// ---- the camera information query --------------------------------------------------------

#define HAL_EEPROM_IMAGE_SIZE 4096u
typedef struct SensorEepromImage {
    uint8_t data[HAL_EEPROM_IMAGE_SIZE];
    uint32_t byteCount;   // 0: no EEPROM data
} SensorEepromImage;

// What the camera component answers: query 12 (sensor information: the
// sensor driver's 72-byte static record, of which the HAL reads the two
// codes, its module numbers at byte 10) and query 7 (the module EEPROM).
#define HAL_CAMERA_QUERY_SENSOR_INFO 12u
#define HAL_CAMERA_QUERY_EEPROM 7u
typedef struct HalCamSensorInfo {
    uint8_t head[10];
    uint16_t sensorCode;   // 300, 301 known
    uint16_t lensCode;     // 121, 123 known
    uint8_t rest[58];
} HalCamSensorInfo;
static_assert(sizeof(HalCamSensorInfo) == 72 && offsetof(HalCamSensorInfo, sensorCode) == 10,
              "the sensor's static record, codes at its module numbers");
typedef struct HalCamEepromQuery {
    const uint8_t* data;
    uint32_t byteCount;
} HalCamEepromQuery;

int32_t haip_cam_query_info(intptr_t cameraDevice, HalCamInfo* info, SensorEepromImage* image);
// The two-camera build's: the camera device is the stereo pair, which takes
// a query's index as the side (0 left, 1 right) and the camera's own query
// as the request {index, parameter}; each side has its own module. A side
// above 1 is refused like a missing device.
typedef struct HalCamSideQuery {
    uint32_t index;
    void* param;
} HalCamSideQuery;
int32_t haip_cam_query_info_stereo(intptr_t cameraDevice, uint32_t side, HalCamInfo* info, SensorEepromImage* image);

extern uint32_t hal_manager_trace;
extern uint32_t hal_lens_trace;
extern uint32_t hal_cam_comm_trace;

}  // extern "C"
