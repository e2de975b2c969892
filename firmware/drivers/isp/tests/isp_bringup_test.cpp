// The ISP's event manager, the bounded polls of the ISP bring-up and the
// reference-counted "MSP.SYSINIT" on the board's registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw_access.h"
#include "isp_fixture.h"
#include "soc/imaging.h"
#include "thalos.h"

namespace {

using isp_test::Fixture;

std::vector<std::string> g_order;
void note(uint32_t zero, void* a1, void*) {
    g_order.push_back(std::string(static_cast<const char*>(a1)) + (zero ? "!" : ""));
}

ISS_IRQ_HandlerRecord rec(uint8_t kind, uint8_t pri, const char* name) {
    return ISS_IRQ_HandlerRecord{nullptr, kind, pri, note, const_cast<char*>(name), nullptr};
}

class IspIrq : public Fixture {};

TEST_F(IspIrq, PriorityOrderAndRemoval) {
    std::vector<std::vector<std::string>> rounds;
    std::vector<int32_t> r;
    run([&] {
        ASSERT_EQ(ISP_IRQ_init(), 0);
        g_order.clear();
        ISS_IRQ_HandlerRecord a = rec(1, 5, "a5"), b = rec(1, 3, "b3"), c = rec(1, 5, "c5"), d = rec(1, 9, "d9");
        ISS_IRQ_HandlerRecord stranger = rec(1, 1, "x");
        for (ISS_IRQ_HandlerRecord* e : {&a, &b, &c, &d}) r.push_back(ISP_IRQ_register(4, e));
        auto fire = [&] {
            g_order.clear();
            raise_isp(1u << 4);
            ISP_IRQ_hwDispatch(0, nullptr, nullptr);
            rounds.push_back(g_order);
        };
        fire();
        r.push_back(ISP_IRQ_remove(4, &c));   // the second of equal priority
        fire();
        r.push_back(ISP_IRQ_remove(4, &d));   // the last
        fire();
        r.push_back(ISP_IRQ_remove(4, &stranger));
        r.push_back(ISP_IRQ_remove(4, &d));
        ISS_IRQ_HandlerRecord kind2 = rec(2, 0, "k2"), nofn{nullptr, 1, 0, nullptr, nullptr, nullptr};
        r.push_back(ISP_IRQ_register(4, &kind2));
        r.push_back(ISP_IRQ_register(4, &nofn));
        r.push_back(ISP_IRQ_register(32, &a));
        r.push_back(ISP_IRQ_remove(32, &a));
    });
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1})) << console();
    ASSERT_EQ(rounds.size(), 3u);
    EXPECT_EQ(rounds[0], (std::vector<std::string>{"b3", "a5", "c5", "d9"}));
    EXPECT_EQ(rounds[1], (std::vector<std::string>{"b3", "a5", "d9"}));
    EXPECT_EQ(rounds[2], (std::vector<std::string>{"b3", "a5"}));
}

// An event pending with an empty fast list and a deferred handler: counted
// unhandled, its status left set, ISS event 0 masked and the software
// interrupt posted, which runs the handler, clears the bit and unmasks
// ISS event 0 again.
TEST_F(IspIrq, DeferredWorkInTheSoftwareInterrupt) {
    uint32_t unhandled = 0;
    size_t mark = 0;
    std::vector<std::string> order;
    run([&] {
        ASSERT_EQ(ISP_IRQ_init(), 0);
        g_order.clear();
        ISS_IRQ_HandlerRecord def = rec(0, 0, "deferred"), imm = rec(1, 0, "fast");
        ASSERT_EQ(ISP_IRQ_register(7, &def), 0);
        ASSERT_EQ(ISP_IRQ_register(3, &imm), 0);
        mark = log_size();
        raise_isp((1u << 7) | (1u << 3));
        unsigned key = Thalos_SwiDisable();
        ISP_IRQ_hwDispatch(0, nullptr, nullptr);
        unhandled = ISP_IRQ_unhandled();
        order = g_order;
        order.push_back("--");
        Thalos_SwiRestore(key);   // the software interrupt runs here
        Thalos_TaskSleep(1);
        order.insert(order.end(), g_order.begin() + (order.size() - 1), g_order.end());
    });
    EXPECT_EQ(unhandled, 1u);
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "--", "deferred"})) << console();
    // The writes: event 3's bit cleared in the interrupt, ISS event 0
    // masked, then event 7's bit cleared and ISS event 0 unmasked.
    std::vector<std::pair<uint32_t, uint32_t>> seq;
    auto log = bus().logged_writes();
    for (size_t i = mark; i < log.size(); ++i)
        if (log[i].addr == ISP_LINE_STATUS(0) || log[i].addr == sim::kIssBase + 0x28 ||
            log[i].addr == sim::kIssBase + 0x2C)
            seq.emplace_back(log[i].addr, log[i].value);
    std::vector<std::pair<uint32_t, uint32_t>> want = {{ISP_LINE_STATUS(0), 1u << 3},
                                                       {sim::kIssBase + 0x2C, 1u},
                                                       {ISP_LINE_STATUS(0), 1u << 7},
                                                       {sim::kIssBase + 0x28, 1u}};
    EXPECT_EQ(seq, want);
}

// Hardware that never answers: each poll of the ISP bring-up gives up in
// board time with 2 and a trace.
TEST_F(IspIrq, BringUpPollsAreBounded) {
    int32_t noHandshake = 0, noReset = 0;
    uint32_t t0 = 0, t1 = 0;
    int32_t answered = 1;
    run([&] {
        isp_model().set_handshake(0, false);
        t0 = Thalos_ClockGetTicks();
        noHandshake = ISP5_init();
        t1 = Thalos_ClockGetTicks();
        // The handshake bit stands (a read-only bit, set on the model's
        // side), the reset never ends.
        isp_model().top.set(0x6C, 1u << 20);
        noReset = ISP5_init();
        // Hardware that answers after 2 ms of board time.
        isp_model().set_handshake(2000000, true);
        answered = ISP5_init();
    });
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(noHandshake, 2);
    EXPECT_EQ(noReset, 2);
    EXPECT_GE(t1 - t0, ISP_POLL_LIMIT_TICKS);
    EXPECT_LE(t1 - t0, ISP_POLL_LIMIT_TICKS + 2);
    EXPECT_NE(console().find("Error in isp_top, line:"), std::string::npos) << console();
}

class SysInit : public Fixture {
protected:
    uint32_t clocks() { return hw_read32(sim::kIssBase + 0x84) & 0x1F; }
};

TEST_F(SysInit, CountedOpenAndClose) {
    std::vector<uint32_t> r, clock;
    uint32_t ctrl = 0, csiA = 0, csiB = 0;
    run([&] {
        MSP_SYSINIT_resetForTest_P();
        MSP_HANDLE a = nullptr, b = nullptr;
        ASSERT_EQ(MSP_init(&a, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr), 0u);
        ASSERT_EQ(MSP_init(&b, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr), 0u);
        auto* ha = static_cast<MSP_COMPONENT_TYPE*>(a);
        auto* hb = static_cast<MSP_COMPONENT_TYPE*>(b);
        r.push_back(hb->close(hb));                 // count 0: 258
        r.push_back(ha->open(ha, nullptr));
        clock.push_back(clocks());
        r.push_back(hb->open(hb, nullptr));
        r.push_back(MSP_SYSINIT_openCount());
        r.push_back(ha->close(ha));
        clock.push_back(clocks());
        // The H3A not running (it was never opened, say).
        ISP_openFlags()->h3a = 0;
        r.push_back(hb->close(hb));                 // the shut-down: 1
        clock.push_back(clocks());
        r.push_back(MSP_SYSINIT_openCount());
        r.push_back(hb->close(hb));
        r.push_back(ha->control(ha, 0, nullptr));
        ctrl = hw_read32(ISP_CTRL);
        csiA = hw_read32(0x50001000u + 0x10);
        csiB = hw_read32(0x50001400u + 0x10);
        MSP_deInit(a);
        MSP_deInit(b);
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{258, 0, 0, 2, 0, 1, 0, 258, 0})) << console();
    EXPECT_EQ(clock, (std::vector<uint32_t>{0x1F, 0x1F, 0})) << "powered until the last close";
    // The engines that ran were stopped: ISP control bits 10-14 and 15
    // clear, 24 set; the H3A's bit 13 stays as it was.
    EXPECT_EQ(ctrl & ((1u << 10) | (1u << 11) | (1u << 12) | (1u << 14) | (1u << 15)), 0u);
    EXPECT_EQ(ctrl & (1u << 13), 1u << 13);
    EXPECT_EQ(ctrl & (1u << 24), 1u << 24);
    EXPECT_EQ(csiA, 0x2000u);
    EXPECT_EQ(csiB, 0x2000u);
    EXPECT_NE(console().find("src/msp_sysInit.c:["), std::string::npos) << console();
}

// A bring-up step that fails (the ISP never ends its reset): 0x402, the
// steps after it skipped (no coprocessor or block set-up), the open counted.
TEST_F(SysInit, FailedStepAnswers0x402) {
    uint32_t st = 0, count = 0, closed = 9;
    ISP_OPEN_FLAGS flags{};
    run([&] {
        MSP_SYSINIT_resetForTest_P();
        isp_model().set_handshake(0, false);
        MSP_HANDLE a = nullptr;
        ASSERT_EQ(MSP_init(&a, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr), 0u);
        auto* h = static_cast<MSP_COMPONENT_TYPE*>(a);
        st = h->open(h, nullptr);
        count = MSP_SYSINIT_openCount();
        flags = *ISP_openFlags();
        closed = h->close(h);
        MSP_deInit(a);
    });
    EXPECT_EQ(st, 0x402u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(flags.isif + flags.ipipe + flags.h3a + flags.rx, 0) << "the later steps did not run";
    EXPECT_EQ(closed, 1u) << "nothing was running at the shut-down";
    EXPECT_NE(console().find("Error in src/msp_sysInit.c, line:"), std::string::npos) << console();
}

// An open from a task of higher priority while another task's open runs
// the bring-up (its polls let board time pass): it waits for the first
// to end and only counts; the bring-up runs once.
struct Second {
    MSP_HANDLE h = nullptr;
    uint32_t status = 9;
    uint32_t countSeen = 0;
    volatile bool done = false;
};

void second_open(uintptr_t arg, uintptr_t) {
    auto* s = reinterpret_cast<Second*>(arg);
    Thalos_TaskSleep(1);   // wakes while the first open polls the ISP
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(s->h);
    s->status = h->open(h, nullptr);
    s->countSeen = MSP_SYSINIT_openCount();
    s->done = true;
}

TEST_F(SysInit, OpensFromTwoTasksBringUpOnce) {
    uint32_t first = 9, bringUps = 0;
    Second second;
    run([&] {
        MSP_SYSINIT_resetForTest_P();
        isp_model().set_handshake(30000000, true);   // 30 ms for each handshake
        MSP_HANDLE a = nullptr;
        ASSERT_EQ(MSP_init(&a, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr), 0u);
        ASSERT_EQ(MSP_init(&second.h, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr), 0u);
        Thalos_TaskParams p;
        Thalos_TaskParamsInit(&p);
        p.priority = 7;
        p.stackSize = 8192;
        p.instanceName = "second open";
        p.arg0 = uintptr_t(&second);
        ASSERT_NE(Thalos_TaskCreate(second_open, &p), nullptr);
        size_t mark = log_size();
        auto* h = static_cast<MSP_COMPONENT_TYPE*>(a);
        first = h->open(h, nullptr);
        while (!second.done) Thalos_TaskSleep(1);
        auto log = bus().logged_writes();
        for (size_t i = mark; i < log.size(); ++i) bringUps += log[i].addr == ISS_CTRL_REG && log[i].value == 0xFFFF0000u;
        h->close(h);
        h->close(h);
        MSP_deInit(a);
        MSP_deInit(second.h);
    });
    EXPECT_EQ(first, 0u) << console();
    EXPECT_EQ(second.status, 0u);
    EXPECT_EQ(second.countSeen, 2u);
    EXPECT_EQ(bringUps, 1u) << "the ISS set up once";
}

TEST_F(SysInit, ModuleClockKeepsTheOthers) {
    std::vector<uint32_t> seen;
    run([&] {
        for (uint32_t state : {0x0Fu, 0x1Fu, 0x05u}) {
            hw_write32(sim::kIssBase + 0x84, state);
            ISS_setModuleClock(4, 0);
            seen.push_back(hw_read32(sim::kIssBase + 0x84));
        }
    });
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x0F, 0x0F, 0x05}));
}

}  // namespace
