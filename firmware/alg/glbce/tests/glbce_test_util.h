// Shared pieces of the enhancement's tests: a board task with the traces on,
// an object with its two work memories, and the monotone curve worked out
// again from its integer steps.
#pragma once
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "VK_glbce.h"
#include "board/board.h"
#include "fw_test.h"
#include "simcop/dma_spans.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace glbcetest {

struct Run {
    bool ok = false;
    std::string console;
    std::vector<std::string> faults, errors, skipped;  // of the coprocessor model
    std::vector<sim::simcop::DmaSpan> spans;
    size_t count(const std::string& s) const {
        size_t n = 0;
        for (size_t p = console.find(s); p != std::string::npos; p = console.find(s, p + 1)) ++n;
        return n;
    }
};

inline Run on_board(const std::function<void()>& fn, bool heap = false) {
    fwtest::Board b;
    if (heap) b.translate();
    Run r;
    r.ok = b.run([&] {
        VKMM_OSAL_SetTraceGroup(0x100);
        VKMM_OSAL_TraceSetHostLevel(4);
        fn();
    });
    r.console = b.console();
    if (!r.ok) r.console += "\n[halted: " + b.status().reason + "]";
    if (auto* m = b.board().simcop()) {
        r.faults = m->faults(), r.errors = m->errors(), r.skipped = m->imx_skipped(), r.spans = sim::simcop::dma_spans(*m);
    }
    return r;
}

// An object opened as the provider opens it (no gain-limit points unless given).
struct Obj {
    GLBCE_Obj o{};
    std::vector<uint8_t> persistent, scratch;
    Obj(int16_t h, int16_t w, int16_t bits, int16_t box, uint32_t scratchBytes = GLBCE_SCRATCH_SIZE + 4)
        : persistent(GLBCE_PERSISTENT_SIZE + 4), scratch(scratchBytes) {
        o.cHeight = h, o.cWidth = w, o.cBitDepth = bits, o.cBoxcarFactor = box;
        o.persistent = persistent.data(), o.persistentSize = uint32_t(persistent.size());
        o.scratch = scratch.data(), o.scratchSize = uint32_t(scratch.size());
    }
    void open() {
        GLBCE_setDimensions(&o);
        GLBCE_init(&o);
    }
};

// The curve of n points (X strictly increasing), from the steps: Y made
// strictly increasing, secant and mean tangents, the 3-norm limit with an
// integer square root, and the Hermite form with Q8 weights.
inline std::vector<int> curve_ref(std::vector<int> X, std::vector<int> Y, bool exactT = false) {
    const int n = int(X.size());
    for (int i = 0; i + 1 < n; ++i)
        if (Y[i + 1] <= Y[i]) Y[i + 1] = Y[i] >= 255 ? 255 : Y[i] + 1;
    for (int i = n - 1; i > 0; --i)
        if (Y[i] <= Y[i - 1]) Y[i - 1] = Y[i] - 1;
    std::vector<long long> d(n - 1), m(n);
    for (int i = 0; i + 1 < n; ++i) d[i] = (Y[i + 1] - Y[i]) * 256LL / (X[i + 1] - X[i]);
    m[0] = d[0], m[n - 1] = d[n - 2];
    for (int i = 1; i + 1 < n; ++i) m[i] = (d[i - 1] + d[i]) >> 1;
    for (int i = 0; i + 1 < n; ++i) {
        if (!d[i]) continue;
        const long long a = m[i] * 256 / d[i], b = m[i + 1] * 256 / d[i], s2 = a * a + b * b;
        if (s2 <= 0x90000) continue;
        long long s = s2 >> 8, change = 2560;
        for (int k = 0; k < 19 && change >= 9; ++k) {
            const long long nx = (s + s2 / s) / 2;
            change = nx > s ? nx - s : s - nx;
            s = nx;
        }
        m[i] = a * d[i] * 3 / s, m[i + 1] = b * d[i] * 3 / s;
    }
    std::vector<int> out(256, -1);
    for (int i = 0; i + 1 < n; ++i) {
        const int h = X[i + 1] - X[i];
        const long long rec = h < 2 ? 65535 : (65536 + h / 2) / h;
        int prev = Y[i];
        for (int x = X[i]; x <= X[i + 1]; ++x) {
            const long long t = exactT ? (x - X[i]) * 256LL / h : (rec * (x - X[i]) + 128) >> 8;
            const long long t2 = (t * t + 128) >> 8, t3 = (t * t2 + 128) >> 8;
            const long long e1 = int16_t((m[i + 1] * (t3 - t2) + 128) >> 8);
            const long long e0 = int16_t((m[i] * (t + t3 - 2 * t2) + 128) >> 8);
            const long long b1 = int16_t(3 * t2 - 2 * t3), b0 = int16_t(2 * t3 - 3 * t2 + 256);
            out[x] = uint8_t((e1 * h + b1 * Y[i + 1] + e0 * h + b0 * Y[i] + 128) >> 8);
            // The whole curve holds each value between the one before it
            // and the interval's end (the two-point form does not).
            if (!exactT) out[x] = std::min(std::max(out[x], prev), Y[i + 1]);
            prev = out[x];
        }
    }
    return out;
}

}  // namespace glbcetest
