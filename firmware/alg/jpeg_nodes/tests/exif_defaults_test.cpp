// The EXIF defaults of a capture read back through the header writer and
// exiftool: each case sets the capture's settings (and tags the
// application set), the main defaults complete the record, and exiftool
// reads the tags from the header the writer made of it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "fw_test.h"
#include "jpege_node.h"
#include "node_rig.h"

namespace {

using namespace rig;

// The table rows fill this by position, so the order of the fields matters. frameExposure and
// kelvin come last so that rows can omit them and keep 0.
struct Case {
    std::string name;
    uint32_t exposure = 33333, colour = 5000, zoom = 65535;
    uint8_t flashMode = 1, scene = 0, metering = 0;
    uint32_t flashDecision = 0;
    int16_t gain = 0;
    bool app = false;  // the application set ExposureTime 1/50, Make, Model and DateTime
    std::map<std::string, std::string> want;  // exiftool -n names; "" = absent
    uint32_t frameExposure = 0;  // the frame's exposure in its 3A record (us; 0: not known)
    uint32_t kelvin = 0;         // the white balance's estimate of the scene's light (0: none)
};

// Builds the table. A row checks only the tags it lists, so most rows change one setting from the
// defaults and name the one tag it drives.
std::vector<Case> cases() {
    std::vector<Case> v;
    auto add = [&](Case c) { v.push_back(std::move(c)); };
    // ExposureTime keeps the 33333 us, but ShutterSpeedValue is an APEX exponent that exiftool
    // turns back into seconds: 2 to the power -5 is 0.03125.
    add({"defaults", 33333, 5000, 65535, 1, 0, 0, 0, 0, false,
         {{"ExposureTime", "0.033333"}, {"ShutterSpeedValue", "0.03125"}, {"FNumber", "2.8"}, {"FocalLength", "4.6"},
          {"DigitalZoomRatio", "1"}, {"XResolution", "72"}, {"YResolution", "72"}, {"ExposureCompensation", "0"},
          {"ExposureIndex", ""}, {"ISO", "100"}, {"Flash", "16"}, {"LightSource", "1"}, {"MeteringMode", "1"},
          {"SceneCaptureType", "0"}, {"ExifImageWidth", "640"}, {"ExifImageHeight", "480"}, {"ColorSpace", "1"},
          {"ExifVersion", "0220"}}});
    // The expected times are whole powers of two: 30 s reads back as 32. The two exposures below
    // 500 us are expected as 1, the same as a full second.
    for (auto e : {std::pair<uint32_t, const char*>{125, "1"}, {30000000, "32"}, {1000000, "1"}, {499, "1"}})
        add({"exposure_" + std::to_string(e.first), e.first, 5000, 65535, 1, 0, 0, 0, 0, false,
             {{"ShutterSpeedValue", e.second}}});
    // Bit 0 of the EXIF value means that the flash fired. Mode 0 follows the decision (25 with 1,
    // 24 with 0), while mode 1 stays at 16 despite a decision of 1 and mode 2 gives 9 despite 0.
    for (auto f : {std::tuple<uint8_t, uint32_t, const char*>{0, 1, "25"}, {1, 1, "16"}, {2, 0, "9"}, {4, 0, "64"},
                   {0, 0, "24"}})
        add({"flash_" + std::to_string(std::get<0>(f)) + "_" + std::to_string(std::get<1>(f)), 33333, 5000, 65535,
             std::get<0>(f), 0, 0, std::get<1>(f), 0, false, {{"Flash", std::get<2>(f)}}});
    // 3200 and 3201, like 6500 and 6501, lie on the two sides of a boundary; the lower value still
    // belongs to the lower class.
    for (auto t : {std::pair<uint32_t, const char*>{3200, "3"}, {3201, "2"}, {5500, "1"}, {6500, "9"}, {6501, "10"}})
        add({"colour_" + std::to_string(t.first), 33333, t.first, 65535, 1, 0, 0, 0, 0, false,
             {{"LightSource", t.second}}});
    // The white balance's estimate of the light, where there is one, over
    // the configuration's colour temperature (the manual setting).
    for (auto t : {std::tuple<uint32_t, uint32_t, const char*>{3200, 7000, "3"}, {5200, 3200, "1"}, {3201, 6501, "2"}}) {
        // Each configured temperature would give another light source than the estimate: 7000
        // would read 10 where 3200 must give 3. An ignored estimate therefore fails the row.
        Case c{"estimate_" + std::to_string(std::get<0>(t)), 33333, std::get<1>(t), 65535, 1, 0, 0, 0, 0, false,
               {{"LightSource", std::get<2>(t)}}};
        c.kelvin = std::get<0>(t);
        add(c);
    }
    // Several scene modes share one EXIF type: 2 is portrait, 1 landscape, 3 night and 0 standard.
    for (auto s : {std::pair<uint8_t, const char*>{1, "2"}, {2, "2"}, {8, "2"}, {3, "1"}, {19, "1"}, {9, "3"},
                   {11, "3"}, {4, "0"}})
        add({"scene_" + std::to_string(s.first), 33333, 5000, 65535, 1, s.first, 0, 0, 0, false,
             {{"SceneCaptureType", s.second}}});
    for (auto m : {std::pair<uint8_t, const char*>{0, "1"}, {1, "2"}, {2, "255"}, {3, "0"}})
        add({"metering_" + std::to_string(m.first), 33333, 5000, 65535, 1, 0, m.first, 0, 0, false,
             {{"MeteringMode", m.second}}});
    // Ten steps of gain double the ISO value. 25 gives 100 times 2 to the power 2.5, cut to 565,
    // and 240 would pass 16 bits, so it stops at 65535.
    for (auto g : {std::pair<int16_t, const char*>{0, "100"}, {10, "200"}, {25, "565"}, {-10, "50"}, {240, "65535"}})
        add({"gain_" + std::to_string(g.first), 33333, 5000, 65535, 1, 0, 0, 0, g.first, false, {{"ISO", g.second}}});
    // The exposure the frame was taken with, from its 3A record, over the
    // configuration's (0: automatic exposure), and ShutterSpeedValue with it.
    {
        // The configured exposure is 0, so both tags can only come from the frame's 16655 us.
        Case c{"frame_exposure", 0, 5000, 65535, 1, 0, 0, 0, 0, false,
               {{"ExposureTime", "0.016655"}, {"ShutterSpeedValue", "0.0078125"}}};
        c.frameExposure = 16655;
        add(c);
        // The reverse case: the frame's exposure stays 0 (not known) and the configured 40000 us
        // is used.
        Case m{"manual_exposure_without_frame_exposure", 40000, 5000, 65535, 1, 0, 0, 0, 0, false,
               {{"ExposureTime", "0.04"}, {"ShutterSpeedValue", "0.03125"}}};
        add(m);
    }
    // The zoom setting counts 65535 as 1x, so 131070 is exactly 2x.
    add({"zoom_2x", 33333, 5000, 131070, 1, 0, 0, 0, 0, false, {{"DigitalZoomRatio", "2"}}});
    // The application's 1/50 s must survive the defaults, while ShutterSpeedValue, which it did
    // not set, still follows the configured 33333 us. exiftool calls the DateTime tag ModifyDate.
    add({"application_tags", 33333, 5000, 65535, 1, 0, 0, 0, 0, true,
         {{"ExposureTime", "0.02"}, {"ShutterSpeedValue", "0.03125"}, {"Make", "Corvan"}, {"Model", "Still One"},
          {"ModifyDate", "2026:12:17 10:11:12"}}});
    return v;
}

// The numbers the table was written from, beside exiftool's reading.
TEST(JpegExifDefaults, Conversions) {
    // Q8 puts 1.0 at 256. A gain of 9 gives 256 times 2 to the power 0.9, about 477.7, cut to 477.
    EXPECT_EQ(JpegGainToLinearQ8(0), 256u);
    EXPECT_EQ(JpegGainToLinearQ8(25), 1448u);
    EXPECT_EQ(JpegGainToLinearQ8(-10), 128u);
    EXPECT_EQ(JpegGainToLinearQ8(9), 477u);
    // 2 to the power 24 in Q8 is 2 to the power 32, one more than 32 bits hold, so the result
    // saturates.
    EXPECT_EQ(JpegGainToLinearQ8(240), 0xFFFFFFFFu);
    EXPECT_EQ(JpegGainToIso(100, 240), 0xFFFF);
}

// Works in two stages: the board run writes one header per case into files, then exiftool is run
// on each of them after the board has finished.
TEST(JpegExifDefaults, ReadBackThroughTheWriterAndExiftool) {
    const std::vector<Case> all = cases();
    std::vector<std::vector<uint8_t>> files(all.size());
    std::vector<std::vector<uint8_t>> thumbFiles(1);
    fwtest::Board b(jpege_node::board_options());
    b.translate();
    static const char make[] = "Corvan", model[] = "Still One", when[] = "2026:12:17 10:11:12";
    ASSERT_TRUE(b.run([&] {
        jpege_node::fresh_image();
        uint8_t tables[128];
        JPEG_ScaleQuantTables(90, tables);
        for (size_t i = 0; i < all.size(); ++i) {
            const Case& c = all[i];
            // A new rig for each case, so no setting carries over from the one before; the case's
            // values then go on top of the applied Settings.
            Rig r;
            r.apply(Settings{});
            r.w(JPEG_CFG_EXPOSURE_US, c.exposure);
            r.w(SYS_CONFIG_3A_COLOUR_TEMPERATURE, c.colour);
            r.w(SYS_CONFIG_DIGITAL_ZOOM, c.zoom);
            r.b(SYS_CONFIG_FLASH_MODE, c.flashMode);
            r.w(JPEG_CFG_FLASH_DECISION, c.flashDecision);
            r.b(JPEG_CFG_SCENE_MODE, c.scene);
            r.b(SYS_CONFIG_3A_METERING, c.metering);
            JPEG_EXIF_PARAMS* rec = r.exif();
            // The order counts: the reset comes first so that it cannot clear the application's
            // tags, and the defaults come last so that they find those tags marked present.
            JpegExifResetTags(rec, 0);
            if (c.app) {
                rec->ExposureTime[0] = 1, rec->ExposureTime[1] = 50, rec->ExposureTimePresent = 1;
                // sizeof counts the terminating zero, which EXIF includes in the length of its
                // ASCII tags. The record holds pointers, so the strings must outlive the header
                // writer's call.
                rec->Make = reinterpret_cast<const uint8_t*>(make), rec->MakeCount = sizeof make, rec->MakePresent = 1;
                rec->Model = reinterpret_cast<const uint8_t*>(model), rec->ModelCount = sizeof model;
                rec->ModelPresent = 1;
                rec->DateTime = reinterpret_cast<const uint8_t*>(when), rec->DateTimeCount = sizeof when;
                rec->DateTimePresent = 1;
            }
            FRAME_3A_RESULT res{};
            res.nGain = c.gain;
            res.nExposureUs = c.frameExposure;
            // A case without an estimate goes through the plain entry point, so the table covers
            // both functions.
            if (c.kelvin) JpegExifSetMainDefaultsLit(rec, r.root(), &res, c.kelvin);
            else JpegExifSetMainDefaults(rec, r.root(), &res);
            MSP_JPEGE_OPEN_PARAMS op{};
            op.ulWidth = 640, op.ulHeight = 480, op.ulStride = 640, op.ucInputFormat = 1, op.ucHeaderType = 2;
            op.bRestartEnable = 1, op.ulRestartInterval = 40;  // as the nodes write it
            const uint32_t T = JpegHeaderSize(2, 0, 0, 0, 0);
            JPEG_EXIF_APP1_PARAMS x{rec, nullptr, 0, 0, T};
            std::vector<uint8_t>& f = files[i];
            f.assign(T + 2, 0);
            // A refused header leaves the file empty, which the check after the board run reports
            // under the case's name.
            if (VK_WriteJpegHeader(f.data(), &op, &x, nullptr, tables, nullptr) != 0) f.clear();
            else f[T] = 0xFF, f[T + 1] = 0xD9;
            if (i == 0) {
                // the thumbnail's IFD1 from its defaults
                JPEG_EXIF_PARAMS t{};
                JpegExifSetThumbDefaults(&t, r.root());
                static std::vector<uint8_t> thumb;
                thumb.assign(T + 2, 0);
                JPEG_JFIF_PARAMS j{};
                j.writeBackSize = T;
                // op is borrowed for the 160 x 120 JFIF thumbnail and must be set back to the main
                // picture before the EXIF header is written.
                op.ulWidth = 160, op.ulHeight = 120, op.ulStride = 160, op.ucHeaderType = 1;
                VK_WriteJpegHeader(thumb.data(), &op, &j, nullptr, tables, nullptr);
                thumb[T] = 0xFF, thumb[T + 1] = 0xD9;
                t.pThumbnailData = thumb.data();
                t.nThumbnailSize = uint32_t(thumb.size());
                // The header size depends on the thumbnail's length, so the thumbnail has to be
                // complete before this call.
                const uint32_t T2 = JpegHeaderSize(2, 1, t.nThumbnailSize, 0, 0);
                JPEG_EXIF_APP1_PARAMS y{rec, &t, 1, 0, T2};
                op.ulWidth = 640, op.ulHeight = 480, op.ulStride = 640, op.ucHeaderType = 2;
                thumbFiles[0].assign(T2 + 2, 0);
                VK_WriteJpegHeader(thumbFiles[0].data(), &op, &y, nullptr, tables, nullptr);
                thumbFiles[0][T2] = 0xFF, thumbFiles[0][T2 + 1] = 0xD9;
            }
        }
    }, sim::kProcAppM3, 5)) << b.console();
    for (size_t i = 0; i < all.size(); ++i) {
        const Case& c = all[i];
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(files[i].empty());
        const std::string f = write_tmp(files[i], "exif_" + c.name);
        std::string args;
        for (auto& w : c.want) args += " -" + w.first;
        std::map<std::string, std::string> got;
        // -n prints plain numbers and the doubled -s prints "Name: value" lines, which the loop
        // below splits at the first colon and space.
        std::istringstream in(run("exiftool -n -s -s" + args + " " + f + " 2>&1"));
        for (std::string line; std::getline(in, line);) {
            const size_t colon = line.find(": ");
            if (colon != std::string::npos) got[line.substr(0, colon)] = line.substr(colon + 2);
        }
        // A tag that exiftool did not print compares as an empty string, which is how a row asks
        // for absence, as with ExposureIndex.
        for (auto& w : c.want) EXPECT_EQ(got.count(w.first) ? got[w.first] : "", w.second) << w.first;
        if (c.name == "defaults" || c.app) {
            EXPECT_EQ(run("exiftool -validate -warning -a -s -s " + f + " 2>&1"), "Validate: OK\n");
        }
    }
    // IFD1 from the thumbnail defaults, and the thumbnail it carries
    const std::string f = write_tmp(thumbFiles[0], "exif_ifd1");
    // Compression 6 stands for JPEG and ResolutionUnit 2 for inches.
    EXPECT_EQ(run("exiftool -n -s -s -s -IFD1:ImageWidth -IFD1:ImageHeight -IFD1:Compression -IFD1:XResolution "
                  "-IFD1:YResolution -IFD1:ResolutionUnit " + f),
              "160\n120\n6\n72\n72\n2\n");
    EXPECT_EQ(run("exiftool -validate -warning -a -s -s " + f + " 2>&1 | grep -c 'Missing required'"), "0\n")
        << run("exiftool -validate -warning -a -s -s " + f + " 2>&1");
    // Extracts the embedded file to check that its own header gives 160 x 120, independently of
    // the IFD1 tags read above.
    run("exiftool -b -ThumbnailImage " + f + " > " + f + ".thumb.jpg");
    EXPECT_EQ(run("exiftool -n -s -s -s -ImageWidth -ImageHeight " + f + ".thumb.jpg"), "160\n120\n");
}

}  // namespace
