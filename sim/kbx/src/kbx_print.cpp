// System print, standard output and formatting helpers.
#include "kbx_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kbx {

// The slot is read again once the gate is held. Two contexts that both saw it null before locking
// would otherwise each create a State, and the second would overwrite the first.
State& state() {
    void** slot = kbx_port_slot();
    if (*slot == nullptr) {
        unsigned key = kbx_port_lock();
        if (*slot == nullptr) *slot = new State();
        kbx_port_unlock(key);
    }
    return *static_cast<State*>(*slot);
}

std::string vformat(const char* fmt, va_list ap) {
    char small[256];
    va_list ap2;
    // The first vsnprintf uses up ap, so the copy has to be made before it for a second pass to
    // have arguments to read.
    va_copy(ap2, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    if (n > 0 && static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        // A text of 255 chars still fits small with its terminator; one of 256 comes here, gets
        // 257 bytes because vsnprintf writes the terminator too, and is then trimmed to 256.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

[[noreturn]] void halt(State& s, int status, std::string reason) {
    s.haltReason = std::move(reason);
    kbx_port_halt(status, s.haltReason.c_str());
}

namespace {

constexpr size_t kSize = KBX_SYSTEM_BUF_SIZE;

// Appends text to the circular buffer; once more than kSize chars were put
// since the last flush only the newest kSize survive.
void ring_put(State& s, const char* p, size_t n) {
    if (n > kSize) {
        size_t skip = n - kSize;  // these would be overwritten anyway
        // pos moves as if the skipped chars had been written, so it still ends on the oldest kept
        // char. With kSize 1024, pos 0 and n 1500, 476 are skipped, 548 are copied to 476 and up,
        // 476 go to the front, and pos ends at 476.
        s.pos = (s.pos + skip) % kSize;
        s.count += skip;
        p += skip;
        n = kSize;
    }
    while (n > 0) {
        size_t c = std::min(n, kSize - s.pos);
        std::memcpy(s.buf + s.pos, p, c);
        s.pos = (s.pos + c) % kSize;
        s.count += c;
        p += c;
        n -= c;
    }
}

void sink_write(State& s, const char* p, size_t n) {
    // Empty pieces stop here, so flushing an empty buffer, or a full one whose pos is 0, makes no
    // call with zero length.
    if (n == 0) return;
    if (s.sink != nullptr) s.sink(p, n);
    else kbx_port_console(p, n);
}

// Called with the system gate held. Passes the buffer's chars in order: when
// it wrapped, the older part (from pos to the end) first, then the newer.
void flush_locked(State& s) {
    if (s.count >= kSize) {
        sink_write(s, s.buf + s.pos, kSize - s.pos);
        sink_write(s, s.buf, s.pos);
    } else {
        // kSize is added before subtracting to keep the unsigned value from going below zero. With
        // pos 100 and count 300, start is 824: 200 chars go out from there, then 100 from the
        // front.
        size_t start = (s.pos + kSize - s.count) % kSize;
        if (start + s.count <= kSize) {
            sink_write(s, s.buf + start, s.count);
        } else {
            sink_write(s, s.buf + start, kSize - start);
            sink_write(s, s.buf, s.count - (kSize - start));
        }
    }
    s.pos = 0;
    s.count = 0;
}

}  // namespace
}  // namespace kbx

using namespace kbx;

extern "C" {

int Kbx_SystemVprintf(const char* fmt, va_list ap) {
    char small[kSize + 1];
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(ap2);
        return n;
    }
    const char* text = small;
    std::string big;
    size_t len = static_cast<size_t>(n);
    // Only the tail of a longer text will be kept, but reaching it means formatting the whole text
    // again. The return value stays the full length.
    if (len > kSize) {
        big.resize(len + 1);
        std::vsnprintf(big.data(), big.size(), fmt, ap2);
        text = big.data();
    }
    va_end(ap2);

    // The state is fetched before locking because its first use takes the gate itself.
    State& s = state();
    unsigned key = kbx_port_lock();
    ring_put(s, text, len);
    flush_locked(s);
    kbx_port_unlock(key);
    return n;
}

int Kbx_SystemPrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = Kbx_SystemVprintf(fmt, ap);
    va_end(ap);
    return n;
}

void Kbx_SystemFlush(void) {
    State& s = state();
    unsigned key = kbx_port_lock();
    flush_locked(s);
    kbx_port_unlock(key);
}

void Kbx_SystemSetSink(Kbx_SinkFn sink) {
    State& s = state();
    unsigned key = kbx_port_lock();
    s.sink = sink;
    kbx_port_unlock(key);
}

// Goes past the ring, the sink and the gate straight to the console, so a text of any length comes
// out whole. A formatting failure gives an empty text and returns 0.
int Kbx_Vprintf(const char* fmt, va_list ap) {
    std::string text = vformat(fmt, ap);
    if (!text.empty()) kbx_port_console(text.data(), text.size());
    return static_cast<int>(text.size());
}

int Kbx_Printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = Kbx_Vprintf(fmt, ap);
    va_end(ap);
    return n;
}

int Kbx_Vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) {
    return std::vsnprintf(buf, size, fmt, ap);
}

int Kbx_Snprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

void Kbx_StateRelease(void** slot) {
    if (slot == nullptr) return;
    // Text still in the ring is not flushed and exit hooks are not run. Clearing the slot makes
    // the next state() call start afresh, and a slot that was never used is accepted.
    delete static_cast<State*>(*slot);
    *slot = nullptr;
}

}  // extern "C"
