// The recording road on a booted board: camera-like NV12 frames (ffmpeg's
// testsrc2) in tiled pairs through the H.264 encoder filter (the
// firmware's encoder), sox PCM through the AAC encoder filter (the DSP's
// stand-in), both into the multiplexer. The MP4 it writes is judged by
// ffmpeg, ffprobe, mediainfo, AtomicParsley and the movie reader against
// what was fed, and played back on the same board through the playback
// graph (caching reader -> demultiplexer -> H.264 decoder filter ->
// colour converter -> renderer, and -> AAC decoder filter): its pictures
// equal the RGB565 conversion of ffmpeg's decode of the recording, its PCM
// ffmpeg's fixed-point decode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "filters/nv12.h"
#include "host_board_test.h"
#include "media_inputs.h"
#include "bytes_movie_source.h"
#include "moov_reader/movie.h"
#include "mp4_play.h"
#include "record_road.h"
#include "tool_run.h"

namespace {

constexpr uint32_t kW = 176, kH = 144, kFps = 15, kFrames = 30, kRate = 44100;
constexpr uint32_t kCameraBuffers = 4;
constexpr size_t kNv12 = size_t(kW) * kH * 3 / 2;

class RecordRoad : public rig::HostBoardTest {
protected:
    void SetUp() override {
        Boot("record_road", RECORD_ROAD_IMAGE,
             "quartz.dll;imaging.dll;codec_filters.dll;readahead_reader.dll;moov_reader.dll;pixel_format_filter.dll;"
             "moov_writer.dll;riff_writer.dll",
             true);
        // The board root has its Temp folder, as the one the build makes
        // (the AVI sink keeps each recording's index there).
        std::filesystem::create_directories(base + "/root/Temp");
    }
    // The camera's frames (ffmpeg's testsrc2) and sox's PCM, made once a test.
    void MakeMedia() {
        int st = -1;
        rig::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=15 -frames:v 30 -pix_fmt nv12 -f rawvideo " +
                     nv12,
                 &st);
        ASSERT_EQ(st, 0);
        rig::run("sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + pcm + " synth 2 sine 440", &st);
        ASSERT_EQ(st, 0);
    }
    // One recording through the road: into `file` (a board name), or with
    // `elementary` the encoders' own output into host files.
    void Record(const char* file, uint32_t video, const char* elementary, RecordRoad_Summary* rs) {
        auto record = entry<decltype(&RecordRoad_record)>("RecordRoad_record");
        ASSERT_NE(record, nullptr);
        RecordRoad_Options ro{};
        ro.nv12 = nv12.c_str();
        ro.width = kW, ro.height = kH, ro.fps = kFps, ro.frames = kFrames;
        ro.pcm = pcm.c_str();
        ro.rate = kRate, ro.channels = 2;
        ro.file = file;
        ro.video = video;
        ro.elementary = elementary;
        *rs = RecordRoad_Summary{};
        int32_t rc = -1;
        {
            sim::BoardThread t(board.clock(), "record", [&] { rc = record(&ro, rs); });
            t.join();
        }
        ASSERT_EQ(rc, 0) << "failed at " << (rs->pFailedStep ? rs->pFailedStep : "-") << " hr 0x" << std::hex << rs->hr
                         << std::dec << " after " << rs->nFramesFed << " frames, " << rs->nPcmBuffersFed
                         << " PCM buffers, " << rs->nCompletes << " completions\n" << consoles();
        EXPECT_EQ(rs->nFramesFed, kFrames);
        EXPECT_EQ(rs->nCameraBuffers, kCameraBuffers);
        EXPECT_EQ(rs->nCompletes, 2u);
    }
    std::string nv12, pcm;
};

// The PSNR of two NV12 pictures over all their bytes (99 dB when equal).
double Psnr(const unsigned char* a, const unsigned char* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// Each decoded picture's PSNR against the source frame of its place.
std::vector<double> PsnrAgainst(const std::vector<unsigned char>& decoded, const std::vector<unsigned char>& source) {
    std::vector<double> v;
    for (size_t k = 0; (k + 1) * kNv12 <= decoded.size() && (k + 1) * kNv12 <= source.size(); ++k)
        v.push_back(Psnr(decoded.data() + k * kNv12, source.data() + k * kNv12, kNv12));
    return v;
}

double num(std::map<std::string, std::string>& row, const char* key) { return std::atof(row[key].c_str()); }

TEST_F(RecordRoad, CameraFramesAndPcmRecordAnMp4ThatTheJudgesAndThePlaybackGraphRead) {
    nv12 = base + "/camera.nv12", pcm = base + "/in.raw";
    const std::string file = base + "/root/rec.mp4";
    int st = -1;
    ASSERT_NO_FATAL_FAILURE(MakeMedia());

    // ---- the recording -----------------------------------------------------------------
    RecordRoad_Summary rs{};
    ASSERT_NO_FATAL_FAILURE(Record("\\rec.mp4", RECORD_ROAD_H264, nullptr, &rs));
    int32_t rc = -1;

    // ---- the judges ----------------------------------------------------------------------
    EXPECT_EQ(rig::run("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
    const std::string info = rig::run("mediainfo " + file);
    for (const char* word : {"AVC", "AAC", "176 pixels", "144 pixels"})
        EXPECT_NE(info.find(word), std::string::npos) << word << "\n" << info;
    const std::string tree = rig::run("AtomicParsley " + file + " -T 2>&1");
    for (const char* atom : {"Atom ftyp", "Atom mdat", "Atom moov", "Atom mvhd", "Atom trak", "Atom avc1", "Atom avcC",
                             "Atom mp4a", "Atom esds", "Atom stss"})
        EXPECT_NE(tree.find(atom), std::string::npos) << atom << "\n" << tree;
    // Every frame the camera gave, each with the time it was fed: a
    // fifteenth of a second apart and long, the first a key frame.
    auto video = media::Packets(file, "v:0");
    ASSERT_EQ(video.size(), kFrames);
    EXPECT_NE(video[0]["flags"].find('K'), std::string::npos);
    for (size_t k = 0; k < video.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_NEAR(num(video[k], "pts_time") - num(video[0], "pts_time"), double(k) / kFps, 1e-3);
        EXPECT_NEAR(num(video[k], "duration_time"), 1.0 / kFps, 1e-3);
    }
    // Every access unit of the PCM, as many as ffmpeg's own AAC encoder
    // makes of it, each 1024 samples long.
    rig::run("ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i " + pcm + " -c:a aac -f adts " + base + "/ref.aac", &st);
    ASSERT_EQ(st, 0);
    auto audio = media::Packets(file, "a:0");
    EXPECT_EQ(audio.size(), media::AdtsUnits(base + "/ref.aac").size());
    for (size_t k = 0; k < audio.size(); ++k)
        EXPECT_NEAR(num(audio[k], "duration_time"), 1024.0 / kRate, 1e-6) << "unit " << k;
    // The movie reader reads every sample back where ffprobe finds it.
    rig::BytesMovieSource bytes;
    bytes.bytes = rig::slurp(file);
    CMovie movie(&bytes);
    ASSERT_EQ(movie.Open(), S_OK);
    ASSERT_EQ(movie.Tracks().size(), 2u);
    for (size_t t = 0; t < 2; ++t) {
        auto& packets = t == 0 ? video : audio;
        CMovieTrack* track = movie.Tracks()[t];
        ASSERT_EQ(track->GetSampleCount(), packets.size()) << "track " << t;
        std::vector<BYTE> buf(track->LargestSample() + 16);
        for (uint32_t i = 0; i < track->GetSampleCount(); ++i) {
            DWORD read = 0;
            ASSERT_EQ(track->ReadSample(i, buf.data(), DWORD(buf.size()), &read), S_OK) << t << ":" << i;
            EXPECT_EQ(read, DWORD(std::atol(packets[i]["size"].c_str()))) << t << ":" << i;
            LONGLONG start = 0, duration = 0;
            ASSERT_EQ(track->GetSampleTime(i, &start, &duration), S_OK);
            EXPECT_NEAR(start / 1e7, num(packets[i], "pts_time") - num(packets[0], "pts_time"), 1e-3) << t << ":" << i;
        }
    }

    // ---- the playback ----------------------------------------------------------------------
    const std::string ref = base + "/ref.nv12", out = base + "/out.rgb", pcmOut = base + "/out.pcm";
    rig::run("ffmpeg -v error -y -i " + file + " -map 0:v -f rawvideo -pix_fmt nv12 " + ref, &st);
    ASSERT_EQ(st, 0);
    const std::vector<unsigned char> decoded = rig::slurp(ref);
    const size_t nv12Frame = kW * kH * 3 / 2, frame = kW * kH * 2;
    const unsigned pictures = unsigned(decoded.size() / nv12Frame);
    ASSERT_EQ(pictures, kFrames);
    std::vector<unsigned char> want(pictures * frame);
    for (unsigned k = 0; k < pictures; ++k)
        Nv12ToRgb565(decoded.data() + k * nv12Frame, kW, kH, reinterpret_cast<uint16_t*>(want.data() + k * frame));
    const std::string pcmRef = rig::run("ffmpeg -v error -c:a aac_fixed -i " + file + " -map 0:a -f s16le -");
    ASSERT_EQ(pcmRef.size(), audio.size() * 1024 * 4);
    auto play = entry<decltype(&Mp4Play_run)>("Mp4Play_run");
    ASSERT_NE(play, nullptr);
    Mp4Play_Options po{};
    po.file = "\\rec.mp4";
    po.out = out.c_str();
    po.pcmOut = pcmOut.c_str();
    po.flags = MP4_PLAY_COLOUR_CONVERTER | MP4_PLAY_AUDIO_DECODER | MP4_PLAY_ONE_PASS | MP4_PLAY_QUIET;
    Mp4Play_Summary ps{};
    {
        sim::BoardThread t(board.clock(), "play", [&] { rc = play(&po, &ps); });
        t.join();
    }
    EXPECT_EQ(rc, 0) << "failed at " << (ps.pFailedStep ? ps.pFailedStep : "-") << " hr 0x" << std::hex << ps.hr
                     << "\n" << consoles();
    EXPECT_EQ(ps.nOutputPins, 2u);
    EXPECT_EQ(ps.nWidth, kW);
    EXPECT_EQ(ps.nHeight, kH);
    EXPECT_EQ(ps.nPictures, pictures);
    const std::vector<unsigned char> got = rig::slurp(out);
    ASSERT_EQ(got.size(), want.size());
    for (unsigned k = 0; k < pictures; ++k)
        EXPECT_TRUE(std::equal(got.begin() + long(k * frame), got.begin() + long((k + 1) * frame),
                               want.begin() + long(k * frame)))
            << "picture " << k << " differs from ffmpeg's decode";
    // Every audio frame of the recording, as ffmpeg's fixed-point decoder gives it.
    EXPECT_EQ(ps.nAudioBytes / (1024 * 4), audio.size());
    const std::vector<unsigned char> pcmGot = rig::slurp(pcmOut);
    EXPECT_TRUE(pcmGot.size() == pcmRef.size() && std::equal(pcmRef.begin(), pcmRef.end(), pcmGot.begin()));
    EXPECT_FALSE(sim::test::any_halted(board)) << consoles();
}

// Every frame the camera gives after Run is in the file, in order and at
// its time, and each recorded picture is as close to its source frame as
// the encoder's own output (decoded without any writer) gets; the file's
// sound decodes to the PCM of the encoder's own access units. For the
// multiplexer (MP4 and 3GP names) and for the AVI sink.
TEST_F(RecordRoad, EveryCameraFrameIsRecordedAndMatchesItsSourceAsTheEncodersOwnOutputDoes) {
    nv12 = base + "/camera.nv12", pcm = base + "/in.raw";
    ASSERT_NO_FATAL_FAILURE(MakeMedia());
    const std::vector<unsigned char> source = rig::slurp(nv12);
    ASSERT_EQ(source.size(), kFrames * kNv12);
    struct Case {
        const char* name;       // in the board root
        uint32_t video;
        const char* raw;        // ffmpeg's name of the elementary video format
        const char* codec;      // ffprobe's codec name
    } cases[] = {
        {"rec.mp4", RECORD_ROAD_H264, "h264", "h264"},
        {"rec.3gp", RECORD_ROAD_MPEG4, "m4v", "mpeg4"},
        {"rec.avi", RECORD_ROAD_MPEG4, "m4v", "mpeg4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = base + "/root/" + c.name, own = base + "/own_" + c.name;
        RecordRoad_Summary rs{};
        ASSERT_NO_FATAL_FAILURE(Record(("\\" + std::string(c.name)).c_str(), c.video, nullptr, &rs));
        ASSERT_NO_FATAL_FAILURE(Record(nullptr, c.video, own.c_str(), &rs));

        // Independent tools read all of it without a word.
        EXPECT_EQ(rig::run("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
        const std::string info = rig::run("mediainfo '--Output=Audio;%Format%/%Channel(s)%' " + file);
        EXPECT_EQ(info.substr(0, info.find_last_not_of("\r\n") + 1), "AAC/2") << info;
        EXPECT_NE(rig::run("ffprobe -v error -select_streams v:0 -show_streams " + file).find(
                      std::string("codec_name=") + c.codec),
                  std::string::npos);

        // Every frame, each within one frame period of its camera time.
        auto video = media::Packets(file, "v:0");
        ASSERT_EQ(video.size(), kFrames);
        std::vector<double> pts;
        for (auto& row : video) pts.push_back(num(row, "pts_time"));
        std::sort(pts.begin(), pts.end());
        for (size_t k = 0; k < pts.size(); ++k) EXPECT_NEAR(pts[k], double(k) / kFps, 1.0 / kFps) << "frame " << k;

        // The pictures against the camera's frames, beside the encoder's own output.
        int st = -1;
        rig::run("ffmpeg -v error -y -i " + file + " -map 0:v -f rawvideo -pix_fmt nv12 " + base + "/file.nv12", &st);
        ASSERT_EQ(st, 0);
        rig::run(std::string("ffmpeg -v error -y -f ") + c.raw + " -i " + own + ".video -f rawvideo -pix_fmt nv12 " +
                     base + "/own.nv12",
                 &st);
        ASSERT_EQ(st, 0);
        const std::vector<double> recorded = PsnrAgainst(rig::slurp(base + "/file.nv12"), source),
                                  encoder = PsnrAgainst(rig::slurp(base + "/own.nv12"), source);
        ASSERT_EQ(recorded.size(), kFrames);
        ASSERT_EQ(encoder.size(), kFrames);
        const double figure = *std::min_element(encoder.begin(), encoder.end());
        std::printf("%s: %zu of %u frames, PSNR against the camera from %.2f dB (the encoder's own output from %.2f dB)\n",
                    c.name, recorded.size(), unsigned(kFrames), *std::min_element(recorded.begin(), recorded.end()),
                    figure);
        EXPECT_GT(figure, 20.0) << "the encoder's own output is far from its source";
        for (size_t k = 0; k < kFrames; ++k)
            EXPECT_GE(recorded[k] + 1e-9, figure) << "picture " << k << ": " << recorded[k] << " dB, the encoder's "
                                                  << figure << " dB";

        // The sound: ffmpeg's fixed-point decode of the file (its edit
        // list honoured) equals that of the encoder's own access units.
        const std::string heard = rig::run("ffmpeg -v error -c:a aac_fixed -i " + file + " -map 0:a -f s16le -"),
                          fed = rig::run("ffmpeg -v error -c:a aac_fixed -f aac -i " + own + ".aac -f s16le -");
        ASSERT_FALSE(fed.empty());
        // At least the two seconds of PCM that were fed.
        EXPECT_GE(fed.size(), size_t(kRate) * 4 * 2);
        EXPECT_EQ(heard.size(), fed.size());
        EXPECT_TRUE(heard == fed) << "the recorded sound differs from the encoder's own";
    }
    EXPECT_FALSE(sim::test::any_halted(board)) << consoles();
}

}  // namespace
