// The auto-exposure debug logs: a ring of records per tuned parameter, and
// the flash log's text area, in one allocation.
#include <string.h>

#include "ae_fw.h"
#include "vkmm_osal.h"

namespace {

// Identifiers whose values exist only once the output is computed. The list has to match the cases
// of output_value: an identifier missing here would be logged by the input pass and never by the
// output pass.
bool output_side(uint32_t id) { return (id >= 13 && id <= 17) || (id >= 41 && id <= 43); }

// Reads the state as it stands when ae_log_input runs. Identifiers 18 and 20 drop the 8 fraction
// bits of their totals, while 49 to 52 log totals in full, so the two groups cannot be compared
// directly.
uint32_t input_value(const AeInstance* a, const AeInput* in, uint32_t id) {
    const Cam3AExposureConfig& c = a->config;
    const AeLibContext& x = a->lib;
    switch (id) {
    case 0: return in->exposureTime;
    case 1: return uint32_t(in->analogGain);
    case 2: case 3: case 4: case 5: return in->wbGains[id - 2];
    case 6: return in->hCount;
    case 7: return in->vCount;
    case 8: return in->pixelsPerPaxel;
    case 9: return in->statistics;
    case 18: return a->last.totalExposure >> 8;
    case 19: return 0;
    case 20: return a->stab.required >> 8;
    case 21: return a->stab.averageLevel;
    // With the brightness model on, the target is the one the model chose, not the fixed setting.
    case 22: return x.targetMode ? x.targetInUse : x.target;
    case 23: return c.calculationMode;
    case 24: return c.exposureMode;
    case 25: return c.controlMode;
    case 26: return c.viewMode;
    case 27: return fw3a_ev_x10_to_linear_q8(c.evCompensation);
    case 28: return c.frameRate;
    case 29: return c.mainsFrequency;
    case 30: return c.manualExposureTime;
    case 31: return c.manualAnalogGain;
    case 32: return c.manualDigitalGain;
    case 33: return c.minExposureTime;
    case 34: return c.maxExposureTime;
    case 35: return c.minAnalogGain;
    case 36: return c.maxAnalogGain;
    case 37: return c.minDigitalGain;
    case 38: return c.maxDigitalGain;
    case 39: return c.metering;
    case 40: return c.sensorModeSensitivity;
    case 44: return x.sumR;
    case 45: return x.sumG;
    case 46: return x.sumB;
    case 47: return x.count;
    case 48: return x.yBeforeDivision;
    case 49: return x.currTotal;
    case 50: return x.newTotal;
    case 51: return x.allotPreview;
    case 52: return x.allotCapture;
    case 53: return a->flicker.state;
    case 54: return a->flicker.calcState;
    default: return 0;
    }
}

uint32_t output_value(const AeInstance* a, const AeOutput* o, uint32_t id) {
    switch (id) {
    case 13: return o->exposureTime;
    case 14: return o->analogGain;
    case 15: return o->captureExposureTime;
    case 16: return o->captureAnalogGain;
    case 17: return o->digitalGain;
    case 41: return a->stab.required;
    case 42: return a->stab.previewTotal;
    case 43: return a->stab.captureTotal;
    default: return 0;
    }
}

// Identifiers 10 to 12 and those above 54 are skipped by both passes, so their columns keep the
// zeros from creation.
bool written(uint32_t id) { return id <= 54 && !(id >= 10 && id <= 12); }

}  // namespace

extern "C" {

// Returns 0 on success and also when the tuning asks for no records, in which case log stays null;
// 1 means the size was too large or the allocation failed. The old pointers are overwritten
// without being freed, so an existing log must go through ae_log_free first.
int32_t ae_log_create(AeInstance* a) {
    a->log = nullptr;
    a->flashLog = nullptr;
    if (a->flash) a->flash->logData = nullptr;
    const AeTuning& t = a->tuning;
    uint32_t records = t.logLength, params = t.logIds ? t.logIdCount : 0;
    // A ring of no records has no place for a value.
    if (records == 0) return 0;
    // Counted in 32-bit words: each parameter takes its records plus 18 for its entry, and 6294 is
    // 24 for the header plus 25080 / 4 for the flash log. Ten parameters with 100 records need
    // 7474 words, or 29896 bytes. The 64-bit sum lets the limit below catch large settings before
    // they wrap.
    uint64_t words = uint64_t(params) * (uint64_t(records) + 18) + 6294;
    if (words * 4 > 0x7FFFFFFFull) return 1;
    uint8_t* block = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(words * 4), 1, 4, 0, nullptr));
    if (!block) return 1;
    memset(block, 0, size_t(words * 4));
    AeLogHeader* h = reinterpret_cast<AeLogHeader*>(block);
    strcpy(h->name, "Auto Exposure Log");
    // A two-camera camera's log has no flash log behind it.
    h->format = a->stereo ? 100 : 110;
    // Gives the same 29896 bytes for ten parameters and 100 records. With two cameras the flash
    // part is left out of the size, although the block still has room for it.
    h->size = (params * (records + 18) + 24) * 4 + (a->stereo ? 0 : 25080);
    h->records = records;
    h->parameters = params;
    h->current = 0;
    h->self = h;
    h->stopWhenFull = t.logStopWhenFull;
    AeLogEntry* e = reinterpret_cast<AeLogEntry*>(block + sizeof(AeLogHeader));
    h->entries = e;
    // The block holds the header, the entries, the values and then the flash log. Values are
    // grouped by parameter, so each entry points to its own run of records.
    uint32_t* values = reinterpret_cast<uint32_t*>(block + sizeof(AeLogHeader) + sizeof(AeLogEntry) * params);
    for (uint32_t i = 0; i < params; ++i) {
        e[i].id = t.logIds[i];
        ae_param_name_copy(e[i].name, t.logIds[i]);
        e[i].values = values + size_t(i) * records;
    }
    a->log = h;
    if (a->stereo) return 0;
    AeFlashLogHeader* fl = reinterpret_cast<AeFlashLogHeader*>(values + size_t(params) * records);
    strcpy(fl->name, "Auto Exposure Flash Log");
    fl->format = 100;
    fl->size = 25080;
    fl->self = fl;
    fl->data = reinterpret_cast<char*>(fl) + sizeof(AeFlashLogHeader);
    a->log = h;
    a->flashLog = fl;
    if (a->flash) a->flash->logData = fl->data;
    return 0;
}

// The flash log lies inside the same block, so a single free releases both. The pointers into it,
// including the flash module's logData, are cleared to keep them from outliving it.
void ae_log_free(AeInstance* a) {
    if (a->log) VKMM_OSAL_Free(a->log);
    a->log = nullptr;
    a->flashLog = nullptr;
    if (a->flash) a->flash->logData = nullptr;
}

// Fills the current record without moving on, so it must be followed by ae_log_output for the same
// frame; a second input call would overwrite the record.
void ae_log_input(AeInstance* a, const AeInput* in) {
    AeLogHeader* h = a->log;
    if (!h || !h->records) return;
    for (uint32_t i = 0; i < h->parameters; ++i) {
        AeLogEntry& e = h->entries[i];
        if (!written(e.id)) continue;
        // Output values are not known yet. The marker replaces what an earlier lap of the ring
        // left there and remains if no output follows.
        e.values[h->current] = output_side(e.id) ? 0xFFFFFFFFu : input_value(a, in, e.id);
    }
}

// Completes the record begun by ae_log_input and then advances, which makes this the call that
// ends a frame's entry.
void ae_log_output(AeInstance* a, const AeOutput* out) {
    AeLogHeader* h = a->log;
    if (!h || !h->records) return;
    for (uint32_t i = 0; i < h->parameters; ++i) {
        AeLogEntry& e = h->entries[i];
        if (written(e.id) && output_side(e.id)) e.values[h->current] = output_value(a, out, e.id);
    }
    // With 100 records, index 99 is followed by 0. When stopWhenFull is set the index stays at 99,
    // so the first 99 records are preserved while the last one is rewritten by each later frame.
    if (h->current + 1 >= h->records) h->current = h->stopWhenFull ? h->records - 1 : 0;
    else h->current += 1;
}

}  // extern "C"
