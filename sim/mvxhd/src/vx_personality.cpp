// The shared part of the protocol-level personalities (vx_personality.h).
#include "vx_personality.h"

#include "board/scheduler.h"

namespace sim::mvxhd {

// Runs one command at a time on the board clock: command() marks the model busy and arms a timer,
// fire() calls the subclass's work(), and that ends either in finish(), which clears busy and
// posts the completion code, or in again(), which re-arms the timer. A nonzero timer_ means a
// command is still pending. The free functions hash the input and paint a pattern from that hash.
uint32_t vx_hash(const uint8_t* p, uint32_t n) {
    uint32_t h = 2166136261u;
    for (uint32_t k = 0; k < n; k++) h = (h ^ p[k]) * 16777619u;
    return h;
}

bool vx_write_picture(Model& m, uint32_t y_phys, uint32_t uv_phys, uint32_t pitch_y, uint32_t pitch_uv,
                      uint32_t pad_x, uint32_t pad_y, uint32_t w, uint32_t h, uint32_t hash) {
    if (w == 0 || h == 0) return true;
    // One past the last byte written: pads of 32, a pitch of 128 and a 64x16 picture give 47 * 128
    // + 96 = 6112.
    uint32_t y_last = (pad_y + h - 1) * pitch_y + pad_x + w;
    uint32_t uv_last = (pad_y / 2 + h / 2 - 1) * pitch_uv + pad_x + w;
    uint8_t* y = m.external(y_phys, y_last);
    uint8_t* uv = h >= 2 ? m.external(uv_phys, uv_last) : nullptr;
    if (y == nullptr || (h >= 2 && uv == nullptr)) return false;
    for (uint32_t r = 0; r < h; r++) {
        uint8_t* row = y + (pad_y + r) * pitch_y + pad_x;
        for (uint32_t x = 0; x < w; x++) row[x] = vx_luma(hash, x, r);
    }
    for (uint32_t r = 0; r < h / 2; r++) {
        uint8_t* row = uv + (pad_y / 2 + r) * pitch_uv + pad_x;
        for (uint32_t x = 0; x < w; x++) row[x] = vx_chroma(hash, x, r);
    }
    return true;
}

VxPersonality::~VxPersonality() {
    // The timer holds a raw pointer to this object, so it must not outlive it.
    if (timer_) m_.clock().timer_cancel(timer_);
}

void VxPersonality::command(Model& m, uint32_t value) {
    // A command arriving while the timer is armed is dropped, not queued.
    if (timer_ || !accepts(value)) return;
    command_ = value;
    m.set_busy(true);
    timer_ = m.clock().timer_add(m.clock().now_ns() + m.picture_cost_ns(), &VxPersonality::fire, this);
}

void VxPersonality::again() {
    timer_ = m_.clock().timer_add(m_.clock().now_ns() + m_.picture_cost_ns() + 1000, &VxPersonality::fire, this);
}

void VxPersonality::fire(void* arg) {
    auto* p = static_cast<VxPersonality*>(arg);
    // Cleared before work(), because again() may store a new timer here.
    p->timer_ = 0;
    p->work(p->command_);
}

void VxPersonality::poll(Model&) {
    if (watching_) watching_ = watch();
}

void VxPersonality::start_watch() { watching_ = watch(); }

void VxPersonality::finish(uint32_t code) {
    m_.count_picture();
    m_.set_busy(false);
    Hostile h = m_.hostile();
    if (h == Hostile::NoCompletion) return;
    if (h == Hostile::Unknown) code = 0x1234;
    if (h == Hostile::Extreme) code = 0xFFFFFFFFu;
    m_.post_message(code, 0);
}

} // namespace sim::mvxhd
