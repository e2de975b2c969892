// The AE/AWB grid computation's refusal as the manager passes it on. The
// counts the manager asks (16 x 32) are always within the engine's range,
// so this binary links the manager against a computation that refuses on
// request (the linker's wrap of the HAL's function) and otherwise runs the
// HAL's own.
#include <cstring>

#include "manager_fixture.h"

namespace {
bool refuse = false;
}

extern "C" int32_t __real_driver_aewb_scm_windows_compute(H3aSensorWindow*, H3aAewbWindowConfig*, uint32_t, uint32_t);
extern "C" int32_t __wrap_driver_aewb_scm_windows_compute(H3aSensorWindow* w, H3aAewbWindowConfig* c, uint32_t h,
                                                          uint32_t v) {
    if (refuse) return 1;  // as the HAL refuses: nothing written
    return __real_driver_aewb_scm_windows_compute(w, c, h, v);
}

namespace {

using namespace mgr_test;

TEST(ManagerH3aRefusal, ARefusedAewbGridComesBackFromConfigureWithTheFlagsSetAndTheGridKept) {
    fwtest::Board b;
    b.run([&] {
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        m->hw.output = {0, 0, 640, 480};
        ASSERT_EQ(mng_configure_scm(m), 0);
        H3aAewbWindowConfig grid = m->isp.b1;
        m->isp.b1.changed = m->isp.b1.enable = 0;
        refuse = true;
        EXPECT_EQ(mng_configure_scm(m), 1);
        EXPECT_EQ(mng_configure_aewb_scm(m), 1);
        // The full-resolution variant does not report it.
        EXPECT_EQ(mng_configure_aewb_scm_full_resolution(m), 0);
        refuse = false;
        EXPECT_EQ(m->isp.b1.changed, 1);
        EXPECT_EQ(m->isp.b1.enable, 1);
        grid.changed = grid.enable = 1;
        EXPECT_EQ(memcmp(&m->isp.b1, &grid, sizeof grid), 0);  // the previous grid goes to the ISP
        f.release();
    });
}

}  // namespace
