// Named assertions, error blocks, start-up functions, exit and abort.
#include "kbx_state.h"

#include <cstdio>
#include <cstring>

using namespace kbx;

namespace {

// The image's start-up functions. This is the one table that is not per
// processor: it is filled while the image is loaded (each processor's image
// has its own copy). Zero-initialised, so it is ready before any static
// registration runs.
struct StartupTable {
    Kbx_StartupFn fns[KBX_STARTUP_MAX];
    int count;
};
StartupTable g_startup;

}  // namespace

extern "C" {

[[noreturn]] void Kbx_AssertFailed(const char* name, const char* text, const char* file, int line) {
    std::string reason = name != nullptr ? name : "A_";
    if (text != nullptr && text[0] != '\0') {
        reason += ": ";
        reason += text;
    }
    Kbx_SystemPrintf("%s:%d: assertion failure: %s\n", file != nullptr ? file : "?", line, reason.c_str());
    halt(state(), KBX_HALT_ASSERT, std::move(reason));
}

void Kbx_ErrorInit(Kbx_ErrorBlock* eb) {
    if (eb != nullptr) std::memset(eb, 0, sizeof *eb);
}

void Kbx_ErrorVraise(Kbx_ErrorBlock* eb, const char* fmt, va_list ap) {
    if (eb != nullptr) {
        std::vsnprintf(eb->msg, sizeof eb->msg, fmt, ap);
        eb->id = fmt;
        eb->raised = 1;
        return;
    }
    std::string msg = vformat(fmt, ap);
    Kbx_SystemPrintf("unhandled error: %s\n", msg.c_str());
    halt(state(), KBX_HALT_ERROR, std::move(msg));
}

void Kbx_ErrorRaise(Kbx_ErrorBlock* eb, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Kbx_ErrorVraise(eb, fmt, ap);
    va_end(ap);
}

int Kbx_ErrorCheck(const Kbx_ErrorBlock* eb) {
    return eb != nullptr && eb->raised != 0;
}

const char* Kbx_ErrorGetMsg(const Kbx_ErrorBlock* eb) {
    return Kbx_ErrorCheck(eb) ? eb->msg : "";
}

const char* Kbx_ErrorGetId(const Kbx_ErrorBlock* eb) {
    return Kbx_ErrorCheck(eb) ? eb->id : nullptr;
}

int Kbx_ErrorIs(const Kbx_ErrorBlock* eb, const char* name) {
    if (!Kbx_ErrorCheck(eb) || name == nullptr) return 0;
    size_t n = std::strlen(name);
    return std::strncmp(eb->msg, name, n) == 0 && (eb->msg[n] == ':' || eb->msg[n] == '\0');
}

int Kbx_StartupAdd(Kbx_StartupFn fn) {
    if (fn == nullptr || g_startup.count >= KBX_STARTUP_MAX) return -1;
    g_startup.fns[g_startup.count++] = fn;
    return 0;
}

void Kbx_RunStartupFns(void) {
    State& s = state();
    if (s.startupDone) return;
    s.startupDone = true;
    for (int i = 0; i < g_startup.count; i++) g_startup.fns[i]();
}

int Kbx_AtExit(Kbx_ExitHookFn fn) {
    if (fn == nullptr) return -1;
    State& s = state();
    unsigned key = kbx_port_lock();
    s.exitHooks.push_back(fn);
    kbx_port_unlock(key);
    return 0;
}

[[noreturn]] void Kbx_Exit(int status) {
    State& s = state();
    s.exitStatus = status;
    // Each hook is taken off before it runs, so a hook that exits again
    // goes on with the remaining ones instead of running itself twice.
    while (!s.exitHooks.empty()) {
        Kbx_ExitHookFn fn = s.exitHooks.back();
        s.exitHooks.pop_back();
        fn(status);
    }
    Kbx_SystemFlush();
    halt(s, status, "exit");
}

int Kbx_ExitStatus(void) {
    return state().exitStatus;
}

[[noreturn]] void Kbx_Abort(const char* text) {
    State& s = state();
    if (text != nullptr && text[0] != '\0') Kbx_SystemPrintf("%s", text);
    halt(s, KBX_HALT_ABORT, text != nullptr && text[0] != '\0' ? text : "abort");
}

}  // extern "C"
