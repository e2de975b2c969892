// The companion chip's real-time clock (slave 0x48, registers 0x00-0x11):
// BCD calendar time that ticks in board time while the control register's
// bit 0 is set, an alarm that sets status bit 6 once the time reaches it,
// and the status's write-1-to-clear bits 6-7.
#include "board/scheduler.h"
#include "soc/companion_chip.h"

namespace sim {
namespace {

constexpr uint32_t kTime = 0x480000, kAlarm = 0x480008, kCtrl = CompanionChip::kRtcControl,
                   kStatus = CompanionChip::kRtcStatus;

uint8_t to_bcd(unsigned v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
unsigned from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// Days since 2000-01-01 of a proleptic Gregorian date (months and days out
// of range carry over, as a register-by-register write passes through
// such dates).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = unsigned(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 730425;
}

void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 730425;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

// Six BCD bytes (seconds .. year since 2000) and seconds since 2000.
int64_t seconds_of(const uint8_t f[6]) {
    int64_t days = days_from_civil(2000 + from_bcd(f[5]), from_bcd(f[4]), from_bcd(f[3]));
    return days * 86400 + from_bcd(f[2]) * 3600 + from_bcd(f[1]) * 60 + from_bcd(f[0]);
}

void fields_of(int64_t secs, uint8_t f[6]) {
    int64_t days = secs / 86400, rest = secs % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    f[0] = to_bcd(unsigned(rest % 60));
    f[1] = to_bcd(unsigned(rest / 60 % 60));
    f[2] = to_bcd(unsigned(rest / 3600));
    f[3] = to_bcd(d);
    f[4] = to_bcd(m);
    f[5] = to_bcd(unsigned((y - 2000) % 100));
}

}  // namespace

int64_t CompanionChip::rtc_now() const {
    if (!(reg(kCtrl) & 1)) return rtc_secs_;
    return rtc_secs_ + int64_t((clock_.now_ns() - rtc_ns_) / 1000000000ull);
}

void CompanionChip::rtc_rebase(int64_t secs) {
    rtc_secs_ = secs;
    rtc_ns_ = clock_.now_ns();
}

void CompanionChip::rtc_check_alarm() {
    if (!alarm_armed_) return;
    uint8_t f[6];
    for (int i = 0; i < 6; ++i) f[i] = reg(kAlarm + i);
    if (rtc_now() >= seconds_of(f)) {
        alarm_armed_ = false;
        regs_[kStatus] |= 0x40;
    }
}

int64_t CompanionChip::rtc_seconds() const { return rtc_now(); }

bool CompanionChip::rtc_read(uint32_t id, uint8_t* value) {
    if (id >= kTime && id < kTime + 6) {
        uint8_t f[6];
        fields_of(rtc_now(), f);
        *value = f[id - kTime];
        return true;
    }
    if (id == kStatus) {
        rtc_check_alarm();
        *value = reg(kStatus);
        return true;
    }
    return false;
}

bool CompanionChip::rtc_write(uint32_t id, uint8_t v) {
    if (id >= kTime && id < kTime + 6) {
        uint8_t f[6];
        fields_of(rtc_now(), f);
        f[id - kTime] = v;
        rtc_rebase(seconds_of(f));
        return true;
    }
    if (id >= kAlarm && id < kAlarm + 6) {
        regs_[id] = v;
        alarm_armed_ = true;
        return true;
    }
    if (id == kCtrl) {
        rtc_rebase(rtc_now());
        regs_[id] = v;
        return true;
    }
    if (id == kStatus) {
        rtc_check_alarm();
        regs_[id] = uint8_t((reg(kStatus) & ~(v & 0xC0)) | (v & 0x3F));
        return true;
    }
    return false;
}

}  // namespace sim
