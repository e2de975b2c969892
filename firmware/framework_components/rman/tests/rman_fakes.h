// Resource managers and an algorithm's resource interface for the resource
// manager's tests. Every call into them checks that it runs inside RMAN's
// gate (a nested enter by the holder returns 1).
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_alg.h"
#include "rman_priv.h"

namespace rfake {

// Fake managers and a fake codec that record what RMAN does with them. The interface tables hold
// plain function pointers without a context, so the functions reach their objects through static
// slots that bind() fills; binding has to come before a call through the table. Violations of the
// gate rule are counted here instead of failing on the spot, and the test compares the count with
// 0 at its end. The count and the held() set outlive a test body, so reset() clears both.
inline int& outside_gate() {
    static int n = 0;
    return n;
}
inline void check_gate() {
    Thalos_KeyedGate* g = _RMAN_gate();
    // RMAN has no gate while it is not initialised, so a manager call at that time counts as
    // outside.
    if (g == nullptr) {
        outside_gate()++;
        return;
    }
    // The probe leaves again with the key it got, so the gate's nesting is the same before and
    // after.
    intptr_t k = Thalos_GateEnter(&g->gate);
    Thalos_GateLeave(&g->gate, k);
    if (k != 1) outside_gate()++;
}

// Handles given out and not yet given back, by any manager.
inline std::set<IRES_Handle>& held() {
    static std::set<IRES_Handle> s;
    return s;
}

// A test sets the results before it calls RMAN and reads the counters afterwards. The handles
// given out are addresses inside this object, so it must outlive them.
struct Mgr {
    std::string name;
    IRES_ProtocolRevision rev{1, 0, 0};
    IRES_Status initResult = IRES_OK, exitResult = IRES_OK, getResult = IRES_OK;
    int inits = 0, exits = 0, gets = 0, frees = 0;
    IRES_Obj handles[64] = {};
    IRESMAN_Fxns fxns{};
};

constexpr int kMaxMgrs = 16;
// The slots do not own their managers, and the index is not checked: it must stay below kMaxMgrs.
inline Mgr*& mgr(int i) {
    static Mgr* m[kMaxMgrs];
    return m[i];
}

// Each N instantiates its own set of functions, which is how one manager's table differs from
// another's.
template <int N>
struct Tramp {
    static const char* name() { return mgr(N)->name.c_str(); }
    static IRES_ProtocolRevision* rev() { return &mgr(N)->rev; }
    static IRES_Status init(IRESMAN_Params*) {
        check_gate();
        mgr(N)->inits++;
        return mgr(N)->initResult;
    }
    static IRES_Status exit() {
        check_gate();
        mgr(N)->exits++;
        return mgr(N)->exitResult;
    }
    static IRES_Handle get(IALG_Handle, IRES_ProtocolArgs*, int32_t, IRES_Status* st) {
        check_gate();
        Mgr* m = mgr(N);
        *st = m->getResult;
        // A refused request changes neither gets nor held(), so gets counts grants alone.
        if (m->getResult != IRES_OK) return nullptr;
        // Handles repeat after 64 grants: the 65th is handle 0 again, and held() would count it
        // once if the first were still out.
        IRES_Handle h = &m->handles[m->gets++ % 64];
        held().insert(h);
        return h;
    }
    static IRES_Status free(IALG_Handle, IRES_Handle h, IRES_ProtocolArgs*, int32_t) {
        check_gate();
        mgr(N)->frees++;
        held().erase(h);
        return IRES_OK;
    }
};

// Binding another manager to the same N redirects the functions of the earlier table to it as
// well.
template <int N>
void bind(Mgr& m, const char* name, IRES_ProtocolRevision rev = {1, 0, 0}) {
    m.name = name;
    m.rev = rev;
    mgr(N) = &m;
    m.fxns = {Tramp<N>::name, Tramp<N>::rev, Tramp<N>::init, Tramp<N>::exit, Tramp<N>::get, Tramp<N>::free};
}

// The algorithm's side: the descriptors it declares, and what it holds.
struct Desc {
    const char* protocol;
    IRES_ProtocolRevision* revision;
};
struct Codec {
    std::vector<Desc> descs;
    IRES_Status initResult = IRES_OK, deinitResult = IRES_OK;
    std::map<IALG_Handle, std::vector<IRES_Handle>> holding;   // per instance; a new grant replaces it
    IRES_YieldFxn yieldFxn = nullptr;
    IRES_YieldArgs yieldArgs = nullptr;
    IRES_ProtocolArgs args{sizeof(IRES_ProtocolArgs), IRES_PERSISTENT};
    IRES_Fxns fxns{};
};
inline Codec*& codec() {
    static Codec* c;
    return c;
}

inline IRES_Status get_descs(IALG_Handle alg, IRES_ResourceDescriptor* d) {
    Codec* c = codec();
    // Looking up an unknown instance creates an empty entry, so its descriptors come back with
    // null handles.
    const auto& holding = c->holding[alg];
    for (size_t i = 0; i < c->descs.size(); i++) {
        d[i].protocolName = c->descs[i].protocol;
        d[i].revision = c->descs[i].revision;
        d[i].protocolArgs = &c->args;
        d[i].handle = i < holding.size() ? holding[i] : nullptr;
    }
    return IRES_OK;
}
inline int32_t num_descs(IALG_Handle) { return (int32_t)codec()->descs.size(); }
inline IRES_Status init_res(IALG_Handle alg, IRES_ResourceDescriptor* d, IRES_YieldFxn y, IRES_YieldArgs a) {
    check_gate();
    Codec* c = codec();
    c->yieldFxn = y;
    c->yieldArgs = a;
    // A failing init leaves the instance's earlier handles on record.
    if (c->initResult == IRES_OK) {
        auto& holding = c->holding[alg];
        holding.clear();
        for (size_t i = 0; i < c->descs.size(); i++) holding.push_back(d[i].handle);
    }
    return c->initResult;
}
inline IRES_Status deinit_res(IALG_Handle, IRES_ResourceDescriptor*) { return codec()->deinitResult; }
inline IRES_Status activate_all(IALG_Handle) { return IRES_OK; }

inline void bind(Codec& c) {
    codec() = &c;
    c.fxns = {&c, get_descs, num_descs, init_res, nullptr, deinit_res, nullptr, activate_all, nullptr, activate_all};
}

inline void reset() {
    outside_gate() = 0;
    held().clear();
}

} // namespace rfake
