// The main board's boot registers the caching reader and the parser
// sources, and its registry maps their file extensions: a program on the
// booted host loads a file of each kind through the reader made by CLSID,
// and the filter mapper hands the reader's stream type to its source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "board/board_description.h"

namespace {

TEST(SourceBoot, RegistrationsAndTheExtensionTableAfterBoot) {
    const std::string base = testing::TempDir() + "source_boot_" + std::to_string(getpid());
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base + "/root");
    const char* files[] = {"a.mp3", "b.aac", "c.amr", "d.awb", "e.mp4", "f.xyz", "noext", "g.yuv", "h.rgb", "i.264", "j.rcv"};
    for (const char* f : files) std::ofstream(base + "/root/" + f) << std::string(64, 'x');
    const std::string reg = sim::description_option(MAIN_BOARD, "host.register");
    ASSERT_NE(reg.find("readahead_reader.dll"), std::string::npos) << reg;
    // The main board, with this test's board root and program.
    sim::Board board;
    sim::apply_description(board, MAIN_BOARD,
                           {{"host.root", base + "/root"},
                            {"host.modules", MODULE_DIR},
                            {"host.programs", "source_boot_check.exe a.mp3 b.aac c.amr d.awb e.mp4 f.xyz noext g.yuv h.rgb i.264 j.rcv"}});
    std::string err;
    ASSERT_TRUE(board.load_image(sim::kProcMpu, HOST_IMAGE, &err)) << err;
    sim::ActiveScope me(board.clock());
    ASSERT_TRUE(board.start_image(sim::kProcMpu));
    board.clock().run_until([&] { return board.console(sim::kProcMpu).find("exited with code") != std::string::npos; },
                            board.clock().now_ns() + 10 * 1000 * sim::kNsPerMs);
    std::filesystem::remove_all(base);
    const std::string out = board.console(sim::kProcMpu);
    EXPECT_EQ(out.find("not registered"), std::string::npos) << out;
    const char* stream_none = "{E436EB8E-524F-11CE-9F53-0020AF0BA770}";
    const std::string want[] = {
        std::string("\\a.mp3 0 {E4CCE2D0-978B-45ED-AD95-5C5F6089B220} DSHOW-MP3_SOURCE_FILTER"),
        std::string("\\b.aac 0 {DDE9B29A-E534-4792-B69F-1E4694F277F8} DSHOW-AAC_SOURCE_FILTER"),
        std::string("\\c.amr 0 {D1A32254-6671-4EDB-8181-DCA360F38902} DSHOW-SPEECH_FRAME_PARSER_FILTER"),
        std::string("\\d.awb 0 {609A9F1A-77A1-4013-94B0-EF4D408A9C71} DSHOW-SPEECH_FRAME_PARSER_FILTER"),
        std::string("\\e.mp4 0 ") + stream_none,
        std::string("\\f.xyz 0 ") + stream_none,
        std::string("\\noext 0 ") + stream_none,
        std::string("\\g.yuv 0 {2828A5A0-FC96-11DE-8A39-0800200C9A66} DSHOW-RAWVIDEO_SOURCE_FILTER"),
        std::string("\\h.rgb 0 {02C6DFF0-FC98-11DE-8A39-0800200C9A66} DSHOW-RAWVIDEO_SOURCE_FILTER"),
        std::string("\\i.264 0 {34363248-0000-0010-8000-00AA00389B71} Velkor Video Parser"),
        std::string("\\j.rcv 0 {31435657-0000-0010-8000-00AA00389B71} Velkor Video Parser"),
    };
    for (const std::string& w : want) EXPECT_NE(out.find("source_boot_check: " + w), std::string::npos) << w << "\n" << out;
}

}  // namespace
