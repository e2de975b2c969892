// The messages of the remote OpenMAX channel, as both ends lay them out:
// the data area of a skeleton call (RPC_SkelMessage) that the host's proxy
// sends to the firmware's server "RSrv_Corvan1", and the callback message
// (RPC_CallbackMessage) that the firmware's stubs send to a host process's
// callback server. Offsets are bytes from the start of the remote command
// message's data area; every field is a 32-bit little-endian word unless
// said otherwise. Structures and strings of a call lie at the parameter
// base (data offset 8) plus an offset that the call carries.
#pragma once
#include <stdint.h>

// ---- the remote-call status (word 0 of every skeleton reply) -----------------------

typedef enum RPC_OMX_ERRORTYPE {
    RPC_OMX_ErrorNone = 0,
    RPC_OMX_ErrorUnknown = 0x70000,
    RPC_OMX_RCM_ErrorExecFail = 0x70005,
    RPC_OMX_RCM_ServerFail = 0x70008,
    RPC_OMX_RCM_ClientFail = 0x70009,
    RPC_OMX_ErrorInsufficientResources = 0x81000,
    RPC_OMX_ErrorUndefined = 0x81001,
    RPC_OMX_ErrorBadParameter = 0x81005,
} RPC_OMX_ERRORTYPE;

// ---- names -------------------------------------------------------------------------------

#define RPC_SERVER_NAME_SIZE 32u      // server names travel in 32-character fields
#define RPC_SKEL_NAME_SIZE 80u        // the skeleton name table's fields
#define RPC_COMPONENT_NAME_MAX 127u   // characters of a component name
#define RPC_CB_SERVER_NAME_MAX 31u    // characters of a callback server's name
#define RPC_NUM_SKEL_FXNS 19u
#define RPC_OMX_VERSION 11u           // what "getRPOMXVersion" answers
#define RPC_POOL_ID 0x8001u           // the pool every component call and callback uses

// Positions in the skeleton name table; the same positions are used in the
// firmware's function table, in a callback server's function table and in
// the answer of "getFxnIndexFromRemote_skel".
enum RPC_SkelPosition {
    RPC_SKEL_POS_SetParameter = 0,
    RPC_SKEL_POS_GetParameter,
    RPC_SKEL_POS_GetHandle,
    RPC_SKEL_POS_UseBuffer,
    RPC_SKEL_POS_FreeHandle,
    RPC_SKEL_POS_SetConfig,
    RPC_SKEL_POS_GetConfig,
    RPC_SKEL_POS_GetState,
    RPC_SKEL_POS_SendCommand,
    RPC_SKEL_POS_GetComponentVersion,
    RPC_SKEL_POS_GetExtensionIndex,
    RPC_SKEL_POS_FillThisBuffer,
    RPC_SKEL_POS_FillBufferDone,
    RPC_SKEL_POS_FreeBuffer,
    RPC_SKEL_POS_EmptyThisBuffer,
    RPC_SKEL_POS_EmptyBufferDone,
    RPC_SKEL_POS_EventHandler,
    RPC_SKEL_POS_AllocateBuffer,
    RPC_SKEL_POS_ComponentTunnelRequest,
};

// The 19 names, in table order (what the firmware registers and the host
// looks up).
inline constexpr char RPC_SkelNames[RPC_NUM_SKEL_FXNS][RPC_SKEL_NAME_SIZE] = {
    "RPC_SKEL_SetParameter",     "RPC_SKEL_GetParameter",      "RPC_SKEL_GetHandle",
    "RPC_SKEL_UseBuffer",        "RPC_SKEL_FreeHandle",        "RPC_SKEL_SetConfig",
    "RPC_SKEL_GetConfig",        "RPC_SKEL_GetState",          "RPC_SKEL_SendCommand",
    "RPC_SKEL_GetComponentVersion", "RPC_SKEL_GetExtensionIndex", "RPC_SKEL_FillThisBuffer",
    "RPC_SKEL_FillBufferDone",   "RPC_SKEL_FreeBuffer",        "RPC_SKEL_EmptyThisBuffer",
    "RPC_SKEL_EmptyBufferDone",  "RPC_SKEL_EventHandler",      "RPC_SKEL_AllocateBuffer",
    "RPC_SKEL_ComponentTunnelRequest",
};

// "getFxnIndexFromRemote_skel" answers its indexes in data words 2 to 20.
#define RPC_FXNIDX_OFFSET 8u
#define RPC_FXNIDX_DATA_SIZE (RPC_FXNIDX_OFFSET + 4u * RPC_NUM_SKEL_FXNS)   // 84
// "getRPOMXVersion" answers at data offset 8.
#define RPC_VERSION_OFFSET 8u

// ---- RPC_SkelMessage ------------------------------------------------------------------

#define RPC_MSG_STATUS 0u         // out: RPC_OMX_ERRORTYPE
#define RPC_MSG_OMXERROR 4u       // out: the component's OMX_ERRORTYPE
#define RPC_MSG_CONTEXT 8u        // in: the context handle
#define RPC_MSG_PARAM_BASE 8u     // offsets of structures and strings count from here

// GetHandle
#define RPC_GETHANDLE_NAME_OFS 8u     // offset of the component name
#define RPC_GETHANDLE_APPDATA 12u
#define RPC_GETHANDLE_SERVER_OFS 16u  // offset N of the callback server's name
#define RPC_GETHANDLE_PID 20u
#define RPC_GETHANDLE_MIN_SIZE 24u
#define RPC_GETHANDLE_OUT_CONTEXT 32u  // base + N + 32
#define RPC_GETHANDLE_OUT_HANDLE 36u   // base + N + 36

// SetParameter, GetParameter, SetConfig, GetConfig
#define RPC_PARAM_INDEX 12u
#define RPC_PARAM_OFS 16u
#define RPC_PARAM_MIN_SIZE 20u

// GetState
#define RPC_GETSTATE_OFS 12u      // out: 8
#define RPC_GETSTATE_STATE 16u    // out: OMX_STATETYPE
#define RPC_GETSTATE_SIZE 20u

// GetExtensionIndex: the index found overwrites the name's first four bytes.
#define RPC_EXTINDEX_OFS 12u
#define RPC_EXTINDEX_MIN_SIZE 16u

// GetComponentVersion: low 8 bits of the word hold the block's offset.
#define RPC_VERSION_BLOCK_OFS 12u
#define RPC_VERSION_MIN_SIZE 16u
#define RPC_VERSION_BLOCK_SIZE 264u   // name 128, component version 4, IL version 4, UUID 128

// SendCommand
#define RPC_CMD_COMMAND 12u
#define RPC_CMD_PARAM 16u
#define RPC_CMD_DATA_OFS 20u
#define RPC_CMD_SIZE 24u

// Header copy: the firmware header's fields, packed (72 bytes).
#define RPC_HDR_nSize 0u
#define RPC_HDR_nVersion 4u
#define RPC_HDR_pBuffer 8u
#define RPC_HDR_nAllocLen 12u
#define RPC_HDR_nFilledLen 16u
#define RPC_HDR_nOffset 20u
#define RPC_HDR_pAppPrivate 24u
#define RPC_HDR_pPlatformPrivate 28u
#define RPC_HDR_pInputPortPrivate 32u
#define RPC_HDR_pOutputPortPrivate 36u
#define RPC_HDR_hMarkTargetComponent 40u
#define RPC_HDR_pMarkData 44u
#define RPC_HDR_nTickCount 48u
#define RPC_HDR_nTimeStamp 52u        // 64 bits, low word first
#define RPC_HDR_nFlags 60u
#define RPC_HDR_nInputPortIndex 64u
#define RPC_HDR_nOutputPortIndex 68u
#define RPC_HDR_COPY_SIZE 72u
#define RPC_PLATFORMPRIVATE_COPY_SIZE 32u   // eight words
#define RPC_PP_UVBUFFER_WORD 6u             // the second buffer of a two-buffer header

// UseBuffer
#define RPC_USEBUF_PORT 12u
#define RPC_USEBUF_APPPRIVATE 16u
#define RPC_USEBUF_SIZE 20u
#define RPC_USEBUF_BUFFER 24u
#define RPC_USEBUF_UVBUFFER 28u
#define RPC_USEBUF_OUT_HEADER 32u
#define RPC_USEBUF_OUT_COPY_OFS 36u   // 36
#define RPC_USEBUF_OUT_PP_OFS 40u     // 108, or 0
#define RPC_USEBUF_COPY 44u
#define RPC_USEBUF_PP 116u
#define RPC_USEBUF_MIN_SIZE 148u

// AllocateBuffer
#define RPC_ALLOCBUF_PORT 12u
#define RPC_ALLOCBUF_APPPRIVATE 16u
#define RPC_ALLOCBUF_SIZE 20u
#define RPC_ALLOCBUF_OUT_HEADER 24u
#define RPC_ALLOCBUF_OUT_COPY_OFS 28u  // 28
#define RPC_ALLOCBUF_OUT_PP_OFS 32u    // 100, or 0
#define RPC_ALLOCBUF_COPY 36u
#define RPC_ALLOCBUF_PP 108u
#define RPC_ALLOCBUF_MIN_SIZE 140u

// FreeBuffer
#define RPC_FREEBUF_PORT 12u
#define RPC_FREEBUF_HEADER 16u
#define RPC_FREEBUF_BUFFER 20u
#define RPC_FREEBUF_SIZE 24u

// EmptyThisBuffer
#define RPC_ETB_HEADER 12u
#define RPC_ETB_pBuffer 16u
#define RPC_ETB_UVBUFFER 20u
#define RPC_ETB_nFilledLen 24u
#define RPC_ETB_nOffset 28u
#define RPC_ETB_nFlags 32u
#define RPC_ETB_nTimeStamp 36u
#define RPC_ETB_hMarkTargetComponent 44u
#define RPC_ETB_pMarkData 48u
#define RPC_ETB_nAllocLen 52u
#define RPC_ETB_nOutputPortIndex 56u
#define RPC_ETB_nInputPortIndex 60u
#define RPC_ETB_SIZE 64u

// FillThisBuffer
#define RPC_FTB_HEADER 12u
#define RPC_FTB_pBuffer 16u
#define RPC_FTB_UVBUFFER 20u
#define RPC_FTB_nFilledLen 24u
#define RPC_FTB_nOffset 28u
#define RPC_FTB_nFlags 32u
#define RPC_FTB_nAllocLen 36u
#define RPC_FTB_nOutputPortIndex 40u
#define RPC_FTB_nInputPortIndex 44u
#define RPC_FTB_SIZE 48u

// ---- RPC_CallbackMessage (160 data bytes, request type 5, pool 0x8001) --------------------

#define RPC_CB_DATA_SIZE 160u
#define RPC_CB_APPDATA 8u
#define RPC_CB_EVENT 12u              // EventHandler
#define RPC_CB_DATA1 16u
#define RPC_CB_DATA2 20u
#define RPC_CB_EVENTDATA 24u
#define RPC_CB_HEADER 12u             // EmptyBufferDone, FillBufferDone
#define RPC_CB_nFilledLen 16u
#define RPC_CB_nOffset 20u
#define RPC_CB_nFlags 24u
#define RPC_CB_nTimeStamp 28u         // FillBufferDone only, 64 bits, low word first
#define RPC_CB_hMarkTargetComponent 36u
#define RPC_CB_pMarkData 40u
