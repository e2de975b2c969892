// What the MPEG-4/H.263 encoder's creation, command hook, data path,
// parameters and configurations share.
#pragma once

#include "h264venc_internal.h"
#include "omx_mpeg4venc.h"
#include "videnc_command.h"

namespace mpeg4venc {

using h264venc::bad_parameter;
using h264venc::check_record;
using h264venc::fail;

constexpr OMX_U32 kIn = OMX_MPEG4VE_INPUT_PORT;
constexpr OMX_U32 kOut = OMX_MPEG4VE_OUTPUT_PORT;

inline OMX_MPEG4VE_PVTTYPE* pvt_of(OMX_HANDLETYPE hComponent) {
    return static_cast<OMX_MPEG4VE_PVTTYPE*>(static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate);
}
inline void lock(OMX_MPEG4VE_PVTTYPE* p) { videnc::lock(p); }
inline void unlock(OMX_MPEG4VE_PVTTYPE* p) { videnc::unlock(p); }

// A copy of the dynamic record taken in one hold of the mutex: what a
// codec call is given, so that a configuration call made meanwhile never
// reaches the codec half written.
inline void snapshot_dyn(OMX_MPEG4VE_PVTTYPE* p, MPEG4ENC_DynParams* pOut) {
    lock(p);
    *pOut = p->tVedEncDynParams;
    unlock(p);
}

// A control call's outcome: a codec result of -1 runs the report (trace
// at error level or at trace level before it), whose code is the result;
// without a result of -1 the routine's own error is. The failure traces
// follow any error.
OMX_ERRORTYPE control_outcome(OMX_MPEG4VE_PVTTYPE* p, OMX_ERRORTYPE eRoutine, OMX_S32 nRetVal, bool bAnyFailure,
                              bool bErrorLevel, const char* cCall);

// One codec control call on this component's codec and records.
OMX_ERRORTYPE codec_control(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p, OMX_U32 nCmd, OMX_S32* pRet);

// The creation record's slice words from the client's error tools, the
// output's coding and the frame size: resynchronisation markers every
// nResyncSpacing bytes for MPEG-4, a GOB header every nGOBHeaderInterval
// macroblock rows for H.263, none otherwise. Called under the mutex.
void fill_slice_coding(OMX_MPEG4VE_PVTTYPE* p);

// The largest bit rate the output frame area allows; 0 for no limit.
OMX_U32 max_bitrate(OMX_U32 nArea);

}  // namespace mpeg4venc

extern "C" {
OMX_ERRORTYPE _OMX_MPEG4VE_CodecControl(VIDENC2_Handle hCodec, OMX_U32 nCommand, void* dynParams, void* status,
                                        OMX_HANDLETYPE hComponent, OMX_S32* pRetVal);
OMX_ERRORTYPE _OMX_SetMPEG4EncCodecReady(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_SetMPEG4BufferDesc(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex);
OMX_ERRORTYPE _OMX_MPEG4VE_ReturnLockedInBuffers(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_SetMPEG4CodecDynamicParams(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_MPEG4VE_GetStatusAndUpdateParams(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE _OMX_MPEG4VE_GetFreeInBufIndex(OMX_HANDLETYPE hComponent, OMX_S32* pIndex);
OMX_ERRORTYPE _OMX_MPEG4VE_GetNumLockedInBuffers(OMX_HANDLETYPE hComponent, OMX_U32* pCount);
OMX_S32 _OMX_MPEG4VE_GetParqetContainer(OMX_U32 nAddress);
}
