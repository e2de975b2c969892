// The host's message heaps are configured from board options; a bad value
// keeps the default and is reported.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fw_test.h"
#include "link_startup.h"

namespace {

using Options = std::map<std::string, std::string>;

// Stands in for the board's option source. Null means the option is not set, which leaves the
// default in place; the returned text belongs to the map, so the map must outlive its use.
const char* lookup(const char* name, void* arg) {
    auto* o = static_cast<Options*>(arg);
    auto it = o->find(name);
    return it == o->end() ? nullptr : it->second.c_str();
}

TEST(LinkConfig, DefaultsHoldTheLargestMessage) {
    Link_Config cfg;
    Link_Config_init(&cfg);
    for (const Link_HeapConfig& h : cfg.heaps) {
        EXPECT_GE(h.blockSize, 52u + 160u);  // a callback message
        EXPECT_GE(h.blockSize, 52u + 148u);  // a skeleton UseBuffer
        EXPECT_EQ(h.blockSize % 128, 0u);
        EXPECT_GT(h.numBlocks, 0u);
    }
    EXPECT_STREQ(cfg.heaps[0].name, "Heap0");
    EXPECT_STREQ(cfg.heaps[1].name, "Heap1");
}

TEST(LinkConfig, BoardOptionsOverrideAndBadValuesAreRefused) {
    fwtest::Board b;
    // Runs inside a board so that the messages about bad values reach the console checked at the
    // end.
    ASSERT_TRUE(b.run([] {
        // "0x10" is read as 16 and "0" is a valid region. "-3" fails on its sign and "12x" on the
        // character left after the number.
        Options o = {{"link.Heap0.blockSize", "384"}, {"link.Heap0.numBlocks", "0x10"},
                     {"link.Heap1.region", "0"},      {"link.Heap1.numBlocks", "-3"},
                     {"link.Heap1.blockSize", "12x"}};
        Link_Config cfg;
        Link_Config_init(&cfg);
        // The result is -1 although three of the five options are good, and those three must still
        // take effect.
        EXPECT_EQ(Link_Config_apply(&cfg, lookup, &o), -1);
        EXPECT_EQ(cfg.heaps[0].blockSize, 384u);
        EXPECT_EQ(cfg.heaps[0].numBlocks, 16u);
        EXPECT_EQ(cfg.heaps[0].regionId, Link_DEFAULT_HEAPREGION);
        EXPECT_EQ(cfg.heaps[1].regionId, 0);
        EXPECT_EQ(cfg.heaps[1].numBlocks, Link_DEFAULT_NUMBLOCKS);
        EXPECT_EQ(cfg.heaps[1].blockSize, Link_DEFAULT_BLOCKSIZE);
        // Regions go up to 1, so 2 is well formed but out of range.
        Options bad = {{"link.Heap0.region", "2"}};
        Link_Config_init(&cfg);
        EXPECT_EQ(Link_Config_apply(&cfg, lookup, &bad), -1);
        EXPECT_EQ(cfg.heaps[0].regionId, Link_DEFAULT_HEAPREGION);
        // With no options set nothing counts as bad, so the result is 0.
        Options none;
        EXPECT_EQ(Link_Config_apply(&cfg, lookup, &none), 0);
    }));
    EXPECT_NE(b.console().find("link: board option link.Heap1.numBlocks: bad value -3"), std::string::npos)
        << b.console();
}

}  // namespace
