// "MSP.CONF_MNG.CLIENT.OMX_BASE": the configuration client that keeps the
// OpenMAX base's copies of the port definitions and port settings in step
// with the camera's configuration (attach seeds them, validate keeps the
// base's live port flags, apply pushes what changed into the base and
// recomputes the ports' buffer memory types).
#include <string.h>

#include "client_base_comp.h"
#include "omx_cam_indexes.h"
#include "omx_cam_rows.h"
#include "thalos.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/config/client_base_comp.c"
#define CLIENT_ERROR() \
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\nError in %s, line:%d\n", VKMM_OSAL_TRACE_FILE, __LINE__)

namespace {

using camrows::Place;

// The private block: four words.
struct Private {
    // Set by open and cleared by close. While it is null the base lookups below return null and
    // the steps that need them are skipped.
    OMX_HANDLETYPE hComponent;
    CONF_NODE_HEADER* pHeld;  // one reference held through the access record
    CONF_ACCESS* pAccess;
    // Generation of the last validate message handled, so that a repeat of the same message does
    // no work.
    uint32_t nGeneration;
};
// Checked only where pointers take four bytes: four words of 4 make 16. With wider pointers the
// first half of the test is true and the size is free.
static_assert(sizeof(void*) != 4 || sizeof(Private) == 16, "four words");

constexpr uint32_t kPorts = OMX_CAM_PORT_COUNT;
constexpr uint32_t kNoGeneration = 0xFFFFFFFFu;

// Null for a null handle and also after deinit has cleared the pointer, so callers need just one
// test for both cases.
Private* private_of(MSP_HANDLE h) {
    return h ? static_cast<Private*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

uint8_t* bytes(CONF_NODE_HEADER* root) { return reinterpret_cast<uint8_t*>(root); }
uint32_t counter(CONF_NODE_HEADER* root, uint32_t node) {
    return reinterpret_cast<const CONF_NODE_HEADER*>(bytes(root) + node)->nChangeCounter;
}
// A node of n is newer than the same node of the held configuration.
bool newer(CONF_NODE_HEADER* n, CONF_NODE_HEADER* held, uint32_t node) {
    // With nothing held, every node counts as newer. Otherwise the counter must be strictly
    // greater: 7 against a held 5 is newer, 5 against 5 is not.
    return !held || counter(n, node) > counter(held, node);
}

// Null as long as open has not stored a component handle. The two lookups below accept that null
// and pass it on, so a caller tests only the final pointer.
OMX_BASE_ComPvt* base_of(const Private* p) {
    return p && p->hComponent ? static_cast<OMX_BASE_ComPvt*>(static_cast<OMX_COMPONENTTYPE*>(p->hComponent)->pComponentPrivate)
                              : nullptr;
}
OMX_PARAM_PORTDEFINITIONTYPE* base_def(OMX_BASE_ComPvt* b, uint32_t port) {
    return b && b->pPortdefs ? b->pPortdefs[port] : nullptr;
}
OMX_BASE_PortProperties* base_props(OMX_BASE_ComPvt* b, uint32_t port) {
    return b && b->tDerToBase.pPortProperties ? b->tDerToBase.pPortProperties[port] : nullptr;
}

// The regions' nodes: the parameter and configuration region heads.
constexpr uint32_t kParamRegion = CAM_PARAM_REGION_OFFSET, kConfigRegion = CAM_CONFIG_REGION_OFFSET;

MSP_ERROR_TYPE attach(Private* p, CONF_ACCESS* access) {
    // Tested before anything is stored, so a failed attach leaves the private block as it was.
    if (!access || !access->pWorkingTree) {
        CLIENT_ERROR();
        return MSP_ERROR_FAIL;
    }
    p->pAccess = access;
    CONF_NODE_HEADER* w = access->pWorkingTree;
    OMX_BASE_ComPvt* b = base_of(p);
    // Seeding needs the handle that open stores. Without it each port is skipped and attach still
    // succeeds. The whole structure is copied here, flags included, whereas later updates go
    // through OMX_CAM_CopyPortDefToProperties and take only some fields.
    for (uint32_t port = 0; port < kPorts; ++port) {
        OMX_PARAM_PORTDEFINITIONTYPE* d = base_def(b, port);
        const Place pd = camrows::param_place(OMX_IndexParamPortDefinition, int(port));
        if (d && pd.value) memcpy(d, bytes(w) + pd.value, sizeof *d);
    }
    // This reference belongs to pHeld; detach gives it back, or apply does when it replaces the
    // held configuration.
    access->AddRef(access->hConfMng, w);
    p->pHeld = w;
    // Forgets the generation seen during an earlier attachment, so that the first validate message
    // is not taken for a repeat.
    p->nGeneration = kNoGeneration;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE detach(Private* p) {
    // The release goes through the access record, so it has to come before pAccess is cleared.
    // Clearing both pointers makes a second detach harmless.
    if (p->pHeld && p->pAccess) p->pAccess->Release(p->pAccess->hConfMng, p->pHeld);
    p->pHeld = nullptr;
    p->pAccess = nullptr;
    return MSP_ERROR_NONE;
}

// The base's live enabled and populated flags go into every port
// definition the configuration changes: a host never sets them.
MSP_ERROR_TYPE validate(Private* p, const CONF_VALIDATE_MSG* msg) {
    if (!msg || !msg->pConfig) {
        CLIENT_ERROR();
        return MSP_ERROR_FAIL;
    }
    // A generation already handled returns success without touching the configuration again.
    if (msg->nGeneration == p->nGeneration) return MSP_ERROR_NONE;
    OMX_BASE_ComPvt* b = base_of(p);
    for (uint32_t port = 0; port < kPorts; ++port) {
        const Place pd = camrows::param_place(OMX_IndexParamPortDefinition, int(port));
        const OMX_PARAM_PORTDEFINITIONTYPE* live = base_def(b, port);
        // Only port definitions that differ from the held configuration are patched; unchanged
        // ones are neither written nor marked.
        if (!pd.node || !live || !newer(msg->pConfig, p->pHeld, pd.node)) continue;
        auto* d = reinterpret_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(bytes(msg->pConfig) + pd.value);
        d->bEnabled = live->bEnabled;
        d->bPopulated = live->bPopulated;
        CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(bytes(msg->pConfig) + pd.node));
    }
    // Recorded after the loop, even when no port needed patching.
    p->nGeneration = msg->nGeneration;
    return MSP_ERROR_NONE;
}

void set_param(const Private* p, CONF_NODE_HEADER* n, uint32_t index, int port) {
    const Place at = camrows::param_place(index, port);
    // A zero value offset means there is no place for this index and port, and nothing is sent to
    // the base.
    if (at.value && newer(n, p->pHeld, at.node))
        OMX_BASE_SetParameter(p->hComponent, OMX_INDEXTYPE(index), bytes(n) + at.value);
}

void set_config(const Private* p, CONF_NODE_HEADER* n, uint32_t index, int port) {
    const Place at = camrows::config_place(index, port);
    if (at.value && newer(n, p->pHeld, at.node))
        OMX_BASE_SetConfig(p->hComponent, OMX_INDEXTYPE(index), bytes(n) + at.value);
}

// What changed goes into the base; the base's answers are not examined.
MSP_ERROR_TYPE apply(Private* p, CONF_NODE_HEADER* n) {
    if (!n || !p->pAccess) {
        CLIENT_ERROR();
        return MSP_ERROR_FAIL;
    }
    // The new reference is taken before the old one is released, so applying the configuration
    // that is already held cannot drop its last reference in between.
    p->pAccess->AddRef(p->pAccess->hConfMng, n);
    OMX_BASE_ComPvt* b = base_of(p);
    // The region head gates everything inside it: a node with a raised counter is not looked at
    // unless the head's counter is above the held one too.
    if (newer(n, p->pHeld, kParamRegion)) {
        set_param(p, n, OMX_IndexParamPriorityMgmt, camrows::kComponent);
        for (uint32_t port = 0; port < kPorts; ++port) {
            const Place pd = camrows::param_place(OMX_IndexParamPortDefinition, int(port));
            if (pd.value && newer(n, p->pHeld, pd.node)) {
                const auto* def = reinterpret_cast<const OMX_PARAM_PORTDEFINITIONTYPE*>(bytes(n) + pd.value);
                if (OMX_PARAM_PORTDEFINITIONTYPE* d = base_def(b, port)) OMX_CAM_CopyPortDefToProperties(d, def);
                // Works from the new definition, not the base's copy, so it does not depend on the
                // copy above having found a base definition.
                if (OMX_BASE_PortProperties* props = base_props(b, port)) OMX_CAM_SetPortBufferType(props, def);
            }
            set_param(p, n, OMX_IndexParamCompBufferSupplier, int(port));
            set_param(p, n, OMX_VK_IndexParamPortSwitch55, int(port));
        }
    }
    if (newer(n, p->pHeld, kConfigRegion)) {
        for (uint32_t port = 0; port < kPorts; ++port) {
            set_config(p, n, OMX_VK_IndexConfigChannelName, int(port));
            set_config(p, n, OMX_VK_IndexConfigPortOptions, int(port));
        }
    }
    CONF_NODE_HEADER* old = p->pHeld;
    // Replaced only now, because each comparison above measures the new configuration against the
    // old held one.
    p->pHeld = n;
    if (old) p->pAccess->Release(p->pAccess->hConfMng, old);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE client_open(MSP_HANDLE h, void* param) {
    Private* p = private_of(h);
    if (!p || !param) {
        CLIENT_ERROR();
        return MSP_ERROR_FAIL;
    }
    p->hComponent = static_cast<const CONF_MNG_CLIENT_OMX_BASE_OPEN*>(param)->hComponent;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE client_close(MSP_HANDLE h) {
    Private* p = private_of(h);
    if (!p) {
        CLIENT_ERROR();
        return MSP_ERROR_FAIL;
    }
    p->hComponent = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE client_deinit(MSP_HANDLE h) {
    Private* p = private_of(h);
    if (!p) {
        CLIENT_ERROR();
        return MSP_ERROR_FAIL;
    }
    // Frees just the block. A configuration reference still held is given back by detach, which
    // therefore has to come first.
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE client_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    Private* p = private_of(h);
    if (!p) {
        CLIENT_ERROR();
        return MSP_ERROR_FAIL;
    }
    // The command decides what param points to, and the cast is unchecked. Attach, validate and
    // apply each reject a null param themselves; detach ignores it.
    switch (cmd) {
    case CONF_CLIENT_ATTACH: return attach(p, static_cast<CONF_ACCESS*>(param));
    case CONF_CLIENT_DETACH: return detach(p);
    case CONF_CLIENT_VALIDATE: return validate(p, static_cast<const CONF_VALIDATE_MSG*>(param));
    case CONF_CLIENT_APPLY: return apply(p, static_cast<CONF_NODE_HEADER*>(param));
    default:
        CLIENT_ERROR();
        return MSP_ERROR_FAIL;
    }
}

void free_params(OMX_BASE_PortProperties* props) {
    if (props->pBufParams) VKMM_OSAL_Free(props->pBufParams);
    // Cleared so that a later call for the same port does not free the array twice.
    props->pBufParams = nullptr;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_CONF_MNG_CLIENT_OMX_BASE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<Private*>(VKMM_OSAL_Malloc(sizeof(Private), 1, 4, 0, nullptr));
    if (!p) {
        CLIENT_ERROR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    p->nGeneration = kNoGeneration;
    // Comes before the four assignments below, so that this client's own entries are the ones that
    // stay.
    MSP_setDoNothingOps(h);
    h->pCompPrivate = p;
    h->open = client_open;
    h->control = client_control;
    h->close = client_close;
    h->deInit = client_deinit;
    return MSP_ERROR_NONE;
}

// Can be called repeatedly on the same properties, as each path drops the earlier parameter array.
// A count of 1 may go with a null pBufParams, so readers must test the pointer and not rely on the
// count.
void OMX_CAM_SetPortBufferType(OMX_BASE_PortProperties* pProps, const OMX_PARAM_PORTDEFINITIONTYPE* pDef) {
    if (!pProps || !pDef) return;
    pProps->nNumBufParams = 1;
    const bool contiguous = pDef->bBuffersContiguous;
    // Only uncompressed video in contiguous buffers on port 2 goes on to the 2D choice. The domain
    // is tested first because format is a union whose video member is meaningful only for a video
    // port. A contiguous port 3 ends as 1D, a non-contiguous port 2 as the default type.
    if (pDef->eDomain != OMX_PortDomainVideo || !contiguous || pDef->format.video.eCompressionFormat != 0 ||
        pDef->nPortIndex != 2) {
        pProps->eMemoryType = contiguous ? OMX_BASE_MEMORY_1D : OMX_BASE_MEMORY_DEFAULT;
        free_params(pProps);
        return;
    }
    uint8_t codes[2];
    uint32_t planes;
    switch (pDef->format.video.eColorFormat) {
    case OMX_COLOR_Format16bitRGB565:
    case OMX_COLOR_FormatCbYCrY:
        codes[0] = OMX_BASE_ELEMENT_16BIT;
        planes = 1;
        break;
    case OMX_COLOR_Format32bitARGB8888:
        codes[0] = OMX_BASE_ELEMENT_32BIT;
        planes = 1;
        break;
    // Semi-planar frames have two planes: 8-bit luma elements, then 16-bit elements that each hold
    // an interleaved chroma pair. The other formats listed need one entry, and codes[1] is then
    // left unset and unread.
    case OMX_COLOR_FormatYUV420SemiPlanar:
    case OMX_COLOR_FormatYUV420PackedSemiPlanar:
        codes[0] = OMX_BASE_ELEMENT_8BIT;
        codes[1] = OMX_BASE_ELEMENT_16BIT;
        planes = 2;
        break;
    // Contiguity was established above, so a colour format without a plane layout here falls back
    // to 1D.
    default:
        pProps->eMemoryType = OMX_BASE_MEMORY_1D;
        free_params(pProps);
        return;
    }
    free_params(pProps);
    pProps->eMemoryType = OMX_BASE_MEMORY_2D;
    pProps->nNumBufParams = planes;
    auto* bp = static_cast<OMX_BASE_BufParams*>(VKMM_OSAL_Malloc(sizeof(OMX_BASE_BufParams) * planes, 1, 4, 0, nullptr));
    pProps->pBufParams = bp;  // null when the allocation failed
    if (!bp) return;
    // One entry per plane: a 1280 by 720 semi-planar frame gets two, the first with 8-bit and the
    // second with 16-bit elements.
    for (uint32_t i = 0; i < planes; ++i) {
        bp[i].nHeight = pDef->format.video.nFrameHeight;
        bp[i].nWidth = pDef->format.video.nFrameWidth;
        bp[i].nStride = 0;
        bp[i].eElementType = codes[i];
    }
}

// Copies the buffer count, buffer size and format only. The base's enabled and populated flags,
// among other fields, keep their live values, which validate reads back later.
void OMX_CAM_CopyPortDefToProperties(OMX_PARAM_PORTDEFINITIONTYPE* pBase, const OMX_PARAM_PORTDEFINITIONTYPE* pDef) {
    if (!pBase || !pDef) return;
    pBase->nBufferCountActual = pDef->nBufferCountActual;
    pBase->nBufferSize = pDef->nBufferSize;
    memcpy(&pBase->format, &pDef->format, sizeof pDef->format);
}

}  // extern "C"
