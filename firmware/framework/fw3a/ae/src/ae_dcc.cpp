// The auto-exposure tuning: the component parser, its release, the built-in
// default record and the AE log's parameter names.
#include <string.h>

#include <initializer_list>

#include "ae_fw.h"
#include "dcc_decode.h"

namespace {

// The default step tables (both sets), log identifiers and programs.
uint32_t kStepThresholds[12] = {102, 122, 150, 183, 213, 240, 274, 307, 358, 435, 538, 640};
// Factors pair with thresholds by index, 256 being 1.0. Entries 0 to 5 serve falling ratios and 6
// to 11 rising ones, and the thresholds must ascend because the search in call_ae_calculation
// stops at the first match from each end.
uint32_t kStepFactors[12] = {100, 160, 196, 213, 232, 239, 274, 281, 307, 333, 394, 540};
uint32_t kStepThresholds2[12] = {102, 122, 150, 183, 213, 240, 274, 307, 358, 435, 538, 640};
uint32_t kStepFactors2[12] = {100, 160, 196, 213, 232, 239, 274, 281, 307, 333, 394, 540};
uint8_t kLogIds[55];
// Fills the identifier list while static objects are constructed, so code that runs in another
// file's static constructors may still see zeros. The loops write 5 + 11 + 6 + 33 = 55 entries,
// exactly the array's size, with each identifier from 0 to 54 once.
struct LogIdsInit {
    LogIdsInit() {
        // 0, 1, 21, 13, 14, 2 to 12, 15 to 20, 22 to 54.
        uint32_t n = 0;
        for (uint8_t v : {0, 1, 21, 13, 14}) kLogIds[n++] = v;
        for (uint8_t v = 2; v <= 12; ++v) kLogIds[n++] = v;
        for (uint8_t v = 15; v <= 20; ++v) kLogIds[n++] = v;
        for (uint8_t v = 22; v <= 54; ++v) kLogIds[n++] = v;
    }
} kLogIdsInit;

const uint32_t kPreviewExposures[7] = {5000, 10000, 15000, 20000, 33000, 66000, 100000};
const uint32_t kCaptureExposures[7] = {10000, 20000, 30000, 40000, 67000, 83000, 120000};
const uint32_t kGains[7] = {384, 512, 768, 1024, 1536, 2048, 2560};

// The position in this table is the log identifier, so an entry cannot be moved or removed without
// renaming those after it. Identifiers 10 to 12 are placeholders.
const char* const kNames[55] = {
    "Input exposure time [us]",
    "Input analog gain",
    "Input white balance gain 0",
    "Input white balance gain 1",
    "Input white balance gain 2",
    "Input white balance gain 3",
    "Horizontal number of H3A windows",
    "Vertical number of H3A windows",
    "Number of pixels in H3A window",
    "H3A data address",
    "Not implemented",
    "Not implemented",
    "Not implemented",
    "Output exposure time [us]",
    "Output analog gain",
    "Output exposure for capture",
    "Output analog gain for capture",
    "Output digital gain",
    "Total exposure",
    "Total exposure for capture",
    "Required total exposure",
    "Average luminance level",
    "Target luminance level",
    "AE calculation mode",
    "AE mode",
    "AE control mode",
    "AE view mode",
    "Exposure compensation [U16Q8]",
    "Framerate",
    "Mains frequency",
    "Manual exposure time",
    "Manual analog gain",
    "Manual digital gain",
    "Minimum exposure",
    "Maximum exposure",
    "Minimum analog gain",
    "Maximum analog gain",
    "Minimum digital gain",
    "Maximum digital gain",
    "Manual spotweighting",
    "Sensor mode sensitivity",
    "Stabilization input total exposure",
    "Stabilization output total exposure",
    "Stab. output capture total exposure",
    "Red sum",
    "Green sum",
    "Blue sum",
    "Paxels count",
    "Y level before dividing to YCount * 256",
    "Internal current total exposure",
    "Internal new total exposure",
    "Internal allot input total exposure",
    "Internal allot output total exposure",
    "Auto flicker state",
    "Auto flicker calc. state",
};

}  // namespace

extern "C" {

// Decodes a tuning component into the record at w0 and checks it. A wrong checksum gives -1 before
// anything else is looked at; with the right one and a null w0 the call succeeds without decoding.
// The result -2 comes from the decoder unchanged, and other failures become -1.
int32_t ae_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                     void* w2, uint32_t checksum) {
    (void)useCase, (void)block, (void)w1, (void)w2;
    if (checksum != DCC_CHECKSUM_AE) return -1;
    if (!w0) return 0;
    if (!general) return -1;
    AeTuning* t = static_cast<AeTuning*>(w0);
    int32_t r = dcc_parse_layout(&DCC_LAYOUT_AE, checksum, general, t);
    if (r == -2) return -2;  // the decoder freed what it had allocated
    if (r != 0) return -1;
    // What the algorithm relies on: accumulator positions inside the 20-byte
    // record and step tables of twelve thresholds and twelve factors.
    bool ok = true;
    // The limit of 7 matches the mask in call_data_prepare, which therefore leaves accepted
    // positions unchanged.
    for (uint16_t p : t->positions) ok = ok && p <= 7;
    // The step search indexes entries 0 to 11 without looking at the counts, so a shorter table
    // would be read past its end.
    ok = ok && t->step1ThresholdCount == 12 && t->step1FactorCount == 12 && t->step2ThresholdCount == 12 &&
         t->step2FactorCount == 12;
    if (!ok) {
        // Decoding has succeeded by now and the record may own allocations, so they are released
        // before the failure is reported.
        ae_dcc_release(t);
        return -1;
    }
    uint32_t shorter =
        t->sequenceExposureCount < t->sequenceGainCount ? t->sequenceExposureCount : t->sequenceGainCount;
    // The length is held to the shorter list, so each step has both an exposure and a gain: 8
    // exposures, 6 gains and a length of 10 leave 6. An empty sequence is also switched off.
    if (t->sequenceLength > shorter) t->sequenceLength = shorter;
    if (t->sequenceLength == 0) t->flags[AE_FLAG_SEQUENCE] = 0;
    return 0;
}

void ae_dcc_release(AeTuning* t) {
    if (!t) return;
    dcc_decode_free(&DCC_LAYOUT_AE, t);
}

void ae_dcc_default(AeTuning* t) {
    // Everything not set below stays zero, including the program points after the seventh, which
    // end the programs.
    memset(t, 0, sizeof *t);
    t->firstWord = 1;
    t->initialExposure = 33000;
    t->initialGain = 256;
    t->headWords[0] = 256;
    t->headWords[1] = 28;
    t->positions[AE_POS_BLUE] = 3;
    t->positions[AE_POS_RED] = 0;
    t->positions[AE_POS_GREEN1] = 1;
    t->positions[AE_POS_GREEN2] = 2;
    for (int i = 0; i <= 20; ++i) {
        // 256 x 2^(i/10) and 256 x 2^(-i/10), from the tenths table.
        t->evUp[i] = uint16_t(fw3a_ev_x10_to_linear_q8(i));
        // 65536 / factor is the reciprocal with 8 fractional bits: for i = 10 the pair is 512 and
        // 128, for i = 20 it is 1024 and 64. The index never goes below 0, so the divisor is at
        // least 256.
        t->evDown[i] = uint16_t(65536u / fw3a_ev_x10_to_linear_q8(i));
    }
    t->word112 = 250000;
    t->backgroundWeight = 1;
    t->centreWeight = 3;
    t->centreDivisor = 2;
    t->rangeLimits[0] = 40000;
    t->rangeLimits[1] = 60000;
    AeLimitBlock& l = t->limits;
    l.minExposure = 50;
    // Index 0 is the general case, 1 serves exposure modes 2 and 4, and 2 serves mode 3, as
    // ae_limits_setup selects them.
    l.maxExposure[0] = 33000;
    l.maxExposure[1] = 133000;
    l.maxExposure[2] = 10000;
    l.word152 = 10000;
    l.maxGain = 2048;
    l.minGain = 256;
    l.minCaptureExposure = 50;
    l.maxCaptureExposure[0] = 66000;
    l.maxCaptureExposure[1] = 133000;
    l.maxCaptureExposure[2] = 10000;
    l.word176 = 1000000;
    l.limitExposure = 33000;
    l.limitGain = 512;
    l.word186 = 10000;
    l.maxCaptureGain[0] = l.maxCaptureGain[1] = l.maxCaptureGain[2] = 2048;
    l.minCaptureGain = 256;
    l.flashThresholdExposure = 50000;
    l.flashThresholdGain = 1536;
    l.word204 = 0;
    l.words208[0] = 0;
    l.words208[1] = 256;
    l.target = 64;
    l.targetPercent = 7;
    l.words216[0] = 0;
    l.words216[1] = 255;
    l.word220 = 0;
    t->maxFlashCaptureExposure = 100000;
    t->maxFlashCaptureGain = 2560;
    const uint32_t flash[16] = {65, 180, 5, 50, 100, 512, 50, 32, 8448000, 16, 2560000, 1024, 1536, 512, 5120000, 12800000};
    memcpy(t->flash, flash, sizeof flash);
    const uint32_t model[7] = {40, 64, 80, 500, 1000, 80000, 100000};
    memcpy(t->targetModel, model, sizeof model);
    // The groups are filled alike, so with this record the exposure mode changes the limits but
    // not the programs.
    for (AeProgramGroup& g : t->programs) {
        for (int i = 0; i < 7; ++i) {
            g.previewExposures[i] = kPreviewExposures[i];
            g.previewGains[i] = kGains[i];
            g.captureExposures[i] = kCaptureExposures[i];
            g.captureGains[i] = kGains[i];
        }
        // The count exceeds the seven points set; ae_programs_setup stops at the first zero
        // exposure.
        g.previewCount = 10;
        g.captureCount = 10;
    }
    t->step1ThresholdCount = t->step1FactorCount = t->step2ThresholdCount = t->step2FactorCount = 12;
    // These pointers lead to static tables shared by each default record, not to memory from the
    // decoder, so a write through one record shows in the others.
    t->step1Thresholds = kStepThresholds;
    t->step1Factors = kStepFactors;
    t->step2Thresholds = kStepThresholds2;
    t->step2Factors = kStepFactors2;
    const uint32_t flicker[6] = {1, 0, 32, 300, 1, 75};
    memcpy(t->flicker, flicker, sizeof flicker);
    t->faceBands[0] = 40;
    t->faceBands[1] = 280;
    t->faceBands[2] = 60;
    t->faceBands[3] = 260;
    t->faceWord = 52;
    t->logIdCount = 55;
    t->logIds = kLogIds;
    t->logWord = 55;
    t->logStopWhenFull = 0;
    t->logLength = 256;
    // The built-in exposure sequence is empty and switched off.
    t->sequenceExposureCount = t->sequenceGainCount = 0;
    t->sequenceExposures = t->sequenceGains = nullptr;
    t->sequenceLength = 0;
    const uint8_t flags[12] = {1, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0};
    memcpy(t->flags, flags, sizeof flags);
}

const char* ae_param_name(uint32_t id) { return id < 55 ? kNames[id] : "Unknown parameter"; }

// The field needs room for 64 bytes: up to 63 characters and the terminator. Longer names are cut,
// and bytes after the terminator keep their old content.
void ae_param_name_copy(char* field, uint32_t id) {
    const char* n = ae_param_name(id);
    size_t len = strlen(n);
    if (len > 63) len = 63;
    memcpy(field, n, len);
    field[len] = 0;
}

}  // extern "C"
