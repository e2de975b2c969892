// A board with kernels booted on some of its processors, for tests.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "thalos.h"
#include "thalos_board.h"

namespace testing_board {

inline sim::Board::Options no_memory() {
    sim::Board::Options o;
    o.map_memory = false;
    return o;
}

class Harness {
public:
    explicit Harness(const sim::Board::Options& o = no_memory()) : board(o), scope(board.clock()) {}
    ~Harness() {
        for (auto* c : cpus) thalos::shutdown(c);
    }

    // Boots `proc`; `main_fn` runs as the processor's main, then the kernel starts.
    thalos::Cpu* boot(int proc, std::function<void()> main_fn) {
        mains.push_back(std::make_unique<std::function<void()>>(std::move(main_fn)));
        unsigned core = proc == sim::kProcSysM3 ? 0 : proc == sim::kProcAppM3 ? 1 : 3;
        auto* c = thalos::boot(&board, proc, core, &Harness::reset, mains.back().get());
        cpus.push_back(c);
        return c;
    }

    void log(const std::string& s) {
        std::lock_guard lk(m);
        events.push_back(s);
    }
    std::vector<std::string> logged() {
        std::lock_guard lk(m);
        return events;
    }

    sim::Board board;
    sim::ActiveScope scope;  // the test's own thread takes part in the board
    std::vector<thalos::Cpu*> cpus;

private:
    static void reset(void* arg) {
        (*static_cast<std::function<void()>*>(arg))();
        Thalos_Start();
    }
    std::vector<std::unique_ptr<std::function<void()>>> mains;
    std::mutex m;
    std::vector<std::string> events;
};

// A task from a lambda: the lambda is kept alive for the test's duration.
inline Thalos_TaskHandle spawn(int pri, std::function<void()> fn, const char* name = "t") {
    static std::mutex mtx;
    static std::vector<std::unique_ptr<std::function<void()>>> keep;
    std::function<void()>* f;
    {
        std::lock_guard lk(mtx);
        keep.push_back(std::make_unique<std::function<void()>>(std::move(fn)));
        f = keep.back().get();
    }
    Thalos_TaskParams p;
    Thalos_TaskParamsInit(&p);
    p.priority = pri;
    p.instanceName = name;
    p.arg0 = reinterpret_cast<uintptr_t>(f);
    return Thalos_TaskCreate([](uintptr_t a, uintptr_t) { (*reinterpret_cast<std::function<void()>*>(a))(); }, &p);
}

} // namespace testing_board
