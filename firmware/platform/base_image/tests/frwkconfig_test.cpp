// The base image's framework set-up on a board: the registry it leaves, the
// tiled-memory slots it replaces, its memory functions and the translation.
#include <gtest/gtest.h>

#include "baseimage_frwkconfig.h"
#include "fw_test.h"
#include "iresman_nullres.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "rman.h"
#include "rman_priv.h"
#include "vkmm_osal.h"

namespace {

TEST(FrameworkSetup, RegistryTiledSlotsMemoryAndTranslation) {
    fwtest::Board b;
    b.translate();
    std::vector<std::string> wrong;
    IRES_Status second = IRES_OK;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        if (_BaseImage_lastStatus() != IRES_OK) wrong.push_back("set-up status " + std::to_string(_BaseImage_lastStatus()));
        // RMAN_init registered the accelerator's manager already.
        IRESMAN_Params p = {12, BaseImage_RmanAlloc, BaseImage_RmanFree};
        second = RMAN_register(&IRESMAN_VXACC2, &p);
        std::vector<IRESMAN_Fxns*> slots;
        for (int i = 0; i < _RMAN_tableIndex(); i++)
            if (_RMAN_slot(i)) slots.push_back(_RMAN_slot(i));
        if (slots.size() != 3 || slots[0] != &IRESMAN_NULLRES ||
            std::find(slots.begin(), slots.end(), &IRESMAN_VXACC2) == slots.end() ||
            std::find(slots.begin(), slots.end(), &IRESMAN_TILEDMEMORY) == slots.end())
            wrong.push_back("registry");
        if (IRESMAN_TILEDMEMORY.getHandles != BaseImage_TiledMemGetHandles ||
            IRESMAN_TILEDMEMORY.freeHandles != BaseImage_TiledMemFreeHandles)
            wrong.push_back("tiled-memory slots");
        // A codec's tiled request goes through the base image's pair: a 1-D
        // page request gets plain memory (the default pair would ask the host).
        IALG_Obj alg = {nullptr};
        IRES_TILEDMEMORY_ProtocolArgs a = {28, IRES_PERSISTENT, 0, 1, 4096, 0, 128};
        IRES_Status st;
        auto* h = reinterpret_cast<IRES_TILEDMEMORY_Handle>(
            IRESMAN_TILEDMEMORY.getHandles(&alg, reinterpret_cast<IRES_ProtocolArgs*>(&a), 0, &st));
        if (!h || st != IRES_OK || h->isTiledMemory != 0 || h->viewBaseAddress != h->memoryBaseAddress)
            wrong.push_back("tiled request");
        if (h) IRESMAN_TILEDMEMORY.freeHandles(&alg, reinterpret_cast<IRES_Handle>(h), reinterpret_cast<IRES_ProtocolArgs*>(&a), 0);
        // Memory functions.
        uint32_t before = VKMM_OSAL_GetMemCounter();
        if (!BaseImage_RmanAlloc(nullptr, 0)) wrong.push_back("count 0");
        void* untouched = reinterpret_cast<void*>(0x1234);
        IALG_MemRec recs[4] = {{16, 4, IALG_EXTERNAL, IALG_PERSIST, nullptr},
                               {32, 8, IALG_EXTERNAL, IALG_PERSIST, nullptr},
                               {0x7FFFFFF0u, 4, IALG_EXTERNAL, IALG_PERSIST, nullptr},
                               {16, 4, IALG_EXTERNAL, IALG_PERSIST, untouched}};
        if (BaseImage_RmanAlloc(recs, 4)) wrong.push_back("third allocation should fail");
        if (VKMM_OSAL_GetMemCounter() != before) wrong.push_back("first two not freed");
        if (recs[2].base != nullptr || recs[3].base != untouched) wrong.push_back("later records");
        // Translation of an arena address (a heap block) is that address.
        void* blk = VKMM_OSAL_Malloc(64, 1, 4, 0, nullptr);
        uint32_t va = (uint32_t)(uintptr_t)blk;
        if (va < sim::kArenaBase || va >= sim::kArenaBase + sim::kArenaSize) wrong.push_back("heap not in the arena");
        if (BaseImage_VirtToPhys(va) != va) wrong.push_back("translation");
        VKMM_OSAL_Free(blk);
    }));
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_EQ(second, IRES_EEXISTS);
}

} // namespace
