// Small helpers that the camera's pipe nodes hand to each other by pointer.
#pragma once
#include <stdint.h>

extern "C" {

// Stores 0 into the word.
void iss_inc_clear_word(uint32_t* pWord);

}  // extern "C"
