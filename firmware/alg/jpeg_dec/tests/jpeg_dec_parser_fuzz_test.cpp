// A bounded run of the JPEG header parser's fuzz driver: seed files made at
// test time by libjpeg-turbo (in-process and cjpeg), by ffmpeg and by the
// firmware's own JPEG encoder, each accepted by the parser and judged by the
// driver; then mutations of them, every outcome judged by the driver's
// properties. JPEG_PARSER_FUZZ_CASES=N sets the number of mutated cases (a
// longer run), JPEG_PARSER_FUZZ_SEED the generator's seed; a failing case
// is written to the temporary folder for replay.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "fw_test.h"
#include "jpeg_dec.h"
#include "jpeg_dec_images.h"
#include "jpeg_dec_parser_fuzz.h"
#include "jpege_node.h"
#include "vkmm_osal_trace.h"

namespace {

using jpegdec_test::ImageShape;

std::string temp_dir() {
    static std::string d = [] {
        char t[] = "/tmp/jpeg_parser_fuzz_XXXXXX";
        return std::string(mkdtemp(t) ? t : "/tmp");
    }();
    return d;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A picture made by ffmpeg's test source, coded by a command line.
std::vector<uint8_t> tool_jpeg(const std::string& name, const std::string& coder) {
    const std::string ppm = temp_dir() + "/src.ppm", out = temp_dir() + "/" + name;
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=56x40 -frames:v 1 -f image2 -c:v ppm " + ppm;
    if (std::system(cmd.c_str()) != 0) return {};
    cmd = coder + " " + ppm + " " + out;
    if (std::system(cmd.c_str()) != 0) return {};
    return read_file(out);
}

struct Seed {
    std::string name;
    std::vector<uint8_t> file;
};

std::vector<Seed> seeds() {
    std::vector<Seed> s;
    ImageShape planar, shared, r422, odd;
    planar.w = 24, planar.h = 16, planar.h0 = 1, planar.v0 = 1, planar.threeScans = true;
    shared.sharedTables = true;
    r422.w = 48, r422.h = 40, r422.v0 = 1, r422.restart = 7, r422.optimise = true;
    odd.w = 33, odd.h = 17, odd.quality = 40;
    s.push_back({"library 4:2:0", jpegdec_test::make_jpeg(ImageShape{})});
    s.push_back({"library 4:2:2 restarts optimised", jpegdec_test::make_jpeg(r422)});
    s.push_back({"library planar 4:4:4", jpegdec_test::make_jpeg(planar)});
    s.push_back({"library shared tables", jpegdec_test::make_jpeg(shared)});
    s.push_back({"library 33x17", jpegdec_test::make_jpeg(odd)});
    auto cj = [](const std::string& opts) { return "sh -c 'cjpeg " + opts + " \"$0\" > \"$1\"'"; };
    s.push_back({"cjpeg 2x2 optimised restarts", tool_jpeg("c1.jpg", cj("-sample 2x2 -optimize -restart 1"))});
    s.push_back({"cjpeg 2x1", tool_jpeg("c2.jpg", cj("-sample 2x1 -quality 60"))});
    s.push_back({"cjpeg 1x1", tool_jpeg("c3.jpg", cj("-sample 1x1 -quality 95"))});
    auto ff = [](const std::string& fmt) { return "sh -c 'ffmpeg -v error -y -i \"$0\" -pix_fmt " + fmt + " -f image2 \"$1\"'"; };
    s.push_back({"ffmpeg yuvj420p", tool_jpeg("f1.jpg", ff("yuvj420p"))});
    // (ffmpeg codes 4:2:2 and 4:4:4 with vertical factors of 2, which the
    // decoder refuses: 4:2:0 at two qualities)
    s.push_back({"ffmpeg yuvj420p q2", tool_jpeg("f2.jpg", ff("yuvj420p -q:v 2"))});
    // the firmware's own encoder (header writer and coprocessor model)
    for (uint8_t format : {uint8_t(1), uint8_t(2)}) {
        fwtest::Board b(jpege_node::board_options());
        b.translate();
        jpege_test::Picture pic = jpege_test::make_picture(48, 32, format == 1 ? 0 : 1);
        jpege_node::File f;
        const bool ran = b.run([&] {
            jpege_node::fresh_image();
            jpege_node::Job j{48, 32, format, 0};
            f = jpege_node::encode(pic, j);
        }, sim::kProcAppM3, 5);
        s.push_back({format == 1 ? "encoder 4:2:0" : "encoder 4:2:2", ran && f.status == 0 ? f.bytes : std::vector<uint8_t>{}});
    }
    return s;
}

uint32_t env_or(const char* name, uint32_t v) {
    const char* e = std::getenv(name);
    return e && *e ? uint32_t(std::strtoul(e, nullptr, 0)) : v;
}

TEST(JpegParserFuzz, MutatedSeedsKeepEveryProperty) {
    const std::vector<Seed> all = seeds();
    const uint32_t cases = env_or("JPEG_PARSER_FUZZ_CASES", 3000);
    jpegdec_fuzz::Rng rng{env_or("JPEG_PARSER_FUZZ_SEED", 20261216)};
    std::vector<std::string> seedFailures, failures;
    std::map<uint32_t, uint32_t> seen;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        VKMM_OSAL_SetTraceGroup(0);
        for (const Seed& s : all) {
            uint32_t st = 1;
            const char* why = s.file.empty() ? "not made" : jpegdec_fuzz::check(s.file.data(), s.file.size(), &st);
            if (!why && st != 0) why = "refused";  // a seed must be accepted
            if (why) seedFailures.push_back(s.name + ": " + why);
        }
        for (uint32_t n = 0; n < cases; ++n) {
            const Seed& s = all[rng.below(uint32_t(all.size()))];
            if (s.file.empty()) continue;
            std::vector<uint8_t> f = s.file;
            const uint32_t edits = 1 + rng.below(3);
            for (uint32_t e = 0; e < edits; ++e) jpegdec_fuzz::mutate(f, rng);
            uint32_t st = 1;
            const char* why = jpegdec_fuzz::check(f.data(), f.size(), &st);
            ++seen[st];
            if (why) {
                if (failures.size() < 10) {
                    const std::string path = temp_dir() + "/failure" + std::to_string(failures.size()) + ".jpg";
                    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), long(f.size()));
                    failures.push_back("case " + std::to_string(n) + " from " + s.name + ": " + why + " (" + path + ")");
                } else {
                    failures.push_back(why);
                }
            }
        }
    })) << b.console();
    for (const std::string& x : seedFailures) ADD_FAILURE() << "seed " << x;
    EXPECT_EQ(failures.size(), 0u);
    for (size_t i = 0; i < failures.size() && i < 10; ++i) ADD_FAILURE() << failures[i];
    // the edits reach acceptance and both refusal statuses
    EXPECT_GT(seen[0], 0u);
    EXPECT_GT(seen[2], 0u);
    EXPECT_GT(seen[1282], 0u);
    RecordProperty("cases", int(cases));
    printf("jpeg header parser fuzz: %u cases, %u accepted, %u refused with 2, %u with 1282, %zu property failures\n",
           cases, seen[0], seen[2], seen[1282], failures.size());
}

}  // namespace
