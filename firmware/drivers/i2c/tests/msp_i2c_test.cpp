// MSP.I2C over the driver and the controller model.
#include <gtest/gtest.h>

#include <vector>

#include "fake_platform.h"
#include "msp_i2c.h"
#include "soc/i2c.h"
#include "thalos.h"

namespace {

using i2c_test::FwBoard;

std::vector<int> g_events;
std::vector<uint32_t> g_status;

MSP_ERROR_TYPE on_event(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void*, void*) {
    g_events.push_back(ev);
    return MSP_ERROR_NONE;
}
void on_done(uint32_t, uint32_t st) { g_status.push_back(st); }

MSP_HANDLE make() {
    MSP_APPCBPARAM_TYPE cb{nullptr, on_event};
    MSP_HANDLE h = nullptr;
    EXPECT_EQ(MSP_init(&h, "MSP.I2C", MSP_PROFILE_DEFAULT, &cb), MSP_ERROR_NONE);
    return h;
}

MSP_ERROR_TYPE open(MSP_HANDLE h, uint16_t addr) {
    I2c_ConfigInfo c{};
    c.slaveAddress = addr;
    c.subAddressSize = 1;
    c.msbFirst = 1;
    return static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &c);
}

MSP_I2C_TRANSFER transfer(uint8_t* data, uint32_t reg, uint8_t kind) {
    MSP_I2C_TRANSFER t{};
    t.data = data;
    t.subAddress = reg;
    t.dataCount = 1;
    t.kind = kind;
    t.callback = on_done;
    t.queue = 1;
    return t;
}

void wait_status(size_t n) {
    for (int i = 0; i < 10000 && g_status.size() < n; ++i) Thalos_TaskSleep(1);
}

TEST(MspI2c, ReadModifyWriteAndEvents) {
    FwBoard b;
    sim::I2cRegisterDevice dev(0x36, 1, true);
    b.h.board.i2c(0).attach(&dev);
    dev.set_reg(0x05, 0x21);
    g_events.clear();
    g_status.clear();
    uint8_t set[1] = {0x04}, clr[1] = {0x04}, behind[1] = {0x99};
    std::vector<MSP_ERROR_TYPE> r;
    uint8_t after_set = 0;
    b.run([&] {
        MSP_HANDLE h = make();
        r.push_back(open(h, 0x36));
        r.push_back(open(h, 0x40));  // open again: refused, first configuration kept
        MSP_I2C_TRANSFER t = transfer(set, 0x05, MSP_I2C_RMW_SET);
        MSP_I2C_TRANSFER w = transfer(behind, 0x06, MSP_I2C_WRITE);
        unsigned key = Thalos_HwiDisable();
        r.push_back(MSP_control(h, 0, &t));
        r.push_back(MSP_control(h, 0, &w));
        Thalos_HwiRestore(key);
        wait_status(2);
        after_set = dev.reg(0x05);
        MSP_I2C_TRANSFER c = transfer(clr, 0x05, MSP_I2C_RMW_CLEAR);
        r.push_back(MSP_control(h, 0, &c));
        wait_status(3);
        // A device that does not acknowledge: the event still comes.
        dev.nack_script({true});
        uint8_t x = 0;
        MSP_I2C_TRANSFER n = transfer(&x, 0x07, MSP_I2C_READ);
        r.push_back(MSP_control(h, 0, &n));
        wait_status(4);
        MSP_I2C_TRANSFER bad = transfer(&x, 0x07, 4);
        r.push_back(MSP_control(h, 0, &bad));
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(h)->close(h));
        r.push_back(MSP_deInit(h));
    });
    EXPECT_EQ(r, (std::vector<MSP_ERROR_TYPE>{0, MSP_ERROR_FAIL, 0, 0, 0, 0, MSP_ERROR_BAD_PARAMETER, 0, 0}))
        << b.console();
    EXPECT_EQ(after_set, 0x25);
    EXPECT_EQ(set[0], 0x25) << "the buffer holds the value written";
    EXPECT_EQ(behind[0], 0x99) << "a message queued behind is not changed";
    EXPECT_EQ(dev.reg(0x06), 0x99);
    EXPECT_EQ(dev.reg(0x05), 0x21);
    EXPECT_EQ(g_status, (std::vector<uint32_t>{0, 0, 0, I2C_NACK}));
    EXPECT_EQ(g_events, (std::vector<int>{MSP_OPEN_EVENT, MSP_CTRLCMD_EVENT, MSP_CTRLCMD_EVENT, MSP_CTRLCMD_EVENT,
                                          MSP_CTRLCMD_EVENT, MSP_CLOSE_EVENT}));
}

TEST(MspI2c, InstancesShareTheDriver) {
    FwBoard b;
    std::vector<uint32_t> r;
    b.run([&] {
        MSP_HANDLE h1 = make(), h2 = make(), h3 = make();
        r.push_back(MSP_I2C_useCount());
        // A failed open leaves the instance closed: it can be opened later.
        i2c_test::power.refuse = 0x101;
        r.push_back(open(h1, 0x30));
        i2c_test::power.refuse = 0;
        r.push_back(open(h1, 0x30));
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(h2)->close(h2));  // never opened
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(h1)->close(h1));
        r.push_back(MSP_deInit(h1));
        r.push_back(MSP_deInit(h2));
        r.push_back(MSP_I2C_useCount());
        r.push_back(MSP_deInit(h3));
        r.push_back(MSP_I2C_useCount());
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{3, MSP_ERROR_FAIL, 0, MSP_ERROR_FAIL, 0, 0, 0, 1, 0, 0})) << b.console();
}

}  // namespace

namespace {

// An instance opened on slave address 0 (a module's absent device) holds
// no slot of the eight-slot device table: eight real devices still fit
// beside it, nothing goes out through it, and it closes without freeing a
// slot another device holds.
TEST(MspI2c, AbsentDeviceTakesNoSlotOfTheTable) {
    FwBoard b;
    std::vector<uint32_t> r;
    b.run([&] {
        MSP_HANDLE none = make();
        r.push_back(open(none, 0));
        std::vector<MSP_HANDLE> real;
        for (uint16_t i = 0; i < 8; ++i) {
            real.push_back(make());
            r.push_back(open(real.back(), uint16_t(0x30 + i)));
        }
        MSP_HANDLE ninth = make();
        r.push_back(open(ninth, 0x40));  // the table is full now
        uint8_t v = 0x5A;
        MSP_I2C_TRANSFER t = transfer(&v, 0, MSP_I2C_WRITE);
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(none)->control(none, 0, &t));
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(none)->close(none));
        // The real devices' slots are still theirs: each closes once.
        for (MSP_HANDLE h : real) r.push_back(static_cast<MSP_COMPONENT_TYPE*>(h)->close(h));
        r.push_back(open(ninth, 0x40));
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(ninth)->close(ninth));
        for (MSP_HANDLE h : real) MSP_deInit(h);
        MSP_deInit(ninth);
        MSP_deInit(none);
    });
    const std::vector<uint32_t> want = {0,                       // address 0 opens
                                        0, 0, 0, 0, 0, 0, 0, 0,  // eight devices beside it
                                        MSP_ERROR_FAIL,          // a ninth: table full
                                        MSP_ERROR_FAIL,          // nothing sent to no device
                                        0,                       // it closes
                                        0, 0, 0, 0, 0, 0, 0, 0,  // each device's slot still its own
                                        0, 0};                   // a freed slot serves the ninth
    EXPECT_EQ(r, want) << b.console();
}

}  // namespace
