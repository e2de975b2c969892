// "MSP.NODE.3A_KGEN_PREFLASH": the preflash sequence node (config mode 0).
#define VKMM_OSAL_TRACE_FILE "src/kgen_preflash_alg_integration_module"
#include <string.h>

#include "bufmgr.h"
#include "iss_profile.h"
#include "msp_node_3A.h"
#include "msp_node_3A_kgen.h"
#include "msp_pipe_mngr.h"
#include "omx_iss_cam_usecase.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

#include "kgen_node_common.h"

// The provider's generator is in the middle of a preflash sequence its
// set-up accepted (it goes back to no mode after the sequence's last step;
// a refused set-up leaves the preflash not ready).
bool sequence_running(MSP_NODE_3A_KGEN_PRIVATE* p) {
    const auto* pp = static_cast<const MSP_3A_KGEN_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->pCompPrivate);
    return pp && pp->hGenerator && pp->hGenerator->mode == KGEN_MODE_PREFLASH && pp->hGenerator->preflash.ready;
}

MSP_ERROR_TYPE preflash_process(MSP_HANDLE h, void* item, uint32_t) {
    MSP_NODE_3A_KGEN_PRIVATE* p = private_of(h);
    Frame f{};
    if (!p || !item || !frame_of(p, item, &f)) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // A sequence is set up at its first frame only: a set-up at every frame
    // would restart it, and its later steps (the flash fired and measured)
    // would never run.
    MSP_ERROR_TYPE r = sequence_running(p) ? MSP_ERROR_NONE : provider_config(p, MSP_3A_KGEN_MODE_PREFLASH, f.R);
    if (r == MSP_ERROR_NONE) r = provider_process(p, f);
    if (r != MSP_ERROR_NONE) clear_generator_fields(f.R);
    data_event(h, item);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NODE_3A_KGEN_PREFLASH_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    return kn_make(h, preflash_process);
}
