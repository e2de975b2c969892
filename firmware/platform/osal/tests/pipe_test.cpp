// Pipes: capacity of mailbox and stash, front messages first and last in
// first out, sizes, time-outs and refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "osal_fixture.h"
#include "thalos.h"
#include "vkmm_osal.h"

using osal_test::count_of;
using osal_test::OsalBoard;
using osal_test::ticks;

namespace {

struct Msg {
    char text[20];
};
Msg msg(const char* t) {
    Msg m{};
    strncpy(m.text, t, sizeof m.text - 1);
    return m;
}
std::string read_one(void* pipe) {
    Msg m{};
    uint32_t actual = 0;
    VKMM_OSAL_STATUS st = VKMM_OSAL_ReadFromPipe(pipe, &m, sizeof m, &actual, 0);
    if (st != VKMM_OSAL_ERR_NONE) return "status " + std::to_string(st);
    return m.text;
}

} // namespace

// 500 bytes of 20-byte messages hold 25 in the stash: the 26th front write
// is refused and the pipe still holds 25, read back last first.
TEST(OsalPipe, FrontStashHoldsCapacityAndReadsLastFirst) {
    OsalBoard b;
    b.trace(1, VKMM_OSAL_TRACEGRP_SYSTEM);
    b.run([] {
        void* pipe = nullptr;
        ASSERT_EQ(VKMM_OSAL_CreatePipe(&pipe, 500, 20, 1), VKMM_OSAL_ERR_NONE);
        for (int i = 0; i < 25; ++i) {
            Msg m = msg(("f" + std::to_string(i)).c_str());
            ASSERT_EQ(VKMM_OSAL_WriteToFrontOfPipe(pipe, &m, sizeof m), VKMM_OSAL_ERR_NONE) << i;
        }
        Msg extra = msg("extra");
        EXPECT_EQ(VKMM_OSAL_WriteToFrontOfPipe(pipe, &extra, sizeof extra), VKMM_OSAL_ERR_PIPE_FULL);
        uint32_t count = 0;
        EXPECT_EQ(VKMM_OSAL_GetPipeReadyMessageCount(pipe, &count), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(count, 25u);
        for (int i = 24; i >= 0; --i) EXPECT_EQ(read_one(pipe), "f" + std::to_string(i));
        EXPECT_EQ(VKMM_OSAL_IsPipeReady(pipe), VKMM_OSAL_ERR_NOT_READY);
        EXPECT_EQ(VKMM_OSAL_DeletePipe(pipe), VKMM_OSAL_ERR_NONE);
    });
    EXPECT_EQ(count_of(b.console(), "]:Pipe is full!!\r\n"), 1);
}

// Front messages are read before the mailbox's, B before A; the mailbox
// keeps its order; a short write still moves a whole message.
TEST(OsalPipe, FrontMessagesComeBeforeTheMailbox) {
    OsalBoard b;
    b.run([] {
        void* pipe = nullptr;
        ASSERT_EQ(VKMM_OSAL_CreatePipe(&pipe, 100, 20, 1), VKMM_OSAL_ERR_NONE);
        Msg m1 = msg("m1"), m2 = msg("m2"), a = msg("A"), bb = msg("B");
        ASSERT_EQ(VKMM_OSAL_WriteToPipe(pipe, &m1, sizeof m1, 0), VKMM_OSAL_ERR_NONE);
        ASSERT_EQ(VKMM_OSAL_WriteToPipe(pipe, &m2, 3, 0), VKMM_OSAL_ERR_NONE);
        ASSERT_EQ(VKMM_OSAL_WriteToFrontOfPipe(pipe, &a, sizeof a), VKMM_OSAL_ERR_NONE);
        ASSERT_EQ(VKMM_OSAL_WriteToFrontOfPipe(pipe, &bb, sizeof bb), VKMM_OSAL_ERR_NONE);
        uint32_t count = 0;
        VKMM_OSAL_GetPipeReadyMessageCount(pipe, &count);
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(VKMM_OSAL_IsPipeReady(pipe), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(read_one(pipe), "B");
        EXPECT_EQ(read_one(pipe), "A");
        EXPECT_EQ(read_one(pipe), "m1");
        EXPECT_EQ(read_one(pipe), "m2");
        VKMM_OSAL_DeletePipe(pipe);
    });
}

// Reads need exactly the message size (the actual size is reported even
// then); an empty pipe with time-out 0 fails at once, with a time-out after
// its ticks; a full mailbox makes a write wait and fail the same way.
TEST(OsalPipe, SizesAndTimeouts) {
    OsalBoard b;
    b.trace(1, VKMM_OSAL_TRACEGRP_SYSTEM);
    b.run([] {
        void* pipe = nullptr;
        ASSERT_EQ(VKMM_OSAL_CreatePipe(&pipe, 40, 20, 1), VKMM_OSAL_ERR_NONE);
        Msg m{};
        uint32_t actual = 0;
        EXPECT_EQ(VKMM_OSAL_ReadFromPipe(pipe, &m, 19, &actual, 0), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(actual, 20u);
        uint32_t t0 = ticks();
        actual = 0;
        EXPECT_EQ(VKMM_OSAL_ReadFromPipe(pipe, &m, 20, &actual, 0), VKMM_OSAL_ERR_PIPE);
        EXPECT_EQ(actual, 20u);
        EXPECT_EQ(ticks(), t0);
        EXPECT_EQ(VKMM_OSAL_ReadFromPipe(pipe, &m, 20, &actual, 25), VKMM_OSAL_ERR_PIPE);
        EXPECT_EQ(ticks() - t0, 3u);

        EXPECT_EQ(VKMM_OSAL_WriteToPipe(pipe, &m, 21, 0), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(VKMM_OSAL_WriteToFrontOfPipe(pipe, &m, 21), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(VKMM_OSAL_WriteToPipe(pipe, &m, 20, 0), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_WriteToPipe(pipe, &m, 20, 0), VKMM_OSAL_ERR_NONE);
        t0 = ticks();
        EXPECT_EQ(VKMM_OSAL_WriteToPipe(pipe, &m, 20, 0), VKMM_OSAL_ERR_PIPE);
        EXPECT_EQ(VKMM_OSAL_WriteToPipe(pipe, &m, 20, 30), VKMM_OSAL_ERR_PIPE);
        EXPECT_EQ(ticks() - t0, 3u);
        EXPECT_EQ(VKMM_OSAL_ReadFromPipe(nullptr, &m, 20, &actual, 0), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(VKMM_OSAL_WriteToPipe(nullptr, &m, 20, 0), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(VKMM_OSAL_IsPipeReady(nullptr), VKMM_OSAL_ERR_PARAMETER);
        VKMM_OSAL_DeletePipe(pipe);
    });
    std::string out = b.console();
    EXPECT_EQ(count_of(out, "]: Read to Pipe failed!!!\r\n"), 2);
    EXPECT_EQ(count_of(out, "]: Write to Pipe failed!!!\r\n"), 2);
    EXPECT_EQ(count_of(out, "]:Bad parameter!!!\r\n"), 2);
}

// A pipe smaller than its message, a message size of 0 and variable-size
// messages are refused without leaving anything allocated; a deleted pipe
// gives back all it took.
TEST(OsalPipe, CreateRefusalsAndDeleteFreeEverything) {
    OsalBoard b;
    b.trace(1, VKMM_OSAL_TRACEGRP_SYSTEM);
    b.run([] {
        uint32_t blocks = VKMM_OSAL_GetMemCounter(), bytes = VKMM_OSAL_GetMemUsage();
        void* pipe = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(VKMM_OSAL_CreatePipe(&pipe, 19, 20, 1), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(VKMM_OSAL_CreatePipe(&pipe, 100, 0, 1), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(VKMM_OSAL_CreatePipe(&pipe, 100, 20, 0), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(pipe, reinterpret_cast<void*>(0x1234));
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        ASSERT_EQ(VKMM_OSAL_CreatePipe(&pipe, 100, 20, 1), VKMM_OSAL_ERR_NONE);
        EXPECT_GT(VKMM_OSAL_GetMemCounter(), blocks);
        EXPECT_EQ(VKMM_OSAL_DeletePipe(pipe), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), bytes);
        EXPECT_EQ(VKMM_OSAL_DeletePipe(nullptr), VKMM_OSAL_ERR_PARAMETER);
    });
    std::string out = b.console();
    EXPECT_EQ(count_of(out, "]:Bad parameter!!!\r\n"), 2);
    EXPECT_EQ(count_of(out, "]:Variable message size not supported!!!\r\n"), 1);
}
