// The movie reader against hand-built box trees and ffmpeg-made files
// (judged by ffprobe).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "moov_fixtures.h"
#include "bytes_movie_source.h"
#include "moov_reader/movie.h"
#include "tool_run.h"
#include "wince/kernel.h"

using mp4w::Bytes;
using mp4w::Put32;
using namespace moovtest;

namespace {

// A file in memory: its first bytes, islands of pattern bytes anywhere
// below its (possibly huge) length, zeros elsewhere. Counts reads.
struct MemSource : IMovieSource {
    // Bytes served from offset 0. An island covering the same offset takes precedence, because the
    // island loop in Read runs after the head lookup.
    Bytes head;
    LONGLONG length = 0;
    std::vector<std::pair<uint64_t, uint64_t>> islands;   // {offset, bytes}
    int reads = 0;
    // A range that leaves the source fails as a whole and writes nothing to dst. The counter rises
    // before that check, so refused reads count too. Bytes are computed one at a time, which lets
    // a source be gigabytes long without any memory behind it.
    HRESULT Read(LONGLONG offset, DWORD n, void* dst) override {
        ++reads;
        if (offset < 0 || offset + LONGLONG(n) > length) return E_FAIL;
        auto* d = static_cast<uint8_t*>(dst);
        for (DWORD i = 0; i < n; ++i) {
            uint64_t o = uint64_t(offset) + i;
            uint8_t v = 0;
            if (o < head.size()) v = head[o];
            for (auto& is : islands)
                if (o >= is.first && o < is.first + is.second) v = Pattern(o);
            d[i] = v;
        }
        return S_OK;
    }
    LONGLONG Length() override { return length; }
};


// Keeps the source and the movie reading from it together. The movie holds the address of src, so
// src is declared first: members are destroyed in reverse order, and the movie goes while its
// source still exists. Build it in place and don't move it, or the movie would keep the old
// address.
struct Opened {
    MemSource src;
    std::unique_ptr<CMovie> movie;
    // The result of Open, kept rather than asserted, because several tests expect it to fail.
    HRESULT hr;
    explicit Opened(const Bytes& file) {
        src.head = file;
        src.length = LONGLONG(file.size());
        movie = std::make_unique<CMovie>(&src);
        hr = movie->Open();
    }
    // Gives nullptr for a track that was left out, so that a test can stop with ASSERT_NE instead
    // of indexing past the list.
    CMovieTrack* track(size_t i = 0) { return i < movie->Tracks().size() ? movie->Tracks()[i] : nullptr; }
};

// The expected bytes depend on the absolute file offset, so a sample read from the wrong place
// differs even when its length is right.
std::vector<uint8_t> PatternAt(uint64_t o, uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = Pattern(o + i);
    return v;
}

}   // namespace

TEST(MovieReader, TopLevelWalkRefusesMisplacedOrUnreachableBoxes) {
    Board board;
    TrackPlan t;
    t.tables = SimpleTables({10, 10});
    // The layout the offsets below rely on: 28 bytes of "ftyp", an 8-byte "mdat" header at 28, the
    // 20 media bytes from 36 to 55, and "moov" from 56.
    Bytes good = MovieFile({TrackBox(t)}, 20);
    {
        Opened o(good);
        EXPECT_EQ(o.hr, S_OK);
        EXPECT_EQ(o.movie->Tracks().size(), 1u);
    }
    {   // A "free" box first, "ftyp" later.
        Bytes f = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
        f.insert(f.end(), good.begin(), good.end());
        EXPECT_EQ(Opened(f).hr, E_FAIL);
    }
    {   // An "mdat" of the 64-bit form before "moov": the walk ends there.
        Bytes f(good.begin(), good.begin() + 28);
        // A size field of 1 announces a 64-bit size behind the type. Its two words are 0 and 36:
        // 16 header bytes plus 20 of payload.
        Put32(f, 1);
        mp4w::PutType(f, "mdat");
        Put32(f, 0);
        Put32(f, 16 + 20);
        f.insert(f.end(), 20, 0);
        // Skips the old "mdat" (8 + 20 bytes from offset 28) and appends the rest, so the "moov"
        // box itself is unchanged and the failure comes from what stands before it.
        f.insert(f.end(), good.begin() + 28 + 28, good.end());
        EXPECT_EQ(Opened(f).hr, E_FAIL);
    }
    {   // No "mdat" at all, and a movie time scale of 0.
        // The last argument is the movie time scale; 0 would be a divisor in the conversion of
        // movie times.
        EXPECT_EQ(Opened(MovieFile({TrackBox(t)}, 20, {}, 0)).hr, E_FAIL);
        Bytes f = good;
        // Byte 32 is the type field of the box at 28. Renaming it keeps the sizes intact, so the
        // walk still reaches "moov" but meets no "mdat".
        std::memcpy(&f[32], "free", 4);
        EXPECT_EQ(Opened(f).hr, E_FAIL);
    }
    {   // A track that is not enabled is skipped; the movie still opens.
        TrackPlan off = t;
        // Clears the enabled bit of the track header flags. The good track stands second, so the
        // count of 1 also shows that the skipped track doesn't end the search.
        off.tkhdFlags = 0;
        Opened o(MovieFile({TrackBox(off), TrackBox(t)}, 20));
        EXPECT_EQ(o.hr, S_OK);
        EXPECT_EQ(o.movie->Tracks().size(), 1u);
    }
}

TEST(MovieReader, UnusableTracksAreLeftOut) {
    Board board;
    // Takes the plan by value and fills in default tables when it has none, so the caller's plan
    // stays as it was. False means either that Open failed or that the track was dropped; the
    // checks below don't tell these apart.
    auto usable = [](TrackPlan t) {
        if (t.tables.empty()) t.tables = SimpleTables({10, 10});
        Opened o(MovieFile({TrackBox(t)}, 20));
        return o.hr == S_OK && o.movie->Tracks().size() == 1;
    };
    TrackPlan t;
    // The unchanged plan must pass first. Each plan below starts as a copy of it, so a refusal can
    // be put down to the one thing that was altered.
    EXPECT_TRUE(usable(t));
    TrackPlan two = t;
    two.stsdCount = 2;
    EXPECT_FALSE(usable(two));
    TrackPlan v1 = t;
    v1.stsdVersion = 1;
    EXPECT_FALSE(usable(v1));
    TrackPlan noScale = t;
    noScale.timeScale = 0;
    EXPECT_FALSE(usable(noScale));
    TrackPlan unknown = t;
    mp4w::MjpegSampleEntry(unknown.entry, 8, 8);
    // Bytes 4 to 7 of a box are its type, behind the 4-byte size. The rest stays a well-formed
    // MJPEG entry.
    std::memcpy(&unknown.entry[4], "xxxx", 4);
    EXPECT_FALSE(usable(unknown));
    // The chunk table: first chunks from 1, rising, inside the offset table.
    for (auto stsc : std::vector<std::vector<uint32_t>>{{1, 2, 1, 1}, {2, 2, 1, 1, 1, 1, 1, 1},
                                                        {2, 1, 1, 1, 3, 1, 1}}) {
        // The first word of a list is its entry count, then come three words an entry: first
        // chunk, samples per chunk, description index. The first list starts at chunk 2, the
        // second goes from chunk 2 back to 1, and the third names chunk 3 although the two offsets
        // below give chunks 1 and 2 alone.
        TrackPlan s = t;
        mp4w::TimeToSampleBox(s.tables, {{2, 20}});
        mp4w::SampleSizeBox(s.tables, {10, 10});
        FullBox(s.tables, "stsc", 0, stsc);
        mp4w::ChunkOffsetBox(s.tables, {36, 46});
        // The lists have 4, 8 and 7 words, so the printed size tells which one failed.
        EXPECT_FALSE(usable(s)) << stsc.size();
    }
    // A sample larger than the file.
    TrackPlan big = t;
    // The second sample claims 1 MiB in a file with 20 media bytes.
    big.tables = SimpleTables({10, 1u << 20});
    EXPECT_FALSE(usable(big));
    // Three-byte NAL lengths: the track's parse says E_UNEXPECTED.
    TrackPlan avc = t;
    const uint8_t sps[5] = {0x67, 0x42, 0, 0x1E, 0xAC}, pps[2] = {0x68, 0xCE};
    mp4w::AvcSampleEntry(avc.entry, 176, 144, sps, 5, pps, 2);
    // Shows that the entry is accepted with its original length size, so the refusal below comes
    // from the one changed byte.
    EXPECT_TRUE(usable(avc));
    // The visual sample entry takes 86 bytes, the header of the configuration box 8 more, and byte
    // 4 of the record holds the length size minus one in its low two bits: 0xFE & 3 = 2, so three
    // bytes.
    avc.entry[86 + 8 + 4] = 0xFE;   // length size 3
    EXPECT_FALSE(usable(avc));
    // The tables must be set here, because the lambda filled in those of its own copy.
    avc.tables = SimpleTables({10, 10});
    MemSource src;
    src.head = MovieFile({TrackBox(avc)}, 20);
    src.length = LONGLONG(src.head.size());
    // Walk to the "trak" by hand and parse it.
    CBox file(&src, 0, uint64_t(src.length), 0, 0);
    CBox* moov = file.FindChild(FourCC("moov"));
    ASSERT_NE(moov, nullptr);
    // This movie is never opened; it serves as the parent the track needs. Calling Parse directly
    // shows the exact error, which a movie that just leaves the track out would hide.
    CMovie movie(&src);
    CMovieTrack track(&movie, &src);
    EXPECT_EQ(track.Parse(moov->FindChild(FourCC("trak"))), E_UNEXPECTED);
}

// {empty edit, media from 0} delays the track; one edit from media time T
// starts its presentation at T (the samples before T come before 0); any
// other list, a T of 0 or past the media, or a track with composition
// offsets (whose decode times that edit already lines up) moves nothing.
TEST(MovieReader, EditListsGiveTheTracksStartOffset) {
    Board board;
    // Builds an "edts" box from {duration, media time} pairs. Version 0 writes both as 32-bit
    // words; other versions write 64-bit values, high word first. The version 2 list at the end
    // therefore has the version 1 layout and differs from an accepted one in its version number
    // alone.
    auto elst = [](uint8_t version, const std::vector<std::vector<int64_t>>& entries) {
        Bytes e;
        size_t edts = mp4w::BeginBox(e, "edts");
        std::vector<uint32_t> w = {uint32_t(entries.size())};
        for (auto& en : entries) {
            if (version == 0) {
                w.push_back(uint32_t(en[0]));
                // The narrowing turns a media time of -1 into 0xFFFFFFFF, the 32-bit mark of an
                // empty edit.
                w.push_back(uint32_t(int32_t(en[1])));
            } else {
                w.push_back(uint32_t(uint64_t(en[0]) >> 32));
                w.push_back(uint32_t(en[0]));
                w.push_back(uint32_t(uint64_t(en[1]) >> 32));
                w.push_back(uint32_t(en[1]));
            }
            // The playback rate in 16.16 fixed point: 1.0.
            w.push_back(0x00010000);
        }
        FullBox(e, "elst", version, w);
        mp4w::EndBox(e, edts);
        return e;
    };
    struct Case {
        Bytes edts;
        // Expected start offset in units of 100 ns.
        LONGLONG offset;
        bool composition = false;   // the track has a composition offset table
    };
    // An empty edit of 1200 ticks at 600 a second is 2 s, hence 20000000. A media time of 20 ticks
    // gives -200000000 / 600 = -333333, the fraction cut off toward zero.
    const Case cases[] = {
        {elst(0, {{1200, -1}, {600, 0}}), 20000000},
        {elst(1, {{1200, -1}, {600, 0}}), 20000000},
        {elst(0, {{1200, -1}}), 0},
        {elst(0, {{1200, -1}, {600, 0}, {600, 0}}), 0},
        {elst(0, {{1200, 0}, {600, 0}}), 0},
        {elst(0, {{1200, -1}, {600, 300}}), 0},
        // One edit from media time 20 (one sample of 20 ticks at 600).
        {elst(0, {{580, 20}}), -20 * 10000000 / 600},
        {elst(1, {{580, 20}}), -20 * 10000000 / 600},
        {elst(0, {{600, 0}}), 0},
        {elst(0, {{580, 600}}), 0},   // at the media's end: nothing to present, nothing moved
        {elst(0, {{580, 20}}), 0, true},
    };
    for (const Case& c : cases) {
        TrackPlan t;
        t.edts = c.edts;
        t.tables = SimpleTables({10, 10});
        if (c.composition) {
            Bytes ctts;
            // One run: two samples, each with a composition offset of 20 ticks.
            FullBox(ctts, "ctts", 0, {1, 2, 20});
            t.tables.insert(t.tables.end(), ctts.begin(), ctts.end());
        }
        Opened o(MovieFile({TrackBox(t)}, 20));
        ASSERT_NE(o.track(), nullptr);
        EXPECT_EQ(o.track()->StartOffset(), c.offset);
        LONGLONG start, dur;
        EXPECT_EQ(o.track()->GetSampleTime(1, &start, &dur), S_OK);
        // Sample 1 starts one delta after the offset. With the edit at media time 20 this is
        // -333333 + 333333 = 0: the presentation begins exactly at the second sample.
        EXPECT_EQ(start, c.offset + 20 * 10000000 / 600);
        EXPECT_EQ(dur, 20 * 10000000 / 600);
    }
    // Version 2 is refused with the track.
    TrackPlan t;
    t.edts = elst(2, {{1200, -1}, {600, 0}});
    t.tables = SimpleTables({10, 10});
    EXPECT_EQ(Opened(MovieFile({TrackBox(t)}, 20)).movie->Tracks().size(), 0u);
}

TEST(MovieReader, SamplesAreFoundThroughChunksAndOffsets) {
    Board board;
    {   // 500 samples of 160 bytes, 10 to a chunk for chunks 1-20, 15 after;
        // 16 bytes between chunks.
        TrackPlan t;
        // 160 ticks at 8000 a second are 20 ms a sample, so 500 samples fill the 80000 ticks of
        // duration set below.
        mp4w::TimeToSampleBox(t.tables, {{500, 160}});
        // A size other than 0 in the first word applies to all 500 samples, so no table of single
        // sizes follows.
        FullBox(t.tables, "stsz", 0, {160, 500});
        // Two runs: 20 chunks of 10 samples hold 200, and from chunk 21 on 15 each. The last run
        // has no end of its own; it reaches to chunk 40 because the offset table has 40 entries,
        // giving 300 more.
        FullBox(t.tables, "stsc", 0, {2, 1, 10, 1, 21, 15, 1});
        // Word 0 is the entry count, so the offset of chunk c, counted from 0, is offs[1 + c].
        std::vector<uint32_t> offs = {40};
        uint32_t at = 36;
        for (uint32_t c = 0; c < 40; ++c) {
            offs.push_back(at);
            // Chunks start 1616 bytes apart at first and 2416 later. The gap of 16 makes a reader
            // that ignores the offset table and runs on through the data fail at the second chunk.
            at += (c < 20 ? 10 : 15) * 160 + 16;
        }
        FullBox(t.tables, "stco", 0, offs);
        t.timeScale = 8000;
        t.duration = 80000;
        Opened o(MovieFile({TrackBox(t)}, at - 36));
        ASSERT_NE(o.track(), nullptr);
        CMovieTrack* tr = o.track();
        EXPECT_EQ(tr->GetSampleCount(), 500u);
        std::vector<uint8_t> buf(160);
        DWORD n = 0;
        // Picks both sides of the change of run (199, 200) and of a chunk border (214, 215), then
        // jumps back and forth, so that a position remembered from the last lookup can't hide an
        // error.
        for (uint32_t i : {0u, 1u, 199u, 200u, 214u, 215u, 499u, 3u, 498u, 499u}) {
            ASSERT_EQ(tr->ReadSample(i, buf.data(), 160, &n), S_OK) << i;
            // For sample 214 this gives chunk 20 and place 14, the last of its chunk; sample 215
            // gives chunk 21 and place 0.
            uint32_t chunk = i < 200 ? i / 10 : 20 + (i - 200) / 15;
            uint32_t k = i < 200 ? i % 10 : (i - 200) % 15;
            EXPECT_EQ(buf, PatternAt(offs[1 + chunk] + uint64_t(k) * 160, 160)) << i;
        }
    }
    {   // "co64" offsets past 4 GiB in a sparse file.
        TrackPlan t;
        mp4w::TimeToSampleBox(t.tables, {{2, 20}});
        mp4w::SampleSizeBox(t.tables, {10, 20});
        mp4w::SampleToChunkBox(t.tables);
        // 5 GiB, so the high word of the offset is 1. A reader that dropped it would land at 1
        // GiB, where this source holds zeros.
        const uint64_t far = 0x140000000ull;
        FullBox(t.tables, "co64", 0, {2, uint32_t(far >> 32), uint32_t(far), uint32_t((far + 100) >> 32), uint32_t(far + 100)});
        MemSource src;
        src.head = MovieFile({TrackBox(t)}, 8);
        src.length = LONGLONG(far + 4096);
        // The pattern exists just at the far end; the head carries the boxes and the space between
        // reads as zeros.
        src.islands = {{far, 4096}};
        // The zeros after the head end the top-level walk.
        CMovie m(&src);
        ASSERT_EQ(m.Open(), S_OK);
        ASSERT_EQ(m.Tracks().size(), 1u);
        std::vector<uint8_t> buf(20);
        DWORD n = 0;
        // The second chunk starts 100 bytes after the first, whose sample has 10 bytes. Reading on
        // from sample 0 would begin at far + 10, so the match proves that the second offset was
        // used.
        ASSERT_EQ(m.Tracks()[0]->ReadSample(1, buf.data(), 20, &n), S_OK);
        EXPECT_EQ(buf, PatternAt(far + 100, 20));
    }
    {   // An empty sample, and one larger than the destination.
        TrackPlan t;
        t.tables = SimpleTables({0, 30});
        Opened o(MovieFile({TrackBox(t)}, 30));
        ASSERT_NE(o.track(), nullptr);
        // One byte short of the 30 that the second sample needs.
        std::vector<uint8_t> buf(29);
        // Starts at 7 so that the 0 expected below must have been written by the call.
        DWORD n = 7;
        EXPECT_EQ(o.track()->ReadSample(0, buf.data(), 29, &n), S_FALSE);
        EXPECT_EQ(n, 0u);
        int reads = o.src.reads;
        EXPECT_EQ(o.track()->ReadSample(1, buf.data(), 29, &n), VFW_E_BUFFER_OVERFLOW);
        // The unchanged count proves that the size is compared with the destination before the
        // source is touched.
        EXPECT_EQ(o.src.reads, reads);
    }
}

TEST(MovieReader, TimeTablesAreReadInForwardWindows) {
    Board board;
    {   // Runs of one sample each, with deltas 10, 11, 12, ...
        TrackPlan t;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        // Different deltas keep the runs from being merged, so the table has one entry a sample.
        for (uint32_t i = 0; i < 20; ++i) runs.push_back({1, 10 + i});
        mp4w::TimeToSampleBox(t.tables, runs);
        Bytes rest = SimpleTables(std::vector<uint32_t>(20, 1));
        // Drops the 16 bytes of header, version and count, and the 8 bytes of the single run. The
        // remaining tables follow the "stts" built above, so the track has just one.
        rest.erase(rest.begin(), rest.begin() + 16 + 8);   // its own one-run "stts"
        t.tables.insert(t.tables.end(), rest.begin(), rest.end());
        t.timeScale = 1000;
        Opened o(MovieFile({TrackBox(t)}, 20));
        ASSERT_NE(o.track(), nullptr);
        CTimeToSampleBox* stts = o.track()->TimeTable();
        // The sum of the deltas before sample i: 10 * i plus 0 + 1 + ... + (i - 1). For i = 10
        // that is 100 + 45 = 145 ticks of 1 ms, each 10000 units of 100 ns.
        auto timeOf = [](uint32_t i) { return LONGLONG(10 * i + i * (i - 1) / 2) * 10000; };
        LONGLONG s, d;
        for (uint32_t i : {10u, 11u, 12u}) {
            ASSERT_EQ(o.track()->GetSampleTime(i, &s, &d), S_OK);
            EXPECT_EQ(s, timeOf(i));
            EXPECT_EQ(d, LONGLONG(10 + i) * 10000);
        }
        // Three lookups going forward share one read of the table.
        EXPECT_EQ(stts->m_reads, 1u);
        ASSERT_EQ(o.track()->GetSampleTime(5, &s, &d), S_OK);
        EXPECT_EQ(s, timeOf(5));
        // Going back to sample 5 costs a second read, since the table is followed forward and an
        // earlier sample needs a fresh start.
        EXPECT_EQ(stts->m_reads, 2u);
        // Past the end: the start offset and no duration.
        ASSERT_EQ(o.track()->GetSampleTime(20, &s, &d), S_OK);
        EXPECT_EQ(s, 0);
        EXPECT_EQ(d, 0);
        // Sample 7 starts at 91 ms and lasts 17 ms, so 96 ms falls inside it. A time within a
        // sample belongs to that sample, not to the next.
        EXPECT_EQ(o.track()->GetSampleForTime(timeOf(7) + 5 * 10000), 7u);
    }
    {   // 5000 entries: ten windows of 512 entries.
        TrackPlan t;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        // Deltas alternate 1, 2, 1, 2, so a pair of samples takes 3 ticks and 5000 samples take
        // 7500, the duration set below.
        for (uint32_t i = 0; i < 5000; ++i) runs.push_back({1, 1 + (i & 1)});
        mp4w::TimeToSampleBox(t.tables, runs);
        FullBox(t.tables, "stsz", 0, {1, 5000});
        // One chunk holds all 5000 one-byte samples; the time table is the long one here.
        FullBox(t.tables, "stsc", 0, {1, 1, 5000, 1});
        FullBox(t.tables, "stco", 0, {1, 36});
        t.timeScale = 1000;
        t.duration = 7500;
        Opened o(MovieFile({TrackBox(t)}, 5000));
        ASSERT_NE(o.track(), nullptr);
        CTimeToSampleBox* stts = o.track()->TimeTable();
        LONGLONG s, d;
        ASSERT_EQ(o.track()->GetSampleTime(511, &s, &d), S_OK);
        // Entry 511 is the last of the first window, and entry 512 the first of the second.
        EXPECT_EQ(stts->m_windowsLoaded, 1u);
        ASSERT_EQ(o.track()->GetSampleTime(512, &s, &d), S_OK);
        EXPECT_EQ(stts->m_windowsLoaded, 2u);
        // 256 pairs of 3 ticks lie before sample 512: 768 ms. A sum lost at the window change
        // would show here.
        EXPECT_EQ(s, LONGLONG(512 / 2 * 3) * 10000);
        ASSERT_EQ(o.track()->GetSampleTime(4999, &s, &d), S_OK);
        // Entry 4999 lies in window 4999 / 512 = 9, counted from 0. Ten loads in total mean that
        // the windows already passed were not loaded again.
        EXPECT_EQ(stts->m_windowsLoaded, 10u);
        // 2499 pairs and one delta of 1: 7498 ms.
        EXPECT_EQ(s, LONGLONG(4999 / 2 * 3 + 1) * 10000);
    }
    {   // Sync samples at 0, 30, 60; a run of delta 0 holds no time.
        TrackPlan t;
        t.tables = SimpleTables(std::vector<uint32_t>(90, 1));
        // The table counts samples from 1, while the reader's methods count from 0; hence 0, 30
        // and 60 in the checks.
        mp4w::SyncSampleBox(t.tables, {1, 31, 61});
        t.duration = 1800;
        Opened o(MovieFile({TrackBox(t)}, 90));
        ASSERT_NE(o.track(), nullptr);
        CMovieTrack* tr = o.track();
        // 45 samples of 20 ticks at 600 a second are 1.5 s, the start of sample 45. The last sync
        // sample at or before it is 30.
        EXPECT_EQ(tr->GetSyncSampleForTime(LONGLONG(45) * 20 * 10000000 / 600), 30u);
        EXPECT_EQ(tr->GetSyncSampleBefore(29), 0u);
        EXPECT_EQ(tr->GetSyncSampleBefore(89), 60u);
        EXPECT_EQ(tr->GetSyncSampleBefore(31), 30u);
    }
}

TEST(MovieReader, FourByteNalLengthsBecomeStartCodes) {
    Board board;
    TrackPlan t;
    const uint8_t sps[5] = {0x67, 0x42, 0, 0x1E, 0xAC}, pps[2] = {0x68, 0xCE};
    mp4w::AvcSampleEntry(t.entry, 176, 144, sps, 5, pps, 2);
    // 38 bytes are two 4-byte lengths and their units: 4 + 10 + 4 + 20.
    t.tables = SimpleTables({38});
    Bytes file = MovieFile({TrackBox(t)}, 38);
    // The sample: lengths 10 and 20 in front of their units.
    Bytes sample;
    Put32(sample, 10);
    sample.insert(sample.end(), 10, 0xA1);
    Put32(sample, 20);
    sample.insert(sample.end(), 20, 0xB2);
    // The media data begins at byte 36, so this replaces the pattern bytes with the sample.
    std::copy(sample.begin(), sample.end(), file.begin() + 36);
    Opened o(file);
    ASSERT_NE(o.track(), nullptr);
    std::vector<uint8_t> buf(38);
    DWORD n = 0;
    ASSERT_EQ(o.track()->ReadSample(0, buf.data(), 38, &n), S_OK);
    // A start code of four bytes takes exactly the place of a four-byte length, so the sample
    // keeps its size of 38 and the buffer needs no extra room.
    Bytes expect = {0, 0, 0, 1};
    expect.insert(expect.end(), 10, 0xA1);
    expect.insert(expect.end(), {0, 0, 0, 1});
    expect.insert(expect.end(), 20, 0xB2);
    EXPECT_EQ(buf, expect);
    // The configuration: both sets behind start codes, also behind byte 136
    // of the format block, whose length field says 0 (start codes).
    Bytes cfg = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0xAC, 0, 0, 0, 1, 0x68, 0xCE};
    EXPECT_EQ(Bytes(o.track()->Config(), o.track()->Config() + o.track()->ConfigBytes()), cfg);
    CMediaType mt;
    ASSERT_EQ(o.track()->GetMediaType(&mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(*mt.FormatType(), FORMAT_MPEG2Video));
    // 136 bytes of fixed fields and 15 of configuration: 4 + 5 for the first set, 4 + 2 for the
    // second.
    ASSERT_EQ(mt.FormatLength(), 136u + cfg.size());
    EXPECT_EQ(Bytes(mt.Format() + 136, mt.Format() + mt.FormatLength()), cfg);
    uint32_t v[4];
    // Offset 72 is the start of the bitmap header inside the format block; its first field is a
    // size, which covers the fixed part without the configuration.
    std::memcpy(v, mt.Format() + 72, 4);
    EXPECT_EQ(v[0], 136u);
    // Three neighbouring words: the sequence header length, the profile and the level. The last
    // two equal bytes 1 and 3 of the first parameter set, 0x42 and 0x1E.
    std::memcpy(v, mt.Format() + 116, 12);
    EXPECT_EQ(v[0], 0u);
    EXPECT_EQ(v[1], 0x42u);
    EXPECT_EQ(v[2], 0x1Eu);
}

TEST(MovieReader, DecoderConfigLengthsInOneOrFourBytes) {
    Board board;
    // One-byte lengths hold up to 127; the four-byte form carries seven bits
    // a byte, so 240 is 0x80 0x80 0x81 0x70. (The short writer takes the
    // four-byte form itself past 104 bytes of configuration.)
    for (uint32_t bytes : {4u, 104u, 105u, 200u, 232u, 240u, 255u}) {
        for (bool longForm : {false, true}) {
            // The short writer is asked for at most 232 bytes; the larger sizes go through the
            // long form alone.
            if (!longForm && bytes > 232) continue;
            Bytes dsi(bytes);
            // Since 7 is odd, up to 256 bytes in a row all differ, so a configuration copied from
            // a shifted start can't compare equal.
            for (uint32_t i = 0; i < bytes; ++i) dsi[i] = uint8_t(i * 7 + 1);
            TrackPlan t;
            ASSERT_TRUE(longForm ? mp4w::Mpeg4SampleEntryLongConfig(t.entry, 176, 144, dsi.data(), bytes, 0, 1)
                                 : mp4w::Mpeg4SampleEntry(t.entry, 176, 144, dsi.data(), bytes, 0, 1));
            t.tables = SimpleTables({10, 10});
            Opened o(MovieFile({TrackBox(t)}, 20));
            ASSERT_EQ(o.hr, S_OK) << bytes << " " << longForm;
            ASSERT_NE(o.track(), nullptr) << bytes << " " << longForm;
            EXPECT_EQ(Bytes(o.track()->Config(), o.track()->Config() + o.track()->ConfigBytes()), dsi)
                << bytes << " " << longForm;
            CMediaType mt;
            ASSERT_EQ(o.track()->GetMediaType(&mt), S_OK);
            // The configuration follows the video header directly, so the block length reveals a
            // length that was decoded wrongly.
            ASSERT_EQ(mt.FormatLength(), sizeof(VIDEOINFOHEADER) + bytes);
            EXPECT_EQ(Bytes(mt.Format() + sizeof(VIDEOINFOHEADER), mt.Format() + mt.FormatLength()), dsi);
        }
    }
    // A configuration length running past the entry leaves the track out.
    Bytes dsi(240, 0x5A);
    TrackPlan t;
    ASSERT_TRUE(mp4w::Mpeg4SampleEntryLongConfig(t.entry, 176, 144, dsi.data(), 240, 0, 1));
    // The descriptor tag 5 and the four length bytes for 240. The payload is filled with 0x5A, so
    // the search can't match inside it.
    const Bytes len240 = {5, 0x80, 0x80, 0x81, 0x70};
    auto at = std::search(t.entry.begin(), t.entry.end(), len240.begin(), len240.end());
    ASSERT_NE(at, t.entry.end());
    at[3] = 0x82;   // 256, past the 243 bytes left
    at[4] = 0x00;
    t.tables = SimpleTables({10, 10});
    Opened o(MovieFile({TrackBox(t)}, 20));
    // Both outcomes count as a refusal: the movie doesn't open, or it opens without the track.
    EXPECT_TRUE(o.hr != S_OK || o.movie->Tracks().empty());
}

TEST(MovieReader, AudioSpecificConfigFillsTheFormatBlock) {
    struct Case {
        Bytes asc;
        uint32_t rate;
        // For sbr and ps, 1 and 0 mean present and absent; 255 is expected where the configuration
        // says neither.
        uint8_t channels, sbr, ps, type;
    };
    // The fields are packed as 5 bits of type, 4 of rate index and 4 of channels. 0x11 0x90 begins
    // 00010 0011 0010: type 2, index 3 (48000), 2 channels. In the cases with SBR the expected
    // rate is the core rate of 24000, not the doubled one.
    const Case cases[] = {
        {{0x11, 0x90}, 48000, 2, 255, 255, 2},
        {{0x12, 0x10}, 44100, 2, 255, 255, 2},
        // Explicit SBR (type 5) and PS (type 29) signalling.
        {{0x2B, 0x11, 0x88, 0x00}, 24000, 2, 1, 255, 5},
        {{0xEB, 0x11, 0x88, 0x00}, 24000, 2, 1, 1, 29},
        // Backward-compatible SBR extension after an LC configuration.
        {{0x13, 0x10, 0x56, 0xE5, 0x98}, 24000, 2, 1, 255, 2},
        {{0x13, 0x10, 0x56, 0xE5, 0x00}, 24000, 2, 0, 255, 2},
        // LTP: no SBR or PS.
        {{0x21, 0x90}, 48000, 2, 0, 0, 4},
        // Channel configuration 0: the entry's channel count.
        {{0x11, 0x80}, 48000, 6, 255, 255, 2},
    };
    for (const Case& c : cases) {
        AacFormatInfo12 info;
        // The 6 is the channel count of the sample entry. It shows up just in the last case, since
        // a channel count in the configuration takes precedence.
        ParseAudioSpecificConfig(c.asc.data(), uint32_t(c.asc.size()), 6, &info);
        EXPECT_EQ(info.samplingRate, c.rate) << int(c.asc[0]);
        EXPECT_EQ(info.channels, c.channels) << int(c.asc[0]);
        EXPECT_EQ(info.sbr, c.sbr) << int(c.asc[0]) << " " << int(c.asc[1]);
        EXPECT_EQ(info.ps, c.ps) << int(c.asc[0]);
        EXPECT_EQ(info.objectType, c.type);
        EXPECT_EQ(info.streamFormat, 2);
    }
}

TEST(MovieReader, MetadataFromItemListOrAssetBoxes) {
    Board board;
    // An item is an outer box of the given type around a "data" box, whose 16 bytes in front of
    // the value are size, type, value kind and locale. sizeFix changes the inner size alone, so
    // that a test can make the two disagree.
    auto item = [](const Bytes& type, const Bytes& value, int sizeFix = 0) {
        Bytes b;
        Put32(b, uint32_t(8 + 16 + value.size()));
        b.insert(b.end(), type.begin(), type.end());
        Put32(b, uint32_t(16 + value.size() + sizeFix));
        mp4w::PutType(b, "data");
        Put32(b, 1);
        Put32(b, 0);
        b.insert(b.end(), value.begin(), value.end());
        return b;
    };
    auto udtaWith = [](const Bytes& items, const Bytes& assets) {
        Bytes b;
        size_t udta = mp4w::BeginBox(b, "udta");
        if (!items.empty()) {
            size_t meta = mp4w::BeginBox(b, "meta");
            // "meta" carries a version and flags word before its child boxes; a reader must step
            // over it to find "hdlr" and "ilst".
            Put32(b, 0);
            Bytes h;
            FullBox(h, "hdlr", 0, {0, FourCC("mdir"), FourCC("appl"), 0, 0, 0});
            b.insert(b.end(), h.begin(), h.end());
            size_t ilst = mp4w::BeginBox(b, "ilst");
            b.insert(b.end(), items.begin(), items.end());
            mp4w::EndBox(b, ilst);
            mp4w::EndBox(b, meta);
        }
        b.insert(b.end(), assets.begin(), assets.end());
        mp4w::EndBox(b, udta);
        return b;
    };
    // The 6 bytes before the text are a version and flags word and the packed language code, five
    // bits a letter: 0x15C7 is "eng". The text gets no terminating zero, so its end follows from
    // the box size.
    auto asset = [](const char* type, const Bytes& text) {
        Bytes b;
        Put32(b, uint32_t(8 + 6 + text.size()));
        mp4w::PutType(b, type);
        Put32(b, 0);
        b.push_back(0x15);
        b.push_back(0xC7);
        b.insert(b.end(), text.begin(), text.end());
        return b;
    };
    auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
    const Bytes nam = {0xA9, 'n', 'a', 'm'}, art = {0xA9, 'A', 'R', 'T'}, alb = {0xA9, 'a', 'l', 'b'},
                gen = {0xA9, 'g', 'e', 'n'}, gnre = {'g', 'n', 'r', 'e'};
    TrackPlan t;
    t.tables = SimpleTables({10});
    auto texts = [&](const Bytes& udta) {
        Opened o(MovieFile({TrackBox(t)}, 10, udta));
        EXPECT_EQ(o.hr, S_OK);
        std::vector<std::u16string> out;
        // A missing text is a null pointer, which can't build a string; the placeholder keeps the
        // five positions comparable. The checks below use 0 for title, 1 for album, 2 for author
        // and 3 for genre.
        for (int i = 0; i < 5; ++i) out.push_back(o.movie->Text(i) ? o.movie->Text(i) : u"<none>");
        return out;
    };
    struct GenreCase {
        uint16_t n;
        const char16_t* name;
    };
    for (GenreCase g : {GenreCase{0x10, u"Rap"}, {0x11, u"Reggae"}, {0, u"Not Specified"}, {117, u"Not Specified"},
                        {85, u"Fast Fusion"}, {116, u"Folklore"}, {1, u"Blues"}}) {
        // The number is stored in two bytes, high byte first, and counts the ID3 genres from 1: 1
        // is Blues, 16 is Rap. Both 0 and 117 lie outside the named range.
        EXPECT_EQ(texts(udtaWith(item(gnre, {uint8_t(g.n >> 8), uint8_t(g.n)}), {}))[3], g.name) << g.n;
    }
    // Every item; a genre text after "gnre" wins; the item list wins over
    // the asset boxes.
    std::vector<std::u16string> all;
    Bytes items = item(nam, text("T\xC3\xA9tle"));
    for (auto& b : {item(alb, text("Album")), item(art, text("Author")), item(gnre, {0, 0x10}), item(gen, text("Free"))})
        items.insert(items.end(), b.begin(), b.end());
    // The asset title "Other" must not appear, as the item list already gives a title.
    all = texts(udtaWith(items, asset("titl", text("Other"))));
    EXPECT_EQ(all, (std::vector<std::u16string>{u"T\u00e9tle", u"Album", u"Author", u"Free", u"<none>"}));
    // Assets: UTF-16 with its mark equals UTF-8; a later box replaces.
    Bytes u16 = {0xFE, 0xFF};
    // The mark 0xFE 0xFF means high byte first, so an ASCII letter becomes a 0 and its own code.
    for (char c : std::string("Ann Author")) u16.insert(u16.end(), {0, uint8_t(c)});
    Bytes assets = asset("titl", text("First"));
    for (auto& b : {asset("titl", text("Second")), asset("auth", u16)}) assets.insert(assets.end(), b.begin(), b.end());
    all = texts(udtaWith({}, assets));
    EXPECT_EQ(all[0], u"Second");
    EXPECT_EQ(all[2], u"Ann Author");
    EXPECT_EQ(texts(udtaWith({}, asset("auth", text("Ann Author"))))[2], u"Ann Author");
    // Hostile: a "data" box under 16 bytes, invalid UTF-8, a short asset.
    all = texts(udtaWith(item(nam, text("abc"), -7), {}));
    // The inner size is 16 + 3 - 7 = 12, less than the header of the "data" box itself, so there
    // is no value to take.
    EXPECT_EQ(all[0], u"<none>");
    // Each bad byte becomes one U+FFFD. 0xC3 needs a continuation byte, but 0x28 is none and is
    // read again as "("; the cut-off pair 0xE2 0x82 at the end gives two marks.
    EXPECT_EQ(texts(udtaWith(item(nam, {'a', 0xC3, 0x28, 0xFF, 'b', 0xE2, 0x82}), {}))[0], u"a\uFFFD(\uFFFDb\uFFFD\uFFFD");
    Bytes shortAsset = {0, 0, 0, 12, 't', 'i', 't', 'l', 0, 0, 0, 0};
    // The box ends after its version word, with no room for the language code, so no text is set.
    EXPECT_EQ(texts(udtaWith({}, shortAsset))[0], u"<none>");
}

// ---- ffmpeg-made files, judged by ffprobe -----------------------------------------------
namespace {

struct Packet {
    int stream;
    int64_t pts, dts, duration;
    uint32_t size;
    bool key;
};

// Returns the packets of all streams mixed, in the order ffprobe prints them; the caller sorts
// them out by stream.
std::vector<Packet> Probe(const std::string& path) {
    std::string out = rig::run("ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,size,flags -of csv=p=0 " +
                               path);
    std::vector<Packet> ps;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        Packet p{};
        char flags[16] = {};
        long long pts, dts, dur;
        // A line counts if all six fields parse. One with "N/A" for a time is dropped, which the
        // comparison of sample counts then brings to light. The width of 15 leaves room for the
        // terminating zero in flags.
        if (std::sscanf(line.c_str(), "%d,%lld,%lld,%lld,%u,%15s", &p.stream, &pts, &dts, &dur, &p.size, flags) == 6) {
            p.pts = pts;
            p.dts = dts;
            p.duration = dur;
            p.key = flags[0] == 'K';
            ps.push_back(p);
        }
    }
    return ps;
}

struct Scratch {
    std::string dir;
    Scratch() {
        char t[] = "/tmp/corvan_moov_XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so t must be a writable array; dir
        // copies the name before t goes away.
        dir = mkdtemp(t);
    }
    // Runs at the end of the test, also when an ASSERT returns early, so the generated files don't
    // pile up.
    ~Scratch() { rig::run("rm -rf " + dir); }
    std::string path(const std::string& n) const { return dir + "/" + n; }
};

}   // namespace

TEST(MovieReader, FfmpegFilesMatchFfprobe) {
    Board board;
    Scratch sc;
    struct Fixture {
        const char* name;
        std::string make;
        // Stream indexes as ffprobe numbers them; -1 stands for a file without audio.
        int videoStream, audioStream;
    };
    const Fixture fixtures[] = {
        {"avc_aac.mp4",
         "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
         "-c:v libx264 -pix_fmt yuv420p -profile:v high -bf 2 -g 15 -c:a aac -ac 2 -metadata title=Clip -metadata artist=Maker",
         0, 1},
        {"h263_aac.3gp",
         "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=sample_rate=16000 -t 2 -c:v h263 -c:a aac -ac 1",
         0, 1},
        {"mp4v.mp4", "-f lavfi -i testsrc=size=176x144:rate=15 -t 2 -c:v mpeg4 -g 10", 0, -1},
        {"mjpeg.mp4", "-f lavfi -i testsrc=size=160x120:rate=10 -t 1 -c:v mjpeg", 0, -1},
    };
    for (const Fixture& f : fixtures) {
        std::string path = sc.path(f.name);
        int st = 0;
        // The exit status arrives in st and is checked before the file is used.
        rig::run("ffmpeg -v error -y " + f.make + " " + path + " 2>&1", &st);
        ASSERT_EQ(st, 0) << f.name;
        rig::BytesMovieSource src;
        src.bytes = rig::slurp(path);
        CMovie movie(&src);
        ASSERT_EQ(movie.Open(), S_OK) << f.name;
        std::vector<Packet> packets = Probe(path);
        ASSERT_FALSE(packets.empty());
        for (CMovieTrack* t : movie.Tracks()) {
            int stream = t->IsVideo() ? f.videoStream : f.audioStream;
            std::vector<Packet> mine;
            for (auto& p : packets)
                if (p.stream == stream) mine.push_back(p);
            // Checked before the loop, which uses one index for both the samples and the packets.
            ASSERT_EQ(t->GetSampleCount(), mine.size()) << f.name;
            std::vector<uint8_t> buf(t->LargestSample());
            std::vector<uint8_t> all = rig::slurp(path);
            for (uint32_t i = 0; i < mine.size(); ++i) {
                DWORD n = 0;
                ASSERT_EQ(t->ReadSample(i, buf.data(), DWORD(buf.size()), &n), S_OK) << f.name << " " << i;
                // This holds for the H.264 file too, because replacing four-byte lengths with
                // start codes leaves the size unchanged.
                EXPECT_EQ(n, mine[i].size) << f.name << " " << i;
                LONGLONG s, d;
                ASSERT_EQ(t->GetSampleTime(i, &s, &d), S_OK);
                // Decode times in the track's time scale, shifted by the edit.
                EXPECT_EQ(s - t->StartOffset(), LONGLONG(mine[i].dts - mine[0].dts) * 10000000 / t->MediaTimeScale())
                    << f.name << " " << i;
                // Without a sync table every sample is a sync sample. With one, a sample is a sync
                // sample exactly when the search backward from it finds the sample itself.
                bool key = !t->HasSyncTable() || t->GetSyncSampleBefore(i) == i;
                EXPECT_EQ(key, mine[i].key) << f.name << " " << i;
            }
        }
        if (std::string(f.name) == "avc_aac.mp4") {
            ASSERT_EQ(movie.Tracks().size(), 2u);
            EXPECT_EQ(std::u16string(movie.Text(0)), u"Clip");
            EXPECT_EQ(std::u16string(movie.Text(2)), u"Maker");
            CMediaType mt;
            movie.Tracks()[1]->GetMediaType(&mt);
            // The audio format block is exactly the 12 bytes of AacFormatInfo12, so it can be
            // copied straight into one.
            ASSERT_EQ(mt.FormatLength(), 12u);
            AacFormatInfo12 info;
            std::memcpy(&info, mt.Format(), 12);
            EXPECT_EQ(info.samplingRate, 48000u);
            EXPECT_EQ(info.channels, 2);
            EXPECT_EQ(info.objectType, 2);
        }
    }
}
