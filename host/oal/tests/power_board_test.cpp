// Operating points, adaptive voltage, the power manager's initialisation
// and post-initialisation, and pad configuration with IO-pad wake-up, on the
// board's power models.
#include <gtest/gtest.h>

#include <cstring>

#include "oal_board.h"

namespace {

using UINT32 = uint32_t;
using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t kOppRequest = 0x1F50FD4, kOppCurrent = 0x1F50FE0;
constexpr uint32_t kAvControl = 0x2BD0FA4, kAvStatus = 0x2BD0FAC, kAvRetention = 0x2BD0FA8;
constexpr uint32_t kEnumeratePads = 0x1012060;
constexpr uint32_t kVpMpu = 0x1B58, kVpMvx = 0x1B70, kVpCore = 0x1B40;

using Table = PrcmDeviceManagementTable;

struct PowerBoard : OalBoard {
    Table t{};
    explicit PowerBoard(std::initializer_list<std::pair<const char*, const char*>> opts = {},
                        std::function<void(sim::HostDevices&)> prepare = nullptr,
                        std::function<void(wince::KernelHarness&)> before = nullptr)
        : OalBoard(opts, std::move(before), std::move(prepare), OAL_TESTING_MODULE) {
        DWORD ret = 0;
        EXPECT_TRUE(ioctl(0x1F50FA4, nullptr, 0, &t, sizeof t, &ret));
    }
    template <class F> F fn(const char* name) { return reinterpret_cast<F>(h.module_symbol(name)); }
    sim::ClockManagerBlock& prm() { return dev.clocks.prm; }
    sim::ClockManagerBlock& cm1() { return dev.clocks.cm1; }
    sim::AdaptVoltModule& av(int d) { return dev.power.adapt_volt[d]; }
    // A request of (domain code, operating point) entries.
    BOOL opp(std::vector<std::pair<uint32_t, uint32_t>> entries, uint32_t count = 0xFFFFFFFF, DWORD size = 72) {
        uint32_t req[18] = {};
        req[1] = count == 0xFFFFFFFF ? uint32_t(entries.size()) : count;
        for (size_t i = 0; i < entries.size(); ++i) {
            req[2 + i] = entries[i].first;
            req[10 + i] = entries[i].second;
        }
        return ioctl(kOppRequest, req, size, nullptr, 0, nullptr);
    }
    uint32_t current(uint32_t vdd, BOOL* ok = nullptr) {
        uint32_t v = 0xAAAA;
        BOOL r = ioctl(kOppCurrent, &vdd, 4, &v, 4, nullptr);
        if (ok) *ok = r;
        return v;
    }
    BOOL av_control(uint32_t vdd, uint32_t on) {
        uint32_t in[2] = {vdd, on};
        return ioctl(kAvControl, in, 8, nullptr, 0, nullptr);
    }
    uint32_t av_status(uint32_t vdd) {
        uint32_t v = 0xAAAA;
        EXPECT_TRUE(ioctl(kAvStatus, &vdd, 4, &v, 4, nullptr));
        return v;
    }
    int refcount(uint32_t id) { return fn<int (*)(uint32_t)>("OALTest_DeviceRefCount")(id); }
    void record(bool on) {
        for (auto* m : {&dev.clocks.prm, &dev.clocks.cm1, &dev.clocks.cm2, &dev.clocks.scrm}) m->record_writes(on);
        for (auto& m : dev.power.adapt_volt) m.record_writes(on);
    }
    static Writes writes(sim::RegisterModel& b) {
        Writes v;
        for (auto& w : b.write_log()) v.emplace_back(w.off, w.value);
        return v;
    }
    BOOL pad_wake(uint32_t pin, bool on) { return fn<int (*)(uint32_t, int)>("OALTest_EnableIOPadWakeup")(pin, on); }
    uint16_t pad(uint32_t off) { return dev.power.core_pads.pad(off); }
    static uint32_t gpio_pad(uint32_t gpio) { return 0x40 + 2 * (gpio - 32); }
};

// ---- operating points ------------------------------------------------------------------

TEST(Opp, CurrentPointsAndRefusedRequests) {
    PowerBoard b;
    EXPECT_EQ(b.current(0), 1u);
    EXPECT_EQ(b.current(1), 3u);
    EXPECT_EQ(b.current(2), 2u);
    BOOL ok = FALSE;
    EXPECT_EQ(b.current(5, &ok), 0xFFFFFFFFu);
    EXPECT_TRUE(ok);
    uint32_t vdd = 0, out = 0;
    EXPECT_FALSE(b.ioctl(kOppCurrent, &vdd, 3, &out, 4, nullptr));
    EXPECT_FALSE(b.ioctl(kOppCurrent, &vdd, 4, &out, 8, nullptr));
    EXPECT_FALSE(b.ioctl(kOppCurrent, nullptr, 4, &out, 4, nullptr));
    // Count 9, another size, no input: refused, nothing changes.
    b.record(true);
    EXPECT_FALSE(b.opp({{16, 3}}, 9));
    EXPECT_FALSE(b.opp({{16, 3}}, 1, 68));
    EXPECT_FALSE(b.ioctl(kOppRequest, nullptr, 72, nullptr, 0, nullptr));
    // Only the current point: accepted, no register written.
    EXPECT_TRUE(b.opp({{16, 1}}));
    for (auto* m : {&b.prm(), &b.cm1(), &b.dev.clocks.cm2}) EXPECT_TRUE(b.writes(*m).empty());
    EXPECT_EQ(b.current(0), 1u);
    // A foreign domain code and an index beyond CORE's two points are
    // skipped; the MVX entry between them is applied.
    EXPECT_TRUE(b.opp({{8, 1}, {0, 2}, {24, 2}}));
    EXPECT_EQ(b.current(1), 2u);
    EXPECT_EQ(b.current(2), 2u);
    EXPECT_EQ(b.prm().get(kVpMvx + 0x0C) & 0xFF, 0x2Fu);
}

TEST(Opp, RaiseVoltageFirstLowerClocksFirst) {
    PowerBoard b;
    b.prm().set(0x1BD0, 0x200);  // bias off
    // At the moment the MPU DPLL's selection is written: the voltage code
    // standing in the voltage processor and whether its done flag is set.
    std::vector<std::pair<uint32_t, bool>> at_dpll;
    b.cm1().on_write(0x16C, [&](uint32_t, uint32_t, int) {
        at_dpll.emplace_back(b.prm().get(kVpMpu + 0x0C) & 0xFF, (b.prm().get(0x14) & 0x20) != 0);
    });
    EXPECT_TRUE(b.opp({{16, 3}}));
    ASSERT_EQ(at_dpll.size(), 1u);
    EXPECT_EQ(at_dpll[0].first, 0x37u);
    EXPECT_TRUE(at_dpll[0].second);
    uint32_t sel = b.cm1().get(0x16C);
    EXPECT_EQ((sel >> 8) & 0x7FF, 105u);
    EXPECT_EQ(sel & 0x7F, 1u);
    EXPECT_EQ(b.prm().get(0x1BD0), 0x205u);
    uint32_t cfg = b.prm().get(kVpMpu);
    EXPECT_EQ((cfg >> 16) & 0xFF, 0x27u);
    EXPECT_EQ(cfg >> 24, 0u);
    EXPECT_EQ(cfg & 1, 0u);  // left disabled after the change
    EXPECT_EQ(b.current(0), 3u);
    // Down to 0: the DPLL while the voltage is still the old one, then the
    // voltage; only bit 0 of the bias goes.
    at_dpll.clear();
    EXPECT_TRUE(b.opp({{16, 0}}));
    ASSERT_EQ(at_dpll.size(), 1u);
    EXPECT_EQ(at_dpll[0].first, 0x37u);
    EXPECT_EQ(b.prm().get(kVpMpu + 0x0C) & 0xFF, 0x20u);
    EXPECT_EQ((b.cm1().get(0x16C) >> 8) & 0x7FF, 125u);
    EXPECT_EQ(b.cm1().get(0x170) & 0x1F, 2u);
    EXPECT_EQ(b.prm().get(0x1BD0), 0x204u);
    EXPECT_EQ((b.prm().get(kVpMpu) >> 16) & 0xFF, 0x0Cu);
    b.cm1().on_write(0x16C, nullptr);
}

TEST(Opp, CorePointFollowsTheSilicon) {
    // Up to 0x3B95C02E the first post-divider of CORE point 1 is doubled;
    // later silicon keeps it and gets the memory controllers' timings.
    for (const char* variant : {"1", "4"}) {
        SCOPED_TRACE(variant);
        PowerBoard b({{"oal.variant", variant}});
        b.record(true);
        EXPECT_TRUE(b.opp({{0, 1}}));
        Writes cm1 = b.writes(b.cm1());
        auto it = std::find_if(cm1.begin(), cm1.end(), [](auto& w) { return w.first == 0x260; });
        ASSERT_NE(it, cm1.end());
        bool late = std::string(variant) == "4";
        EXPECT_EQ((it->second >> 11) & 0x1F, late ? 1u : 2u);
        EXPECT_EQ(b.board.bus().read(sim::kMasterA9Core0, 0x4D00001C, 4), late ? 0xEEB0662u : 0u);
        EXPECT_EQ(b.prm().get(kVpCore + 0x0C) & 0xFF, 0x22u);
    }
}

// ---- adaptive voltage ------------------------------------------------------------------

TEST(AdaptVolt, StartFromTheFusedCalibration) {
    // The fuses as the chip holds them when the layer boots (the harness
    // presets the control module for the silicon variant first).
    PowerBoard b({}, nullptr, [](wince::KernelHarness& h) {
        h.write_phys(0x4A00222C, 0x33221100);
        h.write_phys(0x4A002230, 0x77665544);
        h.write_phys(0x4A002234, 0xBBAA9988);
    });
    for (uint32_t d = 0; d < 3; ++d) EXPECT_EQ(b.av_status(d), 0u);
    // Index 3: refused with 87, no register touched.
    b.record(true);
    SetLastError(0);
    EXPECT_FALSE(b.av_control(3, 1));
    EXPECT_EQ(GetLastError(), 87u);
    uint32_t three = 3, st = 0;
    SetLastError(0);
    EXPECT_FALSE(b.ioctl(kAvStatus, &three, 4, &st, 4, nullptr));
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_FALSE(b.ioctl(kAvControl, &three, 4, nullptr, 0, nullptr));  // short input
    for (auto* m : {&b.prm(), &b.cm1(), &b.dev.clocks.cm2}) EXPECT_TRUE(b.writes(*m).empty());
    for (int d = 0; d < 3; ++d) EXPECT_TRUE(b.writes(b.av(d)).empty());
    // MVX at operating point 2.
    ASSERT_TRUE(b.opp({{24, 2}}));
    EXPECT_EQ(b.av(1).get(0x38), 0u);
    EXPECT_TRUE(b.av_control(1, 1));
    EXPECT_EQ(b.av(1).get(0x1C), 0x887766u);
    EXPECT_EQ(b.av(1).get(0x38), 0x044402F9u);
    uint32_t cfg = b.av(1).get(0x00);
    EXPECT_EQ((cfg >> 12) & 0x3FF, 192u);  // the sensor clock of a 38.4 MHz system clock
    EXPECT_EQ(cfg & 0xE03u, 0xE03u);       // bits 0-1, 9, 10, 11
    EXPECT_EQ(b.av(1).get(0x18) & 0xF, 5u);
    uint32_t c = b.prm().get(kVpMvx + 0x0C) & 0xFF;
    EXPECT_EQ(c, 0x2Fu);
    EXPECT_EQ(b.prm().get(kVpMvx + 0x08), c << 24 | (c - 1) << 16 | 0xFFFF);
    EXPECT_EQ(b.prm().get(kVpMvx) & 1, 1u);
    EXPECT_EQ(b.av_status(1), 1u);
    EXPECT_EQ(b.refcount(27), 1);
    // Stop: the clocks go, the processor is disabled.
    EXPECT_TRUE(b.av_control(1, 0));
    EXPECT_EQ(b.av_status(1), 0u);
    EXPECT_EQ(b.refcount(27), 0);
    EXPECT_EQ(b.prm().get(kVpMvx) & 1, 0u);
    EXPECT_EQ(b.av(1).get(0x00) & 0xA00, 0u);
}

TEST(AdaptVolt, StopNeverStartedAndRetention) {
    PowerBoard b;
    b.record(true);
    uint64_t t0 = b.board.clock().now_ns();
    EXPECT_TRUE(b.av_control(2, 0));
    // The stop sequence ran and the module reported (well before its 1 ms).
    Writes w = b.writes(b.av(2));
    auto has = [&](uint32_t off) { return std::any_of(w.begin(), w.end(), [&](auto& x) { return x.first == off; }); };
    EXPECT_TRUE(has(0x2C) && has(0x38) && has(0x30) && has(0x28));
    EXPECT_EQ(b.av(2).get(0x2C) & 1, 1u);
    EXPECT_EQ(b.av(2).get(0x28) & 1, 0u);
    EXPECT_LT(b.board.clock().now_ns() - t0, 500000u);
    EXPECT_EQ(b.refcount(28), 0);
    // MVX stands at no point yet (3): no calibration slot, the start fails
    // and keeps the reference it took.
    SetLastError(0);
    EXPECT_FALSE(b.av_control(1, 1));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(b.refcount(27), 1);
    EXPECT_EQ(b.av_status(1), 0u);
    // The retention update re-applies the present voltage.
    b.board.clear_console(sim::kProcMpu);
    unsigned loads = b.dev.power.voltage.loads(0);
    uint32_t mpu = 0;
    EXPECT_TRUE(b.ioctl(kAvRetention, &mpu, 4, nullptr, 0, nullptr));
    EXPECT_NE(b.console().find("....Voltage: 0x37\r\n"), std::string::npos) << b.console();
    EXPECT_EQ(b.dev.power.voltage.loads(0), loads + 1);
    EXPECT_EQ(b.prm().get(kVpMpu + 0x0C) & 0xFF, 0x37u);
    EXPECT_EQ(b.prm().get(kVpMpu) & 1, 0u);
    uint32_t bad = 7;
    SetLastError(0);
    EXPECT_FALSE(b.ioctl(kAvRetention, &bad, 4, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), 87u);
}

TEST(AdaptVolt, ChangesPauseAndRestartOnlyWhereItRuns) {
    PowerBoard b;
    ASSERT_TRUE(b.av_control(0, 1));  // MPU at point 1; MVX stays off
    b.record(true);
    b.board.clear_console(sim::kProcMpu);
    EXPECT_TRUE(b.opp({{16, 2}, {24, 1}}));
    EXPECT_EQ(b.current(0), 2u);
    EXPECT_EQ(b.current(1), 1u);
    std::string con = b.console();
    size_t off = con.find("AdaptVolt_Enable[0] - 0\r\n"), on = con.find("AdaptVolt_Enable[0] - 1\r\n");
    EXPECT_LT(off, on);
    EXPECT_NE(on, std::string::npos);
    EXPECT_EQ(con.find("AdaptVolt_Enable[1]"), std::string::npos);
    EXPECT_TRUE(b.writes(b.av(1)).empty());
    EXPECT_EQ(b.av_status(0), 1u);
    EXPECT_EQ(b.av_status(1), 0u);
    EXPECT_EQ(b.av(0).get(0x00) & 0xA00, 0xA00u);  // enabled, bit 9 set again
    EXPECT_EQ(b.prm().get(kVpMpu) & 1, 1u);
    EXPECT_EQ(b.refcount(26), 1);  // the running module's own reference
}

// ---- initialisation --------------------------------------------------------------------

TEST(PowerInit, VoltageControllerAndProcessorsInOrder) {
    PowerBoard b({}, [](sim::HostDevices& d) { d.clocks.prm.record_writes(true); });
    // The supplies through the bypass, as the companion chip got them.
    sim::CompanionChip& chip = b.board.companion();
    EXPECT_EQ(chip.reg(0x120055), 0x3Au);
    EXPECT_EQ(chip.reg(0x12005B), 0x29u);
    EXPECT_EQ(chip.reg(0x120061), 0x2Au);
    const std::vector<uint32_t> bypass = {0x12553A, 0x125B29, 0x12612A};
    EXPECT_EQ(b.dev.power.voltage.bypass_log(), bypass);
    Writes got;
    for (auto& w : b.prm().write_log())
        if (w.off >= 0x1B28 && w.off <= 0x1BD8 && w.off != 0x1B20) got.emplace_back(w.off, w.value);
    Writes want = {{0x1B94, 0x29B18C80}, {0x1B98, 0x3AB78C80}, {0x1B9C, 0x2AA98C80}};
    for (uint32_t t : {0x553Au, 0x5B29u, 0x612Au}) {
        uint32_t v = (t & 0xFF) << 16 | (t >> 8) << 8 | 0x12;
        want.push_back({0x1BA0, v});
        want.push_back({0x1BA0, v | 1u << 24});
    }
    want.insert(want.end(), {{0x1B90, 0x565C62}, {0x1BA4, 0x61212}, {0x1BAC, 0x0B00282C}, {0x1BA8, 8}});
    for (uint32_t off : {0x1B34u, 0x1B38u, 0x1B3Cu, 0x1B28u, 0x1B2Cu, 0x1B30u}) want.push_back({off, 0x030F030F});
    const uint32_t vp[3] = {kVpCore, kVpMpu, kVpMvx}, lim[3] = {0x26054CCC, 0x39184CCC, 0x33054CCC},
                   cfg[3] = {0x000C2208, 0x000C3708, 0x000C2F08};
    for (int i = 0; i < 3; ++i) {
        want.insert(want.end(), {{vp[i], 0x000C1B08}, {vp[i] + 8, lim[i]}, {vp[i] + 0x10, 0x7304},
                                 {vp[i] + 0x14, 0x7301}, {vp[i], cfg[i]}, {vp[i], cfg[i] | 4}, {vp[i], cfg[i]},
                                 {vp[i], cfg[i] | 2}, {vp[i], cfg[i]}});
    }
    want.insert(want.end(), {{0x1BD0, 0x205}, {0x1BD8, 0x204}});
    ASSERT_GE(got.size(), want.size());
    got.resize(want.size());
    EXPECT_EQ(got, want);
    // The initial voltages stand in the processors.
    EXPECT_EQ(b.prm().get(kVpCore + 0x0C) & 0xFF, 0x22u);
    EXPECT_EQ(b.prm().get(kVpMpu + 0x0C) & 0xFF, 0x37u);
    EXPECT_EQ(b.prm().get(kVpMvx + 0x0C) & 0xFF, 0x2Fu);
    // The external-bus controller's configuration (host view storage).
    EXPECT_EQ(b.board.bus().read(sim::kMasterA9Core0, 0x50000010, 4) & 0x19, 0x11u);
}

TEST(PowerInit, AStuckBypassIsWaitedForAWhileOnly) {
    // The first of the three transfers never completes.
    PowerBoard b({}, [](sim::HostDevices& d) { d.power.voltage.set_bypass_stuck(1); });
    // (Before the tick runs the wait is bounded by its polls, each a slice
    // of board time.)
    b.board.run_until([&] { return b.h.booted(); }, b.board.clock().now_ns() + 20000 * sim::kNsPerMs);
    ASSERT_TRUE(b.h.booted());
    std::string con = b.console();
    EXPECT_NE(con.find("WARN: PrcmInit: voltage controller bypass write of register 0x55 timed out\r\n"),
              std::string::npos);
    EXPECT_EQ(con.find("register 0x5B"), std::string::npos);
    EXPECT_EQ(b.board.companion().reg(0x12005B), 0x29u);
    EXPECT_NE(con.find("--- High Performance Frequecy is 32768 khz---\r\n"), std::string::npos);
}

TEST(PowerInit, PostInitDropsBootReferencesAndSetsIdleTargets) {
    // The boot loader also left HSUSBOTG (domain 15) running.
    PowerBoard b({}, [](sim::HostDevices& d) { d.clocks.cm2.set(0x1360, 1); });
    const uint32_t dropped[8][3] = {{1, 0, 0x1830},    {44, 2, 0xD30},  {40, 2, 0xC20},  {41, 2, 0xC30},
                                    {61, 2, 0x1378},   {43, 2, 0xD28},  {56, 2, 0x1330}, {66, 2, 0x1438}};
    for (const auto& d : dropped) {
        SCOPED_TRACE(d[0]);
        EXPECT_EQ(b.refcount(d[0]), 0);
        sim::ClockManagerBlock& blk = d[1] == 0 ? b.prm() : b.dev.clocks.cm2;
        EXPECT_EQ(blk.get(d[2]) & 3, 0u);
    }
    // HSMMC1, left on: its boot reference went with the extra disable.
    EXPECT_EQ(b.refcount(55), 0);
    EXPECT_EQ(b.dev.clocks.cm2.get(0x1328) & 3, 0u);
    for (uint32_t id : {29u, 37u, 59u}) EXPECT_EQ(b.refcount(id), 1) << id;
    // Memory states and idle targets (power state | logic state).
    EXPECT_EQ(b.prm().get(0x300) & 0x707, 0x705u);  // MPU
    EXPECT_EQ(b.prm().get(0x400) & 0x707, 0x705u);  // DSP
    EXPECT_EQ(b.prm().get(0xF00) & 0xE07, 0xE05u);  // MVX
    const uint32_t idle[7][2] = {{0x700, 5}, {0x1000, 0}, {0x1400, 5}, {0x1100, 5}, {0x1200, 0}, {0x1300, 5}, {0x500, 4}};
    for (const auto& i : idle) EXPECT_EQ(b.prm().get(i[0]) & 7, i[1]) << std::hex << i[0];
    // DPLLs locked, auto-idle 1.
    EXPECT_EQ(b.cm1().get(0x1A0) & 7, 7u);
    EXPECT_EQ(b.cm1().get(0x1E0) & 0x5E7, 0x527u);
    EXPECT_EQ(b.cm1().get(0x160) & 0x1F, 0x17u);
    EXPECT_EQ(b.dev.clocks.cm2.get(0x188) & 7, 1u);
    // Pads, the save-and-restore words, the auxiliary clock.
    EXPECT_EQ(b.pad(0x1A0), 0x7718u);
    EXPECT_EQ(b.dev.power.wakeup_pads.pad(0x68), 0x103u);
    EXPECT_EQ(b.board.bus().read(sim::kMasterA9Core0, 0x4A100704, 4), 0x84000u);
    EXPECT_EQ(b.board.bus().read(sim::kMasterA9Core0, 0x4A326D44, 4), 5u);
    EXPECT_TRUE(b.dev.clocks.scrm.get(0x31C) & 0x100);
    // The locks are on: a table call enters the kernel's critical section.
    static int enters;
    static void (*enter)(void*);
    enters = 0;
    enter = b.h.kernel().cs_enter;
    b.h.kernel().cs_enter = [](void* cs) {
        ++enters;
        enter(cs);
    };
    b.t.enableClocks(90, TRUE);
    b.h.kernel().cs_enter = enter;
    EXPECT_GE(enters, 2);  // devices, clock domains
}

TEST(PowerInit, Hsmmc1LeftOffKeepsOtherDevicesDomain) {
    PowerBoard b({}, [](sim::HostDevices& d) {
        d.clocks.cm2.set(0x1328, 0);  // HSMMC1 off
        d.clocks.cm2.set(0x1360, 1);  // HSUSBOTG on
    });
    auto domain = b.fn<int (*)(uint32_t)>("OALTest_ClockDomainRefCount");
    EXPECT_EQ(b.refcount(55), 0);
    EXPECT_EQ(b.refcount(59), 1);
    // HSUSBOTG's reference on L3INIT is still there.
    EXPECT_EQ(domain(15), 1);
    EXPECT_NE(b.console().find("WARN: PrcmDeviceEnableClocks: device 55 is not enabled\r\n"), std::string::npos);
}

TEST(PowerInit, InterconnectErrorsAndTheLowPowerCode) {
    PowerBoard b;
    auto& l3 = b.dev.power.l3;
    for (int s = 0; s < sim::Interconnect::kAgents; ++s)
        EXPECT_EQ(b.board.bus().read(sim::kMasterA9Core0, sim::Interconnect::kAgentAddr[s] + 0x40, 4), 2u) << s;
    for (int c = 0; c < sim::Interconnect::kCollectors; ++c) {
        EXPECT_EQ(l3.collector_word(c, 0x08), 0x3FFFFu);
        EXPECT_EQ(l3.collector_word(c, 0x10), 0x3FFFFu);
    }
    l3.inject_error(5, true);
    l3.inject_error(17, false, true);
    b.board.clear_console(sim::kProcMpu);
    b.fn<void (*)()>("OALTest_InterconnectErrorCheck")();
    std::string con = b.console();
    EXPECT_NE(con.find("L3 Interconnect App Error. clk1 SRESP error with source 5\r\n"
                       "Clearing L3 Interconnect App Error\r\n"),
              std::string::npos)
        << con;
    EXPECT_NE(con.find("L3 Interconnect Debug Error. clk2 Standard error with source 17\r\n"
                       "Clearing L3 Interconnect Debug Error, but firewall error handling is not implemented\r\n"),
              std::string::npos);
    EXPECT_EQ(l3.error_log(5), 0u);
    EXPECT_EQ(l3.error_log(17), 0u);
    // Reported once.
    b.board.clear_console(sim::kProcMpu);
    b.fn<void (*)()>("OALTest_InterconnectErrorCheck")();
    EXPECT_EQ(b.console().find("L3 Interconnect"), std::string::npos);
    // The low-power code's copy in RAM: entries recorded inside it, its
    // megabyte strongly ordered and executable, the copy flushed.
    auto entry = b.fn<uint32_t (*)(uint32_t)>("OALTest_LowPowerEntry");
    EXPECT_EQ(entry(0), 0x80001000u + oal::kLowPowerResumeOffset);
    EXPECT_EQ(entry(1), 0x80001000u + oal::kLowPowerCpuOffset);
    EXPECT_EQ(entry(2), 0x80001000u + oal::kLowPowerSleepClearOffset);
    EXPECT_EQ(b.h.read_phys(0x80001000), oal::kLowPowerCodeMagic);
    EXPECT_EQ(b.h.read_phys(entry(0)), oal::kLowPowerTagResume);
    EXPECT_EQ(b.h.read_phys(entry(1)), oal::kLowPowerTagCpuLowPower);
    EXPECT_EQ(b.h.read_phys(entry(2)), oal::kLowPowerTagSleepClear);
    EXPECT_EQ(b.h.read_phys(0x80004000 + 4 * 0x800), 0x80000402u);
    EXPECT_EQ(b.h.read_phys(0x80004000 + 4 * 0x801), 0x8010140Eu);  // the next megabyte keeps its bits
    // The section edit invalidates the TLB, then the copy's lines are
    // written back and invalidated.
    EXPECT_LT(b.log_index("cpu tlb_inv_is 0x0"), b.log_index("cpu dcache_clean_inv_range 0x80001000"));
    EXPECT_LT(b.log_index("cpu dcache_clean_inv_range 0x80001000"), b.h.log().size());
}

// ---- pads ---------------------------------------------------------------------------------

TEST(Pads, DeviceStatesWriteTheirLists) {
    PowerBoard b;
    auto flags = b.fn<uint32_t (*)()>("OALTest_ContextFlags");
    for (uint32_t off = 0xA0; off <= 0xC0; off += 2) b.dev.power.core_pads.set_pad(off, 0x1234);
    // 0 -> 1: the same list, the pads stay.
    EXPECT_EQ(b.t.updatePadState(51, 0, 1, FALSE), 1);
    EXPECT_EQ(b.pad(0xA0), 0x1234u);
    EXPECT_TRUE(flags() & 0x100);
    // 2 -> 3: the low-power values.
    EXPECT_EQ(b.t.updatePadState(51, 2, 3, FALSE), 1);
    for (uint32_t off = 0xA0; off <= 0xC0; off += 2) EXPECT_EQ(b.pad(off), 0x607u) << off;
    // Back up with rising set; against the direction nothing happens.
    EXPECT_EQ(b.t.updatePadState(51, 3, 0, FALSE), 0);
    EXPECT_EQ(b.t.updatePadState(51, 0, 3, TRUE), 0);
    EXPECT_EQ(b.pad(0xA0), 0x607u);
    EXPECT_EQ(b.t.updatePadState(51, 3, 0, TRUE), 1);
    EXPECT_EQ(b.pad(0xA0), 0u);
    // UART2 has its own lists for states 3 and 4.
    EXPECT_EQ(b.t.updatePadState(91, 0, 3, FALSE), 1);
    EXPECT_EQ(b.pad(0x11E), 0xA1Bu);
    EXPECT_EQ(b.t.updatePadState(91, 3, 4, FALSE), 1);
    EXPECT_EQ(b.pad(0x118), 0x171Fu);
    EXPECT_EQ(b.pad(0x11E), 0x207u);
    // No pads, no device, no such state.
    EXPECT_EQ(b.t.updatePadState(3, 0, 3, FALSE), -1);
    EXPECT_EQ(b.t.updatePadState(200, 0, 3, FALSE), -1);
    EXPECT_EQ(b.t.updatePadState(51, 2, 9, FALSE), 0);
}

TEST(Pads, WakeListAndTheGlobalEnable) {
    PowerBoard b;
    auto io = [&] { return b.prm().get(0x1B20); };
    // After post-initialisation the extra pad (record 192) is armed.
    EXPECT_TRUE(b.pad(0x19E) & 0x4000);
    EXPECT_TRUE(io() & (1u << 16));
    EXPECT_TRUE(b.pad_wake(192, false));
    EXPECT_FALSE(io() & (1u << 16));
    // Twice on one pin: one record on the list.
    EXPECT_TRUE(b.pad_wake(40, true));
    EXPECT_TRUE(b.pad_wake(40, true));
    EXPECT_TRUE(io() & (1u << 16));
    b.dev.power.core_pads.inject_wake(b.gpio_pad(40));
    uint32_t out[4] = {};
    DWORD ret = 0;
    EXPECT_TRUE(b.ioctl(kEnumeratePads, nullptr, 0, out, 16, &ret));
    EXPECT_EQ(ret, 4u);
    // The last one off clears the global enable (and the event).
    EXPECT_TRUE(b.pad_wake(40, false));
    EXPECT_FALSE(io() & (1u << 16));
    EXPECT_EQ(b.pad(b.gpio_pad(40)) & 0xC000, 0u);
    // A pin inside the list: only its pad changes.
    for (uint32_t pin : {41u, 42u, 43u}) EXPECT_TRUE(b.pad_wake(pin, true));
    EXPECT_TRUE(b.pad_wake(42, false));
    EXPECT_TRUE(b.pad(b.gpio_pad(41)) & 0x4000);
    EXPECT_FALSE(b.pad(b.gpio_pad(42)) & 0x4000);
    EXPECT_TRUE(b.pad(b.gpio_pad(43)) & 0x4000);
    EXPECT_TRUE(io() & (1u << 16));
    // No pad: refused with the error line.
    EXPECT_FALSE(b.pad_wake(57, true));
    EXPECT_NE(b.console().find("OEMEnableIOPadWakeup: failed to map pPadconfRegs for uiPadConfRegisterGroup 0\r\n"),
              std::string::npos);
    EXPECT_EQ(b.fn<uint32_t (*)(uint32_t)>("OALTest_PadGroup")(0x78), 0xA131E000u);
    EXPECT_EQ(b.fn<uint32_t (*)(uint32_t)>("OALTest_PadGroup")(0x79), 0u);
    EXPECT_NE(b.console().find("OALGetPadConfRegisterGroup: Unexpected id=0x00000079\r\n"), std::string::npos);
    // Save, disable all, restore; the re-arm brings the extra pad back.
    b.fn<void (*)()>("OALTest_PadWakeSaveAndClear")();
    b.fn<void (*)()>("OALTest_PadWakeDisableAll")();
    EXPECT_FALSE(io() & (1u << 16));
    EXPECT_FALSE(b.pad(b.gpio_pad(41)) & 0x4000);
    EXPECT_FALSE(b.pad(b.gpio_pad(43)) & 0x4000);
    b.fn<void (*)()>("OALTest_PadWakeRestore")();
    EXPECT_TRUE(b.pad(b.gpio_pad(41)) & 0x4000);
    EXPECT_TRUE(b.pad(b.gpio_pad(43)) & 0x4000);
    EXPECT_FALSE(b.pad(b.gpio_pad(42)) & 0x4000);
    EXPECT_FALSE(b.pad(0x19E) & 0x4000);
    b.fn<void (*)()>("OALTest_PadWakeRearm")();
    EXPECT_TRUE(b.pad(b.gpio_pad(41)) & 0x4000);
    EXPECT_FALSE(b.pad(0x19E) & 0x4000);  // its record was switched off above
}

TEST(Pads, GpioSysIntrsArmTheirPadsAndWake) {
    PowerBoard b;
    uint32_t s40 = b.request({192 + 40}), s41 = b.request({192 + 41}), s5 = b.request({192 + 5});
    HANDLE e40 = CreateEventW(nullptr, FALSE, FALSE, nullptr), e41 = CreateEventW(nullptr, FALSE, FALSE, nullptr),
           e5 = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(s40, e40, nullptr, 0));
    ASSERT_TRUE(InterruptInitialize(s41, e41, nullptr, 0));
    EXPECT_TRUE(b.pad(b.gpio_pad(40)) & 0x4000);
    EXPECT_TRUE(b.pad(b.gpio_pad(41)) & 0x4000);
    // Bank 1 is always on: no pad to arm.
    ASSERT_TRUE(InterruptInitialize(s5, e5, nullptr, 0));
    EXPECT_EQ(b.console().find("OEMEnableIOPadWakeup"), std::string::npos);
    // Two woken pads, room for one: FALSE, size 8, the newest first.
    b.dev.power.core_pads.inject_wake(b.gpio_pad(40));
    b.dev.power.core_pads.inject_wake(b.gpio_pad(41));
    uint32_t out[2] = {0xAAAA, 0xBBBB};
    DWORD ret = 0;
    EXPECT_FALSE(b.ioctl(kEnumeratePads, nullptr, 0, out, 4, &ret));
    EXPECT_EQ(ret, 8u);
    EXPECT_EQ(out[0], s41);
    EXPECT_EQ(out[1], 0xBBBBu);
    EXPECT_TRUE(b.ioctl(kEnumeratePads, nullptr, 0, out, 8, &ret));
    EXPECT_EQ(out[1], s40);
    // Bad parameters.
    ret = 9;
    EXPECT_FALSE(b.ioctl(kEnumeratePads, nullptr, 0, out, 3, &ret));
    EXPECT_EQ(ret, 0u);
    EXPECT_FALSE(b.ioctl(kEnumeratePads, nullptr, 0, out, 8, nullptr));
    // The power manager's interrupt (IRQ 43) reports the woken pad's GPIO.
    InterruptDisable(s41);
    uint32_t s43 = b.request({43});
    HANDLE e43 = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(s43, e43, nullptr, 0));
    b.dev.set_line(11, true);
    b.run_ms(1);
    EXPECT_EQ(WaitForSingleObject(e40, 0), 0u);
    EXPECT_NE(WaitForSingleObject(e43, 0), 0u);
    b.dev.set_line(11, false);
    InterruptDisable(s40);
    EXPECT_FALSE(b.pad(b.gpio_pad(40)) & 0x4000);
    for (HANDLE e : {e40, e41, e5, e43}) CloseHandle(e);
}

} // namespace
