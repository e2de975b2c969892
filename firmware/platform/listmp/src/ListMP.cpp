// Shared lists.
//
// The links of a list are written by every processor that uses it: each one
// is checked when it is followed, and a link that names no element of a
// shared region is refused with an error event (the operation fails)
// rather than followed.
#include "ListMP.h"

#include <cstring>

#include "NameServer.h"
#include "thalos.h"

#define ListMP_KIND_GIVEN 4u
#define ListMP_KIND_HEAP 8u
#define ListMP_KIND_OPENED 0x10u

struct ListMP_Object {
    ListMP_Attrs* attrs;
    NameServer_TableEntry* nsKey;
    uint8_t objType;
    GateMP_Handle gate;
    uint32_t allocSize;
    uint16_t regionId;
    uint16_t cacheEnabled;
    uint32_t cacheLineSize;
    SharedRegionPtr headPtr;  // the head element's own pointer
};

namespace {

// Registered on every use: each processor keeps its own registry.
Kbx_DiagsId diags() { return Kbx_DiagsRegister("vk.ipc.ListMP", KBX_DIAGS_DEFAULT); }

uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

void invalidate(const ListMP_Object* l, const volatile void* p, size_t n) {
    if (l->cacheEnabled) Thalos_CacheInvalidate(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}
void write_back(const ListMP_Object* l, const volatile void* p, size_t n, bool wait) {
    if (l->cacheEnabled) Thalos_CacheWriteBack(const_cast<void*>(p), n, Thalos_CacheType_ALL, wait);
}

NameServer_Handle name_table() { return NameServer_findHandle(NameServer_LISTMP); }

// The element a link names, or null (with an error event) when the link
// names no 8 bytes of a valid region.
ListMP_Elem* follow(const ListMP_Object* l, SharedRegionPtr link, const char* op) {
    auto* e = static_cast<ListMP_Elem*>(SharedRegion_toAddressChecked(link, sizeof(ListMP_Elem)));
    if (!e)
        Kbx_Log(diags(), KBX_DIAGS_STATUS, "%s: damaged link 0x%08x in the list at 0x%08x", op, unsigned(link),
                unsigned(reinterpret_cast<uintptr_t>(l->attrs)));
    return e;
}

}  // namespace

extern "C" {

void ListMP_Params_init(ListMP_Params* params) {
    KBX_ASSERT(params != nullptr, "A_nullArgument", "Required argument is null");
    std::memset(params, 0, sizeof *params);
}

uint32_t ListMP_sharedMemReq(const ListMP_Params* params) {
    uint16_t region = params->sharedAddr ? SharedRegion_findRegion(params->sharedAddr) : params->regionId;
    KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_addrNotInSharedRegion", "Address not in any shared region");
    return align_up(sizeof(ListMP_Attrs), SharedRegion_getMinAlign(region));
}

ListMP_Handle ListMP_create(const ListMP_Params* params) {
    KBX_ASSERT(params != nullptr, "A_nullArgument", "Required argument is null");
    GateMP_Handle gate = params->gate ? params->gate : GateMP_getDefaultGate();
    KBX_ASSERT(gate != nullptr, "A_nullArgument", "Required argument is null");
    auto* l = static_cast<ListMP_Object*>(GateMP_allocLocal(sizeof(ListMP_Object), 0));
    if (!l) return nullptr;
    std::memset(l, 0, sizeof *l);
    l->gate = gate;
    if (params->sharedAddr) {
        uint16_t region = SharedRegion_findRegion(params->sharedAddr);
        KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_addrNotInSharedRegion",
                   "Address not in any shared region");
        KBX_ASSERT(reinterpret_cast<uintptr_t>(params->sharedAddr) % SharedRegion_getCacheLineSize(region) == 0,
                   "A_addrNotCacheAligned", "Address is not cache aligned");
        l->objType = ListMP_KIND_GIVEN;
        l->regionId = region;
        l->attrs = static_cast<ListMP_Attrs*>(params->sharedAddr);
    } else {
        l->objType = ListMP_KIND_HEAP;
        l->regionId = params->regionId;
        Thalos_IHeap* heap = SharedRegion_getHeap(params->regionId);
        KBX_ASSERT(heap != nullptr, "A_noHeap", "Region has no heap");
        l->allocSize = ListMP_sharedMemReq(params);
        l->attrs = static_cast<ListMP_Attrs*>(
            heap->alloc(heap, l->allocSize, SharedRegion_getMinAlign(params->regionId)));
        if (!l->attrs) {
            GateMP_freeLocal(l, sizeof *l);
            return nullptr;
        }
    }
    l->cacheEnabled = SharedRegion_isCacheEnabled(l->regionId);
    l->cacheLineSize = SharedRegion_getCacheLineSize(l->regionId);

    ListMP_Attrs* a = l->attrs;
    l->headPtr = SharedRegion_toSharedPtr(&a->head, l->regionId);
    a->head.next = l->headPtr;
    a->head.prev = l->headPtr;
    write_back(l, &a->head, sizeof a->head, true);
    a->gateMPAddr = GateMP_sharedAddress(gate);
    __atomic_store_n(&a->status, ListMP_CREATED, __ATOMIC_RELEASE);
    write_back(l, a, sizeof *a, true);

    if (params->name) {
        NameServer_Handle ns = name_table();
        l->nsKey = ns ? NameServer_addWord(ns, params->name, SharedRegion_toSharedPtr(a, l->regionId)) : nullptr;
        if (!l->nsKey) {
            ListMP_Handle h = l;
            ListMP_delete(&h);
            return nullptr;
        }
    }
    return l;
}

void ListMP_delete(ListMP_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr && *handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    ListMP_Object* l = *handlePtr;
    KBX_ASSERT(l->objType != ListMP_KIND_OPENED, "A_invalidDelete", "Only the creator deletes a list");
    if (l->nsKey) {
        NameServer_Handle ns = name_table();
        if (ns) NameServer_removeEntry(ns, l->nsKey);
    }
    __atomic_store_n(&l->attrs->status, 0u, __ATOMIC_RELEASE);
    write_back(l, l->attrs, sizeof(ListMP_Attrs), true);
    if (l->objType == ListMP_KIND_HEAP) {
        Thalos_IHeap* heap = SharedRegion_getHeap(l->regionId);
        if (heap) heap->free(heap, l->attrs, l->allocSize);
    }
    GateMP_freeLocal(l, sizeof *l);
    *handlePtr = nullptr;
}

int ListMP_openByAddr(void* sharedAddr, ListMP_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    *handlePtr = nullptr;
    uint16_t region = SharedRegion_findRegion(sharedAddr);
    if (!sharedAddr || region == SharedRegion_INVALIDREGIONID) return ListMP_E_NOTFOUND;
    auto* a = static_cast<ListMP_Attrs*>(sharedAddr);
    bool cached = SharedRegion_isCacheEnabled(region);
    if (cached) Thalos_CacheInvalidate(a, sizeof *a, Thalos_CacheType_ALL, true);
    if (__atomic_load_n(&a->status, __ATOMIC_ACQUIRE) != ListMP_CREATED) return ListMP_E_NOTFOUND;

    // The record was written by another processor: its links and its gate
    // must name memory of a shared region before anything follows them.
    SharedRegionPtr headPtr = SharedRegion_toSharedPtr(&a->head, region);
    void* gateAttrs = SharedRegion_toAddressChecked(a->gateMPAddr, sizeof(GateMP_SharedAttrs));
    bool linksOk = (a->head.next == headPtr || SharedRegion_toAddressChecked(a->head.next, sizeof(ListMP_Elem))) &&
                   (a->head.prev == headPtr || SharedRegion_toAddressChecked(a->head.prev, sizeof(ListMP_Elem)));
    int status = ListMP_S_SUCCESS;
    if (!gateAttrs || !linksOk) {
        Kbx_Log(diags(), KBX_DIAGS_STATUS, "ListMP_openByAddr: damaged list record at 0x%08x",
                unsigned(reinterpret_cast<uintptr_t>(sharedAddr)));
        status = ListMP_E_FAIL;
    }
    GateMP_Handle gate = nullptr;
    if (status == ListMP_S_SUCCESS && GateMP_openByAddress(gateAttrs, &gate) < 0) status = ListMP_E_FAIL;
    ListMP_Object* l = nullptr;
    if (status == ListMP_S_SUCCESS) {
        l = static_cast<ListMP_Object*>(GateMP_allocLocal(sizeof(ListMP_Object), 0));
        if (!l) {
            GateMP_close(&gate);
            status = ListMP_E_FAIL;
        }
    }
    if (l) {
        std::memset(l, 0, sizeof *l);
        l->attrs = a;
        l->objType = ListMP_KIND_OPENED;
        l->gate = gate;
        l->regionId = region;
        l->cacheEnabled = cached;
        l->cacheLineSize = SharedRegion_getCacheLineSize(region);
        l->headPtr = headPtr;
        *handlePtr = l;
    }
    if (cached) Thalos_CacheInvalidate(a, sizeof *a, Thalos_CacheType_ALL, true);
    return status;
}

void ListMP_close(ListMP_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr && *handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    ListMP_Object* l = *handlePtr;
    KBX_ASSERT(l->objType == ListMP_KIND_OPENED, "A_invalidContext", "Only an opened list is closed");
    GateMP_close(&l->gate);
    GateMP_freeLocal(l, sizeof *l);
    *handlePtr = nullptr;
}

namespace {

// Elements a repair walks at most.
constexpr uint32_t kMaxRepairWalk = 256;

bool listed(void* const* set, uint32_t n, const void* e) {
    for (uint32_t i = 0; i < n; ++i)
        if (set[i] == e) return true;
    return false;
}

// Repairs a damaged list; the caller holds the gate. What was appended at
// the tail stays: walking back from the head's predecessor, every element
// whose successor link names the element after it (the head for the last)
// is kept, up to the first that does not hold, that is `first` or one of
// `dropped`; the first kept element becomes the head's successor, what came
// before it is dropped. Returns the number kept (0: the list is empty).
uint32_t repair(ListMP_Object* l, SharedRegionPtr first, void* const* dropped, uint32_t nDropped) {
    ListMP_Elem* head = &l->attrs->head;
    SharedRegionPtr after = l->headPtr, cur = head->prev;
    SharedRegionPtr keptFirst = l->headPtr;
    ListMP_Elem* keptElem = nullptr;
    uint32_t kept = 0;
    while (cur != l->headPtr && cur != first && kept < kMaxRepairWalk) {
        auto* x = static_cast<ListMP_Elem*>(SharedRegion_toAddressChecked(cur, sizeof(ListMP_Elem)));
        if (!x || listed(dropped, nDropped, x)) break;
        invalidate(l, x, sizeof *x);
        if (x->next != after) break;
        keptFirst = cur, keptElem = x, ++kept;
        after = cur;
        cur = x->prev;
    }
    head->next = keptFirst;
    if (keptElem) {
        keptElem->prev = l->headPtr;
        write_back(l, keptElem, sizeof *keptElem, false);
    } else {
        head->prev = l->headPtr;
    }
    write_back(l, head, sizeof *head, true);
    return kept;
}

// Unlinks the first element under the gate. `strict` (the receiver of a
// list that other processors fill) checks the links before anything is
// written: the first element must name the head as its predecessor, and its
// successor (unless that is the head) must name the first element. A link
// that breaks this (an element naming itself, a cycle, one taken before)
// damages the list: null with *damaged set, and the list repaired (what was
// appended intact at its tail stays, the rest is dropped). Either way
// a link that names no shared memory is refused (null, the list left).
void* take_head(ListMP_Object* l, bool strict, bool* damaged) {
    ListMP_Elem* head = &l->attrs->head;
    *damaged = false;
    intptr_t key = GateMP_enter(l->gate);
    invalidate(l, head, sizeof *head);
    ListMP_Elem* elem = nullptr;
    SharedRegionPtr first = head->next;
    if (first != l->headPtr) {
        elem = follow(l, first, "ListMP_getHead");
        ListMP_Elem* succ = nullptr;
        SharedRegionPtr next = 0;
        if (elem) {
            invalidate(l, elem, sizeof *elem);
            next = elem->next;
            if (!strict || (elem->prev == l->headPtr && next != first)) succ = follow(l, next, "ListMP_getHead");
        }
        if (succ) {
            invalidate(l, succ, sizeof *succ);
            if (strict && next != l->headPtr && succ->prev != first) succ = nullptr;
        }
        if (succ) {
            head->next = next;
            succ->prev = elem->prev;
            write_back(l, head, sizeof *head, false);
            write_back(l, succ, sizeof *succ, true);
        } else {
            elem = nullptr;
        }
        if (!elem && strict) {
            Kbx_Log(diags(), KBX_DIAGS_STATUS, "ListMP_getHead: damaged links at 0x%08x in the list at 0x%08x",
                    unsigned(first), unsigned(reinterpret_cast<uintptr_t>(l->attrs)));
            *damaged = true;
            repair(l, first, nullptr, 0);
        }
    }
    GateMP_leave(l->gate, key);
    return elem;
}

}  // namespace

void* ListMP_getHead(ListMP_Handle l) {
    KBX_ASSERT(l != nullptr, "A_nullArgument", "Required argument is null");
    bool unused;
    return take_head(l, false, &unused);
}

int ListMP_getHeadOrReset(ListMP_Handle l, void** elem) {
    KBX_ASSERT(l != nullptr && elem != nullptr, "A_nullArgument", "Required argument is null");
    bool damaged;
    *elem = take_head(l, true, &damaged);
    return damaged ? ListMP_E_FAIL : ListMP_S_SUCCESS;
}

uint32_t ListMP_repair(ListMP_Handle l, void* const* dropped, uint32_t nDropped) {
    KBX_ASSERT(l != nullptr, "A_nullArgument", "Required argument is null");
    intptr_t key = GateMP_enter(l->gate);
    invalidate(l, &l->attrs->head, sizeof(ListMP_Elem));
    const uint32_t kept = repair(l, l->attrs->head.next, dropped, nDropped);
    GateMP_leave(l->gate, key);
    return kept;
}

void ListMP_reset(ListMP_Handle l) {
    KBX_ASSERT(l != nullptr, "A_nullArgument", "Required argument is null");
    ListMP_Elem* head = &l->attrs->head;
    intptr_t key = GateMP_enter(l->gate);
    head->next = l->headPtr;
    head->prev = l->headPtr;
    write_back(l, head, sizeof *head, true);
    GateMP_leave(l->gate, key);
}

int ListMP_putTail(ListMP_Handle l, ListMP_Elem* elem) {
    KBX_ASSERT(l != nullptr && elem != nullptr, "A_nullArgument", "Required argument is null");
    uint16_t region = SharedRegion_findRegion(elem);
    KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_addrNotInSharedRegion", "Address not in any shared region");
    SharedRegionPtr elemPtr = SharedRegion_toSharedPtr(elem, region);
    ListMP_Elem* head = &l->attrs->head;
    intptr_t key = GateMP_enter(l->gate);
    invalidate(l, head, sizeof *head);
    SharedRegionPtr lastPtr = head->prev;
    ListMP_Elem* last = follow(l, lastPtr, "ListMP_putTail");
    int status = ListMP_E_FAIL;
    if (last) {
        invalidate(l, last, sizeof *last);
        elem->prev = lastPtr;
        elem->next = last->next;
        last->next = elemPtr;
        head->prev = elemPtr;
        write_back(l, last, sizeof *last, false);
        write_back(l, head, sizeof *head, false);
        write_back(l, elem, sizeof *elem, true);
        status = ListMP_S_SUCCESS;
    }
    GateMP_leave(l->gate, key);
    return status;
}

int ListMP_remove(ListMP_Handle l, ListMP_Elem* elem) {
    KBX_ASSERT(l != nullptr && elem != nullptr, "A_nullArgument", "Required argument is null");
    intptr_t key = GateMP_enter(l->gate);
    invalidate(l, elem, sizeof *elem);
    ListMP_Elem* prev = follow(l, elem->prev, "ListMP_remove");
    ListMP_Elem* next = prev ? follow(l, elem->next, "ListMP_remove") : nullptr;
    int status = ListMP_E_FAIL;
    if (next) {
        invalidate(l, prev, sizeof *prev);
        invalidate(l, next, sizeof *next);
        prev->next = elem->next;
        next->prev = elem->prev;
        write_back(l, prev, sizeof *prev, false);
        write_back(l, next, sizeof *next, true);
        status = ListMP_S_SUCCESS;
    }
    GateMP_leave(l->gate, key);
    return status;
}

bool ListMP_empty(ListMP_Handle l) {
    KBX_ASSERT(l != nullptr, "A_nullArgument", "Required argument is null");
    intptr_t key = GateMP_enter(l->gate);
    invalidate(l, &l->attrs->head, sizeof(ListMP_Elem));
    bool empty = l->attrs->head.next == l->headPtr;
    GateMP_leave(l->gate, key);
    return empty;
}

GateMP_Handle ListMP_getGate(ListMP_Handle l) { return l->gate; }

SharedRegionPtr ListMP_getSharedAddr(ListMP_Handle l) { return SharedRegion_toSharedPtr(l->attrs, l->regionId); }

}  // extern "C"
