// The host link driver's region-owner start-up (see link_startup.h).
#include "link_startup.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HeapBufMP.h"
#include "Ipc.h"
#include "MultiProc.h"
#include "kbx.h"
#include "thalos.h"

namespace {

// Each entry stays null until Link_startRegions creates that heap, and a filled entry makes a
// later call skip it.
HeapBufMP_Handle g_heaps[Link_NUMHEAPS];

int collect(struct dl_phdr_info* info, size_t, void* arg) {
    // The main program is listed with an empty name, which gives dlopen no path to work with, so
    // it is passed over. Returning 0 keeps the iteration going; any other value would end it.
    if (info->dlpi_name && info->dlpi_name[0])
        static_cast<std::vector<std::string>*>(arg)->push_back(info->dlpi_name);
    return 0;
}

bool number(const char* text, uint32_t max, uint32_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 0);
    // Base 0 takes decimal, 0x hex and leading-zero octal. Trailing characters fail the *end test,
    // and a number too large for strtoul comes back as ULONG_MAX, above max. The minus sign is
    // looked for in the text because strtoul accepts it and negates the result.
    if (*end != '\0' || v > max || text[0] == '-') return false;
    *out = uint32_t(v);
    return true;
}

}  // namespace

extern "C" {

void Link_Config_init(Link_Config* cfg) {
    static const char* const kNames[Link_NUMHEAPS] = {"Heap0", "Heap1"};
    for (int i = 0; i < Link_NUMHEAPS; ++i)
        cfg->heaps[i] = Link_HeapConfig{kNames[i], Link_DEFAULT_BLOCKSIZE, Link_DEFAULT_NUMBLOCKS,
                                        Link_DEFAULT_HEAPREGION};
}

// A bad value leaves its field as it was and turns the result to -1, but the remaining options are
// still read and applied. The names asked for look like "link.Heap0.blockSize".
int Link_Config_apply(Link_Config* cfg, Link_OptionFn option, void* arg) {
    int status = 0;
    for (Link_HeapConfig& h : cfg->heaps) {
        struct Field { const char* key; uint32_t max; uint32_t min; } fields[] = {
            {"blockSize", 0x100000, 1}, {"numBlocks", 0x100000, 1}, {"region", 1, 0}};
        for (const Field& f : fields) {
            std::string name = std::string("link.") + h.name + "." + f.key;
            const char* text = option(name.c_str(), arg);
            if (!text) continue;
            uint32_t v;
            if (!number(text, f.max, &v) || v < f.min) {
                Kbx_SystemPrintf("link: board option %s: bad value %s\n", name.c_str(), text);
                status = -1;
                continue;
            }
            // The first letter of the key picks the field, so a new key must not start with b or n
            // unless this chain changes too.
            if (f.key[0] == 'b') h.blockSize = v;
            else if (f.key[0] == 'n') h.numBlocks = v;
            else h.regionId = uint16_t(v);
        }
    }
    return status;
}

int Link_announceRegion0(void) {
    // The host finds the start-up block of each image it loaded by the
    // block's symbol in the image's dynamic symbol table.
    std::vector<std::string> objects;
    dl_iterate_phdr(collect, &objects);
    int written = 0;
    for (const std::string& path : objects) {
        // RTLD_NOLOAD gives a handle only for an object that is already loaded. It still takes a
        // reference, which the dlclose below gives back.
        void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!h) continue;
        auto* block = static_cast<volatile uint32_t*>(dlsym(h, Ipc_RESETVECTOR_SYMBOL));
        // Word 1 must hold the block's size in bytes before the ready word is written; a symbol
        // with any other size there is left untouched.
        if (block && block[1] == Ipc_RESETVECTOR_WORDS * 4) {
            block[Ipc_RESETVECTOR_READY] = 1;
            ++written;
        }
        dlclose(h);
    }
    return written;
}

// Ipc_start has to succeed before any heap is created. The first heap that fails ends the call
// with -1, while those made before it stay in g_heaps and are still returned by Link_getHeap.
int Link_startRegions(const Link_Config* cfg) {
    int st = Ipc_start();
    if (st < 0) {
        Kbx_SystemPrintf("link: Ipc_start failed, status %d\n", st);
        return st;
    }
    for (int i = 0; i < Link_NUMHEAPS; ++i) {
        const Link_HeapConfig& hc = cfg->heaps[i];
        if (g_heaps[i]) continue;
        HeapBufMP_Params p;
        HeapBufMP_Params_init(&p);
        p.name = hc.name;
        p.regionId = hc.regionId;
        p.blockSize = hc.blockSize;
        p.numBlocks = hc.numBlocks;
        g_heaps[i] = HeapBufMP_create(&p);
        if (!g_heaps[i]) {
            Kbx_SystemPrintf("link: %s (%u blocks of %u bytes in region %u) not created\n", hc.name,
                             hc.numBlocks, hc.blockSize, hc.regionId);
            return -1;
        }
    }
    return 0;
}

HeapBufMP_Handle Link_getHeap(int i) { return i >= 0 && i < Link_NUMHEAPS ? g_heaps[i] : nullptr; }

// Blocks until each peer in the list is attached, with no limit on the number of rounds. The list
// must end with MultiProc_INVALIDID, and its ids must be below MultiProc_NUMPROCESSORS because
// they index last.
int Link_attachAll(const uint16_t* peers) {
    int last[MultiProc_NUMPROCESSORS] = {0, 0, 0, 0};
    for (;;) {
        bool all = true;
        for (const uint16_t* p = peers; *p != MultiProc_INVALIDID; ++p) {
            if (Ipc_isAttached(*p)) continue;
            int st = Ipc_attach(*p);
            if (st >= 0) {
                Kbx_SystemPrintf("link: attached to %s\n", MultiProc_getName(*p));
                continue;
            }
            all = false;
            // Not ready (-1) and no heap yet (-5) are the peer's start-up;
            // anything else is worth a line, once per status.
            if (st != -1 && st != -5 && st != last[*p])
                Kbx_SystemPrintf("link: Ipc_attach(%s) gives %d, retrying\n", MultiProc_getName(*p), st);
            last[*p] = st;
        }
        if (all) return 0;
        // Yielding between rounds lets other tasks run while the peers are still starting.
        Thalos_TaskYield();
    }
}

}  // extern "C"
