// The platform start-up and shut-down and the application task, with the
// steps of other modules answered by stand-ins that show their calls.
#include <gtest/gtest.h>

#include "base_image.h"
#include "board_fixture.h"
#include "fakes.h"
#include "kbx.h"
#include "thalos.h"
#include "vkmm_osal.h"

using base_image_test::AppBoard;
using base_image_test::first_missing_in_order;
using base_image_test::osal_count;

namespace {

// Also starts each test from an uninitialised layer (the layer keeps its
// state for the whole test program).
void trace_on(int16_t level, uint32_t group) {
    VKMM_OSAL_DeInit();
    VKMM_OSAL_TraceSetHostLevel(level);
    VKMM_OSAL_SetTraceGroup(group);
}

const char kSrc[] = " src/mmsw_platform:[";

} // namespace

// The whole road in order at trace level 4: OSAL, I2C mutex, registries,
// menu and banner, the attach to the host (retried until it answers) before
// the system core, the tiled-memory client, the remote-call module and the
// resource manager.
TEST(PlatformInit, RunsTheStepsInOrder) {
    AppBoard b;
    fakes::answers = {};
    fakes::answers.attachFailures[3] = 3;
    fakes::answers.attachFailures[2] = 1;
    int32_t result = -99;
    b.run([&] {
        trace_on(4, VKMM_OSAL_TRACEGRP_SYSTEM);
        // The kernel's load module (registered by the kernel, or here) loses
        // only its user-4 events.
        Kbx_DiagsId load = Kbx_DiagsRegister("vk.thalos.utils.Load", KBX_DIAGS_ALL);
        uint32_t before = Kbx_DiagsGetMask(load);
        EXPECT_TRUE(before & KBX_DIAGS_USER(4));
        result = mmsw_platform_init();
        EXPECT_EQ(Kbx_DiagsGetMask(load), before & ~KBX_DIAGS_USER(4));
        ASSERT_NE(pI2C_mutex, nullptr);
        EXPECT_EQ(VKMM_OSAL_ObtainMutex(*pI2C_mutex, VKMM_OSAL_SUSPEND), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_ReleaseMutex(*pI2C_mutex), VKMM_OSAL_ERR_NONE);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ipcSetupDone, 1u);
    std::string out = b.console();
    EXPECT_EQ(first_missing_in_order(
                  out, {"Sample STM print - no varables\n", "<ShmemRegistry_Init>\n", "<FrameQRegistry_Init>\n",
                        "[INF=", kSrc, "]:\nEnter Choice\n\r\n",
                        "[INF=", "]:0 - BYPASS IPC SETUP (FOR STANDALONE TESTING)\n\r\n",
                        "[INF=", "]:1 - MPU-APPM3 (WITH PARQET BUFFERS) \n\r\n",
                        "[MNU=", "]:Corvan Image  xxxxxxxxxxxx (Compile Time: ",
                        ")xxxxxxxxxxxx \r\n", "[TRC=", "]:MPU - APP3\r\n", "[TRC=", "]:Setting up Ipc and MemMgr\r\n",
                        "<Ipc_start>\n", "]:APPM3: IPC attaching to MPU, hostId = 3\r\n", "<Ipc_attach 3>\n",
                        "<Ipc_attach 3>\n", "<Ipc_attach 3>\n", "<Ipc_attach 3>\n",
                        "]:APPM3: IPC attaching to SysM3, sysProcId = 2\r\n", "<Ipc_attach 2>\n", "<Ipc_attach 2>\n",
                        "]:Calling MemMgr_init\r\n", "<MemMgr_init>\n", "<RPC_ModInit>\n",
                        "]:Completed IPC setup and Server Bringup\r\n", "<RM_Init>\n"}),
              "")
        << out;
    EXPECT_EQ(osal_count(out, "<Ipc_attach 3>"), 4);
    EXPECT_EQ(osal_count(out, "<Ipc_attach 2>"), 2);
    EXPECT_EQ(out.find("Depreciated"), std::string::npos);
}

// A failed Ipc_start prints its line with the status and ends the start-up
// there, with the host-attached mode already taken.
TEST(PlatformInit, IpcStartFailureStopsTheRoad) {
    AppBoard b;
    fakes::answers = {};
    fakes::answers.ipcStart = -1;
    int32_t result = 0;
    b.run([&] {
        trace_on(4, VKMM_OSAL_TRACEGRP_SYSTEM);
        result = mmsw_platform_init();
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ipcSetupDone, 1u);
    std::string out = b.console();
    EXPECT_EQ(first_missing_in_order(out, {"<Ipc_start>\n", "[ERR=", kSrc, "]:Ipc_start failed!! status = -1\n\r\n"}), "");
    for (const char* absent : {"<Ipc_attach", "IPC attaching", "<MemMgr_init>", "<RPC_ModInit>", "<RM_Init>", "Completed"})
        EXPECT_EQ(out.find(absent), std::string::npos) << absent;
}

// Failures of the registries and the resource manager are printed (in the
// deprecated error form, from level 1) and the road goes on.
TEST(PlatformInit, RegistryAndResourceManagerFailuresArePassedOver) {
    AppBoard b;
    fakes::answers = {};
    fakes::answers.shmemInit = 0x80001001;
    fakes::answers.frameqInit = 0x80001001;
    fakes::answers.rmInit = 7;
    b.run([&] {
        trace_on(1, VKMM_OSAL_TRACEGRP_SYSTEM);
        EXPECT_EQ(mmsw_platform_init(), 0);
    });
    std::string out = b.console();
    EXPECT_EQ(first_missing_in_order(
                  out, {"<ShmemRegistry_Init>\n", "Depreciated API: ERROR: src/mmsw_platform:[", "]: Shmem Init failed! \r\n",
                        "<FrameQRegistry_Init>\n", "Depreciated API: ERROR: src/mmsw_platform:[", "]: FrameQ Init failed! \r\n",
                        "<Ipc_start>\n", "<RM_Init>\n", "Depreciated API: ERROR: src/mmsw_platform:[", "]: RM Init failed! \r\n"}),
              "")
        << out;
    // Level 1: no information or trace lines, but the banner.
    EXPECT_EQ(out.find("[INF="), std::string::npos);
    EXPECT_EQ(out.find("[TRC="), std::string::npos);
    EXPECT_NE(out.find("]:Corvan Image  xxxxxxxxxxxx"), std::string::npos);
}

// At level 0 only the banner passes; with the group mask at its default 0
// nothing is printed at any level.
TEST(PlatformInit, TraceGatesOfTheStartup) {
    {
        AppBoard b;
        fakes::answers = {};
        b.run([] {
            trace_on(0, VKMM_OSAL_TRACEGRP_SYSTEM);
            mmsw_platform_init();
        });
        std::string out = b.console();
        EXPECT_EQ(osal_count(out, "[MNU="), 4);  // three of the shared buffer, one banner
        EXPECT_EQ(osal_count(out, "]:Corvan Image  "), 1);
        EXPECT_EQ(out.find("[INF="), std::string::npos);
        EXPECT_EQ(out.find("[TRC="), std::string::npos);
    }
    {
        AppBoard b;
        fakes::answers = {};
        fakes::answers.ipcStart = -1;
        b.run([] {
            trace_on(4, 0);
            mmsw_platform_init();
        });
        std::string out = b.console();
        EXPECT_EQ(out.find("src/mmsw_platform"), std::string::npos) << out;
        EXPECT_EQ(out.find("[MNU="), std::string::npos);
    }
}

// The shut-down in order; the remote-call lines only in host-attached mode;
// a failed frame-queue de-init is reported after them; the I2C mutex and its
// cell are freed.
TEST(PlatformDeinit, StepsInOrder) {
    AppBoard b;
    fakes::answers = {};
    fakes::answers.frameqDeInit = 1;
    fakes::answers.rpcDeInit = 0x70008;
    uint32_t blocksBefore = 0, blocksAfter = 0;
    std::string first, second;
    b.run([&] {
        trace_on(4, VKMM_OSAL_TRACEGRP_SYSTEM);
        mmsw_platform_init();
        Kbx_SystemPrintf("<deinit>\n");
        blocksBefore = VKMM_OSAL_GetMemCounter();
        mmsw_platform_deinit();
        blocksAfter = VKMM_OSAL_GetMemCounter();
        EXPECT_EQ(pI2C_mutex, nullptr);
        Kbx_SystemPrintf("<again, standalone>\n");
        ipcSetupDone = 0;
        trace_on(4, VKMM_OSAL_TRACEGRP_SYSTEM);
        fakes::answers.frameqDeInit = 0;
        mmsw_platform_deinit();
    });
    EXPECT_EQ(blocksBefore - blocksAfter, 2u);
    std::string out = b.console();
    size_t split = out.find("<again, standalone>");
    ASSERT_NE(split, std::string::npos);
    first = out.substr(out.find("<deinit>"), split - out.find("<deinit>"));
    second = out.substr(split);
    EXPECT_EQ(first_missing_in_order(
                  first, {"<FrameQRegistry_DeInit>\n", "[INF=", "]:\n Deinitializing RPC service:\r\n", "<RPC_ModDeInit>\n",
                          "[ERR=", "]:\n Error calling RPC_ModDeInit\r\n", "[TRC=", "]:\nRPC shut down complete\r\n",
                          "]: FrameQ DeInit failed! \r\n", "<ShmemRegistry_DeInit>\n", "<RM_DeInit>\n"}),
              "")
        << first;
    EXPECT_EQ(first.find("Mutex Delete failed"), std::string::npos);
    EXPECT_EQ(second.find("RPC"), std::string::npos);
    // The mutex is gone already: its delete fails and is reported.
    EXPECT_EQ(first_missing_in_order(second, {"<FrameQRegistry_DeInit>\n", "<ShmemRegistry_DeInit>\n",
                                              "]:pI2C_mutex Mutex Delete failed! \r\n", "<RM_DeInit>\n"}),
              "")
        << second;
}

// The application task reaches the framework set-up and the wait even when
// the start-up stopped early; releasing testSem ends the processor with
// status 0 through the runtime exit.
TEST(AppTask, WaitsOnTestSemThenExits) {
    AppBoard b;
    fakes::answers = {};
    fakes::answers.ipcStart = -1;
    static bool exitHookRan;
    exitHookRan = false;
    b.run([] {
        trace_on(3, VKMM_OSAL_TRACEGRP_SYSTEM);
        Kbx_AtExit([](int status) { exitHookRan = status == 0; });
        testing_board::spawn(3, [] {
            while (!testSem) Thalos_TaskSleep(1);
            Thalos_TaskSleep(100);
            Kbx_SystemPrintf("<releasing>\n");
            VKMM_OSAL_ReleaseSemaphore(testSem);
        }, "releaser");
        AppTask_main(0, 0);
    });
    sim::ProcStatus st = b.h.board.status(sim::kProcAppM3);
    EXPECT_TRUE(st.halted);
    EXPECT_EQ(st.status, 0);
    EXPECT_EQ(st.reason, "exit");
    EXPECT_TRUE(exitHookRan);
    EXPECT_NE(testSemSys, nullptr);
    std::string out = b.console();
    EXPECT_EQ(first_missing_in_order(out, {"]:Ipc_start failed!! status = -1\n\r\n", "<BaseImage_MvxhdFrameworkInit>\n",
                                           "[INF=", " src/lnx_main:[", "]:\nRPOMX TEST CASE : APP\r\n", "[INF=",
                                           "]:\nGoing to sleep:pending on testSem: test run not using sem now - running "
                                           "loops wasting time\r\n",
                                           "<releasing>\n"}),
              "")
        << out;
    EXPECT_EQ(out.find("<RM_DeInit>"), std::string::npos);  // no shut-down on this road
}
