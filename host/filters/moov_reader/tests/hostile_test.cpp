// Hostile files: a table of malformed box trees, and a bounded seeded run
// of box-aware mutations, through Open, ReadSample and GetSampleTime, every
// byte read through the caching reader as the demultiplexer reads it. Each
// gives a refused file or refused tracks, never a crash, a hang or a read
// past a buffer (the sanitizer configuration checks); opening reads a
// bounded multiple of the file and keeps a bounded amount of memory.
// HOST_FUZZ_CASES=N and HOST_FUZZ_SEED=S make the mutation run longer or
// another one.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "moov_fixtures.h"
#include "moov_reader/movie.h"
#include "source_rig.h"

using namespace moovtest;

namespace {

// The file of `b` below the board root, read through the caching reader.
struct Source : IMovieSource {
    CCachingFileReader* reader = nullptr;
    IAsyncReader* async = nullptr;
    uint64_t bytes = 0;   // asked for so far
    Source(srcrig::Board& board, const Bytes& b) {
        reader = srcrig::load_reader(board.put("hostile.mp4", b));
        reader->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async));
    }
    ~Source() {
        if (async) async->Release();
        reader->NonDelegatingRelease();
    }
    HRESULT Read(LONGLONG offset, DWORD n, void* dst) override {
        bytes += n;
        return async ? ReadFromReader(async, offset, n, dst) : E_NOINTERFACE;
    }
    LONGLONG Length() override {
        LONGLONG total = 0, available = 0;
        if (async) async->Length(&total, &available);
        return total;
    }
};

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Opens and walks every track that survives: every sample read, timed and
// looked up by time.
HRESULT Exercise(srcrig::Board& board, const Bytes& file, size_t* tracks = nullptr) {
    Source src(board, file);
    CMovie m(&src);
    const size_t heap = HeapInUse();
    HRESULT hr = m.Open();
    // Opening reads each box a bounded number of times, whatever its
    // claimed sizes and counts, and keeps no more than a few times the file.
    EXPECT_LE(src.bytes, 8 * file.size() + 65536) << "bytes read to open a file of " << file.size();
    EXPECT_LE(HeapInUse(), heap + 16 * file.size() + (1u << 20)) << "memory kept by the open movie";
    if (tracks) *tracks = m.Tracks().size();
    for (CMovieTrack* t : m.Tracks()) {
        std::vector<BYTE> buf(std::min<uint32_t>(t->LargestSample(), 1u << 20) + 1);
        uint32_t n = std::min<uint32_t>(t->GetSampleCount(), 2000);
        for (uint32_t i = 0; i < n + 2; ++i) {
            DWORD got = 0;
            t->ReadSample(i, buf.data(), DWORD(buf.size()), &got);
            EXPECT_LE(got, buf.size());
            LONGLONG s, d;
            t->GetSampleTime(i, &s, &d);
            t->GetSyncSampleForTime(s);
        }
        t->GetSyncSampleBefore(n);
        CMediaType mt;
        t->GetMediaType(&mt);
    }
    m.GetDuration();
    for (int i = 0; i < 5; ++i) m.Text(i);
    return hr;
}

// Where box `type` starts in `file` (its size field), searching from `from`.
size_t Find(const Bytes& file, const char* type, size_t from = 0) {
    for (size_t i = from + 4; i + 4 <= file.size(); ++i)
        if (std::memcmp(&file[i], type, 4) == 0) return i - 4;
    return std::string::npos;
}

Bytes GoodFile() {
    std::vector<Bytes> traks;
    TrackPlan v;
    const uint8_t sps[5] = {0x67, 0x42, 0, 0x1E, 0xAC}, pps[2] = {0x68, 0xCE};
    mp4w::AvcSampleEntry(v.entry, 176, 144, sps, 5, pps, 2);
    v.tables = SimpleTables({12, 12, 12});
    mp4w::SyncSampleBox(v.tables, {1});
    traks.push_back(TrackBox(v));
    TrackPlan a;
    a.video = false;
    mp4w::AacSampleEntry(a.entry, 48000, 2, 2, 2);
    a.tables = SimpleTables({12, 12, 12});
    traks.push_back(TrackBox(a));
    TrackPlan m;
    const uint8_t dsi[4] = {0, 0, 1, 0xB0};
    mp4w::Mpeg4SampleEntry(m.entry, 176, 144, dsi, 4, 0, 3);
    m.tables = SimpleTables({12, 12, 12});
    traks.push_back(TrackBox(m));
    TrackPlan r;
    r.video = false;
    mp4w::AmrSampleEntry(r.entry, false);
    r.tables = SimpleTables({12, 12, 12});
    traks.push_back(TrackBox(r));
    // An item list with a title.
    Bytes udta;
    size_t u = mp4w::BeginBox(udta, "udta");
    size_t meta = mp4w::BeginBox(udta, "meta");
    Put32(udta, 0);
    FullBox(udta, "hdlr", 0, {0, FourCC("mdir"), 0, 0, 0});
    size_t ilst = mp4w::BeginBox(udta, "ilst");
    size_t nam = udta.size();
    Put32(udta, 8 + 16 + 3);
    udta.insert(udta.end(), {0xA9, 'n', 'a', 'm'});
    Put32(udta, 16 + 3);
    mp4w::PutType(udta, "data");
    Put32(udta, 1);
    Put32(udta, 0);
    udta.insert(udta.end(), {'a', 'b', 'c'});
    (void)nam;
    mp4w::EndBox(udta, ilst);
    mp4w::EndBox(udta, meta);
    mp4w::EndBox(udta, u);
    return MovieFile(traks, 36, udta);
}


}   // namespace

TEST(HostileFiles, TableOfMalformedTreesIsRefused) {
    srcrig::Board board;
    const Bytes good = GoodFile();
    size_t tracks = 0;
    ASSERT_EQ(Exercise(board, good, &tracks), S_OK);
    ASSERT_EQ(tracks, 4u);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> edit;
        size_t maxTracks;   // tracks that may survive
    };
    auto setAt = [](Bytes& f, size_t at, uint32_t v) { mp4w::Patch32(f, at, v); };
    const Case cases[] = {
        {"moov size 0", [&](Bytes& f) { setAt(f, Find(f, "moov"), 0); }, 0},
        {"moov size 1", [&](Bytes& f) { setAt(f, Find(f, "moov"), 1); }, 0},
        // A movie box past the end of the file is refused at once.
        {"moov size huge", [&](Bytes& f) { setAt(f, Find(f, "moov"), 0xFFFFFFF0u); }, 0},
        {"moov one byte past the end", [&](Bytes& f) { setAt(f, Find(f, "moov"), ReadBE32(&f[Find(f, "moov")]) + 1); }, 0},
        {"file cut inside the movie box", [&](Bytes& f) { f.resize(f.size() - 9); }, 0},
        {"trak past its parent", [&](Bytes& f) { setAt(f, Find(f, "trak"), 0x7FFFFFF0u); }, 3},
        {"stbl child 1 with huge 64-bit size", [&](Bytes& f) {
             size_t at = Find(f, "stsz");
             setAt(f, at, 1);
         }, 3},
        {"stsz count wraps 4 x count", [&](Bytes& f) { setAt(f, Find(f, "stsz") + 16, 0x40000001u); }, 3},
        {"stts count wraps 8 x count", [&](Bytes& f) { setAt(f, Find(f, "stts") + 12, 0x20000001u); }, 3},
        {"stco count wraps", [&](Bytes& f) { setAt(f, Find(f, "stco") + 12, 0x40000001u); }, 3},
        {"stss count wraps", [&](Bytes& f) { setAt(f, Find(f, "stss") + 12, 0x40000001u); }, 3},
        {"mdhd time scale 0", [&](Bytes& f) { setAt(f, Find(f, "mdhd") + 20, 0); }, 3},
        {"mvhd time scale 0", [&](Bytes& f) { setAt(f, Find(f, "mvhd") + 20, 0); }, 0},
        {"stsc first chunk 0", [&](Bytes& f) { setAt(f, Find(f, "stsc") + 16, 0); }, 3},
        {"avcC set length past the payload", [&](Bytes& f) { f[Find(f, "avcC") + 14] = 0xFF; }, 3},
        {"avcC set count past the payload", [&](Bytes& f) { f[Find(f, "avcC") + 13] = 0xFF; }, 3},
        {"esds descriptor length past the payload", [&](Bytes& f) {
             size_t at = Find(f, "esds");
             f[at + 13] = 0x80;   // four length bytes, the last one huge
         }, 4},
        {"esds decoder-specific length past the payload", [&](Bytes& f) { f[Find(f, "esds") + 33] = 0xF0; }, 3},
        {"data box under 16 bytes", [&](Bytes& f) { setAt(f, Find(f, "data"), 12); }, 4},
        {"sample entry size past stsd", [&](Bytes& f) { setAt(f, Find(f, "avc1"), 0x10000); }, 3},
    };
    for (const Case& c : cases) {
        Bytes f = good;
        c.edit(f);
        size_t n = 0;
        HRESULT hr = Exercise(board, f, &n);
        EXPECT_TRUE(hr == S_OK || hr == E_FAIL) << c.name;
        EXPECT_LE(n, c.maxTracks) << c.name;
        if (c.maxTracks == 0) {
            EXPECT_EQ(hr, E_FAIL) << c.name;
        }
    }
    EXPECT_NE(board.k.debug_output().find("Movie Box runs past the end of the file."), std::string::npos);
}

TEST(HostileFiles, SeededBoxAwareMutationsNeverCrash) {
    srcrig::Board board;
    std::vector<Bytes> seeds = {GoodFile()};
    {
        TrackPlan t;
        t.tables = SimpleTables(std::vector<uint32_t>(40, 3), 7);
        mp4w::SyncSampleBox(t.tables, {1, 11, 21, 31});
        seeds.push_back(MovieFile({TrackBox(t)}, 120));
    }
    std::mt19937 rng(srcrig::env_number("HOST_FUZZ_SEED", 0x3690));
    const uint32_t cases = srcrig::env_number("HOST_FUZZ_CASES", 600);
    for (uint32_t run = 0; run < cases; ++run) {
        Bytes d = seeds[run % seeds.size()];
        // Box headers of the file: every offset whose next four bytes are a
        // known type.
        std::vector<size_t> heads;
        for (size_t i = 4; i + 4 <= d.size(); ++i) {
            bool letters = true;
            for (int k = 0; k < 4; ++k) letters &= (d[i + k] >= 'a' && d[i + k] <= 'z') || d[i + k] == ' ' ||
                                                   (d[i + k] >= '0' && d[i + k] <= '9') || d[i + k] == 0xA9;
            if (letters) heads.push_back(i - 4);
        }
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t h = heads[rng() % heads.size()];
            if (h + 16 > d.size()) continue;   // cut off by an earlier edit
            static const uint32_t sizes[] = {0, 1, 7, 8, 9, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu};
            switch (rng() % 5) {
            case 0: mp4w::Patch32(d, h, sizes[rng() % 8]); break;                      // the box's size
            case 1: mp4w::Patch32(d, h, ReadBE32(&d[h]) + uint32_t(rng() % 64) - 32); break;
            case 2: mp4w::Patch32(d, h + 8 + 4 * (rng() % 2), uint32_t(rng())); break;   // a count or field after it
            case 3: d[h + 8 + rng() % 8] ^= uint8_t(1u << (rng() % 8)); break;
            default: d.resize(h + rng() % (d.size() - h)); break;                       // cut short inside a box
            }
        }
        HRESULT hr = Exercise(board, d);
        ASSERT_TRUE(hr == S_OK || hr == E_FAIL) << run;
    }
}
