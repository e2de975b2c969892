// The task "MSP_TVS_MTIS" of "MSP.TVS_MTIS_EST" (see msp_tvs_mtis_est.h).
#define VKMM_OSAL_TRACE_FILE "src/msp_tvs_mtis_thread"
#include <string.h>

#include "msp_buffer.h"
#include "msp_tvs_mtis_est.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Null in normal runs; a test sets it to make the task wait here before it confirms its exit.
void* g_holdExit = nullptr;

// The value travels as a pointer-sized number: for data events 0 names the input port and 1 the
// output port. Callers check that MSP_callback is set.
MSP_ERROR_TYPE report(MSP_COMPONENT_TYPE* c, MSP_EVENT_TYPE e, uint32_t value, void* ptr) {
    return c->MSP_callback(c, c->pAppData, e, reinterpret_cast<void*>(uintptr_t(value)), ptr);
}

// The event is sent again until the callback returns MSP_ERROR_NONE, so a callback has to accept
// it in the end.
void report_error(MSP_COMPONENT_TYPE* c) {
    if (c->MSP_callback)
        while (report(c, MSP_ERROR_EVENT, MSP_ERROR_FAIL, nullptr) != MSP_ERROR_NONE)
            VKMM_OSAL_TRACE_ERR(0x100, "ERROR: in %s [%s] :: %d \n", VKMM_OSAL_TRACE_FILE, "MSP_TVS_MTIS_ProcessFunction",
                                __LINE__);
    VKMM_OSAL_TRACE_ERR(0x100, "MSP Error event has occurred, send callback");
}

}  // namespace

extern "C" {

void MSP_TVS_MTIS_TestHoldExit(void* hSemaphore) { g_holdExit = hSemaphore; }

void MSP_TVS_MTIS_ProcessFunction(uint32_t, void* argv) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(argv);
    auto* p = static_cast<TVS_MTIS_PRIVATE*>(c->pCompPrivate);
    // These outlive one pass of the loop: a buffer that comes alone is kept until its partner
    // arrives, in either order.
    bool inputSeen = false, outputSeen = false, haveInput = false, haveOutput = false;
    for (;;) {
        uint32_t got = 0;
        if (VKMM_OSAL_RetrieveEvent(p->hEvent, TVS_MTIS_EV_ALL, VKMM_OSAL_EVENT_OR_CONSUME, &got, VKMM_OSAL_SUSPEND) !=
            VKMM_OSAL_ERR_NONE) {
            report_error(c);
            return;
        }
        // Exit goes before the buffer events, so buffers signalled together with it are left
        // unread.
        if ((got & TVS_MTIS_EV_EXIT) == TVS_MTIS_EV_EXIT) {
            if (g_holdExit) VKMM_OSAL_ObtainSemaphore(g_holdExit, VKMM_OSAL_SUSPEND);
            // Once this succeeds the task no longer touches p, so the waiting side may free it.
            if (VKMM_OSAL_ReleaseSemaphore(p->hExitSemaphore) != VKMM_OSAL_ERR_NONE) report_error(c);
            return;
        }
        if (got & TVS_MTIS_EV_INPUT) inputSeen = true;
        if (got & TVS_MTIS_EV_OUTPUT) outputSeen = true;
        uint32_t n = 0;
        if (inputSeen) {
            // The 4-byte message is the descriptor's address itself, not a copy of the descriptor.
            if (VKMM_OSAL_ReadFromPipe(p->hInputPipe, &p->pInputBuffer, 4, &n, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
                report_error(c);
                return;
            }
            haveInput = true, inputSeen = false;
        }
        if (outputSeen) {
            if (VKMM_OSAL_ReadFromPipe(p->hOutputPipe, &p->pOutputBuffer, 4, &n, VKMM_OSAL_SUSPEND) !=
                VKMM_OSAL_ERR_NONE) {
                report_error(c);
                return;
            }
            haveOutput = true, outputSeen = false;
        }
        if (haveInput && haveOutput) {
            auto* in = static_cast<MSP_BUFFER_TYPE*>(p->pInputBuffer);
            auto* out = static_cast<MSP_BUFFER_TYPE*>(p->pOutputBuffer);
            // The input port carries the current frame's sums, the output port the previous
            // frame's.
            p->tState.psSumsIn = reinterpret_cast<const uint16_t*>(in->pBuffer[0]);
            p->tState.psSumsPrev = reinterpret_cast<const uint16_t*>(out->pBuffer[0]);
            VidStab_Process(&p->tState);
            // The result lives in the shared state and the next pair overwrites it, so the
            // callback must copy what it needs.
            in->pAppPrivate = &p->tState.tResult;
            haveInput = haveOutput = false;
            if (c->MSP_callback &&
                (report(c, MSP_DATA_EVENT, 0, in) != MSP_ERROR_NONE || report(c, MSP_DATA_EVENT, 1, out) != MSP_ERROR_NONE)) {
                report_error(c);
                return;
            }
        }
    }
}

}  // extern "C"
