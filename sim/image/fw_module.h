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
//   namespace { decltype(&Thalos_TaskCreate) taskCreate; }
//   CORVAN_MODULE_START {
//       corvan_module::Binder fw(corvan_lookup);
//       taskCreate = FW_FN(fw, Thalos_TaskCreate);
//       if (!fw.complete()) return 1;   // the board reports the refusal
//       ... create the task ...
//       return 0;
//   }
//
// A name the image lacks gets a console line from the board; a start that
// returns non-zero is reported as refused; the board and the image go on.
#pragma once

extern "C" {
// The address of `name` in the image that loads the module, or nullptr.
// Valid during corvan_module_start only.
typedef void* (*CorvanModuleLookup)(const char* name);
typedef int (*CorvanModuleStart)(CorvanModuleLookup lookup);
}

#define CORVAN_MODULE_START_NAME "corvan_module_start"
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

}  // namespace corvan_module

// The image's `name`, typed as the firmware's own header declares it.
#define FW_FN(binder, name) ((binder).get<decltype(&name)>(#name))
