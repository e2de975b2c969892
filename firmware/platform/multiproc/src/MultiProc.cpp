// Processor identities: a build-time name table and the local id.
#include "MultiProc.h"

#include <cstring>

#include "kbx.h"
#include "thalos.h"

namespace {
const char* const kNames[MultiProc_NUMPROCESSORS] = {"Halvo", "AppM3", "SysM3", "MPU"};

// The processor this image was started on.
uint16_t local_id() {
    unsigned id = Thalos_ProcId();
    return id < MultiProc_NUMPROCESSORS ? uint16_t(id) : MultiProc_INVALIDID;
}
}  // namespace

extern "C" {

uint16_t MultiProc_getId(const char* name) {
    if (!name) return local_id();
    for (uint16_t i = 0; i < MultiProc_NUMPROCESSORS; ++i)
        if (std::strcmp(name, kNames[i]) == 0) return i;
    return MultiProc_INVALIDID;
}

const char* MultiProc_getName(uint16_t id) {
    KBX_ASSERT(id < MultiProc_NUMPROCESSORS, "A_invalidMultiProcId", "Invalid MultiProc id");
    return kNames[id];
}

uint16_t MultiProc_getLocalId(void) { return local_id(); }

uint16_t MultiProc_getCount(void) { return MultiProc_NUMPROCESSORS; }

}  // extern "C"
