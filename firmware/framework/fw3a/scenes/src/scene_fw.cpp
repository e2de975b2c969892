// The scene plug-in: its built-in table, the lists built from a table and
// the selection.
#include "scene_fw.h"

#include <string.h>

#include "dcc_decode.h"
#include "dcc_session.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/scenes/src/scene_fw"
#define SCN_GROUP VKMM_OSAL_TRACEGRP_CAM3A

// The parser writes straight into a Cam3ASceneTuning, so a layout of another size would overrun
// the record or leave part of it unset. The size is 12 + 29 * 164 = 4768 bytes.
static_assert(dcc_record_size(DCC_LAYOUT_SCENES) == sizeof(Cam3ASceneTuning), "the component decodes into the table");

extern "C" {

namespace {

// The number printed is the source line, so it changes whenever lines are added or removed above
// the use.
#define SCN_NULL() VKMM_OSAL_TRACE_ERR(SCN_GROUP, "SCN : NULL pointer %d", __LINE__)
#define SCN_ENTER() VKMM_OSAL_TRACE_INF(SCN_GROUP, "SCN : Enter")
#define SCN_EXIT_OK() VKMM_OSAL_TRACE_INF(SCN_GROUP, "SCN : Exit %s", "ok")

// The built-in table: 26 scenes, each listing settings 1 to 13 in order and
// the end item; the values not given here are 0.
struct PresetValue {
    // Both count from 1 and become indexes by subtracting 1, so neither may be 0.
    uint8_t scene, id;
    int32_t value;
};
constexpr PresetValue kPresets[] = {
    {1, 7, 4},   {2, 7, 4},   {3, 7, 1},   {4, 7, 2},   {5, 6, 2},   {5, 7, 3},    {6, 6, 13},  {6, 7, 4},
    {7, 1, 3},   {7, 7, 4},   {8, 4, 3},   {8, 6, 2},   {8, 7, 4},   {9, 7, 4},    {9, 8, 5},   {10, 1, 2},
    {10, 3, 1},  {10, 7, 2},  {11, 1, 2},  {11, 3, 1},  {11, 7, 4},  {12, 2, 2},   {12, 6, 15}, {12, 7, 4},
    {13, 1, 2},  {13, 3, 1},  {13, 7, 4},  {16, 1, 2},  {16, 3, 1},  {16, 7, 4},   {17, 1, 3},  {17, 7, 4},
    {18, 4, 3},  {18, 6, 2},  {18, 7, 4},  {19, 1, 2},  {19, 6, 7},  {19, 7, 4},   {20, 3, 1},  {21, 4, 3},
    {21, 6, 2},  {21, 7, 4},  {22, 1, 3},  {22, 7, 4},  {23, 6, 3},  {23, 7, 4},   {24, 1, 2},  {24, 4, -7},
    {24, 7, 4},  {24, 10, -100}, {25, 4, 7}, {25, 7, 1}, {26, 4, 7}, {26, 7, 1}};

// Value-initialisation clears the whole table first. That leaves pairs 14 to 20 of each used row
// with id 0, which is the end mark, and rows 27 to 29 empty.
constexpr Cam3ASceneTuning make_default_table() {
    Cam3ASceneTuning t{};
    t.head[0] = 8192;
    t.head[1] = 512;
    t.count = 26;
    for (int r = 0; r < 26; ++r) {
        t.rows[r].scene = r + 1;
        for (int id = 1; id <= 13; ++id) t.rows[r].pairs[id - 1].id = id;
    }
    // Relies on pair id - 1 holding setting id, as the loop above arranged. The preset {24, 4, -7}
    // lands in rows[23].pairs[3].
    for (const PresetValue& p : kPresets) t.rows[p.scene - 1].pairs[p.id - 1].value = p.value;
    return t;
}

// Returns an unlinked item that the caller has to free, or null when the heap refuses it.
Cam3ASceneItem* new_item(uint8_t id, int32_t value) {
    Cam3ASceneItem* it = static_cast<Cam3ASceneItem*>(VKMM_OSAL_Malloc(sizeof *it, 0, 4, 0, nullptr));
    if (it) *it = {id, value, nullptr};
    return it;
}

// The row's chain: its first pair always, then the pairs up to and
// including the first with id 0; an end item when none of the 20 has it.
Cam3ASceneItem* build_items(const Cam3ASceneRow& row) {
    Cam3ASceneItem* first = new_item(uint8_t(row.pairs[0].id), row.pairs[0].value);
    // Either the heap refused the item or the row starts with the end mark, in which case the
    // single item is the whole chain and keeps its value.
    if (!first || first->id == 0) return first;
    Cam3ASceneItem* last = first;
    // Runs one step past the last pair on purpose: at k = 20 the row had no end mark, and the
    // added item {0, 0} supplies it.
    for (int k = 1; k <= CAM3A_SCENE_PAIRS; ++k) {
        Cam3ASceneItem* it = k < CAM3A_SCENE_PAIRS ? new_item(uint8_t(row.pairs[k].id), row.pairs[k].value) : new_item(0, 0);
        if (!it) {
            // The new item was not linked, so the chain still ends in null and this walk frees
            // exactly what was built.
            for (Cam3ASceneItem* p = first; p;) {
                Cam3ASceneItem* n = p->next;
                VKMM_OSAL_Free(p);
                p = n;
            }
            return nullptr;
        }
        last->next = it;
        last = it;
        if (it->id == 0) break;
    }
    return first;
}

}  // namespace

// The header's extern declaration gives this const object external linkage; without it the name
// would be local to this source.
const Cam3ASceneTuning CAM3A_SCENE_DEFAULT_TUNING = make_default_table();

int32_t scenes_build_lists(const Cam3ASceneTuning* tuning, Cam3ASceneLists* lists) {
    if (!tuning || !lists) return 1;
    // Clamps the count to 0 to 29, the size of both rows and entries: 30 becomes 29 and -1 becomes
    // 0, which gives empty lists and success.
    int32_t n = tuning->count < 0 ? 0 : tuning->count > CAM3A_SCENE_ROWS ? CAM3A_SCENE_ROWS : tuning->count;
    // Drops the old count without freeing, so lists must not still own entries when it is passed
    // in.
    lists->count = 0;
    for (int32_t i = 0; i < n; ++i) {
        Cam3ASceneEntry* e = static_cast<Cam3ASceneEntry*>(VKMM_OSAL_Malloc(sizeof *e, 0, 4, 0, nullptr));
        Cam3ASceneItem* items = e ? build_items(tuning->rows[i]) : nullptr;
        // Covers a refused entry and a refused item alike. The entry is freed here because lists
        // does not know it yet; the earlier ones go through scene_list_free.
        if (!items) {
            if (e) VKMM_OSAL_Free(e);
            scene_list_free(lists);
            lists->count = 0;
            return 1;
        }
        e->scene = uint8_t(tuning->rows[i].scene);
        e->first = items;
        lists->entries[i] = e;
        // Raised only once the entry is complete, so a failure in a later round frees finished
        // entries and nothing else.
        lists->count = uint32_t(i + 1);
    }
    return 0;
}

// Frees items and entries but leaves count and the pointers as they were. The caller must reset
// the count or give up the lists, or a second call would free them again.
void scene_list_free(Cam3ASceneLists* lists) {
    if (!lists) return;
    for (uint32_t i = 0; i < lists->count && i < CAM3A_SCENE_ROWS; ++i) {
        Cam3ASceneEntry* e = lists->entries[i];
        if (!e) continue;
        for (Cam3ASceneItem* p = e->first; p;) {
            // The link has to be read before the item holding it is freed.
            Cam3ASceneItem* n = p->next;
            VKMM_OSAL_Free(p);
            p = n;
        }
        VKMM_OSAL_Free(e);
    }
}

// The result points into lists and is not a copy, so it lasts only as long as they do. A scene
// without an entry is no error: current becomes null and the return is still 0.
int32_t scene_manager_init(Cam3ASceneInstance* s, const Cam3ASceneLists* lists, Cam3ASceneEntry** current) {
    if (!s || !lists || !current) return 1;
    *current = nullptr;
    for (uint32_t i = 0; i < lists->count; ++i) {
        VKMM_OSAL_TRACE_INF(SCN_GROUP, "scene id %d", lists->entries[i]->scene);
        if (lists->entries[i]->scene == s->requested) {
            *current = lists->entries[i];
            break;
        }
    }
    return 0;
}

int32_t scenes_dcc_parse(const uint8_t* general, const uint8_t*, const uint8_t*, void* w0, void*, void*,
                         uint32_t checksum) {
    return dcc_parse_layout(&DCC_LAYOUT_SCENES, checksum, general, w0);
}

int32_t scenes_create(Cam3ASceneInstance** location, const Cam3ASysServers* servers) {
    if (!location || !servers) {
        SCN_NULL();
        return 1;
    }
    VKMM_OSAL_TRACE_INF(SCN_GROUP, "SCN : Camera Module ID %d", (int)servers->camInfo.dccCameraId);
    Cam3ASceneInstance* s = static_cast<Cam3ASceneInstance*>(VKMM_OSAL_Malloc(sizeof *s, 0, 4, 0, nullptr));
    if (!s) return 1;
    // These fields are set by hand because the memory comes straight from the heap and is not
    // cleared here.
    s->requested = 0;
    s->selected = nullptr;
    s->lists.count = 0;
    void* context[3] = {&s->tuning, nullptr, nullptr};
    // Any nonzero result replaces the whole table, so nothing from a partly decoded component can
    // remain.
    if (dcc_server_get_alg_data(servers->dccServer, 33, 1, nullptr, context, scenes_dcc_parse) != 0)
        s->tuning = CAM3A_SCENE_DEFAULT_TUNING;
    if (scenes_build_lists(&s->tuning, &s->lists) != 0) {
        VKMM_OSAL_Free(s);
        *location = nullptr;
        VKMM_OSAL_TRACE_INF(SCN_GROUP, "SCN : Exit %s", "fail");
        return 1;
    }
    *location = s;
    SCN_EXIT_OK();
    return 0;
}

int32_t scenes_delete(Cam3ASceneInstance* s) {
    if (!s) return 1;
    SCN_ENTER();
    // The lists live inside the instance, so their nodes must go before it does.
    scene_list_free(&s->lists);
    VKMM_OSAL_Free(s);
    SCN_EXIT_OK();
    return 0;
}

int32_t scenes_control(Cam3ASceneInstance* s, const Cam3ASceneConfig* config) {
    SCN_ENTER();
    if (!s || !config) {
        SCN_NULL();
        return -1;
    }
    // Has to be stored first, since scene_manager_init compares the entries with s->requested.
    s->requested = config->scene;
    scene_manager_init(s, &s->lists, &s->selected);
    SCN_EXIT_OK();
    return 0;
}

// Hands out the chain itself, not a copy: the caller may read it until scenes_delete but must not
// free it.
int32_t scenes_process(Cam3ASceneInstance* s, Cam3ASceneOutput* out) {
    SCN_ENTER();
    if (!s || !out) {
        SCN_NULL();
        return -1;
    }
    VKMM_OSAL_TRACE_INF(SCN_GROUP, "SCN : Scene 0x%X", (unsigned)uintptr_t(s->selected));
    memset(out, 0, sizeof *out);
    if (s->selected) {
        out->scene = s->selected->scene;
        out->first = s->selected->first;
    }
    SCN_EXIT_OK();
    return 0;
}

int32_t scenes_store(Cam3ASceneInstance*, void*) {
    SCN_ENTER();
    SCN_EXIT_OK();
    return 0;
}
int32_t scenes_restore(Cam3ASceneInstance* s, void* buffer) { return scenes_store(s, buffer); }

int32_t scenes_status(Cam3ASceneInstance*, void*) {
    SCN_ENTER();
    VKMM_OSAL_TRACE_ERR(SCN_GROUP, "SCN : Not implemented yet !!!");
    SCN_EXIT_OK();
    return 0;
}
int32_t scenes_mknote(Cam3ASceneInstance* s, void* buffer) { return scenes_status(s, buffer); }

int32_t scenes_version(Cam3AAlgVersion* v) {
    SCN_ENTER();
    if (!v) {
        SCN_NULL();
        return 1;
    }
    v->frameworkType = 3;
    v->supplier = 0;
    v->version = 0x2710;
    SCN_EXIT_OK();
    return 0;
}

}  // extern "C"
