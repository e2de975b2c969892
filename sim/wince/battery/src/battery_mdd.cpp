// The platform's battery model driver (prefix BAT), compiled into the
// battery driver that defines the PDD entries.
#include <cstring>

#include "battery_pdd.h"

// Keeps one battery record per board, filled from the PDD and read out through I/O control calls.
// BAT_Init brings up the PDD, reads its fixed answers, polls once and starts the poll thread; only
// a complete record is put into g_battery. The record's address is the context handed to the other
// entries, which check it through of() before doing anything else. The thread and updates asked
// for by a caller both go through poll(), which replaces the status under the lock. On the way
// down the thread has to end before the PDD is deinitialised.
#define BAT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kTag = 0x62617474;   // 'batt'

struct Battery {
    DWORD tag = kTag;
    CRITICAL_SECTION lock;
    SYSTEM_POWER_STATUS_EX2 status{};
    BOOL have_status = FALSE;
    LONG levels = 0;
    BOOL notifies = FALSE;
    HANDLE stop = nullptr;
    HANDLE thread = nullptr;
};

Battery* g_battery = nullptr;   // one battery per board

// The lock is held across the PDD call, so a poll from the thread and one asked for through
// BAT_IOControl cannot run in the PDD together.
void poll(Battery* b) {
    EnterCriticalSection(&b->lock);
    SYSTEM_POWER_STATUS_EX2 s{};
    BOOL changed = FALSE;
    BatteryPDDGetStatus(&s, &changed);
    b->status = s;
    b->have_status = TRUE;
    LeaveCriticalSection(&b->lock);
}

// One wait serves as timer and stop signal: a time-out means poll again, the set event ends the
// loop. The period starts anew after each poll, so a slow PDD call pushes the next one back.
DWORD poll_thread(LPVOID arg) {
    auto* b = static_cast<Battery*>(arg);
    while (WaitForSingleObject(b->stop, BATTERY_POLL_MS) == WAIT_TIMEOUT) poll(b);
    return 0;
}

// The comparison with g_battery comes before the tag is read, so a stale or foreign context is
// refused without being dereferenced.
Battery* of(DWORD ctx) {
    auto* b = reinterpret_cast<Battery*>(uintptr_t(ctx));
    return b && b == g_battery && b->tag == kTag ? b : nullptr;
}

// Copes with a half-built record: thread and stop may still be null when BAT_Init gives up early.
// The thread must have ended before the lock and the record go, as it uses both.
void destroy(Battery* b) {
    if (b->thread) {
        SetEvent(b->stop);
        WaitForSingleObject(b->thread, INFINITE);
        CloseHandle(b->thread);
    }
    if (b->stop) CloseHandle(b->stop);
    DeleteCriticalSection(&b->lock);
    b->tag = 0;
    delete b;
}

} // namespace

BAT_EXPORT DWORD BAT_Init(LPCWSTR context, LPCVOID) {
    if (g_battery) return SetLastError(ERROR_ALREADY_EXISTS), 0;
    auto* b = new Battery;
    InitializeCriticalSection(&b->lock);
    if (!BatteryPDDInitialize(context)) {
        // The PDD keeps what its earlier steps opened; its deinitialisation
        // releases each part that exists.
        BatteryPDDDeinitialize();
        destroy(b);
        return SetLastError(ERROR_GEN_FAILURE), 0;
    }
    b->levels = BatteryPDDGetLevels();
    b->notifies = BatteryPDDSupportsChangeNotification();
    // Runs before the thread exists, so a status is stored by the time the driver can be called.
    poll(b);
    // Manual-reset and initially clear: once set, it stays set for the thread to find, even if a
    // poll is under way at that moment.
    b->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    b->thread = b->stop ? CreateThread(nullptr, 0, poll_thread, b, 0, nullptr) : nullptr;
    if (!b->thread) {
        BatteryPDDDeinitialize();
        destroy(b);
        return SetLastError(ERROR_NOT_ENOUGH_MEMORY), 0;
    }
    g_battery = b;
    return DWORD(reinterpret_cast<uintptr_t>(b));
}

BAT_EXPORT BOOL BAT_Deinit(DWORD ctx) {
    Battery* b = of(ctx);
    if (!b) return FALSE;
    // Cleared first, so that later calls with this context fail in of() while the teardown runs.
    g_battery = nullptr;
    SetEvent(b->stop);
    WaitForSingleObject(b->thread, INFINITE);
    CloseHandle(b->thread);
    // Tells destroy() that the thread is already stopped and its handle closed.
    b->thread = nullptr;
    BatteryPDDDeinitialize();
    destroy(b);
    return TRUE;
}

BAT_EXPORT DWORD BAT_Open(DWORD ctx, DWORD, DWORD) { return of(ctx) ? ctx : 0; }
BAT_EXPORT BOOL BAT_Close(DWORD ctx) { return of(ctx) ? TRUE : FALSE; }

BAT_EXPORT void BAT_PowerDown(DWORD ctx) {
    if (of(ctx)) BatteryPDDPowerHandler(TRUE);
}

BAT_EXPORT void BAT_PowerUp(DWORD ctx) {
    if (!of(ctx)) return;
    BatteryPDDPowerHandler(FALSE);
    BatteryPDDResume();
}

BAT_EXPORT BOOL BAT_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret) {
    Battery* b = of(ctx);
    if (!b) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    // Checks the size before copying and sets the returned count only on success, so a caller with
    // a short buffer gets an error and no partial record.
    auto answer = [&](const void* v, DWORD n) {
        if (!out || out_n < n) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        if (!CeSafeCopyMemory(out, v, n)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        if (ret) *ret = n;
        return TRUE;
    };
    switch (code) {
    case IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2: {
        // An absent or too short input counts as no request to read again; only an input that
        // cannot be copied is an error.
        BOOL update = FALSE;
        if (in && in_n >= sizeof update && !CeSafeCopyMemory(&update, in, sizeof update))
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        if (update) poll(b);
        // Takes a copy under the lock, so that a poll cannot change the record halfway, and copies
        // to the caller after the lock is released.
        EnterCriticalSection(&b->lock);
        SYSTEM_POWER_STATUS_EX2 s = b->status;
        BOOL have = b->have_status;
        LeaveCriticalSection(&b->lock);
        if (!have) return SetLastError(ERROR_NOT_READY), FALSE;
        return answer(&s, sizeof s);
    }
    // Levels and notifies are written only in BAT_Init, before the context is valid, so they are
    // read without the lock.
    case IOCTL_BATTERY_GETLEVELS: return answer(&b->levels, sizeof b->levels);
    case IOCTL_BATTERY_QUERYCHANGENOTIFICATION: return answer(&b->notifies, sizeof b->notifies);
    default: return BatteryPDDIOControl(code, in, in_n, out, out_n, ret);
    }
}
