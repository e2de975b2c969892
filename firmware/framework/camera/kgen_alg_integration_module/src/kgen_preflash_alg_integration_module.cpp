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

MSP_ERROR_TYPE preflash_process(MSP_HANDLE h, void* item, uint32_t) {
    MSP_NODE_3A_KGEN_PRIVATE* p = private_of(h);
    Frame f{};
    if (!p || !item || !frame_of(p, item, &f)) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    MSP_ERROR_TYPE r = provider_config(p, MSP_3A_KGEN_MODE_PREFLASH, f.R);
    if (r == MSP_ERROR_NONE) r = provider_process(p, f);
    if (r != MSP_ERROR_NONE) clear_generator_fields(f.R);
    data_event(h, item);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NODE_3A_KGEN_PREFLASH_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    return kn_make(h, preflash_process);
}
