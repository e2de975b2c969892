// The scene plug-in: for every scene of its tuning table a list of
// settings that the manager applies to the framework's configuration
// records when the scene is selected.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cam3a_records.h"
#include "cam3a_sys.h"

extern "C" {

#define CAM3A_SCENE_ROWS 29
#define CAM3A_SCENE_PAIRS 20

typedef struct Cam3AScenePair {
    int32_t id;  // low byte used; 0 ends the row's list
    int32_t value;
} Cam3AScenePair;
typedef struct Cam3ASceneRow {
    int32_t scene;  // low byte used
    Cam3AScenePair pairs[CAM3A_SCENE_PAIRS];
} Cam3ASceneRow;
typedef struct Cam3ASceneTuning {
    int32_t head[2];  // 8192 and 512 in the built-in table; not interpreted
    int32_t count;    // scenes in use, at most 29
    Cam3ASceneRow rows[CAM3A_SCENE_ROWS];
} Cam3ASceneTuning;
static_assert(sizeof(Cam3ASceneRow) == 164 && sizeof(Cam3ASceneTuning) == 4768 &&
                  offsetof(Cam3ASceneTuning, rows) == 12,
              "scene table");

typedef struct Cam3ASceneItem {
    uint8_t id;
    int32_t value;
    struct Cam3ASceneItem* next;  // null after the end item
} Cam3ASceneItem;
typedef struct Cam3ASceneEntry {
    uint8_t scene;
    Cam3ASceneItem* first;
} Cam3ASceneEntry;
typedef struct Cam3ASceneLists {
    uint32_t count;
    Cam3ASceneEntry* entries[CAM3A_SCENE_ROWS];
} Cam3ASceneLists;

typedef struct Cam3ASceneInstance {
    uint8_t requested;
    Cam3ASceneLists lists;
    Cam3ASceneEntry* selected;  // null when the requested scene has no row
    Cam3ASceneTuning tuning;
} Cam3ASceneInstance;

// What process hands the manager: zero when no scene is selected.
typedef struct Cam3ASceneOutput {
    uint8_t scene;
    Cam3ASceneItem* first;
} Cam3ASceneOutput;

extern const Cam3ASceneTuning CAM3A_SCENE_DEFAULT_TUNING;

int32_t scenes_create(Cam3ASceneInstance** location, const Cam3ASysServers* servers);
int32_t scenes_delete(Cam3ASceneInstance* s);
int32_t scenes_control(Cam3ASceneInstance* s, const Cam3ASceneConfig* config);
int32_t scenes_process(Cam3ASceneInstance* s, Cam3ASceneOutput* out);
int32_t scenes_store(Cam3ASceneInstance* s, void* buffer);
int32_t scenes_restore(Cam3ASceneInstance* s, void* buffer);
int32_t scenes_status(Cam3ASceneInstance* s, void* buffer);
int32_t scenes_mknote(Cam3ASceneInstance* s, void* buffer);
int32_t scenes_version(Cam3AAlgVersion* v);

// One entry per row in use (a count above 29 is taken as 29) with the row's
// pairs up to and including the first whose id is 0; a row without one ends
// after its 20th pair with an end item added. 0; 1 for a null argument or
// when the heap refuses a node (what was built is freed, the count is 0).
int32_t scenes_build_lists(const Cam3ASceneTuning* tuning, Cam3ASceneLists* lists);
// Selects the first entry whose scene is the requested one (null for none).
int32_t scene_manager_init(Cam3ASceneInstance* s, const Cam3ASceneLists* lists, Cam3ASceneEntry** current);
void scene_list_free(Cam3ASceneLists* lists);
// Parser of the scene component (algorithm 33): w0 is the tuning record.
int32_t scenes_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                         void* w2, uint32_t checksum);

}  // extern "C"
