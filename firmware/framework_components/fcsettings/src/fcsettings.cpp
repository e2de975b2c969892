// Framework settings: the module's own trace registration and the copy of
// its switched-on categories onto other modules' trace names.
#include "fcsettings.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr const char* kName = "vk.sdo.fc.global.FCSettings";
constexpr size_t kMaxName = 128;
constexpr size_t kBufSize = 140;

int32_t g_refCount = 0;
FC_TraceModule g_mod = {-1};

// Categories in the order of their letters in a settings string.
struct Letter {
    uint32_t cat;
    char c;
};
constexpr Letter kLetters[] = {
    {FC_CAT_ENTER, 'E'}, {FC_CAT_EXIT, 'X'}, {FC_CAT_1, '1'}, {FC_CAT_2, '2'}, {FC_CAT_3, '3'},
    {FC_CAT_4, '4'},     {FC_CAT_5, '5'},    {FC_CAT_6, '6'}, {FC_CAT_7, '7'},
};

} // namespace

extern "C" {

void FC_tracePrint(const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    Kbx_Vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    Kbx_SystemPrintf("%s\n", line);
}

void FCSettings_init(void) {
    if (g_refCount++ == 0) {
        g_mod.id = Kbx_DiagsRegister(kName, 0);
        FC_ASSERT(&g_mod, g_mod.id >= 0);
    }
}

int _FCSettings_applyDiags(const char* name, uint32_t on) {
    if (name == nullptr) return -1;
    size_t n = std::strlen(name);
    if (n > kMaxName) {
        FC_ASSERT(&g_mod, n <= kMaxName);
        return -1;
    }
    char buf[kBufSize];
    std::memcpy(buf, name, n);
    // Room for '+', every letter and the terminating zero.
    FC_ASSERT(&g_mod, kBufSize - n >= 11);
    size_t at = n;
    buf[at++] = '+';
    for (const Letter& l : kLetters)
        if (on & l.cat) buf[at++] = l.c;
    buf[at] = '\0';
    return Kbx_DiagsSetMask(buf) == 0 ? 0 : -1;
}

void FCSettings_setDiags(const char* name) {
    uint32_t on = 0;
    for (const Letter& l : kLetters)
        if (FC_traceOn(&g_mod, l.cat)) on |= l.cat;
    (void)_FCSettings_applyDiags(name, on);
}

bool FCSettings_registerModule(FC_TraceModule* mod, const char* name) {
    if (mod->id >= 0) return true;
    mod->id = Kbx_DiagsRegister(name, 0);
    if (mod->id < 0) return false;
    FCSettings_init();
    FCSettings_setDiags(name);
    return true;
}

void FCSettings_reset(void) {
    g_refCount = 0;
    g_mod.id = -1;
}

} // extern "C"
