// The default ISP parameter set the camera component seeds its owner data
// with: every module block points at a default table of this module, and
// the three colour blocks hold the colour-correction matrix, the identity
// and the BT.601 RGB-to-YCbCr matrix.
#include <string.h>

#include "iss_inc.h"

namespace {

// Default tables; the writable ones are reset by every init.
const int16_t kCcmCoeffs[9] = {442, -194, 8, -136, 441, -49, -18, -315, 400};
const int16_t kIdentityCoeffs[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
const int16_t kYuvCoeffs[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21};
const int16_t kZeroOffsets[3] = {0, 0, 0};
const int16_t kYuvOffsets[3] = {0, 128, 128};
const uint16_t kWbOffsets[4] = {0, 0, 0, 0};
const uint16_t kWbGains[4] = {512, 512, 512, 512};  // Q9 unity
const uint16_t kFilterValues[8] = {};
const uint8_t kFilterBytes[8] = {};
const uint8_t kHistBytes[4] = {};
const IPIPE_HIST_REGION kHistRegions[4] = {};

IPIPE_MATRIX_SETTINGS gCcm;
IPIPE_MATRIX_SETTINGS gIdentity;
IPIPE_RGB2YUV_SETTINGS gYuv;
IPIPE_FILTER8_SETTINGS gFilter;
IPIPE_STAGE1B8_SETTINGS gStage1B8;
IPIPE_WB_SETTINGS gWb;
IPIPE_STAGE1F0_SETTINGS gStage1F0;
IPIPE_GAMMA_SETTINGS gGamma;
IPIPE_TABLE2CC_SETTINGS gTable2CC;
IPIPE_FLAG_SETTINGS gFlags;
IPIPE_NINECOEF_SETTINGS gNineCoef;
IPIPE_STAGE31C_SETTINGS gStage31C;
IPIPE_STAGE90_SETTINGS gStage90;
IPIPE_HIST_SETTINGS gHist;
IPIPE_BOXCAR_SETTINGS gBoxcar;
IPIPE_ROWCOL_SETTINGS gRowCol;
IPIPE_TABLE768_SETTINGS gTable768;
IPIPE_STAGE44_SETTINGS gStage44;
IPIPE_STAGE34_SETTINGS gStage34;
ISIF_SHADING_STATE gShading = [] {
    ISIF_SHADING_STATE t{};
    t.width = 640;
    return t;
}();
ISIF_GROUP8_SETTINGS gGroup8;
ISIF_GROUP9_SETTINGS gGroup9;
ISIF_GAINS_SETTINGS gGains;
ISIF_DEFECT_SETTINGS gDefects;
H3A_AEWB_SETTINGS gAewb;
H3A_AF_SETTINGS gAf;
H3A_COMMON_SETTINGS gCommon;

// The writable default area.
struct DefaultArea {
    uint32_t enable;  // 0: the shading block is adjusted at every init
    uint8_t rsz[4];   // the two resizer records, two bytes each
    uint16_t level;   // 1000
};
DefaultArea gArea;

}  // namespace

extern "C" void iss_default_params_init(ISP_SETTINGS* s) {
    if (s == nullptr) return;
    memset(s, 0, sizeof *s);
    // Group 1: the sensor interface.
    s->isifMask = 3;
    s->isif80 = 6;
    if (gArea.enable == 0) {
        gShading.enable = 0;
        gShading.table = 0;
        gShading.pitch = uint16_t((gShading.width / 4u) & ~3u);
        gShading.initX = 1;
    }
    // The clamp's DC offset (signed), written back at every init.
    const int16_t dcOffset = -200;
    memcpy(&gGroup8.h4, &dcOffset, sizeof dcOffset);
    s->shading = &gShading;
    s->group8 = &gGroup8;
    s->group9 = &gGroup9;
    s->gains = &gGains;
    s->defects = &gDefects;
    // Group 2: the IPIPE stages.
    s->ipipeMask = 0xE67FFu;
    s->colourOrder = 0;
    gFilter = IPIPE_FILTER8_SETTINGS{};
    gFilter.p8 = kFilterValues;
    gFilter.p12 = kFilterBytes;
    gFilter.p16 = kFilterBytes;
    s->filter1 = &gFilter;
    s->filter2 = &gFilter;
    s->stage1B8 = &gStage1B8;
    gWb = IPIPE_WB_SETTINGS{kWbOffsets, kWbGains};
    s->whiteBalance = &gWb;
    s->stage1F0 = &gStage1F0;
    s->gamma = &gGamma;
    gCcm = IPIPE_MATRIX_SETTINGS{kCcmCoeffs, kZeroOffsets};
    gIdentity = IPIPE_MATRIX_SETTINGS{kIdentityCoeffs, kZeroOffsets};
    gYuv = IPIPE_RGB2YUV_SETTINGS{0, 0, kYuvCoeffs, kYuvOffsets};
    // The block begins with the 16-bit values 4096 and 0.
    const uint16_t yuvHead = 4096;
    memcpy(&gYuv, &yuvHead, sizeof yuvHead);
    s->matrix1 = &gCcm;
    s->matrix2 = &gIdentity;
    s->rgb2yuv = &gYuv;
    s->table2CC = &gTable2CC;
    s->flags2C8 = &gFlags;
    s->nineCoef = &gNineCoef;
    s->stage31C = &gStage31C;
    s->stage90 = &gStage90;
    gHist = IPIPE_HIST_SETTINGS{};
    gHist.regions = kHistRegions;
    gHist.p16 = kHistBytes;
    s->histogram = &gHist;
    s->boxcar = &gBoxcar;
    s->rowCol = &gRowCol;
    s->table768 = &gTable768;
    s->stage44 = &gStage44;
    s->stage34 = &gStage34;
    // Group 3: the slot after the stages stays empty (its module is off in
    // the mask); the IPIPE interface's four records, the driver's second
    // table twice, as every memory-input job of the ISP gives them.
    s->ipipeif[0] = reinterpret_cast<const uint8_t*>(&ISP_DRV_IfTable1);
    s->ipipeif[1] = reinterpret_cast<const uint8_t*>(&ISP_DRV_IfTable2);
    s->ipipeif[2] = reinterpret_cast<const uint8_t*>(&ISP_DRV_IfTable2);
    s->ipipeif[3] = ISP_DRV_IfTable3;
    s->ipipeifMask = 15;
    // Group 4: the resizer records.
    s->rsz[0] = &gArea.rsz[0];
    s->rsz[1] = &gArea.rsz[2];
    s->rszMask = 0xFFFF;
    // Group 5: the statistics engines.
    gArea.level = 1000;
    s->aewb = &gAewb;
    s->af = &gAf;
    s->common = &gCommon;
    s->h3aMask = 0;
}
