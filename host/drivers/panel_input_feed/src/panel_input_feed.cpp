// The touch driver's platform part: it drives the resistive touch
// controller on I2C and the GPIO line that signals a touch, samples the
// controller while the panel is touched, filters and debounces the
// samples and hands touch-input reports to the platform's touch model
// driver. On its first start without calibration data it waits for the
// window system and starts the interactive calibration.
#include <cstring>

#include "touch_mdd.h"
#include "wince/mmio.h"
#include "wince/pm.h"

// The mask 0x3 sets bits 0 and 1, so the Errors and Warnings zones start enabled and Info and
// Function start disabled. The RETAILMSG calls below pass a constant 1 and do not depend on it.
DBGPARAM dpCurSettings = {u"TOUCH", {u"Errors", u"Warnings", u"Info", u"Function"}, 0x3};

namespace {

constexpr DWORD kTouchPin = 117, kTouchPinMode = 9;
constexpr DWORD kI2cDevice = 0x50, kSlave = 0x41;
constexpr DWORD kPadBlock = 0x4A100000, kPadBlockBytes = 0x710, kTouchPad = 0x104;
constexpr WORD kTouchPadValue = 0x0103;
constexpr DWORD kDefaultRate = 200, kDebounce = 1, kIdleSleepMs = 40, kPriority = 109;
constexpr int kNoise = 30;
constexpr int kMaxRestarts = 8;        // an averaged sample gives up after this many restarts
constexpr DWORD kStopWaitMs = 1000;    // how long disable waits for the thread to end
constexpr int kAttempts = 5;
constexpr DWORD kIoctlGetDriverInterface = 0x220400;
constexpr DWORD kIoctlGioSetMode = 0x220C10, kIoctlGioIrqInit = 0x220C20, kIoctlGioIrqDone = 0x220C24,
                kIoctlGioIrqRelease = 0x220C40, kIoctlGioIrqMask = 0x220C50;
// Bit 0 means there is something to report, bit 1 means the panel is down, and 0x10 means nothing
// to report. Down is therefore 3 and up is 1.
constexpr DWORD kFlagsNone = 0x10, kFlagsDown = 3, kFlagsUp = 1;
constexpr DWORD kReportFirst = 10, kReportMore = 9, kReportUp = 4;
// {a0272611-dea0-4678-ae62-65615b7d53aa}
constexpr GUID kGioGuid = {0xa0272611, 0xdea0, 0x4678, {0xae, 0x62, 0x65, 0x61, 0x5b, 0x7d, 0x53, 0xaa}};

struct Sample {
    WORD x, y;
};

// The GPIO driver's table: context, then entries; word 2 sets a pin's
// mode, 7 binds its interrupt, 9 acknowledges, 10 releases, 11 masks.
struct GioTable {
    void* context;
    void* entry[11];
};
static_assert(sizeof(void*) != 4 || sizeof(GioTable) == 48, "the GPIO table is 48 bytes");

// All state is static: one touch panel per system.
bool g_initialised = false;
TOUCH_REPORT_FN g_report = nullptr;
void* g_mddContext = nullptr;
DWORD g_rate = kDefaultRate;
DWORD g_power = D0;
// How long the touch thread waits on its event: INFINITE while the panel is untouched, one sample
// period while it is touched.
DWORD g_timeout = INFINITE;
// Counts settled, still-touched wakes of the current contact for the debounce; an untouched wake
// sets it back to 0.
DWORD g_counter = 0;
// g_last is the newest averaged sample, g_lastReported the one last sent as down, and g_contactPos
// the position that report() repeats when the contact ends.
Sample g_last{}, g_lastReported{}, g_contactPos{};
// g_reportedDown says whether the previous completed wake reported down, which is what makes an up
// report due. g_contact tells report() whether a down report starts a contact or continues one.
bool g_reportedDown = false, g_contact = false;
GioTable g_gio{};
HANDLE g_gioHandle = INVALID_HANDLE_VALUE;
HANDLE g_i2c = nullptr;
HANDLE g_event = nullptr, g_thread = nullptr, g_calThread = nullptr;
volatile bool g_exit = false;
int g_context = 0;   // the address handed out as the platform part's context

// ---- GPIO client ------------------------------------------------------------------------

BOOL gio_call(int word, DWORD code, DWORD a, DWORD b, int args) {
    // Words are counted from 1 with the context as word 1, so word 2 is entry[0] and word 11 is
    // entry[9]. When the context or the entry is null, the call goes through DeviceIoControl with
    // args DWORDs of input, 4 or 8 bytes.
    if (g_gio.context && g_gio.entry[word - 2]) {
        if (args == 1) return reinterpret_cast<BOOL (*)(void*, DWORD)>(g_gio.entry[word - 2])(g_gio.context, a);
        return reinterpret_cast<BOOL (*)(void*, DWORD, DWORD)>(g_gio.entry[word - 2])(g_gio.context, a, b);
    }
    DWORD in[2] = {a, b};
    return DeviceIoControl(g_gioHandle, code, in, DWORD(4 * args), nullptr, 0, nullptr, nullptr);
}
BOOL gio_set_mode(DWORD pin, DWORD mode) { return gio_call(2, kIoctlGioSetMode, pin, mode, 2); }
BOOL gio_irq_init(DWORD pin, HANDLE ev) {
    // Called directly because this entry takes the event as a HANDLE, while gio_call passes its
    // arguments as DWORDs.
    if (g_gio.context && g_gio.entry[5])
        return reinterpret_cast<BOOL (*)(void*, DWORD, HANDLE)>(g_gio.entry[5])(g_gio.context, pin, ev);
    return gio_call(7, kIoctlGioIrqInit, pin, DWORD(uintptr_t(ev)), 2);
}
BOOL gio_irq_done(DWORD pin) { return gio_call(9, kIoctlGioIrqDone, pin, 0, 1); }
BOOL gio_irq_release(DWORD pin) { return gio_call(10, kIoctlGioIrqRelease, pin, 0, 1); }
BOOL gio_irq_mask(DWORD pin, BOOL masked) { return gio_call(11, kIoctlGioIrqMask, pin, DWORD(masked), 2); }

bool gio_open() {
    g_gioHandle = CreateFileW(u"GIO1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (g_gioHandle == INVALID_HANDLE_VALUE) return false;
    std::memset(&g_gio, 0, sizeof g_gio);
    GUID g = kGioGuid;
    // The table is optional. If the query fails it is cleared again, so no partly written entry is
    // used and each GPIO call falls back to its control code.
    if (!DeviceIoControl(g_gioHandle, kIoctlGetDriverInterface, &g, sizeof g, &g_gio, sizeof g_gio, nullptr, nullptr))
        std::memset(&g_gio, 0, sizeof g_gio);
    return true;
}

void gio_close() {
    if (g_gioHandle != INVALID_HANDLE_VALUE) CloseHandle(g_gioHandle);
    g_gioHandle = INVALID_HANDLE_VALUE;
    std::memset(&g_gio, 0, sizeof g_gio);
}

// ---- controller ---------------------------------------------------------------------------

void write_touch(BYTE reg, BYTE value) {
    // Both 0 and 0xFFFFFFFF count as a failed transfer. After five failures the function returns
    // without telling the caller.
    for (int i = 0; i < kAttempts; i++) {
        DWORD n = I2CWrite(g_i2c, reg, &value, 1);
        if (n != 0 && n != 0xFFFFFFFFu) return;
        RETAILMSG(1, (u"writeTouch_8 failed\r\n"));
    }
}

BYTE read_touch(BYTE reg) {
    for (int i = 0; i < kAttempts; i++) {
        BYTE v = 0;
        if (I2CRead(g_i2c, reg, &v, 1) == 1) return v;
        RETAILMSG(1, (u"INFO: readTouch_8 failed\r\n"));
    }
    // A register that cannot be read comes back as 0. For register 0x40 the sampling code sees bit
    // 0x80 clear and takes the panel as untouched.
    return 0;
}

void configure_stmp() {
    RETAILMSG(1, (u"using GPIO %d for touch\r\n", int(kTouchPin)));
    RETAILMSG(1, (u"++ConfigureSTMP\r\n"));
    read_touch(0x00);
    read_touch(0x01);
    // Register and value pairs, written in this order. Register 0x40 appears twice: 0x00 goes in
    // before 0x41 and the entries after it, and 0x01 is the last write.
    static const BYTE seq[][2] = {{0x03, 0x02}, {0x04, 0x00}, {0x17, 0x00}, {0x21, 0x01}, {0x20, 0x6D},
                                  {0x0A, 0x01}, {0x0B, 0xFF}, {0x09, 0x01}, {0x40, 0x00}, {0x41, 0x9A},
                                  {0x4A, 0x05}, {0x4B, 0x01}, {0x58, 0x01}, {0x56, 0x07}, {0x40, 0x01}};
    bool first = true;
    for (auto& w : seq) {
        write_touch(w[0], w[1]);
        // Each write after the first is followed by a read of the same register; the value read is
        // discarded.
        if (!first) read_touch(w[0]);
        first = false;
    }
}

void raw_sample(Sample* s) {
    BYTE b[4];
    if (I2CRead(g_i2c, 0xD7, b, 4) != 4) return;   // the previous values stay
    // Two 12-bit values are packed into three bytes, sharing the middle one. Bytes 0x12 0x34 0x56
    // give x = 0x123 and y = 0x456.
    s->x = WORD(b[0] * 16 + (b[1] >> 4));
    s->y = WORD((b[1] & 0x0F) * 256 + b[2]);
}

// The WORD casts wrap a negative difference to a large number, so only the difference in the right
// direction can pass. With avg 100, v passes from 70 up to 129.
bool close_to(WORD avg, WORD v) { return WORD(avg - v) <= kNoise || WORD(v - avg) < kNoise; }

// Three samples within the noise limit of their running average; false
// when the panel kept moving for kMaxRestarts restarts.
bool averaged_sample(Sample* out) {
    Sample avg = *out;
    for (int restarts = 0;; restarts++) {
        // The first pass has restarts 0, so nine passes are made before the function gives up;
        // *out is then left unchanged.
        if (restarts > kMaxRestarts) return false;
        raw_sample(&avg);
        int good = 1;
        while (good < 3) {
            // Starts as a copy of avg because raw_sample leaves its argument alone when the read
            // fails; such a read then compares as equal.
            Sample s = avg;
            raw_sample(&s);
            if (!close_to(avg.x, s.x) || !close_to(avg.y, s.y)) break;
            // Each new sample weighs as much as all earlier ones together: 100, 110 and 120 give
            // 105, then 112 after integer division.
            avg.x = WORD((avg.x + s.x) / 2);
            avg.y = WORD((avg.y + s.y) / 2);
            good++;
        }
        if (good == 3) break;
    }
    *out = avg;
    if (avg.y == 0) Sleep(kIdleSleepMs);
    return true;
}

void report(DWORD flags, Sample s) {
    // Drops kFlagsNone, so a wake with nothing to say never reaches the callback.
    if (!(flags & 1) || (flags & 0x10)) return;
    TOUCH_INPUT in{};
    if (flags & 2) {
        g_contactPos = s;
        // A contact yields one kReportFirst, then kReportMore for each further down report, and
        // kReportUp at its end. The up report carries the position of the last down report and
        // ignores s.
        in.flags = g_contact ? kReportMore : kReportFirst;
        g_contact = true;
    } else {
        in.flags = kReportUp;
        g_contact = false;
    }
    in.x = g_contactPos.x;
    in.y = g_contactPos.y;
    if (g_report) g_report(g_mddContext, 1, &in);
}

DWORD period_ms() {
    // The default rate of 200 gives 5 ms. g_rate is never 0 here, since the set-rate request
    // refuses it.
    DWORD p = 1000 / g_rate;
    return p ? p : 1;   // a rate above 1000 must not make the thread spin
}

// Runs once per wake of the touch thread, whether the event or the timeout woke it. It decides
// between down, up and nothing from the touch bit, the debounce count and what the previous wake
// reported.
void read_panel_and_report() {
    DWORD flags = kFlagsNone;
    Sample result{};
    bool detected = (read_touch(0x40) & 0x80) != 0;
    Sample sample = g_last;
    if (detected) {
        if (!averaged_sample(&sample)) {
            // The panel would not settle: nothing is reported for this
            // wake, and the contact's state stays as it was.
            g_timeout = period_ms();
            return;
        }
        // The touch bit is read again after averaging, because the panel may have been released
        // while the samples were taken; such a sample is not reported as down.
        bool still = (read_touch(0x40) & 0x80) != 0;
        // Reports run one sample behind. Wakes 1 and 2 of a contact raise the counter to 1 and 2
        // and only store their samples; wake 3 finds 2 > 1 and reports the sample of wake 2.
        if (still && g_counter > kDebounce) {
            result = g_last;
            flags = kFlagsDown;
            g_lastReported = g_last;
        } else if (still) {
            g_counter++;
        }
    }
    // A down that was reported is closed by exactly one up, because g_reportedDown is cleared just
    // below.
    if (flags != kFlagsDown && g_reportedDown) {
        result = g_lastReported;
        flags = kFlagsUp;
    }
    g_reportedDown = flags == kFlagsDown;
    if (detected) {
        g_timeout = period_ms();
        g_last = sample;
    } else {
        // The contact is over: debounce starts afresh and polling stops. The interrupt is
        // acknowledged only here, not while the panel is being polled, and the next wake then has
        // to come from the event.
        g_counter = 0;
        g_last = Sample{};
        g_timeout = INFINITE;
        write_touch(0x0B, 0xFF);
        write_touch(0x0A, 0x0E);
        gio_irq_done(kTouchPin);
    }
    report(flags, result);
}

DWORD touch_thread(LPVOID) {
    while (!g_exit) {
        WaitForSingleObject(g_event, g_timeout);
        // Checked again after the wait, since stop_thread wakes the thread through the same event
        // and no sample should be taken then.
        if (g_exit) break;
        read_panel_and_report();
    }
    gio_irq_done(kTouchPin);
    gio_irq_release(kTouchPin);
    // The thread closes its own event, after releasing the interrupt that was bound to it.
    CloseHandle(g_event);
    g_event = nullptr;
    return 0;
}

BOOL start_thread() {
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = kPadBlock;
    auto* pads = static_cast<volatile WORD*>(MmMapIoSpace(pa, kPadBlockBytes, FALSE));
    if (pads) {
        // The pointer counts WORDs, so the byte offset is halved: 0x104 becomes index 0x82. This
        // is done on every enable request, even when the thread already runs.
        WRITE_REGISTER_USHORT(pads + kTouchPad / 2, kTouchPadValue);
        MmUnmapIoSpace(const_cast<WORD*>(pads), kPadBlockBytes);
    }
    if (g_thread) return TRUE;
    g_exit = false;
    // Auto-reset, so each signal releases one wait and the thread need not reset it.
    g_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_event) return FALSE;
    if (!gio_set_mode(kTouchPin, kTouchPinMode) || !gio_irq_init(kTouchPin, g_event))
        RETAILMSG(1, (u"GPIOInterruptInitialize failed\r\n"));
    g_thread = CreateThread(nullptr, 0, touch_thread, nullptr, 0, nullptr);
    if (!g_thread) {
        CloseHandle(g_event);
        g_event = nullptr;
        return FALSE;
    }
    RETAILMSG(1, (u"Setting Touch IST Priority to %d\r\n", int(kPriority)));
    CeSetThreadPriority(g_thread, int(kPriority));
    return TRUE;
}

// Ends the thread and waits for it (bounded), so that nothing it still
// uses is closed under it.
void stop_thread() {
    if (g_event) {
        // The order matters: the interrupt is masked first, and g_exit is set before the event.
        // Signalled the other way round, the thread could wake, see g_exit still false and go back
        // to an infinite wait.
        gio_irq_mask(kTouchPin, TRUE);
        g_exit = true;
        SetEvent(g_event);
    }
    if (g_thread) {
        WaitForSingleObject(g_thread, kStopWaitMs);
        CloseHandle(g_thread);
        g_thread = nullptr;
    }
}

// Runs on its own thread because the wait for the window system has no limit and would otherwise
// hold up TouchPddInit.
DWORD calibration_thread(LPVOID) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\TOUCH", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD type = 0, n = 0;
    // Only the presence of the value is tested, not its type or content; if it exists, calibration
    // is skipped.
    bool have = RegQueryValueExW(key, u"CalibrationData", nullptr, &type, nullptr, &n) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (have) return 0;
    HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"SYSTEM/GweApiSetReady");
    if (!ready) return 0;
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    TouchCalibrate();
    return 0;
}

// ---- the operations ---------------------------------------------------------------------

void pdd_deinit(void*) {
    // The thread goes first, since it uses both the GPIO handle and the I2C handle closed below.
    stop_thread();
    gio_close();
    if (g_i2c) I2CClose(g_i2c);
    g_i2c = nullptr;
    g_initialised = false;
}

void pdd_power(void*) {}

BOOL invalid() { return SetLastError(ERROR_INVALID_PARAMETER), FALSE; }

BOOL put(PBYTE out, const void* v, DWORD n, PDWORD ret) {
    // The caller's buffer is written through a guarded copy, so a bad pointer becomes
    // ERROR_INVALID_PARAMETER; the returned size is set only on success.
    if (!CeSafeCopyMemory(out, v, n)) return invalid();
    if (ret) *ret = n;
    return TRUE;
}

BOOL pdd_ioctl(void*, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret) {
    DWORD v = 0;
    switch (code) {
    case IOCTL_POWER_CAPABILITIES: {
        if (!out || out_n != sizeof(POWER_CAPABILITIES)) return invalid();
        POWER_CAPABILITIES caps;
        std::memset(&caps, 0, sizeof caps);
        // Bits 0 to 4, one for each state from D0 to D4.
        caps.DeviceDx = 0x1F;
        return put(out, &caps, sizeof caps, ret);
    }
    case IOCTL_POWER_GET:
        if (!out || out_n != 4) return invalid();
        return put(out, &g_power, 4, ret);
    case IOCTL_POWER_SET:
        // The requested state arrives in the output buffer, not the input buffer.
        if (!out || out_n != 4 || !CeSafeCopyMemory(&v, out, 4) || v > D4) return invalid();
        g_power = v;
        // D3 and D4 mask the touch interrupt, D0 to D2 unmask it. The thread itself is left
        // running.
        gio_irq_mask(kTouchPin, v >= D3);
        if (ret) *ret = 4;
        return TRUE;
    case IOCTL_TOUCH_GET_PROPERTIES: {
        if (!out || out_n != 52) return invalid();
        static const struct {
            DWORD off, value;
        } words[] = {{0, 100}, {4, 150}, {8, 5}, {12, 1500}, {16, 20}, {20, 0},
                     {24, 4096}, {28, 0}, {32, 4096}, {36, 1}, {44, 1}};
        for (auto& w : words)
            if (!CeSafeCopyMemory(out + w.off, &w.value, 4)) return invalid();
        if (ret) *ret = 52;
        return TRUE;
    }
    case IOCTL_TOUCH_GET_SAMPLE_RATE:
        if (!out || out_n != 4) return invalid();
        return put(out, &g_rate, 4, ret);
    case IOCTL_TOUCH_SET_SAMPLE_RATE:
        // A rate of 0 has no polling period.
        if (!in || in_n != 4 || !CeSafeCopyMemory(&v, in, 4) || v == 0) return invalid();
        // A running poll picks the new rate up when the next touched wake computes its period.
        g_rate = v;
        return TRUE;
    case IOCTL_TOUCH_ENABLE: return start_thread();
    case IOCTL_TOUCH_DISABLE: stop_thread(); return TRUE;
    default: return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void* TouchPddInit(LPCWSTR, const TOUCH_MDD_INTERFACE* mdd,
                                                                     TOUCH_PDD_INTERFACE* pdd, void* mdd_context) {
    // A repeated call returns the same context and leaves pdd and the registered callback
    // untouched.
    if (g_initialised) return &g_context;
    if (!mdd || !pdd) return nullptr;
    // The state is static and outlives a deinit, so each initialisation resets it before anything
    // can sample or report.
    g_report = mdd->report;
    g_mddContext = mdd_context;
    g_rate = kDefaultRate;
    g_power = D0;
    g_timeout = INFINITE;
    g_counter = 0;
    g_last = g_lastReported = g_contactPos = Sample{};
    g_reportedDown = g_contact = false;
    if (!gio_open()) return nullptr;
    g_i2c = I2COpen(kI2cDevice);
    if (!g_i2c || !I2CSetSlaveAddress(g_i2c, WORD(kSlave))) {
        if (g_i2c) I2CClose(g_i2c);
        g_i2c = nullptr;
        gio_close();
        return nullptr;
    }
    configure_stmp();
    // One sample is taken and thrown away. Regular sampling starts only with IOCTL_TOUCH_ENABLE,
    // which creates the thread.
    Sample dropped{};
    averaged_sample(&dropped);
    g_calThread = CreateThread(nullptr, 0, calibration_thread, nullptr, 0, nullptr);
    // Closing the handle does not end the calibration thread; nothing waits for it later.
    if (g_calThread) CloseHandle(g_calThread);
    pdd->version = 1;
    pdd->deinit = pdd_deinit;
    pdd->ioctl = pdd_ioctl;
    pdd->power_down = pdd_power;
    pdd->power_up = pdd_power;
    g_initialised = true;
    return &g_context;
}
