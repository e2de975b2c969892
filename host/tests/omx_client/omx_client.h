// What the host's OpenMAX test programs (the decode and the encode program)
// share: OpenMAX records, the callbacks' record of what they saw, and the
// steps of a run through one component.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "board/scheduler.h"

namespace omx_client {

constexpr uint64_t kWaitNs = 20ull * 1000 * 1000 * 1000;   // board time per step

// Wall time, for the benchmarks' figures only.
inline uint64_t wall_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// A zeroed record with its size and version, and its port where it has one.
template <typename T>
T rec(OMX_U32 nPort = 0) {
    T t;
    std::memset(&t, 0, sizeof t);
    t.nSize = sizeof t;
    t.nVersion.nVersion = 0x00000101;
    if constexpr (requires { t.nPortIndex; }) t.nPortIndex = nPort;
    return t;
}

struct Event {
    OMX_EVENTTYPE e;
    OMX_U32 d1, d2;
    OMX_PTR data;
};

// What the callbacks saw; the program's thread handles it. `Done` is what
// the program keeps of a filled buffer.
template <typename Done>
struct App {
    sim::BoardEvent* wake = nullptr;
    sim::Scheduler* clock = nullptr;
    std::mutex m;
    std::vector<Event> events;
    std::deque<Done> filled;
    std::deque<OMX_BUFFERHEADERTYPE*> emptied;
    bool logging = false;   // the run keeps a line per callback (it has a log file)
    std::vector<std::string> log;

    template <typename... A>
    void note(const char* fmt, A... a) {
        if (!logging) return;
        char line[96];
        std::snprintf(line, sizeof line, fmt, a...);
        log.push_back(line);
    }
    // What came back since the last take, into `f` and `e` (both empty).
    void take(std::deque<Done>& f, std::deque<OMX_BUFFERHEADERTYPE*>& e) {
        std::lock_guard<std::mutex> lk(m);
        f.swap(filled);
        e.swap(emptied);
    }
    void note_buffer(const char* kind, const OMX_BUFFERHEADERTYPE* b) {
        note("%s %lld %u %u 0x%x\n", kind, (long long)b->nTimeStamp, unsigned(b->nOffset), unsigned(b->nFilledLen),
             unsigned(b->nFlags));
    }
    // The callback lines into the file at `path` (none without a path).
    void write_log(const char* path) const {
        if (!path) return;
        if (FILE* f = std::fopen(path, "w")) {
            for (const std::string& l : log) std::fputs(l.c_str(), f);
            std::fclose(f);
        }
    }
};

template <typename A>
OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR data) {
    auto* a = static_cast<A*>(app);
    {
        std::lock_guard<std::mutex> lk(a->m);
        a->events.push_back({e, d1, d2, data});
        a->note("event %u %u %u\n", unsigned(e), unsigned(d1), unsigned(d2));
    }
    a->wake->set();
    return OMX_ErrorNone;
}

template <typename A>
OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* a = static_cast<A*>(app);
    {
        std::lock_guard<std::mutex> lk(a->m);
        a->emptied.push_back(b);
        a->note_buffer("empty", b);
    }
    a->wake->set();
    return OMX_ErrorNone;
}

// The body of a fill callback: keeps what `done` makes of the buffer.
template <typename A, typename Make>
OMX_ERRORTYPE on_fill_done(OMX_PTR app, OMX_BUFFERHEADERTYPE* b, Make done) {
    auto* a = static_cast<A*>(app);
    {
        std::lock_guard<std::mutex> lk(a->m);
        a->filled.push_back(done(*a, b));
        a->note_buffer("fill", b);
    }
    a->wake->set();
    return OMX_ErrorNone;
}

// A run through one component. The summary `S` keeps its first failed
// step and that step's error (pFailedStep, nError).
template <typename S, typename Done>
struct Client {
    App<Done> app;
    S* s = nullptr;
    OMX_HANDLETYPE h = nullptr;

    bool fail(const char* step, OMX_ERRORTYPE e) {
        if (!s->pFailedStep) {
            s->pFailedStep = step;
            s->nError = int32_t(e == OMX_ErrorNone ? OMX_ErrorUndefined : e);
        }
        return false;
    }
    bool ok(OMX_ERRORTYPE e, const char* step) { return e == OMX_ErrorNone || fail(step, e); }

    // Waits until `pred` holds, each wait for a callback bounded by kWaitNs.
    template <typename Pred>
    bool settle(Pred pred) {
        for (;;) {
            if (pred()) return true;
            if (!app.wake->wait(kWaitNs)) return pred();
        }
    }
    // The events so far, for heard() and errors() to look from.
    size_t mark() {
        std::lock_guard<std::mutex> lk(app.m);
        return app.events.size();
    }
    // Whether an event of this kind came since `from`.
    bool heard(OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, size_t from) {
        std::lock_guard<std::mutex> lk(app.m);
        for (size_t i = from; i < app.events.size(); ++i)
            if (app.events[i].e == e && app.events[i].d1 == d1 && app.events[i].d2 == d2) return true;
        return false;
    }
    bool errors(size_t from) {
        std::lock_guard<std::mutex> lk(app.m);
        for (size_t i = from; i < app.events.size(); ++i)
            if (app.events[i].e == OMX_EventError) return true;
        return false;
    }
    OMX_PARAM_PORTDEFINITIONTYPE def(OMX_U32 port) {
        auto d = rec<OMX_PARAM_PORTDEFINITIONTYPE>(port);
        ok(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &d), "GetParameter(port definition)");
        return d;
    }
};

}  // namespace omx_client
