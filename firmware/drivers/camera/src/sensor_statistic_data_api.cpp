// The exposure delay line: three short histories of (exposure, gain) pairs
// (requested, decoded from a frame, written to the sensor), read back
// shifted by the sensor's delays.
#define VKMM_OSAL_TRACE_FILE "src/sensor_statistic_data_api"
#include "camera_drv.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

SENSOR_STATISTIC_HISTORY* history(SENSOR_STATISTIC_DATA* line, uint32_t phase) {
    if (!line || phase > 2) return nullptr;
    return &line->history[phase];
}

uint32_t wrap(const SENSOR_STATISTIC_HISTORY* h, uint32_t i) { return i % h->length; }

// entries[r - delay + 2], modulo N.
uint32_t at(const SENSOR_STATISTIC_HISTORY* h, uint32_t delay) {
    // Reducing the delay modulo N and adding 2N keeps the unsigned sum from going below zero. With
    // N = 8 and readBase 0, delay 0 gives 18 % 8 = entry 2 and delay 2 gives entry 0. A delay of N
    // reads like a delay of 0.
    return wrap(h, h->readBase + 2u * h->length + 2u - delay % h->length);
}

// Exposure and gain are looked up with separate delays, so one call may combine the values of two
// different pushes. A null output is skipped.
void read(const SENSOR_STATISTIC_HISTORY* h, uint32_t de, uint32_t dg, uint32_t* e, uint32_t* g) {
    if (e) *e = h->entries[at(h, de)].exposure;
    if (g) *g = h->entries[at(h, dg)].gain;
}

// Needs length and entries to be set already; the length and the delays survive.
void clear(SENSOR_STATISTIC_HISTORY* h) {
    h->writeIndex = h->readBase = h->primed = h->newData = 0;
    VKMM_OSAL_Memset(h->entries, 0, h->length * sizeof(SENSOR_STATISTIC_ENTRY));
}

}  // namespace

extern "C" {

uint32_t sensor_statistic_data_create(SENSOR_STATISTIC_DATA** out, uint32_t n, uint32_t d1, uint32_t d2, uint32_t d3,
                                      uint32_t d4) {
    // A length of 0 would make wrap divide by zero.
    if (!out || n == 0) return MSP_ERROR_FAIL;
    auto* line = static_cast<SENSOR_STATISTIC_DATA*>(VKMM_OSAL_Malloc(sizeof(SENSOR_STATISTIC_DATA), 0, 0, 0, nullptr));
    if (!line) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        return MSP_ERROR_FAIL;
    }
    // The null entries pointers let sensor_statistic_data_delete release a line whose later
    // buffers were not allocated.
    VKMM_OSAL_Memset(line, 0, sizeof(*line));
    for (auto& h : line->history) {
        h.entries = static_cast<SENSOR_STATISTIC_ENTRY*>(
            VKMM_OSAL_Malloc(n * sizeof(SENSOR_STATISTIC_ENTRY), 0, 0, 0, nullptr));
        if (!h.entries) {
            VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
            sensor_statistic_data_delete(line);
            return MSP_ERROR_FAIL;
        }
        h.length = n;
        // delay1 and delay2 are the exposure and gain delays of the early read, delay3 and delay4
        // those of the late read.
        h.delay1 = d1, h.delay2 = d2, h.delay3 = d3, h.delay4 = d4;
        clear(&h);
    }
    *out = line;
    return MSP_ERROR_NONE;
}

uint32_t sensor_statistic_data_delete(SENSOR_STATISTIC_DATA* line) {
    if (!line) return MSP_ERROR_FAIL;
    for (auto& h : line->history)
        if (h.entries) VKMM_OSAL_Free(h.entries);
    VKMM_OSAL_Free(line);
    return MSP_ERROR_NONE;
}

uint32_t sensor_statistic_data_push(SENSOR_STATISTIC_DATA* line, uint32_t exposure, uint32_t gain, uint32_t phase) {
    SENSOR_STATISTIC_HISTORY* h = history(line, phase);
    if (!h) return MSP_ERROR_FAIL;
    h->entries[h->writeIndex] = {exposure, gain};
    h->writeIndex = wrap(h, h->writeIndex + 1);
    h->readBase = wrap(h, h->readBase + 1);
    if (!h->primed) {
        // The first pair also fills the two entries the reads look at first.
        for (int i = 0; i < 2; ++i) {
            h->entries[h->writeIndex] = {exposure, gain};
            h->writeIndex = wrap(h, h->writeIndex + 1);
        }
        h->primed = 1;
        // From a cleared history with N above 3, the first push ends with writeIndex 3 and
        // readBase 0, so readBase + 2 is the last entry written. Later pushes move both by one and
        // keep that distance. A delay of 3 still meets a cleared entry here.
        h->readBase = 0;
    }
    h->newData = 1;
    return MSP_ERROR_NONE;
}

uint32_t sensor_statistic_data_read_late(SENSOR_STATISTIC_DATA* line, uint32_t* exposure, uint32_t* gain,
                                         uint32_t phase) {
    SENSOR_STATISTIC_HISTORY* h = history(line, phase);
    // Each push or repeat allows one late read at most: newData is consumed below, and a further
    // call fails with the outputs untouched.
    if (!h || !h->newData) return MSP_ERROR_FAIL;
    read(h, h->delay3, h->delay4, exposure, gain);
    h->newData = 0;
    return MSP_ERROR_NONE;
}

uint32_t sensor_statistic_data_read_early(SENSOR_STATISTIC_DATA* line, uint32_t* exposure, uint32_t* gain,
                                          uint32_t phase) {
    SENSOR_STATISTIC_HISTORY* h = history(line, phase);
    if (!h) return MSP_ERROR_FAIL;
    // newData is neither checked nor consumed, so this read can be repeated; before the first push
    // it gives zeros.
    read(h, h->delay1, h->delay2, exposure, gain);
    return MSP_ERROR_NONE;
}

uint32_t sensor_statistic_data_reset(SENSOR_STATISTIC_DATA* line) {
    if (!line) return MSP_ERROR_FAIL;
    for (auto& h : line->history) clear(&h);
    return MSP_ERROR_NONE;
}

uint32_t sensor_statistic_data_repeat(SENSOR_STATISTIC_DATA* line, uint32_t phase) {
    SENSOR_STATISTIC_HISTORY* h = history(line, phase);
    if (!h) return MSP_ERROR_FAIL;
    // Adding N - 1 steps back by one without going below zero: with N = 8, writeIndex 0 copies
    // entry 7. The duplicate moves the delayed reads on by one step, as a push would.
    h->entries[h->writeIndex] = h->entries[wrap(h, h->writeIndex + h->length - 1)];
    h->writeIndex = wrap(h, h->writeIndex + 1);
    h->readBase = wrap(h, h->readBase + 1);
    h->newData = 1;
    return MSP_ERROR_NONE;
}

}  // extern "C"
