// Module descriptors from the module table and the configuration tree, the
// stub handle and the detection component's shell.
#define VKMM_OSAL_TRACE_FILE "src/camera_config_manager"
#include "camera_config_manager.h"

#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

// A null name matches nothing, not even another null. The loop stops at the first difference or at
// the end of a, so "ab" against "abc" compares the terminator with 'c' and fails.
bool same(const char* a, const char* b) {
    if (!a || !b) return false;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// The table ends at an entry whose row number is 0xFF, so no real module can use that row. The
// first entry with the name wins.
const CAMERA_MODULE_ENTRY* find_module(const char* name) {
    for (const CAMERA_MODULE_ENTRY* m = CAMERA_MODULE_TABLE; CAMERA_MODULE_ROW(m->id) != 0xFF; ++m)
        if (same(m->name, name)) return m;
    return nullptr;
}

const CAMERA_CANDIDATE* list_of(const CAMERA_CONFIG_TREE* tree, uint32_t kind) {
    switch (kind) {
    case 1: return tree->sensors;
    case 2: return tree->flashes;
    case 3: return tree->lenses;
    case 4: return tree->receivers;
    }
    return nullptr;
}

// Builds a descriptor in two lookups: the module table gives the kind and socket mask, then the
// tree's candidate list for that kind must also name the module. All checks come before the
// allocation, so no failure path has anything to free, and *out is written on success alone.
uint32_t make(const CAMERA_CONFIG_TREE* tree, const char* name, CAMERA_SUBDEVICE_DESC** out, uint32_t* kindOut) {
    if (!tree || !name || !out) FAIL();
    const CAMERA_MODULE_ENTRY* m = find_module(name);
    if (!m) FAIL();
    const uint32_t kind = CAMERA_MODULE_KIND(m->id);
    if (kind < 1 || kind > 4) FAIL();
    const CAMERA_CANDIDATE* node = nullptr;
    // A list ends at a null next or at a node that links to itself; without the second test such a
    // node would loop forever.
    for (const CAMERA_CANDIDATE* c = list_of(tree, kind); c; c = c->next == c ? nullptr : c->next)
        if (same(c->moduleName, name)) {
            node = c;
            break;
        }
    if (!node) FAIL();
    auto* d = static_cast<CAMERA_SUBDEVICE_DESC*>(VKMM_OSAL_Malloc(sizeof(CAMERA_SUBDEVICE_DESC), 0, 0, 0, nullptr));
    if (!d) FAIL();
    VKMM_OSAL_Memset(d, 0, sizeof(*d));
    d->moduleNumber = CAMERA_MODULE_ROW(m->id);
    d->socketMask = m->socketMask;
    // The descriptor points at the tree's own configuration and resource nodes, so the tree must
    // outlive it.
    d->config = node->config;
    for (const CAMERA_RESOURCE* r = tree->resources; r; r = r->next == r ? nullptr : r->next) {
        const CAMERA_RESOURCE_NODE* n = r->node;
        // Entry numbers index d->entries, so a node beyond the array is skipped, as is one without
        // an identity.
        if (!n || !n->identity || n->entry >= CAMERA_SUBDEVICE_ENTRIES) continue;
        // The low byte of the identity is the kind and the next byte the socket. For example,
        // 0x0201 is kind 1 on socket 2 and is taken if the module is kind 1 and its socketMask has
        // bit 2 (value 4) set.
        const uint32_t rkind = *n->identity & 0xFFu, socket = (*n->identity >> 8) & 0xFFu;
        // The socket is tested against 32 before the shift, since shifting a 32-bit value that far
        // is undefined.
        if (rkind != kind || socket >= 32 || !(m->socketMask & (1u << socket))) continue;
        // If two matching nodes share an entry number, the later one in the list replaces the
        // earlier.
        d->entries[n->entry] = {nullptr, n, uint8_t(n->entry), CAMERA_ENTRY_FOUND, {0, 0}};
    }
    *out = d;
    if (kindOut) *kindOut = kind;
    return MSP_ERROR_NONE;
}

// These stubs succeed without touching their arguments; simple_index serves control, config and
// query, which share a signature.
MSP_ERROR_TYPE simple_open(MSP_HANDLE, void*) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE simple_index(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE simple_process(MSP_HANDLE, void*, uint32_t) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE simple_handle(MSP_HANDLE) { return MSP_ERROR_NONE; }

// Frees the private data alone; the component structure stays with its owner. A second call finds
// null and still succeeds.
MSP_ERROR_TYPE sensordetect_deinit(MSP_HANDLE h) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->pCompPrivate) VKMM_OSAL_Free(c->pCompPrivate);
    c->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

uint32_t camera_config_create_module(const CAMERA_CONFIG_TREE* tree, const char* name, CAMERA_SUBDEVICE_DESC** out) {
    return make(tree, name, out, nullptr);
}

// The module's kind, 1 to 4, is used directly as the slot index. The descriptor then belongs to
// the owner of the slots, who frees it; on failure the slots are unchanged.
uint32_t camera_config_add_module(const CAMERA_CONFIG_TREE* tree, const char* name,
                                  CAMERA_SUBDEVICE_DESC* slots[CAMERA_CONTEXT_SLOTS]) {
    if (!slots) FAIL();
    CAMERA_SUBDEVICE_DESC* d = nullptr;
    uint32_t kind = 0;
    if (make(tree, name, &d, &kind) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    slots[kind] = d;
    return MSP_ERROR_NONE;
}

// The caller owns the result and releases it with SimpleCamera_delete, because the stub's deInit
// frees nothing.
uint32_t SimpleCamera_create(MSP_COMPONENT_TYPE** handle) {
    if (!handle) FAIL();
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(VKMM_OSAL_Malloc(sizeof(MSP_COMPONENT_TYPE), 0, 0, 0, nullptr));
    if (!c) FAIL();
    VKMM_OSAL_Memset(c, 0, sizeof(*c));
    c->open = simple_open;
    c->control = simple_index;
    c->process = simple_process;
    c->config = simple_index;
    c->query = simple_index;
    c->close = simple_handle;
    c->deInit = simple_handle;
    *handle = c;
    return MSP_ERROR_NONE;
}

void SimpleCamera_delete(MSP_COMPONENT_TYPE* handle) {
    if (handle) VKMM_OSAL_Free(handle);
}

namespace {

// Query 0: the detection of every socket not yet marked, each socket's
// module names; 1 {destination, socket}: the socket's configuration string;
// 2 {result, socket}: the socket's static-information word.
MSP_ERROR_TYPE sensordetect_query(MSP_HANDLE h, uint32_t index, void* answer) {
    auto* p = h ? static_cast<MSP_SENSORDETECT_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
    if (!p) return MSP_ERROR_FAIL;
    switch (index) {
    case 0: {
        uint32_t st = MSP_ERROR_NONE;
        SENSOR_DETECTOR det{p->tree, p->sockets};
        auto** out = static_cast<const char* const**>(answer);
        for (uint32_t s = 0; s < CAMERA_SOCKETS; ++s) {
            // A socket already marked present is not probed again, so repeated queries report the
            // stored names.
            if (!p->sockets[s].present) st = SENSOR_DETECT_DRV_Detect(&det, s);
            // With a null answer the query still detects and traces, but hands nothing back.
            // Otherwise the array needs room for CAMERA_SOCKETS pointers.
            if (out) out[s] = p->sockets[s].names;
            for (int n = 0; n < 6; ++n)
                if (p->sockets[s].names[n])
                    VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "%d>>:%s", n + 1, p->sockets[s].names[n]);
        }
        return st;
    }
    case 1: {
        auto* a = static_cast<uintptr_t*>(answer);
        // Here a[0] is an input, the destination address, so zero is refused; in query 2 the same
        // word is the output and is not checked.
        if (!a || !a[0] || a[1] >= CAMERA_SOCKETS) return MSP_ERROR_FAIL;
        const char* src = p->sockets[a[1]].configString;
        char* dst = reinterpret_cast<char*>(a[0]);
        if (!src) src = "";
        // Testing after the copy carries the terminator across too, so a socket without a string
        // yields an empty one.
        do *dst++ = *src; while (*src++);
        return MSP_ERROR_NONE;
    }
    case 2: {
        auto* a = static_cast<uintptr_t*>(answer);
        if (!a || a[1] >= CAMERA_SOCKETS) return MSP_ERROR_FAIL;
        a[0] = reinterpret_cast<uintptr_t>(p->sockets[a[1]].info);
        return MSP_ERROR_NONE;
    }
    default: return MSP_ERROR_NONE;
    }
}

}  // namespace

MSP_ERROR_TYPE MSP_SENSORDETECT_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    auto* p = static_cast<MSP_SENSORDETECT_PRIVATE*>(
        VKMM_OSAL_Malloc(sizeof(MSP_SENSORDETECT_PRIVATE), 0, 0, 0, nullptr));
    if (!p) return MSP_ERROR_NO_MEMORY;
    // Zeroing leaves each socket unmarked, so the first query 0 probes them all.
    VKMM_OSAL_Memset(p, 0, sizeof(*p));
    p->tree = &CAMERA_CONFIG;
    h->pCompPrivate = p;
    MSP_setDoNothingOps(h);
    // Installed after MSP_setDoNothingOps so that its defaults cannot replace these two handlers.
    h->query = sensordetect_query;
    h->deInit = sensordetect_deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
