// The power manager, idle hook and exception handler of AppM3 against a
// scripted host: grants and refusals of each resource kind, exchanges that
// overlap, acknowledgements that name no exchange, refused releases,
// constraints, host notifications and their pool, the idle hook's deferred
// register write and wake-up masks, and the exception handler.
#include <gtest/gtest.h>

#include <vector>

#include <cstring>

#include "Deh.h"
#include "fake_host.h"
#include "fw_test.h"
#include "hw_access.h"
#include "idleCorvan.h"
#include "slpm.h"
#include "thalos.h"
#include "thalos_board.h"

namespace {

constexpr uint32_t kArea = 0xA0000400u;
uint8_t* area() { return reinterpret_cast<uint8_t*>(uintptr_t(kArea)); }
uint32_t& a32(uint32_t off) { return *reinterpret_cast<uint32_t*>(area() + off); }
uint16_t& a16(uint32_t off) { return *reinterpret_cast<uint16_t*>(area() + off); }
// Blocks are 32 bytes apart: block 5 starts 160 bytes after SLPM_OFF_BLOCKS.
slpm_rcb* block(uint32_t n) { return reinterpret_cast<slpm_rcb*>(area() + SLPM_OFF_BLOCKS + 32 * n); }
uint32_t granted() { return (a16(SLPM_OFF_FLAGS) & SLPM_GRANTED_MASK) >> SLPM_GRANTED_SHIFT; }

// The third argument marks the payload as an acknowledgement; the block number is what ties it to
// the exchange that waits for it.
uint32_t ack(uint32_t n, uint32_t type) { return slpm_pl_make(false, n, true, type, 0, 0); }
// Same shape as ack(), but with the type SLPM_MSG_FAILED and a code, which the tests expect back
// as the status of the call.
uint32_t refuse(uint32_t n, uint32_t code) { return slpm_pl_make(false, n, true, SLPM_MSG_FAILED, 0, code); }

// What the scripted host does with one request or release on event 2:
// edit the block, then answer with an acknowledgement payload.
using HostFn = std::function<uint32_t(uint32_t payload, slpm_rcb* b)>;

// Acknowledges each message on event 2 as `fn` says, at once.
fakehost::Responder host(HostFn fn) {
    // fn is captured by copy, because the responder outlives this call. Sends on other events,
    // such as answers to notifications, pass without a reply.
    return [fn](uint32_t ev, uint32_t payload) {
        if (ev != SLPM_EVENT_REQUEST) return;
        uint32_t n = slpm_pl_block(payload);
        // fn edits the block before the acknowledgement is queued, so the waiting task finds the
        // host's values in place when it wakes.
        fakehost::deliver(SLPM_EVENT_REQUEST, fn(payload, block(n)));
    };
}
HostFn grant_all() {
    return [](uint32_t p, slpm_rcb*) { return ack(slpm_pl_block(p), slpm_pl_type(p)); };
}

// Boots AppM3 with the power manager attached to the scripted host and
// runs fn in a task.
struct Pm {
    fwtest::Board board;
    // Runs fn in a task once the modules are back in their initial state. The fake host must be
    // reset before slpm_attach, since registrations are stored in the state that reset() builds.
    // The result is false when the processor halts before fn returns, which the exception test
    // relies on.
    bool run(const std::function<void()>& fn, HostFn h = grant_all()) {
        return board.run([&] {
            slpm_resetForTest_P();
            slpm_idle_resetForTest_P();
            Deh_resetForTest_P();
            fakehost::reset(host(h));
            ASSERT_EQ(slpm_attach(3, area()), 0);
            fn();
        });
    }
    std::string console() { return board.console(); }
};

// ---- grants and refusals ---------------------------------------------------------------------

struct GrantCase {
    const char* name;
    uint8_t resource;
    slpm_params in;
    HostFn host;
    int status;
    slpm_params out;          // words compared where `check` has a bit
    uint32_t check;           // bit i: compare word i
    bool blockKept;
    const char* printed;      // a line the request prints, or ""
};

// Replaces the low byte of w1 and keeps the other three.
uint32_t byte4(uint32_t w1, uint32_t v) { return (w1 & ~0xFFu) | v; }

// One board per case: each runs in a process of its own.
const std::vector<GrantCase>& grant_cases() {
    static const std::vector<GrantCase> cases = {
        {"sixteen DMA channels travel as the true count", SLPM_RES_SDMA, {{0, 16}},
         [](uint32_t p, slpm_rcb* b) {
             // A wrong count is refused with 0x99, which would then show up as the status instead
             // of the expected 0.
             if (slpm_rcb_dmacount(b->word0) != 16) return refuse(slpm_pl_block(p), 0x99);
             // Channels 20 to 35 are 0x14 to 0x23. Stored as bytes and read as little-endian
             // words, the first four give 0x17161514, the expected word 2, and the last four give
             // 0x23222120 in word 5.
             for (uint32_t i = 0; i < 16; ++i) reinterpret_cast<uint8_t*>(b->data)[i] = uint8_t(20 + i);
             return ack(slpm_pl_block(p), SLPM_MSG_REQUEST);
         },
         0, {{SLPM_SDMA_BASE, 16, 0x17161514, 0x1B1A1918, 0x1F1E1D1C, 0x23222120}}, 0x3F, true, ""},
        {"timer with a clock source the host changes", SLPM_RES_GPTIMER, {{0, 4, 1}},
         [](uint32_t p, slpm_rcb* b) {
             // The caller asked for clock source 1; the host puts 0 in its place, and the request
             // must succeed, return 0 in word 2 and print the change.
             b->data[0] = 0;
             return ack(slpm_pl_block(p), SLPM_MSG_REQUEST);
         },
         0, {{0xA8036000u, 4, 0}}, 0x7, true, "isnot valid, default clk (0) was assigned"},
        {"GPIO line 45", SLPM_RES_GPIO, {{0, 45}}, grant_all(), 0, {{0xA8055000u, 45, 0x2000}}, 0x7, true, ""},
        {"GPIO line 192", SLPM_RES_GPIO, {{0, 192}}, grant_all(), SLPM_E_GPIO, {}, 0, false, ""},
        {"I2C bus 2 with spinlock 1", SLPM_RES_I2C, {{0, 2}},
         [](uint32_t p, slpm_rcb* b) {
             // The host hands over the spinlock number in the first data word. byte4(2, 2) works
             // out at 2, so word 1 must still read 2 afterwards.
             b->data[0] = 1;
             return ack(slpm_pl_block(p), SLPM_MSG_REQUEST);
         },
         0, {{0xA8072000u, byte4(2, 2)}}, 0x3, true, ""},
        {"I2C granted without a spinlock", SLPM_RES_I2C, {{0, 3}},
         [](uint32_t p, slpm_rcb* b) {
             // With this value the request reports SLPM_E_SPINLOCK, yet the host has granted the
             // bus: the handle stays 5 and the block stays taken, so the caller still has
             // something to release.
             b->data[0] = 9;
             return ack(slpm_pl_block(p), SLPM_MSG_REQUEST);
         },
         SLPM_E_SPINLOCK, {{0xA8060000u}}, 0x1, true, "SpinLockHandle was not allocated"},
        {"I2C bus 5", SLPM_RES_I2C, {{0, 5}}, grant_all(), SLPM_E_I2CBUS, {}, 0, false, ""},
        {"regulator", SLPM_RES_REGULATOR, {{0, 3, 2700000, 3000000}},
         [](uint32_t p, slpm_rcb* b) {
             // The host's answer travels in hostValue and comes back to the caller in word 0,
             // while the requested limits in words 2 and 3 stay as they were.
             b->hostValue = 2800000;
             return ack(slpm_pl_block(p), SLPM_MSG_REQUEST);
         },
         0, {{2800000, 3, 2700000, 3000000}}, 0xF, true, ""},
        {"auxiliary clock", SLPM_RES_AUXCLK, {{0, 2}},
         [](uint32_t p, slpm_rcb* b) {
             b->hostValue = 19200000;
             return ack(slpm_pl_block(p), SLPM_MSG_REQUEST);
         },
         0, {{19200000, 2}}, 0x3, true, ""},
        {"refused by the host", SLPM_RES_GPIO, {{0, 7}},
         [](uint32_t p, slpm_rcb*) { return refuse(slpm_pl_block(p), 0x42); }, 0x42, {}, 0, false,
         "Error During the Callback(0x42)"},
        {"resource 16", 16, {}, grant_all(), SLPM_E_RESOURCE, {}, 0, false, ""},
    };
    return cases;
}

class SlpmRequestKind : public ::testing::TestWithParam<size_t> {};

// The parameter is an index into grant_cases(), and the case name goes into the trace so that a
// failure can be told apart by more than its number.
TEST_P(SlpmRequestKind, GrantsAndRefusals) {
    const GrantCase& c = grant_cases()[GetParam()];
    {
        SCOPED_TRACE(c.name);
        Pm pm;
        // No case expects -99, so a request that never ran cannot pass for one that did.
        int st = -99;
        slpm_handle h = 0;
        slpm_params p = c.in;
        uint32_t bitmap = 0, count = 0;
        ASSERT_TRUE(pm.run([&] {
            st = slpm_request_pm_resource(&h, c.resource, &p);
            // Bitmap and count are sampled inside the task, right after the request, so they show
            // the effect of this one call.
            bitmap = a32(SLPM_OFF_BITMAP);
            count = granted();
        }, c.host));
        EXPECT_EQ(st, c.status);
        // Only words with their bit in check are compared: 0x3F covers all six, 0x3 just words 0
        // and 1, and 0 none, as for most refusals.
        for (int i = 0; i < 6; ++i) {
            if (!(c.check & (1u << i))) continue;
            EXPECT_EQ(p.word[i], c.out.word[i]) << "word " << i;
        }
        // The first block handed out to an ordinary resource is 5. The bitmap starts at 0x2, block
        // 1 being taken from the attach on, and a kept block adds bit 5: 0x2 | 0x20 = 0x22. After
        // a refusal handle, bitmap and count must be back at their starting values.
        EXPECT_EQ(h, c.blockKept ? 5u : 0u);
        EXPECT_EQ(bitmap, c.blockKept ? 0x22u : 0x2u);
        EXPECT_EQ(count, c.blockKept ? 1u : 0u);
        if (*c.printed) {
            EXPECT_NE(pm.console().find(c.printed), std::string::npos) << pm.console();
        }
    }
}

// The range follows the size of the table, so a case added there runs without a change here.
INSTANTIATE_TEST_SUITE_P(EachKind, SlpmRequestKind, ::testing::Range<size_t>(0, grant_cases().size()));

// Bits 19-22 of word 0 carry the DMA channel count itself; 16, which the
// field cannot hold, travels as 0 and reads back as 16.
TEST(SlpmWire, DmaCountField) {
    const uint32_t w = slpm_rcb_make(5, SLPM_MSG_REQUEST, SLPM_RES_SDMA, 1);
    for (uint32_t count : {1u, 8u, 15u, 16u}) {
        uint32_t with = slpm_rcb_with_dmacount(w, count);
        // For 16 the mask gives 0x10 & 0xF = 0, which is the value the field must hold on the
        // wire.
        EXPECT_EQ((with >> 19) & 0xFu, count & 0xFu) << count;
        EXPECT_EQ(slpm_rcb_dmacount(with), count) << count;
        // With the four count bits masked out the word must equal w again, so setting the count
        // disturbs no neighbouring field.
        EXPECT_EQ(with & ~(0xFu << 19), w) << count;
    }
}

TEST(SlpmRequest, DmaCountsOutsideOneToSixteenSendNothing) {
    // These are the values next to the valid range. In the four-bit field 17 would turn into 1 and
    // 0 would read back as 16, so the host could not notice the mistake; the request has to stop
    // them before it sends.
    for (uint32_t count : {0u, 17u}) {
        Pm pm;
        int st = 0;
        // Starts at 1 so that the later check for 0 fails if the body does not run.
        size_t sent = 1;
        slpm_handle h = 0;
        ASSERT_TRUE(pm.run([&] {
            slpm_params p{{0, count}};
            st = slpm_request_pm_resource(&h, SLPM_RES_SDMA, &p);
            sent = fakehost::sent_on(SLPM_EVENT_REQUEST).size();
        }));
        EXPECT_EQ(st, SLPM_E_DMACOUNT);
        EXPECT_EQ(sent, 0u);
        // Block 5 must not stay marked as taken after the early return.
        EXPECT_EQ(a32(SLPM_OFF_BITMAP), 0x2u);
    }
}

// A core's resource has one fixed block, 4 for AppM3, instead of the next free one. While it is
// held, a second request finds no block, even though the ordinary ones are free.
TEST(SlpmRequest, FixedBlocksOfTheCoresAndNoSecondOne) {
    Pm pm;
    slpm_handle a = 0, b = 0;
    int second = 0;
    ASSERT_TRUE(pm.run([&] {
        EXPECT_EQ(slpm_request_pm_resource(&a, SLPM_RES_APPM3, nullptr), 0);
        second = slpm_request_pm_resource(&b, SLPM_RES_APPM3, nullptr);
    }));
    EXPECT_EQ(a, 4u);
    EXPECT_EQ(second, SLPM_E_NOBLOCK);
}

// ---- exchanges and acknowledgements ------------------------------------------------------------

// Two tasks wait at once; both acknowledgements arrive in one interrupt,
// the grant first: each task must see its own block's answer.
TEST(SlpmExchange, OverlappingExchangesKeepTheirOwnAnswer) {
    Pm pm;
    int stA = -99, stB = -99;
    std::vector<uint32_t> held;
    ASSERT_TRUE(pm.run([&] {
        // The first request gets no answer, so its task stays blocked until the second task sends.
        // Only then are both answers queued, in the order of the requests, and the fake host
        // raises one interrupt for the two.
        fakehost::set_responder([&](uint32_t ev, uint32_t payload) {
            if (ev != SLPM_EVENT_REQUEST) return;
            held.push_back(slpm_pl_block(payload));
            if (held.size() < 2) return;
            fakehost::deliver(SLPM_EVENT_REQUEST, ack(held[0], SLPM_MSG_REQUEST));
            fakehost::deliver(SLPM_EVENT_REQUEST, refuse(held[1], 0x55));
        });
        Thalos_Semaphore* done = Thalos_SemaphoreCreate(0, Thalos_SemMode_COUNTING);
        slpm_handle hb = 0;
        // This task's request goes out first, so held[0] is its block and the grant belongs to it;
        // the outer task sends second and gets the refusal.
        testing_board::spawn(3, [&] {
            slpm_params p{{0, 2}};
            stB = slpm_request_pm_resource(&hb, SLPM_RES_GPIO, &p);
            Thalos_SemaphorePost(done);
        });
        slpm_handle ha = 0;
        slpm_params p{{0, 1}};
        stA = slpm_request_pm_resource(&ha, SLPM_RES_GPIO, &p);
        // hb and done live in this frame and the spawned task uses them by reference, so the frame
        // must not end before that task has posted.
        Thalos_SemaphorePend(done, THALOS_WAIT_FOREVER);
    }));
    ASSERT_EQ(held.size(), 2u);
    // The first request sent (the task of priority 3) got the grant.
    EXPECT_EQ(stB, 0);
    EXPECT_EQ(stA, 0x55);
}

// Acknowledgements that name a block out of range, or a block with no
// exchange in flight, post nothing: a later exchange on that block still
// waits for its own answer.
TEST(SlpmExchange, StrayAcknowledgementsPostNothing) {
    Pm pm;
    int st = -99;
    ASSERT_TRUE(pm.run([&] {
        // With no responder nothing else is queued, and the two strays below are the only events
        // of the interrupt.
        fakehost::set_responder(nullptr);
        // Block 63 lies beyond the area; block 5 has no exchange yet.
        fakehost::deliver(SLPM_EVENT_REQUEST, ack(63, SLPM_MSG_REQUEST));
        fakehost::deliver(SLPM_EVENT_REQUEST, ack(5, SLPM_MSG_REQUEST));
        // No send takes place here to raise the interrupt, so the queued strays need an explicit
        // flush.
        fakehost::flush();
        Thalos_TaskSleep(1);
        // 0x33 comes from this responder alone. If the request returns it, the earlier stray grant
        // for block 5 was not taken as its answer.
        fakehost::set_responder(host([](uint32_t p, slpm_rcb*) { return refuse(slpm_pl_block(p), 0x33); }));
        slpm_handle h = 0;
        slpm_params p{{0, 9}};
        st = slpm_request_pm_resource(&h, SLPM_RES_GPIO, &p);
    }));
    EXPECT_EQ(st, 0x33);
    std::string con = pm.console();
    // Each stray prints the line once. The second search starts one character past the first
    // match, so it cannot find the same line again.
    size_t first = con.find("Unable to post NULL Semaphore");
    ASSERT_NE(first, std::string::npos) << con;
    EXPECT_NE(con.find("Unable to post NULL Semaphore", first + 1), std::string::npos) << con;
}

TEST(SlpmExchange, RefusedReleaseIsReportedAndKeepsTheBlock) {
    Pm pm;
    int first = -99, second = -99;
    slpm_handle h = 0, afterFirst = 0;
    uint32_t bitmapAfterFirst = 0, countAfterFirst = 0, wakeAfterFirst = 0, wakeAfterSecond = 0;
    int releases = 0;
    ASSERT_TRUE(pm.run([&] {
        ASSERT_EQ(slpm_request_pm_resource(&h, SLPM_RES_ISS, nullptr), 0);
        // The first release is refused with 0x66 and the second acknowledged; the counter tells
        // them apart because both name the same block.
        fakehost::set_responder(host([&](uint32_t p, slpm_rcb*) {
            return ++releases == 1 ? refuse(slpm_pl_block(p), 0x66) : ack(slpm_pl_block(p), SLPM_MSG_RELEASE);
        }));
        first = slpm_release_pm_resource(&h, nullptr);
        // Everything about the refused release is sampled here, before the second one changes the
        // same handle, bitmap, count and register.
        afterFirst = h;
        bitmapAfterFirst = a32(SLPM_OFF_BITMAP);
        countAfterFirst = granted();
        wakeAfterFirst = hw_read32(IDLE_WAKEUP_EVENTS_REG);
        second = slpm_release_pm_resource(&h, nullptr);
        wakeAfterSecond = hw_read32(IDLE_WAKEUP_EVENTS_REG);
    }));
    EXPECT_EQ(first, 0x66);
    EXPECT_EQ(afterFirst, 5u);
    EXPECT_EQ(bitmapAfterFirst, 0x22u);
    EXPECT_EQ(countAfterFirst, 1u);
    // 0x1F800 is bits 11 to 16, the wake-up events that belong to this resource. They must stay
    // set as long as the block is held and go with the release that succeeds.
    EXPECT_EQ(wakeAfterFirst & 0x1F800u, 0x1F800u);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(a32(SLPM_OFF_BITMAP), 0x2u);
    EXPECT_EQ(granted(), 0u);
    EXPECT_EQ(wakeAfterSecond & 0x1F800u, 0u);
    // A released block is recognisable by a first word of all ones.
    EXPECT_EQ(block(5)->word0, 0xFFFFFFFFu);
}

// ---- constraints ------------------------------------------------------------------------------------

TEST(SlpmConstraint, ProcessorLatenciesAggregateOnBlock1) {
    Pm pm;
    uint32_t lat = 0;
    std::vector<uint32_t> blocks, types;
    int badPerf = 0, badBw = 0;
    ASSERT_TRUE(pm.run([&] {
        slpm_handle h[3] = {};
        // The three requests, for resources 1 to 3, are made before the recording responder is
        // set, so blocks and types hold constraint messages only.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(slpm_request_pm_resource(&h[i], uint8_t(1 + i), nullptr), 0);
        fakehost::set_responder(host([&](uint32_t p, slpm_rcb*) {
            blocks.push_back(slpm_pl_block(p));
            types.push_back(slpm_pl_type(p));
            return ack(slpm_pl_block(p), slpm_pl_type(p));
        }));
        const uint32_t v100[2] = {0, 100}, v50[2] = {0, 50};
        EXPECT_EQ(slpm_set_constraint(&h[0], 1, SLPM_CONSTRAINT_LAT, v100, SLPM_MSG_SET_CONSTRAINTS), 0);
        EXPECT_EQ(slpm_set_constraint(&h[1], 2, SLPM_CONSTRAINT_LAT, v50, SLPM_MSG_SET_CONSTRAINTS), 0);
        // Read while both latencies are in force: of 100 and 50 the stricter one, 50, must win.
        slpm_aggregate(nullptr, &lat);
        const uint32_t perf[2] = {200000000, 0};
        // Neither this pairing of resource and constraint kind nor the next one is accepted. Both
        // must fail without a message, which the three recorded entries below confirm.
        badPerf = slpm_set_constraint(&h[0], SLPM_RES_L3BUS, SLPM_CONSTRAINT_PERF, perf, SLPM_MSG_SET_CONSTRAINTS);
        badBw = slpm_set_constraint(&h[0], SLPM_RES_IVAHD, SLPM_CONSTRAINT_BW, perf, SLPM_MSG_SET_CONSTRAINTS);
        EXPECT_EQ(slpm_set_constraint(&h[1], 2, SLPM_CONSTRAINT_LAT, v50, SLPM_MSG_CLEAR_CONSTRAINTS), 0);
    }));
    EXPECT_EQ(lat, 50u);
    EXPECT_EQ(badPerf, SLPM_E_CONSTRAINT);
    EXPECT_EQ(badBw, SLPM_E_CONSTRAINT);
    // All three messages name block 1 and not the blocks of the handles, since the processors'
    // latencies reach the host as one combined constraint. The types are 11 for the two settings
    // and 10 for the clearing.
    EXPECT_EQ(blocks, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(types, (std::vector<uint32_t>{11, 11, 10}));
}

TEST(SlpmConstraint, HostRefusalIsReturned) {
    Pm pm;
    int st = 0;
    ASSERT_TRUE(pm.run([&] {
        slpm_handle h = 0;
        ASSERT_EQ(slpm_request_pm_resource(&h, SLPM_RES_IVAHD, nullptr), 0);
        // The refusal depends on the kind and value found in the block, so the test also shows
        // that both were written there before the send. Were either missing, the host would
        // acknowledge and the status would be 0.
        fakehost::set_responder(host([](uint32_t p, slpm_rcb* b) {
            return b->data[0] == SLPM_CONSTRAINT_PERF && b->data[1] == 266000000 ? refuse(slpm_pl_block(p), 0x106)
                                                                                   : ack(slpm_pl_block(p), 11);
        }));
        const uint32_t v[2] = {266000000, 0};
        st = slpm_set_constraint(&h, SLPM_RES_IVAHD, SLPM_CONSTRAINT_PERF, v, SLPM_MSG_SET_CONSTRAINTS);
    }));
    EXPECT_EQ(st, 0x106);
    EXPECT_NE(pm.console().find("[SLPM]:FAIL Requesting/Releasing Constraint status(0x106)"), std::string::npos);
}

// ---- host notifications ---------------------------------------------------------------------------

std::vector<uint32_t> g_calls;
// Event and argument are packed into one word: event 2 with pid 0x4321 is recorded as 0x02004321.
void on_death(uint8_t ev, uint32_t arg, uint32_t* err) { g_calls.push_back(ev << 24 | arg); *err = 0; }
// Records a fixed mark, so its calls can be told from those of on_death, and returns an error that
// must reach the host.
void on_death_fails(uint8_t, uint32_t, uint32_t* err) { g_calls.push_back(0xE); *err = 0x12; }

// The acknowledgement flag is false here. The answer to the host has the same type and number with
// the flag set.
uint32_t notification(uint32_t number) { return slpm_pl_make(false, 0, false, SLPM_MSG_NOTIFY, number, 0); }

TEST(SlpmNotify, ProcessDeathReachesCallbacksWithThePid) {
    Pm pm;
    std::vector<fakehost::Sent> answers;
    ASSERT_TRUE(pm.run([&] {
        g_calls.clear();
        slpm_handle h = 5;
        ASSERT_EQ(slpm_register_notification(&h, 2, 0, on_death), 0);
        // The payload carries only the notification number; the pid is read from this word of the
        // shared area, so it has to be written before the event is delivered.
        a32(SLPM_OFF_HOSTVALUE) = 0x4321;
        fakehost::deliver(SLPM_EVENT_NOTIFICATION, notification(2));
        fakehost::flush();
        while (fakehost::sent_on(SLPM_EVENT_NOTIFICATION).empty()) Thalos_TaskSleep(1);
        // The newest registration runs first and its error stops the rest.
        ASSERT_EQ(slpm_register_notification(&h, 2, 0, on_death_fails), 0);
        fakehost::deliver(SLPM_EVENT_NOTIFICATION, notification(2));
        fakehost::flush();
        while (fakehost::sent_on(SLPM_EVENT_NOTIFICATION).size() < 2) Thalos_TaskSleep(1);
        answers = fakehost::sent_on(SLPM_EVENT_NOTIFICATION);
    }));
    // The second notification adds 0xE alone. A third entry would mean that on_death ran again
    // after the newer callback had failed.
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{2u << 24 | 0x4321, 0xE}));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].payload, slpm_pl_make(false, 0, true, SLPM_MSG_NOTIFY, 2, 0));
    // The error that the callback stored, 0x12, comes back in the code field of the answer.
    EXPECT_EQ(answers[1].payload, slpm_pl_make(false, 0, true, SLPM_MSG_NOTIFY, 2, 0x12));
}

Thalos_Semaphore* g_gate;
// Each call uses up one post of g_gate, so the test decides when the notification thread may go
// on.
void blocking_cb(uint8_t, uint32_t, uint32_t*) { Thalos_SemaphorePend(g_gate, THALOS_WAIT_FOREVER); }

// With the notification thread held in a callback, eleven more arrive at
// once: ten fit the pool, one is dropped and counted; all taken are answered.
TEST(SlpmNotify, NotificationsBeyondThePoolAreDroppedAndCounted) {
    Pm pm;
    uint32_t dropped = 0;
    size_t answers = 0;
    ASSERT_TRUE(pm.run([&] {
        g_gate = Thalos_SemaphoreCreate(0, Thalos_SemMode_COUNTING);
        slpm_handle h = 5;
        ASSERT_EQ(slpm_register_notification(&h, 1, 0, blocking_cb), 0);
        fakehost::deliver(SLPM_EVENT_NOTIFICATION, notification(1));
        fakehost::flush();
        Thalos_TaskSleep(2);   // the thread takes it and blocks in the callback
        for (int i = 0; i < 11; ++i) fakehost::deliver(SLPM_EVENT_NOTIFICATION, notification(1));
        fakehost::flush();
        Thalos_TaskSleep(1);
        dropped = slpm_dropped_notifications();
        // One notification held in the callback and ten in the pool need eleven posts. Twelve
        // would be enough even if nothing had been dropped, so a wrong count shows as a failure
        // and not as a blocked thread.
        for (int i = 0; i < 12; ++i) Thalos_SemaphorePost(g_gate);
        // The bound of 100 sleeps lets a missing answer fail the test instead of hanging it.
        for (int i = 0; i < 100 && fakehost::sent_on(SLPM_EVENT_NOTIFICATION).size() < 11; ++i) Thalos_TaskSleep(1);
        answers = fakehost::sent_on(SLPM_EVENT_NOTIFICATION).size();
    }));
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(answers, 11u);
}

TEST(SlpmNotify, EleventhRegistrationIsRefused) {
    Pm pm;
    int st = 0;
    ASSERT_TRUE(pm.run([&] {
        slpm_handle h = 5;
        // The ten places are shared by all events: i % 4 gives events 0 and 1 three callbacks
        // each, and events 2 and 3 two each. The eleventh is refused although event 0 itself has
        // only three.
        for (int i = 0; i < 10; ++i) ASSERT_EQ(slpm_register_notification(&h, uint8_t(i % 4), 0, on_death), 0);
        st = slpm_register_notification(&h, 0, 0, on_death);
        // Event 3 was registered for i = 3 and i = 7. Each call removes one entry, so two succeed
        // and the third finds none.
        EXPECT_EQ(slpm_unregister_notification(nullptr, 3, on_death), 0);
        EXPECT_EQ(slpm_unregister_notification(nullptr, 3, on_death), 0);
        EXPECT_EQ(slpm_unregister_notification(nullptr, 3, on_death), SLPM_E_CBNOTFOUND);
    }));
    EXPECT_EQ(st, SLPM_E_CBFULL);
}

// ---- idle hook --------------------------------------------------------------------------------------

struct DeferredCase {
    const char* name;
    uint8_t idleCtrl;
    uint32_t before, clear, set;
    uint32_t after;
    bool applied;
    uint32_t writes;   // register writes seen
};

TEST(SlpmIdle, DeferredRegisterWrite) {
    constexpr uint32_t kReg = 0x4A009120u;
    const DeferredCase cases[] = {
        {"changes the register", 0xC0, 0x0F0, 0x00F, 0x300, 0x3F0, true, 1},
        {"same value: no write, still recorded", 0xC0, 0x0F0, 0x000, 0x0F0, 0x0F0, true, 0},
        {"idle handling off", 0x80, 0x0F0, 0x0F0, 0x001, 0x0F0, false, 0},
    };
    for (const DeferredCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pm pm;
        pm.board.board().bus().preset(kReg, c.before);
        uint32_t writesBefore = 0;
        ASSERT_TRUE(pm.run([&] {
            // The check uses the difference from this count, so writes made before the record is
            // filled in do not matter.
            writesBefore = uint32_t(pm.board.board().bus().writes(kReg));
            uint32_t* rec = &a32(SLPM_OFF_DEFWRITE_APP);
            // The task does not block until the sleep below, so the idle loop cannot see a
            // half-filled record.
            rec[0] = kReg;
            rec[1] = c.clear;
            rec[2] = c.set;
            area()[SLPM_OFF_IDLECTRL] = c.idleCtrl;
            Thalos_TaskSleep(2);   // the idle loop runs meanwhile
        }));
        const uint32_t* rec = &a32(SLPM_OFF_DEFWRITE_APP);
        EXPECT_EQ(pm.board.board().bus().peek(kReg), c.after);
        EXPECT_EQ(uint32_t(pm.board.board().bus().writes(kReg)) - writesBefore, c.writes);
        // Once handled, the address in word 0 is cleared, so the write is not repeated. Word 3
        // keeps the address, and words 6 and 7 keep the old and new values, also when they are
        // equal and no write was needed.
        if (c.applied) {
            EXPECT_EQ(rec[0], 0u);
            EXPECT_EQ(rec[3], kReg);
            EXPECT_EQ(rec[6], c.before);
            EXPECT_EQ(rec[7], c.after);
        } else {
            // With idle handling off the request must stay pending, its address untouched.
            EXPECT_EQ(rec[0], kReg);
        }
    }
}

TEST(SlpmIdle, WakeUpMasksFollowGrantsAndIdleBits) {
    Pm pm;
    uint32_t granted = 0, released = 0, pmBits = 0;
    ASSERT_TRUE(pm.run([&] {
        // Cleared first, so bits found after the sleep were set by the idle hook.
        hw_write32(IDLE_WAKEUP_PM_REG, 0);
        area()[SLPM_OFF_IDLECTRL] = SLPM_IDLE_ENABLE | SLPM_IDLE_WAKEMASK | SLPM_IDLE_WAKESEL2;
        Thalos_TaskSleep(2);
        pmBits = hw_read32(IDLE_WAKEUP_PM_REG);
        slpm_handle fd = 0, iva = 0;
        ASSERT_EQ(slpm_request_pm_resource(&fd, SLPM_RES_FDIF, nullptr), 0);
        ASSERT_EQ(slpm_request_pm_resource(&iva, SLPM_RES_IVAHD, nullptr), 0);
        granted = hw_read32(IDLE_WAKEUP_EVENTS_REG);
        ASSERT_EQ(slpm_release_pm_resource(&fd, nullptr), 0);
        released = hw_read32(IDLE_WAKEUP_EVENTS_REG);
    }));
    EXPECT_EQ(pmBits & IDLE_WAKEUP_PM_BITS, IDLE_WAKEUP_PM_BITS);
    // Bit 17 belongs to the first resource and 0x1C00000, bits 22 to 24, to the second. The whole
    // register is compared, so a stray bit would fail too; releasing the first must leave the
    // second's bits alone.
    EXPECT_EQ(granted, (1u << 17) | 0x1C00000u);
    EXPECT_EQ(released, 0x1C00000u);
}

// ---- exception handler -------------------------------------------------------------------------------

TEST(Deh, WatchdogRecordIsPrintedOnTheHostsEvent) {
    Pm pm;
    const Thalos_ExcFrame frame{0x10, 0x11, 0x12, 0x13, 0x1C, 0xAA01, 0xBB02, 0x21000000};
    uint32_t typeWhenNotDue = 0xFF;
    ASSERT_TRUE(pm.run([&] {
        ASSERT_EQ(Deh_init(), 0);
        thalos::Cpu* cpu = thalos::current();
        // The mark 0xFF shows whether the watchdog handler wrote to the record.
        hw_write32(DEH_RECORD_APPM3 + DEH_REC_THREADTYPE, 0xFF);
        // Stands for the registers that the interrupted thread left on its stack, which the
        // handler is to copy into the record.
        thalos::set_stacked_frame(cpu, frame, 0xFFFFFFFD);
        Thalos_HwiPostInterrupt(DEH_WATCHDOG_INT);   // hibernation not due: nothing recorded
        typeWhenNotDue = hw_read32(DEH_RECORD_APPM3 + DEH_REC_THREADTYPE);
        // The same interrupt is now posted with hibernation due, and this time it must fill the
        // record. The host's event afterwards has it printed.
        a16(SLPM_OFF_DUE_APP) = 1;
        Thalos_HwiPostInterrupt(DEH_WATCHDOG_INT);
        a16(SLPM_OFF_DUE_APP) = 0;
        fakehost::deliver(DEH_EVENT, 0);
        fakehost::flush();
        Thalos_TaskSleep(1);
    }));
    EXPECT_EQ(typeWhenNotDue, 0xFFu);
    std::string con = pm.console();
    for (const char* line : {"Watchdog Timer expired in: Thread Type Task\n", "R0: 0x10\n", "R3: 0x13\n",
                             "R12: 0x1c\n", "LR(R14): 0xaa01\n", "PC(R15): 0xbb02\n", "PSR: 0x21000000\n"})
        EXPECT_NE(con.find(line), std::string::npos) << line << con;
    EXPECT_EQ(con.find("Task stack size:0x0."), std::string::npos) << con;
}

TEST(Deh, ExceptionSendsTheSystemErrorNotification) {
    Pm pm;
    std::vector<fakehost::Sent> sent;
    bool finished = pm.run([&] {
        ASSERT_EQ(Deh_init(), 0);
        Thalos_HwiSetExceptionHook([](void* ctx) {
            Deh_notifyHost(ctx);
        });
        const Thalos_ExcFrame frame{1, 2, 3, 4, 12, 0x14, 0x1234, 0x21000000};
        thalos::inject_exception(thalos::current(), frame, 0xFFFFFFFD);
        // The processor halts on the injected exception before the task can finish, so run()
        // returns false.
        Thalos_TaskYield();
    });
    EXPECT_FALSE(finished);
    EXPECT_EQ(pm.board.status().reason, "exception");
    sent = fakehost::sent_on(DEH_EVENT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, 0u);
}

TEST(Deh, ExceptionBeforeTheAttachPrintsAndSendsNothing) {
    Pm pm;
    // Goes to the board directly, because Pm::run would attach the power manager first, and this
    // test needs the state before that.
    pm.board.run([&] {
        Deh_resetForTest_P();
        // Still needed without an attach: sent_on() below reads the state that reset() builds.
        fakehost::reset();
        Thalos_HwiSetExceptionHook(Deh_notifyHost);
        const Thalos_ExcFrame frame{};
        thalos::inject_exception(thalos::current(), frame, 0xFFFFFFFD);
        Thalos_TaskYield();
    });
    EXPECT_NE(pm.console().find("Device Error Handler is not initialized!!!\nNotification to Host processor not possible...\n"),
              std::string::npos) << pm.console();
    EXPECT_TRUE(fakehost::sent_on(DEH_EVENT).empty());
}

}  // namespace
