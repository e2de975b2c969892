// The iMX command writers (see cpis.h). The command memory is written a
// 16-bit word at a time through the bus.
#include "cpis.h"

#include "hw_access.h"

namespace {
void put(volatile uint16_t* cmd, uint32_t i, uint32_t v) {
    hw_write16(uint32_t(uintptr_t(cmd)) + 2 * i, uint16_t(v));
}
}  // namespace

extern "C" {

uint32_t CPIS_emitClipCmd(int32_t upper0, int32_t upper1, int32_t lower0, int32_t lower1, volatile uint16_t* cmd) {
    put(cmd, 0, CPIS_CMD_CLIP);
    put(cmd, 1, uint32_t(upper0));
    put(cmd, 2, uint32_t(upper1));
    put(cmd, 3, uint32_t(lower0));
    put(cmd, 4, uint32_t(lower1));
    return 5;
}

uint32_t CPIS_emitBlockOp(uint32_t in, uint32_t coef, uint32_t out, uint32_t inW, uint32_t inH, uint32_t coefW,
                          uint32_t coefH, uint32_t outPitch, uint32_t outH, uint32_t blkW, uint32_t blkH, uint32_t inFmt,
                          uint32_t outFmt, uint32_t op, uint32_t shift, uint32_t outStep, volatile uint16_t* cmd) {
    const uint32_t v[19] = {CPIS_CMD_BLOCKOP, in & 0xFFFFu, in >> 16, coef & 0xFFFFu, coef >> 16, out & 0xFFFFu,
                            out >> 16, inW, inH, coefW, coefH, outPitch, outH, blkW, blkH, inFmt, outFmt, op, shift};
    for (uint32_t i = 0; i < 19; ++i) put(cmd, i, v[i]);
    put(cmd, 19, outStep);
    return CPIS_BLOCKOP_WORDS;
}

uint32_t CPIS_emitEndCmd(volatile uint16_t* cmd) {
    put(cmd, 0, CPIS_CMD_END);
    return 1;
}

}  // extern "C"
