// What the two stand-ins of the companion chip's driver ("KPW1:" and
// "KPA1:") share: runs of registers on the chip model, and the file view
// of an open handle, where a seek names an absolute register id (whatever
// the move method) and reads and writes move bytes from it upwards.
#pragma once
#include <cstdint>

#include "soc/companion_chip.h"
#include "wince/platform.h"

namespace chip_file {

// The bytes read (0 when a register does not answer).
inline DWORD read_regs(sim::CompanionChipPort* chip, DWORD reg, void* buf, DWORD count) {
    if (!buf) return 0;
    for (DWORD i = 0; i < count; i++)
        if (!chip->read_reg(reg + i, static_cast<uint8_t*>(buf) + i)) return 0;
    return count;
}

// TRUE when every byte was written.
inline DWORD write_regs(sim::CompanionChipPort* chip, DWORD reg, const void* buf, DWORD count) {
    if (!buf) return 0;
    for (DWORD i = 0; i < count; i++)
        if (!chip->write_reg(reg + i, static_cast<const uint8_t*>(buf)[i])) return 0;
    return TRUE;
}

// The stream entry points' bodies for a handle standing at `position`
// (nullptr: no valid handle).
inline DWORD seek(DWORD* position, LONG amount) {
    if (!position) return SetLastError(ERROR_INVALID_HANDLE), 0xFFFFFFFFu;
    return *position = DWORD(amount);
}
inline DWORD read(sim::CompanionChipPort* chip, const DWORD* position, LPVOID buf, DWORD n) {
    if (!position || !buf) return SetLastError(ERROR_INVALID_PARAMETER), 0xFFFFFFFFu;
    if (read_regs(chip, *position, buf, n) != n) return SetLastError(ERROR_GEN_FAILURE), 0xFFFFFFFFu;
    return n;
}
inline DWORD write(sim::CompanionChipPort* chip, const DWORD* position, LPCVOID buf, DWORD n) {
    if (!position || !buf) return SetLastError(ERROR_INVALID_PARAMETER), 0xFFFFFFFFu;
    if (!write_regs(chip, *position, buf, n)) return SetLastError(ERROR_GEN_FAILURE), 0xFFFFFFFFu;
    return n;
}

} // namespace chip_file
