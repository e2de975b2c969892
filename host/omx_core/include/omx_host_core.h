// The host's OpenMAX core and proxy. Host programs (and later the DirectShow
// codec filters) get firmware components by name with the standard core
// calls of OMX_Core.h (OMX_Init, OMX_GetHandle, OMX_FreeHandle, OMX_Deinit)
// and drive them through the handle's IL entries. The proxy forwards every
// IL call to the firmware's skeleton on "RSrv_Corvan1" and keeps what the
// firmware returns (its context handle, its buffer headers' addresses).
// Each simulated host process has one callback server, named
// "OMXCB_<pid>", on which the firmware's callbacks arrive; they reach the
// client's callbacks on that process's dispatch thread, one at a time, in
// the order the firmware sent them.
//
// Every call may come from any host thread that takes part in the board (a
// sim::BoardThread, or a thread inside a sim::ActiveScope) or from a task of
// the link processor. Buffers: UseBuffer takes a host pointer into the tiled window
// (LinkTiledMem_hostView) and gives the firmware its firmware address; the
// headers that AllocateBuffer and UseBuffer hand out point at the host's
// view of the buffer (pBuffer) and carry a host copy of the firmware's
// platform-private record, whose pUVBuffer is the host's view of the second
// buffer of a two-buffer header.
#pragma once
#include <cstdint>

#include "OMX_Component.h"
#include "OMX_Core.h"

#define OMX_HOST_API __attribute__((visibility("default")))

extern "C" {

// The simulated host process of the calling thread (a thread that never
// set one belongs to process 1). Process ids are never 0.
OMX_HOST_API void OMX_HostSetProcessId(uint32_t pid);
OMX_HOST_API uint32_t OMX_HostGetProcessId(void);

// What the core did for the calling thread's process.
typedef struct OMX_HostStats {
    uint32_t nCalls;         // IL and core calls sent to the firmware
    uint32_t nCallbacks;     // callbacks delivered to clients
    uint32_t nEvents;        // of them, EventHandler
    uint32_t nEmptyDone;
    uint32_t nFillDone;
    uint32_t nDropped;       // callbacks the server refused (unknown component or header)
} OMX_HostStats;
OMX_HOST_API void OMX_HostGetStats(OMX_HostStats* pStats);

// The name of the calling process's callback server (valid after OMX_Init).
OMX_HOST_API const char* OMX_HostCallbackServerName(void);

// Calls the firmware's "fxnExit" (the firmware's application task ends).
// 0, or a negative remote-command status.
OMX_HOST_API int32_t OMX_HostFirmwareExit(void);

}  // extern "C"
