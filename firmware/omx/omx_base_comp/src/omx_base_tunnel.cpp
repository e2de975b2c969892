// Tunnel set-up: a port of this component is connected to a port of another
// component (or disconnected), the two sides agree which one supplies the
// buffers, an input port checks that the two formats fit, and the port gets
// its tunnel data I/O, which the state machine opens later.
#define VKMM_OSAL_TRACE_FILE "omx_base_comp/src/omx_base_tunnel"

#include <string.h>

#include "omx_base_priv.h"

namespace {

const char kVkPrefix[] = "OMX.VK.";

// Leaves nFlags and the data I/O alone. The supplier goes back to unspecified, so a preference set
// earlier on the port is lost as well.
void clear_tunnel(OMX_BASE_Port* pPort) {
    pPort->hTunnelComp = nullptr;
    pPort->nTunnelPort = 0;
    pPort->eSupplier = OMX_BufferSupplyUnspecified;
}

// The peer learns the agreed supplier of its port.
OMX_ERRORTYPE tell_peer(OMX_HANDLETYPE hPeer, OMX_U32 nPeerPort, OMX_BUFFERSUPPLIERTYPE eSupplier) {
    // The port index is the peer's own, not ours. A peer built on this base accepts the supplier
    // just in Loaded or on a disabled port, so the result has to be checked.
    OMX_PARAM_BUFFERSUPPLIERTYPE tSup;
    tSup.nSize = sizeof tSup;
    tSup.nVersion.nVersion = OMX_BASE_VERSION;
    tSup.nPortIndex = nPeerPort;
    tSup.eBufferSupplier = eSupplier;
    auto* pPeer = static_cast<OMX_COMPONENTTYPE*>(hPeer);
    return pPeer->SetParameter(hPeer, OMX_IndexParamCompBufferSupplier, &tSup);
}

// Matches the text anywhere in the name, not just at its start. A null name counts as no match.
bool name_is_vk(const char* cName) {
    return cName != nullptr && strstr(cName, kVkPrefix) != nullptr;
}

}  // namespace

extern "C" {

// Runs once on each side with the same pTunnelSetup. The output side has to go first, because it
// writes its supplier preference there and the input side reads it, settles the matter and reports
// back. Both sides then create their data I/O.
OMX_ERRORTYPE OMX_BASE_ComponentTunnelRequest(OMX_HANDLETYPE hComponent, OMX_U32 nPort,
                                              OMX_HANDLETYPE hTunneledComp, OMX_U32 nTunneledPort,
                                              OMX_TUNNELSETUPTYPE* pTunnelSetup) {
    if (hComponent == nullptr) {
        OMX_BASE_FAILED("(hComponent != NULL)");
        OMX_BASE_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    if (pvt == nullptr || pvt->pBaseComInt == nullptr || !OMX_BASE_PortValid(pvt, nPort)) {
        OMX_BASE_FAILED("nPort < nPorts");
        OMX_BASE_RETURNING("OMX_ErrorBadPortIndex");
        return OMX_ErrorBadPortIndex;
    }
    OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, nPort);
    // The port loses its tunnel data here too, so no link to a peer outlasts the refusal.
    if (pvt->tCurState == OMX_StateInvalid) {
        OMX_BASE_FAILED("OMX_StateInvalid != pBaseComPvt->tCurState");
        OMX_BASE_RETURNING("OMX_ErrorInvalidState");
        clear_tunnel(pPort);
        return OMX_ErrorInvalidState;
    }
    // A missing peer or set-up record is a request to disconnect, not an error. Here the flags are
    // reset as well, which clear_tunnel does not do.
    if (hTunneledComp == nullptr || pTunnelSetup == nullptr) {
        clear_tunnel(pPort);
        pPort->nFlags = OMX_BASE_PORT_FLAG_DEFAULT;
        return OMX_ErrorNone;
    }
    // Stored before any check, since OMX_BASE_CheckPortCompat takes the peer's port number from
    // pPort->nTunnelPort.
    pPort->hTunnelComp = hTunneledComp;
    pPort->nTunnelPort = nTunneledPort;
    OMX_ERRORTYPE eError = OMX_ErrorNone;

    if (pPort->sPortDef.eDir == OMX_DirOutput) {
        pPort->nFlags |= OMX_BASE_PORT_FLAG_TUNNELLED;
        pTunnelSetup->eSupplier = pPort->eSupplier;
        // Unspecified counts as supplying, which agrees with the input side's choice of output
        // when neither side has a preference.
        if (pPort->eSupplier != OMX_BufferSupplyInput) pPort->nFlags |= OMX_BASE_PORT_FLAG_SUPPLIER;
    } else {
        eError = OMX_BASE_CheckPortCompat(pPort, hTunneledComp);
        if (eError != OMX_ErrorNone) {
            OMX_BASE_FAILED("OMX_ErrorNone == eError");
            clear_tunnel(pPort);
            return OMX_ErrorPortsNotCompatible;
        }
        // M is this port's preference and P the output side's. Both unspecified gives output; only
        // M unspecified gives P; otherwise M wins. With M input and P output, the set-up record
        // changes to input and the peer is told. Equal preferences need no change.
        const OMX_BUFFERSUPPLIERTYPE M = pPort->eSupplier;
        const OMX_BUFFERSUPPLIERTYPE P = pTunnelSetup->eSupplier;
        bool bTell = false;
        if (M == OMX_BufferSupplyUnspecified && P == OMX_BufferSupplyUnspecified) {
            pPort->eSupplier = OMX_BufferSupplyOutput;
            pTunnelSetup->eSupplier = OMX_BufferSupplyOutput;
            bTell = true;
        } else if (M == OMX_BufferSupplyUnspecified) {
            pPort->eSupplier = P;
        } else if (M != P) {
            pTunnelSetup->eSupplier = M;
            bTell = true;
        }
        // The peer is told just when the outcome differs from what it offered. If it refuses, the
        // two sides would disagree about who supplies buffers, so the tunnel is given up.
        if (bTell && tell_peer(hTunneledComp, nTunneledPort, pTunnelSetup->eSupplier) != OMX_ErrorNone) {
            OMX_BASE_FAILED("eError == OMX_ErrorNone");
            clear_tunnel(pPort);
            return OMX_ErrorPortsNotCompatible;
        }
        // This assignment replaces the flags set before, so the tunnelled flag has to be added
        // after it; the other way round it would be lost.
        if (pTunnelSetup->eSupplier == OMX_BufferSupplyInput) pPort->nFlags = OMX_BASE_PORT_FLAG_SUPPLIER;
        pPort->nFlags |= OMX_BASE_PORT_FLAG_TUNNELLED;
    }

    // Comes after the supplier is settled. Whatever the cause of a failure, the caller sees
    // OMX_ErrorPortsNotCompatible.
    eError = OMX_BASE_CreateTunnelDio(hComponent, nPort, hTunneledComp);
    if (eError != OMX_ErrorNone) {
        OMX_BASE_FAILED("eError == OMX_ErrorNone");
        OMX_BASE_RETURNING("OMX_ErrorPortsNotCompatible");
        clear_tunnel(pPort);
        return OMX_ErrorPortsNotCompatible;
    }
    return OMX_ErrorNone;
}

// Picks the data I/O plug-in from the two component names and puts the new object in place of a
// closed old one. The port must already have been validated by the caller.
OMX_ERRORTYPE OMX_BASE_CreateTunnelDio(OMX_HANDLETYPE hComponent, OMX_U32 nPort, OMX_HANDLETYPE hTunneledComp) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, nPort);
    auto* pPeer = static_cast<OMX_COMPONENTTYPE*>(hTunneledComp);
    OMX_ERRORTYPE eError = OMX_ErrorNone;

    char cPeerName[OMX_BASE_NAME_SIZE];
    memset(cPeerName, 0, sizeof cPeerName);
    OMX_VERSIONTYPE tCompVersion, tSpecVersion;
    OMX_UUIDTYPE tUuid;
    eError = pPeer->GetComponentVersion(hTunneledComp, cPeerName, &tCompVersion, &tSpecVersion, &tUuid);
    if (eError != OMX_ErrorNone) {
        OMX_BASE_FAILED("eError == OMX_ErrorNone");
        OMX_BASE_RETURNING("eError");
        return eError;
    }
    // The peer filled this buffer, so the last byte is forced to zero to keep the name search
    // inside it.
    cPeerName[OMX_BASE_NAME_SIZE - 1] = '\0';

    OMX_DIO_Object* pOld = pPort->hDIO;
    // An object that is closed may be replaced; one that is open makes the call fail and stays in
    // place.
    if (pOld != nullptr && pOld->bOpened) {
        OMX_BASE_FAILED("pPort->hDIO == NULL");
        OMX_BASE_RETURNING("OMX_ErrorIncorrectStateOperation");
        return OMX_ErrorIncorrectStateOperation;
    }

    OMX_DIO_CreateParams tCreate;
    memset(&tCreate, 0, sizeof tCreate);
    // A fixed-length copy adds no terminator for a name that fills the field, so the next line
    // sets it.
    memcpy(tCreate.cChannelName, pPort->cChannelName, OMX_BASE_CHANNEL_NAME_LEN);
    tCreate.cChannelName[OMX_BASE_CHANNEL_NAME_LEN] = '\0';
    tCreate.hComponent = hComponent;
    tCreate.pPort = pPort;
    // Points at the component's own callback record, not at a copy, so that record must outlive
    // the data I/O.
    tCreate.pCallbacks = &pvt->pBaseComInt->tCbInfo;
    const char* cPlugin = "OMX.DIO.STDTUNNEL";
    // Both names must match. With a foreign component on either side the standard tunnel is kept,
    // along with the port's own channel name; the frame queue uses fixed channel and pool names
    // instead.
    if (name_is_vk(cPeerName) && name_is_vk(pvt->tDerToBase.cComponentName)) {
        memset(tCreate.cChannelName, 0, sizeof tCreate.cChannelName);
        strcpy(tCreate.cChannelName, "FRAMEQ_1");
        strcpy(tCreate.cBufPoolName, "FQ.SHMEM.BUF");
        strcpy(tCreate.cHdrPoolName, "FQ.SHMEM.HDR");
        cPlugin = "OMX.DIO.PTFRAMEQ";
    }
    // The new object is made first: a port keeps the data I/O it has when
    // the new one cannot be made (a second frame-queue tunnel finds its
    // channel name taken).
    pPort->hDIO = nullptr;
    eError = OMX_DIO_Init(hComponent, nPort, cPlugin, &tCreate);
    if (eError != OMX_ErrorNone) {
        // Puts the old object back, because hDIO was emptied before the attempt.
        pPort->hDIO = pOld;
        OMX_BASE_FAILED("eError == OMX_ErrorNone");
        OMX_BASE_RETURNING("eError");
        return eError;
    }
    // Released only once the replacement exists. deinit works on the object, so the memory is
    // freed after it.
    if (pOld != nullptr) {
        pOld->deinit(pOld);
        VKMM_OSAL_Free(pOld);
    }
    return OMX_ErrorNone;
}

// Asks the peer for its definition of the port in nTunnelPort and compares it by this port's
// domain. A failed query returns the peer's error rather than a format mismatch.
OMX_ERRORTYPE OMX_BASE_CheckPortCompat(OMX_BASE_Port* pPort, OMX_HANDLETYPE hTunneledComp) {
    OMX_PARAM_PORTDEFINITIONTYPE tPeer;
    memset(&tPeer, 0, sizeof tPeer);
    // Size and version must be filled in: a peer built on this base refuses a record that is too
    // short or has another minor version.
    tPeer.nSize = sizeof tPeer;
    tPeer.nVersion.nVersion = OMX_BASE_VERSION;
    tPeer.nPortIndex = pPort->nTunnelPort;
    auto* pPeer = static_cast<OMX_COMPONENTTYPE*>(hTunneledComp);
    OMX_ERRORTYPE eError = pPeer->GetParameter(hTunneledComp, OMX_IndexParamPortDefinition, &tPeer);
    if (eError != OMX_ErrorNone) {
        OMX_BASE_FAILED("eError == OMX_ErrorNone");
        OMX_BASE_RETURNING("eError");
        return eError;
    }
    const OMX_PARAM_PORTDEFINITIONTYPE& own = pPort->sPortDef;
    bool bOk = false;
    switch (own.eDomain) {
    case OMX_PortDomainAudio:
        bOk = own.format.audio.eEncoding == tPeer.format.audio.eEncoding;
        break;
    // Between two video ports the compression must agree, and colour counts only when compression
    // is 0. Two ports with the same nonzero compression fit despite different colours; two with 0
    // and different colours do not. Against an image port colour alone decides.
    case OMX_PortDomainVideo:
        if (tPeer.eDomain == OMX_PortDomainVideo)
            bOk = own.format.video.eCompressionFormat == tPeer.format.video.eCompressionFormat &&
                  (own.format.video.eCompressionFormat != 0 ||
                   own.format.video.eColorFormat == tPeer.format.video.eColorFormat);
        else if (tPeer.eDomain == OMX_PortDomainImage)
            bOk = tPeer.format.image.eColorFormat == own.format.video.eColorFormat;
        else
            bOk = true;
        break;
    // Mirrors the video case, so an image and video pair is judged by colour whichever side is the
    // input.
    case OMX_PortDomainImage:
        if (tPeer.eDomain == OMX_PortDomainVideo)
            bOk = tPeer.format.video.eColorFormat == own.format.image.eColorFormat;
        else if (tPeer.eDomain == OMX_PortDomainImage)
            bOk = own.format.image.eCompressionFormat == tPeer.format.image.eCompressionFormat &&
                  (own.format.image.eCompressionFormat != 0 ||
                   own.format.image.eColorFormat == tPeer.format.image.eColorFormat);
        else
            bOk = true;
        break;
    case OMX_PortDomainOther:
        bOk = own.format.other.eFormat == tPeer.format.other.eFormat;
        break;
    // A domain not listed above is refused.
    default:
        bOk = false;
        break;
    }
    return bOk ? OMX_ErrorNone : OMX_ErrorPortsNotCompatible;
}

}  // extern "C"
