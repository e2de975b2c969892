// Data-I/O plug-ins of the OpenMAX base: every port moves its buffer headers
// through one data-I/O object ("DIO"), made by a plug-in found by name in
// OMX_DIO_Registry. The base creates, opens, closes and destroys a port's DIO
// and hands it the headers the client (or a tunnel peer) delivers; the
// derived component takes copies out and gives them back through the
// wrappers below (reached as the fpDio* functions of OMX_BASE_ComPvt).
//
// Extra data: a port may carry attributes of the types in
// OMX_DIO_AttrTypeTable. A header copy holds a mask (bit i: type i of the
// port's list present) and one slot per listed type: the value of a
// fixed-size type, or {data address, data size} of a variable-size one. In
// buffers they travel as a list of OMX_OTHER_EXTRADATATYPE items ended by a
// terminator item.
#pragma once

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "omx_base.h"

extern "C" {

struct OMX_DIO_Object;

// The record a derived component passes to dequeue, send, cancel and dup:
// a copy of a port header, then the attribute mask and the attribute slots
// (their room is the caller's: see OMX_DIO_DECLARE_HEADERCOPY).
typedef struct OMX_DIO_HeaderCopy {
    OMX_BUFFERHEADERTYPE sHeader;
    OMX_U32 nAttrMask;
    OMX_U8 aAttrValues[];
} OMX_DIO_HeaderCopy;

// A header-copy record with room for nValueBytes of attribute slots; pass it
// to the wrappers as (OMX_DIO_HeaderCopy*)&record.
#define OMX_DIO_DECLARE_HEADERCOPY(TypeName, nValueBytes) \
    typedef struct TypeName {                             \
        OMX_BUFFERHEADERTYPE sHeader;                     \
        OMX_U32 nAttrMask;                                \
        OMX_U8 aAttrValues[nValueBytes];                  \
    } TypeName

// Create parameters, copied by each plug-in's init into the start of its
// private record.
typedef struct OMX_DIO_CreateParams {
    char cChannelName[OMX_BASE_CHANNEL_NAME_LEN + 1];   // always terminated
    OMX_HANDLETYPE hComponent;
    OMX_BASE_Port* pPort;
    OMX_CALLBACKTYPE* pCallbacks;    // tCbInfo of the base
    char cBufPoolName[32];           // frame-queue tunnel only
    char cHdrPoolName[32];           // frame-queue tunnel only
    OMX_U32 nReserved;
} OMX_DIO_CreateParams;

typedef struct OMX_DIO_OpenParams {
    OMX_U32 bOutputPort;   // 1 for an output port
    OMX_U32 bAccessFlag;   // 1 when the port property bNoAccessFlag is 0
    OMX_U32 nBufferSize;   // size given with the first UseBuffer or AllocateBuffer
} OMX_DIO_OpenParams;

typedef struct OMX_DIO_Object* OMX_DIO_Handle;

// The object: the plug-in's private, eleven operations in this fixed order,
// and the open flag. Every operation returns an OMX_ERRORTYPE.
typedef struct OMX_DIO_Object {
    OMX_PTR pDIOPrivate;
    OMX_ERRORTYPE (*open)(OMX_DIO_Handle hDIO, OMX_DIO_OpenParams* pOpenParams);
    OMX_ERRORTYPE (*close)(OMX_DIO_Handle hDIO);
    OMX_ERRORTYPE (*queue)(OMX_DIO_Handle hDIO, OMX_BUFFERHEADERTYPE* pBufHdr);
    OMX_ERRORTYPE (*dequeue)(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy);
    OMX_ERRORTYPE (*send)(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy);
    OMX_ERRORTYPE (*cancel)(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy);
    OMX_ERRORTYPE (*dup)(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy, OMX_DIO_HeaderCopy* pDupCopy);
    OMX_ERRORTYPE (*control)(OMX_DIO_Handle hDIO, OMX_U32 nCmd, OMX_PTR pParams);
    OMX_ERRORTYPE (*util)(OMX_DIO_Handle hDIO, OMX_U32 nCmd, OMX_PTR pParams);
    OMX_ERRORTYPE (*getcount)(OMX_DIO_Handle hDIO, OMX_U32* pCount);
    OMX_ERRORTYPE (*deinit)(OMX_DIO_Handle hDIO);
    OMX_U32 bOpened;
} OMX_DIO_Object;

static_assert(sizeof(OMX_DIO_Object) == 13 * 4, "the object is 13 words");

typedef OMX_ERRORTYPE (*OMX_DIO_InitFn)(OMX_DIO_Handle hDIO, OMX_DIO_CreateParams* pCreateParams);

typedef struct OMX_DIO_Register {
    const char* cChannelType;
    OMX_DIO_InitFn pInitialization;
} OMX_DIO_Register;

// "OMX.DIO.NONTUNNEL", "OMX.DIO.STDTUNNEL", "OMX.DIO.PTFRAMEQ", then a NULL name.
extern const OMX_DIO_Register OMX_DIO_Registry[];

// Platform-private record of a header (eight words).
typedef struct OMX_VK_PLATFORMPRIVATE {
    OMX_U32 nSize;                       // 32
    OMX_BUFFERHEADERTYPE* pBufHeader;    // the header the record belongs to
    OMX_U32 bInputAccessFlag;
    OMX_U32 bOutputAccessFlag;
    OMX_PTR pMetaDataBuffer;             // attribute items, or NULL
    OMX_U32 nMetaDataSize;               // bytes of that buffer
    OMX_PTR pUVBuffer;                   // second buffer of a luma and chroma pair
    OMX_U32 nReserved;
} OMX_VK_PLATFORMPRIVATE;

static_assert(sizeof(OMX_VK_PLATFORMPRIVATE) == 32, "the platform-private record is 32 bytes");

// Output headers: the reference count of a shared header (0: one holder).
typedef struct OMX_DIO_OutPortPrivate {
    OMX_U32 nReserved;
    OMX_U16 nRefCount;
    OMX_PTR hMutex;
} OMX_DIO_OutPortPrivate;

// Attribute types known to the firmware.
typedef struct OMX_DIO_AttrType {
    OMX_U32 eType;
    OMX_U32 nDataSize;       // a variable-size type's slot: 8 (address, size)
    OMX_U32 bVariableSize;
} OMX_DIO_AttrType;

extern const OMX_DIO_AttrType OMX_DIO_AttrTypeTable[];

// Row index of a type in OMX_DIO_AttrTypeTable, -1 when it is not there.
OMX_S32 OMX_DIO_FindAttrType(OMX_U32 eType);

// Attribute descriptor of the control commands 4 and 5.
typedef struct OMX_DIO_AttrDesc {
    OMX_PTR pAttributeData;
    OMX_U32 nAttributeSize;  // in: the data's or the area's size; out: the size found
} OMX_DIO_AttrDesc;

typedef enum OMX_DIO_CTRLCMD_TYPE {
    OMX_DIO_CtrlCmd_Flush = 1,
    OMX_DIO_CtrlCmd_Start = 2,
    OMX_DIO_CtrlCmd_Stop = 3,
    OMX_DIO_CtrlCmd_GetCtrlAttribute = 4,
    OMX_DIO_CtrlCmd_SetCtrlAttribute = 5,
} OMX_DIO_CTRLCMD_TYPE;

typedef enum OMX_DIO_UTILCMD_TYPE {
    OMX_DIO_UtilCmd_AttrSize = 1,
    OMX_DIO_UtilCmd_AttrPlace = 2,
} OMX_DIO_UTILCMD_TYPE;

// Flags of the header's nFlags used by the plug-ins.
#define OMX_DIO_FLAG_CODECCONFIG 0x80u   // the buffer carries attribute data
#define OMX_DIO_FLAG_SHARED 0x200u       // sent while another holder shares it
#define OMX_DIO_FLAG_ATTRIBUTES 0x400u   // the metadata buffer holds attribute items

// Size of one attribute item's fixed part and of the terminator item.
#define OMX_DIO_ATTR_ITEM_HEADER 20u
#define OMX_DIO_ATTR_TERMINATOR 24u

// ---- wrappers (component handle and absolute port index first) ------------------------

OMX_ERRORTYPE OMX_DIO_Init(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, const char* cChannelType,
                           OMX_DIO_CreateParams* pCreateParams);
OMX_ERRORTYPE OMX_DIO_Open(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_DIO_OpenParams* pOpenParams);
OMX_ERRORTYPE OMX_DIO_Close(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex);
OMX_ERRORTYPE OMX_DIO_Queue(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_BUFFERHEADERTYPE* pBufHdr);
OMX_ERRORTYPE OMX_DIO_Dequeue(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_DIO_HeaderCopy* pHeaderCopy);
OMX_ERRORTYPE OMX_DIO_Send(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_DIO_HeaderCopy* pHeaderCopy);
OMX_ERRORTYPE OMX_DIO_Cancel(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_DIO_HeaderCopy* pHeaderCopy);
OMX_ERRORTYPE OMX_DIO_Dup(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_DIO_HeaderCopy* pHeaderCopy,
                          OMX_DIO_HeaderCopy* pDupCopy);
OMX_ERRORTYPE OMX_DIO_Control(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U32 nCmd, OMX_PTR pParams);
OMX_ERRORTYPE OMX_DIO_Util(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U32 nCmd, OMX_PTR pParams);
OMX_ERRORTYPE OMX_DIO_GetCount(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U32* pCount);
OMX_ERRORTYPE OMX_DIO_Deinit(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex);

// ---- attribute work shared by the plug-ins ---------------------------------------------------

// The framework's own util commands (also what a port without a DIO gets).
OMX_ERRORTYPE OMX_DIO_UtilAttr(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U32 nCmd,
                               OMX_DIO_HeaderCopy* pHeaderCopy);
// The attribute area of a header is [pArea, pArea + nAreaSize): the
// header's metadata buffer from its first 4-byte aligned address. Nothing is
// written or read outside it; a list that would leave it is refused.
//
// Output port, at dequeue: lays the attributes marked in the copy out and
// hands out the data addresses of the variable-size ones.
OMX_ERRORTYPE OMX_DIO_PlaceOutputAttrs(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U8* pArea,
                                       OMX_U32 nAreaSize, OMX_DIO_HeaderCopy* pHeaderCopy);
// Output port, at send: writes the marked attributes as items and ends the
// list with a terminator; sets nFlagBit in the port header.
OMX_ERRORTYPE OMX_DIO_WriteOutputAttrs(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U8* pArea,
                                       OMX_U32 nAreaSize, OMX_BUFFERHEADERTYPE* pPortHeader, OMX_U32 nFlagBit,
                                       OMX_DIO_HeaderCopy* pHeaderCopy);
// Input port, at dequeue: reads the attributes the caller asks for from the
// items the sender wrote. An item that does not lie inside the area, whose
// size cannot hold its data, or whose data does not fit its type's slot ends
// the read with OMX_ErrorStreamCorrupt (and a mask of 0).
OMX_ERRORTYPE OMX_DIO_ReadInputAttrs(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U8* pArea,
                                     OMX_U32 nAreaSize, OMX_BUFFERHEADERTYPE* pPortHeader, OMX_U32 nFlagBit,
                                     OMX_DIO_HeaderCopy* pHeaderCopy);

// ---- the plug-ins' inits -----------------------------------------------------------------------

OMX_ERRORTYPE OMX_DIO_NonTunnel_Init(OMX_DIO_Handle hDIO, OMX_DIO_CreateParams* pCreateParams);
OMX_ERRORTYPE OMX_DIO_StdTunnel_Init(OMX_DIO_Handle hDIO, OMX_DIO_CreateParams* pCreateParams);
OMX_ERRORTYPE OMX_DIO_FrameQTunnel_Init(OMX_DIO_Handle hDIO, OMX_DIO_CreateParams* pCreateParams);

}  // extern "C"
