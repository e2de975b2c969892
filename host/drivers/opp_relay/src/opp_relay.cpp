// The DVFS proxy driver (prefix PXY): test programs reach kernel-side power
// features through it. It forwards a fixed set of kernel codes, holds power
// constraints for each open handle, powers processors, maps physical
// registers read-only into a process, and runs profiling loops whose
// tables it prints on the debug output.
#include <algorithm>
#include <cstring>
#include <vector>

#include "wince/bus.h"
#include "wince/mmio.h"
#include "wince/platform.h"
#include "wince/pm.h"

// Takes requests in PXY_IOControl, which checks the handle's tag and then either passes the
// caller's buffers on to the kernel or copies the input and calls a helper. PXY_Init makes the
// Device, and PXY_Open makes an Instance for each handle. The Instance keeps the constraints that
// later requests on that handle update and that PXY_Close releases. The profiling requests run to
// their end on the caller's thread. The transition, sleep and timer runs gather their figures in
// tables shared by the whole module, while the stress run keeps its own on the stack.
#define PXY_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"ProxyDriver", {u"Errors", u"Warnings", u"Function", u"Info"}, 0x3};

namespace {

constexpr DWORD kOpenTag = 0x70727879;   // 'prxy'

// Forwarded unchanged to the kernel.
constexpr DWORD kHalProfiler = 0x101010C, kClockSourceInfo = 0x1F50FAC, kDeviceSourceInfo = 0x1F50FB0,
                kDeviceStatus = 0x1F50FB4, kOppRequest = 0x1F50FD4, kAdaptVoltControl = 0x2BD0FA4;
// Forwarded with a buffer of the proxy's own.
constexpr DWORD kDebugRequest = 0x1F50FDC;

constexpr DWORD kReadPhysical = 0x1E0194, kDvfsSet = 0x1E0198, kDvfsUpdate = 0x1E019C, kProfileMark = 0x1E01A0,
                kPwrdomSet = 0x1E01A4, kPwrdomProfile = 0x1E01A8, kOppProfile = 0x1E01AC,
                kTimerProfile = 0x1E01B0, kCpuPower = 0x1E01B4, kDvfsSetType4 = 0x1E01B8,
                kDvfsUpdateType16 = 0x1E01BC, kIntrLat = 0x2590FA4;

constexpr DWORD kNoLevel = 0xFFFF0000u;
// The end is exclusive: the first address past the range is 0xA0000000.
constexpr uint32_t kRamStart = 0x80000000u, kRamEnd = 0xA0000000u;
constexpr DWORD kDebugBufferMax = 4096;
constexpr DWORD kConstraintDataMax = 4096;   // an interrupt-latency request's data, at most

struct Device {
    HANDLE bus;
};
struct Instance {
    DWORD tag;
    CRITICAL_SECTION cs;   // made and deleted, never taken: each handle holds its own constraints
    Device* dev;
    // Null until the first request that needs the constraint. From then on the instance owns the
    // handle and PXY_Close releases it.
    HANDLE dvfs, pwrdom, intrlat;
};

// ---- the HAL profiler ---------------------------------------------------------------------

struct ProfilerRecord {
    // The index and value arrays run in parallel: value[k] answers index[k], and count says how
    // many of the 16 places are in use.
    DWORD one, command, pad[2], size, count, index[16], value[16];
};
static_assert(sizeof(ProfilerRecord) == 152);

// The kernel fills in the values in the same record that carries the request. The caller's array
// must have room for one value per index, in the order of the list, and the list may hold at most
// 16.
BOOL profiler(DWORD command, std::initializer_list<DWORD> indexes = {}, DWORD* values = nullptr) {
    ProfilerRecord r;
    std::memset(&r, 0, sizeof r);
    r.one = 1;
    r.command = command;
    // The size counts what follows the size field: the five words up to and including it take 20
    // bytes, which leaves 132 of the 152.
    r.size = sizeof r - 20;
    for (DWORD i : indexes) r.index[r.count++] = i;
    BOOL ok = KernelIoControl(kHalProfiler, &r, sizeof r, nullptr, 0, nullptr);
    // Copied even when the call fails. The record was zeroed, so values the kernel did not write
    // arrive as 0.
    if (values) std::memcpy(values, r.value, 4 * r.count);
    return ok;
}

// ---- operating-point transition profiling -----------------------------------------------

struct OppRequest {
    DWORD size, count, domain[8], opp[8];
};
static_assert(sizeof(OppRequest) == 72);
struct OppTestRow {
    OppRequest mpu, core, mvx;
    DWORD result[6];   // even steps: min, max, sum; odd steps: min, max, sum
};
// A request for one domain. 72 is the size of the record itself, and the unused places are zero.
OppRequest opp(DWORD domain, DWORD point) { return {72, 1, {domain}, {point}}; }
OppTestRow g_oppTable[5] = {
    {opp(16, 0), opp(0, 0), opp(24, 0), {}}, {opp(16, 1), opp(0, 1), opp(24, 1), {}},
    {opp(16, 2), opp(0, 1), opp(24, 2), {}}, {opp(16, 3), opp(0, 1), opp(24, 2), {}},
    {}};   // a row whose first word is 0 ends the table
// Set only when the mapping succeeds, so the register bit is written once and a failed mapping is
// tried again on the next run.
bool g_sdrcMapped = false;

// For each row, sets the MPU point and then sends 2n requests, mvx on even steps and core on odd
// ones, with the two directions counted apart. With n = 1, each direction gets a single sample.
void profile_transitions(DWORD n) {
    if (!g_sdrcMapped) {
        PHYSICAL_ADDRESS pa;
        pa.QuadPart = 0x4A008000;
        auto* cm = static_cast<PBYTE>(MmMapIoSpace(pa, 0x2000, FALSE));
        if (cm) {
            auto* w = reinterpret_cast<volatile ULONG*>(cm + 0x1440);
            WRITE_REGISTER_ULONG(w, READ_REGISTER_ULONG(w) | 0x2);
            g_sdrcMapped = true;
        }
    }
    // In all three profiling runs, command 0x100 with the counter list comes before the 0x80
    // readings and 0x200 follows them.
    profiler(0x100, {0, 1});
    for (OppTestRow* row = g_oppTable; row->mpu.size; ++row) {
        KernelIoControl(kOppRequest, &row->mpu, sizeof row->mpu, nullptr, 0, nullptr);
        DWORD mn[2] = {0xFFFFFFFFu, 0xFFFFFFFFu}, mx[2] = {0, 0}, sum[2] = {0, 0};
        for (DWORD s = 0; s < 2 * n; ++s) {
            OppRequest* r = s % 2 == 0 ? &row->mvx : &row->core;
            KernelIoControl(kOppRequest, r, sizeof *r, nullptr, 0, nullptr);
            DWORD v[2] = {};
            profiler(0x80, {0, 1}, v);
            // Unsigned subtraction stays right when the counter wraps between the two values: 0x10
            // - 0xFFFFFFF0 is 0x20.
            DWORD t = v[1] - v[0];
            mn[s % 2] = std::min(mn[s % 2], t);
            mx[s % 2] = std::max(mx[s % 2], t);
            sum[s % 2] += t;
        }
        for (int d = 0; d < 2; ++d) {
            // Without samples the minimum would still be its start value of all ones, so 0 is
            // stored instead.
            row->result[3 * d] = n ? mn[d] : 0;
            row->result[3 * d + 1] = mx[d];
            row->result[3 * d + 2] = sum[d];
        }
    }
    profiler(0x200);
    RETAILMSG(1, (u"SDRC Stall in usec:\r\n"));
    RETAILMSG(1, (u"OPP Transition \tmin\tmax\tavg\t\r\n"));
    RETAILMSG(1, (u"-------------------------------------------------\r\n"));
    for (OppTestRow* row = g_oppTable; row->mpu.size; ++row) {
        RETAILMSG(1, (u"MPU OPP%d:\r\n", int(row->mpu.opp[0] + 1)));
        const char16_t* dirs[2] = {u"OPP1->OPP2:\t%.2f\t%.2f\t%.2f\r\n", u"OPP2->OPP1:\t%.2f\t%.2f\t%.2f\r\n"};
        // The results are divided by 26 ticks per microsecond, so 52 ticks print as 2.00. The
        // average also divides by n, which is guarded against zero.
        for (int d = 0; d < 2; ++d)
            RETAILMSG(1, (dirs[d], row->result[3 * d] / 26.0, row->result[3 * d + 1] / 26.0,
                          n ? row->result[3 * d + 2] / 26.0 / n : 0.0));
    }
}

// ---- sleep-state and timer-match profiling ---------------------------------------------

struct SleepRow {
    DWORD mpu, core, per;   // 4 off, 3 open-switch retention, 2 closed-switch retention, 0 on
    // The place in the six values read back, not the kernel's own index. Place 1 is index 5 in the
    // sleep run and index 11 in the timer run.
    DWORD counter;
    DWORD max, min, sum, count;
    DWORD sleep_ms;
    // A null name ends the table.
    const char16_t* name;
};
SleepRow g_sleepTable[7] = {
    {4, 4, 4, 0, 0, 0, 0, 0, 200, u"CHIP_OFF (MPU-OFF, CORE-OFF, PER-OFF)"},
    {2, 3, 4, 1, 0, 0, 0, 0, 200, u"CHIP_OSWR (MPU-CSR, CORE-OSWR, PER-OFF)"},
    {2, 2, 4, 2, 0, 0, 0, 0, 200, u"CHIP_CSWR (MPU-CSR, CORE-CSWR, PER-OFF)"},
    {2, 2, 0, 3, 0, 0, 0, 0, 200, u"CORE_CSWR (MPU-CSR, CORE-CSWR, PER-ON)"},
    {2, 0, 0, 4, 0, 0, 0, 0, 200, u"CORE_INACTIVE (MPU-CSR, CORE-ON, PER-ON)"},
    {0, 0, 0, 5, 0, 0, 0, 0, 200, u"MPU_INACTIVE (MPU-ON, CORE-ON, PER-ON)"},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr}};

void sample(SleepRow& r, DWORD v) {
    r.max = std::max(r.max, v);
    // The first sample is taken as it is, since the reset minimum of 0 would otherwise win. The
    // count must therefore go up last.
    r.min = r.count ? std::min(r.min, v) : v;
    r.sum += v;
    r.count++;
}

void print_sleep_header() {
    RETAILMSG(1, (u"Sleep Desc.\t\tMIN\tMAX\tAVG\tSUM\tCOUNT\r\n"));
    RETAILMSG(1, (u"-------------------------------------------------\r\n"));
}

// Collects up to n samples per row in at most 2n sleeps. With n = 10 that is up to 20 sleeps of
// 200 ms, or about 4 seconds a row and 24 seconds for the six rows, during which the caller waits.
void profile_sleep_states(DWORD n) {
    profiler(0x100, {4, 5, 6, 7, 8, 9});
    for (SleepRow* r = g_sleepTable; r->name; ++r) {
        RETAILMSG(1, (u"profiling %s\r\n", r->name));
        r->max = r->min = r->sum = r->count = 0;
        for (DWORD i = 0; i < 2 * n && r->count < n; ++i) {
            Sleep(r->sleep_ms);
            DWORD v[6] = {};
            profiler(0x80, {4, 5, 6, 7, 8, 9}, v);
            // A counter of zero gives no sample and uses up one of the tries.
            if (v[r->counter]) sample(*r, v[r->counter]);
        }
    }
    profiler(0x200);
    // The ticks run at 32768 a second, so one tick is about 30.5 microseconds.
    auto us = [](DWORD ticks) { return ticks / 32768.0 * 1000000.0; };
    RETAILMSG(1, (u"Transition Results in usec:\r\n"));
    print_sleep_header();
    for (SleepRow* r = g_sleepTable; r->name; ++r)
        RETAILMSG(1, (u"%s\t%.2f\t%.2f\t%.2f\t%.2f\t%d\r\n", r->name, us(r->min), us(r->max),
                      r->count ? us(r->sum) / r->count : 0.0, us(r->sum), int(r->count)));
}

// Works like the sleep run, but with the caller's sleep time and up to 4n tries. A sample is the
// distance of the row's counter from counter 3: 1005 against 1000 gives 5 ticks. The results print
// as ticks, not as microseconds.
void profile_timer_match(DWORD n, DWORD sleep_ms) {
    profiler(0x100, {10, 11, 12, 13, 14, 15});
    for (SleepRow* r = g_sleepTable; r->name; ++r) {
        RETAILMSG(1, (u"timer match accuracy profiling %s\r\n", r->name));
        // The table is shared with the sleep run, so the figures of the run before are cleared
        // first.
        r->max = r->min = r->sum = r->count = 0;
        for (DWORD i = 0; i < 4 * n && r->count < n; ++i) {
            Sleep(sleep_ms);
            DWORD v[6] = {}, ref = 0;
            profiler(0x80, {10, 11, 12, 13, 14, 15}, v);
            profiler(0x80, {3}, &ref);
            if (v[r->counter] && ref) sample(*r, v[r->counter] - ref);
        }
    }
    profiler(0x200);
    RETAILMSG(1, (u"Timer match results in ticks:\r\n"));
    print_sleep_header();
    for (SleepRow* r = g_sleepTable; r->name; ++r)
        RETAILMSG(1, (u"%s\t%5d\t%5d\t%5.2f\t%5d\t%5d\r\n", r->name, int(r->min), int(r->max),
                      r->count ? double(r->sum) / r->count : 0.0, int(r->sum), int(r->count)));
}

// ---- constraints ------------------------------------------------------------------------------

BOOL dvfs_replace(Instance* i, DWORD drop, DWORD request, DWORD value) {
    // The first request on a handle creates the constraint, with nothing to drop.
    if (!i->dvfs) return (i->dvfs = PmxSetConstraintByClass(PMX_CLASS_DVFS, request, &value, 4)) != nullptr;
    DWORD five = 5;
    // The drop has to go first. If it fails, the new value is not sent and the handle is kept for
    // the next request.
    if (!PmxUpdateConstraint(i->dvfs, drop, &five, 4)) return FALSE;
    return PmxUpdateConstraint(i->dvfs, request, &value, 4);
}

// The type given matters only when the constraint is created; later calls use PMX_UPDATE_ALT. The
// two update codes thus act alike once the handle holds a constraint.
BOOL dvfs_update(Instance* i, DWORD create_type, DWORD value) {
    if (!i->dvfs) return (i->dvfs = PmxSetConstraintByClass(PMX_CLASS_DVFS, create_type, &value, 4)) != nullptr;
    return PmxUpdateConstraint(i->dvfs, PMX_UPDATE_ALT, &value, 4);
}

// The pointer leads to the instance's own slot, so a new constraint stays held after the call. If
// creating it fails, the slot stays null and the next request tries again.
BOOL named(HANDLE* h, LPCWSTR name, const void* data, DWORD size) {
    if (*h) return PmxUpdateConstraint(*h, PMX_REQUEST, data, size);
    return (*h = PmxSetConstraintById(name, PMX_REQUEST, data, size)) != nullptr;
}

// The held "PWRDOM" constraint, else a temporary one for the profiling.
template <class F> BOOL with_pwrdom(Instance* i, F run) {
    HANDLE temp = nullptr;
    // The temporary constraint is not stored in the instance, so it ends with the profiling and a
    // later "PWRDOM" request still creates its own. The profiling runs even if the constraint
    // could not be made.
    if (!i->pwrdom) {
        DWORD data[3] = {12, 15, kNoLevel};
        temp = PmxSetConstraintById(u"PWRDOM", PMX_REQUEST, data, sizeof data);
    }
    run();
    if (temp) PmxReleaseConstraint(temp);
    return TRUE;
}

// ---- operating-point stress --------------------------------------------------------------------

struct StressRecord {
    DWORD sleep_ms, duration_ms, random, fixed_level, last_level, two_levels;
};
struct Pair {
    DWORD min = 0xFFFFFFFFu, max = 0, sum = 0, count = 0, failed = 0;
};

// Moves the DVFS constraint from level to level until the duration has passed, and times each
// update under its pair of old and new level. A constraint created here stays in the instance
// until the handle is closed.
BOOL opp_stress(Instance* i, StressRecord* rec) {
    if (!i->dvfs) {
        DWORD none = kNoLevel;
        i->dvfs = PmxSetConstraintByClass(PMX_CLASS_DVFS, PMX_REQUEST, &none, 4);
        if (!i->dvfs) return FALSE;
    }
    // The levels are 0 and 1, or 0 to 2. The pair table always has room for three.
    const DWORD levels = rec->two_levels ? 2 : 3;
    Pair pairs[3][3];
    DWORD level = 0;
    if (!PmxUpdateConstraint(i->dvfs, PMX_UPDATE_ALT, &level, 4)) {
        RETAILMSG(1, (u"Failed to transition to initial operating mode kOpp%d\r\n", int(level)));
        return FALSE;
    }
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    DWORD start = GetTickCount();
    // The difference is unsigned, so the test holds when the tick count wraps.
    while (GetTickCount() - start < rec->duration_ms) {
        // A fixed level is cut to the highest one allowed: 5 becomes 1 with two levels. The next
        // level may equal the present one, and such a step is timed too, on the table's diagonal.
        DWORD next = rec->random ? DWORD(rand()) % levels : std::min(rec->fixed_level, levels - 1);
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        BOOL ok = PmxUpdateConstraint(i->dvfs, PMX_UPDATE_ALT, &next, 4);
        QueryPerformanceCounter(&t1);
        // Chosen before the level moves on, so the pair is the step just tried. After a failed
        // update the level stays, and the next step counts from the old one.
        Pair& p = pairs[level][next];
        if (ok) {
            DWORD t = DWORD(t1.QuadPart - t0.QuadPart);
            p.min = std::min(p.min, t);
            p.max = std::max(p.max, t);
            p.sum += t;
            p.count++;
            level = next;
        } else {
            p.failed++;
        }
        rec->last_level = level;
        // At least a millisecond a step: the duration is measured in ticks.
        Sleep(std::max<DWORD>(rec->sleep_ms, 1));
    }
    // Brings the constraint back to level 0 but does not release it.
    DWORD zero = 0;
    if (!PmxUpdateConstraint(i->dvfs, PMX_UPDATE_ALT, &zero, 4)) RETAILMSG(1, (u"Failed to reset DVFS constraint\r\n"));
    const char16_t* header = u"\tOpp(i)\tOpp(f)\tMIN\tMAX\tAVG\tCOUNT\tSUM\tFAILED:\r\n";
    RETAILMSG(1, (u"Transition Results in ticks:\r\n"));
    RETAILMSG(1, (header));
    for (DWORD a = 0; a < levels; ++a)
        for (DWORD b = 0; b < levels; ++b) {
            const Pair& p = pairs[a][b];
            RETAILMSG(1, (u"%d\t\t%d\t%d\t%d\t%d\t%d\t%d\t%d\r\n", int(a), int(b), int(p.count ? p.min : 0), int(p.max),
                          int(p.count ? p.sum / p.count : 0), int(p.count), int(p.sum), int(p.failed)));
        }
    // Ticks per microsecond: a 10 MHz counter gives 10, so 250 ticks print as 25.00. A frequency
    // of zero falls back to 1.0 to avoid a division by zero.
    double per_us = freq.QuadPart ? double(freq.QuadPart) / 1000000.0 : 1.0;
    RETAILMSG(1, (u"Transition Results in usec:\r\n"));
    RETAILMSG(1, (header));
    for (DWORD a = 0; a < levels; ++a)
        for (DWORD b = 0; b < levels; ++b) {
            const Pair& p = pairs[a][b];
            RETAILMSG(1, (u"%d\t\t%d\t%.2f\t%.2f\t%.2f\t%d\t%.2f\t%d\r\n", int(a), int(b),
                          (p.count ? p.min : 0) / per_us, p.max / per_us, p.count ? p.sum / per_us / p.count : 0.0,
                          int(p.count), p.sum / per_us, int(p.failed)));
        }
    return TRUE;
}

// ---- physical memory and the debug request ----------------------------------------------------

struct PhysicalRequest {
    DWORD process, destination, physical, size;
};

// A read-only, uncached view of registers in the process; RAM is never
// handed out.
BOOL read_physical(const PhysicalRequest& r) {
    // Computed in 64 bits so that the end cannot wrap: 0xFFFFF000 with size 0x2000 ends at
    // 0x100001000 and is refused, where 32 bits would give 0x1000.
    uint64_t start = r.physical, end = start + r.size;
    if (!r.size || end > 0x100000000ull || !r.destination) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    // Refuses a range that shares even one byte with RAM. From 0x7FFFF000, a size of 0x1000 stops
    // just short of it and passes, while 0x1001 does not.
    if (start < kRamEnd && end > kRamStart) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = r.physical;
    // The copy below works from the physical address, not from this mapping. A range that cannot
    // be mapped ends the request here.
    PVOID mapped = MmMapIoSpace(pa, r.size, FALSE);
    if (!mapped) return FALSE;
    // With PAGE_PHYSICAL the source is the physical address divided by 256, so 0x4A008000 is
    // passed as 0x4A0080.
    BOOL ok = VirtualCopyEx(reinterpret_cast<HANDLE>(uintptr_t(r.process)), reinterpret_cast<LPVOID>(uintptr_t(r.destination)),
                            GetCurrentProcess(), reinterpret_cast<LPVOID>(uintptr_t(r.physical >> 8)), r.size,
                            PAGE_READONLY | PAGE_NOCACHE | PAGE_PHYSICAL);
    MmUnmapIoSpace(mapped, r.size);
    return ok;
}

struct DebugRequest {
    DWORD request;
    PVOID buffer;
    DWORD size;
};
// The size holds only where pointers have 32 bits, so builds with wider pointers skip the check.
static_assert(sizeof(void*) != 4 || sizeof(DebugRequest) == 12);

// The kernel writes into a buffer of the proxy's own; the caller's gets
// a copy through the caller-buffer access.
BOOL debug_request(PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, DWORD* ret) {
    DebugRequest r;
    if (!in || in_n != sizeof r || !CeSafeCopyMemory(&r, in, sizeof r)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    // A larger request is cut, not refused: for 10000 bytes, both the kernel and the copy back
    // work with 4096.
    DWORD bytes = std::min(r.size, kDebugBufferMax);
    PVOID dst = nullptr;
    // The buffer pointer lies inside the request, so it has to be opened for writing. A size of
    // zero needs no buffer, and dst stays null.
    if (bytes && (!r.buffer || FAILED(CeOpenCallerBuffer(&dst, r.buffer, bytes, ARG_O_PTR, FALSE))))
        return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    // Zeroed, so bytes the kernel leaves unwritten reach the caller as 0 and not as old heap
    // contents. One byte is allocated for a size of zero.
    auto* own = static_cast<PBYTE>(LocalAlloc(LPTR, bytes ? bytes : 1));
    if (!own) return SetLastError(ERROR_OUTOFMEMORY), FALSE;
    DebugRequest mine = {r.request, own, bytes};
    BOOL ok = KernelIoControl(kDebugRequest, &mine, sizeof mine, out, out_n, ret);
    if (ok && bytes && !CeSafeCopyMemory(dst, own, bytes)) ok = FALSE, SetLastError(ERROR_INVALID_PARAMETER);
    if (dst) CeCloseCallerBuffer(dst, r.buffer, bytes, ARG_O_PTR);
    LocalFree(own);
    return ok;
}

// Input longer than the type is accepted and the rest ignored. The copy also fails on memory that
// cannot be read.
template <class T> bool input(T* v, PBYTE in, DWORD in_n) {
    return in && in_n >= sizeof(T) && CeSafeCopyMemory(v, in, sizeof(T));
}
// Takes just the first byte of the input: a DWORD of 300 (0x12C) arrives as 0x2C, or 44.
bool byte_value(DWORD* v, PBYTE in, DWORD in_n) {
    BYTE b;
    if (!input(&b, in, in_n)) return false;
    *v = b;
    return true;
}

} // namespace

PXY_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) RegisterDbgZones(reinterpret_cast<HMODULE>(module), &dpCurSettings);
    return TRUE;
}

// The context is the address of the Device, and 0 reports failure. Device and bus handle live
// until PXY_Deinit.
PXY_EXPORT DWORD PXY_Init(LPCWSTR, LPCVOID) {
    auto* d = static_cast<Device*>(LocalAlloc(LPTR, sizeof(Device)));
    DWORD rc = 0;
    if (!d) {
        RETAILMSG(1, (u"ERROR: PXY_Init: Failed allocate Proxy driver structure\r\n"));
    } else {
        d->bus = CreateFileW(u"BUS1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null.
        if (d->bus == INVALID_HANDLE_VALUE) {
            RETAILMSG(1, (u"ERROR: PXY_Init: Failed open parent bus device '%s'\r\n", u"BUS1:"));
            LocalFree(d);
        } else {
            rc = DWORD(uintptr_t(d));
        }
    }
    DEBUGMSG(DEBUGZONE(2), (u"-PXY_Init(rc = %d\r\n", int(rc)));
    return rc;
}

PXY_EXPORT BOOL PXY_Deinit(DWORD ctx) {
    auto* d = reinterpret_cast<Device*>(uintptr_t(ctx));
    if (!d) {
        RETAILMSG(1, (u"TLD: !ERROR(PXY_Deinit) - Incorrect context parameter\r\n"));
        return FALSE;
    }
    CloseHandle(d->bus);
    LocalFree(d);
    return TRUE;
}

PXY_EXPORT DWORD PXY_Open(DWORD ctx, DWORD, DWORD) {
    auto* d = reinterpret_cast<Device*>(uintptr_t(ctx));
    if (!d) {
        RETAILMSG(1, (u"TLD: !ERROR(PXY_Open) - Incorrect context parameter\r\n"));
        return 0;
    }
    // LPTR leaves the three constraint handles null, which the helpers read as not held yet.
    auto* i = static_cast<Instance*>(LocalAlloc(LPTR, sizeof(Instance)));
    if (!i) {
        RETAILMSG(1, (u"ERROR: PXY_Open: Failed allocate Proxy driver structure\r\n"));
        return 0;
    }
    i->tag = kOpenTag;
    InitializeCriticalSection(&i->cs);
    i->dev = d;
    return DWORD(uintptr_t(i));
}

PXY_EXPORT BOOL PXY_Close(DWORD ctx) {
    auto* i = reinterpret_cast<Instance*>(uintptr_t(ctx));
    if (!i || i->tag != kOpenTag) {
        RETAILMSG(1, (u"TLD: !ERROR(PXY_Close) - Incorrect context parameter\r\n"));
        return FALSE;
    }
    DeleteCriticalSection(&i->cs);
    // Whatever the handle still holds ends with it, so a program need not release its constraints
    // first.
    for (HANDLE h : {i->dvfs, i->pwrdom, i->intrlat})
        if (h) PmxReleaseConstraint(h);
    i->tag = 0;
    LocalFree(i);
    return TRUE;
}

PXY_EXPORT BOOL PXY_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret) {
    auto* i = reinterpret_cast<Instance*>(uintptr_t(ctx));
    if (!i || i->tag != kOpenTag) {
        RETAILMSG(1, (u"ERROR: PXY_IOControl: Incorrect context parameter\r\n"));
        return FALSE;
    }
    DWORD v = 0;
    switch (code) {
    case kHalProfiler:
    case kClockSourceInfo:
    case kDeviceSourceInfo:
    case kDeviceStatus:
    case kOppRequest:
    case kAdaptVoltControl: return KernelIoControl(code, in, in_n, out, out_n, ret);
    case kDebugRequest: return debug_request(in, in_n, out, out_n, ret);
    case kReadPhysical: {
        PhysicalRequest r;
        if (!input(&r, in, in_n)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        return read_physical(r);
    }
    case kDvfsSet:
        if (!byte_value(&v, in, in_n)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        // The two set codes differ in the type of the drop and in the type that carries the new
        // value, which is also the one used to create the constraint.
        return dvfs_replace(i, PMX_DROP, PMX_REQUEST, v);
    case kDvfsSetType4:
        if (!byte_value(&v, in, in_n)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        return dvfs_replace(i, PMX_DROP_ALT, PMX_UPDATE, v);
    case kDvfsUpdate:
        if (!byte_value(&v, in, in_n)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        return dvfs_update(i, PMX_REQUEST, v);
    case kDvfsUpdateType16:
        if (!byte_value(&v, in, in_n)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        return dvfs_update(i, PMX_UPDATE, v);
    case kProfileMark:
        if (!input(&v, in, in_n)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        profile_transitions(v);
        return TRUE;
    case kPwrdomSet: {
        BYTE data[12];
        // The twelve bytes go to the constraint as they are, without being looked into.
        if (!input(&data, in, in_n)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        return named(&i->pwrdom, u"PWRDOM", data, sizeof data);
    }
    case kPwrdomProfile:
        if (!input(&v, in, in_n)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        return with_pwrdom(i, [&] { profile_sleep_states(v); });
    case kTimerProfile: {
        DWORD r[2];
        if (!input(&r, in, in_n)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        // The first word is the number of samples per row, the second the sleep in milliseconds
        // before each reading.
        return with_pwrdom(i, [&] { profile_timer_match(r[0], r[1]); });
    }
    case kOppProfile: {
        StressRecord r;
        if (!input(&r, in, in_n)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        BOOL ok = opp_stress(i, &r);
        // Written back after a failure too; last_level is the one field that can have changed.
        CeSafeCopyMemory(in, &r, sizeof r);   // the last level goes back in the record
        return ok;
    }
    case kCpuPower: {
        DWORD r[2];
        if (!in || in_n != sizeof r || !CeSafeCopyMemory(r, in, sizeof r)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        // Processor numbers 0 to 2 are accepted. A second word other than zero powers the
        // processor on, and zero powers it off.
        if (r[0] >= 3) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        return r[1] ? CePowerOnProcessor(r[0]) : CePowerOffProcessor(r[0], 0);
    }
    case kIntrLat: {
        // Checked before the vector is made, because the caller's length sets the size of the
        // allocation.
        if (in_n > kConstraintDataMax) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        std::vector<BYTE> data(in_n);
        if (in_n && (!in || !CeSafeCopyMemory(data.data(), in, in_n))) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        // An empty request passes a null pointer and size 0 to the constraint.
        return named(&i->intrlat, u"INTRLAT", in_n ? data.data() : nullptr, in_n);
    }
    default: return FALSE;
    }
}
