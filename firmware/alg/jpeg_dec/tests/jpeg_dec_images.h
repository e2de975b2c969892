// Test images for the JPEG decoder, made at test time with libjpeg-turbo:
// chosen sampling, restart interval, optimised tables, progressive, grey or
// three-scan files, from a deterministic picture.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jpegdec_test {

struct ImageShape {
    uint32_t w = 64, h = 64;
    int h0 = 2, v0 = 2;        // luma sampling (chroma 1 x 1)
    int components = 3;        // 1: grey
    int restart = 0;           // restart interval in MCUs
    bool optimise = false;     // optimised Huffman tables
    bool progressive = false;  // SOF2
    bool threeScans = false;   // one scan per component, every table before the first
    int quality = 90;
    int chromaH = 1, chromaV = 1;  // chroma sampling factors
    bool sharedTables = false;     // chroma coded with the luma tables (only tables 0 written)
};
std::vector<uint8_t> make_jpeg(const ImageShape& s);

// The same image with table ids 0 and 1 exchanged everywhere: in DQT and DHT
// and in the selectors of SOF and of every SOS (an equivalent file).
std::vector<uint8_t> swap_table_ids(const std::vector<uint8_t>& f);

// The file's segments up to and including its first SOS (fill bytes and SOI
// skipped; the walk stops at a length below 2), each as {offset of its 0xFF,
// marker code, length field}.
struct Segment {
    size_t at;
    int code;
    size_t len;
};
std::vector<Segment> header_segments(const std::vector<uint8_t>& f);

// Byte offset of the first marker `code` (0xFF code) in the file, or -1.
long find_marker(const std::vector<uint8_t>& f, int code);

}  // namespace jpegdec_test
