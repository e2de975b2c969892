// The tunnel-test components: sinks with one input port that write every
// buffer a tunnelled (or host) peer sends them to a file on the debug host
// and return it. "OMX.VK.CORVAN1.MISC.TTC" gets the frame-queue tunnel when
// its peer is a component of this firmware and writes "pt_output.bin";
// "OMX.NONVK.CORVAN1.MISC.TTC" always gets the standard tunnel and writes
// "st_output.bin". Files are opened through the C library's stdio, relative
// to the working directory of the board.
#pragma once

#include <stdio.h>

#include "omx_base.h"

extern "C" {

typedef struct OMX_TTC_ComPvt {
    OMX_BASE_ComPvt tBase;   // first: the base's private record
    FILE* pOutFile;
} OMX_TTC_ComPvt;

// Init entries of the component table.
OMX_ERRORTYPE OMX_TTC_ComponentInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_TTC_NonVkComponentInit(OMX_HANDLETYPE hComponent);

// The IL entries both variants install.
OMX_ERRORTYPE OMX_TTC_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_TTC_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_TTC_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig);
OMX_ERRORTYPE OMX_TTC_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig);
OMX_ERRORTYPE OMX_TTC_ComponentDeInit(OMX_HANDLETYPE hComponent);

// The hooks.
OMX_ERRORTYPE OMX_TTC_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam, OMX_PTR pCmdData);
OMX_ERRORTYPE OMX_TTC_DataNotify(OMX_HANDLETYPE hComponent);

// Frames written by every instance of both variants.
extern OMX_U32 gTTCFrameCount;

}  // extern "C"
