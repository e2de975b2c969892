// The event ring (see iss_profile.h).
#include "iss_profile.h"

#include "thalos.h"
#include "vkmm_osal.h"

extern "C" {

ISS_PROFILE_RECORD ISS_ProfileRing[ISS_PROFILE_RECORDS];
volatile uint32_t ISS_ProfileWriteIndex = 0;
volatile uint32_t ISS_ProfileEnableMask = ISS_PROFILE_INITIAL_MASK;

void ISS_ProfileLog3(uint32_t nEvent, uint32_t nArg1, uint32_t nArg2) {
    // Interrupts stay off until the index has moved on, so two loggers cannot take the same slot.
    const unsigned key = Thalos_HwiDisable();
    // One bit shared by event and mask is enough; otherwise nothing is written.
    if (nEvent & ISS_ProfileEnableMask) {
        const uint32_t i = ISS_ProfileWriteIndex % ISS_PROFILE_RECORDS;
        ISS_PROFILE_RECORD& r = ISS_ProfileRing[i];
        r.nEvent = nEvent;
        r.nTimeUs = uint32_t(VKMM_OSAL_GetTimestamp(1000000));
        r.nArg1 = nArg1;
        r.nArg2 = nArg2;
        // After the last slot the index returns to 0, and the oldest record is overwritten next.
        ISS_ProfileWriteIndex = i + 1 == ISS_PROFILE_RECORDS ? 0 : i + 1;
    }
    Thalos_HwiRestore(key);
}

void ISS_ProfileLog2(uint32_t nEvent, uint32_t nArg1) { ISS_ProfileLog3(nEvent, nArg1, 0); }

}  // extern "C"
