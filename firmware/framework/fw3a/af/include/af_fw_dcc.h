// The auto-focus plug-in's four tuning records, decoded from the tuning
// database's components (layouts in dcc_layouts.h): AF search (31), lens
// control (29), AF framework (30) and continuous AF (32); their parsers,
// their built-in defaults and their release.
//
// Each record holds its layout's fields in order at their natural widths; a
// counted list is its count and a pointer to an array the parser allocated
// (null for a count of 0). Parsers: 0; -1 for another layout's checksum or a
// component whose lists do not fit its data (nothing kept); -2 when an array
// cannot be allocated. A null destination reads nothing and gives 0.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "dcc_layouts.h"

extern "C" {

// ---- lens control (29) ------------------------------------------------------------------
typedef struct dcc_hllc {
    int32_t lens_min;
    int32_t lens_max;
    int32_t step_time_us;
    int32_t back_ratio_den;
    int32_t back_ratio_num;
    uint8_t reserved_bytes[5];
    uint8_t lens_type;  // 1 piezo, 2 piezo with direct reverse, 3 with position sensor, 4 smart lens
    int32_t measurement_time;
    int32_t pwm_per_lsb_denom;
    int32_t target_pos_thr;
    int32_t move2pos_timeout_max;
    int32_t min_position_diff_thr;
    int32_t rough_step_size;
    int32_t fine_step_size;
    int32_t lens_reg_size;
    uint16_t anti_hyst_step;
    uint16_t vcm_move_steps;
    uint16_t vcm_diff_delta;
    uint32_t vcm_hyst_period_us;
    uint32_t vcm_aprox_step_delay;
    uint32_t vcm_min_us_per_lsb;
    uint32_t vcm_diff_mv_time;
    uint32_t vcm_diff_ps_time;
    uint32_t reserved_words[24];
    uint8_t test_steps_enable;
    uint32_t test_steps_count;
    int16_t* test_steps;
    uint32_t test_times_count;
    uint16_t* test_times;
    uint8_t driver_tuning_enable;
    uint32_t driver_tuning_count;
    uint32_t* driver_tuning;
} dcc_hllc;

// ---- AF framework (30) ------------------------------------------------------------------
typedef struct dcc_affw {
    uint16_t ft_area_height;  // face-tracking geometry, 1/256 of the frame
    uint16_t ft_area_width;
    uint16_t ft_paxels_down;
    uint16_t ft_paxels_across;
    uint8_t geometry_enable;  // 1: the tuned geometry below
    uint16_t area_height;
    uint16_t area_width;
    uint16_t paxels_down;
    uint16_t paxels_across;
    uint16_t skip_count;
    uint16_t max_af_paxels;
    uint16_t max_caf_paxels;
    uint8_t timing_check;  // bit 0
    uint16_t caf_config;
    uint8_t af_enable;
    uint8_t caf_enable;
    uint8_t profiling_enable;
    uint8_t bracketing_enable;
    uint16_t bracketing_step;
    uint8_t filt_select_enable;
    uint16_t filter_test_step;
    uint32_t test_filters_count;  // values: 11 per filter
    int16_t* test_filters;
    uint32_t table2_count;
    uint16_t* table2;
    uint32_t table3_count;  // values: 5 per entry
    uint16_t* table3;
    uint32_t table4_count;
    uint16_t* table4;
    uint8_t caf_debug_enable;
    uint8_t calibration_enable;
    uint8_t af_tuning_update;
    uint8_t caf_tuning_update;
    uint32_t h3a_option1;  // low byte used
    uint8_t h3a_option2;
    uint32_t h3a_option_word;
    uint32_t h3a_option3;  // low byte used
    uint8_t dump_enable;
    uint8_t sweep_select;    // 1: the sweep search types
    uint16_t focal_length;   // micrometres
    uint16_t image_travel;   // micrometres over the lens range
} dcc_affw;

// ---- AF search (31) -----------------------------------------------------------------------
// One focus mode's search range: percents of the focus range and margins
// in 1/256 of the span.
typedef struct AffwModeRange {
    uint16_t far_percent;
    uint16_t far_margin;
    uint16_t home_percent;
    uint16_t near_percent;
    uint16_t near_margin;
} AffwModeRange;

typedef struct AffwAfSensorFilter {
    int16_t coefficients[11];
    uint16_t values[5];
    uint16_t values2[3];  // the third is the filter's scalar
    uint32_t value;       // taken into the search
    uint32_t value2;
} AffwAfSensorFilter;

// A filter record of the tuning: the H3A filter's IIR coefficients, its
// IIR and FIR fields and its threshold.
typedef struct AffwAfFilter {
    int16_t coefficients[11];
    uint16_t iir;
    uint16_t fir;
    uint16_t values[4];
    uint16_t value16;
    uint16_t threshold;  // the filter's scalar
    uint32_t value;
} AffwAfFilter;

typedef struct AffwAfSensorMode {
    uint32_t full[4];  // left, top, width, height
    uint32_t active[4];
    uint16_t sensitivity;
    uint32_t pixel_clock;
    uint32_t value;
    uint32_t filters0_count;
    AffwAfSensorFilter* filters0;
    uint32_t filters1_count;
    AffwAfSensorFilter* filters1;
} AffwAfSensorMode;

// The search parameters as the tuning holds them: pairs of set 0 (whole
// area search types) and set 1 (window types).
typedef struct AffwAfSearchTuningParams {
    uint16_t reserved1[2];
    uint32_t drop_percent[2];
    uint16_t drop_count_limit[2];
    uint16_t rise_percent[2];
    uint16_t reserved2[2];
    uint16_t step_dec_percent[2];
    uint16_t no_rise_limit[2];
    uint16_t fine_step_percent[2];
    uint16_t big_step_mult[2];
    uint16_t big_step_mult_after[2];
    uint16_t coarse_step_div[2];
    uint16_t switch_point_div[2];
    uint16_t fine_step_percent_after[2];
    uint16_t step_dec_percent_after[2];
    uint16_t min_contrast_percent[2];
    uint16_t min_drop_product[2];
    uint16_t reserved4[2];
    uint8_t rank_key[2];
    uint8_t rank_order[2];
    uint8_t reserved_bytes[2];
    uint32_t hg_threshold[2];
    uint32_t hg_drop_percent[2];
    uint16_t hg_drop_count_limit[2];
    uint32_t hg_rise_percent[2];
    uint16_t hg_no_rise_limit[2];
    uint16_t hg_min_contrast_percent[2];
    uint16_t hg_min_drop_product[2];
    uint16_t reserved5[2];
    uint16_t fv_shift[2];
    uint16_t scene_threshold[2];
    uint16_t scene_frames[2];
    uint16_t scene_history[2];
} AffwAfSearchTuningParams;

typedef struct AffwAfTuning {
    uint16_t value0;
    int32_t lens_min;
    int32_t lens_max;
    int32_t infinity;
    int32_t macro;
    uint32_t lens_value5;
    uint16_t values1[2];
    uint32_t value2;
    uint32_t mode_ranges_count;
    AffwModeRange* mode_ranges;
    uint32_t positions_count;
    int32_t* positions;  // lens positions for 0, 4, ... 100 percent
    uint32_t sensor_modes_count;
    AffwAfSensorMode* sensor_modes;
    uint32_t bytes_count;
    uint8_t* bytes;
    uint32_t sensor_values[2];
    uint32_t filters0_count;
    AffwAfFilter* filters0;
    uint32_t filters1_count;
    AffwAfFilter* filters1;
    uint16_t values3[2];
    AffwAfSearchTuningParams params;
} AffwAfTuning;

// ---- continuous AF (32) -------------------------------------------------------------------
typedef struct AffwCafSensorFilter {
    int16_t coefficients[11];
    uint16_t values[5];
    uint16_t values2[3];  // the third is hp2lp
    uint32_t gain_row;    // the fv2green_vs_gain row to use
} AffwCafSensorFilter;

typedef struct AffwCafSensorMode {
    uint32_t full[4];
    uint32_t active[4];
    uint16_t sensitivity;
    uint32_t pixel_clock;
    uint32_t value;
    uint32_t filters0_count;
    AffwCafSensorFilter* filters0;
    uint32_t filters1_count;
    AffwCafSensorFilter* filters1;
} AffwCafSensorMode;

typedef struct AffwCafTuning {
    uint16_t values0[2];
    uint32_t infinity_count;
    uint32_t* infinity;  // entry 0: the continuous search's infinity position
    uint32_t macro_count;
    uint32_t* macro;     // entry 0: its macro position
    uint32_t list4_count;
    uint32_t* list4;
    uint32_t list5_count;
    uint32_t* list5;
    uint32_t value6;
    uint32_t list7_count;  // entries of four values
    uint16_t* list7;
    uint32_t mode_ranges_count;
    AffwModeRange* mode_ranges;
    uint32_t list9_count;
    uint16_t* list9;
    uint32_t filters1_count;  // values: 11 per filter
    int16_t* filters1;
    uint32_t filters2_count;
    int16_t* filters2;
    uint16_t values12[2];
    uint32_t list13_count;  // entries of 21 values
    uint16_t* list13;
    uint32_t fv2green_vs_gain_count;
    uint16_t* fv2green_vs_gain;
    uint32_t sensor_modes_count;
    AffwCafSensorMode* sensor_modes;
    uint8_t bytes16[31];
    uint16_t values17[4];
    uint32_t list18_count;
    uint16_t* list18;
    uint32_t list19_count;
    uint16_t* list19;
} AffwCafTuning;

#define AFFW_DCC_RECORD(type, layout) \
    static_assert(sizeof(type) == dcc_record_size(layout), #type " is the record of its layout")
AFFW_DCC_RECORD(dcc_hllc, DCC_LAYOUT_LENS_CONTROL);
AFFW_DCC_RECORD(dcc_affw, DCC_LAYOUT_AF_FRAMEWORK);
AFFW_DCC_RECORD(AffwAfSensorFilter, DCC_LAYOUT_AF_SENSOR_FILTER);
AFFW_DCC_RECORD(AffwAfFilter, DCC_LAYOUT_AF_DEFAULT_FILTER);
AFFW_DCC_RECORD(AffwAfSensorMode, DCC_LAYOUT_AF_SENSOR_MODE);
AFFW_DCC_RECORD(AffwAfSearchTuningParams, DCC_LAYOUT_AF_SEARCH_PARAMS);
AFFW_DCC_RECORD(AffwAfTuning, DCC_LAYOUT_AF_SEARCH);
AFFW_DCC_RECORD(AffwCafSensorFilter, DCC_LAYOUT_CAF_SENSOR_FILTER);
AFFW_DCC_RECORD(AffwCafSensorMode, DCC_LAYOUT_CAF_SENSOR_MODE);
AFFW_DCC_RECORD(AffwCafTuning, DCC_LAYOUT_CAF);
#undef AFFW_DCC_RECORD
static_assert(offsetof(dcc_hllc, lens_type) == 25 && offsetof(dcc_hllc, measurement_time) == 28 &&
                  offsetof(dcc_hllc, lens_reg_size) == 56 && offsetof(dcc_hllc, anti_hyst_step) == 60 &&
                  offsetof(dcc_hllc, vcm_hyst_period_us) == 68 && offsetof(dcc_hllc, test_steps_enable) == 184,
              "lens-control record");
static_assert(offsetof(dcc_affw, filt_select_enable) == 34 && offsetof(dcc_affw, test_filters_count) == 40 &&
                  offsetof(dcc_affw, focal_length) == 94,
              "AF framework record");

// ---- parsers ------------------------------------------------------------------------------
#define AFFW_DCC_PARSER(name)                                                                                      \
    int32_t name(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1, void* w2, \
                 uint32_t checksum)
AFFW_DCC_PARSER(affw_dcc_parse_af);    // 31, general data into w0
AFFW_DCC_PARSER(affw_dcc_parse_hllc);  // 29
AFFW_DCC_PARSER(affw_dcc_parse_affw);  // 30
AFFW_DCC_PARSER(affw_dcc_parse_caf);   // 32

// ---- built-in defaults ------------------------------------------------------------------
// Copies of the defaults; their lists point at built-in arrays that are
// never freed (affw_dcc_release frees only records read from the database).
void affw_dcc_default_af(AffwAfTuning* r);
void affw_dcc_default_hllc(dcc_hllc* r);
void affw_dcc_default_affw(dcc_affw* r);
void affw_dcc_default_caf(AffwCafTuning* r);
// The AF search record's defaults part by part: general part (lens range,
// mode rows, percent table), filter tables, search parameters.
void affw_dcc_default_af_general(AffwAfTuning* r);
void affw_dcc_default_af_filters(AffwAfTuning* r);
void affw_dcc_default_af_params(AffwAfSearchTuningParams* p);

// Frees the arrays of a record read from the database and nulls them.
void affw_dcc_release_af(AffwAfTuning* r);
void affw_dcc_release_hllc(dcc_hllc* r);
void affw_dcc_release_affw(dcc_affw* r);
void affw_dcc_release_caf(AffwCafTuning* r);

}  // extern "C"
