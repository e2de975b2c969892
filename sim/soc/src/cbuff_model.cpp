// The event-10 block and its circular-buffer unit (soc/imaging.h; the
// register layout and the writer-reader protocol are in
// sim/soc/simcop/README.md).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "board/scheduler.h"
#include "soc/imaging.h"

namespace sim {

struct Event10Model::Cbuff {
    struct Job {
        uint32_t offset = 0;           // frame offset of the job's first byte
        std::vector<uint8_t> data;
        size_t pos = 0;                // bytes written so far
        uint64_t ns = 0;               // the board time the writer takes for all its bytes
        std::function<void()> done;
        bool waiting = false;
        uint64_t wait_from = 0;
        uint32_t inflight = 0;         // bytes of the window being written now
    };
    struct Ctx {
        std::deque<uint8_t> ready;     // ready windows, oldest first
        uint8_t next_window = 0;       // the window the writer makes ready next
        bool window_open = false;      // the writer has begun the window of next_window
        std::deque<Job> jobs;
        CbuffStats stats;
        std::vector<CbuffEvent> log;
        bool enabled = false;
        unsigned unsignalled = 0;      // ready windows whose event waits for the bit to clear
    };
    Ctx ctx[kContexts];
    MemoryMap* memory = nullptr;
    std::vector<std::string> faults;
    bool hold_reset = false;
    uint64_t generation = 0;           // bumped by a soft reset and a context's enable
};

namespace {

// The ring's fixed mapping is held free from before main on.
[[maybe_unused]] const bool g_ring_reserved = reserve_fixed_range(Event10Model::kRingBase, Event10Model::kRingSize);

uint32_t bits(uint32_t v, int hi, int lo) { return (v >> lo) & ((1u << (hi - lo + 1)) - 1u); }

}  // namespace

Event10Model::Event10Model(Scheduler* sched, IssTopModel& iss)
    : EventBankModel(kSize, sched, 1), cb_(std::make_unique<Cbuff>()) {
    IssTopModel* top = &iss;
    output(status_of(0), set_of(0), 0xFFFFFFFFu, [top](bool on) { top->drive(10, on); });
    reg(kCapability, 1u, 0xFFFFFFFFu);
    reg(kConfig);
    on_write(kConfig, [this](uint32_t v, uint32_t, int) {
        if (!(v & 1u)) return;
        after(kSettleNs, [this] {
            if (cb_->hold_reset) return;
            for (int c = 0; c < kContexts; ++c) {
                for (uint32_t o = 0; o < 32; o += 4) set(ctx_reg(c, o), 0);
                cb_->ctx[c].enabled = false;
                cb_->ctx[c].unsignalled = 0;
                cb_->ctx[c].ready.clear();
                cb_->ctx[c].jobs.clear();
                cb_->ctx[c].next_window = 0;
                cb_->ctx[c].window_open = false;
            }
            ++cb_->generation;
            clear_bits(kConfig, 1u);
        });
    });
    for (int c = 0; c < kContexts; ++c) {
        for (uint32_t o = 0; o < 32; o += 4) reg(ctx_reg(c, o));
        reg(ctx_reg(c, kCtxStatus), 0, 0xFFFFFFFFu);
        uint32_t ctl = ctx_reg(c, kCtxCtrl);
        on_write(ctl, [this, c, ctl](uint32_t v, uint32_t, int) {
            Cbuff::Ctx& x = cb_->ctx[c];
            uint32_t now = get(ctl);
            if ((now & kCtrlEnable) && !x.enabled) {
                // Enabled: the ring starts again at window 0.
                x.ready.clear();
                x.jobs.clear();
                x.next_window = 0;
                x.window_open = false;
                x.unsignalled = 0;
                set(ctx_reg(c, kCtxStatus), 0);
            }
            x.enabled = (now & kCtrlEnable) != 0;
            if (v & kCtrlRelease) {
                // A release: the oldest ready window goes back to the writer.
                if (x.ready.empty()) {
                    char b[96];
                    snprintf(b, sizeof b, "context %d: release without a ready window", c);
                    cb_->faults.push_back(b);
                } else {
                    uint8_t w = x.ready.front();
                    x.ready.pop_front();
                    ++x.stats.releases;
                    x.log.push_back({'F', w, clock() ? clock()->now_ns() : 0});
                    set(ctx_reg(c, kCtxStatus), x.ready.empty() ? x.next_window : x.ready.front());
                    // A writer waiting for this window goes on.
                    for (auto& j : x.jobs)
                        if (j.waiting) {
                            j.waiting = false;
                            x.stats.wait_ns += (clock() ? clock()->now_ns() : 0) - j.wait_from;
                            kick(c, 1);
                            break;
                        }
                }
                after(kSettleNs, [this, ctl] { clear_bits(ctl, kCtrlRelease); });
            }
        });
    }
    // One event per ready window: a window that becomes ready while its
    // context's bit is still set raises the bit again once it is cleared.
    on_write(status_of(0), [this](uint32_t, uint32_t, int) {
        for (int c = 0; c < kContexts; ++c) {
            Cbuff::Ctx& x = cb_->ctx[c];
            if (x.unsignalled && !(get(status_of(0)) & ready_bit(c))) {
                --x.unsignalled;
                raise(status_of(0), ready_bit(c));
            }
        }
    });
}

void Event10Model::window_ready(int c, uint8_t w) {
    Cbuff::Ctx& x = cb_->ctx[c];
    x.window_open = false;
    x.ready.push_back(w);
    ++x.stats.windows_ready;
    x.log.push_back({'R', w, clock() ? clock()->now_ns() : 0});
    set(ctx_reg(c, kCtxStatus), x.ready.front());
    if (get(status_of(0)) & ready_bit(c)) ++x.unsignalled;
    else raise(status_of(0), ready_bit(c));
}

Event10Model::~Event10Model() = default;

bool Event10Model::attach_memory(MemoryMap& memory) {
    std::lock_guard lk(m_);
    cb_->memory = &memory;
    return memory.find("cbuff ring") || memory.add("cbuff ring", kRingBase, kRingSize);
}

std::vector<std::string> Event10Model::faults() {
    std::lock_guard lk(m_);
    return cb_->faults;
}

void Event10Model::clear_faults() {
    std::lock_guard lk(m_);
    cb_->faults.clear();
}

void Event10Model::hold_soft_reset(bool on) {
    std::lock_guard lk(m_);
    cb_->hold_reset = on;
}

Event10Model::CbuffStats Event10Model::cbuff_stats(int c) {
    std::lock_guard lk(m_);
    return c >= 0 && c < kContexts ? cb_->ctx[c].stats : CbuffStats{};
}

std::vector<Event10Model::CbuffEvent> Event10Model::cbuff_log(int c) {
    std::lock_guard lk(m_);
    return c >= 0 && c < kContexts ? cb_->ctx[c].log : std::vector<CbuffEvent>{};
}

unsigned Event10Model::held_windows(int c) {
    std::lock_guard lk(m_);
    return c >= 0 && c < kContexts ? unsigned(cb_->ctx[c].ready.size()) : 0;
}

bool Event10Model::writer_busy() {
    std::lock_guard lk(m_);
    for (auto& x : cb_->ctx)
        if (!x.jobs.empty()) return true;
    return false;
}

int Event10Model::context_of(uint32_t addr, uint32_t len) {
    for (int c = 0; c < kContexts; ++c) {
        uint32_t ctl = get(ctx_reg(c, kCtxCtrl));
        if (!(ctl & kCtrlEnable)) continue;
        uint32_t start = get(ctx_reg(c, kCtxFrameStart)), size = get(ctx_reg(c, kCtxFrameSize));
        if (addr >= start && uint64_t(addr) + len <= uint64_t(start) + size) return c;
    }
    return -1;
}

bool Event10Model::in_frame_range(uint32_t addr) {
    std::lock_guard lk(m_);
    return context_of(addr, 1) >= 0;
}

bool Event10Model::write_frame(uint32_t addr, std::vector<uint8_t> data, uint64_t ns, std::function<void()> done) {
    std::lock_guard lk(m_);
    uint32_t len = uint32_t(data.size());
    int c = addr >= kFrameBase && addr < kFrameEnd ? context_of(addr, std::max(len, 1u)) : -1;
    if (c < 0) {
        char b[128];
        snprintf(b, sizeof b, "writer: 0x%08x (%u bytes) outside every enabled context's frame range", addr, len);
        cb_->faults.push_back(b);
        return false;
    }
    Cbuff::Ctx& x = cb_->ctx[c];
    Cbuff::Job j;
    j.offset = addr - get(ctx_reg(c, kCtxFrameStart));
    j.data = std::move(data);
    j.ns = ns;
    j.done = std::move(done);
    x.jobs.push_back(std::move(j));
    if (x.jobs.size() == 1) kick(c, 1);
    return true;
}

// Context c's writer goes on: it begins the next window of its front job
// (or waits while the reader holds that window), and once the window's
// share of the pass's board time has passed its bytes are in the ring.
void Event10Model::pump(int c) {
    std::lock_guard lk(m_);
    Cbuff::Ctx& x = cb_->ctx[c];
    if (x.jobs.empty()) return;
    Cbuff::Job& j = x.jobs.front();
    if (j.waiting || j.inflight) return;
    uint32_t ctl = get(ctx_reg(c, kCtxCtrl));
    uint64_t now = clock() ? clock()->now_ns() : 0;
    if (!(ctl & kCtrlEnable)) {
        char b[96];
        snprintf(b, sizeof b, "context %d: disabled while the writer had %zu bytes to write", c, j.data.size() - j.pos);
        cb_->faults.push_back(b);
        x.jobs.clear();
        return;
    }
    uint32_t ws = get(ctx_reg(c, kCtxWindowSize));
    uint32_t count = 2u << bits(ctl, 9, 8);
    if (!ws) {
        cb_->faults.push_back("context " + std::to_string(c) + ": window size 0");
        x.jobs.clear();
        return;
    }
    if (j.pos == j.data.size()) {
        std::function<void()> done = std::move(j.done);
        x.jobs.pop_front();
        if (!x.jobs.empty()) kick(c, 1);
        if (done) done();
        return;
    }
    uint32_t o = j.offset + uint32_t(j.pos);
    uint8_t w = uint8_t((o / ws) % count);
    uint32_t in = o % ws;
    if (in == 0 || !x.window_open) {
        // The writer begins a window: it must not be held by the reader.
        if (std::find(x.ready.begin(), x.ready.end(), w) != x.ready.end()) {
            j.waiting = true;
            j.wait_from = now;
            ++x.stats.waits;
            return;
        }
        x.window_open = true;
        x.next_window = w;
        x.log.push_back({'W', w, now});
    }
    uint32_t n = uint32_t(std::min<size_t>(ws - in, j.data.size() - j.pos));
    j.inflight = n;
    uint64_t gen = cb_->generation;
    // The window's share of the pass's time, from the bytes written before
    // and after it: planes written side by side (luma and chroma) reach the
    // same share of their frames at the same board time.
    const uint64_t len = j.data.size();
    const uint64_t share = len ? j.ns * (j.pos + n) / len - j.ns * j.pos / len : 0;
    after(std::max<uint64_t>(1, share), [this, c, gen, w, in, n, ws, count] {
        if (gen != cb_->generation) return;
        Cbuff::Ctx& x = cb_->ctx[c];
        if (x.jobs.empty()) return;
        Cbuff::Job& j = x.jobs.front();
        j.inflight = 0;
        uint32_t waddr = c == 0 && (get(kCapability) & 1u) ? get(kTable + 4 * w) : get(ctx_reg(c, kCtxStart)) + w * ws;
        MemView v = cb_->memory ? cb_->memory->view(waddr + in, n) : MemView{};
        if (!v.data()) {
            char b[128];
            snprintf(b, sizeof b, "context %d: window %u at 0x%08x outside the ring memory", c, unsigned(w), waddr);
            cb_->faults.push_back(b);
            x.jobs.clear();
            return;
        }
        memcpy(v.data(), &j.data[j.pos], n);
        uint32_t o = j.offset + uint32_t(j.pos);
        j.pos += n;
        x.stats.bytes_written += n;
        if (in + n == ws || o + n == get(ctx_reg(c, kCtxFrameSize)) || j.pos == j.data.size()) {
            // The window is ready: at its last byte, or at the writer's end.
            x.next_window = uint8_t((w + 1) % count);
            window_ready(c, w);
        }
        pump(c);
    });
}

void Event10Model::kick(int c, uint64_t ns) {
    uint64_t gen = cb_->generation;
    after(ns, [this, c, gen] {
        if (gen == cb_->generation) pump(c);
    });
}

}  // namespace sim
