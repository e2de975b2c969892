// The plug-in connection: each connect copies its family's entry set into
// the family's table and traces the family's version; disconnect clears
// the entries.
#include <string.h>

#include "ae_fw.h"
#include "af_fw.h"
#include "awb.h"
#include "cam3a_manager_stereo.h"
#include "cam3a_plugin.h"
#include "cam3a_stub_alg.h"
#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/manager/src/connstat"
#define STAT_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

// 7 sets bits 0 to 2: error and version lines are on, while the enter and exit lines (0x8) stay
// off until that bit is set.
uint32_t connstat_trace = 7;
Cam3AConnectHook cam3a_connect_hook = {nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

// Fills the version slot of the effects set, so connect traces what common_effects_version
// reports.
int32_t version_forward(Cam3AAlgVersion* v) { return common_effects_version(v); }

}  // namespace

// The initialisers are positional and must follow the struct's order. Store and restore share one
// signature, so swapping them would still compile and show only when a context is stored or
// restored.
const Cam3AEffectsEntries CAM3A_EFFECTS_ENTRIES = {effects_create, effects_delete,  effects_control, effects_process,
                                                   effects_store,  effects_restore, effects_status,  version_forward};
const Cam3ASceneEntries CAM3A_SCENE_ENTRIES = {scenes_create, scenes_delete,  scenes_control, scenes_process,
                                               scenes_store,  scenes_restore, scenes_status,  scenes_version};
const Cam3AExposureEntries CAM3A_EXPOSURE_ENTRIES = {
    auto_exposure_create, auto_exposure_delete, auto_exposure_control, auto_exposure_process, auto_exposure_store,
    auto_exposure_restore, auto_exposure_status, auto_exposure_mknote, auto_exposure_version};

// Bit 1 error lines, bit 2 the version line, bit 3 enter and exit lines.
#define STAT_TRACE_INF(bit, fmt, ...)                                                             \
    do {                                                                                          \
        if (connstat_trace & (bit)) VKMM_OSAL_TRACE_INF(STAT_GROUP, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define STAT_INF(fmt, ...) STAT_TRACE_INF(0x8u, fmt __VA_OPT__(, ) __VA_ARGS__)
#define STAT_ERR(fmt, ...)                                                                     \
    do {                                                                                       \
        if (connstat_trace & 0x2u) VKMM_OSAL_TRACE_ERR(STAT_GROUP, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

namespace {

extern "C++" {

// The connection common to the five families: the set to take (the hook's
// or the default), refused when it has no create entry.
template <typename Table, typename Entries>
int32_t connect(Table* table, const Entries* hook, const Entries& standard, bool clearReserved) {
    // Both refusals come before the first write, so a failed connect leaves the table as it was;
    // mng_connect_algorithms relies on this when it disconnects just the families before the
    // failing one.
    if (!table) {
        STAT_ERR("STAT: NULL pointer %d", __LINE__);
        return -1;
    }
    // A hook replaces the whole set, not single slots: a slot it leaves null stays null in the
    // table, which is why manager.cpp tests an entry for null before calling it.
    const Entries* set = hook ? hook : &standard;
    if (!set->create) {
        STAT_ERR("STAT: NULL pointer %d", __LINE__);
        return -1;
    }
    if (clearReserved) table->reserved = 0;
    // The set is copied by value, so changing the hook afterwards has no effect on this table
    // until it is connected again. The handle is left alone.
    table->entries = *set;
    // Zeroed first, so a set without a version entry traces zeros rather than leftover stack
    // contents.
    Cam3AAlgVersion v{};
    if (set->version) set->version(&v);
    STAT_TRACE_INF(0x4u, "STAT: Framework Type %d, Supplier %d, Version %X", v.frameworkType, v.supplier, v.version);
    STAT_INF("Exit ok");
    return 0;
}

template <typename Table>
int32_t disconnect(Table* table) {
    if (!table) {
        STAT_ERR("STAT: NULL pointer %d", __LINE__);
        return -1;
    }
    // This clears del as well, so an instance still held by the handle can no longer be deleted
    // through the table. Delete instances first, as cam3a_free_resources does.
    memset(&table->entries, 0, sizeof table->entries);
    return 0;
}

}  // extern "C++"

}  // namespace

// The exposure family is the auto-exposure plug-in.
int32_t connect_auto_exposure(Cam3AExposurePlugin* table, const char*) {
    STAT_INF("Enter");
    return connect(table, cam3a_connect_hook.exposure, CAM3A_EXPOSURE_ENTRIES, false);
}

// The white-balance family is the auto-white-balance plug-in.
int32_t connect_auto_white_balance(Cam3ABalancePlugin* table, const char*) {
    STAT_INF("Enter");
    // The last argument clears the reserved word on connecting; the exposure and scene connects
    // pass false and keep theirs.
    return connect(table, cam3a_connect_hook.balance, AWB_PLUGIN_ENTRIES, true);
}

// The focus family is the auto-focus plug-in.
int32_t connect_auto_focus(Cam3AFocusPlugin* table, const char*) {
    STAT_INF("Enter");
    return connect(table, cam3a_connect_hook.focus, AFFW_PLUGIN_ENTRIES, true);
}

int32_t connect_effects(Cam3AEffectsPlugin* table, const char*) {
    STAT_INF("Enter (effects=0x%X)", unsigned(uintptr_t(table)));
    return connect(table, cam3a_connect_hook.effects, CAM3A_EFFECTS_ENTRIES, true);
}

int32_t connect_scenes(Cam3AScenePlugin* table, const char*) {
    STAT_INF("Enter");
    return connect(table, cam3a_connect_hook.scenes, CAM3A_SCENE_ENTRIES, false);
}

int32_t disconnect_auto_exposure(Cam3AExposurePlugin* table) {
    // A null table is already traced inside disconnect, so the exit line marks success.
    int32_t r = disconnect(table);
    if (!r) STAT_INF("Exit ok");
    return r;
}

int32_t disconnect_auto_white_balance(Cam3ABalancePlugin* table) {
    int32_t r = disconnect(table);
    if (!r) STAT_INF("Exit (balance=%08X, error=%d)", unsigned(uintptr_t(table)), 0);
    return r;
}

int32_t disconnect_auto_focus(Cam3AFocusPlugin* table) {
    int32_t r = disconnect(table);
    if (!r) STAT_INF("Exit ok");
    return r;
}

int32_t disconnect_effects(Cam3AEffectsPlugin* table) {
    int32_t r = disconnect(table);
    if (!r) STAT_INF("Exit ok");
    return r;
}

int32_t disconnect_scenes(Cam3AScenePlugin* table) {
    int32_t r = disconnect(table);
    if (!r) STAT_INF("Exit ok");
    return r;
}

// ---- the two-camera build -------------------------------------------------------------------

Cam3AStereoConnectHook cam3a_stereo_connect_hook = {nullptr, nullptr, nullptr};

const Cam3AStereoExposureEntries CAM3A_STEREO_EXPOSURE_ENTRIES = {
    auto_exposure_create_stereo,  auto_exposure_delete_stereo, auto_exposure_control_stereo,
    auto_exposure_process_stereo, auto_exposure_store_stereo,  auto_exposure_restore_stereo,
    auto_exposure_status_stereo,  auto_exposure_mknote_stereo, auto_exposure_version_stereo};
// The balance order puts status and maker note before store and restore, whereas the exposure set
// above has store and restore first; one list can't serve as a pattern for the other.
const Cam3AStereoBalanceEntries CAM3A_STEREO_BALANCE_ENTRIES = {
    auto_white_balance_create_stereo, auto_white_balance_delete_stereo,  auto_white_balance_control_stereo,
    auto_white_balance_process_stereo, auto_white_balance_status_stereo, auto_white_balance_mknote_stereo,
    auto_white_balance_store_stereo,  auto_white_balance_restore_stereo, auto_white_balance_version_stereo};

int32_t connect_auto_exposure_stereo(Cam3AStereoExposurePlugin* table, const char*) {
    STAT_INF("Enter");
    return connect(table, cam3a_stereo_connect_hook.exposure, CAM3A_STEREO_EXPOSURE_ENTRIES, false);
}

int32_t connect_auto_white_balance_stereo(Cam3AStereoBalancePlugin* table, const char*) {
    STAT_INF("Enter");
    return connect(table, cam3a_stereo_connect_hook.balance, CAM3A_STEREO_BALANCE_ENTRIES, true);
}

int32_t connect_auto_focus_stereo(Cam3AFocusPlugin* table, const char*) {
    STAT_INF("Enter");
    // The table has the one-camera type, but its process slot now expects the two-camera input:
    // after this connect, whoever calls process must hand it an AffwStereoProcessInput.
    return connect(table, cam3a_stereo_connect_hook.focus, AFFW_STEREO_PLUGIN_ENTRIES, true);
}

// Keeps the handle, like the one-camera disconnects, but traces no exit line.
int32_t disconnect_auto_exposure_stereo(Cam3AStereoExposurePlugin* table) { return disconnect(table); }

int32_t disconnect_auto_white_balance_stereo(Cam3AStereoBalancePlugin* table) { return disconnect(table); }

}  // extern "C"
