// The HDMI driver (prefix HDM): it brings the chip's HDMI block up for one
// fixed output mode (1280 x 720 at 74.25 MHz), switches the transmitter on
// and off, watches the sink's hot-plug signal once the window system is
// up, tells the display driver (escape 101022) and the wave driver
// ("WAV1:") of each connect and removal, and describes the HDMI audio data
// port to the wave driver.
#include <cstring>

#include "ddk/regparams.h"
#include "driver_kit.h"
#include "wince/mmio.h"
#include "wince/pm.h"

// Brings up the HDMI block for one fixed mode and keeps the display and wave drivers informed of
// the sink. HDM_Init powers the block, runs bring_up with the transmitter left off, and starts
// interrupt_thread last. That thread turns hot-plug interrupts into update_connect_event calls,
// while transmitter_on and transmitter_off run only on an I/O control. Internal requests and
// hot-plug keep separate on/off states, and hotPlugSource selects which one the transmitter
// functions update. HDM_Open gives out an Instance that points to the shared Device, and
// HDM_Deinit refuses to run while one is open.
#define HDM_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"HDMI", {u"Errors", u"Warnings", u"Info", u"Function"}, 0x3};

namespace {

constexpr DWORD kDeviceTag = 0x68646D44;   // 'hdmD'
constexpr DWORD kOpenTag = 0x68646D49;     // 'hdmI'
constexpr DWORD kIoctlGetState = 0x221C00, kIoctlGetInfo = 0x221C04, kIoctlEnable = 0x221C08,
                kIoctlDisable = 0x221C0C, kIoctlSetConnect = 0x221C10, kIoctlReset = 0x221C14;
constexpr DWORD kIoctlUpdateProfile = 0x5100004, kIoctlActivateTx = 0x5100008, kIoctlActivateRx = 0x510000C;
constexpr DWORD kIoctlWavHdmiConnect = 0x368005C;
constexpr int kEscapeHdmiConnect = 101022;
// Zero is neither state: txHotPlug holds it from HDM_Init until the thread sets kOff, and
// kIoctlGetState reports it as off.
constexpr DWORD kOff = 1, kOn = 2;
// Wrapper registers.
constexpr DWORD kSysConfig = 0x10, kIrqStatus = 0x28, kIrqEnableSet = 0x2C, kIrqEnableClr = 0x30,
                kPowerControl = 0x40, kVideoConfig = 0x50, kVideoSize = 0x60, kHTiming = 0x68, kVTiming = 0x6C,
                kVideoTimingCtrl = 0x70, kAudioData = 0x8C;
constexpr DWORD kPllControl = 0x200, kPllStatus = 0x204, kPllGo = 0x208, kPllConfig1 = 0x20C, kPllConfig2 = 0x210,
                kPllConfig4 = 0x220, kPhy = 0x300;
// Bit 25 reports a connect and bit 26 a removal, as interrupt_thread reads them.
constexpr DWORD kHotPlugBits = (1u << 25) | (1u << 26);
// Together with the stall this bounds a wait: about 10 ms at 10 microseconds a step, about 100 ms
// at 100.
constexpr int kPolls = 1000;

// The fixed output mode.
constexpr DWORD kWidth = 1280, kHeight = 720;
// With the blanking a line is 1280 + 110 + 40 + 220 = 1650 pixels and a frame 720 + 5 + 5 + 20 =
// 750 lines; at 60 frames a second that is the 74.25 MHz pixel clock. A change here needs matching
// PLL values.
constexpr DWORD kHbp = 220, kHfp = 110, kHsw = 40, kVbp = 20, kVfp = 5, kVsw = 5;
// The fraction 98304 is 0.375 of 2^18, so the multiplier is 309.375. From a 38.4 MHz input,
// 309.375 * 38.4 / 16 gives 742.5 MHz, ten times the pixel clock.
constexpr DWORD kPllM = 309, kPllN = 15, kPllM2 = 1, kPllMf = 98304;

struct Params {
    DWORD memBase, memLen, irq, priority256, frequency, dmaSyncMap, fifo, justification, enableHotPlug;
};
// Only MemBase and MemLen are required; a missing optional value takes the default in the last
// column.
const DEVICE_REGISTRY_PARAM kParams[] = {
    {u"MemBase", PARAM_DWORD, TRUE, offsetof(Params, memBase), sizeof(DWORD), nullptr},
    {u"MemLen", PARAM_DWORD, TRUE, offsetof(Params, memLen), sizeof(DWORD), nullptr},
    {u"irq", PARAM_DWORD, FALSE, offsetof(Params, irq), sizeof(DWORD), reinterpret_cast<void*>(133)},
    {u"priority256", PARAM_DWORD, FALSE, offsetof(Params, priority256), sizeof(DWORD), reinterpret_cast<void*>(200)},
    {u"Frequency", PARAM_DWORD, FALSE, offsetof(Params, frequency), sizeof(DWORD), reinterpret_cast<void*>(48000)},
    {u"DmaSyncMap", PARAM_DWORD, FALSE, offsetof(Params, dmaSyncMap), sizeof(DWORD), reinterpret_cast<void*>(76)},
    {u"fifo", PARAM_DWORD, FALSE, offsetof(Params, fifo), sizeof(DWORD), reinterpret_cast<void*>(16)},
    {u"Justification", PARAM_DWORD, FALSE, offsetof(Params, justification), sizeof(DWORD), reinterpret_cast<void*>(0)},
    {u"EnableHotPlug", PARAM_DWORD, FALSE, offsetof(Params, enableHotPlug), sizeof(DWORD), reinterpret_cast<void*>(1)},
};

// Allocated zero-filled, so destroy can run after a failure at any step of HDM_Init.
struct Device {
    DWORD tag;
    Params p;
    HANDLE bus, audio;
    // The first two hold kOn or kOff for each source of requests; hotPlugSource is 1 after a
    // hot-plug change and 0 after kIoctlSetConnect.
    DWORD txInternal, txHotPlug, hotPlugSource;
    DWORD sysintr;
    HANDLE event, thread;
    volatile DWORD exit;
    CRITICAL_SECTION lock;
    bool lockMade;
    LONG opens;
    DWORD power;
    driver_kit::Regs regs;
};

// One per open. Its tag differs from the device's, so a device context cannot pass for an open
// one.
struct Instance {
    DWORD tag;
    Device* dev;
};


// Polls until (reg & mask) == want, `stall_us` apart, at most kPolls times.
bool poll_until(Device* d, DWORD off, DWORD mask, DWORD want, DWORD stall_us) {
    for (int i = 0; i < kPolls; i++) {
        if ((d->regs.rd(off) & mask) == want) return true;
        StallExecution(stall_us);
    }
    // One more read after the last stall, so a bit that changes during that stall still counts as
    // success.
    return (d->regs.rd(off) & mask) == want;
}

// Starts with the interrupts masked and stale status cleared. The steps depend on each other: the
// PLL must lock before the physical layer gets power, and that must report ready before the video
// registers are set. The first wait that runs out returns false, and the caller tears the device
// down.
bool bring_up(Device* d) {
    d->regs.wr(kIrqEnableClr, 0xFFFFFFFFu);
    d->regs.wr(kIrqStatus, 0xFFFFFFFFu);
    // Core.
    d->regs.wr(0x9F4, 7);
    d->regs.set(0x7B4, 0xA0);
    d->regs.set(0x7C4, 0x1);
    // Bit 0 of 0x414 stays set while the next three registers are written and is cleared
    // afterwards.
    d->regs.set(0x414, 0x1);
    d->regs.wr(0x420, 0x34);
    d->regs.wr(0x528, 0);
    d->regs.wr(0x608, 0x20);
    d->regs.clear(0x414, 0x1);
    // PLL.
    d->regs.set(kSysConfig, 0x1);
    if (!poll_until(d, kSysConfig, 0x1, 0, 10)) return false;
    // The request sits in bits 2 and 3 and the state reached shows in bits 0 and 1, so writing 8
    // asks for state 2 and the poll waits for 2.
    d->regs.wr(kPowerControl, 8);
    if (!poll_until(d, kPowerControl, 0x3, 2, 10)) return false;
    // Whole-number estimate in MHz without the fraction: 309 * 384 / 160 = 741. That is not above
    // 1000, so the selector is 2, and sd becomes 741 / 100 = 7.
    DWORD dco = (kPllM * 384) / ((kPllN + 1) * 10);
    DWORD selector = dco > 1000 ? 4 : 2;
    DWORD sd = dco > 100 ? dco / 100 : 1;
    d->regs.wr(kPllControl, 8);
    StallExecution(1000);
    d->regs.wr(kPllControl, 0);
    // The final shift by one leaves bit 0 clear: in kPllConfig1, N starts at bit 1, M at bit 9 and
    // sd at bit 21.
    d->regs.wr(kPllConfig2, (0x30B000u | selector) << 1);
    d->regs.wr(kPllConfig1, (kPllN | (kPllM << 8) | (sd << 20)) << 1);
    d->regs.wr(kPllConfig4, kPllMf | (kPllM2 << 18));
    d->regs.set(kPllGo, 0x1);
    // The start bit must clear itself first; only then is the lock bit in kPllStatus awaited.
    if (!poll_until(d, kPllGo, 0x1, 0, 100) || !poll_until(d, kPllStatus, 0x2, 0x2, 10)) return false;
    d->regs.set(kPllConfig2, 0x4000);
    // Bits 6 and 7 request a power state and bits 4 and 5 report it. Bring-up stops at state 1;
    // transmitter_on later asks for 2.
    d->regs.field(kPowerControl, 0xC0, 1u << 6);
    if (!poll_until(d, kPowerControl, 0x30, 1u << 4, 10)) return false;
    // Transmitter physical layer.
    d->regs.rd(kPhy);
    d->regs.wr(kPhy + 4, 0xF0000000u);
    d->regs.wr(kPhy, 0x80000000u);
    // Video.
    d->regs.wr(kVideoConfig, 0x1C1);
    d->regs.wr(kVideoTimingCtrl, 0x700);
    // Width goes in the low half and height in the high half: 0x02D00500.
    d->regs.wr(kVideoSize, kWidth | (kHeight << 16));
    // Sync width is in the low bits, front porch from bit 8, back porch from bit 20. The
    // horizontal value is 0x0DC06E28 and the vertical one 0x01400505.
    d->regs.wr(kHTiming, kHsw | (kHfp << 8) | (kHbp << 20));
    d->regs.wr(kVTiming, kVsw | (kVfp << 8) | (kVbp << 20));
    // AVI information frame: header, checksum, 13 data bytes.
    BYTE header[3] = {0x82, 2, 13};
    BYTE data[13] = {0, 8};
    unsigned sum = 0;
    for (BYTE b : header) sum += b;
    for (BYTE b : data) sum += b;
    for (int i = 0; i < 3; i++) d->regs.wr(0xA00 + 4 * i, header[i]);
    // The checksum makes header, checksum and data add up to 0 modulo 256. Here the bytes sum to
    // 130 + 2 + 13 + 8 = 153, so it is 103. The outer mask turns 256 into 0 when the sum is
    // already a multiple of 256.
    d->regs.wr(0xA0C, (256 - (sum & 0xFF)) & 0xFF);
    // Each byte has a 32-bit register of its own, hence the step of 4.
    for (int i = 0; i < 13; i++) d->regs.wr(0xA10 + 4 * i, data[i]);
    d->regs.wr(0x9BC, 0x61);
    d->regs.wr(0x9F8, 3);
    d->regs.wr(0x9FC, 0x0F);
    return true;
}

// Returns a reference, so the transmitter functions record their result for whichever source made
// the last connect change.
DWORD& source_state(Device* d) { return d->hotPlugSource ? d->txHotPlug : d->txInternal; }

// Saves the interrupt enables and masks everything.
DWORD mask_all(Device* d) {
    DWORD saved = d->regs.rd(kIrqEnableSet);
    d->regs.wr(kIrqEnableClr, 0xFFFFFFFFu);
    d->regs.wr(kIrqStatus, 0xFFFFFFFFu);
    return saved;
}
// Status is cleared before the enables return, so events latched during the switch do not raise an
// interrupt. Must be paired with mask_all on every path.
void restore(Device* d, DWORD saved) {
    d->regs.wr(kIrqStatus, 0xFFFFFFFFu);
    d->regs.wr(kIrqEnableSet, saved);
}

// Goes through power state 1 and waits for it before enabling video and asking for state 2. If
// state 1 is not reached, the interrupts are restored and the recorded state stays as it was.
BOOL transmitter_on(Device* d) {
    DWORD saved = mask_all(d);
    d->regs.field(kPowerControl, 0xC0, 1u << 6);
    if (!poll_until(d, kPowerControl, 0x30, 1u << 4, 10)) {
        RETAILMSG(1, (u"Failed tp turn on LDO\r\n"));
        restore(d, saved);
        return FALSE;
    }
    d->regs.set(kVideoConfig, 0x80000000u);
    d->regs.field(kPowerControl, 0xC0, 2u << 6);
    source_state(d) = kOn;
    restore(d, saved);
    return TRUE;
}

// The reverse order: video stops before the power request drops to 0, and the 10 ms pass while the
// interrupts are still masked.
BOOL transmitter_off(Device* d) {
    DWORD saved = mask_all(d);
    d->regs.clear(kVideoConfig, 0x80000000u);
    d->regs.clear(kPowerControl, 0xC0);
    Sleep(10);
    source_state(d) = kOff;
    restore(d, saved);
    return TRUE;
}

// Switches nothing itself. The display driver is told only when the hardware state differs from
// the request, so a repeated connect with the transmitter on sends no escape; the wave driver is
// told on each call if its handle is open.
BOOL update_connect_event(Device* d, DWORD connected) {
    // Any nonzero input becomes 1, since both receivers are handed this word directly.
    connected = connected ? 1 : 0;
    // State 2 in bits 4 and 5 is the one transmitter_on requests last.
    bool on = ((d->regs.rd(kPowerControl) >> 4) & 3) == 2;
    if ((connected && !on) || (!connected && on)) {
        HDC dc = GetDC(nullptr);
        ExtEscape(dc, kEscapeHdmiConnect, sizeof connected, reinterpret_cast<LPCSTR>(&connected), 0, nullptr);
        ReleaseDC(nullptr, dc);
    }
    if (d->audio)
        DeviceIoControl(d->audio, kIoctlWavHdmiConnect, &connected, sizeof connected, nullptr, 0, nullptr, nullptr);
    else
        RETAILMSG(1, (u"HDMI:Invalid Audio driver handle\r\n"));
    return TRUE;
}

// Hot-plug interrupts are enabled only once the window system is ready, because
// update_connect_event needs a display context.
DWORD interrupt_thread(LPVOID arg) {
    auto* d = static_cast<Device*>(arg);
    HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"SYSTEM/GweApiSetReady");
    if (!ready) {
        RETAILMSG(1, (u"GWESApiReady Open Event failed\r\n"));
    } else {
        // The interrupt event also ends this wait: deinitialisation sets it
        // to stop a thread that is still waiting for the window system.
        HANDLE both[2] = {ready, d->event};
        if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_FAILED)
            RETAILMSG(1, (u"GWESAPIREADY Wait Event Failed\r\n"));
        CloseHandle(ready);
        // The event is auto-reset, so the wait above may have used up the stop signal. The exit
        // flag must therefore be tested here and before the next wait, or the thread could sleep
        // forever.
        if (!d->exit) d->regs.wr(kIrqEnableSet, kHotPlugBits);
    }
    d->txHotPlug = kOff;
    if (!d->exit) WaitForSingleObject(d->event, INFINITE);
    while (!d->exit) {
        DWORD st = d->regs.rd(kIrqStatus);
        // Writing back just the bits that were read acknowledges them without losing one that
        // arrives in between.
        d->regs.wr(kIrqStatus, st);
        DWORD v = d->txHotPlug;
        // If both bits are set the connect wins; if neither is, the state stays and nothing is
        // sent.
        if (st & (1u << 25))
            v = kOn;
        else if (st & (1u << 26))
            v = kOff;
        // Only a change is passed on. With EnableHotPlug at 0 the interrupts are still
        // acknowledged but have no other effect.
        if (d->p.enableHotPlug && v != d->txHotPlug) {
            // Set before the notification, so a transmitter switch made in response is recorded in
            // txHotPlug.
            d->hotPlugSource = 1;
            d->txHotPlug = v;
            update_connect_event(d, v == kOn);
        }
        // Without this call the interrupt would stay masked and no later plug event would arrive.
        InterruptDone(d->sysintr);
        WaitForSingleObject(d->event, INFINITE);
    }
    return 0;
}

// Checks the context from HDM_Init, as used by HDM_Open and HDM_Deinit; HDM_Close and
// HDM_IOControl take the one from HDM_Open and use instance_of.
Device* device_of(DWORD ctx) {
    auto* d = reinterpret_cast<Device*>(uintptr_t(ctx));
    return d && d->tag == kDeviceTag ? d : nullptr;
}

Instance* instance_of(DWORD ctx) {
    auto* i = reinterpret_cast<Instance*>(uintptr_t(ctx));
    return i && i->tag == kOpenTag && i->dev && i->dev->tag == kDeviceTag ? i : nullptr;
}

// The thread stops first because it uses the registers, the audio handle and the event. The
// interrupt is disabled before its event is closed.
void destroy(Device* d) {
    driver_kit::stop_thread(&d->exit, d->event, &d->thread);
    if (d->sysintr) InterruptDisable(d->sysintr);
    if (d->event) CloseHandle(d->event);
    if (d->audio) CloseHandle(d->audio);
    if (d->bus) {
        SetDevicePowerState(d->bus, D4, nullptr);
        CloseBusAccessHandle(d->bus);
    }
    // Unmapped as mapped.
    d->regs.unmap();
    if (d->lockMade) DeleteCriticalSection(&d->lock);
    d->tag = 0;
    LocalFree(d);
}

// The power requests carry the wanted state in the output buffer, so this reads from there.
bool read_state(PBYTE out, DWORD out_n, DWORD* v) { return out && out_n >= 4 && CeSafeCopyMemory(v, out, 4); }

} // namespace

HDM_EXPORT DWORD HDM_Init(LPCWSTR active, LPCVOID) {
    auto* d = static_cast<Device*>(LocalAlloc(LPTR, sizeof(Device)));
    if (!d) return 0;
    d->tag = kDeviceTag;
    InitializeCriticalSection(&d->lock);
    d->lockMade = true;
    // Common failure exit: prints the line if there is one, frees what exists and returns 0. Null
    // means the caller has already printed its message.
    auto fail = [&](const char16_t* line) {
        if (line) RETAILMSG(1, (line));
        destroy(d);
        return DWORD(0);
    };
    if (GetDeviceRegistryParams(active, &d->p, sizeof kParams / sizeof kParams[0], kParams) != ERROR_SUCCESS)
        return fail(u"HDMI: ERROR: HDM_Init: Failed to read registry parameters\r\n");
    d->bus = CreateBusAccessHandle(active);
    if (!d->bus) return fail(u"HDMI: ERROR: HDM_Init: Failed open parent bus driver\r\n");
    // The block must have power before bring_up touches its registers.
    SetDevicePowerState(d->bus, D0, nullptr);
    d->power = D0;
    if (!d->regs.map(d->p.memBase, d->p.memLen)) return fail(u"HDMI: ERROR: HDM_Init: Failed map HDMI registers\r\n");
    if (!bring_up(d)) return fail(u"HDMI: ERROR: HDM_Init: HDMI block bring-up failed\r\n");
    d->audio = CreateFileW(u"WAV1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A missing wave driver does not fail the start. The handle becomes null, the value that
    // update_connect_event and destroy test for.
    if (d->audio == INVALID_HANDLE_VALUE) d->audio = nullptr;
    d->txInternal = kOff;
    d->txHotPlug = 0;
    d->hotPlugSource = 0;
    d->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!d->event) return fail(u"HDMI: ERROR: HDM_Init: Failed create interrupt event\r\n");
    DWORD sysintr = 0;
    if (!KernelIoControl(driver_kit::kIoctlRequestSysIntr, &d->p.irq, sizeof d->p.irq, &sysintr, sizeof sysintr, nullptr)) {
        RETAILMSG(1, (u"%S: ERROR: Failed 2 map HDMI interrupt(irq=%d)\r\n", "HDM_Init", int(d->p.irq)));
        return fail(nullptr);
    }
    d->sysintr = sysintr;
    if (!InterruptInitialize(d->sysintr, d->event, nullptr, 0))
        return fail(u"HDMI: ERROR: HDM_Init: InterruptInitialize failed\r\n");
    d->exit = 0;
    // Created last, when the registers, audio handle, event and interrupt it relies on are all in
    // place.
    d->thread = CreateThread(nullptr, 0, interrupt_thread, d, 0, nullptr);
    if (!d->thread) return fail(u"HDMI: ERROR: HDM_Init: Failed create interrupt thread\r\n");
    CeSetThreadPriority(d->thread, int(d->p.priority256));
    return DWORD(uintptr_t(d));
}

HDM_EXPORT BOOL HDM_Deinit(DWORD ctx) {
    Device* d = device_of(ctx);
    // Open instances point to the device, so it must not be freed while the count is above zero.
    if (!d || d->opens > 0) return FALSE;
    destroy(d);
    return TRUE;
}

HDM_EXPORT DWORD HDM_Open(DWORD ctx, DWORD, DWORD) {
    Device* d = device_of(ctx);
    if (!d) return 0;
    auto* i = static_cast<Instance*>(LocalAlloc(LPTR, sizeof(Instance)));
    if (!i) return 0;
    i->tag = kOpenTag;
    i->dev = d;
    // Counted only after the allocation succeeded, so HDM_Close balances it exactly.
    InterlockedIncrement(&d->opens);
    return DWORD(uintptr_t(i));
}

HDM_EXPORT BOOL HDM_Close(DWORD ctx) {
    Instance* i = instance_of(ctx);
    if (!i) return FALSE;
    InterlockedDecrement(&i->dev->opens);
    i->tag = 0;
    LocalFree(i);
    return TRUE;
}

HDM_EXPORT BOOL HDM_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret) {
    Instance* i = instance_of(ctx);
    if (!i) return FALSE;
    Device* d = i->dev;
    DWORD v = 0;
    switch (code) {
    case kIoctlGetState:
        if (!out || out_n < 4) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        // On if either source is on.
        v = d->txInternal == kOn || d->txHotPlug == kOn ? kOn : kOff;
        return CeSafeCopyMemory(out, &v, 4);
    case kIoctlGetInfo: {
        if (!out || !out_n) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        BYTE zero[256] = {};
        return CeSafeCopyMemory(out, zero, out_n < 256 ? out_n : 256);
    }
    case kIoctlEnable: return transmitter_on(d);
    case kIoctlDisable: return transmitter_off(d);
    case kIoctlSetConnect:
        if (!in || in_n < 4 || !CeSafeCopyMemory(&v, in, 4)) return FALSE;
        // Set before the call for the same reason as in interrupt_thread: a switch that follows
        // belongs to txInternal.
        d->hotPlugSource = 0;
        return update_connect_event(d, v);
    case kIoctlReset:
        if (d->p.enableHotPlug) {
            d->regs.set(kPowerControl, 0x40);
            Sleep(10);
        }
        return TRUE;
    case IOCTL_POWER_CAPABILITIES: {
        if (!out || out_n < sizeof(POWER_CAPABILITIES) || !ret) return FALSE;
        POWER_CAPABILITIES caps;
        std::memset(&caps, 0, sizeof caps);
        // Bits 0 and 4, that is D0 and D4, the two states IOCTL_POWER_SET acts on.
        caps.DeviceDx = 0x11;
        DWORD n = sizeof caps;
        if (!CeSafeCopyMemory(out, &caps, sizeof caps) || !CeSafeCopyMemory(ret, &n, 4)) {
            RETAILMSG(1, (u"Exception in HDMI  IOCTL_POWER_CAPABILITIES ioctl\r\n"));
            return FALSE;
        }
        return TRUE;
    }
    case IOCTL_POWER_GET:
        if (!out || out_n < 4) return FALSE;
        if (!CeSafeCopyMemory(out, &d->power, 4)) {
            RETAILMSG(1, (u"Exception in HDMI IOCTL_POWER_GET ioctl\r\n"));
            return FALSE;
        }
        return TRUE;
    case IOCTL_POWER_SET:
        if (!out || out_n < 4) return FALSE;
        if (!read_state(out, out_n, &v)) {
            RETAILMSG(1, (u"Exception in HDMI IOCTL_POWER_SET ioctl\r\n"));
            return FALSE;
        }
        // Other states are accepted with TRUE but change nothing, so d->power holds only D0 or D4.
        if (v == D0 || v == D4) {
            d->power = v;
            SetDevicePowerState(d->bus, CEDEVICE_POWER_STATE(v), nullptr);
        }
        return TRUE;
    case IOCTL_POWER_QUERY:
        if (!out || out_n < 4) return FALSE;
        if (!read_state(out, out_n, &v)) {
            RETAILMSG(1, (u"Exception in HDMI  IOCTL_POWER_QUERY ioctl\r\n"));
            return FALSE;
        }
        return v <= 4 ? TRUE : FALSE;
    case kIoctlUpdateProfile: {
        if (!in || in_n != 528 || !out || out_n < 40) {
            RETAILMSG(1, (u"HDMI:Invalid parameter for IOCTL_DATAPORT_MSG_UPDATEPROFILE\r\n"));
            return FALSE;
        }
        // The port address is built from the registry's MemBase, not from the mapped registers.
        // With the defaults the sync map is 76 and the rate 48000.
        DWORD desc[10] = {d->p.memBase + kAudioData, d->p.dmaSyncMap, 2, 32, d->p.frequency, 0, 0, 0, 0, 0};
        return CeSafeCopyMemory(out, desc, sizeof desc);
    }
    case kIoctlActivateTx:
        if (!in || in_n != 4) RETAILMSG(1, (u"WARN!HDMI:Invalid parameter for IOCTL_DATAPORT_MSG_ACTIVIATE_TX\r\n"));
        return FALSE;
    case kIoctlActivateRx: return FALSE;
    default: return FALSE;
    }
}
