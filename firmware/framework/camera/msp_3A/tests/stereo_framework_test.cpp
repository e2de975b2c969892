// The two-camera 3A provider on the real two-camera framework and the
// build's own plug-ins: it opens, runs frames that leave both cameras one
// exposure time with the darker camera's gain higher, and its close gives
// the OSAL heap back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fw_test.h"
#include "msp_3A.h"
#include "sys_config.h"
#include "thalos.h"

namespace {

struct Event {
    MSP_EVENT_TYPE ev;
};

MSP_ERROR_TYPE keep_event(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void*) {
    static_cast<std::vector<Event>*>(app)->push_back({ev});
    return MSP_ERROR_NONE;
}

// A grey scene's AE/AWB paxels for the two-camera grid of 17 x 32: the
// R, Gr, Gb, B accumulators and the unsaturated count.
std::vector<uint8_t> paxels(uint16_t level) {
    std::vector<uint8_t> v(17 * 32 * 20, 0);
    for (size_t k = 0; k < 17 * 32; ++k) {
        uint16_t acc[4] = {level, level, level, level};
        uint32_t pixels = 64;
        memcpy(&v[20 * k], acc, sizeof acc);
        memcpy(&v[20 * k + 16], &pixels, 4);
    }
    return v;
}

size_t heap_free() {
    Thalos_HeapStats st{};
    Thalos_MemGetStats(Thalos_HeapDefault(), &st);
    return st.totalFreeSize;
}

TEST(Provider3AStereoFramework, OpensRunsBothCamerasOnOneExposureTimeAndClosesBackToTheStartingHeap) {
    std::vector<Event> events;
    MSP_ERROR_TYPE opened = MSP_ERROR_FAIL, ctl = MSP_ERROR_FAIL, query = MSP_ERROR_FAIL;
    std::vector<MSP_ERROR_TYPE> processed;
    Cam2AStatus first{}, second{};
    size_t before = 0, after = 1;
    fwtest::Board b;
    b.run([&] {
        before = heap_free();
        {
            OWNER_DATA od{};
            std::vector<uint8_t> sys(SYS_CONFIG_SIZE, 0);
            od.pSysConfig = sys.data();
            MSP_3A_STEREO_PENDING_CONFIG pending{};
            // Both cameras' geometry, as the node hands it over.
            pending.tGeometry = {1, {0, 0, 1296, 976}, {0, 0, 1280, 960}, {0, 0, 1, 1}, 256, 3000, 48000000};
            MSP_3A_PARAM param{&pending, &od};
            MSP_COMPONENT_TYPE h{};
            h.pAppData = &events;
            h.MSP_callback = keep_event;
            ASSERT_EQ(MSP_3A_stereo_init(&h, MSP_PROFILE_REMOTE), MSP_ERROR_NONE);
            opened = h.open(&h, &param);
            ctl = h.control(&h, CAM3A_CMD_START_AEWB, &param);
            // The second camera sees the scene 20 % darker.
            std::vector<uint8_t> aewb[2] = {paxels(60 * 64), paxels(48 * 64)};
            std::vector<uint8_t> af[2] = {std::vector<uint8_t>(64 * 1024, 0), std::vector<uint8_t>(64 * 1024, 0)};
            for (int f = 0; f < 8; ++f) {
                MSP_3A_STEREO_PROCESS_PARAM p{&od,
                                              {uint32_t(uintptr_t(aewb[0].data())), uint32_t(uintptr_t(aewb[1].data()))},
                                              {uint32_t(uintptr_t(af[0].data())), uint32_t(uintptr_t(af[1].data()))},
                                              {uint64_t(f) * 33333, uint64_t(f) * 33333}};
                processed.push_back(h.process(&h, &p, 0));
            }
            MSP_3A_STATUS_PAIR pair{&first, &second};
            query = h.query(&h, MSP_3A_QUERY_STATUS, &pair);
            h.control(&h, CAM3A_CMD_STOP_AEWB, &param);
            h.close(&h);
            h.deInit(&h);
        }
        after = heap_free();
    });
    EXPECT_EQ(opened, MSP_ERROR_NONE);
    EXPECT_EQ(ctl, MSP_ERROR_NONE);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].ev, MSP_OPEN_EVENT);
    EXPECT_EQ(processed, std::vector<MSP_ERROR_TYPE>(8, MSP_ERROR_NONE));
    EXPECT_EQ(query, MSP_ERROR_NONE);
    EXPECT_GT(first.ae.exposure_time, 0u);
    EXPECT_EQ(first.ae.exposure_time, second.ae.exposure_time);
    EXPECT_GT(second.ae.analog_gain, first.ae.analog_gain);
    EXPECT_EQ(after, before);
}

}  // namespace
