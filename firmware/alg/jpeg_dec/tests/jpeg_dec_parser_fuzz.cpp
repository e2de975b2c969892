// Fuzz driver of the JPEG header parser. The entry (the libFuzzer interface:
// one input is one JPEG file) parses the input and judges what the parser
// returned against the input itself, read by a walk of its own here:
// - the status is 0, 2 or 1282, and a refusal leaves the records as they were;
// - an accepted header has exactly one frame, baseline, before its first
//   scan; the image fields are that frame's; the scan data starts right after
//   the SOS segment and is not empty; the quantisation image holds the
//   tables the frame's selectors name, as the file last defined them before
//   the scan; every entry of the four decode tables is a (symbol, length)
//   pair of the Huffman table that the scan's selectors name.
// The cross compiler has no libFuzzer runtime: the suite's tests drive the
// entry with their own mutations (jpegdec_fuzz::mutate); a clang build can
// link it with -fsanitize=fuzzer. It must run inside a board task (the
// parser allocates from the firmware heap).
#include "jpeg_dec_parser_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "jpeg_dec.h"
#include "jpeg_dec_images.h"

namespace jpegdec_fuzz {

using jpegdec_test::Segment;

namespace {

uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

// What the file says, up to its first scan (fields valid with ok).
struct Header {
    bool ok = false;  // a whole header with one baseline frame before a scan
    uint32_t w = 0, h = 0, ns = 0, scanData = 0;
    uint8_t ids[3]{}, sampling[3]{}, tq[3]{}, cs[3]{}, sel[3]{};
    bool quantDefined[16]{};
    uint8_t quant[16][64]{};
    // Huffman tables by class and id: (length, symbol) of every code
    bool huffDefined[2][16]{};
    std::set<std::pair<int, int>> codes[2][16];
};

Header walk(const uint8_t* in, uint32_t n) {
    Header hd;
    uint32_t i = 0;
    bool frame = false;
    while (i + 2 <= n) {
        if (in[i] != 0xFF) return hd;
        const uint8_t m = in[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        i += 2;
        if (m == 0xD8) continue;
        if (i + 2 > n) return hd;
        const uint32_t len = be16(in + i);
        if (len < 2 || len - 2 > n - i - 2) return hd;
        const uint8_t* p = in + i + 2;
        const uint32_t pl = len - 2;
        if (m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return hd;
        if (m == 0xC0) {
            if (frame || pl < 15 || p[0] != 8 || p[5] != 3) return hd;
            frame = true;
            hd.h = be16(p + 1), hd.w = be16(p + 3);
            for (int c = 0; c < 3; ++c) hd.ids[c] = p[6 + 3 * c], hd.sampling[c] = p[7 + 3 * c], hd.tq[c] = p[8 + 3 * c];
        } else if (m == 0xDB) {
            for (uint32_t t = 0; t + 65 <= pl; t += 65) {
                hd.quantDefined[p[t] & 15] = true;
                memcpy(hd.quant[p[t] & 15], p + t + 1, 64);
            }
        } else if (m == 0xC4) {
            for (uint32_t t = 0; t + 17 <= pl;) {
                const int tc = p[t] >> 4, id = p[t] & 15;
                uint32_t k = 0;
                for (int l = 0; l < 16; ++l) k += p[t + 1 + uint32_t(l)];
                if (tc > 1 || t + 17 + k > pl) break;
                hd.codes[tc][id].clear();
                uint32_t s = 0;
                for (int l = 0; l < 16; ++l)
                    for (int c = 0; c < p[t + 1 + uint32_t(l)]; ++c) hd.codes[tc][id].insert({l + 1, p[t + 17 + s++]});
                hd.huffDefined[tc][id] = true;
                t += 17 + k;
            }
        } else if (m == 0xDA) {
            if (!frame || pl < 1) return hd;
            hd.ns = p[0];
            if (pl < 1 + 2 * hd.ns) return hd;
            for (uint32_t c = 0; c < hd.ns && c < 3; ++c) hd.cs[c] = p[1 + 2 * c], hd.sel[c] = p[2 + 2 * c];
            hd.scanData = i + len;
            hd.ok = true;
            return hd;
        }
        i += len;
    }
    return hd;
}

// The records before a parse: a pattern that no parse writes as a whole.
void fill(JPEG_DEC_YUV_PARAMS* y, JPEG_DEC_JPEG_PARAMS* j) {
    memset(y, 0x5A, sizeof *y);
    memset(j, 0xA5, sizeof *j);
}

}  // namespace

const char* check(const uint8_t* data, size_t size, uint32_t* status) {
    static JPEG_DEC_YUV_PARAMS yuv, yuv0;
    static JPEG_DEC_JPEG_PARAMS jpeg, jpeg0;
    // exactly the input's bytes (one spare byte keeps an empty input's pointer valid)
    std::vector<uint8_t> copy(size + 1);
    if (size) memcpy(copy.data(), data, size);
    MSP_BUFFER_TYPE in{};
    in.pBuffer[0] = copy.data();
    in.nAllocLen[0] = uint32_t(size);
    JPEG_DEC_DRIVER drv{};
    drv.pYUVParams = &yuv;
    drv.pJPEGParams = &jpeg;
    MSP_JPEG_DEC_PRIVATE priv{};
    priv.pInBufHdrBeingProcessed = &in;
    priv.pJpegDriverHandle = &drv;
    fill(&yuv, &jpeg);
    fill(&yuv0, &jpeg0);
    const MSP_ERROR_TYPE st = SIMCOPJPEG_parser(&priv);
    if (status) *status = st;
    if (memcmp(copy.data(), data, size) != 0) return "the parser wrote into its input";
    if (st != 0 && st != 2 && st != 1282) return "a status other than 0, 2 or 1282";
    if (st != 0) {
        if (memcmp(&yuv, &yuv0, sizeof yuv) || memcmp(&jpeg, &jpeg0, sizeof jpeg)) return "a refusal wrote the records";
        return nullptr;
    }
    const Header hd = walk(data, uint32_t(size));
    if (!hd.ok) return "accepted a header without one baseline frame before its scan";
    if (yuv.nImageWidth != hd.w || yuv.nImageHeight != hd.h || !hd.w || !hd.h) return "image size not the frame's";
    const uint8_t* s = hd.sampling;
    const uint16_t mode = s[1] != 0x11 || s[2] != 0x11 ? 0 : s[0] == 0x22 ? 420 : s[0] == 0x21 ? 422 : s[0] == 0x11 ? 444 : 0;
    if (!mode || yuv.eYuvMode != mode) return "sampling mode not the frame's";
    const uint32_t mw = mode == 444 ? 8 : 16, mh = mode == 420 ? 16 : 8;
    if (yuv.nAlignedWidth != (hd.w + mw - 1) / mw * mw || yuv.nAlignedHeight != (hd.h + mh - 1) / mh * mh)
        return "aligned size not the frame's rounded to its MCU";
    if (jpeg.nScanOffset != hd.scanData || hd.scanData >= size) return "scan offset not right after the SOS segment";
    if (data[hd.scanData] == 0xFF && hd.scanData + 1 < size && data[hd.scanData + 1] != 0x00 &&
        !(data[hd.scanData + 1] >= 0xD0 && data[hd.scanData + 1] <= 0xD7))
        return "accepted a scan without entropy-coded data";
    if ((yuv.bPlanar != 0) != (hd.ns != 3)) return "planar flag not the scan's component count";
    if (hd.ns == 3) {
        for (int c = 0; c < 3; ++c)
            if (hd.cs[c] != hd.ids[c]) return "scan components not the frame's";
    }
    // quantisation: luma from component 1, chroma from component 2
    for (int c = 0; c < 2; ++c) {
        const uint8_t q = hd.tq[c];
        if (q > 15 || !hd.quantDefined[q]) return "accepted a selector of an undefined quantisation table";
        for (int i = 0; i < 64; ++i)
            if (jpeg.aQuantImage[64 * c + i] != hd.quant[q][i]) return "quantisation image not the selected table";
    }
    for (int i = 128; i < 256; ++i)
        if (jpeg.aQuantImage[i] != 0xA5A5) return "quantisation image written past its two tables";
    // Huffman: luma selectors from the first scan; an interleaved scan names
    // the chroma ones too (a planar image's later scans are not walked here)
    static const uint32_t base[4] = {60, 74, 256, 270}, cap[4] = {14, 182, 14, 182};
    for (int slot = 0; slot < 4; ++slot) {
        const int comp = slot / 2, tc = slot & 1;
        if (comp == 1 && hd.ns != 3) break;
        const int id = tc ? hd.sel[comp] & 15 : hd.sel[comp] >> 4;
        if (!hd.huffDefined[tc][id]) return "accepted a selector of an undefined Huffman table";
        const uint16_t* t = jpeg.aHuffImage + base[slot];
        if (t[0] != 0) return "decode table entry 0 not 0";
        for (uint32_t e = 1; e < cap[slot]; ++e) {
            if (!t[e] || t[e] == uint16_t((base[slot] + e) % 256)) continue;  // unreached, or past the table
            const int len = t[e] >> 11, sym = t[e] & 0xFF;
            if (!hd.codes[tc][id].count({len, sym})) return "decode entry not a code of the selected table";
            if (tc && (((t[e] & 0x100) != 0) != (sym == 0x00) || ((t[e] & 0x200) != 0) != (sym == 0xF0)))
                return "end-of-block or run flag wrong";
        }
    }
    return nullptr;
}

void mutate(std::vector<uint8_t>& f, Rng& rng) {
    const std::vector<Segment> segs = jpegdec_test::header_segments(f);
    if (segs.empty() || f.size() < 8) {
        if (!f.empty()) f[rng.below(uint32_t(f.size()))] = uint8_t(rng.next());
        return;
    }
    const Segment& g = segs[rng.below(uint32_t(segs.size()))];
    const size_t at = g.at, pay = at + 4;
    const size_t end = at + 2 + g.len <= f.size() ? at + 2 + g.len : f.size();  // one past the segment
    auto set16 = [&](size_t p, uint32_t v) {
        if (p + 1 < f.size()) f[p] = uint8_t(v >> 8), f[p + 1] = uint8_t(v);
    };
    auto byte = [&](size_t p) -> uint8_t* { return p < end && p < f.size() ? &f[p] : nullptr; };
    switch (rng.below(11)) {
    case 0: {  // the length field: too small, one off, past the end, to the end
        const uint32_t left = uint32_t(f.size() - at - 2);
        const uint32_t lens[] = {0, 1, 2, uint32_t(g.len - 1), uint32_t(g.len + 1), 0xFFFF, left, left + 1};
        set16(at + 2, lens[rng.below(8)]);
        break;
    }
    case 1:  // DHT: class and id, counts (none, over-full, 200, 201, one long run)
        if (g.code == 0xC4 && pay + 17 <= end) {
            const uint32_t k = rng.below(6);
            if (k == 0) f[pay] = uint8_t(rng.below(3) << 4 | rng.below(5));
            else if (k == 1) memset(&f[pay + 1], 0, 16);
            else if (k == 2) f[pay + 1] = 2, f[pay + 2] = 3;
            else if (k == 3) f[pay + 1 + rng.below(16)] = uint8_t(rng.below(2) ? 200 : 201);
            else if (k == 4) f[pay + 16] = uint8_t(rng.next());
            else f[pay + 1 + rng.below(16)] = uint8_t(rng.next());
        }
        break;
    case 2:  // DQT: precision and id, a length of one and a half tables
        if (g.code == 0xDB && pay < end) {
            const uint32_t k = rng.below(3);
            if (k == 0) f[pay] = uint8_t(rng.below(2) << 4 | rng.below(6));
            else if (k == 1) set16(at + 2, 2 + 65 + 32);
            else if (pay + 65 < end) f[pay + 65] = uint8_t(rng.below(6));
        }
        break;
    case 3:  // SOF: precision, size, component count, ids, sampling, selectors
        if (g.code == 0xC0 && pay + 15 <= end) {
            const uint32_t c = rng.below(3), k = rng.below(7);
            if (k == 0) f[pay] = uint8_t(rng.below(2) ? 12 : 8);
            else if (k == 1) set16(pay + 1 + 2 * rng.below(2), rng.below(2) ? 0 : rng.next() & 0xFFFF);
            else if (k == 2) f[pay + 5] = uint8_t(rng.below(5));
            else if (k == 3) f[pay + 6 + 3 * c] = f[pay + 6 + 3 * ((c + 1) % 3)];
            else if (k == 4) f[pay + 7 + 3 * c] = uint8_t(0x11 * (1 + rng.below(2)) + rng.below(2) * 0x10);
            else f[pay + 8 + 3 * c] = uint8_t(rng.below(5));
        }
        break;
    case 4:  // SOS: component count, components, selectors
        if (g.code == 0xDA && pay + 2 < end) {
            const uint32_t k = rng.below(3), c = rng.below(3);
            if (k == 0) f[pay] = uint8_t(rng.below(5));
            else if (byte(pay + 1 + 2 * c)) *byte(pay + 1 + 2 * c) = uint8_t(rng.below(5));
            else if (byte(pay + 2 + 2 * c)) *byte(pay + 2 + 2 * c) = uint8_t(rng.below(5) << 4 | rng.below(5));
            if (k == 2 && byte(pay + 2 + 2 * c)) *byte(pay + 2 + 2 * c) = uint8_t(rng.below(5) << 4 | rng.below(5));
        }
        break;
    case 5:  // fill bytes before a marker
        f.insert(f.begin() + long(at), size_t(1 + rng.below(3)), uint8_t(0xFF));
        break;
    case 6: {  // cut: anywhere, inside this segment, or at or just after the scan's start
        const Segment& last = segs.back();
        const size_t scan = last.code == 0xDA ? last.at + 2 + last.len : f.size();
        const uint32_t k = rng.below(3);
        size_t n = k == 0 ? rng.below(uint32_t(f.size())) : k == 1 ? at + rng.below(uint32_t(end - at + 1)) : scan + rng.below(3);
        if (n < f.size()) f.resize(n);
        break;
    }
    case 7: {  // another marker in this segment's place
        static const uint8_t codes[] = {0xC1, 0xC2, 0xC3, 0xC5, 0xC9, 0xCF, 0xC0, 0xC4, 0xDB, 0xDA, 0xD9, 0xDD, 0xFE, 0xE1, 0xD0, 0x00};
        f[at + 1] = codes[rng.below(sizeof codes)];
        break;
    }
    case 8: {  // a segment removed, doubled, or moved behind the next one
        const std::vector<uint8_t> seg(f.begin() + long(at), f.begin() + long(end));
        const uint32_t k = rng.below(3);
        if (k == 0 && g.code != 0xDA) f.erase(f.begin() + long(at), f.begin() + long(end));
        else if (k == 1) f.insert(f.begin() + long(at), seg.begin(), seg.end());
        else if (&g != &segs.back()) {
            const Segment& nx = *(&g + 1);
            const size_t nend = nx.at + 2 + nx.len <= f.size() ? nx.at + 2 + nx.len : f.size();
            std::vector<uint8_t> other(f.begin() + long(nx.at), f.begin() + long(nend));
            std::vector<uint8_t> both = other;
            both.insert(both.end(), seg.begin(), seg.end());
            f.erase(f.begin() + long(at), f.begin() + long(nend));
            f.insert(f.begin() + long(at), both.begin(), both.end());
        }
        break;
    }
    case 9: {  // the scan data: emptied up to its end marker, or a marker put into it
        const Segment& last = segs.back();
        const size_t scan = last.code == 0xDA ? last.at + 2 + last.len : f.size();
        if (scan + 2 < f.size()) {
            if (rng.below(2)) f.erase(f.begin() + long(scan), f.end() - 2);
            else f[scan] = 0xFF, f[scan + 1] = uint8_t(rng.next());
        }
        break;
    }
    default:  // bytes of this segment's payload
        for (int k = 0; k < 3 && pay < end; ++k) f[pay + rng.below(uint32_t(end - pay))] = uint8_t(rng.next());
        break;
    }
}

}  // namespace jpegdec_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* why = jpegdec_fuzz::check(data, size)) {
        fprintf(stderr, "jpeg header parser: %s\n", why);
        abort();
    }
    return 0;
}
