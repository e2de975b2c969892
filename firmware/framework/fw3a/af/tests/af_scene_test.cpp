// The focus search on the board's scene: each frame the scene is rendered
// at the lens position the search asks for, the ISP model's H3A auto-focus
// engine computes the paxels over 204/256 of a 640 x 480 frame with the
// default tuning's filter thresholds, and the plug-in's statistics copy
// hands them to the search. The search must end at the scene's published
// sharpest position, within one fine step.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "af_fw_af.h"
#include "isp_rig.h"

namespace {

using namespace isp_rig;
using sim::camera::Scene;
using sim::isp::kH3aBase;

constexpr uint32_t kW = 640, kH = 480;
constexpr uint32_t kIn = kArenaSpare, kY = kArenaSpare + 0xA0000, kC = kArenaSpare + 0xF0000,
                   kAf = kArenaSpare + 0x140000;
// The grid: 15 x 15 paxels over 204/256 of the frame, centred.
constexpr uint32_t kAcross = 15, kDown = 15;
constexpr uint32_t kPw = (kW * 204 / 256 / kAcross) & ~1u, kPh = (kH * 204 / 256 / kDown) & ~1u;
constexpr uint32_t kHs = (kW - kAcross * kPw) / 2, kVs = (kH - kDown * kPh) / 2;

// The thresholds of the default description's first filter pair (module 43).
void default_thresholds(uint32_t& t1, uint32_t& t2) {
    std::ifstream f(DEFAULT_JSON);
    nlohmann::json d = nlohmann::json::parse(f);
    for (const auto& c : d["components"])
        if (c["module"] == 43 && c["alg"] == 31) {
            // The H3A configuration's first blocks are the second record of the pair.
            t1 = c["general"]["filters0"][1]["threshold"].get<uint32_t>();
            t2 = c["general"]["filters1"][1]["threshold"].get<uint32_t>();
            return;
        }
    ADD_FAILURE() << "no AF search tuning for module 43";
}

// One frame's H3A AF paxels at `lens`, as 48-byte records one after the
// other (the engine pads each row to 32 bytes; the rows are joined here).
std::vector<uint8_t> h3a_af(Rig& r, const Scene& s, double lens, uint32_t t1, uint32_t t2) {
    sim::camera::SensorGeometry g;
    g.array_width = g.width = kW;
    g.array_height = g.height = kH;
    sim::camera::Exposure e;
    e.exposure_us = 12000;
    e.lens = [lens](uint64_t) { return lens; };
    sim::isp::RawFrame f = s.render(g, e);
    PipeRequest q;
    q.W = kW;
    q.H = kH;
    q.input = kIn;
    q.pitch = kW;
    q.a = Out{2, kW, kH, kY, kC, kW, kW};
    r.put_raw(kIn, f, q.pitch * 2);
    setup_memory_pipeline(r, q);
    r.wr(kH3aBase + 0x08, ((kPw / 2 - 1) << 16) | (kPh / 2 - 1));
    r.wr(kH3aBase + 0x0C, isp_rig::paxel_count_word(kAcross, kDown));
    r.wr(kH3aBase + 0x10, (kHs << 16) | kVs);
    r.wr(kH3aBase + 0x14, 0);
    r.wr(kH3aBase + 0x18, kAf);
    r.wr(kH3aBase + 0x78, (t2 << 16) | t1);
    r.field(kH3aBase + 0x04, 13, 11, 1);
    r.field(kH3aBase + 0x04, 0, 0, 1);
    // The previous frame's statistics event is cleared before this frame starts.
    r.wr(sim::isp::kIspBase + sim::isp::IspTopModel::status_of(0), 1u << sim::isp::kEvH3aDone);
    start_memory_frame(r, q);
    EXPECT_TRUE(r.wait_event(sim::isp::kEvH3aDone));
    const uint32_t row = (kAcross * 48 + 31) / 32 * 32;
    std::vector<uint8_t> out(size_t(kAcross) * kDown * 48);
    const uint8_t* p = r.host(kAf);
    for (uint32_t j = 0; j < kDown; ++j) memcpy(&out[size_t(j) * kAcross * 48], p + size_t(j) * row, kAcross * 48);
    return out;
}

TEST(AfScene, SearchEndsAtTheSharpestLensPosition) {
    uint32_t t1 = 0, t2 = 0;
    default_thresholds(t1, t2);
    for (double sharpest : {512.0, 300.0}) {
        sim::camera::SceneConfig sc;
        sc.sharpest_lens = sharpest;
        Scene s(sc);
        Rig r;
        std::unique_ptr<AffwContext> c(new AffwContext);
        memset(c.get(), 0, sizeof *c);
        affw_dcc_default_af(&c->af_tuning);
        affw_dcc_default_affw(&c->affw_tuning);
        std::vector<AffwPaxel> paxels(c->affw_tuning.max_af_paxels);
        c->af_paxels = paxels.data();
        std::unique_ptr<uint8_t[]> lib(new uint8_t[af_search_get_mem_size()]);
        c->af_library = reinterpret_cast<AfSearchInstance*>(lib.get());
        Cam3AFocusConfig fc{};
        fc.spotWeighting = 0x3FFFF;
        c->focus_mode = AF_MODE_AUTO;
        affw_af_config_fill(c.get(), &fc);
        ASSERT_EQ(af_search_configure(c->af_library, &c->af_config), 0);
        const AfSearchOutput& o = *c->af_config.output;
        int32_t lens = o.target;
        int frames = 0;
        while (!o.finished && frames < 45) {
            auto stats = h3a_af(r, s, lens, t1, t2);
            c->input.winCount = kAcross * kDown;
            c->input.statistics = uint32_t(uintptr_t(stats.data()));
            ASSERT_EQ(affw_af_paxels_fill(c.get()), 0);
            AfSearchFrameInput in;
            memset(&in, 0, sizeof in);
            in.lens_position = lens;
            in.paxels = c->af_paxels;
            in.paxel_pixels = kPw * kPh / 4;  // green pixels on the lines used
            ASSERT_EQ(af_search_process(c->af_library, &in), 0);
            ++frames;
            if (o.move_kind == AF_MOTOR_MOVE) lens += o.target;
            else if (o.move_kind == AF_MOVE2POS || o.move_kind == AF_MOVE2POS_ALT) lens = o.target;
        }
        EXPECT_EQ(o.finished, 1) << sharpest;
        EXPECT_EQ(o.success, 1) << sharpest;
        EXPECT_LE(std::abs(o.target - int32_t(sharpest)), c->af_library->s.fine_step)
            << "sharpest " << sharpest << " target " << o.target << " after " << frames << " frames";
    }
}

}  // namespace
