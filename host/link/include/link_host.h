// Calls from plain host threads into the link stack.
//
// The link stack's modules (MessageQ, the remote-command client and server,
// the heaps) run on the link's simulated processor and may be called only by
// its own tasks. Any host thread calls them with Link_call: fn(arg) runs on
// the calling thread as a task "Vantra_hostCall" (priority 7) of the link
// processor; several host threads may be inside the link at once, each
// blocked in its own call (for example a MessageQ_get with a time-out).
// Called from a link task, fn simply runs on the caller's stack.
// The calling thread must take part in the board (a sim::BoardThread, or a
// thread inside a sim::ActiveScope), as every host thread that acts on a
// board does. A call in flight when the link processor halts returns
// Link_E_NOTRUNNING.
#pragma once
#include <cstdint>

// The link image exports this API, so that host code in other images (and
// the board's tests) reach it by name.
#define LINK_API __attribute__((visibility("default")))

extern "C" {

typedef int32_t (*Link_CallFn)(void* arg);

#define Link_E_NOTRUNNING (-100)  // the link stack is not running on this board

// Runs fn(arg) on the link processor and returns its result, or
// Link_E_NOTRUNNING.
LINK_API int32_t Link_call(Link_CallFn fn, void* arg);

// Waits, in board time, until the link stack has attached to every firmware
// processor. timeoutMs of ~0u waits for ever. Returns 0, or -6 on time-out.
LINK_API int32_t Link_waitAttached(uint32_t timeoutMs);

// The link image's start-up task: Link_hostStart makes this processor the
// one Link_call hands calls to (called once, before anything else);
// Link_hostRegisterHeaps registers the message heaps "Heap0" and "Heap1"
// with the message queues once they exist; Link_hostAttached releases
// Link_waitAttached once every firmware processor is attached.
void Link_hostStart(void);
int Link_hostRegisterHeaps(void);
void Link_hostAttached(void);

}  // extern "C"
