// Auto white balance of the 3A framework: the plug-in's nine entries, the
// worker thread "Awb Lib task" with its handlers, the estimator (grey
// points, chroma-histogram correlation, face-aware variant), the reset,
// run and temporal smoothing, and the tuning with its built-in fallback.
//
// Gains are unsigned 16-bit with 8 fractional bits (256 = 1.0); colour
// temperatures in kelvin.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cam3a_records.h"
#include "cam3a_sys.h"
#include "dcc_layouts.h"
#include "fw3a_osal.h"

extern "C" {

#define AWB_MAX_ILLUMINANTS 30u
#define AWB_POINTS 4u
#define AWB_HIST_ROWS 35u  // Cb bins
#define AWB_HIST_COLS 32u  // Cr bins
#define AWB_HIST_BINS (AWB_HIST_ROWS * AWB_HIST_COLS)
#define AWB_MAX_PAXELS 4608u
#define AWB_MANUAL_ENTRIES 18u
#define AWB_HISTORY 6u
#define AWB_CLASSES 30u

// ---- tuning ---------------------------------------------------------------------------

typedef struct AwbParamSet {
    uint8_t nRef, nHist, nPoints;
    uint16_t radius;  // squared Cb/Cr distance
    uint16_t tRef[AWB_MAX_ILLUMINANTS];
    int16_t cb[AWB_MAX_ILLUMINANTS * AWB_POINTS], cr[AWB_MAX_ILLUMINANTS * AWB_POINTS];
    uint16_t r[AWB_MAX_ILLUMINANTS * AWB_POINTS], g[AWB_MAX_ILLUMINANTS * AWB_POINTS],
        b[AWB_MAX_ILLUMINANTS * AWB_POINTS];
    uint8_t histRef[AWB_MAX_ILLUMINANTS];
    uint16_t tHist[AWB_MAX_ILLUMINANTS];
    int16_t hcb[AWB_MAX_ILLUMINANTS * AWB_POINTS], hcr[AWB_MAX_ILLUMINANTS * AWB_POINTS];
    uint16_t hr[AWB_MAX_ILLUMINANTS * AWB_POINTS], hg[AWB_MAX_ILLUMINANTS * AWB_POINTS],
        hb[AWB_MAX_ILLUMINANTS * AWB_POINTS];
} AwbParamSet;

typedef struct AwbGlobals {
    uint32_t yMin;
    uint32_t word2;
    uint16_t correctionLimit;
    uint8_t correctionEnable;
    int16_t correctionR, correctionB;  // percent
    uint16_t lLow, lHigh, lDark;
    uint16_t bandTemperature[4];  // at or above Lhigh, Llow..Lhigh, Ldark..Llow, below Ldark
    uint8_t bandIlluminant[4];
    uint8_t greyPoint;  // Pdef
} AwbGlobals;

typedef struct AwbTuning {
    uint16_t positions[4];  // accumulators for B, R, G, G
    AwbParamSet main;
    uint16_t templates[AWB_MAX_ILLUMINANTS][AWB_HIST_BINS];  // G1
    AwbGlobals globals;
    AwbParamSet capture[4];
    uint16_t faceTemplates[AWB_MAX_ILLUMINANTS][AWB_HIST_BINS];  // G2
    uint16_t manual[AWB_MANUAL_ENTRIES][5];  // overall, Gr, R, Gb, B
} AwbTuning;

// The decoded component 40, the record of its layout.
typedef struct AwbDccList16 {
    uint32_t count;
    uint16_t* values;
} AwbDccList16;
typedef struct AwbDccListS16 {
    uint32_t count;
    int16_t* values;
} AwbDccListS16;
typedef struct AwbDccList8 {
    uint32_t count;
    uint8_t* values;
} AwbDccList8;
typedef struct AwbDccArrays {
    AwbDccList16 tRef;
    AwbDccListS16 cb, cr;
    AwbDccList16 r, g, b;
    AwbDccList8 histRef;
    AwbDccList16 tHist;
    AwbDccListS16 hcb, hcr;
    AwbDccList16 hr, hg, hb;
} AwbDccArrays;
typedef struct AwbDccSet {
    uint8_t nRef, nHist, nPoints;
    uint16_t radius;
    AwbDccArrays a;
} AwbDccSet;
typedef struct AwbDccParams {
    uint16_t firstWord;
    uint16_t positions[4];
    uint8_t nRef, nHist, nPoints;
    uint16_t radius;
    AwbDccArrays a;
    AwbDccList16 templates;
    uint32_t yMin, word2;
    uint16_t correctionLimit;
    uint8_t correctionEnable;
    int16_t correctionR, correctionB;
    uint16_t lLow, lHigh, lDark;
    uint16_t bandTemperature[4];
    uint8_t bandIlluminant[4];
    uint8_t greyPoint;
    AwbDccSet capture[4];
    AwbDccList16 faceTemplates;
    AwbDccList16 manual;  // entries of five values
} AwbDccParams;
static_assert(sizeof(AwbDccSet) == dcc_record_size(DCC_LAYOUT_AWB_SET), "the set record of the layout");
static_assert(sizeof(AwbDccParams) == dcc_record_size(DCC_LAYOUT_AWB), "the record of the layout");

// The parser callback of component 40: 0, -1 foreign layout or refused
// content, -2 an allocation failed.
int32_t awb_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                      void* w2, uint32_t checksum);
// 0 converted, 1 a missing argument, -1 a count disagrees (the record unchanged).
int32_t awb_dcc_to_tuning_data_parcer(AwbTuning* t, const AwbDccParams* p);
void awb_dcc_params_free(AwbDccParams* p);
// The built-in fallback tuning.
void awb_dcc_fallback(AwbTuning* t);

// ---- algorithm records ------------------------------------------------------------------

typedef struct AwbResult {
    uint16_t overall;
    uint16_t gainGr, gainR, gainGb, gainB;
    uint8_t illuminant;  // class 0-5 after the worker, the manual-table index in manual modes
    uint32_t temperature;
    uint16_t luminance;
    uint32_t workBytes;
    uint32_t confidence;
    uint8_t facePath;
} AwbResult;

typedef struct AwbContext {
    uint16_t mode;  // 0 automatic, 1 preset, 2 manual temperature
    uint16_t refTemperature;
    uint16_t captureParam;
    uint16_t pixels;
    const uint16_t* stats;  // R, G, B, valid per paxel
    uint16_t hCount, vCount;
    uint8_t captureVariant;  // 0, 2 or 4
    const uint8_t* faceMap;
    AwbTuning* tuning;
    uint8_t historyLength;
    uint32_t exposureFactor;
    int32_t initialised;  // -2 after create, 1 after a reset
    uint8_t* history;
    uint8_t* votes;
    uint8_t* work;
    int8_t fill;
    uint32_t ringIndex;
    uint32_t majorityClass;
    uint32_t majorityCount;
    uint8_t decided;
    uint16_t avgR, avgG, avgB;
    uint32_t avgT;
    uint32_t* e1;
    uint32_t* e2;
    uint16_t* faceHist;
    uint32_t* faceScore;
} AwbContext;

// The grey-point estimate of one estimator call.
typedef struct AwbSummary {
    uint32_t count;
    uint16_t temperature;
    uint32_t r, g, b;
} AwbSummary;

// Flags: use the chroma histogram, the brightness weighting, the
// low-temperature table.
typedef struct AwbFlags {
    uint8_t histogram, brightness, lowTemperature;
} AwbFlags;

int32_t awb_core_grey_search(AwbContext* c, AwbResult* r, const AwbParamSet* const* set, const AwbFlags* f,
                             AwbSummary* s);
int32_t awb_core_grey_search_faces(AwbContext* c, AwbResult* r, const AwbParamSet* const* set, const AwbFlags* f,
                                   AwbSummary* s);
void awb_smooth_histogram(uint16_t* hist, uint32_t* buffer);
uint32_t awb_carve_work_area(void);
int32_t awb_core_reset(AwbContext* c, AwbResult* r, uint32_t clearHistory);
int32_t awb_core_run(AwbContext* c, AwbResult* r);
void awb_core_smooth(AwbContext* c, AwbResult* r);
// The illuminant class of a colour temperature (0 bluest to 5 reddest).
uint8_t awb_temperature_class(uint32_t t);
// The chroma bins of the histogram.
uint32_t awb_cb_bin(int32_t cb);
uint32_t awb_cr_bin(int32_t cr);

// ---- the worker thread ------------------------------------------------------------------

enum {
    CAM3A_CMD_AWB_INIT = 23,
    CAM3A_CMD_AWB_PROCESS = 24,
    CAM3A_CMD_AWB_CONFIG = 25,
    CAM3A_CMD_AWB_EXIT = 26,
};

typedef struct AwbRequest {
    AwbContext* context;
    AwbResult* result;
} AwbRequest;

typedef struct AwbThreadRecord {
    OsalThread thread;
    char cameraName[64];
} AwbThreadRecord;

typedef struct AwbThreadContext {
    OsalMailbox out;
    OsalMailbox in;
    uint32_t* status;  // 1 not initialised, 0 initialised
    Cam3AThreadMsg msg;
    char cameraName[64];
} AwbThreadContext;

int32_t awb_create(AwbThreadRecord* t);
int32_t awb_delete(AwbThreadRecord* t);
int32_t awb_thr_main(AwbThreadRecord* t);
int32_t awb_init_thread(const AwbThreadRecord* t, AwbThreadContext** context);
int32_t awb_dispatch_msg(Cam3AThreadMsg* m, AwbThreadContext* c);
void awb_init_handle(Cam3AThreadMsg* m, AwbThreadContext* c);
void awb_process_handle(Cam3AThreadMsg* m, AwbThreadContext* c);
void awb_config_handle(Cam3AThreadMsg* m, AwbThreadContext* c);
void awb_exit_handle(Cam3AThreadMsg* m, AwbThreadContext* c);

// ---- the plug-in ------------------------------------------------------------------------

// The longest a blocking exchange with the worker waits, in kernel ticks
// of 10 ms (2000 ms of board time).
#define AWB_REPLY_TICKS 200u

typedef struct AwbStoreRecord {
    uint8_t versionMajor;
    uint8_t versionMinor;
    uint32_t layout;
    uint8_t votes[AWB_CLASSES];
    uint16_t avgB, avgG, avgR;
    uint32_t avgT;
    uint8_t fill;
    uint32_t ringIndex;
    uint32_t majorityClass;
    uint32_t majorityCount;
    uint8_t decided;
    uint8_t history[AWB_HISTORY];
    uint16_t gainR, gainGr, gainGb, gainB;
    uint16_t illuminant;
    uint32_t temperature;
} AwbStoreRecord;
static_assert(sizeof(AwbStoreRecord) == 88, "the 88-byte stored white-balance state");

#define AWB_LAYOUT_VERSION 0x1000u
#define AWB_MKNOTE_SIZE 76u

typedef struct AwbWork AwbWork;

typedef struct AwbInstance {
    Cam3ABalanceConfig config;
    uint32_t descriptor[5];
    uint16_t positions[4];
    uint16_t* converted;
    AwbTuning tuning;
    uint16_t stats[AWB_MAX_PAXELS * 4];
    AwbResult result;
    AwbContext context;
    uint16_t blend[5];
    uint8_t manualIndex;
    uint32_t manualTemperature;
    uint8_t history[AWB_HISTORY];
    uint32_t e1[AWB_MAX_ILLUMINANTS], e2[AWB_MAX_ILLUMINANTS];
    uint8_t faceMap[AWB_MAX_PAXELS];
    uint16_t faceHist[AWB_HIST_BINS];
    uint32_t faceScore[AWB_MAX_ILLUMINANTS];
    // Per instance, so that two instances' workers never share them.
    uint8_t votes[AWB_CLASSES];
    uint8_t* work;
    AwbResult travelResult;
    AwbContext travelContext;
    OsalMailbox out;
    OsalMailbox in;
    AwbRequest request;
    AwbThreadRecord thread;
    Cam3AThreadMsg msg;
    char cameraName[64];
    uint32_t expected;
} AwbInstance;

int32_t auto_white_balance_create(void** handle, const Cam3ASysServers* params);
int32_t auto_white_balance_delete(void* handle);
int32_t auto_white_balance_control(void* handle, Cam3ABalanceConfig* config);
int32_t auto_white_balance_process(void* handle, AwbInput* input, AwbOutput* output);
int32_t auto_white_balance_status(void* handle, AwbStatus* status);
int32_t auto_white_balance_mknote(void* handle, void* buffer, uint32_t size);
int32_t auto_white_balance_store(void* handle, void* buffer);
int32_t auto_white_balance_restore(void* handle, void* buffer);
int32_t auto_white_balance_version(Cam3AAlgVersion* version);

// The create of both builds: a camera of the two-camera plug-in other than
// the first starts no worker.
int32_t awb_instance_create(void** handle, const Cam3ASysServers* params, uint8_t startWorker);
// The mode table and nearest-reference search of control, without the
// exchange with the worker.
void awb_apply_config(AwbInstance* a, const Cam3ABalanceConfig* config);
// Tells the worker to leave, releases its mailboxes and deletes it; the
// failed steps.
int32_t awb_stop_worker(AwbInstance* a);
void awb_instance_free(AwbInstance* a);
// A frame's preparation without an exchange (statistics, context inputs,
// face map; not while a request reads them), and one output record from
// the instance's result block.
int32_t auto_white_balance_process_input(AwbInstance* a, AwbInput* input, AwbOutput* output);
int32_t auto_white_balance_process_output(AwbInstance* a, AwbOutput* output);

int32_t awb_init_thr(AwbInstance* a);
int32_t awb_config_thr(AwbInstance* a);
int32_t awb_process_thr(AwbInstance* a);
int32_t awb_apply_thr(AwbInstance* a);

// ---- the two-camera plug-in ------------------------------------------------------------
//
// One handle for a pair: camera 0's instance runs the worker ("Awb Lib
// task", mailboxes named after camera 0) and its white balance is given to
// both cameras; camera 1's instance is configured and prepared alike but
// never run. Inputs, outputs, stored records and status records are arrays
// of two, camera 0 first.
typedef struct AwbStereoInstance {
    AwbInstance* cameras[2];
} AwbStereoInstance;

int32_t auto_white_balance_create_stereo(void** handle, const Cam3ASysServers* params);
int32_t auto_white_balance_delete_stereo(void* handle);
int32_t auto_white_balance_control_stereo(void* handle, Cam3ABalanceConfig* config);
int32_t auto_white_balance_process_stereo(void* handle, AwbInput* inputs, AwbOutput* outputs);
int32_t auto_white_balance_status_stereo(void* handle, AwbStatus* status);
int32_t auto_white_balance_mknote_stereo(void* handle, void* buffer, uint32_t size);
int32_t auto_white_balance_store_stereo(void* handle, void* buffer);
int32_t auto_white_balance_restore_stereo(void* handle, void* buffer);
int32_t auto_white_balance_version_stereo(Cam3AAlgVersion* version);
int32_t auto_white_balance_create_stereo_core(AwbInstance** camera, const Cam3ASysServers* params);
int32_t auto_white_balance_delete_stereo_core(AwbInstance* camera);
int32_t auto_white_balance_control_stereo_core(AwbInstance* camera, const Cam3ABalanceConfig* config);
int32_t awb_init_thr_stereo(AwbStereoInstance* w);

// Process calls in a row that found no reply of the worker.
extern uint32_t awb_missed_replies;

// The family's entry set for the manager's connection.
struct Cam3ABalanceEntries;
extern const struct Cam3ABalanceEntries AWB_PLUGIN_ENTRIES;

extern uint32_t awb_fw_trace;
extern uint32_t awb_thr_trace;
extern uint32_t awb_handlers_trace;

}  // extern "C"
