// The framework settings module.
#include <gtest/gtest.h>

#include <string>

#include "fcsettings.h"
#include "fw_test.h"

namespace {

void on_board(const std::function<void()>& body) {
    FCSettings_reset();
    fwtest::Board b;
    EXPECT_TRUE(b.run(body)) << b.status().reason;
}

// A settings string is applied for a name of up to 128 characters; a longer
// one is ignored.
TEST(FCSettings, NamesUpTo128CharactersAreApplied) {
    on_board([] {
        for (size_t len : {1u, 128u, 129u}) {
            std::string name(len, 'm');
            Kbx_DiagsId id = Kbx_DiagsRegister(name.c_str(), 0);
            ASSERT_GE(id, 0);
            EXPECT_EQ(_FCSettings_applyDiags(name.c_str(), FC_CAT_ENTER | FC_CAT_EXIT | FC_CAT_7), len <= 128 ? 0 : -1);
            EXPECT_EQ(Kbx_DiagsGetMask(id), len <= 128 ? FC_CAT_ENTER | FC_CAT_EXIT | FC_CAT_7 : 0u) << len;
            // With this configuration nothing is on for the settings module:
            // the string is the name and "+" alone, and changes nothing.
            Kbx_DiagsSetMask((name + "=").c_str());
            FCSettings_setDiags(name.c_str());
            EXPECT_EQ(Kbx_DiagsGetMask(id), 0u);
        }
    });
}

TEST(FCSettings, ModulesRegisterOnceAndPrintNothing) {
    on_board([] {
        FC_TraceModule a = {-1}, b = {-1};
        EXPECT_TRUE(FCSettings_registerModule(&a, "vk.sdo.fc.test.a"));
        EXPECT_TRUE(FCSettings_registerModule(&b, "vk.sdo.fc.test.b"));
        Kbx_DiagsId id = a.id;
        EXPECT_TRUE(FCSettings_registerModule(&a, "vk.sdo.fc.test.a"));
        EXPECT_EQ(a.id, id);
        Kbx_DiagsId settings = Kbx_DiagsLookup("vk.sdo.fc.global.FCSettings");
        EXPECT_GE(settings, 0);
        FCSettings_init();
        EXPECT_EQ(Kbx_DiagsLookup("vk.sdo.fc.global.FCSettings"), settings);

        // Categories switched on at run time are still not included in
        // this firmware: nothing is printed.
        Kbx_DiagsSetMask("vk.sdo.fc.test.a+EX1234567");
        EXPECT_FALSE(FC_traceOn(&a, FC_CAT_ENTER));
        EXPECT_FALSE(FC_traceOn(&a, FC_CAT_7));
    });
}

} // namespace
