// What the generator's tests share: a generator on a test board with the
// board's built-in tuning database (or one a test generates), a synthetic
// AE/AWB statistics buffer of grey paxels, and a copy of the step set-up a
// frame would make.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dcc_fixture.h"
#include "fw3a_test.h"
#include "fw_test.h"
#include "kgenerator.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace kgen_test {

// 20-byte paxel records: accumulators R, Gr, Gb, B (sums of `pixels`
// pixels each), four not used, the unsaturated count.
inline std::vector<uint16_t> grey_paxels(uint32_t n, uint32_t R, uint32_t G, uint32_t B, uint32_t pixels) {
    std::vector<uint16_t> v(size_t(n) * 10, 0);
    for (uint32_t k = 0; k < n; ++k) {
        v[10 * k + 0] = uint16_t(pixels * R);
        v[10 * k + 1] = v[10 * k + 2] = uint16_t(pixels * G);
        v[10 * k + 3] = uint16_t(pixels * B);
        memcpy(&v[10 * k + 8], &pixels, 4);
    }
    return v;
}

// A frame of 640 x 480 with statistics of 16 x 32 paxels of 40 x 14
// pixels, every fourth pixel and second line sampled (35 pixels a paxel).
struct Frame {
    std::vector<uint16_t> paxels = grey_paxels(16 * 32, 200, 200, 200, 35);
    KgenInput in{};
    Frame() {
        in.frameWidth = 640;
        in.frameHeight = 480;
        in.statistics = {0, 0, 640, 480};
        in.hBinning = in.vBinning = 1;
        H3aAewbWindowConfig& w = in.window;
        w.changed = 1;
        w.hCount = 16;
        w.vCount = 32;
        w.paxelWidth = 40;
        w.paxelHeight = 14;
        w.hIncrement = 4;
        w.vIncrement = 2;
        in.statisticsBuffer = uint32_t(uintptr_t(paxels.data()));
        in.statisticsPresent = 1;
        in.flashStep = -1;
        in.exposureTime = 20000;
        in.analogGain = 0;
        in.exposureWord = 256;
    }
};

inline KgenControlParams control(uint8_t mode, uint8_t flashMode, uint8_t hardware = 1, uint32_t forced = 0) {
    KgenControlParams p{};
    p.mode = mode;
    p.settings.general.flash_mode = flashMode;
    p.settings.general.flicker_avoidance = 50;
    p.flashHardware = hardware;
    p.preflashForced = forced;
    return p;
}

// The stage masks the next frame's set-up makes, on a copy of the context.
struct Stages {
    uint32_t in, proc, out;
    bool operator==(const Stages& o) const { return in == o.in && proc == o.proc && out == o.out; }
};
inline Stages next_stages(const KgenContext* g, const KgenInput& in) {
    auto copy = std::make_unique<KgenContext>();
    memcpy(copy.get(), g, sizeof *g);
    auto out = std::make_unique<KgenOutput>();
    memset(out.get(), 0, sizeof *out);
    if (copy->mode == KGEN_MODE_CONTINUOUS) return {0, 0, 0};
    kg_config(copy.get(), &in, out.get());
    return {copy->inputStage, copy->processStage, copy->outputStage};
}

// A generator over a server holding `db` (none: no tuning database) on a
// test board; `fn` runs on the board with the generator made.
inline bool with_generator(fwtest::Board& b, const std::vector<uint8_t>* db,
                           const std::function<void(KgenContext*)>& fn) {
    return b.run([&] {
        fw3a_test::trace_on();
        dcc_test::Server s;
        Cam3ASysServers sys{};
        if (db) {
            s.start(*db, 42);
            sys.dccServer = &s.h;
            sys.camInfo.dccCameraId = 42;
        }
        KgenContext* g = nullptr;
        ASSERT_EQ(kgenerator_create(&g, &sys), 0);
        fn(g);
        EXPECT_EQ(kgenerator_delete(&g), 0);
        EXPECT_EQ(g, nullptr);
        if (db) s.deinit();
    });
}

}  // namespace kgen_test
