// The GBCE placeholder: it clears exactly its block and traces every entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_test.h"
#include "gbce_dummy_fw.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Drives the placeholder through create, control, process and two deletes on a board, collecting
// results inside the run and checking them after it. The counter here then tallies trace lines in
// the console text.
size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

TEST(GbceDummy, ClearsItsBlockAndNothingBeyond) {
    // Process gets the address 32 bytes in, which leaves 32 guard bytes of 0xFF on each side of
    // the 1092.
    std::vector<uint8_t> block(GBCE_SETTINGS_SIZE + 64, 0xFF);
    std::vector<int32_t> r;
    // Starts at 1 so that the later zero must come from the memory counter.
    uint32_t mem = 1;
    fwtest::Board b;
    b.run([&] {
        *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
        VKMM_OSAL_SetTraceGroup(0x20);
        GbceInstance* g = nullptr;
        r.push_back(gbce_create(&g, nullptr));
        r.push_back(g != nullptr && g->word == 0);
        r.push_back(gbce_control(g, nullptr));
        r.push_back(gbce_process(g, nullptr, block.data() + 32));
        r.push_back(gbce_delete(g));
        r.push_back(gbce_delete(nullptr));
        mem = VKMM_OSAL_GetMemCounter();
    });
    EXPECT_EQ(r, (std::vector<int32_t>{0, 1, 0, 0, 0, -1}));
    size_t zeros = 0;
    for (uint8_t v : block) zeros += v == 0;
    EXPECT_EQ(zeros, 1092u);
    for (size_t i = 0; i < block.size(); ++i)
        EXPECT_EQ(block[i], (i >= 32 && i < 32 + 1092) ? 0 : 0xFF) << i;
    EXPECT_EQ(mem, 0u);
    std::string c = b.console();
    // Create, control, process and both deletes enter; the null delete returns before its exit
    // trace.
    EXPECT_EQ(count(c, "GBCEFW :: Enter\r\n"), 5u);
    EXPECT_EQ(count(c, "GBCEFW :: Exit\r\n"), 4u) << "the refused delete has no exit line";
}

}  // namespace
