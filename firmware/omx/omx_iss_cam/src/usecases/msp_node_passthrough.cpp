// The integration module that stands in for pipe nodes not built yet: it
// holds nothing and reports every item on its output 0 at once, so that a
// use case's pipes run with those nodes stubbed.
#define VKMM_OSAL_TRACE_FILE "src/usecases/msp_node_passthrough.c"
#include "omx_iss_cam_usecase.h"
#include "vkmm_osal.h"

namespace {

MSP_ERROR_TYPE passthrough_process(MSP_HANDLE h, void* item, uint32_t) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c == nullptr) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        return MSP_ERROR_FAIL;
    }
    if (c->MSP_callback) return c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, item);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NODE_PASSTHROUGH_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (h == nullptr) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        return MSP_ERROR_FAIL;
    }
    MSP_setDoNothingOps(h);
    h->process = passthrough_process;
    return MSP_ERROR_NONE;
}
