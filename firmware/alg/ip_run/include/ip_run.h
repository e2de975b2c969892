// The coprocessor run-time: an algorithm describes one block-pipelined pass
// over a frame (its buffers, engines and pipeline stages) in an algorithm
// record, registers it once, and then has frames run by the task "IP_RUN",
// being called back in that task when each frame is done.
#pragma once
#include <stdint.h>

#include "csl_simcop.h"

extern "C" {

enum { IP_RUN_SOK = 0, IP_RUN_EFAIL = -1, IP_RUN_INVPARAMS = -3 };

// Stage types.
enum {
    IP_RUN_IMXA = 1,
    IP_RUN_IMXB = 2,
    IP_RUN_NSF = 4,
    IP_RUN_LDC = 8,
    IP_RUN_DMA_GROUP0 = 0x100,  // group n: 0x100 << n
};

// Enable flags.
enum {
    IP_RUN_EN_SIMCOP = 0,
    IP_RUN_EN_DMA = 1,
    IP_RUN_EN_IMXA = 2,
    IP_RUN_EN_IMXB = 3,
    IP_RUN_EN_NSF = 4,
    IP_RUN_EN_LDC = 5,
    IP_RUN_EN_OTHER = 6,
};

typedef struct IP_RUN_BufDesc {
    uint32_t Addr;
    uint32_t SMemOfst;
    uint16_t BlkStepX;
    uint16_t BlkStepY;
    uint32_t BufAddr;
    uint32_t BufOfst;
    uint16_t BlkW;
    uint16_t BlkH;
    uint16_t PassFlag;
} IP_RUN_BufDesc;

typedef struct IP_RUN_Stage {
    uint16_t Type;
    uint16_t Step;
    uint16_t BufMask[4];
} IP_RUN_Stage;

typedef struct IP_RUN_LdcParams {
    uint8_t dataFormat, bayerFormat;
    uint16_t frameHeight, frameWidth;
    uint16_t initY, initX;
    uint16_t unused0;
    const uint16_t* table;
    uint8_t pixelPad, unused1;
    uint16_t lensV0, lensH0;
    uint16_t unused2;
    uint32_t frameReadBase;
    uint32_t unused3;
    uint16_t obw, obh;
    uint8_t mapEnable;
    uint8_t unused4[5];
    uint16_t readOffset;
    uint16_t unused5;
    uint16_t kvL, khR, kvU, khL;
    uint8_t rth, t, yintType, initColor;
    int16_t affine[6];
    uint16_t unused6;
} IP_RUN_LdcParams;

typedef struct IP_RUN_NsfParams {
    uint8_t formatFlag, option1Flag, option2Flag, unused0;
    uint16_t lastPassBlkW;
    uint16_t blkW, blkH;
    uint8_t copied, option1Value, option2Value, unused1;
    uint8_t tableFlag[3], unused2[3];
    const uint16_t* table[4];
} IP_RUN_NsfParams;

typedef struct IP_RUN_AppHandle {
    CSL_UnitObj* pSimcopObj;
    CSL_UnitObj* pSimcopDmaObj;
    CSL_UnitObj* pImxAObj;
    CSL_UnitObj* pImxBObj;
    CSL_UnitObj* pNsfObj;
    CSL_UnitObj* pLdcObj;
} IP_RUN_AppHandle;

// The status word of the record's last frame: 0, or what went wrong before
// the frame could run (its callback still comes).
enum {
    IP_RUN_FRAME_OK = 0,
    IP_RUN_FRAME_NOHANDLER = 1,  // no handler record could be allocated
    IP_RUN_FRAME_IRQ = 2,        // registering or enabling event 14 failed
};

typedef struct IP_RUN_AlgoObj {
    IP_RUN_BufDesc InBuf[8];
    uint16_t NumInBufs;
    uint16_t InDmaStage;
    IP_RUN_BufDesc OutBuf[8];
    uint16_t NumOutBufs;
    uint16_t OutDmaStage;
    IP_RUN_LdcParams* pLdcParams;
    IP_RUN_NsfParams* pNsfParams;
    uint16_t FrameYCnt;
    uint16_t FrameXCnt;
    uint8_t ChainedPass;
    uint16_t PassMode;
    uint32_t ImxAProg[4];
    uint32_t ImxBProg[4];
    uint16_t LdcSyncSel;
    uint16_t NsfSyncSel;
    IP_RUN_Stage* pStages;
    uint8_t* pModuleEnable;
    IP_RUN_AppHandle* hApp;
    // filled by the run-time
    uint16_t PipeDepth;
    uint16_t CyclePeriod;
    uint16_t DrainSteps;
    uint16_t PassSides;
    uint16_t PassShift;
    uint8_t NumPipeSteps;
    uint32_t UpStepRegs[16], FullStepRegs[16], DownStepRegs[16];
    uint32_t UpSeqCtrl, FullSeqCtrl, DownSeqCtrl;
    CSL_SimcopHwSetup SimcopSetup;
    void (*pfnCallback)(void);
    volatile uint32_t FrameStatus;
} IP_RUN_AlgoObj;

// A run record with its five sub-blocks (LDC and NSF parameters, eight
// stages, eight module enables, the application handle), all zeroed. The
// record goes into *out even when a sub-block could not be allocated
// (false), so that IP_RUN_FreeAlgoObj frees what was made.
bool IP_RUN_AllocAlgoObj(IP_RUN_AlgoObj** out);
// Frees a record and its sub-blocks (null: nothing).
void IP_RUN_FreeAlgoObj(IP_RUN_AlgoObj* r);

int32_t IP_Run_Init(void);
int32_t IP_Run_Deinit(void);
int32_t IP_RUN_Get_Enabled_Modules(IP_RUN_AlgoObj* handle);
int32_t IP_RUN_RegisterAlgo(IP_RUN_AlgoObj* handle);
int32_t IP_Run_Start(IP_RUN_AlgoObj* handle);
int32_t IP_RUN_UnRegisterAlgo(IP_RUN_AlgoObj* handle);
int32_t IP_RUN_Change_OCPTags(uint32_t count, IP_RUN_AlgoObj* handle);

// ---- sequencer programmes ---------------------------------------------------------------

typedef struct IP_RUN_HwSeqStep {
    uint16_t valid;
    uint8_t DmaTrig, LdcStart, NsfStart, ImxAStartEn, ImxBStartEn;
    uint8_t DmaOfst, LdcOfst, NsfOfst, ImxAOfst, ImxBOfst;
    uint8_t BufSwitch[8];
    uint8_t ImxASwitch, ImxBSwitch;
    uint16_t ImxAStart, ImxBStart;
    uint8_t NextStep;
} IP_RUN_HwSeqStep;

typedef struct IP_RUN_HwseqCtrl {
    uint16_t stepCount;
    uint8_t startStep, start, flag;
    IP_RUN_HwSeqStep step[4];
} IP_RUN_HwseqCtrl;

int32_t IP_RUN_HWSEQ_REG_CONFIG(IP_RUN_AlgoObj* handle);
int32_t IP_RUN_Pipe_Up(IP_RUN_HwseqCtrl* pHwseqCtrl, IP_RUN_AlgoObj* handle);
int32_t IP_RUN_Pipe_Full(IP_RUN_HwseqCtrl* pHwseqCtrl, IP_RUN_AlgoObj* handle);
int32_t IP_RUN_Pipe_Down(IP_RUN_HwseqCtrl* pHwseqCtrl, IP_RUN_AlgoObj* handle);
int32_t IP_RUN_Set_Buffers(CSL_SimcopHwSetup* setup, IP_RUN_AlgoObj* handle);
int32_t IP_RUN_simcopSetup(const IP_RUN_HwseqCtrl* setup, IP_RUN_AlgoObj* handle);

// 1 while the task "IP_RUN" exists.
uint32_t IP_RUN_TaskAlive(void);

// The interrupt manager's entries the task uses for event 14 (the
// coprocessor's by default; a test may put its own in).
typedef struct ISS_IRQ_HandlerRecord ISS_IRQ_HandlerRecord;
typedef struct IP_RUN_IrqOps {
    int32_t (*registerHandler)(uint32_t event, ISS_IRQ_HandlerRecord* rec);
    int32_t (*unregisterHandler)(uint32_t event, ISS_IRQ_HandlerRecord* rec);
    int32_t (*enableEvent)(uint32_t event);
    int32_t (*disableEvent)(uint32_t event);
} IP_RUN_IrqOps;
extern IP_RUN_IrqOps IP_RUN_Irq;

}  // extern "C"
