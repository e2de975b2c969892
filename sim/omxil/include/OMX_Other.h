// OpenMAX IL 1.1 "other" domain: formats and the port records.
#ifndef OMX_OTHER_H
#define OMX_OTHER_H

#include "OMX_Core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OMX_OTHER_FORMATTYPE {
    OMX_OTHER_FormatTime = 0,
    OMX_OTHER_FormatPower,
    OMX_OTHER_FormatStats,
    OMX_OTHER_FormatBinary,
    OMX_OTHER_FormatVendorReserved = 1000,
    OMX_OTHER_FormatKhronosExtensions = 0x6F000000,
    OMX_OTHER_FormatVendorStartUnused = 0x7F000000,
    OMX_OTHER_FormatMax = 0x7FFFFFFF
} OMX_OTHER_FORMATTYPE;

// The other-domain member of a port definition's format union.
typedef struct OMX_OTHER_PORTDEFINITIONTYPE {
    OMX_OTHER_FORMATTYPE eFormat;
} OMX_OTHER_PORTDEFINITIONTYPE;

typedef struct OMX_OTHER_PARAM_PORTFORMATTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nIndex;
    OMX_OTHER_FORMATTYPE eFormat;
} OMX_OTHER_PARAM_PORTFORMATTYPE;

#ifdef __cplusplus
}
#endif

#endif  // OMX_OTHER_H
