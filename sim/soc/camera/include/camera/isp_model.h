// The image signal processor (ISP) of the imaging subsystem and the ISS
// receiver block with its memory-read channel, as AppM3 sees them: register
// models written with the register kit, and behind them a functional data
// path (sensor interface, IPIPE interface, IPIPE, resizer, H3A and IPIPE
// statistics) that works on the frames it is given and moves firmware bytes
// through memory views. Its events reach AppM3 through the ISS top level
// (the ISP's line 0 is ISS event 0, the memory-read channel's frame end ISS
// event 16). Everything the model honours, its fixed-point formats and the
// registers it only stores are written in README.md next to this folder.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "soc/bus.h"
#include "soc/imaging.h"
#include "soc/memory.h"
#include "soc/regkit.h"

namespace sim {
class Scheduler;
namespace isp {

constexpr uint32_t kRxBase = 0x50001C00;       // receiver block, memory-read channel
constexpr uint32_t kIspBase = 0x50010000;      // ISP top level
constexpr uint32_t kRszBase = 0x50010400;      // resizer common; A at +0x78, B at +0x108
constexpr uint32_t kRszA = 0x78;
constexpr uint32_t kRszB = 0x108;
constexpr uint32_t kIpipeBase = 0x50010800;
constexpr uint32_t kIsifBase = 0x50011000;
constexpr uint32_t kIpipeifBase = 0x50011200;
constexpr uint32_t kH3aBase = 0x50011400;
constexpr uint32_t kMemBase = 0x50012000;      // ISP memories up to kMemEnd
constexpr uint32_t kMemEnd = 0x5001C000;
constexpr uint32_t kRowSumBase = 0x50014000;
constexpr uint32_t kColSumBase = 0x50016000;

// ISP events (bit numbers of the ISP's interrupt lines).
enum IspEvent : int {
    kEvIsifFrame = 0,     // end of each frame the sensor interface receives
    kEvIsifLine0 = 3,     // the line held in ISIF 0x70
    kEvHistogram = 7,     // histogram and row/column sums written
    kEvIsifLine1 = 8,     // the line held in ISIF 0x74
    kEvIpipeifDone = 9,   // the IPIPE interface has passed its frame
    kEvH3aDone = 12,      // AE/AWB and AF buffers written
    kEvResizerDone = 15,  // every active resizer channel has written its frame
};
constexpr int kIssEventIsp = 0;       // ISS top-level event of the ISP's line 0
constexpr int kIssEventMemRead = 16;  // ISS top-level event of the memory-read frame end

// Board time the pipeline takes per pixel it processes.
constexpr uint64_t kNsPerPixel = 5;
// The memory-read channel at its full rate, in picoseconds a pixel: the
// pipeline's own pace, one pixel a clock (two cameras' full frames of
// 2564 x 1916 from memory then fit in one 15 fps frame period). The
// receiver block's clock divider (0x40 bits 31:15, 16.16; 0x10000 the full
// rate, 0 as after reset read as the full rate too) slows it: a read rate
// of R per mille is the divider R x 65536 / 1000, which a pipeline request
// asks for with its clock scale.
constexpr uint64_t kReadPsPerPixel = kNsPerPixel * 1000;
// The lines the memory-read channel reads at a time.
constexpr uint32_t kReadBandLines = 16;

// A raw frame handed in by a camera receiver: 10-bit samples, one per
// pixel, row by row.
struct RawFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> pixels;
};

// The ISP top level: system configuration 0x10 (bit 1 soft reset reads 1
// until the reset is done), control 0x6C (bit 20 answers bit 24), request
// enables 0x64/0x68, interrupt line 0 at 0x28 (status, write 1 to clear),
// 0x2C (enable set) and 0x30 (enable clear), driving ISS event 0. Lines
// L = 1 to 3 would lie at + 0x40 L, where line 1's status and enable set
// meet 0x68 and 0x6C: those keep their own meaning and the other lines'
// registers are plain storage.
class IspTopModel : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x400;
    static constexpr uint32_t kSysConfig = 0x10;
    static constexpr uint32_t kCtrl = 0x6C;
    static uint32_t status_of(int line) { return 0x28 + 0x40 * uint32_t(line); }
    static uint32_t set_of(int line) { return 0x2C + 0x40 * uint32_t(line); }
    static uint32_t clear_of(int line) { return 0x30 + 0x40 * uint32_t(line); }
    IspTopModel(Scheduler* clock, IssTopModel& iss);
    // An ISP event arrives (its status bit on line 0).
    void raise_event(int event);
    bool pending(int event) { return (get(status_of(0)) >> event) & 1u; }
};

// The receiver block: memory-read control 0x1D0 (bit 0 start), frame-end
// status 0x30 (write 1 to clear) and its enables 0x2C; frame end with bit 0
// enabled drives ISS event 16.
class RxModel : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x400;
    static constexpr uint32_t kIrqEnable = 0x2C;
    static constexpr uint32_t kStatus = 0x30;
    static constexpr uint32_t kCtrl = 0x40;
    static constexpr uint32_t kReadCtrl = 0x1D0;
    RxModel(Scheduler* clock, IssTopModel& iss);
};

// The ISP memories 0x50012000-0x5001BFFF: word storage that the firmware
// reaches over the bus and the data path fills (histogram, row and column
// sums) and reads (gamma tables).
class IspMemory : public DeviceModel {
public:
    static constexpr uint32_t kSize = kMemEnd - kMemBase;
    IspMemory() : words_(kSize / 4, 0) {}
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;
    // At an absolute address inside the memories.
    uint32_t word(uint32_t addr) const { return words_[(addr - kMemBase) / 4]; }
    void set_word(uint32_t addr, uint32_t v) { words_[(addr - kMemBase) / 4] = v; }

private:
    std::vector<uint32_t> words_;
};

class Model {
public:
    Model(Scheduler& clock, ImagingDevices& imaging, MemoryMap& memory);
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    bool install(Bus& bus);

    // The reset, standby and prefetch handshakes answer `delay_ns` of board
    // time after the firmware's write (0 at once, the default); with
    // answers false they never answer (a hardware fault, for the firmware's
    // bounded waits).
    void set_handshake(uint64_t delay_ns, bool answers = true);

    // A live frame from a camera receiver (one call per frame): the sensor
    // interface takes it when it is enabled.
    void sensor_frame(const RawFrame& frame);

    // Frames the data path has run (any input).
    uint32_t frames();
    // The IPIPE's histogram and row and column sums, as enabled, over a
    // luma plane taken as the IPIPE's output (`width` x `height` bytes,
    // lines `pitch` apart), written into the ISP memories at once as a
    // pass writes them (no board time, no event): their results on a
    // picture of the caller's own.
    void ipipe_statistics(const uint8_t* luma, uint32_t width, uint32_t height, uint32_t pitch);
    // Test side: `fn` is called once each pass has its frame (as the pass
    // begins; for the memory-read channel, which reads its frame band by
    // band as the pass goes, once the last band is read), with the frame
    // it takes (the samples as read, before the sensor interface's stages)
    // and where it comes from; the registers and memories hold the pass's
    // settings then (as at its start), so a test can run the same pass
    // again on a model of its own.
    enum class PassSource { Sensor, MemoryRead, InterfaceToIsif, InterfaceToIpipe };
    struct PassStart {
        PassSource source;
        uint32_t width, height;
        const uint16_t* pixels;   // width x height samples, row by row
        uint64_t start_ns;        // board time the pass began
    };
    void on_pass(std::function<void(const PassStart&)> fn);
    // Faults of the firmware that the model saw (a refused memory view, a
    // window outside its frame, a pass started while one runs), one line each.
    std::vector<std::string> faults();
    void clear_faults();

    IspTopModel top;
    RegisterModel rsz;
    RegisterModel ipipe;
    RegisterModel isif;
    RegisterModel ipipeif;
    RegisterModel h3a;
    IspMemory mem;
    RxModel rx;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace isp
}  // namespace sim
