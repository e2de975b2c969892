// The sample component: creation, parameters and configuration, the command
// and data hooks, and de-initialisation. Everything but creation, the
// parameter and configuration calls and de-initialisation runs in the
// component's own thread "Sample".
#define VKMM_OSAL_TRACE_FILE "omx_sample/src/omx_sample"

#include "omx_sample.h"

#include <string.h>

#include "kbx.h"
#include "vkmm_osal.h"

// Trace helpers: each one logs an error in the OMX trace group and nothing more, so the caller
// still has to return the code it names.
#define SAMPLE_GRP VKMM_OSAL_TRACEGRP_OMX
#define SAMPLE_FAILED(text) VKMM_OSAL_TRACE_ERR(SAMPLE_GRP, "Failed check: %s", text)
#define SAMPLE_RETURNING(text) VKMM_OSAL_TRACE_ERR(SAMPLE_GRP, "Returning error: %s", text)
// The text goes through "%s", so a percent sign inside it is printed as it stands and is not taken
// as a conversion.
#define SAMPLE_ERR(text) VKMM_OSAL_TRACE_ERR(SAMPLE_GRP, "%s", text)

// Runs of blanks inside the longer trace texts.
#define SAMPLE_BLANKS_35 "                                   "
// These runs rely on adjacent string literals being joined, so they can stand only beside other
// literals: 35 + 2 blanks here, 35 + 6 and 41 + 1 below.
#define SAMPLE_BLANKS_37 SAMPLE_BLANKS_35 "  "
#define SAMPLE_BLANKS_41 SAMPLE_BLANKS_35 "      "
#define SAMPLE_BLANKS_42 SAMPLE_BLANKS_41 " "

extern "C" {

// Volatile makes each read go to memory, so a word written from outside the program is seen. This
// switch is read at creation, where it resets the counters, and again on every pass of the data
// loop.
volatile OMX_U32 gSampleDupTest = 0;
// Read at creation, where it selects watermark 2, and again on each data call, where it turns the
// check on.
volatile OMX_U32 gSampleWatermarkTest = 0;
// Read only while a component is created: changing it later leaves the buffer counts and
// watermarks of existing instances as they were.
volatile OMX_U32 gSampleSingleBuffer = 0;
volatile OMX_U32 gSampleExpectedAttribute = OMX_SAMPLE_EXPECTED_ATTRIBUTE;
// Cleared at creation, and only when one of the two test switches is on. The clearing counts for
// all instances, because the word is shared.
volatile OMX_U32 gSampleCallCount = 0;
// While this is nonzero, gSampleDupHeader holds a duplicate that still has to be cancelled.
volatile OMX_U32 gSampleDupActive = 0;
// Static because the duplicate outlives the data call that made it: it is taken on the first pass
// and given back on the third, which may belong to a later call.
OMX_SAMPLE_HeaderCopy gSampleDupHeader;

}  // extern "C"

namespace {

// Version 1.1.2.0 of the records the component makes.
const OMX_U32 kRecordVersion = 0x00020101u;
// The data-I/O's warning for the waiting count of a port whose stream ended.
const OMX_ERRORTYPE kEosWarning = (OMX_ERRORTYPE)OMX_VK_WarningEosReceived;
// Bytes OMX_SAMPLE_CopyRows writes at most.
const OMX_U32 kCopyBudget = OMX_SAMPLE_OUTPUT_BUFFER_SIZE;
// Data bytes of the first attribute read: on purpose too few.
const OMX_U32 kFirstAttributeSize = 2;
// OMX_SAMPLE_GetExtensionIndex maps this name to OMX_VK_IndexParam2DBufferAllocDimension, which
// OMX_SAMPLE_GetParameter then answers itself. The setter has no case for that index and hands it
// to the base.
const char kExtension2DDimension[] = "OMX_VK_IndexParam2DBufferAllocDimension";

// The base's record is the first member of the private, so the one pointer in the handle serves
// both the base and the sample. The handle must not be null here; callers check it first.
OMX_SAMPLE_PVTTYPE* pvt_of(OMX_HANDLETYPE hComponent) {
    return static_cast<OMX_SAMPLE_PVTTYPE*>(static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate);
}

bool version_ok(OMX_VERSIONTYPE v) { return v.s.nVersionMajor == 1 && v.s.nVersionMinor == 1; }

// Returns the error it logs, so that an entry can trace and refuse in one statement.
OMX_ERRORTYPE bad_parameter(const char* check) {
    SAMPLE_FAILED(check);
    SAMPLE_RETURNING("OMX_ErrorBadParameter");
    return OMX_ErrorBadParameter;
}

// State gate of the parameter getter and both configuration entries. It gives OMX_ErrorNone in any
// state but Invalid, so callers go on only with that result.
OMX_ERRORTYPE not_in_invalid(OMX_SAMPLE_PVTTYPE* pSampleComPvt) {
    if (pSampleComPvt->tBase.tCurState != OMX_StateInvalid) return OMX_ErrorNone;
    SAMPLE_FAILED("pSampleComPvt->tCurState != OMX_StateInvalid");
    SAMPLE_RETURNING("OMX_ErrorIncorrectStateOperation");
    return OMX_ErrorIncorrectStateOperation;
}

// nSize and version of a record: both words lead every record.
OMX_ERRORTYPE check_record(const void* pStruct, OMX_U32 nExpected) {
    // The cast serves only to reach the two leading words; nothing behind them is read, so the
    // record may be of another type, such as the 2D allocation dimension.
    const auto* p = static_cast<const OMX_OTHER_PARAM_PORTFORMATTYPE*>(pStruct);
    // The size is compared before the version, so a record of the wrong size is refused whatever
    // version it carries.
    if (p->nSize != nExpected) {
        SAMPLE_ERR("Incorrect 'nSize' field. Returning OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    if (!version_ok(p->nVersion)) {
        SAMPLE_ERR("Version mismatch. Returning OMX_ErrorVersionMismatch");
        return OMX_ErrorVersionMismatch;
    }
    return OMX_ErrorNone;
}

// The checks of the other-domain port format, for the getter and the
// setter alike; *ppStored gets the port's record.
OMX_ERRORTYPE check_port_format(OMX_SAMPLE_PVTTYPE* pSampleComPvt, const OMX_OTHER_PARAM_PORTFORMATTYPE* p,
                                OMX_OTHER_PARAM_PORTFORMATTYPE** ppStored) {
    // Size and version come first: the port index and format index are read only from a record
    // that has the right layout.
    OMX_ERRORTYPE eError = check_record(p, sizeof(OMX_OTHER_PARAM_PORTFORMATTYPE));
    if (eError != OMX_ErrorNone) return eError;
    // This test also guards the array access below, as tPortFormat has just one entry for each of
    // the two ports.
    if (p->nPortIndex != OMX_SAMPLE_INPUT_PORT && p->nPortIndex != OMX_SAMPLE_OUTPUT_PORT) {
        SAMPLE_FAILED("(nPortIndex == OMX_SAMPLE_INPUT_PORT) || (nPortIndex == OMX_SAMPLE_OUTPUT_PORT)");
        SAMPLE_RETURNING("OMX_ErrorBadPortIndex");
        return OMX_ErrorBadPortIndex;
    }
    OMX_OTHER_PARAM_PORTFORMATTYPE* pStored = &pSampleComPvt->tPortFormat[p->nPortIndex];
    // The stored nIndex is the highest format a port offers. It starts at 0, so a client counting
    // upwards gets an answer for 0 and OMX_ErrorNoMore for 1. The setter passes the same test, so
    // it can't raise the stored value.
    if (p->nIndex > pStored->nIndex) return OMX_ErrorNoMore;
    *ppStored = pStored;
    return OMX_ErrorNone;
}

// A zero-filled block of the OS layer.
OMX_ERRORTYPE alloc_zeroed(void** pp, OMX_U32 nSize, const char* check) {
    *pp = VKMM_OSAL_Malloc(nSize, 1, 0, 0, nullptr);
    // On this path *pp is null. If the fill below fails instead, *pp keeps the block and the
    // caller still has to free it.
    if (*pp == nullptr) {
        SAMPLE_FAILED(check);
        return OMX_ErrorInsufficientResources;
    }
    if (VKMM_OSAL_Memset(*pp, 0, nSize) != VKMM_OSAL_ERR_NONE) {
        SAMPLE_FAILED("VKMM_OSAL_ERR_NONE == tStatus");
        return OMX_ErrorUndefined;
    }
    return OMX_ErrorNone;
}

// Typed front of alloc_zeroed; the local void pointer avoids treating a T** as a void**. The size
// is given apart from T because some callers want an array, such as the two plane records. *pp is
// set on failure too, so a block whose fill failed can still be found and released.
template <typename T>
OMX_ERRORTYPE alloc_record(T** pp, OMX_U32 nSize, const char* check) {
    void* p = nullptr;
    OMX_ERRORTYPE eError = alloc_zeroed(&p, nSize, check);
    *pp = static_cast<T*>(p);
    return eError;
}

// Lets the release paths run over records that were never allocated.
void free_if(void* p) {
    if (p != nullptr) VKMM_OSAL_Free(p);
}

// Everything the component allocated of its own, the private last.
void release_records(OMX_SAMPLE_PVTTYPE* pSampleComPvt) {
    // The private was zero-filled when it was made, so a pointer not yet set is null and this also
    // works after a creation that stopped halfway. The reference points into the private itself,
    // which is why the private has to be freed last.
    OMX_BASE_DerToBase& d = pSampleComPvt->tBase.tDerToBase;
    if (d.pPortProperties != nullptr) {
        for (OMX_U32 i = 0; i < OMX_SAMPLE_NUM_PORTS; ++i) {
            OMX_BASE_PortProperties* pProps = d.pPortProperties[i];
            // The pointer array is zero-filled, so an entry is null if creation failed before
            // reaching that port.
            if (pProps == nullptr) continue;
            // fill_der_to_base allocates plane records for the input port alone. They hang off the
            // port's properties and so must go before them.
            if (i == OMX_SAMPLE_INPUT_PORT) free_if(pProps->pBufParams);
            VKMM_OSAL_Free(pProps);
        }
        VKMM_OSAL_Free(d.pPortProperties);
    }
    free_if(d.pAudioPortParams);
    free_if(d.pVideoPortParams);
    free_if(d.pImagePortParams);
    free_if(d.pOtherPortParams);
    free_if(d.cComponentName);
    VKMM_OSAL_Free(pSampleComPvt);
}

OMX_ERRORTYPE make_port_params(OMX_PORT_PARAM_TYPE** pp, OMX_U32 nPorts) {
    // The record is stored straight into the caller's field, so after a failure release_records
    // finds whatever was allocated.
    OMX_ERRORTYPE eError = alloc_record(pp, sizeof(OMX_PORT_PARAM_TYPE), "pPortParams != NULL");
    if (eError != OMX_ErrorNone) return eError;
    (*pp)->nSize = sizeof(OMX_PORT_PARAM_TYPE);
    (*pp)->nVersion.nVersion = kRecordVersion;
    (*pp)->nPorts = nPorts;
    (*pp)->nStartPortNumber = 0;
    return OMX_ErrorNone;
}

// The private's records before the base is initialised.
OMX_ERRORTYPE fill_der_to_base(OMX_HANDLETYPE hComponent, OMX_SAMPLE_PVTTYPE* pSampleComPvt) {
    // Any early return below leaves the finished records in place; OMX_SAMPLE_ComponentInit frees
    // them through release_records.
    OMX_BASE_DerToBase& d = pSampleComPvt->tBase.tDerToBase;
    OMX_ERRORTYPE eError = alloc_record(&d.cComponentName, OMX_BASE_NAME_SIZE, "cComponentName != NULL");
    if (eError != OMX_ErrorNone) return eError;
    // The block is zero-filled and one byte is left out of the copy, so the name stays terminated
    // even if it had to be cut. The task name below depends on the same two facts.
    strncpy(d.cComponentName, OMX_SAMPLE_COMPONENT_NAME, OMX_BASE_NAME_SIZE - 1);
    d.nComponentVersion.s.nVersionMajor = 1;
    d.nComponentVersion.s.nVersionMinor = 1;
    d.nComponentVersion.s.nRevision = 0;
    d.nComponentVersion.s.nStep = 0;
    d.eContextType = OMX_BASE_CONTEXT_ACTIVE;
    strncpy(d.cTaskName, OMX_SAMPLE_TASK_NAME, sizeof d.cTaskName - 1);
    d.nStackSize = OMX_SAMPLE_STACK_SIZE;
    d.nPriority = OMX_SAMPLE_TASK_PRIORITY;
    d.nGroupID = 0;
    d.nGroupPriority = 0;
    // Both ports are announced through the audio record, as numbers 0 and 1; the video, image and
    // other domains announce none.
    if ((eError = make_port_params(&d.pAudioPortParams, OMX_SAMPLE_NUM_PORTS)) != OMX_ErrorNone) return eError;
    if ((eError = make_port_params(&d.pVideoPortParams, 0)) != OMX_ErrorNone) return eError;
    if ((eError = make_port_params(&d.pImagePortParams, 0)) != OMX_ErrorNone) return eError;
    if ((eError = make_port_params(&d.pOtherPortParams, 0)) != OMX_ErrorNone) return eError;
    d.nNumPorts = OMX_SAMPLE_NUM_PORTS;
    d.nMinStartPortIndex = 0;
    d.hDefaultHeap = nullptr;

    // An array of pointers, one per port, each filled in by the loop below. Being zeroed, it lets
    // release_records tell the filled entries from the rest.
    eError = alloc_record(&d.pPortProperties, OMX_SAMPLE_NUM_PORTS * sizeof(OMX_PTR),
                          "pSampleComPvt->tDerToBase.pPortProperties != NULL");
    if (eError != OMX_ErrorNone) return eError;
    for (OMX_U32 i = 0; i < OMX_SAMPLE_NUM_PORTS; ++i) {
        eError = alloc_record(&d.pPortProperties[i], sizeof(OMX_BASE_PortProperties),
                              "pSampleComPvt->tDerToBase.pPortProperties[i] != NULL");
        if (eError != OMX_ErrorNone) return eError;
    }
    // Must come after both property records exist and before the sample's own settings, which
    // would otherwise be overwritten by the defaults. It gets nothing but the handle, so the
    // private must already be installed there.
    OMX_BASE_SetDefaultPortProperties(hComponent);

    OMX_BASE_PortProperties* pIn = d.pPortProperties[OMX_SAMPLE_INPUT_PORT];
    OMX_BASE_PortProperties* pOut = d.pPortProperties[OMX_SAMPLE_OUTPUT_PORT];
    // The input is described as two planes. Entry 0 is luma, 4 rows of 8 one-byte elements, 16384
    // bytes apart; entry 1 is chroma, 2 rows of 4 two-byte elements, 32768 bytes apart. A row
    // therefore holds 8 bytes in either plane, the width OMX_SAMPLE_CopyRows works with.
    pIn->eMemoryType = OMX_BASE_MEMORY_2D;
    pIn->nNumBufParams = 2;
    eError = alloc_record(&pIn->pBufParams, 2 * sizeof(OMX_BASE_BufParams), "pBufParams != NULL");
    if (eError != OMX_ErrorNone) return eError;
    pIn->pBufParams[0].nHeight = OMX_SAMPLE_LUMA_HEIGHT;
    pIn->pBufParams[0].nWidth = OMX_SAMPLE_LUMA_WIDTH;
    pIn->pBufParams[0].nStride = OMX_SAMPLE_LUMA_PITCH;
    pIn->pBufParams[0].eElementType = OMX_BASE_ELEMENT_8BIT;
    pIn->pBufParams[1].nHeight = OMX_SAMPLE_CHROMA_HEIGHT;
    pIn->pBufParams[1].nWidth = OMX_SAMPLE_CHROMA_WIDTH;
    pIn->pBufParams[1].nStride = OMX_SAMPLE_CHROMA_PITCH;
    pIn->pBufParams[1].eElementType = OMX_BASE_ELEMENT_16BIT;
    pOut->eMemoryType = OMX_BASE_MEMORY_1D;
    // Without either switch the watermarks keep the values the default call gave them.
    if (gSampleSingleBuffer || gSampleWatermarkTest) {
        pIn->nWatermark = 2;
        pOut->nWatermark = 2;
    }
    // The data hook runs only when every enabled port holds its watermark.
    d.bNotifyAnyPort = 0;
    // Both hooks are set before OMX_BASE_ComponentInit runs, as part of the record the base is
    // initialised from.
    d.fpCommandHook = OMX_SAMPLE_CommandNotify;
    d.fpDataHook = OMX_SAMPLE_DataNotify;
    return OMX_ErrorNone;
}

// The port definitions and port-format records, once the base is there.
void fill_ports(OMX_SAMPLE_PVTTYPE* pSampleComPvt) {
    // Actual and minimum count get the same number on both ports: 2 normally, 1 with the
    // single-buffer switch.
    const OMX_U32 nCount = gSampleSingleBuffer ? 1 : OMX_SAMPLE_BUFFER_COUNT;
    for (OMX_U32 i = 0; i < OMX_SAMPLE_NUM_PORTS; ++i) {
        // pPortdefs belongs to the base, so this may run only after OMX_BASE_ComponentInit has
        // succeeded.
        OMX_PARAM_PORTDEFINITIONTYPE* pDef = pSampleComPvt->tBase.pPortdefs[i];
        pDef->nPortIndex = i;
        pDef->eDir = i == OMX_SAMPLE_INPUT_PORT ? OMX_DirInput : OMX_DirOutput;
        pDef->nBufferCountActual = nCount;
        pDef->nBufferCountMin = nCount;
        pDef->nBufferSize = i == OMX_SAMPLE_INPUT_PORT ? OMX_SAMPLE_INPUT_BUFFER_SIZE : OMX_SAMPLE_OUTPUT_BUFFER_SIZE;
        pDef->bEnabled = OMX_TRUE;
        pDef->eDomain = OMX_PortDomainMax;

        OMX_OTHER_PARAM_PORTFORMATTYPE* pFormat = &pSampleComPvt->tPortFormat[i];
        pFormat->nSize = sizeof(OMX_OTHER_PARAM_PORTFORMATTYPE);
        pFormat->nVersion.nVersion = kRecordVersion;
        pFormat->nPortIndex = i;
        // Index 0 is the one format each port offers; check_port_format measures requests against
        // it.
        pFormat->nIndex = 0;
        pFormat->eFormat = (OMX_OTHER_FORMATTYPE)0;
    }
}

// Waiting buffers of a port; a disabled port counts none.
OMX_ERRORTYPE waiting(OMX_HANDLETYPE hComponent, OMX_U32 nPort, OMX_U32* pCount) {
    // The count is zeroed first, so a disabled port gives 0 with no error and the data loop, which
    // needs a buffer on both sides, does not start.
    OMX_SAMPLE_PVTTYPE* pSampleComPvt = pvt_of(hComponent);
    *pCount = 0;
    if (!pSampleComPvt->tBase.pPortdefs[nPort]->bEnabled) return OMX_ErrorNone;
    OMX_ERRORTYPE eError = pSampleComPvt->tBase.fpDioGetCount(hComponent, nPort, pCount);
    // End of stream is not a failure here: the count delivered with the warning is used, so that
    // buffers still waiting get processed.
    return eError == kEosWarning ? OMX_ErrorNone : eError;
}

// Reads both ports for the data loop. The output is not asked if the input failed, and the caller
// should use neither count after an error.
OMX_ERRORTYPE read_counts(OMX_HANDLETYPE hComponent, OMX_U32* pIn, OMX_U32* pOut) {
    OMX_ERRORTYPE eError = waiting(hComponent, OMX_SAMPLE_INPUT_PORT, pIn);
    if (eError == OMX_ErrorNone) eError = waiting(hComponent, OMX_SAMPLE_OUTPUT_PORT, pOut);
    if (eError != OMX_ErrorNone) {
        SAMPLE_FAILED("eError == OMX_ErrorNone");
        SAMPLE_RETURNING("eError");
    }
    return eError;
}

// The first data call of the watermark test: a port that holds buffers must
// hold at least its watermark of them, or the firmware ends.
void watermark_check(OMX_SAMPLE_PVTTYPE* pSampleComPvt, OMX_U32 nIn, OMX_U32 nOut) {
    OMX_BASE_PortProperties** pProps = pSampleComPvt->tBase.tDerToBase.pPortProperties;
    bool bFailed = false;
    // With a watermark of 2, a count of 1 fails, while 0 and 2 pass.
    if (nIn != 0 && nIn < pProps[OMX_SAMPLE_INPUT_PORT]->nWatermark) {
        VKMM_OSAL_TRACE_ERR(SAMPLE_GRP, "Watermark test failed. Buffer cnt on i/p port = %d", (int)nIn);
        bFailed = true;
    } else {
        VKMM_OSAL_TRACE_TRC(SAMPLE_GRP, "Watermark test successful on i/p port");
    }
    if (nOut != 0 && nOut < pProps[OMX_SAMPLE_OUTPUT_PORT]->nWatermark) {
        VKMM_OSAL_TRACE_ERR(SAMPLE_GRP, "Watermark test failed. Buffer cnt on o/p port = %d", (int)nOut);
        bFailed = true;
    } else {
        VKMM_OSAL_TRACE_TRC(SAMPLE_GRP, "Watermark test successful on o/p port");
    }
    // The exit waits until both ports have been judged, so a run that fails on both leaves both
    // messages in the trace.
    if (bFailed) Kbx_Exit(0);
}

// A codec-configuration buffer waits at the head of the input: its attribute
// is read through the data-I/O control, first into an area that is too
// small (which must be refused with the needed size), then into one of that
// size; its first word must be the expected one.
OMX_ERRORTYPE attribute_check(OMX_HANDLETYPE hComponent) {
    OMX_SAMPLE_PVTTYPE* pSampleComPvt = pvt_of(hComponent);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    // The descriptor carries the size in both directions: it tells the data-I/O how much room
    // there is, and the refusal brings back how much is needed.
    OMX_DIO_AttrDesc* pAttrDesc = static_cast<OMX_DIO_AttrDesc*>(VKMM_OSAL_Malloc(sizeof *pAttrDesc, 1, 0, 0, nullptr));
    if (pAttrDesc == nullptr) {
        SAMPLE_FAILED("pAttrDesc != NULL");
        return OMX_ErrorInsufficientResources;
    }
    // Two bytes can't hold the one word that is compared later, so this first read is meant to be
    // refused.
    pAttrDesc->nAttributeSize = kFirstAttributeSize;
    pAttrDesc->pAttributeData = VKMM_OSAL_Malloc(kFirstAttributeSize, 1, 0, 0, nullptr);
    if (pAttrDesc->pAttributeData == nullptr) {
        SAMPLE_FAILED("pAttrDesc->pAttributeData != NULL");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }
    eError = pSampleComPvt->tBase.fpDioControl(hComponent, OMX_SAMPLE_INPUT_PORT, OMX_DIO_CtrlCmd_GetCtrlAttribute,
                                               pAttrDesc);
    // Any other result fails the test, plain success included, because the point of the first read
    // is the refusal itself.
    if (eError != (OMX_ERRORTYPE)OMX_VK_WarningInsufficientAttributeSize) {
        SAMPLE_ERR("Codec config test failed because" SAMPLE_BLANKS_35 "Insufficient Size warning not returned when"
                   SAMPLE_BLANKS_35 "allocating attr data with insufficient size");
        eError = OMX_ErrorUndefined;
        goto EXIT;
    }
    {
        // The small area is done with; nAttributeSize now holds the needed size. The block around
        // this keeps nRoom out of the function's scope, since C++ does not let the gotos above
        // jump past its initialisation to EXIT.
        VKMM_OSAL_Free(pAttrDesc->pAttributeData);
        // At least one word: the check reads the first.
        const OMX_U32 nRoom = pAttrDesc->nAttributeSize < sizeof(OMX_U32) ? sizeof(OMX_U32) : pAttrDesc->nAttributeSize;
        pAttrDesc->pAttributeData = VKMM_OSAL_Malloc(nRoom, 1, 0, 0, nullptr);
        if (pAttrDesc->pAttributeData == nullptr) {
            SAMPLE_FAILED("pAttrDesc->pAttributeData != NULL");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
        // Zeroing covers the case where the room was rounded up: for a needed size of 3 the area
        // is 4 bytes, and the last one reads as 0. nAttributeSize itself stays at 3, so the
        // data-I/O is told the size it asked for.
        memset(pAttrDesc->pAttributeData, 0, nRoom);
    }
    eError = pSampleComPvt->tBase.fpDioControl(hComponent, OMX_SAMPLE_INPUT_PORT, OMX_DIO_CtrlCmd_GetCtrlAttribute,
                                               pAttrDesc);
    if (eError != OMX_ErrorNone) {
        VKMM_OSAL_TRACE_DEP_ERR(SAMPLE_GRP, "Codec config test failed because DIO" SAMPLE_BLANKS_37
                                "Control returned error = 0x%x", (unsigned)eError);
        goto EXIT;
    }
    {
        OMX_U32 nWord;
        // Copied out bytewise, so the comparison needs no assumption about the type or alignment
        // of the attribute area.
        memcpy(&nWord, pAttrDesc->pAttributeData, sizeof nWord);
        if (nWord == gSampleExpectedAttribute) {
            VKMM_OSAL_TRACE_DEP_INF(SAMPLE_GRP, "SUCCESS! Correct attribute received by" SAMPLE_BLANKS_42
                                    "sample component");
        } else {
            SAMPLE_ERR("Codec config test failed because" SAMPLE_BLANKS_41 "expected attribute not received");
            eError = OMX_ErrorUndefined;
        }
    }

// Common way out, for success too. The data pointer is null if its allocation failed, hence the
// test before it is freed; the descriptor exists on every path that gets here.
EXIT:
    free_if(pAttrDesc->pAttributeData);
    VKMM_OSAL_Free(pAttrDesc);
    return eError;
}

// Marks: a pending MarkBuffer goes onto this input; a mark aimed at this
// component is reported, any other travels on with the output.
void apply_marks(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pIn, OMX_BUFFERHEADERTYPE* pOut) {
    OMX_SAMPLE_PVTTYPE* pSampleComPvt = pvt_of(hComponent);
    // Handled before the target test below, so a mark that has just been attached is reported or
    // forwarded in the same pass.
    if (pSampleComPvt->tBase.pPendingMark != nullptr) {
        // The mark record is the base's copy, freed by the completion
        // report: it is read first.
        const auto* pMark = static_cast<const OMX_MARKTYPE*>(pSampleComPvt->tBase.pPendingMark);
        // Target and data are copied into the header first, and the report takes its data from
        // there, because the mark record does not survive the report.
        pIn->hMarkTargetComponent = pMark->hMarkTargetComponent;
        pIn->pMarkData = pMark->pMarkData;
        pSampleComPvt->tBase.pPendingMark = nullptr;
        pSampleComPvt->tBase.fpEventReport(hComponent, OMX_EventCmdComplete, OMX_CommandMarkBuffer,
                                           OMX_SAMPLE_INPUT_PORT, pIn->pMarkData);
    }
    // An unmarked input has a null target and takes the else branch, which clears the output's
    // mark fields as well, so no stale mark goes out with the picture.
    if (pIn->hMarkTargetComponent == hComponent) {
        pSampleComPvt->tBase.fpEventReport(hComponent, OMX_EventMark, 0, 0, pIn->pMarkData);
    } else {
        pOut->hMarkTargetComponent = pIn->hMarkTargetComponent;
        pOut->pMarkData = pIn->pMarkData;
    }
    // The input goes back to its supplier without the mark, which has by now been reported or
    // moved to the output.
    pIn->hMarkTargetComponent = nullptr;
    pIn->pMarkData = nullptr;
}

// One picture: four luma rows, then two chroma rows, 48 bytes.
void pack_picture(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pIn, OMX_BUFFERHEADERTYPE* pOut) {
    // Source rows at 0, 16384, 32768 and 49152 land at 0, 8, 16 and 24 of the output. The two
    // chroma rows follow at 32 and 40, which ends the picture at byte 48.
    OMX_SAMPLE_CopyRows(pOut->pBuffer, pIn->pBuffer, OMX_SAMPLE_LUMA_HEIGHT, OMX_SAMPLE_LUMA_PITCH);
    OMX_PTR pChroma = nullptr;
    // The chroma address comes from the base, as the second plane does not follow from the luma
    // pointer. The pointer is tested as well as the result, so a success without an address is
    // treated as no chroma.
    if (OMX_BASE_GetUVBuffer(hComponent, OMX_SAMPLE_INPUT_PORT, pIn, &pChroma) == OMX_ErrorNone &&
        pChroma != nullptr) {
        OMX_SAMPLE_CopyRows(pOut->pBuffer + OMX_SAMPLE_CHROMA_OFFSET, static_cast<const OMX_U8*>(pChroma),
                            OMX_SAMPLE_CHROMA_HEIGHT, OMX_SAMPLE_CHROMA_PITCH);
    } else {
        // A client's own input memory has no chroma plane.
        memset(pOut->pBuffer + OMX_SAMPLE_CHROMA_OFFSET, 0,
               OMX_SAMPLE_OUTPUT_BUFFER_SIZE - OMX_SAMPLE_CHROMA_OFFSET);
    }
    // Set on both paths: a picture without chroma is still a full 48 bytes, the last 16 of them
    // zero.
    pOut->nFilledLen = OMX_SAMPLE_OUTPUT_BUFFER_SIZE;
}

}  // namespace

extern "C" {

void OMX_SAMPLE_CopyRows(OMX_U8* pDst, const OMX_U8* pSrc, OMX_U32 nRows, OMX_U32 nSrcPitch) {
    // The budget belongs to one call and counts from pDst, not from the start of the output
    // buffer. A caller that starts at an offset must limit nRows itself, as pack_picture does with
    // 2 rows at offset 32.
    OMX_U32 nLeft = kCopyBudget;
    for (OMX_U32 r = 0; r < nRows && nLeft > 0; ++r) {
        // The budget is six full rows, so a request for 7 rows stops after the sixth. A shortened
        // row would come up only if the budget were no multiple of 8.
        const OMX_U32 n = nLeft < OMX_SAMPLE_ROW_BYTES ? nLeft : OMX_SAMPLE_ROW_BYTES;
        memcpy(pDst, pSrc, n);
        nLeft -= n;
        pDst += OMX_SAMPLE_ROW_BYTES;
        pSrc += nSrcPitch;
    }
}

// Creation runs in a fixed order: check the handle, install a zeroed private, fill the part the
// base reads, initialise the base, then replace entries and fill the port records the base has
// made. Until the private exists, errors return directly; after that they go through EXIT, which
// undoes the sample's part.
OMX_ERRORTYPE OMX_SAMPLE_ComponentInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    if (pHandle->nSize != sizeof(OMX_COMPONENTTYPE)) {
        SAMPLE_ERR("Incorrect 'nSize' field. Returning OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    if (!version_ok(pHandle->nVersion)) {
        SAMPLE_ERR("Version mismatch. Returning OMX_ErrorVersionMismatch");
        return OMX_ErrorVersionMismatch;
    }

    OMX_SAMPLE_PVTTYPE* pSampleComPvt = nullptr;
    OMX_ERRORTYPE eError = alloc_record(&pSampleComPvt, sizeof(OMX_SAMPLE_PVTTYPE), "pSampleComPvt != NULL");
    // The pointer is tested before the error code: with no block there is nothing to install,
    // whereas a block whose fill failed is still owned and is freed at EXIT.
    if (pSampleComPvt == nullptr) goto EXIT;
    pHandle->pComponentPrivate = pSampleComPvt;
    if (eError != OMX_ErrorNone) goto EXIT;
    // Starts a test run afresh, so that the first data call or pass sees a count of 0. A second
    // instance created during a test restarts it for the first one too.
    if (gSampleDupTest || gSampleWatermarkTest) {
        gSampleCallCount = 0;
        gSampleDupActive = 0;
    }
    eError = fill_der_to_base(hComponent, pSampleComPvt);
    if (eError != OMX_ErrorNone) goto EXIT;

    eError = OMX_BASE_ComponentInit(hComponent);
    if (eError != OMX_ErrorNone) {
        SAMPLE_FAILED("eError == OMX_ErrorNone");
        SAMPLE_RETURNING("eError");
        goto EXIT;
    }
    // These replace the handle's entries only after the base came up; the sample's versions pass
    // whatever they don't handle themselves on to the base.
    pHandle->GetParameter = OMX_SAMPLE_GetParameter;
    pHandle->SetParameter = OMX_SAMPLE_SetParameter;
    pHandle->GetConfig = OMX_SAMPLE_GetConfig;
    pHandle->SetConfig = OMX_SAMPLE_SetConfig;
    pHandle->GetExtensionIndex = OMX_SAMPLE_GetExtensionIndex;
    pHandle->ComponentDeInit = OMX_SAMPLE_ComponentDeInit;
    fill_ports(pSampleComPvt);
    return OMX_ErrorNone;

// Reached on failure only. The private pointer in the handle is cleared after the release, so that
// no later call finds freed memory through it.
EXIT:
    if (eError == OMX_ErrorInsufficientResources) SAMPLE_ERR(" Component Initialization Failed...! ");
    // The base released its own records when its initialisation failed.
    if (pSampleComPvt != nullptr) release_records(pSampleComPvt);
    pHandle->pComponentPrivate = nullptr;
    return eError;
}

OMX_ERRORTYPE OMX_SAMPLE_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (hComponent == nullptr || pParamStruct == nullptr)
        return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    OMX_SAMPLE_PVTTYPE* pSampleComPvt = pvt_of(hComponent);
    OMX_ERRORTYPE eError = not_in_invalid(pSampleComPvt);
    if (eError != OMX_ErrorNone) return eError;

    // The record doubles as request and answer: port and format index are read from it, then the
    // whole stored record is copied over it. After an error it is left as the client sent it.
    if (nParamIndex == OMX_IndexParamOtherPortFormat) {
        auto* p = static_cast<OMX_OTHER_PARAM_PORTFORMATTYPE*>(pParamStruct);
        OMX_OTHER_PARAM_PORTFORMATTYPE* pStored = nullptr;
        eError = check_port_format(pSampleComPvt, p, &pStored);
        if (eError == OMX_ErrorNone) *p = *pStored;
        return eError;
    }
    if (nParamIndex == OMX_VK_IndexParam2DBufferAllocDimension) {
        auto* p = static_cast<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION*>(pParamStruct);
        eError = check_record(p, sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION));
        if (eError != OMX_ErrorNone) return eError;
        // For the input the luma plane alone is reported, 8 by 4; for the output, its
        // one-dimensional buffer counts as a single row of 48 bytes.
        if (p->nPortIndex == OMX_SAMPLE_INPUT_PORT) {
            const OMX_BASE_BufParams& luma =
                pSampleComPvt->tBase.tDerToBase.pPortProperties[OMX_SAMPLE_INPUT_PORT]->pBufParams[0];
            p->nWidth = luma.nWidth;
            p->nHeight = luma.nHeight;
        } else if (p->nPortIndex == OMX_SAMPLE_OUTPUT_PORT) {
            p->nWidth = OMX_SAMPLE_OUTPUT_BUFFER_SIZE;
            p->nHeight = 1;
        } else {
            SAMPLE_FAILED("(nPortIndex == OMX_SAMPLE_INPUT_PORT) || (nPortIndex == OMX_SAMPLE_OUTPUT_PORT)");
            SAMPLE_RETURNING("OMX_ErrorBadPortIndex");
            return OMX_ErrorBadPortIndex;
        }
        return OMX_ErrorNone;
    }
    return OMX_BASE_GetParameter(hComponent, nParamIndex, pParamStruct);
}

OMX_ERRORTYPE OMX_SAMPLE_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (hComponent == nullptr || pParamStruct == nullptr)
        return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    OMX_SAMPLE_PVTTYPE* pSampleComPvt = pvt_of(hComponent);
    // Parameters may change in Loaded only. The buffer supplier is let through in any state, and
    // what becomes of it is then decided by the base.
    if (!(pSampleComPvt->tBase.tCurState == OMX_StateLoaded || nParamIndex == OMX_IndexParamCompBufferSupplier)) {
        SAMPLE_FAILED("(pSampleComPvt->tCurState == OMX_StateLoaded) || "
                      "(nParamIndex == OMX_IndexParamCompBufferSupplier)");
        SAMPLE_RETURNING("OMX_ErrorIncorrectStateOperation");
        return OMX_ErrorIncorrectStateOperation;
    }
    if (nParamIndex == OMX_IndexParamOtherPortFormat) {
        auto* p = static_cast<OMX_OTHER_PARAM_PORTFORMATTYPE*>(pParamStruct);
        OMX_OTHER_PARAM_PORTFORMATTYPE* pStored = nullptr;
        OMX_ERRORTYPE eError = check_port_format(pSampleComPvt, p, &pStored);
        // The whole record is replaced, and later gets return it. Its size, version and port index
        // have just been checked, so the stored record stays valid for its port.
        if (eError == OMX_ErrorNone) *pStored = *p;
        return eError;
    }
    return OMX_BASE_SetParameter(hComponent, nParamIndex, pParamStruct);
}

OMX_ERRORTYPE OMX_SAMPLE_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfigStruct) {
    if (hComponent == nullptr || pConfigStruct == nullptr)
        return bad_parameter("(hComponent != NULL) && (pComponentConfigStructure != NULL)");
    OMX_ERRORTYPE eError = not_in_invalid(pvt_of(hComponent));
    if (eError != OMX_ErrorNone) return eError;
    // Accepted without touching the structure: the sample keeps no power setting, so a get leaves
    // the client's values as they were.
    if (nIndex == OMX_IndexConfigOtherPower) return OMX_ErrorNone;
    return OMX_BASE_GetConfig(hComponent, nIndex, pConfigStruct);
}

OMX_ERRORTYPE OMX_SAMPLE_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfigStruct) {
    if (hComponent == nullptr || pConfigStruct == nullptr)
        return bad_parameter("(hComponent != NULL) && (pComponentConfigStructure != NULL)");
    OMX_ERRORTYPE eError = not_in_invalid(pvt_of(hComponent));
    if (eError != OMX_ErrorNone) return eError;
    // Accepted and dropped; nothing is stored that a later get could return.
    if (nIndex == OMX_IndexConfigOtherPower) return OMX_ErrorNone;
    return OMX_BASE_SetConfig(hComponent, nIndex, pConfigStruct);
}

OMX_ERRORTYPE OMX_SAMPLE_GetExtensionIndex(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName,
                                           OMX_INDEXTYPE* pIndexType) {
    if (hComponent == nullptr || cParameterName == nullptr || pIndexType == nullptr)
        return bad_parameter("(hComponent != NULL) && (cParameterName != NULL) && (pIndexType != NULL)");
    // Looks at no more than OMX_BASE_NAME_SIZE bytes and refuses a name with no end inside them,
    // so the strcmp below works on a terminated string.
    if (strnlen(cParameterName, OMX_BASE_NAME_SIZE) >= OMX_BASE_NAME_SIZE)
        return bad_parameter("(strlen(cParameterName) < 128)");
    // The known name is answered before the state is looked at, so it can be resolved even in
    // Invalid; the state only decides which error an unknown name gets.
    if (strcmp(cParameterName, kExtension2DDimension) == 0) {
        *pIndexType = OMX_VK_IndexParam2DBufferAllocDimension;
        return OMX_ErrorNone;
    }
    if (pvt_of(hComponent)->tBase.tCurState == OMX_StateInvalid) {
        SAMPLE_FAILED("pSampleComPvt->tCurState != OMX_StateInvalid");
        SAMPLE_RETURNING("OMX_ErrorInvalidState");
        return OMX_ErrorInvalidState;
    }
    return OMX_ErrorUnsupportedIndex;
}

OMX_ERRORTYPE OMX_SAMPLE_ComponentDeInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    // Fetched before the base is taken down and kept in a local, because the release below still
    // needs it.
    OMX_SAMPLE_PVTTYPE* pSampleComPvt = pvt_of(hComponent);
    if (pSampleComPvt == nullptr) return bad_parameter("pSampleComPvt != NULL");
    OMX_ERRORTYPE eError = OMX_BASE_ComponentDeinit(hComponent);
    // If the base refuses, nothing of the sample's is freed and the private stays installed, since
    // the base's record lives inside it.
    if (eError != OMX_ErrorNone) {
        SAMPLE_FAILED("eError == OMX_ErrorNone");
        SAMPLE_RETURNING("eError");
        return eError;
    }
    release_records(pSampleComPvt);
    static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate = nullptr;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_SAMPLE_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                       OMX_PTR pCmdData) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    OMX_SAMPLE_PVTTYPE* pSampleComPvt = pvt_of(hComponent);
    // The only command whose completion is put off. The pointer is parked in the base's record,
    // and apply_marks reports the completion when the next picture is processed.
    if (Cmd == OMX_CommandMarkBuffer) {
        // Completed when the next input carries it.
        pSampleComPvt->tBase.pPendingMark = pCmdData;
        return OMX_ErrorNone;
    }
    // The sample has no work of its own for the other commands, so they are reported complete at
    // once, with the command's own parameter.
    return pSampleComPvt->tBase.fpEventReport(hComponent, OMX_EventCmdComplete, Cmd, nParam, nullptr);
}

OMX_ERRORTYPE OMX_SAMPLE_DataNotify(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    OMX_SAMPLE_PVTTYPE* pSampleComPvt = pvt_of(hComponent);
    OMX_BASE_ComPvt& base = pSampleComPvt->tBase;
    // In any other state nothing is dequeued and the buffers stay where they are.
    if (base.tCurState != OMX_StateExecuting) return OMX_ErrorNone;

    OMX_U32 nIn = 0, nOut = 0;
    OMX_ERRORTYPE eError = read_counts(hComponent, &nIn, &nOut);
    if (eError != OMX_ErrorNone) return eError;
    if (gSampleWatermarkTest) {
        // The counts judged here were taken before any buffer was dequeued in this call; taking
        // them later would make a correct watermark look too low.
        if (gSampleCallCount == 0) watermark_check(pSampleComPvt, nIn, nOut);
        gSampleCallCount = gSampleCallCount + 1;
    }

    // One pass turns one input into one output. The trigger test comes before any dequeue, so
    // leaving the loop here never strands a header. The counts are read again at the end of each
    // pass, so buffers that arrive meanwhile are served in the same call.
    while (nIn > 0 && nOut > 0 && !OMX_BASE_TriggerDataNotify(hComponent)) {
        // Fresh zeroed copies for each pass. They live on the stack, so each dequeued header must
        // be sent or cancelled before the pass is over.
        OMX_SAMPLE_HeaderCopy tIn, tOut;
        memset(&tIn, 0, sizeof tIn);
        memset(&tOut, 0, sizeof tOut);
        auto* pInCopy = reinterpret_cast<OMX_DIO_HeaderCopy*>(&tIn);
        auto* pOutCopy = reinterpret_cast<OMX_DIO_HeaderCopy*>(&tOut);

        eError = base.fpDioDequeue(hComponent, OMX_SAMPLE_INPUT_PORT, pInCopy);
        // Not an error: a codec-configuration buffer is at the head. No output has been taken yet,
        // so once the attribute is checked the pass is simply dropped, the counts are read anew
        // and the loop starts over.
        if (eError == (OMX_ERRORTYPE)OMX_VK_WarningAttributePending) {
            eError = attribute_check(hComponent);
            if (eError != OMX_ErrorNone) return eError;
            if ((eError = read_counts(hComponent, &nIn, &nOut)) != OMX_ErrorNone) return eError;
            continue;
        }
        if (eError != OMX_ErrorNone) {
            SAMPLE_FAILED("eError == OMX_ErrorNone");
            SAMPLE_RETURNING("eError");
            return eError;
        }
        // The output is taken second, so this is the one point where an input is held without its
        // partner and must be handed back on failure.
        eError = base.fpDioDequeue(hComponent, OMX_SAMPLE_OUTPUT_PORT, pOutCopy);
        if (eError != OMX_ErrorNone) {
            // The input waits for the next output.
            base.fpDioCancel(hComponent, OMX_SAMPLE_INPUT_PORT, pInCopy);
            SAMPLE_FAILED("eError == OMX_ErrorNone");
            SAMPLE_RETURNING("eError");
            return eError;
        }
        // References into the copies, not further copies: what the steps below change is what the
        // two sends pass on.
        OMX_BUFFERHEADERTYPE& in = tIn.sHeader;
        OMX_BUFFERHEADERTYPE& out = tOut.sHeader;

        // End of stream moves from the input to the output and is reported for the output port.
        // The picture in that buffer is still packed and sent like any other.
        if (in.nFlags == OMX_BUFFERFLAG_EOS) {
            out.nFlags = OMX_BUFFERFLAG_EOS;
            in.nFlags = 0;
            base.fpEventReport(hComponent, OMX_EventBufferFlag, out.nOutputPortIndex, OMX_BUFFERFLAG_EOS, nullptr);
        }
        apply_marks(hComponent, &in, &out);
        pack_picture(hComponent, &in, &out);

        // The duplicate keeps the first output buffer in the component's hands, so no later pass
        // may be given that same memory while it is held. Getting it anyway ends the firmware.
        if (gSampleDupTest) {
            if (gSampleDupActive && out.pBuffer == gSampleDupHeader.sHeader.pBuffer) {
                VKMM_OSAL_TRACE_DEP_ERR(SAMPLE_GRP, "\nDUP FAILED!!!!!\n");
                Kbx_Exit(0);
            }
            // Taken before the output is sent, while its header is still held. The count reaches 1
            // right after, so the following passes compare and don't duplicate again.
            if (gSampleCallCount == 0) {
                base.fpDioDup(hComponent, OMX_SAMPLE_OUTPUT_PORT, pOutCopy,
                              reinterpret_cast<OMX_DIO_HeaderCopy*>(&gSampleDupHeader));
                gSampleDupActive = 1;
            }
            gSampleCallCount = gSampleCallCount + 1;
        }

        // The output goes first and the input is returned last, after its picture has been packed
        // and its flags and mark have been moved.
        eError = base.fpDioSend(hComponent, OMX_SAMPLE_OUTPUT_PORT, pOutCopy);
        if (eError == OMX_ErrorNone) eError = base.fpDioSend(hComponent, OMX_SAMPLE_INPUT_PORT, pInCopy);
        if (eError != OMX_ErrorNone) {
            SAMPLE_FAILED("eError == OMX_ErrorNone");
            SAMPLE_RETURNING("eError");
            return eError;
        }

        // The count is raised before this test, so 3 means the third pass: the duplicate is taken
        // in pass 1, compared in passes 2 and 3, and cancelled once the third output is sent.
        if (gSampleDupTest && gSampleDupActive && gSampleCallCount == 3) {
            base.fpDioCancel(hComponent, OMX_SAMPLE_OUTPUT_PORT, reinterpret_cast<OMX_DIO_HeaderCopy*>(&gSampleDupHeader));
            VKMM_OSAL_TRACE_DEP_TRC(SAMPLE_GRP, "Canceled dup buffer");
            gSampleDupActive = 0;
        }
        if ((eError = read_counts(hComponent, &nIn, &nOut)) != OMX_ErrorNone) return eError;
    }
    // OMX_ErrorNone on this path: each failure inside the loop has returned already, and the last
    // count read succeeded.
    return eError;
}

}  // extern "C"
