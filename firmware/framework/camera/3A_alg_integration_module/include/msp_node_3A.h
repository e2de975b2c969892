// The 3A pipe nodes "MSP.NODE.3A" and "MSP.NODE.3A_stereo": each owns one
// 3A provider ("MSP.3A", "MSP.3A_stereo"), keeps the provider's pending
// configuration in step with the pipe's OWNER_DATA and SYS_CONFIG, starts
// and stops auto-exposure and white balance through it, keeps the 3A
// context and the maker note in OWNER_DATA across stops, and per frame hands
// the frame's statistics to the provider and reports the frame (port 1 once
// when a focus search has just ended, port 0 for every frame).
//
// Also the conversions between SYS_CONFIG's 3A group and general settings,
// the 3A settings record Cam2ASettings and the OpenMAX structures of the
// configuration tree.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp_3A.h"

extern "C" {

// ---- the entries of a frame's buffer set the node reads --------------------------------

// The faces as the 3A side takes them: the frame rectangle the faces are
// given in, the count as detected (it may exceed what the 3A side takes)
// and the rectangles. Per frame the node makes it from the face-detection
// node's list in the camera context of slot 1's owner data (its copy in
// the buffer set; tCamera.tFaces), in the frame of slot 2's crop window.
#define FD_FACE_LIST_MAX 35u
typedef struct FD_FACE_LIST {
    MSP_3A_RECT tFrame;
    uint32_t nFaces;
    MSP_3A_RECT aFaces[FD_FACE_LIST_MAX];
} FD_FACE_LIST;

// Slot 7: the exposure report of the frame {exposure us, gain step, frame}.
typedef struct MSP_3A_EXPOSURE_REPORT {
    uint32_t nExposure;
    uint32_t nGain;
    uint32_t nFrame;
} MSP_3A_EXPOSURE_REPORT;

// Slots 3 and 4 (and the two-camera node's AEWB and AF slots): the video
// node's statistics records, the grid in main-frame pixels and the buffer
// the engine's data lies in.
typedef struct MSP_NODE_3A_STATS_RECORD {
    int32_t nX, nY, nWidth, nHeight;
    void* pBuffer;
} MSP_NODE_3A_STATS_RECORD;

// Slot roles of the one-camera node (positions from its pipe-table row).
enum {
    MSP_NODE_3A_SLOT_OWNER = 0,
    MSP_NODE_3A_SLOT_OWNER_COPY = 1,
    MSP_NODE_3A_SLOT_FRAME = 2,       // BUFMGR_FRAME: crop window and time stamp
    MSP_NODE_3A_SLOT_AEWB = 3,        // MSP_NODE_3A_STATS_RECORD
    MSP_NODE_3A_SLOT_AF = 4,
    MSP_NODE_3A_SLOT_UNUSED = 5,
    MSP_NODE_3A_SLOT_UNUSED6 = 6,
    MSP_NODE_3A_SLOT_EXPOSURE = 7,    // MSP_3A_EXPOSURE_REPORT
    MSP_NODE_3A_SLOTS = 8,
};
// The two-camera node: owner, owner copy, frame 1, frame 2, AEWB 1, AEWB 2,
// AF 1, AF 2, a slot not read, exposure report 1, exposure report 2.
#define MSP_NODE_3A_STEREO_SLOTS 11u
#define MSP_NODE_3A_NO_SLOT 0xFFFFFFFFu

// The node variant that leaves the pipe's sensor exposure pair as it found it.
#define MSP_NODE_3A_VARIANT_SAVE_EXPOSURE 2u

// ---- the nodes' records ------------------------------------------------------------------

typedef struct MSP_NODE_3A_PRIVATE {
    MSP_HANDLE hProvider;
    OWNER_DATA* pConfig;
    uint32_t nReserved;
    void* pStoredContext;   // the buffers this node allocated
    void* pMakerNote;
    uint8_t nLastFocusStatus;  // 4 after init
    uint32_t nCameraIndex;
    uint8_t nVariant;
    uint32_t nCameraContext;
    uint32_t aOffsets[MSP_NODE_3A_SLOTS];
    uint32_t nSavedExposure;
    uint32_t nSavedGain;
    // Of this node, beside the fields above.
    MSP_3A_NODE_LINK* pLink;
    uint32_t nAltCropNumber;    // the alternate crop's change number last seen
    uint8_t nPipeKind;          // kind 2: scene presets and the hold word are not for this pipe
    uint32_t aGeometryKey[8];   // what the geometry block was made from
} MSP_NODE_3A_PRIVATE;
static_assert(sizeof(void*) != 4 || (offsetof(MSP_NODE_3A_PRIVATE, pStoredContext) == 12 &&
                                     offsetof(MSP_NODE_3A_PRIVATE, nLastFocusStatus) == 20 &&
                                     offsetof(MSP_NODE_3A_PRIVATE, aOffsets) == 36 &&
                                     offsetof(MSP_NODE_3A_PRIVATE, nSavedExposure) == 68),
              "the node's record");

typedef struct MSP_NODE_3A_STEREO_PRIVATE {
    MSP_HANDLE hProvider;
    OWNER_DATA* pConfig;
    uint32_t nReserved;
    void* pStoredContext;
    void* pMakerNote;
    uint8_t nLastFocusStatus;
    uint32_t nCameraContext;
    uint32_t aOffsets[MSP_NODE_3A_STEREO_SLOTS];
    uint8_t nAfterOffsets;      // stored, not read
    MSP_3A_NODE_LINK* pLink;
    uint32_t nAltCropNumber;
    uint32_t aGeometryKey[8];
} MSP_NODE_3A_STEREO_PRIVATE;
static_assert(sizeof(void*) != 4 || offsetof(MSP_NODE_3A_STEREO_PRIVATE, aOffsets) == 28, "the two-camera node's record");

// The alternate configuration's parameter (the base node's {generation, tree}).
typedef struct MSP_NODE_3A_ALT_PARAM {
    uint32_t nGeneration;
    uint8_t* pRoot;  // the configuration tree's root; the word before it links the shadow tree
} MSP_NODE_3A_ALT_PARAM;

// ---- the operations ---------------------------------------------------------------------

MSP_ERROR_TYPE MSP_NODE_3A_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_3A_stereo_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// The provider's events on the node's callback: data as port 0 with the
// value 1, error, profile and command events as they are, open and close
// dropped; 0.
MSP_ERROR_TYPE MSP_NODE_3A_ProviderEvent(MSP_HANDLE hProvider, void* pAppData, MSP_EVENT_TYPE tEvent, void* p1,
                                         void* p2);

// Every block of the pending record from the pipe's OWNER_DATA and its
// SYS_CONFIG, flags set (the frame rate from SYS_CONFIG's port rate while
// the 3A mode byte is 0, at least 1).
void MSP_3A_INC_InitPendingConfig(MSP_3A_PENDING_CONFIG* pending, const OWNER_DATA* config);
void MSP_3A_stereo_INC_InitPendingConfig(MSP_3A_STEREO_PENDING_CONFIG* pending, const OWNER_DATA* config);
// The geometry block from OWNER_DATA and SYS_CONFIG (flag set).
void MSP_3A_INC_SetGeometry(MSP_3A_GEOMETRY_BLOCK* block, const OWNER_DATA* config);
// At most ten faces of the list scaled into 256 x 256; the count clamped to
// 10; the flag set exactly when there is a face.
void MSP_3A_INC_SetFaceRegions(MSP_3A_FACE_BLOCK* block, const FD_FACE_LIST* faces);
// The host's region of interest {x, y, w, h} in 1/256 of the frame's crop
// window; a zero crop size gives no rectangle and leaves the block as it was.
void MSP_3A_INC_SetRoiRegions(MSP_3A_FACE_BLOCK* block, const MSP_3A_RECT* regions, uint32_t count,
                              const MSP_3A_RECT* crop);
// (x - frame.x) x to.w / frame.w and so on, truncating; a zero divisor gives 0.
MSP_ERROR_TYPE MSP_3A_INC_ScaleRect(const MSP_3A_RECT* source, MSP_3A_RECT* result, const MSP_3A_RECT* frame,
                                    const MSP_3A_RECT* to);
// The four focus-region words of SYS_CONFIG's 3A group, the valid word 1, the flag.
void MSP_3A_INC_SetFocusRegionBlock(MSP_3A_FOCUS_REGION_BLOCK* block, const uint8_t* sysConfig);

// ---- conversions (SYS_CONFIG positions of sys_config.h) ---------------------------------

// SYS_CONFIG's general group and 3A group into the settings; the or of the
// parts' results (each 0).
int32_t MSP_3A_INC_ConfigToSettings(const uint8_t* sysConfig, Cam2ASettings* settings);
int32_t MSP_3A_INC_GeneralConfigToSettings(const uint8_t* sysConfig, Cam2ASettings* settings);
int32_t MSP_3A_INC_AwbConfigToSettings(const uint8_t* sysConfig, Cam2ASettings* settings);
int32_t MSP_3A_INC_AeConfigToSettings(const uint8_t* sysConfig, Cam2ASettings* settings);
int32_t MSP_3A_INC_AfConfigToSettings(const uint8_t* sysConfig, Cam2ASettings* settings);
// The settings back into SYS_CONFIG (the general group marks the image
// adjustments' node changed).
void MSP_3A_INC_SettingsToConfig(const Cam2ASettings* settings, uint8_t* sysConfig);
void MSP_3A_INC_ApplyConf(const Cam2ASettings* settings, uint8_t* sysConfig);
void MSP_3A_INC_AwbSettingsToConfig(const Cam2ASettings* settings, uint8_t* sysConfig);
void MSP_3A_INC_AeSettingsToConfig(const Cam2ASettings* settings, uint8_t* sysConfig);
void MSP_3A_INC_AfSettingsToConfig(const Cam2ASettings* settings, uint8_t* sysConfig);
// SYS_CONFIG into the OpenMAX structures of the tree at `root`.
void MSP_3A_INC_ConfigToOmx(uint8_t* root);
void MSP_3A_INC_GeneralConfigToOmx(uint8_t* root);
void MSP_3A_INC_WbConfigToOmx(uint8_t* root);
void MSP_3A_INC_ExposureConfigToOmx(uint8_t* root);
void MSP_3A_INC_FocusConfigToOmx(uint8_t* root);
// The two-camera twins: the same tables; the flicker conversion also keeps
// 100 and 120. (The settings record has no members for the second camera's
// exposure time and sensitivity: the exposure part is the one-camera one.)
int32_t MSP_3A_stereo_INC_ConfigToSettings(const uint8_t* sysConfig, Cam2ASettings* settings);
int32_t MSP_3A_stereo_INC_GeneralConfigToSettings(const uint8_t* sysConfig, Cam2ASettings* settings);
int32_t MSP_3A_stereo_INC_AeConfigToSettings(const uint8_t* sysConfig, Cam2ASettings* settings);
void MSP_3A_stereo_INC_SettingsToConfig(const Cam2ASettings* settings, uint8_t* sysConfig);
void MSP_3A_stereo_INC_ConfigToOmx(uint8_t* root);

// Where the tree keeps an OpenMAX structure of the component's
// configuration index (null when the table has no such row).
uint8_t* MSP_3A_INC_OmxConfigOf(uint8_t* root, uint32_t index);

}  // extern "C"
