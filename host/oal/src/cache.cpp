// Caches and memory attributes: the cache geometry, the kernel's range
// flush, the ARMv7 and PL310 primitives, the memory-attribute hook, the
// cache-information code and the static-mapping window.
#include "oal_internal.h"

namespace oal {

CacheInfo g_oalCacheInfo;
// Ranges of at least these sizes are handled as whole-cache operations. Both are zero before
// OALCacheGlobalsInit, so until then no range is short enough and OEMCacheRangeFlush works on
// whole caches.
UINT32 g_oalL1RangeLimit, g_oalL2RangeLimit;

namespace {

constexpr UINT32 kL1Alias = 0xFFFD0000;  // the kernel's virtual alias of the first-level table
constexpr UINT32 PL310_CACHE_ID = 0x000, PL310_CACHE_TYPE = 0x004, PL310_AUX = 0x104, PL310_SYNC = 0x730,
                 PL310_INV_LINE = 0x770, PL310_CLEAN_LINE = 0x7B0, PL310_CLEAN_WAY = 0x7BC,
                 PL310_FLUSH_LINE = 0x7F0, PL310_FLUSH_WAY = 0x7FC;
constexpr UINT32 kLine = 32, kPage = 0x1000;
// Virtual base of the PL310. While it is zero the L2 helpers return without touching a register.
UINT32 g_pl310;

void maint(UINT32 op, UINT32 arg = 0) { cpu().maint(op, arg); }
void dsb_isb() {
    maint(kMaintDsb);
    maint(kMaintIsb);
}
// The fallback matters before the geometry is known: a line size of zero would give by_line a step
// of zero and a wrong mask.
UINT32 l1d_line() { return g_oalCacheInfo.L1DLineSize ? g_oalCacheInfo.L1DLineSize : kLine; }
UINT32 l1i_line() { return g_oalCacheInfo.L1ILineSize ? g_oalCacheInfo.L1ILineSize : kLine; }
// Rounds the start down to a line, so partly covered lines at both ends are included. With va
// 0x1010, size 0x20 and 32-byte lines it handles 0x1000 and 0x1020. The second loop condition
// stops the walk when the address wraps past the top of memory.
void by_line(UINT32 op, UINT32 va, UINT32 size, UINT32 line) {
    UINT32 end = va + size;
    for (UINT32 a = va & ~(line - 1); a < end && a >= (va & ~(line - 1)); a += line) maint(op, a);
}
// Every data or unified level up to the level of coherency, by set and way.
void by_set_way(UINT32 op) {
    const CpuOps& c = cpu();
    UINT32 clidr = c.read(kCpClidr), loc = (clidr >> 24) & 7;
    for (UINT32 level = 0; level < loc; ++level) {
        // Each level has a three-bit type; 0 is no cache and 1 is instruction only, so neither has
        // data to maintain.
        if (((clidr >> (3 * level)) & 7) < 2) continue;
        c.write(kCpCsselr, level << 1);
        // The barrier makes the new selection take effect before the size register is read;
        // without it the geometry could belong to the previous level.
        c.maint(kMaintIsb, 0);
        UINT32 ccsidr = c.read(kCpCcsidr);
        // The register holds ways and sets minus one and the line size as log2 minus 4, so a
        // 32-byte line is stored as 1 and gives a shift of 5.
        UINT32 line_shift = (ccsidr & 7) + 4, ways = ((ccsidr >> 3) & 0x3FF) + 1, sets = ((ccsidr >> 13) & 0x7FFF) + 1;
        // The way number sits in the top bits of the operand. With 4 ways, clz(3) is 30, so way 3
        // becomes 0xC0000000. A single way is treated apart because clz of zero is undefined.
        UINT32 way_shift = ways > 1 ? UINT32(__builtin_clz(ways - 1)) : 0;
        for (UINT32 w = 0; w < ways; ++w)
            for (UINT32 s = 0; s < sets; ++s) c.maint(op, (w << way_shift) | (s << line_shift) | (level << 1));
    }
    c.write(kCpCsselr, 0);
}

UINT32 l2_ways() { return g_oalCacheInfo.L2DNumWays ? g_oalCacheInfo.L2DNumWays : 16; }
void l2_by_way(UINT32 reg) {
    if (!g_pl310) return;
    // One bit per way, so 16 ways give 0xFFFF. The controller clears the bits as ways finish, and
    // the loop below waits for zero before the final sync.
    OUTREG32(g_pl310 + reg, (1u << l2_ways()) - 1);
    while (INREG32(g_pl310 + reg)) OALPollPause();
    OALL2Sync();
}
// Walks the range page by page through the kernel's translation, each line
// to `reg`; false when a page has no translation.
bool l2_by_line(UINT32 reg, UINT32 va, UINT32 size, bool bracket) {
    // Without a controller there is nothing to do, and true keeps the callers from falling back to
    // the whole-cache operation.
    if (!g_pl310) return true;
    UINT32 start = va & ~(kLine - 1), end = va + size;
    for (UINT32 page = start & ~(kPage - 1); page < end; page += kPage) {
        // The PL310 works on physical addresses, and neighbouring virtual pages need not be
        // neighbours in memory, so each page is translated anew.
        UINT32 pa = g_kernel->virt_to_phys ? g_kernel->virt_to_phys(page) : 0xFFFFFFFFu;
        // Earlier pages may already have been handled at this point. That does no harm, because
        // the callers then run an operation over the whole cache.
        if (pa == 0xFFFFFFFFu) return false;
        // Clips the work to the current page. For va 0x1F50 and size 0x100 the first page covers
        // 0x1F40 to 0x2000 and the second 0x2000 to 0x2050.
        UINT32 from = page < start ? start : page, to = page + kPage < end && page + kPage > page ? page + kPage : end;
        for (UINT32 a = from; a < to; a += kLine) {
            // The same pair of secure monitor calls surrounds the whole-cache form in
            // OALL2CleanInvalidateAll; here it is made around each single line.
            if (bracket) cpu().smc(0x100, 3, 0);
            OUTREG32(g_pl310 + reg, (pa & ~(kPage - 1)) + (a - page));
            if (bracket) cpu().smc(0x100, 0, 0);
        }
        // Leaves after the last page of the address space, where the page address would wrap to
        // zero and the loop would start again from the bottom.
        if (page + kPage < page) break;
    }
    OALL2Sync();
    return true;
}

} // namespace

// ---- ARMv7 primitives
void OALInvalidateTlbInnerShareable() {
    maint(kMaintTlbInvIs);
    maint(kMaintBpInvAll);
    // The barriers come last, so the invalidations are complete and later instructions are fetched
    // with the new state.
    dsb_isb();
}
void OALInvalidateICacheAll() {
    maint(kMaintICacheInvAll);
    maint(kMaintBpInvAll);
    dsb_isb();
}
void OALInvalidateICacheRange(UINT32 va, UINT32 size) {
    by_line(kMaintICacheInvRange, va, size, l1i_line());
    maint(kMaintBpInvAll);
    dsb_isb();
}
void OALCleanDCacheAll() {
    by_set_way(kMaintDCacheCleanSetWay);
    dsb_isb();
}
void OALCleanDCacheRange(UINT32 va, UINT32 size) {
    by_line(kMaintDCacheCleanRange, va, size, l1d_line());
    dsb_isb();
}
void OALCleanInvalidateDCacheAll() {
    by_set_way(kMaintDCacheCleanInvSetWay);
    maint(kMaintBpInvAll);
    dsb_isb();
}
void OALCleanInvalidateDCacheRange(UINT32 va, UINT32 size) {
    UINT32 line = l1d_line(), end = va + size;
    for (UINT32 a = va & ~(line - 1); a < end && a >= (va & ~(line - 1)); a += line) {
        maint(kMaintDCacheCleanInvRange, a);
        maint(kMaintDCacheInvRange, a);
    }
    maint(kMaintBpInvAll);
    dsb_isb();
}
void OALInvalidateDCacheRange(UINT32 va, UINT32 size) {
    // Dirty data is dropped without being written back, and by_line rounds outwards to full lines.
    // Callers must pass line-aligned ends, as OEMCacheRangeFlush checks, or neighbouring data is
    // lost.
    by_line(kMaintDCacheInvRange, va, size, l1d_line());
    dsb_isb();
}
void OALBarrier() {
    maint(kMaintDsb);
    maint(kMaintDmb);
    maint(kMaintIsb);
}
UINT32 OALReadCacheType() { return cpu().read(kCpCtr); }
UINT32 OALReadCacheLevelId() { return cpu().read(kCpClidr); }
UINT32 OALReadCacheSizeId(UINT32 select) {
    // Select is the level shifted left by one, with bit 0 choosing the instruction side. The
    // selection stays in force afterwards, which is why OALCacheGlobalsInit sets it back to 0.
    cpu().write(kCpCsselr, select);
    maint(kMaintIsb);
    return cpu().read(kCpCcsidr);
}

// ---- PL310 operations
void OALL2Sync() {
    if (!g_pl310) return;
    // Any write starts the sync; bit 0 then reads as set until the controller has drained its
    // buffers.
    OUTREG32(g_pl310 + PL310_SYNC, 0);
    while (INREG32(g_pl310 + PL310_SYNC) & 1) OALPollPause();
}
void OALL2CleanAll() { l2_by_way(PL310_CLEAN_WAY); }
void OALL2CleanInvalidateAll() {
    cpu().smc(0x100, 3, 0);
    l2_by_way(PL310_FLUSH_WAY);
    cpu().smc(0x100, 0, 0);
}
void OALL2CleanRange(UINT32 va, UINT32 size) {
    // A missing translation only costs time here: cleaning the whole cache also covers the
    // requested range.
    if (!l2_by_line(PL310_CLEAN_LINE, va, size, false)) OALL2CleanAll();
}
void OALL2CleanInvalidateRange(UINT32 va, UINT32 size) {
    if (!l2_by_line(PL310_FLUSH_LINE, va, size, true)) OALL2CleanInvalidateAll();
}
void OALL2InvalidateRange(UINT32 va, UINT32 size) {
    // Without a translation nothing may be thrown away blind: the whole
    // cache is written back and invalidated instead.
    if (!l2_by_line(PL310_INV_LINE, va, size, false)) OALL2CleanInvalidateAll();
}
UINT32 OALL2Registers() { return g_pl310; }

void OALCacheGlobalsInit() {
    // 1.
    g_oalCacheInfo = CacheInfo{};
    g_pl310 = OALPAtoUA(0x48242000);
    // 2.
    if ((OALReadCacheLevelId() & 7) == 4) g_oalCacheInfo.L1Flags |= 1;
    // 3. L1 data (select 0), then L1 instruction (select 1).
    for (UINT32 sel = 0; sel < 2; ++sel) {
        UINT32 id = OALReadCacheSizeId(sel);
        // Same minus-one encoding as in by_set_way. A cache with 32-byte lines, 4 ways and 256
        // sets comes out as 32 * 4 * 256 = 32768 bytes.
        UINT32 line = 1u << ((id & 7) + 4), ways = ((id >> 3) & 0x3FF) + 1, sets = ((id >> 13) & 0x7FFF) + 1;
        // The four values are stored through a pointer to the first field, so CacheInfo must keep
        // sets, ways, line size and size next to each other in this order for both L1 sides.
        UINT32* f = sel == 0 ? &g_oalCacheInfo.L1DSetsPerWay : &g_oalCacheInfo.L1ISetsPerWay;
        f[0] = sets;
        f[1] = ways;
        f[2] = line;
        f[3] = line * ways * sets;
    }
    cpu().write(kCpCsselr, 0);
    // 4. The PL310: way size from auxiliary control bits 17-19.
    g_oalCacheInfo.L2Flags = 1;
    UINT32 aux = g_pl310 ? INREG32(g_pl310 + PL310_AUX) : 0, code = (aux >> 17) & 7;
    // Codes 1 to 6 double from 16 KB to 512 KB: code 3 gives 1024 << 6 = 64 KB. Code 0 is taken as
    // 16 KB and code 7 as 512 KB.
    UINT32 waySize = code == 0 ? 16 * 1024 : code == 7 ? 512 * 1024 : 1024u << (code + 3);
    // Bit 16 chooses between 16 and 8 ways. With 64 KB ways and 16 of them there are 2048 sets and
    // 1 MB in all.
    UINT32 ways = (aux & (1u << 16)) ? 16 : 8, sets = waySize / 32;
    g_oalCacheInfo.L2DSetsPerWay = g_oalCacheInfo.L2ISetsPerWay = sets;
    g_oalCacheInfo.L2DNumWays = g_oalCacheInfo.L2INumWays = ways;
    g_oalCacheInfo.L2DLineSize = g_oalCacheInfo.L2ILineSize = 32;
    g_oalCacheInfo.L2DSize = g_oalCacheInfo.L2ISize = 32 * ways * sets;
    // 5.
    g_oalL1RangeLimit = g_oalCacheInfo.L1DSize;
    g_oalL2RangeLimit = g_oalCacheInfo.L2DSize;
    // 6.
    const CacheInfo& i = g_oalCacheInfo;
    OALMSG(ZONE_CACHE | ZONE_VERBOSE, (u"+OALCacheGlobalsInit()\r\n"));
    if (g_pl310)
        OALMSG(ZONE_CACHE | ZONE_VERBOSE, (u"PL310 Cache ID = %x  Type = %x  Aux Ctrl = %x\r\n",
                                           INREG32(g_pl310 + PL310_CACHE_ID), INREG32(g_pl310 + PL310_CACHE_TYPE), aux));
    OALMSG(ZONE_CACHE | ZONE_VERBOSE,
           (u"L1 cache details:\r\n flags %x\r\nI: %d sets/way, %d ways, %d line size, %d size\r\nD: %d sets/way, %d "
            u"ways, %d line size, %d size\r\n",
            i.L1Flags, i.L1ISetsPerWay, i.L1INumWays, i.L1ILineSize, i.L1ISize, i.L1DSetsPerWay, i.L1DNumWays,
            i.L1DLineSize, i.L1DSize));
    OALMSG(ZONE_CACHE | ZONE_VERBOSE,
           (u"L2 cache details:\r\n flags %x\r\nI: %d sets/way, %d ways, %d line size, %d size\r\nD: %d sets/way, %d "
            u"ways, %d line size, %d size\r\n",
            i.L2Flags, i.L2ISetsPerWay, i.L2INumWays, i.L2ILineSize, i.L2ISize, i.L2DSetsPerWay, i.L2DNumWays,
            i.L2DLineSize, i.L2DSize));
    OALMSG(ZONE_CACHE | ZONE_VERBOSE, (u"-OALCacheGlobalsInit\r\n"));
}

// A null address or zero size means the whole cache. Bit 0 cleans and invalidates L1 data, bit 1
// drops instructions, bit 2 only cleans L1 data, 0x20 cleans L2, 0x40 cleans and invalidates L2,
// 0x18 drops the TLBs and the top bit discards data. Where requests overlap the stronger wins: bit
// 0 over bit 2, and 0x40 over 0x20.
void OEMCacheRangeFlush(void* vaP, UINT32 size, UINT32 flags) {
    UINT32 va = UINT32(reinterpret_cast<uintptr_t>(vaP));
    OALMSG(ZONE_CACHE | ZONE_VERBOSE, (u"+OEMCacheRangeFlush(0x%08x, %d, 0x%08x)\r\n", va, size, flags));
    bool range = va && size;
    // The length grows by what the start was rounded down: va 0x1010 with size 0x20 becomes start
    // 0x1000 and length 0x30.
    UINT32 start = va & ~(kLine - 1), len = range ? va + size - start : 0;
    bool l1Range = range && len < g_oalL1RangeLimit, l1RangeDone = false;
    // 1. L1 data.
    if (flags & 1) {
        if (l1Range) {
            OALCleanInvalidateDCacheRange(start, len);
            l1RangeDone = true;
        } else {
            OALCleanInvalidateDCacheAll();
        }
    } else if (flags & 4) {
        if (l1Range) OALCleanDCacheRange(start, len);
        else OALCleanDCacheAll();
    } else if (flags & 0x80000000u) {
        // Discard without write-back only where no other data shares the
        // first or last line (both ends aligned to the L1 and L2 lines);
        // otherwise, and for the whole cache, the data is written back and
        // discarded instead, so nothing next to the buffer is lost.
        UINT32 l1 = l1d_line(), l2 = g_oalCacheInfo.L2DLineSize ? g_oalCacheInfo.L2DLineSize : kLine;
        // The larger of the two line sizes decides, since an end aligned for one cache may still
        // share a line in the other.
        UINT32 mask = (l1 > l2 ? l1 : l2) - 1;
        if (range && !(va & mask) && !((va + size) & mask)) {
            // L2 goes first so that L1 cannot refill from stale L2 lines. It is repeated after L1
            // because a dirty L1 line evicted in between would have landed in L2.
            OALL2InvalidateRange(va, size);
            OALInvalidateDCacheRange(va, size);
            OALL2InvalidateRange(va, size);
        } else {
            if (l1Range) OALCleanInvalidateDCacheRange(start, len);
            else OALCleanInvalidateDCacheAll();
            // Turns the request into a write-back and invalidate for the L2 step below, which does
            // not look at the discard bit.
            flags = (flags | 0x40) & ~0x80000000u;
        }
    }
    // 2. Instructions.
    if (flags & 2) {
        if (l1Range) OALInvalidateICacheRange(start, len);
        else OALInvalidateICacheAll();
    }
    // 3. L2, inside the kernel's exclusive section for the outer cache.
    // (An aligned discard-only request did its L2 part above.)
    if (flags & 0x60) {
        // L2 comes after the L1 step because lines written back from L1 land in L2; the other
        // order would leave them there instead of in memory.
        g_kernel->outer_cache_enter();
        bool l2Range = range && len < g_oalL2RangeLimit;
        if (flags & 0x40) {
            if (l2Range) {
                OALL2CleanInvalidateRange(start, len);
                // L1 may have fetched lines of the range again while L2 still held them, so the
                // range is flushed from L1 a second time.
                if (l1RangeDone) OALCleanInvalidateDCacheRange(start, len);
            } else {
                OALL2CleanInvalidateAll();
            }
        } else if (flags & 0x20) {
            if (l2Range) OALL2CleanRange(start, len);
            else OALL2CleanAll();
        }
        g_kernel->outer_cache_leave();
    }
    // 4. TLBs.
    if (flags & 0x18) OALInvalidateTlbInnerShareable();
    OALMSG(ZONE_CACHE | ZONE_VERBOSE, (u"-OEMCacheRangeFlush\r\n"));
}

namespace {
// One row of the translation from a requested attribute to the bits and mask handed to the
// kernel's set_page_bits. In each row bits lies within mask.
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
        // One entry covers 1 MB. For v 0x80180000 and size 0x100000 the entries are 0x801 and
        // 0x802, because the range crosses a boundary. The bound of 4096 is the number of entries
        // in the table.
        for (UINT32 s = first; s <= last && s < 4096; ++s) {
            UINT32 e = INREG32(kL1Alias + 4 * s);
            // Only section entries, with 2 in the low two bits, are edited. In a pointer to a
            // second-level table the same bits have other meanings.
            if ((e & 3) != 2) continue;
            if (attr == 0x80000803) e &= ~0x10u;
            else if (attr == 0x80000804) e |= 0x10u;
            else e &= ~0x701Cu;
            OUTREG32(kL1Alias + 4 * s, e);
        }
        // Flags 0x18 select only the TLB step, so the null range flushes no cache here; it drops
        // translations loaded before the edit.
        OEMCacheRangeFlush(nullptr, 0, 0x18);
    } else {
        for (const PageAttr& p : kPageAttrs)
            if (p.attr == attr) rc = g_kernel->set_page_bits(v, size, p.bits, p.mask);
    }
    OALMSG(ZONE_MEMORY | ZONE_VERBOSE, (u"-OALSetMemoryAttributes\r\n"));
    return rc;
}

BOOL OALIoctlHalGetCacheInfo(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    OALMSG(ZONE_CACHE, (u"+OALIoctlHalGetCacheInfo(...)\r\n"));
    BOOL rc = FALSE;
    // Set before the checks, so a caller with a short buffer still learns the size it needs.
    if (outUsed) *outUsed = 56;
    // A null buffer with a nonzero size is a wrong parameter (87); a null buffer with size zero
    // counts as too small (122), which suits a size query.
    if (!out && outSize) {
        SetLastError(87);
        OALMSG(ZONE_WARN, (u"WARN: OALIoctlHalGetCacheInfo: Invalid output buffer passed\r\n"));
    } else if (!out || outSize < 56) {
        SetLastError(122);
        OALMSG(ZONE_WARN, (u"WARN: OALIoctlHalGetCacheInfo: Buffer too small\r\n"));
    } else {
        const CacheInfo& i = g_oalCacheInfo;
        // The order callers receive: flags, then instruction before data, for each level. Sets per
        // way is left out, which makes 14 words or 56 bytes.
        const UINT32 w[14] = {i.L1Flags,     i.L1ISize,    i.L1ILineSize, i.L1INumWays, i.L1DSize,
                              i.L1DLineSize, i.L1DNumWays, i.L2Flags,     i.L2ISize,    i.L2ILineSize,
                              i.L2INumWays,  i.L2DSize,    i.L2DLineSize, i.L2DNumWays};
        __builtin_memset(out, 0, 56);
        __builtin_memcpy(out, w, sizeof w);
        rc = TRUE;
    }
    OALMSG(ZONE_CACHE, (u"-OALIoctlHalGetCacheInfo(rc = %d)\r\n", rc));
    return rc;
}

// ---- the static-mapping window ---------------------------------------------------

namespace {
// 128 sections of 1 MB, so the window runs from 0xF0000000 to 0xF7FFFFFF.
constexpr UINT32 kWindowVa = 0xF0000000, kWindowEntries = 128, kMB = 0x100000;
constexpr UINT32 kWindowTable = kL1Alias + 4 * (kWindowVa >> 20);  // 0xFFFD3C00
// kReserved maps nothing but is nonzero, so first_fit sees the entry as taken. kSection has 2 in
// its low two bits, the section type.
constexpr UINT32 kReserved = 3, kSection = 0x10C12;
// Lowered by take and raised by the unmap request. It counts free entries, not their position, so
// a large enough count does not promise a run of that length.
UINT32 g_oalStaticFree = kWindowEntries;

UINT32 entry(UINT32 i) { return INREG32(kWindowTable + 4 * i); }
void set_entry(UINT32 i, UINT32 v) { OUTREG32(kWindowTable + 4 * i, v); }
UINT32 cache_bits(UINT32 attr) {
    if (attr == 0x400) return 0x1000;
    if (attr == 0x100000 || attr == 0x80000801) return 0x8;
    if (attr == 0x80000802) return 0xC;
    return 0;
}
void* ptr(UINT32 a) { return reinterpret_cast<void*>(uintptr_t(a)); }
// Written back to memory, then the TLB.
void commit(UINT32 first, UINT32 n) {
    OEMCacheRangeFlush(ptr(kWindowTable + 4 * first), 4 * n, 0x41);
    OALInvalidateTlbInnerShareable();
}
// First fit of n free entries wholly inside the window; kWindowEntries when
// none.
UINT32 first_fit(UINT32 n) {
    if (n == 0 || n > g_oalStaticFree) return kWindowEntries;
    for (UINT32 i = 0; i + n <= kWindowEntries; ++i) {
        UINT32 k = 0;
        while (k < n && entry(i + k) == 0) ++k;
        if (k == n) return i;
        // Entry i + k is in use, so no run starting at or before it can fit. With entries 0 and 1
        // free, 2 taken and n = 3, the search moves on to entry 3.
        i += k;
    }
    return kWindowEntries;
}
UINT32 take(UINT32 n, UINT32 pa, UINT32 attr, bool reserve) {
    UINT32 i = first_fit(n);
    // Zero can serve as the failure value because every address in the window is at least
    // 0xF0000000.
    if (i == kWindowEntries) return 0;
    // For pa 0x4A000000 with no cache bits, the second entry becomes 0x4A100000 | 0x10C12 =
    // 0x4A110C12. The physical address must be aligned to 1 MB, or its low bits would mix with the
    // attribute bits.
    for (UINT32 k = 0; k < n; ++k) set_entry(i + k, reserve ? kReserved : ((pa + k * kMB) | kSection | cache_bits(attr)));
    g_oalStaticFree -= n;
    commit(i, n);
    return kWindowVa + i * kMB;
}
bool in_window(UINT32 va, UINT32 size) {
    // Compares by subtraction so that va + size cannot overflow. The size test comes first and
    // keeps the last subtraction from going below zero.
    return va >= kWindowVa && size <= kWindowEntries * kMB && va - kWindowVa <= kWindowEntries * kMB - size;
}
} // namespace

BOOL OALIoCtlHalStaticMapping(UINT32 code, void* in, UINT32 inSize, void* out, UINT32 outSize, UINT32* outUsed) {
    UINT32 w[4] = {};
    // Longer input is not copied; each request below then checks for its own exact size before it
    // uses the words.
    if (in && inSize <= 16) __builtin_memcpy(w, in, inSize);
    UINT32 result = 0;
    switch (code) {
    case 0x1012030: {  // IOCTL_HAL_STATIC_MAP
        if (!in || inSize != 16 || !out || outSize != 4) return FALSE;
        UINT32 pa = w[1], size = w[2];
        // A mapping the kernel already has is returned as it is, and window entries are taken only
        // when there is none.
        result = g_kernel->static_map_lookup ? g_kernel->static_map_lookup(pa >> 8, 1) : 0;
        // A new mapping needs the address and size in whole megabytes. Otherwise the result stays
        // zero, which is still written to the caller.
        if (!result && !(pa % kMB) && !(size % kMB) && size >= kMB) result = take(size / kMB, pa, w[3], false);
        __builtin_memcpy(out, &result, 4);
        if (outUsed) *outUsed = 4;
        return result != 0;
    }
    case 0x101203C: {  // IOCTL_HAL_STATIC_RESERVE
        if (!in || inSize != 4) return FALSE;
        UINT32 size = w[0];
        // Rounds up to whole entries, so 0x180000 bytes reserve two.
        if (size) result = take((size + kMB - 1) / kMB, 0, 0, true);
        if (out && outSize == 4) {
            __builtin_memcpy(out, &result, 4);
            if (outUsed) *outUsed = 4;
        }
        return result != 0;
    }
    case 0x1012034: {  // IOCTL_HAL_STATIC_MAP_AT
        if (!in || inSize != 16) return FALSE;
        UINT32 va = w[0], pa = w[1], size = w[2];
        // The target entries are neither tested for being free nor counted, so this request can
        // fill a range that was reserved, and counted, earlier.
        if (!in_window(va, size) || (va % kMB) || (pa % kMB) || (size % kMB) || size < kMB) return FALSE;
        // Data cached through the old mapping is written back while its addresses still translate;
        // after the entries change that would no longer be possible.
        OEMCacheRangeFlush(ptr(va), size, 0x41);
        UINT32 first = (va - kWindowVa) / kMB, n = size / kMB;
        for (UINT32 k = 0; k < n; ++k) set_entry(first + k, (pa + k * kMB) | kSection | cache_bits(w[3]));
        commit(first, n);
        return TRUE;
    }
    case 0x1012038: {  // IOCTL_HAL_STATIC_UNMAP
        if (!in || inSize != 8) return FALSE;
        UINT32 va = w[0], size = w[1];
        // The size is cut down to whole megabytes, and a request for more entries than are now in
        // use is refused.
        if (!in_window(va, size) || size < kMB || (size >> 20) > kWindowEntries - g_oalStaticFree) return FALSE;
        OEMCacheRangeFlush(ptr(va), size, 0x41);
        UINT32 first = (va - kWindowVa) / kMB, n = size >> 20;
        // Only entries that were in use count back as free (an entry freed
        // twice is not counted twice).
        for (UINT32 k = 0; k < n; ++k) {
            if (entry(first + k)) ++g_oalStaticFree;
            set_entry(first + k, 0);
        }
        commit(first, n);
        return TRUE;
    }
    }
    return FALSE;
}

UINT32 OALStaticMappingFree() { return g_oalStaticFree; }

} // namespace oal
