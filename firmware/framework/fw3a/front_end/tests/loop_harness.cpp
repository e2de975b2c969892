// The closed loop's provider role, statistics and sensor stand-in.
#include "loop_harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cam3a_plugin.h"
#include "iss_profile.h"
#include "thalos.h"

namespace loop {

using sim::camera::Scene;

namespace {

sim::camera::SceneConfig scene_config(const Options& o) {
    sim::camera::SceneConfig c;
    c.colour_temperature_k = o.colourTemperature;
    c.flicker_hz = o.flickerHz;
    c.light_level = o.lightLevel;
    // The seed is fixed, so equal options always build the same scene configuration and runs can
    // be compared.
    c.seed = 7;
    return c;
}

// The connect hook takes the addresses of these tables, so they live at namespace scope and are
// shared by all harnesses in the process.
Cam3AExposureEntries g_ae = STUB_AE_ENTRIES;
Cam3ABalanceEntries g_awb = STUB_AWB_ENTRIES;
Cam3AFocusEntries g_af = STUB_AF_ENTRIES;

}  // namespace

Harness::Harness(const Options& o) : o_(o), scene_(scene_config(o)) {}

Harness::~Harness() { release(); }

// Returns the exposure in microseconds at which green reaches the target. The factor 4 lifts the
// 8-bit target to 10-bit codes. With a target of 100 and 16 codes of black left after the clamp,
// the light itself must supply 400 - 16 = 384 codes.
double Harness::right_exposure() const {
    // Target luma in 8 bits of the codes the statistics carry: the black
    // level the clamp leaves is in them.
    double want = STUB_AE_TARGET_LUMA * 4.0 - (double(Scene::kBlack) - o_.blackClamp);
    return want / scene_.grey_level_per_us(sim::camera::kG);
}

bool Harness::open(const char* name) {
    // The hook is set only around the init call and cleared straight after, whether or not init
    // succeeded, so a later connect does not pick up the stub tables.
    if (o_.stubFamilies) cam3a_connect_hook = {&g_ae, &g_awb, &g_af, nullptr, nullptr};
    int32_t r = cam3a_framework_init_mono(name, &handle, HAL_NO_DEVICE, o_.dccServer);
    cam3a_connect_hook = {};
    if (r != 0 || !handle) {
        // A null handle makes release() a no-op, so the destructor is harmless after a failed
        // open.
        handle = nullptr;
        return false;
    }
    Cam3AHwState& hw = m()->hw;
    hw.rectA = {0, 0, int32_t(kArrayWidth), int32_t(kArrayHeight)};
    hw.output = {0, 0, int32_t(o_.windowW), int32_t(o_.windowH)};
    hw.crop = hw.output;
    hw.format = hw.output;
    hw.rectC = {0, 0, 1, 1};
    hw.modeTiming = 256;
    hw.lineTime = o_.lineTime;
    hw.pixelClock = 48000000;
    // Starting sizes only: the statistics methods grow both buffers when the paxel grid asks for
    // more, and never shrink them.
    aewb_.assign(512, StubAewbPaxel{});
    afBuf_.assign(64 * 1024, 0);
    return true;
}

void Harness::release() {
    if (handle) cam3a_release_manager_mono(handle);
    handle = nullptr;
}

// Clears every valid flag and notes the write index; ring_written() later counts the flags set
// since, so the two must be used as a pair.
void Harness::mark_ring() {
    HalIpipeSettingsRing* rg = ring();
    for (HalIpipeRecord& rec : rg->records) rec.valid = 0;
    markIndex_ = rg->writeIndex;
}

uint32_t Harness::ring_written() {
    HalIpipeSettingsRing* rg = ring();
    uint32_t slots = 0;
    for (HalIpipeRecord& rec : rg->records) slots += rec.valid ? 1 : 0;
    // Adding the ring size before the modulo handles wrap-around: in a ring of 8, going from index
    // 6 to 1 gives (1 + 8 - 6) % 8 = 3. If the advance disagrees with the slots counted, the
    // result is 0xFFFFFFFF; more writes than the ring holds still report the ring size.
    uint32_t advance = (rg->writeIndex + HAL_IPIPE_RING_SIZE - markIndex_) % HAL_IPIPE_RING_SIZE;
    // Distinct slots written; the index's advance tells a full turn apart.
    return slots == HAL_IPIPE_RING_SIZE || advance == slots % HAL_IPIPE_RING_SIZE ? slots : 0xFFFFFFFFu;
}

void Harness::start() {
    Cam3AManagerContext* c = m();
    // The seed goes straight into the stub's state, so it needs the stub families and must come
    // before the start call below. A start exposure of zero leaves the stub's own values alone.
    if (o_.startExposure && o_.stubFamilies) {
        ae()->exposureTime = o_.startExposure;
        ae()->analogGain = o_.startGain;
    }
    c->aewbStats.frame = 0;
    c->afStats.frame = 0;
    FrameRecord r;
    r.ringWrites = count_writes([&] { cam3a_start_aewb_handle_mono(handle); });
    // Queues the first sensor setting with visible = 0. render() reads sensor_.front()
    // unconditionally, so start() has to run before the first frame().
    hand_over(0);
    frames.push_back(r);
}

void Harness::hand_over(uint16_t frame) {
    const HalIpipeRecord* rec = hal_ipipe_newest(ring());
    // The record of frame r carries the decision of frame r - 1; the frame
    // 0 record is in effect from the start.
    uint32_t visible = count_ == 0 ? 0 : count_ - 1 + o_.latency;
    (void)frame;
    // Only changes are queued. The gain is reread as signed 16 bits, so 0xFFFF means -1, and the
    // comparison must use the same conversion as the push.
    if (sensor_.empty() || sensor_.back().exposure != rec->sensorExposure ||
        sensor_.back().gain != int32_t(int16_t(rec->sensorGain)))
        sensor_.push_back({visible, rec->sensorExposure, int32_t(int16_t(rec->sensorGain))});
}

void Harness::render(FrameRecord& r) {
    // The newest exposure that shows by this frame.
    const Pending* in = &sensor_.front();
    // Entries are in hand-over order, so the last one already visible wins.
    for (const Pending& p : sensor_)
        if (p.visible <= count_) in = &p;
    r.exposure = in->exposure;
    r.gain = in->gain;
    // The sensor interface: the black clamp, then the gains of the newest
    // record (Q9 per cell position R, Gr, Gb, B: the framework's
    // compensation gains, which carry the digital gain) when the record
    // enables them, unity until one does.
    const HalIpipeRecord* rec = hal_ipipe_newest(ring());
    uint32_t gains[4] = {512, 512, 512, 512};
    if (rec && rec->stages.gains.b0) {
        const ISIF_GAINS_SETTINGS& q = rec->stages.gains;
        const uint16_t w[4] = {q.h2, q.h4, q.h6, q.h8};
        // A zero gain field counts as unity, 512 in Q9.
        for (int k = 0; k < 4; ++k) gains[k] = w[k] ? w[k] : 512;
    }
    // A steady light gives the same frame for the same settings; a
    // flickering one moves its phase every frame.
    if (o_.flickerHz == 0 && in->exposure == renderedExposure_ && in->gain == renderedGain_ &&
        o_.blackClamp == renderedClamp_ && std::equal(gains, gains + 4, renderedGains_) && !raw_.empty())
        return;
    sim::camera::SensorGeometry g;
    g.array_width = kArrayWidth;
    g.array_height = kArrayHeight;
    g.x = o_.windowX;
    g.y = o_.windowY;
    g.width = o_.windowW;
    g.height = o_.windowH;
    sim::camera::Exposure e;
    e.exposure_us = in->exposure;
    // Gain is in tenths of a stop: 10 doubles the signal, 20 quadruples it.
    e.analog_gain = std::pow(2.0, in->gain / 10.0);
    e.line_time_us = o_.lineTime / 100.0;
    // Multiplying before dividing keeps the 30 frames per second free of drift: frame 30 starts at
    // exactly one second.
    e.frame_start_ns = uint64_t(count_) * 1000000000ull / 30;
    raw_ = scene_.render(g, e).pixels;
    for (uint32_t y = 0; y < o_.windowH; ++y)
        for (uint32_t x = 0; x < o_.windowW; ++x) {
            uint16_t& p = raw_[size_t(y) * o_.windowW + x];
            // Signed arithmetic, so a pixel below the clamp becomes 0 instead of wrapping.
            const int32_t v = std::max<int32_t>(int32_t(p) - int32_t(o_.blackClamp), 0);
            // Adding 256 rounds the Q9 product: 101 at gain 768 gives 77824 >> 9 = 152. The cap at
            // 1023 comes after the gain, so gain alone can saturate a pixel.
            p = uint16_t(std::min<uint32_t>((uint32_t(v) * gains[(y & 1) * 2 + (x & 1)] + 256) >> 9, 1023));
        }
    // The window's means, judged on the rendered frame.
    double sum[3] = {0, 0, 0}, cnt[3] = {0, 0, 0};
    for (uint32_t y = 0; y < o_.windowH; ++y)
        for (uint32_t x = 0; x < o_.windowW; ++x) {
            int ch = Scene::colour_at(sim::camera::CellOrder::Rggb, o_.windowX + x, o_.windowY + y);
            sum[ch] += raw_[size_t(y) * o_.windowW + x];
            cnt[ch] += 1;
        }
    for (int k = 0; k < 3; ++k) card_[k] = sum[k] / cnt[k];
    renderedExposure_ = in->exposure;
    renderedGain_ = in->gain;
    renderedClamp_ = o_.blackClamp;
    std::copy(gains, gains + 4, renderedGains_);
}

void Harness::aewb_statistics(const HalIpipeRecord& rec) {
    const H3A_PAXEL_SETTINGS& p = rec.stages.aewbPaxel;
    uint32_t limit = rec.stages.aewb.aewbLimit;
    // The minimum step of 2 keeps samples on whole colour cells and guarantees the loops end when
    // an increment is zero.
    uint32_t hinc = std::max<uint32_t>(p.rowIncr, 2), vinc = std::max<uint32_t>(p.lineIncr, 2);
    auto px = [&](uint32_t x, uint32_t y) -> uint32_t {
        // Samples outside the window read as 0; they pass the limit test and still count as
        // unsaturated cells.
        return x < o_.windowW && y < o_.windowH ? raw_[size_t(y) * o_.windowW + x] : 0;
    };
    size_t n = size_t(p.hzCount) * p.vtCount;
    if (aewb_.size() < n) aewb_.resize(n);
    for (uint32_t row = 0; row < p.vtCount; ++row)
        for (uint32_t col = 0; col < p.hzCount; ++col) {
            uint32_t s[4] = {0, 0, 0, 0}, cells = 0;
            uint32_t x0 = p.hzStart + col * p.width, y0 = p.vtStart + row * p.height;
            for (uint32_t dy = 0; dy < p.height; dy += vinc)
                for (uint32_t dx = 0; dx < p.width; dx += hinc) {
                    uint32_t x = x0 + dx, y = y0 + dy;
                    uint32_t c[4] = {px(x, y), px(x + 1, y), px(x, y + 1), px(x + 1, y + 1)};
                    // One pixel over the limit drops the whole 2x2 cell, which keeps the four sums
                    // balanced in colour.
                    if (c[0] > limit || c[1] > limit || c[2] > limit || c[3] > limit) continue;
                    for (int k = 0; k < 4; ++k) s[k] += c[k];
                    ++cells;
                }
            StubAewbPaxel& out = aewb_[size_t(row) * p.hzCount + col];
            out = StubAewbPaxel{};
            // Sums stop at 16 bits: 64 cells at 1023 give 65472 and fit, 65 cells do not.
            for (int k = 0; k < 4; ++k) out.acc[k] = uint16_t(std::min<uint32_t>(s[k], 0xFFFF));
            out.unsaturated = cells;
        }
}

void Harness::af_statistics(const HalIpipeRecord& rec) {
    const H3A_PAXEL_SETTINGS& p = rec.stages.afPaxel;
    // Each paxel takes 48 bytes and rows are padded to 32: 5 paxels need 240 bytes and occupy 256.
    uint32_t rowBytes = (uint32_t(p.hzCount) * 48 + 31) / 32 * 32;
    size_t need = size_t(rowBytes) * p.vtCount;
    if (afBuf_.size() < need) afBuf_.resize(need);
    // Only the first 12 bytes of each paxel are written below, so the rest must be cleared here.
    std::fill(afBuf_.begin(), afBuf_.end(), 0);
    auto px = [&](uint32_t x, uint32_t y) -> int32_t {
        return x < o_.windowW && y < o_.windowH ? raw_[size_t(y) * o_.windowW + x] : 0;
    };
    uint32_t pw = std::max<uint32_t>(p.width, 2), ph = std::max<uint32_t>(p.height, 2);
    uint32_t linc = std::max<uint32_t>(p.lineIncr, 1);
    for (uint32_t j = 0; j < p.vtCount; ++j)
        for (uint32_t i = 0; i < p.hzCount; ++i) {
            uint64_t g = 0, f = 0;
            for (uint32_t dy = 0; dy < ph; dy += linc)
                for (uint32_t dx = 2; dx < pw; ++dx) {
                    uint32_t x = p.hzStart + i * pw + dx, y = p.vtStart + j * ph + dy;
                    // Odd x ^ y picks the two green sites of the cell.
                    if (((x ^ y) & 1u) != 0) g += uint32_t(px(x, y));
                    f += uint32_t(std::abs(px(x, y) - px(x - 2, y)));
                }
            uint32_t words[3] = {uint32_t(g), uint32_t(f), 0};
            memcpy(&afBuf_[size_t(j) * rowBytes + size_t(i) * 48], words, sizeof words);
        }
}

void Harness::frame() {
    Cam3AManagerContext* c = m();
    // A frame period of board time: lower-priority work (the plug-ins'
    // workers) runs between frames as it would on the board.
    Thalos_TaskSleep(33);
    ++count_;
    // Runs 1 to 4095 and back to 1, so 0 stays reserved for start().
    frameNo_ = frameNo_ >= 4095 ? 1 : uint16_t(frameNo_ + 1);
    FrameRecord r;
    r.frame = frameNo_;
    render(r);
    const HalIpipeRecord* newest = hal_ipipe_newest(ring());
    aewb_statistics(*newest);
    af_statistics(*newest);
    // Tests only the current grid, since aewb_ may be longer and hold old entries beyond it.
    r.saturated = std::all_of(aewb_.begin(), aewb_.begin() + size_t(newest->stages.aewbPaxel.hzCount) *
                                                                 newest->stages.aewbPaxel.vtCount,
                              [](const StubAewbPaxel& p) { return p.unsaturated == 0; });
    for (int k = 0; k < 3; ++k) r.card[k] = card_[k];

    // The provider's steps: no pending block, both statistics records.
    c->hw.exposureValid = 0;
    // Taken after the statistics ran, because their resize can move the buffer. The address is
    // passed in 32 bits.
    c->aewbStats.buffer = uint32_t(uintptr_t(aewb_.data()));
    c->aewbStats.frame = frameNo_;
    c->aewbStats.valid = 1;
    c->afStats.buffer = uint32_t(uintptr_t(afBuf_.data()));
    c->afStats.frame = frameNo_;
    c->afStats.valid = 1;
    // Microseconds at 33333 per frame: frame 31 gives 1033323, stored as 1 s and 33323 us.
    uint64_t stamp = uint64_t(count_) * 33333;
    c->afStats.seconds = uint32_t(stamp / 1000000);
    c->afStats.microseconds = uint32_t(stamp % 1000000);
    // Runs once the statistics are in place and before the framework is called, so a test can
    // still alter the context.
    if (beforeEntries) beforeEntries(c);
    r.ringWrites = count_writes([&] {
        ISS_ProfileLog2(0x8000, 0);
        cam3a_awb_stats_ready_handle_mono(handle);
        cam3a_af_stats_ready_handle_mono(handle);
        cam3a_read_status_handle_mono(handle, &status);
        // Recorded before any stop call, so it shows the status that led to the stop.
        r.afStatus = status.af.status;
        if (status.af.status == 1 || status.af.status == 2) {
            cam3a_stop_af_handle_mono(handle);
            r.focusStopped = true;
        }
        ISS_ProfileLog2(0x8001, 0);
    });
    // Looked up again because the calls above may have written newer records than the one the
    // statistics used.
    const HalIpipeRecord* out = hal_ipipe_newest(ring());
    for (int k = 0; k < 4; ++k) r.wbQ9[k] = out->tables.wbGains[k];
    if (o_.stubFamilies) {
        r.aeProcessed = ae()->frames;
        r.awbProcessed = awb()->frames;
    }
    r.decided = c->exposure.output.exposureTime;
    // Comes last, so this frame's result can only affect later renders.
    hand_over(frameNo_);
    frames.push_back(r);
}

}  // namespace loop
