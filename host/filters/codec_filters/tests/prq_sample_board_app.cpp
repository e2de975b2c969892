// A host image for the board test of the codec-filter allocator: the host
// link stack (link_main.cpp) with the OpenMAX core, "PRQ1:" over the
// tiled-memory manager and a COMXBaseAllocator. The test calls
// PrqSampleBoard_run from a host thread of its own: the allocator commits
// NV12 pairs of "PRQ1:" to the firmware's sample component's input port
// through the host's core, pictures are written through Map2D, the sample
// packs each into a 48-byte output, and Decommit frees the pairs again.
#include "prq_sample_board_app.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "board/scheduler.h"
#include "codec_filters/omx_filter.h"
#include "image.h"
#include "link_tiledmem.h"
#include "omx_host_core.h"

// The image registers no filters of its own.
CFactoryTemplate g_Templates[1] = {};
// The DirectShow base classes declare both symbols extern, so an image linked with them defines
// them. C++ has no zero-length arrays, hence one blank entry above with a count of 0.
int g_cTemplates = 0;

namespace {

constexpr uint32_t kIn = 0, kOut = 1, kW = 8, kH = 4;
// The limit applies to one wait: settle starts a fresh one after every wake-up, so steady progress
// can take longer in total.
constexpr uint64_t kWaitNs = 5ull * 1000 * 1000 * 1000;   // 5 s of board time per step

// Shared by the component's callbacks and the thread in Run. m guards the three containers, and
// wake must be set before OMX_GetHandle because every callback dereferences it.
struct App {
    sim::BoardEvent* wake = nullptr;
    std::mutex m;
    std::vector<OMX_U32> completed;                  // states reached
    std::deque<OMX_BUFFERHEADERTYPE*> emptied, filled;
};

// Only completed state changes are recorded. Other events, errors included, just wake the waiter,
// so they show up as the current step timing out rather than under their own code.
OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR) {
    auto* a = static_cast<App*>(app);
    if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet) {
        std::lock_guard<std::mutex> lk(a->m);
        a->completed.push_back(d2);
    }
    a->wake->set();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* a = static_cast<App*>(app);
    {
        std::lock_guard<std::mutex> lk(a->m);
        a->emptied.push_back(b);
    }
    a->wake->set();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* a = static_cast<App*>(app);
    {
        std::lock_guard<std::mutex> lk(a->m);
        a->filled.push_back(b);
    }
    a->wake->set();
    return OMX_ErrorNone;
}

// Runs pred with a.m held, so pred must not lock it. The lock is released before returning true;
// callers may still relock and pop, since only their own thread removes entries. The last check
// after a timed-out wait catches a callback that arrived just as the time ran out.
template <typename Pred>
bool settle(App& a, Pred pred) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(a.m);
            if (pred()) return true;
        }
        if (!a.wake->wait(kWaitNs)) {
            std::lock_guard<std::mutex> lk(a.m);
            return pred();
        }
    }
}

// Picture k: luma row r holds 3k + 10r + i, chroma row r 0x80 + 3k + 10r + i.
uint8_t luma(uint32_t k, uint32_t r, uint32_t i) { return uint8_t(3 * k + 10 * r + i); }
// Picture 1, row 1, byte 2 gives 128 + 3 + 10 + 2 = 143. Neighbouring pictures differ by 3 in
// every byte, so a stale or swapped output is noticed.
uint8_t chroma(uint32_t k, uint32_t r, uint32_t i) { return uint8_t(0x80 + 3 * k + 10 * r + i); }

struct Run {
    App app;
    OMX_HANDLETYPE h = nullptr;
    PrqSampleBoard_Result* r;
    size_t reachedBefore = 0;

    // The first failing step is kept and later ones are ignored. The pointer is stored as is and
    // read after the run returns, so pass string literals.
    bool fail(const char* step) {
        if (!r->pFailedStep) r->pFailedStep = step;
        return false;
    }
    bool ok(OMX_ERRORTYPE e, const char* step) {
        if (e == OMX_ErrorNone) return true;
        r->nError = int32_t(e);
        return fail(step);
    }
    // Notes how many completions exist before sending, because the new one may arrive before
    // OMX_SendCommand returns. With Idle and Executing already recorded, the second request for
    // Idle starts at index 2 and cannot be satisfied by the first Idle.
    bool go(OMX_STATETYPE st, const char* step) {
        {
            std::lock_guard<std::mutex> lk(app.m);
            reachedBefore = app.completed.size();
        }
        return ok(OMX_SendCommand(h, OMX_CommandStateSet, st, nullptr), step);
    }
    // Kept apart from go so that the caller can supply or free buffers between the command and its
    // completion.
    bool reached(OMX_STATETYPE st, const char* step) {
        return settle(app, [&] {
                   for (size_t i = reachedBefore; i < app.completed.size(); ++i)
                       if (app.completed[i] == OMX_U32(st)) return true;
                   return false;
               }) ||
               fail(step);
    }

    // Writes picture k into the pair of `addr` through Map2D (lines 4096
    // bytes apart); the unmap writes it back to the manager's views.
    bool paint(TiledMemoryClient* tm, uint32_t addr, uint32_t k) {
        uint8_t info[PRQ_MAP2D_INFO_SIZE] = {};
        if (!TiledMemoryMap2D(tm, addr, info)) return fail("Map2D");
        uint32_t y, uv;
        // The info block is a plain byte array holding 32-bit addresses, so they are copied out
        // rather than read through a cast pointer.
        memcpy(&y, info + PRQ_MAP2D_LUMA, 4);
        memcpy(&uv, info + PRQ_MAP2D_CHROMA, 4);
        auto* py = reinterpret_cast<uint8_t*>(uintptr_t(y));
        auto* puv = reinterpret_cast<uint8_t*>(uintptr_t(uv));
        for (uint32_t row = 0; row < kH; ++row)
            for (uint32_t i = 0; i < kW; ++i) py[row * PRQ_MAP_PITCH + i] = luma(k, row, i);
        // NV12 chroma has half the rows, but U and V are interleaved, so each row is still kW
        // bytes wide.
        for (uint32_t row = 0; row < kH / 2; ++row)
            for (uint32_t i = 0; i < kW; ++i) puv[row * PRQ_MAP_PITCH + i] = chroma(k, row, i);
        return TiledMemoryUnmap2D(tm, addr) || fail("Unmap2D");
    }

    bool body(uint32_t pictures) {
        OMX_CALLBACKTYPE cb = {on_event, on_empty_done, on_fill_done};
        if (!ok(OMX_GetHandle(&h, const_cast<char*>("OMX.VK.CORVAN1.MISC.SAMPLE"), &app, &cb), "OMX_GetHandle"))
            return false;
        OMX_PARAM_PORTDEFINITIONTYPE def[2] = {};
        for (uint32_t p = 0; p < 2; ++p) {
            def[p].nSize = sizeof def[p];
            def[p].nVersion.nVersion = 0x00000101;
            def[p].nPortIndex = p;
            if (!ok(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def[p]), "GetParameter")) return false;
        }
        // 48 bytes is one packed picture: 8 x 4 luma plus 8 x 2 chroma. The two input buffers
        // match the count requested from the allocator and awaited at the end.
        if (def[kIn].nBufferCountActual != 2 || def[kOut].nBufferSize != 48) return fail("port definitions");
        r->nLiveBefore = LinkTiledMem_liveBlocks();

        HRESULT hr = S_OK;
        COMXBaseAllocator* alloc = COMXBaseAllocator::CreateInstance(nullptr, &hr, nullptr);
        if (!alloc) return fail("allocator");
        // Base-class objects start with a reference count of zero. This reference keeps the
        // allocator alive until the release below, which also runs when with_allocator fails.
        alloc->NonDelegatingAddRef();
        const bool passed = with_allocator(alloc, def, pictures);
        alloc->NonDelegatingRelease();
        return passed;
    }

    bool with_allocator(COMXBaseAllocator* alloc, OMX_PARAM_PORTDEFINITIONTYPE* def, uint32_t pictures) {
        TiledMemoryClient* tm = alloc->TiledMemory();
        if (!tm) return fail("PRQ1: open");
        // A zero context means that the client goes through the driver's I/O controls instead of
        // its function table.
        r->bTable = tm->context != 0;
        alloc->SetComponent(h, kIn);
        alloc->SetAllocationMode(2, kW, kH);
        ALLOCATOR_PROPERTIES want{2, LONG(def[kIn].nBufferSize), 1, 0}, got{};
        if (FAILED(alloc->SetProperties(&want, &got)) || got.cBuffers != 2) return fail("SetProperties");

        // OpenMAX finishes the move from Loaded to Idle only when the enabled ports have their
        // buffers. Commit supplies the inputs and the loop below the outputs, so waiting for Idle
        // any earlier would time out.
        if (!go(OMX_StateIdle, "SendCommand(Idle)")) return false;
        if (FAILED(alloc->Commit())) return fail("Commit");
        r->nLiveCommitted = LinkTiledMem_liveBlocks();
        std::vector<OMX_BUFFERHEADERTYPE*> out;
        for (uint32_t k = 0; k < def[kOut].nBufferCountActual; ++k) {
            OMX_BUFFERHEADERTYPE* b = nullptr;
            if (!ok(OMX_AllocateBuffer(h, &b, kOut, nullptr, def[kOut].nBufferSize), "AllocateBuffer")) return false;
            out.push_back(b);
        }
        if (!reached(OMX_StateIdle, "to Idle")) return false;
        if (!go(OMX_StateExecuting, "SendCommand(Executing)") || !reached(OMX_StateExecuting, "to Executing"))
            return false;

        {
            std::lock_guard<std::mutex> lk(app.m);
            // The empty outputs are queued as if already filled, so the loop takes every output
            // from one place.
            app.filled.assign(out.begin(), out.end());
        }
        std::vector<IMediaSample*> lent;
        for (uint32_t k = 0; k < pictures; ++k) {
            // An input sample: the allocator's free list, or one the sample gave back.
            IMediaSample* s = nullptr;
            // Must not block: this same thread releases the samples. Pictures 0 and 1 take the two
            // free samples; from picture 2 on, one has to come back from the component first.
            if (FAILED(alloc->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT))) {
                if (!settle(app, [&] { return !app.emptied.empty(); })) return fail("waiting for an input");
                OMX_BUFFERHEADERTYPE* done;
                {
                    std::lock_guard<std::mutex> lk(app.m);
                    done = app.emptied.front();
                    app.emptied.pop_front();
                }
                static_cast<IMediaSample*>(done->pAppPrivate)->Release();
                if (FAILED(alloc->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT))) return fail("GetBuffer");
            }
            auto* bh = static_cast<COMXBufferHeader*>(static_cast<IOMXBufferHeader*>(s));
            OMX_BUFFERHEADERTYPE* bi = nullptr;
            bh->GetBufferHeader(&bi);
            // The first two pictures use the two different samples, so each pair is checked once.
            // A mismatch only leaves the count short and does not stop the run.
            if (k < 2) {
                // What the host core made of the pair: the luma block's view
                // and the chroma block's as the second buffer.
                uint32_t blocks[2] = {};
                if (LinkTiledMem_blocksOf(bh->TiledAddress(), blocks, 2) == 2 &&
                    bi->pBuffer == LinkTiledMem_hostView(blocks[0]) && bi->pPlatformPrivate &&
                    static_cast<uint32_t*>(bi->pPlatformPrivate)[6] ==
                        uint32_t(reinterpret_cast<uintptr_t>(LinkTiledMem_hostView(blocks[1]))))
                    ++r->nSecondBuffers;
            }
            if (!paint(tm, bh->TiledAddress(), k)) return false;
            bi->nFilledLen = bi->nAllocLen;
            bi->nOffset = 0;
            bi->nFlags = 0;
            OMX_BUFFERHEADERTYPE* bo = nullptr;
            if (!settle(app, [&] { return !app.filled.empty(); })) return fail("waiting for an output");
            {
                std::lock_guard<std::mutex> lk(app.m);
                bo = app.filled.front();
                app.filled.pop_front();
            }
            // The first two outputs are still empty. With 5 pictures, rounds 2 to 4 check pictures
            // 0 to 2 and the drain after the loop checks 3 and 4. The check must precede clearing
            // nFilledLen and handing the buffer back.
            if (k >= 2) record(bo, k - 2);
            bo->nFilledLen = 0;
            if (!ok(OMX_FillThisBuffer(h, bo), "FillThisBuffer")) return false;
            if (!ok(OMX_EmptyThisBuffer(h, bi), "EmptyThisBuffer")) return false;
        }
        // The last outputs, and every input back with the allocator.
        if (!settle(app, [&] { return app.filled.size() == 2 && app.emptied.size() == 2; }))
            return fail("waiting for the last pictures");
        {
            std::lock_guard<std::mutex> lk(app.m);
            for (uint32_t k = pictures - 2; k < pictures; ++k) {
                record(app.filled.front(), k);
                app.filled.pop_front();
            }
            while (!app.emptied.empty()) {
                lent.push_back(static_cast<IMediaSample*>(app.emptied.front()->pAppPrivate));
                app.emptied.pop_front();
            }
        }
        // Released after the lock is dropped, so allocator code does not run while the callbacks'
        // mutex is held.
        for (auto* s : lent) s->Release();
        LONG freeCount = 0;
        alloc->GetFreeCount(&freeCount);
        r->nFreeAtEnd = uint32_t(freeCount);

        if (!go(OMX_StateIdle, "SendCommand(Idle)") || !reached(OMX_StateIdle, "back to Idle")) return false;
        // The way down mirrors the way up: Loaded completes only after Decommit has freed the
        // inputs and the loop the outputs, so the wait follows both.
        if (!go(OMX_StateLoaded, "SendCommand(Loaded)")) return false;
        if (FAILED(alloc->Decommit())) return fail("Decommit");
        for (auto* b : out)
            if (!ok(OMX_FreeBuffer(h, kOut, b), "FreeBuffer")) return false;
        if (!reached(OMX_StateLoaded, "to Loaded")) return false;
        alloc->ClearComponent();
        r->nLiveAfter = LinkTiledMem_liveBlocks();
        OMX_ERRORTYPE e = OMX_FreeHandle(h);
        // Cleared even if freeing failed, so that PrqSampleBoard_run does not free the handle
        // again.
        h = nullptr;
        return ok(e, "OMX_FreeHandle");
    }

    // Output k must be picture k packed: four luma rows, then two chroma rows.
    void record(OMX_BUFFERHEADERTYPE* b, uint32_t k) {
        ++r->nPictures;
        bool good = b->nFilledLen == 48;
        for (uint32_t row = 0; good && row < kH; ++row)
            for (uint32_t i = 0; i < kW; ++i) good = good && b->pBuffer[b->nOffset + row * kW + i] == luma(k, row, i);
        for (uint32_t row = 0; good && row < kH / 2; ++row)
            for (uint32_t i = 0; i < kW; ++i)
                good = good && b->pBuffer[b->nOffset + 32 + row * kW + i] == chroma(k, row, i);
        if (!good) ++r->nBadPictures;
    }
};

}  // namespace

extern "C" PRQ_SAMPLE_BOARD_API int32_t PrqSampleBoard_run(uint32_t pid, uint32_t pictures,
                                                           PrqSampleBoard_Result* result) {
    *result = PrqSampleBoard_Result{};
    sim::Services* svc = corvan_board_services();
    // The drain starts at pictures - 2, which would wrap around for fewer than two.
    if (!svc || pictures < 2) return -1;
    OMX_HostSetProcessId(pid);
    Run run;
    run.r = result;
    sim::BoardEvent wake(svc->clock());
    run.app.wake = &wake;
    OMX_ERRORTYPE e = OMX_Init();
    if (e != OMX_ErrorNone) {
        run.ok(e, "OMX_Init");
        return -1;
    }
    const bool passed = run.body(pictures);
    // Still set only when body stopped before its own OMX_FreeHandle. The handle goes before wake
    // leaves scope, because the callbacks use it.
    if (run.h) OMX_FreeHandle(run.h);
    OMX_Deinit();
    // Wrong picture contents alone also give -1, with pFailedStep left null.
    return passed && result->nBadPictures == 0 ? 0 : -1;
}
