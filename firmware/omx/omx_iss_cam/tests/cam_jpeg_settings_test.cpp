// The image-capture settings of the JPEG nodes as a host makes them: port 5
// and the thumbnail set through SetParameter, rotation and exposure through
// SetConfig, then the JPEG nodes' own EXIF defaults (and header choice) run
// on the camera's published configuration, as the main and thumbnail nodes
// do just before they encode. The expected tags follow from what the host
// set, not from the derived fields.
#include <gtest/gtest.h>

#include "camera_drv.h"
#include "cam_manager_fixture.h"
#include "fake_platform.h"
#include "jpeg_nodes.h"

using namespace camtest;

// The positions the camera writes are the ones the nodes read.
static_assert(SYS_CONFIG_JPEG_EXIF_ON == JPEG_CFG_EXIF_ON && SYS_CONFIG_JPEG_RESTART_ON == JPEG_CFG_RESTART_ON &&
                  SYS_CONFIG_JPEG_VIEW_MODE == JPEG_CFG_VIEW_MODE &&
                  SYS_CONFIG_JPEG_VIEW_LAYOUT == JPEG_CFG_VIEW_LAYOUT &&
                  SYS_CONFIG_JPEG_RESTART_INTERVAL == JPEG_CFG_RESTART_INTERVAL &&
                  SYS_CONFIG_JPEG_EXIF_WIDTH == JPEG_CFG_EXIF_WIDTH &&
                  SYS_CONFIG_JPEG_EXIF_LENGTH == JPEG_CFG_EXIF_LENGTH &&
                  SYS_CONFIG_JPEG_THUMB_EXIF_WIDTH == JPEG_CFG_THUMB_EXIF_WIDTH &&
                  SYS_CONFIG_JPEG_THUMB_EXIF_LENGTH == JPEG_CFG_THUMB_EXIF_LENGTH &&
                  SYS_CONFIG_JPEG_EXPOSURE_US == JPEG_CFG_EXPOSURE_US,
              "SYS_CONFIG's JPEG settings where the JPEG nodes read them");

namespace {

const SENSOR_DESCRIPTION kDesc = [] {
    SENSOR_DESCRIPTION d{};
    d.width = 4032;
    d.height = 3024;
    d.videoModes[0] = {15 * 256, 15 * 256, 5 * 256, 0, 1280, 720};
    return d;
}();
const SENSOR_STATIC_INFO kModule = [] {
    SENSOR_STATIC_INFO m{};
    m.description = &kDesc;
    return m;
}();

// What the nodes make of one published configuration.
struct Seen {
    uint32_t exif = 0;  // the main node's header choice: 1 EXIF
    uint32_t width = 0, length = 0, pixelX = 0, pixelY = 0;
    uint32_t exposure[2] = {0, 0};
    int32_t shutter = 0;
    uint32_t thumbWidth = 0, thumbLength = 0;
    bool operator==(const Seen& o) const {
        return exif == o.exif && width == o.width && length == o.length && pixelX == o.pixelX && pixelY == o.pixelY &&
               exposure[0] == o.exposure[0] && exposure[1] == o.exposure[1] && shutter == o.shutter &&
               thumbWidth == o.thumbWidth && thumbLength == o.thumbLength;
    }
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{exif " << s.exif << ", " << s.width << " x " << s.length << " (pixels " << s.pixelX << " x "
              << s.pixelY << "), exposure " << s.exposure[0] << "/" << s.exposure[1] << ", shutter " << s.shutter
              << ", thumbnail " << s.thumbWidth << " x " << s.thumbLength << "}";
}

Seen seen_by_the_nodes(Camera& cam) {
    std::vector<uint8_t> root = cam.published_copy();
    static JPEG_EXIF_PARAMS main, thumb;  // 2688 bytes each: off the board task's stack
    JpegExifResetTags(&main, 0);
    const FRAME_3A_RESULT result{};
    JpegExifSetMainDefaults(&main, root.data(), &result);
    JpegExifSetThumbDefaults(&thumb, root.data());
    Seen s;
    s.exif = root[SYS_CONFIG_OFFSET + JPEG_CFG_EXIF_ON] != 0;
    s.width = main.ImageWidth;
    s.length = main.ImageLength;
    s.pixelX = main.PixelXDimension;
    s.pixelY = main.PixelYDimension;
    s.exposure[0] = main.ExposureTime[0];
    s.exposure[1] = main.ExposureTime[1];
    s.shutter = main.ShutterSpeedValue[0];
    s.thumbWidth = thumb.ImageWidth;
    s.thumbLength = thumb.ImageLength;
    return s;
}

}  // namespace

// Step by step: a 4032 x 3024 EXIF capture with a 160 x 120 coded thumbnail
// and a manual 20 ms exposure; then a quarter turn of port 5 (the files'
// sides exchange); then JPEG coding (a JFIF header); then an automatic
// exposure (no exposure time claimed: 0).
TEST(CamJpegSettings, TheNodesSeeWhatTheHostSet) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<Seen> got;
    std::vector<uint32_t> results;
    b.run([&] {
        cam.c.detect(0, &kModule, "primary");
        if (!cam.open()) return;
        auto port5 = [&](uint32_t coding) {
            std::vector<uint8_t> pd = structure(96, 5);
            cam.get_param(0x02000001, pd.data());
            wr(pd.data(), 48, 4032);
            wr(pd.data(), 52, 3024);
            wr(pd.data(), 56, 4032);
            wr(pd.data(), 68, coding);
            results.push_back(cam.set_param(0x02000001, pd.data()));
        };
        port5(OMX_IMAGE_CodingEXIF);
        std::vector<uint8_t> thumb = structure(36, 5);
        cam.get_param(0x7F000046, thumb.data());
        wr(thumb.data(), 12, 120);  // height
        wr(thumb.data(), 16, 160);  // width
        wr(thumb.data(), 20, OMX_IMAGE_CodingJPEG);
        results.push_back(cam.set_param(0x7F000046, thumb.data()));
        std::vector<uint8_t> ev = structure(44);
        cam.get_config(0x0700001D, ev.data());
        wr(ev.data(), 28, 20);  // shutter, ms
        wr(ev.data(), 32, 0);   // not automatic
        results.push_back(cam.set_config(0x0700001D, ev.data()));
        got.push_back(seen_by_the_nodes(cam));
        std::vector<uint8_t> rot = structure(16, 5);
        wr(rot.data(), 12, 90);
        results.push_back(cam.set_config(0x0700000B, rot.data()));
        got.push_back(seen_by_the_nodes(cam));
        port5(OMX_IMAGE_CodingJPEG);
        got.push_back(seen_by_the_nodes(cam));
        wr(ev.data(), 32, 1);
        results.push_back(cam.set_config(0x0700001D, ev.data()));
        got.push_back(seen_by_the_nodes(cam));
        cam.close();
    });
    ASSERT_EQ(got.size(), 4u) << b.console();
    EXPECT_EQ(results, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
    // 20000 us: ShutterSpeedValue 6 (at least 16666 us, below 33333).
    EXPECT_EQ(got[0], (Seen{1, 4032, 3024, 4032, 3024, {20000, 1000000}, 6, 160, 120}));
    EXPECT_EQ(got[1], (Seen{1, 3024, 4032, 3024, 4032, {20000, 1000000}, 6, 120, 160}));
    EXPECT_EQ(got[2], (Seen{0, 3024, 4032, 3024, 4032, {20000, 1000000}, 6, 120, 160}));
    EXPECT_EQ(got[3], (Seen{0, 3024, 4032, 3024, 4032, {0, 1000000}, 0, 120, 160}));
}
