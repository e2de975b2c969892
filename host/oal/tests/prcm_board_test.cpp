// Device clock management, the clock tree, DPLLs and power domains of the
// kernel adaptation layer, on the board's clock-manager models.
#include <gtest/gtest.h>

#include <cstring>

#include "oal_board.h"

namespace {

using sim::kNsPerMs;
using UINT32 = uint32_t;

using Table = PrcmDeviceManagementTable;

struct Status {
    uint32_t enabled, optClocks, optMask;
    int32_t refCount;
};

struct PrcmBoard : OalBoard {
    Table t{};
    explicit PrcmBoard(std::function<void(sim::HostDevices&)> prepare = nullptr)
        : OalBoard({}, nullptr, std::move(prepare), OAL_TESTING_MODULE) {
        DWORD ret = 0;
        EXPECT_TRUE(ioctl(0x1F50FA4, nullptr, 0, &t, sizeof t, &ret));
        EXPECT_EQ(ret, 28u);
    }
    template <class F> F fn(const char* name) { return reinterpret_cast<F>(h.module_symbol(name)); }
    Status status(uint32_t id, BOOL* ok = nullptr) {
        Status s{0xAA, 0xAA, 0xAA, -7};
        DWORD ret = 99;
        BOOL r = ioctl(0x1F50FB4, &id, 4, &s, 16, &ret);
        if (ok) *ok = r;
        return s;
    }
    int domain_count(uint32_t d) { return fn<int (*)(uint32_t)>("OALTest_ClockDomainRefCount")(d); }
    int clock_count(uint32_t n) { return fn<int (*)(uint32_t)>("OALTest_ClockRefCount")(n); }
    int parent(uint32_t n) { return fn<int (*)(uint32_t)>("OALTest_ClockParent")(n); }
    uint32_t divisor(uint32_t n) { return fn<uint32_t (*)(uint32_t)>("OALTest_ClockDivisor")(n); }
    sim::ClockManagerBlock& prm() { return dev.clocks.prm; }
    sim::ClockManagerBlock& cm1() { return dev.clocks.cm1; }
    sim::ClockManagerBlock& cm2() { return dev.clocks.cm2; }
    void record(bool on) {
        for (auto* m : {&dev.clocks.prm, &dev.clocks.cm1, &dev.clocks.cm2, &dev.clocks.scrm}) m->record_writes(on);
    }
    // (offset, value) of the writes one block saw while recording.
    static std::vector<std::pair<uint32_t, uint32_t>> writes(sim::ClockManagerBlock& b) {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (auto& w : b.write_log()) v.emplace_back(w.off, w.value);
        return v;
    }
};

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(PrcmDevice, ReferenceCountsAndTheDisableAtZero) {
    PrcmBoard b;
    const uint32_t uart1 = 90;
    int dom = b.domain_count(16);
    EXPECT_TRUE(b.t.enableClocks(uart1, TRUE));
    EXPECT_TRUE(b.t.enableClocks(uart1, TRUE));
    EXPECT_TRUE(b.t.enableClocks(uart1, FALSE));
    Status s = b.status(uart1);
    EXPECT_EQ(s.enabled, 1u);
    EXPECT_EQ(s.refCount, 1);
    EXPECT_EQ(b.cm2().get(0x1540) & 3, 2u);
    EXPECT_EQ(b.prm().get(0x1540) & 1, 1u);  // wake-up dependency
    EXPECT_EQ(b.domain_count(16), dom + 1);
    EXPECT_TRUE(b.t.enableClocks(uart1, FALSE));
    EXPECT_EQ(b.cm2().get(0x1540) & 3, 0u);
    EXPECT_EQ(b.prm().get(0x1540) & 1, 0u);
    EXPECT_EQ(b.domain_count(16), dom);
    // A third disable changes no register and takes no other device's
    // domain reference.
    b.record(true);
    EXPECT_TRUE(b.t.enableClocks(uart1, FALSE));
    EXPECT_TRUE(b.writes(b.cm2()).empty());
    EXPECT_TRUE(b.writes(b.prm()).empty());
    EXPECT_EQ(b.domain_count(16), dom);
    EXPECT_EQ(b.status(uart1).refCount, 0);
}

TEST(PrcmDevice, OptionalClocksContextAndRefusedIds) {
    PrcmBoard b;
    // UART1 has no optional clocks; GPIO2's is bit 8.
    uint32_t before = b.cm2().get(0x1540);
    EXPECT_FALSE(b.t.setOptionalClocks(90, 0x100, 0x100));
    EXPECT_EQ(b.cm2().get(0x1540), before);
    EXPECT_FALSE(b.t.setOptionalClocks(71, 0x300, 0x300));
    EXPECT_TRUE(b.t.setOptionalClocks(71, 0x100, 0x100));
    EXPECT_EQ(b.cm2().get(0x1460) & 0xFF00, 0x100u);
    EXPECT_EQ(b.t.getOptionalClocks(71), 0x100u);
    // Status: the optional clocks read 0xFFFFFFFF once the hardware differs
    // from the record.
    EXPECT_EQ(b.status(71).optClocks, 0x100u);
    EXPECT_EQ(b.status(71).optMask, 0x100u);
    b.cm2().set(0x1460, b.cm2().get(0x1460) & ~0x100u);
    EXPECT_EQ(b.status(71).optClocks, 0xFFFFFFFFu);
    // Context: no register reports kept; a lost context is reported once
    // when cleared.
    EXPECT_TRUE(b.t.getContextState(0, TRUE));  // L4WKUP: none
    b.prm().set(0x1544, 1);                      // UART1's context lost
    EXPECT_FALSE(b.t.getContextState(90, FALSE));
    EXPECT_FALSE(b.t.getContextState(90, TRUE));
    EXPECT_TRUE(b.t.getContextState(90, FALSE));
    // Ids of 95 and more.
    for (uint32_t id : {95u, 127u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        b.record(true);
        EXPECT_FALSE(b.t.enableClocks(id, TRUE));
        EXPECT_FALSE(b.t.enableClocks(id, FALSE));
        EXPECT_FALSE(b.t.setOptionalClocks(id, 0, 0));
        EXPECT_EQ(b.t.getOptionalClocks(id), 0u);
        EXPECT_FALSE(b.t.setSourceClocks(id, 0, nullptr));
        EXPECT_TRUE(b.t.getContextState(id, TRUE));
        EXPECT_EQ(b.t.updatePadState(id, 0, 3, FALSE), -1);
        BOOL ok = TRUE;
        b.status(id, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(b.writes(b.cm2()).empty() && b.writes(b.prm()).empty() && b.writes(b.cm1()).empty());
    }
}

TEST(PrcmDevice, AudioPadClocksAndTheIssDivider) {
    PrcmBoard b;
    const uint32_t mcpdm = 14, dmic = 15, iss = 51;
    EXPECT_TRUE(b.t.enableClocks(mcpdm, TRUE));
    EXPECT_TRUE(b.t.enableClocks(dmic, TRUE));
    EXPECT_TRUE(b.cm1().get(0x108) & 0x100);
    b.cm1().set(0x108, b.cm1().get(0x108) | 0x400);
    EXPECT_TRUE(b.t.enableClocks(mcpdm, FALSE));
    EXPECT_TRUE(b.cm1().get(0x108) & 0x100) << "DMIC still runs";
    EXPECT_TRUE(b.t.enableClocks(dmic, FALSE));
    EXPECT_EQ(b.cm1().get(0x108) & 0x500, 0u);
    EXPECT_TRUE(b.t.enableClocks(iss, TRUE));
    EXPECT_TRUE(b.cm2().get(0x154) & 0x100);
    EXPECT_EQ(b.cm2().get(0x1020) & 0x103, 0x2u);  // mode 2, its optional clock off
    EXPECT_TRUE(b.t.enableClocks(iss, FALSE));
    EXPECT_FALSE(b.cm2().get(0x154) & 0x100);
}

TEST(PrcmDevice, EnableWakesTheDomainAndASlowModuleCostsOneSecond) {
    PrcmBoard b;
    b.record(true);
    EXPECT_TRUE(b.t.enableClocks(67, TRUE));  // GPTIMER3, from reset
    Writes cm2 = b.writes(b.cm2());
    for (auto& w : cm2) w.second &= 0xFFFF;  // bits 16-17 (idle status) are read-only
    Writes want = {{0x1440, 2}, {0x1400, 2}, {0x1400, 3}};
    EXPECT_EQ(cm2, want);
    EXPECT_EQ(b.prm().get(0x1440) & 1, 1u);
    // GPTIMER4 never becomes accessible: the wait ends after 1 s and the
    // enable counts.
    b.cm2().set_module_delay(0x1448, sim::ClockManagerBlock::kNever);
    uint64_t t0 = b.board.clock().now_ns();
    EXPECT_TRUE(b.t.enableClocks(68, TRUE));
    uint64_t spent = b.board.clock().now_ns() - t0;
    EXPECT_GE(spent, 1000 * kNsPerMs);
    EXPECT_LT(spent, 1010 * kNsPerMs);
    EXPECT_EQ(b.status(68).refCount, 1);
    EXPECT_EQ(b.status(68).enabled, 1u);
    // A module that settles in 3 ms is waited for that long only.
    b.cm2().set_module_delay(0x1450, 3 * kNsPerMs);
    t0 = b.board.clock().now_ns();
    EXPECT_TRUE(b.t.enableClocks(69, TRUE));
    spent = b.board.clock().now_ns() - t0;
    EXPECT_GE(spent, 3 * kNsPerMs);
    EXPECT_LT(spent, 5 * kNsPerMs);
}

TEST(PrcmDevice, InitialiseCountsWhatTheBootLoaderLeftOn) {
    PrcmBoard b;
    // Left running: one reference each, and their domains counted.
    // (GPTIMER1 holds two: the tick timer's enable is the second.)
    EXPECT_EQ(b.status(3).refCount, 2);
    for (uint32_t id : {29u, 37u, 92u}) EXPECT_EQ(b.status(id).refCount, 1) << id;
    // The boot modules whose references post-initialisation drops.
    for (uint32_t id : {1u, 44u, 55u, 66u}) EXPECT_EQ(b.status(id).refCount, 0) << id;
    // Left running but not counted.
    for (uint32_t id : {53u, 70u, 71u, 72u, 75u, 81u}) {
        EXPECT_EQ(b.status(id).refCount, 0) << id;
    }
    EXPECT_EQ(b.status(90).refCount, 0);
    // The stale context flags were cleared.
    for (uint32_t off : {0x1554u, 0x14A4u, 0x1744u}) EXPECT_EQ(b.prm().get(off) & 3, 0u) << off;
}

TEST(PrcmHandlers, SizesAndTheTable) {
    PrcmBoard b;
    Table t2{};
    uint8_t big[32];
    DWORD ret = 0;
    SetLastError(1234);
    EXPECT_FALSE(b.ioctl(0x1F50FA4, nullptr, 0, &t2, 24, &ret));
    EXPECT_FALSE(b.ioctl(0x1F50FA4, nullptr, 0, nullptr, 28, &ret));
    EXPECT_TRUE(b.ioctl(0x1F50FA4, nullptr, 0, big, 32, &ret));
    EXPECT_EQ(ret, 28u);
    EXPECT_EQ(std::memcmp(big, &b.t, 28), 0);
    // The slots in order: each does its own job.
    EXPECT_TRUE(b.t.enableClocks(91, TRUE));
    EXPECT_EQ(b.cm2().get(0x1548) & 3, 2u);
    EXPECT_EQ(b.t.getOptionalClocks(63), b.cm2().get(0x13E0) & 0xFF00);
    EXPECT_TRUE(b.t.setSourceClocks(3, 0, nullptr));
    EXPECT_EQ(b.t.updatePadState(3, 0, 3, FALSE), -1);  // GPTIMER1 has no pads
    EXPECT_EQ(b.t.updatePadState(92, 0, 3, FALSE), 1);  // UART3 has
    EXPECT_TRUE(b.t.setForceMode(TRUE));
    EXPECT_EQ(b.cm2().get(0x14F0), 2u);
    EXPECT_TRUE(b.t.setForceMode(FALSE));
    EXPECT_EQ(b.cm2().get(0x14F0), 0u);
    // Wrong sizes: FALSE, no last error.
    uint32_t id = 90, out[10] = {};
    uint32_t in2[2] = {44, 23}, in3[3] = {87, 18, 2}, in4[4] = {0, 15, 3, 0};
    struct Case {
        uint32_t code;
        const void* in;
        DWORD inSize;
        DWORD outSize;
    } cases[] = {
        {0x1F50FB4, &id, 3, 16},   {0x1F50FB4, &id, 4, 15},   {0x1F50FB4, &id, 4, 17},   {0x1F50FB4, nullptr, 4, 16},
        {0x1F50FB0, &id, 4, 36},   {0x1F50FB0, &id, 8, 40},   {0x1F50FAC, in2, 4, 16},   {0x1F50FAC, in2, 8, 12},
        {0x1F50FB8, in2, 12, 0},   {0x1F50FB8, in2, 4, 0},    {0x1F50FBC, in3, 8, 0},    {0x1F50FCC, in4, 12, 0},
        {0x1F52068, in2, 4, 0},    {0x1F52068, nullptr, 8, 0},
    };
    for (const Case& c : cases) {
        // (No std::hex: the reference bound to that Thumb function trips UBSan.)
        SCOPED_TRACE(testing::Message() << c.code << " " << c.inSize << " " << c.outSize);
        SetLastError(1234);
        EXPECT_FALSE(b.ioctl(c.code, c.in, c.inSize, out, c.outSize, &ret));
        EXPECT_EQ(GetLastError(), 1234u);
    }
    BOOL ok;
    Status s = b.status(92, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.enabled, 1u);
    EXPECT_EQ(s.optMask, 0u);
    EXPECT_TRUE(b.ioctl(0x1F50FB0, &id, 4, out, 40, &ret));
    EXPECT_EQ(ret, 0u);
    // The transition-state handler answers TRUE for a domain without a
    // register, and says so.
    uint32_t ts[2] = {2, 17};
    EXPECT_TRUE(b.ioctl(0x1F52068, ts, 8, nullptr, 0, &ret));
    EXPECT_NE(b.console().find("-PrcmIOCTLClockSetTransitionState:: failed to call "
                               "PrcmClockSetTransitionStateInternal with ClockDomain = 17 and ClockState = 2\r\n"),
              std::string::npos);
}

TEST(PrcmClockTree, ParentsMoveReferencesAndWriteOnlyTheirField) {
    PrcmBoard b;
    DWORD ret;
    auto set_parent = [&](uint32_t node, uint32_t parent) {
        uint32_t in[2] = {node, parent};
        return b.ioctl(0x1F50FB8, in, 8, nullptr, 0, &ret);
    };
    // Node 44 (count 0): no reference moves; only CM1 0x12C is written.
    EXPECT_EQ(b.parent(44), 43);
    b.record(true);
    EXPECT_TRUE(set_parent(44, 23));
    Writes cm1 = b.writes(b.cm1());
    ASSERT_EQ(cm1.size(), 1u);
    EXPECT_EQ(cm1[0].first, 0x12Cu);
    EXPECT_TRUE(cm1[0].second & (1u << 23));
    EXPECT_TRUE(b.writes(b.cm2()).empty() && b.writes(b.prm()).empty() && b.writes(b.dev.clocks.scrm).empty());
    EXPECT_EQ(b.clock_count(43), 0);
    EXPECT_EQ(b.clock_count(23), 0);
    EXPECT_FALSE(set_parent(44, 7));  // not a candidate
    EXPECT_EQ(b.parent(44), 23);
    // Node 112 with count 2: one reference moves from 111 to 116, and the
    // 0/1 crossings reach up both chains (111 -> 27, 116 -> 28).
    auto update = b.fn<int (*)(uint32_t, int)>("OALTest_ClockUpdateParentClock");
    EXPECT_EQ(b.parent(112), 111);
    update(112, TRUE);
    update(112, TRUE);
    EXPECT_EQ(b.clock_count(112), 2);
    EXPECT_EQ(b.clock_count(111), 1);
    EXPECT_EQ(b.clock_count(27), 1);
    EXPECT_TRUE(set_parent(112, 116));
    EXPECT_EQ(b.clock_count(112), 2);
    EXPECT_EQ(b.clock_count(111), 0);
    EXPECT_EQ(b.clock_count(27), 0);
    EXPECT_EQ(b.clock_count(116), 1);
    EXPECT_EQ(b.clock_count(28), 1);
    EXPECT_TRUE(b.cm2().get(0x1328) & (1u << 24));
    // The source-clock query: count, parent, 0, parent's count.
    uint32_t in[2] = {112, 0}, info[4] = {};
    EXPECT_TRUE(b.ioctl(0x1F50FAC, in, 8, info, 16, &ret));
    EXPECT_EQ(info[0], 2u);
    EXPECT_EQ(info[1], 116u);
    EXPECT_EQ(info[2], 0u);
    EXPECT_EQ(info[3], 1u);
    in[0] = 153;
    EXPECT_FALSE(b.ioctl(0x1F50FAC, in, 8, info, 16, &ret));
}

TEST(PrcmClockTree, DivisorsAndTheReadBackAtStartUp) {
    PrcmBoard a;
    DWORD ret;
    auto set_div = [&](uint32_t node, uint32_t parent, uint32_t div) {
        uint32_t in[3] = {node, parent, div};
        return a.ioctl(0x1F50FBC, in, 12, nullptr, 0, &ret);
    };
    EXPECT_FALSE(set_div(87, 18, 3));
    EXPECT_FALSE(set_div(87, 7, 8));    // not its parent
    EXPECT_FALSE(set_div(44, 23, 2));   // a multiplexer
    EXPECT_TRUE(set_div(87, 18, 8));
    EXPECT_EQ(a.cm1().get(0x19C) & 3, 3u);
    // A set of parents and divisors written through the handlers ...
    const std::pair<uint32_t, uint32_t> parents[] = {{37, 61}, {44, 23}, {49, 48}, {55, 12}, {102, 24}, {105, 26},
                                                     {107, 7}, {113, 116}, {117, 115}, {129, 17}, {131, 29},
                                                     {144, 2}, {146, 4}, {148, 133}, {152, 36}};
    const std::tuple<uint32_t, uint32_t, uint32_t> divs[] = {{35, 7, 2}, {65, 18, 2}, {67, 66, 2}, {88, 18, 4},
                                                             {114, 27, 4}, {116, 28, 4}, {130, 129, 4},
                                                             {132, 131, 2}, {135, 32, 8}, {98, 97, 2}};
    for (auto [n, p] : parents) {
        uint32_t in[2] = {n, p};
        EXPECT_TRUE(a.ioctl(0x1F50FB8, in, 8, nullptr, 0, &ret)) << n;
    }
    for (auto [n, p, d] : divs) EXPECT_TRUE(set_div(n, p, d)) << n;
    // ... stand in the registers: a board preset with them reads them back.
    std::vector<std::pair<uint32_t, uint32_t>> regs[4];
    sim::ClockManagerBlock* blocks[4] = {&a.prm(), &a.cm1(), &a.cm2(), &a.dev.clocks.scrm};
    const std::vector<uint32_t> offs[4] = {
        {0x100, 0x104, 0x108, 0x10C, 0x1840, 0x1A20},
        {0x100, 0x108, 0x12C, 0x19C, 0x1AC, 0x1DC, 0x264, 0x528, 0x538, 0x540, 0x548, 0x550, 0x558, 0x568, 0x570,
         0x578, 0x580, 0xE00},
        {0x100, 0x104, 0x108, 0x14C, 0x1028, 0x1220, 0x1328, 0x1330, 0x1358, 0x1360, 0x1428, 0x1430, 0x1438, 0x1440,
         0x1448, 0x1450, 0x14E0},
        {0x310, 0x314, 0x318, 0x31C, 0x320, 0x324}};
    for (int i = 0; i < 4; ++i)
        for (uint32_t o : offs[i]) regs[i].emplace_back(o, blocks[i]->get(o));
    PrcmBoard b([&](sim::HostDevices& d) {
        sim::ClockManagerBlock* bb[4] = {&d.clocks.prm, &d.clocks.cm1, &d.clocks.cm2, &d.clocks.scrm};
        for (int i = 0; i < 4; ++i)
            for (auto [o, v] : regs[i]) bb[i]->set(o, v);
    });
    for (auto [n, p] : parents) EXPECT_EQ(b.parent(n), int(p)) << n;
    for (auto [n, p, d] : divs) {
        EXPECT_EQ(b.divisor(n), d) << n;
        EXPECT_EQ(b.parent(n), int(p)) << n;
    }
    EXPECT_EQ(b.divisor(87), 8u);
    EXPECT_EQ(b.divisor(111), 4u);  // shares its field with 116
}

TEST(PrcmDpll, FrequencyStateAndTheCoreChange) {
    PrcmBoard b;
    auto freq = b.fn<int (*)(uint32_t, uint32_t, uint32_t, const uint32_t*, uint32_t)>("OALTest_SetDpllFrequency");
    const uint32_t post[6] = {1, 0, 0, 0, 0, 0};
    b.cm1().set(0x16C, 0xFFFFFFFFu);
    EXPECT_TRUE(freq(0, 0x7D, 5, post, 0));
    EXPECT_EQ(b.cm1().get(0x16C), (0xFFFFFFFFu & 0xFFF80080u) | (0x7Du << 8) | 5u);
    EXPECT_EQ(b.cm1().get(0x170) & 0x1F, 1u);
    b.record(true);
    EXPECT_TRUE(freq(0, 0x7D, 5, post, 0));
    EXPECT_TRUE(b.writes(b.cm1()).empty());
    // ABE: the extra value goes to CM_CLKSEL_ABE bits 0-1.
    const uint32_t abe[6] = {1, 1, 0, 0, 0, 0};
    EXPECT_TRUE(freq(2, 0x2EE, 0x10, abe, 2));
    EXPECT_EQ(b.cm1().get(0x108) & 3, 2u);
    // CORE: the shadow registers in order, each waited for, inside forced
    // wake-up of the memory interface (CM2 0xB00).
    b.record(false);
    b.record(true);
    b.cm1().set(0x100, 0x110);  // CM_CLKSEL_CORE: L3 and L4 at divisor 2
    const uint32_t core[6] = {1, 2, 3, 4, 5, 6};
    uint64_t t0 = b.board.clock().now_ns();
    EXPECT_TRUE(freq(3, 0x7D, 5, core, 0));
    EXPECT_GT(b.board.clock().now_ns(), t0);
    Writes cm1 = b.writes(b.cm1());
    const uint32_t s2 = (4u << 3) | (1u << 2);
    Writes want = {{0x134, 2}, {0x140, 5}, {0x144, 6}, {0x264, s2}, {0x264, s2 | 1}, {0x260, (1u << 11) | 8},
                   {0x260, (1u << 11) | 8 | 1}};
    // The enable mode read at start-up (0) goes into bits 8-10.
    EXPECT_EQ(cm1, want);
    EXPECT_EQ(b.cm1().get(0x260) & 1, 0u);
    EXPECT_EQ(b.cm1().get(0x264) & 1, 0u);
    Writes cm2 = b.writes(b.cm2());
    Writes memif = {{0xB00, 2}, {0xB00, 3}};
    EXPECT_EQ(cm2, memif);
    EXPECT_FALSE(b.h.interrupts_off());
    // DPLL state: mode and auto-idle bits under the mask; the idle status
    // reports lock at mode 7.
    // size, DPLL, mask; bit 10, bits 3-4, bit 8, enable mode, auto-idle, bits 5-7, bit 12, bit 14
    uint32_t st[11] = {44, 4, 0x11, 0, 0, 0, 7, 1, 0, 0, 0};
    EXPECT_TRUE(b.fn<int (*)(const void*)>("OALTest_SetDpllState")(st));
    EXPECT_EQ(b.cm2().get(0x140) & 7, 7u);
    EXPECT_EQ(b.cm2().get(0x148) & 7, 1u);
    EXPECT_EQ(b.cm2().read(sim::kMasterA9Core0, 0x144, 4) & 1, 1u);
    st[1] = 7;
    EXPECT_FALSE(b.fn<int (*)(const void*)>("OALTest_SetDpllState")(st));
}

TEST(PrcmPowerDomain, RetentionBitAndMemoryStates) {
    PrcmBoard b;
    DWORD ret;
    auto set_power = [&](uint32_t d, uint32_t p, uint32_t l) {
        uint32_t in[4] = {0, d, p, l};
        return b.ioctl(0x1F50FCC, in, 16, nullptr, 0, &ret);
    };
    // Post-initialisation left the MPU domain's idle target at retention:
    // back to on first.
    EXPECT_TRUE(set_power(15, 3, 0));
    b.prm().set(0x300, b.prm().get(0x300) & ~0x10u);
    EXPECT_EQ(b.prm().get(0x300) & 3, 3u);
    EXPECT_TRUE(set_power(15, 1, 0));
    EXPECT_EQ(b.prm().get(0x300) & 0x17, 0x11u);
    EXPECT_EQ(b.prm().read(sim::kMasterA9Core0, 0x304, 4) & 3, 1u);  // the status follows
    b.prm().set(0x300, b.prm().get(0x300) & ~0x10u);
    EXPECT_TRUE(set_power(15, 3, 0));
    EXPECT_EQ(b.prm().get(0x300) & 0x17, 0x3u);
    b.record(true);
    EXPECT_TRUE(set_power(15, 3, 0));  // as recorded: no write
    EXPECT_TRUE(b.writes(b.prm()).empty());
    EXPECT_FALSE(set_power(16, 3, 0));
    // Memory state with the logic bit: retention logic given up sets bit 4.
    auto mem = b.fn<int (*)(uint32_t, uint32_t, uint32_t)>("OALTest_DomainSetMemoryState");
    EXPECT_TRUE(set_power(13, 1, 4));
    b.prm().set(0x400, b.prm().get(0x400) & ~0x10u);
    EXPECT_TRUE(mem(13, 0x700, 0x704));
    EXPECT_EQ(b.prm().get(0x400) & 0x714, 0x710u);
    EXPECT_FALSE(mem(16, 0, 0));
}

} // namespace
