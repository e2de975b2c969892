// Register access. Registers are never touched through raw pointers: every
// access goes to the board's register bus, and counts as a kernel call on a
// simulated processor (it may reschedule).
#pragma once
#include <cstdint>

extern "C" {
uint32_t hw_read32(uint32_t addr);
uint16_t hw_read16(uint32_t addr);
uint8_t hw_read8(uint32_t addr);
void hw_write32(uint32_t addr, uint32_t value);
void hw_write16(uint32_t addr, uint16_t value);
void hw_write8(uint32_t addr, uint8_t value);
}
