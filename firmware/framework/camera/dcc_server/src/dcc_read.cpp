// Field readers and their per-task guard.
#include "dcc_read.h"

#include <string.h>

#include "thalos.h"

extern "C" {

namespace {

// Reads little-endian numbers through a cursor and checks them against the parts recorded for the
// calling task. dcc_guard_begin claims one of a fixed set of records, the readers find it by task
// handle, and dcc_guard_end reports the overrun mark and frees it. Both calls must come from the
// same task, or the record stays taken and that task's later reads are held against old parts.
struct Part {
    uintptr_t start;
    uint32_t size;
};
struct Guard {
    bool used;
    Thalos_TaskHandle task;
    Part parts[3];
    // Stays set until dcc_guard_end, so one bad read fails the whole call.
    bool overrun;
};
// One record per task inside a parser call; parser calls do not nest.
constexpr int kGuards = 8;
Guard g_guards[kGuards];

Guard* guard_of_caller() {
    Thalos_TaskHandle self = Thalos_TaskSelf();
    for (Guard& g : g_guards)
        if (g.used && g.task == self) return &g;
    return nullptr;
}

// The part that holds [p, p + n), or null.
const Part* part_of(const Guard* g, uintptr_t p, uint32_t n) {
    for (const Part& part : g->parts) {
        if (!part.start || p < part.start) continue;
        // The 64-bit sum cannot wrap for a large n. With n = 0 a cursor exactly at the end still
        // belongs to the part, with 0 bytes left.
        uint64_t off = p - part.start;
        if (off + n <= part.size) return &part;
    }
    return nullptr;
}

// True when n bytes may be read at the cursor; marks the overrun otherwise.
bool readable(const uint8_t* cursor, uint32_t n) {
    Guard* g = guard_of_caller();
    if (!g) return true;
    if (part_of(g, reinterpret_cast<uintptr_t>(cursor), n)) return true;
    g->overrun = true;
    return false;
}

uint32_t read_le(const uint8_t** cursor, uint32_t n) {
    // The cursor moves on even if the read is refused, so the parser keeps its place in the
    // layout.
    const uint8_t* p = *cursor;
    *cursor = p + n;
    if (!readable(p, n)) return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

}  // namespace

uint8_t dcc_read_u8(const uint8_t** cursor) { return uint8_t(read_le(cursor, 1)); }
uint16_t dcc_read_u16(const uint8_t** cursor) { return uint16_t(read_le(cursor, 2)); }
uint32_t dcc_read_u32(const uint8_t** cursor) { return read_le(cursor, 4); }
int32_t dcc_read_s32(const uint8_t** cursor) { return int32_t(read_le(cursor, 4)); }

// A refused read fills dst with zeros, so the caller does not see stale bytes.
void dcc_read_bytes(const uint8_t** cursor, uint8_t* dst, uint32_t n) {
    const uint8_t* p = *cursor;
    *cursor = p + n;
    if (readable(p, n))
        memcpy(dst, p, n);
    else
        memset(dst, 0, n);
}

uint32_t dcc_read_bytes_left(const uint8_t* cursor) {
    Guard* g = guard_of_caller();
    if (!g) return UINT32_MAX;
    const Part* part = part_of(g, reinterpret_cast<uintptr_t>(cursor), 0);
    return part ? uint32_t(part->start + part->size - reinterpret_cast<uintptr_t>(cursor)) : 0;
}

// A count of 0 fits even at the very end of a part. Outside a parser call only a product above 32
// bits is refused, and there is no record to mark.
int32_t dcc_read_check_array(const uint8_t* cursor, uint32_t count, uint32_t entrySize) {
    uint64_t need = uint64_t(count) * entrySize;
    if (need <= dcc_read_bytes_left(cursor)) return 0;
    if (Guard* g = guard_of_caller()) g->overrun = true;
    return -1;
}

int32_t dcc_guard_begin(const uint8_t* general, uint32_t generalSize, const uint8_t* useCase, uint32_t useCaseSize,
                        const uint8_t* block, uint32_t blockSize) {
    Thalos_TaskHandle self = Thalos_TaskSelf();
    // Between kernel calls no other task runs: the search and the claim are one step.
    for (Guard& g : g_guards) {
        if (g.used) continue;
        g.used = true;
        g.task = self;
        g.parts[0] = {reinterpret_cast<uintptr_t>(general), general ? generalSize : 0};
        g.parts[1] = {reinterpret_cast<uintptr_t>(useCase), useCase ? useCaseSize : 0};
        g.parts[2] = {reinterpret_cast<uintptr_t>(block), block ? blockSize : 0};
        g.overrun = false;
        return 0;
    }
    return -1;
}

int32_t dcc_guard_end(void) {
    Guard* g = guard_of_caller();
    if (!g) return 0;
    int32_t overrun = g->overrun ? 1 : 0;
    *g = Guard{};
    return overrun;
}

}  // extern "C"
