// The flash chip and the lens actuators.
#include "camera_devices.h"

#include "board/scheduler.h"

namespace sim {

// ---- FLD73120 ---------------------------------------------------------------------------------

Fld73120Model::Fld73120Model() : CameraRegisterDevice(kAddress, 1, false) { set_reg(7, 6); }

double Fld73120Model::light_at(uint64_t t_ns) const {
    if ((reg(5) & 7) != 7) return 0.0;   // the chip's outputs are off
    // The top two bits pick the mode: 01 is a steady torch at register 0's low three bits over 7,
    // and bit 7 set is a strobe, lit inside the recorded pulses.
    const uint8_t r1 = reg(1);
    if ((r1 >> 6) == 1) return double(reg(0) & 7) / 7.0;
    if (!(r1 & 0x80)) return 0.0;
    for (const StrobePulse& p : pulses_)
        if (t_ns >= p.start_ns && t_ns < p.start_ns + p.width_ns) {
            // A level field of 0x10 gives 16 / 32 = 0.5; from 0x20 up the light stays at 1.0.
            const double level = double(r1 & 0x3F) / 32.0;
            return level > 1.0 ? 1.0 : level;
        }
    return 0.0;
}

double Fld73120Model::mean_light(uint64_t t0, uint64_t t1, uint64_t step) const {
    if (t1 <= t0) return 0.0;
    // The registers hold over the window: the light is either the same at
    // every sample, or a strobe's level inside its pulses and 0 outside.
    const bool off = (reg(5) & 7) != 7, torch = !off && (reg(1) >> 6) == 1;
    const bool strobing = !off && !torch && (reg(1) & 0x80);
    if (!strobing && !torch) return 0.0;
    if (strobing) {
        bool lit = false;
        // A pulse that merely touches the window does not count: one from 100 to 150 leaves a
        // window starting at 150 dark.
        for (const StrobePulse& p : pulses_) lit = lit || (p.start_ns < t1 && p.start_ns + p.width_ns > t0);
        if (!lit) return 0.0;
        return FlashLight::mean_light(t0, t1, step);
    }
    const double v = light_at(t0);
    return sampled_mean(t0, t1, step, [v](uint64_t) { return v; });
}

// ---- travels ---------------------------------------------------------------------------------

namespace {

// Travels must be in order of start time; a newer one overrides the one it interrupts. A move from
// 10 to 30 between 1000 and 2000 ns is at 20 at 1500 ns.
double travel_at(const std::vector<LensTravel>& travels, double rest, uint64_t t_ns) {
    // The newest travel that began at or before t.
    for (auto it = travels.rbegin(); it != travels.rend(); ++it) {
        if (it->start_ns > t_ns) continue;
        if (t_ns >= it->end_ns || it->end_ns == it->start_ns) return it->to;
        const double f = double(t_ns - it->start_ns) / double(it->end_ns - it->start_ns);
        return it->from + (it->to - it->from) * f;
    }
    return travels.empty() ? rest : travels.front().from;
}

}  // namespace

// ---- LV8093 -----------------------------------------------------------------------------------

Lv8093Model::Lv8093Model(Scheduler* clock) : CameraRegisterDevice(kAddress, 1, false), clock_(clock) {}

uint64_t Lv8093Model::now() const { return now_ ? now_() : clock_ ? clock_->now_ns() : 0; }

// Rounds the resting place to the nearest step, halves away from zero: 2.5 gives 3. During a move
// this is already the target.
int32_t Lv8093Model::position() const { return int32_t(rest_ >= 0 ? rest_ + 0.5 : rest_ - 0.5); }

double Lv8093Model::position_at(uint64_t t_ns) const {
    // The clamp at the end stops holds along the way too.
    const double p = travel_at(travels_, rest_, t_ns);
    return p < 0 ? 0 : p > top_ ? top_ : p;
}

uint8_t Lv8093Model::read_byte() {
    // Taken before the base read, so r names the register of this byte even if that read moves the
    // pointer.
    const uint32_t r = pointer();
    const uint8_t v = I2cRegisterDevice::read_byte();
    if (r == 8) return stuck_ || now() < busy_until_ ? 1 : 0;
    return v;
}

// Register 0: a write with steps 0 latches the direction (bit 7 set:
// backwards); a write with steps starts the move in that direction.
void Lv8093Model::written(uint32_t reg, uint8_t value) {
    if (reg != 0) return;
    const int32_t steps = value & 0x7F;
    if (steps == 0) {
        direction_negative_ = value & 0x80;
        return;
    }
    // Writing 0x80 and then 0x0A moves ten steps backwards; bit 7 of a write that carries steps is
    // ignored.
    const int32_t signed_steps = direction_negative_ ? -steps : steps;
    moves_.push_back(signed_steps);
    const uint64_t at = now();
    LensTravel t;
    t.start_ns = at;
    t.end_ns = at + uint64_t(steps) * kNsPerStep;
    // A move started during another begins where the lens is now; this must be read before the new
    // travel joins the list.
    t.from = position_at(at);
    // Backward steps are scaled by back_den_ / back_num_, but the end time goes by the step count
    // alone, also when an end stop cuts the move short.
    const double units = direction_negative_ ? -double(steps) * back_den_ / back_num_ : double(steps);
    double to = t.from + units;
    to = to < 0 ? 0 : to > top_ ? top_ : to;
    t.to = to;
    t.steps = signed_steps;
    travels_.push_back(t);
    rest_ = to;
    // Without a time source now() stays at 0 and register 8 would read busy for good, so
    // busy_until_ is left alone.
    if (clock_ || now_) busy_until_ = t.end_ns;
}

// ---- AD5820 -----------------------------------------------------------------------------------

bool Ad5820Model::start(bool read) {
    // Each start begins a new frame, so a half-sent word is dropped.
    n_ = 0;
    (void)read;
    return true;
}

uint64_t Ad5820Model::now() const { return now_ ? now_() : clock_ ? clock_->now_ns() : 0; }

double Ad5820Model::position_at(uint64_t t_ns) const { return travel_at(travels_, double(position()), t_ns); }

bool Ad5820Model::write_byte(uint8_t b) {
    if (n_ == 0) {
        cur_ = uint16_t(b) << 8;
        n_ = 1;
        return true;
    }
    if (n_ == 1) {
        const uint64_t at = now();
        const bool timed = clock_ || now_;
        LensTravel t;
        t.start_ns = at;
        // Read before word_ changes, since position() follows the word.
        t.from = travels_.empty() ? double(position()) : position_at(at);
        word_ = uint16_t(cur_ | b);
        frames_.push_back(word_);
        t.to = double(position());
        const double dist = t.to > t.from ? t.to - t.from : t.from - t.to;
        // A distance of 100 at rate_ 2 lasts 50000 ns; without a time source the travel ends at
        // once.
        t.end_ns = at + (timed ? uint64_t(dist / rate_ * 1000.0 + 0.5) : 0);
        travels_.push_back(t);
        n_ = 2;
        return true;
    }
    return false;   // a frame is two bytes
}

}  // namespace sim
