// The GPIO interface and "MSP.GPIO" on the board's GPIO bank models, with
// the granting resource-manager stand-in.
#include "msp_gpio.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_platform.h"
#include "rm_grant_double.h"

namespace {

int g_handled;
void handler(uint32_t) { ++g_handled; }

// The board is a member, so it is built anew for each test, and the resource-manager double is
// reset once the board exists. Both tests reach the driver through run().
class Gpio : public ::testing::Test {
protected:
    Gpio() { rm_double::reset(); }
    sim::GpioBankModel& bank(int b) { return b_.h.board.peripherals().gpio(b); }
    // The interface is reset on the running board before the test's own code, because a pin still
    // reserved would answer 5 instead of 0 when configured. An ASSERT that fails inside fn leaves
    // only fn, so the expectations after run() are still evaluated.
    void run(const std::function<void()>& fn) {
        b_.run([&] {
            gpio_interface_resetForTest_P();
            fn();
        });
    }
    i2c_test::FwBoard b_;
};

TEST_F(Gpio, InterfaceReservationsAndRefusals) {
    // Results are collected in call order and compared as one list after the run. A call added or
    // removed in the middle shifts the entries behind it, so the expected list must change at the
    // same position.
    std::vector<uint32_t> r;
    uint64_t writesBefore = 0, writesAfter = 0;
    run([&] {
        r.push_back(gpio_interface_configPin(96, 0, 0, 0));
        r.push_back(gpio_interface_configPin(5, 0, 0, 1));   // an output with wake-up
        // Pin 6 is refused twice with 4, first for a last argument of 2, then for a second
        // argument of 2. Neither attempt may touch the pin, which the output-enable check after
        // the run confirms.
        r.push_back(gpio_interface_configPin(6, 0, 0, 2));
        r.push_back(gpio_interface_configPin(6, 2, 0, 0));
        r.push_back(gpio_interface_configPin(5, 0, 0, 0));   // reserved already
        r.push_back(gpio_interface_configPin(7, 1, 0, 0));   // an input
        uint32_t level = 9;
        r.push_back(gpio_interface_read(5, &level));          // output: 5
        r.push_back(gpio_interface_write(7, 1));               // input: 5
        // Pin 5 is a reserved output, so the level 2 is what gets refused: 4 for a bad value,
        // where a wrong direction gives 5.
        r.push_back(gpio_interface_write(5, 2));
        r.push_back(gpio_interface_read(8, &level));           // not reserved: 6
        // A null handler is accepted with 0; the refusal comes only when the interrupt is enabled.
        r.push_back(gpio_interface_setHandler(7, nullptr));
        r.push_back(gpio_interface_enableInterrupt(7));        // no handler: 7
        r.push_back(gpio_interface_enableInterrupt(5));        // output: 5
        r.push_back(gpio_interface_setHandler(7, handler));
        r.push_back(gpio_interface_enableInterrupt(7));
        r.push_back(gpio_interface_setDebounce(5, 1));         // output: 5
        r.push_back(gpio_interface_setDebounce(7, 1));
        r.push_back(gpio_interface_setDetection(7, 5));
        r.push_back(gpio_interface_setDetection(7, 2));        // both edges
        // The input's level comes from the board.
        bank(0).drive_input(7, true);
        // level began as 9, so the 1 recorded next has to come from a read and not from the
        // initial value.
        r.push_back(gpio_interface_read(7, &level));
        r.push_back(level);
        // Releasing a pin that is not reserved writes nothing.
        writesBefore = b_.h.board.bus().writes(0xAA310000u + GPIO_WAKEUP) +
                       b_.h.board.bus().writes(0xAA310000u + GPIO_IRQ_ENABLE_CLR);
        // This returns 0, just like a real release, so only the write counts taken around it can
        // show that the registers were left alone.
        r.push_back(gpio_interface_releasePin(9));
        writesAfter = b_.h.board.bus().writes(0xAA310000u + GPIO_WAKEUP) +
                      b_.h.board.bus().writes(0xAA310000u + GPIO_IRQ_ENABLE_CLR);
        r.push_back(gpio_interface_releasePin(7));
        r.push_back(gpio_interface_read(7, &level));           // released: 6
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{4, 0, 4, 4, 5, 0, 5, 5, 4, 6, 0, 7, 5, 0, 0, 5, 0, 4, 0, 0, 1, 0, 0, 6}));
    EXPECT_EQ(writesAfter, writesBefore);
    EXPECT_EQ(bank(0).get(GPIO_WAKEUP), 1u << 5);
    // A set bit means input. The mask 0xE0 picks bits 5 to 7, and 0xC0 is bits 6 and 7 set with
    // bit 5 clear.
    EXPECT_EQ(bank(0).get(GPIO_OUTPUT_ENABLE) & 0xE0u, 0xC0u) << "pin 5 an output, 6 and 7 inputs";
    EXPECT_EQ(bank(0).get(GPIO_RISE_DETECT) | bank(0).get(GPIO_FALL_DETECT), 0u) << "cleared at release";
    // Pin 7's interrupt had been enabled, so 0 here shows that the release turned it off.
    EXPECT_EQ(bank(0).get(GPIO_IRQ_ENABLE_SET), 0u);
    // Debounce, unlike edge detection and the interrupt enable, outlasts the release of pin 7.
    EXPECT_EQ(bank(0).get(GPIO_DEBOUNCE_ENABLE), 1u << 7);
    EXPECT_NE(b_.console().find("No handler Registered:0x00000007"), std::string::npos);
}

// MSP.GPIO on pins 33 and 34 of bank 1 (0xA8055000): wake-up bits, the
// driven level the bank's pin shows, and the resource frame.
TEST_F(Gpio, ProviderDrivesPinsAndHoldsTheResource) {
    std::vector<uint32_t> r;
    std::vector<bool> levels;
    run([&] {
        MSP_HANDLE h1 = nullptr, h2 = nullptr;
        ASSERT_EQ(MSP_init(&h1, "MSP.GPIO", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        ASSERT_EQ(MSP_init(&h2, "MSP.GPIO", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h1)->nRegistryIndex, 2u);
        auto* c1 = static_cast<MSP_COMPONENT_TYPE*>(h1);
        auto* c2 = static_cast<MSP_COMPONENT_TYPE*>(h2);
        MSP_GPIO_OPEN_TYPE out33{33, 0, 0, 0}, in34{34, 1, 0, 0}, bad{96, 0, 0, 0};
        // The refused open uses the same handle as the good one after it, so it also shows that a
        // failure leaves the handle free to open.
        r.push_back(c1->open(h1, &bad));      // the pin is refused: 2, nothing held
        r.push_back(uint32_t(rm_double::rm.handles));
        r.push_back(c1->open(h1, &out33));
        r.push_back(c1->open(h1, &out33));    // already open
        r.push_back(c2->open(h2, &in34));
        uint8_t one = 1, zero = 0;
        r.push_back(MSP_config(h1, MSP_GPIO_CONFIG_WAKEUP_ON, &one));
        r.push_back(MSP_config(h2, MSP_GPIO_CONFIG_WAKEUP_ON, &one));
        // Pins 33 and 34 are bits 1 and 2 of bank 1 (33 - 32 and 34 - 32), hence 0x2 | 0x4 = 0x6.
        r.push_back(bank(1).get(GPIO_WAKEUP));
        r.push_back(MSP_control(h1, MSP_GPIO_CTRL_WRITE, &one));
        levels.push_back(bank(1).pin_level(1));
        r.push_back(MSP_control(h1, MSP_GPIO_CTRL_WRITE, &zero));
        levels.push_back(bank(1).pin_level(1));
        r.push_back(MSP_control(h1, MSP_GPIO_CTRL_WRITE, &one));
        levels.push_back(bank(1).pin_level(1));
        uint32_t level = 7;
        r.push_back(MSP_control(h1, MSP_GPIO_CTRL_READ, &level));   // an output: 2
        bank(1).drive_input(2, true);
        r.push_back(MSP_control(h2, MSP_GPIO_CTRL_READ, &level));
        r.push_back(level);
        r.push_back(MSP_control(h2, MSP_GPIO_CTRL_WRITE, &one));    // an input: 2
        r.push_back(MSP_config(h2, MSP_GPIO_CONFIG_DETECTION, &one));
        // A detection value of 1 sets the rising edge for pin 34, which is bit 2: 0x4.
        r.push_back(bank(1).get(GPIO_RISE_DETECT));
        r.push_back(MSP_control(h2, MSP_GPIO_CTRL_IRQ_ON, &one));   // empty slot, never set: 0
        r.push_back(MSP_control(h2, MSP_GPIO_CTRL_IRQ_OFF, &one));
        // Both the command and the pointer are bad; the result is 514, the code the other
        // providers give for a null pointer.
        r.push_back(MSP_control(h2, 9, nullptr));
        r.push_back(c2->close(h2));
        // Closing pin 34 clears its own bit and leaves pin 33's: 0x6 becomes 0x2.
        r.push_back(bank(1).get(GPIO_WAKEUP));
        r.push_back(c1->close(h1));
        r.push_back(c1->close(h1));           // no pin any more: 2
        r.push_back(MSP_deInit(h1));
        r.push_back(MSP_deInit(h2));
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{2, 0, 0, 2, 0, 0, 0, 0x6, 0, 0, 0, 2, 0, 1, 2, 0, 0x4, 0, 0, 514, 0, 0x2, 0, 2,
                                        0, 0}))
        << b_.console();
    EXPECT_EQ(levels, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(rm_double::rm.handles, 0);
    EXPECT_EQ(rm_double::rm.clients, 0);
    // Entries 0 and 1 come from the two inits. The refused open asks for pin 96 at entry 2, and
    // the next request, for pin 33, follows at entry 6.
    EXPECT_EQ(rm_double::rm.calls[2], "get 30 96");
    EXPECT_EQ(rm_double::rm.calls[6], "get 30 33");
}

}  // namespace
