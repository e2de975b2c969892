// The records through which the host kernel and its adaptation layer (`oal`)
// meet: the kernel's global record (its words, counters and services, handed
// to the layer at boot), the CPU-operations table through which the layer
// issues every privileged instruction, and the OEM-global record (the slots
// through which the kernel calls the layer). The layouts cross a module
// boundary; their offsets are checked below.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace oal {

typedef int BOOL32;
typedef BOOL32 (*IoctlFn)(uint32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size,
                          uint32_t* returned);

// Coprocessor registers reached through CpuOps::read/write.
enum CpReg : uint32_t {
    kCpClidr, kCpCcsidr, kCpCsselr, kCpCtr, kCpMpidr, kCpSctlr, kCpActlr, kCpDiag, kCpTtbr0, kCpTtbr1,
    kCpTtbcr, kCpDacr, kCpCpacr, kCpPrrr, kCpNmrr, kCpTpidrurw, kCpTpidruro, kCpTpidrprw, kCpDfsr, kCpIfsr,
    kCpDfar, kCpIfar, kCpVbar, kCpPmuserenr, kCpTlbLock0, kCpTlbLock1, kCpPar, kCpContextIdr, kCpAdfsr,
    kCpAifsr, kCpFcseIdr, kCpCount
};
constexpr uint32_t kCpNone = 0xFFFFFFFFu;

// The core context record that the low-power code saves in the core's
// context area of the save-and-restore RAM and the resume entry restores
// (48 words, the system control register last). Words without a
// coprocessor register here (the banked stack, link and status registers
// of the processor modes) are kCpNone: the simulated cores have none, and
// they are saved as 0.
constexpr uint32_t kContextWords = 48;
constexpr uint32_t kContextReg[kContextWords] = {
    kCpNone, kCpNone, kCpNone,                                   // stack pointer, saved status, link
    kCpCpacr, kCpTtbr0, kCpTtbr1, kCpTtbcr, kCpTlbLock0, kCpTlbLock1, kCpDacr, kCpPar, kCpPrrr, kCpNmrr,
    kCpContextIdr, kCpTpidrurw, kCpTpidruro, kCpTpidrprw, kCpDfsr, kCpIfsr, kCpAdfsr, kCpAifsr, kCpDfar,
    kCpIfar, kCpCsselr, kCpVbar, kCpFcseIdr,
    kCpNone, kCpNone, kCpNone, kCpNone, kCpNone, kCpNone, kCpNone, kCpNone,  // FIQ: status, r8-r12, sp, lr
    kCpNone, kCpNone, kCpNone, kCpNone, kCpNone, kCpNone,                    // IRQ, abort
    kCpNone, kCpNone, kCpNone, kCpNone, kCpNone, kCpNone,                    // undefined, system
    kCpNone,                                                                  // current status
    kCpSctlr};

// Cache, TLB and branch-predictor maintenance (CpuOps::maint).
enum CpMaint : uint32_t {
    kMaintTlbInvAll, kMaintICacheInvAll, kMaintDCacheCleanInvSetWay, kMaintDCacheCleanInvAll,
    kMaintDCacheCleanRange, kMaintDCacheInvRange, kMaintBpInvAll, kMaintDsb, kMaintIsb,
    // by address to the point of coherency; by set and way, clean only; one
    // instruction-cache line by address; DMB; the whole TLB, inner shareable
    kMaintDCacheCleanInvRange, kMaintDCacheCleanSetWay, kMaintICacheInvRange, kMaintDmb, kMaintTlbInvIs,
    kMaintCount
};

struct CpuOps {
    uint32_t (*read)(uint32_t reg);
    void (*write)(uint32_t reg, uint32_t value);
    void (*maint)(uint32_t op, uint32_t arg);
    void (*wfi)();
    void (*sev)();
    uint32_t (*smc)(uint32_t service, uint32_t a0, uint32_t a1);
    // The kernel's start routine, with the memory map (never returns on
    // the chip; the harness records it and returns).
    void (*kernel_start)(const uint32_t* memory_map);
};

// The layer's debug-zone record (OEM-global 0xDC).
struct ZoneRecord {
    char16_t name[32];
    char16_t zones[16][32];
    uint32_t mask;
};

// The layer's board constants (OEM-global 0x20); tests may replace them
// before the entry code runs.
struct BoardConstants {
    uint32_t numCores;        // 2
    uint32_t siliconVariant;  // 1
    uint32_t valueAC;         // 0x4B000
    uint32_t maxIdleMSec;     // 1000
};

// The kernel's global record.
struct KernelGlobals {
    uint32_t size;                                               // 0x00
    volatile uint32_t cur_msec;                                  // 0x04 millisecond count
    volatile uint32_t resched_time;                              // 0x08 reschedule time (ms)
    uint32_t reserved0;                                          // 0x0C
    volatile uint64_t idle_count;                                // 0x10 idle, in timer counts
    uint32_t idle_factor;                                        // 0x18 counts per ms
    void (*dbg_vprint)(const char16_t* fmt, va_list ap);         // 0x1C wide-format debug print
    void (*set_last_error)(uint32_t code);                       // 0x20
    uint32_t (*get_last_error)();                                // 0x24
    void* (*cs_create)();                                        // 0x28 re-entrant kernel section
    void (*cs_enter)(void* cs);                                  // 0x2C
    void (*cs_leave)(void* cs);                                  // 0x30
    uint32_t (*intr_disable)();                                  // 0x34 previous state
    void (*intr_restore)(uint32_t state);                        // 0x38
    void (*outer_cache_enter)();                                 // 0x3C
    void (*outer_cache_leave)();                                 // 0x40
    BOOL32 (*kernel_io_control)(uint32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size,
                                uint32_t* returned);             // 0x44
    BOOL32 (*set_page_attributes)(uint32_t va, uint32_t size, uint32_t attr); // 0x48
    uint32_t (*current_thread_id)();                             // 0x4C
    uint32_t (*phys_to_virt)(uint32_t pa, BOOL32 cached);        // 0x50 page by page
    BOOL32 (*system_time_to_file_time)(const void* st, void* ft); // 0x54
    BOOL32 (*file_time_to_system_time)(const void* ft, void* st); // 0x58
    void (*send_ipi)(uint32_t command, uint32_t target);         // 0x5C command 0x1000
    void (*raise_rtc_alarm)();                                   // 0x60 SYSINTR 13
    volatile uint32_t il_enabled;                                // 0x64 interrupt-latency flag
    volatile uint16_t il_counter;                                // 0x68 its interrupt counter
    uint16_t reserved1;                                          // 0x6A
    uint32_t (*reg_read)(uint32_t va, unsigned bytes);           // 0x6C register accessor
    void (*kernel_service)();                                    // 0x70 called by OEMInit
    void (*reg_write)(uint32_t va, unsigned bytes, uint32_t v);  // 0x74
    uint32_t (*static_map_lookup)(uint32_t pa_shr8, uint32_t size); // 0x78 static mapping of pa, or 0
    // Calls fn(arg) and returns its result; a fault inside gives `fault`
    // and faulted = 1 (the platform's structured exception handling).
    BOOL32 (*try_call)(BOOL32 (*fn)(void*), void* arg, BOOL32 fault, BOOL32* faulted); // 0x7C
    const CpuOps* cpu;                                           // 0x80
    // One pause of a register poll: board time moves on (on the chip a few
    // bus cycles pass), so a bit that a device clears later is seen clear.
    void (*poll_pause)();                                        // 0x84
    // The page-attribute service: the page-table bits `mask` of every page
    // of the range become `bits`.
    BOOL32 (*set_page_bits)(uint32_t va, uint32_t size, uint32_t bits, uint32_t mask); // 0x88
    // Virtual to physical through the kernel's tables; 0xFFFFFFFF where
    // nothing is mapped.
    uint32_t (*virt_to_phys)(uint32_t va);                       // 0x8C
    uint32_t reserved2[(0xE0 - 0x90) / 4];                       // 0x90
    uint32_t word_e0;                                            // 0xE0
    uint32_t word_e4;                                            // 0xE4
    uint32_t word_e8;                                            // 0xE8
    uint32_t word_ec;                                            // 0xEC
};

// The OEM-global record: the kernel calls the layer only through these.
struct OemGlobals {
    uint32_t version;                                            // 0x00 0x70000
    void (*debug_init)();                                        // 0x04
    void (*oem_init)();                                          // 0x08
    void (*debug_write_byte)(uint8_t b);                         // 0x0C
    void (*debug_write_string)(const char16_t* s);               // 0x10
    int (*debug_read_byte)();                                    // 0x14
    void (*startup)();                                           // 0x18 entry of the image (StartUp)
    void (*cache_range_flush)(void* va, uint32_t size, uint32_t flags); // 0x1C
    void* board_constants;                                       // 0x20 the layer's board constants
    BOOL32 (*rtc_get)(void* st);                                 // 0x24
    BOOL32 (*rtc_set)(const void* st);                           // 0x28
    BOOL32 (*rtc_alarm)(const void* st);                         // 0x2C
    BOOL32 (*query_perf_counter)(uint64_t* v);                   // 0x30
    BOOL32 (*query_perf_freq)(uint64_t* v);                      // 0x34
    uint32_t (*get_tick_count)();                                // 0x38
    void (*idle)(uint32_t param);                                // 0x3C
    void (*thread_exit)(uint32_t thread_id);                     // 0x40
    uint32_t slot_44[2];                                         // 0x44
    void (*update_resched_time)(uint32_t t);                     // 0x4C
    uint32_t value_50;                                           // 0x50 100
    void (*power_off)();                                         // 0x54
    uint32_t slot_58[5];                                         // 0x58
    BOOL32 (*intr_enable)(uint32_t sysintr, void* data, uint32_t size); // 0x6C
    void (*intr_disable)(uint32_t sysintr);                      // 0x70
    void (*intr_done)(uint32_t sysintr);                         // 0x74
    void (*intr_mask)(uint32_t sysintr, BOOL32 disable);         // 0x78
    uint32_t slot_7c[9];                                         // 0x7C
    uint32_t value_a0;                                           // 0xA0 100
    uint32_t (*hook_a4)(uint32_t);                               // 0xA4
    uint32_t (*hook_a8)(uint32_t);                               // 0xA8
    uint32_t value_ac;                                           // 0xAC
    IoctlFn io_control;                                          // 0xB0
    uint32_t slot_b4[3];                                         // 0xB4
    BOOL32 (*set_memory_attributes)(void* va, void* pa, uint32_t size, uint32_t attr); // 0xC0
    uint32_t slot_c4[6];                                         // 0xC4
    const void* dbg_zones;                                       // 0xDC
    uint32_t slot_e0[2];                                         // 0xE0
    uint32_t value_e8;                                           // 0xE8
    uint32_t slot_ec[3];                                         // 0xEC
    uint32_t value_f8;                                           // 0xF8 0x100
    uint32_t value_fc;                                           // 0xFC 0x300
    uint32_t slot_100[27];                                       // 0x100
    void (*l2_sync)();                                           // 0x16C
    uint32_t slot_170;                                           // 0x170
    uint32_t smp_flag;                                           // 0x174
    void* smp_hooks[5];                                          // 0x178-0x188
    void (*idle_ex)(uint64_t* idle);                             // 0x18C
    uint32_t slot_190[2];                                        // 0x190
    uint32_t (*intr_handler)(uint32_t ra);                       // 0x198
    uint32_t (*fiq_handler)(uint32_t ra);                        // 0x19C
    uint32_t slot_1a0;                                           // 0x1A0
    uint32_t length;                                             // 0x1A4 0x1C4
    uint32_t slot_1a8[5];                                        // 0x1A8
    uint32_t value_1bc;                                          // 0x1BC
    uint32_t value_1c0;                                          // 0x1C0
};

#define OAL_CHECK(T, f, o) static_assert(offsetof(T, f) == (o), #T "." #f)
OAL_CHECK(KernelGlobals, cur_msec, 0x04);
OAL_CHECK(KernelGlobals, idle_count, 0x10);
OAL_CHECK(KernelGlobals, kernel_service, 0x70);
OAL_CHECK(KernelGlobals, static_map_lookup, 0x78);
OAL_CHECK(KernelGlobals, cpu, 0x80);
OAL_CHECK(KernelGlobals, poll_pause, 0x84);
OAL_CHECK(KernelGlobals, set_page_bits, 0x88);
OAL_CHECK(KernelGlobals, virt_to_phys, 0x8C);
OAL_CHECK(KernelGlobals, word_e0, 0xE0);
OAL_CHECK(KernelGlobals, word_e8, 0xE8);
OAL_CHECK(OemGlobals, debug_init, 0x04);
OAL_CHECK(OemGlobals, oem_init, 0x08);
OAL_CHECK(OemGlobals, debug_write_byte, 0x0C);
OAL_CHECK(OemGlobals, debug_read_byte, 0x14);
OAL_CHECK(OemGlobals, startup, 0x18);
OAL_CHECK(OemGlobals, cache_range_flush, 0x1C);
OAL_CHECK(OemGlobals, board_constants, 0x20);
OAL_CHECK(OemGlobals, rtc_get, 0x24);
OAL_CHECK(OemGlobals, query_perf_counter, 0x30);
OAL_CHECK(OemGlobals, query_perf_freq, 0x34);
OAL_CHECK(OemGlobals, get_tick_count, 0x38);
OAL_CHECK(OemGlobals, idle, 0x3C);
OAL_CHECK(OemGlobals, thread_exit, 0x40);
OAL_CHECK(OemGlobals, update_resched_time, 0x4C);
OAL_CHECK(OemGlobals, value_50, 0x50);
OAL_CHECK(OemGlobals, power_off, 0x54);
OAL_CHECK(OemGlobals, intr_enable, 0x6C);
OAL_CHECK(OemGlobals, intr_disable, 0x70);
OAL_CHECK(OemGlobals, intr_done, 0x74);
OAL_CHECK(OemGlobals, intr_mask, 0x78);
OAL_CHECK(OemGlobals, value_a0, 0xA0);
OAL_CHECK(OemGlobals, hook_a4, 0xA4);
OAL_CHECK(OemGlobals, value_ac, 0xAC);
OAL_CHECK(OemGlobals, io_control, 0xB0);
OAL_CHECK(OemGlobals, set_memory_attributes, 0xC0);
OAL_CHECK(OemGlobals, dbg_zones, 0xDC);
OAL_CHECK(OemGlobals, value_e8, 0xE8);
OAL_CHECK(OemGlobals, value_f8, 0xF8);
OAL_CHECK(OemGlobals, l2_sync, 0x16C);
OAL_CHECK(OemGlobals, smp_flag, 0x174);
OAL_CHECK(OemGlobals, smp_hooks, 0x178);
OAL_CHECK(OemGlobals, idle_ex, 0x18C);
OAL_CHECK(OemGlobals, intr_handler, 0x198);
OAL_CHECK(OemGlobals, fiq_handler, 0x19C);
OAL_CHECK(OemGlobals, length, 0x1A4);
OAL_CHECK(OemGlobals, value_1bc, 0x1BC);
OAL_CHECK(OemGlobals, value_1c0, 0x1C0);
static_assert(sizeof(OemGlobals) == 0x1C4);
static_assert(sizeof(KernelGlobals) == 0xF0);
#undef OAL_CHECK

// Fixed SYSINTRs of the kernel.
constexpr uint32_t kSysIntrNop = 0, kSysIntrResched = 1, kSysIntrIpi = 4, kSysIntrSpecial10 = 10,
                   kSysIntrRtcAlarm = 13, kSysIntrSpecial15 = 15, kSysIntrUndefined = 0xFFFFFFFFu;
// The processor low-power code that the layer copies to RAM at physical
// 0x80001000 (784 bytes). The chip's code cannot run here: the block is
// data, a magic word first and, at each entry offset, the tag of the
// harness routine that stands in for that entry (the resume entry the ROM
// jumps to, the CPU low-power routine, the status clear before sleeping).
constexpr uint32_t kLowPowerCodeSize = 0x310, kLowPowerCodeMagic = 0x4C50434Fu;  // "OCPL"
// The second core's entry (the ROM's boot address for core 1) and the core
// hold of a board configured for one core stand there as well.
constexpr uint32_t kLowPowerResumeOffset = 0x004, kLowPowerCpuOffset = 0x100, kLowPowerSleepClearOffset = 0x200,
                   kLowPowerSecondaryOffset = 0x280, kLowPowerHoldOffset = 0x2C0;
constexpr uint32_t kLowPowerTagResume = 0x4C500001u, kLowPowerTagCpuLowPower = 0x4C500002u,
                   kLowPowerTagSleepClear = 0x4C500003u, kLowPowerTagSecondary = 0x4C500004u,
                   kLowPowerTagHold = 0x4C500005u;

// Codes the kernel serves itself.
constexpr uint32_t kIoctlKernel138 = 0x1010138, kIoctlKernel144 = 0x1010144;

} // namespace oal

// The layer's one export: receives the kernel's global record, returns the
// OEM-global record.
typedef oal::OemGlobals* (*OEMInitGlobalsFn)(oal::KernelGlobals* kernel);
