// The debug serial port (UART3, polled) and the debug indicator rows on
// GPIO pins.
#include "oal_internal.h"

namespace oal {

namespace {
constexpr UINT32 UART_DATA = 0x00, UART_IER = 0x04, UART_FCR = 0x08, UART_LCR = 0x0C, UART_MCR = 0x10,
                 UART_LSR = 0x14, UART_MDR1 = 0x20, UART_SSR = 0x44, UART_SYSC = 0x54, UART_SYSS = 0x58;
// Set as the last step of OALDebugSerialInit. Until then writes are dropped and reads report that
// no byte is there.
UINT32 g_oalDebugUart = 0;
struct LedPin {
    UINT32 reg;
    UINT32 mask;
    UINT32 row;
};
LedPin g_oalDebugLedPin[4];
// The last value written to a row, and the index of its pin in g_oalDebugLedPin, or 0xFFFFFFFF for
// a row without one.
struct LedRow {
    UINT32 value;
    UINT32 entry;
};
LedRow g_oalDebugLedRow[32];
UINT32 g_snapshot[124];
} // namespace

void OALDebugSerialInit() {
    UINT32 u = OALPAtoUA(0x48020000);
    OUTREG8(u + UART_SYSC, 2);
    while (!(INREG8(u + UART_SYSS) & 1)) OALPollPause();
    // With the top bit set, the data and interrupt registers become the two halves of the baud
    // divisor, here 26. The later write of 3 makes them normal registers again.
    OUTREG8(u + UART_LCR, 0x80);
    OUTREG8(u + UART_DATA, 26);
    OUTREG8(u + UART_IER, 0);
    OUTREG8(u + UART_LCR, 3);
    OUTREG8(u + UART_FCR, 1);
    OUTREG8(u + UART_IER, 0);
    OUTREG8(u + UART_MCR, 3);
    OUTREG8(u + UART_MDR1, 0);
    UINT32 gpio1 = OALPAtoUA(0x4A31013C), gpio2 = OALPAtoUA(0x4805513C);
    g_oalDebugLedPin[0] = {gpio1, 0x1000000, 29};
    g_oalDebugLedPin[1] = {gpio1, 0x2000000, 30};
    g_oalDebugLedPin[2] = {gpio1, 0x100, 31};
    g_oalDebugLedPin[3] = {gpio2, 0x800000, 21};
    for (auto& r : g_oalDebugLedRow) r = {0, 0xFFFFFFFFu};
    const UINT32 rows[4] = {29, 30, 31, 21};
    for (UINT32 e = 0; e < 4; ++e) g_oalDebugLedRow[rows[e]].entry = e;
    g_oalDebugUart = u;
}

void OALDebugSerialWriteByte(uint8_t b) {
    if (!g_oalDebugUart) return;
    while (INREG8(g_oalDebugUart + UART_SSR) & 1) OALPollPause();
    OUTREG8(g_oalDebugUart + UART_DATA, b);
}

// Never waits: 0xFF means no byte is there and 0xFE a receive error.
int OALDebugSerialReadByte() {
    if (!g_oalDebugUart) return 0xFF;
    UINT32 lsr = INREG8(g_oalDebugUart + UART_LSR);
    if (!(lsr & 1)) return 0xFF;
    // The byte is taken out even when the status shows an error, so it does not block the next
    // one.
    int b = INREG8(g_oalDebugUart + UART_DATA);
    return (lsr & 0x1E) ? 0xFE : b;
}

void OALDebugSerialWriteString(const char16_t* s) {
    for (; *s; ++s) OALDebugSerialWriteByte(*s < 0x80 ? uint8_t(*s) : uint8_t('?'));
}

void OALDebugLedWrite(UINT32 row, UINT32 value) {
    if (row >= 32) return;
    // The value is remembered even when the row has no pin. Row 31 keeps only bit 0, so writing 2
    // there turns its pin off.
    g_oalDebugLedRow[row].value = row == 31 ? (value & 1) : value;
    UINT32 e = g_oalDebugLedRow[row].entry;
    if (e >= 4 || g_oalDebugLedPin[e].row != row || !g_oalDebugLedPin[e].reg) return;
    UINT32 v = INREG32(g_oalDebugLedPin[e].reg) & ~g_oalDebugLedPin[e].mask;
    if (g_oalDebugLedRow[row].value) v |= g_oalDebugLedPin[e].mask;
    OUTREG32(g_oalDebugLedPin[e].reg, v);
}

BOOL OALCopyRegisterSnapshot(void* buffer, UINT32 size) {
    // The buffer must hold the full 124 words, 496 bytes; no partial copy is made.
    if (!buffer || size < sizeof g_snapshot) return FALSE;
    __builtin_memcpy(buffer, g_snapshot, sizeof g_snapshot);
    return TRUE;
}

} // namespace oal
