// The OpenMAX base component. Every OpenMAX component of the firmware is
// built on it: the base owns the handle's IL function table, the ports, the
// state machine, the command pipe, the optional component thread, the buffer
// bookkeeping and the standard parameters; the derived component supplies a
// command hook and a data hook and keeps its own state after the base's
// private record (OMX_BASE_ComPvt), in the same allocation.
//
// A derived component's init: allocates its private record and stores it in
// the handle's pComponentPrivate; allocates the 128-byte name buffer and the
// port-property records; fills tDerToBase; calls
// OMX_BASE_SetDefaultPortProperties and changes what it needs; calls
// OMX_BASE_ComponentInit; then fills the port definitions through pPortdefs
// and installs its own IL entries, calling the base's for what it does not
// handle. It reports every event through fpEventReport and moves buffers only
// through the fpDio* functions, on copies of the headers.
#pragma once

#include "OMX_Component.h"
#include "OMX_Core.h"

extern "C" {

struct OMX_DIO_Object;
struct OMX_DIO_HeaderCopy;

// ---- vendor codes of the framework -------------------------------------------

// Vendor warnings: callers treat them as non-fatal.
typedef enum OMX_VK_ERRORTYPE {
    OMX_VK_WarningAttributePending = (OMX_S32)0x90000001,       // dequeue left a codec-config header queued
    OMX_VK_WarningInsufficientAttributeSize = (OMX_S32)0x90000002, // the caller's area is too small
    OMX_VK_WarningEosReceived = (OMX_S32)0x90000003,            // input port's last buffer carried EOS
    OMX_VK_WarningPortAlreadyEnabled = (OMX_S32)0x90000004,     // nothing queued
    OMX_VK_WarningPortAlreadyDisabled = (OMX_S32)0x90000005,    // nothing queued
} OMX_VK_ERRORTYPE;

// Vendor indexes answered by the base.
typedef enum OMX_VK_INDEXTYPE {
    OMX_VK_IndexConfigChannelName = 0x7F000001,    // OMX_VK_CONFIG_CHANNELNAME, SetConfig
    OMX_VK_IndexParamBufPreAnnounce = 0x7F000055,  // OMX_BASE_BufPreAnnounce
    OMX_VK_IndexConfigRefCountNotify = 0x7F000056, // OMX_VK_CONFIG_REFCOUNTNOTIFY
} OMX_VK_INDEXTYPE;

// Vendor event: an output header's reference count changed (nData1 the
// header, nData2 the new count).
typedef enum OMX_VK_EVENTTYPE {
    OMX_VK_EventBufferRefCount = 0x7F000001,
} OMX_VK_EVENTTYPE;

// ---- numbers the base works with -------------------------------------------------

// Event bits: passed to fpEventNotify and set in the thread's event flags.
#define OMX_BASE_CMD_EVENT 0x100u       // a command waits in the command pipe
#define OMX_BASE_DATA_EVENT 0x200u      // buffers may be ready for the data hook
#define OMX_BASE_END_EVENT 0xF00000u    // the component thread ends

// Command-completion bits of hCmdEvent.
#define OMX_BASE_CMD_STATESET_DONE 0x1000u
#define OMX_BASE_CMD_PORTENABLE_DONE 0x2000u
#define OMX_BASE_CMD_PORTDISABLE_DONE 0x3000u
#define OMX_BASE_CMD_FLUSH_DONE 0x4000u
// Set by the de-initialisation: a completion wait of the component thread
// gives up, so that the thread can leave.
#define OMX_BASE_CMD_ABORT 0x80000u

// Bits of hCleanupEvent, set by OMX_BASE_CleanupEventHandler during
// free-handle clean-up.
#define OMX_BASE_CLEANUP_LOADED 0x1u
#define OMX_BASE_CLEANUP_IDLE 0x2u
#define OMX_BASE_CLEANUP_EXECUTING 0x4u
#define OMX_BASE_CLEANUP_PAUSE 0x8u
#define OMX_BASE_CLEANUP_PORT_ERROR 0x10u    // unresponsive during allocation or deallocation
#define OMX_BASE_CLEANUP_PORT_ENABLE 0x20u

// Port event bits of hPortEvent.
#define OMX_BASE_PORT_EVENT_POPULATED 0x1u
#define OMX_BASE_PORT_EVENT_UNPOPULATED 0x2u
#define OMX_BASE_PORT_EVENT_ABORT 0x4u

// Bits of OMX_BASE_Port::nFlags.
#define OMX_BASE_PORT_FLAG_DEFAULT 0x1u      // set at creation and at tunnel tear-down
#define OMX_BASE_PORT_FLAG_USEBUFFER 0x2u    // the client supplies the memory
#define OMX_BASE_PORT_FLAG_TUNNELLED 0x4u
#define OMX_BASE_PORT_FLAG_SUPPLIER 0x8u     // this port allocates the buffers

// tDerToBase.eContextType: the component runs its own thread; any other
// value runs everything in the caller's thread.
#define OMX_BASE_CONTEXT_ACTIVE 2u
#define OMX_BASE_CONTEXT_PASSIVE 1u

// Port-property eSupplierPref values.
#define OMX_BASE_SUPPLIER_PREF_NONE 1u
#define OMX_BASE_SUPPLIER_PREF_PREFER 2u
#define OMX_BASE_SUPPLIER_PREF_INSIST 3u
#define OMX_BASE_SUPPLIER_PREF_AVOID 4u

// Port-property eMemoryType values.
#define OMX_BASE_MEMORY_DEFAULT 1u
#define OMX_BASE_MEMORY_1D 2u
#define OMX_BASE_MEMORY_2D 3u

// Element kinds of OMX_BASE_BufParams::eElementType (tiled 8, 16, 32 bits).
#define OMX_BASE_ELEMENT_8BIT 2u
#define OMX_BASE_ELEMENT_16BIT 3u
#define OMX_BASE_ELEMENT_32BIT 4u

#define OMX_BASE_NAME_SIZE 128u          // component name buffer
#define OMX_BASE_TASK_NAME_SIZE 32u
// A channel name holds up to 32 characters; the stored copy is always
// terminated.
#define OMX_BASE_CHANNEL_NAME_LEN 32u
// Headers a port may have: counts outside 1 to this are refused before they
// size any allocation.
#define OMX_BASE_MAX_BUFFER_COUNT 64u

// Command pipe: 10 messages of 12 bytes; mark-data pipe: 10 pointers.
#define OMX_BASE_CMD_PIPE_SIZE 120u
#define OMX_BASE_CMD_DATA_PIPE_SIZE 40u

// ---- records ------------------------------------------------------------------------

typedef OMX_ERRORTYPE (*OMX_BASE_CommandHookFn)(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                               OMX_PTR pCmdData);
typedef OMX_ERRORTYPE (*OMX_BASE_DataHookFn)(OMX_HANDLETYPE hComponent);

// One buffer of a header as the derived component describes it (a luma or a
// chroma plane of a two-dimensional buffer).
typedef struct OMX_BASE_BufParams {
    OMX_U32 nHeight;       // lines
    OMX_U32 nWidth;        // width in elements
    OMX_U32 nStride;       // row pitch; not read by the data-I/O layer
    OMX_U8 eElementType;   // OMX_BASE_ELEMENT_*
} OMX_BASE_BufParams;

typedef struct OMX_BASE_PortProperties {
    OMX_U8 eSupplierPref;          // OMX_BASE_SUPPLIER_PREF_*, default 1
    OMX_U32 nReserved1;            // default 1, not read by the base
    OMX_U32 nWatermark;            // queued buffers at which the port is ready, default 1
    OMX_PTR hBufferHeap;           // heap of the port's buffers; NULL: hDefaultHeap
    OMX_U8 nReserved2;             // default 1, not read by the base
    OMX_U32 bNoAccessFlag;         // 0: headers and the data-I/O get access flag 1
    OMX_U32 nNumAttrs;             // extra-data attribute types of the port
    OMX_U32* pAttrTypes;           // their type codes, in the order of their mask bits
    OMX_U8 eMemoryType;            // OMX_BASE_MEMORY_*, default 1
    OMX_U32 nNumBufParams;         // buffers per header, default 1
    OMX_BASE_BufParams* pBufParams; // one per buffer of a header, or NULL
} OMX_BASE_PortProperties;

// What the derived component tells the base, filled before
// OMX_BASE_ComponentInit.
typedef struct OMX_BASE_DerToBase {
    OMX_STRING cComponentName;       // 128-byte buffer
    OMX_VERSIONTYPE nComponentVersion;
    OMX_U8 eContextType;             // OMX_BASE_CONTEXT_ACTIVE: own thread
    char cTaskName[OMX_BASE_TASK_NAME_SIZE];
    OMX_U32 nStackSize;              // must not be 0 for an own-thread component
    OMX_U32 nPriority;               // 0 to 31
    OMX_U32 nGroupID;
    OMX_U32 nGroupPriority;
    OMX_PORT_PARAM_TYPE* pAudioPortParams;
    OMX_PORT_PARAM_TYPE* pVideoPortParams;
    OMX_PORT_PARAM_TYPE* pImagePortParams;
    OMX_PORT_PARAM_TYPE* pOtherPortParams;
    OMX_U32 nNumPorts;
    OMX_U32 nMinStartPortIndex;      // ports are numbered consecutively from it
    OMX_PTR hDefaultHeap;            // heap of every base allocation; NULL: the default heap
    OMX_BASE_PortProperties** pPortProperties;  // nNumPorts pointers
    OMX_U32 bNotifyAnyPort;          // 1: any ready port wakes the data hook; 0: all enabled ports
    OMX_BASE_CommandHookFn fpCommandHook;
    OMX_BASE_DataHookFn fpDataHook;
} OMX_BASE_DerToBase;

// Buffer pre-announcement of a port (OMX_VK_IndexParamBufPreAnnounce).
typedef struct OMX_BASE_BufPreAnnounce {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BOOL bEnabled;
} OMX_BASE_BufPreAnnounce;

typedef struct OMX_VK_CONFIG_CHANNELNAME {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_STRING pChannelName;
} OMX_VK_CONFIG_CHANNELNAME;

typedef struct OMX_VK_CONFIG_REFCOUNTNOTIFY {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 bOnRefIncrement;
    OMX_U32 bOnRefDecrement;
    OMX_U32 nRefCountTrigger;   // 0: every change
} OMX_VK_CONFIG_REFCOUNTNOTIFY;

// One port.
typedef struct OMX_BASE_Port {
    OMX_HANDLETYPE hTunnelComp;
    OMX_U32 nFlags;                  // OMX_BASE_PORT_FLAG_*
    OMX_U32 nTunnelPort;
    OMX_U32 bDisablePending;
    OMX_U32 bEnablePending;
    OMX_U32 nReserved;
    OMX_U32 bEosReceived;
    OMX_PARAM_PORTDEFINITIONTYPE sPortDef;
    OMX_BUFFERSUPPLIERTYPE eSupplier;
    OMX_BUFFERHEADERTYPE** pBufferlist;  // made by the data-I/O open
    OMX_U32 nBufferCnt;                  // headers handed out
    OMX_PTR hPortEvent;                  // OMX_BASE_PORT_EVENT_*
    OMX_PTR hPortSem;
    struct OMX_DIO_Object* hDIO;
    OMX_PTR hMemPlugin;
    char cChannelName[OMX_BASE_CHANNEL_NAME_LEN + 1];
    OMX_VK_CONFIG_REFCOUNTNOTIFY tRefCountNotify;
    OMX_U32 nMetaDataSize;               // one header's attribute buffer
} OMX_BASE_Port;

// Command message: one 12-byte entry of the command pipe.
typedef struct OMX_BASE_CmdMsg {
    OMX_COMMANDTYPE eCmd;
    OMX_U32 nParam;
    OMX_PTR pCmdData;
} OMX_BASE_CmdMsg;

typedef OMX_ERRORTYPE (*OMX_BASE_EventNotifyFn)(OMX_HANDLETYPE hComponent, OMX_U32 nEvents);

// The base's internal record, zero-filled at creation.
typedef struct OMX_BASE_ComInt {
    OMX_BASE_Port** ports;
    OMX_CALLBACKTYPE tCbInfo;
    OMX_U32 bDataNotifyPending;
    OMX_PTR hCmdPipe;
    OMX_PTR hThread;
    OMX_PTR hThreadEvent;
    OMX_PTR hCmdEvent;
    OMX_PTR hCmdDataPipe;
    OMX_PTR hCmdMutex;
    OMX_PTR hStateMutex;
    OMX_PTR hCleanupEvent;
    OMX_BASE_EventNotifyFn fpEventNotify;
    OMX_U32 bEnding;                 // set by the de-initialisation before it stops the thread
    volatile OMX_U32 nCmdWaiting;    // the completion bits the command thread waits for, 0 when none
} OMX_BASE_ComInt;

typedef OMX_ERRORTYPE (*OMX_BASE_EventReportFn)(OMX_HANDLETYPE hComponent, OMX_EVENTTYPE eEvent, OMX_U32 nData1,
                                               OMX_U32 nData2, OMX_PTR pEventData);
typedef OMX_ERRORTYPE (*OMX_BASE_DioGetCountFn)(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U32* pCount);
typedef OMX_ERRORTYPE (*OMX_BASE_DioCopyFn)(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                                           struct OMX_DIO_HeaderCopy* pHeaderCopy);
typedef OMX_ERRORTYPE (*OMX_BASE_DioDupFn)(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                                          struct OMX_DIO_HeaderCopy* pHeaderCopy,
                                          struct OMX_DIO_HeaderCopy* pDupCopy);
typedef OMX_ERRORTYPE (*OMX_BASE_DioCmdFn)(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U32 nCmd,
                                          OMX_PTR pParams);

// The base's private record: first in the derived component's private.
typedef struct OMX_BASE_ComPvt {
    OMX_BASE_ComInt* pBaseComInt;    // NULL until initialisation has made it
    OMX_PTR pPendingMark;            // the derived component's; not used by the base
    OMX_BASE_DerToBase tDerToBase;
    OMX_PARAM_PORTDEFINITIONTYPE** pPortdefs;        // one per port: its sPortDef
    OMX_BASE_BufPreAnnounce** pBufPreAnnouncePerPort;
    OMX_STATETYPE tCurState;
    OMX_STATETYPE tNewState;         // OMX_StateMax when no transition is under way
    OMX_PTR pMutex;                  // the derived component's; the base never takes it
    OMX_BASE_EventReportFn fpEventReport;
    OMX_BASE_DioGetCountFn fpDioGetCount;
    OMX_BASE_DioCopyFn fpDioDequeue;
    OMX_BASE_DioCopyFn fpDioSend;
    OMX_BASE_DioDupFn fpDioDup;
    OMX_BASE_DioCopyFn fpDioCancel;
    OMX_BASE_DioCmdFn fpDioControl;
    OMX_BASE_DioCmdFn fpDioUtil;
} OMX_BASE_ComPvt;

// ---- structure and initialisation ---------------------------------------------------

OMX_ERRORTYPE OMX_BASE_SetDefaultPortProperties(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_BASE_ComponentInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_BASE_GetComponentVersion(OMX_HANDLETYPE hComponent, OMX_STRING pComponentName,
                                           OMX_VERSIONTYPE* pComponentVersion, OMX_VERSIONTYPE* pSpecVersion,
                                           OMX_UUIDTYPE* pComponentUUID);
OMX_ERRORTYPE OMX_BASE_GetState(OMX_HANDLETYPE hComponent, OMX_STATETYPE* pState);
OMX_ERRORTYPE OMX_BASE_SetCallbacks(OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE* pCallbacks, OMX_PTR pAppData);
OMX_ERRORTYPE OMX_BASE_CreatePorts(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_BASE_DestroyPorts(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_BASE_ComponentDeinit(OMX_HANDLETYPE hComponent);

// ---- command path and state machine -------------------------------------------------------

OMX_ERRORTYPE OMX_BASE_SendCommand(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam1,
                                   OMX_PTR pCmdData);
OMX_ERRORTYPE OMX_BASE_ProcessEvents(OMX_HANDLETYPE hComponent, OMX_U32 nEvents);
OMX_ERRORTYPE OMX_BASE_ReportEvent(OMX_HANDLETYPE hComponent, OMX_EVENTTYPE eEvent, OMX_U32 nData1, OMX_U32 nData2,
                                   OMX_PTR pEventData);

// ---- component thread and notification ----------------------------------------------------------

void OMX_BASE_CompThreadEntry(OMX_U32 nArgs, OMX_PTR hComponent);
OMX_ERRORTYPE OMX_BASE_EventNotify(OMX_HANDLETYPE hComponent, OMX_U32 nEvents);
OMX_BOOL OMX_BASE_TriggerDataNotify(OMX_HANDLETYPE hComponent);
OMX_BOOL OMX_BASE_IsDioReady(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex);
OMX_ERRORTYPE OMX_BASE_GetUVBuffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_PTR pBufHdr,
                                   OMX_PTR* ppUVBuffer);

// ---- buffer calls ------------------------------------------------------------------------------------

OMX_ERRORTYPE OMX_BASE_UseBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr, OMX_U32 nPortIndex,
                                 OMX_PTR pAppPrivate, OMX_U32 nSizeBytes, OMX_U8* pBuffer);
OMX_ERRORTYPE OMX_BASE_AllocateBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr,
                                      OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes);
OMX_ERRORTYPE OMX_BASE_FreeBuffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_BUFFERHEADERTYPE* pBuffHeader);
OMX_ERRORTYPE OMX_BASE_EmptyThisBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer);
OMX_ERRORTYPE OMX_BASE_FillThisBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer);

// ---- parameters and configuration ----------------------------------------------------------------------

OMX_ERRORTYPE OMX_BASE_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_BASE_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_BASE_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                 OMX_PTR pComponentConfigStructure);
OMX_ERRORTYPE OMX_BASE_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                 OMX_PTR pComponentConfigStructure);

// ---- tunnels ---------------------------------------------------------------------------------------------

OMX_ERRORTYPE OMX_BASE_ComponentTunnelRequest(OMX_HANDLETYPE hComponent, OMX_U32 nPort,
                                              OMX_HANDLETYPE hTunneledComp, OMX_U32 nTunneledPort,
                                              OMX_TUNNELSETUPTYPE* pTunnelSetup);
// Creates the port's tunnel data I/O: the frame-queue tunnel when both
// components' names contain "OMX.VK.", else the standard tunnel. A data I/O
// the port already has and has not opened is replaced once the new one is
// made; an opened one is not replaced.
OMX_ERRORTYPE OMX_BASE_CreateTunnelDio(OMX_HANDLETYPE hComponent, OMX_U32 nPort, OMX_HANDLETYPE hTunneledComp);
// An input port's format against its peer's port.
OMX_ERRORTYPE OMX_BASE_CheckPortCompat(OMX_BASE_Port* pPort, OMX_HANDLETYPE hTunneledComp);

// ---- buffers that exist ----------------------------------------------------------------------------------

// OMX_TRUE while buffers of the port exist: headers handed out, or the data
// I/O that holds the port's header list still there (it goes when the port
// is closed). Their count, size and the component's role are not changed
// meanwhile: the header list and the buffers were made for them.
OMX_BOOL OMX_BASE_PortBuffersExist(OMX_BASE_ComPvt* pBaseComPvt, OMX_U32 nPortIndex);
// The same for any port of the component.
OMX_BOOL OMX_BASE_AnyPortBuffersExist(OMX_BASE_ComPvt* pBaseComPvt);
// OMX_TRUE when a new definition of a port differs from the port's own in
// its buffer count or its format (which sizes the buffers) while buffers of
// the port exist, or with bAnyPort of any port (a component whose port
// definitions size each other's buffers). Components refuse such a
// definition with OMX_ErrorIncorrectStateOperation.
OMX_BOOL OMX_BASE_PortDefChangesBuffers(OMX_BASE_ComPvt* pBaseComPvt, const OMX_PARAM_PORTDEFINITIONTYPE* pNew,
                                        OMX_BOOL bAnyPort);

// True when pStruct, the structure of index nIndex, names a port that a
// component of nPorts ports does not have. Indexes whose structures carry a
// port index (word 2) are the port definition and buffer supplier, every
// video-domain index, deblocking, the vendor records of the video
// components (not the two VP options, which have no port) and the base's
// channel name, buffer pre-announcement and reference-count notification,
// whether set or read as parameters or as configurations; a structure too
// short to hold a port index is left to the size check. Components refuse
// such a structure with OMX_ErrorBadPortIndex before reading any other field.
OMX_BOOL OMX_BASE_NamesMissingPort(OMX_U32 nIndex, const void* pStruct, OMX_U32 nPorts);

// ---- free-handle clean-up ----------------------------------------------------------------------------------

// Drives the component back to OMX_StateLoaded through its own command path
// with the client's callbacks replaced (the client hears nothing more), in
// bounded waits; called by a derived ComponentDeInit before its own
// clean-up and OMX_BASE_ComponentDeinit. OMX_ErrorUndefined when a step
// did not finish in its time.
OMX_ERRORTYPE OMX_BASE_FreeHandleCleanup(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_BASE_CleanupEventHandler(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_EVENTTYPE eEvent,
                                           OMX_U32 nData1, OMX_U32 nData2, OMX_PTR pEventData);
OMX_ERRORTYPE OMX_BASE_ForceIdleToLoaded(OMX_HANDLETYPE hComponent);
// OMX_TRUE once the de-initialisation has begun to stop the component:
// a wait of the component thread that could last for ever gives up then.
OMX_BOOL OMX_BASE_IsEnding(OMX_HANDLETYPE hComponent);

// ---- profiling markers -------------------------------------------------------------------------------------

// Markers at the start and end of a measured section; they do nothing.
OMX_U32 OMX_PROFILE_Begin(const char* cSectionName, OMX_U32 nId);
OMX_U32 OMX_PROFILE_End(const char* cSectionName, OMX_U32 nId);

// Port record of an absolute port index (no range check).
static inline OMX_BASE_Port* OMX_BASE_PortOf(OMX_BASE_ComPvt* pBaseComPvt, OMX_U32 nPortIndex) {
    return pBaseComPvt->pBaseComInt->ports[nPortIndex - pBaseComPvt->tDerToBase.nMinStartPortIndex];
}

}  // extern "C"
