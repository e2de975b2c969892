// Register images of the configuration indexes that program whole blocks,
// with representative records: every register the index writes and the
// value it is left with, against a reviewed image in tests/golden/ (set
// ISP_GOLDEN_WRITE=1 to write the images anew, then review them).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "hw_access.h"
#include "isp_fixture.h"

namespace {

// ---- representative records -----------------------------------------------------------

H3A_PAXEL_SETTINGS afPax{8, 16, 16, 32, 6, 4, 8, 4};
// The coefficients within each filter all differ, so two that change places alter the values
// written.
H3A_IIR_SETTINGS iir1{{8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88}, 100}, iir2{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 200};
H3A_FIR_SETTINGS fir1{{1, 2, 3, 4, 5}, 30}, fir2{{6, 7, 8, 9, 10}, 40};
H3A_AF_SETTINGS af{1, 0, 1, 0, 12, &afPax, &iir1, &iir2, &fir1, &fir2, 0};
H3A_PAXEL_SETTINGS aewbWin{4, 32, 8, 64, 16, 2, 12, 2};
H3A_BLACKLINE_SETTINGS black{400, 2};
H3A_AEWB_SETTINGS aewb{1, &aewbWin, &black, 1, 3, 1000, 0};
H3A_COMMON_SETTINGS common{1, 0, 0x11, 0, 1, 1, 1, 0xABCD};

uint16_t wbOffsets[4] = {0, 1, 2, 3}, wbGains[4] = {512, 700, 512, 900};
IPIPE_WB_SETTINGS wb{wbOffsets, wbGains};
int16_t ccm[9] = {442, -194, 8, -136, 441, -49, -18, -315, 400}, zero3[3] = {0, 0, 0};
IPIPE_MATRIX_SETTINGS matrix1{ccm, zero3};
// Empty until settings() fills it; the three table pointers below share it.
int16_t gammaT[2 * 64];
IPIPE_GAMMA_SETTINGS gamma{0, 0, 1, 1, 1, gammaT, gammaT, gammaT};
// The rows sum to 256, 0 and 0, so a grey input keeps its level in the first output and leaves the
// other two at their offset of 128.
int16_t yuvC[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21}, yuvO[3] = {0, 128, 128};
IPIPE_RGB2YUV_SETTINGS rgb2yuv{0, 0, yuvC, yuvO};
IPIPE_HIST_REGION regions[4] = {{{0, 639, 0, 479}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}};
uint8_t histMul[4] = {16, 16, 16, 16};
IPIPE_HIST_SETTINGS hist{1, 1, 0, 1, 2, 1, 0, 1, regions, 0, 0, histMul};

ISIF_GAINS_SETTINGS gains{0x3F, 512, 512, 512, 512, 64};
ISIF_DEFECT_ENTRY defectList[3] = {{10, 20, 1, 0, 0}, {30, 40, 2, 0, 0}, {50, 60, 3, 0, 0}};
ISIF_DEFECT_SETTINGS defects{1, 1, 2, 1, 7, 3, defectList};
ISIF_GROUP9_SETTINGS group9{1, 100, 200};

uint8_t shadingTable[64 * 16];
ISIF_SHADING_STATE shading{};

alignas(256) uint8_t shadingScratch[0x10000];

// Returns a struct of pointers to the file-level records, which therefore stay valid after the
// call. The stage masks are left at 0; each case switches on what it needs.
ISP_SETTINGS settings() {
    // Pairs of a value and the step to the next one: 0 and 16, 16 and 16, up to 1008 and 16, a
    // straight line.
    for (int i = 0; i < 64; ++i) gammaT[2 * i] = int16_t(16 * i), gammaT[2 * i + 1] = 16;
    ISP_SETTINGS s{};
    s.colourOrder = 0;
    s.aewb = &aewb;
    s.af = &af;
    s.common = &common;
    s.whiteBalance = &wb;
    s.matrix1 = &matrix1;
    s.gamma = &gamma;
    s.rgb2yuv = &rgb2yuv;
    s.histogram = &hist;
    s.gains = &gains;
    s.defects = &defects;
    s.group9 = &group9;
    // Starts from zero on each call, so nothing a previous case left in the shading state carries
    // over.
    shading = ISIF_SHADING_STATE{};
    shading.enable = 1, shading.width = 1280, shading.height = 720, shading.hCode = 6, shading.vCode = 6;
    shading.pitch = 64, shading.table = uint32_t(uintptr_t(shadingTable));
    s.shading = &shading;
    return s;
}

const uint32_t kIpipeStages = (1u << 13) | (1u << 9) | (1u << 5) | (1u << 8) | (1u << 11);

// The common base of the pipeline cases: 2 bytes per pixel, zoom 1:1, no clock scaling and both
// output channels on. Channel A's height is 360 for memInput 0 and 480 otherwise, whatever the
// input size.
ISP_PIPE_REQUEST request(uint32_t w, uint32_t h, uint8_t memInput) {
    ISP_PIPE_REQUEST r{};
    r.inPitch = 2 * w, r.inWidth = w, r.inHeight = h;
    r.zoomH = r.zoomV = 0x10000;
    r.clockScale = 1000;
    r.memInput = memInput;
    r.aFormat = 2, r.aPitch = 640, r.aChromaPitch = 640;
    r.bFormat = 1, r.bWidth = 320, r.bHeight = 240, r.bPitch = 640;
    r.aWidth = 640, r.aHeight = memInput ? 480 : 360;
    r.shadingScratch = uint32_t(uintptr_t(shadingScratch));
    return r;
}

// ---- the cases -------------------------------------------------------------------------

struct Golden {
    // Serves as both the test's name and the image's file name, so it must be unique and use only
    // letters, digits and underscores.
    const char* name;
    uint32_t index;
    // Adjusts the defaults and may replace the whole request; the test links the settings to the
    // request afterwards.
    void (*make)(ISP_SETTINGS& s, ISP_PIPE_REQUEST& r);
};

void h3a(ISP_SETTINGS& s, ISP_PIPE_REQUEST&) { s.h3aMask = 7; }
void ipipe(ISP_SETTINGS& s, ISP_PIPE_REQUEST&) { s.ipipeMask = kIpipeStages; }
void both(ISP_SETTINGS& s, ISP_PIPE_REQUEST&) {
    s.ipipeMask = 1u << 13;
    s.isifMask = (1u << 2) | (1u << 3) | (1u << 4);
}
void sensor(ISP_SETTINGS& s, ISP_PIPE_REQUEST& r) {
    s.ipipeMask = kIpipeStages;
    s.isifMask = 1 | (1u << 2);
    r = request(1280, 720, 0);
}
// The numbers cross over: layout1 asks for memInput 2, and layout2 for memInput 1.
void layout1(ISP_SETTINGS& s, ISP_PIPE_REQUEST& r) {
    s.ipipeMask = kIpipeStages;
    r = request(1296, 976, 2);
}
void layout2(ISP_SETTINGS& s, ISP_PIPE_REQUEST& r) {
    s.ipipeMask = kIpipeStages;
    r = request(1296, 976, 1);
}
// Used for both index 12 and index 13, which differ only in the index the test passes.
void raw(ISP_SETTINGS& s, ISP_PIPE_REQUEST& r) {
    s.isifMask = 1 | (1u << 2);
    s.rawMode = 1;
    r = request(1296, 976, 0);
    r.rawOption = 1;
}
// Channel A's output equals the input size, so it is not resized, while channel B still goes down
// to 320x240.
void memtomem(ISP_SETTINGS& s, ISP_PIPE_REQUEST& r) {
    s.ipipeMask = kIpipeStages;
    s.isifMask = 1u << 2;
    r = request(1296, 976, 0);
    r.aWidth = 1296, r.aHeight = 976;
}
// Changes nothing: the shading case needs an open driver for its preparation, so the test body
// does that.
void shade(ISP_SETTINGS&, ISP_PIPE_REQUEST&) {}

const Golden kCases[] = {
    {"config05_h3a", 5, h3a},
    {"config09_ipipe", 9, ipipe},
    {"config10_ipipe_isif", 10, both},
    {"config11_sensor_1280x720", 11, sensor},
    {"config11_memory_layout1", 11, layout1},
    {"config11_memory_layout2", 11, layout2},
    {"config12_raw", 12, raw},
    {"config13_raw_read", 13, raw},
    {"config14_memtomem", 14, memtomem},
    {"config17_shading", 17, shade},
};

class IspGolden : public isp_test::Fixture, public ::testing::WithParamInterface<Golden> {};

// The map is sorted by address, so the text does not depend on the order of the writes. A line
// takes 18 characters and the terminator, well within the buffer.
std::string listing(const std::map<uint32_t, uint32_t>& img) {
    std::ostringstream o;
    char line[32];
    for (auto& [a, v] : img) {
        snprintf(line, sizeof line, "%08X %08X\n", a, v);
        o << line;
    }
    return o.str();
}

// Opens the driver, applies one configuration index and compares the last value written to each
// register with the stored image. A change in write order alone goes unnoticed.
TEST_P(IspGolden, RegisterImage) {
    const Golden& g = GetParam();
    // Starts as a failure: an ASSERT inside the lambda only leaves the lambda, and the check on st
    // afterwards must then fail too.
    uint32_t st = 1;
    size_t mark = 0;
    run([&] {
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, nullptr), 0u);
        ASSERT_EQ(MSP_control(h, 0, nullptr), 0u);
        // Static objects outlive a single case, so both are assigned anew before use.
        static ISP_SETTINGS s;
        static ISP_PIPE_REQUEST r;
        s = settings();
        r = ISP_PIPE_REQUEST{};
        g.make(s, r);
        // Has to follow make, which may overwrite the request and this pointer with it.
        r.settings = &s;
        if (g.index == 17) {
            // After the sensor pipeline, whose crop the shading follows.
            ISP_PIPE_REQUEST* p = &r;
            r = request(1280, 720, 0);
            // A zoom of 1.5 makes the crop smaller than the frame, 852x480, so the shading is not
            // tested on a full frame only.
            r.zoomH = r.zoomV = 0x18000;
            r.settings = &s;
            ASSERT_EQ(MSP_config(h, 11, &p), 0u);
        }
        // Taken after the sensor set-up above, so the shading image holds none of its writes.
        mark = log_size();
        if (g.index == 5) {
            ISP_CFG_H3A c{&s, 0x80001000u, 0x80002000u};
            st = MSP_config(h, 5, &c);
        } else if (g.index == 9 || g.index == 10) {
            ISP_SETTINGS* p = &s;
            st = MSP_config(h, g.index, &p);
        } else if (g.index == 17) {
            ISP_CFG_SHADING c{&s, uint32_t(uintptr_t(shadingScratch)), 1};
            st = MSP_config(h, 17, &c);
        } else {
            // These indexes take the address of a pointer to the request, as 9 and 10 do for the
            // settings; 5 and 17 take a parameter struct directly.
            ISP_PIPE_REQUEST* p = &r;
            st = MSP_config(h, g.index, &p);
        }
        // Still after the mark: logged writes made by this call or by MSP_deInit end up in the
        // image as well.
        MSP_control(h, 4, nullptr);
        MSP_deInit(h);
    });
    EXPECT_EQ(st, 0u) << console();
    // Addresses of firmware memory (shading tables) differ from run to run:
    // the image keeps the registers and the ISP memories.
    std::map<uint32_t, uint32_t> img = image(mark);
    for (uint32_t off : {0xF4u, 0xF8u}) img.erase(ISIF_BASE + off);
    std::string got = listing(img);
    std::string path = ISP_GOLDEN_DIR;
    path.append("/").append(g.name).append(".txt");
    // Any value of the variable counts, even 0. The test then writes the file and returns without
    // comparing.
    if (getenv("ISP_GOLDEN_WRITE")) {
        std::ofstream(path) << got;
        return;
    }
    std::ifstream in(path);
    // A case without a stored image fails here, so a new entry in kCases needs its file written
    // first.
    ASSERT_TRUE(in.good()) << "no image " << path;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str()) << g.name;
}

INSTANTIATE_TEST_SUITE_P(Configs, IspGolden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Golden>& i) { return std::string(i.param.name); });

}  // namespace
