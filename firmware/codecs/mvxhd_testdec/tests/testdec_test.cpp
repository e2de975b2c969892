// The test codec through VIDDEC3 on a board with the accelerator's model and
// the base image's framework set-up: pictures in order, each hostile mode of
// the personality failing its picture cleanly (the accelerator always given
// back, the next picture working), a refused call that never touches the
// accelerator, and a control call that hands the held accelerator back with
// the stream's context saved.
#include <gtest/gtest.h>

#include "accel_test_reset.h"

#include <cstring>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "ce_runtime.h"
#include "dskt2.h"
#include "fcsettings.h"
#include "fw_test.h"
#include "iresman_nullres.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mvxhd/mvxhd.h"
#include "mvxhd_testdec.h"
#include "osalsupport.h"
#include "rman.h"
#include "vkmm_osal.h"

namespace {

using Hostile = sim::mvxhd::Personality::Hostile;

constexpr uint32_t kWidth = 64, kHeight = 8, kBytes = kWidth * kHeight;

struct Result {
    int32_t rc;
    MVXHD_TESTDEC_OutArgs out;
    bool copied;
};

struct Decoder {
    VIDDEC3_Handle h;
    uint8_t* in;
    uint8_t* out;
    int32_t id = 0;
    Result picture(uint32_t bytes = kBytes) {
        for (uint32_t k = 0; k < kBytes; k++) in[k] = uint8_t(k * 13 + id);
        std::memset(out, 0, kBytes);
        MFI_BufDescList inBufs{}, outBufs{};
        inBufs.numBufs = 1;
        inBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(in), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_READ};
        inBufs.descs[0].bufSize.bytes = (int32_t)kBytes;
        outBufs.numBufs = 1;
        outBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(out), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_WRITE};
        outBufs.descs[0].bufSize.bytes = (int32_t)kBytes;
        VIDDEC3_InArgs inArgs{sizeof inArgs, (int32_t)bytes, ++id};
        Result r{};
        r.out.viddec3OutArgs.size = sizeof r.out;
        r.rc = VIDDEC3_process(h, &inBufs, &outBufs, &inArgs, &r.out.viddec3OutArgs);
        r.copied = std::memcmp(in, out, kBytes) == 0;
        return r;
    }
};

// A decoder of kWidth x kHeight with its input and output buffers.
Decoder open_decoder(Engine_Handle e) {
    VIDDEC3_Params p{};
    p.size = sizeof p;
    p.maxWidth = kWidth;
    p.maxHeight = kHeight;
    return Decoder{VIDDEC3_create(e, "mvxhd_testdec", &p), static_cast<uint8_t*>(VKMM_OSAL_Malloc(kBytes, 1, 64, 0, nullptr)),
                   static_cast<uint8_t*>(VKMM_OSAL_Malloc(kBytes, 1, 64, 0, nullptr))};
}

TEST(TestCodec, PicturesHostileModesRefusalAndControl) {
    fresh_modules();
    fwtest::Board b;
    b.translate();
    sim::mvxhd::Model& m = *b.board().mvxhd();
    struct Step {
        const char* what;
        Hostile hostile;
        int32_t rc;
        uint32_t err, code, reload, stream;
        bool copied;
    };
    const uint32_t accel = MVXHD_TESTDEC_EXTERR_ACCEL;
    const Step steps[] = {
        {"first picture", Hostile::None, MFI_EOK, 0, 0xABCD, 2, 1, true},
        {"the same instance again", Hostile::None, MFI_EOK, 0, 0xABCD, 0, 2, true},
        {"extreme values", Hostile::Extreme, MFI_EFAIL, accel, 0xFFFFFFFF, 0, 3, true},
        {"an unknown message", Hostile::Unknown, MFI_EFAIL, accel, 0x1234, 0, 4, true},
        {"no completion", Hostile::NoCompletion, MFI_EFAIL, MFI_EXTERR_FATALERROR, 0, 0, 0, true},
        {"works again", Hostile::None, MFI_EOK, 0, 0xABCD, 0, 6, true},
    };
    std::vector<std::string> wrong;
    uint32_t memBefore = 0, memAfter = 1;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        // A missing completion ends the wait after 20 ms instead of never.
        IRESMAN_VXACC2_CONFIG.timeout = 20000;
        memBefore = VKMM_OSAL_GetMemCounter();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        Decoder d = open_decoder(e);
        if (d.h == nullptr) {
            wrong.push_back("create");
            return;
        }
        for (const Step& s : steps) {
            m.set_hostile(s.hostile);
            Result r = d.picture();
            const MVXHD_TESTDEC_OutArgs& o = r.out;
            if (r.rc != s.rc || (uint32_t)o.viddec3OutArgs.extendedError != s.err || o.accelCode != s.code ||
                o.reload != s.reload || o.streamPictures != s.stream || r.copied != s.copied)
                wrong.push_back(std::string(s.what) + ": rc " + std::to_string(r.rc) + " err " +
                                std::to_string(o.viddec3OutArgs.extendedError) + " code " + std::to_string(o.accelCode) +
                                " reload " + std::to_string(o.reload) + " stream " + std::to_string(o.streamPictures));
            if (!accelerator_free()) wrong.push_back(std::string(s.what) + ": accelerator still held");
        }
        m.set_hostile(Hostile::None);
        // A call the codec refuses (a byte count that is not whole lines)
        // never reaches the accelerator.
        uint64_t pictures = m.pictures();
        Result refused = d.picture(kBytes - 1);
        if (refused.rc != MFI_EFAIL || refused.out.viddec3OutArgs.extendedError != (int32_t)MFI_EXTERR_UNSUPPORTEDPARAM ||
            m.pictures() != pictures || !accelerator_free())
            wrong.push_back("refused call");
        // A control call while the instance is still the last user: the
        // context leaves the accelerator (a type-1 transfer) and comes back
        // with the next picture, whose count goes on.
        m.clear_logs();
        VIDDEC3_DynamicParams dyn{};
        dyn.size = sizeof dyn;
        VIDDEC3_Status st{};
        st.size = sizeof st;
        if (VIDDEC3_control(d.h, MFI_GETBUFINFO, &dyn, &st) != MFI_EOK || st.bufInfo.minInBufSize[0].bytes != (int32_t)kBytes)
            wrong.push_back("control");
        auto log = m.transfer_log();
        if (log.size() != 1 || log[0].type != 1 || log[0].src != MVXHD_TESTDEC_CONTEXT || !accelerator_free())
            wrong.push_back("control: context saved and accelerator given back");
        Result after = d.picture();
        if (after.rc != MFI_EOK || after.out.reload != 0 || after.out.streamPictures != 7)
            wrong.push_back("picture after the control call: stream " + std::to_string(after.out.streamPictures));
        VIDDEC3_delete(d.h);
        Engine_close(e);
        VKMM_OSAL_Free(d.in);
        VKMM_OSAL_Free(d.out);
        memAfter = VKMM_OSAL_GetMemCounter();
        IRESMAN_VXACC2_CONFIG.timeout = IRESMAN_VXACC2_TIMEOUT_US;
    })) << b.status().reason << "\n" << b.console();
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_EQ(memAfter, memBefore);
    EXPECT_EQ(m.errors(), "");
}

} // namespace

// With the completion wait's time-out as configured, an accelerator that
// never completes ends the picture after 1 s of board time with the codec's
// error return; the accelerator is handed back and the next picture works.
TEST(TestCodec, ASilentAcceleratorEndsThePictureAfterTheConfiguredBound) {
    fresh_modules();
    fwtest::Board b;
    b.translate();
    sim::mvxhd::Model& m = *b.board().mvxhd();
    sim::Scheduler& clock = b.board().clock();
    int32_t timeout = 0;
    Result silent{}, next{};
    uint64_t took = 0;
    bool freed = false;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        timeout = IRESMAN_VXACC2_CONFIG.timeout;
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        Decoder d = open_decoder(e);
        if (d.h == nullptr) return;
        m.set_hostile(Hostile::NoCompletion);
        uint64_t t0 = clock.now_ns();
        silent = d.picture();
        took = clock.now_ns() - t0;
        freed = accelerator_free();
        m.set_hostile(Hostile::None);
        next = d.picture();
        VIDDEC3_delete(d.h);
        Engine_close(e);
        VKMM_OSAL_Free(d.in);
        VKMM_OSAL_Free(d.out);
    })) << b.status().reason << "\n" << b.console();
    EXPECT_EQ(timeout, 1000000);
    EXPECT_EQ(silent.rc, MFI_EFAIL);
    EXPECT_EQ(uint32_t(silent.out.viddec3OutArgs.extendedError), MFI_EXTERR_FATALERROR);
    // 1 s in 10 ms kernel ticks: at least 99 ticks, and not a tick more
    // than the bound besides the picture's set-up.
    EXPECT_GE(took, 990 * sim::kNsPerMs);
    EXPECT_LT(took, 1020 * sim::kNsPerMs);
    EXPECT_TRUE(freed);
    EXPECT_EQ(next.rc, MFI_EOK);
    EXPECT_TRUE(next.copied);
    EXPECT_FALSE(b.status().halted);
}
