// The codec engine: opening engines of the static table and looking codecs
// up in their algorithm tables.
#include "engine.h"

#include <cstring>

#include "ce_runtime.h"
#include "kbx.h"
#include "thalos.h"

// Opens engines from the static table Engine_config and answers codec lookups from the algorithm
// table of an engine's row. Open engines sit in a circular list whose head is a sentinel, and
// links change only inside the system gate. Lookups given a null engine fall back to a default
// engine named "local", opened on first use and then shared. Engine_init must run before the locks
// exist, but the list sets itself up on the first open if need be.
struct Engine_Obj {
    Engine_Obj* next;
    Engine_Obj* prev;
    void* server;
    uint32_t toRmsQueue;
    void* fromRmsQueue;
    uint16_t heapId;
    void* msg;
    Engine_TableEntry* desc;
    int32_t lastError;
    uint16_t hasServer;
    void* algList;
    uint16_t fromTable;
    void* addedDesc;
    const char* procId;
};

// Used when Engine_open gets no attributes; its procId is null.
Engine_Attrs Engine_ATTRS = {nullptr};
// When set, supplies lock 0, 1 or 2 in place of Thalos_GateCreate; a null result leads to the
// abort for that lock.
void* (*_Engine_createLockHook)(int which) = nullptr;
// When set, runs after the default engine was opened and before it is stored, the window in which
// another task can store its own first.
void (*_Engine_localOpenHook)(void) = nullptr;

namespace {

bool g_init = false;
FC_TraceModule g_mod = {-1};
Engine_Obj g_openList;   // head of the circular list of open engines
Thalos_Gate* g_locks[3] = {nullptr, nullptr, nullptr};   // server, trace, engine
Engine_Handle g_localEngine = nullptr;

// Indexed like g_locks: a failure at i = 1 aborts with the traceLock text.
const char* const kLockAborts[3] = {
    "Assertion failed, (serverLock != 0), file Engine, line 1958\n",
    "Assertion failed, (traceLock != 0), file Engine, line 1962\n",
    "Assertion failed, (engineLock != 0), file Engine, line 1966\n",
};

// An empty list is the head linked to itself, so inserting and removing need no special case for
// the first or last engine.
void listInit() { g_openList.next = g_openList.prev = &g_openList; }

// May open the default engine, so a lookup with a null engine can allocate memory. The result is
// null if that open fails.
Engine_Handle defaultOr(Engine_Handle e) { return e != nullptr ? e : Engine_getLocalEngine(); }

// The first row of the engine's algorithm table with this name and type.
Engine_AlgTableEntry* findAlg(Engine_Handle engine, const char* name, const char* type) {
    engine = defaultOr(engine);
    if (engine == nullptr || name == nullptr || type == nullptr) return nullptr;
    for (Engine_AlgTableEntry* row = engine->desc->algTab; row != nullptr && row->name != nullptr; row++) {
        // The search goes on after a name match whose types don't fit, so several rows may share a
        // name and differ in type.
        if (std::strcmp(row->name, name) != 0) continue;
        for (const char* const* t = row->typeTab; t != nullptr && *t != nullptr; t++)
            if (std::strcmp(*t, type) == 0) return row;
    }
    return nullptr;
}

} // namespace

extern "C" {

void Engine_init(void) {
    if (g_init) return;
    g_init = true;
    CESettings_registerModule(&g_mod, "vk.sdo.ce.Engine");
    listInit();
    Global_atexit(Engine_exit);
    for (int i = 0; i < 3; i++) {
        g_locks[i] = _Engine_createLockHook != nullptr
                         ? static_cast<Thalos_Gate*>(_Engine_createLockHook(i))
                         : Thalos_GateCreate(Thalos_Gate_MUTEXPRI, 0);
        if (g_locks[i] == nullptr) Kbx_Abort(kLockAborts[i]);
    }
}

// Clearing g_init lets a later Engine_init create the locks and register this function again.
void Engine_exit(void) {
    for (Thalos_Gate*& g : g_locks)
        if (g != nullptr) Thalos_GateDelete(&g);
    g_localEngine = nullptr;
    g_init = false;
}

// Finds the row by name and links a new engine to it. The reason for a null result goes to *ec, or
// to a local when the caller passes none. A null name matches no row, so it ends as Engine_EEXIST,
// just like an unknown one. The caller owns the handle and gives it back with Engine_close.
Engine_Handle Engine_open(const char* name, Engine_Attrs* attrs, Engine_Error* ec) {
    Engine_Error own;
    if (ec == nullptr) ec = &own;
    if (attrs == nullptr) attrs = &Engine_ATTRS;
    Engine_TableEntry* row = Engine_config;
    while (row->name != nullptr && (name == nullptr || std::strcmp(row->name, name) != 0)) row++;
    if (row->name == nullptr) {
        *ec = Engine_EEXIST;
        return nullptr;
    }
    auto* e = static_cast<Engine_Obj*>(Memory_alloc(sizeof(Engine_Obj)));
    if (e == nullptr) {
        *ec = Engine_ENOMEM;
        return nullptr;
    }
    e->next = e->prev = e;
    e->server = nullptr;
    e->toRmsQueue = 0xFFFF;
    e->fromRmsQueue = nullptr;
    e->heapId = row->heapId;
    e->msg = nullptr;
    e->desc = row;
    e->lastError = 0;
    e->hasServer = 0;
    e->algList = nullptr;
    e->fromTable = 1;
    e->addedDesc = nullptr;
    e->procId = attrs->procId;
    // Every row is local, so the engine needs no server.
    intptr_t key = Thalos_GateEnterSystem();
    // A null link means neither Engine_init nor an earlier open has set up the head; without this
    // the insertion below would go through a null pointer.
    if (g_openList.next == nullptr) listInit();
    // Appends at the tail. Both neighbours change inside the gate, so another task can't see a
    // half-linked engine.
    e->prev = g_openList.prev;
    e->next = &g_openList;
    g_openList.prev->next = e;
    g_openList.prev = e;
    Thalos_GateLeaveSystem(key);
    *ec = Engine_EOK;
    return e;
}

// Takes a handle from Engine_open, once: the record is unlinked inside the gate and freed after
// it. Null is ignored.
void Engine_close(Engine_Handle engine) {
    if (engine == nullptr) return;
    intptr_t key = Thalos_GateEnterSystem();
    engine->prev->next = engine->next;
    engine->next->prev = engine->prev;
    Thalos_GateLeaveSystem(key);
    Memory_free(engine, sizeof(Engine_Obj));
}

// Returns the table's own string rather than the caller's, so the result stays valid after the
// caller's buffer is gone; VISA_create2 depends on this.
const char* Engine_getConstName(Engine_Handle engine, const char* name, const char* type) {
    Engine_AlgTableEntry* row = findAlg(engine, name, type);
    if (row == nullptr) {
        FC_TRACE(&g_mod, FC_CAT_6, "[+6] Engine_getConstName> Unable to locate alg \"%s\" (type \"%s\").", name, type);
        return nullptr;
    }
    return row->name;
}

// Each output pointer is optional. On failure none is written, so the caller's preset values
// stand.
IALG_Fxns* Engine_getFxns(Engine_Handle engine, const char* name, const char* type, uint16_t* isLocal,
                          void** idma3Fxns, IRES_Fxns** iresFxns, int32_t* groupId) {
    Engine_AlgTableEntry* row = findAlg(engine, name, type);
    if (row == nullptr || row->fxns == nullptr) {
        FC_TRACE(&g_mod, FC_CAT_6, "[+6] Engine_getFxns> Unable to locate alg \"%s\".", name);
        return nullptr;
    }
    if (isLocal) *isLocal = row->isLocal;
    if (idma3Fxns) *idma3Fxns = row->idma3Fxns;
    if (iresFxns) *iresFxns = row->iresFxns;
    if (groupId) *groupId = row->groupId;
    return row->fxns;
}

const uint16_t* Engine_getCodecClassConfig(Engine_Handle engine, const char* name, const char* type) {
    Engine_AlgTableEntry* row = findAlg(engine, name, type);
    return row != nullptr ? row->codecClassConfig : nullptr;
}

Engine_Handle Engine_getLocalEngine(void) {
    if (g_localEngine == nullptr) {
        // Opening may yield the processor (its allocation can block), so two
        // first uses can both get here: the first handle stored stays the
        // default engine and a later one is closed again.
        Engine_Handle e = Engine_open("local", nullptr, nullptr);
        if (_Engine_localOpenHook != nullptr) _Engine_localOpenHook();
        if (e != nullptr) {
            intptr_t key = Thalos_GateEnterSystem();
            // Test and store form one step inside the gate, so two tasks can't both find the
            // pointer null and store. The loser's engine is closed after the gate is left.
            bool keep = g_localEngine == nullptr;
            if (keep) g_localEngine = e;
            Thalos_GateLeaveSystem(key);
            if (!keep) Engine_close(e);
        }
    }
    // Read again rather than returning e, since another task's engine may have been kept. Null
    // means that opening failed and nobody else stored one.
    return g_localEngine;
}

void Engine_reset(void) {
    g_init = false;
    g_mod.id = -1;
    // Null links make the next Engine_open or Engine_init set up the head again.
    g_openList.next = g_openList.prev = nullptr;
    for (Thalos_Gate*& g : g_locks) g = nullptr;
    g_localEngine = nullptr;
}

} // extern "C"
