// The real-time clock. The companion chip's clock is read once and never
// set after its first start: the kernel keeps time from the millisecond
// tick, and the difference between the user's time and the chip's clock
// lives in the chip's eight scratch registers, so setting the time survives
// a reboot.
#include <cstdio>
#include <cstring>

#include "oal_internal.h"

namespace oal {
namespace {

// Keeps the system's date and time on top of a battery-style chip clock that is reached one byte
// register at a time. Current time is the chip's time at the last base reading, plus a stored
// difference, plus the milliseconds counted since that reading. Setting the time changes the
// difference and not the chip's clock, and the difference is written to the scratch registers at
// once. OALIoCtlHalInitRTC has to run first, as it opens the chip, creates the lock and loads the
// state that the other functions share. Alarms are converted back to chip time before they are
// written.
struct SystemTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
static_assert(sizeof(SystemTime) == 16);

constexpr UINT32 RTC_TIME = 0x480000, RTC_ALARM = 0x480008, RTC_CONTROL = 0x480010, RTC_STATUS = 0x480011,
                 RTC_SCRATCH = 0x480017;
constexpr uint64_t kTicksPerMs = 10000;

// baseTime and baseTick are a pair: chip time in 100 ns units and the tick count at which it held.
// difference is user time minus chip time and may be negative.
struct RtcState {
    BOOL initialised = FALSE;
    uint64_t baseTime = 0;
    int64_t difference = 0;
    UINT32 baseTick = 0;
    uint64_t alarmTime = 0;
    I2cClient* client = nullptr;
    void* lock = nullptr;
} g_rtc;

// Keeps two decimal digits: 59 becomes 0x59, and 123 would become 0x23.
uint8_t to_bcd(UINT32 v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
UINT32 from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

bool to_file_time(const SystemTime& st, uint64_t* ft) { return g_kernel->system_time_to_file_time(&st, ft) != 0; }
bool to_system_time(uint64_t ft, SystemTime* st) { return g_kernel->file_time_to_system_time(&ft, st) != 0; }

void lock() {
    // Before initialisation there is no lock, and the call does nothing.
    if (g_rtc.lock) g_kernel->cs_enter(g_rtc.lock);
}
void unlock() {
    if (g_rtc.lock) g_kernel->cs_leave(g_rtc.lock);
}

const char16_t* format_time(const SystemTime& st) {
    // The buffer is static, so the returned text lasts only until the next call.
    static char16_t buf[64];
    char tmp[64];
    snprintf(tmp, sizeof tmp, "%04d.%02d.%02d %02d:%02d:%02d.%03d", st.year, st.month, st.day, st.hour, st.minute,
             st.second, st.milliseconds);
    for (size_t i = 0; i < sizeof tmp; ++i)
        if (!(buf[i] = char16_t(tmp[i]))) break;
    return buf;
}
const char16_t* format_bcd(const uint8_t t[6]) {
    static char16_t buf[64];
    char tmp[64];
    snprintf(tmp, sizeof tmp, "%04d.%02d.%02d %02d:%02d:%02d", int(2000 + from_bcd(t[5])), int(from_bcd(t[4])),
             int(from_bcd(t[3])), int(from_bcd(t[2])), int(from_bcd(t[1])), int(from_bcd(t[0])));
    for (size_t i = 0; i < sizeof tmp; ++i)
        if (!(buf[i] = char16_t(tmp[i]))) break;
    return buf;
}

void write_reg(UINT32 id, uint8_t v) { CompanionChipWriteReg(nullptr, id, v); }
uint8_t read_reg(UINT32 id) {
    uint8_t v = 0;
    CompanionChipReadReg(nullptr, id, &v);
    return v;
}

void write_difference() {
    uint64_t d = uint64_t(g_rtc.difference);
    // Lowest byte first; a negative difference is stored in two's complement, so -1 fills all
    // eight registers with 0xFF.
    for (UINT32 i = 0; i < 8; ++i) write_reg(RTC_SCRATCH + i, uint8_t(d >> (8 * i)));
}

// The chip's time registers, 0x05 down to 0x00 (seconds first in t[]).
void read_chip_time(uint8_t t[6]) {
    write_reg(RTC_CONTROL, uint8_t(read_reg(RTC_CONTROL) | 0x41));
    for (int i = 5; i >= 0; --i) t[i] = read_reg(RTC_TIME + UINT32(i));
}

uint64_t chip_file_time(const uint8_t t[6]) {
    SystemTime st{uint16_t(2000 + from_bcd(t[5])), uint16_t(from_bcd(t[4])), 0, uint16_t(from_bcd(t[3])),
                  uint16_t(from_bcd(t[2])), uint16_t(from_bcd(t[1])), uint16_t(from_bcd(t[0])), 0};
    uint64_t ft = 0;
    to_file_time(st, &ft);
    return ft;
}

// Re-reads the chip's clock into the base.
void reload_base() {
    uint8_t t[6];
    read_chip_time(t);
    g_rtc.baseTime = chip_file_time(t);
    // Both halves of the base change together; a new baseTime with an old baseTick would count the
    // elapsed milliseconds twice.
    g_rtc.baseTick = OALGetTickCount();
}

uint64_t current_time() {
    // The 32-bit subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 gives 32
    // ms, or 320000 units. It holds while the base is less than 2^32 ms old, about 49.7 days.
    return g_rtc.baseTime + uint64_t(g_rtc.difference) + uint64_t(OALGetTickCount() - g_rtc.baseTick) * kTicksPerMs;
}

bool ready() { return g_rtc.initialised && g_rtc.client; }

} // namespace

BOOL OALIoCtlHalInitRTC(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32*) {
    // Created once; a repeated initialisation keeps the existing lock.
    if (!g_rtc.lock) g_rtc.lock = g_kernel->cs_create();
    g_rtc.client = CompanionChipOpen();
    if (!g_rtc.client) {
        OALMSG(ZONE_ERROR, (u" OALIoCtlHalInitRTC(): Failed to open Qarnet\r\n"));
        return FALSE;
    }
    // The date used for a reset when the caller passes no input or fewer than 16 bytes.
    SystemTime input{2000, 1, 0, 1, 0, 0, 0, 0};
    if (in && inSize >= sizeof(SystemTime)) memcpy(&input, in, sizeof input);
    lock();
    UINT32 secured = 0;
    // Only the low four of the eight scratch bytes are tested; if all are zero, the clock is set
    // from the input.
    for (UINT32 i = 0; i < 4; ++i) secured |= read_reg(RTC_SCRATCH + i);
    OALMSG(ZONE_RTC, (u" OALIoCtlHalInitRTC():  RTC KPW_SECURED_REG_= 0x%x\r\n", secured));
    bool reset = secured == 0;
    // The three messages below are printed once always and once more in
    // the zones.
    auto say = [](const char16_t* s) {
        OALLog(s);
        OALMSG(ZONE_RTC | ZONE_FUNCTION, (s));
    };
    const UINT32* clean = static_cast<const UINT32*>(OALArgsQuery(0x40));
    if (clean && *clean) {
        say(u" OALIoCtlHalInitRTC():  Clean boot, reset date time\r\n");
        reset = true;
    }
    uint8_t t[6];
    if (reset) {
        say(u" OALIoCtlHalInitRTC():  Resetting RTC\r\n");
        write_reg(RTC_STATUS, 0xC0);
        // The chip holds two year digits, so 2012 is stored as 0x12 and years before 2000 become
        // 0.
        t[5] = to_bcd(input.year >= 2000 ? input.year - 2000u : 0u);
        t[4] = to_bcd(input.month);
        t[3] = to_bcd(input.day);
        t[2] = to_bcd(input.hour);
        t[1] = to_bcd(input.minute);
        t[0] = to_bcd(input.second);
        for (int i = 5; i >= 0; --i) write_reg(RTC_TIME + UINT32(i), t[i]);
        write_reg(RTC_CONTROL, 1);
        // The chip was given whole seconds, so the base must drop the fraction to match it.
        input.milliseconds = 0;
        uint64_t ft = 0;
        to_file_time(input, &ft);
        g_rtc.baseTime = ft;
        g_rtc.difference = 0;
        write_difference();
    } else {
        say(u" OALIoCtlHalInitRTC():  Getting RTC\r\n");
        read_chip_time(t);
        g_rtc.baseTime = chip_file_time(t);
        uint64_t d = 0;
        // Reads from the highest byte down, because each step shifts the earlier bytes up; this
        // undoes write_difference().
        for (int i = 7; i >= 0; --i) d = (d << 8) | read_reg(RTC_SCRATCH + UINT32(i));
        g_rtc.difference = int64_t(d);
    }
    OALMSG(ZONE_RTC, (u" OALIoCtlHalInitRTC():  RTC = %s\r\n", format_bcd(t)));
    g_rtc.initialised = TRUE;
    g_rtc.baseTick = OALGetTickCount();
    unlock();
    return TRUE;
}

// Returns TRUE on every path: a null pointer is ignored, and before initialisation the answer is 1
// January 2000.
BOOL OEMGetRealTime(void* out) {
    SystemTime* st = static_cast<SystemTime*>(out);
    if (!st) return TRUE;
    if (!ready()) {
        *st = SystemTime{2000, 1, 0, 1, 0, 0, 0, 0};
        return TRUE;
    }
    lock();
    to_system_time(current_time(), st);
    unlock();
    OALMSG(ZONE_TIMER | ZONE_FUNCTION, (u"OEMGetRealTime(%s)\r\n", format_time(*st)));
    return TRUE;
}

BOOL OEMSetRealTime(const void* in) {
    if (!ready() || !in) return FALSE;
    SystemTime st;
    memcpy(&st, in, sizeof st);
    OALMSG(ZONE_TIMER | ZONE_FUNCTION, (u"OEMSetRealTime(%s)\r\n", format_time(st)));
    lock();
    st.milliseconds = 0;
    uint64_t ft = 0;
    BOOL rc = FALSE;
    if (to_file_time(st, &ft)) {
        UINT32 now = OALGetTickCount();
        // Moves the base up to now first, so the difference is taken against the chip's present
        // time. With a base of 10:00:00, 5000 ms elapsed and 12:00:00 requested, the base becomes
        // 10:00:05 and the difference 1:59:55.
        g_rtc.baseTime += uint64_t(now - g_rtc.baseTick) * kTicksPerMs;
        g_rtc.baseTick = now;
        g_rtc.difference = int64_t(ft - g_rtc.baseTime);
        write_difference();
        rc = TRUE;
    }
    unlock();
    return rc;
}

BOOL OEMSetAlarmTime(const void* in) {
    if (!ready() || !in) return FALSE;
    SystemTime st;
    memcpy(&st, in, sizeof st);
    OALMSG(ZONE_TIMER | ZONE_FUNCTION, (u"OEMSetAlarmTime(%s)\r\n", format_time(st)));
    lock();
    // Drops any drift between the tick count and the chip, since the chip's clock is what the
    // alarm is matched against.
    reload_base();
    st.milliseconds = 0;
    uint64_t req = 0;
    if (!to_file_time(st, &req)) {
        unlock();
        return FALSE;
    }
    // The chip knows nothing of the difference: with a difference of two hours, a request for
    // 14:00 is written as 12:00.
    g_rtc.alarmTime = req - uint64_t(g_rtc.difference);
    SystemTime chip{};
    to_system_time(g_rtc.alarmTime, &chip);
    // Clamped so that year - 2000 fits two BCD digits.
    UINT32 year = chip.year < 2000 ? 2000 : chip.year > 2099 ? 2099 : chip.year;
    write_reg(RTC_ALARM + 5, to_bcd(year - 2000));
    write_reg(RTC_ALARM + 4, to_bcd(chip.month));
    write_reg(RTC_ALARM + 3, to_bcd(chip.day));
    write_reg(RTC_ALARM + 2, to_bcd(chip.hour));
    write_reg(RTC_ALARM + 1, to_bcd(chip.minute));
    write_reg(RTC_ALARM + 0, to_bcd(chip.second));
    constexpr uint64_t kTicksPerSecond = 1000 * kTicksPerMs;
    // Compares whole seconds, so a request within the current second is refused too. By then the
    // alarm registers hold the new time, but the control register has not been touched for it.
    if (req / kTicksPerSecond <= current_time() / kTicksPerSecond) {
        unlock();
        return FALSE;
    }
    if (read_reg(RTC_STATUS) & 0x40) {
        write_reg(RTC_STATUS, 0x40);
        OALLog(u"+OEMSetAlarmTime Alarm set. resetting\r\n");
    }
    write_reg(RTC_CONTROL, uint8_t(read_reg(RTC_CONTROL) | 0x41));
    unlock();
    return TRUE;
}

BOOL OALIoCtlHalRtcTime(UINT32, void*, UINT32, void*, UINT32, UINT32*) {
    if (!g_rtc.client) return TRUE;
    lock();
    // The difference stays as it is, so the user's setting survives while the chip's clock
    // replaces the tick estimate.
    reload_base();
    unlock();
    return TRUE;
}

BOOL OALIoCtlHalRtcAlarm(UINT32, void*, UINT32, void*, UINT32, UINT32*) {
    if (g_rtc.client) {
        lock();
        reload_base();
        unlock();
    }
    // Raised after the base is fresh and the lock is free, and raised even when the chip was never
    // opened.
    g_kernel->raise_rtc_alarm();
    return TRUE;
}

} // namespace oal
