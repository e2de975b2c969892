// The HDQ one-wire driver on the controller's model with a fuel gauge on
// the wire: transactions through the interface table and the file entry
// points, the time-outs without a slave, the power bookkeeping through the
// parent bus, and the refusals.
#include <gtest/gtest.h>

#include "driver_board.h"
#include "hdq.h"
#include "soc/driver_models.h"

namespace {

using sim::kNsPerMs;
using Wire = std::vector<std::string>;

// The main board's key of the HDQ driver with a receive time-out of 50 ms,
// without the value `drop`, and `extra`.
std::string registry(const std::string& extra = "", const std::string& drop = "") {
    std::string r = "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\PlatformBus\\HDQ]\n\"RxTimeout\"=dword:32\n";
    if (!drop.empty()) r += "\"" + drop + "\"=-\n";
    return r + extra;
}

struct HdqBoard : DriverBoard {
    sim::HdqController hdq{board.clock(), [this](bool on) { dev.set_line(sim::HdqController::kIrq - 32, on); }};
    sim::FuelGauge gauge;
    HANDLE device = nullptr, h = INVALID_HANDLE_VALUE;
    explicit HdqBoard(const std::string& reg = registry()) : DriverBoard(reg) {
        EXPECT_TRUE(hdq.install(board.bus()));
        hdq.set_slave(&gauge);
        device = activate(u"Drivers\\BuiltIn\\PlatformBus\\HDQ", u"HDQ_0_0_0");
        if (device) h = open(u"HDQ1:");
        run_ms(100);
    }
    ~HdqBoard() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (device) DeactivateDevice(device);
    }
    // The interface table, asked for from the driver's own process.
    HDQ_INTERFACE table() {
        HDQ_INTERFACE t{};
        DWORD me = GetCurrentProcessId(), ret = 0;
        k.enter_process(wince::device_manager_process());
        GUID g = DEVICE_IFC_HDQ_GUID;
        EXPECT_TRUE(DeviceIoControl(h, IOCTL_GET_DRIVER_INTERFACE, &g, sizeof g, &t, sizeof t, &ret, nullptr));
        EXPECT_EQ(ret, 12u);
        k.enter_process(me);
        return t;
    }
    int last_state() { return bus_states().empty() ? -1 : bus_states().back(); }
};

TEST(Hdq, ReadAndWriteReachTheFuelGauge) {
    HdqBoard b;
    ASSERT_NE(b.h, INVALID_HANDLE_VALUE) << b.out();
    // Init powered the controller for its set-up only.
    EXPECT_EQ(b.bus_states(), (std::vector<int>{D0, D4}));
    HDQ_INTERFACE t = b.table();
    b.gauge.set_reg(0x2C, 0x5A);
    BYTE rd[2] = {0x2C, 0};
    EXPECT_EQ(t.pfnRead(t.context, rd, 2), DWORD(TRUE));
    EXPECT_EQ(rd[1], 0x5A);
    BYTE wr[2] = {0x80 | 0x10, 0x33};
    EXPECT_EQ(t.pfnWrite(t.context, wr, 2), DWORD(TRUE));
    EXPECT_EQ(b.gauge.reg(0x10), 0x33);
    EXPECT_EQ(b.hdq.wire(), (Wire{"break", "tx 0x2C", "rx 0x5A", "break", "tx 0x90", "tx 0x33"}));
    EXPECT_EQ(b.gauge.commands(), (std::vector<uint8_t>{0x2C, 0x90}));
    // The same transactions through the file entry points.
    b.gauge.set_reg(0x2D, 0xA5);
    BYTE fr[2] = {0x2D, 0};
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(b.h, fr, 2, &done, nullptr));
    EXPECT_EQ(fr[1], 0xA5);
    BYTE fw[2] = {0x80 | 0x11, 0x44};
    EXPECT_TRUE(WriteFile(b.h, fw, 2, &done, nullptr));
    EXPECT_EQ(b.gauge.reg(0x11), 0x44);
}

// Powered up for each transaction, down ActivityTimeout (20 ms) after the
// last one.
TEST(Hdq, ControllerPowersDownAfterTheActivityTimeout) {
    HdqBoard b;
    HDQ_INTERFACE t = b.table();
    b.bus_log().clear();
    BYTE rd[2] = {0x01, 0};
    ASSERT_EQ(t.pfnRead(t.context, rd, 2), DWORD(TRUE));
    DWORD end = GetTickCount();
    EXPECT_EQ(b.bus_states(), (std::vector<int>{D0}));
    b.run_ms(19);
    EXPECT_EQ(b.bus_states(), (std::vector<int>{D0}));
    // A second transaction inside the time-out keeps it up.
    ASSERT_EQ(t.pfnRead(t.context, rd, 2), DWORD(TRUE));
    end = GetTickCount();
    b.run_ms(30);
    ASSERT_EQ(b.bus_states(), (std::vector<int>{D0, D4}));
    EXPECT_NEAR(double(b.bus_log().sets.back().tick - end), 20.0, 1.0);
}

TEST(Hdq, WithoutASlaveAReadFailsAfterRxTimeoutWithABreak) {
    HdqBoard b;
    b.hdq.set_slave(nullptr);
    HDQ_INTERFACE t = b.table();
    BYTE rd[3] = {0x2C, 0x77, 0x77};
    uint64_t t0 = b.now();
    EXPECT_EQ(t.pfnRead(t.context, rd, 3), DWORD(FALSE));
    uint64_t took = b.now() - t0;
    EXPECT_GE(took, 50 * kNsPerMs);
    EXPECT_LT(took, 55 * kNsPerMs);
    EXPECT_EQ(rd[1], 0x77);
    EXPECT_EQ(b.hdq.wire(), (Wire{"break", "tx 0x2C", "break"}));
    b.run_ms(25);
    EXPECT_EQ(b.last_state(), D4);
}

TEST(Hdq, RefusalsAndContextRestore) {
    HdqBoard b;
    HDQ_INTERFACE t = b.table();
    BYTE buf[4] = {0x2C, 0, 0, 0};
    struct Case {
        BYTE* buf;
        DWORD len;
    } refused[] = {{buf, 0}, {buf, 1}, {nullptr, 2}};
    for (auto& c : refused) {
        EXPECT_EQ(t.pfnRead(t.context, c.buf, c.len), DWORD(FALSE)) << c.len;
        EXPECT_EQ(t.pfnWrite(t.context, c.buf, c.len), DWORD(FALSE)) << c.len;
    }
    DWORD bogus[3] = {0x68647149, 0x40, 0};
    EXPECT_EQ(t.pfnRead(DWORD(uintptr_t(bogus)), buf, 2), DWORD(FALSE));
    EXPECT_TRUE(b.hdq.wire().empty());

    // The table from another process: error 5, nothing copied.
    HDQ_INTERFACE out;
    std::memset(&out, 0xEE, sizeof out);
    GUID g = DEVICE_IFC_HDQ_GUID, other = {1, 2, 3, {4}};
    DWORD ret = 7;
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(b.h, IOCTL_GET_DRIVER_INTERFACE, &g, sizeof g, &out, sizeof out, &ret, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(out.context, 0xEEEEEEEEu);
    // In its own process: another GUID, a short output or an unknown code is 87.
    DWORD me = GetCurrentProcessId();
    b.k.enter_process(wince::device_manager_process());
    struct Bad {
        DWORD code;
        GUID* in;
        DWORD in_n, out_n;
    } bad[] = {{IOCTL_GET_DRIVER_INTERFACE, &other, 16, 12},
               {IOCTL_GET_DRIVER_INTERFACE, &g, 15, 12},
               {IOCTL_GET_DRIVER_INTERFACE, &g, 16, 11},
               {0x220404, &g, 16, 12}};
    for (auto& c : bad) {
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(b.h, c.code, c.in, c.in_n, &out, c.out_n, &ret, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << c.in_n << " " << c.out_n;
    }
    b.k.enter_process(me);

    // The domain lost its registers: the restore programs clock, HDQ mode
    // and interrupts again, and answers FALSE.
    b.hdq.set(0x0C, 0x01);
    EXPECT_FALSE(DeviceIoControl(b.h, IOCTL_CONTEXT_RESTORE, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(b.hdq.get(0x0C), 0x60u);
}

TEST(Hdq, MissingRegistryValuesKeepTheDriverFromLoading) {
    for (const char* drop : {"MemBase", "MemLen", "Irq"}) {
        HdqBoard b(registry("", drop));
        EXPECT_EQ(b.device, nullptr) << drop;
        EXPECT_TRUE(b.printed("HDQ: ERROR: HDQ_Init: Failed to read registry parameters\r\n")) << drop;
    }
}

} // namespace
