// The audio back-end policy plug-in: holds one DVFS constraint for audio
// and replaces its request with the operating-point value of each audio
// notification.
#include <cstring>

#include "wince/platform.h"
#include "wince/pm.h"

#define ABE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kInstanceTag = 0x00616265;  // 'abe'
constexpr DWORD kNotifyA = 0x80010002, kNotifyB = 0x80010003;
constexpr DWORD kMsgDrop = 8, kMsgRequest = 4;
constexpr DWORD kLevelApplied = 0x200;

// The one global record. Its address is also the context handle that ABE_OpenPolicy and
// ABE_DeinitPolicy compare against, so it must stay a single static object.
struct PolicyRecord {
    CRITICAL_SECTION lock;
    DWORD current;
    DWORD requested;
};
struct Instance {
    DWORD tag;
    DWORD reserved;
};
static_assert(sizeof(Instance) == 8);

PolicyRecord g_policy;
HANDLE g_dvfs = nullptr;
HANDLE g_callback = nullptr;

// Reads data as two DWORDs, a level and flags, so the sender must supply at least 8 bytes. {3,
// 0x200} makes current 3, while {3, 0} leaves it alone.
BOOL constraint_callback(LPVOID context, DWORD, LPCVOID data) {
    auto* rec = static_cast<PolicyRecord*>(context);
    DWORD words[2];
    if (!rec || !data) return TRUE;
    std::memcpy(words, data, sizeof words);
    if (words[1] & kLevelApplied) rec->current = words[0];
    return TRUE;
}

} // namespace

// Returns the record even when the DVFS constraint can't be had: opening still works then, but
// each notification answers FALSE. The record is cleared before its lock is initialized, since
// clearing it later would wipe the lock.
ABE_EXPORT void* ABE_InitPolicy(void*) {
    std::memset(&g_policy, 0, sizeof g_policy);
    InitializeCriticalSection(&g_policy.lock);
    g_dvfs = PmxSetConstraintById(u"DVFS", 0, nullptr, 0);
    if (!g_dvfs) {
        RETAILMSG(1, (u"ABE_InitPolicy: ERROR: PmxSetConstraintById fails (DVFS).\r\n"));
        return &g_policy;
    }
    g_callback = PmxRegisterConstraintCallback(g_dvfs, constraint_callback, &g_policy);
    if (!g_callback) RETAILMSG(1, (u"ABE_InitPolicy: ERROR: PmxRegisterConstraintCallback fails (DVFS).\r\n"));
    return &g_policy;
}

ABE_EXPORT void* ABE_OpenPolicy(void* context) {
    if (context != &g_policy) return nullptr;
    auto* i = static_cast<Instance*>(LocalAlloc(LPTR, sizeof(Instance)));
    if (!i) return nullptr;
    i->tag = kInstanceTag;
    return i;
}

// The old request is dropped before the new one is made. If level 1 is held and 9 is refused, the
// result is FALSE, nothing is held any more, and current still reads 1.
ABE_EXPORT BOOL ABE_NotifyPolicy(void* instance, DWORD code, void* data) {
    auto* i = static_cast<Instance*>(instance);
    if (!i || i->tag != kInstanceTag || (code != kNotifyA && code != kNotifyB) || !data) return FALSE;
    EnterCriticalSection(&g_policy.lock);
    BOOL rc = FALSE;
    std::memcpy(&g_policy.requested, data, sizeof(DWORD));
    if (!g_dvfs) {
        RETAILMSG(1, (u"DVFS constraint handle lost!"));
    } else if (!PmxUpdateConstraint(g_dvfs, kMsgDrop, nullptr, 0)) {
        RETAILMSG(1, (u"ReleaseConstraint failed hDvfsConstraint: 0x%08X", unsigned(uintptr_t(g_dvfs))));
    } else if (!PmxUpdateConstraint(g_dvfs, kMsgRequest, &g_policy.requested, sizeof(DWORD))) {
        RETAILMSG(1, (u"RequestConstraint failed hDvfsConstraint: 0x%08X", unsigned(uintptr_t(g_dvfs))));
    } else {
        g_policy.current = g_policy.requested;
        rc = TRUE;
    }
    LeaveCriticalSection(&g_policy.lock);
    return rc;
}

ABE_EXPORT BOOL ABE_ClosePolicy(void* instance) {
    auto* i = static_cast<Instance*>(instance);
    if (!i || i->tag != kInstanceTag) return FALSE;
    i->tag = 0;
    LocalFree(i);
    return TRUE;
}

// Accepts the context only, not an instance. The callback goes before the constraint it is
// registered on, and the lock is deleted before the memset overwrites it.
ABE_EXPORT BOOL ABE_DeinitPolicy(void* context) {
    if (context != &g_policy) return FALSE;
    if (g_dvfs) {
        if (g_callback) PmxUnregisterConstraintCallback(g_callback);
        PmxReleaseConstraint(g_dvfs);
    }
    g_dvfs = g_callback = nullptr;
    DeleteCriticalSection(&g_policy.lock);
    std::memset(&g_policy, 0, sizeof g_policy);
    return TRUE;
}

// For tests: the policy record's current value.
ABE_EXPORT DWORD ABE_TestCurrentValue() { return g_policy.current; }
