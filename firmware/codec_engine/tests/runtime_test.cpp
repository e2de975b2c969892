// The codec engine's run-time set-up, exit list and settings.
#include <string>

#include "test_codecs.h"

namespace {

std::vector<std::string>& order() {
    static std::vector<std::string> o;
    return o;
}

TEST(CERuntime, InitTwiceRegistersEachExitOnceAndExitRunsInReverse) {
    tc::on_board([] {
        CERuntime_init();
        // Algorithm, Engine, Loader and Server exits.
        EXPECT_EQ(_Global_numExitFxns(), 4);
        CERuntime_init();
        EXPECT_EQ(_Global_numExitFxns(), 4);
        for (const char* name : {"vk.sdo.ce.Engine", "vk.sdo.ce.alg.Algorithm", "vk.sdo.ce.osal.Global",
                                 "vk.sdo.ce.osal.Memory", "vk.sdo.ce.osal.Loader", "vk.sdo.ce.ipc.Processor",
                                 "vk.sdo.ce.Server", "vk.sdo.ce.utils.mfi", "vk.sdo.ce.global.CESettings"})
            EXPECT_GE(Kbx_DiagsLookup(name), 0) << name;
        // RMAN is up: a manager registers.
        EXPECT_EQ(RMAN_register(&tc::TEST_RESMAN, nullptr), IRES_OK);

        // Exit functions run latest first.
        order().clear();
        Global_atexit([] { order().push_back("first"); });
        Global_atexit([] { order().push_back("second"); });
        Global_exit();
        EXPECT_EQ(order(), (std::vector<std::string>{"second", "first"}));
        EXPECT_EQ(_Global_numExitFxns(), 0);
        // RMAN went down with Algorithm_exit.
        EXPECT_EQ(RMAN_register(&tc::TEST_RESMAN, nullptr), IRES_ENOINIT);
        Global_exit();
        EXPECT_EQ(order().size(), 2u);

        // A new set-up brings the modules up again.
        CERuntime_init();
        EXPECT_EQ(RMAN_register(&tc::TEST_RESMAN, nullptr), IRES_OK);
        Engine_Error ec = -1;
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, &ec);
        EXPECT_NE(e, nullptr);
        Engine_close(e);
        CERuntime_exit();
    });
}

TEST(CERuntime, ExitListWithoutMemoryAndSettingsNameLimit) {
    tc::on_board([] {
        CERuntime_init();
        int32_t n = _Global_numExitFxns();
        _Memory_failNextAllocs(1);
        EXPECT_FALSE(Global_atexit([] {}));
        EXPECT_EQ(_Global_numExitFxns(), n);

        for (size_t len : {128u, 129u}) {
            std::string name(len, 'c');
            Kbx_DiagsId id = Kbx_DiagsRegister(name.c_str(), 0);
            ASSERT_GE(id, 0);
            // A setting for the name switches every category on; the settings
            // module's own string then applies "+" alone and changes nothing,
            // and a 129-character name is not even applied.
            ASSERT_EQ(Kbx_DiagsSetMask((name + "+EX").c_str()), 0);
            CESettings_setDiags(name.c_str());
            EXPECT_EQ(Kbx_DiagsGetMask(id), KBX_DIAGS_ENTRY | KBX_DIAGS_EXIT) << len;
        }
        CERuntime_exit();
    });
}

// Global_exit is one of the firmware's exit hooks: exiting runs it.
TEST(CERuntime, FirmwareExitRunsGlobalExit) {
    tc::reset_all();
    fwtest::Board b;
    static bool ran;
    ran = false;
    b.run([] {
        CERuntime_init();
        Global_atexit([] { ran = true; });
        Kbx_Exit(0);
    });
    EXPECT_TRUE(b.status().halted);
    EXPECT_EQ(b.status().reason, "exit");
    EXPECT_TRUE(ran);
}

// A lock the kernel cannot make stops the firmware with the lock's text.
TEST(CERuntime, EngineLockFailuresAbort) {
    const char* texts[] = {
        "Assertion failed, (serverLock != 0), file Engine, line 1958\n",
        "Assertion failed, (traceLock != 0), file Engine, line 1962\n",
        "Assertion failed, (engineLock != 0), file Engine, line 1966\n",
    };
    for (int which = 0; which < 3; which++) {
        tc::reset_all();
        static int failing;
        failing = which;
        _Engine_createLockHook = [](int i) -> void* {
            return i == failing ? nullptr : Thalos_GateCreate(Thalos_Gate_MUTEXPRI, 0);
        };
        fwtest::Board b;
        EXPECT_FALSE(b.run([] { CERuntime_init(); }));
        EXPECT_EQ(b.status().reason, std::string(texts[which])) << which;
        _Engine_createLockHook = nullptr;
    }
}

} // namespace
