// The layout-driven decoder.
#include "dcc_decode.h"

#include <string.h>

#include "dcc_read.h"
#include "vkmm_osal.h"

extern "C" {

namespace {

// Decodes a packed byte stream into a record by walking a table of field descriptions.
// dcc_parse_layout compares the layout checksum first and then starts decode, which recurses into
// groups and lists of groups and takes its bytes through the guarded readers. Lists with a 32-bit
// count are allocated on the heap and belong to the record, which holds the count and, 4 bytes
// further, the pointer. free_lists walks the same layout to release them, for decode after a
// failure and for callers through dcc_decode_free.
void put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

uint32_t width_of(DccFieldType t) {
    switch (t) {
    case DCC_U8: case DCC_ACC: case DCC_LIST32_U8: return 1;
    case DCC_U16: case DCC_S16: case DCC_LIST32_U16: case DCC_LIST32_S16: case DCC_ROWS32_U16: case DCC_ROWS32_S16:
        return 2;
    default: return 4;
    }
}

void read_values(const uint8_t** cursor, uint8_t* dst, uint32_t width, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (width == 1) dst[i] = dcc_read_u8(cursor);
        else if (width == 2) put16(dst + 2 * i, dcc_read_u16(cursor));
        else put32(dst + 4 * i, dcc_read_u32(cursor));
    }
}

uint32_t get32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Visits only the first upTo fields: after a failure the slots behind the failing field are not
// written yet, and a pointer taken from them would be meaningless. Freed pointers are set to null,
// so a second pass over the record skips them.
void free_lists(const DccLayout* l, uint8_t* rec, uint16_t upTo) {
    for (uint16_t i = 0; i < upTo && i < l->fieldCount; ++i) {
        const DccField& f = l->fields[i];
        uint8_t* at = rec + dcc_record_offset(*l, i);
        if (dcc_is_list32(f.type)) {
            void* p;
            memcpy(&p, at + 4, sizeof p);
            if (p && f.type == DCC_LIST32_GROUP) {
                // A list of records: their own lists first (the count is the entries').
                uint32_t n = get32(at);
                for (uint32_t k = 0; k < n; ++k)
                    free_lists(f.sub, static_cast<uint8_t*>(p) + k * dcc_record_size(*f.sub), f.sub->fieldCount);
            }
            if (p) VKMM_OSAL_Free(p);
            p = nullptr;
            memcpy(at + 4, &p, sizeof p);
        } else if (f.type == DCC_GROUP) {
            for (uint16_t k = 0; k < f.count; ++k) free_lists(f.sub, at + k * dcc_record_size(*f.sub), f.sub->fieldCount);
        }
    }
}

// Returns 0, 1 for a refused count or -2 when memory runs out.
int32_t decode(const DccLayout* l, const uint8_t** cursor, uint8_t* rec) {
    for (uint16_t i = 0; i < l->fieldCount; ++i) {
        const DccField& f = l->fields[i];
        uint8_t* at = rec + dcc_record_offset(*l, i);
        int32_t r = 0;
        switch (f.type) {
        case DCC_U8: case DCC_ACC: case DCC_U16: case DCC_S16: case DCC_U32: case DCC_S32:
            read_values(cursor, at, width_of(f.type), f.count);
            break;
        case DCC_LIST16_U32: {
            uint16_t n = dcc_read_u16(cursor);
            // These entries are stored in the record itself, from byte 4 of the field, so max
            // bounds what may be written there.
            if (n > f.max || dcc_read_check_array(*cursor, n, 4) != 0) {
                r = 1;
                break;
            }
            put16(at, n);
            read_values(cursor, at + 4, 4, n);
            break;
        }
        case DCC_LIST32_U8: case DCC_LIST32_U16: case DCC_LIST32_U32: case DCC_LIST32_S16: case DCC_LIST32_S32:
        case DCC_ROWS32_U16: case DCC_ROWS32_S16: {
            uint32_t n = dcc_read_u32(cursor);
            // An entry may hold several values: a 16-bit list with count 3 has 6-byte entries, so
            // n = 4 takes 24 bytes and reads 12 values. A max of 0 sets no limit.
            uint32_t per = f.type == DCC_LIST32_U8 ? 1u : f.count;
            uint32_t entry = width_of(f.type) * per;
            void* p = nullptr;
            // The count is checked against the bytes left before anything is
            // allocated, so that count x entry cannot overflow either.
            if ((f.max && n > f.max) || entry == 0 || dcc_read_check_array(*cursor, n, entry) != 0) {
                r = 1;
            } else if (n) {
                p = VKMM_OSAL_Malloc(n * entry, 1, 4, 0, nullptr);
                if (!p) r = -2;
                else read_values(cursor, static_cast<uint8_t*>(p), width_of(f.type), n * per);
            }
            bool rows = f.type == DCC_ROWS32_U16 || f.type == DCC_ROWS32_S16;
            // Row types store the number of values, other lists the number of entries: 4 entries
            // of 3 values give 12 or 4.
            put32(at, r == 0 ? (rows ? n * per : n) : 0);
            memcpy(at + 4, &p, sizeof p);
            break;
        }
        case DCC_LIST32_GROUP: {
            uint32_t n = dcc_read_u32(cursor);
            uint32_t fixed = dcc_layout_fixed_size(*f.sub);
            // A record can be larger than its packed form, since a list slot also holds a pointer.
            // The byte check therefore does not bound n * size, which gets its own 64-bit limit
            // below.
            uint32_t size = dcc_record_size(*f.sub);
            void* p = nullptr;
            uint32_t done = 0;
            // Every entry takes at least its fixed part: a count whose entries
            // cannot fit the bytes left is refused before the allocation.
            if ((f.max && n > f.max) || fixed == 0 || dcc_read_check_array(*cursor, n, fixed) != 0 ||
                uint64_t(n) * size > 0x7FFFFFFFu) {
                r = 1;
            } else if (n) {
                p = VKMM_OSAL_Malloc(n * size, 1, 4, 0, nullptr);
                if (!p) {
                    r = -2;
                } else {
                    memset(p, 0, size_t(n) * size);
                    for (; done < n && r == 0; ++done) r = decode(f.sub, cursor, static_cast<uint8_t*>(p) + done * size);
                }
            }
            // done includes the failed entry: when entry 2 fails, done is 3 and the loop frees the
            // lists of entries 0 and 1.
            if (r != 0 && p) {
                // The failed entry freed its own lists; the ones before it are freed here.
                for (uint32_t k = 0; k + 1 < done; ++k) free_lists(f.sub, static_cast<uint8_t*>(p) + k * size, f.sub->fieldCount);
                VKMM_OSAL_Free(p);
                p = nullptr;
            }
            put32(at, r == 0 ? n : 0);
            memcpy(at + 4, &p, sizeof p);
            break;
        }
        case DCC_GROUP:
            for (uint16_t k = 0; k < f.count && r == 0; ++k) r = decode(f.sub, cursor, at + k * dcc_record_size(*f.sub));
            break;
        }
        if (r != 0) {
            free_lists(l, rec, i);
            return r;
        }
    }
    return 0;
}

}  // namespace

int32_t dcc_decode(const DccLayout* layout, const uint8_t** cursor, void* record) {
    return decode(layout, cursor, static_cast<uint8_t*>(record));
}

// Releases the lists only; the record's own memory stays with the caller.
void dcc_decode_free(const DccLayout* layout, void* record) {
    free_lists(layout, static_cast<uint8_t*>(record), layout->fieldCount);
}

// The checksum is compared before dst is looked at, so a call with a null dst only tests whether
// the layout matches. src is null when the component lacks that part, and the answer is then 1.
int32_t dcc_parse_layout(const DccLayout* layout, uint32_t checksum, const uint8_t* src, void* dst) {
    if (checksum != dcc_layout_checksum(*layout)) return -1;
    if (!dst) return 0;
    if (!src) return 1;
    const uint8_t* cursor = src;
    return dcc_decode(layout, &cursor, dst);
}

}  // extern "C"
