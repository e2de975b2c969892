// The manager's arithmetic helpers.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/manager/src/mng_helpers"
#include "cam3a_manager.h"
#include "fw3a_ev.h"

extern "C" {

void mng_scale_window_to_frame(Cam3ARect32* w, const Cam3ARect32* f) {
    if (!w || !f) return;
    // A zero frame size gives 0 (the division would trap).
    auto signed_share = [](uint32_t pos, uint32_t origin, uint32_t size) -> uint32_t {
        // Subtracting before the signed cast keeps a window that starts before the frame negative:
        // pos 100, origin 164, size 640 gives -64 * 255 / 640 = -25, stored in its unsigned form.
        if (!size) return 0;
        return uint32_t(int32_t(int64_t(int32_t(pos - origin)) * 255 / int64_t(int32_t(size))));
    };
    auto share = [](uint32_t v, uint32_t size) -> uint32_t { return size ? uint32_t(uint64_t(v) * 255 / size) : 0; };
    w->left = signed_share(w->left, f->left, f->width);
    w->top = signed_share(w->top, f->top, f->height);
    w->width = share(w->width, f->width);
    w->height = share(w->height, f->height);
}

uint32_t mng_clip_10bit(uint32_t value) { return value >= 1024 ? 1023 : value; }

uint16_t mng_times_8_u16(uint32_t value) { return uint16_t(value * 8); }

uint8_t mng_div8_round(int32_t value) { return uint8_t((value + 4) >> 3); }

uint32_t mng_log2_ratio_x10_u16(uint32_t a, uint32_t b) {
    return (10u * uint32_t(fw3a_log2_ratio_q16(b, a)) + 32768u) >> 16;
}

// The product needs 64 bits, and half of 2^20 is added so that the shift rounds to the nearest
// value.
uint32_t mng_mul_q20(uint32_t a, uint32_t b) { return uint32_t((uint64_t(a) * b + (1u << 19)) >> 20); }

// An exact multiple stays as it is: with step 8, 16 gives 16 and 17 gives 24. A zero value with a
// zero minimum gives one whole step when step is above 1.
void mng_round_up_to_step(uint16_t* value, uint16_t minimum, uint16_t step) {
    if (!value || !step) return;
    int32_t v = *value > minimum ? *value : minimum;
    *value = uint16_t(((v - 1) / int32_t(step) + 1) * int32_t(step));
}

// Brings the pair to 1 <= low <= high <= 7: {0, 9} becomes {1, 7}, and a reversed {6, 3} falls
// back to {5, 6}.
void mng_fix_range_pair(uint8_t pair[2]) {
    if (!pair) return;
    if (pair[0] == 0) pair[0] = 1;
    if (pair[1] >= 8) pair[1] = 7;
    if (pair[0] >= 8 || pair[0] > pair[1]) {
        pair[0] = 5;
        pair[1] = 6;
    }
}

uint16_t mng_scale_by_ev(uint32_t value, int32_t evX10) {
    return uint16_t((uint64_t(fw3a_ev_x10_to_linear_q8(evX10)) * value) >> 8);
}

}  // extern "C"
