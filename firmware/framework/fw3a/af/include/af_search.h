// The focus search library: finds the lens position of best focus from the
// H3A auto-focus paxels of one frame after another. One fixed block
// (AfSearchInstance) holds everything; nothing is allocated per frame.
//
// The plug-in allocates af_search_get_mem_size() bytes once, configures the
// block (af_search_configure, which restarts the search) and feeds it a
// frame at a time (af_search_process); after every frame the output record
// says where the lens goes next and whether the search has ended.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "af_fw_dcc.h"

extern "C" {

#define AF_SEARCH_MAX_PAXELS 225
#define AF_SEARCH_MAX_WINDOWS 35
#define AF_SEARCH_MAX_SAMPLES 40
#define AF_SEARCH_ROWS 261        // paxels, the global row, windows from 226
#define AF_SEARCH_WINDOW_ROW 226
#define AF_SEARCH_MAX_HISTORY 10
#define AF_SEARCH_POSITIONS 26    // 0, 4, ... 100 percent

// Move kinds.
#define AF_HOME 0
#define AF_MOVE2POS 2
#define AF_MOVE2POS_ALT 3  // move to a position approaching from the park end
#define AF_MOTOR_MOVE 4
#define AF_NONE 5

// Search types.
#define AF_SEARCH_TYPE_MRS 0
#define AF_SEARCH_TYPE_GS 1
#define AF_SEARCH_TYPE_MRS_ZS 2
#define AF_SEARCH_TYPE_GS_ZS 3

// Focus modes and library modes (7 and 8 are the continuous library modes).
#define AF_MODE_AUTO 0
#define AF_MODE_MACRO 1
#define AF_MODE_PORTRAIT 2
#define AF_MODE_INFINITY 3
#define AF_MODE_HYPERFOCAL 4
#define AF_MODE_EXTENDED 5
#define AF_MODE_MANUAL 6
#define AF_MODE_CONTINUOUS 7
#define AF_MODE_CONTINUOUS_NORMAL 8
#define AF_MODE_CONTINUOUS_EXTENDED 9

// One paxel as the plug-in keeps it: the first three words of the H3A's
// 48-byte auto-focus paxel.
typedef struct AffwPaxel {
    uint32_t green_sum;
    uint32_t fv_sum_1;
    uint32_t fv_sum_2;
} AffwPaxel;

// The lens data block: the lens range, ten mode rows, the percent table.
typedef struct AfSearchLensData {
    int32_t min_pos;
    int32_t max_pos;
    int32_t infinity;
    int32_t macro;
    AffwModeRange rows[10];
    int32_t positions[AF_SEARCH_POSITIONS];
} AfSearchLensData;

typedef struct AfSearchFilter {
    int16_t coefficients[11];
    uint16_t scalar;
    uint32_t value;
} AfSearchFilter;

// The sensor data block: two values, then four filter-1 and four filter-2
// records.
typedef struct AfSearchSensorData {
    uint32_t values[2];
    AfSearchFilter filters0[4];
    AfSearchFilter filters1[4];
} AfSearchSensorData;

// The search parameter block: pairs (set 0, set 1), each parameter beside
// its high-gain or after-switch value.
typedef struct AfSearchParams {
    uint16_t reserved1[2];  // carried (maximum steps), not used
    uint32_t hg_threshold[2];
    uint32_t drop_percent[2];
    uint32_t hg_drop_percent[2];
    uint16_t drop_count_limit[2];
    uint16_t hg_drop_count_limit[2];
    uint16_t rise_percent[2];
    uint32_t hg_rise_percent[2];
    uint16_t reserved2[2];
    uint16_t step_dec_percent[2];
    uint16_t step_dec_percent_after[2];
    uint16_t reserved3[2];
    uint16_t no_rise_limit[2];
    uint16_t hg_no_rise_limit[2];
    uint16_t fine_step_percent[2];
    uint16_t fine_step_percent_after[2];
    uint16_t big_step_mult[2];
    uint16_t big_step_mult_after[2];
    uint16_t coarse_step_div[2];
    uint16_t switch_point_div[2];
    uint16_t min_contrast_percent[2];
    uint16_t hg_min_contrast_percent[2];
    uint16_t min_drop_product[2];
    uint16_t hg_min_drop_product[2];
    uint16_t reserved4[2];  // and its high-gain value below
    uint16_t reserved5[2];
    uint8_t rank_key[2];    // 0 peak position, 1 window, 2 peak sample, 3 contrast ratio
    uint8_t rank_order[2];  // 0 descending, 1 ascending
    uint8_t reserved_bytes[2];
    uint16_t fv_shift[2];
    uint16_t scene_threshold[2];
    uint16_t scene_frames[2];  // settle frames
    uint16_t scene_history[2];
} AfSearchParams;

typedef struct AfSearchOutput {
    uint8_t finished;
    uint8_t move_kind;
    int32_t target;  // a position, or the step count of AF_MOTOR_MOVE
    int32_t home;
    uint16_t success;
    uint32_t* fv1;  // [AF_SEARCH_ROWS][AF_SEARCH_MAX_SAMPLES]
    uint32_t* fv2;
    uint32_t* green;
    int32_t* positions;  // [AF_SEARCH_MAX_SAMPLES]
    int16_t paxel_list[AF_SEARCH_MAX_PAXELS];
} AfSearchOutput;

typedef struct AfSearchConfig {
    uint8_t mode;           // library mode 0-8
    uint32_t zone_weights;  // nine 2-bit weights, row by row
    uint16_t manual_percent;
    AfSearchLensData lens;
    AfSearchSensorData sensor;
    AfSearchParams params;
    uint8_t search_type;
    uint16_t paxels_across;
    uint16_t paxels_down;
    AfSearchOutput* output;  // written by af_search_configure
} AfSearchConfig;

// A window in 1/255 of the AF area.
typedef struct AfSearchRect {
    int16_t left;
    int16_t top;
    int16_t width;
    int16_t height;
} AfSearchRect;

// The per-frame input.
typedef struct AfSearchFrameInput {
    int32_t lens_position;
    const AffwPaxel* paxels;
    uint16_t window_count;  // under 36
    AfSearchRect windows[AF_SEARCH_MAX_WINDOWS];
    uint32_t paxel_pixels;  // pixels of one paxel
    uint32_t analog_gain;
    uint32_t exposure_time;
} AfSearchFrameInput;

// Derived parameters and search state.
typedef struct AfSearchState {
    int32_t start;
    int32_t end;
    int32_t home;
    int32_t span;
    int16_t coarse_step;
    int16_t fine_step;
    int16_t big_step;
    int16_t step_dec;
    int32_t switch_point;
    uint32_t drop_percent;
    uint16_t drop_count_limit;
    uint32_t rise_percent;
    uint16_t no_rise_limit;
    uint16_t min_contrast_percent;
    uint16_t min_drop_product;
    uint8_t rank_key;
    uint8_t rank_order;
    uint8_t interpolate;
    uint8_t set;
    uint8_t switched;  // the after-switch step values are applied
    int32_t direction;
    int32_t step;
    uint8_t rising;
    uint16_t no_rise_count;
    uint32_t previous;
    uint32_t best;
    uint32_t value;
    uint8_t done;   // a drop ended the tracking (or too little contrast)
    uint8_t ended;  // the search has been evaluated; steps do nothing until a restart
    uint8_t end_tracked;  // the last sample was taken at the end of the range and counts
    uint8_t failure;
    uint8_t first_sample;
    int32_t target;
    uint16_t settle;        // frames counted in the watching state
    uint32_t scene_frame;   // frames counted by the scene monitor (slot index)
} AfSearchState;

typedef struct AfSearchInstance {
    uint32_t fv1[AF_SEARCH_ROWS][AF_SEARCH_MAX_SAMPLES];
    uint32_t fv2[AF_SEARCH_ROWS][AF_SEARCH_MAX_SAMPLES];
    uint32_t green[AF_SEARCH_ROWS][AF_SEARCH_MAX_SAMPLES];
    int32_t positions[AF_SEARCH_MAX_SAMPLES];
    int32_t sample_count;
    int32_t current_position;
    uint16_t global_drop_count;
    uint16_t global_peak_sample;
    uint16_t window_peak_sample[AF_SEARCH_MAX_WINDOWS];
    int32_t window_peak_position[AF_SEARCH_MAX_WINDOWS];
    uint32_t maximum[1 + AF_SEARCH_MAX_WINDOWS];  // global, then per window
    uint32_t minimum[1 + AF_SEARCH_MAX_WINDOWS];
    uint32_t ratio[1 + AF_SEARCH_MAX_WINDOWS];
    uint8_t window_valid[AF_SEARCH_MAX_WINDOWS];
    uint16_t window_drop_count[AF_SEARCH_MAX_WINDOWS];
    uint32_t rank[4][AF_SEARCH_MAX_WINDOWS];  // peak position, window, peak sample, ratio
    int32_t interpolated[AF_SEARCH_MAX_WINDOWS];
    uint8_t scene_state;  // 0 restart, 1 searching, 2 waiting for a stable scene, 3 watching
    AffwPaxel history[AF_SEARCH_MAX_HISTORY][AF_SEARCH_MAX_PAXELS];
    uint16_t mode;
    uint32_t zone_weights;
    uint16_t manual_percent;
    AfSearchOutput output;
    AfSearchSensorData sensor;
    AfSearchLensData lens;
    AfSearchParams params;
    uint16_t paxels_across;
    uint16_t paxels_down;
    uint8_t paxel_weight[AF_SEARCH_MAX_PAXELS];
    uint16_t history_length;
    uint8_t search_type;
    uint16_t window_count;
    int16_t window_paxels[AF_SEARCH_MAX_WINDOWS][AF_SEARCH_MAX_PAXELS];
    AfSearchState s;
    AfSearchFrameInput input;  // the frame being processed
    uint32_t scratch[3][AF_SEARCH_MAX_PAXELS];  // smoothing's copy of the values
} AfSearchInstance;

// The parameter record af_search_configure hands to af_search_init.
typedef struct AfSearchInitParams {
    const AfSearchConfig* config;
} AfSearchInitParams;

uint32_t af_search_get_mem_size(void);
// 0; non-zero for a null pointer or a grid of more than 225 paxels (the
// instance is then left as it was).
int32_t af_search_configure(AfSearchInstance* instance, AfSearchConfig* config);
// Copies the frame input and runs af_search_frame; 0 (1 for a null pointer).
int32_t af_search_process(AfSearchInstance* instance, const AfSearchFrameInput* input);
void af_search_frame(AfSearchInstance* instance, const AfSearchFrameInput* input);

void af_search_init(AfSearchInstance* instance, const AfSearchInitParams* params);
void af_search_start(AfSearchInstance* instance);
int32_t af_search_percent_to_position(const AfSearchInstance* instance, int32_t percent);
void af_search_collect(AfSearchInstance* instance, const AfSearchFrameInput* input);
void af_search_smooth_paxels(AfSearchInstance* instance);
void af_search_step(AfSearchInstance* instance);
int32_t af_search_track_peak(AfSearchInstance* instance);
void af_search_check_contrast(AfSearchInstance* instance);
void af_search_sort_windows(AfSearchInstance* instance);
void af_search_interpolate_peak(AfSearchInstance* instance);
void af_search_choose_window(AfSearchInstance* instance);
void af_search_eval_peak_drop(AfSearchInstance* instance);

// The paxel list of one window over a grid (ends with -1 unless full);
// the number of entries.
uint32_t af_search_window_paxels(const AfSearchRect* window, uint16_t across, uint16_t down, int16_t* list);


}  // extern "C"
