// Helpers for tests that boot a whole board: the MPU, SysM3 and AppM3
// images on one sim::Board, host functions found by name in a loaded
// image, every processor's console for failure messages, and whether any
// of the three has halted. Header-only; for GoogleTest binaries.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"

namespace sim::test {

// The whole file at `path`; empty when it cannot be read.
inline std::vector<uint8_t> slurp(const std::string& path) {
    std::vector<uint8_t> b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return b;
}

// A model's faults (or any list of lines) joined one a line: "" when
// there are none.
inline std::string one_a_line(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// The processors a three-image board runs, in boot order.
inline constexpr int kBootedProcs[] = {kProcMpu, kProcSysM3, kProcAppM3};

// The shared objects of the three processors.
struct Images {
    const char* mpu;
    const char* sysm3;
    const char* appm3;
};

// Loads the three images without starting them (so that symbols can be
// looked up first); the failure names the image and the loader's error.
inline ::testing::AssertionResult load_images(Board& board, const Images& images) {
    const struct { int proc; const char* path; } all[] = {
        {kProcMpu, images.mpu}, {kProcSysM3, images.sysm3}, {kProcAppM3, images.appm3}};
    for (const auto& im : all) {
        std::string err;
        if (!board.load_image(im.proc, im.path, &err))
            return ::testing::AssertionFailure() << proc_name(im.proc) << " image " << im.path << ": " << err;
    }
    return ::testing::AssertionSuccess();
}

// Starts the loaded images, MPU first.
inline ::testing::AssertionResult start_images(Board& board) {
    for (int p : kBootedProcs)
        if (!board.start_image(p)) return ::testing::AssertionFailure() << proc_name(p) << " image did not start";
    return ::testing::AssertionSuccess();
}

// Loads and starts the three images.
inline ::testing::AssertionResult boot_images(Board& board, const Images& images) {
    ::testing::AssertionResult loaded = load_images(board, images);
    return loaded ? start_images(board) : loaded;
}

// The address of `name` in the image at `image`, already loaded by a
// board; nullptr when the image is not loaded or lacks the name.
template <typename T>
T symbol(const char* image, const char* name) {
    void* h = Board::loaded_image(image);
    return reinterpret_cast<T>(h ? dlsym(h, name) : nullptr);
}

// Sets each `out` to its `name` in the loaded image:
//   find(image, "f", f, "g", g, ...)
// fails naming every name that is missing.
inline ::testing::AssertionResult find(const char* image) {
    (void)image;
    return ::testing::AssertionSuccess();
}
template <typename T, typename... More>
::testing::AssertionResult find(const char* image, const char* name, T& out, More&... more) {
    out = symbol<T>(image, name);
    ::testing::AssertionResult rest = find(image, more...);
    if (out) return rest;
    ::testing::AssertionResult failed = ::testing::AssertionFailure() << name << " not found in " << image;
    if (!rest) failed << "; " << rest.message();
    return failed;
}

// Waits until the link stack of `image` (loaded and started on the board the
// caller takes part in) has attached to both M3 cores, for at most `ms` of
// board time: the link's answer (0 attached, -6 time-out), or -1 when the
// image has no link stack.
inline int32_t wait_attached(const char* image, uint32_t ms = 1000) {
    auto f = symbol<int32_t (*)(uint32_t)>(image, "Link_waitAttached");
    return f ? f(ms) : -1;
}

// Whether any of the three processors has halted.
inline bool any_halted(Board& board) {
    for (int p : kBootedProcs)
        if (board.status(p).halted) return true;
    return false;
}

// Runs the board until pred() holds, `ms` of board time pass or nothing can
// happen any more; returns pred().
inline bool run_for(Board& board, const std::function<bool()>& pred, uint64_t ms = 20000) {
    board.run_until(pred, board.clock().now_ns() + ms * kNsPerMs);
    return pred();
}

// The consoles of the three processors and AppM3's halt reason, for the
// message of a failed check.
inline std::string consoles(Board& board) {
    return "MPU:\n" + board.console(kProcMpu) + "SysM3:\n" + board.console(kProcSysM3) + "AppM3:\n" +
           board.console(kProcAppM3) + "AppM3 status: " + board.status(kProcAppM3).reason;
}

}  // namespace sim::test
