// The flash chip and the lens actuators.
#include "camera_devices.h"

#include "board/scheduler.h"

namespace sim {

// ---- FLD73120 ---------------------------------------------------------------------------------

Fld73120Model::Fld73120Model() : CameraRegisterDevice(kAddress, 1, false) { set_reg(7, 6); }

double Fld73120Model::light_at(uint64_t t_ns) const {
    if ((reg(5) & 7) != 7) return 0.0;   // the chip's outputs are off
    const uint8_t r1 = reg(1);
    if ((r1 >> 6) == 1) return double(reg(0) & 7) / 7.0;
    if (!(r1 & 0x80)) return 0.0;
    for (const StrobePulse& p : pulses_)
        if (t_ns >= p.start_ns && t_ns < p.start_ns + p.width_ns) {
            const double level = double(r1 & 0x3F) / 32.0;
            return level > 1.0 ? 1.0 : level;
        }
    return 0.0;
}

// ---- LV8093 -----------------------------------------------------------------------------------

Lv8093Model::Lv8093Model(Scheduler* clock) : CameraRegisterDevice(kAddress, 1, false), clock_(clock) {}

uint8_t Lv8093Model::read_byte() {
    const uint32_t r = pointer();
    const uint8_t v = I2cRegisterDevice::read_byte();
    if (r == 8) return stuck_ || (clock_ && clock_->now_ns() < busy_until_) ? 1 : 0;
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
    const int32_t signed_steps = direction_negative_ ? -steps : steps;
    position_ += signed_steps;
    moves_.push_back(signed_steps);
    if (clock_) busy_until_ = clock_->now_ns() + uint64_t(steps) * kNsPerStep;
}

// ---- AD5820 -----------------------------------------------------------------------------------

bool Ad5820Model::start(bool read) {
    n_ = 0;
    (void)read;
    return true;
}

bool Ad5820Model::write_byte(uint8_t b) {
    if (n_ == 0) {
        cur_ = uint16_t(b) << 8;
        n_ = 1;
        return true;
    }
    if (n_ == 1) {
        word_ = uint16_t(cur_ | b);
        frames_.push_back(word_);
        n_ = 2;
        return true;
    }
    return false;   // a frame is two bytes
}

}  // namespace sim
