// Operation builders of the command library on the common operation record.
#pragma once
#include <stdint.h>

#include "cpis_lib.h"

extern "C" {

typedef struct CPIS_BUF_DESC {
    uint32_t addr;
    uint32_t stride;
} CPIS_BUF_DESC;

// The common record of an operation: formats, buffers, region and block.
typedef struct CPIS_BASE_PARAM {
    uint8_t ucInFormat[4];
    CPIS_BUF_DESC tInBuf[4];
    uint8_t ucOutFormat[4];
    CPIS_BUF_DESC tOutBuf[4];
    uint32_t ulRegionWidth, ulRegionHeight;
    uint32_t ulBlockWidth, ulBlockHeight;
    uint16_t usNumIn, usNumOut;
} CPIS_BASE_PARAM;

#define CPIS_FMT_BAYER 11
#define CPIS_FMT_WEIGHTS 16
#define CPIS_FMT_BOXCAR 20

// The addresses of the record, in the form CPIS_setOperationBuffers takes.
void CPIS_buffersOf(const CPIS_BASE_PARAM* base, CPIS_BUFFERS* out);

// A one-step operation copying the region (width in bytes, height in lines)
// from the input to the output through the image buffers, block by block in
// raster order; 0, or -1 (nothing left allocated) when it cannot be built or
// its step cannot be set up.
int32_t CPIS_copyWeightRows(CPIS_OPERATION** op, const CPIS_BASE_PARAM* base);

// The boxcar conversion's parameters: colour matrix (256 = 1.0, row r gives
// output colour r), white-balance gains (512 = 1.0), the cells' bits and the
// 4096-byte gamma table from 12-bit luma to 8 bits.
typedef struct CPIS_BOXCAR_PARAM {
    uint16_t usBoxcarFactor;
    int16_t asColourMatrix[9];
    int16_t asWbGains[4];
    uint8_t ucBitDepth;
    uint8_t ucCellBits;
    const uint8_t* pGamma;
} CPIS_BOXCAR_PARAM;

// A one-step operation that turns boxcar cells (four 16-bit sums, the first
// three red, green, blue) into 16-bit values of 8-bit gamma luma on iMX A:
// white balance, / 16, the matrix, the luma weights 77, 150, 29 / 256, the
// gamma table. Region width in bytes of input, block width in bytes of
// output. 0, or -1 (nothing left allocated) when it cannot be built or its
// step cannot be set up.
int32_t CPIS_modifyBoxcar(CPIS_OPERATION** op, const CPIS_BASE_PARAM* base, const CPIS_BOXCAR_PARAM* params);

}  // extern "C"

extern "C" {

// The local tone-curve application's tables: the weight table (4 bytes a
// Bayer quad: top-left, top-right, bottom-left, bottom-right), the curves
// (256 bytes each, usCurvesPerRow to a row), the grid spacing in pixels, the
// weights' fraction bits, the Bayer phase, the caller's gamma tables (used
// when usCustomGamma is non-zero) and the frame's bits per sample.
typedef struct CPIS_TABLES_PARAM {
    uint8_t* pWeightTable;
    uint8_t ucComputeWeights;
    const uint8_t* pToneCurves;
    uint16_t usCurvesPerRow, usCurveRows;
    uint16_t usGridSpacingX, usGridSpacingY;
    uint8_t ucRowDivisor;
    uint8_t tonesCurvesDownsampleRatio;
    uint8_t ucWeightPrecision;
    uint8_t ucApplyOption;
    uint16_t usCustomGamma;
    const uint8_t* pGammaTable;
    const uint16_t* pInvGammaTable;
    uint16_t usGammaSize;
    uint8_t ucBitDepth;
} CPIS_TABLES_PARAM;

// A one-step operation (iMX A the top half of the block rows, iMX B the
// bottom half) that applies the grid of local tone curves to a 16-bit Bayer
// frame: input 0 the frame, input 1 the weight table, output 0 the frame.
// 0 when the step is set up; -1 for a refused parameter (with its trace),
// a failed allocation or set-up (nothing left allocated, *op NULL). Built
// with the enhancement (firmware/alg/glbce), whose 10-bit gamma tables it
// loads when usCustomGamma is 0.
int32_t CPIS_applyTablesToImage(CPIS_OPERATION** op, const CPIS_BASE_PARAM* base, const CPIS_TABLES_PARAM* tables);
// The parameter check of the above: 0 or -1 (with its trace).
int32_t CPIS_checkApplyTables(const CPIS_BASE_PARAM* base, const CPIS_TABLES_PARAM* tables);

}  // extern "C"
