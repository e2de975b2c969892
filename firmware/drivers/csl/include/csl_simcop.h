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
//
// One field per register field, in the order the set-up writes them; the
// comment gives the register and its bits. Values wider than their field
// are cut to its width (except the checked ones).

// The enable-set register of an interrupt line (0x28 + 16 line), one flag
// per event (bit n is event n).
typedef struct CSL_SimcopIrqLine {
    uint16_t enable;  // 1: write the line's register
    uint8_t Ev19, Ev0, Ev18, Ev9, Ev1, Ev4, Ev7, Ev2, Ev3, Ev5, Ev6, Ev10, Ev11, Ev12, Ev13, Ev14, Ev17, Ev16, Ev15;
} CSL_SimcopIrqLine;

// A sequencer step: words 0x80 (control), 0x84 (buffer switch), 0x88 (iMX
// starts) and 0x8C (iMX control) + 16 s.
typedef struct CSL_SimcopHwSeqStep {
    uint16_t enable;      // 1: program the step
    uint8_t Flag31;       // 0x80 bit 31
    uint8_t DmaTrig;      // 0x80 bits 5-7: the DMA trigger code
    uint8_t RotStart;     // 0x80 bit 4
    uint8_t LdcStart;     // 0x80 bits 0-1 (bit 1 is then DctStart's)
    uint8_t NsfStart;     // 0x80 bit 3
    uint8_t DctStart;     // 0x80 bit 1
    uint8_t VlcdStart;    // 0x80 bit 2
    uint8_t ImxAStartEn;  // 0x88 bit 15
    uint8_t ImxBStartEn;  // 0x88 bit 31
    uint8_t DmaOfst;      // 0x80 bits 28-30: the DMA's first image buffer
    uint8_t LdcOfst;      // 0x8C bits 8-9
    uint8_t NsfOfst;      // 0x8C bits 10-11
    uint8_t RotAOfst;     // 0x80 bits 24-25: the rotation's input
    uint8_t RotBOfst;     // 0x80 bits 26-27: its output
    uint8_t DctSOfst;     // 0x80 bits 18-19: the DCT's pixel buffer
    uint8_t DctFOfst;     // 0x80 bits 20-22: its coefficient buffer
    uint8_t VlcdOfst;     // 0x80 bits 15-17: the entropy coder's buffer
    uint8_t ImxAOfst;     // 0x80 bits 11-12
    uint8_t ImxBOfst;     // 0x80 bits 13-14
    uint8_t BufSwitch[8]; // 0x84: owner of image buffer b, bits 4b-4b+2 (b 0-5), 4 bits at 24 and 28 (6, 7)
    uint8_t ImxASwitch;   // 0x8C bits 0-2
    uint8_t ImxBSwitch;   // 0x8C bits 4-6
    uint16_t ImxAStart;   // 0x88 bits 0-12, at most 8191
    uint16_t ImxBStart;   // 0x88 bits 16-28, at most 8191
    uint8_t NextStep;     // 0x80 bits 9-10
} CSL_SimcopHwSeqStep;

// The sequencer control (0x68) and its four steps.
typedef struct CSL_SimcopHwseqCtrl {
    uint16_t StepCount;  // bits 16-31
    uint8_t StartStep;   // bits 11-12
    uint8_t Start;       // bit 0: launches
    uint8_t Abort;       // bit 1
    CSL_SimcopHwSeqStep HwSeqStep[4];
} CSL_SimcopHwseqCtrl;

// The current step's group (0x70-0x7C), written when the enable is 1.
typedef struct CSL_SimcopCurStep {
    uint16_t enable;
    // 0x70
    uint8_t Bit9, Bit10, Bit11, Bit12, Bit13, Bit14, Bit15, Bit16;
    uint8_t ImxACoefCpu;  // bit 17: iMX A's coefficient memory open to the processor
    uint8_t ImxBCoefCpu;  // bit 18: iMX B's
    uint8_t Bit8, Bit5, Bit6, Bit7, Bit3, Bit4, Bit2, Bit0, Bit1;
    uint8_t LdcOfst, NsfOfst;  // 0x7C bits 8-9, 10-11
    // 0x74, as a step's control word
    uint8_t RotAOfst, RotBOfst, DctSOfst, DctFOfst, VlcdOfst, ImxAOfst, ImxBOfst;  // 24-25, 26-27, 18-19, 20-22, 15-17, 11-12, 13-14
    uint8_t BufSwitch[8];                 // 0x78, as a step's switch word
    uint8_t ImxASwitch, ImxBSwitch;       // 0x7C bits 0-2, 4-6
    uint8_t DmaTrig, LdcStart, NsfStart, RotStart, DctStart, VlcdStart;  // 0x74 bits 5-7, 0, 3, 4, 1, 2
} CSL_SimcopCurStep;

typedef struct CSL_SimcopHwSetup {
    // system configuration (0x10)
    uint8_t StandbyMode;  // bits 4-5
    uint8_t SoftReset;    // bit 0
    // control (0x60)
    uint8_t CtrlBit0, CtrlBit1, CtrlBit2, CtrlBit3;
    CSL_SimcopIrqLine IrqLine[4];
    uint8_t Reg1C;  // 0x1C bits 0-1
    // control (0x60), the rest
    uint8_t CtrlBit28;       // bit 28
    uint8_t CtrlBits26_27;   // bits 26-27
    struct {
        uint8_t LdcRTagCnt;   // bits 21-24, at most 15
        uint8_t LdcRTagOfst;  // bits 16-19, at most 15
    } LdcCtrl;
    uint8_t LdcEnable;    // bit 8
    uint8_t LdcSync;      // bits 6-7
    uint8_t NsfSync;      // bits 4-5
    uint8_t QuantMemCpu;  // bit 10: the quantiser memory closed to the processor
    uint8_t HuffMemCpu;   // bit 11: the Huffman memory
    uint8_t ImxAMem;      // bits 12-13: iMX A's command and coefficient memories
    uint8_t ImxBMem;      // bit 14: iMX B's coefficient memory
    // unit clocks (0x64)
    uint8_t DmaClk, LdcClk, NsfClk, RotClk, DctClk, VlcdClk, ImxAClk, ImxBClk;  // bits 0, 1, 4, 7, 2, 3, 5, 6
    CSL_SimcopHwseqCtrl HwseqCtrl;
    CSL_SimcopCurStep CurStep;
    uint8_t SeqBit10;  // 0x68 bit 10
    struct {
        uint8_t BbmSyncChan;  // 0x68 bits 8-9, at most 3
        uint8_t BbmBits4_6;   // bits 4-6
        uint8_t BbmBits2_3;   // bits 2-3
    } BbmCtrl;
} CSL_SimcopHwSetup;

CSL_Status CSL_simcopHwSetup(CSL_UnitHandle h, const CSL_SimcopHwSetup* s);

// The fields of a step whose programme is kept as its four register words
// (callers that also write the words straight into a running sequencer):
// marks the step enabled.
void CSL_simcopStepFromWords(const uint32_t w[4], CSL_SimcopHwSeqStep* step);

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
