// A decoder and an H.264 encoder at once on one board: the decode and
// encode programs, in one host image, run from two host threads. Both must
// finish their streams with correct output (the decoder's pictures equal to
// ffmpeg's decode, the encoder's 30 frames each with its output), their
// runs must overlap in board time (so the accelerator served both in turn),
// and no accelerator wait may run into the resource manager's time-out.
// Then the MPEG-4 and H.263 streams the MPEG-4/H.263 encoder writes play
// through the decoder, one file per picture, to ffmpeg's own pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

#include "OMX_Core.h"
#include "OMX_Video.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "omx_video_decode.h"
#include "omx_video_encode.h"

namespace {

std::vector<uint8_t> bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The board with the shared image booted, the two programs' entries found.
struct SharedBoard {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    decltype(&OmxVideoDecode_run) decode = nullptr;
    decltype(&OmxVideoEncode_run) encode = nullptr;
    bool boot() {
        board.set_option("app.autostart", "0");
        board.set_option("trace.level", "1");
        board.set_option("trace.group", "0x1A");
        return sim::test::load_images(board, {VIDEO_SHARED_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}) &&
               sim::test::find(VIDEO_SHARED_IMAGE, "OmxVideoDecode_run", decode) &&
               sim::test::find(VIDEO_SHARED_IMAGE, "OmxVideoEncode_run", encode) && sim::test::start_images(board) &&
               sim::test::wait_attached(VIDEO_SHARED_IMAGE) == 0;
    }
    ~SharedBoard() { board.stop_images(); }
};

double luma_psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

TEST(VideoSharedBoard, DecoderAndH264EncoderFromTwoHostThreadsBothFinish) {
    SharedBoard b;
    ASSERT_TRUE(b.boot()) << sim::test::consoles(b.board);
    sim::Board& board = b.board;
    const std::string streams = VIDEO_DECODE_STREAMS_DIR, media = VIDEO_ENCODE_MEDIA_DIR;
    const std::string stream = streams + "/s320.h264", pictures = streams + "/out_shared.nv12";
    const std::string frames = media + "/in.nv12", coded = media + "/out_shared.h264";
    OmxVideoDecode_Config dc{stream.c_str(), pictures.c_str(), nullptr, 0, 0, OMXVD_MODE_EMPTY_EOS, 0, 0, nullptr, nullptr};
    OmxVideoEncode_Config ec{};
    ec.pInput = frames.c_str(); ec.pOutput = coded.c_str(); ec.nFrames = 30;
    ec.nMode = OMXVE_MODE_ONE_STREAM;
    OmxVideoDecode_Summary ds{};
    OmxVideoEncode_Summary es{};
    int32_t dr = -1, er = -1;
    {
        sim::BoardThread dt(board.clock(), "shared_decode", [&] { dr = b.decode(7, &dc, &ds); });
        sim::BoardThread et(board.clock(), "shared_encode", [&] { er = b.encode(8, &ec, &es); });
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
}

TEST(VideoSharedBoard, TheMpeg4EncodersStreamsPlayThroughTheDecoder) {
    SharedBoard b;
    ASSERT_TRUE(b.boot()) << sim::test::consoles(b.board);
    struct Kind {
        const char* name;
        uint32_t eCoding;
        const char* format;
        const char* role;
    };
    for (const Kind& k : {Kind{"mpeg4", OMX_VIDEO_CodingMPEG4, "m4v", "video_decoder.mpeg4"},
                          Kind{"h263", OMX_VIDEO_CodingH263, "h263", "video_decoder.h263"}}) {
        SCOPED_TRACE(k.name);
        const std::string media = VIDEO_ENCODE_MEDIA_DIR, in = media + "/in30.nv12";
        const std::string stream = media + "/own_" + k.name + ".bits", log = stream + ".log";
        OmxVideoEncode_Config ec{};
        ec.pInput = in.c_str(); ec.pOutput = stream.c_str(); ec.pLog = log.c_str(); ec.nFrames = 30;
        ec.nMode = OMXVE_MODE_ONE_STREAM;
        ec.nFps = 30;
        ec.nBitrate = 384000;
        ec.pComponent = "OMX.VK.CORVAN1.VIDEO.MPEG4E";
        ec.eCompression = k.eCoding;
        OmxVideoEncode_Summary es{};
        ASSERT_EQ(b.encode(7, &ec, &es), 0) << (es.pFailedStep ? es.pFailedStep : "-");
        // One file per picture, the headers of the configuration output with
        // the first one.
        const std::vector<uint8_t> all = bytes(stream);
        const std::string dir = stream + ".pictures";
        ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
        std::ifstream lf(log);
        std::string line;
        size_t at = 0, pictures = 0;
        std::vector<uint8_t> headers;
        while (std::getline(lf, line)) {
            std::istringstream ls(line);
            std::string kind, flags;
            long long ts = 0, off = 0, len = 0;
            ls >> kind >> ts >> off >> len >> flags;
            if (kind != "fill" || len <= 0) continue;
            std::vector<uint8_t> piece(all.begin() + long(at), all.begin() + long(at + size_t(len)));
            at += size_t(len);
            if (std::stoul(flags, nullptr, 0) & OMX_BUFFERFLAG_CODECCONFIG) {
                headers = piece;
                continue;
            }
            piece.insert(piece.begin(), headers.begin(), headers.end());
            headers.clear();
            std::ofstream(dir + "/" + std::to_string(++pictures) + ".bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(piece.data()), long(piece.size()));
        }
        ASSERT_EQ(pictures, 30u);
        const std::string ref = stream + ".ref.nv12";
        ASSERT_EQ(std::system(("ffmpeg -v error -y -f " + std::string(k.format) + " -i " + stream +
                               " -f rawvideo -pix_fmt nv12 " + ref).c_str()),
                  0);
        const std::string pattern = dir + "/%d.bin", out = stream + ".decoded.nv12";
        OmxVideoDecode_Config dc{nullptr, out.c_str(), nullptr, 176, 144, OMXVD_MODE_EMPTY_EOS, 0, 0, k.role,
                                 pattern.c_str()};
        OmxVideoDecode_Summary ds{};
        ASSERT_EQ(b.decode(8, &dc, &ds), 0) << (ds.pFailedStep ? ds.pFailedStep : "-");
        EXPECT_EQ(ds.nPictures, 30u);
        EXPECT_EQ(ds.nErrors, 0u);
        const std::vector<uint8_t> got = bytes(out), want = bytes(ref);
        const size_t frame = 176 * 144 * 3 / 2;
        ASSERT_EQ(got.size(), want.size());
        for (size_t n = 0; (n + 1) * frame <= got.size(); ++n)
            EXPECT_GE(luma_psnr(got.data() + n * frame, want.data() + n * frame, 176 * 144), 48.0) << n;
    }
    EXPECT_FALSE(sim::test::any_halted(b.board));
}

}  // namespace
