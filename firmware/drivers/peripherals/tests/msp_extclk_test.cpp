// "MSP.EXTCLK" on the board's registers (plain storage, and the clock
// manager's model behind the system clock and clock generator 2, that the
// test seeds): source and divider per source select, the divider's limits,
// the pads, output 5, and the controls.
#include "msp_extclk.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

#include "fake_platform.h"

namespace {

constexpr uint32_t kWkupPad0 = EXTCLK_WKUP_PADS_BASE + 0x54, kWkupPad4 = EXTCLK_WKUP_PADS_BASE + 0x5C;
constexpr uint32_t kCorePad1 = EXTCLK_CORE_PADS_BASE + 0x198, kCorePad2 = EXTCLK_CORE_PADS_BASE + 0x19C;
// Clock generator 2's mode register: the generator is locked (bit 0 of
// its status at +0x44 reads 1) while the enable mode (bits 0-2) is 7.
constexpr uint32_t kCg2Mode = EXTCLK_CG2_BASE + 0x40;

// Every register the provider may reach.
std::vector<uint32_t> all_registers() {
    std::vector<uint32_t> r = {EXTCLK_SYSCLK_REG, kWkupPad0, EXTCLK_WKUP_PADS_BASE + 0x58, kWkupPad4, kCorePad1,
                               kCorePad2};
    for (uint32_t off : {0x24u, 0x2Cu, 0x34u, 0xE4u, 0xECu, 0xF4u}) r.push_back(EXTCLK_CG1_BASE + off);
    for (uint32_t off : {0x44u, 0x4Cu, 0x54u}) r.push_back(EXTCLK_CG2_BASE + off);
    for (uint32_t n = 0; n <= 5; ++n) {
        r.push_back(EXTCLK_CLOCK_REG(n));
        r.push_back(EXTCLK_REQUEST_REG(n));
    }
    return r;
}

std::vector<int> g_events;
MSP_ERROR_TYPE on_event(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void*, void*) {
    g_events.push_back(ev);
    return MSP_ERROR_NONE;
}

class ExtClk : public ::testing::Test {
protected:
    ExtClk() {
        g_events.clear();
        set(EXTCLK_SYSCLK_REG, 7);                  // 38400000 Hz
        set(kCg2Mode, 7);                            // generator 2: 38.4 MHz / 2 x 5 x 2 / 4 = 48 MHz
        set(EXTCLK_CG2_BASE + 0x4C, (5u << 8) | 1);
        set(EXTCLK_CG2_BASE + 0x54, 4);
        set(EXTCLK_CG1_BASE + 0xE4, 1);              // generator 1, second set: 38.4 MHz / 1 x 10 x 2 / 8 = 96 MHz
        set(EXTCLK_CG1_BASE + 0xEC, 10u << 8);
        set(EXTCLK_CG1_BASE + 0xF4, 8);
        set(kWkupPad0, 0xABCD0000u | 0x4000 | 0x0118 | 0x7);   // wake-up, input, pull type and enable, function 7
        set(kCorePad1, 0x7E1F0000u | 0x1234);
        set(kCorePad2, 0x5678FFFFu);
        set(EXTCLK_CLOCK_REG(0), 0x1);               // fourth flag set, source 0, divider 0
        set(EXTCLK_REQUEST_REG(0), (5u << 2) | 0x1);
    }
    void set(uint32_t a, uint32_t v) { b.h.board.bus().preset(a, v); }
    uint32_t get(uint32_t a) { return b.h.board.bus().peek(a); }
    // Runs fn with an MSP.EXTCLK handle.
    void with_handle(const std::function<void(MSP_HANDLE)>& fn) {
        b.run([&] {
            MSP_APPCBPARAM_TYPE cb{nullptr, on_event};
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.EXTCLK", MSP_PROFILE_DEFAULT, &cb), MSP_ERROR_NONE);
            EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->nRegistryIndex, 5u);
            fn(h);
            EXPECT_EQ(MSP_deInit(h), MSP_ERROR_NONE);
        });
    }
    i2c_test::FwBoard b;
};

MSP_ERROR_TYPE config(MSP_HANDLE h, uint8_t output, uint32_t f, EXTCLK_SETTINGS* s) {
    MSP_EXTCLK_PARAMS p{f, s, output};
    return MSP_config(h, 0, &p);
}

TEST_F(ExtClk, DividerPerSourceAndItsLimits) {
    struct Case { uint8_t source; uint32_t f, result, divider; };
    const Case cases[] = {
        {0, 24000000, 0, 1},          // 38.4 MHz / 24 MHz
        {0, 50000000, 0, 0},          // above the source
        {0, 2560000, 0, 15},
        {0, 2400000, 0, 0},           // a sixteenth: 16, written as 0
        {0, 1000000, 0, 0},           // less: still 16
        {1, 24000000, 0, 4},          // generator 1's second set
        {2, 24000000, 0, 2},
        {3, 24000000, 1, 9},          // no frequency for source 3: the divider stays
        {0, 0, 0, 9},                 // frequency 0 keeps the divider
    };
    std::vector<uint32_t> results, clocks;
    with_handle([&](MSP_HANDLE h) {
        for (const Case& c : cases) {
            EXTCLK_SETTINGS s{6, 1, 0, 9, 0, 1, c.source, 1};
            results.push_back(config(h, 0, c.f, &s));
            clocks.push_back(get(EXTCLK_CLOCK_REG(0)));
        }
    });
    ASSERT_EQ(results.size(), std::size(cases)) << b.console();
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], cases[i].result);
        EXPECT_EQ(clocks[i], (cases[i].divider << 16) | (1u << 8) | (uint32_t(cases[i].source & 3) << 1) | 1u);
    }
    EXPECT_EQ(get(EXTCLK_REQUEST_REG(0)), (6u << 2) | 0x2);
    // The pad is in its clock function, its other bits and the register's
    // other half as they were.
    EXPECT_EQ(get(kWkupPad0), 0xABCD0000u | 0x4000 | 0x0118);
}

// An open reads the output's settings, takes source 2 (generator 2), and
// enables the output; control 0 and 1 switch it, 2 changes nothing and
// each reports; close switches it off. A generator that is off gives 1.
TEST_F(ExtClk, OpenControlAndClose) {
    std::vector<uint32_t> r, clocks;
    with_handle([&](MSP_HANDLE h) {
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        MSP_EXTCLK_PARAMS p{24000000, nullptr, 0};
        r.push_back(c->open(h, &p));
        clocks.push_back(get(EXTCLK_CLOCK_REG(0)));
        r.push_back(MSP_control(h, MSP_EXTCLK_OFF, nullptr));
        clocks.push_back(get(EXTCLK_CLOCK_REG(0)));
        r.push_back(MSP_control(h, 2, nullptr));
        clocks.push_back(get(EXTCLK_CLOCK_REG(0)));
        r.push_back(MSP_control(h, MSP_EXTCLK_ON, nullptr));
        clocks.push_back(get(EXTCLK_CLOCK_REG(0)));
        r.push_back(c->close(h));
        clocks.push_back(get(EXTCLK_CLOCK_REG(0)));
        set(kCg2Mode, 4);                            // generator 2 no longer locked
        r.push_back(c->open(h, &p));
        clocks.push_back(get(EXTCLK_CLOCK_REG(0)));
        r.push_back(c->close(h));
        r.push_back(MSP_control(nullptr, 0, nullptr));
        r.push_back(c->control(nullptr, 0, nullptr));
        r.push_back(c->open(h, nullptr));
    });
    const uint32_t on = (2u << 16) | (1u << 8) | (2u << 1) | 1u;
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 0, MSP_ERROR_NULL_POINTER, MSP_ERROR_NULL_POINTER,
                                        MSP_ERROR_NULL_POINTER}))
        << b.console();
    EXPECT_EQ(clocks, (std::vector<uint32_t>{on, on & ~0x100u, on & ~0x100u, on, on & ~0x100u, on}));
    EXPECT_EQ(get(EXTCLK_REQUEST_REG(0)), (5u << 2) | 0x1) << "the request register read and written back";
    EXPECT_EQ(g_events, (std::vector<int>{MSP_CTRLCMD_EVENT, MSP_CTRLCMD_EVENT, MSP_CTRLCMD_EVENT}));
}

// Output 5 touches no register, by config or by open (and the handle's
// controls then touch none either); output 4 leaves the pads of outputs 1
// and 2 alone.
TEST_F(ExtClk, Output5TouchesNothingAndOutput4LeavesTheCorePads) {
    std::vector<uint32_t> before, r;
    for (uint32_t a : all_registers()) before.push_back(get(a));
    std::vector<uint32_t> afterFive;
    with_handle([&](MSP_HANDLE h) {
        b.h.board.bus().reset_counts();
        EXTCLK_SETTINGS s{};
        r.push_back(config(h, 5, 24000000, &s));
        MSP_EXTCLK_PARAMS p{24000000, nullptr, 5};
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &p));
        r.push_back(MSP_control(h, MSP_EXTCLK_ON, nullptr));
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(h)->close(h));
        for (uint32_t a : all_registers()) afterFive.push_back(get(a));
        for (uint32_t a : all_registers()) EXPECT_EQ(b.h.board.bus().writes(a), 0u) << std::hex << a;
        set(kWkupPad4, 0x0000410Fu);
        r.push_back(config(h, 4, 24000000, &s));
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{1, 1, 0, 0, 0})) << b.console();
    EXPECT_EQ(afterFive, before);
    EXPECT_EQ(b.h.board.bus().writes(kCorePad1), 0u);
    EXPECT_EQ(b.h.board.bus().writes(kCorePad2), 0u);
    EXPECT_EQ(get(kCorePad1), 0x7E1F1234u);
    EXPECT_EQ(get(kCorePad2), 0x5678FFFFu);
    EXPECT_EQ(get(kWkupPad4), 0x00004108u);
    EXPECT_EQ(get(EXTCLK_CLOCK_REG(4)), 1u << 16) << "38.4 MHz / 24 MHz, source 0, off";
}

// Outputs 1 and 2 keep their off-mode bits: only the function changes.
TEST_F(ExtClk, CorePadsKeepEverythingButTheFunction) {
    with_handle([&](MSP_HANDLE h) {
        EXTCLK_SETTINGS s{};
        EXPECT_EQ(config(h, 1, 24000000, &s), 0u);
        EXPECT_EQ(config(h, 2, 24000000, &s), 0u);
    });
    EXPECT_EQ(get(kCorePad1), 0x7E180000u | 0x1234);
    EXPECT_EQ(get(kCorePad2), 0x5678FFF8u);
}

}  // namespace
