// The main job's PNG files: ffmpeg reads back every pixel of a picture as
// the RGB565 fields widened to 8 bits, also where the pixel data needs more
// than one stored block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "rgb565_png.h"
#include "tool_run.h"

namespace {

TEST(Rgb565Png, FfmpegReadsBackEveryPixel) {
    struct Case {
        uint32_t w, h;
    };
    // One pixel; odd sizes; 72120 bytes of rows (two stored blocks).
    for (const Case c : {Case{1, 1}, Case{7, 3}, Case{200, 120}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<uint8_t> pic(size_t(c.w) * c.h * 2);
        std::vector<uint8_t> want;
        uint32_t x = 0x1234567;
        for (size_t i = 0; i < pic.size() / 2; ++i) {
            x = x * 1103515245u + 12345u;
            const uint16_t v = i == 0 ? 0xFFFF : i == 1 ? 0x0000 : uint16_t(x >> 9);
            pic[2 * i] = uint8_t(v), pic[2 * i + 1] = uint8_t(v >> 8);
            const uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            want.insert(want.end(), {uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4), uint8_t(b << 3 | b >> 2)});
        }
        const std::string path = testing::TempDir() + "rgb565_png_" + std::to_string(getpid()) + ".png";
        ASSERT_TRUE(pngfile::WriteRgb565Png(path, pic.data(), c.w, c.h));
        int st = -1;
        // Chunk checksums are checked too.
        const std::string got = rig::run(
            "ffmpeg -v error -nostdin -err_detect crccheck+explode -i " + path + " -f rawvideo -pix_fmt rgb24 -", &st);
        std::remove(path.c_str());
        EXPECT_EQ(st, 0);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), reinterpret_cast<const uint8_t*>(got.data())));
    }
}

}  // namespace
