// The generator's white-balance step.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/kgen/src/kg_awb"
#include <string.h>

#include "cam3a_manager.h"
#include "kgen_trace.h"
#include "kgenerator.h"

extern "C" {

void kg_awb_input(const KgenContext* g, const KgenInput* in, AwbInput* a) {
    memset(a, 0, sizeof *a);
    a->statistics = g->stats.buffer;
    a->hCount = g->stats.hCount;
    a->vCount = g->stats.vCount;
    a->pixelsPerPaxel = g->stats.pixelsPerPaxel;
    // The white balance weighs its illuminants by the scene's luminance,
    // the statistics' level over the exposure they were taken with. A frame
    // that brings no statistics of its own (the capture frame) is balanced
    // on the kept ones, so with their exposure and gain, not its own.
    const bool kept = g->stats.buffer != 0;
    a->exposureLevel = int32_t(kept ? g->statsExposure : in->exposureTime);
    a->exposureOffset = int32_t(int16_t(kept ? g->statsGain : in->analogGain));
    a->word11 = 273;
    const uint8_t flag = g->generic.general[CAM3A_GENERAL_AWB_FACES];
    a->facePriority = flag;
    if (in->facesPresent && flag) {
        const uint32_t n = in->faces.count < AWB_INPUT_FACES ? in->faces.count : AWB_INPUT_FACES;
        memcpy(a->faces, in->faces.rects, n * sizeof a->faces[0]);
        a->faceCount = n;
        a->facesPresent = 1;
    }
}

void kg_awb_output(const AwbOutput* o, KgenOutput* out) {
    if (!o->valid) return;
    KgenWbGains& wb = out->isp.wb;
    wb.valid = 1;
    wb.digitalGain = uint16_t(o->overallGain);
    wb.gains[0] = o->gainR;
    wb.gains[1] = o->gainGr;
    wb.gains[2] = o->gainGb;
    wb.gains[3] = o->gainB;
    for (int k = 0; k < 4; ++k) wb.offsets[k] = int16_t(o->offsets[k]);
    out->wbExtra = {1, o->temperature};
}

int32_t kg_awb_process(KgenContext* g, const KgenInput* in, KgenOutput* out) {
    if (!g || !g->awb.handle || !in || !out) {
        KGEN_NULL();
        return -1;
    }
    memset(&g->awbInput, 0, sizeof g->awbInput);
    memset(&g->awbOutput, 0, sizeof g->awbOutput);
    Cam3ABalancePlugin& p = g->awb;
    if (!p.entries.control || p.entries.control(p.handle, &g->awbConfig) != 0) {
        KGEN_ERR("KGEN :: awb :: awb failed");
        return -1;
    }
    kg_awb_input(g, in, &g->awbInput);
    if (!p.entries.process || p.entries.process(p.handle, &g->awbInput, &g->awbOutput) != 0) return -1;
    kg_awb_output(&g->awbOutput, out);
    return 0;
}

}  // extern "C"
