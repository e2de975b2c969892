// Small helpers of the camera's pipe nodes (see iss_inc.h).
#include "iss_inc.h"

extern "C" {

void iss_inc_clear_word(uint32_t* pWord) {
    if (pWord) *pWord = 0;
}

}  // extern "C"
