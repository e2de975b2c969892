// A host kernel for playback_probe's tests: the board root and modules of
// RunnerRig, the window system, "PRQ1:" over plain memory, and the run
// time, the imaging API, the codec filters (over the test component and
// the DSP stand-in as "OMX_Core"), the caching file reader, the 3GPP
// demultiplexer and the colour converter, registered. Test media come from
// ffmpeg at test time.
#pragma once
#include <cstdio>

#include "prq/prq.h"
#include "runner_rig.h"
#include "wince/display.h"

struct ProbeRig : RunnerRig {
    wince::Display* d = nullptr;
    prq::Device* prq = nullptr;
    std::vector<HMODULE> registered;

    ProbeRig() {
        // PROBE_ECHO=1 in the environment echoes the debug output to stderr.
        if (getenv("PROBE_ECHO")) k.set_debug_sink([](const std::string& s) { fputs(s.c_str(), stderr); });
        d = &wince::start_window_system(wince::DisplayConfig{});
        prq = prq::register_memory_device(k, true);
        HMODULE fake = LoadLibraryW(u"omx_fake_core.dll");
        EXPECT_TRUE(fake);
        k.provide_module(u"OMX_Core", fake);
        for (const char16_t* m : {u"quartz.dll", u"imaging.dll", u"codec_filters.dll", u"readahead_reader.dll", u"moov_reader.dll",
                               u"pixel_format_filter.dll"}) {
            HMODULE h = LoadLibraryW(m);
            EXPECT_TRUE(h) << wince::narrow(m);
            auto reg = h ? reinterpret_cast<HRESULT (*)()>(GetProcAddressA(h, "DllRegisterServer")) : nullptr;
            EXPECT_TRUE(reg && SUCCEEDED(reg())) << wince::narrow(m);
            registered.push_back(h);
        }
        fake_ = fake;
    }
    ~ProbeRig() {
        for (HMODULE h : registered)
            if (h) FreeLibrary(h);
        prq::unregister_device(k, prq);
    }

    // Runs a shell command (ffmpeg); true when it succeeded.
    static bool sh(const std::string& cmd) {
        FILE* p = popen((cmd + " 2>&1").c_str(), "r");
        if (!p) return false;
        char buf[4096];
        std::string out;
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        int st = pclose(p);
        EXPECT_EQ(st, 0) << cmd << "\n" << out;
        return st == 0;
    }
    // Makes `rel` under the board root with ffmpeg's arguments `args`.
    bool media(const std::string& rel, const std::string& args) {
        return sh("ffmpeg -v error -y " + args + " '" + host(rel) + "'");
    }

    // Waits in board time (steps of 50 ms, at most `ms`) until the debug
    // output holds `text`; the board millisecond it was seen, or 0.
    DWORD wait_until_seen(const std::string& text, DWORD ms = 60000) {
        for (DWORD t = 0; t <= ms; t += 50) {
            if (out().find(text) != std::string::npos) return GetTickCount();
            Sleep(50);
        }
        return 0;
    }

private:
    HMODULE fake_ = nullptr;
};
