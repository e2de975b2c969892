// The MSP registry, handle and dispatch, and the module-clock switch.
#include "msp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "hw_access.h"
#include "soc/imaging.h"

namespace {

int g_deinits;
MSP_ERROR_TYPE fake_deinit(MSP_HANDLE) {
    ++g_deinits;
    return 0x99;
}

TEST(Msp, RegistryHandlesAndDispatch) {
    i2c_test::FwBoard b;
    std::vector<uint32_t> r;
    MSP_HANDLE i2c = nullptr, isp = reinterpret_cast<MSP_HANDLE>(0x1234), keep = reinterpret_cast<MSP_HANDLE>(0x5678);
    uint32_t index = 0;
    b.run([&] {
        r.push_back(MSP_init(&i2c, "MSP.I2C", MSP_PROFILE_DEFAULT, nullptr));
        index = static_cast<MSP_COMPONENT_TYPE*>(i2c)->nRegistryIndex;
        r.push_back(MSP_config(i2c, 0, nullptr));
        r.push_back(MSP_init(&isp, "MSP.DRV_ISP", MSP_PROFILE_DEFAULT, nullptr));
        r.push_back(MSP_init(&keep, "msp.i2c", MSP_PROFILE_DEFAULT, nullptr));
        r.push_back(MSP_init(&keep, "MSP.I2C ", MSP_PROFILE_DEFAULT, nullptr));
        r.push_back(MSP_init(&keep, "MSP.I2C", MSP_PROFILE_TYPE(3), nullptr));
        r.push_back(MSP_init(nullptr, "MSP.I2C", MSP_PROFILE_DEFAULT, nullptr));
        r.push_back(MSP_deInit(nullptr));
        r.push_back(MSP_control(nullptr, 0, nullptr));
        r.push_back(MSP_query(nullptr, 0, nullptr));
        // deInit's status comes back; the handle is freed whatever it says.
        auto* h = static_cast<MSP_COMPONENT_TYPE*>(i2c);
        h->deInit(h);
        h->deInit = fake_deinit;
        r.push_back(MSP_deInit(i2c));
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, MSP_ERROR_UNSUPPORTED_REQUEST, MSP_ERROR_BAD_PARAMETER,
                                        MSP_ERROR_BAD_PARAMETER, MSP_ERROR_BAD_PARAMETER, MSP_ERROR_NULL_POINTER,
                                        MSP_ERROR_NOT_READY, MSP_ERROR_NULL_POINTER, MSP_ERROR_NULL_POINTER, 0x99}))
        << b.console();
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(isp, nullptr) << "a failing init leaves the pointer NULL";
    EXPECT_EQ(keep, reinterpret_cast<MSP_HANDLE>(0x5678)) << "a refused name or profile leaves it as it was";
    EXPECT_EQ(g_deinits, 1);
    EXPECT_NE(b.console().find("src/msp.c:["), std::string::npos);
    EXPECT_NE(b.console().find("MSP.DRV_ISP not built yet"), std::string::npos) << b.console();
}

TEST(Msp, RegistryRows) {
    int rows = 0;
    while (MSP_REGISTRY[rows].name) ++rows;
    EXPECT_EQ(rows, 96);
    EXPECT_STREQ(MSP_REGISTRY[0].name, "MSP.TIMER");
    EXPECT_STREQ(MSP_REGISTRY[28].name, "MSP.BTE");
    EXPECT_STREQ(MSP_REGISTRY[95].name, "MSP.DCC_SERVER");
}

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
