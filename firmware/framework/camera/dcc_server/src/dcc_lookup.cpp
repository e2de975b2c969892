// The component walk, the use-case and region selection, and the lookup
// session. Every offset is checked against its component and the database
// before the bytes it names are read; offsets are computed from the
// database start, so that no pointer is formed outside it.
#include <string.h>

#include "dcc_read.h"
#include "dcc_server.h"
#include "vkmm_osal.h"

extern "C" {

namespace {

// Finds the component for a module, an algorithm and a second id, and hands its parts to a parser.
// dcc_find_component steps from component to component by the size word, picks the use-case area
// and then the block of the region that holds the conditions. dcc_get_alg_component keeps the
// conditions in the session, so a call without new ones uses the last, and runs the parser between
// dcc_guard_begin and dcc_guard_end. dcc_check_database makes the same walk without a session.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Bytes from p to end (p <= end).
uint32_t room(const uint8_t* p, const uint8_t* end) { return p <= end ? uint32_t(end - p) : 0; }

}  // namespace

// Reads 80 bytes without a bounds check, so the caller must have made sure they are there.
void dcc_read_header(const uint8_t** cursor, DccComponentHeader* header) {
    uint32_t w[DCC_HEADER_WORDS];
    for (uint32_t i = 0; i < DCC_HEADER_WORDS; ++i) w[i] = le32(*cursor + 4 * i);
    w[1] &= 0xFF;
    w[2] &= 0xFF;
    memcpy(header, w, sizeof w);
    *cursor += DCC_HEADER_SIZE;
}

uint32_t dcc_select_use_case(const uint8_t** cursor, const uint8_t* end, uint16_t useCase, uint32_t* count) {
    const uint8_t* p = *cursor;
    if (room(p, end) < 4) {
        *count = UINT32_MAX;
        return 0;
    }
    uint32_t n = le32(p);
    p += 4;
    // The product needs 64 bits: a count of 0x15555556 times 12 would wrap to 8 and pass.
    if (uint64_t(n) * 12 > room(p, end)) {
        *count = UINT32_MAX;
        return 0;
    }
    *count = n;
    *cursor = p + n * 12;
    // The first matching entry wins, even if a later mask fits more closely. A useCase of 0
    // matches no entry. The cursor was moved behind the table beforehand, so an early return still
    // leaves it at the general data.
    for (uint32_t i = 0; i < n; ++i, p += 12)
        if (le32(p) & useCase) return le32(p + 4);
    return 0;
}

const uint8_t* dcc_select_photospace_block(const uint8_t* table, const uint8_t* end, uint32_t blockSize,
                                           const int32_t* conditions) {
    const uint8_t* p = table;
    if (room(p, end) < 4) return nullptr;
    uint32_t n = le32(p);
    p += 4;
    // The upper limit keeps v within its array and the size sum from overflowing.
    if (n == 0 || n > DCC_MAX_DIMENSIONS || room(p, end) < 4 * n + 8) return nullptr;
    int32_t v[DCC_MAX_DIMENSIONS];
    for (uint32_t i = 0; i < n; ++i, p += 4) {
        uint32_t index = le32(p);
        if (index >= DCC_CONDITION_COUNT) return nullptr;
        v[i] = conditions[index];
    }
    uint32_t regions = le32(p), blocks = le32(p + 4);
    p += 8;
    if (regions == 0 || blocks == 0) return nullptr;
    // One block index, n minima and n maxima: 20 bytes for n = 2.
    uint64_t recordSize = 4ull * (1 + 2 * n);
    if (recordSize * regions > room(p, end)) return nullptr;
    const uint8_t* base = p + recordSize * regions;
    // Block 0 is the fallback when the conditions lie in no region.
    uint32_t chosen = 0;
    for (uint32_t r = 0; r < regions; ++r, p += recordSize) {
        uint32_t inside = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Each bound that holds adds one, and both bounds are inclusive. With n = 2 a region
            // is hit at 4, and the first hit ends the search.
            inside += int32_t(le32(p + 4 + 4 * i)) <= v[i];
            inside += int32_t(le32(p + 4 + 4 * (n + i))) >= v[i];
        }
        if (inside == 2 * n) {
            chosen = le32(p);
            if (chosen >= blocks) return nullptr;
            break;
        }
    }
    // The whole block must fit: block 3 of 40 bytes needs 160 bytes from base.
    if (uint64_t(chosen) * blockSize + blockSize > room(base, end)) return nullptr;
    return base + chosen * blockSize;
}

int32_t dcc_find_component(const uint8_t* database, uint32_t size, uint32_t moduleId, uint8_t algId, uint8_t secondId,
                           uint16_t useCase, const int32_t* conditions, DccComponentRefs* refs, uint32_t* detail) {
    memset(refs, 0, sizeof *refs);
    *detail = 0;
    // 255 stands for no valid component passed yet; dcc_config picks its message by it.
    uint32_t lastValid = 255;
    if (!database) {
        *detail = lastValid;
        return DCC_BROKEN_HEADER;
    }
    // off never exceeds size, because each step is checked against the bytes left, so size - off
    // cannot wrap.
    uint32_t off = 0;
    for (;;) {
        // A header that does not fit is broken like a bad size.
        if (size - off < DCC_HEADER_SIZE) {
            *detail = lastValid;
            return DCC_BROKEN_HEADER;
        }
        const uint8_t* start = database + off;
        const uint8_t* cursor = start;
        DccComponentHeader h;
        dcc_read_header(&cursor, &h);
        bool match = (h.moduleId == moduleId || h.moduleId == DCC_ANY_MODULE) && h.algId == algId &&
                     h.secondId == secondId;
        // A bad size is a broken header in a component that is passed over, but DCC_IMPROPER in
        // the one that was asked for.
        if (!match) {
            if (h.size < DCC_MIN_COMPONENT_SIZE || h.size > size - off) {
                *detail = lastValid;
                return DCC_BROKEN_HEADER;
            }
            lastValid = h.algId;
            off += h.size;
            if (off >= size) return DCC_NOT_FOUND;
            continue;
        }
        // A matching header with nothing behind it counts as not found.
        if (size - off <= DCC_HEADER_SIZE) return DCC_NOT_FOUND;
        refs->checksum = h.checksum;
        // From here on nothing outside [start, end) is read.
        if (h.size < DCC_MIN_COMPONENT_SIZE || h.size > size - off) {
            *detail = algId;
            return DCC_IMPROPER;
        }
        const uint8_t* end = start + h.size;
        uint32_t count = 0;
        uint32_t area = dcc_select_use_case(&cursor, end, useCase, &count);
        if (count == UINT32_MAX) {
            *detail = algId;
            return DCC_IMPROPER;
        }
        if (h.generalSize) {
            if (h.generalSize > room(cursor, end)) {
                *detail = algId;
                return DCC_IMPROPER;
            }
            refs->general = cursor;
            refs->generalSize = h.generalSize;
        }
        // Without use cases the general data is all there is, and refs keeps null for the other
        // two parts.
        if (count == 0) return DCC_FOUND;
        // Offset 0 would be the header itself, so it can stand for no match.
        if (area == 0) return DCC_NO_USE_CASE;
        // The first test keeps the subtraction in the second from wrapping.
        if (area >= h.size || h.useCaseSize > h.size - area) {
            *detail = algId;
            return DCC_IMPROPER;
        }
        const uint8_t* data = start + area;
        if (h.useCaseSize) {
            refs->useCase = data;
            refs->useCaseSize = h.useCaseSize;
        }
        if (h.blockSize == 0) return DCC_FOUND;
        const uint8_t* block = dcc_select_photospace_block(data + h.useCaseSize, end, h.blockSize, conditions);
        if (!block) {
            *detail = algId;
            return DCC_IMPROPER;
        }
        refs->block = block;
        refs->blockSize = h.blockSize;
        return DCC_FOUND;
    }
}

// Uses zero conditions and drops the references, keeping only the result and the detail.
int32_t dcc_check_database(const uint8_t* database, uint32_t size, uint32_t moduleId, uint8_t algId, uint8_t secondId,
                           uint16_t useCase, uint32_t* detail) {
    DccComponentRefs refs;
    int32_t conditions[DCC_CONDITION_COUNT] = {};
    return dcc_find_component(database, size, moduleId, algId, secondId, useCase, conditions, &refs, detail);
}

// A session already in the slot is freed first, and the slot stays null if the allocation fails.
// The database is kept by pointer, not copied, so it must outlive the session.
int32_t dcc_session_create(DccSession** slot, const uint8_t* database, uint32_t size, uint32_t moduleId) {
    if (*slot) {
        VKMM_OSAL_Free(*slot);
        *slot = nullptr;
    }
    auto* s = static_cast<DccSession*>(VKMM_OSAL_Malloc(sizeof(DccSession), 1, 4, 0, nullptr));
    if (!s) return -1;
    memset(s, 0, sizeof *s);
    s->database = database;
    s->size = size;
    s->moduleId = moduleId;
    // Starting values for conditions 1 and 2 until a caller passes a condition record.
    s->conditions[1] = 10000;
    s->conditions[2] = 6500;
    s->useCase = 0;
    *slot = s;
    return 0;
}

int32_t dcc_get_alg_component(DccSession* session, uint8_t algId, uint8_t secondId, const DccConditions* conditions,
                              void** context, DccParser parser, uint32_t* detail) {
    *detail = 0;
    if (!session) return -1;
    // The conditions are stored before the search and stay in force even if it fails.
    if (conditions) {
        session->useCase = conditions->useCase;
        session->conditions[0] = conditions->condition0;
        session->conditions[1] = int32_t(conditions->condition1);
        session->conditions[2] = int32_t(conditions->condition2);
        for (int i = 0; i < 9; ++i) session->conditions[3 + i] = int32_t(conditions->conditions3to11[i]);
    }
    DccComponentRefs refs;
    int32_t r = dcc_find_component(session->database, session->size, session->moduleId, algId, secondId,
                                   session->useCase, session->conditions, &refs, detail);
    if (r != DCC_FOUND) return r;
    // Without a parser the call only tells whether the component can be found.
    if (!parser) return 0;
    void* w[3] = {};
    if (context) memcpy(w, context, sizeof w);
    if (dcc_guard_begin(refs.general, refs.generalSize, refs.useCase, refs.useCaseSize, refs.block, refs.blockSize) != 0) {
        *detail = algId;
        return DCC_IMPROPER;
    }
    int32_t p = parser(refs.general, refs.useCase, refs.block, w[0], w[1], w[2], refs.checksum);
    // Must run whatever the parser answered, since it also gives the guard record back. An overrun
    // outranks the parser's own result.
    if (dcc_guard_end()) {
        *detail = algId;
        return DCC_IMPROPER;
    }
    return p;
}

}  // extern "C"
