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
    uint16_t aQuantImage[JPEG_DEC_QUANT_IMAGE_ENTRIES];
    uint16_t aHuffImage[JPEG_DEC_HUFF_IMAGE_ENTRIES];
} JPEG_DEC_JPEG_PARAMS;

typedef struct JPEG_DEC_DRIVER {
    JPEG_DEC_YUV_PARAMS* pYUVParams;
    JPEG_DEC_JPEG_PARAMS* pJPEGParams;
} JPEG_DEC_DRIVER;

typedef struct MSP_JPEG_DEC_PRIVATE {
    MSP_BUFFER_TYPE* pInBufHdrBeingProcessed;   // copy of the record given to open
    MSP_BUFFER_TYPE* pOutBufHdrBeingProcessed;  // copy of the record given to process
    JPEG_DEC_DRIVER* pJpegDriverHandle;
} MSP_JPEG_DEC_PRIVATE;

// The parser's working record, one per parse.
typedef struct JPEG_DEC_TBL_PARAM {
    uint16_t nWidth, nHeight;
    uint8_t aQuant[2][64];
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
} JPEG_DEC_TBL_PARAM;

// Parses the input record of the provider instance; 0, 2 or 1282. The
// provider's records are written only once every check has passed.
MSP_ERROR_TYPE SIMCOPJPEG_parser(MSP_JPEG_DEC_PRIVATE* pMspJpegHandle);
// Segment payload readers (`len` is the payload's length in bytes).
MSP_ERROR_TYPE InterpretSOF(const uint8_t* pBuf, const uint32_t* len, JPEG_DEC_TBL_PARAM* DecTblParam);
MSP_ERROR_TYPE InterpretDQT(const uint8_t* pBuf, const uint32_t* len, JPEG_DEC_TBL_PARAM* DecTblParam);
MSP_ERROR_TYPE InterpretDHT(const uint8_t* pBuf, const uint32_t* len, JPEG_DEC_TBL_PARAM* DecTblParam);

}  // extern "C"
