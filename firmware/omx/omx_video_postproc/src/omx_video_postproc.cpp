// The video post-processing component: creation with the imaging
// subsystem's bring-up, the command and data hooks, the deinitialisation.
// Each frame is one memory-to-memory job of the ISP driver, which the
// component takes for that job only; creation, the parameter calls and the
// deinitialisation run in the caller's thread, the hooks in "VideoPostProc".
#define VKMM_OSAL_TRACE_FILE "omx_video_postproc/src/omx_video_postproc"

#include "omx_video_postproc.h"

#include <initializer_list>

#include <string.h>

#include "OMX_VK_Video.h"
#include "OMX_Video.h"
#include "thalos.h"
#include "vkmm_osal.h"

#define PP_GRP VKMM_OSAL_TRACEGRP_OMX
#define PP_ERR(text) VKMM_OSAL_TRACE_ERR(PP_GRP, "%s", text)
// __LINE__ expands where the macro is used, so the trace carries the line of the failing check,
// while the function name has to be passed by hand.
#define PP_PRINT(fn) VKMM_OSAL_TracePrintf("ERROR: in [%s] :: %d \n", fn, __LINE__)

namespace {

// The major number sits in the lowest byte: 0x00020101 reads, from the low end, 1, 1, 2, 0.
const OMX_U32 kPortParamVersion = 0x00020101u;   // 1.1.2.0
const OMX_U32 kInPort = OMX_POST_PROC_INPUT_PORT, kOutPort = OMX_POST_PROC_OUTPUT_PORT;

// The handle itself must not be null. The result is null before ComponentInit has stored the
// private and after ComponentDeInit has freed it, which is why the hooks test it before use.
OMX_VK_POST_PROC_PVTTYPE* pvt_of(OMX_HANDLETYPE h) {
    return static_cast<OMX_VK_POST_PROC_PVTTYPE*>(static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate);
}

// Traces the text of the check and hands back one fixed error, so an allocation test can trace and
// leave in a single return statement.
OMX_ERRORTYPE failed_check(const char* check) {
    VKMM_OSAL_TRACE_ERR(PP_GRP, "Failed check: %s", check);
    VKMM_OSAL_TRACE_ERR(PP_GRP, "Returning error: %s", "OMX_ErrorInsufficientResources");
    return OMX_ErrorInsufficientResources;
}

// The zero fill is relied on elsewhere: release_records takes a null pointer to mean "not
// allocated", and the strncpy calls that stop one byte short find their terminator already in
// place.
void* zalloc(OMX_U32 n, OMX_U32 align = 0) {
    void* p = VKMM_OSAL_Malloc(n, 1, align, 0, nullptr);
    if (p) memset(p, 0, n);
    return p;
}

void free_if(void* p) {
    if (p) VKMM_OSAL_Free(p);
}

// Narrows the heap figures to OMX_U32. ComponentInit stores them once, and ComponentDeInit
// overwrites them when the allocation counters disagree.
void read_heap_stats(OMX_POST_PROC_HeapStats* pStats) {
    Thalos_HeapStats s = {};
    Thalos_MemGetStats(nullptr, &s);
    pStats->nTotalSize = OMX_U32(s.totalSize);
    pStats->nTotalFreeSize = OMX_U32(s.totalFreeSize);
    pStats->nLargestFreeSize = OMX_U32(s.largestFreeSize);
}

// On failure *pp is left null, so the caller can simply return and release_records will pass over
// it. A domain in which the component has no ports still gets a record, with nPorts 0.
OMX_ERRORTYPE make_port_params(OMX_PORT_PARAM_TYPE** pp, OMX_U32 nPorts) {
    *pp = static_cast<OMX_PORT_PARAM_TYPE*>(zalloc(sizeof(OMX_PORT_PARAM_TYPE)));
    if (*pp == nullptr) {
        PP_ERR(" Malloc failed ");
        return OMX_ErrorInsufficientResources;
    }
    (*pp)->nSize = sizeof(OMX_PORT_PARAM_TYPE);
    (*pp)->nVersion.nVersion = kPortParamVersion;
    (*pp)->nPorts = nPorts;
    (*pp)->nStartPortNumber = 0;
    return OMX_ErrorNone;
}

// Describes the component to the base layer, so it has to run before OMX_BASE_ComponentInit. It
// undoes nothing on failure: whatever was allocated by then hangs off tDerToBase, and the EXIT
// path of ComponentInit frees it through release_records.
OMX_ERRORTYPE fill_der_to_base(OMX_HANDLETYPE hComponent, OMX_VK_POST_PROC_PVTTYPE* p) {
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    d.cComponentName = static_cast<OMX_STRING>(zalloc(OMX_BASE_NAME_SIZE));
    if (d.cComponentName == nullptr) {
        PP_PRINT("OMX_VK_POST_PROC_ComponentInit");
        return OMX_ErrorInsufficientResources;
    }
    // Copies at most OMX_BASE_NAME_SIZE - 1 characters, so the last byte of the zeroed buffer
    // stays as the terminator. The task name below works the same way, being part of the zeroed
    // private.
    strncpy(d.cComponentName, OMX_POST_PROC_COMPONENT_NAME, OMX_BASE_NAME_SIZE - 1);
    d.nComponentVersion.s.nVersionMajor = 1;
    d.nComponentVersion.s.nVersionMinor = 1;
    d.eContextType = OMX_BASE_CONTEXT_ACTIVE;
    strncpy(d.cTaskName, OMX_POST_PROC_TASK_NAME, sizeof d.cTaskName - 1);
    d.nStackSize = OMX_POST_PROC_STACK_SIZE;
    d.nPriority = OMX_POST_PROC_TASK_PRIORITY;
    d.nGroupID = 0;
    d.nGroupPriority = 3;
    OMX_ERRORTYPE e;
    if ((e = make_port_params(&d.pAudioPortParams, 0)) != OMX_ErrorNone) return e;
    if ((e = make_port_params(&d.pVideoPortParams, OMX_POST_PROC_NUM_PORTS)) != OMX_ErrorNone) return e;
    if ((e = make_port_params(&d.pImagePortParams, 0)) != OMX_ErrorNone) return e;
    if ((e = make_port_params(&d.pOtherPortParams, 0)) != OMX_ErrorNone) return e;
    d.nNumPorts = OMX_POST_PROC_NUM_PORTS;
    d.nMinStartPortIndex = 0;
    // An array of pointers, one for each port. It starts out all null, so if the second record
    // cannot be allocated release_records frees the first and skips the other.
    d.pPortProperties = static_cast<OMX_BASE_PortProperties**>(zalloc(OMX_POST_PROC_NUM_PORTS * sizeof(OMX_PTR)));
    if (d.pPortProperties == nullptr) return failed_check("pComponentPrivate->tDerToBase.pPortProperties != NULL");
    for (OMX_U32 nIndx = 0; nIndx < OMX_POST_PROC_NUM_PORTS; ++nIndx) {
        d.pPortProperties[nIndx] = static_cast<OMX_BASE_PortProperties*>(zalloc(sizeof(OMX_BASE_PortProperties)));
        if (d.pPortProperties[nIndx] == nullptr)
            return failed_check("pComponentPrivate->tDerToBase.pPortProperties[nIndx] != NULL");
    }
    // Stands between the allocation of the port records and the settings below: the records must
    // exist by now, and the values specific to each port must be written after the defaults to
    // remain in force.
    OMX_BASE_SetDefaultPortProperties(hComponent);
    OMX_BASE_PortProperties* pIn = d.pPortProperties[kInPort];
    OMX_BASE_PortProperties* pOut = d.pPortProperties[kOutPort];
    pIn->eMemoryType = OMX_BASE_MEMORY_1D;
    pIn->nNumBufParams = 1;
    // The input is one linear plane and has no parameter array. Only the output port allocates
    // one, and release_records frees pBufParams for that port alone.
    pIn->pBufParams = nullptr;
    pOut->eMemoryType = OMX_BASE_MEMORY_2D;
    pOut->nNumBufParams = 2;
    pOut->pBufParams = static_cast<OMX_BASE_BufParams*>(zalloc(2 * sizeof(OMX_BASE_BufParams)));
    if (pOut->pBufParams == nullptr) return failed_check("pBufParams != NULL");
    // The two planes of a 320x240 NV12 picture. Luma is 240 lines of 320 one-byte elements, 76800
    // bytes; chroma is 120 lines of 160 two-byte elements, each a Cb and Cr pair, 38400 bytes.
    // Together that is 115200, or 320 * 240 * 3 / 2.
    pOut->pBufParams[0] = OMX_BASE_BufParams{240, 320, 0, OMX_BASE_ELEMENT_8BIT};
    pOut->pBufParams[1] = OMX_BASE_BufParams{120, 160, 0, OMX_BASE_ELEMENT_16BIT};
    d.bNotifyAnyPort = 0;
    d.fpCommandHook = OMX_VK_POST_PROC_CommandNotify;
    d.fpDataHook = OMX_VK_POST_PROC_DataNotify;
    return OMX_ErrorNone;
}

// Writes the default definitions through tBase.pPortdefs, which nothing in this component
// allocates, so it is called only after OMX_BASE_ComponentInit has succeeded. Both ports start at
// 320x240; process_frame reads the sizes from these same definitions for every frame.
void fill_ports(OMX_VK_POST_PROC_PVTTYPE* p) {
    for (OMX_U32 i = 0; i < OMX_POST_PROC_NUM_PORTS; ++i) {
        OMX_PARAM_PORTDEFINITIONTYPE* d = p->tBase.pPortdefs[i];
        d->nPortIndex = i;
        d->eDir = i == kInPort ? OMX_DirInput : OMX_DirOutput;
        d->nBufferCountActual = 1;
        d->nBufferCountMin = 1;
        d->nBufferSize = 1;
        d->bEnabled = OMX_TRUE;
        d->bPopulated = OMX_FALSE;
        d->eDomain = OMX_PortDomainVideo;
        OMX_VIDEO_PORTDEFINITIONTYPE& v = d->format.video;
        v.cMIMEType = nullptr;
        v.pNativeRender = nullptr;
        v.pNativeWindow = nullptr;
        v.nFrameWidth = 320;
        v.nFrameHeight = 240;
        v.bFlagErrorConcealment = OMX_FALSE;
        v.eCompressionFormat = OMX_VIDEO_CodingUnused;
        d->bBuffersContiguous = OMX_TRUE;
        if (i == kInPort) {
            // Interleaved CbYCrY, two bytes a pixel: what the job reads.
            v.nStride = 2 * 320;
            // With the stride of 640 bytes this makes 640 * 240 = 153600 bytes, the same figure
            // process_frame works out as inBytes for the default size.
            v.nSliceHeight = 240;
            v.eColorFormat = OMX_COLOR_FormatCbYCrY;
            d->nBufferAlignment = 32;
        } else {
            // Describes the port only. process_frame does not read this stride; it takes the line
            // pitch from the kind of buffer and the frame width.
            v.nStride = 320;
            v.nSliceHeight = 0;
            v.eColorFormat = OMX_COLOR_FormatYUV420PackedSemiPlanar;
            d->nBufferAlignment = 64;
        }
    }
}

// Everything the component allocated of its own, the private last.
void release_records(OMX_VK_POST_PROC_PVTTYPE* p) {
    // Works on a half-built component as well, since each pointer is tested before it is freed.
    // The private itself is not freed here: both callers still need it afterwards and free it
    // themselves.
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    if (d.pPortProperties != nullptr) {
        for (OMX_U32 i = 0; i < OMX_POST_PROC_NUM_PORTS; ++i) {
            if (d.pPortProperties[i] == nullptr) continue;
            if (i == kOutPort) free_if(d.pPortProperties[i]->pBufParams);
            VKMM_OSAL_Free(d.pPortProperties[i]);
        }
        VKMM_OSAL_Free(d.pPortProperties);
        d.pPortProperties = nullptr;
    }
    free_if(d.cComponentName);
    free_if(d.pAudioPortParams);
    free_if(d.pVideoPortParams);
    free_if(d.pImagePortParams);
    free_if(d.pOtherPortParams);
    // Cleared so that no stale pointer stays in the private, which outlives these records.
    d.cComponentName = nullptr;
    d.pAudioPortParams = d.pVideoPortParams = d.pImagePortParams = d.pOtherPortParams = nullptr;
    free_if(p->pIspJob);
    free_if(p->pIspProcParams);
    p->pIspJob = nullptr;
    p->pIspProcParams = nullptr;
}

// The bring-up of the imaging subsystem: its first open powers the ISS and
// the ISP up, the last close (of every user) shuts them down.
OMX_ERRORTYPE bring_up(OMX_VK_POST_PROC_PVTTYPE* p) {
    if (MSP_init(&p->hSysInit, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr) != MSP_ERROR_NONE) {
        // A null hSysInit is the mark that the subsystem is not held; shut_down reads it and does
        // nothing.
        p->hSysInit = nullptr;
        return OMX_ErrorInsufficientResources;
    }
    auto* s = static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit);
    // Creating the handle and opening it are separate steps. When the open fails, the handle is
    // given back without a close, as there is nothing open to close.
    if (s->open(s, nullptr) != MSP_ERROR_NONE) {
        (void)MSP_deInit(p->hSysInit);
        p->hSysInit = nullptr;
        return OMX_ErrorInsufficientResources;
    }
    (void)ISS_setModuleClock(1, 1);
    return OMX_ErrorNone;
}

// Undoes bring_up in reverse, close before MSP_deInit. The null test lets the EXIT path of
// ComponentInit call it even when bring_up was the step that failed.
void shut_down(OMX_VK_POST_PROC_PVTTYPE* p) {
    if (p->hSysInit == nullptr) return;
    auto* s = static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit);
    (void)s->close(s);
    (void)MSP_deInit(p->hSysInit);
    p->hSysInit = nullptr;
}

// Waiting buffers of both ports, the input first.
OMX_ERRORTYPE counts(OMX_HANDLETYPE h, OMX_U32* pIn, OMX_U32* pOut) {
    *pOut = 0;
    // When this query fails the output port is not asked, and *pOut keeps the zero written above
    // instead of an old count.
    OMX_ERRORTYPE e = OMX_ISP_WaitingBuffers(h, kInPort, pIn);
    return e != OMX_ErrorNone ? e : OMX_ISP_WaitingBuffers(h, kOutPort, pOut);
}

// For port 0 and then port 1: every buffer waiting in its queue goes back.
void return_queued(OMX_HANDLETYPE h) {
    OMX_BASE_ComPvt& b = pvt_of(h)->tBase;
    for (OMX_U32 port : {kInPort, kOutPort}) {
        // The count is taken once for each port and bounds the loop, so buffers the client queues
        // again while others are being returned cannot keep it running.
        OMX_U32 n = 0;
        if (OMX_ISP_WaitingBuffers(h, port, &n) != OMX_ErrorNone) continue;
        while (n-- > 0) {
            OMX_POST_PROC_HeaderCopy c;
            memset(&c, 0, sizeof c);
            auto* pc = reinterpret_cast<OMX_DIO_HeaderCopy*>(&c);
            // A failed dequeue ends the work on this port only, and the outer loop moves on to the
            // next. A failed send is traced and the remaining buffers are still returned.
            if (b.fpDioDequeue(h, port, pc) != OMX_ErrorNone) break;
            if (b.fpDioSend(h, port, pc) != OMX_ErrorNone)
                PP_ERR(port == kInPort ? " Failed on Dio Send for EmptyBufferDone" : " Failed on Dio Send for FillBufferDone");
        }
    }
}

// A failure is traced and not passed on, so DataNotify carries on with the other buffer and the
// next frame.
void send(OMX_HANDLETYPE h, OMX_U32 port, OMX_POST_PROC_HeaderCopy* c) {
    if (pvt_of(h)->tBase.fpDioSend(h, port, reinterpret_cast<OMX_DIO_HeaderCopy*>(c)) != OMX_ErrorNone)
        PP_ERR(port == kInPort ? " Failed on Dio Send for EmptyBufferDone" : " Failed on Dio Send for FillBufferDone");
}

// One frame: the job from the two port definitions and the output buffer.
MSP_ERROR_TYPE process_frame(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* pIn, OMX_BUFFERHEADERTYPE* pOutCopy) {
    OMX_VK_POST_PROC_PVTTYPE* p = pvt_of(h);
    const OMX_VIDEO_PORTDEFINITIONTYPE& vi = p->tBase.pPortdefs[kInPort]->format.video;
    const OMX_VIDEO_PORTDEFINITIONTYPE& vo = p->tBase.pPortdefs[kOutPort]->format.video;
    // The target size comes from the output port and the source size from the input port; where
    // the two differ, the job scales the picture.
    const uint32_t W = vo.nFrameWidth, H = vo.nFrameHeight;
    OMX_U8* pDst = pOutCopy->pBuffer;
    void* pChroma = nullptr;
    uint32_t luma, chroma;
    // Tiled memory has fixed pitches, one for each plane, and its chroma address cannot be
    // computed from the luma address, so the base layer is asked for it. In linear memory it
    // follows from pitch and height.
    if (OMX_ISP_IsTiled2D(pDst)) {
        luma = OMX_ISP_TILED_LUMA_PITCH;
        chroma = OMX_ISP_TILED_CHROMA_PITCH;
        if (OMX_BASE_GetUVBuffer(h, kOutPort, pOutCopy, &pChroma) != OMX_ErrorNone || pChroma == nullptr)
            return MSP_ERROR_NULL_POINTER;
    } else {
        // One line offset for both planes, the chroma after the luma's lines.
        luma = chroma = OMX_ISP_LineOffset(OMX_ISP_FMT_NV12, W);
        // The product is formed in 64 bits so that a large frame cannot wrap and slip past the
        // test. With a line offset of 320 and H = 240 the two planes need 115200 bytes, and a
        // buffer of 115199 is refused.
        if (uint64_t(luma) * H * 3 / 2 > pOutCopy->nAllocLen) return MSP_ERROR_NOT_SUPPORTED;
        // For the same frame the chroma begins 320 * 240 = 76800 bytes after the luma.
        pChroma = pDst + size_t(luma) * H;
    }
    const uint32_t inBytes = 2 * vi.nFrameWidth * vi.nFrameHeight;
    // The length compared is the allocated one, and only when the header gives one; a zero
    // nAllocLen skips the test.
    if (pIn->nAllocLen != 0 && pIn->nAllocLen < inBytes) return MSP_ERROR_NOT_SUPPORTED;
    // The job is filled anew for each frame, so a change in the port definitions takes effect with
    // the next one. Both records belong to the instance and are reused, which allows one job at a
    // time.
    OMX_ISP_FillJob(p->pIspJob, p->pIspProcParams, vi.nFrameWidth, vi.nFrameHeight, W, H, OMX_ISP_FMT_NV12, luma,
                    chroma);
    return OMX_ISP_RunJob(&p->tIsp, p->pIspJob, pIn->pBuffer, pDst, pChroma);
}

}  // namespace

extern "C" {

// Builds the component in steps that depend on one another: private, subsystem, description, base
// layer, job records, semaphores, port defaults. From bring_up on, a failure goes to EXIT, which
// takes down whatever was reached and leaves the handle without a private.
OMX_ERRORTYPE OMX_VK_POST_PROC_ComponentInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) {
        PP_PRINT("OMX_VK_POST_PROC_ComponentInit");
        return OMX_ErrorBadParameter;
    }
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    OMX_ERRORTYPE eError = OMX_ISP_CheckComponentHandle(pHandle);
    if (eError != OMX_ErrorNone) return eError;

    auto* p = static_cast<OMX_VK_POST_PROC_PVTTYPE*>(zalloc(sizeof(OMX_VK_POST_PROC_PVTTYPE)));
    if (p == nullptr) {
        PP_PRINT("OMX_VK_POST_PROC_ComponentInit");
        PP_ERR(" Video Post Proc Comp Initialization Failed...! ");
        return OMX_ErrorInsufficientResources;
    }
    // Stored at once, because the private is looked up through the handle from here on, by pvt_of
    // and by base calls that are given only hComponent.
    pHandle->pComponentPrivate = p;
    // Read after the private has been allocated. ComponentDeInit reads the counters again before
    // freeing it, so the private counts on both sides and does not show up as a loss.
    p->nMemCounterAtInit = VKMM_OSAL_GetMemCounter();
    p->nMemUsageAtInit = VKMM_OSAL_GetMemUsage();
    read_heap_stats(&p->tHeapStats);
    // Tells EXIT whether the base layer has to be taken down. It is declared ahead of the first
    // goto because C++ does not allow a jump past an initialised variable into its scope.
    bool baseMade = false;

    eError = bring_up(p);
    if (eError != OMX_ErrorNone) {
        PP_PRINT("OMX_VK_POST_PROC_ComponentInit");
        goto EXIT;
    }
    eError = fill_der_to_base(hComponent, p);
    if (eError != OMX_ErrorNone) goto EXIT;
    eError = OMX_BASE_ComponentInit(hComponent);
    if (eError != OMX_ErrorNone) {
        VKMM_OSAL_TRACE_ERR(PP_GRP, "Failed check: %s", "OMX_ErrorNone == eError");
        VKMM_OSAL_TRACE_ERR(PP_GRP, "Returning error: %s", "eError");
        goto EXIT;
    }
    baseMade = true;
    p->pIspJob = static_cast<ISP_PIPE_REQUEST*>(zalloc(OMX_ISP_JOB_SIZE, OMX_ISP_RECORD_ALIGN));
    p->pIspProcParams = static_cast<ISP_SETTINGS*>(zalloc(OMX_ISP_PROC_PARAMS_SIZE, OMX_ISP_RECORD_ALIGN));
    // One test serves for both records: if only one was allocated, release_records frees that one
    // and skips the null.
    if (p->pIspJob == nullptr || p->pIspProcParams == nullptr) {
        PP_ERR(" Failed to allocate memory");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }
    // The ISP-done and grant semaphores are this instance's own.
    if (OMX_ISP_UserCreate(&p->tIsp) != MSP_ERROR_NONE) {
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }
    // Set after the base layer's own initialisation, so that this component's routine is the one
    // left in the handle.
    pHandle->ComponentDeInit = OMX_VK_POST_PROC_ComponentDeInit;
    fill_ports(p);
    p->tBase.tCurState = OMX_StateLoaded;
    p->tBase.tNewState = (OMX_STATETYPE)0x7FFFFFFF;
    p->hComponent = hComponent;
    return OMX_ErrorNone;

EXIT:
    if (eError == OMX_ErrorInsufficientResources) PP_ERR(" Video Post Proc Comp Initialization Failed...! ");
    // The base layer goes first, while the port records it was given still exist. The private goes
    // last, since each step before it works through p.
    if (baseMade) (void)OMX_BASE_ComponentDeinit(hComponent);
    (void)OMX_ISP_UserDelete(&p->tIsp);
    shut_down(p);
    release_records(p);
    VKMM_OSAL_Free(p);
    pHandle->pComponentPrivate = nullptr;
    return eError;
}

// Does the component's share of a command and then reports it complete. Transitions and commands
// without a branch here still get that event; a driver that fails to open returns early, so no
// completion is reported for it.
OMX_ERRORTYPE OMX_VK_POST_PROC_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                             OMX_PTR) {
    if (hComponent == nullptr || pvt_of(hComponent) == nullptr) {
        PP_PRINT("OMX_VK_POST_PROC_CommandNotify");
        return OMX_ErrorBadParameter;
    }
    OMX_VK_POST_PROC_PVTTYPE* p = pvt_of(hComponent);
    OMX_BASE_ComPvt& b = p->tBase;
    if (Cmd == OMX_CommandStateSet) {
        const OMX_STATETYPE from = b.tCurState, to = OMX_STATETYPE(nParam);
        if (from == OMX_StateLoaded && to == OMX_StateIdle) {
            // Pairs the callback with this instance's own tIsp, so that driver events reach the
            // instance that opened the handle.
            MSP_APPCBPARAM_TYPE cb = {&p->tIsp, OMX_ISP_Callback};
            MSP_ERROR_TYPE st = MSP_init(&p->tIsp.hIspDrv, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, &cb);
            // A null handle counts as a failure even when the status is good, and is then returned
            // as OMX_ErrorUndefined. The handle is cleared because DataNotify and the later
            // teardown take any non-null value for an open driver.
            if (st != MSP_ERROR_NONE || p->tIsp.hIspDrv == nullptr) {
                p->tIsp.hIspDrv = nullptr;
                PP_ERR(" Failed to MSP_init");
                PP_PRINT("OMX_VK_POST_PROC_CommandNotify");
                return st != MSP_ERROR_NONE ? OMX_ISP_MspToOmx(st) : OMX_ErrorUndefined;
            }
        } else if ((from == OMX_StateIdle && to == OMX_StateExecuting) ||
                   (from == OMX_StateExecuting && to == OMX_StateIdle) ||
                   (from == OMX_StatePause && to == OMX_StateIdle)) {
            return_queued(hComponent);
        } else if (from == OMX_StatePause && to == OMX_StateExecuting) {
            // DataNotify goes by tCurState, so the state is already Executing before the queues
            // are emptied and the completion is reported.
            b.tCurState = OMX_StateExecuting;
            return_queued(hComponent);
        } else if (from == OMX_StateIdle && to == OMX_StateLoaded) {
            if (p->tIsp.hIspDrv != nullptr) {
                // A failed close is only traced. The handle is dropped all the same, so
                // ComponentDeInit does not close it a second time, and the transition still
                // completes.
                if (MSP_deInit(p->tIsp.hIspDrv) != MSP_ERROR_NONE) PP_ERR(" Failed to MSP_deInit");
                p->tIsp.hIspDrv = nullptr;
            }
        }
    } else if (Cmd == OMX_CommandFlush) {
        return_queued(hComponent);
    }
    return b.fpEventReport(hComponent, OMX_EventCmdComplete, Cmd, nParam, nullptr);
}

// Pairs one input buffer with one output buffer, runs a job on them and returns both, until either
// queue is empty. A frame that fails is reported as an event and does not end the loop; queue
// errors do.
OMX_ERRORTYPE OMX_VK_POST_PROC_DataNotify(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr || pvt_of(hComponent) == nullptr) {
        PP_PRINT("OMX_VK_POST_PROC_DataNotify");
        return OMX_ErrorBadParameter;
    }
    OMX_VK_POST_PROC_PVTTYPE* p = pvt_of(hComponent);
    OMX_BASE_ComPvt& b = p->tBase;
    // Frames are taken only while executing (a paused component keeps its
    // buffers queued), and never without a driver handle.
    if (b.tCurState != OMX_StateExecuting || p->tIsp.hIspDrv == nullptr) return OMX_ErrorNone;
    OMX_U32 nIn = 0, nOut = 0;
    OMX_ERRORTYPE eError = counts(hComponent, &nIn, &nOut);
    if (eError != OMX_ErrorNone) return eError;
    while (nIn > 0 && nOut > 0) {
        // Asked before anything is dequeued, so that leaving here keeps no buffer out of its
        // queue.
        if (OMX_BASE_TriggerDataNotify(hComponent)) return OMX_ErrorNone;
        OMX_POST_PROC_HeaderCopy tIn, tOut;
        memset(&tIn, 0, sizeof tIn);
        memset(&tOut, 0, sizeof tOut);
        if (b.fpDioDequeue(hComponent, kInPort, reinterpret_cast<OMX_DIO_HeaderCopy*>(&tIn)) != OMX_ErrorNone) {
            PP_PRINT("OMX_VK_POST_PROC_DataNotify");
            return OMX_ErrorUndefined;
        }
        OMX_BUFFERHEADERTYPE& in = tIn.sHeader;
        if (b.fpDioDequeue(hComponent, kOutPort, reinterpret_cast<OMX_DIO_HeaderCopy*>(&tOut)) != OMX_ErrorNone) {
            // The input has already left its queue. Without the cancel it would be neither queued
            // nor returned to the client.
            b.fpDioCancel(hComponent, kInPort, reinterpret_cast<OMX_DIO_HeaderCopy*>(&tIn));
            PP_PRINT("OMX_VK_POST_PROC_DataNotify");
            return OMX_ErrorUndefined;
        }
        OMX_BUFFERHEADERTYPE& out = tOut.sHeader;
        if (in.nFilledLen == 0) {
            // The end of the stream.
            out.nFilledLen = 0;
            // The flag moves from the input to the output header, and the event names the output
            // port, since that is where the client sees the stream end. An empty buffer without
            // the flag still sends both buffers back, with no job run.
            if (in.nFlags == OMX_BUFFERFLAG_EOS) {
                out.nFlags = OMX_BUFFERFLAG_EOS;
                in.nFlags = 0;
                b.fpEventReport(hComponent, OMX_EventBufferFlag, out.nOutputPortIndex, OMX_BUFFERFLAG_EOS, nullptr);
            }
            send(hComponent, kInPort, &tIn);
            send(hComponent, kOutPort, &tOut);
            return OMX_ErrorNone;
        }
        MSP_ERROR_TYPE st = process_frame(hComponent, &in, &out);
        if (st != MSP_ERROR_NONE) {
            // Both buffers go back, the output empty, and the client hears
            // of the failure once; the next frame is tried afresh.
            PP_PRINT("OMX_VK_POST_PROC_DataNotify");
            out.nFilledLen = 0;
            send(hComponent, kOutPort, &tOut);
            send(hComponent, kInPort, &tIn);
            b.fpEventReport(hComponent, OMX_EventError, OMX_U32(OMX_ISP_MspToOmx(st)), 0, nullptr);
        } else {
            send(hComponent, kOutPort, &tOut);
            send(hComponent, kInPort, &tIn);
        }
        // Counted afresh because the client may have queued more buffers while the frame was being
        // processed.
        if ((eError = counts(hComponent, &nIn, &nOut)) != OMX_ErrorNone) return eError;
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_VK_POST_PROC_ComponentDeInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) {
        PP_PRINT("OMX_VK_POST_PROC_ComponentDeInit");
        return OMX_ErrorBadParameter;
    }
    (void)OMX_BASE_FreeHandleCleanup(hComponent);
    // Fetched only after the cleanup call above, so the null test sees the handle as that call
    // left it.
    OMX_VK_POST_PROC_PVTTYPE* p = pvt_of(hComponent);
    if (p == nullptr) {
        PP_PRINT("OMX_VK_POST_PROC_ComponentDeInit");
        return OMX_ErrorBadParameter;
    }
    // Comes before any release, as the base layer was set up with the records freed below. If it
    // fails, the function leaves with the private and its records still in place.
    OMX_ERRORTYPE eError = OMX_BASE_ComponentDeinit(hComponent);
    if (eError != OMX_ErrorNone) {
        PP_PRINT("OMX_VK_POST_PROC_ComponentDeInit");
        return eError;
    }
    // A component freed before Idle to Loaded still holds its driver handle.
    if (p->tIsp.hIspDrv != nullptr) {
        (void)MSP_deInit(p->tIsp.hIspDrv);
        p->tIsp.hIspDrv = nullptr;
    }
    release_records(p);
    // A failure here changes the returned error but does not stop the teardown; the subsystem and
    // the private are still released.
    if (OMX_ISP_UserDelete(&p->tIsp) != MSP_ERROR_NONE) eError = OMX_ErrorInsufficientResources;
    // Comes after the driver handle has been closed, because the driver needs the imaging
    // subsystem up.
    shut_down(p);
    p->nMemCounterAtDeinit = VKMM_OSAL_GetMemCounter();
    p->nMemUsageAtDeinit = VKMM_OSAL_GetMemUsage();
    // The number of allocations decides, and the difference in bytes is what gets printed. If
    // usage was 10000 at creation and is 10296 now, with the counters unequal, the trace says 296.
    if (p->nMemCounterAtDeinit != p->nMemCounterAtInit) {
        VKMM_OSAL_TRACE_ERR(PP_GRP, "Memory leak detected. Bytes lost = %d",
                            int(p->nMemUsageAtDeinit - p->nMemUsageAtInit));
        VKMM_OSAL_TRACE_ERR(PP_GRP, " Value from GetMemCounter = %d", int(p->nMemCounterAtDeinit));
        VKMM_OSAL_TRACE_ERR(PP_GRP, " Value from GetMemUsage = %d", int(p->nMemUsageAtDeinit));
        read_heap_stats(&p->tHeapStats);
        VKMM_OSAL_TRACE_ERR(PP_GRP, "Total size = %d", int(p->tHeapStats.nTotalSize));
        VKMM_OSAL_TRACE_ERR(PP_GRP, "Total free size = %d", int(p->tHeapStats.nTotalFreeSize));
        VKMM_OSAL_TRACE_ERR(PP_GRP, "Largest Free size = %d", int(p->tHeapStats.nLargestFreeSize));
        VKMM_OSAL_TRACE_ERR(PP_GRP, "%s", "");
        VKMM_OSAL_TRACE_ERR(PP_GRP, "%s", "-----------------------------------------------");
        VKMM_OSAL_TRACE_ERR(PP_GRP, "%s", "");
    }
    // Freed only after the counters and heap figures kept in it have been printed. Clearing the
    // pointer in the handle then makes a later hook call return OMX_ErrorBadParameter.
    VKMM_OSAL_Free(p);
    static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate = nullptr;
    return eError;
}

}  // extern "C"
