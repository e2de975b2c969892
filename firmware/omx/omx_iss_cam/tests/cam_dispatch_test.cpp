// The component's four entries over the manager and the camera's plug-in:
// the dispatch cases (unknown indexes, read-only rows, ports, sizes and
// versions, a busy manager, refusals at commit, a manager that has gone),
// the change counters a set raises and a get does not, the derived
// setters' choice and refusal, and hostile structures for every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cam_manager_fixture.h"
#include "fake_platform.h"
#include "thalos.h"

using namespace camtest;

namespace {

// A heap that refuses one chosen request (counted from 1; 0: none).
struct CountdownHeap {
    struct Iface {
        Thalos_IHeap heap;
        CountdownHeap* self;
    } iface;
    std::vector<uint8_t> storage = std::vector<uint8_t>(1 << 18);
    Thalos_IHeap* inner = nullptr;
    int requests = 0, fail_at = 0;
    CountdownHeap() {
        iface.self = this;
        iface.heap.alloc = [](Thalos_IHeap* h, size_t n, size_t align) -> void* {
            CountdownHeap* self = reinterpret_cast<Iface*>(h)->self;
            if (++self->requests == self->fail_at) return nullptr;
            if (!self->inner) self->inner = Thalos_HeapMemCreate(self->storage.data(), self->storage.size());
            return Thalos_MemAlloc(self->inner, n, align);
        };
        iface.heap.free = [](Thalos_IHeap* h, void* b, size_t n) {
            Thalos_MemFree(reinterpret_cast<Iface*>(h)->self->inner, b, n);
        };
        iface.heap.isBlocking = [](Thalos_IHeap*) { return false; };
        iface.heap.getStats = [](Thalos_IHeap* h, Thalos_HeapStats* s) {
            Thalos_MemGetStats(reinterpret_cast<Iface*>(h)->self->inner, s);
        };
    }
    void* handle() { return &iface.heap; }
};

std::vector<uint8_t> brightness(uint32_t v, uint32_t port = 0) {
    std::vector<uint8_t> s = structure(16);
    wr(s.data(), 8, port);
    wr(s.data(), 12, v);
    return s;
}

uint32_t stored_brightness(Camera& cam) {
    std::vector<uint8_t> g = structure(16);
    cam.get_config(0x07000015, g.data());
    return rd(g.data(), 12);
}

TEST(CamDispatch, Cases) {
    i2c_test::FwBoard b;
    Camera cam;
    CountdownHeap heap;
    struct Got {
        const char* what;
        uint32_t got, want;
    };
    std::vector<Got> got;
    b.run([&] {
        if (!cam.open(2, heap.handle())) return;
        auto add = [&](const char* what, uint32_t g, uint32_t w) { got.push_back({what, g, w}); };
        std::vector<uint8_t> s = structure(16);
        add("unknown parameter", cam.set_param(0x7F0000FF, s.data()), 0x8000101A);
        add("no transaction left open", cam.idle(), 1);
        add("unknown configuration get", cam.get_config(0x7F0000FF, s.data()), 0x8000101A);
        add("a configuration index is no parameter", cam.set_param(0x07000015, brightness(60).data()), 0x8000101A);
        // A read-only row: accepted, nothing changes.
        wr(s.data(), 8, 9);
        wr(s.data(), 12, 9);
        add("video init set", cam.set_param(0x01000004, s.data()), 0);
        add("no transaction left open", cam.idle(), 1);
        std::vector<uint8_t> g = structure(16);
        add("video init get", cam.get_param(0x01000004, g.data()), 0);
        add("nPorts", rd(g.data(), 8), 4);
        add("nStartPortNumber", rd(g.data(), 12), 1);
        // Port definitions: each port's row refuses another port; the last refusal answers.
        std::vector<uint8_t> pd = structure(96, 6);
        add("port definition, port 6", cam.set_param(0x02000001, pd.data()), 0x8000101B);
        pd = structure(92, 2, 96);
        add("port definition, nSize 92", cam.set_param(0x02000001, pd.data()), 0x80001005);
        pd = structure(96, 2);
        pd[5] = 0;
        add("port definition, version 1.0", cam.set_param(0x02000001, pd.data()), 0x8000100F);
        // A transaction held by another caller (a use case).
        add("held begin", MSP_control(cam.mgr, CONF_MNG_CMD_BEGIN, nullptr), 0);
        add("set while held", cam.set_config(0x07000015, brightness(60).data()), 0x80001010);
        add("set parameter while held", cam.set_param(0x05000004, structure(16, 5).data()), 0x80001010);
        add("the holder's transaction stays", MSP_control(cam.mgr, CONF_MNG_CMD_CANCEL, nullptr), 0);
        // A refused value: the old one stays.
        add("brightness 60", cam.set_config(0x07000015, brightness(60).data()), 0);
        add("brightness 101", cam.set_config(0x07000015, brightness(101).data()), 0x80001005);
        add("brightness after the refusal", stored_brightness(cam), 60);
        // Configurations are refused in Invalid; parameters are processed.
        cam.c.pvt.tBase.tCurState = OMX_StateInvalid;
        add("set config in Invalid", cam.set_config(0x07000015, brightness(70).data()), 0x80001018);
        add("get config in Invalid", cam.get_config(0x07000015, g.data()), 0x80001018);
        // (the read-only row answers: the set reached the table)
        add("set parameter in Invalid", cam.set_param(0x01000004, structure(16).data()), 0);
        cam.c.pvt.tBase.tCurState = OMX_StateLoaded;
        // A client's refusal at commit, whatever its status: bad parameter.
        for (MSP_ERROR_TYPE refusal : {2u, 513u, 0x10002u, 0x10003u, 0x7777u}) {
            cam.clients[1]->refuse = refusal;
            add("client refusal", cam.set_config(0x07000015, brightness(80).data()), 0x80001005);
            add("value after the refusal", stored_brightness(cam), 60);
            add("no transaction left open", cam.idle(), 1);
        }
        cam.clients[1]->refuse = 0;
        // The manager's own failures: no memory at begin or at commit.
        heap.fail_at = heap.requests + 1;
        add("no memory at begin", cam.set_config(0x07000015, brightness(90).data()), 0x80001001);
        heap.fail_at = heap.requests + 2;
        add("no memory at commit", cam.set_config(0x07000015, brightness(90).data()), 0x80001001);
        heap.fail_at = 0;
        add("value after the failures", stored_brightness(cam), 60);
        add("no transaction left open", cam.idle(), 1);
        // Null handle and structure.
        add("null structure", cam.set_config(0x07000015, nullptr), 0x80001005);
        add("null handle", OMX_CAM_GetParameter(nullptr, OMX_IndexParamVideoInit, g.data()), 0x80001005);
        // A manager that is closed answers nothing: a get is not a success.
        static_cast<MSP_COMPONENT_TYPE*>(cam.mgr)->close(cam.mgr);
        g = structure(16);
        add("get from a closed manager", cam.get_config(0x07000015, g.data()), 0x80001001);
        add("nothing read", rd(g.data(), 12), 0);
        add("set on a closed manager", cam.set_config(0x07000015, brightness(60).data()), 0x80001001);
        cam.close();
    });
    ASSERT_FALSE(got.empty()) << b.console();
    for (const Got& g : got) EXPECT_EQ(g.got, g.want) << g.what;
}

// ---- change counters and derived setters ------------------------------------------------

struct Calls {
    int port5 = 0, any = 0, brightness = 0, qfactor = 0;
    OMX_ERRORTYPE refuse = OMX_ErrorNone;
} g_calls;

OMX_ERRORTYPE rotate_port5(const OMX_CAM_SUB_PLUGIN*, uint8_t*) {
    ++g_calls.port5;
    return OMX_ErrorNone;
}
OMX_ERRORTYPE rotate_any(const OMX_CAM_SUB_PLUGIN*, uint8_t* root) {
    ++g_calls.any;
    CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(root + SYS_CONFIG_OFFSET + 0x10));
    return OMX_ErrorNone;
}
OMX_ERRORTYPE brightness_setter(const OMX_CAM_SUB_PLUGIN*, uint8_t*) {
    ++g_calls.brightness;
    return g_calls.refuse;
}
OMX_ERRORTYPE qfactor_setter(const OMX_CAM_SUB_PLUGIN*, uint8_t* root) {
    ++g_calls.qfactor;
    CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(root + SYS_CONFIG_OFFSET + 0xB4));
    return OMX_ErrorNone;
}
const OMX_CAM_DERIVED_ENTRY kConfigSetters[] = {{5, OMX_IndexConfigCommonRotate, rotate_port5},
                                                 {OMX_CAM_ANY_PORT, OMX_IndexConfigCommonRotate, rotate_any},
                                                 {OMX_CAM_ANY_PORT, OMX_IndexConfigCommonBrightness, brightness_setter},
                                                 {0, 0, nullptr}};
const OMX_CAM_DERIVED_ENTRY kParamSetters[] = {{OMX_CAM_ANY_PORT, OMX_IndexParamQFactor, qfactor_setter},
                                                {0, 0, nullptr}};

// Every header of the tree: tree offset -> counter.
std::map<uint32_t, uint32_t> counters(const uint8_t* tree) {
    std::map<uint32_t, uint32_t> m{{0, rd(tree, 0)}};
    for (auto [region, rows] : {std::pair{8u, config_rows()}, std::pair{3656u, param_rows()}}) {
        m[region] = rd(tree, region);
        for (const DocRow& r : rows) {
            const Place p = place_of(rows, region, r.index, r.port);
            m[p.node] = rd(tree, p.node);
            m[p.block] = rd(tree, p.block);
        }
    }
    for (const SYS_CONFIG_NODE_DESC& n : SYS_CONFIG_NODES) m[6052 + n.nOffset] = rd(tree, 6052 + n.nOffset);
    return m;
}

// The counters that differ between two trees, with the difference.
std::map<uint32_t, int64_t> raised(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::map<uint32_t, int64_t> d;
    const auto ca = counters(a.data()), cb = counters(b.data());
    for (auto& [off, v] : cb)
        if (v != ca.at(off)) d[off] = int64_t(v) - int64_t(ca.at(off));
    return d;
}

TEST(CamDispatch, ChangeCountersAndDerivedSetters) {
    i2c_test::FwBoard b;
    Camera cam;
    g_calls = Calls{};
    std::vector<std::vector<uint8_t>> trees;
    std::vector<uint32_t> r;
    std::vector<Calls> calls;
    std::vector<int> applies;
    b.run([&] {
        cam.tweak = [](CAM_SUPER_CFG_DESCRIPTOR& d) {
            d.aSub[CAM_SUB_CONFIG_DERIVED].pTable = kConfigSetters;
            d.aSub[CAM_SUB_PARAM_DERIVED].pTable = kParamSetters;
        };
        if (!cam.open(2)) return;
        auto snap = [&] {
            trees.push_back(cam.published_copy());
            calls.push_back(g_calls);
            applies.push_back(cam.clients[0]->applies);
        };
        snap();                                                             // 0: the default
        r.push_back(cam.set_config(0x07000015, brightness(60).data()));    // 1
        snap();
        r.push_back(cam.set_config(0x07000015, brightness(101).data()));   // 2: refused by the row
        snap();
        std::vector<uint8_t> g = structure(16);
        r.push_back(cam.get_config(0x07000015, g.data()));                 // 3: a get
        std::vector<uint8_t> rot = structure(16, 5);
        r.push_back(cam.get_config(0x0700000B, rot.data()));
        snap();
        std::vector<uint8_t> q = structure(16, 5);
        wr(q.data(), 12, 75);
        r.push_back(cam.set_param(0x05000004, q.data()));                  // 4: a parameter
        snap();
        wr(rot.data(), 12, 90);
        r.push_back(cam.set_config(0x0700000B, rot.data()));               // 5: port 5's own setter
        snap();
        wr(rot.data(), 8, 2);
        r.push_back(cam.set_config(0x0700000B, rot.data()));               // 6: port 2: the any-port setter
        snap();
        g_calls.refuse = OMX_ErrorUnsupportedSetting;
        r.push_back(cam.set_config(0x07000015, brightness(70).data()));    // 7: refused by its setter
        g_calls.refuse = OMX_ErrorNone;
        r.push_back(stored_brightness(cam));
        snap();
        cam.close();
    });
    ASSERT_EQ(trees.size(), 8u) << b.console();
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0x80001005, 0, 0, 0, 0, 0, 0x80001019, 60}));
    const std::vector<DocRow> cfg = config_rows(), par = param_rows();
    // After default every counter is 1, but for what the setters marked: the
    // root once per configuration-setter mark and twice for the parameter
    // setter's (0xB4 and its parents; the second laying of SYS_CONFIG reset
    // what the configuration setters marked below the root).
    std::map<uint32_t, uint32_t> want;
    for (auto& [off, v] : counters(trees[0].data())) want[off] = 1;
    want[0] = 3;
    for (uint32_t n : {0x0u, 0x64u, 0x6Cu, 0xB4u}) want[6052 + n] = 2;
    EXPECT_EQ(counters(trees[0].data()), want);
    EXPECT_EQ(calls[0].port5, 1);
    EXPECT_EQ(calls[0].any, 1);
    EXPECT_EQ(calls[0].brightness, 1);
    EXPECT_EQ(calls[0].qfactor, 1);
    // A set raises its node, block and region once and the root twice (the
    // row's mark reaches it, then the plug-in's own); its setter runs once.
    const Place br = place_of(cfg, 8, 0x07000015, -1);
    EXPECT_EQ(raised(trees[0], trees[1]), (std::map<uint32_t, int64_t>{{0, 2}, {8, 1}, {br.block, 1}, {br.node, 1}}));
    EXPECT_EQ(rd(trees[1].data(), br.value + 12), 60u);
    EXPECT_EQ(calls[1].brightness, 2);
    // A refused set and the gets change nothing, publish nothing and run no setter.
    EXPECT_EQ(trees[2], trees[1]);
    EXPECT_EQ(trees[3], trees[1]);
    EXPECT_EQ(applies[3], applies[1]);
    EXPECT_EQ(calls[3].brightness, 2);
    EXPECT_EQ(calls[3].any + calls[3].port5, 2);
    const Place qf = place_of(par, 3656, 0x05000004, 5);
    EXPECT_EQ(raised(trees[3], trees[4]),
              (std::map<uint32_t, int64_t>{{0, 3}, {3656, 1}, {qf.block, 1}, {qf.node, 1}, {6052, 1},
                                           {6052 + 0x64, 1}, {6052 + 0x6C, 1}, {6052 + 0xB4, 1}}));
    EXPECT_EQ(calls[4].qfactor, 2);
    // The rotate setter of the structure's port first, else the any-port one.
    EXPECT_EQ(calls[5].port5, 2);
    EXPECT_EQ(calls[5].any, 1);
    EXPECT_EQ(calls[6].port5, 2);
    EXPECT_EQ(calls[6].any, 2);
    // A setter's refusal fails the set as a whole.
    EXPECT_EQ(trees[7], trees[6]);
    EXPECT_EQ(applies[7], applies[6]);
}

// ---- hostile structures ---------------------------------------------------------------

TEST(CamDispatch, HostileStructures) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<std::string> faults;
    size_t rows_tried = 0;
    b.run([&] {
        if (!cam.open(2)) return;
        const std::vector<DocRow> tables[2] = {config_rows(), param_rows()};
        for (int t = 0; t < 2; ++t) {
            const bool param = t == 1;
            const std::vector<DocRow>& rows = tables[t];
            for (const DocRow& r : rows) {
                ++rows_tried;
                const std::string name = std::string(param ? "parameter " : "configuration ") + hex(r.index) +
                                         (r.port >= 0 ? " port " + std::to_string(r.port) : "");
                std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
                for (int d : {-1, 1}) cases.push_back({"nSize " + std::to_string(d), structure(r.size + d, r.port, r.size + d)});
                for (uint32_t v : {0x0001u, 0x0102u}) {
                    std::vector<uint8_t> s = structure(r.size, r.port);
                    s[4] = uint8_t(v);
                    s[5] = uint8_t(v >> 8);
                    cases.push_back({"version " + hex(v), s});
                }
                if (r.size > 12)
                    for (uint32_t p = 0; p <= 6; ++p) cases.push_back({"port " + std::to_string(p), structure(r.size, int(p))});
                for (uint32_t off = 8; off + 4 <= r.size; off += 4)  // nPortIndex too
                    for (uint32_t v : {0x80000000u, 0xFFFFFFFFu}) {
                        std::vector<uint8_t> s = structure(r.size, r.port);
                        wr(s.data(), off, v);
                        cases.push_back({"w" + std::to_string(off) + "=" + hex(v), s});
                    }
                std::vector<uint8_t> all = structure(r.size, r.port);
                for (uint32_t off = r.size > 12 ? 12 : 8; off + 4 <= r.size; off += 4) wr(all.data(), off, 0xFFFFFFFF);
                cases.push_back({"every field all ones", all});
                for (auto& [what, s] : cases) {
                    const std::vector<uint8_t> before = cam.published_copy();
                    const int applies = cam.clients[0]->applies;
                    const std::vector<uint8_t> sent = s;
                    const uint32_t e = cam.set(param, r.index, s.data());
                    const std::string at = name + " " + what + " -> " + hex(e);
                    // 0x80001009: a refusal that depends on the sensors found (none here).
                    if (e != 0 && e != 0x80001005 && e != 0x8000100F && e != 0x8000101B && e != 0x80001019 &&
                        e != 0x80001009)
                        faults.push_back(at + ": unexpected result");
                    if (s != sent) faults.push_back(at + ": the caller's structure changed");
                    if (!cam.idle()) faults.push_back(at + ": a transaction stayed open");
                    if (e != 0 && (cam.published_copy() != before || cam.clients[0]->applies != applies))
                        faults.push_back(at + ": a refused set changed the configuration");
                    if (what.rfind("nSize", 0) == 0 || what.rfind("version", 0) == 0) {
                        if (e == 0) faults.push_back(at + ": accepted");
                        // A get with the same structure is refused and writes nothing.
                        std::vector<uint8_t> g = sent;
                        if (cam.get(param, r.index, g.data()) == 0 || g != sent)
                            faults.push_back(at + ": the get answered or wrote");
                    }
                }
            }
        }
        cam.close();
    });
    EXPECT_EQ(rows_tried, 159u) << b.console();
    for (const std::string& f : faults) ADD_FAILURE() << f;
}

}  // namespace
