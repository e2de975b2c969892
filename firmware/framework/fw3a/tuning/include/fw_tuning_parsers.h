// The ISP tuning parsers: one parser callback per component of the tuning
// plug-in, each decoding its layout (dcc_layouts.h) into its record, which
// holds the payload's fields in order at their natural widths. Each reads
// one part of the component: general data into the record at context word
// 0, use-case data at word 1, the parameter block at word 2.
// Results: 0; -1 for another layout's checksum (nothing read or written);
// 0 for a null destination; -2 when an array cannot be allocated (what was
// allocated is freed); 1 when a count does not fit its part.
#pragma once
#include <stdint.h>

#include "dcc_layouts.h"

extern "C" {

typedef struct FwTuningByteTable16 { uint8_t enable, setting, table[16]; } FwTuningByteTable16;  // ids 0, 24
typedef struct FwTuningId1 {
    uint8_t bytes0[4]; uint16_t words0[3]; uint8_t byte1; uint16_t word1; uint8_t bytes2[4]; uint16_t words2[3];
    uint8_t bytes3[2]; uint32_t value; uint16_t word3;
} FwTuningId1;
typedef struct FwTuningThreeBytes { uint8_t enable, settings[2]; } FwTuningThreeBytes;  // ids 3, 19
typedef struct FwTuningId4 {
    uint8_t bytes0[4]; uint16_t words0[8]; uint8_t byte1; uint16_t word1; uint8_t byte2; uint16_t words2[3];
    uint8_t byte3; uint16_t words3[2];
} FwTuningId4;
typedef struct FwTuningId5 { uint8_t bytes0[7]; uint16_t words0[8]; uint8_t table0[8], table1[8]; uint16_t words1[2]; } FwTuningId5;
typedef struct FwTuningId8 { uint8_t bytes0[7]; uint16_t words0[2]; } FwTuningId8;
typedef struct FwTuningId9 { uint8_t bytes0[2]; uint16_t words0[7]; uint8_t bytes1[2]; uint16_t words1[5]; } FwTuningId9;
typedef struct FwTuningRgb2Rgb { uint8_t enable; int16_t matrix[9]; int16_t offsets[3]; } FwTuningRgb2Rgb;  // ids 10, 12
typedef struct FwTuningId11 { uint8_t enable, setting, table[1024]; } FwTuningId11;
typedef struct FwTuningId13 { uint8_t enable, setting; uint16_t table0[729], table1[729], table2[729]; } FwTuningId13;
typedef struct FwTuningId14 { uint8_t enable, settings[2]; uint16_t table[1024]; } FwTuningId14;
typedef struct FwTuningId15 { uint8_t enable; int16_t matrix[9]; int16_t offsets[3]; uint8_t bytes[6]; } FwTuningId15;
typedef struct FwTuningId16 {
    uint8_t enable, settings[2]; uint16_t coefficients[9]; uint8_t bytes0[4]; uint16_t word0; uint8_t bytes1[3];
    uint16_t table[1024];
} FwTuningId16;
typedef struct FwTuning14Bytes { uint8_t bytes[14]; } FwTuning14Bytes;  // ids 17, 18
typedef struct FwTuningId20 { uint8_t bytes[21]; } FwTuningId20;
typedef struct FwTuningId37Entry { uint16_t a, b; uint8_t c; } FwTuningId37Entry;
typedef struct FwTuningId37 {
    uint8_t enable, setting; uint32_t value; uint16_t word; uint8_t byte; FwTuningId37Entry entries[256];
} FwTuningId37;
typedef struct FwTuningId39 {
    uint8_t bytes0[2]; uint16_t words0[3]; uint8_t bytes1[2]; uint16_t words1[3]; uint8_t bytes2[11]; uint16_t word2;
} FwTuningId39;
// The framework tuning record (id 2): the grid gain table.
typedef struct FwTuningGridTable {
    uint8_t enable; uint16_t s[5]; uint8_t b[8]; uint16_t s6;
    uint32_t table1Length; uint8_t* table1;
    uint16_t s7;
    uint32_t table2Length; uint8_t* table2;
} FwTuningGridTable;
// Preflash tuning (id 42): entries of nineteen words.
typedef struct FwTuningPreflash { uint32_t value; uint32_t count; uint32_t (*entries)[19]; } FwTuningPreflash;

#define FW_TUNING_RECORD(type, layout) \
    static_assert(sizeof(type) == dcc_record_size(layout), #type " is the record of its layout")
FW_TUNING_RECORD(FwTuningByteTable16, DCC_LAYOUT_ISP_ID0);
FW_TUNING_RECORD(FwTuningId1, DCC_LAYOUT_ISP_ID1);
FW_TUNING_RECORD(FwTuningThreeBytes, DCC_LAYOUT_ISP_ID3);
FW_TUNING_RECORD(FwTuningId4, DCC_LAYOUT_ISP_ID4);
FW_TUNING_RECORD(FwTuningId5, DCC_LAYOUT_ISP_ID5);
FW_TUNING_RECORD(FwTuningId8, DCC_LAYOUT_ISP_ID8);
FW_TUNING_RECORD(FwTuningId9, DCC_LAYOUT_ISP_ID9);
FW_TUNING_RECORD(FwTuningRgb2Rgb, DCC_LAYOUT_ISP_RGB2RGB);
FW_TUNING_RECORD(FwTuningId11, DCC_LAYOUT_ISP_ID11);
FW_TUNING_RECORD(FwTuningId13, DCC_LAYOUT_ISP_ID13);
FW_TUNING_RECORD(FwTuningId14, DCC_LAYOUT_ISP_ID14);
FW_TUNING_RECORD(FwTuningId15, DCC_LAYOUT_ISP_ID15);
FW_TUNING_RECORD(FwTuningId16, DCC_LAYOUT_ISP_ID16);
FW_TUNING_RECORD(FwTuning14Bytes, DCC_LAYOUT_ISP_ID17);
FW_TUNING_RECORD(FwTuningId20, DCC_LAYOUT_ISP_ID20);
FW_TUNING_RECORD(FwTuningId37, DCC_LAYOUT_ISP_ID37);
FW_TUNING_RECORD(FwTuningId39, DCC_LAYOUT_ISP_ID39);
FW_TUNING_RECORD(FwTuningGridTable, DCC_LAYOUT_FW_TUNING);
FW_TUNING_RECORD(FwTuningPreflash, DCC_LAYOUT_PREFLASH);
#undef FW_TUNING_RECORD

#define FW_TUNING_PARSER(name)                                                                                      \
    int32_t name(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1, void* w2, \
                 uint32_t checksum)
FW_TUNING_PARSER(fw_tuning_dcc_parse);  // id 2, block
FW_TUNING_PARSER(fw_tuning_parse_id0);  // use case
FW_TUNING_PARSER(fw_tuning_parse_id1);  // block
FW_TUNING_PARSER(fw_tuning_parse_id3);  // use case
FW_TUNING_PARSER(fw_tuning_parse_id4);
FW_TUNING_PARSER(fw_tuning_parse_id5);  // also id 6
FW_TUNING_PARSER(fw_tuning_parse_id8);
FW_TUNING_PARSER(fw_tuning_parse_id9);
FW_TUNING_PARSER(fw_tuning_parse_rgb2rgb);  // ids 10 and 12
FW_TUNING_PARSER(fw_tuning_parse_id11);
FW_TUNING_PARSER(fw_tuning_parse_id13);
FW_TUNING_PARSER(fw_tuning_parse_id14);  // use case
FW_TUNING_PARSER(fw_tuning_parse_id15);  // use case
FW_TUNING_PARSER(fw_tuning_parse_id16);
FW_TUNING_PARSER(fw_tuning_parse_id17);
FW_TUNING_PARSER(fw_tuning_parse_id18);
FW_TUNING_PARSER(fw_tuning_parse_id19);  // use case
FW_TUNING_PARSER(fw_tuning_parse_id20);  // use case
FW_TUNING_PARSER(fw_tuning_parse_id24);
FW_TUNING_PARSER(fw_tuning_parse_id37);  // use case
FW_TUNING_PARSER(fw_tuning_parse_id39);
FW_TUNING_PARSER(fw_tuning_parse_preflash);  // id 42, block

// The members by algorithm id: the parser, its layout and the part it reads
// (0 general data, 1 use-case data, 2 block).
typedef struct FwTuningMember {
    uint8_t algId;
    const DccLayout* layout;
    uint8_t part;
    int32_t (*parse)(const uint8_t*, const uint8_t*, const uint8_t*, void*, void*, void*, uint32_t);
} FwTuningMember;
extern const FwTuningMember FW_TUNING_MEMBERS[];
extern const uint32_t FW_TUNING_MEMBER_COUNT;

}  // extern "C"
