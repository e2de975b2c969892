// A host kernel with the window system and display stand-in for the
// display programs' tests: starts a program in a process of its own,
// waits in board time, and ends it at the close.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "wince/display.h"
#include "wince/kernel.h"

struct DisplayRig {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    wince::Display* d = nullptr;
    PROCESS_INFORMATION pi{};

    explicit DisplayRig(const wince::DisplayConfig& c = {}) {
        EXPECT_TRUE(k.set_module_folder(MODULES_DIR));
        d = &wince::start_window_system(c);
    }
    ~DisplayRig() {
        if (pi.hProcess) {
            // A program still in its message loop is closed and waited for.
            if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) {
                for (const char16_t* name : {u"WidgetCheck", u"DDraw ViewFinder App", u"DDraw Alpha App"})
                    d->close_window(name);
                EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
            }
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    void start(const char16_t* program) {
        ASSERT_TRUE(CreateProcessW(program, u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    }
    // Board time passes for the program.
    void wait_ms(DWORD ms) { Sleep(ms); }
    // The program's exit code, or STILL_ACTIVE when it has not ended in `ms`.
    DWORD exit_code(DWORD ms = 2000) {
        if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }
    std::string out() { return k.debug_output(); }
    static int red(uint32_t xrgb) { return int((xrgb >> 16) & 0xFF); }
};
