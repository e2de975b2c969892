// The peripheral board test's firmware task (linked only into
// mediacore_periphtest, which is mediacore with this task): once the image's
// framework set-up is done and the host has handed over a tiled block, it
// opens MSP.SDMA on channel 24 and moves 64 KB from its heap into the block,
// opens MSP.TIMER on timer 2 and waits for its compare callback, opens
// MSP.GPIO on pin 33 and drives it high, then closes and de-initialises the
// three, all on the image's own resource manager. What it saw goes into the
// words of periph_control.h; the host test judges it.
#include <cstring>

#include "baseimage_frwkconfig.h"
#include "msp.h"
#include "msp_gpio.h"
#include "msp_sdma.h"
#include "msp_timer.h"
#include "periph_control.h"
#include "periph_rm.h"
#include "resource_manager.h"
#include "thalos.h"
#include "vkmm_osal.h"

using namespace periphtest;

namespace {

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

void bump(uint32_t word) { ctl()[word] = ctl()[word] + 1; }
void dma_done(uint32_t, const Dma4_ChannelConfig*, uint32_t) { bump(uint32_t(kResult0) + uint32_t(kDmaCallbacks)); }
void timer_fired(void*) { bump(kTimerFired); }

// Resources a provider's resource-manager client holds now.
uint32_t handles_of(MSP_HANDLE h) {
    auto* p = static_cast<periph::RmPrivate*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
    return p && p->client ? p->client->nNumResources : 99;
}

uint32_t open(MSP_HANDLE h, void* args) { return static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, args); }
uint32_t close(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h)->close(h); }

void run(uint32_t tiled) {
    volatile uint32_t* res = ctl() + kResult0;
    MSP_HANDLE dma = nullptr, timer = nullptr, gpio = nullptr;
    res[kInitDma] = MSP_init(&dma, "MSP.SDMA", MSP_PROFILE_DEFAULT, nullptr);
    res[kInitTimer] = MSP_init(&timer, "MSP.TIMER", MSP_PROFILE_DEFAULT, nullptr);
    res[kInitGpio] = MSP_init(&gpio, "MSP.GPIO", MSP_PROFILE_DEFAULT, nullptr);
    if (!dma || !timer || !gpio) return;

    // 64 KB of 32-bit elements from the heap into the tiled block.
    auto* src = static_cast<uint32_t*>(VKMM_OSAL_Malloc(kBytes, 1, 0, 0, nullptr));
    if (!src) return;
    for (uint32_t i = 0; i < kBytes / 4; ++i) src[i] = i * 2654435761u;
    Dma4_ChannelConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.elementSize = 4;
    cfg.srcMode = 1;
    cfg.dstMode = 1;
    cfg.irqEnables = 0x20;
    cfg.callback = dma_done;
    MSP_SDMA_OPEN_TYPE od{kChannel, {}, &cfg};
    res[kOpenDma] = open(dma, &od);
    MSP_SDMA_TRANSFER_TYPE t{uint32_t(uintptr_t(src)), tiled, kBytes};
    res[kStartDma] = MSP_control(dma, MSP_SDMA_CTRL_START, &t);
    for (int i = 0; i < 100 && res[kDmaCallbacks] == 0; ++i) Thalos_TaskSleep(1);
    VKMM_OSAL_Free(src);

    // Timer 2: 1000 us of compare.
    MSP_TIMER_OPEN_TYPE ot{kTimer, {}, timer_fired, nullptr};
    res[kOpenTimer] = open(timer, &ot);
    MSP_TIMER_START_TYPE s{TIMER_MODE_COMPARE, {}, 1000, TIMER_UNIT_US, 0, {}};
    ctl()[kTimerArmed] = 1;
    res[kStartTimer] = MSP_control(timer, MSP_TIMER_CTRL_START, &s);
    for (int i = 0; i < 10 && ctl()[kTimerFired] == 0; ++i) Thalos_TaskSleep(1);
    res[kTimerCallbacks] = ctl()[kTimerFired];

    // Pin 33 as an output, driven high.
    MSP_GPIO_OPEN_TYPE og{kPin, 0, 0, 0};
    res[kOpenGpio] = open(gpio, &og);
    uint8_t high = 1;
    res[kWriteGpio] = MSP_control(gpio, MSP_GPIO_CTRL_WRITE, &high);

    const MSP_HANDLE all[3] = {dma, timer, gpio};
    for (uint32_t k = 0; k < 3; ++k) ctl()[kHeld0 + k] = handles_of(all[k]);
    for (uint32_t k = 0; k < 3; ++k) res[kCloseDma + k] = close(all[k]);
    for (uint32_t k = 0; k < 3; ++k) ctl()[kHeld0 + 3 + k] = handles_of(all[k]);
    uint32_t deinit = 0;
    for (MSP_HANDLE h : all) deinit |= MSP_deInit(h);
    res[kDeInitAll] = deinit;
}

void periph_main(uintptr_t, uintptr_t) {
    // The application task starts the platform (the resource manager among
    // it) and sets the framework up.
    while (_BaseImage_lastStatus() == -1) Thalos_TaskSleep(1);
    ctl()[kClientsBefore] = RM_TestClientCount();
    ctl()[kReady] = 1;
    while (ctl()[kTiled] == 0) Thalos_TaskSleep(1);
    run(ctl()[kTiled]);
    ctl()[kClientsAfter] = RM_TestClientCount();
    ctl()[kDone] = 1;
}

}  // namespace

THALOS_STATIC_TASK(Corvan_PeriphTestTask, "Corvan_PeriphTestTask", periph_main, 1, 16384);
