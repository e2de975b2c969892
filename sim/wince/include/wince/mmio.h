// Our declarations of the device-driver kit's register access for stream
// drivers: physical register ranges mapped into the driver's view, the
// register read and write forms, and opening a named event that someone
// else created.
//
// A mapped range is a window of the MPU's view of the bus: its address is
// a token that only the register forms below take (they reach the device
// models of the board's host view); it is never dereferenced. An access
// outside every mapped range reads 0, writes nothing and is counted.
#pragma once

#include "wince/bus.h"
#include "wince/platform.h"

#ifdef __cplusplus
#include <vector>
#endif

WINCE_API PVOID MmMapIoSpace(PHYSICAL_ADDRESS pa, ULONG bytes, BOOL cached);
WINCE_API void MmUnmapIoSpace(PVOID va, ULONG bytes);
// The register access behind the forms below (bytes 1, 2 or 4).
WINCE_API DWORD SimRegisterRead(volatile const void* va, DWORD bytes);
WINCE_API void SimRegisterWrite(volatile void* va, DWORD bytes, DWORD value);

inline ULONG READ_REGISTER_ULONG(volatile const ULONG* r) { return SimRegisterRead(r, 4); }
inline void WRITE_REGISTER_ULONG(volatile ULONG* r, ULONG v) { SimRegisterWrite(r, 4, v); }
inline WORD READ_REGISTER_USHORT(volatile const WORD* r) { return WORD(SimRegisterRead(r, 2)); }
inline void WRITE_REGISTER_USHORT(volatile WORD* r, WORD v) { SimRegisterWrite(r, 2, v); }

// Opens an event created under `name` (NULL, last error 2, when none is).
#define EVENT_ALL_ACCESS 0x001F0003u
WINCE_API HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
#define OpenEvent OpenEventW

#ifdef __cplusplus
namespace wince {
// Host side, for tests: the ranges mapped and unmapped so far, in order,
// and the accesses that fell outside every mapped range.
struct IoRange {
    uint32_t pa;
    uint32_t bytes;
};
WINCE_API std::vector<IoRange> io_mapped();
WINCE_API std::vector<IoRange> io_unmapped();
WINCE_API uint64_t io_stray_accesses();
} // namespace wince
#endif
