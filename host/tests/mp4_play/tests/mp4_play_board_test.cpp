// The playback road on a booted board: ffmpeg-made MP4s (x264 High with
// AAC-LC) of the board root play through caching reader -> demultiplexer
// -> H.264 decoder filter (the firmware's decoder behind the host link) ->
// picture renderer, and demultiplexer -> audio renderer; the pictures equal
// ffmpeg's decode in order and in number, before and after a seek and after
// Stop and Run. The whole road adds the colour converter (pictures equal
// the RGB565 conversion of ffmpeg's NV12 decode) and the AAC decoder filter
// on the DSP's stand-in (PCM equal to ffmpeg's fixed-point decode).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "filters/nv12.h"
#include "host_board_test.h"
#include "mp4_play.h"
#include "tool_run.h"

namespace {

class Mp4Play : public rig::HostBoardTest {
protected:
    void SetUp() override {
        Boot("mp4_play", MP4_PLAY_IMAGE,
             "quartz.dll;imaging.dll;codec_filters.dll;readahead_reader.dll;moov_reader.dll;pixel_format_filter.dll",
             true);
    }
    std::string failed(const Mp4Play_Summary& s) {
        return std::string("failed at ") + (s.pFailedStep ? s.pFailedStep : "-") + " hr 0x" +
               std::to_string(unsigned(s.hr)) + "\n" + sim::test::consoles(board);
    }
    // An ffmpeg-made MP4 of the board root: x264 High at 320 x 240, 30 fps,
    // a key frame every second, with AAC-LC at 48 kHz stereo.
    std::string make_clip(const std::string& name, unsigned seconds, unsigned bframes) {
        const std::string clip = base + "/root/" + name;
        int st = -1;
        rig::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "
                 "sine=frequency=440:sample_rate=48000 -t " + std::to_string(seconds) +
                 " -c:v libx264 -profile:v high -preset fast -bf " + std::to_string(bframes) +
                 " -g 30 -keyint_min 30 -sc_threshold 0 -pix_fmt yuv420p -c:a aac -ac 2 -ar 48000 -b:a 96k " + clip,
                 &st);
        EXPECT_EQ(st, 0);
        return clip;
    }
    std::vector<unsigned char> ffmpeg_nv12(const std::string& clip) {
        const std::string ref = base + "/ref.nv12";
        int st = -1;
        rig::run("ffmpeg -v error -y -i " + clip + " -map 0:v -f rawvideo -pix_fmt nv12 " + ref, &st);
        EXPECT_EQ(st, 0);
        return rig::slurp(ref);
    }
    int32_t play(const Mp4Play_Options& o, Mp4Play_Summary* s) {
        int32_t rc = -1;
        decltype(&Mp4Play_run) run = nullptr;
        EXPECT_TRUE(sim::test::find(MP4_PLAY_IMAGE, "Mp4Play_run", run));
        if (!run) return rc;
        sim::BoardThread t(board.clock(), "mp4_play", [&] { rc = run(&o, s); });
        t.join();
        return rc;
    }
};

// The expected frame of every rendered picture: the whole clip, the whole
// clip again, its head up to the seek and its tail from the seek's key
// frame. Counts the pictures of `got` (frames of `frame` bytes) that differ
// from `want`'s frame.
unsigned wrong_pictures(const Mp4Play_Summary& s, unsigned frames, unsigned seekFrame,
                        const std::vector<unsigned char>& want, const std::vector<unsigned char>& got, size_t frame,
                        unsigned* first) {
    std::vector<unsigned> order;
    for (unsigned k = 0; k < s.nPictures; ++k) order.push_back(k);
    for (unsigned k = 0; k < s.nPicturesAfterRestart; ++k) order.push_back(k);
    for (unsigned k = 0; k < s.nPicturesBeforeSeek; ++k) order.push_back(k);
    for (unsigned k = 0; k < s.nPicturesAfterSeek; ++k) order.push_back(seekFrame + k);
    unsigned wrong = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const bool same = order[i] < frames && (i + 1) * frame <= got.size() &&
                          std::equal(got.begin() + long(i * frame), got.begin() + long((i + 1) * frame),
                                     want.begin() + long(order[i] * frame));
        if (!same && wrong++ == 0) *first = unsigned(i);
    }
    return wrong;
}

// The pictures of the seek's pass that come before the running graph is
// sent to the new position.
constexpr uint32_t kSeekAfter = 20;

// The passes of a 320 x 240 clip of `frames` pictures, the third sent from
// its running start to `seekFrame` (0: no seek) once kSeekAfter pictures
// came: one completion, every pass whole, every picture of `out` (frames of
// `frame` bytes) the one of `want`.
void expect_passes(const Mp4Play_Summary& s, unsigned frames, unsigned seekFrame, const std::vector<unsigned char>& want,
                   const std::string& out, size_t frame) {
    EXPECT_EQ(s.nComplete, 1u);
    EXPECT_EQ(s.nWidth, 320u);
    EXPECT_EQ(s.nHeight, 240u);
    EXPECT_EQ(s.nPictures, frames);
    EXPECT_EQ(s.nPicturesAfterRestart, frames);
    if (seekFrame) {
        // The seek came while pictures were still on their way.
        EXPECT_GE(s.nPicturesBeforeSeek, kSeekAfter);
        EXPECT_LT(s.nPicturesBeforeSeek, seekFrame);
    }
    EXPECT_EQ(s.nPicturesAfterSeek, seekFrame ? frames - seekFrame : 0);
    // After the last Stop no allocator has a buffer out and no tiled block
    // of the graph is left.
    EXPECT_EQ(s.nAllocatorsBusy, 0u);
    EXPECT_EQ(s.nTiledBlocksLeft, 0u);
    ASSERT_EQ(want.size(), frames * frame);
    const std::vector<unsigned char> got = rig::slurp(out);
    ASSERT_EQ(got.size(),
              size_t(s.nPictures + s.nPicturesAfterRestart + s.nPicturesBeforeSeek + s.nPicturesAfterSeek) * frame);
    unsigned first = 0;
    EXPECT_EQ(wrong_pictures(s, frames, seekFrame, want, got, frame, &first), 0u)
        << "first differing picture: rendered #" << first;
}

// The RGB565 conversion of `frames` 320 x 240 NV12 pictures.
std::vector<unsigned char> rgb565_of(const std::vector<unsigned char>& nv12, unsigned frames) {
    const size_t frame = 320 * 240 * 2, nv12Frame = 320 * 240 * 3 / 2;
    std::vector<unsigned char> rgb(frames * frame);
    for (unsigned k = 0; k < frames && (k + 1) * nv12Frame <= nv12.size(); ++k)
        Nv12ToRgb565(nv12.data() + k * nv12Frame, 320, 240, reinterpret_cast<uint16_t*>(rgb.data() + k * frame));
    return rgb;
}

TEST_F(Mp4Play, AnH264AacMp4PlaysSeeksAndRestartsAsFfmpegDecodesIt) {
    const unsigned kFrames = 180, kSeekFrame = 150;   // 6 s at 30 fps; the seek lands on the 5 s key frame
    const std::string clip = make_clip("clip.mp4", 6, 0), out = base + "/out.nv12";
    const std::vector<unsigned char> want = ffmpeg_nv12(clip);
    Mp4Play_Summary s{};
    Mp4Play_Options o{};
    o.file = "\\clip.mp4";
    o.out = out.c_str();
    o.seekMs = 5300;
    o.seekAfter = kSeekAfter;
    EXPECT_EQ(play(o, &s), 0) << failed(s);
    EXPECT_EQ(s.nOutputPins, 2u);
    EXPECT_LE(s.nReconfigurations, 1u);
    EXPECT_GT(s.nAudioSamples, 0u);
    EXPECT_EQ(s.seekSegmentStart, 50000000);   // the key frame before 5.3 s
    expect_passes(s, kFrames, kSeekFrame, want, out, 320 * 240 * 3 / 2);
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
}

// The whole road: 10 s through the colour converter into display surfaces
// and through the AAC decoder filter into PCM.
TEST_F(Mp4Play, TheWholeRoadGivesFfmpegsPicturesAsRgb565AndItsFixedPointPcm) {
    const unsigned kFrames = 300, kSeekFrame = 150;
    const std::string clip = make_clip("road.mp4", 10, 0), out = base + "/out.rgb", pcm = base + "/out.pcm";
    const std::vector<unsigned char> nv12 = ffmpeg_nv12(clip);
    const size_t frame = 320 * 240 * 2;
    ASSERT_EQ(nv12.size(), kFrames * 320 * 240 * 3 / 2);
    const std::vector<unsigned char> want = rgb565_of(nv12, kFrames);
    // The edit list honoured: the encoder's priming frame is decoded but
    // not heard, as with ffmpeg.
    const std::string ref = rig::run("ffmpeg -v error -c:a aac_fixed -i " + clip + " -map 0:a -f s16le -");
    ASSERT_GT(ref.size(), 1000000u);

    Mp4Play_Summary s{};
    Mp4Play_Options o{};
    o.file = "\\road.mp4";
    o.out = out.c_str();
    o.pcmOut = pcm.c_str();
    o.seekMs = 5300;
    o.seekAfter = kSeekAfter;
    o.flags = MP4_PLAY_COLOUR_CONVERTER | MP4_PLAY_AUDIO_DECODER;
    EXPECT_EQ(play(o, &s), 0) << failed(s);
    expect_passes(s, kFrames, kSeekFrame, want, out, frame);
    // The container's picture size is the stream's: the decoder never
    // reconfigures its output.
    EXPECT_EQ(s.nReconfigurations, 0u);
    // The allocators looked at after Stop: the two decoders' input
    // allocators and the renderers'.
    EXPECT_EQ(s.nAllocators, 4u);
    // The PCM of the first run and of the run after Stop and Run.
    EXPECT_EQ(s.nAudioBytes, ref.size());
    const std::vector<unsigned char> pcmGot = rig::slurp(pcm);
    ASSERT_GE(pcmGot.size(), 2 * ref.size());
    for (int run = 0; run < 2; ++run)
        EXPECT_TRUE(std::equal(ref.begin(), ref.end(), pcmGot.begin() + long(run * ref.size()))) << "run " << run;
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
}

// A file with B-frames gives ffmpeg's pictures in display order, every one
// of them: the decoder filter drains its component at the end of stream,
// so the pictures it still holds for reordering come before the completion.
TEST_F(Mp4Play, BFramesComeOutInDisplayOrder) {
    const unsigned kFrames = 60;
    const std::string clip = make_clip("bframes.mp4", 2, 3), out = base + "/out.nv12";
    const std::vector<unsigned char> want = ffmpeg_nv12(clip);
    Mp4Play_Summary s{};
    Mp4Play_Options o{};
    o.file = "\\bframes.mp4";
    o.out = out.c_str();
    EXPECT_EQ(play(o, &s), 0) << failed(s);
    expect_passes(s, kFrames, 0, want, out, 320 * 240 * 3 / 2);
}

// An audio sink that stops playing (it keeps the last two blocks it took)
// does not hold the end of the stream for ever: the AAC decoder filter
// waits 2 s of board time for its output buffers, then aborts the graph
// with VFW_E_TIMEOUT; every picture was rendered, and the Stop gives every
// buffer back and leaves no tiled block.
TEST_F(Mp4Play, AnAudioSinkThatStopsPlayingEndsTheStreamAfterTwoSecondsAndTheGraphStops) {
    const unsigned kFrames = 60;
    const std::string clip = make_clip("stall.mp4", 2, 0), out = base + "/out.nv12";
    const std::vector<unsigned char> want = ffmpeg_nv12(clip);
    Mp4Play_Summary s{};
    Mp4Play_Options o{};
    o.file = "\\stall.mp4";
    o.out = out.c_str();
    o.flags = MP4_PLAY_AUDIO_DECODER | MP4_PLAY_ONE_PASS;
    o.audioKeep = 2;
    const uint64_t t0 = board.clock().now_ns();
    EXPECT_EQ(play(o, &s), -1);
    const uint64_t spent_ms = (board.clock().now_ns() - t0) / sim::kNsPerMs;
    ASSERT_NE(s.pFailedStep, nullptr);
    EXPECT_STREQ(s.pFailedStep, "an EC_ERRORABORT (its result in hr)");
    EXPECT_EQ(uint32_t(s.hr), 0x8004022Eu);   // VFW_E_TIMEOUT
    const std::string host = board.console(sim::kProcMpu);
    EXPECT_NE(host.find("end of stream: "), std::string::npos) << host;
    EXPECT_NE(host.find("output buffers came back within 2000 ms"), std::string::npos) << host;
    // The wait took its 2 s and no more than the play around it.
    EXPECT_GE(spent_ms, 2000u);
    EXPECT_LT(spent_ms, 2000u + 5000u);
    EXPECT_EQ(s.nPictures, kFrames);
    EXPECT_GT(s.nAudioSamples, 0u);
    EXPECT_EQ(s.nAllocatorsBusy, 0u);
    EXPECT_EQ(s.nTiledBlocksLeft, 0u);
    const std::vector<unsigned char> got = rig::slurp(out);
    EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
}

// The picture size in the first "avc1" sample entry of an MP4 (the one in
// "stsd", not the brand in "ftyp").
bool set_entry_size(const std::string& path, uint16_t w, uint16_t h) {
    std::vector<unsigned char> f = rig::slurp(path);
    const std::string bytes(f.begin(), f.end());
    const size_t stsd = bytes.find("stsd");
    const size_t avc1 = stsd == std::string::npos ? stsd : bytes.find("avc1", stsd);
    if (avc1 == std::string::npos || avc1 + 32 > f.size()) return false;
    // The visual sample entry's width and height follow 24 bytes of fields.
    const size_t at = avc1 + 4 + 24;
    f[at] = uint8_t(w >> 8), f[at + 1] = uint8_t(w), f[at + 2] = uint8_t(h >> 8), f[at + 3] = uint8_t(h);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), long(f.size()));
    return true;
}

// The two roads a container size is played on: to NV12 pictures, and the
// whole road through the colour converter into display surfaces.
struct Road {
    const char* name;
    uint32_t flags;
};
const Road kRoads[] = {
    {"Nv12Pictures", 0},
    {"ThroughTheColourConverter", MP4_PLAY_COLOUR_CONVERTER | MP4_PLAY_AUDIO_DECODER},
};

void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }

class Mp4PlayRoad : public Mp4Play, public ::testing::WithParamInterface<Road> {};

// A container whose picture size is not the stream's (176 x 144 for a
// 320 x 240 stream) makes the decoder reconfigure its output once, at the
// first picture, which carries the new media type; every picture is the
// stream's, at the stream's size. Through the colour converter the
// renderer gets the one new type in RGB565 and every picture is the RGB565
// conversion of ffmpeg's decode.
TEST_P(Mp4PlayRoad, AContainerSizeOtherThanTheStreamsReconfiguresOnce) {
    const unsigned kFrames = 60;
    const bool rgb = GetParam().flags & MP4_PLAY_COLOUR_CONVERTER;
    const size_t nv12Frame = 320 * 240 * 3 / 2, frame = rgb ? 320 * 240 * 2 : nv12Frame;
    const std::string clip = make_clip("resized.mp4", 2, 0), out = base + "/out.pictures";
    std::vector<unsigned char> want = ffmpeg_nv12(clip);
    ASSERT_EQ(want.size(), kFrames * nv12Frame);
    if (rgb) want = rgb565_of(want, kFrames);
    ASSERT_TRUE(set_entry_size(clip, 176, 144));
    Mp4Play_Summary s{};
    Mp4Play_Options o{};
    o.file = "\\resized.mp4";
    o.out = out.c_str();
    o.flags = GetParam().flags;
    EXPECT_EQ(play(o, &s), 0) << failed(s);
    EXPECT_EQ(s.nReconfigurations, 1u);
    EXPECT_EQ(s.nFirstTypedPicture, 0u);
    expect_passes(s, kFrames, 0, want, out, frame);
}

INSTANTIATE_TEST_SUITE_P(Roads, Mp4PlayRoad, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& i) { return std::string(i.param.name); });

// The firmware's decoder component told by the board option to stay silent
// in one port command of the output-port reconfiguration.
class Mp4PlaySilentPort : public Mp4Play, public ::testing::WithParamInterface<const char*> {
public:
    using Mp4Play::base;
    using Mp4Play::board;
    using Mp4Play::ffmpeg_nv12;
    using Mp4Play::make_clip;
    using Mp4Play::play;

protected:
    void SetUp() override {
        board.set_option("test.viddec_silent_port", GetParam());
        board.set_option("trace.level", "1");
        board.set_option("trace.group", "0x10");
        Mp4Play::SetUp();
    }
};

// Plays a clip whose container size makes the decoder reconfigure its
// output at the first picture, with the component silent in one port
// command; the summary, and the board time the play took.
uint64_t play_silent(Mp4PlaySilentPort& t, Mp4Play_Summary* s, std::vector<unsigned char>* want, std::string* out);

// A decoder component that never reports its output port disabled (or
// enabled again) in the reconfiguration the container size asks for: the
// decoder filter waits 2 s of board time for it, then aborts the graph
// with VFW_E_TIMEOUT; the graph stops (its wait for Idle bounded, the
// source no longer waiting for input buffers the component keeps), and
// the component is freed.
TEST_P(Mp4PlaySilentPort, TheDecoderFilterGivesUpTheReconfigurationAfterTwoSecondsAndTheGraphStops) {
    Mp4Play_Summary s{};
    std::vector<unsigned char> want;
    std::string out;
    const uint64_t spent_ms = play_silent(*this, &s, &want, &out);
    ASSERT_NE(s.pFailedStep, nullptr) << consoles();
    EXPECT_STREQ(s.pFailedStep, "an EC_ERRORABORT (its result in hr)");
    EXPECT_EQ(uint32_t(s.hr), 0x8004022Eu);   // VFW_E_TIMEOUT
    const std::string host = board.console(sim::kProcMpu), fw = consoles();
    EXPECT_NE(host.find(std::string("output port ") + GetParam() + " did not complete within 2000 ms"),
              std::string::npos)
        << host;
    EXPECT_NE(fw.find(std::string("port ") + GetParam() + " of port 1 done, not reported"), std::string::npos) << fw;
    EXPECT_GE(spent_ms, 2000u);
    // What was rendered before the reconfiguration is ffmpeg's.
    const std::vector<unsigned char> got = rig::slurp(out);
    EXPECT_EQ(got.size() % (320 * 240 * 3 / 2), 0u);
    EXPECT_TRUE(got.size() <= want.size() && std::equal(got.begin(), got.end(), want.begin()));
    EXPECT_FALSE(sim::test::any_halted(board)) << fw;
}

// Stop gives the silent component up: it is freed, and what it held
// (input samples, output buffers) goes back to the allocators, so nothing
// stays busy, no tiled block is left and the firmware loses no memory.
TEST_P(Mp4PlaySilentPort, FreeingTheSilentComponentLeavesNothing) {
    Mp4Play_Summary s{};
    std::vector<unsigned char> want;
    std::string out;
    (void)play_silent(*this, &s, &want, &out);
    EXPECT_EQ(s.nAllocatorsBusy, 0u);
    EXPECT_EQ(s.nTiledBlocksLeft, 0u);
    const std::string fw = consoles();
    EXPECT_EQ(fw.find("Memory leak detected"), std::string::npos) << fw;
}

uint64_t play_silent(Mp4PlaySilentPort& t, Mp4Play_Summary* s, std::vector<unsigned char>* want, std::string* out) {
    const std::string clip = t.make_clip("silent.mp4", 1, 0);
    *out = t.base + "/out.nv12";
    *want = t.ffmpeg_nv12(clip);
    EXPECT_TRUE(set_entry_size(clip, 176, 144));
    Mp4Play_Options o{};
    o.file = "\\silent.mp4";
    o.out = out->c_str();
    o.flags = MP4_PLAY_ONE_PASS;
    const uint64_t t0 = t.board.clock().now_ns();
    EXPECT_EQ(t.play(o, s), -1);
    return (t.board.clock().now_ns() - t0) / sim::kNsPerMs;
}

INSTANTIATE_TEST_SUITE_P(Commands, Mp4PlaySilentPort, ::testing::Values("disable", "enable"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
