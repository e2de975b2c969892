/*
 * Encodes a computed picture in memory with libjpeg-turbo, then reorders, edits or lists the
 * marker segments of the resulting bytes. make_jpeg sends its output through tables_first only for
 * three-scan shapes; the other functions take a finished file and leave it unchanged. The walks
 * share one rule: a segment is two marker bytes plus a big-endian length that counts its own two
 * bytes, so the next one starts at i + 2 + len. tables_first and swap_table_ids expect well-formed
 * segments, while header_segments also accepts cut or damaged ones.
 */
#include "jpeg_dec_images.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

namespace jpegdec_test {

namespace {

// Moves every DHT and DQT segment of a three-scan file in front of its first
// SOS, so that the second and third scans are found by skipping their SOS.
std::vector<uint8_t> tables_first(const std::vector<uint8_t>& f) {
    std::vector<uint8_t> head, tables, rest;
    size_t i = 2;
    head.assign(f.begin(), f.begin() + 2);
    bool inScan = false;
    while (i + 4 <= f.size()) {
        if (!inScan) {
            const int code = f[i + 1];
            const size_t len = (size_t(f[i + 2]) << 8) | f[i + 3];
            // The length excludes the marker, hence the extra 2: a DQT with one 8-bit table has
            // length 67 and is copied as 69 bytes.
            std::vector<uint8_t> seg(f.begin() + long(i), f.begin() + long(i + 2 + len));
            if (code == 0xC4 || code == 0xDB) tables.insert(tables.end(), seg.begin(), seg.end());
            else if (code == 0xDA) {
                rest.insert(rest.end(), seg.begin(), seg.end());
                inScan = true;
            } else if (rest.empty()) head.insert(head.end(), seg.begin(), seg.end());
            else rest.insert(rest.end(), seg.begin(), seg.end());
            i += 2 + len;
            continue;
        }
        // scan data up to the next marker that is not a restart or stuffing
        size_t j = i;
        while (j + 1 < f.size() && !(f[j] == 0xFF && f[j + 1] != 0 && !(f[j + 1] >= 0xD0 && f[j + 1] <= 0xD7))) ++j;
        rest.insert(rest.end(), f.begin() + long(i), f.begin() + long(j));
        i = j;
        if (j + 1 >= f.size()) break;
        if (f[j + 1] == 0xD9) {
            rest.push_back(0xFF), rest.push_back(0xD9);
            break;
        }
        inScan = false;
    }
    // The frame header stays in head, so the order becomes SOI, frame, all tables, then the scans.
    std::vector<uint8_t> out = head;
    out.insert(out.end(), tables.begin(), tables.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace

std::vector<uint8_t> make_jpeg(const ImageShape& s) {
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&ci, &mem, &size);
    ci.image_width = s.w;
    ci.image_height = s.h;
    ci.input_components = s.components;
    ci.in_color_space = s.components == 3 ? JCS_YCbCr : JCS_GRAYSCALE;
    // Needs the component count and colour space set above, and resets sampling and table numbers,
    // so the overrides below must follow it.
    jpeg_set_defaults(&ci);
    // TRUE caps quantiser values at 255, which keeps each DQT table at the 65 bytes swap_table_ids
    // steps by.
    jpeg_set_quality(&ci, s.quality, TRUE);
    if (s.components == 3) {
        ci.comp_info[0].h_samp_factor = s.h0, ci.comp_info[0].v_samp_factor = s.v0;
        for (int c = 1; c < 3; ++c) ci.comp_info[c].h_samp_factor = s.chromaH, ci.comp_info[c].v_samp_factor = s.chromaV;
    }
    if (s.sharedTables)
        for (int c = 0; c < ci.num_components; ++c)
            ci.comp_info[c].quant_tbl_no = 0, ci.comp_info[c].dc_tbl_no = 0, ci.comp_info[c].ac_tbl_no = 0;
    ci.restart_interval = unsigned(s.restart);
    ci.optimize_coding = s.optimise ? TRUE : FALSE;
    // The compressor keeps only a pointer to this script, so it must stay valid until
    // jpeg_finish_compress.
    static jpeg_scan_info scans[3];
    if (s.progressive) jpeg_simple_progression(&ci);
    // Needs three components, and replaces the progressive script if both flags are set.
    if (s.threeScans) {
        for (int c = 0; c < 3; ++c) {
            scans[c].comps_in_scan = 1;
            scans[c].component_index[0] = c;
            scans[c].Ss = 0, scans[c].Se = 63, scans[c].Ah = 0, scans[c].Al = 0;
        }
        ci.scan_info = scans;
        ci.num_scans = 3;
    }
    jpeg_start_compress(&ci, TRUE);
    std::vector<uint8_t> row(size_t(s.w) * s.components);
    while (ci.next_scanline < ci.image_height) {
        const uint32_t y = ci.next_scanline;
        for (uint32_t x = 0; x < s.w; ++x) {
            uint8_t* p = &row[size_t(x) * s.components];
            // Luma wraps at 256, chroma stays within 96..159 and 88..167: x = 10, y = 20 gives 76,
            // 121, 138.
            p[0] = uint8_t((x * 3 + y * 2 + ((x * y) >> 5)) & 0xFF);
            if (s.components == 3) {
                p[1] = uint8_t(128 + ((x / 2 + y) % 64) - 32);
                p[2] = uint8_t(128 + ((x + 2 * y) % 80) - 40);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&ci, &r, 1);
    }
    jpeg_finish_compress(&ci);
    // mem and size are final only after jpeg_finish_compress; destroying the compressor does not
    // release the buffer, so it is freed here.
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&ci);
    free(mem);
    return s.threeScans ? tables_first(out) : out;
}

std::vector<Segment> header_segments(const std::vector<uint8_t>& f) {
    std::vector<Segment> v;
    size_t i = 0;
    while (i + 2 <= f.size() && f[i] == 0xFF) {
        const int m = f[i + 1];
        if (m == 0xFF || m == 0xD8) {  // a fill byte, SOI
            i += m == 0xFF ? 1 : 2;
            continue;
        }
        if (i + 4 > f.size()) break;
        const size_t len = (size_t(f[i + 2]) << 8) | f[i + 3];
        // Recorded before the length is checked, so the last entry may reach past the end of the
        // file and callers must clamp it.
        v.push_back({i, m, len});
        if (m == 0xDA || len < 2) break;
        i += 2 + len;
    }
    return v;
}

std::vector<uint8_t> swap_table_ids(const std::vector<uint8_t>& f) {
    std::vector<uint8_t> g = f;
    auto flip = [](uint8_t& b, uint8_t mask) {
        // ids 0 and 1 exchanged in the nibbles of `mask`
        for (uint8_t shift : {0, 4})
            if ((mask >> shift) & 0xF) {
                // With mask 0x0F, 0x10 becomes 0x11 and the high nibble (table class or precision)
                // survives; with 0xFF, 0x11 becomes 0x00. Ids above 1 stay.
                const uint8_t id = (b >> shift) & 0xF;
                if (id <= 1) b = uint8_t((b & ~(0xF << shift)) | ((id ^ 1) << shift));
            }
    };
    size_t i = 2;
    while (i + 4 <= g.size()) {
        if (g[i] != 0xFF) {  // scan data up to the next marker that is not a restart or stuffing
            ++i;
            continue;
        }
        const int code = g[i + 1];
        if (code == 0x00 || code == 0xFF || (code >= 0xD0 && code <= 0xD7)) {
            // A fill byte advances by one because the next 0xFF may start the real marker.
            i += code == 0xFF ? 1 : 2;
            continue;
        }
        if (code == 0xD9) break;
        const size_t len = (size_t(g[i + 2]) << 8) | g[i + 3];
        uint8_t* p = &g[i + 4];
        const size_t n = len - 2;
        if (code == 0xDB)
            for (size_t t = 0; t + 65 <= n; t += 65) flip(p[t], 0x0F);
        if (code == 0xC0)
            for (size_t c = 0; c < p[5]; ++c) flip(p[8 + 3 * c], 0x0F);
        if (code == 0xC4)
            for (size_t t = 0; t + 17 <= n;) {
                size_t k = 0;
                // The 16 counts give the number of symbols, so a table with 12 symbols takes 29
                // bytes.
                for (int l = 0; l < 16; ++l) k += p[t + 1 + size_t(l)];
                flip(p[t], 0x0F);
                t += 17 + k;
            }
        // Each selector byte holds the DC id in its high nibble and the AC id in its low one, so
        // both are flipped.
        if (code == 0xDA)
            for (size_t c = 0; c < p[0]; ++c) flip(p[2 + 2 * c], 0xFF);
        i += 2 + len;
    }
    return g;
}

// Compares raw byte pairs without skipping payloads, so a matching pair inside an earlier segment
// counts too.
long find_marker(const std::vector<uint8_t>& f, int code) {
    for (size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == code) return long(i);
    return -1;
}

}  // namespace jpegdec_test
