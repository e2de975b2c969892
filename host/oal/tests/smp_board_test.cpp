// Caches, the second core, CPU low power and system suspend on a board.
#include <gtest/gtest.h>

#include <cstring>

#include "oal_board.h"

namespace {

using sim::kNsPerMs;
using sim::Pl310;

constexpr uint32_t kPrm = 0x4A306000;

struct SmpBoard : OalBoard {
    explicit SmpBoard(std::initializer_list<std::pair<const char*, const char*>> opts = {},
                      std::function<void(sim::HostDevices&)> prepare = nullptr)
        : OalBoard(opts, nullptr, std::move(prepare), OAL_TESTING_MODULE) {
        run_ms(2);
    }
    template <class F> F fn(const char* name) { return reinterpret_cast<F>(h.module_symbol(name)); }
    void flush(uint32_t va, uint32_t size, uint32_t flags) {
        fn<void (*)(uint32_t, uint32_t, uint32_t)>("OALTest_CacheRangeFlush")(va, size, flags);
    }
    uint64_t maint(uint32_t op, int core = 0) { return h.maint_count(core, op); }
    bool logged(const std::string& e) { return log_index(e) < h.log().size(); }
    size_t count_ops(uint32_t reg) {
        size_t n = 0;
        for (auto& o : dev.mpu.l2.ops()) n += o.reg == reg;
        return n;
    }
    template <class H> H hook(int i) { return reinterpret_cast<H>(h.oem()->smp_hooks[i]); }
    // A pad wake-up `ms` of board time from now, from a board thread.
    std::unique_ptr<sim::BoardThread> wake_later(uint32_t pad, uint64_t ms) {
        return std::make_unique<sim::BoardThread>(board.clock(), "waker", [this, pad, ms] {
            sim::WaitQueue q(board.clock());
            q.block(board.clock().now_ns() + ms * kNsPerMs, "wake later");
            dev.mpu.pad_wake(dev.power.core_pads, pad);
        });
    }
    bool suspend_with_wake(uint32_t pad) {
        auto t = wake_later(pad, 5);
        DWORD rc = SetSystemPowerState(nullptr, wince::kPowerStateSuspend, 0);
        t->join();
        return rc == 0;
    }
    BOOL prcm(uint32_t code, uint32_t next, uint32_t state, void* out = nullptr, DWORD out_size = 0) {
        uint32_t d[4] = {0, next, state, 0};
        DWORD ret = 0;
        return ioctl(code, d, 16, out, out_size, &ret);
    }
    static uint32_t gpio_pad(uint32_t gpio) { return 0x40 + 2 * (gpio - 32); }
};

// ---- caches ---------------------------------------------------------------------

TEST(OalCache, FlushRules) {
    SmpBoard b;
    using oal::CpMaint;
    // Address or length 0: the whole cache.
    for (auto [va, size] : {std::pair<uint32_t, uint32_t>{0, 64}, {0x80100000, 0}}) {
        uint64_t sw = b.maint(oal::kMaintDCacheCleanInvSetWay), line = b.maint(oal::kMaintDCacheCleanInvRange);
        b.flush(va, size, 1);
        EXPECT_GT(b.maint(oal::kMaintDCacheCleanInvSetWay), sw);
        EXPECT_EQ(b.maint(oal::kMaintDCacheCleanInvRange), line);
    }
    // Below the L1 limit: line operations from the aligned start; at the
    // limit: the whole cache.
    uint64_t line = b.maint(oal::kMaintDCacheCleanInvRange), sw = b.maint(oal::kMaintDCacheCleanInvSetWay);
    b.flush(0x80100010, 100, 1);
    EXPECT_EQ(b.maint(oal::kMaintDCacheCleanInvRange) - line, 4u);
    b.flush(0x80100000, 32 * 1024, 4);
    EXPECT_EQ(b.maint(oal::kMaintDCacheCleanRange), 0u);
    EXPECT_GT(b.maint(oal::kMaintDCacheCleanSetWay), 0u);
    EXPECT_EQ(b.maint(oal::kMaintDCacheCleanInvSetWay), sw);
    // Discard only, unaligned: cleaned and invalidated, and an L2
    // write-back-and-discard per line inside the ROM's debug brackets.
    b.dev.mpu.l2.clear_ops();
    uint64_t inv = b.maint(oal::kMaintDCacheInvRange);
    b.flush(0x80100004, 64, 0x80000000u);
    EXPECT_EQ(b.count_ops(Pl310::kInvLine), 0u);
    EXPECT_EQ(b.count_ops(Pl310::kFlushLine), 3u);
    EXPECT_TRUE(b.logged("smc 0x100 0x3 0x0"));
    EXPECT_EQ(b.maint(oal::kMaintDCacheInvRange) - inv, 3u);  // the pair of each clean-and-invalidate line
    // Aligned: invalidated only, L2 before and after.
    b.dev.mpu.l2.clear_ops();
    b.flush(0x80100000, 64, 0x80000000u);
    EXPECT_EQ(b.count_ops(Pl310::kInvLine), 4u);
    EXPECT_EQ(b.count_ops(Pl310::kFlushLine), 0u);
    // L2 ranges walk 4 KB pages through the translation (RAM is mapped at
    // its own address); a page without one falls back to the ways.
    b.dev.mpu.l2.clear_ops();
    b.flush(0x80100000, 0x2000, 0x40);
    auto ops = b.dev.mpu.l2.ops();
    ASSERT_EQ(b.count_ops(Pl310::kFlushLine), 256u);
    EXPECT_EQ(ops.front().value, 0x80100000u);
    EXPECT_EQ(ops.back().reg, Pl310::kSync);
    b.dev.mpu.l2.clear_ops();
    b.flush(0x30000000, 64, 0x20);
    EXPECT_EQ(b.dev.mpu.l2.ops(), (std::vector<Pl310::Op>{{Pl310::kCleanWay, 0xFFFF}, {Pl310::kSync, 0}}));
    EXPECT_EQ(b.dev.mpu.l2.get(Pl310::kCleanWay), 0u);  // polled until done
}

TEST(OalCache, InfoAndWaysFollowTheAuxiliaryControl) {
    struct Case {
        uint32_t aux, size, ways, mask;
    } cases[] = {{0x3E470000, 1048576, 16, 0xFFFF}, {0x3E460000, 524288, 8, 0xFF}, {0x00010000, 16 * 16 * 1024, 16, 0xFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aux);
        SmpBoard b({}, [&](sim::HostDevices& d) { d.mpu.l2.rom_write(Pl310::kAuxControl, c.aux); });
        uint32_t out[14] = {};
        DWORD ret = 0;
        ASSERT_TRUE(b.ioctl(0x1010108, nullptr, 0, out, 56, &ret));
        EXPECT_EQ(ret, 56u);
        const uint32_t want[14] = {0, 32768, 32, 4, 32768, 32, 4, 1, c.size, 32, c.ways, c.size, 32, c.ways};
        for (int i = 0; i < 14; ++i) EXPECT_EQ(out[i], want[i]) << i;
        b.dev.mpu.l2.clear_ops();
        b.flush(0, 0, 0x20);
        EXPECT_EQ(b.dev.mpu.l2.ops().front().value, c.mask);
        SetLastError(0);
        EXPECT_FALSE(b.ioctl(0x1010108, nullptr, 0, out, 55, &ret));
        EXPECT_EQ(GetLastError(), 122u);
        EXPECT_FALSE(b.ioctl(0x1010108, nullptr, 0, nullptr, 56, &ret));
        EXPECT_EQ(GetLastError(), 87u);
    }
}

TEST(OalCache, StaticMappings) {
    SmpBoard b;
    auto freec = b.fn<uint32_t (*)()>("OALTest_StaticFree");
    auto reserve = [&](uint32_t size) {
        uint32_t va = 0;
        DWORD ret = 0;
        return b.ioctl(0x101203C, &size, 4, &va, 4, &ret) ? va : 0u;
    };
    auto map = [&](uint32_t pa, uint32_t size) {
        uint32_t in[4] = {0, pa, size, 0}, va = 0xDEAD;
        DWORD ret = 0;
        b.ioctl(0x1012030, in, 16, &va, 4, &ret);
        return va;
    };
    auto unmap = [&](uint32_t va, uint32_t size) {
        uint32_t in[2] = {va, size};
        return b.ioctl(0x1012038, in, 8, nullptr, 0, nullptr);
    };
    EXPECT_EQ(reserve(129u << 20), 0u);
    std::vector<uint32_t> got;
    for (int i = 0; i < 128; ++i) got.push_back(reserve(1u << 20));
    EXPECT_EQ(got.front(), 0xF0000000u);
    EXPECT_EQ(got.back(), 0xF7F00000u);
    EXPECT_EQ(reserve(1u << 20), 0u);
    EXPECT_EQ(freec(), 0u);
    for (uint32_t va : got) EXPECT_TRUE(unmap(va, 1u << 20));
    EXPECT_EQ(freec(), 128u);
    EXPECT_FALSE(unmap(0xF0000000, 1u << 20));  // nothing in use
    // Sizes must be whole sections.
    EXPECT_EQ(map(0x60000000, 0x180000), 0u);
    // The UART block through the window.
    uint32_t va = map(0x48000000, 1u << 20);
    EXPECT_EQ(va, 0xF0000000u);
    EXPECT_EQ(freec(), 127u);
    uint32_t pa = 0;
    ASSERT_TRUE(b.h.translate(va + 0x20014, &pa));
    EXPECT_EQ(pa, 0x48020014u);
    EXPECT_EQ(b.h.kernel().reg_read(va + 0x20014, 1) & 0x60, 0x60u);  // UART3's transmitter is empty
    // Mapped already: the same address, nothing taken.
    EXPECT_EQ(map(0x48000000, 1u << 20), va);
    EXPECT_EQ(freec(), 127u);
    EXPECT_TRUE(unmap(va, 1u << 20));
    EXPECT_EQ(freec(), 128u);
}

TEST(OalMemory, AttributesReachThePageServiceOrTheSections) {
    SmpBoard b;
    auto set = b.h.oem()->set_memory_attributes;
    void* va = reinterpret_cast<void*>(uintptr_t(0x80100000));
    const uint32_t table[][3] = {{0, 0x400, 0x630},          {0x200, 0, 0x1CC},          {0x400, 0x440, 0x5CC},
                                 {0x100000, 0x408, 0x5CC},   {0x80000801, 0x408, 0x5CC}, {0x80000802, 0x40C, 0x5CC},
                                 {0x80000811, 0x410, 0x630}, {0x80000812, 0x420, 0x630}, {0x80000813, 0x430, 0x630},
                                 {0x80000814, 0x600, 0x630}, {0x80000815, 0x620, 0x630}};
    for (auto& t : table) {
        b.h.clear_log();
        EXPECT_TRUE(set(va, va, 0x2000, t[0]));
        char want[96];
        snprintf(want, sizeof want, "service page_bits 0x80100000 0x2000 0x%X 0x%X", t[1], t[2]);
        EXPECT_TRUE(b.logged(want)) << want;
    }
    // Section edits: the entry changes, the TLB goes, the result is FALSE.
    uint32_t entry = 0x80004000 + 4 * 0x801;
    struct {
        uint32_t attr, set, clear;
    } sections[] = {{0x80000804, 0x10, 0}, {0x80000803, 0, 0x10}, {0x80000805, 0, 0x701C}};
    for (auto& s : sections) {
        b.h.write_phys(entry, 0x8010140E | 0x10);
        b.h.clear_log();
        EXPECT_FALSE(set(va, va, 0x1000, s.attr));
        uint32_t e = b.h.read_phys(entry);
        EXPECT_EQ(e & s.set, s.set);
        EXPECT_EQ(e & s.clear, 0u);
        EXPECT_TRUE(b.logged("cpu tlb_inv_is 0x0"));
    }
    b.h.clear_log();
    EXPECT_FALSE(set(va, va, 0x1000, 0x1234));
    EXPECT_TRUE(b.h.log().empty());
}

// ---- two cores --------------------------------------------------------------------

TEST(OalSmp, OneCoreReportedChangesNothing) {
    SmpBoard b({}, [](sim::HostDevices& d) { d.mpu.scu.set_cores(1); });
    EXPECT_TRUE(b.logged("start cpus 1 0"));
    EXPECT_FALSE(b.logged("smc 0x105 0x80001280 0x0"));
    EXPECT_FALSE(b.h.core_online(1));
    uint32_t n = 0;
    auto flush = b.h.oem()->cache_range_flush;
    EXPECT_FALSE((b.hook<int (*)(uint32_t*, void*)>(0))(&n, nullptr));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(b.h.oem()->cache_range_flush, flush);
}

// The distributor's software-interrupt register, watched.
struct SgiProbe {
    static inline void (*write)(uint32_t, unsigned, uint32_t) = nullptr;
    static inline std::vector<uint32_t> values;
    static void install(oal::KernelGlobals& kg) {
        write = kg.reg_write;
        values.clear();
        kg.reg_write = [](uint32_t va, unsigned bytes, uint32_t v) {
            if (va == 0xA1641F00) values.push_back(v);
            write(va, bytes, v);
        };
    }
};

TEST(OalSmp, SecondCoreStartsAndTakesIpis) {
    SmpBoard b;
    // The start record holds core 0's MMU registers; the ROM got the
    // secondary entry's physical address; core 1 ran per-core init.
    const uint32_t regs[5] = {oal::kCpCpacr, oal::kCpTtbr0, oal::kCpTtbr1, oal::kCpTtbcr, oal::kCpDacr};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b.h.read_phys(0x4A326000 + 4 * i), b.h.cp_reg(0, regs[i]));
    EXPECT_LT(b.log_index("smc 0x105 0x80001280 0x0"), b.log_index("smc 0x104 0x200 0x0"));
    EXPECT_TRUE(b.logged("cpu1 per-cpu init 1"));
    EXPECT_TRUE(b.logged("start cpus 2 1"));
    EXPECT_TRUE(b.h.core_online(1));
    EXPECT_EQ(b.h.cp_reg(1, oal::kCpSctlr) & 0x3807, 0x3805u);  // MMU, caches, branch prediction, high vectors
    EXPECT_EQ(b.h.read_phys(0x4A326A08), 0x80001004u);        // core 1's resume address
    EXPECT_EQ(b.dev.mpu.scu.get(sim::Scu::kControl) & 1, 1u);
    EXPECT_GE(b.dev.mpu.scu.invalidations(), 1u);
    // An IPI to core 1.
    SgiProbe::install(b.h.kernel());
    auto send = b.hook<int (*)(uint32_t, uint32_t)>(4);
    b.h.clear_log();
    EXPECT_TRUE(send(3, 1));
    b.run_ms(1);
    EXPECT_EQ(SgiProbe::values, std::vector<uint32_t>{0x20001});
    EXPECT_TRUE(b.logged("cpu1 sysintr 4"));
    b.h.clear_log();
    EXPECT_FALSE(send(4, 1));
    b.run_ms(1);
    EXPECT_EQ(SgiProbe::values.size(), 1u);
    EXPECT_FALSE(b.logged("cpu1 sysintr 4"));
    b.h.kernel().reg_write = SgiProbe::write;
    // The two-core flush: a range stays here, the whole cache goes to core
    // 1 too, unless bit 23 says no or core 1 is off line.
    auto flush = b.h.oem()->cache_range_flush;
    void* va = reinterpret_cast<void*>(uintptr_t(0x80100000));
    uint64_t sw1 = b.maint(oal::kMaintDCacheCleanInvSetWay, 1);
    flush(va, 256, 1);
    b.run_ms(1);
    EXPECT_FALSE(b.logged("service send_ipi 0x1000 0x1"));
    flush(nullptr, 0, 1);
    b.run_ms(1);
    EXPECT_TRUE(b.logged("service send_ipi 0x1000 0x1"));
    EXPECT_TRUE(b.logged("cpu1 ipi command 0x1000 0x1"));
    EXPECT_GT(b.maint(oal::kMaintDCacheCleanInvSetWay, 1), sw1);
    b.h.clear_log();
    flush(nullptr, 0, 4 | (1u << 23));
    EXPECT_FALSE(b.logged("service send_ipi 0x1000 0x4"));
    (b.hook<int (*)(uint32_t, int)>(2))(1, FALSE);
    flush(nullptr, 0, 4);
    EXPECT_FALSE(b.logged("service send_ipi 0x1000 0x4"));
}

// ---- low power ----------------------------------------------------------------------

TEST(OalLowPower, IdleStatesAndAPowerLossRestored) {
    SmpBoard b;
    auto& prm = b.dev.clocks.prm;
    auto mpu_writes = [&] {
        std::vector<uint32_t> v;
        for (auto& w : prm.write_log())
            if (w.off == 0x300) v.push_back(w.value);
        return v;
    };
    auto has = [](const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); };
    b.fn<void (*)(uint32_t, uint32_t)>("OALTest_SetOpp")(0, 0);
    // Core 1 runs: core 0 waits plainly.
    prm.record_writes(true);
    b.run_ms(1200);
    EXPECT_TRUE(mpu_writes().empty());
    // Core 1 off line and parked, the MVX domain off: state 5, and core 0
    // loses power in it; the resume entry restores its registers.
    (b.hook<int (*)(uint32_t, int)>(2))(1, FALSE);
    (b.hook<int (*)(uint32_t, uint32_t)>(4))(3, 1);
    b.run_ms(2);
    prm.set(0xF00, 0);
    uint32_t sctlr = b.h.cp_reg(0, oal::kCpSctlr), ttbr0 = b.h.cp_reg(0, oal::kCpTtbr0);
    b.h.write_phys(0x4A328500, 0x13);
    b.h.clear_log();
    b.run_ms(2500);
    auto w = mpu_writes();
    EXPECT_TRUE(has(w, 0x715));
    EXPECT_TRUE(has(w, 0x716));
    EXPECT_TRUE(b.logged("cpu power lost"));
    EXPECT_TRUE(b.logged("cpu resumed"));
    EXPECT_GE(b.h.read_phys(0x4A326D4C), 1u);
    // (The core sleeps again at once: its system control register is
    // checked where the resume wrote it, data cache on.)
    char restored[48];
    snprintf(restored, sizeof restored, "cpu write SCTLR 0x%X", sctlr);
    EXPECT_LT(b.log_index("cpu power lost"), b.log_index(restored));
    EXPECT_LT(b.log_index(restored), b.h.log().size());
    EXPECT_TRUE(sctlr & 4);
    EXPECT_EQ(b.h.cp_reg(0, oal::kCpTtbr0), ttbr0);
    EXPECT_EQ(b.h.read_phys(0x4A328500), 0u);
    EXPECT_EQ(b.h.read_phys(0x48241000), 1u);
    EXPECT_EQ(b.h.read_phys(0x48240100), 1u);
    // MVX on again: the target becomes 6 (only a wait with the MPU on).
    prm.set(0xF00, 3);
    size_t seen = mpu_writes().size();
    b.run_ms(2500);
    w = mpu_writes();
    std::vector<uint32_t> later(w.begin() + long(seen), w.end());
    EXPECT_TRUE(has(later, 0x707));
    EXPECT_FALSE(has(later, 0x715));
}

// A deep-idle request for state 5 while core 1 runs, made on core 0's
// kernel thread: it becomes state 6, a plain wait with the MPU domain on;
// nothing is saved and the core keeps its power.
TEST(OalLowPower, StateFiveWhileCoreOneRunsBecomesSix) {
    SmpBoard b;
    auto& prm = b.dev.clocks.prm;
    ASSERT_TRUE(b.h.core_online(1));
    prm.set(0xF00, 0);  // the MVX domain off: only core 1 keeps the MPU on
    uint32_t wakes = b.h.read_phys(0x4A326D4C), resume = b.h.read_phys(0x4A326A04);
    b.h.write_phys(0x4A328500, 0x13);  // save flags the idle must leave alone
    prm.record_writes(true);
    b.h.clear_log();
    auto deep_idle = b.fn<void (*)(uint32_t, uint32_t)>("OALTest_DeepIdle");
    // Nothing else runs on the board: the tick's match ends the wait.
    uint64_t match = b.dev.gpt1.armed_ns(), t0 = b.board.clock().now_ns();
    ASSERT_GT(match, t0);
    ASSERT_TRUE(b.h.run_on_core0([&] { deep_idle(0, 5); }));
    EXPECT_EQ(b.board.clock().now_ns(), match);
    std::vector<uint32_t> mpu;
    for (auto& w : prm.write_log())
        if (w.off == 0x300) mpu.push_back(w.value);
    EXPECT_EQ(mpu, (std::vector<uint32_t>{0x707, 0x716}));
    EXPECT_FALSE(b.logged("cpu power lost"));
    EXPECT_FALSE(b.logged("cpu resumed"));
    EXPECT_EQ(b.dev.mpu.core_power[0].next_state(), 3u);
    EXPECT_EQ(b.h.read_phys(0x4A326D4C), wakes);
    EXPECT_EQ(b.h.read_phys(0x4A326A04), resume);
    EXPECT_EQ(b.h.read_phys(0x4A328500), 0x13u);
    EXPECT_TRUE(b.h.cp_reg(0, oal::kCpSctlr) & 4);
    EXPECT_TRUE(b.h.core_online(1));
}

TEST(OalLowPower, WakeControlsRefuseBadValues) {
    SmpBoard b;
    for (uint32_t s : {7u, 72u}) {
        SetLastError(0);
        EXPECT_FALSE(b.ioctl(0x10100A0, &s, 4, nullptr, 0, nullptr));
        EXPECT_EQ(GetLastError(), 87u);
    }
    uint32_t s = 20, src = 0;
    EXPECT_TRUE(b.ioctl(0x10100A0, &s, 4, nullptr, 0, nullptr));
    EXPECT_TRUE(b.ioctl(0x10100A4, &s, 4, nullptr, 0, nullptr));
    DWORD ret = 0;
    EXPECT_FALSE(b.ioctl(0x10100A8, nullptr, 0, nullptr, 4, &ret));
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_FALSE(b.ioctl(0x10100A8, nullptr, 0, &src, 3, &ret));
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_TRUE(b.ioctl(0x10100A8, nullptr, 0, &src, 4, &ret));
    EXPECT_EQ(src, 0xFFFFFFFFu);
}

// ---- suspend -------------------------------------------------------------------------

TEST(OalSuspend, APadWakesTheBoardAndIsTheWakeSource) {
    SmpBoard b;
    uint32_t s40 = b.request({192 + 40});
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(s40, e, nullptr, 0));
    ASSERT_TRUE(b.ioctl(0x10100A0, &s40, 4, nullptr, 0, nullptr));
    auto enables = [&] {
        std::vector<uint32_t> v;
        for (uint32_t w = 0; w < 5; ++w) v.push_back(b.h.read_phys(0x48241100 + 4 * w));
        for (uint32_t pad : {SmpBoard::gpio_pad(40), 0x19Eu}) v.push_back(b.dev.power.core_pads.pad(pad) & 0x4000);
        return v;
    };
    auto before = enables();
    b.h.clear_log();
    ASSERT_TRUE(b.suspend_with_wake(SmpBoard::gpio_pad(40)));
    uint32_t src = 0;
    DWORD ret = 0;
    ASSERT_TRUE(b.ioctl(0x10100A8, nullptr, 0, &src, 4, &ret));
    EXPECT_EQ(src, s40);
    EXPECT_NE(b.console().find("g_oalWakeSource = " + std::to_string(s40) + "\r\n"), std::string::npos);
    EXPECT_NE(b.console().find("+++++OEMPowerOFF XAVO4_CPU_0_ID \r\n"), std::string::npos);
    EXPECT_NE(b.console().find("Enabling Prcm int \r\n"), std::string::npos);
    EXPECT_EQ(enables(), before);
    EXPECT_LT(b.log_index("ioctl 0x1010144 0"), b.log_index("ioctl 0x1010144 1"));
    EXPECT_LT(b.log_index("ioctl 0x1010144 1"), b.h.log().size());
    b.run_ms(2);
    EXPECT_TRUE(b.h.core_online(1));
    // An empty wake mask: the power manager's interrupt still wakes it.
    InterruptDone(s40);
    ASSERT_TRUE(b.ioctl(0x10100A4, &s40, 4, nullptr, 0, nullptr));
    b.board.clear_console(sim::kProcMpu);
    ASSERT_TRUE(b.suspend_with_wake(0x19E));
    ASSERT_TRUE(b.ioctl(0x10100A8, nullptr, 0, &src, 4, &ret));
    EXPECT_EQ(src, 0xFFFFFFFFu);
    EXPECT_NE(b.console().find("g_oalWakeSource = -1\r\n"), std::string::npos);
    CloseHandle(e);
}

TEST(OalSuspend, SystemPowerStatesAndTheReport) {
    SmpBoard b;
    constexpr uint32_t kSetDefault = 0x1F5206C, kGetNext = 0x1F52070, kSetNext = 0x1F52074, kCheck = 0x1F52078;
    uint32_t out[4] = {};
    EXPECT_TRUE(b.prcm(kSetNext, 3, 0));
    EXPECT_TRUE(b.prcm(kGetNext, 0, 0, out, 16));
    EXPECT_EQ(out[2], 0u);
    EXPECT_TRUE(b.prcm(kSetDefault, 0, 9));
    EXPECT_TRUE(b.prcm(kGetNext, 0, 0, out, 16));
    EXPECT_EQ(out[2], 0u);
    EXPECT_FALSE(b.prcm(kCheck, 0, 0, out, 12));
    EXPECT_NE(b.console().find("+OALIoCtlPrcmSuspend FAIL pOutBuffer should not be NULL"), std::string::npos);
    // State 3 once, then the default.
    b.board.clear_console(sim::kProcMpu);
    ASSERT_TRUE(b.suspend_with_wake(0x19E));
    std::string con = b.console();
    EXPECT_NE(con.find("PrcmSuspend: Next Idle State = 3\r\n"), std::string::npos);
    for (const char* line :
         {"DumpPrcmTreePrint ----------\r\n", "PrcmSuspend:   L3INIT_PWRSTST: 0x", "PrcmSuspend:    L4PER_PWRSTST: 0x",
          "PrcmSuspend:      ABE_PWRSTST: 0x", "PrcmSuspend:      MPU_PWRSTST: 0x", "PrcmSuspend:      DSP_PWRSTST: 0x",
          "PrcmSuspend:      MVX_PWRSTST: 0x", "PrcmSuspend:      CAM_PWRSTST: 0x", "PrcmSuspend:      DSS_PWRSTST: 0x",
          "PrcmSuspend:      SGX_PWRSTST: 0x", "PrcmSuspend:      EMU_PWRSTST: 0x", "PrcmSuspend:   WKUP_CLKSTCTRL: 0x",
          "PrcmSuspend:  ALWON_CLKSTCTRL: 0x", "PrcmSuspend:     CORE_PWRSTST: 0x",
          "PrcmSuspend:   L3INIT Last Power State Entered: 0x", "PrcmSuspend:     CORE Last Power State Entered: 0x",
          "PrcmSuspend:     RM_L3_1_L3_1_CONTEXT: 0x", "PrcmSuspend:     RM_L3_2_L3_2_CONTEXT: 0x",
          "PrcmSuspend:     RM_L3_2_GPMC_CONTEXT: 0x", "PrcmSuspend:     RM_L3_2_OCMC_RAM_CONTEXT: 0x"})
        EXPECT_NE(con.find(line), std::string::npos) << line;
    b.board.clear_console(sim::kProcMpu);
    ASSERT_TRUE(b.suspend_with_wake(0x19E));
    EXPECT_NE(b.console().find("PrcmSuspend: Next Idle State = 0\r\n"), std::string::npos);
    // The debug request: the snapshot, 124 zero words.
    std::vector<uint32_t> snap(124, 0xFFFFFFFFu);
    uint32_t req[3] = {0, uint32_t(reinterpret_cast<uintptr_t>(snap.data())), 496};
    EXPECT_TRUE(b.ioctl(0x1F50FDC, req, 12, nullptr, 0, nullptr));
    EXPECT_EQ(snap, std::vector<uint32_t>(124, 0));
    uint32_t addr = 0;
    EXPECT_TRUE(b.ioctl(0x1F50FD8, nullptr, 0, &addr, 4, nullptr));
    EXPECT_NE(addr, 0u);
    // State 1 with the USB host's clock on: state 6, nothing saved, and 6
    // stays next.
    b.dev.clocks.cm2.set(0x1358, 2);
    EXPECT_TRUE(b.prcm(kSetNext, 1, 0));
    b.board.clear_console(sim::kProcMpu);
    ASSERT_TRUE(b.suspend_with_wake(0x19E));
    EXPECT_EQ(b.h.read_phys(0x4A327000), 0u);  // copy list 1's first word
    b.dev.clocks.cm2.set(0x1358, 0);
    b.board.clear_console(sim::kProcMpu);
    ASSERT_TRUE(b.suspend_with_wake(0x19E));
    EXPECT_NE(b.console().find("PrcmSuspend: Next Idle State = 6\r\n"), std::string::npos);
}

TEST(OalSuspend, DeepStateLosesAndRestoresTheContext) {
    SmpBoard b;
    auto& cm1 = b.dev.clocks.cm1;
    auto& cm2 = b.dev.clocks.cm2;
    cm1.set(0x100, 0x101);       // CM_CLKSEL_CORE
    cm2.set(0x1438, 2);          // GPTIMER2's clock control
    b.h.write_phys(0x48055134, 0x1234);  // GPIO2's output enable
    b.dev.clocks.prm.set(0xF00, 0);      // MVX off
    // What the deep state loses, scrambled when core 0 comes back.
    b.h.set_power_loss_hook([&](int core) {
        if (core) return;
        cm1.set(0x100, 0);
        cm2.set(0x1438, 0);
        cm1.set(0x120, 4);  // the CORE DPLL in bypass
        b.dev.gpio[1].write(sim::kMasterPreset, 0x134, 4, 0);
    });
    uint32_t dpll = cm1.get(0x120);
    cm1.reset_counts();
    // The distributor loses its set-up with the MPU domain; the ROM puts it
    // back from the save page. (Priority words 4-6 belong to IRQs 16-26,
    // which the A9 does not have; the save page leaves them out.)
    auto dist = [&] {
        std::vector<uint32_t> v;
        for (uint32_t w = 0; w < 40; ++w)
            if (w < 4 || w > 6) v.push_back(b.h.read_phys(0x48241400 + 4 * w));
        for (uint32_t w = 8; w < 40; ++w) v.push_back(b.h.read_phys(0x48241800 + 4 * w));
        for (uint32_t w = 2; w < 10; ++w) v.push_back(b.h.read_phys(0x48241C00 + 4 * w));
        return v;
    };
    auto before = dist();
    ASSERT_NE(std::count(before.begin(), before.end(), 0u), long(before.size()));
    uint32_t d[4] = {0, 1, 0, 0};
    ASSERT_TRUE(b.ioctl(0x1F52074, d, 16, nullptr, 0, nullptr));
    b.board.clear_console(sim::kProcMpu);
    ASSERT_TRUE(b.suspend_with_wake(0x19E));
    std::string con = b.console();
    EXPECT_NE(con.find("PrcmSuspend:     CONTEXT WAS PREVIOUSLY LOST \r\n"), std::string::npos);
    EXPECT_TRUE(b.logged("cpu power lost"));
    EXPECT_LT(b.log_index("cpu power lost"), b.log_index("rom restores distributor"));
    EXPECT_LT(b.log_index("rom restores distributor"), b.log_index("cpu resumed"));
    EXPECT_EQ(dist(), before);
    EXPECT_EQ(b.h.read_phys(0x48241000), 1u);
    EXPECT_EQ(cm1.get(0x100), 0x101u);
    EXPECT_EQ(cm2.get(0x1438) & 3, 2u);
    EXPECT_EQ(cm1.get(0x120), dpll);
    if ((dpll & 7) == 7) {
        EXPECT_GT(cm1.reads(0x124), 0u);  // the lock wait
    }
    EXPECT_EQ(b.h.read_phys(0x48055134), 0x1234u);
    EXPECT_EQ(b.dev.mpu.l2.get(Pl310::kControl) & 1, 1u);  // back on through the ROM
    EXPECT_TRUE(b.logged("smc 0x102 0x1 0x0"));
    // The copy lists filled the save-and-restore RAM (list 1 begins with
    // the first memory controller's words; list 7 with the PRM's block).
    EXPECT_NE(b.h.read_phys(0x4A32A000 + 4 * 0x10), 0xFFFFFFFFu);
    uint32_t out[4] = {};
    uint32_t q[4] = {};
    DWORD ret = 0;
    EXPECT_TRUE(b.ioctl(0x1F52078, q, 16, out, 16, &ret));
    EXPECT_EQ(out[3], 1u);
}

} // namespace

namespace {

TEST(OalSuspend, AMediaProcessorThatNeverClearsItsBitDelaysOneSecondOnly) {
    SmpBoard b;
    b.dev.mpu.sar.hold_media_flags(1u << 3, sim::SarRam::kNever);
    // The wake comes after the wait has given up: the suspend goes on to
    // sleep and wakes.
    auto t = b.wake_later(0x19E, 1100);
    uint64_t t0 = b.board.clock().now_ns();
    EXPECT_EQ(SetSystemPowerState(nullptr, wince::kPowerStateSuspend, 0), 0u);
    t->join();
    uint64_t took = b.board.clock().now_ns() - t0;
    EXPECT_GE(took, 1000 * kNsPerMs);
    EXPECT_LE(took, 1200 * kNsPerMs);
    std::string con = b.console();
    EXPECT_NE(con.find("WARN: PrcmSuspend: media processor flag 0x8 still set after 1 s\r\n"), std::string::npos);
    EXPECT_NE(con.find("g_oalWakeSource = -1\r\n"), std::string::npos);
}

} // namespace

