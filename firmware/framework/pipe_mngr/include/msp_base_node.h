// The base nodes of a pipe: "MSP.PIPE_MNG.NACTIVE" runs its integration
// module in a task of its own, "MSP.PIPE_MNG.NPASSIVE" in the context that
// completes an item's tokens. Both count one token per input link, queue
// the packets of their primary link and route the module's outputs to the
// pipe manager and to their successors (records and commands:
// msp_pipe_mngr.h).
#pragma once
#include "msp.h"

extern "C" {

MSP_ERROR_TYPE BaseNodeActive_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE BaseNodePassive_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

}  // extern "C"
