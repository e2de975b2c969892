// simd_check on a board: the platform keeps every thread's vector
// registers, so all four workers run their 999 checks clean.
#include "harness_board.h"

namespace {

using harness_test::count;
using harness_test::HarnessBoard;

TEST(SimdCheck, EveryWorkerKeepsItsRegistersAcrossSleeps) {
    HarnessBoard b;
    uint64_t t0 = b.now_ms();
    std::string out = b.run(u"simd_check.exe");
    EXPECT_EQ(b.exit_code, 0u);
    EXPECT_NE(out.find("Thread creation complete\r\n"), std::string::npos) << out;
    for (const char* pattern : {"Pattern:abcd1234", "Pattern:beaf3456", "Pattern:cafe5678", "Pattern:dead7890"})
        EXPECT_EQ(count(out, pattern), 1u) << pattern << out;
    for (int w = 0; w < 4; w++)
        EXPECT_EQ(count(out, " **** Exiting NEON Write Thread[" + std::to_string(w) + "] Count:1000\r\n"), 1u) << out;
    EXPECT_EQ(out.find("Mismatch"), std::string::npos) << out;
    size_t status = out.find(" TEST STATUS : PASSED \r\n");
    ASSERT_NE(status, std::string::npos) << out;
    EXPECT_GT(status, out.rfind("Exiting NEON Write Thread"));
    EXPECT_GE(b.now_ms() - t0, 9990u);
}

} // namespace
