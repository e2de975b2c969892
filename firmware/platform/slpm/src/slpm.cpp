// The power manager's negotiation with the host (see slpm.h): control
// blocks, requests, releases, constraints, host notifications, the I2C
// resource mutex and the timer count.
//
// Exchange bookkeeping lives in this processor's own memory, one entry per
// control block: the semaphore the requester waits on, whether an
// acknowledgement is expected and the error it brought. The acknowledgement
// callback trusts nothing of the shared block: it range-checks the block
// number of the payload and posts only a semaphore that this processor
// registered for an exchange in flight on that block.
#include "slpm.h"

#include <cstring>

#include "MultiProc.h"
#include "Notify.h"
#include "hw_access.h"
#include "idleCorvan.h"
#include "kbx.h"
#include "thalos.h"

namespace {

// Each hardware spinlock is one 32-bit register at this base plus four times its number, so lock 4
// sits at 0xAA0F6810. A read that returns 0 has taken the lock, and writing 0 gives it back.
constexpr uint32_t kSpinlockBase = 0xAA0F6800u;
constexpr uint32_t kBlockLock = 4;
constexpr uint32_t kScr = 0xE000ED10u;
constexpr uint32_t kScrDeepSleep = 0x4u;
constexpr uint32_t kSendAttempts = 31;
constexpr uint32_t kNumCallbacks = 10;
// This bounds how many host notifications can wait for the thread at once. The elements are
// preallocated because the interrupt callback takes them from a pool instead of allocating.
constexpr uint32_t kNumElems = 10;

// The link must stay the first member: queue calls return a pointer to it, and the code casts that
// pointer straight back to NotifyElem.
struct NotifyElem {
    Thalos_QueueElem link;
    uint32_t payload;
};

struct CbEntry {
    uint8_t event;
    uint32_t handle;   // block number of the registering handle
    uint32_t arg;
    slpm_notify_fxn cb;
};

// Local state of the exchange on one control block. `exchange` arms it, `slpm_ack_callback`
// completes it, and `inFlight` decides whether an acknowledgement may still post the semaphore.
struct Exchange {
    Thalos_Semaphore* sem;       // the requester's semaphore (block 1: the caller's)
    volatile uint32_t inFlight;  // an acknowledgement is expected
    volatile uint32_t error;     // what the acknowledgement said
};

struct Instance {
    bool created;
    uint16_t localId, hostId, lineId;
    uint32_t reqEvent, notifyEvent;
    uint8_t* area;
    uint32_t flagsOff, idleOff, timerOff;  // this core's layout (the DSP has its own)
    // Kept packed and grouped by event in ascending order. `cbCount` holds the size of each group,
    // so the two must change together under `cbGate`.
    CbEntry cbTable[kNumCallbacks];
    uint32_t cbCount[SLPM_NUM_NOTIFY_EVENTS];
    Thalos_Queue pending;
    Thalos_Queue pool;
    NotifyElem elems[kNumElems];
    Thalos_TaskHandle thread;
    volatile uint16_t shutdown;
    Thalos_Semaphore* notifySem;
    Thalos_Gate* cbGate;       // the callback table, against the notification thread
    // Block 1 has one Exchange entry and borrows the caller's semaphore, so two constraint
    // exchanges at once would overwrite each other's `sem` and lose a wake-up.
    Thalos_Gate* aggGate;      // one exchange at a time on the aggregate block 1
    Exchange ex[SLPM_NUM_BLOCKS];
    volatile uint32_t dropped;
};

Instance g_inst;
volatile uint32_t g_timerCount;

bool task_context() { return Thalos_GetThreadType() == Thalos_ThreadType_Task && Thalos_TaskSelf() != nullptr; }

// The area is cached here and written by other processors too: invalidate before reading what they
// may have changed, and write back before telling them to look.
void inv(void* p, size_t n) { Thalos_CacheInvalidate(p, n, Thalos_CacheType_ALL, true); }
void wb(void* p, size_t n) { Thalos_CacheWriteBack(p, n, Thalos_CacheType_ALL, true); }

uint32_t& area32(uint32_t off) { return *reinterpret_cast<uint32_t*>(g_inst.area + off); }
uint16_t& area16(uint32_t off) { return *reinterpret_cast<uint16_t*>(g_inst.area + off); }

// Blocks start at 0x18 and are 32 bytes apart, so block 5 is at 0x18 + 0xA0 = 0xB8. The number is
// not checked here; callers validate it first.
slpm_rcb* block(uint32_t n) { return reinterpret_cast<slpm_rcb*>(g_inst.area + SLPM_OFF_BLOCKS + SLPM_BLOCK_SIZE * n); }

// Number 0 means no handle and 31 is the last block. The payload's six-bit field can carry up to
// 63, so a number taken from it has to pass here before it indexes `ex`.
bool valid_handle(uint32_t n) { return n >= 1 && n < SLPM_NUM_BLOCKS; }

uint32_t self_task() { return uint32_t(reinterpret_cast<uintptr_t>(Thalos_TaskSelf())); }

// Sets the values that leave an aggregate unchanged: performance is combined by maximum, so 0
// demands nothing, and latency by minimum, so all ones sets no limit. The mask in data[0] is
// emptied too.
void clear_data(slpm_rcb* b) {
    b->data[0] = 0;
    b->data[1] = 0;
    b->data[2] = 0xFFFFFFFFu;
    b->data[3] = 0xFFFFFFFFu;
}

// Runs with the control-block spinlock held, from `create_instance`. The marker tells the next
// core to attach that the area is already laid out, so it does not wipe blocks in use.
void init_area() {
    uint8_t* a = g_inst.area;
    area32(SLPM_OFF_MARKER) = SLPM_AREA_MARKER;
    // Bit 1 marks the aggregate block as taken for good. Bit 0 stays clear, but `alloc_block` does
    // not hand out block 0.
    area32(SLPM_OFF_BITMAP) = 0x2u;
    area32(SLPM_OFF_HOSTVALUE) = 0;
    // A 32-bit store at 0x00C clears the core flags together with the hibernating bits in the byte
    // at 0x00D.
    area32(SLPM_OFF_FLAGS) = 0;
    area32(SLPM_OFF_DSP) = 0;
    std::memset(a + SLPM_OFF_BLOCKS, 0xFF, SLPM_NUM_BLOCKS * SLPM_BLOCK_SIZE);
    slpm_rcb* b1 = block(1);
    // Block 1 is built by hand because no request creates it: number 1, type 0, processor
    // resource, and all nine parameter bits set, which gives 0xFF800401.
    b1->word0 = slpm_rcb_make(1, 0, SLPM_RES_PROC, 0) | (0x1FFu << 23);
    clear_data(b1);
    wb(a, SLPM_AREA_SIZE);
}

void create_instance(uint16_t remote, void* area) {
    Instance& in = g_inst;
    std::memset(&in, 0, sizeof in);
    in.localId = MultiProc_getLocalId();
    in.hostId = remote;
    in.lineId = 0;
    in.reqEvent = SLPM_EVENT_REQUEST;
    in.notifyEvent = SLPM_EVENT_NOTIFICATION;
    in.area = static_cast<uint8_t*>(area);
    // The DSP keeps its flags, idle byte and timer value at 0x484, 0x488 and 0x48C, at the end of
    // the area, while the M3 cores share the set near its start.
    bool dsp = in.localId == MultiProc_getId("Halvo");
    in.flagsOff = dsp ? SLPM_OFF_DSP : SLPM_OFF_FLAGS;
    in.idleOff = dsp ? SLPM_OFF_DSP + 4 : SLPM_OFF_IDLECTRL;
    in.timerOff = dsp ? SLPM_OFF_DSP + 8 : SLPM_OFF_TIMERVALUE;
    // Both M3 cores attach to the host: the first to find no marker lays
    // the area out, under the lock that guards it.
    uint32_t key = slpm_getSpinlock();
    inv(in.area, SLPM_AREA_SIZE);
    if (area32(SLPM_OFF_MARKER) != SLPM_AREA_MARKER) init_area();
    uint8_t& idle = in.area[in.idleOff];
    // Sets bits 1 to 6, keeps bit 0 (hibernation enable) as it was and clears bit 7 (deferred
    // write). For example, 0x81 becomes 0xFF and then 0x7F.
    idle = uint8_t((idle | 0x7Eu) & ~SLPM_IDLE_DEFWRITE);
    wb(in.area, SLPM_AREA_SIZE);
    slpm_releaseSpinlock(key);

    Thalos_QueueConstruct(&in.pending);
    Thalos_QueueConstruct(&in.pool);
    for (NotifyElem& e : in.elems) Thalos_QueuePut(&in.pool, &e.link);
    in.cbGate = Thalos_GateCreate(Thalos_Gate_MUTEXPRI, 0);
    in.aggGate = Thalos_GateCreate(Thalos_Gate_MUTEXPRI, 0);
    // Set last, because the entry points take this flag to mean that the area, queues and gates
    // exist.
    in.created = true;
}

// ---- control blocks --------------------------------------------------------------

int alloc_block(uint8_t resource, uint32_t* num) {
    uint32_t key = slpm_getSpinlock();
    inv(g_inst.area, SLPM_OFF_BLOCKS);
    uint32_t bitmap = area32(SLPM_OFF_BITMAP);
    int st = SLPM_E_NOBLOCK;
    uint32_t n = 0;
    // Resources 1 to 3 have the fixed blocks 2 to 4, which `reevaluate_aggregate` reads by number.
    // A second request for one of them gets SLPM_E_NOBLOCK until the first is released.
    if (resource >= SLPM_RES_PROC && resource <= SLPM_RES_APPM3) {
        n = resource + 1u;
        if (!(bitmap & (1u << n))) st = SLPM_S_SUCCESS;
    } else {
        // Other resources take the lowest free block from 5 to 31, which leaves 27 for them. Ids
        // above 15 get one as well and are refused later, in the request's switch.
        for (n = 5; n < SLPM_NUM_BLOCKS; ++n)
            if (!(bitmap & (1u << n))) {
                st = SLPM_S_SUCCESS;
                break;
            }
    }
    if (st == SLPM_S_SUCCESS) {
        area32(SLPM_OFF_BITMAP) = bitmap | (1u << n);
        wb(g_inst.area, SLPM_OFF_BLOCKS);
        *num = n;
    }
    slpm_releaseSpinlock(key);
    return st;
}

// Undoes both halves of a request: the shared bitmap bit and the local semaphore. A clear bit is
// reported as SLPM_E_NOTINUSE, but the rest of the clean-up still runs.
int free_block(uint32_t n) {
    if (!valid_handle(n)) return SLPM_E_HANDLE;
    uint32_t key = slpm_getSpinlock();
    inv(g_inst.area, SLPM_OFF_BLOCKS);
    uint32_t bitmap = area32(SLPM_OFF_BITMAP);
    int st = SLPM_E_NOTINUSE;
    if (bitmap & (1u << n)) {
        area32(SLPM_OFF_BITMAP) = bitmap & ~(1u << n);
        st = SLPM_S_SUCCESS;
    }
    Exchange& x = g_inst.ex[n];
    if (x.sem) {
        Thalos_SemaphoreDelete(&x.sem);
    } else {
        Kbx_SystemPrintf("WARNING: Semaphore not deleted because of NULL\n");
    }
    x.inFlight = 0;
    // All ones also withdraws the block from the aggregate: its performance reads as -1 and its
    // latency as the largest value, so neither can win. The lock is still held, so no new owner's
    // data is overwritten.
    std::memset(block(n), 0xFF, SLPM_BLOCK_SIZE);
    wb(g_inst.area, SLPM_OFF_BLOCKS + SLPM_BLOCK_SIZE * SLPM_NUM_BLOCKS);
    slpm_releaseSpinlock(key);
    return st;
}

// Keeps the number of grants held in bits 7 to 11 of the core flags. With flags 0x0090 the count
// is 1, and an increment gives 0x0110 with bit 4 untouched. Decrementing stops at 0. Don't call it
// with the spinlock held, as it takes the lock itself.
void change_granted(int delta) {
    uint32_t key = slpm_getSpinlock();
    uint16_t& f = area16(g_inst.flagsOff);
    uint32_t count = (f & SLPM_GRANTED_MASK) >> SLPM_GRANTED_SHIFT;
    if (delta > 0) count = (count + 1u) & 0x1Fu;
    else if (count > 0) --count;
    f = uint16_t((f & ~SLPM_GRANTED_MASK) | (count << SLPM_GRANTED_SHIFT));
    wb(&f, 2);
    slpm_releaseSpinlock(key);
}

// One exchange on block n: send the payload, wait for the host. `sem` is
// the semaphore to wait on (block 1 borrows the caller's). Returns 0, the
// acknowledgement's error, or the send status with *sendFailed set.
int exchange(uint32_t n, Thalos_Semaphore* sem, uint32_t payload, bool* sendFailed) {
    Exchange& x = g_inst.ex[n];
    // The acknowledgement callback reads these three fields in interrupt context, so they change
    // as one step. They are set before the send because the host may answer before this task
    // reaches the pend; the counting semaphore then remembers the post.
    unsigned key = Thalos_HwiDisable();
    x.sem = sem;
    x.error = 0;
    x.inFlight = 1;
    Thalos_HwiRestore(key);
    *sendFailed = false;
    int st = slpm_send_P(g_inst.reqEvent, payload);
    if (st != 0) {
        key = Thalos_HwiDisable();
        // Disarms the entry, so an acknowledgement that arrives after a failed send is ignored and
        // does not post a semaphore the caller may be about to delete.
        x.inFlight = 0;
        Thalos_HwiRestore(key);
        *sendFailed = true;
        return st;
    }
    // There is no timeout: the task stays here until the host acknowledges this block, so callers
    // need a context that may block.
    Thalos_SemaphorePend(sem, THALOS_WAIT_FOREVER);
    return int(x.error);
}

// Folds blocks 2 to 4 into block 1: the highest performance and the lowest latency win.
// Performance is compared as signed so that an unused block's 0xFFFFFFFF counts as -1. With -1,
// 400 and 200 the result is 400; as unsigned numbers the unused block would win.
void reevaluate_aggregate() {
    int32_t perf = int32_t(block(2)->data[1]);
    uint32_t lat = block(2)->data[2];
    for (uint32_t n = 3; n <= 4; ++n) {
        if (int32_t(block(n)->data[1]) > perf) perf = int32_t(block(n)->data[1]);
        if (block(n)->data[2] < lat) lat = block(n)->data[2];
    }
    block(1)->data[1] = uint32_t(perf);
    block(1)->data[2] = lat;
}

// Replaces only the lowest byte of word 1, the byte at offset 4 of the record, and keeps the
// caller's upper three bytes.
void set_byte4(slpm_params* p, uint32_t v) { p->word[1] = (p->word[1] & ~0xFFu) | (v & 0xFFu); }

// Common exit for a request that already owns a block. Callers clear `*handle` first through the
// comma operator, and the value returned is the status passed in here.
int request_failed(uint32_t n, int st) {
    free_block(n);
    Kbx_SystemPrintf("[SLPM]:FAIL slpm_request_pm_resource stat(0x%x)\n", unsigned(st));
    return st;
}

// ---- notifications -------------------------------------------------------------------

uint32_t group_start(uint8_t event) {
    uint32_t s = 0;
    for (uint8_t e = 0; e < event; ++e) s += g_inst.cbCount[e];
    return s;
}

uint32_t total_callbacks() { return group_start(SLPM_NUM_NOTIFY_EVENTS); }

// Runs on the notification thread. It calls the event's callbacks in table order, stops at the
// first error and sends the host a single answer carrying that error, or 0 if no callback objected
// or none is registered.
void process_notification(uint32_t payload) {
    uint32_t type = slpm_pl_type(payload);
    uint32_t num = slpm_pl_sub(payload);
    payload &= 0xFFFFu;
    if (type != SLPM_MSG_NOTIFY || num >= SLPM_NUM_NOTIFY_EVENTS) return;
    // The callbacks may block (a crash clean-up takes the registry's
    // mutexes): run them from a copy of the event's group.
    CbEntry group[kNumCallbacks];
    // The gate covers only the copy, so a callback may itself register or unregister. Such a
    // change takes effect from the next notification, and a callback removed meanwhile can still
    // run once from this copy.
    intptr_t key = Thalos_GateEnter(g_inst.cbGate);
    uint32_t start = group_start(uint8_t(num)), count = g_inst.cbCount[num];
    std::memcpy(group, &g_inst.cbTable[start], count * sizeof(CbEntry));
    Thalos_GateLeave(g_inst.cbGate, key);
    uint32_t error = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t arg = group[i].arg;
        if (num == SLPM_NOTIFY_PROC_DEATH) {
            // For a process death the registered argument is replaced by the value the host
            // published in the area. It must be invalidated first, or a cached value from an
            // earlier death could be passed on.
            inv(&area32(SLPM_OFF_HOSTVALUE), 4);
            arg = area32(SLPM_OFF_HOSTVALUE);
        }
        group[i].cb(uint8_t(num), arg, &error);
        if (error != 0) {
            Kbx_SystemPrintf("[SLPM]: Callback returns Error(0x%x)\n", unsigned(error));
            break;
        }
    }
    // The low 16 bits of the error travel in the upper half of the payload. A death notification
    // handled without error is answered with 0x2580: acknowledge bit 0x80, type 5 in bits 8-11 and
    // event 2 in bits 12-15.
    uint32_t answer = slpm_pl_make(false, 0, true, SLPM_MSG_NOTIFY, num, error & 0xFFFFu);
    int st = slpm_send_P(g_inst.notifyEvent, answer);
    if (st != 0) Kbx_SystemPrintf("[SLPM]:FAIL Notify_sendEvent (0x%x)\n", unsigned(st));
    // Hibernation goes ahead only if no callback reported an error; otherwise the error in the
    // answer is all that happens.
    if (error == 0 && num == SLPM_NOTIFY_HIBERNATE) {
        slpm_update_flags_P(SLPM_FLAG_HIBREQ, 0);
        // With software interrupts and task switching held off, no other task or software
        // interrupt runs between clearing this core's counter and posting the hibernation.
        unsigned swiKey = Thalos_SwiDisable();
        unsigned taskKey = Thalos_TaskDisable();
        bool sys = g_inst.localId == MultiProc_getId("SysM3");
        area32(sys ? SLPM_OFF_MBXCOUNT : SLPM_OFF_IM3COUNT) = 0;
        slpm_post_hibernation_P();
        Thalos_TaskRestore(taskKey);
        Thalos_SwiRestore(swiKey);
    }
}

// One wake-up drains the whole queue. The semaphore may then still hold counts for elements
// already handled; those wake-ups find the queue empty and go back to waiting.
void notification_thread(uintptr_t, uintptr_t) {
    Instance& in = g_inst;
    while (in.shutdown == 0) {
        Thalos_SemaphorePend(in.notifySem, THALOS_WAIT_FOREVER);
        for (;;) {
            unsigned key = Thalos_SwiDisable();
            auto* e = reinterpret_cast<NotifyElem*>(Thalos_QueueGet(&in.pending));
            // The payload is copied before the element returns to the pool, because the callback
            // may reuse the element at once. Returning it before the slow processing also keeps
            // the pool from running dry.
            uint32_t payload = e ? e->payload : 0;
            if (e) Thalos_QueuePut(&in.pool, &e->link);
            Thalos_SwiRestore(key);
            if (!e) break;
            process_notification(payload);
        }
    }
}

int init_transport() {
    Instance& in = g_inst;
    int st = Notify_registerEvent(in.hostId, in.lineId, SLPM_NOTIFY_EVENT(in.reqEvent), slpm_ack_callback, 0);
    if (st == 0)
        st = Notify_registerEvent(in.hostId, in.lineId, SLPM_NOTIFY_EVENT(in.notifyEvent), slpm_notify_callback, 0);
    if (st != 0) {
        Kbx_SystemPrintf("[SLPM]:FAIL Notify_registerEvent (0x%x)\n", unsigned(st));
        return st;
    }
    in.notifySem = Thalos_SemaphoreCreate(0, Thalos_SemMode_COUNTING);
    Thalos_TaskParams p;
    Thalos_TaskParamsInit(&p);
    p.instanceName = "slpm_notify";
    p.arg0 = reinterpret_cast<uintptr_t>(&in);
    // The thread pends on `notifySem` straight away, so it is not started when the semaphore could
    // not be created.
    in.thread = in.notifySem ? Thalos_TaskCreate(notification_thread, &p) : nullptr;
    if (!in.thread) {
        Kbx_SystemPrintf("[SLPM]: could not create process notify thread");
        return SLPM_E_FAIL;
    }
    slpm_hib_init();
    return 0;
}

}  // namespace

extern "C" {

int slpm_attach(uint16_t remote, void* area) {
    // Attaching to a processor other than the host succeeds without doing anything, so the caller
    // can use this for each remote processor.
    if (remote != MultiProc_getId("MPU")) return 0;
    if (g_inst.created) return 0;
    KBX_ASSERT(area != nullptr, "A_invArgument", "Invalid argument supplied");
    create_instance(remote, area);
    return init_transport();
}

volatile uint8_t* slpm_area(void) { return g_inst.created ? g_inst.area : nullptr; }

// Attempts follow each other without a pause and stop at the first success. The status returned
// after the 31st failure is that of the last attempt only.
int slpm_send_P(uint32_t eventNum, uint32_t payload) {
    int st = 0;
    for (uint32_t i = 0; i < kSendAttempts; ++i) {
        st = Notify_sendEvent(g_inst.hostId, g_inst.lineId, SLPM_NOTIFY_EVENT(eventNum), payload, true);
        if (st == 0) return 0;
    }
    return st;
}

uint16_t slpm_update_flags_P(uint16_t clear, uint16_t set) {
    uint32_t key = slpm_getSpinlock();
    uint16_t& f = area16(g_inst.flagsOff);
    // Another core may have changed the half-word since it was last cached; without this, writing
    // it back would undo that core's change.
    inv(&f, 2);
    // Clearing comes before setting, so a bit given in both masks ends up set. Flags 0x0050 with
    // clear 0x0040 and set 0 become 0x0010.
    f = uint16_t((f & ~clear) | set);
    uint16_t v = f;
    wb(&f, 2);
    slpm_releaseSpinlock(key);
    return v;
}

// ---- spinlock and timer count -------------------------------------------------------

uint32_t slpm_getSpinlock(void) {
    // A task sleeps a tick between reads; a software interrupt (the
    // hibernation sequence) or an interrupt handler cannot, and lets
    // pending interrupts and board time in instead.
    while (hw_read32(kSpinlockBase + 4 * kBlockLock) != 0) {
        if (task_context())
            slpm_sleep(1);
        else
            Thalos_HwiLetPendingIn();
    }
    return kBlockLock;
}

void slpm_releaseSpinlock(uint32_t key) {
    KBX_ASSERT(key == kBlockLock, "A_invArgument", "Invalid argument supplied");
    hw_write32(kSpinlockBase + 4 * kBlockLock, 0);
}

// Call it before a wait that needs a running timer, and pair it with `slpm_deregister_timer`. The
// update masks interrupts because the count is read, changed and stored in separate steps.
void slpm_register_timer(void) {
    unsigned key = Thalos_HwiDisable();
    g_timerCount = g_timerCount + 1;
    Thalos_HwiRestore(key);
    // Clears a deep-sleep choice made earlier, so that it does not apply to the next sleep while a
    // timer is counted.
    hw_write32(kScr, hw_read32(kScr) & ~kScrDeepSleep);
}

void slpm_deregister_timer(void) {
    unsigned key = Thalos_HwiDisable();
    // An unmatched call leaves the count at 0. Wrapping to 0xFFFFFFFF would look like running
    // timers and keep deep sleep off.
    if (g_timerCount > 0) g_timerCount = g_timerCount - 1;
    Thalos_HwiRestore(key);
}

// The task's wake-up depends on the system tick, so the sleep is counted as a running timer for as
// long as it lasts.
void slpm_sleep(uint32_t ticks) {
    slpm_register_timer();
    Thalos_TaskSleep(ticks);
    slpm_deregister_timer();
}

uint32_t slpm_timer_count(void) { return g_timerCount; }

// ---- requests and releases -------------------------------------------------------------

int slpm_request_pm_resource(slpm_handle* handle, uint8_t resource, slpm_params* params) {
    if (!g_inst.created) return SLPM_E_FAIL;
    KBX_ASSERT(handle != nullptr, "A_invArgument", "Invalid argument supplied");
    uint32_t n = 0;
    int st = alloc_block(resource, &n);
    if (st != SLPM_S_SUCCESS) return st;
    *handle = n;
    slpm_rcb* b = block(n);
    Thalos_Semaphore* sem = Thalos_SemaphoreCreate(0, Thalos_SemMode_COUNTING);
    if (!sem) return *handle = 0, request_failed(n, SLPM_E_FAIL);
    // Registered before the parameters are checked, so that `request_failed` finds and deletes the
    // semaphore on each later error path.
    g_inst.ex[n].sem = sem;
    uint32_t w = slpm_rcb_make(n, SLPM_MSG_REQUEST, resource, g_inst.localId);
    uint32_t param = 0;
    switch (resource) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 8: case 9:
        // A freed block is filled with ones, so the constraint fields are reset to mean no demand
        // before the resource is used.
        clear_data(b);
        break;
    case 6: case 7:
        break;
    case SLPM_RES_SDMA: {
        // Without `params` the count becomes 0 and is refused below, so the unpacking after the
        // grant can rely on the pointer.
        uint32_t count = params ? params->word[1] : 0;
        if (count < 1 || count > 16) return *handle = 0, request_failed(n, SLPM_E_DMACOUNT);
        w = slpm_rcb_with_dmacount(w, count);
        break;
    }
    case SLPM_RES_GPTIMER:
        if (!params) return *handle = 0, request_failed(n, SLPM_E_FAIL);
        param = params->word[1] & 0xFFFFu;
        // Word 0 keeps nine bits of this value, while the payload's parameter carries sixteen.
        w = slpm_rcb_with_param(w, params->word[1]);
        b->data[0] = params->word[2];
        break;
    case SLPM_RES_GPIO:
        if (!params || params->word[1] > 191) return *handle = 0, request_failed(n, SLPM_E_GPIO);
        param = params->word[1];
        w = slpm_rcb_with_param(w, param);
        break;
    case SLPM_RES_I2C: {
        uint32_t bus = params ? params->word[1] & 0xFFu : 0;
        if (bus < 1 || bus > 4) return *handle = 0, request_failed(n, SLPM_E_I2CBUS);
        param = bus;
        w = slpm_rcb_with_param(w, bus);
        break;
    }
    case SLPM_RES_REGULATOR:
        if (!params) return *handle = 0, request_failed(n, SLPM_E_FAIL);
        param = params->word[1] & 0xFFu;
        w = slpm_rcb_with_param(w, param);
        b->data[0] = params->word[2];
        b->data[1] = params->word[3];
        break;
    case SLPM_RES_AUXCLK:
        if (!params) return *handle = 0, request_failed(n, SLPM_E_FAIL);
        param = params->word[1] & 0xFFFFu;
        w = slpm_rcb_with_param(w, params->word[1]);
        break;
    default:
        return *handle = 0, request_failed(n, SLPM_E_RESOURCE);
    }
    b->word0 = w;
    b->taskHandle = self_task();
    b->semHandle = uint32_t(reinterpret_cast<uintptr_t>(sem));
    // The host reads the block from memory as soon as the notification reaches it, so the
    // write-back has to come before the send.
    wb(b, sizeof *b);

    bool sendFailed;
    st = exchange(n, sem, slpm_pl_make(true, n, false, SLPM_MSG_REQUEST, resource, param), &sendFailed);
    if (sendFailed) {
        Kbx_SystemPrintf("[SLPM]:FAIL Notify_sendEvent (0x%x)\n", unsigned(st));
        return *handle = 0, request_failed(n, st);
    }
    if (st != 0) {
        Kbx_SystemPrintf("[SLPM]: Error During the Callback(0x%x)\n", unsigned(st));
        return *handle = 0, request_failed(n, st);
    }
    // The host has written its grant into the block, so the cached request must be dropped before
    // any result is read.
    inv(b, sizeof *b);
    switch (resource) {
    case SLPM_RES_SDMA: {
        // The count granted is read back from the block and reported to the caller. The field
        // decodes to 1-16, so the copy below cannot run past the 16 bytes of `data`.
        uint32_t count = slpm_rcb_dmacount(b->word0);
        params->word[0] = SLPM_SDMA_BASE;
        params->word[1] = count;
        std::memcpy(reinterpret_cast<uint8_t*>(params->word) + 8, b->data, count);
        break;
    }
    case SLPM_RES_GPTIMER: {
        uint32_t granted = slpm_rcb_param(b->word0);
        // The host may grant another clock source than the one asked for. That is not an error:
        // the caller finds the actual source in word 2.
        if (b->data[0] != params->word[2]) {
            Kbx_SystemPrintf("[SLPM]: WARNING: The gptimer src clk (%d) isnot valid, default clk (%d) was assigned\n",
                             int(params->word[2]), int(b->data[0]));
            params->word[2] = b->data[0];
        }
        params->word[1] = granted;
        params->word[0] = slpm_timer_base(granted);
        break;
    }
    case SLPM_RES_GPIO: {
        uint32_t line = slpm_rcb_param(b->word0);
        params->word[1] = line;
        params->word[0] = slpm_gpio_bank_base(line);
        params->word[2] = line < 192 ? 1u << (line % 32) : 0;
        break;
    }
    case SLPM_RES_I2C: {
        uint32_t bus = slpm_rcb_param(b->word0);
        set_byte4(params, bus);
        params->word[0] = slpm_i2c_base(bus);
        // data[0] is the number of the hardware spinlock that guards the bus, 0 to 3. Block and
        // handle are kept on this path so that the release still works, although the mutex calls
        // will refuse the handle.
        if (b->data[0] > 3) {
            // The host holds a grant: it is counted and the caller must
            // release it.
            Kbx_SystemPrintf("[SLPM]: WARNING I2C Granted but SpinLockHandle was not allocated\n");
            change_granted(+1);
            return SLPM_E_SPINLOCK;
        }
        // data[2] records whether this side holds the bus mutex; a new grant starts with it free.
        b->data[2] = 0;
        b->data[3] = 0;
        wb(b, sizeof *b);
        break;
    }
    case SLPM_RES_REGULATOR:
        set_byte4(params, slpm_rcb_param(b->word0));
        params->word[0] = b->hostValue;
        params->word[2] = b->data[0];
        params->word[3] = b->data[1];
        break;
    case SLPM_RES_AUXCLK:
        params->word[1] = slpm_rcb_param(b->word0);
        params->word[0] = b->hostValue;
        break;
    case SLPM_RES_FDIF: case SLPM_RES_ISS: case SLPM_RES_IVAHD:
        slpm_enable_wakeup(resource);
        break;
    default:
        break;
    }
    // Counted only after the host has granted, and matched by the decrement in
    // `slpm_release_pm_resource`.
    change_granted(+1);
    return SLPM_S_SUCCESS;
}

int slpm_release_pm_resource(slpm_handle* handle, slpm_params*) {
    KBX_ASSERT(handle != nullptr, "A_invArgument", "Invalid argument supplied");
    if (!g_inst.created) return SLPM_E_FAIL;
    uint32_t n = *handle;
    if (!valid_handle(n)) return SLPM_E_HANDLE;
    slpm_rcb* b = block(n);
    inv(b, sizeof *b);
    // The resource comes from the block because the caller passes only the handle. It is saved
    // now, as the switch after the exchange needs it.
    uint32_t resource = slpm_rcb_subtype(b->word0);
    b->word0 = slpm_rcb_with_type(b->word0, SLPM_MSG_RELEASE);
    b->word0 = (b->word0 & ~(0xFu << 14)) | ((g_inst.localId & 0xFu) << 14);
    b->taskHandle = self_task();
    wb(b, sizeof *b);
    Thalos_Semaphore* sem = g_inst.ex[n].sem;
    if (!sem) return SLPM_E_HANDLE;   // no request of this processor made the block

    // The block stays this processor's while the host holds the resource:
    // a refused (or unsent) release is reported and changes nothing here.
    bool sendFailed;
    // Only the block number and type go in the payload; the host finds the rest in the block. On
    // failure the handle stays valid and the caller can try again.
    int st = exchange(n, sem, slpm_pl_make(false, n, false, SLPM_MSG_RELEASE, 0, 0), &sendFailed);
    if (sendFailed) {
        Kbx_SystemPrintf("[SLPM]:FAIL Notify_sendEvent (0x%x)\n", unsigned(st));
        return st;
    }
    if (st != 0) {
        Kbx_SystemPrintf("[SLPM]: Error During the Callback(0x%x)\n", unsigned(st));
        return st;
    }
    switch (resource) {
    case SLPM_RES_FDIF: case SLPM_RES_ISS: case SLPM_RES_IVAHD:
        slpm_disable_wakeup(uint8_t(resource));
        break;
    case SLPM_RES_PROC: case SLPM_RES_SYSM3: case SLPM_RES_APPM3: {
        intptr_t key = Thalos_GateEnter(g_inst.aggGate);
        // This block's demands must be gone before the aggregate is rebuilt, or the released
        // resource would still hold up the result.
        clear_data(b);
        reevaluate_aggregate();
        slpm_rcb* b1 = block(1);
        b1->data[0] = SLPM_CONSTRAINT_PERF | SLPM_CONSTRAINT_LAT;
        b1->word0 = slpm_rcb_with_type(b1->word0, SLPM_MSG_CLEAR_CONSTRAINTS);
        wb(b1, sizeof *b1);
        // Tells the host about the lowered aggregate through block 1, waiting on the released
        // block's semaphore. This has to happen before `free_block` deletes that semaphore.
        int cst = exchange(1, sem, slpm_pl_make(false, 1, false, SLPM_MSG_CLEAR_CONSTRAINTS, 0, 0), &sendFailed);
        // The semaphore is only borrowed, so block 1 must not keep a pointer to it after it is
        // deleted.
        g_inst.ex[1].sem = nullptr;
        Thalos_GateLeave(g_inst.aggGate, key);
        // A refusal here is only logged: the host has already taken the resource back, so the
        // release is completed regardless.
        if (cst != 0) Kbx_SystemPrintf("[SLPM]:FAIL Requesting/Releasing Constraint status(0x%x)\n", unsigned(cst));
        break;
    }
    default:
        break;
    }
    change_granted(-1);
    st = free_block(n);
    *handle = 0;
    return st;
}

// Stores the new values in the handle's own block and sends them. For resources 1 to 3 it sends
// the combined demand in block 1 instead, so the host sees one figure for all three.
int slpm_set_constraint(slpm_handle* handle, uint8_t resource, uint32_t mask, const uint32_t* values,
                        uint32_t msgType) {
    if (!g_inst.created) return SLPM_E_FAIL;
    uint32_t n = handle ? *handle : 0;
    if (!valid_handle(n)) return SLPM_E_HANDLE;
    bool perf = mask & SLPM_CONSTRAINT_PERF, lat = mask & SLPM_CONSTRAINT_LAT, bw = mask & SLPM_CONSTRAINT_BW;
    // Bandwidth is valid only for the L3 bus and performance is barred there, so the two cannot
    // both claim values[0]. Resources from 10 up take no constraints.
    if (resource >= 10 || (perf && (resource == SLPM_RES_PROC || resource == SLPM_RES_L3BUS)) ||
        (bw && resource != SLPM_RES_L3BUS) || !values) {
        Kbx_SystemPrintf("WARNING: Not Valid Constraint\n");
        return SLPM_E_CONSTRAINT;
    }
    Thalos_Semaphore* sem = g_inst.ex[n].sem;
    if (!sem) return SLPM_E_HANDLE;
    bool aggregate = resource >= SLPM_RES_PROC && resource <= SLPM_RES_APPM3;
    // Held from the change of the block until the host's answer, so that block 1 is neither
    // rebuilt nor sent by another task in between.
    intptr_t key = aggregate ? Thalos_GateEnter(g_inst.aggGate) : 0;
    slpm_rcb* b = block(n);
    inv(b, sizeof *b);
    b->data[0] = mask;
    // Only the fields named in the mask change; the others keep the values of earlier calls and
    // still count in the aggregate.
    if (perf) b->data[1] = values[0];
    if (lat) b->data[2] = values[1];
    if (bw) b->data[3] = values[0];
    reevaluate_aggregate();
    uint32_t target = n;
    if (aggregate) {
        target = 1;
        // If block 3 asks for performance 200 and block 4 for 400, block 1 now holds 400, and that
        // is what the host receives whichever of the two called.
        block(1)->data[0] = mask;
    }
    slpm_rcb* t = block(target);
    t->word0 = slpm_rcb_with_type(t->word0, msgType);
    t->word0 = (t->word0 & ~(0xFu << 14)) | ((g_inst.localId & 0xFu) << 14);
    t->taskHandle = self_task();
    wb(g_inst.area + SLPM_OFF_BLOCKS, SLPM_BLOCK_SIZE * SLPM_NUM_BLOCKS);
    bool sendFailed;
    int st = exchange(target, sem, slpm_pl_make(false, target, false, msgType, 0, 0), &sendFailed);
    if (aggregate) {
        g_inst.ex[1].sem = nullptr;
        Thalos_GateLeave(g_inst.aggGate, key);
    }
    if (st != 0) {
        if (sendFailed)
            Kbx_SystemPrintf("[SLPM]:FAIL Notify_sendEvent (0x%x)\n", unsigned(st));
        else
            Kbx_SystemPrintf("[SLPM]: Error During the Callback(0x%x)\n", unsigned(st));
        Kbx_SystemPrintf("[SLPM]:FAIL Requesting/Releasing Constraint status(0x%x)\n", unsigned(st));
    }
    return st;
}

// Before the attach the outputs are left as they were, so callers should initialise them. Either
// pointer may be null.
void slpm_aggregate(uint32_t* perf, uint32_t* latency) {
    if (!g_inst.created) return;
    inv(block(1), SLPM_BLOCK_SIZE);
    if (perf) *perf = block(1)->data[1];
    if (latency) *latency = block(1)->data[2];
}

// ---- acknowledgements and notifications (interrupt context) ------------------------------

void slpm_ack_callback(uint16_t, uint16_t, uint32_t, uintptr_t, uint32_t payload) {
    uint32_t n = slpm_pl_block(payload);
    uint32_t error = 0;
    if ((payload & SLPM_PL_ACK) && n != 0) {
        // A refusal has type 0 and the host's code in the upper 16 bits: 0x0010008A means block 5,
        // acknowledged, refused with error 0x10.
        if (slpm_pl_type(payload) == SLPM_MSG_FAILED) {
            error = slpm_pl_param(payload);
            Kbx_SystemPrintf("[SLPM]: slpm_ack_callback FAILS cbError(0x%x)\n", unsigned(error));
        }
    } else {
        Kbx_SystemPrintf("[SLPM]: slpm_ack_callback FAILS\n");
        // With a valid block number, a missing acknowledge bit still wakes the requester, which
        // gets SLPM_E_NOACK. Block 0 has no requester, so the check below ends that case with a
        // log line.
        error = (payload & SLPM_PL_ACK) ? SLPM_E_HANDLE : SLPM_E_NOACK;
    }
    if (!valid_handle(n) || !g_inst.created || !g_inst.ex[n].inFlight || !g_inst.ex[n].sem) {
        Kbx_SystemPrintf("[SLPM]: slpm_ack_callback FAILS.Unable to post NULL Semaphore\n");
        return;
    }
    Exchange& x = g_inst.ex[n];
    // The error is stored before the post because the woken task reads it at once. Clearing
    // `inFlight` makes a repeated acknowledgement fail the check above instead of posting twice.
    x.error = error;
    x.inFlight = 0;
    Thalos_SemaphorePost(x.sem);
}

// Only queues the payload and wakes the thread, because the callbacks may block and cannot run in
// interrupt context.
void slpm_notify_callback(uint16_t, uint16_t, uint32_t, uintptr_t, uint32_t payload) {
    if (!g_inst.created) return;
    auto* e = reinterpret_cast<NotifyElem*>(Thalos_QueueGet(&g_inst.pool));
    if (!e) {
        // More notifications than elements: this one goes unanswered.
        g_inst.dropped = g_inst.dropped + 1;
        Kbx_SystemPrintf("[SLPM]: notification 0x%x dropped, %u dropped so far\n", unsigned(payload),
                         unsigned(g_inst.dropped));
        return;
    }
    e->payload = payload;
    Thalos_QueuePut(&g_inst.pending, &e->link);
    Thalos_SemaphorePost(g_inst.notifySem);
}

uint32_t slpm_dropped_notifications(void) { return g_inst.dropped; }

// The handle's value is stored, not its address, and later serves as a key for unregistering. A
// new entry goes to the front of its event's group, so the latest callback registered is called
// first.
int slpm_register_notification(slpm_handle* handle, uint8_t event, uint32_t arg, slpm_notify_fxn cb) {
    KBX_ASSERT(handle != nullptr && cb != nullptr, "A_invArgument", "Invalid argument supplied");
    if (!g_inst.created || event >= SLPM_NUM_NOTIFY_EVENTS) return SLPM_E_FAIL;
    intptr_t key = Thalos_GateEnter(g_inst.cbGate);
    uint32_t total = total_callbacks();
    if (total >= kNumCallbacks) {
        Thalos_GateLeave(g_inst.cbGate, key);
        Kbx_SystemPrintf("[SLPM]: FAIL MAX NUMBER of CB REGISTERED\n");
        return SLPM_E_CBFULL;
    }
    uint32_t at = group_start(event);
    // Moves up the entries from the insertion point on, starting at the end so that none is
    // overwritten. With counts {1, 0, 2, 0}, a new entry for event 2 goes to index 1 and the old
    // entries 1 and 2 move to 2 and 3.
    for (uint32_t i = total; i > at; --i) g_inst.cbTable[i] = g_inst.cbTable[i - 1];
    g_inst.cbTable[at] = CbEntry{event, *handle, arg, cb};
    ++g_inst.cbCount[event];
    Thalos_GateLeave(g_inst.cbGate, key);
    return SLPM_S_SUCCESS;
}

// A null `handle` or `cb` matches any entry of the event. Only the first match is removed, which
// is the latest registered, so repeat the call to remove several.
int slpm_unregister_notification(slpm_handle* handle, uint8_t event, slpm_notify_fxn cb) {
    if (!g_inst.created || event >= SLPM_NUM_NOTIFY_EVENTS) return SLPM_E_CBNOTFOUND;
    intptr_t key = Thalos_GateEnter(g_inst.cbGate);
    uint32_t start = group_start(event), total = total_callbacks();
    int st = SLPM_E_CBNOTFOUND;
    for (uint32_t i = start; i < start + g_inst.cbCount[event]; ++i) {
        const CbEntry& e = g_inst.cbTable[i];
        if (e.event != event || (handle && e.handle != *handle) || (cb && e.cb != cb)) continue;
        // Closes the gap across all later groups too, since `group_start` relies on the table
        // having no holes.
        for (uint32_t j = i; j + 1 < total; ++j) g_inst.cbTable[j] = g_inst.cbTable[j + 1];
        --g_inst.cbCount[event];
        st = SLPM_S_SUCCESS;
        break;
    }
    Thalos_GateLeave(g_inst.cbGate, key);
    return st;
}

// ---- the I2C resource mutex -------------------------------------------------------------

static int i2c_block(slpm_handle* handle, uint8_t resource, const char* op, slpm_rcb** out) {
    uint32_t n = handle ? *handle : 0;
    slpm_rcb* b = g_inst.created && valid_handle(n) ? block(n) : nullptr;
    if (b) inv(b, sizeof *b);
    if (!b || resource != SLPM_RES_I2C || slpm_rcb_subtype(b->word0) != SLPM_RES_I2C) {
        Kbx_SystemPrintf("Error: %s API is only supported", op);
        Kbx_SystemPrintf("for I2c\n");
        return SLPM_E_RESOURCE;
    }
    if (b->data[0] > 3) return SLPM_E_SPINLOCK;
    *out = b;
    return SLPM_S_SUCCESS;
}

int slpm_enter_resource_mutex(slpm_handle* handle, uint8_t resource, int waitMode, uint32_t waitArg) {
    slpm_rcb* b = nullptr;
    int st = i2c_block(handle, resource, "slpm_enter_resource_mutex", &b);
    if (st != SLPM_S_SUCCESS) return st;
    // Locks 0 to 3 guard the buses, so they cannot collide with lock 4, which guards the control
    // blocks.
    uint32_t reg = kSpinlockBase + 4 * b->data[0];
    // The read itself takes the lock when it returns 0. There is no timeout in any wait mode, so
    // the call lasts until the other side lets go.
    while (hw_read32(reg) != 0) {
        if (waitMode == 2)
            Thalos_TaskYield();
        else if (waitMode == 3)
            slpm_sleep(waitArg);
        else
            Thalos_HwiLetPendingIn();   // spins; lets the board's time move
    }
    b->data[2] = 1;
    wb(b, sizeof *b);
    return SLPM_S_SUCCESS;
}

// Call it only after a successful `slpm_enter_resource_mutex` on the same handle: the write frees
// the hardware lock whoever holds it.
int slpm_leave_resource_mutex(slpm_handle* handle, uint8_t resource) {
    slpm_rcb* b = nullptr;
    int st = i2c_block(handle, resource, "slpm_leave_resource_mutex", &b);
    if (st != SLPM_S_SUCCESS) return st;
    hw_write32(kSpinlockBase + 4 * b->data[0], 0);
    b->data[2] = 0;
    wb(b, sizeof *b);
    return SLPM_S_SUCCESS;
}

// Nothing is deleted: semaphores, gates and the thread are merely forgotten. The marker stays in
// the area, so a new attach to the same memory keeps its bitmap and blocks.
void slpm_resetForTest_P(void) {
    std::memset(&g_inst, 0, sizeof g_inst);
    g_timerCount = 0;
}

}  // extern "C"
