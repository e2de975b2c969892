// The camera component's OpenMAX vocabulary beyond the standard's: the
// callback-request index of the Khronos extension range with its record,
// and the camera's vendor configuration and parameter indexes. The vendor
// records are flat: nSize, nVersion, then 32-bit words (nPortIndex at byte
// 8 in those longer than 12 bytes); the tables that serve them give their
// sizes and fields.
#pragma once
#include "OMX_Component.h"
#include "OMX_Core.h"
#include "OMX_VK_Video.h"  // OMX_VK_IndexParam2DBufferAllocDimension (0x7F000057)
#include "omx_base.h"      // OMX_VK_IndexConfigChannelName (0x7F000001)

extern "C" {

// A request for the setting-changed event of one index.
#define OMX_IndexConfigCallbackRequest ((OMX_INDEXTYPE)0x6F100001)
typedef struct OMX_CONFIG_CALLBACKREQUESTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_INDEXTYPE nIndex;  // the index whose changes are reported
    OMX_BOOL bEnable;
} OMX_CONFIG_CALLBACKREQUESTTYPE;
static_assert(sizeof(OMX_CONFIG_CALLBACKREQUESTTYPE) == 20, "a callback request is 20 bytes");

// The second index whose setting changes a callback request may ask for.
#define OMX_CAM_CALLBACK_INDEX_VENDOR 0x7F00005Eu

// Vendor configuration indexes of the camera (SetConfig, GetConfig); the
// port configuration 0x7F000056 shares its value with the base's
// OMX_VK_IndexConfigRefCountNotify.
typedef enum OMX_CAM_VK_CONFIGINDEXTYPE {
    OMX_VK_IndexConfigSensorSelect = 0x7F000015,
    OMX_VK_IndexConfigFlickerCancel = 0x7F000016,
    OMX_VK_IndexConfigCamSwitch17 = 0x7F000017,
    OMX_VK_IndexConfigCamSwitch18 = 0x7F000018,
    OMX_VK_IndexConfigImageMode = 0x7F000019,
    OMX_VK_IndexConfigCamBlock1A = 0x7F00001A,
    OMX_VK_IndexConfigCamBlock1B = 0x7F00001B,
    OMX_VK_IndexConfigCamSelect1C = 0x7F00001C,
    OMX_VK_IndexConfigCamSelect1D = 0x7F00001D,
    OMX_VK_IndexConfigZoomValue = 0x7F00001E,
    OMX_VK_IndexConfigCamBlock1F = 0x7F00001F,
    OMX_VK_IndexConfigCamLimits20 = 0x7F000020,
    OMX_VK_IndexConfigCamSwitch21 = 0x7F000021,
    OMX_VK_IndexConfigCamSetup22 = 0x7F000022,
    OMX_VK_IndexConfigCamSwitch23 = 0x7F000023,
    OMX_VK_IndexConfigCamSwitch24 = 0x7F000024,
    OMX_VK_IndexConfigCamSwitch26 = 0x7F000026,
    OMX_VK_IndexConfigFlashSwitch27 = 0x7F000027,
    OMX_VK_IndexConfigCamSwitch28 = 0x7F000028,
    OMX_VK_IndexConfigCamSwitch29 = 0x7F000029,
    OMX_VK_IndexConfigFocusWindow2A = 0x7F00002A,
    OMX_VK_IndexConfigFlashSwitch2B = 0x7F00002B,
    OMX_VK_IndexConfigFocusSwitch = 0x7F00002C,
    OMX_VK_IndexConfigWhiteBalanceSwitch = 0x7F00002D,
    OMX_VK_IndexConfigExposureSwitch = 0x7F00002E,
    OMX_VK_IndexConfig3ASwitch = 0x7F00002F,
    OMX_VK_IndexConfigCamLevel30 = 0x7F000030,
    OMX_VK_IndexConfigImageLevel = 0x7F000031,
    OMX_VK_IndexConfigCamLevel32 = 0x7F000032,
    OMX_VK_IndexConfigCamLevel33 = 0x7F000033,
    OMX_VK_IndexConfigCamLevel34 = 0x7F000034,
    OMX_VK_IndexConfigCamBlock35 = 0x7F000035,
    OMX_VK_IndexConfigCamTable36 = 0x7F000036,
    OMX_VK_IndexConfigCamTable37 = 0x7F000037,
    OMX_VK_IndexConfigCamTable38 = 0x7F000038,
    OMX_VK_IndexConfigCamRegion3A = 0x7F00003A,
    OMX_VK_IndexConfigCamRegion3B = 0x7F00003B,
    OMX_VK_IndexConfigCamRegion3C = 0x7F00003C,
    OMX_VK_IndexConfigCamRegion3D = 0x7F00003D,
    OMX_VK_IndexConfigCamRegion3E = 0x7F00003E,
    OMX_VK_IndexConfigCamRegion3F = 0x7F00003F,
    OMX_VK_IndexConfigCamRegion40 = 0x7F000040,
    OMX_VK_IndexConfigCamSwitch41 = 0x7F000041,
    OMX_VK_IndexConfigCamMode42 = 0x7F000042,
    OMX_VK_IndexConfigCamSwitch44 = 0x7F000044,
    OMX_VK_IndexConfigCamSwitch47 = 0x7F000047,
    OMX_VK_IndexConfigCamSwitch48 = 0x7F000048,
    OMX_VK_IndexConfigCamRegion49 = 0x7F000049,
    OMX_VK_IndexConfigSystemSwitch = 0x7F00004D,
    OMX_VK_IndexConfigFocusWindow4F = 0x7F00004F,
    OMX_VK_IndexConfigCamRegion50 = 0x7F000050,
    OMX_VK_IndexConfigExtraDataEnable = 0x7F000054,
    OMX_VK_IndexConfigPortOptions = 0x7F000056,
    OMX_VK_IndexConfigWhiteBalanceValue = 0x7F000058,
    OMX_VK_IndexConfigFocusSelect = 0x7F000059,
    OMX_VK_IndexConfigCamSettings60 = 0x7F000060,
    OMX_VK_IndexConfigShutterSensitivity = 0x7F000061,
    OMX_VK_IndexConfigSharedBuffer = 0x7F000062,
    OMX_VK_IndexConfigCameraDescription = 0x7F000065,
    OMX_VK_IndexConfig3AFlags66 = 0x7F000066,
    OMX_VK_IndexConfig3AFlags67 = 0x7F000067,
    OMX_VK_IndexConfigSystemMode6B = 0x7F00006B,
    OMX_VK_IndexConfigSystemMode6C = 0x7F00006C,
    OMX_VK_IndexConfigVariableFrameRate = 0x7F00006D,
    OMX_VK_IndexConfigCamStatus70 = 0x7F000070,
    OMX_VK_IndexConfigImagingStages = 0x7F000071,
} OMX_CAM_VK_CONFIGINDEXTYPE;

// The switches of the capture pipes' imaging stages (any state): each
// boolean 0 or 1, the noise filter 0 off, 1 on, 2 on with the built-in
// tuning. All 0 by default: every stage is bypassed.
typedef struct OMX_VK_CONFIG_IMAGINGSTAGESTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 bGbce;                 // global brightness and contrast enhancement
    OMX_U32 bGlbce;                // its local tone curves
    OMX_U32 eNoiseFilter;          // the still noise filter: 0, 1 or 2
    OMX_U32 bLensCorrection;       // lens distortion correction
    OMX_U32 bChromaticAberration;  // chromatic aberration correction
    OMX_U32 bVideoNoiseFilter;     // the video noise filter
} OMX_VK_CONFIG_IMAGINGSTAGESTYPE;
static_assert(sizeof(OMX_VK_CONFIG_IMAGINGSTAGESTYPE) == 36, "the imaging stages record is 36 bytes");

// Vendor parameter indexes of the camera (SetParameter, GetParameter); the
// port parameter 0x7F000055 shares its value with the base's
// OMX_VK_IndexParamBufPreAnnounce.
typedef enum OMX_CAM_VK_PARAMINDEXTYPE {
    OMX_VK_IndexParamCameraMode = 0x7F000025,
    OMX_VK_IndexParamImageBufferSize = 0x7F000043,
    OMX_VK_IndexParamCamFormat45 = 0x7F000045,
    OMX_VK_IndexParamCamImage46 = 0x7F000046,
    OMX_VK_IndexParamCamMode4A = 0x7F00004A,
    OMX_VK_IndexParamCamSwitch4B = 0x7F00004B,
    OMX_VK_IndexParamCamSwitch4C = 0x7F00004C,
    OMX_VK_IndexParamCamSwitch4E = 0x7F00004E,
    OMX_VK_IndexParamCamPair51 = 0x7F000051,
    OMX_VK_IndexParamCamSwitch52 = 0x7F000052,
    OMX_VK_IndexParamCamMode53 = 0x7F000053,
    OMX_VK_IndexParamPortSwitch55 = 0x7F000055,
    OMX_VK_IndexParamCamSwitch5A = 0x7F00005A,
    OMX_VK_IndexParamSensorName = 0x7F00005B,
    OMX_VK_IndexParamCamPair5C = 0x7F00005C,
    OMX_VK_IndexParamCamSwitch68 = 0x7F000068,
    OMX_VK_IndexParamFramePacking = 0x7F00006A,
} OMX_CAM_VK_PARAMINDEXTYPE;

}  // extern "C"
