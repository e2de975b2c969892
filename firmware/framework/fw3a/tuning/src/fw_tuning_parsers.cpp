// The ISP tuning parsers: each is its layout decoded from its part.
#include "fw_tuning_parsers.h"

#include "dcc_decode.h"

extern "C" {

// Defines the tuning parsers, which differ just in their layout and in the part of a component
// they read. The macro expands to a function that receives the general data, use-case data and
// block pointers with three matching destinations, picks one pair by the part number, and hands it
// to dcc_parse_layout with the caller's checksum. The status of that call is returned unchanged.
// FW_TUNING_MEMBERS then ties component ids to layout, part and parser, so that code can walk the
// set instead of naming the functions.
#define FW_TUNING_MEMBER_BODY(name, layout, part)                                                                   \
    FW_TUNING_PARSER(name) {                                                                                        \
        const uint8_t* src[3] = {general, useCase, block};                                                          \
        void* dst[3] = {w0, w1, w2};                                                                                \
        return dcc_parse_layout(&layout, checksum, src[part], dst[part]);                                           \
    }
// These values index both src and dst in the macro, so their order must stay that of the parser's
// arguments: USE_CASE picks useCase and w1, BLOCK picks block and w2.
enum { GENERAL = 0, USE_CASE = 1, BLOCK = 2 };

// The parser of id 2 in the table below. Ids 5 and 6 share one parser, as do 10 and 12, so there
// are fewer parsers than table rows.
FW_TUNING_MEMBER_BODY(fw_tuning_dcc_parse, DCC_LAYOUT_FW_TUNING, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id0, DCC_LAYOUT_ISP_ID0, USE_CASE)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id1, DCC_LAYOUT_ISP_ID1, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id3, DCC_LAYOUT_ISP_ID3, USE_CASE)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id4, DCC_LAYOUT_ISP_ID4, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id5, DCC_LAYOUT_ISP_ID5, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id8, DCC_LAYOUT_ISP_ID8, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id9, DCC_LAYOUT_ISP_ID9, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_rgb2rgb, DCC_LAYOUT_ISP_RGB2RGB, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id11, DCC_LAYOUT_ISP_ID11, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id13, DCC_LAYOUT_ISP_ID13, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id14, DCC_LAYOUT_ISP_ID14, USE_CASE)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id15, DCC_LAYOUT_ISP_ID15, USE_CASE)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id16, DCC_LAYOUT_ISP_ID16, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id17, DCC_LAYOUT_ISP_ID17, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id18, DCC_LAYOUT_ISP_ID18, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id19, DCC_LAYOUT_ISP_ID19, USE_CASE)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id20, DCC_LAYOUT_ISP_ID20, USE_CASE)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id24, DCC_LAYOUT_ISP_ID24, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id37, DCC_LAYOUT_ISP_ID37, USE_CASE)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_id39, DCC_LAYOUT_ISP_ID39, BLOCK)
FW_TUNING_MEMBER_BODY(fw_tuning_parse_preflash, DCC_LAYOUT_PREFLASH, BLOCK)

const FwTuningMember FW_TUNING_MEMBERS[] = {
    {0, &DCC_LAYOUT_ISP_ID0, USE_CASE, fw_tuning_parse_id0},   {1, &DCC_LAYOUT_ISP_ID1, BLOCK, fw_tuning_parse_id1},
    {2, &DCC_LAYOUT_FW_TUNING, BLOCK, fw_tuning_dcc_parse},   {3, &DCC_LAYOUT_ISP_ID3, USE_CASE, fw_tuning_parse_id3},
    {4, &DCC_LAYOUT_ISP_ID4, BLOCK, fw_tuning_parse_id4},      {5, &DCC_LAYOUT_ISP_ID5, BLOCK, fw_tuning_parse_id5},
    {6, &DCC_LAYOUT_ISP_ID5, BLOCK, fw_tuning_parse_id5},      {8, &DCC_LAYOUT_ISP_ID8, BLOCK, fw_tuning_parse_id8},
    {9, &DCC_LAYOUT_ISP_ID9, BLOCK, fw_tuning_parse_id9},      {10, &DCC_LAYOUT_ISP_RGB2RGB, BLOCK, fw_tuning_parse_rgb2rgb},
    {11, &DCC_LAYOUT_ISP_ID11, BLOCK, fw_tuning_parse_id11},   {12, &DCC_LAYOUT_ISP_RGB2RGB, BLOCK, fw_tuning_parse_rgb2rgb},
    {13, &DCC_LAYOUT_ISP_ID13, BLOCK, fw_tuning_parse_id13},   {14, &DCC_LAYOUT_ISP_ID14, USE_CASE, fw_tuning_parse_id14},
    {15, &DCC_LAYOUT_ISP_ID15, USE_CASE, fw_tuning_parse_id15}, {16, &DCC_LAYOUT_ISP_ID16, BLOCK, fw_tuning_parse_id16},
    {17, &DCC_LAYOUT_ISP_ID17, BLOCK, fw_tuning_parse_id17},   {18, &DCC_LAYOUT_ISP_ID18, BLOCK, fw_tuning_parse_id18},
    {19, &DCC_LAYOUT_ISP_ID19, USE_CASE, fw_tuning_parse_id19}, {20, &DCC_LAYOUT_ISP_ID20, USE_CASE, fw_tuning_parse_id20},
    {24, &DCC_LAYOUT_ISP_ID24, BLOCK, fw_tuning_parse_id24},   {37, &DCC_LAYOUT_ISP_ID37, USE_CASE, fw_tuning_parse_id37},
    {39, &DCC_LAYOUT_ISP_ID39, BLOCK, fw_tuning_parse_id39},   {42, &DCC_LAYOUT_PREFLASH, BLOCK, fw_tuning_parse_preflash},
};
// Follows the table when rows are added. A row number is not an id: id 7 is absent, so row 7 holds
// id 8, and a lookup by id has to compare the first field.
const uint32_t FW_TUNING_MEMBER_COUNT = sizeof(FW_TUNING_MEMBERS) / sizeof(FW_TUNING_MEMBERS[0]);

}  // extern "C"
