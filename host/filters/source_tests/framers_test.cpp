// The audio framers and the ID3 tag reader on their own: headers, frame
// lengths across chunk boundaries, seeking, tag walking and genres, and a
// bounded seeded mutation run over every framer fed in small chunks.
#include <gtest/gtest.h>

#include <cstdlib>

#include <random>

// The rig first: it brings the codec filters' media types before the sources'.
#include "source_rig.h"
#include "aac_framer.h"
#include "amr_framer.h"
#include "filters/id3_genres.h"
#include "id3tagreader.h"
#include "mp3_framer.h"

namespace {

using namespace srcrig;

// An MPEG-1 Layer III header at 128 kbit/s, 44100 Hz, joint stereo.
std::vector<uint8_t> mp3_frame(bool padding, uint8_t fill = 0x11) {
    // An MPEG-1 Layer III frame takes 144 * bit rate / sampling rate bytes: 144 * 128000 / 44100 =
    // 417.96, cut to 417, and the padding bit adds one byte.
    const uint32_t n = padding ? 418 : 417;
    // The 0x11 payload holds no 0xFF, so the only sync in a frame built with the default fill is
    // its own header.
    std::vector<uint8_t> f(n, fill);
    f[0] = 0xFF;
    f[1] = 0xFB;
    // The high nibble 9 selects 128 kbit/s and the next two bits, 0, select 44100 Hz. Bit 1 is the
    // padding flag and must agree with the length chosen above, or the framer would look for the
    // next header one byte off.
    f[2] = uint8_t(0x90 | (padding ? 2 : 0));
    f[3] = 0x64;
    return f;
}

// Feeds `data` in chunks of `chunk` bytes; the frame lengths found, or the
// first error.
template <class Next>
std::vector<uint32_t> walk(const std::vector<uint8_t>& data, uint32_t chunk, Next next, int* error) {
    std::vector<uint32_t> lengths;
    std::vector<uint8_t> frame(16384);
    // The first chunk can be shorter than `chunk`. Callers pass this same minimum to ResetSplit
    // beforehand, so the framer's idea of the first chunk matches what is fed here.
    size_t read = std::min<size_t>(chunk, data.size());
    std::vector<uint8_t> buf(data.begin(), data.begin() + long(read));
    *error = 0;
    // The bound ends the walk even if a framer kept returning 0 without advancing. In that case
    // the lengths come back with no error set.
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t n = 0;
        // After a frame is found the same buffer is passed again with its full size, so the framer
        // itself has to remember how far into the chunk it has read.
        const int r = next(buf.data(), frame.data(), &n, uint32_t(buf.size()));
        if (r == 0) {
            lengths.push_back(n);
            continue;
        }
        // -2 asks for the next chunk. Once the data is used up it is the normal end and not an
        // error, so a cut frame at the tail simply adds no length.
        if (r == -2) {
            if (read >= data.size()) break;
            const size_t m = std::min<size_t>(chunk, data.size() - read);
            // The new chunk replaces the old one, so the start of a frame that spans both survives
            // only in what the framer kept. With 7-byte chunks a 417-byte frame is pieced together
            // over about 60 calls.
            buf.assign(data.begin() + long(read), data.begin() + long(read + m));
            read += m;
            continue;
        }
        *error = r;
        break;
    }
    return lengths;
}

TEST(Mp3Framer, FrameLengthsAcrossChunksAndTheHeaderTable) {
    Board b;
    std::vector<uint8_t> data;
    for (int i = 0; i < 12; ++i) {
        // Frames 1, 4, 7 and 10 are padded, which makes 8 * 417 + 4 * 418 = 5008 bytes in all.
        const auto f = mp3_frame(i % 3 == 1);
        data.insert(data.end(), f.begin(), f.end());
    }
    // 4096 holds several whole frames and 1000 cuts them midway. 417 starts aligned and slips by a
    // byte after each padded frame, and 7 also lets chunk borders fall inside the 4-byte headers.
    for (uint32_t chunk : {4096u, 1000u, 417u, 7u}) {
        CMP3Framer m;
        m.ResetSplit(std::min<uint32_t>(chunk, uint32_t(data.size())));
        int err = 0;
        const auto got = walk(data, chunk, [&](auto... a) { return m.NextFrame(a...); }, &err);
        ASSERT_EQ(got.size(), 12u) << chunk;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i % 3 == 1 ? 418u : 417u) << chunk;
        EXPECT_EQ(m.Format().samplingRate, 44100u);
        // The version is the raw two-bit header field, 3 for MPEG-1. The layer is not: Layer III
        // has the raw value 1 but is reported as 2.
        EXPECT_EQ(m.Format().version, 3u);
        EXPECT_EQ(m.Format().layer, 2u);
        EXPECT_EQ(m.Format().channels, 2u);
    }
    // Header cases: (b1, b2, b3) -> result, frame length.
    struct Case {
        uint8_t b1, b2, b3;
        int result;
        uint32_t length;
        const char* trace;
    } cases[] = {
        {0xFB, 0x90, 0x64, 0, 417, nullptr},
        {0xFB, 0x00, 0x64, -3, 0, "Free Bitrate is not supported \r\n"},
        {0xFB, 0xF0, 0x64, -3, 0, nullptr},
        {0xFB, 0x9C, 0x64, -3, 0, "This is a reserved frequency \r\n"},
        {0xEB, 0x90, 0x64, -3, 0, "This is a reserved MPEG Version and cannot be used \r\n"},
        {0xF9, 0x90, 0x64, -3, 0, "This is a reserved MPEG Layer and cannot be used\r\n"},
        {0xF3, 0xC0, 0xC4, 0, 417, nullptr},    // MPEG-2 Layer III 128k 22050: 72 * 128000 / 22050
        {0xE3, 0xC8, 0xC4, 0, 1152, nullptr},   // MPEG-2.5 Layer III 128k 8000
        {0xE5, 0xE8, 0xC4, 0, 2880, nullptr},   // MPEG-2.5 Layer II 160k 8000: fits 4096
        {0x7B, 0x90, 0x64, -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        CMP3Framer m;
        // Clearing the output first means a trace found below was written for this case and not by
        // an earlier row.
        b.k.clear_debug_output();
        // The row with 0x7B also gets a first byte of 0x7F, so no sync is left and the result is
        // -1. The -3 rows keep a valid sync and fail on a later header field.
        const uint8_t h[4] = {c.b1 == 0x7B ? uint8_t(0x7F) : uint8_t(0xFF), c.b1, c.b2, c.b3};
        uint32_t len = 0;
        EXPECT_EQ(m.ParseHeader(h, &len, false), c.result) << int(c.b1) << " " << int(c.b2);
        if (c.result == 0) {
            EXPECT_EQ(len, c.length);
        }
        if (c.trace) {
            EXPECT_NE(b.k.debug_output().find(c.trace), std::string::npos) << c.trace;
        }
    }
}

TEST(Mp3Framer, SeeksInWholeMillisecondsAndScansForTheFirstFrame) {
    Board b;
    CMP3Framer m;
    std::vector<uint8_t> data;
    for (int i = 0; i < 100; ++i) {
        const auto f = mp3_frame(false);
        data.insert(data.end(), f.begin(), f.end());
    }
    m.ResetSplit();
    int err = 0;
    const auto got = walk(data, 4096, [&](auto... a) { return m.NextFrame(a...); }, &err);
    // The seek table is filled by the caller, one length per frame in stream order. The duration
    // and the seek offsets below rest on these 100 entries.
    for (uint32_t l : got) m.AppendFrameLength(l);
    ASSERT_EQ(got.size(), 100u);
    // A frame lasts 1152 / 44100 s = 26.12 ms, cut to 26. The duration is built from the cut
    // value, so 100 frames give 2600 ms and not 2612.
    EXPECT_EQ(m.FrameMs(), 26u);
    EXPECT_EQ(m.DurationMs(), 2600u);
    // Frame 0 covers 0 to 25 ms and frame 1 starts at 26, so one millisecond moves the byte offset
    // from 0 to 417.
    EXPECT_EQ(m.Seek(25), 0u);
    EXPECT_EQ(m.CurrentFrame(), 0u);
    EXPECT_EQ(m.Seek(26), 417u);
    EXPECT_EQ(m.Seek(100000), 99u * 417);   // beyond the end: the last frame
    EXPECT_EQ(m.CurrentFrame(), 99u);
    // The scan finds "ID3" or a sync pair.
    std::vector<uint8_t> junk(100, 0);
    junk[37] = 'I', junk[38] = 'D', junk[39] = '3';
    CMP3Framer s;
    // Starts at a value no scan of 100 bytes can return, so a position that was never written
    // would show.
    uint64_t at = 999;
    EXPECT_EQ(s.FirstFrameScan(junk.data(), &at, 100), 0);
    EXPECT_EQ(at, 37u);
    junk.assign(100, 0);
    // 0xFF and the top three bits of 0xE2 are the eleven sync bits. The rest of 0xE2 gives
    // MPEG-2.5 Layer III, so the pair is not a reserved combination.
    junk[50] = 0xFF, junk[51] = 0xE2;
    CMP3Framer s2;
    EXPECT_EQ(s2.FirstFrameScan(junk.data(), &at, 100), 0);
    EXPECT_EQ(at, 50u);
    // With a length of 0 the sync at 50 must not be seen, although it is still in the buffer.
    EXPECT_EQ(s2.FirstFrameScan(junk.data(), &at, 0), -1);
}

// ---- ID3 ---------------------------------------------------------------------------
std::vector<uint8_t> id3_frame(const char* id, const std::vector<uint8_t>& body, bool v24) {
    // The id must have at least four characters, as exactly four are copied without a check.
    std::vector<uint8_t> f(id, id + 4);
    const uint32_t n = uint32_t(body.size());
    // ID3v2.4 stores frame sizes with seven bits per byte, v2.3 as a plain 32-bit number. 300
    // becomes 00 00 02 2C in v2.4 and 00 00 01 2C in v2.3.
    if (v24) {
        f.push_back(uint8_t(n >> 21 & 0x7F)), f.push_back(uint8_t(n >> 14 & 0x7F));
        f.push_back(uint8_t(n >> 7 & 0x7F)), f.push_back(uint8_t(n & 0x7F));
    } else {
        f.push_back(uint8_t(n >> 24)), f.push_back(uint8_t(n >> 16)), f.push_back(uint8_t(n >> 8)), f.push_back(uint8_t(n));
    }
    // Two zero flag bytes complete the 10-byte frame header. The size above counts the body only.
    f.push_back(0), f.push_back(0);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
std::vector<uint8_t> text(const std::string& s) {
    std::vector<uint8_t> v(s.size() + 1, 0);  // a zero byte, then the text
    std::copy(s.begin(), s.end(), v.begin() + 1);
    return v;
}
std::vector<uint8_t> id3_tag(const std::vector<std::vector<uint8_t>>& frames, bool v24, uint32_t padding = 16) {
    std::vector<uint8_t> body;
    for (auto& f : frames) body.insert(body.end(), f.begin(), f.end());
    // The zero padding belongs to the tag and is counted in its size, so the reader meets zero
    // bytes after the last frame while still inside the tag.
    body.resize(body.size() + padding, 0);
    const uint32_t n = uint32_t(body.size());
    // The tag's own size uses seven bits per byte in both versions, unlike the frame sizes, and
    // leaves out these ten header bytes.
    std::vector<uint8_t> t = {'I', 'D', '3', uint8_t(v24 ? 4 : 3), 0, 0, uint8_t(n >> 21 & 0x7F),
                              uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

TEST(Id3TagReader, GenresFramesSizesAndRefusals) {
    Board b;
    EXPECT_STREQ(Id3GenreName(84), "Fast Fusion");
    EXPECT_STREQ(Id3GenreName(56), "Southern Rock");
    EXPECT_STREQ(Id3GenreName(126), "Not Specified");
    // A number in brackets is looked up in the genre table. One outside the table, such as (200),
    // and plain text both come back unchanged.
    struct G {
        const char* tcon;
        const char* genre;
    } genres[] = {{"(13)", "Pop"}, {"(200)", "(200)"}, {"Rock", "Rock"}, {"(0)", "Blues"}};
    for (const G& g : genres) {
        CID3TagReader r;
        uint32_t size = 0;
        const auto tag = id3_tag({id3_frame("TCON", text(g.tcon), false)}, false);
        ASSERT_EQ(r.ReadV2(tag.data(), uint32_t(tag.size()), &size), 0);
        Id3Item it;
        r.Item("TCON", &it);
        EXPECT_STREQ(it.genre, g.genre) << g.tcon;
    }
    // A v2.3 COMM of 300 bytes (size bytes 00 00 01 2C, plain) and then a TIT2; v2.4 alike.
    for (bool v24 : {false, true}) {
        std::vector<uint8_t> comm = {0, 'e', 'n', 'g', 0};
        // A body over 127 bytes is needed to tell the two size encodings apart. Reading the v2.3
        // bytes 01 2C as seven-bit groups would give 172 and land inside the comment, while
        // reading the v2.4 bytes 02 2C as plain would give 556 and jump past the title.
        comm.resize(300, 'c');
        const auto tag = id3_tag({id3_frame("COMM", comm, v24), id3_frame("TIT2", text("A Title"), v24)}, v24);
        CID3TagReader r;
        uint32_t size = 0;
        ASSERT_EQ(r.ReadV2(tag.data(), uint32_t(tag.size()), &size), 0);
        // The size reported excludes the tag header: 310 for COMM, 18 for TIT2 and 16 of padding
        // make 344.
        EXPECT_EQ(size, tag.size() - 10);
        ASSERT_TRUE(r.Find("COMM"));
        ASSERT_TRUE(r.Find("TIT2")) << v24;
        // The content starts after the leading zero byte and is zero-terminated by the reader,
        // since text() writes no terminator.
        EXPECT_STREQ(reinterpret_cast<const char*>(r.Find("TIT2")->content), "A Title");
        EXPECT_EQ(r.FramesStored(), 2u);
    }
    // Refused tags, an X frame, sizes past the tag and the slot are cut.
    {
        CID3TagReader r;
        // A non-zero start shows that a refused tag sets the size to 0 and does not just leave it
        // alone.
        uint32_t size = 99;
        auto tag = id3_tag({id3_frame("TIT2", text("x"), false)}, false);
        // Byte 5 holds the tag flags: 0x80 marks unsynchronisation and 0x40 an extended header. A
        // tag with either one is refused whole.
        tag[5] = 0x80;
        EXPECT_EQ(r.ReadV2(tag.data(), uint32_t(tag.size()), &size), -1);
        EXPECT_EQ(size, 0u);
        tag[5] = 0x40;
        EXPECT_EQ(r.ReadV2(tag.data(), uint32_t(tag.size()), &size), -1);
        // The flags are cleared first, so the next refusal can only come from the version bytes.
        tag[5] = 0;
        tag[3] = 2, tag[4] = 1;
        EXPECT_EQ(r.ReadV2(tag.data(), uint32_t(tag.size()), &size), -1);
        EXPECT_NE(b.k.debug_output().find("Unsupported ID3 revision"), std::string::npos);
        // A frame whose id begins with X is skipped, not refused: the read succeeds and nothing is
        // stored.
        const auto x = id3_tag({id3_frame("XTIT", text("x"), false)}, false);
        EXPECT_EQ(r.ReadV2(x.data(), uint32_t(x.size()), &size), 0);
        EXPECT_EQ(r.FramesStored(), 0u);
        auto big = id3_tag({id3_frame("TXXX", text("x"), false)}, false);
        // A frame claiming 1 GB and a 6000-byte text: cut, never copied past a buffer.
        std::vector<uint8_t> long_text = text(std::string(6000, 'y'));
        auto t2 = id3_tag({id3_frame("TALB", long_text, false)}, false);
        // Offset 14 is the top byte of the frame's size: 10 bytes of tag header and 4 of frame id
        // come before it. The low bytes still hold 6001, or 0x1771.
        t2[14] = 0x40;   // size word 0x40001771
        EXPECT_EQ(r.ReadV2(t2.data(), uint32_t(t2.size()), &size), 0);
        ASSERT_TRUE(r.Find("TALB"));
        // The text fills the slot except for its last byte, which is kept for the terminator.
        EXPECT_EQ(strlen(reinterpret_cast<const char*>(r.Find("TALB")->content)), kId3ContentBytes - 1);
        std::vector<uint8_t> pic(30000, 0xAB);
        auto t3 = id3_tag({id3_frame("APIC", pic, true)}, true);
        EXPECT_EQ(r.ReadV2(t3.data(), uint32_t(t3.size()), &size), 0);
        EXPECT_EQ(r.PictureLength(), kId3PictureBytes);
    }
    // ID3v1.
    {
        std::vector<uint8_t> v1(128, 0);
        // An ID3v1 record has fixed places: the title at 3, the artist at 33 and the genre number
        // in byte 127. Unused bytes are zero, which ends the strings.
        memcpy(v1.data(), "TAGSome Title", 13);
        memcpy(v1.data() + 33, "Artist", 6);
        v1[127] = 13;
        CID3TagReader r;
        Id3V1Record rec;
        bool found = false;
        r.ReadV1(v1.data(), &rec, &found);
        EXPECT_TRUE(found);
        EXPECT_STREQ(rec.title, "Some Title");
        EXPECT_STREQ(rec.artist, "Artist");
        EXPECT_STREQ(rec.genre, "Pop");
        // The same record is reused, so the empty title below shows that a missing tag clears what
        // the previous read left.
        v1[0] = 'X';
        r.ReadV1(v1.data(), &rec, &found);
        EXPECT_FALSE(found);
        EXPECT_EQ(rec.title[0], 0);
    }
}

// ---- AAC ----------------------------------------------------------------------------
std::vector<uint8_t> adts_header(uint32_t length, uint8_t b1 = 0xF1, uint32_t sf = 4, uint32_t ch = 2,
                                 uint32_t profile = 1) {
    // The 13-bit length includes the 7-byte header and is spread over three bytes: two bits, eight
    // bits, then three. For 100 these bytes end up with 0, 0x0C and 0x9F, the last one also
    // carrying five filler bits. The casts drop the bits that belong to the neighbouring byte.
    return {0xFF, b1, uint8_t(profile << 6 | sf << 2 | ch >> 2), uint8_t((ch & 3) << 6 | length >> 11),
            uint8_t(length >> 3), uint8_t((length & 7) << 5 | 0x1F), 0xFC};
}

TEST(AacFramer, AdtsHeadersAndFrames) {
    Board b;
    int probes = 0;
    // Static because the probe lambda captures nothing and could not read an ordinary local. It is
    // assigned separately so that a repeated run of the test starts from 5 again.
    static uint32_t s_profile;
    s_profile = 5;
    auto probe = [](uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t* p) -> int {
        *p = s_profile;
        return 0;
    };
    struct Case {
        uint8_t b1;
        // The object type expected is the header's profile plus one. Index 13 is no valid rate, a
        // channel field of 0 is taken as mono, and 7 is refused. For profile 1 the probe's answer
        // of 5 sets sbr.
        uint32_t sf, ch, profile;
        int result;
        uint32_t channels, object, sbr;
        const char* trace;
    } cases[] = {
        {0xF1, 4, 2, 1, 0, 2, 2, 1, nullptr},
        {0xF9, 4, 2, 1, 0, 2, 2, 1, nullptr},
        {0xF1, 13, 2, 1, -1, 0, 0, 0, "ERROR: Invalid Sample Rate found\r\n"},
        {0xF1, 4, 0, 1, 0, 1, 2, 1, nullptr},
        {0xF1, 4, 7, 1, -1, 0, 0, 0, "ERROR: Invalid number of Channels found\r\n"},
        {0xF1, 4, 2, 3, 0, 2, 4, 0, nullptr},   // LTP: not probed
    };
    (void)probes;
    for (const Case& c : cases) {
        std::vector<uint8_t> data;
        for (int i = 0; i < 3; ++i) {
            auto h = adts_header(100, c.b1, c.sf, c.ch, c.profile);
            // The frame is filled up to the 100 bytes its header claims, so the next header stands
            // exactly where the framer expects it.
            h.resize(100, 0x22);
            data.insert(data.end(), h.begin(), h.end());
        }
        CAACFramer f(probe);
        CAACFramer::StreamType t;
        b.k.clear_debug_output();
        EXPECT_EQ(f.FindAACType(data.data(), uint32_t(data.size()), &t), c.result) << c.sf << " " << c.ch;
        if (c.trace) {
            EXPECT_NE(b.k.debug_output().find(c.trace), std::string::npos);
        }
        if (c.result != 0) continue;
        EXPECT_EQ(t, CAACFramer::kAdts);
        EXPECT_EQ(f.Format().samplingRate, 44100u);
        EXPECT_EQ(f.Format().channels, c.channels);
        EXPECT_EQ(f.Format().objectType, c.object);
        EXPECT_EQ(f.Format().sbr, c.sbr);
        EXPECT_EQ(f.Format().ps, 0);
        int err = 0;
        // FindAACType looked at the data in one piece. The split is reset so that framing starts
        // again at byte 0 with 64-byte chunks, and each 100-byte frame then spans two or three of
        // them.
        f.ResetSplit(64);
        const auto got = walk(data, 64, [&](auto... a) { return f.GetADTSData(a...); }, &err);
        EXPECT_EQ(got, (std::vector<uint32_t>{100, 100, 100}));
    }
    // A frame length below 7 is an invalid header.
    auto h = adts_header(6);
    h.resize(20, 0);
    CAACFramer f;
    f.ResetSplit(20);
    std::vector<uint8_t> frame(8192);
    uint32_t n;
    EXPECT_EQ(f.GetADTSData(h.data(), frame.data(), &n, 20), -3);
}

TEST(AacFramer, AdifHeaders) {
    Board b;
    auto adif = [](uint32_t sf) {
        auto h = adif_header(sf);
        // The top three bits of 0x20 are 1, the id of a channel pair element. The zeros after it
        // give the parser data to read beyond the header.
        h.push_back(0x20);   // ID_CPE
        h.resize(h.size() + 64, 0);
        return h;
    };
    static uint32_t s_profile = 2;
    auto probe = [](uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t fmt, uint32_t* p) -> int {
        *p = fmt == 4 ? s_profile : 0;
        return 0;
    };
    auto d = adif(3);
    CAACFramer f(probe);
    CAACFramer::StreamType t;
    ASSERT_EQ(f.FindAACType(d.data(), uint32_t(d.size()), &t), 0);
    EXPECT_EQ(t, CAACFramer::kAdif);
    ASSERT_EQ(f.ParseAdifHeader(d.data(), uint32_t(d.size())), 0);
    EXPECT_EQ(f.Format().samplingRate, 48000u);
    EXPECT_EQ(f.Format().channels, 2);
    EXPECT_EQ(f.Format().objectType, 2);
    EXPECT_EQ(f.Format().sbr, 0);
    EXPECT_EQ(f.DurationMs(), 0u);
    s_profile = 7;
    // The same framer parses the same bytes again, and only the probe's answer differs. A profile
    // of 7 turns sbr into 255, which is neither off nor on.
    ASSERT_EQ(f.ParseAdifHeader(d.data(), uint32_t(d.size())), 0);
    EXPECT_EQ(f.Format().sbr, 255);
    // Neither index stands for a rate in the sampling rate table, so the header is refused.
    for (uint32_t sf : {13u, 15u}) {
        auto bad = adif(sf);
        CAACFramer g(probe);
        EXPECT_EQ(g.ParseAdifHeader(bad.data(), uint32_t(bad.size())), -1) << sf;
    }
}

// ---- AMR ---------------------------------------------------------------------------------
TEST(AmrFramer, StorageAndHeaderlessFormats) {
    Board b;
    // "#!AMR\n" + type-7 frames of 32 bytes.
    std::vector<uint8_t> nb = {'#', '!', 'A', 'M', 'R', '\n'};
    for (int i = 0; i < 100; ++i) {
        std::vector<uint8_t> f(32, uint8_t(i));
        // The frame type sits in bits 3 to 6 and the quality bit is 4, giving 0x3C. In storage
        // format type 7 is one header byte and 31 bytes of speech.
        f[0] = 7 << 3 | 4;
        nb.insert(nb.end(), f.begin(), f.end());
    }
    uint8_t kind = 0;
    // Nine bytes are passed because the longer wideband magic has nine. Kind 0 is narrowband.
    EXPECT_EQ(CAMRFramer::HeaderCheck(nb.data(), 9, &kind), 0);
    EXPECT_EQ(kind, 0);
    CAMRFramer f;
    f.ResetSplit(1024);
    int err = 0;
    std::vector<uint32_t> got = walk(nb, 1024,
                                     [&](const uint8_t* c, uint8_t* o, uint32_t* n, uint32_t l) {
                                         return f.NextFrame(c, o, 1024, 0, kAmrFormatStorage, n, l);
                                     },
                                     &err);
    ASSERT_EQ(got.size(), 100u);
    // The second argument is the length of the "#!AMR\n" magic, which the seek offsets have to
    // include.
    for (uint32_t l : got) f.AppendFrame(l, 6);
    // Each frame lasts 20 ms, so 1000 ms is frame 50 and its offset is 6 + 50 * 32 = 1606.
    EXPECT_EQ(f.Seek(1000, 0), 6u + 50 * 32);
    EXPECT_EQ(f.DurationMs(0), 2000u);
    EXPECT_EQ(f.Seek(1000, 2), 0u);
    // Headerless formats: fixed 118, IF1 and IF2 sizes.
    struct Case {
        // The first byte carries the frame type: in the high nibble for format 1 and for wideband
        // format 2, in the low nibble for narrowband format 2.
        uint8_t kind, format, first;
        uint32_t size;
    } cases[] = {{0, 0, 0x00, 118}, {0, 4, 0x00, 120}, {1, 0, 0x00, 116}, {0, 1, 0x70, 34},
                 {0, 2, 0x07, 31},  {1, 2, 0x80, 61},  {1, 3, 0x00, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> d(400, 0);
        // Only the storage format has a magic, so its first frame header goes to offset 9. The
        // very first call must step over the magic and return the 18-byte type 0 frame; the row's
        // size of 0 is not used.
        if (c.format == 3) memcpy(d.data(), "#!AMR-WB\n", 9);
        d[c.format == 3 ? 9 : 0] = c.first;
        CAMRFramer g;
        g.ResetSplit(400);
        std::vector<uint8_t> out(1024);
        uint32_t n = 0;
        ASSERT_EQ(g.NextFrame(d.data(), out.data(), 1024, c.kind, c.format, &n, 400), 0) << int(c.format);
        EXPECT_EQ(n, c.format == 3 ? 18u : c.size) << int(c.kind) << int(c.format);
    }
    // WB IF2 first bytes 0xA0-0xDF are invalid.
    std::vector<uint8_t> d(100, 0xB0), out(1024);
    CAMRFramer g;
    g.ResetSplit(100);
    uint32_t n;
    EXPECT_EQ(g.NextFrame(d.data(), out.data(), 1024, 1, 2, &n, 100), -1);
}

TEST(AmrFramer, SerialBitStreamBlocks) {
    Board b;
    // Six frames: class 1 (80 bit words), class 2 (16), class 0 (0), then three without sync (class 3).
    std::vector<uint8_t> in;
    // Words are stored low byte first.
    auto word = [&](uint16_t w) { in.push_back(uint8_t(w)), in.push_back(uint8_t(w >> 8)); };
    const int counts[6] = {80, 16, 0, 0, 24, 0};
    for (int f = 0; f < 6; ++f) {
        word(f < 3 ? 0x6B21 : 0x1234);
        word(uint16_t(counts[f]));
        // 0x0081 stands for a one bit and 0x007F for a zero bit, so each group of three words
        // reads 1 0 0.
        for (int i = 0; i < counts[f]; ++i) word(i % 3 == 0 ? 0x0081 : 0x007F);
    }
    CAMRFramer g;
    g.ResetSplit(uint32_t(in.size()));
    std::vector<uint8_t> out(1024);
    uint32_t n = 0;
    // One call takes all six frames and packs them into a single block: eight 32-bit words, then
    // for each frame a class byte followed by its bits, eight to a byte.
    ASSERT_EQ(g.NextFrame(in.data(), out.data(), 1024, kAmrSerial, 3, &n, uint32_t(in.size())), 0);
    uint32_t head[8];
    memcpy(head, out.data(), 32);
    EXPECT_EQ(head[0], 0u);
    EXPECT_EQ(head[1], 6u);
    // The first frame takes one class byte and 80 / 8 = 10 bytes of bits. The second takes 1 + 16
    // / 8 = 3, and an empty frame only its class byte.
    EXPECT_EQ(head[2], 11u);
    EXPECT_EQ(head[3], 3u);
    EXPECT_EQ(head[4], 1u);
    // The last three frames add 1, 1 + 24 / 8 = 4 and 1, for 53 bytes in total. A frame without
    // sync still keeps its bits and only its class differs.
    EXPECT_EQ(n, 32u + 11 + 3 + 1 + 1 + 4 + 1);
    EXPECT_EQ(out[32 + 11 + 3 + 1], 3);
    EXPECT_EQ(out[32], 1);
    EXPECT_EQ(out[33], 0x92);   // bits 1 0 0 1 0 0 1 0
    EXPECT_EQ(out[43], 2);
    // A count beyond the input is no frame.
    std::vector<uint8_t> bad = {0x21, 0x6B, 0xFF, 0x7F, 0, 0};
    // The sync is valid, but the count 0x7FFF claims 32767 words where two bytes are left.
    CAMRFramer h;
    h.ResetSplit(6);
    EXPECT_EQ(h.NextFrame(bad.data(), out.data(), 1024, kAmrSerial, 3, &n, 6), -1);
}

// ---- fuzzing -------------------------------------------------------------------------------
// Seeded mutations of valid streams, fed in small odd chunks to every framer:
// errors or frames, never a read or write past a buffer (the sanitizer
// configuration checks).
TEST(FramerFuzz, MutatedStreamsAcrossChunkBoundaries) {
    Board b;
    std::vector<std::vector<uint8_t>> seeds;
    {
        std::vector<uint8_t> s;
        for (int i = 0; i < 8; ++i) {
            auto f = mp3_frame(i & 1);
            s.insert(s.end(), f.begin(), f.end());
        }
        seeds.push_back(s);
        std::vector<uint8_t> a;
        for (int i = 0; i < 8; ++i) {
            auto h = adts_header(200);
            h.resize(200, 0x5A);
            a.insert(a.end(), h.begin(), h.end());
        }
        seeds.push_back(a);
        std::vector<uint8_t> m = {'#', '!', 'A', 'M', 'R', '\n'};
        for (int i = 0; i < 20; ++i) {
            // 13 bytes is the storage size of a type 0 narrowband frame, so before mutation this
            // seed frames cleanly to its end.
            std::vector<uint8_t> f(13, 1);
            f[0] = 0;
            m.insert(m.end(), f.begin(), f.end());
        }
        seeds.push_back(m);
        std::vector<uint8_t> comm = {0, 'e', 'n', 'g', 0};
        comm.resize(300, 'c');
        seeds.push_back(id3_tag({id3_frame("COMM", comm, false), id3_frame("TCON", text("(13)"), false)}, false));
    }
    // The seed and the number of runs can be set from the environment, so a failing run can be
    // repeated with the same build or a longer one started.
    std::mt19937 rng(srcrig::env_number("HOST_FUZZ_SEED", 0xC0FFEE));
    const uint32_t kRuns = srcrig::env_number("HOST_FUZZ_CASES", 400);
    for (uint32_t run = 0; run < kRuns; ++run) {
        // The seeds take turns, so with the default 400 runs each of the four is mutated 100
        // times.
        std::vector<uint8_t> d = seeds[run % seeds.size()];
        const int edits = 1 + int(rng() % 8);
        // Deletions can empty the data, and the position below is a remainder by its size, so the
        // loop has to stop there.
        for (int e = 0; e < edits && !d.empty(); ++e) {
            const size_t at = rng() % d.size();
            switch (rng() % 4) {
                case 0: d[at] = uint8_t(rng()); break;
                case 1: d[at] ^= uint8_t(1u << (rng() % 8)); break;
                // Removes 0 to 15 bytes, with the end clipped to the data. This shifts all later
                // headers away from where the lengths before them point.
                case 2: d.erase(d.begin() + long(at), d.begin() + long(std::min(d.size(), at + rng() % 16))); break;
                default: d.insert(d.begin() + long(at), size_t(rng() % 16), uint8_t(rng())); break;
            }
        }
        const uint32_t chunk = 1 + rng() % 700;
        int err = 0;
        CMP3Framer m;
        m.ResetSplit(std::min<uint32_t>(chunk, uint32_t(d.size())));
        walk(d, chunk, [&](auto... a) { return m.NextFrame(a...); }, &err);
        CAACFramer a([](uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t* p) -> int {
            *p = 2;
            return 0;
        });
        CAACFramer::StreamType t;
        // Type detection sees at most the first 4096 bytes, in one piece. The framing below starts
        // again from byte 0 in small chunks.
        std::vector<uint8_t> head(d.begin(), d.begin() + long(std::min<size_t>(d.size(), 4096)));
        a.FindAACType(head.data(), uint32_t(head.size()), &t);
        if (t == CAACFramer::kAdif) a.ParseAdifHeader(head.data(), uint32_t(head.size()));
        // ADTS framing runs whatever type was detected, so it also gets MP3, AMR and ID3 data.
        a.ResetSplit(std::min<uint32_t>(chunk, uint32_t(d.size())));
        walk(d, chunk, [&](auto... x) { return a.GetADTSData(x...); }, &err);
        for (uint8_t kind : {uint8_t(0), uint8_t(1), uint8_t(3)}) {
            for (uint8_t format : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(3)}) {
                // Each pair of kind and format gets its own framer, so no position or partial
                // frame carries over from the pair before.
                CAMRFramer r;
                r.ResetSplit(std::min<uint32_t>(chunk, uint32_t(d.size())));
                walk(d, chunk,
                     [&](const uint8_t* c, uint8_t* o, uint32_t* n, uint32_t l) {
                         return r.NextFrame(c, o, 1024, kind, format, n, l);
                     },
                     &err);
            }
        }
        CID3TagReader id3;
        uint32_t size = 0;
        id3.ReadV2(d.data(), uint32_t(d.size()), &size);
        // An ID3v1 record is the last 128 bytes of a file. With less data the pointer would fall
        // before the start of the buffer.
        if (d.size() >= 128) {
            Id3V1Record rec;
            bool found;
            id3.ReadV1(d.data() + d.size() - 128, &rec, &found);
        }
    }
    // The walks' error values are not compared, since a mutated stream may rightly give either
    // outcome. Getting here means that every call returned.
    SUCCEED();
}

}  // namespace
