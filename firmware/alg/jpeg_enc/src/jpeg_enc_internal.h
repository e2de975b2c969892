// Helpers shared by the encoder core's sources.
#pragma once
#include <stdint.h>

#include "hw_access.h"
#include "jpeg_enc_core.h"
#include "vkmm_osal_trace.h"

#define JPEG_ERR(text) \
    VKMM_OSAL_TraceLevelError(0x100, "[ERR=%u] %s:[%d]:ERROR: in %s [%s] :: %d \n\r\n", unsigned(VKMM_OSAL_TraceCounter), \
                              __FILE__, __LINE__, __func__, text, __LINE__)

namespace jpeg_enc {

// Value bits outside the mask are dropped, so a negative step can be passed without masking it
// first.
inline void rmw(uint32_t addr, uint32_t mask, uint32_t value) {
    hw_write32(addr, (hw_read32(addr) & ~mask) | (value & mask));
}
inline uint32_t chan(const JPEG_ENC_PARAMS* p, uint32_t c, uint32_t off) {
    return p->SimcopDmahndl->regs + CSL_DMA_CHAN(c) + off;
}
// A slice keeps its runs along the width even when it is turned.
inline bool rotated_axis(const JPEG_ENC_PARAMS* p) {
    return !p->bSliceMode && (p->nRotation == 90 || p->nRotation == 270);
}
// Runs on the run axis of a full line.
inline uint32_t main_runs(const JPEG_ENC_PARAMS* p) {
    // The division drops the leftover MCUs, which belong to the remainder run: 45 MCUs at 20 per
    // run give 2.
    uint32_t axis = rotated_axis(p) ? p->nHeightMcus : p->nWidthMcus;
    return p->nMcusPerRun ? axis / p->nMcusPerRun : 0;
}
void reposition_for_remainder(JPEG_ENC_PARAMS* p);
void point_top_row(JPEG_ENC_PARAMS* p, bool shiftSource);
inline int32_t sext(uint32_t v, unsigned bits) {
    // Flipping the sign bit and subtracting it extends the sign: 0x7FF0 in 15 bits becomes 0x3FF0
    // - 0x4000 = -16.
    uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1u;
    return int32_t(v ^ m) - int32_t(m);
}

}  // namespace jpeg_enc
