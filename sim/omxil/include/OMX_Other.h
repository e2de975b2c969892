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

// ---- clock and time -----------------------------------------------------------------

// Why a media-time update was sent.
typedef enum OMX_TIME_UPDATETYPE {
    OMX_TIME_UpdateRequestFulfillment = 0,  // a media-time request is due
    OMX_TIME_UpdateScaleChanged,            // the playback scale changed
    OMX_TIME_UpdateClockStateChanged,       // the clock state changed
    OMX_TIME_UpdateKhronosExtensions = 0x6F000000,
    OMX_TIME_UpdateVendorStartUnused = 0x7F000000,
    OMX_TIME_UpdateMax = 0x7FFFFFFF
} OMX_TIME_UPDATETYPE;

// Which client's reference the clock follows.
typedef enum OMX_TIME_REFCLOCKTYPE {
    OMX_TIME_RefClockNone = 0,
    OMX_TIME_RefClockAudio,
    OMX_TIME_RefClockVideo,
    OMX_TIME_RefClockKhronosExtensions = 0x6F000000,
    OMX_TIME_RefClockVendorStartUnused = 0x7F000000,
    OMX_TIME_RefClockMax = 0x7FFFFFFF
} OMX_TIME_REFCLOCKTYPE;

typedef enum OMX_TIME_CLOCKSTATE {
    OMX_TIME_ClockStateRunning = 0,
    OMX_TIME_ClockStateWaitingForStartTime,
    OMX_TIME_ClockStateStopped,
    OMX_TIME_ClockStateKhronosExtensions = 0x6F000000,
    OMX_TIME_ClockStateVendorStartUnused = 0x7F000000,
    OMX_TIME_ClockStateMax = 0x7FFFFFFF
} OMX_TIME_CLOCKSTATE;

// Bits of nWaitMask: the clients (by clock port) whose start time the clock
// waits for.
#define OMX_CLOCKPORT0 0x00000001u
#define OMX_CLOCKPORT1 0x00000002u
#define OMX_CLOCKPORT2 0x00000004u
#define OMX_CLOCKPORT3 0x00000008u
#define OMX_CLOCKPORT4 0x00000010u
#define OMX_CLOCKPORT5 0x00000020u
#define OMX_CLOCKPORT6 0x00000040u
#define OMX_CLOCKPORT7 0x00000080u

// OMX_IndexConfigTimeCurrentWallTime, ...MediaTime, ...AudioReference,
// ...VideoReference and ...ClientStartTime: 24 bytes.
typedef struct OMX_TIME_CONFIG_TIMESTAMPTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_TICKS nTimestamp;
} OMX_TIME_CONFIG_TIMESTAMPTYPE;

// OMX_IndexConfigTimeMediaTimeRequest: 32 bytes.
typedef struct OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_PTR pClientPrivate;
    OMX_TICKS nMediaTimestamp;   // the media time the client asks to be told of
    OMX_TICKS nOffset;           // that long (in media time) before it
} OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE;

// OMX_IndexConfigTimeScale: 12 bytes; xScale in Q16 (0x10000 is normal speed).
typedef struct OMX_TIME_CONFIG_SCALETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_S32 xScale;
} OMX_TIME_CONFIG_SCALETYPE;

// OMX_IndexConfigTimeClockState: 40 bytes.
typedef struct OMX_TIME_CONFIG_CLOCKSTATETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_TIME_CLOCKSTATE eState;
    OMX_TICKS nStartTime;
    OMX_TICKS nOffset;
    OMX_U32 nWaitMask;           // OMX_CLOCKPORTn bits
} OMX_TIME_CONFIG_CLOCKSTATETYPE;

// OMX_IndexConfigTimeActiveRefClock: 12 bytes.
typedef struct OMX_TIME_CONFIG_ACTIVEREFCLOCKTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_TIME_REFCLOCKTYPE eClock;
} OMX_TIME_CONFIG_ACTIVEREFCLOCKTYPE;

// The media-time update as this system's media clock writes it into a
// client's buffer (48 bytes): the fields of the standard's media-time record
// after three words that are always 0.
typedef struct OMX_VK_TIME_MEDIATIMEUPDATE {
    OMX_U32 nReserved[3];
    OMX_TIME_UPDATETYPE eUpdateType;
    OMX_TICKS nMediaTimestamp;
    OMX_TICKS nOffset;
    OMX_TICKS nWallTimeAtMediaTime;
    OMX_S32 xScale;
    OMX_TIME_CLOCKSTATE eState;
} OMX_VK_TIME_MEDIATIMEUPDATE;

#ifdef __cplusplus
}
#endif

#endif  // OMX_OTHER_H
