// Stand-in of the SPI driver ("SPI1:"), a device outside the system. It
// records every configuration, write and transfer (SpiStandInLog). A
// transfer whose second byte sent is 0x20 or 0x21 is answered with the
// first or second 4-byte word of the last write (the device's read-back
// of what was written); any other transfer is answered with zero bytes.
#include <cstring>

#include "standin_devices.h"

// Two ways in, the I/O control calls and the function table handed to a caller, end in the same
// helpers, which check the device and add a record to one log. A record's by_table flag tells
// which way was taken. Each accepted write also replaces the remembered bytes that later transfers
// read back. SPI_Init forgets those bytes but leaves the log as it is.
#define SPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kTag = 0x53504931;   // 'SPI1'

struct Spi {
    DWORD tag = kTag;
    std::vector<uint8_t> last_write;
};

Spi g_spi;
SpiStandInLog g_log;

// Off means exactly "0"; an unset option, or a value such as "00", leaves the feature on.
bool option_off(const char* name) {
    const char* v = SimBoardOption(name);
    return v && v[0] == '0' && v[1] == 0;
}

// The context is the device's address carried in a DWORD, so that address must fit 32 bits. Zero
// is refused before the tag is read through it.
Spi* dev_of(DWORD ctx) {
    auto* s = reinterpret_cast<Spi*>(uintptr_t(ctx));
    return s && s->tag == kTag ? s : nullptr;
}

BOOL configure(Spi* s, DWORD channel, DWORD word, bool by_table) {
    if (!s) return FALSE;
    g_log.configs.push_back({channel, word, by_table});
    return TRUE;
}

DWORD write_bytes(Spi* s, const void* data, DWORD size, bool by_table) {
    // A null buffer passes only with size 0, which logs an empty write and forgets the bytes of
    // the one before.
    if (!s || (!data && size)) return 0;
    auto* b = static_cast<const uint8_t*>(data);
    s->last_write.assign(b, b + size);
    g_log.writes.push_back({s->last_write, by_table});
    return size;
}

BOOL table_configure(DWORD ctx, DWORD channel, DWORD word) { return configure(dev_of(ctx), channel, word, true); }
DWORD table_write(DWORD ctx, const void* data, DWORD size) { return write_bytes(dev_of(ctx), data, size, true); }
BOOL table_unused(DWORD) { return SetLastError(ERROR_NOT_SUPPORTED), FALSE; }

} // namespace

SPI_EXPORT SpiStandInLog* SpiStandIn_Log() { return &g_log; }

SPI_EXPORT DWORD SPI_Init(LPCWSTR, LPCVOID) {
    if (option_off("spi.present")) return 0;
    g_spi.last_write.clear();
    return DWORD(uintptr_t(&g_spi));
}
SPI_EXPORT BOOL SPI_Deinit(DWORD ctx) { return dev_of(ctx) != nullptr; }
SPI_EXPORT DWORD SPI_Open(DWORD ctx, DWORD, DWORD) {
    if (!dev_of(ctx)) return 0;
    g_log.opens++;
    return ctx;
}
SPI_EXPORT BOOL SPI_Close(DWORD ctx) { return dev_of(ctx) != nullptr; }
SPI_EXPORT DWORD SPI_Write(DWORD ctx, LPCVOID buf, DWORD bytes) {
    Spi* s = dev_of(ctx);
    // A bad context gives -1, while a null buffer with a size gives 0 from write_bytes.
    if (!s) return DWORD(-1);
    return write_bytes(s, buf, bytes, false);
}
SPI_EXPORT BOOL SPI_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_bytes, PBYTE out, DWORD out_bytes,
                              PDWORD returned) {
    Spi* s = dev_of(ctx);
    if (!s) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    switch (code) {
    case IOCTL_GET_DRIVER_INTERFACE: {
        if (!in || in_bytes != sizeof(GUID) || std::memcmp(in, &DEVICE_IFC_SPI_GUID, sizeof(GUID)) != 0 || !out ||
            out_bytes < sizeof(SPI_INTERFACE))
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        // Tested after the parameters, so a malformed request gets ERROR_INVALID_PARAMETER even
        // with the table switched off.
        if (option_off("spi.interface")) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
        SPI_INTERFACE t = {ctx, table_unused, table_configure, table_unused, table_write, table_unused, table_unused,
                           table_unused};
        std::memcpy(out, &t, sizeof t);
        if (returned) *returned = sizeof t;
        return TRUE;
    }
    case IOCTL_SPI_CONFIGURE: {
        if (!in || in_bytes != 8) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        DWORD w[2];
        std::memcpy(w, in, 8);
        return configure(s, w[0], w[1], false);
    }
    case IOCTL_SPI_TRANSFER: {
        if (!in || !out || in_bytes == 0 || in_bytes != out_bytes) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        SpiStandInLog::Transfer t;
        t.sent.assign(in, in + in_bytes);
        t.received.assign(out_bytes, 0);
        // After a write of CD 20 00 02 77 55 33 11, a second byte of 0x21 starts at offset 4 and
        // returns 77 55 33 11. Bytes beyond the fourth, or beyond the end of the last write, stay
        // zero.
        if (in_bytes >= 2 && (in[1] == 0x20 || in[1] == 0x21)) {
            size_t from = in[1] == 0x20 ? 0 : 4;
            for (size_t i = 0; i < out_bytes && i < 4 && from + i < s->last_write.size(); i++)
                t.received[i] = s->last_write[from + i];
        }
        // The input was copied and examined before this, so both buffers may be the same memory.
        // The copy must also come before the record is moved into the log.
        std::memcpy(out, t.received.data(), out_bytes);
        if (returned) *returned = out_bytes;
        g_log.transfers.push_back(std::move(t));
        return TRUE;
    }
    default: return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    }
}
