// Caches and memory attributes. Until this module is built the cache-info
// and static-mapping handlers answer FALSE with last error 50; the flush
// cleans and invalidates every data cache level through the CPU
// operations. The memory-attribute hook is built (the power manager makes
// its copy of the low-power code executable through it).
#include "oal_internal.h"

namespace oal {

void OALCacheGlobalsInit() {}
void OEMCacheRangeFlush(void*, UINT32, UINT32 flags) {
    if (flags) cpu().maint(kMaintDCacheCleanInvAll, flags);
}

namespace {
constexpr UINT32 kL1Alias = 0xFFFD0000;  // the kernel's virtual alias of the first-level table
struct PageAttr {
    UINT32 attr, bits, mask;
};
constexpr PageAttr kPageAttrs[] = {
    {0, 0x400, 0x630},          {0x200, 0, 0x1CC},          {0x400, 0x440, 0x5CC},      {0x100000, 0x408, 0x5CC},
    {0x80000801, 0x408, 0x5CC}, {0x80000802, 0x40C, 0x5CC}, {0x80000811, 0x410, 0x630}, {0x80000812, 0x420, 0x630},
    {0x80000813, 0x430, 0x630}, {0x80000814, 0x600, 0x630}, {0x80000815, 0x620, 0x630},
};
} // namespace

BOOL OALSetMemoryAttributes(void* va, void*, UINT32 size, UINT32 attr) {
    OALMSG(ZONE_MEMORY | ZONE_VERBOSE, (u"+OALSetMemoryAttributes()\r\n"));
    UINT32 v = UINT32(reinterpret_cast<uintptr_t>(va));
    BOOL rc = FALSE;
    if (attr == 0x80000803 || attr == 0x80000804 || attr == 0x80000805) {
        // Section entries of the range, edited in the first-level table.
        UINT32 first = v >> 20, last = size ? (v + size - 1) >> 20 : first;
        for (UINT32 s = first; s <= last && s < 4096; ++s) {
            UINT32 e = INREG32(kL1Alias + 4 * s);
            if ((e & 3) != 2) continue;
            if (attr == 0x80000803) e &= ~0x10u;
            else if (attr == 0x80000804) e |= 0x10u;
            else e &= ~0x701Cu;
            OUTREG32(kL1Alias + 4 * s, e);
        }
        OEMCacheRangeFlush(nullptr, 0, 0x18);
    } else {
        for (const PageAttr& p : kPageAttrs)
            if (p.attr == attr) rc = g_kernel->set_page_bits(v, size, p.bits, p.mask);
    }
    OALMSG(ZONE_MEMORY | ZONE_VERBOSE, (u"-OALSetMemoryAttributes\r\n"));
    return rc;
}

BOOL OALIoCtlHalStaticMapping(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoctlHalGetCacheInfo(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }

} // namespace oal
