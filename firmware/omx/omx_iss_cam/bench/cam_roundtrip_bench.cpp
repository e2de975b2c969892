// FillThisBuffer-to-FillBufferDone round trips per second through the
// camera component from a host thread (the memory-input video mode, each
// round trip one 640 x 480 CbYCrY input converted by the scripted node into
// the returned NV12 buffer), beside the sample component's end-to-end
// figure from its host program (buffers per second of wall time), measured
// in the same run, with the ratio. The two take turns, each turn on a board
// of its own; figures are medians with their range. Both figures are whole
// runs (handle, set-up, streaming, tear-down); the camera's streaming part
// alone is printed too.
//
// Usage: cam_roundtrip_bench [ROUND_TRIPS]   (per turn, default 60)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/bench_rounds.h"
#include "board/board.h"
#include "cam_board_client.h"
#include "cam_board_control.h"
#include "omx_sample_app.h"
#include "sample_board.h"

namespace {

using namespace cambrd;

struct CamTurn {
    double whole = 0, streaming = 0;   // seconds of wall time
};

bool camera_turn(unsigned n, const std::vector<uint8_t>& input, CamTurn* t) {
    sim::Board board;
    sim::ActiveScope me(board.clock(), "cam_roundtrip_bench");
    board.set_option("app.autostart", "0");
    board.set_option("appm3.modules", CAM_MEMIN_MODULE);
    std::string err;
    if (!board.load_image(sim::kProcMpu, IMAGE_PROCESS_IMAGE, &err) ||
        !board.load_image(sim::kProcSysM3, SYSM3_IMAGE, &err) ||
        !board.load_image(sim::kProcAppM3, MEDIACORE_IMAGE, &err)) {
        std::fprintf(stderr, "cam_roundtrip_bench: %s\n", err.c_str());
        return false;
    }
    decltype(&OmxImage_api) get = nullptr;
    if (!bench::find(IMAGE_PROCESS_IMAGE, "OmxImage_api", get)) return false;
    for (int p : {sim::kProcMpu, sim::kProcSysM3, sim::kProcAppM3})
        if (!board.start_image(p)) return false;
    int32_t (*attached)(uint32_t) = nullptr;
    if (!bench::find(IMAGE_PROCESS_IMAGE, "Link_waitAttached", attached) || attached(1000) != 0) return false;
    const OmxImage_Api* api = get();
    api->SetProcessId(7);
    if (api->Init() != OMX_ErrorNone) return false;
    bool ok = false;
    const auto t0 = std::chrono::steady_clock::now();
    {
        Camera cam(api, board.clock());
        if (cam.setup() && cam.idle() == OMX_ErrorNone &&
            cam.c->command(OMX_CommandStateSet, OMX_StateExecuting) == OMX_ErrorNone) {
            std::vector<Buffer*> in = cam.c->on_port(1), out = cam.c->on_port(2);
            const auto s0 = std::chrono::steady_clock::now();
            unsigned done = 0;
            for (; done < n; ++done) {
                Buffer& i = *in[done % in.size()];
                Buffer& o = *out[done % out.size()];
                if (!cam.c->until([&] { return !cam.c->at_component(i) && !cam.c->at_component(o); })) break;
                cam.c->take_emptied();
                if (cam.fill(o) != OMX_ErrorNone || cam.empty(i, input.data(), kInBytes, 0) != OMX_ErrorNone) break;
                if (!cam.c->until([&] { return cam.c->filled_waiting() >= 1; })) break;
                const std::deque<Done> f = cam.c->take_filled();
                if (f.size() != 1 || f[0].nFilledLen != kOutBytes) break;
            }
            t->streaming = std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
            ok = done == n && cam.c->command(OMX_CommandStateSet, OMX_StateIdle) == OMX_ErrorNone &&
                 cam.c->to_loaded() == OMX_ErrorNone;
        }
        ok = cam.c->release() == OMX_ErrorNone && ok;
    }
    t->whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    api->Deinit();
    board.stop_images();
    if (!ok) std::fprintf(stderr, "cam_roundtrip_bench: the camera's turn failed\n");
    return ok;
}

bool sample_turn(unsigned n, OmxSampleApp_Summary* s, double* wall) {
    sim::Board board;
    sim::ActiveScope me(board.clock(), "cam_roundtrip_bench");
    decltype(&OmxSampleApp_run) run = nullptr;
    if (!bench::boot_sample_board(board) || !bench::find(OMX_SAMPLE_APP_IMAGE, "OmxSampleApp_run", run)) return false;
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t rc = run(1, n, 0, s);
    *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) std::fprintf(stderr, "cam_roundtrip_bench: the sample program failed\n");
    return rc == 0;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned n = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 0)) : 60;
    if (n == 0) n = 60;
    // A grey ramp: the node's work does not depend on the picture.
    std::vector<uint8_t> input(kInBytes);
    for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 7);
    std::vector<double> streaming;
    std::vector<std::vector<double>> rates;
    const bool ok = sim::run_rounds(
        {[&]() -> double {
             CamTurn t;
             if (!camera_turn(n, input, &t)) return -1;
             streaming.push_back(double(n) / t.streaming);
             return double(n) / t.whole;
         },
         [&]() -> double {
             OmxSampleApp_Summary s{};
             double wall = 0;
             if (!sample_turn(n, &s, &wall)) return -1;
             return double(s.nBuffersIn) / wall;
         }},
        sim::kBenchRounds, &rates);
    if (!ok) return 1;
    streaming.erase(streaming.begin());   // the untimed warm-up turn
    std::printf("camera component, memory-input video mode, %u round trips per turn\n", n);
    std::printf("  FillThisBuffer-to-FillBufferDone round trips per second of wall time (whole run): ");
    sim::print_figure("%.1f", sim::round_figure(rates[0]));
    std::printf("\n  while streaming only: ");
    sim::print_figure("%.1f", sim::round_figure(streaming));
    std::printf("\nsample component from its host program, buffers per second of wall time (whole run): ");
    sim::print_figure("%.1f", sim::round_figure(rates[1]));
    std::printf("\nratio camera / sample: ");
    sim::print_figure("%.3f", sim::round_figure(sim::round_ratios(rates[0], rates[1])));
    std::printf("\n");
    return 0;
}
