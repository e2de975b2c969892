// The engine table of the H.264 decoder's tests: "mvxhd_vidsvr" with the
// H.264 decoder in its firmware row (scratch group 1) and the accelerator's
// test codec (scratch group 8), so the two can take turns on the
// accelerator.
#include "engine.h"
#include "h264dec.h"
#include "mvxhd_testdec.h"
#include "viddec3.h"

namespace {

const char* const kDecTypes[] = {VIDDEC3_INTERFACE_TYPE, nullptr};
const uint16_t kDecClassConfig[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

Engine_AlgTableEntry g_vidsvrAlgs[] = {
    {"mvxhd_h264dec", 0x4D580002u, &mvxhd_h264dec_fxns.ialg, nullptr, kDecTypes, 1, 1, 0, &mvxhd_h264dec_iresFxns,
     kDecClassConfig},
    {"mvxhd_testdec", 0x4D5800FEu, &MVXHD_TESTDEC_FXNS.ialg, nullptr, kDecTypes, 1, 8, 0, &MVXHD_TESTDEC_IRESFXNS,
     kDecClassConfig},
    {nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

Engine_AlgTableEntry g_localAlgs[] = {
    {nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

} // namespace

Engine_TableEntry Engine_config[] = {
    {"mvxhd_vidsvr", g_vidsvrAlgs, nullptr, nullptr, 8, 0},
    {"local", g_localAlgs, nullptr, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, 0, 0},
};
