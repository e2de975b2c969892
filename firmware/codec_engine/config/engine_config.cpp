// The firmware's engine table: "mvxhd_vidsvr" with one local row per codec
// (scratch groups 0 to 7), and the empty default engine "local". A codec
// library fills its row's function tables when it is built into the image;
// until then the row has none and creating that codec fails cleanly.
#include "engine.h"
#include "h264dec.h"
#include "vp6dec.h"
#include "vp7dec.h"
#include "realvdec.h"
#include "vc1vdec.h"
#include "h264enc.h"
#include "mpeg4dec.h"
#include "mpeg4enc.h"
#include "videnc2.h"
#include "viddec3.h"

namespace {

const char* const kDecTypes[] = {VIDDEC3_INTERFACE_TYPE, nullptr};
const char* const kEncTypes[] = {VIDENC2_INTERFACE_TYPE, nullptr};

// Codec-class configuration: every flag set (carried, not read).
const uint16_t kDecClassConfig[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const uint16_t kEncClassConfig[22] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

Engine_AlgTableEntry g_vidsvrAlgs[] = {
    {"mvxhd_h264enc", 0x4D580001u, &mvxhd_h264enc_fxns.ialg, nullptr, kEncTypes, 1, 0, 0, &mvxhd_h264enc_iresFxns,
     kEncClassConfig},
    {"mvxhd_h264dec", 0x4D580002u, &mvxhd_h264dec_fxns.ialg, nullptr, kDecTypes, 1, 1, 0, &mvxhd_h264dec_iresFxns,
     kDecClassConfig},
    {"mvxhd_vp6dec", 0x4D580003u, &mvxhd_vp6dec_fxns.ialg, nullptr, kDecTypes, 1, 2, 0, &mvxhd_vp6dec_iresFxns,
     kDecClassConfig},
    {"mvxhd_vp7dec", 0x4D580004u, &mvxhd_vp7dec_fxns.ialg, nullptr, kDecTypes, 1, 3, 0, &mvxhd_vp7dec_iresFxns,
     kDecClassConfig},
    {"mvxhd_mpeg4dec", 0x4D580005u, &mvxhd_mpeg4dec_fxns.ialg, nullptr, kDecTypes, 1, 4, 0, &mvxhd_mpeg4dec_iresFxns,
     kDecClassConfig},
    {"mvxhd_mpeg4enc", 0x4D580006u, &mvxhd_mpeg4enc_fxns.ialg, nullptr, kEncTypes, 1, 5, 0, &mvxhd_mpeg4enc_iresFxns,
     kEncClassConfig},
    {"mvxhd_vc1vdec", 0x4D580007u, &mvxhd_vc1vdec_fxns.ialg, nullptr, kDecTypes, 1, 6, 0, &mvxhd_vc1vdec_iresFxns,
     kDecClassConfig},
    {"mvxhd_realvdec", 0x4D580008u, &mvxhd_realvdec_fxns.ialg, nullptr, kDecTypes, 1, 7, 0, &mvxhd_realvdec_iresFxns,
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
