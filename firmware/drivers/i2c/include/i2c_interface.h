// The imaging I2C driver: queued transfers to devices on the chip's four
// I2C controllers, run from the controllers' interrupts. The controllers
// are shared with the host: while the firmware runs a message on a bus it
// holds that bus's hardware spinlock through the power manager, and it puts
// the host's controller settings back at the end of each message.
//
// A request (a scenario) is one to several transactions on one configured
// device; it is queued by value on one of the bus's two queues (queue 0 is
// served first) and its completion function reports 0 (done), 0x10 (the
// device did not acknowledge) or 0x20 (the controller was in a state the
// transfer cannot go on from; it was reset) once it ends.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

#define I2C_NUM_BUSES 4
#define I2C_NUM_DEVICES 8

// Status codes of the operations.
#define I2C_OK 0
#define I2C_E_MUTEX 1        // the global I2C mutex failed; or a request was not queued
#define I2C_E_POWER 2        // the power manager refused the bus
#define I2C_E_PARAM 4        // bad handle, count, queue, direction or bus; slot already free
#define I2C_E_NOTCONFIGURED 6
#define I2C_E_NULL 8         // NULL argument; a synchronous request from an interrupt
#define I2C_E_BUSY 9         // the device has a message in progress; bus request or release failed
#define I2C_E_NOBURST 10     // DMA asked for a device without burst support
#define I2C_E_TABLEFULL 12
#define I2C_E_RINGFULL 13
#define I2C_E_NOROOM 14

// Completion status.
#define I2C_DONE 0x00u
#define I2C_NACK 0x10u
#define I2C_CTRL_ERROR 0x20u

typedef struct I2c_ConfigInfo {
    uint16_t slaveAddress;
    uint8_t speed;           // 0, 1, 2; anything else leaves the timing alone
    uint8_t subAddressSize;  // 1, 2 or 4
    uint8_t txBurst;
    uint8_t addressBits;     // 10: ten-bit addressing
    uint8_t rxBurst;
    uint8_t msbFirst;
    uint8_t bus;             // 0-3
} I2c_ConfigInfo;
static_assert(sizeof(I2c_ConfigInfo) == 10, "configuration record: 10 bytes");
static_assert(offsetof(I2c_ConfigInfo, bus) == 8, "bus is the ninth byte");

typedef void (*I2c_Callback)(uint32_t callbackArg, uint32_t status);

typedef struct I2c_ScenarioDesc {
    I2c_Callback callback;
    uint32_t* statusOut;
    uint32_t callbackArg;
    uint16_t count;
    uint8_t deviceHandle;
    uint8_t rmwOp;           // 0 none, 1 OR the mask in, 2 clear the mask bits
    uint8_t rmwMask;
} I2c_ScenarioDesc;

typedef struct I2c_Transaction {
    uint8_t* dataPtr;
    uint32_t subAddress;
    uint16_t dataCount;
    uint8_t direction;       // 0 read, 1 write
    uint8_t dma;
} I2c_Transaction;

uint32_t I2c_init(void);
uint32_t I2c_deinit(void);
uint32_t I2c_config(uint8_t* deviceHandle, const I2c_ConfigInfo* configInfoPtr);
uint32_t I2c_free(uint8_t deviceHandle);
// A scenario with a completion function returns once queued; without one
// the call waits for the end (only from a task: from an interrupt it is
// refused with 8) and returns the completion status, also stored through
// statusOut when that is set.
uint32_t I2c_transfer(I2c_ScenarioDesc* scenarioDesc, const I2c_Transaction* transactionArray, uint8_t queue);
uint32_t I2c_postRequest(uint8_t bus, I2c_ScenarioDesc* scenarioDesc, const I2c_Transaction* transactionArray,
                         uint8_t queue);

// Interrupt entry and deferred work of a bus (wired in the kernel
// configuration); the service routine they run.
void I2c_isr(uintptr_t bus);
void I2c_swi(uintptr_t bus, uintptr_t);
void i2c_core_isrHandler(uint8_t bus);

// For tests: configured devices on a bus, whether the firmware holds it, and
// the global use count of the provider.
uint32_t I2c_busUseCount(uint8_t bus);
// Test support: forgets every table, queue and semaphore (a new board).
void I2c_resetForTest_P(void);
bool I2c_busHeld(uint8_t bus);

}  // extern "C"
