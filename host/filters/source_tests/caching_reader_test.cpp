// The caching file reader: the media type from the extension table, reads
// across the end of the file, the pinned first chunk, eviction within one
// millisecond, the request queues and their flushes.
#include <gtest/gtest.h>

// The rig first: it brings the codec filters' media types before the sources'.
#include "source_rig.h"
#include "readahead_reader/caching_reader.h"
#include "filters/source_media_types.h"

namespace {

using namespace srcrig;

// Adding i >> 8 shifts each block of 256 bytes against the one before: byte 0 is 0 and byte 256 is
// 1. Data taken from a neighbouring chunk therefore compares unequal; the pattern repeats only
// after 65536 bytes.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + (i >> 8));
    return v;
}

// Returns a borrowed pointer. The reference is given back at once, so the pointer holds only as
// long as the filter does, and callers must not release it.
IAsyncReader* reader_of(CCachingFileReader* f) {
    IAsyncReader* r = nullptr;
    f->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&r));
    if (r) r->Release();
    return r;
}

// The registry entry for .nosub has a media type but no subtype, so it must end up like an
// extension that is not listed, or no extension at all.
TEST(CachingReader, TheMediaTypeComesFromTheExtensionTable) {
    Board b("[HKEY_CLASSES_ROOT\\Media Type\\Extensions\\.nosub]\n\"Media Type\"=\"{E436EB83-524F-11CE-9F53-0020AF0BA770}\"\n");
    struct Case {
        const char* name;
        GUID subtype;
    } cases[] = {{"plain", MEDIASUBTYPE_None},   {"x.unknownext", MEDIASUBTYPE_None}, {"x.nosub", MEDIASUBTYPE_None},
                 {"a.mp3", Mp3AudioSubtype},     {"a.aac", AacAudioSubtype},          {"a.amr", AmrNbSubtype},
                 {"a.awb", AmrWbSubtype}};
    for (const Case& c : cases) {
        auto* f = load_reader(b.put(c.name, pattern(100)));
        CBasePin* pin = f->GetPin(0);
        CMediaType mt;
        ASSERT_EQ(pin->GetMediaType(0, &mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Stream)) << c.name;
        EXPECT_TRUE(IsEqualGUID(mt.subtype, c.subtype)) << c.name;
        ASSERT_EQ(pin->GetMediaType(1, &mt), S_OK);
        const bool typed = !IsEqualGUID(c.subtype, MEDIASUBTYPE_None);
        // The second type offered repeats the subtype for a known extension and is the null
        // subtype otherwise. Position 2 is past the list, while a negative position is an error.
        EXPECT_TRUE(IsEqualGUID(mt.subtype, typed ? c.subtype : GUID_NULL)) << c.name;
        EXPECT_EQ(pin->GetMediaType(2, &mt), VFW_S_NO_MORE_ITEMS);
        EXPECT_EQ(pin->GetMediaType(-1, &mt), E_INVALIDARG);
        // The plain stream types are always accepted, and the pin's own.
        CMediaType s(&MEDIATYPE_Stream);
        s.SetSubtype(&GUID_NULL);
        EXPECT_EQ(pin->CheckMediaType(&s), S_OK);
        s.SetSubtype(&c.subtype);
        EXPECT_EQ(pin->CheckMediaType(&s), S_OK);
        s.SetSubtype(&MEDIASUBTYPE_PCM);
        EXPECT_EQ(pin->CheckMediaType(&s), S_FALSE);
        // One Load per filter; a missing file is refused.
        EXPECT_EQ(f->Load(b.board_name(c.name).c_str(), nullptr), E_FAIL);
        IAMFilterMiscFlags* flags = nullptr;
        f->NonDelegatingQueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags));
        ASSERT_TRUE(flags);
        // 2 is the DirectShow flag for a source filter.
        EXPECT_EQ(flags->GetMiscFlags(), 2u);
        flags->Release();
        f->NonDelegatingRelease();
    }
    HRESULT hr = S_OK;
    // The filter is handed back even when loading fails, so it still has to be released.
    auto* f = load_reader(u"\\missing.mp3", &hr);
    EXPECT_TRUE(FAILED(hr));
    f->NonDelegatingRelease();
}

TEST(CachingReader, ReadsAtAndAcrossTheEndOfTheFile) {
    Board b;
    const auto data = pattern(1000);
    auto* f = load_reader(b.put("short.bin", data));
    IAsyncReader* r = reader_of(f);
    LONGLONG total = 0, avail = 0;
    ASSERT_EQ(r->Length(&total, &avail), S_OK);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(avail, 1000);
    std::vector<uint8_t> buf(600, 0xEE);
    EXPECT_EQ(r->SyncRead(0, 600, buf.data()), S_OK);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin()));
    buf.assign(600, 0xEE);
    EXPECT_EQ(r->SyncRead(700, 600, buf.data()), S_FALSE);   // 300 bytes to the end
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 300, data.begin() + 700));
    // A short read copies what exists and leaves the rest of the buffer alone: the byte after the
    // 300 copied keeps its fill value.
    EXPECT_EQ(buf[300], 0xEE);
    EXPECT_EQ(r->SyncRead(1000, 10, buf.data()), S_FALSE);
    // A read that starts at the end copies nothing, so the first byte is still the one from the
    // read at 700.
    EXPECT_EQ(buf[0], data[700]);
    // A file of exactly one chunk: the read at its end finds no line.
    auto* g = load_reader(b.put("chunk.bin", pattern(32768)));
    EXPECT_EQ(reader_of(g)->SyncRead(32768, 4, buf.data()), S_FALSE);
    EXPECT_EQ(reader_of(g)->SyncRead(32760, 8, buf.data()), S_OK);
    g->NonDelegatingRelease();
    f->NonDelegatingRelease();
}

TEST(CachingReader, FortyMissesWithinOneMillisecondAllSucceed) {
    Board b;
    std::vector<uint8_t> buf(16);
    auto* g = load_reader(b.put("big2.bin", pattern(64 * 32768)));
    const uint64_t t0 = b.s.now_ns();
    // Starts at chunk 1 and touches a new chunk each time, so each read is a miss.
    for (int i = 1; i <= 40; ++i) ASSERT_EQ(reader_of(g)->SyncRead(LONGLONG(i) * 32768, 16, buf.data()), S_OK) << i;
    // Confirms the premise on the simulated clock: less than 1 ms passed, so time stamps in
    // milliseconds could not have put the cached chunks in order of age.
    EXPECT_LT(b.s.now_ns() - t0, 1000000u);
    g->NonDelegatingRelease();
}

TEST(CachingReader, TheFirstChunkStaysAndEvictionNeverFailsWithinOneMillisecond) {
    const auto data = pattern(200 * 4096);
    // 4096-byte chunks, 8 lines.
    Board b2("[HKEY_LOCAL_MACHINE\\Software\\Velkor\\Multimedia\\Settings\\DSHOW_CACHEDFILE_SRC]\n"
             "\"ChunkSize\"=dword:00001000\n\"CacheSize\"=dword:00008000\n");
    auto* f = load_reader(b2.put("big.bin", data));
    CChunkCache* cache = f->Cached()->Cache();
    // 0x8000 bytes of cache divided by chunks of 0x1000 gives the 8 lines.
    ASSERT_EQ(cache->Lines(), 8u);
    IAsyncReader* r = reader_of(f);
    std::vector<uint8_t> buf(4096);
    // Counted from here because loading the file may already have filled chunks.
    const uint32_t fills0 = cache->Fills();
    // 100 other chunks, all within the same board millisecond, each read right.
    for (int i = 1; i <= 100; ++i) {
        // Offset 5 with a length of 100 stays inside one chunk, so each read costs exactly one
        // fill and the total of 100 below is exact.
        ASSERT_EQ(r->SyncRead(LONGLONG(i) * 4096 + 5, 100, buf.data()), S_OK) << i;
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + 100, data.begin() + long(i) * 4096 + 5)) << i;
    }
    EXPECT_EQ(cache->Fills() - fills0, 100u);
    // The first chunk is still cached: reading it fills nothing.
    const uint32_t fills1 = cache->Fills();
    // Bytes 10 to 4009 lie within the first 4096-byte chunk. It survived 100 misses in a cache of
    // 8 lines, so the fill count must not move.
    ASSERT_EQ(r->SyncRead(10, 4000, buf.data()), S_OK);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 4000, data.begin() + 10));
    EXPECT_EQ(cache->Fills(), fills1);
    // A read spanning three chunks.
    std::vector<uint8_t> big(9000);
    // Starts 100 bytes into chunk 150 and ends 9100 bytes after that chunk's start, past 8192, so
    // it needs chunks 150, 151 and 152.
    ASSERT_EQ(r->SyncRead(4096 * 150 + 100, 9000, big.data()), S_OK);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), data.begin() + 4096 * 150 + 100));
    f->NonDelegatingRelease();
}

TEST(CachingReader, CacheSizesAndAChunkSizeOfZero) {
    Board b("[HKEY_LOCAL_MACHINE\\Software\\Velkor\\Multimedia\\Settings\\DSHOW_CACHEDFILE_SRC]\n"
            "\"ChunkSize\"=dword:00001000\n\"CacheSize\"=dword:00000800\n\"NumOutputBuffers\"=dword:00000006\n");
    auto* f = load_reader(b.put("a.bin", pattern(10000)));
    ASSERT_TRUE(f->Cached());
    // A cache of 2048 bytes cannot hold one chunk of 4096, and the division leaves no lines. The
    // file still loads, but the read below returns S_FALSE.
    EXPECT_EQ(f->Cached()->Cache()->Lines(), 0u);
    std::vector<uint8_t> buf(16);
    EXPECT_EQ(reader_of(f)->SyncRead(0, 16, buf.data()), S_FALSE);
    HRESULT hr = S_OK;
    CUnknown* u = CMemAllocator::CreateInstance(nullptr, &hr);
    IMemAllocator* a = nullptr;
    u->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&a));
    ALLOCATOR_PROPERTIES p{1, 1, 1, 1};
    IMemAllocator* actual = nullptr;
    // The caller's allocator is accepted as it is, while the properties are overwritten with the
    // configured 6 buffers of one chunk each. Without an allocator, the second call succeeds and
    // leaves the buffer count at 1.
    EXPECT_EQ(reader_of(f)->RequestAllocator(a, &p, &actual), S_OK);
    EXPECT_EQ(actual, a);
    EXPECT_EQ(p.cBuffers, 6);
    EXPECT_EQ(p.cbBuffer, 4096);
    ALLOCATOR_PROPERTIES q{1, 1, 1, 1};
    EXPECT_EQ(reader_of(f)->RequestAllocator(nullptr, &q, &actual), S_OK);
    EXPECT_EQ(q.cBuffers, 1);
    a->Release();
    f->NonDelegatingRelease();
    Board b0("[HKEY_LOCAL_MACHINE\\Software\\Velkor\\Multimedia\\Settings\\DSHOW_CACHEDFILE_SRC]\n"
             "\"ChunkSize\"=dword:00000000\n");
    auto* g = load_reader(b0.put("b.bin", pattern(10000)));
    ASSERT_TRUE(g->Cached());
    // A configured chunk size of zero falls back to 32768, and a read of the last ten bytes then
    // works in full.
    EXPECT_EQ(g->Cached()->Cache()->ChunkSize(), 32768u);
    EXPECT_EQ(reader_of(g)->SyncRead(9990, 10, buf.data()), S_OK);
    g->NonDelegatingRelease();
}

TEST(CachingReader, RequestsWaitsAndFlushes) {
    Board b;
    const auto data = pattern(100000);
    auto* f = load_reader(b.put("q.bin", data));
    IAsyncReader* r = reader_of(f);
    HRESULT hr = S_OK;
    CUnknown* u = CMemAllocator::CreateInstance(nullptr, &hr);
    IMemAllocator* a = nullptr;
    u->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&a));
    // Twelve buffers of 1000 bytes: ten to fill the queue, one to be refused and one for the
    // aligned read at the end.
    ALLOCATOR_PROPERTIES want{12, 1000, 1, 0}, got{};
    ASSERT_EQ(a->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(a->Commit(), S_OK);
    std::vector<IMediaSample*> s(12);
    // No times are set on the samples, so the requests follow the reader's own position: request i
    // receives the 1000 bytes from i * 1000.
    for (auto& x : s) ASSERT_EQ(a->GetBuffer(&x, nullptr, nullptr, 0), S_OK);
    // Ten fit into the queue; the eleventh is refused and stays the caller's.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(r->Request(s[size_t(i)], DWORD_PTR(i)), S_OK);
    EXPECT_EQ(r->Request(s[10], 10), E_FAIL);
    for (int i = 0; i < 10; ++i) {
        IMediaSample* out = nullptr;
        DWORD_PTR user = 99;
        EXPECT_EQ(r->WaitForNext(0, &out, &user), S_OK);
        EXPECT_EQ(out, s[size_t(i)]);
        EXPECT_EQ(user, DWORD_PTR(i));
        BYTE* p;
        out->GetPointer(&p);
        EXPECT_TRUE(std::equal(p, p + 1000, data.begin() + i * 1000)) << i;
    }
    // Nothing queued: the time-out is honoured.
    IMediaSample* out = nullptr;
    const uint64_t t0 = b.s.now_ns();
    EXPECT_EQ(r->WaitForNext(50, &out, nullptr), VFW_E_TIMEOUT);
    EXPECT_EQ(out, nullptr);
    // The time-out is in milliseconds and the clock in nanoseconds, so 50 becomes 50,000,000.
    EXPECT_GE(b.s.now_ns() - t0, 50000000u);
    // While flushing: wrong state, requests refused.
    r->BeginFlush();
    EXPECT_EQ(r->WaitForNext(0, &out, nullptr), VFW_E_WRONG_STATE);
    // A flush answers S_FALSE where a full queue answers E_FAIL. In both cases the sample stays
    // with the caller, which releases it at the end.
    EXPECT_EQ(r->Request(s[10], 10), S_FALSE);
    r->EndFlush();
    // A flush releases a WaitForNext that waits.
    HRESULT waited = S_OK;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            // The pair is allocated by the creator and deleted by the thread. It points at a local
            // variable of the test, so the test must wait for the thread before reading the
            // result.
            auto* args = static_cast<std::pair<IAsyncReader*, HRESULT*>*>(p);
            IMediaSample* o = nullptr;
            *args->second = args->first->WaitForNext(INFINITE, &o, nullptr);
            delete args;
            return 0;
        },
        new std::pair<IAsyncReader*, HRESULT*>(r, &waited), 0, nullptr);
    // Gives the thread time to enter its wait. If the flush began first, the call would return
    // VFW_E_WRONG_STATE as above instead of E_FAIL.
    b.settle(5);
    r->BeginFlush();
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_EQ(waited, E_FAIL);
    r->EndFlush();
    // SyncReadAligned follows the pin's own position.
    ASSERT_EQ(r->SyncRead(99500, 10, std::vector<uint8_t>(10).data()), S_OK);
    EXPECT_EQ(r->SyncReadAligned(s[11]), S_FALSE);   // 490 bytes to the end
    BYTE* p;
    s[11]->GetPointer(&p);
    EXPECT_TRUE(std::equal(p, p + 490, data.begin() + 99510));
    EXPECT_EQ(r->SyncReadAligned(nullptr), E_FAIL);
    // The samples go back to the allocator before it is decommitted and released.
    for (auto* x : s) x->Release();
    a->Decommit();
    a->Release();
    f->NonDelegatingRelease();
}

}  // namespace
