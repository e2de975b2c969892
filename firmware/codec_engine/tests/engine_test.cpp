// Engines opened from the table and codec look-ups.
#include "test_codecs.h"

namespace {

TEST(Engine, OpenByExactNameOnly) {
    tc::on_board([] {
        tc::up();
        struct Case {
            const char* name;
            bool opens;
            Engine_Error ec;
        } cases[] = {{"mvxhd_vidsvr", true, 0}, {"local", true, 0}, {"MVXHD_VIDSVR", false, 1},
                     {"mvxhd_vidsvr2", false, 1}, {"", false, 1}};
        for (const Case& c : cases) {
            Engine_Error ec = -1;
            Engine_Handle e = Engine_open(c.name, nullptr, &ec);
            EXPECT_EQ(e != nullptr, c.opens) << c.name;
            EXPECT_EQ(ec, c.ec) << c.name;
            Engine_close(e);
        }
        // No error word; two opens give two handles, and one stays usable
        // after the other closed.
        Engine_Handle a = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        Engine_Handle b = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
        Engine_close(a);
        EXPECT_NE(Engine_getConstName(b, "mvxhd_h264dec", VIDDEC3_INTERFACE_TYPE), nullptr);
        Engine_close(b);
        Engine_close(nullptr);

        Engine_Error ec = -1;
        _Memory_failNextAllocs(1);
        EXPECT_EQ(Engine_open("mvxhd_vidsvr", nullptr, &ec), nullptr);
        EXPECT_EQ(ec, Engine_ENOMEM);
        CERuntime_exit();
    });
}

TEST(Engine, LookupsByNameAndType) {
    tc::on_board([] {
        tc::up();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        uint16_t isLocal = 7;
        void* dma = &isLocal;
        IRES_Fxns* ires = nullptr;
        int32_t group = 99;
        EXPECT_EQ(Engine_getFxns(e, "mvxhd_h264dec", VIDDEC3_INTERFACE_TYPE, &isLocal, &dma, &ires, &group),
                  &tc::TESTDEC_FXNS.ialg);
        EXPECT_EQ(isLocal, 1);
        EXPECT_EQ(dma, nullptr);
        EXPECT_EQ(ires, &tc::TEST_IRESFXNS);
        EXPECT_EQ(group, 1);

        // The encoder type finds nothing and writes nothing.
        isLocal = 7;
        dma = &isLocal;
        ires = nullptr;
        group = 99;
        EXPECT_EQ(Engine_getFxns(e, "mvxhd_h264dec", VIDENC2_INTERFACE_TYPE, &isLocal, &dma, &ires, &group), nullptr);
        EXPECT_EQ(isLocal, 7);
        EXPECT_EQ(dma, &isLocal);
        EXPECT_EQ(group, 99);

        // The table's own name string; none for a wrong type or case.
        EXPECT_STREQ(Engine_getConstName(e, "mvxhd_h264enc", VIDENC2_INTERFACE_TYPE), "mvxhd_h264enc");
        EXPECT_EQ(Engine_getConstName(e, "MVXHD_H264ENC", VIDENC2_INTERFACE_TYPE), nullptr);
        EXPECT_NE(Engine_getCodecClassConfig(e, "mvxhd_h264dec", VIDDEC3_INTERFACE_TYPE), nullptr);

        // No engine: the empty default engine.
        EXPECT_EQ(Engine_getConstName(nullptr, "mvxhd_h264dec", VIDDEC3_INTERFACE_TYPE), nullptr);
        EXPECT_EQ(Engine_getFxns(nullptr, "mvxhd_h264dec", VIDDEC3_INTERFACE_TYPE, &isLocal, &dma, &ires, &group),
                  nullptr);
        EXPECT_NE(Engine_getLocalEngine(), nullptr);
        EXPECT_EQ(Engine_getLocalEngine(), Engine_getLocalEngine());
        Engine_close(e);
        CERuntime_exit();
    });
}

// Two tasks that use the default engine for the first time at once get the
// same engine, and the other open is closed again.
TEST(Engine, SimultaneousFirstUsesOfTheDefaultEngineKeepOne) {
    tc::on_board([] {
        tc::up();
        uint32_t before = VKMM_OSAL_GetMemCounter();
        _Engine_localOpenHook = [] { Thalos_TaskYield(); };
        static Engine_Handle got[2];
        static int done;
        done = 0;
        for (int i = 0; i < 2; i++) {
            Thalos_TaskParams p;
            Thalos_TaskParamsInit(&p);
            p.priority = 2;
            p.arg0 = (uintptr_t)i;
            Thalos_TaskCreate([](uintptr_t a0, uintptr_t) {
                got[a0] = Engine_getLocalEngine();
                done++;
            }, &p);
        }
        while (done < 2) Thalos_TaskYield();
        EXPECT_NE(got[0], nullptr);
        EXPECT_EQ(got[0], got[1]);
        // One engine object stays allocated, not two.
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), before + 1);
        _Engine_localOpenHook = nullptr;
        CERuntime_exit();
    });
}

} // namespace
