// The auto-focus plug-in's focus search side: the search configuration
// from the tuning and the client's focus settings, the statistics input of
// one frame, the H3A auto-focus configuration that the create, control and
// query entries output, and the tuning step that reads the four tuning
// components.
#pragma once
#include <stdint.h>

#include "affw_context.h"
#include "cam3a_plugin.h"
#include "msp.h"

extern "C" {

// One IIR block of the H3A configuration: eleven coefficients, one word
// (the IIR field in the query, not written in the configuration), the
// threshold.
typedef struct AffwH3aIir {
    int32_t coefficients[11];
    uint32_t field;
    uint32_t threshold;
} AffwH3aIir;
typedef struct AffwH3aFir {
    int32_t coefficients[5];  // all 1
    uint32_t field;           // the FIR field in the query
    uint32_t threshold;
} AffwH3aFir;

// The words of the H3A configuration the create and control entries write
// into the manager's AffwH3aConfig (the same 88 words: its request, then
// its filter tuning). Blocks in the order: filter 1 of the second record of
// the pair, filter 2 of the second record, filter 1 of the first, filter 2
// of the first.
typedef struct AffwH3aWords {
    uint32_t paxels_across;
    uint32_t paxels_down;
    uint32_t area_width;   // 1/256 of the frame
    uint32_t area_height;
    uint32_t time_limit;   // microseconds
    uint8_t option1;
    uint8_t option2;
    uint8_t unwritten[2];
    uint32_t option_word;
    uint8_t option3;
    uint8_t unused[3];
    AffwH3aIir iir[4];
    AffwH3aFir fir[4];
} AffwH3aWords;
static_assert(sizeof(AffwH3aWords) == 88 * 4 && offsetof(AffwH3aWords, iir) == 32 &&
                  offsetof(AffwH3aWords, fir) == 32 + 4 * 13 * 4,
              "H3A configuration words");
static_assert(sizeof(AffwH3aConfig) == sizeof(AffwH3aWords) && offsetof(AffwH3aConfig, filterTuning) == 32 &&
                  offsetof(AffwH3aConfig, request.maxExposure) == offsetof(AffwH3aWords, time_limit) &&
                  offsetof(AffwH3aConfig, request.value) == offsetof(AffwH3aWords, option_word) &&
                  offsetof(AffwH3aConfig, request.peakMode) == offsetof(AffwH3aWords, option3) &&
                  AFFW_IIR1_SECOND * 4 == offsetof(AffwH3aWords, iir[2]) - 32 &&
                  AFFW_FIR1_FIRST * 4 == offsetof(AffwH3aWords, fir[0]) - 32,
              "the manager's H3A configuration record holds the same words");

typedef struct AffwH3aQuery {
    uint16_t unwritten0;
    uint16_t area_width;
    uint16_t unwritten1;
    uint16_t area_height;
    uint16_t paxels_across;
    uint16_t paxels_down;
    uint8_t option1;
    uint8_t option2;
    uint8_t unwritten2[2];
    uint32_t option_word;
    uint8_t option3;
    uint8_t unused[3];
    AffwH3aIir iir[4];
    AffwH3aFir fir[4];
} AffwH3aQuery;
static_assert(sizeof(AffwH3aQuery) == 24 + 4 * 13 * 4 + 4 * 7 * 4 && offsetof(AffwH3aQuery, option_word) == 16 &&
                  offsetof(AffwH3aQuery, iir) == 24,
              "H3A query record");

typedef struct AffwQueryInput {
    uint8_t focus_mode;
    uint8_t face;
} AffwQueryInput;

// The H3A auto-focus paxel as the engine delivers it: 48 bytes, the first
// three words read.
#define AFFW_H3A_PAXEL_BYTES 48u

// Trace enable words of the source modules (bit 0 null pointers, 1 errors,
// 2 warnings, 3 entry and exit, higher bits detail groups); initially 7.
extern uint32_t affw_trace_af;
extern uint32_t affw_trace_control;
extern uint32_t affw_trace_fw;
extern uint32_t affw_trace_dcc;

// ---- the search configuration and the frame step -------------------------------------------
void affw_af_config_fill(AffwContext* context, const Cam3AFocusConfig* config);
void affw_af_update_tuning(AffwContext* context);
// 0, or 1 when a list does not fit its slots (nothing copied).
int32_t affw_af_copy_sen_data(AffwContext* context);
int32_t affw_af_copy_ld_data(AffwContext* context);
void affw_copy_prm_data(AfSearchParams* params, const AffwAfSearchTuningParams* tuning);
// 0, or 1 when the library reports a failure.
int32_t affw_af_algo_lib_exec(AffwContext* context);
int32_t affw_af_update_h3a_grid(AffwContext* context);
int32_t affw_af_object_config(AffwContext* context);

// ---- statistics input and H3A configuration ----------------------------------------------
// 0, or 1 when the frame has more paxels than the array holds.
int32_t affw_af_paxels_fill(AffwContext* context);
// One rectangle (left, top, width, height) into 1/255 of the AF area, in place.
void affw_af_fill_win_rect(AffwContext* context, AffwRect* rect);
// The grid geometry; 0, or 1 for an unexpected focus mode.
int32_t affw_calc_h3a_cfg(AffwContext* context);
void affw_af_fill_output(AffwContext* context, AffwH3aConfig* config);
// The plug-in's query entry: 0, or 1 for a null pointer or an unexpected mode.
int32_t auto_focus_query(void* instance, const AffwQueryInput* query, AffwH3aQuery* result);

// ---- tuning ------------------------------------------------------------------------------------
// Reads components 31, 29, 30 and 32 through the session; a missing or
// refused one leaves its built-in defaults. Always 0.
int32_t affw_parse_dcc_content(AffwContext* context, MSP_COMPONENT_TYPE* session);
// Frees the arrays of the records read from the database.
void affw_release_dcc_content(AffwContext* context);

}  // extern "C"
