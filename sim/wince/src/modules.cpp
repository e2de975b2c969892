// Modules: LoadLibrary finds "<name>.so" (the name without its ".dll" or
// ".exe") in the board's module folder, case-insensitively, hands it the
// platform table and calls its DllMain; reference counts, GetProcAddress,
// FreeLibrary and GetModuleHandle. Each board (and each process started by
// CreateProcess) has its own instance of a module, with its own globals.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kstate.h"
#include "wince/platform_table.h"

namespace wince {
namespace {

struct Module {
    std::string key;    // the path, with the owning process for a private copy
    std::string path;
    std::u16string file;   // the platform's file name, e.g. "perflogger.dll"
    void* dl = nullptr;
    int refs = 0;
    DWORD owner = 0;    // the process of a private copy, 0 when shared
    DLLMAIN_PROC main = nullptr;
};

// The process whose modules are its own (started by CreateProcess), or 0.
DWORD private_owner() {
    KernelState* st = ks();
    if (!st) return 0;
    ThreadRec* me = st->me();
    return me->process && me->process->own_modules ? me->process->id : 0;
}

struct Modules : Service {
    std::string folder;
    std::map<std::string, std::unique_ptr<Module>> by_path;
    Module host;   // the host image itself (GetModuleHandle(NULL))
    std::map<std::u16string, Module*> provided;   // by folded name without ".dll"
    ~Modules() override {
        for (auto& [p, m] : by_path) {
            if (m->main) m->main(reinterpret_cast<HINSTANCE>(m.get()), DLL_PROCESS_DETACH, nullptr);
            dlclose(m->dl);
        }
    }
};

Modules* mods() {
    KernelState* st = ks();
    return st ? static_cast<Modules*>(st->modules.get()) : nullptr;
}

Module* module_of(Modules* m, HMODULE h) {
    if (!m || !h) return nullptr;
    if (reinterpret_cast<Module*>(h) == &m->host) return &m->host;
    for (auto& [p, mod] : m->by_path)
        if (mod.get() == reinterpret_cast<Module*>(h)) return mod.get();
    return nullptr;
}

// The last name of a platform path, or empty when it is not a plain name.
std::u16string base_name(LPCWSTR name) {
    std::u16string n = name;
    size_t cut = n.find_last_of(u"\\/");
    if (cut != std::u16string::npos) n = n.substr(cut + 1);
    if (n.empty() || n == u"." || n == u"..") return u"";
    return n;
}

std::string find_module(const std::string& folder, const std::u16string& name) {
    std::u16string f = fold(name);
    std::vector<std::u16string> wanted = {f + u".so"};
    for (const char16_t* ext : {u".dll", u".exe"}) {
        size_t e = std::char_traits<char16_t>::length(ext);
        if (f.size() > e && f.compare(f.size() - e, e, ext) == 0) wanted.insert(wanted.begin(), f.substr(0, f.size() - e) + u".so");
    }
    std::string found;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::u16string have = fold(widen(e->d_name));
            for (size_t i = 0; i < wanted.size(); i++)
                if (have == wanted[i] && (found.empty() || i == 0)) found = folder + "/" + e->d_name;
        }
        closedir(d);
    }
    return found;
}

} // namespace

// A private copy of a module's file, so that the dynamic loader gives the
// process its own instance (its own globals); the copy's name goes once
// it is loaded.
void* open_private(const std::string& path) {
    char tmpl[] = "/tmp/wince-module-XXXXXX";
    int out = mkstemp(tmpl);
    if (out < 0) return nullptr;
    FILE* in = fopen(path.c_str(), "rb");
    bool ok = in != nullptr;
    char buf[65536];
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = write(out, buf, n) == ssize_t(n);
    if (in) fclose(in);
    close(out);
    void* dl = ok ? dlopen(tmpl, RTLD_NOW | RTLD_LOCAL) : nullptr;
    unlink(tmpl);
    return dl;
}

std::unique_ptr<Service> make_modules() { return std::make_unique<Modules>(); }

namespace {
std::u16string provided_key(std::u16string n) {
    n = fold(n);
    if (n.size() > 4 && n.compare(n.size() - 4, 4, u".dll") == 0) n.resize(n.size() - 4);
    return n;
}
} // namespace

bool module_exists(LPCWSTR name) {
    Modules* m = mods();
    std::u16string base = name ? base_name(name) : u"";
    if (!m || base.empty()) return false;
    if (m->provided.count(provided_key(base))) return true;
    return !m->folder.empty() && !find_module(m->folder, base).empty();
}

void Kernel::provide_module(const std::u16string& name, HMODULE module) {
    auto* m = static_cast<Modules*>(st_->modules.get());
    Module* mod = module_of(m, module);
    if (mod) m->provided[provided_key(name)] = mod;
    else m->provided.erase(provided_key(name));
}

void Kernel::set_host_image(void* dl) { static_cast<Modules*>(st_->modules.get())->host.dl = dl; }

bool Kernel::set_module_folder(const std::string& folder) {
    char real[PATH_MAX];
    struct stat sb;
    if (!realpath(folder.c_str(), real) || stat(real, &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
    static_cast<Modules*>(st_->modules.get())->folder = real;
    return true;
}

} // namespace wince

using namespace wince;

HMODULE LoadLibraryW(LPCWSTR name) {
    Modules* m = mods();
    std::u16string base = name ? base_name(name) : u"";
    if (!m || base.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto pr = m->provided.find(provided_key(base));
    if (pr != m->provided.end()) {
        if (pr->second != &m->host) pr->second->refs++;
        return reinterpret_cast<HMODULE>(pr->second);
    }
    std::string path = m->folder.empty() ? "" : find_module(m->folder, base);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    DWORD owner = private_owner();
    std::string key = owner ? path + "#" + std::to_string(owner) : path;
    auto it = m->by_path.find(key);
    if (it != m->by_path.end()) {
        it->second->refs++;
        return reinterpret_cast<HMODULE>(it->second.get());
    }
    // A module's globals are its board's: when the file is loaded in this
    // process already (by another board, or by a board that freed it and
    // whose copy the loader keeps), this board loads a copy of its own, as
    // it loads its own copy of each processor's image.
    // Boards on threads of their own load at the same time: the look and
    // the load are one step, or two boards could both find the file not
    // loaded and share one copy.
    static std::mutex load_lock;
    void* dl = nullptr;
    {
        std::lock_guard<std::mutex> l(load_lock);
        bool shared_elsewhere = false;
        if (!owner)
            if (void* other = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
                shared_elsewhere = true;
                dlclose(other);
            }
        dl = owner || shared_elsewhere ? open_private(path) : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!dl) {
        NKDbgPrintfW(u"LoadLibrary %s: %S\r\n", base.c_str(), dlerror());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto mod = std::make_unique<Module>();
    mod->key = key;
    mod->path = path;
    mod->owner = owner;
    mod->file = base;
    mod->dl = dl;
    mod->refs = 1;
    if (auto bind = reinterpret_cast<WinceModuleBind>(dlsym(dl, WINCE_MODULE_BIND_SYMBOL))) bind(platform_table());
    mod->main = reinterpret_cast<DLLMAIN_PROC>(dlsym(dl, "DllMain"));
    Module* raw = mod.get();
    m->by_path[key] = std::move(mod);
    if (raw->main && !raw->main(reinterpret_cast<HINSTANCE>(raw), DLL_PROCESS_ATTACH, nullptr)) {
        raw->main(reinterpret_cast<HINSTANCE>(raw), DLL_PROCESS_DETACH, nullptr);
        m->by_path.erase(key);
        dlclose(dl);
        SetLastError(1114);   // ERROR_DLL_INIT_FAILED
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(raw);
}

BOOL FreeLibrary(HMODULE h) {
    Modules* m = mods();
    Module* mod = module_of(m, h);
    if (!mod) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (mod == &m->host) return TRUE;
    if (--mod->refs > 0) return TRUE;
    if (mod->main) mod->main(reinterpret_cast<HINSTANCE>(mod), DLL_PROCESS_DETACH, nullptr);
    void* dl = mod->dl;
    m->by_path.erase(mod->key);
    dlclose(dl);
    return TRUE;
}

FARPROC GetProcAddressA(HMODULE h, LPCSTR name) {
    Modules* m = mods();
    Module* mod = module_of(m, h);
    if (!mod || !mod->dl) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
    if (!name || reinterpret_cast<uintptr_t>(name) < 0x10000) return SetLastError(ERROR_PROC_NOT_FOUND), nullptr;
    void* f = dlsym(mod->dl, name);
    if (!f) SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(f);
}

FARPROC GetProcAddressW(HMODULE h, LPCWSTR name) {
    if (!name || reinterpret_cast<uintptr_t>(name) < 0x10000) return SetLastError(ERROR_PROC_NOT_FOUND), nullptr;
    return GetProcAddressA(h, narrow(name).c_str());
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    Modules* m = mods();
    if (!m) return nullptr;
    if (!name) return reinterpret_cast<HMODULE>(&m->host);
    std::u16string want = fold(base_name(name));
    DWORD owner = private_owner();
    Module* found = nullptr;
    for (auto& [p, mod] : m->by_path) {
        std::u16string f = fold(mod->file);
        if (!(f == want || f == want + u".dll" || want == f + u".dll")) continue;
        if (mod->owner == owner) return reinterpret_cast<HMODULE>(mod.get());
        if (!found && mod->owner == 0) found = mod.get();
    }
    if (found) return reinterpret_cast<HMODULE>(found);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileNameW(HMODULE h, LPWSTR out, DWORD chars) {
    Modules* m = mods();
    Module* mod = module_of(m, h);
    if (!mod || !out || chars == 0) return SetLastError(ERROR_INVALID_HANDLE), 0;
    std::u16string n = mod == &m->host ? u"\\Windows\\host.exe" : u"\\Windows\\" + mod->file;
    DWORD k = std::min<DWORD>(chars - 1, DWORD(n.size()));
    std::memcpy(out, n.data(), k * sizeof(WCHAR));
    out[k] = 0;
    return k;
}
