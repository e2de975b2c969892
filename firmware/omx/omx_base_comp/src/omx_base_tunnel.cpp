// Tunnels between components are not part of this build yet: a tunnel
// request is answered OMX_ErrorNotImplemented, so no port is ever tunnelled
// and the state machine never needs a tunnel data I/O.
#define VKMM_OSAL_TRACE_FILE "omx_base_comp/src/omx_base_tunnel"

#include "omx_base_priv.h"

extern "C" {

OMX_ERRORTYPE OMX_BASE_ComponentTunnelRequest(OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE, OMX_U32,
                                              OMX_TUNNELSETUPTYPE*) {
    return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE OMX_BASE_CreateTunnelDio(OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE) {
    OMX_BASE_RETURNING("OMX_ErrorNotImplemented");
    return OMX_ErrorNotImplemented;
}

}  // extern "C"
