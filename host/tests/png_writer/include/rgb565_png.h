// Writes a little-endian RGB565 picture as a PNG file for a person to look
// at: 8-bit RGB (each field widened by repeating its top bits), rows with
// no filter, in a zlib stream of stored blocks, so that the same picture
// always gives the same bytes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pngfile {

inline uint32_t png_crc(const uint8_t* p, size_t n, uint32_t crc = 0) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

inline void png_be32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

// Appends a chunk: length, type, data, CRC of type and data.
inline void png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    png_be32(out, uint32_t(data.size()));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    png_be32(out, png_crc(out.data() + at, out.size() - at));
}

// The PNG file of a w x h picture (rows w * 2 bytes apart).
inline std::vector<uint8_t> Rgb565ToPng(const uint8_t* rgb565, uint32_t w, uint32_t h) {
    std::vector<uint8_t> raw;
    raw.reserve(size_t(h) * (size_t(w) * 3 + 1));
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);   // no filter
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = rgb565 + (size_t(y) * w + x) * 2;
            const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
            const uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            raw.push_back(uint8_t(r << 3 | r >> 2));
            raw.push_back(uint8_t(g << 2 | g >> 4));
            raw.push_back(uint8_t(b << 3 | b >> 2));
        }
    }
    // zlib: header, stored blocks of at most 65535 bytes, Adler-32. Each
    // buffer is sized once: a full-size capture's picture is tens of
    // megabytes, and growing by doubling held twice that at the end.
    std::vector<uint8_t> z;
    z.reserve(2 + raw.size() + (raw.size() / 65535 + 1) * 5 + 4);
    z.push_back(0x78), z.push_back(0x01);
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(uint8_t(n)), z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n)), z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    png_be32(z, b << 16 | a);
    std::vector<uint8_t>().swap(raw);

    std::vector<uint8_t> out;
    out.reserve(8 + 25 + 12 + z.size() + 12);
    out.insert(out.end(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    std::vector<uint8_t> ihdr;
    png_be32(ihdr, w);
    png_be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});   // 8 bits, RGB, deflate, no filter choice, no interlace
    png_chunk(out, "IHDR", ihdr);
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", {});
    return out;
}

// Writes the file through a temporary name (with `tag`, which keeps
// writers of the same file apart), so that a reader never sees a part of
// it. False when it cannot be written.
inline bool WriteRgb565Png(const std::string& path, const uint8_t* rgb565, uint32_t w, uint32_t h,
                           const std::string& tag = "") {
    const std::vector<uint8_t> png = Rgb565ToPng(rgb565, w, h);
    const std::string tmp = path + "." + tag + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace pngfile
