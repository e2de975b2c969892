// The PDM audio port driver (prefix PDM): it owns the McPDM block that
// carries audio between the chip's audio back end and the companion chip:
// the down link (playback) and the up link (capture). The wave driver
// selects a port profile from the driver's registry, asks for the port's
// data registers and DMA requests, and switches each direction on and
// off; the block's clocks run only while a direction is active.
#include <cstring>

#include "ddk/regparams.h"
#include "driver_kit.h"
#include "wince/mmio.h"
#include "wince/pm.h"

// PDM_Init reads the registry, builds the list of port profiles, hooks the interrupt and resets
// the block, leaving its clocks off. Each open gets a small tagged instance, while the I/O
// controls work on the single device held in g_device. A client has to select a profile before it
// activates a direction, because channels and FIFO thresholds come from the profile. One lock
// covers profile changes, direction switches and the clock count, and the interrupt thread only
// acknowledges and logs.
#define PDM_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"MCPDM", {u"Errors", u"Warnings", u"Info", u"Function"}, 0x3};

namespace {

constexpr DWORD kDeviceTag = 0x70646D44;   // 'pdmD'
// Differs from the device tag, so a device context passed where an open context belongs is
// refused, and the other way round.
constexpr DWORD kOpenTag = 0x70646D49;     // 'pdmI'
constexpr DWORD kIoctlUpdateProfile = 0x5100004, kIoctlActivateTx = 0x5100008, kIoctlActivateRx = 0x510000C;
constexpr DWORD kIoctlContextRestore = 0x80038140;
constexpr DWORD kNameChars = 260;
// Registers.
constexpr DWORD kSysConfig = 0x10, kRawStatus = 0x24, kStatus = 0x28, kIrqEnableSet = 0x2C, kIrqEnableClr = 0x30,
                kIrqWake = 0x34, kDmaEnableSet = 0x38, kDmaEnableClr = 0x3C, kDmaWake = 0x40, kControl = 0x44,
                kDnData = 0x48, kUpData = 0x4C, kDnFifo = 0x50, kUpFifo = 0x54, kDnOffset = 0x58;
// A soft reset that has not completed after this much board time failed.
constexpr DWORD kResetLimitMs = 10, kResetPollUs = 100;
// These are bits of Device::active, which is 3 while both directions run and 0 when the block can
// be shut down.
constexpr DWORD kPathDown = 1, kPathUp = 2;

struct Profile {
    WCHAR path[MAX_PATH];
    // Points into this structure's own path, so a profile must stay where it was allocated; a copy
    // by value would still point into the original.
    const WCHAR* name;
    DWORD txChannels, rxChannels;
    DWORD txEnableMask, rxEnableMask, txFifo, rxFifo;
    Profile* next;
};

struct Params {
    // Two values are read for each, but only the first pair is mapped and used for the port
    // addresses.
    DWORD memBase[2], memLen[2];
    DWORD dnOfstRx1, dnOfstRx2, irq, priority256;
};
const DEVICE_REGISTRY_PARAM kParams[] = {
    {u"MemBase", PARAM_MULTIDWORD, TRUE, offsetof(Params, memBase), sizeof(DWORD) * 2, nullptr},
    {u"MemLen", PARAM_MULTIDWORD, TRUE, offsetof(Params, memLen), sizeof(DWORD) * 2, nullptr},
    {u"DN_OFST_RX1", PARAM_DWORD, FALSE, offsetof(Params, dnOfstRx1), sizeof(DWORD), reinterpret_cast<void*>(0)},
    {u"DN_OFST_RX2", PARAM_DWORD, FALSE, offsetof(Params, dnOfstRx2), sizeof(DWORD), reinterpret_cast<void*>(0)},
    {u"irq", PARAM_DWORD, FALSE, offsetof(Params, irq), sizeof(DWORD), reinterpret_cast<void*>(144)},
    {u"priority256", PARAM_DWORD, FALSE, offsetof(Params, priority256), sizeof(DWORD), reinterpret_cast<void*>(120)},
};

// Allocated zero-filled, so destroy can release a device whose set-up stopped at any step.
struct Device {
    DWORD tag;
    Params p;
    CRITICAL_SECTION lock;
    bool lockMade;
    HANDLE bus;
    driver_kit::Regs regs;
    // The selected entry of the profiles list, null until the first selection. The list owns the
    // memory, so this pointer is not freed on its own.
    Profile* profile;
    Profile* profiles;
    DWORD active;
    // One reference for each active direction, and one held briefly by PDM_Init around the reset.
    LONG clockRefs;
    DWORD sysintr;
    HANDLE event, thread;
    volatile DWORD exit;
};

struct Instance {
    DWORD tag;
};

struct ProfileRequest {
    WCHAR name[kNameChars];
    DWORD bTx, bRx;
};
// 260 characters of 2 bytes and two DWORDs make 520 + 8 = 528. PDM_IOControl accepts exactly this
// size, so a changed field breaks existing callers.
static_assert(sizeof(ProfileRequest) == 528, "the profile request is 528 bytes");

struct PortDescription {
    DWORD txAddress, txDmaRequest, txElement, txFrame, txRate;
    DWORD rxAddress, rxDmaRequest, rxElement, rxFrame, rxRate;
};
// Ten DWORDs, copied to the caller as they lie in memory, so their order is part of the interface.
static_assert(sizeof(PortDescription) == 40, "the port description is 40 bytes");

// Set as the last step of a successful PDM_Init. I/O controls find the device here because an open
// instance holds no pointer to it.
Device* g_device = nullptr;


// Each round clears the lowest set bit, so the rounds count the bits: 0x06 becomes 0x04, then 0,
// which gives 2.
DWORD bits(DWORD v) {
    DWORD n = 0;
    for (; v; v &= v - 1) n++;
    return n;
}

// Only the steps from 0 to 1 and from 1 to 0 touch the hardware. With playback on, capture on,
// playback off, the count goes 1, 2, 1 and the block stays powered. The critical section can be
// entered again by its owner, so enable_data_path may call this with the lock held.
void enable_clocks(Device* d, bool on) {
    EnterCriticalSection(&d->lock);
    if (on) {
        if (d->clockRefs++ == 0) {
            // The parent bus has to power the block before its registers are written; switching
            // off goes the other way round, register first and power last.
            if (d->bus) SetDevicePowerState(d->bus, D0, nullptr);
            d->regs.wr(kSysConfig, 0x0E);
        }
    } else if (d->clockRefs > 0 && --d->clockRefs == 0) {
        d->regs.wr(kSysConfig, 0x02);
        if (d->bus) SetDevicePowerState(d->bus, D4, nullptr);
    }
    LeaveCriticalSection(&d->lock);
}

// Soft reset of the block, bounded in board time.
bool soft_reset(Device* d) {
    // The clocks must be on here. Bit 0 is set to start the reset and polled until it reads 0.
    d->regs.wr(kSysConfig, 1);
    for (DWORD waited = 0; d->regs.rd(kSysConfig) & 1; waited += kResetPollUs) {
        // The limit is 10 ms x 1000 = 10000 us in steps of 100 us, so a block that never finishes
        // is given 100 stalls before the failure.
        if (waited >= kResetLimitMs * 1000) {
            RETAILMSG(1, (u"PDM: ERROR: soft reset did not complete in %u ms\r\n", unsigned(kResetLimitMs)));
            return false;
        }
        StallExecution(kResetPollUs);
    }
    return true;
}

// A value of another type or size counts as missing, which makes load_profiles drop that profile.
bool query_dword(HKEY key, const WCHAR* name, DWORD* v) {
    DWORD type = 0, n = sizeof(DWORD);
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(v), &n) == ERROR_SUCCESS &&
           type == REG_DWORD && n == sizeof(DWORD);
}

// The frame size (threshold + 1) x channels, when it fits 32 bits.
bool frame_fits(DWORD fifo, DWORD channels) { return (uint64_t(fifo) + 1) * channels <= 0xFFFFFFFFull; }

// Turns each subkey of key_path into a profile. A subkey that cannot be read, or that lacks one of
// its four values, is skipped without failing the load. The load fails when the key cannot be
// opened, has no subkeys or memory runs out; profiles linked by then stay in the list for destroy
// to free.
bool load_profiles(Device* d, const WCHAR* key_path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD subkeys = 0;
    bool ok = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr) == ERROR_SUCCESS &&
              subkeys > 0;
    // Pointing at the link to fill next keeps the registry order and needs no special case for the
    // first profile.
    Profile** tail = &d->profiles;
    for (DWORD i = 0; ok && i < subkeys; i++) {
        WCHAR sub[MAX_PATH];
        DWORD n = MAX_PATH;
        if (RegEnumKeyExW(key, i, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
        auto* p = static_cast<Profile*>(LocalAlloc(LPTR, sizeof(Profile)));
        if (!p) {
            ok = false;
            break;
        }
        HKEY pk = nullptr;
        // A path too long for MAX_PATH makes a string call return nonzero, so the profile is
        // dropped and no shortened key is opened. The key is opened last in the chain, so when
        // keep is true it is open and has to be closed.
        bool keep = StringCchCopyW(p->path, MAX_PATH, key_path) == 0 && StringCchCatW(p->path, MAX_PATH, u"\\") == 0 &&
                    StringCchCatW(p->path, MAX_PATH, sub) == 0 &&
                    RegOpenKeyExW(HKEY_LOCAL_MACHINE, p->path, 0, KEY_READ, &pk) == ERROR_SUCCESS;
        if (keep) {
            keep = query_dword(pk, u"TxEnableMask", &p->txEnableMask) && query_dword(pk, u"RxEnableMask", &p->rxEnableMask) &&
                   query_dword(pk, u"TxFifo", &p->txFifo) && query_dword(pk, u"RxFifo", &p->rxFifo);
            RegCloseKey(pk);
        }
        p->txChannels = bits(p->txEnableMask);
        p->rxChannels = bits(p->rxEnableMask);
        // A frame size that does not fit the description's 32 bits would
        // describe a port that does not exist.
        keep = keep && frame_fits(p->txFifo, p->txChannels) && frame_fits(p->rxFifo, p->rxChannels);
        // For example, a threshold of 0x7FFFFFFF with 2 channels gives 0x100000000, one more than
        // 32 bits hold, and the profile is dropped.
        if (!keep) {
            LocalFree(p);
            continue;
        }
        const WCHAR* slash = wcsrchr(p->path, u'\\');
        p->name = slash ? slash + 1 : p->path;
        *tail = p;
        tail = &p->next;
    }
    RegCloseKey(key);
    return ok;
}

// Needs a selected profile and the lock held. The addresses are built from the registry's base,
// not from the mapped registers. A TxFifo of 1 with two channels enabled gives a frame of (1 + 1)
// x 2 = 4.
void describe(Device* d, PortDescription* out) {
    Profile* p = d->profile;
    DWORD base = d->p.memBase[0];
    *out = {base + kDnData, 66, 2, (p->txFifo + 1) * p->txChannels, 96000,
            base + kUpData, 65, 2, (p->rxFifo + 1) * p->rxChannels, 96000};
}

// Selecting the current profile again succeeds even while audio runs, and so serves to fetch the
// description. Another profile is taken only with both directions off, because switching a
// direction off looks up its channel bits in the profile once more.
BOOL check_and_update_profile(Device* d, const ProfileRequest& req, PBYTE out, DWORD out_n) {
    size_t len = 0;
    if (StringCchLengthW(req.name, kNameChars, &len) != 0) return FALSE;   // not shorter than 260
    BOOL ok = FALSE;
    EnterCriticalSection(&d->lock);
    if (d->profile && wcscmp(d->profile->name, req.name) == 0) {
        ok = TRUE;
    } else {
        Profile* p = d->profiles;
        while (p && wcscmp(p->name, req.name) != 0) p = p->next;
        if (!p) {
            RETAILMSG(1, (u"PDM: WARN: profile(%s) not found\r\n", req.name));
        } else if (d->active) {
            RETAILMSG(1, (u"PDM: WARN: system unable to change to profile(%s)\r\n", req.name));
        } else {
            d->profile = p;
            ok = TRUE;
        }
    }
    // The description is optional. It is copied after the selection, so a buffer that is too short
    // answers FALSE with the new profile already in force.
    if (ok && out) {
        PortDescription desc;
        describe(d, &desc);
        if (out_n < sizeof desc || !CeSafeCopyMemory(out, &desc, sizeof desc)) ok = FALSE;
    }
    LeaveCriticalSection(&d->lock);
    return ok;
}

struct PathBits {
    DWORD reset, irq, channels, fifoReg, fifo;
};

PathBits path_bits(Device* d, DWORD path) {
    Profile* p = d->profile;
    // Mask bits 0 to 4 move to control bits 3 to 7, and bit 5 moves to bit 9, leaving bit 8 out:
    // 0x3F becomes (0x1F | 0x40) << 3 = 0x2F8.
    if (path == kPathDown)
        return {0x1000, 0x00F, ((p->txEnableMask & 0x1F) | ((p->txEnableMask & 0x20) << 1)) << 3, kDnFifo, p->txFifo};
    // Mask bits 0 to 2 keep their place and bit 3 moves to bit 10, so 0x0F becomes 0x407.
    return {0x800, 0xF00, (p->rxEnableMask & 0x7) | ((p->rxEnableMask & 0x8) << 7), kUpFifo, p->rxFifo};
}

// Switches one direction under the lock. The clocks have to be on before the first register access
// and may go only after the last one, so the two branches take and drop their reference at
// opposite ends.
BOOL enable_data_path(Device* d, DWORD path, bool on) {
    BOOL ok = TRUE;
    EnterCriticalSection(&d->lock);
    // A direction already in the wanted state is left alone. Without this a repeated request would
    // take a second clock reference, and the block would stay powered after the direction was
    // switched off.
    if (((d->active & path) != 0) == on) {
        LeaveCriticalSection(&d->lock);
        return TRUE;
    }
    if (!d->profile) {
        // The channels and thresholds come from the profile.
        RETAILMSG(1, (u"PDM: WARN: no profile selected\r\n"));
        LeaveCriticalSection(&d->lock);
        return FALSE;
    }
    PathBits b = path_bits(d, path);
    if (on) {
        enable_clocks(d, true);
        d->regs.set(kControl, 0x4000);
        // The offset takes bits 1 to 5, and the cast-off higher bits cannot reach other fields: a
        // DN_OFST_RX1 of 3 gives 0x101 | 0x06 = 0x107.
        d->regs.wr(kDnOffset, 0x101 | ((d->p.dnOfstRx1 & 0x1F) << 1));
        d->regs.wr(kIrqWake, 0);
        d->regs.wr(kDmaWake, 0);
        d->regs.wr(kIrqEnableClr, 0xF0F);
        d->regs.wr(kDmaEnableClr, 3);
        d->regs.wr(b.fifoReg, b.fifo);
        // Status bits left from earlier are written back before the interrupts are enabled, in the
        // way the interrupt thread acknowledges them.
        d->regs.wr(kStatus, b.irq);
        d->regs.wr(kIrqEnableSet, b.irq);
        d->regs.wr(kDmaEnableSet, d->regs.rd(kDmaEnableSet) | 3);
        d->regs.wr(kDmaWake, d->regs.rd(kDmaWake) | 3);
        // The direction's reset bit is held while its channels are enabled and then released. The
        // other direction's reset bit is not touched, so an idle link keeps the one it got from
        // the 0x1800 written at set-up or shutdown.
        d->regs.set(kControl, b.reset);
        d->regs.set(kControl, b.channels);
        d->regs.clear(kControl, b.reset);
        d->active |= path;
    } else {
        d->regs.set(kControl, b.reset);
        d->regs.clear(kControl, b.channels);
        d->regs.clear(kControl, b.reset);
        d->regs.wr(kIrqEnableClr, b.irq);
        d->regs.wr(kStatus, b.irq);
        d->active &= ~path;
        // Only when the last direction stops is the whole block reset, since that would also stop
        // the other one. 0x1800 is 0x1000 | 0x800, the reset bits of both directions. If the reset
        // times out, the shutdown still runs to its end and the caller gets FALSE.
        if (!d->active) {
            ok = soft_reset(d) ? TRUE : FALSE;
            d->regs.wr(kControl, 0x1800);
            d->regs.wr(kSysConfig, 0x0A);
        }
        d->regs.clear(kControl, 0x4000);
        enable_clocks(d, false);
    }
    LeaveCriticalSection(&d->lock);
    return ok;
}

DWORD interrupt_thread(LPVOID arg) {
    auto* d = static_cast<Device*>(arg);
    CeSetThreadPriority(GetCurrentThread(), int(d->p.priority256));
    while (!d->exit) {
        WaitForSingleObject(d->event, INFINITE);
        // Checked again after the wait, because destroy wakes the thread through the same event
        // and no registers should be read then.
        if (d->exit) break;
        DWORD st = d->regs.rd(kRawStatus);
        // The status is written back before InterruptDone, which lets the interrupt fire again; in
        // the other order the same status could raise it once more at once.
        d->regs.wr(kStatus, st);
        RETAILMSG(DEBUGZONE(2), (u"PDM: Interrupt status=0x%08X\r\n", unsigned(st)));
        InterruptDone(d->sysintr);
    }
    return 0;
}

Device* device_of(DWORD ctx) {
    auto* d = reinterpret_cast<Device*>(uintptr_t(ctx));
    return d && d->tag == kDeviceTag ? d : nullptr;
}

bool instance_ok(DWORD ctx) {
    auto* i = reinterpret_cast<Instance*>(uintptr_t(ctx));
    return i && i->tag == kOpenTag;
}

// Takes a device at any stage of its set-up. The thread goes first, because it uses the event and
// the registers released below it.
void destroy(Device* d) {
    if (d->event && d->sysintr) driver_kit::stop_thread(&d->exit, d->event, &d->thread);
    driver_kit::release_interrupt(&d->sysintr);
    if (d->event) CloseHandle(d->event);
    while (Profile* p = d->profiles) {
        d->profiles = p->next;
        LocalFree(p);
    }
    d->regs.unmap();
    if (d->bus) CloseBusAccessHandle(d->bus);
    if (d->lockMade) DeleteCriticalSection(&d->lock);
    // A second device whose set-up fails must not clear the pointer to the one in service.
    if (g_device == d) g_device = nullptr;
    d->tag = 0;
    LocalFree(d);
}

} // namespace

PDM_EXPORT DWORD PDM_Init(LPCWSTR active, LPCVOID) {
    auto* d = static_cast<Device*>(LocalAlloc(LPTR, sizeof(Device)));
    if (!d) return 0;
    d->tag = kDeviceTag;
    InitializeCriticalSection(&d->lock);
    d->lockMade = true;
    d->sysintr = 0;
    // Every exit through this helper logs the line, releases what was built so far and returns 0,
    // which tells the caller that the load failed.
    auto fail = [&](const char16_t* line) {
        RETAILMSG(1, (line));
        destroy(d);
        return DWORD(0);
    };
    if (GetDeviceRegistryParams(active, &d->p, sizeof kParams / sizeof kParams[0], kParams) != ERROR_SUCCESS)
        return fail(u"PDM: ERROR: PDM_Init: Failed to read McPDM driver registry parameters\r\n");
    d->bus = CreateBusAccessHandle(active);
    if (!d->bus) return fail(u"PDM: ERROR: PDM_Init: Failed open parent bus driver\r\n");
    if (!d->regs.map(d->p.memBase[0], d->p.memLen[0])) return fail(u"PDM: ERROR: PDM_Init: Failed map McPDM controller registers\r\n");
    HKEY ak = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, active, 0, KEY_READ, &ak) != ERROR_SUCCESS) {
        RETAILMSG(1, (u"PDM: ERROR: %S: Failed to open registry\r\n", "PDM_Init"));
        destroy(d);
        return 0;
    }
    WCHAR key[MAX_PATH + 16] = {};
    // 520 bytes are 260 characters, while the zeroed buffer holds 276, so a value stored without
    // its terminator is still followed by zeros.
    DWORD type = 0, n = 520;
    LONG e = RegQueryValueExW(ak, u"Key", nullptr, &type, reinterpret_cast<BYTE*>(key), &n);
    RegCloseKey(ak);
    if (e != ERROR_SUCCESS || type != REG_SZ) {
        RETAILMSG(1, (u"PDM: ERROR: %S: Failed to get device registry path\r\n", "PDM_Init"));
        destroy(d);
        return 0;
    }
    // The suffix has 8 characters and the limit of 260 includes the terminator, so Key may be up
    // to 251 characters long.
    if (StringCchCatW(key, MAX_PATH, u"\\PROFILE") != 0 || !load_profiles(d, key))
        return fail(u"PDM: ERROR: PDM_Init: Failed to initialize profiles\r\n");
    d->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!d->event) return fail(u"PDM: ERROR: Failed create event object for interrupt\r\n");
    DWORD sysintr = 0, irq = d->p.irq;
    if (!KernelIoControl(driver_kit::kIoctlRequestSysIntr, &irq, sizeof irq, &sysintr, sizeof sysintr, nullptr)) {
        RETAILMSG(1, (u"PDM: ERROR: Failed map mcpdm interrupt(irq=%d)\r\n", int(d->p.irq)));
        destroy(d);
        return 0;
    }
    // Stored only after the request succeeded, so destroy finds 0 when there is no interrupt to
    // release.
    d->sysintr = sysintr;
    if (!InterruptInitialize(d->sysintr, d->event, nullptr, 0)) return fail(u"PDM: ERROR: InterruptInitialize failed\r\n");
    d->thread = CreateThread(nullptr, 0, interrupt_thread, d, 0, nullptr);
    if (!d->thread) return fail(u"PDM: ERROR: Failed create interrupt thread\r\n");
    // The block has to be clocked for the reset. The result is kept and the reference dropped
    // before the check, so a failed reset does not leave the bus powered.
    enable_clocks(d, true);
    bool reset = soft_reset(d);
    d->regs.wr(kControl, 0x1800);
    enable_clocks(d, false);
    if (!reset) return fail(u"PDM: ERROR: PDM_Init: Failed to reset McPDM\r\n");
    g_device = d;
    return DWORD(uintptr_t(d));
}

PDM_EXPORT BOOL PDM_Deinit(DWORD ctx) {
    Device* d = device_of(ctx);
    if (!d) {
        RETAILMSG(1, (u"PDM: ERROR: PDM_Deinit: Incorrect context paramer\r\n"));
        return FALSE;
    }
    destroy(d);
    return TRUE;
}

PDM_EXPORT DWORD PDM_Open(DWORD ctx, DWORD, DWORD) {
    if (!device_of(ctx)) {
        RETAILMSG(1, (u"PDM: ERROR: PDM_Open: Incorrect context parameter\r\n"));
        return 0;
    }
    // Every open gets an instance of its own, so closing one handle does not disturb the others.
    auto* i = static_cast<Instance*>(LocalAlloc(LPTR, sizeof(Instance)));
    if (!i) {
        RETAILMSG(1, (u"PDM: ERROR: PDM_Open: Failed allocate BSP instance structure\r\n"));
        return 0;
    }
    i->tag = kOpenTag;
    return DWORD(uintptr_t(i));
}

PDM_EXPORT BOOL PDM_Close(DWORD ctx) {
    if (!instance_ok(ctx)) {
        RETAILMSG(1, (u"PDM: ERROR: PDM_Close: Incorrect context paramer\r\n"));
        return FALSE;
    }
    auto* i = reinterpret_cast<Instance*>(uintptr_t(ctx));
    i->tag = 0;
    LocalFree(i);
    return TRUE;
}

// The power callbacks only log; the block is powered through the clock count instead.
PDM_EXPORT void PDM_PowerUp(DWORD) { RETAILMSG(DEBUGZONE(3), (u"PDM: PDM_PowerUp\r\n")); }
PDM_EXPORT void PDM_PowerDown(DWORD) { RETAILMSG(DEBUGZONE(3), (u"PDM: PDM_PowerDown\r\n")); }

PDM_EXPORT BOOL PDM_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD) {
    Device* d = g_device;
    if (!instance_ok(ctx) || !d) {
        RETAILMSG(1, (u"PDM: ERROR: PDM_IOControl: Incorrect context paramer\r\n"));
        return FALSE;
    }
    switch (code) {
    case kIoctlUpdateProfile: {
        ProfileRequest req;
        if (!in || in_n != sizeof req || !CeSafeCopyMemory(&req, in, sizeof req)) {
            RETAILMSG(1, (u"WARN!PDM:Invalid parameter for IOCTL_DATAPORT_MSG_UPDATEPROFILE\r\n"));
            return FALSE;
        }
        RETAILMSG(DEBUGZONE(2), (u"PDM: profile bTx=%u bRx=%u\r\n", unsigned(req.bTx), unsigned(req.bRx)));
        return check_and_update_profile(d, req, out, out_n);
    }
    case kIoctlActivateTx:
    case kIoctlActivateRx: {
        // Four bytes are required but only the first decides: 1, 0, 0, 0 switches the direction
        // on, while 0, 1, 0, 0 switches it off.
        BYTE flag[4];
        if (!in || in_n != sizeof flag || !CeSafeCopyMemory(flag, in, sizeof flag)) {
            if (code == kIoctlActivateTx)
                RETAILMSG(1, (u"WARN!PDM:Invalid parameter for IOCTL_DATAPORT_MSG_ACTIVIATE_TX\r\n"));
            else
                RETAILMSG(1, (u"WARN!PDM:Invalid parameter for IOCTL_DATAPORT_MSG_ACTIVIATE_RX\r\n"));
            return FALSE;
        }
        return enable_data_path(d, code == kIoctlActivateTx ? kPathDown : kPathUp, flag[0] != 0);
    }
    case kIoctlContextRestore:
        if (d->profile) {
            RETAILMSG(1, (u"MCPDM: IOCTL_CONTEXT_RESTORE\r\n"));
            // The request names the selected profile, so it takes the branch for an unchanged
            // name, and with a null output no description is copied.
            ProfileRequest req{};
            StringCchCopyW(req.name, kNameChars, d->profile->name);
            check_and_update_profile(d, req, nullptr, 0);
        }
        return TRUE;
    default: return FALSE;
    }
}
