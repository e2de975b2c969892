// OpenMAX IL 1.1 definitions common to the image and video domains: colour
// formats and the basic picture records.
#ifndef OMX_IVCOMMON_H
#define OMX_IVCOMMON_H

#include "OMX_Core.h"

#ifdef __cplusplus
extern "C" {
#endif

// The values are implicit after the first, so an entry inserted in the middle would renumber
// everything below it and change the meaning of stored or transmitted formats.
// OMX_COLOR_FormatUnused is used on a port that carries compressed data, where the compression
// format applies instead.
typedef enum OMX_COLOR_FORMATTYPE {
    OMX_COLOR_FormatUnused = 0,
    OMX_COLOR_FormatMonochrome,                 // 1
    OMX_COLOR_Format8bitRGB332,                 // 2
    OMX_COLOR_Format12bitRGB444,                // 3
    OMX_COLOR_Format16bitARGB4444,              // 4
    OMX_COLOR_Format16bitARGB1555,              // 5
    OMX_COLOR_Format16bitRGB565,                // 6
    OMX_COLOR_Format16bitBGR565,                // 7
    OMX_COLOR_Format18bitRGB666,                // 8
    OMX_COLOR_Format18bitARGB1665,              // 9
    OMX_COLOR_Format19bitARGB1666,              // 10
    OMX_COLOR_Format24bitRGB888,                // 11
    OMX_COLOR_Format24bitBGR888,                // 12
    OMX_COLOR_Format24bitARGB1887,              // 13
    OMX_COLOR_Format25bitARGB1888,              // 14
    OMX_COLOR_Format32bitBGRA8888,              // 15
    OMX_COLOR_Format32bitARGB8888,              // 16
    OMX_COLOR_FormatYUV411Planar,               // 17
    OMX_COLOR_FormatYUV411PackedPlanar,         // 18
    OMX_COLOR_FormatYUV420Planar,               // 19
    OMX_COLOR_FormatYUV420PackedPlanar,         // 20
    // For a 16 by 16 picture without padding, the luma plane takes 256 bytes and the interleaved
    // chroma 128, or 384 in total.
    OMX_COLOR_FormatYUV420SemiPlanar,           // 21 (NV12: luma plane, then interleaved chroma)
    OMX_COLOR_FormatYUV422Planar,               // 22
    OMX_COLOR_FormatYUV422PackedPlanar,         // 23
    OMX_COLOR_FormatYUV422SemiPlanar,           // 24
    OMX_COLOR_FormatYCbYCr,                     // 25
    OMX_COLOR_FormatYCrYCb,                     // 26
    OMX_COLOR_FormatCbYCrY,                     // 27
    OMX_COLOR_FormatCrYCbY,                     // 28
    OMX_COLOR_FormatYUV444Interleaved,          // 29
    OMX_COLOR_FormatRawBayer8bit,               // 30
    OMX_COLOR_FormatRawBayer10bit,              // 31
    OMX_COLOR_FormatRawBayer8bitcompressed,     // 32
    OMX_COLOR_FormatL2,                         // 33
    OMX_COLOR_FormatL4,                         // 34
    OMX_COLOR_FormatL8,                         // 35
    OMX_COLOR_FormatL16,                        // 36
    OMX_COLOR_FormatL24,                        // 37
    OMX_COLOR_FormatL32,                        // 38
    // A separate value from OMX_COLOR_FormatYUV420SemiPlanar (21), so code that accepts both has
    // to test for both.
    OMX_COLOR_FormatYUV420PackedSemiPlanar,     // 39
    OMX_COLOR_FormatYUV422PackedSemiPlanar,     // 40
    OMX_COLOR_Format18BitBGR666,                // 41
    OMX_COLOR_Format24BitARGB6666,              // 42
    OMX_COLOR_Format24BitABGR6666,              // 43
    OMX_COLOR_FormatKhronosExtensions = 0x6F000000,
    OMX_COLOR_FormatVendorStartUnused = 0x7F000000,
    OMX_COLOR_FormatMax = 0x7FFFFFFF
} OMX_COLOR_FORMATTYPE;

// A rectangle of a port's picture (crop and similar configurations).
typedef struct OMX_CONFIG_RECTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // The position is signed and the size is not. Cast with care when adding them: in unsigned
    // arithmetic a left edge of -8 becomes a very large number.
    OMX_S32 nLeft;
    OMX_S32 nTop;
    OMX_U32 nWidth;
    OMX_U32 nHeight;
} OMX_CONFIG_RECTTYPE;

// ---- camera controls (image and video capture) -------------------------------------

typedef struct OMX_CONFIG_BOOLEANTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_BOOL bEnabled;
} OMX_CONFIG_BOOLEANTYPE;

// One value selects one filter; these are consecutive numbers and not bits, so filters cannot be
// combined by OR.
typedef enum OMX_IMAGEFILTERTYPE {
    OMX_ImageFilterNone = 0,
    OMX_ImageFilterNoise,
    OMX_ImageFilterEmboss,
    OMX_ImageFilterNegative,
    OMX_ImageFilterSketch,
    OMX_ImageFilterOilPaint,
    OMX_ImageFilterHatch,
    OMX_ImageFilterGpen,
    OMX_ImageFilterAntialias,
    OMX_ImageFilterDeRing,
    OMX_ImageFilterSolarize,
    OMX_ImageFilterKhronosExtensions = 0x6F000000,
    OMX_ImageFilterVendorStartUnused = 0x7F000000,
    OMX_ImageFilterMax = 0x7FFFFFFF
} OMX_IMAGEFILTERTYPE;

typedef struct OMX_CONFIG_IMAGEFILTERTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_IMAGEFILTERTYPE eImageFilter;
} OMX_CONFIG_IMAGEFILTERTYPE;

// The two chroma bytes replace the picture's own colour when bColorEnhancement is set. They lie at
// offsets 16 and 17, and two bytes of padding bring the record to 20.
typedef struct OMX_CONFIG_COLORENHANCEMENTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL bColorEnhancement;
    OMX_U8 nCustomizedU;
    OMX_U8 nCustomizedV;
} OMX_CONFIG_COLORENHANCEMENTTYPE;

// Zoom factors in 16.16 fixed point.
typedef struct OMX_CONFIG_SCALEFACTORTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // 0x10000 means a factor of 1.0, and 1.5 is stored as 0x18000 (98304). Passing a plain 2 would
    // request a factor close to zero.
    OMX_S32 xWidth;
    OMX_S32 xHeight;
} OMX_CONFIG_SCALEFACTORTYPE;

typedef struct OMX_CONFIG_BRIGHTNESSTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // Brightness is unsigned, while contrast and saturation below are signed and treat 0 as their
    // neutral point.
    OMX_U32 nBrightness;
} OMX_CONFIG_BRIGHTNESSTYPE;

typedef struct OMX_CONFIG_CONTRASTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_S32 nContrast;
} OMX_CONFIG_CONTRASTTYPE;

typedef struct OMX_CONFIG_SATURATIONTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_S32 nSaturation;
} OMX_CONFIG_SATURATIONTYPE;

// Off leaves the exposure to the manual settings, and the remaining values choose an automatic or
// scene-based program.
typedef enum OMX_EXPOSURECONTROLTYPE {
    OMX_ExposureControlOff = 0,
    OMX_ExposureControlAuto,
    OMX_ExposureControlNight,
    OMX_ExposureControlBackLight,
    OMX_ExposureControlSpotLight,
    OMX_ExposureControlSports,
    OMX_ExposureControlSnow,
    OMX_ExposureControlBeach,
    OMX_ExposureControlLargeAperture,
    OMX_ExposureControlSmallApperture,
    OMX_ExposureControlKhronosExtensions = 0x6F000000,
    OMX_ExposureControlVendorStartUnused = 0x7F000000,
    OMX_ExposureControlMax = 0x7FFFFFFF
} OMX_EXPOSURECONTROLTYPE;

typedef struct OMX_CONFIG_EXPOSURECONTROLTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_EXPOSURECONTROLTYPE eExposureControl;
} OMX_CONFIG_EXPOSURECONTROLTYPE;

// The closing value is named OMX_EVModeMax and does not share the prefix of the other entries.
typedef enum OMX_METERINGTYPE {
    OMX_MeteringModeAverage = 0,
    OMX_MeteringModeSpot,
    OMX_MeteringModeMatrix,
    OMX_MeteringKhronosExtensions = 0x6F000000,
    OMX_MeteringVendorStartUnused = 0x7F000000,
    OMX_EVModeMax = 0x7FFFFFFF
} OMX_METERINGTYPE;

// Aperture, shutter speed and sensitivity each come with an automatic flag. When the flag is set
// the component picks the value and the number beside it is not a request.
typedef struct OMX_CONFIG_EXPOSUREVALUETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_METERINGTYPE eMetering;
    // Signed, so that exposure can be lowered: -0.5 is stored as -32768 and +1 as 65536.
    OMX_S32 xEVCompensation;      // 16.16
    // An aperture of f/2.8 is 2.8 times 65536, about 183501.
    OMX_U32 nApertureFNumber;     // 16.16
    OMX_BOOL bAutoAperture;
    // Whole milliseconds, so 1/60 of a second has to be rounded to 16 or 17.
    OMX_U32 nShutterSpeedMsec;
    OMX_BOOL bAutoShutterSpeed;
    OMX_U32 nSensitivity;
    OMX_BOOL bAutoSensitivity;
} OMX_CONFIG_EXPOSUREVALUETYPE;

// Nine independent switches form a 3 by 3 grid of focus zones, and several may be on at once.
// OMX_PARAM_FOCUSSTATUSTYPE reports on the zones in the same order, so keep the two lists in step.
typedef struct OMX_CONFIG_FOCUSREGIONTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL bCenter;
    OMX_BOOL bLeft;
    OMX_BOOL bRight;
    OMX_BOOL bTop;
    OMX_BOOL bBottom;
    OMX_BOOL bTopLeft;
    OMX_BOOL bTopRight;
    OMX_BOOL bBottomLeft;
    OMX_BOOL bBottomRight;
} OMX_CONFIG_FOCUSREGIONTYPE;

// Request means focusing is still in progress, so a client waiting for a result should go on until
// Reached or UnableToReach. Lost means that focus was held earlier and then dropped.
typedef enum OMX_FOCUSSTATUSTYPE {
    OMX_FocusStatusOff = 0,
    OMX_FocusStatusRequest,
    OMX_FocusStatusReached,
    OMX_FocusStatusUnableToReach,
    OMX_FocusStatusLost,
    OMX_FocusStatusKhronosExtensions = 0x6F000000,
    OMX_FocusStatusVendorStartUnused = 0x7F000000,
    OMX_FocusStatusMax = 0x7FFFFFFF
} OMX_FOCUSSTATUSTYPE;

// eFocusStatus gives the overall result and the flags give the result for each zone. That extra
// field moves the flags to offset 16, against 12 in the region record, so the two cannot be
// overlaid.
typedef struct OMX_PARAM_FOCUSSTATUSTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_FOCUSSTATUSTYPE eFocusStatus;
    OMX_BOOL bCenterStatus;
    OMX_BOOL bLeftStatus;
    OMX_BOOL bRightStatus;
    OMX_BOOL bTopStatus;
    OMX_BOOL bBottomStatus;
    OMX_BOOL bTopLeftStatus;
    OMX_BOOL bTopRightStatus;
    OMX_BOOL bBottomLeftStatus;
    OMX_BOOL bBottomRightStatus;
} OMX_PARAM_FOCUSSTATUSTYPE;

// Off disables automatic correction; Auto lets the component estimate the light, and the other
// entries name a fixed light source.
typedef enum OMX_WHITEBALCONTROLTYPE {
    OMX_WhiteBalControlOff = 0,
    OMX_WhiteBalControlAuto,
    OMX_WhiteBalControlSunLight,
    OMX_WhiteBalControlCloudy,
    OMX_WhiteBalControlShade,
    OMX_WhiteBalControlTungsten,
    OMX_WhiteBalControlFluorescent,
    OMX_WhiteBalControlIncandescent,
    OMX_WhiteBalControlFlash,
    OMX_WhiteBalControlHorizon,
    OMX_WhiteBalControlKhronosExtensions = 0x6F000000,
    OMX_WhiteBalControlVendorStartUnused = 0x7F000000,
    OMX_WhiteBalControlMax = 0x7FFFFFFF
} OMX_WHITEBALCONTROLTYPE;

typedef struct OMX_CONFIG_WHITEBALCONTROLTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_WHITEBALCONTROLTYPE eWhiteBalControl;
} OMX_CONFIG_WHITEBALCONTROLTYPE;

typedef struct OMX_CONFIG_FRAMESTABTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // Only turns stabilisation on or off; the record has no field for its strength.
    OMX_BOOL bStab;
} OMX_CONFIG_FRAMESTABTYPE;

typedef struct OMX_CONFIG_COLORCONVERSIONTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // Coefficients for a 3 by 3 colour transform. An identity matrix has 65536 on its diagonal and
    // 0 elsewhere.
    OMX_S32 xColorMatrix[3][3];  // 16.16
    // There are four offsets for three matrix rows, so a loop over the rows must not take its
    // bound from this array. The matrix fills bytes 12 to 47 and the offsets bytes 48 to 63.
    OMX_S32 xColorOffset[4];
} OMX_CONFIG_COLORCONVERSIONTYPE;

typedef struct OMX_CONFIG_ROTATIONTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // A plain integer and not 16.16 like the scale factors: a quarter turn is 90.
    OMX_S32 nRotation;  // degrees
} OMX_CONFIG_ROTATIONTYPE;

// Vertical is 1, Horizontal is 2 and Both is 3, which equals 1 | 2, so each direction can also be
// tested as a bit.
typedef enum OMX_MIRRORTYPE {
    OMX_MirrorNone = 0,
    OMX_MirrorVertical,
    OMX_MirrorHorizontal,
    OMX_MirrorBoth,
    OMX_MirrorKhronosExtensions = 0x6F000000,
    OMX_MirrorVendorStartUnused = 0x7F000000,
    OMX_MirrorMax = 0x7FFFFFFF
} OMX_MIRRORTYPE;

typedef struct OMX_CONFIG_MIRRORTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_MIRRORTYPE eMirror;
} OMX_CONFIG_MIRRORTYPE;

// nFrameLimit matters only while bFrameLimited is set. A burst of 5 pictures needs bFrameLimited
// on and nFrameLimit 5, as the number alone has no effect.
typedef struct OMX_CONFIG_CAPTUREMODETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL bContinuous;
    OMX_BOOL bFrameLimited;
    OMX_U32 nFrameLimit;
} OMX_CONFIG_CAPTUREMODETYPE;

// A complete record with its own header, 20 bytes long, which also serves as a member of
// OMX_PARAM_SENSORMODETYPE.
typedef struct OMX_FRAMESIZETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nWidth;
    OMX_U32 nHeight;
} OMX_FRAMESIZETYPE;

typedef struct OMX_PARAM_SENSORMODETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nFrameRate;
    OMX_BOOL bOneShot;
    // The nested record needs its own nSize, nVersion and nPortIndex as well: the inner nSize is
    // 20 while the outer one is 40. The width therefore lies at 20 + 12 = 32 from the start of the
    // outer record.
    OMX_FRAMESIZETYPE sFrameSize;
} OMX_PARAM_SENSORMODETYPE;

#ifdef __cplusplus
// One condition covers twelve records, so a failure does not say which of them changed. Most sizes
// are 4 bytes per field: the exposure record has 11 fields and so 44 bytes. These checks run only
// when the header is compiled as C++.
static_assert(sizeof(OMX_CONFIG_BOOLEANTYPE) == 12 && sizeof(OMX_CONFIG_IMAGEFILTERTYPE) == 16 &&
                  sizeof(OMX_CONFIG_COLORENHANCEMENTTYPE) == 20 && sizeof(OMX_CONFIG_SCALEFACTORTYPE) == 20 &&
                  sizeof(OMX_CONFIG_BRIGHTNESSTYPE) == 16 && sizeof(OMX_CONFIG_EXPOSUREVALUETYPE) == 44 &&
                  sizeof(OMX_CONFIG_FOCUSREGIONTYPE) == 48 && sizeof(OMX_PARAM_FOCUSSTATUSTYPE) == 52 &&
                  sizeof(OMX_CONFIG_COLORCONVERSIONTYPE) == 64 && sizeof(OMX_CONFIG_CAPTUREMODETYPE) == 24 &&
                  sizeof(OMX_CONFIG_RECTTYPE) == 28 && sizeof(OMX_PARAM_SENSORMODETYPE) == 40,
              "camera control records have the standard's sizes");
// Offsets are checked as well because two fields can swap places without changing the size. The
// chosen ones lie after a byte field, an added status field, a mix of values and flags, or just at
// a nested record, where a layout slip would show.
static_assert(offsetof(OMX_CONFIG_COLORENHANCEMENTTYPE, nCustomizedV) == 17 &&
                  offsetof(OMX_PARAM_FOCUSSTATUSTYPE, bCenterStatus) == 16 &&
                  offsetof(OMX_CONFIG_EXPOSUREVALUETYPE, nShutterSpeedMsec) == 28 &&
                  offsetof(OMX_PARAM_SENSORMODETYPE, sFrameSize) == 20,
              "camera control fields at the standard's offsets");
#endif

#ifdef __cplusplus
}
#endif

#endif  // OMX_IVCOMMON_H
