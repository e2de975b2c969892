// Board-test helpers around the host's power-manager server: its log as the
// tests read it, and a board whose AppM3 test image runs commands that the
// test writes into shared words.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_test_util.h"
#include "link_power.h"

namespace linkpower_test {

// The server's log of one core's messages since the last clear, as
// "type:resource" words (3 request, 4 release, 11 set, 10 clear).
struct Log {
    std::vector<LinkPower_LogEntry> entries;
    std::string text;
};

inline Log host_log(uint16_t proc) {
    auto count = sim::test::symbol<uint32_t (*)()>(HOST_LINK_IMAGE, "LinkPower_logCount");
    auto entry = sim::test::symbol<int (*)(uint32_t, LinkPower_LogEntry*)>(HOST_LINK_IMAGE, "LinkPower_logEntry");
    Log log;
    if (!count || !entry) return log;
    for (uint32_t i = 0, n = count(); i < n; ++i) {
        LinkPower_LogEntry e{};
        if (!entry(i, &e) || e.proc != proc) continue;
        log.entries.push_back(e);
        if (!log.text.empty()) log.text += ' ';
        log.text += std::to_string(e.type) + ':' + std::to_string(e.resource);
    }
    return log;
}

inline void clear_host_log() {
    auto clear = sim::test::symbol<void (*)()>(HOST_LINK_IMAGE, "LinkPower_clearLog");
    if (clear) clear();
}

inline uint32_t word_at(uint32_t base, uint32_t i) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(uintptr_t(base + 4 * i)), 4);
    return v;
}
inline void set_word_at(uint32_t base, uint32_t i, uint32_t v) {
    std::memcpy(reinterpret_cast<void*>(uintptr_t(base + 4 * i)), &v, 4);
}

// The host link image, the SysM3 stand-in and `appm3_image`, attached. The
// image's task reads a command from word `command` of the shared words at
// `base` and writes it to word `done` when it has run it.
struct CommandRig {
    struct Words {
        uint32_t base, count, command, done, none;
    };
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    Words w;

    CommandRig(const char* appm3_image, Words words) : w(words) {
        std::memset(reinterpret_cast<void*>(uintptr_t(w.base)), 0, 4 * w.count);
        EXPECT_TRUE(sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, appm3_image}));
        EXPECT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    }
    ~CommandRig() { board.stop_images(); }
    bool wait(const std::function<bool()>& pred, uint64_t ms = 20000) {
        const uint64_t limit = board.clock().now_ns() + ms * sim::kNsPerMs;
        board.run_until([&] { return pred() || sim::test::any_halted(board); }, limit);
        return pred();
    }
    // Runs one command of the image's task to its end.
    bool command(uint32_t c) {
        set_word_at(w.base, w.done, w.none);
        set_word_at(w.base, w.command, c);
        return wait([this, c] { return word_at(w.base, w.done) == c; });
    }
};

}  // namespace linkpower_test
