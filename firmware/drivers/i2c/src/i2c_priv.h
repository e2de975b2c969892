// State shared by the I2C driver's two sources.
#pragma once
#include "base_image_i2c.h"
#include "hw_access.h"
#include "i2c_interface.h"
#include "slpm.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace i2c {

struct Queue {
    I2c_ScenarioDesc* msgs;
    uint32_t msgCap, msgCount, msgRd, msgWr;
    I2c_Transaction* trs;
    uint32_t trCap, trCount, trRd, trWr;
};

struct Bus {
    Thalos_Swi* swi;
    void* requestSem;       // one synchronous request at a time
    void* completionSem;    // posted by the built-in completion
    uint32_t syncStatus;
    uint32_t base;
    int irq;
    uint8_t active;
    Queue q[2];
    uint16_t pos;
    uint8_t phase;
    uint8_t restarts;       // arbitration losses of the current transaction
    bool held;
    slpm_handle resource;
    uint32_t useCount;
    slpm_params params;
    uint16_t saved[7];
    uint32_t waitPolicy[2];
};

struct Slot {
    bool used;
    I2c_ConfigInfo cfg;
};

struct Driver {
    Slot slots[I2C_NUM_DEVICES];
    Bus bus[I2C_NUM_BUSES];
};
extern Driver g;

uint32_t bus_request(uint8_t bus);
uint32_t bus_release(uint8_t bus);

}  // namespace i2c
