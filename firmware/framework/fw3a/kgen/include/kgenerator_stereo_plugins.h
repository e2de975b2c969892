// The two-camera generator's exposure and white-balance plug-in tables and
// the two-camera exposure's records (apart from kgenerator.h: the 3A
// manager's and the anti-flicker's headers clash with the 3A provider's).
#pragma once
#include "cam3a_manager_stereo.h"
#include "kgenerator.h"

struct KgenStereoPlugins {
    Cam3AStereoBalancePlugin awb;
    Cam3AStereoExposurePlugin ae;
    AeStereoConfig aeConfig;
    AeStereoInput aeInput[2];
};
