// The ISP model's data path: what a frame goes through once it enters the
// sensor interface or the IPIPE interface, computed when the pass starts
// and written to memory, with its events, when the pass ends in board time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "board/scheduler.h"
#include "isp_impl.h"

namespace sim {
namespace isp {
namespace {

int32_t sext(uint32_t v, int bits) {
    uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return int32_t(v ^ m) - int32_t(m);
}
template <typename T>
T clampv(int64_t v, int64_t lo, int64_t hi) {
    return T(v < lo ? lo : v > hi ? hi : v);
}
uint32_t bits(uint32_t v, int hi, int lo) { return (v >> lo) & ((hi - lo == 31) ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1)); }
// Reflects a coordinate into [0, n) by 2 so that the colour pattern holds.
inline int32_t refl2(int32_t x, int32_t n) {
    if (x < 0) x = -x;
    if (x >= n) x = 2 * (n - 1) - x;
    if (x < 0) x = 0;
    if (x >= n) x = n - 1;
    return x;
}
void put16(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

// A 1-D resampling table: output i takes sum(w[k] * in[first + k]) >> 14.
struct Taps {
    std::vector<int32_t> first;
    std::vector<uint32_t> count;
    std::vector<int32_t> w;  // count[i] weights per output, flattened
    std::vector<size_t> at;
};
// Output i samples the input at start + (i + 1/2) * ratio / 256 - 1/2 with a
// triangle filter that widens with the down-scale factor; `limit` is the
// input length (reads outside are clamped to the edge).
Taps make_taps(uint32_t start, uint32_t ratio, uint32_t out_len, uint32_t limit) {
    Taps t;
    double r = ratio / 256.0;
    double s = std::max(1.0, r);
    for (uint32_t i = 0; i < out_len; ++i) {
        double c = start + (i + 0.5) * r - 0.5;
        int32_t lo = int32_t(std::floor(c - s)) + 1, hi = int32_t(std::ceil(c + s)) - 1;
        if (hi < lo) hi = lo;
        std::vector<double> ws;
        double sum = 0;
        for (int32_t k = lo; k <= hi; ++k) {
            double d = 1.0 - std::fabs(k - c) / s;
            if (d < 0) d = 0;
            ws.push_back(d);
            sum += d;
        }
        t.first.push_back(lo);
        t.count.push_back(uint32_t(ws.size()));
        t.at.push_back(t.w.size());
        int32_t acc = 0;
        for (size_t k = 0; k < ws.size(); ++k) {
            int32_t q = sum > 0 ? int32_t(std::lround(ws[k] / sum * 16384)) : (k == 0 ? 16384 : 0);
            t.w.push_back(q);
            acc += q;
        }
        // The rounding remainder goes to the largest weight.
        size_t big = t.at.back();
        for (size_t k = 0; k < ws.size(); ++k)
            if (t.w[t.at.back() + k] > t.w[big]) big = t.at.back() + k;
        t.w[big] += 16384 - acc;
    }
    (void)limit;
    return t;
}
Plane8 resample(const Plane8& in, uint32_t x0, uint32_t y0, uint32_t rh, uint32_t rv, uint32_t ow, uint32_t oh) {
    Taps th = make_taps(x0, rh, ow, in.w), tv = make_taps(y0, rv, oh, in.h);
    Plane8 out(ow, oh);
    // The output is made in bands of lines: the horizontal pass runs over
    // the input lines a band's vertical taps reach, so the Q14 store holds
    // those lines only, not the whole picture's.
    constexpr uint32_t kBand = 64;
    std::vector<int32_t> tmp;
    std::vector<int64_t> sums(ow);
    // The outputs whose taps all fall inside the line.
    std::vector<uint8_t> inside(ow);
    for (uint32_t i = 0; i < ow; ++i)
        inside[i] = th.first[i] >= 0 && int64_t(th.first[i]) + th.count[i] <= int64_t(in.w);
    for (uint32_t j0 = 0; j0 < oh; j0 += kBand) {
        const uint32_t j1 = std::min(oh, j0 + kBand);
        int32_t ylo = tv.first[j0], yhi = ylo;
        for (uint32_t j = j0; j < j1; ++j) {
            ylo = std::min(ylo, tv.first[j]);
            yhi = std::max(yhi, tv.first[j] + int32_t(tv.count[j]) - 1);
        }
        const uint32_t nrows = uint32_t(yhi - ylo + 1);
        tmp.resize(size_t(nrows) * ow);
        for (uint32_t r = 0; r < nrows; ++r) {
            int32_t y = std::clamp<int32_t>(ylo + int32_t(r), 0, int32_t(in.h) - 1);
            const uint8_t* row = &in.p[size_t(y) * in.w];
            int32_t* dst = &tmp[size_t(r) * ow];
            for (uint32_t i = 0; i < ow; ++i) {
                // The weights sum to 16384 (each within a few of its
                // share): the sum stays far inside 32 bits.
                int32_t acc = 0;
                const int32_t* w = &th.w[th.at[i]];
                const int32_t first = th.first[i];
                const uint32_t n = th.count[i];
                if (inside[i]) {
                    // Four taps a step: the emulator spends about as much
                    // on a loop's own steps as on a tap.
                    const uint8_t* q = row + first;
                    uint32_t k = 0;
                    for (; k + 4 <= n; k += 4)
                        acc += w[k] * q[k] + w[k + 1] * q[k + 1] + w[k + 2] * q[k + 2] + w[k + 3] * q[k + 3];
                    for (; k < n; ++k) acc += w[k] * q[k];
                } else {
                    for (uint32_t k = 0; k < n; ++k) {
                        int32_t x = std::clamp<int32_t>(first + int32_t(k), 0, int32_t(in.w) - 1);
                        acc += w[k] * row[x];
                    }
                }
                dst[i] = acc;  // Q14
            }
        }
        // Each output line sums its taps' lines of the store, line by line.
        for (uint32_t j = j0; j < j1; ++j) {
            const int32_t* w = &tv.w[tv.at[j]];
            std::fill(sums.begin(), sums.end(), 0);
            uint32_t k = 0;
            for (; k + 2 <= tv.count[j]; k += 2) {  // two lines a step
                const int64_t w0 = w[k], w1 = w[k + 1];
                const int32_t* s0 = &tmp[size_t(tv.first[j] + int32_t(k) - ylo) * ow];
                const int32_t* s1 = s0 + ow;
                for (uint32_t i = 0; i < ow; ++i) sums[i] += w0 * s0[i] + w1 * s1[i];
            }
            for (; k < tv.count[j]; ++k) {
                const int64_t wk = w[k];
                const int32_t* src = &tmp[size_t(tv.first[j] + int32_t(k) - ylo) * ow];
                for (uint32_t i = 0; i < ow; ++i) sums[i] += wk * src[i];
            }
            uint8_t* dst = &out.p[size_t(j) * ow];
            for (uint32_t i = 0; i < ow; ++i) dst[i] = clampv<uint8_t>((sums[i] + (int64_t(1) << 27)) >> 28, 0, 255);
        }
    }
    return out;
}

// One block of bytes written at `addr`.
MemWrite linear(uint32_t addr, std::vector<uint8_t> buf, const char* what) {
    MemWrite mw;
    mw.addr = addr;
    mw.rows = 1;
    mw.row_bytes = mw.pitch = uint32_t(buf.size());
    mw.data = std::move(buf);
    mw.what = what;
    return mw;
}

}  // namespace

void Model::Impl::fault(const std::string& s) {
    std::lock_guard lk(fm);
    fault_list.push_back(s);
}

// ---- registers with behaviour ------------------------------------------------

void Model::Impl::declare() {
    // Reset values of the colour stages: unit white balance, identity
    // matrices, gamma bypassed, full-range BT.601 RGB to YUV, full output
    // range.
    for (uint32_t c = 0; c < 4; ++c) m.ipipe.reg(0x1E0 + 4 * c, 0x200);
    for (uint32_t base : {0x22Cu, 0x260u})
        for (uint32_t k = 0; k < 9; ++k) m.ipipe.reg(base + 4 * k, (k % 4 == 0) ? 0x100 : 0);
    m.ipipe.reg(0x25C, 0x7);
    const int32_t yuv[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21};
    for (uint32_t k = 0; k < 9; ++k) m.ipipe.reg(0x298 + 4 * k, uint32_t(yuv[k]) & 0xFFF);
    m.ipipe.reg(0x2BC, 0);
    m.ipipe.reg(0x2C0, 128);
    m.ipipe.reg(0x2C4, 128);
    m.rsz.reg(0x64, 255);
    m.rsz.reg(0x6C, 255);
    // Memory-read start: bit 0 going to 1 starts a frame; it reads 1 until
    // the frame's end.
    m.rx.on_write(RxModel::kReadCtrl, [this](uint32_t v, uint32_t, int) {
        if ((v & 1u) && !reading) mem_read_start();
    });
    // IPIPE interface enable: starts its memory read when a selector takes
    // memory.
    m.ipipeif.on_write(0x00, [this](uint32_t v, uint32_t, int) {
        if (v & 1u) ipipeif_start();
    });
}

bool Model::Impl::fetch(uint32_t addr, uint32_t pitch, uint32_t w, uint32_t h, unsigned bpp, Raw& out,
                        const char* what) {
    out = Raw(w, h);
    if (!w || !h) return true;
    uint32_t len = pitch * (h - 1) + w * bpp;
    MemView v = memory.view(addr, len);
    if (!v.data()) {
        char b[160];
        snprintf(b, sizeof b, "%s: no memory at 0x%08x (%u bytes)", what, addr, len);
        fault(b);
        return false;
    }
    const uint8_t* src = static_cast<const uint8_t*>(v.data());
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = src + size_t(y) * pitch;
        uint16_t* dst = &out.p[size_t(y) * w];
        if (bpp == 1) {
            for (uint32_t x = 0; x < w; ++x) dst[x] = uint16_t(uint32_t(row[x]) << 2);
        } else {
            for (uint32_t x = 0; x < w; ++x)
                dst[x] = uint16_t(std::min<uint32_t>(uint32_t(row[2 * x] | (row[2 * x + 1] << 8)), 1023));
        }
    }
    return true;
}

bool Model::Impl::put(const MemWrite& w) {
    if (!w.rows || !w.row_bytes) return true;
    uint32_t len = w.pitch * (w.rows - 1) + w.row_bytes;
    MemView v = memory.view(w.addr, len);
    if (!v.data()) {
        char b[160];
        snprintf(b, sizeof b, "%s: no memory at 0x%08x (%u bytes)", w.what, w.addr, len);
        fault(b);
        return false;
    }
    uint8_t* dst = static_cast<uint8_t*>(v.data());
    for (uint32_t r = 0; r < w.rows; ++r)
        memcpy(dst + size_t(r) * w.pitch, &w.data[size_t(r) * w.row_bytes], w.row_bytes);
    return true;
}

void Model::Impl::free_pipeline() {
    busy = false;
    while (!busy && !waiting.empty()) {
        std::function<void()> next = std::move(waiting.front());
        waiting.erase(waiting.begin());
        next();
    }
}

uint64_t Model::Impl::read_ps_per_pixel() {
    const uint32_t divider = m.rx.get(RxModel::kCtrl) >> 15;
    const uint64_t full = kReadPsPerPixel;
    if (!divider || divider >= 0x10000u) return full;
    return full * 0x10000u / divider;
}

Model::Impl::Latched Model::Impl::latch() {
    Latched l;
    RegisterModel* blocks[5] = {&m.isif, &m.ipipe, &m.ipipeif, &m.rsz, &m.h3a};
    for (int k = 0; k < 5; ++k) {
        l.regs[k].resize(blocks[k]->size() / 4);
        for (uint32_t i = 0; i < l.regs[k].size(); ++i) l.regs[k][i] = blocks[k]->get(4 * i);
    }
    l.mem.resize(IspMemory::kSize / 4);
    for (uint32_t i = 0; i < l.mem.size(); ++i) l.mem[i] = m.mem.word(kMemBase + 4 * i);
    return l;
}

Model::Impl::Latched Model::Impl::swap_in(const Latched& pass) {
    Latched live = latch();
    RegisterModel* blocks[5] = {&m.isif, &m.ipipe, &m.ipipeif, &m.rsz, &m.h3a};
    for (int k = 0; k < 5; ++k)
        for (uint32_t i = 0; i < pass.regs[k].size(); ++i)
            if (pass.regs[k][i] != live.regs[k][i]) blocks[k]->set(4 * i, pass.regs[k][i]);
    for (uint32_t i = 0; i < pass.mem.size(); ++i)
        if (pass.mem[i] != live.mem[i]) m.mem.set_word(kMemBase + 4 * i, pass.mem[i]);
    return live;
}

void Model::Impl::swap_out(const Latched& pass, const Latched& live) {
    RegisterModel* blocks[5] = {&m.isif, &m.ipipe, &m.ipipeif, &m.rsz, &m.h3a};
    for (int k = 0; k < 5; ++k)
        for (uint32_t i = 0; i < pass.regs[k].size(); ++i)
            if (blocks[k]->get(4 * i) == pass.regs[k][i] && pass.regs[k][i] != live.regs[k][i])
                blocks[k]->set(4 * i, live.regs[k][i]);
    for (uint32_t i = 0; i < pass.mem.size(); ++i)
        if (m.mem.word(kMemBase + 4 * i) == pass.mem[i] && pass.mem[i] != live.mem[i])
            m.mem.set_word(kMemBase + 4 * i, live.mem[i]);
}

void Model::Impl::mem_read_start() {
    // A read from memory waits for the pipeline (its transfers stall while
    // the pipeline has a frame): it is never lost as a live frame is, and
    // its frame ends once the pipeline has taken it.
    if (busy) {
        reading = true;
        waiting.push_back([this] { mem_read_start(); });
        return;
    }
    RxModel& rx = m.rx;
    uint32_t ctl = rx.get(RxModel::kReadCtrl);
    uint32_t lines = bits(rx.get(0x1D4), 28, 16);
    uint32_t pixels = bits(rx.get(0x1D8), 28, 16);
    unsigned bpp = bits(ctl, 18, 16) == 2 ? 1 : 2;
    uint32_t start_px = bits(rx.get(0x1D8), 12, 0) & (bpp == 1 ? 0x1F : 0xF);
    uint32_t src = rx.get(0x1E0) & ~31u;
    uint32_t pitch = rx.get(0x1E4) & ~31u;
    // The channel reads its lines at its pace, a band at a time as it
    // reaches them: a band read from memory holds what memory held then.
    const uint64_t row_ns = std::max<uint64_t>(uint64_t(pixels) * read_ps_per_pixel() / 1000, 1);
    const uint64_t ns = std::max<uint64_t>(uint64_t(lines) * row_ns, 1);
    reading = true;
    // Lines past the sensor interface's frame are blanking: not read.
    uint32_t isif_lines = bits(m.isif.get(0x0C), 15, 0) + 1;
    uint32_t n = std::min(lines, isif_lines);
    auto frame_end = [this] {
        reading = false;
        m.rx.clear_bits(RxModel::kReadCtrl, 1u);
        m.rx.raise(RxModel::kStatus, 1u);
    };
    const uint32_t first = src + start_px * bpp;
    const uint32_t len = n && pixels ? pitch * (n - 1) + pixels * bpp : 0;
    if (len && !memory.view(first, len)) {
        char b[160];
        snprintf(b, sizeof b, "memory-read channel: no memory at 0x%08x (%u bytes)", first, len);
        fault(b);
        rx.after(ns, frame_end);
        return;
    }
    const bool through = !(rx.get(RxModel::kCtrl) & (1u << 11)) && (rx.get(0x1E8) & ~31u);
    struct Read {
        Raw in;
        Latched settings;
        uint32_t next = 0;   // the first row not read yet
    };
    auto rd = std::make_shared<Read>();
    rd->in = Raw(pixels, n);
    // The pass's settings are those it began with.
    rd->settings = latch();
    const uint64_t start_ns = clock.now_ns();
    // The pipeline is the pass's from its start.
    busy = true;
    // The sensor interface's line events come as the read reaches them.
    if (!through && (m.isif.get(0x00) & 1u))
        for (int k = 0; k < 2; ++k) {
            const uint32_t line = bits(m.isif.get(k ? 0x74 : 0x70), 15, 0);
            const int e = k ? kEvIsifLine1 : kEvIsifLine0;
            if (line < n) m.top.after(std::min(uint64_t(line + 1) * row_ns, uint64_t(n) * row_ns), [this, e] {
                m.top.raise_event(e);
            });
        }
    // Reads band `b`, and arms the next one or, after the last, hands the
    // frame on.
    auto step = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weak = step;
    *step = [this, rd, weak, row_ns, ns, n, pixels, pitch, bpp, first, through, start_ns, frame_end] {
        const uint32_t y0 = rd->next, y1 = std::min(n, y0 + kReadBandLines);
        if (y1 > y0 && pixels) {
            Raw band;
            if (!fetch(first + y0 * pitch, pitch, pixels, y1 - y0, bpp, band, "memory-read channel")) {
                free_pipeline();
                m.top.after(ns - std::min<uint64_t>(ns, uint64_t(y0) * row_ns), frame_end);
                return;
            }
            std::copy(band.p.begin(), band.p.end(), rd->in.p.begin() + long(size_t(y0) * pixels));
        }
        rd->next = y1;
        const uint64_t elapsed = uint64_t(y0) * row_ns;
        if (y1 < n) {
            auto again = weak.lock();
            if (again) m.top.after(uint64_t(y1 - y0) * row_ns, [again] { (*again)(); });
            return;
        }
        uint64_t left = ns - std::min(ns, elapsed);
        if (through) {
            // Raw pass-through: the frame goes to the destination as it is.
            MemWrite w;
            w.addr = m.rx.get(0x1E8) & ~31u;
            w.pitch = m.rx.get(0x1EC) ? m.rx.get(0x1EC) : pixels * bpp;
            w.rows = rd->in.h;
            w.row_bytes = rd->in.w * 2;
            w.data.resize(size_t(w.rows) * w.row_bytes);
            for (size_t i = 0; i < rd->in.p.size(); ++i) put16(w.data, 2 * i, rd->in.p[i]);
            w.what = "memory-read destination";
            m.rx.after(left, [this, w] { put(w); });
            free_pipeline();
        } else {
            busy = false;
            const Latched live = swap_in(rd->settings);
            const Paced paced{elapsed, uint64_t(n) * row_ns, start_ns};
            const uint64_t took = run(std::move(rd->in), Src::MemRead, nullptr, &paced);
            swap_out(rd->settings, live);
            // Nothing ran: the frames that waited for the read go on.
            if (!took) free_pipeline();
            left = std::max(left, took);
        }
        // The frame's end, once the pipeline has taken the whole frame:
        // status bit 0 (ISS event 16 when enabled), the start bit back to 0.
        m.rx.after(left, frame_end);
    };
    // `step` lives while a band is pending: each armed band holds it.
    (*step)();
}

void Model::Impl::ipipeif_start() {
    // As the memory-read channel: the read waits for the pipeline.
    if (busy) {
        waiting.push_back([this] { ipipeif_start(); });
        return;
    }
    uint32_t c = m.ipipeif.get(0x04);
    uint32_t sel2 = bits(c, 3, 2), sel1 = bits(c, 15, 14);
    bool to_ipipe = sel2 == 1 || sel2 == 3;
    bool to_isif = !to_ipipe && sel1 == 2;
    if (!to_ipipe && !to_isif) return;  // the interface passes the sensor interface's frames
    uint32_t w = bits(m.ipipeif.get(0x10), 15, 0), h = bits(m.ipipeif.get(0x14), 15, 0);
    uint32_t addr = (bits(m.ipipeif.get(0x18), 15, 0) << 21) | (bits(m.ipipeif.get(0x1C), 15, 0) << 5);
    uint32_t pitch = bits(m.ipipeif.get(0x20), 15, 0) * 32;
    unsigned bpp = (c >> 8) & 1u ? 1 : 2;
    if (to_ipipe && bpp == 2 && (m.rsz.get(0x28) & 1u)) {
        // The IPIPE bypassed: the frame is CbYCrY 4:2:2 (Cb Y0 Cr Y1 for each
        // pixel pair), which goes to the resizer unchanged.
        uint32_t len = h ? pitch * (h - 1) + 2 * w : 0;
        MemView v = memory.view(addr, len);
        if (w < 2 || !h || !v.data()) {
            char b[160];
            snprintf(b, sizeof b, "IPIPE interface input: no memory at 0x%08x (%u bytes)", addr, len);
            fault(b);
            return;
        }
        const uint8_t* src = static_cast<const uint8_t*>(v.data());
        auto yuv = std::make_shared<Yuv>();
        yuv->y = Plane8(w, h);
        yuv->cb = Plane8((w + 1) / 2, h);
        yuv->cr = Plane8((w + 1) / 2, h);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = src + size_t(y) * pitch;
            for (uint32_t x = 0; x < w; ++x) yuv->y.at(x, y) = row[2 * x + 1];
            for (uint32_t i = 0; i < (w + 1) / 2; ++i) {
                yuv->cb.at(i, y) = row[4 * i];
                yuv->cr.at(i, y) = 4 * i + 2 < 2 * w ? row[4 * i + 2] : row[4 * i];
            }
        }
        run(Raw(w, h), Src::IfToIpipe, std::move(yuv));
        return;
    }
    if (to_ipipe && bpp == 1 && (m.rsz.get(0x28) & 1u) && (m.rsz.get(0x2C) & 2u)) {
        // The IPIPE bypassed and the resizer set for a 4:2:0 input (common
        // 0x2C bit 1): the frame is one plane of 8-bit samples, the luma
        // (0x2C bit 2 clear) or the interleaved Cb Cr pairs of the chroma
        // plane (bit 2 set), w bytes a line.
        const bool chroma = m.rsz.get(0x2C) & 4u;
        uint32_t len = h ? pitch * (h - 1) + w : 0;
        MemView v = memory.view(addr, len);
        if (w < 2 || !h || !v.data() || (chroma && (w & 1u))) {
            char b[160];
            snprintf(b, sizeof b, "IPIPE interface input: no 4:2:0 %s plane at 0x%08x (%u x %u)", chroma ? "chroma" : "luma",
                     addr, w, h);
            fault(b);
            return;
        }
        const uint8_t* src = static_cast<const uint8_t*>(v.data());
        auto yuv = std::make_shared<Yuv>();
        if (chroma) {
            yuv->part = Yuv::Part::Chroma;
            yuv->cb = Plane8(w / 2, h);
            yuv->cr = Plane8(w / 2, h);
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* row = src + size_t(y) * pitch;
                for (uint32_t i = 0; i < w / 2; ++i) {
                    yuv->cb.at(i, y) = row[2 * i];
                    yuv->cr.at(i, y) = row[2 * i + 1];
                }
            }
        } else {
            yuv->part = Yuv::Part::Luma;
            yuv->y = Plane8(w, h);
            for (uint32_t y = 0; y < h; ++y) memcpy(&yuv->y.p[size_t(y) * w], src + size_t(y) * pitch, w);
        }
        run(Raw(w, h), Src::IfToIpipe, std::move(yuv));
        return;
    }
    Raw in;
    if (!fetch(addr, pitch, w, h, bpp, in, "IPIPE interface input")) return;
    run(std::move(in), to_ipipe ? Src::IfToIpipe : Src::IfToIsif);
}

void Model::Impl::sensor_frame(const RawFrame& f) {
    if (!(m.isif.get(0x00) & 1u)) return;
    Raw in(f.width, f.height);
    size_t n = std::min(in.p.size(), f.pixels.size());
    for (size_t i = 0; i < n; ++i) in.p[i] = std::min<uint16_t>(f.pixels[i], 1023);
    run(std::move(in), Src::Sensor);
}

// ---- the pass -------------------------------------------------------------

uint64_t Model::Impl::run(Raw in, Src src, std::shared_ptr<const Yuv> direct, const Paced* paced) {
    if (busy) {
        // A live frame waits until the pipeline has finished the last one;
        // one more meanwhile is lost (reads from memory wait before they
        // get here, however many).
        if (waiting.size() >= 1) {
            fault("a frame arrived while the pipeline was busy with two: dropped");
            return 0;
        }
        waiting.push_back([this, in = std::move(in), src, direct]() mutable { run(std::move(in), src, direct); });
        return 0;
    }
    if (on_pass && !direct) {
        const PassSource s = src == Src::Sensor    ? PassSource::Sensor
                             : src == Src::MemRead ? PassSource::MemoryRead
                             : src == Src::IfToIsif ? PassSource::InterfaceToIsif
                                                    : PassSource::InterfaceToIpipe;
        on_pass(PassStart{s, in.w, in.h, in.p.data(), paced ? paced->start_ns : clock.now_ns()});
    }
    bool via_isif = src != Src::IfToIpipe;
    bool isif_on = via_isif && (m.isif.get(0x00) & 1u);
    std::vector<MemWrite> writes;
    std::vector<std::pair<uint32_t, uint32_t>> memwords;
    Raw r;
    uint64_t pixels = uint64_t(in.w) * in.h;
    std::vector<std::pair<uint64_t, int>> line_events;
    uint64_t line_ns = in.w * kNsPerPixel;
    if (via_isif) {
        if (!isif_on) return 0;
        r = isif_crop(in);
        for (int k = 0; k < 2 && !paced; ++k) {
            uint32_t line = bits(m.isif.get(k ? 0x74 : 0x70), 15, 0);
            if (line < in.h) line_events.push_back({uint64_t(line + 1) * line_ns, k ? kEvIsifLine1 : kEvIsifLine0});
        }
        if (m.isif.get(0x00) & 2u) {
            MemWrite w;
            w.addr = (bits(m.isif.get(0x3C), 10, 0) << 21) | (bits(m.isif.get(0x40), 15, 0) << 5);
            w.pitch = bits(m.isif.get(0x34), 11, 0) * 32;
            w.rows = r.h;
            w.row_bytes = r.w * 2;
            w.data.resize(size_t(w.rows) * w.row_bytes);
            for (size_t i = 0; i < r.p.size(); ++i) put16(w.data, 2 * i, r.p[i]);
            w.what = "sensor interface output";
            if (w.pitch < w.row_bytes) {
                fault("sensor interface output: line offset below the line's bytes");
            } else {
                writes.push_back(std::move(w));
            }
        }
    } else {
        r = std::move(in);
    }
    // The IPIPE interface hands the frame to the IPIPE when its second
    // selector takes the sensor interface (0, 2) or memory (1, 3).
    uint32_t sel2 = bits(m.ipipeif.get(0x04), 3, 2);
    bool if_on = m.ipipeif.get(0x00) & 1u;
    bool to_ipipe = (src == Src::IfToIpipe) || ((sel2 == 0 || sel2 == 2) && (src != Src::IfToIsif || if_on));
    bool ae = false, af = false, hist = false, rsz_done = false;
    // The stages this frame passes (a one-shot stage it does not pass stays
    // armed for the frame it was armed for).
    const bool ipipe_took = !direct && to_ipipe && (m.ipipe.get(0x00) & 1u);
    const bool rsz_took = (direct || ipipe_took) && (m.rsz.get(0x20) & 1u);
    if (direct) {
        if (m.rsz.get(0x20) & 1u) {
            bool any = false;
            for (uint32_t ch : {kRszA, kRszB})
                if (m.rsz.get(ch) & 1u) any = resizer_channel(*direct, ch, writes) || any;
            rsz_done = any;
        }
    } else if (to_ipipe) {
        h3a(r, writes, ae, af);
        if (m.ipipe.get(0x00) & 1u) {
            Yuv yuv = ipipe(r);
            if (m.ipipe.get(0x39C) & 1u) {
                histogram(yuv.y, memwords);
                hist = true;
            }
            if (m.ipipe.get(0x400) & 1u) {
                rowcol(yuv.y, memwords);
                hist = true;
            }
            if (m.ipipe.get(0x380) & 1u) boxcar(r, writes);
            if (m.rsz.get(0x20) & 1u) {
                bool any = false;
                for (uint32_t ch : {kRszA, kRszB})
                    if (m.rsz.get(ch) & 1u) any = resizer_channel(yuv, ch, writes) || any;
                rsz_done = any;
            }
        }
    }
    ++frames;
    busy = true;
    // Board time: the frame passes the sensor interface, the IPIPE interface
    // and the IPIPE at kNsPerPixel a pixel; the statistics engines' and the
    // resizer's writes follow at 1 ns a byte or output pixel.
    // A paced pass has taken its frame as its read ends.
    uint64_t ns = paced ? std::max<uint64_t>(paced->read_ns - std::min(paced->read_ns, paced->elapsed_ns), 1)
                        : std::max<uint64_t>(pixels * kNsPerPixel, kNsPerPixel);
    uint64_t stat_bytes = 0, hist_bytes = 4 * memwords.size(), out_px = 0;
    for (const MemWrite& w : writes) {
        if (!strncmp(w.what, "H3A", 3)) stat_bytes += w.data.size();
        else if (!strncmp(w.what, "resizer", 7)) out_px += w.data.size();
    }
    if (ae) m.h3a.set(0x04, m.h3a.get(0x04) | (1u << 18));
    if (af) m.h3a.set(0x04, m.h3a.get(0x04) | (1u << 15));
    for (auto& [t, ev] : line_events) {
        int e = ev;
        m.top.after(std::min(t, ns), [this, e] { m.top.raise_event(e); });
    }
    bool if_part = if_on && (src == Src::IfToIpipe || src == Src::IfToIsif || to_ipipe);
    auto writes_of = [&writes](const char* prefix) {
        std::vector<MemWrite> v;
        for (MemWrite& w : writes)
            if (!strncmp(w.what, prefix, strlen(prefix))) {
                v.push_back(std::move(w));
                w.rows = 0;
            }
        return v;
    };
    std::vector<MemWrite> h3a_w = writes_of("H3A"), rsz_w = writes_of("resizer"), other_w;
    for (MemWrite& w : writes)
        if (w.rows) other_w.push_back(std::move(w));
    m.top.after(ns, [this, other_w = std::move(other_w), isif_on, if_part, ipipe_took] {
        for (const MemWrite& w : other_w) put(w);
        if (if_part && (m.ipipeif.get(0x04) & 1u)) m.ipipeif.clear_bits(0x00, 1u);
        if (ipipe_took && (m.ipipe.get(0x04) & 1u)) m.ipipe.clear_bits(0x00, 1u);
        if (isif_on) m.top.raise_event(kEvIsifFrame);
        if (if_part) m.top.raise_event(kEvIpipeifDone);
    });
    if (ae || af)
        m.top.after(ns + std::max<uint64_t>(stat_bytes, 1), [this, h3a_w = std::move(h3a_w)] {
            for (const MemWrite& w : h3a_w) put(w);
            m.h3a.set(0x04, m.h3a.get(0x04) & ~((1u << 18) | (1u << 15)));
            m.top.raise_event(kEvH3aDone);
        });
    if (hist)
        m.top.after(ns + std::max<uint64_t>(hist_bytes, 1), [this, memwords = std::move(memwords)] {
            for (auto& [a, v] : memwords) m.mem.set_word(a, v);
            m.top.raise_event(kEvHistogram);
        });
    uint64_t end = ns + std::max<uint64_t>(std::max(out_px, std::max(stat_bytes, hist_bytes)), 1) + 1;
    // Resizer planes into the circular buffer's frame range go to its unit
    // from the pass's start, window after window over the resizer's time;
    // the resizer is done, and the pipeline free, once every one is written.
    std::vector<MemWrite> cb_w;
    for (MemWrite& w : rsz_w)
        if (w.rows && w.addr >= Event10Model::kFrameBase && w.addr < Event10Model::kFrameEnd) {
            cb_w.push_back(std::move(w));
            w.rows = 0;
        }
    auto resizer_done = [this, rsz_done, rsz_took] {
        if (rsz_took) {
            if (m.rsz.get(0x24) & 1u) m.rsz.clear_bits(0x20, 1u);
            for (uint32_t ch : {kRszA, kRszB})
                if (m.rsz.get(ch + 0x04) & 1u) m.rsz.clear_bits(ch, 1u);
        }
        if (rsz_done) m.top.raise_event(kEvResizerDone);
    };
    // The pipeline takes the next frame once every part is done.
    // (a frame that comes to nothing leaves it free for the one after).
    auto pipeline_free = [this] { free_pipeline(); };
    if (cb_w.empty()) {
        m.top.after(ns + std::max<uint64_t>(out_px, 1), [this, rsz_w = std::move(rsz_w), resizer_done] {
            for (const MemWrite& w : rsz_w) put(w);
            resizer_done();
        });
        m.top.after(end, pipeline_free);
        return end;
    }
    // One count for the resizer's own time, one per circular-buffer plane.
    auto left = std::make_shared<size_t>(cb_w.size() + 1);
    auto one_done = [this, left, resizer_done, pipeline_free] {
        if (--*left) return;
        resizer_done();
        m.top.after(1, pipeline_free);
    };
    uint64_t rsz_ns = ns + std::max<uint64_t>(out_px, 1);
    for (MemWrite& w : cb_w) {
        std::vector<uint8_t> bytes(size_t(w.pitch) * (w.rows - 1) + w.row_bytes, 0);
        for (uint32_t r = 0; r < w.rows; ++r)
            memcpy(&bytes[size_t(r) * w.pitch], &w.data[size_t(r) * w.row_bytes], w.row_bytes);
        if (!cbuff.write_frame(w.addr, std::move(bytes), rsz_ns, one_done)) {
            char b[160];
            snprintf(b, sizeof b, "%s: 0x%08x outside every enabled circular-buffer context", w.what, w.addr);
            fault(b);
            one_done();
        }
    }
    m.top.after(rsz_ns, [this, rsz_w = std::move(rsz_w), one_done] {
        for (const MemWrite& w : rsz_w)
            if (w.rows) put(w);
        one_done();
    });
    return end;
}

// ---- sensor interface ---------------------------------------------------------

Raw Model::Impl::isif_crop(const Raw& in) {
    uint32_t x0 = bits(m.isif.get(0x18), 15, 0), n = bits(m.isif.get(0x1C), 15, 0) + 1;
    uint32_t y0 = bits(m.isif.get(0x20), 15, 0), l = bits(m.isif.get(0x28), 15, 0) + 1;
    if (x0 >= in.w || y0 >= in.h) {
        fault("sensor interface: crop starts outside the frame");
        return Raw();
    }
    n = std::min(n, in.w - x0);
    l = std::min(l, in.h - y0);
    Raw r(n, l);
    // The black clamp's DC offset (0xB0, signed 13 bits) is added to every
    // sample that leaves the sensor interface, whether the clamp itself is
    // on or not. It counts quarter codes of our 10-bit samples (the 12-bit
    // scale of the firmware's black levels: -256 takes off a black of 64).
    const int32_t dc = sext(m.isif.get(0xB0), 13);
    for (uint32_t y = 0; y < l; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            const int32_t v = int32_t(in.at(x0 + x, y0 + y));
            r.at(x, y) = dc ? clampv<uint16_t>((4 * v + dc + 2) >> 2, 0, 1023) : uint16_t(v);
        }
    return r;
}

// ---- H3A ---------------------------------------------------------------------------

void Model::Impl::h3a(const Raw& r, std::vector<MemWrite>& out, bool& ae, bool& af) {
    RegisterModel& h = m.h3a;
    uint32_t pcr = h.get(0x04);
    // Bit 17: both engines take the frame at half its width, each sample
    // the mean of two neighbouring samples of its colour across (the cells
    // 2c and 2c + 1 make cell c), rounded; the firmware sets it for frames
    // wider than 3008 pixels and places its windows on the halved frame.
    const bool half = (pcr >> 17) & 1u;
    auto px = [&](uint32_t x, uint32_t y) -> uint32_t {
        if (y >= r.h) return 0;
        if (!half) return x < r.w ? r.at(x, y) : 0;
        const uint32_t a = 4 * (x >> 1) + (x & 1u), b = a + 2;
        if (a >= r.w) return 0;
        return b < r.w ? (r.at(a, y) + r.at(b, y) + 1) >> 1 : r.at(a, y);
    };
    if (pcr & (1u << 16)) {
        ae = true;
        uint32_t win = h.get(0x4C), st = h.get(0x50), blk = h.get(0x54), sub = h.get(0x58);
        // Bits 12:7 hold the columns less one, bits 6:0 the rows less one
        // (a full-resolution grid has 128 rows).
        uint32_t vt = bits(win, 6, 0) + 1, hz = bits(win, 12, 7) + 1;
        uint32_t ww = (bits(win, 20, 13) + 1) * 2, wh = (bits(win, 30, 24) + 1) * 2;
        uint32_t hs = bits(st, 11, 0), vs = bits(st, 27, 16);
        uint32_t hinc = (bits(sub, 3, 0) + 1) * 2, vinc = (bits(sub, 11, 8) + 1) * 2;
        uint32_t bl_y = bits(blk, 27, 16), bl_h = bits(blk, 6, 0);
        uint32_t limit = bits(pcr, 31, 22);
        struct Win {
            uint32_t s[4] = {0, 0, 0, 0};
            uint32_t n = 0;
        };
        auto window = [&](uint32_t x0, uint32_t y0, uint32_t wdt, uint32_t hgt) {
            Win w;
            auto cells = [&](auto&& at) {
                for (uint32_t dy = 0; dy < hgt; dy += vinc)
                    for (uint32_t dx = 0; dx < wdt; dx += hinc) {
                        const uint32_t x = x0 + dx, y = y0 + dy;
                        const uint32_t p[4] = {at(x, y), at(x + 1, y), at(x, y + 1), at(x + 1, y + 1)};
                        // Every cell adds to the sums; the count holds the
                        // unsaturated ones (all four pixels at or below the limit).
                        for (int k = 0; k < 4; ++k) w.s[k] += p[k];
                        if (p[0] <= limit && p[1] <= limit && p[2] <= limit && p[3] <= limit) ++w.n;
                    }
            };
            // Every cell inside the frame: its pixels read directly.
            if (!half && uint64_t(x0) + wdt < r.w && uint64_t(y0) + hgt < r.h)
                cells([&](uint32_t x, uint32_t y) -> uint32_t { return r.p[size_t(y) * r.w + x]; });
            else
                cells(px);
            return w;
        };
        std::vector<uint8_t> buf;
        std::vector<uint32_t> pend;  // counts of the current group of eight
        auto flush = [&](size_t nwords) {
            for (size_t k = 0; k < nwords; ++k) {
                uint32_t lo = 2 * k < pend.size() ? std::min<uint32_t>(pend[2 * k], 0xFFFF) : 0;
                uint32_t hi = 2 * k + 1 < pend.size() ? std::min<uint32_t>(pend[2 * k + 1], 0xFFFF) : 0;
                size_t o = buf.size();
                buf.resize(o + 4);
                put32(buf, o, lo | (hi << 16));
            }
            pend.clear();
        };
        for (uint32_t row = 0; row <= vt; ++row) {
            size_t row_start = buf.size();
            for (uint32_t c = 0; c < hz; ++c) {
                Win w = row == 0 ? window(hs + c * ww, bl_y, ww, bl_h) : window(hs + c * ww, vs + (row - 1) * wh, ww, wh);
                // Eight 16-bit accumulators: the four positions' sums, each
                // held at 65535, then four that this engine leaves 0.
                size_t o = buf.size();
                buf.resize(o + 16, 0);
                for (int k = 0; k < 2; ++k)
                    put32(buf, o + 4 * k, std::min<uint32_t>(w.s[2 * k], 0xFFFF) |
                                              (std::min<uint32_t>(w.s[2 * k + 1], 0xFFFF) << 16));
                pend.push_back(w.n);
                if (pend.size() == 8) flush(4);
            }
            if ((buf.size() - row_start) % 32) buf.resize(buf.size() + 16, 0);
        }
        if (!pend.empty()) flush((pend.size() + 1) / 2);
        out.push_back(linear(h.get(0x5C), std::move(buf), "H3A AE/AWB buffer"));
    }
    if (pcr & 1u) {
        af = true;
        uint32_t pax = h.get(0x08), cnt = h.get(0x0C), st = h.get(0x10);
        uint32_t pw = (bits(pax, 22, 16) + 1) * 2, ph = (bits(pax, 7, 0) + 1) * 2;
        uint32_t vc = bits(cnt, 6, 0) + 1, hc = bits(cnt, 12, 7) + 1;
        uint32_t linc = (bits(cnt, 16, 13) + 1) * 2;
        uint32_t hs = bits(st, 27, 16), vs = bits(st, 11, 0);
        uint32_t iir_start = h.get(0x14);
        uint32_t thr = h.get(0x78);
        uint32_t t1 = thr & 0xFFFF, t2 = thr >> 16;
        uint32_t rgb = bits(pcr, 13, 11);
        bool green_tl = rgb == 0 || rgb == 2;
        uint32_t row_bytes = (hc * 48 + 31) / 32 * 32;
        std::vector<uint8_t> buf(size_t(row_bytes) * vc, 0);
        for (uint32_t j = 0; j < vc; ++j)
            for (uint32_t i = 0; i < hc; ++i) {
                uint32_t x0 = hs + i * pw, y0 = vs + j * ph;
                uint64_t g = 0, f1 = 0, f2 = 0;
                for (uint32_t dy = 0; dy < ph; dy += linc) {
                    const uint32_t y = y0 + dy;
                    auto paxel_line = [&](auto&& at) {
                        for (uint32_t dx = 0; dx < pw; ++dx) {
                            const uint32_t x = x0 + dx;
                            const int32_t v = int32_t(at(x));
                            if ((((x ^ y) & 1u) != 0) != green_tl) g += uint32_t(v);
                            if (dx >= 2 && x - 2 >= iir_start) {
                                const uint32_t d = uint32_t(std::abs(v - int32_t(at(x - 2))));
                                if (d > t1) f1 += d;
                            }
                            if (dx >= 4 && x - 4 >= iir_start) {
                                const uint32_t d = uint32_t(std::abs(v - int32_t(at(x - 4))));
                                if (d > t2) f2 += d;
                            }
                        }
                    };
                    if (!half && y < r.h && uint64_t(x0) + pw <= r.w) {
                        // The paxel's line inside the frame: read directly.
                        const uint16_t* line = &r.p[size_t(y) * r.w];
                        paxel_line([line](uint32_t x) -> uint32_t { return line[x]; });
                    } else {
                        paxel_line([&](uint32_t x) { return px(x, y); });
                    }
                }
                size_t o = size_t(j) * row_bytes + size_t(i) * 48;
                put32(buf, o, uint32_t(g));
                put32(buf, o + 4, uint32_t(f1));
                put32(buf, o + 8, uint32_t(f2));
            }
        out.push_back(linear(h.get(0x18), std::move(buf), "H3A AF buffer"));
    }
}

// ---- IPIPE --------------------------------------------------------------------------

Model::Impl::Yuv Model::Impl::ipipe(const Raw& r) {
    RegisterModel& p = m.ipipe;
    uint32_t x0 = bits(p.get(0x18), 15, 0), w = bits(p.get(0x1C), 12, 0) + 1;
    uint32_t y0 = bits(p.get(0x10), 15, 0), h = bits(p.get(0x14), 12, 0) + 1;
    // No more than what arrives (and the set-ups' margins) is processed.
    w = std::min(w, r.w + 32);
    h = std::min(h, r.h + 32);
    uint32_t pat = p.get(0x0C);
    int colour[4];  // by position (y & 1) * 2 + (x & 1): 0 R, 1 G, 2 B
    for (int k = 0; k < 4; ++k) {
        uint32_t c = (pat >> (2 * k)) & 3u;
        colour[k] = c == 0 ? 0 : c == 3 ? 2 : 1;
    }
    int32_t off[4], gain[4];
    for (uint32_t c = 0; c < 4; ++c) {
        off[c] = sext(p.get(0x1D0 + 4 * c), 12);
        gain[c] = int32_t(bits(p.get(0x1E0 + 4 * c), 12, 0));
    }
    // White balance per position, in the source window (reflected at the
    // frame's edges by whole cells).
    Raw wb(w, h);
    // The source column of each output column, worked out once; a line's
    // two positions take their offset and gain from the pattern.
    std::vector<int32_t> sxs(w);
    for (uint32_t x = 0; x < w; ++x) sxs[x] = refl2(int32_t(x0 + x), int32_t(r.w));
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t code0 = (pat >> (2 * ((y & 1u) << 1))) & 3u, code1 = (pat >> (2 * (((y & 1u) << 1) | 1u))) & 3u;
        const int32_t offs[2] = {off[code0], off[code1]}, gains[2] = {gain[code0], gain[code1]};
        const uint16_t* src = r.w ? &r.p[size_t(refl2(int32_t(y0 + y), int32_t(r.h))) * r.w] : nullptr;
        uint16_t* dst = &wb.p[size_t(y) * w];
        // A sample is at most 65535, the offset 12 bits and the gain 13:
        // the product fits 32 bits.
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t v = (int32_t(src ? src[sxs[x]] : 0) + offs[x & 1u]) * gains[x & 1u];
            const int32_t q = (v + 256) >> 9;
            dst[x] = uint16_t(q < 0 ? 0 : q > 1023 ? 1023 : q);
        }
    }
    int32_t m1[9], o1[3], m2[9], o2[3], my[9], oy[3];
    for (int k = 0; k < 9; ++k) {
        m1[k] = sext(p.get(0x22C + 4 * k), 12);
        m2[k] = sext(p.get(0x260 + 4 * k), 12);
        my[k] = sext(p.get(0x298 + 4 * k), 12);
    }
    for (int k = 0; k < 3; ++k) {
        o1[k] = sext(p.get(0x250 + 4 * k), 13);
        o2[k] = sext(p.get(0x284 + 4 * k), 13);
        oy[k] = sext(p.get(0x2BC + 4 * k), 11);
    }
    uint32_t gam = p.get(0x25C);
    uint32_t entries = bits(gam, 6, 5) < 4 ? (64u << bits(gam, 6, 5)) : 0;
    const uint32_t gtab[3] = {0x5001A800, 0x5001B800, 0x5001B000};
    auto gamma_of = [&](int ch, int32_t v) -> int32_t {
        if ((gam >> ch) & 1u || !entries) return v;
        uint32_t step = 1024 / entries;
        uint32_t i = uint32_t(v) / step;
        uint32_t e = m.mem.word(gtab[ch] + 4 * i);
        int32_t o = int32_t((e >> 10) & 0x3FF), s = int32_t(e & 0x3FF);
        return std::clamp<int32_t>(o + (s * int32_t(uint32_t(v) - i * step) + int32_t(step / 2)) / int32_t(step), 0,
                                   1023);
    };
    // The tables of the three channels over the codes 0-1023, filled as
    // codes are met (the tables do not change during a pass).
    std::vector<int16_t> gammaLut;
    auto gamma = [&](int ch, int32_t v) -> int32_t {
        if (uint32_t(v) > 1023u) return gamma_of(ch, v);
        if (gammaLut.empty()) gammaLut.assign(3 * 1024, -1);
        int16_t& g = gammaLut[size_t(ch) * 1024 + uint32_t(v)];
        if (g < 0) g = int16_t(gamma_of(ch, v));
        return g;
    };
    Yuv out;
    out.y = Plane8(w, h);
    // A line's chroma at full width; each line goes into the 4:2:2
    // planes (each sample the mean of a pair) as soon as it is made.
    std::vector<uint8_t> u(w), vv(w);
    const uint32_t cw = (w + 1) / 2;
    out.cb = Plane8(cw, h);
    out.cr = Plane8(cw, h);
    // Bilinear demosaic: a pixel keeps its own colour and takes each other
    // colour as the mean of that colour's pixels among its eight neighbours.
    struct Taps3 {
        int n[3];
        int32_t off[3][8];
        int dx[3][8], dy[3][8];
    } taps[4];
    for (int par = 0; par < 4; ++par) {
        Taps3& t = taps[par];
        int own = colour[par];
        for (int c = 0; c < 3; ++c) t.n[c] = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int q = (((par >> 1) + dy) & 1) * 2 + (((par & 1) + dx) & 1);
                int c = colour[q];
                if (c == own && (dx || dy)) continue;
                if (c != own && !dx && !dy) continue;
                t.dx[c][t.n[c]] = dx;
                t.dy[c][t.n[c]] = dy;
                t.off[c][t.n[c]++] = dy * int32_t(w) + dx;
            }
    }
    bool ident1 = true, ident2 = true;
    for (int k = 0; k < 9; ++k) {
        ident1 = ident1 && m1[k] == ((k % 4 == 0) ? 256 : 0);
        ident2 = ident2 && m2[k] == ((k % 4 == 0) ? 256 : 0);
    }
    ident1 = ident1 && !o1[0] && !o1[1] && !o1[2];
    ident2 = ident2 && !o2[0] && !o2[1] && !o2[2];
    bool no_gamma = (gam & 7u) == 7u || !entries;
    // The colour path (the two matrices, the gamma tables, the conversion
    // to YUV) is a function of a pixel's three 10-bit colours and of the
    // settings: its results are kept by colours, from pass to pass while
    // the settings and the gamma tables stay the same. A slot holds the
    // colours (bit 30 marks it used, so an empty slot matches none) and,
    // above them, Y, Cb and Cr.
    {
        std::vector<int32_t> settings(m1, m1 + 9);
        settings.insert(settings.end(), o1, o1 + 3);
        settings.insert(settings.end(), m2, m2 + 9);
        settings.insert(settings.end(), o2, o2 + 3);
        settings.insert(settings.end(), my, my + 9);
        settings.insert(settings.end(), oy, oy + 3);
        settings.push_back(int32_t(gam));
        settings.push_back(int32_t(entries));
        if (!no_gamma)
            for (int ch = 0; ch < 3; ++ch)
                for (int32_t v = 0; v < 1024; ++v) settings.push_back(gamma(ch, v));
        ColourCache& cc = colours;
        if (cc.slots.empty() || settings != cc.settings) {
            cc.settings = std::move(settings);
            cc.slots.assign(size_t(1) << 16, 0);
        }
    }
    uint64_t* slots = colours.slots.data();
    // The slot of a pixel's colours, or null for colours above 10 bits.
    auto slot_of = [slots](const int32_t* rgb, uint32_t& key) -> uint64_t* {
        if (uint32_t(rgb[0] | rgb[1] | rgb[2]) > 1023u) return nullptr;
        key = 1u << 30 | uint32_t(rgb[0]) << 20 | uint32_t(rgb[1]) << 10 | uint32_t(rgb[2]);
        return &slots[(key * 2654435761u) >> 16];
    };
    // A pixel's three colours: the mean of each colour's taps.
    auto mean_of = [](int n, int32_t sum) { return n == 2 ? (sum + 1) >> 1 : n == 4 ? (sum + 2) >> 2 : sum; };
    auto demosaic_edge = [&](uint32_t x, uint32_t y, int32_t* rgb) {
        const Taps3& t = taps[((y & 1u) << 1) | (x & 1u)];
        for (int c = 0; c < 3; ++c) {
            int32_t sum = 0;
            for (int k = 0; k < t.n[c]; ++k)
                sum += wb.at(uint32_t(refl2(int32_t(x) + t.dx[c][k], int32_t(w))),
                             uint32_t(refl2(int32_t(y) + t.dy[c][k], int32_t(h))));
            rgb[c] = mean_of(t.n[c], sum);
        }
    };
    // The colours of a line, three values a pixel: inside the frame each
    // position's taps are summed over the whole line at once.
    std::vector<int32_t> line(size_t(3) * w);
    for (uint32_t y = 0; y < h; ++y) {
        const bool yedge = y == 0 || y + 1 >= h;
        if (yedge || w < 3) {
            for (uint32_t x = 0; x < w; ++x) demosaic_edge(x, y, &line[size_t(3) * x]);
        } else {
            demosaic_edge(0, y, &line[0]);
            demosaic_edge(w - 1, y, &line[size_t(3) * (w - 1)]);
            const uint16_t* row = &wb.p[size_t(y) * w];
            for (uint32_t px = 0; px < 2; ++px) {
                const Taps3& t = taps[((y & 1u) << 1) | px];
                const int32_t x0 = px ? 1 : 2, xe = int32_t(w) - 1;
                for (int c = 0; c < 3; ++c) {
                    const int32_t* o = t.off[c];
                    int32_t* dst = &line[size_t(c)];
                    switch (t.n[c]) {
                    case 1:
                        for (int32_t x = x0; x < xe; x += 2) dst[3 * x] = row[x + o[0]];
                        break;
                    case 2:
                        for (int32_t x = x0; x < xe; x += 2) dst[3 * x] = (row[x + o[0]] + row[x + o[1]] + 1) >> 1;
                        break;
                    case 4:
                        for (int32_t x = x0; x < xe; x += 2)
                            dst[3 * x] = (row[x + o[0]] + row[x + o[1]] + row[x + o[2]] + row[x + o[3]] + 2) >> 2;
                        break;
                    default:
                        for (int32_t x = x0; x < xe; x += 2) {
                            int32_t sum = 0;
                            for (int k = 0; k < t.n[c]; ++k) sum += row[x + o[k]];
                            dst[3 * x] = mean_of(t.n[c], sum);
                        }
                    }
                }
            }
        }
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t* rgb = &line[size_t(3) * x];
            uint32_t key = 0;
            uint64_t* slot = slot_of(rgb, key);
            if (slot && uint32_t(*slot) == key) {
                const uint32_t known = uint32_t(*slot >> 32);  // Y, Cb, Cr in bits 0-23
                out.y.p[size_t(y) * w + x] = uint8_t(known);
                u[x] = uint8_t(known >> 8);
                vv[x] = uint8_t(known >> 16);
                continue;
            }
            int32_t a[3], b[3];
            if (ident1) {
                a[0] = rgb[0], a[1] = rgb[1], a[2] = rgb[2];
            } else {
                for (int k = 0; k < 3; ++k)
                    a[k] = std::clamp<int32_t>(((m1[3 * k] * rgb[0] + m1[3 * k + 1] * rgb[1] + m1[3 * k + 2] * rgb[2] + 128) >> 8) + o1[k], 0, 1023);
            }
            if (!no_gamma)
                for (int k = 0; k < 3; ++k) a[k] = gamma(k, a[k]);
            if (ident2) {
                b[0] = a[0], b[1] = a[1], b[2] = a[2];
            } else {
                for (int k = 0; k < 3; ++k)
                    b[k] = std::clamp<int32_t>(((m2[3 * k] * a[0] + m2[3 * k + 1] * a[1] + m2[3 * k + 2] * a[2] + 128) >> 8) + o2[k], 0, 1023);
            }
            int32_t yuv[3];
            for (int k = 0; k < 3; ++k)
                yuv[k] = std::clamp<int32_t>(((my[3 * k] * b[0] + my[3 * k + 1] * b[1] + my[3 * k + 2] * b[2] + 512) >> 10) + oy[k], 0, 255);
            out.y.p[size_t(y) * w + x] = uint8_t(yuv[0]);
            u[x] = uint8_t(yuv[1]);
            vv[x] = uint8_t(yuv[2]);
            if (slot) *slot = uint64_t(uint32_t(yuv[0]) | uint32_t(yuv[1]) << 8 | uint32_t(yuv[2]) << 16) << 32 | key;
        }
        uint8_t* cb = &out.cb.p[size_t(y) * cw];
        uint8_t* cr = &out.cr.p[size_t(y) * cw];
        for (uint32_t x = 0; x < cw; ++x) {
            const uint32_t x1 = std::min(2 * x + 1, w - 1);
            cb[x] = uint8_t((u[2 * x] + u[x1] + 1) / 2);
            cr[x] = uint8_t((vv[2 * x] + vv[x1] + 1) / 2);
        }
    }
    return out;
}

void Model::Impl::histogram(const Plane8& y, std::vector<std::pair<uint32_t, uint32_t>>& words) {
    RegisterModel& p = m.ipipe;
    uint32_t c = bits(p.get(0x3A8), 13, 12);
    uint32_t regions = bits(p.get(0x3A8), 3, 0);
    uint32_t nb = 32u << c;
    uint32_t pair = (p.get(0x3EC) & 1u) ? 0x50013000 : 0x50012000;
    for (uint32_t r = 0; r < 4; ++r) {
        if (!((regions >> r) & 1u)) continue;
        uint32_t base = 0x3AC + 16 * r;
        uint32_t hs = bits(p.get(base), 12, 0), he = bits(p.get(base + 4), 12, 0);
        uint32_t vs = bits(p.get(base + 8), 12, 0), ve = bits(p.get(base + 12), 12, 0);
        std::vector<uint32_t> bins(nb, 0);
        for (uint32_t yy = vs; yy <= ve && yy < y.h; ++yy)
            for (uint32_t xx = hs; xx <= he && xx < y.w; ++xx) ++bins[y.at(xx, yy) >> (3 - c)];
        // Region r lands where the read-back of region r, bank r looks.
        uint32_t mem = pair + ((r >= 2) ? 0x800 : 0);
        uint32_t idx = ((((r & 1u) << 5) | (r << 6)) << c) & 0x1FF;
        for (uint32_t b = 0; b < nb; ++b) words.push_back({mem + 4 * ((idx + b) & 0x1FF), bins[b]});
    }
}

void Model::Impl::rowcol(const Plane8& y, std::vector<std::pair<uint32_t, uint32_t>>& words) {
    RegisterModel& p = m.ipipe;
    // Group at `g`: vector count, shift, vertical start, vertical count,
    // vertical skip, horizontal start, horizontal count, horizontal skip.
    // Row sums: vector k is the band of horizontal-count sampled pixels
    // from sampled pixel k x horizontal count; entry i of it sums line i of
    // the sampled lines over that band. Column sums the same with lines and
    // pixels exchanged. The vectors lie one after another.
    for (int rows = 1; rows >= 0; --rows) {
        uint32_t g = rows ? 0x40C : 0x42C;
        uint32_t vec = bits(p.get(g), 1, 0) + 1, sh = bits(p.get(g + 4), 2, 0);
        uint32_t vs = bits(p.get(g + 8), 12, 0), vcnt = bits(p.get(g + 0xC), 12, 0) + 1;
        uint32_t vskip = bits(p.get(g + 0x10), 4, 0) + 1;
        uint32_t hs = bits(p.get(g + 0x14), 12, 0), hcnt = bits(p.get(g + 0x18), 12, 0) + 1;
        uint32_t hskip = bits(p.get(g + 0x1C), 4, 0) + 1;
        uint32_t entries = rows ? vcnt : hcnt, inner = rows ? hcnt : vcnt;
        std::vector<uint16_t> sums(size_t(entries) * vec, 0);
        for (uint32_t k = 0; k < vec; ++k)
            for (uint32_t o = 0; o < entries; ++o) {
                uint64_t s = 0;
                for (uint32_t i = 0; i < inner; ++i) {
                    uint32_t xx = rows ? hs + (k * inner + i) * hskip : hs + o * hskip;
                    uint32_t yy = rows ? vs + o * vskip : vs + (k * inner + i) * vskip;
                    if (xx < y.w && yy < y.h) s += y.at(xx, yy);
                }
                sums[size_t(k) * entries + o] = uint16_t(std::min<uint64_t>(s >> sh, 0xFFFF));
            }
        uint32_t base = rows ? kRowSumBase : kColSumBase;
        for (size_t i = 0; i < sums.size(); i += 2) {
            uint32_t v = sums[i] | (i + 1 < sums.size() ? uint32_t(sums[i + 1]) << 16 : 0u);
            if (base + 2 * i < base + 0x2000) words.push_back({base + uint32_t(2 * i), v});
        }
    }
}

void Model::Impl::boxcar(const Raw& r, std::vector<MemWrite>& out) {
    RegisterModel& p = m.ipipe;
    uint32_t cell = (p.get(0x388) & 1u) ? 16 : 8;
    uint32_t sh = bits(p.get(0x38C), 2, 0);
    uint32_t addr = (bits(p.get(0x390), 15, 0) << 16) | (p.get(0x394) & 0xFFE0);
    uint32_t x0 = bits(p.get(0x18), 15, 0), w = bits(p.get(0x1C), 12, 0) + 1;
    uint32_t y0 = bits(p.get(0x10), 15, 0), h = bits(p.get(0x14), 12, 0) + 1;
    uint32_t cw = w / cell, ch = h / cell;
    MemWrite mw;
    mw.addr = addr;
    mw.rows = ch;
    mw.row_bytes = mw.pitch = cw * 8;
    mw.data.resize(size_t(cw) * ch * 8);
    for (uint32_t j = 0; j < ch; ++j)
        for (uint32_t i = 0; i < cw; ++i) {
            uint32_t s[4] = {0, 0, 0, 0};
            for (uint32_t dy = 0; dy < cell; ++dy)
                for (uint32_t dx = 0; dx < cell; ++dx) {
                    uint32_t x = x0 + i * cell + dx, y = y0 + j * cell + dy;
                    if (x < r.w && y < r.h) s[((dy & 1u) << 1) | (dx & 1u)] += r.at(x, y);
                }
            for (int k = 0; k < 4; ++k)
                put16(mw.data, (size_t(j) * cw + i) * 8 + 2 * k, std::min<uint32_t>(s[k] >> sh, 0xFFFF));
        }
    mw.what = "boxcar output";
    out.push_back(std::move(mw));
}

// ---- resizer -------------------------------------------------------------------------

bool Model::Impl::resizer_channel(const Yuv& yuv, uint32_t ch, std::vector<MemWrite>& out) {
    RegisterModel& z = m.rsz;
    uint32_t x0 = bits(z.get(0x38), 15, 0), iw = bits(z.get(0x3C), 12, 0) + 1;
    uint32_t y0 = bits(z.get(0x30), 15, 0), ih = bits(z.get(0x34), 12, 0) + 1;
    (void)iw;
    (void)ih;
    uint32_t mode = bits(z.get(ch + 0x08), 1, 0);
    uint32_t oh = bits(z.get(ch + 0x14), 12, 0) + 1;
    uint32_t ow = (z.get(ch + 0x18) & 0x1FFE) + 2;
    uint32_t rv = bits(z.get(ch + 0x24), 13, 0), rh = bits(z.get(ch + 0x38), 13, 0);
    if (z.get(ch + 0x44) & 1u) {
        uint32_t pre = z.get(ch + 0x48);
        rh <<= bits(pre, 2, 0) + 1;
        rv <<= bits(pre, 5, 3) + 1;
    }
    if (!rh || !rv) {
        fault("resizer: ratio 0");
        return false;
    }
    uint8_t ylo = uint8_t(z.get(0x60)), yhi = uint8_t(z.get(0x64)), clo = uint8_t(z.get(0x68)), chi = uint8_t(z.get(0x6C));
    auto plane_addr = [&](uint32_t hi_off) { return (bits(z.get(ch + hi_off), 15, 0) << 16) | bits(z.get(ch + hi_off + 4), 15, 0); };
    uint32_t yaddr = plane_addr(0x58), ypitch = bits(z.get(ch + 0x68), 15, 0);
    uint32_t caddr = plane_addr(0x74), cpitch = bits(z.get(ch + 0x84), 15, 0);
    auto clampc = [&](Plane8& c) {
        for (uint8_t& v : c.p) v = std::clamp(v, clo, chi);
    };
    uint32_t cw = (ow + 1) / 2;
    if (yuv.part != Yuv::Part::Both) {
        // One plane of a 4:2:0 frame: the channel writes that plane of its
        // NV12 output, when its mode has it (bit 0 the luma, bit 1 the
        // chroma); the other plane is left as it is. The chroma plane's
        // lines are resized at twice the vertical ratio, as the chroma of
        // any NV12 output (the window's lines are the plane's).
        const bool luma = yuv.part == Yuv::Part::Luma;
        if (!(mode & (luma ? 1u : 2u)) || (z.get(ch + 0x4C) & 1u)) {
            fault(std::string("resizer: a 4:2:0 ") + (luma ? "luma" : "chroma") + " plane into a channel without that plane");
            return false;
        }
        if (luma) {
            Plane8 Y = resample(yuv.y, x0, y0, rh, rv, ow, oh);
            for (uint8_t& v : Y.p) v = std::clamp(v, ylo, yhi);
            if (ypitch < ow) {
                fault("resizer: line pitch below the line's bytes");
                return false;
            }
            out.push_back(MemWrite{yaddr, ow, oh, ypitch, std::move(Y.p), "resizer luma plane"});
            return true;
        }
        const uint32_t crows = (oh + 1) / 2;
        Plane8 U = resample(yuv.cb, x0 / 2, y0, rh, rv * 2, cw, crows);
        Plane8 V = resample(yuv.cr, x0 / 2, y0, rh, rv * 2, cw, crows);
        clampc(U);
        clampc(V);
        if (cpitch < cw * 2) {
            fault("resizer: line pitch below the line's bytes");
            return false;
        }
        MemWrite wc{caddr, cw * 2, crows, cpitch, {}, "resizer chroma plane"};
        wc.data.resize(size_t(wc.row_bytes) * wc.rows);
        for (uint32_t j = 0; j < crows; ++j)
            for (uint32_t i = 0; i < cw; ++i) {
                wc.data[size_t(j) * wc.row_bytes + 2 * i] = U.at(i, j);
                wc.data[size_t(j) * wc.row_bytes + 2 * i + 1] = V.at(i, j);
            }
        out.push_back(std::move(wc));
        return true;
    }
    Plane8 Y = resample(yuv.y, x0, y0, rh, rv, ow, oh);
    for (uint8_t& v : Y.p) v = std::clamp(v, ylo, yhi);
    bool packed = z.get(ch + 0x4C) & 1u;
    if (mode == 1 || mode == 3) {
        Plane8 U = resample(yuv.cb, x0 / 2, y0, rh, rv * 2, cw, (oh + 1) / 2);
        Plane8 V = resample(yuv.cr, x0 / 2, y0, rh, rv * 2, cw, (oh + 1) / 2);
        clampc(U);
        clampc(V);
        MemWrite wy{yaddr, ow, oh, ypitch, std::move(Y.p), "resizer luma plane"};
        MemWrite wc{caddr, cw * 2, (oh + 1) / 2, cpitch, {}, "resizer chroma plane"};
        wc.data.resize(size_t(wc.row_bytes) * wc.rows);
        for (uint32_t j = 0; j < wc.rows; ++j)
            for (uint32_t i = 0; i < cw; ++i) {
                wc.data[size_t(j) * wc.row_bytes + 2 * i] = U.at(i, j);
                wc.data[size_t(j) * wc.row_bytes + 2 * i + 1] = V.at(i, j);
            }
        if (ypitch < ow || cpitch < cw * 2) {
            fault("resizer: line pitch below the line's bytes");
            return false;
        }
        out.push_back(std::move(wy));
        out.push_back(std::move(wc));
        return true;
    }
    Plane8 U = resample(yuv.cb, x0 / 2, y0, rh, rv, cw, oh);
    Plane8 V = resample(yuv.cr, x0 / 2, y0, rh, rv, cw, oh);
    clampc(U);
    clampc(V);
    MemWrite w;
    w.addr = yaddr;
    w.pitch = ypitch;
    w.rows = oh;
    w.what = "resizer packed output";
    if (!packed) {
        w.row_bytes = cw * 4;
        w.data.resize(size_t(w.row_bytes) * oh);
        for (uint32_t j = 0; j < oh; ++j)
            for (uint32_t i = 0; i < cw; ++i) {
                uint8_t* d = &w.data[size_t(j) * w.row_bytes + 4 * i];
                d[0] = U.at(i, j);
                d[1] = Y.at(std::min(2 * i, ow - 1), j);
                d[2] = V.at(i, j);
                d[3] = Y.at(std::min(2 * i + 1, ow - 1), j);
            }
    } else {
        bool rgb565 = z.get(ch + 0x50) & 1u;
        uint8_t alpha = uint8_t(z.get(ch + 0x54));
        w.row_bytes = ow * (rgb565 ? 2 : 4);
        w.data.resize(size_t(w.row_bytes) * oh);
        for (uint32_t j = 0; j < oh; ++j)
            for (uint32_t i = 0; i < ow; ++i) {
                int32_t yv = Y.at(i, j), cb = U.at(i / 2, j) - 128, cr = V.at(i / 2, j) - 128;
                int32_t R = std::clamp(yv + ((359 * cr + 128) >> 8), 0, 255);
                int32_t G = std::clamp(yv - ((88 * cb + 183 * cr + 128) >> 8), 0, 255);
                int32_t B = std::clamp(yv + ((454 * cb + 128) >> 8), 0, 255);
                size_t o = size_t(j) * w.row_bytes;
                if (rgb565) {
                    put16(w.data, o + 2 * i, uint32_t(((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3)));
                } else {
                    put32(w.data, o + 4 * i, (uint32_t(alpha) << 24) | (uint32_t(R) << 16) | (uint32_t(G) << 8) | uint32_t(B));
                }
            }
    }
    if (ypitch < w.row_bytes) {
        fault("resizer: line pitch below the line's bytes");
        return false;
    }
    out.push_back(std::move(w));
    return true;
}

}  // namespace isp
}  // namespace sim
