// Readers of the camera side: the camera description (algorithm id 41,
// use-case data) for the camera component, and the lens-distortion and
// noise-filter node's parameter block (algorithm id 26).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "dcc_layouts.h"

extern "C" {

typedef struct DccCameraList {
    uint16_t count;
    uint32_t entries[DCC_CAMDESC_LONG_TABLE];
} DccCameraList;
typedef struct DccCameraShortList {
    uint16_t count;
    uint32_t entries[DCC_CAMDESC_SHORT_TABLE];
} DccCameraShortList;

// The 3964-byte camera description record.
typedef struct DccCameraDescription {
    uint32_t head[3];
    DccCameraList table1, table2;
    uint32_t group2[21];
    DccCameraList table3, table4;
    uint32_t group4[2];
    DccCameraList table5, table6;
    uint32_t group6[5];
    DccCameraList table7, table8, table9;
    uint32_t group9[7];
    DccCameraShortList table10, table11;
    uint32_t group11[2];
} DccCameraDescription;
static_assert(sizeof(DccCameraDescription) == 3964, "the camera description record");
static_assert(sizeof(DccCameraDescription) == dcc_record_size(DCC_LAYOUT_CAMDESC), "the layout's record");

// The parameter block of algorithm id 26 at natural widths.
typedef struct DccLdcNsfBlock {
    uint8_t mode;
    uint8_t nsfBytes[9];
    uint16_t nsfWords0[18];
    uint16_t nsfWords1[16];
    uint16_t nsfWords2[12];
    uint16_t nsfWords3[4];
    uint8_t ldcByte0;
    uint16_t ldcWord0;
    uint8_t ldcByte1;
    uint16_t ldcWords[12];
    uint8_t ldcBytes[4];
    uint16_t ldcTable[256];
    uint16_t word0;
    uint16_t words1[4];
} DccLdcNsfBlock;
static_assert(sizeof(DccLdcNsfBlock) == dcc_record_size(DCC_LAYOUT_LDC_BLOCK), "the layout's record");

// Parser callbacks: -1 for another layout's checksum (nothing read or
// written), 0 for a null destination, 1 when the data does not fit its
// record or its part, else 0.
// The description goes to context word 1 (use-case data).
int32_t dcc_parse_alg41(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                        void* w2, uint32_t checksum);
// The block goes to context word 2.
int32_t dcc_parse_ldc_block(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                            void* w2, uint32_t checksum);

}  // extern "C"
