// Command words of the coprocessor's two iMX engines: 16-bit words written
// into a command memory (iMX A from 0x50026000, iMX B from 0x50024000).
//
// An operation on three two-dimensional operands A, B and C with up to four
// loop levels is 7 + nA + nB + nC words:
//   word 0: bits 0-1, 2-3, 4-5 the format codes of C, B and A; bits 6, 7, 8
//           bit 0 of the type bytes of C, B and A; bit 9 the mode flag; bits
//           10-11 the unit; bits 12-14 the opcode's bits 0-2;
//   word 1: bit 0 the shift's high bit; bit 1 the opcode's high bit; bits
//           2-6 the shift; bits 7-9, 10-12, 13-15 the loop words of C, B, A;
//   word 2: loop count 3 (bits 8-15) and 2 (0-7); word 3: counts 1 and 0;
//   words 4-6: the operands' encoded addresses (low 14 bits; bit 15 for the
//           coefficient memory, addresses from 0x50030000; + 0x4000 for the
//           type bytes 1 and 0x12; + 1 with the operand's offset flag);
//   then the loop words of A, B and C: word k (k = 1-3) tag k x 8192 plus
//   the low 13 bits of increment k, word 4 increment 4 alone.
// Fixed commands: limits 0xC000 (0xC001 in the recorded form when both
// thresholds are non-negative), upper threshold, its replacement, lower
// threshold, its replacement; lane mask 0x9820 and 0x8000 + the mask's
// address; end of programme 0x8000.
// Every writer returns the number of words written.
#pragma once
#include <stdint.h>

extern "C" {

#define CPIS_CMD_END 0x8000u
#define CPIS_CMD_LIMITS 0xC000u
#define CPIS_CMD_LANEMASK 0x9820u
#define CPIS_IMXA_CMD 0x50026000u
#define CPIS_IMXB_CMD 0x50024000u
#define CPIS_COEF_BASE 0x50030000u

uint32_t CPIS_encodeCommand(uint32_t mode, uint32_t opcode, uint32_t count3, uint32_t count2, uint32_t count1,
                            uint32_t count0, uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t ai1, int32_t ai2,
                            int32_t ai3, int32_t ai4, uint32_t at1, uint32_t at2, uint32_t at3, int32_t bi1, int32_t bi2,
                            int32_t bi3, int32_t bi4, uint32_t bt1, uint32_t bt2, uint32_t bt3, int32_t ci1, int32_t ci2,
                            int32_t ci3, int32_t ci4, uint32_t ct1, uint32_t ct2, uint32_t ct3, uint32_t formatA,
                            uint32_t formatB, uint32_t formatC, uint32_t typeA, uint32_t typeB, uint32_t typeC,
                            uint32_t unit, uint32_t shift, uint32_t unused, volatile uint16_t* out, uint32_t offsetA,
                            uint32_t offsetB, uint32_t offsetC);
// The same without the offset flags (all 0).
uint32_t CPIS_emitCommand(uint32_t mode, uint32_t opcode, uint32_t count3, uint32_t count2, uint32_t count1,
                          uint32_t count0, uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t ai1, int32_t ai2,
                          int32_t ai3, int32_t ai4, uint32_t at1, uint32_t at2, uint32_t at3, int32_t bi1, int32_t bi2,
                          int32_t bi3, int32_t bi4, uint32_t bt1, uint32_t bt2, uint32_t bt3, int32_t ci1, int32_t ci2,
                          int32_t ci3, int32_t ci4, uint32_t ct1, uint32_t ct2, uint32_t ct3, uint32_t formatA,
                          uint32_t formatB, uint32_t formatC, uint32_t typeA, uint32_t typeB, uint32_t typeC,
                          uint32_t unit, uint32_t shift, uint32_t unused, volatile uint16_t* out);

// Operand types: bits 0-3 the element size in bytes, bit 8 one byte more
// between elements. Line offsets, widths and heights are in elements.
uint32_t CPIS_emitBlockOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t lineA, int32_t rowsA, int32_t lineB,
                          int32_t rowsB, int32_t lineC, int32_t rowsC, int32_t width, int32_t height, uint32_t typeA,
                          uint32_t typeB, uint32_t typeC, uint32_t shift, uint32_t opcode, volatile uint16_t* out);
uint32_t CPIS_emitPointOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t lineA, int32_t rowsA, int32_t lineB,
                          int32_t rowsB, int32_t lineC, int32_t rowsC, int32_t width, int32_t height, uint32_t typeA,
                          uint32_t typeB, uint32_t typeC, uint32_t shift, uint32_t opcode, volatile uint16_t* out);
// 0 (nothing written) for 3 lanes; more than 4 lanes work as 4.
uint32_t CPIS_emitTableLookup(uint32_t addrA, uint32_t table, uint32_t addrC, int32_t lineA, int32_t rowsA,
                              int32_t lineB, int32_t lanes, int32_t rowPairs, int32_t lineC, int32_t rowsC, int32_t width,
                              int32_t height, uint32_t typeA, uint32_t typeB, uint32_t typeC, uint32_t shift,
                              volatile uint16_t* out);
uint32_t CPIS_emitClipCmd(int32_t upper1, int32_t upper2, int32_t lower1, int32_t lower2, volatile uint16_t* out);
uint32_t CPIS_emitEndCmd(volatile uint16_t* out);

// ---- the command library's own writers ------------------------------------------------

// The limits in force in the programme being built: word 0 (0xC000 or
// 0xC001) and the four values.
typedef struct CPIS_CLIP {
    int32_t word[5];
} CPIS_CLIP;
uint32_t CPIS_setClip(int32_t upper, int32_t upperValue, int32_t lower, int32_t lowerValue, volatile uint16_t* out);
void CPIS_getClip(CPIS_CLIP* copy);
uint32_t CPIS_restoreClip(const CPIS_CLIP* copy, volatile uint16_t* out);

typedef struct CPIS_OPERAND {
    uint32_t addr;
    uint32_t offset;
    int32_t inc[4];
    uint32_t tag[3];
} CPIS_OPERAND;

typedef struct CPIS_CMD_DESC {
    uint32_t mode;
    uint32_t opcode;
    uint32_t count[4];  // loop counts 3, 2, 1, 0
    CPIS_OPERAND op[3];  // A, B, C
    uint32_t format[3];
    uint32_t type[3];
    uint32_t unit;
    uint32_t shift;      // 5 bits
    uint32_t shiftHigh;  // word 1 bit 0
    volatile uint16_t* out;
} CPIS_CMD_DESC;

// Formats 4, 4, 4, types 2, 2, 2, unit 3, everything else 0.
void CPIS_initDescriptor(CPIS_CMD_DESC* desc);
uint32_t CPIS_encodeDescriptor(const CPIS_CMD_DESC* desc);

uint32_t CPIS_emitMaskedBlockOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, uint32_t maskAddr, int32_t lineA,
                                int32_t rowsA, int32_t lineB, int32_t rowsB, int32_t lineC, int32_t rowsC, int32_t width,
                                int32_t height, uint32_t typeA, uint32_t typeB, uint32_t typeC, uint32_t shift,
                                uint32_t opcode, volatile uint16_t* out);
uint32_t CPIS_emitSplitOp(uint32_t src, uint32_t addrB1, uint32_t addrB2, uint32_t dstEven, uint32_t dstOdd,
                          int32_t lineSrc, int32_t lineEven, int32_t lineOdd, int32_t width, int32_t height,
                          uint32_t type, uint32_t shift, uint32_t opcode, volatile uint16_t* out);
uint32_t CPIS_emitMergeOp(uint32_t srcEven, uint32_t srcOdd, uint32_t addrB1, uint32_t addrB2, uint32_t dst,
                          int32_t lineEven, int32_t lineOdd, int32_t lineDst, int32_t width, int32_t height,
                          uint32_t type, uint32_t shift, uint32_t opcode, volatile uint16_t* out);
uint32_t CPIS_emitMatrixOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, uint32_t unused1, uint32_t unused2,
                           int32_t m1, uint32_t unused3, uint32_t unused4, int32_t m0, int32_t width, int32_t rows,
                           int32_t planeA, int32_t lineA, int32_t planeC, int32_t lineC, uint32_t typeA, uint32_t typeB,
                           uint32_t typeC, uint32_t shift, volatile uint16_t* out);

}  // extern "C"
