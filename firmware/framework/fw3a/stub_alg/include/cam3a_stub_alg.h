// Stand-in exposure, white-balance and focus families of the 3A framework,
// with the real families' entry tables, record layouts and sizes and a
// simple behaviour each:
// - exposure: a controller that drives the mean luma of the frame's AE/AWB
//   paxel records to a fixed target, waiting out the sensor's latency
//   after each change (saturated cells count at full scale);
// - white balance: grey world over the same paxel records;
// - focus: a status that follows a script of frames after each start, and a
//   query that answers a configured grid and filter tuning.
// Every entry call on an instance is kept in the instance's bounded call
// ring. Nothing is shared between instances.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cam3a_plugin.h"

extern "C" {

// ---- the call ring --------------------------------------------------------------------------

enum StubCallEntry {
    STUB_CALL_CREATE = 1,
    STUB_CALL_CONTROL,
    STUB_CALL_PROCESS,
    STUB_CALL_STORE,
    STUB_CALL_RESTORE,
    STUB_CALL_STATUS,
    STUB_CALL_MKNOTE,
    STUB_CALL_QUERY,
};

// One call: the entry and three words the entry notes (listed at each
// family's records below).
typedef struct StubCall {
    uint32_t entry;
    uint32_t a, b, c;
} StubCall;

#define STUB_CALL_RING 64u
typedef struct StubCallRing {
    StubCall calls[STUB_CALL_RING];
    uint32_t total;  // calls made; the ring holds the last 64
} StubCallRing;

// The i-th of the calls still held (0 the oldest), or null.
const StubCall* stub_call_at(const StubCallRing* ring, uint32_t i);
uint32_t stub_call_held(const StubCallRing* ring);
// The last call of an entry, or null.
const StubCall* stub_call_last(const StubCallRing* ring, uint32_t entry);

// ---- the paxel record the exposure and white-balance families read -------------------------

// Eight 16-bit accumulators and a 32-bit count of unsaturated pixels per
// paxel, row order; red at 0, greens at 1 and 2, blue at 3.
typedef struct StubAewbPaxel {
    uint16_t acc[8];
    uint32_t unsaturated;
} StubAewbPaxel;
static_assert(sizeof(StubAewbPaxel) == 20, "20-byte paxel records");

// ---- exposure -------------------------------------------------------------------------------

#define STUB_AE_TARGET_LUMA 50u       // mean luma (0-255) the controller holds
#define STUB_AE_TOLERANCE 3u          // converged within this many steps
#define STUB_AE_SATURATED_LUMA 250u   // at or above: saturated, the step is 1/16
#define STUB_AE_SETTLE_MAX 8u         // frames a change is waited for at most
#define STUB_AE_MIN_EXPOSURE 100u     // microseconds
#define STUB_AE_MAX_EXPOSURE 66666u
#define STUB_AE_MAX_GAIN 60           // tenths of EV
#define STUB_AE_STORE_SIZE 284u
#define STUB_AE_MKNOTE_SIZE 16u

// The stored exposure state (284 bytes).
typedef struct StubAeStoreRecord {
    uint8_t frameworkType;  // 0
    uint8_t supplier;       // 0
    uint8_t unused[2];
    uint32_t version;       // 0x1000
    AeOutput output;
    uint32_t exposureTime;
    int32_t analogGain;
    uint32_t luma;
    uint32_t frames;
    uint8_t image[276 - sizeof(AeOutput) - 16];
} StubAeStoreRecord;
static_assert(sizeof(StubAeStoreRecord) == STUB_AE_STORE_SIZE, "284 bytes");

// Calls noted: control {control mode, flicker 1, flicker 2}; process
// {statistics, mean luma, new exposure}; store and restore {buffer};
// status {record}; mknote {buffer, size}.
typedef struct StubAeInstance {
    Cam3ASysServers servers;
    Cam3AExposureConfig config;
    uint32_t exposureTime;  // microseconds
    int32_t analogGain;     // tenths of EV
    uint32_t luma;          // mean luma of the last frame
    uint32_t frames;        // frames processed
    AeOutput output;
    // The controller: a change is measured once the statistics move (the
    // sensor's latency), and the next step follows the line through the
    // last two unsaturated measurements.
    uint8_t waiting;
    uint32_t waited;
    uint32_t lumaAtChange;
    uint32_t expectedMove;
    uint8_t havePrevious;
    double previousTotal;
    uint32_t previousLuma;
    StubCallRing calls;
} StubAeInstance;

int32_t stub_ae_create(void** handle, const Cam3ASysServers* servers);
int32_t stub_ae_delete(void* handle);
int32_t stub_ae_control(void* handle, Cam3AExposureConfig* config);
int32_t stub_ae_process(void* handle, AeInput* input, AeOutput* output);
int32_t stub_ae_store(void* handle, void* buffer);
int32_t stub_ae_restore(void* handle, void* buffer);
int32_t stub_ae_status(void* handle, AeStatus* status);
int32_t stub_ae_mknote(void* handle, void* buffer, uint32_t size);
int32_t stub_ae_version(Cam3AAlgVersion* version);
// Mean luma (0-255) of the input's paxel records, as the exposure family
// measures it: per paxel ((R/4 x gR) >> 8) x 77 + ((G/4 x gG) >> 8) x 150 +
// ((B/4 x gB) >> 8) x 29, >> 8, over the pixels per paxel; the paxels
// averaged. 0 without statistics.
uint32_t stub_ae_mean_luma(const AeInput* input);
extern const Cam3AExposureEntries STUB_AE_ENTRIES;

// ---- white balance --------------------------------------------------------------------------

#define STUB_AWB_STORE_SIZE 88u
#define STUB_AWB_MKNOTE_SIZE 76u
#define STUB_AWB_MIN_GAIN 64u    // 8 fractional bits
#define STUB_AWB_MAX_GAIN 2048u

typedef struct StubAwbStoreRecord {
    uint8_t frameworkType;  // 1
    uint8_t supplier;       // 0
    uint8_t unused[2];
    uint32_t version;       // 0x1000
    AwbOutput output;
    uint32_t frames;
    uint8_t image[80 - sizeof(AwbOutput) - 4];
} StubAwbStoreRecord;
static_assert(sizeof(StubAwbStoreRecord) == STUB_AWB_STORE_SIZE, "88 bytes");

// Calls noted: control {hold, mode}; process {statistics, paxels used,
// red gain << 16 | blue gain}; store, restore, status {buffer}; mknote
// {buffer, size}.
typedef struct StubAwbInstance {
    Cam3ASysServers servers;
    Cam3ABalanceConfig config;
    uint32_t frames;
    AwbOutput output;
    StubCallRing calls;
} StubAwbInstance;

int32_t stub_awb_create(void** handle, const Cam3ASysServers* servers);
int32_t stub_awb_delete(void* handle);
int32_t stub_awb_control(void* handle, Cam3ABalanceConfig* config);
int32_t stub_awb_process(void* handle, AwbInput* input, AwbOutput* output);
int32_t stub_awb_status(void* handle, AwbStatus* status);
int32_t stub_awb_mknote(void* handle, void* buffer, uint32_t size);
int32_t stub_awb_store(void* handle, void* buffer);
int32_t stub_awb_restore(void* handle, void* buffer);
int32_t stub_awb_version(Cam3AAlgVersion* version);
extern const Cam3ABalanceEntries STUB_AWB_ENTRIES;

// ---- focus ----------------------------------------------------------------------------------

#define STUB_AF_MKNOTE_SIZE 1064u
#define STUB_AF_SCRIPT_MAX 32u

// The focus part of the maker note (1064 bytes).
typedef struct StubAfMakerNote {
    uint32_t version;  // 0x1000
    uint32_t focusMode;
    int32_t lensPosition;
    uint32_t iterations;
    uint32_t totalFrames;
    uint32_t skippedFrames;
    uint32_t zone;
    uint32_t status;
    uint8_t history[1064 - 32];
} StubAfMakerNote;
static_assert(sizeof(StubAfMakerNote) == STUB_AF_MKNOTE_SIZE, "1064 bytes");

// Calls noted: control {suspend, focus mode, spot weighting}; process
// {statistics, frame number, status after it}; status {status}; mknote
// {buffer, size}; query {mode, options}.
typedef struct StubAfInstance {
    Cam3ASysServers servers;
    HalManager* lensHal;
    AffwH3aConfig* h3a;  // the manager's request, written at create and control
    AffwConfig config;
    // The status of the k-th processed frame after a start is
    // script[min(k, length - 1)]; idle (3) before a start, and after a
    // suspend unless the search had ended (1 or 2).
    uint8_t script[STUB_AF_SCRIPT_MAX];
    uint32_t scriptLength;
    uint32_t framesSinceStart;
    uint8_t started;
    uint8_t status;
    uint32_t frames;
    AffwQueryAnswer answer;  // what the query answers
    AffwH3aConfig grid;      // what create and control write into the request
    StubCallRing calls;
} StubAfInstance;

// The default script: 0 for five frames after a start, then 2.
extern const uint8_t STUB_AF_DEFAULT_SCRIPT[6];
// Sets a script (at most 32 steps; a longer one is cut). -1 without an
// instance or script.
int32_t stub_af_set_script(void* handle, const uint8_t* script, uint32_t length);

int32_t stub_af_create(void** handle, AffwCreateInput* input);
int32_t stub_af_delete(void* handle);
int32_t stub_af_control(void* handle, AffwControlInput* input);
int32_t stub_af_process(void* handle, AffwProcessInput* input, AffwResult* output);
int32_t stub_af_status(void* handle, AffwResult* status);
int32_t stub_af_mknote(void* handle, void* buffer, uint32_t size);
int32_t stub_af_store(void* handle, void* buffer);
int32_t stub_af_restore(void* handle, void* buffer);
int32_t stub_af_query(void* handle, AffwQueryRequest* request, AffwQueryAnswer* answer);
int32_t stub_af_version(Cam3AAlgVersion* version);
extern const Cam3AFocusEntries STUB_AF_ENTRIES;

}  // extern "C"
