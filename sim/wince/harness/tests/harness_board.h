// A board for the test harness, the test DLLs and the tool programs: the
// host kernel with the stand-ins of the devices outside the system
// (standin.reg) loaded by the device manager, a board root with "Temp" and
// "Storage Card", and the board's modules. Programs run in processes of
// their own; their debug output and exit code come back.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "board/board.h"
#include "standin_devices.h"
#include "wince/devmgr.h"
#include "wince/kernel.h"
#include "wince/oal_harness.h"

namespace harness_test {

inline sim::Board::Options no_memory() {
    sim::Board::Options o;
    o.map_memory = false;
    return o;
}

struct HarnessBoard {
    sim::Board board;
    sim::ActiveScope scope{board.clock(), "test"};
    wince::Kernel k{board.clock()};
    std::string root;
    int devices = 0;
    DWORD exit_code = 0xFFFFFFFFu;

    std::unique_ptr<wince::KernelHarness> harness;

    // `registry` replaces the stand-ins' registry file when not empty;
    // with `oal_module` the MPU boots through the kernel harness first.
    explicit HarnessBoard(std::initializer_list<std::pair<const char*, const char*>> opts = {},
                          const std::string& registry = "", const char* oal_module = nullptr)
        : board(oal_module ? sim::Board::Options{} : no_memory()) {
        for (auto& o : opts) board.set_option(o.first, o.second);
        root = testing::TempDir() + "harness_board_" + std::to_string(getpid());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/Temp");
        std::filesystem::create_directories(root + "/Storage Card");
        EXPECT_TRUE(k.set_root(root));
        EXPECT_TRUE(k.set_module_folder(MODULES_DIR));
        std::string err;
        if (registry.empty()) {
            EXPECT_TRUE(k.load_registry_file(STANDIN_REG, &err)) << err;
        } else {
            EXPECT_TRUE(k.load_registry_text(registry, &err)) << err;
        }
        if (oal_module) {
            harness = std::make_unique<wince::KernelHarness>(k, board);
            EXPECT_TRUE(harness->boot(oal_module, &err)) << err;
            board.run_until([&] { return harness->booted(); }, board.clock().now_ns() + 10 * sim::kNsPerMs);
        }
        wince::attach_board(k, &board);
        devices = wince::start_device_manager();
    }
    ~HarnessBoard() { std::filesystem::remove_all(root); }

    // Runs a program module with a command line in a process of its own;
    // the debug output it caused, without the kernel's closing line on its
    // exit (exit_code holds its exit code).
    std::string run(const char16_t* program, const char16_t* args = u"") {
        k.clear_debug_output();
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessW(program, args, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
        exit_code = 0xFFFFFFFFu;
        GetExitCodeProcess(pi.hProcess, &exit_code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        std::string out = k.debug_output();
        size_t last = out.rfind("host: process ");
        if (last != std::string::npos && out.find("exited with code", last) != std::string::npos) out.resize(last);
        return out;
    }
    std::string host_file(const std::string& rel) {
        std::ifstream f(root + "/" + rel, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // A stand-in's log, through the symbol its module exports.
    template <class T>
    T* standin_log(const char16_t* module, const char* symbol) {
        HMODULE m = GetModuleHandleW(module);
        auto fn = m ? reinterpret_cast<T* (*)()>(GetProcAddressA(m, symbol)) : nullptr;
        EXPECT_NE(fn, nullptr) << wince::narrow(module);
        return fn ? fn() : nullptr;
    }
    uint64_t now_ms() { return board.clock().now_ns() / sim::kNsPerMs; }
};

inline size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) n++;
    return n;
}

} // namespace harness_test
