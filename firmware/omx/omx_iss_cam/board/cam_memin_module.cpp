// The camera component's board test module (loaded into mediacore through
// the board option "appm3.modules"): a scripted memory-input node,
// registered under "MSP.NODE.VID_MEM_IN_ISS" through the MSP registry's test
// rows before the kernel starts. Each buffer set it is handed converts the
// set's port-1 CbYCrY frame into its port-2 NV12 frame (luma as it is,
// chroma the mean of two lines), stamps the input's time on the output and
// goes on at once on output 0. A task answers the test's questions (see
// cam_board_control.h).
#include <cstring>

#include "cam_board_control.h"
#include "fw_module.h"
#include "msp.h"
#include "omx_iss_cam_usecase.h"
#include "thalos.h"
#include "vkmm_osal.h"

using namespace cambrd;

namespace {

struct Firmware {
    decltype(&Thalos_TaskSleep) taskSleep;
    decltype(&MSP_setTestRows) setTestRows;
    decltype(&MSP_setDoNothingOps) doNothing;
    decltype(&VKMM_OSAL_GetMemCounter) memCounter;
} fw;

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

void uyvy_to_nv12(const BUFMGR_FRAME* src, BUFMGR_FRAME* dst) {
    const uint8_t* in = src->pPlane[0];
    uint8_t* y = dst->pPlane[0];
    uint8_t* uv = dst->pPlane[1];
    const uint32_t w = dst->nValidWidth, h = dst->nValidHeight;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) y[r * dst->nStride + c] = in[r * src->nStride + 2 * c + 1];
    for (uint32_t r = 0; r < h / 2; ++r)
        for (uint32_t c = 0; c < w / 2; ++c) {
            const uint8_t* a = in + 2 * r * src->nStride + 4 * c;
            const uint8_t* b = a + src->nStride;
            uv[r * dst->nStride + 2 * c] = uint8_t((a[0] + b[0] + 1) / 2);
            uv[r * dst->nStride + 2 * c + 1] = uint8_t((a[2] + b[2] + 1) / 2);
        }
}

MSP_ERROR_TYPE node_process(MSP_HANDLE h, void* item, uint32_t) {
    auto* set = static_cast<UCWP_BUFFER_SET*>(item);
    auto* fi = static_cast<UCWP_FRAME_INFO*>(set->aEntries[2].pData);
    auto* src = static_cast<BUFMGR_FRAME*>(set->aEntries[4].pData);
    auto* dst = static_cast<BUFMGR_FRAME*>(set->aEntries[6].pData);
    ctl()[kItems] = ctl()[kItems] + 1;
    if (fi && src && dst && (set->aEntries[4].eKind & 0xFF) == UCWP_ENTRY_OMX_FRAME &&
        (set->aEntries[6].eKind & 0xFF) == UCWP_ENTRY_OMX_FRAME) {
        uyvy_to_nv12(src, dst);
        const uint64_t t = uint64_t(fi->aHeaders[0].sHeader.nTimeStamp);
        dst->nTimeStamp[0] = uint32_t(t);
        dst->nTimeStamp[1] = uint32_t(t >> 32);
        ctl()[kConverted] = ctl()[kConverted] + 1;
    }
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, item);
}

MSP_ERROR_TYPE node_control(MSP_HANDLE, uint32_t cmd, void*) {
    if (cmd == MSP_INC_CMD_START) ctl()[kStarts] = ctl()[kStarts] + 1;
    if (cmd == MSP_INC_CMD_STOP) ctl()[kStops] = ctl()[kStops] + 1;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    fw.doNothing(h);
    h->process = node_process;
    h->control = node_control;
    return MSP_ERROR_NONE;
}

const MSP_REGISTRY_ENTRY kRows[] = {{"MSP.NODE.VID_MEM_IN_ISS", node_init}, {nullptr, nullptr}};

void answer_task(uintptr_t, uintptr_t) {
    ctl()[kReady] = 1;
    for (;;) {
        const uint32_t ask = ctl()[kAsk];
        if (ask != ctl()[kAnswered]) {
            ctl()[kHeapBlocks] = fw.memCounter();
            ctl()[kAnswered] = ask;
        }
        fw.taskSleep(1);
    }
}

}  // namespace

CORVAN_MODULE_START {
    corvan_module::Binder b(corvan_lookup);
    fw.taskSleep = FW_FN(b, Thalos_TaskSleep);
    fw.setTestRows = FW_FN(b, MSP_setTestRows);
    fw.doNothing = FW_FN(b, MSP_setDoNothingOps);
    fw.memCounter = FW_FN(b, VKMM_OSAL_GetMemCounter);
    if (!b.complete()) return 1;
    for (uint32_t w = 0; w < kNumWords; ++w) ctl()[w] = 0;
    fw.setTestRows(kRows);
    return corvan_module::start_task(b, answer_task, "Corvan_CamBoardTask", 1, 8192);
}
