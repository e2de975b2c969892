// The memory plug-ins on a simulated AppM3: the default plug-in's pool and
// its slices, the parameter rules of configured plug-ins, and the tiled
// plug-ins against a stand-in of the tiled-memory manager client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fw_test.h"
#include "memplugin.h"
#include "memplugin_memmgr.h"
#include "vkmm_osal.h"

namespace {

// The host's tiled-memory manager as the client would reach it.
struct FakeMemMgr {
    std::vector<MemMgr_BlockDesc> requests;
    std::vector<void*> live;
    int failAfter = -1;      // allocations that succeed before one fails
    uint16_t freeStatus = 0;
    int frees = 0;
} g_mm;

uint32_t header_word(void* data, int word) {  // the OS layer's block header
    uint32_t v;
    memcpy(&v, static_cast<uint8_t*>(data) - 16 + 4 * word, 4);
    return v;
}

}  // namespace

extern "C" void* MemMgr_Alloc(MemMgr_BlockDesc* pBlocks, int nCount) {
    EXPECT_EQ(nCount, 1);
    g_mm.requests.push_back(*pBlocks);
    if (g_mm.failAfter == 0) return nullptr;
    if (g_mm.failAfter > 0) --g_mm.failAfter;
    void* p = aligned_alloc(64, 4096);
    g_mm.live.push_back(p);
    return p;
}

extern "C" uint16_t MemMgr_Free(void* pAddr) {
    ++g_mm.frees;
    for (auto it = g_mm.live.begin(); it != g_mm.live.end(); ++it)
        if (*it == pAddr) {
            free(pAddr);
            g_mm.live.erase(it);
            break;
        }
    return g_mm.freeStatus;
}

namespace {

class MemPluginTest : public ::testing::Test {
protected:
    void SetUp() override { g_mm = FakeMemMgr{}; }
    void run(const std::function<void()>& fn) { ASSERT_TRUE(board.run(fn)); }
    fwtest::Board board;
};

// Four headers of one 1000-byte buffer aligned to 128: one pool of
// 4 x 1000 + 128 x 3 = 4384 bytes; the slices start 1024 bytes apart, and
// only the fourth Free gives the pool back.
TEST_F(MemPluginTest, DefaultPoolHoldsAllHeadersAndLivesUntilTheLastFree) {
    run([] {
        MEMPLUGIN_OBJECT* p = nullptr;
        ASSERT_EQ(MemPlugin_Init("MempluginDefaultMemory", &p, nullptr), MEMPLUGIN_ERROR_None);
        MEMPLUGIN_BUFFER_PARAMS rec = {MEMPLUGIN_BUFTYPE_PLAIN, 128, 1, 1000};
        ASSERT_EQ(MemPlugin_Configure(p, 4, 1, &rec), MEMPLUGIN_ERROR_None);
        void* buf[4];
        for (int i = 0; i < 4; ++i) ASSERT_EQ(MemPlugin_Alloc(p, &buf[i], 1, nullptr), MEMPLUGIN_ERROR_None);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buf[0]) % 128, 0u);
        EXPECT_EQ(header_word(buf[0], 0), 4384u) << "requested pool size";
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(static_cast<uint8_t*>(buf[i]) - static_cast<uint8_t*>(buf[0]), 1024 * i);
        // A fifth header has no place in the pool.
        void* extra = nullptr;
        EXPECT_EQ(MemPlugin_Alloc(p, &extra, 1, nullptr), MEMPLUGIN_ERROR_NoMemory);

        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(MemPlugin_Free(p, &buf[i]), MEMPLUGIN_ERROR_None);
            EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "pool released early at free " << i;
        }
        EXPECT_EQ(MemPlugin_Free(p, &buf[3]), MEMPLUGIN_ERROR_None);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks - 1);
        EXPECT_EQ(MemPlugin_Free(p, &buf[0]), MEMPLUGIN_ERROR_BadParameter) << "free past the pool's buffers";
        EXPECT_EQ(MemPlugin_DeInit(p), MEMPLUGIN_ERROR_None);
    });
}

// A configured plug-in takes no records and only its own buffer count; such
// a call allocates nothing.
TEST_F(MemPluginTest, ConfiguredPluginRefusesRecordsAndOtherCounts) {
    run([] {
        for (const char* name : {"MempluginDefaultMemory", "Memplugin2DMemory"}) {
            MEMPLUGIN_OBJECT* p = nullptr;
            ASSERT_EQ(MemPlugin_Init(name, &p, nullptr), MEMPLUGIN_ERROR_None) << name;
            MEMPLUGIN_BUFFER_PARAMS rec[2] = {{1, 0, 16, 64}, {2, 0, 8, 32}};
            ASSERT_EQ(MemPlugin_Configure(p, 2, 2, rec), MEMPLUGIN_ERROR_None) << name;
            uint32_t blocks = VKMM_OSAL_GetMemCounter();
            void* buf[2] = {};
            EXPECT_EQ(MemPlugin_Alloc(p, buf, 2, rec), MEMPLUGIN_ERROR_BadParameter) << name;
            EXPECT_EQ(MemPlugin_Alloc(p, buf, 1, nullptr), MEMPLUGIN_ERROR_BadParameter) << name;
            EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << name;
            EXPECT_TRUE(g_mm.requests.empty()) << name;
            EXPECT_EQ(MemPlugin_DeInit(p), MEMPLUGIN_ERROR_None);
        }
    });
}

// Without configuration a header's buffers come from one block, each next
// one at the end of the previous rounded up to its alignment.
TEST_F(MemPluginTest, DefaultUnconfiguredAllocLaysBuffersOutInOneBlock) {
    run([] {
        MEMPLUGIN_OBJECT* p = nullptr;
        void* heap = nullptr;
        ASSERT_EQ(MemPlugin_Init("MempluginDefaultMemory", &p, &heap), MEMPLUGIN_ERROR_None);
        MEMPLUGIN_BUFFER_PARAMS rec[2] = {{0, 32, 1, 100}, {0, 64, 1, 50}};
        void* buf[2];
        ASSERT_EQ(MemPlugin_Alloc(p, buf, 2, rec), MEMPLUGIN_ERROR_None);
        uintptr_t b0 = reinterpret_cast<uintptr_t>(buf[0]);
        EXPECT_EQ(b0 % 32, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buf[1]), (b0 + 100 + 63) / 64 * 64);
        EXPECT_EQ(header_word(buf[0], 0), 100u + 64 + 50);
        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        EXPECT_EQ(MemPlugin_Free(p, &buf[0]), MEMPLUGIN_ERROR_None);
        EXPECT_EQ(buf[0], nullptr);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks - 1);
        MemPlugin_DeInit(p);
    });
}

// The NV12 pair of a 640 x 480 picture: a luma block of 8-bit elements
// 640 x 480 and a chroma block of 16-bit elements 320 x 240.
TEST_F(MemPluginTest, TwoDimensionalPairAsksTheHostForLumaAndChroma) {
    run([] {
        MEMPLUGIN_OBJECT* p = nullptr;
        ASSERT_EQ(MemPlugin_Init("Memplugin2DMemory", &p, nullptr), MEMPLUGIN_ERROR_None);
        MEMPLUGIN_BUFFER_PARAMS nv12[2] = {{1, 0, 480, 640}, {2, 0, 240, 320}};
        ASSERT_EQ(MemPlugin_Configure(p, 3, 2, nv12), MEMPLUGIN_ERROR_None);
        void* buf[2] = {};
        ASSERT_EQ(MemPlugin_Alloc(p, buf, 2, nullptr), MEMPLUGIN_ERROR_None);
        ASSERT_EQ(g_mm.requests.size(), 2u);
        EXPECT_EQ(g_mm.requests[0].pixelFormat, 1);
        EXPECT_EQ(g_mm.requests[0].dim.area.width, 640);
        EXPECT_EQ(g_mm.requests[0].dim.area.height, 480);
        EXPECT_EQ(g_mm.requests[1].pixelFormat, 2);
        EXPECT_EQ(g_mm.requests[1].dim.area.width, 320);
        EXPECT_EQ(g_mm.requests[1].dim.area.height, 240);
        EXPECT_EQ(buf[0], g_mm.live[0]);
        EXPECT_EQ(buf[1], g_mm.live[1]);
        EXPECT_EQ(MemPlugin_Free(p, &buf[0]), MEMPLUGIN_ERROR_None);
        EXPECT_EQ(MemPlugin_Free(p, &buf[1]), MEMPLUGIN_ERROR_None);
        EXPECT_TRUE(g_mm.live.empty());
        MemPlugin_DeInit(p);
    });
}

// Records the descriptor cannot carry are refused before the host is asked;
// a plane the host cannot give takes back the planes already obtained.
TEST_F(MemPluginTest, TwoDimensionalRefusals) {
    run([] {
        MEMPLUGIN_OBJECT* p = nullptr;
        ASSERT_EQ(MemPlugin_Init("Memplugin2DMemory", &p, nullptr), MEMPLUGIN_ERROR_None);
        const struct {
            MEMPLUGIN_BUFFER_PARAMS rec;
        } bad[] = {{{4, 0, 16, 16}}, {{0, 0, 16, 16}}, {{1, 0, 16, 0x10000}}, {{1, 0, 0x10000, 16}}};
        for (const auto& b : bad) {
            MEMPLUGIN_BUFFER_PARAMS rec[2] = {{1, 0, 8, 8}, b.rec};
            void* buf[2] = {};
            EXPECT_EQ(MemPlugin_Alloc(p, buf, 2, rec), MEMPLUGIN_ERROR_BadParameter);
        }
        EXPECT_TRUE(g_mm.requests.empty());
        g_mm.failAfter = 1;
        MEMPLUGIN_BUFFER_PARAMS rec[2] = {{1, 0, 8, 8}, {2, 0, 4, 4}};
        void* buf[2] = {};
        EXPECT_EQ(MemPlugin_Alloc(p, buf, 2, rec), MEMPLUGIN_ERROR_NoMemory);
        EXPECT_EQ(g_mm.frees, 1);
        EXPECT_TRUE(g_mm.live.empty());
        MemPlugin_DeInit(p);
    });
}

// One-dimensional: one block of format 4 and the record's length; a free
// the host refuses is reported and still clears the caller's variable.
TEST_F(MemPluginTest, OneDimensionalBlockAndRefusedFree) {
    run([] {
        MEMPLUGIN_OBJECT* p = nullptr;
        ASSERT_EQ(MemPlugin_Init("Memplugin1DContiguousMemory", &p, nullptr), MEMPLUGIN_ERROR_None);
        MEMPLUGIN_BUFFER_PARAMS rec = {0, 0, 1, 3000};
        ASSERT_EQ(MemPlugin_Configure(p, 2, 1, &rec), MEMPLUGIN_ERROR_None);
        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        void* buf = nullptr;
        ASSERT_EQ(MemPlugin_Alloc(p, &buf, 1, nullptr), MEMPLUGIN_ERROR_None);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "descriptor block freed";
        ASSERT_EQ(g_mm.requests.size(), 1u);
        EXPECT_EQ(g_mm.requests[0].pixelFormat, MEMMGR_PIXEL_FMT_1D);
        EXPECT_EQ(g_mm.requests[0].dim.len, 3000u);
        g_mm.freeStatus = 1;
        EXPECT_EQ(MemPlugin_Free(p, &buf), MEMPLUGIN_ERROR_FreeFailed);
        EXPECT_EQ(buf, nullptr);
        g_mm.failAfter = 0;
        EXPECT_EQ(MemPlugin_Alloc(p, &buf, 1, nullptr), MEMPLUGIN_ERROR_NoMemory);
        MemPlugin_DeInit(p);
    });
}

TEST_F(MemPluginTest, MissingPluginOrName) {
    run([] {
        void* v = nullptr;
        MEMPLUGIN_BUFFER_PARAMS rec = {0, 0, 1, 16};
        EXPECT_EQ(MemPlugin_Free(nullptr, &v), MEMPLUGIN_ERROR_BadParameter);
        EXPECT_EQ(MemPlugin_Alloc(nullptr, &v, 1, &rec), MEMPLUGIN_ERROR_BadParameter);
        EXPECT_EQ(MemPlugin_Configure(nullptr, 1, 1, &rec), MEMPLUGIN_ERROR_BadParameter);
        EXPECT_EQ(MemPlugin_DeInit(nullptr), MEMPLUGIN_ERROR_BadParameter);
        MEMPLUGIN_OBJECT* p = reinterpret_cast<MEMPLUGIN_OBJECT*>(0x1234);
        EXPECT_EQ(MemPlugin_Init("MempluginNoSuchMemory", &p, nullptr), MEMPLUGIN_ERROR_BadParameter);
        EXPECT_EQ(p, reinterpret_cast<MEMPLUGIN_OBJECT*>(0x1234));
    });
}

}  // namespace
