// The two tunnel plug-ins ("OMX.DIO.STDTUNNEL", "OMX.DIO.PTFRAMEQ") are not
// part of this build yet: their registry rows answer OMX_ErrorNotImplemented,
// so a tunnelled port cannot get a data-I/O object.
#define VKMM_OSAL_TRACE_FILE "omx_base_dio_plugin/src/omx_base_dio_tunnels"

#include "omx_base_dio_plugin.h"
#include "omx_dio_trace.h"

extern "C" OMX_ERRORTYPE OMX_DIO_StdTunnel_Init(OMX_DIO_Handle, OMX_DIO_CreateParams*) {
    OMX_DIO_RETURNING("OMX_ErrorNotImplemented");
    return OMX_ErrorNotImplemented;
}

extern "C" OMX_ERRORTYPE OMX_DIO_FrameQTunnel_Init(OMX_DIO_Handle, OMX_DIO_CreateParams*) {
    OMX_DIO_RETURNING("OMX_ErrorNotImplemented");
    return OMX_ErrorNotImplemented;
}
