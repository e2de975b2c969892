// A test module of the module mechanism's tests that names what the image
// lacks: a function no module defines, and one of the C library (which the
// image uses but does not define). Its start is refused.
#include <cstring>

#include "fw_module.h"
#include "kbx.h"

extern "C" void Corvan_NoSuchFunction(void);

namespace {
struct Firmware {
    decltype(&Kbx_SystemPrintf) print;
    decltype(&Corvan_NoSuchFunction) missing;
    decltype(&memcpy) copy;
} fw;
}  // namespace

CORVAN_MODULE_START {
    corvan_module::Binder b(corvan_lookup);
    fw.print = FW_FN(b, Kbx_SystemPrintf);
    fw.missing = FW_FN(b, Corvan_NoSuchFunction);
    fw.copy = FW_FN(b, memcpy);
    if (!b.complete()) return 1;
    fw.print("module missing: started\n");
    return 0;
}
