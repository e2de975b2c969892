// A camera road's ISP passes run again on the ISP model of a board of its
// own: a pass's settings recorded as it began (`isp::Model::on_pass`),
// restored word by word, its raw frame written by the sensor interface
// from the arena's start and the pass from memory read from there, each
// resizer channel into its own room, every other output of the pass off.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "board/board.h"
#include "camera/isp_model.h"
#include "soc/memory.h"
#include "soc/imaging.h"

namespace isp_replay {

// The ISP's registers and memories as a pass began.
struct Settings {
    std::vector<uint32_t> rsz, ipipe, isif, ipipeif, h3a, rx, mem;
};
inline Settings settings_of(sim::isp::Model& m) {
    auto words = [](sim::RegisterModel& g) {
        std::vector<uint32_t> v(g.size() / 4);
        for (size_t i = 0; i < v.size(); ++i) v[i] = g.get(uint32_t(4 * i));
        return v;
    };
    Settings s{words(m.rsz), words(m.ipipe), words(m.isif), words(m.ipipeif), words(m.h3a), words(m.rx), {}};
    for (uint32_t a = sim::isp::kMemBase; a < sim::isp::kMemEnd; a += 4) s.mem.push_back(m.mem.word(a));
    return s;
}

struct Pass {
    uint64_t ns = 0;
    sim::isp::Model::PassSource source = sim::isp::Model::PassSource::Sensor;
    uint32_t width = 0, height = 0;
    Settings settings;
};

// The sensor interface's output address, and whether it writes to memory.
inline uint32_t isif_out_addr(const Settings& s) {
    return ((s.isif[0x3C / 4] & 0x7FF) << 21) | ((s.isif[0x40 / 4] & 0xFFFF) << 5);
}
inline bool isif_writes(const Settings& s) { return (s.isif[0] & 3u) == 3u; }

constexpr uint32_t kRaw = sim::kArenaBase;                 // 26 MB: the raw frame
constexpr uint32_t kOut[2] = {sim::kArenaBase + 0x1A00000,  // 20 MB each: resizer A's planes,
                              sim::kArenaBase + 0x2E00000}; // resizer B's

struct Replay {
    sim::Board b{sim::Board::Options{}};
    sim::ActiveScope scope{b.clock(), "replay"};
    sim::isp::Model& isp() { return b.isp(); }
    const uint8_t* at(uint32_t fw) { return static_cast<const uint8_t*>(b.host_view(fw)); }
    void restore(const Settings& s) {
        auto put = [](sim::RegisterModel& g, const std::vector<uint32_t>& v) {
            for (size_t i = 0; i < v.size(); ++i) g.set(uint32_t(4 * i), v[i]);
        };
        sim::isp::Model& m = isp();
        put(m.rsz, s.rsz);
        put(m.ipipe, s.ipipe);
        put(m.isif, s.isif);
        put(m.ipipeif, s.ipipeif);
        put(m.h3a, s.h3a);
        put(m.rx, s.rx);
        for (size_t i = 0; i < s.mem.size(); ++i) m.mem.set_word(sim::isp::kMemBase + uint32_t(4 * i), s.mem[i]);
        m.top.set(sim::isp::IspTopModel::status_of(0), 0);
    }
    // Runs the board until ISP event `ev` (or a second of board time).
    bool until(int ev) {
        const uint32_t st = sim::isp::IspTopModel::status_of(0);
        return b.run_until([&] { return (isp().top.get(st) >> ev) & 1u; }, b.clock().now_ns() + 1000000000ull);
    }
};

// Statistics and the other outputs a replayed pass must not write.
inline void only_the_wanted_outputs(Settings& s) {
    s.h3a[0x04 / 4] &= ~((1u << 16) | 1u);
    for (uint32_t off : {0x380u, 0x39Cu, 0x400u}) s.ipipe[off / 4] &= ~1u;
}

// The raw frame: the sensor pass `pass` again on the samples `px`, the
// sensor interface writing to kRaw and nothing else running.
inline bool replay_raw(Replay& rp, const Pass& pass, const std::vector<uint16_t>& px) {
    Settings s = pass.settings;
    s.isif[0x3C / 4] = (s.isif[0x3C / 4] & ~0x7FFu) | (kRaw >> 21);
    s.isif[0x40 / 4] = (s.isif[0x40 / 4] & ~0xFFFFu) | ((kRaw >> 5) & 0xFFFF);
    s.ipipe[0] &= ~1u;
    only_the_wanted_outputs(s);
    rp.restore(s);
    sim::isp::RawFrame raw;
    raw.width = pass.width;
    raw.height = pass.height;
    raw.pixels = px;
    rp.isp().sensor_frame(raw);
    return rp.until(sim::isp::kEvIsifFrame);
}

// A resizer channel's planes (NV12 or 4:2:2) as a pass's settings give them.
struct Planes {
    bool on = false;
    uint32_t w = 0, h = 0, mode = 0;
    uint32_t luma = 0, lpitch = 0, chroma = 0, cpitch = 0;
};
inline Planes planes(const Settings& s, int c) {
    const uint32_t ch = c ? sim::isp::kRszB : sim::isp::kRszA;
    auto w = [&](uint32_t off) { return s.rsz[(ch + off) / 4]; };
    Planes p;
    p.on = (s.rsz[0x20 / 4] & 1u) && (w(0) & 1u);
    p.mode = w(0x08) & 3u;
    p.h = (w(0x14) & 0x1FFF) + 1;
    p.w = (w(0x18) & 0x1FFE) + 2;
    p.luma = ((w(0x58) & 0xFFFF) << 16) | (w(0x5C) & 0xFFFF);
    p.lpitch = w(0x68) & 0xFFFF;
    p.chroma = ((w(0x74) & 0xFFFF) << 16) | (w(0x78) & 0xFFFF);
    p.cpitch = w(0x84) & 0xFFFF;
    return p;
}
inline bool nv12(const Settings& s, int c, uint32_t w, uint32_t h) {
    const Planes p = planes(s, c);
    return p.on && p.w == w && p.h == h && (p.mode == 1 || p.mode == 3);
}

// Where a pass from memory reads its frame.
inline uint32_t read_addr(const Pass& q) {
    const Settings& s = q.settings;
    if (q.source == sim::isp::Model::PassSource::MemoryRead) return s.rx[0x1E0 / 4] & ~31u;
    return ((s.ipipeif[0x18 / 4] & 0xFFFF) << 21) | ((s.ipipeif[0x1C / 4] & 0xFFFF) << 5);
}

// The conversion: the pass from memory `q` again on the replay's raw frame
// (read where the road's pass read, relative to the sensor interface's
// output at `rawAddr`); returns each channel's picture (luma rows, then for
// 4:2:0 the chroma rows, without padding; empty for a channel that is off).
inline std::array<std::vector<uint8_t>, 2> replay_conversion(Replay& rp, const Pass& q, uint32_t rawAddr) {
    Settings s = q.settings;
    const uint32_t at = kRaw + (read_addr(q) - rawAddr);
    if (q.source == sim::isp::Model::PassSource::MemoryRead) {
        s.rx[0x1E0 / 4] = at | (s.rx[0x1E0 / 4] & 31u);
    } else {
        s.ipipeif[0x18 / 4] = (s.ipipeif[0x18 / 4] & ~0xFFFFu) | (at >> 21);
        s.ipipeif[0x1C / 4] = (s.ipipeif[0x1C / 4] & ~0xFFFFu) | ((at >> 5) & 0xFFFF);
    }
    s.isif[0] &= ~2u;
    only_the_wanted_outputs(s);
    Planes out[2];
    for (int c = 0; c < 2; ++c) {
        out[c] = planes(s, c);
        if (!out[c].on) continue;
        const uint32_t ch = c ? sim::isp::kRszB : sim::isp::kRszA;
        const uint32_t chroma = kOut[c] + (out[c].chroma - out[c].luma);
        s.rsz[(ch + 0x58) / 4] = kOut[c] >> 16;
        s.rsz[(ch + 0x5C) / 4] = kOut[c] & 0xFFFF;
        s.rsz[(ch + 0x74) / 4] = chroma >> 16;
        s.rsz[(ch + 0x78) / 4] = chroma & 0xFFFF;
        out[c].luma = kOut[c];
        out[c].chroma = chroma;
    }
    // Its start: the memory-read channel's start bit or the interface's enable.
    const bool fromRx = q.source == sim::isp::Model::PassSource::MemoryRead;
    const uint32_t startWord = fromRx ? s.rx[0x1D0 / 4] : s.ipipeif[0];
    (fromRx ? s.rx[0x1D0 / 4] : s.ipipeif[0]) &= ~1u;
    rp.restore(s);
    rp.b.bus_write(sim::kProcAppM3, fromRx ? sim::isp::kRxBase + 0x1D0 : sim::isp::kIpipeifBase, 4, startWord | 1u);
    EXPECT_TRUE(rp.until(sim::isp::kEvResizerDone)) << "the replayed conversion never ended";
    std::array<std::vector<uint8_t>, 2> pics;
    for (int c = 0; c < 2; ++c) {
        const Planes& p = out[c];
        std::vector<uint8_t>& pic = pics[c];
        if (!p.on) continue;
        for (uint32_t y = 0; y < p.h; ++y)
            pic.insert(pic.end(), rp.at(p.luma + y * p.lpitch), rp.at(p.luma + y * p.lpitch) + p.w);
        if (p.mode == 1 || p.mode == 3)
            for (uint32_t y = 0; y < (p.h + 1) / 2; ++y)
                pic.insert(pic.end(), rp.at(p.chroma + y * p.cpitch),
                           rp.at(p.chroma + y * p.cpitch) + (p.w + 1) / 2 * 2);
    }
    return pics;
}

}  // namespace isp_replay
