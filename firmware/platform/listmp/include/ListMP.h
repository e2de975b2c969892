// Shared lists: doubly linked circular lists in shared memory that several
// processors read and change under an inter-processor gate. Links are
// shared-region pointers, so each processor follows them through its own
// mapping. Every element starts with a ListMP_Elem; a message or a free heap
// block serves as its own element.
//
// Shared attributes (16 bytes) at the list's shared address:
//    0 status       0x12181964 once created; 0 after deletion
//    4 gate         shared-region pointer of the gate's attributes
//    8 head next    first element, or the head itself when empty
//   12 head prev    last element, or the head itself when empty
// A list takes 16 bytes rounded up to its region's minimum alignment.
#pragma once
#include <cstddef>
#include <cstdint>

#include "GateMP.h"
#include "SharedRegion.h"

extern "C" {

#define ListMP_S_SUCCESS 0
#define ListMP_E_FAIL (-1)
#define ListMP_E_NOTFOUND (-5)

#define ListMP_CREATED 0x12181964u

typedef struct ListMP_Elem {
    volatile SharedRegionPtr next;
    volatile SharedRegionPtr prev;
} ListMP_Elem;
static_assert(sizeof(ListMP_Elem) == 8, "list element links are 8 bytes");
static_assert(offsetof(ListMP_Elem, next) == 0 && offsetof(ListMP_Elem, prev) == 4, "list element layout");

typedef struct ListMP_Attrs {
    volatile uint32_t status;
    volatile SharedRegionPtr gateMPAddr;
    ListMP_Elem head;
} ListMP_Attrs;
static_assert(sizeof(ListMP_Attrs) == 16, "list attributes are 16 bytes");
static_assert(offsetof(ListMP_Attrs, status) == 0, "list attributes layout");
static_assert(offsetof(ListMP_Attrs, gateMPAddr) == 4, "list attributes layout");
static_assert(offsetof(ListMP_Attrs, head) == 8, "list attributes layout");

typedef struct ListMP_Params {
    GateMP_Handle gate;     // null: the default gate
    void* sharedAddr;       // null: allocated from the region's heap
    const char* name;       // optional: published in "ListMP"
    uint16_t regionId;
} ListMP_Params;

typedef struct ListMP_Object* ListMP_Handle;

void ListMP_Params_init(ListMP_Params* params);
uint32_t ListMP_sharedMemReq(const ListMP_Params* params);
ListMP_Handle ListMP_create(const ListMP_Params* params);
void ListMP_delete(ListMP_Handle* handlePtr);
// 0, -5 when nothing is created there (handle null), -1 when the local
// object could not be made (handle null).
int ListMP_openByAddr(void* sharedAddr, ListMP_Handle* handlePtr);
void ListMP_close(ListMP_Handle* handlePtr);

// The first element, unlinked, or null when the list is empty (or a link
// names no shared memory: an error event, the list left as it is).
void* ListMP_getHead(ListMP_Handle handle);
// For the receiver of a list that other processors fill: as ListMP_getHead,
// and the links are checked before anything is written: the first element
// must name the head as its predecessor and its successor must name it back
// (an element that names itself, a cycle, or one taken before breaks this).
// A damaged list is repaired (as ListMP_repair, the damaged first element
// dropped) and -1 returned with *elem null. Otherwise 0 with the first
// element, or null when the list is empty.
int ListMP_getHeadOrReset(ListMP_Handle handle, void** elem);
// Repairs a damaged list under its gate, in one hold of it, so that nothing
// appended meanwhile is lost: the elements linked intact at the tail (back
// from the head's predecessor, each naming the next as its successor, none
// the current first element or one of `dropped`) stay, the first of them
// now the head's successor; what came before them is dropped. Returns the
// number of elements kept.
uint32_t ListMP_repair(ListMP_Handle handle, void* const* dropped, uint32_t nDropped);
// Empties the list: its head names itself again, whatever it held is
// dropped.
void ListMP_reset(ListMP_Handle handle);
int ListMP_putTail(ListMP_Handle handle, ListMP_Elem* elem);
int ListMP_remove(ListMP_Handle handle, ListMP_Elem* elem);

bool ListMP_empty(ListMP_Handle handle);
GateMP_Handle ListMP_getGate(ListMP_Handle handle);
// The list's attributes as a shared-region pointer.
SharedRegionPtr ListMP_getSharedAddr(ListMP_Handle handle);

}  // extern "C"
