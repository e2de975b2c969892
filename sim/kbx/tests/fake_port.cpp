/*
 * Stands in for the kernel by sending each port call to the FakeProc last chosen with use_proc,
 * which must come first because proc() dereferences the pointer. Console text is collected, the
 * gate is a depth counter, and a halt becomes an exception.
 */
#include "fake_port.h"

#include "kbx_port.h"

namespace kbx_test {
namespace {
FakeProc* g_proc = nullptr;
}

void use_proc(FakeProc* p) { g_proc = p; }
FakeProc& proc() { return *g_proc; }

}  // namespace kbx_test

using kbx_test::proc;

extern "C" {

void kbx_port_console(const char* text, size_t len) {
    if (proc().lockDepth == 0) proc().writesUnlocked++;
    proc().console.append(text, len);
}

[[noreturn]] void kbx_port_halt(int status, const char* reason) {
    throw kbx_test::Halted{status, reason != nullptr ? reason : ""};
}

void** kbx_port_slot(void) { return &proc().slot; }

// The key is the depth before locking, so nested locks give 0, then 1, and must be undone in
// reverse.
unsigned kbx_port_lock(void) { return static_cast<unsigned>(proc().lockDepth++); }

void kbx_port_unlock(unsigned key) {
    EXPECT_EQ(key + 1, static_cast<unsigned>(proc().lockDepth)) << "gate keys out of order";
    proc().lockDepth = static_cast<int>(key);
}

}  // extern "C"
