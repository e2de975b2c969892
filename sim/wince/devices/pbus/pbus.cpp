// Stand-in of a parent bus driver for the board drivers under test
// (prefix PBS): it keeps each child's device power state by bus name and
// records every state set (see include/driver_standins.h).
#include <cstring>
#include <map>

#include "driver_standins.h"
#include "wince/bus.h"

#define PBS_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"PBUS", {u"Errors"}, 0x1};

namespace {
BusStandInLog g_log;
std::map<std::u16string, CEDEVICE_POWER_STATE> g_states;
} // namespace

PBS_EXPORT BusStandInLog* BusStandIn_Log() { return &g_log; }

PBS_EXPORT DWORD PBS_Init(LPCWSTR, LPCVOID) { return 1; }
PBS_EXPORT BOOL PBS_Deinit(DWORD) { return TRUE; }
PBS_EXPORT DWORD PBS_Open(DWORD ctx, DWORD, DWORD) { return ctx; }
PBS_EXPORT BOOL PBS_Close(DWORD) { return TRUE; }
PBS_EXPORT BOOL PBS_IOControl(DWORD, DWORD code, PBYTE in, DWORD in_n, PBYTE, DWORD, PDWORD) {
    if (code != IOCTL_BUS_SET_POWER_STATE && code != IOCTL_BUS_GET_POWER_STATE)
        return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    BUS_POWER_REQUEST req;
    if (!in || in_n < sizeof req) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    std::memcpy(&req, in, sizeof req);
    if (!req.name || !req.state) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    std::u16string name = req.name;
    if (code == IOCTL_BUS_SET_POWER_STATE) {
        g_states[name] = *req.state;
        g_log.sets.push_back({name, int(*req.state), GetTickCount()});
    } else {
        auto it = g_states.find(name);
        *req.state = it == g_states.end() ? D4 : it->second;
    }
    return TRUE;
}
