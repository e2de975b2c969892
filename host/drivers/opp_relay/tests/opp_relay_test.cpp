// The DVFS proxy driver on a board whose kernel runs the adaptation layer,
// under the platform bus: forwarded kernel codes, the constraints it holds
// per handle, processor power, the physical view and the profiling loops.
#include <gtest/gtest.h>

#include <cstring>

#include "bus_board.h"
#include "wince/bus.h"

namespace {

constexpr DWORD kOppRequest = 0x1F50FD4, kOppCurrent = 0x1F50FE0, kHalProfiler = 0x101010C, kDebugRequest = 0x1F50FDC;
constexpr DWORD kReadPhysical = 0x1E0194, kDvfsSet = 0x1E0198, kDvfsUpdate = 0x1E019C, kProfileMark = 0x1E01A0,
                kPwrdomSet = 0x1E01A4, kPwrdomProfile = 0x1E01A8, kOppProfile = 0x1E01AC, kCpuPower = 0x1E01B4,
                kDvfsSetType4 = 0x1E01B8, kDvfsUpdateType16 = 0x1E01BC, kIntrLat = 0x2590FA4;

struct PxyBoard : bus_board::BusBoard {
    HANDLE pxy = INVALID_HANDLE_VALUE;
    // The proxy is the main board's child of the bus.
    PxyBoard() : BusBoard("", {u"Proxy"}) { pxy = open(); }
    ~PxyBoard() {
        if (pxy != INVALID_HANDLE_VALUE) CloseHandle(pxy);
    }
    HANDLE open() {
        HANDLE h = CreateFileW(u"PXY1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        return h;
    }
    BOOL call(DWORD code, const void* in, DWORD in_n, void* out = nullptr, DWORD out_n = 0, HANDLE h = nullptr) {
        DWORD ret = 0;
        SetLastError(0);
        return DeviceIoControl(h ? h : pxy, code, const_cast<void*>(in), in_n, out, out_n, &ret, nullptr);
    }
    BOOL level(DWORD code, BYTE v, HANDLE h = nullptr) { return call(code, &v, 1, nullptr, 0, h); }
    DWORD mpu_opp() {
        DWORD vdd = 0, v = 0xAA;
        EXPECT_TRUE(ioctl(kOppCurrent, &vdd, 4, &v, 4, nullptr));
        return v;
    }
    // The constraint calls made since the last look.
    std::vector<std::string> calls() {
        auto all = wince::pm_constraint_calls();
        std::vector<std::string> fresh(all.begin() + long(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }
    size_t seen_ = 0;
};

using Calls = std::vector<std::string>;

TEST(OppRelay, ForwardedCodesReachTheKernel) {
    PxyBoard b;
    struct {
        DWORD size, count, domain[8], opp[8];
    } req = {72, 1, {16}, {2}};
    ASSERT_TRUE(b.call(kOppRequest, &req, sizeof req));
    EXPECT_EQ(b.mpu_opp(), 2u);
    // A profiler read of index 200 is the kernel's to refuse.
    uint32_t rec[38] = {1, 0x80, 0, 0, 132, 1, 200};
    EXPECT_FALSE(b.call(kHalProfiler, rec, sizeof rec));
    EXPECT_EQ(GetLastError(), 87u);
    // The debug request fills the caller's buffer through the proxy's own;
    // an unmapped buffer is refused without a fault.
    std::vector<BYTE> snap(600, 0xEE);
    struct {
        DWORD request;
        PVOID buffer;
        DWORD size;
    } dbg = {0, snap.data(), 600};
    EXPECT_TRUE(b.call(kDebugRequest, &dbg, sizeof dbg));
    EXPECT_EQ(snap[0], 0);
    EXPECT_EQ(snap[495], 0);
    dbg.buffer = reinterpret_cast<PVOID>(uintptr_t(0x40));
    EXPECT_FALSE(b.call(kDebugRequest, &dbg, sizeof dbg));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(OppRelay, DvfsCodesReplaceOrCreateTheHandlesConstraint) {
    PxyBoard b;
    b.calls();
    // Without a constraint: made by class; with one: drop with 5, request.
    ASSERT_TRUE(b.level(kDvfsSet, 1));
    EXPECT_EQ(b.calls(), (Calls{"class 1 type 1 value 1"}));
    EXPECT_EQ(b.mpu_opp(), 1u);
    ASSERT_TRUE(b.level(kDvfsSet, 3));
    EXPECT_EQ(b.calls(), (Calls{"update dvfs type 2 value 5", "update dvfs type 1 value 3"}));
    EXPECT_EQ(b.mpu_opp(), 3u);
    ASSERT_TRUE(b.level(kDvfsUpdate, 2));
    EXPECT_EQ(b.calls(), (Calls{"update dvfs type 16 value 2"}));
    ASSERT_TRUE(b.level(kDvfsSetType4, 1));
    EXPECT_EQ(b.calls(), (Calls{"update dvfs type 8 value 5", "update dvfs type 4 value 1"}));
    EXPECT_EQ(b.mpu_opp(), 1u);
    // Another handle holds its own, made by class with type 4.
    HANDLE other = b.open();
    ASSERT_TRUE(b.level(kDvfsUpdateType16, 2, other));
    EXPECT_EQ(b.calls(), (Calls{"class 1 type 4 value 2"}));
    EXPECT_EQ(wince::pm_held_requests(u"DVFS"), 2);
    EXPECT_EQ(b.mpu_opp(), 2u);
    CloseHandle(other);   // its constraint goes with it
    EXPECT_EQ(b.calls(), (Calls{"release dvfs"}));
    EXPECT_EQ(b.mpu_opp(), 1u);
    // The named constraints: made, then updated.
    BYTE pd[12] = {12};
    ASSERT_TRUE(b.call(kPwrdomSet, pd, sizeof pd));
    ASSERT_TRUE(b.call(kPwrdomSet, pd, sizeof pd));
    DWORD lat = 40;
    ASSERT_TRUE(b.call(kIntrLat, &lat, 4));
    EXPECT_EQ(b.calls(), (Calls{"name pwrdom type 1 value 12", "update pwrdom type 1 value 12",
                                "name intrlat type 1 value 40"}));
    EXPECT_FALSE(b.call(kDvfsSet, nullptr, 0));
}

TEST(OppRelay, ProcessorPowerAndThePhysicalView) {
    PxyBoard b;
    struct Case {
        DWORD index, on;
        BOOL ok;
    } cases[] = {{2, 0, TRUE}, {2, 1, TRUE}, {3, 1, FALSE}, {3, 0, FALSE}, {0, 1, FALSE}};
    for (auto& c : cases) {
        DWORD in[2] = {c.index, c.on};
        EXPECT_EQ(b.call(kCpuPower, in, sizeof in), c.ok) << c.index << " " << c.on;
        if (c.index == 2) {
            EXPECT_EQ(wince::processor_powered(2), c.on != 0);
        }
    }
    DWORD seven[2] = {2, 0};
    EXPECT_FALSE(b.call(kCpuPower, seven, 7)) << "exactly 8 bytes";
    EXPECT_TRUE(wince::processor_powered(2));

    // Registers: a read-only, uncached view; RAM: refused.
    DWORD pid = GetCurrentProcessId();
    DWORD regs[4] = {pid, 0x30000000, 0x4A002000, 0x1000};
    ASSERT_TRUE(b.call(kReadPhysical, regs, sizeof regs));
    auto views = wince::mapped_views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].physical, 0x4A002000u);
    EXPECT_EQ(views[0].protect, DWORD(PAGE_READONLY | PAGE_NOCACHE));
    for (DWORD pa : {0x80000000u, 0x9FFFF000u, 0x7FFFF000u}) {
        DWORD ram[4] = {pid, 0x30000000, pa, 0x2000};
        EXPECT_FALSE(b.call(kReadPhysical, ram, sizeof ram)) << std::hex << pa;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(wince::mapped_views().size(), 1u);
}

TEST(OppRelay, ProfilingLoopsPrintTheirTables) {
    PxyBoard b;
    DWORD n = 1;
    ASSERT_TRUE(b.call(kProfileMark, &n, 4));
    std::string out = b.k.debug_output();
    size_t at = out.find("SDRC Stall in usec:\r\nOPP Transition \tmin\tmax\tavg\t\r\n");
    ASSERT_NE(at, std::string::npos) << out;
    for (int p = 1; p <= 4; p++) {
        std::string row = "MPU OPP" + std::to_string(p) +
                          ":\r\nOPP1->OPP2:\t0.00\t0.00\t0.00\r\nOPP2->OPP1:\t0.00\t0.00\t0.00\r\n";
        size_t next = out.find(row, at);
        ASSERT_NE(next, std::string::npos) << row << out.substr(at);
        at = next;
    }
    // The sleep-state loop under a temporary "PWRDOM" constraint, released
    // afterwards; 200 ms of board time per pass.
    b.calls();
    uint64_t t0 = b.board.clock().now_ns();
    ASSERT_TRUE(b.call(kPwrdomProfile, &n, 4));
    EXPECT_GE(b.board.clock().now_ns() - t0, 6 * 2 * 200 * sim::kNsPerMs);
    EXPECT_EQ(b.calls(), (Calls{"name pwrdom type 1 value 12", "release pwrdom"}));
    out = b.k.debug_output();
    EXPECT_NE(out.find("profiling CHIP_OFF (MPU-OFF, CORE-OFF, PER-OFF)\r\n"), std::string::npos);
    EXPECT_NE(out.find("Transition Results in usec:\r\nSleep Desc.\t\tMIN\tMAX\tAVG\tSUM\tCOUNT\r\n"),
              std::string::npos);
    EXPECT_NE(out.find("MPU_INACTIVE (MPU-ON, CORE-ON, PER-ON)\t0.00\t0.00\t0.00\t0.00\t0\r\n"), std::string::npos);
    // The stress loop: fixed level 2 for 20 ms; the record gets the level.
    DWORD stress[6] = {5, 20, 0, 2, 0xAA, 0};
    ASSERT_TRUE(b.call(kOppProfile, stress, sizeof stress));
    EXPECT_EQ(stress[4], 2u);
    EXPECT_EQ(b.mpu_opp(), 0u) << "reset to 0 at the end";
    out = b.k.debug_output();
    EXPECT_NE(out.find("Transition Results in ticks:\r\n\tOpp(i)\tOpp(f)\tMIN\tMAX\tAVG\tCOUNT\tSUM\tFAILED:\r\n"),
              std::string::npos);
}

} // namespace
