// The providers that take resources, end to end on one board with the
// firmware's own resource manager and its DMA, timer and GPIO plug-ins: a
// firmware task moves 64 KB into the tiled window through MSP.SDMA on
// channel 24 (read back through the host's view of the window), waits for
// MSP.TIMER's callback on timer 2, drives pin 33 high through MSP.GPIO, and
// closes and de-initialises everything with no resource handle left.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_platform.h"
#include "msp_gpio.h"
#include "msp_sdma.h"
#include "msp_timer.h"
#include "periph_rm.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "slpm.h"
#include "soc/memory.h"
#include "thalos.h"

namespace {

constexpr uint32_t kBytes = 64 * 1024;
constexpr uint32_t kSrc = sim::kArenaSpare;
constexpr uint32_t kTiled = sim::kTiledBase + 0x10000;

volatile int g_dmaDone, g_timerFired;
uint64_t g_timerAt;
sim::Scheduler* g_clock;

void dma_done(uint32_t, const Dma4_ChannelConfig*, uint32_t) { g_dmaDone = g_dmaDone + 1; }
void timer_fired(void*) {
    if (g_timerFired == 0) g_timerAt = g_clock->now_ns();
    g_timerFired = g_timerFired + 1;
}

uint32_t handles_of(MSP_HANDLE h) {
    auto* p = static_cast<periph::RmPrivate*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
    return p && p->client ? p->client->nNumResources : 99;
}

TEST(PeripheralsBoard, DmaTimerAndGpioOnTheResourceManager) {
    i2c_test::FwBoard b;
    g_clock = &b.h.board.clock();
    std::vector<uint32_t> r;
    std::vector<uint32_t> held;
    uint64_t timerStart = 0;
    bool pinSeenInside = false;
    b.run([&] {
        RM_TestReset();
        RM_PluginUtil_TestReset();
        MSP_TIMER_resetForTest_P();
        gpio_interface_resetForTest_P();
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        MSP_HANDLE dma = nullptr, timer = nullptr, gpio = nullptr;
        ASSERT_EQ(MSP_init(&dma, "MSP.SDMA", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        ASSERT_EQ(MSP_init(&timer, "MSP.TIMER", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        ASSERT_EQ(MSP_init(&gpio, "MSP.GPIO", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);

        // 64 KB of 32-bit elements into the tiled window.
        auto* src = reinterpret_cast<uint32_t*>(uintptr_t(kSrc));
        for (uint32_t i = 0; i < kBytes / 4; ++i) src[i] = i * 2654435761u;
        Dma4_ChannelConfig cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.elementSize = 4;
        cfg.srcMode = 1;
        cfg.dstMode = 1;
        cfg.irqEnables = 0x20;
        cfg.callback = dma_done;
        MSP_SDMA_OPEN_TYPE od{24, {}, &cfg};
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(dma)->open(dma, &od));
        MSP_SDMA_TRANSFER_TYPE t{kSrc, kTiled, kBytes};
        r.push_back(MSP_control(dma, MSP_SDMA_CTRL_START, &t));
        for (int i = 0; i < 100 && !g_dmaDone; ++i) Thalos_TaskSleep(1);
        r.push_back(uint32_t(g_dmaDone));

        // Timer 2: 1000 us of compare.
        MSP_TIMER_OPEN_TYPE ot{2, {}, timer_fired, nullptr};
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(timer)->open(timer, &ot));
        MSP_TIMER_START_TYPE s{TIMER_MODE_COMPARE, {}, 1000, TIMER_UNIT_US, 0, {}};
        timerStart = g_clock->now_ns();
        r.push_back(MSP_control(timer, MSP_TIMER_CTRL_START, &s));
        for (int i = 0; i < 10 && !g_timerFired; ++i) Thalos_TaskSleep(1);
        r.push_back(uint32_t(g_timerFired));

        // Pin 33 as an output, driven high.
        MSP_GPIO_OPEN_TYPE og{33, 0, 0, 0};
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(gpio)->open(gpio, &og));
        uint8_t high = 1;
        r.push_back(MSP_control(gpio, MSP_GPIO_CTRL_WRITE, &high));
        pinSeenInside = b.h.board.peripherals().gpio(1).pin_level(1);

        for (MSP_HANDLE h : {dma, timer, gpio}) held.push_back(handles_of(h));
        for (MSP_HANDLE h : {dma, timer, gpio}) r.push_back(static_cast<MSP_COMPONENT_TYPE*>(h)->close(h));
        for (MSP_HANDLE h : {dma, timer, gpio}) held.push_back(handles_of(h));
        for (MSP_HANDLE h : {dma, timer, gpio}) r.push_back(MSP_deInit(h));
        r.push_back(RM_DeInit());
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << b.console();
    EXPECT_EQ(held, (std::vector<uint32_t>{1, 1, 1, 0, 0, 0})) << "each handle held one resource until its close";
    // The host's view of the tiled window holds what the channel moved.
    const auto* host = static_cast<const uint32_t*>(b.h.board.memory().host_view(kTiled));
    ASSERT_NE(host, nullptr);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kBytes / 4; ++i) wrong += host[i] != i * 2654435761u;
    EXPECT_EQ(wrong, 0u);
    const uint64_t period = 32ull * 1000000000ull / 32768;
    EXPECT_GE(g_timerAt - timerStart, period);
    EXPECT_LT(g_timerAt - timerStart, period + 50000);
    EXPECT_TRUE(pinSeenInside);
    EXPECT_TRUE(b.h.board.peripherals().gpio(1).pin_level(1)) << "the pin stays driven after the close";
}

}  // namespace
