// OpenMAX IL 1.1 video domain: codings and the video port records.
#ifndef OMX_VIDEO_H
#define OMX_VIDEO_H

#include "OMX_IVCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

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
    OMX_STRING cMIMEType;
    OMX_NATIVE_DEVICETYPE pNativeRender;
    OMX_U32 nFrameWidth;
    OMX_U32 nFrameHeight;
    OMX_S32 nStride;
    OMX_U32 nSliceHeight;
    OMX_U32 nBitrate;
    OMX_U32 xFramerate;           // Q16 frames per second
    OMX_BOOL bFlagErrorConcealment;
    OMX_VIDEO_CODINGTYPE eCompressionFormat;
    OMX_COLOR_FORMATTYPE eColorFormat;
    OMX_NATIVE_WINDOWTYPE pNativeWindow;
} OMX_VIDEO_PORTDEFINITIONTYPE;

typedef struct OMX_VIDEO_PARAM_PORTFORMATTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nIndex;
    OMX_VIDEO_CODINGTYPE eCompressionFormat;
    OMX_COLOR_FORMATTYPE eColorFormat;
    OMX_U32 xFramerate;
} OMX_VIDEO_PARAM_PORTFORMATTYPE;

#ifdef __cplusplus
}
#endif

#endif  // OMX_VIDEO_H
