// The stand-in's own side of the host platform: the per-board kernel record
// that the platform functions work on, and the calls by which the board, its
// device stand-ins and tests set it up and look at it.
//
// One Kernel belongs to one board scheduler. Every platform function finds
// it through the scheduler the calling thread takes part in, so a thread
// that calls the platform is always a participant of a board (its main
// thread under an ActiveScope, or a thread made by CreateThread).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "board/scheduler.h"
#include "wince/platform.h"

namespace wince {

struct KernelState;

// A device of the device namespace: an in-process object reached by
// CreateFile on its name ("PRQ1:") and by DeviceIoControl on the handle.
// open returns an open context (0 refuses the open; the device sets the
// last error); the others get that context.
struct DeviceOps {
    DWORD (*open)(void* dev, DWORD access, DWORD share);
    BOOL (*close)(void* dev, DWORD open_ctx);
    DWORD (*read)(void* dev, DWORD open_ctx, void* buf, DWORD bytes);          // (DWORD)-1 on failure
    DWORD (*write)(void* dev, DWORD open_ctx, const void* buf, DWORD bytes);   // (DWORD)-1 on failure
    DWORD (*seek)(void* dev, DWORD open_ctx, LONG amount, DWORD method);       // (DWORD)-1 on failure
    BOOL (*io_control)(void* dev, DWORD open_ctx, DWORD code, void* in, DWORD in_bytes, void* out,
                       DWORD out_bytes, DWORD* returned);
};

// An escape handler of a display stand-in: returns what ExtEscape returns.
using EscapeHandler = std::function<int(int code, int in_bytes, const char* in, int out_bytes, char* out)>;

class WINCE_API Kernel {
public:
    explicit Kernel(sim::Scheduler& s);
    ~Kernel();   // waits, as a participant, for the threads made by CreateThread
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // The kernel of the board the calling thread takes part in, or nullptr.
    static Kernel* current();
    sim::Scheduler& scheduler();

    // ---- board set-up ---------------------------------------------------
    // The host folder that the platform's "\" maps to. Returns false when it
    // is not an existing folder.
    bool set_root(const std::string& host_folder);
    // Loads registry text (the registry-export form, see registry_text.md);
    // false with a message naming the line on a syntax error.
    bool load_registry_text(const std::string& text, std::string* error = nullptr);
    bool load_registry_file(const std::string& host_path, std::string* error = nullptr);
    // How many times RegOpenKeyEx was called (for tests).
    unsigned registry_opens();
    // The host folder in which LoadLibrary finds modules.
    bool set_module_folder(const std::string& host_folder);
    // A module that LoadLibrary gives under `name` (case-insensitive, with or
    // without ".dll") instead of a file of the folder: a module already
    // loaded, or GetModuleHandle(NULL) for the host image itself (whose
    // exports GetProcAddress finds once set_host_image has named it).
    void provide_module(const std::u16string& name, HMODULE module);
    // The dynamic-loader handle of the host image (the MPU's own image).
    void set_host_image(void* dl);

    // ---- processes --------------------------------------------------------
    // A new process record (ids from 2 up; 1 is the kernel's own). Threads
    // inherit the process of their creator; a thread from outside joins a
    // process with enter_process.
    DWORD new_process(const std::string& name);
    void enter_process(DWORD pid);
    bool set_process_exit_code(DWORD pid, DWORD code);
    bool process_exit_code(DWORD pid, DWORD* code);

    // ---- devices and display -------------------------------------------
    // Registers a device under its name ("PRQ1:", case-insensitive); false
    // when the name is taken.
    bool register_device(const std::u16string& name, const DeviceOps& ops, void* dev);
    bool unregister_device(const std::u16string& name);
    // Registers the handler of an escape code; the code's old handler goes.
    void register_escape(int code, EscapeHandler h);

    // ---- debug output ---------------------------------------------------
    // Everything the board's host code printed (UTF-8); a sink, when set,
    // gets each piece as it is printed (the console echo).
    std::string debug_output();
    void clear_debug_output();
    void set_debug_sink(std::function<void(const std::string&)> sink);

    KernelState& state() { return *st_; }

private:
    std::unique_ptr<KernelState> st_;
};

// Conversions between the platform's strings and UTF-8.
WINCE_API std::u16string widen(const std::string& utf8);
WINCE_API std::string narrow(const std::u16string& s);

} // namespace wince
