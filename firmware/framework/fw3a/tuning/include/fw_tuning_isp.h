// The tuning module's components into the blocks of the ISP settings
// record: one copy per component, in the settings block's field layout.
// Each writes the block's fields only; its change flag is the caller's.
// Used by the viewfinder generator and by the statistics generator's
// conversion.
#pragma once
#include <stdint.h>

#include "cam3a_isp_settings.h"
#include "fw_tuning.h"

extern "C" {

void fw_tuning_isp_grid(const FwTuningGridBlock* c, Cam3AIspGridTable* b);    // block 4
void fw_tuning_isp_c1(const FwTuningId1* c, Cam3AIspBlock23* b);               // block 23
void fw_tuning_isp_c4(const FwTuningId4* c, Cam3AIspTwoMode* b);               // block 30
void fw_tuning_isp_eight_level(const FwTuningId5* c, Cam3AIspEightLevel* b);   // blocks 8, 9
void fw_tuning_isp_c8(const FwTuningId8* c, Cam3AIspBlock10* b);               // block 10
void fw_tuning_isp_c9(const FwTuningId9* c, Cam3AIspBlock11* b);               // block 11
void fw_tuning_isp_tone(const FwTuningId11* c, Cam3AIspGamma* b);              // block 25
void fw_tuning_isp_matrix(const FwTuningRgb2Rgb* c, Cam3AIspMatrix* b);        // blocks 26, 27
void fw_tuning_isp_3d(const FwTuningId13* c, Cam3AIsp3DTable* b);              // block 31
void fw_tuning_isp_yuv(const FwTuningId15* c, Cam3AIspYcbcr* b);               // block 28
void fw_tuning_isp_c14(const FwTuningId14* c, Cam3AIspBlock12* b);             // block 12
void fw_tuning_isp_c19(const FwTuningThreeBytes* c, Cam3AIspTwoBytes* b);      // block 13
void fw_tuning_isp_c16(const FwTuningId16* c, Cam3AIspBlock14* b);             // block 14
void fw_tuning_isp_c17(const FwTuning14Bytes* c, Cam3AIspBlock15* b);          // block 15
void fw_tuning_isp_c18(const FwTuning14Bytes* c, Cam3AIspBlock32* b);          // block 32
void fw_tuning_isp_c39(const FwTuningId39* c, Cam3AIspBlock16* b);             // block 16

}  // extern "C"
