// The JPEG encoder core: drives the still-image coprocessor (global block
// and sequencer, DMA, DCT, entropy coder, rotation unit) to code one raw
// picture into a baseline entropy-coded segment. The provider fills the
// parameter record; its task calls init once, then per picture acquire,
// config (stage 0), run, the sequential step after every sequence-done
// event until the completion event, release; deinit at the end.
#pragma once
#include <stdint.h>

#include "csl_simcop.h"
#include "msp.h"
#include "resource_manager.h"

extern "C" {

enum {
    JPEG_ENC_SOK = 1,
    JPEG_ENC_EFAIL = -1,
    JPEG_ENC_EINVAL = -3,
    JPEG_ENC_ENOMEM = -5,
    JPEG_ENC_ERM = 770,
};

// Events posted to the task's event object.
#define JPEG_ENC_EVT_SEQ_DONE 0x4000u
#define JPEG_ENC_EVT_COMPLETE 0x40000u

typedef struct JPEG_ENC_PARAMS {
    uint32_t nPaddedWidth;
    uint32_t nPaddedHeight;
    uint32_t nStride;
    uint32_t nWidth;
    uint32_t nHeight;
    uint8_t nHeaderType;
    uint8_t nImageFormat;  // 0 4:2:0 two planes, 1 4:2:2 packed
    uint8_t nQualityFactor;
    uint8_t QuantTable[128];
    const void* pHuffmanTable;
    uint16_t nRotation;
    uint32_t pInput;
    uint16_t QuantReciprocal[128];
    uint32_t pOutput;
    uint32_t pMcuTablePhys;
    uint32_t* pMcuTable;
    uint32_t nCodedSize;
    uint32_t nOutputLimit;
    uint8_t nPipelineStage;
    uint16_t nMcusPerRun;
    uint16_t nRestartPhase;
    uint8_t bSliceMode;
    uint32_t nWidthMcus;
    uint32_t nHeightMcus;
    uint32_t nRowIndex;
    uint16_t nRowCount;
    uint32_t nSliceLines;
    uint32_t nLinesPerBuffer;
    uint16_t bRemainderRun;
    uint32_t nRemainderMcus;
    uint16_t bContinuous;
    uint16_t bRestartEnable;
    uint32_t nRestartInterval;
    void* pGatherList;
    uint32_t SeqCache[5][17];
    uint32_t DmaCache[32];
    uint32_t RotCache[2][6];
    uint32_t nSliceParam;
    CSL_UnitObj* Simcophndl;
    CSL_UnitObj* Dcthndl;
    CSL_UnitObj* SimcopDmahndl;
    CSL_UnitObj* Vlcdhndl;
    CSL_UnitObj* Rothndl;
    RM_ResourceHandle* hResSimcop;
    RM_ResourceHandle* hResDct;
    RM_ResourceHandle* hResDma;
    RM_ResourceHandle* hResVlcd;
    RM_ResourceHandle* hResRot;
    RM_ResourceStatus ResStatus[5];
    const uint32_t* pStepOffsets;
} JPEG_ENC_PARAMS;

// Padding lines below the picture in its padded buffer (`chroma` asks for
// 4:2:0 chroma lines).
static inline uint32_t JPEG_PadLines(const JPEG_ENC_PARAMS* p, int chroma) {
    if (!p->nHeight || p->nHeight >= p->nPaddedHeight) return 0;
    if (chroma && p->nImageFormat == 0) return p->nPaddedHeight / 2 - (p->nHeight + 1) / 2;
    return p->nPaddedHeight - p->nHeight;
}

// Padding lines below a picture turned by 90 or 180 degrees in whole-picture
// mode. Turned, they would come out at the left or the top of the picture,
// where a JPEG frame cannot crop them, so the coprocessor is pointed that
// many lines higher (the start of the turned read) and the last block of
// the turned read takes only the picture's top lines, landing that many
// lines into its coprocessor buffer: the padding then falls to the right or
// the bottom of the turned picture. (Slices are moved by the provider's
// task instead: see MSP_JPEGE_StageSlice.)
static inline uint32_t JPEG_TopPadLines(const JPEG_ENC_PARAMS* p, int chroma) {
    if (p->bSliceMode || (p->nRotation != 90 && p->nRotation != 180)) return 0;
    return JPEG_PadLines(p, chroma);
}

// DmaCache groups (word offsets).
#define JPEG_DMA_CACHE_SLICE 0
#define JPEG_DMA_CACHE_MAIN 4
#define JPEG_DMA_CACHE_STAGE1 14
#define JPEG_DMA_CACHE_STAGE2 18
#define JPEG_DMA_CACHE_REM 22

// SeqCache slots.
enum { JPEG_SEQ_STAGE0 = 0, JPEG_SEQ_STAGE0_REM, JPEG_SEQ_STAGE1, JPEG_SEQ_STAGE2, JPEG_SEQ_STAGE2_REM };

// ---- module state, shared by the core and the provider's task ------------------------

extern MSP_COMPONENT_TYPE* hJpegeMsp;
extern JPEG_ENC_PARAMS* pActiveParams;
extern uint8_t bInputReady;
extern uint8_t bRemainderRunning;
extern uint8_t bRemainderDone;
extern uint32_t nSavedMcusPerRun;
extern uint32_t nLumaAddr, nChromaAddr;
extern uint32_t nLumaBase, nChromaBase;
extern uint8_t bTaskStepped;
extern void* pReturnBuffer;
// The provider's current input buffer (an MSP_BUFFER_TYPE whose first word
// is its port), set by the task when it takes one from its pipe; handed back
// when a slice is done.
extern void* pCurrentInputBuffer;
// The event object the done handler and JPEG_run post to (set by JPEG_run).
extern void* pJpegEventObject;

// ---- operations --------------------------------------------------------------------------

int32_t JPEG_init(JPEG_ENC_PARAMS* pJpegParams, RM_ClientHandle* pRMHandle);
int32_t JPEG_AcquireResource(JPEG_ENC_PARAMS* JpegParam, RM_ClientHandle* pRMHandle);
int32_t JPEG_config(JPEG_ENC_PARAMS* JpegParam, RM_ClientHandle* pRMHandle);
int32_t JPEG_run(JPEG_ENC_PARAMS* JpegParam, void* pEventType);
int32_t JPEG_SequentialEventRun(void);
int32_t JPEG_ReleaseResource(JPEG_ENC_PARAMS* JpegParam, RM_ClientHandle* pRMHandle);
int32_t JPEG_deinit(JPEG_ENC_PARAMS* JpegParam, RM_ClientHandle* pRMHandle);
int32_t start_hwseq_enc(CSL_UnitObj* Simcophndl);
uint32_t JPEG_ResourceCallback(RM_CALLBACK_CONDITION eCondition, RM_ClientHandle* hClient, RM_ResourceHandle* hResource,
                               void* pAppData, uint32_t nReserved);

int32_t SIMCOP_Config(JPEG_ENC_PARAMS* JpegParam);
int32_t DMA_Config(JPEG_ENC_PARAMS* JpegParam);
int32_t VLCDJ_Config(JPEG_ENC_PARAMS* JpegParam);
int32_t DCT_Config(JPEG_ENC_PARAMS* JpegParam);
int32_t ROT_Config(JPEG_ENC_PARAMS* JpegParam);

// Test support: the module state back to its start values.
void JPEG_resetForTest_P(void);

}  // extern "C"
