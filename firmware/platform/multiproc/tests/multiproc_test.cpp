// Processor identities: names to ids and back, the local id of the
// processor the code runs on, and the id precondition.
#include <gtest/gtest.h>

#include "MultiProc.h"
#include "fw_test.h"

namespace {

TEST(MultiProc, NamesAndIdsOnAppM3) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        struct Case { const char* name; uint16_t id; };
        const Case cases[] = {
            {"Halvo", 0}, {"AppM3", 1}, {"SysM3", 2}, {"MPU", 3},
            {nullptr, 1},                  // the local id
            {"mpu", MultiProc_INVALIDID},  // names are case-sensitive
            {"SysM3 ", MultiProc_INVALIDID}, {"AppM3 ", MultiProc_INVALIDID}, {"", MultiProc_INVALIDID},
        };
        for (const Case& c : cases) EXPECT_EQ(MultiProc_getId(c.name), c.id) << (c.name ? c.name : "(null)");
        for (uint16_t id = 0; id < 4; ++id) EXPECT_EQ(MultiProc_getId(MultiProc_getName(id)), id);
        EXPECT_EQ(MultiProc_getLocalId(), 1);
        EXPECT_EQ(MultiProc_getCount(), 4);
    }));
}

// The local id is the processor the code runs on.
TEST(MultiProc, LocalIdOfEachProcessor) {
    for (int proc : {sim::kProcSysM3, sim::kProcMpu}) {
        fwtest::Board b;
        ASSERT_TRUE(b.run(
            [proc] {
                EXPECT_EQ(MultiProc_getLocalId(), proc);
                EXPECT_EQ(MultiProc_getId(nullptr), proc);
            },
            proc));
    }
}

TEST(MultiProc, GetNameOfIdFourAsserts) {
    fwtest::Board b;
    EXPECT_FALSE(b.run([] { MultiProc_getName(4); }));
    EXPECT_EQ(b.status().reason, "A_invalidMultiProcId: Invalid MultiProc id");
}

}  // namespace
