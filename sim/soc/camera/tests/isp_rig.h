// Test rig of the ISP model: a board, register access as AppM3 makes it,
// frames placed in board memory, and the register programming that the
// ISP driver's layers do for a memory-input pipeline (written here from the
// register descriptions, so that the model is tested on its own), and the
// ffmpeg judge of nv12_judge.h.
#pragma once
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "camera/isp_model.h"
#include "camera/scene.h"
#include "nv12_judge.h"

namespace isp_rig {

using namespace sim;

struct Rig {
    Rig() : b(opts()), scope(b.clock()) {}
    static Board::Options opts() { return Board::Options{}; }
    void wr(uint32_t addr, uint32_t v) { b.bus_write(kProcAppM3, addr, 4, v); }
    uint32_t rd(uint32_t addr) { return b.bus_read(kProcAppM3, addr, 4); }
    // Read-modify-write of bits hi:lo.
    void field(uint32_t addr, int hi, int lo, uint32_t v) {
        uint32_t m = (hi - lo == 31 ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1)) << lo;
        wr(addr, (rd(addr) & ~m) | ((v << lo) & m));
    }
    uint8_t* host(uint32_t fw) { return static_cast<uint8_t*>(b.host_view(fw)); }
    void put_raw(uint32_t addr, const isp::RawFrame& f, uint32_t pitch) {
        uint8_t* p = host(addr);
        for (uint32_t y = 0; y < f.height; ++y)
            for (uint32_t x = 0; x < f.width; ++x) {
                uint16_t v = f.pixels[size_t(y) * f.width + x];
                p[size_t(y) * pitch + 2 * x] = uint8_t(v);
                p[size_t(y) * pitch + 2 * x + 1] = uint8_t(v >> 8);
            }
    }
    // Copies rows of `row_bytes` out of board memory.
    std::vector<uint8_t> get(uint32_t addr, uint32_t row_bytes, uint32_t rows, uint32_t pitch) {
        std::vector<uint8_t> v(size_t(row_bytes) * rows);
        uint8_t* p = host(addr);
        for (uint32_t r = 0; r < rows; ++r) memcpy(&v[size_t(r) * row_bytes], p + size_t(r) * pitch, row_bytes);
        return v;
    }
    uint32_t status() { return rd(isp::kIspBase + isp::IspTopModel::status_of(0)); }
    // Runs the board until ISP event `ev` is pending (or 1 s of board time).
    bool wait_event(int ev) {
        uint64_t until = b.clock().now_ns() + 1000000000ull;
        return b.run_until([&] { return (status() >> ev) & 1u; }, until);
    }

    Board b;
    ActiveScope scope;
};

// Register access as code on a board's processor makes it (that processor's
// read and write functions, hw_read32 and hw_write32 on AppM3), for a test
// that runs there: the set-up and start functions below take it as they take
// a Rig.
template <uint32_t (*Read)(uint32_t), void (*Write)(uint32_t, uint32_t)>
struct ProcRegs {
    void wr(uint32_t addr, uint32_t v) { Write(addr, v); }
    uint32_t rd(uint32_t addr) { return Read(addr); }
    void field(uint32_t addr, int hi, int lo, uint32_t v) {
        uint32_t m = (hi - lo == 31 ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1)) << lo;
        wr(addr, (rd(addr) & ~m) | ((v << lo) & m));
    }
};

// Channel output of a memory-input pipeline.
struct Out {
    int format = 0;            // 0 off, 1 UYVY, 2 NV12, 3 ARGB, 4 RGB565
    uint32_t w = 0, h = 0;
    uint32_t luma = 0, chroma = 0, pitch = 0, cpitch = 0;
};

struct PipeRequest {
    uint32_t W = 1296, H = 976;
    uint32_t zoom = 0x10000;
    Out a, b;
    uint32_t input = 0;        // raw frame address, 16-bit samples
    uint32_t pitch = 0;        // pixels (2 bytes each), a multiple of 16
};

inline uint32_t ratio_of(uint32_t in, uint32_t out) { return in * 256 / out; }

// Programs what a memory-input pipeline set-up (source 1: layout 2, IPIPE
// interface selectors 3 and 3) writes, for colour order 0 (R, Gr, Gb, B).
template <class Regs>
inline void setup_memory_pipeline(Regs& r, const PipeRequest& q) {
    using namespace isp;
    // Windows: the whole frame into the IPIPE, the channels' window centred.
    uint32_t cropW = uint32_t(uint64_t(q.W) * 65536 / q.zoom) & ~1u;
    uint32_t cropH = uint32_t(uint64_t(q.H) * 65536 / q.zoom) & ~1u;
    uint32_t x = cropW / 2 > q.W / 2 ? 0 : ((q.W / 2 - cropW / 2) & ~3u);
    if (x + cropW > q.W) x = q.W - cropW;
    uint32_t y = cropH / 2 > q.H / 2 ? 2 : ((q.H / 2 - cropH / 2) & ~1u);
    if (y + cropH > q.H) y = q.H - cropH;
    y += 1;  // layout 2: channel A's y
    // IPIPE interface.
    uint32_t f = kIpipeifBase;
    r.field(f + 0x04, 3, 2, 3);
    r.field(f + 0x04, 7, 7, 0);
    r.field(f + 0x04, 1, 1, 0);
    r.field(f + 0x04, 10, 10, 1);
    r.wr(f + 0x08, q.W + 16);
    r.wr(f + 0x0C, q.H + 16);
    r.wr(f + 0x10, q.W);
    r.wr(f + 0x14, q.H);
    r.wr(f + 0x20, q.pitch / 16);
    r.wr(f + 0x24, 16);
    r.field(f + 0x30, 2, 0, 7);
    // IPIPE source.
    uint32_t p = kIpipeBase;
    r.field(p + 0x04, 1, 1, 0);
    r.field(p + 0x08, 1, 0, 3);
    r.wr(p + 0x0C, (3u << 6) | (2u << 4) | (1u << 2) | 0u);
    r.wr(p + 0x10, 0);
    r.wr(p + 0x14, q.H - 1);
    r.wr(p + 0x18, 0);
    r.wr(p + 0x1C, q.W - 1);
    // Resizer: input window = channel A's.
    uint32_t z = kRszBase;
    r.wr(z + 0x30, y);
    r.wr(z + 0x34, cropH - 1);
    r.wr(z + 0x38, x);
    r.wr(z + 0x3C, cropW - 1);
    r.field(z + 0x28, 1, 1, 0);
    r.field(z + 0x54, 0, 0, 1);
    for (int c = 0; c < 2; ++c) {
        const Out& o = c ? q.b : q.a;
        uint32_t ch = z + (c ? kRszB : kRszA);
        if (!o.format) {
            r.wr(ch, 0);
            continue;
        }
        r.field(z + 0x04, 8 + c, 8 + c, 1);
        r.wr(ch + 0x08, o.format == 2 ? 3 : 0);
        r.wr(ch + 0x14, o.h - 1);
        r.field(ch + 0x18, 12, 1, ((o.w & ~1u) - 2) >> 1);
        uint32_t rh = ratio_of(cropW, o.w), rv = ratio_of(cropH, o.h);
        uint32_t sh = 0, sv = 0;
        bool pre = rh > 4096 || rv > 4096;
        while (pre && (rh >> (sh + 1)) > 4096 && sh < 7) ++sh;
        while (pre && (rv >> (sv + 1)) > 4096 && sv < 7) ++sv;
        if (pre) {
            rh >>= sh + 1;
            rv >>= sv + 1;
        }
        r.wr(ch + 0x24, rv);
        r.wr(ch + 0x38, rh);
        r.wr(ch + 0x44, pre ? 1 : 0);
        if (pre) r.wr(ch + 0x48, (sv << 3) | sh);
        r.wr(ch + 0x4C, o.format >= 3 ? 1 : 0);
        if (o.format >= 3) r.wr(ch + 0x50, o.format == 4 ? 1 : 0);
        if (o.format == 3) r.wr(ch + 0x54, 0xFF);
        // Plane addresses (frame start).
        r.wr(ch + 0x58, o.luma >> 16);
        r.wr(ch + 0x5C, o.luma & 0xFFFF);
        r.wr(ch + 0x68, o.pitch);
        r.wr(ch + 0x74, o.chroma >> 16);
        r.wr(ch + 0x78, o.chroma & 0xFFFF);
        r.wr(ch + 0x84, o.cpitch);
    }
}

// What a one-frame start through the IPIPE interface writes.
template <class Regs>
inline void start_memory_frame(Regs& r, const PipeRequest& q) {
    using namespace isp;
    uint32_t f = kIpipeifBase, p = kIpipeBase, z = kRszBase;
    r.wr(f + 0x18, q.input >> 21);
    r.wr(f + 0x1C, (q.input >> 5) & 0xFFFF);
    for (int c = 0; c < 2; ++c) {
        const Out& o = c ? q.b : q.a;
        uint32_t ch = z + (c ? kRszB : kRszA);
        if (!o.format) continue;
        r.field(ch + 0x04, 0, 0, 1);
        r.field(ch + 0x00, 0, 0, 1);
    }
    r.wr(kIspBase + IspTopModel::status_of(0), 1u << kEvResizerDone);
    r.wr(kIspBase + IspTopModel::set_of(0), 1u << kEvResizerDone);
    r.field(z + 0x24, 0, 0, 1);
    r.field(z + 0x20, 0, 0, 1);
    r.field(p + 0x04, 0, 0, 1);
    r.field(p + 0x00, 0, 0, 1);
    r.field(f + 0x04, 0, 0, 1);
    r.field(f + 0x00, 0, 0, 1);
}

// A one-frame start of the IPIPE interface alone: the frame read from memory
// reaches the statistics engines (H3A) while the IPIPE and the resizer stay
// off, for a test that needs only the statistics.
template <class Regs>
inline void start_memory_statistics_frame(Regs& r, const PipeRequest& q) {
    uint32_t f = isp::kIpipeifBase;
    r.wr(f + 0x18, q.input >> 21);
    r.wr(f + 0x1C, (q.input >> 5) & 0xFFFF);
    r.field(f + 0x04, 0, 0, 1);
    r.field(f + 0x00, 0, 0, 1);
}

template <class Regs>
inline void program_memory_pipeline(Regs& r, const PipeRequest& q) {
    setup_memory_pipeline(r, q);
    start_memory_frame(r, q);
}

// The H3A AE/AWB engine: hz x vt windows of ww x wh pixels from (hs, vs),
// 2 x 2 cells every hinc-th column and vinc-th line of each, the black-line
// row of windows at line bl_y, bl_h lines high; cells with a sample above
// `limit` are left out. The buffer at `out` is (vt + 1) rows (the black-line
// row first) of hz windows of 16 bytes, a 16-byte block of eight counts after
// every eighth window, each row padded to 32 bytes, then the counts of a last
// group of fewer than eight.
struct AewbGrid {
    uint32_t hz = 16, vt = 32, ww = 16, wh = 16, hs = 0, vs = 0, hinc = 2, vinc = 2, bl_y = 0, bl_h = 2;
};

// The engine's window register (0x4C): windows of ww x wh pixels, hz across
// and vt down; and its focus count register (0x0C): hc paxels across, vc down.
// The vertical counts take seven bits (1 to 128), the horizontal six (1 to 64).
inline uint32_t aewb_window_word(uint32_t ww, uint32_t wh, uint32_t hz, uint32_t vt) {
    return ((wh / 2 - 1) << 24) | ((ww / 2 - 1) << 13) | ((hz - 1) << 7) | (vt - 1);
}
inline uint32_t paxel_count_word(uint32_t hc, uint32_t vc) { return ((hc - 1) << 7) | (vc - 1); }

// Programs the engine and switches it on (it then runs on every frame).
template <class Regs>
inline void setup_aewb(Regs& r, const AewbGrid& g, uint32_t out, uint32_t limit) {
    using namespace isp;
    r.wr(kH3aBase + 0x4C, aewb_window_word(g.ww, g.wh, g.hz, g.vt));
    r.wr(kH3aBase + 0x50, (g.vs << 16) | g.hs);
    r.wr(kH3aBase + 0x54, (g.bl_y << 16) | g.bl_h);
    r.wr(kH3aBase + 0x58, ((g.vinc / 2 - 1) << 8) | (g.hinc / 2 - 1));
    r.wr(kH3aBase + 0x5C, out);
    r.field(kH3aBase + 0x04, 31, 22, limit);
    r.field(kH3aBase + 0x04, 16, 16, 1);
}

// The 20-byte record of one window: eight 16-bit accumulators, the count.
struct AewbRecord {
    uint16_t acc[8];
    uint32_t count;
};

// The packed AE/AWB statistics as their reader takes them: for each of C x
// (V + 1) windows in input order its four words (eight 16-bit accumulators,
// low half first) into the next record; after
// every eighth window (counting from the first) a block of four words whose
// eight 16-bit halves, low half first, are the counts of the eight records
// from the count position, which then moves on by eight; at the end of each
// row 16 bytes skipped when the bytes read in that row are not a multiple
// of 32; at the end of the first row both positions back to the first
// record; finally the counts of a last incomplete group, one word per two.
inline std::vector<AewbRecord> unpack_aewb(const uint32_t* in, uint32_t C, uint32_t V) {
    std::vector<AewbRecord> out(size_t(C) * (V + 1) + 8);
    size_t o = 0, cpos = 0, n = 0;
    const uint32_t* p = in;
    auto counts = [&](size_t k) {
        for (size_t i = 0; i < k; ++i) out[cpos + i].count = (p[i / 2] >> (16 * (i & 1))) & 0xFFFF;
    };
    for (uint32_t row = 0; row <= V; ++row) {
        size_t bytes = 0;
        for (uint32_t c = 0; c < C; ++c) {
            for (int k = 0; k < 8; ++k) out[o].acc[k] = uint16_t(p[k / 2] >> (16 * (k & 1)));
            p += 4;
            bytes += 16;
            ++o;
            if (++n % 8 == 0) {
                counts(8);
                p += 4;
                bytes += 16;
                cpos += 8;
            }
        }
        if (bytes % 32) p += 4;
        if (row == 0) o = cpos = 0;
    }
    if (n % 8) counts(n % 8);
    out.resize(size_t(C) * V);
    return out;
}

// The colour stages: white balance (offsets, Q9 gains), the RGB-to-YUV
// matrix (Q8) and offsets.
inline void program_colour(Rig& r, const int32_t offsets[4], const uint32_t gains[4], const int32_t yuv[9],
                           const int32_t yuv_off[3]) {
    for (uint32_t c = 0; c < 4; ++c) {
        r.wr(isp::kIpipeBase + 0x1D0 + 4 * c, uint32_t(offsets[c]) & 0xFFF);
        r.wr(isp::kIpipeBase + 0x1E0 + 4 * c, gains[c] & 0x1FFF);
    }
    for (uint32_t k = 0; k < 9; ++k) r.wr(isp::kIpipeBase + 0x298 + 4 * k, uint32_t(yuv[k]) & 0xFFF);
    for (uint32_t k = 0; k < 3; ++k) r.wr(isp::kIpipeBase + 0x2BC + 4 * k, uint32_t(yuv_off[k]) & 0x7FF);
}

}  // namespace isp_rig
