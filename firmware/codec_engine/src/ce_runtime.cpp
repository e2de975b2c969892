// Run-time set-up of the codec engine: the global module with its exit
// list, the settings module, the memory module and the local forms of the
// processor, loader, communication, server and utility modules.
#include "ce_runtime.h"

#include <cstring>

#include "algorithm.h"
#include "engine.h"
#include "kbx.h"
#include "vkmm_osal.h"

namespace {

// ---- global ---------------------------------------------------------------

struct ExitNode {
    Global_ExitFxn fxn;
    ExitNode* next;
};

// Newest registration first, so exit functions run in the reverse of the order in which they were
// added.
ExitNode* g_exitHead = nullptr;
bool g_globalInit = false;      // the exit list is live
bool g_globalPrinted = false;   // Global_init ran once
bool g_hookedExit = false;      // Global_exit is one of the firmware's exit hooks
FC_TraceModule g_globalMod = {-1};

const char* const kPackages[] = {
    "[+4] Global_init> vk.sdo.ce (engine, VISA, video decode and encode, local algorithms)",
    "[+4] Global_init> vk.sdo.fc (instance manager, resource manager, null resource)",
    nullptr,
};

void globalExitHook(int) { Global_exit(); }

// ---- settings ------------------------------------------------------------

constexpr size_t kMaxName = 128;
// Room for the longest result of CESettings_setDiags: 128 name characters, '+', nine category
// letters and the terminator make 139.
constexpr size_t kBufSize = 140;
int32_t g_settingsCount = 0;
FC_TraceModule g_settingsMod = {-1};

struct Letter {
    uint32_t cat;
    char c;
};
constexpr Letter kLetters[] = {
    {FC_CAT_ENTER, 'E'}, {FC_CAT_EXIT, 'X'}, {FC_CAT_1, '1'}, {FC_CAT_2, '2'}, {FC_CAT_3, '3'},
    {FC_CAT_4, '4'},     {FC_CAT_5, '5'},    {FC_CAT_6, '6'}, {FC_CAT_7, '7'},
};

// ---- memory and the local modules ---------------------------------------------

bool g_memoryInit = false;
// Number of coming Memory_alloc calls that are still to fail on purpose.
int32_t g_failAllocs = 0;
FC_TraceModule g_memoryMod = {-1};
FC_TraceModule g_processorMod = {-1};
FC_TraceModule g_loaderMod = {-1};
int32_t g_loaderCount = 0;
FC_TraceModule g_serverMod = {-1};
bool g_serverInit = false;
uint32_t g_serverFlags = 0;
FC_TraceModule g_mfiMod = {-1};
bool g_mfiInit = false;

// The firmware has no environment: every query answers none.
const char* envGet(const char*) { return nullptr; }

} // namespace

extern "C" {

// ---- settings ------------------------------------------------------------

void CESettings_init(void) {
    // The count rises on each call, but the settings module itself is registered on the first one.
    if (g_settingsCount++ == 0) g_settingsMod.id = Kbx_DiagsRegister("vk.sdo.ce.global.CESettings", 0);
}

// Copies the categories enabled on the settings module to the named module by building a mask
// string. With categories 6 and 7 on, "vk.sdo.ce.Engine" becomes "vk.sdo.ce.Engine+67". A null
// name or one above 128 characters is ignored.
void CESettings_setDiags(const char* name) {
    if (name == nullptr) return;
    size_t n = std::strlen(name);
    if (n > kMaxName) return;
    char buf[kBufSize];
    std::memcpy(buf, name, n);
    size_t at = n;
    buf[at++] = '+';
    for (const Letter& l : kLetters)
        if (FC_traceOn(&g_settingsMod, l.cat)) buf[at++] = l.c;
    buf[at] = '\0';
    (void)Kbx_DiagsSetMask(buf);
}

// Registers a module once: an id of 0 or more means it is done, so init functions can call this
// repeatedly. On the first success the module also takes over the current settings mask; later
// calls leave its mask alone. A failed registration leaves the id negative, so the next call tries
// again.
bool CESettings_registerModule(FC_TraceModule* mod, const char* name) {
    if (mod->id >= 0) return true;
    mod->id = Kbx_DiagsRegister(name, 0);
    if (mod->id < 0) return false;
    CESettings_init();
    CESettings_setDiags(name);
    return true;
}

// ---- global ---------------------------------------------------------------

bool Global_init(void) {
    CESettings_registerModule(&g_globalMod, "vk.sdo.ce.osal.Global");
    // The package list is traced once, until CERuntime_reset clears the flag; a repeated
    // Global_init just marks the exit list live.
    if (!g_globalPrinted) {
        g_globalPrinted = true;
        FC_TRACE(&g_globalMod, FC_CAT_4, "[+4] Global_init> This program was built with the following packages:");
        for (const char* const* p = kPackages; *p != nullptr; p++) FC_TRACE(&g_globalMod, FC_CAT_4, "[+4] %s", *p);
    }
    g_globalInit = true;
    return true;
}

// Pushes a function on the exit list, and returns false if no node can be allocated. Duplicates
// are not detected: a function added twice runs twice, which is why the init functions guard this
// call with their own flag or count.
bool Global_atexit(Global_ExitFxn fxn) {
    auto* node = static_cast<ExitNode*>(Memory_alloc(sizeof(ExitNode)));
    if (node == nullptr) return false;
    node->fxn = fxn;
    node->next = g_exitHead;
    g_exitHead = node;
    g_globalInit = true;
    // The firmware hook is installed once and stays in place after Global_exit, so a later round
    // of registrations needs no second hook.
    if (!g_hookedExit) {
        g_hookedExit = true;
        (void)Kbx_AtExit(globalExitHook);
    }
    return true;
}

void Global_exit(void) {
    if (!g_globalInit) return;
    while (g_exitHead != nullptr) {
        ExitNode* node = g_exitHead;
        // The node is unlinked before its function runs, so a function that adds another exit
        // function or calls Global_exit itself does not meet this node again.
        g_exitHead = node->next;
        node->fxn();
        Memory_free(node, sizeof(ExitNode));
    }
    g_globalInit = false;
}

int32_t _Global_numExitFxns(void) {
    int32_t n = 0;
    for (ExitNode* p = g_exitHead; p != nullptr; p = p->next) n++;
    return n;
}

// ---- memory ---------------------------------------------------------------

void Memory_init(void) {
    if (g_memoryInit) return;
    g_memoryInit = true;
    CESettings_registerModule(&g_memoryMod, "vk.sdo.ce.osal.Memory");
}

// Returns zeroed memory or null. Callers such as Algorithm_create and VISA_create2 rely on the
// zeroing: fields they have not set yet read as null when a failed creation is cleaned up.
void* Memory_alloc(uint32_t size) {
    if (g_failAllocs > 0) {
        g_failAllocs--;
        return nullptr;
    }
    void* p = VKMM_OSAL_Malloc(size, 0, 0, 0, nullptr);
    if (p != nullptr) std::memset(p, 0, size);
    return p;
}

void Memory_free(void* block, uint32_t) {
    if (block != nullptr) VKMM_OSAL_Free(block);
}

// With n = 2 the next two Memory_alloc calls return null and the third allocates again; 0 turns
// this off.
void _Memory_failNextAllocs(int32_t n) { g_failAllocs = n; }

// ---- local modules ----------------------------------------------------------

bool Comm_init(void) { return true; }

void Processor_init(void) { CESettings_registerModule(&g_processorMod, "vk.sdo.ce.ipc.Processor"); }

void Loader_init(void) {
    CESettings_registerModule(&g_loaderMod, "vk.sdo.ce.osal.Loader");
    // The exit function is registered when the count leaves zero, so repeated inits add no second
    // entry.
    if (g_loaderCount++ == 0) Global_atexit(Loader_exit);
}

void Loader_exit(void) {
    if (g_loaderCount > 0) g_loaderCount--;
}

void Server_init(void) {
    CESettings_registerModule(&g_serverMod, "vk.sdo.ce.Server");
    if (!g_serverInit) {
        g_serverInit = true;
        Global_atexit(Server_exit);
    }
}

void Server_exit(void) {
    g_serverInit = false;
    g_serverFlags = 0;
}

void MfiUtils_init(void) {
    CESettings_registerModule(&g_mfiMod, "vk.sdo.ce.utils.mfi");
    g_mfiInit = true;
}

// ---- the run-time -------------------------------------------------------------

void CERuntime_init(void) {
    // Settings come first because the other modules copy their trace mask from the settings module
    // when they register. The order below also fixes shutdown: Server_exit, Loader_exit,
    // Engine_exit and then Algorithm_exit, the reverse of registration.
    CESettings_init();
    (void)envGet("CE_TRACE");
    Global_init();
    Memory_init();
    (void)Comm_init();
    Processor_init();
    Algorithm_init();
    MfiUtils_init();
    Engine_init();
    Loader_init();
    Server_init();
    (void)envGet("CE_DEBUG");
}

// Module ids and the installed exit hook survive this, while the exit functions clear their
// modules' init state, so CERuntime_init can run again.
void CERuntime_exit(void) { Global_exit(); }

// Puts the state back to its load-time values without running exit functions or releasing what the
// pointers refer to. For an orderly shutdown use CERuntime_exit.
void CERuntime_reset(void) {
    g_exitHead = nullptr;
    g_globalInit = g_globalPrinted = g_hookedExit = false;
    g_globalMod.id = g_settingsMod.id = g_memoryMod.id = g_processorMod.id = -1;
    g_loaderMod.id = g_serverMod.id = g_mfiMod.id = -1;
    g_settingsCount = 0;
    g_memoryInit = false;
    g_failAllocs = 0;
    g_loaderCount = 0;
    g_serverInit = false;
    g_serverFlags = 0;
    g_mfiInit = false;
    Engine_reset();
    Algorithm_reset();
}

} // extern "C"
