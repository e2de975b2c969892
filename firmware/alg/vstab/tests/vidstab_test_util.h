// Shared pieces of the stabiliser's tests: a board task with the traces on,
// a state with its three memories, a band-limited random texture, frames
// of it seen from an offset viewpoint, and their row and column sums, as
// the board's ISP model's IPIPE writes them with the sixteen sums settings
// and as the test sums them directly.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "VK_VidStab.h"
#include "camera/isp_model.h"
#include "fw_test.h"
#include "smooth_texture.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace vstest {

struct Run {
    bool ok = false;
    std::string console;
};

// The board on_board runs its body on (null outside the body).
inline fwtest::Board*& current_board() {
    static fwtest::Board* b = nullptr;
    return b;
}

inline Run on_board(const std::function<void()>& fn, int priority = 2) {
    fwtest::Board b;
    Run r;
    current_board() = &b;
    r.ok = b.run(
        [&] {
            VKMM_OSAL_SetTraceGroup(0x1FF);
            VKMM_OSAL_TraceSetHostLevel(4);
            fn();
        },
        sim::kProcAppM3, priority);
    current_board() = nullptr;
    r.console = b.console();
    if (!r.ok) r.console += "\n[halted: " + b.status().reason + "]";
    return r;
}

inline VIDSTAB_OPEN_PARAMS params(int16_t h, int16_t w) {
    VIDSTAB_OPEN_PARAMS p{};
    p.sHeight = h, p.sWidth = w, p.sScaleV = 1, p.sScaleH = 1;
    p.sOutHeight = int16_t(h * 10 / 12), p.sOutWidth = int16_t(w * 10 / 12);
    p.sBoundLines = int16_t(h / 10), p.sBoundPels = int16_t(w / 10);
    p.sSearchV = p.sSearchH = -1;
    p.usDampBorderV = p.usDampCentreV = p.usDampBorderH = p.usDampCentreH = 32768;
    p.lBlurLimit = 3, p.lMaxAnalogGain = 12800, p.lMaxDigitalGain = 256, p.lMinExposure = 2560;
    return p;
}

// A state with the provider's three memories (15000, 300 and 10000 bytes).
struct Stab {
    VIDSTAB_STATE s{};
    std::vector<uint8_t> ext = std::vector<uint8_t>(15000), pers = std::vector<uint8_t>(300),
                         scr = std::vector<uint8_t>(10000);
    explicit Stab(const VIDSTAB_OPEN_PARAMS& p) {
        s.tParams = p;
        s.pExternal = ext.data(), s.ulExternalSize = uint32_t(ext.size());
        s.pPersistent = pers.data(), s.ulPersistentSize = uint32_t(pers.size());
        s.pScratch = scr.data(), s.ulScratchSize = uint32_t(scr.size());
        s.sRangeOverrideV = s.sRangeOverrideH = -1;
        s.lAnalogGainIn = s.lDigitalGainIn = 256, s.lExposureIn = 13056, s.sFrameTimeIn = 8448;
    }
    int16_t init() {
        int16_t st = VidStab_Init(&s);
        if (st == 0) st = VidStab_CheckMemory(&s);
        return st;
    }
    void frame(const std::vector<uint16_t>& prev, const std::vector<uint16_t>& cur) {
        s.psSumsPrev = prev.data(), s.psSumsIn = cur.data();
        VidStab_Process(&s);
    }
};

// Luma of a scene: band-limited random texture (white noise under three
// passes of a box blur, stretched to the full range).
struct Texture {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    Texture(int width, int height, uint32_t seed, int radius = 3)
        : w(width), h(height), px(fwtest::smooth_texture(width, height, seed, radius)) {}
    uint8_t at(int x, int y) const { return px[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]; }
};

// A frame of width x height: the scene seen with its top-left corner at
// (ox, oy) of the texture (the camera's viewpoint offset).
struct Frame {
    int w, h;
    std::vector<uint8_t> y;
    Frame(int width, int height) : w(width), h(height), y(size_t(width) * height) {}
    uint8_t at(int x, int yy) const { return y[size_t(yy) * w + x]; }
};

inline Frame view(const Texture& t, int w, int h, int ox, int oy) {
    Frame f(w, h);
    for (int yy = 0; yy < h; ++yy)
        for (int x = 0; x < w; ++x) f.y[size_t(yy) * w + x] = t.at(x + ox, yy + oy);
    return f;
}

// The sums buffer of the sixteen settings, summed directly: the row part
// (vector count arrays of vertical-count entries, each over horizontal-count
// pixels of band j), then the column part.
template <class Pixel>
std::vector<uint16_t> sums_by(const Pixel& at, const VS_SUMS_CONFIG& c) {
    std::vector<uint16_t> out;
    const uint32_t* r = c.aRow;
    for (uint32_t j = 0; j < r[0]; ++j)
        for (uint32_t i = 0; i < r[2]; ++i) {
            uint32_t sum = 0;
            const uint32_t yy = r[1] + i * r[3];
            for (uint32_t k = 0; k < r[5]; ++k) sum += at(int(r[4] + (j * r[5] + k) * r[6]), int(yy));
            out.push_back(uint16_t(std::min<uint32_t>(sum >> r[7], 0xFFFF)));
        }
    const uint32_t* q = c.aCol;
    for (uint32_t i = 0; i < q[0]; ++i)
        for (uint32_t k = 0; k < q[5]; ++k) {
            uint32_t sum = 0;
            const uint32_t xx = q[4] + k * q[6];
            for (uint32_t l = 0; l < q[2]; ++l) sum += at(int(xx), int(q[1] + (i * q[2] + l) * q[3]));
            out.push_back(uint16_t(std::min<uint32_t>(sum >> q[7], 0xFFFF)));
        }
    return out;
}
inline std::vector<uint16_t> sums_of(const Frame& f, const VS_SUMS_CONFIG& c) {
    return sums_by([&f](int x, int y) { return f.at(x, y); }, c);
}
// The sums of the texture seen from (ox, oy), without making the frame.
inline std::vector<uint16_t> sums_of_view(const Texture& t, int ox, int oy, const VS_SUMS_CONFIG& c) {
    return sums_by([&](int x, int y) { return t.at(x + ox, y + oy); }, c);
}

// The row and column sums of a luma picture (`w` x `h` bytes, lines `pitch`
// apart) as the board's ISP writes them: its IPIPE's row and column sums
// engine set up from the sixteen settings as the ISP driver's sums record
// programs it (each group: vector count - 1, shift, vertical start,
// vertical count - 1, vertical step - 1, horizontal start, horizontal count
// - 1, horizontal step - 1), run over the picture as the IPIPE's output,
// and read from the ISP's sums memories: the row part, then the column part,
// as one buffer.
inline std::vector<uint16_t> isp_sums(const uint8_t* luma, int w, int h, int pitch, const VS_SUMS_CONFIG& c) {
    sim::isp::Model& isp = current_board()->board().isp();
    auto group = [&](uint32_t g, const uint32_t* s) {
        isp.ipipe.set(g, s[0] - 1);
        isp.ipipe.set(g + 0x04, s[7]);
        isp.ipipe.set(g + 0x08, s[1]);
        isp.ipipe.set(g + 0x0C, s[2] - 1);
        isp.ipipe.set(g + 0x10, s[3] - 1);
        isp.ipipe.set(g + 0x14, s[4]);
        isp.ipipe.set(g + 0x18, s[5] - 1);
        isp.ipipe.set(g + 0x1C, s[6] - 1);
    };
    group(0x40C, c.aRow);
    group(0x42C, c.aCol);
    isp.ipipe.set(0x400, 1);
    isp.ipipe_statistics(luma, uint32_t(w), uint32_t(h), uint32_t(pitch));
    std::vector<uint16_t> out;
    auto read = [&](uint32_t base, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) out.push_back(uint16_t(isp.mem.word(base + 4 * (i / 2)) >> (16 * (i & 1))));
    };
    read(sim::isp::kRowSumBase, c.aRow[0] * c.aRow[2]);
    read(sim::isp::kColSumBase, c.aCol[0] * c.aCol[5]);
    return out;
}
inline std::vector<uint16_t> isp_sums_of(const Frame& f, const VS_SUMS_CONFIG& c) {
    return isp_sums(f.y.data(), f.w, f.h, f.w, c);
}
// The ISP's sums of the texture seen from (ox, oy) in a w x h frame.
inline std::vector<uint16_t> isp_sums_of_view(const Texture& t, int w, int h, int ox, int oy, const VS_SUMS_CONFIG& c) {
    if (ox >= 0 && oy >= 0 && ox + w <= t.w && oy + h <= t.h)
        return isp_sums(t.px.data() + size_t(oy) * t.w + ox, w, h, t.w, c);
    return isp_sums_of(view(t, w, h, ox, oy), c);
}

}  // namespace vstest
