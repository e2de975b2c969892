// The host's power-manager server (see link_power.h).
//
// Notify callbacks run in the link processor's interrupt context: they only
// queue and post. The server task answers requests; the board-level calls
// run in Link_call's tasks (notifications wait for answers there, never in
// the server task, which must stay free to acknowledge).
#include "link_power.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "InterruptCorvan.h"
#include "Ipc.h"
#include "Ipc_internal.h"
#include "MultiProc.h"
#include "Notify.h"
#include "board/scheduler.h"
#include "board/services.h"
#include "hw_access.h"
#include "image.h"
#include "kbx.h"
#include "link_host.h"
#include "slpm.h"
#include "thalos.h"

namespace {

constexpr uint32_t kRingSize = 128;     // requests: 31 blocks per core at most
constexpr uint32_t kSpinlockBase = 0xAA0F6800u;
constexpr uint32_t kSpinlockReg = kSpinlockBase + 4 * 4;
constexpr uint32_t kNumI2cBuses = 4;
constexpr uint32_t kNumRegulators = 8;
constexpr uint32_t kNumAuxClocks = 6;
// The M3 subsystem's wake-up register and the bits its power manager keeps
// set there: the idle hand-shake's register write, which changes nothing.
constexpr uint32_t kPmWakeReg = 0x40001010u;
constexpr uint32_t kPmWakeBits = 0xE4u;
// Words waiting in the host-to-M3 mailbox queue.
constexpr uint32_t kMbxCountToM3 = InterruptCorvan_MAILBOX_BASE + 0xCC;

struct Grant {
    bool held;
    uint8_t resource;
    uint32_t detail;            // timer id, GPIO line, I2C bus, regulator or clock id
    uint32_t dmaMask;           // DMA channels of this grant
};

struct Constraint {
    bool set;
    uint32_t value;
};

struct Request {
    uint16_t proc;
    uint32_t payload;
};

struct Server {
    bool started;
    Grant grants[MultiProc_NUMPROCESSORS][SLPM_NUM_BLOCKS];
    uint32_t dmaFree;
    uint32_t timerHolder[12];       // processor id + 1, 0 free
    uint32_t gpioHeld[6];           // one bit per line
    uint32_t i2cHeld[MultiProc_NUMPROCESSORS];  // bit per bus
    Constraint constraints[MultiProc_NUMPROCESSORS][SLPM_NUM_RESOURCES][3];
    Request ring[kRingSize];
    uint32_t head, tail;
    uint32_t sysErrorPending[MultiProc_NUMPROCESSORS];
    volatile uint32_t sysErrors[MultiProc_NUMPROCESSORS];
    volatile uint32_t answers[MultiProc_NUMPROCESSORS][SLPM_NUM_NOTIFY_EVENTS];
    volatile uint32_t answerError[MultiProc_NUMPROCESSORS][SLPM_NUM_NOTIFY_EVENTS];
    volatile uint32_t hibMessages, hibState;
    volatile uint32_t hibFrom[MultiProc_NUMPROCESSORS];
    Thalos_Semaphore* reqSem;
    Thalos_Semaphore* answerSem;
    Thalos_Semaphore* hibSem;
    Thalos_Gate* notifyGate;        // one notification at a time (the area's value word)
    // The log and the test script.
    LinkPower_LogEntry log[LinkPower_LOG_SIZE];
    volatile uint32_t logCount;
    volatile uint32_t refusedMask;
    volatile uint32_t delayMask, delayMs;
    char refuseText[64];            // the board option as last parsed
    uint32_t refuseOption;          // and the ids it lists
    Thalos_Clock* holdClock[kNumI2cBuses];
    volatile uint32_t holding[kNumI2cBuses];
};
Server g_srv;

uint8_t* area() { return static_cast<uint8_t*>(Ipc_getPmBlock()); }
uint32_t& a32(uint32_t off) { return *reinterpret_cast<uint32_t*>(area() + off); }
uint16_t& a16(uint32_t off) { return *reinterpret_cast<uint16_t*>(area() + off); }
slpm_rcb* block(uint32_t n) { return reinterpret_cast<slpm_rcb*>(area() + SLPM_OFF_BLOCKS + SLPM_BLOCK_SIZE * n); }
void fence() { Thalos_CacheInvalidate(area(), SLPM_AREA_SIZE, Thalos_CacheType_ALL, true); }

bool firmware_core(uint16_t p) { return p == MultiProc_getId("AppM3") || p == MultiProc_getId("SysM3"); }
uint32_t ticks_of(uint32_t ms) { return uint32_t((uint64_t(ms) * 1000u + THALOS_TICK_US - 1) / THALOS_TICK_US); }

// The area's lock, which the firmware cores take for the same words.
void area_lock() {
    while (hw_read32(kSpinlockReg) != 0) Thalos_TaskSleep(1);
}
void area_unlock() { hw_write32(kSpinlockReg, 0); }

// ---- notify callbacks (interrupt context) -------------------------------------------

void on_request(uint16_t proc, uint16_t, uint32_t, uintptr_t, uint32_t payload) {
    Server& s = g_srv;
    if (s.tail - s.head >= kRingSize) {
        Kbx_SystemPrintf("link: power request 0x%x from %s dropped: queue full\n", unsigned(payload),
                         MultiProc_getName(proc));
        return;
    }
    s.ring[s.tail % kRingSize] = Request{proc, payload};
    ++s.tail;
    Thalos_SemaphorePost(s.reqSem);
}

void on_notification(uint16_t proc, uint16_t, uint32_t, uintptr_t, uint32_t payload) {
    Server& s = g_srv;
    uint32_t type = slpm_pl_type(payload), num = slpm_pl_sub(payload);
    if ((payload & SLPM_PL_ACK) && type == SLPM_MSG_NOTIFY && num < SLPM_NUM_NOTIFY_EVENTS && proc < MultiProc_NUMPROCESSORS) {
        s.answerError[proc][num] = slpm_pl_param(payload);
        s.answers[proc][num] = s.answers[proc][num] + 1;
        Thalos_SemaphorePost(s.answerSem);
    } else if (type == SLPM_MSG_HIBERNATION) {
        s.hibState = num;
        if (proc < MultiProc_NUMPROCESSORS) s.hibFrom[proc] = s.hibFrom[proc] + 1;
        s.hibMessages = s.hibMessages + 1;
        Thalos_SemaphorePost(s.hibSem);
    } else {
        Kbx_SystemPrintf("link: power notification message 0x%x from %s not understood\n", unsigned(payload),
                         MultiProc_getName(proc));
    }
}

void on_system_error(uint16_t proc, uint16_t, uint32_t, uintptr_t, uint32_t) {
    if (proc >= MultiProc_NUMPROCESSORS) return;
    g_srv.sysErrors[proc] = g_srv.sysErrors[proc] + 1;
    g_srv.sysErrorPending[proc] = 1;
    Thalos_SemaphorePost(g_srv.reqSem);
}

// The host's power-manager link of the attach: the three events for each
// firmware core, before the handshake ends.
int pm_link(uint16_t remote, void*) {
    if (!firmware_core(remote)) return 0;
    struct { uint32_t ev; Notify_FnNotifyCbck fn; } evs[] = {
        {SLPM_EVENT_REQUEST, on_request}, {SLPM_EVENT_NOTIFICATION, on_notification}, {4, on_system_error}};
    for (auto& e : evs) {
        int st = Notify_registerEvent(remote, 0, SLPM_NOTIFY_EVENT(e.ev), e.fn, 0);
        if (st < 0) {
            Kbx_SystemPrintf("link: power event %u for %s not registered (%d)\n", unsigned(e.ev),
                             MultiProc_getName(remote), st);
            return st;
        }
    }
    return 0;
}

// ---- log and test script ----------------------------------------------------------------

uint64_t board_now_ns() {
    sim::Services* svc = corvan_board_services();
    return svc ? svc->clock().now_ns() : 0;
}

// The ids the board option "link.power.refuse" lists, as a mask. Parsed
// again only when the text changed; a word that is no resource id is named
// once on the console and skipped.
uint32_t option_refused() {
    Server& s = g_srv;
    sim::Services* svc = corvan_board_services();
    const char* text = svc ? svc->option("link.power.refuse") : nullptr;
    if (!text) text = "";
    if (std::strncmp(text, s.refuseText, sizeof s.refuseText) == 0) return s.refuseOption;
    std::strncpy(s.refuseText, text, sizeof s.refuseText - 1);
    s.refuseText[sizeof s.refuseText - 1] = '\0';
    uint32_t mask = 0;
    for (const char* p = text; *p;) {
        if (*p == ',' || *p == ' ') {
            ++p;
            continue;
        }
        char* end = nullptr;
        unsigned long id = std::strtoul(p, &end, 0);
        if (end == p || id >= SLPM_NUM_RESOURCES || (*end && *end != ',' && *end != ' ')) {
            Kbx_SystemPrintf("link: board option link.power.refuse: \"%s\" is no resource id (0-15)\n", text);
            while (*p && *p != ',' && *p != ' ') ++p;
            continue;
        }
        mask |= 1u << id;
        p = end;
    }
    s.refuseOption = mask;
    return mask;
}

bool refused(uint32_t resource) {
    return resource < SLPM_NUM_RESOURCES && ((g_srv.refusedMask | option_refused()) & (1u << resource));
}

void log_served(uint16_t proc, uint32_t type, uint32_t resource, uint32_t n, uint32_t word0, const uint32_t data[4],
                uint32_t code) {
    Server& s = g_srv;
    LinkPower_LogEntry& e = s.log[s.logCount % LinkPower_LOG_SIZE];
    e.proc = proc;
    e.type = uint8_t(type);
    e.resource = uint8_t(resource);
    e.block = n;
    e.param = slpm_rcb_param(word0);
    std::memcpy(e.data, data, sizeof e.data);
    e.code = code;
    e.timeNs = board_now_ns();
    s.logCount = s.logCount + 1;
}

// The resource a message on block n is about: the grant's, 1 for the
// aggregate block, else what word 0 names.
uint32_t resource_of(uint16_t proc, uint32_t n, uint32_t type, uint32_t word0) {
    if (type == SLPM_MSG_REQUEST) return slpm_rcb_subtype(word0);
    if (n == 1 && type != SLPM_MSG_RELEASE) return SLPM_RES_PROC;
    const Grant& g = g_srv.grants[proc][n];
    return g.held ? g.resource : slpm_rcb_subtype(word0);
}

// A hold of LinkPower_holdI2cBus ends (software-interrupt context).
void hold_over(uintptr_t bus) {
    hw_write32(kSpinlockBase + 4 * uint32_t(bus), 0);
    g_srv.holding[bus] = 0;
}

// ---- grants --------------------------------------------------------------------------

uint32_t grant(uint16_t proc, uint32_t n, slpm_rcb* b, uint32_t resource) {
    Grant& g = g_srv.grants[proc][n];
    uint32_t w = b->word0;
    if (slpm_rcb_num(w) != n || slpm_rcb_subtype(w) != resource || slpm_rcb_type(w) != SLPM_MSG_REQUEST || g.held)
        return LinkPower_E_BADMSG;
    uint32_t param = slpm_rcb_param(w);
    g = Grant{false, uint8_t(resource), param, 0};
    if (refused(resource)) return LinkPower_E_REFUSED;
    switch (resource) {
    case SLPM_RES_PROC: case SLPM_RES_RESERVED9:
        return LinkPower_E_NORESOURCE;
    case SLPM_RES_SDMA: {
        uint32_t count = slpm_rcb_dmacount(w);
        uint8_t channels[16] = {};
        uint32_t mask = 0, got = 0;
        for (uint32_t ch = 0; ch < LinkPower_NUM_DMA_CHANNELS && got < count; ++ch)
            if (g_srv.dmaFree & (1u << ch)) {
                mask |= 1u << ch;
                channels[got++] = uint8_t(ch);
            }
        if (got < count) return LinkPower_E_NOTENOUGH;
        g_srv.dmaFree &= ~mask;
        g.dmaMask = mask;
        std::memcpy(b->data, channels, sizeof channels);
        break;
    }
    case SLPM_RES_GPTIMER:
        if (!slpm_timer_base(param)) return LinkPower_E_NORESOURCE;
        if (g_srv.timerHolder[param]) return LinkPower_E_BUSY;
        g_srv.timerHolder[param] = proc + 1u;
        if (b->data[0] > 1) b->data[0] = 0;   // system clock (0) or 32 kHz (1); else the system clock
        break;
    case SLPM_RES_GPIO:
        if (param > 191) return LinkPower_E_NORESOURCE;
        if (g_srv.gpioHeld[param / 32] & (1u << (param % 32))) return LinkPower_E_BUSY;
        g_srv.gpioHeld[param / 32] |= 1u << (param % 32);
        break;
    case SLPM_RES_I2C:
        if (param < 1 || param > 4) return LinkPower_E_NORESOURCE;
        if (g_srv.i2cHeld[proc] & (1u << param)) return LinkPower_E_BUSY;
        g_srv.i2cHeld[proc] |= 1u << param;
        b->data[0] = param - 1;   // the bus's hardware spinlock
        break;
    case SLPM_RES_REGULATOR:
        if (param < 1 || param > kNumRegulators || b->data[0] > b->data[1]) return LinkPower_E_NORESOURCE;
        b->hostValue = b->data[0];   // the lowest voltage asked for is applied
        break;
    case SLPM_RES_AUXCLK:
        if (param >= kNumAuxClocks) return LinkPower_E_NORESOURCE;
        b->hostValue = LinkPower_AUXCLK_RATE;
        break;
    default:
        break;   // power domains and the cores: always powered on request
    }
    g.held = true;
    Thalos_CacheWriteBack(b, sizeof *b, Thalos_CacheType_ALL, true);
    return 0;
}

void drop_constraints(uint16_t proc, uint32_t resource) {
    for (Constraint& c : g_srv.constraints[proc][resource]) c = Constraint{};
}

uint32_t release(uint16_t proc, uint32_t n) {
    Grant& g = g_srv.grants[proc][n];
    if (!g.held) return LinkPower_E_NOTGRANTED;
    switch (g.resource) {
    case SLPM_RES_SDMA: g_srv.dmaFree |= g.dmaMask; break;
    case SLPM_RES_GPTIMER: g_srv.timerHolder[g.detail] = 0; break;
    case SLPM_RES_GPIO: g_srv.gpioHeld[g.detail / 32] &= ~(1u << (g.detail % 32)); break;
    case SLPM_RES_I2C: g_srv.i2cHeld[proc] &= ~(1u << g.detail); break;
    default: break;
    }
    if (g.resource > SLPM_RES_APPM3) drop_constraints(proc, g.resource);
    g = Grant{};
    return 0;
}

uint32_t constraint(uint16_t proc, uint32_t n, slpm_rcb* b, uint32_t type) {
    uint32_t resource = SLPM_RES_PROC;
    if (n != 1) {
        const Grant& g = g_srv.grants[proc][n];
        if (!g.held) return LinkPower_E_NOTGRANTED;
        resource = g.resource;
    }
    uint32_t mask = b->data[0];
    if (mask == 0 || (mask & ~0x7u)) return LinkPower_E_BADCONSTRAINT;
    for (uint32_t k = 0; k < 3; ++k) {
        if (!(mask & (1u << k))) continue;
        Constraint& c = g_srv.constraints[proc][resource][k];
        c.set = type == SLPM_MSG_SET_CONSTRAINTS;
        c.value = c.set ? b->data[1 + k] : 0;
    }
    return 0;
}

void serve(uint16_t proc, uint32_t payload) {
    uint32_t n = slpm_pl_block(payload), type = slpm_pl_type(payload), sub = slpm_pl_sub(payload);
    if (!firmware_core(proc) || n == 0 || n >= SLPM_NUM_BLOCKS) {
        // No block to answer on: the requester's own checks time out or
        // never sent this.
        Kbx_SystemPrintf("link: power request 0x%x from %s names no block\n", unsigned(payload),
                         MultiProc_getName(proc));
        return;
    }
    fence();
    slpm_rcb* b = block(n);
    uint32_t code;
    bool request = payload & SLPM_PL_REQUEST;
    const uint32_t word0 = b->word0;
    uint32_t sent[4];
    std::memcpy(sent, b->data, sizeof sent);
    const uint32_t resource = resource_of(proc, n, type, word0);
    switch (type) {
    case SLPM_MSG_REQUEST: code = request ? grant(proc, n, b, sub) : LinkPower_E_BADMSG; break;
    case SLPM_MSG_RELEASE: code = request ? LinkPower_E_BADMSG : release(proc, n); break;
    case SLPM_MSG_SET_CONSTRAINTS:
    case SLPM_MSG_CLEAR_CONSTRAINTS: code = request ? LinkPower_E_BADMSG : constraint(proc, n, b, type); break;
    default: code = LinkPower_E_BADMSG; break;
    }
    if (type == SLPM_MSG_REQUEST || type == SLPM_MSG_RELEASE || type == SLPM_MSG_SET_CONSTRAINTS ||
        type == SLPM_MSG_CLEAR_CONSTRAINTS)
        log_served(proc, type, resource, n, word0, sent, code);
    if (g_srv.delayMs && resource < SLPM_NUM_RESOURCES && (g_srv.delayMask & (1u << resource)))
        Thalos_TaskSleep(ticks_of(g_srv.delayMs));
    uint32_t ack = code ? slpm_pl_make(false, n, true, SLPM_MSG_FAILED, 0, code)
                        : slpm_pl_make(false, n, true, type, sub, 0);
    int st = Notify_sendEvent(proc, 0, SLPM_NOTIFY_EVENT(SLPM_EVENT_REQUEST), ack, true);
    if (st != 0)
        Kbx_SystemPrintf("link: power acknowledgement to %s not sent (%d)\n", MultiProc_getName(proc), st);
}

void server_task(uintptr_t, uintptr_t) {
    Server& s = g_srv;
    for (;;) {
        Thalos_SemaphorePend(s.reqSem, THALOS_WAIT_FOREVER);
        for (;;) {
            unsigned key = Thalos_HwiDisable();
            bool any = s.head != s.tail;
            Request r = any ? s.ring[s.head % kRingSize] : Request{};
            if (any) ++s.head;
            Thalos_HwiRestore(key);
            if (!any) break;
            serve(r.proc, r.payload);
        }
        for (uint16_t p = 0; p < MultiProc_NUMPROCESSORS; ++p) {
            unsigned key = Thalos_HwiDisable();
            bool pending = s.sysErrorPending[p] != 0;
            s.sysErrorPending[p] = 0;
            Thalos_HwiRestore(key);
            if (!pending) continue;
            Kbx_SystemPrintf("link: system error notification from %s\n", MultiProc_getName(p));
            // The core's flag of event 4 is only ever set by the host: a
            // halted core that never clears it must not hold the server.
            Notify_sendEvent(p, 0, SLPM_NOTIFY_EVENT(4), 0, false);
        }
    }
}

// ---- calls from host threads: Link_call runs them in a task of the link
// ---- processor (on a link task they simply run).

struct NotifyArgs {
    uint16_t proc;
    uint32_t number, value, timeoutMs;
};

int32_t notify_on_link(void* p) {
    auto* a = static_cast<NotifyArgs*>(p);
    Server& s = g_srv;
    if (!firmware_core(a->proc) || a->number >= SLPM_NUM_NOTIFY_EVENTS) return -1;
    intptr_t key = Thalos_GateEnter(s.notifyGate);
    a32(SLPM_OFF_HOSTVALUE) = a->value;
    Thalos_CacheWriteBack(&a32(SLPM_OFF_HOSTVALUE), 4, Thalos_CacheType_ALL, true);
    uint32_t before = s.answers[a->proc][a->number];
    int32_t result = Notify_sendEvent(a->proc, 0, SLPM_NOTIFY_EVENT(SLPM_EVENT_NOTIFICATION),
                                      slpm_pl_make(false, 0, false, SLPM_MSG_NOTIFY, a->number, 0), true);
    if (result == 0) {
        uint32_t deadline = Thalos_ClockGetTicks() + ticks_of(a->timeoutMs);
        result = LinkPower_E_TIMEOUT;
        while (s.answers[a->proc][a->number] == before) {
            int32_t left = int32_t(deadline - Thalos_ClockGetTicks());
            if (left <= 0) break;
            Thalos_SemaphorePend(s.answerSem, uint32_t(left));
        }
        if (s.answers[a->proc][a->number] != before) result = int32_t(s.answerError[a->proc][a->number]);
        // Others waiting on other answers look again.
        Thalos_SemaphorePost(s.answerSem);
    }
    Thalos_GateLeave(s.notifyGate, key);
    return result;
}

// ---- hibernation of the two M3 cores --------------------------------------------------
//
// An idle core sleeps in its idle hook until an interrupt, so it does not see
// a due flag by itself: the host wakes it. But every mailbox and inter-core
// interrupt taken while hibernation is enabled counts as activity and makes
// the next hibernation abort (each core clears only its own counter, and a
// wake-up word for AppM3 is counted by SysM3, which forwards it). So the host
// wakes the cores before it enables hibernation: with a due flag set an idle
// hook no longer sleeps, it keeps looking. The hand-shake that tells the host
// a core's wake-up interrupt is behind it is a register write left for that
// core (one that changes nothing): its idle hook applies it after taking
// every pending interrupt. Only then is hibernation enabled; the cores post
// their hibernation sequences, SysM3 sends the message.
//
// After the suspend the host wakes the cores again: a word that SysM3 takes
// (it is powered up by its mailbox interrupt) and forwards to AppM3. Until
// both have resumed, hibernation stays enabled, so that a word that reaches
// a core still on its way into the suspend is counted there and cancels it.

uint16_t present_cores() {
    fence();
    return uint16_t(a16(SLPM_OFF_FLAGS) & (SLPM_FLAG_SYSM3 | SLPM_FLAG_APPM3));
}

// One word that wakes SysM3 and, when AppM3 is there, AppM3 through SysM3. A
// word still waiting in the queue wakes SysM3 as well, so none is added then.
void wake_cores(uint16_t present) {
    if (!(present & SLPM_FLAG_SYSM3) || hw_read32(kMbxCountToM3) != 0) return;
    uint16_t target = MultiProc_getId((present & SLPM_FLAG_APPM3) ? "AppM3" : "SysM3");
    InterruptCorvan_raise(target, nullptr, 0);
}

bool past(uint32_t deadline) { return int32_t(deadline - Thalos_ClockGetTicks()) <= 0; }

// Leaves a register write for one core and waits until its idle hook has
// applied it.
bool idle_handshake(uint32_t recordOff, uint32_t deadline) {
    area_lock();
    fence();
    uint32_t* rec = &a32(recordOff);
    rec[1] = 0;
    rec[2] = kPmWakeBits;
    rec[0] = kPmWakeReg;
    area()[SLPM_OFF_IDLECTRL] = uint8_t(area()[SLPM_OFF_IDLECTRL] | SLPM_IDLE_DEFWRITE);
    fence();
    area_unlock();
    for (;;) {
        fence();
        if (a32(recordOff) == 0) return true;
        if (past(deadline)) return false;
        Thalos_TaskSleep(1);
    }
}

// Clears (and sets) bits of the idle control byte and the core flags, and
// the due flags when asked to.
void update_request(uint8_t idleClear, uint8_t idleSet, uint16_t flagsClear, uint16_t flagsSet, bool clearDue) {
    area_lock();
    fence();
    uint8_t& idle = area()[SLPM_OFF_IDLECTRL];
    idle = uint8_t((idle & ~idleClear) | idleSet);
    a16(SLPM_OFF_FLAGS) = uint16_t((a16(SLPM_OFF_FLAGS) & ~flagsClear) | flagsSet);
    if (clearDue) a16(SLPM_OFF_DUE_SYS) = a16(SLPM_OFF_DUE_APP) = 0;
    fence();
    area_unlock();
}

int32_t hibernate_on_link(void* p) {
    uint32_t timeoutMs = *static_cast<uint32_t*>(p);
    Server& s = g_srv;
    uint32_t before = s.hibMessages;
    uint32_t deadline = Thalos_ClockGetTicks() + ticks_of(timeoutMs);
    // 1. The request, hibernation not yet enabled; no interrupt counted yet.
    area_lock();
    fence();
    area()[SLPM_OFF_IDLECTRL] = uint8_t(area()[SLPM_OFF_IDLECTRL] & ~SLPM_IDLE_HIB_ENABLE);
    uint16_t flags = a16(SLPM_OFF_FLAGS);
    uint16_t present = uint16_t(flags & (SLPM_FLAG_SYSM3 | SLPM_FLAG_APPM3));
    a16(SLPM_OFF_FLAGS) = uint16_t(flags | SLPM_FLAG_HIBREQ);
    a32(SLPM_OFF_MBXCOUNT) = 0;
    a32(SLPM_OFF_IM3COUNT) = 0;
    if (present & SLPM_FLAG_SYSM3) a16(SLPM_OFF_DUE_SYS) = 1;
    if (present & SLPM_FLAG_APPM3) a16(SLPM_OFF_DUE_APP) = 1;
    fence();
    area_unlock();
    // 2. Wake the cores and wait until each has its wake-up behind it: SysM3
    // first, which forwards AppM3's.
    wake_cores(present);
    bool ready = (!(present & SLPM_FLAG_SYSM3) || idle_handshake(SLPM_OFF_DEFWRITE_SYS, deadline)) &&
                 (!(present & SLPM_FLAG_APPM3) || idle_handshake(SLPM_OFF_DEFWRITE_APP, deadline));
    if (!ready) {
        update_request(SLPM_IDLE_DEFWRITE, 0, SLPM_FLAG_HIBREQ, 0, true);
        return LinkPower_E_TIMEOUT;
    }
    // 3. Hibernation enabled: the cores' idle hooks post their sequences.
    update_request(SLPM_IDLE_DEFWRITE, SLPM_IDLE_HIB_ENABLE, 0, 0, false);
    // 4. SysM3's message, and both cores inside their sequences.
    for (;;) {
        fence();
        if (s.hibMessages != before && a16(SLPM_OFF_DUE_SYS) == 0 && a16(SLPM_OFF_DUE_APP) == 0) break;
        if (past(deadline)) return LinkPower_E_TIMEOUT;
        Thalos_SemaphorePend(s.hibSem, 1);
    }
    return int32_t(s.hibState);
}

int32_t wake_on_link(void* p) {
    uint32_t timeoutMs = *static_cast<uint32_t*>(p);
    uint32_t deadline = Thalos_ClockGetTicks() + ticks_of(timeoutMs);
    // Nothing more is due: a core that has not started its sequence will not.
    update_request(0, 0, 0, 0, true);
    uint16_t present = present_cores();
    const uint8_t hibBits = uint8_t(((present & SLPM_FLAG_SYSM3) ? SLPM_HIB_SYSM3 : 0) |
                                    ((present & SLPM_FLAG_APPM3) ? SLPM_HIB_APPM3 : 0));
    // Both resumed on two looks a tick apart: a core just past its due flag
    // sets its hibernating bit a moment later.
    for (int quiet = 0; quiet < 2;) {
        fence();
        if (area()[SLPM_OFF_HIBFLAGS] & hibBits) {
            quiet = 0;
            wake_cores(present);
        } else {
            ++quiet;
        }
        if (quiet < 2) {
            if (past(deadline)) return LinkPower_E_TIMEOUT;
            Thalos_TaskSleep(1);
        }
    }
    update_request(SLPM_IDLE_HIB_ENABLE, 0, SLPM_FLAG_HIBREQ, 0, false);
    return 0;
}

struct HoldArgs {
    uint32_t bus, ms;
};

int32_t hold_on_link(void* p) {
    auto* a = static_cast<HoldArgs*>(p);
    Server& s = g_srv;
    uint32_t i = a->bus - 1;
    if (s.holding[i]) return LinkPower_E_HELD;
    const uint32_t reg = kSpinlockBase + 4 * i;
    const uint32_t deadline = Thalos_ClockGetTicks() + ticks_of(1000);
    while (hw_read32(reg) != 0) {
        if (past(deadline)) return LinkPower_E_TIMEOUT;
        Thalos_TaskSleep(1);
    }
    s.holding[i] = 1;
    uint32_t ticks = ticks_of(a->ms);
    Thalos_ClockSetTimeout(s.holdClock[i], ticks ? ticks : 1);
    Thalos_ClockStart(s.holdClock[i]);
    return 0;
}

int32_t watchdog_on_link(void* p) {
    uint16_t proc = *static_cast<uint16_t*>(p);
    if (!firmware_core(proc)) return -1;
    return Notify_sendEvent(proc, 0, SLPM_NOTIFY_EVENT(4), 0, false);
}

}  // namespace

extern "C" {

int LinkPower_start(void) {
    Server& s = g_srv;
    if (s.started) return 0;
    s.dmaFree = 0xFFFFFFFFu;
    s.reqSem = Thalos_SemaphoreCreate(0, Thalos_SemMode_COUNTING);
    s.answerSem = Thalos_SemaphoreCreate(0, Thalos_SemMode_COUNTING);
    s.hibSem = Thalos_SemaphoreCreate(0, Thalos_SemMode_COUNTING);
    s.notifyGate = Thalos_GateCreate(Thalos_Gate_MUTEXPRI, 0);
    Thalos_TaskParams p;
    Thalos_TaskParamsInit(&p);
    p.priority = 6;
    p.stackSize = 8192;
    p.instanceName = "Vantra_pm";
    Thalos_TaskHandle server = Thalos_TaskCreate(server_task, &p);
    if (!server || !s.reqSem || !s.answerSem || !s.hibSem || !s.notifyGate) return -1;
    for (uint32_t i = 0; i < kNumI2cBuses; ++i)
        if (!(s.holdClock[i] = Thalos_ClockCreate(hold_over, 1, 0, i, false))) return -1;
    const Ipc_PlatformLinks links = {pm_link, nullptr};
    Ipc_setPlatformLinks_P(&links);
    s.started = true;
    return 0;
}

int32_t LinkPower_notify(uint16_t procId, uint32_t number, uint32_t value, uint32_t timeoutMs) {
    NotifyArgs a{procId, number, value, timeoutMs};
    return Link_call(notify_on_link, &a);
}

int32_t LinkPower_processDied(uint32_t pid) {
    int32_t result = 0;
    for (const char* name : {"AppM3", "SysM3"}) {
        int32_t st = LinkPower_notify(MultiProc_getId(name), SLPM_NOTIFY_PROC_DEATH, pid, 5000);
        if (st == Notify_E_EVTNOTREGISTERED || st == Notify_E_NOTINITIALIZED) continue;  // takes none
        if (st != 0 && result == 0) result = st;
    }
    return result;
}

int32_t LinkPower_hibernate(uint32_t timeoutMs) { return Link_call(hibernate_on_link, &timeoutMs); }

int32_t LinkPower_wake(uint32_t timeoutMs) { return Link_call(wake_on_link, &timeoutMs); }

int32_t LinkPower_requestWatchdogRecord(uint16_t procId) { return Link_call(watchdog_on_link, &procId); }

uint32_t LinkPower_systemErrors(uint16_t procId) {
    return procId < MultiProc_NUMPROCESSORS ? g_srv.sysErrors[procId] : 0;
}

uint32_t LinkPower_grants(uint16_t procId) {
    uint32_t n = 0;
    if (procId < MultiProc_NUMPROCESSORS)
        for (const Grant& g : g_srv.grants[procId]) n += g.held ? 1 : 0;
    return n;
}

uint32_t LinkPower_hibernationMessages(uint32_t* lastState) {
    if (lastState) *lastState = g_srv.hibState;
    return g_srv.hibMessages;
}

uint32_t LinkPower_hibernationMessagesFrom(uint16_t procId) {
    return procId < MultiProc_NUMPROCESSORS ? g_srv.hibFrom[procId] : 0;
}

uint32_t LinkPower_logCount(void) { return g_srv.logCount; }

int LinkPower_logEntry(uint32_t index, LinkPower_LogEntry* entry) {
    uint32_t count = g_srv.logCount;
    if (!entry || index >= count || count - index > LinkPower_LOG_SIZE) return 0;
    *entry = g_srv.log[index % LinkPower_LOG_SIZE];
    return 1;
}

void LinkPower_clearLog(void) { g_srv.logCount = 0; }

void LinkPower_setRefused(uint32_t mask) { g_srv.refusedMask = mask; }

void LinkPower_setAckDelay(uint32_t mask, uint32_t ms) {
    g_srv.delayMask = mask;
    g_srv.delayMs = ms;
}

int32_t LinkPower_holdI2cBus(uint32_t bus, uint32_t ms) {
    if (bus < 1 || bus > kNumI2cBuses || ms > 600000) return LinkPower_E_INVALIDARG;
    if (!g_srv.started) return LinkPower_E_NOTRUNNING;
    HoldArgs a{bus, ms};
    return Link_call(hold_on_link, &a);
}

int LinkPower_i2cBusHeld(uint32_t bus) { return bus >= 1 && bus <= kNumI2cBuses && g_srv.holding[bus - 1] ? 1 : 0; }

int LinkPower_constraint(uint16_t procId, uint32_t resource, uint32_t kind, uint32_t* value) {
    if (procId >= MultiProc_NUMPROCESSORS || resource >= SLPM_NUM_RESOURCES) return 0;
    for (uint32_t k = 0; k < 3; ++k)
        if (kind == (1u << k)) {
            const Constraint& c = g_srv.constraints[procId][resource][k];
            if (c.set && value) *value = c.value;
            return c.set ? 1 : 0;
        }
    return 0;
}

}  // extern "C"
