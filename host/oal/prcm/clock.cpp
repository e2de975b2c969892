// The clock tree (153 numbered nodes with reference counts, and the
// hardware field behind each multiplexer and divider), the six DPLL
// records, the 16 power-domain records and clock-domain transition states.
#include <initializer_list>

#include "prcm_internal.h"

namespace oal {

namespace {

constexpr UINT32 P = kPrcmGroupPrm, C1 = kPrcmGroupCm1, C2 = kPrcmGroupCm2, S = kPrcmGroupScrm;
// Means both "no parent" and "no match". It lies above all node numbers, so the range tests on a
// parent reject it.
constexpr UINT32 kNone = 0xFFFFFFFFu;
constexpr auto rd = PrcmRead;
constexpr auto wr = PrcmWrite;

// What a node can be switched to. A multiplexer lists its candidate parents; a divider has one
// entry, its parent and the divisor now in force. Five places are enough for nodes 148-152, which
// have the most candidates.
struct PrcmClockSelector {
    UINT32 count;
    struct {
        UINT32 parent, value;
    } c[5];
};

// refCount counts direct requests plus the active children that use this node as parent. fixed
// marks the roots, where counting stops. selector is null for a node that can be neither switched
// nor divided.
struct PrcmClockNode {
    UINT32 parent;
    int16_t refCount;
    int16_t fixed;
    PrcmClockSelector* selector;
    UINT32 id;
};
// Holds with 32-bit pointers; a 64-bit build would fail here.
static_assert(sizeof(PrcmClockNode) == 16);

// The hardware behind a selector: up to three fields written with the same
// code (the first is the one read back at start-up); `keys` are candidate
// parents (multiplexers) or divisors (dividers), `codes` their field values.
struct HwField {
    // mask is the field's mask before shifting, and zero marks an unused entry.
    UINT32 group, offset, shift, mask;
};
// Only the first n keys and codes count. Without readBack the node keeps its default from
// build_tree at start-up.
struct ClockHw {
    UINT32 node;
    bool divider;
    UINT32 n;
    UINT32 keys[5], codes[5];
    HwField f[3];
    bool readBack;
};

PrcmClockSelector g_selectors[kPrcmClockNodes];
PrcmClockNode g_clockNodes[kPrcmClockNodes];

// Takes the field's width and makes the mask: a width of 2 gives 3.
#define F(g, o, s, w) HwField{g, o, s, (1u << (w)) - 1}
const ClockHw kClockHw[] = {
    {35, true, 2, {1, 2}, {0, 1}, {F(P, 0x100, 0, 1)}, true},
    {37, false, 2, {36, 61}, {0, 1}, {F(C1, 0x568, 24, 1)}, true},
    {38, false, 2, {36, 61}, {0, 1}, {F(C1, 0x570, 24, 1)}, true},
    {39, false, 2, {36, 61}, {0, 1}, {F(C1, 0x578, 24, 1)}, true},
    {40, false, 2, {36, 61}, {0, 1}, {F(C1, 0x580, 24, 1)}, true},
    {42, true, 2, {1, 2}, {0, 1}, {F(P, 0x104, 0, 1)}, true},
    {44, false, 2, {43, 23}, {0, 1}, {F(C1, 0x12C, 23, 1)}, true},
    {47, false, 2, {46, 45}, {0, 1}, {F(C2, 0x14C, 23, 1)}, true},
    {49, false, 2, {48, 88}, {0, 1}, {F(C1, 0x1AC, 23, 1)}, true},
    {52, false, 2, {42, 12}, {0, 1}, {F(P, 0x10C, 0, 1)}, true},
    {53, false, 2, {7, 12}, {0, 1}, {F(P, 0x1840, 24, 1)}, true},
    {54, false, 2, {7, 12}, {0, 1}, {F(C2, 0x1438, 24, 1)}, true},
    {55, false, 2, {7, 12}, {0, 1}, {F(C2, 0x1440, 24, 1)}, true},
    {56, false, 2, {7, 12}, {0, 1}, {F(C2, 0x1448, 24, 1)}, true},
    {57, false, 2, {7, 12}, {0, 1}, {F(C2, 0x1450, 24, 1)}, true},
    {58, false, 2, {7, 12}, {0, 1}, {F(C2, 0x1428, 24, 1)}, true},
    {59, false, 2, {7, 12}, {0, 1}, {F(C2, 0x1430, 24, 1)}, true},
    // The L3, L4 and core dividers: the shadow register, the second copy at
    // CM1 0xE00, and CM_CLKSEL_CORE, from which they are read back.
    {65, true, 2, {1, 2}, {0, 1}, {F(C1, 0x100, 0, 1), F(C1, 0x264, 1, 1), F(C1, 0xE00, 0, 1)}, true},
    {66, true, 2, {1, 2}, {0, 1}, {F(C1, 0x100, 4, 1), F(C1, 0x264, 2, 1), F(C1, 0xE00, 4, 1)}, true},
    {67, true, 2, {1, 2}, {0, 1}, {F(C1, 0x100, 8, 1), F(C1, 0xE00, 8, 1)}, true},
    {87, true, 4, {1, 2, 4, 8}, {0, 1, 2, 3}, {F(C1, 0x19C, 0, 2)}, true},
    {88, true, 4, {1, 2, 4, 8}, {0, 1, 2, 3}, {F(C1, 0x1DC, 0, 2)}, true},
    {92, false, 2, {7, 91}, {0, 1}, {F(P, 0x108, 0, 1)}, true},
    {98, true, 2, {1, 2}, {0, 1}, {F(C1, 0x528, 24, 1)}, true},
    {102, false, 2, {24, 65}, {1, 0}, {F(C2, 0x100, 0, 1)}, true},
    {105, false, 3, {26, 7, 20}, {2, 0, 1}, {F(S, 0x310, 1, 2)}, true},
    {106, false, 3, {26, 7, 20}, {2, 0, 1}, {F(S, 0x314, 1, 2)}, true},
    {107, false, 3, {26, 7, 20}, {2, 0, 1}, {F(S, 0x318, 1, 2)}, true},
    {108, false, 3, {26, 7, 20}, {2, 0, 1}, {F(S, 0x31C, 1, 2)}, true},
    {109, false, 3, {26, 7, 20}, {2, 0, 1}, {F(S, 0x320, 1, 2)}, true},
    {110, false, 3, {26, 7, 20}, {2, 0, 1}, {F(S, 0x324, 1, 2)}, true},
    {111, true, 2, {2, 4}, {0, 1}, {F(C2, 0x108, 0, 1)}, true},
    {112, false, 2, {111, 116}, {0, 1}, {F(C2, 0x1328, 24, 1)}, true},
    {113, false, 2, {111, 116}, {0, 1}, {F(C2, 0x1330, 24, 1)}, true},
    {114, true, 3, {1, 2, 4}, {0, 1, 2}, {F(C2, 0x1028, 24, 2)}, true},
    {115, true, 2, {2, 4}, {0, 1}, {F(C2, 0x108, 0, 1)}, true},
    {116, true, 2, {2, 4}, {0, 1}, {F(C2, 0x108, 0, 1)}, true},
    {117, false, 3, {5, 116, 115}, {1, 0, 2}, {F(C2, 0x14E0, 24, 2)}, true},
    {120, true, 3, {1, 2, 4}, {0, 0, 0}, {}, false},
    {129, false, 3, {29, 17, 33}, {2, 1, 0}, {F(P, 0x1A20, 20, 2)}, true},
    {130, true, 3, {1, 2, 4}, {1, 2, 4}, {F(P, 0x1A20, 27, 3)}, true},
    {131, false, 3, {29, 17, 33}, {2, 1, 0}, {F(P, 0x1A20, 22, 2)}, true},
    {132, true, 3, {1, 2, 4}, {1, 2, 4}, {F(P, 0x1A20, 24, 3)}, true},
    {135, true, 2, {1, 8}, {0, 1}, {F(C2, 0x104, 0, 1)}, true},
    {144, false, 2, {2, 135}, {1, 0}, {F(C2, 0x1358, 24, 1)}, true},
    {145, false, 2, {0, 135}, {1, 0}, {F(C2, 0x1358, 25, 1)}, false},
    {146, false, 2, {4, 134}, {1, 0}, {F(C2, 0x1360, 24, 1)}, true},
    {148, false, 5, {6, 147, 133, 36, 90}, {2, 1, 8, 4, 0}, {F(C1, 0x538, 24, 4)}, true},
    {149, false, 5, {6, 147, 133, 36, 90}, {2, 1, 8, 4, 0}, {F(C1, 0x540, 24, 4)}, true},
    {150, false, 5, {6, 147, 133, 36, 90}, {2, 1, 8, 4, 0}, {F(C1, 0x558, 24, 4)}, true},
    {151, false, 5, {6, 147, 133, 36, 90}, {2, 1, 8, 4, 0}, {F(C1, 0x550, 24, 4)}, true},
    {152, false, 5, {6, 147, 133, 36, 90}, {2, 1, 8, 4, 0}, {F(C1, 0x548, 24, 4)}, true},
};
#undef F

// Node 97 (divider of 89, value 4) has no field of its own: it follows
// CM_CLKSEL_ABE bits 0-1. Node 121's parent follows bit 24 of CM2 0x1220.
constexpr UINT32 kNode97 = 97, kNode121 = 121;

// Returns null for a node with no row in the table, which includes node 97.
const ClockHw* hw_of(UINT32 node) {
    for (const ClockHw& h : kClockHw)
        if (h.node == node) return &h;
    return nullptr;
}

// Parents of the non-root nodes (ranges of node ids with one parent).
struct ParentRange {
    // Both ends of a range belong to it.
    UINT32 first, last, parent;
};
// The ranges cover nodes 33 to 152 without a gap; nodes 0 to 32 are the roots and keep kNone.
// These are defaults: ClockInitialize replaces a multiplexer's parent by the one the hardware has
// selected.
const ParentRange kParents[] = {
    {33, 35, 7},     {36, 36, 35},    {37, 40, 61},    {41, 41, 35},    {42, 42, 7},     {43, 43, 42},
    {44, 45, 23},    {46, 46, 42},    {47, 47, 23},    {48, 48, 42},    {49, 49, 88},    {50, 51, 42},
    {52, 52, 12},    {53, 59, 7},     {60, 63, 12},    {64, 64, 14},    {65, 65, 18},    {66, 66, 65},
    {67, 67, 66},    {68, 76, 67},    {77, 77, 66},    {78, 86, 77},    {87, 88, 18},    {89, 89, 21},
    {90, 91, 89},    {92, 92, 7},     {93, 93, 92},    {94, 96, 93},    {97, 97, 89},    {98, 98, 97},
    {99, 99, 98},    {100, 100, 22},  {101, 101, 23},  {102, 102, 65},  {103, 104, 102}, {105, 105, 20},
    {106, 108, 26},  {109, 110, 20},  {111, 111, 27},  {112, 113, 116}, {114, 114, 27},  {115, 115, 22},
    {116, 116, 28},  {117, 117, 5},   {118, 119, 116}, {120, 120, 28},  {121, 121, 120}, {122, 122, 28},
    {123, 124, 122}, {125, 128, 28},  {129, 129, 33},  {130, 130, 129}, {131, 131, 33},  {132, 132, 131},
    {133, 133, 30},  {134, 134, 31},  {135, 135, 32},  {136, 141, 135}, {142, 143, 32},  {144, 145, 135},
    {146, 146, 134}, {147, 147, 5},   {148, 152, 90},
};

bool g_clockTreeBuilt = false;
// Called by the public clock functions before they use the tables, so none depends on
// ClockInitialize having run. It works once only; a second pass would wipe the reference counts
// and the selections made since.
void build_tree() {
    if (g_clockTreeBuilt) return;
    g_clockTreeBuilt = true;
    for (UINT32 i = 0; i < kPrcmClockNodes; ++i) g_clockNodes[i] = {kNone, 0, int16_t(i <= 32), nullptr, i};
    // The parents must be in place before the selectors are built, since a divider's entry copies
    // its node's parent.
    for (const ParentRange& r : kParents)
        for (UINT32 i = r.first; i <= r.last; ++i) g_clockNodes[i].parent = r.parent;
    for (const ClockHw& h : kClockHw) {
        PrcmClockSelector& s = g_selectors[h.node];
        if (h.divider) {
            s.count = 1;
            // A divider starts with its first key, so node 111 begins at 2.
            s.c[0] = {g_clockNodes[h.node].parent, h.keys[0]};
        } else {
            s.count = h.n;
            // For a multiplexer only the parent matters, hence the value 0; nodes 106-108 get
            // theirs below, after this loop has cleared it.
            for (UINT32 k = 0; k < h.n; ++k) s.c[k] = {h.keys[k], 0};
        }
        g_clockNodes[h.node].selector = &s;
    }
    // Node 97: a divider of 89 whose value (4) only the ABE clock selection
    // sets; node 106-108's first candidate carries the value 10.
    g_selectors[kNode97].count = 1;
    g_selectors[kNode97].c[0] = {89, 4};
    g_clockNodes[kNode97].selector = &g_selectors[kNode97];
    for (UINT32 n : {106u, 107u, 108u}) g_selectors[n].c[0].value = 10;
}

// Turns a parent or a divisor into its field value: for node 105, parent 26 gives 2 and parent 7
// gives 0. An unknown key also gives 0, so callers check the key beforehand.
UINT32 code_of(const ClockHw& h, UINT32 key) {
    for (UINT32 k = 0; k < h.n; ++k)
        if (h.keys[k] == key) return h.codes[k];
    return 0;
}

// Writes a node's recorded state to the hardware, the divisor for a divider and the parent for a
// multiplexer. The record must therefore be updated before the call.
BOOL _ClockHwUpdateParentClock(UINT32 node) {
    const ClockHw* h = hw_of(node);
    // A node without a hardware field, such as 120, succeeds with no write.
    if (!h || !h->f[0].mask) return TRUE;
    const PrcmClockSelector& s = g_selectors[node];
    UINT32 code = code_of(*h, h->divider ? s.c[0].value : g_clockNodes[node].parent);
    for (const HwField& f : h->f) {
        if (!f.mask) continue;
        // Registers are shared, so the other bits are kept: nodes 129-132 all live in PRM 0x1A20.
        // Divisor 4 for node 132 is code 4 at shift 24, 0x04000000.
        UINT32 v = (rd(f.group, f.offset) & ~(f.mask << f.shift)) | ((code & f.mask) << f.shift);
        // These three nodes need more bits in the same register. With the value 10 from
        // build_tree, 0xA0100 is added to the selection.
        if (node >= 106 && node <= 108) {
            if (s.c[0].value == 10) v |= (1u << 17) | (1u << 19);
            v |= 1u << 8;
        }
        wr(f.group, f.offset, v);
    }
    return TRUE;
}

// Accepted divisors of the dividers that PrcmClockSetDivisor may change.
bool divisor_ok(UINT32 node, UINT32 divisor) {
    const ClockHw* h = hw_of(node);
    if (!h || !h->divider || node == 145) return false;
    for (UINT32 k = 0; k < h->n; ++k)
        if (h->keys[k] == divisor) return true;
    return false;
}

} // namespace

BOOL PrcmClockSetTransitionStateInternal(UINT32 domain, UINT32 state) {
    OALMSG(ZONE_FUNCTION, (u"+PrcmClockSetTransitionStateInternal(clockdomain=%d, clockState=0x%08X)\r\n", domain,
                           state));
    // Zero means the domain has no such register: nothing is written and the result is FALSE.
    // Otherwise state replaces the whole register, not just a field of it.
    UINT32 reg = PrcmClockDomainStateRegister(domain);
    if (reg) OUTREG32(reg, state);
    OALMSG(ZONE_FUNCTION, (u"-PrcmClockSetTransitionStateInternal()=%d\r\n", reg ? 1 : 0));
    return reg ? TRUE : FALSE;
}

// Counts a request for a node and passes it up only when the node goes from unused to used or
// back. Enabling node 68 under its default parents raises 68, 67, 66, 65 and 18 by one; a second
// enable raises 68 alone. Only counts change, no register. No lock is taken here;
// PrcmClockSetParent calls it with its lock held.
BOOL ClockUpdateParentClock(UINT32 node, BOOL bEnable) {
    if (node >= kPrcmClockNodes) return FALSE;
    build_tree();
    PrcmClockNode& c = g_clockNodes[node];
    // The test needs the count from before this request, so the parent comes first. Roots end the
    // recursion.
    if (!c.fixed && c.parent < kPrcmClockNodes && ((bEnable && c.refCount == 0) || (!bEnable && c.refCount == 1)))
        ClockUpdateParentClock(c.parent, bEnable);
    // A disable at zero changes nothing and does not reach the parent either, so counts do not go
    // negative.
    if (bEnable) ++c.refCount;
    else if (c.refCount > 0) --c.refCount;
    return TRUE;
}

// Selects another parent for a node, moving the references along. A node without a selector
// returns TRUE unchanged. A divider accepts just its own parent, and the call then writes its
// divisor again.
BOOL PrcmClockSetParent(UINT32 node, UINT32 parent) {
    if (node >= kPrcmClockNodes) return FALSE;
    build_tree();
    PrcmLock(1);
    PrcmClockNode& c = g_clockNodes[node];
    BOOL rc = TRUE;
    if (c.selector) {
        bool ok = false;
        for (UINT32 k = 0; k < c.selector->count; ++k) ok = ok || c.selector->c[k].parent == parent;
        if (!ok) {
            rc = FALSE;
        } else {
            // A node in use holds one reference on its parent. The new parent gets it before the
            // old one loses it, so an ancestor of both does not drop to zero in between. Moving an
            // active node 38 from 61 to 36 adds one to 36 and takes one from 61. This must come
            // before c.parent is overwritten.
            if (c.refCount > 0 && parent != c.parent) {
                ClockUpdateParentClock(parent, TRUE);
                ClockUpdateParentClock(c.parent, FALSE);
            }
            c.parent = parent;
            rc = _ClockHwUpdateParentClock(node);
        }
    }
    PrcmUnlock(1);
    return rc;
}

// The caller must also name the divider's parent; if that does not match, or the divisor is not in
// the table, the result is FALSE and nothing changes.
BOOL PrcmClockSetDivisor(UINT32 node, UINT32 parent, UINT32 divisor) {
    if (node >= kPrcmClockNodes) return FALSE;
    build_tree();
    PrcmLock(1);
    BOOL rc = FALSE;
    PrcmClockSelector* s = g_clockNodes[node].selector;
    if (s && divisor_ok(node, divisor) && s->c[0].parent == parent) {
        // Stored first, because the hardware update reads the divisor from the selector.
        s->c[0].value = divisor;
        rc = _ClockHwUpdateParentClock(node);
    }
    PrcmUnlock(1);
    return rc;
}

// Gives the count of the node itself; the parent's count comes from PrcmClockGetParentClockInfo.
BOOL PrcmClockGetParentClockRefcount(UINT32 node, int32_t* count) {
    if (node >= kPrcmClockNodes || !count) return FALSE;
    build_tree();
    *count = g_clockNodes[node].refCount;
    return TRUE;
}

BOOL PrcmClockGetParentClockInfo(UINT32 node, UINT32* info) {
    if (node >= kPrcmClockNodes || !info) return FALSE;
    build_tree();
    // info receives the parent's number and its reference count. A root gives 0xFFFFFFFF and 0.
    UINT32 p = g_clockNodes[node].parent;
    info[0] = p;
    info[1] = p < kPrcmClockNodes ? UINT32(int32_t(g_clockNodes[p].refCount)) : 0;
    return TRUE;
}

// ---- DPLLs ---------------------------------------------------------------------------

namespace {

// Software copy of a DPLL's settings. The bit fields are named after their places in the mode
// register, enableMode being bits 0-2; m and n are the multiplier and divider fields of the clock
// selection register.
struct PrcmDpllState {
    UINT32 bit10, bits5_7, bits3_4, bit8, enableMode, bit12, bit14, m, n, autoIdle;
    UINT32 post[6];
    UINT32 extra;
    UINT32 constants[5];
};

struct DpllRegs {
    UINT32 group, mode, autoIdle, clksel;
    UINT32 post[6];  // offsets of post-dividers 1-6, 0 where the DPLL has none
};
const DpllRegs kDpllRegs[6] = {
    {C1, 0x160, 0x168, 0x16C, {0x170, 0, 0, 0, 0, 0}},
    {C1, 0x1A0, 0x1A8, 0x1AC, {0, 0, 0x1B8, 0x1BC, 0, 0}},
    {C1, 0x1E0, 0x1E8, 0x1EC, {0x1F0, 0x1F4, 0, 0, 0, 0}},
    {C1, 0x120, 0x128, 0x12C, {0x130, 0x134, 0x138, 0x13C, 0x140, 0x144}},
    {C2, 0x140, 0x148, 0x14C, {0x150, 0x154, 0x158, 0x15C, 0x160, 0x164}},
    {C2, 0x180, 0x188, 0x18C, {0x190, 0, 0, 0, 0, 0}},
};
// Mode 5 is the starting value for all six. ClockInitialize reads the first four back from the
// hardware; the last two keep it until they are set.
PrcmDpllState g_dplls[6] = {{0, 0, 0, 0, 5, 0, 0, 0, 0, 0, {}, 0, {}}, {0, 0, 0, 0, 5, 0, 0, 0, 0, 0, {}, 0, {}},
                            {0, 0, 0, 0, 5, 0, 0, 0, 0, 0, {}, 0, {}}, {0, 0, 0, 0, 5, 0, 0, 0, 0, 0, {}, 0, {}},
                            {0, 0, 0, 0, 5, 0, 0, 0, 0, 0, {}, 0, {}}, {0, 0, 0, 0, 5, 0, 0, 0, 0, 0, {}, 0, {}}};
constexpr UINT32 kDpllCore = 3, kDpllAbe = 2;
constexpr UINT32 CM_CLKSEL_CORE = 0x100, CM_CLKSEL_ABE = 0x108, kShadow1 = 0x260, kShadow2 = 0x264;

// Takes one DPLL's settings from its registers. A selection register of 0x7D05 gives m = 125 and n
// = 5.
void _ClockInitialize(UINT32 id) {
    const DpllRegs& r = kDpllRegs[id];
    PrcmDpllState& d = g_dplls[id];
    UINT32 mode = rd(r.group, r.mode);
    d.bit10 = (mode >> 10) & 1;
    d.enableMode = mode & 7;
    d.bit8 = (mode >> 8) & 1;
    d.bits3_4 = (mode >> 3) & 3;
    UINT32 sel = rd(r.group, r.clksel);
    d.n = sel & 0x7F;
    d.m = (sel >> 8) & 0x7FF;
    d.autoIdle = rd(r.group, r.autoIdle) & 7;
    for (int i = 0; i < 6; ++i)
        if (r.post[i]) d.post[i] = rd(r.group, r.post[i]);
}

// Bit 0 of a shadow register is set to start an update and reads 0 once it is done. The wait is
// bounded, and its callers go on in either case.
bool wait_self_clear(UINT32 off) {
    return PrcmWait(330, [off] { return !(rd(C1, off) & 1); });
}

} // namespace

// Changes the fields chosen by info->mask and leaves the rest alone. The record is updated first,
// then the mode register takes all its changes in a single write, so no intermediate mix of old
// and new fields reaches the hardware.
BOOL PrcmClockSetDpllState(const PrcmDpllStateInfo* info) {
    if (!info || info->dpllId >= 6) return FALSE;
    PrcmLock(1);
    PrcmDpllState& d = g_dplls[info->dpllId];
    const DpllRegs& r = kDpllRegs[info->dpllId];
    UINT32 m = info->mask;
    if (m & 0x2) d.bit10 = info->bit10 ? 1 : 0;
    if (m & 0x20) d.bits3_4 = info->bits3_4;
    if (m & 0x4) d.bit8 = info->bit8 ? 1 : 0;
    if (m & 0x1) d.enableMode = info->enableMode;
    if (m & 0x10) d.autoIdle = info->autoIdle;
    if (m & 0x8) d.bits5_7 = info->bits5_7;
    if (m & 0x40) d.bit12 = info->bit12 ? 1 : 0;
    if (m & 0x80) d.bit14 = info->bit14 ? 1 : 0;
    UINT32 v = rd(r.group, r.mode);
    if (m & 0x2) v = (v & ~(1u << 10)) | (d.bit10 << 10);
    if (m & 0x4) v = (v & ~(1u << 8)) | (d.bit8 << 8);
    // The value comes already in its register position: 0x20 sets bit 5.
    if (m & 0x8) v = (v & ~0xE0u) | (d.bits5_7 & 0xE0);
    if (m & 0x1) v = (v & ~7u) | (d.enableMode & 7);
    if (m & 0x20) v = (v & ~0x18u) | (d.bits3_4 & 0x18);
    if (m & 0x40) v = (v & ~(1u << 12)) | (d.bit12 << 12);
    if (m & 0x80) v = (v & ~(1u << 14)) | (d.bit14 << 14);
    wr(r.group, r.mode, v);
    // Auto-idle has a register of its own, touched only when mask bit 0x10 asks for it.
    if (m & 0x10) wr(r.group, r.autoIdle, (rd(r.group, r.autoIdle) & ~7u) | (d.autoIdle & 7));
    PrcmUnlock(1);
    return TRUE;
}

// The unnamed float is ignored; m, n and the post-dividers decide the frequency. post must have
// six entries even for a DPLL with fewer post-dividers, since all are compared and recorded.
BOOL PrcmClockSetDpllFrequency(UINT32 id, float, UINT32 m, UINT32 n, const UINT32 post[6], UINT32 extra) {
    if (id >= 6 || !post) return FALSE;
    PrcmLock(6);
    PrcmDpllState& d = g_dplls[id];
    // A request equal to the record returns without touching the hardware. This exit has to
    // release the lock itself.
    bool same = d.m == m && d.n == n && d.extra == extra;
    for (int i = 0; i < 6; ++i) same = same && d.post[i] == post[i];
    if (same) {
        PrcmUnlock(6);
        return TRUE;
    }
    d.m = m;
    d.n = n;
    d.extra = extra;
    for (int i = 0; i < 6; ++i) d.post[i] = post[i];
    const DpllRegs& r = kDpllRegs[id];
    if (id != kDpllCore) {
        // Bit 7 and bits 19-31 are kept. m = 125 and n = 5 are written as 0x7D05.
        wr(r.group, r.clksel, (rd(r.group, r.clksel) & 0xFFF80080u) | (m & 0x7FF) << 8 | (n & 0x7F));
        // Bits 0-4 are replaced, while higher bits given in post[i] are added to those already
        // set. Post-dividers the DPLL lacks are skipped.
        for (int i = 0; i < 6; ++i)
            if (r.post[i]) wr(r.group, r.post[i], (rd(r.group, r.post[i]) & ~0x1Fu) | post[i]);
        // The field from which node 97's divisor is read at start-up.
        if (id == kDpllAbe) wr(C1, CM_CLKSEL_ABE, (rd(C1, CM_CLKSEL_ABE) & ~3u) | (extra & 3));
    } else {
        // The CORE frequency change goes through the shadow registers, with
        // the memory interface held awake.
        UINT32 s = INTERRUPTS_DISABLE();
        PrcmClockSetTransitionStateInternal(6, 2);
        // Written as whole registers. post[3] and post[0] are not written directly but travel
        // through the two shadow registers below.
        wr(C1, 0x134, post[1]);
        wr(C1, 0x140, post[4]);
        wr(C1, 0x144, post[5]);
        UINT32 emif1 = OALPAtoUA(0x4C000000), emif2 = OALPAtoUA(0x4D000000);
        if (post[3] == 4 || post[3] == 8) {
            OUTREG32(emif1 + 0x38, 0);
            UINT32 idc = INREG32(OALPAtoUA(0x4A002000) + 0x204);
            // A plain numeric range with both ends included. Outside it the interfaces keep their
            // present values; inside it both get the same four.
            if (idc >= 0x3B95C02Fu && idc <= 0x6B95C02Fu) {
                const UINT32 offs[4] = {0x14, 0x1C, 0x24, 0x2C}, vals[4] = {0x618, 0xEEB0662, 0x20370DD2, 0xBFC33F};
                for (int i = 0; i < 4; ++i) {
                    OUTREG32(emif1 + offs[i], vals[i]);
                    OUTREG32(emif2 + offs[i], vals[i]);
                }
            }
        }
        UINT32 core = rd(C1, CM_CLKSEL_CORE);
        // Carries post[3] and the two dividers of nodes 65 and 66, read from CM_CLKSEL_CORE so
        // that the update leaves them as they are. post[3] = 8 with CM_CLKSEL_CORE = 0x110 gives
        // 0x44.
        wr(C1, kShadow2, (post[3] & 0x1F) << 3 | ((core >> 4) & 1) << 2 | (core & 1) << 1);
        // The start bit goes in a write of its own, after the fields are in place. The second
        // shadow register is begun only after the wait for this one.
        wr(C1, kShadow2, rd(C1, kShadow2) | 1);
        wait_self_clear(kShadow2);
        // post[0] at bits 11-15, the recorded mode at bits 8-10, and bit 3. post[0] = 2 in mode 7
        // gives 0x1708.
        wr(C1, kShadow1, (post[0] & 0x1F) << 11 | (d.enableMode & 7) << 8 | 8);
        wr(C1, kShadow1, rd(C1, kShadow1) | 1);
        wait_self_clear(kShadow1);
        OUTREG32(emif1 + 0x38, INREG32(emif1 + 0x38) | 0x200);
        PrcmClockSetTransitionStateInternal(6, 3);
        INTERRUPTS_RESTORE(s);
    }
    PrcmUnlock(6);
    return TRUE;
}

// ---- power domains -------------------------------------------------------------------

namespace {
// An offset of zero means the domain has no register here: its state is then kept in software
// alone. A domain's place in the array is its number.
struct PrcmPowerDomainInfo {
    UINT32 id, group, offset, powerState, logicState;
    int32_t useCount;
};
PrcmPowerDomainInfo g_powerDomains[kPrcmPowerDomains] = {
    {0, 1, 0x1900, 0, 0, 0}, {1, 1, 0, 0, 0, 0},      {2, 2, 0, 0, 0, 0},      {3, 2, 0x1000, 0, 0, 0},
    {4, 2, 0x700, 0, 0, 0},  {5, 2, 0x1100, 0, 0, 0}, {6, 2, 0x1200, 0, 0, 0}, {7, 2, 0x1300, 0, 0, 0},
    {8, 2, 0x1400, 0, 0, 0}, {9, 2, 0, 0, 0, 0},      {10, 3, 0, 0, 0, 0},     {11, 3, 0x500, 0, 0, 0},
    {12, 3, 0xF00, 0, 0, 0}, {13, 3, 0x400, 0, 0, 0}, {14, 4, 0, 0, 0, 0},     {15, 4, 0x300, 0, 0, 0},
};
} // namespace

// Takes over the states the hardware is in, so that the comparisons in PrcmDomainSetPowerState
// start from real values. Domains without a register keep zeros.
BOOL DomainInitialize() {
    for (PrcmPowerDomainInfo& d : g_powerDomains) {
        if (!d.offset) continue;
        UINT32 v = rd(P, d.offset);
        d.powerState = v & 3;
        d.logicState = v & 0xFFFC;
    }
    return TRUE;
}

// Sets power state and logic state together. A request equal to the record returns at once, with
// no lock and no write. Both values are used unmasked, so they must already fit bits 0-2.
BOOL PrcmDomainSetPowerState(UINT32 domain, UINT32 power, UINT32 logic) {
    if (domain >= kPrcmPowerDomains) return FALSE;
    PrcmPowerDomainInfo& d = g_powerDomains[domain];
    if (d.powerState == power && d.logicState == logic) return TRUE;
    PrcmLock(2);
    UINT32 v = ((d.offset ? rd(P, d.offset) : 0) & ~7u) | power | logic;
    // Bit 4 goes along when the domain moves to a lower power state or gives up logic state 4.
    // From power 3 to 1 with logic 4, the low bits become 0x15. The comparison needs the old
    // record, so that is updated afterwards.
    if (power < d.powerState || (d.logicState == 4 && logic == 0)) v |= 0x10;
    if (d.offset) wr(P, d.offset, v);
    d.powerState = power;
    d.logicState = logic;
    PrcmUnlock(2);
    return TRUE;
}

// Replaces the bits in mask by memory, which must lie within mask. Bits 0 and 1 belong to
// PrcmDomainSetPowerState, which keeps their record.
BOOL PrcmDomainSetMemoryState(UINT32 domain, UINT32 memory, UINT32 mask) {
    if (domain >= kPrcmPowerDomains) return FALSE;
    PrcmPowerDomainInfo& d = g_powerDomains[domain];
    PrcmLock(2);
    UINT32 v = ((d.offset ? rd(P, d.offset) : 0) & ~mask) | memory;
    // Bit 2 is the logic state, so the record must follow it; otherwise a later
    // PrcmDomainSetPowerState would compare with an old value.
    if (mask & 4) {
        if (d.logicState == 4 && !(memory & 4)) v |= 0x10;
        d.logicState = memory & 4;
    }
    if (d.offset) wr(P, d.offset, v);
    PrcmUnlock(2);
    return TRUE;
}

// Brings the software tables in line with the hardware as it stands at start-up. Parents, divisors
// and DPLL settings are read back; reference counts are left alone.
BOOL ClockInitialize() {
    build_tree();
    for (UINT32 dom = 0; dom < kPrcmClockDomains; ++dom)
        if (UINT32 reg = PrcmClockDomainStateRegister(dom)) PrcmClockDomainRecordState(dom, INREG32(reg) & 3);
    for (UINT32 id : {0u, 1u, 2u, 3u}) _ClockInitialize(id);
    for (const ClockHw& h : kClockHw) {
        if (!h.readBack || !h.f[0].mask) continue;
        UINT32 code = (rd(h.f[0].group, h.f[0].offset) >> h.f[0].shift) & h.f[0].mask;
        UINT32 key = kNone;
        // The reverse of code_of: a field of 8 at node 148 means parent 133. A code that is not
        // listed, such as 3 there, leaves the default from build_tree.
        for (UINT32 k = 0; k < h.n; ++k)
            if (h.codes[k] == code) key = h.keys[k];
        if (key == kNone) continue;
        if (h.divider) g_selectors[h.node].c[0].value = key;
        else g_clockNodes[h.node].parent = key;
    }
    // Codes 2 and 3 both mean 4.
    const UINT32 abeDiv[4] = {1, 2, 4, 4};
    g_selectors[kNode97].c[0].value = abeDiv[rd(C1, CM_CLKSEL_ABE) & 3];
    g_clockNodes[kNode121].parent = (rd(C2, 0x1220) >> 24) & 1 ? 120 : 13;
    return TRUE;
}

// ---- I/O-control handlers ---------------------------------------------------------------

BOOL OALIoCtlPrcmClockGetSourceClockInfo(UINT32, void* in, UINT32 inSize, void* out, UINT32 outSize,
                                         UINT32* outUsed) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OALIoCtlPrcmClockGetSourceClockInfo\r\n"));
    BOOL rc = FALSE;
    // The sizes must match exactly, unlike in the adaptive voltage handlers.
    if (in && inSize == 8 && out && outSize == 16) {
        UINT32 node;
        __builtin_memcpy(&node, in, 4);
        int32_t count = 0;
        UINT32 info[2] = {};
        if (PrcmClockGetParentClockRefcount(node, &count) && PrcmClockGetParentClockInfo(node, info)) {
            // The node's own count, its parent, a zero word, the parent's count.
            const UINT32 rec[4] = {UINT32(count), info[0], 0, info[1]};
            __builtin_memcpy(out, rec, 16);
            rc = TRUE;
        }
        if (outUsed) *outUsed = 0;
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlPrcmClockGetSourceClockInfo(rc = %d)\r\n", rc));
    return rc;
}

namespace {
// Copies a request of exactly N words. N comes from the caller's array, so declaring w[3] demands
// 12 bytes. On failure the array is left unset and must not be used.
template <unsigned N> bool words_in(const void* in, UINT32 inSize, UINT32 (&w)[N]) {
    if (!in || inSize != 4 * N) return false;
    __builtin_memcpy(w, in, 4 * N);
    return true;
}
} // namespace

BOOL OALIoCtlPrcmClockSetSourceClock(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32* outUsed) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OALIoCtlPrcmClockSetSourceClock\r\n"));
    UINT32 w[2];
    BOOL rc = FALSE;
    if (words_in(in, inSize, w)) {
        if (outUsed) *outUsed = 0;
        // Word 0 is the node, word 1 its new parent.
        rc = PrcmClockSetParent(w[0], w[1]);
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlPrcmClockSetSourceClock(rc = %d)\r\n", rc));
    return rc;
}

BOOL OALIoCtlPrcmClockSetSourceClockDivisor(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32* outUsed) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OALIoCtlPrcmClockSetSourceClockDivisor\r\n"));
    UINT32 w[3];
    BOOL rc = FALSE;
    if (words_in(in, inSize, w)) {
        if (outUsed) *outUsed = 0;
        // Node, parent and divisor, in that order.
        rc = PrcmClockSetDivisor(w[0], w[1], w[2]);
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlPrcmClockSetSourceClockDivisor(rc = %d)\r\n", rc));
    return rc;
}

BOOL OALIoCtlPrcmDomainSetPowerState(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32* outUsed) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OALIoCtlPrcmDomainSetPowerState\r\n"));
    UINT32 w[4];
    BOOL rc = FALSE;
    if (words_in(in, inSize, w)) {
        if (outUsed) *outUsed = 0;
        // The request has four words, but the first is not used: domain, power state and logic
        // state follow it.
        rc = PrcmDomainSetPowerState(w[1], w[2], w[3]);
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlPrcmDomainSetPowerState(rc = %d)\r\n", rc));
    return rc;
}

BOOL PrcmIOCTLClockSetTransitionState(UINT32 code, void* in, UINT32 inSize, void*, UINT32, UINT32* outUsed) {
    // Unlike its neighbours, this handler checks the control code itself.
    if (code != 0x1F52068) {
        OALLog(u"-PrcmIOCTLClockSetTransitionState:: Unknown IOCTL\r\n");
        return FALSE;
    }
    UINT32 w[2];
    if (!words_in(in, inSize, w)) return FALSE;
    if (outUsed) *outUsed = 0;
    // The state comes first in the request and the domain second, the reverse of the call's order.
    // A domain without a register is logged, and the handler still returns TRUE.
    if (!PrcmClockSetTransitionStateInternal(w[1], w[0]))
        OALLog(u"-PrcmIOCTLClockSetTransitionState:: failed to call PrcmClockSetTransitionStateInternal with "
               u"ClockDomain = %d and ClockState = %d\r\n",
               w[1], w[0]);
    return TRUE;
}

} // namespace oal

namespace oal {
// The divisor now recorded for a divider, or 0 for any other node and for numbers out of range.
// Node 97 is tested by number because it has no table row.
UINT32 PrcmClockDivisor(UINT32 node) {
    build_tree();
    const ClockHw* h = node < kPrcmClockNodes ? hw_of(node) : nullptr;
    return (h && h->divider) || node == kNode97 ? g_selectors[node].c[0].value : 0;
}
} // namespace oal
