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
