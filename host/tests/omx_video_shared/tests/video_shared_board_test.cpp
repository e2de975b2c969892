// A decoder and an H.264 encoder at once on one board: the decode and
// encode programs, in one host image, run from two host threads. Both must
// finish their streams with correct output (the decoder's pictures equal to
// ffmpeg's decode, the encoder's 30 frames each with its output), their
// runs must overlap in board time (so the accelerator served both in turn),
// and no accelerator wait may run into the resource manager's time-out.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "OMX_Core.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "omx_video_decode.h"
#include "omx_video_encode.h"

namespace {

std::vector<uint8_t> bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(VideoSharedBoard, DecoderAndH264EncoderFromTwoHostThreadsBothFinish) {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    board.set_option("app.autostart", "0");
    board.set_option("trace.level", "1");
    board.set_option("trace.group", "0x1A");
    ASSERT_TRUE(sim::test::load_images(board, {VIDEO_SHARED_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
    decltype(&OmxVideoDecode_run) decode = nullptr;
    decltype(&OmxVideoEncode_run) encode = nullptr;
    ASSERT_TRUE(sim::test::find(VIDEO_SHARED_IMAGE, "OmxVideoDecode_run", decode));
    ASSERT_TRUE(sim::test::find(VIDEO_SHARED_IMAGE, "OmxVideoEncode_run", encode));
    ASSERT_TRUE(sim::test::start_images(board));
    ASSERT_EQ(sim::test::wait_attached(VIDEO_SHARED_IMAGE), 0) << sim::test::consoles(board);

    const std::string streams = VIDEO_DECODE_STREAMS_DIR, media = VIDEO_ENCODE_MEDIA_DIR;
    const std::string stream = streams + "/s320.h264", pictures = streams + "/out_shared.nv12";
    const std::string frames = media + "/in.nv12", coded = media + "/out_shared.h264";
    OmxVideoDecode_Config dc{stream.c_str(), pictures.c_str(), nullptr, 0, 0, OMXVD_MODE_EMPTY_EOS, 0, 0};
    OmxVideoEncode_Config ec{frames.c_str(), coded.c_str(), nullptr, 30, OMXVE_MODE_ONE_STREAM, 0, 0};
    OmxVideoDecode_Summary ds{};
    OmxVideoEncode_Summary es{};
    int32_t dr = -1, er = -1;
    {
        sim::BoardThread dt(board.clock(), "shared_decode", [&] { dr = decode(7, &dc, &ds); });
        sim::BoardThread et(board.clock(), "shared_encode", [&] { er = encode(8, &ec, &es); });
    }
    const std::string con = sim::test::consoles(board);
    ASSERT_EQ(dr, 0) << (ds.pFailedStep ? ds.pFailedStep : "-") << "\n" << con;
    ASSERT_EQ(er, 0) << (es.pFailedStep ? es.pFailedStep : "-") << "\n" << con;
    // The decoder: every picture equal to ffmpeg's.
    EXPECT_EQ(ds.nErrors, 0u);
    EXPECT_EQ(ds.nPictures, 24u);
    EXPECT_EQ(bytes(pictures), bytes(streams + "/s320.nv12"));
    // The encoder: every frame back, one output each, the end of the stream.
    EXPECT_EQ(es.nErrors, 0u);
    EXPECT_EQ(es.nFrames, 30u);
    EXPECT_EQ(es.nInputsBack, 31u);
    EXPECT_EQ(es.nBufferFlags, 1u);
    EXPECT_EQ(es.nEosOutputs, 1u);
    EXPECT_GT(es.nBytes, 0u);
    // At the same time, not one after the other.
    EXPECT_LT(ds.nFirstEmptyNs, es.nEosFillNs);
    EXPECT_LT(es.nFirstEmptyNs, ds.nEosFillNs);
    EXPECT_EQ(con.find("Time Out"), std::string::npos) << con;
    EXPECT_FALSE(sim::test::any_halted(board)) << con;
    board.stop_images();
}

}  // namespace
