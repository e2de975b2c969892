// The 3A framework's ISP settings record: four leading bytes, parameter
// blocks 1 to 32 in order, each led by a change flag that its writer sets,
// then the sensor block, two light requests, the algorithm value and the
// statistics geometry. The HAL turns each record into an ISP driver
// configuration image. All fields
// at their natural alignment.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Block 1: the AE/AWB window.
typedef struct H3aAewbWindowConfig {
    uint8_t changed;
    uint16_t saturation;
    uint16_t paxelHeight, paxelWidth;
    uint16_t vCount, hCount;
    uint16_t vStart, hStart;
    uint16_t blackLineStart, blackWindowHeight;
    uint16_t vIncrement, hIncrement;
    uint8_t passOn;
    uint8_t enable;
    uint8_t clearedByHal1;
    uint8_t halfWidth;
    uint8_t clearedByHal2;
} H3aAewbWindowConfig;

// Block 2: the AF engine.
typedef struct H3aAfConfig {
    uint8_t changed;
    uint8_t enable;
    uint8_t median;
    uint32_t value;
    uint8_t rgbPosition;
    uint32_t iirHStart;
    uint32_t iirThreshold[2];
    uint32_t iirCoefficients[2][11];
    uint32_t word;
    uint32_t firThreshold[2];
    uint32_t firCoefficients[2][5];
    uint32_t paxelWidth, paxelHeight, hStart, vStart, hCount, vCount, lineIncrement, rowIncrement;
    uint8_t peakMode;
    uint8_t aLaw;
} H3aAfConfig;

typedef struct Cam3AIspHistogram {  // block 3
    uint8_t changed;
    uint8_t bytes0[8];  // enable, three settings, bin code, three settings
    uint16_t regions[4][4];
    uint8_t bankSelect, byte13;
    uint8_t bytes[4];
} Cam3AIspHistogram;
typedef struct Cam3AIspGridTable {  // block 4
    uint8_t changed;
    uint8_t first;
    uint16_t width, height, zero, two;
    uint8_t b[8];
    int32_t table;
    uint16_t lineOffset;
    int32_t extra;
    uint16_t s7;
} Cam3AIspGridTable;
typedef struct Cam3AIspBlock5 { uint8_t changed; uint8_t bytes0[4]; uint16_t word; uint8_t byte1; uint8_t table[7]; } Cam3AIspBlock5;
typedef struct Cam3AIspBlock6 { uint8_t changed; uint8_t byte; uint16_t words[5]; } Cam3AIspBlock6;
typedef struct Cam3AIspBlock7 { uint8_t changed; uint8_t byte; uint16_t words[2]; } Cam3AIspBlock7;
typedef struct Cam3AIspEightLevel {  // blocks 8 and 9
    uint8_t changed; uint8_t bytes[6]; uint16_t levels[8]; uint8_t table0[8], table1[8]; uint16_t words[2];
} Cam3AIspEightLevel;
typedef struct Cam3AIspBlock10 { uint8_t changed; uint8_t bytes[6]; uint16_t words[2]; } Cam3AIspBlock10;
typedef struct Cam3AIspBlock11 {
    uint8_t changed; uint8_t first, second; uint16_t words0[7]; uint8_t bytes[2]; uint16_t words1[5];
} Cam3AIspBlock11;
typedef struct Cam3AIspBlock12 { uint8_t changed; uint8_t bytes[2]; uint16_t table[1024]; } Cam3AIspBlock12;
typedef struct Cam3AIspTwoBytes { uint8_t changed; uint8_t bytes[2]; } Cam3AIspTwoBytes;  // blocks 13, 21, 22
typedef struct Cam3AIspBlock14 {
    uint8_t changed; uint8_t bytes0[2]; int16_t coefficients[9]; uint8_t bytes1[2]; uint16_t widened[2]; uint16_t word;
    uint8_t bytes2[3]; int16_t table[1024];
} Cam3AIspBlock14;
typedef struct Cam3AIspBlock15 { uint8_t changed; uint8_t bytes0[9]; uint16_t word0; uint8_t bytes1[2]; uint16_t word1; } Cam3AIspBlock15;
typedef struct Cam3AIspBlock16 {
    uint8_t changed; uint8_t unused; uint16_t words0[3]; uint8_t bytes0[2]; uint16_t words1[3]; uint8_t bytes1[11];
    uint16_t word;
} Cam3AIspBlock16;
typedef struct Cam3AIspBlock17 { uint8_t changed; uint8_t byte0; uint16_t words[3]; uint8_t byte1; } Cam3AIspBlock17;
typedef struct Cam3AIspByteWord { uint8_t changed; uint8_t enable; uint16_t value; } Cam3AIspByteWord;  // blocks 18, 19
typedef struct Cam3AIspThreeFlags { uint8_t changed; uint8_t flags[3]; } Cam3AIspThreeFlags;       // block 20
typedef struct Cam3AIspBlock23 {
    uint8_t changed; uint8_t bytes0[3]; int16_t blackOffset; uint16_t words0[2]; uint8_t byte1; uint16_t word1;
    uint8_t bytes2[4]; uint16_t words2[3]; uint8_t bytes3[3]; uint16_t word3;
} Cam3AIspBlock23;
typedef struct Cam3AIspWhiteBalance { uint8_t changed; uint16_t digitalGain; uint16_t gains[4]; uint16_t offsets[4]; } Cam3AIspWhiteBalance;
typedef struct Cam3AIspGamma { uint8_t changed; uint8_t enable; uint8_t tables[3][1024]; } Cam3AIspGamma;  // block 25
typedef struct Cam3AIspMatrix { uint8_t changed; int16_t matrix[9]; int16_t offsets[3]; } Cam3AIspMatrix;  // 26, 27
typedef struct Cam3AIspYcbcr { uint8_t changed; int16_t matrix[9]; int16_t offsets[3]; uint8_t bytes[2]; } Cam3AIspYcbcr;
typedef struct Cam3AIspStage34 { uint8_t changed; uint16_t h0; uint8_t b2, b3; uint16_t h4, h6; } Cam3AIspStage34;  // 29
typedef struct Cam3AIspTwoMode {  // block 30
    uint8_t changed; uint8_t a, c, mode;
    union {
        uint16_t set0[8];
        struct { uint8_t v1, kept, v6, v7; uint16_t v8, v9; uint8_t v2, v3; uint16_t v4, v5; } set1;
    } params;
} Cam3AIspTwoMode;
typedef struct Cam3AIsp3DTable { uint8_t changed; uint8_t byte; uint32_t table[729]; } Cam3AIsp3DTable;  // block 31
typedef struct Cam3AIspBlock32 { uint8_t changed; uint16_t values[13]; } Cam3AIspBlock32;

typedef struct Cam3AIspSensor { uint8_t changed; uint32_t exposure; uint16_t gain; } Cam3AIspSensor;
typedef struct Cam3AIspLightRequest { uint8_t changed; uint16_t intensity; uint32_t timeout; } Cam3AIspLightRequest;
typedef struct Cam3AIspAlgoValue { uint8_t flag; uint32_t value; } Cam3AIspAlgoValue;

typedef struct Cam3AIspSettings {
    uint8_t lead[4];  // the second goes to the ISP driver with every record; the third is the AF filter set
    H3aAewbWindowConfig b1;
    H3aAfConfig b2;
    Cam3AIspHistogram b3;
    Cam3AIspGridTable b4;
    Cam3AIspBlock5 b5;
    Cam3AIspBlock6 b6;
    Cam3AIspBlock7 b7;
    Cam3AIspEightLevel b8;
    Cam3AIspEightLevel b9;
    Cam3AIspBlock10 b10;
    Cam3AIspBlock11 b11;
    Cam3AIspBlock12 b12;
    Cam3AIspTwoBytes b13;
    Cam3AIspBlock14 b14;
    Cam3AIspBlock15 b15;
    Cam3AIspBlock16 b16;
    Cam3AIspBlock17 b17;
    Cam3AIspByteWord b18;
    Cam3AIspByteWord b19;
    Cam3AIspThreeFlags b20;
    Cam3AIspTwoBytes b21;
    Cam3AIspTwoBytes b22;
    Cam3AIspBlock23 b23;
    Cam3AIspWhiteBalance b24;
    Cam3AIspGamma b25;
    Cam3AIspMatrix b26;
    Cam3AIspMatrix b27;
    Cam3AIspYcbcr b28;
    Cam3AIspStage34 b29;
    Cam3AIspTwoMode b30;
    Cam3AIsp3DTable b31;
    Cam3AIspBlock32 b32;
    Cam3AIspSensor sensor;
    Cam3AIspLightRequest light[2];
    Cam3AIspAlgoValue algo;
    // The statistics geometry the HAL hands on with every record: AE/AWB
    // horizontal and vertical paxel counts and sizes, then AF's.
    uint8_t statGeometry[8];
} Cam3AIspSettings;

}  // extern "C"
