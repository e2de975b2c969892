// Helpers shared by the register layers' sources: field access by read,
// clear and insert, and the error line of a failed check.
#pragma once
#include <stdint.h>

#include "csl_simcop.h"
#include "hw_access.h"

namespace csl {

inline uint32_t fmask(unsigned shift, unsigned bits) { return (bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u)) << shift; }
inline uint32_t field(uint32_t v, unsigned shift, unsigned bits) { return (v << shift) & fmask(shift, bits); }
// One field of a 32-bit register: read, clear the field, insert, write.
inline void set_field(uint32_t addr, unsigned shift, unsigned bits, uint32_t v) {
    hw_write32(addr, (hw_read32(addr) & ~fmask(shift, bits)) | field(v, shift, bits));
}
// Several fields of one register at once (mask: their bits).
inline void rmw(uint32_t addr, uint32_t mask, uint32_t value) {
    hw_write32(addr, (hw_read32(addr) & ~mask) | (value & mask));
}
inline uint32_t get_field(uint32_t addr, unsigned shift, unsigned bits) {
    return (hw_read32(addr) & fmask(shift, bits)) >> shift;
}
// 16-bit registers (the noise filter's).
inline void set_field16(uint32_t addr, unsigned shift, unsigned bits, uint32_t v) {
    const uint16_t m = uint16_t(fmask(shift, bits));
    hw_write16(addr, uint16_t((hw_read16(addr) & ~m) | (field(v, shift, bits) & m)));
}

// Prints "Error :: <status>:: <file> : <routine> : <line> :: Exiting because : <text>".
void report(const char* status, const char* file, const char* routine, int line, const char* text);

}  // namespace csl

// A failed check: prints its error line and gives `status`.
#define CSL_FAIL(status, text) (csl::report(#status, __FILE__, __func__, __LINE__, text), status)
#define CSL_REFUSE(cond, status, text) \
    do {                               \
        if (cond) return CSL_FAIL(status, text); \
    } while (0)
