// OpenMAX IL 1.1 basic types, shared by the firmware and the host.
//
// Written for this project from the names and values the IL 1.1 standard
// documents. On the 32-bit ARM targets of the board every pointer and every
// OMX_U32 is 4 bytes and 64-bit values are 8-byte aligned, so the records
// built from these types have the standard's binary layout on both sides of
// the link (see the layout test in tests/).
#ifndef OMX_TYPES_H
#define OMX_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Linkage decorations of the standard; nothing on this platform.
#define OMX_API
#define OMX_APIENTRY
#define OMX_IN
#define OMX_OUT
#define OMX_INOUT

// Every standard enumeration ends in a value of this form so that it is 32
// bits wide; the vendor ranges start at 0x7F000000.
#define OMX_MAX_ENUM 0x7FFFFFFF

// Port index meaning "every port" (commands and some parameters).
#define OMX_ALL 0xFFFFFFFF

typedef uint8_t OMX_U8;
typedef int8_t OMX_S8;
typedef uint16_t OMX_U16;
typedef int16_t OMX_S16;
typedef uint32_t OMX_U32;
typedef int32_t OMX_S32;
typedef uint64_t OMX_U64;
typedef int64_t OMX_S64;

typedef enum OMX_BOOL {
    OMX_FALSE = 0,
    OMX_TRUE = !OMX_FALSE,
    OMX_BOOL_MAX = 0x7FFFFFFF
} OMX_BOOL;

typedef void* OMX_PTR;
typedef char* OMX_STRING;
typedef unsigned char* OMX_BYTE;
typedef void* OMX_HANDLETYPE;
typedef void* OMX_NATIVE_DEVICETYPE;
typedef void* OMX_NATIVE_WINDOWTYPE;

// 128-byte universally unique identifier of a component instance.
typedef unsigned char OMX_UUIDTYPE[128];

// Time stamps in microseconds, a signed 64-bit value (8-byte aligned).
typedef OMX_S64 OMX_TICKS;

// Q16 fixed point as used by the standard.
typedef OMX_S32 OMX_Q16;

typedef enum OMX_DIRTYPE {
    OMX_DirInput = 0,
    OMX_DirOutput,
    OMX_DirMax = 0x7FFFFFFF
} OMX_DIRTYPE;

typedef enum OMX_ENDIANTYPE {
    OMX_EndianBig = 0,
    OMX_EndianLittle,
    OMX_EndianMax = 0x7FFFFFFF
} OMX_ENDIANTYPE;

typedef enum OMX_NUMERICALDATATYPE {
    OMX_NumericalDataSigned = 0,
    OMX_NumericalDataUnsigned,
    OMX_NumercialDataMax = 0x7FFFFFFF
} OMX_NUMERICALDATATYPE;

// Range of a value, minimum and maximum.
typedef struct OMX_BU32 {
    OMX_U32 nValue;
    OMX_U32 nMin;
    OMX_U32 nMax;
} OMX_BU32;

typedef struct OMX_BS32 {
    OMX_S32 nValue;
    OMX_S32 nMin;
    OMX_S32 nMax;
} OMX_BS32;

// Version of a structure or of the standard: four bytes, major first.
typedef union OMX_VERSIONTYPE {
    struct {
        OMX_U8 nVersionMajor;
        OMX_U8 nVersionMinor;
        OMX_U8 nRevision;
        OMX_U8 nStep;
    } s;
    OMX_U32 nVersion;
} OMX_VERSIONTYPE;

// The version this declaration set describes: 1.1.2.0.
#define OMX_VERSION_MAJOR 1
#define OMX_VERSION_MINOR 1
#define OMX_VERSION_REVISION 2
#define OMX_VERSION_STEP 0
#define OMX_VERSION                                                            \
    ((OMX_VERSION_STEP << 24) | (OMX_VERSION_REVISION << 16) |                 \
     (OMX_VERSION_MINOR << 8) | OMX_VERSION_MAJOR)

// A mark: the component that is to report it and the client's data.
typedef struct OMX_MARKTYPE {
    OMX_HANDLETYPE hMarkTargetComponent;
    OMX_PTR pMarkData;
} OMX_MARKTYPE;

#ifdef __cplusplus
}
#endif

#endif  // OMX_TYPES_H
