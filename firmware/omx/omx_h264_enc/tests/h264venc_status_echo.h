// What the scripted H.264 encoders of the tests answer to MFI_GETSTATUS:
// the creation values they were made with, the dynamic record and groups
// they were last given, so that the component's copy-back changes nothing.
#pragma once
#include <cstring>

#include "omx_h264venc.h"

namespace h264venctest {

inline void echo_status(const H264ENC_CreateParams& created, const VIDENC2_DynParams& dyn,
                        const H264ENC_DynParams& groups, H264ENC_Status* s) {
    const VIDENC2_CreateParams& g = created.videnc2Params;
    s->encodePreset = g.encodePreset;
    s->rateCtrlPreset = g.rateCtrlPreset;
    s->refGapMax = g.refGapMax;
    s->chromaLayout = g.chromaLayout;
    s->contentKind = g.contentKind;
    s->runMode = g.runMode;
    s->profileCode = g.profileCode;
    s->levelCode = g.levelCode;
    s->inputUnitMode = g.inputUnitMode;
    s->outputUnitMode = g.outputUnitMode;
    s->dynParams = dyn;
    std::memcpy(s->groups, reinterpret_cast<const uint8_t*>(&created) + 84, sizeof s->groups);
    // The dynamic groups in force.
    std::memcpy(s->groups, &groups.rateControl, sizeof groups.rateControl);
    std::memcpy(s->groups + 44, &groups.interCoding, sizeof groups.interCoding);
    std::memcpy(s->groups + 84, &groups.sliceCoding, sizeof groups.sliceCoding);
}

}  // namespace h264venctest
