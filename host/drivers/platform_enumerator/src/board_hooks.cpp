// The board's power sequences around a child's power change: regulators of
// the companion chip counted by use, the audio side's resources, and a few
// control-module bits. The before-hook acts when a device leaves D4 for
// D0-D3, the after-hook when it enters D4; each after-hook gives back what
// its before-hook took, so shared regulators switch off once their last
// user is down.
#include "wince/mmio.h"
#include "bus_objects.h"
#include "companion_chip_client.h"

namespace xavo {

namespace {

constexpr DWORD kMcpdm = 14, kDmic = 15, kDss = 53, kHsmmc1 = 55, kHsmmc2 = 56, kUsbPhy = 63, kMmcsd5 = 94;
constexpr DWORD kResources = 29;
constexpr DWORD kMmc1Pbias = 0x04400000;   // bits 22 and 26 of the control word at 0x4A100600

struct PowerResource {
    DWORD index, state_reg, reg2, reg3;
};
// The companion chip's power resources, by index; only the state register
// is used here (0: a resource this board never switches).
const PowerResource kPowerResources[kResources] = {
    {0, 0, 0, 0},         {1, 0, 0, 0},         {2, 0, 0, 0},         {3, 0, 0, 0},  {4, 0, 0, 0},
    {5, 0, 0, 0},         {6, 0, 0, 0},         {7, 0, 0, 0},         {8, 0, 0, 0},  {9, 0, 0, 0},
    {10, 0, 0, 0},        {11, 0, 0, 0},        {12, 0x480096, 0, 0}, {13, 0x48009A, 0, 0},
    {14, 0, 0, 0},        {15, 0, 0, 0},        {16, 0x4800A2, 0, 0}, {17, 0, 0, 0}, {18, 0, 0, 0},
    {19, 0, 0, 0},        {20, 0x4800C1, 0, 0}, {21, 0, 0, 0},        {22, 0, 0, 0}, {23, 0, 0, 0},
    {24, 0, 0, 0},        {25, 0, 0, 0},        {26, 0, 0, 0},        {27, 0, 0, 0}, {28, 0x4800CA, 0, 0},
};

struct BoardPowerHooks_t {
    COMPANION_CHIP_CLIENT* kpw = nullptr;                   // "KPW1:", opened at first use
    COMPANION_CHIP_CLIENT* kpa[kResources] = {};           // "KPA1:" per audio-side resource
    int uses[kResources] = {};
    PBYTE core_ctrl = nullptr;      // 0x500 bytes at 0x4A002000
    PBYTE wakeup_ctrl = nullptr;    // 0x710 bytes at 0x4A100000
};
BoardPowerHooks_t* g_hooks = nullptr;

BOOL write_kpw(DWORD reg, BYTE value) {
    if (!g_hooks->kpw) g_hooks->kpw = CompanionChipOpen();
    if (!g_hooks->kpw) {
        DEBUGMSG(ZONE_ERROR, (u"+WriteKpwReg failed!!\r\n"));
        return FALSE;
    }
    return CompanionChipWriteRegs(g_hooks->kpw, reg, &value, 1) != 0;
}

void acquire(DWORD r) {
    if (g_hooks->uses[r]++ == 0 && kPowerResources[r].state_reg) write_kpw(kPowerResources[r].state_reg, 1);
}

void release(DWORD r) {
    if (--g_hooks->uses[r] <= 0) {
        g_hooks->uses[r] = 0;
        if (kPowerResources[r].state_reg) write_kpw(kPowerResources[r].state_reg, 0);
    }
}

// The seventh entry of the audio side's table: (context, resource, on).
void audio_resource(DWORD k, BOOL on) {
    if (k >= kResources) return;
    if (!g_hooks->kpa[k]) g_hooks->kpa[k] = CompanionChipOpenAudio();
    COMPANION_CHIP_CLIENT* c = g_hooks->kpa[k];
    if (c && c->ifc.InterruptWake) c->ifc.InterruptWake(c->ifc.context, k, on);
}

volatile ULONG* word(PBYTE window, DWORD offset) {
    return window ? reinterpret_cast<volatile ULONG*>(window + offset) : nullptr;
}
void modify(volatile ULONG* w, ULONG clear, ULONG set) {
    if (w) WRITE_REGISTER_ULONG(w, (READ_REGISTER_ULONG(w) & ~clear) | set);
}

// Devices 98 and 99: the codec's supplies, its enable sequence on the
// chip, and the audio side's register 0x4B001E through a client of its own.
int codec_up(BYTE audio_value, bool set_bit) {
    acquire(20);
    acquire(12);
    write_kpw(0x490091, 0x80);
    write_kpw(0x490091, 0x40);
    COMPANION_CHIP_CLIENT* c = CompanionChipOpenAudio();
    if (!c) return 0;
    BYTE v = 0;
    CompanionChipReadRegs(c, 0x4B001E, &v, 1);
    v = set_bit ? BYTE(v | 0x4) : audio_value;
    int rc = int(CompanionChipWriteRegs(c, 0x4B001E, &v, 1));
    CompanionChipClose(c);
    return rc;
}

bool quiet(DWORD id) { return id == kDss || id == kHsmmc2 || id == kMmcsd5 || id == 100; }
bool hooked(DWORD id) { return id == kMcpdm || id == kDmic || id == kHsmmc1 || id == kUsbPhy || (id >= 96 && id <= 99); }

} // namespace

BOOL CreateBoardPowerHooks() {
    delete g_hooks;   // an earlier board's, whose clients are gone with it
    g_hooks = new BoardPowerHooks_t;
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = 0x4A002000;
    g_hooks->core_ctrl = static_cast<PBYTE>(MmMapIoSpace(pa, 0x500, FALSE));
    pa.QuadPart = 0x4A100000;
    g_hooks->wakeup_ctrl = static_cast<PBYTE>(MmMapIoSpace(pa, 0x710, FALSE));
    return TRUE;
}

int BoardPowerBefore(DWORD id, DWORD old_state, DWORD new_state, DWORD, DWORD) {
    if (!hooked(id)) return quiet(id) ? 0 : -1;
    if (!g_hooks || old_state != D4 || new_state > D3) return 0;
    switch (id) {
    case kMcpdm: audio_resource(9, TRUE); break;
    case kDmic: audio_resource(12, TRUE); break;
    case kHsmmc1:
        modify(word(g_hooks->wakeup_ctrl, 0x600), kMmc1Pbias, 0);
        acquire(13);
        Sleep(1);
        modify(word(g_hooks->wakeup_ctrl, 0x600), 0, kMmc1Pbias);
        break;
    case kUsbPhy:
        acquire(16);
        modify(word(g_hooks->core_ctrl, 0x300), 0x1, 0);
        break;
    case 96: acquire(20), acquire(12); break;
    case 97: acquire(28); break;
    case 98: return codec_up(0, true);
    case 99: return codec_up(0, false);
    }
    return 0;
}

int BoardPowerAfter(DWORD id, DWORD old_state, DWORD new_state, DWORD, DWORD) {
    if (!hooked(id)) return quiet(id) ? 0 : -1;
    if (!g_hooks || new_state != D4 || old_state == D4) return 0;
    switch (id) {
    case kMcpdm: audio_resource(9, FALSE); break;
    case kDmic: audio_resource(12, FALSE); break;
    case kHsmmc1:
        modify(word(g_hooks->wakeup_ctrl, 0x600), kMmc1Pbias, 0);
        release(13);
        break;
    case kUsbPhy:
        modify(word(g_hooks->core_ctrl, 0x300), 0, 0x1);
        release(16);   // the before-hook's regulator goes with the device
        break;
    case 96:
    case 98:
    case 99:
        release(20);
        release(12);   // taken with 20 on the way up
        break;
    case 97: release(28); break;
    }
    return 0;
}

} // namespace xavo
