// Exposure-value arithmetic of the 3A framework: tenths of EV (10 doubles
// the light) against linear factors with 8 fractional bits (256 = 1.0).
#pragma once
#include <stdint.h>

extern "C" {

// 256 x 2^(v / 10) from a table of tenths; 0xFFFFFFFF for v >= 240, 0 below -80.
uint32_t fw3a_ev_x10_to_linear_q8(int32_t v);
// log2(a / b) with 16 fractional bits, from -8.0 (a / b at most 1/256, a = 0
// included) to just below 8.0 (the ratio is limited to 255.99); 0x7FFFFFFF
// when b is 0.
int32_t fw3a_log2_ratio_q16(uint32_t a, uint32_t b);
// 10 x log2(a / b) rounded, halves away from zero; 0 when b is 0.
int32_t fw3a_log2_ratio_x10(uint32_t a, uint32_t b);
// ISO sensitivity to tenths of EV above ISO 100, rounded (ISO 50 gives -10).
int32_t fw3a_iso_to_ev_x10(uint32_t iso);
// Tenths of EV above `base` back to a sensitivity: (base x factor) >> 8, 16 bits.
uint16_t fw3a_ev_x10_to_iso(uint32_t base, int32_t v);

}  // extern "C"
