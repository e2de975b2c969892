// The lens-control task: one per auto-focus plug-in instance. The plug-in
// writes requests into the task's input mailbox and reads the answers from
// its output mailbox; the task keeps the lens state record, turns each move
// into a schedule of actuator steps through the lens API and its back ends,
// and carries the schedule out through the HAL lens callbacks it was given.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "fw3a_osal.h"

extern "C" {

// ---- commands ----------------------------------------------------------------------------

#define CAM3A_CMD_HLLC_INIT 13u
#define CAM3A_CMD_HLLC_CFG 14u
#define CAM3A_CMD_HLLC_MOVE 15u
#define CAM3A_CMD_HLLC_MOV2POS 16u
#define CAM3A_CMD_HLLC_ABORT 17u
#define CAM3A_CMD_HLLC_EXIT 18u
#define CAM3A_CMD_HLLC_H3A_TIME 19u
#define CAM3A_MSG_REPLY_FLAG 0x80000000u

#define HLLC_NAME_SIZE 64u
#define HLLC_STEP_TABLE_SIZE 128u
#define HLLC_MOVE_HISTORY 25u
#define HLLC_TEST_STEPS_MAX 64u
#define HLLC_DRIVER_TUNING_MAX 32u
#define HLLC_CFG_PAYLOAD_SIZE 480u

// Lens types (the actuator back ends).
#define HLLC_LENS_NONE 0u
#define HLLC_LENS_PIEZO 1u
#define HLLC_LENS_PIEZO_DIR 2u
#define HLLC_LENS_PIEZO_POS 3u
#define HLLC_LENS_SMART 4u
#define HLLC_LENS_UNSET 5u   // from an initialise until the next configure

// The bounds of the closed-loop back end's loops: reads per measurement,
// probe rounds per park, extra rounds of a move to a position beyond
// move2pos_timeout_max.
#define HLLC_MEASURE_READS_MAX 100
#define HLLC_PARK_PROBES_MAX 64
#define HLLC_MOVE2POS_EXTRA_ROUNDS 64

// ---- records -----------------------------------------------------------------------------

// One schedule entry: actuator steps (an absolute position for the smart
// lens) and the wait after it in microseconds.
typedef struct hllc_step {
    int32_t step;
    uint32_t wait;
} hllc_step;
static_assert(sizeof(hllc_step) == 8, "two words");

// The HAL lens callbacks: state read (handle, int32 position out) and move
// (handle, hllc_step*); 0 on success.
typedef int32_t (*HllcLensStateFn)(void* halHandle, void* position);
typedef int32_t (*HllcLensMoveFn)(void* halHandle, void* step);
// A schedule runner taking a whole round: the entry count followed by the
// entries; null in this system.
typedef int32_t (*HllcLensScriptFn)(void* halHandle, void* round);
// Lens driver tuning (handle, word count, words); null in this system.
typedef int32_t (*HllcLensTuneFn)(void* halHandle, uint32_t count, const uint32_t* words);

// Written by the plug-in before the task starts; the task copies it.
typedef struct HllcCreate {
    OsalThread thread;
    HllcLensStateFn get_state;
    HllcLensMoveFn move;
    HllcLensScriptFn script;
    void* reserved;
    HllcLensTuneFn tune;
    uint32_t hal_handle;
    char name[HLLC_NAME_SIZE];   // camera name + "_0"
    char task_name[HLLC_NAME_SIZE + 4];   // "HLLC" + name, the thread record's name
} HllcCreate;

// The lens state record.
typedef struct hllc_data {
    uint32_t hal_handle;
    uint8_t lens_type;
    uint32_t h3a_time;
    uint32_t move_start_time;
    uint32_t move_end_time;
    uint32_t tbf;
    int32_t cur_pos;
    int32_t prev_pos;
    int32_t moved_steps;
    int32_t lens_min;
    int32_t lens_max;
    uint8_t init_state;
    int32_t step_count;
    hllc_step step_table[HLLC_STEP_TABLE_SIZE];
    int32_t step_time_us;
    int32_t back_ratio_den;
    int32_t back_ratio_num;
    int32_t move_hist_idx;
    int32_t move_hist[HLLC_MOVE_HISTORY];
    uint8_t settle_wait;
    int32_t measurement_time;
    int32_t target_pos;
    int32_t steps_per_pos;
    int32_t pwm_per_lsb_denom;
    int32_t target_pos_thr;
    int32_t pos_rounds;
    int32_t move2pos_timeout_max;
    int32_t min_position_diff_thr;
    int32_t rough_step_size;
    int32_t fine_step_size;
    int32_t lens_reg_size;
    int32_t to_pos_active;
    uint16_t anti_hyst_step;
    uint16_t vcm_move_steps;
    uint16_t vcm_diff_delta;
    uint32_t vcm_hyst_period_us;
    uint32_t vcm_min_us_per_lsb;
    uint32_t vcm_aprox_step_delay;
    uint32_t vcm_diff_mv_time;
    uint32_t vcm_diff_ps_time;
    uint8_t test_steps_enable;
    uint16_t test_steps_count;
    int16_t* test_steps;
    uint16_t* test_times;
} hllc_data;
static_assert(offsetof(hllc_data, lens_type) < offsetof(hllc_data, h3a_time) &&
                  offsetof(hllc_data, init_state) < offsetof(hllc_data, step_count) &&
                  offsetof(hllc_data, step_table) + sizeof(hllc_step) * HLLC_STEP_TABLE_SIZE <=
                      offsetof(hllc_data, step_time_us) &&
                  offsetof(hllc_data, settle_wait) < offsetof(hllc_data, measurement_time) &&
                  offsetof(hllc_data, to_pos_active) < offsetof(hllc_data, anti_hyst_step) &&
                  offsetof(hllc_data, vcm_diff_ps_time) < offsetof(hllc_data, test_steps_enable),
              "the fields in their order");

// The task's context.
typedef struct hllc_ctx {
    OsalMailbox mbx_out;
    OsalMailbox mbx_in;
    hllc_data* hllc_data;
    HllcLensStateFn get_state;
    HllcLensMoveFn move;
    HllcLensScriptFn script;
    void* reserved;
    HllcLensTuneFn tune;
    char name[HLLC_NAME_SIZE];
    Cam3AThreadMsg msg;
} hllc_ctx;

// ---- payloads ----------------------------------------------------------------------------

// Command 15: steps (negative towards the park end), mode (1), 0, the
// statistics time stamp.
typedef struct HllcMoveRequest {
    int32_t steps;
    uint32_t mode;
    uint32_t reserved;
    uint32_t h3a_time;
} HllcMoveRequest;
static_assert(sizeof(HllcMoveRequest) == 16, "16 bytes");

// Command 16: target, mode (2: from the park end first), the statistics
// time stamp, the final-move (use-history) byte and three bytes of padding.
typedef struct HllcMove2PosRequest {
    int32_t target;
    uint32_t mode;
    uint32_t h3a_time;
    uint8_t use_history;
    uint8_t pad[3];
} HllcMove2PosRequest;
static_assert(sizeof(HllcMove2PosRequest) == 16 && offsetof(HllcMove2PosRequest, use_history) == 12, "16 bytes");

// A successful move's answer.
typedef struct HllcMoveReply {
    uint32_t move_start_time;
    uint32_t move_end_time;
    int32_t position;
} HllcMoveReply;
static_assert(sizeof(HllcMoveReply) == 12, "12 bytes");

// Command 14's 480 bytes.
typedef struct HllcCfgPayload {
    int32_t lens_min;
    int32_t lens_max;
    int32_t step_time_us;
    int32_t back_ratio_den;
    int32_t back_ratio_num;
    uint8_t carried[5];
    uint8_t lens_type;
    uint8_t pad0[2];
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
    uint8_t pad1[2];
    uint32_t vcm_hyst_period_us;
    uint32_t vcm_min_us_per_lsb;
    uint32_t vcm_aprox_step_delay;
    uint32_t vcm_diff_mv_time;
    uint32_t vcm_diff_ps_time;
    uint8_t test_steps_enable;
    uint8_t pad2;
    uint16_t test_steps_count;
    int16_t test_steps[HLLC_TEST_STEPS_MAX];
    uint16_t test_times[HLLC_TEST_STEPS_MAX];
    uint32_t driver_tuning_count;
    uint32_t driver_tuning[HLLC_DRIVER_TUNING_MAX];
} HllcCfgPayload;
static_assert(sizeof(HllcCfgPayload) == HLLC_CFG_PAYLOAD_SIZE, "480 bytes");
static_assert(offsetof(HllcCfgPayload, back_ratio_num) == 16 && offsetof(HllcCfgPayload, carried) == 20 &&
                  offsetof(HllcCfgPayload, lens_type) == 25 && offsetof(HllcCfgPayload, measurement_time) == 28 &&
                  offsetof(HllcCfgPayload, lens_reg_size) == 56 && offsetof(HllcCfgPayload, anti_hyst_step) == 60 &&
                  offsetof(HllcCfgPayload, vcm_diff_delta) == 64 && offsetof(HllcCfgPayload, vcm_hyst_period_us) == 68 &&
                  offsetof(HllcCfgPayload, vcm_min_us_per_lsb) == 72 &&
                  offsetof(HllcCfgPayload, vcm_aprox_step_delay) == 76 &&
                  offsetof(HllcCfgPayload, vcm_diff_ps_time) == 84 && offsetof(HllcCfgPayload, test_steps_enable) == 88 &&
                  offsetof(HllcCfgPayload, test_steps_count) == 90 && offsetof(HllcCfgPayload, test_steps) == 92 &&
                  offsetof(HllcCfgPayload, test_times) == 220 && offsetof(HllcCfgPayload, driver_tuning_count) == 348 &&
                  offsetof(HllcCfgPayload, driver_tuning) == 352,
              "the configuration payload's positions");

// ---- the task ----------------------------------------------------------------------------

// Names and starts the task ("HLLC" + name, 10240-byte stack, priority 2);
// 0, or 1 when it could not be created.
int32_t hllc_create(HllcCreate* create);
// Deletes the task through its thread record (waits for it to end); 0 or 1.
int32_t hllc_delete(HllcCreate* create);
int32_t hllc_priority(HllcCreate* create, uint32_t priority);
// The task's entry; 0 when it ends.
int32_t hllc_main(uint32_t argc, HllcCreate* create);
// Builds the context and the lens state record and opens both mailboxes;
// 0, or 1 after releasing what it built.
int32_t hllc_init_thread(const HllcCreate* create, hllc_ctx** context);
// Serves one request; 1 after an exit request, else 0.
int32_t hllc_parse_msg(Cam3AThreadMsg* msg, hllc_ctx* ctx);

// The handlers: each serves the request in place and writes the reply (the
// statistics time gets none).
void hllc_lens_init_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx);
void hllc_lens_cfg_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx);
void hllc_lens_move_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx);
void hllc_lens_mov2pos_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx);
void hllc_lens_exit_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx);
void hllc_lens_h3a_time_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx);
void hllc_lens_abort_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx);

// ---- the lens API ------------------------------------------------------------------------

int32_t hllc_lens_init(hllc_ctx* ctx);
int32_t hllc_lens_move(Cam3AThreadMsg* msg, hllc_ctx* ctx);
int32_t hllc_lens_move2pos(Cam3AThreadMsg* msg, hllc_ctx* ctx);
int32_t hllc_lens_measure(hllc_ctx* ctx);
// 1 when another round is to run, 0 when the move is complete.
int32_t hllc_lens_update_state(hllc_ctx* ctx);
// Copies a configuration payload into the lens state record; 0 or 1.
int32_t hllc_lens_cfg(Cam3AThreadMsg* msg, hllc_ctx* ctx);
// Runs the schedule round after round; 0, or -1 when a move, a sleep or a
// measurement failed.
int32_t hllc_micro_steps_do(hllc_ctx* ctx);
int32_t hllc_sleep_us(uint32_t us);
int32_t hllc_sleep_us_min50(uint32_t us);

// Writes a signed step count as entries of at most 2^lens_reg_size - 1
// steps after the `*count` entries already in the table, the remainder
// entry always or only when it is not 0; 0, or 1 (nothing written) when
// the table's 128 entries would not hold it.
int32_t hllc_schedule_chunks(hllc_data* d, int32_t steps, int32_t always_remainder, int32_t* count);

// ---- back ends ---------------------------------------------------------------------------

int32_t hllc_piezo_init(hllc_ctx* ctx);
int32_t hllc_lens_piezo_park(hllc_ctx* ctx);
int32_t hllc_piezo_move(Cam3AThreadMsg* msg, hllc_ctx* ctx);
int32_t hllc_piezo_move2pos(Cam3AThreadMsg* msg, hllc_ctx* ctx);
int32_t hllc_piezo_measure(hllc_ctx* ctx);
int32_t hllc_piezo_update_state(hllc_ctx* ctx);
int32_t hllc_piezo_cfg(Cam3AThreadMsg* msg, hllc_ctx* ctx);

int32_t hllc_piezo_dir_init(hllc_ctx* ctx);
int32_t hllc_lens_piezo_dir_park(hllc_ctx* ctx);
int32_t hllc_piezo_dir_move(Cam3AThreadMsg* msg, hllc_ctx* ctx);
int32_t hllc_piezo_dir_move2pos(Cam3AThreadMsg* msg, hllc_ctx* ctx);
int32_t hllc_piezo_dir_measure(hllc_ctx* ctx);
int32_t hllc_piezo_dir_update_state(hllc_ctx* ctx);
int32_t hllc_piezo_dir_cfg(Cam3AThreadMsg* msg, hllc_ctx* ctx);

int32_t hllc_piezo_pos_init(hllc_ctx* ctx);
int32_t hllc_lens_piezo_pos_park(hllc_ctx* ctx, int32_t selector);
int32_t hllc_piezo_pos_move(Cam3AThreadMsg* msg, hllc_ctx* ctx);
int32_t hllc_piezo_pos_move2pos(Cam3AThreadMsg* msg, hllc_ctx* ctx);
int32_t hllc_piezo_pos_measure(hllc_ctx* ctx);
int32_t hllc_piezo_pos_update_state(hllc_ctx* ctx);
int32_t hllc_piezo_pos_cfg(Cam3AThreadMsg* msg, hllc_ctx* ctx);

int32_t hllc_smart_init(hllc_ctx* ctx);
int32_t hllc_lens_smart_park(hllc_ctx* ctx, int32_t selector);
int32_t hllc_smart_move(Cam3AThreadMsg* msg, hllc_ctx* ctx);
int32_t hllc_smart_move2pos(Cam3AThreadMsg* msg, hllc_ctx* ctx);
int32_t hllc_smart_measure(hllc_ctx* ctx);
int32_t hllc_smart_update_state(hllc_ctx* ctx);
int32_t hllc_smart_cfg(Cam3AThreadMsg* msg, hllc_ctx* ctx);

// The trace-enable words of the sources (each starts at 7): bit 1 error
// lines, bit 3 entry and exit lines, bit 4 message traffic, bit 5
// configuration and position values, bit 17 schedule listings.
extern uint32_t hllc_thread_trace;
extern uint32_t hllc_trace;
extern uint32_t hllc_lens_api_trace;
extern uint32_t hllc_piezo_trace;
extern uint32_t hllc_piezo_dir_trace;
extern uint32_t hllc_piezo_pos_trace;
extern uint32_t hllc_smart_trace;

}  // extern "C"
