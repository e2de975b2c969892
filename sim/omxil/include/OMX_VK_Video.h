// Vendor codes and records of the video components, shared by the firmware
// and the host: the decoder's codings and colour format, the two-dimensional
// buffer size of a port, the VP decoder options and the extra-data types of
// the decoder's output port. Each record is a wire format of the remote-call
// layer; its layout is fixed here.
#ifndef OMX_VK_VIDEO_H
#define OMX_VK_VIDEO_H

#include "OMX_Core.h"
#include "OMX_Index.h"
#include "OMX_IVCommon.h"
#include "OMX_Video.h"

#ifdef __cplusplus
extern "C" {
#endif

// Codings the decoder adds to OMX_VIDEO_CODINGTYPE.
#define OMX_VIDEO_CodingVP6 ((OMX_VIDEO_CODINGTYPE)0x7F000001)
#define OMX_VIDEO_CodingVP7 ((OMX_VIDEO_CODINGTYPE)0x7F000002)
#define OMX_VIDEO_CodingSORSPK ((OMX_VIDEO_CODINGTYPE)0x7F000003)

// Interlaced NV12, accepted on the decoder's output beside colour format 39.
typedef enum OMX_VK_COLOR_FORMATTYPE {
    OMX_VK_COLOR_FormatYUV420PackedSemiPlanarInterlaced = 0x7F000001,
} OMX_VK_COLOR_FORMATTYPE;

// Vendor parameter indexes of the video components.
#define OMX_VK_IndexParamVPDecOptionB ((OMX_INDEXTYPE)0x7F000063)
#define OMX_VK_IndexParamVPDecOptionA ((OMX_INDEXTYPE)0x7F000064)

// The two-dimensional buffer size of a port: nWidth is the bytes per line of
// a two-dimensional buffer (or the size of a one-dimensional one), nHeight
// the lines (1 for a one-dimensional buffer).
#define OMX_VK_IndexParam2DBufferAllocDimension ((OMX_INDEXTYPE)0x7F000057)
typedef struct OMX_VK_PARAM_2DBUFFERALLOCDIMENSION {
    OMX_U32 nSize;  // 28
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nWidthAlignment;
    OMX_U32 nHeightAlignment;
    OMX_U32 nWidth;
    OMX_U32 nHeight;
} OMX_VK_PARAM_2DBUFFERALLOCDIMENSION;

// A VP decoder option (0 or 1); the record has no port field.
typedef struct OMX_VK_PARAM_VPDECOPTION {
    OMX_U32 nSize;  // 12
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nValue;
} OMX_VK_PARAM_VPDECOPTION;

// Extra-data types of the decoder's output port, in the order of their mask
// bits (bit n: type 0x7F000013 + n), with their payload sizes.
typedef enum OMX_VK_EXTRADATATYPE {
    OMX_VK_ExtraDataPicMetaA1 = 0x7F000013,  // 24 bytes
    OMX_VK_ExtraDataPicMetaA2 = 0x7F000014,  // 24 bytes
    OMX_VK_ExtraDataPicMetaB1 = 0x7F000015,  // 24 bytes
    OMX_VK_ExtraDataPicMetaB2 = 0x7F000016,  // 24 bytes
    OMX_VK_ExtraDataCodecWords = 0x7F000017, // 8 bytes
    OMX_VK_ExtraDataCodedSize = 0x7F000018,  // 8 bytes
} OMX_VK_EXTRADATATYPE;
#define OMX_VK_EXTRADATA_COUNT 6u


// ---- the H.264 encoder's vendor records -----------------------------------------------------
// Every record starts with nSize, nVersion (1.1) and nPortIndex; the offsets
// in the comments are bytes from the start of the record, little-endian.
#define OMX_VK_IndexParamVideoDataSyncMode ((OMX_INDEXTYPE)0x7F000005)
#define OMX_VK_IndexParamVideoNALUsettings ((OMX_INDEXTYPE)0x7F000006)
#define OMX_VK_IndexParamVideoMEBlockSize ((OMX_INDEXTYPE)0x7F000007)
#define OMX_VK_IndexParamVideoIntraPredictionSettings ((OMX_INDEXTYPE)0x7F000008)
#define OMX_VK_IndexParamVideoEncoderPreset ((OMX_INDEXTYPE)0x7F000009)
#define OMX_VK_IndexParamVideoFrameDataContentSettings ((OMX_INDEXTYPE)0x7F00000A)
#define OMX_VK_IndexParamVideoTransformBlockSize ((OMX_INDEXTYPE)0x7F00000B)
#define OMX_VK_IndexParamVideoVUIsettings ((OMX_INDEXTYPE)0x7F00000C)
#define OMX_VK_IndexParamVideoAdvancedFMO ((OMX_INDEXTYPE)0x7F00000D)
#define OMX_VK_IndexConfigVideoPixelInfo ((OMX_INDEXTYPE)0x7F00000E)
#define OMX_VK_IndexConfigVideoMESearchRange ((OMX_INDEXTYPE)0x7F00000F)
#define OMX_VK_IndexConfigVideoQPSettings ((OMX_INDEXTYPE)0x7F000010)
#define OMX_VK_IndexConfigSliceSettings ((OMX_INDEXTYPE)0x7F000011)
#define OMX_VK_IndexParamAVCInterlaceSettings ((OMX_INDEXTYPE)0x7F000012)
#define OMX_VK_IndexParamStereoInfo2004Settings ((OMX_INDEXTYPE)0x7F000013)
#define OMX_VK_IndexParamStereoFramePacking2010Settings ((OMX_INDEXTYPE)0x7F000014)
#define OMX_VK_IndexParamVideoIntraRefresh ((OMX_INDEXTYPE)0x7F00005D)
#define OMX_VK_IndexParamAVCHRDBufferSizeSetting ((OMX_INDEXTYPE)0x7F00006E)
#define OMX_VK_IndexConfigAVCHRDBufferSizeSetting ((OMX_INDEXTYPE)0x7F00006F)
// The NAL stream format indexes of the H.264 ports.
#define OMX_IndexParamNalStreamFormatSupported ((OMX_INDEXTYPE)0x6F600001)
#define OMX_IndexParamNalStreamFormat ((OMX_INDEXTYPE)0x6F600002)
#define OMX_IndexParamNalStreamFormatSelect ((OMX_INDEXTYPE)0x6F600003)
// The smallest HRD buffer, in bits (a size must exceed it).
#define OMX_VK_MIN_HRDBUFFER_SIZE 4096u

typedef struct OMX_VK_VIDEO_PARAM_DATASYNCMODE {   // 20
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U8 eDataMode;        // 12: 0 to 3
    OMX_U8 nUnused[3];       // 13 to 15
    OMX_U32 nNumDataUnits;   // 16
} OMX_VK_VIDEO_PARAM_DATASYNCMODE;

typedef struct OMX_VK_VIDEO_PARAM_NALUSETTINGS {   // 32; the low 16 bits of each mask, bit n NAL unit type n
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nStartOfSequenceMask;   // 12
    OMX_U32 nEndOfSequenceMask;     // 16
    OMX_U32 nIdrPictureMask;        // 20
    OMX_U32 nIntraPictureMask;      // 24
    OMX_U32 nNonIntraPictureMask;   // 28
} OMX_VK_VIDEO_PARAM_NALUSETTINGS;

typedef struct OMX_VK_VIDEO_PARAM_MEBLOCKSIZE {   // 20; 0 (16x16), 1 (8x8) or 4 (4x4)
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 eMinBlockSizeP;   // 12
    OMX_U32 eMinBlockSizeB;   // 16
} OMX_VK_VIDEO_PARAM_MEBLOCKSIZE;

typedef struct OMX_VK_VIDEO_PARAM_INTRAPREDSETTINGS {   // 32
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nLuma4x4Modes;       // 12: low 16 bits
    OMX_U32 nLuma8x8Modes;       // 16: low 16 bits
    OMX_U32 nLuma16x16Modes;     // 20: low 8 bits
    OMX_U32 nChroma8x8Modes;     // 24: low 8 bits
    OMX_U32 eChromaComponents;   // 28: 0 or 1
} OMX_VK_VIDEO_PARAM_INTRAPREDSETTINGS;

typedef struct OMX_VK_VIDEO_PARAM_ENCODERPRESET {   // 20
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 eEncodingPreset;      // 12: 0 to 6
    OMX_U32 eRateControlPreset;   // 16: 0 to 4
} OMX_VK_VIDEO_PARAM_ENCODERPRESET;

// eContentType: 0 progressive; 1 interlaced, both fields in one buffer; 2
// interlaced, one field per buffer; 3 stereo (2004 stereo information); 4
// stereo (2010 frame packing).
typedef struct OMX_VK_VIDEO_PARAM_FRAMEDATACONTENT {   // 16
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 eContentType;   // 12
} OMX_VK_VIDEO_PARAM_FRAMEDATACONTENT;

typedef struct OMX_VK_VIDEO_PARAM_TRANSFORMBLOCKSIZE {   // 16
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 eTransformBlockSize;   // 12: 0, 1 or 2
} OMX_VK_VIDEO_PARAM_TRANSFORMBLOCKSIZE;

typedef struct OMX_VK_VIDEO_PARAM_VUISETTINGS {   // 24
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL bAspectRatioPresent;   // 12
    OMX_U32 eAspectRatioCode;       // 16: 0 to 16 or 255
    OMX_BOOL bFullRange;            // 20
} OMX_VK_VIDEO_PARAM_VUISETTINGS;

typedef struct OMX_VK_VIDEO_PARAM_ADVANCEDFMO {   // 36
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U8 nNumSliceGroups;          // 12
    OMX_U8 nSliceGroupMapType;       // 13
    OMX_U8 nUnused[2];               // 14 to 15
    OMX_U32 nSliceGroupChangeDir;    // 16: 0 or 1
    OMX_U32 nSliceGroupChangeRate;   // 20: low 8 bits, signed
    OMX_U32 nSliceGroupChangeCycle;  // 24: low 16 bits
    OMX_U32 nSliceGroupParam;        // 28: low 16 bits
    OMX_U32 nReserved;               // 32 to 35
} OMX_VK_VIDEO_PARAM_ADVANCEDFMO;

typedef struct OMX_VK_VIDEO_PARAM_AVCINTERLACESETTINGS {   // 24
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 eInterlaceCodingType;   // 12: 0 to 4 (1 is MBAFF)
    OMX_BOOL bFieldOrderFlag;       // 16
    OMX_BOOL bFieldCodingFlag;      // 20
} OMX_VK_VIDEO_PARAM_AVCINTERLACESETTINGS;

typedef struct OMX_VK_VIDEO_PARAM_STEREOINFO2004 {   // 20
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL bStereoInfoFlag1;   // 12
    OMX_BOOL bStereoInfoFlag2;   // 16
} OMX_VK_VIDEO_PARAM_STEREOINFO2004;

typedef struct OMX_VK_VIDEO_PARAM_STEREOFRAMEPACKING2010 {   // 20
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 eFramePackingType;   // 12: 0 to 4
    OMX_U8 nGridPositions[4];    // 16 to 19
} OMX_VK_VIDEO_PARAM_STEREOFRAMEPACKING2010;

typedef struct OMX_VK_VIDEO_PARAM_AVCHRDBUFFERSETTING {   // 24
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nInitialBufferLevel;   // 12
    OMX_U32 nHRDBufferSize;        // 16
    OMX_U32 nTargetBitrate;        // 20
} OMX_VK_VIDEO_PARAM_AVCHRDBUFFERSETTING;

// ---- the H.264 encoder's vendor configurations ----------------------------------------------

typedef struct OMX_VK_VIDEO_CONFIG_PIXELINFO {   // 20
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nAspectHeight;   // 12: the vertical part of the pixel aspect ratio
    OMX_U32 nAspectWidth;    // 16: the horizontal part
} OMX_VK_VIDEO_CONFIG_PIXELINFO;

typedef struct OMX_VK_VIDEO_CONFIG_MESEARCHRANGE {   // 32; the ranges are used as 16-bit values
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 eMvPrecision;     // 12
    OMX_U32 nSearchWidthP;    // 16
    OMX_U32 nSearchHeightP;   // 20
    OMX_U32 nSearchWidthB;    // 24
    OMX_U32 nSearchHeightB;   // 28
} OMX_VK_VIDEO_CONFIG_MESEARCHRANGE;

typedef struct OMX_VK_VIDEO_CONFIG_QPSETTINGS {   // 48; each used as a signed 8-bit value
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nIQp, nIQpMax, nIQpMin;           // 12, 16, 20
    OMX_U32 nPQp, nPQpMax, nPQpMin;           // 24, 28, 32
    OMX_U32 nBQpOffset, nBQpMax, nBQpMin;     // 36, 40, 44
} OMX_VK_VIDEO_CONFIG_QPSETTINGS;

typedef struct OMX_VK_VIDEO_CONFIG_SLICESETTINGS {   // 20
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 eSliceLimitMode;   // 12: 0, 1 or 2, as OMX_VIDEO_AVCSLICEMODETYPE
    OMX_U32 nSliceLimitSize;   // 16: used as a 16-bit value
} OMX_VK_VIDEO_CONFIG_SLICESETTINGS;

typedef struct OMX_VK_VIDEO_CONFIG_AVCHRDBUFFERSETTING {   // 20
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nHRDBufferSize;   // 12
    OMX_U32 nEncodeBitrate;   // 16
} OMX_VK_VIDEO_CONFIG_AVCHRDBUFFERSETTING;

// The MPEG-4/H.263 encoder's intra refresh: a mode of 1 to 3 with its rate,
// or 0x7FFFFFFF for none.
typedef struct OMX_VK_VIDEO_PARAM_INTRAREFRESH {   // 20
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 eRefreshMode;   // 12
    OMX_U32 nRefreshRate;   // 16
} OMX_VK_VIDEO_PARAM_INTRAREFRESH;

// The JPEG decoder's output modes and decoded region: slice mode (one band
// of MCU rows per output buffer) on the output port, and four stored region
// values.
#define OMX_VK_IndexParamJpegDecSliceMode ((OMX_INDEXTYPE)0x7F000002)
#define OMX_VK_IndexParamJpegDecRegion ((OMX_INDEXTYPE)0x7F000004)

typedef struct OMX_VK_PARAM_JPEGDEC_SLICEMODE {   // 20
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;    // 8: the output port
    OMX_U32 nReserved;     // 12
    OMX_U8 bSliceMode;     // 16: 0 whole image, 1 slices
} OMX_VK_PARAM_JPEGDEC_SLICEMODE;

typedef struct OMX_VK_PARAM_JPEGDEC_REGION {   // 24
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nRegion0;   // 8
    OMX_U32 nRegion1;   // 12
    OMX_U32 nRegion2;   // 16
    OMX_U32 nRegion3;   // 20
} OMX_VK_PARAM_JPEGDEC_REGION;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION) == 28, "the record is seven words");
static_assert(sizeof(OMX_VK_PARAM_VPDECOPTION) == 12, "the record is three words");
#endif

#endif  // OMX_VK_VIDEO_H
