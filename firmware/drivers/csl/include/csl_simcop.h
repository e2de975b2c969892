// Register layer of the still-image coprocessor: unit objects filled by the
// open calls and set-up calls that write a unit's registers from a record,
// refusing fields that do not fit their registers. Only the bits each record
// names are written; the other bits of a register keep their values.
#pragma once
#include <stdint.h>

extern "C" {

typedef int32_t CSL_Status;
enum {
    CSL_SOK = 0,
    CSL_ESYS_OVFL = -4,
    CSL_ESYS_BADHANDLE = -5,
    CSL_ESYS_INVPARAMS = -6,
};

enum {
    CSL_ESYS_BADEVENT = -7,  // an interrupt event other than 0-2
    CSL_ESYS_BADCHAN = -9,   // a DMA channel above 7
};

#define CSL_SIMCOP_REGS 0x50020000u
#define CSL_SIMCOP_MEM 0x50021000u
#define CSL_LDC_REGS 0x50020100u
#define CSL_LDC_LUT 0x50027400u
#define CSL_SIMCOP_DMA_REGS 0x50020200u
#define CSL_VLCDJ_REGS 0x50020600u
#define CSL_ROT_REGS 0x50020700u
#define CSL_NSF_REGS 0x50020780u
#define CSL_DCT_REGS 0x50020800u
#define CSL_FD_REGS 0xAA10A000u

// Block identifiers of the unit objects.
enum {
    CSL_BLOCK_FD = 0,
    CSL_BLOCK_SIMCOP = 1,
    CSL_BLOCK_ROT = 2,
    CSL_BLOCK_DCT = 3,
    CSL_BLOCK_NSF = 4,
    CSL_BLOCK_LDC = 5,
    CSL_BLOCK_VLCD = 6,
    CSL_BLOCK_DMA = 9,
};

// A unit object, owned by its user and filled by the open call (the LDC's
// and the face-detect engine's by their providers): the open mode, the
// block, a word set to 0, the register base, the second base (the global
// block's buffer memory, the LDC's table memory) and the instance (0).
typedef struct CSL_UnitObj {
    uint8_t openMode;
    uint16_t blockId;
    uint32_t xio;
    uint32_t regs;
    uint32_t mem;
    uint8_t instance;
} CSL_UnitObj;
typedef CSL_UnitObj* CSL_UnitHandle;

// A negative instance opens instance 0; any other instance than 0 gives
// CSL_ESYS_OVFL.
CSL_Status CSL_simcopOpen(CSL_UnitObj* obj, int32_t instance, uint32_t openMode);
CSL_Status CSL_simcopDmaOpen(CSL_UnitObj* obj, int32_t instance, uint32_t openMode);
CSL_Status CSL_dctOpen(CSL_UnitObj* obj, int32_t instance, uint32_t openMode);
CSL_Status CSL_VlcdjOpen(CSL_UnitObj* obj, int32_t instance, uint32_t openMode);
CSL_Status CSL_rotOpen(CSL_UnitObj* obj, int32_t instance, uint32_t openMode);
CSL_Status CSL_nf2Open(CSL_UnitObj* obj, int32_t instance, uint32_t openMode);

// ---- global block and hardware sequencer --------------------------------------

typedef struct CSL_SimcopStepSetup {
    uint8_t present;
    // word 0 (step control) and word 1 (buffer switch), as the step's bits
    uint32_t ctrl;
    uint32_t bufSwitch;
    // word 2
    uint16_t ImxAStart;  // bits 0-12
    uint16_t ImxBStart;  // bits 16-28
    uint8_t ctrl2Bit15, ctrl2Bit31;
    // word 3 (iMX control): bits 0-2, 4-6, 8-9, 10-11
    uint32_t imxCtrl;
} CSL_SimcopStepSetup;

// The enable-set register of an interrupt line (0x28 + 16 line): events 0-7
// and 9-19 (bit n event n).
typedef struct CSL_SimcopIrqLine {
    uint16_t present;
    uint32_t enableSet;
} CSL_SimcopIrqLine;

typedef struct CSL_SimcopHwSetup {
    // system configuration (0x10): bits 4-5, bit 0
    uint8_t sysStandby, sysSoftReset;
    uint8_t reg1C;  // 0x1C bits 0-1
    // control (0x60)
    uint8_t ctrlBits0_3, ctrlBits4_5, ctrlBits6_7, ctrlBit8, hufMemCpu, quantMemCpu, imxMemCpu, ctrlBit14;
    uint8_t LdcRTagOfst, LdcRTagCnt, ctrlBits26_27, ctrlBit28;
    uint8_t clocks;  // 0x64 bits 0-7
    // sequencer control (0x68)
    uint8_t seqStart, seqBit1, seqBits2_3, seqBits4_6, BbmSyncChan, seqBit10, firstStep;
    uint16_t stepCount;
    CSL_SimcopIrqLine irq[4];
    CSL_SimcopStepSetup step[4];
    // The current step's group 0x70-0x7C, written when the enable is 1:
    // 0x70 bits 0-18, 0x74 bits 0-7, 11-22, 24-27, 0x78 as a step's switch
    // word, 0x7C bits 0-2, 4-6, 8-11.
    uint16_t curStepEnable;
    uint32_t curStep[4];
} CSL_SimcopHwSetup;

CSL_Status CSL_simcopHwSetup(CSL_UnitHandle h, const CSL_SimcopHwSetup* s);

// ---- coprocessor DMA ---------------------------------------------------------------

typedef struct CSL_SimcopDmaChan {
    uint16_t present;
    struct {
        struct { uint16_t IRQEnableSet; } FrameDone, BlockDone;
    } IRQConfig;
    uint8_t trigB;      // control bits 20-22
    uint8_t trigA;      // bits 17-19
    uint8_t chain;      // bits 12-16
    uint8_t bits7_8, bit6, direction /* bit 5 */, bit2, stop /* bit 1 */, enable /* bit 0 */;
    uint32_t SMemAddr;
    uint32_t SMemOfst;
    uint32_t BufAddr;
    uint32_t BufOfst;
    struct { uint16_t XNUM, YNUM; } ChanBlkSize;
    struct { uint16_t XCNT, YCNT; } Frame;
    struct { int16_t XSTEP, YSTEP; } ChanBlkStep;
} CSL_SimcopDmaChan;

typedef struct CSL_SimcopDmaSetup {
    uint8_t sysStandby, sysSoftReset;  // 0x10 bits 4-5, 0
    uint8_t reg18;                     // 0x18 bits 0-1
    uint8_t ctrlBits0_1;               // control 0x1C bits 0-1
    uint8_t ctrlBit3;
    uint8_t TagCnt;                    // bits 4-7
    uint16_t ctrlHigh;                 // bits 16-31
    CSL_SimcopDmaChan chan[8];
    uint8_t OCP_ERROR;  // the OCP-error enable of line 1
} CSL_SimcopDmaSetup;

CSL_Status CSL_simcopDmaHwSetup(CSL_UnitHandle h, const CSL_SimcopDmaSetup* s);
CSL_Status CSL_simcopDmaInit(CSL_UnitHandle h);

// Events of the DMA's interrupt lines.
enum { CSL_DMA_FRAME_DONE = 0, CSL_DMA_BLOCK_DONE = 1, CSL_DMA_OCP_ERROR = 2 };
// Writes bit 0 of `value` into the enable-set bit of `event` (channel `chan`;
// ignored for the OCP error) on interrupt line `line` (0 or 1).
CSL_Status _CSL_simcopDmaIRQEnableSet_Set(CSL_UnitHandle h, uint32_t line, uint32_t chan, uint32_t event, uint32_t value);

// Channel c's registers: DMA base + 0x80 + 0x30 c + offset.
#define CSL_DMA_CHAN(c) (0x80u + 0x30u * (c))
#define CSL_DMA_CTRL 0x00u
#define CSL_DMA_SADDR 0x04u
#define CSL_DMA_SOFST 0x08u
#define CSL_DMA_BOFST 0x0Cu
#define CSL_DMA_BADDR 0x10u
#define CSL_DMA_BSIZE 0x14u
#define CSL_DMA_FRAME 0x18u
#define CSL_DMA_CURBLK 0x20u
#define CSL_DMA_BSTEP 0x24u

// ---- entropy coder -----------------------------------------------------------------

typedef struct CSL_VlcdjSetup {
    uint8_t reg0;  // register 0 bits 0-7
    uint8_t mode;  // 0 encode, 1 decode
    uint8_t bit0, bit2, bit3, bit4;
    uint8_t nIntenErr, nRben, nClrrb;
    // encode fields
    uint8_t nEncColorFormat;  // reg 2 bits 0-1
    uint8_t nEncRsten, nEncRlocen;
    uint8_t nEncNmcus;
    uint16_t nEncDcpred[3];
    uint16_t pEncByteptr;
    uint8_t pEncBitptr;
    uint16_t pEncCbufStart, pEncCbufEnd;
    uint16_t nEncRstIntrvl, nEncRstPhase;
    uint8_t nEncRstInit, nEncRstInc;
    uint16_t pEncDct, pEncQmr, pEncVlctbl, pEncRstptr;
    uint32_t pEncBitstream;  // register 11
    // decode fields, written in decode mode: 0x40 format (bits 0-1),
    // restart handling (bit 2), MCUs per run - 1 (bits 8-13); 0x44 the DC
    // prediction of component 0 (bits 0-11), 0x48 those of 1 and 2 (0-11,
    // 16-27); 0x4C byte pointer (bits 0-11) and bit pointer (16-19);
    // 0x50 ring start and end; 0x54 pDecDct (0-13) and pDecQmr (16-24);
    // 0x58 control table; 0x5C/0x60 the four decode tables (0-11, 16-27).
    uint8_t nDecNmcus, pDecBitptr;
    uint16_t pDecCbufStart, pDecCbufEnd, pDecQmr, pDecDct, pDecCtrltbl;
    uint16_t pDecDcdtbl[4];
    uint8_t nDecFormat, nDecRsten;
    uint16_t nDecDcpred[3];
    uint16_t pDecByteptr;
} CSL_VlcdjSetup;

// Decode registers of the entropy coder (offsets from its base).
#define CSL_VLCD_DEC_CTRL 0x40u
#define CSL_VLCD_DEC_DCPRED0 0x44u
#define CSL_VLCD_DEC_DCPRED12 0x48u
#define CSL_VLCD_DEC_PTR 0x4Cu
#define CSL_VLCD_DEC_CBUF 0x50u
#define CSL_VLCD_DEC_QMR 0x54u
#define CSL_VLCD_DEC_CTRLTBL 0x58u
#define CSL_VLCD_DEC_DCDTBL01 0x5Cu
#define CSL_VLCD_DEC_DCDTBL23 0x60u
#define CSL_VLCD_DEC_STATUS 0x64u  // bit 0: the decoder stopped on an error

CSL_Status CSL_VlcdjHwSetup(CSL_UnitHandle h, const CSL_VlcdjSetup* s);

// ---- DCT and rotation units --------------------------------------------------------------

// Fields in record order; 0x0C takes the low 8 bits of srcPos in bits 5-12,
// 0x10 the low 10 bits of dstPos in bits 4-13.
typedef struct CSL_DctSetup {
    uint8_t reg04Bit0;
    uint8_t bit5, bit4;
    uint8_t nMcus;        // 0x08 bits 8-13: MCUs per run - 1
    uint8_t direction;    // bit 0: 0 forward
    uint8_t colorFormat;  // bits 1-2
    uint32_t srcPos, dstPos;
    uint8_t bit3;
} CSL_DctSetup;
CSL_Status CSL_dctHwSetup(CSL_UnitHandle h, const CSL_DctSetup* s);

// Fields in record order.
typedef struct CSL_RotSetup {
    uint8_t reg04Bit0;
    uint8_t bit9, bit8;
    uint8_t rotation;  // 0x08 bits 0-2: 1 90, 2 180, 3 270
    uint8_t format;    // bits 4-6: 4 4:2:0, 3 4:2:2
    uint8_t nMcus;     // bits 12-15
    uint16_t width, height;  // 0x0C bits 0-11, 16-27
    uint16_t srcLuma, srcPitch;  // 0x10 (14 bits), 0x14
    uint16_t srcChroma;          // 0x20 (14 bits, format 4 only)
    uint16_t dstLuma, dstPitch;  // 0x18 (14 bits), 0x1C
    uint16_t dstChroma;          // 0x24 (14 bits, format 4 only)
} CSL_RotSetup;
CSL_Status CSL_rotHwSetup(CSL_UnitHandle h, const CSL_RotSetup* s);

}  // extern "C"
