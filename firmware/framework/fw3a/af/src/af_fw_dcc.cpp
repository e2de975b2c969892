// The auto-focus tuning records: parsers, built-in defaults and release.
#include "af_fw_dcc.h"

#include <string.h>

#include "dcc_decode.h"

namespace {

// The type is deduced from both the array and the value, so the two must agree exactly; that is
// why callers write uint16_t(5) or 10u instead of a plain 5 or 10, which would not compile.
template <typename T, size_t N>
void both(T (&pair)[N], T v) {
    for (size_t i = 0; i < N; ++i) pair[i] = v;
}

// A parse of one layout into its record. A list that does not fit the
// component is refused like a foreign layout: -1, and nothing is kept (the
// decoder frees what it allocated and the record is cleared).
int32_t parse(const DccLayout* layout, uint32_t checksum, const uint8_t* general, void* w0) {
    // The checksum is tested before the null test on w0, so a call without a record only asks
    // whether the layout is accepted: 0 for a match, -1 for a foreign one.
    if (checksum != dcc_layout_checksum(*layout)) return -1;
    if (!w0) return 0;
    if (!general) return -1;
    // The decoder advances this local copy, so the caller's pointer stays at the start of the
    // data.
    const uint8_t* cursor = general;
    int32_t r = dcc_decode(layout, &cursor, w0);
    if (r == 0) return 0;
    // The whole record goes to zero, including whatever it held before the call, so no pointer to
    // a freed list is left for a later release to follow.
    memset(w0, 0, dcc_record_size(*layout));
    // Only -2 is passed through as it is; every other decoder failure reaches the caller as -1,
    // the same value as a checksum mismatch or missing data.
    return r == -2 ? -2 : -1;
}

// ---- built-in tables ----------------------------------------------------------------------
int16_t kHllcTestSteps[1] = {10};
// Paired by index with the step table above: affw_config_hllc sends step 10 together with time
// 1000.
uint16_t kHllcTestTimes[1] = {1000};

int16_t kAffwTestFilters[11] = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // the first 9 are the table
uint16_t kAffwTable2[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
uint16_t kAffwTable3[3] = {0, 0, 0};
uint16_t kAffwTable4[5] = {0, 0, 0, 0, 0};

// Mode rows: far percent, far margin, home percent, near percent, near margin.
AffwModeRange kModeRows[10] = {
    {0, 127, 0, 33, 127}, {10, 63, 0, 100, 255}, {6, 95, 0, 33, 127}, {0, 127, 0, 25, 127}, {0, 0, 0, 0, 0},
    {0, 127, 0, 100, 255}, {0, 0, 0, 100, 0}, {0, 127, 0, 33, 127}, {0, 127, 0, 100, 255}, {0, 0, 0, 0, 0}};
// Filled at start-up by the object below. The default record stores only the address, so the
// values must be in place before the list is read, not before the default is set.
int32_t kPositions[26];
struct PositionsInit {
    PositionsInit() {
        // The row runs evenly from 50 to 50 + 32 * 25 = 850, the same end points that
        // affw_dcc_default_af_general sets as infinity and macro; change them together.
        for (int i = 0; i < 26; ++i) kPositions[i] = 50 + 32 * i;
    }
} kPositionsInit;

// The H3A filters: pairs for normal framing (records 0 and 1) and for face
// tracking or region priority (2 and 3); thresholds of the focus values.
AffwAfFilter kFilters0[4] = {
    {{8, -4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, {0, 0, 0, 0}, 0, 20, 0},
    {{8, -4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, {0, 0, 0, 0}, 0, 20, 0},
    {{8, -4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, {0, 0, 0, 0}, 0, 20, 0},
    {{8, -4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, {0, 0, 0, 0}, 0, 20, 0}};
// Same shape as kFilters0, but the two leading coefficients are doubled (16, -8 against 8, -4) and
// the entry 20 becomes 30.
AffwAfFilter kFilters1[4] = {
    {{16, -8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, {0, 0, 0, 0}, 0, 30, 0},
    {{16, -8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, {0, 0, 0, 0}, 0, 30, 0},
    {{16, -8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, {0, 0, 0, 0}, 0, 30, 0},
    {{16, -8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, {0, 0, 0, 0}, 0, 30, 0}};

}  // namespace

extern "C" {

// The four parsers differ only in the layout they hand to parse(). Everything is decoded from
// general into w0; the use case, the block and the other two record pointers are ignored.
AFFW_DCC_PARSER(affw_dcc_parse_af) {
    (void)useCase, (void)block, (void)w1, (void)w2;
    return parse(&DCC_LAYOUT_AF_SEARCH, checksum, general, w0);
}
AFFW_DCC_PARSER(affw_dcc_parse_hllc) {
    (void)useCase, (void)block, (void)w1, (void)w2;
    return parse(&DCC_LAYOUT_LENS_CONTROL, checksum, general, w0);
}
AFFW_DCC_PARSER(affw_dcc_parse_affw) {
    (void)useCase, (void)block, (void)w1, (void)w2;
    return parse(&DCC_LAYOUT_AF_FRAMEWORK, checksum, general, w0);
}
AFFW_DCC_PARSER(affw_dcc_parse_caf) {
    (void)useCase, (void)block, (void)w1, (void)w2;
    return parse(&DCC_LAYOUT_CAF, checksum, general, w0);
}

// ---- defaults -------------------------------------------------------------------------------
void affw_dcc_default_hllc(dcc_hllc* r) {
    // Fields not set below stay 0. With driver_tuning_enable at 0, for instance, affw_config_hllc
    // sends no driver words.
    memset(r, 0, sizeof *r);
    // This range is signed, -1024 to 1023, whereas the search record's own lens range in
    // affw_dcc_default_af_general starts at 0.
    r->lens_min = -1024;
    r->lens_max = 1023;
    r->step_time_us = 320;
    r->back_ratio_den = 1;
    r->back_ratio_num = 1;
    r->lens_type = 2;
    r->lens_reg_size = 7;
    r->test_steps_count = 1;
    r->test_steps = kHllcTestSteps;
    r->test_times_count = 1;
    r->test_times = kHllcTestTimes;
}

// The list pointers set here lead to the static tables above and not to memory allocated by the
// decoder. Those tables are writable and shared, so a change through one default record shows in
// every other one.
void affw_dcc_default_affw(dcc_affw* r) {
    memset(r, 0, sizeof *r);
    r->ft_area_height = 255;
    r->ft_area_width = 255;
    r->ft_paxels_down = 15;
    r->ft_paxels_across = 15;
    r->geometry_enable = 0;
    r->area_height = 255;
    r->area_width = 255;
    r->paxels_down = 15;
    r->paxels_across = 15;
    r->skip_count = 2;
    r->max_af_paxels = 500;
    r->max_caf_paxels = 500;
    r->timing_check = 1;
    r->caf_config = 500;
    r->af_enable = 1;
    r->caf_enable = 1;
    r->bracketing_step = 10;
    r->filter_test_step = 2;
    r->test_filters_count = 9;
    r->test_filters = kAffwTestFilters;
    // Each count has to equal the length of the array assigned after it, because a reader has
    // nothing else to bound the list with.
    r->table2_count = 9;
    r->table2 = kAffwTable2;
    r->table3_count = 3;
    r->table3 = kAffwTable3;
    r->table4_count = 5;
    r->table4 = kAffwTable4;
    r->calibration_enable = 1;
    r->af_tuning_update = 1;
    r->caf_tuning_update = 1;
    r->h3a_option1 = 1;
    r->h3a_option3 = 1;
    r->focal_length = 4600;
    r->image_travel = 400;
}

// Sets its fields one by one without clearing the record, so the filters and search parameters
// already there survive. The two list pointers without a built-in table are set to null with a
// count of 0.
void affw_dcc_default_af_general(AffwAfTuning* r) {
    r->value0 = 0;
    r->lens_min = 0;
    r->lens_max = 1023;
    r->infinity = 50;
    r->macro = 850;
    r->lens_value5 = 0;
    r->values1[0] = r->values1[1] = 0;
    r->value2 = 0;
    r->mode_ranges_count = 9;
    r->mode_ranges = kModeRows;
    r->positions_count = 26;
    r->positions = kPositions;
    r->sensor_modes_count = 0;
    r->sensor_modes = nullptr;
    r->bytes_count = 0;
    r->bytes = nullptr;
    r->sensor_values[0] = r->sensor_values[1] = 0;
    r->values3[0] = r->values3[1] = 0;
}

// Touches only the two filter lists, so it can renew them in a record whose other parts are
// already filled.
void affw_dcc_default_af_filters(AffwAfTuning* r) {
    r->filters0_count = 4;
    r->filters0 = kFilters0;
    r->filters1_count = 4;
    r->filters1 = kFilters1;
}

// Clears and refills the parameter block alone. Every field set here is an array whose elements
// all get the same value, so the defaults make no difference between an array's entries.
void affw_dcc_default_af_params(AffwAfSearchTuningParams* p) {
    memset(p, 0, sizeof *p);
    both(p->reserved1, uint16_t(5));
    both(p->drop_percent, 10u);
    both(p->drop_count_limit, uint16_t(2));
    both(p->rise_percent, uint16_t(20));
    both(p->reserved2, uint16_t(37));
    both(p->step_dec_percent, uint16_t(37));
    both(p->no_rise_limit, uint16_t(1));
    both(p->fine_step_percent, uint16_t(47));
    both(p->big_step_mult, uint16_t(2));
    both(p->big_step_mult_after, uint16_t(2));
    both(p->coarse_step_div, uint16_t(12));
    both(p->switch_point_div, uint16_t(2));
    both(p->fine_step_percent_after, uint16_t(47));
    both(p->step_dec_percent_after, uint16_t(10));
    both(p->min_contrast_percent, uint16_t(10));
    both(p->min_drop_product, uint16_t(30));
    both(p->reserved4, uint16_t(8));
    both(p->rank_key, uint8_t(3));
    both(p->rank_order, uint8_t(1));
    both(p->reserved_bytes, uint8_t(0));
    // The hg_ limits repeat the values of their namesakes above except for the rise percentage,
    // which is 7 here against 20; the threshold has no namesake.
    both(p->hg_threshold, 30u);
    both(p->hg_drop_percent, 10u);
    both(p->hg_drop_count_limit, uint16_t(2));
    both(p->hg_rise_percent, 7u);
    both(p->hg_no_rise_limit, uint16_t(1));
    both(p->hg_min_contrast_percent, uint16_t(10));
    both(p->hg_min_drop_product, uint16_t(30));
    both(p->reserved5, uint16_t(8));
    both(p->fv_shift, uint16_t(6));
    both(p->scene_threshold, uint16_t(400));
    both(p->scene_frames, uint16_t(33));
    both(p->scene_history, uint16_t(5));
}

void affw_dcc_default_af(AffwAfTuning* r) {
    // The clearing has to come first, since the three calls after it fill separate parts of the
    // same record and would be wiped by a later one.
    memset(r, 0, sizeof *r);
    affw_dcc_default_af_general(r);
    affw_dcc_default_af_filters(r);
    affw_dcc_default_af_params(&r->params);
}

// The continuous-AF record's fields have no stated defaults: all zero.
void affw_dcc_default_caf(AffwCafTuning* r) { memset(r, 0, sizeof *r); }

// ---- release -------------------------------------------------------------------------------
void affw_dcc_release_af(AffwAfTuning* r) { dcc_decode_free(&DCC_LAYOUT_AF_SEARCH, r); }
// Each release walks the record with the layout its parser used, so a record must go to the
// release of its own type.
void affw_dcc_release_hllc(dcc_hllc* r) { dcc_decode_free(&DCC_LAYOUT_LENS_CONTROL, r); }
void affw_dcc_release_affw(dcc_affw* r) { dcc_decode_free(&DCC_LAYOUT_AF_FRAMEWORK, r); }
void affw_dcc_release_caf(AffwCafTuning* r) { dcc_decode_free(&DCC_LAYOUT_CAF, r); }

}  // extern "C"
