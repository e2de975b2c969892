// The base classes on their own: record layouts (from the platform's
// documented sizes and offsets), the memory allocator, the output queue.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "dshow/baseclasses.h"
#include "wince/kernel.h"

namespace {

// Member order matters: the kernel and the active scope are built on the scheduler and are
// destroyed before it. Tests that use threads, events or samples declare a Host first, so that it
// outlives them.
struct Host {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
};

// The numbers hold for 4-byte pointers: with 8-byte ones AM_SAMPLE2_PROPERTIES would grow from 48
// to 64 bytes. VIDEOINFOHEADER is 48 bytes plus the 40 of its bitmap header, 88 in all.
TEST(DShowLayout, RecordsThatCrossAFilterBoundary) {
    EXPECT_EQ(sizeof(AM_SAMPLE2_PROPERTIES), 48u);
    EXPECT_EQ(sizeof(VIDEOINFOHEADER), 88u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, bmiHeader), 48u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, AvgTimePerFrame), 40u);
    EXPECT_EQ(sizeof(VIDEOINFO), 1128u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER2, bmiHeader), 72u);
    // 18 depends on the record being packed; ordinary 4-byte alignment would pad it to 20.
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(sizeof(DDSURFACEDESC), 108u);
    EXPECT_EQ(offsetof(DDSURFACEDESC, lPitch), 16u);
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
    EXPECT_EQ(sizeof(AM_MEDIA_TYPE), 72u);
}

// An allocator whose object the test owns.
struct Alloc {
    CMemAllocator* a;
    IMemAllocator* i = nullptr;
    // The raw pointer a gives access to methods outside the interface, such as FreeCount, and
    // holds no reference. The one taken by this query, kept in i, keeps the object alive.
    Alloc() : a(new CMemAllocator(u"test", nullptr, nullptr)) {
        a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&i));
    }
    ~Alloc() { i->Release(); }
};

// Follows one allocator through its life: properties, commit, all buffers taken, decommit with
// samples still out, and the return to a state where properties may change again.
TEST(DShowAllocator, RoundsBuffersRefusesWhileCommittedAndWaitsForTheLastSample) {
    Host h;
    Alloc al;
    ALLOCATOR_PROPERTIES req{4, 1000, 128, 0}, got{};
    ASSERT_EQ(al.i->SetProperties(&req, &got), S_OK);
    EXPECT_EQ(got.cBuffers, 4);
    // 1000 is rounded up to the next multiple of the alignment, 8 * 128 = 1024.
    EXPECT_EQ(got.cbBuffer, 1024);
    req.cbPrefix = 24;
    ASSERT_EQ(al.i->SetProperties(&req, &got), S_OK);
    EXPECT_EQ(got.cbBuffer, 1000);   // 1000 + 24 is a multiple of 128
    req.cbPrefix = 0;
    // Identical to the good request except for an alignment of 0, which must be refused.
    ALLOCATOR_PROPERTIES bad{4, 1000, 0, 0};
    EXPECT_EQ(al.i->SetProperties(&bad, &got), VFW_E_BADALIGN);
    // Sets the request without a prefix once more. The last one accepted had a prefix of 24 and
    // gave 1000-byte buffers, while the size check further down expects 1024.
    ASSERT_EQ(al.i->SetProperties(&req, &got), S_OK);

    IMediaSample* s[4] = {};
    EXPECT_EQ(al.i->GetBuffer(&s[0], nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(al.i->Commit(), S_OK);
    EXPECT_EQ(al.i->SetProperties(&req, &got), VFW_E_ALREADY_COMMITTED);
    // Takes all four buffers, so that the request with AM_GBF_NOWAIT below finds none. Without
    // that flag it would block the only thread that could release one.
    for (auto& x : s) ASSERT_EQ(al.i->GetBuffer(&x, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    s[1]->GetPointer(&p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
    EXPECT_EQ(s[1]->GetSize(), 1024);
    IMediaSample* none = nullptr;
    EXPECT_EQ(al.i->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(none, nullptr);
    s[2]->Release();
    s[3]->Release();

    // Two samples out: the decommit finishes with the second release.
    ASSERT_EQ(al.i->Decommit(), S_OK);
    EXPECT_TRUE(al.a->IsDecommitInProgress());
    // Two buffers are free by now, yet the request fails: the decommit counts from the moment it
    // is asked for, not from when it finishes.
    EXPECT_EQ(al.i->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
    // The refusal now has a different reason than before: no longer committed, but two samples are
    // still out.
    EXPECT_EQ(al.i->SetProperties(&req, &got), VFW_E_BUFFERS_OUTSTANDING);
    s[0]->Release();
    EXPECT_TRUE(al.a->IsDecommitInProgress());
    s[1]->Release();
    EXPECT_FALSE(al.a->IsDecommitInProgress());
    EXPECT_EQ(al.a->FreeCount(), 4);
    EXPECT_EQ(al.i->SetProperties(&req, &got), S_OK);
}

// With a single buffer the second GetBuffer can succeed only after the other thread has slept and
// released the first.
TEST(DShowAllocator, GetBufferWaitsForARelease) {
    Host h;
    Alloc al;
    ALLOCATOR_PROPERTIES req{1, 64, 1, 0}, got{};
    ASSERT_EQ(al.i->SetProperties(&req, &got), S_OK);
    ASSERT_EQ(al.i->Commit(), S_OK);
    IMediaSample* first = nullptr;
    ASSERT_EQ(al.i->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    // Lives on this stack and is used by the thread, which is why the test waits for the thread
    // before it returns.
    struct Ctx {
        IMediaSample* s;
    } ctx{first};
    // A lambda without captures converts to a plain thread function; the sample therefore travels
    // through the void pointer.
    HANDLE t = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD {
            Sleep(50);
            static_cast<Ctx*>(p)->s->Release();
            return 0;
        },
        &ctx, 0, nullptr);
    DWORD before = GetTickCount();
    IMediaSample* second = nullptr;
    ASSERT_EQ(al.i->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
    EXPECT_GE(GetTickCount() - before, 50u);
    // Compares addresses only: the one buffer came back as the same sample object.
    EXPECT_EQ(second, first);
    second->Release();
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    al.i->Decommit();
}

TEST(DShowSample, TimesFlagsAndProperties) {
    Host h;
    Alloc al;
    ALLOCATOR_PROPERTIES req{1, 100, 1, 0}, got{};
    al.i->SetProperties(&req, &got);
    al.i->Commit();
    IMediaSample* s = nullptr;
    ASSERT_EQ(al.i->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME start = 500;
    s->SetTime(&start, nullptr);
    EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
    // With no stop time set, the sample reports start + 1, here 500 + 1, and says so with
    // VFW_S_NO_STOP_TIME.
    EXPECT_EQ(b, 501);
    EXPECT_EQ(s->GetMediaTime(&a, &b), VFW_E_MEDIA_TIME_NOT_SET);
    // One byte more than the 100-byte buffer holds.
    EXPECT_EQ(s->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    s->SetDiscontinuity(TRUE);
    s->SetSyncPoint(TRUE);
    LONGLONG ms = 7, me = 9;
    s->SetMediaTime(&ms, &me);
    IMediaSample2* s2 = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2)), S_OK);
    AM_SAMPLE2_PROPERTIES p{};
    ASSERT_EQ(s2->GetProperties(sizeof p, reinterpret_cast<BYTE*>(&p)), S_OK);
    // AM_SAMPLE_STOPVALID is absent because SetTime was given a start alone.
    EXPECT_EQ(p.dwSampleFlags, DWORD(AM_SAMPLE_TIMEVALID | AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_SPLICEPOINT));
    EXPECT_EQ(p.tStart, 500);
    EXPECT_EQ(p.cbBuffer, 100);
    p.dwSampleFlags = 0x400;   // not a flag one may set
    EXPECT_EQ(s2->SetProperties(sizeof p, reinterpret_cast<BYTE*>(&p)), E_INVALIDARG);
    // SetProperties replaces the set of flags as a whole. The splice point set earlier is not in
    // the new value, so IsSyncPoint answers S_FALSE afterwards.
    p.dwSampleFlags = AM_SAMPLE_PREROLL;
    p.lActual = 10;
    EXPECT_EQ(s2->SetProperties(sizeof p, reinterpret_cast<BYTE*>(&p)), S_OK);
    EXPECT_EQ(s->IsPreroll(), S_OK);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->GetActualDataLength(), 10);
    EXPECT_EQ(s->GetMediaTime(&a, &b), S_OK);   // kept by SetProperties
    s2->Release();
    s->Release();
    al.i->Decommit();
}

// ---- the output queue, against a recording input pin ----------------------------------------

class RecordingPin : public IPin, public IMemInputPin {
public:
    // IUnknown is answered through the IPin base, so that the two bases share one identity.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), out);
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the pin lives on the test's stack; releasing it must never
    // destroy it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* d) override {
        *d = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override {
        log.push_back(-1);
        return S_OK;
    }
    // Logs before opening the gate, so the -2 stands ahead of the sample whose Receive was
    // blocked.
    STDMETHODIMP BeginFlush() override {
        log.push_back(-2);
        gate.Set();   // a blocked Receive returns
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        log.push_back(-3);
        return S_OK;
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {
        log.push_back(-4);
        return S_OK;
    }
    STDMETHODIMP GetAllocator(IMemAllocator**) override { return E_NOTIMPL; }
    STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    // The thread id is recorded before the wait, which lets a test see that a sample has entered
    // the pin while the log is still empty. Once anything is logged, later samples pass without
    // waiting.
    STDMETHODIMP Receive(IMediaSample* s) override {
        threads.push_back(GetCurrentThreadId());
        if (block_first && log.empty()) gate.Wait();
        log.push_back(s->GetActualDataLength());
        return S_OK;
    }
    // Hands the batch to Receive one by one, so the log looks the same whether samples arrive
    // singly or in groups.
    STDMETHODIMP ReceiveMultiple(IMediaSample** s, LONG n, LONG* done) override {
        *done = 0;
        for (LONG i = 0; i < n; i++, (*done)++) Receive(s[i]);
        return S_OK;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

    std::vector<LONG> log;   // data lengths; -1 EOS, -2 BeginFlush, -3 EndFlush, -4 NewSegment
    std::vector<DWORD> threads;
    bool block_first = false;
    CAMEvent gate;
};

// The reference on the returned sample goes to the caller, and the tests pass it on to the queue
// without releasing it. Null is returned if no buffer could be had.
IMediaSample* Sample(IMemAllocator* a, LONG length) {
    IMediaSample* s = nullptr;
    if (a->GetBuffer(&s, nullptr, nullptr, 0) == S_OK) s->SetActualDataLength(length);
    return s;
}

TEST(DShowOutputQueue, DeliversOnItsThreadInOrderThenEndOfStream) {
    Host h;
    Alloc al;
    ALLOCATOR_PROPERTIES req{8, 16, 1, 0}, got{};
    al.i->SetProperties(&req, &got);
    al.i->Commit();
    RecordingPin pin;
    {
        HRESULT hr = S_OK;
        // FALSE, TRUE asks for a worker thread outright instead of letting the queue decide from
        // the pin; a batch size of 1 sends samples on singly.
        COutputQueue q(&pin, &hr, FALSE, TRUE, 1, TRUE, 10, THREAD_PRIORITY_NORMAL);
        ASSERT_EQ(hr, S_OK);
        q.NewSegment(0, 100, 1.0);
        for (LONG n = 1; n <= 3; n++) ASSERT_EQ(q.Receive(Sample(al.i, n)), S_OK);
        q.EOS();
        // Delivery happens on the worker, so the test polls for the five expected entries, with an
        // upper limit of 100 rounds so that a failure does not hang it.
        for (int i = 0; i < 100 && pin.log.size() < 5; i++) Sleep(1);
    }
    EXPECT_EQ(pin.log, (std::vector<LONG>{-4, 1, 2, 3, -1}));
    ASSERT_FALSE(pin.threads.empty());
    EXPECT_NE(pin.threads[0], GetCurrentThreadId());
    EXPECT_EQ(al.a->FreeCount(), 8);   // every sample released after delivery
    al.i->Decommit();
}

// Sample 1 is held inside the pin while 2 to 4 wait in the queue. The flush must throw those three
// away, refuse sample 9, and let sample 5 through once it has ended.
TEST(DShowOutputQueue, BeginFlushDiscardsWhatIsQueued) {
    Host h;
    Alloc al;
    ALLOCATOR_PROPERTIES req{8, 16, 1, 0}, got{};
    al.i->SetProperties(&req, &got);
    al.i->Commit();
    RecordingPin pin;
    pin.block_first = true;
    {
        HRESULT hr = S_OK;
        COutputQueue q(&pin, &hr, FALSE, TRUE, 1, TRUE, 10, THREAD_PRIORITY_NORMAL);
        ASSERT_EQ(q.Receive(Sample(al.i, 1)), S_OK);
        for (int i = 0; i < 100 && pin.threads.empty(); i++) Sleep(1);   // the first is in the pin
        for (LONG n = 2; n <= 4; n++) ASSERT_EQ(q.Receive(Sample(al.i, n)), S_OK);
        // Sample 1 has already left the queue, which leaves 2, 3 and 4.
        EXPECT_EQ(q.Queued(), 3);
        q.BeginFlush();
        EXPECT_EQ(q.Queued(), 0);
        EXPECT_EQ(q.Receive(Sample(al.i, 9)), S_FALSE);   // refused while flushing
        q.EndFlush();
        ASSERT_EQ(q.Receive(Sample(al.i, 5)), S_OK);
        q.SendAnyway();
        for (int i = 0; i < 100 && pin.log.size() < 4; i++) Sleep(1);
    }
    // Sample 1 comes after the -2 because the flush is what released it. 2, 3, 4 and 9 are missing
    // from the log, yet the free count of 8 below shows that their buffers came back too.
    EXPECT_EQ(pin.log, (std::vector<LONG>{-2, 1, -3, 5}));
    EXPECT_EQ(al.a->FreeCount(), 8);
    al.i->Decommit();
}

TEST(DShowThread, RequestsAndReplies) {
    Host h;
    struct Worker : CAMThread {
        std::vector<DWORD> seen;
        // Each request is recorded before the reply, since the reply is what lets the waiting
        // caller go on. Request 0 is answered as well, then ends the thread.
        DWORD ThreadProc() override {
            for (;;) {
                DWORD r = GetRequest();
                seen.push_back(r);
                Reply(r * 10);
                if (r == 0) return 0;
            }
        }
    } w;
    // No thread exists yet, so the call fails at once instead of waiting for a reply. That request
    // is not kept either: the 1 does not appear in the list checked at the end.
    EXPECT_EQ(w.CallWorker(1), DWORD(E_FAIL));
    ASSERT_TRUE(w.Create());
    EXPECT_EQ(w.CallWorker(3), 30u);
    EXPECT_EQ(w.CallWorker(0), 0u);
    // Waits for the thread to end, after which its list can be read without a lock.
    w.Close();
    EXPECT_EQ(w.seen, (std::vector<DWORD>{3, 0}));
}

} // namespace
