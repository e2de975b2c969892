/*
 * Builds synthetic pictures, codes them by driving the encoder core and its registers the way the
 * provider's task would, and turns the result into a JPEG that libjpeg can judge. Data runs from
 * make_picture() through encode() to wrap(), decode() and psnr(), with rotate() giving the
 * reference for a turned picture. setup_interrupts() has to come before encode(), which registers
 * its handlers in those interrupt banks. encode() works through the core's globals and one static
 * step table, so two encodes cannot overlap.
 */
#include "jpeg_enc_fixture.h"

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hw_access.h"
#include "iss_irq.h"
#include "jpeg_header.h"
#include "msp_jpege.h"
#include "soc/imaging.h"
#include "soc/memory.h"
#include "thalos.h"
#include "vkmm_osal.h"

extern "C" {
#include <jpeglib.h>
}

namespace jpege_test {

// Set by encode() so code running during the encode can reach the record; encode() frees that
// record at its end, after which the pointer must not be followed.
JPEG_ENC_PARAMS* lastRecord;

namespace {

// High byte first, as JPEG segments need: 67 becomes 00 43. Bits above 16 are dropped, so sizes
// must stay below 65536.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
// The segment length counts itself, the class/id byte, the 16 counts and the n values: 12 DC
// symbols give 2 + 1 + 16 + 12 = 31. The high nibble of tc is 0 for DC and 1 for AC, the low
// nibble is the table id.
void dht(std::vector<uint8_t>& f, uint8_t tc, const uint8_t* bits, const uint8_t* vals) {
    int n = 0;
    for (int i = 0; i < 16; ++i) n += bits[i];
    f.push_back(0xFF), f.push_back(0xC4);
    put16(f, uint32_t(2 + 1 + 16 + n));
    f.push_back(tc);
    f.insert(f.end(), bits, bits + 16);
    f.insert(f.end(), vals, vals + n);
}

uint8_t clamp8(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// In task-stepped mode the interrupt just posts the event and the loop in encode() makes the step;
// otherwise the next sequence is started right here in interrupt context.
void done_irq(uint32_t, void*, void* ev) {
    if (bTaskStepped) VKMM_OSAL_SetEvent(ev, JPEG_ENC_EVT_SEQ_DONE, VKMM_OSAL_EVENT_OR);
    else JPEG_SequentialEventRun();
}
// Bit 26 matches the DMA interrupt that encode() registers this for. Event 0x200 makes its loop
// stop as output limit reached.
void status_irq(uint32_t, void*, void* ev) {
    if (hw_read32(CSL_SIMCOP_DMA_REGS + 0x24) & (1u << 26)) VKMM_OSAL_SetEvent(ev, 0x200, VKMM_OSAL_EVENT_OR);
}

}  // namespace

void setup_interrupts() {
    ISS_IRQ_resetForTest_P();
    ISS_IRQ_init(sim::kIssBase);
    SIMCOP_IRQ_init();
    SIMCOP_DMA_IRQ_init();
}

std::vector<uint32_t> annex_k_code_image() {
    return std::vector<uint32_t>(JPEG_DefaultHuffmanImage, JPEG_DefaultHuffmanImage + 1024);
}

// The order matters: the restart interval needs nMcusPerRun from the blocking step, and the
// reciprocals are derived from the scaled tables. The record keeps the pointer w, so that array
// must outlive the record's use.
void fill_record(JPEG_ENC_PARAMS* p, const Geometry& g, uint32_t* w) {
    // the provider's own rules: its parameters, blocking, rows, tables and steps
    MSP_JPEGE_OPEN_PARAMS P{};
    P.ulWidth = g.width;
    P.ulHeight = g.height;
    // Rounds up to a multiple of 16: a width of 100 gives a stride of 112.
    P.ulStride = (g.width + 15) & ~15u;
    P.ucQualityFactor = 90;
    P.ulOutputBufferSize = 0x200000;
    P.ucInputFormat = uint8_t(g.format + 1);
    P.ucSliceMode = g.slice;
    P.ucRotation = uint8_t(g.rotation / 90);
    (void)MSP_JPEG_InitializeParams(p, &P);
    MSP_JPEGE_ComputeBlocking(p);
    p->bRestartEnable = 1;
    p->nRestartInterval = p->nMcusPerRun;
    MSP_JPEGE_ComputeRows(p);
    JPEG_ScaleQuantTables(90, p->QuantTable);
    JPEG_ComputeQuantReciprocals(p->QuantTable, p->QuantReciprocal);
    MSP_JPEGE_STEP_TABLE t;
    MSP_JPEGE_ComputeStepTable(p, &t);
    memcpy(w, t.w, sizeof t.w);
    p->pStepOffsets = w;
}

Picture make_picture(uint32_t w, uint32_t h, int format) {
    Picture p{w, h, format, {}, {}, {}, w / 2, format == 0 ? h / 2 : h};
    p.y.resize(w * h);
    p.cb.resize(p.cw * p.ch);
    p.cr.resize(p.cw * p.ch);
    // A horizontal ramp of 150, a vertical one of 20 and a wave of ±30 around 40 keep luma between
    // 10 and 240, so clamp8() rounds here but never clips.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p.y[y * w + x] = clamp8(40 + 150.0 * x / w + 30 * std::sin(x * 0.11 + y * 0.07) + 20.0 * y / h);
    for (uint32_t y = 0; y < p.ch; ++y)
        for (uint32_t x = 0; x < p.cw; ++x) {
            p.cb[y * p.cw + x] = clamp8(128 + 60 * std::cos(x * 0.05) - 30.0 * y / p.ch);
            p.cr[y * p.cw + x] = clamp8(128 + 50 * std::sin(y * 0.06 + x * 0.02));
        }
    return p;
}

namespace {
// w and h are the source's size; after a quarter turn the rows are h long. With w = 3 and h = 2,
// the top left sample lands at index 1 for 90 degrees (end of the first row), 5 for 180 and 4 for
// 270. Other angles copy the plane unchanged.
std::vector<uint8_t> turn(const std::vector<uint8_t>& s, uint32_t w, uint32_t h, int deg) {
    std::vector<uint8_t> d(s.size());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t v = s[y * w + x];
            if (deg == 90) d[x * h + (h - 1 - y)] = v;
            else if (deg == 180) d[(h - 1 - y) * w + (w - 1 - x)] = v;
            else if (deg == 270) d[(w - 1 - x) * h + y] = v;
            else d[y * w + x] = v;
        }
    return d;
}
}  // namespace

Picture rotate(const Picture& p, int deg) {
    Picture r = p;
    r.y = turn(p.y, p.w, p.h, deg);
    r.cb = turn(p.cb, p.cw, p.ch, deg);
    r.cr = turn(p.cr, p.cw, p.ch, deg);
    // Swapped last because turn() needs the source sizes. A 4:2:2 picture turned sideways ends up
    // with full-width, half-height chroma, which is what wrap() declares for it.
    if (deg == 90 || deg == 270) std::swap(r.w, r.h), std::swap(r.cw, r.ch);
    return r;
}

Encoded encode(const Picture& pic, const Geometry& g, uint32_t outLimit, bool heap) {
    Encoded e;
    void* ev = nullptr;
    VKMM_OSAL_CreateEvent(&ev);
    auto* p = static_cast<JPEG_ENC_PARAMS*>(VKMM_OSAL_Malloc(sizeof(JPEG_ENC_PARAMS), 1, 4, 0, nullptr));
    memset(p, 0, sizeof *p);
    lastRecord = p;
    // Static because the copy returned in e.record still points at it; the next encode()
    // overwrites the contents.
    static uint32_t steps[9];
    JPEG_resetForTest_P();
    fill_record(p, g, steps);
    if (JPEG_init(p, client()) != JPEG_ENC_SOK) return e;
    // Both handler records are locals registered by address, so they are unregistered before
    // encode() returns.
    ISS_IRQ_HandlerRecord done{nullptr, 1, 10, done_irq, reinterpret_cast<void*>(14), ev};
    ISS_IRQ_HandlerRecord stat{nullptr, 1, 3, status_irq, nullptr, ev};
    SIMCOP_IRQ_registerHandler(14, &done);
    hw_write32(CSL_SIMCOP_REGS + 0x64, hw_read32(CSL_SIMCOP_REGS + 0x64) | 1u);
    SIMCOP_DMA_IRQ_registerHandler(26, &stat);

    // input planes and output in the arena's spare room
    const uint32_t S = p->nStride;
    // Two bytes per sample position cover packed 4:2:2 and more than cover 4:2:0; the extra 0x1000
    // absorbs the page rounding of the output address.
    void* heapIn = heap ? VKMM_OSAL_Malloc(2 * S * p->nPaddedHeight + 0x1000 + outLimit, 1, 64, 0, nullptr) : nullptr;
    // The DMA address registers are 32 bits wide, so the buffers must lie where a truncated
    // pointer is still the whole address.
    const uint32_t in = heap ? uint32_t(uintptr_t(heapIn)) : sim::kArenaSpare;
    auto* base = reinterpret_cast<uint8_t*>(uintptr_t(in));
    uint32_t chroma = 0;
    if (g.format == 0) {
        for (uint32_t y = 0; y < pic.h; ++y) memcpy(base + y * S, &pic.y[y * pic.w], pic.w);
        chroma = in + ((S * p->nPaddedHeight + 15) & ~15u);
        auto* c = reinterpret_cast<uint8_t*>(uintptr_t(chroma));
        for (uint32_t y = 0; y < pic.ch; ++y)
            for (uint32_t x = 0; x < pic.cw; ++x) c[y * S + 2 * x] = pic.cb[y * pic.cw + x], c[y * S + 2 * x + 1] = pic.cr[y * pic.cw + x];
    } else {
        // The stride counts pixels, so a packed row takes 2 * S bytes. Each step writes two
        // pixels: x = 2 fills bytes 4 to 7 with Cb[1], Y[2], Cr[1], Y[3]. The width must be even.
        for (uint32_t y = 0; y < pic.h; ++y)
            for (uint32_t x = 0; x < pic.w; x += 2) {
                uint8_t* q = base + y * 2 * S + 2 * x;
                q[0] = pic.cb[y * pic.cw + x / 2], q[1] = pic.y[y * pic.w + x], q[2] = pic.cr[y * pic.cw + x / 2],
                q[3] = pic.y[y * pic.w + x + 1];
            }
    }
    // Rounds down to a 4 KB boundary after adding a page, so the output never overlaps the input:
    // an input at 0x40 with 0x8000 bytes of planes gives 0x9000.
    const uint32_t out = (in + 2 * S * p->nPaddedHeight + 0x1000) & ~0xFFFu;
    // Bytes the encoder never wrote show up as 0xEE in the scan.
    memset(reinterpret_cast<void*>(uintptr_t(out)), 0xEE, outLimit);
    p->pInput = in;
    p->pOutput = out;
    p->nOutputLimit = outLimit;

    // tables, with the coprocessor's hold on their memories released
    uint32_t ctrl = hw_read32(CSL_SIMCOP_REGS + 0x60);
    hw_write32(CSL_SIMCOP_REGS + 0x60, ctrl & ~0xC00u);
    // Two 16-bit reciprocals share a word, the even entry in the low half, so 64 words carry the
    // 128 entries of both tables.
    for (int i = 0; i < 64; ++i)
        hw_write32(0x50027000u + 4 * i, p->QuantReciprocal[2 * i] | (uint32_t(p->QuantReciprocal[2 * i + 1]) << 16));
    std::vector<uint32_t> img = annex_k_code_image();
    for (int i = 0; i < 1024; ++i) hw_write32(0x50022000u + 4 * i, img[i]);
    // Puts back just the two bits cleared above and keeps the rest of the register as it is now.
    hw_write32(CSL_SIMCOP_REGS + 0x60, (hw_read32(CSL_SIMCOP_REGS + 0x60) & ~0xC00u) | (ctrl & 0xC00u));

    pActiveParams = p;
    const uint32_t dma = CSL_SIMCOP_DMA_REGS;
    // From here a failure only clears ok: the later core calls and the event loop are skipped,
    // while the measuring and releasing below still run.
    bool ok = JPEG_AcquireResource(p, client()) == JPEG_ENC_SOK;
    p->nPipelineStage = 0;
    ok = ok && JPEG_config(p, client()) == JPEG_ENC_SOK;
    nLumaBase = in;
    nChromaBase = chroma;
    // A rotated picture coded whole starts at the step table's offsets rather than at the plane's
    // first byte; the base globals keep the plane starts.
    nLumaAddr = in + (g.rotation && !g.slice ? steps[4] : 0);
    nChromaAddr = chroma + (g.rotation && !g.slice ? steps[5] : 0);
    hw_write32(dma + 0x84, nLumaAddr);
    hw_write32(dma + 0x80, (hw_read32(dma + 0x80) & ~2u) | 1u);
    // Packed 4:2:2 has its chroma in the first plane, so the second input channel is set up for
    // 4:2:0 alone.
    if (g.format == 0) {
        hw_write32(dma + 0xB4, nChromaAddr);
        hw_write32(dma + 0xB0, (hw_read32(dma + 0xB0) & ~2u) | 1u);
    }
    hw_write32(dma + 0xE4, out);
    hw_write32(dma + 0xE0, (hw_read32(dma + 0xE0) & ~2u) | 1u);
    ok = ok && JPEG_run(p, ev) == JPEG_ENC_SOK;
    bool limit = false;
    while (ok) {
        uint32_t got = 0;
        // The mask is 0x40000 (completed), 0x4000 (step in the task) and 0x200 (output limit). A
        // time-out leaves the loop with status still 0.
        if (VKMM_OSAL_RetrieveEvent(ev, 0x44200, VKMM_OSAL_EVENT_OR_CONSUME, &got, 5000) != 0) break;
        if (got & 0x200) limit = true;
        if ((got & 0x4000) && !limit && JPEG_SequentialEventRun() != JPEG_ENC_SOK) break;
        if (got & 0x40000) {
            e.status = 1;
            break;
        }
        if (limit) break;
    }
    // finish: end of picture (or abort after the limit), wait, measure
    const uint32_t vlc = CSL_VLCDJ_REGS;
    hw_write32(vlc + 0x04, hw_read32(vlc + 0x04) & ~0x40u);
    if (!limit) {
        hw_write32(vlc + 0x04, hw_read32(vlc + 0x04) | 0x80u);
    } else {
        hw_write32(CSL_SIMCOP_REGS + 0x68, hw_read32(CSL_SIMCOP_REGS + 0x68) | 2u);
        hw_write32(CSL_SIMCOP_REGS + 0x68, 0);
    }
    while (hw_read32(CSL_SIMCOP_REGS + 0x68) & 0x80u) Thalos_TaskSleep(1);
    uint32_t r14 = hw_read32(vlc + 0x14), pos = r14 & 0xFFFu;
    // The position runs over two 2048-byte halves: 2100 means 52 bytes into the second. Exactly
    // 2048 is a full half and stays.
    if (pos > 2048) pos -= 2048;
    uint32_t cur = hw_read32(dma + 0x100);
    uint32_t a = cur & 0x3FFu, b = (cur >> 16) & 0x3FFu;
    // Counts whole 2048-byte blocks, with a starting at 1 and each b worth 511 blocks, then adds
    // the partial block and one byte if the nibble is not 8. With a = 3, b = 0 and pos = 100 that
    // is 4196, or 4197 with the extra byte.
    e.size = (a + 511 * b - 1) * 2048 + pos + (((r14 >> 16) & 0xFu) != 8 ? 1 : 0);
    // A size beyond the buffer is still reported, but nothing is copied.
    if (e.size <= outLimit) {
        const auto* o = reinterpret_cast<const uint8_t*>(uintptr_t(out));
        e.scan.assign(o, o + e.size);
    }
    for (uint32_t c : {0x80u, 0xB0u, 0xE0u, 0x110u}) hw_write32(dma + c, 2u);
    // Has to precede JPEG_deinit(): the real manager refuses to free the handle of a unit that is
    // still held.
    JPEG_ReleaseResource(p, client());
    // Set after the loop so that the limit wins even when completion arrived in the same wake-up.
    if (limit) e.status = 2;
    SIMCOP_IRQ_unregisterHandler(14, &done);
    SIMCOP_DMA_IRQ_unregisterHandler(26, &stat);
    JPEG_deinit(p, client());
    if (heapIn) VKMM_OSAL_Free(heapIn);
    e.record = *p;
    VKMM_OSAL_Free(p);
    VKMM_OSAL_DeleteEvent(ev);
    return e;
}

// w and h are the coded size after rotation, and ri must equal the interval the scan was coded
// with, or the decoder meets restart markers where it expects none.
std::vector<uint8_t> wrap(const JPEG_ENC_PARAMS& p, const std::vector<uint8_t>& scan, uint32_t w, uint32_t h, int format,
                          uint32_t ri) {
    std::vector<uint8_t> f = {0xFF, 0xD8};
    for (int t = 0; t < 2; ++t) {
        f.push_back(0xFF), f.push_back(0xDB);
        // 67 is 2 length bytes, the table id and 64 values. DQT lists them in zigzag order and
        // they are copied as stored.
        put16(f, 67);
        f.push_back(uint8_t(t));
        f.insert(f.end(), p.QuantTable + 64 * t, p.QuantTable + 64 * t + 64);
    }
    f.push_back(0xFF), f.push_back(0xC0);
    put16(f, 17);
    f.push_back(8);
    put16(f, h);
    put16(f, w);
    f.push_back(3);
    // turned sideways, 4:2:2 has its chroma halved vertically
    uint8_t ysamp = format == 0 ? 0x22 : p.nRotation % 180 ? 0x12 : 0x21;
    // Each row is component id, sampling factors (horizontal in the high nibble) and quantiser
    // table. Luma 0x22 against chroma 0x11 is 4:2:0.
    const uint8_t comps[3][3] = {{1, ysamp, 0}, {2, 0x11, 1}, {3, 0x11, 1}};
    for (auto& c : comps) f.insert(f.end(), c, c + 3);
    dht(f, 0x00, JPEG_AnnexK_DcLumaCounts, JPEG_AnnexK_DcValues);
    dht(f, 0x10, JPEG_AnnexK_AcLumaCounts, JPEG_AnnexK_AcLumaValues);
    dht(f, 0x01, JPEG_AnnexK_DcChromaCounts, JPEG_AnnexK_DcValues);
    dht(f, 0x11, JPEG_AnnexK_AcChromaCounts, JPEG_AnnexK_AcChromaValues);
    f.push_back(0xFF), f.push_back(0xDD);
    put16(f, 4);
    put16(f, ri);
    f.push_back(0xFF), f.push_back(0xDA);
    put16(f, 12);
    f.push_back(3);
    const uint8_t sos[3][2] = {{1, 0x00}, {2, 0x11}, {3, 0x11}};
    for (auto& c : sos) f.insert(f.end(), c, c + 2);
    f.push_back(0), f.push_back(63), f.push_back(0);
    f.insert(f.end(), scan.begin(), scan.end());
    f.push_back(0xFF), f.push_back(0xD9);
    return f;
}

namespace {
// pub must stay the first member, because the callbacks cast libjpeg's error pointer back to Err.
struct Err {
    jpeg_error_mgr pub;
    jmp_buf jb;
    std::string* msg;
};
// libjpeg requires that error_exit does not return, so this jumps back to the setjmp in decode()
// with the message saved.
void on_error(j_common_ptr c) {
    auto* e = reinterpret_cast<Err*>(c->err);
    char b[JMSG_LENGTH_MAX];
    c->err->format_message(c, b);
    *e->msg += b;
    longjmp(e->jb, 1);
}
// Negative levels are warnings about damaged data; trace messages are dropped. Replacing libjpeg's
// handler also replaces its counting, hence the increment here.
void on_message(j_common_ptr c, int level) {
    if (level < 0) {
        auto* e = reinterpret_cast<Err*>(c->err);
        char b[JMSG_LENGTH_MAX];
        c->err->format_message(c, b);
        *e->msg += std::string(b) + "; ";
        ++c->err->num_warnings;
    }
}
}  // namespace

Decoded decode(const std::vector<uint8_t>& file) {
    Decoded d;
    jpeg_decompress_struct ci;
    Err err;
    err.msg = &d.message;
    ci.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.emit_message = on_message;
    std::vector<std::vector<uint8_t>> planes(3);
    std::vector<uint32_t> strides(3), heights(3);
    // A libjpeg error lands here with d.ok still false and the text in d.message.
    if (setjmp(err.jb)) {
        jpeg_destroy_decompress(&ci);
        return d;
    }
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, const_cast<unsigned char*>(file.data()), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&ci, TRUE);
    // Must be set between reading the header and starting: it delivers the subsampled planes
    // without upsampling or colour conversion, so they compare directly with a Picture.
    ci.raw_data_out = TRUE;
    ci.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&ci);
    int maxv = ci.max_v_samp_factor;
    for (int c = 0; c < 3; ++c) {
        jpeg_component_info* cp = &ci.comp_info[c];
        strides[c] = cp->width_in_blocks * 8;
        // Raw reads deliver whole MCU rows, which can pass the component's own block rows. At
        // 4:2:0 and height 72, luma has 9 block rows but receives 80 lines; the buffer holds (9 +
        // 2) * 8 = 88.
        heights[c] = (cp->height_in_blocks + cp->v_samp_factor) * 8;
        planes[c].assign(strides[c] * heights[c], 0);
    }
    std::vector<JSAMPROW> rows[3];
    while (ci.output_scanline < ci.output_height) {
        JSAMPARRAY arr[3];
        uint32_t iMcu = ci.output_scanline / uint32_t(maxv * 8);
        for (int c = 0; c < 3; ++c) {
            int v = ci.comp_info[c].v_samp_factor * 8;
            rows[c].resize(v);
            for (int r = 0; r < v; ++r) rows[c][r] = &planes[c][(iMcu * v + r) * strides[c]];
            arr[c] = rows[c].data();
        }
        jpeg_read_raw_data(&ci, arr, JDIMENSION(maxv * 8));
    }
    // the component records go with the image's memory at the finish
    Picture& p = d.pic;
    p.w = ci.image_width;
    p.h = ci.image_height;
    p.cw = ci.comp_info[1].downsampled_width;
    p.ch = ci.comp_info[1].downsampled_height;
    jpeg_finish_decompress(&ci);
    d.warnings = int(err.pub.num_warnings);
    // Drops the padding on the right and at the bottom: a plane 100 wide is stored with a stride
    // of 104.
    auto crop = [&](int c, uint32_t w, uint32_t h) {
        std::vector<uint8_t> v(w * h);
        for (uint32_t y = 0; y < h; ++y) memcpy(&v[y * w], &planes[c][y * strides[c]], w);
        return v;
    };
    p.y = crop(0, p.w, p.h);
    p.cb = crop(1, p.cw, p.ch);
    p.cr = crop(2, p.cw, p.ch);
    jpeg_destroy_decompress(&ci);
    d.ok = true;
    return d;
}

// Returns 0 for empty or unequal sizes, and 99 for identical planes, where the division would have
// a zero divisor. An error of 1 in each sample gives about 48.1 dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += double(a[i] - b[i]) * double(a[i] - b[i]);
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// Coded data has a zero byte stuffed after each 0xFF, so FF D0 to FF D7 can only be restart
// markers; FF D3 yields 3.
std::vector<int> markers(const std::vector<uint8_t>& s) {
    std::vector<int> m;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] >= 0xD0 && s[i + 1] <= 0xD7) m.push_back(s[i + 1] - 0xD0);
    return m;
}

}  // namespace jpege_test
