// Helpers of the sensor modules' constant tables.
#pragma once
#include "camera_drv.h"

// Fixed point with 8 fraction bits: 30 gives 7680 and 29.97 gives 7672, the remainder cut off. The
// rate must stay below 256 to fit 16 bits.
#define SENSOR_RATE(fps) uint16_t((fps) * 256)
#define SENSOR_W(reg, val) {SENSOR_REG_WRITE, SENSOR_DESC(reg, 1), (val), {0, 0, 0}}
// The delay sits where a write row has its register descriptor.
#define SENSOR_SLEEP(ms) {SENSOR_REG_SLEEP, (ms), 0, {0, 0, 0}}
#define SENSOR_END {SENSOR_REG_END, 0, 0, {0, 0, 0}}

namespace sensor_tables {

// One row of a module's mode table as operation 7 writes it.
struct ModeRow {
    uint16_t width, height;
    uint16_t window[10];
    uint16_t rateLimit;
    uint32_t clockRate;
    uint8_t byteA;
    uint32_t word;
    uint32_t lineDuration;
    uint32_t gainBase;
    uint32_t frameLength;
    uint32_t lineLength;
    uint32_t maxExposure;
};

// Value-initialising the record first means that members without a counterpart in ModeRow do not
// keep what the caller's record held before.
inline void fill_record(SENSOR_MODE_RECORD* rec, const ModeRow& m) {
    *rec = SENSOR_MODE_RECORD{};
    rec->desc.width = m.width;
    rec->desc.height = m.height;
    for (int i = 0; i < 10; ++i) rec->desc.window[i] = m.window[i];
    rec->rateLimit = m.rateLimit;
    rec->clockRate = m.clockRate;
    rec->byteA = m.byteA;
    rec->word = m.word;
    rec->lineDuration = m.lineDuration;
    rec->gainBase = m.gainBase;
    rec->frameLength = m.frameLength;
    rec->lineLength = m.lineLength;
    rec->maxExposure = m.maxExposure;
}

}  // namespace sensor_tables
