// The framework's operating-system support: module locks and keyed
// semaphores made in the kernel.
#pragma once
#include <cstdint>

#include "kbx.h"
#include "thalos.h"

extern "C" {

// A module lock: a kernel gate that excludes other tasks and that its holder
// may enter again. Enter with Thalos_GateEnter(&gate->gate); the key it
// returns goes back to Thalos_GateLeave. With keyed objects configured (as in
// this firmware) the gate carries `key`; otherwise it is made with default
// parameters (key 0). NULL when the kernel cannot make it.
Thalos_KeyedGate* OsalSupport_createGate(uint32_t key);

// A counting semaphore of initial count `count`, keyed with `key` when keyed
// objects are configured. NULL when the kernel reported an error into eb
// (an initialised record; NULL: the function uses a record of its own).
Thalos_KeyedSemaphore* OsalSupport_createSem(int count, uint32_t key, Kbx_ErrorBlock* eb);

} // extern "C"

extern "C" {

// The firmware's system heap: a kernel heap of OSALSUPPORT_SYSTEM_HEAP_SIZE
// bytes over a memory section of its own (".bss.systemHeap"), 8-byte
// aligned. The framework components take their instance memory, scratch
// areas and bookkeeping from it. Made on first use.
#define OSALSUPPORT_SYSTEM_HEAP_SIZE 0xBFFFE8u
Thalos_IHeap* OsalSupport_systemHeap(void);
// Puts the system heap over [buf, buf + size) (the firmware's memory arena)
// instead of its own section; before its first use. False once it exists.
bool OsalSupport_placeSystemHeap(void* buf, uint32_t size);

// Tests: an empty system heap again, as after a new boot.
void OsalSupport_reset(void);

} // extern "C"
