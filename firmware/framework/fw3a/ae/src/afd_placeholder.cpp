// The anti-flicker calls of the exposure plug-in, until the anti-flicker
// module is built: each succeeds and changes nothing, so the detected
// flicker stays "none yet".
#include "ae_fw.h"

extern "C" {

int32_t auto_flicker_init(void* instance) { return instance ? 0 : 1; }
int32_t auto_flicker_config(void* instance, void* configuration) {
    (void)configuration;
    return instance ? 0 : 1;
}
int32_t afd_process(void* instance, AeInput* input, AeOutput* output) {
    (void)input, (void)output;
    return instance ? 0 : 1;
}
int32_t afd_delete_thr(void* instance) { return instance ? 0 : 1; }

}  // extern "C"
