// OpenMAX IL 1.1 definitions common to the image and video domains: colour
// formats and the basic picture records.
#ifndef OMX_IVCOMMON_H
#define OMX_IVCOMMON_H

#include "OMX_Core.h"

#ifdef __cplusplus
extern "C" {
#endif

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
    OMX_S32 nLeft;
    OMX_S32 nTop;
    OMX_U32 nWidth;
    OMX_U32 nHeight;
} OMX_CONFIG_RECTTYPE;

#ifdef __cplusplus
}
#endif

#endif  // OMX_IVCOMMON_H
