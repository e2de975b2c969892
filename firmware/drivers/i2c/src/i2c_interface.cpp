// The I2C driver's interface: the device table, request checks and queues.
#include <string.h>

#include "i2c_priv.h"

// Keeps the device table and turns caller requests into queue entries for the transfer state
// machine. I2c_init has to run first, since it ties each bus to its rings, interrupt and deferred
// work. I2c_config then claims a slot and a use of the bus, and I2c_transfer checks a scenario
// against that slot and passes it to I2c_postRequest, which copies it into a ring and starts an
// idle bus. A synchronous caller sleeps on the bus's completionSem until sync_done wakes it. Slots
// and rings live in the shared g and are changed with interrupts off.
#define VKMM_OSAL_TRACE_FILE "src/i2c_interface"

using namespace i2c;

namespace {

constexpr uint32_t kBase[I2C_NUM_BUSES] = {0xA8070000u, 0xA8072000u, 0xA8060000u, 0xA8350000u};
// Indexed by bus. The numbers are repeated in the THALOS_STATIC_HWI lines below and have to agree,
// because the driver masks and unmasks lines by b.irq.
constexpr int kIrq[I2C_NUM_BUSES] = {41, 42, 43, 44};

// Ring storage: bus 0's normal queue is the larger one.
I2c_ScenarioDesc g_msgs0[I2C_NUM_BUSES][5];
I2c_Transaction g_trs0[I2C_NUM_BUSES][5];
I2c_ScenarioDesc g_msgs1_bus0[30];
I2c_Transaction g_trs1_bus0[100];
// Buses 1 to 3 use rows 0 to 2. The sizes are written again as ring capacities in I2c_init, so
// change both together.
I2c_ScenarioDesc g_msgs1[I2C_NUM_BUSES - 1][25];
I2c_Transaction g_trs1[I2C_NUM_BUSES - 1][25];

#define I2C_TRACE_ERR(fmt, ...) VKMM_OSAL_TRACE_ERR(0x1, fmt __VA_OPT__(, ) __VA_ARGS__)

// The head message of the bus's active queue belongs to the slot.
bool in_progress(uint8_t slot, uint8_t bus) {
    Bus& b = g.bus[bus];
    Queue& q = b.q[b.active];
    return q.msgCount > 0 && q.msgs[q.msgRd].deviceHandle == slot;
}

void sync_done(uint32_t bus, uint32_t status) {
    // The status is stored before the release, because the waiter reads it as soon as it wakes.
    g.bus[bus].syncStatus = status;
    VKMM_OSAL_ReleaseSemaphore(g.bus[bus].completionSem);
}

}  // namespace

THALOS_STATIC_SWI(I2c_swi0, I2c_swi, 15, 0, 0);
THALOS_STATIC_SWI(I2c_swi1, I2c_swi, 15, 1, 0);
THALOS_STATIC_SWI(I2c_swi2, I2c_swi, 15, 2, 0);
THALOS_STATIC_SWI(I2c_swi3, I2c_swi, 15, 3, 0);
THALOS_STATIC_HWI(I2c_hwi0, 41, I2c_isr, 0, false);
THALOS_STATIC_HWI(I2c_hwi1, 42, I2c_isr, 1, false);
THALOS_STATIC_HWI(I2c_hwi2, 43, I2c_isr, 2, false);
THALOS_STATIC_HWI(I2c_hwi3, 44, I2c_isr, 3, false);

extern "C" {

uint32_t I2c_init(void) {
    static Thalos_Swi* const swis[I2C_NUM_BUSES] = {&I2c_swi0, &I2c_swi1, &I2c_swi2, &I2c_swi3};
    for (Slot& s : g.slots) s = Slot{};
    for (int n = 0; n < I2C_NUM_BUSES; ++n) {
        Bus& b = g.bus[n];
        // Semaphores that already exist are kept. requestSem starts at 1 to let one synchronous
        // caller in; completionSem starts at 0 so that the caller sleeps until a completion.
        if (!b.requestSem) VKMM_OSAL_CreateSemaphore(&b.requestSem, 1);
        if (!b.completionSem) VKMM_OSAL_CreateSemaphore(&b.completionSem, 0);
        b.swi = swis[n];
        b.base = kBase[n];
        b.irq = kIrq[n];
        b.active = 1;
        b.q[0] = Queue{g_msgs0[n], 5, 0, 0, 0, g_trs0[n], 5, 0, 0, 0};
        if (n == 0) b.q[1] = Queue{g_msgs1_bus0, 30, 0, 0, 0, g_trs1_bus0, 100, 0, 0, 0};
        else b.q[1] = Queue{g_msgs1[n - 1], 25, 0, 0, 0, g_trs1[n - 1], 25, 0, 0, 0};
        b.pos = 0;
        b.phase = 0;
        b.restarts = 0;
        b.held = false;
    }
    return I2C_OK;
}

// The last user is gone: the buses' semaphores go with it (the next first
// user's init makes them again), so that a use of the driver leaves nothing
// on the heap. A bus with a transfer still queued keeps its own, for the
// completion that may still come.
uint32_t I2c_deinit(void) {
    // The lines are masked before the semaphores go, so no new interrupt brings in work meanwhile.
    for (int irq : kIrq) Thalos_HwiDisableInterrupt(irq);
    for (Bus& b : g.bus) {
        if (b.q[0].msgCount != 0 || b.q[1].msgCount != 0) continue;
        if (b.requestSem) VKMM_OSAL_DeleteSemaphore(b.requestSem);
        if (b.completionSem) VKMM_OSAL_DeleteSemaphore(b.completionSem);
        b.requestSem = nullptr;
        b.completionSem = nullptr;
    }
    return I2C_OK;
}

// A device is known by its bus and address: configuring the same pair again updates its slot and
// returns the same handle. Search and claim run with interrupts off, so two callers cannot take
// one slot; bus_request comes after, as it may suspend.
uint32_t I2c_config(uint8_t* deviceHandle, const I2c_ConfigInfo* cfg) {
    if (!cfg || !deviceHandle) {
        I2C_TRACE_ERR("NULL argument : configInfoPtr or deviceHandle");
        return I2C_E_NULL;
    }
    if (cfg->bus >= I2C_NUM_BUSES) {
        I2C_TRACE_ERR("Invalid bus : %d", int(cfg->bus));
        return I2C_E_PARAM;
    }
    unsigned key = Thalos_HwiDisable();
    int slot = -1;
    for (int i = 0; i < I2C_NUM_DEVICES; ++i)
        if (g.slots[i].used && g.slots[i].cfg.bus == cfg->bus && g.slots[i].cfg.slaveAddress == cfg->slaveAddress)
            slot = i;
    bool again = slot >= 0;
    // The core reads the slot's settings at every step, so they must not change under a running
    // message.
    if (again && in_progress(uint8_t(slot), cfg->bus)) {
        Thalos_HwiRestore(key);
        I2C_TRACE_ERR("I2C Driver busy");
        return I2C_E_BUSY;
    }
    if (!again)
        for (int i = 0; i < I2C_NUM_DEVICES && slot < 0; ++i)
            if (!g.slots[i].used) slot = i;
    if (slot < 0) {
        Thalos_HwiRestore(key);
        I2C_TRACE_ERR("I2C Config Table Full");
        return I2C_E_TABLEFULL;
    }
    g.slots[slot].used = true;
    memcpy(&g.slots[slot].cfg, cfg, sizeof *cfg);
    Thalos_HwiRestore(key);
    // The bus use count counts configured slots: a slot configured again
    // keeps the request it has.
    if (!again && bus_request(cfg->bus) != 0) {
        g.slots[slot].used = false;
        return I2C_E_BUSY;
    }
    *deviceHandle = uint8_t(slot);
    return I2C_OK;
}

uint32_t I2c_free(uint8_t deviceHandle) {
    if (deviceHandle >= I2C_NUM_DEVICES) {
        I2C_TRACE_ERR("Invalid deviceHandle");
        return I2C_E_PARAM;
    }
    if (!g.slots[deviceHandle].used) {
        I2C_TRACE_ERR("Handle is already free");
        return I2C_E_PARAM;
    }
    unsigned key = Thalos_HwiDisable();
    // The bus number is read while the slot is still claimed, since bus_release needs it after the
    // slot is given up.
    uint8_t bus = g.slots[deviceHandle].cfg.bus;
    if (in_progress(deviceHandle, bus)) {
        Thalos_HwiRestore(key);
        return I2C_E_BUSY;
    }
    g.slots[deviceHandle].used = false;
    g.slots[deviceHandle].cfg.slaveAddress = 0;
    Thalos_HwiRestore(key);
    return bus_release(bus) == 0 ? I2C_OK : I2C_E_BUSY;
}

// The whole array is checked before anything is queued, and the first failed check decides the
// code. Failures to queue are all reported as I2C_E_MUTEX.
uint32_t I2c_transfer(I2c_ScenarioDesc* sd, const I2c_Transaction* tr, uint8_t queue) {
    uint32_t st = I2C_OK;
    if (!sd || !tr) {
        I2C_TRACE_ERR("NULL params (scenarioDesc or transactionArray)");
        st = I2C_E_NULL;
    } else if (sd->deviceHandle >= I2C_NUM_DEVICES) {
        I2C_TRACE_ERR("Invalid deviceHandle : %d", int(sd->deviceHandle));
        st = I2C_E_PARAM;
    } else if (!g.slots[sd->deviceHandle].used) {
        I2C_TRACE_ERR("Configuration not done for handle : %d", int(sd->deviceHandle));
        st = I2C_E_NOTCONFIGURED;
    } else if (sd->count == 0) {
        I2C_TRACE_ERR("Invalid scenarioDesc.count (0)");
        st = I2C_E_PARAM;
    } else if (queue > 1) {
        I2C_TRACE_ERR("Invalid queue : %d", int(queue));
        st = I2C_E_PARAM;
    } else {
        const I2c_ConfigInfo& d = g.slots[sd->deviceHandle].cfg;
        for (uint16_t i = 0; i < sd->count && st == I2C_OK; ++i) {
            if (!tr[i].dataPtr) {
                I2C_TRACE_ERR("Invalid transactionArray[%d].dataPtr (NULL)", int(i));
                st = I2C_E_NULL;
            } else if (tr[i].dataCount == 0) {
                I2C_TRACE_ERR("Invalid transactionArray[%d].dataCount (0)", int(i));
                st = I2C_E_PARAM;
            } else if (tr[i].direction > 1) {
                I2C_TRACE_ERR("Invalid transactionArray[%d].direction (%d)", int(i), int(tr[i].direction));
                st = I2C_E_PARAM;
            } else if (tr[i].dma == 1 && tr[i].direction == 0 && d.rxBurst == 0) {
                I2C_TRACE_ERR("DMA_RX Failed : Device doesn't support burst");
                st = I2C_E_NOBURST;
            } else if (tr[i].dma == 1 && tr[i].direction == 1 && d.txBurst == 0) {
                I2C_TRACE_ERR("DMA_TX Failed : Device doesn't support burst");
                st = I2C_E_NOBURST;
            }
        }
    }
    if (st != I2C_OK) {
        I2C_TRACE_ERR("Invalid params: 0x%08X", unsigned(st));
        return st;
    }
    uint8_t bus = g.slots[sd->deviceHandle].cfg.bus;
    Bus& b = g.bus[bus];
    if (sd->callback) {
        I2c_ScenarioDesc copy = *sd;
        // The call returns before a status exists, so the queued copy carries no place to store
        // one.
        copy.statusOut = nullptr;
        st = I2c_postRequest(bus, &copy, tr, queue);
        if (st != 0) {
            I2C_TRACE_ERR("I2c_postRequest failed: 0x%08X", unsigned(st));
            return I2C_E_MUTEX;
        }
        return I2C_OK;
    }
    // Synchronous: only a task may wait.
    if (Thalos_GetThreadType() != Thalos_ThreadType_Task) {
        I2C_TRACE_ERR("Invalid params: 0x%08X", unsigned(I2C_E_NULL));
        return I2C_E_NULL;
    }
    // A bus has one syncStatus and one completionSem, so its synchronous callers take turns.
    VKMM_OSAL_ObtainSemaphore(b.requestSem, VKMM_OSAL_SUSPEND);
    I2c_ScenarioDesc copy = *sd;
    copy.callback = sync_done;
    copy.callbackArg = bus;
    st = I2c_postRequest(bus, &copy, tr, queue);
    if (st != 0) {
        VKMM_OSAL_ReleaseSemaphore(b.requestSem);
        I2C_TRACE_ERR("I2c_postRequest failed: 0x%08X", unsigned(st));
        return I2C_E_MUTEX;
    }
    VKMM_OSAL_ObtainSemaphore(b.completionSem, VKMM_OSAL_SUSPEND);
    // Read before requestSem is released, since the next synchronous request would overwrite it.
    uint32_t status = b.syncStatus;
    VKMM_OSAL_ReleaseSemaphore(b.requestSem);
    if (sd->statusOut) *sd->statusOut = status;
    return status;
}

// The descriptor and transactions are copied, but the data buffers are not: they must stay valid
// until the scenario completes, as the core moves bytes through dataPtr.
uint32_t I2c_postRequest(uint8_t bus, I2c_ScenarioDesc* sd, const I2c_Transaction* tr, uint8_t queue) {
    if (bus >= I2C_NUM_BUSES || queue > 1 || !sd || !tr) return I2C_E_PARAM;
    Bus& b = g.bus[bus];
    Queue& q = b.q[queue];
    unsigned key = Thalos_HwiDisable();
    if (q.msgCount >= q.msgCap) {
        Thalos_HwiRestore(key);
        return I2C_E_RINGFULL;
    }
    // Room is checked before anything is written, so a scenario goes in whole or not at all. With
    // a capacity of 25, 23 used and a count of 3, 2 < 3 refuses it.
    if (q.trCap - q.trCount < sd->count) {
        Thalos_HwiRestore(key);
        return I2C_E_NOROOM;
    }
    q.msgs[q.msgWr] = *sd;
    q.msgWr = (q.msgWr + 1) % q.msgCap;
    ++q.msgCount;
    for (uint16_t i = 0; i < sd->count; ++i) {
        q.trs[q.trWr] = tr[i];
        q.trWr = (q.trWr + 1) % q.trCap;
    }
    q.trCount += sd->count;
    uint32_t n = b.q[0].msgCount + b.q[1].msgCount;
    Thalos_HwiRestore(key);
    // One message over both queues means the bus was idle, so its first step runs here in the
    // caller's context; otherwise end_message posts the next run. If that start fails, the
    // completion function is called before this function returns. The line is unmasked afterwards
    // because the handler masks it when it starts a message.
    if (n == 1) {
        i2c_core_isrHandler(bus);
        Thalos_HwiEnableInterrupt(b.irq);
    }
    return I2C_OK;
}

}  // extern "C"
