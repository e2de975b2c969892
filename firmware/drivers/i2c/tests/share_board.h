// A board for tests of what the firmware shares with the host: the host's
// link image, the SysM3 stand-in and mediacore with the firmware client of
// share_control.h, and a call that runs one client command. Header-only.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "board/board.h"
#include "board/board_test_util.h"
#include "share_control.h"

namespace sharetest {

inline volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

struct ShareBoard {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    const char* host;
    explicit ShareBoard(const char* hostImage, const char* firmwareImage, const char* sysm3Image,
                        std::initializer_list<std::pair<const char*, const char*>> options = {})
        : host(hostImage) {
        std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
        for (auto& o : options) board.set_option(o.first, o.second);
        EXPECT_TRUE(sim::test::boot_images(board, {hostImage, sysm3Image, firmwareImage}));
        EXPECT_EQ(sim::test::wait_attached(hostImage), 0) << consoles();
        EXPECT_TRUE(sim::test::run_for(board, [] { return words()[kReady] == 1; })) << consoles();
    }
    ~ShareBoard() { board.stop_images(); }
    std::string consoles() { return sim::test::consoles(board); }
    template <typename T>
    T fn(const char* name) {
        T f = sim::test::symbol<T>(host, name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // Runs a client command with its arguments; its first result (status),
    // or 0xDEAD when the client did not answer within `ms` of board time.
    uint32_t call(Command cmd, std::initializer_list<uint32_t> args, uint64_t ms = 5000) {
        start(cmd, args);
        return finish(ms);
    }
    // The same in two steps: the command handed over, and its end awaited.
    void start(Command cmd, std::initializer_list<uint32_t> args) {
        uint32_t i = 0;
        for (uint32_t a : args) words()[kArg0 + i++] = a;
        words()[kCmd] = cmd;
        words()[kSeq] = words()[kSeq] + 1;
    }
    bool done() { return words()[kDone] == words()[kSeq]; }
    uint32_t finish(uint64_t ms = 5000) {
        if (!sim::test::run_for(board, [this] { return done(); }, ms)) return 0xDEAD;
        return words()[kRes0];
    }
    uint32_t res(uint32_t i) { return words()[kRes0 + i]; }
    uint64_t now_ms() { return board.clock().now_ns() / sim::kNsPerMs; }
};

}  // namespace sharetest
