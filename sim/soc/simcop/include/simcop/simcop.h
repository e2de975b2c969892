// The still-image coprocessor as one model: the global block with its
// hardware sequencer, the coprocessor DMA, the forward DCT, the entropy
// coder, the rotation unit and the coprocessor memories. It builds on the
// interrupt banks of soc/imaging.h (the global block's and the DMA's
// registers live in those models; this one adds their behaviour) and does
// the arithmetic itself. What the model decides where the hardware's
// description is silent is written down in README.md next to this file.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "soc/bus.h"
#include "soc/imaging.h"
#include "soc/memory.h"

namespace sim {
class Scheduler;
namespace simcop {

constexpr uint32_t kVlcBase = 0x50020600;
constexpr uint32_t kRotBase = 0x50020700;
constexpr uint32_t kDctBase = 0x50020800;
constexpr uint32_t kMemBase = 0x50021000;   // bit-stream buffer
constexpr uint32_t kMemEnd = 0x50030000;
constexpr uint32_t kHuffBase = 0x50022000;
constexpr uint32_t kQuantBase = 0x50027000;
constexpr uint32_t kImxBase = 0x50023000;   // iMX command and data memory
constexpr uint32_t kImxEnd = 0x50027000;
constexpr uint32_t kImageBufBase = 0x50028000;  // buffer b at + 0x1000 b
constexpr uint64_t kStepNs = 2000;              // board time of one sequencer step
// The face-detect engine beside the coprocessor.
constexpr uint32_t kFdBase = 0xAA10A000;
constexpr uint32_t kFdSize = 0x1000;
constexpr uint32_t kFdReset = 0x10, kFdStatus = 0x28, kFdIntSet = 0x2C, kFdIntClr = 0x30, kFdRun = 0x80,
                   kFdCount = 0x84, kFdResult = 0x160, kFdPicture = 0x60, kFdCondition = 0x88, kFdStartX = 0x8C,
                   kFdStartY = 0x90, kFdSizeX = 0x94, kFdSizeY = 0x98, kFdThreshold = 0x9C;
// The engine's picture (320 x 240 luma) and its most results of a run.
constexpr uint32_t kFdWidth = 320, kFdHeight = 240;
constexpr size_t kFdMaxResults = 63;

class Model {
public:
    Model(Scheduler& clock, ImagingDevices& imaging, MemoryMap& memory);
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    bool install(Bus& bus);

    // Faults of the firmware that the model saw (a unit on a buffer its step
    // did not give it, a step starting an unclocked unit, a CPU write into a
    // gated memory), one line each; errors() the channel and coder errors.
    std::vector<std::string> faults();
    std::vector<std::string> errors();
    void clear_faults();
    // Sequences run since the board started.
    uint32_t sequences();

    // Face detect: without a script a run searches the picture for the face
    // of face_pattern.h (see README.md). With one, the following runs report
    // the scripted faces (at most 35), each run ending `delay_ns` of board
    // time after its start. fd_interrupts() counts the interrupts the engine
    // raised (status bit 8 while enabled).
    struct Face {
        uint32_t centerX, centerY, size, confidence, angle;
    };
    void fd_script(const std::vector<Face>& faces, uint64_t delay_ns);
    // iMX commands the model recorded without executing them (lane masks,
    // operations other than the block addition), one line each.
    std::vector<std::string> imx_skipped();
    uint32_t fd_interrupts();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace simcop
}  // namespace sim
