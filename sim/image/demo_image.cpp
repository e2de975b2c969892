// A small image of the kernel alone: a producer task sends three messages
// through a mailbox, a consumer prints them and ends the processor.
#include "kbx.h"
#include "thalos.h"

namespace {
Thalos_Mailbox* g_mb = nullptr;

void producer(uintptr_t, uintptr_t) {
    for (int i = 1; i <= 3; ++i) {
        Thalos_MailboxPost(g_mb, &i, THALOS_WAIT_FOREVER);
        Thalos_TaskSleep(10);
    }
}

void consumer(uintptr_t, uintptr_t) {
    for (int n = 0; n < 3; ++n) {
        int v = 0;
        Thalos_MailboxPend(g_mb, &v, THALOS_WAIT_FOREVER);
        Kbx_SystemPrintf("demo: message %d at tick %u\n", v, Thalos_ClockGetTicks());
    }
    Kbx_SystemPrintf("demo: done\n");
    Kbx_Exit(0);
}
} // namespace

THALOS_STATIC_TASK(demo_producer, "demo_producer", producer, 1, 4096);
THALOS_STATIC_TASK(demo_consumer, "demo_consumer", consumer, 2, 4096);

int main() {
    Kbx_SystemPrintf("demo image on core %u\n", Thalos_CoreId());
    g_mb = Thalos_MailboxCreate(sizeof(int), 4, "demo");
    Thalos_Start();
}
