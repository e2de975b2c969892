// Whether an address range lies in memory the host shares with the
// firmware, against the board's own map: the tiled window and the two
// shared regions of the region table, read back through SharedRegion.
#include <gtest/gtest.h>

#include "SharedRegion.h"
#include "fake_platform.h"
#include "host_shared.h"

namespace {

TEST(HostShared, RangesInsideAndAcrossTheEdges) {
    i2c_test::FwBoard b;
    std::vector<std::pair<std::string, bool>> got;
    b.run([&] {
        SharedRegion_Entry r0, r1;
        SharedRegion_copyEntry(0, &r0);
        SharedRegion_copyEntry(1, &r1);
        const uint32_t b0 = uint32_t(uintptr_t(r0.base)), b1 = uint32_t(uintptr_t(r1.base));
        auto at = [&](const char* what, uint32_t a, uint32_t n) { got.push_back({what, HostShared_Contains(a, n)}); };
        at("tiled start", 0x60000000u, 2944);
        at("tiled end", 0x80000000u - 2944, 2944);
        at("tiled past its end", 0x80000000u - 2943, 2944);
        at("below tiled", 0x5FFFFFFFu, 2);
        at("region 0 whole", b0, r0.len);
        at("region 0 one past", b0, r0.len + 1);
        at("region 1 last byte", b1 + r1.len - 1, 1);
        at("region 1 past", b1 + r1.len - 1, 2);
        at("a heap address", 0x84000000u, 16);
        at("wraps", 0xFFFFFF00u, 0x200);
        at("size 0 at region 0", b0, 0);
        at("the largest size", 0x60000000u, 0xFFFFFFFFu);
    });
    const std::vector<std::pair<std::string, bool>> want = {
        {"tiled start", true}, {"tiled end", true}, {"tiled past its end", false}, {"below tiled", false},
        {"region 0 whole", true}, {"region 0 one past", false}, {"region 1 last byte", true}, {"region 1 past", false},
        {"a heap address", false}, {"wraps", false}, {"size 0 at region 0", true}, {"the largest size", false}};
    EXPECT_EQ(got, want) << b.console();
}

}  // namespace
