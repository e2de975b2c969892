// What the manager's tests share: a framework made as the front end makes
// it (HAL manager, context, connection, algorithms) on a test board, the
// default heap's free bytes, and entry sets that note their calls into a
// test log and otherwise forward to the stand-in families.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cam3a_fw_handle.h"
#include "cam3a_stub_alg.h"
#include "fw_test.h"
#include "thalos.h"
#include "vkmm_osal_trace.h"

namespace mgr_test {

// Trace lines on for the 3A group.
inline void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x20);
}

inline size_t heap_free() {
    Thalos_HeapStats st{};
    Thalos_MemGetStats(Thalos_HeapDefault(), &st);
    return st.totalFreeSize;
}

// A framework as the front end builds one; `algorithms` false stops after
// the connection.
// Without a hook of the test's own, the exposure family is the stand-in
// one (whose instance the tests read) unless `stubExposure` is false, and
// the white-balance and focus families are the stand-in ones.
struct Framework {
    Cam3AFwHandle h{};
    Cam3AManagerContext* m = nullptr;
    bool stubExposure = true;
    bool stubFocus = false;
    bool stubBalance = false;
    bool realBalance = false;  // the white-balance plug-in itself
    ~Framework() {
        if (stubFocus) cam3a_connect_hook.focus = nullptr;
        if (stubBalance) cam3a_connect_hook.balance = nullptr;
    }
    bool make(const char* name, bool algorithms = true) {
        if (!cam3a_connect_hook.focus) {
            cam3a_connect_hook.focus = &STUB_AF_ENTRIES;
            stubFocus = true;
        }
        if (!cam3a_connect_hook.balance && !realBalance) {
            cam3a_connect_hook.balance = &STUB_AWB_ENTRIES;
            stubBalance = true;
        }
        h.hal = hai_manager_create();
        if (!h.hal) return false;
        h.manager = m = mng_create_framework(h.hal, name);
        if (!m) return false;
        bool own = stubExposure && !cam3a_connect_hook.exposure;
        if (own) cam3a_connect_hook.exposure = &STUB_AE_ENTRIES;
        int32_t r = mng_connect_algorithms(m);
        if (own) cam3a_connect_hook.exposure = nullptr;
        if (r) return false;
        return !algorithms || mng_create_algorithms(m) == 0;
    }
    void release() {
        cam3a_free_resources(&h, CAM3A_RES_ALGORITHMS | CAM3A_RES_CONNECTED | CAM3A_RES_CONTEXT);
        m = nullptr;
    }
    StubAeInstance* ae() { return static_cast<StubAeInstance*>(m->exposure.plugin.handle); }
    StubAwbInstance* awb() { return static_cast<StubAwbInstance*>(m->balance.plugin.handle); }
    StubAfInstance* af() { return static_cast<StubAfInstance*>(m->focus.plugin.handle); }
};

// The test log of the noting entry sets.
inline std::vector<std::string>& log() {
    static std::vector<std::string> l;
    return l;
}
// What each noting delete returns.
inline int32_t& delete_result() {
    static int32_t r = 0;
    return r;
}
inline bool& fail_scene_create() {
    static bool f = false;
    return f;
}
// A focus create that fails after it made and freed its instance, leaving
// the freed address in the handle.
inline bool& fail_focus_create() {
    static bool f = false;
    return f;
}
inline Cam3AManagerContext*& watched() {
    static Cam3AManagerContext* m = nullptr;
    return m;
}

inline int32_t ae_create(void** h, const Cam3ASysServers* s) {
    Cam3AManagerContext* m = watched();
    log().push_back(std::string("create exposure") + (m && m->tuning ? " after tuning" : "") +
                    (m && m->exposure.config.mainsFrequency == 2 ? " defaults" : ""));
    return stub_ae_create(h, s);
}
inline int32_t ae_delete(void* h) {
    log().push_back("delete exposure");
    stub_ae_delete(h);
    return delete_result();
}
inline int32_t awb_create(void** h, const Cam3ASysServers* s) {
    log().push_back("create balance");
    return stub_awb_create(h, s);
}
inline int32_t awb_control(void* h, Cam3ABalanceConfig* c) {
    log().push_back("control balance");
    return stub_awb_control(h, c);
}
inline int32_t awb_delete(void* h) {
    log().push_back("delete balance");
    stub_awb_delete(h);
    return delete_result();
}
inline int32_t af_create(void** h, AffwCreateInput* in) {
    Cam3AManagerContext* m = watched();
    bool four = m && in->lensHal == m->hal && in->servers == &m->focus.servers && in->config == &m->focus.config &&
                in->h3a == &m->focus.h3a;
    log().push_back(std::string("create focus") + (four ? " with its four pointers" : ""));
    int32_t r = stub_af_create(h, in);
    if (r == 0 && fail_focus_create()) {
        stub_af_delete(*h);
        return 1;
    }
    return r;
}
inline int32_t af_delete(void* h) {
    log().push_back("delete focus");
    stub_af_delete(h);
    return delete_result();
}
inline int32_t eff_create(Cam3AEffectsInstance** h, const Cam3ASysServers* s) {
    log().push_back("create effects");
    return effects_create(h, s);
}
inline int32_t eff_delete(Cam3AEffectsInstance* h) {
    log().push_back("delete effects");
    effects_delete(h);
    return delete_result();
}
inline int32_t scn_create(Cam3ASceneInstance** h, const Cam3ASysServers* s) {
    log().push_back("create scenes");
    if (fail_scene_create()) return 1;
    return scenes_create(h, s);
}
inline int32_t scn_delete(Cam3ASceneInstance* h) {
    log().push_back("delete scenes");
    scenes_delete(h);
    return delete_result();
}

// Installs the noting sets into the connect hook for the life of the object.
struct NotingHook {
    Cam3AExposureEntries ae = STUB_AE_ENTRIES;
    Cam3ABalanceEntries awb = STUB_AWB_ENTRIES;
    Cam3AFocusEntries af = STUB_AF_ENTRIES;
    Cam3AEffectsEntries eff = CAM3A_EFFECTS_ENTRIES;
    Cam3ASceneEntries scn = CAM3A_SCENE_ENTRIES;
    NotingHook() {
        log().clear();
        delete_result() = 0;
        fail_scene_create() = false;
        fail_focus_create() = false;
        watched() = nullptr;
        ae.create = ae_create;
        ae.del = ae_delete;
        awb.create = awb_create;
        awb.control = awb_control;
        awb.del = awb_delete;
        af.create = af_create;
        af.del = af_delete;
        eff.create = eff_create;
        eff.del = eff_delete;
        scn.create = scn_create;
        scn.del = scn_delete;
        cam3a_connect_hook = {&ae, &awb, &af, &eff, &scn};
    }
    ~NotingHook() { cam3a_connect_hook = {}; }
};

}  // namespace mgr_test
