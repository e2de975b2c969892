// What the module, the skeleton and the stubs share inside omx_rpc.
#pragma once
#include "omx_rpc.h"
#include "vkmm_osal.h"

#define RPC_GRP VKMM_OSAL_TRACEGRP_RPC

// A failed check: three error lines (the condition, the status's name, the
// message), and the status kept in `var`.
#define RPC_FAIL_TRACE(condText, code, msg, var)                               \
    do {                                                                       \
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "failed check: %s", condText);            \
        VKMM_OSAL_TRACE_ERR(RPC_GRP, " - returning error: %s", #code);         \
        VKMM_OSAL_TRACE_ERR(RPC_GRP, " - %s", msg);                            \
        (var) = (code);                                                        \
    } while (0)

// Checks cond; on failure traces, sets eRPCError and jumps to EXIT.
#define RPC_REQUIRE(cond, code, msg)                                           \
    do {                                                                       \
        if (!(cond)) {                                                         \
            RPC_FAIL_TRACE(#cond, code, msg, eRPCError);                       \
            goto EXIT;                                                         \
        }                                                                      \
    } while (0)

extern "C" {

// A component gives a header back to the host (its EmptyBufferDone or
// FillBufferDone): from now on the host may send it again.
void RPC_HeaderBackToHost(RPC_ComponentContext* pCtx, const OMX_BUFFERHEADERTYPE* pHdr);

// Message heap of each processor's clients, by processor id.
extern const uint16_t RPC_MsgHeapIds[4];

}  // extern "C"
