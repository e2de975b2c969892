// The system DMA core and "MSP.SDMA" on the board's DMA model, with the
// granting resource-manager stand-in: the core's refusals, a transfer split
// into frames and a remainder, progress, the provider's resource frame and
// its failures.
#include "msp_sdma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_platform.h"
#include "rm_grant_double.h"
#include "soc/memory.h"
#include "thalos.h"

namespace {

// Buffers in AppM3's arena, which the DMA model reaches.
constexpr uint32_t kSrc = sim::kArenaSpare;
// The 1 MiB gap keeps the 200000-byte transfers from running into their own destination.
constexpr uint32_t kDst = sim::kArenaSpare + 0x100000;

// Filled by on_done and polled by wait_done. The status and channel are those of the latest
// callback, while calls counts them all since the fixture cleared it.
struct Done {
    int calls = 0;
    uint32_t status = 0, channel = 0;
};
Done g_done;

void on_done(uint32_t status, const Dma4_ChannelConfig*, uint32_t channel) {
    ++g_done.calls;
    g_done.status = status;
    g_done.channel = channel;
}

// elementSize is in bytes: 1, 2 and 4 give the 8-, 16- and 32-bit configurations. Fields not set
// here stay 0 from the memset. Every channel gets the same callback, so a test that uses two
// channels has to tell them apart by the channel number on_done stores.
Dma4_ChannelConfig config(uint8_t size) {
    Dma4_ChannelConfig c;
    memset(&c, 0, sizeof c);
    c.elementSize = size;
    c.srcMode = 1;
    c.dstMode = 1;
    c.irqEnables = 0x20;
    c.callback = on_done;
    return c;
}

// Waits in board time (ticks) until the callback ran `calls` times.
bool wait_done(int calls) {
    // Gives up after 100 ticks (1 s at 10 ms each) and returns false, so a lost callback shows as
    // a 0 in the result list instead of a hang. It sleeps as a task and therefore has to be called
    // inside b.run().
    for (int i = 0; i < 100 && g_done.calls < calls; ++i) Thalos_TaskSleep(1);
    return g_done.calls >= calls;
}

std::vector<int> g_events;
MSP_ERROR_TYPE on_event(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void*, void*) {
    g_events.push_back(int(ev));
    return MSP_ERROR_NONE;
}

class Sdma : public ::testing::Test {
protected:
    // g_done and g_events are file-wide and outlive the fixture. Left uncleared, an earlier test's
    // callback would satisfy wait_done(1) at once.
    Sdma() {
        rm_double::reset();
        g_done = Done{};
        g_events.clear();
    }
    sim::SdmaModel& model() { return b.h.board.peripherals().sdma; }
    i2c_test::FwBoard b;
};

TEST_F(Sdma, CoreRefusals) {
    std::vector<uint32_t> r;
    b.run([&] {
        // No provider handle exists in this test, so the core is set up directly; the other tests
        // leave that to MSP_init.
        Dma4_core_init();
        const Dma4_ChannelConfig c16 = config(2);
        r.push_back(Dma4_programChannelConfigXavo4(3, &c16));    // another core's channel
        r.push_back(Dma4_programChannelConfigXavo4(32, &c16));
        // Channel 25 is a valid number on this core but has no configuration, hence 14 and not 11
        // or 12.
        r.push_back(Dma4_setupChannelTransferXavo4(25, kSrc, kDst, 64));   // not configured
        r.push_back(Dma4_startChannelTransferXavo4(25));
        r.push_back(Dma4_programChannelConfigXavo4(24, &c16));
        // The refusals differ by cause: 1001 bytes is not a whole number of 2-byte elements (5),
        // an odd source address is misaligned for them (6), and address 0 is refused with 10. The
        // good setup comes after them and still succeeds.
        r.push_back(Dma4_setupChannelTransferXavo4(24, kSrc, kDst, 1001));
        r.push_back(Dma4_setupChannelTransferXavo4(24, kSrc + 1, kDst, 1000));
        r.push_back(Dma4_setupChannelTransferXavo4(24, 0, kDst, 1000));
        r.push_back(Dma4_setupChannelTransferXavo4(24, kSrc, kDst, 1000));
        r.push_back(Dma4_getChannelTransferProgressXavo4(24));    // not started: 8
        r.push_back(Dma4_getChannelTransferProgressXavo4(40));
        // A started channel whose counters still read 0: the sixth zero
        // reading in a row gives 0.
        model().stall(true);
        // The count of zero readings is kept outside the progress call, so it is put at a known
        // start before the stalled channel is read.
        Dma4_setRetryCountForTest_P(0);
        r.push_back(Dma4_startChannelTransferXavo4(24));
        r.push_back(Dma4_startChannelTransferXavo4(24));          // busy
        r.push_back(Dma4_programChannelConfigXavo4(24, &c16));    // busy
        r.push_back(Dma4_getChannelTransferProgressXavo4(24));
        r.push_back(Dma4_clearChannelConfigurationXavo4(24));     // busy
        // The stall has to last until the busy checks are over; once it ends the transfer can
        // complete, and the same calls would no longer give 1.
        model().stall(false);
        r.push_back(wait_done(1));
        r.push_back(Dma4_getChannelTransferProgressXavo4(24));    // done: 8
        r.push_back(Dma4_clearChannelConfigurationXavo4(24));
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{11, 12, 14, 14, 0, 5, 6, 10, 0, 8, 12, 0, 1, 1, 0, 1, 1, 8, 0})) << b.console();
    const std::string con = b.console();
    EXPECT_NE(con.find("Dma4_programChannelConfigXavo4 : Channel not available on this core"), std::string::npos);
    EXPECT_NE(con.find("Dma4_setupChannelTransferXavo4 : Invalid data length"), std::string::npos);
    EXPECT_NE(con.find("Dma4_getChannelTransferProgressXavo4 : Zero"), std::string::npos);
    // Clearing leaves this fixed pattern in the channel's register, not zero.
    EXPECT_EQ(model().get(sim::SdmaModel::channel_of(24) + 0x10), 0x78Eu) << "cleared configuration";
}

// 200000 bytes of 8-bit elements: three frames of 65535 and a remainder of
// 3395 bytes, set up and started from the completion software interrupt;
// the callback runs once, after the remainder.
TEST_F(Sdma, LongTransferRunsAsFramesAndARemainder) {
    constexpr uint32_t kLen = 200000;
    std::vector<uint32_t> r;
    uint32_t midway = 0;
    int callsMidway = -1;
    std::vector<uint32_t> cen, cfn;
    b.run([&] {
        auto* src = reinterpret_cast<uint8_t*>(uintptr_t(kSrc));
        auto* dst = reinterpret_cast<uint8_t*>(uintptr_t(kDst));
        // i * 7 alone repeats every 256 bytes. The i >> 9 term adds 1 for each further 512 bytes
        // (src[0] is 0, src[512] is 1), so data copied from 512 bytes too far on fails the
        // compare.
        for (uint32_t i = 0; i < kLen; ++i) src[i] = uint8_t(i * 7 + (i >> 9));
        memset(dst, 0, kLen);
        MSP_APPCBPARAM_TYPE cb{nullptr, on_event};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.SDMA", MSP_PROFILE_DEFAULT, &cb), MSP_ERROR_NONE);
        const Dma4_ChannelConfig c8 = config(1);
        MSP_SDMA_OPEN_TYPE o{24, {}, &c8};
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &o));
        // Recording has to be on before the start, since the frame registers for the first block
        // are written by then.
        model().record_writes(true);
        // At 100 ns per byte the first block of 3 * 65535 = 196605 bytes takes 19.7 ms. One 10 ms
        // tick covers about 100000 bytes, the middle of the range that midway is checked against.
        model().set_ns_per_byte(100);
        MSP_SDMA_TRANSFER_TYPE t{kSrc, kDst, kLen};
        r.push_back(MSP_control(h, MSP_SDMA_CTRL_START, &t));
        // One tick (10 ms) into the first block (19.7 ms) the counters have moved.
        Thalos_TaskSleep(1);
        midway = Dma4_getChannelTransferProgressXavo4(24);
        callsMidway = g_done.calls;
        r.push_back(wait_done(1));
        for (const auto& w : model().write_log()) {
            if (w.off == sim::SdmaModel::channel_of(24) + 0x14) cen.push_back(w.value);
            if (w.off == sim::SdmaModel::channel_of(24) + 0x18) cfn.push_back(w.value);
        }
        r.push_back(memcmp(src, dst, kLen) == 0);
        // Five more ticks give a wrongly repeated callback time to arrive before the calls are
        // counted.
        Thalos_TaskSleep(5);
        r.push_back(uint32_t(g_done.calls));
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(h)->close(h));
        r.push_back(MSP_deInit(h));
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 1, 1, 1, 0, 0})) << b.console();
    // Elements per frame and frames per block, in write order: 65535 * 3 + 3395 * 1 = 200000.
    EXPECT_EQ(cen, (std::vector<uint32_t>{65535, 3395}));
    EXPECT_EQ(cfn, (std::vector<uint32_t>{3, 1}));
    EXPECT_GT(midway, 90000u);
    EXPECT_LT(midway, 110000u);
    EXPECT_EQ(callsMidway, 0);
    EXPECT_EQ(g_done.status & 0x20, 0x20u);
    EXPECT_EQ(g_done.channel, 24u);
    // The progress was read from the core and not through the handle, so the one control command
    // is the sole event between open and close.
    EXPECT_EQ(g_events, (std::vector<int>{MSP_OPEN_EVENT, MSP_CTRLCMD_EVENT, MSP_CLOSE_EVENT}));
    EXPECT_EQ(model().transfers(), 2u);
    // Channel 24 is requested as resource 25. Init registers, open gets and acquires, close
    // releases and frees in that order, and deInit deregisters; the transfer itself adds no call.
    EXPECT_EQ(rm_double::rm.calls, (std::vector<std::string>{"register 24", "get 29 25", "acquire 29 25",
                                                             "release 29 25", "free 29 25", "deregister"}));
}

TEST_F(Sdma, ProviderFrameAndFailures) {
    std::vector<uint32_t> r;
    int handlesAfterBadOpen = -1, acquiredAfterBadOpen = -1;
    uint32_t dstWord = 0;
    b.run([&] {
        MSP_HANDLE h = nullptr, h2 = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.SDMA", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        ASSERT_EQ(MSP_init(&h2, "MSP.SDMA", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        EXPECT_EQ(c->nRegistryIndex, 1u);
        const Dma4_ChannelConfig c32 = config(4);
        r.push_back(c->close(h));                                   // never opened: 2
        MSP_SDMA_OPEN_TYPE bad{3, {}, &c32};                        // not this core's: programming fails
        r.push_back(c->open(h, &bad));
        // Read at once, because the later successful open and close would hide a resource leaked
        // here.
        handlesAfterBadOpen = rm_double::rm.handles;
        acquiredAfterBadOpen = rm_double::rm.acquired;
        MSP_SDMA_OPEN_TYPE far{32, {}, &c32};
        r.push_back(c->open(h, &far));                              // 513
        r.push_back(MSP_control(h, MSP_SDMA_CTRL_START, &far));     // channel 32 stored: 513
        // Each refusal set on the double acts on one call: the next open gets as far as the
        // acquire and fails there with 2049, and the one after that succeeds without any reset.
        rm_double::rm.refuseGet = 1;
        MSP_SDMA_OPEN_TYPE o{30, {}, &c32};
        r.push_back(c->open(h, &o));                                // 770
        rm_double::rm.refuseAcquire = 23;
        r.push_back(c->open(h, &o));                                // 2049
        r.push_back(c->open(h, &o));
        r.push_back(c->open(h, &o));                                // already open: 2
        // The handle is open at this point, yet the answer is 514 and not 2, so the null check
        // comes before the already-open check.
        r.push_back(c->open(h, nullptr));
        r.push_back(MSP_control(h, MSP_SDMA_CTRL_START, nullptr));
        uint32_t any = 0;
        r.push_back(MSP_query(h, MSP_SDMA_QUERY_PROGRESS, &any));   // idle: 8, so 2
        MSP_SDMA_TRANSFER_TYPE odd{kSrc, kDst, 6};
        r.push_back(MSP_control(h, MSP_SDMA_CTRL_START, &odd));     // 32-bit elements: 2
        // An address the board cannot resolve: error status, nothing moved.
        *reinterpret_cast<volatile uint32_t*>(uintptr_t(kDst)) = 0x5A5A5A5A;
        // Address 0x10 is nonzero and aligned, and 8 bytes are two whole elements, so the setup
        // checks pass and the start returns 0. The failure shows only in the callback's status.
        MSP_SDMA_TRANSFER_TYPE lost{0x10, kDst, 8};
        r.push_back(MSP_control(h, MSP_SDMA_CTRL_START, &lost));
        r.push_back(wait_done(1));
        dstWord = *reinterpret_cast<volatile uint32_t*>(uintptr_t(kDst));
        // The mask keeps the error bit 0x100 and the completion bit 0x20. A result of exactly
        // 0x100 means the error was reported without a completion.
        r.push_back(g_done.status & 0x120);
        r.push_back(MSP_control(h, MSP_SDMA_CTRL_RELEASE, &lost));
        r.push_back(MSP_config(h, MSP_SDMA_CONFIG_CLEAR, &any));
        // The close succeeds even though the channel's configuration was cleared just before.
        r.push_back(c->close(h));
        r.push_back(c->close(h));                                   // 2
        r.push_back(MSP_deInit(h));
        r.push_back(MSP_deInit(h2));
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{2, 2, 513, 513, 770, 2049, 0, 2, 514, 514, 2, 2, 0, 1, 0x100, 0, 0, 0, 2,
                                        0, 0}))
        << b.console();
    EXPECT_EQ(handlesAfterBadOpen, 0) << "a failed open keeps no resource";
    EXPECT_EQ(acquiredAfterBadOpen, 0);
    EXPECT_EQ(dstWord, 0x5A5A5A5Au);
    EXPECT_EQ(rm_double::rm.handles, 0);
    EXPECT_EQ(rm_double::rm.acquired, 0);
    EXPECT_EQ(rm_double::rm.clients, 0);
    EXPECT_NE(b.console().find("SDMA channel acquire failed"), std::string::npos);
}

// The core is set up by the first handle's init and again only after the
// last handle's deInit: a handle made and unmade while another one's
// transfer runs leaves that transfer alone.
TEST_F(Sdma, CoreSetUpOnceWhileHandlesLive) {
    constexpr uint32_t kLen = 200000;
    std::vector<uint32_t> r;
    int callsWhileOthers = -1;
    uint32_t setupsWhileA = 0, setupsAfter = 0;
    // Counts the writes of this value to offset 0x10 as core setups. The log is never emptied, so
    // the result is a running total: 1 during A's transfer, 2 after the second setup.
    auto core_setups = [&] {
        uint32_t n = 0;
        for (const auto& w : model().write_log()) n += w.off == 0x10 && w.value == 0xFF000000u;
        return n;
    };
    b.run([&] {
        auto* src = reinterpret_cast<uint8_t*>(uintptr_t(kSrc));
        auto* dst = reinterpret_cast<uint8_t*>(uintptr_t(kDst));
        for (uint32_t i = 0; i < kLen; ++i) src[i] = uint8_t(i * 11 + (i >> 8));
        memset(dst, 0, kLen);
        // Recording starts before the first init, or A's own setup would be missing from the
        // count.
        model().record_writes(true);
        MSP_HANDLE a = nullptr, hb = nullptr, hc = nullptr;
        ASSERT_EQ(MSP_init(&a, "MSP.SDMA", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        const Dma4_ChannelConfig c8 = config(1);
        MSP_SDMA_OPEN_TYPE oa{24, {}, &c8};
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(a)->open(a, &oa));
        model().set_ns_per_byte(100);
        MSP_SDMA_TRANSFER_TYPE t{kSrc, kDst, kLen};
        r.push_back(MSP_control(a, MSP_SDMA_CTRL_START, &t));
        // B comes and goes, C comes, while A's 20 ms transfer runs.
        Thalos_TaskSleep(1);
        const Dma4_ChannelConfig c32 = config(4);
        ASSERT_EQ(MSP_init(&hb, "MSP.SDMA", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        MSP_SDMA_OPEN_TYPE ob{25, {}, &c32};
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(hb)->open(hb, &ob));
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(hb)->close(hb));
        r.push_back(MSP_deInit(hb));
        // C follows B's deInit on purpose. If that deInit were taken for the last one, this init
        // would set the core up again under A's running transfer.
        ASSERT_EQ(MSP_init(&hc, "MSP.SDMA", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        // Taken before any further wait: 0 proves that B and C came and went inside A's transfer
        // and not after it.
        callsWhileOthers = g_done.calls;
        r.push_back(wait_done(1));
        Thalos_TaskSleep(5);
        r.push_back(uint32_t(g_done.calls));
        r.push_back(memcmp(src, dst, kLen) == 0);
        setupsWhileA = core_setups();
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(a)->close(a));
        r.push_back(MSP_deInit(a));
        r.push_back(MSP_deInit(hc));
        // The last one gone: the next init sets the core up, once.
        MSP_HANDLE d = nullptr, e = nullptr;
        ASSERT_EQ(MSP_init(&d, "MSP.SDMA", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        // Only D's init may add a setup; E finds a live handle, so the total ends at 2 and not 3.
        ASSERT_EQ(MSP_init(&e, "MSP.SDMA", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        setupsAfter = core_setups();
        r.push_back(MSP_deInit(d));
        r.push_back(MSP_deInit(e));
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0})) << b.console();
    EXPECT_EQ(callsWhileOthers, 0) << "A's transfer was still running";
    EXPECT_EQ(setupsWhileA, 1u) << "B and C did not set the core up again";
    EXPECT_EQ(setupsAfter, 2u);
    // B's configuration names the same callback, so the channel number is what ties the single
    // call to A.
    EXPECT_EQ(g_done.channel, 24u);
}

}  // namespace
