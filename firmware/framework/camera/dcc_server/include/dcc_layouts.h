// The component layouts of the camera tuning database: one table that the
// database generator writes with and that every parser reads against.
//
// A layout is a name and a list of fields; its 32-bit checksum (FNV-1a over
// the name and the field list) is what a component carries in header word 5
// and what the layout's parser compares before it reads anything, so the
// generator and the parsers agree by construction. Layouts whose field list
// belongs to a module that is not built yet carry their name only: their
// checksum changes when that module writes its fields down, together with
// the database, which is generated from the same table.
//
// Field types: little-endian, packed, no alignment in the data.
//   DCC_U8/U16/S16/U32/S32 x count     count consecutive values
//   DCC_ACC x count                    8-bit H3A accumulator positions,
//                                      written by colour name (DCC_H3A_ACCUMULATORS)
//   DCC_LIST16_U32 (max)               16-bit entry count, then that many 32-bit entries
//   DCC_LIST32_U8 (max)                32-bit count, then that many 8-bit values
//   DCC_LIST32_U16 / S16 / U32 / S32 x count (max)
//                                      32-bit entry count, then entries of count values
//   DCC_ROWS32_U16 / S16 x count (max) 32-bit row count, then rows of count 16-bit values;
//                                      the record keeps the value count (rows x count)
//   DCC_LIST32_GROUP (max)             32-bit entry count, then entries of the sub-layout
//   DCC_GROUP x count                  count records of the sub-layout
// max: the largest entry count a reader has room for (0: bounded by the data).
#pragma once
#include <stddef.h>
#include <stdint.h>

enum DccFieldType : uint8_t {
    DCC_U8 = 1,
    DCC_U16 = 2,
    DCC_S16 = 3,
    DCC_U32 = 4,
    DCC_S32 = 5,
    DCC_ACC = 6,
    DCC_LIST16_U32 = 7,
    DCC_LIST32_U8 = 8,
    DCC_LIST32_U16 = 9,
    DCC_LIST32_U32 = 10,
    DCC_GROUP = 11,
    DCC_LIST32_S16 = 12,
    DCC_LIST32_S32 = 13,
    DCC_ROWS32_U16 = 14,
    DCC_ROWS32_S16 = 15,
    DCC_LIST32_GROUP = 16,
};
// The counted lists whose record keeps a count and a pointer to an array.
constexpr bool dcc_is_list32(DccFieldType t) {
    return t == DCC_LIST32_U8 || t == DCC_LIST32_U16 || t == DCC_LIST32_U32 || t == DCC_LIST32_S16 ||
           t == DCC_LIST32_S32 || t == DCC_ROWS32_U16 || t == DCC_ROWS32_S16 || t == DCC_LIST32_GROUP;
}

struct DccLayout;
struct DccField {
    const char* name;
    DccFieldType type;
    uint16_t count;
    uint16_t max;
    const DccLayout* sub;  // DCC_GROUP only
};
struct DccLayout {
    const char* name;
    uint8_t algId;  // the algorithm id of the components written in it (0xFF: none)
    const DccField* fields;
    uint16_t fieldCount;
};

// ---- H3A accumulator positions ----------------------------------------------------
// The four sums of a 20-byte H3A paxel record, by colour, in the order every
// sensor of the board delivers its 2 x 2 cell: R, Gr, Gb, B.
struct DccAccumulatorName {
    const char* colour;
    uint8_t position;
};
inline constexpr DccAccumulatorName DCC_H3A_ACCUMULATORS[] = {{"R", 0}, {"Gr", 1}, {"Gb", 2}, {"B", 3}};
inline constexpr size_t DCC_H3A_ACCUMULATOR_COUNT = sizeof(DCC_H3A_ACCUMULATORS) / sizeof(DCC_H3A_ACCUMULATORS[0]);

// ---- checksum -----------------------------------------------------------------------
namespace dcc_layout_detail {
inline constexpr uint32_t kFnvBasis = 2166136261u;
inline constexpr uint32_t kFnvPrime = 16777619u;
constexpr uint32_t mix(uint32_t h, uint8_t b) { return (h ^ b) * kFnvPrime; }
constexpr uint32_t mix_text(uint32_t h, const char* s) {
    for (; *s; ++s) h = mix(h, static_cast<uint8_t>(*s));
    return mix(h, 0);
}
constexpr uint32_t mix_u16(uint32_t h, uint16_t v) { return mix(mix(h, uint8_t(v)), uint8_t(v >> 8)); }
}  // namespace dcc_layout_detail

// FNV-1a over: the name and a zero byte; per field its name and a zero byte,
// the type byte, count and max (16 bits each, low byte first) and, for a
// group, the sub-layout's checksum (low byte first).
constexpr uint32_t dcc_layout_checksum(const DccLayout& l) {
    using namespace dcc_layout_detail;
    uint32_t h = mix_text(kFnvBasis, l.name);
    for (uint16_t i = 0; i < l.fieldCount; ++i) {
        const DccField& f = l.fields[i];
        h = mix_text(h, f.name);
        h = mix(h, f.type);
        h = mix_u16(mix_u16(h, f.count), f.max);
        if (f.type == DCC_GROUP || f.type == DCC_LIST32_GROUP) {  // a group always names its sub-layout
            uint32_t s = dcc_layout_checksum(*f.sub);
            for (int k = 0; k < 4; ++k) h = mix(h, uint8_t(s >> (8 * k)));
        }
    }
    return h;
}

// Bytes of the fixed part of a layout (lists count their prefix only).
constexpr uint32_t dcc_layout_fixed_size(const DccLayout& l) {
    uint32_t n = 0;
    for (uint16_t i = 0; i < l.fieldCount; ++i) {
        const DccField& f = l.fields[i];
        switch (f.type) {
        case DCC_U8: case DCC_ACC: n += f.count; break;
        case DCC_U16: case DCC_S16: n += 2u * f.count; break;
        case DCC_U32: case DCC_S32: n += 4u * f.count; break;
        case DCC_LIST16_U32: n += 2; break;
        case DCC_LIST32_U8: case DCC_LIST32_U16: case DCC_LIST32_U32: case DCC_LIST32_S16: case DCC_LIST32_S32:
        case DCC_ROWS32_U16: case DCC_ROWS32_S16: case DCC_LIST32_GROUP: n += 4; break;
        case DCC_GROUP: n += f.count * dcc_layout_fixed_size(*f.sub); break;
        }
    }
    return n;
}

// ---- decoded records ----------------------------------------------------------------
// A parser decodes a payload into a record that holds the same fields in the
// same order at their natural width and alignment: scalars as they are, a
// DCC_LIST16_U32 as a 16-bit count and (at the next word) room for max
// entries, a DCC_LIST32_* as a 32-bit count and a pointer to an allocated
// array (null for 0), a group as an array of its sub-records.
struct DccRecordField {
    uint32_t offset;
    uint32_t size;
    uint32_t align;
};
constexpr uint32_t dcc_align_up(uint32_t n, uint32_t a) { return (n + a - 1) / a * a; }
constexpr uint32_t dcc_record_align(const DccLayout& l);
constexpr uint32_t dcc_record_size(const DccLayout& l);
constexpr DccRecordField dcc_record_field(const DccField& f) {
    switch (f.type) {
    case DCC_U8: case DCC_ACC: return {0, f.count, 1};
    case DCC_U16: case DCC_S16: return {0, 2u * f.count, 2};
    case DCC_U32: case DCC_S32: return {0, 4u * f.count, 4};
    case DCC_LIST16_U32: return {0, 4u + 4u * f.max, 4};
    case DCC_LIST32_U8: case DCC_LIST32_U16: case DCC_LIST32_U32: case DCC_LIST32_S16: case DCC_LIST32_S32:
    case DCC_ROWS32_U16: case DCC_ROWS32_S16: case DCC_LIST32_GROUP:
        return {0, 4u + uint32_t(sizeof(void*)), uint32_t(alignof(void*)) > 4 ? uint32_t(alignof(void*)) : 4u};
    case DCC_GROUP: return {0, f.count * dcc_record_size(*f.sub), dcc_record_align(*f.sub)};
    }
    return {0, 0, 1};
}
constexpr uint32_t dcc_record_align(const DccLayout& l) {
    uint32_t a = 1;
    for (uint16_t i = 0; i < l.fieldCount; ++i) a = dcc_record_field(l.fields[i]).align > a ? dcc_record_field(l.fields[i]).align : a;
    return a;
}
// Offset of field i in the record (i = fieldCount: the end of the last field).
constexpr uint32_t dcc_record_offset(const DccLayout& l, uint16_t index) {
    uint32_t off = 0;
    for (uint16_t i = 0; i < l.fieldCount; ++i) {
        DccRecordField r = dcc_record_field(l.fields[i]);
        off = dcc_align_up(off, r.align);
        if (i == index) return off;
        off += r.size;
    }
    return off;
}
constexpr uint32_t dcc_record_size(const DccLayout& l) {
    return dcc_align_up(dcc_record_offset(l, l.fieldCount), dcc_record_align(l));
}

#define DCC_F(name, type, count) {name, type, count, 0, nullptr}
#define DCC_L(name, type, max) {name, type, 1, max, nullptr}

// ---- the ISP blocks of the tuning plug-in -------------------------------------------------
inline constexpr DccField DCC_FIELDS_ISP_BYTE_TABLE16[] = {
    DCC_F("enable", DCC_U8, 1), DCC_F("setting", DCC_U8, 1), DCC_F("table", DCC_U8, 16)};
inline constexpr DccField DCC_FIELDS_ISP_ID1[] = {
    DCC_F("bytes0", DCC_U8, 4), DCC_F("words0", DCC_U16, 3), DCC_F("byte1", DCC_U8, 1),
    DCC_F("word1", DCC_U16, 1), DCC_F("bytes2", DCC_U8, 4), DCC_F("words2", DCC_U16, 3),
    DCC_F("bytes3", DCC_U8, 2), DCC_F("long", DCC_U32, 1), DCC_F("word3", DCC_U16, 1)};
inline constexpr DccField DCC_FIELDS_ISP_THREE_BYTES[] = {DCC_F("enable", DCC_U8, 1), DCC_F("settings", DCC_U8, 2)};
inline constexpr DccField DCC_FIELDS_ISP_ID4[] = {
    DCC_F("bytes0", DCC_U8, 4), DCC_F("words0", DCC_U16, 8), DCC_F("byte1", DCC_U8, 1),
    DCC_F("word1", DCC_U16, 1), DCC_F("byte2", DCC_U8, 1), DCC_F("words2", DCC_U16, 3),
    DCC_F("byte3", DCC_U8, 1), DCC_F("words3", DCC_U16, 2)};
inline constexpr DccField DCC_FIELDS_ISP_ID5[] = {
    DCC_F("bytes0", DCC_U8, 7), DCC_F("words0", DCC_U16, 8), DCC_F("table0", DCC_U8, 8),
    DCC_F("table1", DCC_U8, 8), DCC_F("words1", DCC_U16, 2)};
inline constexpr DccField DCC_FIELDS_ISP_ID8[] = {DCC_F("bytes0", DCC_U8, 7), DCC_F("words0", DCC_U16, 2)};
inline constexpr DccField DCC_FIELDS_ISP_ID9[] = {
    DCC_F("bytes0", DCC_U8, 2), DCC_F("words0", DCC_U16, 7), DCC_F("bytes1", DCC_U8, 2), DCC_F("words1", DCC_U16, 5)};
inline constexpr DccField DCC_FIELDS_ISP_RGB2RGB[] = {
    DCC_F("enable", DCC_U8, 1), DCC_F("matrix", DCC_S16, 9), DCC_F("offsets", DCC_S16, 3)};
inline constexpr DccField DCC_FIELDS_ISP_ID11[] = {
    DCC_F("enable", DCC_U8, 1), DCC_F("setting", DCC_U8, 1), DCC_F("table", DCC_U8, 1024)};
inline constexpr DccField DCC_FIELDS_ISP_ID13[] = {
    DCC_F("enable", DCC_U8, 1), DCC_F("setting", DCC_U8, 1), DCC_F("table0", DCC_U16, 729),
    DCC_F("table1", DCC_U16, 729), DCC_F("table2", DCC_U16, 729)};
inline constexpr DccField DCC_FIELDS_ISP_ID14[] = {
    DCC_F("enable", DCC_U8, 1), DCC_F("settings", DCC_U8, 2), DCC_F("table", DCC_U16, 1024)};
inline constexpr DccField DCC_FIELDS_ISP_ID15[] = {
    DCC_F("enable", DCC_U8, 1), DCC_F("matrix", DCC_S16, 9), DCC_F("offsets", DCC_S16, 3), DCC_F("bytes", DCC_U8, 6)};
inline constexpr DccField DCC_FIELDS_ISP_ID16[] = {
    DCC_F("enable", DCC_U8, 1), DCC_F("settings", DCC_U8, 2), DCC_F("coefficients", DCC_U16, 9),
    DCC_F("bytes0", DCC_U8, 4), DCC_F("word0", DCC_U16, 1), DCC_F("bytes1", DCC_U8, 3), DCC_F("table", DCC_U16, 1024)};
inline constexpr DccField DCC_FIELDS_ISP_14BYTES[] = {DCC_F("bytes", DCC_U8, 14)};
inline constexpr DccField DCC_FIELDS_ISP_ID20[] = {DCC_F("bytes", DCC_U8, 21)};
inline constexpr DccField DCC_FIELDS_ISP_ID37_ENTRY[] = {
    DCC_F("a", DCC_U16, 1), DCC_F("b", DCC_U16, 1), DCC_F("c", DCC_U8, 1)};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID37_ENTRY = {"isp_id37_entry", 0xFF, DCC_FIELDS_ISP_ID37_ENTRY, 3};
inline constexpr DccField DCC_FIELDS_ISP_ID37[] = {
    DCC_F("enable", DCC_U8, 1), DCC_F("setting", DCC_U8, 1), DCC_F("long", DCC_U32, 1), DCC_F("word", DCC_U16, 1),
    DCC_F("byte", DCC_U8, 1), {"entries", DCC_GROUP, 256, 0, &DCC_LAYOUT_ISP_ID37_ENTRY}};
inline constexpr DccField DCC_FIELDS_ISP_ID39[] = {
    DCC_F("bytes0", DCC_U8, 2), DCC_F("words0", DCC_U16, 3), DCC_F("bytes1", DCC_U8, 2), DCC_F("words1", DCC_U16, 3),
    DCC_F("bytes2", DCC_U8, 11), DCC_F("word2", DCC_U16, 1)};

// The framework tuning record: the grid gain table (algorithm id 2).
inline constexpr DccField DCC_FIELDS_FW_TUNING[] = {
    DCC_F("enable", DCC_U8, 1),    DCC_F("s", DCC_U16, 5),      DCC_F("b", DCC_U8, 8),
    DCC_F("s6", DCC_U16, 1),       DCC_L("table1", DCC_LIST32_U8, 0), DCC_F("s7", DCC_U16, 1),
    DCC_L("table2", DCC_LIST32_U8, 0)};
// Preflash tuning (algorithm id 42): a value and entries of nineteen words.
inline constexpr DccField DCC_FIELDS_PREFLASH[] = {
    DCC_F("value", DCC_U32, 1), {"entries", DCC_LIST32_U32, 19, 0, nullptr}};

// ---- the image-processing nodes' parameters ---------------------------------------------
inline constexpr DccField DCC_FIELDS_LDC[] = {
    DCC_F("byte0", DCC_U8, 1),   DCC_F("word0", DCC_U16, 1),  DCC_F("byte1", DCC_U8, 1),
    DCC_F("words", DCC_U16, 12), DCC_F("bytes", DCC_U8, 4),   DCC_F("table", DCC_U16, 256)};
inline constexpr DccField DCC_FIELDS_LDC_STEREO[] = {
    DCC_F("bytes0", DCC_U8, 4), DCC_F("words", DCC_U16, 12), DCC_F("bytes", DCC_U8, 4), DCC_F("table", DCC_U16, 256)};
inline constexpr DccField DCC_FIELDS_NSF[] = {
    DCC_F("bytes", DCC_U8, 11), DCC_F("words0", DCC_U16, 18), DCC_F("words1", DCC_U16, 16),
    DCC_F("words2", DCC_U16, 12), DCC_F("words3", DCC_U16, 4)};
inline constexpr DccField DCC_FIELDS_NSF_STEREO[] = {
    DCC_F("bytes", DCC_U8, 10), DCC_F("words0", DCC_U16, 18), DCC_F("words1", DCC_U16, 16),
    DCC_F("words2", DCC_U16, 12), DCC_F("words3", DCC_U16, 4)};
inline constexpr DccField DCC_FIELDS_GLBCE[] = {
    DCC_F("word0", DCC_U16, 1), DCC_L("a", DCC_LIST32_U16, 0), DCC_L("b", DCC_LIST32_U16, 0),
    DCC_F("words", DCC_U16, 3), DCC_F("word1", DCC_U16, 1)};
inline constexpr DccField DCC_FIELDS_VSTAB[] = {DCC_F("words", DCC_U16, 4)};
// The two-camera stabilisation (algorithm id 38): 85 bytes.
inline constexpr DccField DCC_FIELDS_SSTAB[] = {DCC_F("filter", DCC_U32, 18), DCC_F("convergence", DCC_U16, 5),
                                                DCC_F("word", DCC_U16, 1), DCC_F("byte", DCC_U8, 1)};
// The lens-distortion and noise-filter node's parameter block (algorithm id 26).
inline constexpr DccField DCC_FIELDS_LDC_BLOCK[] = {
    DCC_F("mode", DCC_U8, 1),         DCC_F("nsf_bytes", DCC_U8, 9),   DCC_F("nsf_words0", DCC_U16, 18),
    DCC_F("nsf_words1", DCC_U16, 16), DCC_F("nsf_words2", DCC_U16, 12), DCC_F("nsf_words3", DCC_U16, 4),
    DCC_F("ldc_byte0", DCC_U8, 1),    DCC_F("ldc_word0", DCC_U16, 1),  DCC_F("ldc_byte1", DCC_U8, 1),
    DCC_F("ldc_words", DCC_U16, 12),  DCC_F("ldc_bytes", DCC_U8, 4),   DCC_F("ldc_table", DCC_U16, 256),
    DCC_F("word0", DCC_U16, 1),       DCC_F("words1", DCC_U16, 4)};

// ---- the camera description (algorithm id 41) -------------------------------------------------
// Eleven tables of a 16-bit count and 32-bit entries, the first nine with
// room for 100 entries and the last two for 20, and fixed word groups.
inline constexpr uint16_t DCC_CAMDESC_LONG_TABLE = 100;
inline constexpr uint16_t DCC_CAMDESC_SHORT_TABLE = 20;
inline constexpr DccField DCC_FIELDS_CAMDESC[] = {
    DCC_F("head", DCC_U32, 3),
    DCC_L("table1", DCC_LIST16_U32, DCC_CAMDESC_LONG_TABLE),
    DCC_L("table2", DCC_LIST16_U32, DCC_CAMDESC_LONG_TABLE),
    DCC_F("group2", DCC_U32, 21),
    DCC_L("table3", DCC_LIST16_U32, DCC_CAMDESC_LONG_TABLE),
    DCC_L("table4", DCC_LIST16_U32, DCC_CAMDESC_LONG_TABLE),
    DCC_F("group4", DCC_U32, 2),
    DCC_L("table5", DCC_LIST16_U32, DCC_CAMDESC_LONG_TABLE),
    DCC_L("table6", DCC_LIST16_U32, DCC_CAMDESC_LONG_TABLE),
    DCC_F("group6", DCC_U32, 5),
    DCC_L("table7", DCC_LIST16_U32, DCC_CAMDESC_LONG_TABLE),
    DCC_L("table8", DCC_LIST16_U32, DCC_CAMDESC_LONG_TABLE),
    DCC_L("table9", DCC_LIST16_U32, DCC_CAMDESC_LONG_TABLE),
    DCC_F("group9", DCC_U32, 7),
    DCC_L("table10", DCC_LIST16_U32, DCC_CAMDESC_SHORT_TABLE),
    DCC_L("table11", DCC_LIST16_U32, DCC_CAMDESC_SHORT_TABLE),
    DCC_F("group11", DCC_U32, 2)};

// The scene plug-in's table: two header words, the scene count, then 29
// rows of a scene number and 20 {setting id, value} pairs.
inline constexpr DccField DCC_FIELDS_SCENE_ROW[] = {DCC_F("scene", DCC_S32, 1), DCC_F("pairs", DCC_S32, 40)};
inline constexpr DccLayout DCC_LAYOUT_SCENE_ROW = {"scene_row", 0xFF, DCC_FIELDS_SCENE_ROW, 2};
inline constexpr DccField DCC_FIELDS_SCENES[] = {DCC_F("head", DCC_S32, 2), DCC_F("count", DCC_S32, 1),
                                                 {"rows", DCC_GROUP, 29, 0, &DCC_LAYOUT_SCENE_ROW}};

// The effects plug-in's tuning: four colour blocks of nine coefficients and
// three offsets, each after its leading bytes; the solarize and posterize
// tables; the natural, vivid and black-board adjustment offsets (signed
// bytes, written as their two's-complement byte values); the black-board
// table; the white-board offsets and table.
inline constexpr DccField DCC_FIELDS_EFFECTS[] = {
    DCC_F("swap_byte", DCC_U8, 1),      DCC_F("color_swap", DCC_S16, 12),  DCC_F("aqua_byte", DCC_U8, 1),
    DCC_F("aqua", DCC_S16, 12),         DCC_F("grayscale_bytes", DCC_U8, 3), DCC_F("grayscale", DCC_S16, 12),
    DCC_F("sepia_bytes", DCC_U8, 3),    DCC_F("sepia", DCC_S16, 12),       DCC_F("bytes", DCC_U8, 2),
    DCC_F("solarize", DCC_U8, 1024),    DCC_F("posterize", DCC_U8, 1024),  DCC_F("natural", DCC_U8, 4),
    DCC_F("vivid", DCC_U8, 4),          DCC_F("black_board_offsets", DCC_U8, 4),
    DCC_F("black_board", DCC_U8, 1024), DCC_F("white_board_offsets", DCC_U8, 4),
    DCC_F("white_board", DCC_U8, 1024)};

// ---- auto-focus and lens control -------------------------------------------------------
#define DCC_LG(name, sub) {name, DCC_LIST32_GROUP, 1, 0, &sub}

// Lens control (algorithm id 29): the lens driver's range, timing and
// actuator settings, the test-step lists and the driver's tuning words.
inline constexpr DccField DCC_FIELDS_LENS_CONTROL[] = {
    DCC_F("lens_min", DCC_S32, 1),
    DCC_F("lens_max", DCC_S32, 1),
    DCC_F("step_time_us", DCC_S32, 1),
    DCC_F("back_ratio_den", DCC_S32, 1),
    DCC_F("back_ratio_num", DCC_S32, 1),
    DCC_F("reserved_bytes", DCC_U8, 5),
    DCC_F("lens_type", DCC_U8, 1),
    DCC_F("measurement_time", DCC_S32, 1),
    DCC_F("pwm_per_lsb_denom", DCC_S32, 1),
    DCC_F("target_pos_thr", DCC_S32, 1),
    DCC_F("move2pos_timeout_max", DCC_S32, 1),
    DCC_F("min_position_diff_thr", DCC_S32, 1),
    DCC_F("rough_step_size", DCC_S32, 1),
    DCC_F("fine_step_size", DCC_S32, 1),
    DCC_F("lens_reg_size", DCC_S32, 1),
    DCC_F("anti_hyst_step", DCC_U16, 1),
    DCC_F("vcm_move_steps", DCC_U16, 1),
    DCC_F("vcm_diff_delta", DCC_U16, 1),
    DCC_F("vcm_hyst_period_us", DCC_U32, 1),
    DCC_F("vcm_aprox_step_delay", DCC_U32, 1),
    DCC_F("vcm_min_us_per_lsb", DCC_U32, 1),
    DCC_F("vcm_diff_mv_time", DCC_U32, 1),
    DCC_F("vcm_diff_ps_time", DCC_U32, 1),
    DCC_F("reserved_words", DCC_U32, 24),
    DCC_F("test_steps_enable", DCC_U8, 1),
    DCC_L("test_steps", DCC_LIST32_S16, 0),
    DCC_L("test_times", DCC_LIST32_U16, 0),
    DCC_F("driver_tuning_enable", DCC_U8, 1),
    DCC_L("driver_tuning", DCC_LIST32_U32, 0)};

// AF framework (algorithm id 30): H3A geometry, plug-in switches, the test
// filter table and three further tables, the H3A options and the lens's
// optics.
inline constexpr DccField DCC_FIELDS_AF_FRAMEWORK[] = {
    DCC_F("ft_area_height", DCC_U16, 1),
    DCC_F("ft_area_width", DCC_U16, 1),
    DCC_F("ft_paxels_down", DCC_U16, 1),
    DCC_F("ft_paxels_across", DCC_U16, 1),
    DCC_F("geometry_enable", DCC_U8, 1),
    DCC_F("area_height", DCC_U16, 1),
    DCC_F("area_width", DCC_U16, 1),
    DCC_F("paxels_down", DCC_U16, 1),
    DCC_F("paxels_across", DCC_U16, 1),
    DCC_F("skip_count", DCC_U16, 1),
    DCC_F("max_af_paxels", DCC_U16, 1),
    DCC_F("max_caf_paxels", DCC_U16, 1),
    DCC_F("timing_check", DCC_U8, 1),
    DCC_F("caf_config", DCC_U16, 1),
    DCC_F("af_enable", DCC_U8, 1),
    DCC_F("caf_enable", DCC_U8, 1),
    DCC_F("profiling_enable", DCC_U8, 1),
    DCC_F("bracketing_enable", DCC_U8, 1),
    DCC_F("bracketing_step", DCC_U16, 1),
    DCC_F("filt_select_enable", DCC_U8, 1),
    DCC_F("filter_test_step", DCC_U16, 1),
    {"test_filters", DCC_ROWS32_S16, 11, 0, nullptr},
    DCC_L("table2", DCC_LIST32_U16, 0),
    {"table3", DCC_ROWS32_U16, 5, 0, nullptr},
    DCC_L("table4", DCC_LIST32_U16, 0),
    DCC_F("caf_debug_enable", DCC_U8, 1),
    DCC_F("calibration_enable", DCC_U8, 1),
    DCC_F("af_tuning_update", DCC_U8, 1),
    DCC_F("caf_tuning_update", DCC_U8, 1),
    DCC_F("h3a_option1", DCC_U32, 1),
    DCC_F("h3a_option2", DCC_U8, 1),
    DCC_F("h3a_option_word", DCC_U32, 1),
    DCC_F("h3a_option3", DCC_U32, 1),
    DCC_F("dump_enable", DCC_U8, 1),
    DCC_F("sweep_select", DCC_U8, 1),
    DCC_F("focal_length", DCC_U16, 1),
    DCC_F("image_travel", DCC_U16, 1)};

// AF search (algorithm id 31). A sensor-mode entry's filter record, a
// filter record (the H3A filter: IIR coefficients, IIR and FIR fields,
// threshold), the sensor-mode entry and the search parameters
// (each parameter a pair: set 0 for the whole-area search types, set 1 for
// the window types).
inline constexpr DccField DCC_FIELDS_AF_SENSOR_FILTER[] = {
    DCC_F("coefficients", DCC_S16, 11), DCC_F("values", DCC_U16, 5), DCC_F("values2", DCC_U16, 3),
    DCC_F("value", DCC_U32, 1), DCC_F("value2", DCC_U32, 1)};
inline constexpr DccLayout DCC_LAYOUT_AF_SENSOR_FILTER = {"af_sensor_filter", 0xFF, DCC_FIELDS_AF_SENSOR_FILTER, 5};
inline constexpr DccField DCC_FIELDS_AF_DEFAULT_FILTER[] = {
    DCC_F("coefficients", DCC_S16, 11), DCC_F("iir", DCC_U16, 1), DCC_F("fir", DCC_U16, 1),
    DCC_F("values", DCC_U16, 4), DCC_F("value16", DCC_U16, 1), DCC_F("threshold", DCC_U16, 1),
    DCC_F("value", DCC_U32, 1)};
inline constexpr DccLayout DCC_LAYOUT_AF_DEFAULT_FILTER = {"af_default_filter", 0xFF, DCC_FIELDS_AF_DEFAULT_FILTER, 7};
inline constexpr DccField DCC_FIELDS_AF_SENSOR_MODE[] = {
    DCC_F("full", DCC_U32, 4), DCC_F("active", DCC_U32, 4), DCC_F("sensitivity", DCC_U16, 1),
    DCC_F("pixel_clock", DCC_U32, 1), DCC_F("value", DCC_U32, 1), DCC_LG("filters0", DCC_LAYOUT_AF_SENSOR_FILTER),
    DCC_LG("filters1", DCC_LAYOUT_AF_SENSOR_FILTER)};
inline constexpr DccLayout DCC_LAYOUT_AF_SENSOR_MODE = {"af_sensor_mode", 0xFF, DCC_FIELDS_AF_SENSOR_MODE, 7};
inline constexpr DccField DCC_FIELDS_AF_SEARCH_PARAMS[] = {
    DCC_F("reserved1", DCC_U16, 2),
    DCC_F("drop_percent", DCC_U32, 2),
    DCC_F("drop_count_limit", DCC_U16, 2),
    DCC_F("rise_percent", DCC_U16, 2),
    DCC_F("reserved2", DCC_U16, 2),
    DCC_F("step_dec_percent", DCC_U16, 2),
    DCC_F("no_rise_limit", DCC_U16, 2),
    DCC_F("fine_step_percent", DCC_U16, 2),
    DCC_F("big_step_mult", DCC_U16, 2),
    DCC_F("big_step_mult_after", DCC_U16, 2),
    DCC_F("coarse_step_div", DCC_U16, 2),
    DCC_F("switch_point_div", DCC_U16, 2),
    DCC_F("fine_step_percent_after", DCC_U16, 2),
    DCC_F("step_dec_percent_after", DCC_U16, 2),
    DCC_F("min_contrast_percent", DCC_U16, 2),
    DCC_F("min_drop_product", DCC_U16, 2),
    DCC_F("reserved4", DCC_U16, 2),
    DCC_F("rank_key", DCC_U8, 2),
    DCC_F("rank_order", DCC_U8, 2),
    DCC_F("reserved_bytes", DCC_U8, 2),
    DCC_F("hg_threshold", DCC_U32, 2),
    DCC_F("hg_drop_percent", DCC_U32, 2),
    DCC_F("hg_drop_count_limit", DCC_U16, 2),
    DCC_F("hg_rise_percent", DCC_U32, 2),
    DCC_F("hg_no_rise_limit", DCC_U16, 2),
    DCC_F("hg_min_contrast_percent", DCC_U16, 2),
    DCC_F("hg_min_drop_product", DCC_U16, 2),
    DCC_F("reserved5", DCC_U16, 2),
    DCC_F("fv_shift", DCC_U16, 2),
    DCC_F("scene_threshold", DCC_U16, 2),
    DCC_F("scene_frames", DCC_U16, 2),
    DCC_F("scene_history", DCC_U16, 2)};
inline constexpr DccLayout DCC_LAYOUT_AF_SEARCH_PARAMS = {"af_search_params", 0xFF, DCC_FIELDS_AF_SEARCH_PARAMS, 32};
inline constexpr DccField DCC_FIELDS_AF_SEARCH[] = {
    DCC_F("value0", DCC_U16, 1),
    DCC_F("lens_min", DCC_S32, 1),
    DCC_F("lens_max", DCC_S32, 1),
    DCC_F("infinity", DCC_S32, 1),
    DCC_F("macro", DCC_S32, 1),
    DCC_F("lens_value5", DCC_U32, 1),
    DCC_F("values1", DCC_U16, 2),
    DCC_F("value2", DCC_U32, 1),
    {"mode_ranges", DCC_LIST32_U16, 5, 0, nullptr},
    DCC_L("positions", DCC_LIST32_S32, 0),
    DCC_LG("sensor_modes", DCC_LAYOUT_AF_SENSOR_MODE),
    DCC_L("bytes", DCC_LIST32_U8, 0),
    DCC_F("sensor_values", DCC_U32, 2),
    DCC_LG("filters0", DCC_LAYOUT_AF_DEFAULT_FILTER),
    DCC_LG("filters1", DCC_LAYOUT_AF_DEFAULT_FILTER),
    DCC_F("values3", DCC_U16, 2),
    {"params", DCC_GROUP, 1, 0, &DCC_LAYOUT_AF_SEARCH_PARAMS}};

// Continuous AF (algorithm id 32).
inline constexpr DccField DCC_FIELDS_CAF_SENSOR_FILTER[] = {
    DCC_F("coefficients", DCC_S16, 11), DCC_F("values", DCC_U16, 5), DCC_F("values2", DCC_U16, 3),
    DCC_F("gain_row", DCC_U32, 1)};
inline constexpr DccLayout DCC_LAYOUT_CAF_SENSOR_FILTER = {"caf_sensor_filter", 0xFF, DCC_FIELDS_CAF_SENSOR_FILTER, 4};
inline constexpr DccField DCC_FIELDS_CAF_SENSOR_MODE[] = {
    DCC_F("full", DCC_U32, 4), DCC_F("active", DCC_U32, 4), DCC_F("sensitivity", DCC_U16, 1),
    DCC_F("pixel_clock", DCC_U32, 1), DCC_F("value", DCC_U32, 1), DCC_LG("filters0", DCC_LAYOUT_CAF_SENSOR_FILTER),
    DCC_LG("filters1", DCC_LAYOUT_CAF_SENSOR_FILTER)};
inline constexpr DccLayout DCC_LAYOUT_CAF_SENSOR_MODE = {"caf_sensor_mode", 0xFF, DCC_FIELDS_CAF_SENSOR_MODE, 7};
inline constexpr DccField DCC_FIELDS_CAF[] = {
    DCC_F("values0", DCC_U16, 2),
    DCC_L("infinity", DCC_LIST32_U32, 0),
    DCC_L("macro", DCC_LIST32_U32, 0),
    DCC_L("list4", DCC_LIST32_U32, 0),
    DCC_L("list5", DCC_LIST32_U32, 0),
    DCC_F("value6", DCC_U32, 1),
    {"list7", DCC_LIST32_U16, 4, 0, nullptr},
    {"mode_ranges", DCC_LIST32_U16, 5, 0, nullptr},
    DCC_L("list9", DCC_LIST32_U16, 0),
    {"filters1", DCC_ROWS32_S16, 11, 0, nullptr},
    {"filters2", DCC_ROWS32_S16, 11, 0, nullptr},
    DCC_F("values12", DCC_U16, 2),
    {"list13", DCC_LIST32_U16, 21, 0, nullptr},
    DCC_L("fv2green_vs_gain", DCC_LIST32_U16, 0),
    DCC_LG("sensor_modes", DCC_LAYOUT_CAF_SENSOR_MODE),
    DCC_F("bytes16", DCC_U8, 31),
    DCC_F("values17", DCC_U16, 4),
    DCC_L("list18", DCC_LIST32_U16, 0),
    DCC_L("list19", DCC_LIST32_U16, 0)};

// Auto exposure (algorithm id 27): initial values and accumulator positions
// (blue, red, first green, second green), the exposure limits, the targets,
// the flash words and the target model, four exposure-program groups, then
// the counted step tables, the anti-flicker words, the face bands, the log
// identifiers and settings, the exposure sequence and the twelve flags.
inline constexpr DccField DCC_FIELDS_AE_PROGRAM[] = {
    DCC_F("preview_exposures", DCC_U32, 10), DCC_F("preview_gains", DCC_U32, 10),
    DCC_F("capture_exposures", DCC_U32, 10), DCC_F("capture_gains", DCC_U32, 10),
    DCC_F("preview_count", DCC_U32, 1),      DCC_F("capture_count", DCC_U32, 1)};
inline constexpr DccLayout DCC_LAYOUT_AE_PROGRAM = {"ae_program", 0xFF, DCC_FIELDS_AE_PROGRAM, 6};
inline constexpr DccField DCC_FIELDS_AE[] = {
    DCC_F("first_word", DCC_U32, 1),
    DCC_F("initial_exposure", DCC_U32, 1),
    DCC_F("initial_gain", DCC_U32, 1),
    DCC_F("head_words", DCC_U32, 2),
    DCC_F("positions", DCC_U16, 4),
    DCC_F("ev_up", DCC_U16, 21),
    DCC_F("ev_down", DCC_U16, 21),
    DCC_F("word112", DCC_U32, 1),
    DCC_F("background_weight", DCC_U32, 1),
    DCC_F("centre_weight", DCC_U32, 1),
    DCC_F("centre_divisor", DCC_U32, 1),
    DCC_F("range_limits", DCC_U32, 2),
    DCC_F("min_exposure", DCC_U32, 1),
    DCC_F("max_exposure", DCC_U32, 3),
    DCC_F("word152", DCC_U32, 1),
    DCC_F("max_gain", DCC_U16, 1),
    DCC_F("min_gain", DCC_U16, 1),
    DCC_F("min_capture_exposure", DCC_U32, 1),
    DCC_F("max_capture_exposure", DCC_U32, 3),
    DCC_F("word176", DCC_U32, 1),
    DCC_F("limit_exposure", DCC_U32, 1),
    DCC_F("limit_gain", DCC_U16, 1),
    DCC_F("word186", DCC_U32, 1),
    DCC_F("max_capture_gain", DCC_U16, 3),
    DCC_F("min_capture_gain", DCC_U16, 1),
    DCC_F("flash_threshold_exposure", DCC_U32, 1),
    DCC_F("flash_threshold_gain", DCC_U16, 1),
    DCC_F("word204", DCC_U32, 1),
    DCC_F("words208", DCC_U16, 2),
    DCC_F("target", DCC_U16, 1),
    DCC_F("target_percent", DCC_U16, 1),
    DCC_F("words216", DCC_U16, 2),
    DCC_F("word220", DCC_U32, 1),
    DCC_F("max_flash_capture_exposure", DCC_U32, 1),
    DCC_F("max_flash_capture_gain", DCC_U32, 1),
    DCC_F("flash", DCC_U32, 16),
    DCC_F("target_model", DCC_U32, 7),
    {"programs", DCC_GROUP, 4, 0, &DCC_LAYOUT_AE_PROGRAM},
    DCC_L("step1_thresholds", DCC_LIST32_U32, 0),
    DCC_L("step1_factors", DCC_LIST32_U32, 0),
    DCC_L("step2_thresholds", DCC_LIST32_U32, 0),
    DCC_L("step2_factors", DCC_LIST32_U32, 0),
    DCC_F("flicker", DCC_U32, 6),
    DCC_F("face_bands", DCC_U16, 4),
    DCC_F("face_word", DCC_U8, 1),
    DCC_L("log_ids", DCC_LIST32_U8, 0),
    DCC_F("log_word", DCC_U32, 1),
    DCC_F("log_stop_when_full", DCC_U8, 1),
    DCC_F("log_length", DCC_U32, 1),
    DCC_L("sequence_exposures", DCC_LIST32_U32, 0),
    DCC_L("sequence_gains", DCC_LIST32_U32, 0),
    DCC_F("sequence_length", DCC_U32, 1),
    DCC_F("flags", DCC_U8, 12)};

// A layout of accumulator positions that the generator's tests describe by
// colour; no component of the firmware is written in it.
inline constexpr DccField DCC_FIELDS_ACC_TEST[] = {DCC_F("ae", DCC_ACC, 4), DCC_F("awb", DCC_ACC, 4)};

#define DCC_FIELD_COUNT(a) uint16_t(sizeof(a) / sizeof((a)[0]))

// ---- the layouts ----------------------------------------------------------------------
inline constexpr DccLayout DCC_LAYOUT_ISP_ID0 = {"isp_id0", 0, DCC_FIELDS_ISP_BYTE_TABLE16, 3};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID1 = {"isp_id1", 1, DCC_FIELDS_ISP_ID1, DCC_FIELD_COUNT(DCC_FIELDS_ISP_ID1)};
inline constexpr DccLayout DCC_LAYOUT_FW_TUNING = {"fw_tuning_grid_table", 2, DCC_FIELDS_FW_TUNING,
                                                   DCC_FIELD_COUNT(DCC_FIELDS_FW_TUNING)};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID3 = {"isp_id3", 3, DCC_FIELDS_ISP_THREE_BYTES, 2};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID4 = {"isp_id4", 4, DCC_FIELDS_ISP_ID4, DCC_FIELD_COUNT(DCC_FIELDS_ISP_ID4)};
// Ids 5 and 6: one layout, one checksum (two instances of one block).
inline constexpr DccLayout DCC_LAYOUT_ISP_ID5 = {"isp_id5", 5, DCC_FIELDS_ISP_ID5, DCC_FIELD_COUNT(DCC_FIELDS_ISP_ID5)};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID8 = {"isp_id8", 8, DCC_FIELDS_ISP_ID8, 2};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID9 = {"isp_id9", 9, DCC_FIELDS_ISP_ID9, 4};
// Ids 10 and 12: one layout, one checksum (two colour matrices).
inline constexpr DccLayout DCC_LAYOUT_ISP_RGB2RGB = {"isp_rgb2rgb", 10, DCC_FIELDS_ISP_RGB2RGB, 3};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID11 = {"isp_id11", 11, DCC_FIELDS_ISP_ID11, 3};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID13 = {"isp_id13", 13, DCC_FIELDS_ISP_ID13, 5};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID14 = {"isp_id14", 14, DCC_FIELDS_ISP_ID14, 3};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID15 = {"isp_id15", 15, DCC_FIELDS_ISP_ID15, 4};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID16 = {"isp_id16", 16, DCC_FIELDS_ISP_ID16, DCC_FIELD_COUNT(DCC_FIELDS_ISP_ID16)};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID17 = {"isp_id17", 17, DCC_FIELDS_ISP_14BYTES, 1};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID18 = {"isp_id18", 18, DCC_FIELDS_ISP_14BYTES, 1};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID19 = {"isp_id19", 19, DCC_FIELDS_ISP_THREE_BYTES, 2};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID20 = {"isp_id20", 20, DCC_FIELDS_ISP_ID20, 1};
inline constexpr DccLayout DCC_LAYOUT_NSF = {"nsf", 21, DCC_FIELDS_NSF, DCC_FIELD_COUNT(DCC_FIELDS_NSF)};
inline constexpr DccLayout DCC_LAYOUT_NSF_STEREO = {"nsf_stereo", 21, DCC_FIELDS_NSF_STEREO,
                                                    DCC_FIELD_COUNT(DCC_FIELDS_NSF_STEREO)};
inline constexpr DccLayout DCC_LAYOUT_LDC = {"ldc", 22, DCC_FIELDS_LDC, DCC_FIELD_COUNT(DCC_FIELDS_LDC)};
inline constexpr DccLayout DCC_LAYOUT_LDC_STEREO = {"ldc_stereo", 22, DCC_FIELDS_LDC_STEREO,
                                                    DCC_FIELD_COUNT(DCC_FIELDS_LDC_STEREO)};
inline constexpr DccLayout DCC_LAYOUT_LDC_CA = {"ldc_ca", 23, DCC_FIELDS_LDC, DCC_FIELD_COUNT(DCC_FIELDS_LDC)};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID24 = {"isp_id24", 24, DCC_FIELDS_ISP_BYTE_TABLE16, 3};
inline constexpr DccLayout DCC_LAYOUT_LDC_BLOCK = {"ldc_nsf_block", 26, DCC_FIELDS_LDC_BLOCK,
                                                   DCC_FIELD_COUNT(DCC_FIELDS_LDC_BLOCK)};
inline constexpr DccLayout DCC_LAYOUT_AE = {"ae_tuning", 27, DCC_FIELDS_AE, DCC_FIELD_COUNT(DCC_FIELDS_AE)};
inline constexpr DccLayout DCC_LAYOUT_LENS_CONTROL = {"lens_control_tuning", 29, DCC_FIELDS_LENS_CONTROL,
                                                       DCC_FIELD_COUNT(DCC_FIELDS_LENS_CONTROL)};
inline constexpr DccLayout DCC_LAYOUT_AF_FRAMEWORK = {"af_framework_tuning", 30, DCC_FIELDS_AF_FRAMEWORK,
                                                      DCC_FIELD_COUNT(DCC_FIELDS_AF_FRAMEWORK)};
inline constexpr DccLayout DCC_LAYOUT_AF_SEARCH = {"af_search_tuning", 31, DCC_FIELDS_AF_SEARCH,
                                                   DCC_FIELD_COUNT(DCC_FIELDS_AF_SEARCH)};
inline constexpr DccLayout DCC_LAYOUT_CAF = {"caf_tuning", 32, DCC_FIELDS_CAF, DCC_FIELD_COUNT(DCC_FIELDS_CAF)};
inline constexpr DccLayout DCC_LAYOUT_SCENES = {"scenes_tuning", 33, DCC_FIELDS_SCENES, DCC_FIELD_COUNT(DCC_FIELDS_SCENES)};
inline constexpr DccLayout DCC_LAYOUT_EFFECTS = {"effects_tuning", 34, DCC_FIELDS_EFFECTS,
                                                 DCC_FIELD_COUNT(DCC_FIELDS_EFFECTS)};
inline constexpr DccLayout DCC_LAYOUT_GLBCE = {"glbce", 35, DCC_FIELDS_GLBCE, DCC_FIELD_COUNT(DCC_FIELDS_GLBCE)};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID37 = {"isp_id37", 37, DCC_FIELDS_ISP_ID37, DCC_FIELD_COUNT(DCC_FIELDS_ISP_ID37)};
inline constexpr DccLayout DCC_LAYOUT_ISP_ID39 = {"isp_id39", 39, DCC_FIELDS_ISP_ID39, DCC_FIELD_COUNT(DCC_FIELDS_ISP_ID39)};
// White balance (component 40): positions name the accumulators used for
// B, R and the two G, in that order; every grey-point and response array
// holds four values (points 0 to 3) per illuminant.
#define DCC_AWB_SET_ARRAYS                                                                                       \
    DCC_L("t_ref", DCC_LIST32_U16, 30), {"cb", DCC_ROWS32_S16, 4, 30, nullptr}, {"cr", DCC_ROWS32_S16, 4, 30, nullptr}, \
        {"r", DCC_ROWS32_U16, 4, 30, nullptr}, {"g", DCC_ROWS32_U16, 4, 30, nullptr},                                 \
        {"b", DCC_ROWS32_U16, 4, 30, nullptr}, DCC_L("hist_ref", DCC_LIST32_U8, 30), DCC_L("t_hist", DCC_LIST32_U16, 30), \
        {"hist_cb", DCC_ROWS32_S16, 4, 30, nullptr}, {"hist_cr", DCC_ROWS32_S16, 4, 30, nullptr},                     \
        {"hist_r", DCC_ROWS32_U16, 4, 30, nullptr}, {"hist_g", DCC_ROWS32_U16, 4, 30, nullptr},                       \
        {"hist_b", DCC_ROWS32_U16, 4, 30, nullptr}
inline constexpr DccField DCC_FIELDS_AWB_SET[] = {DCC_F("n_ref", DCC_U8, 1), DCC_F("n_hist", DCC_U8, 1),
                                                  DCC_F("n_points", DCC_U8, 1), DCC_F("radius", DCC_U16, 1),
                                                  DCC_AWB_SET_ARRAYS};
inline constexpr DccLayout DCC_LAYOUT_AWB_SET = {"awb_set", 0xFF, DCC_FIELDS_AWB_SET, DCC_FIELD_COUNT(DCC_FIELDS_AWB_SET)};
inline constexpr DccField DCC_FIELDS_AWB[] = {
    DCC_F("first_word", DCC_U16, 1), DCC_F("positions", DCC_U16, 4), DCC_F("n_ref", DCC_U8, 1),
    DCC_F("n_hist", DCC_U8, 1), DCC_F("n_points", DCC_U8, 1), DCC_F("radius", DCC_U16, 1), DCC_AWB_SET_ARRAYS,
    DCC_L("templates", DCC_LIST32_U16, 33600), DCC_F("y_min", DCC_U32, 1), DCC_F("word2", DCC_U32, 1),
    DCC_F("correction_limit", DCC_U16, 1), DCC_F("correction_enable", DCC_U8, 1), DCC_F("correction_r", DCC_S16, 1),
    DCC_F("correction_b", DCC_S16, 1), DCC_F("l_low", DCC_U16, 1), DCC_F("l_high", DCC_U16, 1),
    DCC_F("l_dark", DCC_U16, 1), DCC_F("band_temperatures", DCC_U16, 4), DCC_F("band_illuminants", DCC_U8, 4),
    DCC_F("grey_point", DCC_U8, 1), {"capture", DCC_GROUP, 4, 0, &DCC_LAYOUT_AWB_SET},
    DCC_L("face_templates", DCC_LIST32_U16, 33600), {"manual", DCC_LIST32_U16, 5, 0, nullptr}};
#undef DCC_AWB_SET_ARRAYS
inline constexpr DccLayout DCC_LAYOUT_AWB = {"awb_tuning", 40, DCC_FIELDS_AWB, DCC_FIELD_COUNT(DCC_FIELDS_AWB)};
inline constexpr DccLayout DCC_LAYOUT_CAMDESC = {"camera_description", 41, DCC_FIELDS_CAMDESC,
                                                 DCC_FIELD_COUNT(DCC_FIELDS_CAMDESC)};
inline constexpr DccLayout DCC_LAYOUT_PREFLASH = {"preflash", 42, DCC_FIELDS_PREFLASH, DCC_FIELD_COUNT(DCC_FIELDS_PREFLASH)};
inline constexpr DccLayout DCC_LAYOUT_VSTAB = {"vstab", 43, DCC_FIELDS_VSTAB, 1};
inline constexpr DccLayout DCC_LAYOUT_SSTAB = {"stereo_stabilisation", 38, DCC_FIELDS_SSTAB,
                                              DCC_FIELD_COUNT(DCC_FIELDS_SSTAB)};
inline constexpr DccLayout DCC_LAYOUT_ACC_TEST = {"h3a_accumulator_test", 0xFF, DCC_FIELDS_ACC_TEST, 2};

// Every layout, found by name by the generator.
inline constexpr const DccLayout* DCC_LAYOUTS[] = {
    &DCC_LAYOUT_ISP_ID0,   &DCC_LAYOUT_ISP_ID1,     &DCC_LAYOUT_FW_TUNING,     &DCC_LAYOUT_ISP_ID3,
    &DCC_LAYOUT_ISP_ID4,   &DCC_LAYOUT_ISP_ID5,     &DCC_LAYOUT_ISP_ID8,       &DCC_LAYOUT_ISP_ID9,
    &DCC_LAYOUT_ISP_RGB2RGB, &DCC_LAYOUT_ISP_ID11,  &DCC_LAYOUT_ISP_ID13,      &DCC_LAYOUT_ISP_ID14,
    &DCC_LAYOUT_ISP_ID15,  &DCC_LAYOUT_ISP_ID16,    &DCC_LAYOUT_ISP_ID17,      &DCC_LAYOUT_ISP_ID18,
    &DCC_LAYOUT_ISP_ID19,  &DCC_LAYOUT_ISP_ID20,    &DCC_LAYOUT_NSF,           &DCC_LAYOUT_NSF_STEREO,
    &DCC_LAYOUT_LDC,       &DCC_LAYOUT_LDC_STEREO,  &DCC_LAYOUT_LDC_CA,        &DCC_LAYOUT_ISP_ID24,
    &DCC_LAYOUT_LDC_BLOCK, &DCC_LAYOUT_AE,          &DCC_LAYOUT_LENS_CONTROL,  &DCC_LAYOUT_AF_FRAMEWORK,
    &DCC_LAYOUT_AF_SEARCH, &DCC_LAYOUT_CAF,         &DCC_LAYOUT_SCENES,        &DCC_LAYOUT_EFFECTS,
    &DCC_LAYOUT_GLBCE,     &DCC_LAYOUT_ISP_ID37,    &DCC_LAYOUT_ISP_ID39,      &DCC_LAYOUT_AWB,
    &DCC_LAYOUT_CAMDESC,   &DCC_LAYOUT_PREFLASH,    &DCC_LAYOUT_VSTAB,         &DCC_LAYOUT_ACC_TEST};
inline constexpr size_t DCC_LAYOUT_COUNT = sizeof(DCC_LAYOUTS) / sizeof(DCC_LAYOUTS[0]);

// ---- one checksum constant per layout ---------------------------------------------------
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID0 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID0);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID1 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID1);
inline constexpr uint32_t DCC_CHECKSUM_FW_TUNING = dcc_layout_checksum(DCC_LAYOUT_FW_TUNING);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID3 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID3);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID4 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID4);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID5 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID5);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID8 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID8);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID9 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID9);
inline constexpr uint32_t DCC_CHECKSUM_ISP_RGB2RGB = dcc_layout_checksum(DCC_LAYOUT_ISP_RGB2RGB);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID11 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID11);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID13 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID13);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID14 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID14);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID15 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID15);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID16 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID16);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID17 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID17);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID18 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID18);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID19 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID19);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID20 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID20);
inline constexpr uint32_t DCC_CHECKSUM_NSF = dcc_layout_checksum(DCC_LAYOUT_NSF);
inline constexpr uint32_t DCC_CHECKSUM_NSF_STEREO = dcc_layout_checksum(DCC_LAYOUT_NSF_STEREO);
inline constexpr uint32_t DCC_CHECKSUM_LDC = dcc_layout_checksum(DCC_LAYOUT_LDC);
inline constexpr uint32_t DCC_CHECKSUM_LDC_STEREO = dcc_layout_checksum(DCC_LAYOUT_LDC_STEREO);
inline constexpr uint32_t DCC_CHECKSUM_LDC_CA = dcc_layout_checksum(DCC_LAYOUT_LDC_CA);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID24 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID24);
inline constexpr uint32_t DCC_CHECKSUM_LDC_BLOCK = dcc_layout_checksum(DCC_LAYOUT_LDC_BLOCK);
inline constexpr uint32_t DCC_CHECKSUM_AE = dcc_layout_checksum(DCC_LAYOUT_AE);
inline constexpr uint32_t DCC_CHECKSUM_LENS_CONTROL = dcc_layout_checksum(DCC_LAYOUT_LENS_CONTROL);
inline constexpr uint32_t DCC_CHECKSUM_AF_FRAMEWORK = dcc_layout_checksum(DCC_LAYOUT_AF_FRAMEWORK);
inline constexpr uint32_t DCC_CHECKSUM_AF_SEARCH = dcc_layout_checksum(DCC_LAYOUT_AF_SEARCH);
inline constexpr uint32_t DCC_CHECKSUM_CAF = dcc_layout_checksum(DCC_LAYOUT_CAF);
inline constexpr uint32_t DCC_CHECKSUM_SCENES = dcc_layout_checksum(DCC_LAYOUT_SCENES);
inline constexpr uint32_t DCC_CHECKSUM_EFFECTS = dcc_layout_checksum(DCC_LAYOUT_EFFECTS);
inline constexpr uint32_t DCC_CHECKSUM_GLBCE = dcc_layout_checksum(DCC_LAYOUT_GLBCE);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID37 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID37);
inline constexpr uint32_t DCC_CHECKSUM_ISP_ID39 = dcc_layout_checksum(DCC_LAYOUT_ISP_ID39);
inline constexpr uint32_t DCC_CHECKSUM_AWB = dcc_layout_checksum(DCC_LAYOUT_AWB);
inline constexpr uint32_t DCC_CHECKSUM_CAMDESC = dcc_layout_checksum(DCC_LAYOUT_CAMDESC);
inline constexpr uint32_t DCC_CHECKSUM_PREFLASH = dcc_layout_checksum(DCC_LAYOUT_PREFLASH);
inline constexpr uint32_t DCC_CHECKSUM_VSTAB = dcc_layout_checksum(DCC_LAYOUT_VSTAB);
inline constexpr uint32_t DCC_CHECKSUM_SSTAB = dcc_layout_checksum(DCC_LAYOUT_SSTAB);

// Payload sizes the parsers rely on.
static_assert(dcc_layout_fixed_size(DCC_LAYOUT_ISP_ID13) == 4376);
static_assert(dcc_layout_fixed_size(DCC_LAYOUT_ISP_ID11) == 1026);
static_assert(dcc_layout_fixed_size(DCC_LAYOUT_ISP_ID37) == 1289);
static_assert(dcc_layout_fixed_size(DCC_LAYOUT_LDC) == 544 && dcc_layout_fixed_size(DCC_LAYOUT_LDC_STEREO) == 544);
static_assert(dcc_layout_fixed_size(DCC_LAYOUT_NSF) == 111 && dcc_layout_fixed_size(DCC_LAYOUT_NSF_STEREO) == 110);
static_assert(dcc_layout_fixed_size(DCC_LAYOUT_VSTAB) == 8);
static_assert(dcc_layout_fixed_size(DCC_LAYOUT_SSTAB) == 85);
static_assert(dcc_layout_fixed_size(DCC_LAYOUT_LDC_BLOCK) == 664);
static_assert(dcc_layout_fixed_size(DCC_LAYOUT_SCENES) == 4768 && dcc_record_size(DCC_LAYOUT_SCENES) == 4768);
static_assert(dcc_layout_fixed_size(DCC_LAYOUT_EFFECTS) == 4218 && dcc_record_size(DCC_LAYOUT_EFFECTS) == 4222);
// Layouts that share fields keep checksums of their own.
static_assert(DCC_CHECKSUM_ISP_ID3 != DCC_CHECKSUM_ISP_ID19 && DCC_CHECKSUM_ISP_ID0 != DCC_CHECKSUM_ISP_ID24);
static_assert(DCC_CHECKSUM_ISP_ID17 != DCC_CHECKSUM_ISP_ID18 && DCC_CHECKSUM_LDC != DCC_CHECKSUM_LDC_CA);

#undef DCC_F
#undef DCC_L
