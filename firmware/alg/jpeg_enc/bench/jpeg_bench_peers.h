// What the JPEG benchmarks share: libjpeg-turbo as the peer, in two child
// processes (the library reads JSIMD_FORCENONE and JSIMD_FORCENEON once, at
// its first call, so each setting needs a process of its own; the
// emulator's /proc/cpuinfo hides NEON, so only the forced setting uses it),
// and the rounds: every side warmed first (the emulator translates code on
// first use), then timed rounds taking turns, reported as medians with
// their ranges.
#pragma once
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>
#include "board/bench_rounds.h"

namespace jpeg_bench {

using Clock = std::chrono::steady_clock;
inline double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A picture's work for the peer: given the size and the benchmark's extra
// value, makes its input and returns what codes one picture.
using PeerJob = std::function<std::function<void()>(uint32_t w, uint32_t h, uint32_t extra)>;

enum Simd { kSimdOff = 0, kSimdNeon = 1 };

class Peers {
public:
    // Forks the two children; call first thing in main, before anything
    // uses libjpeg-turbo or starts a thread.
    explicit Peers(PeerJob job) {
        const char* vars[2] = {"JSIMD_FORCENONE", "JSIMD_FORCENEON"};
        for (int s = 0; s < 2; ++s) {
            int req[2], rsp[2];
            if (pipe(req) != 0 || pipe(rsp) != 0) {
                perror("pipe");
                exit(1);
            }
            const pid_t pid = fork();
            if (pid < 0) {
                perror("fork");
                exit(1);
            }
            if (pid == 0) {
                close(req[1]), close(rsp[0]);
                for (int o = 0; o < s; ++o) close(child_[o].req), close(child_[o].rsp);  // the parent's ends
                setenv(vars[s], "1", 1);
                serve(job, req[0], rsp[1]);
                _exit(0);
            }
            close(req[0]), close(rsp[1]);
            child_[s] = Child{pid, req[1], rsp[0]};
        }
    }
    ~Peers() {
        for (Child& c : child_) {
            close(c.req);  // the child ends at the end of its requests
            close(c.rsp);
            waitpid(c.pid, nullptr, 0);
        }
    }
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;

    // Seconds the peer takes for `n` pictures of w x h (negative if it failed).
    double time(Simd s, uint32_t w, uint32_t h, uint32_t extra, uint32_t n) {
        const uint32_t r[4] = {w, h, extra, n};
        double t = -1;
        if (write(child_[s].req, r, sizeof r) != ssize_t(sizeof r) || read(child_[s].rsp, &t, sizeof t) != ssize_t(sizeof t))
            return -1;
        return t;
    }

private:
    struct Child {
        pid_t pid = -1;
        int req = -1, rsp = -1;
    };
    static void serve(const PeerJob& job, int in, int out) {
        uint32_t r[4], w = 0, h = 0, extra = 0;
        std::function<void()> one;
        while (read(in, r, sizeof r) == ssize_t(sizeof r)) {
            if (!one || r[0] != w || r[1] != h || r[2] != extra) {
                w = r[0], h = r[1], extra = r[2];
                one = job(w, h, extra);
            }
            const auto t0 = Clock::now();
            for (uint32_t i = 0; i < r[3]; ++i) one();
            const double t = seconds(t0, Clock::now());
            if (write(out, &t, sizeof t) != ssize_t(sizeof t)) return;
        }
    }
    Child child_[2];
};

// The rounds at one size: `model(n)` codes n pictures on the model and
// returns its seconds (negative if it failed); each side is warmed with one
// picture, then every round times n pictures on the model, the peer
// without SIMD and the peer with NEON, in turn. Prints one line: pictures
// per second (median, range) and the medians of the rounds' ratios.
inline bool rounds(Peers& peers, uint32_t w, uint32_t h, uint32_t extra, uint32_t n, uint32_t count,
                   const std::function<double(uint32_t)>& model) {
    if (model(1) < 0 || peers.time(kSimdOff, w, h, extra, 1) < 0 || peers.time(kSimdNeon, w, h, extra, 1) < 0) {
        printf("%4ux%-4u  a warm-up picture failed\n", w, h);
        return false;
    }
    std::vector<double> m, off, neon, rOff, rNeon;
    for (uint32_t i = 0; i < count; ++i) {
        const double tm = model(n), to = peers.time(kSimdOff, w, h, extra, n), tn = peers.time(kSimdNeon, w, h, extra, n);
        if (tm <= 0 || to <= 0 || tn <= 0) {
            printf("%4ux%-4u  round %u failed\n", w, h, i);
            return false;
        }
        m.push_back(n / tm), off.push_back(n / to), neon.push_back(n / tn);
        rOff.push_back(to / tm), rNeon.push_back(tn / tm);
    }
    const sim::RoundFigure fm = sim::round_figure(m), fo = sim::round_figure(off), fn = sim::round_figure(neon),
                           fro = sim::round_figure(rOff), frn = sim::round_figure(rNeon);
    printf("%4ux%-4u  %u a round  model %7.2f fps (%.2f-%.2f)   libjpeg-turbo SIMD off %7.2f (%.2f-%.2f)   NEON %7.2f (%.2f-%.2f)   "
           "model/off %.3f (%.3f-%.3f)   model/NEON %.3f (%.3f-%.3f)\n",
           w, h, n, fm.median, fm.lo, fm.hi, fo.median, fo.lo, fo.hi, fn.median, fn.lo, fn.hi, fro.median, fro.lo, fro.hi,
           frn.median, frn.lo, frn.hi);
    fflush(stdout);
    return true;
}

// The benchmarks' arguments: [pictures a round [rounds]], rounds at least
// 5; without a count of pictures (or with 0) each size takes its own.
inline void arguments(int argc, char** argv, uint32_t* n, uint32_t* count) {
    const int a = argc > 1 ? atoi(argv[1]) : 0, b = argc > 2 ? atoi(argv[2]) : 5;
    *n = a < 1 ? 0u : uint32_t(a);
    *count = b < 5 ? 5u : uint32_t(b);
}

// Pictures a round at w x h: n when given, else about 3 megapixels' worth
// (at least 1), so that a round of the small size lasts long enough for
// the machine's other work to even out between the sides.
inline uint32_t pictures(uint32_t n, uint32_t w, uint32_t h) {
    if (n) return n;
    const uint32_t k = 3000000u / (w * h);
    return k ? k : 1u;
}

}  // namespace jpeg_bench
