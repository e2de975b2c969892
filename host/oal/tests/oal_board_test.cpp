// The kernel adaptation layer on a board: the MPU boots through the kernel
// harness, which loads `oal` and serves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "board/board.h"
#include "board/board_test_util.h"
#include "soc/host_devices.h"
#include "wince/oal_harness.h"

namespace {

using sim::kNsPerMs;

struct OalBoard {
    sim::Board board;
    sim::ActiveScope scope{board.clock(), "test"};
    wince::Kernel k{board.clock()};
    wince::KernelHarness h{k, board};
    sim::HostDevices& dev = *board.host_devices();

    explicit OalBoard(std::initializer_list<std::pair<const char*, const char*>> opts = {},
                      std::function<void(wince::KernelHarness&)> before = nullptr) {
        for (auto& o : opts) board.set_option(o.first, o.second);
        std::string err;
        EXPECT_TRUE(h.boot(OAL_MODULE, &err, std::move(before))) << err;
        board.run_until([&] { return h.booted(); }, board.clock().now_ns() + 10 * kNsPerMs);
    }
    std::string console() { return board.console(sim::kProcMpu); }
    BOOL ioctl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* ret) {
        return h.io_control(code, const_cast<void*>(in), in_size, out, out_size, ret);
    }
    void run_ms(uint64_t ms) { board.run_until([] { return false; }, board.clock().now_ns() + ms * kNsPerMs); }
    size_t log_index(const std::string& entry) {
        auto l = h.log();
        return size_t(std::find(l.begin(), l.end(), entry) - l.begin());
    }
    uint32_t request(std::vector<uint32_t> words, BOOL* ok = nullptr) {
        uint32_t s = 0;
        DWORD ret = 0;
        BOOL r = ioctl(0x1010098, words.data(), DWORD(4 * words.size()), &s, 4, &ret);
        if (ok) *ok = r;
        return r ? s : 0xFFFFFFFFu;
    }
    uint32_t irq2sysintr(uint32_t irq) {
        uint32_t s = 0;
        DWORD ret;
        ioctl(0x1012000, &irq, 4, &s, 4, &ret);
        return s;
    }
};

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
    // A placeholder row of a later module.
    EXPECT_FALSE(b.ioctl(0x1F50FE0, nullptr, 0, &out, 4, &ret));
    EXPECT_EQ(GetLastError(), 50u);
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
    size_t k144 = b.log_index("ioctl 0x1010144 0"), flush = b.log_index("cpu dcache_clean_inv_all 0x7F");
    EXPECT_LT(k144, flush);
    EXPECT_LT(flush, b.h.log().size());
    EXPECT_EQ(b.board.bus().peek_view(sim::BusView::Host, 0x4A307B00), 3u);
}

TEST(OalArgs, RecordsFromTheDeviceId) {
    OalBoard b({{"oal.args.deviceId", "0x12345678"}, {"oal.args.kitlType", "2"}});
    uint8_t uid[16];
    DWORD ret;
    ASSERT_TRUE(b.ioctl(0x1010054, nullptr, 0, uid, 16, &ret));
    const uint8_t want_uid[16] = {0, 0, 0, 0, 0x77, 0x10, 0x01, 0x08, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(0, memcmp(uid, want_uid, 16));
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

} // namespace
