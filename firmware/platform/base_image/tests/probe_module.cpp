// A test module of the module mechanism's tests: its start adds a task that
// prints its name, its processor and how often this copy of the module has
// been started (1 unless a board were to share another board's copy).
#include "fw_module.h"
#include "kbx.h"
#include "thalos.h"

namespace {

struct Firmware {
    decltype(&Thalos_TaskSelf) taskSelf;
    decltype(&Thalos_TaskGetName) taskGetName;
    decltype(&Thalos_ProcId) procId;
    decltype(&Kbx_SystemPrintf) print;
} fw;

int g_starts = 0;

void probe_main(uintptr_t, uintptr_t) {
    fw.print("module probe: task \"%s\" on processor %u, start %d of this copy\n", fw.taskGetName(fw.taskSelf()),
             fw.procId(), g_starts);
}

}  // namespace

CORVAN_MODULE_START {
    ++g_starts;
    corvan_module::Binder b(corvan_lookup);
    fw.taskSelf = FW_FN(b, Thalos_TaskSelf);
    fw.taskGetName = FW_FN(b, Thalos_TaskGetName);
    fw.procId = FW_FN(b, Thalos_ProcId);
    fw.print = FW_FN(b, Kbx_SystemPrintf);
    return corvan_module::start_task(b, probe_main, "Corvan_ModuleProbe", 1, 8192);
}
