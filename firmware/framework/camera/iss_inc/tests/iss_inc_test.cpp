// The frame-geometry helpers against worked cases: strides by container
// kind, pixel addresses, the rectangle mappings, the aspect fit, the AE/AWB
// unpacking of a buffer laid out as the ISP model writes it, the update-flag
// merge and the 2-D extensions' refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fw_test.h"
#include "iss_inc.h"

namespace {

BUFMGR_FRAME frame2d(uint32_t luma, uint32_t chroma) {
    BUFMGR_FRAME f;
    std::memset(&f, 0, sizeof f);
    f.b2D = 1;
    f.eFormat = AIBH_FORMAT_NV12;
    f.nStride = 4096;
    f.nAllocWidth = 4096;
    f.pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(luma));
    f.pPlane[1] = reinterpret_cast<uint8_t*>(uintptr_t(chroma));
    for (uint32_t& h : f.h2D) h = BUFMGR_NO_2D_HANDLE;
    return f;
}

TEST(IssIncStride, ByContainerKindAndDimension) {
    struct Case {
        uint8_t twoD;
        uint32_t container;
        uint32_t want;
    } cases[] = {
        {1, 0, 16384}, {1, 1, 32768}, {1, 2, 32768}, {1, 3, 4096},  // page mode: the frame's own stride
        {0, 0, 4096},  {0, 1, 4096},  {0, 3, 4096},                 // 1-D frames always their stride
    };
    for (const Case& c : cases) {
        BUFMGR_FRAME f = frame2d(0x60000000u | (c.container << 27), 0x60000000u);
        f.b2D = c.twoD;
        EXPECT_EQ(iss_inc_get_plane_stride(&f, 0), c.want) << int(c.twoD) << " " << c.container;
        // A plane number above 3 reads plane 0.
        EXPECT_EQ(iss_inc_get_plane_stride(&f, 7), c.want);
    }
    EXPECT_EQ(iss_inc_get_oriented_stride(), 65536u);
}

TEST(IssIncPixelAddress, PlanesAndMissingChroma) {
    BUFMGR_FRAME f = frame2d(0x60000000u, 0x68000000u);  // luma 8-bit, chroma 16-bit containers
    f.nStride = 1280, f.nAllocWidth = 640;                 // two bytes a pixel in its own view
    EXPECT_EQ(iss_inc_get_pixel_address(&f, 10, 3, 0), 0x60000000u + 3 * 16384u + 10 * 2u);
    EXPECT_EQ(iss_inc_get_pixel_address(&f, 10, 3, 1), 0x68000000u + 10u + (3 * 32768u) / 2);
    // A frame without chroma: 0 and no error line; another plane: 0.
    f.pPlane[1] = nullptr;
    EXPECT_EQ(iss_inc_get_pixel_address(&f, 10, 3, 1), 0u);
    f.pPlane[1] = BUFMGR_NO_PLANE;
    EXPECT_EQ(iss_inc_get_pixel_address(&f, 10, 3, 1), 0u);
    // Another plane gives 0 (with the camera error line, in a task).
    fwtest::Board b;
    uint32_t other = 1;
    ASSERT_TRUE(b.run([&] { other = iss_inc_get_pixel_address(&f, 10, 3, 2); }));
    EXPECT_EQ(other, 0u);
}

TEST(IssIncRect, ScaleAndCropMappings) {
    BUFMGR_FRAME f;
    std::memset(&f, 0, sizeof f);
    f.nValidWidth = 640, f.nValidHeight = 480;
    const uint32_t win[4] = {1000, 2000, 60000, 48000};
    std::memcpy(f.tRefWindow, win, sizeof win);
    struct Case {
        ISS_INC_RECT in, want;
    } cases[] = {
        {{0, 0, 640, 480}, {1000, 2000, 60000, 48000}},
        {{320, 240, 64, 48}, {1000 + 30000, 2000 + 24000, 6000, 4800}},
        {{-64, 0, 32, 0}, {1000 - 6000, 2000, 3000, 0}},  // signed, truncating
        {{1, 1, 1, 1}, {1000 + 93, 2000 + 100, 93, 100}},
    };
    for (const Case& c : cases) {
        ISS_INC_RECT out;
        ASSERT_EQ(iss_inc_scale_rect(&c.in, &out, &f), MSP_ERROR_NONE);
        EXPECT_EQ(out.nX, c.want.nX) << c.in.nX;
        EXPECT_EQ(out.nY, c.want.nY);
        EXPECT_EQ(out.nWidth, c.want.nWidth);
        EXPECT_EQ(out.nHeight, c.want.nHeight);
        BUFMGR_FRAME t;
        std::memset(&t, 0, sizeof t);
        ASSERT_EQ(iss_inc_scale_rect_to_crop(&c.in, &f, &t), MSP_ERROR_NONE);
        EXPECT_EQ(int32_t(t.tRefWindow[0]), c.want.nX);
        EXPECT_EQ(int32_t(t.tRefWindow[3]), c.want.nHeight);
    }
    ISS_INC_RECT out;
    EXPECT_EQ(iss_inc_scale_rect(nullptr, &out, &f), MSP_ERROR_NULL_POINTER);
    EXPECT_EQ(iss_inc_scale_rect_to_crop(&cases[0].in, nullptr, &f), MSP_ERROR_NULL_POINTER);

    // The crop of a 1000 x 500 frame's quarter at (250, 125): the window's middle.
    const uint32_t size[4] = {0, 0, 1000, 500};
    const ISS_INC_RECT q{250, 125, 500, 250};
    ASSERT_EQ(iss_inc_crop_sensor_window(&q, size, &f), MSP_ERROR_NONE);
    EXPECT_EQ(f.tRefWindow[0], 1000u + 15000u);
    EXPECT_EQ(f.tRefWindow[1], 2000u + 12000u);
    EXPECT_EQ(f.tRefWindow[2], 30000u);
    EXPECT_EQ(f.tRefWindow[3], 24000u);
    EXPECT_EQ(iss_inc_crop_sensor_window(&q, nullptr, &f), MSP_ERROR_NULL_POINTER);

    // A readout of 2000 x 1000 inside borders 24 / 24 / 0 / 0, scale 1: the
    // window's share of the whole array, Q16.
    const ISS_INC_READOUT rd{0, 12, 2000, 1000, 1, 1, 12, 12, 24, 24};
    const uint32_t w[5] = {0, 1024, 512, 512, 256};
    ASSERT_EQ(iss_inc_set_sensor_window(&rd, w, &f), MSP_ERROR_NONE);
    EXPECT_EQ(f.tRefWindow[0], (512u << 16) / 2048u);
    EXPECT_EQ(f.tRefWindow[1], ((12u + 256u) << 16) / 1024u);
    EXPECT_EQ(f.tRefWindow[2], 32768u);
    EXPECT_EQ(f.tRefWindow[3], 32768u);
    EXPECT_EQ(iss_inc_set_sensor_window(nullptr, w, &f), MSP_ERROR_NULL_POINTER);
}

TEST(IssIncFit, AspectWindowsAndBoxes) {
    struct Case {
        uint32_t in[7];
        uint32_t want[4];
    } cases[] = {
        // 4:3 to 16:9 with unit aspect terms: the width stays, 1458 lines at 243.
        {{2592, 1944, 1, 1, 16, 16, 9}, {2592, 1458, 0, 243}},
        // 16:9 to 4:3: the height stays; 1440 is a multiple of 16.
        {{1920, 1080, 1, 1, 16, 4, 3}, {1440, 1080, 240, 0}},
        // A width already aligned keeps the first height.
        {{2016, 1008, 1, 1, 16, 4, 3}, {1344, 1008, 336, 0}},
        // A width not aligned: aligned down and the height computed again (even).
        {{1000, 1000, 1, 1, 16, 5, 7}, {704, 984, 148, 8}},
        // Taller than 4:3 with a width not aligned (a 2016 x 1512 mode less
        // the ISP's margins): the height of the aligned width, 1952 x 1464.
        {{1982, 1504, 1, 1, 32, 640, 480}, {1952, 1464, 15, 20}},
        // Zero divisors: the empty window.
        {{640, 480, 0, 1, 16, 4, 3}, {0, 0, 0, 0}},
        {{640, 480, 1, 1, 16, 0, 3}, {0, 0, 0, 0}},
        {{640, 480, 1, 1, 0, 4, 3}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint32_t out[4] = {9, 9, 9, 9};
        iss_inc_fit_aspect_window(c.in, out);
        EXPECT_EQ(std::vector<uint32_t>(out, out + 4), std::vector<uint32_t>(c.want, c.want + 4))
            << c.in[0] << "x" << c.in[1] << " to " << c.in[5] << ":" << c.in[6];
    }
    // 320 x 240 fitted to a 16:9 crop: 320 x 180, 30 lines down.
    const uint32_t box[7] = {320, 240, 1, 1, 16, 1920, 1080};
    uint32_t out[4];
    iss_inc_fit_rect(box, out);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{320, 180, 0, 30}));
    const uint32_t tall[7] = {320, 240, 1, 1, 16, 1000, 1000};
    iss_inc_fit_rect(tall, out);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{240, 240, 40, 0}));
}

// A packed AE/AWB buffer as the ISP model writes it: C windows across, V + 1
// rows (the black-line row first), four sums a window, after every eighth
// window of the buffer its counts as eight halves, rows padded to 32 bytes,
// then the last group's counts. Window n's sums are {n, n + 1000, ...} and
// its count 5000 + n.
std::vector<uint32_t> packed(uint32_t C, uint32_t V, uint32_t* readWords) {
    std::vector<uint32_t> buf;
    std::vector<uint32_t> pendingCounts;
    uint32_t n = 0;
    for (uint32_t row = 0; row < V + 1; ++row) {
        size_t rowStart = buf.size();
        for (uint32_t c = 0; c < C; ++c, ++n) {
            for (uint32_t k = 0; k < 4; ++k) buf.push_back(n + 1000 * k);
            pendingCounts.push_back(5000 + n);
            if (pendingCounts.size() == 8) {
                for (int i = 0; i < 8; i += 2) buf.push_back(pendingCounts[i] | pendingCounts[i + 1] << 16);
                pendingCounts.clear();
            }
        }
        while ((buf.size() - rowStart) * 4 % 32) buf.push_back(0xDEAD);
    }
    for (size_t i = 0; i < pendingCounts.size(); i += 2)
        buf.push_back(pendingCounts[i] | (i + 1 < pendingCounts.size() ? pendingCounts[i + 1] << 16 : 0));
    *readWords = uint32_t(buf.size());
    buf.resize(buf.size() + 64, 0xBEEF);  // beyond: never read into a record
    return buf;
}

TEST(IssIncUnpack, RowsAfterTheBlackLineWithTheirOwnCounts) {
    struct Case {
        uint32_t C, V;
    } cases[] = {{10, 2}, {16, 4}, {8, 1}, {3, 3}, {36, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.C << " x " << c.V);
        uint32_t words;
        std::vector<uint32_t> in = packed(c.C, c.V, &words);
        const uint32_t records = c.C * c.V;
        std::vector<uint32_t> out(5 * (records + 4), 0x5A5A5A5A);
        iss_inc_unpack_h3a_aewb(out.data(), in.data(), c.C, c.V);
        for (uint32_t r = 0; r < records; ++r) {
            const uint32_t n = r + c.C;  // the window of the buffer behind record r
            for (uint32_t k = 0; k < 4; ++k) ASSERT_EQ(out[5 * r + k], n + 1000 * k) << "record " << r;
            ASSERT_EQ(out[5 * r + 4], 5000 + n) << "count of record " << r;
        }
        for (uint32_t r = records; r < records + 4; ++r)
            for (uint32_t k = 0; k < 5; ++k) ASSERT_EQ(out[5 * r + k], 0x5A5A5A5Au) << "written past " << records;
    }
}

TEST(IssIncFlags, SaveAndMergeTakeOnlyChangedBits) {
    ISP_SETTINGS s{};
    s.isifMask = 0x0F, s.ipipeMask = 0x10000800, s.ipipeifMask = 1, s.rszMask = 2, s.h3aMask = 3;
    ISS_INC_UPDATE_FLAGS saved;
    iss_inc_save_update_flags(&saved, &s);
    EXPECT_EQ(saved.nIpipe, 0x10000800u);
    // The pass consumed bit 11 and bit 0 of the ISIF mask and raised bit 4 of H3A.
    s.ipipeMask = 0x10000000, s.isifMask = 0x0E, s.h3aMask = 0x13;
    ISS_INC_UPDATE_FLAGS now;
    iss_inc_save_update_flags(&now, &s);
    ISS_INC_UPDATE_FLAGS owner{0xF1, 0x00000801, 0x10, 0x20, 0x01};
    iss_inc_merge_update_flags(&owner, &now, &saved);
    EXPECT_EQ(owner.nIsif, 0xF0u);
    EXPECT_EQ(owner.nIpipe, 0x00000001u);
    EXPECT_EQ(owner.nIpipeif, 0x10u);
    EXPECT_EQ(owner.nRsz, 0x20u);
    EXPECT_EQ(owner.nH3a, 0x11u);
}

TEST(IssIncModuleRecord, FixedWindowOfTheCrop) {
    ISP_SETTINGS s{};
    IPIPE_HIST_SETTINGS rec;
    std::memset(&rec, 0xFF, sizeof rec);
    IPIPE_HIST_REGION win[4];
    std::memset(win, 0xFF, sizeof win);
    uint8_t fixed[4] = {};
    iss_inc_set_fixed_window(&s, &rec, win, fixed, 640, 480);
    EXPECT_EQ(s.ipipeMask, 0x800u);
    EXPECT_EQ(s.histogram, &rec);
    const uint8_t bytes[8] = {rec.enable, rec.b1, rec.b2, rec.b3, rec.binCode, rec.b5, rec.b6, rec.b7};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{1, 1, 0, 0, 3, 2, 8, 1}));
    EXPECT_EQ(rec.regions, win);
    EXPECT_EQ(std::vector<uint16_t>(win[0].e, win[0].e + 4), (std::vector<uint16_t>{0, 479, 0, 639}));
    EXPECT_EQ(win[1].e[0], 0u);
    EXPECT_EQ(rec.bankSelect, 1u);
    EXPECT_EQ(rec.b13, 0u);
    EXPECT_EQ(rec.p16, fixed);
    EXPECT_EQ(std::vector<uint8_t>(fixed, fixed + 4), (std::vector<uint8_t>{1, 1, 1, 1}));
}

TEST(IssIncTwoD, RefusalsLeaveTheFrameAsItWas) {
    BUFMGR_FRAME f = frame2d(0x60000000u, 0x68000000u);
    f.b2D = 0;
    f.h2D[0] = 7, f.h2D[1] = 8;
    const BUFMGR_FRAME before = f;
    AIBH_BUFFER_ALLOC ready{};
    ready.h2DAllocator = &ready;
    ready.bReady = 1;
    AIBH_BUFFER_ALLOC noDmm{};
    noDmm.bReady = 1;
    AIBH_BUFFER_ALLOC unset{};
    unset.h2DAllocator = &unset;
    struct Case {
        AIBH_BUFFER_ALLOC* alloc;
        MSP_ERROR_TYPE want;
    } cases[] = {{nullptr, 514}, {&noDmm, 258}, {&unset, 258}, {&ready, 1282}};
    for (const Case& c : cases) {
        EXPECT_EQ(BufMgr_FreeFrame2D(&f, c.alloc), c.want);
        EXPECT_EQ(BufMgr_SetFrame2DAccess(&f, 0, c.alloc), c.want);
        EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0) << c.want;
    }
}

TEST(IssIncLists, ResetEmptiesTheFillList) {
    TOOLS_SDMA_LIST l{};
    l.nCount = 3;
    l.aValues[0] = 0x1000;
    Tools_SdmaListReset(&l);
    EXPECT_EQ(l.nCount, 0u);
    Tools_SdmaListReset(nullptr);
}

// The pacer as the video node drives it: microsecond stamps, half span
// 2000000, rate the Q16 frame rate shifted right by 15. A sensor at or
// under the requested rate passes every frame; a faster one is thinned to
// the requested rate over the run, and the frames kept are whole sensor
// periods apart, never closer than one.
TEST(IssIncPacer, ThinsASensorToTheRequestedRate) {
    struct Case {
        double sensorFps;
        uint32_t requestedFps;
        int wantKept;     // of 300 arrivals
        int64_t minGap;   // sensor periods between kept frames, at least
        int64_t maxGap;   // at most
        int first;        // the first arrival kept (arrival 1 one period after the start)
    } cases[] = {
        {15.0, 15, 300, 1, 1, 1},  // the requested rate: every frame
        {30.0, 30, 300, 1, 1, 1},
        {10.0, 15, 300, 1, 1, 1},  // a slower sensor: every frame
        {30.0, 15, 150, 2, 2, 1},  // twice as fast: every second frame
        {30.0, 10, 100, 3, 3, 1},  // three times: every third
        {30.0, 20, 200, 1, 2, 1},  // two in three
        {60.0, 30, 150, 2, 2, 1},  // arrivals 1, 3, 5, ...
    };
    for (const Case& c : cases) {
        const double period = 1e6 / c.sensorFps;
        ISS_INC_PACER s;
        const int64_t start = 5000000;
        iss_inc_pacer_init(&s, start, 2000000, int64_t((c.requestedFps << 16) >> 15));
        int kept = 0, last = -1, first = -1;
        int64_t minGap = 1 << 30, maxGap = 0;
        for (int k = 1; k <= 300; ++k) {
            const int64_t t = start + int64_t(k * period + 0.5);
            if (!iss_inc_pacer_accept(&s, t)) continue;
            ++kept;
            if (first < 0) first = k;
            if (last >= 0) {
                minGap = std::min<int64_t>(minGap, k - last);
                maxGap = std::max<int64_t>(maxGap, k - last);
            }
            last = k;
        }
        const std::string what = std::to_string(c.sensorFps) + " -> " + std::to_string(c.requestedFps);
        EXPECT_NEAR(kept, c.wantKept, 1) << what;
        EXPECT_EQ(minGap, c.minGap) << what;
        EXPECT_EQ(maxGap, c.maxGap) << what;
        EXPECT_EQ(first, c.first) << what;
    }
}

// A refused frame changes only the last arrival; a kept one moves the
// kept time to its stamp and leaves the error within the span.
TEST(IssIncPacer, RefusalTouchesOnlyTheLastArrival) {
    ISS_INC_PACER s;
    iss_inc_pacer_init(&s, 0, 2000000, 30);
    ASSERT_EQ(iss_inc_pacer_accept(&s, 33333), 1u);
    EXPECT_EQ(s.nLastAccepted, 33333);
    EXPECT_LE(std::abs(s.nError), 2000000);
    ISS_INC_PACER before = s;
    ASSERT_EQ(iss_inc_pacer_accept(&s, 33333 + 16667), 0u);  // half a period later
    EXPECT_EQ(s.nLastArrival, 33333 + 16667);
    EXPECT_EQ(s.nLastAccepted, before.nLastAccepted);
    EXPECT_EQ(s.nError, before.nError);
    EXPECT_EQ(s.nRate, before.nRate);
    EXPECT_EQ(s.nLimit, before.nLimit);
    EXPECT_EQ(iss_inc_pacer_accept(nullptr, 0), 1u);
}

}  // namespace
