// The stand-in exposure, white-balance and focus families.
#include "cam3a_stub_alg.h"

#include <string.h>

#include <initializer_list>

#include "fw3a_ev.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Drives three 3A loops from frame statistics or a fixed script, so that calling code can run
// without the real algorithms. Callers reach the functions through three constant entry tables. A
// create call allocates a zeroed instance and hands it back as an opaque handle, and delete frees
// it. Control copies a configuration in, and process then reads it with the frame's input, updates
// the instance's output or status and fills the caller's result. Status, maker-note and store
// calls read back what process left, so before the first frame they show the values set by create,
// control or restore. Exposure and white balance share the paxel reader.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/stub_alg/src/cam3a_stub_alg"
#define STUB_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

namespace {

// The slot is the running total modulo 64, so the 65th call (total 64 before it) lands in slot 0
// over the oldest entry. The total itself is not wrapped to 64, which lets the readers below work
// out where the oldest entry sits.
void note(StubCallRing* r, uint32_t entry, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    r->calls[r->total % STUB_CALL_RING] = {entry, a, b, c};
    ++r->total;
}

extern "C++" {
// A template cannot have C linkage, so it needs this C++ linkage block inside the surrounding
// extern "C".
template <typename T>
T* alloc_zeroed() {
    // No constructor runs: T must be a plain record for which all-zero bytes are a valid start.
    // The memory belongs to the OSAL heap and must go back through VKMM_OSAL_Free, as the delete
    // entries do.
    T* p = static_cast<T*>(VKMM_OSAL_Malloc(sizeof(T), 0, 4, 0, nullptr));
    if (p) memset(p, 0, sizeof(T));
    return p;
}
}

// Ring words are 32 bits wide, so a pointer is noted by its low 32 bits; it serves for comparing,
// not for dereferencing.
uint32_t word_of(const void* p) { return uint32_t(uintptr_t(p)); }

// The statistics field carries a buffer address as a 32-bit word, so the paxel buffer has to lie
// within the low 4 GB of the address space.
const StubAewbPaxel* paxels_of(uint32_t statistics) {
    return reinterpret_cast<const StubAewbPaxel*>(uintptr_t(statistics));
}

}  // namespace

// ---- the call ring --------------------------------------------------------------------------

uint32_t stub_call_held(const StubCallRing* ring) {
    // A null ring counts as empty, which also makes the two lookups below return null for it.
    if (!ring) return 0;
    return ring->total < STUB_CALL_RING ? ring->total : STUB_CALL_RING;
}

const StubCall* stub_call_at(const StubCallRing* ring, uint32_t i) {
    uint32_t held = stub_call_held(ring);
    if (i >= held) return nullptr;
    // With 70 calls made, 64 are held and index 0 maps to (70 - 64 + 0) % 64 = slot 6, the oldest
    // one left after calls 65 to 70 reused slots 0 to 5. The pointer goes into the ring itself, so
    // later calls on the instance can overwrite what it shows.
    return &ring->calls[(ring->total - held + i) % STUB_CALL_RING];
}

const StubCall* stub_call_last(const StubCallRing* ring, uint32_t entry) {
    // Walks from the newest entry down. The test comes before the decrement takes effect in the
    // body, so the unsigned index visits 0 and stops without wrapping.
    for (uint32_t i = stub_call_held(ring); i-- > 0;) {
        const StubCall* c = stub_call_at(ring, i);
        if (c->entry == entry) return c;
    }
    return nullptr;
}

// ---- exposure -------------------------------------------------------------------------------

uint32_t stub_ae_mean_luma(const AeInput* in) {
    // These checks also protect the divisions by the pixel count and by the number of paxels
    // below.
    if (!in || !in->statistics || !in->pixelsPerPaxel) return 0;
    uint32_t n = in->hCount * in->vCount;
    if (!n) return 0;
    // The gains have 8 fractional bits, 256 being 1.0. Masking to 16 bits keeps the products below
    // within 32 bits: at most 16383 x 65535 before the first shift.
    uint32_t gr = in->wbGains[0] & 0xFFFF, gg = ((in->wbGains[1] + in->wbGains[2]) >> 1) & 0xFFFF,
             gb = in->wbGains[3] & 0xFFFF;
    const StubAewbPaxel* p = paxels_of(in->statistics);
    uint64_t sum = 0;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t R = p[k].acc[0], G = (uint32_t(p[k].acc[1]) + p[k].acc[2]) >> 1, B = p[k].acc[3];
        // The weights 77, 150 and 29 add up to 256, so the last shift restores the scale. With
        // unit gains and all three sums at 1600 over 4 pixels, each channel gives 400, y is 400
        // and the paxel's luma is 100.
        uint32_t y = ((((R >> 2) * gr) >> 8) * 77 + (((G >> 2) * gg) >> 8) * 150 + (((B >> 2) * gb) >> 8) * 29) >> 8;
        // Cells the statistics left out as saturated count at full scale.
        if (p[k].unsaturated < in->pixelsPerPaxel) y += 255u * (in->pixelsPerPaxel - p[k].unsaturated);
        // The saturated pixels were added as sums, so the division must come after them: in the
        // example above, one saturated pixel of four makes (400 + 255) / 4 = 163. The cap at 255
        // below stops gains above 1.0 from pushing one paxel past full scale.
        y /= in->pixelsPerPaxel;
        sum += y > 255 ? 255 : y;
    }
    return uint32_t(sum / n);
}

// Null arguments give -1 and leave the handle alone; a failed allocation gives 1 and a null
// handle. The servers are copied, so the caller's structure need not outlive the call.
int32_t stub_ae_create(void** handle, const Cam3ASysServers* servers) {
    if (!handle || !servers) {
        VKMM_OSAL_TRACE_ERR(STUB_GROUP, "AEFW : NULL pointer %d", __LINE__);
        return -1;
    }
    StubAeInstance* ae = alloc_zeroed<StubAeInstance>();
    *handle = ae;
    if (!ae) return 1;
    ae->servers = *servers;
    // The controller scales its current exposure, so it needs a non-zero start: 20000 microseconds
    // without gain.
    ae->exposureTime = 20000;
    ae->analogGain = 0;
    note(&ae->calls, STUB_CALL_CREATE, word_of(servers));
    return 0;
}

int32_t stub_ae_delete(void* handle) {
    if (!handle) return 1;
    VKMM_OSAL_Free(handle);
    return 0;
}

int32_t stub_ae_control(void* handle, Cam3AExposureConfig* config) {
    StubAeInstance* ae = static_cast<StubAeInstance*>(handle);
    if (!ae || !config) return 1;
    // Only the configuration changes here. The exposure, a pending wait and the last measurement
    // carry on, and the new control mode counts from the next processed frame.
    ae->config = *config;
    note(&ae->calls, STUB_CALL_CONTROL, config->controlMode, config->flickerParam1, config->flickerParam2);
    return 0;
}

// Runs one step of the loop: measure the luma, wait while an earlier change has not shown yet,
// then either report convergence or choose a new total exposure and split it into time and gain.
// The output is filled on every valid call, with the held settings when no step is taken.
int32_t stub_ae_process(void* handle, AeInput* in, AeOutput* out) {
    StubAeInstance* ae = static_cast<StubAeInstance*>(handle);
    if (!ae || !in || !out) return 1;
    uint32_t luma = stub_ae_mean_luma(in);
    uint32_t converged = 0;
    // Any other control mode holds the exposure. A luma of 0 does so too, which keeps the
    // proportional step below from dividing by zero.
    if (ae->config.controlMode == 0 && luma) {
        // After a change the statistics show the old exposure for as many
        // frames as the sensor takes: wait until they move (or at most
        // STUB_AE_SETTLE_MAX frames) before measuring again.
        bool measure = true;
        if (ae->waiting) {
            uint32_t moved = luma > ae->lumaAtChange ? luma - ae->lumaAtChange : ae->lumaAtChange - luma;
            // A fifth of the expected move is enough: a change made at luma 100 expects 50 and is
            // taken as visible once the luma differs by 10. The counter rises only on frames that
            // have not moved, so seven such frames are skipped and the eighth is measured
            // regardless.
            if (moved * 5 < ae->expectedMove && ++ae->waited < STUB_AE_SETTLE_MAX) measure = false;
            else ae->waiting = 0;
        }
        uint32_t diff = luma > STUB_AE_TARGET_LUMA ? luma - STUB_AE_TARGET_LUMA : STUB_AE_TARGET_LUMA - luma;
        if (measure && diff <= STUB_AE_TOLERANCE) {
            converged = 1;
        } else if (measure) {
            // The total exposure of the last decision, which these
            // statistics show.
            double total = double(ae->exposureTime) * fw3a_ev_x10_to_linear_q8(ae->analogGain) / 256.0;
            double want;
            if (luma >= STUB_AE_SATURATED_LUMA) {
                // A measurement at the top says nothing about the slope, so a fixed large step
                // down brings the luma back into the measurable range.
                want = total / 16;  // how far past the top is not measurable
            } else if (ae->havePrevious && ae->previousTotal != total && ae->previousLuma != luma &&
                       (double(luma) - ae->previousLuma) / (total - ae->previousTotal) > 0) {
                // Luma is affine in the exposure (the black level): the
                // line through the last two measurements.
                double slope = (double(luma) - ae->previousLuma) / (total - ae->previousTotal);
                // Example: luma 25 at total 20000 and luma 40 at 40000 give a slope of 0.00075, so
                // the target 50 needs 40000 + 10 / 0.00075 = 53333. Plain scaling would stop short
                // at 50000.
                want = total + (double(STUB_AE_TARGET_LUMA) - luma) / slope;
            } else {
                // Treats luma as proportional to exposure: 25 at a total of 20000 asks for 40000.
                want = total * STUB_AE_TARGET_LUMA / luma;
            }
            // One step changes the total by at most a factor of 16 either way, which bounds the
            // result of a nearly flat line or a negative extrapolation.
            if (want > total * 16) want = total * 16;
            if (want < total / 16) want = total / 16;
            // Saturated readings are kept out of the line, since a clipped luma would falsify the
            // slope of the next step.
            if (luma < STUB_AE_SATURATED_LUMA) {
                ae->previousTotal = total;
                ae->previousLuma = luma;
                ae->havePrevious = 1;
            }
            if (want < STUB_AE_MIN_EXPOSURE) want = STUB_AE_MIN_EXPOSURE;
            // Exposure time is used first and gain only beyond its upper limit, so a total that
            // fits in time alone drops the gain to 0.
            if (want <= STUB_AE_MAX_EXPOSURE) {
                ae->exposureTime = uint32_t(want + 0.5);
                ae->analogGain = 0;
            } else {
                ae->exposureTime = STUB_AE_MAX_EXPOSURE;
                // Capped below 2^32 so that the conversion to 32 bits stays defined.
                double ratio = want > 4.0e9 ? 4.0e9 : want;
                int32_t g = fw3a_log2_ratio_x10(uint32_t(ratio), STUB_AE_MAX_EXPOSURE);
                ae->analogGain = g > STUB_AE_MAX_GAIN ? STUB_AE_MAX_GAIN : g;
            }
            // Records what the next frames are compared with. After a saturated frame the distance
            // to the target is not a usable forecast, so half the luma stands in: from 255 that is
            // 127, and a move of 26 ends the wait.
            uint32_t expected = luma >= STUB_AE_SATURATED_LUMA ? luma / 2 : diff;
            ae->waiting = 1;
            ae->waited = 0;
            ae->lumaAtChange = luma;
            ae->expectedMove = expected;
        }
    }
    ae->luma = luma;
    ++ae->frames;
    AeOutput o{};
    o.exposureTime = ae->exposureTime;
    o.captureExposureTime = ae->exposureTime;
    o.analogGain = uint32_t(ae->analogGain);
    o.captureAnalogGain = uint32_t(ae->analogGain);
    o.digitalGain = 256;
    // Widened to 64 bits before the multiplication; the shift removes the 8 fractional bits of the
    // linear gain.
    o.totalExposure = uint32_t(uint64_t(ae->exposureTime) * fw3a_ev_x10_to_linear_q8(ae->analogGain) >> 8);
    o.averageLuma = uint16_t(luma);
    o.converged = converged;
    ae->output = o;
    *out = o;
    note(&ae->calls, STUB_CALL_PROCESS, in->statistics, luma, ae->exposureTime);
    return 0;
}

// Writes 284 bytes to the buffer, zeroing the reserved parts. The wait and the last measurement
// are not part of the record. Copying through a local record means that the buffer needs no
// alignment.
int32_t stub_ae_store(void* handle, void* buffer) {
    StubAeInstance* ae = static_cast<StubAeInstance*>(handle);
    if (!ae || !buffer) return 1;
    StubAeStoreRecord r{};
    r.version = 0x1000;
    r.output = ae->output;
    r.exposureTime = ae->exposureTime;
    r.analogGain = ae->analogGain;
    r.luma = ae->luma;
    r.frames = ae->frames;
    memcpy(buffer, &r, sizeof r);
    note(&ae->calls, STUB_CALL_STORE, word_of(buffer));
    return 0;
}

int32_t stub_ae_restore(void* handle, void* buffer) {
    StubAeInstance* ae = static_cast<StubAeInstance*>(handle);
    if (!ae || !buffer) return 1;
    StubAeStoreRecord r;
    memcpy(&r, buffer, sizeof r);
    note(&ae->calls, STUB_CALL_RESTORE, word_of(buffer));
    // The type and version are checked before anything is taken over, so a rejected record leaves
    // the exposure state unchanged. The call is noted either way.
    if (r.frameworkType != 0 || r.version != 0x1000) return 1;
    ae->output = r.output;
    ae->exposureTime = r.exposureTime;
    ae->analogGain = r.analogGain;
    ae->luma = r.luma;
    ae->frames = r.frames;
    return 0;
}

int32_t stub_ae_status(void* handle, AeStatus* s) {
    StubAeInstance* ae = static_cast<StubAeInstance*>(handle);
    if (!ae || !s) return 1;
    // Fields not set below read as 0. The exposure values come from the last output and the
    // compensation from the last control call, so the two can be from different moments.
    memset(s, 0, sizeof *s);
    s->analogGain = int16_t(ae->output.analogGain);
    s->digitalGain = uint16_t(ae->output.digitalGain);
    s->exposureTime = ae->output.exposureTime;
    s->evCompensation = ae->config.evCompensation;
    s->captureExposureTime = ae->output.captureExposureTime;
    s->captureAnalogGain = int32_t(ae->output.captureAnalogGain);
    s->totalExposure = ae->output.totalExposure;
    note(&ae->calls, STUB_CALL_STATUS, word_of(s));
    return 0;
}

int32_t stub_ae_mknote(void* handle, void* buffer, uint32_t size) {
    StubAeInstance* ae = static_cast<StubAeInstance*>(handle);
    if (!ae) return 1;
    // Noted before the checks, so refused calls with a null buffer or another size show up in the
    // ring too.
    note(&ae->calls, STUB_CALL_MKNOTE, word_of(buffer), size);
    if (!buffer || size != STUB_AE_MKNOTE_SIZE) return 1;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    // The capture exposure is kept in units of 100 microseconds to fit 16 bits: the longest,
    // 66666, becomes 666.
    uint16_t version = 0x1000, capture = uint16_t(ae->output.captureExposureTime / 100);
    uint32_t total = ae->output.totalExposure;
    // Only bytes 4 to 14 are written; bytes 0 to 3 and byte 15 keep what the caller had there.
    memcpy(b + 4, &version, 2);
    memcpy(b + 6, &capture, 2);
    memcpy(b + 8, &total, 4);
    memset(b + 12, 0, 3);
    return 0;
}

int32_t stub_ae_version(Cam3AAlgVersion* v) {
    if (!v) return 1;
    *v = {0, 0, 0x1000};
    return 0;
}

// The initialisers are positional and must follow the member order of the table type. The
// white-balance table below has a different order, with status and mknote ahead of store and
// restore.
const Cam3AExposureEntries STUB_AE_ENTRIES = {stub_ae_create,  stub_ae_delete,  stub_ae_control,
                                              stub_ae_process, stub_ae_store,   stub_ae_restore,
                                              stub_ae_status,  stub_ae_mknote,  stub_ae_version};

// ---- white balance --------------------------------------------------------------------------

int32_t stub_awb_create(void** handle, const Cam3ASysServers* servers) {
    if (!handle || !servers) {
        VKMM_OSAL_TRACE_ERR(STUB_GROUP, "AWBFW : NULL pointer %d", __LINE__);
        return 1;
    }
    StubAwbInstance* awb = alloc_zeroed<StubAwbInstance>();
    *handle = awb;
    if (!awb) return 1;
    awb->servers = *servers;
    // 256 is a gain of 1.0, so frames processed before any usable statistics get neutral gains,
    // with the valid flag still 0.
    awb->output.overallGain = 256;
    awb->output.gainR = awb->output.gainGr = awb->output.gainGb = awb->output.gainB = 256;
    note(&awb->calls, STUB_CALL_CREATE, word_of(servers));
    return 0;
}

int32_t stub_awb_delete(void* handle) {
    if (!handle) return 1;
    VKMM_OSAL_Free(handle);
    return 0;
}

int32_t stub_awb_control(void* handle, Cam3ABalanceConfig* config) {
    StubAwbInstance* awb = static_cast<StubAwbInstance*>(handle);
    if (!awb || !config) return 1;
    awb->config = *config;
    note(&awb->calls, STUB_CALL_CONTROL, config->hold, config->mode);
    return 0;
}

namespace {
uint16_t clamp_gain(uint64_t g) {
    // Limits a gain to 0.25 to 8.0 (64 to 2048), which also makes the narrowing to 16 bits
    // lossless.
    return uint16_t(g < STUB_AWB_MIN_GAIN ? STUB_AWB_MIN_GAIN : g > STUB_AWB_MAX_GAIN ? STUB_AWB_MAX_GAIN : g);
}
}  // namespace

// Computes new gains only when not held and when usable paxels exist; otherwise the previous
// output is returned again and just the frame count advances.
int32_t stub_awb_process(void* handle, AwbInput* in, AwbOutput* out) {
    StubAwbInstance* awb = static_cast<StubAwbInstance*>(handle);
    if (!awb || !in || !out) return 1;
    uint32_t used = 0;
    if (!awb->config.hold && in->statistics) {
        // Grey world: the sums of the paxels whose unsaturated count reaches
        // 90 % of the pixels per paxel.
        uint64_t sr = 0, sg = 0, sb = 0;
        const StubAewbPaxel* p = paxels_of(in->statistics);
        uint32_t n = in->hCount * in->vCount;
        for (uint32_t k = 0; k < n; ++k) {
            // Cross-multiplied to avoid a fractional threshold: at 100 pixels per paxel, 89
            // unsaturated ones are skipped and 90 count.
            if (uint64_t(p[k].unsaturated) * 100 < uint64_t(in->pixelsPerPaxel) * 90) continue;
            sr += p[k].acc[0] / 4;
            // Two greens are summed, so dividing by 8 gives their mean on the same scale as red
            // and blue divided by 4.
            sg += (uint32_t(p[k].acc[1]) + p[k].acc[2]) / 8;
            sb += p[k].acc[3] / 4;
            ++used;
        }
        // Red and blue sums are divisors below, so a frame lacking either keeps the old gains.
        // Green is the reference at 256: sums of 3000 green and 2000 red give a red gain of 384,
        // or 1.5.
        if (used && sr && sb) {
            awb->output.gainR = clamp_gain(sg * 256 / sr);
            awb->output.gainB = clamp_gain(sg * 256 / sb);
            awb->output.gainGr = awb->output.gainGb = 256;
            awb->output.overallGain = 256;
            awb->output.valid = 1;
            awb->output.done = 1;
        }
    }
    ++awb->frames;
    *out = awb->output;
    note(&awb->calls, STUB_CALL_PROCESS, in->statistics, used, uint32_t(awb->output.gainR) << 16 | awb->output.gainB);
    return 0;
}

int32_t stub_awb_status(void* handle, AwbStatus* s) {
    StubAwbInstance* awb = static_cast<StubAwbInstance*>(handle);
    if (!awb || !s) return 1;
    memset(s, 0, sizeof *s);
    s->overallGain = awb->output.overallGain;
    s->gainR = awb->output.gainR;
    s->gainGr = awb->output.gainGr;
    s->gainGb = awb->output.gainGb;
    s->gainB = awb->output.gainB;
    note(&awb->calls, STUB_CALL_STATUS, word_of(s));
    return 0;
}

int32_t stub_awb_mknote(void* handle, void* buffer, uint32_t size) {
    StubAwbInstance* awb = static_cast<StubAwbInstance*>(handle);
    if (!awb) return 1;
    note(&awb->calls, STUB_CALL_MKNOTE, word_of(buffer), size);
    if (!buffer || size != STUB_AWB_MKNOTE_SIZE) return 1;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    uint16_t v[6] = {300, uint16_t(awb->output.overallGain), awb->output.gainGr, awb->output.gainR,
                     awb->output.gainGb, awb->output.gainB};
    // Fills bytes 4 to 15 only; the rest of the 76-byte buffer is left as the caller passed it.
    // The order is overall, first green, red, second green, blue.
    memcpy(b + 4, v, sizeof v);
    return 0;
}

int32_t stub_awb_store(void* handle, void* buffer) {
    StubAwbInstance* awb = static_cast<StubAwbInstance*>(handle);
    if (!awb || !buffer) return 1;
    StubAwbStoreRecord r{};
    r.frameworkType = 1;
    r.version = 0x1000;
    r.output = awb->output;
    r.frames = awb->frames;
    memcpy(buffer, &r, sizeof r);
    note(&awb->calls, STUB_CALL_STORE, word_of(buffer));
    return 0;
}

int32_t stub_awb_restore(void* handle, void* buffer) {
    StubAwbInstance* awb = static_cast<StubAwbInstance*>(handle);
    if (!awb || !buffer) return 1;
    StubAwbStoreRecord r;
    memcpy(&r, buffer, sizeof r);
    note(&awb->calls, STUB_CALL_RESTORE, word_of(buffer));
    // The type must be 1 here, so a stored exposure record, which carries 0, is refused and the
    // current gains stay.
    if (r.frameworkType != 1 || r.version != 0x1000) return 1;
    awb->output = r.output;
    awb->frames = r.frames;
    return 0;
}

int32_t stub_awb_version(Cam3AAlgVersion* v) {
    if (!v) return 1;
    *v = {1, 0, 0x1000};
    return 0;
}

const Cam3ABalanceEntries STUB_AWB_ENTRIES = {stub_awb_create,  stub_awb_delete, stub_awb_control,
                                              stub_awb_process, stub_awb_status, stub_awb_mknote,
                                              stub_awb_store,   stub_awb_restore, stub_awb_version};

// ---- focus ----------------------------------------------------------------------------------

const uint8_t STUB_AF_DEFAULT_SCRIPT[6] = {0, 0, 0, 0, 0, 2};

namespace {

// The default answer: a 6 x 4 grid over the central half of the window,
// IIR first sets {8 .. 18}, second sets {4 .. 14}, FIR first sets {1 .. 5},
// second sets {2 .. 6}, thresholds 100 / 50, second-set gain limits 60.
AffwQueryAnswer default_answer() {
    AffwQueryAnswer a{};
    a.hCount = 6;
    a.vCount = 4;
    a.hSize = 128;
    a.vSize = 128;
    uint32_t* t = a.filterTuning;
    for (uint32_t base : {AFFW_IIR1_FIRST, AFFW_IIR2_FIRST, AFFW_IIR1_SECOND, AFFW_IIR2_SECOND}) {
        // Tells the sets apart by offset, which relies on both first sets lying below the start of
        // the second ones in the tuning array.
        bool second = base >= AFFW_IIR1_SECOND;
        for (uint32_t k = 0; k < AFFW_IIR_COEFFICIENTS; ++k) t[base + k] = (second ? 4 : 8) + k;
        // The eleven coefficients fill slots 0 to 10 of a set; the threshold and the gain limit
        // follow in slots 11 and 12.
        t[base + 11] = second ? 50 : 100;
        t[base + 12] = second ? 60 : 0;
    }
    for (uint32_t base : {AFFW_FIR1_FIRST, AFFW_FIR2_FIRST, AFFW_FIR1_SECOND, AFFW_FIR2_SECOND}) {
        bool second = base >= AFFW_FIR1_SECOND;
        for (uint32_t k = 0; k < AFFW_FIR_COEFFICIENTS; ++k) t[base + k] = (second ? 2 : 1) + k;
        t[base + 5] = second ? 50 : 100;
        t[base + 6] = second ? 60 : 0;
    }
    return a;
}

// Copies the answer that the query also returns into the manager's request, so both describe the
// same grid and filters. The request is borrowed memory that must stay valid for as long as
// control may be called without a replacement; without one, nothing is written.
void write_grid(StubAfInstance* af) {
    if (!af->h3a) return;
    af->h3a->request.hCount = af->answer.hCount;
    af->h3a->request.vCount = af->answer.vCount;
    af->h3a->request.hSize = af->answer.hSize;
    af->h3a->request.vSize = af->answer.vSize;
    af->h3a->request.aLaw = af->answer.firstSwitch;
    af->h3a->request.median = af->answer.mode;
    af->h3a->request.value = af->answer.value;
    af->h3a->request.peakMode = af->answer.secondSwitch;
    memcpy(af->h3a->filterTuning, af->answer.filterTuning, sizeof af->h3a->filterTuning);
}

void fill_result(const StubAfInstance* af, AffwResult* r) {
    memset(r, 0, sizeof *r);
    r->distance = -1;
    // The position is synthetic: 10 units for each frame processed since the last start. A suspend
    // leaves the count alone, so the position stays where it was.
    r->lensPosition = int32_t(af->framesSinceStart * 10);
    r->status = af->status;
    r->width = 255;
    r->height = 255;
}

}  // namespace

int32_t stub_af_set_script(void* handle, const uint8_t* script, uint32_t length) {
    StubAfInstance* af = static_cast<StubAfInstance*>(handle);
    // An empty script is refused because process indexes with the length minus 1. Neither the
    // frame count nor the status is reset, so a script set during a run continues at the current
    // step.
    if (!af || !script || !length) return -1;
    if (length > STUB_AF_SCRIPT_MAX) length = STUB_AF_SCRIPT_MAX;
    memcpy(af->script, script, length);
    af->scriptLength = length;
    return 0;
}

int32_t stub_af_create(void** handle, AffwCreateInput* in) {
    if (!handle || !in || !in->servers || !in->config) {
        VKMM_OSAL_TRACE_ERR(STUB_GROUP, "AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    StubAfInstance* af = alloc_zeroed<StubAfInstance>();
    *handle = af;
    if (!af) return 1;
    af->servers = *in->servers;
    af->lensHal = in->lensHal;
    af->h3a = in->h3a;
    af->config = *in->config;
    // The script must be in place before the first control call, which reads its first step.
    stub_af_set_script(af, STUB_AF_DEFAULT_SCRIPT, sizeof STUB_AF_DEFAULT_SCRIPT);
    af->status = AFFW_STATUS_IDLE;
    af->answer = default_answer();
    write_grid(af);
    note(&af->calls, STUB_CALL_CREATE, word_of(in->lensHal), word_of(in->servers), word_of(in->h3a));
    return 0;
}

int32_t stub_af_delete(void* handle) {
    if (!handle) return 1;
    VKMM_OSAL_Free(handle);
    return 0;
}

int32_t stub_af_control(void* handle, AffwControlInput* in) {
    StubAfInstance* af = static_cast<StubAfInstance*>(handle);
    if (!af || !in || !in->config) return 1;
    af->config = *in->config;
    // A null request pointer keeps the one given earlier.
    if (in->h3a) af->h3a = in->h3a;
    // Every unsuspended control call is a new start, even while a run is in progress: the script
    // goes back to its first step.
    if (af->config.suspend == 0) {
        af->started = 1;
        af->framesSinceStart = 0;
        af->status = af->script[0];
    } else {
        af->started = 0;
        // A finished result survives the suspend, so the caller can still read it afterwards; an
        // unfinished search falls back to idle.
        if (af->status != AFFW_STATUS_FAILED && af->status != AFFW_STATUS_SUCCESS) af->status = AFFW_STATUS_IDLE;
    }
    write_grid(af);
    note(&af->calls, STUB_CALL_CONTROL, af->config.suspend, af->config.focusMode, af->config.spotWeighting);
    return 0;
}

int32_t stub_af_process(void* handle, AffwProcessInput* in, AffwResult* out) {
    StubAfInstance* af = static_cast<StubAfInstance*>(handle);
    if (!af || !in || !out) return 1;
    ++af->frames;
    if (af->started) {
        // The last step repeats once the script runs out. With the default script, the first five
        // frames after a start give 0 and the sixth and later ones give 2.
        uint32_t k = af->framesSinceStart < af->scriptLength ? af->framesSinceStart : af->scriptLength - 1;
        af->status = af->script[k];
        ++af->framesSinceStart;
    }
    fill_result(af, out);
    note(&af->calls, STUB_CALL_PROCESS, in->statistics, in->frameNumber, af->status);
    return 0;
}

int32_t stub_af_status(void* handle, AffwResult* s) {
    StubAfInstance* af = static_cast<StubAfInstance*>(handle);
    if (!af || !s) return 1;
    fill_result(af, s);
    note(&af->calls, STUB_CALL_STATUS, af->status);
    return 0;
}

// Takes exactly 1064 bytes and writes them all, with the zone, the skipped frames and the history
// as zeros.
int32_t stub_af_mknote(void* handle, void* buffer, uint32_t size) {
    StubAfInstance* af = static_cast<StubAfInstance*>(handle);
    if (!af) return 1;
    note(&af->calls, STUB_CALL_MKNOTE, word_of(buffer), size);
    if (!buffer || size != STUB_AF_MKNOTE_SIZE) return 1;
    StubAfMakerNote m{};
    m.version = 0x1000;
    m.focusMode = af->config.focusMode;
    m.lensPosition = int32_t(af->framesSinceStart * 10);
    m.iterations = af->framesSinceStart;
    m.totalFrames = af->frames;
    m.status = af->status;
    memcpy(buffer, &m, sizeof m);
    return 0;
}

// Store and restore only check their pointers; the buffer is neither written nor read.
int32_t stub_af_store(void* handle, void* buffer) { return handle && buffer ? 0 : 1; }
int32_t stub_af_restore(void* handle, void* buffer) { return handle && buffer ? 0 : 1; }

int32_t stub_af_query(void* handle, AffwQueryRequest* request, AffwQueryAnswer* answer) {
    StubAfInstance* af = static_cast<StubAfInstance*>(handle);
    if (!af || !request || !answer) return 1;
    note(&af->calls, STUB_CALL_QUERY, request->mode, request->options);
    // A mode above the last known one is refused with the answer untouched, though the request is
    // already in the ring. Accepted modes all get the same answer.
    if (request->mode > AF_MODE_CONTINUOUS_EXTENDED) return 1;
    *answer = af->answer;
    return 0;
}

int32_t stub_af_version(Cam3AAlgVersion* v) {
    if (!v) return 1;
    *v = {2, 0, 0x1000};
    return 0;
}

const Cam3AFocusEntries STUB_AF_ENTRIES = {stub_af_create,  stub_af_delete,  stub_af_control, stub_af_process,
                                           stub_af_status,  stub_af_mknote,  stub_af_store,   stub_af_restore,
                                           stub_af_query,   stub_af_version};

}  // extern "C"
