// The media clock: creation, parameters, configuration (the clock states,
// the start-time handshake, scale, references and media-time requests), the
// sleep tasks of waiting requests, the hooks and de-initialisation.
#define VKMM_OSAL_TRACE_FILE "omx_clock_component/src/omx_clock"

#include "omx_clock.h"

#include <stddef.h>
#include <string.h>

#include "vkmm_osal.h"

// The macros below take their text as an argument to a fixed "%s" format, so a check that contains
// a percent sign is printed as it stands and is not read as a format.
#define CLOCK_GRP VKMM_OSAL_TRACEGRP_OMX
// The clock's two trace-level lines have a group of their own.
#define CLOCK_TRACE_GRP 0x20u
#define CLOCK_FAILED(text) VKMM_OSAL_TRACE_ERR(CLOCK_GRP, "Failed check: %s", text)
#define CLOCK_RETURNING(text) VKMM_OSAL_TRACE_ERR(CLOCK_GRP, "Returning error: %s", text)
#define CLOCK_ERR(text) VKMM_OSAL_TRACE_ERR(CLOCK_GRP, "%s", text)

namespace {

// Version 1.1.2.0 of the port records, 1.1.0.0 of the time records.
const OMX_U32 kPortRecordVersion = 0x00020101u;
// Both constants give major 1 and minor 1 in their low two bytes, so records stamped with either
// one pass version_ok.
const OMX_U32 kTimeRecordVersion = 0x00000101u;
// One bit per port, bit n for port n. With two ports only bits 0 and 1 can be cleared by a
// client's start time; the mask a client sets together with the clock state replaces this one.
const OMX_U32 kAllWaitBits = 0xFFu;
const OMX_S64 kInt64Max = 0x7FFFFFFFFFFFFFFFll;
// Written as a subtraction because the positive literal 0x8000000000000000 does not fit a signed
// 64-bit value.
const OMX_S64 kInt64Min = -kInt64Max - 1;
// The longest single wait of a sleep task, in milliseconds: below the OS
// layer's "for ever"; longer sleeps are taken in several such waits.
const OMX_U64 kMaxWaitMs = 0x7FFFFFF0u;

// The base and the clock read the same pComponentPrivate pointer: tBase is the first member of the
// record, so it must stay first. The pointer is null after a failed initialisation and after
// de-initialisation.
OMX_CLOCK_PVTTYPE* pvt_of(OMX_HANDLETYPE hComponent) {
    return static_cast<OMX_CLOCK_PVTTYPE*>(static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate);
}

bool version_ok(OMX_VERSIONTYPE v) { return v.s.nVersionMajor == 1 && v.s.nVersionMinor == 1; }

// This helper and the ones after it trace the failed check and hand back the matching error code,
// so a caller can refuse in a single return statement.
OMX_ERRORTYPE bad_parameter(const char* check) {
    CLOCK_FAILED(check);
    CLOCK_RETURNING("OMX_ErrorBadParameter");
    return OMX_ErrorBadParameter;
}

OMX_ERRORTYPE bad_port() {
    CLOCK_FAILED("nPortIndex < OMX_CLOCK_NUM_PORTS");
    CLOCK_RETURNING("OMX_ErrorBadPortIndex");
    return OMX_ErrorBadPortIndex;
}

OMX_ERRORTYPE incorrect_state(const char* check) {
    CLOCK_FAILED(check);
    CLOCK_RETURNING("OMX_ErrorIncorrectStateOperation");
    return OMX_ErrorIncorrectStateOperation;
}

OMX_ERRORTYPE wrong_size() {
    CLOCK_ERR("Incorrect 'nSize' field. Returning OMX_ErrorBadParameter");
    return OMX_ErrorBadParameter;
}

// nSize (exactly the record's) and version of a parameter record.
OMX_ERRORTYPE check_param(const void* pStruct, OMX_U32 nExpected) {
    // The parameter records begin with nSize and nVersion, so any of them can be read through this
    // type as far as those two fields. The size is compared before the version, and a record of
    // another size is refused even if it is larger.
    const auto* p = static_cast<const OMX_PORT_PARAM_TYPE*>(pStruct);
    if (p->nSize != nExpected) return wrong_size();
    if (!version_ok(p->nVersion)) {
        CLOCK_ERR("Version mismatch. Returning OMX_ErrorVersionMismatch");
        return OMX_ErrorVersionMismatch;
    }
    return OMX_ErrorNone;
}

// A configuration record must at least hold the record the index names: the
// remote-call layer guarantees only nSize bytes behind it.
bool config_fits(const void* pStruct, OMX_U32 nNeeded) {
    // Unlike check_param this accepts a larger record and does not look at the version. The
    // callers then copy no more than the bytes asked for here.
    return static_cast<const OMX_PORT_PARAM_TYPE*>(pStruct)->nSize >= nNeeded;
}

// Waits without limit. The helpers that change the clock's records expect the caller to hold this
// mutex, while reclaim_requests takes it itself and must be called without it.
void lock(OMX_CLOCK_PVTTYPE* pClk) { VKMM_OSAL_ObtainMutex(pClk->tBase.pMutex, VKMM_OSAL_SUSPEND); }
void unlock(OMX_CLOCK_PVTTYPE* pClk) { VKMM_OSAL_ReleaseMutex(pClk->tBase.pMutex); }

// Microseconds: the argument is the number of units per second. The clock's media times, offsets
// and sleep lengths use the same unit.
OMX_TICKS wall_time() { return (OMX_TICKS)VKMM_OSAL_GetTimeInUnits(1000000); }

// The integer part of the scale.
OMX_S32 scale_int(const OMX_CLOCK_PVTTYPE* pClk) { return pClk->tScale.xScale >> 16; }

// nMediaTimeRef + (now - nWallTimeRef) x S, or false when it does not fit
// 64 bits (then *pM is the end of the range it ran past).
bool media_time(const OMX_CLOCK_PVTTYPE* pClk, OMX_TICKS now, OMX_TICKS* pM) {
    // For example, with nMediaTimeRef 200000, nWallTimeRef 1000000 and scale 2, a call at 1500000
    // finds 500000 elapsed, scales that to 1000000 and yields a media time of 1200000.
    const OMX_S64 S = scale_int(pClk);
    OMX_S64 elapsed = 0, scaled = 0;
    if (__builtin_sub_overflow(now, pClk->nWallTimeRef, &elapsed) || __builtin_mul_overflow(elapsed, S, &scaled)) {
        // Chooses the end of the range from the signs: time running forward at a positive scale,
        // or backward at a negative one, ran past the top, and a mixed pair ran past the bottom.
        const bool up = (now >= pClk->nWallTimeRef) == (S >= 0);
        *pM = up ? kInt64Max : kInt64Min;
        return false;
    }
    // pM may point at nMediaTimeRef itself, as it does in set_scale. The old reference is read as
    // an operand before the sum is stored, so this works in place; writing to *pM any earlier
    // would spoil the calculation.
    if (__builtin_add_overflow(pClk->nMediaTimeRef, scaled, pM)) {
        *pM = scaled > 0 ? kInt64Max : kInt64Min;
        return false;
    }
    return true;
}

// ---- creation -----------------------------------------------------------------------------

OMX_ERRORTYPE alloc_zeroed(void** pp, OMX_U32 nSize, const char* check) {
    *pp = VKMM_OSAL_Malloc(nSize, 1, 0, 0, nullptr);
    // On failure the caller's pointer is left null, which is what release_records relies on to
    // tell the parts that were made from those that were not.
    if (*pp == nullptr) {
        CLOCK_FAILED(check);
        return OMX_ErrorInsufficientResources;
    }
    VKMM_OSAL_Memset(*pp, 0, nSize);
    return OMX_ErrorNone;
}

// Typed front of alloc_zeroed. The size is passed apart from the type because some blocks hold
// more than one T: the name is a character buffer and the port properties are an array of
// pointers.
template <typename T>
OMX_ERRORTYPE alloc_record(T** pp, OMX_U32 nSize, const char* check) {
    void* p = nullptr;
    OMX_ERRORTYPE eError = alloc_zeroed(&p, nSize, check);
    *pp = static_cast<T*>(p);
    return eError;
}

void free_if(void* p) {
    if (p != nullptr) VKMM_OSAL_Free(p);
}

// Everything the initialisation allocated, the private last; copes with a
// partly built component.
void release_records(OMX_CLOCK_PVTTYPE* pClk) {
    // d lies inside *pClk, so nothing may be read through it once pClk is freed. Pointers that
    // were never filled are null from the zeroing of the private record.
    OMX_BASE_DerToBase& d = pClk->tBase.tDerToBase;
    if (d.pPortProperties != nullptr) {
        // The pointer array came zeroed as well, so if only the first port's record could be made
        // the second entry is null and is skipped.
        for (OMX_U32 i = 0; i < OMX_CLOCK_NUM_PORTS; ++i) free_if(d.pPortProperties[i]);
        VKMM_OSAL_Free(d.pPortProperties);
    }
    free_if(d.pAudioPortParams);
    free_if(d.pVideoPortParams);
    free_if(d.pImagePortParams);
    free_if(d.pOtherPortParams);
    free_if(d.cComponentName);
    VKMM_OSAL_Free(pClk);
}

// Builds the record that states how many ports of one domain the component has. The clock makes
// one per domain, with 0 ports for audio, video and image and 2 for "other", all counted from port
// 0.
OMX_ERRORTYPE make_port_params(OMX_PORT_PARAM_TYPE** pp, OMX_U32 nPorts) {
    *pp = static_cast<OMX_PORT_PARAM_TYPE*>(VKMM_OSAL_Malloc(sizeof(OMX_PORT_PARAM_TYPE), 1, 0, 0, nullptr));
    if (*pp == nullptr) {
        CLOCK_ERR(" Malloc failed ");
        return OMX_ErrorInsufficientResources;
    }
    VKMM_OSAL_Memset(*pp, 0, sizeof(OMX_PORT_PARAM_TYPE));
    (*pp)->nSize = sizeof(OMX_PORT_PARAM_TYPE);
    (*pp)->nVersion.nVersion = kPortRecordVersion;
    (*pp)->nPorts = nPorts;
    (*pp)->nStartPortNumber = 0;
    return OMX_ErrorNone;
}

// The clock begins stopped, without a reference clock and at normal speed. Both reference times
// stay 0 from the zeroed record, so until one is set the media time at scale 1 reads the same as
// the wall time.
void default_time_records(OMX_CLOCK_PVTTYPE* pClk) {
    pClk->tClockState.nSize = sizeof(OMX_TIME_CONFIG_CLOCKSTATETYPE);
    pClk->tClockState.nVersion.nVersion = kTimeRecordVersion;
    pClk->tClockState.eState = OMX_TIME_ClockStateStopped;
    pClk->tClockState.nStartTime = 0;
    pClk->tClockState.nOffset = 0;
    pClk->tClockState.nWaitMask = kAllWaitBits;
    pClk->tActiveRefClock.nSize = sizeof(OMX_TIME_CONFIG_ACTIVEREFCLOCKTYPE);
    pClk->tActiveRefClock.nVersion.nVersion = kTimeRecordVersion;
    pClk->tActiveRefClock.eClock = OMX_TIME_RefClockNone;
    pClk->tEarliestStartTime.nSize = sizeof(OMX_TIME_CONFIG_TIMESTAMPTYPE);
    pClk->tEarliestStartTime.nVersion.nVersion = kTimeRecordVersion;
    pClk->tScale.nSize = sizeof(OMX_TIME_CONFIG_SCALETYPE);
    pClk->tScale.nVersion.nVersion = kTimeRecordVersion;
    // 1.0 in 16.16 fixed point.
    pClk->tScale.xScale = 0x10000;
}

// Fills what the base reads from its derived component, and so must run before
// OMX_BASE_ComponentInit. An early return leaves the record partly built; OMX_CLOCK_ComponentInit
// then frees whatever exists through release_records.
OMX_ERRORTYPE fill_der_to_base(OMX_HANDLETYPE hComponent, OMX_CLOCK_PVTTYPE* pClk) {
    OMX_BASE_DerToBase& d = pClk->tBase.tDerToBase;
    OMX_ERRORTYPE eError =
        alloc_record(&d.cComponentName, OMX_BASE_NAME_SIZE, "pComPvt->tDerToBase.cComponentName != NULL");
    if (eError != OMX_ErrorNone) return eError;
    // sizeof of the literal includes its terminating zero, so the name is copied as a complete
    // string.
    memcpy(d.cComponentName, OMX_CLOCK_COMPONENT_NAME, sizeof OMX_CLOCK_COMPONENT_NAME);

    eError = alloc_record(&d.pPortProperties, OMX_CLOCK_NUM_PORTS * sizeof(OMX_PTR),
                          "pComPvt->tDerToBase.pPortProperties != NULL");
    if (eError != OMX_ErrorNone) return eError;
    for (OMX_U32 i = 0; i < OMX_CLOCK_NUM_PORTS; ++i) {
        eError = alloc_record(&d.pPortProperties[i], sizeof(OMX_BASE_PortProperties),
                              "pComPvt->tDerToBase.pPortProperties[nIndx] != NULL");
        if (eError != OMX_ErrorNone) return eError;
    }
    if ((eError = make_port_params(&d.pAudioPortParams, 0)) != OMX_ErrorNone) return eError;
    if ((eError = make_port_params(&d.pVideoPortParams, 0)) != OMX_ErrorNone) return eError;
    if ((eError = make_port_params(&d.pImagePortParams, 0)) != OMX_ErrorNone) return eError;
    if ((eError = make_port_params(&d.pOtherPortParams, OMX_CLOCK_NUM_PORTS)) != OMX_ErrorNone) return eError;

    default_time_records(pClk);
    // The port count and the property records must be in place before the base is asked to fill in
    // its defaults. The loop that follows comes after that call so that the clock's own values are
    // the ones that stand.
    d.nNumPorts = OMX_CLOCK_NUM_PORTS;
    d.nMinStartPortIndex = 0;
    OMX_BASE_SetDefaultPortProperties(hComponent);
    for (OMX_U32 i = 0; i < OMX_CLOCK_NUM_PORTS; ++i) {
        d.pPortProperties[i]->eMemoryType = OMX_BASE_MEMORY_DEFAULT;
        d.pPortProperties[i]->nNumBufParams = 1;
        d.pPortProperties[i]->pBufParams = nullptr;
    }
    d.nComponentVersion.s.nVersionMajor = 1;
    d.nComponentVersion.s.nVersionMinor = 1;
    d.nComponentVersion.s.nRevision = 0;
    d.nComponentVersion.s.nStep = 0;
    d.eContextType = OMX_BASE_CONTEXT_ACTIVE;
    // Copies at most one byte less than the field holds. The field was zeroed with the private
    // record, so the name stays terminated even if it were cut.
    strncpy(d.cTaskName, OMX_CLOCK_TASK_NAME, sizeof d.cTaskName - 1);
    d.nStackSize = OMX_CLOCK_STACK_SIZE;
    d.nPriority = OMX_CLOCK_TASK_PRIORITY;
    d.nGroupID = 0;
    d.nGroupPriority = OMX_CLOCK_GROUP_PRIORITY;
    d.hDefaultHeap = nullptr;
    // The base calls these from the component thread: the command hook keeps the wait mask in step
    // with the ports and cancels sleeping requests, while the data hook has nothing to do.
    d.fpCommandHook = OMX_CLOCK_CommandNotify;
    d.fpDataHook = OMX_CLOCK_DataNotify;
    return OMX_ErrorNone;
}

// Runs after the base's initialisation because it writes into the port definitions reached through
// tBase.pPortdefs. Each port is an output of the "other" domain with one buffer of 48 bytes, just
// enough for one media-time update.
void fill_ports(OMX_CLOCK_PVTTYPE* pClk) {
    for (OMX_U32 i = 0; i < OMX_CLOCK_NUM_PORTS; ++i) {
        OMX_PARAM_PORTDEFINITIONTYPE* pDef = pClk->tBase.pPortdefs[i];
        pDef->nPortIndex = i;
        pDef->eDir = OMX_DirOutput;
        pDef->nBufferCountActual = OMX_CLOCK_BUFFER_COUNT;
        pDef->nBufferCountMin = OMX_CLOCK_BUFFER_COUNT;
        pDef->nBufferSize = OMX_CLOCK_BUFFER_SIZE;
        pDef->bEnabled = OMX_TRUE;
        pDef->bPopulated = OMX_FALSE;
        pDef->eDomain = OMX_PortDomainOther;
        pDef->format.other.eFormat = OMX_OTHER_FormatTime;
        pDef->bBuffersContiguous = OMX_TRUE;
        pDef->nBufferAlignment = OMX_CLOCK_BUFFER_ALIGNMENT;

        OMX_OTHER_PARAM_PORTFORMATTYPE* pFormat = &pClk->tOtherPortFormat[i];
        pFormat->nSize = sizeof(OMX_OTHER_PARAM_PORTFORMATTYPE);
        pFormat->nVersion.nVersion = kPortRecordVersion;
        pFormat->nPortIndex = i;
        // Each port has a single format, at index 0. GetParameter and SetParameter compare a
        // caller's index with this one and answer OMX_ErrorNoMore for anything above it, which
        // ends a client's enumeration.
        pFormat->nIndex = 0;
        pFormat->eFormat = OMX_OTHER_FormatTime;
    }
}

// ---- sleep requests -----------------------------------------------------------------------------

// Marks every started request cancelled and wakes its task. Under pMutex.
void cancel_requests(OMX_CLOCK_PVTTYPE* pClk) {
    for (MMSClock_SleepRequest* r = pClk->pSleepRequests; r != nullptr; r = r->pNext) {
        // A request is posted at most once. A task whose wait has already timed out but which has
        // not yet got pMutex is covered too: it reads bCancelled after taking the mutex and then
        // sends nothing.
        if (r->bCancelled || r->bFinished) continue;
        r->bCancelled = 1;
        VKMM_OSAL_ReleaseSemaphore(r->hSleepSem);
    }
}

// Reclaims the requests whose task has finished (all of them, waiting for
// each, with bAll). Not under pMutex: a task takes it on its way out.
void reclaim_requests(OMX_CLOCK_PVTTYPE* pClk, bool bAll) {
    // Works in two steps: the records are moved to a private list under the mutex, then ended
    // without it. Because the unlinking is done under the mutex, two callers cannot both end the
    // same request.
    MMSClock_SleepRequest* done = nullptr;
    lock(pClk);
    // pp points at the link that leads to the current record, so the head of the list and a record
    // in the middle are unlinked by the same assignment.
    for (MMSClock_SleepRequest** pp = &pClk->pSleepRequests; *pp != nullptr;) {
        MMSClock_SleepRequest* r = *pp;
        if (bAll || r->bFinished) {
            *pp = r->pNext;
            r->pNext = done;
            done = r;
        } else {
            pp = &r->pNext;
        }
    }
    unlock(pClk);
    while (done != nullptr) {
        MMSClock_SleepRequest* r = done;
        // The link is read first because MMSClock_EndSleep frees the record.
        done = r->pNext;
        MMSClock_EndSleep(r);
    }
}

// The fulfilment of a request (its media time, the offset, the wall time
// of that moment, the scale), sent to its port.
// Under pMutex.
void fulfil(OMX_HANDLETYPE hComponent, OMX_U32 nPort, OMX_TICKS nMediaTimestamp, OMX_TICKS nOffset) {
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    OMX_VK_TIME_MEDIATIMEUPDATE& u = pClk->tMediaTime;
    u.eUpdateType = OMX_TIME_UpdateRequestFulfillment;
    u.nMediaTimestamp = nMediaTimestamp;
    u.nOffset = nOffset;
    // The wall time at which the media time will be reached. With an offset of 2000 at wall time
    // 7000000 this is 7002000.
    u.nWallTimeAtMediaTime = wall_time() + nOffset;
    u.xScale = pClk->tScale.xScale;
    // The port is a preference: if no buffer waits there, the update goes out on port 1 if one
    // waits there, and otherwise is dropped.
    OMX_CLOCK_SendMediaTime(hComponent, (OMX_S32)nPort);
}

// Waiting buffers of a port; a disabled port or one without a data I/O has
// none.
OMX_U32 waiting(OMX_HANDLETYPE hComponent, OMX_U32 nPort) {
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    // The port is tested before the count is asked for, so fpDioGetCount is called only for an
    // enabled port whose data I/O is ready.
    if (!pClk->tBase.pPortdefs[nPort]->bEnabled || !OMX_BASE_IsDioReady(hComponent, nPort)) return 0;
    OMX_U32 nCount = 0;
    const OMX_ERRORTYPE eError = pClk->tBase.fpDioGetCount(hComponent, nPort, &nCount);
    // The end-of-stream warning still comes with a usable count; any other result counts as no
    // buffers.
    return eError == OMX_ErrorNone || eError == (OMX_ERRORTYPE)OMX_VK_WarningEosReceived ? nCount : 0;
}

// ---- configuration --------------------------------------------------------------------------------

OMX_ERRORTYPE set_scale(OMX_HANDLETYPE hComponent, const OMX_TIME_CONFIG_SCALETYPE* p) {
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    const OMX_TICKS now = wall_time();
    // Moves the reference point to now at the old scale, before the new one is stored, so the
    // media time does not jump. From 0 at scale 1, a change to scale 2 after 3 s sets the media
    // reference to 3 s, and one second later the clock reads 5 s. Without this step it would read
    // 8 s.
    media_time(pClk, now, &pClk->nMediaTimeRef);   // a media time past the range stays at its end
    pClk->nWallTimeRef = now;
    pClk->tScale.xScale = p->xScale;
    // Waits worked out at the old scale no longer hold.
    cancel_requests(pClk);
    // Clients learn the new scale together with the new reference point, a pair of media and wall
    // time from which they can work out later media times themselves.
    OMX_VK_TIME_MEDIATIMEUPDATE& u = pClk->tMediaTime;
    u.eUpdateType = OMX_TIME_UpdateScaleChanged;
    u.eState = pClk->tClockState.eState;
    u.xScale = p->xScale;
    u.nMediaTimestamp = pClk->nMediaTimeRef;
    u.nWallTimeAtMediaTime = pClk->nWallTimeRef;
    return OMX_CLOCK_SendMediaTime(hComponent, OMX_CLOCK_ANY_PORT);
}

OMX_ERRORTYPE set_clock_state(OMX_HANDLETYPE hComponent, const OMX_TIME_CONFIG_CLOCKSTATETYPE* p) {
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    OMX_TIME_CONFIG_CLOCKSTATETYPE& st = pClk->tClockState;
    // Copies the client's values and leaves the stored nSize and nVersion alone. It is called
    // inside the cases, after their checks, so a refused change leaves the old state untouched.
    auto store = [&] {
        st.eState = p->eState;
        st.nStartTime = p->nStartTime;
        st.nOffset = p->nOffset;
        st.nWaitMask = p->nWaitMask;
    };
    switch (p->eState) {
    case OMX_TIME_ClockStateRunning:
        store();
        pClk->tMediaTime.eUpdateType = OMX_TIME_UpdateClockStateChanged;
        pClk->tMediaTime.eState = OMX_TIME_ClockStateRunning;
        pClk->tMediaTime.xScale = pClk->tScale.xScale;
        return OMX_CLOCK_SendMediaTime(hComponent, OMX_CLOCK_ANY_PORT);
    case OMX_TIME_ClockStateWaitingForStartTime:
        // Waiting can be entered from the stopped state only: a running clock must be stopped
        // first, and a second request to wait is reported as OMX_ErrorSameState.
        if (st.eState == OMX_TIME_ClockStateRunning) {
            CLOCK_FAILED("pComPvt->tClockState.eState != OMX_TIME_ClockStateRunning");
            CLOCK_RETURNING("OMX_ErrorIncorrectStateTransition");
            return OMX_ErrorIncorrectStateTransition;
        }
        if (st.eState == OMX_TIME_ClockStateWaitingForStartTime) {
            CLOCK_FAILED("pComPvt->tClockState.eState != OMX_TIME_ClockStateWaitingForStartTime");
            CLOCK_RETURNING("OMX_ErrorSameState");
            return OMX_ErrorSameState;
        }
        store();
        // Forgets the start time of an earlier wait. Otherwise an old, lower value would win the
        // comparison in set_client_start_time and the clock would start from it. No update is sent
        // for this state.
        pClk->bEarliestStartTimeSet = 0;
        return OMX_ErrorNone;
    case OMX_TIME_ClockStateStopped:
        store();
        // Cancelled before the update goes out, so no sleeping request takes a buffer after the
        // clients have been told that the clock stopped.
        cancel_requests(pClk);
        pClk->tMediaTime.eUpdateType = OMX_TIME_UpdateClockStateChanged;
        pClk->tMediaTime.eState = OMX_TIME_ClockStateStopped;
        pClk->tMediaTime.xScale = pClk->tScale.xScale;
        return OMX_CLOCK_SendMediaTime(hComponent, OMX_CLOCK_ANY_PORT);
    default:
        // A state the clock does not know is ignored and reported as success; the stored state
        // does not change.
        return OMX_ErrorNone;
    }
}

// Collects the start times of the ports named in the wait mask and starts the clock at the lowest.
// With mask 0x3, port 0 reporting 900 leaves mask 0x2 and earliest 900; port 1 reporting 500 then
// empties the mask, and the clock runs from media time 500.
OMX_ERRORTYPE set_client_start_time(OMX_HANDLETYPE hComponent, const OMX_TIME_CONFIG_TIMESTAMPTYPE* p) {
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    if (p->nPortIndex >= OMX_CLOCK_NUM_PORTS) return bad_port();
    if (!pClk->tBase.pPortdefs[p->nPortIndex]->bEnabled) {
        VKMM_OSAL_TRACE_TRC(CLOCK_TRACE_GRP, "Component:  Port %d is disabled", (int)p->nPortIndex);
        return OMX_ErrorBadParameter;
    }
    OMX_TIME_CONFIG_CLOCKSTATETYPE& st = pClk->tClockState;
    if (st.nWaitMask != 0) {
        // The port index was checked against the number of ports above, so the shift stays within
        // the mask.
        st.nWaitMask &= ~(1u << p->nPortIndex);
        // The flag makes the first report count whatever its value, since 0 is a valid start time
        // and cannot mark "none yet". On equal times the port that reported last is kept.
        if (!pClk->bEarliestStartTimeSet || p->nTimestamp <= pClk->tEarliestStartTime.nTimestamp) {
            pClk->tEarliestStartTime.nTimestamp = p->nTimestamp;
            pClk->tEarliestStartTime.nPortIndex = p->nPortIndex;
            pClk->bEarliestStartTimeSet = 1;
        }
        // The state is tested as well as the mask: reports that empty the mask while the clock is
        // stopped are noted but do not start it.
        if (st.nWaitMask == 0 && st.eState == OMX_TIME_ClockStateWaitingForStartTime) {
            st.eState = OMX_TIME_ClockStateRunning;
            st.nStartTime = pClk->tEarliestStartTime.nTimestamp;
            // Ties the earliest start time to the present wall time; from here media_time counts
            // forward from that pair.
            pClk->nMediaTimeRef = pClk->tEarliestStartTime.nTimestamp;
            pClk->nWallTimeRef = wall_time();
            pClk->tMediaTime.eUpdateType = OMX_TIME_UpdateClockStateChanged;
            pClk->tMediaTime.eState = OMX_TIME_ClockStateRunning;
            pClk->tMediaTime.xScale = pClk->tScale.xScale;
        }
    }
    return OMX_CLOCK_SendMediaTime(hComponent, (OMX_S32)p->nPortIndex);
}

// Works out how long to wait until the requested media time less the client's offset, then answers
// at once or hands the wait to a sleep task. The caller holds pMutex throughout. A return of
// OMX_ErrorNone means the request was accepted or needs no answer, not that an update has been
// sent.
OMX_ERRORTYPE media_time_request(OMX_HANDLETYPE hComponent, const OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE* p) {
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    if (p->nPortIndex >= OMX_CLOCK_NUM_PORTS) return bad_port();
    const OMX_S64 S = scale_int(pClk);
    // Without a moving clock the requested moment has no wall time, so the request is dropped and
    // no update follows. This also keeps S away from 0 for the division below.
    if (pClk->tClockState.eState == OMX_TIME_ClockStateStopped || S == 0) return OMX_ErrorNone;

    const OMX_TICKS T = p->nMediaTimestamp;
    const OMX_TICKS now = wall_time();
    OMX_TICKS M = 0;
    OMX_S64 lead = 0, target = 0, D = 0;
    // With T 1000000, offset 10000, scale 2 and current media time 900000: lead is 20000 of media
    // time, target 980000 and D 80000, so the wait W is 40000 microseconds of wall time. Each step
    // is checked for overflow, and the lowest 64-bit value divided by -1 is excluded because its
    // quotient does not fit.
    if (!media_time(pClk, now, &M) || __builtin_mul_overflow(p->nOffset, S, &lead) ||
        __builtin_sub_overflow(T, lead, &target) || __builtin_sub_overflow(target, M, &D) ||
        (D == kInt64Min && S == -1))
        return bad_parameter("the wait of the request fits 64 bits");

    // The distance has the opposite sign to the direction of play, so the moment has passed:
    // behind the clock when it runs forward, ahead of it when it runs backward. A distance of 0 is
    // not late and takes the next branch with W = 0.
    if ((D < 0 && S > 0) || (D > 0 && S < 0)) {
        pClk->tMediaTime.eUpdateType = OMX_TIME_UpdateRequestFulfillment;
        pClk->tMediaTime.nMediaTimestamp = T;
        pClk->tMediaTime.nOffset = OMX_CLOCK_LATE_OFFSET;
        return OMX_CLOCK_SendMediaTime(hComponent, (OMX_S32)p->nPortIndex);
    }
    // D and S have the same sign here or D is 0, so W is never negative. The division drops the
    // fraction: D = 3 at scale 2 gives 1.
    const OMX_S64 W = D / S;
    if (W <= OMX_CLOCK_LEAD_US) {
        fulfil(hComponent, p->nPortIndex, T, W);
        return OMX_ErrorNone;
    }
    if (pClk->tBase.tCurState != OMX_StateExecuting || waiting(hComponent, p->nPortIndex) == 0) {
        // Nobody to wake for: the update is made now, for port 1 if a
        // buffer waits there.
        fulfil(hComponent, p->nPortIndex, T, OMX_CLOCK_LEAD_US);
        return OMX_ErrorNone;
    }

    // Each waiting request costs a task: a client gets a bounded number.
    OMX_U32 nPending = 0;
    // Counted per port, so one client cannot use up the other's share. Cancelled and finished
    // requests still in the list until they are reclaimed do not count. With 16 waiting, the next
    // one is refused.
    for (const MMSClock_SleepRequest* q = pClk->pSleepRequests; q != nullptr; q = q->pNext)
        if (q->nPortIndex == p->nPortIndex && !q->bFinished && !q->bCancelled) ++nPending;
    if (nPending >= OMX_CLOCK_MAX_PENDING_REQUESTS) {
        CLOCK_FAILED("pending requests of the port < OMX_CLOCK_MAX_PENDING_REQUESTS");
        return OMX_ErrorInsufficientResources;
    }
    MMSClock_SleepRequest* r = nullptr;
    // The record comes zeroed, so its flags start clear and its handles null;
    // MMSClock_StartSleepTask depends on the null handles when it has to undo a partial start.
    if (alloc_record(&r, sizeof *r, "pSleepRequest != NULL") != OMX_ErrorNone) return OMX_ErrorInsufficientResources;
    r->hComponent = hComponent;
    // Greater than 0, since waits up to the lead were answered above. In the example with W =
    // 40000 the task sleeps 38000 microseconds.
    r->nSleepUs = W - OMX_CLOCK_LEAD_US;
    r->nPortIndex = p->nPortIndex;
    r->nMediaTimestamp = T;
    r->pNext = pClk->pSleepRequests;
    pClk->pSleepRequests = r;   // linked first: the task may run before the start returns
    const OMX_ERRORTYPE eError = MMSClock_StartSleepTask(r);
    if (eError != OMX_ErrorNone) {
        // pMutex has been held since the record was linked, so it is still the head of the list
        // and this assignment unlinks it. No task was made, so the record can be freed directly
        // without MMSClock_EndSleep.
        pClk->pSleepRequests = r->pNext;
        VKMM_OSAL_Free(r);
    }
    return eError;
}

}  // namespace

extern "C" {

// ---- creation and de-initialisation ----------------------------------------------------------------------

OMX_ERRORTYPE OMX_CLOCK_ComponentInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    if (pHandle->nSize != sizeof(OMX_COMPONENTTYPE)) return wrong_size();
    if (!version_ok(pHandle->nVersion)) {
        CLOCK_ERR("Version mismatch. Returning OMX_ErrorVersionMismatch");
        return OMX_ErrorVersionMismatch;
    }

    OMX_CLOCK_PVTTYPE* pClk = nullptr;
    OMX_ERRORTYPE eError = alloc_record(&pClk, sizeof(OMX_CLOCK_PVTTYPE), "pHandle->pComponentPrivate != NULL");
    // Stored before the base's initialisation, which gets nothing but the handle and must find the
    // record through it.
    pHandle->pComponentPrivate = pClk;
    if (eError != OMX_ErrorNone) goto EXIT;
    eError = fill_der_to_base(hComponent, pClk);
    if (eError != OMX_ErrorNone) goto EXIT;

    eError = OMX_BASE_ComponentInit(hComponent);
    if (eError != OMX_ErrorNone) {
        CLOCK_FAILED("OMX_ErrorNone == eError");
        CLOCK_RETURNING("eError");
        goto EXIT;
    }
    // Replaced after the base's initialisation so that the clock's entries are the ones in force.
    // Each of the four parameter and configuration entries passes the indexes it does not handle
    // on to the base.
    pHandle->GetParameter = OMX_CLOCK_GetParameter;
    pHandle->SetParameter = OMX_CLOCK_SetParameter;
    pHandle->GetConfig = OMX_CLOCK_GetConfig;
    pHandle->SetConfig = OMX_CLOCK_SetConfig;
    pHandle->ComponentDeInit = OMX_CLOCK_ComponentDeInit;
    fill_ports(pClk);
    return OMX_ErrorNone;

EXIT:
    if (eError == OMX_ErrorInsufficientResources) CLOCK_ERR("Component Initialization Failed...!");
    // The base released its own records when its initialisation failed.
    if (pClk != nullptr) release_records(pClk);
    // With the pointer null, a later ComponentDeInit on this handle is refused instead of using
    // the freed record.
    pHandle->pComponentPrivate = nullptr;
    return eError;
}

OMX_ERRORTYPE OMX_CLOCK_ComponentDeInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    if (pClk == nullptr) return bad_parameter("pComPvt != NULL");
    // No sleep task may send once the component's objects go: every one is
    // woken and waited for.
    lock(pClk);
    // Cancelling first keeps the wait that follows short: the tasks wake now instead of sleeping
    // out their time.
    cancel_requests(pClk);
    unlock(pClk);
    // Must run without pMutex, which each task still needs to leave, and before the base is taken
    // down, since the tasks use the mutex and the data I/O that belong to the base's record.
    reclaim_requests(pClk, true);

    OMX_ERRORTYPE eError = OMX_BASE_ComponentDeinit(hComponent);
    if (eError != OMX_ErrorNone) {
        CLOCK_FAILED("eError == OMX_ErrorNone");
        CLOCK_RETURNING("eError");
        // The private record is kept when the base fails, so the handle still leads to it and the
        // call can be repeated; the request list is already empty then.
        return eError;
    }
    release_records(pClk);
    static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate = nullptr;
    return OMX_ErrorNone;
}

// ---- parameters ---------------------------------------------------------------------------------------------

OMX_ERRORTYPE OMX_CLOCK_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (hComponent == nullptr || pParamStruct == nullptr)
        return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    if (pClk->tBase.tCurState == OMX_StateInvalid) return incorrect_state("pComPvt->tCurState != OMX_StateInvalid");
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    switch ((OMX_U32)nParamIndex) {
    case OMX_IndexParamOtherInit:
        if ((eError = check_param(pParamStruct, sizeof(OMX_PORT_PARAM_TYPE))) != OMX_ErrorNone) return eError;
        *static_cast<OMX_PORT_PARAM_TYPE*>(pParamStruct) = *pClk->tBase.tDerToBase.pOtherPortParams;
        return OMX_ErrorNone;
    case OMX_IndexParamPortDefinition: {
        if ((eError = check_param(pParamStruct, sizeof(OMX_PARAM_PORTDEFINITIONTYPE))) != OMX_ErrorNone) return eError;
        const auto* p = static_cast<const OMX_PARAM_PORTDEFINITIONTYPE*>(pParamStruct);
        if (p->nPortIndex >= OMX_CLOCK_NUM_PORTS) return bad_port();
        return OMX_BASE_GetParameter(hComponent, nParamIndex, pParamStruct);
    }
    case OMX_IndexParamOtherPortFormat: {
        if ((eError = check_param(pParamStruct, sizeof(OMX_OTHER_PARAM_PORTFORMATTYPE))) != OMX_ErrorNone)
            return eError;
        auto* p = static_cast<OMX_OTHER_PARAM_PORTFORMATTYPE*>(pParamStruct);
        if (p->nPortIndex >= OMX_CLOCK_NUM_PORTS) return bad_port();
        const OMX_OTHER_PARAM_PORTFORMATTYPE& stored = pClk->tOtherPortFormat[p->nPortIndex];
        // The caller's nIndex asks for the n-th format of the port. Index 0 is answered with the
        // stored record, index 1 with OMX_ErrorNoMore.
        if (p->nIndex > stored.nIndex) return OMX_ErrorNoMore;
        *p = stored;
        return OMX_ErrorNone;
    }
    default:
        return OMX_BASE_GetParameter(hComponent, nParamIndex, pParamStruct);
    }
}

OMX_ERRORTYPE OMX_CLOCK_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (hComponent == nullptr || pParamStruct == nullptr)
        return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    // Settings may change only while the component is Loaded; the buffer supplier is the one
    // exception.
    if (!(pClk->tBase.tCurState == OMX_StateLoaded || nParamIndex == OMX_IndexParamCompBufferSupplier))
        return incorrect_state(
            "(pComPvt->tCurState == OMX_StateLoaded) || (nParamIndex == OMX_IndexParamCompBufferSupplier)");
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    switch ((OMX_U32)nParamIndex) {
    case OMX_IndexParamPortDefinition: {
        if ((eError = check_param(pParamStruct, sizeof(OMX_PARAM_PORTDEFINITIONTYPE))) != OMX_ErrorNone) return eError;
        const auto* p = static_cast<const OMX_PARAM_PORTDEFINITIONTYPE*>(pParamStruct);
        if (p->nPortIndex >= OMX_CLOCK_NUM_PORTS) return bad_port();
        // A client sets the buffer count only: the size every update needs,
        // the direction, domain and format stay as made, and the base
        // bounds the count.
        OMX_PARAM_PORTDEFINITIONTYPE def = *pClk->tBase.pPortdefs[p->nPortIndex];
        def.nSize = p->nSize;
        def.nVersion = p->nVersion;
        def.nBufferCountActual = p->nBufferCountActual;
        return OMX_BASE_SetParameter(hComponent, nParamIndex, &def);
    }
    case OMX_IndexParamOtherPortFormat: {
        if ((eError = check_param(pParamStruct, sizeof(OMX_OTHER_PARAM_PORTFORMATTYPE))) != OMX_ErrorNone)
            return eError;
        const auto* p = static_cast<const OMX_OTHER_PARAM_PORTFORMATTYPE*>(pParamStruct);
        if (p->nPortIndex >= OMX_CLOCK_NUM_PORTS) return bad_port();
        OMX_OTHER_PARAM_PORTFORMATTYPE& stored = pClk->tOtherPortFormat[p->nPortIndex];
        if (p->nIndex > stored.nIndex) return OMX_ErrorNoMore;
        if (p->eFormat != OMX_OTHER_FormatTime) {
            CLOCK_FAILED("eFormat == OMX_OTHER_FormatTime");
            CLOCK_RETURNING("OMX_ErrorUnsupportedSetting");
            return OMX_ErrorUnsupportedSetting;
        }
        // After the checks above, the size, port, index and format equal the stored ones, so this
        // can change no more than the revision and step of the version.
        stored = *p;
        return OMX_ErrorNone;
    }
    default:
        return OMX_BASE_SetParameter(hComponent, nParamIndex, pParamStruct);
    }
}

// ---- configuration -------------------------------------------------------------------------------------------

OMX_ERRORTYPE OMX_CLOCK_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfigData) {
    if (hComponent == nullptr || pConfigData == nullptr)
        return bad_parameter("(hComponent != NULL) && (pConfigData != NULL)");
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    if (pClk->tBase.tCurState == OMX_StateInvalid) return incorrect_state("pComPvt->tCurState != OMX_StateInvalid");

    // pFrom is set for a record that is kept and can be copied out whole; it stays null for the
    // two times, which are worked out at the moment of the call.
    const void* pFrom = nullptr;
    OMX_U32 nBytes = 0;
    switch ((OMX_U32)nIndex) {
    case OMX_IndexConfigTimeScale: nBytes = sizeof(OMX_TIME_CONFIG_SCALETYPE); pFrom = &pClk->tScale; break;
    case OMX_IndexConfigTimeClockState: nBytes = sizeof(OMX_TIME_CONFIG_CLOCKSTATETYPE); pFrom = &pClk->tClockState; break;
    case OMX_IndexConfigTimeActiveRefClock:
        nBytes = sizeof(OMX_TIME_CONFIG_ACTIVEREFCLOCKTYPE);
        pFrom = &pClk->tActiveRefClock;
        break;
    case OMX_IndexConfigTimeCurrentMediaTime:
    case OMX_IndexConfigTimeCurrentWallTime: nBytes = sizeof(OMX_TIME_CONFIG_TIMESTAMPTYPE); break;
    default:
        return OMX_BASE_GetConfig(hComponent, nIndex, pConfigData);
    }
    // Checked before the mutex is taken and before anything is written, so a record that is too
    // short is left untouched.
    if (!config_fits(pConfigData, nBytes)) return wrong_size();
    // The caller's record may lie on a 4-byte boundary only (as in a
    // remote-call message): it is written byte-wise.
    lock(pClk);
    if (pFrom != nullptr) {
        memcpy(pConfigData, pFrom, nBytes);
    } else {
        const OMX_TICKS now = wall_time();
        OMX_TICKS t = now;
        if (nIndex == OMX_IndexConfigTimeCurrentMediaTime) media_time(pClk, now, &t);   // past the range: its end
        // Writes the time alone; the size, version and port the caller put in the record stay as
        // they were.
        memcpy(static_cast<OMX_U8*>(pConfigData) + offsetof(OMX_TIME_CONFIG_TIMESTAMPTYPE, nTimestamp), &t, sizeof t);
    }
    unlock(pClk);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_CLOCK_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfigData) {
    if (hComponent == nullptr || pConfigData == nullptr)
        return bad_parameter("(hComponent != NULL) && (pConfigData != NULL)");
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    if (pClk->tBase.tCurState == OMX_StateInvalid) return incorrect_state("pComPvt->tCurState != OMX_StateInvalid");

    OMX_U32 nNeeded = 0;
    // The first switch finds the size of the record or refuses the index; the second one, under
    // the mutex, applies it. An index added to one must be added to the other: without an entry
    // here it goes to the base and never reaches the second.
    switch ((OMX_U32)nIndex) {
    case OMX_IndexConfigTimeScale: nNeeded = sizeof(OMX_TIME_CONFIG_SCALETYPE); break;
    case OMX_IndexConfigTimeClockState: nNeeded = sizeof(OMX_TIME_CONFIG_CLOCKSTATETYPE); break;
    case OMX_IndexConfigTimeActiveRefClock: nNeeded = sizeof(OMX_TIME_CONFIG_ACTIVEREFCLOCKTYPE); break;
    // The current media time is derived from the reference point and cannot be set directly; a
    // client moves it with an audio or video reference instead.
    case OMX_IndexConfigTimeCurrentMediaTime: return bad_parameter("nIndex != OMX_IndexConfigTimeCurrentMediaTime");
    case OMX_IndexConfigTimeCurrentAudioReference:
    case OMX_IndexConfigTimeCurrentVideoReference:
    case OMX_IndexConfigTimeClientStartTime: nNeeded = sizeof(OMX_TIME_CONFIG_TIMESTAMPTYPE); break;
    case OMX_IndexConfigTimeMediaTimeRequest: nNeeded = sizeof(OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE); break;
    default:
        return OMX_BASE_SetConfig(hComponent, nIndex, pConfigData);
    }
    if (!config_fits(pConfigData, nNeeded)) return wrong_size();
    // The record may lie on a 4-byte boundary only (as in a remote-call
    // message), and its 64-bit times need 8: it is read from an aligned copy.
    union {
        OMX_TIME_CONFIG_SCALETYPE scale;
        OMX_TIME_CONFIG_CLOCKSTATETYPE state;
        OMX_TIME_CONFIG_ACTIVEREFCLOCKTYPE ref;
        OMX_TIME_CONFIG_TIMESTAMPTYPE stamp;
        OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE request;
    } tCopy;
    // Copies just the bytes that config_fits has confirmed. The member read later is the one
    // belonging to nIndex, the same index that chose nNeeded.
    memcpy(&tCopy, pConfigData, nNeeded);
    // Requests whose task has ended are reclaimed here, on the caller's
    // thread, before the records are taken.
    reclaim_requests(pClk, false);

    OMX_ERRORTYPE eError = OMX_ErrorNone;
    lock(pClk);
    switch ((OMX_U32)nIndex) {
    case OMX_IndexConfigTimeScale: eError = set_scale(hComponent, &tCopy.scale); break;
    case OMX_IndexConfigTimeClockState: eError = set_clock_state(hComponent, &tCopy.state); break;
    case OMX_IndexConfigTimeActiveRefClock: pClk->tActiveRefClock.eClock = tCopy.ref.eClock; break;
    case OMX_IndexConfigTimeCurrentAudioReference:
    case OMX_IndexConfigTimeCurrentVideoReference:
        if (tCopy.stamp.nPortIndex >= OMX_CLOCK_NUM_PORTS) {
            eError = bad_port();
            break;
        }
        // Makes the pair of now and the client's timestamp the new reference point. A timestamp of
        // 5000000 at scale 1 makes the media time read 5010000 ten milliseconds later.
        pClk->nWallTimeRef = wall_time();
        pClk->nMediaTimeRef = tCopy.stamp.nTimestamp;
        break;
    case OMX_IndexConfigTimeClientStartTime: eError = set_client_start_time(hComponent, &tCopy.stamp); break;
    case OMX_IndexConfigTimeMediaTimeRequest: eError = media_time_request(hComponent, &tCopy.request); break;
    default:
        break;
    }
    unlock(pClk);
    return eError;
}

// ---- sending an update ----------------------------------------------------------------------------------------

OMX_ERRORTYPE OMX_CLOCK_SendMediaTime(OMX_HANDLETYPE hComponent, OMX_S32 nPort) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    if (nPort != OMX_CLOCK_ANY_PORT && (nPort < 0 || (OMX_U32)nPort >= OMX_CLOCK_NUM_PORTS)) return bad_port();
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    // Outside Executing the update is dropped and reported as success, so configuration calls made
    // in other states still take effect without sending.
    if (pClk->tBase.tCurState != OMX_StateExecuting) return OMX_ErrorNone;

    OMX_U32 nChosen = nPort == OMX_CLOCK_ANY_PORT ? 0 : (OMX_U32)nPort;
    // Tries the chosen port, then port 1. If neither has a buffer the update is lost without an
    // error; it is not kept for a buffer that comes later.
    if (waiting(hComponent, nChosen) == 0) {
        nChosen = 1;
        if (waiting(hComponent, nChosen) == 0) return OMX_ErrorNone;
    }
    OMX_CLOCK_HeaderCopy tCopy;
    memset(&tCopy, 0, sizeof tCopy);
    // The data I/O works on the general header type, while tCopy has its own storage for the
    // attributes that follow the header. The same copy must be passed to the dequeue and to the
    // send.
    auto* pCopy = reinterpret_cast<OMX_DIO_HeaderCopy*>(&tCopy);
    OMX_ERRORTYPE eError = pClk->tBase.fpDioDequeue(hComponent, nChosen, pCopy);
    if (eError != OMX_ErrorNone) {
        CLOCK_FAILED("eError == OMX_ErrorNone");
        CLOCK_RETURNING("eError");
        return eError;
    }
    OMX_BUFFERHEADERTYPE& b = tCopy.sHeader;
    if (b.pBuffer == nullptr || b.nAllocLen < sizeof(OMX_VK_TIME_MEDIATIMEUPDATE)) {
        VKMM_OSAL_TRACE_ERR(CLOCK_GRP, "Buffer of %u bytes cannot hold a media-time update: returned empty",
                            (unsigned)b.nAllocLen);
        // The buffer was already dequeued, so it is still sent, with no data in it; leaving here
        // would take it out of circulation for good.
        b.nFilledLen = 0;
    } else {
        memcpy(b.pBuffer, &pClk->tMediaTime, sizeof(OMX_VK_TIME_MEDIATIMEUPDATE));
        b.nOffset = 0;
        b.nFilledLen = sizeof(OMX_VK_TIME_MEDIATIMEUPDATE);
    }
    eError = pClk->tBase.fpDioSend(hComponent, nChosen, pCopy);
    if (eError != OMX_ErrorNone) {
        CLOCK_FAILED("eError == OMX_ErrorNone");
        CLOCK_RETURNING("eError");
    }
    return eError;
}

// ---- sleep tasks ----------------------------------------------------------------------------------------------

OMX_ERRORTYPE MMSClock_StartSleepTask(MMSClock_SleepRequest* pRequest) {
    // The three are made in this order and the first failure ends the chain. The semaphores must
    // exist before the task, which may use them as soon as it runs. Both start at 0, so a wait on
    // either lasts until a post or a time limit.
    if (VKMM_OSAL_CreateSemaphore(&pRequest->hSleepSem, 0) != VKMM_OSAL_ERR_NONE ||
        VKMM_OSAL_CreateSemaphore(&pRequest->hEndSem, 0) != VKMM_OSAL_ERR_NONE ||
        VKMM_OSAL_CreateTask(&pRequest->hTask, MMSClock_SleepTaskEntry, 1, pRequest, MMSCLOCK_SLEEP_STACK_SIZE,
                             MMSCLOCK_SLEEP_PRIORITY, MMSCLOCK_SLEEP_TASK_NAME) != VKMM_OSAL_ERR_NONE) {
        CLOCK_FAILED("MMSClock_StartSleepTask");
        CLOCK_RETURNING("OMX_ErrorInsufficientResources");
        // The record came zeroed, so a semaphore that was never reached is null and is skipped.
        // The record itself stays with the caller, which unlinks and frees it.
        if (pRequest->hEndSem != nullptr) VKMM_OSAL_DeleteSemaphore(pRequest->hEndSem);
        if (pRequest->hSleepSem != nullptr) VKMM_OSAL_DeleteSemaphore(pRequest->hSleepSem);
        pRequest->hEndSem = pRequest->hSleepSem = nullptr;
        return OMX_ErrorInsufficientResources;
    }
    return OMX_ErrorNone;
}

void MMSClock_SleepTaskEntry(OMX_U32 argc, OMX_PTR argv) {
    (void)argc;
    auto* r = static_cast<MMSClock_SleepRequest*>(argv);
    // Rounded down to whole milliseconds, so the update may leave up to a millisecond early: 8500
    // microseconds become 8 ms, and 500 become 0, which skips the sleep altogether.
    OMX_U64 nLeftMs = (OMX_U64)r->nSleepUs / 1000u;
    VKMM_OSAL_TRACE_TRC(CLOCK_TRACE_GRP, "Component: MMSClock_SleepTaskEntry sleep %d millisecs is going to be made here ",
                        nLeftMs > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)nLeftMs);
    // The sleep is a wait on the request's own semaphore: a post is a
    // cancellation and ends it early.
    bool bWoken = false;
    while (nLeftMs > 0 && !bWoken) {
        const OMX_U64 nWait = nLeftMs < kMaxWaitMs ? nLeftMs : kMaxWaitMs;
        // Success means that the semaphore was posted, which cancel_requests does; any other
        // result is taken as the time having run out. nWait is never more than nLeftMs, so the
        // subtraction cannot wrap.
        bWoken = VKMM_OSAL_ObtainSemaphore(r->hSleepSem, (OMX_U32)nWait) == VKMM_OSAL_ERR_NONE;
        nLeftMs -= nWait;
    }
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(r->hComponent);
    lock(pClk);
    // The flag decides, not bWoken: a cancellation can come after the last wait timed out but
    // before the mutex was taken, and the update must not go out then either.
    if (!r->bCancelled) fulfil(r->hComponent, r->nPortIndex, r->nMediaTimestamp, OMX_CLOCK_LEAD_US);
    // From the unlock on, another thread may unlink this record, but it waits for hEndSem before
    // freeing it. The post below must therefore remain the task's last use of r.
    r->bFinished = 1;
    unlock(pClk);
    VKMM_OSAL_ReleaseSemaphore(r->hEndSem);
}

void MMSClock_EndSleep(MMSClock_SleepRequest* pRequest) {
    // A task still asleep keeps the caller here until its time is out, so a caller that does not
    // want that cancels the request first. The caller must not hold pMutex, which the task needs
    // before it can post.
    VKMM_OSAL_ObtainSemaphore(pRequest->hEndSem, VKMM_OSAL_SUSPEND);
    // The task has posted its end and has at most its return left: the OS
    // layer waits for a ready task; one still blocked is tried again.
    VKMM_OSAL_STATUS tStatus = VKMM_OSAL_DeleteTask(pRequest->hTask);
    // Retries only while the OS layer answers "not ready", and at most 1000 times, so a task that
    // never gets ready cannot hold the caller for ever.
    for (int i = 0; i < 1000 && tStatus == VKMM_OSAL_ERR_NOT_READY; ++i) {
        VKMM_OSAL_SleepTask(1);
        tStatus = VKMM_OSAL_DeleteTask(pRequest->hTask);
    }
    if (tStatus != VKMM_OSAL_ERR_NONE) VKMM_OSAL_TRACE_ERR(CLOCK_GRP, "Sleep task not deleted: 0x%x", (unsigned)tStatus);
    // Deleted after the task, because its last action is a post on hEndSem.
    VKMM_OSAL_DeleteSemaphore(pRequest->hSleepSem);
    VKMM_OSAL_DeleteSemaphore(pRequest->hEndSem);
    VKMM_OSAL_Free(pRequest);
}

// ---- hooks ------------------------------------------------------------------------------------------------------

OMX_ERRORTYPE OMX_CLOCK_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                      OMX_PTR pCmdData) {
    (void)pCmdData;
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    OMX_CLOCK_PVTTYPE* pClk = pvt_of(hComponent);
    const bool bPortCmd = Cmd == OMX_CommandPortDisable || Cmd == OMX_CommandPortEnable;
    // OMX_ALL is let through and handled below. Any other number must name a port, as it is used
    // as a shift count.
    if (bPortCmd && nParam != OMX_ALL && nParam >= OMX_CLOCK_NUM_PORTS) return bad_port();
    lock(pClk);
    if (bPortCmd) {
        // A disabled port has no client to report a start time, so its bit leaves the mask;
        // enabling puts it back. Disabling port 1 turns mask 0x3 into 0x1. OMX_ALL changes the low
        // eight bits at once.
        const OMX_U32 bits = nParam == OMX_ALL ? kAllWaitBits : (1u << nParam);
        if (Cmd == OMX_CommandPortDisable)
            pClk->tClockState.nWaitMask &= ~bits;
        else
            pClk->tClockState.nWaitMask |= bits;
    } else if (Cmd == OMX_CommandStateSet && pClk->tBase.tCurState == OMX_StateExecuting &&
               nParam != OMX_StateExecuting) {
        // Leaving Executing: no update may be sent any more.
        cancel_requests(pClk);
    }
    unlock(pClk);
    // The completion is reported after pMutex is given back, so whatever runs on the event does
    // not find the mutex held by this call.
    return pClk->tBase.fpEventReport(hComponent, OMX_EventCmdComplete, Cmd, nParam, nullptr);
}

// Nothing happens when a buffer arrives: it stays queued at its port until OMX_CLOCK_SendMediaTime
// needs one, from a configuration call or a sleep task.
OMX_ERRORTYPE OMX_CLOCK_DataNotify(OMX_HANDLETYPE hComponent) {
    (void)hComponent;
    return OMX_ErrorNone;
}

}  // extern "C"
