// "MSP.NODE.3A_KGEN": the continuous capture node (config mode 3).
#define VKMM_OSAL_TRACE_FILE "src/kgen_alg_integration_module"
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

MSP_ERROR_TYPE continuous_process(MSP_HANDLE h, void* item, uint32_t) {
    MSP_NODE_3A_KGEN_PRIVATE* p = private_of(h);
    Frame f{};
    if (!p || !item || !frame_of(p, item, &f)) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The fields the provider sets for this frame are cleared before it,
    // so that every later stage of the frame sees this frame's values.
    clear_generator_fields(f.R);
    MSP_ERROR_TYPE r = provider_config(p, MSP_3A_KGEN_MODE_CONTINUOUS, f.R);
    if (r == MSP_ERROR_NONE) r = provider_process(p, f);
    data_event(h, item);
    return r;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NODE_3A_KGEN_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    return kn_make(h, continuous_process);
}
