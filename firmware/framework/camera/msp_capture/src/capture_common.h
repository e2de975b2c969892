// What the one- and two-camera capture nodes share (internal to the capture
// nodes): the camera firmware call, the raw frame, the ISP's status
// buffer, the memory pass that ends the sensor stream and the tear-down of
// the sequence's ISP events.
#pragma once
#include <string.h>

#include "msp_capture.h"
#include "refbuf.h"
#include "vkmm_osal.h"

namespace capture_common {

// Camera firmware config `index` with up to five words.
inline uint32_t cam_call(MSP_HANDLE cam, uint32_t index, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0,
                         uintptr_t d = 0, uintptr_t e = 0) {
    uintptr_t w[5] = {a, b, c, d, e};
    return cam ? MSP_config(cam, index, w) : MSP_ERROR_FAIL;
}

// A w x h frame of the given line length and format, alignment 32, its
// planes from the allocator; null when either fails.
inline BUFMGR_FRAME* raw_frame(AIBH_BUFFER_ALLOC* alloc, uint32_t w, uint32_t h, uint32_t allocW, uint8_t fmt) {
    return BufMgr_NewFrame(alloc, fmt, w, h, allocW, 32);
}

// The ISP's 256-bin histogram of region 0 (query 2 {buffer, 0, 3}) in a
// 1024-byte reference-counted buffer; null without memory.
inline void* read_status(MSP_HANDLE isp, TOOLS_MEM_DESC* mem) {
    void* status = RefBuf_AllocAligned(MSP_NODE_CAPTURE_STATUS_BYTES, 32, 0, mem);
    if (status) {
        ISP_QRY_HIST q{uint32_t(uintptr_t(status)), 0, 3, 0};
        MSP_query(isp, 2, &q);
    }
    return status;
}

// Process 7: {scratch, 128, 16, 2} frames from memory through the sensor
// interface, a 4096-byte scratch buffer.
inline void scratch_pass(MSP_HANDLE isp, TOOLS_MEM_DESC* mem) {
    uint32_t words[4] = {0, 128, 16, 2};
    void* scratch = Tools_MemAlloc(4096, 1, 64, 0, mem);
    words[0] = uint32_t(uintptr_t(scratch));
    if (!scratch) return;
    ISP_PROCESS_REQUEST r{7, words};
    MSP_process(isp, &r, 0);
    VKMM_OSAL_Free(scratch);
}

// The sequence's ISP events given back: config 0 {4, 0}, 3 {5}, 0 {5, 0},
// process 1, config 0 {2, 0}, 3 {2}, 3 {4}, the one-frame module record
// disabled (config 7).
inline void isp_teardown(MSP_HANDLE isp, IPIPE_HIST_SETTINGS* module, uint8_t* statusByte) {
    auto event = [&](uint8_t ev, uint8_t on) {
        ISP_CFG_EVENT e{ev, on};
        MSP_config(isp, 0, &e);
    };
    auto unregister = [&](uint8_t ev) { MSP_config(isp, 3, &ev); };
    event(4, 0);
    unregister(5);
    event(5, 0);
    ISP_PROCESS_REQUEST off{1, statusByte};
    MSP_process(isp, &off, 0);
    event(2, 0);
    unregister(2);
    unregister(4);
    module->enable = 0;
    MSP_config(isp, 7, module);
}

}  // namespace capture_common
