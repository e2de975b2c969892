// The ISP model's data path (private to the model).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/isp_model.h"

namespace sim {
namespace isp {

// A plane of samples with edge handling for filters.
template <typename T>
struct Plane {
    uint32_t w = 0, h = 0;
    std::vector<T> p;
    Plane() = default;
    Plane(uint32_t w_, uint32_t h_) : w(w_), h(h_), p(size_t(w_) * h_) {}
    T& at(uint32_t x, uint32_t y) { return p[size_t(y) * w + x]; }
    T at(uint32_t x, uint32_t y) const { return p[size_t(y) * w + x]; }
};
using Raw = Plane<uint16_t>;
using Plane8 = Plane<uint8_t>;

// One write of firmware memory at the end of a pass.
struct MemWrite {
    uint32_t addr = 0;
    uint32_t row_bytes = 0;
    uint32_t rows = 0;
    uint32_t pitch = 0;
    std::vector<uint8_t> data;  // rows x row_bytes
    const char* what = "";
};

struct Model::Impl {
    Impl(Model& m, Scheduler& clock, MemoryMap& memory, Event10Model& cbuff)
        : m(m), clock(clock), memory(memory), cbuff(cbuff) {}
    void declare();
    void sensor_frame(const RawFrame& f);
    void fault(const std::string& s);

    struct Yuv {
        Plane8 y, cb, cr;  // cb/cr at half width (4:2:2)
        // A 4:2:0 frame read from memory comes one plane a pass: its luma
        // (y only) or its interleaved chroma (cb and cr at half width, the
        // chroma plane's lines).
        enum class Part { Both, Luma, Chroma } part = Part::Both;
    };
    // Sources of a pass.
    enum class Src { Sensor, MemRead, IfToIsif, IfToIpipe };
    // Runs one frame through what is enabled; returns the board time until
    // every part of the pass is done (0: nothing ran). A CbYCrY frame read
    // by the IPIPE interface while the IPIPE is bypassed comes as `yuv` and
    // goes to the resizer as it is.
    // A pass of the memory-read channel, whose input came band by band at
    // the channel's read pace: `elapsed_ns` since the pass began (its line
    // events are already armed), `read_ns` the time the read of its rows
    // takes, `start_ns` the board time it began.
    struct Paced {
        uint64_t elapsed_ns, read_ns, start_ns;
    };
    uint64_t run(Raw in, Src src, std::shared_ptr<const Yuv> yuv = nullptr, const Paced* paced = nullptr);
    void mem_read_start();
    // The pipeline is free: the frames that waited for it go on.
    void free_pipeline();
    // The memory-read channel's board time per pixel, in picoseconds: its
    // full rate slowed by the receiver block's clock divider.
    uint64_t read_ps_per_pixel();
    // The settings of the stages a pass runs through (their registers and
    // the ISP memories), as the pass began; a pass that computes later
    // runs on these, and what the firmware wrote meanwhile stays.
    struct Latched {
        std::vector<uint32_t> regs[5];
        std::vector<uint32_t> mem;
    };
    Latched latch();
    // Puts `pass` in force and returns what it replaced.
    Latched swap_in(const Latched& pass);
    // After the computation: each word the computation changed keeps its
    // new value, the others go back to `live`.
    void swap_out(const Latched& pass, const Latched& live);
    void ipipeif_start();
    bool fetch(uint32_t addr, uint32_t pitch, uint32_t w, uint32_t h, unsigned bpp, Raw& out, const char* what);
    bool put(const MemWrite& w);

    // Stages (pure computations on register values).
    Raw isif_crop(const Raw& in);
    void h3a(const Raw& r, std::vector<MemWrite>& out, bool& ae, bool& af);
    Yuv ipipe(const Raw& r);
    void histogram(const Plane8& y, std::vector<std::pair<uint32_t, uint32_t>>& words);
    void rowcol(const Plane8& y, std::vector<std::pair<uint32_t, uint32_t>>& words);
    void boxcar(const Raw& r, std::vector<MemWrite>& out);
    bool resizer_channel(const Yuv& yuv, uint32_t ch, std::vector<MemWrite>& out);

    Model& m;
    Scheduler& clock;
    MemoryMap& memory;
    Event10Model& cbuff;   // the circular-buffer unit: resizer output into its frame range
    uint64_t handshake_ns = 0;
    bool answers = true;
    uint32_t frames = 0;
    bool busy = false;
    std::vector<std::function<void()>> waiting;  // frames that came while busy
    bool reading = false;  // the memory-read channel runs a frame
    std::function<void(const PassStart&)> on_pass;
    // The colour path's results (a pixel's Y, Cb and Cr from its three
    // colours) of the passes since its settings last changed, by colours.
    struct ColourCache {
        std::vector<int32_t> settings;
        std::vector<uint64_t> slots;
    } colours;
    std::mutex fm;
    std::vector<std::string> fault_list;
};

}  // namespace isp
}  // namespace sim
