// What the two open-loop piezo back ends (types 1 and 2) share: the park,
// the relative move, the configuration check, the runs of the planners and
// the schedule listing. Each includer defines its trace file and word.
#pragma once
#include "hllc_priv.h"

extern "C" {

// A run of `steps` (signed): full entries then the rest when it is not 0.
// A run of 0 or less in its direction adds nothing; 1 when the table would
// overflow (nothing written).
int32_t hllc_piezo_run(hllc_data* d, int32_t steps, int32_t* count);
// Runs of a distance forwards or backwards: nothing for a distance of 0 or
// less.
int32_t hllc_piezo_forward(hllc_data* d, int32_t distance, int32_t* count);
int32_t hllc_piezo_backward(hllc_data* d, int32_t distance, int32_t* count);
// A distance driven back towards the park end, in forward steps:
// distance x back_ratio_num / back_ratio_den.
int32_t hllc_piezo_back(const hllc_data* d, int32_t distance);
// Lists the schedule under the given trace word's bit 17.
void hllc_piezo_list(const hllc_data* d, uint32_t trace);
int32_t hllc_piezo_common_park(hllc_ctx* ctx, const char* tag, uint32_t trace);
int32_t hllc_piezo_common_move(Cam3AThreadMsg* msg, hllc_ctx* ctx, uint32_t trace);
int32_t hllc_piezo_common_cfg(hllc_ctx* ctx, uint32_t trace);

}  // extern "C"
