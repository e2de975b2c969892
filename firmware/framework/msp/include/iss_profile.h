// The camera stack's event ring: numbered events with their time in
// microseconds of board time and two arguments, in a fixed ring of records
// that the newest events overwrite. Recording takes one masked test, one
// time read and four stores under the system gate; nothing in the firmware
// reads the ring.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct ISS_PROFILE_RECORD {
    uint32_t nEvent;
    uint32_t nTimeUs;  // microseconds since start, low 32 bits
    uint32_t nArg1;
    uint32_t nArg2;
} ISS_PROFILE_RECORD;
static_assert(sizeof(ISS_PROFILE_RECORD) == 16 && offsetof(ISS_PROFILE_RECORD, nTimeUs) == 4 &&
                  offsetof(ISS_PROFILE_RECORD, nArg2) == 12,
              "a record is four words");

#define ISS_PROFILE_RECORDS 4096u
#define ISS_PROFILE_INITIAL_MASK 0xFFF6F000u

// The ring, its write index (the next record written) and the enable mask:
// an event is recorded when (event & mask) is not 0.
extern ISS_PROFILE_RECORD ISS_ProfileRing[ISS_PROFILE_RECORDS];
extern volatile uint32_t ISS_ProfileWriteIndex;
extern volatile uint32_t ISS_ProfileEnableMask;

void ISS_ProfileLog3(uint32_t nEvent, uint32_t nArg1, uint32_t nArg2);
// The second argument is recorded as 0.
void ISS_ProfileLog2(uint32_t nEvent, uint32_t nArg1);

}  // extern "C"
