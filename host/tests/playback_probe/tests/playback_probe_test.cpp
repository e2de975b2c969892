// playback_probe on a host kernel with the window system, the run time and
// the board's filters: the graphs it builds by file type, the command file,
// the completion and the window's close, the registry key of AMR files,
// the files it refuses, and a second copy. graph_runner starting it from
// the storage card's command file, end to end.
#include <regex>

#include "probe_rig.h"

namespace {

const std::string kWav = "Storage Card/tone.wav";
const std::string kWavArgs = "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=4 -ac 1 -c:a pcm_s16le";
const std::string kMp4Args =
    "-f lavfi -i testsrc=size=64x32:rate=10 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 "
    "-c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 64k -shortest -f mp4";

// The filters of the graph dump, each with its pins ("In"/"Out", connected or not).
struct DumpedPin {
    std::string name, dir;
    bool connected;
};
std::map<std::string, std::vector<DumpedPin>> dumped(const std::string& out) {
    std::map<std::string, std::vector<DumpedPin>> m;
    std::string filter;
    std::regex re("(\\nFilter \\[[0-9a-f]+\\]  '([^']*)')|(Pin \\[[0-9a-f]+\\]  '([^']*)' \\[(In|Out)put\\]( +Connected)?)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) {
        if ((*it)[2].matched) filter = (*it)[2], m[filter];
        else m[filter].push_back({(*it)[4], (*it)[5], (*it)[6].matched});
    }
    return m;
}
int connected(const std::vector<DumpedPin>& pins) {
    int n = 0;
    for (auto& p : pins) n += p.connected;
    return n;
}

// Plays to the end: the completion, the stop, the exit lines and the
// window's close, in that order (`alone`: no other copy's window is left).
void expect_played_to_the_end(ProbeRig& rig, HANDLE p, bool alone = true) {
    ASSERT_NE(rig.wait_until_seen("DSHOW_AV_DEC_QVD_TEST: App exit!!\n"), 0u) << rig.out();
    EXPECT_EQ(WaitForSingleObject(p, 5000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(p, &code);
    EXPECT_EQ(code, 0u);
    const std::string out = rig.out();
    size_t stopped = out.find("Dshow Decoder App Stopped 0x0\n"), freed = out.find("Freeing All Filters"),
           exit = out.find("DSHOW_AV_DEC_QVD_TEST: App exit!!\n"), posting = out.find("Posting WM_DESTROY");
    EXPECT_LT(stopped, freed) << out;
    EXPECT_LT(freed, exit);
    EXPECT_LT(exit, posting);
    EXPECT_NE(posting, std::string::npos);
    if (alone) {
        EXPECT_FALSE(rig.d->find_window(u"WidgetCheck"));
    }
}

TEST(PlaybackProbe, Mp4GraphOfTheDemuxDecodersConverterAndRenderers) {
    ProbeRig rig;
    ASSERT_TRUE(rig.media("Storage Card/CLIP.MP4", kMp4Args));   // the extension in capitals
    HANDLE p = rig.start(u"playback_probe.exe", u"\"\\Storage Card\\CLIP.MP4\" 3");
    expect_played_to_the_end(rig, p);
    CloseHandle(p);
    const std::string out = rig.out();
    EXPECT_NE(out.find("PLAYBACK_PROBE: +BuildAndRun:"), std::string::npos) << out;
    auto g = dumped(out);
    for (const char* f : {"SOURCE", "3GPP Demux", "VK Dshow Video Decoder adapter", "VK Color Converter", "VMR",
                          "VK Dshow Audio Decoder adapter"})
        EXPECT_TRUE(g.count(f)) << f << "\n" << out;
    // Source -> demux (1), demux -> video and audio decoders (3), decoder ->
    // converter (2), converter -> renderer (2), renderer (1), audio decoder
    // -> the default audio renderer (2).
    EXPECT_EQ(connected(g["SOURCE"]), 1);
    EXPECT_EQ(connected(g["3GPP Demux"]), 3);
    EXPECT_EQ(connected(g["VK Dshow Video Decoder adapter"]), 2);
    EXPECT_EQ(connected(g["VK Color Converter"]), 2);
    EXPECT_EQ(connected(g["VMR"]), 1);
    EXPECT_EQ(connected(g["VK Dshow Audio Decoder adapter"]), 2);
    EXPECT_TRUE(g.count("Audio Renderer")) << out;
    // Pictures drawn into the destination rectangle (0, 0, 860, 480): the
    // whole screen holds the last grey picture, none of the window's white.
    wince::Frame f = rig.d->frame();
    EXPECT_NE(f.at(0, 0), 0xFFFFFFu);
    EXPECT_NE(f.at(799, 479), 0xFFFFFFu);
}

TEST(PlaybackProbe, MjpegVideoSkipsTheColourConverter) {
    ProbeRig rig;
    ASSERT_TRUE(rig.media("Storage Card/jpeg.mp4", "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mjpeg -f mov"));
    HANDLE p = rig.start(u"playback_probe.exe", u"\"\\Storage Card\\jpeg.mp4\"");
    expect_played_to_the_end(rig, p);
    CloseHandle(p);
    auto g = dumped(rig.out());
    EXPECT_EQ(connected(g["VK Dshow Video Decoder adapter"]), 2) << rig.out();
    EXPECT_EQ(connected(g["VK Color Converter"]), 0);
    EXPECT_EQ(connected(g["VMR"]), 1);
}

TEST(PlaybackProbe, AviWithMjpegThroughThePlatformSplitter) {
    ProbeRig rig;
    ASSERT_TRUE(rig.media("Storage Card/clip.avi", "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mjpeg -f avi"));
    HANDLE p = rig.start(u"playback_probe.exe", u"\\Storage Card\\clip.avi");   // a bare path: all of the line
    expect_played_to_the_end(rig, p);
    CloseHandle(p);
    auto g = dumped(rig.out());
    EXPECT_EQ(connected(g["AVI SPLITTER"]), 2) << rig.out();
    EXPECT_EQ(connected(g["VK Dshow Video Decoder adapter"]), 2);
    EXPECT_EQ(connected(g["VMR"]), 1);
}

TEST(PlaybackProbe, WavPlaysFromTheSourceToTheDefaultRenderer) {
    ProbeRig rig;
    ASSERT_TRUE(rig.media(kWav, kWavArgs));
    HANDLE p = rig.start(u"playback_probe.exe", u"\"\\Storage Card\\tone.wav\"");
    DWORD t0 = GetTickCount();
    expect_played_to_the_end(rig, p);
    CloseHandle(p);
    auto g = dumped(rig.out());
    EXPECT_EQ(connected(g["SOURCE"]), 1) << rig.out();
    EXPECT_TRUE(g.count("Audio Parser"));
    EXPECT_EQ(connected(g["Audio Renderer"]), 1);
    EXPECT_GE(GetTickCount() - t0, 6500u);   // 4 s of sound, then 2.5 s on "AV Exit"
}

// The command file against the time the 4-s tone ends: a pause holds it,
// a seek moves it, with positions in 64 bits (300 s does not fit 32).
TEST(PlaybackProbe, CommandFilePausesResumesAndSeeks) {
    struct Case {
        const char* commands;
        DWORD ends_ms;   // board time from the start to "Dshow Decoder App Stopped"
    } cases[] = {
        {"", 4000},
        {"# a comment\npause 2\nab\nresume 1\n", 5000},   // 1 s paused
        {"seek 1 3\n", 2000},                              // at 1 s to 3 s: 1 s left
        {"seek 2 30\n", 2000},                             // at 2 s past the end
        {"seek-1-300", 1000},                              // "-" ends words too; past the end at once
    };
    for (const Case& c : cases) {
        ProbeRig rig;
        ASSERT_TRUE(rig.media(kWav, kWavArgs));
        std::u16string args = u"\"\\Storage Card\\tone.wav\" 3";
        if (*c.commands) {
            rig.write("Storage Card/cmd.txt", c.commands);
            args += u" \"\\Storage Card\\cmd.txt\"";
        }
        DWORD t0 = GetTickCount();
        HANDLE p = rig.start(u"playback_probe.exe", args.c_str());
        DWORD t = rig.wait_until_seen("Dshow Decoder App Stopped 0x0\n", 20000);
        ASSERT_NE(t, 0u) << c.commands << rig.out();
        EXPECT_NEAR(double(t - t0), double(c.ends_ms), 150.0) << c.commands;
        expect_played_to_the_end(rig, p);
        CloseHandle(p);
        if (std::string(c.commands).find("pause") != std::string::npos) {
            EXPECT_NE(rig.out().find("buf : pause 2\ncmd name : pause\n duration : 2\n"), std::string::npos)
                << rig.out();
            EXPECT_EQ(rig.out().find("buf : ab"), std::string::npos);
            EXPECT_EQ(rig.out().find("buf : # a comment"), std::string::npos);
        }
    }
}

TEST(PlaybackProbe, MissingCommandFileShowsTheMessageBoxAndPlaysOn) {
    ProbeRig rig;
    ASSERT_TRUE(rig.media(kWav, kWavArgs));
    HANDLE p = rig.start(u"playback_probe.exe", u"\"\\Storage Card\\tone.wav\" 3 \"\\Storage Card\\none.txt\"");
    expect_played_to_the_end(rig, p);
    CloseHandle(p);
    EXPECT_NE(rig.out().find("[MessageBox] File Open Error: fail to open command.txt  file\r\n"), std::string::npos);
}

// Files it refuses end the playback thread; the window stays until closed.
TEST(PlaybackProbe, RefusedFilesEndThePlaybackThread) {
    struct Case {
        const char16_t* args;
        const char* line;
    } cases[] = {
        {u"\"\\Storage Card\\song.mp3\"", "Error: Unsupported file ext\n"},
        {u"\\Storage Card\\clip", "file does not have an extention!!!\n"},
    };
    for (const Case& c : cases) {
        ProbeRig rig;
        HANDLE p = rig.start(u"playback_probe.exe", c.args);
        ASSERT_NE(rig.wait_until_seen(c.line, 1000), 0u) << rig.out();
        Sleep(3000);
        EXPECT_EQ(rig.out().find("App exit"), std::string::npos);
        EXPECT_EQ(rig.out().find("DumpGraph"), std::string::npos);
        ASSERT_TRUE(rig.d->close_window(u"WidgetCheck"));
        EXPECT_EQ(WaitForSingleObject(p, 2000), WAIT_OBJECT_0);
        CloseHandle(p);
    }
}

// "amr" writes the AMR source's key before the graph; "awb" does not. The
// AMR source is not in the tree yet: its CLSID resolves to nothing.
TEST(PlaybackProbe, AmrFilesWriteTheRegistryKeyAwbFilesDoNot) {
    for (bool amr : {true, false}) {
        ProbeRig rig;
        rig.write(amr ? "Storage Card/a.amr" : "Storage Card/a.awb", "#!AMR\n");
        HANDLE p = rig.start(u"playback_probe.exe", amr ? u"\"\\Storage Card\\a.amr\" 5" : u"\"\\Storage Card\\a.awb\" 5");
        ASSERT_NE(rig.wait_until_seen("DSHOW_AV_DEC_QVD_TEST: App exit!!\n"), 0u) << rig.out();
        EXPECT_EQ(WaitForSingleObject(p, 2000), WAIT_OBJECT_0);
        CloseHandle(p);
        EXPECT_NE(rig.out().find("ERROR - Audio Parser Create instance failed 0x80040154\n"), std::string::npos)
            << rig.out();
        HKEY k = nullptr;
        LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velkor\\Multimedia\\AMR", 0, KEY_READ, &k);
        ASSERT_EQ(r == ERROR_SUCCESS, amr);
        if (!amr) continue;
        DWORD v = 7, size = sizeof v, type = 0;
        EXPECT_EQ(RegQueryValueExW(k, u"MajorType", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, DWORD(REG_DWORD));
        EXPECT_EQ(v, 0u);
        size = sizeof v;
        EXPECT_EQ(RegQueryValueExW(k, u"SubType", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
        EXPECT_EQ(v, 5u);
        RegCloseKey(k);
    }
}

TEST(PlaybackProbe, SecondCopyWhileTheFirstPlaysEndsItsPlaybackThread) {
    ProbeRig rig;
    ASSERT_TRUE(rig.media(kWav, kWavArgs));
    HANDLE first = rig.start(u"playback_probe.exe", u"\"\\Storage Card\\tone.wav\"");
    Sleep(500);
    HANDLE second = rig.start(u"playback_probe.exe", u"\"\\Storage Card\\tone.wav\"");
    ASSERT_NE(rig.wait_until_seen("DSHOW_AV_DEC_QVD_TEST: There's another handle to AV Exit!\n", 1000), 0u) << rig.out();
    expect_played_to_the_end(rig, first, false);
    const std::string out = rig.out();
    EXPECT_EQ(out.find("DumpGraph"), out.rfind("DumpGraph"));   // one graph only
    // The second copy's window stays until it is closed.
    ASSERT_TRUE(rig.d->close_window(u"WidgetCheck"));
    EXPECT_EQ(WaitForSingleObject(second, 2000), WAIT_OBJECT_0);
    EXPECT_FALSE(rig.d->find_window(u"WidgetCheck"));
    CloseHandle(first);
    CloseHandle(second);
}

// graph_runner starts playback_probe from the storage card's command file:
// the MP4 plays through the codec filters and the report holds the line.
TEST(PlaybackProbe, GraphRunnerRunsItFromTheCommandFile) {
    ProbeRig rig;
    ASSERT_TRUE(rig.media("Storage Card/clip.mp4", kMp4Args));
    rig.write("Storage Card/command.txt", "playback_probe.exe \"\\Storage Card\\clip.mp4\" 3\n");
    EXPECT_EQ(rig.run(u"graph_runner.exe"), 0u);
    const std::string out = rig.out();
    EXPECT_NE(out.find("Dshow Decoder App Stopped 0x0\n"), std::string::npos) << out;
    EXPECT_LT(out.find("Dshow Decoder App Stopped 0x0\n"), out.find("exited with code 0"));
    EXPECT_EQ(rig.read("Storage Card/report.txt"), " \"\\Storage Card\\clip.mp4\" 3\n");
}

} // namespace
