// Items per second through a pipe of seven active base nodes (each module
// hands its item on from within process) on a simulated AppM3, beside a
// plain chain of seven host threads joined by queues of a mutex and a
// condition variable, in the same process under the same qemu-arm. Each
// side runs once untimed, then the two take turns in one board run; each
// figure is the median of the rounds with their range. Run by hand:
//   qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/lib pipe_bench [rounds]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "board/bench_rounds.h"
#include "fw_test.h"
#include "msp_pipe_mngr.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kNodes = 7;
constexpr uint32_t kItems = 20000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ---- the pipe -----------------------------------------------------------------------

struct Item {
    uint32_t words[3];
    uint32_t* pCounter;
    uint32_t nCounter;
};
volatile uint32_t g_left;

MSP_ERROR_TYPE mod_process(MSP_HANDLE h, void* item, uint32_t) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, item);
}
MSP_ERROR_TYPE mod_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->process = mod_process;
    return 0;
}
const MSP_REGISTRY_ENTRY kRows[] = {{"MSP.NODE.BENCH", mod_init}, {nullptr, nullptr}};

MSP_ERROR_TYPE owner(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void* p1, void*) {
    if (ev == MSP_DATA_EVENT && uintptr_t(p1) == 0x40) g_left = g_left + 1;
    return 0;
}

struct Pipe {
    uint8_t active = 1;
    void* param = nullptr;
    PIPE_MNG_TASK_PARAMS task{0x1000, 6, &param};
    PIPE_MNG_LINK links[kNodes][2];
    PIPE_MNG_NODE_DESC descs[kNodes];
    PIPE_MNG_NODE_DESC* succ[kNodes][2];
    PIPE_MNG_OUTPUT mid[2] = {{0, 0, 0}, {0xFF, 4, 0}};
    PIPE_MNG_OUTPUT last[2] = {{0, 0, 0x40}, {0xFF, 4, 0}};
    Pipe() {
        for (int i = 0; i < kNodes; ++i) {
            links[i][0] = PIPE_MNG_LINK{i ? static_cast<void*>(&descs[i - 1]) : PIPE_MNG_PIPE_INPUT, 0, 1, 0};
            links[i][1] = PIPE_MNG_LINK{nullptr, 0xFF, 2, 0};
            succ[i][0] = i + 1 < kNodes ? &descs[i + 1] : nullptr;
            succ[i][1] = nullptr;
            descs[i] = PIPE_MNG_NODE_DESC{"MSP.NODE.BENCH", "Bench", &active, &task, links[i], succ[i],
                                          i + 1 < kNodes ? mid : last, 1, 0};
        }
    }
};

// ---- the peer: seven threads, each with a queue ---------------------------------------

struct Queue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Item*> q;
    void put(Item* it) {
        {
            std::lock_guard<std::mutex> l(m);
            q.push_back(it);
        }
        cv.notify_one();
    }
    Item* get() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [this] { return !q.empty(); });
        Item* it = q.front();
        q.pop_front();
        return it;
    }
};

// The items through the chain; a null item ends every thread.
double chain_round(std::vector<Item>& items) {
    Queue queues[kNodes + 1];
    std::vector<std::thread> threads;
    for (int i = 0; i < kNodes; ++i)
        threads.emplace_back([&queues, i] {
            for (Item* it; (it = queues[i].get());) queues[i + 1].put(it);
            queues[i + 1].put(nullptr);
        });
    const auto t0 = Clock::now();
    for (Item& it : items) queues[0].put(&it);
    for (uint32_t n = 0; n < items.size(); ++n) queues[kNodes].get();
    const double s = seconds_since(t0);
    queues[0].put(nullptr);
    for (std::thread& t : threads) t.join();
    return items.size() / s;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(sim::kBenchRounds, argc > 1 ? atoi(argv[1]) : sim::kBenchRounds);
    std::vector<Item> items(kItems);
    for (Item& it : items) it = Item{{0, 0, 0}, &it.nCounter, 0};
    std::vector<double> ours, peer;
    int failures = 0;
    fwtest::Board b;
    b.translate();
    b.run([&] {
        MSP_setTestRows(kRows);
        Pipe p;
        MSP_HANDLE pipe = nullptr;
        MSP_APPCBPARAM_TYPE cb{nullptr, owner};
        if (MSP_init(&pipe, "MSP.PIPE_MNG", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) return void(++failures);
        auto* h = static_cast<MSP_COMPONENT_TYPE*>(pipe);
        PIPE_MNG_OPEN_PARAMS op{&p.descs[0], nullptr};
        uint32_t arg = 0;
        if (h->open(pipe, &op) != MSP_ERROR_NONE || MSP_control(pipe, PIPE_MNG_CMD_START, &arg) != MSP_ERROR_NONE)
            return void(++failures);
        // The chain's threads run outside the board; the board is idle while
        // the chain's round holds its turn.
        std::vector<std::vector<double>> samples;
        sim::run_rounds({[&] {
                             g_left = 0;
                             const auto t0 = Clock::now();
                             for (Item& it : items) failures += MSP_process(pipe, &it, 0) != MSP_ERROR_NONE;
                             const double s = seconds_since(t0);
                             if (g_left != kItems) ++failures;
                             return kItems / s;
                         },
                         [&] { return chain_round(items); }},
                        rounds, &samples);
        ours = samples[0];
        peer = samples[1];
        MSP_control(pipe, PIPE_MNG_CMD_STOP, &arg);
        h->close(pipe);
        MSP_deInit(pipe);
        MSP_setTestRows(nullptr);
    });
    if (ours.empty() || peer.empty()) {
        printf("pipe_bench: the pipe did not start\n");
        return 1;
    }
    printf("%d rounds of %u items a side, in turn after an untimed round; medians with their ranges\n", rounds,
           kItems);
    printf("%-28s %s items/s   %-14s %s items/s   ratio %s\n", "pipe of 7 active base nodes",
           sim::figure_text("%.1f", sim::round_figure(ours)).c_str(), "7 host threads",
           sim::figure_text("%.1f", sim::round_figure(peer)).c_str(),
           sim::figure_text("%.3f", sim::round_figure(sim::round_ratios(ours, peer))).c_str());
    if (failures) printf("(%d operations failed)\n", failures);
    return failures ? 1 : 0;
}
