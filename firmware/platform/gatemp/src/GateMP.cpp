// Inter-processor gates: creation, opening, the resource tables shared by
// all processors, and the default gate.
#include "GateMP.h"
#include "GateMP_internal.h"

#include <cstring>

#include "GateHWSpinlock.h"
#include "GatePeterson.h"
#include "MultiProc.h"
#include "NameServer.h"
#include "thalos.h"

// Kinds of gate object.
#define GateMP_KIND_GIVEN 4u      // created at a caller's address
// The shared block belongs to the gate, and destroy returns it to the region's heap.
#define GateMP_KIND_HEAP 8u       // created in a region heap
// The record and the resource belong to the creator, so destroy leaves both in place and drops
// only the local object.
#define GateMP_KIND_OPENED 0x10u  // opened
// Used for remote level 0 without a caller's address; destroy frees the record with
// GateMP_freeLocal.
#define GateMP_KIND_LOCAL 0x20u   // local gate with attributes from the default heap

// This processor's private side of a gate. Processors that use the same gate each have their own
// object, and these meet only in the shared record at attrs and in the remote lock. The object
// starts zeroed, and destroy relies on that to tell which parts of a half-made gate exist.
struct GateMP_Object {
    uint8_t remoteProtect;
    uint8_t localProtect;
    // Null when the gate has no name, or when adding the name failed.
    NameServer_TableEntry* nsKey;
    // Opens on this processor only. A creator's object starts at 0, an opened one at 1.
    uint32_t numOpens;
    uint16_t cacheEnabled;
    GateMP_SharedAttrs* attrs;
    // Stays invalid for a record outside every shared region.
    uint16_t regionId;
    uint32_t allocSize;
    // One of the kinds above; it decides what destroy gives back.
    uint8_t objType;
    void* proxyAttrs;
    // Spinlock number or Peterson slot. It stays GateMP_INVALIDRESOURCE for remote level 0 and
    // until a resource has been assigned.
    uint32_t resourceId;
    // The gate that enter and leave go to: the local gate (remote level 0)
    // or the proxy.
    const GateMP_ProxyFxns* proxyFxns;
    // The proxy's object, which destroy deletes, or for remote level 0 the processor's shared
    // local gate, which it must not delete.
    void* gateHandle;
    GateMP_LocalGate* localGate;
    // Local gates created here, so that an open of a level-0 record can
    // check the object it names.
    GateMP_Object* nextLocal;
};

namespace {

// State of this processor. The two in-use tables lie in shared memory and are seen by all
// processors, while the object tables and the list hold local pointers only.
struct Module {
    volatile uint8_t* spinlockInUse;   // GateMP_NUMSPINLOCKS bytes in region 0
    volatile uint8_t* petersonInUse;   // GateMP_NUMPETERSON bytes in region 0
    // Indexed by resource id and holding created and opened gates alike, so a repeated open finds
    // the object that already exists.
    GateMP_Object* spinlockGates[GateMP_NUMSPINLOCKS];
    GateMP_Object* petersonGates[GateMP_NUMPETERSON];
    GateMP_Handle defaultGate;
    GateMP_Object* localList;
};
// Zeroed at start: without GateMP_start or GateMP_attach the table pointers are null and no
// resource can be allocated.
Module g_mod;

// Registered on every use: each processor keeps its own registry.
Kbx_DiagsId diags() { return Kbx_DiagsRegister("vk.ipc.GateMP", KBX_DIAGS_DEFAULT); }

// The alignment must be a power of two. With 128, 12 becomes (12 + 127) & ~127 = 128, and 128
// stays 128.
uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// Needed before reading what another processor wrote; does nothing for an uncached region.
void invalidate(const volatile void* p, size_t n, bool cached) {
    if (cached) Thalos_CacheInvalidate(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}
// Needed after writing what another processor will read; does nothing for an uncached region.
void write_back(const volatile void* p, size_t n, bool cached) {
    if (cached) Thalos_CacheWriteBack(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}

bool region0_cached() { return SharedRegion_isCacheEnabled(0); }

// The part of the reserved area after the version word, and after the
// spinlock table.
uint32_t unit(uint32_t bytes) { return align_up(bytes, SharedRegion_getMinAlign(0)); }

// Must match the layout that GateMP_reservedSize adds up. With a minimum alignment of 128, the
// tables lie at offsets 128 and 256.
void set_tables(void* gateArea) {
    uint8_t* a = static_cast<uint8_t*>(gateArea);
    g_mod.spinlockInUse = a + unit(4);
    g_mod.petersonInUse = a + unit(4) + unit(GateMP_NUMSPINLOCKS);
}

// The module table of a remote level and its size.
GateMP_Object** table_of(unsigned remote, uint32_t* count) {
    // Every level but SYSTEM gets the Peterson table, so callers must have sorted out level NONE
    // before.
    if (remote == GateMP_RemoteLevel_SYSTEM) {
        *count = GateMP_NUMSPINLOCKS;
        return g_mod.spinlockGates;
    }
    *count = GateMP_NUMPETERSON;
    return g_mod.petersonGates;
}

// Returns null until set_tables has run. The search start keeps spinlocks 0 to 4 out of the pool,
// while Peterson slots are handed out from 0.
volatile uint8_t* in_use_of(unsigned remote, uint32_t* count, uint32_t* first) {
    if (remote == GateMP_RemoteLevel_SYSTEM) {
        *count = GateMP_NUMSPINLOCKS;
        *first = GateMP_FIRSTSPINLOCK;
        return g_mod.spinlockInUse;
    }
    *count = GateMP_NUMPETERSON;
    *first = 0;
    return g_mod.petersonInUse;
}

// A null error block is allowed; the text is then only logged.
void report(Kbx_ErrorBlock* eb, const char* text) {
    Kbx_Log(diags(), KBX_DIAGS_STATUS, "%s", text);
    if (eb) Kbx_ErrorRaise(eb, "%s", text);
}

// Takes the lowest free id of a level's pool, under the default gate.
uint32_t alloc_resource(unsigned remote, Kbx_ErrorBlock* eb) {
    uint32_t count, first;
    volatile uint8_t* table = in_use_of(remote, &count, &first);
    uint32_t id = GateMP_INVALIDRESOURCE;
    // Without the shared table the id stays invalid and the request ends as if the pool were
    // empty.
    if (table) {
        GateMP_Handle dg = g_mod.defaultGate;
        // There is no default gate while the default gate itself is being created; the search then
        // runs without one.
        intptr_t key = dg ? GateMP_enter(dg) : 0;
        bool cached = region0_cached();
        // Done inside the gate, so that the search sees the marks other processors made before
        // they left it.
        invalidate(table, count, cached);
        for (uint32_t i = first; i < count; ++i) {
            if (table[i] == 0) {
                table[i] = 1;
                id = i;
                break;
            }
        }
        // Must come before the leave: the next processor to enter could otherwise still read this
        // id as free and take it too.
        if (id != GateMP_INVALIDRESOURCE) write_back(table, count, cached);
        if (dg) GateMP_leave(dg, key);
    }
    if (id == GateMP_INVALIDRESOURCE) report(eb, "E_gateUnavailable: No gates of requested type are available");
    return id;
}

void free_resource(GateMP_Object* obj) {
    uint32_t count, first;
    volatile uint8_t* table = in_use_of(obj->remoteProtect, &count, &first);
    // An id outside the pool would write past the table.
    if (!table || obj->resourceId >= count) return;
    // The default gate guards the tables, unless it is the gate going away.
    GateMP_Handle dg = g_mod.defaultGate == obj ? nullptr : g_mod.defaultGate;
    intptr_t key = dg ? GateMP_enter(dg) : 0;
    table[obj->resourceId] = 0;
    // Written back while the gate is still held, so the next processor to enter finds the id free.
    write_back(table, count, region0_cached());
    if (dg) GateMP_leave(dg, key);
}

NameServer_Handle name_table() { return NameServer_findHandle(NameServer_GATEMP); }

// Undoes whatever of a gate object exists: the local teardown of a gate,
// and the clean-up of a creation that failed part way.
void destroy(GateMP_Object* obj) {
    // Withdraws the gate in the reverse of its publication: first the name, then the status word,
    // then the lock, its resource and the memory. Each step checks that its part exists, which
    // lets create_internal call this after a failure at different stages.
    if (obj->nsKey) {
        NameServer_Handle ns = name_table();
        if (ns) NameServer_removeEntry(ns, obj->nsKey);
        obj->nsKey = nullptr;
    }
    bool opened = obj->objType == GateMP_KIND_OPENED;
    // Clearing the status makes later opens at this address return GateMP_E_NOTFOUND. An opener
    // must skip this, as the gate lives on for its creator and the others.
    if (!opened && obj->attrs) {
        obj->attrs->status = 0;
        write_back(obj->attrs, sizeof(GateMP_SharedAttrs), obj->cacheEnabled);
    }
    if (obj->remoteProtect == GateMP_RemoteLevel_NONE) {
        intptr_t key = GateMP_enterSystem();
        // Walks the links themselves rather than the objects, so removing the first entry needs no
        // special case.
        for (GateMP_Object** p = &g_mod.localList; *p; p = &(*p)->nextLocal) {
            if (*p == obj) {
                *p = obj->nextLocal;
                break;
            }
        }
        GateMP_leaveSystem(key);
        // A record at a caller's address stays with the caller.
        if (obj->objType == GateMP_KIND_LOCAL && obj->attrs) GateMP_freeLocal(obj->attrs, sizeof(GateMP_SharedAttrs));
    } else {
        if (obj->gateHandle) {
            if (obj->remoteProtect == GateMP_RemoteLevel_SYSTEM) {
                GateHWSpinlock_Handle h = static_cast<GateHWSpinlock_Handle>(obj->gateHandle);
                GateHWSpinlock_delete(&h);
            } else {
                GatePeterson_Handle h = static_cast<GatePeterson_Handle>(obj->gateHandle);
                GatePeterson_delete(&h);
            }
            obj->gateHandle = nullptr;
        }
        // A creation that found no free resource gets here with an invalid id and has nothing to
        // release.
        if (obj->resourceId != GateMP_INVALIDRESOURCE) {
            uint32_t count;
            GateMP_Object** table = table_of(obj->remoteProtect, &count);
            intptr_t key = GateMP_enterSystem();
            // A creation that failed before its registration never filled the entry, so it is
            // cleared only if it names this object.
            if (obj->resourceId < count && table[obj->resourceId] == obj) table[obj->resourceId] = nullptr;
            GateMP_leaveSystem(key);
            // The in-use mark is dropped by the creator alone; an opener that dropped it would let
            // the id go to a second gate while the first still uses it.
            if (!opened) free_resource(obj);
        }
        if (obj->objType == GateMP_KIND_HEAP && obj->attrs) {
            // The region id was stored at creation for this, and the heap is handed the same size
            // that was requested from it.
            Thalos_IHeap* heap = SharedRegion_getHeap(obj->regionId);
            if (heap) heap->free(heap, obj->attrs, obj->allocSize);
        }
    }
    // Otherwise the next resource allocation would enter an object that has been freed.
    if (g_mod.defaultGate == obj) g_mod.defaultGate = nullptr;
    GateMP_freeLocal(obj, sizeof(GateMP_Object));
}

bool add_name(GateMP_Object* obj, const char* name, uint32_t attrsValue, uint32_t procWord, Kbx_ErrorBlock* eb) {
    NameServer_Handle ns = name_table();
    GateMP_NameValue v = {attrsValue, procWord};
    // Without a name server the key stays null, which counts as a failure just like a refused
    // entry.
    obj->nsKey = ns ? NameServer_add(ns, name, &v, sizeof v) : nullptr;
    if (!obj->nsKey) {
        report(eb, "GateMP_create: name could not be added");
        return false;
    }
    return true;
}

// Creation and opening. When opening, the record at sharedAddr has been
// checked by GateMP_openByAddress and resourceId is the one it names.
GateMP_Handle create_internal(const GateMP_Params* p, bool openFlag, uint32_t resourceId, Kbx_ErrorBlock* eb) {
    // One path for three cases. Opening takes over an existing record, remote level 0 publishes a
    // local gate and returns early, and the other levels find shared memory, take a resource,
    // build the proxy and publish the record last. Failures after memory has been taken undo it
    // before returning null.
    GateMP_LocalGate* localGate = GateMP_getLocalGate(p->localProtect);
    KBX_ASSERT(p->remoteProtect <= GateMP_RemoteLevel_CUSTOM2, "A_internal", "An internal error has occurred");
    auto* obj = static_cast<GateMP_Object*>(GateMP_allocLocal(sizeof(GateMP_Object), 0));
    if (!obj) {
        report(eb, "GateMP_create: out of memory");
        return nullptr;
    }
    // A null proxyFxns later marks a gate of remote level 0, and a null nsKey an unnamed one.
    std::memset(obj, 0, sizeof *obj);
    obj->remoteProtect = uint8_t(p->remoteProtect);
    obj->localProtect = uint8_t(p->localProtect);
    // Zero would be a valid Peterson slot, so "none yet" needs its own value for destroy.
    obj->resourceId = GateMP_INVALIDRESOURCE;
    obj->regionId = SharedRegion_INVALIDREGIONID;
    obj->localGate = localGate;
    uint16_t self = MultiProc_getLocalId();

    if (openFlag) {
        uint16_t region = SharedRegion_findRegion(p->sharedAddr);
        KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_addrNotInSharedRegion",
                   "Address not in any shared region");
        obj->objType = GateMP_KIND_OPENED;
        obj->attrs = static_cast<GateMP_SharedAttrs*>(p->sharedAddr);
        obj->regionId = region;
        obj->cacheEnabled = SharedRegion_isCacheEnabled(region);
        // The proxy's state starts one aligned unit after the record: with 128-byte alignment the
        // 12-byte record is followed by it at offset 128.
        obj->proxyAttrs = static_cast<uint8_t*>(p->sharedAddr) +
                          align_up(sizeof(GateMP_SharedAttrs), SharedRegion_getMinAlign(region));
    } else if (p->remoteProtect == GateMP_RemoteLevel_NONE) {
        // No proxy table is set on this path, so enter and leave go straight to the local gate.
        obj->gateHandle = localGate;
        if (p->sharedAddr) {
            obj->objType = GateMP_KIND_GIVEN;
            obj->attrs = static_cast<GateMP_SharedAttrs*>(p->sharedAddr);
            // Unlike the remote levels, a level-0 gate may have its record outside all shared
            // regions; it then counts as uncached.
            obj->regionId = SharedRegion_findRegion(p->sharedAddr);
            obj->cacheEnabled =
                obj->regionId != SharedRegion_INVALIDREGIONID && SharedRegion_isCacheEnabled(obj->regionId);
        } else {
            obj->objType = GateMP_KIND_LOCAL;
            obj->attrs = static_cast<GateMP_SharedAttrs*>(GateMP_allocLocal(sizeof(GateMP_SharedAttrs), 0));
            if (!obj->attrs) {
                report(eb, "GateMP_create: out of memory");
                GateMP_freeLocal(obj, sizeof *obj);
                return nullptr;
            }
        }
        // The list is changed and searched under the system gate, here as in destroy and
        // GateMP_openByAddress.
        intptr_t key = GateMP_enterSystem();
        obj->nextLocal = g_mod.localList;
        g_mod.localList = obj;
        GateMP_leaveSystem(key);
        GateMP_SharedAttrs* a = obj->attrs;
        a->mask = uint16_t(p->remoteProtect << 8 | p->localProtect);
        a->creatorProcId = self;
        // The object's own address, truncated to 32 bits, is what GateMP_openByAddress later looks
        // for in the list.
        a->arg = uint32_t(reinterpret_cast<uintptr_t>(obj));
        // Written last with release order: whoever reads GateMP_CREATED with acquire order also
        // sees the mask, creator and arg above.
        __atomic_store_n(&a->status, GateMP_CREATED, __ATOMIC_RELEASE);
        write_back(a, sizeof *a, obj->cacheEnabled);
        // The name carries a plain local address, and bit 0 of the second word stays clear to mark
        // it so. Creator 2 gives 0x00020000.
        if (p->name && !add_name(obj, p->name, uint32_t(reinterpret_cast<uintptr_t>(a)), uint32_t(self) << 16, eb)) {
            destroy(obj);
            return nullptr;
        }
        return obj;
    } else if (!p->sharedAddr) {
        obj->objType = GateMP_KIND_HEAP;
        obj->regionId = p->regionId;
        Thalos_IHeap* heap = SharedRegion_getHeap(p->regionId);
        // Without a caller's address the region must have a heap to take the block from.
        KBX_ASSERT(heap != nullptr, "A_noHeap", "Region has no heap");
        // Covers the record and the proxy's shared state, and is kept for the free in destroy.
        obj->allocSize = GateMP_sharedSize(p);
        obj->attrs = static_cast<GateMP_SharedAttrs*>(
            heap->alloc(heap, obj->allocSize, SharedRegion_getMinAlign(p->regionId)));
        if (!obj->attrs) {
            report(eb, "GateMP_create: no shared memory for the gate");
            // Only the object exists so far, so it is freed directly.
            GateMP_freeLocal(obj, sizeof *obj);
            return nullptr;
        }
    } else {
        uint16_t region = SharedRegion_findRegion(p->sharedAddr);
        KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_addrNotInSharedRegion",
                   "Address not in any shared region");
        // Cache operations work on whole lines, so a record that began inside a line would share
        // it with foreign data.
        KBX_ASSERT(reinterpret_cast<uintptr_t>(p->sharedAddr) % SharedRegion_getCacheLineSize(region) == 0,
                   "A_addrNotCacheAligned", "Address is not cache aligned");
        obj->objType = GateMP_KIND_GIVEN;
        obj->regionId = region;
        obj->attrs = static_cast<GateMP_SharedAttrs*>(p->sharedAddr);
    }
    if (!openFlag) {
        // Heap and caller-supplied records meet here, each with its region id already set.
        obj->cacheEnabled = SharedRegion_isCacheEnabled(obj->regionId);
        obj->proxyAttrs = reinterpret_cast<uint8_t*>(obj->attrs) +
                          align_up(sizeof(GateMP_SharedAttrs), SharedRegion_getMinAlign(obj->regionId));
    }

    // The resource: the record's when opening, a free one when creating.
    obj->resourceId = openFlag ? resourceId : alloc_resource(p->remoteProtect, eb);
    // alloc_resource has already reported the error; destroy gives back the heap block, if there
    // is one, and the object.
    if (obj->resourceId == GateMP_INVALIDRESOURCE) {
        destroy(obj);
        return nullptr;
    }

    if (p->remoteProtect == GateMP_RemoteLevel_SYSTEM) {
        obj->proxyFxns = &GateHWSpinlock_fxns;
        // For SYSTEM the resource id is the hardware lock number itself.
        obj->gateHandle = GateHWSpinlock_create(localGate, obj->resourceId, openFlag);
    } else {
        obj->proxyFxns = &GatePeterson_fxns;
        // The Peterson gate works in the shared memory behind the record, so it gets that address
        // and not the resource id.
        obj->gateHandle = GatePeterson_create(localGate, obj->proxyAttrs, obj->regionId, openFlag);
    }
    if (!obj->gateHandle) {
        report(eb, "GateMP_create: the remote gate could not be made");
        destroy(obj);
        return nullptr;
    }

    uint32_t count;
    GateMP_Object** table = table_of(p->remoteProtect, &count);
    intptr_t key = GateMP_enterSystem();
    // From here on an open of this record on this processor finds this object instead of making
    // another.
    table[obj->resourceId] = obj;
    GateMP_leaveSystem(key);

    // An opener leaves the record unwritten, because the creator has already published it.
    if (openFlag) {
        obj->numOpens = 1;
        return obj;
    }
    GateMP_SharedAttrs* a = obj->attrs;
    // Remote level SYSTEM (1) with local level TASK (3) gives 0x0103.
    a->mask = uint16_t(p->remoteProtect << 8 | p->localProtect);
    a->creatorProcId = self;
    a->arg = obj->resourceId;
    // The status goes last with release order, since another processor may open the gate as soon
    // as it sees this value. The proxy must therefore be complete by now.
    __atomic_store_n(&a->status, GateMP_CREATED, __ATOMIC_RELEASE);
    write_back(a, sizeof *a, obj->cacheEnabled);
    // The name is published after the record, so a processor that finds it can open the gate at
    // once. It carries a shared-region pointer, which has a meaning on every processor, and bit 0
    // marks a remote gate: creator 2 gives 0x00020001.
    if (p->name &&
        !add_name(obj, p->name, SharedRegion_toSharedPtr(a, obj->regionId), uint32_t(self) << 16 | 1u, eb)) {
        destroy(obj);
        return nullptr;
    }
    return obj;
}

void refuse_record(const void* addr, const char* what, uint32_t value) {
    Kbx_Log(diags(), KBX_DIAGS_STATUS, "GateMP_openByAddress: damaged gate record at 0x%08x: %s %u",
            unsigned(reinterpret_cast<uintptr_t>(addr)), what, unsigned(value));
}

}  // namespace

extern "C" {

// Sets every field, so it has to run before the caller changes some of them.
void GateMP_Params_init(GateMP_Params* params) {
    KBX_ASSERT(params != nullptr, "A_nullArgument", "Required argument is null");
    params->name = nullptr;
    params->regionId = 0;
    params->sharedAddr = nullptr;
    params->localProtect = GateMP_LocalLevel_TASK;
    params->remoteProtect = GateMP_RemoteLevel_SYSTEM;
}

GateMP_Handle GateMP_create(const GateMP_Params* params, Kbx_ErrorBlock* eb) {
    KBX_ASSERT(params != nullptr, "A_nullArgument", "Required argument is null");
    // The resource argument is not used when creating; a free id is taken from the pool.
    return create_internal(params, false, GateMP_INVALIDRESOURCE, eb);
}

// Checks the record, then looks for an object of this processor with the same record and raises
// its open count. A new object is built only when there is none, so repeated opens share one
// object and need one close each.
int GateMP_openByAddress(void* sharedAddr, GateMP_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr && sharedAddr != nullptr, "A_nullArgument", "Required argument is null");
    *handlePtr = nullptr;
    auto* a = static_cast<GateMP_SharedAttrs*>(sharedAddr);
    uint16_t region = SharedRegion_findRegion(sharedAddr);
    // Drops cached lines, so that the status and the fields come from memory as the creator wrote
    // them.
    invalidate(a, sizeof *a, region != SharedRegion_INVALIDREGIONID && SharedRegion_isCacheEnabled(region));
    if (__atomic_load_n(&a->status, __ATOMIC_ACQUIRE) != GateMP_CREATED) return GateMP_E_NOTFOUND;

    // The record comes from whichever processor created the gate: every
    // field is checked before it picks a table entry or an object.
    uint16_t mask = a->mask;
    // Works on the copy taken above, so the checked value is the one used even if the shared
    // record changes. 0x0103 splits into remote 1 and local 3.
    unsigned remote = mask >> 8;
    unsigned local = mask & 0xFFu;
    uint32_t resource = a->arg;
    if (remote > GateMP_RemoteLevel_CUSTOM2 || local > GateMP_LocalLevel_PROCESS) {
        refuse_record(a, "protection mask", mask);
        return GateMP_E_FAIL;
    }

    if (remote == GateMP_RemoteLevel_NONE) {
        // The arg of a level-0 record is an address on its creator and means nothing elsewhere.
        if (a->creatorProcId != MultiProc_getLocalId()) {
            Kbx_Log(diags(), KBX_DIAGS_STATUS, "E_localGate: Only creator can open local Gate");
            return GateMP_E_FAIL;
        }
        intptr_t key = GateMP_enterSystem();
        GateMP_Object* obj = g_mod.localList;
        // The recorded address is compared but never followed: only an object in this processor's
        // list that also owns this record is accepted.
        while (obj && !(uint32_t(reinterpret_cast<uintptr_t>(obj)) == resource && obj->attrs == a))
            obj = obj->nextLocal;
        // Counted before the system gate is left, so the object cannot be unlinked between the
        // search and the count.
        if (obj) obj->numOpens++;
        GateMP_leaveSystem(key);
        if (!obj) {
            refuse_record(a, "local gate object", resource);
            return GateMP_E_FAIL;
        }
        *handlePtr = obj;
        return GateMP_S_SUCCESS;
    }

    KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_addrNotInSharedRegion", "Address not in any shared region");
    uint32_t count;
    GateMP_Object** table = table_of(remote, &count);
    // Valid ids are 5 to 31 for spinlocks and 0 to 15 for Peterson slots; a record naming lock 3,
    // for example, is refused.
    uint32_t first = remote == GateMP_RemoteLevel_SYSTEM ? GateMP_FIRSTSPINLOCK : 0;
    if (resource < first || resource >= count) {
        refuse_record(a, "resource id", resource);
        return GateMP_E_FAIL;
    }
    intptr_t key = GateMP_enterSystem();
    GateMP_Object* obj = table[resource];
    // The same id alone is not enough: the entry must belong to the record being opened.
    bool same = obj && obj->attrs == a;
    if (same) obj->numOpens++;
    GateMP_leaveSystem(key);
    if (obj) {
        if (!same) {
            // Another gate of this processor holds that resource.
            refuse_record(a, "resource id in use by another gate", resource);
            return GateMP_E_FAIL;
        }
        *handlePtr = obj;
        return GateMP_S_SUCCESS;
    }

    // First open on this processor: the parameters are rebuilt from the checked record, so both
    // sides use the same protection levels.
    GateMP_Params p;
    GateMP_Params_init(&p);
    p.sharedAddr = sharedAddr;
    p.localProtect = GateMP_LocalLevel(local);
    p.remoteProtect = GateMP_RemoteLevel(remote);
    p.regionId = region;
    obj = create_internal(&p, true, resource, nullptr);
    if (!obj) return GateMP_E_FAIL;
    *handlePtr = obj;
    return GateMP_S_SUCCESS;
}

SharedRegionPtr GateMP_sharedAddress(GateMP_Handle handle) {
    KBX_ASSERT(handle != nullptr, "A_nullArgument", "Required argument is null");
    return SharedRegion_toSharedPtr(handle->attrs, handle->regionId);
}

int GateMP_close(GateMP_Handle* handlePtr) {
    // The caller's handle is set to null on return, but other copies of it are not.
    KBX_ASSERT(handlePtr != nullptr && *handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    GateMP_Object* obj = *handlePtr;
    intptr_t key = GateMP_enterSystem();
    bool valid = obj->numOpens != 0;
    bool last = false;
    if (valid) {
        obj->numOpens--;
        // A creator's object survives its last close and goes only with GateMP_delete.
        last = obj->numOpens == 0 && obj->objType == GateMP_KIND_OPENED;
    }
    GateMP_leaveSystem(key);
    // Checked after the system gate has been left, so a failed assertion does not happen with it
    // held.
    KBX_ASSERT(valid, "A_invalidContext", "Calling GateMP_close with the wrong handle");
    // destroy enters the system gate itself and is called with it released.
    if (last) destroy(obj);
    *handlePtr = nullptr;
    return GateMP_S_SUCCESS;
}

void GateMP_delete(GateMP_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr && *handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    // The count covers opens on this processor; opens on other processors are not visible in it.
    KBX_ASSERT((*handlePtr)->numOpens == 0, "A_invalidDelete", "Calling GateMP_delete incorrectly");
    destroy(*handlePtr);
    *handlePtr = nullptr;
}

intptr_t GateMP_enter(GateMP_Handle handle) {
    KBX_ASSERT(handle != nullptr, "A_nullArgument", "Required argument is null");
    // A missing proxy means remote level 0, where the local gate is the whole protection.
    if (!handle->proxyFxns) {
        auto* g = static_cast<GateMP_LocalGate*>(handle->gateHandle);
        return g->enter(g);
    }
    // The proxy takes the local protection itself. The key it returns belongs to this enter and
    // must go to the matching leave, innermost first when nested.
    return handle->proxyFxns->enter(handle->gateHandle);
}

void GateMP_leave(GateMP_Handle handle, intptr_t key) {
    KBX_ASSERT(handle != nullptr, "A_nullArgument", "Required argument is null");
    if (!handle->proxyFxns) {
        auto* g = static_cast<GateMP_LocalGate*>(handle->gateHandle);
        g->leave(g, key);
        return;
    }
    handle->proxyFxns->leave(handle->gateHandle, key);
}

uint32_t GateMP_sharedSize(const GateMP_Params* params) {
    KBX_ASSERT(params != nullptr, "A_nullArgument", "Required argument is null");
    // A given address decides the region and overrides regionId.
    uint16_t region = params->sharedAddr ? SharedRegion_findRegion(params->sharedAddr) : params->regionId;
    KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_internal", "An internal error has occurred");
    // With 128-byte alignment a SYSTEM gate needs 128 bytes in all, because the spinlock proxy
    // adds 0; a Peterson gate adds its own shared state.
    uint32_t size = align_up(sizeof(GateMP_SharedAttrs), SharedRegion_getMinAlign(region));
    switch (params->remoteProtect) {
    case GateMP_RemoteLevel_SYSTEM: size += GateHWSpinlock_sharedMemReq(region); break;
    case GateMP_RemoteLevel_CUSTOM1:
    case GateMP_RemoteLevel_CUSTOM2: size += GatePeterson_sharedMemReq(region); break;
    default: break;
    }
    return size;
}

// With 128-byte alignment this is 128 + 128 + 128 = 384. The default gate's record is placed at
// this offset, so all processors must compute the same value.
uint32_t GateMP_reservedSize(void) { return unit(4) + unit(GateMP_NUMSPINLOCKS) + unit(GateMP_NUMPETERSON); }

GateMP_Handle GateMP_getDefaultGate(void) { return g_mod.defaultGate; }
// Stores the handle as it is, without raising its open count.
void GateMP_setDefaultGate(GateMP_Handle handle) { g_mod.defaultGate = handle; }

// Has effect on region 0's owner only: it lays out the version word and the empty tables, frees
// the hardware locks and then creates the default gate. The order matters, because creating the
// gate already uses the tables and a lock.
int GateMP_start(void* gateArea) {
    SharedRegion_Entry e;
    SharedRegion_copyEntry(0, &e);
    if (e.ownerProcId == MultiProc_INVALIDID) return GateMP_S_SUCCESS;
    GateMP_Params p;
    GateMP_Params_init(&p);
    // A fixed place right after the reserved area, where GateMP_attach looks for the record
    // without needing a name.
    p.sharedAddr = static_cast<uint8_t*>(gateArea) + GateMP_reservedSize();
    p.localProtect = GateMP_LocalLevel_SWI;
    // With a single processor nobody has to be kept out remotely, so the default gate is local.
    p.remoteProtect = MultiProc_getCount() > 1 ? GateMP_RemoteLevel_SYSTEM : GateMP_RemoteLevel_NONE;
    // The others get the gate later through GateMP_attach.
    if (e.ownerProcId != MultiProc_getLocalId()) return GateMP_S_SUCCESS;

    bool cached = e.cacheEnable != 0;
    // The table pointers must be set before GateMP_create, which takes its resource from them.
    set_tables(gateArea);
    auto* version = static_cast<volatile uint32_t*>(gateArea);
    *version = GateMP_VERSION;
    write_back(version, sizeof *version, cached);
    // Marks every id as free, whatever the memory held before.
    std::memset(const_cast<uint8_t*>(g_mod.spinlockInUse), 0, GateMP_NUMSPINLOCKS);
    write_back(g_mod.spinlockInUse, GateMP_NUMSPINLOCKS, cached);
    std::memset(const_cast<uint8_t*>(g_mod.petersonInUse), 0, GateMP_NUMPETERSON);
    write_back(g_mod.petersonInUse, GateMP_NUMPETERSON, cached);
    // Must precede the create: the default gate's lock could otherwise still read as taken.
    GateHWSpinlock_start();

    // On the empty table a SYSTEM gate gets the first id of the pool, lock 5.
    GateMP_Handle gate = GateMP_create(&p, nullptr);
    if (!gate) return GateMP_E_FAIL;
    g_mod.defaultGate = gate;
    return GateMP_S_SUCCESS;
}

// Gives a processor other than the owner its view of the tables and its handle to the default
// gate. It may be called for several peers and be retried: nothing is kept as finished until the
// default gate is open.
int GateMP_attach(uint16_t remoteProcId, void* gateArea) {
    if (g_mod.defaultGate) return GateMP_S_ALREADYSETUP;
    SharedRegion_Entry e;
    SharedRegion_copyEntry(0, &e);
    // The owner creates its gate in GateMP_start and does not open it here.
    if (e.ownerProcId == MultiProc_getLocalId() || e.ownerProcId == MultiProc_INVALIDID) return GateMP_S_SUCCESS;

    auto* version = static_cast<volatile uint32_t*>(gateArea);
    // Covers the version word and both tables; the gate's record behind them is invalidated by
    // GateMP_openByAddress.
    invalidate(gateArea, GateMP_reservedSize(), e.cacheEnable != 0);
    // Version 0 towards a peer that is not the region's owner: the owner
    // has not laid out the area yet (a late host, while the two M3 cores
    // attach to each other), and the attach is retried, as for a default
    // gate not created yet. The owner's own handshake promises the area.
    if (*version == 0 && remoteProcId != e.ownerProcId) return GateMP_E_NOTFOUND;
    // A version of 0 gets this far only when the peer is the owner, and then it is an error like
    // any other mismatch.
    if (*version != GateMP_VERSION)
        Kbx_ErrorRaise(nullptr, "E_versionMismatch: IPC Module version mismatch: creator: %d, opener: %d",
                       int(*version), int(GateMP_VERSION));
    // Only computes pointers, so running it again on a retry changes nothing.
    set_tables(gateArea);

    GateMP_Handle gate = nullptr;
    int status = GateMP_openByAddress(static_cast<uint8_t*>(gateArea) + GateMP_reservedSize(), &gate);
    // The region owner may not have created the default gate yet when a
    // peer other than the owner attaches first: report it, the attach is
    // retried.
    if (status == GateMP_E_NOTFOUND) return status;
    // Not found has been handled above, so what remains is a damaged record or a failed creation,
    // and neither is retried.
    KBX_ASSERT(status >= 0, "A_internal", "An internal error has occurred");
    // The open is kept for as long as the default gate is in use; from now on allocations here
    // enter it before they touch the shared tables.
    g_mod.defaultGate = gate;
    return status;
}

// These four do not check for a null handle. For a gate of remote level 0 the resource id is
// GateMP_INVALIDRESOURCE.
uint32_t GateMP_getResourceId(GateMP_Handle handle) { return handle->resourceId; }
uint32_t GateMP_getNumOpens(GateMP_Handle handle) { return handle->numOpens; }
GateMP_RemoteLevel GateMP_getRemoteProtect(GateMP_Handle handle) { return GateMP_RemoteLevel(handle->remoteProtect); }
GateMP_LocalLevel GateMP_getLocalProtect(GateMP_Handle handle) { return GateMP_LocalLevel(handle->localProtect); }

}  // extern "C"

// Forgets the pointers without freeing gate objects or touching the shared tables.
extern "C" void GateMP_resetForTest_P(void) { std::memset(&g_mod, 0, sizeof g_mod); }
