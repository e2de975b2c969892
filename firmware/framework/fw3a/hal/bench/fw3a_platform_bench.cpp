// The 3A framework's platform, measured against its peers in the same run:
// - one 4096-byte request and its reply between two tasks over two named
//   mailboxes, beside a kernel-semaphore ping-pong between the same tasks;
// - one ISP settings ring write (the blocks a frame typically changes: the
//   AE/AWB and AF windows, white balance, the sensor block), beside a memcpy
//   of one ring record.
// Everything runs on one simulated AppM3, in-process.
//
// Usage: fw3a_platform_bench [round trips per round]   (default 2000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/bench_rounds.h"
#include "fw3a_osal.h"
#include "fw_test.h"
#include "hal_manager.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Times two pairs of operations on one board and prints each figure with the ratio inside its
// pair. A worker task serves the first pair: the owner sends it commands over one mailbox, reads
// replies from the other, and shares two semaphores and a success flag with it. The worker must be
// told to exit before the mailboxes are released. The second pair then runs in the owner alone, on
// a HAL manager created for it.
constexpr uint32_t kPing = CAM3A_CMD_STAT_READ;
constexpr uint32_t kSemaphores = CAM3A_CMD_STAT_RUN;
constexpr uint32_t kExit = CAM3A_CMD_STAT_EXIT;

struct Shared {
    Thalos_Semaphore toWorker, toOwner;
    // Sticky: checks on both tasks and in the timed loops are and-ed in, so one failure anywhere
    // suppresses the printed results.
    bool ok = true;
} g;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Owner and worker both call this with the same two names, so their handles meet on the same
// mailboxes. The directions are named from the worker's side: the owner writes to in and reads
// from out.
void open_pair(OsalMailbox* in, OsalMailbox* out) {
    char name[64];
    osal_mailbox_build_name(name, 64, "bench", "/mq_awb_in");
    g.ok &= osal_mailbox_create(in, name) == 0;
    osal_mailbox_build_name(name, 64, "bench", "/mq_awb_out");
    g.ok &= osal_mailbox_create(out, name) == 0;
}

// The worker: answers pings on its mailboxes; on kSemaphores runs that many
// semaphore hand-offs; leaves on kExit.
void worker(uint32_t, void*) {
    OsalMailbox in{}, out{};
    open_pair(&in, &out);
    // Static storage keeps this large message off the task's stack.
    static Cam3AThreadMsg m;
    for (;;) {
        if (osal_mailbox_read(&in, &m) != 0) break;
        uint32_t cmd = m.cmd;
        if (cmd == kSemaphores) {
            uint32_t n;
            // The hand-off count travels in the payload and has to equal the owner's loop count,
            // or one side would wait forever on a semaphore.
            memcpy(&n, m.payload, 4);
            for (uint32_t i = 0; i < n; ++i) {
                Thalos_SemaphorePend(&g.toWorker, THALOS_WAIT_FOREVER);
                Thalos_SemaphorePost(&g.toOwner);
            }
            // No reply is sent for this command; the last post to the owner ends the exchange, and
            // a reply would be taken for the answer to a later ping.
            continue;
        }
        // The reply reuses the request's message, so the payload goes back unchanged and the owner
        // can compare it. Exit is answered too, before the loop ends.
        m.cmd = cmd | CAM3A_REPLY_BIT;
        osal_mailbox_write(&out, &m);
        if (cmd == kExit) break;
    }
    osal_mailbox_release(&in);
    osal_mailbox_release(&out);
}

}  // namespace

int main(int argc, char** argv) {
    // Base 0 also takes hexadecimal, so 0x100 means 256 round trips.
    unsigned n = argc > 1 ? unsigned(strtoul(argv[1], nullptr, 0)) : 2000;
    std::vector<std::vector<double>> trips, writes;
    bool ran = false;
    size_t recordSize = sizeof(HalIpipeRecord);
    fwtest::Board board;
    ran = board.run([&] {
        // Both semaphores start at 0 and exist before the worker does, so neither side can pass
        // its pend until the other has posted.
        Thalos_SemaphoreConstruct(&g.toWorker, 0, Thalos_SemMode_COUNTING);
        Thalos_SemaphoreConstruct(&g.toOwner, 0, Thalos_SemMode_COUNTING);
        OsalMailbox in{}, out{};
        open_pair(&in, &out);
        OsalThread t{};
        t.name = "bench worker";
        g.ok &= osal_thread_Create(&t, nullptr, worker, nullptr) == 0;
        static Cam3AThreadMsg m;
        auto mailbox_side = [&]() -> double {
            double t0 = now_s();
            for (unsigned i = 0; i < n; ++i) {
                m.cmd = kPing;
                m.size = 4;
                memcpy(m.payload, &i, 4);
                osal_mailbox_write(&in, &m);
                osal_mailbox_read(&out, &m);
                uint32_t v;
                memcpy(&v, m.payload, 4);
                // The echoed index ties each reply to its own request; a stale or reordered reply
                // fails the run.
                g.ok &= m.cmd == (kPing | CAM3A_REPLY_BIT) && v == i;
            }
            // Seconds per round become microseconds per trip: 0.01 s over 2000 trips gives 5.
            return g.ok ? (now_s() - t0) / n * 1e6 : -1;
        };
        auto semaphore_side = [&]() -> double {
            m.cmd = kSemaphores;
            memcpy(m.payload, &n, 4);
            osal_mailbox_write(&in, &m);
            // The clock starts after the command is written, which keeps that mailbox write out of
            // the semaphore time.
            double t0 = now_s();
            for (unsigned i = 0; i < n; ++i) {
                Thalos_SemaphorePost(&g.toWorker);
                Thalos_SemaphorePend(&g.toOwner, THALOS_WAIT_FOREVER);
            }
            return (now_s() - t0) / n * 1e6;
        };
        ran = sim::run_rounds({mailbox_side, semaphore_side}, sim::kBenchRounds, &trips);
        m.cmd = kExit;
        osal_mailbox_write(&in, &m);
        // Waiting for the exit reply shows that the worker has left its loop before the owner
        // releases its handles and destroys the thread.
        osal_mailbox_read(&out, &m);
        osal_mailbox_release(&in);
        osal_mailbox_release(&out);
        g.ok &= osal_thread_Destroy(&t) == 0;

        HalManager* hal = hai_manager_create();
        auto* s = static_cast<Cam3AIspSettings*>(VKMM_OSAL_Malloc(sizeof(Cam3AIspSettings), 1, 4, 0, nullptr));
        auto* copy = static_cast<HalIpipeRecord*>(VKMM_OSAL_Malloc(sizeof(HalIpipeRecord), 1, 4, 0, nullptr));
        g.ok &= hal && s && copy;
        memset(s, 0, sizeof *s);
        // Volatile, so the compiler has to keep the reads that feed it.
        volatile uint32_t sink = 0;
        auto ring_side = [&]() -> double {
            double t0 = now_s();
            for (unsigned i = 0; i < n; ++i) {
                s->b1.changed = s->b2.changed = s->b24.changed = s->sensor.changed = 1;
                // The exposure differs on each pass, so successive writes do not carry identical
                // settings.
                s->sensor.exposure = 10000 + i;
                hai_ipipe_set_settings(hal, s);
            }
            sink = sink + hal_ipipe_newest(hal->ipipe)->sensorExposure;
            return (now_s() - t0) / n * 1e6;
        };
        auto memcpy_side = [&]() -> double {
            double t0 = now_s();
            for (unsigned i = 0; i < n; ++i) {
                // The source walks through all ten ring records, pass 13 reading record 3, instead
                // of copying one record over and over.
                memcpy(copy, &hal->ipipe->records[i % HAL_IPIPE_RING_SIZE], sizeof *copy);
                sink = sink + copy->valid;
            }
            return (now_s() - t0) / n * 1e6;
        };
        g.ok &= sim::run_rounds({ring_side, memcpy_side}, sim::kBenchRounds, &writes);
        VKMM_OSAL_Free(copy);
        VKMM_OSAL_Free(s);
        hai_manager_destroy(hal);
        // Both counts must be back at zero once each task has released its two handles.
        g.ok &= osal_mailbox_registry_size() == 0 && osal_mailbox_kernel_count() == 0;
    });
    // Each measurement must have produced two series, since the printing below indexes both.
    if (!ran || !g.ok || trips.size() != 2 || writes.size() != 2) {
        fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    printf("round trips and ring writes per round: %u\n", n);
    printf("4096-byte request and reply over two named mailboxes: ");
    sim::print_figure("%.2f", sim::round_figure(trips[0]));
    printf(" us\nkernel-semaphore ping-pong between the same tasks:     ");
    sim::print_figure("%.2f", sim::round_figure(trips[1]));
    printf(" us\nmailbox round trip / semaphore ping-pong:              ");
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(trips[0], trips[1])));
    printf("\nsettings ring write (4 blocks changed):                ");
    sim::print_figure("%.2f", sim::round_figure(writes[0]));
    printf(" us\nmemcpy of one ring record (%zu bytes):              ", recordSize);
    sim::print_figure("%.2f", sim::round_figure(writes[1]));
    printf(" us\nring write / record memcpy:                            ");
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(writes[0], writes[1])));
    printf("\n");
    return 0;
}
