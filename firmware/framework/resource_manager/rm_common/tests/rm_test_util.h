// Helpers for the resource manager's tests: a board whose AppM3 runs the
// test body as a task with a clean resource manager, the trace gates, client
// and handle records, a recorder of client callbacks, and tasks that a body
// starts and waits for in board time.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "kbx.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace rm_test {

// AppM3 booted through the runtime's start-up functions; the body runs as a
// task of priority `pri`.
class RmBoard : public base_image_test::AppBoard {
public:
    RmBoard() {
        RM_TestReset();
        RM_PluginUtil_TestReset();
    }
    // The console printed so far, and a fresh start of it.
    std::string console() {
        Kbx_SystemFlush();
        return h.board.console(sim::kProcAppM3);
    }
    void clear_console() {
        Kbx_SystemFlush();
        h.board.clear_console(sim::kProcAppM3);
    }
};

// The trace level as the host writes it, and the group mask.
inline void trace(int16_t level, uint32_t group = VKMM_OSAL_TRACEGRP_SYSTEM) {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = level;
    VKMM_OSAL_SetTraceGroup(group);
}

inline int count_of(const std::string& text, const std::string& needle) {
    return base_image_test::osal_count(text, needle);
}

// One client callback as received.
struct Call {
    RM_CALLBACK_CONDITION eCondition;
    RM_ClientHandle* hClient;
    RM_ResourceHandle* hResource;
    void* pAppData;
    uint32_t nFifth;
};
inline std::vector<Call>& calls() {
    static std::vector<Call> c;
    return c;
}
inline uint32_t record_call(RM_CALLBACK_CONDITION cond, RM_ClientHandle* c, RM_ResourceHandle* h, void* app,
                            uint32_t fifth) {
    calls().push_back({cond, c, h, app, fifth});
    return 0;
}

inline RM_ResourceParams resource_params(uint32_t priority, RM_Callback cb = record_call, void* app = nullptr,
                                         uint32_t blocking = 1) {
    RM_ResourceParams p{};
    p.nSize = sizeof p;
    p.bBlocking = blocking;
    p.pAppData = app;
    p.nPriority = priority;
    p.pCallback = cb;
    return p;
}

inline RM_ClientConfig client_config(RM_RESOURCE_ID id, uintptr_t ext = 0) {
    RM_ClientConfig c{};
    c.nSize = sizeof c;
    c.eResourceId = id;
    c.pExtResourceParams = reinterpret_cast<void*>(ext);
    return c;
}

// A client registered through the API (its key is the record's address).
struct Client {
    RM_ClientParams params{};
    RM_ClientHandle* h = nullptr;
    RM_STATUS reg(uint32_t data = 0) {
        params.nSize = sizeof params;
        params.pClientKey = this;
        params.nClientData = data;
        return RM_RegisterClient(&params, &h);
    }
    RM_STATUS get(RM_RESOURCE_ID id, RM_ResourceHandle** out, uint32_t priority = 1, uintptr_t ext = 0,
                  uint32_t blocking = 1, RM_Callback cb = record_call) {
        RM_ResourceParams p = resource_params(priority, cb, this, blocking);
        RM_ClientConfig c = client_config(id, ext);
        return RM_GetResourceHandle(h, &p, &c, out);
    }
};

// A handle made by a plug-in's operations directly, for a client record
// that only the plug-in sees.
struct PluginHandle {
    RM_ClientHandle client{};
    RM_ResourceHandle handle{};
    RM_ResourceStatus status{};
    RM_STATUS make(RM_PluginInterface& intf, RM_RESOURCE_ID id, uint32_t priority, uintptr_t ext = 0) {
        RM_ResourceParams p = resource_params(priority, record_call, this);
        RM_ClientConfig c = client_config(id, ext);
        handle.tPluginInterface = intf;
        return intf.fpGetHandle(&client, 0, &c, &p, &handle);
    }
    RM_STATUS acquire() { return handle.tPluginInterface.fpAcquire(&client, &handle, &status); }
    RM_STATUS release() { return handle.tPluginInterface.fpRelease(&client, &handle); }
    RM_STATUS notify() { return handle.tPluginInterface.fpRegisterNotify(&client, &handle); }
    RM_STATUS unnotify() { return handle.tPluginInterface.fpUnregisterNotify(&client, &handle); }
    RM_STATUS free() { return handle.tPluginInterface.fpFreeHandle(&client, &handle); }
};

// A task started by a test body; join() waits for its end in board time.
class Task {
public:
    explicit Task(std::function<void()> fn, int pri = 3) {
        Thalos_SemaphoreConstruct(&done_, 0, Thalos_SemMode_COUNTING);
        testing_board::spawn(pri, [this, fn = std::move(fn)] {
            fn();
            Thalos_SemaphorePost(&done_);
        }, "rm test task");
    }
    void join() { Thalos_SemaphorePend(&done_, THALOS_WAIT_FOREVER); }
    ~Task() { Thalos_SemaphoreDestruct(&done_); }

private:
    Thalos_Semaphore done_;
};

// A flag that a task posts and another waits for.
class Signal {
public:
    Signal() { Thalos_SemaphoreConstruct(&s_, 0, Thalos_SemMode_COUNTING); }
    ~Signal() { Thalos_SemaphoreDestruct(&s_); }
    void post() { Thalos_SemaphorePost(&s_); }
    void wait() { Thalos_SemaphorePend(&s_, THALOS_WAIT_FOREVER); }

private:
    Thalos_Semaphore s_;
};

} // namespace rm_test
