// The drivers' components, and the one-byte register access of the flash
// and lens drivers: a request built
// in place on the bus's priority queue, waited for, retried 10 ms later
// while its completion reports a failure.
#pragma once
#include "camera_drv.h"

namespace byte_register {

struct Channel {
    I2c_Callback done;
    void* object;       // the completion's argument
    void* sem;          // released by the completion
    uint32_t* status;   // stored by the completion
};

// kind MSP_I2C_READ or MSP_I2C_WRITE. 0, or 2 (a refused request at once,
// else after the last attempt).
uint32_t access(const Channel& ch, MSP_HANDLE i2c, uint32_t reg, uint8_t* value, uint8_t kind, uint32_t retries);
// The completion's part: the trace, the status, the release.
void done(const Channel& ch, uint32_t status);

// A driver's component: MSP_init with the driver's event printer, then its
// open with the parameter (a failed open de-initialises it again); and its
// close followed by MSP_deInit (a failed close returns at once). 0 or 2.
uint32_t open_component(MSP_APPCBPARAM_TYPE* events, MSP_HANDLE* slot, const char* compName, void* openParam);
uint32_t close_component(MSP_HANDLE handle);

}  // namespace byte_register
