// graph_runner on a host kernel: the command file's lines as programs and
// arguments, the report, the skipped lines, long lines, strict order, and
// the files that cannot be opened.
#include <regex>

#include "runner_rig.h"

namespace {

const std::string kStars(70, '*');

std::vector<std::string> echoed(const std::string& out) {
    std::vector<std::string> v;
    std::regex re("arg_echo: start \\[([^\\]]*)\\]");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
        v.push_back((*it)[1]);
    return v;
}

TEST(GraphRunner, RunsEachLineAndReportsItsArguments) {
    RunnerRig rig;
    rig.write("Storage Card/command.txt",
              "arg_echo.exe \\Storage Card\\clip.mp4 7\n"   // program, blank, media path, number
              "\\Storage Card\\arg_echo.exe 1\n"            // a path with a blank is cut there
              "arg_echo.exe\n"                              // the name alone
              "# arg_echo.exe 1\n"                          // comment
              "ab\n"                                        // two characters
              "arg_echo.exe 2 # note\n"                     // "#" after the arguments
              " arg_echo.exe 3\n"                           // begins with a blank
              "-arg_echo.exe 4\n"                           // begins with "-"
              "arg_echo.exe-v 5\n"                          // "-" ends the name too
              "arg_echo.exe last");                         // no line feed at the end
    EXPECT_EQ(rig.run(u"graph_runner.exe"), 0u);
    const std::string out = rig.out();
    EXPECT_EQ(echoed(out), (std::vector<std::string>{" \\Storage Card\\clip.mp4 7", "", "-v 5", " last"})) << out;
    EXPECT_NE(out.find("Error : \\Storage Fail to Create  process errno :2 \n"), std::string::npos) << out;
    EXPECT_NE(out.find(kStars + "\r\n \\Storage Card\\clip.mp4 7\r\n" + kStars + "\r\n"), std::string::npos);
    EXPECT_EQ(rig.read("Storage Card/report.txt"),
              " \\Storage Card\\clip.mp4 7\n Card\\arg_echo.exe 1\n\n-v 5\n last\n");

    // One after another: each run ends (50 ms later) before the next starts.
    std::regex re("arg_echo: (start|end) [^\\r]*at (\\d+)");
    std::vector<std::pair<std::string, unsigned>> events;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
        events.emplace_back((*it)[1], unsigned(std::stoul((*it)[2])));
    ASSERT_EQ(events.size(), 8u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].first, i % 2 ? "end" : "start") << i;
        if (i) {
            EXPECT_GE(events[i].second, events[i - 1].second + (i % 2 ? 50 : 0)) << i;
        }
    }
}

TEST(GraphRunner, LongLinesAreCutAfter1022CharactersLosingThe1023rd) {
    RunnerRig rig;
    const std::string head = "arg_echo.exe ";   // 13 characters
    std::string l1022 = head + std::string(1022 - head.size(), 'a');
    std::string l1023 = head + std::string(1023 - head.size() - 1, 'b') + "B";   // "B" is the 1023rd
    std::string l2000 = head + std::string(1009, 'c') + "X" + "arg_echo.exe " + std::string(2000 - 1023 - 13, 'd');
    rig.write("Storage Card/command.txt", l1022 + "\n" + l1023 + "\n" + l2000 + "\n");
    EXPECT_EQ(rig.run(u"graph_runner.exe"), 0u);
    const std::string a = " " + std::string(1009, 'a'), b = " " + std::string(1009, 'b'), c = " " + std::string(1009, 'c'),
                      d = " " + std::string(2000 - 1023 - 13, 'd');
    // The 1023-character line's line feed is read as an empty (skipped) line;
    // the rest of the 2000-character line is a line of its own.
    EXPECT_EQ(echoed(rig.out()), (std::vector<std::string>{a, b, c, d}));
    EXPECT_EQ(rig.read("Storage Card/report.txt"), a + "\n" + b + "\n" + c + "\n" + d + "\n");
}

TEST(GraphRunner, EmptyCommandFileExitsZeroAndLeavesTheReport) {
    RunnerRig rig;
    rig.write("Storage Card/command.txt", "");
    rig.write("Storage Card/report.txt", "earlier\n");
    EXPECT_EQ(rig.run(u"graph_runner.exe"), 0u);
    EXPECT_EQ(rig.read("Storage Card/report.txt"), "earlier\n");
    EXPECT_EQ(rig.out().find("arg_echo"), std::string::npos);
}

TEST(GraphRunner, FilesThatCannotBeOpenedEndWithTheMessageBoxAndCodeOne) {
    {
        RunnerRig rig;
        EXPECT_EQ(rig.run(u"graph_runner.exe"), 1u);
        EXPECT_NE(rig.out().find("[MessageBox] File Open Error: fail to open command.txt  file\r\n"), std::string::npos)
            << rig.out();
        EXPECT_FALSE(rig.exists("Storage Card/report.txt"));
    }
    {
        // The report cannot be opened: the first run is made, then the runner stops.
        RunnerRig rig;
        rig.write("Storage Card/command.txt", "arg_echo.exe one\narg_echo.exe two\n");
        std::filesystem::create_directories(rig.host("Storage Card/report.txt"));
        EXPECT_EQ(rig.run(u"graph_runner.exe"), 1u);
        EXPECT_EQ(echoed(rig.out()), std::vector<std::string>{" one"});
        EXPECT_NE(rig.out().find("[MessageBox] File Open Error: fail to open report.txt  file\r\n"), std::string::npos);
    }
}

} // namespace
