// The host kernel's boot.
#include "host_kernel.h"

#include <dlfcn.h>

#include <sstream>
#include <string>
#include <vector>

#include "gwes/parqet_escapes.h"
#include "wince/devmgr.h"
#include "wince/display.h"
#include "wince/kernel.h"
#include "wince/oal_harness.h"

namespace {

std::vector<std::string> split(const char* text) {
    std::vector<std::string> out;
    std::stringstream ss(text ? text : "");
    std::string item;
    while (std::getline(ss, item, ';')) {
        size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
        if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    }
    return out;
}

} // namespace

wince::Kernel* HostKernel_boot(sim::Services* svc) {
    // The kernel lives as long as the process: its board ends every host
    // thread it leaves behind, and no context of the board is left to take
    // it down.
    auto* k = new wince::Kernel(svc->clock());
    k->set_debug_sink([svc](const std::string& s) { svc->console_write(sim::kProcMpu, s.data(), s.size()); });
    auto say = [](const std::string& s) { NKDbgPrintfW(u"host: %S\r\n", s.c_str()); };
    if (const char* root = svc->option("host.root"))
        if (!k->set_root(root)) say(std::string("board root ") + root + " is not a folder");
    if (const char* mods = svc->option("host.modules"))
        if (!k->set_module_folder(mods)) say(std::string("module folder ") + mods + " is not a folder");
    // "OMX_Core", the module the codec filters import the OpenMAX core
    // from: the host image's own core, or with omx.fake=1 the test
    // component's stand-in, for graphs that run before the firmware's
    // components exist.
    const char* fake = svc->option("omx.fake");
    if (fake && std::string(fake) == "1") {
        if (HMODULE f = LoadLibrary(u"omx_fake_core.dll")) k->provide_module(u"OMX_Core", f);
        else say("omx.fake=1: omx_fake_core.dll is not in the module folder");
    } else {
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&HostKernel_boot), &self) && self.dli_fname)
            k->set_host_image(dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD));
        k->provide_module(u"OMX_Core", GetModuleHandle(nullptr));
    }
    if (const char* reg = svc->option("host.registry")) {
        std::string err;
        if (!k->load_registry_file(reg, &err)) say(err);
    }
    // The kernel adaptation layer, when the board names it: the MPU boots
    // through the kernel harness before any program starts.
    if (const char* oal = svc->option("host.oal")) {
        auto* h = new wince::KernelHarness(*k, *svc);
        std::string err;
        if (!h->boot(oal, &err)) say(err);
    }
    for (const auto& name : split(svc->option("host.register"))) {
        std::u16string w = wince::widen(name);
        HMODULE m = LoadLibrary(w.c_str());
        auto reg = m ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, u"DllRegisterServer")) : nullptr;
        HRESULT hr = reg ? reg() : HRESULT(0x80004005u);
        if (hr < 0) say(name + ": not registered");
        if (m) FreeLibrary(m);
    }
    // The device manager loads the drivers of HKLM\Drivers\BuiltIn into
    // its own process.
    wince::attach_board(*k, svc);
    // The window system's ready event exists before any driver loads (the
    // HDMI driver's thread opens it and waits); the window system sets it.
    CreateEventW(nullptr, TRUE, FALSE, u"SYSTEM/GweApiSetReady");
    wince::start_device_manager();
    // The window system and the display come up after the drivers
    // ("SYSTEM/GweApiSetReady" is set then); display.* options shape it.
    wince::start_window_system();
    // The display driver's escapes for decoded pictures in tiled memory.
    gwes::RegisterParqetEscapes(*k);
    for (const auto& line : split(svc->option("host.programs"))) {
        size_t sp = line.find(' ');
        std::u16string module = wince::widen(line.substr(0, sp));
        std::u16string args = sp == std::string::npos ? u"" : wince::widen(line.substr(sp + 1));
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(module.c_str(), args.c_str(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
            say(line + ": not started");
            continue;
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return k;
}
