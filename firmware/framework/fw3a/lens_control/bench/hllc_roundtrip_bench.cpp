// The lens-control task's round trip, measured against its peer in the
// same run: an abort request (command 17) answered by the task with its
// ABORT_ACK, beside a raw 4096-byte request and reply between two tasks
// over a mailbox pair of the same kind. Everything runs on one simulated
// AppM3, in-process. Prints round trips per second of each and the ratio.
//
// Usage: hllc_roundtrip_bench [round trips per round]   (default 2000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/bench_rounds.h"
#include "fw_test.h"
#include "hllc.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

bool g_ok = true;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int32_t no_state(void*, void*) { return 0; }
int32_t no_move(void*, void*) { return 0; }

// The raw peer: reads a message and sends it back with the reply flag.
void echo(uint32_t, void*) {
    OsalMailbox in{}, out{};
    g_ok &= osal_mailbox_create(&in, "/tmp/3afw_mbox_raw_0/mq_echo_in") == 0;
    g_ok &= osal_mailbox_create(&out, "/tmp/3afw_mbox_raw_0/mq_echo_out") == 0;
    static Cam3AThreadMsg m;
    for (;;) {
        if (osal_mailbox_read(&in, &m) != 0) break;
        const uint32_t cmd = m.cmd;
        m.cmd = cmd | CAM3A_MSG_REPLY_FLAG;
        osal_mailbox_write(&out, &m);
        if (cmd == CAM3A_CMD_HLLC_EXIT) break;
    }
    osal_mailbox_release(&in);
    osal_mailbox_release(&out);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned n = argc > 1 ? unsigned(strtoul(argv[1], nullptr, 0)) : 2000;
    std::vector<std::vector<double>> trips;
    fwtest::Board board;
    const bool ran = board.run([&] {
        // The lens task, as the plug-in starts it.
        OsalMailbox lin{}, lout{};
        char box[OSAL_MAILBOX_NAME_SIZE];
        osal_mailbox_build_name(box, sizeof box, "bench", "_0/mq_hllc_in");
        g_ok &= osal_mailbox_create(&lin, box) == 0;
        osal_mailbox_build_name(box, sizeof box, "bench", "_0/mq_hllc_out");
        g_ok &= osal_mailbox_create(&lout, box) == 0;
        static HllcCreate c;
        c.get_state = no_state;
        c.move = no_move;
        c.hal_handle = 1;
        strcpy(c.name, "bench_0");
        g_ok &= hllc_create(&c) == 0;
        // The raw peer.
        OsalMailbox rin{}, rout{};
        g_ok &= osal_mailbox_create(&rin, "/tmp/3afw_mbox_raw_0/mq_echo_in") == 0;
        g_ok &= osal_mailbox_create(&rout, "/tmp/3afw_mbox_raw_0/mq_echo_out") == 0;
        OsalThread peer{};
        peer.name = "bench echo";
        g_ok &= osal_thread_Create(&peer, nullptr, echo, nullptr) == 0;
        static Cam3AThreadMsg m;
        auto side = [&](OsalMailbox* in, OsalMailbox* out) -> double {
            const double t0 = now_s();
            for (unsigned i = 0; i < n; ++i) {
                m.cmd = CAM3A_CMD_HLLC_ABORT;
                m.status = i & 1;
                m.size = 0;
                osal_mailbox_write(in, &m);
                osal_mailbox_read(out, &m);
                g_ok &= m.cmd == (CAM3A_CMD_HLLC_ABORT | CAM3A_MSG_REPLY_FLAG) && m.status == (i & 1);
            }
            const double s = now_s() - t0;
            return g_ok && s > 0 ? n / s : -1;
        };
        g_ok &= sim::run_rounds({[&] { return side(&lin, &lout); }, [&] { return side(&rin, &rout); }},
                                sim::kBenchRounds, &trips);
        for (auto* box : {&lin, &rin}) {
            m = Cam3AThreadMsg{};
            m.cmd = CAM3A_CMD_HLLC_EXIT;
            osal_mailbox_write(box, &m);
            osal_mailbox_read(box == &lin ? &lout : &rout, &m);
        }
        g_ok &= hllc_delete(&c) == 0 && osal_thread_Destroy(&peer) == 0;
        for (auto* box : {&lin, &lout, &rin, &rout}) osal_mailbox_release(box);
        g_ok &= osal_mailbox_registry_size() == 0;
    });
    if (!ran || !g_ok || trips.size() != 2) {
        fprintf(stderr, "benchmark did not complete: %s\n", board.status().reason.c_str());
        return 1;
    }
    printf("round trips per round: %u\n", n);
    printf("lens task, abort answered with ABORT_ACK:           ");
    sim::print_figure("%.0f", sim::round_figure(trips[0]));
    printf(" per second\nraw 4096-byte request and reply, same mailbox kind: ");
    sim::print_figure("%.0f", sim::round_figure(trips[1]));
    printf(" per second\nlens task / raw round trips:                        ");
    sim::print_figure("%.3f", sim::round_figure(sim::round_ratios(trips[0], trips[1])));
    printf("\n");
    return 0;
}
