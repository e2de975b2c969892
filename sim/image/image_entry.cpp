// The entry of a processor image: the board calls corvan_image_start with its
// service table; the image boots its processor, whose reset road runs the
// runtime's start-up functions and then the image's main.
#include "board/services.h"
#include "image.h"
#include "image_modules.h"
#include "kbx.h"
#include "thalos_board.h"
#include "thalos_tasks.h"

int main();

namespace {
thalos::Cpu* g_cpu = nullptr;
sim::Services* g_svc = nullptr;
int g_proc = -1;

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

sim::Services* corvan_board_services() { return g_svc; }

void corvan_image_start_modules(void) {
    if (g_svc) g_svc->start_modules(g_proc);
}

extern "C" __attribute__((visibility("default"))) int corvan_image_start(sim::Services* svc, int proc) {
    if (g_cpu) return -1;
    g_svc = svc;
    g_proc = proc;
    thalos::bind_image(svc, proc);
    if (corvan_image_preboot) corvan_image_preboot(svc, proc);
    g_cpu = thalos::boot(svc, proc, core_of(proc), reset, nullptr);
    return g_cpu ? 0 : -1;
}

extern "C" __attribute__((visibility("default"))) void corvan_image_stop() {
    thalos::shutdown(g_cpu);
    g_cpu = nullptr;
}

// For board tests (from the board's side, holding its turn): how many
// tasks named `name` exist on the image's processor; the priority and
// stack size of the last one found go to `priority` and `stack` (either
// may be NULL). -1 when the processor has not booted.
extern "C" __attribute__((visibility("default"))) int corvan_image_tasks(const char* name, int* priority,
                                                                         size_t* stack) {
    if (!g_cpu || !name) return -1;
    int n = 0;
    for (const thalos::TaskInfo& t : thalos::tasks(g_cpu)) {
        if (t.name != name) continue;
        ++n;
        if (priority) *priority = t.priority;
        if (stack) *stack = t.stack_size;
    }
    return n;
}
