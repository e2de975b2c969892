// Pipeline set-ups (sensor to resized outputs, memory input, raw capture,
// memory to memory), the IPIPE interface and the resizer.
#include <initializer_list>

#include <string.h>

#include "hw_access.h"
#include "isp_regs.h"

namespace {

// Programs the imaging pipeline by register field writes, for sensor, raw capture and memory
// sources. The ISP_setup functions check the request, fill the windows in ISP_PIPE_STATE, then
// program the blocks that read those windows, so the windows must come first. Block results are
// ORed together: one failure does not stop the later blocks, and a non-zero return can leave
// registers already changed. Settings masks say which optional records are new, and several are
// cleared once taken. Starting the interface and the resizer is left to the separate run-mode
// calls, and the resizer keeps two file-level variables that outlive a set-up.
constexpr uint32_t IF(uint32_t off) { return IPIPEIF_BASE + off; }
constexpr uint32_t RC(uint32_t off) { return RSZ_BASE + off; }

// Counts how often each channel (A, B) has been programmed, so that its bit in register 0x04 is
// set when the count is zero and not on every set-up.
uint8_t g_rszUse[2];
// Keeps the code of the last set-up that had channel A on. A set-up with channel B alone does not
// choose a code and reuses this one.
uint8_t g_rszInputCode = 2;

// ---- IPIPE interface ------------------------------------------------------------------

// Second selector 0 (sensor input), with the settings' record at 0x80.
void ipipeif_second0(ISP_SETTINGS* s, bool withFirst0) {
    isp_field(IF(0x04), 3, 2, 0);
    isp_bit(IF(0x04), 10, 0);
    isp_bit(IF(0x04), 7, 0);
    isp_bit(IF(0x04), 1, 0);
    hw_write32(IF(0x24), 16);
    isp_field(IF(0x28), 15, 0, 512);
    isp_bit(IF(0x30), 3, 0);
    isp_bit(IF(0x30), 6, 0);
    isp_bit(IF(0x30), 7, 0);
    isp_field(IF(0x30), 2, 0, 7);
    isp_field(IF(0x34), 13, 0, 0);
    // The record counts when its mask bit is set and its pointer is not null; otherwise register
    // 0x48 keeps what an earlier set-up left there.
    if (s && (s->ipipeifMask & 2u) && s->ipipeif[1]) {
        auto* r = reinterpret_cast<const ISP_IPIPEIF_ENABLE_VALUE*>(s->ipipeif[1]);
        isp_bit(IF(0x48), 12, r->enable);
        isp_field(IF(0x48), 11, 0, r->value);
    }
    // The memory-to-memory path passes false because it writes its own first selector, 2, into
    // bits 15 to 14 straight after this call.
    if (withFirst0) {
        isp_field(IF(0x04), 15, 14, 0);
        isp_bit(IF(0x30), 2, 1);
        isp_bit(IF(0x30), 1, 1);
        isp_bit(IF(0x30), 0, 0);
    }
}

void ipipeif_clock(uint32_t m, uint32_t n) {
    // Both terms are stored less one, so they must be at least 1: m = 1 and n = 6 are written as 0
    // and 5.
    isp_field(IF(0x40), 15, 8, m - 1);
    isp_field(IF(0x40), 7, 0, n - 1);
}

// Rounds up, so 720 / 480 gives 2; a zero divisor gives 0 instead of a division fault.
uint32_t ceil_div(uint32_t a, uint32_t b) { return b ? (a + b - 1) / b : 0; }

// Takes the largest enlargement of the channels in use, each axis rounded up, and adds 2. For
// 640x480 to 1280x720 that is 2 x 2 = 4, so n is 6. A channel that only reduces counts as 1, and
// with no channel on the result is 2.
uint32_t memory_n(const ISP_PIPE_STATE* p) {
    uint32_t best = 0;
    for (const ISP_RSZ_CHANNEL* c : {&p->a, &p->b}) {
        if (!c->format) continue;
        uint32_t v = ceil_div(c->outWidth, c->in.width) * ceil_div(c->outHeight, c->in.height);
        if (v > best) best = v;
    }
    return 2 + best;
}

void ipipeif_memory(ISP_PIPE_STATE* p, const ISP_PIPE_REQUEST* r, uint32_t W, uint32_t H) {
    bool second = r->memInput == 2;
    p->ipipeif.first = p->ipipeif.second = second ? 1 : 3;
    isp_field(IF(0x04), 3, 2, p->ipipeif.second);
    if (second) {
        isp_field(IF(0x04), 13, 11, 0);
        isp_bit(IF(0x04), 8, 1);
    } else {
        // 16-bit samples: the one-byte samples of a second-layout set-up
        // before it must not stay in force for a raw frame.
        isp_bit(IF(0x04), 8, 0);
    }
    isp_bit(IF(0x04), 7, 0);
    isp_bit(IF(0x04), 1, 0);
    isp_bit(IF(0x04), 10, 1);
    // The frame is written 16 larger than the picture in both directions: a width of 1280 gives
    // 1296 here and 1280 in register 0x10.
    isp_field(IF(0x08), 15, 0, W + 16);
    isp_field(IF(0x0C), 15, 0, H + 16);
    isp_field(IF(0x10), 15, 0, W);
    isp_field(IF(0x14), 15, 0, H);
    // Address 0 is all a set-up writes, so the real buffer has to be given with
    // IPIPEIF_setInputAddress afterwards.
    IPIPEIF_setInputAddress(0);
    isp_field(IF(0x20), 15, 0, r->inPitch / 16);
    hw_write32(IF(0x24), 16);
    if (second) {
        isp_field(IF(0x28), 15, 0, 512);
        isp_bit(IF(0x30), 3, r->memInputOption == 0);
        isp_field(IF(0x34), 13, 0, (1u << 13) | 1u);
    }
    isp_field(IF(0x30), 2, 0, 7);
    p->ipipeif.m = 1;
    // memory_n reads the formats and sizes of both channels, so the window computation must have
    // filled p->a and p->b before this point.
    p->ipipeif.n = uint8_t(memory_n(p));
    ipipeif_clock(1, p->ipipeif.n);
}

void ipipeif_memtomem(ISP_PIPE_STATE* p, ISP_SETTINGS* s, const ISP_PIPE_REQUEST* r) {
    p->ipipeif.first = 2;
    p->ipipeif.second = 0;
    // Runs first because it writes the common second-selector values; the lines below then replace
    // some of the same fields, such as bit 10's neighbours in register 0x04 and the record in
    // 0x48.
    ipipeif_second0(s, false);
    isp_field(IF(0x04), 15, 14, 2);
    isp_field(IF(0x04), 13, 11, 0);
    // Bit 8 is cleared first because the OR on the next line can set it but not clear it.
    // pixelSize is shifted unmasked, so it must be 0 or 1 to stay within that bit.
    isp_field(IF(0x04), 8, 8, 0);
    hw_write32(IF(0x04), hw_read32(IF(0x04)) | (uint32_t(r->pixelSize) << 8));
    const ISS_WINDOW& c = p->crop;
    // Centres the crop in its frame by halving the margin: a frame of 1296 and a crop of 1280
    // start at 8.
    isp_field(IF(0x08), 15, 0, (c.frameWidth - c.width) / 2);
    isp_field(IF(0x0C), 15, 0, (c.frameHeight - c.height) / 2);
    isp_field(IF(0x10), 15, 0, c.width);
    isp_field(IF(0x14), 15, 0, c.height);
    IPIPEIF_setInputAddress(0);
    // The register counts units of 32 bytes. inPitch is doubled for two-byte samples, so 1280
    // becomes 2560 / 32 = 80, while with one-byte samples it becomes 40.
    isp_field(IF(0x20), 15, 0, (r->pixelSize ? r->inPitch : 2 * r->inPitch) / 32);
    isp_bit(IF(0x30), 2, 1);
    isp_bit(IF(0x30), 1, 1);
    isp_bit(IF(0x30), 0, 0);
    isp_bit(IF(0x30), 5, 1);
    if (s && (s->ipipeifMask & 8u) && s->ipipeif[3]) {
        const uint8_t* f = s->ipipeif[3];
        for (unsigned i = 0; i < 3; ++i) isp_bit(IF(0x2C), i, f[i]);
    }
    isp_field(IF(0x34), 13, 0, 0);
    if (s && (s->ipipeifMask & 4u) && s->ipipeif[2]) {
        auto* v = reinterpret_cast<const ISP_IPIPEIF_ENABLE_VALUE*>(s->ipipeif[2]);
        isp_bit(IF(0x48), 12, v->enable);
        // This record comes after the one ipipeif_second0 may have written to the same register,
        // so it wins. Unless enable is exactly 1, the value field keeps its earlier content.
        if (v->enable == 1) isp_field(IF(0x48), 11, 0, v->value);
    }
    // Marks the four interface records as taken, so that the next set-up does not apply them
    // again; higher mask bits are kept.
    if (s) s->ipipeifMask = uint16_t(s->ipipeifMask & ~0xFu);
}

// ---- resizer --------------------------------------------------------------------------

bool formats_ok(uint8_t a, uint8_t b) {
    // Formats 0 to 4 combine freely. Format 5 must be on channel A, with B either 5 or off: (5, 0)
    // and (5, 5) pass, (0, 5) and (5, 3) do not.
    if (a > 5 || b > 5) return false;
    if (a == 5 || b == 5) return (a == 5 && b == 5) || (a == 5 && b == 0);
    return true;
}

int32_t set_input_code(uint8_t code) {
    // A code above 4 is refused with no register touched. Codes 1 to 3 give identical writes and
    // leave bit 2 alone, since channel_setup writes that bit later for each channel in use.
    if (code > 4) return 1;
    if (code == 0) {
        isp_bit(RC(0x2C), 2, 0);
        isp_bit(RC(0x2C), 1, 1);
        isp_bit(RC(0x2C), 0, 0);
    } else if (code <= 3) {
        isp_bit(RC(0x2C), 1, 0);
        isp_bit(RC(0x2C), 0, 0);
    } else {
        isp_bit(RC(0x2C), 0, 1);
    }
    return 0;
}

void set_input_window(const ISS_WINDOW& w) {
    // Positions go in as they are and sizes less one (1080 becomes 1079), so the window must not
    // be empty.
    isp_field(RC(0x30), 15, 0, w.y);
    isp_field(RC(0x34), 12, 0, w.height - 1);
    isp_field(RC(0x38), 15, 0, w.x);
    isp_field(RC(0x3C), 12, 0, w.width - 1);
}

void set_source(uint8_t passThrough) {
    isp_bit(RC(0x28), 0, passThrough);
    hw_write32(RC(0x14), 0xFFFF);
    isp_bit(RC(0x24), 1, 0);
    hw_write32(RC(0x40), 0);
    hw_write32(RC(0x44), 0);
    hw_write32(RC(0x58), 0);
    hw_write32(RC(0x5C), 0);
    hw_write32(RC(0x70), 0);
}

// Everything channel_setup needs for one channel. A null rec1 or rec2 leaves the fields it would
// fill unchanged; orientation holds two bits, the request's flag 0 as the upper one and flag 1 as
// the lower.
struct ChannelPlan {
    const ISP_RSZ_CHANNEL* ch;
    uint32_t base;
    int index;        // 0 A, 1 B
    uint32_t mode;
    RSZ_RATIOS ratios;
    const uint8_t* rec1;
    const uint8_t* rec2;
    uint32_t orientation;
};

// Once failed is set, just the pre-reduction and packing registers are still written, and size,
// ratios and orientation keep their old values. The flag is carried from channel A to B, so a
// failure on A cuts B's set-up short too.
void channel_setup(const ChannelPlan& c, const ISP_PIPE_REQUEST* r, bool& failed) {
    uint32_t B = c.base;
    auto go = [&] { return !failed; };
    if (go()) {
        if (g_rszUse[c.index]++ == 0) isp_bit(RC(0x04), 8 + unsigned(c.index), 1);
        isp_field(B + 0x08, 31, 0, c.mode);
        // Both channels share this bit, so the last one programmed decides it. channel_mode yields
        // 0, 1 or 3, which clears it; ISP_setupPipeline sets it again after the resizer is done
        // when it needs mode 2.
        isp_bit(RC(0x2C), 2, c.mode == 2);
        if (c.rec1) {
            isp_field(B + 0x40, 11, 6, c.rec1[0]);
            isp_field(B + 0x40, 5, 0, c.rec1[1]);
        }
        if (c.rec2) {
            isp_field(B + 0x2C, 11, 6, c.rec2[0]);
            isp_field(B + 0x2C, 5, 0, c.rec2[1]);
        }
        for (uint32_t off : {0x1Cu, 0x20u, 0x30u, 0x34u, 0x3Cu, 0x28u}) hw_write32(B + off, 0);
    }
    hw_write32(B + 0x44, c.ratios.prereduce);
    if (c.ratios.prereduce) {
        isp_field(B + 0x48, 5, 3, c.ratios.stepV);
        isp_field(B + 0x48, 2, 0, c.ratios.stepH);
    }
    uint32_t packed = c.ch->format == 3 || c.ch->format == 4;
    hw_write32(B + 0x4C, packed);
    if (packed) {
        isp_bit(B + 0x50, 0, c.ch->format == 4);
        isp_field(B + 0x50, 2, 1, 0);
        if (c.ch->format == 3) isp_field(B + 0x54, 7, 0, r->fillValue);
    }
    if (!go()) return;
    // The two channels share one register: A's orientation sits in bits 1 to 0 and B's in bits 3
    // to 2.
    isp_field(RC(0x74), 2 * unsigned(c.index) + 1, 2 * unsigned(c.index), c.orientation);
    hw_write32(B + 0x24, c.ratios.rv);
    hw_write32(B + 0x38, c.ratios.rh);
    hw_write32(B + 0x0C, 0);
    hw_write32(B + 0x10, 0);
    hw_write32(B + 0x14, c.ch->outHeight - 1);
    // Rounds the width down to even and stores it less 2, with bit 0 of the register untouched:
    // 1280 and 1281 both put 1278 in place. The width must be at least 2.
    isp_field(B + 0x18, 12, 1, (((c.ch->outWidth & ~1u) - 2) & 0x1FFEu) >> 1);
}

// Format 2 normally takes mode 3; the exception is channel A fed by memory input 2, which takes
// mode 1. Other formats use mode 0.
uint32_t channel_mode(uint8_t format, int index, uint8_t memInput) {
    if (format == 2) return index == 0 && memInput == 2 ? 1 : 3;
    return 0;
}

// Step 10 of the set-ups: the resizer's records, programmed.
int32_t resizer_program(ISP_PIPE_STATE* p, ISP_PIPE_REQUEST* r, ISP_SETTINGS* s) {
    uint8_t fa = p->a.format, fb = p->b.format;
    if (!formats_ok(fa, fb)) return 1;
    const uint8_t* rec1 = s ? s->rsz[0] : nullptr;
    const uint8_t* rec2 = s ? s->rsz[1] : nullptr;
    uint16_t mask = s ? s->rszMask : 0;
    // The mask is copied before it is cleared, so this run still sees it while a later set-up does
    // not take the same records as new.
    if (s) s->rszMask = 0;
    if (fa) {
        // formats_ok has already limited fa to 0 to 5, which keeps the index inside the table.
        // Format 2 from memory input 2 is the one case that bypasses it, giving 0 instead of 1.
        const uint8_t codes[6] = {0, 2, 1, 3, 3, 4};
        g_rszInputCode = fa == 2 && p->memInput == 2 ? 0 : codes[fa];
    }
    // Both channels scale from one shared input window, taken from A when A is in use and from B
    // otherwise.
    const ISS_WINDOW& in = fa ? p->a.in : p->b.in;
    // Pass-through: the input window is set, both channels' enable registers are cleared and no
    // ratios are computed. Bit 0 of 0x2C is cleared here and then set by set_input_code, since
    // format 5 maps to code 4.
    if (fa == 5) {
        isp_bit(RC(0x28), 1, 1);
        isp_bit(RC(0x54), 0, 0);
        isp_bit(RC(0x2C), 0, 0);
        set_input_window(in);
        set_source(1);
        int32_t st = set_input_code(g_rszInputCode);
        for (uint32_t ch : {RSZ_A_BASE, RSZ_B_BASE}) hw_write32(ch + 0x00, 0);
        return st;
    }
    set_source(0);
    int32_t st = set_input_code(g_rszInputCode);
    if (st == 0) set_input_window(in);
    isp_bit(RC(0x28), 1, 0);
    isp_bit(RC(0x54), 0, 1);
    bool failed = st != 0;
    const ISP_RSZ_CHANNEL* chans[2] = {&p->a, &p->b};
    for (int i = 0; i < 2; ++i) {
        uint32_t base = i ? RSZ_B_BASE : RSZ_A_BASE;
        if (!chans[i]->format) {
            // Offset 0x00 is the channel's enable register, as in RSZ_runMode, so an unused
            // channel left running by an earlier set-up is stopped.
            hw_write32(base + 0x00, 0);
            continue;
        }
        ChannelPlan c{};
        c.ch = chans[i];
        c.base = base;
        c.index = i;
        c.mode = channel_mode(chans[i]->format, i, p->memInput);
        if (RSZ_computeRatios(chans[i], i, &c.ratios)) failed = true;
        // Channel A takes a record when its mask bit is set; channel B takes it whenever the
        // pointer is there.
        c.rec1 = i ? rec1 : ((mask & 1u) ? rec1 : nullptr);
        c.rec2 = i ? rec2 : ((mask & 2u) ? rec2 : nullptr);
        c.orientation = i ? (r->bFlag0 & 1u) * 2 + (r->bFlag1 & 1u) : (r->aFlag0 & 1u) * 2 + (r->aFlag1 & 1u);
        channel_setup(c, r, failed);
    }
    uint32_t n = in.width;
    isp_field(RC(0x0C), 28, 16, 0);
    // Writes the input width less a tenth of it, but less at least 10: 1280 gives 1280 - 128 =
    // 1152, and 100 gives 100 - 10 = 90.
    isp_field(RC(0x0C), 12, 0, n - (n / 10 > 10 ? n / 10 : 10));
    return failed ? 1 : 0;
}

// The memory-read format code for k bytes a pixel: an 8-bit layout (code
// 1: lines pitch bytes apart, start pixel within 32) for one byte, the
// 16-bit one (code 0: lines 2 x pitch bytes apart, start pixel within 16)
// for two. (Code 2 is the other 8-bit layout: taken for two bytes, it had
// the channel read each 16-bit pixel as two, half a line a line.)
uint32_t read_format(uint8_t k) { return k == 1 ? 1u : 0u; }

// ---- ISIF records of the set-ups ------------------------------------------------------------

const uint8_t kIsifColour[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
// Each row is the matching row of kIsifColour read backwards, so the two tables must be changed
// together.
const uint8_t kIpipeColour[4][4] = {{3, 2, 1, 0}, {2, 3, 0, 1}, {1, 0, 3, 2}, {0, 1, 2, 3}};

// Builds the ISIF records inside p and leaves pointers to them in p->isif. ISIF_apply has to
// follow while p is still in place, and a copy of p would go on pointing at the original's
// records.
void isif_records(ISP_PIPE_STATE* p, ISP_SETTINGS* s, uint32_t W, uint32_t H, uint32_t pitch, bool raw, uint8_t rawOpt,
                  uint8_t memInput) {
    ISIF_APPLY& a = p->isif;
    a = ISIF_APPLY{};
    if (s) ISIF_takeSettings(&a, s);
    ISIF_FRAME_SETTINGS& f = p->isifFrame;
    f = ISIF_FRAME_SETTINGS{};
    f.h8 = f.h12 = uint16_t(W);
    f.h10 = f.h14 = uint16_t(H);
    if (raw) {
        // A raw set-up carries over the mode field now in the register instead of choosing one.
        f.b1 = uint8_t(isp_get(ISIF_BASE + 0x04, 13, 12));
        f.b4 = f.b5 = 1;
    } else {
        f.b1 = memInput == 1 ? 2 : 0;
    }
    f.b18 = s ? s->isif80 : 0;
    uint8_t order = s ? (s->colourOrder & 3) : 0;
    for (unsigned i = 0; i < 4; ++i) f.colour[i] = f.colour[4 + i] = kIsifColour[order][i];
    ISIF_OUTPUT_SETTINGS& o = p->isifOutput;
    o = ISIF_OUTPUT_SETTINGS{};
    o.h0 = raw ? 0 : 14;
    // Outside raw capture the output loses 14 columns and 2 lines: 1920x1080 becomes 1906x1078.
    o.h2 = uint16_t(raw ? W : W - 14);
    o.h8 = uint16_t(raw ? H : H - 2);
    // The line offset is twice the pitch, except for raw capture with its option set, where the
    // pitch is used as it is: 1920 gives 3840 or 1920.
    o.h12 = uint16_t(raw && rawOpt ? pitch : 2 * pitch);
    o.b40 = raw ? 0 : 1;
    o.b27 = 2;
    o.b25 = 1;
    o.b26 = raw && rawOpt ? 1 : 0;
    o.b39 = raw && rawOpt ? 2 : 0;
    a.frame = &f;
    a.output = &o;
    // Adds to the mask that ISIF_takeSettings may have filled, so records coming from the settings
    // stay flagged.
    a.mask |= (1u << 13) | (1u << 12) | (1u << 7);
}

// Reads its size from p->ipipeSrc2, so the windows must be up to date. Without settings, colour
// order 0 is used.
void ipipe_source(ISP_PIPE_STATE* p, ISP_SETTINGS* s, uint8_t option, uint8_t path) {
    IPIPE_SOURCE_SETTINGS src{};
    src.sourceOption = option;
    src.dataPath = path;
    uint8_t order = s ? (s->colourOrder & 3) : 0;
    for (unsigned i = 0; i < 4; ++i) src.colour[i] = kIpipeColour[order][i];
    src.height = uint16_t(p->ipipeSrc2.height);
    src.width = uint16_t(p->ipipeSrc2.width);
    IPIPE_setSource(&src);
}

// Step 9: the stage list from the settings, the source record, programmed.
int32_t ipipe_program(ISP_PIPE_STATE* p, ISP_SETTINGS* s, uint8_t option, uint8_t path) {
    // Without settings the list is emptied, so stages listed by an earlier set-up are not carried
    // into this one.
    if (s) IPIPE_buildList(p, s);
    else p->stageListed = 0;
    ipipe_source(p, s, option, path);
    return IPIPE_applyList(p);
}

bool shading_enabled(const ISP_SETTINGS* s) { return s && s->shading && s->shading->enable; }

void zoom_limit(ISP_PIPE_STATE* p, uint32_t zoomH) {
    // Must run after ISIF_shadingPrepare, which fills p->shading. A zoom of exactly 0x80000 still
    // keeps shading on.
    if (zoomH > 0x80000u) p->shading.enable = 0;
}

void keep_words(ISP_PIPE_STATE* p, const ISP_PIPE_REQUEST* r) {
    p->reqWords[0] = r->aFlag0;
    p->reqWords[1] = r->aFlag1;
    p->reqWords[2] = r->bFlag0;
    p->reqWords[3] = r->bFlag1;
}

// Refusals before any register is written.
int32_t check_request(const ISP_PIPE_REQUEST* r) {
    if (r->inWidth == 0 || r->inHeight == 0 || r->zoomH == 0 || r->zoomV == 0) return 1;
    return 0;
}

}  // namespace

extern "C" {

int32_t IPIPEIF_runMode(uint32_t mode) {
    if (mode > 2) return 1;
    // The mode bit is written before the enable bit, so the block starts with the right mode. Mode
    // 0 stops it, and modes 1 and 2 start it with the bit clear or set.
    isp_bit(IF(0x04), 0, mode == 2);
    isp_bit(IF(0x00), 0, mode != 0);
    return 0;
}

int32_t IPIPEIF_memoryToIsif(void) {
    // The frame the sensor interface is set up for: its crop's end and the
    // line offset of its output.
    const uint32_t w = (hw_read32(ISIF_BASE + 0x18) & 0xFFFFu) + (hw_read32(ISIF_BASE + 0x1C) & 0xFFFFu) + 1;
    const uint32_t h = (hw_read32(ISIF_BASE + 0x20) & 0xFFFFu) + (hw_read32(ISIF_BASE + 0x28) & 0xFFFFu) + 1;
    const uint32_t pitch32 = hw_read32(ISIF_BASE + 0x34) & 0xFFFu;
    // Refuses a line offset too short for two-byte samples before anything is written: a width of
    // 1920 needs 3840 bytes, or 120 units of 32.
    if (!pitch32 || 32 * pitch32 < 2 * w) return 1;
    isp_field(IF(0x04), 15, 14, 2);
    isp_field(IF(0x04), 3, 2, 0);
    isp_bit(IF(0x04), 8, 0);
    isp_field(IF(0x10), 15, 0, w);
    isp_field(IF(0x14), 15, 0, h);
    isp_field(IF(0x20), 15, 0, pitch32);
    return 0;
}

int32_t IPIPEIF_setInputAddress(uint32_t address) {
    if (address & 31u) return 1;
    // The address must be 32-byte aligned because its low five bits are not stored. Bits 31 to 21
    // go in one register and 20 to 5 in the other: 0x80200040 gives 0x401 and 2.
    isp_field(IF(0x18), 15, 0, address >> 21);
    isp_field(IF(0x1C), 15, 0, (address >> 5) & 0xFFFFu);
    return 0;
}

int32_t RSZ_runMode(uint32_t base, uint32_t mode) {
    if (mode > 2) return 1;
    // The resizer as a whole keeps its enable and mode registers at 0x20 and 0x24, its channels at
    // 0x00 and 0x04, so base picks the layout as well as the block.
    uint32_t en = base == RSZ_BASE ? 0x20 : 0x00, os = base == RSZ_BASE ? 0x24 : 0x04;
    isp_bit(base + os, 0, mode == 2);
    isp_bit(base + en, 0, mode != 0);
    return 0;
}

int32_t RSZ_setOutputRange(uint32_t range) {
    // Two minimum and maximum pairs a row: row 0 allows the full 8-bit span, row 1 the limited
    // video range.
    static const uint8_t kRange[2][4] = {{0, 255, 0, 255}, {16, 235, 16, 240}};
    if (range > 1) return 1;
    for (unsigned i = 0; i < 4; ++i) isp_field(RC(0x60 + 4 * i), 7, 0, kRange[range][i]);
    return 0;
}

int32_t RSZ_setPlane(uint32_t ch, int chroma, uint32_t address, uint32_t pitch) {
    if (address & 31u) return 1;
    // The two planes have the same seven registers, starting at 0x58 or 0x74. The address is split
    // into 16-bit halves and written to two register pairs: 0x80001000 gives 0x8000 and 0x1000 in
    // both.
    uint32_t b = ch + (chroma ? 0x74u : 0x58u);
    hw_write32(b + 0x00, address >> 16);
    hw_write32(b + 0x04, address & 0xFFFFu);
    hw_write32(b + 0x08, address >> 16);
    hw_write32(b + 0x0C, address & 0xFFFFu);
    hw_write32(b + 0x10, pitch);
    hw_write32(b + 0x14, 0);
    hw_write32(b + 0x18, 0xFFF);
    return 0;
}

int32_t RSZ_computeRatios(const ISP_RSZ_CHANNEL* ch, int channelB, RSZ_RATIOS* out) {
    if (!ch || !out || ch->outWidth == 0 || ch->outHeight == 0) return 1;
    // Ratios are input over output in units of 1/256, so 256 means no scaling and 1920 to 1280
    // gives 384. The 64-bit product keeps wide inputs from overflowing.
    uint32_t rh = uint32_t(uint64_t(ch->in.width) * 256u / ch->outWidth);
    uint32_t rv = uint32_t(uint64_t(ch->in.height) * 256u / ch->outHeight);
    *out = RSZ_RATIOS{rh, rv, 0, 0, 0};
    // A reduction of more than 16 to 1 on either axis turns pre-reduction on for both, so the
    // other axis is at least halved too: ratios of 5120 and 512 become 2560 and 256, both with
    // step 0.
    if (rh > 4096 || rv > 4096) {
        out->prereduce = 1;
        auto search = [](uint32_t ratio, uint32_t firstStep, uint32_t* step) {
            // Finds the smallest step that brings the ratio to 4096 or less: 9000 is still 4500 at
            // step 0, so step 1 is taken with 2250.
            for (uint32_t s = firstStep; s < 8; ++s)
                if ((ratio >> (s + 1)) <= 4096) {
                    *step = s;
                    return ratio >> (s + 1);
                }
            *step = 8;
            return ratio >> 8;
        };
        uint32_t firstH = 0;
        // Channel B also needs the pre-reduced line to be at most 1168 pixels: 2592 halves to
        // 1296, which is too wide, so the search starts at step 1 with 648.
        if (channelB)
            while (firstH < 7 && (ch->in.width >> (firstH + 1)) > 1168) ++firstH;
        out->rh = search(rh, firstH, &out->stepH);
        out->rv = search(rv, 0, &out->stepV);
    }
    // Channel A's ratios are held between 13 and 4096: 64 to 1280 works out at 12 and is raised to
    // 13. Channel B's are left as computed.
    if (!channelB) {
        auto clamp = [](uint32_t v) { return v < 13 ? 13u : v > 4096 ? 4096u : v; };
        out->rh = clamp(out->rh);
        out->rv = clamp(out->rv);
    }
    return 0;
}

int32_t ISP_setupPipeline(ISP_PIPE_STATE* p, ISP_PIPE_REQUEST* r) {
    if (!p || !r) return 1;
    if (r->aWidth > MSP_DRV_ISP_MAX_WIDTH) return 1;
    if (check_request(r) || !formats_ok(r->aFormat, r->bFormat)) return 1;
    ISP_SETTINGS* s = r->settings;
    p->k = r->pixelSize ? 1 : 2;
    p->memInput = r->memInput;
    if (r->memInput != 0) {
        uint32_t W = r->inWidth, H = r->inHeight;
        // The windows are worked out before the first register write, so a refusal here leaves the
        // hardware as it was.
        if (iss_comp_memory_windows(p, r, r->memInput == 2 ? 1 : 2)) return 1;
        p->ipipeBypass = s ? s->ipipeBypass : 0;
        int32_t st = 0;
        ipipeif_memory(p, r, W, H);
        if (!p->ipipeBypass) st |= ipipe_program(p, s, 0, 3);
        st |= resizer_program(p, r, s);
        // Has to follow resizer_program, which clears this same bit through set_source when the
        // resizer is not in pass-through.
        isp_bit(RC(0x28), 0, p->ipipeBypass);
        if (r->memInput == 2 && r->memInputOption == 1) {
            // A channel-mode write: mode 2 also sets the input format's bit 2.
            hw_write32(RSZ_A_BASE + 0x08, 2);
            isp_bit(RC(0x2C), 2, 1);
        }
        if (st == 0) keep_words(p, r);
        return st;
    }
    // For format 5 the crop and both sources are the whole input frame, and just the receiver's
    // context and read are programmed; the function returns without touching the resizer.
    if (r->aFormat == 5) {
        ISS_WINDOW full{0, r->inWidth, 0, r->inHeight, r->inPitch, r->inWidth, r->inHeight};
        p->divider = 0x10000;
        p->crop = p->ipipeSrc = p->ipipeSrc2 = full;
        p->a.in = full;
        p->a.format = r->aFormat;
        p->b.format = r->bFormat;
        ISSRX_defaultContext(&p->rx, p->divider, 1);
        int32_t st = ISSRX_programContext(&p->rx);
        ISSRX_buildRead(&p->read, &full, full.width, full.height, read_format(p->k), 0, 0);
        st |= ISSRX_programRead(&p->read, 0);
        keep_words(p, r);
        return st;
    }
    if (iss_comp_resizer_windows(p, r)) return 1;
    int32_t st = 0;
    ISS_setCtrlField32(2);
    ISP5_setCtrlField(9, 9, 1);
    ISP5_setCtrlBit24(0);
    ISP5_setCtrlField(8, 8, 1);
    ISP5_setCtrlField(7, 4, 15);
    ISP5_setCtrlField(0, 0, 0);
    ISP5_setCtrlField(3, 1, 0);
    ISP5_setCtrlField(23, 23, 0);
    p->ipipeif.first = p->ipipeif.second = 0;
    ipipeif_second0(s, true);
    if (s) s->ipipeifMask = 0;
    isif_records(p, s, p->ipipeSrc.frameWidth, p->ipipeSrc.frameHeight, r->inPitch, false, 0, r->memInput);
    st |= ISIF_apply(&p->isif);
    // Shading.
    bool enabled = shading_enabled(s);
    // A newly flagged, enabled record is prepared and marks the companion valid. With no new
    // record, a valid companion is prepared again for the current crop, which may have changed.
    if (s && (s->isifMask & 1u) && enabled) {
        p->companion.valid = 1;
        ISIF_shadingPrepare(r->shadingScratch, &p->shading, s->shading, &p->crop, &p->companion, 1);
        zoom_limit(p, r->zoomH);
    } else if (s && !(s->isifMask & 1u) && p->companion.valid && enabled) {
        ISIF_shadingPrepare(r->shadingScratch, &p->shading, nullptr, &p->crop, &p->companion, 1);
        zoom_limit(p, r->zoomH);
    }
    if (!p->companion.valid) p->shading.enable = 0;
    // Receiver block.
    ISSRX_defaultContext(&p->rx, p->divider, 0);
    st |= ISSRX_programContext(&p->rx);
    ISSRX_buildRead(&p->read, &p->crop, p->crop.width, p->crop.height, read_format(p->k), 0, 0);
    st |= ISSRX_programRead(&p->read, 0);
    if (r->rowColRequest && s && s->rowCol) {
        // Changes the caller's record and flags it in ipipeMask. This must come before
        // ipipe_program, which builds the stage list from these settings.
        s->rowCol->enable = s->rowCol->b1 = s->rowCol->b2 = s->rowCol->b3 = 1;
        s->rowCol->b4 = 0;
        s->ipipeMask |= 1u << 15;
    }
    st |= ipipe_program(p, s, 0, 0);
    st |= resizer_program(p, r, s);
    if (st == 0) keep_words(p, r);
    return st;
}

int32_t ISP_setupRaw(ISP_PIPE_STATE* p, ISP_PIPE_REQUEST* r) {
    if (!p || !r || r->inWidth == 0 || r->inHeight == 0) return 1;
    ISP_SETTINGS* s = r->settings;
    uint32_t W = r->inWidth, H = r->inHeight;
    ISS_WINDOW full{0, W, 0, H, r->inPitch, W, H};
    p->crop = p->ipipeSrc = p->ipipeSrc2 = full;
    p->k = r->pixelSize ? 1 : 2;
    uint8_t mode = s ? s->rawMode : 0;
    ISS_setCtrlField32(mode == 1 ? 1 : mode == 2 ? 2 : 0);
    ISP5_setCtrlField(23, 23, mode == 2 ? 0 : 1);
    isif_records(p, s, W, H, r->inPitch, true, r->rawOption, r->memInput);
    // Shading starts off, so a state left by an earlier set-up does not persist; it returns if
    // this request flags an enabled record and the zoom is within the limit.
    p->shading.enable = 0;
    if (s && (s->isifMask & 1u) && shading_enabled(s)) {
        ISIF_shadingPrepare(r->shadingScratch, &p->shading, s->shading, &p->crop, &p->companion, 0);
        zoom_limit(p, r->zoomH);
    }
    int32_t st = ISIF_apply(&p->isif);
    ipipeif_second0(s, true);
    if (s) s->ipipeifMask = 0;
    st |= ipipe_program(p, s, 1, 1);
    return st;
}

int32_t ISP_setupRawRead(ISP_PIPE_STATE* p, ISP_PIPE_REQUEST* r) {
    if (!p || !r || r->inWidth == 0 || r->inHeight == 0) return 1;
    uint32_t W = r->inWidth, H = r->inHeight;
    ISP_setupRaw(p, r);
    // Comes after the raw set-up, which fills the windows and the pixel size in p.
    ISSRX_memoryChannel(p, W, H);
    return 0;
}

int32_t ISP_setupMemToMem(ISP_PIPE_STATE* p, ISP_PIPE_REQUEST* r) {
    if (!p || !r || check_request(r)) return 1;
    ISP_SETTINGS* s = r->settings;
    p->k = r->pixelSize ? 1 : 2;
    uint32_t W = r->inWidth, H = r->inHeight;
    if (iss_comp_memory_windows(p, r, 0)) return 1;
    uint8_t mode = s ? s->rawMode : 0;
    ISS_setCtrlField32(mode == 1 ? 1 : 0);
    ISP5_setCtrlField(23, 23, 1);
    isif_records(p, s, W, H, r->inPitch, true, r->rawOption, r->memInput);
    int32_t st = ISIF_apply(&p->isif);
    // Reads p->crop, so it relies on the memory windows computed above.
    ipipeif_memtomem(p, s, r);
    st |= ipipe_program(p, s, 1, 1);
    return st;
}

int32_t ISP_shadingConfig(ISP_PIPE_STATE* p, ISP_SETTINGS* s, uint32_t scratch, uint8_t apply) {
    if (!p || !s || !s->shading) return 1;
    // Uses the crop already in p, so a set-up must have run before. Passing apply as 1 programs
    // the registers at once; other values just update the state.
    ISIF_shadingPrepare(scratch, &p->shading, s->shading, &p->crop, &p->companion, 1);
    p->companion.valid = 1;
    // Applied before programming, so that shading switched off by the zoom also reaches the
    // hardware.
    zoom_limit(p, p->zoomH);
    if (apply == 1) ISIF_shadingProgram(&p->shading);
    return 0;
}

void RSZ_resetForTest_P(void) {
    // Puts both file-level variables back to their starting values, so the next set-up of a
    // channel sets its bit in register 0x04 again.
    g_rszUse[0] = g_rszUse[1] = 0;
    g_rszInputCode = 2;
}

}  // extern "C"
