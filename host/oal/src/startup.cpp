// Start-up and board initialisation: the entry of the kernel image, the
// memory map handed to the kernel, OEMInit and the OEM-global record.
#include "oal_internal.h"

// Takes the processor from the image's first instructions to a running kernel with its board
// services connected. OEMInitGlobals exchanges records: it keeps the kernel's in g_kernel and
// returns g_oemGlobals, whose function pointers are how the kernel reaches this layer. StartUp,
// entered through that record, cleans the caches and passes the memory map to the kernel's start
// routine. OEMInit later brings up locks, caches, power, interrupts and the timer in a fixed
// order, fills in the remaining hooks and finishes with the second core. A failure in interrupts
// or the timer ends OEMInit early.
#define OAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace oal {

// Null until OEMInitGlobals stores the kernel's record; the code here uses it without a check.
KernelGlobals* g_kernel = nullptr;
BoardConstants g_oalBoard = {2, 1, 0x4B000, 1000};

// Each mask bit turns on the name at the same position: 0xB is Error, Warning and Info, until
// OEMInit narrows it to errors and warnings.
ZoneRecord g_oalZones = {
    u"OAL",
    {u"Error", u"Warning", u"Function", u"Info", u"Stub/Keyv/Args", u"Cache", u"RTC", u"Power", u"PCI", u"Memory",
     u"IO", u"Timer", u"IoCtl", u"Flash", u"Interrupts", u"Verbose"},
    0xB};

// Prints whatever the zone mask says, but only works once g_kernel is set.
void OALLog(const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    g_kernel->dbg_vprint(fmt, ap);
    va_end(ap);
}

// Device table: virtual, physical >> 8, size, attributes; four zeros end it.
extern const uint32_t g_oalDeviceTable[] = {
    0xA1000000, 0x4A000000 >> 8, 4u << 20, 0xC00, 0xA1400000, 0x48000000 >> 8, 4u << 20, 0xC00,
    0xA1800000, 0x40000000 >> 8, 2u << 20, 0xC00, 0xA1A00000, 0x49000000 >> 8, 1u << 20, 0xC00,
    0xA1B00000, 0x4C000000 >> 8, 1u << 20, 0xC00, 0xA1C00000, 0x4D000000 >> 8, 1u << 20, 0xC00,
    0xA1D00000, 0x4E000000 >> 8, 1u << 20, 0xC00, 0xA1E00000, 0x50000000 >> 8, 1u << 20, 0xC00,
    0xA1F00000, 0x58000000 >> 8, 1u << 20, 0xC00, 0xA2000000, 0x40300000 >> 8, 1u << 20, 0xC00,
    0xA2100000, 0x52000000 >> 8, 1u << 20, 0xC00, 0xA2200000, 0x55000000 >> 8, 1u << 20, 0xC00,
    0xA2300000, 0x56000000 >> 8, 1u << 20, 0xC00, 0xA2400000, 0x54100000 >> 8, 1u << 20, 0xC00,
    0xA2500000, 0x44000000 >> 8, 1u << 20, 0xC00, 0xA2600000, 0x44800000 >> 8, 1u << 20, 0xC00,
    0xA2700000, 0x45000000 >> 8, 1u << 20, 0xC00, 0xA2800000, 0x5C000000 >> 8, 1u << 20, 0xC00,
    0, 0, 0, 0};

// The memory map: magic, device table, 0; cached RAM entries; three zeros.
uint32_t g_oalMemoryMap[] = {0x87654321, 0, 0,
                             0x80000000, 0x80000000, 1, 0x80100000, 0x80100000, 511,
                             0, 0, 0};

// Platform strings of the device- and processor-information codes.
extern const char16_t g_oalPlatformName[] = u"Tarvex 7710";
extern const char16_t g_oalBoardMaker[] = u"Velkor Devices";
extern const char16_t g_oalChipMaker[] = u"Xavo Semiconductor";
extern const char16_t g_oalProcessorName[] = u"XAVO7710";
extern const char16_t g_oalProcessorCore[] = u"VK Cortex-A9 1.0GHz";
extern const uint32_t g_oalProcessorNumbers[2] = {1, 1000};
// These two are starting values; OEMInit points both at the platform strings above.
const char16_t* g_oalDeviceBoardName = u"MVK7710";
const char16_t* g_oalDeviceManufacturer = nullptr;

static uint32_t pass_through(uint32_t v) { return v; }
static uint32_t fiq_nothing(uint32_t) { return 0; }
static void platform_vfp_init(OemGlobals*, uint32_t) {}

void StartUp() {
    const CpuOps& c = cpu();
    // 1. TLBs and instruction cache.
    c.maint(kMaintTlbInvAll, 0);
    c.maint(kMaintICacheInvAll, 0);
    // 2. Clean and invalidate every data or unified level up to the level
    // of coherency, by set and way.
    uint32_t clidr = c.read(kCpClidr);
    // The level of coherency is in bits 24 to 26; a value of 1 means only the first level is
    // cleaned here.
    uint32_t loc = (clidr >> 24) & 7;
    for (uint32_t level = 0; level < loc; ++level) {
        // Three bits for each level; 2 and above mean there is a data or unified cache to clean.
        uint32_t type = (clidr >> (3 * level)) & 7;
        if (type < 2) continue;  // no cache or instruction only
        c.write(kCpCsselr, level << 1);
        // Without this barrier the size register could still describe the level selected before.
        c.maint(kMaintIsb, 0);
        uint32_t ccsidr = c.read(kCpCcsidr);
        // The field is log2 of the line's words less two, so 1 gives a shift of 5, a 32-byte line.
        uint32_t line_shift = (ccsidr & 7) + 4;
        uint32_t ways = ((ccsidr >> 3) & 0x3FF) + 1;
        uint32_t sets = ((ccsidr >> 13) & 0x7FFF) + 1;
        // The way number sits in the top bits of the operand. Four ways give clz(3) = 30, so way 3
        // becomes 0xC0000000. The inner test avoids clz(0), which is undefined, and the next line
        // then sets the single-way shift to 0.
        uint32_t way_shift = uint32_t(__builtin_clz(ways - 1 ? ways - 1 : 1));
        if (ways == 1) way_shift = 0;
        for (uint32_t w = 0; w < ways; ++w)
            for (uint32_t s = 0; s < sets; ++s)
                c.maint(kMaintDCacheCleanInvSetWay, (w << way_shift) | (s << line_shift) | (level << 1));
    }
    // Puts the selection back on the first level; the barriers then make sure the cleaning has
    // finished before the kernel starts.
    c.write(kCpCsselr, 0);
    c.maint(kMaintDsb, 0);
    c.maint(kMaintIsb, 0);
    // 3. User access to the performance monitors.
    c.write(kCpPmuserenr, 1);
    // 4. The kernel's start routine.
    g_oalMemoryMap[1] = uint32_t(reinterpret_cast<uintptr_t>(g_oalDeviceTable));
    c.kernel_start(g_oalMemoryMap);
}

void OEMInit() {
    // 1.
    g_oalZones.mask = ZONE_ERROR | ZONE_WARN;
    // 2.
    g_oalDeviceBoardName = g_oalPlatformName;
    g_oalDeviceManufacturer = g_oalBoardMaker;
    // 3.
    g_kernel->word_e0 = 0xAAFF;
    g_kernel->word_e8 = 0x5050001;
    // 4.
    g_oemGlobals.value_ac = g_oalBoard.valueAC;
    // Replaces the 10000 that the record was built with.
    g_oemGlobals.value_e8 = 1000;
    g_oemGlobals.set_memory_attributes = OALSetMemoryAttributes;
    g_oemGlobals.hook_a4 = pass_through;
    g_oemGlobals.hook_a8 = pass_through;
    // 5. Page-protection encodings in the kernel's data page.
    const uint32_t page = 0xFFFFCAA8;
    const uint32_t enc[5] = {0x220, 0x30, 0x10, 0x20, 0x230};
    // Five consecutive words, from 0xFFFFCAA8 to 0xFFFFCAB8.
    for (int i = 0; i < 5; ++i) OUTREG32(page + 4 * i, enc[i]);
    // 6.
    if (g_oalBoard.siliconVariant == 2 || g_oalBoard.siliconVariant == 3) g_kernel->word_e0 = 0xA11;
    // 7-9.
    OALSpinlockInit();
    OALCacheGlobalsInit();
    OALPowerInit();
    // 10.
    if (!OALInterruptInit()) {
        OALMSG(ZONE_ERROR, (u"ERROR: OEMInit: failed to initialize interrupts\r\n"));
        // Leaves the timer, the thread-exit hook and the second-core set-up undone.
        return;
    }
    // 11.
    if (!OALTimerInit(1, 0, 0)) {
        OALMSG(ZONE_ERROR, (u"ERROR: OEMInit: Failed to initialize system clock\r\n"));
        // Interrupts stay initialised, but steps 12 to 18 are skipped.
        return;
    }
    // 12.
    OALPerfCounterInit();
    // 13.
    g_kernel->kernel_io_control(kIoctlKernel138, nullptr, 0, nullptr, 0, nullptr);
    // 14.
    g_kernel->kernel_service();
    // 15.
    g_oemGlobals.thread_exit = OALSpinlock_NotifyThreadExit;
    // 16.
    platform_vfp_init(&g_oemGlobals, 0);
    // 17.
    g_oemGlobals.value_1c0 = 106;
    g_oemGlobals.value_1bc = 1103;
    // 18.
    OALEnableSMP(g_oalBoard.numCores == 2 ? TRUE : FALSE);
}

static uint32_t get_tick_count() { return OALGetTickCount(); }
static BOOL rtc_get(void* st) { return OEMGetRealTime(st); }
static BOOL rtc_set(const void* st) { return OEMSetRealTime(st); }
static BOOL rtc_alarm(const void* st) { return OEMSetAlarmTime(st); }
static BOOL io_control(uint32_t c, void* i, uint32_t is, void* o, uint32_t os, uint32_t* r) {
    return OEMIoControl(c, i, is, o, os, r);
}

OemGlobals g_oemGlobals = [] {
    // Starts value-initialised, so hooks not named below, such as thread_exit, l2_sync and
    // smp_hooks, stay empty until OEMInit or OALEnableSMP fills them.
    OemGlobals g{};
    g.version = 0x70000;
    g.startup = StartUp;
    g.board_constants = &g_oalBoard;
    g.debug_init = OALDebugSerialInit;
    g.oem_init = OEMInit;
    g.debug_write_byte = OALDebugSerialWriteByte;
    g.debug_write_string = OALDebugSerialWriteString;
    g.debug_read_byte = OALDebugSerialReadByte;
    // The one-core version; OALStartAllCpus replaces it once it finds two cores.
    g.cache_range_flush = OEMCacheRangeFlush;
    g.rtc_get = rtc_get;
    g.rtc_set = rtc_set;
    g.rtc_alarm = rtc_alarm;
    g.get_tick_count = get_tick_count;
    g.idle = OALIdle;
    g.value_50 = 100;
    g.power_off = OEMPowerOFF;
    g.intr_enable = OEMInterruptEnable;
    g.intr_disable = OEMInterruptDisable;
    g.intr_done = OEMInterruptDone;
    g.intr_mask = OEMInterruptMask;
    g.value_a0 = 100;
    g.io_control = io_control;
    g.dbg_zones = &g_oalZones;
    g.value_e8 = 10000;
    g.value_f8 = 0x100;
    g.value_fc = 0x300;
    g.intr_handler = OEMInterruptHandler;
    g.fiq_handler = fiq_nothing;
    return g;
}();

} // namespace oal

// The hand-off: the kernel's global record in, the OEM-global record out.
// The kernel's link-up asks the record's length (0x1A4) and then runs the
// entry code from the record.
OAL_EXPORT oal::OemGlobals* OEMInitGlobals(oal::KernelGlobals* kernel) {
    // Stored before the record is returned, since the functions in that record rely on g_kernel
    // when the kernel calls them.
    oal::g_kernel = kernel;
    oal::g_oemGlobals.length = sizeof(oal::OemGlobals);
    return &oal::g_oemGlobals;
}

