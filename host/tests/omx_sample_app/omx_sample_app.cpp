// The sample program (see omx_sample_app.h).
#include "omx_sample_app.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <memory>
#include <vector>

#include "board/scheduler.h"
#include "image.h"
#include "kbx.h"
#include "link_host.h"
#include "omx_host_core.h"
#include "thalos.h"

namespace {

// Runs a fixed set of pictures through an OpenMAX component and checks each packed output byte for
// byte. OmxSampleApp_run prepares the host core and hands over to Run::body, which takes the
// component from Loaded through Idle to Executing and back, passing buffers in between. The
// callbacks only record events, copy outputs and return buffers to the free lists under App's
// mutex, then set the wake event; settle sleeps on that event and tests its condition again. On
// the board, a link task starts a host thread that does one run, prints the summary and reports
// the job's result.
constexpr const char* kSample = "OMX.VK.CORVAN1.MISC.SAMPLE";
constexpr uint32_t kIn = 0, kOut = 1;
constexpr uint32_t kLumaPitch = 16384, kChromaPitch = 32768, kRow = 8;
constexpr uint64_t kWaitNs = 5ull * 1000 * 1000 * 1000;   // 5 s of board time per step

// What the callbacks saw, read by the program's thread.
struct App {
    // Set before OMX_GetHandle hands the App to the component, because the callbacks use it
    // without a null check.
    sim::BoardEvent* wake = nullptr;
    std::mutex m;
    // These three lists grow together under the lock, so one index describes one event and an
    // index can serve as a position in time.
    std::vector<OMX_EVENTTYPE> eventKinds;
    std::vector<OMX_U32> eventData1, eventData2;
    std::deque<OMX_BUFFERHEADERTYPE*> freeIn, freeOut;
    std::vector<std::vector<uint8_t>> packed;   // outputs in the order they came
    std::vector<OMX_U32> outFlags;
    uint32_t outOfOrder = 0;
    uint32_t pendingIn = 0;       // inputs at the firmware
    size_t emptied = 0;           // inputs returned
};

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR) {
    auto* a = static_cast<App*>(app);
    {
        std::lock_guard<std::mutex> lk(a->m);
        a->eventKinds.push_back(e);
        a->eventData1.push_back(d1);
        a->eventData2.push_back(d2);
    }
    // Set after the lock is released, so the woken thread does not at once block on the mutex this
    // callback would still hold.
    a->wake->set();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* a = static_cast<App*>(app);
    {
        std::lock_guard<std::mutex> lk(a->m);
        // The sample sends the output of a picture before its input.
        if (a->packed.size() < ++a->emptied) ++a->outOfOrder;
        --a->pendingIn;
        a->freeIn.push_back(b);
    }
    a->wake->set();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* a = static_cast<App*>(app);
    {
        std::lock_guard<std::mutex> lk(a->m);
        if (a->pendingIn == 0) ++a->outOfOrder;   // an output without a picture at the firmware
        // A good output is 48 bytes. Copying up to 64 keeps an overlong one from comparing equal,
        // and the copy is needed because the buffer goes back on the free list and is filled
        // again.
        a->packed.emplace_back(b->pBuffer, b->pBuffer + std::min<OMX_U32>(b->nFilledLen, 64));
        a->outFlags.push_back(b->nFlags);
        a->freeOut.push_back(b);
    }
    a->wake->set();
    return OMX_ErrorNone;
}

// Waits until pred() holds (under the app's lock), in board time.
template <typename Pred>
bool settle(App& a, Pred pred) {
    // The condition is tested before the first wait, so something that has already happened costs
    // no wait. Each wake starts a new kWaitNs, so the limit applies to the gap between wakes and
    // not to the whole step. The lock is dropped while waiting, since the callbacks need it to
    // make progress.
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(a.m);
            if (pred()) return true;
        }
        if (!a.wake->wait(kWaitNs)) {
            std::lock_guard<std::mutex> lk(a.m);
            // One last look after a wait that returned false, so a change that arrived right at
            // the limit still counts.
            return pred();
        }
    }
}

// Whether such an event came at or after position `from` of the event list.
bool has_event(App& a, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, size_t from = 0) {
    // Takes no lock itself; the caller must hold app.m, as settle does while it evaluates its
    // condition.
    for (size_t i = from; i < a.eventKinds.size(); ++i)
        if (a.eventKinds[i] == e && a.eventData1[i] == d1 && a.eventData2[i] == d2) return true;
    return false;
}

// Picture k: luma row r holds k + 10 r + i, chroma row r 100 + k + 10 r + i.
uint8_t luma(uint32_t k, uint32_t r, uint32_t i) { return uint8_t(k + 10 * r + i); }
// Values wrap at 256. For picture 2, chroma row 1 runs from 112 to 119, while its luma row 3 runs
// from 32 to 39, so a swapped row, plane or neighbouring picture shows up as a mismatch.
uint8_t chroma(uint32_t k, uint32_t r, uint32_t i) { return uint8_t(100 + k + 10 * r + i); }

// The rows follow each other without pitch gaps: 4 luma rows of 8 and 2 chroma rows of 8 make 48
// bytes, the output buffer size that body() insists on.
std::vector<uint8_t> expected_packing(uint32_t k) {
    std::vector<uint8_t> v;
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t i = 0; i < kRow; ++i) v.push_back(luma(k, r, i));
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t i = 0; i < kRow; ++i) v.push_back(chroma(k, r, i));
    return v;
}

// Writes just the 8 bytes per row that are compared later. Rows are a full pitch apart, so luma
// row 3 starts at byte 49152 of pBuffer.
void paint(OMX_BUFFERHEADERTYPE* b, uint32_t k) {
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t i = 0; i < kRow; ++i) b->pBuffer[r * kLumaPitch + i] = luma(k, r, i);
    // The chroma plane has its own address, held as a 32-bit value in word 6 of the platform
    // private data, so it must be reachable by the host as a 32-bit pointer.
    auto* uv = reinterpret_cast<uint8_t*>(uintptr_t(static_cast<uint32_t*>(b->pPlatformPrivate)[6]));
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t i = 0; i < kRow; ++i) uv[r * kChromaPitch + i] = chroma(k, r, i);
}

struct Run {
    App app;
    OMX_HANDLETYPE h = nullptr;
    std::vector<OMX_BUFFERHEADERTYPE*> in, out;
    OmxSampleApp_Summary* s;
    // Without this mark, the wait for the second Idle would be met at once by the completion of
    // the first, and the program would go on before the component had stopped.
    size_t sentAt = 0;   // events heard before the last state set was sent

    // Returns false so that callers can return it directly. The step name is kept as a pointer, so
    // it must outlive the summary; string literals do. A failed check with no error code of its
    // own is stored as OMX_ErrorUndefined, and a later call overwrites an earlier one.
    bool fail(const char* step, OMX_ERRORTYPE e) {
        s->pFailedStep = step;
        s->nError = int32_t(e == OMX_ErrorNone ? OMX_ErrorUndefined : e);
        return false;
    }
    bool ok(OMX_ERRORTYPE e, const char* step) { return e == OMX_ErrorNone || fail(step, e); }
    // The component takes one state set at a time: the next one may only be
    // sent once reached() has heard this one complete.
    bool go(OMX_STATETYPE st, const char* step) {
        {
            // Marked before the call: the completion may come back before it returns.
            std::lock_guard<std::mutex> lk(app.m);
            sentAt = app.eventKinds.size();
        }
        return ok(OMX_SendCommand(h, OMX_CommandStateSet, st, nullptr), step);
    }
    // Waits for the completion of the state set go() sent last. An older
    // completion of the same state (Idle is reached twice) does not count.
    bool reached(OMX_STATETYPE st, const char* step) {
        return settle(app,
                        [&] { return has_event(app, OMX_EventCmdComplete, OMX_CommandStateSet, st, sentAt); }) ||
               fail(step, OMX_ErrorTimeout);
    }

    bool body(uint32_t pictures) {
        OMX_CALLBACKTYPE cb = {on_event, on_empty_done, on_fill_done};
        if (!ok(OMX_GetHandle(&h, const_cast<char*>(kSample), &app, &cb), "OMX_GetHandle")) return false;

        // Set-up in Loaded: the ports as the component describes them.
        OMX_PARAM_PORTDEFINITIONTYPE def[2] = {};
        for (uint32_t p = 0; p < 2; ++p) {
            def[p].nSize = sizeof def[p];
            def[p].nVersion.nVersion = 0x00000101;
            def[p].nPortIndex = p;
            if (!ok(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def[p]), "GetParameter(port definition)"))
                return false;
        }
        if (def[kIn].eDir != OMX_DirInput || def[kOut].eDir != OMX_DirOutput || def[kOut].nBufferSize != 48)
            return fail("port definitions", OMX_ErrorUndefined);
        if (!ok(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &def[kOut]), "SetParameter(port definition)"))
            return false;
        OMX_INDEXTYPE dimIndex = OMX_IndexMax;
        if (!ok(OMX_GetExtensionIndex(h, const_cast<char*>("OMX_VK_IndexParam2DBufferAllocDimension"), &dimIndex),
                "GetExtensionIndex"))
            return false;
        OMX_STATETYPE st = OMX_StateInvalid;
        if (!ok(OMX_GetState(h, &st), "GetState") || st != OMX_StateLoaded) return fail("GetState", OMX_ErrorUndefined);

        // Idle with the buffers the firmware allocates.
        if (!go(OMX_StateIdle, "SendCommand(Idle)")) return false;
        for (uint32_t p = 0; p < 2; ++p)
            for (uint32_t k = 0; k < def[p].nBufferCountActual; ++k) {
                OMX_BUFFERHEADERTYPE* b = nullptr;
                if (!ok(OMX_AllocateBuffer(h, &b, p, nullptr, def[p].nBufferSize), "AllocateBuffer")) return false;
                // paint() reads the chroma address through pPlatformPrivate, so an input buffer
                // without it is unusable.
                if (!b->pBuffer || (p == kIn && !b->pPlatformPrivate)) return fail("buffer views", OMX_ErrorUndefined);
                (p == kIn ? in : out).push_back(b);
            }
        if (!reached(OMX_StateIdle, "to Idle")) return false;
        if (!go(OMX_StateExecuting, "SendCommand(Executing)") || !reached(OMX_StateExecuting, "to Executing"))
            return false;

        {
            std::lock_guard<std::mutex> lk(app.m);
            // Every buffer starts out with the program; from here on, the callbacks refill these
            // lists.
            app.freeIn.assign(in.begin(), in.end());
            app.freeOut.assign(out.begin(), out.end());
        }
        for (uint32_t k = 0; k < pictures; ++k) {
            OMX_BUFFERHEADERTYPE *bo = nullptr, *bi = nullptr;
            // With more pictures than buffers, this is where the loop waits for returned ones. The
            // lock is released before the pops below, but only this thread removes entries, so the
            // lists cannot become empty in between.
            if (!settle(app, [&] { return !app.freeOut.empty() && !app.freeIn.empty(); }))
                return fail("waiting for buffers", OMX_ErrorTimeout);
            {
                std::lock_guard<std::mutex> lk(app.m);
                bo = app.freeOut.front();
                app.freeOut.pop_front();
                bi = app.freeIn.front();
                app.freeIn.pop_front();
                // Counted before either buffer is sent, because a callback may run before the send
                // call returns and would otherwise find the count too low.
                ++app.pendingIn;
            }
            bo->nFilledLen = 0;
            bo->nFlags = 0;
            if (!ok(OMX_FillThisBuffer(h, bo), "FillThisBuffer")) return false;
            ++s->nBuffersOut;
            paint(bi, k);
            bi->nFilledLen = bi->nAllocLen;
            bi->nOffset = 0;
            // Only the last picture carries the end of stream flag: with 8 pictures, the one with
            // k = 7.
            bi->nFlags = k + 1 == pictures ? OMX_BUFFERFLAG_EOS : 0;
            // OpenMAX ticks are microseconds, so the pictures are spaced at about 30 per second;
            // picture 3 is stamped 99999.
            bi->nTimeStamp = OMX_TICKS(k) * 33333;
            if (!ok(OMX_EmptyThisBuffer(h, bi), "EmptyThisBuffer")) return false;
            ++s->nBuffersIn;
            ++s->nPictures;
        }
        if (!settle(app, [&] { return app.packed.size() == pictures && app.pendingIn == 0; }))
            return fail("waiting for the pictures", OMX_ErrorTimeout);
        if (!settle(app, [&] { return has_event(app, OMX_EventBufferFlag, kOut, OMX_BUFFERFLAG_EOS); }))
            return fail("end of stream", OMX_ErrorTimeout);
        {
            std::lock_guard<std::mutex> lk(app.m);
            for (uint32_t k = 0; k < pictures; ++k) {
                const bool last = k + 1 == pictures;
                // Outputs are matched by arrival, so two swapped pictures count as two bad ones. A
                // picture with both wrong bytes and a wrong flag counts once.
                if (app.packed[k] != expected_packing(k) || (app.outFlags[k] == OMX_BUFFERFLAG_EOS) != last)
                    ++s->nBadPictures;
            }
            s->nOutOfOrder = app.outOfOrder;
        }

        // Back to Loaded, the buffers freed, the component freed.
        if (!go(OMX_StateIdle, "SendCommand(Idle)") || !reached(OMX_StateIdle, "back to Idle")) return false;
        // Loaded mirrors the way in: the component completes this change only after its buffers
        // are freed, so the wait comes after the FreeBuffer calls.
        if (!go(OMX_StateLoaded, "SendCommand(Loaded)")) return false;
        for (auto* b : in)
            if (!ok(OMX_FreeBuffer(h, kIn, b), "FreeBuffer")) return false;
        for (auto* b : out)
            if (!ok(OMX_FreeBuffer(h, kOut, b), "FreeBuffer")) return false;
        if (!reached(OMX_StateLoaded, "to Loaded")) return false;
        OMX_ERRORTYPE e = OMX_FreeHandle(h);
        // Cleared even when the free failed, so that OmxSampleApp_run does not free the handle a
        // second time.
        h = nullptr;
        return ok(e, "OMX_FreeHandle");
    }
};

}  // namespace

extern "C" OMX_SAMPLE_APP_API int32_t OmxSampleApp_run(uint32_t pid, uint32_t pictures, int exitFirmware,
                                                       OmxSampleApp_Summary* summary) {
    OmxSampleApp_Summary local{};
    OmxSampleApp_Summary* s = summary ? summary : &local;
    *s = OmxSampleApp_Summary{};
    s->nPid = pid;
    // Starts as a failure value, so a run that ends before the firmware exit is not mistaken for a
    // successful one.
    s->nFirmwareExit = 1;
    sim::Services* svc = corvan_board_services();
    if (!svc) return -1;
    OMX_HostSetProcessId(pid);
    Run run;
    run.s = s;
    sim::BoardEvent wake(svc->clock());
    run.app.wake = &wake;
    bool passed = false;
    OMX_ERRORTYPE e = OMX_Init();
    if (e != OMX_ErrorNone) {
        run.fail("OMX_Init", e);
    } else {
        passed = run.body(pictures);
        // Reached with a handle only when body() stopped part way.
        if (run.h) OMX_FreeHandle(run.h);
        OMX_HostStats st;
        OMX_HostGetStats(&st);
        s->nCalls = st.nCalls;
        s->nEvents = st.nEvents;
        s->nEmptyDone = st.nEmptyDone;
        s->nFillDone = st.nFillDone;
        if (exitFirmware) s->nFirmwareExit = OMX_HostFirmwareExit();
        OMX_Deinit();
    }
    // body() counts bad and misordered pictures without failing, so they are judged here. The
    // firmware's exit code matters only if the caller asked for the exit.
    passed = passed && s->nBadPictures == 0 && s->nOutOfOrder == 0 && (!exitFirmware || s->nFirmwareExit == 0);
    return passed ? 0 : -1;
}

namespace {

struct Printed {
    const OmxSampleApp_Summary* s;
    int32_t result;
};

int32_t print_summary(void* arg) {
    auto* p = static_cast<Printed*>(arg);
    const OmxSampleApp_Summary& s = *p->s;
    Kbx_SystemPrintf("omx_sample_app: %s: %u calls, %u pictures, %u input and %u output buffers passed, "
                     "%u events, %u empty-done and %u fill-done callbacks, %u bad pictures, firmware exit %d\n",
                     p->result == 0 ? "passed" : "FAILED", unsigned(s.nCalls), unsigned(s.nPictures),
                     unsigned(s.nBuffersIn), unsigned(s.nBuffersOut), unsigned(s.nEvents), unsigned(s.nEmptyDone),
                     unsigned(s.nFillDone), unsigned(s.nBadPictures), int(s.nFirmwareExit));
    if (s.pFailedStep) Kbx_SystemPrintf("omx_sample_app: failed at %s: 0x%x\n", s.pFailedStep, unsigned(s.nError));
    return 0;
}

// The program's host thread. It has ended once its board is gone (the board
// ends every host thread it leaves behind).
std::unique_ptr<sim::BoardThread> g_program;

void program_main() {
    sim::Services* svc = corvan_board_services();
    const char* n = svc->option("app.pictures");
    svc->job_started("omx_sample_app");
    OmxSampleApp_Summary s{};
    // Without the option, 8 pictures are run. Base 0 lets the option be decimal or hexadecimal, so
    // "0x10" means 16.
    Printed p{&s, OmxSampleApp_run(1, n ? uint32_t(std::strtoul(n, nullptr, 0)) : 8, 1, &s)};
    Link_call(print_summary, &p);
    svc->job_ended("omx_sample_app", p.result == 0);
}

// A link task starts the program once the board is up.
void start_program(uintptr_t, uintptr_t) {
    sim::Services* svc = corvan_board_services();
    // The program starts by default; only the exact text "0" holds it back.
    const char* autostart = svc ? svc->option("app.autostart") : nullptr;
    if (!svc || (autostart && std::strcmp(autostart, "0") == 0)) return;
    // An image that holds other programs too runs the one "app.job" names.
    const char* job = svc->option("app.job");
    if (job && std::strcmp(job, "sample") != 0) return;
    // Destroys the thread object of an earlier start before the new one is made; the assignment
    // alone would construct the new thread first.
    g_program.reset();
    g_program = std::make_unique<sim::BoardThread>(svc->clock(), "omx_sample_app", [] { program_main(); });
}

}  // namespace

THALOS_STATIC_TASK(omx_sample_app_task, "omx_sample_app", start_program, 1, 4096);
