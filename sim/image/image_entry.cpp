// The entry of a processor image: the board calls corvan_image_start with its
// service table; the image boots its processor, whose reset road runs the
// runtime's start-up functions and then the image's main.
#include "board/services.h"
#include "kbx.h"
#include "thalos_board.h"

int main();

namespace {
thalos::Cpu* g_cpu = nullptr;

unsigned core_of(int proc) {
    switch (proc) {
    case sim::kProcSysM3: return sim::kCoreSysM3;
    case sim::kProcAppM3: return sim::kCoreAppM3;
    default: return 3;
    }
}

void reset(void*) {
    Kbx_RunStartupFns();
    int status = main();
    Kbx_Exit(status);
}
} // namespace

extern "C" __attribute__((visibility("default"))) int corvan_image_start(sim::Services* svc, int proc) {
    if (g_cpu) return -1;
    thalos::bind_image(svc, proc);
    g_cpu = thalos::boot(svc, proc, core_of(proc), reset, nullptr);
    return g_cpu ? 0 : -1;
}

extern "C" __attribute__((visibility("default"))) void corvan_image_stop() {
    thalos::shutdown(g_cpu);
    g_cpu = nullptr;
}
