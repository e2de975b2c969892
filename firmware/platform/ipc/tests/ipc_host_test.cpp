// The higher side of Ipc_attach, as the host runs it towards AppM3: it
// starts only once AppM3 has, finishes once AppM3 shows 2, and resolves the
// pointers AppM3 wrote into AppM3's pair record. A pointer that leads
// outside a region is refused (-1) before any service uses it.
#include <gtest/gtest.h>

#include <vector>

#include "Ipc.h"
#include "Ipc_internal.h"
#include "SharedRegion.h"
#include "fw_test.h"

namespace {

constexpr uint32_t kR0 = 0xA0000000u;
constexpr uint32_t kAppRec = kR0 + 0xA8;   // AppM3's record for the host
constexpr uint32_t kHostRec = kR0 + 0x194; // the host's record for AppM3
using fwtest::set_word;
using fwtest::word;

std::vector<void*> g_attached;
bool g_present = false;

const Ipc_PairService kNotify = {
    "fake notify", [](uint16_t) { return g_present; }, [](uint16_t) { return 0x200u; }, true,
    [](uint16_t, void* mem) -> int {
        g_attached.push_back(mem);
        g_present = true;
        return 0;
    }};

TEST(IpcHost, HigherSideFollowsTheLowerSideAndChecksItsPointers) {
    fwtest::Board b;
    ASSERT_TRUE(b.run(
        [] {
            _Ipc_ResetVector[Ipc_RESETVECTOR_READY] = 1;
            ASSERT_EQ(Ipc_start(), 0);
            Ipc_setPairService_P(Ipc_SERVICE_NOTIFY, &kNotify);
            Ipc_setPairService_P(Ipc_SERVICE_NSREMOTE, nullptr);   // the fake notify makes no real line
            Ipc_setPairService_P(Ipc_SERVICE_TRANSPORT, nullptr);
            // The owner cleared the reserved area: nobody has started.
            EXPECT_EQ(word(kAppRec), 0u);
            EXPECT_EQ(Ipc_attach(1), -1);
            EXPECT_EQ(word(kHostRec), 0u);

            set_word(kAppRec, 1);
            EXPECT_EQ(Ipc_attach(1), -1);
            EXPECT_EQ(word(kHostRec), 1u);
            EXPECT_EQ(word(kHostRec + 16), 0xFFFFFFFFu);

            // AppM3 finished with pointers that lead outside region 0.
            set_word(kAppRec, 2);
            for (uint32_t bad : {0x00053F00u,           // 0x200 bytes would pass the end
                                 0x00054000u,           // past the end
                                 (2u << 30) | 0x100u,   // region 2 does not exist
                                 0xFFFFFFFFu}) {        // none
                set_word(kAppRec + 4, bad);
                EXPECT_EQ(Ipc_attach(1), -1) << std::hex << bad;
                EXPECT_TRUE(g_attached.empty());
                EXPECT_EQ(word(kHostRec), 1u);
            }
            set_word(kAppRec + 4, 0x1000);
            EXPECT_EQ(Ipc_attach(1), 0);
            ASSERT_EQ(g_attached.size(), 1u);
            EXPECT_EQ(g_attached[0], reinterpret_cast<void*>(uintptr_t(kR0 + 0x1000)));
            EXPECT_EQ(word(kHostRec), 2u);
            EXPECT_TRUE(Ipc_isAttached(1));
            EXPECT_EQ(Ipc_attach(1), 1);
        },
        sim::kProcMpu))
        << b.status().reason << "\n" << b.console(sim::kProcMpu);
}

}  // namespace
