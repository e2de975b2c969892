// Test codecs: a video decoder and a video encoder with the full function
// tables (an instance record and an internal scratch record; one resource
// of a test protocol served by a test manager registered with RMAN), which
// record every call made on them; and the engine table of the tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithm.h"
#include "ce_runtime.h"
#include "dskt2.h"
#include "engine.h"
#include "fcsettings.h"
#include "fw_test.h"
#include "iresman_nullres.h"
#include "osalsupport.h"
#include "rman.h"
#include "viddec3.h"
#include "videnc2.h"
#include "vkmm_osal.h"

namespace tc {

// Every call on the test codecs and the test manager, in order.
std::vector<std::string>& calls();
// What the tests can make the codecs do.
struct Script {
    int32_t processResult = 0;
    int32_t controlResult = 0;
    bool modifyInArgs = false;       // process writes inArgs' byte count
    bool modifyDynParams = false;    // control writes dynParams' word 1
    bool modifyStatusBufSize = false;
    bool failAssign = false;         // the manager grants no handle
    bool failFreeHandles = false;    // the manager's freeHandles fails
    int32_t outArgsSeenWord = -1;    // process: outArgs word 1 when the codec ran
    void (*inProcess)() = nullptr;   // called inside process (a board test yields there)
    uint32_t singleHeapSeen = 0xFF;  // algInit: 1 when both records came as IALG_ESDATA
};
Script& script();

extern IVIDDEC3_Fxns TESTDEC_FXNS;
extern IVIDENC2_Fxns TESTENC_FXNS;
extern IRES_Fxns TEST_IRESFXNS;
extern IRESMAN_Fxns TEST_RESMAN;
// A decoder table whose process does nothing at all (for the benchmark).
extern IVIDDEC3_Fxns NOPDEC_FXNS;

// Every module as after a new boot; the test manager is registered once
// RMAN is up (call register_manager() after CERuntime_init()).
void reset_all();
void register_manager();

inline void on_board(const std::function<void()>& body) {
    reset_all();
    fwtest::Board b;
    bool done = b.run(body);
    EXPECT_TRUE(done) << b.status().reason << "\n" << b.console();
}

// The run-time up with the test manager.
inline void up() {
    CERuntime_init();
    register_manager();
    calls().clear();
}

inline Thalos_HeapStats stats(Thalos_IHeap* h) {
    Thalos_HeapStats st;
    Thalos_MemGetStats(h, &st);
    return st;
}

} // namespace tc
