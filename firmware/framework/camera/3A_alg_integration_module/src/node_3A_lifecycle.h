// The lifecycle the one- and two-camera 3A nodes share: the private block
// with its link to the provider made at init, the stored-context and
// maker-note buffers given back at close, everything at deInit. Included by
// each node's source inside its unnamed namespace, after its trace file name
// and NODE_ERR.
#pragma once

template <class Private>
MSP_ERROR_TYPE node3a_close(Private* p) {
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    OWNER_DATA* c = p->pConfig;
    if (p->pStoredContext) {
        if (c && c->tStored3AContext.pBuffer == p->pStoredContext) c->tStored3AContext = {nullptr, 0, 0};
        VKMM_OSAL_Free(p->pStoredContext);
        p->pStoredContext = nullptr;
    }
    if (p->pMakerNote) {
        if (c && c->tMakerNote.pBuffer == p->pMakerNote) c->tMakerNote = {nullptr, 0, 0};
        VKMM_OSAL_Free(p->pMakerNote);
        p->pMakerNote = nullptr;
    }
    return MSP_ERROR_NONE;
}

template <class Private>
MSP_ERROR_TYPE node3a_deinit(MSP_HANDLE h, Private* p) {
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    node3a_close(p);
    if (p->pLink) {
        VKMM_OSAL_Free(p->pLink->pWorkBlock);
        VKMM_OSAL_Free(p->pLink);
    }
    if (p->hProvider) MSP_deInit(p->hProvider);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

// Makes the node's private block, its link and pending record (Pending) and
// the provider it names; a failure gives back what was made (through
// deinit once the block is the node's).
template <class Private, class Pending>
MSP_ERROR_TYPE node3a_make(MSP_COMPONENT_TYPE* h, const char* provider, MSP_ERROR_TYPE (*deinit)(MSP_HANDLE)) {
    auto* p = static_cast<Private*>(VKMM_OSAL_Malloc(sizeof(Private), 1, 4, 0, nullptr));
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    p->nLastFocusStatus = 4;
    for (uint32_t& o : p->aOffsets) o = MSP_NODE_3A_NO_SLOT;
    auto* link = static_cast<MSP_3A_NODE_LINK*>(VKMM_OSAL_Malloc(sizeof(MSP_3A_NODE_LINK), 1, 4, 0, nullptr));
    void* work = link ? VKMM_OSAL_Malloc(sizeof(Pending), 1, 4, 0, nullptr) : nullptr;
    if (!link || !work) {
        if (link) VKMM_OSAL_Free(link);
        VKMM_OSAL_Free(p);
        NODE_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    memset(work, 0, sizeof(Pending));
    *link = {h, 0, work};
    p->pLink = link;
    h->pCompPrivate = p;
    MSP_APPCBPARAM_TYPE cb{link, MSP_NODE_3A_ProviderEvent};
    if (MSP_init(&p->hProvider, provider, MSP_PROFILE_REMOTE, &cb) != MSP_ERROR_NONE || !p->hProvider) {
        NODE_ERR();
        p->hProvider = nullptr;
        deinit(h);
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}
