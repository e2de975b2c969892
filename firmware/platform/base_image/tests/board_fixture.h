// AppM3 booted on a board with its shared memory mapped, through the
// runtime's start-up functions; a test body runs as a task on it.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "harness.h"
#include "kbx.h"

namespace base_image_test {


class AppBoard {
public:
    AppBoard() : h(options()) {}
    void run(std::function<void()> body, int pri = 1) {
        body_ = std::move(body);
        pri_ = pri;
        h.boot(sim::kProcAppM3, [this] {
            Kbx_RunStartupFns();
            testing_board::spawn(pri_, [this] {
                body_();
                done_ = true;
            }, "test body");
        });
        h.board.run_until([this] { return done_.load() || h.board.status(sim::kProcAppM3).halted; });
    }
    std::string console() { return h.board.console(sim::kProcAppM3); }
    testing_board::Harness h;

private:
    static sim::Board::Options options() {
        sim::Board::Options o;
        o.map_memory = true;
        o.tiled_size = 0x100000;
        return o;
    }
    std::function<void()> body_;
    int pri_ = 1;
    std::atomic<bool> done_{false};
};

// Checks that the snippets occur in `text` in this order; returns the first
// one missing after the previous ones ("" when all are there).
inline std::string first_missing_in_order(const std::string& text, std::initializer_list<std::string> snippets) {
    size_t pos = 0;
    for (const std::string& p : snippets) {
        size_t at = text.find(p, pos);
        if (at == std::string::npos) return p;
        pos = at + p.size();
    }
    return "";
}

inline int osal_count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
    return n;
}

} // namespace base_image_test
