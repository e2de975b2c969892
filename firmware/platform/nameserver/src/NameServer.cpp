// Name server: instances of named values, kept in doubly linked circular
// lists, and one remote-driver slot per processor.
#include "NameServer.h"

#include <cstring>

#include "MultiProc.h"
#include "NameServer_internal.h"
#include "kbx.h"

// Keeps tables of name-to-value pairs and answers lookups from the local table first, or in the
// order of a caller's processor list, handing questions for other processors to registered
// drivers. Each instance has two circular lists: nameList holds the entries in use, freeList the
// idle preallocated ones. An add takes an entry from freeList or, with maxRuntimeEntries at -1,
// allocates one, fills it and links it into nameList; a removal returns it to freeList or frees
// it. A four-byte value lives in the entry itself; for longer ones the entry's value field holds a
// buffer's address.
struct NameServer_Object {
    const char* name;
    uint32_t maxNameLen;
    uint32_t maxValueLen;
    uint32_t numStatic;
    int32_t maxRuntimeEntries;
    NameServer_TableEntry* table;  // preallocated entries (unused with -1)
    char* names;
    uint8_t* values;
    Thalos_IHeap* tableHeap;
    uint16_t checkExisting;
    NameServer_TableEntry freeList;  // list heads: next/prev only
    NameServer_TableEntry nameList;
    NameServer_Object* nextCreated;  // run-time instances
    bool created;
};

namespace {

constexpr uint32_t kWord = 4;

// Builds an instance that allocates each entry when it is added (-1) and cannot be deleted, as
// created stays false. The list heads stay zero because the object is returned by value: a head
// linked to itself here could end up pointing at the old copy.
NameServer_Object make_static(const char* name, uint32_t valueLen) {
    NameServer_Object o{};
    o.name = name;
    o.maxNameLen = 32;
    o.maxValueLen = valueLen;
    o.maxRuntimeEntries = -1;
    o.checkExisting = 1;
    return o;
}

NameServer_Object g_static[] = {
    make_static(NameServer_GATEMP, 8),     make_static(NameServer_MESSAGEQ, 4),
    make_static(NameServer_LISTMP, 4),     make_static(NameServer_HEAPBUFMP, 4),
    make_static(NameServer_HEAPMEMMP, 4),
};

// Chain of run-time instances through nextCreated, newest first; changed under the module lock.
NameServer_Object* g_created = nullptr;
// Indexed by processor id; null means that no driver answers for that processor. The drivers are
// borrowed and nothing here frees them.
NameServer_RemoteDriver* g_remote[MultiProc_NUMPROCESSORS] = {};
// Remote questions are asked (the single-processor switch is off).
bool g_remoteEnabled = true;
Kbx_DiagsId g_diags = -1;

// Registers the log source on first use; a negative id means not registered yet.
Kbx_DiagsId diags() {
    if (g_diags < 0) g_diags = Kbx_DiagsRegister("vk.sdo.utils.NameServer", KBX_DIAGS_DEFAULT);
    return g_diags;
}

// An empty list head points at itself; heads of the static instances start
// zeroed and are linked on first use.
void list_init(NameServer_TableEntry* head) {
    head->next = head;
    head->prev = head;
}
// Needed before a list is walked or popped, since a zeroed head would lead to a null entry. Heads
// that are already linked are left alone, so repeated calls keep the entries.
void ensure_lists(NameServer_Object* o) {
    if (!o->nameList.next) list_init(&o->nameList);
    if (!o->freeList.next) list_init(&o->freeList);
}
// Works on an empty list without a special case: head->prev is then the head itself, so both
// neighbour writes land on the head.
void list_put_tail(NameServer_TableEntry* head, NameServer_TableEntry* e) {
    e->next = head;
    e->prev = head->prev;
    head->prev->next = e;
    head->prev = e;
}
// Needs no head, only the neighbours. The entry is left linked to itself, so it holds no pointers
// into the list it came from.
void list_remove(NameServer_TableEntry* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = e;
}
// Returns the oldest entry, already unlinked, or null for an empty list.
NameServer_TableEntry* list_get_head(NameServer_TableEntry* head) {
    if (head->next == head) return nullptr;
    NameServer_TableEntry* e = head->next;
    list_remove(e);
    return e;
}

// Module lock: software interrupts held off. (Entered and left by hand: a
// failed assertion unwinds the halted processor's stack, where no kernel
// call may run.)
unsigned lock() { return Thalos_SwiDisable(); }
void unlock(unsigned key) { Thalos_SwiRestore(key); }

// The caller holds the module lock and has linked the lists. The walk ends when it comes back to
// the head, which carries no name and is never compared. The match is exact, including case.
NameServer_TableEntry* find_locked(NameServer_Object* o, const char* name) {
    for (NameServer_TableEntry* e = o->nameList.next; e != &o->nameList; e = e->next)
        if (std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}

// For entries allocated one by one, not for slices of the preallocated table. The name's size is
// recomputed from its text, so a stored name must not be changed while the entry lives. A one-word
// value is no pointer and must not be freed.
void free_entry(NameServer_Object* o, NameServer_TableEntry* e) {
    if (o->maxValueLen != kWord && e->value)
        Thalos_MemFree(o->tableHeap, reinterpret_cast<void*>(e->value), o->maxValueLen);
    if (e->name) Thalos_MemFree(o->tableHeap, e->name, std::strlen(e->name) + 1);
    Thalos_MemFree(o->tableHeap, e, sizeof(*e));
}

}  // namespace

extern "C" {

void NameServer_Params_init(NameServer_Params* params) {
    params->maxRuntimeEntries = NameServer_ALLOCGROWTH;
    params->tableHeap = nullptr;
    params->checkExisting = 1;
    params->maxValueLen = 4;
    params->maxNameLen = 16;
}

// Builds a complete instance and links it into the chain last, so that a search never meets a
// half-built one. A name already used by a fixed or run-time instance gives null with a log entry;
// a failed allocation gives null.
NameServer_Handle NameServer_create(const char* name, const NameServer_Params* params) {
    KBX_ASSERT(name != nullptr && params != nullptr, "A_nullArgument", "Required argument is null");
    KBX_ASSERT(params->maxValueLen > 0 && params->maxNameLen > 0, "A_invalidLen", "Invalid length");
    if (NameServer_findHandle(name)) {
        KBX_LOG_ERROR(diags(), "NameServer_create: '%s' already exists", name);
        return nullptr;
    }
    // Zeroed memory matters: NameServer_delete tells from null pointers which arrays were never
    // allocated.
    auto* o = static_cast<NameServer_Object*>(Thalos_MemCalloc(nullptr, sizeof(NameServer_Object), 0));
    if (!o) return nullptr;
    size_t nlen = std::strlen(name) + 1;
    char* copy = static_cast<char*>(Thalos_MemAlloc(nullptr, nlen, 0));
    if (!copy) {
        Thalos_MemFree(nullptr, o, sizeof(*o));
        return nullptr;
    }
    // The instance owns a copy of its name, so the caller's string may go away after the call.
    std::memcpy(copy, name, nlen);
    o->name = copy;
    o->maxNameLen = params->maxNameLen;
    o->maxValueLen = params->maxValueLen;
    // Signed, because -1 marks an instance that allocates entries as they are added. A count of 0
    // leaves freeList empty, and each add is then refused.
    o->maxRuntimeEntries = int32_t(params->maxRuntimeEntries);
    o->tableHeap = params->tableHeap;
    o->checkExisting = params->checkExisting;
    o->created = true;
    list_init(&o->nameList);
    list_init(&o->freeList);
    if (o->maxRuntimeEntries > 0) {
        uint32_t n = uint32_t(o->maxRuntimeEntries);
        o->table = static_cast<NameServer_TableEntry*>(
            Thalos_MemCalloc(o->tableHeap, n * sizeof(NameServer_TableEntry), 0));
        o->names = static_cast<char*>(Thalos_MemCalloc(o->tableHeap, n * o->maxNameLen, 0));
        if (o->maxValueLen > kWord)
            o->values = static_cast<uint8_t*>(Thalos_MemCalloc(o->tableHeap, n * o->maxValueLen, 0));
        if (!o->table || !o->names || (o->maxValueLen > kWord && !o->values)) {
            NameServer_Handle h = o;
            // The instance is not in the chain yet; delete's search then finds nothing to unlink
            // and goes on to free whatever was allocated.
            NameServer_delete(&h);
            return nullptr;
        }
        for (uint32_t i = 0; i < n; ++i) {
            NameServer_TableEntry* e = &o->table[i];
            // Each entry owns a fixed slice of the shared arrays. With maxNameLen 8 and
            // maxValueLen 12, entry 1 has its name at offset 8 and its value at offset 12.
            e->name = o->names + i * o->maxNameLen;
            if (o->maxValueLen > kWord) {
                e->value = reinterpret_cast<uintptr_t>(o->values + i * o->maxValueLen);
                e->len = o->maxValueLen;
            }
            list_put_tail(&o->freeList, e);
        }
    }
    unsigned key = lock();
    o->nextCreated = g_created;
    g_created = o;
    unlock(key);
    return o;
}

// Only for instances from NameServer_create; a fixed one fails the second assertion. Entry
// pointers handed out by NameServer_add are invalid afterwards, and the caller's handle is set to
// null.
void NameServer_delete(NameServer_Handle* handle) {
    KBX_ASSERT(handle != nullptr && *handle != nullptr, "A_nullArgument", "Required argument is null");
    NameServer_Object* o = *handle;
    KBX_ASSERT(o->created, "A_invArgument", "Invalid argument supplied");
    unsigned key = lock();
    // p points at the link rather than the instance, so removing the first instance of the chain
    // needs no special case.
    for (NameServer_Object** p = &g_created; *p; p = &(*p)->nextCreated)
        if (*p == o) {
            *p = o->nextCreated;
            break;
        }
    unlock(key);
    if (o->maxRuntimeEntries == -1) {
        while (NameServer_TableEntry* e = list_get_head(&o->nameList)) free_entry(o, e);
    } else if (o->maxRuntimeEntries > 0) {
        // Preallocated entries go as whole blocks, whichever list they are on, and the sizes must
        // match those used in create.
        uint32_t n = uint32_t(o->maxRuntimeEntries);
        if (o->table) Thalos_MemFree(o->tableHeap, o->table, n * sizeof(NameServer_TableEntry));
        if (o->names) Thalos_MemFree(o->tableHeap, o->names, n * o->maxNameLen);
        if (o->values) Thalos_MemFree(o->tableHeap, o->values, n * o->maxValueLen);
    }
    Thalos_MemFree(nullptr, const_cast<char*>(o->name), std::strlen(o->name) + 1);
    Thalos_MemFree(nullptr, o, sizeof(*o));
    *handle = nullptr;
}

// Copies name and value into an entry and returns it as the handle for NameServer_removeEntry.
// Null means a duplicate name, no free entry or no memory; null arguments and excessive lengths
// are assertions instead.
NameServer_TableEntry* NameServer_add(NameServer_Handle h, const char* name, const void* buf, uint32_t len) {
    KBX_ASSERT(h != nullptr && name != nullptr && buf != nullptr, "A_nullArgument", "Required argument is null");
    KBX_ASSERT(len <= h->maxValueLen, "A_invalidLen", "Invalid length");
    size_t nlen = std::strlen(name);
    // Strictly less, to leave room for the terminator: with maxNameLen 32 a name of 31 characters
    // passes and one of 32 stops here.
    KBX_ASSERT(nlen < h->maxNameLen, "A_invalidLen", "Invalid length");
    ensure_lists(h);

    if (h->checkExisting) {
        unsigned key = lock();
        bool exists = find_locked(h, name) != nullptr;
        unlock(key);
        if (exists) {
            KBX_LOG_ERROR(diags(), "E_entryExists: %s name already in table ", name);
            return nullptr;
        }
    }

    NameServer_TableEntry* e;
    {
        unsigned key = Thalos_HwiDisable();
        e = list_get_head(&h->freeList);
        Thalos_HwiRestore(key);
    }
    if (!e) {
        // An empty freeList is the normal case for -1, where the entry is allocated below; for a
        // fixed count it means that all entries are in use.
        if (h->maxRuntimeEntries != -1) {
            KBX_LOG_ERROR(diags(), "E_maxReached: All entries in use. NameServer.maxRuntimeEntries is %d",
                          int(h->maxRuntimeEntries));
            return nullptr;
        }
        e = static_cast<NameServer_TableEntry*>(Thalos_MemCalloc(h->tableHeap, sizeof(*e), 0));
        if (!e) return nullptr;
        e->name = static_cast<char*>(Thalos_MemAlloc(h->tableHeap, nlen + 1, 0));
        if (e->name && h->maxValueLen != kWord) {
            void* v = Thalos_MemAlloc(h->tableHeap, h->maxValueLen, 0);
            e->value = reinterpret_cast<uintptr_t>(v);
        }
        if (!e->name || (h->maxValueLen != kWord && !e->value)) {
            free_entry(h, e);
            return nullptr;
        }
    }

    // Four bytes are read from buf even when len is smaller, so the caller must provide a full
    // word. A len of 2 is stored as 4, and lookups report 4.
    if (h->maxValueLen == kWord) {
        // A one-word instance keeps the caller's whole first word.
        uint32_t w;
        std::memcpy(&w, buf, kWord);
        e->value = w;
        e->len = kWord;
    } else {
        std::memcpy(reinterpret_cast<void*>(e->value), buf, len);
        e->len = len;
    }
    std::memcpy(e->name, name, nlen + 1);
    unsigned key = Thalos_HwiDisable();
    // Linked only after name, value and length are in place, because lookups can find the entry
    // from here on.
    list_put_tail(&h->nameList, e);
    Thalos_HwiRestore(key);
    return e;
}

NameServer_TableEntry* NameServer_addWord(NameServer_Handle h, const char* name, uint32_t value) {
    return NameServer_add(h, name, &value, sizeof(value));
}

// On entry *len is the room in value, on success the stored length. A missing name returns
// NameServer_E_NOTFOUND and leaves both untouched.
int NameServer_getLocal(NameServer_Handle h, const char* name, void* value, uint32_t* len) {
    KBX_ASSERT(h != nullptr && name != nullptr && value != nullptr && len != nullptr, "A_nullArgument",
               "Required argument is null");
    ensure_lists(h);
    unsigned key = lock();
    NameServer_TableEntry* e = find_locked(h, name);
    if (!e) {
        unlock(key);
        return NameServer_E_NOTFOUND;
    }
    uint32_t found = e->len;
    // A one-word instance skips the room check and writes four bytes, so value must have space for
    // them whatever *len says.
    bool fits = h->maxValueLen == kWord || *len >= found;
    if (h->maxValueLen == kWord) {
        uint32_t w = uint32_t(e->value);
        std::memcpy(value, &w, kWord);
    } else if (fits) {
        std::memcpy(value, reinterpret_cast<const void*>(e->value), found);
    }
    unlock(key);
    // Checked after the unlock, since a failed assertion does not return and would leave software
    // interrupts off.
    KBX_ASSERT(fits, "A_invalidLen", "Invalid length");
    *len = found;
    return NameServer_S_SUCCESS;
}

int NameServer_getLocalWord(NameServer_Handle h, const char* name, uint32_t* value) {
    // Room for one word only: a stored 8-byte value, as "GateMP" carries, fails the length
    // assertion in getLocal.
    uint32_t len = sizeof(*value);
    return NameServer_getLocal(h, name, value, &len);
}

// Stops at the first result other than "not found", be it a value or an error. Without procIds the
// order is the local table, then the other processors by rising id; a given list must end with
// MultiProc_INVALIDID and is followed exactly, so the local table is searched only if the list
// names this processor.
int NameServer_get(NameServer_Handle h, const char* name, void* value, uint32_t* len, const uint16_t* procIds) {
    KBX_ASSERT(h != nullptr && name != nullptr && value != nullptr && len != nullptr, "A_nullArgument",
               "Required argument is null");
    uint16_t self = MultiProc_getLocalId();
    auto ask_remote = [&](uint16_t id) -> int {
        // An id out of range or without a driver counts as "not found", so the search moves on to
        // the next processor.
        NameServer_RemoteDriver* drv = id < MultiProc_NUMPROCESSORS ? g_remote[id] : nullptr;
        if (!g_remoteEnabled || !drv) return NameServer_E_NOTFOUND;
        return drv->get(drv, h->name, name, value, len);
    };
    if (!procIds) {
        int st = NameServer_getLocal(h, name, value, len);
        if (st != NameServer_E_NOTFOUND) return st;
        for (uint16_t id = 0; id < MultiProc_getCount(); ++id) {
            if (id == self) continue;
            st = ask_remote(id);
            if (st != NameServer_E_NOTFOUND) return st;
        }
        return NameServer_E_NOTFOUND;
    }
    for (const uint16_t* p = procIds; *p != MultiProc_INVALIDID; ++p) {
        int st = *p == self ? NameServer_getLocal(h, name, value, len) : ask_remote(*p);
        if (st != NameServer_E_NOTFOUND) return st;
    }
    return NameServer_E_NOTFOUND;
}

int NameServer_getWord(NameServer_Handle h, const char* name, uint32_t* value, const uint16_t* procIds) {
    uint32_t len = sizeof(*value);
    return NameServer_get(h, name, value, &len, procIds);
}

// The entry must currently be in this instance's nameList; h decides whether it is freed or
// reused. Its pointer must not be used after the call.
int NameServer_removeEntry(NameServer_Handle h, NameServer_TableEntry* entry) {
    KBX_ASSERT(h != nullptr && entry != nullptr, "A_nullArgument", "Required argument is null");
    unsigned key = lock();
    list_remove(entry);
    unlock(key);
    if (h->maxRuntimeEntries == -1) {
        free_entry(h, entry);
    } else {
        key = Thalos_HwiDisable();
        list_put_tail(&h->freeList, entry);
        Thalos_HwiRestore(key);
    }
    return NameServer_S_SUCCESS;
}

int NameServer_remove(NameServer_Handle h, const char* name) {
    KBX_ASSERT(h != nullptr && name != nullptr, "A_nullArgument", "Required argument is null");
    ensure_lists(h);
    unsigned key = lock();
    NameServer_TableEntry* e = find_locked(h, name);
    unlock(key);
    if (!e) return NameServer_E_NOTFOUND;
    return NameServer_removeEntry(h, e);
}

// Fixed instances are searched first, without the lock, as their names do not change. Null when
// name is null or unknown.
NameServer_Handle NameServer_findHandle(const char* name) {
    if (!name) return nullptr;
    for (NameServer_Object& o : g_static)
        if (std::strcmp(o.name, name) == 0) return &o;
    unsigned key = lock();
    NameServer_Object* found = nullptr;
    for (NameServer_Object* o = g_created; o && !found; o = o->nextCreated)
        if (std::strcmp(o->name, name) == 0) found = o;
    unlock(key);
    return found;
}

const char* NameServer_getName(NameServer_Handle h) { return h ? h->name : nullptr; }

// The first driver stays: a second one for the same processor gets NameServer_E_FAIL until the
// slot is cleared. Test and store happen with interrupts off, so two callers cannot both find the
// slot empty.
int NameServer_setRemoteDriver(NameServer_RemoteDriver* drv, uint16_t procId) {
    KBX_ASSERT(procId < MultiProc_NUMPROCESSORS, "A_invArgument", "Invalid argument supplied");
    unsigned key = Thalos_HwiDisable();
    int st = NameServer_S_SUCCESS;
    if (g_remote[procId])
        st = NameServer_E_FAIL;
    else
        g_remote[procId] = drv;
    Thalos_HwiRestore(key);
    return st;
}

void NameServer_clearRemoteDriver(uint16_t procId) {
    KBX_ASSERT(procId < MultiProc_NUMPROCESSORS, "A_invArgument", "Invalid argument supplied");
    g_remote[procId] = nullptr;
}

bool NameServer_hasRemoteDriver(uint16_t procId) {
    KBX_ASSERT(procId < MultiProc_NUMPROCESSORS, "A_invArgument", "Invalid argument supplied");
    return g_remote[procId] != nullptr;
}

void NameServer_resetForTest_P(void) {
    for (NameServer_Object& o : g_static) {
        // The heads are relinked as empty without touching the old entries, whose memory may no
        // longer exist.
        list_init(&o.nameList);
        list_init(&o.freeList);
    }
    g_created = nullptr;
    for (auto& d : g_remote) d = nullptr;
    // Makes the next log message register its source again.
    g_diags = -1;
}

}  // extern "C"
