// "MSP.DMM" (see msp_dmm.h). Every handle shares one private block and one
// page pool; list and pool changes run with interrupts off, heap calls and
// register programming outside.
#include "msp_dmm.h"

#include <string.h>

#include <initializer_list>

#include "hw_access.h"
#include "periph_gate.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// ---- records ---------------------------------------------------------------------

struct DmmArea {
    // These four bytes must stay first and in this order: alloc_2d copies them with a 4-byte
    // memcpy, and the test visitor passes &c0 as a rect of four.
    uint8_t c0, r0, c1, r1;   // slots, inclusive
    uint8_t colOffset, rowOffset;
    uint8_t width, height;    // slots
    uint8_t kind;             // side on which a 2-D block was placed (1-4)
    uint8_t callerPages;
    uint8_t pad[2];
    void* rawList;            // the page list's allocation
    // The 16-byte rounding is needed because program_engine puts only the upper 28 bits of this
    // address into the data register.
    uint32_t* pages;          // rawList rounded up to 16 bytes, one page per slot
    uint32_t pageMode;
    DmmArea* next;            // page-mode blocks: one piece per container row
};

// The first piece is embedded in the record. Further pieces hang off area.next, each a heap
// allocation of its own that free_pieces_after releases.
struct DmmBlock {
    DmmBlock* next;
    DmmArea area;
};

// boundary splits the rows: 2-D blocks lie in rows 0 to boundary - 1, page-mode pieces in rows
// boundary to height - 1. The two lists are kept in order of allocation, and each count must match
// its list.
struct Container {
    uint32_t width;
    uint32_t boundary;
    uint32_t count2d;
    DmmBlock* head2d;
    uint8_t window[4];
    uint32_t windowKind;
    uint8_t best[4];
    uint32_t bestKind;
    uint32_t width2;
    uint32_t height;
    uint32_t countPage;
    DmmBlock* headPage;
};

struct Private {
    uint32_t refCount;
    Container c;
};
Private g_dmm;

struct PoolNode {
    PoolNode* prev;
    PoolNode* next;
    void* page;
};
// freeCount covers freeList only. A page handed out keeps its node in usedList, where pool_give
// finds it again.
struct Pool {
    uint32_t freeCount;
    PoolNode* freeList;
    PoolNode* usedList;
};
Pool g_pool;

// Indexed by mode. slotW * slotH << shift comes to 4096 in each row of the table (64 * 32 << 1,
// for example), so one slot takes one pool page. rowShift is the power of two equal to viewW <<
// shift.
struct Geo {
    uint32_t slotW, slotH, rowShift, viewW, viewH, shift;
};
constexpr Geo kGeo[4] = {{64, 64, 14, 16384, 8192, 0},
                         {64, 32, 15, 16384, 4096, 1},
                         {32, 32, 15, 8192, 4096, 2},
                         {64, 64, 14, 16384, 8192, 0}};

// Polls of the engine: each round that finds it busy sleeps one tick.
constexpr uint32_t kPollLimit = 1000;

using periph::Gate;

void* heap_alloc(uint32_t size) { return VKMM_OSAL_Malloc(size, 1, 4, 0, nullptr); }

// ---- page pool ----------------------------------------------------------------------

void push(PoolNode*& list, PoolNode* n) {
    n->prev = nullptr;
    n->next = list;
    if (list) list->prev = n;
    list = n;
}
// list has to be the one that holds n, since its head moves when n is first. Both links are
// cleared, ready for push.
void unlink_node(PoolNode*& list, PoolNode* n) {
    if (n->prev) n->prev->next = n->next;
    else list = n->next;
    if (n->next) n->next->prev = n->prev;
    n->prev = n->next = nullptr;
}

// Adds five nodes with a 4096-aligned page each (a node that cannot be
// allocated is skipped).
void pool_refill() {
    for (int i = 0; i < 5; ++i) {
        auto* n = static_cast<PoolNode*>(heap_alloc(sizeof(PoolNode)));
        // The heap calls run with interrupts on; the gate below covers just the linking of one
        // node and ends with each round.
        void* page = n ? VKMM_OSAL_Malloc(4096, 1, 4096, 0, nullptr) : nullptr;
        if (!page) {
            if (n) VKMM_OSAL_Free(n);
            continue;
        }
        n->page = page;
        Gate g;
        push(g_pool.freeList, n);
        ++g_pool.freeCount;
    }
}

// The page moves to the used list and stays owned by the pool. Null means that the refill brought
// nothing.
void* pool_take() {
    if (!g_pool.freeList) pool_refill();
    Gate g;
    // Read again under the gate, because the test above ran without it.
    PoolNode* n = g_pool.freeList;
    if (!n) return nullptr;
    unlink_node(g_pool.freeList, n);
    --g_pool.freeCount;
    push(g_pool.usedList, n);
    return n->page;
}

// 0, or 1 for a page that is not in the used list.
uint32_t pool_give(void* page) {
    PoolNode* spare = nullptr;
    {
        Gate g;
        PoolNode* n = g_pool.usedList;
        while (n && n->page != page) n = n->next;
        if (!n) return 1;
        unlink_node(g_pool.usedList, n);
        push(g_pool.freeList, n);
        ++g_pool.freeCount;
        // Six or more free: back to five.
        while (g_pool.freeCount >= 6) {
            PoolNode* f = g_pool.freeList;
            unlink_node(g_pool.freeList, f);
            --g_pool.freeCount;
            // Surplus nodes are chained through next and freed after the gate is dropped. With
            // five free, giving one back makes six, so one node and its page go back to the heap.
            f->next = spare;
            spare = f;
        }
    }
    while (spare) {
        PoolNode* f = spare;
        spare = f->next;
        VKMM_OSAL_Free(f->page);
        VKMM_OSAL_Free(f);
    }
    return 0;
}

// Frees the used pages as well as the free ones, so no block may still refer to a page. dmm_close
// therefore releases its blocks first.
void pool_drain() {
    PoolNode* lists[2];
    {
        Gate g;
        lists[0] = g_pool.freeList;
        lists[1] = g_pool.usedList;
        // Both lists are detached in one step, so the freeing below works on nodes that the pool
        // no longer reaches.
        g_pool = Pool{};
    }
    for (PoolNode* n : lists)
        while (n) {
            PoolNode* next = n->next;
            VKMM_OSAL_Free(n->page);
            VKMM_OSAL_Free(n);
            n = next;
        }
}

// ---- engine programming ----------------------------------------------------------------

// 0; 1 bad engine; 2 engine error or no acceptance; 3 engine not ready (or
// not finished in time).
uint32_t program_engine(uint32_t engine, const DmmArea& a) {
    if (engine > 3) return 1;
    uint32_t st = hw_read32(DMM_ENGINE_STATUS(engine));
    // Bit 0 of the status has to be set and bit 2 clear before anything is written.
    if (!(st & 1) || (st & 4)) return 3;
    hw_write32(DMM_ENGINE_DESC(engine), hw_read32(DMM_ENGINE_DESC(engine)) & 0xFu);
    const uint32_t areaReg = DMM_ENGINE_AREA(engine);
    // The corners are packed as r1, c1, r0, c0 from the top byte down, and bits 31 and 15 keep
    // their old values. Columns 2-3 in row 1 with no offsets give 0x01030102, if those two bits
    // are 0.
    const struct {
        uint32_t shift, mask, value;
    } fields[4] = {{24, 0x7F, uint32_t(a.r1 + a.rowOffset)},
                   {16, 0xFF, uint32_t(a.c1 + a.colOffset)},
                   {8, 0x7F, uint32_t(a.r0 + a.rowOffset)},
                   {0, 0xFF, uint32_t(a.c0 + a.colOffset)}};
    for (const auto& f : fields)
        hw_write32(areaReg, (hw_read32(areaReg) & ~(f.mask << f.shift)) | ((f.value & f.mask) << f.shift));
    hw_write32(DMM_ENGINE_DATA(engine),
               (hw_read32(DMM_ENGINE_DATA(engine)) & 0xFu) | (uint32_t(uintptr_t(a.pages)) & ~0xFu));
    uint32_t ctrl = hw_read32(DMM_ENGINE_CTRL(engine)) & ~(0xF0000000u | (1u << 16) | 0x70u | 1u);
    // Written once with bit 0 clear and then with it set, so each start gives the bit a change
    // from 0 to 1.
    hw_write32(DMM_ENGINE_CTRL(engine), ctrl);
    hw_write32(DMM_ENGINE_CTRL(engine), ctrl | 1u);
    st = hw_read32(DMM_ENGINE_STATUS(engine));
    if (!(st & 2)) return 2;
    // Ends when status bit 0 or bit 3 is up. After 1000 sleeps without either the result is 3.
    for (uint32_t i = 0; !(st & 9u); ++i) {
        if (i == kPollLimit) return 3;
        Thalos_TaskSleep(1);
        st = hw_read32(DMM_ENGINE_STATUS(engine));
    }
    // Any bit set in 15:10 turns a finished run into an error.
    return ((st >> 10) & 0x3F) ? 2 : 0;
}

// ---- blocks --------------------------------------------------------------------------------

bool covers_row(const DmmArea& a, int y) { return a.r0 <= y && y <= a.r1; }
bool covers_col(const DmmArea& a, int x) { return a.c0 <= x && x <= a.c1; }

struct Rect {
    int c0, r0, c1, r1;
};

// Bounds are inclusive on both sides, so columns 0-3 and 4-7 in the same row do not overlap.
bool overlaps_any(const Rect& r) {
    for (DmmBlock* b = g_dmm.c.head2d; b; b = b->next) {
        const DmmArea& a = b->area;
        if (r.c0 <= a.c1 && a.c0 <= r.c1 && r.r0 <= a.r1 && a.r0 <= r.r1) return true;
    }
    return false;
}

// State carried from candidate to candidate. cols1 and rows1 are sizes less one, so c1 = c0 +
// cols1. bestArea is the smallest window accepted so far, and a new one must be strictly smaller.
struct Search {
    int cols1, rows1;
    uint64_t bestArea;
    bool accepted;
    Rect best;
    int bestKind;
};

// One candidate start next to block n. -1 when the start lies outside the
// 2-D region, else 0 rejected, 1 accepted, 2 accepted as an exact fit.
int candidate(Search& s, const DmmArea& n, int kind) {
    const int W = int(g_dmm.c.width), B = int(g_dmm.c.boundary);
    int x, y;
    switch (kind) {
    case 2: x = n.c0; y = n.r0 - 1; break;
    case 4: x = n.c1 + 1; y = n.r0; break;
    case 3: x = n.c0; y = n.r1 + 1; break;
    default: x = n.c0 - 1; y = n.r0; break;
    }
    if (x < 0 || x > W - 1 || y < 0 || y > B - 1) return -1;
    Rect win, placed;
    if (kind == 2 || kind == 3) {
        // L becomes the first free column of row y, past the blocks that end no further right than
        // n or that cover x. If it lies beyond n.c1, there is no free cell along this side of n.
        int L = 0;
        for (DmmBlock* m = g_dmm.c.head2d; m; m = m->next) {
            const DmmArea& a = m->area;
            if (covers_row(a, y) && (a.c1 <= n.c1 || covers_col(a, x)) && a.c1 + 1 > L) L = a.c1 + 1;
        }
        if (L > n.c1) return 0;
        if (x < L) x = L;
        // The run ends just before the nearest block to the right of L, or at the edge of the
        // region.
        int R = W - 1;
        for (DmmBlock* m = g_dmm.c.head2d; m; m = m->next)
            if (covers_row(m->area, y) && m->area.c0 >= L && m->area.c0 - 1 < R) R = m->area.c0 - 1;
        int top = y, bottom = y;
        if (kind == 2) {
            // The window is stretched away from n until a block that shares a column with L..R
            // stops it.
            top = 0;
            for (DmmBlock* m = g_dmm.c.head2d; m; m = m->next)
                if (m->area.r1 < y && m->area.c0 <= R && L <= m->area.c1 && m->area.r1 + 1 > top) top = m->area.r1 + 1;
        } else {
            bottom = B - 1;
            for (DmmBlock* m = g_dmm.c.head2d; m; m = m->next)
                if (m->area.r0 > y && m->area.c0 <= R && L <= m->area.c1 && m->area.r0 - 1 < bottom)
                    bottom = m->area.r0 - 1;
        }
        win = {L, top, R, bottom};
        // Starts at x if the width fits there, else is pushed back against R. The last case is
        // narrower than the request, and the size test below rejects it.
        if (x + s.cols1 <= R) placed.c0 = x, placed.c1 = x + s.cols1;
        else if (R - L >= s.cols1) placed.c0 = R - s.cols1, placed.c1 = R;
        else placed.c0 = L, placed.c1 = R;
        if (kind == 2) placed.r1 = y, placed.r0 = y - s.rows1 < top ? top : y - s.rows1;
        else placed.r0 = y, placed.r1 = y + s.rows1 > bottom ? bottom : y + s.rows1;
    } else {
        // The same steps with rows and columns exchanged: T and Bt bound the free run in column x,
        // and the window is then widened to one side.
        int T = 0;
        for (DmmBlock* m = g_dmm.c.head2d; m; m = m->next) {
            const DmmArea& a = m->area;
            if (covers_col(a, x) && (a.r1 <= n.r1 || covers_row(a, y)) && a.r1 + 1 > T) T = a.r1 + 1;
        }
        if (T > n.r1) return 0;
        if (y < T) y = T;
        int Bt = B - 1;
        for (DmmBlock* m = g_dmm.c.head2d; m; m = m->next)
            if (covers_col(m->area, x) && m->area.r0 >= T && m->area.r0 - 1 < Bt) Bt = m->area.r0 - 1;
        int left = x, right = x;
        if (kind == 4) {
            right = W - 1;
            for (DmmBlock* m = g_dmm.c.head2d; m; m = m->next)
                if (m->area.c0 > x && m->area.r0 <= Bt && T <= m->area.r1 && m->area.c0 - 1 < right)
                    right = m->area.c0 - 1;
        } else {
            left = 0;
            for (DmmBlock* m = g_dmm.c.head2d; m; m = m->next)
                if (m->area.c1 < x && m->area.r0 <= Bt && T <= m->area.r1 && m->area.c1 + 1 > left)
                    left = m->area.c1 + 1;
        }
        win = {left, T, right, Bt};
        if (y + s.rows1 <= Bt) placed.r0 = y, placed.r1 = y + s.rows1;
        else if (Bt - T >= s.rows1) placed.r0 = Bt - s.rows1, placed.r1 = Bt;
        else placed.r0 = T, placed.r1 = Bt;
        if (kind == 1) placed.c1 = x, placed.c0 = x - s.cols1 < left ? left : x - s.cols1;
        else placed.c0 = x, placed.c1 = x + s.cols1 > right ? right : x + s.cols1;
    }
    const int ww = win.c1 - win.c0 + 1, wh = win.r1 - win.r0 + 1;
    if (ww < s.cols1 + 1 || wh < s.rows1 + 1) return 0;
    const uint64_t area = uint64_t(ww) * uint64_t(wh);
    // Best fit: the tightest window wins, and on a tie the earlier one stays.
    if (area >= s.bestArea) return 0;
    // The window is worked out from neighbours only: the placed rectangle
    // must still be the size asked for, inside the region and clear of every
    // block.
    if (placed.c1 - placed.c0 != s.cols1 || placed.r1 - placed.r0 != s.rows1 || placed.c0 < 0 || placed.r0 < 0 ||
        placed.c1 > W - 1 || placed.r1 > B - 1 || overlaps_any(placed))
        return 0;
    s.bestArea = area;
    s.accepted = true;
    s.best = placed;
    s.bestKind = kind;
    return ww == s.cols1 + 1 && wh == s.rows1 + 1 ? 2 : 1;
}

// The 2-D allocator: a new block record at the tail of the 2-D list, or
// null (no area, or no memory for the record).
DmmBlock* alloc_2d(int cols1, int rows1) {
    auto* blk = static_cast<DmmBlock*>(heap_alloc(sizeof(DmmBlock)));
    if (!blk) return nullptr;
    memset(blk, 0, sizeof *blk);
    Gate g;
    Container& c = g_dmm.c;
    if (c.width == 0 || c.boundary == 0) {
        VKMM_OSAL_Free(blk);
        return nullptr;
    }
    c.window[0] = 0;
    c.window[1] = 0;
    c.window[2] = uint8_t(c.width - 1);
    c.window[3] = uint8_t(c.boundary - 1);
    // bestArea starts at the size of the whole region, so the first usable window has to be
    // smaller than that.
    Search s{cols1, rows1, uint64_t(c.width) * c.boundary, false, {}, 0};
    // With no neighbour to start from, the first block goes to column 0, row 0.
    if (!c.head2d) {
        if (cols1 <= int(c.width) - 1 && rows1 <= int(c.boundary) - 1) {
            s.accepted = true;
            s.best = {0, 0, cols1, rows1};
            s.bestKind = 3;
        }
    } else {
        // count2d is at least 1 here because the list is not empty. The budget falls with its
        // square: 4 blocks give 64, and more than 32 give 0, so the mask is 3 from the start and
        // the first accepted candidate ends the search.
        const uint32_t budget = 1024u / (c.count2d * c.count2d);
        uint32_t tried = 0, mask = 2, results = 0;
        bool stop = false;
        for (DmmBlock* n = c.head2d; n && !stop; n = n->next) {
            if (tried == budget) mask = 3;
            for (int kind : {2, 4, 3, 1}) {
                const int r = candidate(s, n->area, kind);
                // A start outside the region does not count against the budget.
                if (r < 0) continue;
                ++tried;
                results |= uint32_t(r);
                // With mask 2 only an exact fit can end the search early; with mask 3 any accepted
                // candidate does.
                if (results && !(results & ~mask)) {
                    stop = true;
                    break;
                }
            }
        }
    }
    if (!s.accepted) {
        VKMM_OSAL_Free(blk);
        return nullptr;
    }
    blk->area.c0 = uint8_t(s.best.c0);
    blk->area.r0 = uint8_t(s.best.r0);
    blk->area.c1 = uint8_t(s.best.c1);
    blk->area.r1 = uint8_t(s.best.r1);
    blk->area.kind = uint8_t(s.bestKind);
    memcpy(c.best, &blk->area, 4);
    c.bestKind = uint32_t(s.bestKind);
    DmmBlock** tail = &c.head2d;
    while (*tail) tail = &(*tail)->next;
    *tail = blk;
    ++c.count2d;
    return blk;
}

constexpr int kMaxPieces = 128;

// The page-mode allocator: pieces for n + 1 slots, backwards in raster order
// from the end of the free run chosen. The rectangles go to out (first piece
// first); their count, or 0 when no room is left.
int place_pages(uint32_t n, Rect* out) {
    const Container& c = g_dmm.c;
    const int W = int(c.width), H = int(c.height), B = int(c.boundary);
    // n + 1 slots are needed (a request of exactly the free room's size
    // fits; one slot more does not).
    if (W == 0 || H <= B || uint64_t(W) * uint64_t(H - B) < uint64_t(n) + 1) return 0;
    if (c.countPage == 0) {
        // Full rows from the bottom row up, then the remainder at the right end of the row above
        // them. With W = 16 and n = 35 (36 slots) that is two full rows and columns 12-15 of a
        // third.
        const int q = int(n) / W, r = int(n) % W;
        if (q == 0) {
            out[0] = {W - 1 - int(n), H - 1, W - 1, H - 1};
            return 1;
        }
        int k = 0;
        for (int i = 0; i < q; ++i) out[k++] = {0, H - 1 - i, W - 1, H - 1 - i};
        out[k++] = {W - 1 - r, H - 1 - q, W - 1, H - 1 - q};
        // The piece in the lowest-numbered row is swapped to the front, because ctrl_allocate
        // builds the block id from the first piece.
        Rect t = out[0];
        out[0] = out[k - 1];
        out[k - 1] = t;
        return k;
    }
    // cur collects the free run being scanned, and best keeps the shortest complete run that is
    // long enough.
    Rect best[kMaxPieces], cur[kMaxPieces];
    int bestN = 0, curN = 0;
    uint32_t bestLen = 0, S = 0;
    const uint32_t needed = n + 1;
    // Rows are scanned from last to first and columns from right to left, so the pieces of a run
    // are gathered from its end backwards.
    for (int y = H - 1; y >= B; --y) {
        bool K = false;
        int R = W - 1;
        while (R >= 0) {
            int L;
            // Looks for a free stretch L..R: a piece that covers R pulls R to its left, and a
            // piece left of R pushes L past it. If they cross, R steps back by one and the pieces
            // are checked again.
            for (;;) {
                L = 0;
                for (DmmBlock* b = c.headPage; b && L <= R; b = b->next)
                    for (DmmArea* p = &b->area; p && L <= R; p = p->next) {
                        if (p->r0 != y) continue;
                        if (p->c0 <= R && R <= p->c1) R = p->c0 - 1;
                        else if (p->c1 < R && p->c1 >= L) L = p->c1 + 1;
                    }
                if (L <= R) break;
                if (--R < 0) break;
            }
            if (R < 0) break;
            if (curN < kMaxPieces) cur[curN++] = {L, y, R, y};
            S += uint32_t(R - L + 1);
            // The first free run of a row stays open when it reaches column 0, so its slots are
            // added to those of the row above. In the boundary row it has to be closed.
            if (L == 0 && y != B && !K) {
                R = -1;  // carried on into the row above
                continue;
            }
            K = true;
            if (S >= needed && (bestN == 0 || bestLen > S)) {
                memcpy(best, cur, sizeof(Rect) * size_t(curN));
                bestN = curN;
                bestLen = S;
            }
            curN = 0;
            S = 0;
            R = L - 1;
        }
    }
    if (bestN == 0) return 0;
    uint32_t total = 0;
    int count = bestN;
    // Keeps exactly the slots needed, counted from the end of the run. With 5 needed and pieces of
    // 3 and 4, the second is cut to its last 2 slots.
    for (int i = 0; i < bestN; ++i) {
        const uint32_t len = uint32_t(best[i].c1 - best[i].c0 + 1);
        if (total + len >= needed) {
            best[i].c0 = best[i].c1 - int(needed - total) + 1;
            count = i + 1;
            break;
        }
        total += len;
    }
    if (count > 1) {
        Rect t = best[0];
        best[0] = best[count - 1];
        best[count - 1] = t;
    }
    memcpy(out, best, sizeof(Rect) * size_t(count));
    return count;
}

void fill_area(DmmArea& a, const Rect& r, uint32_t pageMode) {
    memset(&a, 0, sizeof a);
    a.c0 = uint8_t(r.c0);
    a.r0 = uint8_t(r.r0);
    a.c1 = uint8_t(r.c1);
    a.r1 = uint8_t(r.r1);
    a.pageMode = pageMode;
}

void free_pieces_after(DmmArea* first) {
    DmmArea* p = first->next;
    first->next = nullptr;
    while (p) {
        DmmArea* next = p->next;
        VKMM_OSAL_Free(p);
        p = next;
    }
}

// Builds the whole chain of pieces before the block joins the list, so a failed allocation only
// has to free private memory.
DmmBlock* alloc_page_mode(uint32_t n) {
    Rect r[kMaxPieces];
    auto* blk = static_cast<DmmBlock*>(heap_alloc(sizeof(DmmBlock)));
    if (!blk) return nullptr;
    memset(blk, 0, sizeof *blk);
    int count;
    {
        Gate g;
        count = place_pages(n, r);
    }
    if (count == 0) {
        VKMM_OSAL_Free(blk);
        return nullptr;
    }
    // pageMode 1 in the first piece is what later makes unlink_block pick the page list.
    fill_area(blk->area, r[0], 1);
    DmmArea* last = &blk->area;
    for (int i = 1; i < count; ++i) {
        auto* p = static_cast<DmmArea*>(heap_alloc(sizeof(DmmArea)));
        if (!p) {
            free_pieces_after(&blk->area);
            VKMM_OSAL_Free(blk);
            return nullptr;
        }
        fill_area(*p, r[i], 1);
        last->next = p;
        last = p;
    }
    Gate g;
    DmmBlock** tail = &g_dmm.c.headPage;
    while (*tail) tail = &(*tail)->next;
    *tail = blk;
    ++g_dmm.c.countPage;
    return blk;
}

// Takes a block out of its list (gate held by the caller).
void unlink_block(DmmBlock* blk) {
    const bool page = blk->area.pageMode != 0;
    DmmBlock** at = page ? &g_dmm.c.headPage : &g_dmm.c.head2d;
    while (*at && *at != blk) at = &(*at)->next;
    if (!*at) return;
    *at = blk->next;
    blk->next = nullptr;
    if (page) --g_dmm.c.countPage;
    else --g_dmm.c.count2d;
}

// Gives a block's pages back and frees its lists, pieces and record. False
// when a page could not be given back (the pieces from there on keep their
// pages and lists; the records still go).
bool release_block(DmmBlock* blk) {
    bool ok = true;
    for (DmmArea* p = &blk->area; p; p = p->next) {
        if (!ok || !p->rawList) continue;
        const uint32_t count = uint32_t(p->width) * p->height;
        // Pages marked as the caller's do not go back to the pool; only the list that names them
        // is freed.
        if (!p->callerPages)
            for (uint32_t i = 0; i < count && ok; ++i)
                if (p->pages[i] && pool_give(reinterpret_cast<void*>(uintptr_t(p->pages[i]))) != 0) ok = false;
        if (ok) {
            VKMM_OSAL_Free(p->rawList);
            p->rawList = nullptr;
            p->pages = nullptr;
        }
    }
    free_pieces_after(&blk->area);
    VKMM_OSAL_Free(blk);
    return ok;
}

// Backs every piece with pages and programs it; the last piece's result
// decides (any earlier failure to back a piece fails at once).
uint32_t back_and_program(DmmBlock* blk) {
    uint32_t st = 4;
    for (DmmArea* p = &blk->area; p; p = p->next) {
        p->width = uint8_t(p->c1 - p->c0 + 1);
        p->height = uint8_t(p->r1 - p->r0 + 1);
        const uint32_t count = uint32_t(p->width) * p->height;
        if (count == 0) return 4;
        // Four spare words leave room for the rounding: a list at 0x1004 moves up to 0x1010 and
        // uses 12 of the 16 extra bytes.
        p->rawList = heap_alloc((count + 4) * 4);
        if (!p->rawList) return 4;
        p->pages = reinterpret_cast<uint32_t*>((uintptr_t(p->rawList) + 15) & ~uintptr_t(15));
        // Zero entries tell release_block which slots never got a page if pool_take fails partway.
        memset(p->pages, 0, count * 4);
        p->callerPages = 0;
        for (uint32_t i = 0; i < count; ++i) {
            void* page = pool_take();
            if (!page) return 4;
            p->pages[i] = uint32_t(uintptr_t(page));
        }
        st = program_engine(0, *p);
    }
    return st;
}

// The block an id names (bits 31:29 as the id has them), or null.
DmmBlock* lookup(uint32_t id) {
    const uint32_t mode = (id >> 27) & 3;
    const bool t = id & 0x80000000u, v = id & 0x40000000u, h = id & 0x20000000u;
    uint32_t col, row;
    if (!t) {
        col = mode == 1 ? (id >> 6) & 0x1FF : mode == 2 ? (id >> 5) & 0x3FF : (id >> 6) & 0xFF;
        row = (id >> 20) & 0x7F;
    } else {
        col = (id >> 20) & 0x7F;
        row = mode == 1 ? (id >> 5) & 0x1FF : mode == 2 ? (id >> 5) & 0x3FF : (id >> 6) & 0xFF;
    }
    for (DmmBlock* b = mode == 3 ? g_dmm.c.headPage : g_dmm.c.head2d; b; b = b->next) {
        const DmmArea& a = b->area;
        if ((h ? a.c1 : a.c0) == col && (v ? a.r1 : a.r0) == row) return b;
    }
    return nullptr;
}

uint32_t ctrl_allocate(MSP_DMM_CTRL_TYPE* r) {
    r->blockId = 0;
    const uint32_t mode = r->mode;
    if (mode > 3) return MSP_ERROR_FAIL;
    const Geo& g = kGeo[mode];
    uint32_t w = uint16_t(r->width), h = uint16_t(r->height);
    if (mode == DMM_MODE_PAGE) {
        // In page mode the width counts bytes and becomes one 64-wide slot per 4096 of them: 10000
        // gives 3 slots in a single row.
        w = uint16_t(64 * ((w + 4095) / 4096));
        h = 1;
    }
    // Slots rounded up, less one. In mode 1 a request of 200 by 100 gives 3 and 3, a block of 4 by
    // 4 slots.
    const uint8_t cols1 = uint8_t((w + g.slotW - 1) / g.slotW - 1);
    const uint8_t rows1 = uint8_t((h + g.slotH - 1) / g.slotH - 1);
    DmmBlock* blk = mode == DMM_MODE_PAGE ? alloc_page_mode(cols1) : alloc_2d(cols1, rows1);
    if (!blk) return MSP_ERROR_FAIL;
    if (back_and_program(blk) != 0) {
        // Nothing of a failed allocation stays behind.
        {
            Gate gate;
            // The record leaves the list before it is freed, so no later lookup can reach freed
            // memory.
            unlink_block(blk);
        }
        release_block(blk);
        return MSP_ERROR_FAIL;
    }
    // The id holds the position of the first slot. Mode 2 with r0 = 3 and c0 = 5 gives 0x703000A0:
    // 96 << 15 for the row, 160 for the column and 0x60000000 on top.
    r->blockId = 0x60000000u | mode << 27 | ((uint32_t(blk->area.r0) * g.slotH) << g.rowShift) |
                 (uint32_t(blk->area.c0) * g.slotW);
    return MSP_ERROR_NONE;
}

uint32_t ctrl_free(MSP_DMM_CTRL_TYPE* r) {
    uint32_t id = r->blockId;
    // Ids from ctrl_allocate carry bits 30 and 29. With those cleared, lookup compares against c0
    // and r0, the corner the id was built from.
    if (r->strip) id &= ~0xE0000000u;
    DmmBlock* blk;
    {
        Gate g;
        // Finding and unlinking happen under one gate, so two frees of the same id cannot both get
        // the block.
        blk = lookup(id);
        if (!blk) return MSP_ERROR_FAIL;
        unlink_block(blk);
    }
    release_block(blk);
    return MSP_ERROR_NONE;
}

// Computes the address of a block seen through a mirrored or transposed view; 0 means no such
// block or a bad mode. Mode 4 takes the mode from the id.
uint32_t view_address(const MSP_DMM_CTRL_TYPE* r) {
    uint32_t id = r->blockId;
    if (r->strip) id &= ~0xE0000000u;
    const DmmBlock* blk = lookup(id);
    if (!blk) return 0;
    const uint32_t mode = r->mode == 4 ? (id >> 27) & 3 : r->mode;
    if (mode > 3) return 0;
    const Geo& g = kGeo[mode];
    uint32_t width = r->width, height = r->height;
    // The size is given as the transposed view sees it, so it is turned back before it is set
    // against the block's columns and rows.
    if (r->transpose) {
        const uint32_t t = width;
        width = height;
        height = t;
    }
    const DmmArea& a = blk->area;
    const bool sized = width && height;
    uint32_t col = a.c0 * g.slotW, row = a.r0 * g.slotH;
    // A mirrored origin is measured from the far edge of the view. In mode 0 with c0 = 2, c1 = 3
    // and width 100 it is 16384 - 128 - 100 = 16156; with no size it goes by whole slots, 16384 -
    // 256 = 16128.
    if (r->hMirror) col = sized ? g.viewW - a.c0 * g.slotW - width : g.viewW - g.slotW * (a.c1 + 1u);
    if (r->vMirror) row = sized ? g.viewH - a.r0 * g.slotH - height : g.viewH - g.slotH * (a.r1 + 1u);
    const uint32_t offset = (r->transpose ? row + g.viewH * col : col + g.viewW * row) << g.shift;
    if (r->baseFlag) return offset | mode << 27 | 0x60000000u;
    return offset | mode << 27 | uint32_t(r->transpose & 1) << 31 | uint32_t(r->vMirror & 1) << 30 |
           uint32_t(r->hMirror & 1) << 29;
}

// Rearranges which page backs which slot of a block and programs the engine again. The result is
// an address with the id's top five bits, or 0 on failure.
uint32_t move_pages(MSP_DMM_MOVE_TYPE* m) {
    const uint32_t id = uint32_t(m->value);
    DmmBlock* blk = lookup(id);
    if (!blk) return 0;
    DmmArea& a = blk->area;
    const uint32_t w = a.width, size = uint32_t(a.width) * a.height;
    const int dc = int(m->target[0]) - m->rect[0], dr = int(m->target[1]) - m->rect[1];
    bool stop = !a.pages;
    for (int r = m->rect[1]; !stop && r <= m->rect[3]; ++r)
        for (int c = m->rect[0]; !stop && c <= m->rect[2]; ++c) {
            // Coordinates are slots inside the block, numbered row by row: with w = 4, row 1 and
            // column 2 are entry 6. An index outside the list ends the moving, but the swaps
            // already made stay.
            const int64_t from = int64_t(r) * w + c, to = int64_t(r + dr) * w + (c + dc);
            if (from < 0 || to < 0 || uint64_t(from) >= size || uint64_t(to) >= size) {
                stop = true;
                break;
            }
            // Swapping keeps each page in the list exactly once, so release_block can later give
            // each one back once.
            const uint32_t t = a.pages[from];
            a.pages[from] = a.pages[to];
            a.pages[to] = t;
        }
    if (program_engine(0, a) != 0) return 0;
    const uint32_t mode = (id >> 27) & 3;
    int32_t dx = m->target[0], dy = m->target[1];
    if (id & 0x80000000u) {
        const int32_t t = dx;
        dx = dy;
        dy = t;
    }
    return (uint32_t(dx + int32_t(kGeo[mode].viewW) * dy) << kGeo[mode].shift) | (id & 0xF8000000u);
}

// Moves the split between the two regions as far as the blocks allow and returns the boundary now
// in force. A target outside the container changes nothing.
int32_t move_boundary(int32_t delta) {
    Gate g;
    Container& c = g_dmm.c;
    if (delta == 0) return int32_t(c.boundary);
    int32_t nb = int32_t(c.boundary) + delta;
    if (nb < 0 || nb > int32_t(c.height) - 1) return int32_t(c.boundary);
    if (delta > 0) {
        // Upwards, the boundary stops one row short of the nearest page-mode piece: from 32 with
        // delta 10 and a piece in row 40, it becomes 39.
        for (DmmBlock* b = c.headPage; b; b = b->next)
            for (DmmArea* p = &b->area; p; p = p->next)
                if (nb >= p->r0) nb = int32_t(p->r0) - 1;
    } else {
        // Downwards, it stops just past the last 2-D row in use: a target of 12 with a block that
        // ends in row 15 becomes 16.
        for (DmmBlock* b = c.head2d; b; b = b->next)
            if (nb <= b->area.r1) nb = int32_t(b->area.r1) + 1;
    }
    if (nb < 0) nb = 0;
    c.boundary = uint32_t(nb);
    return nb;
}

// ---- the frame ---------------------------------------------------------------------------------

MSP_ERROR_TYPE dmm_open(MSP_HANDLE h, void* param) {
    if (!h || !param) return MSP_ERROR_NULL_POINTER;
    const auto* o = static_cast<const MSP_DMM_OPEN_TYPE*>(param);
    // With these limits the highest slot numbers are 255 and 127, which fit the byte fields of
    // DmmArea and the masks in program_engine.
    if (o->width > 256 || o->height > 128) return MSP_ERROR_FAIL;
    // Only the first open sets the container's size. Later opens have theirs checked against the
    // limits but not applied.
    if (g_dmm.refCount == 0) {
        {
            Gate g;
            Container& c = g_dmm.c;
            c = Container{};
            c.width = c.width2 = uint32_t(o->width);
            c.height = uint32_t(o->height);
            c.boundary = uint32_t(o->boundary);
        }
        pool_refill();
    }
    ++g_dmm.refCount;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE dmm_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    if (!h || !param) return MSP_ERROR_NULL_POINTER;
    // Both casts name the same memory; the command decides which layout is read.
    auto* r = static_cast<MSP_DMM_CTRL_TYPE*>(param);
    auto* m = static_cast<MSP_DMM_MOVE_TYPE*>(param);
    switch (cmd) {
    case MSP_DMM_ALLOCATE: return ctrl_allocate(r);
    case MSP_DMM_FREE: return ctrl_free(r);
    case MSP_DMM_VIEW_ADDRESS: r->blockId = view_address(r); return MSP_ERROR_NONE;
    case MSP_DMM_MOVE_PAGES: m->value = int32_t(move_pages(m)); return MSP_ERROR_NONE;
    case MSP_DMM_MOVE_BOUNDARY: m->value = move_boundary(m->value); return MSP_ERROR_NONE;
    default: return MSP_ERROR_FAIL;
    }
}

// An extra close with no open left is an error here. Earlier closes only lower the count.
MSP_ERROR_TYPE dmm_close(MSP_HANDLE h) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    if (g_dmm.refCount == 0) return MSP_ERROR_FAIL;
    if (--g_dmm.refCount != 0) return MSP_ERROR_NONE;
    // The last close: every block of both lists (page-mode blocks too, so
    // that no page or record is left behind), then the pool.
    bool ok = true;
    for (DmmBlock** head : {&g_dmm.c.head2d, &g_dmm.c.headPage})
        for (;;) {
            DmmBlock* blk;
            {
                Gate g;
                blk = *head;
                // Leaves the inner loop and drops the gate on the way out; the outer loop then
                // goes on to the other list.
                if (!blk) break;
                unlink_block(blk);
            }
            if (!release_block(blk)) ok = false;
        }
    {
        Gate g;
        g_dmm.c = Container{};
    }
    // Has to come after the blocks are released, because they give their pages back to this pool.
    pool_drain();
    return ok ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE dmm_deinit(MSP_HANDLE h) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE dmm_process(MSP_HANDLE, void*, uint32_t) { return MSP_ERROR_NONE; }

}  // namespace

// The register configuration and status interface lives in msp_dmm_config.cpp.
MSP_ERROR_TYPE MSP_DMM_configRegs_P(MSP_HANDLE h, uint32_t index, void* param);
MSP_ERROR_TYPE MSP_DMM_queryRegs_P(MSP_HANDLE h, uint32_t index, void* param);

extern "C" {

MSP_ERROR_TYPE MSP_DMM_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    h->pCompPrivate = &g_dmm;
    h->open = dmm_open;
    h->control = dmm_control;
    h->process = dmm_process;
    h->config = MSP_DMM_configRegs_P;
    h->query = MSP_DMM_queryRegs_P;
    h->close = dmm_close;
    h->deInit = dmm_deinit;
    return MSP_ERROR_NONE;
}

// Forgets all blocks and pages without freeing them.
void MSP_DMM_resetForTest_P(void) {
    g_dmm = Private{};
    g_pool = Pool{};
}

uint32_t MSP_DMM_freePagesForTest_P(void) { return g_pool.freeCount; }

// Calls visit once per piece, so a page-mode block that spans several rows is reported several
// times. 2-D blocks come first.
void MSP_DMM_visitAreasForTest_P(void (*visit)(void* arg, uint32_t pageMode, const uint8_t rect[4],
                                               const uint32_t* pages, uint32_t count),
                                 void* arg) {
    for (DmmBlock* head : {g_dmm.c.head2d, g_dmm.c.headPage})
        for (DmmBlock* b = head; b; b = b->next)
            for (const DmmArea* p = &b->area; p; p = p->next)
                visit(arg, p->pageMode, &p->c0, p->pages, uint32_t(p->width) * p->height);
}

}  // extern "C"
