// What the base's sources share: the trace forms of their failure lines and
// the look-ups of the base's records.
#pragma once

#include "omx_base.h"
#include "omx_base_dio_plugin.h"
#include "vkmm_osal.h"

#define OMX_BASE_FAILED(text) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Failed check: %s", text)
#define OMX_BASE_RETURNING(text) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Returning error: %s", text)
#define OMX_BASE_ERR(text) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "%s", text)
#define OMX_BASE_TRC(fmt, ...) VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_OMX, fmt __VA_OPT__(, ) __VA_ARGS__)

// Version 1.1.2.0 of every record the base creates.
#define OMX_BASE_VERSION 0x00020101u

static inline OMX_BASE_ComPvt* OMX_BASE_PvtOf(OMX_HANDLETYPE hComponent) {
    return static_cast<OMX_BASE_ComPvt*>(static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate);
}

static inline OMX_PTR OMX_BASE_AppData(OMX_HANDLETYPE hComponent) {
    return static_cast<OMX_COMPONENTTYPE*>(hComponent)->pApplicationPrivate;
}

// The client's EventHandler, when it has given one.
static inline OMX_ERRORTYPE OMX_BASE_ClientEvent(OMX_HANDLETYPE hComponent, OMX_EVENTTYPE eEvent, OMX_U32 nData1,
                                                 OMX_U32 nData2, OMX_PTR pEventData) {
    OMX_BASE_ComInt* pInt = OMX_BASE_PvtOf(hComponent)->pBaseComInt;
    if (pInt->tCbInfo.EventHandler == nullptr) return OMX_ErrorNone;
    return pInt->tCbInfo.EventHandler(hComponent, OMX_BASE_AppData(hComponent), eEvent, nData1, nData2, pEventData);
}

// A port index of the component (from nMinStartPortIndex, nNumPorts of them).
static inline bool OMX_BASE_PortValid(const OMX_BASE_ComPvt* pvt, OMX_U32 nPortIndex) {
    return nPortIndex - pvt->tDerToBase.nMinStartPortIndex < pvt->tDerToBase.nNumPorts;
}

static inline bool OMX_BASE_VersionOk(OMX_VERSIONTYPE v) {
    return v.s.nVersionMajor == 1 && v.s.nVersionMinor == 1;
}

// Closes and destroys a port's data I/O (its headers and buffers go with it).
extern "C" OMX_ERRORTYPE OMX_BASE_ClosePortDio(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex);
