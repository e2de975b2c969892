// The MSP registry, handle and dispatch, and the module-clock switch.
#include "msp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "hw_access.h"
#include "i2c_interface.h"
#include "msp_bte.h"
#include "msp_dmm.h"
#include "msp_extclk.h"
#include "msp_gpio.h"
#include "msp_sdma.h"
#include "msp_timer.h"
#include "rm_grant_double.h"
#include "soc/imaging.h"

namespace {

// Counts runs of fake_deinit. Nothing resets it, so the final check for 1 holds only while a
// single test uses it.
int g_deinits;
// Returns 0x99 so that the test can tell this status from the zero of a normal release, and see
// that MSP_deInit hands it on unchanged.
MSP_ERROR_TYPE fake_deinit(MSP_HANDLE) {
    ++g_deinits;
    return 0x99;
}

TEST(Msp, RegistryHandlesAndDispatch) {
    i2c_test::FwBoard b;
    std::vector<uint32_t> r;
    // isp and keep start as two different non-null values. That separates the two failure paths: a
    // row whose init fails must turn isp into null, while a call refused for its name or profile
    // must leave keep at 0x5678.
    MSP_HANDLE i2c = nullptr, isp = reinterpret_cast<MSP_HANDLE>(0x1234), keep = reinterpret_cast<MSP_HANDLE>(0x5678);
    uint32_t index = 0;
    b.run([&] {
        r.push_back(MSP_init(&i2c, "MSP.I2C", MSP_PROFILE_DEFAULT, nullptr));
        // Read here because the handle is gone by the time the checks run after b.run.
        index = static_cast<MSP_COMPONENT_TYPE*>(i2c)->nRegistryIndex;
        r.push_back(MSP_config(i2c, 0, nullptr));
        // A provider that is not part of this firmware (every registry row
        // is built now, so a test row stands for it).
        static const MSP_REGISTRY_ENTRY kNotBuilt[] = {{"MSP.TEST.NOTBUILT", MSP_notBuiltInit}, {nullptr, nullptr}};
        MSP_setTestRows(kNotBuilt);
        r.push_back(MSP_init(&isp, "MSP.TEST.NOTBUILT", MSP_PROFILE_DEFAULT, nullptr));
        MSP_setTestRows(nullptr);
        // Names must match exactly: lower case and a trailing blank are both refused. The third
        // call has a good name and fails on profile 3. All three use keep, so one check at the end
        // covers them.
        r.push_back(MSP_init(&keep, "msp.i2c", MSP_PROFILE_DEFAULT, nullptr));
        r.push_back(MSP_init(&keep, "MSP.I2C ", MSP_PROFILE_DEFAULT, nullptr));
        r.push_back(MSP_init(&keep, "MSP.I2C", MSP_PROFILE_TYPE(3), nullptr));
        r.push_back(MSP_init(nullptr, "MSP.I2C", MSP_PROFILE_DEFAULT, nullptr));
        r.push_back(MSP_deInit(nullptr));
        r.push_back(MSP_control(nullptr, 0, nullptr));
        r.push_back(MSP_query(nullptr, 0, nullptr));
        // deInit's status comes back; the handle is freed whatever it says.
        auto* h = static_cast<MSP_COMPONENT_TYPE*>(i2c);
        // The component's own deInit has to run now. The next line overwrites the pointer, so
        // MSP_deInit will reach the fake and the I2C provider's own release would otherwise not
        // happen.
        h->deInit(h);
        h->deInit = fake_deinit;
        r.push_back(MSP_deInit(i2c));
    });
    // In call order. Null is answered differently by each entry point: MSP_init gives NULL_POINTER
    // for a null place to store the handle, MSP_deInit gives NOT_READY for a null handle, and
    // control and query give NULL_POINTER.
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, MSP_ERROR_UNSUPPORTED_REQUEST, MSP_ERROR_BAD_PARAMETER,
                                        MSP_ERROR_BAD_PARAMETER, MSP_ERROR_BAD_PARAMETER, MSP_ERROR_NULL_POINTER,
                                        MSP_ERROR_NOT_READY, MSP_ERROR_NULL_POINTER, MSP_ERROR_NULL_POINTER, 0x99}))
        << b.console();
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(isp, nullptr) << "a failing init leaves the pointer NULL";
    EXPECT_EQ(keep, reinterpret_cast<MSP_HANDLE>(0x5678)) << "a refused name or profile leaves it as it was";
    EXPECT_EQ(g_deinits, 1);
    EXPECT_NE(b.console().find("src/msp.c:["), std::string::npos);
    EXPECT_NE(b.console().find("MSP.TEST.NOTBUILT not built yet"), std::string::npos) << b.console();
}

// Pins the row order as well as the count, because a handle's nRegistryIndex is its row's
// position. The count stops at the null name that ends the table, so 96 rows means the last index
// is 95.
TEST(Msp, RegistryRows) {
    int rows = 0;
    while (MSP_REGISTRY[rows].name) ++rows;
    EXPECT_EQ(rows, 96);
    EXPECT_STREQ(MSP_REGISTRY[0].name, "MSP.TIMER");
    EXPECT_STREQ(MSP_REGISTRY[28].name, "MSP.BTE");
    EXPECT_STREQ(MSP_REGISTRY[95].name, "MSP.DCC_SERVER");
}

// ---- test rows and dispatch ------------------------------------------------------------

// What the scripted component saw: the handle's words at init, and the
// arguments of every operation.
struct Seen {
    // The defaults are values a correct init does not produce (non-null pointers, profile 99). If
    // scripted_init did not run, the checks for null and for the profile would fail instead of
    // passing by accident.
    void* appData = reinterpret_cast<void*>(1);
    void* callback = reinterpret_cast<void*>(1);
    uint32_t index = 0;
    uint32_t profile = 99;
    std::vector<std::string> calls;
};
// Shared by scripted_init and the four operations. calls only grows, so the test assigns a fresh
// Seen before each init it wants to inspect.
Seen g_seen;
// When set, scripted_init removes the deInit operation. The test puts it back to false itself.
bool g_noDeInit;

// Writes one call as text: operation, handle, number in decimal, pointer. The decimal form matters
// to the check, which searches for std::to_string(0xCAFE0001), that is 3405643777.
std::string args(const char* op, MSP_HANDLE h, uint32_t n, void* p) {
    char b[96];
    snprintf(b, sizeof b, "%s %p %u %p", op, h, unsigned(n), p);
    return b;
}
// Each of the four operations returns its own status, 0x1001 to 0x1004, so a dispatcher wired to
// the wrong operation shows up in the results.
MSP_ERROR_TYPE s_control(MSP_HANDLE h, uint32_t n, void* p) { g_seen.calls.push_back(args("control", h, n, p)); return 0x1001; }
MSP_ERROR_TYPE s_config(MSP_HANDLE h, uint32_t n, void* p) { g_seen.calls.push_back(args("config", h, n, p)); return 0x1002; }
MSP_ERROR_TYPE s_query(MSP_HANDLE h, uint32_t n, void* p) { g_seen.calls.push_back(args("query", h, n, p)); return 0x1003; }
// process takes the pointer before the number, the reverse of the other three. The arguments are
// swapped back here so that all four texts have the same layout.
MSP_ERROR_TYPE s_process(MSP_HANDLE h, void* p, uint32_t n) { g_seen.calls.push_back(args("process", h, n, p)); return 0x1004; }

// Copies the handle's words before changing any, so g_seen shows what MSP_init had prepared by the
// time it called the row's init.
MSP_ERROR_TYPE scripted_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile) {
    g_seen.appData = h->pAppData;
    g_seen.callback = reinterpret_cast<void*>(h->MSP_callback);
    g_seen.index = h->nRegistryIndex;
    g_seen.profile = uint32_t(profile);
    // Must come before the four assignments, which replace part of what it sets. Reversed, the
    // scripted operations would be lost. open and close stay as it leaves them, and the test
    // expects 0 from both.
    MSP_setDoNothingOps(h);
    h->control = s_control;
    h->config = s_config;
    h->query = s_query;
    h->process = s_process;
    if (g_noDeInit) h->deInit = nullptr;
    return MSP_ERROR_NONE;
}

const MSP_REGISTRY_ENTRY kTestRows[] = {
    {"TEST.SCRIPTED", scripted_init},
    {"MSP.DCC_SERVER", scripted_init},  // shadows the registry's row
    {nullptr, nullptr},
};

// Only its address is used: the test compares it with the callback word that the init saw.
MSP_ERROR_TYPE on_cb(MSP_HANDLE, void*, MSP_EVENT_TYPE, void*, void*) { return 0; }

TEST(Msp, TestRowsAndDispatchersPassEverythingThrough) {
    i2c_test::FwBoard b;
    std::vector<uint32_t> r;
    std::vector<Seen> seen;
    MSP_HANDLE h = nullptr;
    b.run([&] {
        // Before the rows are installed the names are the registry's.
        r.push_back(MSP_init(&h, "TEST.SCRIPTED", MSP_PROFILE_DEFAULT, nullptr));
        r.push_back(MSP_init(&h, "MSP.DCC_SERVER", MSP_PROFILE_DEFAULT, nullptr));
        // The registry's row is the tuning-database server itself.
        r.push_back(std::string(static_cast<MSP_COMPONENT_TYPE*>(h)->compName) == "MSP.DCC_SERVER" &&
                    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate != nullptr);
        r.push_back(MSP_deInit(h));
        MSP_setTestRows(kTestRows);
        g_seen = Seen{};
        r.push_back(MSP_init(&h, "MSP.DCC_SERVER", MSP_PROFILE_REMOTE, nullptr));
        // Copied right after the init, when calls is still empty. The calls are added to this copy
        // once the four dispatchers have run.
        seen.push_back(g_seen);
        // The four dispatchers hand every argument over and the status back.
        int word = 0;
        r.push_back(MSP_control(h, 0xCAFE0001u, &word));
        r.push_back(MSP_config(h, 0xCAFE0002u, &word));
        r.push_back(MSP_query(h, 0xCAFE0003u, &word));
        r.push_back(MSP_process(h, &word, 0xCAFE0004u));
        seen.back().calls = g_seen.calls;
        // The unused words do nothing.
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        r.push_back(c->open(h, &word));
        r.push_back(c->close(h));
        r.push_back(MSP_deInit(h));

        g_seen = Seen{};
        g_noDeInit = true;
        // The pair arrives as two handle words: &word as pAppData and on_cb as MSP_callback.
        MSP_APPCBPARAM_TYPE cb{&word, on_cb};
        r.push_back(MSP_init(&h, "TEST.SCRIPTED", MSP_PROFILE_HOST, &cb));
        seen.push_back(g_seen);
        r.push_back(MSP_deInit(h));  // no deInit operation: 0
        g_noDeInit = false;
        MSP_setTestRows(nullptr);
        // With the test rows taken out, the name is unknown again and gives the same BAD_PARAMETER
        // as the first call.
        r.push_back(MSP_init(&h, "TEST.SCRIPTED", MSP_PROFILE_DEFAULT, nullptr));
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{MSP_ERROR_BAD_PARAMETER, 0, 1, 0, 0, 0x1001, 0x1002,
                                        0x1003, 0x1004, 0, 0, 0, 0, 0, MSP_ERROR_BAD_PARAMETER}))
        << b.console();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].index, 95u) << "the shadowing row keeps the registry's index";
    EXPECT_EQ(seen[0].profile, uint32_t(MSP_PROFILE_REMOTE)) << "the profile reaches the init unchanged";
    EXPECT_EQ(seen[0].appData, nullptr);
    EXPECT_EQ(seen[0].callback, nullptr) << "a null callback pair leaves words 2 and 3 zero";
    const std::string want[] = {"control", "config", "query", "process"};
    ASSERT_EQ(seen[0].calls.size(), 4u);
    // want is in the order the dispatchers were called, so entry i must begin with want[i] and
    // contain 0xCAFE0001 + i. The third, query, carries 0xCAFE0003.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[0].calls[i].rfind(want[i] + " ", 0), 0u) << seen[0].calls[i];
        EXPECT_NE(seen[0].calls[i].find(std::to_string(0xCAFE0001u + i)), std::string::npos) << seen[0].calls[i];
    }
    EXPECT_EQ(seen[1].index, uint32_t(MSP_REGISTRY_ROWS)) << "a name of its own: after the registry's rows";
    EXPECT_NE(seen[1].appData, nullptr);
    EXPECT_EQ(seen[1].callback, reinterpret_cast<void*>(on_cb));
    EXPECT_EQ(MSP_ERROR_SYSINIT_FAILED, 1026u);
}

// Every provider that exists is made, opened, closed and de-initialised by
// its registry name.
TEST(Msp, EveryBuiltProviderByName) {
    i2c_test::FwBoard b;
    rm_double::reset();
    std::vector<std::string> failed;
    b.run([&] {
        MSP_DMM_resetForTest_P();
        MSP_BTE_resetForTest_P();
        MSP_TIMER_resetForTest_P();
        gpio_interface_resetForTest_P();
        // The external clock's source: clock generator 2 running (48 MHz).
        hw_write32(EXTCLK_SYSCLK_REG, 7);
        hw_write32(EXTCLK_CG2_BASE + 0x44, 1);
        hw_write32(EXTCLK_CG2_BASE + 0x4C, (5u << 8) | 1);
        hw_write32(EXTCLK_CG2_BASE + 0x54, 4);
        Dma4_ChannelConfig dma{};
        dma.elementSize = 4;
        dma.srcMode = dma.dstMode = 1;
        // The open parameters hold a pointer to dma, so dma has to stay alive until the provider
        // has been opened in the loop below.
        MSP_SDMA_OPEN_TYPE sdma{24, {}, &dma};
        MSP_TIMER_OPEN_TYPE timer{2, {}, nullptr, nullptr};
        MSP_GPIO_OPEN_TYPE gpio{33, 0, 0, 0};
        I2c_ConfigInfo i2c{};
        i2c.slaveAddress = 0x36;
        i2c.subAddressSize = 1;
        MSP_DMM_OPEN_TYPE dmm{16, 16, 8};
        MSP_EXTCLK_PARAMS clk{24000000, nullptr, 0};
        uint8_t bte = 1;
        const std::pair<const char*, void*> providers[] = {
            {"MSP.TIMER", &timer}, {"MSP.SDMA", &sdma}, {"MSP.GPIO", &gpio}, {"MSP.I2C", &i2c},
            {"MSP.DMM", &dmm},     {"MSP.EXTCLK", &clk}, {"MSP.BTE", &bte},
        };
        for (auto [name, open] : providers) {
            MSP_HANDLE h = nullptr;
            // The three later statuses start at 99. If MSP_init yields no handle they stay there,
            // and the skipped steps are reported as failures too.
            uint32_t st[4] = {MSP_init(&h, name, MSP_PROFILE_DEFAULT, nullptr), 99, 99, 99};
            if (h) {
                auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
                st[1] = c->open(h, open);
                st[2] = c->close(h);
                st[3] = MSP_deInit(h);
            }
            // Adds one entry for each non-zero status, so a provider can appear more than once.
            // The four numbers read init/open/close/deInit.
            for (uint32_t s : st)
                if (s != 0) failed.push_back(std::string(name) + " " + std::to_string(st[0]) + "/" +
                                             std::to_string(st[1]) + "/" + std::to_string(st[2]) + "/" +
                                             std::to_string(st[3]));
        }
    });
    // failed.front() is evaluated only when the check fails, which is when the vector has an
    // entry, so an empty vector does no harm here.
    EXPECT_TRUE(failed.empty()) << failed.front() << "\n" << b.console();
    // rm_double was reset before the run, so zero here means that whatever the providers took from
    // it was given back.
    EXPECT_EQ(rm_double::rm.clients, 0);
    EXPECT_EQ(rm_double::rm.handles, 0);
}

// The control word is the current status with one bit changed, and the first argument is that
// bit's number. Setting bit 1 turns 0x14 into 0x14 | 0x02 = 0x16. Clearing bit 2 turns 0x16 into
// 0x16 & ~0x04 = 0x12. The other bits must survive, or switching one module would stop another.
TEST(Msp, ModuleClock) {
    i2c_test::FwBoard b;
    auto& iss = b.h.board.imaging().iss;
    std::vector<uint32_t> w;
    b.run([&] {
        iss.set(sim::IssTopModel::kClockStatus, 0x14);
        ISS_setModuleClock(1, 1);
        w.push_back(iss.get(sim::IssTopModel::kClockCtrl));
        iss.set(sim::IssTopModel::kClockStatus, 0x16);
        ISS_setModuleClock(2, 0);
        w.push_back(iss.get(sim::IssTopModel::kClockCtrl));
    });
    EXPECT_EQ(w, (std::vector<uint32_t>{0x16, 0x12}));
}

}  // namespace
