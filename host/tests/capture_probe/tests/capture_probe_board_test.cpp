// capture_probe on a board with the camera driver's stand-in "CAM1:".
#include <cstring>

#include "harness_board.h"

namespace {

using harness_test::HarnessBoard;

constexpr GUID kVideoProcAmp = {0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr GUID kCameraControl = {0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr GUID kCamPrivate = {0xC6E13371, 0x30AD, 0x11DA, {0xA2, 0x8D, 0x01, 0xA1, 0xCA, 0x12, 0x8A, 0x57}};

// The 40-byte record as the property request's layout has it.
std::vector<uint8_t> record(const GUID& set, uint32_t id, int32_t value, uint32_t value_flags) {
    // The set takes bytes 0 to 15 and the five words bytes 16 to 35; the last four bytes stay zero
    // from the fill. A negative value keeps its bit pattern: -20 becomes 0xFFFFFFEC.
    std::vector<uint8_t> r(40, 0);
    std::memcpy(r.data(), &set, 16);
    uint32_t words[5] = {id, 2, uint32_t(value), value_flags, 0};
    std::memcpy(r.data() + 16, words, sizeof words);
    return r;
}

struct Probe {
    HarnessBoard b;
    CamStandInLog* cam = nullptr;
    Probe() { cam = b.standin_log<CamStandInLog>(u"cam.dll", CAM_STANDIN_LOG_SYMBOL); }
    void run(const std::u16string& args) {
        cam->clear();
        b.run(u"capture_probe.exe", args.c_str());
        EXPECT_EQ(b.exit_code, 0u);
    }
};

TEST(CaptureProbe, SendsTheNumberedRequest) {
    Probe p;
    ASSERT_NE(p.cam, nullptr);
    struct Case {
        const char16_t* args;
        DWORD code;
        std::vector<uint8_t> rec;
    } cases[] = {
        {u"-c 54", 0x2F0003u, record(kVideoProcAmp, 0, 50, 2)},
        {u"-c 131 40", 0x2F0003u, record(kCameraControl, 3, 40, 2)},
        {u"-c,0", 0x230C00u, record(kCamPrivate, 0x0E, 0, 1)},
        {u"-c 30", 0x230C00u, record(kCamPrivate, 0x1D, 9, 1)},
        {u"-c 72", 0x2F0003u, record(kCameraControl, 4, 100, 2)},
        {u"-c 78", 0x230C00u, record(kCamPrivate, 0x10, -20, 1)},
        {u"-c\t135", 0x230C00u, record(kCamPrivate, 0x28, 3, 1)},
    };
    for (const auto& c : cases) {
        p.run(c.args);
        // Has to stop the test here, since the next lines index the first request.
        ASSERT_EQ(p.cam->requests.size(), 1u) << wince::narrow(c.args);
        EXPECT_EQ(p.cam->requests[0].code, c.code) << wince::narrow(c.args);
        EXPECT_EQ(p.cam->requests[0].in, c.rec) << wince::narrow(c.args);
        EXPECT_EQ(p.cam->requests[0].out_bytes, 0u);
        EXPECT_EQ(p.cam->opens, 1u);
        EXPECT_EQ(p.cam->closes, 1u);
    }
}

TEST(CaptureProbe, SendsNothingForBadNumbersOrZoomValues) {
    Probe p;
    ASSERT_NE(p.cam, nullptr);
    // 136 is the first number past the table, and 9 lies just below the zoom range. Zoom without a
    // value does not fall back on the table's 10.
    for (const char16_t* args : {u"-c 131 90", u"-c 131", u"-c 131 9", u"-c 200", u"-c -1", u"-c 136"}) {
        p.run(args);
        EXPECT_TRUE(p.cam->requests.empty()) << wince::narrow(args);
        EXPECT_EQ(p.cam->opens, 1u) << wince::narrow(args);
        EXPECT_EQ(p.cam->closes, 1u) << wince::narrow(args);
    }
    for (const char16_t* args : {u"-c", u"", u"54"}) {
        p.run(args);
        EXPECT_EQ(p.cam->opens, 0u) << wince::narrow(args);   // one word: the device is not opened
    }
    // The line is cut after 49 characters: "405" at 48-50 becomes "40".
    p.run(u"-c" + std::u16string(41, u' ') + u"131 405");
    // "-c", 41 spaces, "131" and a space make 47 characters, so only two digits of "405" fit and
    // 40 is in range. Without the padding, below, 405 arrives whole and is refused.
    ASSERT_EQ(p.cam->requests.size(), 1u);
    EXPECT_EQ(p.cam->requests[0].in, record(kCameraControl, 3, 40, 2));
    p.run(u"-c 131 405");
    EXPECT_TRUE(p.cam->requests.empty());
}

} // namespace
