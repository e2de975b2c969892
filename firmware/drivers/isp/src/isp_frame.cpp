// Frame control: the receiver block's context and memory-read channel and
// the order in which each process kind arms the blocks.
#include <initializer_list>

#include "hw_access.h"
#include "isp_regs.h"

// This has to stand before the trace header is included, because a macro is visible only to the
// text after it.
#define VKMM_OSAL_TRACE_FILE "isp_frame"
#include "vkmm_osal_trace.h"

namespace {

constexpr uint32_t RX(uint32_t off) { return ISS_RX_BASE + off; }

// The column part is rounded down to a multiple of 32 so that it cannot break the alignment
// ISSRX_setReadSource insists on; input plus the row part must be a multiple of 32 as well. With k
// 2, x 100, y 10 and pitch 640, the column part is 200 rounded down to 192 and the row part 12800,
// so the result is input + 12992. The 8 bytes dropped match the startPixel of 4 that
// ISSRX_buildRead derives from the same x in its default format.
uint32_t read_source(const ISP_PIPE_STATE* p, uint32_t input) {
    return input + ((p->crop.x * p->k) & ~31u) + p->k * p->crop.y * p->crop.pitch;
}

// Programs the output planes of both resizer channels for one frame. Formats 0 and 5 get no plane
// here. With advance set and the channel's request word non-zero, the start moves on by a whole
// plane: 480 lines at a pitch of 640 add 307200 to luma and 240 * 640 = 153600 to chroma.
void set_planes(const ISP_PIPE_STATE* p, const ISP_FRAME_REQUEST* f, bool advance) {
    struct Ch {
        const ISP_RSZ_CHANNEL* ch;
        uint32_t base, luma, chroma, flag;
    };
    const Ch chans[2] = {{&p->a, RSZ_A_BASE, f->aLuma, f->aChroma, p->reqWords[0]},
                         {&p->b, RSZ_B_BASE, f->bLuma, f->bChroma, p->reqWords[2]}};
    for (const Ch& c : chans) {
        if (c.ch->format == 0 || c.ch->format == 5) continue;
        uint32_t luma = c.luma, chroma = c.chroma;
        if (advance && c.flag) {
            luma += c.ch->outHeight * c.ch->lumaPitch;
            chroma += (c.ch->outHeight / 2) * c.ch->chromaPitch;
        }
        // The test uses the requested address, not the local one, which may already be non-zero
        // through the advance. ISP_process leaves channel B unarmed on the same condition, so the
        // two tests have to stay in step.
        if (c.base == RSZ_B_BASE && c.luma == 0) continue;
        RSZ_setPlane(c.base, 0, luma, c.ch->lumaPitch);
        if (c.ch->format == 2 && c.chroma) RSZ_setPlane(c.base, 1, chroma, c.ch->chromaPitch);
    }
}

int32_t wait_frame_end() {
    if (isp_poll(RX(0x30), 1u, 1u, ISP_FRAME_WAIT_TICKS)) return 0;
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\nError in %s, line:%d\n", "isp_frame", __LINE__);
    return 2;
}

// Shared by kinds 4, 5 and 8. The raw address goes in before the blocks are armed, and a zero
// address selects sensor interface mode 2, a non-zero one mode 3.
int32_t continuous(const ISP_PIPE_STATE* p, uint32_t raw) {
    (void)ISIF_setOutputAddress(raw);
    int32_t st = IPIPE_runMode(1);
    st |= ISIF_runMode(raw ? 3 : 2);
    if (p->shading.enable) st |= ISIF_shadingPrefetch(&p->shading);
    return st;
}

}  // namespace

extern "C" {

// Addresses must be multiples of 32; any other value returns 4 and leaves the register as it was.
int32_t ISSRX_setReadSource(uint32_t a) {
    if (a & 31u) return 4;
    hw_write32(RX(0x1E0), a);
    return 0;
}
int32_t ISSRX_setReadDestination(uint32_t a) {
    if (a & 31u) return 4;
    hw_write32(RX(0x1E8), a);
    return 0;
}
// The selector runs opposite to the bit number: which 1 is bit 0 and which 0 is bit 1.
// ISSRX_status and ISSRX_acknowledge use the same mapping, and wait_frame_end polls bit 0, so it
// waits for event 1.
int32_t ISSRX_interruptEnable(uint32_t value, uint32_t which) {
    if (which > 1) return 1;
    isp_bit(RX(0x2C), which == 1 ? 0 : 1, value);
    return 0;
}
uint32_t ISSRX_status(uint32_t which) {
    if (which > 1) return 0;
    return isp_get(RX(0x30), which == 1 ? 0 : 1, which == 1 ? 0 : 1);
}
int32_t ISSRX_acknowledge(uint32_t which) {
    if (which > 1) return 1;
    // A plain write carries only the chosen event's bit. A read-modify-write would also write back
    // a one for the other event if that were pending.
    hw_write32(RX(0x30), which == 1 ? 1u : 2u);
    return 0;
}
int32_t ISSRX_startRead(void) {
    isp_bit(RX(0x40), 0, 0);
    isp_bit(RX(0x1D0), 0, 1);
    return 0;
}
int32_t ISSRX_stopRead(void) {
    isp_bit(RX(0x1D0), 0, 0);
    return 0;
}

void ISSRX_defaultContext(ISS_RX_SETTINGS* rx, uint32_t divider, uint32_t mode) {
    *rx = ISS_RX_SETTINGS{{1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, divider, 0, 2, 2, 1};
    if (mode == 1) rx->b[1] = 0;
}

// b[5] selects the action: 1 programs the full context, 0 switches it off, and any other value
// returns 0 without a write. Both words are edited as local copies and written once at the end, so
// the hardware does not see a half-changed word, and bits not named here keep their values.
int32_t ISSRX_programContext(const ISS_RX_SETTINGS* rx) {
    if (!rx) return 1;
    uint32_t c = hw_read32(RX(0x40)), c2 = hw_read32(RX(0x4C));
    auto put = [](uint32_t& w, unsigned hi, unsigned lo, uint32_t v) { w = isp_with(w, hi, lo, v); };
    const uint8_t* b = rx->b;
    if (b[5] == 1) {
        put(c, 4, 4, 1);
        put(c, 1, 1, b[8]);
        put(c, 2, 2, b[7]);
        put(c, 7, 5, b[4]);
        put(c, 14, 14, b[10]);
        put(c, 12, 12, b[0]);
        put(c, 31, 15, rx->divider);
        put(c, 0, 0, b[9]);
        put(c, 3, 3, b[6]);
        put(c, 10, 10, b[2]);
        put(c, 13, 13, b[3]);
        put(c, 11, 11, b[1]);
        put(c, 9, 9, rx->b16);
        put(c2, 30, 24, rx->b17);
        put(c2, 22, 16, rx->b18);
        put(c2, 1, 0, rx->b19);
    } else if (b[5] == 0) {
        put(c, 4, 4, 0);
        put(c, 1, 1, 0);
        // Switching off also clears bits 19 and 0 in each of the four context registers, and does
        // so before the main control word is written back.
        for (uint32_t ctx : {0x50u, 0x80u, 0xB0u, 0xE0u}) {
            isp_bit(RX(ctx), 19, 0);
            isp_bit(RX(ctx), 0, 0);
        }
    } else {
        return 0;
    }
    hw_write32(RX(0x40), c);
    hw_write32(RX(0x4C), c2);
    return 0;
}

// Fills the whole record from the window; source and destination are left at 0, so the caller has
// to supply them later. For the default format a pitch of 1920 gives a sourceOffset of 120, which
// ISSRX_programRead places at bit 5 and so becomes 3840, two bytes per pixel. Formats 1 and 2 give
// 60, which becomes 1920.
void ISSRX_buildRead(ISS_READ_SETTINGS* r, const ISS_WINDOW* w, uint32_t pixels, uint32_t lines, uint32_t format,
                     uint32_t readMode, uint32_t destinationOffset) {
    *r = ISS_READ_SETTINGS{{0, 0, 0, 4, 0, 0, 0, 4, 4, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0};
    if (format == 1 || format == 2) {
        r->b[7] = 2;
        r->b[6] = format == 1 ? 2 : 1;
        if (format == 1) r->b[4] = 1;
        r->sourceOffset = w->pitch >> 5;
        r->startPixel = w->x & 0x1Fu;
    } else {
        r->sourceOffset = (w->pitch >> 4) & 0x07FFFFFFu;
        r->startPixel = w->x & 0xFu;
    }
    r->lines = lines + 16;
    r->pixels = pixels;
    r->destinationOffset = destinationOffset;
    // A quarter of the span, rounded up to a multiple of 16: startPixel 4 and frameWidth 1920 give
    // 481, which becomes 496. The low three bits are therefore zero, and the shift by 3 in
    // ISSRX_programRead loses nothing.
    r->prefetch = uint16_t(((r->startPixel + w->frameWidth) / 4 + 15) & ~15u);
    // Mode 1 drops the 16 extra lines added above.
    if (readMode == 1) {
        r->b[10] = 1;
        r->b[3] = r->b[7];
        r->lines = lines;
    }
}

// Only readMode 0 is accepted, and all checks come before the first write, so a rejected call
// leaves the channel untouched. Bit 0 of the control word is not changed here; ISSRX_startRead and
// ISSRX_stopRead own it.
int32_t ISSRX_programRead(const ISS_READ_SETTINGS* r, uint32_t readMode) {
    if (!r) return 1;
    if (readMode != 0) return 4;
    if (r->source & 31u) return 4;
    hw_write32(RX(0x1E8), r->destination);
    hw_write32(RX(0x1EC), r->destinationOffset);
    isp_field(RX(0x1D8), 28, 16, r->pixels);
    isp_field(RX(0x1D8), 12, 0, r->startPixel);
    isp_field(RX(0x1DC), 14, 3, r->prefetch >> 3);
    hw_write32(RX(0x1E0), r->source);
    isp_field(RX(0x1E4), 31, 5, r->sourceOffset);
    isp_field(RX(0x1D4), 28, 16, r->lines);
    const uint8_t* b = r->b;
    uint32_t v = hw_read32(RX(0x1D0));
    auto put = [&](unsigned hi, unsigned lo, uint32_t x) { v = isp_with(v, hi, lo, x); };
    put(31, 31, b[0]);
    put(29, 28, b[2]);
    // Bit 30 is written only when b[2] is 1, and bit 22 below only when b[6] is 1; otherwise they
    // keep the value read from the register.
    if (b[2] == 1) put(30, 30, b[1]);
    put(23, 23, b[4]);
    put(21, 20, b[6]);
    if (b[6] == 1) put(22, 22, b[5]);
    put(18, 16, b[7]);
    put(7, 5, b[8]);
    put(4, 3, b[9]);
    put(2, 2, b[10]);
    put(26, 24, b[3]);
    hw_write32(RX(0x1D0), v);
    return 0;
}

// Overwrites p->read, and since the built record has source 0, it also writes 0 to the source
// register. A caller must set the real source afterwards, as kind 7 does.
int32_t ISSRX_memoryChannel(ISP_PIPE_STATE* p, uint32_t width, uint32_t height) {
    ISS_WINDOW w{0, width, 0, height, width, width, height};
    ISSRX_buildRead(&p->read, &w, width, height, 0, 0, 0);
    return ISSRX_programRead(&p->read, 0);
}

// The kind decides what arg points to: a frame request for 3, one word for 4 and 5, two for 6 and
// 8, four for 7; kinds 2 and 9 ignore it. Most results are ORed together, so codes can blend (1
// and 4 give 5) and callers should test only for non-zero. Consumers are armed before the block
// that feeds them, so that no data arrives at a stage that is not ready.
int32_t ISP_process(ISP_PIPE_STATE* p, uint8_t kind, void* arg) {
    int32_t st = 0;
    switch (kind) {
        case 2:
            // Interrupts are masked before the blocks are stopped, and the memory read is stopped
            // last.
            ISP_IRQ_disable(15);
            ISP_IRQ_disable(9);
            st |= ISSRX_interruptEnable(0, 1);
            st |= IPIPE_runMode(0);
            st |= ISIF_runMode(0);
            st |= IPIPEIF_runMode(0);
            st |= RSZ_runMode(RSZ_A_BASE, 0);
            st |= RSZ_runMode(RSZ_B_BASE, 0);
            st |= RSZ_runMode(RSZ_BASE, 0);
            st |= ISSRX_stopRead();
            return st;
        case 3: {
            auto* f = static_cast<const ISP_FRAME_REQUEST*>(arg);
            // Here the IPIPE interface supplies the frame, so it is started last and the
            // receiver's read channel is not used.
            if (f->interfaceInput) {
                set_planes(p, f, false);
                st |= IPIPEIF_setInputAddress(f->input);
                if (p->a.format) st |= RSZ_runMode(RSZ_A_BASE, 2);
                if (p->b.format && f->bLuma) st |= RSZ_runMode(RSZ_B_BASE, 2);
                st |= ISP_IRQ_enable(15);
                st |= RSZ_runMode(RSZ_BASE, 2);
                if (!p->ipipeBypass) st |= IPIPE_runMode(2);
                st |= IPIPEIF_runMode(2);
                return st;
            }
            // Format 5 bypasses the resizer: the read channel copies straight to aLuma, which must
            // therefore be a multiple of 32.
            if (p->a.format == 5) {
                st |= ISSRX_setReadSource(read_source(p, f->input));
                st |= ISSRX_setReadDestination(f->aLuma);
                st |= ISSRX_interruptEnable(1, 1);
                st |= ISSRX_startRead();
                return st;
            }
            set_planes(p, f, true);
            st |= ISSRX_setReadSource(read_source(p, f->input));
            if (p->a.format != 0 && p->a.format != 5) st |= RSZ_runMode(RSZ_A_BASE, 2);
            if (p->b.format != 0 && p->b.format != 5 && f->bLuma) st |= RSZ_runMode(RSZ_B_BASE, 2);
            (void)ISIF_setOutputAddress(f->rawOutput);
            st |= ISP_IRQ_enable(15);
            st |= RSZ_runMode(RSZ_BASE, 2);
            st |= IPIPE_runMode(2);
            st |= ISIF_runMode(f->rawOutput ? 3 : 2);
            if (p->shading.enable) st |= ISIF_shadingPrefetch(&p->shading);
            st |= ISSRX_interruptEnable(1, 1);
            st |= ISSRX_startRead();
            return st;
        }
        case 4:
        case 5:
            return continuous(p, *static_cast<const uint32_t*>(arg));
        case 6: {
            // The frame comes back from memory in the geometry of the
            // sensor interface's raw set-up.
            auto* w = static_cast<const uint32_t*>(arg);
            st |= IPIPEIF_memoryToIsif();
            (void)ISIF_setOutputAddress(w[0]);
            st |= IPIPEIF_setInputAddress(w[1]);
            st |= ISP_IRQ_enable(9);
            st |= IPIPE_runMode(2);
            st |= ISIF_runMode(3);
            st |= IPIPEIF_runMode(2);
            return st;
        }
        case 7: {
            auto* w = static_cast<const uint32_t*>(arg);
            st |= IPIPE_runMode(0);
            st |= ISIF_runMode(0);
            uint32_t count = w[3];
            // A count of 0 serves as a plain stop of IPIPE and the sensor interface.
            if (count == 0) return st;
            ISS_setCtrlField32(2);
            ISP5_setCtrlField(23, 23, 0);
            st |= ISSRX_memoryChannel(p, w[1], w[2]);
            ISIF_setFrameSize(w[1], w[2]);
            st |= ISSRX_setReadSource(w[0]);
            for (uint32_t i = 0; i < count; ++i) {
                // Clearing the event before each pass keeps an old frame end from satisfying the
                // wait at once. The blocks are stopped before the timeout is examined, so a failed
                // pass does not leave them running.
                ISSRX_acknowledge(1);
                ISIF_runMode(2);
                ISSRX_startRead();
                int32_t waited = wait_frame_end();
                ISSRX_acknowledge(1);
                ISIF_runMode(0);
                ISSRX_stopRead();
                if (waited) return 2;
            }
            return st;
        }
        case 8: {
            auto* w = static_cast<const uint32_t*>(arg);
            st |= ISSRX_setReadSource(w[0]);
            st |= continuous(p, w[1]);
            // The old event is cleared before the read starts, so that a later kind 9 waits for
            // this frame's end.
            ISSRX_acknowledge(1);
            st |= ISSRX_startRead();
            return st;
        }
        case 9: {
            st |= IPIPE_runMode(0);
            st |= ISIF_runMode(0);
            if (wait_frame_end()) return 2;
            ISSRX_acknowledge(1);
            return st;
        }
        default:
            return 1;
    }
}

}  // extern "C"
