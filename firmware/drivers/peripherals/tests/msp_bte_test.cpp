// "MSP.BTE" on the board's registers (plain storage): band placement and
// the context registers, the refusals of the commands, config and query,
// and the last close.
#include "msp_bte.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fake_platform.h"
#include "vkmm_osal.h"

namespace {

class Bte : public ::testing::Test {
protected:
    uint32_t get(uint32_t a) { return b.h.board.bus().peek(a); }
    // Runs fn with a handle opened on window select 1.
    void with_open(const std::function<void(MSP_HANDLE)>& fn) {
        b.run([&] {
            MSP_BTE_resetForTest_P();
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.BTE", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
            EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->nRegistryIndex, 28u);
            uint8_t select = 1;
            ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &select), MSP_ERROR_NONE);
            fn(h);
            EXPECT_EQ(MSP_deInit(h), MSP_ERROR_NONE);
        });
    }
    i2c_test::FwBoard b;
};

MSP_BTE_CTRL_TYPE band(uint32_t width, uint32_t lines) {
    MSP_BTE_CTRL_TYPE r{};
    r.lineWidth = width;
    r.lines = lines;
    r.addressWord = 0x12345660;
    return r;
}

TEST_F(Bte, BandsArePlacedApartAndProgrammed) {
    MSP_BTE_CTRL_TYPE first = band(100, 8), second = band(100, 8), third = band(64, 2);
    std::vector<uint32_t> r;
    BTE_CONTEXT q0{}, q1{};
    with_open([&](MSP_HANDLE h) {
        for (MSP_BTE_CTRL_TYPE* c : {&first, &second}) {
            r.push_back(MSP_control(h, MSP_BTE_RESERVE, c));
            r.push_back(MSP_control(h, MSP_BTE_ALLOCATE, c));
        }
        q0.id = first.context;
        q1.id = second.context;
        r.push_back(MSP_query(h, 0, &q0));
        r.push_back(MSP_query(h, 0, &q1));
        // Released, the first band's room is taken by the next one.
        r.push_back(MSP_control(h, MSP_BTE_RELEASE, &first));
        r.push_back(MSP_control(h, MSP_BTE_RESERVE, &third));
        r.push_back(MSP_control(h, MSP_BTE_ALLOCATE, &third));
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->close(h), MSP_ERROR_NONE);
    });
    EXPECT_EQ(r, (std::vector<uint32_t>(9, 0))) << b.console();
    EXPECT_EQ(first.lineWidth, 128u);
    EXPECT_EQ(q0.start, 0u);
    EXPECT_EQ(q0.end, 0x70070u);
    EXPECT_EQ(q0.controlWord, 26);
    EXPECT_EQ(first.clientAddress, 0x20000000u) << "the window base";
    EXPECT_EQ(q0.enabled, 1);
    EXPECT_EQ(q1.start, 512u);
    EXPECT_EQ(second.clientAddress, 0x20000200u);
    EXPECT_EQ(third.context, first.context);
    EXPECT_EQ(third.clientAddress, 0x20000000u);
    // The registers of the second band: window select 1 and bits 31:22 at
    // 24 in the engine control; the control word (26 + 3 x 0 units), the
    // address, start and end; the final run flags 0, 0, 0 with option E off.
    EXPECT_EQ(get(BTE_ENGINE_CTRL), 0x6000000u | 0x100u);
    EXPECT_EQ(get(BTE_CTX_CTRL(1)), 26u << 16);
    EXPECT_EQ(get(BTE_CTX_ADDR(1)), 0x12345660u);
    EXPECT_EQ(get(BTE_CTX_START(1)), 512u);
    EXPECT_EQ(get(BTE_CTX_END(1)), 0x70270u);
    // The released-then-reused context 0: 64 bytes at 0 (the register's
    // bits above 15 are ORed into, as the engine's end register is
    // programmed).
    EXPECT_EQ(get(BTE_CTX_END(0)) & 0xFFFFu, 0x30u);
    EXPECT_EQ(get(BTE_CTX_START(0)), 0u);
}

TEST_F(Bte, RefusalsOfTheCommands) {
    std::vector<uint32_t> r;
    with_open([&](MSP_HANDLE h) {
        MSP_BTE_CTRL_TYPE c = band(100, 8);
        c.context = 0;
        r.push_back(MSP_control(h, MSP_BTE_ALLOCATE, &c));          // not reserved: 2
        r.push_back(MSP_control(h, MSP_BTE_RELEASE, &c));           // free: 2
        for (int i = 0; i < 4; ++i) ASSERT_EQ(MSP_control(h, MSP_BTE_RESERVE, &c), 0u);
        r.push_back(c.context);                                     // 3, the last one
        r.push_back(MSP_control(h, MSP_BTE_RESERVE, &c));           // all taken: 2
        c.context = 1;
        r.push_back(MSP_control(h, MSP_BTE_RUNFLAGS, &c));          // reserved, not allocated: 2
        c.clientAddress = 0x7000;
        r.push_back(MSP_control(h, MSP_BTE_RUNFLAGS_BY_ADDRESS, &c));  // no such address: 2
        r.push_back(MSP_control(h, 6, &c));                         // unknown command: 2
        BTE_CONTEXT img{};
        r.push_back(MSP_config(h, 1, &img));                        // 513
        r.push_back(MSP_query(h, 1, &img));                         // 513
        img.id = 4;
        r.push_back(MSP_query(h, 0, &img));                         // no context 4: 2
        r.push_back(MSP_control(h, MSP_BTE_RESERVE, nullptr));      // 514
        // Run flags on an allocated band, by address.
        c.context = 2;
        ASSERT_EQ(MSP_control(h, MSP_BTE_ALLOCATE, &c), 0u);
        c.runFlags[0] = 1;
        c.runFlags[2] = 1;
        r.push_back(MSP_control(h, MSP_BTE_RUNFLAGS_BY_ADDRESS, &c));
        r.push_back(get(BTE_CTX_CTRL(2)) & 7);
        // Release by address; a free context still carrying the address
        // answers that address first: 2.
        r.push_back(MSP_control(h, MSP_BTE_RELEASE_BY_ADDRESS, &c));
        r.push_back(MSP_control(h, MSP_BTE_RELEASE_BY_ADDRESS, &c));
        r.push_back(get(BTE_CTX_CTRL(2)) & 0xFFFF0407u);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->close(h), MSP_ERROR_NONE);
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{2, 2, 3, 2, 2, 2, 2, 513, 513, 2, 514, 0, 5, 0, 2, 0x402})) << b.console();
}

// Config programs and enables a context (then its run flags can be set);
// the last close frees the table and the active list, and the handle's
// commands give 2 until the next first open.
TEST_F(Bte, ConfigAndTheLastClose) {
    std::vector<uint32_t> r;
    uint32_t before = 0, after = 0;
    b.run([&] {
        MSP_BTE_resetForTest_P();
        before = VKMM_OSAL_GetMemCounter();
        MSP_HANDLE h1 = nullptr, h2 = nullptr;
        ASSERT_EQ(MSP_init(&h1, "MSP.BTE", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        ASSERT_EQ(MSP_init(&h2, "MSP.BTE", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        uint8_t select = 2;
        auto* c1 = static_cast<MSP_COMPONENT_TYPE*>(h1);
        ASSERT_EQ(c1->open(h1, &select), 0u);
        ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h2)->open(h2, &select), 0u);
        BTE_CONTEXT img{};
        img.id = 3;
        img.controlWord = 0x55;
        img.options[0] = 1;
        r.push_back(MSP_config(h1, 0, &img));
        r.push_back(get(BTE_CTX_CTRL(3)));
        MSP_BTE_CTRL_TYPE c = band(32, 1);
        c.context = 3;
        c.runFlags[1] = 1;
        r.push_back(MSP_control(h1, MSP_BTE_RUNFLAGS, &c));
        // Two bands allocated, then both handles close.
        for (int i = 0; i < 2; ++i) {
            MSP_BTE_CTRL_TYPE a = band(64, 4);
            ASSERT_EQ(MSP_control(h2, MSP_BTE_RESERVE, &a), 0u);
            ASSERT_EQ(MSP_control(h2, MSP_BTE_ALLOCATE, &a), 0u);
            r.push_back(a.clientAddress);
        }
        r.push_back(c1->close(h1));
        r.push_back(MSP_control(h2, MSP_BTE_RESERVE, &c));   // still open through h2
        r.push_back(static_cast<MSP_COMPONENT_TYPE*>(h2)->close(h2));
        r.push_back(MSP_control(h2, MSP_BTE_RESERVE, &c));   // gone: 2
        r.push_back(c1->close(h1));                          // count already 0
        EXPECT_EQ(MSP_deInit(h1), MSP_ERROR_NONE);
        EXPECT_EQ(MSP_deInit(h2), MSP_ERROR_NONE);
        after = VKMM_OSAL_GetMemCounter();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, (0x55u << 16) | 0x8000u, 0, 0x40000000u, 0x40000200u, 0, 0, 0, 2, 0}))
        << b.console();
    EXPECT_EQ(after, before) << "no table or list node left";
}

}  // namespace
