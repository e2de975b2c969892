// The judges of the picture components' output: libjpeg-turbo's raw decode
// of a JPEG file (its component planes at the MCU-padded size), ffmpeg run
// as a program on files, and PSNR.
#pragma once
#include <unistd.h>

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace imgjudge {

inline std::vector<uint8_t> bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
inline bool write(const std::string& path, const std::vector<uint8_t>& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return true;
}

// ffmpeg (the build machine's, outside the emulator's library path).
inline bool ffmpeg(const std::string& args) {
    return std::system(("env -u LD_LIBRARY_PATH ffmpeg -v error -y " + args).c_str()) == 0;
}

// Component planes of a raw decode: each plane at its padded size.
struct Raw {
    uint32_t w = 0, h = 0;            // padded luma size
    uint32_t cw = 0, ch = 0;          // padded chroma size
    uint32_t iw = 0, ih = 0;          // the image's own size
    std::vector<uint8_t> y, cb, cr;
};

struct Jerr {
    jpeg_error_mgr pub;
    jmp_buf jb;
};

// libjpeg-turbo's raw decode (no upsampling, no colour conversion); empty
// planes when it refuses the file.
inline Raw raw_decode(const std::vector<uint8_t>& f) {
    Raw r;
    jpeg_decompress_struct ci;
    Jerr err;
    ci.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<Jerr*>(c->err)->jb, 1); };
    if (setjmp(err.jb)) {
        jpeg_destroy_decompress(&ci);
        return Raw{};
    }
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, const_cast<unsigned char*>(f.data()), static_cast<unsigned long>(f.size()));
    jpeg_read_header(&ci, TRUE);
    ci.raw_data_out = TRUE;
    jpeg_start_decompress(&ci);
    const int hmax = ci.max_h_samp_factor, vmax = ci.max_v_samp_factor;
    r.iw = ci.image_width;
    r.ih = ci.image_height;
    r.w = ci.comp_info[0].width_in_blocks * 8;
    r.h = ci.comp_info[0].height_in_blocks * 8;
    r.cw = ci.comp_info[1].width_in_blocks * 8;
    r.ch = ci.comp_info[1].height_in_blocks * 8;
    // rows of whole iMCUs
    const uint32_t mcuRows = (ci.image_height + 8 * vmax - 1) / (8 * vmax);
    r.h = mcuRows * 8 * ci.comp_info[0].v_samp_factor;
    r.ch = mcuRows * 8 * ci.comp_info[1].v_samp_factor;
    const uint32_t mcuCols = (ci.image_width + 8 * hmax - 1) / (8 * hmax);
    r.w = mcuCols * 8 * ci.comp_info[0].h_samp_factor;
    r.cw = mcuCols * 8 * ci.comp_info[1].h_samp_factor;
    r.y.assign(size_t(r.w) * r.h, 0);
    r.cb.assign(size_t(r.cw) * r.ch, 0);
    r.cr.assign(size_t(r.cw) * r.ch, 0);
    std::vector<uint8_t*> planes[3];
    std::vector<uint8_t> scratch[3];
    for (int c = 0; c < 3; ++c) {
        const uint32_t pw = c ? r.cw : r.w;
        const uint32_t rows = 8 * ci.comp_info[c].v_samp_factor;
        scratch[c].assign(size_t(pw + 64) * rows, 0);
        for (uint32_t k = 0; k < rows; ++k) planes[c].push_back(&scratch[c][size_t(k) * (pw + 64)]);
    }
    for (uint32_t row = 0; row < mcuRows; ++row) {
        JSAMPARRAY arr[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        jpeg_read_raw_data(&ci, arr, 8 * vmax);
        for (int c = 0; c < 3; ++c) {
            const uint32_t pw = c ? r.cw : r.w, rows = 8 * ci.comp_info[c].v_samp_factor;
            std::vector<uint8_t>& dst = c == 0 ? r.y : c == 1 ? r.cb : r.cr;
            for (uint32_t k = 0; k < rows; ++k)
                std::copy(planes[c][k], planes[c][k] + pw, dst.begin() + long((size_t(row) * rows + k) * pw));
        }
    }
    jpeg_abort_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    return r;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Largest and mean absolute difference of two sample sequences.
struct Diff {
    int max = 0;
    double mean = 0;
};
inline Diff diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Diff d;
    if (a.size() != b.size() || a.empty()) return Diff{999, 999};
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int e = std::abs(int(a[i]) - int(b[i]));
        d.max = e > d.max ? e : d.max;
        sum += e;
    }
    d.mean = sum / double(a.size());
    return d;
}

}  // namespace imgjudge
