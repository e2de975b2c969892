// "MSP.FD" (see msp_fd.h).
#define VKMM_OSAL_TRACE_FILE "src/msp_fd"
#include "msp_fd.h"

#include <string.h>

#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Drives the face-detect engine as an MSP component. Init allocates the instance with its own
// parameter copy and, except in the host profile, registers it with the resource manager; open
// checks the parameters, acquires the engine and programs it. process collects one picture buffer
// and one result buffer, and the call that completes the pair applies stored settings, runs the
// engine and reports through the callback. close gives back what open took, and deInit what init
// took, so they are called in that order.
#define FD_FAIL(fn) VKMM_OSAL_TRACE_ERR(0x1, "ERROR: in %s [%s] :: %d \n", VKMM_OSAL_TRACE_FILE, fn, __LINE__)
// Traces the broken condition as text. The function name is passed in because the functions here
// have short names such as open, while the trace shows the longer MSP_FD_ ones.
#define FD_CHECK_FAIL(fn, text)                                                                                  \
    VKMM_OSAL_TRACE_ERR(0x1, "Error :: %s : %s : %d :: Exiting because : %s\n", VKMM_OSAL_TRACE_FILE, fn, __LINE__, \
                        text)

namespace {

constexpr RM_RESOURCE_ID kFdResource = 6;
// The face-detect node's start returns the same number when it gets no work area.
constexpr MSP_ERROR_TYPE kNoMemory = 770;

// Zeroed memory matters to the callers: null handles and cleared flags in FD_PRIVATE mean "not
// acquired" and "nothing pending". Returns nullptr when the allocation fails.
void* zalloc(uint32_t n) {
    void* p = VKMM_OSAL_Malloc(n, 1, 4, 0, nullptr);
    if (p) memset(p, 0, n);
    return p;
}

FD_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<FD_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

uint32_t rm_callback(RM_CALLBACK_CONDITION, RM_ClientHandle*, RM_ResourceHandle*, void*, uint32_t) { return 0; }

// Copes with a missing parameter block and with a missing region, so init can use it after only
// one of the two allocations succeeded. The region goes first because it is reached through the
// block.
void free_params(FD_PRIVATE* p) {
    if (!p->ptParams) return;
    if (p->ptParams->ptRoi) VKMM_OSAL_Free(p->ptParams->ptRoi);
    VKMM_OSAL_Free(p->ptParams);
    p->ptParams = nullptr;
}

MSP_ERROR_TYPE open(MSP_HANDLE h, void* arg) {
    FD_PRIVATE* p = priv(h);
    auto* op = static_cast<FD_OPEN_PARAMS*>(arg);
    if (!p || !op || !op->ptRoi) {
        FD_FAIL("MSP_FD_open");
        return MSP_ERROR_NULL_POINTER;
    }
    FD_PARAMS* prm = p->ptParams;
    // The values, including the region behind ptRoi, are copied, so the caller's record need not
    // outlive the call.
    prm->ucDirection = op->ucDirection, prm->ulThreshold = op->ulThreshold, prm->ucMinFaceSize = op->ucMinFaceSize;
    *prm->ptRoi = *op->ptRoi;
    if (app_fd_sem_create() != MSP_ERROR_NONE) {
        FD_FAIL("MSP_FD_open");
        return MSP_ERROR_FAIL;
    }
    // All conditions are evaluated while the table is built, and the loop stops at the first true
    // one. Its order therefore decides what is traced: width 640 together with threshold 12
    // reports only the width. The start limits of 160 and 120 are half the picture's width and
    // height.
    struct Check {
        bool bad;
        const char* text;
    } const checks[] = {
        {op->ulWidth != FD_PICTURE_WIDTH, "(ptParams->ulWidth != 320)"},
        {op->ulHeight != FD_PICTURE_HEIGHT, "(ptParams->ulHeight != 240)"},
        {op->ptRoi->ulStartX > 160, "(ptRoi->ulStartX > 160)"},
        {op->ptRoi->ulStartY > 120, "(ptRoi->ulStartY > 120)"},
        {op->ucMinFaceSize > 3, "(ptParams->ucMinFaceSize > 3)"},
        {op->ucDirection > 2, "(ptParams->ucDirection > 2)"},
        {op->ulThreshold > 9, "(ptParams->ulThreshold > 9)"},
    };
    for (const Check& c : checks)
        if (c.bad) {
            FD_CHECK_FAIL("MSP_FD_open", c.text);
            return MSP_ERROR_BAD_PARAMETER;
        }
    if (p->ucMode == 2) {
        RM_ResourceStatus rs;
        memset(&rs, 0, sizeof rs);
        rs.nSize = 16;
        if (RM_AcquireResource(p->hRmClient, p->hRmResource, &rs) != RM_STATUS_SUCCESS) {
            FD_CHECK_FAIL("MSP_FD_open", "eRMStatus != RM_STATUS_SUCCESS");
            return MSP_ERROR_NONE;  // the engine is left unprogrammed
        }
        // Set only after a successful acquire, so that close releases only what this instance
        // really holds.
        p->ucAcquired = 1;
    }
    // Profile 1 drives the engine without the resource manager: its engine
    // is programmed the same way.
    (void)MSP_FD_InitializeParams(prm);
    return MSP_ERROR_NONE;
}

// Stores a setting and marks it pending; process hands it to the engine before the next run. The
// index decides the type behind rec: one byte for direction and minimum size, 32 bits for the
// threshold, an FD_ROI for the region. An index not listed is ignored and answered with
// MSP_ERROR_NONE.
MSP_ERROR_TYPE config(MSP_HANDLE h, uint32_t index, void* rec) {
    FD_PRIVATE* p = priv(h);
    if (!p || !rec) {
        FD_FAIL("MSP_FD_config");
        return MSP_ERROR_NULL_POINTER;
    }
    FD_PARAMS* prm = p->ptParams;
    bool bad = false;
    const char* text = "";
    switch (index) {
        case FD_CONFIG_DIRECTION:
            prm->ucDirection = *static_cast<uint8_t*>(rec), p->ucDirectionPending = 1;
            bad = prm->ucDirection >= 3, text = "(ptParams->ucDirection > 2)";
            break;
        case FD_CONFIG_THRESHOLD:
            prm->ulThreshold = *static_cast<uint32_t*>(rec), p->ucThresholdPending = 1;
            bad = prm->ulThreshold >= 10, text = "(ptParams->ulThreshold > 9)";
            break;
        case FD_CONFIG_MINSIZE:
            prm->ucMinFaceSize = *static_cast<uint8_t*>(rec), p->ucMinSizePending = 1;
            bad = prm->ucMinFaceSize >= 4, text = "(ptParams->ucMinFaceSize > 3)";
            break;
        case FD_CONFIG_ROI:
            *prm->ptRoi = *static_cast<FD_ROI*>(rec), p->ucRoiPending = 1;
            // The same start limits as in open: (160, 120) is still accepted, while an x of 161 is
            // refused.
            bad = prm->ptRoi->ulStartX > 160 || prm->ptRoi->ulStartY > 120;
            text = "(ptRoi->ulStartX > 160) || (ptRoi->ulStartY > 120)";
            break;
        default:
            return MSP_ERROR_NONE;
    }
    if (bad) {
        FD_CHECK_FAIL("MSP_FD_config", text);
        return MSP_ERROR_BAD_PARAMETER;
    }
    return MSP_ERROR_NONE;
}

// Called once for each port, in either order. The first call of a pair only notes its buffer and
// returns; the second runs the engine and returns when the results are in place. The buffer
// records are kept by address, so the first must stay valid until the second call ends.
MSP_ERROR_TYPE process(MSP_HANDLE h, void* arg, uint32_t) {
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    FD_PRIVATE* p = priv(h);
    auto* b = static_cast<MSP_BUFFER_TYPE*>(arg);
    if (!p || !b) {
        FD_FAIL("MSP_FD_process");
        return MSP_ERROR_NONE;
    }
    if (b->nPortIndex == 0) {
        bFdPictureReady = 1;
        if (app_fd_Addr_init(b) != 0) FD_FAIL("MSP_FD_process");
        p->ptInput = b;
    } else if (b->nPortIndex == 1) {
        bFdResultReady = 1;
        p->ptOutput = b;
    } else {
        FD_FAIL("MSP_FD_process");
        return MSP_ERROR_BAD_PARAMETER;
    }
    // These two flags are not part of FD_PRIVATE but shared by all instances, so the two calls of
    // one pair must not be mixed with those of another handle.
    if (!(bFdPictureReady && bFdResultReady)) return MSP_ERROR_NONE;
    // Reset before the run, so that the next pair starts from nothing whatever happens in the
    // steps below.
    bFdPictureReady = bFdResultReady = 0;
    // Pairs each pending flag with the function that passes its setting on. Doing this between two
    // runs means that a setting applies to a whole picture. A flag is cleared even when its
    // function fails, so the update is traced once and not tried again.
    struct Pending {
        uint8_t* flag;
        int32_t (*apply)(FD_PRIVATE*);
    } const pending[] = {{&p->ucDirectionPending, fd_config_direction_update},
                         {&p->ucThresholdPending, fd_config_threshold_update},
                         {&p->ucMinSizePending, fd_config_minfacesize_update},
                         {&p->ucRoiPending, fd_config_ROI_update}};
    for (const Pending& c : pending)
        if (*c.flag) {
            if (c.apply(p) != 0) FD_FAIL("MSP_FD_process");
            *c.flag = 0;
        }
    auto* res = static_cast<FD_FACE_RESULTS*>(static_cast<void*>(p->ptOutput->pBuffer[0]));
    const int32_t run = fd_execute();
    if (res) {
        uint32_t count = 0;
        if (run == -7) {
            // No completion: the run failed and reports no faces.
            res->usCount = 0;
        } else {
            // The count is stored as the engine gives it and may be larger than the number of
            // entries in atFaces: 40 faces found still leave only FD_MAX_FACES to read. Readers
            // have to limit it themselves, as FD_MakeFaceList does.
            if (_CSL_fdGetFaceCount(app_fd_handle(), &count) != CSL_SOK) FD_FAIL("MSP_FD_process");
            res->usCount = uint16_t(count);
            if (FD_ReadFaceResults(res) != 0) FD_FAIL("MSP_FD_process");
        }
    } else {
        FD_FAIL("MSP_FD_process");
    }
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    // Port 0 is reported first, and port 1 only if that callback returned MSP_ERROR_NONE. The last
    // callback's status becomes the result of process, so a client's callback can make a completed
    // run return an error.
    if (hc->MSP_callback) {
        st = hc->MSP_callback(h, hc->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(0)), p->ptInput);
        if (st == MSP_ERROR_NONE)
            st = hc->MSP_callback(h, hc->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(1)), p->ptOutput);
        if (st != MSP_ERROR_NONE) FD_FAIL("MSP_FD_process");
    }
    return st;
}

MSP_ERROR_TYPE close(MSP_HANDLE h) {
    FD_PRIVATE* p = priv(h);
    if (!p) {
        FD_FAIL("MSP_FD_close");
        return MSP_ERROR_NULL_POINTER;
    }
    // If the semaphore cannot be deleted, close stops here, and the resource and the engine stay
    // as they were.
    if (app_fd_sem_delete() != MSP_ERROR_NONE) {
        FD_FAIL("MSP_FD_close");
        return MSP_ERROR_FAIL;
    }
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    // Host-profile instances have mode 1 and hold no resource, so they skip this. A failed release
    // is remembered in st, but app_fd_free still runs.
    if (p->ucMode == 2 && p->hRmResource && p->ucAcquired) {
        if (RM_ReleaseResource(p->hRmClient, p->hRmResource) != RM_STATUS_SUCCESS) {
            FD_FAIL("MSP_FD_close");
            st = MSP_ERROR_FAIL;
        }
        p->ucAcquired = 0;
    }
    app_fd_free();
    return st;
}

MSP_ERROR_TYPE deinit(MSP_HANDLE h) {
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    FD_PRIVATE* p = priv(h);
    if (!p) {
        FD_FAIL("MSP_FD_deInit");
        return MSP_ERROR_NULL_POINTER;
    }
    if (p->ucMode == 2) {
        // The resource handle goes before the client because freeing it needs the client's
        // registration. On a failure p stays attached to the component, and since each handle is
        // nulled once it is gone, a repeated call continues where this one stopped.
        if (p->hRmResource && RM_FreeResourceHandle(p->hRmClient, p->hRmResource) != RM_STATUS_SUCCESS) {
            FD_FAIL("MSP_FD_deInit");
            return MSP_ERROR_NONE;
        }
        p->hRmResource = nullptr;
        if (p->hRmClient && RM_DeRegisterClient(p->hRmClient) != RM_STATUS_SUCCESS) {
            FD_FAIL("MSP_FD_deInit");
            return MSP_ERROR_NONE;
        }
        p->hRmClient = nullptr;
    }
    free_params(p);
    VKMM_OSAL_Free(p);
    hc->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// A failure of app_fd_init goes to the trace only; the returned status does not show it.
MSP_ERROR_TYPE MSP_FD_InitializeParams(FD_PARAMS* params) {
    if (app_fd_init(params) != 0) FD_FAIL("MSP_FD_InitializeParams");
    return MSP_ERROR_NONE;
}

// Builds the instance step by step, and each failure undoes the earlier steps before returning.
// The component h is filled in only at the end, so after a failure it is unchanged.
MSP_ERROR_TYPE MSP_FD_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile) {
    if (!h) {
        FD_FAIL("MSP_FD_init");
        return MSP_ERROR_NULL_POINTER;
    }
    if (tProfile != MSP_PROFILE_DEFAULT && tProfile != MSP_PROFILE_HOST && tProfile != MSP_PROFILE_REMOTE) {
        FD_FAIL("MSP_FD_init");
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<FD_PRIVATE*>(zalloc(sizeof(FD_PRIVATE)));
    if (!p) {
        FD_FAIL("MSP_FD_init");
        return kNoMemory;
    }
    // Every profile has its parameter copy and region, so that open and
    // config have somewhere to write.
    p->ptParams = static_cast<FD_PARAMS*>(zalloc(sizeof(FD_PARAMS)));
    if (p->ptParams) p->ptParams->ptRoi = static_cast<FD_ROI*>(zalloc(sizeof(FD_ROI)));
    if (!p->ptParams || !p->ptParams->ptRoi) {
        FD_FAIL("MSP_FD_init");
        free_params(p);
        VKMM_OSAL_Free(p);
        return kNoMemory;
    }
    // The host profile works without the resource manager. The default and remote profiles both
    // take the other branch; the face-detect node asks for the remote one and so ends up in mode
    // 2.
    if (tProfile == MSP_PROFILE_HOST) {
        p->ucMode = 1;
    } else {
        RM_ClientParams cp;
        memset(&cp, 0, sizeof cp);
        // The instance's own address serves as the key, which makes it different for each live
        // instance.
        cp.nSize = 24, cp.pClientKey = p;
        if (RM_RegisterClient(&cp, &p->hRmClient) != RM_STATUS_SUCCESS) {
            FD_CHECK_FAIL("MSP_FD_init", "eRMStatus != RM_STATUS_SUCCESS");
            free_params(p);
            VKMM_OSAL_Free(p);
            return MSP_ERROR_FAIL;
        }
        RM_ResourceParams rp;
        memset(&rp, 0, sizeof rp);
        rp.nSize = 28, rp.bBlocking = 1, rp.pAppData = nullptr, rp.nPriority = 0, rp.pCallback = rm_callback;
        RM_ClientConfig cc;
        memset(&cc, 0, sizeof cc);
        cc.nSize = 20, cc.eResourceId = kFdResource;
        if (RM_GetResourceHandle(p->hRmClient, &rp, &cc, &p->hRmResource) != RM_STATUS_SUCCESS) {
            FD_CHECK_FAIL("MSP_FD_init", "eRMStatus != RM_STATUS_SUCCESS");
            (void)RM_DeRegisterClient(p->hRmClient);
            free_params(p);
            VKMM_OSAL_Free(p);
            return MSP_ERROR_FAIL;
        }
        // Set only once both registration steps have succeeded, because open, close and deinit
        // take mode 2 to mean that the resource manager is in use.
        p->ucMode = 2;
    }
    h->pCompPrivate = p;
    h->open = open;
    h->control = MSP_doNothingIndex;
    h->process = process;
    h->config = config;
    h->query = MSP_doNothingIndex;  // no queries; calls answer 0
    h->close = close;
    h->deInit = deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
