// "MSP.JPEGDEC": the JPEG decoder provider. Open parses the header, process
// decodes one output unit on the coprocessor (holding its blocks through
// the resource manager only during the call), and everything is reported
// through the MSP callback. There is no task: each coprocessor run waits on
// the done semaphore that the event-14 handler posts.
#define VKMM_OSAL_TRACE_FILE "src/msp_jpeg_dec.c"
#include <string.h>

#include "csl_simcop.h"
#include "hw_access.h"
#include "iss_irq.h"
#include "jpeg_dec.h"
#include "resource_manager.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Traces only and does not leave the function; the code around it sets the status or returns.
#define DEC_EXIT(text) VKMM_OSAL_TRACE_ERR(0x100, "Exiting because : %s", text)
// __func__ and __LINE__ expand where the macro is used, so the trace names the caller.
#define DEC_CHECK(text) VKMM_OSAL_TRACE_ERR(0x100, "%s :: %d : %s", __func__, __LINE__, text)
#define BAD_HANDLE() VKMM_OSAL_TRACE_ERR(0x100, "Bad parameter handle == NULL, %s line %d", __FILE__, __LINE__)

extern "C" void JPEG_DEC_StopCoprocessor(MSP_JPEG_DEC_PRIVATE* p);
extern "C" uint32_t JPEG_DEC_RM_Callback(RM_CALLBACK_CONDITION c, RM_ClientHandle*, RM_ResourceHandle*, void*, uint32_t);

namespace {

// The index i means the same unit in kIds, kOpen, hRes and unit(), in the order SIMCOP, DMA, DCT,
// VLCDJ. A change to one of them must be made in all.
const RM_RESOURCE_ID kIds[4] = {RM_RESOURCE_ID(14), RM_RESOURCE_ID(10), RM_RESOURCE_ID(13), RM_RESOURCE_ID(12)};
typedef CSL_Status (*OpenFn)(CSL_UnitObj*, int32_t, uint32_t);
const OpenFn kOpen[4] = {CSL_simcopOpen, CSL_simcopDmaOpen, CSL_dctOpen, CSL_VlcdjOpen};

// Gives null both for a null handle and for a component that teardown has already emptied, so the
// entry points can test one result.
MSP_JPEG_DEC_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<MSP_JPEG_DEC_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}
// Without a callback an event counts as accepted. Otherwise the callback's own result comes back,
// and open, control and process treat a refusal as failure. h must not be null.
MSP_ERROR_TYPE send(MSP_HANDLE h, MSP_EVENT_TYPE ev, void* v1, void* v2) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (!c->MSP_callback) return MSP_ERROR_NONE;
    return c->MSP_callback(h, c->pAppData, ev, v1, v2);
}
// Returns the address of the pointer, so that get_handle can fill the field and teardown can free
// what it holds.
CSL_UnitObj** unit(JPEG_DEC_DRIVER* d, int i) {
    return i == 0 ? &d->Simcophndl : i == 1 ? &d->SimcopDmahndl : i == 2 ? &d->Dcthndl : &d->Vlcdhndl;
}

// The zeroing is part of the contract: teardown tells what init managed to create by which
// pointers are not null.
void* zalloc(uint32_t n, uint32_t align = 4) {
    void* p = VKMM_OSAL_Malloc(n, 1, align, 0, nullptr);
    if (p) memset(p, 0, n);
    return p;
}

// What init made, undone in reverse; the private block itself last.
MSP_ERROR_TYPE teardown(MSP_COMPONENT_TYPE* h, MSP_JPEG_DEC_PRIVATE* p) {
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    // The interrupt goes first, because its handler posts the semaphore that is deleted next.
    if (p->pIntHandle) {
        SIMCOP_IRQ_disableEvent(14);
        SIMCOP_IRQ_unregisterHandler(14, p->pIntHandle);
        VKMM_OSAL_Free(p->pIntHandle);
    }
    if (d) {
        if (d->hDoneSem && VKMM_OSAL_DeleteSemaphore(d->hDoneSem) != VKMM_OSAL_ERR_NONE) {
            DEC_EXIT("bReturnStatus != VKMM_OSAL_ERR_NONE");
            st = MSP_ERROR_FAIL;
        }
        if (d->hImx && p->hRMHandle && RM_FreeResourceHandle(p->hRMHandle, d->hImx) != RM_STATUS_SUCCESS) {
            DEC_EXIT("eRMStatus!=RM_STATUS_SUCCESS");
            st = MSP_ERROR_FAIL;
        }
        for (int i = 0; i < 4; ++i) {
            // hRes[i] is null for units that get_handle did not reach or was refused.
            if (d->hRes[i] && p->hRMHandle && RM_FreeResourceHandle(p->hRMHandle, d->hRes[i]) != RM_STATUS_SUCCESS) {
                DEC_EXIT("eRMStatus!=RM_STATUS_SUCCESS");
                st = MSP_ERROR_FAIL;
            }
            VKMM_OSAL_Free(*unit(d, i));
        }
        if (d->pChromaRows) VKMM_OSAL_Free(d->pChromaRows);
        VKMM_OSAL_Free(d->pYUVParams);
        VKMM_OSAL_Free(d->pJPEGParams);
        VKMM_OSAL_Free(d);
    }
    // Comes after the resource handles, which are given back through this same client.
    if (p->hRMHandle && RM_DeRegisterClient(p->hRMHandle) != RM_STATUS_SUCCESS) {
        DEC_EXIT("eRMStatus!=RM_STATUS_SUCCESS");
        st = MSP_ERROR_FAIL;
    }
    VKMM_OSAL_Free(p->pInBufHdrBeingProcessed);
    VKMM_OSAL_Free(p->pOutBufHdrBeingProcessed);
    VKMM_OSAL_Free(p);
    // Makes priv() return null from now on, so a later call reports a bad handle instead of using
    // the freed block.
    h->pCompPrivate = nullptr;
    return st;
}

// Gets a resource handle and opens the CSL object for each unit, without acquiring anything: that
// happens for each process call. On failure it returns at once and leaves the units already made
// to teardown.
MSP_ERROR_TYPE get_handle(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    for (int i = 0; i < 4; ++i) {
        RM_ResourceParams rp;
        memset(&rp, 0, sizeof rp);
        rp.nSize = sizeof rp;
        rp.bBlocking = 1;
        rp.pCallback = JPEG_DEC_RM_Callback;
        RM_ClientConfig cc;
        memset(&cc, 0, sizeof cc);
        cc.nSize = sizeof cc;
        cc.eResourceId = kIds[i];
        if (RM_GetResourceHandle(p->hRMHandle, &rp, &cc, &d->hRes[i]) != RM_STATUS_SUCCESS) {
            // Teardown frees each handle that is not null, so a refused one must not leave a value
            // behind.
            d->hRes[i] = nullptr;
            DEC_EXIT("eRMStatus!=RM_STATUS_SUCCESS");
            return MSP_ERROR_NO_MEMORY;
        }
        auto* obj = static_cast<CSL_UnitObj*>(zalloc(sizeof(CSL_UnitObj)));
        // The object is stored in the driver only after it has opened. One that fails is freed
        // here, while its resource handle stays in hRes for teardown.
        if (!obj || kOpen[i](obj, 0, 0) != CSL_SOK) {
            VKMM_OSAL_Free(obj);
            DEC_EXIT("CSL_SOK != status");
            return MSP_ERROR_NO_MEMORY;
        }
        *unit(d, i) = obj;
    }
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

uint32_t JPEG_DEC_RM_Callback(RM_CALLBACK_CONDITION c, RM_ClientHandle*, RM_ResourceHandle*, void*, uint32_t) {
    if (uint32_t(c) >= 2 && uint32_t(c) <= 8) VKMM_OSAL_TRACE_ERR(0x80, "JPEG RM Callback: Not Supported\n");
    return 0;
}

// A failed acquire gives back what was acquired and fails: the decoder
// never drives units that another client may hold (and asks for no
// notification, which nothing would act on).
MSP_ERROR_TYPE JPEG_DEC_Acquire_Resource(JPEG_DEC_DRIVER* d, RM_ClientHandle* rm) {
    for (int i = 0; i < 4; ++i) {
        RM_ResourceStatus rs;
        if (RM_AcquireResource(rm, d->hRes[i], &rs) != RM_STATUS_SUCCESS) {
            // Releases in reverse order the units before the failed one: if i is 2, units 1 and 0
            // are given back.
            for (int k = i - 1; k >= 0; --k) (void)RM_ReleaseResource(rm, d->hRes[k]);
            DEC_EXIT("eRMStatus!=RM_STATUS_SUCCESS");
            return MSP_ERROR_RESOURCE;
        }
    }
    return MSP_ERROR_NONE;
}

// Counterpart of JPEG_DEC_Acquire_Resource that also gives back the iMX when it is held. It goes
// through all units whatever fails and returns a single failure status. The release call stands
// left of the &&, so it runs even when st already holds an error.
MSP_ERROR_TYPE JPEG_DEC_Release_Resource(JPEG_DEC_DRIVER* d, RM_ClientHandle* rm) {
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    for (int i = 0; i < 4; ++i)
        if (RM_ReleaseResource(rm, d->hRes[i]) != RM_STATUS_SUCCESS && st == MSP_ERROR_NONE) {
            DEC_EXIT("eRMStatus!=RM_STATUS_SUCCESS");
            st = MSP_ERROR_FAIL;
        }
    if (d->bImxHeld) {
        // Cleared before the release and whatever its result, so the next UYVY unit acquires the
        // iMX again.
        d->bImxHeld = 0;
        if (RM_ReleaseResource(rm, d->hImx) != RM_STATUS_SUCCESS && st == MSP_ERROR_NONE) {
            DEC_EXIT("eRMStatus!=RM_STATUS_SUCCESS");
            st = MSP_ERROR_FAIL;
        }
    }
    return st;
}

// The iMX for the UYVY conversion: its handle is kept from the first
// request on, so a later request reuses it.
MSP_ERROR_TYPE JPEG_DEC_Acquire_Imx(MSP_JPEG_DEC_PRIVATE* p) {
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    if (!d->hImx) {
        RM_ResourceParams rp;
        memset(&rp, 0, sizeof rp);
        rp.nSize = sizeof rp;
        rp.bBlocking = 1;
        rp.pCallback = JPEG_DEC_RM_Callback;
        RM_ClientConfig cc;
        memset(&cc, 0, sizeof cc);
        cc.nSize = sizeof cc;
        cc.eResourceId = RM_RESOURCE_ID(23);
        if (RM_GetResourceHandle(p->hRMHandle, &rp, &cc, &d->hImx) != RM_STATUS_SUCCESS) {
            d->hImx = nullptr;
            DEC_EXIT("eRMStatus!=RM_STATUS_SUCCESS");
            return MSP_ERROR_FAIL;
        }
    }
    // Makes repeated calls harmless: config acquires the iMX when UYVY is chosen, and the next
    // process call finds it held and does not acquire it twice.
    if (!d->bImxHeld) {
        RM_ResourceStatus rs;
        if (RM_AcquireResource(p->hRMHandle, d->hImx, &rs) != RM_STATUS_SUCCESS) {
            DEC_EXIT("eRMStatus!=RM_STATUS_SUCCESS");
            return MSP_ERROR_FAIL;
        }
        d->bImxHeld = 1;
    }
    // Written on each successful call, also when the iMX was already held. It goes through the
    // SIMCOP object, so get_handle must have run.
    hw_write32(d->Simcophndl->regs + 0x64, 0x2D);
    return MSP_ERROR_NONE;
}

// Runs on the interrupt and does nothing but post. sem is the arg2 that init put in the handler
// record.
void MSP_JPEG_DEC_IrqHandler(uint32_t, void*, void* sem) {
    if (VKMM_OSAL_ReleaseSemaphore(sem) != VKMM_OSAL_ERR_NONE)
        VKMM_OSAL_TRACE_ERR(0x100, "Failed to post JPEG Decode Done semaphore.");
}

// Builds everything the component needs until deInit. Host mode sets mode 1 and takes no hardware;
// the other two profiles set mode 2. Each step runs only while st is still good, and any failure
// ends in one teardown call.
MSP_ERROR_TYPE MSP_JPEG_DEC_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile) {
    if (!h) {
        DEC_CHECK(" : handle != NULL");
        return MSP_ERROR_NULL_POINTER;
    }
    if (tProfile != MSP_PROFILE_DEFAULT && tProfile != MSP_PROFILE_HOST && tProfile != MSP_PROFILE_REMOTE) {
        DEC_CHECK(" : (eProfile == MSP_PROFILE_DEFAULT || eProfile == MSP_PROFILE_HOST || eProfile == MSP_PROFILE_REMOTE)");
        return MSP_ERROR_BAD_CONFIGURATION;
    }
    auto* p = static_cast<MSP_JPEG_DEC_PRIVATE*>(zalloc(sizeof(MSP_JPEG_DEC_PRIVATE)));
    if (!p) {
        DEC_EXIT("pComponent->pCompPrivate == NULL");
        return MSP_ERROR_NO_MEMORY;
    }
    // Attached before anything can fail, since teardown works from the private block and clears
    // this pointer.
    h->pCompPrivate = p;
    p->hMsp = h;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (tProfile == MSP_PROFILE_HOST) {
        p->mode = 1;
    } else {
        RM_ClientParams cp;
        memset(&cp, 0, sizeof cp);
        cp.nSize = 24;
        cp.pClientKey = p;
        if (RM_RegisterClient(&cp, &p->hRMHandle) != RM_STATUS_SUCCESS) {
            p->hRMHandle = nullptr;
            DEC_EXIT("eRMStatus!=RM_STATUS_SUCCESS");
            st = MSP_ERROR_FAIL;
        }
        JPEG_DEC_DRIVER* d = nullptr;
        if (st == MSP_ERROR_NONE) {
            p->pInBufHdrBeingProcessed = static_cast<MSP_BUFFER_TYPE*>(zalloc(sizeof(MSP_BUFFER_TYPE)));
            p->pOutBufHdrBeingProcessed = static_cast<MSP_BUFFER_TYPE*>(zalloc(sizeof(MSP_BUFFER_TYPE)));
            d = p->pJpegDriverHandle = static_cast<JPEG_DEC_DRIVER*>(zalloc(sizeof(JPEG_DEC_DRIVER)));
            if (d) {
                d->pYUVParams = static_cast<JPEG_DEC_YUV_PARAMS*>(zalloc(sizeof(JPEG_DEC_YUV_PARAMS)));
                d->pJPEGParams = static_cast<JPEG_DEC_JPEG_PARAMS*>(zalloc(sizeof(JPEG_DEC_JPEG_PARAMS)));
            }
            if (!p->pInBufHdrBeingProcessed || !p->pOutBufHdrBeingProcessed || !d || !d->pYUVParams ||
                !d->pJPEGParams) {
                DEC_EXIT(!p->pInBufHdrBeingProcessed ? "pMspJpegHandle->pInBufHdrBeingProcessed == NULL"
                         : !p->pOutBufHdrBeingProcessed ? "pMspJpegHandle->pOutBufHdrBeingProcessed == NULL"
                         : !d ? "pMspJpegHandle->pJpegDriverHandle == NULL"
                         : !d->pYUVParams ? "pJpegDriverHandle->pYUVParams == NULL"
                                          : "pJpegDriverHandle->pJPEGParams == NULL");
                st = MSP_ERROR_NO_MEMORY;
            }
        }
        // The semaphore has to exist before the handler record is filled, because the record
        // carries it as arg2.
        if (st == MSP_ERROR_NONE && VKMM_OSAL_CreateSemaphore(&d->hDoneSem, 0) != VKMM_OSAL_ERR_NONE) {
            d->hDoneSem = nullptr;
            DEC_EXIT("bReturnStatus != VKMM_OSAL_ERR_NONE");
            st = MSP_ERROR_NO_MEMORY;
        }
        if (st == MSP_ERROR_NONE) {
            p->pIntHandle = static_cast<ISS_IRQ_HandlerRecord*>(zalloc(sizeof(ISS_IRQ_HandlerRecord), 64));
            if (!p->pIntHandle) {
                DEC_EXIT("pMspJpegHandle->pIntHandle == NULL");
                st = MSP_ERROR_NO_MEMORY;
            } else {
                p->pIntHandle->kind = 1;
                p->pIntHandle->priority = 3;
                p->pIntHandle->fxn = MSP_JPEG_DEC_IrqHandler;
                p->pIntHandle->arg1 = reinterpret_cast<void*>(uintptr_t(1));
                p->pIntHandle->arg2 = d->hDoneSem;
                SIMCOP_IRQ_registerHandler(14, p->pIntHandle);
            }
        }
        if (st == MSP_ERROR_NONE && get_handle(p) != MSP_ERROR_NONE) {
            DEC_EXIT("(get_handle(pJpegDriverHandle, pMspJpegHandle->hRMHandle))!= MSP_ERROR_NONE");
            st = MSP_ERROR_NO_MEMORY;
        }
        if (st == MSP_ERROR_NONE && JPEG_DEC_ResetCoprocessor(d) != MSP_ERROR_NONE) {
            DEC_EXIT("(tErr != MSP_ERROR_NONE)");
            st = MSP_ERROR_FAIL;
        }
        p->mode = 2;
    }
    if (st != MSP_ERROR_NONE) {
        (void)teardown(h, p);
        return st;
    }
    // The entry points are installed on success only, so a failed init leaves those of the
    // component untouched.
    h->open = MSP_JPEG_DEC_open;
    h->control = MSP_JPEG_DEC_control;
    h->process = MSP_JPEG_DEC_process;
    h->config = MSP_JPEG_DEC_config;
    h->query = MSP_JPEG_DEC_query;
    h->close = MSP_JPEG_DEC_close;
    h->deInit = MSP_JPEG_DEC_deInit;
    return MSP_ERROR_NONE;
}

// Parses the header of the input record and sets the defaults for a new image. In host mode it
// only sends the open event. A failure of the parser, a null input or a refusal by the callback
// all come back as MSP_ERROR_FAIL.
MSP_ERROR_TYPE MSP_JPEG_DEC_open(MSP_HANDLE h, void* pInput) {
    MSP_JPEG_DEC_PRIVATE* p = priv(h);
    if (!p) {
        BAD_HANDLE();
        return MSP_ERROR_FAIL;
    }
    p->closed = 0;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (p->mode == 2) {
        if (!pInput) {
            st = MSP_ERROR_FAIL;
        } else {
            // Copies the record, not the stream: pBuffer still points to the caller's data, which
            // the parser reads through this copy.
            memcpy(p->pInBufHdrBeingProcessed, pInput, sizeof(MSP_BUFFER_TYPE));
            if (SIMCOPJPEG_parser(p) != MSP_ERROR_NONE) {
                DEC_EXIT("(SIMCOPJPEG_parser(pMspJpegHandle))!=MSP_ERROR_NONE");
                st = MSP_ERROR_FAIL;
            }
        }
        if (st == MSP_ERROR_NONE) {
            JPEG_DEC_YUV_PARAMS* Y = p->pJpegDriverHandle->pYUVParams;
            // Full frame, no sub-region, no UYVY and no units done. This wipes what config set for
            // an earlier image, so config calls belong after open.
            Y->bFullFrame = 1;
            Y->nConfigSliceHeight = Y->nAlignedHeight;
            Y->nProcessCount = 0;
            Y->bSubregion = 0;
            Y->nRegionX = Y->nRegionY = 0;
            Y->nRegionWidth = Y->nAlignedWidth;
            Y->nRegionHeight = Y->nAlignedHeight;
            p->pJpegDriverHandle->bUyvy = 0;
            p->pJpegDriverHandle->bStarted = 0;
            JPEG_DEC_ResetScanPositions(p);
        }
    }
    if (st == MSP_ERROR_NONE && send(h, MSP_OPEN_EVENT, nullptr, nullptr) != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(0x100, "%s :: %d : %s", "MSP_JPEG_DEC_open", __LINE__, " : tErr == MSP_ERROR_NONE");
        st = MSP_ERROR_FAIL;
    }
    if (st != MSP_ERROR_NONE) {
        // closed is still 0 at this point, so in mode 2 this close sends its event. Setting the
        // flag afterwards keeps a further close from sending a second one.
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        p->closed = 1;
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_JPEG_DEC_control(MSP_HANDLE h, uint32_t, void*) {
    if (!priv(h)) {
        BAD_HANDLE();
        return MSP_ERROR_FAIL;
    }
    if (send(h, MSP_CTRLCMD_EVENT, nullptr, nullptr) != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(0x100, "%s :: %d : %s", "MSP_JPEG_DEC_control", __LINE__, " : tErr == MSP_ERROR_NONE");
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// The bytes the unit writes into plane 0 and plane 1 of the output.
static void unit_sizes(const JPEG_DEC_YUV_PARAMS* Y, bool uyvy, uint32_t* p0, uint32_t* p1) {
    // The luma samples of one unit. A 4:2:0 unit of 1008x16 has 16128: NV12 needs 16128 and 8064
    // bytes in two planes, UYVY 32256 in one. Interleaved 4:4:4 also gets a size here, but process
    // refuses it.
    const uint32_t HW = Y->nSliceHeight * Y->nSliceWidth;
    if (uyvy) *p0 = 2 * HW, *p1 = 0;
    else if (Y->bPlanar) *p0 = Y->eYuvMode == 420 ? HW * 3 / 2 : Y->eYuvMode == 422 ? HW * 2 : HW * 3, *p1 = 0;
    else if (Y->eYuvMode == 420) *p0 = HW, *p1 = HW / 2;
    else *p0 = HW * 2, *p1 = 0;
}

// What plane i of an output record can hold: its size entry, or, when the
// caller left that 0 (the JPEG decoder component gives the room in the
// filled-length entries, as the JPEG nodes do for the encoder's output),
// its filled-length entry.
static uint32_t capacity(const MSP_BUFFER_TYPE* b, int i) { return b->nAllocLen[i] ? b->nAllocLen[i] : b->nFilledLen[i]; }

// Decodes the next unit into the record. The checks come first, then the chroma buffer, then the
// hardware, and the four units are released before it returns, also when decoding failed. Failures
// after the record has been accepted are also sent as an error event.
MSP_ERROR_TYPE MSP_JPEG_DEC_process(MSP_HANDLE h, void* port, uint32_t record) {
    MSP_JPEG_DEC_PRIVATE* p = priv(h);
    if (!p) {
        BAD_HANDLE();
        return MSP_ERROR_FAIL;
    }
    // (handle, port, record) as the component calls it; MSP_process gives
    // (handle, record, 0).
    auto* rec = static_cast<MSP_BUFFER_TYPE*>(port ? port : reinterpret_cast<void*>(uintptr_t(record)));
    // Records for another port, and host mode below, are answered with success and no work.
    if (!rec || rec->nPortIndex != 1) return MSP_ERROR_NONE;
    if (p->mode == 1) return MSP_ERROR_NONE;
    JPEG_DEC_DRIVER* d = p->pJpegDriverHandle;
    JPEG_DEC_YUV_PARAMS* Y = d->pYUVParams;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    // Work goes on in this copy. The caller's record is rewritten only after the data event has
    // been accepted.
    memcpy(p->pOutBufHdrBeingProcessed, rec, sizeof(MSP_BUFFER_TYPE));
    (void)JPEG_DEC_ComputeSliceLayout(p);
    uint32_t need0, need1;
    unit_sizes(Y, d->bUyvy, &need0, &need1);
    if (!Y->bPlanar && Y->eYuvMode == 444) {
        DEC_EXIT("interleaved 4:4:4 images have no output layout");
        st = MSP_ERROR_BAD_CONFIGURATION;
    } else if (!Y->bFullFrame && !Y->bSubregion && Y->nConfigSliceHeight % (Y->eYuvMode == 420 ? 16u : 8u) &&
               !JPEG_DEC_HalfChromaRows(Y)) {
        // a slice is whole MCU rows (or 8 lines of a planar 4:2:0 image,
        // whose chroma block rows are then given out half by half), or its
        // lines would not all be written
        DEC_EXIT("slice height not a whole number of MCU rows");
        st = MSP_ERROR_BAD_CONFIGURATION;
    } else if (!Y->nSliceCount || Y->nProcessCount >= Y->nSliceCount) {
        DEC_EXIT("no unit of the image is left");
        st = MSP_ERROR_BAD_CONFIGURATION;
    } else if (!rec->pBuffer[0] || capacity(rec, 0) < need0 || (need1 && (!rec->pBuffer[1] || capacity(rec, 1) < need1))) {
        // The header decides the unit's size: an output that cannot hold
        // it is refused before anything is written.
        DEC_EXIT("output buffer smaller than the unit");
        st = MSP_ERROR_BUFFER_TOO_SMALL;
    }
    // The buffer is kept between calls and replaced only when a wider image needs more: a width of
    // 1008 takes 8 * 1008 = 8064 bytes.
    if (st == MSP_ERROR_NONE && JPEG_DEC_HalfChromaRows(Y) && d->nChromaRowsBytes < 8 * Y->nAlignedWidth) {
        // the chroma block rows that 8-line slices give out half by half
        if (d->pChromaRows) VKMM_OSAL_Free(d->pChromaRows);
        // Cleared before the allocation, so that after a failure the next call sees no room and
        // tries again.
        d->nChromaRowsBytes = 0;
        d->pChromaRows = static_cast<uint8_t*>(zalloc(8 * Y->nAlignedWidth, 64));
        if (!d->pChromaRows) {
            DEC_EXIT("pJpegDriverHandle->pChromaRows == NULL");
            st = MSP_ERROR_NO_MEMORY;
        } else {
            d->nChromaRowsBytes = 8 * Y->nAlignedWidth;
        }
    }
    // The acquiring is done inside the conditions: the last branch is reached only with the four
    // units held, and with the iMX too for UYVY.
    if (st == MSP_ERROR_NONE && d->bUyvy && JPEG_DEC_Acquire_Imx(p) != MSP_ERROR_NONE) {
        st = MSP_ERROR_RESOURCE;
    } else if (st == MSP_ERROR_NONE && JPEG_DEC_Acquire_Resource(d, p->hRMHandle) != MSP_ERROR_NONE) {
        DEC_EXIT("JPEG_DEC_Acquire_Resource(pJpegDriverHandle, pMspJpegHandle->hRMHandle) != MSP_ERROR_NONE");
        st = MSP_ERROR_RESOURCE;
    } else if (st == MSP_ERROR_NONE) {
        if (JPEG_DEC_DecodeUnit(p) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
        if (st == MSP_ERROR_NONE) {
            MSP_BUFFER_TYPE* o = p->pOutBufHdrBeingProcessed;
            const uint32_t HW = Y->nSliceHeight * Y->nSliceWidth;
            // Entry 0 reports the whole unit, for NV12 both planes together: 16128 luma samples
            // give 24192 bytes. Planar 4:4:4 matches neither case and keeps the entry as it was.
            if (Y->eYuvMode == 420 && !d->bUyvy) o->nAllocLen[0] = uint32_t(float(HW) * 1.5f);
            else if (Y->eYuvMode == 422 || d->bUyvy) o->nAllocLen[0] = HW * 2;
            // The callback runs while the units are still held and sees the working copy; the
            // caller's record is updated only if it accepts.
            if (send(h, MSP_DATA_EVENT, o, nullptr) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
            else memcpy(rec, o, sizeof(MSP_BUFFER_TYPE));
        }
        // Runs whether or not decoding worked. An earlier error is kept in preference to a failed
        // release.
        if (JPEG_DEC_Release_Resource(d, p->hRMHandle) != MSP_ERROR_NONE && st == MSP_ERROR_NONE) {
            DEC_EXIT("JPEG_DEC_Release_Resource(pJpegDriverHandle, pMspJpegHandle->hRMHandle) != MSP_ERROR_NONE");
            st = MSP_ERROR_FAIL;
        }
    }
    if (st != MSP_ERROR_NONE) {
        (void)send(h, MSP_ERROR_EVENT, reinterpret_cast<void*>(uintptr_t(st)), nullptr);
        return st;
    }
    return MSP_ERROR_NONE;
}

// Settings for the image that open has parsed. Host mode, a null record and an unknown index are
// accepted and change nothing.
MSP_ERROR_TYPE MSP_JPEG_DEC_config(MSP_HANDLE h, uint32_t index, void* record) {
    MSP_JPEG_DEC_PRIVATE* p = priv(h);
    if (!p) {
        BAD_HANDLE();
        return MSP_ERROR_FAIL;
    }
    if (p->mode != 2 || !record) return MSP_ERROR_NONE;
    JPEG_DEC_YUV_PARAMS* Y = p->pJpegDriverHandle->pYUVParams;
    switch (index) {
    case MSP_JPEG_DEC_CFG_OUTPUT_FORMAT: {
        const uint8_t f = *static_cast<const uint8_t*>(record);
        if (f != MSP_JPEG_DEC_OUT_NV12 && f != MSP_JPEG_DEC_OUT_UYVY) return MSP_ERROR_BAD_CONFIGURATION;
        // UYVY takes effect for interleaved 4:2:0 only. For other images the request succeeds but
        // the output layout stays. Nothing here clears bUyvy again; open does.
        if (f == MSP_JPEG_DEC_OUT_UYVY && Y->eYuvMode == 420 && !Y->bPlanar) {
            p->pJpegDriverHandle->bUyvy = 1;
            if (JPEG_DEC_Acquire_Imx(p) != MSP_ERROR_NONE || IMX_Config_NV12toUYVY_Decode(p) != MSP_ERROR_NONE) {
                DEC_EXIT("tErr != MSP_ERROR_NONE");
                return MSP_ERROR_NO_MEMORY;
            }
        }
        return MSP_ERROR_NONE;
    }
    case MSP_JPEG_DEC_CFG_SLICE: {
        const auto* b = static_cast<const uint8_t*>(record);
        uint32_t lines;
        // Byte 0 is the full-frame flag and bytes 4 to 7 the line count, copied bytewise so that
        // the record needs no alignment. The count is not judged here but in process.
        memcpy(&lines, b + 4, 4);
        Y->bFullFrame = b[0] ? 1 : 0;
        Y->nConfigSliceHeight = lines;
        return MSP_ERROR_NONE;
    }
    case MSP_JPEG_DEC_CFG_SUBREGION: {
        uint32_t r[4];
        memcpy(r, record, sizeof r);
        // A region on MCU boundaries inside the aligned image, one MCU row high.
        const uint32_t mw = Y->eYuvMode == 444 ? 8 : 16, mh = Y->eYuvMode == 420 ? 16 : 8;
        // r holds x, y, width and height. In a 4:2:0 image of 1008x752, the region 32, 736, 976,
        // 16 is accepted: 32 + 976 = 1008 and 736 + 16 = 752 just reach the edges. A height of 32
        // would be refused as two MCU rows.
        if (Y->bPlanar || Y->eYuvMode == 444 || r[2] == 0 || r[3] != mh || r[0] % mw || r[1] % mh || r[2] % mw ||
            r[0] + r[2] > Y->nAlignedWidth || r[1] + r[3] > Y->nAlignedHeight) {
            DEC_EXIT("sub-region not one MCU row on MCU boundaries");
            return MSP_ERROR_BAD_CONFIGURATION;
        }
        // Stored only after the check, so a refused region leaves the previous one in force.
        Y->nRegionX = r[0], Y->nRegionY = r[1], Y->nRegionWidth = r[2], Y->nRegionHeight = r[3];
        Y->bSubregion = 1;
        return MSP_ERROR_NONE;
    }
    default:
        return MSP_ERROR_NONE;
    }
}

// Reports the sizes rounded up to whole MCUs, not those in the header: 1000x750 in 4:2:0 is
// returned as 1008x752. In host mode the query succeeds with a zeroed record.
MSP_ERROR_TYPE MSP_JPEG_DEC_query(MSP_HANDLE h, uint32_t index, void* record) {
    MSP_JPEG_DEC_PRIVATE* p = priv(h);
    if (!p) {
        BAD_HANDLE();
        return MSP_ERROR_FAIL;
    }
    if (!record) {
        VKMM_OSAL_TRACE_ERR(0x100, "Bad parameter pQueryParam == NULL, %s line %d", __FILE__, __LINE__);
        return MSP_ERROR_FAIL;
    }
    if (index != MSP_JPEG_DEC_QUERY_IMAGE_INFO) return MSP_ERROR_BAD_PARAMETER;
    auto* q = static_cast<JPEG_DEC_QUERY_INFO*>(record);
    memset(q, 0, sizeof *q);
    if (p->mode == 2) {
        const JPEG_DEC_YUV_PARAMS* Y = p->pJpegDriverHandle->pYUVParams;
        q->nWidth = Y->nAlignedWidth;
        q->nHeight = Y->nAlignedHeight;
        q->eYuvMode = Y->eYuvMode;
        q->bPlanar = Y->bPlanar;
        memcpy(q->nCompMcusPerGroup, Y->nCompMcusPerGroup, sizeof q->nCompMcusPerGroup);
    }
    return MSP_ERROR_NONE;
}

// Only announces the close and frees nothing; the memory and handles stay until deInit. The
// callback's answer is ignored, and closed is set by a failed open, not here.
MSP_ERROR_TYPE MSP_JPEG_DEC_close(MSP_HANDLE h) {
    MSP_JPEG_DEC_PRIVATE* p = priv(h);
    if (!p) {
        BAD_HANDLE();
        return MSP_ERROR_FAIL;
    }
    if (!p->closed && p->mode == 2) {
        VKMM_OSAL_TRACE_TRC(0x100, "%s", " Sending close event as a CB \n");
        (void)send(h, MSP_CLOSE_EVENT, nullptr, nullptr);
    }
    return MSP_ERROR_NONE;
}

// Releases all that init made, the private block included. A second call finds that pointer null
// and returns MSP_ERROR_NULL_POINTER.
MSP_ERROR_TYPE MSP_JPEG_DEC_deInit(MSP_HANDLE h) {
    if (!h) {
        VKMM_OSAL_TRACE_ERR(0x100, "%s :: %d : %s", "MSP_JPEG_DEC_deInit", __LINE__, " : (handle != NULL )");
        return MSP_ERROR_NULL_POINTER;
    }
    MSP_JPEG_DEC_PRIVATE* p = priv(h);
    if (!p) {
        VKMM_OSAL_TRACE_ERR(0x100, "%s :: %d : %s", "MSP_JPEG_DEC_deInit", __LINE__,
                            " : (pComponent->pCompPrivate != NULL )");
        return MSP_ERROR_NULL_POINTER;
    }
    return teardown(static_cast<MSP_COMPONENT_TYPE*>(h), p);
}

}  // extern "C"
