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

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION) == 28, "the record is seven words");
static_assert(sizeof(OMX_VK_PARAM_VPDECOPTION) == 12, "the record is three words");
#endif

#endif  // OMX_VK_VIDEO_H
