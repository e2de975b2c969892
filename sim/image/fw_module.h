// Firmware test modules: shared objects that the board loads into one
// processor's image when the board option "<processor>.modules" names them
// ("appm3.modules": paths separated by ';'). The image's reset road starts
// them in processor context just before its kernel starts, so that a task a
// module creates starts with the image's own tasks.
//
// A module links no firmware library. At its start it binds the image's
// functions it calls through the lookup it is handed, which gives the
// address of a name (of C linkage) in the very image it was loaded into: the
// copy of the board that loads it. It binds everything first and creates
// nothing unless every name was found:
//
//   namespace { decltype(&Thalos_TaskSleep) taskSleep; void test_main(uintptr_t, uintptr_t); }
//   CORVAN_MODULE_START {
//       corvan_module::Binder fw(corvan_lookup);
//       taskSleep = FW_FN(fw, Thalos_TaskSleep);
//       return corvan_module::start_task(fw, test_main, "Corvan_MyTestTask", 1, 16384);
//   }
//
// A name the image lacks gets a console line from the board; a start that
// returns non-zero is reported as refused; the board and the image go on.
#pragma once
#include <cstddef>

#include "fw_module_entry.h"
#include "thalos.h"

#define CORVAN_MODULE_START \
    extern "C" __attribute__((visibility("default"))) int corvan_module_start(CorvanModuleLookup corvan_lookup)

namespace corvan_module {

// Binds names of the image and counts those it lacks.
class Binder {
public:
    explicit Binder(CorvanModuleLookup lookup) : lookup_(lookup) {}
    template <typename F>
    F get(const char* name) {
        void* p = lookup_ ? lookup_(name) : nullptr;
        if (!p) ++missing_;
        return reinterpret_cast<F>(p);
    }
    bool complete() const { return missing_ == 0; }

private:
    CorvanModuleLookup lookup_;
    int missing_ = 0;
};

// The image's `name`, typed as the firmware's own header declares it.
#define FW_FN(binder, name) ((binder).get<decltype(&name)>(#name))

// The end of a module's start: creates its task (priority, stack size,
// name) through the image's kernel once every name bound so far was found.
// 0 when the task was created; 1 when a name was missing (nothing made); 2
// when the kernel refused the task.
inline int start_task(Binder& b, Thalos_TaskFxn fxn, const char* name, int priority, size_t stackSize) {
    auto paramsInit = FW_FN(b, Thalos_TaskParamsInit);
    auto create = FW_FN(b, Thalos_TaskCreate);
    if (!b.complete()) return 1;
    Thalos_TaskParams p;
    paramsInit(&p);
    p.priority = priority;
    p.stackSize = stackSize;
    p.instanceName = name;
    return create(fxn, &p) ? 0 : 2;
}

}  // namespace corvan_module
