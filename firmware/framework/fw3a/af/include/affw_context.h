// The auto-focus plug-in's context: one record per plug-in instance,
// allocated and zeroed by the create entry and freed by the delete entry.
// The frame cycle, the statistics input, the search configuration, the
// tuning step and the lens-control exchange all work on it.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The manager's records first: its focus-mode enumerators come before the
// search library's macros of the same values.
#include "cam3a_plugin.h"
#include "af_fw_dcc.h"
#include "af_search.h"
#include "cam3a_records.h"
#include "eeprom_lib.h"
#include "fw3a_osal.h"
#include "hllc.h"

extern "C" {

// States (8 bits).
#define AFFW_STATE_INITIALIZED 0
#define AFFW_STATE_WAIT_LENS 1
#define AFFW_STATE_WAIT_H3A 2
#define AFFW_STATE_FINISHED 3
#define AFFW_STATE_FAIL 4

// Flags word, by bit.
#define AFFW_FLAG_LENS_PENDING (1u << 0)   // a lens request is outstanding
#define AFFW_FLAG_LENS_MOVED (1u << 1)     // the lens was asked to move in this search
#define AFFW_FLAG_TIMING (1u << 2)         // frame timing is checked against lens moves
#define AFFW_FLAG_FORCED_END (1u << 3)
#define AFFW_FLAG_HOME_SUSPENDED (1u << 4) // move the lens home when suspended
#define AFFW_FLAG_FACE (1u << 5)           // face tracking active
#define AFFW_FLAG_REGION (1u << 6)         // region priority active
#define AFFW_FLAG_CONTROLLED (1u << 7)     // set by every control call

#define AFFW_CAMERA_NAME_SIZE 64u
#define AFFW_MAKER_NOTE_SIZE 1064u
#define AFFW_MAKER_NOTE_ITERATIONS 20u
#define AFFW_TRACE_LOG_SAMPLES 1000u
#define AFFW_REPLY_HISTORY 50u

// The maker note, 1,064 bytes, little-endian.
typedef struct AffwMakerNote {
    uint32_t reserved0;
    uint16_t version;  // 0x1000
    uint8_t focus_mode;
    uint8_t pad0;
    int32_t final_position;
    uint8_t iterations;
    uint8_t total_frames;
    uint8_t skipped_frames;
    uint8_t pad1;
    int32_t zone_algorithm;  // the first entry of the selected paxel list
    uint8_t af_status;
    uint8_t pad2[3];
    uint8_t reserved1[12];
    // Iteration i: the lens position of sample i and the filter-1 values of
    // paxels 0 to 8; the 12 bytes after each record but the last are reserved.
    uint8_t iteration_records[AFFW_MAKER_NOTE_SIZE - 36];
} AffwMakerNote;
static_assert(sizeof(AffwMakerNote) == AFFW_MAKER_NOTE_SIZE && offsetof(AffwMakerNote, final_position) == 8 &&
                  offsetof(AffwMakerNote, zone_algorithm) == 16 && offsetof(AffwMakerNote, af_status) == 20 &&
                  offsetof(AffwMakerNote, iteration_records) == 36,
              "maker note");

// One profiling sample and one lens reply record.
typedef struct AffwTraceSample {
    uint32_t time;
    uint32_t kind;
    uint32_t value;
} AffwTraceSample;
typedef struct AffwReplyRecord {
    uint32_t start_time;  // "real t"
    uint32_t end_time;    // "calculated t"
    int32_t position;     // "last move"
    uint32_t frame_number;
    uint32_t time_microseconds;
} AffwReplyRecord;

// The H3A configuration values of the statistics input: grid geometry
// (16 bits each).
typedef struct AffwH3aGeometry {
    uint16_t area_width;   // 1/256 of the frame
    uint16_t area_height;
    uint16_t paxels_across;
    uint16_t paxels_down;
} AffwH3aGeometry;

// The sensor geometry of the last control call (ten 32-bit words).
typedef struct AffwSensorGeometry {
    Cam3ARect32 full;
    Cam3ARect32 active;
    uint32_t sensitivity;  // 16 bits in a 32-bit slot
    uint32_t pixel_clock;
} AffwSensorGeometry;

typedef struct AffwContext {
    // camera name
    char camera_name[AFFW_CAMERA_NAME_SIZE];
    // input copy
    AffwProcessInput input;
    // timing
    uint32_t frame_timing[7];  // last frame's and last lens move's times
    uint32_t move_timing[6];
    uint32_t h3a_rows;
    uint32_t rows_per_100ms;
    AffwSensorGeometry sensor;
    // flags
    uint32_t flags;
    // tuning
    AffwAfTuning af_tuning;     // 31
    AffwCafTuning caf_tuning;   // 32
    dcc_hllc hllc_tuning;       // 29
    dcc_affw affw_tuning;       // 30
    // statistics
    AffwPaxel* af_paxels;   // max_af_paxels
    AffwPaxel* caf_paxels;  // max_caf_paxels
    AffwH3aGeometry h3a;
    AffwAfFilter* filters0;  // copies of the two filter tables
    AffwAfFilter* filters1;
    uint32_t filters0_count;
    uint32_t filters1_count;
    void* caf_output;
    // lens mailboxes
    OsalMailbox mbx_hllc_out;  // replies
    OsalMailbox mbx_hllc_in;   // requests
    // the lens-control task's create record (its thread record inside)
    HllcCreate hllc_create;
    // libraries
    AfSearchInstance* af_library;
    void* caf_library;
    // window list: the selected paxel list, ending in -1
    int16_t window_list[AF_SEARCH_MAX_PAXELS];
    // library configuration
    AfSearchConfig af_config;
    AfSearchOutput* af_output;
    // lens state
    uint32_t lens_start_time;  // microseconds
    uint32_t lens_end_time;
    int32_t lens_position;
    int32_t prev_lens_position;
    int32_t prev2_lens_position;
    int32_t real_lens_position;
    int32_t prev_real_lens_position;
    // H3A time stamp, microseconds
    uint32_t h3a_time_stamp;
    // expected reply (0 when none)
    uint32_t expected_reply;
    // mode and state
    uint8_t focus_mode;
    uint8_t state;
    uint8_t suspended;
    // maker note
    AffwMakerNote maker_note;
    // frame values
    uint32_t frame_number;
    uint32_t skip_counter;
    uint32_t af_time_limit;
    uint32_t max_exposure_time;
    uint32_t active_readout_time;
    uint32_t camera_id;   // the lens HAL handle the lens-control task's HAL calls take
    uint32_t exposure_time;
    uint32_t analog_gain;
    uint32_t move_values[4];
    // dump buffer
    void* dump;
    // filter index of the filter-selection test mode
    uint32_t filter_index;
    // lens message, used for every request and every reply
    Cam3AThreadMsg lens_msg;
    // profiling
    uint32_t prof_lens_start;
    uint32_t prof_lens_end;
    int32_t prof_lens_position;
    AffwReplyRecord reply_history[AFFW_REPLY_HISTORY];
    uint32_t trace_index;
    AffwTraceSample* trace_log;
    // tuning flags: 1 when filled from the tuning database
    uint8_t af_tuning_read;
    uint8_t caf_tuning_read;
    uint8_t affw_tuning_read;
    uint8_t hllc_tuning_read;

    // ---- the plug-in's own working state ----
    void* lens_hal;               // the lens HAL of the create input
    EepromPosition calibration;   // the module's lens calibration as read
    // Timing of the frame checks that use the line end of frame: leof
    // time, its previous value, the previous lens start and end times, the
    // running microsecond counters and the previous leof counter.
    uint32_t leof_time;
    uint32_t prev_leof_time;
    uint32_t prev_lens_start;
    uint32_t prev_lens_end;
    uint32_t leof_us;
    uint32_t lens_st_us;
    uint32_t lens_end_us;
    uint32_t prev_leof_us;
    // Move timing: lens start to eof, lens end to eof, window start to eof,
    // window end to eof, previous to current eof.
    uint32_t lens_start2eof_us;
    uint32_t lens_end2eof_us;
    uint32_t woi_start2eof_us;
    uint32_t woi_end2eof_us;
    uint32_t prev2curr_eof_us;
    // Filter test: frames whose step was 0, and its text file.
    uint32_t zero_steps;
    struct AffwDebugFile* fv_file;
    // Lens-table copies the calibration writes when the tuning's lists are
    // the built-in ones (those are shared and never written).
    int32_t* own_positions;
    AffwModeRange* own_mode_ranges;
} AffwContext;

}  // extern "C"
