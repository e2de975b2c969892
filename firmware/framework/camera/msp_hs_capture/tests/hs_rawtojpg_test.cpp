// "MSP.NODE.HS_RAWTOJPG" over two recording stand-ins for its inner nodes:
// which inner calls each operation makes and what it reports, and how the
// inner nodes' events travel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "msp_hs_rawtojpg.h"
#include "vkmm_osal.h"

namespace {

// Each stand-in's results by operation, and the log of calls "yuv.open", ...
struct Inner {
    // Kept as the first member so that Inner{"yuv"} sets the name and leaves each result at 0,
    // which the table below expects as success.
    const char* name;
    MSP_ERROR_TYPE open = 0, control = 0, config = 0, query = 0, process = 0;
};
// The addresses of these two objects tell the nodes apart, so tests reset them by assignment,
// which keeps the pointers held in pCompPrivate valid.
Inner g_yuv{"yuv"}, g_jpeg{"jpeg"};
std::vector<std::string> g_log;

Inner& of(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate == &g_yuv ? g_yuv : g_jpeg; }
void log(MSP_HANDLE h, const char* op) { g_log.push_back(std::string(of(h).name) + "." + op); }
// Calls the handle's callback directly, so the receiver has finished by the time raise returns.
// The port number travels as a pointer value in the first event parameter.
void raise(MSP_HANDLE h, MSP_EVENT_TYPE ev, uintptr_t port, void* set) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    c->MSP_callback(h, c->pAppData, ev, reinterpret_cast<void*>(port), set);
}

// The comma operator logs first and then yields the preset result, so a call that is set to fail
// still appears in the log.
MSP_ERROR_TYPE s_open(MSP_HANDLE h, void*) { return log(h, "open"), of(h).open; }
MSP_ERROR_TYPE s_control(MSP_HANDLE h, uint32_t, void*) { return log(h, "control"), of(h).control; }
MSP_ERROR_TYPE s_config(MSP_HANDLE h, uint32_t, void*) { return log(h, "config"), of(h).config; }
MSP_ERROR_TYPE s_query(MSP_HANDLE h, uint32_t, void*) { return log(h, "query"), of(h).query; }
MSP_ERROR_TYPE s_close(MSP_HANDLE h) { return log(h, "close"), MSP_ERROR_NONE; }
MSP_ERROR_TYPE s_deinit(MSP_HANDLE h) { return log(h, "deInit"), MSP_ERROR_NONE; }
// The YUV stand-in hands its frame on (output 0) and then reports output
// 1, as the real node does around its pass; the JPEG stand-in reports its
// file on output 0.
MSP_ERROR_TYPE s_process(MSP_HANDLE h, void* set, uint32_t) {
    log(h, "process");
    // A failing pass returns before raising an event, which is why the failing process case
    // expects "yuv.process" alone.
    if (of(h).process != MSP_ERROR_NONE) return of(h).process;
    if (&of(h) == &g_yuv) {
        // The JPEG node's process runs nested inside this call, so its file event reaches the
        // application before output 1 is raised below.
        raise(h, MSP_DATA_EVENT, 0, set);
        raise(h, MSP_DATA_EVENT, 1, set);
    } else {
        raise(h, MSP_DATA_EVENT, 0, set);
    }
    return MSP_ERROR_NONE;
}
// Leaves MSP_callback and pAppData alone. They must be set elsewhere before raise can use the
// handle.
MSP_ERROR_TYPE make(MSP_COMPONENT_TYPE* h, Inner* who) {
    h->pCompPrivate = who;
    h->open = s_open;
    h->control = s_control;
    h->config = s_config;
    h->query = s_query;
    h->process = s_process;
    h->close = s_close;
    h->deInit = s_deinit;
    return MSP_ERROR_NONE;
}
MSP_ERROR_TYPE yuv_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) { return make(h, &g_yuv); }
MSP_ERROR_TYPE jpeg_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) { return make(h, &g_jpeg); }
// The row of null pointers ends the table, as no count is passed with it.
const MSP_REGISTRY_ENTRY kRows[] = {
    {"MSP.NODE.HS_RAWTOYUV", yuv_init}, {"MSP.NODE.HS_JPGE", jpeg_init}, {nullptr, nullptr}};

struct Seen {
    MSP_EVENT_TYPE ev;
    uintptr_t port;
    void* set;
};
// The application pointer must be the vector of Seen given in the callback record, and that vector
// must outlive the node.
MSP_ERROR_TYPE keep(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    static_cast<std::vector<Seen>*>(app)->push_back({ev, uintptr_t(p1), p2});
    return MSP_ERROR_NONE;
}

// The values index the pointer arrays y and j in the test below, so keep all three in the same
// order.
enum Op { kOpen, kControl, kConfig, kQuery, kProcess };

TEST(HsRawToJpg, ForwardingToTheInnerNodes) {
    const struct Case {
        const char* what;
        Op op;
        MSP_ERROR_TYPE yuv, jpeg;   // the stand-ins' results for the operation
        MSP_ERROR_TYPE result;
        std::vector<std::string> calls;
    } cases[] = {
        {"open", kOpen, 0, 0, 0, {"yuv.open", "jpeg.open"}},
        {"open: the YUV node fails, the JPEG node is not opened", kOpen, 2, 0, 2, {"yuv.open"}},
        {"open: the JPEG node fails", kOpen, 0, 2, 2, {"yuv.open", "jpeg.open"}},
        {"control: the YUV node fails", kControl, 2, 0, 2, {"yuv.control"}},
        {"control", kControl, 0, 0, 0, {"yuv.control", "jpeg.control"}},
        {"config: the YUV node fails, the JPEG node's result", kConfig, 2, 0, 0, {"yuv.config", "jpeg.config"}},
        {"config: the JPEG node's result", kConfig, 0, 770, 770, {"yuv.config", "jpeg.config"}},
        {"query: the YUV node fails, the JPEG node's result", kQuery, 2, 0, 0, {"yuv.query", "jpeg.query"}},
        {"process: the YUV node fails", kProcess, 2, 0, 2, {"yuv.process"}},
    };
    struct Got {
        MSP_ERROR_TYPE st;
        std::vector<std::string> calls;
    };
    // Filled on the board and checked after the run, so each failure can be reported under its
    // case's name.
    std::vector<Got> got;
    i2c_test::FwBoard b;
    MSP_setTestRows(kRows);
    b.run([&] {
        std::vector<Seen> seen;
        MSP_APPCBPARAM_TYPE cb{&seen, keep};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.NODE.HS_RAWTOJPG", MSP_PROFILE_REMOTE, &cb), 0u);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        for (const Case& k : cases) {
            g_yuv = Inner{"yuv"}, g_jpeg = Inner{"jpeg"};
            // Picks the result field by operation: for kConfig, index 2, y[2] is &g_yuv.config and
            // j[2] is &g_jpeg.config.
            MSP_ERROR_TYPE* y[] = {&g_yuv.open, &g_yuv.control, &g_yuv.config, &g_yuv.query, &g_yuv.process};
            MSP_ERROR_TYPE* j[] = {&g_jpeg.open, &g_jpeg.control, &g_jpeg.config, &g_jpeg.query, &g_jpeg.process};
            *y[k.op] = k.yuv, *j[k.op] = k.jpeg;
            // Drops the calls logged by init and by earlier cases, so the copy taken below holds
            // this operation's calls only.
            g_log.clear();
            uint32_t word = 0;
            // No case expects 99, so a status that was never assigned shows up as a mismatch.
            MSP_ERROR_TYPE st = 99;
            switch (k.op) {
            case kOpen: st = c->open(h, &word); break;
            case kControl: st = MSP_control(h, 0, &word); break;
            case kConfig: st = MSP_config(h, 0, &word); break;
            case kQuery: st = MSP_query(h, 0, &word); break;
            case kProcess: st = MSP_process(h, &word, 0); break;
            }
            got.push_back({st, g_log});
        }
        // Runs after the last copy of the log, so calls made during teardown do not reach the
        // comparison.
        MSP_deInit(h);
    });
    MSP_setTestRows(nullptr);
    // An ASSERT inside the lambda leaves only the lambda. This check catches a run that ended
    // early, before the loop compares fewer cases than the table has.
    ASSERT_EQ(got.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(got[i].st, cases[i].result);
        EXPECT_EQ(got[i].calls, cases[i].calls);
    }
}

// One frame: the YUV node's output 0 becomes the JPEG node's process with
// the same set, the JPEG node's file this node's output 0, the YUV node's
// output 1 this node's output 1; an error event of either passes on.
TEST(HsRawToJpg, InnerEventsTravel) {
    i2c_test::FwBoard b;
    MSP_setTestRows(kRows);
    std::vector<Seen> seen, errors;
    std::vector<std::string> calls;
    int set = 0;
    b.run([&] {
        g_yuv = Inner{"yuv"}, g_jpeg = Inner{"jpeg"};
        MSP_APPCBPARAM_TYPE cb{&seen, keep};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.NODE.HS_RAWTOJPG", MSP_PROFILE_REMOTE, &cb), 0u);
        g_log.clear();
        EXPECT_EQ(MSP_process(h, &set, 0), 0u);
        // Copied now because the raised errors and the teardown come later and could add to g_log.
        calls = g_log;
        auto* p = static_cast<MSP_NODE_HS_RAWTOJPG_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
        // Marks where the data events end. With two of them recorded, the errors start at index 2,
        // are copied out, and the resize leaves just those two.
        const size_t before = seen.size();
        // Raised before MSP_deInit, while the node's private record and inner handles still exist.
        // The ports 5 and 6 differ so that the checks can tell which inner node each error came
        // from.
        raise(p->hYuv, MSP_ERROR_EVENT, 5, &set);
        raise(p->hJpeg, MSP_ERROR_EVENT, 6, &set);
        errors.assign(seen.begin() + before, seen.end());
        seen.resize(before);
        MSP_deInit(h);
    });
    MSP_setTestRows(nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"yuv.process", "jpeg.process"}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].ev, MSP_DATA_EVENT);
    EXPECT_EQ(seen[0].port, 0u) << "the JPEG node's file";
    EXPECT_EQ(seen[1].ev, MSP_DATA_EVENT);
    EXPECT_EQ(seen[1].port, 1u);
    // Comparing addresses shows that the same set went through both inner nodes and back, not a
    // copy.
    for (const Seen& s : seen) EXPECT_EQ(s.set, &set);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].ev, MSP_ERROR_EVENT);
    EXPECT_EQ(errors[0].port, 5u);
    EXPECT_EQ(errors[1].port, 6u);
}

}  // namespace
