// The 3A manager's algorithm plug-in tables: one table per family inside
// the manager context, a reserved word, the instance handle, then the
// family's entry points in the family's own order. A connect operation
// copies one entry set (the family's, or the one a test installs through
// the connect hook) into the table; disconnect clears the entries and
// leaves the handle.
//
// Also the records the focus family exchanges with the manager beside its
// configuration (Cam3AFocusConfig): the creation and control records, the
// H3A request with its filter tuning, the query and its answer.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cam3a_records.h"
#include "cam3a_sys.h"
#include "driver_general.h"
#include "fw_effects.h"
#include "scene_fw.h"

extern "C" {

// ---- focus records ------------------------------------------------------------------------

typedef Cam3AFocusConfig AffwConfig;
typedef AffwFocusReport AffwResult;

// The focus filter tuning the focus family writes after its request: eight
// sets, IIR sets of 13 words {11 coefficients, threshold, gain limit} and
// FIR sets of 7 words {5 coefficients, threshold, gain limit}.
#define AFFW_FILTER_TUNING_WORDS 80
#define AFFW_IIR1_FIRST 0
#define AFFW_IIR2_FIRST 13
#define AFFW_IIR1_SECOND 26
#define AFFW_IIR2_SECOND 39
#define AFFW_FIR1_FIRST 52
#define AFFW_FIR2_FIRST 59
#define AFFW_FIR1_SECOND 66
#define AFFW_FIR2_SECOND 73
#define AFFW_IIR_COEFFICIENTS 11
#define AFFW_FIR_COEFFICIENTS 5

typedef struct AffwH3aConfig {
    H3aAfRequest request;
    uint32_t filterTuning[AFFW_FILTER_TUNING_WORDS];
} AffwH3aConfig;

typedef struct HalManager HalManager;
typedef struct AffwCreateInput {
    HalManager* lensHal;
    const Cam3ASysServers* servers;
    AffwConfig* config;
    AffwH3aConfig* h3a;
} AffwCreateInput;

typedef struct AffwControlInput {
    AffwConfig* config;
    AffwH3aConfig* h3a;
} AffwControlInput;

// The focus modes of the focus family.
enum {
    AF_MODE_AUTO = 0,
    AF_MODE_MACRO = 1,
    AF_MODE_PORTRAIT = 2,
    AF_MODE_INFINITY = 3,
    AF_MODE_HYPERFOCAL = 4,
    AF_MODE_EXTENDED = 5,
    AF_MODE_MANUAL = 6,
    AF_MODE_CONTINUOUS = 7,
    AF_MODE_CONTINUOUS_NORMAL = 8,
    AF_MODE_CONTINUOUS_EXTENDED = 9,
};

typedef struct AffwQueryRequest {
    uint8_t mode;     // the focus family's mode
    uint8_t options;  // the query's two option bytes or-ed
} AffwQueryRequest;

// What the focus family answers a query with: the grid it wants, its
// switches and value, and its filter tuning.
typedef struct AffwQueryAnswer {
    uint16_t hCount, vCount, hSize, vSize;
    uint8_t firstSwitch;   // A-law
    uint8_t mode;          // median filter
    uint32_t value;
    uint8_t secondSwitch;  // peak mode
    uint32_t filterTuning[AFFW_FILTER_TUNING_WORDS];
} AffwQueryAnswer;

// ---- entry sets -----------------------------------------------------------------------------

typedef int32_t (*Cam3AVersionEntry)(Cam3AAlgVersion* version);

typedef struct Cam3AExposureEntries {
    int32_t (*create)(void** handle, const Cam3ASysServers* servers);
    int32_t (*del)(void* handle);
    int32_t (*control)(void* handle, Cam3AExposureConfig* config);
    int32_t (*process)(void* handle, AeInput* input, AeOutput* output);
    int32_t (*store)(void* handle, void* buffer);
    int32_t (*restore)(void* handle, void* buffer);
    int32_t (*status)(void* handle, AeStatus* status);
    int32_t (*mknote)(void* handle, void* buffer, uint32_t size);
    Cam3AVersionEntry version;
} Cam3AExposureEntries;

typedef struct Cam3ABalanceEntries {
    int32_t (*create)(void** handle, const Cam3ASysServers* servers);
    int32_t (*del)(void* handle);
    int32_t (*control)(void* handle, Cam3ABalanceConfig* config);
    int32_t (*process)(void* handle, AwbInput* input, AwbOutput* output);
    int32_t (*status)(void* handle, AwbStatus* status);
    int32_t (*mknote)(void* handle, void* buffer, uint32_t size);
    int32_t (*store)(void* handle, void* buffer);
    int32_t (*restore)(void* handle, void* buffer);
    Cam3AVersionEntry version;
} Cam3ABalanceEntries;

typedef struct Cam3AFocusEntries {
    int32_t (*create)(void** handle, AffwCreateInput* input);
    int32_t (*del)(void* handle);
    int32_t (*control)(void* handle, AffwControlInput* input);
    int32_t (*process)(void* handle, AffwProcessInput* input, AffwResult* output);
    int32_t (*status)(void* handle, AffwResult* status);
    int32_t (*mknote)(void* handle, void* buffer, uint32_t size);
    int32_t (*store)(void* handle, void* buffer);
    int32_t (*restore)(void* handle, void* buffer);
    int32_t (*query)(void* handle, AffwQueryRequest* request, AffwQueryAnswer* answer);
    Cam3AVersionEntry version;
} Cam3AFocusEntries;

typedef struct Cam3AEffectsEntries {
    int32_t (*create)(Cam3AEffectsInstance** handle, const Cam3ASysServers* servers);
    int32_t (*del)(Cam3AEffectsInstance* handle);
    int32_t (*control)(Cam3AEffectsInstance* handle, const Cam3AEffectsConfig* config, uint32_t mode);
    int32_t (*process)(Cam3AEffectsInstance* handle, Cam3AEffectsIo* io);
    int32_t (*store)(Cam3AEffectsInstance* handle, void* buffer);
    int32_t (*restore)(Cam3AEffectsInstance* handle, void* buffer);
    int32_t (*status)(Cam3AEffectsInstance* handle, void* record);
    Cam3AVersionEntry version;
} Cam3AEffectsEntries;

typedef struct Cam3ASceneEntries {
    int32_t (*create)(Cam3ASceneInstance** handle, const Cam3ASysServers* servers);
    int32_t (*del)(Cam3ASceneInstance* handle);
    int32_t (*control)(Cam3ASceneInstance* handle, const Cam3ASceneConfig* config);
    int32_t (*process)(Cam3ASceneInstance* handle, Cam3ASceneOutput* output);
    int32_t (*store)(Cam3ASceneInstance* handle, void* buffer);
    int32_t (*restore)(Cam3ASceneInstance* handle, void* buffer);
    int32_t (*status)(Cam3ASceneInstance* handle, void* record);
    Cam3AVersionEntry version;
} Cam3ASceneEntries;

// ---- tables ---------------------------------------------------------------------------------

typedef struct Cam3AExposurePlugin {
    uint32_t reserved;
    void* handle;
    Cam3AExposureEntries entries;
} Cam3AExposurePlugin;
typedef struct Cam3ABalancePlugin {
    uint32_t reserved;
    void* handle;
    Cam3ABalanceEntries entries;
} Cam3ABalancePlugin;
typedef struct Cam3AFocusPlugin {
    uint32_t reserved;
    void* handle;
    Cam3AFocusEntries entries;
} Cam3AFocusPlugin;
typedef struct Cam3AEffectsPlugin {
    uint32_t reserved;
    Cam3AEffectsInstance* handle;
    Cam3AEffectsEntries entries;
} Cam3AEffectsPlugin;
typedef struct Cam3AScenePlugin {
    uint32_t reserved;
    Cam3ASceneInstance* handle;
    Cam3ASceneEntries entries;
} Cam3AScenePlugin;

static_assert(sizeof(void*) != 4 || (sizeof(Cam3AExposurePlugin) == 44 && sizeof(Cam3ABalancePlugin) == 44 &&
                                     sizeof(Cam3AFocusPlugin) == 48 && sizeof(Cam3AEffectsPlugin) == 40 &&
                                     sizeof(Cam3AScenePlugin) == 40),
              "a reserved word, the handle, then one word per entry");

// ---- connection -----------------------------------------------------------------------------

// Each writes its family's entry set into the table and traces the
// family's version; the name is not used. 0; -1 for a null table, or when
// the entry set has no create entry (nothing is written then).
int32_t connect_auto_exposure(Cam3AExposurePlugin* table, const char* name);
int32_t connect_auto_white_balance(Cam3ABalancePlugin* table, const char* name);
int32_t connect_auto_focus(Cam3AFocusPlugin* table, const char* name);
int32_t connect_effects(Cam3AEffectsPlugin* table, const char* name);
int32_t connect_scenes(Cam3AScenePlugin* table, const char* name);
// Each clears its table's entries, the handle stays. 0; -1 for a null table.
int32_t disconnect_auto_exposure(Cam3AExposurePlugin* table);
int32_t disconnect_auto_white_balance(Cam3ABalancePlugin* table);
int32_t disconnect_auto_focus(Cam3AFocusPlugin* table);
int32_t disconnect_effects(Cam3AEffectsPlugin* table);
int32_t disconnect_scenes(Cam3AScenePlugin* table);

// The entry sets the connect operations take; each is empty (null) unless a
// test installs another set. A set without create makes its connect fail.
typedef struct Cam3AConnectHook {
    const Cam3AExposureEntries* exposure;
    const Cam3ABalanceEntries* balance;
    const Cam3AFocusEntries* focus;
    const Cam3AEffectsEntries* effects;
    const Cam3ASceneEntries* scenes;
} Cam3AConnectHook;
extern Cam3AConnectHook cam3a_connect_hook;

// The entry sets of the built-in families.
extern const Cam3AExposureEntries CAM3A_EXPOSURE_ENTRIES;
extern const Cam3AEffectsEntries CAM3A_EFFECTS_ENTRIES;
extern const Cam3ASceneEntries CAM3A_SCENE_ENTRIES;

extern uint32_t connstat_trace;

}  // extern "C"
