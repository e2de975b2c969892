// The inter-processor interrupt of the media subsystem (see
// InterruptCorvan.h). The same code runs on both M3 cores, branching on the
// core number, and on the host's link stack (core number 3).
#include "InterruptCorvan.h"

#include "MultiProc.h"
#include "hw_access.h"
#include "kbx.h"
#include "thalos.h"

namespace {

constexpr uint32_t kMbx = InterruptCorvan_MAILBOX_BASE;
constexpr uint32_t kToHost = kMbx + 0x48, kFromHost = kMbx + 0x4C, kToDsp = kMbx + 0x50, kFromDsp = kMbx + 0x54;
constexpr uint32_t kCountToHost = kMbx + 0xC8, kCountFromHost = kMbx + 0xCC, kCountToDsp = kMbx + 0xD0,
                   kCountFromDsp = kMbx + 0xD4;
constexpr uint32_t kStatusClr = kMbx + 0x124, kEnableSet = kMbx + 0x128, kEnableClr = kMbx + 0x12C;
constexpr uint32_t kBitHost = 0x40, kBitDsp = 0x400;
constexpr uint32_t kHostFifoDepth = 4;   // words the host-to-M3 queue holds
constexpr uint32_t kHostRoomPolls = 100000;

struct Slot {
    InterruptCorvan_Fxn fxn;
    uintptr_t arg;
};

// M3 cores: slot 0 DSP, 1 host, 2 the other M3 core. The host uses one slot
// per remote processor id.
Slot g_table[MultiProc_NUMPROCESSORS] = {};
uint32_t g_numPlugged = 0;
Thalos_Hwi* g_interCoreHwi = nullptr;
Thalos_Hwi* g_mailboxHwi = nullptr;
// The power manager's hooks (InterruptCorvan_setPmHooks).
InterruptCorvan_Fxn g_pmMailboxHook = nullptr;
InterruptCorvan_Fxn g_pmInterCoreHook = nullptr;

unsigned core() { return Thalos_CoreId(); }
bool on_host() { return core() == 3; }
uint16_t id_of(const char* name) { return MultiProc_getId(name); }
bool is_other_core(uint16_t remote) { return remote == id_of("SysM3") || remote == id_of("AppM3"); }
bool is_dsp(uint16_t remote) { return remote == id_of("Halvo"); }

void set_bit0(uint32_t reg) { hw_write16(reg, uint16_t(hw_read16(reg) | 1u)); }
void clear_bit0(uint32_t reg) {
    uint16_t v = hw_read16(reg);
    if (v & 1u) hw_write16(reg, uint16_t(v & ~1u));
}

int slot_of(uint16_t remote) {
    if (on_host()) return remote;
    if (is_dsp(remote)) return 0;
    if (is_other_core(remote)) return 2;
    return 1;
}

void inter_core_isr(uintptr_t) {
    if (g_table[2].fxn) g_table[2].fxn(g_table[2].arg);
    if (g_pmInterCoreHook) g_pmInterCoreHook(0);
}

void mailbox_isr(uintptr_t) {
    uint32_t enabled = hw_read32(kEnableSet);
    if ((enabled & kBitDsp) && hw_read32(kCountFromDsp) != 0 && g_table[0].fxn) g_table[0].fxn(g_table[0].arg);
    if ((enabled & kBitHost) && hw_read32(kCountFromHost) != 0 && g_table[1].fxn) {
        g_table[1].fxn(g_table[1].arg);
        if (g_pmMailboxHook) g_pmMailboxHook(0);
    }
}

// Host: the line is up while the M3-to-host queue holds words. The words
// only say an event is flagged; every plugged driver scans its chart.
void host_isr(uintptr_t) {
    while (hw_read32(kCountToHost) != 0) hw_read32(kToHost);
    for (const Slot& s : g_table)
        if (s.fxn) s.fxn(s.arg);
}

}  // namespace

extern "C" {

void InterruptCorvan_enable(uint16_t remote, Notify_InterruptInfo*) {
    if (on_host()) {
        Thalos_HwiEnableInterrupt(InterruptCorvan_HOST_MAILBOX_INT);
    } else if (core() == 0 && !is_other_core(remote)) {
        if (is_dsp(remote)) {
            hw_write32(kEnableSet, kBitDsp);
        } else {
            hw_write32(kEnableSet, kBitHost);
            hw_write32(InterruptCorvan_PM_REG, hw_read32(InterruptCorvan_PM_REG) | 0x4u);
        }
    } else {
        Thalos_HwiEnableInterrupt(InterruptCorvan_INTERCORE_INT);
    }
}

void InterruptCorvan_disable(uint16_t remote, Notify_InterruptInfo*) {
    if (on_host()) {
        Thalos_HwiDisableInterrupt(InterruptCorvan_HOST_MAILBOX_INT);
    } else if (core() == 0 && !is_other_core(remote)) {
        if (is_dsp(remote)) {
            hw_write32(kEnableClr, kBitDsp);
        } else {
            hw_write32(kEnableClr, kBitHost);
            hw_write32(InterruptCorvan_PM_REG, hw_read32(InterruptCorvan_PM_REG) & ~0x4u);
        }
    } else {
        Thalos_HwiDisableInterrupt(InterruptCorvan_INTERCORE_INT);
    }
}

void InterruptCorvan_raise(uint16_t remote, Notify_InterruptInfo*, uint32_t arg) {
    if (on_host()) {
        // High half 1: core 0 forwards the interrupt to AppM3. Unlike the
        // M3 side, the host does not skip a word when the queue is full: the
        // words before it may all be SysM3's, and AppM3 would then not be
        // interrupted for its flagged event. Core 0 empties the queue, so
        // the host waits for room, within a bound (a stopped core 0 must not
        // hold the host).
        uint32_t word = (remote == id_of("AppM3") ? 1u << 16 : 0u) | MultiProc_getLocalId();
        unsigned key = Thalos_HwiDisable();
        for (uint32_t polls = 0; hw_read32(kCountFromHost) >= kHostFifoDepth && polls < kHostRoomPolls; ++polls)
            Thalos_HwiLetPendingIn();
        if (hw_read32(kCountFromHost) < kHostFifoDepth) hw_write32(kFromHost, word);
        Thalos_HwiRestore(key);
        return;
    }
    if (is_other_core(remote)) {
        set_bit0(core() == 1 ? InterruptCorvan_INTERCORE_TOCORE0 : InterruptCorvan_INTERCORE_TOCORE1);
    } else if (is_dsp(remote)) {
        unsigned key = Thalos_HwiDisable();
        if (hw_read32(kCountToDsp) == 0) hw_write32(kToDsp, arg);
        Thalos_HwiRestore(key);
    } else {
        unsigned key = Thalos_HwiDisable();
        if (hw_read32(kCountToHost) == 0) hw_write32(kToHost, core() == 0 ? 2u : 1u);
        Thalos_HwiRestore(key);
    }
}

uint32_t InterruptCorvan_acknowledge(uint16_t remote, Notify_InterruptInfo*) {
    if (on_host()) return 0;   // the host's handler empties its queue
    if (is_other_core(remote)) {
        uint32_t word = hw_read32(InterruptCorvan_INTERCORE_BASE);
        clear_bit0(core() == 0 ? InterruptCorvan_INTERCORE_TOCORE0 : InterruptCorvan_INTERCORE_TOCORE1);
        return word;
    }
    if (is_dsp(remote)) {
        uint32_t msg = hw_read32(kFromDsp);
        hw_write32(kStatusClr, kBitDsp);
        return msg;
    }
    if (core() == 0) {
        uint32_t msg = hw_read32(kFromHost);
        hw_write32(kStatusClr, kBitHost);
        if ((msg >> 16) == 1u) set_bit0(InterruptCorvan_INTERCORE_TOCORE1);
        return msg;
    }
    clear_bit0(InterruptCorvan_INTERCORE_TOCORE1);
    return 0;
}

void InterruptCorvan_plug(uint16_t remote, Notify_InterruptInfo* info, InterruptCorvan_Fxn fxn, uintptr_t arg) {
    uint16_t self = MultiProc_getLocalId();
    KBX_ASSERT(remote < MultiProc_getCount(), "A_internal", "An internal error has occurred");
    KBX_ASSERT(on_host() || self == id_of("SysM3") || self == id_of("AppM3"), "A_internal",
               "An internal error has occurred");
    KBX_ASSERT(core() != 1 || remote == id_of("SysM3"), "A_internal", "An internal error has occurred");
    int slot = slot_of(remote);
    unsigned key = Thalos_HwiDisable();
    g_table[slot] = Slot{fxn, arg};
    InterruptCorvan_acknowledge(remote, info);
    if (on_host()) {
        if (++g_numPlugged == 1)
            g_mailboxHwi = Thalos_HwiCreate(InterruptCorvan_HOST_MAILBOX_INT, host_isr, 0);
    } else if (is_other_core(remote)) {
        g_interCoreHwi = Thalos_HwiCreate(InterruptCorvan_INTERCORE_INT, inter_core_isr, 0);
    } else if (++g_numPlugged == 1) {
        g_mailboxHwi = Thalos_HwiCreate(InterruptCorvan_MAILBOX_INT, mailbox_isr, 0);
        Thalos_HwiEnableInterrupt(InterruptCorvan_MAILBOX_INT);
    }
    InterruptCorvan_enable(remote, info);
    Thalos_HwiRestore(key);
}

void InterruptCorvan_unplug(uint16_t remote, Notify_InterruptInfo* info) {
    InterruptCorvan_disable(remote, info);
    if (!on_host() && is_other_core(remote)) {
        if (g_interCoreHwi) Thalos_HwiDelete(&g_interCoreHwi);
    } else if (g_numPlugged > 0 && --g_numPlugged == 0 && g_mailboxHwi) {
        Thalos_HwiDelete(&g_mailboxHwi);
    }
    g_table[slot_of(remote)] = Slot{};
}

void InterruptCorvan_setPmHooks(InterruptCorvan_Fxn mailboxHook, InterruptCorvan_Fxn interCoreHook) {
    unsigned key = Thalos_HwiDisable();
    g_pmMailboxHook = mailboxHook;
    g_pmInterCoreHook = interCoreHook;
    Thalos_HwiRestore(key);
}

void InterruptCorvan_resetForTest_P(void) {
    g_pmMailboxHook = nullptr;
    g_pmInterCoreHook = nullptr;
    for (Slot& s : g_table) s = Slot{};
    g_numPlugged = 0;
    g_interCoreHwi = nullptr;
    g_mailboxHwi = nullptr;
}

}  // extern "C"
