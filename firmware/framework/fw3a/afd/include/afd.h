// Anti-flicker detection of the 3A framework: the exposure plug-in's
// anti-flicker side (module ae_auto_flicker), the worker thread "Flicker
// detect task" with its four request handlers, and the fixed-point
// detection core that finds 100 Hz or 120 Hz banding in four statistics
// grids taken at forced exposures.
//
// Units: exposure times in microseconds; total exposure = exposure time x
// gain with 8 fractional bits; gains in the step table and in AeOutput in
// tenths of EV above unity; line duration in units of 10 ns.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cam3a_records.h"
#include "fw3a_osal.h"

extern "C" {

// ---- the detection core --------------------------------------------------------------------

#define AFD_ROWS 32u
#define AFD_COLS 16u
#define AFD_FFT_MAX 256u
#define AFD_SINE_SIZE 1024u

// Q15 tables: sin(2 pi i / 1024) and the 32-entry analysis window.
extern const int32_t afd_sine_table[AFD_SINE_SIZE];
extern const int32_t afd_window_table[AFD_ROWS];

typedef struct AfdDetectState {
    int32_t grids[4][AFD_ROWS][AFD_COLS];  // G0 (oldest) to G3
    int32_t profiles[8][AFD_ROWS];         // pair A whole, left, middle, right; then pair B
    uint32_t order;                        // k: the transform has 2^k points; 0 when not set up
    uint32_t bin100, bin120;
    int32_t re[AFD_FFT_MAX];
    int32_t im[AFD_FFT_MAX];
    uint32_t power[4][AFD_FFT_MAX];
    uint32_t w;  // peak multiplier
    uint32_t threshold;
    int32_t window[AFD_ROWS];
    uint32_t rowRate;    // statistics rows per second of the last accepted set-up
    uint32_t freqStep;   // tenths of Hz per bin
    uint8_t unscaled;    // the two-camera vote: peaks taken as they are
} AfdDetectState;

// 0 accepted, 1 refused (a zero line duration or pitch changes only the
// threshold; a row rate below 240 clears the history and the order).
int32_t afd_core_setup(AfdDetectState* s, uint32_t lineDuration, uint32_t rowPitch, uint32_t threshold);
// Mode 1 decides (0 undecided, 2 50 Hz mains, 3 60 Hz mains); any other
// mode accumulates the grid (32 rows of 16 cells of four uint16: red,
// green, blue, unread) and returns 1.
uint8_t afd_core_run(AfdDetectState* s, const uint16_t* grid, uint32_t pixels, uint32_t mode);
void afd_core_peak_vote(const uint32_t* spectrum, uint32_t bin100, uint32_t bin120, uint32_t half, uint32_t* vote50,
                        uint32_t* vote60, int32_t* peak, int32_t* floor, uint32_t w, uint32_t threshold);
// In-place transform of 2^k points scaled by 1/n; -1 when 2^k > 1024.
// The two-camera build's vote: the same without bringing large peaks down
// by 256, its products formed in 64 bits.
void afd_core_peak_vote_stereo(const uint32_t* spectrum, uint32_t bin100, uint32_t bin120, uint32_t half,
                               uint32_t* vote50, uint32_t* vote60, int32_t* peak, int32_t* floor, uint32_t w,
                               uint32_t threshold);
int32_t afd_core_fft(int32_t* re, int32_t* im, uint32_t k);
int32_t afd_core_mul_q15(int32_t a, int32_t b);

// ---- the worker thread ---------------------------------------------------------------------

enum {
    CAM3A_CMD_AFD_INIT = 27,
    CAM3A_CMD_AFD_PROCESS = 28,
    CAM3A_CMD_AFD_CONFIG = 29,
    CAM3A_CMD_AFD_EXIT = 30,
};

// The request payload (size word 28).
typedef struct AfdRequest {
    uint32_t grid;  // address of the statistics grid
    uint32_t pixels;
    uint32_t mode;  // low byte: 0 accumulate, 1 decide; bit 8 the two-camera vote
    uint32_t result;
    uint32_t lineDuration;
    uint32_t rowPitch;
    uint32_t threshold;
} AfdRequest;
static_assert(sizeof(AfdRequest) == 28, "seven payload words");

typedef struct AfdThreadParams {
    OsalThread thread;
    char cameraName[64];
} AfdThreadParams;

typedef struct AfdStatus {
    uint32_t notInitialised;
    AfdDetectState detect;
    uint32_t lineDuration, rowPitch, threshold;
    uint32_t pixels;
    uint8_t mode;
    uint32_t grid;
} AfdStatus;

typedef struct AfdThreadContext {
    OsalMailbox out;
    OsalMailbox in;
    AfdStatus* status;
    Cam3AThreadMsg msg;
    char cameraName[64];
} AfdThreadContext;

int32_t afd_create(AfdThreadParams* params);
int32_t afd_delete(AfdThreadParams* params);
int32_t afd_thr_main(uint32_t argc, AfdThreadParams* params);
int32_t afd_init_thread(const AfdThreadParams* params, AfdThreadContext** context);
int32_t afd_dispatch_msg(Cam3AThreadMsg* msg, AfdThreadContext* context);
void afd_init_handle(Cam3AThreadMsg* msg, AfdThreadContext* context);
void afd_porcess_handle(Cam3AThreadMsg* msg, AfdThreadContext* context);
void afd_config_handle(Cam3AThreadMsg* msg, AfdThreadContext* context);
void afd_exit_handle(Cam3AThreadMsg* msg, AfdThreadContext* context);

// ---- the exposure plug-in's side -----------------------------------------------------------

// The longest a blocking exchange with the worker waits, in kernel ticks
// of 10 ms (2000 ms of board time).
#define AFD_REPLY_TICKS 200u

typedef struct AfdExposureStep {
    uint32_t lowest;
    uint32_t exposure;
    uint32_t highest;
    uint32_t gain;  // tenths of EV
} AfdExposureStep;

// The schedule words of the plug-in's anti-flicker state (after its state
// bytes and failure flag).
typedef struct AfdSchedule {
    uint32_t savedTotal;
    AfdExposureStep steps[4];  // 100 Hz whole, 100 Hz offset, 120 Hz whole, 120 Hz offset
    uint32_t frameCounter;
} AfdSchedule;
static_assert(sizeof(AfdSchedule) == 72, "the 18 schedule words");

// The worker's side kept by the plug-in (allocated by auto_flicker_init).
typedef struct AfdLink {
    OsalMailbox out;
    OsalMailbox in;
    AfdRequest request;
    AfdThreadParams params;
    Cam3AThreadMsg msg;
    uint32_t expected;  // 0, or the reply of the outstanding request
    char cameraName[64];
    uint8_t stereo;  // the two-camera plug-in's worker: its decisions use the two-camera vote
    // The two-camera plug-in's detection grid: the first camera's frame
    // statistics as 32 rows of 16 cells (R, G, B, 0), one statistics row a
    // grid row, taken from each frame as it comes (its own grid has 17
    // cells a row, and its exposure instance is not run on forced frames).
    uint16_t grid[AFD_ROWS * AFD_COLS * 4];
} AfdLink;

// The automatic-flicker states.
enum { AFD_IDLE = 0, AFD_ARMED = 1, AFD_FORCE1 = 2, AFD_STEPS_DONE = 6, AFD_WATCHING = 8 };
// The calculation states.
enum { AFD_CALC_IDLE = 0, AFD_CALC_WAIT1 = 1, AFD_CALC_DECIDED = 5, AFD_CALC_REQUESTED = 6 };

int32_t auto_flicker_init(void* instance);
int32_t auto_flicker_config(void* instance, void* configuration);
int32_t afd_delete_thr(void* instance);
int32_t afd_process(void* instance, AeInput* input, AeOutput* output);
int32_t afd_get_exposures(void* instance, uint32_t total, AfdExposureStep* steps);
int32_t fw_flicker_detect(void* instance, uint32_t pixels, uint32_t mode);
int32_t afd_set_thread_priority(AfdThreadParams* params, uint32_t priority);

// The plug-in's schedule words and worker link (null before init).
AfdSchedule* afd_schedule(void* instance);
AfdLink* afd_link(void* instance);

extern uint32_t ae_auto_flicker_trace;
extern uint32_t afd_do_thr_trace;
extern uint32_t afd_do_handlers_trace;

}  // extern "C"
