// OpenMAX IL 1.1 core: commands, states, errors, events, the buffer header,
// the client callbacks, the core's entry points and the macros that call a
// component through its handle.
#ifndef OMX_CORE_H
#define OMX_CORE_H

#include <stddef.h>

#include "OMX_Index.h"
#include "OMX_Types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Longest component name or role, terminator included.
#define OMX_MAX_STRINGNAME_SIZE 128

// Commands pass through SendCommand and finish asynchronously, so nParam1 has a different meaning
// for each one. The jump to 0x6F000000 leaves room for new standard commands without touching the
// extension ranges.
typedef enum OMX_COMMANDTYPE {
    OMX_CommandStateSet = 0,   // nParam1: the OMX_STATETYPE to go to
    OMX_CommandFlush,          // nParam1: port index or OMX_ALL
    OMX_CommandPortDisable,    // nParam1: port index or OMX_ALL
    OMX_CommandPortEnable,     // nParam1: port index or OMX_ALL
    // Unlike the commands above, this one needs pCmdData. The mark travels with a buffer and is
    // reported as OMX_EventMark by the component it names as its target.
    OMX_CommandMarkBuffer,     // nParam1: port index, pCmdData: OMX_MARKTYPE
    OMX_CommandKhronosExtensions = 0x6F000000,
    OMX_CommandVendorStartUnused = 0x7F000000,
    OMX_CommandMax = 0x7FFFFFFF
} OMX_COMMANDTYPE;

// The usual path is Loaded to Idle to Executing and back the same way. Moving from Loaded to Idle
// completes only when the enabled ports have all their buffers, and Idle to Loaded only when those
// buffers have been freed, so a client must supply or free them while the command is pending.
typedef enum OMX_STATETYPE {
    OMX_StateInvalid = 0,
    OMX_StateLoaded,
    OMX_StateIdle,
    OMX_StateExecuting,
    OMX_StatePause,
    OMX_StateWaitForResources,
    OMX_StateKhronosExtensions = 0x6F000000,
    OMX_StateVendorStartUnused = 0x7F000000,
    OMX_StateMax = 0x7FFFFFFF
} OMX_STATETYPE;

// The casts turn these bit patterns into negative signed values, so each real error is below
// OMX_ErrorNone. For example, 0x80001005 becomes -2147479547. OMX_ErrorMax is positive and only
// fixes the width of the enum; it is not an error to return.
typedef enum OMX_ERRORTYPE {
    OMX_ErrorNone = 0,
    OMX_ErrorInsufficientResources = (OMX_S32)0x80001000,
    OMX_ErrorUndefined = (OMX_S32)0x80001001,
    OMX_ErrorInvalidComponentName = (OMX_S32)0x80001002,
    OMX_ErrorComponentNotFound = (OMX_S32)0x80001003,
    OMX_ErrorInvalidComponent = (OMX_S32)0x80001004,
    OMX_ErrorBadParameter = (OMX_S32)0x80001005,
    OMX_ErrorNotImplemented = (OMX_S32)0x80001006,
    OMX_ErrorUnderflow = (OMX_S32)0x80001007,
    OMX_ErrorOverflow = (OMX_S32)0x80001008,
    OMX_ErrorHardware = (OMX_S32)0x80001009,
    OMX_ErrorInvalidState = (OMX_S32)0x8000100A,
    OMX_ErrorStreamCorrupt = (OMX_S32)0x8000100B,
    OMX_ErrorPortsNotCompatible = (OMX_S32)0x8000100C,
    OMX_ErrorResourcesLost = (OMX_S32)0x8000100D,
    OMX_ErrorNoMore = (OMX_S32)0x8000100E,
    OMX_ErrorVersionMismatch = (OMX_S32)0x8000100F,
    OMX_ErrorNotReady = (OMX_S32)0x80001010,
    OMX_ErrorTimeout = (OMX_S32)0x80001011,
    OMX_ErrorSameState = (OMX_S32)0x80001012,
    OMX_ErrorResourcesPreempted = (OMX_S32)0x80001013,
    OMX_ErrorPortUnresponsiveDuringAllocation = (OMX_S32)0x80001014,
    OMX_ErrorPortUnresponsiveDuringDeallocation = (OMX_S32)0x80001015,
    OMX_ErrorPortUnresponsiveDuringStop = (OMX_S32)0x80001016,
    OMX_ErrorIncorrectStateTransition = (OMX_S32)0x80001017,
    OMX_ErrorIncorrectStateOperation = (OMX_S32)0x80001018,
    OMX_ErrorUnsupportedSetting = (OMX_S32)0x80001019,
    OMX_ErrorUnsupportedIndex = (OMX_S32)0x8000101A,
    OMX_ErrorBadPortIndex = (OMX_S32)0x8000101B,
    OMX_ErrorPortUnpopulated = (OMX_S32)0x8000101C,
    OMX_ErrorComponentSuspended = (OMX_S32)0x8000101D,
    OMX_ErrorDynamicResourcesUnavailable = (OMX_S32)0x8000101E,
    OMX_ErrorMbErrorsInFrame = (OMX_S32)0x8000101F,
    OMX_ErrorFormatNotDetected = (OMX_S32)0x80001020,
    OMX_ErrorContentPipeOpenFailed = (OMX_S32)0x80001021,
    OMX_ErrorContentPipeCreationFailed = (OMX_S32)0x80001022,
    OMX_ErrorSeperateTablesUsed = (OMX_S32)0x80001023,
    OMX_ErrorTunnelingUnsupported = (OMX_S32)0x80001024,
    OMX_ErrorKhronosExtensions = (OMX_S32)0x8F000000,
    OMX_ErrorVendorStartUnused = (OMX_S32)0x90000000,
    OMX_ErrorMax = 0x7FFFFFFF
} OMX_ERRORTYPE;

// These select how EventHandler's nData1 and nData2 are to be read, so a handler must look at the
// event before it uses either value.
typedef enum OMX_EVENTTYPE {
    OMX_EventCmdComplete = 0,        // nData1 the command, nData2 its parameter
    OMX_EventError,                  // nData1 the OMX_ERRORTYPE
    OMX_EventMark,
    // nData1 is the port whose settings changed. The client should read that port's definition
    // again, as its buffer size or count may no longer match the buffers in use.
    OMX_EventPortSettingsChanged,
    OMX_EventBufferFlag,
    OMX_EventResourcesAcquired,
    OMX_EventComponentResumed,
    OMX_EventDynamicResourcesAvailable,
    OMX_EventPortFormatDetected,
    OMX_EventKhronosExtensions = 0x6F000000,
    OMX_EventVendorStartUnused = 0x7F000000,
    OMX_EventMax = 0x7FFFFFFF
} OMX_EVENTTYPE;

// Flags of OMX_BUFFERHEADERTYPE::nFlags.
#define OMX_BUFFERFLAG_EOS 0x00000001
// Each flag is a separate bit, so they combine with OR and are tested with AND. The last buffer of
// a stream that also ends a frame carries 0x01 | 0x10 = 0x11.
#define OMX_BUFFERFLAG_STARTTIME 0x00000002
#define OMX_BUFFERFLAG_DECODEONLY 0x00000004
#define OMX_BUFFERFLAG_DATACORRUPT 0x00000008
#define OMX_BUFFERFLAG_ENDOFFRAME 0x00000010
#define OMX_BUFFERFLAG_SYNCFRAME 0x00000020
// Set when OMX_OTHER_EXTRADATATYPE items follow the payload in the same buffer, beyond the
// nFilledLen bytes.
#define OMX_BUFFERFLAG_EXTRADATA 0x00000040
// The buffer holds codec setup data rather than a picture or samples, so it must not be counted as
// a frame.
#define OMX_BUFFERFLAG_CODECCONFIG 0x00000080

// One buffer as it passes between client and component: 80 bytes here, the
// 64-bit time stamp at offset 56.
typedef struct OMX_BUFFERHEADERTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U8* pBuffer;
    // The capacity of pBuffer stays fixed, while nFilledLen and nOffset change with each use.
    // Valid data begins at pBuffer + nOffset, and nOffset + nFilledLen must not exceed nAllocLen:
    // with a capacity of 4096 and an offset of 64, at most 4032 bytes are valid.
    OMX_U32 nAllocLen;
    OMX_U32 nFilledLen;
    OMX_U32 nOffset;
    // Each private pointer has its own owner: this one is the client's, handed over when the
    // buffer was created, and the next three serve the platform and the input and output ports.
    // Code must leave the others' pointers untouched.
    OMX_PTR pAppPrivate;
    OMX_PTR pPlatformPrivate;
    OMX_PTR pInputPortPrivate;
    OMX_PTR pOutputPortPrivate;
    // Target and data travel together as a buffer mark. A component passes them on with the output
    // made from this buffer unless it is itself the target.
    OMX_HANDLETYPE hMarkTargetComponent;
    OMX_PTR pMarkData;
    OMX_U32 nTickCount;
    // The time stamp counts microseconds, so one second is 1000000.
    OMX_TICKS nTimeStamp;
    OMX_U32 nFlags;
    // The port that handles the buffer identifies its use here; the two indexes are filled for the
    // output and input side of the exchange respectively.
    OMX_U32 nOutputPortIndex;
    OMX_U32 nInputPortIndex;
} OMX_BUFFERHEADERTYPE;

#ifdef __cplusplus
// The header crosses between the host and the firmware by address.
static_assert(sizeof(OMX_BUFFERHEADERTYPE) == 80, "buffer header is 80 bytes");
// The fields before the time stamp end at byte 52. Its 8-byte alignment adds 4 bytes of padding,
// which puts it at 56, and a compiler that aligns 64-bit values to 4 would fail this check.
static_assert(offsetof(OMX_BUFFERHEADERTYPE, nTimeStamp) == 56, "time stamp at 56");
static_assert(offsetof(OMX_BUFFERHEADERTYPE, nFlags) == 64, "flags at 64");
static_assert(offsetof(OMX_BUFFERHEADERTYPE, nOutputPortIndex) == 68, "output port at 68");
// This last field ends at byte 76, and the 8-byte alignment of the structure rounds its size up to
// 80.
static_assert(offsetof(OMX_BUFFERHEADERTYPE, nInputPortIndex) == 72, "input port at 72");
#endif

// OMX_ExtraDataNone doubles as the end marker of a list of extra-data items, so a reader stops on
// it instead of handling it as content.
typedef enum OMX_EXTRADATATYPE {
    OMX_ExtraDataNone = 0,
    OMX_ExtraDataQuantization,
    OMX_ExtraDataKhronosExtensions = 0x6F000000,
    OMX_ExtraDataVendorStartUnused = 0x7F000000,
    OMX_ExtraDataMax = 0x7FFFFFFF
} OMX_EXTRADATATYPE;

// One extra-data item; data follows the fixed part (nDataSize bytes).
typedef struct OMX_OTHER_EXTRADATATYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_EXTRADATATYPE eType;
    OMX_U32 nDataSize;
    // The array is declared with one element but stands for nDataSize bytes. It starts at offset
    // 20 while the structure's size is padded to 24, so compute the payload's address from this
    // field and not from sizeof. To reach the next item, advance by nSize, which covers the
    // payload and its padding.
    OMX_U8 data[1];
} OMX_OTHER_EXTRADATATYPE;

// Says which side of a tunnel allocates the shared buffers. Unspecified states no preference and
// leaves the choice to the negotiation.
typedef enum OMX_BUFFERSUPPLIERTYPE {
    OMX_BufferSupplyUnspecified = 0,
    OMX_BufferSupplyInput,
    OMX_BufferSupplyOutput,
    OMX_BufferSupplyKhronosExtensions = 0x6F000000,
    OMX_BufferSupplyVendorStartUnused = 0x7F000000,
    OMX_BufferSupplyMax = 0x7FFFFFFF
} OMX_BUFFERSUPPLIERTYPE;

// Used to read or set the supplier preference of a single port, whereas OMX_TUNNELSETUPTYPE
// carries the choice during the tunnel call itself.
typedef struct OMX_PARAM_BUFFERSUPPLIERTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_BUFFERSUPPLIERTYPE eBufferSupplier;
} OMX_PARAM_BUFFERSUPPLIERTYPE;

// Tunnel flags of OMX_TUNNELSETUPTYPE::nTunnelFlags.
#define OMX_PORTTUNNELFLAG_READONLY 0x00000001

// It has no size or version header, unlike the parameter records, because it is only exchanged
// through ComponentTunnelRequest.
typedef struct OMX_TUNNELSETUPTYPE {
    OMX_U32 nTunnelFlags;
    OMX_BUFFERSUPPLIERTYPE eSupplier;
} OMX_TUNNELSETUPTYPE;

// The client's callbacks, in this order.
typedef struct OMX_CALLBACKTYPE {
    // pAppData is the pointer the client registered along with the callbacks, which lets one
    // handler serve several components. nData1 is unsigned, so an error arrives as its bit pattern
    // and is cast back to OMX_ERRORTYPE.
    OMX_ERRORTYPE (*EventHandler)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData,
                                  OMX_EVENTTYPE eEvent, OMX_U32 nData1,
                                  OMX_U32 nData2, OMX_PTR pEventData);
    // Returns an input buffer given to EmptyThisBuffer. Until this call the component holds the
    // buffer, and the client must neither refill nor free it.
    OMX_ERRORTYPE (*EmptyBufferDone)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData,
                                     OMX_BUFFERHEADERTYPE* pBuffer);
    // Returns an output buffer given to FillThisBuffer, with nOffset, nFilledLen and nFlags
    // describing the result. A buffer may come back with nFilledLen 0, for instance after a flush.
    OMX_ERRORTYPE (*FillBufferDone)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData,
                                    OMX_BUFFERHEADERTYPE* pBuffer);
} OMX_CALLBACKTYPE;

// Calls into a component through its handle (an OMX_COMPONENTTYPE*, declared
// in OMX_Component.h, which the caller includes).
#define OMX_GetComponentVersion(hComponent, pComponentName, pComponentVersion,  \
                                pSpecVersion, pComponentUUID)                  \
    ((OMX_COMPONENTTYPE*)(hComponent))                                          \
        ->GetComponentVersion((hComponent), (pComponentName),                  \
                              (pComponentVersion), (pSpecVersion),             \
                              (pComponentUUID))
// hComponent is expanded twice here, as in the other call macros, so pass a plain variable and not
// an expression with side effects. A null handle is dereferenced without a check.
#define OMX_SendCommand(hComponent, Cmd, nParam, pCmdData)                      \
    ((OMX_COMPONENTTYPE*)(hComponent))                                          \
        ->SendCommand((hComponent), (Cmd), (nParam), (pCmdData))
// The structure is passed as an untyped pointer, so the index alone decides how it is read. The
// caller fills nSize, nVersion and, where present, nPortIndex before the call, even when it only
// wants to read.
#define OMX_GetParameter(hComponent, nParamIndex, pComponentParameterStructure) \
    ((OMX_COMPONENTTYPE*)(hComponent))                                          \
        ->GetParameter((hComponent), (nParamIndex),                            \
                       (pComponentParameterStructure))
#define OMX_SetParameter(hComponent, nParamIndex, pComponentParameterStructure) \
    ((OMX_COMPONENTTYPE*)(hComponent))                                          \
        ->SetParameter((hComponent), (nParamIndex),                            \
                       (pComponentParameterStructure))
// Configurations can be accessed while the component is running, whereas parameters are largely
// set up before it leaves Loaded or while the port is disabled.
#define OMX_GetConfig(hComponent, nConfigIndex, pComponentConfigStructure)      \
    ((OMX_COMPONENTTYPE*)(hComponent))                                          \
        ->GetConfig((hComponent), (nConfigIndex), (pComponentConfigStructure))
#define OMX_SetConfig(hComponent, nConfigIndex, pComponentConfigStructure)      \
    ((OMX_COMPONENTTYPE*)(hComponent))                                          \
        ->SetConfig((hComponent), (nConfigIndex), (pComponentConfigStructure))
// Turns a vendor's extension name into an index for the parameter and configuration calls, so
// clients need not hard-code the number.
#define OMX_GetExtensionIndex(hComponent, cParameterName, pIndexType)           \
    ((OMX_COMPONENTTYPE*)(hComponent))                                          \
        ->GetExtensionIndex((hComponent), (cParameterName), (pIndexType))
#define OMX_GetState(hComponent, pState)                                        \
    ((OMX_COMPONENTTYPE*)(hComponent))->GetState((hComponent), (pState))
// The client supplies the memory and the component creates only the header. The memory must
// outlive that header, and the client still owns it after FreeBuffer.
#define OMX_UseBuffer(hComponent, ppBufferHdr, nPortIndex, pAppPrivate,         \
                      nSizeBytes, pBuffer)                                     \
    ((OMX_COMPONENTTYPE*)(hComponent))                                          \
        ->UseBuffer((hComponent), (ppBufferHdr), (nPortIndex), (pAppPrivate),  \
                    (nSizeBytes), (pBuffer))
// Here the component provides both memory and header, and FreeBuffer releases both. Use the header
// returned in ppBuffer for later calls.
#define OMX_AllocateBuffer(hComponent, ppBuffer, nPortIndex, pAppPrivate,       \
                           nSizeBytes)                                         \
    ((OMX_COMPONENTTYPE*)(hComponent))                                          \
        ->AllocateBuffer((hComponent), (ppBuffer), (nPortIndex),               \
                         (pAppPrivate), (nSizeBytes))
// Needed once for each header from any of the three buffer-creating calls, with the same port
// index that was used to create it.
#define OMX_FreeBuffer(hComponent, nPortIndex, pBuffer)                         \
    ((OMX_COMPONENTTYPE*)(hComponent))                                          \
        ->FreeBuffer((hComponent), (nPortIndex), (pBuffer))
#define OMX_UseEGLImage(hComponent, ppBufferHdr, nPortIndex, pAppPrivate,       \
                        eglImage)                                              \
    ((OMX_COMPONENTTYPE*)(hComponent))                                          \
        ->UseEGLImage((hComponent), (ppBufferHdr), (nPortIndex),               \
                      (pAppPrivate), (eglImage))
// Hands a filled buffer to an input port; the component consumes it and gives it back through
// EmptyBufferDone.
#define OMX_EmptyThisBuffer(hComponent, pBuffer)                                \
    ((OMX_COMPONENTTYPE*)(hComponent))->EmptyThisBuffer((hComponent), (pBuffer))
// Hands an empty buffer to an output port; it comes back through FillBufferDone.
#define OMX_FillThisBuffer(hComponent, pBuffer)                                 \
    ((OMX_COMPONENTTYPE*)(hComponent))->FillThisBuffer((hComponent), (pBuffer))

// The core's entry points (the host's OpenMAX core implements them).
OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_Init(void);
// Call it last, after every handle has been freed.
OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_Deinit(void);
// Enumerates by index from 0 upward until OMX_ErrorNoMore is returned. A name buffer of
// OMX_MAX_STRINGNAME_SIZE bytes holds any valid name.
OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_ComponentNameEnum(OMX_STRING cComponentName,
                                                         OMX_U32 nNameLength,
                                                         OMX_U32 nIndex);
// On success the component is in Loaded with these callbacks installed, and pAppData is passed
// back in each of them.
OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_GetHandle(OMX_HANDLETYPE* pHandle,
                                                 OMX_STRING cComponentName,
                                                 OMX_PTR pAppData,
                                                 OMX_CALLBACKTYPE* pCallBacks);
// Bring the component back to Loaded, with its buffers freed, before releasing it. The handle is
// invalid afterwards.
OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_FreeHandle(OMX_HANDLETYPE hComponent);
// Joins an output port to an input port so that buffers pass directly between the components. The
// core forwards the request to each side's ComponentTunnelRequest.
OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_SetupTunnel(OMX_HANDLETYPE hOutput,
                                                   OMX_U32 nPortOutput,
                                                   OMX_HANDLETYPE hInput,
                                                   OMX_U32 nPortInput);
// Meant to be called twice: first with a null compNames to learn the count, then with that many
// string buffers of OMX_MAX_STRINGNAME_SIZE bytes each.
OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_GetComponentsOfRole(OMX_STRING role,
                                                           OMX_U32* pNumComps,
                                                           OMX_U8** compNames);
// The reverse lookup, with the same two-step pattern of count first and strings second.
OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_GetRolesOfComponent(OMX_STRING compName,
                                                           OMX_U32* pNumRoles,
                                                           OMX_U8** roles);

#ifdef __cplusplus
}
#endif

#endif  // OMX_CORE_H
