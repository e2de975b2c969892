// The tunnel-test components: one input port, every buffer written to the
// output file and sent back, every command reported complete at once.
#define VKMM_OSAL_TRACE_FILE "omx_sample/src/omx_ttc"

#include <string.h>

#include "kbx.h"
#include "omx_base_dio_plugin.h"
#include "omx_ttc.h"
#include "vkmm_osal.h"

// Both macros only write a trace line. Neither leaves the function, so the caller still has to
// return the error itself.
#define TTC_FAILED(text) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Failed check: %s", text)
#define TTC_RETURNING(text) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Returning error: %s", text)

extern "C" {
// Goes up once for each buffer taken from the port, even one with nothing to write. Both variants
// share it and neither init nor de-init resets it, so the printed frame number runs on from one
// component to the next.
OMX_U32 gTTCFrameCount = 0;
}

namespace {

// The lowest byte is the major version, the next the minor, then the revision: 0x00020101 reads as
// 1.1.2 and 0x00000101 as 1.1.0. The records carry the first, the component's own version is the
// second.
const OMX_U32 kVersion1120 = 0x00020101;
const OMX_U32 kVersion1100 = 0x00000101;
const OMX_U32 kPort = 0;

// Everything in which the two init entries differ; the rest of the set-up is common to both.
struct Variant {
    const char* cName;
    const char* cThread;
    const char* cFile;
};
const Variant kVk = {"OMX.VK.CORVAN1.MISC.TTC", "ttc_vk", "pt_output.bin"};
const Variant kNonVk = {"OMX.NONVK.CORVAN1.MISC.TTC", "ttc_nonvk", "st_output.bin"};

// Does not test the handle, so callers check it first. The result is null once de-init has run,
// and only ComponentDeInit tests for that; the other functions need a component whose init
// succeeded.
OMX_TTC_ComPvt* pvt_of(OMX_HANDLETYPE h) {
    return static_cast<OMX_TTC_ComPvt*>(static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate);
}

OMX_ERRORTYPE bad_parameter(const char* check) {
    TTC_FAILED(check);
    TTC_RETURNING("OMX_ErrorBadParameter");
    return OMX_ErrorBadParameter;
}

// The zeroing matters to init: pointers not yet allocated read as null in free_own, and the task
// name copied by strncpy keeps a terminating zero. Returns null when the allocation fails.
void* zalloc(OMX_U32 nSize) {
    void* p = VKMM_OSAL_Malloc(nSize, 1, 0, 0, nullptr);
    if (p != nullptr) memset(p, 0, nSize);
    return p;
}

void free_if(void* p) {
    if (p != nullptr) VKMM_OSAL_Free(p);
}

// What the init allocated besides the base's records.
void free_own(OMX_TTC_ComPvt* p) {
    // Works on a half-built record, since whatever was not allocated is still null. The pointers
    // are not cleared here, so this runs once, just before the record itself is freed.
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    // The array has to exist before its element is read, and the element goes before the array
    // that holds its address.
    if (d.pPortProperties != nullptr) {
        free_if(d.pPortProperties[0]);
        free_if(d.pPortProperties);
    }
    free_if(d.pAudioPortParams);
    free_if(d.pVideoPortParams);
    free_if(d.pImagePortParams);
    free_if(d.pOtherPortParams);
    free_if(d.cComponentName);
}

// Returns null on failure without a trace; init tests the four results together with its other
// allocations.
OMX_PORT_PARAM_TYPE* port_params(OMX_U32 nPorts) {
    auto* p = static_cast<OMX_PORT_PARAM_TYPE*>(zalloc(sizeof(OMX_PORT_PARAM_TYPE)));
    if (p != nullptr) {
        p->nSize = sizeof(OMX_PORT_PARAM_TYPE);
        p->nVersion.nVersion = kVersion1120;
        p->nPorts = nPorts;
        p->nStartPortNumber = 0;
    }
    return p;
}

// Fills the derived part before starting the base, then sets the component's own entries, the port
// and the file. Each failure after the record is allocated goes through EXIT, which undoes as much
// as was built.
OMX_ERRORTYPE init(OMX_HANDLETYPE hComponent, const Variant& v) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    // The caller has to fill in size and version before the call. Both are tested before anything
    // is allocated, so these returns have nothing to release.
    if (pHandle->nSize != sizeof(OMX_COMPONENTTYPE)) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Incorrect 'nSize' field. Returning OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    // Only major and minor count: 1.1.0 and 1.1.2 both pass, 1.2 and 2.1 do not.
    if (pHandle->nVersion.s.nVersionMajor != 1 || pHandle->nVersion.s.nVersionMinor != 1) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Version mismatch. Returning OMX_ErrorVersionMismatch");
        return OMX_ErrorVersionMismatch;
    }
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    auto* p = static_cast<OMX_TTC_ComPvt*>(zalloc(sizeof(OMX_TTC_ComPvt)));
    if (p == nullptr) {
        TTC_FAILED("pHandle->pComponentPrivate != NULL");
        TTC_RETURNING("OMX_ErrorInsufficientResources");
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, " Component Initialization Failed...! ");
        return OMX_ErrorInsufficientResources;
    }
    pHandle->pComponentPrivate = p;
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    // Tells EXIT which clean-up applies. It is declared ahead of the first goto because C++
    // forbids jumping over an initialised variable.
    bool bBaseUp = false;

    d.cComponentName = static_cast<OMX_STRING>(zalloc(OMX_BASE_NAME_SIZE));
    // Room for exactly one pointer, matching nNumPorts = 1. A second port needs a larger array
    // here and another element freed in free_own.
    d.pPortProperties = static_cast<OMX_BASE_PortProperties**>(zalloc(sizeof(OMX_PTR)));
    if (d.pPortProperties != nullptr)
        d.pPortProperties[0] = static_cast<OMX_BASE_PortProperties*>(zalloc(sizeof(OMX_BASE_PortProperties)));
    // The single port is counted in the audio domain; the other three domains hold a record that
    // says zero ports.
    d.pAudioPortParams = port_params(1);
    d.pVideoPortParams = port_params(0);
    d.pImagePortParams = port_params(0);
    d.pOtherPortParams = port_params(0);
    if (d.cComponentName == nullptr || d.pPortProperties == nullptr || d.pPortProperties[0] == nullptr ||
        d.pAudioPortParams == nullptr || d.pVideoPortParams == nullptr || d.pImagePortParams == nullptr ||
        d.pOtherPortParams == nullptr) {
        TTC_FAILED("NULL != pTTCComPvt->tDerToBase");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }
    strcpy(d.cComponentName, v.cName);
    d.nComponentVersion.nVersion = kVersion1100;
    d.eContextType = OMX_BASE_CONTEXT_ACTIVE;
    // Copies at most one byte less than the field, so the last byte stays the zero that zalloc put
    // there, even for a name that is too long.
    strncpy(d.cTaskName, v.cThread, sizeof d.cTaskName - 1);
    d.nStackSize = 2048;
    d.nPriority = 2;
    d.nNumPorts = 1;
    d.nMinStartPortIndex = 0;
    d.fpCommandHook = OMX_TTC_CommandNotify;
    d.fpDataHook = OMX_TTC_DataNotify;
    OMX_BASE_SetDefaultPortProperties(hComponent);

    eError = OMX_BASE_ComponentInit(hComponent);
    if (eError != OMX_ErrorNone) {
        TTC_FAILED("OMX_ErrorNone == eError");
        TTC_RETURNING("eError");
        goto EXIT;
    }
    bBaseUp = true;
    // Set after the base initialisation, so these entries stand whatever the base has put into the
    // handle.
    pHandle->GetParameter = OMX_TTC_GetParameter;
    pHandle->SetParameter = OMX_TTC_SetParameter;
    pHandle->GetConfig = OMX_TTC_GetConfig;
    pHandle->SetConfig = OMX_TTC_SetConfig;
    pHandle->ComponentDeInit = OMX_TTC_ComponentDeInit;
    {
        // The port definitions are reached only once the base is up. The braces keep def out of
        // the path of the earlier jumps to EXIT, which could not cross its initialisation.
        OMX_PARAM_PORTDEFINITIONTYPE* def = p->tBase.pPortdefs[kPort];
        def->nPortIndex = kPort;
        def->eDir = OMX_DirInput;
        def->bEnabled = OMX_TRUE;
        def->nBufferCountActual = 2;
        def->nBufferCountMin = 2;
        def->nBufferSize = 32;
    }
    // Opened last, when the base is already up, so a failure here takes the full de-init. Mode
    // "wb" empties a file left by an earlier run.
    p->pOutFile = fopen(v.cFile, "wb");
    if (p->pOutFile == nullptr) {
        Kbx_Printf(" file open failed in TTC \n");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }
    return OMX_ErrorNone;

EXIT:
    // A base failure with this same code also lands here, with bBaseUp still false, and is
    // released by hand.
    if (eError == OMX_ErrorInsufficientResources) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, " Component Initialization Failed...! ");
        // The component's own de-initialisation copes with what exists.
        if (bBaseUp) {
            // Frees p and clears the private pointer, so p must not be used after this call.
            OMX_TTC_ComponentDeInit(hComponent);
        } else {
            free_own(p);
            VKMM_OSAL_Free(p);
            pHandle->pComponentPrivate = nullptr;
        }
        return OMX_ErrorInsufficientResources;
    }
    // A failed base initialisation has released the base's part already.
    free_own(p);
    VKMM_OSAL_Free(p);
    pHandle->pComponentPrivate = nullptr;
    return eError;
}

}  // namespace

extern "C" {

OMX_ERRORTYPE OMX_TTC_ComponentInit(OMX_HANDLETYPE hComponent) { return init(hComponent, kVk); }
OMX_ERRORTYPE OMX_TTC_NonVkComponentInit(OMX_HANDLETYPE hComponent) { return init(hComponent, kNonVk); }

OMX_ERRORTYPE OMX_TTC_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (hComponent == nullptr || pParamStruct == nullptr)
        return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    // The state is tested before the base sees the record; in states other than Invalid the base
    // decides.
    if (pvt_of(hComponent)->tBase.tCurState == OMX_StateInvalid) {
        TTC_FAILED("pTTCComPvt->tCurState != OMX_StateInvalid");
        return OMX_ErrorIncorrectStateOperation;
    }
    return OMX_BASE_GetParameter(hComponent, nParamIndex, pParamStruct);
}

OMX_ERRORTYPE OMX_TTC_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (hComponent == nullptr || pParamStruct == nullptr)
        return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    // In Loaded each index goes on to the base. In other states only the buffer supplier does, and
    // the base then applies its own rules.
    if (pvt_of(hComponent)->tBase.tCurState != OMX_StateLoaded && nParamIndex != OMX_IndexParamCompBufferSupplier) {
        TTC_FAILED("(pTTCComPvt->tCurState == OMX_StateLoaded) || (nParamIndex == OMX_IndexParamCompBufferSupplier)");
        return OMX_ErrorIncorrectStateOperation;
    }
    return OMX_BASE_SetParameter(hComponent, nParamIndex, pParamStruct);
}

OMX_ERRORTYPE OMX_TTC_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig) {
    if (hComponent == nullptr || pConfig == nullptr) return bad_parameter("(hComponent != NULL) && (pConfig != NULL)");
    if (pvt_of(hComponent)->tBase.tCurState == OMX_StateInvalid) {
        TTC_FAILED("pTTCComPvt->tCurState != OMX_StateInvalid");
        return OMX_ErrorIncorrectStateOperation;
    }
    // Accepted without reading or writing pConfig, so a caller's record stays as it was.
    if (nIndex == OMX_IndexConfigOtherPower) return OMX_ErrorNone;
    return OMX_ErrorUnsupportedIndex;
}

OMX_ERRORTYPE OMX_TTC_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig) {
    if (hComponent == nullptr || pConfig == nullptr) return bad_parameter("(hComponent != NULL) && (pConfig != NULL)");
    if (pvt_of(hComponent)->tBase.tCurState == OMX_StateInvalid) {
        TTC_FAILED("pTTCComPvt->tCurState != OMX_StateInvalid");
        return OMX_ErrorIncorrectStateOperation;
    }
    if (nIndex == OMX_IndexConfigOtherPower) return OMX_ErrorNone;
    // Other indexes go to the base here, whereas GetConfig answers them itself as unsupported.
    return OMX_BASE_SetConfig(hComponent, nIndex, pConfig);
}

OMX_ERRORTYPE OMX_TTC_ComponentDeInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    OMX_TTC_ComPvt* p = pvt_of(hComponent);
    // A second call after a successful de-init ends here, because the first one cleared the
    // pointer.
    if (p == nullptr) return bad_parameter("pTTCComPvt != NULL");
    // Back to Loaded first, whatever state the component is freed in.
    OMX_BASE_FreeHandleCleanup(hComponent);
    OMX_ERRORTYPE eError = OMX_BASE_ComponentDeinit(hComponent);
    // Nothing of the component's own has been released yet: the file is open and the record still
    // hangs on the handle.
    if (eError != OMX_ErrorNone) {
        TTC_FAILED("eError == OMX_ErrorNone");
        TTC_RETURNING("eError");
        return eError;
    }
    // Closed only after the base is down, since DataNotify writes to this file. It is null when
    // init failed to open it.
    if (p->pOutFile != nullptr) {
        fclose(p->pOutFile);
        p->pOutFile = nullptr;
    }
    free_own(p);
    VKMM_OSAL_Free(p);
    static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate = nullptr;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_TTC_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam, OMX_PTR) {
    OMX_TTC_ComPvt* p = pvt_of(hComponent);
    // nParam goes back unchanged as the second data word, where the client expects the new state
    // or the port number.
    return p->tBase.fpEventReport(hComponent, OMX_EventCmdComplete, Cmd, nParam, nullptr);
}

// Handles one buffer per call. With two waiting, the second stays queued until the hook is called
// again.
OMX_ERRORTYPE OMX_TTC_DataNotify(OMX_HANDLETYPE hComponent) {
    OMX_TTC_ComPvt* p = pvt_of(hComponent);
    OMX_BASE_ComPvt* b = &p->tBase;
    if (b->tCurState != OMX_StateExecuting) return OMX_ErrorNone;
    // Zeroed first because the result of the count call is not looked at: if it leaves nCount
    // alone, the port counts as empty.
    OMX_U32 nCount = 0;
    b->fpDioGetCount(hComponent, kPort, &nCount);
    if (nCount == 0) return OMX_ErrorNone;
    OMX_DIO_DECLARE_HEADERCOPY(TtcCopy, 4);
    TtcCopy copy;
    memset(&copy, 0, sizeof copy);
    // The header is taken into a local copy, and that same copy has to be sent back below, or the
    // client would not get its buffer.
    OMX_ERRORTYPE eError = b->fpDioDequeue(hComponent, kPort, reinterpret_cast<OMX_DIO_HeaderCopy*>(&copy));
    if (eError != OMX_ErrorNone) return eError;
    Kbx_Printf(" writing frame :: %lu to file \n", (unsigned long)gTTCFrameCount);
    // An empty buffer, such as one that only carries an end-of-stream flag, writes nothing but is
    // still counted and returned.
    if (p->pOutFile != nullptr && copy.sHeader.pBuffer != nullptr && copy.sHeader.nFilledLen != 0)
        fwrite(copy.sHeader.pBuffer, 1, copy.sHeader.nFilledLen, p->pOutFile);
    ++gTTCFrameCount;
    return b->fpDioSend(hComponent, kPort, reinterpret_cast<OMX_DIO_HeaderCopy*>(&copy));
}

}  // extern "C"
