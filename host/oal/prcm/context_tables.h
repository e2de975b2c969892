// The power manager's context tables (context_tables.cpp): the named
// registers whose values a deep suspend saves, and the seven copy lists
// into the save-and-restore RAM.
#pragma once
#include "prcm_internal.h"

namespace oal {

struct PrcmNamedRegister {
    UINT32 group, offset, value;
    const char16_t* name;
};
constexpr UINT32 kPrcmNamedRegisters = 166, kPrcmSavedCm1 = 28, kPrcmSavedCm2 = 105;
constexpr UINT32 kPrcmSavedRegisters = kPrcmSavedCm1 + kPrcmSavedCm2;
struct PrcmNamedTable {
    PrcmNamedRegister r[kPrcmNamedRegisters];
};
extern PrcmNamedTable g_prcmNamedRegisters;

// {module tag, source physical address, word count, destination physical
// address}; an entry of zeros copies nothing.
struct PrcmCopyEntry {
    UINT32 tag, src, words, dst;
};
struct PrcmCopyList {
    const PrcmCopyEntry* entries;
    UINT32 count;
};
extern const PrcmCopyList g_prcmCopyLists[7];

} // namespace oal
