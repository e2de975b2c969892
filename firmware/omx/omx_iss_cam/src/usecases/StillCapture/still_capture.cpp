// The pieces the still-capture use cases share (see still_capture.h).
#define VKMM_OSAL_TRACE_FILE "src/usecases/StillCapture/still_capture.c"
#include "still_capture.h"

#include <string.h>

#include "OMX_Component.h"
#include "omx_cam_indexes.h"
#include "omx_iss_cam_private.h"
#include "vkmm_osal.h"

#define SC_GRP VKMM_OSAL_TRACEGRP_CAMPIPE
// These two macros only log; they do not leave the function. Each use has to be followed by its
// own return.
#define SC_FAILED(text) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Failed check: %s", text)
#define SC_RETURNING(text) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Returning error: %s", text)

namespace stillcap {

// Accepts a null block, so callers need just one check on the result. The cast relies on
// init_use_case having stored a CAPTURE_EXT in pExtension.
CAPTURE_EXT* ext_of(UCWP_BLOCK* d) { return d ? static_cast<CAPTURE_EXT*>(d->pExtension) : nullptr; }

// Reads the 32-bit word that lies pl.value + off bytes after root. memcpy avoids any demand on
// alignment. A null root or a place of 0 gives 0, so a missing setting looks the same as one that
// is switched off.
uint32_t word_in(const CONF_NODE_HEADER* root, const camrows::Place& pl, uint32_t off) {
    uint32_t v = 0;
    if (root != nullptr && pl.value != 0) memcpy(&v, reinterpret_cast<const uint8_t*>(root) + pl.value + off, 4);
    return v;
}

namespace {

// Gives 0 for a null tree, so the first configuration, which has no old tree, counts as a change
// from not capturing.
uint32_t capturing_of(const CONF_NODE_HEADER* root) {
    return word_in(root, camrows::config_place(OMX_IndexConfigCapturing), offsetof(OMX_CONFIG_BOOLEANTYPE, bEnabled));
}

}  // namespace

MSP_ERROR_TYPE init_use_case(MSP_COMPONENT_TYPE* h, UC_PIPE_DESC* pipes, UCWP_CHANGED_HOOK changed,
                             UCWP_OPEN_HOOK open, UCWP_DESC_HOOK close, UCWP_DATA_HOOK data, UCWP_BLOCK** pOut) {
    if (h == nullptr) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(SC_GRP);
        return MSP_ERROR_FAIL;
    }
    UCWP_BLOCK* d = UCWP_AllocUseCase();
    auto* x = static_cast<CAPTURE_EXT*>(VKMM_OSAL_Malloc(sizeof(CAPTURE_EXT), 1, 32, 0, nullptr));
    // Either allocation can fail alone, so the one that succeeded is released here.
    if (d == nullptr || x == nullptr) {
        if (d) VKMM_OSAL_Free(d);
        if (x) VKMM_OSAL_Free(x);
        VKMM_OSAL_TRACE_CAMERA_ERROR(SC_GRP);
        return MSP_ERROR_FAIL;
    }
    // Clears the saved hook and the frame-limit state too; default_data relies on fpSavedData
    // being null when no hook was replaced.
    memset(x, 0, sizeof *x);
    d->pPipeTable = pipes;
    d->fpChanged = changed;
    d->fpOpen = open;
    d->fpClose = close;
    d->fpDeInit = UCWP_DeInitHook;
    if (data != nullptr) {
        // The hook already in the block is saved before it is replaced, so that default_data can
        // still call it. Swapping these two lines would make the new hook call itself without end.
        x->fpSavedData = d->fpData;
        d->fpData = data;
    }
    // Set before UCWP_Init, so the hooks can find their extension as soon as they can be called.
    d->pExtension = x;
    if (UCWP_Init(h, d) != MSP_ERROR_NONE) {
        VKMM_OSAL_Free(x);
        VKMM_OSAL_Free(d);
        VKMM_OSAL_TRACE_CAMERA_ERROR(SC_GRP);
        return MSP_ERROR_FAIL;
    }
    // The cache must agree with the real state of the post-view port, which is activated just
    // below. capture_control compares against it to decide whether the port needs a change.
    x->nSwitchCache = 1;
    x->nCaptureCount = 0;
    UCWP_ActivatePort(d, kCapturePipe, kPostViewPort);
    if (pOut) *pOut = d;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE capture_control(UCWP_BLOCK* d, CONF_NODE_HEADER* pOld, CONF_NODE_HEADER* pNew, bool frameLimit) {
    CAPTURE_EXT* x = ext_of(d);
    if (x == nullptr || pNew == nullptr) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(SC_GRP);
        return MSP_ERROR_FAIL;
    }
    // The limit is read on every change, not only when capturing starts, so a new limit also takes
    // effect during a running capture.
    if (frameLimit) {
        const camrows::Place mode = camrows::config_place(OMX_IndexConfigCaptureMode, 5);
        x->bFrameLimited = word_in(pNew, mode, offsetof(OMX_CONFIG_CAPTUREMODETYPE, bFrameLimited)) ? 1 : 0;
        x->nFrameLimit = word_in(pNew, mode, offsetof(OMX_CONFIG_CAPTUREMODETYPE, nFrameLimit));
    }

    const uint32_t was = capturing_of(pOld), now = capturing_of(pNew);
    // Only a transition switches the pipe; a commit that leaves capturing as it was does not
    // request it again.
    if (was != now) {
        if (now) {
            // Cleared before the capture pipe is requested, so that results of the new capture are
            // counted from zero.
            if (frameLimit) x->nCaptureCount = 0;
            UCWP_RequestPipe(d, kCapturePipe);
        } else {
            const camrows::Place pause = camrows::config_place(OMX_IndexAutoPauseAfterCapture);
            if (word_in(pNew, pause, offsetof(OMX_CONFIG_BOOLEANTYPE, bEnabled)) && d->hOwner) {
                auto* comp = static_cast<OMX_COMPONENTTYPE*>(d->hOwner);
                // The return value is not checked, so the request for the preview pipe follows in
                // either case.
                if (comp->SendCommand) comp->SendCommand(d->hOwner, OMX_CommandStateSet, OMX_StatePause, nullptr);
            }
            // This branch can be reached from within a data callback: hq_data calls end_capture,
            // and its commit comes back here.
            UCWP_RequestPipeUnlocked(d, kPreviewPipe);
        }
    }

    const camrows::Place sw = camrows::config_place(OMX_VK_IndexConfigCamSwitch41);
    // OpenMAX structures begin with the four-byte nSize and nVersion, so offset 8 is the first
    // word after them.
    const uint32_t on = word_in(pNew, sw, 8);
    // Skips the port call only if old tree, new tree and cache agree. With old and new both 0 but
    // the cache still 1, as after init, the port is deactivated.
    if (pOld != nullptr && word_in(pOld, sw, 8) == on && on == x->nSwitchCache) return MSP_ERROR_NONE;
    if (pOld == nullptr && on == x->nSwitchCache) return MSP_ERROR_NONE;
    x->nSwitchCache = on;
    if (on)
        UCWP_ActivatePort(d, kCapturePipe, kPostViewPort);
    else
        UCWP_DeactivatePort(d, kCapturePipe, kPostViewPort);
    return MSP_ERROR_NONE;
}

// Checks the extension and the handle, so an open hook that calls this first may use *pOwner
// afterwards.
MSP_ERROR_TYPE store_owner(UCWP_BLOCK* d, OMX_HANDLETYPE* pOwner) {
    CAPTURE_EXT* x = ext_of(d);
    if (x == nullptr || pOwner == nullptr || *pOwner == nullptr) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(SC_GRP);
        return MSP_ERROR_FAIL;
    }
    x->hOwner = *pOwner;
    return MSP_ERROR_NONE;
}

// Runs one configuration transaction: begin, set, commit. It returns nothing, so a caller cannot
// tell a failure, which is only logged.
void end_capture(UCWP_BLOCK* d) {
    const OMX_CAM_PRIVATE* p = d && d->hOwner ? OMX_CAM_PrivateOf(d->hOwner) : nullptr;
    if (p == nullptr || p->hConfMng == nullptr) {
        SC_FAILED("eMSP == MSP_ERROR_NONE");
        SC_RETURNING("OMX_ErrorUndefined");
        return;
    }
    MSP_ERROR_TYPE e = MSP_control(p->hConfMng, CONF_MNG_CMD_BEGIN, nullptr);
    // Another transaction is open. It belongs to someone else, so it is left alone and no cancel
    // is sent.
    if (e == MSP_ERROR__CONFMNGR__CONFIGURING) {
        SC_FAILED("eMSP != MSP_ERROR__CONFMNGR__CONFIGURING");
        SC_RETURNING("OMX_ErrorNotReady");
        return;
    }
    if (e != MSP_ERROR_NONE) {
        SC_FAILED("eMSP == MSP_ERROR_NONE");
        SC_RETURNING("OMX_ErrorUndefined");
        return;
    }
    OMX_CONFIG_BOOLEANTYPE off{};
    off.nSize = sizeof off;
    off.nVersion.s.nVersionMajor = 1;
    off.nVersion.s.nVersionMinor = 1;
    off.bEnabled = OMX_FALSE;
    // The request points to pair, and pair to off. All three are locals that stay alive until the
    // commit has returned.
    CONF_INDEX_PARAM pair{uint32_t(OMX_IndexConfigCapturing), &off};
    CONF_REQUEST req{CONF_KIND_CONFIG, &pair, uint32_t(OMX_ErrorUndefined)};
    if (MSP_control(p->hConfMng, CONF_MNG_CMD_SET, &req) != MSP_ERROR_NONE) {
        // The transaction was begun here, so it is cancelled; otherwise it would stay open and
        // later begins could be refused.
        MSP_control(p->hConfMng, CONF_MNG_CMD_CANCEL, nullptr);
        SC_FAILED("eMSP == MSP_ERROR_NONE");
        SC_RETURNING("OMX_ErrorUndefined");
        return;
    }
    e = MSP_control(p->hConfMng, CONF_MNG_CMD_COMMIT, nullptr);
    if (e == MSP_ERROR_NONE) return;
    if (e == MSP_ERROR__CONFMNGR__BAD_PARAM || e == MSP_ERROR__CONFMNGR__BAD_PARAM_DEP) {
        SC_FAILED("(eMSP != MSP_ERROR__CONFMNGR__BAD_PARAM) && (eMSP != MSP_ERROR__CONFMNGR__BAD_PARAM_DEP)");
        SC_RETURNING("OMX_ErrorBadParameter");
        return;
    }
    SC_FAILED("eMSP == MSP_ERROR_NONE");
    SC_RETURNING("OMX_ErrorUndefined");
}

void default_data(MSP_HANDLE hPipe, void* pAppData, uint32_t nEvent, uint32_t nMask, UCWP_BUFFER_SET* pSet,
                  UCWP_BLOCK* d) {
    CAPTURE_EXT* x = ext_of(d);
    // Does nothing when init_use_case was given no data hook, because then none was saved.
    if (x != nullptr && x->fpSavedData != nullptr) x->fpSavedData(hPipe, pAppData, nEvent, nMask, pSet, d);
}

}  // namespace stillcap
