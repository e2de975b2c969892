// A program of the sanitizer build with far more mapped than fits below
// qemu's first mapping still gets its new mappings where the runtime keeps
// shadow memory, and instrumented stores into them work.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

TEST(SanitizerAddressSpace, MappingsStayWhereTheShadowReaches) {
    // 1.25 GB held: more than the space under the program's libraries.
    const size_t block = size_t(64) << 20;
    std::vector<void*> held;
    for (int i = 0; i < 20; ++i) {
        void* m = mmap(nullptr, block, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(m, MAP_FAILED) << i;
        held.push_back(m);
    }
    const size_t n = size_t(1) << 20;
    auto* fresh = static_cast<uint8_t*>(mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(static_cast<void*>(fresh), MAP_FAILED);
    EXPECT_LT(uintptr_t(fresh), uintptr_t(0xC0000000u));
    memset(fresh, 0x5A, n);   // checked against the shadow of every byte
    EXPECT_EQ(fresh[n - 1], 0x5A);
    munmap(fresh, n);
    for (void* m : held) munmap(m, block);
}

// Once the space under the libraries is used up, qemu places the next
// mapping at the top of what is free, right under the held range. A large
// allocation there, freed and given back, must not trip the runtime's own
// range check on the mapping's end.
TEST(SanitizerAddressSpace, ALargeBlockAtTheTopOfTheCoveredRangeIsFreed) {
    const size_t n = size_t(16) << 20;
    std::vector<void*> blocks;
    bool at_top = false;
    while (!at_top) {
        ASSERT_LT(blocks.size(), 150u) << "no allocation reached the top of the range";
        void* p = malloc(n);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
        at_top = uintptr_t(p) >= 0xB0000000u;
    }
    EXPECT_LT(uintptr_t(blocks.back()) + n, uintptr_t(0xC0000000u));
    static_cast<volatile char*>(blocks.back())[n - 1] = 1;
    // Newest first, so that the freed top block leaves the quarantine and
    // is unmapped while the rest go in.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        free(*it);
    void* again = malloc(n);
    ASSERT_NE(again, nullptr);
    free(again);
}

}  // namespace
