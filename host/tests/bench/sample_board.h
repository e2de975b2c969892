// The board the sample program runs on (its host image with the link stack
// and the OpenMAX core, the SysM3 stand-in, mediacore), booted for the
// benchmarks with the program held back, and its entry points found by name.
#pragma once
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "board/board.h"

namespace bench {

template <typename T>
bool find(const char* image, const char* name, T& out) {
    void* h = sim::Board::loaded_image(image);
    out = h ? reinterpret_cast<T>(dlsym(h, name)) : nullptr;
    if (!out) std::fprintf(stderr, "bench: %s not found in %s\n", name, image);
    return out != nullptr;
}

// Loads and starts the three images; the caller takes part in the board
// (it holds a sim::ActiveScope), so that all three start before any runs.
inline bool boot_sample_board(sim::Board& board) {
    board.set_option("app.autostart", "0");
    std::string err;
    if (!board.load_image(sim::kProcMpu, OMX_SAMPLE_APP_IMAGE, &err) ||
        !board.load_image(sim::kProcSysM3, SYSM3_IMAGE, &err) ||
        !board.load_image(sim::kProcAppM3, MEDIACORE_IMAGE, &err)) {
        std::fprintf(stderr, "bench: %s\n", err.c_str());
        return false;
    }
    for (int p : {sim::kProcMpu, sim::kProcSysM3, sim::kProcAppM3})
        if (!board.start_image(p)) return false;
    return true;
}

}  // namespace bench
