// "MSP.CONF_MNG.CLIENT.OMX_BASE": the configuration client (kind 0) that
// keeps the OpenMAX base's port definitions and port settings in step with
// the camera's configuration. Opened with the component handle; its
// commands are those of every configuration client (attach, detach,
// validate, apply).
#pragma once
#include "OMX_Component.h"
#include "conf_mng.h"
#include "msp.h"
#include "omx_base.h"

extern "C" {

typedef struct CONF_MNG_CLIENT_OMX_BASE_OPEN {
    OMX_HANDLETYPE hComponent;
} CONF_MNG_CLIENT_OMX_BASE_OPEN;

MSP_ERROR_TYPE MSP_CONF_MNG_CLIENT_OMX_BASE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

// A port's buffer memory from its definition: one-dimensional contiguous
// memory (or heap memory without contiguous buffers), one buffer a header;
// on port 2, contiguous and uncompressed video in colour 6 or 27 is one
// two-dimensional 16-bit plane, 16 one 32-bit plane, 21 and 39 an 8-bit
// and a 16-bit plane (two buffers a header), each {frame height, width}.
void OMX_CAM_SetPortBufferType(OMX_BASE_PortProperties* pProps, const OMX_PARAM_PORTDEFINITIONTYPE* pDef);
// The buffer count, the buffer size and the domain's format block.
void OMX_CAM_CopyPortDefToProperties(OMX_PARAM_PORTDEFINITIONTYPE* pBase, const OMX_PARAM_PORTDEFINITIONTYPE* pDef);

}  // extern "C"
