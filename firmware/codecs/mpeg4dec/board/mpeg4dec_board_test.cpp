// The MPEG-4/H.263/Sorenson Spark decoder on the full board
// (decoder_board_run.h): MPEG-4 simple profile with and without B pictures,
// H.263 CIF and Sorenson Spark streams made at test time with ffmpeg, each
// cut into pictures and taken through a video component's whole life in
// the firmware test module; the digests equal ffmpeg's in its order and
// MFI_GETSTATUS reports the stream's frame rate and sample aspect ratio.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "decoder_board_run.h"
#include "mpeg4_units.h"

using namespace h264board;

namespace {

struct Case {
    const char* stream;
    uint32_t codec;
    int width, height;
    int32_t frameRate, sarWidth, sarHeight;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.stream; }

class Mpeg4Board : public ::testing::TestWithParam<Case> {};

TEST_P(Mpeg4Board, HostStreamDecodesThroughTheFirmwareModule) {
    const Case& c = GetParam();
    const char* env = std::getenv("MPEG4_STREAMS");
    const std::string dir = env != nullptr ? env : MPEG4_STREAMS_DIR;
    const std::string name = c.stream;
    std::ifstream f(dir + "/" + name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const Units units = name.ends_with(".m4v")    ? split_mpeg4(bytes)
                        : name.ends_with(".h263") ? split_h263(bytes)
                                                  : split_flv(bytes);
    std::vector<std::string> md5;
    std::ifstream m(dir + "/" + name + ".md5");
    for (std::string line; std::getline(m, line);)
        if (!line.empty() && line[0] != '#') md5.push_back(line.substr(line.rfind(' ') + 1));
    ASSERT_FALSE(units.empty()) << "no stream " << name << " (MPEG4_STREAMS)";
    // One full load: both sequencers' stub and program of image set 0.
    BoardCase b{c.codec, sim::mvxhd::kCodecMpeg4Dec, 4, c.width, c.height, 8, c.width, c.height};
    b.frameRate = c.frameRate;
    b.sarWidth = c.sarWidth;
    b.sarHeight = c.sarHeight;
    decode_on_board(b, units, md5);
}

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg4Board,
                         ::testing::Values(Case{"sp.m4v", kCodecMpeg4, 320, 240, 25000, 12, 11},
                                           Case{"bf.m4v", kCodecMpeg4, 320, 240, 30000, 1, 1},
                                           Case{"cif.h263", kCodecMpeg4, 352, 288, 29970, 1, 1},
                                           Case{"spark.flv", kCodecSorenson, 320, 240, 15000, 1, 1}),
                         [](const auto& info) {
                             std::string n = info.param.stream;
                             return n.substr(0, n.find('.'));
                         });

}  // namespace
