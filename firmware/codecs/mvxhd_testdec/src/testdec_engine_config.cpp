// The engine table of the builds that carry the test codec (its unit tests
// and the board's test image): "mvxhd_vidsvr" with the test codec in
// scratch group 8, past the eight groups of the firmware's own codecs.
#include "engine.h"
#include "mvxhd_testdec.h"
#include "viddec3.h"

namespace {

const char* const kDecTypes[] = {VIDDEC3_INTERFACE_TYPE, nullptr};
const uint16_t kDecClassConfig[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

Engine_AlgTableEntry g_vidsvrAlgs[] = {
    {"mvxhd_testdec", 0x4D5800FEu, &MVXHD_TESTDEC_FXNS.ialg, nullptr, kDecTypes, 1, 8, 0, &MVXHD_TESTDEC_IRESFXNS,
     kDecClassConfig},
    {nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

Engine_AlgTableEntry g_localAlgs[] = {
    {nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

} // namespace

Engine_TableEntry Engine_config[] = {
    {"mvxhd_vidsvr", g_vidsvrAlgs, nullptr, nullptr, 1, 0},
    {"local", g_localAlgs, nullptr, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, 0, 0},
};
