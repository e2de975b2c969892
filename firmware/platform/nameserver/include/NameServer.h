// Name server: tables of named values kept by one processor. The
// inter-processor modules publish their shared objects in their own instance
// ("GateMP", "MessageQ", "ListMP", "HeapBufMP", "HeapMemMP", all present from
// start-up); a peer finds an object by name in its local table, then by
// asking the other processors through the remote driver that each attached
// processor registered here.
#pragma once
#include <cstdint>

#include "thalos.h"

extern "C" {

// Status values.
#define NameServer_S_SUCCESS 0
#define NameServer_E_FAIL (-1)
#define NameServer_E_NOTFOUND (-5)

// Instances made at build time.
#define NameServer_GATEMP "GateMP"          // 8-byte values
#define NameServer_MESSAGEQ "MessageQ"      // 4-byte values
#define NameServer_LISTMP "ListMP"          // 4-byte values
#define NameServer_HEAPBUFMP "HeapBufMP"    // 4-byte values
#define NameServer_HEAPMEMMP "HeapMemMP"    // 4-byte values

typedef struct NameServer_Object* NameServer_Handle;

// A table entry as the instance keeps it.
typedef struct NameServer_TableEntry {
    struct NameServer_TableEntry* next;
    struct NameServer_TableEntry* prev;
    char* name;        // strlen + 1 bytes
    uint32_t len;      // value length
    uintptr_t value;   // the value itself when maxValueLen is 4, else its buffer
} NameServer_TableEntry;

// Parameters of an instance created at run time.
typedef struct NameServer_Params {
    uint32_t maxRuntimeEntries;  // (uint32_t)-1: each entry allocated when added
    Thalos_IHeap* tableHeap;     // null: the default heap
    uint16_t checkExisting;      // refuse a name that is already present
    uint32_t maxValueLen;        // value size in bytes
    uint32_t maxNameLen;         // name buffer size, terminating zero included
} NameServer_Params;

#define NameServer_ALLOCGROWTH ((uint32_t)-1)

// The remote driver of one processor: get answers a question for the named
// instance and entry, with 0, -5 or another negative status. A driver object
// begins with this record.
typedef struct NameServer_RemoteDriver NameServer_RemoteDriver;
struct NameServer_RemoteDriver {
    int (*get)(NameServer_RemoteDriver* drv, const char* instanceName, const char* name,
               void* value, uint32_t* len);
};

void NameServer_Params_init(NameServer_Params* params);
// A run-time instance; null when the name is taken or memory is short.
NameServer_Handle NameServer_create(const char* name, const NameServer_Params* params);
// Ends a run-time instance (its entries are freed) and clears the handle.
void NameServer_delete(NameServer_Handle* handle);

// Local tables. Preconditions of add: len <= maxValueLen and
// strlen(name) < maxNameLen ("A_invalidLen").
NameServer_TableEntry* NameServer_add(NameServer_Handle h, const char* name, const void* buf, uint32_t len);
NameServer_TableEntry* NameServer_addWord(NameServer_Handle h, const char* name, uint32_t value);
// 0 or -5. *len: in the room in value, out the value's length.
int NameServer_getLocal(NameServer_Handle h, const char* name, void* value, uint32_t* len);
int NameServer_getLocalWord(NameServer_Handle h, const char* name, uint32_t* value);
// Local table first, then the other processors in ascending id order; with a
// list of processor ids ended by MultiProc_INVALIDID, those in list order.
// 0, -5, or a remote processor's negative failure.
int NameServer_get(NameServer_Handle h, const char* name, void* value, uint32_t* len, const uint16_t* procIds);
int NameServer_getWord(NameServer_Handle h, const char* name, uint32_t* value, const uint16_t* procIds);
// 0, always.
int NameServer_removeEntry(NameServer_Handle h, NameServer_TableEntry* entry);
// Removes the first entry of that name: 0, or -5 when there is none.
int NameServer_remove(NameServer_Handle h, const char* name);
// The instance of that name, or null.
NameServer_Handle NameServer_findHandle(const char* name);
// The instance's name.
const char* NameServer_getName(NameServer_Handle h);

// Remote drivers, one slot per processor id. Precondition procId < 4
// ("A_invArgument"). set gives 0, or -1 when the slot is taken.
int NameServer_setRemoteDriver(NameServer_RemoteDriver* drv, uint16_t procId);
void NameServer_clearRemoteDriver(uint16_t procId);
bool NameServer_hasRemoteDriver(uint16_t procId);

}  // extern "C"
