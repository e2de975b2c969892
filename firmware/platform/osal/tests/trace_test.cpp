// Trace: the level and group gates of every line form, the message number,
// the trace ring and its wrap, the layer's initialisation with the shared
// trace buffer, and the console export.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "kbx.h"
#include "osal_fixture.h"
#include "stmxport.h"
#include "thalos.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "tests/trace_test"

using osal_test::count_of;
using osal_test::OsalBoard;

namespace {

constexpr uint32_t kRing = 0x81FF0000;
constexpr uint32_t kRingData = 0xFFF8;

struct Form {
    const char* marker;
    int gate;
    bool numbered;
};
const Form kForms[] = {
    {"[ERR=", 1, true},  {"[WAR=", 2, true},  {"[INF=", 3, true},  {"[TRC=", 4, true},  {"[MNU=", 0, true},
    {"Depreciated API: ERROR: ", 1, false},   {"Depreciated API: WARNING: ", 2, false},
    {"Depreciated API: INFO: ", 3, false},    {"Depreciated API: TRACE: ", 4, false},
};

void print_every_form(uint32_t group) {
    VKMM_OSAL_TRACE_ERR(group, "e");
    VKMM_OSAL_TRACE_WAR(group, "w");
    VKMM_OSAL_TRACE_INF(group, "i");
    VKMM_OSAL_TRACE_TRC(group, "t");
    VKMM_OSAL_TRACE_MNU(group, "m");
    VKMM_OSAL_TRACE_DEP_ERR(group, "de");
    VKMM_OSAL_TRACE_DEP_WAR(group, "dw");
    VKMM_OSAL_TRACE_DEP_INF(group, "di");
    VKMM_OSAL_TRACE_DEP_TRC(group, "dt");
}

volatile uint32_t* ring_word(uint32_t i) { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kRing)) + i; }
const volatile char* ring_data() { return reinterpret_cast<const volatile char*>(uintptr_t(kRing + 8)); }
std::string ring_text(uint32_t from, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += ring_data()[from + i];
    return s;
}

} // namespace

// Every form against every level from -1 to 4 and a mask with and without
// its group: printed only when both gates pass; the message number moves
// whenever a numbered form passes the level gate, printed or not.
TEST(OsalTrace, LevelAndGroupGates) {
    OsalBoard b;
    b.run([&] {
        const uint32_t group = VKMM_OSAL_TRACEGRP_VIDDEC;
        for (int level = -1; level <= 4; ++level) {
            for (uint32_t mask : {0u, group, ~group}) {
                SCOPED_TRACE("level " + std::to_string(level) + " mask " + osal_test::hex(mask));
                osal_test::set_level((int16_t)level);
                VKMM_OSAL_SetTraceGroup(mask);
                b.clear_console();
                uint32_t n0 = VKMM_OSAL_TraceCounter;
                print_every_form(group);
                std::string out = b.console();
                uint32_t numbered = 0;
                for (const Form& f : kForms) {
                    bool passes = level >= f.gate;
                    numbered += passes && f.numbered;
                    EXPECT_EQ(count_of(out, f.marker), passes && (mask & group) ? 1 : 0) << f.marker;
                }
                EXPECT_EQ(VKMM_OSAL_TraceCounter - n0, numbered);
            }
        }
    });
}

// A line carries the number read before the call, the source and line; the
// arguments of a call that fails the level gate are not evaluated; the
// failed-check, returned-error and camera forms.
TEST(OsalTrace, LineFormsAndLazyArguments) {
    OsalBoard b;
    b.trace(3, VKMM_OSAL_TRACEGRP_SYSTEM);
    int errLine = 0, camLine = 0;
    b.run([&] {
        VKMM_OSAL_TraceCounter = 41;
        errLine = __LINE__ + 1;
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "status = %d", -5);
        int evaluated = 0;
        VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_SYSTEM, "%d", ++evaluated);
        EXPECT_EQ(evaluated, 0);
        EXPECT_EQ(VKMM_OSAL_TraceCounter, 42u);
        VKMM_OSAL_TRACE_FAILED_CHECK(VKMM_OSAL_TRACEGRP_SYSTEM, pHandle != NULL);
        VKMM_OSAL_TRACE_RETURNING_ERROR(VKMM_OSAL_TRACEGRP_SYSTEM, eError);
        camLine = __LINE__ + 1;
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_SYSTEM);
        VKMM_OSAL_TracePrintf("plain %s\n", "printf");
        VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_VIDENC);
        VKMM_OSAL_TracePrintf("hidden\n");
    });
    std::string out = b.console();
    EXPECT_NE(out.find("[ERR=41] tests/trace_test:[" + std::to_string(errLine) + "]:status = -5\r\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("[ERR=42] tests/trace_test:["), std::string::npos);
    EXPECT_NE(out.find("]:Failed check: pHandle != NULL\r\n"), std::string::npos);
    EXPECT_NE(out.find("[ERR=43] tests/trace_test:["), std::string::npos);
    EXPECT_NE(out.find("]:Returning error: eError\r\n"), std::string::npos);
    std::string cam = "]:\nError in ";
    EXPECT_NE(out.find(cam), std::string::npos);
    EXPECT_NE(out.find(", line:" + std::to_string(camLine) + "\n\r\n"), std::string::npos);
    EXPECT_NE(out.find("plain printf\n"), std::string::npos);
    EXPECT_EQ(out.find("hidden"), std::string::npos);
}

// The start-up clears the ring's header; printed bytes go in at the write
// offset; at 0xFFF8 the offset starts again at 0 (and an offset the host
// spoiled does too); a message longer than 1024 chars arrives as its last
// 1024.
TEST(OsalTrace, RingWrapsAndKeepsLastPartOfLongMessages) {
    OsalBoard b;
    *ring_word(0) = 0xDEADBEEF;
    *ring_word(1) = 0x777;
    b.run([] {
        EXPECT_EQ(*ring_word(0), 0u);
        EXPECT_EQ(*ring_word(1), 0u);
        Kbx_SystemPrintf("hello");
        EXPECT_EQ(*ring_word(1), 5u);
        EXPECT_EQ(ring_text(0, 5), "hello");

        *ring_word(1) = kRingData - 8;
        Kbx_SystemPrintf("ABCDEFGHIJKLMNOPQRST");
        EXPECT_EQ(ring_text(kRingData - 8, 8), "ABCDEFGH");
        EXPECT_EQ(ring_text(0, 12), "IJKLMNOPQRST");
        EXPECT_EQ(*ring_word(1), 12u);

        *ring_word(1) = 0x12345;
        Kbx_SystemPrintf("xy");
        EXPECT_EQ(ring_text(0, 2), "xy");
        EXPECT_EQ(*ring_word(1), 2u);

        std::string big;
        for (int i = 0; i < 1500; ++i) big += char('a' + i % 26);
        *ring_word(1) = 0;
        Kbx_SystemPrintf("%s", big.c_str());
        EXPECT_EQ(*ring_word(1), 1024u);
        EXPECT_EQ(ring_text(0, 1024), big.substr(1500 - 1024));
    });
    EXPECT_NE(b.console().find("hello"), std::string::npos);
}

// Init opens the console export (header and sample line), sets level 1,
// clears words 0 and 16, publishes the tools log's physical address and size
// and prints both buffers' addresses; a second init only warns; setting the
// group is reported on the export; de-init closes it.
TEST(OsalInit, PublishesSharedBufferAndOpensExport) {
    OsalBoard b;
    sim::AtuEntry e;
    ASSERT_TRUE(sim::Atu::encode(0x81000000, 0x91000000, 0x1000000, e));
    b.h.board.devices().atu.set_entry(0, e.virt_word, e.phys_word);
    const uint32_t tools = uint32_t(reinterpret_cast<uintptr_t>(tools_log_buffer));
    ASSERT_TRUE(sim::Atu::encode(tools & 0xFF000000u, 0x9E000000, 0x1000000, e));
    b.h.board.devices().atu.set_entry(1, e.virt_word, e.phys_word);
    const uint32_t toolsPa = 0x9E000000 | (tools & 0x00FFFFFFu);
    auto comm = [](uint32_t off) {
        return *reinterpret_cast<volatile uint32_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + off));
    };
    for (uint32_t off : {0u, 8u, 12u, 16u})
        *reinterpret_cast<volatile uint32_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + off)) = 0xA5A5A5A5;
    b.trace(3, VKMM_OSAL_TRACEGRP_SYSTEM);
    b.run([&] {
        VKMM_OSAL_DeInit();
        EXPECT_EQ(VKMM_OSAL_Init(), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_TraceLevelGet(), 1);
        EXPECT_EQ(comm(4), 1u);
        EXPECT_EQ(comm(0), 0u);
        EXPECT_EQ(comm(16), 0u);
        EXPECT_EQ(comm(8), toolsPa);
        EXPECT_EQ(comm(12), 0x10000u);
        EXPECT_EQ(pTraceComm, shared_trace_ComBuff);

        osal_test::set_level(2);
        EXPECT_EQ(VKMM_OSAL_Init(), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_TraceLevelGet(), 2);
        VKMM_OSAL_SetTraceGroup(5);
        EXPECT_EQ(VKMM_OSAL_DeInit(), VKMM_OSAL_ERR_NONE);
        STMXport_params p = {nullptr, 0, "again"};
        STMHandle* h = STMXport_open(&p);
        EXPECT_NE(h, nullptr);
        STMXport_close(h);
    });
    std::string out = b.console();
    const std::string header = "Master ID  Chan Num  Status                  Message/Data\n";
    EXPECT_EQ(count_of(out, header), 2);
    EXPECT_EQ(count_of(out, "myARM        000     STMXport_printf(...)    Sample STM print - no varables\n"), 1);
    char line[160];
    snprintf(line, sizeof line, "]:FYI======================tools_log_buffer PA = %8x  VA = 0x%8x\r\n", toolsPa, tools);
    EXPECT_EQ(count_of(out, line), 1) << out;
    EXPECT_EQ(count_of(out, "]:FYI======================Shared Comm Buffer ,pTraceComm, PA = 91fd0000  VA = 0x81fd0000\r\n"), 1);
    EXPECT_EQ(count_of(out, "]:FYI======================tools_log_buffer Size =    10000\r\n"), 1);
    EXPECT_EQ(count_of(out, "[MNU="), 3);
    EXPECT_EQ(count_of(out, "Depreciated API: WARNING: thalos6/src/vkmm_osal:["), 1);
    EXPECT_EQ(count_of(out, "]:OSAL has already been initialized!!!\n\r\n"), 1);
    EXPECT_EQ(count_of(out, "myARM        001     STMXport_printf(...)    New Trace group set: 5\n"), 1);
    EXPECT_EQ(out.find("ERROR: Virtual Address"), std::string::npos);
}

// The level the host chose holds across the layer's initialisation.
TEST(OsalInit, HostLevelSurvivesInit) {
    OsalBoard b;
    b.run([] {
        VKMM_OSAL_DeInit();
        VKMM_OSAL_TraceSetHostLevel(4);
        EXPECT_EQ(VKMM_OSAL_TraceLevelGet(), 4);
        VKMM_OSAL_Init();
        EXPECT_EQ(VKMM_OSAL_TraceLevelGet(), 4);
        VKMM_OSAL_DeInit();
    });
}

// An export that cannot be opened ends the firmware with status 1.
TEST(OsalInit, ExportOpenFailureExitsWithStatusOne) {
    OsalBoard b;
    static STMHandle* first;
    b.run([] {
        VKMM_OSAL_DeInit();
        STMXport_params p = {nullptr, 0, "first"};
        first = STMXport_open(&p);
        ASSERT_NE(first, nullptr);
        VKMM_OSAL_Init();
        ADD_FAILURE() << "Init returned";
    });
    STMXport_close(first);
    sim::ProcStatus st = b.h.board.status(sim::kProcAppM3);
    EXPECT_TRUE(st.halted);
    EXPECT_EQ(st.status, 1);
    EXPECT_EQ(st.reason, "exit");
}

// The export to a file uses the comma-separated forms; one export at a
// time; a missing handle fails with -12, told to the callback too.
TEST(OsalExport, FileFormsAndRefusals) {
    OsalBoard b;
    std::string path = "/tmp/stmxport_test_" + std::to_string(getpid()) + ".csv";
    std::vector<int32_t> results;
    static std::vector<int32_t>* sink;
    sink = &results;
    b.run([&] {
        VKMM_OSAL_DeInit();
        STMXport_params p = {path.c_str(), 0, "myARM"};
        STMHandle* h = STMXport_open(&p);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(STMXport_open(&p), nullptr);
        auto cb = [](int32_t st) { sink->push_back(st); };
        EXPECT_EQ(STMXport_printf(h, 3, cb, "v=%d", 5), 0);
        EXPECT_EQ(STMXport_printf(nullptr, 3, cb, "lost"), STMXPORT_ERR_WRITE);
        EXPECT_EQ(STMXport_flush(h), 0);
        EXPECT_EQ(STMXport_close(h), 0);
        EXPECT_EQ(STMXport_close(h), STMXPORT_ERR_WRITE);
        STMXport_params append = {path.c_str(), 1, "m2"};
        h = STMXport_open(&append);
        ASSERT_NE(h, nullptr);
        STMXport_printf(h, 12, nullptr, "x");
        STMXport_close(h);
    });
    EXPECT_EQ(results, (std::vector<int32_t>{0, STMXPORT_ERR_WRITE}));
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    unlink(path.c_str());
    EXPECT_EQ(all.str(),
              "Master ID,Chan Num,Status,Message,Data\nmyARM,3,STMXport_printf(...),v=5\n"
              "Master ID,Chan Num,Status,Message,Data\nm2,12,STMXport_printf(...),x\n");
}
