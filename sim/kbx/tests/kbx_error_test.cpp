// Named assertions, error blocks, start-up functions, exit and abort.
#include "fake_port.h"

#include <string>

using kbx_test::KbxTest;
using kbx_test::proc;

namespace {

// Ids 0 to 3 pass and 4 is the first to halt. As the parameter is unsigned, a negative argument
// would arrive as a large value and fail too.
int id_check(unsigned id) {
    KBX_ASSERT(id < 4, "A_invalidMultiProcId", "Invalid MultiProc id");
    return static_cast<int>(id);
}

// Start-up functions of this image, registered statically in this order.
void startup_first() { proc().console += "[first]"; }
void startup_second() { proc().console += "[second]"; }
KBX_STARTUP_FN(startup_first);
KBX_STARTUP_FN(startup_second);

void hook_a(int status) { Kbx_SystemPrintf("hook a %d\n", status); }
void hook_b(int status) { Kbx_SystemPrintf("hook b %d\n", status); }

}  // namespace

TEST_F(KbxTest, FailedAssertionHaltsWithItsNameAndText) {
    EXPECT_EQ(id_check(3), 3);
    EXPECT_EQ(main_.console, "");

    EXPECT_HALT(id_check(4), KBX_HALT_ASSERT, "A_invalidMultiProcId: Invalid MultiProc id");
    // The line begins with the source file and line number of the assertion, so only its tail is
    // compared.
    EXPECT_NE(main_.console.find("assertion failure: A_invalidMultiProcId: Invalid MultiProc id\n"),
              std::string::npos) << main_.console;

    int evaluated = 0;
    // The side effect in the condition shows that the macro evaluates it exactly once. With a null
    // text the reason is the bare name, without the ": " separator.
    EXPECT_HALT(KBX_ASSERT(++evaluated == 0, "A_internal", nullptr), KBX_HALT_ASSERT, "A_internal");
    EXPECT_EQ(evaluated, 1);
}

TEST_F(KbxTest, ErrorRaisedIntoABlockIsRecordedNotPrinted) {
    Kbx_ErrorBlock eb;
    // The block is an uninitialised local, so it must be cleared before the first check reads its
    // raised flag.
    Kbx_ErrorInit(&eb);
    EXPECT_FALSE(Kbx_ErrorCheck(&eb));
    EXPECT_STREQ(Kbx_ErrorGetMsg(&eb), "");
    EXPECT_EQ(Kbx_ErrorGetId(&eb), nullptr);

    const char* fmt = "E_sizeTooLarge: Requested alloc size of 0x%x is greater than 0x%x";
    Kbx_ErrorRaise(&eb, fmt, 0x200u, 0x100u);
    EXPECT_TRUE(Kbx_ErrorCheck(&eb));
    EXPECT_STREQ(Kbx_ErrorGetMsg(&eb), "E_sizeTooLarge: Requested alloc size of 0x200 is greater than 0x100");
    // The id is the format pointer itself, not a copy of the text, so this compares addresses and
    // the format must outlive the block.
    EXPECT_EQ(Kbx_ErrorGetId(&eb), fmt);
    EXPECT_TRUE(Kbx_ErrorIs(&eb, "E_sizeTooLarge"));
    // A name matches only when a colon or the end of the message follows it; here "E_size" is
    // followed by "T".
    EXPECT_FALSE(Kbx_ErrorIs(&eb, "E_size"));
    EXPECT_FALSE(Kbx_ErrorIs(&eb, "E_alignTooLarge"));
    EXPECT_EQ(main_.console, "");

    // The generic error: a plain text.
    Kbx_ErrorRaise(&eb, "%s", "MemMgr startup failure");
    EXPECT_STREQ(Kbx_ErrorGetMsg(&eb), "MemMgr startup failure");
    EXPECT_TRUE(Kbx_ErrorIs(&eb, "MemMgr startup failure"));

    // A text longer than the block is cut, terminated.
    std::string longText(400, 'x');
    // The full text has 408 chars, 8 for the prefix and 400 for the x's. Raising into a block
    // already in use simply overwrites the earlier error.
    Kbx_ErrorRaise(&eb, "E_long: %s", longText.c_str());
    EXPECT_EQ(std::string(Kbx_ErrorGetMsg(&eb)), ("E_long: " + longText).substr(0, KBX_ERROR_MSG_SIZE - 1));

    Kbx_ErrorInit(&eb);
    EXPECT_FALSE(Kbx_ErrorCheck(&eb));
    EXPECT_FALSE(Kbx_ErrorCheck(nullptr));
}

TEST_F(KbxTest, ErrorRaisedWithoutABlockHalts) {
    EXPECT_HALT(Kbx_ErrorRaise(nullptr, "E_versionMismatch: IPC Module version mismatch: creator: %d, opener: %d", 2, 1),
                KBX_HALT_ERROR, "E_versionMismatch: IPC Module version mismatch: creator: 2, opener: 1");
    EXPECT_EQ(main_.console, "unhandled error: E_versionMismatch: IPC Module version mismatch: creator: 2, opener: 1\n");
}

TEST_F(KbxTest, ExitRunsHooksInReverseOrderThenHalts) {
    ASSERT_EQ(Kbx_AtExit(hook_a), 0);
    ASSERT_EQ(Kbx_AtExit(hook_b), 0);
    EXPECT_EQ(Kbx_AtExit(nullptr), -1);
    EXPECT_HALT(Kbx_Exit(1), 1, "exit");
    // Hooks are taken from the back of the list, so hook_b, added last, runs first. Both receive
    // the status given to Kbx_Exit.
    EXPECT_EQ(main_.console, "hook b 1\nhook a 1\n");
    EXPECT_EQ(Kbx_ExitStatus(), 1);

    // Hooks belong to the processor that registered them.
    kbx_test::FakeProc other;
    kbx_test::use_proc(&other);
    EXPECT_HALT(Kbx_Exit(0), 0, "exit");
    EXPECT_EQ(other.console, "");
    Kbx_StateRelease(&other.slot);
    kbx_test::use_proc(&main_);
}

TEST_F(KbxTest, AbortHaltsWithoutRunningExitHooks) {
    Kbx_AtExit(hook_a);
    // The text goes out through "%s" with nothing added, and console and halt reason both keep its
    // newline. Output from hook_a would break the exact console comparison.
    EXPECT_HALT(Kbx_Abort("Invalid Core ID \n"), KBX_HALT_ABORT, "Invalid Core ID \n");
    EXPECT_EQ(main_.console, "Invalid Core ID \n");
    EXPECT_HALT(Kbx_Abort(nullptr), KBX_HALT_ABORT, "abort");
}

TEST_F(KbxTest, StartupFunctionsRunInOrderOncePerProcessor) {
    Kbx_RunStartupFns();
    // The done flag lives in the processor's state while the function table is shared by the
    // image. The second call here does nothing, but another processor runs the same functions
    // again.
    Kbx_RunStartupFns();
    EXPECT_EQ(main_.console, "[first][second]");

    kbx_test::FakeProc other;
    kbx_test::use_proc(&other);
    Kbx_RunStartupFns();
    EXPECT_EQ(other.console, "[first][second]");
    Kbx_StateRelease(&other.slot);
    // The local other is destroyed when the test body ends, so the current processor must not be
    // left pointing at it.
    kbx_test::use_proc(&main_);
}
