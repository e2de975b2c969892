// Shared scratch areas of scratch groups: one area per group and kind that
// the instances of the group overlay, each laid out from the area's base in
// the order of its records that loses the least space to alignment.
#include <cstring>

#include "dskt2_priv.h"

namespace {

#define TR(cat, ...) FC_TRACE(&_DSKT2_trace, cat, __VA_ARGS__)

// The index is the kind, the same index as in _DSKT2_scratchDescTbl, so an area is allocated from
// and freed to the heap of the space at its kind's position.
const IALG_MemSpace kKindSpace[DSKT2_NUM_SHAREDHEAPS] = {IALG_DARAM0, IALG_SARAM};

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Spaces are compared by the heap behind them, so records of two different spaces can share an
// area when both resolve to one heap.
bool same_heap(IALG_MemSpace a, IALG_MemSpace b) { return _DSKT2_heapOf(a) == _DSKT2_heapOf(b); }

// Rotates the first m positions by one: position 0 to m-1 (the others move
// down one), or the other way round.
void rotate(int32_t* order, int32_t m, bool zeroToEnd) {
    if (m < 2) return;
    if (zeroToEnd) {
        int32_t first = order[0];
        std::memmove(order, order + 1, (size_t)(m - 1) * sizeof(int32_t));
        order[m - 1] = first;
    } else {
        int32_t last = order[m - 1];
        std::memmove(order + 1, order, (size_t)(m - 1) * sizeof(int32_t));
        order[0] = last;
    }
}

// Places the candidates in `order` on a copy of desc; returns how many fit.
int32_t trial(const DSKT2_ScratchBufferDesc* desc, IALG_MemRec* memTab, const int32_t* cand, int32_t n,
              const int32_t* order, uint32_t* used) {
    // Working on a copy keeps the real area's next address where it is. The records themselves do
    // change: their bases show the caller which candidates this order placed. A candidate that
    // does not fit is skipped, and later ones are still tried.
    DSKT2_ScratchBufferDesc t = *desc;
    t.next = t.base;
    for (int32_t i = 0; i < n; i++) memTab[cand[i]].base = nullptr;
    int32_t placed = 0;
    for (int32_t i = 0; i < n; i++)
        if (_DSKT2_useSharedScratch(&t, &memTab[cand[order[i]]])) placed++;
    *used = (uint32_t)(addr(t.next) - addr(t.base));
    return placed;
}

} // namespace

extern "C" {

// Starts at the identity order with k[i] = i + 1 steps left at each position. The count is clamped
// to 0 to 7 to stay within the arrays, so a caller has to read n back from the generator.
void _DSKT2_orderInit(DSKT2_OrderGen* g, int32_t n) {
    if (n > DSKT2_MAX_SCRATCH_CANDIDATES) n = DSKT2_MAX_SCRATCH_CANDIDATES;
    if (n < 0) n = 0;
    g->n = n;
    for (int32_t i = 0; i < n; i++) {
        g->order[i] = i;
        g->k[i] = i + 1;
    }
    g->started = false;
    g->done = false;
}

// Works like an odometer: the lowest position with steps left moves, and the counters below it
// start again. For n = 3 the orders are 012, 102, 120, 210, 201, 021. The pointer returned is the
// generator's own array, which the next call changes, so an order worth keeping must be copied.
const int32_t* _DSKT2_orderNext(DSKT2_OrderGen* g) {
    if (!g->started) {
        g->started = true;
        if (g->n < 1) g->done = true;
        return g->n < 1 ? nullptr : g->order;
    }
    if (g->n <= 1 || g->done) return nullptr;
    int32_t j = 0;
    while (j < g->n && g->k[j] == 0) j++;
    // The last counter is not needed. For n = 3, k[0] allows 1 step and k[1] allows 2, which with
    // the starting orders makes 2 * 3 = 6; when both are zero, every order was given.
    if (j >= g->n - 1) {
        g->done = true;
        return nullptr;
    }
    // Even i moves the first position to the end, odd i the last one to the front. With j = 1 and
    // order 1 0 2, the rotation of two gives 0 1 2 and the rotation of three then gives 1 2 0.
    for (int32_t i = 0; i <= j + 1; i++) rotate(g->order, i + 1, (i % 2) == 0);
    g->k[j]--;
    for (int32_t i = 0; i < j; i++) g->k[i] = i + 1;
    return g->order;
}

// Takes the record's bytes from the area's next address on. On failure neither the record nor the
// area is changed, so the caller can go on with another record or another area.
bool _DSKT2_useSharedScratch(DSKT2_ScratchBufferDesc* desc, IALG_MemRec* rec) {
    if (desc->base == nullptr) return false;
    // The minimum of 4 also keeps an alignment of 0 out of the modulo below. With alignment 16 and
    // a next address ending in 0x6, the padding is 10 bytes.
    uint32_t a = rec->alignment < 4 ? 4 : rec->alignment;
    uintptr_t next = addr(desc->next);
    uintptr_t pad = (next % a) == 0 ? 0 : a - (next % a);
    uintptr_t room = addr(desc->base) + desc->size - next;
    if (room < pad + rec->size) return false;
    rec->base = reinterpret_cast<void*>(next + pad);
    desc->next = reinterpret_cast<void*>(next + pad + rec->size);
    return true;
}

// Collects the indices of the scratch records that live in this space's heap. It stops at seven,
// the size of the candidate arrays; records after that count in neither sum.
void _DSKT2_getScratchRequestInfo(IALG_MemSpace space, const IALG_MemRec* memTab, int32_t numRecs,
                                  uint32_t* sizeBestCase, uint32_t* sizeWorstCase, int32_t* candidates,
                                  int32_t* numScratchRecs) {
    uint64_t best = 0, worst = 0;
    int32_t n = 0;
    for (int32_t i = 0; i < numRecs && n < DSKT2_MAX_SCRATCH_CANDIDATES; i++) {
        const IALG_MemRec& r = memTab[i];
        if (r.attrs != IALG_SCRATCH || !same_heap(r.space, space)) continue;
        candidates[n++] = i;
        // The 64-bit sums cannot wrap before the limit of 0xFFFF is applied. Records of 100 bytes
        // aligned to 8 and 50 bytes aligned to 16 give 150 at best and 174 at worst.
        best += r.size;
        worst += (uint64_t)r.size + r.alignment;
    }
    *sizeBestCase = best > DSKT2_MAX_SCRATCH_SIZE ? DSKT2_MAX_SCRATCH_SIZE : (uint32_t)best;
    *sizeWorstCase = worst > DSKT2_MAX_SCRATCH_SIZE ? DSKT2_MAX_SCRATCH_SIZE : (uint32_t)worst;
    *numScratchRecs = n;
}

// Counts every matching record, without the limit of seven, because DSKT2_allocScratch places its
// records one after the other and needs no order search.
uint32_t _DSKT2_getReqScratchSize(IALG_MemSpace space, const IALG_MemRec* memTab, int32_t numRecs) {
    uint64_t total = 0;
    for (int32_t i = 0; i < numRecs; i++)
        if (memTab[i].attrs == IALG_SCRATCH && same_heap(memTab[i].space, space))
            total += (uint64_t)memTab[i].size + memTab[i].alignment;
    return total > DSKT2_MAX_SCRATCH_SIZE ? DSKT2_MAX_SCRATCH_SIZE : (uint32_t)total;
}

// d->next must be at the area's base on entry, since the trials measure from there and the chosen
// order is replayed from d->next. Example from an aligned base: 6 bytes aligned to 4, then 8 bytes
// aligned to 8, use 16 bytes; the other way round they use 14, which equals the sum of the sizes.
int32_t _DSKT2_placeCandidates(DSKT2_ScratchBufferDesc* d, IALG_MemRec* memTab, const int32_t* cand, int32_t n,
                               uint32_t best) {
    int32_t bestAllOrder[DSKT2_MAX_SCRATCH_CANDIDATES], bestPartOrder[DSKT2_MAX_SCRATCH_CANDIDATES];
    uint32_t bestAll = 0, bestPart = 0, bestPartUsed = 0;
    DSKT2_OrderGen gen;
    _DSKT2_orderInit(&gen, n);
    n = gen.n;
    for (const int32_t* order = _DSKT2_orderNext(&gen); order != nullptr; order = _DSKT2_orderNext(&gen)) {
        uint32_t used = 0;
        int32_t placed = trial(d, memTab, cand, n, order, &used);
        if (placed == 0) continue;
        if (placed == n) {
            if (bestAll == 0 || used < bestAll) {
                bestAll = used;
                std::memcpy(bestAllOrder, order, (size_t)n * sizeof(int32_t));
            }
        } else {
            uint32_t bytes = 0;
            for (int32_t i = 0; i < n; i++)
                if (memTab[cand[i]].base != nullptr) bytes += memTab[cand[i]].size;
            // Among orders that leave a record out, more placed bytes win; with equal bytes, the
            // order that uses no more space wins.
            if (bytes > bestPart || (bytes == bestPart && used <= bestPartUsed)) {
                bestPart = bytes;
                bestPartUsed = used;
                std::memcpy(bestPartOrder, order, (size_t)n * sizeof(int32_t));
            }
        }
        // Using exactly the sum of the sizes means no padding, so no later order can be better.
        if (bestAll == best) break;
    }
    const int32_t* chosen = bestAll != 0 ? bestAllOrder : bestPart != 0 ? bestPartOrder : nullptr;
    // The bases still show the last trial, which need not be the chosen order, so they are cleared
    // before the replay on the real area.
    for (int32_t i = 0; i < n; i++) memTab[cand[i]].base = nullptr;
    if (chosen == nullptr) return 0;
    int32_t placed = 0;
    for (int32_t i = 0; i < n; i++)
        if (_DSKT2_useSharedScratch(d, &memTab[cand[chosen[i]]])) placed++;
    return placed;
}

// For each kind, makes the group's area if there is none and lays the candidates out in it.
// Nothing is returned: after a layout, a null base marks a candidate that found no place.
void _DSKT2_initializeAndUseSharedScratch(int32_t group, IALG_MemRec* memTab, int32_t numRecs) {
    FC_ASSERT(&_DSKT2_trace, _DSKT2_isGroup(group));
    if (!_DSKT2_isGroup(group)) return;
    Thalos_IHeap* moduleHeap = _DSKT2_heapTable[DSKT2_HEAP_MODULE];
    const uint32_t workSize = DSKT2_MAX_SCRATCH_CANDIDATES * sizeof(int32_t);
    auto* cand = static_cast<int32_t*>(_DSKT2_alloc(moduleHeap, workSize, 0));
    if (cand == nullptr) return;
    for (int kind = 0; kind < DSKT2_NUM_SHAREDHEAPS; kind++) {
        IALG_MemSpace space = kKindSpace[kind];
        // With one heap behind both spaces, the first pass has already handled the SARAM records;
        // a second pass would place them again in another area.
        if (kind == 1 && same_heap(IALG_SARAM, IALG_DARAM0)) continue;
        DSKT2_ScratchBufferDesc* d = &_DSKT2_scratchDescTbl[kind][group];
        uint32_t best = 0, worst = 0;
        int32_t n = 0;
        _DSKT2_getScratchRequestInfo(space, memTab, numRecs, &best, &worst, cand, &n);
        bool allocatedHere = false;
        // The size is chosen only while there is no area. A live area keeps its size because other
        // instances may hold addresses in it, so a larger request may be placed only in part.
        if (d->base == nullptr) d->size = worst > d->configSize ? worst : d->configSize;
        if (d->size != 0 && d->base == nullptr && worst != 0) {
            uint32_t needed = d->size;
            uint32_t largest = _DSKT2_largestFree(_DSKT2_heapOf(space));
            // A smaller area than needed is accepted, as the order search can still place some of
            // the records.
            if (largest < d->size) d->size = largest;
            if (d->size == 0) {
                TR(FC_CAT_4, "[+4] _DSKT2_initializeAndUseSharedScratch> could not allocate scratch heap in %s for group %d. Size needed: 0x%x, largest blocksize available: 0x%x",
                   kind == 0 ? "DARAM" : "SARAM0", (int)group, (unsigned)needed, (unsigned)largest);
                continue;
            }
            void* area = _DSKT2_alloc(_DSKT2_heapOf(space), d->size, 0);
            if (area == nullptr) continue;
            d->base = d->next = area;
            allocatedHere = true;
        }
        // Instances of a group overlay each other, so each layout starts at the base, whatever an
        // earlier one took.
        d->next = d->base;
        if (d->size == 0 || d->base == nullptr || worst == 0) continue;
        int32_t placed = _DSKT2_placeCandidates(d, memTab, cand, n, best);
        // Only an area made in this pass is given back; an older one may be in use by other
        // instances.
        if (placed == 0 && allocatedHere) {
            _DSKT2_free(_DSKT2_heapOf(space), d->base, d->size);
            d->size = 0;
            d->base = d->next = nullptr;
        }
    }
    _DSKT2_free(moduleHeap, cand, workSize);
}

// Tries the record's own kind first and the other kind second. The next address is not reset, so
// the record goes behind what the last layout placed.
bool _DSKT2_allocateFromSharedScratch(int32_t group, IALG_MemRec* rec) {
    FC_ASSERT(&_DSKT2_trace, _DSKT2_isGroup(group));
    if (!_DSKT2_isGroup(group)) return false;
    bool daram = rec->space == IALG_DARAM0 || rec->space == IALG_DARAM1 || rec->space == IALG_DARAM2;
    int first = daram ? 0 : 1;
    return _DSKT2_useSharedScratch(&_DSKT2_scratchDescTbl[first][group], rec) ||
           _DSKT2_useSharedScratch(&_DSKT2_scratchDescTbl[1 - first][group], rec);
}

// The end address is outside: an area of 0x100 bytes at 0x8000 covers 0x8000 to 0x80FF.
bool _DSKT2_isSharedScratchAddr(int32_t group, const void* p) {
    if (!_DSKT2_isGroup(group) || !_DSKT2_initialized) return false;
    for (int kind = 0; kind < DSKT2_NUM_SHAREDHEAPS; kind++) {
        const DSKT2_ScratchBufferDesc& d = _DSKT2_scratchDescTbl[kind][group];
        if (d.base != nullptr && addr(p) >= addr(d.base) && addr(p) < addr(d.base) + d.size) return true;
    }
    return false;
}

// DSKT2_allocScratch calls this with the gate already entered, so the gate must allow nested entry
// by its holder.
void _DSKT2_incrScratchReferenceCount(int32_t group) {
    FC_ASSERT(&_DSKT2_trace, _DSKT2_isGroup(group));
    if (!_DSKT2_isGroup(group)) return;
    intptr_t key = _DSKT2_enterGate();
    _DSKT2_scratchShareRefCount[group]++;
    _DSKT2_leaveGate(key);
}

void _DSKT2_decrScratchReferenceCount(int32_t group) {
    FC_ASSERT(&_DSKT2_trace, _DSKT2_isGroup(group));
    if (!_DSKT2_isGroup(group)) return;
    intptr_t key = _DSKT2_enterGate();
    _DSKT2_scratchShareRefCount[group]--;
    FC_ASSERT(&_DSKT2_trace, _DSKT2_scratchShareRefCount[group] >= 0);
    _DSKT2_leaveGate(key);
}

// One count covers both kinds, so both areas go when it falls below 1. Only the base is cleared: a
// null base makes the next layout choose the size again.
void _DSKT2_exitScratch(int32_t group) {
    if (!_DSKT2_isGroup(group) || _DSKT2_scratchShareRefCount[group] >= 1) return;
    for (int kind = 0; kind < DSKT2_NUM_SHAREDHEAPS; kind++) {
        DSKT2_ScratchBufferDesc& d = _DSKT2_scratchDescTbl[kind][group];
        if (d.size != 0 && d.base != nullptr) {
            _DSKT2_free(_DSKT2_heapOf(kKindSpace[kind]), d.base, d.size);
            d.base = nullptr;
        }
    }
}

// Finds the instance's record with the highest base in the area and returns the offset of its end,
// padding included. Records at offset 0 with 40 bytes and offset 48 with 20 bytes give 68. An
// unknown instance gives 0.
uint32_t _DSKT2_getScratchUsed(IALG_Handle alg, int32_t group, int32_t kind) {
    if (!_DSKT2_isGroup(group) || kind < 0 || kind >= DSKT2_NUM_SHAREDHEAPS) return 0;
    intptr_t key = _DSKT2_enterGate();
    DSKT2_MemTabNode* node = _DSKT2_findNode(alg);
    const DSKT2_ScratchBufferDesc& d = _DSKT2_scratchDescTbl[kind][group];
    uint32_t used = 0;
    if (node != nullptr && d.base != nullptr) {
        const IALG_MemRec* top = nullptr;
        for (int32_t i = 0; i < node->numRecs; i++) {
            const IALG_MemRec& r = node->memTab[i];
            if (addr(r.base) >= addr(d.base) && addr(r.base) < addr(d.base) + d.size &&
                (top == nullptr || addr(r.base) > addr(top->base)))
                top = &r;
        }
        if (top != nullptr) used = (uint32_t)(addr(top->base) + top->size - addr(d.base));
    }
    _DSKT2_leaveGate(key);
    return used;
}

// Uses a single area for the call: DARAM if some scratch record belongs there, else SARAM. Without
// scratch records there is nothing to place, and the call succeeds.
bool DSKT2_allocScratch(IALG_Handle alg, int32_t group, IALG_MemRec* memTab, int32_t numRecs) {
    if (!_DSKT2_isGroup(group) || !_DSKT2_initialized || memTab == nullptr) return false;
    int kind = -1;
    for (int k = 0; k < DSKT2_NUM_SHAREDHEAPS && kind < 0; k++)
        for (int32_t i = 0; i < numRecs; i++)
            if (memTab[i].attrs == IALG_SCRATCH && same_heap(memTab[i].space, kKindSpace[k])) {
                kind = k;
                break;
            }
    if (kind < 0) return true;
    // A record of size 0 gets no memory, so its alignment must not enlarge the request either.
    for (int32_t i = 0; i < numRecs; i++)
        if (memTab[i].size == 0) memTab[i].alignment = 0;

    intptr_t key = _DSKT2_enterGate();
    // One request for the total, alignments included, makes the area if the group has none. The
    // base it receives is not used; the real records are placed below.
    IALG_MemRec need = {_DSKT2_getReqScratchSize(kKindSpace[kind], memTab, numRecs), 0, kKindSpace[kind],
                        IALG_SCRATCH, nullptr};
    _DSKT2_initializeAndUseSharedScratch(group, &need, 1);
    DSKT2_ScratchBufferDesc* d = &_DSKT2_scratchDescTbl[kind][group];
    uint32_t used = alg != nullptr ? _DSKT2_getScratchUsed(alg, group, kind) : 0;
    // Starts behind the instance's own records so that the extra ones do not overlap them; without
    // an instance they start at the base.
    d->next = reinterpret_cast<void*>(addr(d->base) + used);
    bool ok = true;
    int32_t placed = 0;
    for (int32_t i = 0; i < numRecs && ok; i++) {
        if (memTab[i].size == 0 || memTab[i].attrs != IALG_SCRATCH) continue;
        if (_DSKT2_useSharedScratch(d, &memTab[i])) placed++;
        else ok = false;
    }
    if (ok) {
        // One count for each record, because DSKT2_freeScratch drops one for each block. Records
        // of size 0 are not counted, and their release is ignored there.
        for (int32_t i = 0; i < placed; i++) _DSKT2_incrScratchReferenceCount(group);
    } else {
        // An area that this call made and nobody uses is given back.
        _DSKT2_exitScratch(group);
    }
    _DSKT2_leaveGate(key);
    return ok;
}

// The whole block must lie within one area, otherwise nothing happens. The first match ends the
// search, so a block drops one count, and the areas are freed with the last one.
void DSKT2_freeScratch(int32_t group, void* p, uint32_t size) {
    if (!_DSKT2_isGroup(group) || size == 0 || !_DSKT2_initialized) return;
    intptr_t key = _DSKT2_enterGate();
    for (int kind = 0; kind < DSKT2_NUM_SHAREDHEAPS; kind++) {
        const DSKT2_ScratchBufferDesc& d = _DSKT2_scratchDescTbl[kind][group];
        if (d.base != nullptr && addr(p) >= addr(d.base) && addr(p) + size <= addr(d.base) + d.size) {
            _DSKT2_decrScratchReferenceCount(group);
            _DSKT2_exitScratch(group);
            break;
        }
    }
    _DSKT2_leaveGate(key);
}

} // extern "C"
