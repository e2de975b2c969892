// The two-camera auto-focus plug-in's lens side: a left lens (lens 0) and
// a right lens (lens 1), each with its own lens-control task, request and
// reply mailboxes, lens record, statistics time stamp and expected reply;
// the acknowledgement check of both lenses, the position correction of one
// lens, the profiling samples of the two-camera kinds and their printout.
//
// What exists once (camera name, tunings, the message buffer, the lens HAL
// handle, the maker note with its counters and status, the state, the
// profiling log and slot, the window fraction of the frame input) is the
// one-camera context's, held in the two-camera context as `common`; the
// one-camera code that works on those fields serves both builds.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "af_fw.h"

extern "C" {

#define AFFW_LENS_LEFT 0u
#define AFFW_LENS_RIGHT 1u
#define AFFW_STEREO_LENSES 2u

// The two-camera `options` word, by bit.
#define AFFW_ST_LEFT_PENDING (1u << 0)   // the left lens's reply is outstanding
#define AFFW_ST_RIGHT_PENDING (1u << 1)  // the right lens's reply is outstanding
#define AFFW_ST_MOVE_ISSUED (1u << 2)    // a lens move was issued in this search
#define AFFW_ST_MDE_TIMING (1u << 3)
#define AFFW_ST_FORCED_END (1u << 4)
#define AFFW_ST_FACE (1u << 6)
#define AFFW_ST_REGION (1u << 7)
#define AFFW_ST_CONTROLLED (1u << 8)

// A lens's record: the start and end times and position of its last
// accepted reply, the two positions before it, the real position the
// correction finds and the one before it (seven words, the one-camera
// context's lens fields in their order).
typedef struct AffwLensRecord {
    uint32_t lens_start_time;  // microseconds
    uint32_t lens_end_time;
    int32_t lens_position;
    int32_t prev_lens_position;
    int32_t prev2_lens_position;
    int32_t real_lens_position;
    int32_t prev_real_lens_position;
} AffwLensRecord;
static_assert(sizeof(AffwLensRecord) == 28, "seven words");

// The frame-timing bookkeeping of the checks that use the line end of
// frame (the one-camera context's fields in their order), kept per camera.
typedef struct AffwMdeState {
    uint32_t leof_time;
    uint32_t prev_leof_time;
    uint32_t prev_lens_start;
    uint32_t prev_lens_end;
    uint32_t leof_us;
    uint32_t lens_st_us;
    uint32_t lens_end_us;
    uint32_t prev_leof_us;
} AffwMdeState;

// One camera and its lens: the link to its lens-control task and its own
// search.
typedef struct AffwStereoLens {
    OsalMailbox mbx_hllc_out;  // replies
    OsalMailbox mbx_hllc_in;   // requests
    HllcCreate hllc_create;    // the task's create record (its thread record inside)
    AffwLensRecord lens;
    uint32_t h3a_time_stamp;   // microseconds
    uint32_t expected_reply;   // 0 when none
    // the camera's search
    AfSearchInstance* af_library;
    AfSearchOutput* af_output;  // the request its configuration handed back
    AffwPaxel* af_paxels;
    AffwMdeState mde;
    // the frame's values of this camera
    uint32_t statistics;  // address of its AF paxel buffer
    uint32_t exposure_time;
    uint32_t analog_gain;
} AffwStereoLens;

// What a two-camera frame brings beyond the common input (the paxel area,
// faces, regions, window fractions and grid stay in `common.input`): each
// camera's paxel buffer, exposure time (microseconds), analogue gain and
// time stamp.
typedef struct AffwStereoFrame {
    uint32_t frameNumber;
    uint32_t statistics[AFFW_STEREO_LENSES];
    uint32_t exposureTime[AFFW_STEREO_LENSES];
    uint32_t analogGain[AFFW_STEREO_LENSES];
    uint32_t timeSeconds[AFFW_STEREO_LENSES];
    uint32_t timeMicroseconds[AFFW_STEREO_LENSES];
} AffwStereoFrame;

typedef struct AffwStereoContext {
    AffwContext common;
    AffwStereoLens lens[AFFW_STEREO_LENSES];
    uint32_t options;
} AffwStereoContext;

// Profiling sample kinds of the two-camera build.
enum {
    AFFW_ST_PROF_AF_PROCESS = 0,     // value: the frame number
    AFFW_ST_PROF_AF_CALC_START = 1,
    AFFW_ST_PROF_HLLC_START_L = 2,   // value: the left lens's current position
    AFFW_ST_PROF_HLLC_START_R = 3,   // value: the right lens's current position
    AFFW_ST_PROF_HLLC_END_L = 4,     // value: the position in the profiling slot
    AFFW_ST_PROF_HLLC_END_R = 5,     // value: the position in the profiling slot
    AFFW_ST_PROF_HLLC_SKIP_L = 6,
    AFFW_ST_PROF_HLLC_SKIP_R = 7,
    AFFW_ST_PROF_HLLC_SKIP_TS_L = 8,
    AFFW_ST_PROF_HLLC_SKIP_TS_R = 9,
    AFFW_ST_PROF_AF_CALC_END = 10,
    AFFW_ST_PROF_AF_H3AT = 11,       // value: the left lens's time stamp
    AFFW_ST_PROF_KINDS = 12,
};

// The longest camera name: the mailbox names "/tmp/3afw_mbox_" + name +
// "_1/mq_hllc_out" fill their 64-character buffers.
#define AFFW_STEREO_CAMERA_NAME_MAX AFFW_HLLC_CAMERA_NAME_MAX

// ---- the lens link -----------------------------------------------------------------------------

// Creates the mailboxes (lens 0 reply, lens 1 reply, lens 0 request,
// lens 1 request), starts the task of lens 0 (named camera name + "_0",
// moving with hai_lens_move_left) and of lens 1 ("_1", hai_lens_move_right)
// on the common lens HAL handle, and initialises lens 0, then lens 1, each
// answer awaited at most AFFW_HLLC_ANSWER_WAIT_MS of board time. 0, or 1
// at the first failure, leaving what was made: the caller's failure path
// then calls affw_deinit_hllc_stereo.
int32_t affw_init_hllc_stereo(AffwStereoContext* context);
// Sends the common lens tuning to lens 0, then to lens 1; the number of
// failures over both, or 1 (nothing sent) for more than 64 test steps or
// 32 driver tuning words.
int32_t affw_config_hllc_stereo(AffwStereoContext* context);
// Stops lens 0's task, then lens 1's (exit, every other answer dropped
// until the exit answer, each wait bounded as at set-up), releases the
// mailboxes (lens 0 request, lens 0 reply, lens 1 request, lens 1 reply)
// and deletes the tasks; the number of failures. Only what a set-up made
// is stopped and released, so it also ends a set-up that failed half-way.
int32_t affw_deinit_hllc_stereo(AffwStereoContext* context);
// Takes a move answer's start time, end time and position into `lens`
// (and, with profiling on, into the profiling slot); 0.
int32_t affw_parse_hllc_message_stereo(AffwStereoContext* context, const Cam3AThreadMsg* message,
                                       AffwLensRecord* lens);
// Records one sample of a two-camera kind (profiling on); 0.
int32_t affw_put_trace_sample_stereo(AffwStereoContext* context, uint32_t kind);
// Prints the reply history and the trace log with the two-camera kinds'
// names (profiling on, bit 4 of affw_trace_prof).
int32_t affw_print_trace_log_stereo(AffwStereoContext* context);
// Send a lens its time stamp (command 19; no answer follows).
void affw_h3a_time_send_left(AffwStereoContext* context);
void affw_h3a_time_send_right(AffwStereoContext* context);

// ---- the lens checks ---------------------------------------------------------------------------

// Polls the reply of each pending lens, left first (the right one is not
// looked at once the left one has failed). 0 when every pending lens's
// expected reply came with success; 1 when the frame ends here: *lensError
// 0 (a reply not there yet) or 1 (a wrong reply or a failed move: state
// FAIL, status failed). A wrong reply clears that lens's pending bit as
// well as its expected reply. Every failure counts a skipped frame.
int32_t affw_check_lens_stereo(AffwStereoContext* context, AffwResult* output, int32_t* lensError);
// The lens's real position while the frame was exposed, from its record's
// move times and positions, the exposure time and the lens's time stamp:
// written into the record, within the previous and current positions.
void affw_correct_lens_pos_stereo(AffwStereoContext* context, AffwLensRecord* lens, uint32_t exposureTime,
                                  uint32_t h3aTimeStamp);
// The focus report, filled from the left lens.
void affw_output_fill_stereo(AffwStereoContext* context, AffwResult* output);

// ---- the search of both cameras ----------------------------------------------------------------

// A frame's values per camera: each lens's statistics time (the camera's
// time stamp less the exposure share before the window's first line, 0
// when that share is the larger), paxel buffer, exposure time and gain; the
// frame number; the longest exposure time raised to the frame's longer one.
void affw_frame_times_stereo(AffwStereoContext* context, const AffwStereoFrame* frame);
// The algorithm step of both cameras, left first: frame timing per camera
// (the first camera that fails skips the frame: sample 8 or 9), the
// corrected positions under MDE timing, both cameras' paxels, the gate
// (both cameras' corrected positions within their ranges, else the frame
// counts skipped), the search of both. 0: the step ran; 1: the frame ended
// here, *status 0 (skipped for its timing) or 1 (failure, state FAIL).
int32_t affw_algo_exec_stereo(AffwStereoContext* context, AffwResult* output, int32_t* status);
// The search step: a controlled call reconfigures the left search and then
// the right one with the one configuration; each camera's search runs on
// its own lens position, paxels, exposure and gain and the common objects;
// a camera whose search is over is not searched again and its request
// becomes AF_NONE (its lens stays while the other camera searches on).
// With the search switched off the left lens goes home and the right
// request stays as it was. 0, or 1 when a search failed.
int32_t affw_af_algo_lib_exec_stereo(AffwStereoContext* context);
// One camera's request into its lens-control message, as the one-camera
// lens move: sent on that lens's mailbox with its time stamp (sample 2 or
// 3, its pending bit set), or nothing for AF_NONE (its pending bit and the
// move-issued bit cleared, status "no search").
void affw_af_lens_move_left(AffwStereoContext* context);
void affw_af_lens_move_right(AffwStereoContext* context);

// The end of a search: the maker note from the left camera's request,
// both cameras' status, final position, step log, gain, exposure time and
// lens-position history on the trace, the profiling log, the dump files
// from the left camera (tuning's dump switch).
void affw_print_results_stereo(AffwStereoContext* context);
// The bracketing runs of this build (tuning's bracketing switch): the run
// index (0 a search, 1 to 7 placements) and each lens's last final
// position, which the results print keeps.
extern uint32_t affw_bracket_index_stereo;
extern int32_t affw_bracket_base_stereo[AFFW_STEREO_LENSES];

// ---- the frame cycle ---------------------------------------------------------------------------

// The first control step for both lenses, left first: each lens's
// frame-timing state cleared and its outstanding reply awaited (at most
// AFFW_HLLC_ANSWER_WAIT_MS of board time), its pending bit cleared; the
// rest as the one-camera step.
int32_t affw_reset_context_stereo(AffwStereoContext* context, const AffwControlInput* input);
// The second control step: the one configuration filled, both lens tasks
// configured, both searches configured with it (left first, each keeping
// the request handed back); 1 with state FAIL when a search refused it.
int32_t affw_config_modules_stereo(AffwStereoContext* context, const AffwControlInput* input);
// The frame step: both lens histories shifted, the frame's values taken
// (affw_frame_times_stereo), samples 0 and 11, and the state's handler; a
// suspended instance only reports (a running or no-search status becomes
// idle).
int32_t affw_frame_step_stereo(AffwStereoContext* context, const AffwStereoFrame* frame, AffwResult* output);
int32_t affw_state_initialized_stereo(AffwStereoContext* context, AffwResult* output);
// Waits on while a pending lens's reply is missing; then both time stamps
// go out (left first), the algorithm step runs, both lenses get their
// requests and the next state is WAIT_LENS while either reply is pending;
// the run is FINISHED when both requests are done.
int32_t affw_state_wait_lens_stereo(AffwStereoContext* context, AffwResult* output);
int32_t affw_state_wait_h3a_stereo(AffwStereoContext* context, AffwResult* output);
// Success only when both lenses' requests succeeded, else failed; in the
// lens-test mode every frame prints the left camera's focus values.
int32_t affw_state_finished_stereo(AffwStereoContext* context, AffwResult* output);
int32_t affw_state_fail_stereo(AffwStereoContext* context, AffwResult* output);

// ---- the entries ---------------------------------------------------------------------------------

// The two-camera process input: the one-camera input with each camera's
// paxel buffer, exposure time, gain and time stamp (five words more); from
// the face list on as the one-camera input.
typedef struct AffwStereoProcessInput {
    uint32_t winCount;
    uint32_t paxelArea;
    uint32_t statistics[AFFW_STEREO_LENSES];    // left, right
    uint32_t frameNumber;
    uint32_t exposureTime[AFFW_STEREO_LENSES];  // microseconds
    uint32_t analogGain[AFFW_STEREO_LENSES];    // low 16 bits
    uint32_t leftSeconds, leftMicroseconds, rightSeconds, rightMicroseconds;
    uint8_t faceEnable;
    uint8_t faceZero;
    AffwRect faces[AFFW_MAX_RECTS];
    uint32_t faceNum;
    uint32_t faceAngle;
    uint8_t regionEnable;
    uint8_t regionZero;
    AffwRect regions[AFFW_MAX_RECTS];
    uint32_t regionNum;
    uint16_t winStartX;
    uint16_t winWidth;
    uint16_t winStartY;
    uint16_t winHeight;
    uint16_t h3aCountX;
    uint16_t h3aCountY;
} AffwStereoProcessInput;
static_assert(sizeof(AffwStereoProcessInput) == sizeof(AffwProcessInput) + 20 &&
                  offsetof(AffwStereoProcessInput, faceEnable) == offsetof(AffwProcessInput, faceEnable) + 20 &&
                  offsetof(AffwStereoProcessInput, h3aCountY) == offsetof(AffwProcessInput, h3aCountY) + 20,
              "the one-camera input with five words more");

// The lens calibration from the module EEPROM, one record for both lenses,
// as the one-camera plug-in reads it; with calibration switched off by the
// tuning only the line "AFFW : Calibration data switched off from DTP."
// (0, the calibration left as it was).
int32_t affw_eeprom_apply_stereo(AffwContext* context, const EepromServer* server);

// Create: both searches (left first), both lens tasks, the tuning, the
// filter copies, the calibration, the three paxel arrays (left, right,
// continuous) and both searches configured. A failure leaves nothing: the
// lens tasks that were started are stopped and every mailbox released
// before the context is freed.
int32_t auto_focus_create_stereo(void** handle, AffwCreateInput* input);
int32_t auto_focus_delete_stereo(void* handle);
int32_t auto_focus_control_stereo(void* handle, AffwControlInput* input);
int32_t auto_focus_process_stereo(void* handle, AffwStereoProcessInput* input, AffwResult* output);
int32_t auto_focus_status_stereo(void* handle, AffwResult* status);
// The table's ten slots in the one-camera order (the process slot takes
// the two-camera input); maker note, store, restore, query and version are
// the one-camera entries on the common part.
extern const Cam3AFocusEntries AFFW_STEREO_PLUGIN_ENTRIES;

extern uint32_t affw_trace_hllc_stereo;

}  // extern "C"
