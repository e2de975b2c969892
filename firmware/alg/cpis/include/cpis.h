// Command writers for the still-image coprocessor's iMX command memory.
// Commands are 16-bit words:
//   saturation limits: 0x9000, upper, upper, lower, lower (5 words);
//   block operation:   0xA000, input, coefficient and output addresses (two
//                      words each, low half first), then the thirteen
//                      geometry, format, operation and shift values (20 words);
//   end of programme:  0x8000.
// The block operation's values, in order: input width and lines (the input
// line pitch is its width), coefficient width and lines, output line pitch
// (in output elements) and lines, the computed block's width and lines, input
// format, output format, operation (0x111: input plus coefficient 0), right
// shift, output element step in bytes. Results are saturated to the limits
// and stored as bytes.
#pragma once
#include <stdint.h>

extern "C" {

#define CPIS_CMD_END 0x8000u
#define CPIS_CMD_CLIP 0x9000u
#define CPIS_CMD_BLOCKOP 0xA000u
#define CPIS_BLOCKOP_WORDS 20u

uint32_t CPIS_emitClipCmd(int32_t upper0, int32_t upper1, int32_t lower0, int32_t lower1, volatile uint16_t* cmd);
uint32_t CPIS_emitBlockOp(uint32_t in, uint32_t coef, uint32_t out, uint32_t inW, uint32_t inH, uint32_t coefW,
                          uint32_t coefH, uint32_t outPitch, uint32_t outH, uint32_t blkW, uint32_t blkH, uint32_t inFmt,
                          uint32_t outFmt, uint32_t op, uint32_t shift, uint32_t outStep, volatile uint16_t* cmd);
uint32_t CPIS_emitEndCmd(volatile uint16_t* cmd);

}  // extern "C"
