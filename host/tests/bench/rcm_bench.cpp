// Remote-command round trips host -> AppM3 -> host: a host client execs a
// firmware function of "RSrv_Corvan1" (the remote-call module's server) and
// waits for its reply, with 1 and with 8 host threads calling at once.
// Measured in the same run beside a plain two-thread ping-pong, with the
// ratios, and beside the raw message round trip through the link (on a
// board of its own: the host link image, SysM3 and AppM3's echo image).
//
// Each side runs once untimed first, then the sides take turns; figures are
// medians of the timed turns with their range.
//
// Usage: rcm_bench [EXECS]   (per caller count and turn; default 2000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "board/bench_rounds.h"
#include "link_host.h"
#include "link_msgq.h"
#include "link_rates.h"
#include "link_rcm.h"
#include "omx_rpc_msg.h"
#include "sample_board.h"

namespace {

struct Api {
    decltype(&Link_waitAttached) waitAttached;
    decltype(&LinkMsgQ_open) open;
    decltype(&LinkRcm_clientCreate) create;
    decltype(&LinkRcm_clientDelete) destroy;
    decltype(&LinkRcm_getSymbolIndex) symbol;
    decltype(&LinkRcm_alloc) alloc;
    decltype(&LinkRcm_free) free;
    decltype(&LinkRcm_exec) exec;
};

// Execs per second of wall time with `callers` host threads making `total`
// execs in all; 0 when one failed.
double exec_rate(sim::Board& board, const Api& api, int callers, int total) {
    int failed = 0;
    auto caller = [&](int n) {
        RcmClient_Handle c = nullptr;
        uint32_t fxn = 0;

        if (api.create("RSrv_Corvan1", 1, &c) < 0 || api.symbol(c, "getFxnIndexFromRemote_skel", &fxn) < 0) {
            ++failed;
            return;
        }
        for (int i = 0; i < n; ++i) {
            RcmClient_MsgBody *m = nullptr, *r = nullptr;
            if (api.alloc(c, RPC_FXNIDX_DATA_SIZE, &m) < 0) {
                ++failed;
                break;
            }
            m->fxnIdx = fxn;
            if (api.exec(c, m, &r) < 0) ++failed;
            api.free(c, r ? r : m);
        }
        api.destroy(&c);
    };
    auto t0 = std::chrono::steady_clock::now();
    {
        std::vector<std::unique_ptr<sim::BoardThread>> threads;
        for (int k = 0; k < callers; ++k)
            threads.push_back(std::make_unique<sim::BoardThread>(board.clock(), "caller " + std::to_string(k),
                                                                 [&, callers] { caller(total / callers); }));
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return failed ? 0 : (total / callers * callers) / s;
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (n < 8) n = 2000;
    sim::RoundFigure one, eight;
    uint64_t handoffs = 0;
    {
    sim::Board board;
    sim::ActiveScope me(board.clock(), "rcm_bench");

    if (!bench::boot_sample_board(board)) return 1;
    const char* img = OMX_SAMPLE_APP_IMAGE;
    Api api{};
    if (!bench::find(img, "Link_waitAttached", api.waitAttached) || !bench::find(img, "LinkMsgQ_open", api.open) ||
        !bench::find(img, "LinkRcm_clientCreate", api.create) || !bench::find(img, "LinkRcm_clientDelete", api.destroy) ||
        !bench::find(img, "LinkRcm_getSymbolIndex", api.symbol) || !bench::find(img, "LinkRcm_alloc", api.alloc) ||
        !bench::find(img, "LinkRcm_free", api.free) || !bench::find(img, "LinkRcm_exec", api.exec))
        return 1;
    {
        MessageQ_QueueId q = 0;
        if (api.waitAttached(1000) != 0) {
            std::fprintf(stderr, "rcm_bench: the link did not attach\n%s", board.clock().describe().c_str());
            return 1;
        }
        // The firmware brings its server up some time after the attach.
        sim::BoardEvent pause(board.clock());
        for (int i = 0; api.open("RSrv_Corvan1", &q) != 0; ++i) {
            if (i == 1000) return 1;
            pause.wait(10 * sim::kNsPerMs);
        }

        // One untimed turn each, then the caller counts take turns.
        std::vector<std::vector<double>> rates;
        uint64_t h0 = 0, h1 = 0;
        if (!sim::run_rounds({[&] {
                                  h0 = board.clock().stats().handoffs;
                                  double r = exec_rate(board, api, 1, n);
                                  h1 = board.clock().stats().handoffs;
                                  return r > 0 ? r : -1;
                              },
                              [&] {
                                  double r = exec_rate(board, api, 8, n);
                                  return r > 0 ? r : -1;
                              }},
                             sim::kBenchRounds, &rates)) {
            std::fprintf(stderr, "rcm_bench: an exec failed\n");
            return 1;
        }
        handoffs = h1 - h0;
        one = sim::round_figure(rates[0]);
        eight = sim::round_figure(rates[1]);
    }
    board.stop_images();
    }
    // The raw round trips and the ping-pong take turns on the link's board.
    std::vector<double> raw, yard;
    if (!msgq_round_trip_batches(
            n, sim::kBenchRounds + 1,
            [&](int batch) {
                double y = pingpong_per_s(n);
                if (batch > 0) yard.push_back(y);
                return true;
            },
            [&](int batch, const MsgqRates& r) {
                if (batch > 0) raw.push_back(r.wall_per_s);
            }))
        return 1;
    sim::RoundFigure rawf = sim::round_figure(raw), yardf = sim::round_figure(yard);
    std::printf("remote-command execs host->AppM3->host on RSrv_Corvan1: %d per caller count and turn\n", n);
    std::printf("  1 caller, execs per second of wall time: ");
    sim::print_figure("%.0f", one);
    std::printf(" (%.2f thread hand-offs each)\n  8 callers, execs per second of wall time: ", double(handoffs) / n);
    sim::print_figure("%.0f", eight);
    std::printf("\nraw message round trips through the link, per second of wall time: ");
    sim::print_figure("%.0f", rawf);
    std::printf("\ntwo-thread ping-pong (std::mutex + condition variable), per second of wall time: ");
    sim::print_figure("%.0f", yardf);
    std::printf("\nratio raw round trips / execs (medians; 1 caller): %.2f, (8 callers): %.2f\n",
                rawf.median / one.median, rawf.median / eight.median);
    std::printf("ratio ping-pong / execs (medians; 1 caller): %.1f, (8 callers): %.1f\n", yardf.median / one.median,
                yardf.median / eight.median);
    return 0;
}
