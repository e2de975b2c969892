// The JPEG decoder on the still-image coprocessor: the records of the
// provider "MSP.JPEGDEC" and the header parser that fills them. The parser
// reads one baseline image's header (SOI up to and including SOS) and builds
// what the coprocessor's variable-length decoder needs: the image size and
// sampling, the offset of the scan data, the quantisation image and the
// Huffman decode-table image in the layout the coprocessor's table memory
// takes.
#pragma once
#include <stdint.h>

#include "msp.h"
#include "msp_buffer.h"

extern "C" {

// Statuses of the parser beyond the MSP ones.
#ifndef MSP_ERROR_BUFFER_TOO_SMALL
#define MSP_ERROR_BUFFER_TOO_SMALL 0x601u
#endif
#ifndef MSP_ERROR_BAD_CONFIGURATION
#define MSP_ERROR_BAD_CONFIGURATION 0x502u  // 1282
#endif
#define JPEG_DEC_ERROR_HUFF_EMPTY 1537u    // a DHT table without codes
#define JPEG_DEC_ERROR_HUFF_TOO_BIG 1793u  // a DHT table the decoder cannot hold

// Capacities of the four decode-table slots (entries), and the places of
// the tables in the table image (entries; bytes in the coprocessor's table
// memory are twice these).
#define JPEG_DEC_DC_SLOT 14u
#define JPEG_DEC_AC_SLOT 182u
#define JPEG_DEC_HUFF_IMAGE_ENTRIES 4096u
#define JPEG_DEC_HUFF_LOADED_ENTRIES 2048u
#define JPEG_DEC_QUANT_IMAGE_ENTRIES 256u

typedef struct JPEG_DEC_YUV_PARAMS {
    uint32_t nImageWidth, nImageHeight;      // from SOF
    uint32_t nAlignedWidth, nAlignedHeight;  // rounded up to the MCU size
    uint16_t eYuvMode;                       // 420, 422 or 444
    uint8_t bPlanar;                         // 1: components in separate scans
    uint8_t bFullFrame;                      // 1: one output unit is the whole image
    uint32_t nConfigSliceHeight;
    uint16_t bSubregion;
    uint32_t nRegionX, nRegionY, nRegionWidth, nRegionHeight;
    uint32_t nSliceHeight, nSliceWidth;  // H and W of the current output unit
    uint32_t nSliceCount, nProcessCount;
    uint8_t ePhase, nComponent;
    uint16_t nMcusPerGroup;
    uint16_t nCompMcusPerGroup[3];
    uint32_t nGroupsPerRow, nMcuRows;
} JPEG_DEC_YUV_PARAMS;

typedef struct JPEG_DEC_JPEG_PARAMS {
    uint32_t nScanOffset;  // first byte of entropy-coded data, from the input's start
    // a planar image: where the second and third scans' data begin
    uint32_t nNextScanOffset[2];
    uint16_t aQuantImage[JPEG_DEC_QUANT_IMAGE_ENTRIES];
    uint16_t aHuffImage[JPEG_DEC_HUFF_IMAGE_ENTRIES];
} JPEG_DEC_JPEG_PARAMS;

struct CSL_UnitObj;
struct RM_ClientHandle;
struct RM_ResourceHandle;
struct ISS_IRQ_HandlerRecord;

typedef struct JPEG_DEC_DRIVER {
    JPEG_DEC_YUV_PARAMS* pYUVParams;
    JPEG_DEC_JPEG_PARAMS* pJPEGParams;
    CSL_UnitObj *Simcophndl, *SimcopDmahndl, *Dcthndl, *Vlcdhndl;
    RM_ResourceHandle* hRes[4];  // ids 14, 10, 13, 12
    void* hDoneSem;              // posted by the event-14 handler
    uint8_t bUyvy;               // UYVY output asked for
    uint8_t bStarted;            // sequencer started since open
    RM_ResourceHandle* hImx;     // the iMX (id 23), from the first UYVY request on
    uint8_t bImxHeld;            // acquired since the last release
    // A planar image: where each scan stands between its runs (the system
    // address of its next byte, the bits of that byte not yet taken, its DC
    // prediction), so that slice after slice each scan goes on where its
    // last slice ended.
    uint32_t aScanPos[3];
    uint8_t aScanBits[3];
    uint16_t aScanPred[3];
    // A planar 4:2:0 image in 8-line slices: a slice holds half a row of
    // chroma blocks. Every second slice decodes the next chroma block row
    // of both chroma scans into this block (the Cb row, then the Cr row,
    // each 8 x W / 2 bytes in block layout) and gives out their upper
    // halves; the slice after it gives out their lower halves.
    uint8_t* pChromaRows;
    uint32_t nChromaRowsBytes;
    uint8_t bChromaRowRun;  // a chroma block row is being decoded into pChromaRows
} JPEG_DEC_DRIVER;

typedef struct MSP_JPEG_DEC_PRIVATE {
    MSP_BUFFER_TYPE* pInBufHdrBeingProcessed;   // copy of the record given to open
    MSP_BUFFER_TYPE* pOutBufHdrBeingProcessed;  // copy of the record given to process
    JPEG_DEC_DRIVER* pJpegDriverHandle;
    ISS_IRQ_HandlerRecord* pIntHandle;
    RM_ClientHandle* hRMHandle;
    uint8_t mode;    // 2 decoder, 1 host profile
    uint8_t closed;  // a failed open closed the provider
    MSP_COMPONENT_TYPE* hMsp;
} MSP_JPEG_DEC_PRIVATE;

// ---- the provider ------------------------------------------------------------------

#define MSP_JPEG_DEC_CFG_OUTPUT_FORMAT 1u
#define MSP_JPEG_DEC_CFG_SLICE 3u
#define MSP_JPEG_DEC_CFG_SUBREGION 4u
#define MSP_JPEG_DEC_QUERY_IMAGE_INFO 0u
#define MSP_JPEG_DEC_OUT_NV12 4u
#define MSP_JPEG_DEC_OUT_UYVY 5u

typedef struct JPEG_DEC_QUERY_INFO {
    uint32_t nWidth, nHeight;  // aligned
    uint16_t eYuvMode;
    uint8_t bPlanar;
    uint8_t pad;
    uint16_t nCompMcusPerGroup[3];
} JPEG_DEC_QUERY_INFO;

MSP_ERROR_TYPE MSP_JPEG_DEC_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_JPEG_DEC_open(MSP_HANDLE h, void* pInput);
MSP_ERROR_TYPE MSP_JPEG_DEC_control(MSP_HANDLE h, uint32_t cmd, void* param);
MSP_ERROR_TYPE MSP_JPEG_DEC_process(MSP_HANDLE h, void* port, uint32_t record);
MSP_ERROR_TYPE MSP_JPEG_DEC_config(MSP_HANDLE h, uint32_t index, void* record);
MSP_ERROR_TYPE MSP_JPEG_DEC_query(MSP_HANDLE h, uint32_t index, void* record);
MSP_ERROR_TYPE MSP_JPEG_DEC_close(MSP_HANDLE h);
MSP_ERROR_TYPE MSP_JPEG_DEC_deInit(MSP_HANDLE h);
void MSP_JPEG_DEC_IrqHandler(uint32_t zero, void* arg1, void* sem);

// ---- set-up and scan decoding -------------------------------------------------------

MSP_ERROR_TYPE JPEG_DEC_ResetCoprocessor(JPEG_DEC_DRIVER* d);
uint32_t JPEG_DEC_ComputeSliceLayout(MSP_JPEG_DEC_PRIVATE* p);
MSP_ERROR_TYPE SIMCOP_Config_Decode(MSP_JPEG_DEC_PRIVATE* p);
MSP_ERROR_TYPE DMA_Config_Decode(MSP_JPEG_DEC_PRIVATE* p);
MSP_ERROR_TYPE DCT_Config_Decode(MSP_JPEG_DEC_PRIVATE* p);
MSP_ERROR_TYPE VLCDJ_Config_Decode(MSP_JPEG_DEC_PRIVATE* p);
MSP_ERROR_TYPE JPEG_DEC_StartHwSeq(MSP_JPEG_DEC_PRIVATE* p);
MSP_ERROR_TYPE JPEG_DEC_config(MSP_JPEG_DEC_PRIVATE* p);
MSP_ERROR_TYPE JPEG_DEC_run(MSP_JPEG_DEC_PRIVATE* p);
MSP_ERROR_TYPE JPEG_Decode_Scan(MSP_JPEG_DEC_PRIVATE* p);
MSP_ERROR_TYPE Subregion_Skip_MCUs(MSP_JPEG_DEC_PRIVATE* p);
MSP_ERROR_TYPE JPEG_DEC_Acquire_Imx(MSP_JPEG_DEC_PRIVATE* p);
MSP_ERROR_TYPE IMX_Config_NV12toUYVY_Decode(MSP_JPEG_DEC_PRIVATE* p);
MSP_ERROR_TYPE SIMCOP_Config_NV12toUYVY_Decode(MSP_JPEG_DEC_PRIVATE* p);
// One output unit (the core of process, with the resources held).
//
// A planar image's unit lands in plane 0 as its luma, Cb and Cr planes one
// after the other, each in blocks of 8 samples by 8 lines (64 bytes, in
// raster order inside the block and from block to block): a block row of a
// plane pw wide is 8 pw bytes. The chroma planes of an 8-line unit of a
// 4:2:0 image have 4 lines: their blocks are 8 samples by 4 lines (32
// bytes), the upper or lower halves of the image's chroma blocks.
MSP_ERROR_TYPE JPEG_DEC_DecodeUnit(MSP_JPEG_DEC_PRIVATE* p);
// Whether the configured slices of the open image are 8-line slices of a
// planar 4:2:0 image (half a row of chroma blocks each).
uint8_t JPEG_DEC_HalfChromaRows(const JPEG_DEC_YUV_PARAMS* Y);
// A planar image's scans at their first data bytes (open).
void JPEG_DEC_ResetScanPositions(MSP_JPEG_DEC_PRIVATE* p);
// Steps and step count of the last phase programmed (tests).
extern uint32_t JPEG_DEC_LastStepCount;

// The parser's working record, one per parse. Tables are kept by the id
// their DQT or DHT gave them; the four slots the coprocessor reads (luma DC
// and AC, chroma DC and AC) and its two quantisation tables are filled from
// the selectors of the frame and scan headers once the scan has been read.
#define JPEG_DEC_TABLE_IDS 4u
typedef struct JPEG_DEC_TBL_PARAM {
    uint16_t nWidth, nHeight;
    uint8_t aQuant[2][64];  // the luma and chroma tables the selectors named
    uint16_t* ctl_tbl;  // 60 control entries: DC Y (13), AC Y (17), DC UV (13), AC UV (17)
    uint16_t nDcYSize, nAcYSize, nDcUvSize, nAcUvSize;
    uint16_t* dc_y_dcd_tbl;
    uint16_t* ac_y_dcd_tbl;
    uint16_t* dc_uv_dcd_tbl;
    uint16_t* ac_uv_dcd_tbl;
    uint8_t nScanComponents;
    uint16_t bSosSeen;
    uint16_t sof_marker;
    uint16_t nSampling[3];
    uint16_t eYuvMode;
    // the frame's components: identifiers and quantisation selectors
    uint8_t nCompId[3], nQuantSel[3];
    // the scans' components: DC selector in the high nibble, AC in the low
    uint8_t nHuffSel[3];
    // every table defined so far, by id
    uint8_t aQuantById[JPEG_DEC_TABLE_IDS][64];
    uint16_t aDcById[JPEG_DEC_TABLE_IDS][JPEG_DEC_DC_SLOT];
    uint16_t aAcById[JPEG_DEC_TABLE_IDS][JPEG_DEC_AC_SLOT];
    uint16_t aDcCtlById[JPEG_DEC_TABLE_IDS][13];
    uint16_t aAcCtlById[JPEG_DEC_TABLE_IDS][17];
    uint16_t aDcSizeById[JPEG_DEC_TABLE_IDS], aAcSizeById[JPEG_DEC_TABLE_IDS];
    uint8_t nQuantDefined, nDcDefined, nAcDefined;  // one bit per id
} JPEG_DEC_TBL_PARAM;

// Parses the input record of the provider instance; 0, 2 or 1282. The
// provider's records are written only once every check has passed.
MSP_ERROR_TYPE SIMCOPJPEG_parser(MSP_JPEG_DEC_PRIVATE* pMspJpegHandle);
// Segment payload readers (`len` is the payload's length in bytes).
MSP_ERROR_TYPE InterpretSOF(const uint8_t* pBuf, const uint32_t* len, JPEG_DEC_TBL_PARAM* DecTblParam);
MSP_ERROR_TYPE InterpretDQT(const uint8_t* pBuf, const uint32_t* len, JPEG_DEC_TBL_PARAM* DecTblParam);
MSP_ERROR_TYPE InterpretDHT(const uint8_t* pBuf, const uint32_t* len, JPEG_DEC_TBL_PARAM* DecTblParam);

}  // extern "C"
