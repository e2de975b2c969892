// The command path and the state machine: SendCommand checks a command and
// queues it; ProcessEvents takes commands out one at a time, runs the
// derived component's command hook, waits for its completion report, does
// the base's own work on the ports and reports the completion to the client.
#define VKMM_OSAL_TRACE_FILE "omx_base_comp/src/omx_base_process"

#include <string.h>

#include "omx_base_priv.h"

namespace {

// Waits for the hook's completion report. The de-initialisation, or the
// free-handle clean-up for a port command, ends the wait
// (OMX_BASE_CMD_ABORT) when the report never comes.
OMX_ERRORTYPE wait_cmd(OMX_BASE_ComInt* pInt, OMX_U32 nBits) {
    // The wait is over before it starts once bEnding is set, so a component being taken down never
    // blocks here on a hook that will not answer.
    OMX_U32 nGot = 0;
    if (pInt->bEnding) return OMX_ErrorInsufficientResources;
    // nCmdWaiting holds the awaited bits just for the span of the wait and is zero otherwise. It
    // is set before blocking and cleared on the way out, whatever ended the wait.
    pInt->nCmdWaiting = nBits;
    // Asking for the abort bit together with the completion bit lets either one wake the thread.
    // The consuming mode clears what was delivered, so a report is not left over for the next
    // command.
    const VKMM_OSAL_STATUS s = VKMM_OSAL_RetrieveEvent(pInt->hCmdEvent, nBits | OMX_BASE_CMD_ABORT,
                                                       VKMM_OSAL_EVENT_OR_CONSUME, &nGot, VKMM_OSAL_SUSPEND);
    pInt->nCmdWaiting = 0;
    // An abort on its own gives nGot without any bit of nBits and counts as failure. If the report
    // and the abort arrive together, the report wins and the command goes on.
    if (s != VKMM_OSAL_ERR_NONE || (nGot & nBits) == 0)
        return OMX_ErrorInsufficientResources;
    return OMX_ErrorNone;
}

// Waits on a port's events; *pGot gets the bits that ended the wait.
OMX_ERRORTYPE wait_port(OMX_BASE_Port* pPort, OMX_U32 nBits, OMX_U32* pGot) {
    *pGot = 0;
    // Only a failed wait is an error here. An abort comes back as OMX_ErrorNone with the abort bit
    // in *pGot, so callers that ask for that bit must test it themselves.
    if (VKMM_OSAL_RetrieveEvent(pPort->hPortEvent, nBits, VKMM_OSAL_EVENT_OR_CONSUME, pGot, VKMM_OSAL_SUSPEND) !=
        VKMM_OSAL_ERR_NONE) {
        OMX_BASE_FAILED("tStatus == VKMM_OSAL_ERR_NONE");
        OMX_BASE_RETURNING("OMX_ErrorUndefined");
        return OMX_ErrorUndefined;
    }
    return OMX_ErrorNone;
}

// Both flags are needed: a port with only the tunnelled flag gives a masked value different from
// both, and so false. Such a supplier port has its data I/O closed before the wait for the
// unpopulated event, while other ports are closed after it.
bool tunnelled_supplier(const OMX_BASE_Port* pPort) {
    const OMX_U32 both = OMX_BASE_PORT_FLAG_TUNNELLED | OMX_BASE_PORT_FLAG_SUPPLIER;
    return (pPort->nFlags & both) == both;
}

// Fills the open parameters from the port definition and the derived component's port properties.
// The property's sense is turned round: bNoAccessFlag of 0 gives bAccessFlag of 1.
OMX_DIO_OpenParams open_params(OMX_BASE_ComPvt* pvt, OMX_U32 nPortIndex) {
    OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, nPortIndex);
    OMX_DIO_OpenParams p;
    p.bOutputPort = pPort->sPortDef.eDir == OMX_DirOutput ? 1 : 0;
    // pPortProperties counts from zero while port indexes count from nMinStartPortIndex. With a
    // start of 2, port 3 reads entry 1.
    p.bAccessFlag =
        pvt->tDerToBase.pPortProperties[nPortIndex - pvt->tDerToBase.nMinStartPortIndex]->bNoAccessFlag == 0 ? 1
                                                                                                                : 0;
    p.nBufferSize = pPort->sPortDef.nBufferSize;
    return p;
}

// A tunnelled port gets its data I/O (created if missing, else opened).
OMX_ERRORTYPE connect_tunnel(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex) {
    // A port without a tunnel peer is a success with nothing done, so callers can run this over
    // every port of a range without sorting them first.
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, nPortIndex);
    if (pPort->hTunnelComp == nullptr) return OMX_ErrorNone;
    // A tunnel whose data I/O went with an earlier Idle to Loaded gets a new
    // one, which is then opened like the first.
    if (pPort->hDIO == nullptr) {
        // On success the creation must have set pPort->hDIO, because the test of bOpened just
        // below reads through it.
        OMX_ERRORTYPE eError = OMX_BASE_CreateTunnelDio(hComponent, nPortIndex, pPort->hTunnelComp);
        if (eError != OMX_ErrorNone) return eError;
    }
    // An already open data I/O is left as it is, so connecting the same port twice does no harm.
    if (pPort->hDIO->bOpened) return OMX_ErrorNone;
    OMX_DIO_OpenParams p = open_params(pvt, nPortIndex);
    return OMX_DIO_Open(hComponent, nPortIndex, &p);
}

// The ports a command names: one, or all of them for OMX_ALL.
void port_range(OMX_BASE_ComPvt* pvt, OMX_U32 nParam, OMX_U32* pFirst, OMX_U32* pEnd) {
    // The range is half open, from *pFirst up to but not including *pEnd. With a start of 0 and 2
    // ports, OMX_ALL gives 0 and 2, and port 1 gives 1 and 2. OMX_ALL has to be picked out first:
    // it is the largest 32-bit value, and adding 1 would wrap to 0 and leave an empty range.
    if (nParam == OMX_ALL) {
        *pFirst = pvt->tDerToBase.nMinStartPortIndex;
        *pEnd = *pFirst + pvt->tDerToBase.nNumPorts;
    } else {
        *pFirst = nParam;
        *pEnd = nParam + 1;
    }
}

// Success from the hook means only that it has accepted the command. Its completion comes
// separately through OMX_BASE_ReportEvent, which is why callers follow this with wait_cmd, except
// for a buffer mark. Without a hook the command fails with OMX_ErrorNotImplemented.
OMX_ERRORTYPE call_hook(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE eCmd, OMX_U32 nParam, OMX_PTR pData) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    if (pvt->tDerToBase.fpCommandHook == nullptr) return OMX_ErrorNotImplemented;
    return pvt->tDerToBase.fpCommandHook(hComponent, eCmd, nParam, pData);
}

// After an abort: the component goes back to a state it can be used from.
OMX_ERRORTYPE abort_rollback(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE eCmd, OMX_U32 nParam) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    OMX_U32 first, end;
    if (eCmd == OMX_CommandStateSet) {
        // The state mutex stays held through the hook and its wait, which keeps
        // OMX_BASE_SendCommand from claiming a new transition half way. OMX_BASE_ReportEvent sets
        // the completion event without this mutex, so the report can still come through.
        VKMM_OSAL_ObtainMutex(pInt->hStateMutex, VKMM_OSAL_SUSPEND);
        // The hook has already finished its part of Loaded to Idle, although tCurState still says
        // Loaded because finish_command moves it only after the port waits. The states are
        // therefore set as if the component were Idle and going to Loaded, and the hook is asked
        // to undo its work.
        if (pvt->tCurState == OMX_StateLoaded && pvt->tNewState == OMX_StateIdle) {
            pvt->tCurState = OMX_StateIdle;
            pvt->tNewState = OMX_StateLoaded;
            if (call_hook(hComponent, OMX_CommandStateSet, OMX_StateLoaded, nullptr) == OMX_ErrorNone)
                wait_cmd(pInt, OMX_BASE_CMD_STATESET_DONE);
        }
        // All ports are closed here, whichever direction was aborted, since the component ends in
        // Loaded either way.
        port_range(pvt, OMX_ALL, &first, &end);
        for (OMX_U32 p = first; p < end; ++p) OMX_BASE_ClosePortDio(hComponent, p);
        pvt->tCurState = OMX_StateLoaded;
        // OMX_StateMax in tNewState means that no transition is under way, so the client can send
        // a state command again.
        pvt->tNewState = OMX_StateMax;
        VKMM_OSAL_ReleaseMutex(pInt->hStateMutex);
        return eError;
    }
    // An aborted enable is undone by running the hook's disable. An aborted disable has no
    // counterpart call and only gets its data I/O closed.
    if (eCmd == OMX_CommandPortEnable) {
        if (call_hook(hComponent, OMX_CommandPortDisable, nParam, nullptr) == OMX_ErrorNone)
            wait_cmd(pInt, OMX_BASE_CMD_PORTDISABLE_DONE);
    }
    port_range(pvt, nParam, &first, &end);
    for (OMX_U32 p = first; p < end; ++p) OMX_BASE_ClosePortDio(hComponent, p);
    return eError;
}

// A port command given up (its port wait, or its hook's completion
// report, aborted by the clean-up): the ports go back to where the
// command found them and the command ends with the port error.
OMX_ERRORTYPE port_abort(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE eCmd, OMX_U32 nParam) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    abort_rollback(hComponent, eCmd, nParam);
    const bool bEnable = eCmd == OMX_CommandPortEnable;
    for (OMX_U32 q = pvt->tDerToBase.nMinStartPortIndex;
         q < pvt->tDerToBase.nMinStartPortIndex + pvt->tDerToBase.nNumPorts; ++q) {
        OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, q);
        if (bEnable) {
            pPort->bEnablePending = 0;
            pPort->sPortDef.bEnabled = OMX_FALSE;
        } else {
            pPort->bDisablePending = 0;
        }
    }
    // The code returned here ends up in process_command, which sends it to the client as an
    // OMX_EventError in place of the completion of the command.
    return bEnable ? OMX_ErrorPortUnresponsiveDuringAllocation : OMX_ErrorPortUnresponsiveDuringDeallocation;
}

// The transition to tNewState, after the hook has completed it.
OMX_ERRORTYPE run_state_set(OMX_HANDLETYPE hComponent) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    // Apart from the move to Invalid, this function leaves tCurState alone. finish_command sets it
    // once the ports have their buffers or have given them up.
    const OMX_STATETYPE from = pvt->tCurState;
    const OMX_STATETYPE to = pvt->tNewState;
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    OMX_U32 first, end;
    port_range(pvt, OMX_ALL, &first, &end);

    if (from == to) {
        OMX_BASE_FAILED("pBaseComPvt->tCurState != pBaseComPvt->tNewState");
        eError = OMX_ErrorSameState;
        goto FAIL;
    }
    {
        // Invalid can be reached from any other state, the rest only by the listed pairs. Loaded
        // to Executing matches no clause and is refused: it has to go by way of Idle. The braces
        // around this block keep bValid out of the scope of FAIL, as C++ does not let the earlier
        // goto jump past an initialised variable.
        const bool bValid =
            to == OMX_StateInvalid || (from == OMX_StateLoaded && (to == OMX_StateIdle || to == OMX_StateWaitForResources)) ||
            (from == OMX_StateIdle && (to == OMX_StateLoaded || to == OMX_StateExecuting || to == OMX_StatePause)) ||
            (from == OMX_StateExecuting && (to == OMX_StateIdle || to == OMX_StatePause)) ||
            (from == OMX_StatePause && (to == OMX_StateExecuting || to == OMX_StateIdle)) ||
            (from == OMX_StateWaitForResources && (to == OMX_StateLoaded || to == OMX_StateIdle));
        if (!bValid) {
            eError = OMX_ErrorIncorrectStateTransition;
            goto FAIL;
        }
    }
    // The hook runs while tCurState is still the old state, and gets the target state as its
    // parameter.
    eError = call_hook(hComponent, OMX_CommandStateSet, to, nullptr);
    if (eError != OMX_ErrorNone) {
        OMX_BASE_FAILED("OMX_ErrorNone == eError");
        goto FAIL;
    }
    if (wait_cmd(pInt, OMX_BASE_CMD_STATESET_DONE) != OMX_ErrorNone) {
        OMX_BASE_FAILED("tStatus == VKMM_OSAL_ERR_NONE");
        eError = (to == OMX_StateInvalid || (from == OMX_StateLoaded && to == OMX_StateIdle))
                     ? OMX_ErrorInsufficientResources
                     : OMX_ErrorUndefined;
        goto FAIL;
    }

    // Going to Invalid is reported as an error on purpose of the flow: the non-zero result skips
    // finish_command, and the client gets an OMX_EventError carrying OMX_ErrorInvalidState, not a
    // command completion.
    if (to == OMX_StateInvalid) {
        pvt->tCurState = OMX_StateInvalid;
        eError = OMX_ErrorInvalidState;
        goto FAIL;
    }
    if (from == OMX_StateLoaded && to == OMX_StateIdle) {
        // Only enabled ports are connected, and the first failure ends the loop. A port enabled
        // later in Idle is connected by the port enable command instead.
        for (OMX_U32 p = first; p < end && eError == OMX_ErrorNone; ++p)
            if (OMX_BASE_PortOf(pvt, p)->sPortDef.bEnabled) eError = connect_tunnel(hComponent, p);
    } else if (from == OMX_StateIdle && to == OMX_StateLoaded) {
        // A tunnelled supplier gives up its buffers here, ahead of the wait for port events in
        // finish_command. The other ports keep their data I/O until that wait is over.
        for (OMX_U32 p = first; p < end && eError == OMX_ErrorNone; ++p) {
            OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, p);
            if (!pPort->sPortDef.bEnabled || !tunnelled_supplier(pPort)) continue;
            pPort->sPortDef.bPopulated = OMX_FALSE;
            eError = OMX_BASE_ClosePortDio(hComponent, p);
        }
    } else if ((from == OMX_StateExecuting || from == OMX_StatePause) && to == OMX_StateIdle) {
        // Leaving Executing or Pause for Idle stops the data I/O on each port that has one, before
        // the client is told that the state is Idle.
        for (OMX_U32 p = first; p < end && eError == OMX_ErrorNone; ++p)
            if (OMX_BASE_PortOf(pvt, p)->hDIO) eError = OMX_DIO_Control(hComponent, p, OMX_DIO_CtrlCmd_Stop, nullptr);
    } else if (from == OMX_StatePause && to == OMX_StateExecuting) {
        // Resuming raises a data event, which is what makes OMX_BASE_ProcessEvents run the data
        // hook. Work that stood still during the pause is thus looked at again without waiting for
        // a new buffer.
        pInt->fpEventNotify(hComponent, OMX_BASE_DATA_EVENT);
    }
    // Success leaves tNewState claimed. finish_command still needs it as the target and gives it
    // back together with the change of tCurState.
    if (eError == OMX_ErrorNone) return OMX_ErrorNone;
    OMX_BASE_FAILED("OMX_ErrorNone == eError");

FAIL:
    // A failed transition gives up the claim that OMX_BASE_SendCommand made. If tNewState kept its
    // value, every later state command would be refused as a second transition.
    VKMM_OSAL_ObtainMutex(pInt->hStateMutex, VKMM_OSAL_SUSPEND);
    pvt->tNewState = OMX_StateMax;
    VKMM_OSAL_ReleaseMutex(pInt->hStateMutex);
    return eError;
}

// The completion of a processed command.
OMX_ERRORTYPE finish_command(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE eCmd, OMX_U32 nParam) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    OMX_U32 first, end, got;

    switch (eCmd) {
    case OMX_CommandStateSet: {
        // Both states are copied before the waits and the update below, because tCurState and
        // tNewState are overwritten and the start of the data I/O still depends on where the
        // component came from.
        const OMX_STATETYPE from = pvt->tCurState;
        const OMX_STATETYPE to = pvt->tNewState;
        const bool bLoadedIdle = from == OMX_StateLoaded && to == OMX_StateIdle;
        const bool bIdleLoaded = from == OMX_StateIdle && to == OMX_StateLoaded;
        // Only the two moves between Loaded and Idle involve buffers being allocated or freed, so
        // only they wait for the ports. Each enabled port is waited for in turn, and the order in
        // which the ports get ready does not matter because their events stay set until consumed.
        if (bLoadedIdle || bIdleLoaded) {
            port_range(pvt, OMX_ALL, &first, &end);
            for (OMX_U32 p = first; p < end; ++p) {
                OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, p);
                if (!pPort->sPortDef.bEnabled) continue;
                eError = wait_port(pPort,
                                   OMX_BASE_PORT_EVENT_POPULATED | OMX_BASE_PORT_EVENT_UNPOPULATED |
                                       OMX_BASE_PORT_EVENT_ABORT,
                                   &got);
                if (eError != OMX_ErrorNone) return eError;
                // One aborted port gives up the whole transition: the rollback covers all ports
                // and leaves the component in Loaded. The error tells the direction, deallocation
                // for Idle to Loaded and allocation for Loaded to Idle.
                if (got & OMX_BASE_PORT_EVENT_ABORT) {
                    abort_rollback(hComponent, OMX_CommandStateSet, nParam);
                    return bIdleLoaded ? OMX_ErrorPortUnresponsiveDuringDeallocation
                                       : OMX_ErrorPortUnresponsiveDuringAllocation;
                }
            }
            if (bIdleLoaded) {
                for (OMX_U32 p = first; p < end; ++p) {
                    // Enabled tunnelled suppliers were already closed in run_state_set. The
                    // remaining ports are closed only now, after the waits, since closing takes
                    // the headers and buffers with it.
                    if (tunnelled_supplier(OMX_BASE_PortOf(pvt, p))) continue;
                    OMX_ERRORTYPE e = OMX_BASE_ClosePortDio(hComponent, p);
                    if (e != OMX_ErrorNone) {
                        OMX_BASE_FAILED("OMX_ErrorNone == eError");
                        OMX_BASE_RETURNING("eError");
                        return e;
                    }
                }
            }
        }
        // The new state and the end of the claim are set together under the mutex, and before the
        // client's handler is called, so the completion never announces a state that is not yet in
        // place.
        VKMM_OSAL_ObtainMutex(pInt->hStateMutex, VKMM_OSAL_SUSPEND);
        pvt->tCurState = to;
        pvt->tNewState = OMX_StateMax;
        OMX_BASE_ClientEvent(hComponent, OMX_EventCmdComplete, OMX_CommandStateSet, to, nullptr);
        if (from == OMX_StateIdle && (to == OMX_StateExecuting || to == OMX_StatePause)) {
            port_range(pvt, OMX_ALL, &first, &end);
            // Data I/O starts only after the completion has been reported. If a port fails to
            // start, the client gets the completion first and then an OMX_EventError from
            // process_command.
            for (OMX_U32 p = first; p < end && eError == OMX_ErrorNone; ++p)
                if (OMX_BASE_PortOf(pvt, p)->hDIO)
                    eError = OMX_DIO_Control(hComponent, p, OMX_DIO_CtrlCmd_Start, nullptr);
        }
        VKMM_OSAL_ReleaseMutex(pInt->hStateMutex);
        break;
    }
    case OMX_CommandFlush:
        // A flush is completed once per port. For OMX_ALL on ports 0 and 1 the client gets two
        // events, with 0 and 1 as data, and none that carries OMX_ALL.
        port_range(pvt, nParam, &first, &end);
        for (OMX_U32 p = first; p < end; ++p)
            OMX_BASE_ClientEvent(hComponent, OMX_EventCmdComplete, OMX_CommandFlush, p, nullptr);
        break;
    case OMX_CommandPortDisable:
        port_range(pvt, nParam, &first, &end);
        for (OMX_U32 p = first; p < end; ++p) {
            OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, p);
            // Only a port this command disables has buffers to wait for.
            if (pvt->tCurState != OMX_StateLoaded && pPort->bDisablePending) {
                // The hook's report says that the component has let go of the port; this wait is
                // for the buffers themselves to be gone. Closing the data I/O before it would take
                // away headers that are still in use.
                eError = wait_port(pPort, OMX_BASE_PORT_EVENT_UNPOPULATED | OMX_BASE_PORT_EVENT_ABORT, &got);
                if (eError != OMX_ErrorNone) return eError;
                if (got & OMX_BASE_PORT_EVENT_ABORT) return port_abort(hComponent, OMX_CommandPortDisable, nParam);
                // The supplier's data I/O was closed in process_command before this wait, so only
                // the other ports are closed here.
                if (!tunnelled_supplier(pPort)) {
                    eError = OMX_BASE_ClosePortDio(hComponent, p);
                    if (eError != OMX_ErrorNone) {
                        OMX_BASE_FAILED("OMX_ErrorNone == eError");
                        OMX_BASE_RETURNING("eError");
                        return eError;
                    }
                }
            }
            // The mark is cleared after the wait because it is the condition for waiting. In
            // Loaded it is cleared without any wait, as no buffers were given to the port.
            pPort->bDisablePending = 0;
            OMX_BASE_ClientEvent(hComponent, OMX_EventCmdComplete, OMX_CommandPortDisable, p, nullptr);
        }
        break;
    case OMX_CommandPortEnable:
        port_range(pvt, nParam, &first, &end);
        for (OMX_U32 p = first; p < end; ++p) {
            OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, p);
            // In Loaded the enable completes at once. The port's buffers come with the later move
            // to Idle, which waits for every enabled port and so covers this one. In the other
            // states only a port that this command switched on is waited for.
            if (pvt->tCurState != OMX_StateLoaded && pPort->bEnablePending) {
                eError = wait_port(pPort, OMX_BASE_PORT_EVENT_POPULATED | OMX_BASE_PORT_EVENT_ABORT, &got);
                if (eError != OMX_ErrorNone) return eError;
                if (got & OMX_BASE_PORT_EVENT_ABORT) return port_abort(hComponent, OMX_CommandPortEnable, nParam);
            }
            pPort->bEnablePending = 0;
            OMX_BASE_ClientEvent(hComponent, OMX_EventCmdComplete, OMX_CommandPortEnable, p, nullptr);
            // A port enabled while the component is Executing has missed the start given on
            // leaving Idle, so it is started here. One enabled in Idle gets its start with the
            // move to Executing or Pause.
            if (pvt->tCurState == OMX_StateExecuting && pPort->hDIO) {
                eError = OMX_DIO_Control(hComponent, p, OMX_DIO_CtrlCmd_Start, nullptr);
                if (eError != OMX_ErrorNone) break;
            }
        }
        break;
    default:
        break;
    }
    if (eError != OMX_ErrorNone) {
        OMX_BASE_FAILED("OMX_ErrorNone == eError");
        OMX_BASE_RETURNING("eError");
    }
    return eError;
}

// One command from the pipe.
OMX_ERRORTYPE process_command(OMX_HANDLETYPE hComponent) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    OMX_BASE_CmdMsg msg;
    OMX_U32 nCount = 0, nActual = 0;
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    OMX_U32 first, end;

    // The same mutex guards the writers in OMX_BASE_SendCommand, so the count and the read below
    // see one unchanging pipe.
    if (VKMM_OSAL_ObtainMutex(pInt->hCmdMutex, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) return OMX_ErrorUndefined;
    VKMM_OSAL_GetPipeReadyMessageCount(pInt->hCmdPipe, &nCount);
    // An event without a command is no error. At most one command is taken per call, so each
    // queued command relies on its own event.
    if (nCount == 0) {
        VKMM_OSAL_ReleaseMutex(pInt->hCmdMutex);
        return OMX_ErrorNone;
    }
    if (VKMM_OSAL_ReadFromPipe(pInt->hCmdPipe, &msg, sizeof msg, &nActual, VKMM_OSAL_NO_SUSPEND) !=
        VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_ReleaseMutex(pInt->hCmdMutex);
        return OMX_ErrorUndefined;
    }
    // The mutex is let go before the command runs. The waits below can last as long as the client
    // takes to supply or free buffers, and OMX_BASE_SendCommand needs the mutex to queue anything
    // meanwhile.
    if (VKMM_OSAL_ReleaseMutex(pInt->hCmdMutex) != VKMM_OSAL_ERR_NONE) {
        OMX_BASE_FAILED("VKMM_OSAL_ERR_NONE == tStatus");
        return OMX_ErrorUndefined;
    }

    switch (msg.eCmd) {
    case OMX_CommandStateSet:
        eError = run_state_set(hComponent);
        // run_state_set does the work that comes before the buffer waits and finish_command the
        // waits, the state change and the report, so the second runs only when the first has
        // succeeded.
        if (eError == OMX_ErrorNone) eError = finish_command(hComponent, msg.eCmd, msg.nParam);
        break;
    case OMX_CommandFlush:
        // A flush with nothing to do still goes on to finish_command, so the client gets its
        // completion. The test for a disabled port applies to a single port only: OMX_ALL always
        // reaches the hook in the other states.
        if (pvt->tCurState == OMX_StateLoaded || pvt->tCurState == OMX_StateWaitForResources) {
            OMX_BASE_TRC("Flush command called in loaded state - nothing to be done");
        } else if (msg.nParam != OMX_ALL && !OMX_BASE_PortOf(pvt, msg.nParam)->sPortDef.bEnabled) {
            OMX_BASE_TRC("Flush command called on disabled port - nothing to be done");
        } else {
            eError = call_hook(hComponent, OMX_CommandFlush, msg.nParam, msg.pCmdData);
            // The component lets go of its buffers first, and the data I/O is flushed only after
            // its report. In the opposite order, buffers returned by the component could arrive
            // after the flush.
            if (eError == OMX_ErrorNone) eError = wait_cmd(pInt, OMX_BASE_CMD_FLUSH_DONE);
            port_range(pvt, msg.nParam, &first, &end);
            // A port without data I/O holds nothing to flush.
            for (OMX_U32 p = first; p < end && eError == OMX_ErrorNone; ++p)
                if (OMX_BASE_PortOf(pvt, p)->hDIO)
                    eError = OMX_DIO_Control(hComponent, p, OMX_DIO_CtrlCmd_Flush, nullptr);
        }
        if (eError == OMX_ErrorNone) eError = finish_command(hComponent, msg.eCmd, msg.nParam);
        break;
    case OMX_CommandPortDisable:
        eError = call_hook(hComponent, OMX_CommandPortDisable, msg.nParam, msg.pCmdData);
        // During de-initialisation the command just ends with an error. Otherwise the missing
        // report means the clean-up gave the command up, and port_abort resets the ports. Either
        // way eError is set, so the loop and finish_command below are skipped.
        if (eError == OMX_ErrorNone && wait_cmd(pInt, OMX_BASE_CMD_PORTDISABLE_DONE) != OMX_ErrorNone)
            eError = pInt->bEnding ? OMX_ErrorInsufficientResources
                                   : port_abort(hComponent, OMX_CommandPortDisable, msg.nParam);
        port_range(pvt, msg.nParam, &first, &end);
        for (OMX_U32 p = first; p < end && eError == OMX_ErrorNone; ++p) {
            if (pvt->tCurState == OMX_StateLoaded) continue;
            eError = OMX_DIO_Control(hComponent, p, OMX_DIO_CtrlCmd_Stop, nullptr);
            OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, p);
            // The supplier's buffers must go before finish_command waits for the port's
            // unpopulated event, the same order as in the move from Idle to Loaded.
            if (eError == OMX_ErrorNone && tunnelled_supplier(pPort)) {
                pPort->sPortDef.bPopulated = OMX_FALSE;
                eError = OMX_BASE_ClosePortDio(hComponent, p);
            }
        }
        if (eError == OMX_ErrorNone) eError = finish_command(hComponent, msg.eCmd, msg.nParam);
        break;
    case OMX_CommandPortEnable:
        eError = call_hook(hComponent, OMX_CommandPortEnable, msg.nParam, msg.pCmdData);
        if (eError == OMX_ErrorNone && wait_cmd(pInt, OMX_BASE_CMD_PORTENABLE_DONE) != OMX_ErrorNone)
            eError = pInt->bEnding ? OMX_ErrorInsufficientResources
                                   : port_abort(hComponent, OMX_CommandPortEnable, msg.nParam);
        port_range(pvt, msg.nParam, &first, &end);
        for (OMX_U32 p = first; p < end && eError == OMX_ErrorNone; ++p) {
            // Without resources there is nothing to connect yet. The tunnel of a port enabled in
            // Loaded is opened by run_state_set on the way to Idle.
            if (pvt->tCurState == OMX_StateLoaded || pvt->tCurState == OMX_StateWaitForResources) continue;
            eError = connect_tunnel(hComponent, p);
        }
        if (eError == OMX_ErrorNone) eError = finish_command(hComponent, msg.eCmd, msg.nParam);
        break;
    case OMX_CommandMarkBuffer:
        // A mark is neither waited for nor finished here, since it completes only when the
        // component reports it. OMX_BASE_ReportEvent then frees the copy and tells the client.
        eError = call_hook(hComponent, OMX_CommandMarkBuffer, msg.nParam, msg.pCmdData);
        break;
    default:
        OMX_BASE_TRC(" unknown command received ");
        break;
    }
    // Commands run after OMX_BASE_SendCommand has returned, so the event is the only way for the
    // client to learn of a failure. The value returned from here is then the handler's result and
    // not eError.
    if (eError != OMX_ErrorNone) {
        OMX_BASE_FAILED("OMX_ErrorNone == eError");
        OMX_BASE_RETURNING("eError");
        return OMX_BASE_ClientEvent(hComponent, OMX_EventError, (OMX_U32)eError, 0, nullptr);
    }
    return OMX_ErrorNone;
}

// Accepts OMX_ALL or an index in the component's own range. With a start of 2 and 3 ports, 2 to 4
// pass while 1 and 5 give OMX_ErrorBadPortIndex. bDisableText changes only the trace text.
OMX_ERRORTYPE index_check(OMX_BASE_ComPvt* pvt, OMX_U32 nParam1, bool bDisableText) {
    const OMX_U32 nStart = pvt->tDerToBase.nMinStartPortIndex;
    const OMX_U32 nPorts = pvt->tDerToBase.nNumPorts;
    if (nParam1 == OMX_ALL) return OMX_ErrorNone;
    if (nParam1 >= nStart + nPorts || nParam1 < nStart) {
        if (bDisableText)
            OMX_BASE_FAILED("(nParam1 <(nStartPortNumber + nPorts)) || (nParam1 == OMX_ALL)");
        else
            OMX_BASE_FAILED("(nParam1 < (nStartPortNumber + nPorts)) || (nParam1 == OMX_ALL)");
        return OMX_ErrorBadPortIndex;
    }
    return OMX_ErrorNone;
}

}  // namespace

extern "C" {

// Runs in the caller's context and does only the checks, the claims and the queueing.
// OMX_ErrorNone therefore means that the command is queued, and its outcome follows through the
// client's EventHandler. Failures go through EXIT, which undoes what this call still owns.
OMX_ERRORTYPE OMX_BASE_SendCommand(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam1,
                                   OMX_PTR pCmdData) {
    if (hComponent == nullptr) {
        OMX_BASE_FAILED("hComponent != NULL");
        OMX_BASE_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    OMX_MARKTYPE* pLocalCmdData = nullptr;
    // True while this call alone is responsible for the value in tNewState and must reset it on
    // failure. It turns false once the command is handed over to the processing side.
    bool bClaimedState = false;
    // Once its pointer is in hCmdDataPipe, the mark copy belongs to that pipe and is freed by
    // OMX_BASE_ReportEvent, so EXIT must no longer free it.
    bool bMarkQueued = false;
    OMX_BASE_CmdMsg msg;

    if (Cmd == OMX_CommandMarkBuffer && pCmdData == nullptr) {
        OMX_BASE_FAILED("pCmdData != NULL");
        eError = OMX_ErrorBadParameter;
        goto EXIT;
    }
    if (pvt->tCurState == OMX_StateInvalid) {
        OMX_BASE_FAILED("OMX_StateInvalid != pBaseComPvt->tCurState");
        eError = OMX_ErrorInvalidState;
        goto EXIT;
    }

    switch (Cmd) {
    case OMX_CommandStateSet:
        // The limit also keeps OMX_StateMax out of tNewState, where it has the special meaning
        // that no transition is under way.
        if ((OMX_STATETYPE)nParam1 > OMX_StateWaitForResources) {
            OMX_BASE_FAILED("((OMX_STATETYPE)nParam1 <= OMX_StateWaitForResources)");
            eError = OMX_ErrorBadParameter;
            break;
        }
        VKMM_OSAL_ObtainMutex(pInt->hStateMutex, VKMM_OSAL_SUSPEND);
        // Test and claim happen under one hold of the mutex, so of two simultaneous state commands
        // just one gets through. The claim lasts beyond this call, until the transition has
        // completed or failed.
        if (pvt->tNewState == OMX_StateMax) {
            pvt->tNewState = (OMX_STATETYPE)nParam1;
            bClaimedState = true;
        } else {
            OMX_BASE_ERR("Returning error since state transition is ongoing.                     Our implementation doe not support multiple state transitions at the same time");
            eError = OMX_ErrorIncorrectStateTransition;
        }
        VKMM_OSAL_ReleaseMutex(pInt->hStateMutex);
        break;
    case OMX_CommandFlush:
        eError = index_check(pvt, nParam1, false);
        break;
    case OMX_CommandPortDisable:
    case OMX_CommandPortEnable: {
        const bool bEnable = Cmd == OMX_CommandPortEnable;
        eError = index_check(pvt, nParam1, !bEnable);
        if (eError != OMX_ErrorNone) break;
        OMX_U32 first, end;
        port_range(pvt, nParam1, &first, &end);
        bool bAny = false;
        for (OMX_U32 p = first; p < end; ++p) {
            OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, p);
            // Ports already in the wanted state are passed over. With port 0 enabled and port 1
            // disabled, enabling OMX_ALL marks only port 1 as pending, and finish_command then
            // waits for buffers on port 1 alone.
            if ((pPort->sPortDef.bEnabled == OMX_TRUE) == bEnable) continue;
            pPort->sPortDef.bEnabled = bEnable ? OMX_TRUE : OMX_FALSE;
            if (bEnable)
                pPort->bEnablePending = 1;
            else
                pPort->bDisablePending = 1;
            bAny = true;
        }
        // When no port changes, the warning takes the same way out as an error: nothing is queued,
        // and no completion event follows.
        if (!bAny)
            eError = bEnable ? (OMX_ERRORTYPE)OMX_VK_WarningPortAlreadyEnabled
                             : (OMX_ERRORTYPE)OMX_VK_WarningPortAlreadyDisabled;
        break;
    }
    case OMX_CommandMarkBuffer:
        eError = index_check(pvt, nParam1, false);
        if (eError != OMX_ErrorNone) break;
        // The command is carried out after this call returns, when the client's mark structure may
        // be gone, so the base keeps its own copy. Only the structure is copied; pointers inside
        // it still lead to the client's data.
        pLocalCmdData = static_cast<OMX_MARKTYPE*>(
            VKMM_OSAL_Malloc(sizeof(OMX_MARKTYPE), 1, 0, 0, pvt->tDerToBase.hDefaultHeap));
        if (pLocalCmdData == nullptr) {
            OMX_BASE_FAILED("pLocalCmdData != NULL");
            eError = OMX_ErrorInsufficientResources;
            break;
        }
        memcpy(pLocalCmdData, pCmdData, sizeof(OMX_MARKTYPE));
        break;
    default:
        OMX_BASE_ERR(" Unknown command received ");
        OMX_BASE_FAILED("OMX_FALSE");
        eError = OMX_ErrorBadParameter;
        break;
    }
    if (eError != OMX_ErrorNone) goto EXIT;

    if (pLocalCmdData != nullptr) {
        // The pointer goes into a pipe of its own so that the completion can find and free the
        // copy. It is written before the command is queued, as the hook may complete the mark as
        // soon as it sees it.
        if (VKMM_OSAL_WriteToPipe(pInt->hCmdDataPipe, &pLocalCmdData, sizeof(OMX_PTR), VKMM_OSAL_NO_SUSPEND) !=
            VKMM_OSAL_ERR_NONE) {
            OMX_BASE_FAILED("VKMM_OSAL_ERR_NONE == tStatus");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
        bMarkQueued = true;
    }

    if (VKMM_OSAL_ObtainMutex(pInt->hCmdMutex, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
        eError = OMX_ErrorUndefined;
        goto EXIT;
    }
    // Clearing the whole message also zeroes any padding, which matters because the discard loop
    // below compares messages byte by byte.
    memset(&msg, 0, sizeof msg);
    msg.eCmd = Cmd;
    msg.nParam = nParam1;
    // Only marks are copied. For other commands the client's pointer is passed on as it is and
    // reaches the hook later.
    msg.pCmdData = pLocalCmdData ? pLocalCmdData : pCmdData;
    // A full pipe is refused rather than waited on: the reader needs this
    // mutex to make room.
    if (VKMM_OSAL_WriteToPipe(pInt->hCmdPipe, &msg, sizeof msg, VKMM_OSAL_NO_SUSPEND) != VKMM_OSAL_ERR_NONE) {
        OMX_BASE_ERR("Write to pipe failed");
        VKMM_OSAL_ReleaseMutex(pInt->hCmdMutex);
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }

    // The event is raised with hCmdMutex still held. process_command reads under the same mutex,
    // so it cannot take the command before the result of the notification has been dealt with.
    eError = pInt->fpEventNotify(hComponent, OMX_BASE_CMD_EVENT);
    if (eError != OMX_ErrorNone) {
        // The command will not run: take it out again, keeping the others
        // in their order.
        OMX_U32 nCount = 0;
        bool bFound = false;
        OMX_ERRORTYPE eRemove = OMX_ErrorNone;
        if (VKMM_OSAL_GetPipeReadyMessageCount(pInt->hCmdPipe, &nCount) != VKMM_OSAL_ERR_NONE) {
            OMX_BASE_ERR("Get count of pipe failed");
            eRemove = OMX_ErrorUndefined;
            nCount = 0;
        }
        // One full turn of the pipe: each message is read from the front and written back at the
        // end, apart from the one to discard. With A, B, X queued, A and B go round, X is dropped,
        // and A, B remain in order. Each write fits because the read before it made room.
        for (OMX_U32 i = 0; i < nCount; ++i) {
            OMX_BASE_CmdMsg other;
            OMX_U32 nActual = 0;
            if (VKMM_OSAL_ReadFromPipe(pInt->hCmdPipe, &other, sizeof other, &nActual, VKMM_OSAL_NO_SUSPEND) !=
                VKMM_OSAL_ERR_NONE) {
                OMX_BASE_ERR("Read pipe failed");
                eRemove = OMX_ErrorUndefined;
                break;
            }
            // bFound limits the removal to a single message, so another command with the same
            // contents stays queued.
            if (!bFound && memcmp(&other, &msg, sizeof msg) == 0) {
                OMX_BASE_TRC("Found the command to discard");
                bFound = true;
                continue;
            }
            if (VKMM_OSAL_WriteToPipe(pInt->hCmdPipe, &other, sizeof other, VKMM_OSAL_NO_SUSPEND) !=
                VKMM_OSAL_ERR_NONE) {
                OMX_BASE_ERR("Write to pipe failed");
                eRemove = OMX_ErrorUndefined;
            }
        }
        if (eRemove == OMX_ErrorNone && !bFound) {
            OMX_BASE_ERR("Command to be discarded not found in pipe");
            eRemove = OMX_ErrorUndefined;
        }
        // If the removal itself fails, its error replaces that of the notification, because the
        // command may still be in the pipe.
        if (eRemove != OMX_ErrorNone) {
            eError = eRemove;
            bClaimedState = false;  // it ran (or may run): its state stays claimed
        }
    } else {
        // From here on the processing side gives the state claim back, in run_state_set on failure
        // or in finish_command.
        bClaimedState = false;
    }
    if (VKMM_OSAL_ReleaseMutex(pInt->hCmdMutex) != VKMM_OSAL_ERR_NONE && eError == OMX_ErrorNone)
        eError = OMX_ErrorUndefined;

EXIT:
    if (eError != OMX_ErrorNone) {
        OMX_BASE_FAILED("eError == OMX_ErrorNone");
        OMX_BASE_RETURNING("eError");
        if (pLocalCmdData != nullptr && !bMarkQueued) VKMM_OSAL_Free(pLocalCmdData);
        // The claim is released only if this call made it. Resetting tNewState after being refused
        // for an ongoing transition would wipe out the other command's target.
        if (bClaimedState) {
            VKMM_OSAL_ObtainMutex(pInt->hStateMutex, VKMM_OSAL_SUSPEND);
            pvt->tNewState = OMX_StateMax;
            VKMM_OSAL_ReleaseMutex(pInt->hStateMutex);
        }
    }
    return eError;
}

// Handles one kind of event per call. A command goes first, and when both bits are given the data
// hook is not run in that call.
OMX_ERRORTYPE OMX_BASE_ProcessEvents(OMX_HANDLETYPE hComponent, OMX_U32 nEvents) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    if (nEvents & OMX_BASE_CMD_EVENT) return process_command(hComponent);
    if (nEvents & OMX_BASE_DATA_EVENT) {
        // A component without a data hook is treated as having no data work, unlike a missing
        // command hook, which makes commands fail.
        OMX_ERRORTYPE eError =
            pvt->tDerToBase.fpDataHook ? pvt->tDerToBase.fpDataHook(hComponent) : OMX_ErrorNone;
        if (eError != OMX_ErrorNone) {
            OMX_BASE_FAILED("OMX_ErrorNone == eError");
            OMX_BASE_RETURNING("eError");
            return OMX_BASE_ClientEvent(hComponent, OMX_EventError, (OMX_U32)eError, 0, nullptr);
        }
    }
    return OMX_ErrorNone;
}

// The derived component reports here. A completion of a state, port or flush command is not passed
// to the client but wakes wait_cmd, and finish_command sends the client's completion after the
// base's own work. Marks and all other events go to the client directly.
OMX_ERRORTYPE OMX_BASE_ReportEvent(OMX_HANDLETYPE hComponent, OMX_EVENTTYPE eEvent, OMX_U32 nData1, OMX_U32 nData2,
                                   OMX_PTR pEventData) {
    if (hComponent == nullptr) {
        OMX_BASE_FAILED("hComponent != NULL");
        OMX_BASE_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComInt* pInt = OMX_BASE_PvtOf(hComponent)->pBaseComInt;
    if (eEvent == OMX_EventCmdComplete) {
        OMX_U32 nBits = 0;
        switch (nData1) {
        case OMX_CommandStateSet: nBits = OMX_BASE_CMD_STATESET_DONE; break;
        case OMX_CommandPortEnable: nBits = OMX_BASE_CMD_PORTENABLE_DONE; break;
        case OMX_CommandPortDisable: nBits = OMX_BASE_CMD_PORTDISABLE_DONE; break;
        case OMX_CommandFlush: nBits = OMX_BASE_CMD_FLUSH_DONE; break;
        case OMX_CommandMarkBuffer: {
            OMX_PTR pMark = nullptr;
            OMX_U32 nActual = 0;
            // The readiness test and the non-suspending read keep the reporting component from
            // blocking. Each completed mark takes one pointer, so completions must match the marks
            // sent one for one.
            if (VKMM_OSAL_IsPipeReady(pInt->hCmdDataPipe) == VKMM_OSAL_ERR_NONE &&
                VKMM_OSAL_ReadFromPipe(pInt->hCmdDataPipe, &pMark, sizeof pMark, &nActual, VKMM_OSAL_NO_SUSPEND) ==
                    VKMM_OSAL_ERR_NONE) {
                VKMM_OSAL_Free(pMark);
                OMX_BASE_ClientEvent(hComponent, OMX_EventCmdComplete, OMX_CommandMarkBuffer, nData2, pEventData);
            } else {
                OMX_BASE_ERR("pCmdData not available to freed up at mark                         buffer command completion. Returning error event.");
                // With no stored mark to free, the client gets an error event instead of the
                // completion.
                OMX_BASE_ClientEvent(hComponent, OMX_EventError, (OMX_U32)OMX_ErrorInsufficientResources, 0,
                                     nullptr);
            }
            break;
        }
        default:
            break;
        }
        // A command code not listed above leaves nBits at 0: no waiter is woken, and the report
        // still returns OMX_ErrorNone.
        if (nBits) VKMM_OSAL_SetEvent(pInt->hCmdEvent, nBits, VKMM_OSAL_EVENT_OR);
        return OMX_ErrorNone;
    }
    // The range test only adds a trace line, so event codes of the component's own reach the
    // client as well.
    if (eEvent < OMX_EventError || eEvent > OMX_EventPortFormatDetected)
        OMX_BASE_TRC("Unknown event received - still making callback");
    // The handler's result is dropped, so the reporting component sees success whatever the client
    // answers.
    OMX_BASE_ClientEvent(hComponent, eEvent, nData1, nData2, pEventData);
    return OMX_ErrorNone;
}

}  // extern "C"
