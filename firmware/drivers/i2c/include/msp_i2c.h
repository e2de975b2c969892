// "MSP.I2C": the MSP component through which camera module drivers reach a
// device on an imaging I2C bus. open(handle, I2c_ConfigInfo*) configures the
// device, control(handle, any command, MSP_I2C_TRANSFER*) queues a
// transfer, close(handle) frees the device.
#pragma once
#include <stdint.h>

#include "i2c_interface.h"
#include "msp.h"

extern "C" {

typedef enum MSP_I2C_KIND {
    MSP_I2C_READ = 0,
    MSP_I2C_WRITE = 1,
    MSP_I2C_RMW_SET = 2,    // read, OR the mask (first data byte) in, write back
    MSP_I2C_RMW_CLEAR = 3,  // read, clear the mask bits, write back
} MSP_I2C_KIND;

typedef struct MSP_I2C_TRANSFER {
    uint8_t* data;
    uint32_t subAddress;
    uint16_t dataCount;
    uint8_t kind;
    uint8_t dma;
    I2c_Callback callback;
    uint32_t callbackArg;
    uint8_t queue;
} MSP_I2C_TRANSFER;

// Live instances (the first initialises the driver, the last shuts it down).
uint32_t MSP_I2C_useCount(void);
// Test support: no live instances (a new board).
void MSP_I2C_resetForTest_P(void);

}  // extern "C"
