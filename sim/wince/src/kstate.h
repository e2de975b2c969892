// Inner records of the kernel stand-in, shared by its source files.
#pragma once
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wince/kernel.h"

namespace wince {

struct ThreadRec;

enum class ObjType { Event, Semaphore, Mutex, Thread, File, Find, Device, Process, I2c, Store, StoreFind, PartFind };

// A kernel object behind one or more handles.
struct KObject {
    ObjType type;
    std::u16string name;                    // named objects, folded to lower case
    std::vector<sim::WaitQueue*> waiters;   // waits that look at this object
    explicit KObject(ObjType t) : type(t) {}
    virtual ~KObject() = default;
    bool waitable() const {
        return type == ObjType::Event || type == ObjType::Semaphore || type == ObjType::Mutex ||
               type == ObjType::Thread || type == ObjType::Process;
    }
    void notify() {
        for (auto* q : waiters) q->wake_all();
    }
};

struct EventObj : KObject {
    bool manual = false;
    bool signaled = false;
    EventObj() : KObject(ObjType::Event) {}
};
struct SemaphoreObj : KObject {
    LONG count = 0, maximum = 1;
    SemaphoreObj() : KObject(ObjType::Semaphore) {}
};
struct MutexObj : KObject {
    ThreadRec* owner = nullptr;
    DWORD depth = 0;
    MutexObj() : KObject(ObjType::Mutex) {}
};
struct ProcessRec : KObject {
    DWORD id = 0;
    std::string pname;
    DWORD exit_code = STILL_ACTIVE;
    bool own_modules = false;   // started by CreateProcess: its own copy of every module it loads
    ProcessRec() : KObject(ObjType::Process) {}
};
struct ThreadRec : KObject {
    DWORD id = 0;
    std::shared_ptr<ProcessRec> process;
    int priority = CE_THREAD_PRIO_256_NORMAL;
    DWORD exit_code = STILL_ACTIVE;
    bool ended = false;
    bool suspended = false;
    sim::WaitQueue* resume_q = nullptr;
    LPTHREAD_START_ROUTINE fn = nullptr;
    void* arg = nullptr;
    ThreadRec() : KObject(ObjType::Thread) {}
};

// A service of the kernel that keeps its own state in its own file.
struct Service {
    virtual ~Service() = default;
};

struct KernelState {
    explicit KernelState(sim::Scheduler& s) : sched(s) {}
    sim::Scheduler& sched;
    uint64_t serial = 0;
    std::map<uintptr_t, std::shared_ptr<KObject>> handles;
    uintptr_t next_handle = 0x100;
    std::map<std::u16string, std::weak_ptr<KObject>> named;
    DWORD next_tid = 0x1000;
    DWORD next_pid = 2;
    std::map<DWORD, std::shared_ptr<ProcessRec>> processes;
    std::map<sim::Scheduler::Thread*, std::shared_ptr<ThreadRec>> by_thread;   // the record of each board thread
    std::list<std::unique_ptr<sim::BoardThread>> threads;
    std::string debug;
    std::function<void(const std::string&)> sink;
    std::unique_ptr<Service> fs;        // files.cpp
    std::unique_ptr<Service> reg;       // registry.cpp
    std::unique_ptr<Service> devices;   // files.cpp: devices and display
    std::unique_ptr<Service> modules;   // modules.cpp
    std::unique_ptr<Service> com;       // the component runtime (made when first used)
    std::unique_ptr<Service> devmgr;    // devmgr.cpp: the device manager and the board's hooks (made when first used)
    std::unique_ptr<Service> gwe;       // gwe.cpp: the window system and display (made when first used)
    std::unique_ptr<Service> pm;        // pm.cpp: the power manager (made when first used)
    std::unique_ptr<Service> mmio;      // mmio.cpp: drivers' register mappings (made when first used)
    Service* harness = nullptr;         // oal_harness.cpp: the kernel harness, once booted
    std::function<DWORD()> tick;        // the kernel's millisecond count, once the layer runs
    std::function<void(DWORD)> thread_exit;  // the layer's thread-exit hook
    // Told when a timed wait begins (true) and ends (false), with its
    // board-time deadline: the harness's reschedule time follows them.
    std::function<void(uint64_t deadline_ns, bool begins)> timed_wait;

    HANDLE add_handle(std::shared_ptr<KObject> o);
    std::shared_ptr<KObject> get(HANDLE h);
    ThreadRec* me();
    std::shared_ptr<ThreadRec> me_shared();
};

// The calling thread's kernel state, or nullptr (no board).
KernelState* ks();
std::u16string fold(const std::u16string& s);
WCHAR fold_char(WCHAR c);
void debug_write(const std::string& utf8);
std::u16string vformat(const WCHAR* fmt, va_list ap);

// Set-up of the parts (their own files).
std::unique_ptr<Service> make_fs();
std::unique_ptr<Service> make_registry();
std::unique_ptr<Service> make_devices();
std::unique_ptr<Service> make_modules();
// A module that LoadLibrary would find under `name` (provided, or in the folder).
bool module_exists(LPCWSTR name);
// devmgr.cpp: at the board's end, before the modules go, every driver is
// cut off from the handles still open on it.
void end_devices(KernelState& st);

// Loads a private copy of a module's file, so that the dynamic loader
// gives the caller an instance of its own (its own globals). The copy's
// name has one length on every run and goes as soon as the copy is
// mapped. Null when it cannot be copied or loaded.
void* open_private(const std::string& path);

} // namespace wince
