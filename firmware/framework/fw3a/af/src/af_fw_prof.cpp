// The auto-focus plug-in's profiling: the 1,000-sample trace log, the
// 50-record lens-reply history and their printout; the in-memory debug
// files and the dump flush.
#include <stdio.h>
#include <string.h>

#include "af_fw.h"
#include "hllc.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Gathers diagnostics for one auto-focus context in memory and prints them later through the OS
// trace. Timed samples go into a ring and lens replies into a history array; storing, clearing and
// printing them depend on the profiling_enable tuning flag. Debug text and binary chunks build up
// in a fixed-size heap buffer between open and close, and close both prints the contents and frees
// them. The flush takes the dump off the context and either prints or discards it.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/af/src/af_fw_prof"
#define AFFW_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {
// A bit mask: affw_print_trace_log tests bit 0x10, which the default 7 (binary 111) leaves clear,
// so that printout stays off until the bit is set.
uint32_t affw_trace_prof = 7;
}

namespace {

bool profiling(const AffwContext* c) { return c && c->affw_tuning.profiling_enable != 0; }

// This table and the labels below are indexed by a sample's kind number, so the order of both must
// follow the AFFW_PROF_ values.
const char* const kKindNames[8] = {"AF_PROCESS", "AF_CALC_START", "HLLC_START",  "HLLC_END",
                                   "HLLC_SKIP",  "AF_CALC_END",   "HLLC_SKIP_TS", "AF_H3AT"};
const char* const kKindLabels[8] = {"FR:", "Misc:", "Pos:", "TS:", "Misc:", "Misc:", "Misc:", "TS:"};

// The pause before each printed line of a debug file: 50 ms of board time.
void pause_line() { hllc_sleep_us_min50(10000); }

const char kTruncated[] = "[truncated]";

}  // namespace

extern "C" {

// Returns 0 without allocating when profiling is off, so success does not mean that a log exists;
// the other functions test trace_log for that reason.
int32_t affw_create_trace_log(AffwContext* c) {
    if (!profiling(c)) return 0;
    c->trace_log = static_cast<AffwTraceSample*>(
        VKMM_OSAL_Malloc(AFFW_TRACE_LOG_SAMPLES * sizeof(AffwTraceSample), 0, 0, 0, nullptr));
    if (!c->trace_log) {
        VKMM_OSAL_TRACE_ERR(AFFW_GROUP, "AFFW : Can not allocate Trace buffer.");
        return 1;
    }
    memset(c->trace_log, 0, AFFW_TRACE_LOG_SAMPLES * sizeof(AffwTraceSample));
    c->trace_index = 0;
    return 0;
}

int32_t affw_put_trace_sample(AffwContext* c, uint32_t kind) {
    if (!profiling(c) || !c->trace_log) return 0;
    AffwTraceSample& s = c->trace_log[c->trace_index];
    uint32_t now = 0;
    osal_time_get_us(&now);
    s.time = now;
    s.kind = kind;
    switch (kind) {
    case AFFW_PROF_AF_PROCESS: s.value = c->frame_number; break;
    case AFFW_PROF_HLLC_START: s.value = uint32_t(c->lens_position); break;
    case AFFW_PROF_HLLC_END: s.value = uint32_t(c->prof_lens_position); break;
    case AFFW_PROF_AF_H3AT: s.value = c->h3a_time_stamp; break;
    default: break;  // the slot keeps its value
    }
    // The log is a ring: after slot 999 the index returns to 0 and the oldest samples are
    // overwritten.
    c->trace_index = (c->trace_index + 1) % AFFW_TRACE_LOG_SAMPLES;
    return 0;
}

void affw_put_hllc_sample(AffwContext* c) {
    if (!profiling(c)) return;
    // The iteration count picks the slot, so iteration 52 lands in record 2 of 50, and a second
    // reply in the same iteration replaces the first.
    AffwReplyRecord& r = c->reply_history[c->maker_note.iterations % AFFW_REPLY_HISTORY];
    r.start_time = c->prof_lens_start;
    r.end_time = c->prof_lens_end;
    r.position = c->prof_lens_position;
    r.frame_number = c->frame_number;
    r.time_microseconds = c->input.timeMicroseconds;
}

void affw_clear_trace_log(AffwContext* c) {
    if (!profiling(c)) return;
    c->trace_index = 0;
    if (c->trace_log) memset(c->trace_log, 0, AFFW_TRACE_LOG_SAMPLES * sizeof(AffwTraceSample));
    memset(c->reply_history, 0, sizeof c->reply_history);
}

void affw_delete_trace_log(AffwContext* c) {
    // Does not ask for profiling, so a log made earlier is still freed after the tuning flag is
    // switched off. Clearing the pointer turns later puts and a repeated delete into no-ops.
    if (!c || !c->trace_log) return;
    VKMM_OSAL_Free(c->trace_log);
    c->trace_log = nullptr;
}

int32_t affw_print_trace_log(AffwContext* c) {
    if (!profiling(c) || !(affw_trace_prof & 0x10u)) return 0;
    VKMM_OSAL_TRACE_INF(AFFW_GROUP, "AFFW : Hllc data trace");
    VKMM_OSAL_TRACE_INF(AFFW_GROUP, "{last move, frame number, H3Ats, calculated t, real t, position}");
    for (uint32_t i = 0; i < AFFW_REPLY_HISTORY; ++i) {
        const AffwReplyRecord& r = c->reply_history[i];
        // The history holds no search position of its own; it comes from the library's sample
        // table, or is 0 without a library or past that table's end.
        int32_t position = c->af_library && i < AF_SEARCH_MAX_SAMPLES ? c->af_library->positions[i] : 0;
        VKMM_OSAL_TRACE_INF(AFFW_GROUP, "{%lu, %lu, %lu, %lu, %lu, %d}", (unsigned long)uint32_t(r.position),
                            (unsigned long)r.frame_number, (unsigned long)r.time_microseconds,
                            (unsigned long)r.end_time, (unsigned long)r.start_time, int(position));
    }
    if (!c->trace_log) return 0;
    // Prints the slots written since the index last stood at 0, oldest first.
    for (uint32_t i = 0; i < c->trace_index; ++i) {
        const AffwTraceSample& s = c->trace_log[i];
        // An unknown kind is shown as entry 1, which keeps the lookup inside the eight-entry
        // tables.
        uint32_t k = s.kind < 8 ? s.kind : 1;
        VKMM_OSAL_TRACE_INF(AFFW_GROUP, "ID: %s Time: %lu %s %lu", kKindNames[k], (unsigned long)s.time,
                            kKindLabels[k], (unsigned long)s.value);
    }
    return 0;
}

// ---- in-memory debug files -------------------------------------------------------------------

AffwDebugFile* affw_debug_open(const char* name, const char* mode) {
    // Each open starts an empty buffer, even for an append mode. The mode matters only for the
    // letter b: "wb" makes the first line "binary" plus the name, and affw_debug_close reads the
    // type and name back from that line.
    auto* f = static_cast<AffwDebugFile*>(VKMM_OSAL_Malloc(sizeof(AffwDebugFile), 0, 0, 0, nullptr));
    if (!f) return nullptr;
    f->data = static_cast<char*>(VKMM_OSAL_Malloc(AFFW_DEBUG_FILE_SIZE, 0, 0, 0, nullptr));
    if (!f->data) {
        VKMM_OSAL_Free(f);
        return nullptr;
    }
    memset(f->data, 0, AFFW_DEBUG_FILE_SIZE);
    f->length = 0;
    f->truncated = 0;
    const bool binary = mode && strchr(mode, 'b');
    if (binary) affw_debug_append(f, "binary");
    affw_debug_append(f, name ? name : "");
    affw_debug_append(f, "\n");
    return f;
}

// A null file is ignored, so callers may append after a failed open. The length never passes
// AFFW_DEBUG_FILE_SIZE - 1, so the subtraction below cannot wrap.
void affw_debug_append(AffwDebugFile* f, const char* text) {
    if (!f || !text) return;
    const uint32_t n = uint32_t(strlen(text));
    // The last byte stays 0: an append that does not fit is dropped whole.
    if (n > AFFW_DEBUG_FILE_SIZE - 1 - f->length) {
        f->truncated = 1;
        return;
    }
    memcpy(f->data + f->length, text, n);
    f->length += n;
}

// Stores a two-byte length in the machine's byte order and then the bytes: 40 bytes take up 42.
// Length and data are dropped together when they do not fit, so no partial chunk is stored.
void affw_debug_append_chunk(AffwDebugFile* f, const void* bytes, uint16_t length) {
    if (!f) return;
    if (uint32_t(length) + 2u > AFFW_DEBUG_FILE_SIZE - 1 - f->length) {
        f->truncated = 1;
        return;
    }
    memcpy(f->data + f->length, &length, 2);
    if (length) memcpy(f->data + f->length + 2, bytes, length);
    f->length += 2u + length;
}

void affw_debug_close(AffwDebugFile* f) {
    if (!f) return;
    const char* data = f->data;
    const char* nl = static_cast<const char*>(memchr(data, '\n', f->length));
    const uint32_t first = nl ? uint32_t(nl - data) : f->length;
    char name[256];
    // Only the six leading characters decide the type, so a text file's name must not start with
    // "binary".
    const bool binary = first >= 6 && strncmp(data, "binary", 6) == 0;
    {
        uint32_t from = binary ? 6 : 0;
        uint32_t n = first - from < sizeof name - 1 ? first - from : uint32_t(sizeof name - 1);
        memcpy(name, data + from, n);
        name[n] = 0;
    }
    if (!binary) {
        // Every line, the name line first.
        uint32_t at = 0;
        char line[1024];
        while (at < f->length) {
            const char* end = static_cast<const char*>(memchr(data + at, '\n', f->length - at));
            uint32_t len = end ? uint32_t(end - (data + at)) : f->length - at;
            // A line is printed up to 1,023 characters; the position still moves on by the full
            // length, plus one for the newline.
            uint32_t n = len < sizeof line - 1 ? len : uint32_t(sizeof line - 1);
            memcpy(line, data + at, n);
            line[n] = 0;
            pause_line();
            VKMM_OSAL_TRACE_MNU(AFFW_GROUP, "%s", line);
            at += len + 1;
        }
    } else {
        pause_line();
        VKMM_OSAL_TRACE_MNU(AFFW_GROUP, "%s - binary", name);
        // Chunks after the name line and one further byte.
        uint32_t at = first + 2;
        char line[106];
        while (at + 2 <= f->length) {
            uint16_t len;
            memcpy(&len, data + at, 2);
            at += 2;
            // A zero length, or one reaching past the stored bytes, ends the printout.
            if (len == 0 || at + len > f->length) break;
            // A row holds up to 32 bytes at three characters each, 96 in total, which fits the
            // 106-byte buffer. A 40-byte chunk prints as rows of 32 and 8.
            for (uint32_t i = 0; i < len; i += 32) {
                uint32_t n = len - i < 32 ? len - i : 32;
                int w = 0;
                for (uint32_t k = 0; k < n && w < int(sizeof line) - 4; ++k)
                    w += snprintf(line + w, sizeof line - size_t(w), "%02X ", unsigned(uint8_t(data[at + i + k])));
                pause_line();
                VKMM_OSAL_TRACE_MNU(AFFW_GROUP, "%s", line);
            }
            at += len;
        }
    }
    if (f->truncated) {
        pause_line();
        VKMM_OSAL_TRACE_MNU(AFFW_GROUP, "%s", kTruncated);
    }
    pause_line();
    VKMM_OSAL_TRACE_MNU(AFFW_GROUP, "%s-", name);
    VKMM_OSAL_Free(f->data);
    VKMM_OSAL_Free(f);
}

void affw_dump_flush(AffwContext* c) {
    if (!c || !c->dump) return;
    auto* f = static_cast<AffwDebugFile*>(c->dump);
    // Detached before it is freed, so the context keeps no dangling pointer and
    // affw_state_initialized can open a new dump.
    c->dump = nullptr;
    if (c->affw_tuning.caf_debug_enable == 1) {
        affw_debug_close(f);
    } else {
        VKMM_OSAL_Free(f->data);
        VKMM_OSAL_Free(f);
    }
}

}  // extern "C"
