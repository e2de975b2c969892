// An AppM3 test image for the message-queue board tests and the benchmark:
// it starts the messaging stack, attaches to the host and to SysM3 as the
// application task does, registers the host's heaps "Heap0" and "Heap1" as
// message heaps 0 and 1, and serves the commands of msgq_protocol.h on its
// queue "AppEcho". "AppHold" is read only when told; a third queue is made
// and deleted at once, so that its slot is empty.
#include <cstring>

#include "HeapBufMP.h"
#include "Ipc.h"
#include "MessageQ.h"
#include "MultiProc.h"
#include "image.h"
#include "kbx.h"
#include "msgq_protocol.h"
#include "thalos.h"

using namespace msgqtest;

namespace {

MessageQ_Handle g_echo, g_hold;

void attach_all() {
    const uint16_t peers[] = {MultiProc_getId("MPU"), MultiProc_getId("SysM3")};
    bool done;
    do {
        done = true;
        for (uint16_t p : peers) {
            if (Ipc_isAttached(p)) continue;
            if (Ipc_attach(p) < 0) {
                done = false;
                continue;
            }
            Kbx_SystemPrintf("msgq_app: attached to %s\n", MultiProc_getName(p));
        }
        if (!done) Thalos_TaskYield();
    } while (!done);
}

void register_heaps() {
    const char* names[] = {"Heap0", "Heap1"};
    for (uint16_t i = 0; i < 2; ++i) {
        HeapBufMP_Handle h = nullptr;
        while (HeapBufMP_open(names[i], &h) < 0) Thalos_TaskSleep(1);
        MessageQ_registerHeap(HeapBufMP_getIHeap(h), i);
    }
}

Payload* pl(MessageQ_Msg m) { return reinterpret_cast<Payload*>(m); }

void reply(MessageQ_Msg m) {
    if (MessageQ_put(MessageQ_getReplyQueue(m), m) < 0) MessageQ_free(m);
}

void serve(MessageQ_Msg m) {
    Payload* p = pl(m);
    switch (MessageQ_getMsgId(m)) {
    case kBurst: {
        MessageQ_QueueId to = MessageQ_getReplyQueue(m);
        for (uint32_t i = 0; i < p->arg0; ++i) {
            MessageQ_Msg x;
            while (!(x = MessageQ_alloc(uint16_t(p->arg1), kMsgSize))) Thalos_TaskSleep(1);
            MessageQ_setMsgId(x, kBurstItem);
            pl(x)->words[0] = i;
            if (MessageQ_put(to, x) < 0) {
                Kbx_SystemPrintf("msgq_app: put of burst item %u refused\n", unsigned(i));
                MessageQ_free(x);
            }
        }
        break;
    }
    case kRelease: {
        MessageQ_Msg x;
        uint32_t n = 0;
        while (MessageQ_get(g_hold, &x, 0) == 0) {
            if (n < 12) p->words[n] = MessageQ_getMsgId(x);
            ++n;
            MessageQ_free(x);
        }
        p->arg0 = n;
        break;
    }
    case kOpen: {
        MessageQ_QueueId q = 0;
        p->name[sizeof(p->name) - 1] = '\0';
        p->status = MessageQ_open(p->name, &q);
        p->arg0 = q;
        break;
    }
    case kStats:
        p->arg0 = MessageQ_getDroppedCount();
        break;
    default:
        break;
    }
    reply(m);
}

void app(uintptr_t, uintptr_t) {
    while (Ipc_start() < 0) Thalos_TaskSleep(1);
    attach_all();
    register_heaps();
    g_echo = MessageQ_create(kEchoQueue, nullptr);
    g_hold = MessageQ_create(kHoldQueue, nullptr);
    MessageQ_Handle gone = MessageQ_create(nullptr, nullptr);
    MessageQ_delete(&gone);
    Kbx_SystemPrintf("msgq_app: serving\n");
    for (;;) {
        MessageQ_Msg m;
        if (MessageQ_get(g_echo, &m, MessageQ_FOREVER) == 0) serve(m);
    }
}

}  // namespace

THALOS_STATIC_TASK(msgq_app_task, "msgq_app", app, 1, 16384);

int main() { Thalos_Start(); }
