// The two-camera white-balance plug-in with the real worker: camera 1's
// statistics never reach the gains, both records carry camera 0's, a
// preset reaches both cameras, delete leaves nothing, and a camera 1 that
// refuses its configuration fails the control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "awb.h"
#include "fw_test.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Shared by the records and the input's pixelsPerPaxel, which must agree.
constexpr uint32_t kPixels = 16;

// Every paxel gets the same ten words: the R, Gr, Gb and B sums, four zero words, and the 32-bit
// count in the last two. A blue average of 103 is stored as 4 * 16 * 103 = 6592; averages above
// 1023 would wrap.
std::vector<uint16_t> records(uint32_t R, uint32_t G, uint32_t B, uint32_t n = 512) {
    std::vector<uint16_t> v(size_t(n) * 10, 0);
    for (uint32_t k = 0; k < n; ++k) {
        v[10 * k + 0] = uint16_t(4 * kPixels * R);
        v[10 * k + 1] = v[10 * k + 2] = uint16_t(4 * kPixels * G);
        v[10 * k + 3] = uint16_t(4 * kPixels * B);
        uint32_t count = kPixels;
        memcpy(&v[10 * k + 8], &count, 4);
    }
    return v;
}

// Holds only the address of r's storage, so the vector must outlive the process call. The fixed 16
// x 32 grid matches the 512 default records.
AwbInput input(const std::vector<uint16_t>& r) {
    AwbInput in;
    memset(&in, 0, sizeof in);
    in.statistics = uint32_t(uintptr_t(r.data()));
    in.hCount = 16;
    in.vCount = 32;
    in.pixelsPerPaxel = kPixels;
    in.exposureLevel = 33000;
    return in;
}

// Neither camera gets a database server, so both run on the fallback tuning. The two names differ
// so that the delete test can look up each camera's mailbox path separately.
AwbStereoInstance* make_pair() {
    Cam3ASysServers s[2]{};
    strcpy(s[0].cameraName, "Gnopfxu");
    strcpy(s[1].cameraName, "Dizevozuz");
    void* h = nullptr;
    EXPECT_EQ(auto_white_balance_create_stereo(&h, s), 0);
    return static_cast<AwbStereoInstance*>(h);
}

int32_t control(AwbStereoInstance* w, uint8_t mode, uint8_t capture = 0) {
    Cam3ABalanceConfig c{};
    c.mode = mode;
    c.capture = capture;
    return auto_white_balance_control_stereo(w, &c);
}

// The values that must be identical in both cameras' outputs, flattened so that whole frames and
// whole runs can be compared at once.
std::vector<uint32_t> record_of(const AwbOutput& o) {
    return {o.gainR, o.gainGr, o.gainGb, o.gainB, o.temperature, o.overallGain, o.valid};
}

// Grey paxels of a warm light (3000 K of the fallback tuning).
const uint32_t kR = 204, kG = 206, kB = 103;

// Camera 0 sees the same warm card in both runs while camera 1 sees 102, 206, 206 in the first and
// 2, 2, 2 in the second. Any influence of camera 1 would make the runs differ in at least one of
// their three frames.
TEST(AwbStereo, CameraZeroAloneDecidesAndBothCamerasGetItsGains) {
    std::vector<std::vector<uint32_t>> runs[2];
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        auto warm = records(kR, kG, kB);
        // Camera 1 sees something else in each run: a cold light, then none.
        auto cold = records(kR / 2, kG, kB * 2);
        auto dark = records(2, 2, 2);
        const std::vector<uint16_t>* second[2] = {&cold, &dark};
        for (int run = 0; run < 2; ++run) {
            AwbStereoInstance* w = make_pair();
            ASSERT_NE(w, nullptr);
            ASSERT_EQ(control(w, 0, 2), 0);  // capture: each call waits for its own result
            AwbInput in[2] = {input(warm), input(*second[run])};
            AwbOutput out[2];
            for (int f = 0; f < 3; ++f) {
                // Cleared before every frame, so that a record the call did not write shows as
                // zeros and not as the previous frame's gains.
                memset(out, 0, sizeof out);
                EXPECT_EQ(auto_white_balance_process_stereo(w, in, out), 0);
                EXPECT_EQ(record_of(out[0]), record_of(out[1])) << "frame " << f;
                // Camera 1's record is the one kept, so the neutrality check at the end judges
                // what camera 1 was given.
                runs[run].push_back(record_of(out[1]));
            }
            AwbStatus st[2];
            EXPECT_EQ(auto_white_balance_status_stereo(w, st), 0);
            EXPECT_EQ(st[0].gainR, out[0].gainR);
            EXPECT_EQ(auto_white_balance_delete_stereo(w), 0);
        }
    }));
    ASSERT_EQ(runs[0].size(), 3u);
    EXPECT_EQ(runs[0], runs[1]) << "camera 1's statistics change nothing";
    // The warm card made neutral.
    const auto& g = runs[0].back();
    // Gains are in 1/256 steps, and index 2 is the second green, which is skipped. With green at
    // 256, red needs about 259 and blue 512.
    double x[3] = {double(kR) * g[0] / 256, double(kG) * g[1] / 256, double(kB) * g[3] / 256};
    for (double y : x) EXPECT_NEAR(y / x[1], 1.0, 0.03);
}

TEST(AwbStereo, APresetReachesBothCamerasFromCameraZerosTable) {
    std::vector<uint32_t> got, want;
    uint8_t modes[2] = {};
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        AwbStereoInstance* w = make_pair();
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(control(w, 5), 0);  // 2800 K, manual entry 3
        // Both contexts hold mode 1 afterwards, not 5: the preset is carried as a manual
        // temperature, which the output reports as 2800. The modes are copied out because the
        // instance is gone when they are checked.
        modes[0] = uint8_t(w->cameras[0]->context.mode);
        modes[1] = uint8_t(w->cameras[1]->context.mode);
        auto rec = records(kR, kG, kB);
        AwbInput in[2] = {input(rec), input(rec)};
        AwbOutput out[2];
        EXPECT_EQ(auto_white_balance_process_stereo(w, in, out), 0);
        const uint16_t* e = w->cameras[0]->tuning.manual[3];
        // Words 1 to 4 of the row are Gr, R, Gb, B. Camera 0's row is expected twice, since camera
        // 1's own table is not consulted.
        want = {e[1], e[2], e[3], e[4], e[1], e[2], e[3], e[4]};
        got = {out[0].gainGr, out[0].gainR, out[0].gainGb, out[0].gainB,
               out[1].gainGr, out[1].gainR, out[1].gainGb, out[1].gainB};
        EXPECT_EQ(out[1].temperature, 2800u);
        EXPECT_EQ(auto_white_balance_delete_stereo(w), 0);
    }));
    EXPECT_EQ(modes[0], 1);
    EXPECT_EQ(modes[1], 1);
    EXPECT_EQ(got, want);
}

TEST(AwbStereo, DeleteFreesBothCamerasAndARefusingCameraOneFailsTheControl) {
    std::vector<int64_t> r;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        Thalos_HeapStats before{}, after{};
        Thalos_MemGetStats(Thalos_HeapDefault(), &before);
        AwbStereoInstance* w = make_pair();
        ASSERT_NE(w, nullptr);
        // Camera 0's request mailbox has two users and camera 1's has none, so only camera 0 has a
        // worker to talk to.
        r.push_back(osal_mailbox_registry_users("/tmp/3afw_mbox_Gnopfxu_mq_awb_in"));
        r.push_back(osal_mailbox_registry_users("/tmp/3afw_mbox_Dizevozuz_mq_awb_in"));
        ASSERT_EQ(control(w, 0), 0);
        // Camera 1 gone: its configuration fails, and so does the call.
        AwbInstance* second = w->cameras[1];
        // The pointer is taken out only for this one control call, which must return 1. It has to
        // be back before the process and delete calls, or camera 1 would not be freed and the heap
        // check would fail.
        w->cameras[1] = nullptr;
        r.push_back(control(w, 0));
        w->cameras[1] = second;
        auto rec = records(kR, kG, kB);
        AwbInput in[2] = {input(rec), input(rec)};
        AwbOutput out[2];
        auto_white_balance_process_stereo(w, in, out);  // a request outstanding at delete
        // Stored records: camera 0, then camera 1.
        std::vector<uint8_t> saved(2 * sizeof(AwbStoreRecord), 0);
        r.push_back(auto_white_balance_store_stereo(w, saved.data()));
        // Both records lie back to back, one record size apart. The buffer started as zeros, so a
        // leading 1 in each shows that both were written.
        r.push_back(saved[0]);
        r.push_back(saved[sizeof(AwbStoreRecord)]);
        r.push_back(auto_white_balance_restore_stereo(w, saved.data()));
        r.push_back(auto_white_balance_delete_stereo(w));
        r.push_back(osal_mailbox_registry_size());
        r.push_back(osal_mailbox_kernel_count());
        Thalos_MemGetStats(Thalos_HeapDefault(), &after);
        // Measured after the delete and against the state before the create, so 0 means that both
        // cameras' memory was returned, even with a request still outstanding.
        r.push_back(int64_t(after.totalFreeSize) - int64_t(before.totalFreeSize));
        r.push_back(auto_white_balance_delete_stereo(nullptr));
    }));
    EXPECT_EQ(r, (std::vector<int64_t>{2, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1}));
}

}  // namespace
