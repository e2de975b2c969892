// OpenMAX IL 1.1 video domain: codings and the video port records.
#ifndef OMX_VIDEO_H
#define OMX_VIDEO_H

#include "OMX_IVCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

// Defines the numbers and record layouts through which a client and a component describe video
// ports, encoder settings and stream formats. The parameter and configuration records open with
// nSize, nVersion and nPortIndex, so their own fields start at byte 12; the port definition has no
// such header because it sits inside another record. Each enumeration ends at 0x7FFFFFFF, which
// forces it to at least 32 bits and so keeps the offsets of the fields that follow it. Field
// order, field width and enumerator order are therefore all part of the interface, and a change to
// one side alone makes the other misread the data.
typedef enum OMX_VIDEO_CODINGTYPE {
    OMX_VIDEO_CodingUnused = 0,
    OMX_VIDEO_CodingAutoDetect,   // 1
    OMX_VIDEO_CodingMPEG2,        // 2
    OMX_VIDEO_CodingH263,         // 3
    OMX_VIDEO_CodingMPEG4,        // 4
    OMX_VIDEO_CodingWMV,          // 5
    OMX_VIDEO_CodingRV,           // 6
    OMX_VIDEO_CodingAVC,          // 7
    OMX_VIDEO_CodingMJPEG,        // 8
    OMX_VIDEO_CodingKhronosExtensions = 0x6F000000,
    OMX_VIDEO_CodingVendorStartUnused = 0x7F000000,
    OMX_VIDEO_CodingMax = 0x7FFFFFFF
} OMX_VIDEO_CODINGTYPE;

// The video member of a port definition's format union (48 bytes).
typedef struct OMX_VIDEO_PORTDEFINITIONTYPE {
    // The strings and native handles are pointers and take four bytes each on the 32-bit target,
    // so twelve four-byte fields make up the 48 bytes. With wider pointers nFrameWidth would no
    // longer be at byte 8.
    OMX_STRING cMIMEType;
    OMX_NATIVE_DEVICETYPE pNativeRender;
    OMX_U32 nFrameWidth;
    OMX_U32 nFrameHeight;
    // Signed, unlike the sizes around it, because OpenMAX IL uses a negative stride for a
    // bottom-up image. Cast with care when multiplying it by nSliceHeight, which is unsigned.
    OMX_S32 nStride;
    OMX_U32 nSliceHeight;
    OMX_U32 nBitrate;
    // The integer part is in the upper 16 bits: 30 frames per second is 30 * 65536 = 0x001E0000.
    // Storing a plain 30 here would mean a tiny fraction of one frame per second.
    OMX_U32 xFramerate;           // Q16 frames per second
    OMX_BOOL bFlagErrorConcealment;
    // A port carries either coded or raw video. By the OpenMAX IL convention a coded port names
    // its coding here and leaves eColorFormat unused, while a raw port has OMX_VIDEO_CodingUnused
    // here and names its pixel layout in eColorFormat.
    OMX_VIDEO_CODINGTYPE eCompressionFormat;
    OMX_COLOR_FORMATTYPE eColorFormat;
    OMX_NATIVE_WINDOWTYPE pNativeWindow;
} OMX_VIDEO_PORTDEFINITIONTYPE;

// Used both to list the formats a port supports and to select one, so the same fields serve as
// query result and as request.
typedef struct OMX_VIDEO_PARAM_PORTFORMATTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // The caller's input in a query: it counts up from 0, one format per call, until the component
    // answers OMX_ErrorNoMore.
    OMX_U32 nIndex;
    OMX_VIDEO_CODINGTYPE eCompressionFormat;
    OMX_COLOR_FORMATTYPE eColorFormat;
    OMX_U32 xFramerate;
} OMX_VIDEO_PARAM_PORTFORMATTYPE;


// ---- rate control, quantisation and motion ------------------------------------

typedef enum OMX_VIDEO_CONTROLRATETYPE {
    // Zero means no rate control, so a record cleared to zero asks for none rather than for a
    // default mode.
    OMX_Video_ControlRateDisable = 0,
    OMX_Video_ControlRateVariable,
    OMX_Video_ControlRateConstant,
    OMX_Video_ControlRateVariableSkipFrames,
    OMX_Video_ControlRateConstantSkipFrames,
    OMX_Video_ControlRateKhronosExtensions = 0x6F000000,
    OMX_Video_ControlRateVendorStartUnused = 0x7F000000,
    OMX_Video_ControlRateMax = 0x7FFFFFFF
} OMX_VIDEO_CONTROLRATETYPE;

// The target only has meaning together with the mode: with OMX_Video_ControlRateDisable no bit
// rate is being steered towards.
typedef struct OMX_VIDEO_PARAM_BITRATETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_VIDEO_CONTROLRATETYPE eControlRate;
    OMX_U32 nTargetBitrate;
} OMX_VIDEO_PARAM_BITRATETYPE;

// The enumerators are ordered by precision, each step halving the unit: 0 is whole pixels, 1
// halves, 2 quarters and 3 eighths, so the unit is 1 / (1 << value) of a pixel.
typedef enum OMX_VIDEO_MOTIONVECTORTYPE {
    OMX_Video_MotionVectorPixel = 0,
    OMX_Video_MotionVectorHalfPel,
    OMX_Video_MotionVectorQuarterPel,
    OMX_Video_MotionVectorEighthPel,
    OMX_Video_MotionVectorKhronosExtensions = 0x6F000000,
    OMX_Video_MotionVectorVendorStartUnused = 0x7F000000,
    OMX_Video_MotionVectorMax = 0x7FFFFFFF
} OMX_VIDEO_MOTIONVECTORTYPE;

// bUnrestrictedMVs lets vectors point outside the picture and bFourMV allows four vectors in one
// macroblock; both depend on what the chosen coding and profile permit.
typedef struct OMX_VIDEO_PARAM_MOTIONVECTORTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_VIDEO_MOTIONVECTORTYPE eAccuracy;
    OMX_BOOL bUnrestrictedMVs;
    OMX_BOOL bFourMV;
    OMX_S32 sXSearchRange;
    OMX_S32 sYSearchRange;
} OMX_VIDEO_PARAM_MOTIONVECTORTYPE;

// One quantiser per picture type. The legal range comes from the coding and not from this record:
// H.264 with 8-bit samples uses 0 to 51, while H.263 uses 1 to 31.
typedef struct OMX_VIDEO_PARAM_QUANTIZATIONTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nQpI;
    OMX_U32 nQpP;
    OMX_U32 nQpB;
} OMX_VIDEO_PARAM_QUANTIZATIONTYPE;

// These values are plain numbers and not bits: using both methods is the separate value 2, not the
// OR of cyclic (0) and adaptive (1).
typedef enum OMX_VIDEO_INTRAREFRESHTYPE {
    OMX_VIDEO_IntraRefreshCyclic = 0,
    OMX_VIDEO_IntraRefreshAdaptive,
    OMX_VIDEO_IntraRefreshBoth,
    OMX_VIDEO_IntraRefreshKhronosExtensions = 0x6F000000,
    OMX_VIDEO_IntraRefreshVendorStartUnused = 0x7F000000,
    OMX_VIDEO_IntraRefreshMax = 0x7FFFFFFF
} OMX_VIDEO_INTRAREFRESHTYPE;

typedef struct OMX_VIDEO_PARAM_INTRAREFRESHTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_VIDEO_INTRAREFRESHTYPE eRefreshMode;
    // The two nAir fields belong to the adaptive method and nCirMBs to the cyclic one, so
    // eRefreshMode decides which of the counts matter.
    OMX_U32 nAirMBs;
    OMX_U32 nAirRef;
    OMX_U32 nCirMBs;
} OMX_VIDEO_PARAM_INTRAREFRESHTYPE;

typedef struct OMX_VIDEO_PARAM_ERRORCORRECTIONTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL bEnableHEC;
    OMX_BOOL bEnableResync;
    // Has an effect only with bEnableResync set, since it is the distance between the markers that
    // flag turns on.
    OMX_U32 nResynchMarkerSpacing;
    OMX_BOOL bEnableDataPartitioning;
    // Reversible codes are of use in MPEG-4 only with data partitioning, so this flag goes
    // together with the one before it.
    OMX_BOOL bEnableRVLC;
} OMX_VIDEO_PARAM_ERRORCORRECTIONTYPE;

// Variable block-size motion compensation: the partitions allowed.
typedef struct OMX_VIDEO_PARAM_VBSMCTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // Each partition size is a full OMX_BOOL of four bytes, not a bit: seven of them run from byte
    // 12 to byte 39 and give a 40-byte record.
    OMX_BOOL b16x16;
    OMX_BOOL b16x8;
    OMX_BOOL b8x16;
    OMX_BOOL b8x8;
    OMX_BOOL b8x4;
    OMX_BOOL b4x8;
    OMX_BOOL b4x4;
} OMX_VIDEO_PARAM_VBSMCTYPE;

// ---- H.263 ----------------------------------------------------------------------

typedef enum OMX_VIDEO_H263PROFILETYPE {
    // One bit per profile, so several can be combined in a mask: Baseline and ISWV2 together are
    // 0x01 | 0x08 = 0x09. The range markers at the end are not bits and don't belong in such a
    // mask.
    OMX_VIDEO_H263ProfileBaseline = 0x01,
    OMX_VIDEO_H263ProfileH320Coding = 0x02,
    OMX_VIDEO_H263ProfileBackwardCompatible = 0x04,
    OMX_VIDEO_H263ProfileISWV2 = 0x08,
    OMX_VIDEO_H263ProfileISWV3 = 0x10,
    OMX_VIDEO_H263ProfileHighCompression = 0x20,
    OMX_VIDEO_H263ProfileInternet = 0x40,
    OMX_VIDEO_H263ProfileInterlace = 0x80,
    OMX_VIDEO_H263ProfileHighLatency = 0x100,
    OMX_VIDEO_H263ProfileKhronosExtensions = 0x6F000000,
    OMX_VIDEO_H263ProfileVendorStartUnused = 0x7F000000,
    OMX_VIDEO_H263ProfileMax = 0x7FFFFFFF
} OMX_VIDEO_H263PROFILETYPE;

// The bits rise with the level, so comparing two single values also compares the levels: level 45
// (0x10) lies between 40 (0x08) and 50 (0x20). The number in the name is not the value.
typedef enum OMX_VIDEO_H263LEVELTYPE {
    OMX_VIDEO_H263Level10 = 0x01,
    OMX_VIDEO_H263Level20 = 0x02,
    OMX_VIDEO_H263Level30 = 0x04,
    OMX_VIDEO_H263Level40 = 0x08,
    OMX_VIDEO_H263Level45 = 0x10,
    OMX_VIDEO_H263Level50 = 0x20,
    OMX_VIDEO_H263Level60 = 0x40,
    OMX_VIDEO_H263Level70 = 0x80,
    OMX_VIDEO_H263LevelKhronosExtensions = 0x6F000000,
    OMX_VIDEO_H263LevelVendorStartUnused = 0x7F000000,
    OMX_VIDEO_H263LevelMax = 0x7FFFFFFF
} OMX_VIDEO_H263LEVELTYPE;

// Picture types: bits of nAllowedPictureTypes.
typedef enum OMX_VIDEO_PICTURETYPE {
    OMX_VIDEO_PictureTypeI = 0x01,
    OMX_VIDEO_PictureTypeP = 0x02,
    OMX_VIDEO_PictureTypeB = 0x04,
    OMX_VIDEO_PictureTypeSI = 0x08,
    OMX_VIDEO_PictureTypeSP = 0x10,
    OMX_VIDEO_PictureTypeEI = 0x11,
    OMX_VIDEO_PictureTypeEP = 0x12,
    OMX_VIDEO_PictureTypeS = 0x14,
    OMX_VIDEO_PictureTypeKhronosExtensions = 0x6F000000,
    OMX_VIDEO_PictureTypeVendorStartUnused = 0x7F000000,
    OMX_VIDEO_PictureTypeMax = 0x7FFFFFFF
} OMX_VIDEO_PICTURETYPE;

typedef struct OMX_VIDEO_PARAM_H263TYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // Counts of P and B pictures between the surrounding ones, and not totals for the stream.
    OMX_U32 nPFrames;
    OMX_U32 nBFrames;
    OMX_VIDEO_H263PROFILETYPE eProfile;
    OMX_VIDEO_H263LEVELTYPE eLevel;
    OMX_BOOL bPLUSPTYPEAllowed;
    OMX_U32 nAllowedPictureTypes;
    OMX_BOOL bForceRoundingTypeToZero;
    OMX_U32 nPictureHeaderRepetition;
    OMX_U32 nGOBHeaderInterval;
} OMX_VIDEO_PARAM_H263TYPE;

// ---- MPEG-4 -----------------------------------------------------------------------

typedef enum OMX_VIDEO_MPEG4PROFILETYPE {
    OMX_VIDEO_MPEG4ProfileSimple = 0x01,
    OMX_VIDEO_MPEG4ProfileSimpleScalable = 0x02,
    OMX_VIDEO_MPEG4ProfileCore = 0x04,
    OMX_VIDEO_MPEG4ProfileMain = 0x08,
    OMX_VIDEO_MPEG4ProfileNbit = 0x10,
    OMX_VIDEO_MPEG4ProfileScalableTexture = 0x20,
    OMX_VIDEO_MPEG4ProfileSimpleFace = 0x40,
    OMX_VIDEO_MPEG4ProfileSimpleFBA = 0x80,
    OMX_VIDEO_MPEG4ProfileBasicAnimated = 0x100,
    OMX_VIDEO_MPEG4ProfileHybrid = 0x200,
    OMX_VIDEO_MPEG4ProfileAdvancedRealTime = 0x400,
    OMX_VIDEO_MPEG4ProfileCoreScalable = 0x800,
    OMX_VIDEO_MPEG4ProfileAdvancedCoding = 0x1000,
    OMX_VIDEO_MPEG4ProfileAdvancedCore = 0x2000,
    OMX_VIDEO_MPEG4ProfileAdvancedScalable = 0x4000,
    OMX_VIDEO_MPEG4ProfileAdvancedSimple = 0x8000,
    OMX_VIDEO_MPEG4ProfileKhronosExtensions = 0x6F000000,
    OMX_VIDEO_MPEG4ProfileVendorStartUnused = 0x7F000000,
    OMX_VIDEO_MPEG4ProfileMax = 0x7FFFFFFF
} OMX_VIDEO_MPEG4PROFILETYPE;

// The lettered levels take their place in the order, 0b between 0 and 1 and 4a between 4 and 5.
// Level n is therefore not 1 << n: level 1 is 0x04 and level 5 is 0x80.
typedef enum OMX_VIDEO_MPEG4LEVELTYPE {
    OMX_VIDEO_MPEG4Level0 = 0x01,
    OMX_VIDEO_MPEG4Level0b = 0x02,
    OMX_VIDEO_MPEG4Level1 = 0x04,
    OMX_VIDEO_MPEG4Level2 = 0x08,
    OMX_VIDEO_MPEG4Level3 = 0x10,
    OMX_VIDEO_MPEG4Level4 = 0x20,
    OMX_VIDEO_MPEG4Level4a = 0x40,
    OMX_VIDEO_MPEG4Level5 = 0x80,
    OMX_VIDEO_MPEG4LevelKhronosExtensions = 0x6F000000,
    OMX_VIDEO_MPEG4LevelVendorStartUnused = 0x7F000000,
    OMX_VIDEO_MPEG4LevelMax = 0x7FFFFFFF
} OMX_VIDEO_MPEG4LEVELTYPE;

typedef struct OMX_VIDEO_PARAM_MPEG4TYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nSliceHeaderSpacing;
    // Short video header mode codes the stream in the H.263 baseline syntax, so MPEG-4 tools such
    // as data partitioning and reversible codes don't apply with it.
    OMX_BOOL bSVH;
    OMX_BOOL bGov;
    OMX_U32 nPFrames;
    OMX_U32 nBFrames;
    OMX_U32 nIDCVLCThreshold;
    OMX_BOOL bACPred;
    OMX_U32 nMaxPacketSize;
    // Ticks per second for the time stamps in the stream: with 30 a frame at 30 frames per second
    // advances by one tick, with 30000 by a thousand.
    OMX_U32 nTimeIncRes;
    OMX_VIDEO_MPEG4PROFILETYPE eProfile;
    OMX_VIDEO_MPEG4LEVELTYPE eLevel;
    OMX_U32 nAllowedPictureTypes;
    OMX_U32 nHeaderExtension;
    OMX_BOOL bReversibleVLC;
} OMX_VIDEO_PARAM_MPEG4TYPE;

// ---- Windows Media Video and RealVideo -----------------------------------------------

typedef enum OMX_VIDEO_WMVFORMATTYPE {
    // Unlike most codings' "unused" value this is 1 and not 0, so the real formats begin at 2 and
    // a zeroed eFormat matches no enumerator.
    OMX_VIDEO_WMVFormatUnused = 0x01,
    OMX_VIDEO_WMVFormat7 = 0x02,
    OMX_VIDEO_WMVFormat8 = 0x04,
    OMX_VIDEO_WMVFormat9 = 0x08,
    OMX_VIDEO_WMFFormatKhronosExtensions = 0x6F000000,
    OMX_VIDEO_WMFFormatVendorStartUnused = 0x7F000000,
    OMX_VIDEO_WMVFormatMax = 0x7FFFFFFF
} OMX_VIDEO_WMVFORMATTYPE;

typedef struct OMX_VIDEO_PARAM_WMVTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_VIDEO_WMVFORMATTYPE eFormat;
} OMX_VIDEO_PARAM_WMVTYPE;

// Counted from 0 and not given as bits, in contrast to the WMV formats: RVFormat8 is 1, RVFormat9
// is 2 and RVFormatG2 is 3.
typedef enum OMX_VIDEO_RVFORMATTYPE {
    OMX_VIDEO_RVFormatUnused = 0,
    OMX_VIDEO_RVFormat8,
    OMX_VIDEO_RVFormat9,
    OMX_VIDEO_RVFormatG2,
    OMX_VIDEO_RVFormatKhronosExtensions = 0x6F000000,
    OMX_VIDEO_RVFormatVendorStartUnused = 0x7F000000,
    OMX_VIDEO_RVFormatMax = 0x7FFFFFFF
} OMX_VIDEO_RVFORMATTYPE;

typedef struct OMX_VIDEO_PARAM_RVTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_VIDEO_RVFORMATTYPE eFormat;
    // Three 16-bit fields fill bytes 16 to 21, and the compiler adds two bytes of padding so that
    // nFrameRate is aligned at 24. Widening one of them shifts the rest of the record.
    OMX_U16 nBitsPerPixel;
    OMX_U16 nPaddedWidth;
    OMX_U16 nPaddedHeight;
    OMX_U32 nFrameRate;
    OMX_U32 nBitstreamFlags;
    OMX_U32 nBitstreamVersion;
    OMX_U32 nMaxEncodeFrameSize;
    OMX_BOOL bEnablePostFilter;
    OMX_BOOL bEnableTemporalInterpolation;
    OMX_BOOL bEnableLatencyMode;
} OMX_VIDEO_PARAM_RVTYPE;

// ---- H.264 ---------------------------------------------------------------------------

typedef enum OMX_VIDEO_AVCPROFILETYPE {
    OMX_VIDEO_AVCProfileBaseline = 0x01,
    OMX_VIDEO_AVCProfileMain = 0x02,
    OMX_VIDEO_AVCProfileExtended = 0x04,
    OMX_VIDEO_AVCProfileHigh = 0x08,
    OMX_VIDEO_AVCProfileHigh10 = 0x10,
    OMX_VIDEO_AVCProfileHigh422 = 0x20,
    OMX_VIDEO_AVCProfileHigh444 = 0x40,
    OMX_VIDEO_AVCProfileKhronosExtensions = 0x6F000000,
    OMX_VIDEO_AVCProfileVendorStartUnused = 0x7F000000,
    OMX_VIDEO_AVCProfileMax = 0x7FFFFFFF
} OMX_VIDEO_AVCPROFILETYPE;

// Names drop the dot, so 11 is level 1.1 and 51 is level 5.1. The sixteen levels fill bits 0 to 15
// in rising order, with 1b between 1 and 1.1.
typedef enum OMX_VIDEO_AVCLEVELTYPE {
    OMX_VIDEO_AVCLevel1 = 0x01,
    OMX_VIDEO_AVCLevel1b = 0x02,
    OMX_VIDEO_AVCLevel11 = 0x04,
    OMX_VIDEO_AVCLevel12 = 0x08,
    OMX_VIDEO_AVCLevel13 = 0x10,
    OMX_VIDEO_AVCLevel2 = 0x20,
    OMX_VIDEO_AVCLevel21 = 0x40,
    OMX_VIDEO_AVCLevel22 = 0x80,
    OMX_VIDEO_AVCLevel3 = 0x100,
    OMX_VIDEO_AVCLevel31 = 0x200,
    OMX_VIDEO_AVCLevel32 = 0x400,
    OMX_VIDEO_AVCLevel4 = 0x800,
    OMX_VIDEO_AVCLevel41 = 0x1000,
    OMX_VIDEO_AVCLevel42 = 0x2000,
    OMX_VIDEO_AVCLevel5 = 0x4000,
    OMX_VIDEO_AVCLevel51 = 0x8000,
    OMX_VIDEO_AVCLevelKhronosExtensions = 0x6F000000,
    OMX_VIDEO_AVCLevelVendorStartUnused = 0x7F000000,
    OMX_VIDEO_AVCLevelMax = 0x7FFFFFFF
} OMX_VIDEO_AVCLEVELTYPE;

// The values equal H.264's disable_deblocking_filter_idc, where 0 leaves the filter on. A zeroed
// record therefore enables deblocking, and 2 filters everywhere except across slice edges.
typedef enum OMX_VIDEO_AVCLOOPFILTERTYPE {
    OMX_VIDEO_AVCLoopFilterEnable = 0,
    OMX_VIDEO_AVCLoopFilterDisable,
    OMX_VIDEO_AVCLoopFilterDisableSliceBoundary,
    OMX_VIDEO_AVCLoopFilterKhronosExtensions = 0x6F000000,
    OMX_VIDEO_AVCLoopFilterVendorStartUnused = 0x7F000000,
    OMX_VIDEO_AVCLoopFilterMax = 0x7FFFFFFF
} OMX_VIDEO_AVCLOOPFILTERTYPE;

typedef struct OMX_VIDEO_PARAM_AVCTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nSliceHeaderSpacing;
    OMX_U32 nPFrames;
    OMX_U32 nBFrames;
    OMX_BOOL bUseHadamard;
    OMX_U32 nRefFrames;
    // Stored as count minus one, as in the H.264 syntax: 0 means one active reference and 3 means
    // four. The next field does the same for the second reference list.
    OMX_U32 nRefIdx10ActiveMinus1;
    OMX_U32 nRefIdx11ActiveMinus1;
    OMX_BOOL bEnableUEP;
    OMX_BOOL bEnableFMO;
    OMX_BOOL bEnableASO;
    OMX_BOOL bEnableRS;
    OMX_VIDEO_AVCPROFILETYPE eProfile;
    OMX_VIDEO_AVCLEVELTYPE eLevel;
    OMX_U32 nAllowedPictureTypes;
    // H.264 ties these together: bMBAFF can only be set when this is false, and
    // bDirect8x8Inference must then be true.
    OMX_BOOL bFrameMBsOnly;
    OMX_BOOL bMBAFF;
    OMX_BOOL bEntropyCodingCABAC;
    OMX_BOOL bWeightedPPrediction;
    // A number and not a flag, because H.264 has three modes: 0 default, 1 explicit weights, 2
    // implicit weights.
    OMX_U32 nWeightedBipredicitonMode;
    OMX_BOOL bconstIpred;
    OMX_BOOL bDirect8x8Inference;
    OMX_BOOL bDirectSpatialTemporal;
    // Selects one of the CABAC initialisation tables, 0 to 2, and is without effect when
    // bEntropyCodingCABAC is false.
    OMX_U32 nCabacInitIdc;
    OMX_VIDEO_AVCLOOPFILTERTYPE eLoopFilterMode;
} OMX_VIDEO_PARAM_AVCTYPE;

typedef enum OMX_VIDEO_AVCSLICEMODETYPE {
    OMX_VIDEO_SLICEMODE_AVCDefault = 0,
    OMX_VIDEO_SLICEMODE_AVCMBSlice,
    OMX_VIDEO_SLICEMODE_AVCByteSlice,
    OMX_VIDEO_SLICEMODE_AVCKhronosExtensions = 0x6F000000,
    OMX_VIDEO_SLICEMODE_AVCVendorStartUnused = 0x7F000000,
    OMX_VIDEO_SLICEMODE_AVCLevelMax = 0x7FFFFFFF
} OMX_VIDEO_AVCSLICEMODETYPE;

typedef struct OMX_VIDEO_PARAM_AVCSLICEFMO {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // Two single bytes at offsets 12 and 13, followed by two bytes of padding before eSliceMode at
    // 16.
    OMX_U8 nNumSliceGroups;
    OMX_U8 nSliceGroupMapType;
    OMX_VIDEO_AVCSLICEMODETYPE eSliceMode;
} OMX_VIDEO_PARAM_AVCSLICEFMO;

// How NAL units are delimited in a stream's buffers (bits).
typedef enum OMX_NALUFORMATSTYPE {
    // Separate bits let a component report several formats in one value: start codes and four-byte
    // lengths together are 1 | 16 = 17. The length formats put the NAL unit's size before it in
    // place of a start code.
    OMX_NaluFormatStartCodes = 1,
    OMX_NaluFormatOneNaluPerBuffer = 2,
    OMX_NaluFormatOneByteInterleaveLength = 4,
    OMX_NaluFormatTwoByteInterleaveLength = 8,
    OMX_NaluFormatFourByteInterleaveLength = 16,
    OMX_NaluFormatCodingMax = 0x7FFFFFFF
} OMX_NALUFORMATSTYPE;

typedef struct OMX_NALSTREAMFORMATTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_NALUFORMATSTYPE eNaluFormat;
} OMX_NALSTREAMFORMATTYPE;

// ---- profiles, levels, macroblocks, deblocking -----------------------------------------

typedef struct OMX_VIDEO_PARAM_PROFILELEVELTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // Plain OMX_U32 because one record serves several codings, so the port's coding is needed to
    // read it: 0x08 is High for H.264, Main for MPEG-4 and ISWV2 for H.263.
    OMX_U32 eProfile;
    OMX_U32 eLevel;
    OMX_U32 nProfileIndex;  // which supported pair a query asks for
} OMX_VIDEO_PARAM_PROFILELEVELTYPE;

typedef struct OMX_PARAM_MACROBLOCKSTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // A macroblock covers 16x16 pixels, so a 1920x1088 frame has 120 * 68 = 8160.
    OMX_U32 nMacroblocks;
} OMX_PARAM_MACROBLOCKSTYPE;

typedef struct OMX_PARAM_DEBLOCKINGTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL bDeblocking;
} OMX_PARAM_DEBLOCKINGTYPE;
// The name the video components use for the same record.
typedef OMX_PARAM_DEBLOCKINGTYPE OMX_VIDEO_PARAM_DEBLOCKINGTYPE;

// ---- video configurations ---------------------------------------------------------------

typedef struct OMX_VIDEO_CONFIG_BITRATETYPE {
    // Configuration records can be applied while a component is executing. This one carries only
    // the new rate; the control mode stays in OMX_VIDEO_PARAM_BITRATETYPE.
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nEncodeBitrate;
} OMX_VIDEO_CONFIG_BITRATETYPE;

typedef struct OMX_CONFIG_FRAMERATETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 xEncodeFramerate;  // Q16
} OMX_CONFIG_FRAMERATETYPE;

typedef struct OMX_CONFIG_INTRAREFRESHVOPTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL IntraRefreshVOP;
} OMX_CONFIG_INTRAREFRESHVOPTYPE;

typedef struct OMX_VIDEO_CONFIG_AVCINTRAPERIOD {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // IDR pictures restart H.264 decoding, since no later picture refers to one before them; a
    // longer period saves bits but delays joining the stream.
    OMX_U32 nIDRPeriod;
    OMX_U32 nPFrames;
} OMX_VIDEO_CONFIG_AVCINTRAPERIOD;

typedef struct OMX_VIDEO_CONFIG_NALSIZE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nNaluBytes;
} OMX_VIDEO_CONFIG_NALSIZE;

#ifdef __cplusplus
}
#endif

#endif  // OMX_VIDEO_H
