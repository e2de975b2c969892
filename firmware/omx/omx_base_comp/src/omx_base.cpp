// The base component's structure: initialisation, ports, version, state and
// callbacks, and the de-initialisation that releases what the base made.
#define VKMM_OSAL_TRACE_FILE "omx_base_comp/src/omx_base"

#include <string.h>

#include "kbx.h"
#include "omx_base_priv.h"

namespace {

// This and the two stubs below fill function table slots the base doesn't support, so a call
// through the handle gets OMX_ErrorNotImplemented instead of jumping through an unset pointer.
OMX_ERRORTYPE NotImplementedExtensionIndex(OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE*) {
    return OMX_ErrorNotImplemented;
}
OMX_ERRORTYPE NotImplementedEGLImage(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32, OMX_PTR, void*) {
    return OMX_ErrorNotImplemented;
}
OMX_ERRORTYPE NotImplementedRoleEnum(OMX_HANDLETYPE, OMX_U8*, OMX_U32) { return OMX_ErrorNotImplemented; }

// Takes memory from the component's hDefaultHeap, which must be set before initialisation. The
// zero fill matters: the teardown code tests handles and pointers for null to learn how far set-up
// got, so memory from here can be released after a failure at any step. Returns null when the heap
// is exhausted.
void* base_alloc(OMX_BASE_ComPvt* pvt, OMX_U32 nSize) {
    void* p = VKMM_OSAL_Malloc(nSize, 1, 0, 0, pvt->tDerToBase.hDefaultHeap);
    if (p) memset(p, 0, nSize);
    return p;
}

}  // namespace

extern "C" {

// Writes defaults into port property records that must already exist, one for each of nNumPorts.
// The pointer fields are overwritten without being freed, and the other settings are lost too, so
// a component's own choices belong after this call.
OMX_ERRORTYPE OMX_BASE_SetDefaultPortProperties(OMX_HANDLETYPE hComponent) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    for (OMX_U32 i = 0; i < pvt->tDerToBase.nNumPorts; ++i) {
        OMX_BASE_PortProperties* p = pvt->tDerToBase.pPortProperties[i];
        // OMX_BASE_SetCallbacks reads this preference later; with this default the port's supplier
        // stays OMX_BufferSupplyUnspecified.
        p->eSupplierPref = OMX_BASE_SUPPLIER_PREF_NONE;
        p->nReserved1 = 1;
        p->nWatermark = 1;
        p->hBufferHeap = nullptr;
        p->nReserved2 = 1;
        p->bNoAccessFlag = 0;
        p->nNumAttrs = 0;
        p->pAttrTypes = nullptr;
        p->eMemoryType = OMX_BASE_MEMORY_DEFAULT;
        p->nNumBufParams = 1;
        p->pBufParams = nullptr;
    }
    pvt->tDerToBase.bNotifyAnyPort = 1;
    return OMX_ErrorNone;
}

// Builds the base part of a component whose handle and private structure already exist, with port
// count, heap and context type filled in. Resources are made one after another, and any failure
// after the two null checks jumps to EXIT, where the normal de-initialisation releases whatever
// was made so far.
OMX_ERRORTYPE OMX_BASE_ComponentInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) {
        OMX_BASE_FAILED("hComponent != NULL");
        OMX_BASE_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    auto* pComp = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    if (pComp->pComponentPrivate == nullptr) {
        OMX_BASE_FAILED("pComp->pComponentPrivate != NULL");
        OMX_BASE_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    // Declared ahead of the first goto, because C++ doesn't allow a jump past an initialised
    // variable into its scope.
    OMX_BASE_ComInt* pInt = nullptr;

    Kbx_DiagsSetMask("vk.thalos.utils.Load+4");

    // The table is filled before anything that can fail, since EXIT calls ComponentDeInit through
    // it. Entries a caller placed here earlier are overwritten, so replacements must be installed
    // after this function returns.
    pComp->GetComponentVersion = OMX_BASE_GetComponentVersion;
    pComp->SendCommand = OMX_BASE_SendCommand;
    pComp->GetParameter = OMX_BASE_GetParameter;
    pComp->SetParameter = OMX_BASE_SetParameter;
    pComp->GetConfig = OMX_BASE_GetConfig;
    pComp->SetConfig = OMX_BASE_SetConfig;
    pComp->GetExtensionIndex = NotImplementedExtensionIndex;
    pComp->GetState = OMX_BASE_GetState;
    pComp->ComponentTunnelRequest = OMX_BASE_ComponentTunnelRequest;
    pComp->UseBuffer = OMX_BASE_UseBuffer;
    pComp->AllocateBuffer = OMX_BASE_AllocateBuffer;
    pComp->FreeBuffer = OMX_BASE_FreeBuffer;
    pComp->EmptyThisBuffer = OMX_BASE_EmptyThisBuffer;
    pComp->FillThisBuffer = OMX_BASE_FillThisBuffer;
    pComp->SetCallbacks = OMX_BASE_SetCallbacks;
    pComp->ComponentDeInit = OMX_BASE_ComponentDeinit;
    pComp->UseEGLImage = NotImplementedEGLImage;
    pComp->ComponentRoleEnum = NotImplementedRoleEnum;

// Turns any OS layer failure into OMX_ErrorInsufficientResources, whatever the status was, and
// leaves through EXIT. It relies on the local eError and on that label, so it is undefined again
// once the last use is past.
#define OMX_BASE_OS_CHECK(call)                            \
    if ((call) != VKMM_OSAL_ERR_NONE) {                    \
        OMX_BASE_FAILED("VKMM_OSAL_ERR_NONE == tStatus");  \
        eError = OMX_ErrorInsufficientResources;           \
        goto EXIT;                                         \
    }

    // Created before the internal structure. If the allocation that follows fails, pBaseComInt is
    // not set, and de-initialisation takes its short path, which deletes this mutex.
    OMX_BASE_OS_CHECK(VKMM_OSAL_CreateMutex(&pvt->pMutex));

    pInt = static_cast<OMX_BASE_ComInt*>(base_alloc(pvt, sizeof(OMX_BASE_ComInt)));
    if (pInt == nullptr) {
        OMX_BASE_ERR(" Malloc failed ");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }
    // Stored as soon as it exists, so that a failure in any later step lets de-initialisation find
    // the structure and the handles already placed in it.
    pvt->pBaseComInt = pInt;

    OMX_BASE_OS_CHECK(VKMM_OSAL_CreateMutex(&pInt->hStateMutex));
    OMX_BASE_OS_CHECK(VKMM_OSAL_CreatePipe(&pInt->hCmdPipe, OMX_BASE_CMD_PIPE_SIZE, sizeof(OMX_BASE_CmdMsg), 1));
    // Each element is one pointer, not the data behind it. Blocks still queued at the end are
    // freed by de-initialisation, which drains this pipe before deleting it.
    OMX_BASE_OS_CHECK(VKMM_OSAL_CreatePipe(&pInt->hCmdDataPipe, OMX_BASE_CMD_DATA_PIPE_SIZE, sizeof(OMX_PTR), 1));
    OMX_BASE_OS_CHECK(VKMM_OSAL_CreateEvent(&pInt->hCmdEvent));
    OMX_BASE_OS_CHECK(VKMM_OSAL_CreateEvent(&pInt->hCleanupEvent));
    OMX_BASE_OS_CHECK(VKMM_OSAL_CreateMutex(&pInt->hCmdMutex));

    // On failure this has already released its own partial work and reset the port arrays to null,
    // so the de-initialisation at EXIT finds no ports and doesn't free them twice.
    eError = OMX_BASE_CreatePorts(hComponent);
    if (eError != OMX_ErrorNone) {
        OMX_BASE_FAILED("OMX_ErrorNone == eError");
        OMX_BASE_RETURNING("eError");
        goto EXIT;
    }

    // Without a component thread, events are handled directly in the context of whoever notifies.
    // For an active component the pointer is switched to OMX_BASE_EventNotify below, after the
    // task has been created.
    pInt->fpEventNotify = OMX_BASE_ProcessEvents;
    if (pvt->tDerToBase.eContextType == OMX_BASE_CONTEXT_ACTIVE) {
        OMX_BASE_OS_CHECK(VKMM_OSAL_CreateEvent(&pInt->hThreadEvent));
        // Only an active component needs a stack size. Zero is reported as OMX_ErrorBadParameter
        // rather than as a resource failure, and the thread event just created is released through
        // EXIT.
        if (pvt->tDerToBase.nStackSize == 0) {
            OMX_BASE_FAILED("pBaseComPvt->tDerToBase.nStackSize != 0");
            OMX_BASE_RETURNING("OMX_ErrorBadParameter");
            eError = OMX_ErrorBadParameter;
            goto EXIT;
        }
        // The task name is copied from a 32-character field that need not
        // be terminated: the OS layer keeps its first 20 characters.
        OMX_BASE_OS_CHECK(VKMM_OSAL_CreateTask(&pInt->hThread, OMX_BASE_CompThreadEntry, 0, hComponent,
                                               pvt->tDerToBase.nStackSize, pvt->tDerToBase.nPriority,
                                               pvt->tDerToBase.cTaskName));
        pInt->fpEventNotify = OMX_BASE_EventNotify;
    }
#undef OMX_BASE_OS_CHECK

    // No step from here on can fail, so the Loaded state is set only on a component that is
    // completely built.
    pvt->fpEventReport = OMX_BASE_ReportEvent;
    pvt->fpDioGetCount = OMX_DIO_GetCount;
    pvt->fpDioDequeue = OMX_DIO_Dequeue;
    pvt->fpDioSend = OMX_DIO_Send;
    pvt->fpDioDup = OMX_DIO_Dup;
    pvt->fpDioCancel = OMX_DIO_Cancel;
    pvt->fpDioControl = OMX_DIO_Control;
    pvt->fpDioUtil = OMX_DIO_Util;
    pvt->tCurState = OMX_StateLoaded;
    // OMX_StateMax is the end marker of the state enumeration, not a state a component can be in,
    // so no target state is recorded at the start.
    pvt->tNewState = OMX_StateMax;
    return OMX_ErrorNone;

EXIT:
    if (eError == OMX_ErrorInsufficientResources) OMX_BASE_RETURNING("OMX_ErrorInsufficientResources");
    // The result of the clean-up is dropped on purpose: the caller gets the error that stopped
    // initialisation.
    pComp->ComponentDeInit(hComponent);
    return eError;
}

// Makes three arrays with one slot per port, then fills them port by port. Slots count from 0
// while port indices count from nMinStartPortIndex: with a start of 2 and three ports, slots 0, 1
// and 2 hold ports 2, 3 and 4. Any failure undoes everything made here and returns
// OMX_ErrorInsufficientResources.
OMX_ERRORTYPE OMX_BASE_CreatePorts(OMX_HANDLETYPE hComponent) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    const OMX_U32 nPorts = pvt->tDerToBase.nNumPorts;
    const OMX_U32 nStart = pvt->tDerToBase.nMinStartPortIndex;

    pInt->ports = static_cast<OMX_BASE_Port**>(base_alloc(pvt, nPorts * sizeof(OMX_PTR)));
    if (pInt->ports == nullptr) {
        OMX_BASE_FAILED("pBaseComInt->ports != NULL");
        goto FAIL;
    }
    pvt->pPortdefs = static_cast<OMX_PARAM_PORTDEFINITIONTYPE**>(base_alloc(pvt, nPorts * sizeof(OMX_PTR)));
    if (pvt->pPortdefs == nullptr) {
        OMX_BASE_FAILED("pBaseComPvt->pPortdefs != NULL");
        goto FAIL;
    }
    pvt->pBufPreAnnouncePerPort =
        static_cast<OMX_BASE_BufPreAnnounce**>(base_alloc(pvt, nPorts * sizeof(OMX_PTR)));
    if (pvt->pBufPreAnnouncePerPort == nullptr) {
        OMX_BASE_FAILED("pBaseComPvt->pBufPreAnnouncePerPort != NULL");
        goto FAIL;
    }
    for (OMX_U32 i = 0; i < nPorts; ++i) {
        auto* pPort = static_cast<OMX_BASE_Port*>(base_alloc(pvt, sizeof(OMX_BASE_Port)));
        if (pPort == nullptr) {
            OMX_BASE_FAILED("pBaseComInt->ports[i] != NULL");
            goto FAIL;
        }
        // The port is entered in the array before its event and semaphore are made, so that
        // OMX_BASE_DestroyPorts can reach it when one of those calls fails.
        pInt->ports[i] = pPort;
        pPort->hTunnelComp = nullptr;
        pPort->nFlags = OMX_BASE_PORT_FLAG_DEFAULT;
        pPort->eSupplier = OMX_BufferSupplyUnspecified;
        memset(&pPort->sPortDef, 0, sizeof pPort->sPortDef);
        pPort->sPortDef.nSize = sizeof(OMX_PARAM_PORTDEFINITIONTYPE);
        pPort->sPortDef.nVersion.nVersion = OMX_BASE_VERSION;
        // This points into the port itself and owns nothing. The definition disappears with the
        // port, so only the pointer array is freed at teardown, never its elements.
        pvt->pPortdefs[i] = &pPort->sPortDef;
        memset(&pPort->tRefCountNotify, 0, sizeof pPort->tRefCountNotify);
        pPort->tRefCountNotify.nSize = sizeof(OMX_VK_CONFIG_REFCOUNTNOTIFY);
        pPort->tRefCountNotify.nVersion.nVersion = OMX_BASE_VERSION;
        pPort->tRefCountNotify.nPortIndex = nStart + i;
        if (VKMM_OSAL_CreateEvent(&pPort->hPortEvent) != VKMM_OSAL_ERR_NONE ||
            VKMM_OSAL_CreateSemaphore(&pPort->hPortSem, 0) != VKMM_OSAL_ERR_NONE) {
            OMX_BASE_FAILED("VKMM_OSAL_ERR_NONE == tStatus");
            goto FAIL;
        }
        // Made after the port is in its slot, so a pre-announcement record exists only where a
        // port exists too. OMX_BASE_DestroyPorts depends on this, as it skips empty port slots
        // together with their record.
        auto* pPre = static_cast<OMX_BASE_BufPreAnnounce*>(base_alloc(pvt, sizeof(OMX_BASE_BufPreAnnounce)));
        if (pPre == nullptr) {
            OMX_BASE_FAILED("pBaseComPvt->pBufPreAnnouncePerPort[i] != NULL");
            goto FAIL;
        }
        pPre->nSize = sizeof(OMX_BASE_BufPreAnnounce);
        pPre->nVersion.nVersion = OMX_BASE_VERSION;
        pPre->nPortIndex = nStart + i;
        pPre->bEnabled = OMX_TRUE;
        pvt->pBufPreAnnouncePerPort[i] = pPre;
    }
    return OMX_ErrorNone;

FAIL:
    OMX_BASE_DestroyPorts(hComponent);
    return OMX_ErrorInsufficientResources;
}

// Copes with ports that were only partly built: each handle, slot and array is tested before
// release. A failing OS call is noted as OMX_ErrorUndefined, but the remaining ports are still
// processed. Pointers are cleared afterwards, so a second call finds nothing to free. It doesn't
// touch hDIO, so data I/O must be closed before this runs.
OMX_ERRORTYPE OMX_BASE_DestroyPorts(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) {
        OMX_BASE_FAILED("hComponent != NULL");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    if (pvt == nullptr) {
        OMX_BASE_FAILED("pBaseComPvt != NULL");
        return OMX_ErrorNone;
    }
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    if (pInt != nullptr && pInt->ports != nullptr) {
        for (OMX_U32 i = 0; i < pvt->tDerToBase.nNumPorts; ++i) {
            OMX_BASE_Port* pPort = pInt->ports[i];
            if (pPort == nullptr) continue;
            if (pPort->hPortSem && VKMM_OSAL_DeleteSemaphore(pPort->hPortSem) != VKMM_OSAL_ERR_NONE)
                eError = OMX_ErrorUndefined;
            if (pPort->hPortEvent) {
                // The abort bit is raised before the event is deleted, so that a task waiting on
                // this port is signalled first.
                if (VKMM_OSAL_SetEvent(pPort->hPortEvent, OMX_BASE_PORT_EVENT_ABORT, VKMM_OSAL_EVENT_OR) !=
                        VKMM_OSAL_ERR_NONE ||
                    VKMM_OSAL_DeleteEvent(pPort->hPortEvent) != VKMM_OSAL_ERR_NONE)
                    eError = OMX_ErrorUndefined;
            }
            if (pvt->pBufPreAnnouncePerPort && pvt->pBufPreAnnouncePerPort[i]) {
                VKMM_OSAL_Free(pvt->pBufPreAnnouncePerPort[i]);
                pvt->pBufPreAnnouncePerPort[i] = nullptr;
            }
            VKMM_OSAL_Free(pPort);
            pInt->ports[i] = nullptr;
        }
    }
    // The arrays are released outside the port loop, because creation may have failed after only
    // one or two of them existed.
    if (pvt->pBufPreAnnouncePerPort) VKMM_OSAL_Free(pvt->pBufPreAnnouncePerPort);
    if (pvt->pPortdefs) VKMM_OSAL_Free(pvt->pPortdefs);
    if (pInt && pInt->ports) VKMM_OSAL_Free(pInt->ports);
    pvt->pBufPreAnnouncePerPort = nullptr;
    pvt->pPortdefs = nullptr;
    if (pInt) pInt->ports = nullptr;
    return eError;
}

// Releases what OMX_BASE_ComponentInit made, complete or partial, and keeps going after a failure;
// the error returned is the last one recorded. The order is thread, data I/O, ports, then the
// command objects and mutexes. The private structure itself stays allocated and belongs to the
// caller. With pBaseComInt and pMutex cleared, a repeated call takes the short path and returns
// OMX_ErrorNone.
OMX_ERRORTYPE OMX_BASE_ComponentDeinit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) {
        OMX_BASE_FAILED("hComponent != NULL");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    if (pvt == nullptr) {
        OMX_BASE_FAILED("pBaseComPvt != NULL");
        return OMX_ErrorBadParameter;
    }
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    // Without the internal structure there are no ports, pipes or thread; only the outer mutex and
    // the port definition array can be left.
    if (pInt == nullptr) {
        if (pvt->pPortdefs) {
            VKMM_OSAL_Free(pvt->pPortdefs);
            pvt->pPortdefs = nullptr;
        }
        if (pvt->pMutex) {
            if (VKMM_OSAL_DeleteMutex(pvt->pMutex) != VKMM_OSAL_ERR_NONE) eError = OMX_ErrorUndefined;
            pvt->pMutex = nullptr;
        }
        return eError;
    }

    // The component thread stops first: it may still be inside a command
    // (a hook that never completed, a port that never populated), and the
    // ports and objects below are what it works on. Its completion and
    // port waits give up, and a channel-name wait is released, so that it
    // can leave.
    if (pInt->hThread != nullptr) {
        // Set before any of the wake-ups below, so that the flag is already in place when they are
        // sent.
        pInt->bEnding = 1;
        pInt->fpEventNotify(hComponent, OMX_BASE_END_EVENT);
        if (pInt->hCmdEvent) VKMM_OSAL_SetEvent(pInt->hCmdEvent, OMX_BASE_CMD_ABORT, VKMM_OSAL_EVENT_OR);
        if (pInt->ports != nullptr) {
            for (OMX_U32 i = 0; i < pvt->tDerToBase.nNumPorts; ++i) {
                OMX_BASE_Port* pPort = pInt->ports[i];
                if (pPort == nullptr) continue;
                if (pPort->hPortEvent) VKMM_OSAL_SetEvent(pPort->hPortEvent, OMX_BASE_PORT_EVENT_ABORT, VKMM_OSAL_EVENT_OR);
                if (pPort->hPortSem) VKMM_OSAL_ReleaseSemaphore(pPort->hPortSem);
            }
        }
        VKMM_OSAL_STATUS tStatus = VKMM_OSAL_DeleteTask(pInt->hThread);
        // Deletion is retried only while the task reports that it hasn't finished, up to 1000
        // times with a short sleep before each. Any other status ends the loop at once, and
        // anything but success is returned as OMX_ErrorTimeout.
        for (int i = 0; i < 1000 && tStatus == VKMM_OSAL_ERR_NOT_READY; ++i) {
            VKMM_OSAL_SleepTask(2);
            tStatus = VKMM_OSAL_DeleteTask(pInt->hThread);
        }
        if (tStatus != VKMM_OSAL_ERR_NONE) {
            VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "Error while deleting task");
            eError = OMX_ErrorTimeout;
        }
        pInt->hThread = nullptr;
    }

    // Every data I/O goes: an opened one is closed first. A tunnel's data
    // I/O that was made at tunnel set-up and never opened exists in Loaded
    // too.
    if (pInt->ports != nullptr) {
        // This has to come before the ports are destroyed: hDIO is reached through the port, and
        // freeing the port would lose the only handle used here to close it. The loop variable is
        // a slot, so the start index is added to get the port index that OMX_BASE_ClosePortDio
        // expects.
        for (OMX_U32 i = 0; i < pvt->tDerToBase.nNumPorts; ++i) {
            if (pInt->ports[i] == nullptr || pInt->ports[i]->hDIO == nullptr) continue;
            OMX_ERRORTYPE e = OMX_BASE_ClosePortDio(hComponent, pvt->tDerToBase.nMinStartPortIndex + i);
            if (e != OMX_ErrorNone) eError = e;
        }
    }
    OMX_ERRORTYPE e = OMX_BASE_DestroyPorts(hComponent);
    if (e != OMX_ErrorNone) eError = e;

    if (pInt->hThreadEvent) {
        if (VKMM_OSAL_DeleteEvent(pInt->hThreadEvent) != VKMM_OSAL_ERR_NONE) eError = OMX_ErrorUndefined;
        pInt->hThreadEvent = nullptr;
    }
    // The handles from here on aren't cleared one by one because the structure holding them is
    // freed below. pMutex is cleared, since it lives in the private structure, which survives.
    if (pInt->hCmdEvent && VKMM_OSAL_DeleteEvent(pInt->hCmdEvent) != VKMM_OSAL_ERR_NONE) eError = OMX_ErrorUndefined;
    if (pInt->hCleanupEvent && VKMM_OSAL_DeleteEvent(pInt->hCleanupEvent) != VKMM_OSAL_ERR_NONE)
        eError = OMX_ErrorUndefined;
    if (pInt->hCmdPipe && VKMM_OSAL_DeletePipe(pInt->hCmdPipe) != VKMM_OSAL_ERR_NONE) eError = OMX_ErrorUndefined;
    if (pInt->hCmdDataPipe) {
        // Mark copies whose completion never came.
        while (VKMM_OSAL_IsPipeReady(pInt->hCmdDataPipe) == VKMM_OSAL_ERR_NONE) {
            OMX_PTR pMark = nullptr;
            OMX_U32 nActual = 0;
            // Reads without waiting. A failed read must end the loop, as the pipe could otherwise
            // keep reporting itself ready and the loop would never finish.
            if (VKMM_OSAL_ReadFromPipe(pInt->hCmdDataPipe, &pMark, sizeof pMark, &nActual, VKMM_OSAL_NO_SUSPEND) !=
                VKMM_OSAL_ERR_NONE) {
                eError = OMX_ErrorUndefined;
                break;
            }
            VKMM_OSAL_Free(pMark);
        }
        if (VKMM_OSAL_DeletePipe(pInt->hCmdDataPipe) != VKMM_OSAL_ERR_NONE) eError = OMX_ErrorUndefined;
    }
    if (pInt->hCmdMutex && VKMM_OSAL_DeleteMutex(pInt->hCmdMutex) != VKMM_OSAL_ERR_NONE) eError = OMX_ErrorUndefined;
    if (pInt->hStateMutex && VKMM_OSAL_DeleteMutex(pInt->hStateMutex) != VKMM_OSAL_ERR_NONE)
        eError = OMX_ErrorUndefined;
    if (pvt->pMutex) {
        if (VKMM_OSAL_DeleteMutex(pvt->pMutex) != VKMM_OSAL_ERR_NONE) eError = OMX_ErrorUndefined;
        pvt->pMutex = nullptr;
    }
    VKMM_OSAL_Free(pInt);
    pvt->pBaseComInt = nullptr;

    Kbx_DiagsSetMask("vk.thalos.utils.Load-4");
    return eError;
}

// Copies exactly OMX_BASE_NAME_SIZE bytes, so the caller's name buffer must be at least that large
// however short the name is. The specification version comes from the handle's own nVersion field.
// The UUID argument is ignored, and a component in the Invalid state is refused.
OMX_ERRORTYPE OMX_BASE_GetComponentVersion(OMX_HANDLETYPE hComponent, OMX_STRING pComponentName,
                                           OMX_VERSIONTYPE* pComponentVersion, OMX_VERSIONTYPE* pSpecVersion,
                                           OMX_UUIDTYPE*) {
    if (hComponent == nullptr || pComponentName == nullptr || pComponentVersion == nullptr ||
        pSpecVersion == nullptr) {
        OMX_BASE_FAILED("(hComponent != NULL) && (pComponentName != NULL) && (pComponentVersion != NULL) && "
                        "(pSpecVersion != NULL)");
        OMX_BASE_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    if (pvt->tCurState == OMX_StateInvalid) return OMX_ErrorInvalidState;
    memcpy(pComponentName, pvt->tDerToBase.cComponentName, OMX_BASE_NAME_SIZE);
    *pComponentVersion = pvt->tDerToBase.nComponentVersion;
    *pSpecVersion = static_cast<OMX_COMPONENTTYPE*>(hComponent)->nVersion;
    return OMX_ErrorNone;
}

// Reports the state the component is in; a target held in tNewState isn't shown. Unlike the
// version query, it also answers in the Invalid state, so a client can find out about it.
OMX_ERRORTYPE OMX_BASE_GetState(OMX_HANDLETYPE hComponent, OMX_STATETYPE* pState) {
    if (hComponent == nullptr || pState == nullptr) {
        OMX_BASE_FAILED("(hComponent != NULL) && (pState != NULL)");
        OMX_BASE_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    *pState = OMX_BASE_PvtOf(hComponent)->tCurState;
    return OMX_ErrorNone;
}

// Stores the client's callbacks by value, so the caller's structure needn't outlive the call, and
// derives each port's buffer supplier from its preference. The internal structure and the ports
// must exist, so initialisation has to have succeeded.
OMX_ERRORTYPE OMX_BASE_SetCallbacks(OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE* pCallbacks, OMX_PTR pAppData) {
    if (hComponent == nullptr || pCallbacks == nullptr) {
        OMX_BASE_FAILED("(hComponent != NULL) && (pCallbacks != NULL)");
        OMX_BASE_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    auto* pComp = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    pComp->pApplicationPrivate = pAppData;
    pInt->tCbInfo = *pCallbacks;
    for (OMX_U32 i = 0; i < pvt->tDerToBase.nNumPorts; ++i) {
        OMX_BASE_Port* pPort = pInt->ports[i];
        // A port that prefers or insists on supplying names its own side: an output port gets
        // OMX_BufferSupplyOutput, any other OMX_BufferSupplyInput. The direction must therefore be
        // set by now, because a definition still zeroed from creation reads as an input port.
        switch (pvt->tDerToBase.pPortProperties[i]->eSupplierPref) {
        case OMX_BASE_SUPPLIER_PREF_NONE:
        case OMX_BASE_SUPPLIER_PREF_AVOID:
            pPort->eSupplier = OMX_BufferSupplyUnspecified;
            break;
        case OMX_BASE_SUPPLIER_PREF_PREFER:
        case OMX_BASE_SUPPLIER_PREF_INSIST:
            pPort->eSupplier =
                pPort->sPortDef.eDir == OMX_DirOutput ? OMX_BufferSupplyOutput : OMX_BufferSupplyInput;
            break;
        default:
            // An unknown preference leaves that port's supplier as it was. The remaining ports are
            // still handled and the callbacks stay installed, although the call returns an error.
            eError = OMX_ErrorUndefined;
            break;
        }
    }
    return eError;
}

// Closes and removes the data I/O of one port, whose index must be valid. A port without data I/O
// is left untouched, its buffer count included.
OMX_ERRORTYPE OMX_BASE_ClosePortDio(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex) {
    OMX_BASE_Port* pPort = OMX_BASE_PortOf(OMX_BASE_PvtOf(hComponent), nPortIndex);
    if (pPort->hDIO == nullptr) return OMX_ErrorNone;
    // Only an opened data I/O has anything to close (a tunnel's close also
    // talks to the peer).
    OMX_ERRORTYPE eError = pPort->hDIO->bOpened ? OMX_DIO_Close(hComponent, nPortIndex) : OMX_ErrorNone;
    // Runs even when the close failed, so the data I/O isn't kept because of an error. If both
    // steps fail, the close error is the one returned.
    OMX_ERRORTYPE eDeinit = OMX_DIO_Deinit(hComponent, nPortIndex);
    // The headers are gone with the data I/O: the port starts again from
    // its first buffer.
    pPort->nBufferCnt = 0;
    pPort->sPortDef.bPopulated = OMX_FALSE;
    return eError != OMX_ErrorNone ? eError : eDeinit;
}

// A port counts as having buffers as soon as it has data I/O or a non-zero buffer count. A missing
// structure or an invalid index gives OMX_FALSE, so callers may ask before set-up is complete.
OMX_BOOL OMX_BASE_PortBuffersExist(OMX_BASE_ComPvt* pvt, OMX_U32 nPortIndex) {
    if (pvt == nullptr || pvt->pBaseComInt == nullptr || !OMX_BASE_PortValid(pvt, nPortIndex)) return OMX_FALSE;
    const OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, nPortIndex);
    return pPort != nullptr && (pPort->hDIO != nullptr || pPort->nBufferCnt != 0) ? OMX_TRUE : OMX_FALSE;
}

OMX_BOOL OMX_BASE_AnyPortBuffersExist(OMX_BASE_ComPvt* pvt) {
    if (pvt == nullptr) return OMX_FALSE;
    const OMX_U32 nStart = pvt->tDerToBase.nMinStartPortIndex;
    for (OMX_U32 i = 0; i < pvt->tDerToBase.nNumPorts; ++i)
        if (OMX_BASE_PortBuffersExist(pvt, nStart + i)) return OMX_TRUE;
    return OMX_FALSE;
}

// Tells whether a new port definition would alter buffers that already exist. With no buffers the
// answer is OMX_FALSE, whatever the definition says. bAnyPort widens the buffer check to all
// ports, but the comparison is still with the port named in pNew.
OMX_BOOL OMX_BASE_PortDefChangesBuffers(OMX_BASE_ComPvt* pvt, const OMX_PARAM_PORTDEFINITIONTYPE* pNew,
                                        OMX_BOOL bAnyPort) {
    if (pNew == nullptr || pvt == nullptr || !OMX_BASE_PortValid(pvt, pNew->nPortIndex)) return OMX_FALSE;
    if (!(bAnyPort ? OMX_BASE_AnyPortBuffersExist(pvt) : OMX_BASE_PortBuffersExist(pvt, pNew->nPortIndex)))
        return OMX_FALSE;
    const OMX_PARAM_PORTDEFINITIONTYPE& cur = OMX_BASE_PortOf(pvt, pNew->nPortIndex)->sPortDef;
    // With buffers present, going from 4 to 6 is a change even if the format is identical. Only
    // the count and the format are compared; differences in other fields don't matter here.
    if (pNew->nBufferCountActual != cur.nBufferCountActual) return OMX_TRUE;
    // Compares the raw bytes of the whole format union, so any differing byte counts, including
    // one in a part that the port's domain doesn't use.
    return memcmp(&pNew->format, &cur.format, sizeof cur.format) != 0 ? OMX_TRUE : OMX_FALSE;
}

// Lists the indices whose structure carries a port index in its third 32-bit word. Both ends of
// each range are included. An index missing from this list makes OMX_BASE_NamesMissingPort return
// OMX_FALSE without looking at the structure, so a new per-port index must be added here to be
// checked.
static bool index_takes_port(OMX_U32 nIndex) {
    if (nIndex == 0x02000001u || nIndex == 0x02000002u || nIndex == 0x07000001u) return true;
    if (nIndex >= 0x06000001u && nIndex <= 0x06FFFFFFu) return true;
    if (nIndex >= 0x6F600001u && nIndex <= 0x6F600003u) return true;
    if (nIndex >= 0x7F000005u && nIndex <= 0x7F000014u) return true;
    // The base's own records: the channel name, buffer pre-announcement and
    // reference-count notification each name a port too.
    if (nIndex == OMX_VK_IndexConfigChannelName || nIndex == OMX_VK_IndexParamBufPreAnnounce ||
        nIndex == OMX_VK_IndexConfigRefCountNotify)
        return true;
    return nIndex == 0x7F000057u || nIndex == 0x7F00005Du || nIndex == 0x7F00006Eu || nIndex == 0x7F00006Fu;
}

// Returns OMX_TRUE only when the structure definitely names a port beyond the limit; a null
// pointer, an unlisted index or a short structure gives OMX_FALSE. With nPorts at 3, port 2 gives
// OMX_FALSE and port 3 gives OMX_TRUE.
OMX_BOOL OMX_BASE_NamesMissingPort(OMX_U32 nIndex, const void* pStruct, OMX_U32 nPorts) {
    if (pStruct == nullptr || !index_takes_port(nIndex)) return OMX_FALSE;
    OMX_U32 nSize, nPort;
    memcpy(&nSize, pStruct, sizeof nSize);
    // The port word starts at byte 8, after the size and the version, and is 4 bytes long, so a
    // structure declaring fewer than 12 bytes has no complete port field to read.
    if (nSize < 12) return OMX_FALSE;
    memcpy(&nPort, static_cast<const uint8_t*>(pStruct) + 8, sizeof nPort);
    return nPort >= nPorts ? OMX_TRUE : OMX_FALSE;
}

// Both profiling hooks ignore their arguments and return 0, so calls to them link and have no
// effect.
OMX_U32 OMX_PROFILE_Begin(const char*, OMX_U32) { return 0; }
OMX_U32 OMX_PROFILE_End(const char*, OMX_U32) { return 0; }

}  // extern "C"
