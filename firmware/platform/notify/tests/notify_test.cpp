// Notify and the shared-memory notify driver on AppM3. The driver towards
// SysM3 plugs no interrupt of its own on AppM3, so the test plays SysM3 by
// writing SysM3's side of the shared area and calls the driver's handler
// itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "InterruptCorvan.h"
#include "MultiProc.h"
#include "Notify.h"
#include "NotifyDriverShm.h"
#include "fw_test.h"
#include "hw_access.h"
#include "thalos.h"

namespace {

struct Call {
    uint16_t proc, line;
    uint32_t event;
    uintptr_t arg;
    uint32_t payload;
};
std::vector<Call> g_calls;
void record(uint16_t p, uint16_t l, uint32_t e, uintptr_t a, uint32_t v) { g_calls.push_back({p, l, e, a, v}); }
void record_again(uint16_t p, uint16_t l, uint32_t e, uintptr_t a, uint32_t v) { record(p, l, e, a + 100, v); }

TEST(NotifyLoopback, CallbacksListenersAndTheirStatuses) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        g_calls.clear();
        ASSERT_EQ(Notify_start(), 0);
        uint16_t self = MultiProc_getLocalId();
        EXPECT_TRUE(Notify_lineRegistered(self, 0));
        EXPECT_FALSE(Notify_lineRegistered(2, 0));

        // One callback per event: the second is refused and the first kept.
        EXPECT_EQ(Notify_setEventCallback(self, 0, 7, record, 11), 0);
        EXPECT_EQ(Notify_setEventCallback(self, 0, 7, record_again, 12), Notify_E_ALREADYEXISTS);
        EXPECT_EQ(Notify_sendEvent(self, 0, 7, 0x1234, false), 0);
        ASSERT_EQ(g_calls.size(), 1u);   // synchronous
        EXPECT_EQ(g_calls[0].proc, self);
        EXPECT_EQ(g_calls[0].event, 7u);
        EXPECT_EQ(g_calls[0].arg, 11u);
        EXPECT_EQ(g_calls[0].payload, 0x1234u);
        EXPECT_EQ(Notify_sendEvent(self, 0, 8, 1, false), Notify_E_EVTNOTREGISTERED);
        EXPECT_EQ(Notify_clearEventCallback(self, 0, 7), 0);
        EXPECT_EQ(Notify_clearEventCallback(self, 0, 7), Notify_E_FAIL);
        EXPECT_EQ(Notify_sendEvent(self, 0, 7, 1, false), Notify_E_EVTNOTREGISTERED);

        // Listeners of a reserved event (with the system key) run in
        // registration order on every arrival.
        g_calls.clear();
        EXPECT_EQ(Notify_registerEvent(self, 0, Notify_systemEvent(2), record, 1), 0);
        EXPECT_EQ(Notify_registerEvent(self, 0, Notify_systemEvent(2), record_again, 2), 0);
        EXPECT_EQ(Notify_sendEvent(self, 0, Notify_systemEvent(2), 5, false), 0);
        EXPECT_EQ(Notify_sendEvent(self, 0, Notify_systemEvent(2), 6, false), 0);
        ASSERT_EQ(g_calls.size(), 4u);
        const uintptr_t args[] = {1, 102, 1, 102};
        const uint32_t payloads[] = {5, 5, 6, 6};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(g_calls[i].arg, args[i]) << i;
            EXPECT_EQ(g_calls[i].payload, payloads[i]) << i;
            EXPECT_EQ(g_calls[i].event, 2u) << i;
        }

        // Unregistering removes that one listener; the last one's going
        // removes the event's callback.
        const uint32_t ev = Notify_systemEvent(2);
        EXPECT_EQ(Notify_eventListenerCount(self, 0, ev), 2u);
        EXPECT_EQ(Notify_unregisterEvent(self, 0, ev, record, 1), 0);
        EXPECT_EQ(Notify_unregisterEvent(self, 0, ev, record, 1), Notify_E_EVTNOTREGISTERED);
        EXPECT_EQ(Notify_unregisterEvent(self, 0, ev, record_again, 3), Notify_E_EVTNOTREGISTERED);
        EXPECT_EQ(Notify_eventListenerCount(self, 0, ev), 1u);
        g_calls.clear();
        EXPECT_EQ(Notify_sendEvent(self, 0, ev, 9, false), 0);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].arg, 102u);
        EXPECT_EQ(Notify_unregisterEvent(self, 0, ev, record_again, 2), 0);
        EXPECT_EQ(Notify_eventListenerCount(self, 0, ev), 0u);
        EXPECT_EQ(Notify_sendEvent(self, 0, ev, 9, false), Notify_E_EVTNOTREGISTERED);
        // Registered again, it is called again.
        EXPECT_EQ(Notify_registerEvent(self, 0, ev, record, 4), 0);
        EXPECT_EQ(Notify_sendEvent(self, 0, ev, 10, false), 0);
        EXPECT_EQ(g_calls.size(), 2u);
    }));
}

struct Violation {
    const char* what;
    void (*call)();
    const char* reason;
};
class NotifyPrecondition : public ::testing::TestWithParam<Violation> {};

TEST_P(NotifyPrecondition, StopsTheProcessorWithItsMessage) {
    fwtest::Board b;
    const Violation& v = GetParam();
    EXPECT_FALSE(b.run([&] {
        Notify_start();
        v.call();
    }));
    EXPECT_EQ(b.status().reason, v.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Asserts, NotifyPrecondition,
    ::testing::Values(
        Violation{"reservedWithoutKey", [] { Notify_setEventCallback(1, 0, 2, record, 0); },
                  "A_reservedEvent: Improper use of a reserved event"},
        Violation{"reservedWrongKey", [] { Notify_sendEvent(1, 0, 0x12340004u, 0, false); },
                  "A_reservedEvent: Improper use of a reserved event"},
        Violation{"eventTooLarge", [] { Notify_registerEvent(1, 0, 32, record, 0); },
                  "A_invArgument: Invalid argument supplied"},
        Violation{"lineOne", [] { Notify_sendEvent(1, 1, 7, 0, false); }, "A_invArgument: Invalid argument supplied"},
        Violation{"procFour", [] { Notify_sendEvent(4, 0, 7, 0, false); }, "A_invArgument: Invalid argument supplied"},
        Violation{"noInstance", [] { Notify_sendEvent(2, 0, 7, 0, false); },
                  "A_notRegistered: Notify instance not yet registered for the processor/line"},
        Violation{"secondInstance", [] { int st; Notify_create(nullptr, 1, 0, &st); },
                  "A_alreadyRegistered: Notify instance for the processor/line already registered"}),
    [](const ::testing::TestParamInfo<Violation>& i) { return std::string(i.param.what); });

// The area of the AppM3-SysM3 pair (A = 4): control blocks at 0 (AppM3, the
// lower id) and 16 (SysM3), AppM3's chart at 32, SysM3's at 32 + 32 * 12.
alignas(128) uint8_t g_area[800];
uint32_t at(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, g_area + off, 4);
    return v;
}
void put(uint32_t off, uint32_t v) { std::memcpy(g_area + off, &v, 4); }
constexpr uint32_t kOwnCb = 0, kSysCb = 16, kOwnChart = 32, kSysChart = 32 + 32 * 12;

TEST(NotifyDriverShm, PairOfTheM3CoresThroughSharedMemory) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        g_calls.clear();
        std::memset(g_area, 0, sizeof(g_area));
        EXPECT_EQ(NotifySetup_sharedSize(2, g_area), 800u);
        ASSERT_EQ(NotifySetup_attachProcessor(2, g_area), 0);
        NotifyDriverShm_Handle d = NotifySetup_driver(2);
        ASSERT_NE(d, nullptr);
        // Own control block: ready once the instance attached, all enabled.
        EXPECT_EQ(at(kOwnCb + 0), NOTIFY_DRIVER_INIT);
        EXPECT_EQ(at(kOwnCb + 4), NOTIFY_DRIVER_INIT);
        EXPECT_EQ(at(kOwnCb + 8), 0u);
        EXPECT_EQ(at(kOwnCb + 12), 0xFFFFFFFFu);
        EXPECT_EQ(at(kSysCb), 0u);

        // Registration keeps the chart sorted and sets the mask bits.
        for (uint32_t n : {5u, 1u, 3u}) {
            put(kOwnChart + n * 12, 1);   // stale flag: cleared by registration
            ASSERT_EQ(Notify_setEventCallback(2, 0, Notify_systemEvent(n), record, n), 0);
            EXPECT_EQ(at(kOwnChart + n * 12), 0u);
        }
        EXPECT_EQ(at(kOwnCb + 8), (1u << 1) | (1u << 3) | (1u << 5));
        const uint32_t chart[] = {1, 3, 5, 0xFFFFFFFFu};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(d->regChart[i], chart[i]) << i;

        // Sends towards SysM3: refused in order of readiness, enabling and
        // registration, writing nothing and raising nothing.
        struct Case { uint32_t ready, enabled, registered; int status; };
        const Case cases[] = {{0, 0xFFFFFFFFu, 1u << 9, Notify_E_NOTINITIALIZED},
                              {NOTIFY_DRIVER_INIT, ~(1u << 9), 1u << 9, Notify_E_EVTDISABLED},
                              {NOTIFY_DRIVER_INIT, 0xFFFFFFFFu, 1u << 8, Notify_E_EVTNOTREGISTERED}};
        for (const Case& c : cases) {
            put(kSysCb, c.ready);
            put(kSysCb + 8, c.registered);
            put(kSysCb + 12, c.enabled);
            EXPECT_EQ(Notify_sendEvent(2, 0, 9, 0xAB, false), c.status);
            EXPECT_EQ(at(kSysChart + 9 * 12), 0u);
            EXPECT_EQ(at(kSysChart + 9 * 12 + 4), 0u);
            EXPECT_EQ(hw_read16(0x40001000) & 1u, 0u);
        }
        put(kSysCb + 8, 1u << 9);
        EXPECT_EQ(Notify_sendEvent(2, 0, 9, 0xAB, false), 0);
        EXPECT_EQ(at(kSysChart + 9 * 12), 1u);
        EXPECT_EQ(at(kSysChart + 9 * 12 + 4), 0xABu);
        EXPECT_EQ(hw_read16(0x40001000) & 1u, 1u);   // core 1 interrupts core 0
        // Without wait-clear a second send overwrites the payload.
        EXPECT_EQ(Notify_sendEvent(2, 0, 9, 0xCD, false), 0);
        EXPECT_EQ(at(kSysChart + 9 * 12 + 4), 0xCDu);
        // With wait-clear the sender holds off until SysM3 (here a task that
        // takes the event a little later) has cleared the pending entry.
        static bool taken;
        taken = false;
        Thalos_TaskParams tp;
        Thalos_TaskParamsInit(&tp);
        tp.priority = 3;
        tp.instanceName = "sysm3_side";
        Thalos_TaskCreate(
            [](uintptr_t, uintptr_t) {
                Thalos_TaskSleep(3);
                EXPECT_EQ(at(kSysChart + 9 * 12 + 4), 0xCDu);   // not overwritten while pending
                put(kSysChart + 9 * 12, 0);
                taken = true;
            },
            &tp);
        EXPECT_EQ(Notify_sendEvent(2, 0, 9, 0xEF, true), 0);
        EXPECT_TRUE(taken);
        EXPECT_EQ(at(kSysChart + 9 * 12), 1u);
        EXPECT_EQ(at(kSysChart + 9 * 12 + 4), 0xEFu);
        // A receiver that never clears: the send gives up after its second
        // of board time with Notify_E_TIMEOUT, the pending payload kept.
        const uint32_t t0 = Thalos_ClockGetTicks();
        EXPECT_EQ(Notify_sendEvent(2, 0, 9, 0x11, true), Notify_E_TIMEOUT);
        const uint32_t spent = (Thalos_ClockGetTicks() - t0) * THALOS_TICK_US / 1000u;
        EXPECT_GE(spent, Notify_SENDEVENTWAITMS);
        EXPECT_LT(spent, Notify_SENDEVENTWAITMS + 100u);
        EXPECT_EQ(at(kSysChart + 9 * 12 + 4), 0xEFu);

        // SysM3 flags 5 and 3 (and unregistered 4): the handler delivers
        // the lowest first, each once, and clears their flags.
        for (uint32_t n : {5u, 4u, 3u}) {
            put(kOwnChart + n * 12, 1);
            put(kOwnChart + n * 12 + 4, 0x100 + n);
        }
        // (the inter-core bit for AppM3 is not raised here: no handler is plugged)
        NotifyDriverShm_isr(reinterpret_cast<uintptr_t>(d));
        EXPECT_EQ(hw_read16(0x40001002) & 1u, 0u);
        ASSERT_EQ(g_calls.size(), 2u);
        EXPECT_EQ(g_calls[0].event, 3u);
        EXPECT_EQ(g_calls[0].payload, 0x103u);
        EXPECT_EQ(g_calls[0].proc, 2u);
        EXPECT_EQ(g_calls[1].event, 5u);
        EXPECT_EQ(at(kOwnChart + 3 * 12), 0u);
        EXPECT_EQ(at(kOwnChart + 5 * 12), 0u);
        EXPECT_EQ(at(kOwnChart + 4 * 12), 1u);   // not registered: left alone
        NotifyDriverShm_isr(reinterpret_cast<uintptr_t>(d));
        EXPECT_EQ(g_calls.size(), 2u);

        // Disabling a pending event delivers it at once; a disabled event is
        // not delivered by the handler.
        g_calls.clear();
        put(kOwnChart + 1 * 12, 1);
        put(kOwnChart + 1 * 12 + 4, 0x77);
        NotifyDriverShm_disableEvent(d, 1);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].payload, 0x77u);
        EXPECT_EQ(at(kOwnCb + 12), ~(1u << 1));
        put(kOwnChart + 1 * 12, 1);
        NotifyDriverShm_isr(reinterpret_cast<uintptr_t>(d));
        EXPECT_EQ(g_calls.size(), 1u);
        NotifyDriverShm_enableEvent(d, 1);
        NotifyDriverShm_isr(reinterpret_cast<uintptr_t>(d));
        EXPECT_EQ(g_calls.size(), 2u);

        // Unregistering closes the chart's gap and clears the mask bit.
        EXPECT_EQ(Notify_clearEventCallback(2, 0, Notify_systemEvent(3)), 0);
        EXPECT_EQ(d->regChart[0], 1u);
        EXPECT_EQ(d->regChart[1], 5u);
        EXPECT_EQ(d->regChart[2], 0xFFFFFFFFu);
        EXPECT_EQ(at(kOwnCb + 8), (1u << 1) | (1u << 5));
    }));
}

}  // namespace

namespace {

// The host's side of the mailbox: a word per raise in the host-to-M3 queue,
// high half 1 for AppM3 (core 0 forwards it) and 0 for SysM3, and a full
// queue waited out rather than skipped.
TEST(InterruptCorvanHost, RaiseWritesTheForwardingWordAndWaitsForRoom) {
    fwtest::Board b;
    ASSERT_TRUE(b.run(
        [] {
            constexpr uint32_t kFromHost = 0xAA0F4000u + 0x4C, kCount = 0xAA0F4000u + 0xCC;
            InterruptCorvan_raise(MultiProc_getId("AppM3"), nullptr, 0);
            InterruptCorvan_raise(MultiProc_getId("SysM3"), nullptr, 0);
            EXPECT_EQ(hw_read32(kCount), 2u);
            EXPECT_EQ(hw_read32(kFromHost), (1u << 16) | 3u);
            EXPECT_EQ(hw_read32(kFromHost), 3u);
            for (int i = 0; i < 4; ++i) InterruptCorvan_raise(MultiProc_getId("SysM3"), nullptr, 0);
            ASSERT_EQ(hw_read32(kCount), 4u);
            // Core 0 takes one word a little later.
            Thalos_TaskParams tp;
            Thalos_TaskParamsInit(&tp);
            tp.priority = 3;
            tp.instanceName = "core0_side";
            Thalos_TaskCreate(
                [](uintptr_t, uintptr_t) {
                    Thalos_TaskSleep(2);
                    hw_read32(0xAA0F4000u + 0x4C);
                },
                &tp);
            InterruptCorvan_raise(MultiProc_getId("AppM3"), nullptr, 0);
            ASSERT_EQ(hw_read32(kCount), 4u);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(hw_read32(kFromHost), 3u);
            EXPECT_EQ(hw_read32(kFromHost), (1u << 16) | 3u);
        },
        sim::kProcMpu));
}

}  // namespace

namespace {

// The power manager's hooks on SysM3 (core 0), which takes both kinds of
// interrupt: each hook runs right after its handler, with 0; the mailbox
// hook only after a host message (not after a DSP one); no hook runs
// before the power manager registers them or after it withdraws them.
std::vector<std::string> g_isrLog;
void log_isr(const std::string& s) { g_isrLog.push_back(s); }

TEST(InterruptCorvanPm, HooksRunAfterTheirHandlers) {
    fwtest::Board b;
    ASSERT_TRUE(b.run(
        [] {
            g_isrLog.clear();
            constexpr uint32_t kMbx = InterruptCorvan_MAILBOX_BASE;
            const uint16_t host = MultiProc_getId("MPU"), dsp = MultiProc_getId("Halvo"),
                           app = MultiProc_getId("AppM3");
            InterruptCorvan_plug(host, nullptr, [](uintptr_t) {
                InterruptCorvan_acknowledge(MultiProc_getId("MPU"), nullptr);
                log_isr("host");
            }, 0);
            InterruptCorvan_plug(dsp, nullptr, [](uintptr_t) {
                InterruptCorvan_acknowledge(MultiProc_getId("Halvo"), nullptr);
                log_isr("dsp");
            }, 0);
            InterruptCorvan_plug(app, nullptr, [](uintptr_t) {
                InterruptCorvan_acknowledge(MultiProc_getId("AppM3"), nullptr);
                log_isr("core");
            }, 0);
            // Each write raises the interrupt, taken at this kernel call.
            auto from_host = [] { hw_write32(kMbx + 0x4C, 3); };
            auto from_dsp = [] { hw_write32(kMbx + 0x54, 7); };
            auto from_core1 = [] { hw_write16(InterruptCorvan_INTERCORE_TOCORE0, 1); };
            using Log = std::vector<std::string>;

            from_host();
            from_core1();
            EXPECT_EQ(g_isrLog, (Log{"host", "core"}));

            g_isrLog.clear();
            InterruptCorvan_setPmHooks([](uintptr_t a) { log_isr("mailbox hook " + std::to_string(a)); },
                                       [](uintptr_t a) { log_isr("inter-core hook " + std::to_string(a)); });
            from_host();
            from_dsp();
            from_core1();
            EXPECT_EQ(g_isrLog, (Log{"host", "mailbox hook 0", "dsp", "core", "inter-core hook 0"}));

            g_isrLog.clear();
            InterruptCorvan_setPmHooks(nullptr, nullptr);
            from_host();
            from_core1();
            EXPECT_EQ(g_isrLog, (Log{"host", "core"}));
            InterruptCorvan_resetForTest_P();
        },
        sim::kProcSysM3));
}

}  // namespace
