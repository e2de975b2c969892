// playback_probe on a host kernel with the window system, the run time and
// the board's filters, where the test reaches the kernel itself: the
// message box of a missing command file, the files it refuses and the
// window left until it is closed, the registry key of AMR files, and a
// second copy. The graphs it builds, their pictures and the command file's
// timing are proven on the booted main board (playback_probe_board_test).
#include "probe_rig.h"

namespace {

const std::string kWav = "Storage Card/tone.wav";
const std::string kWavArgs = "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=4 -ac 1 -c:a pcm_s16le";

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

// "amr" writes the AMR source's key before the graph; "awb" does not. This
// kernel does not register the AMR source, so its CLSID resolves to
// nothing (on the booted board the file plays through it).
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

} // namespace
