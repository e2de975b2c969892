// What the coprocessor model's DMA touched in system memory: per channel and
// direction, the lowest byte and one past the highest byte since the model
// was made or the spans were last cleared (tests use it to see that no
// channel reads past a buffer). Channels 8 and 9 are the lens-distortion
// engine's reads and writes of system memory (its luma, packed or Bayer
// plane and its 4:2:0 chroma plane).
#pragma once
#include <cstdint>
#include <vector>

#include "simcop/simcop.h"

namespace sim {
namespace simcop {

struct DmaSpan {
    uint32_t channel;
    bool toMemory;  // false: read from system memory
    uint32_t lo, hi;
};

std::vector<DmaSpan> dma_spans(Model& model);
void clear_dma_spans(Model& model);

}  // namespace simcop
}  // namespace sim
