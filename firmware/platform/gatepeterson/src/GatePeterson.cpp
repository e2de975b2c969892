// Peterson gate: Peterson's two-party mutual exclusion on flags in shared
// memory. Every shared word is written by one side only, except turn; each
// write is made visible before the other side's words are read.
#include "GatePeterson.h"

#include "MultiProc.h"
#include "SharedRegion.h"
#include "kbx.h"
#include "thalos.h"

namespace {

// Registered on every use: each processor keeps its own registry.
Kbx_DiagsId diags() { return Kbx_DiagsRegister("vk.ipc.GatePeterson", KBX_DIAGS_DEFAULT); }

// Does nothing on an uncached region; otherwise waits until the lines are dropped, so that the
// next load comes from shared memory and not from a stale copy.
void invalidate(volatile void* p, size_t n, bool cached) {
    if (cached) Thalos_CacheInvalidate(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}
void write_back(volatile void* p, size_t n, bool cached) {
    if (cached) Thalos_CacheWriteBack(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}

// Sequential consistency is needed, not just acquire and release: the enter stores its own flag
// and then loads the other side's, and weaker orders would let that load overtake the store. Both
// sides could then see a lowered flag and go in together.
uint16_t load(volatile uint16_t* p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
void store(volatile uint16_t* p, uint16_t v) { __atomic_store_n(p, v, __ATOMIC_SEQ_CST); }

bool fx_query(int qualifier) { return GatePeterson_query(qualifier); }
intptr_t fx_enter(void* g) { return GatePeterson_enter(static_cast<GatePeterson_Handle>(g)); }
void fx_leave(void* g, intptr_t key) { GatePeterson_leave(static_cast<GatePeterson_Handle>(g), key); }
uint32_t fx_size(uint16_t regionId) { return GatePeterson_sharedMemReq(regionId); }

// Configured number of Peterson gates (from the build's configuration).
const uint32_t kNumInstances = GatePeterson_NUMINSTANCES;

}  // namespace

extern "C" {

const GateMP_ProxyFxns GatePeterson_fxns = {fx_query, fx_enter, fx_leave, fx_size};

uint32_t GatePeterson_sharedMemReq(uint16_t regionId) {
    // With lines under 4 bytes the words are packed: ids at 0 and 2, flags at 4 and 6, turn at 8,
    // which makes 10 bytes. Otherwise four lines are asked for: ids, flag[0], flag[1], turn. Lines
    // of 128 bytes give 512.
    uint32_t line = SharedRegion_getCacheLineSize(regionId);
    return line < 4 ? 10u : 4u * line;
}

GatePeterson_Handle GatePeterson_create(GateMP_LocalGate* localGate, void* sharedAddr, uint16_t regionId,
                                        bool openFlag) {
    KBX_ASSERT(sharedAddr != nullptr, "A_invParam", "Invalid configuration parameter supplied");
    KBX_ASSERT(kNumInstances != 0, "A_invParam", "Invalid configuration parameter supplied");
    auto* obj = static_cast<GatePeterson_Handle>(GateMP_allocLocal(sizeof(GatePeterson_Object), 0));
    if (!obj) return nullptr;
    auto* base = static_cast<uint8_t*>(sharedAddr);
    uint32_t line = SharedRegion_getCacheLineSize(regionId);
    obj->localGate = localGate;
    obj->cacheEnabled = SharedRegion_isCacheEnabled(regionId);
    obj->cacheLineSize = line;
    obj->procIds = reinterpret_cast<volatile uint16_t*>(base);
    // This must match the layout of the peer processor. With larger lines each flag and the turn
    // get a line of their own, so that writing back or invalidating one does not disturb a
    // neighbour.
    if (line <= 4) {
        obj->flag[0] = reinterpret_cast<volatile uint16_t*>(base + 4);
        obj->flag[1] = reinterpret_cast<volatile uint16_t*>(base + 6);
        obj->turn = reinterpret_cast<volatile uint16_t*>(base + 8);
    } else {
        obj->flag[0] = reinterpret_cast<volatile uint16_t*>(base + line);
        obj->flag[1] = reinterpret_cast<volatile uint16_t*>(base + 2 * line);
        obj->turn = reinterpret_cast<volatile uint16_t*>(base + 3 * line);
    }
    obj->nested = 0;
    uint16_t self = MultiProc_getLocalId();
    bool cached = obj->cacheEnabled;

    // The creator resets the whole shared state, whatever the memory held before, and takes side
    // 0.
    if (!openFlag) {
        obj->selfId = 0;
        obj->otherId = 1;
        obj->objType = GatePeterson_CREATED;
        store(obj->flag[0], 0);
        store(obj->flag[1], 0);
        store(obj->turn, 0);
        store(&obj->procIds[0], self);
        store(&obj->procIds[1], GatePeterson_NOOPENER);
        write_back(obj->procIds, 4, cached);
        write_back(obj->flag[0], 2, cached);
        write_back(obj->flag[1], 2, cached);
        write_back(obj->turn, 2, cached);
        return obj;
    }

    obj->objType = GatePeterson_OPENED;
    invalidate(obj->procIds, 4, cached);
    uint16_t creator = load(&obj->procIds[0]);
    uint16_t opener = load(&obj->procIds[1]);
    // The side follows from the recorded creator id: with creator 2, processor 3 becomes side 1
    // and waits on flag[0].
    if (creator == self) {
        obj->selfId = 0;
        obj->otherId = 1;
    } else {
        obj->selfId = 1;
        obj->otherId = 0;
    }
    // There is one opener's place. A repeated open by the processor already recorded there passes
    // without a change; any other processor is refused.
    if (opener == GatePeterson_NOOPENER) {
        store(&obj->procIds[1], self);
    } else if (opener != self) {
        Kbx_Log(diags(), KBX_DIAGS_STATUS,
                "E_gateRemotelyOpened: Gate already in use by two other processors: creator: %d, opener: %d",
                int(creator), int(opener));
        // The open never completed: nothing is given back on delete.
        obj->objType = 0;
        GatePeterson_delete(&obj);
        return nullptr;
    }
    write_back(obj->procIds, 4, cached);
    return obj;
}

// Accepts a null handle. Only an opened gate touches shared memory, to free the opener's place for
// another processor; deleting a created one releases just the local object.
void GatePeterson_delete(GatePeterson_Handle* handlePtr) {
    if (!handlePtr || !*handlePtr) return;
    GatePeterson_Handle obj = *handlePtr;
    if (obj->objType == GatePeterson_OPENED) {
        store(&obj->procIds[1], GatePeterson_NOOPENER);
        write_back(obj->procIds, 4, obj->cacheEnabled);
    }
    GateMP_freeLocal(obj, sizeof(GatePeterson_Object));
    *handlePtr = nullptr;
}

bool GatePeterson_query(int qualifier) {
    switch (qualifier) {
    case GateMP_QUALITY_BLOCKING: return false;
    case GateMP_QUALITY_PREEMPTING: return true;
    default: return false;
    }
}

// The local gate is taken first and stays held while spinning, so just one context per processor
// takes part in the protocol and the nesting count needs no atomic access. The returned key
// belongs to the local gate and must go back through GatePeterson_leave.
intptr_t GatePeterson_enter(GatePeterson_Handle h) {
    GateMP_LocalGate* lg = h->localGate;
    intptr_t key = lg->enter(lg);
    if (++h->nested > 1) return key;
    bool cached = h->cacheEnabled;
    uint16_t s = h->selfId, o = h->otherId;
    // The flag goes up before the turn is given away. In the other order both sides could find a
    // reason to go in.
    store(h->flag[s], 1);
    write_back(h->flag[s], 2, cached);
    store(h->turn, o);
    write_back(h->turn, 2, cached);
    invalidate(h->flag[o], 2, cached);
    // Waits only while the other side wants the gate and also has the turn. For side 1 that means
    // flag[0] is 1 and turn is 0; it goes on when side 0 drops its flag or sets turn to 1 in its
    // own enter.
    while (load(h->flag[o]) == 1 && load(h->turn) == o) {
        lg->pause(lg);
        invalidate(h->flag[o], 2, cached);
        invalidate(h->turn, 2, cached);
    }
    return key;
}

void GatePeterson_leave(GatePeterson_Handle h, intptr_t key) {
    GateMP_LocalGate* lg = h->localGate;
    // Only the outermost leave drops the flag, and it does so before the local gate opens.
    // Afterwards another local context could already have raised the flag again.
    if (--h->nested == 0) {
        store(h->flag[h->selfId], 0);
        write_back(h->flag[h->selfId], 2, h->cacheEnabled);
    }
    lg->leave(lg, key);
}

}  // extern "C"
