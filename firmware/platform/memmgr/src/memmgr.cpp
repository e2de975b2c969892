// Tiled-memory client: start-up (the host's message heaps), the registry of
// remote command clients per host process, allocation and free through the
// calling process's callback server, and heaps over tiled blocks.
#include "memmgr.h"

#include <cstring>

#include "HeapBufMP.h"
#include "List.h"
#include "MessageQ.h"
#include "kbx.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Ticks between attempts to open a heap the host has not created yet.
constexpr uint32_t kHeapRetryTicks = 100;

// One host process's entry in the registry. Registration fills it once, and alloc and free then
// use the stored indices instead of looking names up on each call. links must stay the first
// field, because find() casts the list element straight to the record.
struct ClientRec {
    List_Elem links;
    uint32_t pid;
    RcmClient_Handle client;
    uint32_t fxnIdx[2];   // "MemMgr_Alloc", "MemMgr_Free"
};

uint16_t g_initialised = 0;
HeapBufMP_Handle g_heaps[2] = {nullptr, nullptr};
const char* g_names[2] = {nullptr, nullptr};
// Both links point at the object itself, which is the empty list, so clients can be registered
// without any set-up call.
List_Object g_clients = {&g_clients, &g_clients};

// Selectors that index both g_names and ClientRec::fxnIdx, so the three must keep the same order.
enum { kAlloc = 0, kFree = 1 };

// The id follows the calling task, not the block: a block has to be freed by a task that carries
// the id of the process it was allocated for.
uint32_t caller_pid() { return uint32_t(reinterpret_cast<uintptr_t>(Thalos_TaskGetEnv(Thalos_TaskSelf()))); }

ClientRec* find(uint32_t pid) {
    for (List_Elem* e = List_next(&g_clients, nullptr); e; e = List_next(&g_clients, e)) {
        auto* r = reinterpret_cast<ClientRec*>(e);
        if (r->pid == pid) return r;
    }
    return nullptr;
}

// Sleeps before the first attempt too, so two heaps that already exist still cost 200 ticks. There
// is no limit on the attempts, so the caller must be a task that may block.
HeapBufMP_Handle open_heap(const char* name) {
    HeapBufMP_Handle h = nullptr;
    for (;;) {
        Thalos_TaskSleep(kHeapRetryTicks);
        if (HeapBufMP_open(name, &h) == 0 && h) return h;
    }
}

// Runs the call in `*msg` on the record's client with the selector's index.
// 0 with *msg the reply, or 1 (the message left with the caller is in *msg,
// or null when none is).
int call_host(ClientRec* rec, int sel, RcmClient_MsgBody** msg) {
    if (!rec) {
        Kbx_SystemPrintf("MemMgr: No registered RcmClient for pid %d\n", int(caller_pid()));
        return 1;
    }
    (*msg)->fxnIdx = rec->fxnIdx[sel];
    RcmClient_MsgBody* reply = nullptr;
    int32_t st = RcmClient_exec(rec->client, *msg, &reply);
    // A reply, whatever its status, replaces the request; without one the
    // request is still ours only if it could not be sent.
    if (reply)
        *msg = reply;
    else if (st != RCM_CLIENT_SEND_FAILED)
        *msg = nullptr;
    // Only the transport status is judged here. On failure *msg may still hold a message, which
    // the caller has to free.
    if (st < 0) {
        Kbx_SystemPrintf("MemMgr: Error calling function %s: %d\n", g_names[sel], int(st));
        return 1;
    }
    // Returning 0 means that the call ran; the host's own result stays in the reply for
    // MemMgr_Alloc and MemMgr_Free to interpret.
    Kbx_SystemPrintf("MemMgr:  return status = %d\n", int(reply->result));
    return 0;
}

}  // namespace

extern "C" {

void MemMgr_init(void) {
    if (g_initialised) return;
    // Set before the waits, so that another task calling in the meantime does not open and
    // register the heaps a second time.
    g_initialised = 1;
    Kbx_SystemPrintf("MemMgr_init:Opening HeapBufMP1....");
    g_heaps[0] = open_heap("Heap0");
    Kbx_SystemPrintf("Done\n");
    Kbx_SystemPrintf("MemMgr_init:Opening HeapBufMP2....");
    g_heaps[1] = open_heap("Heap1");
    Kbx_SystemPrintf("Done\n");
    Kbx_SystemPrintf("MemMgr_init:Registering heap 1 with MessageQ....");
    // The console counts heaps from 1 but the queue ids start at 0: "heap 1" is Heap0 under id 0.
    // A refused registration is only reported, and start-up goes on.
    if (MessageQ_registerHeap(HeapBufMP_getIHeap(g_heaps[0]), 0) != 0)
        Kbx_SystemPrintf("MemMgr_init:ERROR:MessageQ heap 1 already registered\n");
    Kbx_SystemPrintf("Done\n");
    Kbx_SystemPrintf("MemMgr_init:Registering heap 2 with MessageQ....");
    if (MessageQ_registerHeap(HeapBufMP_getIHeap(g_heaps[1]), 1) != 0)
        Kbx_SystemPrintf("MemMgr_init:ERROR:MessageQ heap 2 already registered\n");
    Kbx_SystemPrintf("Done\n");
    RcmClient_init();
    g_names[kAlloc] = "MemMgr_Alloc";
    g_names[kFree] = "MemMgr_Free";
}

int32_t MemMgr_RegisterRCMClient(uint32_t pid, RcmClient_Handle client) {
    if (find(pid)) {
        Kbx_SystemPrintf("MemMgr: RcmClient already registered for pid %d.\n", int(pid));
        return 1;
    }
    auto* rec = static_cast<ClientRec*>(Thalos_MemCalloc(nullptr, sizeof(ClientRec), 0));
    if (!rec) return 1;
    rec->pid = pid;
    rec->client = client;
    // Every failed look-up is reported, the first one's status returned.
    int32_t result = 0;
    for (int sel = kAlloc; sel <= kFree; ++sel) {
        // g_names is filled at the end of MemMgr_init; the literals let a client register before
        // that.
        const char* name = g_names[sel] ? g_names[sel] : (sel == kAlloc ? "MemMgr_Alloc" : "MemMgr_Free");
        int32_t st = RcmClient_getSymbolIndex(client, name, &rec->fxnIdx[sel]);
        if (st == 0) {
            Kbx_SystemPrintf("MemMgr: obtained index %d for function %s.\n", int(rec->fxnIdx[sel]), name);
        } else {
            Kbx_SystemPrintf("MemMgr: unable to obtain index for function %s\n", name);
            // A positive status becomes -1, which keeps 1 free for a duplicate process or a lack
            // of memory.
            if (result == 0) result = st < 0 ? st : -1;
        }
    }
    // The record is linked even after a failed look-up, so the process id is taken and another
    // attempt needs MemMgr_UnregisterRCMClient first.
    List_put(&g_clients, &rec->links);
    return result;
}

int32_t MemMgr_UnregisterRCMClient(uint32_t pid) {
    ClientRec* rec = find(pid);
    if (!rec) return 1;
    // Unlinked before it is freed, since the list runs through the record's own links.
    List_remove(&g_clients, &rec->links);
    Thalos_MemFree(nullptr, rec, sizeof *rec);
    return 0;
}

void* MemMgr_Alloc(MemMgr_BlockDesc* pBlocks, int nCount) {
    ClientRec* rec = find(caller_pid());
    if (!rec) {
        Kbx_SystemPrintf("MemMgr: No registered RcmClient for pid %d.\n", int(caller_pid()));
        return nullptr;
    }
    if (!pBlocks || nCount <= 0) return nullptr;
    // The count word plus 28 bytes per block: two blocks take 4 + 56 = 60 bytes.
    uint32_t size = 4 + MEMMGR_ALLOC_ELEM_SIZE * uint32_t(nCount);
    RcmClient_MsgBody* msg = nullptr;
    if (RcmClient_alloc(rec->client, size, &msg) < 0 || !msg) {
        Kbx_SystemPrintf("MemMgr: Unable to allocate RCM Message of size %u.\n", unsigned(size));
        return nullptr;
    }
    auto* data = reinterpret_cast<uint8_t*>(msg->data);
    auto put = [&](uint32_t off, uint32_t v) { std::memcpy(data + off, &v, 4); };
    put(0, uint32_t(nCount));
    for (int i = 0; i < nCount; ++i) {
        uint32_t e = 4 + MEMMGR_ALLOC_ELEM_SIZE * uint32_t(i);
        put(e + MEMMGR_ALLOC_ELEM_FORMAT, uint32_t(int32_t(pBlocks[i].pixelFormat)));
        put(e + MEMMGR_ALLOC_ELEM_WIDTH, pBlocks[i].dim.area.width);
        put(e + MEMMGR_ALLOC_ELEM_HEIGHT, pBlocks[i].dim.area.height);
        // The dimension word overlaps width and height in the union, and all three are sent
        // whatever the format. A 640 by 480 block gives 0x01E00280 here; for a 1-D block the two
        // words before it are just the halves of its length.
        put(e + MEMMGR_ALLOC_ELEM_DIM, pBlocks[i].dim.len);
    }
    void* result = nullptr;
    // The cast through uint32_t keeps an address with the top bit set from being sign-extended
    // where pointers are wider.
    if (call_host(rec, kAlloc, &msg) == 0) result = reinterpret_cast<void*>(uintptr_t(uint32_t(msg->result)));
    if (msg) {
        // call_host may have replaced the request with the reply, so the data pointer has to be
        // taken again.
        data = reinterpret_cast<uint8_t*>(msg->data);
        for (int i = 0; i < nCount; ++i) {
            uint32_t e = 4 + MEMMGR_ALLOC_ELEM_SIZE * uint32_t(i);
            std::memcpy(&pBlocks[i].stride, data + e + MEMMGR_ALLOC_ELEM_STRIDE, 4);
            std::memcpy(&pBlocks[i].hostWord, data + e + MEMMGR_ALLOC_ELEM_HOSTWORD, 4);
        }
    }
    if (!result) Kbx_SystemPrintf("MemMgr: alloc returned NULL pointer\n");
    // Frees whichever message is left, request or reply; a null msg means none is ours.
    if (msg) RcmClient_free(rec->client, msg);
    return result;
}

uint16_t MemMgr_Free(void* pAddr) {
    ClientRec* rec = find(caller_pid());
    // Without a record nothing is sent to the host, and the caller sees 0.
    if (!rec) return 0;
    RcmClient_MsgBody* msg = nullptr;
    if (RcmClient_alloc(rec->client, MEMMGR_FREE_DATA_SIZE, &msg) < 0 || !msg) {
        Kbx_SystemPrintf("MemMgr: Unable to allocate RCM Message of size %u.\n", unsigned(MEMMGR_FREE_DATA_SIZE));
        return 0;
    }
    msg->data[0] = uint32_t(reinterpret_cast<uintptr_t>(pAddr));
    uint16_t status;
    if (call_host(rec, kFree, &msg) == 0) {
        // The whole result decides: a non-zero result never reads as 0.
        int32_t r = msg->result;
        // The result is narrowed to 16 bits: 5 stays 5 and -1 becomes 0xFFFF, while 0x10000 has
        // zero low bits and is returned as 1.
        status = r == 0 ? 0 : uint16_t(r) != 0 ? uint16_t(r) : 1;
    } else {
        Kbx_SystemPrintf("MemMgr: free failed.\n");
        status = 1;
    }
    if (msg) RcmClient_free(rec->client, msg);
    return status;
}

}  // extern "C"

// Keeps the block's address beside the heap, because MemMgr_DeleteHeap needs it to give the memory
// back to the host.
struct MemMgr_TiledHeap {
    void* block;
    Thalos_IHeap* heap;
};

extern "C" {

uint32_t MemMgr_CreateHeap(MemMgr_HeapHandle* handle, uint32_t size) {
    auto* rec = static_cast<MemMgr_TiledHeap*>(VKMM_OSAL_Malloc(sizeof(MemMgr_TiledHeap), 1, 64, 0, nullptr));
    if (!rec) return 0x80000001u;
    MemMgr_BlockDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.pixelFormat = MEMMGR_PIXEL_FMT_1D;
    desc.dim.len = size;
    // Goes through the calling task's process, so a process without a registered client also ends
    // in 0x80000002.
    rec->block = MemMgr_Alloc(&desc, 1);
    if (!rec->block) {
        VKMM_OSAL_Free(rec);
        if (handle) *handle = nullptr;
        return 0x80000002u;
    }
    rec->heap = Thalos_HeapMemCreate(rec->block, size);
    if (handle) *handle = rec;
    return 0;
}

uint32_t MemMgr_DeleteHeap(MemMgr_HeapHandle* handle) {
    if (!handle || !*handle) return 0x80000004u;
    MemMgr_TiledHeap* rec = *handle;
    // The heap lies over the block, so it is deleted before the block goes back to the host; the
    // record is freed last because both steps read it.
    if (rec->heap) Thalos_HeapMemDelete(&rec->heap);
    MemMgr_Free(rec->block);
    VKMM_OSAL_Free(rec);
    *handle = nullptr;
    return 0;
}

Thalos_IHeap* MemMgr_HeapOf(MemMgr_HeapHandle handle) { return handle ? handle->heap : nullptr; }

void MemMgr_resetForTest_P(void) {
    g_initialised = 0;
    g_heaps[0] = g_heaps[1] = nullptr;
    List_construct(&g_clients);
    MemMgr_StubResetForTest_P();
}

}  // extern "C"
