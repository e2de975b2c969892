// Not a test: the same pictures (ffmpeg's testsrc, made at start) encoded
// through the engine, the encoder's M3 half and the accelerator's model, and
// directly with libx264 in the same settings, in this one process under the
// same emulator. Prints both frame rates and their ratio: each side once
// untimed, then five timed rounds in turn; medians with their ranges.
//   h264enc_bench [WIDTH HEIGHT FRAMES]   (default 320 240 60)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/bench_rounds.h"
#include "baseimage_frwkconfig.h"
#include "fw_test.h"
#include "h264enc.h"
#include "h264enc_x264.h"
#include "iresman_tiledmemory.h"
#include "mvxhd/mvxhd.h"
#include "plain_tiled_memory.h"
#include "vkmm_osal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns n NV12 pictures back to back, or fewer bytes when something goes wrong: a failing ffmpeg
// gives an empty vector, a short file a shortened one. The caller therefore has to compare the
// size with what it asked for. The process id in the file name keeps two benchmarks running at
// once apart.
std::vector<uint8_t> make_input(int w, int h, int n) {
    std::string path = "/tmp/corvan_h264enc_bench_" + std::to_string(getpid()) + ".nv12";
    // ffmpeg runs without this process's LD_LIBRARY_PATH, so it loads its own libraries rather
    // than those chosen for the benchmark.
    std::string cmd = "env -u LD_LIBRARY_PATH ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
                      std::to_string(h) + ":rate=30 -frames:v " + std::to_string(n) + " -pix_fmt nv12 -f rawvideo " + path;
    if (std::system(cmd.c_str()) != 0) return {};
    std::vector<uint8_t> b(size_t(w) * h * 3 / 2 * n);
    FILE* f = fopen(path.c_str(), "rb");
    if (f) {
        // Shrinking to the count read makes a truncated file visible as a wrong size instead of
        // leaving zeroed pictures at the end.
        b.resize(fread(b.data(), 1, b.size(), f));
        fclose(f);
    }
    unlink(path.c_str());
    return b;
}

} // namespace

int main(int argc, char** argv) {
    // The three arguments count only together; with one or two given, all the defaults stay.
    int W = argc > 3 ? std::atoi(argv[1]) : 320, H = argc > 3 ? std::atoi(argv[2]) : 240;
    int N = argc > 3 ? std::atoi(argv[3]) : 60;
    std::vector<uint8_t> in = make_input(W, H, N);
    // NV12 is a full luma plane and a half-size chroma plane: 320x240 gives 76800 + 38400 = 115200
    // bytes, and 60 pictures 6912000.
    size_t frame = size_t(W) * H * 3 / 2;
    if (in.size() != frame * size_t(N)) {
        std::fprintf(stderr, "h264enc_bench: no input (ffmpeg)\n");
        return 1;
    }
    // Directly with libx264: pictures per second of one encode of the N
    // pictures (a new encoder each time).
    size_t directBytes = 0;
    // Opening and closing the encoder lie outside the timed span, as creation and deletion do on
    // the engine side. The byte count restarts here, so the figure printed is that of the last
    // round, not a sum.
    auto direct = [&]() -> double {
        using namespace sim::mvxhd;
        directBytes = 0;
        // The settings have to stay in step with the engine side's parameter records below, or the
        // ratio would compare different work.
        void* enc = x264_open(X264Settings{W, H, 30000, 1000, 2000000, 40, 100});
        if (!enc) return -1;
        auto t0 = Clock::now();
        for (int k = 0; k < N; k++) {
            // The libx264 picture records are handled as raw aligned bytes, filled by memcpy at
            // known offsets after picture_init has set the defaults; writing the fields earlier
            // would lose them.
            alignas(8) uint8_t pic[kPictureSize] = {}, out[kPictureSize] = {};
            x264().picture_init(pic);
            int32_t type = k == 0 ? kTypeIdr : kTypeP;
            int64_t pts = k;
            std::memcpy(pic + kPictureType, &type, 4);
            std::memcpy(pic + kPicturePts, &pts, 8);
            uint8_t* y = in.data() + frame * size_t(k);
            // Both planes have a pitch of W, and chroma starts W * H bytes after luma.
            X264Image img{kCspNv12, 2, {W, W, 0, 0}, {y, y + W * H, nullptr, nullptr}};
            std::memcpy(pic + kPictureImage, &img, sizeof img);
            X264Nal* nal = nullptr;
            int n = 0;
            x264().encoder_encode(enc, &nal, &n, pic, out);
            for (int j = 0; j < n; j++) directBytes += size_t(nal[j].payloadSize);
        }
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        x264().encoder_close(enc);
        return secs > 0 ? N / secs : 0;
    };
    // Through engine, encoder and model: a new encoder instance each time,
    // on one board; each side once untimed, then five rounds in turn.
    size_t boardBytes = 0;
    // Unlike the byte counts this is never reset, so it gathers failures over the untimed round as
    // well as the timed ones.
    int failed = 0;
    sim::Compared r;
    bool measured = false;
    {
        // The results live outside this block, so they can still be printed once the board is
        // gone.
        fwtest::Board b;
        b.translate();
        b.board().mvxhd()->set_picture_cost_ns(0);
        bool ran = b.run([&] {
            framework_up();   // the reference pictures as plain memory: no host tiled-memory server
            Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
            // All pictures are copied once into firmware memory before any round, which keeps the
            // copy out of the timings.
            auto pics = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(in.size()), 1, 128, 0, nullptr));
            std::memcpy(pics, in.data(), in.size());
            // One round: create, set parameters, ask for the buffer size, allocate, encode N
            // pictures, release. Only the encoding loop is timed.
            auto engine = [&]() -> double {
                IH264ENC_Params p{};
                // The size field of 84 selects the base creation record, so the extended bytes are
                // not in use; likewise 88, 568 and 352 below for the dynamic, status and output
                // records. Height comes before width here.
                p.base = VIDENC2_CreateParams{84, 0, 2, H, W, 1, 1, -1, 0, 9, 0, 1, 100, 40, 3, 3, 1, 1, {-1, -1, -1}};
                VIDENC2_Handle h = VIDENC2_create(e, "mvxhd_h264enc", &p.base);
                if (h == nullptr) return -1;
                IH264ENC_DynamicParams d{};
                d.base = VIDENC2_DynParams{88, H, W, 30000, 30000, 2000000, 0, 0, W, -1, 1, 2, 1, 1, 0,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
                IH264ENC_Status st{};
                st.base.size = 568;
                VIDENC2_control(h, MFI_SETPARAMS, &d.base, &st.base);
                // Asked after the parameters are set, into the same status record; the output
                // buffer is sized from this second answer.
                VIDENC2_control(h, MFI_GETBUFINFO, &d.base, &st.base);
                int32_t outSize = st.base.minOutBufSize[0].bytes;
                auto* out = static_cast<int8_t*>(VKMM_OSAL_Malloc(uint32_t(outSize), 1, 128, 0, nullptr));
                boardBytes = 0;
                auto t0 = Clock::now();
                for (int k = 0; k < N; k++) {
                    VIDENC2_FrameBufDesc ib{};
                    ib.numPlanes = 2;
                    ib.dataLayout = 1;
                    uint8_t* y = pics + frame * size_t(k);
                    ib.planeDesc[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(y), 0, 0, {}, 1};
                    ib.planeDesc[0].bufSize.bytes = W * H;
                    ib.planeDesc[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(y + W * H), 0, 0, {}, 1};
                    ib.planeDesc[1].bufSize.bytes = W * H / 2;
                    ib.imagePitch[0] = ib.imagePitch[1] = W;
                    ib.activeFrameRegion = MFI_Rect{0, 0, W, H};
                    ib.chromaFormat = 9;
                    ib.topFieldFirstFlag = 1;
                    VIDENC2_StreamBufDesc ob{};
                    ob.numBufs = 1;
                    // Every picture is written to the same block, over the one before; only the
                    // byte count is kept.
                    ob.descs[0] = MFI_SingleBufDesc{out, 0, 0, {}, 0};
                    ob.descs[0].bufSize.bytes = outSize;
                    // Input ids run from 1 to N, so no picture carries id 0.
                    VIDENC2_FrameInArgs ia{12, k + 1, 0};
                    IH264ENC_OutArgs oa{};
                    oa.base.size = 352;
                    // A failed picture is counted and the loop goes on, so the rate still divides
                    // N by the time taken.
                    if (VIDENC2_process(h, &ib, &ob, &ia, &oa.base) != MFI_EOK) failed++;
                    boardBytes += size_t(oa.base.bytesProduced);
                }
                double secs = std::chrono::duration<double>(Clock::now() - t0).count();
                VKMM_OSAL_Free(out);
                VIDENC2_delete(h);
                return secs > 0 ? N / secs : 0;
            };
            // The order fixes the indices used in printing: side 0 is the engine, side 1 libx264,
            // and ratio(0, 1) the first over the second.
            measured = sim::compare_rounds({engine, direct}, &r);
            VKMM_OSAL_Free(pics);
            Engine_close(e);
        });
        if (!ran || !measured) {
            std::fprintf(stderr, "h264enc_bench: the board stopped: %s\n", b.status().reason.c_str());
            return 1;
        }
    }
    std::printf("h264enc_bench: %d pictures of %dx%d (I then P), wall time under the emulator; medians of %d rounds "
                "in turn after an untimed round\n",
                N, W, H, sim::kBenchRounds);
    std::printf("  engine + encoder + model : %s pictures/s  (%zu bytes, %d failed)\n",
                sim::figure_text("%.1f", r.side[0]).c_str(), boardBytes, failed);
    std::printf("  libx264 directly         : %s pictures/s  (%zu bytes)\n", sim::figure_text("%.1f", r.side[1]).c_str(),
                directBytes);
    std::printf("  ratio (model / direct)   : %s\n", sim::figure_text("%.2f", r.ratio(0, 1)).c_str());
    // One failed picture is enough for a non-zero exit status, though the figures are printed all
    // the same.
    return failed == 0 ? 0 : 1;
}
