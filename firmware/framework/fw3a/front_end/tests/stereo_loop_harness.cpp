// The two-camera closed loop's provider role, statistics, sensors and lenses.
#include "stereo_loop_harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera_DRV.h"
#include "hal_ipipe.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace stereo_loop {

using sim::camera::Scene;

namespace {

// The light is common to both cameras; only the lens optimum and the seed differ. The sensor's
// response is left out here because render applies it through the gain.
sim::camera::SceneConfig scene_config(const Options& o, const CameraOptions& c) {
    sim::camera::SceneConfig s;
    s.colour_temperature_k = o.colourTemperature;
    s.light_level = o.lightLevel;
    s.sharpest_lens = c.sharpestLens;
    s.seed = c.seed;
    return s;
}

uint64_t now_ns() { return VKMM_OSAL_GetTimeInUnits(1000000000u); }

// The framework knows only a C component, so the harness is found again through pCompPrivate,
// which the constructor sets to this. The harness must therefore stay at one address while the
// framework holds the device.
MSP_ERROR_TYPE device_control(MSP_HANDLE h, uint32_t command, void* param) {
    return static_cast<Harness*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate)->control(command, param);
}
MSP_ERROR_TYPE device_refuse(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_FAIL; }

}  // namespace

Harness::Harness(const Options& o) : o_(o) {
    for (const CameraOptions& c : o.cameras) {
        cams_.emplace_back(scene_config(o, c));
        Camera& k = cams_.back();
        k.o = c;
        k.lens = c.startLens;
        // The entry at time 0 guarantees that lens_at finds a position for times before the first
        // move.
        k.lensTrail.push_back({0, c.startLens});
    }
    device_.pCompPrivate = this;
    device_.control = device_control;
    device_.config = device_refuse;
    device_.query = device_refuse;
    device_.compName = "stereo camera";
    halDevice_.camera = &device_;
}

Harness::~Harness() { release(); }

// The command number is the camera's index, so one device serves both lenses. Anything but
// selector 2 for camera 0 or 1 is refused before the parameter is read.
MSP_ERROR_TYPE Harness::control(uint32_t command, void* param) {
    const auto* req = static_cast<const CAMERA_CONTROL_REQUEST*>(param);
    if (!req || req->selector != 2 || command > 1) return MSP_ERROR_FAIL;
    const auto* move = static_cast<const CAMERA_LENS_MOVE*>(req->param);
    Camera& c = cams_[command];
    // Requests are recorded as they were sent, before the clamp and even for a stuck lens, so a
    // test can tell a lens that was asked and stayed from one never asked.
    moves[command].push_back(move->target);
    // A stepping lens takes a signed step count, a voice coil a position: from 300, a target of
    // -20 takes the first to 280, while the second would clamp to 0.
    const double to = o_.steppingLens ? c.lens + move->target : double(move->target);
    if (!c.o.stuck) c.lens = std::clamp(to, 0.0, kLensTravel);
    c.lensTrail.push_back({now_ns(), c.lens});
    return MSP_ERROR_NONE;
}

// The position is a step function of time: the last entry not later than ns counts. The early exit
// relies on the trail being in time order, which holds because control appends with the current
// time.
double Harness::lens_at(const Camera& c, uint64_t ns) const {
    double p = c.lensTrail.front().second;
    for (const auto& [t, pos] : c.lensTrail) {
        if (t > ns) break;
        p = pos;
    }
    return p;
}

Cam3AStereoManagerContext* Harness::m() const {
    // The handle's first word is the manager context.
    return handle ? *reinterpret_cast<Cam3AStereoManagerContext* const*>(handle) : nullptr;
}

HalIpipeSettingsRing* Harness::ring(uint32_t camera) const {
    Cam3AStereoCamera v;
    return cam3a_camera_stereo(handle, camera, &v) == 0 ? v.ring : nullptr;
}

bool Harness::open() {
    const intptr_t device = intptr_t(&halDevice_);
    if (cam3a_framework_init_stereo("Gnopfxu", "Dizevozuz", &handle, device, device, o_.dccServer) != 0) {
        // A null handle makes m() return null and release() do nothing after a failed init. A
        // failure further down keeps the handle, and the destructor releases it.
        handle = nullptr;
        return false;
    }
    for (uint32_t k = 0; k < 2; ++k) {
        Cam3AStereoCamera v;
        if (cam3a_camera_stereo(handle, k, &v) != 0) return false;
        Cam3AHwState& hw = *v.hw;
        hw.rectA = {0, 0, int32_t(kArrayWidth), int32_t(kArrayHeight)};
        hw.output = {0, 0, int32_t(kWindowW), int32_t(kWindowH)};
        hw.crop = hw.output;
        hw.format = hw.output;
        hw.rectC = {0, 0, 1, 1};
        hw.modeTiming = 256;
        // In units of 10 ns this is 30 us, and it has to agree with the line time render gives the
        // scene.
        hw.lineTime = 3000;
        hw.pixelClock = 48000000;
        // Room for 544 paxel records of 20 bytes; aewb_statistics enlarges it for a bigger grid.
        cams_[k].aewb.assign(17 * 32 * 20, 0);
        cams_[k].af.assign(64 * 1024, 0);
    }
    return true;
}

void Harness::release() {
    if (handle) cam3a_release_manager_stereo(handle);
    handle = nullptr;
}

// Needs a successful open(). The hand-over follows the framework's start so that it takes the
// record in effect from frame 0, and the empty record pushed last makes frames[n] the n-th frame
// after the start.
void Harness::start() {
    for (uint32_t k = 0; k < 2; ++k) {
        Cam3AStereoCamera v;
        cam3a_camera_stereo(handle, k, &v);
        v.aewbStats->frame = 0;
        v.afStats->frame = 0;
    }
    cam3a_start_aewb_handle_stereo(handle);
    for (uint32_t k = 0; k < 2; ++k) hand_over(k);
    frames.push_back(FrameRecord{});
}

void Harness::hand_over(uint32_t k) {
    const HalIpipeRecord* rec = hal_ipipe_newest(ring(k));
    // The record of frame r carries the decision of frame r - 1; the frame
    // 0 record is in effect from the start.
    uint32_t visible = count_ == 0 ? 0 : count_ - 1 + o_.latency;
    // With a latency of 5, the record read at frame 10 carries frame 9's decision and becomes
    // visible at frame 14.
    std::vector<Pending>& s = cams_[k].sensor;
    // The gain is a signed 16-bit number of tenths of EV: 0xFFF6 is -10, one stop down.
    const int32_t gain = int32_t(int16_t(rec->sensorGain));
    // Only changes are queued, compared with the last queued entry rather than the one in effect.
    // The first call always queues, which render needs for its front().
    if (s.empty() || s.back().exposure != rec->sensorExposure || s.back().gain != gain)
        s.push_back({visible, rec->sensorExposure, gain});
}

void Harness::render(uint32_t k, uint64_t frameStartNs, CameraFrame& r) {
    Camera& c = cams_[k];
    const Pending* in = &c.sensor.front();
    // Entries are queued with rising visible frames, so the last one that qualifies is the newest
    // in effect.
    for (const Pending& p : c.sensor)
        if (p.visible <= count_) in = &p;
    r.exposure = in->exposure;
    r.gain = in->gain;
    // The sensor interface's gains of the newest record (Q9 per cell
    // position), unity until one enables them.
    const HalIpipeRecord* rec = hal_ipipe_newest(ring(k));
    uint32_t gains[4] = {512, 512, 512, 512};
    if (rec->stages.gains.b0) {
        const ISIF_GAINS_SETTINGS& q = rec->stages.gains;
        // The order follows the index (y & 1) * 2 + (x & 1) used below: R, Gr, Gb, B. A gain of
        // zero counts as unity.
        const uint16_t w[4] = {q.h2, q.h4, q.h6, q.h8};
        for (int i = 0; i < 4; ++i) gains[i] = w[i] ? w[i] : 512;
    }
    sim::camera::SensorGeometry g;
    g.array_width = kArrayWidth;
    g.array_height = kArrayHeight;
    g.x = kWindowX;
    g.y = kWindowY;
    g.width = kWindowW;
    g.height = kWindowH;
    g.view = c.o.view;
    // Ten tenths of EV double the codes. A response of 0.8 needs about 3.2 tenths more to match
    // 1.0; the whole step 3 gives 2^0.3 * 0.8 = 0.985.
    sim::camera::Exposure e;
    e.exposure_us = in->exposure;
    // The sensor's response scales the light it turns into codes.
    e.analog_gain = std::pow(2.0, in->gain / 10.0) * c.o.response;
    e.line_time_us = 30;
    e.frame_start_ns = frameStartNs;
    // The lens is looked up by time, so a move made during the frame period counts only from its
    // own time stamp on.
    e.lens = [this, &c](uint64_t ns) { return lens_at(c, ns); };
    c.raw = c.scene.render(g, e).pixels;
    double sum[3] = {0, 0, 0}, cnt[3] = {0, 0, 0};
    for (uint32_t y = 0; y < kWindowH; ++y)
        for (uint32_t x = 0; x < kWindowW; ++x) {
            uint16_t& p = c.raw[size_t(y) * kWindowW + x];
            // The black level comes off before the gains, otherwise they would amplify it too;
            // codes below black become 0 instead of wrapping.
            const int32_t v = std::max<int32_t>(int32_t(p) - int32_t(Scene::kBlack), 0);
            // Q9 product rounded to nearest and held to 10 bits: 101 at gain 768 (1.5) gives 152.
            // The result replaces the raw pixel, so both statistics see the corrected codes.
            p = uint16_t(std::min<uint32_t>((uint32_t(v) * gains[(y & 1) * 2 + (x & 1)] + 256) >> 9, 1023));
            if (on_card(x)) {
                const int ch = Scene::colour_at(sim::camera::CellOrder::Rggb, x, y);
                sum[ch] += p;
                cnt[ch] += 1;
            }
        }
    for (int i = 0; i < 3; ++i) r.card[i] = sum[i] / cnt[i];
}

void Harness::aewb_statistics(uint32_t k, const HalIpipeRecord& rec) {
    Camera& c = cams_[k];
    const H3A_PAXEL_SETTINGS& p = rec.stages.aewbPaxel;
    const uint32_t limit = rec.stages.aewb.aewbLimit;
    // At least 2, so that cells do not overlap and a zero increment cannot stall the loops.
    const uint32_t hinc = std::max<uint32_t>(p.rowIncr, 2), vinc = std::max<uint32_t>(p.lineIncr, 2);
    auto px = [&](uint32_t x, uint32_t y) -> uint32_t {
        return x < kWindowW && y < kWindowH ? c.raw[size_t(y) * kWindowW + x] : 0;
    };
    const size_t n = size_t(p.hzCount) * p.vtCount;
    if (c.aewb.size() < n * 20) c.aewb.resize(n * 20);
    for (uint32_t row = 0; row < p.vtCount; ++row)
        for (uint32_t col = 0; col < p.hzCount; ++col) {
            uint32_t s[4] = {0, 0, 0, 0}, cells = 0;
            const uint32_t x0 = p.hzStart + col * p.width, y0 = p.vtStart + row * p.height;
            for (uint32_t dy = 0; dy < p.height; dy += vinc)
                for (uint32_t dx = 0; dx < p.width; dx += hinc) {
                    const uint32_t x = x0 + dx, y = y0 + dy;
                    const uint32_t q[4] = {px(x, y), px(x + 1, y), px(x, y + 1), px(x + 1, y + 1)};
                    // Every cell adds to the sums; the count holds the
                    // unsaturated ones.
                    for (int i = 0; i < 4; ++i) s[i] += q[i];
                    // One pixel above the limit takes the whole cell out of the count. Since the
                    // sums keep it, a reader that divides by the count, as the test's
                    // measured_level does, sees a partly saturated paxel too bright, and must skip
                    // a count of 0.
                    if (q[0] <= limit && q[1] <= limit && q[2] <= limit && q[3] <= limit) ++cells;
                }
            uint8_t* out = &c.aewb[(size_t(row) * p.hzCount + col) * 20];
            memset(out, 0, 20);
            for (int i = 0; i < 4; ++i) {
                // The sums are 16 bits wide: 64 cells at 1023 give 65472 and fit, 65 would not and
                // are held at 65535.
                const uint16_t v = uint16_t(std::min<uint32_t>(s[i], 0xFFFF));
                memcpy(out + 2 * i, &v, 2);
            }
            memcpy(out + 16, &cells, 4);
        }
}

uint64_t Harness::af_statistics(uint32_t k, const HalIpipeRecord& rec) {
    Camera& c = cams_[k];
    const H3A_PAXEL_SETTINGS& p = rec.stages.afPaxel;
    // Each paxel takes 48 bytes and each row is padded to a multiple of 32: 5 paxels need 240
    // bytes and occupy 256.
    const uint32_t rowBytes = (uint32_t(p.hzCount) * 48 + 31) / 32 * 32;
    const size_t need = size_t(rowBytes) * p.vtCount;
    if (c.af.size() < need) c.af.resize(need);
    // Only the first 12 bytes of each paxel are written below; the rest must read as zero, not as
    // remains of an earlier grid.
    std::fill(c.af.begin(), c.af.end(), 0);
    auto px = [&](uint32_t x, uint32_t y) -> int32_t {
        return x < kWindowW && y < kWindowH ? c.raw[size_t(y) * kWindowW + x] : 0;
    };
    const uint32_t pw = std::max<uint32_t>(p.width, 2), ph = std::max<uint32_t>(p.height, 2);
    const uint32_t linc = std::max<uint32_t>(p.lineIncr, 2);
    const uint32_t iirStart = rec.stages.af.iirHzStart;
    const uint32_t t1 = rec.stages.iir[0].h_thr, t2 = rec.stages.iir[1].h_thr;
    uint64_t total = 0;
    for (uint32_t j = 0; j < p.vtCount; ++j)
        for (uint32_t i = 0; i < p.hzCount; ++i) {
            const uint32_t x0 = p.hzStart + i * pw, y0 = p.vtStart + j * ph;
            uint64_t g = 0, f1 = 0, f2 = 0;
            for (uint32_t dy = 0; dy < ph; dy += linc) {
                const uint32_t y = y0 + dy;
                for (uint32_t dx = 0; dx < pw; ++dx) {
                    const uint32_t x = x0 + dx;
                    // Green where x + y is odd (the order R, Gr, Gb, B).
                    if (((x ^ y) & 1u) != 0) g += uint32_t(px(x, y));
                    // Pixels two apart have the same colour, so the difference measures detail and
                    // not the mosaic. Testing dx first keeps x - 2 from wrapping and the neighbour
                    // inside the paxel.
                    if (dx >= 2 && x - 2 >= iirStart) {
                        const uint32_t d = uint32_t(std::abs(px(x, y) - px(x - 2, y)));
                        // A difference above the threshold counts in full, not just its excess:
                        // with a threshold of 8, a difference of 8 adds nothing and 9 adds 9.
                        if (d > t1) f1 += d;
                    }
                    if (dx >= 4 && x - 4 >= iirStart) {
                        const uint32_t d = uint32_t(std::abs(px(x, y) - px(x - 4, y)));
                        if (d > t2) f2 += d;
                    }
                }
            }
            const uint32_t words[3] = {uint32_t(g), uint32_t(f1), uint32_t(f2)};
            memcpy(&c.af[size_t(j) * rowBytes + size_t(i) * 48], words, sizeof words);
            total += f1;
        }
    return total;
}

void Harness::frame() {
    // Taken before the sleep, so the rendered frame covers the period just slept through,
    // including the lens moves made in it.
    const uint64_t start = now_ns();
    // A frame period of board time: the lens tasks and the plug-ins'
    // workers run meanwhile.
    Thalos_TaskSleep(33);
    ++count_;
    // Frame numbers run from 1 to 4095 and back to 1; 0 belongs to the start alone. The latency
    // uses count_, which does not wrap here.
    frameNo_ = frameNo_ >= 4095 ? 1 : uint16_t(frameNo_ + 1);
    FrameRecord r;
    r.frame = frameNo_;
    // The statistics' time stamp: the frame's end.
    const uint32_t us = uint32_t(VKMM_OSAL_GetTimeInUnits(1000000u));
    for (uint32_t k = 0; k < 2; ++k) {
        render(k, start, r.cameras[k]);
        const HalIpipeRecord* newest = hal_ipipe_newest(ring(k));
        aewb_statistics(k, *newest);
        if (onStatistics)
            onStatistics(k, cams_[k].aewb.data(), newest->stages.aewbPaxel.hzCount, newest->stages.aewbPaxel.vtCount);
        r.cameras[k].focus = af_statistics(k, *newest);
        // The lens at the middle of the 33 ms period, whereas the lens field set below is its
        // position after the entries have run.
        r.cameras[k].lensSeen = lens_at(cams_[k], start + 16500000u);
        Cam3AStereoCamera v;
        cam3a_camera_stereo(handle, k, &v);
        v.hw->exposureValid = 0;
        // Read only after aewb_statistics, which may have moved the buffer by enlarging it. The
        // field holds 32 bits, so the buffer's address must fit in them.
        v.aewbStats->buffer = uint32_t(uintptr_t(cams_[k].aewb.data()));
        v.aewbStats->frame = frameNo_;
        v.aewbStats->valid = 1;
        v.afStats->buffer = uint32_t(uintptr_t(cams_[k].af.data()));
        v.afStats->frame = frameNo_;
        v.afStats->seconds = us / 1000000u;
        v.afStats->microseconds = us % 1000000u;
        v.afStats->valid = 1;
    }
    cam3a_awb_stats_ready_handle_stereo(handle);
    cam3a_af_stats_ready_handle_stereo(handle);
    cam3a_read_status_handle_stereo(handle, &status[0], &status[1]);
    r.afStatus = status[0].af.status;
    // The left camera's status speaks for the pair. The check that focus is running keeps a result
    // left from an earlier run from stopping it again.
    if (mng_is_focus_started(&m()->cameras[CAM3A_LEFT]) && (r.afStatus == 1 || r.afStatus == 2)) {
        cam3a_stop_af_handle_stereo(handle);
        r.focusStopped = true;
    }
    for (uint32_t k = 0; k < 2; ++k) {
        CameraFrame& f = r.cameras[k];
        const HalIpipeRecord* out = hal_ipipe_newest(ring(k));
        for (int i = 0; i < 4; ++i) f.wbQ9[i] = out->tables.wbGains[i];
        // This is the decision just made; the newest ring record handed over below still carries
        // the previous frame's.
        f.decidedExposure = m()->exposure.output[k].exposureTime;
        f.decidedGain = int32_t(int16_t(m()->exposure.output[k].analogGain));
        f.lens = cams_[k].lens;
        hand_over(k);
    }
    frames.push_back(r);
}

}  // namespace stereo_loop
