// A board with the accelerator's model on which the accelerator manager's
// tests run their firmware in tasks of AppM3.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "dskt2.h"
#include "fcsettings.h"
#include "fw_test.h"
#include "hw_access.h"
#include "iresman_vxacc2.h"
#include "mvxhd/mvxhd.h"
#include "mvxhd_access.h"
#include "iresman_nullres.h"
#include "mvxhd_images.h"
#include "osalsupport.h"
#include "rman.h"

namespace vxacc2_test {

inline bool alloc(IALG_MemRec* r, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        r[i].base = Thalos_MemCalloc(nullptr, r[i].size, r[i].alignment ? r[i].alignment : 4);
        if (!r[i].base) return false;
    }
    return true;
}
inline void release(IALG_MemRec* r, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        if (r[i].base) Thalos_MemFree(nullptr, r[i].base, r[i].size);
}
inline IRESMAN_Params params() { return IRESMAN_Params{sizeof(IRESMAN_Params), alloc, release}; }

struct Fixture : ::testing::Test {
    Fixture() {
        IRESMAN_VXACC2_reset_P();
        FCSettings_reset();
        OsalSupport_reset();
        IRESMAN_NULLRES_reset();
        b.translate();
    }
    fwtest::Board b;
    sim::mvxhd::Model& model() { return *b.board().mvxhd(); }
};

// Loads the test codec's programs and table into the sequencers (through
// the access operations) and releases them: the model takes on the test
// personality. Staging buffers in the arena.
inline void load_test_codec(IRES_VXACC2_Handle h) {
    auto* stage = reinterpret_cast<uint8_t*>(uintptr_t(sim::kArenaSpare + 0x100000));
    auto load = [&](const uint32_t* img, uint32_t size, uint32_t seqOff, uint32_t type, uint8_t seq) {
        std::memcpy(stage, img, size);
        MVXHD_LoadImage(h, stage, size, 0x30000, seqOff, type, seq, 2, 0);
    };
    hw_write32(h->resetControlAddress, hw_read32(h->resetControlAddress) | MVXHD_RESET_SEQUENCERS);
    load(MVXHD_TestCodecSeq0, MVXHD_TESTCODECSEQ0_SIZE, 0, MVXHD_LOAD_PROGRAM, 0);
    load(MVXHD_TestCodecSeq1, MVXHD_TESTCODECSEQ1_SIZE, 0, MVXHD_LOAD_PROGRAM, 1);
    load(MVXHD_TestCodecTable, MVXHD_TESTCODECTABLE_SIZE, 0x400000, MVXHD_LOAD_DATA, 0);
    hw_write32(h->resetControlAddress, hw_read32(h->resetControlAddress) & ~MVXHD_RESET_SEQUENCERS);
}

// The test codec's parameter block (see INTERFACE.md).
inline void test_params(IRES_VXACC2_Handle h, const void* in, void* out, uint32_t width, uint32_t height,
                        uint32_t pitch) {
    auto* p = reinterpret_cast<volatile uint32_t*>(uintptr_t(h->memoryBaseAddress + 0x100));
    p[0] = BaseImage_VirtToPhys((uint32_t)(uintptr_t)in);
    p[1] = BaseImage_VirtToPhys((uint32_t)(uintptr_t)out);
    p[2] = width;
    p[3] = height;
    p[4] = pitch;
    p[5] = 0;
}

} // namespace vxacc2_test
