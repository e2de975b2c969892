// The touch controller on I2C (see soc/driver_models.h).
#include "soc/driver_models.h"

namespace sim {

namespace {
constexpr uint8_t kStatus = 0x40, kData = 0xD7, kArm = 0x0A;
}

bool TouchController::start(bool read) {
    std::lock_guard lk(m_);
    // After a write start the next byte is the register pointer; a read start keeps the pointer
    // set earlier.
    want_ptr_ = !read;
    byte_ = 0;
    return true;
}

bool TouchController::write_byte(uint8_t b) {
    // Decided under the lock but acted on after it is released, so line_ runs without m_ held.
    bool raise = false;
    {
        std::lock_guard lk(m_);
        if (want_ptr_) {
            ptr_ = b;
            want_ptr_ = false;
            return true;
        }
        writes_.push_back({ptr_, b});
        regs_[ptr_] = b;
        // Arming during a touch signals at once and leaves the model disarmed; otherwise the
        // signal waits for touch().
        if (ptr_ == kArm) {
            raise = touched_;
            armed_ = !touched_;
        }
        ptr_++;
    }
    if (raise && line_) line_();
    return true;
}

uint8_t TouchController::read_byte() {
    std::lock_guard lk(m_);
    if (ptr_ == kStatus) {
        ptr_++;
        return uint8_t((regs_[kStatus] & 0x7F) | (touched_ ? 0x80 : 0));
    }
    // The data register does not advance the pointer, so successive reads stay on the sample.
    if (ptr_ != kData) return regs_[ptr_++];
    // The whole sample is latched on the first byte, so a touch() between bytes cannot mix two
    // positions. Each latched sample uses up one noise entry.
    if (byte_ == 0) {
        int x = x_, y = y_;
        if (noise_at_ < noise_.size()) {
            x += noise_[noise_at_].first;
            y += noise_[noise_at_].second;
            noise_at_++;
        }
        // Wraps to 12 bits: x 0 with noise -1 becomes 0xFFF.
        x &= 0xFFF;
        y &= 0xFFF;
        sample_[0] = uint8_t(x >> 4);
        // Holds x's low four bits and y's high four: x 0x123 and y 0x456 give the bytes 0x12,
        // 0x34, 0x56.
        sample_[1] = uint8_t(((x & 0xF) << 4) | (y >> 8));
        sample_[2] = uint8_t(y & 0xFF);
        sample_[3] = touched_ ? 0x40 : 0;
        samples_++;
    }
    return sample_[byte_++ & 3];
}

void TouchController::touch(uint16_t x, uint16_t y) {
    bool raise = false;
    {
        std::lock_guard lk(m_);
        x_ = x;
        y_ = y;
        // One signal per arming; later touches only move the coordinates until kArm is written
        // again.
        if (!touched_ && armed_) {
            raise = true;
            armed_ = false;
        }
        touched_ = true;
    }
    if (raise && line_) line_();
}

void TouchController::release() {
    std::lock_guard lk(m_);
    touched_ = false;
}

void TouchController::add_noise(int dx, int dy) {
    std::lock_guard lk(m_);
    noise_.push_back({dx, dy});
}

std::vector<std::pair<uint8_t, uint8_t>> TouchController::writes() {
    std::lock_guard lk(m_);
    return writes_;
}

unsigned TouchController::samples_read() {
    std::lock_guard lk(m_);
    return samples_;
}

} // namespace sim
