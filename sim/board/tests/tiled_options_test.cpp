// The tiled containers' sizes as board options: the values taken and
// refused, and a board made with them maps each view's container at its
// base with that size.
#include <gtest/gtest.h>

#include "board/board.h"

namespace sim {
namespace {

// The result is 1 for a value taken, -1 for a known option with a bad value and 0 for a name that
// is no tiled option. Both ends of the range are tried: 134217728 is exactly 128M and passes, 129M
// does not.
TEST(TiledOptions, ValuesTakenAndRefused) {
    struct Case {
        const char* name;
        const char* value;
        int result;
        // Read only when result is 1; the other rows fill view and bytes with zeros.
        int view;
        uint32_t bytes;
    } cases[] = {
        {"tiled.8bit", "32M", 1, kTiled8, 0x2000000},
        {"tiled.16bit", "0x100000", 1, kTiled16, 0x100000},
        {"tiled.32bit", "2048K", 1, kTiled32, 0x200000},
        {"tiled.page", "134217728", 1, kTiledPage, 0x8000000},
        {"tiled.8bit", "0", -1, 0, 0},
        {"tiled.8bit", "129M", -1, 0, 0},      // past its view
        {"tiled.16bit", "1536K", -1, 0, 0},    // not whole MB
        {"tiled.page", "-1M", -1, 0, 0},
        {"tiled.page", "8Mb", -1, 0, 0},
        {"tiled.32bit", "", -1, 0, 0},
        {"tiled.4bit", "1M", 0, 0, 0},         // no such option
        {"app.autostart", "0", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        TiledContainers t, before;
        std::string err;
        EXPECT_EQ(set_tiled_option(t, c.name, c.value, &err), c.result);
        if (c.result == 1) {
            EXPECT_EQ(t.bytes[c.view], c.bytes);
        } else {
            // A refused or unknown option must leave every view's size at its default, not just
            // the one named.
            for (int v = 0; v < kNumTiledViews; ++v) EXPECT_EQ(t.bytes[v], before.bytes[v]);
        }
        if (c.result < 0) { EXPECT_NE(err.find(c.name), std::string::npos); }
    }
}

TEST(TiledOptions, BoardMapsEachContainerAtItsViewBase) {
    Board::Options o;
    std::string err;
    ASSERT_EQ(set_tiled_option(o.tiled, "tiled.8bit", "2M", &err), 1);
    ASSERT_EQ(set_tiled_option(o.tiled, "tiled.page", "1M", &err), 1);
    Board b(o);
    // Indexed by view number, so the order must be 8-bit, 16-bit, 32-bit, page. The two middle
    // views were given no option and keep their defaults.
    const uint32_t bytes[] = {0x200000, TiledContainers{}.bytes[kTiled16], TiledContainers{}.bytes[kTiled32],
                              0x100000};
    for (int v = 0; v < kNumTiledViews; ++v) {
        SCOPED_TRACE(v);
        const uint32_t base = tiled_view_base(v);
        auto* first = static_cast<char*>(b.host_view(base));
        ASSERT_NE(first, nullptr);
        // The container is contiguous in host memory: for 2M, offset 0x1FFFFF lies that far past
        // the first byte, and offset 0x200000 is already unmapped.
        EXPECT_EQ(b.host_view(base + bytes[v] - 1), first + bytes[v] - 1);
        EXPECT_EQ(b.host_view(base + bytes[v]), nullptr);
    }
}

}  // namespace
}  // namespace sim
