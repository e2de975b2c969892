/*
 * Measures how fast two threads can pass a turn through a mutex and condition variable, and how
 * fast one message travels from this thread to an echoing queue and back on a simulated board. The
 * board is booted once, its link functions are looked up by name in the loaded host image, and
 * batches of round trips follow. The caller's callback runs before each batch, outside the timed
 * span. Figures are differences between clock and scheduler readings taken around a batch, so boot
 * and callback don't enter the per-trip values.
 */
#include "link_rates.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "board/board.h"
#include "link_msgq.h"
#include "msgq_protocol.h"

namespace {

// The pointer type comes from the variable passed in, so each cast follows the declaration in the
// link's header. A missing symbol is reported by name and gives false.
template <typename T>
bool find(void* h, const char* name, T& out) {
    out = reinterpret_cast<T>(dlsym(h, name));
    if (!out) std::fprintf(stderr, "msgq_bench: %s not found\n", name);
    return out != nullptr;
}

// The yardstick: one message handed back and forth between two threads.
}  // namespace

// One count is a full turn, there and back: n = 2000 in 0.01 s gives 200000.
double pingpong_per_s(int n, bool one_cpu) {
    cpu_set_t before;
    bool pinned = false;
    int here = sched_getcpu();
    // A new thread inherits its creator's affinity, so pinning before pong starts puts both
    // threads on this CPU. When any step fails, the run goes on unpinned.
    if (one_cpu && here >= 0 && pthread_getaffinity_np(pthread_self(), sizeof before, &before) == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(here, &one);
        pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;   // 0: ping's, 1: pong's
    auto t0 = std::chrono::steady_clock::now();
    std::thread pong([&] {
        for (int i = 0; i < n; ++i) {
            std::unique_lock lk(m);
            // The predicate also covers a notification sent before this thread reached its wait.
            cv.wait(lk, [&] { return turn == 1; });
            turn = 0;
            cv.notify_all();
        }
    });
    for (int i = 0; i < n; ++i) {
        std::unique_lock lk(m);
        turn = 1;
        cv.notify_all();
        // Waiting releases the mutex, which lets pong take its turn.
        cv.wait(lk, [&] { return turn == 0; });
    }
    pong.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (pinned) pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    return n / s;
}

bool msgq_round_trips(int n, MsgqRates* r) {
    // When the run fails before the batch completes, *r keeps its old contents.
    return msgq_round_trip_batches(n, 1, [](int) { return true; }, [r](int, const MsgqRates& b) { *r = b; });
}

bool msgq_round_trip_batches(int n, int batches, const std::function<bool(int)>& between,
                             const std::function<void(int, const MsgqRates&)>& after_batch) {
    // The CPUs this thread may use outside the board (the board keeps its
    // threads on one).
    cpu_set_t own;
    bool have_own = pthread_getaffinity_np(pthread_self(), sizeof own, &own) == 0;
    sim::Board board;
    std::string err;
    if (!board.load_image(sim::kProcMpu, HOST_LINK_IMAGE, &err) || !board.load_image(sim::kProcSysM3, SYSM3_IMAGE, &err) ||
        !board.load_image(sim::kProcAppM3, MSGQ_APP_IMAGE, &err)) {
        std::fprintf(stderr, "msgq_bench: %s\n", err.c_str());
        return false;
    }
    void* h = sim::Board::loaded_image(HOST_LINK_IMAGE);
    // decltype only names the types; it doesn't evaluate the functions, so they needn't be linked
    // into this program.
    decltype(&Link_waitAttached) waitAttached;
    decltype(&LinkMsgQ_create) create;
    decltype(&LinkMsgQ_open) open;
    decltype(&LinkMsgQ_alloc) alloc;
    decltype(&LinkMsgQ_free) free_;
    decltype(&LinkMsgQ_put) put;
    decltype(&LinkMsgQ_get) get;
    decltype(&LinkMsgQ_setReplyQueue) setReply;
    if (!h || !find(h, "Link_waitAttached", waitAttached) || !find(h, "LinkMsgQ_create", create) ||
        !find(h, "LinkMsgQ_open", open) || !find(h, "LinkMsgQ_alloc", alloc) || !find(h, "LinkMsgQ_free", free_) ||
        !find(h, "LinkMsgQ_put", put) || !find(h, "LinkMsgQ_get", get) ||
        !find(h, "LinkMsgQ_setReplyQueue", setReply))
        return false;
    int rc = 0;
    {
        // Link calls need a thread that takes part in the board. The block ends that before
        // stop_images.
        sim::ActiveScope scope(board.clock());
        auto boot0 = std::chrono::steady_clock::now();
        for (int p : {sim::kProcMpu, sim::kProcSysM3, sim::kProcAppM3}) board.start_image(p);
        MessageQ_QueueId echo = 0;
        LinkMsgQ_Handle q = nullptr;
        if (waitAttached(LinkMsgQ_FOREVER) != 0 || create(nullptr, &q) != 0) {
            std::fprintf(stderr, "msgq_bench: the link did not come up\n");
            rc = 1;
        }
        double bootWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - boot0).count();
        // Both boot figures end here, so the wait for the echo queue isn't counted.
        uint64_t bootBoard = board.clock().now_ns();
        while (rc == 0 && open(msgqtest::kEchoQueue, &echo) != 0) board.clock().host_poll();
        // One message serves all batches: put hands it over and get stores the reply in m for the
        // next trip.
        MessageQ_Msg m = rc == 0 ? alloc(0, msgqtest::kMsgSize) : nullptr;
        if (rc == 0 && !m) rc = 1;
        for (int batch = 0; rc == 0 && batch < batches; ++batch) {
            // The peer runs while the board waits, on the CPUs this thread
            // had before it took part in the board.
            cpu_set_t in_board;
            bool moved = have_own && pthread_getaffinity_np(pthread_self(), sizeof in_board, &in_board) == 0 &&
                         pthread_setaffinity_np(pthread_self(), sizeof own, &own) == 0;
            bool ok = between(batch);
            // Restored before the result is checked, so a refusal by the callback also leaves the
            // thread on the board's CPUs.
            if (moved) pthread_setaffinity_np(pthread_self(), sizeof in_board, &in_board);
            if (!ok) {
                rc = 1;
                break;
            }
            uint64_t b0 = board.clock().now_ns();
            sim::Scheduler::Stats s0 = board.clock().stats();
            auto w0 = std::chrono::steady_clock::now();
            for (int i = 0; rc == 0 && i < n; ++i) {
                MessageQ_setMsgId(m, msgqtest::kEcho);
                setReply(q, m);
                // A failed put skips the get, which would otherwise wait for ever for a reply.
                if (put(echo, m) != 0 || get(q, &m, LinkMsgQ_FOREVER) != 0) {
                    std::fprintf(stderr, "msgq_bench: round trip %d failed\n", i);
                    rc = 1;
                }
            }
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
            uint64_t boardNs = board.clock().now_ns() - b0;
            sim::Scheduler::Stats s1 = board.clock().stats();
            // A failed batch reports no figures.
            if (rc != 0) break;
            MsgqRates r;
            r.wall_per_s = n / wall;
            r.board_s = double(boardNs) / 1e9;
            // For n = 2000, 4000000 ns of board time gives 2000 ns per trip, and 8000 hand-offs
            // give 4. n must be above zero.
            r.board_ns_per_trip = double(boardNs) / n;
            r.handoffs = double(s1.handoffs - s0.handoffs) / n;
            r.polls = double(s1.polls - s0.polls) / n;
            r.time_moves = double(s1.time_moves - s0.time_moves) / n;
            r.boot_wall_s = bootWall;
            r.boot_board_s = bootBoard / 1e9;
            after_batch(batch, r);
        }
        if (m) free_(m);
    }
    board.stop_images();
    return rc == 0;
}
