// The CSI-2 receivers' frame generators: synthetic-scene frames from the
// sensor on a receiver's socket, delivered into the receiver's contexts in
// board time.
#include <algorithm>
#include <cstring>

#include "board/scheduler.h"
#include "camera/isp_model.h"
#include "camera_devices.h"
#include "soc/memory.h"

namespace sim {

namespace {
constexpr uint32_t kControl = 0x40;
constexpr uint32_t kLineStatus = 0x18;
constexpr uint32_t kFifoOverflowLine = 8;
constexpr uint32_t kDataTypeRaw10 = 0x2B, kDataTypeEmbedded = 0x12;
constexpr uint32_t kFrameStart = 1u << 0, kFrameEnd = 1u << 1, kLineReached = 1u << 7;
constexpr uint32_t kPongBit = 1u << 3;
// The lines a context gets at a time as they are read out.
constexpr uint32_t kBandLines = 16;
// How often a generator whose sensor does not stream looks again while the
// interface is enabled.
constexpr uint64_t kIdlePollNs = 1000000;

uint32_t ctx_ctrl(int c) { return 0x70 + 32 * uint32_t(c); }
uint32_t ctx_ctrl2(int c) { return 0x74 + 32 * uint32_t(c); }
uint32_t ctx_offset(int c) { return 0x78 + 32 * uint32_t(c); }
uint32_t ctx_ping(int c) { return 0x7C + 32 * uint32_t(c); }
uint32_t ctx_pong(int c) { return 0x80 + 32 * uint32_t(c); }
uint32_t ctx_line(int c) { return 0x8C + 32 * uint32_t(c); }
uint32_t ctx_win1(int c) { return 0x1C0 + 8 * uint32_t(c); }
uint32_t ctx_win2(int c) { return 0x1C4 + 8 * uint32_t(c); }

// Mirrors (bit 0) and flips (bit 1) a frame by whole 2 x 2 cells, so that
// the cell order stays R, Gr, Gb, B.
void orient(std::vector<uint16_t>& px, uint32_t w, uint32_t h, uint8_t bits) {
    if (!(bits & 3) || w < 2 || h < 2) return;
    std::vector<uint16_t> out(px.size());
    const uint32_t we = w & ~1u, he = h & ~1u;
    for (uint32_t y = 0; y < h; ++y) {
        uint32_t sy = y;
        if ((bits & 2) && y < he) sy = (he - 2 - (y & ~1u)) + (y & 1u);
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t sx = x;
            if ((bits & 1) && x < we) sx = (we - 2 - (x & ~1u)) + (x & 1u);
            out[size_t(y) * w + x] = px[size_t(sy) * w + sx];
        }
    }
    px.swap(out);
}
}  // namespace

// The ISP's live input is this receiver when the imaging subsystem's input
// select (control register 0x80, bits 3:2: 0 receiver A, 1 receiver B,
// 2 the receiver block's memory read) names it, or when the receiver block
// passes the live stream on (its control bit 0).
bool Csi2FrameGenerator::isp_live() const {
    if (!isp_) return false;
    if (isp_->rx.get(isp::RxModel::kCtrl) & 1u) return true;
    return iss_ && ((iss_->get(0x80) >> 2) & 3u) == uint32_t(receiver_);
}

Csi2FrameGenerator::Csi2FrameGenerator(Csi2RxModel& rx, Scheduler& clock, int receiver)
    : rx_(rx), clock_(clock), receiver_(receiver), alive_(std::make_shared<bool>(true)) {
    rx_.on_write(kControl, [this](uint32_t, uint32_t, int) { kick(); });
    for (int c = 0; c < 8; ++c) rx_.on_write(ctx_ctrl(c), [this](uint32_t, uint32_t, int) { kick(); });
}

Csi2FrameGenerator::~Csi2FrameGenerator() { *alive_ = false; }

bool Csi2FrameGenerator::active() {
    if (!(rx_.get(kControl) & 1u)) return false;
    for (int c = 0; c < 8; ++c)
        if (rx_.get(ctx_ctrl(c)) & 1u) return true;
    return false;
}

void Csi2FrameGenerator::kick() {
    if (running_ || !active()) return;
    running_ = true;
    schedule_start(0);
}

// The next frame start on the grid of the frame period, or a look again
// later while the sensor does not stream.
void Csi2FrameGenerator::schedule_start(uint64_t not_before_ns) {
    const uint64_t now = clock_.now_ns();
    SensorOutput o = sensor_ ? sensor_->output() : SensorOutput{};
    uint64_t at;
    if (!o.streaming || !o.frame_ns || !o.width || !o.height) {
        at = now + kIdlePollNs;
    } else if (not_before_ns && not_before_ns >= now) {
        // A running stream: one frame period (as the sensor has it at this
        // frame's end) after the last start. A changed frame length moves
        // the frames after it by the change, as a sensor's would; a phase
        // set since the last start moves them later by the change, on the
        // period's circle.
        const uint64_t p = o.frame_ns;
        at = not_before_ns + (phase_ % p + p - scheduled_phase_ % p) % p;
    } else {
        const uint64_t from = std::max(now, not_before_ns);
        const uint64_t base = from > phase_ ? from - phase_ : 0;
        uint64_t k = (base + o.frame_ns - 1) / o.frame_ns;
        at = phase_ + k * o.frame_ns;
        if (at < from) at += o.frame_ns;
    }
    scheduled_phase_ = phase_;
    std::weak_ptr<bool> alive = alive_;
    rx_.after(at - now, [this, alive] {
        if (auto a = alive.lock(); a && *a) frame_start();
    });
}

void Csi2FrameGenerator::frame_start() {
    if (!active()) {
        running_ = false;
        history_.clear();
        return;
    }
    SensorOutput o = sensor_ ? sensor_->output() : SensorOutput{};
    if (!o.streaming || !o.frame_ns || !o.width || !o.height || !o.line_ns) {
        history_.clear();
        schedule_start(0);
        return;
    }
    const uint64_t now = clock_.now_ns();
    // The settings released up to now; the frame uses the exposure of
    // `exposure latency - 1` frame starts ago and the gain of `gain latency
    // - 1` frame starts ago.
    Settings rel{o.exposure_lines, o.analog_gain, o.digital_gain, o.exposure_ns};
    const unsigned lat_e = exposure_latency(), lat_g = gain_latency();
    const size_t depth = std::max(lat_e, lat_g);
    if (history_.empty()) history_.assign(depth, rel);
    history_.push_back(rel);
    while (history_.size() > depth) history_.erase(history_.begin());
    while (history_.size() < depth) history_.insert(history_.begin(), history_.front());
    const Settings& exp_eff = history_[depth - lat_e];
    const Settings& gain_eff = history_[depth - lat_g];
    Settings eff = exp_eff;
    eff.code = gain_eff.code;
    eff.digital = gain_eff.digital;

    Frame f;
    f.number = number_++;
    f.start_ns = now;
    f.exposure_lines = eff.lines;
    f.gain_code = eff.code;
    f.digital_gain = eff.digital;
    // The lines of the next frame are those released one frame start
    // later than this frame's; at latency 1 the ones released now.
    f.latched_lines = lat_e >= 2 ? history_[depth - lat_e + 1].lines : rel.lines;
    f.orientation = uint8_t((o.orientation ^ (sensor_ ? sensor_->mounting() : 0)) & 3);
    camera::SensorGeometry& g = f.geometry;
    g.array_width = o.array_width ? o.array_width : o.width;
    g.array_height = o.array_height ? o.array_height : o.height;
    g.binning = o.binning ? o.binning : 1;
    g.x = o.x;
    g.y = o.y;
    g.width = o.width * g.binning;
    g.height = o.height * g.binning;
    g.order = camera::CellOrder::Rggb;
    g.view = view_;
    camera::Exposure& e = f.exposure;
    e.exposure_us = double(eff.exposure_ns) / 1000.0;
    e.analog_gain = sensor_->analog_gain_of(eff.code);
    e.digital_gain = eff.digital / 256.0;
    e.line_time_us = double(o.line_ns) / 1000.0;
    // Line 0 is read out now: its exposure started one exposure earlier.
    e.frame_start_ns = now > eff.exposure_ns ? now - eff.exposure_ns : 0;
    f.lens_position = lens_ ? lens_(now) : 512.0;
    started_ = 0;
    for (int c = 0; c < 8; ++c) {
        const uint32_t ctl = rx_.get(ctx_ctrl(c));
        if (!(ctl & 1u)) continue;
        started_ |= 1u << c;
        const bool pong = rx_.get(ctx_pong(c)) != 0 && pong_next_[c];
        pong_next_[c] = rx_.get(ctx_pong(c)) != 0 ? !pong : false;
        f.pong[c] = pong;
        f.address[c] = rx_.get(pong ? ctx_pong(c) : ctx_ping(c));
        rx_.set(ctx_ctrl(c), pong ? (ctl | kPongBit) : (ctl & ~kPongBit));
        rx_.raise(Csi2RxModel::ctx_status(c), kFrameStart);
        const uint32_t line = rx_.get(ctx_line(c)) & 0xFFFFu;
        if (line < o.height) {
            std::weak_ptr<bool> alive = alive_;
            rx_.after(uint64_t(line) * o.line_ns, [this, alive, c] {
                if (auto a = alive.lock(); a && *a && (rx_.get(ctx_ctrl(c)) & 1u))
                    rx_.raise(Csi2RxModel::ctx_status(c), kLineReached);
            });
        }
    }
    current_ = f;
    out_ = o;
    px_.clear();
    rendered_ = delivered_ = 0;
    for (Window& w : window_) w = Window{};
    const uint64_t number = f.number;
    std::weak_ptr<bool> alive = alive_;
    // The lines reach the contexts a band at a time as they are read out;
    // a flipped frame's first lines are the array's last, so it comes
    // whole at its end.
    if (!(f.orientation & 2))
        for (uint32_t y = kBandLines; y < o.height; y += kBandLines)
            rx_.after(uint64_t(y) * o.line_ns, [this, alive, number, y] {
                if (auto a = alive.lock(); a && *a && number == current_.number) deliver(y);
            });
    rx_.after(uint64_t(o.height) * o.line_ns, [this, alive, number] {
        if (auto a = alive.lock(); a && *a) frame_end(number);
    });
}

// A context takes the frame when it is enabled, or when it took the
// frame's start and was disabled since (the receiver samples a context's
// enable at the frame start).
bool Csi2FrameGenerator::taking(int c) const {
    return ((rx_.get(ctx_ctrl(c)) & 1u) || (started_ & (1u << c))) != 0;
}

// The picture is rendered only when a context or the ISP takes it.
bool Csi2FrameGenerator::wanted() {
    if (isp_live()) return true;
    for (int c = 0; c < 8; ++c)
        if (taking(c) && current_.address[c] &&
            (window_[c].set ? window_[c].raw : (rx_.get(ctx_ctrl2(c)) & 0x3Fu) == kDataTypeRaw10))
            return true;
    return false;
}

void Csi2FrameGenerator::render_to(uint32_t end) {
    const uint32_t fw = out_.width, fh = out_.height;
    end = std::min(end, fh);
    if (rendered_ >= end) return;
    const camera::Scene* scene = scene_;
    static const camera::Scene kDefault;
    if (!scene) scene = &kDefault;
    std::function<double(uint64_t, uint64_t)> flash;
    if (flash_) {
        const FlashLight* fl = flash_;
        // The mean of the flash's light over a line's window, sampled every
        // 20 us (a strobe pulse lasts hundreds of microseconds).
        flash = [fl](uint64_t t0, uint64_t t1) { return fl->mean_light(t0, t1, 20000); };
    }
    px_.resize(size_t(fw) * fh);
    if (current_.orientation & 2) {
        // Flipped: the whole frame at once.
        std::vector<uint16_t> all = render(*scene, current_, lens_, flash);
        std::copy(all.begin(), all.begin() + long(std::min(all.size(), px_.size())), px_.begin());
        rendered_ = fh;
        return;
    }
    camera::Exposure e = current_.exposure;
    e.lens = lens_;
    e.flash_window = std::move(flash);
    isp::RawFrame band = scene->render_lines(current_.geometry, e, rendered_, end);
    if ((current_.orientation & 1) && fw >= 2) {
        // Mirrored by whole cells, line by line.
        const uint32_t we = fw & ~1u;
        std::vector<uint16_t> row(fw);
        for (uint32_t y = 0; y < band.height; ++y) {
            uint16_t* line = &band.pixels[size_t(y) * fw];
            std::copy(line, line + fw, row.begin());
            for (uint32_t x = 0; x < we; ++x) line[x] = row[(we - 2 - (x & ~1u)) + (x & 1u)];
        }
    }
    std::copy(band.pixels.begin(), band.pixels.end(), px_.begin() + long(size_t(rendered_) * fw));
    rendered_ = end;
}

void Csi2FrameGenerator::deliver(uint32_t end) {
    const uint32_t fw = out_.width, fh = out_.height;
    end = std::min(end, fh);
    if (delivered_ >= end) return;
    const uint32_t from = delivered_;
    delivered_ = end;
    if (!wanted()) return;
    render_to(end);
    for (int c = 0; c < 8; ++c) {
        if (!taking(c) || !current_.address[c]) continue;
        Window& w = window_[c];
        if (!w.set) {
            // The context's set-up as the frame's first lines come.
            w.set = true;
            w.raw = (rx_.get(ctx_ctrl2(c)) & 0x3Fu) == kDataTypeRaw10;
            if (!w.raw) continue;
            const uint32_t w1 = rx_.get(ctx_win1(c)), w2 = rx_.get(ctx_win2(c));
            w.x0 = w1 & 0x1FFFu, w.ww = (w1 >> 16) & 0x1FFFu;
            w.y0 = w2 & 0x1FFFu, w.wh = (w2 >> 16) & 0x1FFFu;
            if (!w.ww) w.x0 = 0, w.ww = fw;
            if (!w.wh) w.y0 = 0, w.wh = fh;
            w.ww = w.x0 < fw ? std::min(w.ww, fw - w.x0) : 0;
            w.wh = w.y0 < fh ? std::min(w.wh, fh - w.y0) : 0;
            const uint32_t pitch = rx_.get(ctx_offset(c));
            w.step = pitch ? pitch : 2 * w.ww;
            if (!w.ww || !w.wh || !memory_) {
                w.raw = false;
                continue;
            }
            // The whole window must lie in memory, or nothing of it is written.
            if (!memory_->view(current_.address[c], w.step * (w.wh - 1) + 2 * w.ww)) {
                char b[128];
                snprintf(b, sizeof b, "receiver %d context %d: no memory at 0x%08x", receiver_, c, current_.address[c]);
                faults_.push_back(b);
                current_.address[c] = 0;
                continue;
            }
        }
        if (!w.raw) continue;
        const uint32_t y0 = std::max(from, w.y0), y1 = std::min(end, w.y0 + w.wh);
        if (y0 >= y1) continue;
        // This band's rows of the window, through a view of their own.
        const uint32_t first = current_.address[c] + (y0 - w.y0) * w.step;
        MemView v = memory_->view(first, w.step * (y1 - y0 - 1) + 2 * w.ww);
        if (!v) continue;
        uint8_t* dst = v.data();
        for (uint32_t y = y0; y < y1; ++y) {
            const uint16_t* src = &px_[size_t(y) * fw + w.x0];
            uint8_t* row = dst + size_t(y - y0) * w.step;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            std::memcpy(row, src, size_t(w.ww) * 2);  // the host's samples are little-endian already
#else
            for (uint32_t x = 0; x < w.ww; ++x) {
                row[2 * x] = uint8_t(src[x]);
                row[2 * x + 1] = uint8_t(src[x] >> 8);
            }
#endif
        }
    }
}

std::vector<uint16_t> Csi2FrameGenerator::render(const camera::Scene& scene, const Frame& f,
                                                 std::function<double(uint64_t)> lens,
                                                 std::function<double(uint64_t, uint64_t)> flash) {
    camera::Exposure e = f.exposure;
    e.lens = std::move(lens);
    e.flash_window = std::move(flash);
    isp::RawFrame raw = scene.render(f.geometry, e);
    orient(raw.pixels, raw.width, raw.height, f.orientation);
    return std::move(raw.pixels);
}

void Csi2FrameGenerator::frame_end(uint64_t number) {
    if (number != current_.number) return;
    const SensorOutput o = out_;
    const uint32_t fw = o.width, fh = o.height;
    // The last lines (a flipped frame: all of them).
    deliver(fh);
    // The ISP takes the whole frame live: lines no context took are
    // rendered now (the same samples as at their read-out).
    const bool live = isp_live();
    if (live) render_to(fh);
    Frame f = current_;
    f.end_ns = clock_.now_ns();
    const std::vector<uint8_t> embedded =
        sensor_ ? sensor_->embedded_for(f.latched_lines, f.gain_code, f.digital_gain) : std::vector<uint8_t>{};
    for (int c = 0; c < 8; ++c) {
        if (!taking(c) || !f.address[c]) {
            f.address[c] = taking(c) ? f.address[c] : 0;
            continue;
        }
        const Window& w = window_[c];
        const uint32_t dt = w.set ? (w.raw ? kDataTypeRaw10 : rx_.get(ctx_ctrl2(c)) & 0x3Fu) : rx_.get(ctx_ctrl2(c)) & 0x3Fu;
        if (dt == kDataTypeRaw10 && rendered_) {
            // Written band by band (a window of no lines: nothing).
        } else if (dt == kDataTypeEmbedded && !embedded.empty() && memory_) {
            MemView v = memory_->view(f.address[c], uint32_t(embedded.size()));
            if (!v) {
                char b[128];
                snprintf(b, sizeof b, "receiver %d context %d: no memory at 0x%08x", receiver_, c, f.address[c]);
                faults_.push_back(b);
                f.address[c] = 0;
                continue;
            }
            std::memcpy(v.data(), embedded.data(), embedded.size());
        } else {
            f.address[c] = 0;
        }
    }
    for (int c = 0; c < 8; ++c)
        if (taking(c)) rx_.raise(Csi2RxModel::ctx_status(c), kFrameEnd);
    if (overflow_) {
        overflow_ = false;
        rx_.raise(kLineStatus, 1u << kFifoOverflowLine);
    }
    if (live && rendered_ == fh && !px_.empty()) {
        isp::RawFrame raw;
        raw.width = fw;
        raw.height = fh;
        raw.pixels = std::move(px_);  // the last use of the picture
        f.to_isp = true;
        isp_->sensor_frame(raw);
    }
    px_.clear();
    px_.shrink_to_fit();
    frames_.push_back(f);
    ++count_;
    while (frames_.size() > keep_) frames_.erase(frames_.begin());
    // The next frame start: one frame period after this one's.
    schedule_start(f.start_ns + o.frame_ns);
}

unsigned Csi2FrameGenerator::exposure_latency() const {
    const unsigned l = sensor_ ? sensor_->exposure_latency() : 0;
    return l ? l : latency_;
}

unsigned Csi2FrameGenerator::gain_latency() const {
    const unsigned l = sensor_ ? sensor_->gain_latency() : 0;
    return l ? l : latency_;
}

std::vector<Csi2FrameGenerator::Frame> Csi2FrameGenerator::frames() { return frames_; }
uint64_t Csi2FrameGenerator::frame_count() { return count_; }
std::vector<std::string> Csi2FrameGenerator::faults() { return faults_; }

}  // namespace sim
