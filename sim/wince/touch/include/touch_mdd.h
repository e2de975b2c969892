// The platform's touch model driver (the stand-in): a stream driver with
// the prefix TCH, compiled into the touch driver, whose platform part
// (this board's code) defines TouchPddInit. The model driver calls it
// with its active key, its interface record (word 2: the report
// function), the record to fill and its own context; it expects version 1
// and four operations. Its I/O controls are the platform part's: the model
// driver passes every code on. It owns the sample reports it receives
// (kept in a log for tests), the interactive calibration and the value
// HKLM\HARDWARE\DEVICEMAP\TOUCH "CalibrationData".
#pragma once
#include <cstdint>
#include <vector>

#include "wince/platform.h"

// The touch-input record (44 bytes): x, y, flags; the rest zero.
typedef struct _TOUCH_INPUT {
    LONG x;
    LONG y;
    DWORD reserved0[2];
    DWORD flags;   // 10 first report of a contact, 9 further reports, 4 release
    DWORD reserved1[6];
} TOUCH_INPUT;
static_assert(sizeof(TOUCH_INPUT) == 44, "the touch-input record is 44 bytes");

typedef BOOL (*TOUCH_REPORT_FN)(void* context, DWORD count, const TOUCH_INPUT* inputs);

// The model driver's interface record.
typedef struct _TOUCH_MDD_INTERFACE {
    DWORD version;
    TOUCH_REPORT_FN report;   // word 2
} TOUCH_MDD_INTERFACE;

// What the platform part fills in: version 1, then its operations.
typedef struct _TOUCH_PDD_INTERFACE {
    DWORD version;
    void (*deinit)(void* pdd);
    BOOL (*ioctl)(void* pdd, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret);
    void (*power_down)(void* pdd);
    void (*power_up)(void* pdd);
} TOUCH_PDD_INTERFACE;

// Defined by the platform part: its context, or NULL on failure.
extern "C" void* TouchPddInit(LPCWSTR active_key, const TOUCH_MDD_INTERFACE* mdd, TOUCH_PDD_INTERFACE* pdd,
                              void* mdd_context);
// Defined by the model driver: the platform's interactive calibration,
// which stores new calibration data.
void TouchCalibrate();

// The touch codes.
#define IOCTL_TOUCH_GET_PROPERTIES 0x01180004u
#define IOCTL_TOUCH_GET_SAMPLE_RATE 0x01180008u
#define IOCTL_TOUCH_SET_SAMPLE_RATE 0x0118000Cu
#define IOCTL_TOUCH_ENABLE 0x01180018u
#define IOCTL_TOUCH_DISABLE 0x0118001Cu

// The model driver's record, for tests (exported by the touch driver's
// module as TouchMdd_Log).
struct TouchMddLog {
    struct Report {
        TOUCH_INPUT input;
        DWORD count;
        DWORD tick;   // GetTickCount() at the report
        // Board time of the report in microseconds: the tick count follows
        // the 32768 Hz counter, so two reports 10 ms apart may lie 9, 10 or
        // 11 ticks apart; this one is exact.
        LONGLONG us;
    };
    std::vector<Report> reports;
    unsigned calibrations = 0;
    void clear() { *this = TouchMddLog{}; }
};
#define TOUCH_MDD_LOG_SYMBOL "TouchMdd_Log"   // TouchMddLog* TouchMdd_Log()
