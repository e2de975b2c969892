// A fake kernel under the runtime: one simulated processor at a time, chosen
// by the test, whose console is a string and whose halt throws.
#pragma once
#include "kbx.h"

#include <string>

#include <gtest/gtest.h>

namespace kbx_test {

struct FakeProc {
    void* slot = nullptr;
    std::string console;
    int lockDepth = 0;
    int writesUnlocked = 0;  // console writes made without the system gate
};

// What the fake halt throws.
struct Halted {
    int status;
    std::string reason;
};

// The processor the calling test runs on.
void use_proc(FakeProc* p);
FakeProc& proc();

// Each test starts on a fresh processor; its runtime state is released after.
class KbxTest : public ::testing::Test {
protected:
    void SetUp() override { use_proc(&main_); }
    void TearDown() override {
        Kbx_StateRelease(&main_.slot);
        EXPECT_EQ(main_.lockDepth, 0) << "system gate left held";
    }
    FakeProc main_;
};

}  // namespace kbx_test

// Runs stmt, which must halt the processor, and gives what the halt got.
#define EXPECT_HALT(stmt, st, why)                                  \
    do {                                                           \
        bool halted_ = false;                                      \
        try {                                                      \
            stmt;                                                  \
        } catch (const ::kbx_test::Halted& h_) {                   \
            halted_ = true;                                        \
            EXPECT_EQ(h_.status, (st));                            \
            EXPECT_EQ(h_.reason, std::string(why));                \
        }                                                          \
        EXPECT_TRUE(halted_) << "did not halt: " #stmt;            \
    } while (0)
