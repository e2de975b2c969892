// What the H.264 encoder's creation, command hook and data path share.
#pragma once

#include <string.h>

#include "omx_h264venc.h"
#include "vkmm_osal.h"

#define ENC_GRP VKMM_OSAL_TRACEGRP_VIDENC
#define ENC_OMX_GRP VKMM_OSAL_TRACEGRP_OMX

namespace h264venc {

// Version 1.1.0.0 of the component and 1.1.2.0 of the records it makes.
constexpr OMX_U32 kComponentVersion = 0x00000101u;
constexpr OMX_U32 kRecordVersion = 0x00020101u;
// The buffer-header record of one input slot or of the output of one call.
constexpr OMX_U32 kHeaderRecordSize = sizeof(OMX_DIO_HeaderCopy);
constexpr OMX_U32 kOutArgsSize = sizeof(VIDENC2_FrameOutArgs);
constexpr OMX_U32 kStatusSize = sizeof(H264ENC_Status);
constexpr OMX_U32 kDynSize = sizeof(H264ENC_DynParams);

inline OMX_H264VE_PVTTYPE* pvt_of(OMX_HANDLETYPE hComponent) {
    return static_cast<OMX_H264VE_PVTTYPE*>(static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate);
}

// "Failed check: <expr>" then "Returning error: <code>".
OMX_ERRORTYPE fail(const char* check, OMX_ERRORTYPE eError, const char* code);
inline OMX_ERRORTYPE bad_parameter(const char* check) {
    return fail(check, OMX_ErrorBadParameter, "OMX_ErrorBadParameter");
}
// nSize and both version bytes of a record.
OMX_ERRORTYPE check_record(const void* pStruct, OMX_U32 nExpected);

// One short hold of the component mutex.
void lock(OMX_H264VE_PVTTYPE* p);
void unlock(OMX_H264VE_PVTTYPE* p);

// A copy of the dynamic record taken in one hold of the mutex: what a
// codec call is given, so that a configuration call made meanwhile never
// reaches the codec half written.
void snapshot_dyn(OMX_H264VE_PVTTYPE* p, H264ENC_DynParams* pOut);

// bEndOfSequenceNal from the creation record's end-of-sequence mask.
void recompute_end_of_sequence(OMX_H264VE_PVTTYPE* p);
// The input slots and their header records, freed (all that exist).
void free_in_buffer_array(OMX_H264VE_PVTTYPE* p);
// Every flag that makes the next process call send the dynamic parameters
// and start the stream with fresh headers.
void restart_stream(OMX_H264VE_PVTTYPE* p, bool bGroupsToo);

// A control call that failed: the codec's refusal runs the report on the
// status word and gives its code, else the routine's own failure.
OMX_ERRORTYPE control_failed(OMX_H264VE_PVTTYPE* p, OMX_ERRORTYPE eRoutine, OMX_S32 nRetVal, bool bErrorLevel,
                             const char* cCall);

}  // namespace h264venc
