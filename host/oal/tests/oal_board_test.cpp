// The kernel adaptation layer on a board: the MPU boots through the kernel
// harness, which loads `oal` and serves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "board/board.h"
#include "board/board_test_util.h"
#include "soc/host_devices.h"
#include "wince/oal_harness.h"
#include "oal_board.h"

namespace {

using sim::kNsPerMs;

TEST(OalBoot, OemInitStepsAndRecords) {
    OalBoard b;
    ASSERT_TRUE(b.h.booted());
    oal::OemGlobals* g = b.h.oem();
    EXPECT_EQ(g->value_ac, 0x4B000u);
    EXPECT_EQ(g->value_e8, 1000u);
    EXPECT_EQ(g->value_1bc, 1103u);
    EXPECT_EQ(g->value_1c0, 106u);
    EXPECT_EQ(g->length, 0x1C4u);
    EXPECT_TRUE(g->thread_exit && g->query_perf_counter && g->query_perf_freq && g->update_resched_time &&
                g->idle_ex);
    EXPECT_EQ(b.h.kernel().word_e0, 0xAAFFu);
    EXPECT_EQ(b.h.kernel().word_e8, 0x5050001u);
    const uint32_t page[5] = {0x220, 0x30, 0x10, 0x20, 0x230};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b.h.read_phys(0xFFFFCAA8 + 4 * i), page[i]);
    EXPECT_EQ(b.h.zones()->mask, 3u);
    EXPECT_NE(b.console().find("--- High Performance Frequecy is 32768 khz---\r\n"), std::string::npos);
    uint64_t f = 0;
    g->query_perf_freq(&f);
    EXPECT_EQ(f, 32768u);
    // The steps in order, as the kernel saw them.
    size_t data_page = b.log_index("write 0xFFFFCAA8 = 0x220"), spin = b.log_index("write 0x4A0F6010 = 0x2"),
           gic = b.log_index("write 0x48241000 = 0x1"), timer = b.log_index("write 0x4A318024 = 0x43"),
           k138 = b.log_index("ioctl 0x1010138"), svc = b.log_index("service 0x70");
    auto n = b.h.log().size();
    // The power manager between the spinlocks and the interrupt controller:
    // its voltage controller, then the four I2C controllers' resets.
    size_t vc = b.log_index("write 0x4A307B94 = 0x29B18C80");
    size_t i2c[4] = {b.log_index("write 0x48070010 = 0x2"), b.log_index("write 0x48072010 = 0x2"),
                     b.log_index("write 0x48060010 = 0x2"), b.log_index("write 0x48350010 = 0x2")};
    EXPECT_LT(spin, vc);
    for (size_t i : i2c) {
        EXPECT_LT(vc, i);
        EXPECT_LT(i, gic);
    }
    // Post-initialisation ran on the power models after the clock's
    // initialisation: the interconnect's error logging is set up.
    size_t l3 = b.log_index("write 0x44000140 = 0x2");
    EXPECT_LT(svc, l3);
    EXPECT_LT(l3, b.h.log().size());
    EXPECT_LT(svc, n);
    EXPECT_LT(data_page, spin);
    EXPECT_LT(spin, gic);
    EXPECT_LT(gic, timer);
    EXPECT_LT(timer, k138);
    EXPECT_LT(k138, svc);
    // The entry code ran first through the CPU operations.
    auto l = b.h.log();
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], "cpu tlb_inv_all 0x0");
    EXPECT_EQ(l[1], "cpu icache_inv_all 0x0");
    EXPECT_LT(b.log_index("cpu write PMUSERENR 0x1"), b.log_index("cpu kernel_start"));
    uint32_t pa = 0;
    EXPECT_TRUE(b.h.translate(0xA1318000, &pa));
    EXPECT_EQ(pa, 0x4A318000u);
    // After post-initialisation the kernel starts core 1 through slot
    // 0x178, which runs its per-core initialisation.
    EXPECT_NE(b.console().find("OALEnableSMP(1)  AuxCtrl = 0x41\r\n"), std::string::npos);
    EXPECT_LT(b.log_index("ioctl 0x1010138"), b.log_index("start cpus 2 1"));
    b.run_ms(2);
    EXPECT_TRUE(b.h.core_online(1));
    EXPECT_LT(b.log_index("start cpus 2 1"), b.log_index("cpu1 per-cpu init 1"));
    // The boot ends with a suspend, woken by a GPIO pad.
    uint32_t s = b.request({192 + 40});
    ASSERT_TRUE(b.ioctl(0x10100A0, &s, 4, nullptr, 0, nullptr));
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(s, e, nullptr, 0));
    sim::BoardThread waker(b.board.clock(), "waker", [&] {
        sim::WaitQueue q(b.board.clock());
        q.block(b.board.clock().now_ns() + 5 * kNsPerMs, "wake later");
        b.dev.mpu.pad_wake(b.dev.power.core_pads, 0x40 + 2 * (40 - 32));
    });
    EXPECT_EQ(SetSystemPowerState(nullptr, wince::kPowerStateSuspend, 0), 0u);
    waker.join();
    uint32_t src = 0;
    DWORD ret = 0;
    EXPECT_TRUE(b.ioctl(0x10100A8, nullptr, 0, &src, 4, &ret));
    EXPECT_EQ(src, s);
    EXPECT_LT(b.log_index("power off"), b.log_index("power on"));
    CloseHandle(e);
}

TEST(OalBoot, SiliconVariantAndZoneMask) {
    OalBoard b({{"oal.variant", "2"}}, [](wince::KernelHarness& h) { h.zones()->mask = 0xFFFF; });
    EXPECT_EQ(b.h.kernel().word_e0, 0xA11u);
    EXPECT_EQ(b.h.zones()->mask, 3u);
}

TEST(OalBoot, FailingInterruptInitStopsOemInit) {
    sim::Board* bp = nullptr;
    OalBoard b({}, [&](wince::KernelHarness&) {});
    (void)bp;
    // A second board whose interrupt controller does not answer.
    sim::Board board;
    sim::ActiveScope scope(board.clock(), "test2");
    wince::Kernel k(board.clock());
    wince::KernelHarness h(k, board);
    board.host_devices()->gic.set_absent(true);
    std::string err;
    ASSERT_TRUE(h.boot(OAL_MODULE, &err)) << err;
    board.run_until([&] { return h.booted(); }, board.clock().now_ns() + 10 * kNsPerMs);
    std::string con = board.console(sim::kProcMpu);
    EXPECT_NE(con.find("ERROR: OEMInit: failed to initialize interrupts\r\n"), std::string::npos);
    EXPECT_EQ(con.find("High Performance"), std::string::npos);
    EXPECT_EQ(h.oem()->value_1c0, 0u);
    EXPECT_EQ(h.oem()->thread_exit, nullptr);
}

TEST(OalIoctl, UnknownCodeAndFaultCatch) {
    OalBoard b;
    b.h.zones()->mask |= 1u << 12;
    SetLastError(0);
    uint32_t out = 0xAAAA;
    DWORD ret = 7;
    EXPECT_FALSE(b.ioctl(0x1010ffc, nullptr, 0, &out, 4, &ret));
    EXPECT_EQ(GetLastError(), 50u);
    EXPECT_EQ(out, 0xAAAAu);
    EXPECT_NE(b.console().find("OEMIoControl: Unsupported Code 0x1010ffc - device 0x0101 func 1023\r\n"),
              std::string::npos);
    // A bad caller pointer inside a handler: FALSE, 87, and the board goes on.
    EXPECT_FALSE(b.ioctl(0x1012008, nullptr, 0, reinterpret_cast<void*>(0x10), 36, nullptr));
    EXPECT_EQ(GetLastError(), 87u);
    uint32_t die[9];
    EXPECT_TRUE(b.ioctl(0x1012008, nullptr, 0, die, 36, &ret));
    // The context-flags row hands out the word's address; a short output
    // is refused.
    EXPECT_TRUE(b.ioctl(0x1F50FD8, nullptr, 0, &out, 4, &ret));
    EXPECT_NE(out, 0xAAAAu);
    EXPECT_FALSE(b.ioctl(0x1F50FD8, nullptr, 0, &out, 3, &ret));
    EXPECT_EQ(GetLastError(), 87u);
}

TEST(OalIoctl, BufferMatrixNeverWritesPastTheOutput) {
    OalBoard b({{"oal.args.deviceId", "0x12345678"}});
    struct Case {
        uint32_t code;
        uint32_t exact;  // output bytes the code needs
        uint32_t short_error;
    };
    const Case cases[] = {{0x1012004, 4, 87}, {0x1012008, 36, 87}, {0x1010114, 6, 122},
                          {0x1010118, 4, 122}, {0x10100F8, 8, 122}, {0x1012058, 4, 122}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        uint8_t buf[64];
        DWORD ret;
        // Null output with a size, size 0, exact - 1: refused, nothing written.
        SetLastError(0);
        EXPECT_FALSE(b.ioctl(c.code, nullptr, 0, nullptr, c.exact, &ret));
        EXPECT_EQ(GetLastError(), c.code == 0x1012058 ? 87u : c.short_error);
        for (uint32_t size : {0u, c.exact - 1}) {
            std::memset(buf, 0xCC, sizeof buf);
            SetLastError(0);
            EXPECT_FALSE(b.ioctl(c.code, nullptr, 0, buf, size, &ret));
            EXPECT_EQ(GetLastError(), c.short_error);
            for (uint8_t x : buf) EXPECT_EQ(x, 0xCC);
        }
        // exact + 1, huge and no returned-size pointer: served, nothing past exact.
        for (uint32_t size : {c.exact + 1, 0x7FFFFFFFu}) {
            std::memset(buf, 0xCC, sizeof buf);
            EXPECT_TRUE(b.ioctl(c.code, nullptr, 0, buf, size, nullptr));
            for (uint32_t i = c.exact; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xCC);
        }
    }
}

TEST(OalSysIntr, AllocationReleaseAndFlags) {
    OalBoard b;
    // The tick timer holds SYSINTR 16; the other 55 come in order.
    EXPECT_EQ(b.irq2sysintr(69), 16u);
    std::vector<uint32_t> given;
    for (uint32_t i = 0; i < 55; ++i) given.push_back(b.request({70 + i}));
    for (uint32_t i = 0; i < 55; ++i) EXPECT_EQ(given[i], 17 + i);
    BOOL ok = TRUE;
    b.request({200}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(b.console().find("ERROR: OALIntrRequestSysIntr: No available SYSINTR found\r\n"), std::string::npos);
    uint32_t s = 20;
    DWORD ret;
    EXPECT_TRUE(b.ioctl(0x10100D8, &s, 4, nullptr, 0, &ret));
    EXPECT_EQ(b.request({201}), 20u);
}

TEST(OalSysIntr, FlagTable) {
    OalBoard b;
    const uint32_t F = 0xFFFFFFFFu;
    uint32_t s1 = b.request({F, 1, 300});
    EXPECT_GE(s1, 16u);
    EXPECT_EQ(b.irq2sysintr(300), F);                       // flag 1: no reverse mapping
    uint32_t s2 = b.request({F, 0, 301});
    EXPECT_EQ(b.irq2sysintr(301), s2);
    BOOL ok;
    b.request({F, 2, 301}, &ok);                            // flag 2: already mapped
    EXPECT_FALSE(ok);
    EXPECT_EQ(b.request({F, 8, 301}), s2);                  // flag 8: the existing one
    uint32_t s3 = b.request({F, 4, 301});                   // flag 4: take-over
    EXPECT_EQ(b.irq2sysintr(301), s3);
    uint32_t rel = s2;
    DWORD ret;
    EXPECT_TRUE(b.ioctl(0x10100D8, &rel, 4, nullptr, 0, &ret));
    EXPECT_EQ(b.irq2sysintr(301), s3);                      // the newer mapping stays
    SetLastError(0);
    b.request({F, 3, 302}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), 87u);
    // Six IRQs refused, five enabled by one OEMInterruptEnable.
    b.request({F, 0, 100, 101, 102, 103, 104, 105}, &ok);
    EXPECT_FALSE(ok);
    uint32_t five = b.request({F, 0, 100, 101, 102, 103, 104});
    ASSERT_NE(five, F);
    EXPECT_TRUE(b.h.oem()->intr_enable(five, nullptr, 0));
    for (int irq = 100; irq <= 104; ++irq) EXPECT_TRUE(b.dev.gic.enabled(irq)) << irq;
    EXPECT_TRUE(b.h.oem()->intr_enable(10, nullptr, 0));
    EXPECT_TRUE(b.h.oem()->intr_enable(15, nullptr, 0));
    // The board's one external-bus device.
    uint32_t loc[5] = {0, 0, 0x10000000, 0, 0}, irqs[4] = {};
    ret = 0;
    EXPECT_TRUE(b.ioctl(0x1010090, loc, 20, irqs, 16, &ret));
    EXPECT_EQ(irqs[0], 313u);
    EXPECT_EQ(ret, 4u);
    loc[2] = 0x20000000;
    EXPECT_FALSE(b.ioctl(0x1010090, loc, 20, irqs, 16, &ret));
}

TEST(OalInterrupts, DriverThreadRoadAndGpioOrder) {
    OalBoard b;
    struct Driver {
        OalBoard* b;
        bool got = false;
        bool enabled_while_waiting = true;
    } d{&b};
    uint32_t sysintr = b.request({144});
    ASSERT_NE(sysintr, 0xFFFFFFFFu);
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual: the check looks twice
    ASSERT_TRUE(InterruptInitialize(sysintr, ev, nullptr, 0));
    b.dev.set_line(112, true);
    EXPECT_TRUE(sim::test::run_for(b.board, [&] { return WaitForSingleObject(ev, 0) == 0; }, 100));
    EXPECT_FALSE(b.dev.gic.enabled(144));   // off until the driver is done
    b.dev.set_line(112, false);
    InterruptDone(sysintr);
    EXPECT_TRUE(b.dev.gic.enabled(144));
    (void)d;
    // A spurious acknowledge: nothing signalled, no end of interrupt.
    b.board.bus().reset_counts();
    EXPECT_EQ(b.h.oem()->intr_handler(0), 0u);
    EXPECT_EQ(b.board.bus().writes(0x48240110, sim::BusView::Host), 0u);
    // Two pins of bank 1, the lower first.
    uint32_t s5 = b.request({192 + 5}), s9 = b.request({192 + 9});
    HANDLE e5 = CreateEventW(nullptr, FALSE, FALSE, nullptr), e9 = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(s9, e9, nullptr, 0));
    ASSERT_TRUE(InterruptInitialize(s5, e5, nullptr, 0));
    b.h.clear_log();
    b.dev.gpio[0].inject(9);
    b.dev.gpio[0].inject(5);
    b.run_ms(5);
    auto l = b.h.log();
    auto at = [&](uint32_t s) { return std::find(l.begin(), l.end(), "sysintr " + std::to_string(s)) - l.begin(); };
    EXPECT_LT(at(s5), at(s9));
    EXPECT_LT(size_t(at(s9)), l.size());
    EXPECT_EQ(WaitForSingleObject(e5, 0), 0u);
    EXPECT_EQ(WaitForSingleObject(e9, 0), 0u);
    CloseHandle(ev);
    CloseHandle(e5);
    CloseHandle(e9);
}

TEST(OalTimer, MatchIdleTicksAndResched) {
    OalBoard b;
    EXPECT_EQ(b.dev.gpt1.match(), 32794u);
    b.run_ms(5005);
    EXPECT_NEAR(double(b.h.kernel().cur_msec), 5000.0, 1.0);
    EXPECT_NEAR(double(GetTickCount()), 5005.0, 1.0);  // brought up to date by the query
    EXPECT_GE(b.h.interrupts_taken(), 5u);
    EXPECT_LE(b.h.interrupts_taken(), 6u);
    // A reschedule time in the past: a match about 1 ms ahead.
    b.h.oem()->update_resched_time(0);
    int32_t ahead = int32_t(b.dev.gpt1.match() - b.dev.gpt1.counter());
    EXPECT_GT(ahead, 0);
    EXPECT_LT(ahead, 70);
    // The heartbeat: GPIO 8 shows bit 10 of the millisecond count.
    b.run_ms(1000 - b.h.kernel().cur_msec % 1000 + 10);
    uint32_t ms = b.h.kernel().cur_msec;
    EXPECT_EQ((b.dev.gpio[0].word(0x13C) >> 8) & 1, (ms >> 10) & 1) << ms;
}

TEST(OalTimer, CounterWrap) {
    OalBoard b({}, [](wince::KernelHarness&) {});
    b.run_ms(1500);
    b.dev.gpt1.set_counter(0xFFFFFFFFu - 3 * 32768);
    b.h.oem()->update_resched_time(0);
    b.run_ms(200);
    uint32_t before = b.h.kernel().cur_msec;
    b.run_ms(6000);
    EXPECT_NEAR(double(b.h.kernel().cur_msec - before), 6000.0, 1001.0);
    EXPECT_LT(b.dev.gpt1.counter(), 0x10000000u);  // it wrapped
}

TEST(OalBoard, IdsFormatRebootAndRefusedCodes) {
    OalBoard b({{"oal.args.deviceId", "0x12345678"}, {"oal.args.cleanBoot", "1"}});
    uint32_t die[9] = {};
    DWORD ret;
    SetLastError(0);
    EXPECT_FALSE(b.ioctl(0x1012008, nullptr, 0, die, 32, &ret));
    EXPECT_EQ(GetLastError(), 87u);
    ASSERT_TRUE(b.ioctl(0x1012008, nullptr, 0, die, 36, &ret));
    auto ctl = [&](uint32_t off) { return b.dev.control.read(sim::kMasterPreset, off, 4); };
    const uint32_t want[9] = {ctl(0x204), ctl(0x214), ctl(0x218), 0, 0, ctl(0x200), ctl(0x208), ctl(0x20C), ctl(0x210)};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(die[i], want[i]) << i;
    uint32_t fmt = 9;
    EXPECT_TRUE(b.ioctl(0x1010118, nullptr, 0, &fmt, 4, &ret));
    EXPECT_EQ(fmt, 1u);
    EXPECT_NE(b.console().find("*** Cold Boot - Format TFAT ***\r\n"), std::string::npos);
    EXPECT_TRUE(b.ioctl(0x1010118, nullptr, 0, &fmt, 4, &ret));
    EXPECT_EQ(fmt, 0u);
    for (uint32_t code : {0x10100C4u, 0x1010058u}) {
        SetLastError(1234);
        EXPECT_FALSE(b.ioctl(code, nullptr, 0, nullptr, 0, nullptr));
        EXPECT_EQ(GetLastError(), 1234u);
    }
    b.h.clear_log();
    b.ioctl(0x101003C, nullptr, 0, nullptr, 0, nullptr);
    size_t k144 = b.log_index("ioctl 0x1010144 0"), flush = b.log_index("cpu dcache_clean_inv_setway 0x0");
    EXPECT_LT(k144, flush);
    EXPECT_LT(flush, b.h.log().size());
    EXPECT_EQ(b.dev.clocks.prm.get(0x1B00), 3u);
}

TEST(OalArgs, RecordsFromTheDeviceId) {
    OalBoard b({{"oal.args.deviceId", "0x12345678"}, {"oal.args.kitlType", "2"}});
    uint8_t uid[16];
    DWORD ret;
    ASSERT_TRUE(b.ioctl(0x1010034, nullptr, 0, uid, 16, &ret));
    const uint8_t want_uid[16] = {0, 0, 0, 0, 0x77, 0x10, 0x01, 0x08, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(0, memcmp(uid, want_uid, 16));
    // The device-id record: the device name as its preset id, the unique id
    // as its platform id.
    uint8_t rec[64] = {};
    ASSERT_TRUE(b.ioctl(0x1010054, nullptr, 0, rec, sizeof rec, &ret));
    uint32_t head[5];
    memcpy(head, rec, 20);
    EXPECT_EQ(head[0], 20u + 17u + 16u);
    EXPECT_EQ(ret, head[0]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + head[1])), "MVK7710-12345678");
    EXPECT_EQ(head[2], 17u);
    EXPECT_EQ(head[4], 16u);
    EXPECT_EQ(0, memcmp(rec + head[3], want_uid, 16));
    EXPECT_FALSE(b.ioctl(0x1010054, nullptr, 0, rec, head[0] - 1, &ret));
    EXPECT_EQ(GetLastError(), 122u);
    uint32_t ent[2];
    ASSERT_TRUE(b.ioctl(0x10100F8, nullptr, 0, ent, 8, &ret));
    EXPECT_EQ(ent[0], 0x12345678u);
    EXPECT_EQ(ent[1], 0xEDCBA987u);
    uint8_t mac[6];
    b.h.write_phys(0x80000010, 0x11111111);   // later changes of the block are not seen
    ASSERT_TRUE(b.ioctl(0x1010114, nullptr, 0, mac, 6, &ret));
    const uint8_t want_mac[6] = {0x00, 0x24, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(0, memcmp(mac, want_mac, 6));
    uint32_t kitl = 0;
    EXPECT_TRUE(b.ioctl(0x1012058, nullptr, 0, &kitl, 4, &ret));
    EXPECT_EQ(kitl, 2u);
    char16_t name[32] = {};
    uint32_t spi = 257;
    EXPECT_TRUE(b.ioctl(0x1010004, &spi, 4, name, sizeof name, &ret));
    EXPECT_EQ(std::u16string(name), u"Tarvex 7710");
}

TEST(OalArgs, Version12Refused) {
    OalBoard b({{"oal.args.deviceId", "0x12345678"}, {"oal.args.version", "0x00020001"}});
    uint32_t ent[2];
    DWORD ret;
    EXPECT_FALSE(b.ioctl(0x10100F8, nullptr, 0, ent, 8, &ret));
}

TEST(OalDebugPort, BeforeInitAndLineErrors) {
    int before_read = 0;
    OalBoard b({}, [&](wince::KernelHarness& h) {
        h.oem()->debug_write_byte('#');
        before_read = h.oem()->debug_read_byte();
    });
    EXPECT_EQ(before_read, 0xFF);
    EXPECT_EQ(b.console().find('#'), std::string::npos);
    EXPECT_EQ(b.h.oem()->debug_read_byte(), 0xFF);
    b.dev.uart3.inject('a');
    b.dev.uart3.inject('b', 0x08);  // framing error
    EXPECT_EQ(b.h.oem()->debug_read_byte(), 'a');
    EXPECT_EQ(b.h.oem()->debug_read_byte(), 0xFE);
    EXPECT_EQ(b.h.oem()->debug_read_byte(), 0xFF);
}

// ---- Dispatch: every row reached, the lock at the first post-initialisation

TEST(OalIoctl, EveryCodeReachesItsRow) {
    OalBoard b({{"oal.args.deviceId", "0x12345678"}});
    const uint32_t codes[60] = {
        0x1011000, 0x1011004, 0x10100B4, 0x10100F4, 0x1010048, 0x1010098, 0x10100D8, 0x1010090, 0x1012000,
        0x1010050, 0x101203C, 0x1012030, 0x1012034, 0x1012038, 0x1012058, 0x10100B0, 0x1010038, 0x101003C,
        0x1010014, 0x10100A4, 0x10100A0, 0x1012060, 0x10100A8, 0x1010108, 0x1010004, 0x1010054, 0x1010034,
        0x10100D0, 0x1010064, 0x101008C, 0x1012004, 0x1012008, 0x1010134, 0x10100F8, 0x101008C, 0x1010118,
        0x1010114, 0x101010C, 0x1011014, 0x1F50FD8, 0x1F50FB0, 0x1F50FA4, 0x1F50FB4, 0x1F50FD4, 0x1F50FE0,
        0x1F50FAC, 0x1F50FB8, 0x1F50FBC, 0x1F50FCC, 0x1F50FDC, 0x2BD0FA4, 0x2BD0FAC, 0x2BD0FA8, 0x1F5206C,
        0x1F52070, 0x1F52074, 0x1F52078, 0x1F52068, 0x10100C4, 0x1010058};
    b.h.zones()->mask |= (1u << 12) | (1u << 15);  // IoCtl, Verbose
    for (int i = 0; i < 60; ++i) {
        // The second row of 0x101008C is never reached: the first is found.
        int row = codes[i] == 0x101008C ? 30 : i + 1;
        char want[64];
        snprintf(want, sizeof want, "OEMIoControl: code 0x%x row %d\r\n", codes[i], row);
        SCOPED_TRACE(want);
        b.board.clear_console(sim::kProcMpu);
        b.ioctl(codes[i], nullptr, 0, nullptr, 0, nullptr);
        std::string con = b.console();
        EXPECT_NE(con.find(want), std::string::npos) << con;
        EXPECT_EQ(con.find("Unsupported Code"), std::string::npos);
    }
    b.board.clear_console(sim::kProcMpu);
    EXPECT_FALSE(b.ioctl(0x1010ffc, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_NE(b.console().find("OEMIoControl: code 0x1010ffc row 0\r\n"), std::string::npos);
}

// The kernel services the layer's dispatcher uses, watched: the lock's
// depth when the post-initialisation handler traces its entry.
struct LockProbe {
    static inline oal::KernelGlobals* kg = nullptr;
    static inline oal::ZoneRecord* zones = nullptr;
    static inline void* (*create)() = nullptr;
    static inline void (*enter)(void*) = nullptr;
    static inline void (*leave)(void*) = nullptr;
    static inline void (*print)(const char16_t*, va_list) = nullptr;
    static inline int depth = 0;
    static inline int entries_seen = 0, entries_inside = 0;
    static void install(wince::KernelHarness& h) {
        kg = &h.kernel();
        zones = h.zones();
        create = kg->cs_create;
        enter = kg->cs_enter;
        leave = kg->cs_leave;
        print = kg->dbg_vprint;
        depth = entries_seen = entries_inside = 0;
        // The lock is made at the first post-initialisation code: from then
        // on the handler's entry trace is on.
        kg->cs_create = [] {
            zones->mask |= (1u << 12) | (1u << 2);  // IoCtl, Function
            return create();
        };
        kg->cs_enter = [](void* cs) {
            enter(cs);
            ++depth;
        };
        kg->cs_leave = [](void* cs) {
            --depth;
            leave(cs);
        };
        kg->dbg_vprint = [](const char16_t* fmt, va_list ap) {
            if (std::u16string(fmt) == u"+OALIoCtlHALPostInit\r\n") {
                ++entries_seen;
                entries_inside += depth > 0;
            }
            print(fmt, ap);
        };
    }
};

TEST(OalIoctl, FirstPostInitRunsInsideTheLock) {
    OalBoard b({}, [](wince::KernelHarness& h) { LockProbe::install(h); });
    ASSERT_TRUE(b.h.booted());
    EXPECT_EQ(LockProbe::entries_seen, 1);
    EXPECT_EQ(LockProbe::entries_inside, 1);
    EXPECT_EQ(LockProbe::depth, 0);
    // Every later call takes the lock too.
    EXPECT_TRUE(b.ioctl(0x10100B4, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(LockProbe::entries_seen, 2);
    EXPECT_EQ(LockProbe::entries_inside, 2);
    b.h.kernel().cs_create = LockProbe::create;
    b.h.kernel().cs_enter = LockProbe::enter;
    b.h.kernel().cs_leave = LockProbe::leave;
    b.h.kernel().dbg_vprint = LockProbe::print;
}

TEST(OalBoot, FailingTimerInitStopsOemInit) {
    OalBoard b({}, nullptr, [](sim::HostDevices& d) { d.gpt1.set_stuck_in_reset(true); });
    // The layer gives up on the timer's reset after a bounded poll.
    b.board.run_until([&] { return b.h.booted(); }, b.board.clock().now_ns() + 1000 * kNsPerMs);
    ASSERT_TRUE(b.h.booted());
    std::string con = b.console();
    EXPECT_NE(con.find("ERROR: OEMInit: Failed to initialize system clock\r\n"), std::string::npos);
    EXPECT_EQ(con.find("High Performance"), std::string::npos);
    EXPECT_EQ(b.h.oem()->query_perf_freq, nullptr);
    EXPECT_EQ(b.h.oem()->thread_exit, nullptr);
    EXPECT_EQ(b.h.oem()->value_1c0, 0u);
}

// ---- Spinlocks: a thread's exit frees what it holds

TEST(OalBoard, ThreadExitFreesItsSpinlocks) {
    OalBoard b({}, nullptr, nullptr, OAL_TESTING_MODULE);
    struct Ctx {
        uint32_t (*acquire)(uint32_t);
        HANDLE go_on;
        uint32_t first = 9, again = 9, other = 9;
    } c{reinterpret_cast<uint32_t (*)(uint32_t)>(b.h.module_symbol("OALTest_SpinlockAcquire")),
        CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    ASSERT_NE(c.acquire, nullptr);
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* c = static_cast<Ctx*>(p);
            c->first = c->acquire(5);
            c->again = c->acquire(5);  // the holder takes it again
            WaitForSingleObject(c->go_on, INFINITE);
            return 0;  // exits holding lock 5
        },
        &c, 0, nullptr);
    ASSERT_NE(t, nullptr);
    b.run_ms(1);
    EXPECT_EQ(c.first, 0u);
    EXPECT_EQ(c.again, 0u);
    c.other = c.acquire(5);  // another thread: busy
    EXPECT_EQ(c.other, 1u);
    const uint32_t lock5 = sim::kHostSpinlockBase + 0x800 + 4 * 5;
    SetEvent(c.go_on);
    EXPECT_EQ(WaitForSingleObject(t, 1000), 0u);
    // Free again: the next read takes it.
    EXPECT_EQ(b.board.bus().read(sim::kMasterA9Core1, lock5, 4), 0u);
    EXPECT_EQ(b.board.bus().read(sim::kMasterA9Core1, lock5, 4), 1u);
    CloseHandle(t);
    CloseHandle(c.go_on);
}

// ---- Tick: early matches, idle near the match, the reschedule time

TEST(OalTimer, EarlyMatchAndIdleNearTheMatch) {
    OalBoard b;
    b.run_ms(100);
    uint32_t ms = b.h.kernel().cur_msec;
    uint64_t taken = b.h.interrupts_taken();
    // A match that fires before the layer's own: the clock stays, the
    // match is programmed again about 1 ms ahead.
    b.board.bus().write(sim::kMasterA9Core0, sim::kGpt1Base + 0x38, 4, b.dev.gpt1.counter() + 10);
    ASSERT_TRUE(b.board.run_until([&] { return b.h.interrupts_taken() > taken; },
                                  b.board.clock().now_ns() + 10 * kNsPerMs));
    EXPECT_EQ(b.h.kernel().cur_msec, ms);
    int32_t ahead = int32_t(b.dev.gpt1.match() - b.dev.gpt1.counter());
    EXPECT_GT(ahead, 0);
    EXPECT_LT(ahead, 70);
    // Idle with the match fewer than 24 counts away, or already passed:
    // back at once, nothing added.
    for (uint32_t before_match : {10u, 1u, 0xFFFFFFFBu}) {
        SCOPED_TRACE(before_match);
        b.dev.gpt1.set_counter(b.dev.gpt1.match() - before_match);
        uint64_t idle = 0, now = b.board.clock().now_ns();
        b.h.oem()->idle_ex(&idle);
        EXPECT_EQ(idle, 0u);
        EXPECT_EQ(b.board.clock().now_ns(), now);
    }
}

TEST(OalTimer, RescheduleTimeIsTheEarliestTimedWait) {
    OalBoard b;
    b.run_ms(10);
    uint32_t t0 = GetTickCount();
    auto sleeper = [](LPVOID ms) -> DWORD {
        Sleep(DWORD(uintptr_t(ms)));
        return 0;
    };
    HANDLE late = CreateThread(nullptr, 0, sleeper, reinterpret_cast<LPVOID>(uintptr_t(400)), 0, nullptr);
    HANDLE early = CreateThread(nullptr, 0, sleeper, reinterpret_cast<LPVOID>(uintptr_t(150)), 0, nullptr);
    b.run_ms(2);
    // The millisecond after the earlier wait ends.
    EXPECT_NEAR(double(b.h.kernel().resched_time), double(t0 + 151), 1.0);
    // The tick is programmed for it, not for its longest idle.
    const double cpm = 32.768;  // counts per millisecond
    EXPECT_NEAR(double(b.dev.gpt1.match() - b.dev.gpt1.counter()), 149.5 * cpm, 1.5 * cpm);
    uint64_t taken = b.h.interrupts_taken();
    b.run_ms(150);
    EXPECT_EQ(WaitForSingleObject(early, 0), 0u);
    EXPECT_LE(b.h.interrupts_taken(), taken + 1);
    EXPECT_NEAR(double(b.h.kernel().cur_msec), double(t0 + 150.5), 1.5);
    // Then the later wait's.
    EXPECT_NEAR(double(b.h.kernel().resched_time), double(t0 + 401), 1.0);
    EXPECT_NEAR(double(b.dev.gpt1.match() - b.dev.gpt1.counter()), 249.5 * cpm, 1.5 * cpm);
    b.run_ms(260);
    EXPECT_EQ(WaitForSingleObject(late, 0), 0u);
    EXPECT_GE(b.h.interrupts_taken(), taken + 1);
    EXPECT_LE(b.h.interrupts_taken(), taken + 2);
    // No timed wait left: the current millisecond count, and the tick at
    // its longest idle from the last match.
    EXPECT_NEAR(double(b.h.kernel().resched_time), double(t0 + 401), 1.0);
    EXPECT_NEAR(double(b.dev.gpt1.match() - b.dev.gpt1.counter()), 989.5 * cpm, 1.5 * cpm);
    CloseHandle(late);
    CloseHandle(early);
}

TEST(OalTimer, PostedWritesDelayed) {
    // Every write to the control, counter or match register stays posted
    // for 40 us: the layer's polls let board time move on.
    OalBoard b({}, nullptr, [](sim::HostDevices& d) { d.gpt1.set_post_delay_ns(40000); });
    ASSERT_TRUE(b.h.booted());
    EXPECT_GT(b.board.clock().now_ns(), 0u);
    EXPECT_NE(b.console().find("--- High Performance Frequecy is 32768 khz---\r\n"), std::string::npos);
    EXPECT_NEAR(double(b.dev.gpt1.match()), 32794.0, 8.0);
    b.run_ms(3005);
    EXPECT_NEAR(double(b.h.kernel().cur_msec), 3000.0, 1.0);
    EXPECT_EQ(b.h.interrupts_taken(), 3u);
}

// ---- The host link stack's mailbox interrupt through the GIC

TEST(OalInterrupts, LinkMailboxThroughTheGic) {
    OalBoard b;
    sim::IrqController& link = b.board.irq(sim::kProcMpu);
    // The link stack enables its line: core 0 takes a SYSINTR for IRQ 58.
    b.board.irq_enable(sim::kProcMpu, sim::kMpuMailboxLine, true);
    b.run_ms(1);
    EXPECT_TRUE(b.dev.gic.enabled(58));
    uint32_t s58 = b.irq2sysintr(58);
    EXPECT_GE(s58, 17u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        uint64_t taken = b.h.interrupts_taken();
        b.board.devices().mailbox.write(sim::kMasterPreset, sim::Mailbox::kToHost, 4, 2);
        b.run_ms(1);
        // Taken by the kernel, off at the distributor, latched for the link.
        EXPECT_EQ(b.h.interrupts_taken(), taken + 1);
        EXPECT_TRUE(b.dev.gic.input(58));
        EXPECT_FALSE(b.dev.gic.enabled(58));
        EXPECT_FALSE(link.asserted(sim::kMpuMailboxLine));
        // The link stack's handler: it empties the queue and is done.
        EXPECT_EQ(b.board.irq_take(sim::kProcMpu), sim::kMpuMailboxLine);
        uint32_t word = 0;
        EXPECT_TRUE(b.board.devices().mailbox.host_pop(word));
        EXPECT_EQ(word, 2u);
        b.board.irq_done(sim::kProcMpu, sim::kMpuMailboxLine);
        b.run_ms(1);
        EXPECT_FALSE(b.dev.gic.input(58));
        EXPECT_TRUE(b.dev.gic.enabled(58));
        EXPECT_EQ(b.board.irq_take(sim::kProcMpu), -1);
        EXPECT_EQ(b.h.interrupts_taken(), taken + 1);
    }
}

TEST(OalInterrupts, LinkMailboxWithoutAKernelPassesTheLevelOn) {
    sim::Board board;
    sim::IrqController& link = board.irq(sim::kProcMpu);
    board.irq_enable(sim::kProcMpu, sim::kMpuMailboxLine, true);
    board.devices().mailbox.write(sim::kMasterPreset, sim::Mailbox::kToHost, 4, 2);
    EXPECT_TRUE(board.host_devices()->gic.input(58));
    EXPECT_TRUE(link.asserted(sim::kMpuMailboxLine));
    EXPECT_EQ(board.irq_take(sim::kProcMpu), sim::kMpuMailboxLine);
    uint32_t word;
    EXPECT_TRUE(board.devices().mailbox.host_pop(word));
    EXPECT_FALSE(link.asserted(sim::kMpuMailboxLine));
    EXPECT_FALSE(board.host_devices()->gic.input(58));
}

} // namespace
