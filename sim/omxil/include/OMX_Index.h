// OpenMAX IL 1.1 parameter and configuration indexes.
//
// Each range starts at a "StartUnused" value; the indexes of the range follow
// it one by one in the standard's order, so their values are those the
// standard documents (for example OMX_IndexParamPortDefinition 0x02000001).
#ifndef OMX_INDEX_H
#define OMX_INDEX_H

#include "OMX_Types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OMX_INDEXTYPE {
    // Component-level parameters.
    OMX_IndexComponentStartUnused = 0x01000000,
    OMX_IndexParamPriorityMgmt,             // 0x01000001 OMX_PRIORITYMGMTTYPE
    OMX_IndexParamAudioInit,                // 0x01000002 OMX_PORT_PARAM_TYPE
    OMX_IndexParamImageInit,                // 0x01000003 OMX_PORT_PARAM_TYPE
    OMX_IndexParamVideoInit,                // 0x01000004 OMX_PORT_PARAM_TYPE
    OMX_IndexParamOtherInit,                // 0x01000005 OMX_PORT_PARAM_TYPE
    OMX_IndexParamNumAvailableStreams,      // 0x01000006
    OMX_IndexParamActiveStream,             // 0x01000007
    OMX_IndexParamSuspensionPolicy,         // 0x01000008
    OMX_IndexParamComponentSuspended,       // 0x01000009
    OMX_IndexConfigCapturing,               // 0x0100000A
    OMX_IndexConfigCaptureMode,             // 0x0100000B
    OMX_IndexAutoPauseAfterCapture,         // 0x0100000C
    OMX_IndexParamContentURI,               // 0x0100000D
    OMX_IndexParamCustomContentPipe,        // 0x0100000E
    OMX_IndexParamDisableResourceConcealment, // 0x0100000F
    OMX_IndexConfigMetadataItemCount,       // 0x01000010
    OMX_IndexConfigContainerNodeCount,      // 0x01000011
    OMX_IndexConfigMetadataItem,            // 0x01000012
    OMX_IndexConfigCounterNodeID,           // 0x01000013
    OMX_IndexParamMetadataFilterType,       // 0x01000014
    OMX_IndexParamMetadataKeyFilter,        // 0x01000015
    OMX_IndexConfigPriorityMgmt,            // 0x01000016
    OMX_IndexParamStandardComponentRole,    // 0x01000017 OMX_PARAM_COMPONENTROLETYPE

    // Port parameters.
    OMX_IndexPortStartUnused = 0x02000000,
    OMX_IndexParamPortDefinition,           // 0x02000001 OMX_PARAM_PORTDEFINITIONTYPE
    OMX_IndexParamCompBufferSupplier,       // 0x02000002 OMX_PARAM_BUFFERSUPPLIERTYPE

    OMX_IndexReservedStartUnused = 0x03000000,

    // Audio.
    OMX_IndexAudioStartUnused = 0x04000000,
    OMX_IndexParamAudioPortFormat,          // 0x04000001
    OMX_IndexParamAudioPcm,                 // 0x04000002
    OMX_IndexParamAudioAac,                 // 0x04000003
    OMX_IndexParamAudioRa,
    OMX_IndexParamAudioMp3,
    OMX_IndexParamAudioAdpcm,
    OMX_IndexParamAudioG723,
    OMX_IndexParamAudioG729,
    OMX_IndexParamAudioAmr,                 // 0x04000009
    OMX_IndexParamAudioWma,
    OMX_IndexParamAudioSbc,
    OMX_IndexParamAudioMidi,
    OMX_IndexParamAudioGsm_FR,
    OMX_IndexParamAudioMidiLoadUserSound,
    OMX_IndexParamAudioG726,
    OMX_IndexParamAudioGsm_EFR,
    OMX_IndexParamAudioGsm_HR,
    OMX_IndexParamAudioPdc_FR,
    OMX_IndexParamAudioPdc_EFR,
    OMX_IndexParamAudioPdc_HR,
    OMX_IndexParamAudioTdma_FR,
    OMX_IndexParamAudioTdma_EFR,
    OMX_IndexParamAudioQcelp8,
    OMX_IndexParamAudioQcelp13,
    OMX_IndexParamAudioEvrc,
    OMX_IndexParamAudioSmv,
    OMX_IndexParamAudioVorbis,

    // Image.
    OMX_IndexImageStartUnused = 0x05000000,
    OMX_IndexParamImagePortFormat,          // 0x05000001
    OMX_IndexParamFlashControl,             // 0x05000002
    OMX_IndexConfigFocusControl,            // 0x05000003
    OMX_IndexParamQFactor,                  // 0x05000004
    OMX_IndexParamQuantizationTable,        // 0x05000005
    OMX_IndexParamHuffmanTable,             // 0x05000006
    OMX_IndexConfigFlashControl,            // 0x05000007

    // Video.
    OMX_IndexVideoStartUnused = 0x06000000,
    OMX_IndexParamVideoPortFormat,          // 0x06000001
    OMX_IndexParamVideoQuantization,        // 0x06000002
    OMX_IndexParamVideoFastUpdate,          // 0x06000003
    OMX_IndexParamVideoBitrate,             // 0x06000004
    OMX_IndexParamVideoMotionVector,        // 0x06000005
    OMX_IndexParamVideoIntraRefresh,        // 0x06000006
    OMX_IndexParamVideoErrorCorrection,     // 0x06000007
    OMX_IndexParamVideoVBSMC,               // 0x06000008
    OMX_IndexParamVideoMpeg2,               // 0x06000009
    OMX_IndexParamVideoMpeg4,               // 0x0600000A
    OMX_IndexParamVideoWmv,                 // 0x0600000B
    OMX_IndexParamVideoRv,                  // 0x0600000C
    OMX_IndexParamVideoAvc,                 // 0x0600000D
    OMX_IndexParamVideoH263,                // 0x0600000E
    OMX_IndexParamVideoProfileLevelQuerySupported, // 0x0600000F
    OMX_IndexParamVideoProfileLevelCurrent, // 0x06000010
    OMX_IndexConfigVideoBitrate,            // 0x06000011
    OMX_IndexConfigVideoFramerate,          // 0x06000012
    OMX_IndexConfigVideoIntraVOPRefresh,    // 0x06000013
    OMX_IndexConfigVideoIntraMBRefresh,     // 0x06000014
    OMX_IndexConfigVideoMBErrorReporting,   // 0x06000015
    OMX_IndexParamVideoMacroblocksPerFrame, // 0x06000016
    OMX_IndexConfigVideoMacroBlockErrorMap, // 0x06000017
    OMX_IndexParamVideoSliceFMO,            // 0x06000018
    OMX_IndexConfigVideoAVCIntraPeriod,     // 0x06000019
    OMX_IndexConfigVideoNalSize,            // 0x0600001A

    // Common to image and video.
    OMX_IndexCommonStartUnused = 0x07000000,
    OMX_IndexParamCommonDeblocking,         // 0x07000001
    OMX_IndexParamCommonSensorMode,         // 0x07000002
    OMX_IndexParamCommonInterleave,         // 0x07000003
    OMX_IndexConfigCommonColorFormatConversion, // 0x07000004
    OMX_IndexConfigCommonScale,             // 0x07000005
    OMX_IndexConfigCommonImageFilter,       // 0x07000006
    OMX_IndexConfigCommonColorEnhancement,  // 0x07000007
    OMX_IndexConfigCommonColorKey,          // 0x07000008
    OMX_IndexConfigCommonColorBlend,        // 0x07000009
    OMX_IndexConfigCommonFrameStabilisation, // 0x0700000A
    OMX_IndexConfigCommonRotate,            // 0x0700000B
    OMX_IndexConfigCommonMirror,            // 0x0700000C
    OMX_IndexConfigCommonOutputPosition,    // 0x0700000D
    OMX_IndexConfigCommonInputCrop,         // 0x0700000E
    OMX_IndexConfigCommonOutputCrop,        // 0x0700000F
    OMX_IndexConfigCommonDigitalZoom,       // 0x07000010
    OMX_IndexConfigCommonOpticalZoom,       // 0x07000011
    OMX_IndexConfigCommonWhiteBalance,      // 0x07000012
    OMX_IndexConfigCommonExposure,          // 0x07000013
    OMX_IndexConfigCommonContrast,          // 0x07000014
    OMX_IndexConfigCommonBrightness,        // 0x07000015
    OMX_IndexConfigCommonBacklight,         // 0x07000016
    OMX_IndexConfigCommonGamma,             // 0x07000017
    OMX_IndexConfigCommonSaturation,        // 0x07000018
    OMX_IndexConfigCommonLightness,         // 0x07000019
    OMX_IndexConfigCommonExclusionRect,     // 0x0700001A
    OMX_IndexConfigCommonDithering,         // 0x0700001B
    OMX_IndexConfigCommonPlaneBlend,        // 0x0700001C
    OMX_IndexConfigCommonExposureValue,     // 0x0700001D
    OMX_IndexConfigCommonOutputSize,        // 0x0700001E
    OMX_IndexParamCommonExtraQuantData,     // 0x0700001F
    OMX_IndexConfigCommonFocusRegion,       // 0x07000020
    OMX_IndexConfigCommonFocusStatus,       // 0x07000021
    OMX_IndexConfigCommonTransitionEffect,  // 0x07000022

    // Other domain.
    OMX_IndexOtherStartUnused = 0x08000000,
    OMX_IndexParamOtherPortFormat,          // 0x08000001
    OMX_IndexConfigOtherPower,              // 0x08000002
    OMX_IndexConfigOtherStats,              // 0x08000003

    // Clock and time.
    OMX_IndexTimeStartUnused = 0x09000000,
    OMX_IndexConfigTimeScale,               // 0x09000001
    OMX_IndexConfigTimeClockState,          // 0x09000002
    OMX_IndexConfigTimeActiveRefClock,      // 0x09000003
    OMX_IndexConfigTimeCurrentMediaTime,    // 0x09000004
    OMX_IndexConfigTimeCurrentWallTime,     // 0x09000005
    OMX_IndexConfigTimeCurrentAudioReference, // 0x09000006
    OMX_IndexConfigTimeCurrentVideoReference, // 0x09000007
    OMX_IndexConfigTimeMediaTimeRequest,    // 0x09000008
    OMX_IndexConfigTimeClientStartTime,     // 0x09000009
    OMX_IndexConfigTimePosition,            // 0x0900000A
    OMX_IndexConfigTimeSeekMode,            // 0x0900000B

    OMX_IndexKhronosExtensions = 0x6F000000,
    // Vendor indexes of the components start here.
    OMX_IndexVendorStartUnused = 0x7F000000,
    OMX_IndexMax = 0x7FFFFFFF
} OMX_INDEXTYPE;

#ifdef __cplusplus
}
#endif

#endif  // OMX_INDEX_H
