// The auto-focus plug-in: its entries and the plug-in table the 3A
// manager's connection takes, the frame cycle's state handlers, the
// per-frame algorithm step, the control steps, the lens calibration from the
// module EEPROM, the focus report, the maker note, and the profiling trace
// log with the in-memory debug files.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "af_fw_af.h"
#include "af_fw_hllc.h"
#include "affw_context.h"
#include "cam3a_plugin.h"

extern "C" {

static_assert(sizeof(void*) != 4 || (sizeof(AffwCreateInput) == 16 && sizeof(AffwControlInput) == 8),
              "create input: four words; control input: two");

// The plug-in's version: framework type 2 (focus), supplier 0, 0x1000.
#define AFFW_VERSION 0x1000u
// The in-memory debug files: 1 MB each.
#define AFFW_DEBUG_FILE_SIZE 1048576u
// Filter test: zero-step frames after which the sweep ends.
#define AFFW_FILTER_TEST_ZERO_STEPS 50u
// An exposure below this counts as this in the results' AF time.
#define AFFW_MIN_FRAME_US 33000u
// The near focus limit reported for an object at infinity (millimetres).
#define AFFW_INFINITY_NEAR_LIMIT 2000u

// The plug-in table's entry set (create, delete, control, process, status,
// mknote, store, restore, query, version).
extern const Cam3AFocusEntries AFFW_PLUGIN_ENTRIES;

// ---- entries -----------------------------------------------------------------------------------
int32_t auto_focus_create(void** instance, AffwCreateInput* input);
int32_t auto_focus_delete(void* instance);
int32_t auto_focus_control(void* instance, AffwControlInput* input);
int32_t auto_focus_process(void* instance, AffwProcessInput* input, AffwResult* output);
int32_t auto_focus_status(void* instance, AffwResult* status);
// Copies the 1,064-byte maker note (at most `size` bytes).
int32_t auto_focus_mknote(void* instance, void* buffer, uint32_t size);
int32_t auto_focus_store(void* instance, void* record);
int32_t auto_focus_restore(void* instance, void* record);
int32_t auto_focus_version(Cam3AAlgVersion* version);
// The table's query slot: the query entry's answer in the manager's record.
int32_t auto_focus_query_entry(void* instance, AffwQueryRequest* request, AffwQueryAnswer* answer);

// ---- create steps ------------------------------------------------------------------------------
// 0; 1 on an allocation, lens-control, tuning or library failure; -1 when
// the profiling buffer cannot be had. A failure leaves nothing behind: the
// lens task stopped, both mailboxes released, every array freed.
int32_t affw_init_modules(AffwContext* context, const AffwCreateInput* input);
void affw_free_modules(AffwContext* context);
int32_t affw_init_context(AffwContext* context, const AffwCreateInput* input);
int32_t affw_fill_create_output(AffwContext* context, const AffwCreateInput* input);
void affw_maker_note_reset(AffwContext* context);

// ---- control steps -----------------------------------------------------------------------------
int32_t affw_reset_context(AffwContext* context, const AffwControlInput* input);
int32_t affw_config_modules(AffwContext* context, const AffwControlInput* input);
int32_t affw_calc_times(AffwContext* context, const AffwControlInput* input);
int32_t affw_fill_control_output(AffwContext* context, const AffwControlInput* input);

// ---- frame cycle -------------------------------------------------------------------------------
int32_t affw_state_initialized(AffwContext* context, AffwResult* output);
int32_t affw_state_wait_lens(AffwContext* context, AffwResult* output);
int32_t affw_state_wait_h3a(AffwContext* context, AffwResult* output);
int32_t affw_state_finished(AffwContext* context, AffwResult* output);
int32_t affw_state_fail(AffwContext* context, AffwResult* output);
// The lens test's print of the frame's focus values (every paxel and a
// 3 x 3 grid of blocks).
void affw_print_lens_test_values(AffwContext* context);
// The process entry's frame step after the input copy.
int32_t affw_frame_step(AffwContext* context, AffwResult* output);
// The filter-select run's steps (tuning's filter-select switch): its start
// in the first state (the filter's header into the focus-value file, the
// lens request sent, a frame counted skipped), its frame in the algorithm
// step in place of the search (the lens position and the first paxel's two
// focus values into the file; the request steps the lens by the filter
// test's step up to the lens's upper limit, then sends it to the lower one
// and ends the run), and its end in the last state (the file closed, the
// filter index back to 0 after the focus mode's last filter).
void affw_filter_test_start(AffwContext* context);
void affw_filter_test_frame(AffwContext* context);
void affw_filter_test_end(AffwContext* context);

// ---- the algorithm step and the lens -----------------------------------------------------------
// 0: the step ran and a request is ready; 1: the frame ended here, *status
// 0 (skipped for its timing) or 1 (failure, state FAIL).
int32_t affw_algo_exec(AffwContext* context, AffwResult* output, int32_t* status);
// 1 when the frame must be skipped: its statistics time lies too soon after
// the lens's last move (the check without the line end of frame).
int32_t affw_algo_check_non_mde(AffwContext* context);
// 1 when the lens had stopped before the frame's statistics were exposed.
int32_t affw_mde_valid_frame(AffwContext* context);
void affw_fill_move_prms(AffwContext* context);
// 0, or 1 for an unexpected focus mode or too many windows.
int32_t affw_paxels_fill(AffwContext* context);
// 0: the awaited reply came with success; 1: the frame ends here, *status
// 0 (wait on) or 1 (failure).
int32_t affw_check_lens(AffwContext* context, AffwResult* output, int32_t* status);
void affw_lens_move(AffwContext* context);
void affw_af_lens_move(AffwContext* context);
void affw_correct_lens_pos(AffwContext* context);
void affw_output_fill(AffwContext* context, AffwResult* output);
int32_t affw_get_distance(const AffwContext* context);
// The focus window of the report from the selected paxel list or the zone
// weights.
void affw_focus_window(const AffwContext* context, AffwResult* output);
void affw_print_results(AffwContext* context);
void affw_dump_tun_data(AffwContext* context);
// 0 (applied, or switched off), 1 (not applied: nothing changed).
int32_t affw_eeprom_apply(AffwContext* context, const EepromServer* server);

// ---- profiling and debug files -----------------------------------------------------------------
int32_t affw_create_trace_log(AffwContext* context);
int32_t affw_put_trace_sample(AffwContext* context, uint32_t kind);
void affw_put_hllc_sample(AffwContext* context);
void affw_clear_trace_log(AffwContext* context);
void affw_delete_trace_log(AffwContext* context);
int32_t affw_print_trace_log(AffwContext* context);

// An in-memory debug file: a 1 MB buffer whose first line names it
// ("binary" + name for binary files). Null when it cannot be had.
typedef struct AffwDebugFile {
    char* data;
    uint32_t length;
    uint8_t truncated;  // an append did not fit and was dropped
} AffwDebugFile;
AffwDebugFile* affw_debug_open(const char* name, const char* mode);
// Appends text; an append that does not fit is dropped (the file is then
// printed with a "[truncated]" line at its end).
void affw_debug_append(AffwDebugFile* file, const char* text);
// Appends one chunk of a binary file: a 16-bit length and the bytes.
void affw_debug_append_chunk(AffwDebugFile* file, const void* bytes, uint16_t length);
// Prints the file on the menu-level trace, each line after a 50 ms pause of
// board time, and frees it.
void affw_debug_close(AffwDebugFile* file);
// The dump flush of the control and delete entries.
void affw_dump_flush(AffwContext* context);

// Sample kinds of the trace log.
enum {
    AFFW_PROF_AF_PROCESS = 0,
    AFFW_PROF_AF_CALC_START = 1,
    AFFW_PROF_HLLC_START = 2,
    AFFW_PROF_HLLC_END = 3,
    AFFW_PROF_HLLC_SKIP = 4,
    AFFW_PROF_AF_CALC_END = 5,
    AFFW_PROF_HLLC_SKIP_TS = 6,
    AFFW_PROF_AF_H3AT = 7,
};

// Trace enable words of the plug-in's sources (bit 1 errors, 2 warnings,
// 3 entry and exit, higher bits detail groups); initially 7.
extern uint32_t affw_trace_misc;
extern uint32_t affw_trace_handlers;
extern uint32_t affw_trace_prof;

// Shared by every instance of the build (used from the manager's thread
// only): the bracketing sequence's index and the found position.
extern uint32_t affw_bracket_index;
extern int32_t affw_bracket_base;

}  // extern "C"
