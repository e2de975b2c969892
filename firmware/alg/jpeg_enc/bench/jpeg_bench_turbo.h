// libjpeg-turbo coding raw 4:2:0 planes as the firmware's encoder takes
// them: the quality, the restart interval, and optionally an APP1 segment
// in place of the JFIF header. The last row of MCUs repeats the picture's
// last lines, so planes need not be padded to whole MCU rows.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace jpeg_bench {

struct Raw420 {
    uint32_t w = 0, h = 0;    // the picture; the luma has w bytes a line
    uint32_t cw = 0, ch = 0;  // each chroma plane's bytes a line and lines
    const uint8_t* y = nullptr;
    const uint8_t* cb = nullptr;
    const uint8_t* cr = nullptr;
};

// Returns the size of the file coded.
inline size_t turbo_encode_420(const Raw420& p, int quality, uint32_t restart,
                               const std::vector<uint8_t>* app1 = nullptr) {
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&ci, &out, &size);
    ci.image_width = p.w;
    ci.image_height = p.h;
    ci.input_components = 3;
    ci.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, quality, TRUE);
    ci.raw_data_in = TRUE;
    ci.restart_interval = restart;
    if (app1) ci.write_JFIF_header = FALSE;
    ci.comp_info[0].h_samp_factor = ci.comp_info[0].v_samp_factor = 2;
    ci.comp_info[1].h_samp_factor = ci.comp_info[1].v_samp_factor = 1;
    ci.comp_info[2].h_samp_factor = ci.comp_info[2].v_samp_factor = 1;
    jpeg_start_compress(&ci, TRUE);
    if (app1) jpeg_write_marker(&ci, JPEG_APP0 + 1, app1->data(), unsigned(app1->size()));
    JSAMPROW y[16], cb[8], cr[8];
    JSAMPARRAY planes[3] = {y, cb, cr};
    for (uint32_t row = 0; row < p.h; row += 16) {
        for (uint32_t i = 0; i < 16; ++i) y[i] = const_cast<JSAMPROW>(&p.y[size_t(std::min(row + i, p.h - 1)) * p.w]);
        for (uint32_t i = 0; i < 8; ++i) {
            const size_t line = size_t(std::min(row / 2 + i, p.ch - 1)) * p.cw;
            cb[i] = const_cast<JSAMPROW>(&p.cb[line]);
            cr[i] = const_cast<JSAMPROW>(&p.cr[line]);
        }
        jpeg_write_raw_data(&ci, planes, 16);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    std::free(out);
    return size;
}

}  // namespace jpeg_bench
