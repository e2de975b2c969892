// The H.264 decoder on the full board (decoder_board_run.h): streams made
// at test time with ffmpeg and libx264, each through a video component's
// whole life in the firmware test module.
#include "decoder_board_run.h"
#include "h264_streams.h"

using namespace h264board;

namespace {

struct Case {
    const char* stream;
    int width, height;   // the creation maxima
    uint32_t buffers;
    int outWidth, outHeight;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.stream; }

class H264Board : public ::testing::TestWithParam<Case> {};

TEST_P(H264Board, HostStreamDecodesThroughTheFirmwareModule) {
    const Case& c = GetParam();
    Stream s = load_stream(c.stream);
    ASSERT_FALSE(s.aus.empty()) << "no stream " << c.stream << " (H264_STREAMS)";
    decode_on_board({kCodecH264, sim::mvxhd::kCodecH264Dec, 2, c.width, c.height, c.buffers, c.outWidth, c.outHeight},
                    s.aus, s.md5);
}

INSTANTIATE_TEST_SUITE_P(Streams, H264Board,
                         ::testing::Values(Case{"main", 320, 240, 24, 320, 232}, Case{"high", 1280, 720, 8, 1280, 720},
                                           Case{"slices", 320, 240, 12, 320, 240}),
                         [](const auto& info) { return std::string(info.param.stream); });

}  // namespace
