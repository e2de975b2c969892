// What the decoder's common part and its codec modules share: the private
// of a handle, the check traces, the record checks, word access to the
// codec records, and the allocation, release and geometry helpers that every
// module uses in the same way.
#pragma once

#include <string.h>

#include "omx_base_dio_plugin.h"
#include "omx_viddec.h"
#include "vkmm_osal.h"

#define VIDDEC_GRP VKMM_OSAL_TRACEGRP_VIDDEC
#define VIDDEC_OMX_GRP VKMM_OSAL_TRACEGRP_OMX

namespace viddec {

// Version 1.1.2.0 of the records the component makes.
constexpr OMX_U32 kRecordVersion = 0x00020101u;

inline OMX_VIDDEC_PVTTYPE* pvt_of(OMX_HANDLETYPE hComponent) {
    return static_cast<OMX_VIDDEC_PVTTYPE*>(static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate);
}

// "Failed check: <expr>" then "Returning error: <code>", in the component
// check group.
OMX_ERRORTYPE fail(const char* check, OMX_ERRORTYPE eError, const char* code);
inline OMX_ERRORTYPE bad_parameter(const char* check) {
    return fail(check, OMX_ErrorBadParameter, "OMX_ErrorBadParameter");
}
// nSize and both version bytes of a record.
OMX_ERRORTYPE check_record(const void* pStruct, OMX_U32 nExpected);

inline OMX_U32 align128(OMX_U32 x) { return (x + 127u) & ~127u; }
inline OMX_U32 align16(OMX_U32 x) { return (x + 15u) & ~15u; }

// The records of one module.
struct ModuleSizes {
    OMX_U32 nPrivate;      // 0: the module has no private record
    OMX_U32 nStatic, nDyn, nStatus, nInArgs, nOutArgs;
    bool bParenthesised;   // check texts in parentheses
};
// Allocates and zero-fills the private (when the module has one) and the five
// codec records in that order, stores them twice and writes the nSize of the
// in and out arguments. OMX_ErrorInsufficientResources at the first failure;
// what was allocated stays recorded.
OMX_ERRORTYPE alloc_module_records(OMX_VIDDEC_PVTTYPE* pPvt, const ModuleSizes& sizes);
// Frees what is there, clears the pointers and puts the common SetParameter
// and GetParameter back.
void release_module(OMX_HANDLETYPE hComponent);

// Installs a module's own pair of parameter functions.
void install_params(OMX_HANDLETYPE hComponent,
                    OMX_ERRORTYPE (*set)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR),
                    OMX_ERRORTYPE (*get)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR));

// The common words of the creation and dynamic parameters, by table row.
struct StaticCommon {
    OMX_S32 nSize, nMaxFrameRate, nMaxBitRate;
    bool bWriteDisplayDelay;
    OMX_S32 nDisplayDelay;
    OMX_S32 w11;
    bool bWrite12;
    OMX_S32 w12;
    OMX_S32 w15;  // metadata type of word 15
};
void write_static_common(void* pStatic, const StaticCommon& c);
// Dynamic parameters: nSize 48, word 4 as given, word 11 -1 unless left.
void write_dynamic(void* pDyn, OMX_S32 w4, bool bWord11);

// Output geometry: padded width and height, then size by the module's rule.
void fill_details(OMX_VIDDEC_OutBufDetails* d, OMX_U32 nPaddedWidth, OMX_U32 nPaddedHeight, bool bFloatSize,
                  OMX_U32 nCountMin, OMX_U32 nCountActual, OMX_U32 nWidthAlignment);

// The Loaded-or-port-disabled test of a module's SetParameter; a port index
// outside the two ports passes (the port rule refuses it later).
bool loaded_or_disabled(OMX_VIDDEC_PVTTYPE* pPvt, OMX_U32 nPortIndex);
inline bool port_valid(OMX_U32 nPortIndex) { return nPortIndex < OMX_VIDDEC_NUM_PORTS; }

inline bool missing_port(OMX_INDEXTYPE nIndex, const void* pStruct) {
    return OMX_BASE_NamesMissingPort((OMX_U32)nIndex, pStruct, OMX_VIDDEC_NUM_PORTS) == OMX_TRUE;
}

// The check "(hComponent != NULL) && (pParamStruct != NULL)".
inline bool args_missing(OMX_HANDLETYPE hComponent, OMX_PTR pParamStruct) {
    return hComponent == nullptr || pParamStruct == nullptr ||
           static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate == nullptr;
}

// A buffer-header record of the data path: the header copy, the extra-data
// mask and the six payloads in type order (four 24-byte picture-metadata
// records, the codec words, the coded size).
constexpr OMX_U32 kExtraDataBytes = 4 * 24 + 2 * 8;
OMX_DIO_DECLARE_HEADERCOPY(Record, kExtraDataBytes + 16);
inline OMX_DIO_HeaderCopy* dio(void* r) { return static_cast<OMX_DIO_HeaderCopy*>(r); }
inline OMX_BUFFERHEADERTYPE& hdr(void* r) { return static_cast<Record*>(r)->sHeader; }
// A zero-filled record, or NULL.
Record* new_record();

// The accelerator and its SL2 memory around one codec call: both acquired
// (what one of them got is released again when the other fails), then both
// released. OMX_ErrorInsufficientResources on a failure.
OMX_ERRORTYPE acquire_codec_resources(OMX_VIDDEC_PVTTYPE* p);
OMX_ERRORTYPE release_codec_resources(OMX_VIDDEC_PVTTYPE* p);

// Words of the codec records the common part reads, by the names it uses.
inline VIDDEC3_OutArgs* out_args(OMX_VIDDEC_PVTTYPE* p) { return p->pCommonOutArgs; }
inline MFI_VideoBufDesc& display_desc(OMX_VIDDEC_PVTTYPE* p) { return p->pCommonOutArgs->displayBufs.bufDesc[0]; }
// The metadata block of metadata type 0x100.
constexpr OMX_U32 kMetadataType = 0x100;
constexpr OMX_U32 kMetadataBlockSize = 0x644;

// One control command through OMX_VIDDEC_CodecControl with the decoder's
// records: a resource failure is traced as a failed check and returned, a
// codec refusal traces cRefused and gives OMX_ErrorInsufficientResources.
OMX_ERRORTYPE codec_control(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, OMX_U32 nCmd, const char* cRefused);

// The buffer-table row of a codec identity, or -1: only records the table
// holds are identities of this component.
int find_row(OMX_VIDDEC_PVTTYPE* p, OMX_S32 nId);
// Puts an output record back on the output queue (empty) and frees it.
void put_back_output(OMX_HANDLETYPE hComponent, void* pRec);

}  // namespace viddec
