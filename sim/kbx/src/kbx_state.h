// The runtime's per-processor state, kept in the kernel's per-processor slot.
#pragma once
#include "kbx.h"
#include "kbx_port.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kbx {

struct DiagsModule {
    std::string name;
    uint32_t mask;
};

// One control-string setting as it applies to a mask: mask = (mask & ~clear) | set.
struct DiagsSetting {
    std::string prefix;  // the pattern without a trailing '%'
    bool wildcard;       // the pattern ended with '%': matches names starting with prefix
    uint32_t set;
    uint32_t clear;
};

struct State {
    // System print: a circular buffer; chars written since the last flush.
    char buf[KBX_SYSTEM_BUF_SIZE];
    size_t pos = 0;
    size_t count = 0;
    Kbx_SinkFn sink = nullptr;  // nullptr: the console

    std::vector<DiagsModule> modules;    // index = Kbx_DiagsId
    std::vector<DiagsSetting> settings;  // every setting made, in order

    std::vector<Kbx_ExitHookFn> exitHooks;
    int exitStatus = 0;
    bool startupDone = false;

    std::string haltReason;  // what the last halt was given; lives until release
};

// The calling processor's state, created on first use.
State& state();

// Formats into a std::string of whatever length the text needs.
std::string vformat(const char* fmt, va_list ap);

// Halts with the reason kept in the state, so that the pointer outlives the call.
[[noreturn]] void halt(State& s, int status, std::string reason);

}  // namespace kbx
