// The ISP read rate a node computes from its pipeline request: the ISP's
// answer to query 7 gives the size it reads, the node's clock and the
// ratio of the previous computation give the load.
#include <gtest/gtest.h>

#include <cstring>

#include "iss_inc.h"

namespace {

// An ISP that answers query 7 with the size it reads, or refuses it.
struct ReadSize {
    uint32_t width, height;
    MSP_ERROR_TYPE answer;
    uint32_t queries;
};
ReadSize g_read;

MSP_ERROR_TYPE answer_query(MSP_HANDLE, uint32_t index, void* param) {
    if (index != 7) return MSP_ERROR_FAIL;
    ++g_read.queries;
    auto* r = static_cast<ISP_PIPE_REQUEST*>(param);
    r->inWidth = g_read.width;
    r->inHeight = g_read.height;
    return g_read.answer;
}

MSP_COMPONENT_TYPE isp() {
    MSP_COMPONENT_TYPE c;
    std::memset(&c, 0, sizeof c);
    MSP_setDoNothingOps(&c);
    c.query = answer_query;
    return c;
}

TEST(IssIncReadRate, LoadAgainstNineTenthsOfTheLimit) {
    struct Case {
        const char* what;
        uint32_t width, height, clockHz, ratio, limit;
        uint32_t want;
    } cases[] = {
        // (656 x 496) / 200 = 1626 us; 1000 x 1626 / 1000 = 1626 < 25650.
        {"VGA at 200 MHz, ratio 1000", 640, 480, 200000000, 1000, 28500, 63},
        // 1626 x 1000 / 500 = 3252: 1000 x 3252 / 25650.
        {"the same, ratio 500", 640, 480, 200000000, 500, 28500, 126},
        // (4016 x 3016) / 200 = 60561 us, far past the limit.
        {"a 12 Mpixel frame", 4000, 3000, 200000000, 10, 28500, 1000},
        // 150 x 171 = 25650 us at 1 MHz: exactly L is not below it.
        {"at nine tenths of the limit", 134, 155, 1000000, 1000, 28500, 1000},
        // 150 x 170 = 25500 us: 1000 x 25500 / 25650.
        {"just below", 134, 154, 1000000, 1000, 28500, 994},
        {"no previous ratio: 1000 / L", 640, 480, 200000000, 0, 1000, 1},
        {"no previous ratio, large limit", 640, 480, 200000000, 0, 28500, 0},
        {"no clock: 1000 / L", 640, 480, 0, 1000, 1000, 1},
        {"no limit", 640, 480, 200000000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_read = ReadSize{c.width, c.height, MSP_ERROR_NONE, 0};
        MSP_COMPONENT_TYPE h = isp();
        ISP_PIPE_REQUEST path;
        std::memset(&path, 0, sizeof path);
        path.inWidth = 1234;
        path.inHeight = 567;
        ISS_INC_READ_RATE state{c.clockHz, c.ratio};
        EXPECT_EQ(iss_inc_calc_read_rate(&h, &path, &state, c.limit), c.want);
        EXPECT_EQ(g_read.queries, 1u);
        EXPECT_EQ(state.nRatio, c.want);
        // The request's own size words come back.
        EXPECT_EQ(path.inWidth, 1234u);
        EXPECT_EQ(path.inHeight, 567u);
    }
}

// 1626 us of reading exactly at the limit: 1000 x 1626 / 63 = 25809 is
// past 25650, so the ratio the first call leaves makes the second full.
TEST(IssIncReadRate, EachResultIsTheNextRatio) {
    g_read = ReadSize{640, 480, MSP_ERROR_NONE, 0};
    MSP_COMPONENT_TYPE h = isp();
    ISP_PIPE_REQUEST path;
    std::memset(&path, 0, sizeof path);
    ISS_INC_READ_RATE state{200000000, 1000};
    EXPECT_EQ(iss_inc_calc_read_rate(&h, &path, &state, 28500), 63u);
    EXPECT_EQ(iss_inc_calc_read_rate(&h, &path, &state, 28500), 1000u);
    EXPECT_EQ(state.nRatio, 1000u);
}

TEST(IssIncReadRate, ARefusedQueryOrAMissingArgumentGivesFullRateAndChangesNothing) {
    g_read = ReadSize{640, 480, MSP_ERROR_FAIL, 0};
    MSP_COMPONENT_TYPE h = isp();
    ISP_PIPE_REQUEST path;
    std::memset(&path, 0, sizeof path);
    path.inWidth = 320;
    path.inHeight = 240;
    ISS_INC_READ_RATE state{200000000, 77};
    EXPECT_EQ(iss_inc_calc_read_rate(&h, &path, &state, 28500), 1000u);
    EXPECT_EQ(state.nRatio, 77u);
    EXPECT_EQ(path.inWidth, 320u);
    EXPECT_EQ(path.inHeight, 240u);
    EXPECT_EQ(iss_inc_calc_read_rate(nullptr, &path, &state, 28500), 1000u);
    EXPECT_EQ(iss_inc_calc_read_rate(&h, nullptr, &state, 28500), 1000u);
    EXPECT_EQ(iss_inc_calc_read_rate(&h, &path, nullptr, 28500), 1000u);
    EXPECT_EQ(state.nRatio, 77u);
}

}  // namespace
