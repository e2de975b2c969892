// The cases of the MPEG-4/H.263 encoder's scripted-codec test image; its
// control words are those of the H.264 encoder's (h264venc_script_control.h).
#pragma once
#include "h264venc_script_control.h"

namespace mpeg4vencscript {

constexpr uint32_t kNumCases = 7;

}  // namespace mpeg4vencscript
