// A host kernel with a board root (its "\Storage Card" and "\Temp") and
// the board's modules, for the test programs' tests: runs a program in a
// process of its own and gives back its exit code and debug output.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "wince/kernel.h"

struct RunnerRig {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    std::string root;

    RunnerRig() {
        root = testing::TempDir() + "runner_rig_" + std::to_string(getpid());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/Storage Card");
        std::filesystem::create_directories(root + "/Temp");
        EXPECT_TRUE(k.set_root(root));
        EXPECT_TRUE(k.set_module_folder(MODULES_DIR));
    }
    ~RunnerRig() { std::filesystem::remove_all(root); }

    // The host path of a file under the board root ("Storage Card/x.txt").
    std::string host(const std::string& rel) const { return root + "/" + rel; }
    void write(const std::string& rel, const std::string& bytes) const {
        std::ofstream(host(rel), std::ios::binary) << bytes;
    }
    std::string read(const std::string& rel) const {
        std::ifstream f(host(rel), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& rel) const { return std::filesystem::exists(host(rel)); }

    // Starts `program` with `args`; the process handle (close it).
    HANDLE start(const char16_t* program, const char16_t* args = u"") {
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessW(program, args, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
        CloseHandle(pi.hThread);
        return pi.hProcess;
    }
    // Runs `program` to its end; its exit code.
    DWORD run(const char16_t* program, const char16_t* args = u"") {
        HANDLE p = start(program, args);
        EXPECT_EQ(WaitForSingleObject(p, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0xFFFFFFFFu;
        GetExitCodeProcess(p, &code);
        CloseHandle(p);
        return code;
    }
    std::string out() { return k.debug_output(); }
};
