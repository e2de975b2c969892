// The base's parameters and configuration: priority management, the domain
// port counts, port definitions, the buffer supplier, and the vendor indexes
// of buffer pre-announcement, channel name and reference-count notification.
#define VKMM_OSAL_TRACE_FILE "omx_base_comp/src/omx_base_params"

#include <string.h>

#include "omx_base_priv.h"

namespace {

// Size, version and (for port indexes) port checks of a handled index.
struct Header {
    // The client's structure is read through this layout, so every handled structure must begin
    // with the same members in the same order. The size comes first because it is checked before
    // the rest is relied on.
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    // Meaningful only for the indexes is_port_index names and for the two configuration
    // structures. In the others this position holds a different member, for example the port count
    // of OMX_PORT_PARAM_TYPE.
    OMX_U32 nPortIndex;
};

// The checks every parameter and configuration call opens with: a handle
// and a structure, and a component that is not invalid. `nullCheck` is the
// text of the first check as the trace shows it.
OMX_ERRORTYPE entry_checks(OMX_HANDLETYPE hComponent, OMX_PTR pStruct, const char* nullCheck,
                           OMX_BASE_ComPvt** ppvt) {
    // The null test must come before OMX_BASE_PvtOf, which works from the handle. The caller's pvt
    // is written only on success, so it stays null after any error and must not be used then.
    if (hComponent == nullptr || pStruct == nullptr) {
        OMX_BASE_FAILED(nullCheck);
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    if (pvt->tCurState == OMX_StateInvalid) {
        OMX_BASE_FAILED("OMX_StateInvalid != pBaseComPvt->tCurState");
        return OMX_ErrorInvalidState;
    }
    *ppvt = pvt;
    return OMX_ErrorNone;
}

// The size must match exactly, not merely be large enough, because the callers go on to copy whole
// structures to or from this memory. The pointer must already have passed entry_checks.
OMX_ERRORTYPE check_struct(OMX_PTR p, OMX_U32 nExpected) {
    const Header* h = static_cast<const Header*>(p);
    if (h->nSize != nExpected) {
        OMX_BASE_ERR("Incorrect 'nSize' field. Returning OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    if (!OMX_BASE_VersionOk(h->nVersion)) {
        OMX_BASE_ERR("Version mismatch. Returning OMX_ErrorVersionMismatch");
        return OMX_ErrorVersionMismatch;
    }
    return OMX_ErrorNone;
}

// Call it after check_struct, which establishes that the structure is the expected one and so has
// a port index as its third member. On failure the caller's port pointer is left as it was.
OMX_ERRORTYPE check_port(OMX_BASE_ComPvt* pvt, OMX_PTR p, OMX_BASE_Port** ppPort) {
    OMX_U32 nPortIndex = static_cast<const Header*>(p)->nPortIndex;
    if (!OMX_BASE_PortValid(pvt, nPortIndex)) {
        OMX_BASE_FAILED("nPortIndex < nPorts");
        return OMX_ErrorBadPortIndex;
    }
    *ppPort = OMX_BASE_PortOf(pvt, nPortIndex);
    return OMX_ErrorNone;
}

// Doubles as the list of supported parameters: 0 means the index is unknown and both callers
// refuse it. A new parameter needs its size here, a case in the switches of GetParameter and
// SetParameter and, if it belongs to a port, an entry in is_port_index.
OMX_U32 struct_size(OMX_U32 nIndex) {
    switch (nIndex) {
    case OMX_IndexParamPriorityMgmt: return sizeof(OMX_PRIORITYMGMTTYPE);
    case OMX_IndexParamAudioInit:
    case OMX_IndexParamImageInit:
    case OMX_IndexParamVideoInit:
    case OMX_IndexParamOtherInit: return sizeof(OMX_PORT_PARAM_TYPE);
    case OMX_IndexParamPortDefinition: return sizeof(OMX_PARAM_PORTDEFINITIONTYPE);
    case OMX_IndexParamCompBufferSupplier: return sizeof(OMX_PARAM_BUFFERSUPPLIERTYPE);
    case OMX_VK_IndexParamBufPreAnnounce: return sizeof(OMX_BASE_BufPreAnnounce);
    default: return 0;
    }
}

// An index listed here gets its port checked and looked up. If a port parameter were left out,
// pPort would still be null when its case dereferences it.
bool is_port_index(OMX_U32 nIndex) {
    return nIndex == OMX_IndexParamPortDefinition || nIndex == OMX_IndexParamCompBufferSupplier ||
           nIndex == OMX_VK_IndexParamBufPreAnnounce;
}

// The default stands for OMX_IndexParamOtherInit, as callers come here with the four domain
// indexes only. The result may be null for a domain the derived component does not describe, and
// GetParameter handles that.
OMX_PORT_PARAM_TYPE* domain_params(OMX_BASE_ComPvt* pvt, OMX_U32 nIndex) {
    switch (nIndex) {
    case OMX_IndexParamAudioInit: return pvt->tDerToBase.pAudioPortParams;
    case OMX_IndexParamImageInit: return pvt->tDerToBase.pImagePortParams;
    case OMX_IndexParamVideoInit: return pvt->tDerToBase.pVideoPortParams;
    default: return pvt->tDerToBase.pOtherPortParams;
    }
}

// The table is indexed from the component's first port: with a start index of 4, port 5 is entry
// 1. The port must have passed check_port, or the unsigned subtraction could run far past the
// table.
OMX_BASE_BufPreAnnounce* pre_of(OMX_BASE_ComPvt* pvt, OMX_U32 nPortIndex) {
    return pvt->pBufPreAnnouncePerPort[nPortIndex - pvt->tDerToBase.nMinStartPortIndex];
}

OMX_BASE_PortProperties* props_of(OMX_BASE_ComPvt* pvt, OMX_U32 nPortIndex) {
    return pvt->tDerToBase.pPortProperties[nPortIndex - pvt->tDerToBase.nMinStartPortIndex];
}

// Records the choice, then for a tunnelled port adjusts the supplier flag and, if needed, passes
// the choice to the other end. The flag matters afterwards in queue_buffer, which treats a
// supplier port more leniently while it drains.
OMX_ERRORTYPE set_supplier(OMX_BASE_ComPvt* pvt, OMX_BASE_Port* pPort, OMX_PARAM_BUFFERSUPPLIERTYPE* pSup) {
    const OMX_BUFFERSUPPLIERTYPE S = pSup->eBufferSupplier;
    const bool bInput = pPort->sPortDef.eDir == OMX_DirInput;
    const OMX_BUFFERSUPPLIERTYPE own = bInput ? OMX_BufferSupplyInput : OMX_BufferSupplyOutput;
    const OMX_U8 pref = props_of(pvt, pPort->sPortDef.nPortIndex)->eSupplierPref;
    // The derived component's preference leads only to a warning. The requested setting is applied
    // in either case.
    if (pref == OMX_BASE_SUPPLIER_PREF_INSIST && S != own)
        VKMM_OSAL_TRACE_DEP_WAR(VKMM_OSAL_TRACEGRP_SYSTEM, "This port wants to be the buffer                                       supplier. Changing the supplier setting                                       may cause the component to malfunction ");
    if (pref == OMX_BASE_SUPPLIER_PREF_AVOID && S == own)
        VKMM_OSAL_TRACE_DEP_WAR(VKMM_OSAL_TRACEGRP_SYSTEM, "This port does not want to be the                                       buffer supplier. Making it the supplier                                       may cause the component to malfunction ");
    pPort->eSupplier = S;
    // Without a tunnel there is no other end to agree with, so only eSupplier is stored and the
    // supplier flag stays as it is.
    if (pPort->hTunnelComp == nullptr) return OMX_ErrorNone;

    // Only an input port forwards the choice. A peer output port running this same code sets or
    // clears its flag and stops there, so the two ends do not keep calling each other.
    bool bForward = false;
    if (bInput && S == OMX_BufferSupplyInput) {
        pPort->nFlags |= OMX_BASE_PORT_FLAG_SUPPLIER;
        bForward = true;
    } else if (bInput && S == OMX_BufferSupplyOutput) {
        // If the input port was not the supplier, nothing changes and the peer is not called. If
        // it was, the flag is cleared and the output port is told to take over.
        if (pPort->nFlags & OMX_BASE_PORT_FLAG_SUPPLIER) {
            pPort->nFlags &= ~OMX_BASE_PORT_FLAG_SUPPLIER;
            bForward = true;
        }
    } else if (!bInput && S == OMX_BufferSupplyOutput) {
        pPort->nFlags |= OMX_BASE_PORT_FLAG_SUPPLIER;
    } else {
        // Reached by an output port when the choice is anything but output, and by an input port
        // when the choice names neither side. The flag is dropped without telling the peer.
        pPort->nFlags &= ~OMX_BASE_PORT_FLAG_SUPPLIER;
    }
    if (!bForward) return OMX_ErrorNone;
    OMX_PARAM_BUFFERSUPPLIERTYPE tPeer;
    tPeer.nSize = pSup->nSize;
    tPeer.nVersion = pSup->nVersion;
    // The peer numbers its ports itself, so the request must carry the tunnel's port index there,
    // not this port's.
    tPeer.nPortIndex = pPort->nTunnelPort;
    tPeer.eBufferSupplier = S;
    auto* pPeer = static_cast<OMX_COMPONENTTYPE*>(pPort->hTunnelComp);
    // The peer's answer becomes the result of the client's SetParameter. This port's own setting
    // and flag have already been changed by then.
    return pPeer->SetParameter(pPort->hTunnelComp, OMX_IndexParamCompBufferSupplier, &tPeer);
}

}  // namespace

extern "C" {

// The checks run from general to specific: handle and state, known index, size and version, then
// the port. Only after all of them does the switch write into the client's structure, so a refused
// call leaves it unchanged.
OMX_ERRORTYPE OMX_BASE_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    OMX_BASE_ComPvt* pvt = nullptr;
    if (OMX_ERRORTYPE e = entry_checks(hComponent, pParamStruct, "(hComponent != NULL) && (pParamStruct != NULL)", &pvt); e != OMX_ErrorNone) return e;
    const OMX_U32 nIndex = (OMX_U32)nParamIndex;
    const OMX_U32 nSize = struct_size(nIndex);
    if (nSize == 0) {
        OMX_BASE_TRC("Unknown Index received ");
        return OMX_ErrorUnsupportedIndex;
    }
    OMX_ERRORTYPE eError = check_struct(pParamStruct, nSize);
    if (eError != OMX_ErrorNone) return eError;
    OMX_BASE_Port* pPort = nullptr;
    if (is_port_index(nIndex)) {
        eError = check_port(pvt, pParamStruct, &pPort);
        if (eError != OMX_ErrorNone) return eError;
    }
    switch (nIndex) {
    case OMX_IndexParamPriorityMgmt: {
        auto* p = static_cast<OMX_PRIORITYMGMTTYPE*>(pParamStruct);
        // Only the two group values are written; the size and version the client supplied have
        // just been verified and stay.
        p->nGroupPriority = pvt->tDerToBase.nGroupPriority;
        p->nGroupID = pvt->tDerToBase.nGroupID;
        break;
    }
    case OMX_IndexParamAudioInit:
    case OMX_IndexParamImageInit:
    case OMX_IndexParamVideoInit:
    case OMX_IndexParamOtherInit: {
        OMX_PORT_PARAM_TYPE* pDomain = domain_params(pvt, nIndex);
        auto* p = static_cast<OMX_PORT_PARAM_TYPE*>(pParamStruct);
        // A domain without a description is answered as having zero ports, not as an error. Since
        // the memset also clears the size and version, both are filled in again to leave a valid
        // structure.
        if (pDomain != nullptr) {
            *p = *pDomain;
        } else {
            memset(p, 0, sizeof *p);
            p->nSize = sizeof(OMX_PORT_PARAM_TYPE);
            p->nVersion.nVersion = OMX_BASE_VERSION;
        }
        break;
    }
    case OMX_IndexParamPortDefinition:
        *static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(pParamStruct) = pPort->sPortDef;
        break;
    case OMX_IndexParamCompBufferSupplier:
        static_cast<OMX_PARAM_BUFFERSUPPLIERTYPE*>(pParamStruct)->eBufferSupplier = pPort->eSupplier;
        break;
    case OMX_VK_IndexParamBufPreAnnounce:
        static_cast<OMX_BASE_BufPreAnnounce*>(pParamStruct)->bEnabled =
            pre_of(pvt, pPort->sPortDef.nPortIndex)->bEnabled;
        break;
    default:
        break;
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_BASE_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    OMX_BASE_ComPvt* pvt = nullptr;
    if (OMX_ERRORTYPE e = entry_checks(hComponent, pParamStruct, "(hComponent != NULL) && (pParamStruct != NULL)", &pvt); e != OMX_ErrorNone) return e;
    const OMX_U32 nIndex = (OMX_U32)nParamIndex;
    // The range test relies on the enumeration placing priority management and the four domain
    // indexes next to each other. These concern the whole component and need the Loaded state,
    // while the port parameters have a looser rule below.
    if (nIndex >= OMX_IndexParamPriorityMgmt && nIndex <= OMX_IndexParamOtherInit &&
        pvt->tCurState != OMX_StateLoaded)
        return OMX_ErrorIncorrectStateOperation;
    const OMX_U32 nSize = struct_size(nIndex);
    if (nSize == 0) {
        OMX_BASE_TRC("Unsupported Index received ");
        return OMX_ErrorUnsupportedIndex;
    }
    OMX_ERRORTYPE eError = check_struct(pParamStruct, nSize);
    if (eError != OMX_ErrorNone) return eError;
    OMX_BASE_Port* pPort = nullptr;
    if (is_port_index(nIndex)) {
        eError = check_port(pvt, pParamStruct, &pPort);
        if (eError != OMX_ErrorNone) return eError;
        // In Loaded any port may be changed; in a later state only a disabled one. In Executing,
        // for instance, an enabled port is refused while a disabled port beside it can be given a
        // new format.
        if (!(pvt->tCurState == OMX_StateLoaded || pPort->sPortDef.bEnabled == OMX_FALSE)) {
            OMX_BASE_FAILED("(pBaseComPvt->tCurState == OMX_StateLoaded) || (pPort->sPortDef.bEnabled == OMX_FALSE)");
            return OMX_ErrorIncorrectStateOperation;
        }
    }
    switch (nIndex) {
    case OMX_IndexParamPriorityMgmt: {
        auto* p = static_cast<OMX_PRIORITYMGMTTYPE*>(pParamStruct);
        pvt->tDerToBase.nGroupID = p->nGroupID;
        pvt->tDerToBase.nGroupPriority = p->nGroupPriority;
        break;
    }
    case OMX_IndexParamPortDefinition: {
        auto* p = static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(pParamStruct);
        // The count sizes the port's header pool when its data I/O opens:
        // it is bounded, and it is not changed under headers that exist.
        if (p->nBufferCountActual == 0 || p->nBufferCountActual > OMX_BASE_MAX_BUFFER_COUNT) {
            OMX_BASE_FAILED("(0 < nBufferCountActual) && (nBufferCountActual <= OMX_BASE_MAX_BUFFER_COUNT)");
            return OMX_ErrorBadParameter;
        }
        if (OMX_BASE_PortDefChangesBuffers(pvt, p, OMX_FALSE)) {
            OMX_BASE_FAILED("no buffer of the port exists");
            return OMX_ErrorIncorrectStateOperation;
        }
        // Of the client's definition only the buffer count and the format are taken. Direction,
        // buffer size, enabled and populated flags are ignored, so this call cannot upset the
        // state the buffer calls depend on.
        pPort->sPortDef.nBufferCountActual = p->nBufferCountActual;
        memcpy(&pPort->sPortDef.format, &p->format, sizeof p->format);
        break;
    }
    case OMX_IndexParamCompBufferSupplier:
        return set_supplier(pvt, pPort, static_cast<OMX_PARAM_BUFFERSUPPLIERTYPE*>(pParamStruct));
    case OMX_VK_IndexParamBufPreAnnounce:
        // This switch decides where client memory is checked: in UseBuffer when enabled, in
        // queue_buffer when not. AllocateBuffer works only when it is enabled.
        pre_of(pvt, pPort->sPortDef.nPortIndex)->bEnabled =
            static_cast<OMX_BASE_BufPreAnnounce*>(pParamStruct)->bEnabled;
        break;
    default:  // the domain counts: accepted, nothing stored
        break;
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_BASE_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                 OMX_PTR pComponentConfigStructure) {
    OMX_BASE_ComPvt* pvt = nullptr;
    if (OMX_ERRORTYPE e = entry_checks(hComponent, pComponentConfigStructure, "(hComponent != NULL) && (pComponentConfigStructure != NULL)", &pvt); e != OMX_ErrorNone) return e;
    // An unsupported index is refused before the structure is read, since its layout would be
    // unknown. The channel name can be set but not read back through this call.
    if ((OMX_U32)nIndex != OMX_VK_IndexConfigRefCountNotify) return OMX_ErrorUnsupportedIndex;
    OMX_ERRORTYPE eError = check_struct(pComponentConfigStructure, sizeof(OMX_VK_CONFIG_REFCOUNTNOTIFY));
    if (eError != OMX_ErrorNone) return eError;
    OMX_BASE_Port* pPort = nullptr;
    eError = check_port(pvt, pComponentConfigStructure, &pPort);
    if (eError != OMX_ErrorNone) return eError;
    *static_cast<OMX_VK_CONFIG_REFCOUNTNOTIFY*>(pComponentConfigStructure) = pPort->tRefCountNotify;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_BASE_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                 OMX_PTR pComponentConfigStructure) {
    OMX_BASE_ComPvt* pvt = nullptr;
    if (OMX_ERRORTYPE e = entry_checks(hComponent, pComponentConfigStructure, "(hComponent != NULL) && (pComponentConfigStructure != NULL)", &pvt); e != OMX_ErrorNone) return e;
    // Every branch that continues gives nSize a value; the remaining one returns. It must be known
    // before check_struct can compare it.
    OMX_U32 nSize;
    if ((OMX_U32)nIndex == OMX_VK_IndexConfigRefCountNotify)
        nSize = sizeof(OMX_VK_CONFIG_REFCOUNTNOTIFY);
    else if ((OMX_U32)nIndex == OMX_VK_IndexConfigChannelName)
        nSize = sizeof(OMX_VK_CONFIG_CHANNELNAME);
    else
        return OMX_ErrorUnsupportedIndex;
    OMX_ERRORTYPE eError = check_struct(pComponentConfigStructure, nSize);
    if (eError != OMX_ErrorNone) return eError;
    OMX_BASE_Port* pPort = nullptr;
    eError = check_port(pvt, pComponentConfigStructure, &pPort);
    if (eError != OMX_ErrorNone) return eError;

    if ((OMX_U32)nIndex == OMX_VK_IndexConfigRefCountNotify) {
        // The whole structure is kept, size, version and port index included, so GetConfig can
        // later return it with a valid header by a plain assignment.
        pPort->tRefCountNotify = *static_cast<OMX_VK_CONFIG_REFCOUNTNOTIFY*>(pComponentConfigStructure);
        return OMX_ErrorNone;
    }
    const char* pName = static_cast<OMX_VK_CONFIG_CHANNELNAME*>(pComponentConfigStructure)->pChannelName;
    // The name lies outside the structure, behind a pointer, so the size check above says nothing
    // about it.
    if (pName == nullptr) {
        OMX_BASE_FAILED("pChannelName != NULL");
        return OMX_ErrorBadParameter;
    }
    // The sizeof counts the terminator, so 13 characters are compared and only the exact name
    // matches. A longer name such as PropTunClose2 differs at the thirteenth and is stored as an
    // ordinary channel name.
    if (strncmp(pName, "PropTunClose", sizeof "PropTunClose") == 0) {
        // Closing is the counterpart of naming: it reports the port as empty and then takes the
        // semaphore that setting a name releases. The event comes first, and if raising it fails
        // the semaphore is not touched.
        if (VKMM_OSAL_SetEvent(pPort->hPortEvent, OMX_BASE_PORT_EVENT_UNPOPULATED, VKMM_OSAL_EVENT_OR) !=
                VKMM_OSAL_ERR_NONE ||
            VKMM_OSAL_ObtainSemaphore(pPort->hPortSem, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
            OMX_BASE_FAILED("VKMM_OSAL_ERR_NONE == tStatus");
            return OMX_ErrorUndefined;
        }
        return OMX_ErrorNone;
    }
    // At most 32 characters are kept, always followed by a terminator.
    size_t n = strnlen(pName, OMX_BASE_CHANNEL_NAME_LEN);
    // strnlen stops at the limit, so a name of 40 characters gives n = 32, and the terminator then
    // goes to element 32. An empty name gives n = 0 and leaves an empty string.
    memcpy(pPort->cChannelName, pName, n);
    pPort->cChannelName[n] = '\0';
    // The release comes after the name is complete. It lets a UseBuffer call on a tunnelled port
    // get past its wait in first_buffer.
    if (VKMM_OSAL_ReleaseSemaphore(pPort->hPortSem) != VKMM_OSAL_ERR_NONE) {
        OMX_BASE_FAILED("VKMM_OSAL_ERR_NONE == tStatus");
        return OMX_ErrorUndefined;
    }
    return OMX_ErrorNone;
}

}  // extern "C"
