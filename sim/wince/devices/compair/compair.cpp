// Stand-in of two serial ports wired to each other ("COM2:" and "COM3:",
// one driver key each with Index 2 and 3, both this module): what one
// port writes, the other reads. With the board option com.wire=0 the wire
// is missing and writes go nowhere. Reads follow the port's time-outs in
// board time: a read ends when all bytes are there, when the total time-out
// (multiplier x bytes + constant) has passed, or when the interval time-out
// passes between two bytes; it answers the bytes it got.
#include <cstring>
#include <deque>

#include "standin_devices.h"

// Moves bytes between two static port records: COM_Write appends to the other port's queue and
// sets its event, and COM_Read drains its own queue, sleeping on that event until its time-outs
// run out. A port takes part only between COM_Init and COM_Deinit; a non-zero index marks it as
// up. Both ports share one log, where tests can see the bytes sent, the reads, and the settings
// accepted.
#define COM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kTag = 0x434F4D50;   // 'COMP'

struct Port {
    DWORD tag = kTag;
    DWORD index = 0;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    std::deque<uint8_t> rx;
    HANDLE arrived = nullptr;   // auto-reset: bytes came in
};

Port g_ports[2];   // COM2, COM3
ComStandInLog g_log;

// Port records are static, so the context of a closed-down port still points to valid memory; its
// index of 0 is what gets it refused.
Port* port_of(DWORD ctx) {
    auto* p = reinterpret_cast<Port*>(uintptr_t(ctx));
    return p && p->tag == kTag && p->index ? p : nullptr;
}

Port* peer_of(Port* p) { return p == &g_ports[0] ? &g_ports[1] : &g_ports[0]; }

bool wire_missing() {
    const char* v = SimBoardOption("com.wire");
    return v && std::strcmp(v, "0") == 0;
}

// Gives 0 when the key cannot be opened or Index is missing or not a DWORD; COM_Init refuses that
// value.
DWORD port_index(LPCWSTR active_key) {
    DWORD index = 0, type = 0, bytes = sizeof index;
    if (HKEY k = OpenDeviceKey(active_key)) {
        if (RegQueryValueExW(k, u"Index", nullptr, &type, reinterpret_cast<BYTE*>(&index), &bytes) != ERROR_SUCCESS ||
            type != REG_DWORD)
            index = 0;
        RegCloseKey(k);
    }
    return index;
}

void default_state(Port* p) {
    std::memset(&p->dcb, 0, sizeof p->dcb);
    p->dcb.DCBlength = sizeof p->dcb;
    p->dcb.BaudRate = CBR_9600;
    p->dcb.fBinary = 1;
    p->dcb.fDtrControl = DTR_CONTROL_ENABLE;
    p->dcb.fRtsControl = RTS_CONTROL_ENABLE;
    p->dcb.ByteSize = 8;
    p->dcb.Parity = NOPARITY;
    p->dcb.StopBits = ONESTOPBIT;
    p->timeouts = COMMTIMEOUTS{};
}

} // namespace

COM_EXPORT ComStandInLog* ComStandIn_Log() { return &g_log; }

COM_EXPORT DWORD COM_Init(LPCWSTR active_key, LPCVOID) {
    DWORD index = port_index(active_key);
    if (index != 2 && index != 3) return 0;
    // Index 2 takes the first record and index 3 the second, the order peer_of relies on.
    Port* p = &g_ports[index - 2];
    if (p->index) return 0;   // already up
    p->index = index;
    default_state(p);
    // Bytes left from an earlier use of the port must not reach its next reader.
    p->rx.clear();
    p->arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return DWORD(uintptr_t(p));
}

COM_EXPORT BOOL COM_Deinit(DWORD ctx) {
    Port* p = port_of(ctx);
    if (!p) return FALSE;
    CloseHandle(p->arrived);
    p->arrived = nullptr;
    // From here on the context is refused, and what the peer writes is dropped.
    p->index = 0;
    return TRUE;
}

COM_EXPORT DWORD COM_Open(DWORD ctx, DWORD, DWORD) { return port_of(ctx) ? ctx : 0; }
COM_EXPORT BOOL COM_Close(DWORD ctx) { return port_of(ctx) != nullptr; }

COM_EXPORT DWORD COM_Write(DWORD ctx, LPCVOID buf, DWORD bytes) {
    Port* p = port_of(ctx);
    if (!p || (!buf && bytes)) return DWORD(-1);
    // Logged before the wire is looked at, so the log also holds bytes that nobody receives.
    g_log.bytes_written += bytes;
    auto* b = static_cast<const uint8_t*>(buf);
    g_log.sent.insert(g_log.sent.end(), b, b + bytes);
    Port* peer = peer_of(p);
    // With no wire or the peer not up, the bytes are dropped, yet the write still reports all of
    // them as sent.
    if (!wire_missing() && peer->index) {
        peer->rx.insert(peer->rx.end(), b, b + bytes);
        SetEvent(peer->arrived);
    }
    return bytes;
}

COM_EXPORT DWORD COM_Read(DWORD ctx, LPVOID buf, DWORD bytes) {
    Port* p = port_of(ctx);
    if (!p || (!buf && bytes)) return DWORD(-1);
    const COMMTIMEOUTS& t = p->timeouts;
    DWORD start = GetTickCount(), last_byte = start, got = 0;
    bool total = t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant;
    // With multiplier 2, constant 100 and 10 bytes the limit is 120 ms. The sum is kept in 64 bits
    // because the product can exceed a DWORD.
    uint64_t total_ms = uint64_t(t.ReadTotalTimeoutMultiplier) * bytes + t.ReadTotalTimeoutConstant;
    // All bits of the interval and no total: answer what is there at once.
    bool at_once = t.ReadIntervalTimeout == MAXDWORD && !total;
    auto* out = static_cast<uint8_t*>(buf);
    for (;;) {
        // Each pass drains the queue before looking at the time-outs, so bytes already there are
        // delivered even when the time is up. last_byte is the time a byte was taken out, not the
        // time it was written.
        while (got < bytes && !p->rx.empty()) {
            out[got++] = p->rx.front();
            p->rx.pop_front();
            last_byte = GetTickCount();
        }
        // A read of 0 bytes also ends here, without waiting.
        if (got == bytes || at_once) break;
        DWORD now = GetTickCount();
        // Stays infinite when no time-out applies; the read then lasts until all bytes have come.
        uint64_t wait = INFINITE;
        if (total) {
            // The DWORD difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // is 32 ms.
            uint64_t spent = now - start;
            wait = spent >= total_ms ? 0 : total_ms - spent;
        }
        // The interval counts only once a byte has been read, and the value MAXDWORD does not
        // limit the gap. The shorter limit wins: with 70 ms of the total left, an interval of 20
        // and the last byte 5 ms ago, the wait is 15 ms.
        if (got > 0 && t.ReadIntervalTimeout && t.ReadIntervalTimeout != MAXDWORD) {
            DWORD since = now - last_byte;
            uint64_t left = since >= t.ReadIntervalTimeout ? 0 : t.ReadIntervalTimeout - since;
            if (left < wait) wait = left;
        }
        if (wait == 0) break;
        // The event may still be set for bytes that were already drained. Such a wake-up finds an
        // empty queue, and the loop goes round with the wait worked out afresh. A time-out ends
        // the read only if the queue is still empty.
        if (WaitForSingleObject(p->arrived, wait >= INFINITE ? INFINITE : DWORD(wait)) != WAIT_OBJECT_0 &&
            p->rx.empty())
            break;
    }
    // Reads that timed out are logged too, with the count they got and the time they took.
    g_log.reads.push_back({p->index, bytes, got, uint64_t(GetTickCount() - start)});
    return got;
}

COM_EXPORT BOOL COM_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_bytes, PBYTE out, DWORD out_bytes,
                              PDWORD returned) {
    Port* p = port_of(ctx);
    if (!p) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    switch (code) {
    case IOCTL_SERIAL_GET_DCB:
        if (!out || out_bytes < sizeof(DCB)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        std::memcpy(out, &p->dcb, sizeof(DCB));
        if (returned) *returned = sizeof(DCB);
        return TRUE;
    case IOCTL_SERIAL_SET_DCB: {
        if (!in || in_bytes < sizeof(DCB)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        // Checked in a local copy, so a refused DCB leaves the port's state and the log unchanged.
        DCB d;
        std::memcpy(&d, in, sizeof d);
        if (d.BaudRate == 0 || d.ByteSize < 5 || d.ByteSize > 8 || d.Parity > 4 || d.StopBits > 2)
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        p->dcb = d;
        g_log.states.push_back(d);
        return TRUE;
    }
    case IOCTL_SERIAL_GET_TIMEOUTS:
        if (!out || out_bytes < sizeof(COMMTIMEOUTS)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        std::memcpy(out, &p->timeouts, sizeof(COMMTIMEOUTS));
        if (returned) *returned = sizeof(COMMTIMEOUTS);
        return TRUE;
    case IOCTL_SERIAL_SET_TIMEOUTS:
        if (!in || in_bytes < sizeof(COMMTIMEOUTS)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        std::memcpy(&p->timeouts, in, sizeof(COMMTIMEOUTS));
        g_log.timeouts.push_back(p->timeouts);
        return TRUE;
    default: return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    }
}
