// The lens-distortion engine and the noise filter of the coprocessor model,
// as the sequencer drives them (README.md, "Lens-distortion engine" and
// "Noise filter"). Internal to the model: simcop.cpp owns the registers, the
// memories and the switch word and hands each block to these functions.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "soc/memory.h"

namespace sim {
namespace simcop {
namespace engines {

// What one block may touch: the system memory (input frame, and the output
// frame without the constant output address mode), the eight image buffers
// as one 0x8000-byte array, the window of the unit (byte offset of its first
// buffer within the eight), a check that the unit owns a run of the window,
// and a record of the system bytes read or written (plane 0 the luma or
// packed plane, 1 the chroma plane).
struct BlockIo {
    MemoryMap& memory;
    uint8_t* buffers;
    uint32_t window;
    std::function<bool(uint32_t offset, uint32_t bytes, bool write)> owns;
    std::function<void(uint32_t plane, bool toMemory, uint32_t lo, uint32_t hi)> touched;
    std::string error;  // set when the block could not be done (not a fault)
};

// The lens-distortion engine's state across the steps of one frame.
struct LdcState {
    uint32_t row = 0, col = 0;
    bool running = false;
};

enum class Outcome { Done, Error, Fault, Idle };

// Corrects the engine's next output block. `regs` holds the 20 register
// words from the engine's base (0x50020100), `lut` the 256 table entries.
// After the frame's last block state.running drops (the caller clears the
// enable).
Outcome ldc_block(const uint32_t regs[20], const uint16_t lut[256], LdcState& state, BlockIo& io);

// The source point (Q12, input pixel units) of output pixel (x, y) counted
// from the frame's origin, as the engine computes it (for tests and for
// the chroma of the conversion).
void ldc_source(const uint32_t regs[20], const uint16_t lut[256], int32_t x, int32_t y, int64_t* sx, int64_t* sy);

// The noise filter's state across the blocks of one strip: the raw lines
// handed in so far, per plane (its line memory).
struct NsfState {
    bool running = false;
    std::vector<std::vector<uint8_t>> lines[2];  // plane 0 (luma or packed), plane 1 (4:2:0 chroma)
};

// Filters one block in place in the filter's window, the output lagging the
// input by the filter's line delay. `regs` holds the 16-bit registers from
// 0x50020780 (offset / 2).
Outcome nsf_block(const uint16_t regs[0x36], NsfState& state, BlockIo& io);

// The filter's line delay of the luma (or packed) lines, or of the 4:2:0
// chroma plane's, for its format and enables.
uint32_t nsf_delay(const uint16_t regs[0x36], bool chromaComponent);

}  // namespace engines
}  // namespace simcop
}  // namespace sim
