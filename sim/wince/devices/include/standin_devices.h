// What callers and tests see of the stand-ins of four devices outside the
// system: the SPI driver "SPI1:", the link HAL "QNB1:", the connected
// serial ports "COM2:"/"COM3:" and the camera driver "CAM1:". The
// interface codes, GUIDs and tables are the devices' own; the logs below
// are the stand-ins' records for tests (each stand-in exports a function
// that returns its log: look it up with GetProcAddress on the loaded
// module).
//
// Board options read by the stand-ins:
//   spi.present=0  "SPI1:" does not come up      spi.interface=0  it withholds its table
//   qnb.present=0  "QNB1:" does not come up
//   com.wire=0     the wire between COM2 and COM3 is missing (writes go nowhere)
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "com/com.h"
#include "wince/platform.h"

#ifndef IOCTL_GET_DRIVER_INTERFACE
#define IOCTL_GET_DRIVER_INTERFACE 0x00220400u
#endif

// ---- "SPI1:" -----------------------------------------------------------------
// {2e559225-c95e-4300-86e9-6a5cbc07328f}
inline constexpr GUID DEVICE_IFC_SPI_GUID = {0x2e559225, 0xc95e, 0x4300, {0x86, 0xe9, 0x6a, 0x5c, 0xbc, 0x07, 0x32, 0x8f}};
#define IOCTL_SPI_CONFIGURE 0x00220800u   // in: {u32 channel, u32 configuration word}
#define IOCTL_SPI_TRANSFER 0x00220804u    // in: the bytes sent; out: as many bytes received

// The SPI driver's in-process table (32 bytes): its first word is the
// driver context (0: no table), entry 2 configures a channel, entry 4
// writes (the count written, 0 on failure).
typedef struct _SPI_INTERFACE {
    DWORD context;
    BOOL (*pfnEntry1)(DWORD context);
    BOOL (*pfnConfigure)(DWORD context, DWORD channel, DWORD config);
    BOOL (*pfnEntry3)(DWORD context);
    DWORD (*pfnWrite)(DWORD context, const void* data, DWORD size);
    BOOL (*pfnEntry5)(DWORD context);
    BOOL (*pfnEntry6)(DWORD context);
    BOOL (*pfnEntry7)(DWORD context);
} SPI_INTERFACE;
static_assert(sizeof(SPI_INTERFACE) == 32, "the SPI table is 32 bytes");

// ---- "QNB1:" -----------------------------------------------------------------
// {a888cc14-9611-4756-9969-bf2688631e6a}
inline constexpr GUID DEVICE_IFC_QNB_GUID = {0xa888cc14, 0x9611, 0x4756, {0x99, 0x69, 0xbf, 0x26, 0x88, 0x63, 0x1e, 0x6a}};
// The link HAL's table (72 bytes): the driver context, then 17 entries.
typedef struct _QNB_INTERFACE {
    DWORD context;
    BOOL (*pfnEntry[17])(DWORD context);
} QNB_INTERFACE;
static_assert(sizeof(QNB_INTERFACE) == 72, "the link HAL table is 72 bytes");

// ---- "CAM1:" -----------------------------------------------------------------
#define IOCTL_CS_PROPERTY 0x002F0003u
#define IOCTL_CAM_PRIVATE_PROPERTY 0x00230C00u

// ---- the stand-ins' logs ----------------------------------------------------------
struct SpiStandInLog {
    struct Config {
        DWORD channel, word;
        bool by_table;   // through the table (else IOCTL_SPI_CONFIGURE)
    };
    struct Write {
        std::vector<uint8_t> bytes;
        bool by_table;   // through the table (else a file write)
    };
    struct Transfer {
        std::vector<uint8_t> sent, received;
    };
    std::vector<Config> configs;
    std::vector<Write> writes;
    std::vector<Transfer> transfers;
    unsigned opens = 0;
    void clear() { *this = SpiStandInLog{}; }
};
#define SPI_STANDIN_LOG_SYMBOL "SpiStandIn_Log"   // SpiStandInLog* SpiStandIn_Log()

struct CamStandInLog {
    struct Request {
        DWORD code;
        std::vector<uint8_t> in;   // the input buffer as sent
        DWORD out_bytes;
    };
    std::vector<Request> requests;
    unsigned opens = 0, closes = 0;
    void clear() { *this = CamStandInLog{}; }
};
#define CAM_STANDIN_LOG_SYMBOL "CamStandIn_Log"   // CamStandInLog* CamStandIn_Log()

struct ComStandInLog {
    struct Read {
        DWORD port, asked, got;
        uint64_t waited_ms;   // board time the read took
    };
    std::vector<Read> reads;
    std::vector<DCB> states;            // every SetCommState, in order
    std::vector<COMMTIMEOUTS> timeouts;   // every SetCommTimeouts
    uint64_t bytes_written = 0;
    std::vector<uint8_t> sent;   // every byte written, on either port
    void clear() { *this = ComStandInLog{}; }
};
#define COM_STANDIN_LOG_SYMBOL "ComStandIn_Log"   // ComStandInLog* ComStandIn_Log()

// "KPA1:", the companion chip's audio side: every resource request of its
// table's seventh entry (index, on) in order, and each resource's state.
struct KpaStandInLog {
    struct Request {
        DWORD index;
        bool on;
        bool operator==(const Request&) const = default;
    };
    std::vector<Request> requests;
    std::map<DWORD, bool> on;
    unsigned opens = 0, closes = 0;
    void clear() { *this = KpaStandInLog{}; }
};
#define KPA_STANDIN_LOG_SYMBOL "KpaStandIn_Log"   // KpaStandInLog* KpaStandIn_Log()
