// uart_echo_check: writes 8 KiB of pseudo-random bytes in chunks to "COM3:"
// and reads each chunk back from "COM2:" (the two ports are wired to each
// other). The first argument, 1-8191, replaces the chunk size of 200.
// Everything goes to the debug output; the last line is the verdict. Exit
// code 0.
#include <cstdlib>
#include <cstring>

#include "wince/platform.h"

// Sets up both ports, fills one buffer with generated bytes and sends it chunk by chunk, checking
// what arrives before the next chunk goes out. The first failure skips the remaining transfers,
// but control still reaches the cleanup and the verdict at the end of WinMain. The exit code is
// the same either way, so only the printed text tells the result.
DBGPARAM dpCurSettings = {u"UART_ECHO_CHECK", {u"Errors"}, 0x1};

namespace {

constexpr int kBufferBytes = 8192;

HANDLE open_port(LPCWSTR name) {
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return h;
}

// Starts from the port's current state, so DCB fields not set here keep the driver's values.
bool configure(HANDLE h) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return false;
    dcb.BaudRate = CBR_115200;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDsrSensitivity = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fAbortOnError = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(h, &dcb)) return false;
    // In order: read interval, read multiplier, read constant, write multiplier, write constant. A
    // silent read of 200 bytes ends after 5000 + 10 * 200 = 7000 ms; a write gets 5000 ms whatever
    // its size.
    COMMTIMEOUTS t{5000, 10, 5000, 0, 5000};
    return SetCommTimeouts(h, &t) != FALSE;
}

// The chunk must be 1 to 8192: zero would divide by zero, and a larger one would give no chunks
// and so return true with nothing sent. A remainder is left out, such as the last 192 bytes with
// chunks of 200.
bool exchange(HANDLE sender, HANDLE receiver, const BYTE* sent, BYTE* received, int chunk) {
    int chunks = kBufferBytes / chunk;
    for (int i = 0; i < chunks; i++) {
        const BYTE* out = sent + i * chunk;
        NKDbgPrintfW(u"Writing chunk of %d bytes...\r\n", chunk);
        DWORD done = 0;
        if (!WriteFile(sender, out, DWORD(chunk), &done, nullptr) || done != DWORD(chunk)) {
            NKDbgPrintfW(u"ERROR: Writing to COM port failed!\r\n");
            return false;
        }
        NKDbgPrintfW(u"Reading back %d bytes...\r\n", chunk);
        // Wipes the preceding chunk, so that old bytes cannot pass for newly received ones.
        std::memset(received, 0xDE, size_t(chunk));
        DWORD got = 0;
        if (!ReadFile(receiver, received, DWORD(chunk), &got, nullptr)) {
            NKDbgPrintfW(u"ERROR: Reading from COM port failed!\r\n");
            return false;
        }
        // A read that times out still succeeds, just with fewer bytes, so the count needs its own
        // check.
        if (got != DWORD(chunk)) {
            NKDbgPrintfW(u"ERROR: Read incorrect number of bytes (%d)\r\n", int(got));
            return false;
        }
        if (std::memcmp(received, out, size_t(chunk)) != 0) {
            NKDbgPrintfW(u"Data read back does not compare to data written!\r\n");
            return false;
        }
        NKDbgPrintfW(u"OK, data matches\r\n");
    }
    return true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR cmdline, int) {
    int chunk = 200;
    if (cmdline && *cmdline) {
        long v = wcstol(cmdline, nullptr, 10);
        // Text that is no number parses as 0 and so keeps the default of 200.
        if (v >= 1 && v <= 8191) chunk = int(v);
    }
    NKDbgPrintfW(u"UART2/3 Loopback Test\r\n\r\n");
    bool ok = false;
    HANDLE com2 = INVALID_HANDLE_VALUE, com3 = INVALID_HANDLE_VALUE;
    BYTE* sent = nullptr;
    BYTE* received = nullptr;
    // The chain stops at the first failure, which leaves com3 at INVALID_HANDLE_VALUE if COM2
    // could not be set up.
    bool opened = (com2 = open_port(u"COM2:")) != INVALID_HANDLE_VALUE && configure(com2) &&
                  (com3 = open_port(u"COM3:")) != INVALID_HANDLE_VALUE && configure(com3);
    if (!opened) {
        NKDbgPrintfW(u"ERROR: Cannot open/configure COM ports! COM2 handle = %x, COM3 handle = 0x%x\r\n",
                     unsigned(uintptr_t(com2)), unsigned(uintptr_t(com3)));
    } else {
        sent = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, kBufferBytes));
        received = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, kBufferBytes));
        if (!sent || !received) {
            NKDbgPrintfW(u"ERROR: Cannot create data ports\r\n");
        } else {
            // A fixed seed makes the bytes the same on each run.
            srand(300);
            for (int i = 0; i < kBufferBytes; i++) sent[i] = BYTE(rand() & 0xFF);
            ok = exchange(com3, com2, sent, received, chunk);
            if (!ok) NKDbgPrintfW(u"ERROR: Error while writing to COM3 or reading from COM2\r\n");
        }
    }
    // Reached after partial setup too, so each handle and buffer is tested on its own.
    if (com2 != INVALID_HANDLE_VALUE) CloseHandle(com2);
    if (com3 != INVALID_HANDLE_VALUE) CloseHandle(com3);
    if (sent) LocalFree(sent);
    if (received) LocalFree(received);
    NKDbgPrintfW(ok ? u"SUCCESS: Serial port loopback test passed\r\n" : u"FAILURE: Serial port loopback test failed\r\n");
    return 0;
}
