// The video parser behind the caching reader: what it delivers of ffmpeg-
// and x264-made streams against ffprobe's packets, its size limits, the
// registry's frame rate, preroll from the key frame before a start
// position, and the open stop downstream.
#include <gtest/gtest.h>

#include "elementary_stream_reader/video_parser.h"
#include "source_rig.h"

namespace {

using namespace srcrig;

// Encodes short test streams with ffmpeg, plays each through a chain of caching reader, parser and
// recording sink, and compares the samples that arrive with the packets ffprobe lists for the same
// file. make() writes the stream and parser() supplies the filter under test to a Chain, whose
// connect results have to be S_OK before play() can tell anything. Registry settings go in when a
// Board is built, so a test that varies them builds a new Board for each case.
CBaseFilter* parser() {
    HRESULT hr = S_OK;
    return held(static_cast<CBaseFilter*>(new CVideoParserFilter(nullptr, &hr)));
}

// Encodes ffmpeg's generated test picture at 25 frames a second and returns the path on the host.
// A failed run is recorded without stopping the test, so the caller's own checks meet the missing
// file.
std::string make(Board& b, const std::string& name, const std::string& size, const std::string& enc, int frames) {
    int st = -1;
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v " + std::to_string(frames) +
            " -pix_fmt yuv420p " + enc + " " + b.host(name) + " 2>&1",
        &st);
    EXPECT_EQ(st, 0) << name;
    return b.host(name);
}

TEST(VideoParser, DeliversFfprobesPacketsToTheLastFrame) {
    Board b;
    struct Case {
        const char* name;
        const char* size;
        const char* enc;
    } cases[] = {
        {"a.264", "320x240", "-c:v libx264 -preset fast -bf 2 -g 8 -f h264"},
        {"hd.264", "1920x1088", "-c:v libx264 -preset ultrafast -g 4 -f h264"},
        {"a.m4v", "176x144", "-c:v mpeg4 -bf 2 -g 6 -f m4v"},
        {"a.m2v", "352x288", "-c:v mpeg2video -bf 2 -g 6 -f mpeg2video"},
    };
    for (const Case& c : cases) {
        const std::string path = make(b, c.name, c.size, c.enc, 11);
        const auto file = slurp(path);
        const auto want = ffprobe_video_packets(path);
        // Keeps a short ffprobe list from agreeing with an equally short delivery.
        ASSERT_EQ(want.size(), 11u) << c.name;
        Chain ch(b.board_name(c.name), parser());
        ASSERT_EQ(ch.connect_reader, S_OK) << c.name << b.k.debug_output();
        ASSERT_EQ(ch.connect_sink, S_OK) << c.name;
        ASSERT_TRUE(ch.play(b)) << c.name;
        const auto got = ch.sink->samples();
        // Has to be fatal: the loop below indexes got by want's count.
        ASSERT_EQ(got.size(), want.size()) << c.name;
        for (size_t i = 0; i < want.size(); ++i) {
            // The expected bytes are cut from the file at ffprobe's offset and size, so a picture
            // with one byte too many or too few fails.
            EXPECT_EQ(got[i]->data, std::vector<uint8_t>(file.begin() + want[i].pos, file.begin() + want[i].pos + want[i].size))
                << c.name << " frame " << i;
            EXPECT_EQ(got[i]->sync, want[i].key) << c.name << " frame " << i;
            // Times count delivered pictures at the default 30 a second (10000000 / 30 = 333333),
            // not at the 25 the file was encoded with. Picture 10 starts at 3333330, and B-frames
            // do not disturb the steady rise.
            EXPECT_EQ(got[i]->start, REFERENCE_TIME(i) * 333333) << c.name;
        }
        EXPECT_EQ(ch.sink->eos(), 1);
    }
}

// Whatever buffers the caching reader's allocator gives (one, two or
// eight, the reader's own count taken) and chunks that cut pictures
// apart, every picture is ffprobe's packet, in order, to the last one.
TEST(VideoParser, EveryPictureWhateverTheReadersBuffers) {
    for (uint32_t buffers : {1u, 2u, 8u})
        for (uint32_t chunk : {4096u, 32768u}) {
            SCOPED_TRACE(std::to_string(buffers) + " buffers, chunks of " + std::to_string(chunk));
            // Registry dwords are written in hexadecimal: a chunk of 4096 becomes 00001000.
            char reg[256];
            std::snprintf(reg, sizeof reg,
                          "[HKEY_LOCAL_MACHINE\\Software\\Velkor\\Multimedia\\Settings\\DSHOW_CACHEDFILE_SRC]\n"
                          "\"ChunkSize\"=dword:%08x\n\"NumOutputBuffers\"=dword:%08x\n",
                          unsigned(chunk), unsigned(buffers));
            Board b(reg);
            for (const char* name : {"b.264", "b.m4v"}) {
                const std::string path =
                    make(b, name, "320x240",
                         std::string(name) == "b.264" ? "-c:v libx264 -preset fast -bf 2 -g 8 -f h264" : "-c:v mpeg4 -bf 2 -g 6 -f m4v",
                         40);
                const auto file = slurp(path);
                const auto want = ffprobe_video_packets(path);
                ASSERT_EQ(want.size(), 40u) << name;
                Chain ch(b.board_name(name), parser());
                ASSERT_EQ(ch.connect_reader, S_OK) << name;
                ASSERT_EQ(ch.connect_sink, S_OK) << name;
                ASSERT_TRUE(ch.play(b)) << name;
                const auto got = ch.sink->samples();
                ASSERT_EQ(got.size(), want.size()) << name;
                for (size_t i = 0; i < want.size(); ++i)
                    EXPECT_EQ(got[i]->data,
                              std::vector<uint8_t>(file.begin() + want[i].pos, file.begin() + want[i].pos + want[i].size))
                        << name << " frame " << i;
                EXPECT_EQ(ch.sink->eos(), 1);
            }
        }
}

TEST(VideoParser, SizeLimitsAndRefusals) {
    Board b;
    struct Case {
        const char* name;
        const char* size;
        // Each refused size is one 16-pixel macroblock beyond 1920x1088 in a single direction, so
        // the width and height limits are tested apart.
        bool connects;
    } cases[] = {{"ok.264", "1920x1088", true}, {"wide.264", "1936x1088", false}, {"high.264", "1920x1104", false}};
    for (const Case& c : cases) {
        make(b, c.name, c.size, "-c:v libx264 -preset ultrafast -f h264", 1);
        Chain ch(b.board_name(c.name), parser());
        EXPECT_EQ(ch.connect_reader == S_OK, c.connects) << c.name;
    }
    // An MP4 file is refused before probing; so is a file of no known kind.
    std::vector<uint8_t> mp4 = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 1, 0, 0, 0, 1};
    // The ftyp box announces 0x18 = 24 bytes and the list holds 20, so the zero fill also
    // completes the box.
    mp4.resize(400, 0);
    Chain a(b.put("x.m4v", mp4), parser());
    EXPECT_EQ(a.connect_reader, VFW_E_TYPE_NOT_ACCEPTED);
    Chain z(b.put("z.264", std::vector<uint8_t>(400, 0x47)), parser());
    EXPECT_NE(z.connect_reader, S_OK);
    // Parameter sets without any picture: no frame would ever come, so no connection.
    make(b, "p.264", "176x144", "-c:v libx264 -preset ultrafast -f h264", 1);
    std::vector<uint8_t> sets = slurp(b.host("p.264"));
    // Cuts the stream at the first start code whose NAL type, the low five bits, is 5 (an IDR
    // slice), leaving what precedes the picture. Writing i + 4 < size rather than subtracting from
    // the size avoids unsigned wrap on a tiny file.
    for (size_t i = 0; i + 4 < sets.size(); ++i)
        if (sets[i] == 0 && sets[i + 1] == 0 && sets[i + 2] == 1 && (sets[i + 3] & 0x1F) == 5) {
            sets.resize(i);
            break;
        }
    ASSERT_LT(sets.size(), 1000u);
    Chain n(b.put("n.264", sets), parser());
    EXPECT_EQ(n.connect_reader, VFW_E_TYPE_NOT_ACCEPTED);
    // The MP4 case gives the same error code, so the message shows that this refusal came from the
    // missing picture.
    EXPECT_NE(b.k.debug_output().find("The stream holds no complete frame"), std::string::npos);
}

TEST(VideoParser, FramesPerSecondFromTheRegistry) {
    struct Case {
        const char* value;   // nullptr: no key
        // The values are hexadecimal: 5a is 90, the highest rate accepted here, while 5b (91) and
        // 0 fall back to 30.
        DWORD fps;
    } cases[] = {{"00000000", 30}, {"0000005b", 30}, {"0000005a", 90}, {"00000019", 25}, {nullptr, 30}};
    for (const Case& c : cases) {
        Board b(c.value ? std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\Multimedia\\Video\\Playback]\n"
                                      "\"FramesPerSec\"=dword:") + c.value + "\n"
                        : std::string());
        EXPECT_EQ(VideoFramesPerSecond(), c.fps) << (c.value ? c.value : "none");
        // Without registry text, the key and its value of 30 must still be there once
        // VideoFramesPerSecond() has been called.
        if (!c.value) {
            HKEY k = nullptr;
            ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velkor\\Multimedia\\Video\\Playback", 0, KEY_READ, &k),
                      ERROR_SUCCESS);
            DWORD v = 0, n = sizeof v, type = 0;
            EXPECT_EQ(RegQueryValueEx(k, u"FramesPerSec", nullptr, &type, reinterpret_cast<BYTE*>(&v), &n), ERROR_SUCCESS);
            EXPECT_EQ(v, 30u);
            RegCloseKey(k);
        }
    }
}

TEST(VideoParser, PrerollFromTheKeyFrameAndTheOpenStop) {
    Board b;
    // No B-frames, a fixed interval of 6 and no scene-cut detection put key frames at 0, 6 and 12
    // and keep file order equal to display order.
    make(b, "g.264", "176x144", "-c:v libx264 -preset ultrafast -bf 0 -g 6 -keyint_min 6 -sc_threshold 0 -f h264", 14);
    Chain ch(b.board_name("g.264"), parser());
    ASSERT_EQ(ch.connect_reader, S_OK);
    ASSERT_EQ(ch.connect_sink, S_OK);
    const REFERENCE_TIME frame = 333333;
    // Frame 8 lies between key frames, so decoding has to begin two frames early. The stop of -1
    // must reach the sink as the largest 64-bit time, checked below.
    LONGLONG start = 8 * frame, stop = -1;
    ASSERT_EQ(ch.seeking()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
              S_OK);
    ASSERT_TRUE(ch.play(b));
    const auto s = ch.sink->samples();
    // Frames 6 and 7 (from the key frame at 6) as preroll, then 8 to 13 on the accumulator.
    ASSERT_EQ(s.size(), 8u);
    EXPECT_TRUE(s[0]->sync);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(s[i]->preroll) << i;
        // Preroll times are relative to the start position and so negative: frame 6 gets -666666
        // and frame 7 gets -333333.
        EXPECT_EQ(s[i]->start, (6 + i) * frame - start) << i;
        EXPECT_EQ(s[i]->stop, s[i]->start + frame) << i;
    }
    for (int i = 2; i < 8; ++i) {
        EXPECT_FALSE(s[i]->preroll) << i;
        EXPECT_EQ(s[i]->start, (i - 2) * frame) << i;
    }
    const Seen* seg = nullptr;
    for (const Seen& v : ch.sink->m_seen)
        if (v.kind == Seen::NewSegment) seg = &v;
    ASSERT_TRUE(seg);
    EXPECT_EQ(seg->stop, 0x7FFFFFFFFFFFFFFFLL);
    DWORD caps = 0;
    ch.seeking()->GetCapabilities(&caps);
    // 63 sets the six lowest capability bits: absolute, forward and backward seeking, and reading
    // the current position, stop position and duration.
    EXPECT_EQ(caps, 63u);
}

}  // namespace
