// The gates and heaps across processors: AppM3, SysM3 and the host, each
// with its own image (its own copy of every module), meeting only in shared
// memory. The host's processor creates the default gate, a Peterson gate
// and two heaps at start-up; two host threads, two tasks on each M3 and
// the M3s' heap work then run at once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "mp_control.h"

using namespace ipcmp;

namespace {

uint32_t w(uint32_t index) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(uintptr_t(kControl + 4 * index)), 4);
    return v;
}
uint32_t u32(uint32_t a) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(uintptr_t(a)), 4);
    return v;
}
// A shared-region pointer of region 0 or 1, as a firmware address.
uint32_t addr_of(uint32_t sp) { return ((sp >> 30) ? 0xA0054000u : 0xA0000000u) + (sp & 0x3FFFFFFFu); }

struct BoardRun {
    std::unique_ptr<sim::Board> board;
    bool finished = false;
    std::string why;
};
BoardRun* g_run;

bool any_halted(sim::Board& b) {
    for (int p : {sim::kProcAppM3, sim::kProcSysM3, sim::kProcMpu})
        if (b.status(p).halted) return true;
    return false;
}

}  // namespace

class CrossProcessor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_run = new BoardRun;
        g_run->board = std::make_unique<sim::Board>();
        sim::Board& b = *g_run->board;
        std::string err;
        const char* images[] = {IPC_MP_IMAGE_APPM3, IPC_MP_IMAGE_SYSM3, IPC_MP_IMAGE_MPU};
        const int procs[] = {sim::kProcAppM3, sim::kProcSysM3, sim::kProcMpu};
        for (int i = 0; i < 3; ++i) {
            if (!b.load_image(procs[i], images[i], &err)) {
                g_run->why = err;
                return;
            }
        }
        void* h = dlopen(IPC_MP_IMAGE_MPU, RTLD_NOW | RTLD_LOCAL);
        auto work = reinterpret_cast<void (*)(int)>(dlsym(h, "ipc_mp_host_work"));
        if (!work) {
            g_run->why = "no ipc_mp_host_work";
            return;
        }
        sim::ActiveScope scope(b.clock());
        for (int p : procs) b.start_image(p);
        std::vector<std::unique_ptr<sim::BoardThread>> host;
        for (int t = 0; t < 2; ++t)
            host.push_back(std::make_unique<sim::BoardThread>(b.clock(), "host " + std::to_string(t), [work, t] { work(t); }));
        b.run_until([&] { return (w(kDone) == 2 && w(kHostDone) == 2) || w(kReady) == kFailed || any_halted(b); }, 60000 * sim::kNsPerMs);
        g_run->finished = w(kDone) == 2 && w(kHostDone) == 2;
        if (!g_run->finished) {
            g_run->why = "stuck or halted: " + b.clock().describe();
            for (int p : procs)
                g_run->why += " [" + std::string(sim::proc_name(p)) + " " + b.status(p).reason + "]";
            // Host threads still waiting end with the board's images.
            b.stop_images();
        }
        for (auto& t : host) t->join();
    }
    static void TearDownTestSuite() {
        delete g_run;
        g_run = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(g_run->finished) << g_run->why; }
};

// Six contexts on three processors (two host threads, two tasks on each
// M3), each incrementing one counter 150 times under the default gate,
// entered twice and with pauses inside: none of the 900 is lost.
TEST_F(CrossProcessor, DefaultGateExcludesThreeProcessors) {
    EXPECT_EQ(w(kAttach + 1), 100u) << "AppM3 opened the default gate";
    EXPECT_EQ(w(kAttach + 2), 100u) << "SysM3 opened the default gate";
    EXPECT_EQ(w(kCounter), 6u * kRounds);
}

// The host (creator) and AppM3 (opener) count under a Peterson gate;
// SysM3, a third processor, is refused while AppM3 holds the opener's
// place and admitted once AppM3 has closed it.
TEST_F(CrossProcessor, PetersonGateAdmitsTwoProcessors) {
    EXPECT_EQ(w(kPetersonOpen + 1), 100u);
    EXPECT_EQ(w(kPetersonCounter), 2u * kRounds);
    EXPECT_EQ(w(kPetersonOpen + 2), 99u) << "SysM3's open while AppM3 holds it: -1";
    EXPECT_NE(g_run->board->console(sim::kProcSysM3)
                  .find("E_gateRemotelyOpened: Gate already in use by two other processors: creator: 3, opener: 1"),
              std::string::npos);
    EXPECT_EQ(w(kPetersonReopen), 100u) << "SysM3's open after AppM3's close";
}

// Heaps the host created are opened by address on AppM3 and SysM3, which
// allocate and free at random at once: no block is given to both (tags
// stay intact), the statistics never contradict what a processor holds,
// and once everything is freed the variable-block heap is one free block
// again and the fixed-block heap holds all its blocks.
TEST_F(CrossProcessor, SharedHeapsUsedByTwoProcessors) {
    for (uint32_t p : {1u, 2u}) {
        EXPECT_EQ(w(kOpenHeaps + p), 100u) << "region heaps opened on " << p;
        EXPECT_EQ(w(kHeapOpen + p), 100u) << "test heaps opened on " << p;
        EXPECT_EQ(w(kBad + p), 0u) << "overlaps or bad statistics on " << p;
    }
    EXPECT_GT(w(kFull + 1) + w(kFull + 2), 0u) << "the heaps should also run full";

    uint32_t hm = addr_of(w(kHeapMemPtr));
    uint32_t buf = addr_of(u32(hm + 4)), total = u32(hm + 12);
    EXPECT_EQ(total, kHeapMemSize);
    EXPECT_EQ(u32(hm + 8), u32(hm + 4)) << "the first free block is the buffer's start";
    EXPECT_EQ(u32(buf), 0xFFFFFFFFu) << "and the only one";
    EXPECT_EQ(u32(buf + 4), total);

    uint32_t hb = addr_of(w(kHeapBufPtr));
    uint32_t block0 = addr_of(u32(hb + 8)), size = u32(hb + 20), count = u32(hb + 28);
    EXPECT_EQ(count, kBufBlocks);
    uint32_t head = hb + 128 + 8;
    std::vector<bool> seen(count, false);
    uint32_t n = 0;
    for (uint32_t e = addr_of(u32(head)); e != head && n <= count; e = addr_of(u32(e)), ++n) {
        ASSERT_GE(e, block0);
        ASSERT_EQ((e - block0) % size, 0u);
        uint32_t i = (e - block0) / size;
        ASSERT_LT(i, count);
        EXPECT_FALSE(seen[i]) << "block " << i << " twice on the free list";
        seen[i] = true;
    }
    EXPECT_EQ(n, count);
}
