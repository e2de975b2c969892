// "MSP.GLBCE" (see msp_glbce.h).
#define VKMM_OSAL_TRACE_FILE "src/msp_glbce"
#include "msp_glbce.h"

#include <string.h>

#include "msp_buffer.h"
#include "resource_manager.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// __LINE__ expands where the macro is used, which tells apart several failures inside one
// function.
#define GLBCE_FAIL(fn) \
    VKMM_OSAL_TRACE_ERR(0x100, "ERROR: in %s [%s] :: %d \n", VKMM_OSAL_TRACE_FILE, fn, __LINE__)

namespace {

// Position i here matches p->res[i], and the resources are acquired in this order.
const RM_RESOURCE_ID kIds[4] = {14, 10, 23, 24};

// Shared by every instance: one frame in flight in the system.
uint8_t g_inPresent = 0, g_outPresent = 0;

// Zeroed memory matters: open and deinit free a pointer only if it is non-null, so a new object
// must start with null ones.
void* zalloc(uint32_t n) {
    void* p = VKMM_OSAL_Malloc(n, 1, 4, 0, nullptr);
    if (p) memset(p, 0, n);
    return p;
}

// Also gives null after deinit, which clears pCompPrivate, so the methods then report a null
// pointer instead of using freed memory.
MSP_GLBCE_HANDLE* priv(MSP_HANDLE h) {
    return h ? static_cast<MSP_GLBCE_HANDLE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// Takes over the caller's settings, allocates the work memory and initialises the object. It may
// be called again: the earlier blocks are freed first.
MSP_ERROR_TYPE open(MSP_HANDLE h, void* param) {
    MSP_GLBCE_HANDLE* p = priv(h);
    auto* cp = static_cast<MSP_GLBCE_CREATE_PARAM*>(param);
    if (!p || !cp) {
        GLBCE_FAIL("MSP_GLBCE_open");
        return MSP_ERROR_NULL_POINTER;
    }
    // A host instance has no obj, so the methods that use it leave here with success.
    if (p->state != MSP_GLBCE_STATE_ACTIVE) return MSP_ERROR_NONE;
    GLBCE_Obj* o = p->obj;
    VKMM_OSAL_TRACE_TRC(0x100, "%s", cp->bCaptureMode ? "GLBCE set to Capture Mode" : "GLBCE set to Preview Mode");
    VKMM_OSAL_TRACE_TRC(0x100, "Image Width = %d", cp->sImageWidth);
    VKMM_OSAL_TRACE_TRC(0x100, "Image Height = %d", cp->sImageHeight);
    VKMM_OSAL_TRACE_TRC(0x100, "Bit depth of input Bayer image: %d", cp->sBitDepth);
    VKMM_OSAL_TRACE_TRC(0x100, "Boxcar downsampling used: %d", cp->sBoxcarFactor);
    if (cp->bCustomGamma == 1) {
        VKMM_OSAL_TRACE_TRC(0x100, "GLBCE to use custom Gamma Table");
        // Checked before the object is touched, so this failure leaves the earlier settings in
        // place.
        if (!cp->pCustomGamma) {
            GLBCE_FAIL("MSP_GLBCE_open");
            return MSP_ERROR_NULL_POINTER;
        }
    }
    o->cHeight = cp->sImageHeight, o->cWidth = cp->sImageWidth;
    o->cBitDepth = cp->sBitDepth, o->cBoxcarFactor = cp->sBoxcarFactor;
    o->captureFlag = cp->bCaptureMode, o->previewFlag = uint8_t(!cp->bCaptureMode);
    o->openByte = 1;
    // The points are the provider's own from here on: the caller may free its arrays.
    const int16_t n = cp->sNumLimitPoints;
    o->numLimitPoints = n;  // a count out of range falls back to the built-in points in GLBCE_init
    o->limitX = o->limitY = nullptr;
    // The bound of 12 keeps the copies within the handle's own arrays. Otherwise both pointers
    // stay null.
    if (n > 0 && n <= 12 && cp->psLimitX && cp->psLimitY) {
        memcpy(p->limitX, cp->psLimitX, size_t(n) * 2);
        memcpy(p->limitY, cp->psLimitY, size_t(n) * 2);
        o->limitX = p->limitX, o->limitY = p->limitY;
    }
    o->limitTable = cp->pLimitTable;
    GLBCE_setDimensions(o);
    if (o->persistent) VKMM_OSAL_Free(o->persistent);
    if (o->scratch) VKMM_OSAL_Free(o->scratch);
    o->persistent = static_cast<uint8_t*>(VKMM_OSAL_Malloc(GLBCE_PERSISTENT_SIZE, 1, 4, 0, nullptr));
    o->scratch = static_cast<uint8_t*>(VKMM_OSAL_Malloc(GLBCE_SCRATCH_SIZE, 1, 4, 0, nullptr));
    // A failed allocation is not reported here: it is passed on as size 0, and open relies on
    // errorFlag after GLBCE_init.
    o->persistentSize = o->persistent ? GLBCE_PERSISTENT_SIZE : 0;
    o->scratchSize = o->scratch ? GLBCE_SCRATCH_SIZE : 0;
    VKMM_OSAL_TRACE_TRC(0x100, "Persistent memory allocated: %d", int(o->persistentSize));
    VKMM_OSAL_TRACE_TRC(0x100, "Scratch memory allocated: %d", int(o->scratchSize));
    GLBCE_init(o);
    if (o->errorFlag) {
        GLBCE_FAIL("MSP_GLBCE_open");
        return MSP_ERROR_FAIL;
    }
    VKMM_OSAL_TRACE_TRC(0x100, "Persistent memory used: %d", int(o->persistentUsed));
    VKMM_OSAL_TRACE_TRC(0x100, "Scratch memory used: %d", int(o->scratchUsed));
    o->customGamma = cp->bCustomGamma;
    // Only the pointer is kept, unlike the limit points, so the caller's gamma array has to
    // outlive its use.
    o->customPairs = cp->pCustomGamma;
    return MSP_ERROR_NONE;
}

// Takes one buffer per call, input on port 0 and output on port 1, in either order. The first call
// only stores its buffer and returns success; the second one runs the frame, fills the result and
// hands both buffers back through the callback.
MSP_ERROR_TYPE process(MSP_HANDLE h, void* arg, uint32_t) {
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    MSP_GLBCE_HANDLE* p = priv(h);
    auto* b = static_cast<MSP_BUFFER_TYPE*>(arg);
    if (!p || !b) {
        GLBCE_FAIL("MSP_GLBCE_process");
        return MSP_ERROR_NULL_POINTER;
    }
    if (p->state != MSP_GLBCE_STATE_ACTIVE) return MSP_ERROR_NONE;
    GLBCE_Obj* o = p->obj;
    if (b->nPortIndex == 0) {
        // A second input before the pair is complete is refused, since it would overwrite the
        // waiting frame.
        if (g_inPresent) {
            GLBCE_FAIL("MSP_GLBCE_process");
            return MSP_ERROR_BAD_PARAMETER;
        }
        const auto* fp = static_cast<const MSP_GLBCE_FRAME_PARAM*>(b->pAppPrivate);
        if (!fp) {
            GLBCE_FAIL("MSP_GLBCE_process");
            return MSP_ERROR_NULL_POINTER;
        }
        o->fBoxcar = reinterpret_cast<uint16_t*>(b->pBuffer[0]);
        o->fInBayer = reinterpret_cast<uint16_t*>(b->pBuffer[1]);
        o->exposureTimeUs = fp->ulExposureTimeUs;
        o->gainCondition = fp->sGainCondition;
        o->fNumber = fp->sFNumber;
        memcpy(o->wbGains, fp->usWbGain, sizeof o->wbGains);
        memcpy(o->colorMatrix, fp->sColorMatrix, sizeof o->colorMatrix);
        o->applyOption = fp->ucApplyOption;
        o->fBoost = fp->sBoostStrength, o->fCompress = fp->sCompressStrength;
        o->localMode = fp->bLocalMode;
        if (fp->bLocalMode == 1) {
            // The table itself is not copied, so it must stay valid until the frame has run.
            // Outside local mode the table and the two strengths keep their earlier values.
            o->frameWeightTable = fp->pWeightTable;
            o->localOffsetStrength = fp->sLocalOffsetStrength;
            o->localGainStrength = fp->sLocalGainStrength;
        }
        p->inBuf = b;
        g_inPresent = 1;
    } else if (b->nPortIndex == 1) {
        if (g_outPresent) {
            GLBCE_FAIL("MSP_GLBCE_process");
            return MSP_ERROR_BAD_PARAMETER;
        }
        o->outToneTable = b->pBuffer[0];
        o->fOutBayer = reinterpret_cast<uint16_t*>(b->pBuffer[1]);
        p->outBuf = b;
        g_outPresent = 1;
    } else {
        GLBCE_FAIL("MSP_GLBCE_process");
        return MSP_ERROR_BAD_PARAMETER;
    }
    if (!(g_inPresent && g_outPresent)) return MSP_ERROR_NONE;
    // Cleared before the resources are requested, so a frame that fails below does not block the
    // next pair.
    g_inPresent = g_outPresent = 0;
    for (int i = 0; i < 4; ++i) {
        RM_ResourceStatus rs;
        memset(&rs, 0, sizeof rs);
        if (RM_AcquireResource(p->client, p->res[i], &rs) != RM_STATUS_SUCCESS) {
            // Gives back what this frame already holds, in reverse: a failure at i = 2 releases 1
            // and then 0.
            for (int k = i - 1; k >= 0; --k) (void)RM_ReleaseResource(p->client, p->res[k]);
            GLBCE_FAIL("MSP_GLBCE_process");
            return 6;
        }
    }
    GLBCE_run(o);
    // Every release is tried even after one fails. A failure then returns before the result is
    // filled and before the callbacks.
    bool released = true;
    for (int i = 0; i < 4; ++i)
        if (RM_ReleaseResource(p->client, p->res[i]) != RM_STATUS_SUCCESS) released = false;
    if (!released) {
        GLBCE_FAIL("MSP_GLBCE_process");
        return 7;
    }
    auto* res = static_cast<MSP_GLBCE_FRAME_RESULT*>(p->outBuf->pAppPrivate);
    if (res) {
        res->ucCurveAt49 = o->curveAt49, res->ucCurveAt124 = o->curveAt124, res->ucCurveAt224 = o->curveAt224;
        // These two refer to the object's own storage, which the next local frame overwrites; a
        // caller that needs them longer must copy them.
        res->psBlockMean = o->blockMean, res->psBlockSlope = o->blockSlope;
        res->sMeanSlope = o->meanSlope, res->sMeanLevel = o->meanLevel;
        res->sSlopeIntercept = o->intercept, res->sSlopeIntercept2 = o->intercept2;
        res->ucNumCurves = o->numCurves;
    }
    MSP_BUFFER_TYPE* in = p->inBuf;
    MSP_BUFFER_TYPE* out = p->outBuf;
    // Cleared before the callbacks, so a callback that queues the next buffer does not have it
    // wiped afterwards.
    p->inBuf = p->outBuf = nullptr;
    if (hc->MSP_callback) {
        // The event value is the port number. Input goes back first, and if its callback fails the
        // output is not announced.
        if (hc->MSP_callback(h, hc->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(0)), in) != MSP_ERROR_NONE) {
            GLBCE_FAIL("MSP_GLBCE_process");
            return MSP_ERROR_FAIL;
        }
        if (hc->MSP_callback(h, hc->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(1)), out) != MSP_ERROR_NONE) {
            GLBCE_FAIL("MSP_GLBCE_process");
            return MSP_ERROR_FAIL;
        }
    }
    return MSP_ERROR_NONE;
}

// Creates or frees a weight table. It does not look at the state, so a host instance can use it
// too. The callback comes at the end whether or not the work succeeded; only the return value
// tells the result.
MSP_ERROR_TYPE config(MSP_HANDLE h, uint32_t index, void* param) {
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    MSP_GLBCE_HANDLE* p = priv(h);
    auto* wp = static_cast<MSP_GLBCE_WEIGHT_PARAM*>(param);
    if (!p || !wp) {
        GLBCE_FAIL("MSP_GLBCE_config");
        return MSP_ERROR_NULL_POINTER;
    }
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (index == MSP_GLBCE_CONFIG_WEIGHTS_CREATE) {
        // The table has four one-byte weights per 2 x 2 quad, hence one byte per pixel: 3264 x
        // 2448 needs 1632 * 1224 * 4 = 7990272 bytes. A zero or negative side gives 0 and no
        // allocation.
        const uint32_t bytes = uint32_t(wp->sHeight > 0 ? wp->sHeight : 0) * uint32_t(wp->sWidth > 0 ? wp->sWidth : 0);
        wp->pWeightTable = bytes ? static_cast<uint8_t*>(VKMM_OSAL_Malloc(bytes, 1, 32, 0, nullptr)) : nullptr;
        if (!wp->pWeightTable) {
            GLBCE_FAIL("MSP_GLBCE_config");
            st = MSP_ERROR_FAIL;
        } else if (GLBCE_makeWeightTable(wp->pWeightTable, wp->sHeight, wp->sWidth, 8, wp->sBoxcarFactor) != 0) {
            // A table the build could not complete is never handed out.
            VKMM_OSAL_Free(wp->pWeightTable);
            wp->pWeightTable = nullptr;
            GLBCE_FAIL("MSP_GLBCE_config");
            st = MSP_ERROR_FAIL;
        }
    } else if (index == MSP_GLBCE_CONFIG_WEIGHTS_FREE) {
        if (wp->pWeightTable) VKMM_OSAL_Free(wp->pWeightTable);
        // With the pointer cleared, a repeated free request does nothing.
        wp->pWeightTable = nullptr;
    }
    if (hc->MSP_callback) hc->MSP_callback(h, hc->pAppData, MSP_DATA_EVENT, nullptr, nullptr);
    return st;
}

// Frees only the work memory. The object, the client and the resource handles stay, so open can
// follow again.
MSP_ERROR_TYPE close(MSP_HANDLE h) {
    MSP_GLBCE_HANDLE* p = priv(h);
    if (!p) {
        GLBCE_FAIL("MSP_GLBCE_close");
        return MSP_ERROR_NULL_POINTER;
    }
    if (p->state != MSP_GLBCE_STATE_ACTIVE) return MSP_ERROR_NONE;
    GLBCE_Obj* o = p->obj;
    if (o->scratch) VKMM_OSAL_Free(o->scratch);
    if (o->persistent) VKMM_OSAL_Free(o->persistent);
    // Null pointers keep a second close, a new open or deinit from freeing the blocks twice.
    o->scratch = o->persistent = nullptr;
    o->scratchSize = o->persistentSize = 0;
    return MSP_ERROR_NONE;
}

// Undoes MSP_GLBCE_init in reverse: resource handles, client, object, private part. If the
// resource manager refuses a step, it returns early with the private part still in place.
MSP_ERROR_TYPE deinit(MSP_HANDLE h) {
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    MSP_GLBCE_HANDLE* p = priv(h);
    if (!p) {
        GLBCE_FAIL("MSP_GLBCE_deInit");
        return MSP_ERROR_NULL_POINTER;
    }
    if (p->state == MSP_GLBCE_STATE_ACTIVE) {
        for (int i = 0; i < 4; ++i)
            if (p->res[i]) {
                if (RM_FreeResourceHandle(p->client, p->res[i]) != RM_STATUS_SUCCESS) {
                    GLBCE_FAIL("MSP_GLBCE_deInit");
                    return 5;
                }
                // Marks this handle as done, so a repeated deinit goes on with those that are
                // left.
                p->res[i] = nullptr;
            }
        if (p->client) {
            if (RM_DeRegisterClient(p->client) != RM_STATUS_SUCCESS) {
                GLBCE_FAIL("MSP_GLBCE_deInit");
                return 3;
            }
            p->client = nullptr;
        }
        if (p->obj) {
            // Covers an instance that was opened but not closed.
            if (p->obj->scratch) VKMM_OSAL_Free(p->obj->scratch);
            if (p->obj->persistent) VKMM_OSAL_Free(p->obj->persistent);
            VKMM_OSAL_Free(p->obj);
        }
    }
    VKMM_OSAL_Free(p);
    hc->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// Logs a warning for conditions 2 to 9 and otherwise ignores the event; it returns 0 in every
// case.
uint32_t MSP_GLBCE_RMCallback(RM_CALLBACK_CONDITION c, RM_ClientHandle*, RM_ResourceHandle*, void*, uint32_t) {
    if (uint32_t(c) >= 2 && uint32_t(c) <= 9) VKMM_OSAL_TRACE_WAR(0x100, "GLBCE RM Callback: Not Supported");
    return 0;
}

// Builds the private part and installs the methods. Each failure after the allocation undoes the
// steps already taken and leaves pCompPrivate null.
MSP_ERROR_TYPE MSP_GLBCE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile) {
    if (!h) {
        GLBCE_FAIL("MSP_GLBCE_init");
        return MSP_ERROR_NULL_POINTER;
    }
    if (tProfile != MSP_PROFILE_DEFAULT && tProfile != MSP_PROFILE_HOST && tProfile != MSP_PROFILE_REMOTE) {
        GLBCE_FAIL("MSP_GLBCE_init");
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<MSP_GLBCE_HANDLE*>(zalloc(sizeof(MSP_GLBCE_HANDLE)));
    if (!p) {
        GLBCE_FAIL("MSP_GLBCE_init");
        return 770;
    }
    h->pCompPrivate = p;
    // A host instance gets no object, client or resources; open, process and close return success
    // on it without doing anything.
    if (tProfile == MSP_PROFILE_HOST) {
        p->state = MSP_GLBCE_STATE_HOST;
    } else {
        p->obj = static_cast<GLBCE_Obj*>(zalloc(sizeof(GLBCE_Obj)));
        if (!p->obj) {
            GLBCE_FAIL("MSP_GLBCE_init");
            VKMM_OSAL_Free(p);
            h->pCompPrivate = nullptr;
            return MSP_ERROR_NULL_POINTER;
        }
        RM_ClientParams cp;
        memset(&cp, 0, sizeof cp);
        cp.nSize = 24, cp.nVersion = 1, cp.pClientKey = p, cp.nClientData = 20;
        if (RM_RegisterClient(&cp, &p->client) != RM_STATUS_SUCCESS) {
            p->client = nullptr;
            VKMM_OSAL_TRACE_ERR(0x100, "Error :: %s : %s : %d :: Exiting because : %s\n", VKMM_OSAL_TRACE_FILE,
                                "MSP_GLBCE_init", __LINE__, "eRMStatus != RM_STATUS_SUCCESS");
            VKMM_OSAL_Free(p->obj);
            VKMM_OSAL_Free(p);
            h->pCompPrivate = nullptr;
            return MSP_ERROR_FAIL;
        }
        for (int i = 0; i < 4; ++i) {
            RM_ResourceParams rp;
            memset(&rp, 0, sizeof rp);
            rp.nSize = 28, rp.nVersion = 1, rp.bBlocking = 1, rp.nPriority = 10;
            rp.pCallback = MSP_GLBCE_RMCallback;
            RM_ClientConfig cc;
            memset(&cc, 0, sizeof cc);
            cc.nSize = 20, cc.nVersion = 1, cc.eResourceId = kIds[i], cc.nReserved = 1;
            if (RM_GetResourceHandle(p->client, &rp, &cc, &p->res[i]) != RM_STATUS_SUCCESS) {
                p->res[i] = nullptr;
                GLBCE_FAIL("MSP_GLBCE_init");
                // Frees the handles obtained so far, and only then the client they were requested
                // through.
                for (int k = i - 1; k >= 0; --k) RM_FreeResourceHandle(p->client, p->res[k]);
                RM_DeRegisterClient(p->client);
                VKMM_OSAL_Free(p->obj);
                VKMM_OSAL_Free(p);
                h->pCompPrivate = nullptr;
                return 4;
            }
        }
        // Set last, so an active state means that the object, the client and all four handles
        // exist. The other methods rely on this without testing them.
        p->state = MSP_GLBCE_STATE_ACTIVE;
    }
    // Installed only on success; a failed init leaves the component's method pointers as they
    // were.
    h->open = open;
    h->control = MSP_doNothingIndex;
    h->process = process;
    h->config = config;
    h->query = MSP_doNothingIndex;
    h->close = close;
    h->deInit = deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
