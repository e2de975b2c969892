// A scriptable algorithm for the instance manager's tests: its memory
// records come from the creation parameters, it logs activation and
// deactivation, and checks that the memory it is given is zero-filled.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dskt2_priv.h"
#include "fcsettings.h"
#include "fw_test.h"
#include "iresman_nullres.h"
#include "rman.h"
#include "thalos.h"
#include "thalos_board.h"

namespace fake {

// What one instance asks for.
struct AlgDesc {
    std::string name = "A";
    std::vector<IALG_MemRec> recs;   // base ignored
    int32_t initStatus = IALG_EOK;
    int32_t reportRecs = -1;          // algAlloc's result when >= 0, else recs.size()
    bool zeroed = true;               // set by algInit: every private block was zero-filled
    uint8_t scratchMark = 0;          // algInit writes it into its first scratch record, when not 0
    uint8_t scratchSeen = 0;          // first byte of that record when algInit ran
};

struct Params {
    IALG_Params base;
    AlgDesc* desc;
};

// The instance object at the base of record 0.
struct Obj {
    IALG_Obj alg;
    AlgDesc* desc;
};

inline std::vector<std::string>& log() {
    static std::vector<std::string> l;
    return l;
}
inline int32_t& numAlloc() {
    static int32_t n = 0;
    return n;
}
// Called in every algorithm function (the concurrency test yields there).
inline void (*&callHook())() {
    static void (*h)() = nullptr;
    return h;
}
inline void hook() {
    if (callHook()) callHook()();
}

inline int32_t alg_num_alloc() { hook(); return numAlloc(); }

inline int32_t alg_alloc(const IALG_Params* p, IALG_Fxns**, IALG_MemRec* memTab) {
    hook();
    AlgDesc* s = reinterpret_cast<const Params*>(p)->desc;
    for (size_t i = 0; i < s->recs.size(); i++) {
        memTab[i] = s->recs[i];
        memTab[i].base = nullptr;
    }
    return s->reportRecs >= 0 ? s->reportRecs : (int32_t)s->recs.size();
}

inline int32_t alg_init(IALG_Handle alg, const IALG_MemRec* memTab, IALG_Handle, const IALG_Params* p) {
    hook();
    AlgDesc* s = reinterpret_cast<const Params*>(p)->desc;
    s->zeroed = true;
    bool marked = false;
    for (size_t i = 0; i < s->recs.size(); i++) {
        const auto* b = static_cast<const uint8_t*>(memTab[i].base);
        if (memTab[i].attrs == IALG_SCRATCH && !marked) {
            s->scratchSeen = b[0];
            if (s->scratchMark) std::memset(const_cast<uint8_t*>(b), s->scratchMark, memTab[i].size);
            marked = true;
            continue;
        }
        // Record 0's first word is the function table.
        for (uint32_t k = i == 0 ? sizeof(void*) : 0; k < memTab[i].size; k++)
            if (b[k] != 0) s->zeroed = false;
    }
    reinterpret_cast<Obj*>(alg)->desc = s;
    return s->initStatus;
}

inline void alg_activate(IALG_Handle a) { log().push_back("act " + reinterpret_cast<Obj*>(a)->desc->name); }
inline void alg_deactivate(IALG_Handle a) { log().push_back("deact " + reinterpret_cast<Obj*>(a)->desc->name); }

inline IALG_Fxns fxns(bool withNumAlloc = true) {
    IALG_Fxns f{};
    f.implementationId = &f;
    f.algActivate = alg_activate;
    f.algAlloc = alg_alloc;
    f.algDeactivate = alg_deactivate;
    f.algInit = alg_init;
    f.algNumAlloc = withNumAlloc ? alg_num_alloc : nullptr;
    return f;
}

inline IALG_MemRec rec(uint32_t size, uint32_t align, IALG_MemSpace space, IALG_MemAttrs attrs) {
    return IALG_MemRec{size, align, space, attrs, nullptr};
}

// Record 0 of every description: the instance object.
inline IALG_MemRec obj_rec() { return rec(64, 8, IALG_EXTERNAL, IALG_PERSIST); }

// Creates an instance of s in group g with the given function table.
inline IALG_Handle create(int32_t g, AlgDesc& s, IALG_Fxns* f, DSKT2_AlgAttrs* attrs = nullptr) {
    numAlloc() = (int32_t)s.recs.size();
    Params p{{sizeof(Params)}, &s};
    return DSKT2_createAlg3(g, f, nullptr, &p.base, attrs);
}

// Every module of the framework components as after a new boot.
inline void reset_modules() {
    DSKT2_reset();
    _DSKT2_setHeapTableForTest(nullptr);
    _DSKT2_kernelCallHook = nullptr;
    OsalSupport_reset();
    RMAN_reset();
    IRESMAN_NULLRES_reset();
    FCSettings_reset();
    thalos::refuse_keyed_creations(0, 0);
    log().clear();
    callHook() = nullptr;
}

// Runs body in a task of a fresh board; fails the test when the processor
// halted first.
inline void on_board(const std::function<void()>& body) {
    reset_modules();
    fwtest::Board b;
    bool done = b.run(body);
    EXPECT_TRUE(done) << b.status().reason << "\n" << b.console();
}

inline Thalos_HeapStats stats(Thalos_IHeap* h) {
    Thalos_HeapStats st;
    Thalos_MemGetStats(h, &st);
    return st;
}
inline bool same(const Thalos_HeapStats& a, const Thalos_HeapStats& b) {
    return a.totalFreeSize == b.totalFreeSize && a.largestFreeSize == b.largestFreeSize;
}

inline uintptr_t u(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The area of group g and kind k, as [base, base + size), or {0, 0}.
inline std::pair<uintptr_t, uintptr_t> area(int32_t g, int k = 0) {
    if (!_DSKT2_isGroup(g) || !_DSKT2_initialized) return {0, 0};
    const DSKT2_ScratchBufferDesc& d = _DSKT2_scratchDescTbl[k][g];
    if (!d.base) return {0, 0};
    return {u(d.base), u(d.base) + d.size};
}

// The area of group g that holds p, or {0, 0}.
inline std::pair<uintptr_t, uintptr_t> area_of(int32_t g, const void* p) {
    for (int k = 0; k < DSKT2_NUM_SHAREDHEAPS; k++) {
        auto a = area(g, k);
        if (a.first && u(p) >= a.first && u(p) < a.second) return a;
    }
    return {0, 0};
}
inline bool in_area(int32_t g, const void* p) { return area_of(g, p).first != 0; }

inline bool no_area_left() {
    for (int g = 0; g < DSKT2_NUM_SCRATCH_GROUPS; g++)
        for (int k = 0; k < DSKT2_NUM_SHAREDHEAPS; k++)
            if (area(g, k).first) return false;
    return true;
}

// A live instance as the checks see it.
struct Live {
    IALG_Handle alg;
    int32_t group;
    std::vector<IALG_MemRec> asked;   // what its description asked for
};

// Checks the placement invariants over every live instance: bases aligned;
// records rewritten consistently with what was asked; a record left as
// scratch lies in its group's area; no two blocks overlap except scratch
// records of different instances of one group inside that group's area;
// private blocks lie in the heap buffer of the space they were rewritten to
// (when `owner` maps a heap to its buffer).
inline void check_placements(const std::vector<Live>& live,
                             const std::function<std::pair<uintptr_t, uintptr_t>(Thalos_IHeap*)>& owner = {}) {
    struct Block {
        uintptr_t lo, hi;
        size_t inst;
        bool shared;
        int32_t group;
    };
    std::vector<Block> blocks;
    for (size_t n = 0; n < live.size(); n++) {
        const Live& l = live[n];
        std::vector<IALG_MemRec> got(l.asked.size());
        ASSERT_EQ(DSKT2_getMemRecs(l.alg, got.data(), (int32_t)got.size()), (int32_t)got.size());
        for (size_t i = 0; i < got.size(); i++) {
            const IALG_MemRec& r = got[i];
            const IALG_MemRec& a = l.asked[i];
            SCOPED_TRACE(::testing::Message() << "instance " << n << " record " << i);
            ASSERT_NE(r.base, nullptr);
            EXPECT_EQ(r.size, a.size);
            if (a.alignment > 1) {
                EXPECT_EQ(u(r.base) % a.alignment, 0u);
            }
            bool shared = r.attrs == IALG_SCRATCH && !IALG_ISEXTERNAL(r.space) && in_area(l.group, r.base);
            if (a.attrs != IALG_SCRATCH) {
                EXPECT_EQ(r.attrs, a.attrs);
            } else if (!shared) {
                EXPECT_EQ(r.attrs, IALG_PERSIST) << "a scratch record with private memory";
            }
            if (shared) {
                EXPECT_EQ(r.space, a.space);
                EXPECT_LE(u(r.base) + r.size, area_of(l.group, r.base).second);
            } else if (owner) {
                auto buf = owner(_DSKT2_heapOf(r.space));
                if (buf.first != 0) {
                    EXPECT_GE(u(r.base), buf.first) << _DSKT2_spaceName(r.space);
                    EXPECT_LE(u(r.base) + r.size, buf.second) << _DSKT2_spaceName(r.space);
                }
            }
            blocks.push_back({u(r.base), u(r.base) + r.size, n, shared, l.group});
        }
    }
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.lo < b.lo; });
    for (size_t i = 0; i < blocks.size(); i++)
        for (size_t j = i + 1; j < blocks.size() && blocks[j].lo < blocks[i].hi; j++) {
            const Block &a = blocks[i], &b = blocks[j];
            bool allowed = a.shared && b.shared && a.group == b.group && a.inst != b.inst;
            EXPECT_TRUE(allowed) << "blocks of instances " << a.inst << " and " << b.inst << " overlap";
        }
}

} // namespace fake
