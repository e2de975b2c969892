// charge_monitor: prints the battery status that the power manager
// reports, on the debug output.
#include "wince/platform.h"

// Takes one snapshot of the power status and writes it field by field to the debug output. Most
// headers are written without a line ending, and the text for the value completes the line. The
// main and the backup battery share flag_text for their flags. A failed query prints one message
// and ends the program, with the same exit code 0 as a full report.
DBGPARAM dpCurSettings = {u"CHARGE_MONITOR", {u"Errors"}, 0x1};

namespace {

// Compares the whole byte instead of testing single bits, so a text appears only when the flag
// equals exactly one of these values.
void flag_text(BYTE flag) {
    switch (flag) {
    case BATTERY_FLAG_HIGH: OutputDebugStringW(u"  High\r\n"); break;
    case BATTERY_FLAG_LOW: OutputDebugStringW(u"  Low\r\n"); break;
    case BATTERY_FLAG_CRITICAL: OutputDebugStringW(u"  Critical\r\n"); break;
    case BATTERY_FLAG_CHARGING: OutputDebugStringW(u"  Charging\r\n"); break;
    case BATTERY_FLAG_NO_BATTERY: OutputDebugStringW(u"  No system battery\r\n"); break;
    case BATTERY_FLAG_UNKNOWN: OutputDebugStringW(u"  Unknown status\r\n"); break;
    default: break;   // a combination of bits: no text, the next header follows on this line
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    SYSTEM_POWER_STATUS_EX2 s{};
    // TRUE asks for current values from the battery driver instead of cached ones.
    if (!GetSystemPowerStatusEx2(&s, sizeof s, TRUE)) {
        OutputDebugStringW(u"GetSystemPowerStateEx2 failed\r\n");
        return 0;
    }
    OutputDebugStringW(u"Battery information:\r\n");
    // The unknown marker must be caught before the number is printed. This text goes out
    // unformatted and has a single percent sign, while the formatted one below has to double it.
    if (s.BatteryLifePercent == BATTERY_PERCENTAGE_UNKNOWN)
        OutputDebugStringW(u" % : Unknown\r\n");
    else
        NKDbgPrintfW(u" %% : %d\r\n", int(s.BatteryLifePercent));
    OutputDebugStringW(u" AC Line Status:");
    switch (s.ACLineStatus) {
    case 0: OutputDebugStringW(u"  Offline\r\n"); break;
    case 1: OutputDebugStringW(u"  Online\r\n"); break;
    case 2: OutputDebugStringW(u"  Backup power\r\n"); break;
    default: OutputDebugStringW(u"  Unknown status\r\n"); break;
    }
    OutputDebugStringW(u" Battery flag:");
    flag_text(s.BatteryFlag);
    OutputDebugStringW(u" Battery life time:");
    // The unknown marker has all bits set, so without this test the cast to int would print it as
    // -1 seconds.
    if (s.BatteryLifeTime == BATTERY_LIFE_UNKNOWN)
        OutputDebugStringW(u"  Unknown\r\n");
    else
        NKDbgPrintfW(u"  %d seconds\r\n", int(s.BatteryLifeTime));
    NKDbgPrintfW(u" Battery voltage: %dmV\r\n", int(s.BatteryVoltage));
    NKDbgPrintfW(u" Battery current: %dmA\r\n", int(s.BatteryCurrent));
    NKDbgPrintfW(u" Battery temperature: %dmA\r\n", int(s.BatteryTemperature));
    OutputDebugStringW(u" Battery chemistry:");
    static const char16_t* const kChemistry[] = {u"  Alkaline\r\n", u"  Nickel Cadmium\r\n", u"  Nickel Metal Hydride\r\n",
                                                 u"  Lithium Ion\r\n", u"  Lithium polymer\r\n", u"  Zinc Air\r\n"};
    // Chemistry codes start at 1 and the array at 0, so code 4 picks kChemistry[3], Lithium Ion.
    // The range test keeps 0 and anything above 6 away from the array.
    OutputDebugStringW(s.BatteryChemistry >= 1 && s.BatteryChemistry <= 6 ? kChemistry[s.BatteryChemistry - 1]
                                                                           : u"  Unknown\r\n");
    OutputDebugStringW(u" Backup Battery flag:");
    flag_text(s.BackupBatteryFlag);
    return 0;
}
