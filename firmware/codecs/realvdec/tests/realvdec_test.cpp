// The RealVideo decoder: creation and commands as tables, then frames on a
// board with the accelerator's protocol-level RealVideo personality: the
// load sets, display order, the completion codes, concealment with the
// recovery sequence, and the refused segment tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "iresman_tiledmemory.h"
#include "realvdec.h"
#include "mvxhd_poll.h"
#include "realvdec_accel.h"
#include "vx_test_util.h"

namespace {

// Every decoder instance of the creation test goes through this wrapper, which ties the shared
// test harness to the RealVideo function table.
struct Alg : vxtest::Alg {
    Alg() : vxtest::Alg(mvxhd_realvdec_fxns, 128) {}
};

// The base record takes its size first and then height before width, so the arguments change
// places here. The size 92 is larger than the 72 bytes of the base record, so the extended words
// set below it count. Error recovery is always on.
IREALVDEC_Params params(int w, int h, int version = 9, int segInfo = 1) {
    IREALVDEC_Params p{};
    p.viddec3Params = VIDDEC3_Params{92, h, w, 30000, 15000000, 1, 9, 0, 0, 3, 3, 1, 1, 0, 1, {-1, -1, -1}};
    p.streamVersion = version;
    p.segmentInfoInStream = segInfo;
    p.errorRecovery = 1;
    return p;
}

// Creation is checked on both sides of its limits: a largest accepted value next to the first
// refused one, such as width 2048 and 2049 or display delay 1 and 2.
TEST(RealVDecCreation, LimitsAndBufferInformation) {
    struct Case {
        const char* what;
        int w, h;
        void (*tweak)(IREALVDEC_Params&);
        int32_t rc;
    } cases[] = {
        {"2048 x 2048", 2048, 2048, nullptr, IALG_EOK},
        {"width 2049", 2049, 1088, nullptr, IALG_EFAIL},
        {"display delay 1", 640, 480, [](IREALVDEC_Params& p) { p.viddec3Params.displayDelay = 1; }, IALG_EOK},
        {"display delay 2", 640, 480, [](IREALVDEC_Params& p) { p.viddec3Params.displayDelay = 2; }, IALG_EFAIL},
        {"stream version 10", 640, 480, [](IREALVDEC_Params& p) { p.streamVersion = 10; }, IALG_EFAIL},
        {"controller level 6", 640, 480, [](IREALVDEC_Params& p) { p.controllerLevel = 6; }, IALG_EFAIL},
    };
    // Each case gets a fresh instance, so a refused record cannot affect the next one. A tweak is
    // a lambda without captures, which is why it fits a plain function pointer.
    for (const Case& c : cases) {
        IREALVDEC_Params p = params(c.w, c.h);
        if (c.tweak) c.tweak(p);
        Alg a;
        EXPECT_EQ(a.init(&p), c.rc) << c.what;
    }
    Alg d;
    EXPECT_EQ(d.init(nullptr), IALG_EOK);   // the default record carries one data unit each
    EXPECT_EQ(d.size, 3200u);
    EXPECT_EQ(mvxhd_realvdec_iresFxns.numResourceDescriptors(d.h), 4);
    // Operating mode 2 makes the decoder ask for a third output buffer. At 1920 x 1088 there are
    // 120 x 68 = 8160 macroblocks, and the expected 913920 bytes are 112 for each.
    IREALVDEC_Params p = params(1920, 1088);
    p.viddec3Params.operatingMode = 2;
    Alg a;
    ASSERT_EQ(a.init(&p), IALG_EOK);
    IREALVDEC_Status st{};
    st.viddec3Status.size = sizeof st;
    VIDDEC3_DynamicParams dyn{};
    dyn.size = 48;
    ASSERT_EQ(mvxhd_realvdec_fxns.control(a.h, MFI_GETBUFINFO, &dyn, &st.viddec3Status), MFI_EOK);
    EXPECT_EQ(st.viddec3Status.bufInfo.minNumOutBufs, 3);
    EXPECT_EQ(st.viddec3Status.bufInfo.minOutBufSize[2].bytes, 913920);
    EXPECT_EQ(st.viddec3Status.bufInfo.minOutBufSize[0].tileMem.width, 2176);
    // A command number the decoder does not handle must come back as unsupported, not as a general
    // failure. The late-acquire argument 0 below gets the same answer.
    EXPECT_EQ(mvxhd_realvdec_fxns.control(a.h, 7, &dyn, &st.viddec3Status), MFI_EUNSUPPORTED);
    dyn.lateAcquireArg = 0;
    EXPECT_EQ(mvxhd_realvdec_fxns.control(a.h, MFI_SETLATEACQUIREARG, &dyn, &st.viddec3Status), MFI_EUNSUPPORTED);
}

constexpr int W = 176, H = 144;
// Each plane has 64 rows more than the picture: 2176 x (144 + 64) = 452608 bytes.
constexpr int Pitch = 2176, Plane = Pitch * (H + 64);

// A RealVideo 9 slice header: the marker bit, then the picture type.
std::vector<uint8_t> frame(int type, uint8_t seed) {
    // The type lands in bits 5 and 6, and bit 7 stays clear for types 0 to 3: type 2 gives 0x40,
    // type 3 gives 0x60.
    std::vector<uint8_t> f = {uint8_t(type << 5)};
    // The payload depends on the seed, so frames of one type still differ and hash differently.
    // Seed 1 gives the bytes 11 to 50, seed 2 gives 22 to 61.
    for (int k = 0; k < 40; k++) f.push_back(uint8_t(seed * 11 + k));
    return f;
}

struct Pool : vxtest::Pool {
    explicit Pool(int n) : vxtest::Pool(n, Plane) {}
};

class RealVDecBoard : public vxtest::Board {
protected:
    // The flat tiled memory lives on the stack around the call, so a decoder must be created and
    // deleted inside fn.
    void go(const std::function<void(Engine_Handle)>& fn) {
        run([&](Engine_Handle e) {
            vxtest::FlatTiledMemory flat;
            fn(e);
        });
    }
};

// One decoder lives through the whole sequence, so each stage starts from the references the stage
// before it left behind. Reordering the stages changes the ids expected at the flush.
TEST_F(RealVDecBoard, DisplayOrderLoadsAndCompletionCodes) {
    // Mismatches inside the loop are collected as text and reported after the run, so one wrong
    // frame does not hide the later ones.
    std::vector<std::string> wrong;
    go([&](Engine_Handle e) {
        IREALVDEC_Params p = params(W, H, 9);
        VIDDEC3_Handle h = VIDDEC3_create(e, "mvxhd_realvdec", &p.viddec3Params);
        ASSERT_NE(h, nullptr);
        Pool pool(8);
        // I P B P: references one frame late, the B frame at once.
        struct Step {
            // Ids start at 1, and 0 means none. Frame 2, the B frame, has id 3 and is shown and
            // freed in its own call. Frame 3 shows the held reference 2 and frees reference 1.
            int type;
            int32_t out, free0;
        } const steps[] = {{0, 0, 0}, {2, 1, 0}, {3, 3, 3}, {2, 2, 1}};
        for (int k = 0; k < 4; k++) {
            std::vector<uint8_t> f = frame(steps[k].type, uint8_t(k));
            vxtest::Call c = pool.call(f, k + 1);
            if (c.run(h) != MFI_EOK) wrong.push_back("frame " + std::to_string(k) + " failed");
            if (c.outArgs.outputID[0] != steps[k].out) wrong.push_back("frame " + std::to_string(k) + ": output");
            if (c.outArgs.freeBufID[0] != steps[k].free0) wrong.push_back("frame " + std::to_string(k) + ": free");
            if (steps[k].out != 0) {
                const MFI_VideoBufDesc& d = c.outArgs.displayBufs.bufDesc[0];
                // The displayed picture is often not the one just sent, so its input is rebuilt
                // from the output id. At step 3 the id is 2, which gives index 1: type 2, seed 1.
                const std::vector<uint8_t> shown = frame(steps[steps[k].out - 1].type, uint8_t(steps[k].out - 1));
                // The picture starts 32 pixels into its plane, so a width of 176 ends at 208.
                if (d.imageRegion.topLeftX != 32 || d.imageRegion.bottomRightX != W + 32) wrong.push_back("region");
                if (!vxtest::holds_pattern(d, vxtest::hash(shown.data(), uint32_t(shown.size()))))
                    wrong.push_back("picture of frame " + std::to_string(k));
            }
            if (!accelerator_free()) wrong.push_back("accelerator held");
        }
        // 0xABCB completes a picture; 0x1234 fails it and the next one works.
        model().set_test_option("realv.code", 0xABCB);
        // Type 3 pictures do not become references, so the calls with ids 5, 6 and 7 leave 2 and 4
        // as the references that the flush expects.
        vxtest::Call c5 = pool.call(frame(3, 5), 5);
        EXPECT_EQ(c5.run(h), MFI_EOK);
        model().set_test_option("realv.code", 0);
        model().set_hostile(sim::mvxhd::Personality::Hostile::Unknown);
        vxtest::Call c6 = pool.call(frame(3, 6), 6);
        EXPECT_EQ(c6.run(h), MFI_EFAIL);
        EXPECT_TRUE(uint32_t(c6.outArgs.extendedError) & MFI_EXTERR_FATALERROR);
        // A failed picture must give the accelerator back too, or the next call could not take it.
        EXPECT_TRUE(accelerator_free());
        model().set_hostile(sim::mvxhd::Personality::Hostile::None);
        vxtest::Call c7 = pool.call(frame(3, 7), 7);
        EXPECT_EQ(c7.run(h), MFI_EOK);
        // Flush: the held reference, then the references, then the end.
        VIDDEC3_Status st{};
        st.size = sizeof st;
        ASSERT_EQ(vxtest::control(h, MFI_FLUSH, &st), MFI_EOK);
        vxtest::Call f1 = pool.call({1}, 1);
        EXPECT_EQ(f1.run(h), MFI_EOK);
        // The held reference is the P frame with id 4, from the last step of the table.
        EXPECT_EQ(f1.outArgs.outputID[0], 4);
        vxtest::Call f2 = pool.call({1}, 1);
        EXPECT_EQ(f2.run(h), MFI_EOK);
        EXPECT_EQ(f2.outArgs.freeBufID[0], 2);
        EXPECT_EQ(f2.outArgs.freeBufID[1], 4);
        vxtest::Call f3 = pool.call({1}, 1);
        // The third flush call has nothing left to give, and MFI_EFAIL is how the end of the flush
        // is reported.
        EXPECT_EQ(f3.run(h), MFI_EFAIL);
        // Two input buffers: refused, and flagged.
        vxtest::Call two = pool.call(frame(0, 8), 8);
        // The second descriptor repeats the first, a usable one, so the count alone is the reason
        // for the refusal.
        two.in.numBufs = 2;
        two.in.descs[1] = two.in.descs[0];
        EXPECT_EQ(two.run(h), MFI_EFAIL);
        EXPECT_EQ(uint32_t(two.outArgs.extendedError), IREALVDEC_ERR_ARGS | IREALVDEC_ERR_MULTIPLE_INPUTS);
        IREALVDEC_Status x{};
        x.viddec3Status.size = sizeof x;
        ASSERT_EQ(vxtest::control(h, MFI_GETSTATUS, &x.viddec3Status), MFI_EOK);
        EXPECT_EQ(x.detail[0], 0x800u | 0x1000u);
        VIDDEC3_delete(h);
    });
    for (const std::string& w : wrong) ADD_FAILURE() << w;
    // The first picture loaded the data blocks, ".load_static_tbls" and the
    // version 9 programs, once.
    int programs = 0;
    // The log covers the whole test, so the total also rules out a second load of the programs by
    // any later picture.
    for (const auto& l : model().load_log())
        if (l.has_header && l.codec == sim::mvxhd::kCodecRealVDec && (l.variant == 0x29 || l.variant == 0x39)) programs++;
    EXPECT_EQ(programs, 4);
    int statics = 0;
    // The mask keeps the low 19 bits of the destination, so the comparison is by offset and does
    // not depend on where the accelerator memory is mapped.
    for (const auto& t : model().transfer_log())
        if (t.type == 2 && t.size == 17664 && (t.dst & 0x7FFFFu) == 0x1A540u) statics++;
    EXPECT_EQ(statics, 1);
    EXPECT_EQ(model().errors(), "");
}

TEST_F(RealVDecBoard, ConcealmentRunsTheRecoverySequence) {
    // The words expected to be 0 start at 1, so the checks fail if the reads inside the run never
    // happen.
    uint32_t err = 0, recoveries = 0, stop = 1, recoveryWord = 1;
    go([&](Engine_Handle e) {
        IREALVDEC_Params p = params(W, H, 8);
        VIDDEC3_Handle h = VIDDEC3_create(e, "mvxhd_realvdec", &p.viddec3Params);
        ASSERT_NE(h, nullptr);
        Pool pool(3);
        model().set_test_option("realv.conceal_picture", 1);
        vxtest::Call c1 = pool.call({0x00, 1, 2, 3}, 1);
        EXPECT_EQ(c1.run(h), MFI_EFAIL);
        err = uint32_t(c1.outArgs.extendedError);
        // The probe and the two memory reads must come before the second picture, since they look
        // at what the recovery itself left behind.
        REALVDEC_Probe pr{};
        REALVDEC_probe(VISA_getAlgHandle(h), &pr);
        recoveries = pr.recoveries;
        std::memcpy(&stop, model().mem() + RVA_STOP, 4);
        std::memcpy(&recoveryWord, model().mem() + RVA_CONTEXT + RVC_FLAG1, 4);
        vxtest::Call c2 = pool.call({0x00, 4, 5, 6}, 2);
        EXPECT_EQ(c2.run(h), MFI_EOK);
        // The concealed picture counts as decoded although its call failed: the next call displays
        // it as id 1.
        EXPECT_EQ(c2.outArgs.outputID[0], 1);
        EXPECT_TRUE(accelerator_free());
        VIDDEC3_delete(h);
    });
    EXPECT_EQ(err, IREALVDEC_ERR_CONCEALED);   // 0x2000000 cleared, 0x200 kept
    EXPECT_EQ(recoveries, 1u);
    EXPECT_EQ(stop, 0u);
    EXPECT_EQ(recoveryWord, 0u);
    int recoveryLoads = 0;
    for (const auto& l : model().load_log())
        if (l.has_header && l.codec == sim::mvxhd::kCodecRealVDec && l.variant == 0x7F) recoveryLoads++;
    EXPECT_EQ(recoveryLoads, 1);
    EXPECT_EQ(model().errors(), "");
}

// With the last argument 0 the segment information comes from the caller's table instead of the
// stream, so its size and count must be checked before anything is copied.
TEST_F(RealVDecBoard, SegmentTablesThatDoNotFitAreRefused) {
    go([&](Engine_Handle e) {
        IREALVDEC_Params p = params(W, H, 9, 0);
        VIDDEC3_Handle h = VIDDEC3_create(e, "mvxhd_realvdec", &p.viddec3Params);
        ASSERT_NE(h, nullptr);
        Pool pool(2);
        std::vector<uint32_t> table(130, 0x55AA55AAu);
        REALVDEC_Probe pr{};
        REALVDEC_probe(VISA_getAlgHandle(h), &pr);
        // The snapshot is taken before the first call, and the probed pointer stays in use below
        // to compare the same bytes after each refusal.
        std::vector<uint8_t> before(pr.context, pr.context + RV_CONTEXT_SIZE);
        struct Case {
            int32_t size;
            // The three cases are one entry more than fits, an argument record of only the 12 base
            // bytes, and an empty table. The full record is 12 + 4 + 4 = 20 bytes.
            uint32_t count;
        } cases[] = {{20, 130}, {12, 0}, {20, 0}};
        for (const Case& c : cases) {
            vxtest::Call call = pool.call(frame(0, 1), 1);
            IREALVDEC_InArgs in{};
            in.viddec3InArgs = call.inArgs;
            in.viddec3InArgs.size = c.size;
            in.segmentTable = uint32_t(uintptr_t(table.data()));
            in.segmentCount = c.count;
            EXPECT_EQ(VIDDEC3_process(h, &call.in, &call.out, &in.viddec3InArgs, &call.outArgs), MFI_EFAIL) << c.size;
            EXPECT_EQ(uint32_t(call.outArgs.extendedError), IREALVDEC_ERR_ARGS);
            IREALVDEC_Status x{};
            x.viddec3Status.size = sizeof x;
            ASSERT_EQ(vxtest::control(h, MFI_GETSTATUS, &x.viddec3Status), MFI_EOK);
            EXPECT_EQ(x.detail[0], 0x200u);
            // Nothing of the context changed but its error word.
            std::vector<uint8_t> now(pr.context, pr.context + RV_CONTEXT_SIZE);
            // The four bytes of the error word are expected to change, so they are set back to the
            // old values before the whole context is compared.
            for (uint32_t k = 0; k < 4; k++) now[RVC_EXTERR + k] = before[RVC_EXTERR + k];
            EXPECT_TRUE(now == before) << c.size << " " << c.count;
        }
        // 129 entries fit.
        vxtest::Call ok = pool.call(frame(0, 1), 1);
        IREALVDEC_InArgs in{};
        in.viddec3InArgs = ok.inArgs;
        in.viddec3InArgs.size = 20;
        in.segmentTable = uint32_t(uintptr_t(table.data()));
        in.segmentCount = 129;
        EXPECT_EQ(VIDDEC3_process(h, &ok.in, &ok.out, &in.viddec3InArgs, &ok.outArgs), MFI_EOK);
        uint32_t last;
        // Entry 128 is the last of 129 and lies 512 bytes into the table, so finding its value
        // there shows that the copy reached the end.
        std::memcpy(&last, pr.context + RVC_SEGMENTS + 128 * 4, 4);
        EXPECT_EQ(last, 0x55AA55AAu);
        VIDDEC3_delete(h);
    });
    EXPECT_EQ(model().errors(), "");
}

} // namespace
