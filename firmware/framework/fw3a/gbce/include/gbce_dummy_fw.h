// The global brightness and contrast enhancement step of the statistics
// generator: a placeholder that computes nothing and hands back an all-zero
// settings block.
#pragma once
#include <stdint.h>

extern "C" {

#define GBCE_SETTINGS_SIZE 1092u

typedef struct GbceInstance {
    uint32_t word;
} GbceInstance;

int32_t gbce_create(GbceInstance** location, const void* creation);
int32_t gbce_delete(GbceInstance* g);
int32_t gbce_control(GbceInstance* g, const void* control);
// Clears the GBCE_SETTINGS_SIZE bytes of `settings`.
int32_t gbce_process(GbceInstance* g, const void* input, void* settings);

}  // extern "C"
