// The words between the peripheral board test and its firmware task
// (periph_task.cpp, linked only into mediacore_periphtest): at the end of
// shared region 1, which no heap of the board reaches. The task waits for
// the image's framework set-up (the resource manager is up), says so in
// kReady, and waits for the host to give it a tiled block in kTiled; then it
// runs the whole sequence once and ends with kDone.
#pragma once
#include <cstdint>

namespace periphtest {

constexpr uint32_t kControl = 0xA0054000u + 0xAB800u;
constexpr uint32_t kBytes = 64 * 1024;   // moved by the system DMA
constexpr uint32_t kTimer = 2, kPin = 33, kChannel = 24;

enum Word : uint32_t {
    kReady = 0,        // 1 once the framework set-up is done
    kTiled,            // the host: the firmware address of a tiled block of kBytes
    kTimerArmed,       // 1 just before the timer is started
    kTimerFired,       // the timer callback's count
    kDone,             // 1 when the sequence has ended
    kClientsBefore,    // resource-manager clients before the first provider
    kClientsAfter,     // and after the last de-initialisation
    kResult0,          // kResult0 ... + kResults - 1: the statuses in call order
    kResults = 16,
    kHeld0 = kResult0 + kResults,   // handles held by DMA, timer, GPIO before and after their close
    kNumWords = kHeld0 + 6,
};

// The calls whose statuses land in kResult0 ..., in order.
enum Result : uint32_t {
    kInitDma, kInitTimer, kInitGpio,
    kOpenDma, kStartDma, kDmaCallbacks,
    kOpenTimer, kStartTimer, kTimerCallbacks,
    kOpenGpio, kWriteGpio,
    kCloseDma, kCloseTimer, kCloseGpio,
    kDeInitAll,   // the three de-initialisations' statuses or-ed
    kNumResults,
};
static_assert(uint32_t(kNumResults) <= uint32_t(kResults));

}  // namespace periphtest
