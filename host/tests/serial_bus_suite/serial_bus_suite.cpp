// serial_bus_suite: the harness test DLL of the SPI driver "SPI1:". One
// test writes a command byte and two words to the device on channel 0 and
// reads the two words back through two 4-byte exchanges.
#include <cstring>

#include "standin_devices.h"
#include "test_device.h"
#include "test_shell.h"

DBGPARAM dpCurSettings = {u"SERIAL_BUS_SUITE", {u"Errors"}, 0x1};

namespace {

// The SPI client: the driver's table as it returns it, then the handle.
struct SPI_CLIENT {
    SPI_INTERFACE ifc;
    HANDLE device;
};
static_assert(sizeof(SPI_CLIENT) == 36, "the SPI client record is 36 bytes");

BOOL spi_configure(SPI_CLIENT* c, DWORD channel, DWORD word) {
    if (c->ifc.context) return c->ifc.pfnConfigure(c->ifc.context, channel, word);
    DWORD in[2] = {channel, word};
    DWORD ret = 0;
    return DeviceIoControl(c->device, IOCTL_SPI_CONFIGURE, in, sizeof in, nullptr, 0, &ret, nullptr);
}

DWORD spi_write(SPI_CLIENT* c, const void* data, DWORD size) {
    if (c->ifc.context) return c->ifc.pfnWrite(c->ifc.context, data, size);
    DWORD done = 0;
    return WriteFile(c->device, data, size, &done, nullptr) ? done : 0;
}

BOOL spi_exchange(SPI_CLIENT* c, const BYTE* sent, BYTE* received, DWORD size) {
    DWORD ret = 0;
    return DeviceIoControl(c->device, IOCTL_SPI_TRANSFER, const_cast<BYTE*>(sent), size, received, size, &ret,
                           nullptr);
}

INT spi_send_receive(UINT msg, TPPARAM param, LPFUNCTION_TABLE_ENTRY entry) {
    int answer = TestProcStandardAnswer(msg, param, entry);
    if (answer >= 0) return answer;

    TestLogMessage(u"Open %s: device driver\r\n", u"SPI1:");
    SPI_CLIENT* c = TestDeviceClientOpen<SPI_CLIENT>(u"SPI1:", GENERIC_READ | GENERIC_WRITE, DEVICE_IFC_SPI_GUID);
    if (!c) {
        TestLogError(u"Failed open SPI1: device driver!\r\n");
        return TPR_FAIL;
    }
    CeSetThreadPriority(GetCurrentThread(), 80);

    const BYTE command[1] = {0x06};
    spi_configure(c, 0, 0x123D4);
    spi_write(c, command, sizeof command);

    const BYTE status[2] = {0x00, 0x05};
    BYTE status_in[2] = {};
    spi_configure(c, 0, 0x107D4);
    spi_exchange(c, status, status_in, sizeof status);

    // The two words written, least significant byte first; the expected
    // read-back.
    const DWORD words[2] = {0x020020CD, 0x11335577};
    BYTE expected[8];
    for (int w = 0; w < 2; w++)
        for (int b = 0; b < 4; b++) expected[4 * w + b] = BYTE(words[w] >> (8 * b));
    spi_configure(c, 0, 0x12FD4);
    NKDbgPrintfW(u"TEST[0] = 0x%x \r\n", unsigned(words[0]));
    spi_write(c, expected, sizeof expected);

    // Each exchange reads one of the two words back into the received block.
    BYTE received[8] = {};
    const BYTE read_first[4] = {0x00, 0x20, 0x00, 0x03};
    const BYTE read_second[4] = {0x00, 0x21, 0x00, 0x03};
    spi_configure(c, 0, 0x10FD4);
    spi_exchange(c, read_first, received, 4);
    spi_configure(c, 0, 0x10FD4);
    spi_exchange(c, read_second, received + 4, 4);

    TestLogMessage(u"\r\n");
    int result = TPR_PASS;
    if (std::memcmp(expected, received, sizeof expected) == 0) {
        TestLogMessage(u"Done\r\n");
    } else {
        TestLogError(u"compare failed\r\n");
        for (int i = 0; i < 8; i++) {
            TestLogMessage(u"0x%02X\r\n", unsigned(expected[i]));
            TestLogMessage(u"0x%02X\r\n", unsigned(received[i]));
        }
        TestLogMessage(u"\r\n");
        result = TPR_FAIL;
    }
    TestDeviceClientClose(c);
    return result;
}

FUNCTION_TABLE_ENTRY g_tests[] = {
    {u"SPI Send/Receive Test", 0, 0, 1, spi_send_receive},
    {nullptr, 0, 0, 0, nullptr},
};

} // namespace

const TestSuite g_test_suite = {u"spi", g_tests, nullptr};
