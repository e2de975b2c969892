// "MSP.JPEGE": the media service provider that codes one YUV picture (whole
// or in slices) into a baseline JPEG bit stream on the still-image
// coprocessor through the encoder core, and its task "MSPJPEGE". A client
// creates it with MSP_init, opens it with MSP_JPEGE_OPEN_PARAMS, queues an
// input and an output MSP_BUFFER_TYPE through process, starts it with
// control 0 and gets both buffers back in data events (an error event with
// MSP_JPEGE_ERROR_OUTPUT_LIMIT first when the stream reached the output
// buffer's end).
#pragma once
#include <stdint.h>

#include "iss_irq.h"
#include "jpeg_enc_core.h"
#include "msp.h"
#include "msp_buffer.h"

extern "C" {

#define MSP_ERROR_BAD_PROFILE 0x401u
#define MSP_ERROR_BAD_CONFIGURATION 0x502u
#define MSP_ERROR_BUFFER_TOO_SMALL 0x601u
#define MSP_ERROR_HEADER_CLIPPED 0x602u
#define MSP_ERROR_APP13_CLIPPED 0x802u
#define MSP_JPEGE_ERROR_OUTPUT_LIMIT 0x701u

// Task event bits.
#define MSP_JPEGE_EVT_STOP_A 0x10u
#define MSP_JPEGE_EVT_STOP_B 0x20u
#define MSP_JPEGE_EVT_START 0x40u
#define MSP_JPEGE_EVT_OUTPUT 0x100u
#define MSP_JPEGE_EVT_LIMIT 0x200u
#define MSP_JPEGE_EVT_INPUT 0x1000u
#define MSP_JPEGE_EVT_DONE 0x4000u
#define MSP_JPEGE_EVT_COMPLETE 0x40000u
#define MSP_JPEGE_EVT_ALL 0x45370u

typedef struct MSP_JPEGE_OPEN_PARAMS {
    uint32_t ulWidth;
    uint32_t ulHeight;
    uint32_t ulStride;            // pixels, a multiple of 16
    uint32_t ulInputSliceHeight;  // lines per input slice (slice mode)
    uint8_t ucQualityFactor;      // 1..100
    uint32_t ulOutputBufferSize;  // bytes for the bit stream, above 2048
    uint8_t ucInputFormat;        // 1 4:2:0 two planes, 2 4:2:2 packed, 4 luma only (header writer)
    uint8_t ucSliceMode;          // 0 whole picture, 1 slices
    uint8_t ucRotation;           // 0, 1 90, 2 180, 3 270 degrees
    uint8_t bCustomHuffman;
    uint8_t bCustomQuant;
    uint8_t ucHeaderType;         // 0 none, 1 JFIF, 2 EXIF
    uint8_t bRestartEnable;
    uint32_t ulRestartInterval;
    uint32_t ulOutputGroups;      // slice mode: groups of the rotated segment chain
    uint8_t bApp13Enable;
} MSP_JPEGE_OPEN_PARAMS;

// The step table: nine words of start offsets (see MSP_JPEGE_ComputeStepTable).
typedef struct MSP_JPEGE_STEP_TABLE {
    uint32_t w[9];
} MSP_JPEGE_STEP_TABLE;

typedef struct MSP_JPEGE_PRIVATE {
    MSP_JPEGE_OPEN_PARAMS OpenParams;
    void* hInputPipe;
    void* hOutputPipe;
    uint8_t ucProfileMode;  // 1 local, 2 remote
    JPEG_ENC_PARAMS* pJpegParams;
    MSP_BUFFER_TYPE* pInputBuffer;
    MSP_BUFFER_TYPE* pOutputBuffer;
    void* hEvent;
    void* hTask;
    RM_ClientHandle* hRMClient;
    RM_ClientParams RMClientParams;
    void* hExitSem;
    uint8_t bOpenFailed;
    uint8_t bImageInProgress;
    uint8_t bTaskEnded;  // the task has left (it posts hExitSem then)
    ISS_IRQ_HandlerRecord* pDoneIrqRecord;
    ISS_IRQ_HandlerRecord* pStatusIrqRecord;
    // A turned picture (in slices, or whole) whose padding would come first
    // in the turned picture: each slice is coded from this stage (one slice, at
    // the picture's line pitch), moved by the shift; the carry keeps the
    // last lines of the slice before (see MSP_JPEGE_StageSlice).
    uint8_t* pSliceStage;
    uint8_t* pSliceCarry;
} MSP_JPEGE_PRIVATE;

// How far a turned picture coded in slices is moved in its slices, so that
// its padding (lines below it, columns right of it in the padded buffer)
// comes out at the bottom or the right of the turned picture, where a JPEG
// frame crops: down by the padding lines for 90 and 180 degrees, right by
// the padding columns for 180 and 270. A whole picture is one slice of
// all its lines and moves right only (its turned read already starts at
// its last picture line). Lines and bytes per line of the
// luma (or packed 4:2:2) plane and of the 4:2:0 chroma plane; `unit` and
// `unitC` are the bytes of one pixel (a CbCr pair, a Cb Y Cr Y group).
typedef struct MSP_JPEGE_SLICE_SHIFT {
    uint32_t lines, linesC;
    uint32_t bytes, bytesC;
    uint32_t unit, unitC;
    uint32_t pitch, rowBytes, sliceLines;      // luma or packed plane
    uint32_t rowBytesC, sliceLinesC;           // 4:2:0 chroma plane (same pitch)
    uint32_t stageSize, stageChroma, carrySize;  // bytes; the stage's chroma starts at stageChroma
} MSP_JPEGE_SLICE_SHIFT;
// 1 when the record's picture needs the stage (and fills *s), else 0.
int MSP_JPEGE_ComputeSliceShift(const JPEG_ENC_PARAMS* R, MSP_JPEGE_SLICE_SHIFT* s);
// Slice k of the caller's buffer (the core's nLumaBase and nChromaBase)
// into the stage, moved by the shift: its lines below the carried last
// lines of slice k - 1 (the picture's first line repeated above slice 0),
// its columns right of the line's first pixel repeated. Points nLumaBase
// and nChromaBase at the stage.
void MSP_JPEGE_StageSlice(MSP_JPEGE_PRIVATE* p, uint32_t k);

// Shared with the encoder core and the task: set when the picture must end.
extern uint8_t bJpegeStop;

MSP_ERROR_TYPE MSP_JPEGE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_JPEGE_open(MSP_HANDLE hMSP, void* pCreateParam);
MSP_ERROR_TYPE MSP_JPEGE_control(MSP_HANDLE hMSP, uint32_t tCmd, void* pCmdParam);
MSP_ERROR_TYPE MSP_JPEGE_process(MSP_HANDLE hMSP, void* pArg, uint32_t nFurther);
MSP_ERROR_TYPE MSP_JPEGE_config(MSP_HANDLE hMSP, uint32_t tConfigIndex, void* pConfigParam);
MSP_ERROR_TYPE MSP_JPEGE_query(MSP_HANDLE hMSP, uint32_t tQueryIndex, void* pQueryParam);
MSP_ERROR_TYPE MSP_JPEGE_close(MSP_HANDLE hMSP);
MSP_ERROR_TYPE MSP_JPEGE_deInit(MSP_HANDLE hMSP);

// Open parameters into the core's record.
MSP_ERROR_TYPE MSP_JPEG_InitializeParams(JPEG_ENC_PARAMS* R, const MSP_JPEGE_OPEN_PARAMS* P);
// MCU runs, columns, rows, remainder and the task-stepped flag of the record.
void MSP_JPEGE_ComputeBlocking(JPEG_ENC_PARAMS* R);
// Slice lines, rows the coprocessor walks and lines per input buffer.
void MSP_JPEGE_ComputeRows(JPEG_ENC_PARAMS* R);
void MSP_JPEGE_ComputeStepTable(const JPEG_ENC_PARAMS* R, MSP_JPEGE_STEP_TABLE* t);
// Quality (clamped to 0..100) into 64 luminance and 64 chrominance bytes, zigzag order.
void JPEG_ScaleQuantTables(uint32_t quality, uint8_t* tables);
void JPEG_ComputeQuantReciprocals(const uint8_t* tables, uint16_t* reciprocals);
void JPEG_LoadQuantReciprocals(const JPEG_ENC_PARAMS* R);
void JPEG_LoadHuffmanImage(const JPEG_ENC_PARAMS* R);
// The built-in code image of the Annex K tables (4096 bytes).
extern const uint32_t* const JPEG_DefaultHuffmanImage;

void MSP_JPEGE_DoneIrqHandler(uint32_t zero, void* arg1, void* arg2);
void MSP_JPEGE_StatusIrqHandler(uint32_t zero, void* arg1, void* arg2);

// The task body; argv is the MSP handle.
void JpegCoreProcessFunction(uint32_t argc, void* argv);
// Rotated slices: the record's MCU position table into the DMA link list at
// chain (one descriptor per segment, in the picture's turned order, copying
// to dest). JPEG_ENC_SOK, or JPEG_ENC_EINVAL for a missing table or chain.
int32_t MSP_JPEGE_BuildSegmentChain(JPEG_ENC_PARAMS* R, uint32_t* chain, uint32_t dest);

}  // extern "C"
