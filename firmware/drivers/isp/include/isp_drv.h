// The ISP driver component "MSP.DRV_ISP" and the records its callers fill:
// the ISP settings of the 3A layer with its stage records, the pipeline
// request, the frame request and the ratio request. The 3A layer and the
// pipe nodes fill them by byte offset, so every layout is asserted here.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"

extern "C" {

// ---- indexes and driver events --------------------------------------------------------

#define MSP_DRV_ISP_CONFIG_COUNT 21u     // config indexes 0-20
#define MSP_DRV_ISP_PROCESS_COUNT 10u    // process kinds 0-9
#define MSP_DRV_ISP_QUERY_COUNT 8u       // query indexes 0-7
#define MSP_DRV_ISP_EVENT_COUNT 8u       // driver events 0-7 (configs 0-3)
#define MSP_DRV_ISP_EVENT_MEMINPUT 8u    // driver event 8 (configs 18-20)
#define MSP_DRV_ISP_QUEUE_SLOTS 10u
#define MSP_DRV_ISP_MAX_WIDTH 5376u      // widest resizer A output

MSP_ERROR_TYPE MSP_DRV_ISP_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

// The event relay of configs 2 and 18: calls the client's callback with
// (client handle, its application data, MSP_DATA_EVENT, driver event, 0).
void drv_isp_event_forward(uint32_t zero, void* driverEvent, void* clientHandle);

// ---- H3A records ----------------------------------------------------------------------

typedef struct H3A_PAXEL_SETTINGS {
    uint16_t vtStart;
    uint8_t height;
    uint16_t hzStart;
    uint8_t width;
    uint8_t hzCount;
    uint8_t lineIncr;
    uint8_t vtCount;
    uint8_t rowIncr;
} H3A_PAXEL_SETTINGS;

typedef struct H3A_IIR_SETTINGS {
    uint16_t coeff[11];
    uint16_t h_thr;
} H3A_IIR_SETTINGS;

typedef struct H3A_FIR_SETTINGS {
    uint8_t coeff[5];
    uint8_t v_thr;
} H3A_FIR_SETTINGS;

typedef struct H3A_AF_SETTINGS {
    uint8_t enable;
    uint8_t rgbPos;
    uint8_t peakMode;
    uint8_t vFocus;
    uint16_t iirHzStart;
    H3A_PAXEL_SETTINGS* paxel;
    H3A_IIR_SETTINGS* iir1;
    H3A_IIR_SETTINGS* iir2;
    H3A_FIR_SETTINGS* fir1;
    H3A_FIR_SETTINGS* fir2;
    uint32_t bufferAddress;
} H3A_AF_SETTINGS;

typedef struct H3A_BLACKLINE_SETTINGS {
    uint16_t start;
    uint16_t height;
} H3A_BLACKLINE_SETTINGS;

typedef struct H3A_AEWB_SETTINGS {
    uint8_t enable;
    H3A_PAXEL_SETTINGS* window;
    H3A_BLACKLINE_SETTINGS* blackLine;
    uint8_t aewbField98;
    uint8_t aewbField30;
    uint16_t aewbLimit;
    uint32_t bufferAddress;
} H3A_AEWB_SETTINGS;

typedef struct H3A_COMMON_SETTINGS {
    uint8_t afMedian;
    uint8_t ctrlBit19;
    uint8_t ctrlField103;
    uint8_t aLaw;
    uint8_t ctrlBit17;
    uint8_t interfaceEnable;
    uint8_t interfaceRatio32;
    uint32_t word7C;
} H3A_COMMON_SETTINGS;

// ---- IPIPE records --------------------------------------------------------------------
// Stages named by their first register describe only their place and shape:
// bN, hN, sN and pN are the 8-bit, 16-bit, signed 16-bit and pointer fields
// at byte N.

typedef struct IPIPE_SOURCE_SETTINGS {
    uint8_t sourceOption;
    uint8_t dataPath;
    uint8_t colour[4];
    uint16_t vStart;
    uint16_t height;
    uint16_t hStart;
    uint16_t width;
} IPIPE_SOURCE_SETTINGS;

typedef struct IPIPE_STAGE34_SETTINGS { uint16_t h0; uint8_t b2, b3; uint16_t h4, h6; } IPIPE_STAGE34_SETTINGS;
// Mode b2 0 reads h4-h18; mode 1 reads b4, b6, b7, h8, h10, b12, b13, h14, h16.
typedef struct IPIPE_STAGE44_SETTINGS { uint8_t b0, b1, b2, b3; uint16_t h[8]; } IPIPE_STAGE44_SETTINGS;
typedef struct IPIPE_FILTER8_SETTINGS {
    uint8_t b0, b1, b2, b3, b4, b5, b6;
    const uint16_t* p8;   // eight values
    const uint8_t* p12;   // eight values
    const uint8_t* p16;   // eight values
    uint16_t h20, h22;
} IPIPE_FILTER8_SETTINGS;
typedef struct IPIPE_STAGE1B8_SETTINGS { uint16_t h0; uint8_t b2, b3, b4, b5, b6; uint16_t h8, h10; } IPIPE_STAGE1B8_SETTINGS;
typedef struct IPIPE_WB_SETTINGS {
    const uint16_t* offsets;  // four, 12 bits
    const uint16_t* gains;    // four, Q9 in 13 bits
} IPIPE_WB_SETTINGS;
typedef struct IPIPE_STAGE1F0_SETTINGS {
    uint8_t b0, b1;
    uint16_t h2[7];
    uint8_t b16, b17;
    uint16_t h18[5];
} IPIPE_STAGE1F0_SETTINGS;
typedef struct IPIPE_MATRIX_SETTINGS {
    const int16_t* coeffs;   // nine, row by row
    const int16_t* offsets;  // three
} IPIPE_MATRIX_SETTINGS;
// Tables of (first, second) signed 16-bit pairs.
typedef struct IPIPE_GAMMA_SETTINGS {
    uint8_t sizeCode, b1, b2, b3, b4;
    const int16_t* table1;
    const int16_t* table2;
    const int16_t* table3;
} IPIPE_GAMMA_SETTINGS;
typedef struct IPIPE_TABLE768_SETTINGS { uint8_t enable; const uint32_t* table; } IPIPE_TABLE768_SETTINGS;
typedef struct IPIPE_RGB2YUV_SETTINGS {
    uint8_t b0, b1;
    const int16_t* coeffs;   // nine
    const int16_t* offsets;  // three
} IPIPE_RGB2YUV_SETTINGS;
typedef struct IPIPE_FLAG_SETTINGS { uint8_t b0, b1; } IPIPE_FLAG_SETTINGS;
typedef struct IPIPE_TABLE2CC_SETTINGS { uint16_t enable; uint8_t widthFlag; const int16_t* table; } IPIPE_TABLE2CC_SETTINGS;
typedef struct IPIPE_NINECOEF_SETTINGS {
    uint16_t h0;
    uint8_t b2;
    const int16_t* coeffs;   // nine
    uint8_t b8, b9;
    uint16_t h10, h12, h14;
    uint8_t b16, b17, b18;
    const int16_t* table;    // 512 pairs
} IPIPE_NINECOEF_SETTINGS;
typedef struct IPIPE_STAGE31C_SETTINGS {
    uint8_t b0, b1, b2, b3, b4, b5, b6, b7, b8;
    uint16_t h10;
    uint8_t b12, b13;
    uint16_t h14;
} IPIPE_STAGE31C_SETTINGS;
typedef struct IPIPE_STAGE34C_SETTINGS { uint16_t h0; uint16_t h2[12]; } IPIPE_STAGE34C_SETTINGS;
typedef struct IPIPE_STAGE90_SETTINGS {
    uint16_t h0;
    int16_t s2, s4;
    uint8_t b6, b7;
    uint16_t h8;
    int16_t s10, s12;
    uint8_t b14, b15;
    uint8_t b16[8];
    uint8_t b24;
    uint16_t h26;
} IPIPE_STAGE90_SETTINGS;
typedef struct IPIPE_BOXCAR_SETTINGS {
    uint8_t enable, b1, b2, b3;
    uint32_t outputAddress;   // multiple of 32
} IPIPE_BOXCAR_SETTINGS;
typedef struct IPIPE_HIST_REGION { uint16_t e[4]; } IPIPE_HIST_REGION;
typedef struct IPIPE_HIST_SETTINGS {
    uint8_t enable, b1, b2, b3;
    uint8_t binCode;          // 32 << code bins
    uint8_t b5, b6, b7;
    const IPIPE_HIST_REGION* regions;  // four
    uint8_t bankSelect, b13;
    const uint8_t* p16;       // four bytes
} IPIPE_HIST_SETTINGS;
typedef struct IPIPE_SUM_GROUP {
    uint8_t vectorCount, shift;
    uint16_t vStart, hStart, vCount, hCount;
    uint8_t vSkip, hSkip;
} IPIPE_SUM_GROUP;
typedef struct IPIPE_ROWCOL_SETTINGS {
    uint8_t enable, b1, b2, b3, b4;
    IPIPE_SUM_GROUP column;
    IPIPE_SUM_GROUP row;
} IPIPE_ROWCOL_SETTINGS;

// ---- sensor-interface (ISIF) records -------------------------------------------------

typedef struct ISIF_FRAME_SETTINGS {   // group 13
    uint8_t b0, b1, b2, b3, b4, b5, b6, b7;
    uint16_t h8, h10, h12, h14;
    uint8_t b16, b17, b18;
    uint8_t colour[8];                  // bytes 19-26
    uint8_t b27, b28, b29, b30;
} ISIF_FRAME_SETTINGS;
typedef struct ISIF_GROUP0_SETTINGS { uint8_t b0, b1, b2; uint16_t h4; } ISIF_GROUP0_SETTINGS;
typedef struct ISIF_GROUP1_ENTRY { uint8_t b0; uint16_t h2; } ISIF_GROUP1_ENTRY;
typedef struct ISIF_GROUP1_SETTINGS {
    uint8_t b0, b1, b2, b3, b4, b5, b6, b7, b8;
    uint16_t h10, h12, h14, h16, h18, h20;
    uint8_t b22;
    const ISIF_GROUP1_ENTRY* entries;  // b22 of them (at most 16)
    uint16_t h28, h30, h32, h34;
    const uint8_t* nibbles;            // 32 bytes
} ISIF_GROUP1_SETTINGS;
typedef struct ISIF_GROUP2_SETTINGS { uint8_t b0; const uint8_t* table; } ISIF_GROUP2_SETTINGS;
typedef struct ISIF_GROUP8_SETTINGS {
    uint8_t b0, b1, b2;
    uint16_t h4, h6, h8;
    uint8_t b10;
    uint16_t h12;
    uint8_t b14, b15, b16, b17;
    uint16_t h18, h20, h22;
    uint8_t b24, b25, b26;
    uint16_t h28;
} ISIF_GROUP8_SETTINGS;
typedef struct ISIF_DEFECT_ENTRY { uint16_t h0, h2; uint8_t b4, b5, b6; } ISIF_DEFECT_ENTRY;
typedef struct ISIF_DEFECT_SETTINGS {
    uint8_t b0, b1, b2, b3;
    uint16_t h4;
    uint8_t count;                     // at most 8
    const ISIF_DEFECT_ENTRY* entries;
} ISIF_DEFECT_SETTINGS;
typedef struct ISIF_GAINS_SETTINGS { uint8_t b0; uint16_t h2, h4, h6, h8, h10; } ISIF_GAINS_SETTINGS;
typedef struct ISIF_OUTPUT_SETTINGS {   // group 12
    uint16_t h0, h2, h4, h6, h8;
    uint8_t b10;
    uint16_t h12;                       // line offset in bytes
    uint8_t b14, b15, b16, b17, b18, b19;
    uint32_t address;                   // w20, multiple of 32
    uint8_t b24, b25, b26, b27, b28, b29, b30;
    uint8_t b31, b32, b33, b34, b35, b36, b37, b38, b39, b40;
    uint8_t culling[3];                 // bytes 41-43
} ISIF_OUTPUT_SETTINGS;
typedef struct ISIF_GROUP9_SETTINGS { uint8_t b0; uint16_t h2, h4; } ISIF_GROUP9_SETTINGS;

// The shading block: 32 bytes and the two 16-bit values that follow.
typedef struct ISIF_SHADING_STATE {
    uint8_t enable;
    uint16_t width, height;
    uint16_t h6, h8;
    uint8_t initX, initY;
    uint8_t vCode, hCode;
    uint8_t b14, b15, b16, b17;
    uint32_t table;          // gain-table address, multiple of 4
    uint16_t pitch;          // table pitch in bytes
    uint32_t table2;         // multiple of 4
    uint16_t h32, h34;
} ISIF_SHADING_STATE;

// ---- the ISP settings ---------------------------------------------------------------

typedef struct ISP_SETTINGS {
    uint16_t isifMask;        // 0x00: bit 0 shading, 1 group 8, 2 gains, 3 group 9, 4 defects
    uint32_t ipipeMask;       // 0x04
    uint16_t ipipeifMask;     // 0x08
    uint16_t rszMask;         // 0x0A
    uint16_t h3aMask;         // 0x0C: bit 0 AE/AWB, 1 AF, 2 common
    uint8_t colourOrder;      // 0x0E
    uint8_t isif80;           // 0x0F
    uint8_t ipipeBypass;      // 0x10
    uint8_t rawMode;          // 0x11
    ISIF_SHADING_STATE* shading;         // 0x14
    ISIF_GROUP8_SETTINGS* group8;        // 0x18
    ISIF_GROUP9_SETTINGS* group9;        // 0x1C
    ISIF_GAINS_SETTINGS* gains;          // 0x20
    ISIF_DEFECT_SETTINGS* defects;       // 0x24
    IPIPE_FILTER8_SETTINGS* filter1;     // 0x28 bit 2
    IPIPE_FILTER8_SETTINGS* filter2;     // 0x2C bit 3
    IPIPE_STAGE1B8_SETTINGS* stage1B8;   // 0x30 bit 0
    IPIPE_WB_SETTINGS* whiteBalance;     // 0x34 bit 13
    IPIPE_STAGE1F0_SETTINGS* stage1F0;   // 0x38 bit 7
    IPIPE_GAMMA_SETTINGS* gamma;         // 0x3C bit 5
    IPIPE_MATRIX_SETTINGS* matrix1;      // 0x40 bit 9
    IPIPE_MATRIX_SETTINGS* matrix2;      // 0x44 bit 10
    IPIPE_RGB2YUV_SETTINGS* rgb2yuv;     // 0x48 bit 8
    IPIPE_TABLE2CC_SETTINGS* table2CC;   // 0x4C bit 12
    IPIPE_FLAG_SETTINGS* flags2C8;       // 0x50 bit 14
    IPIPE_NINECOEF_SETTINGS* nineCoef;   // 0x54 bit 1
    IPIPE_STAGE31C_SETTINGS* stage31C;   // 0x58 bit 4
    IPIPE_STAGE90_SETTINGS* stage90;     // 0x5C bit 6
    IPIPE_HIST_SETTINGS* histogram;      // 0x60 bit 11
    IPIPE_BOXCAR_SETTINGS* boxcar;       // 0x64 bit 16
    IPIPE_ROWCOL_SETTINGS* rowCol;       // 0x68 bit 15
    IPIPE_TABLE768_SETTINGS* table768;   // 0x6C bit 17
    IPIPE_STAGE44_SETTINGS* stage44;     // 0x70 bit 18
    IPIPE_STAGE34_SETTINGS* stage34;     // 0x74 bit 19
    IPIPE_STAGE34C_SETTINGS* stage34C;   // 0x78 bit 20
    const uint8_t* ipipeif[4];           // 0x7C-0x88 (bits 0-3 of 0x08)
    const uint8_t* rsz[2];               // 0x8C, 0x90: two bytes each
    H3A_AEWB_SETTINGS* aewb;             // 0x94
    H3A_AF_SETTINGS* af;                 // 0x98
    H3A_COMMON_SETTINGS* common;         // 0x9C
} ISP_SETTINGS;

// IPIPE-interface records the settings point to: 0x80 and 0x84 are
// {8-bit enable, 16-bit value}, 0x88 three flag bytes.
typedef struct ISP_IPIPEIF_ENABLE_VALUE { uint8_t enable; uint16_t value; } ISP_IPIPEIF_ENABLE_VALUE;

// The driver's constant IPIPE-interface records for memory-to-memory jobs
// (every option off), which callers point their settings' 0x7C-0x88 at.
extern const ISP_IPIPEIF_ENABLE_VALUE ISP_DRV_IfTable1;
extern const ISP_IPIPEIF_ENABLE_VALUE ISP_DRV_IfTable2;
extern const uint8_t ISP_DRV_IfTable3[4];

// ---- requests -----------------------------------------------------------------------

typedef struct ISP_PIPE_REQUEST {
    uint32_t rowColRequest;   // 0x00
    uint32_t inPitch;         // 0x04
    uint32_t inWidth;         // 0x08 (replaced by the crop width)
    uint32_t inHeight;        // 0x0C
    int32_t centreX;          // 0x10
    int32_t centreY;          // 0x14
    uint32_t aPitch;          // 0x18
    uint32_t aWidth;          // 0x1C
    uint32_t aHeight;         // 0x20
    uint32_t bPitch;          // 0x24
    uint32_t bWidth;          // 0x28
    uint32_t bHeight;         // 0x2C
    uint32_t zoomH;           // 0x30, 16.16
    uint32_t zoomV;           // 0x34
    uint32_t aChromaPitch;    // 0x38
    uint32_t bChromaPitch;    // 0x3C
    uint32_t clockScale;      // 0x40, thousandths
    uint8_t memInput;         // 0x44: 0 sensor, 2 second memory layout
    uint8_t aFormat;          // 0x45: 0 off, 1-4 resized, 5 raw pass-through
    uint8_t bFormat;          // 0x46
    uint8_t pixelSize;        // 0x47: non-zero one byte a pixel
    uint8_t rawOption;        // 0x48
    uint32_t aFlag0;          // 0x4C: advance A's addresses by a frame
    uint32_t aFlag1;          // 0x50
    uint32_t bFlag0;          // 0x54
    uint32_t bFlag1;          // 0x58
    ISP_SETTINGS* settings;   // 0x5C
    uint32_t shadingScratch;  // 0x60
    uint8_t memInputOption;   // 0x64
    uint8_t fillValue;        // 0x65
} ISP_PIPE_REQUEST;

typedef struct ISP_FRAME_REQUEST {
    uint32_t input;
    uint32_t aLuma;
    uint32_t bLuma;
    uint32_t aChroma;
    uint32_t bChroma;
    uint8_t interfaceInput;   // 1: through the IPIPE interface
    uint32_t rawOutput;
} ISP_FRAME_REQUEST;

typedef struct ISP_RATIO_REQUEST {
    uint32_t w0;
    uint32_t inWidth;         // 0x04 (replaced by the horizontal ratio)
    uint32_t inHeight;        // 0x08
    uint32_t w3, w4, w5;
    uint32_t refH;            // 0x18
    uint32_t refV;            // 0x1C
    uint32_t w8, w9, w10;
    uint32_t outWidth;        // 0x2C
    uint32_t outHeight;       // 0x30
} ISP_RATIO_REQUEST;

// The process request: kind and its argument.
typedef struct ISP_PROCESS_REQUEST {
    uint8_t kind;
    void* arg;
} ISP_PROCESS_REQUEST;

// Config records.
typedef struct ISP_CFG_EVENT { uint8_t event; uint8_t enable; } ISP_CFG_EVENT;                  // 0, 20
typedef struct ISP_CFG_REQUEST_ENABLE { uint8_t index; uint8_t select; } ISP_CFG_REQUEST_ENABLE; // 1
typedef struct ISP_CFG_HANDLER { uint8_t event; uint8_t kind; uint8_t priority; } ISP_CFG_HANDLER;  // 2
typedef struct ISP_CFG_H3A { ISP_SETTINGS* settings; uint32_t aewbBuffer; uint32_t afBuffer; } ISP_CFG_H3A;  // 5
typedef struct ISP_CFG_ISIF_WORD { uint32_t value; uint32_t select; } ISP_CFG_ISIF_WORD;        // 15
typedef struct ISP_CFG_SHADING { ISP_SETTINGS* settings; uint32_t scratch; uint8_t apply; } ISP_CFG_SHADING;  // 17
// Query records.
typedef struct ISP_QRY_ROWCOL { IPIPE_ROWCOL_SETTINGS* settings; uint32_t rows; uint32_t columns; } ISP_QRY_ROWCOL;  // 1, 3
typedef struct ISP_QRY_HIST { uint32_t destination; uint32_t region; uint8_t bank; uint32_t bins; } ISP_QRY_HIST;   // 2

}  // extern "C"

// ---- layouts -------------------------------------------------------------------------

#define ISP_LAYOUT(T, m, off) static_assert(sizeof(void*) != 4 || offsetof(T, m) == (off), #T "." #m)
#define ISP_SIZE(T, n) static_assert(sizeof(void*) != 4 || sizeof(T) == (n), "size of " #T)
ISP_SIZE(H3A_PAXEL_SETTINGS, 12);
ISP_LAYOUT(H3A_PAXEL_SETTINGS, hzStart, 4);
ISP_LAYOUT(H3A_PAXEL_SETTINGS, rowIncr, 10);
ISP_SIZE(H3A_AF_SETTINGS, 32);
ISP_LAYOUT(H3A_AF_SETTINGS, paxel, 8);
ISP_LAYOUT(H3A_AF_SETTINGS, bufferAddress, 28);
ISP_SIZE(H3A_IIR_SETTINGS, 24);
ISP_SIZE(H3A_FIR_SETTINGS, 6);
ISP_SIZE(H3A_AEWB_SETTINGS, 20);
ISP_LAYOUT(H3A_AEWB_SETTINGS, aewbLimit, 14);
ISP_SIZE(H3A_COMMON_SETTINGS, 12);
ISP_LAYOUT(H3A_COMMON_SETTINGS, word7C, 8);
ISP_SIZE(IPIPE_SOURCE_SETTINGS, 14);
ISP_SIZE(IPIPE_FILTER8_SETTINGS, 24);
ISP_LAYOUT(IPIPE_FILTER8_SETTINGS, p8, 8);
ISP_LAYOUT(IPIPE_FILTER8_SETTINGS, h20, 20);
ISP_SIZE(IPIPE_STAGE1B8_SETTINGS, 12);
ISP_SIZE(IPIPE_STAGE1F0_SETTINGS, 28);
ISP_LAYOUT(IPIPE_STAGE1F0_SETTINGS, b16, 16);
ISP_SIZE(IPIPE_GAMMA_SETTINGS, 20);
ISP_LAYOUT(IPIPE_GAMMA_SETTINGS, table1, 8);
ISP_SIZE(IPIPE_RGB2YUV_SETTINGS, 12);
ISP_LAYOUT(IPIPE_TABLE2CC_SETTINGS, table, 4);
ISP_SIZE(IPIPE_NINECOEF_SETTINGS, 24);
ISP_LAYOUT(IPIPE_NINECOEF_SETTINGS, b8, 8);
ISP_LAYOUT(IPIPE_NINECOEF_SETTINGS, table, 20);
ISP_SIZE(IPIPE_STAGE31C_SETTINGS, 16);
ISP_LAYOUT(IPIPE_STAGE31C_SETTINGS, h14, 14);
ISP_SIZE(IPIPE_STAGE34C_SETTINGS, 26);
ISP_SIZE(IPIPE_STAGE90_SETTINGS, 28);
ISP_LAYOUT(IPIPE_STAGE90_SETTINGS, b24, 24);
ISP_SIZE(IPIPE_BOXCAR_SETTINGS, 8);
ISP_SIZE(IPIPE_HIST_SETTINGS, 20);
ISP_LAYOUT(IPIPE_HIST_SETTINGS, bankSelect, 12);
ISP_LAYOUT(IPIPE_ROWCOL_SETTINGS, column, 6);
ISP_LAYOUT(IPIPE_ROWCOL_SETTINGS, row, 18);
ISP_SIZE(IPIPE_ROWCOL_SETTINGS, 30);
ISP_SIZE(ISIF_FRAME_SETTINGS, 32);
ISP_LAYOUT(ISIF_FRAME_SETTINGS, colour, 19);
ISP_LAYOUT(ISIF_FRAME_SETTINGS, b30, 30);
ISP_LAYOUT(ISIF_GROUP1_SETTINGS, entries, 24);
ISP_LAYOUT(ISIF_GROUP1_SETTINGS, nibbles, 36);
ISP_LAYOUT(ISIF_GROUP8_SETTINGS, h28, 28);
ISP_SIZE(ISIF_DEFECT_ENTRY, 8);
ISP_LAYOUT(ISIF_DEFECT_SETTINGS, entries, 8);
ISP_SIZE(ISIF_GAINS_SETTINGS, 12);
ISP_LAYOUT(ISIF_OUTPUT_SETTINGS, address, 20);
ISP_LAYOUT(ISIF_OUTPUT_SETTINGS, b40, 40);
ISP_LAYOUT(ISIF_OUTPUT_SETTINGS, culling, 41);
ISP_SIZE(ISIF_SHADING_STATE, 36);
ISP_LAYOUT(ISIF_SHADING_STATE, table, 20);
ISP_LAYOUT(ISIF_SHADING_STATE, pitch, 24);
ISP_LAYOUT(ISIF_SHADING_STATE, table2, 28);
ISP_LAYOUT(ISIF_SHADING_STATE, h32, 32);
ISP_LAYOUT(ISP_SETTINGS, ipipeMask, 0x04);
ISP_LAYOUT(ISP_SETTINGS, ipipeifMask, 0x08);
ISP_LAYOUT(ISP_SETTINGS, h3aMask, 0x0C);
ISP_LAYOUT(ISP_SETTINGS, colourOrder, 0x0E);
ISP_LAYOUT(ISP_SETTINGS, rawMode, 0x11);
ISP_LAYOUT(ISP_SETTINGS, shading, 0x14);
ISP_LAYOUT(ISP_SETTINGS, defects, 0x24);
ISP_LAYOUT(ISP_SETTINGS, filter1, 0x28);
ISP_LAYOUT(ISP_SETTINGS, whiteBalance, 0x34);
ISP_LAYOUT(ISP_SETTINGS, histogram, 0x60);
ISP_LAYOUT(ISP_SETTINGS, stage34C, 0x78);
ISP_LAYOUT(ISP_SETTINGS, ipipeif, 0x7C);
ISP_LAYOUT(ISP_SETTINGS, rsz, 0x8C);
ISP_LAYOUT(ISP_SETTINGS, aewb, 0x94);
ISP_LAYOUT(ISP_SETTINGS, common, 0x9C);
ISP_SIZE(ISP_SETTINGS, 0xA0);
ISP_LAYOUT(ISP_PIPE_REQUEST, zoomH, 0x30);
ISP_LAYOUT(ISP_PIPE_REQUEST, clockScale, 0x40);
ISP_LAYOUT(ISP_PIPE_REQUEST, memInput, 0x44);
ISP_LAYOUT(ISP_PIPE_REQUEST, rawOption, 0x48);
ISP_LAYOUT(ISP_PIPE_REQUEST, aFlag0, 0x4C);
ISP_LAYOUT(ISP_PIPE_REQUEST, settings, 0x5C);
ISP_LAYOUT(ISP_PIPE_REQUEST, memInputOption, 0x64);
ISP_LAYOUT(ISP_PIPE_REQUEST, fillValue, 0x65);
ISP_SIZE(ISP_PIPE_REQUEST, 0x68);
ISP_LAYOUT(ISP_FRAME_REQUEST, interfaceInput, 20);
ISP_LAYOUT(ISP_FRAME_REQUEST, rawOutput, 24);
ISP_SIZE(ISP_FRAME_REQUEST, 28);
ISP_LAYOUT(ISP_RATIO_REQUEST, refH, 0x18);
ISP_LAYOUT(ISP_RATIO_REQUEST, outWidth, 0x2C);
ISP_LAYOUT(ISP_RATIO_REQUEST, outHeight, 0x30);
ISP_LAYOUT(ISP_QRY_HIST, bins, 12);
ISP_LAYOUT(ISP_CFG_SHADING, apply, 8);
#undef ISP_LAYOUT
#undef ISP_SIZE
