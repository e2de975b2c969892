// "MSP.DRV_ISP" on the board's registers: the ownership queue as a table
// of scripts, the refusals before start and of bad input (nothing written,
// the next good request served), the index ranges and the event relays.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "hw_access.h"
#include "isp_fixture.h"
#include "thalos.h"

namespace {

using isp_test::Fixture;

// One callback as it arrived: the instance, the event and the first parameter kept as a plain
// number. The equality lets whole expected sequences be compared, so a missing, extra or misplaced
// callback fails a test.
struct Call {
    int inst;
    int event;
    // For the control event the scripts expect 0 when an instance gets the ISP and 1 when it is
    // stopped. For a data event this is the driver event number.
    uintptr_t p1;
    bool operator==(const Call& o) const { return inst == o.inst && event == o.event && p1 == o.p1; }
};
// Filled in order of arrival across the instances, since the callback is a plain function with no
// fixture to write to. make_all empties it, so calls have to be copied out before the next set of
// instances is made.
std::vector<Call> g_calls;

// The application pointer is the instance number that make_all cast to a pointer, and p1 is
// likewise a number in a pointer's place. Neither is dereferenced; both are cast back.
MSP_ERROR_TYPE record(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void*) {
    g_calls.push_back(Call{int(uintptr_t(app)), int(ev), uintptr_t(p1)});
    return MSP_ERROR_NONE;
}

// Found by gtest when a comparison of calls fails, so the message shows (instance,event,p1)
// instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Call& c) { return o << "(" << c.inst << "," << c.event << "," << c.p1 << ")"; }

// Holds the driver instances of one script. The index into h is the number used in the steps and
// reported by the callbacks, so it has to stay the same in the three places.
class DrvIsp : public Fixture {
protected:
    // One owner, ten waiting and one more whose start is refused: instances 0, 1 to 10 and 11.
    static constexpr int kN = 12;
    // An ASSERT here leaves only this function, not the test body that called it. An instance is
    // therefore marked live only once its init has succeeded.
    void make_all() {
        g_calls.clear();
        for (int i = 0; i < kN; ++i) {
            MSP_APPCBPARAM_TYPE cb{reinterpret_cast<void*>(uintptr_t(i)), record};
            ASSERT_EQ(MSP_init(&h[i], "MSP.DRV_ISP", MSP_PROFILE_REMOTE, &cb), MSP_ERROR_NONE);
            live[i] = true;
        }
    }
    // Skips instances that a script has already taken down, as a second deInit would use a dead
    // handle. The loop goes from instance 0 up, so an owner can hand the ISP to a waiter during
    // the clean-up and cause further callbacks.
    void free_all() {
        for (int i = 0; i < kN; ++i)
            if (live[i]) {
                EXPECT_EQ(MSP_deInit(h[i]), MSP_ERROR_NONE);
            }
    }
    MSP_HANDLE h[kN]{};
    bool live[kN]{};
};

constexpr int CT = MSP_CTRLCMD_EVENT;

// One step of a script: start (S), stop (T), deInit (D) of an instance and
// the status it answers.
struct Step {
    char op;
    int inst;
    // 0 means accepted, which for a start covers both owning at once and joining the queue. Only
    // the callbacks tell the two apart. 2 means refused.
    uint32_t expect;
};

// Statuses are checked step by step, the callbacks as one sequence over the whole script.
struct QueueCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Call> calls;
};

// Instance 0 owns, 1 to 10 fill the queue and 11 is answered 2. The matching call list holds a
// single entry, because waiting gives no callback.
std::vector<Step> ten_waiting() {
    std::vector<Step> s{{'S', 0, 0}};
    for (int i = 1; i <= 10; ++i) s.push_back({'S', i, 0});
    s.push_back({'S', 11, 2});
    return s;
}

// The ring passes its end: eleven hand-overs between two instances and a
// third that waits behind each.
std::vector<Step> wrapping(std::vector<Call>* calls) {
    // Instance 0 gets the ISP at once and 1 waits, so the calls open with one entry only.
    std::vector<Step> s{{'S', 0, 0}, {'S', 1, 0}};
    calls->push_back({0, CT, 0});
    int owner = 0, waiter = 1;
    // Each round takes one entry off the queue and puts one on. Round 0 stops 0, giving (0,1) then
    // (1,0) as instance and p1, and queues 0 again; round 1 does the same with the roles swapped.
    // With the first waiter that makes twelve entries, more than the ten that can wait at once.
    for (int round = 0; round < 11; ++round) {
        s.push_back({'T', owner, 0});
        calls->push_back({owner, CT, 1});
        calls->push_back({waiter, CT, 0});
        // The new owner is already in place, so this start only queues and adds no expected call.
        s.push_back({'S', owner, 0});
        std::swap(owner, waiter);
    }
    return s;
}

TEST_F(DrvIsp, OwnershipQueue) {
    std::vector<Call> wrapCalls;
    // Has to run before the table is built, because the table copies both the steps and the calls
    // that this fills in.
    std::vector<Step> wrapSteps = wrapping(&wrapCalls);
    const std::vector<QueueCase> cases = {
        {"second start by the owner", {{'S', 0, 0}, {'S', 0, 2}}, {{0, CT, 0}}},
        {"start while ten wait", ten_waiting(), {{0, CT, 0}}},
        {"stop with a waiter: two callbacks", {{'S', 0, 0}, {'S', 1, 0}, {'T', 0, 0}}, {{0, CT, 0}, {0, CT, 1}, {1, CT, 0}}},
        {"stop of a queued instance takes it out",
         {{'S', 0, 0}, {'S', 1, 0}, {'S', 2, 0}, {'T', 1, 0}, {'T', 0, 0}, {'T', 2, 0}, {'T', 1, 2}},
         {{0, CT, 0}, {1, CT, 1}, {0, CT, 1}, {2, CT, 0}, {2, CT, 1}}},
        {"deInit of a queued instance takes it out",
         {{'S', 0, 0}, {'S', 1, 0}, {'S', 2, 0}, {'D', 1, 0}, {'T', 0, 0}, {'T', 2, 0}},
         {{0, CT, 0}, {0, CT, 1}, {2, CT, 0}, {2, CT, 1}}},
        {"deInit of the owner passes the ISP on",
         {{'S', 0, 0}, {'S', 1, 0}, {'D', 0, 0}, {'T', 1, 0}, {'S', 2, 0}},
         {{0, CT, 0}, {1, CT, 0}, {1, CT, 1}, {2, CT, 0}}},
        {"a waiting instance cannot queue twice", {{'S', 0, 0}, {'S', 1, 0}, {'S', 1, 2}, {'T', 0, 0}, {'T', 1, 0}, {'T', 1, 2}},
         {{0, CT, 0}, {0, CT, 1}, {1, CT, 0}, {1, CT, 1}}},
        {"stop by an instance neither owning nor waiting", {{'T', 0, 2}, {'S', 0, 0}, {'T', 1, 2}}, {{0, CT, 0}}},
        {"the ring wraps", wrapSteps, wrapCalls},
    };
    std::vector<std::vector<uint32_t>> got(cases.size()), want(cases.size());
    std::vector<std::vector<Call>> calls(cases.size());
    run([&] {
        for (size_t k = 0; k < cases.size(); ++k) {
            // The scripts expect their first start to own the ISP at once, so none may inherit an
            // owner or waiters from the one before.
            MSP_DRV_ISP_resetForTest_P();
            make_all();
            for (const Step& s : cases[k].steps) {
                want[k].push_back(s.expect);
                if (s.op == 'S') got[k].push_back(MSP_control(h[s.inst], 0, nullptr));
                if (s.op == 'T') got[k].push_back(MSP_control(h[s.inst], 4, nullptr));
                if (s.op == 'D') {
                    got[k].push_back(MSP_deInit(h[s.inst]));
                    // Keeps free_all from taking the same instance down twice.
                    live[s.inst] = false;
                }
            }
            // Copied before the clean-up, which can add calls of its own. In the script with ten
            // waiting, taking down owner 0 passes the ISP to a waiter, and that callback is no
            // part of the expected list.
            calls[k] = g_calls;
            free_all();
        }
    });
    for (size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(got[k], want[k]) << cases[k].name << "\n" << console();
        EXPECT_EQ(calls[k], cases[k].calls) << cases[k].name;
    }
}

TEST_F(DrvIsp, NothingBeforeStartQueryWithout) {
    std::vector<uint32_t> r;
    uint32_t mem[2] = {};
    size_t writesBefore = 0;
    run([&] {
        make_all();
        uint8_t range = 1;
        // Taken after the instances are made, so writes during init do not count.
        writesBefore = log_size();
        r.push_back(MSP_config(h[0], 4, &range));
        ISP_PROCESS_REQUEST rq{1, nullptr};
        r.push_back(MSP_process(h[0], &rq, 0));
        r.push_back(MSP_query(h[0], 0, mem));
        // Started, the same config writes the range registers.
        MSP_control(h[0], 0, nullptr);
        // Checked after the start but before the accepted config, so it also shows that the start
        // itself writes nothing.
        EXPECT_EQ(log_size(), writesBefore) << "no register written before start";
        EXPECT_EQ(bus().reads(RSZ_BASE + 0x60), 0u) << "nor read";
        r.push_back(MSP_config(h[0], 4, &range));
        free_all();
    });
    // In order: config and process refused before the start, query 0 answered without it, then the
    // config accepted.
    EXPECT_EQ(r, (std::vector<uint32_t>{2, 2, 0, 0}));
    EXPECT_EQ(mem[0], 0x50014000u);
    EXPECT_EQ(mem[1], 0x50016000u);
    auto img = image(writesBefore);
    // Range 1 gives the limited video range, 16 to 235 for luma and 16 to 240 for chroma.
    EXPECT_EQ(img[RSZ_BASE + 0x60], 16u);
    EXPECT_EQ(img[RSZ_BASE + 0x64], 235u);
    EXPECT_EQ(img[RSZ_BASE + 0x68], 16u);
    EXPECT_EQ(img[RSZ_BASE + 0x6C], 240u);
}

// Bad input, each refused with nothing written; a good request follows.
TEST_F(DrvIsp, BadInputIsRefusedAndTheNextServed) {
    struct Bad {
        const char* name;
        std::function<uint32_t(MSP_HANDLE)> call;
        // A null parameter handed to config is 514, but null settings inside a valid parameter are
        // 2. Unknown indices answer 513 for config, 769 for process and 257 for query.
        uint32_t expect;
    };
    // Static, so that lambdas without captures can use them.
    static ISP_SETTINGS settings{};
    static ISP_PIPE_REQUEST req{};
    auto pipe_req = [](void (*edit)(ISP_PIPE_REQUEST&)) {
        // Each case starts again from a good 1280 x 720 request and spoils it through edit, so an
        // earlier case's zero width or zoom cannot be the reason for a refusal. There is one
        // shared request, and the next call overwrites it.
        req = ISP_PIPE_REQUEST{};
        req.inPitch = 2560, req.inWidth = 1280, req.inHeight = 720;
        req.aWidth = 640, req.aHeight = 360, req.aPitch = 640, req.aChromaPitch = 640, req.aFormat = 2;
        req.zoomH = req.zoomV = 0x10000;
        req.clockScale = 1000;
        req.settings = &settings;
        edit(req);
        return &req;
    };
    // The zoom that leaves no window works out as 720 x 65536 / 0x7FFFFFFF, which is 0 lines in
    // whole numbers.
    const std::vector<Bad> cases = {
        {"config 21", [](MSP_HANDLE h) { uint8_t x = 0; return MSP_config(h, 21, &x); }, 513},
        {"config 4 range 2", [](MSP_HANDLE h) { uint8_t x = 2; return MSP_config(h, 4, &x); }, 513},
        {"config NULL parameter", [](MSP_HANDLE h) { return MSP_config(h, 4, nullptr); }, 514},
        {"config 0 driver event 8", [](MSP_HANDLE h) { ISP_CFG_EVENT e{8, 1}; return MSP_config(h, 0, &e); }, 513},
        {"config 1 index 5", [](MSP_HANDLE h) { ISP_CFG_REQUEST_ENABLE e{5, 1}; return MSP_config(h, 1, &e); }, 513},
        {"config 2 kind 2", [](MSP_HANDLE h) { ISP_CFG_HANDLER c{0, 2, 0}; return MSP_config(h, 2, &c); }, 513},
        {"config 2 driver event 8", [](MSP_HANDLE h) { ISP_CFG_HANDLER c{8, 1, 0}; return MSP_config(h, 2, &c); }, 513},
        {"config 3 not registered", [](MSP_HANDLE h) { uint8_t e = 1; return MSP_config(h, 3, &e); }, 513},
        {"config 18 driver event 3", [](MSP_HANDLE h) { uint8_t e = 3; return MSP_config(h, 18, &e); }, 513},
        {"config 20 driver event 0", [](MSP_HANDLE h) { ISP_CFG_EVENT e{0, 1}; return MSP_config(h, 20, &e); }, 513},
        {"config 5 NULL settings", [](MSP_HANDLE h) { ISP_CFG_H3A c{nullptr, 0x1000, 0x2000}; return MSP_config(h, 5, &c); }, 2},
        {"config 6 boxcar address not a multiple of 32",
         [](MSP_HANDLE h) { IPIPE_BOXCAR_SETTINGS bx{1, 1, 1, 1, 0x80000010u}; return MSP_config(h, 6, &bx); }, 2},
        {"config 9 NULL settings", [](MSP_HANDLE h) { ISP_SETTINGS* s = nullptr; return MSP_config(h, 9, &s); }, 2},
        {"config 11 zoom 0",
         [=](MSP_HANDLE h) { ISP_PIPE_REQUEST* r = pipe_req([](ISP_PIPE_REQUEST& q) { q.zoomH = 0; }); return MSP_config(h, 11, &r); }, 2},
        {"config 11 output width 0",
         [=](MSP_HANDLE h) { ISP_PIPE_REQUEST* r = pipe_req([](ISP_PIPE_REQUEST& q) { q.aWidth = 0; }); return MSP_config(h, 11, &r); }, 2},
        {"config 11 B output height 0",
         [=](MSP_HANDLE h) {
             // The width is valid, so the zero height alone has to cause the refusal.
             ISP_PIPE_REQUEST* r = pipe_req([](ISP_PIPE_REQUEST& q) { q.bFormat = 1, q.bWidth = 320, q.bHeight = 0; });
             // Config 11 takes the address of the request pointer, whereas query 7 takes the
             // request pointer itself.
             return MSP_config(h, 11, &r);
         }, 2},
        {"config 11 zoom leaves no window",
         [=](MSP_HANDLE h) { ISP_PIPE_REQUEST* r = pipe_req([](ISP_PIPE_REQUEST& q) { q.zoomV = 0x7FFFFFFF; }); return MSP_config(h, 11, &r); }, 2},
        {"config 11 memory input, zero input width",
         [=](MSP_HANDLE h) { ISP_PIPE_REQUEST* r = pipe_req([](ISP_PIPE_REQUEST& q) { q.memInput = 1, q.inWidth = 0; }); return MSP_config(h, 11, &r); }, 2},
        {"config 11 format 6",
         [=](MSP_HANDLE h) { ISP_PIPE_REQUEST* r = pipe_req([](ISP_PIPE_REQUEST& q) { q.aFormat = 6; }); return MSP_config(h, 11, &r); }, 2},
        {"config 11 B raw without A raw",
         [=](MSP_HANDLE h) { ISP_PIPE_REQUEST* r = pipe_req([](ISP_PIPE_REQUEST& q) { q.bFormat = 5; }); return MSP_config(h, 11, &r); }, 2},
        {"config 14 zoom 0",
         [=](MSP_HANDLE h) { ISP_PIPE_REQUEST* r = pipe_req([](ISP_PIPE_REQUEST& q) { q.zoomV = 0; }); return MSP_config(h, 14, &r); }, 2},
        {"config 17 NULL settings", [](MSP_HANDLE h) { ISP_CFG_SHADING c{nullptr, 0, 1}; return MSP_config(h, 17, &c); }, 2},
        {"process kind 10", [](MSP_HANDLE h) { ISP_PROCESS_REQUEST q{10, nullptr}; return MSP_process(h, &q, 0); }, 769},
        {"process NULL request", [](MSP_HANDLE h) { return MSP_process(h, nullptr, 0); }, 514},
        {"process 3 NULL frame", [](MSP_HANDLE h) { ISP_PROCESS_REQUEST q{3, nullptr}; return MSP_process(h, &q, 0); }, 514},
        {"process 7 NULL", [](MSP_HANDLE h) { ISP_PROCESS_REQUEST q{7, nullptr}; return MSP_process(h, &q, 0); }, 514},
        {"process 8 NULL", [](MSP_HANDLE h) { ISP_PROCESS_REQUEST q{8, nullptr}; return MSP_process(h, &q, 0); }, 514},
        {"query 8", [](MSP_HANDLE h) { uint32_t w[2]; return MSP_query(h, 8, w); }, 257},
        {"query 5 output width 0",
         [](MSP_HANDLE h) { ISP_RATIO_REQUEST q{}; q.inWidth = 100, q.inHeight = 100, q.outHeight = 10, q.refH = q.refV = 1;
                            // outWidth keeps its 0 from the initialiser, while the other sizes are
                            // set.
                            return MSP_query(h, 5, &q); }, 513},
        {"query 6 width 5377", [](MSP_HANDLE h) { ISP_RATIO_REQUEST q{}; q.refH = 5377; return MSP_query(h, 6, &q); }, 513},
        {"query 7 zoom 0", [=](MSP_HANDLE h) { ISP_PIPE_REQUEST* r = pipe_req([](ISP_PIPE_REQUEST& q) { q.zoomH = 0; }); return MSP_query(h, 7, r); }, 513},
    };
    std::vector<std::tuple<std::string, uint32_t, size_t>> got;
    uint32_t good = 1;
    uint32_t q6 = 1;
    size_t goodWrites = 0;
    run([&] {
        make_all();
        // Without an owner, config and process would answer 2 before looking at their input, and
        // the cases would prove nothing.
        ASSERT_EQ(MSP_control(h[0], 0, nullptr), 0u);
        for (const Bad& c : cases) {
            size_t before = log_size();
            uint32_t st = c.call(h[0]);
            // The growth of the log is taken for each case, so a stray write is pinned to the
            // request that made it.
            got.emplace_back(c.name, st, log_size() - before);
        }
        ISP_RATIO_REQUEST q{};
        // The largest width accepted, one below the 5377 refused in the table.
        q.refH = 5376;
        q6 = MSP_query(h[0], 6, &q);
        uint8_t range = 0;
        size_t before = log_size();
        good = MSP_config(h[0], 4, &range);
        goodWrites = log_size() - before;
        free_all();
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(std::get<1>(got[i]), cases[i].expect) << cases[i].name;
        EXPECT_EQ(std::get<2>(got[i]), 0u) << cases[i].name << ": registers written";
    }
    EXPECT_EQ(q6, 0u) << "width 5376 is accepted";
    EXPECT_EQ(good, 0u);
    // The four range registers, 0x60 to 0x6C of the resizer.
    EXPECT_EQ(goodWrites, 4u) << console();
}

// Config 2 registers a relay; the ISP event reaches the callback as a data
// event with the driver event; config 3 takes it out again and leaves the
// other registrations.
TEST_F(DrvIsp, EventRelays) {
    std::vector<uint32_t> r;
    std::vector<Call> calls;
    run([&] {
        ASSERT_EQ(ISP_IRQ_init(), 0);
        make_all();
        MSP_control(h[0], 0, nullptr);
        ISP_CFG_HANDLER frameEnd{0, 1, 3}, h3a{2, 1, 1};
        r.push_back(MSP_config(h[0], 2, &frameEnd));
        r.push_back(MSP_config(h[0], 2, &h3a));
        // Drops the callback that the start gave, leaving only the relayed events to compare.
        g_calls.clear();
        // Driver event 0 is ISP event 15 and driver event 2 event 12.
        raise_isp((1u << 15) | (1u << 12));
        // One dispatch serves both raised events, so the relays are called in the dispatcher's
        // order, not in that of their registration.
        ISP_IRQ_hwDispatch(0, nullptr, nullptr);
        uint8_t ev = 0;
        r.push_back(MSP_config(h[0], 3, &ev));
        r.push_back(MSP_config(h[0], 3, &ev));   // gone: 513
        // Both events are raised again, so the missing call for driver event 0 shows that its
        // relay is gone, not that nothing happened.
        raise_isp((1u << 15) | (1u << 12));
        ISP_IRQ_hwDispatch(0, nullptr, nullptr);
        calls = g_calls;
        // The relay of the memory-input channel: ISS event 16.
        uint8_t mem = 8;
        // Driver event 8 is refused by configs 0 and 2 but accepted by 18 and 20, which in turn
        // refuse 3 and 0.
        r.push_back(MSP_config(h[0], 18, &mem));
        ISP_CFG_EVENT on{8, 1};
        r.push_back(MSP_config(h[0], 20, &on));
        free_all();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0, 513, 0, 0})) << console();
    EXPECT_EQ(calls, (std::vector<Call>{{0, MSP_DATA_EVENT, 0}, {0, MSP_DATA_EVENT, 2}, {0, MSP_DATA_EVENT, 2}}))
        << "event 15 before 12 in the dispatch order, then 12 alone";
    EXPECT_TRUE(written(ISP_LINE_CLEAR(0))) << "the unregistered event is disabled";
    // Config 20 enabled ISS event 16 on its line 3 (set register 0x28 + 16 x 3).
    EXPECT_EQ(image()[0x50000000u + 0x28 + 16 * 3] & (1u << 16), 1u << 16);
}

}  // namespace

namespace {

// Process kind 9 waits for the memory-read channel's frame end: with no
// read running it gives up after its bound of board time, traces and
// answers 2; the driver serves the next request.
TEST_F(DrvIsp, FrameEndWaitIsBounded) {
    // st and next start at values the checks reject, so a body that stops early cannot pass.
    uint32_t st = 0, next = 1, t0 = 0, t1 = 0;
    run([&] {
        make_all();
        ASSERT_EQ(MSP_control(h[0], 0, nullptr), 0u);
        ISP_PROCESS_REQUEST wait{9, nullptr};
        t0 = Thalos_ClockGetTicks();
        st = MSP_process(h[0], &wait, 0);
        t1 = Thalos_ClockGetTicks();
        ISP_PROCESS_REQUEST stop{2, nullptr};
        next = MSP_process(h[0], &stop, 0);
        free_all();
    });
    EXPECT_EQ(st, 2u);
    EXPECT_EQ(next, 0u);
    // The unsigned difference stays right even if the tick counter wraps between the two readings.
    // The upper bound allows two ticks more for the call itself.
    EXPECT_GE(t1 - t0, ISP_FRAME_WAIT_TICKS);
    EXPECT_LE(t1 - t0, ISP_FRAME_WAIT_TICKS + 2);
    EXPECT_NE(console().find("Error in isp_frame, line:"), std::string::npos) << console();
}

}  // namespace

namespace {

// Memory-input set-ups one after another: the second layout (an NV12
// plane, one byte a sample) sets the IPIPE interface's 8-bit flag and the
// resizer's 4:2:0 input, its chroma pass (option 1) channel A's mode 2
// with the input format's bit 2; a first-layout set-up after it (a raw
// frame of 16-bit samples) clears them, so the raw frame is not read as
// bytes.
TEST_F(DrvIsp, MemoryLayoutsSetTheirSampleSizeEachTime) {
    struct Regs {
        uint32_t if04, rsz2C, aMode;
    } got[3] = {};
    run([&] {
        make_all();
        ASSERT_EQ(MSP_control(h[0], 0, nullptr), 0u);
        static ISP_SETTINGS bypass{};
        bypass.ipipeBypass = 1;
        static ISP_SETTINGS raw{};
        // The raw set-up comes last on purpose: its bits are expected to be 0, which means
        // something only after set-ups that turned them on.
        const struct {
            uint8_t memInput, option, pixelSize;
            ISP_SETTINGS* s;
        } steps[3] = {{2, 0, 1, &bypass}, {2, 1, 1, &bypass}, {1, 0, 0, &raw}};
        for (int k = 0; k < 3; ++k) {
            ISP_PIPE_REQUEST r{};
            // An NV12 chroma plane has half the lines of its luma, 240 for 480, but the same bytes
            // a line, as Cb and Cr alternate.
            r.inPitch = 320, r.inWidth = 640, r.inHeight = k == 1 ? 240 : 480;
            r.aWidth = 320, r.aHeight = 240, r.aPitch = 320, r.aChromaPitch = 320, r.aFormat = 2;
            r.zoomH = r.zoomV = 0x10000;
            r.clockScale = 1000;
            r.memInput = steps[k].memInput, r.memInputOption = steps[k].option, r.pixelSize = steps[k].pixelSize;
            r.settings = steps[k].s;
            ISP_PIPE_REQUEST* rp = &r;
            ASSERT_EQ(MSP_config(h[0], 11, &rp), 0u) << k;
            // Read straight after each set-up, since the next one changes the same registers.
            got[k] = {hw_read32(IPIPEIF_BASE + 0x04), hw_read32(RSZ_BASE + 0x2C), hw_read32(RSZ_A_BASE + 0x08)};
        }
        MSP_control(h[0], 4, nullptr);
        free_all();
    });
    EXPECT_EQ((got[0].if04 >> 8) & 1u, 1u) << "luma pass: one byte a sample";
    // The mask 6 keeps bits 1 and 2: 2 for the luma pass, 6 for the chroma pass and 0 for raw
    // input.
    EXPECT_EQ(got[0].rsz2C & 6u, 2u) << "luma pass: 4:2:0 input, its luma";
    EXPECT_EQ(got[0].aMode, 1u);
    EXPECT_EQ(got[1].rsz2C & 6u, 6u) << "chroma pass: 4:2:0 input, its chroma";
    EXPECT_EQ(got[1].aMode, 2u);
    EXPECT_EQ((got[2].if04 >> 8) & 1u, 0u) << "raw pass after them: 16-bit samples";
    EXPECT_EQ(got[2].rsz2C & 6u, 0u);
    // The raw frame yields luma and chroma in a single pass, so the mode is 1 and 2 together.
    EXPECT_EQ(got[2].aMode, 3u);
}

}  // namespace
