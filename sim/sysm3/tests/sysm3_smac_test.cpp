// The SysM3 stand-in's request check: it runs only the routine it serves,
// with the record's object word, and answers anything else with 0.
#include <gtest/gtest.h>

#include "fw_test.h"
#include "sysm3_smac.h"

namespace {

// Set only by served(), so it shows both whether the routine ran and which object it was given.
void* g_seen = nullptr;
uint32_t served(void* object) {
    g_seen = object;
    return 0xC0FFEEu;
}
// Returns 99 rather than 0, so that running it by mistake would not look like a refusal.
uint32_t other(void*) { return 99; }

TEST(Sysm3Smac, OnlyTheServedRoutineRunsOfCases) {
    fwtest::Board b;
    std::string console;
    ASSERT_TRUE(b.run([] {
        int object = 0;
        struct Case {
            uint32_t routine;
            uint32_t want;
            bool runs;
        };
        const Case cases[] = {
            {uint32_t(uintptr_t(&served)), 0xC0FFEEu, true},
            {uint32_t(uintptr_t(&other)), 0, false},
            {0x12345678u, 0, false},
        };
        for (const Case& c : cases) {
            // Without this reset the second case would still see &object from the first and fail
            // its check for null.
            g_seen = nullptr;
            // Both addresses travel as 32-bit words, so rec and object must lie below 4 GiB for
            // the casts to keep them whole.
            uint32_t rec[2] = {c.routine, uint32_t(uintptr_t(&object))};
            EXPECT_EQ(sysm3::serve_request(uint32_t(uintptr_t(rec)), served), c.want) << c.routine;
            EXPECT_EQ(g_seen, c.runs ? static_cast<void*>(&object) : nullptr);
        }
        EXPECT_EQ(sysm3::serve_request(0, served), 0u);
        // The routine word is valid here, so the 0 can only come from the null `served`.
        uint32_t rec[2] = {uint32_t(uintptr_t(&served)), 0};
        EXPECT_EQ(sysm3::serve_request(uint32_t(uintptr_t(rec)), nullptr), 0u) << "nothing served yet";
    }));
    console = b.console();
    EXPECT_NE(console.find("event 7 names routine 0x12345678, not one served here; answered 0"), std::string::npos)
        << console;
    EXPECT_NE(console.find("event 7 without a request record, answered 0"), std::string::npos);
}

}  // namespace
