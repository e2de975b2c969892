// Processor identities of the chip: a fixed number and name per processor.
//
//   id 0 "Halvo"  the DSP
//   id 1 "AppM3"  the media firmware's core
//   id 2 "SysM3"  the sibling Cortex-M3 core
//   id 3 "MPU"    the host, owner of both shared regions
//
// Every image of the board links this module; the local id is the id of the
// processor the image runs on, which the image learns from the board when it
// starts (Thalos_ProcId), so it never changes while the image runs.
#pragma once
#include <cstdint>

extern "C" {

#define MultiProc_INVALIDID ((uint16_t)0xFFFF)
#define MultiProc_NUMPROCESSORS 4

// Id of the processor with that name (exact, case-sensitive); the local id
// for a null name; MultiProc_INVALIDID for a name no processor has.
uint16_t MultiProc_getId(const char* name);
// Name of processor id. Precondition id < 4 ("A_invalidMultiProcId").
const char* MultiProc_getName(uint16_t id);
// The local processor id.
uint16_t MultiProc_getLocalId(void);
// The number of processors (4).
uint16_t MultiProc_getCount(void);

}  // extern "C"
