// The movie and track writer over a file in memory: the boxes of a written
// file byte for byte, and the sample tables that sample times, sizes and
// the encoders' configurations give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filters/source_media_types.h"
#include "moov_reader/movie.h"
#include "moov_writer/moov_writer.h"
#include "mux_fixtures.h"
#include "tool_run.h"

namespace {

using muxtest::Box;
using muxtest::FindBox;
using muxtest::MemFile;
using muxtest::Rd32;

// One recording: tracks, then samples {track, size, start, stop, sync}.
struct Recording {
    // Declared before movie, which is built with its address; members are constructed in this
    // order and destroyed in reverse, so the file outlives the writer.
    MemFile file;
    CMovieWriter movie{&file};
    std::vector<CTrackWriter*> tracks;
    // Holding the samples by pointer keeps their addresses fixed while the vector grows, and they
    // live until the whole recording goes away.
    std::vector<std::unique_ptr<muxtest::Sample>> samples;
    // The array reference takes exactly four letters and the closing null, so an entry name of
    // another length fails to compile. The returned pointer is also kept in tracks; Recording
    // never deletes it.
    CTrackWriter* add(const CMediaType& mt, DWORD stream, const char (&entry)[5]) {
        tracks.push_back(movie.AddTrack(&mt, stream, MuxFourCC(entry)));
        return tracks.back();
    }
    // Call this after the tracks are added and before the first put, so that the file type box
    // stands at offset 0. A failed ASSERT inside this helper leaves the helper, not the calling
    // test.
    void start() { ASSERT_EQ(movie.InsertFTYP(), S_OK); }
    // Hands a sample to the track and plays the part of the caller that writes the payload. The
    // payload is filled with the sample's index modulo 256, and the result of Add goes back
    // unchanged, so a test can expect a refusal.
    HRESULT put(CTrackWriter* t, uint32_t size, REFERENCE_TIME s, REFERENCE_TIME e, bool sync = true,
                bool timed = true) {
        samples.push_back(std::make_unique<muxtest::Sample>(std::vector<BYTE>(size, BYTE(samples.size())), s, e,
                                                            sync, timed));
        HRESULT hr = t->Add(samples.back()->ms, size);
        // The payload goes out only after Add has accepted the sample. Writing it regardless would
        // put bytes into the media data that no table accounts for, and later chunk offsets would
        // no longer match the file.
        if (SUCCEEDED(hr)) file.Write(samples.back()->data.data(), LONG(size));
        return hr;
    }
    void close() { ASSERT_EQ(movie.Close(), S_OK); }
};

// Reads the (count, delta) pairs of an "stts" box. From the start of the box, 8 bytes of header
// and 4 of version and flags precede the entry count at 12; entries of 8 bytes follow from 16.
// Nothing here checks that the box was found, so callers pass one they expect to exist.
std::vector<std::pair<uint32_t, uint32_t>> Runs(const std::vector<uint8_t>& f, const Box& stts) {
    std::vector<std::pair<uint32_t, uint32_t>> r;
    uint32_t n = Rd32(f, stts.at + 12);
    for (uint32_t i = 0; i < n; ++i) r.emplace_back(Rd32(f, stts.at + 16 + 8 * i), Rd32(f, stts.at + 20 + 8 * i));
    return r;
}

TEST(MovieWriter, WritesTheFileTypeMediaDataAndMovieBoxesByteForByte) {
    Recording r;
    // With the "s263" entry this track closes without parameter sets, although its media type is
    // H.264; an "avc1" entry would need TakeParameterSets first.
    CTrackWriter* v = r.add(muxtest::VideoType(MEDIASUBTYPE_H264, 176, 144), MUX_STREAM_VIDEO, "s263");
    r.add(muxtest::AudioType(AmrNbSubtype), MUX_STREAM_AUDIO, "samr");   // never gets a sample
    CTrackWriter* a = r.add(muxtest::AudioType(AmrWbSubtype), MUX_STREAM_AUDIO, "sawb");
    r.start();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(r.put(v, 100 + i, i * 333333LL, (i + 1) * 333333LL, i == 0), S_OK);
        ASSERT_EQ(r.put(a, 33 + i, i * 200000LL, (i + 1) * 200000LL), S_OK);
    }
    r.close();
    const auto& f = r.file.bytes;
    const uint8_t ftyp[28] = {0, 0, 0, 0x1C, 'f', 't', 'y', 'p', '3', 'g', 'p', '4', 0,   0,
                              1, 0, '3', 'g', 'p', '5', '3', 'g', 'p', '4', 'i', 's', 'o', 'm'};
    // 28 bytes of file type box and the 8-byte header of the media data box, which the fixed
    // offsets below read.
    ASSERT_GE(f.size(), 36u);
    EXPECT_EQ(std::memcmp(f.data(), ftyp, 28), 0);
    EXPECT_EQ(std::string(f.begin() + 32, f.begin() + 36), "mdat");
    const uint32_t mdat = Rd32(f, 28);
    uint32_t sum = 0;
    // Video gives 100 to 104, together 510, and audio 33 to 37, together 175. The sum is 685, so
    // the media data box has 693 bytes and the movie box starts at 721.
    for (int i = 0; i < 5; ++i) sum += 100 + i + 33 + i;
    EXPECT_EQ(mdat, 8 + sum);
    Box moov = FindBox(f, "moov");
    ASSERT_TRUE(moov.found);
    EXPECT_EQ(moov.at - 28, mdat);
    EXPECT_EQ(moov.at + moov.size, f.size());
    Box mvhd = FindBox(f, "moov/mvhd");
    EXPECT_EQ(Rd32(f, mvhd.at + 20), 90000u);
    // The field at 104 is the next track ID, one above the highest given out. The empty track uses
    // up an ID even though it gets no "trak" box.
    EXPECT_EQ(Rd32(f, mvhd.at + 104), 4u) << "three tracks, one without samples";
    EXPECT_EQ(muxtest::CountBoxes(f, moov, "trak"), 2);
    // The index counts written "trak" boxes, not added tracks: 0 is the video and 1 the wideband
    // audio, because the narrowband track between them is left out.
    for (int t = 0; t < 2; ++t) {
        Box hdlr = FindBox(f, "moov/trak/mdia/hdlr", t);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[hdlr.at + 32])), "Velkor Inc");
        Box stco = FindBox(f, "moov/trak/mdia/minf/stbl/stco", t);
        Box stsz = FindBox(f, "moov/trak/mdia/minf/stbl/stsz", t);
        for (uint32_t i = 0; i < 5; ++i) {
            // Chunk offset i is paired with size i, which holds because each sample is a chunk of
            // its own. The "stco" entries start at 16, those of "stsz" at 20, behind the common
            // sample size and the count.
            uint32_t off = Rd32(f, stco.at + 16 + 4 * i), size = Rd32(f, stsz.at + 20 + 4 * i);
            EXPECT_GE(off, 36u);
            // 28 + mdat is the end of the media data box, so no sample may reach into the movie
            // box behind it.
            EXPECT_LE(off + size, 28 + mdat);
        }
    }
    // Despite its name this is the whole sample description box of the second written track; the
    // bytes wanted are searched for inside it.
    Box damr = FindBox(f, "moov/trak/mdia/minf/stbl/stsd", 1);
    ASSERT_TRUE(damr.found);
    // Differs from the narrowband bytes in the next test only in 0x83 where that has 0x81.
    const uint8_t wb[] = {'d', 'a', 'm', 'r', 'V', 'K', 'D', 0, 0, 0x83, 0xFF, 0, 1};
    EXPECT_TRUE(std::search(f.begin() + damr.at, f.begin() + damr.at + damr.size, wb, wb + sizeof wb) !=
                f.begin() + damr.at + damr.size);
    // The video track's sync table holds its one key frame.
    Box stss = FindBox(f, "moov/trak/mdia/minf/stbl/stss", 0);
    ASSERT_TRUE(stss.found);
    EXPECT_EQ(Rd32(f, stss.at + 12), 1u);
    // Sample numbers in this table count from 1, so the first frame is 1, not 0.
    EXPECT_EQ(Rd32(f, stss.at + 16), 1u);
}

TEST(MovieWriter, NarrowbandAmrHasItsModeSetAndOneRunOf160) {
    Recording r;
    CTrackWriter* a = r.add(muxtest::AudioType(AmrNbSubtype), MUX_STREAM_AUDIO, "samr");
    r.start();
    for (int i = 0; i < 50; ++i) ASSERT_EQ(r.put(a, 32, i * 200000LL, (i + 1) * 200000LL), S_OK);
    r.close();
    const auto& f = r.file.bytes;
    Box stsd = FindBox(f, "moov/trak/mdia/minf/stbl/stsd");
    const uint8_t nb[] = {'d', 'a', 'm', 'r', 'V', 'K', 'D', 0, 0, 0x81, 0xFF, 0, 1};
    EXPECT_TRUE(std::search(f.begin() + stsd.at, f.begin() + stsd.at + stsd.size, nb, nb + sizeof nb) !=
                f.begin() + stsd.at + stsd.size);
    auto runs = Runs(f, FindBox(f, "moov/trak/mdia/minf/stbl/stts"));
    ASSERT_EQ(runs.size(), 1u);
    // A frame lasts 200000 units of 100 ns, or 20 ms, which is 160 ticks at the 8000 Hz time scale
    // checked below. Equal deltas share one run.
    EXPECT_EQ(runs[0], std::make_pair(50u, 160u));
    EXPECT_EQ(Rd32(f, FindBox(f, "moov/trak/mdia/mdhd").at + 20), 8000u);
}

// Video times in, "stts" runs out.
TEST(MovieWriter, VideoTimesBecomeRunsWithGapsBelowOneSecond) {
    // Deltas are in ticks of 1/90000 s and are cut down, not rounded: 333333 * 90000 / 10000000 is
    // 2999.997 and gives 2999, while 333334 gives 3000. A gap of 0.5 s adds 45000 to the sample
    // that follows it. The last case also shows that a first sample starting at 0.1 s gets no gap
    // added for it.
    struct Case {
        const char* name;
        std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
    } cases[] = {
        {"30 fps",
         {{0, 333333}, {333333, 666667}, {666667, 1000000}, {1000000, 1333333}},
         {{1, 2999}, {1, 3000}, {2, 2999}}},
        {"0.5 s gap is added",
         {{0, 333333}, {333333 + 5000000, 666666 + 5000000}},
         {{1, 2999}, {1, 2999 + 45000}}},
        {"1.5 s gap is not",
         {{0, 333333}, {333333 + 15000000, 666666 + 15000000}},
         {{2, 2999}}},
        // A frame that starts before the last one stopped takes the
        // negative gap, down to a delta of 0, never wrapping round.
        {"times running backwards",
         {{1000000, 1333333}, {0, 333333}},
         {{1, 2999}, {1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r;
        CTrackWriter* v = r.add(muxtest::VideoType(MEDIASUBTYPE_H264, 176, 144), MUX_STREAM_VIDEO, "s263");
        r.start();
        for (auto& t : c.times) ASSERT_EQ(r.put(v, 10, t.first, t.second), S_OK);
        r.close();
        EXPECT_EQ(Runs(r.file.bytes, FindBox(r.file.bytes, "moov/trak/mdia/minf/stbl/stts")), c.runs);
    }
}

TEST(MovieWriter, ThirtyFramesASecondGiveDeltasOf2999And3000) {
    Recording r;
    CTrackWriter* v = r.add(muxtest::VideoType(MEDIASUBTYPE_H264, 176, 144), MUX_STREAM_VIDEO, "s263");
    r.start();
    REFERENCE_TIME t = 0;
    for (int i = 0; i < 30; ++i) {
        // Three frames add up to exactly 1000000 units, so 30 frames fill one second without drift
        // in the input. Each duration is converted by itself, hence the two possible deltas.
        REFERENCE_TIME d = (i % 3 == 2) ? 333334 : 333333;
        ASSERT_EQ(r.put(v, 10, t, t + d), S_OK);
        t += d;
    }
    r.close();
    auto runs = Runs(r.file.bytes, FindBox(r.file.bytes, "moov/trak/mdia/minf/stbl/stts"));
    uint32_t count = 0;
    for (auto& run : runs) {
        EXPECT_TRUE(run.second == 2999 || run.second == 3000) << run.second;
        // The sum of the run lengths must equal the number of samples, however the deltas are
        // grouped into runs.
        count += run.first;
    }
    EXPECT_EQ(count, 30u);
}

TEST(MovieWriter, SizesGrowInBlocksOf1024Entries) {
    Recording r;
    CTrackWriter* v = r.add(muxtest::VideoType(MEDIASUBTYPE_H264, 64, 64), MUX_STREAM_VIDEO, "mjpg");
    r.start();
    // Sizes cycle from 1 to 7, so an entry read from a neighbouring position shows: entry 1023 is
    // 2 and entry 1024 is 3.
    for (int i = 0; i < 2500; ++i) ASSERT_EQ(r.put(v, 1 + i % 7, i * 400000LL, (i + 1) * 400000LL, false), S_OK);
    // 2500 entries fill two blocks of 1024 and leave 452 in a third.
    EXPECT_EQ(v->m_sizes->Blocks(), 3u);
    EXPECT_EQ(v->m_sizes->Count() - 2048, 452u);
    r.close();
    const auto& f = r.file.bytes;
    Box stsz = FindBox(f, "moov/trak/mdia/minf/stbl/stsz");
    // 20 bytes before the entries and 4 for each of the 2500.
    EXPECT_EQ(stsz.size, 10020u);
    EXPECT_EQ(Rd32(f, stsz.at + 16), 2500u);
    // The indices lie on both sides of each block boundary and at the two ends, where an error in
    // joining the blocks would appear.
    for (uint32_t i : {0u, 1023u, 1024u, 2047u, 2048u, 2499u}) EXPECT_EQ(Rd32(f, stsz.at + 20 + 4 * i), 1 + i % 7);
    EXPECT_FALSE(FindBox(f, "moov/trak/mdia/minf/stbl/stss").found) << "no sync sample, no sync table";
}

// The encoder's AAC block in, the sample entry and its AudioSpecificConfig out.
TEST(MovieWriter, AacTracksWriteTheirAudioSpecificConfig) {
    // The rate is what the encoder block states, entryRate what the file must carry. With object
    // type 29 the entry has half the rate, 24000 for 48000, and the configuration names object
    // type 2. The bits are 5 of object type, 4 of rate index and 4 of channels: type 2, index 4
    // and 2 channels give 00010 0100 0010 and three zero bits, or 0x12 0x10.
    struct Case {
        uint32_t rate, objectType, channels;
        uint32_t entryRate;
        std::vector<uint8_t> asc;
    } cases[] = {
        {44100, 2, 2, 44100, {0x12, 0x10}},
        {48000, 29, 2, 24000, {0x13, 0x10}},
        {22050, 2, 1, 22050, {0x13, 0x88}},
        // Outside the table: index 15 and the rate itself.
        {37800, 2, 2, 37800, {0x17, 0x80, 0x49, 0xD4, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Recording r;
        CTrackWriter* a = r.add(muxtest::AudioType(AacAudioSubtype), MUX_STREAM_AUDIO, "mp4a");
        r.start();
        // AacBlock takes the channels before the object type, the reverse of the order in Case.
        // The list holds the unit sizes, here one unit of the 100 bytes that put delivers.
        auto info = muxtest::AacBlock(c.rate, c.channels, c.objectType, {100});
        a->TakeAacInfo(info.data(), uint32_t(info.size()));
        ASSERT_EQ(r.put(a, 100, 0, 1024 * 10000000LL / c.rate), S_OK);
        r.close();
        const auto& f = r.file.bytes;
        Box stsd = FindBox(f, "moov/trak/mdia/minf/stbl/stsd");
        ASSERT_TRUE(stsd.found);
        // The first sample entry follows the box header, version and flags, and the entry count.
        uint32_t entry = stsd.at + 16;
        // The rate is a 16.16 fixed-point number, so its whole part is in the upper half. The
        // channel count is a 16-bit field, also in the upper half of the word read for it.
        EXPECT_EQ(Rd32(f, entry + 32) >> 16, c.entryRate);
        EXPECT_EQ(Rd32(f, entry + 24) >> 16, c.channels);
        // An audio sample entry has 36 bytes of fixed fields before its first child box.
        uint32_t esds = entry + 36;
        EXPECT_EQ(std::string(f.begin() + esds + 4, f.begin() + esds + 8), "esds");
        // With one-byte descriptor lengths, 34 bytes precede the configuration and 3 follow it. A
        // configuration of 2 bytes makes a box of 39.
        EXPECT_EQ(Rd32(f, esds), 37 + c.asc.size());
        EXPECT_EQ(f[esds + 33], c.asc.size());
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + esds + 34, f.begin() + esds + 34 + c.asc.size()), c.asc);
        // The playback side reads the configuration back.
        AacFormatInfo12 back{};
        ParseAudioSpecificConfig(c.asc.data(), uint32_t(c.asc.size()), 2, &back);
        // For object type 29 this is 24000, since the configuration does not carry the encoder's
        // 48000.
        EXPECT_EQ(back.samplingRate, c.entryRate);
    }
}

TEST(MovieWriter, AacUnitsAt44100HzTakeRoundedDeltasOf1024) {
    Recording r;
    CTrackWriter* a = r.add(muxtest::AudioType(AacAudioSubtype), MUX_STREAM_AUDIO, "mp4a");
    r.start();
    auto info = muxtest::AacBlock(44100, 2, 2, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10});
    a->TakeAacInfo(info.data(), uint32_t(info.size()));
    // Ten units of 1024 samples, 2321995 units of 100 ns.
    for (int u = 0; u < 10; ++u) ASSERT_EQ(r.put(a, 10, 0, 2321995), S_OK);
    r.close();
    auto runs = Runs(r.file.bytes, FindBox(r.file.bytes, "moov/trak/mdia/minf/stbl/stts"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], std::make_pair(10u, 1024u));
    EXPECT_EQ(Rd32(r.file.bytes, FindBox(r.file.bytes, "moov/trak/mdia/mdhd").at + 20), 44100u);
}

TEST(MovieWriter, ASampleWithoutTimesIsDroppedWhole) {
    Recording r;
    CTrackWriter* v = r.add(muxtest::VideoType(MEDIASUBTYPE_H264, 64, 64), MUX_STREAM_VIDEO, "mjpg");
    r.start();
    ASSERT_EQ(r.put(v, 50, 0, 333333), S_OK);
    // Taken between an accepted and a refused sample, so the checks after the refusal show that
    // neither value moved.
    const uint32_t position = r.movie.m_filePosition, estimate = r.movie.ByteEstimate();
    EXPECT_EQ(r.put(v, 70, 0, 0, true, false), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(r.movie.m_filePosition, position);
    EXPECT_EQ(r.movie.ByteEstimate(), estimate);
    EXPECT_EQ(v->m_sampleCount, 1u);
    ASSERT_EQ(r.put(v, 60, 333333, 666666), S_OK);
    r.close();
    const auto& f = r.file.bytes;
    EXPECT_EQ(Rd32(f, 28), 8u + 50 + 60);
    Box stsz = FindBox(f, "moov/trak/mdia/minf/stbl/stsz");
    EXPECT_EQ(Rd32(f, stsz.at + 16), 2u);
    // The second chunk starts right behind the first one's 50 bytes, at 86; the refused 70 bytes
    // left no hole.
    EXPECT_EQ(Rd32(f, FindBox(f, "moov/trak/mdia/minf/stbl/stco").at + 20), 36u + 50);
}

TEST(MovieWriter, TheFirstH264BufferGivesItsParameterSets) {
    Recording r;
    CTrackWriter* v = r.add(muxtest::VideoType(MEDIASUBTYPE_H264, 176, 144), MUX_STREAM_VIDEO, "avc1");
    const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x0C, 0xAC, 0xD9}, pps = {0x68, 0xEB, 0xE3};
    std::vector<uint8_t> sets = muxtest::AnnexB({sps, pps});
    uint32_t at = 0;
    // The return value is the number of bytes left behind the leading parameter sets, and at
    // receives the offset where they begin. Here the 17 bytes, two start codes of 4 with units of
    // 6 and 3, are used up.
    EXPECT_EQ(v->TakeParameterSets(sets.data(), uint32_t(sets.size()), &at), 0u) << "only parameter sets";
    EXPECT_EQ(at, sets.size());
    EXPECT_EQ(v->m_sps, sps);
    EXPECT_EQ(v->m_pps, pps);
    // With frame data behind them, the frame data are what is left.
    std::vector<uint8_t> first = muxtest::AnnexB({sps, pps, {0x06, 1, 2}, {0x65, 9, 9, 9}});
    // The count starts at the unit beginning with 0x06: it is no parameter set, so it stays with
    // the frame, and 15 bytes remain from offset 17.
    EXPECT_EQ(v->TakeParameterSets(first.data(), uint32_t(first.size()), &at), 4u + 3 + 4 + 4);
    EXPECT_EQ(at, sets.size());
    // "avc1" with them: profile and level from the sequence parameter set.
    r.start();
    ASSERT_EQ(r.put(v, 20, 0, 333333), S_OK);
    r.close();
    Box avcc = FindBox(r.file.bytes, "moov/trak/mdia/minf/stbl/stsd");
    // 0x64, 0x00 and 0x0C repeat bytes 1 to 3 of the sequence parameter set, and the closing 0, 6
    // is its length in 16 bits.
    const uint8_t want[] = {'a', 'v', 'c', 'C', 1, 0x64, 0x00, 0x0C, 0xFF, 0xE1, 0, 6};
    auto& f = r.file.bytes;
    EXPECT_TRUE(std::search(f.begin() + avcc.at, f.begin() + avcc.at + avcc.size, want, want + sizeof want) !=
                f.begin() + avcc.at + avcc.size);
}

TEST(MovieWriter, AnH264TrackWithoutParameterSetsHasNoTrackBox) {
    Recording r;
    CTrackWriter* v = r.add(muxtest::VideoType(MEDIASUBTYPE_H264, 176, 144), MUX_STREAM_VIDEO, "avc1");
    r.start();
    ASSERT_EQ(r.put(v, 20, 0, 333333), S_OK);
    // Closing still returns S_OK here, so the missing description shows in the movie box and not
    // in the result.
    r.close();
    Box moov = FindBox(r.file.bytes, "moov");
    ASSERT_TRUE(moov.found);
    // The movie box stops where the description failed and keeps size 0.
    EXPECT_EQ(moov.size, 0u);
}

}   // namespace

namespace {

// A decoder configuration too long for one-byte lengths: every descriptor
// length in the four-byte form, and ffprobe takes the configuration whole.
TEST(MovieWriter, ALongMpeg4ConfigurationGetsFourByteLengths) {
    Recording r;
    CTrackWriter* v = r.add(muxtest::VideoType(FourccGuid(MAKEFOURCC('m', 'p', '4', 'v')), 176, 144),
                            MUX_STREAM_VIDEO, "mp4v");
    // 240 is above 127, the most that a single length byte can hold with its top bit kept as the
    // continuation mark.
    std::vector<uint8_t> config(240);
    for (size_t i = 0; i < config.size(); ++i) config[i] = uint8_t(i * 3 + 1);
    EXPECT_EQ(v->TakeMpeg4Config(config.data(), uint32_t(config.size())), 0u);
    r.start();
    ASSERT_EQ(r.put(v, 30, 0, 666666), S_OK);
    r.close();
    const auto& f = r.file.bytes;
    Box stsd = FindBox(f, "moov/trak/mdia/minf/stbl/stsd");
    // A video sample entry has 86 bytes of fixed fields before its first child box, against 36 for
    // audio.
    const uint32_t esds = stsd.at + 16 + 86;
    ASSERT_EQ(std::string(f.begin() + esds + 4, f.begin() + esds + 8), "esds");
    // Nine more than the 37 of the short form: three descriptor lengths grow from one byte to
    // four.
    EXPECT_EQ(Rd32(f, esds), 46u + 240);
    // Each length byte carries 7 bits, highest first. 0x81 0x70 is 128 + 112 = 240, the
    // configuration. 0x82 0x02 is 258, adding 13 bytes of decoder fields and the 5-byte inner
    // header. 0x82 0x0D is 269, adding 3 bytes of stream fields and 3 behind the decoder
    // descriptor.
    const std::vector<uint8_t> es = {3, 0x80, 0x80, 0x82, 0x0D}, dc = {4, 0x80, 0x80, 0x82, 0x02},
                               dsi = {5, 0x80, 0x80, 0x81, 0x70};
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + esds + 12, f.begin() + esds + 17), es);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + esds + 20, f.begin() + esds + 25), dc);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + esds + 38, f.begin() + esds + 43), dsi);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + esds + 43, f.begin() + esds + 43 + 240), config);
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/corvan_mux_long_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, f.data(), f.size()), ssize_t(f.size()));
    close(fd);
    // ffprobe has to be installed where the test runs. Its error output is merged into the text,
    // so a failed check below prints the reason.
    const std::string out =
        rig::run(std::string("ffprobe -v error -show_entries stream=codec_name,width,extradata_size -of compact=p=0 ") +
                 name + " 2>&1");
    // The file must stay until ffprobe has finished, and it is removed before the checks so that a
    // failing one leaves nothing behind.
    unlink(name);
    EXPECT_NE(out.find("codec_name=mpeg4"), std::string::npos) << out;
    EXPECT_NE(out.find("extradata_size=240"), std::string::npos) << out;
}

}   // namespace
