// "MSP.NODE.IMG_MEM_IN_ISS" (msp_capture.h): the video memory-input node's
// start, stop, registration, ISP events and deInit (mem_in_iss.h); its own
// config writes 864 x 480 and 64 x 64 into the configuration as its output
// sizes and builds a pass with both outputs, and its process runs that pass
// into the main frame and a thumbnail of its own.
#include <string.h>

#include <initializer_list>

#include "mem_in_iss.h"
#include "sys_config.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/img_mem_in_iss"
#include "vkmm_osal_trace.h"

#define MI_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

namespace {

using namespace mem_in;

void put_word(uint8_t* sys, uint32_t at, uint32_t v) { memcpy(sys + at, &v, 4); }

MSP_ERROR_TYPE i_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv(h);
    OWNER_DATA* o = nullptr;
    BUFMGR_FRAME* in = nullptr;
    if (!p || !config_input(p, h, set, &o, &in) || !o->pSysConfig) {
        MI_ERR();
        return MSP_ERROR_FAIL;
    }
    uint8_t* sys = o->pSysConfig;
    put_word(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH, MSP_NODE_IMG_MEM_IN_WIDTH);
    put_word(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT, MSP_NODE_IMG_MEM_IN_HEIGHT);
    put_word(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH2, MSP_NODE_IMG_MEM_IN_THUMB);
    put_word(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT2, MSP_NODE_IMG_MEM_IN_THUMB);
    p->aOut[0] = MSP_NODE_IMG_MEM_IN_WIDTH;
    p->aOut[1] = MSP_NODE_IMG_MEM_IN_HEIGHT;
    p->nOutFormat = p->nFormatByte ? p->nFormatByte : uint8_t(word_at(sys, SYS_CONFIG_PORT2_FRAME_FORMAT));
    ISP_PIPE_REQUEST& r = p->tPass;
    r.aFormat = uint8_t(Tools_GetAibhFormatType(p->nOutFormat));
    r.aWidth = p->aOut[0];
    r.aHeight = p->aOut[1];
    r.aPitch = r.aChromaPitch = p->aOut[0] * bytes_per_pixel(p->nOutFormat);
    if (!p->bOwnOutput) {
        // The set's frame when it can take the main frame: a picture (not
        // the JPEG file of the image pipe's port buffer) with room for it
        // (a smaller one would be written past its end); else the node's own.
        BUFMGR_FRAME* out = packet_frame(p, set);
        if (!out || out->eFormat == AIBH_FORMAT_JPEG || out->nValidWidth < p->aOut[0] ||
            out->nValidHeight < p->aOut[1])
            p->bOwnOutput = 1;
    }
    if (!p->bOwnOutput) {
        BUFMGR_FRAME* out = packet_frame(p, set);
        p->nOutFormat = out->eFormat;
        r.aFormat = uint8_t(Tools_GetAibhFormatType(p->nOutFormat));
        r.aPitch = r.aChromaPitch = out->nStride;
    }
    r.bFormat = uint8_t(Tools_GetAibhFormatType(MSP_NODE_IMG_MEM_IN_THUMB_FORMAT));
    r.bWidth = r.bHeight = MSP_NODE_IMG_MEM_IN_THUMB;
    r.bPitch = r.bChromaPitch = MSP_NODE_IMG_MEM_IN_THUMB * bytes_per_pixel(MSP_NODE_IMG_MEM_IN_THUMB_FORMAT);
    // The driver scales the pipe clock by this value; below 1000 it slows
    // the pass, so the full rate is asked for.
    r.clockScale = 1000;
    ISP_PIPE_REQUEST* rp = &r;
    if (MSP_config(p->hIsp, 11, &rp) != MSP_ERROR_NONE) {
        MI_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE i_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv(h);
    auto* in = p ? static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_MEM_IN_SLOT_INPUT)) : nullptr;
    if (!p || !set || !in || !cell(set, p->aSlots[MSP_NODE_MEM_IN_SLOT_THUMB])) {
        MI_ERR();
        return MSP_ERROR_FAIL;
    }
    BUFMGR_FRAME* out = p->bOwnOutput ? new_frame(p, p->nOutFormat, p->aOut[0], p->aOut[1], 128)
                                      : packet_frame(p, set);
    BUFMGR_FRAME* thumb = out ? new_frame(p, MSP_NODE_IMG_MEM_IN_THUMB_FORMAT, MSP_NODE_IMG_MEM_IN_THUMB,
                                          MSP_NODE_IMG_MEM_IN_THUMB, 32)
                              : nullptr;
    if (!out || !thumb) {
        if (p->bOwnOutput) free_frame(p, out);
        MI_ERR();
        raise(h, set);
        return MSP_ERROR_FAIL;
    }
    VKMM_OSAL_TRACE_ERR(0x1, "A_ FD_offset pAibhInThumb = 0x%x\n", unsigned(uintptr_t(thumb->pPlane[0])));
    ISP_FRAME_REQUEST fr{};
    fr.interfaceInput = 1;
    fr.input = uint32_t(uintptr_t(in->pPlane[0]));
    fr.aLuma = uint32_t(uintptr_t(out->pPlane[0]));
    fr.aChroma = out->pPlane[1] != BUFMGR_NO_PLANE ? uint32_t(uintptr_t(out->pPlane[1])) : 0;
    fr.bLuma = uint32_t(uintptr_t(thumb->pPlane[0]));
    if (run_pass(p, &fr) != MSP_ERROR_NONE) {
        if (p->bOwnOutput) free_frame(p, out);
        free_frame(p, thumb);
        MI_ERR();
        raise(h, set);
        return MSP_ERROR_FAIL;
    }
    for (BUFMGR_FRAME* f : {out, thumb}) f->nTimeStamp[0] = in->nTimeStamp[0], f->nTimeStamp[1] = in->nTimeStamp[1];
    publish(p, set, MSP_NODE_MEM_IN_SLOT_OUTPUT, p->bOwnOutput ? UCWP_ENTRY_FRAME : UCWP_ENTRY_NOTHING, out);
    publish(p, set, MSP_NODE_MEM_IN_SLOT_THUMB, UCWP_ENTRY_FRAME, thumb);
    raise(h, set);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NODE_IMG_MEM_IN_ISS_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    return make(h, MSP_NODE_IMG_MEM_IN_SLOTS, i_config, i_process);
}
