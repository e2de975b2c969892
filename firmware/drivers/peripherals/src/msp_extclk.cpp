// "MSP.EXTCLK" (see msp_extclk.h).
#include "msp_extclk.h"

#include "hw_access.h"
#include "vkmm_osal.h"

namespace {

constexpr uint8_t kNumOutputs = 5;
constexpr uint8_t kNoOutput = 0xFF;   // an open that named no output
constexpr uint32_t kEnable = 1u << 8;
constexpr uint32_t kSysClk[8] = {0, 12000000, 13000000, 16800000, 19200000, 26000000, 27000000, 38400000};

// An output's pad: a 16-bit field of one register.
struct Pad {
    uint32_t reg;
    unsigned shift;
    bool offMode;   // outputs 1 and 2 have the five off-mode bits
};
Pad pad_of(uint8_t n) {
    switch (n) {
    case 0: return {EXTCLK_WKUP_PADS_BASE + 0x54, 0, false};
    case 1: return {EXTCLK_CORE_PADS_BASE + 0x198, 16, true};
    case 2: return {EXTCLK_CORE_PADS_BASE + 0x19C, 0, true};
    case 3: return {EXTCLK_WKUP_PADS_BASE + 0x58, 0, false};
    default: return {EXTCLK_WKUP_PADS_BASE + 0x5C, 0, false};
    }
}

// The pad image: wake-up enable, the five off-mode bits (0xFF where the
// pad has none), input enable, pull type, pull enable, function.
struct PadImage {
    uint8_t wakeup, offMode[5], input, pullType, pullEnable, function;
};
static_assert(sizeof(PadImage) == 10, "ten bytes");

// Per-output images of the last programming.
PadImage g_pad[kNumOutputs];
EXTCLK_SETTINGS g_clock[kNumOutputs];

uint32_t bits(uint32_t v, unsigned lo, unsigned width) { return (v >> lo) & ((1u << width) - 1); }

void write_bits(uint32_t reg, unsigned lo, unsigned width, uint32_t value) {
    const uint32_t mask = ((1u << width) - 1) << lo;
    hw_write32(reg, (hw_read32(reg) & ~mask) | ((value << lo) & mask));
}

// Puts the pad into its clock function, one bit group at a time.
void program_pad(uint8_t n) {
    const Pad p = pad_of(n);
    PadImage& im = g_pad[n];
    const uint32_t field = bits(hw_read32(p.reg), p.shift, 16);
    im.wakeup = uint8_t(bits(field, 14, 1));
    for (unsigned i = 0; i < 5; ++i) im.offMode[i] = p.offMode ? uint8_t(bits(field, 9 + i, 1)) : 0xFF;
    im.input = uint8_t(bits(field, 8, 1));
    im.pullType = uint8_t(bits(field, 4, 1));
    im.pullEnable = uint8_t(bits(field, 3, 1));
    im.function = 0;
    write_bits(p.reg, p.shift + 14, 1, im.wakeup);
    if (p.offMode)
        for (unsigned i = 0; i < 5; ++i) write_bits(p.reg, p.shift + 9 + i, 1, im.offMode[i]);
    write_bits(p.reg, p.shift + 8, 1, im.input);
    write_bits(p.reg, p.shift + 4, 1, im.pullType);
    write_bits(p.reg, p.shift + 3, 1, im.pullEnable);
    write_bits(p.reg, p.shift, 3, im.function);
}

uint32_t system_clock() { return kSysClk[bits(hw_read32(EXTCLK_SYSCLK_REG), 0, 3)]; }

// A generator's output: system clock / (N + 1) x M x 2 / post-divider.
uint32_t generator(uint32_t nmReg, uint32_t postReg) {
    const uint32_t nm = hw_read32(nmReg), post = bits(hw_read32(postReg), 0, 5);
    if (post == 0) return 0;
    const uint64_t f = uint64_t(system_clock() / (bits(nm, 0, 7) + 1)) * bits(nm, 8, 11) * 2 / post;
    return f > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(f);
}

// The source's frequency; 0 when it cannot be worked out (source 3 has no
// divider chain that is known here).
uint32_t source_frequency(uint8_t source) {
    switch (source) {
    case 0: return system_clock();
    case 1:
        if (hw_read32(EXTCLK_CG1_BASE + 0x24) & 1) return generator(EXTCLK_CG1_BASE + 0x2C, EXTCLK_CG1_BASE + 0x34);
        if (hw_read32(EXTCLK_CG1_BASE + 0xE4) & 1) return generator(EXTCLK_CG1_BASE + 0xEC, EXTCLK_CG1_BASE + 0xF4);
        return 0;
    case 2:
        if (hw_read32(EXTCLK_CG2_BASE + 0x44) & 1) return generator(EXTCLK_CG2_BASE + 0x4C, EXTCLK_CG2_BASE + 0x54);
        return 0;
    default: return 0;
    }
}

// Programs output n for frequency f with settings s (NULL: the registers'
// own, source 2). 0, or 1 when a step failed.
uint32_t program(uint8_t n, uint32_t f, const EXTCLK_SETTINGS* s) {
    if (n >= kNumOutputs) return 1;
    g_pad[n] = PadImage{};
    g_clock[n] = EXTCLK_SETTINGS{};
    program_pad(n);
    EXTCLK_SETTINGS& c = g_clock[n];
    if (s) {
        c = *s;
    } else {
        const uint32_t clk = hw_read32(EXTCLK_CLOCK_REG(n)), req = hw_read32(EXTCLK_REQUEST_REG(n));
        c.divider = uint8_t(bits(clk, 16, 4));
        c.enable = uint8_t(bits(clk, 8, 1));
        c.fourthFlag = uint8_t(bits(clk, 0, 1));
        c.requestMapping = uint8_t(bits(req, 2, 3));
        c.requestFlag1 = uint8_t(bits(req, 1, 1));
        c.requestFlag0 = uint8_t(bits(req, 0, 1));
        c.sourceSelect = 2;
    }
    uint32_t result = 0;
    if (f != 0) {
        const uint32_t source = source_frequency(c.sourceSelect);
        if (source == 0) {
            result = 1;   // the divider stays as read or given
        } else {
            const uint32_t d = source / f;
            c.divider = uint8_t(d > 16 ? 16 : d);
        }
    }
    hw_write32(EXTCLK_CLOCK_REG(n), (uint32_t(c.divider & 0xF) << 16) | (uint32_t(c.enable & 1) << 8) |
                                        (uint32_t(c.sourceSelect & 3) << 1) | (c.fourthFlag & 1u));
    hw_write32(EXTCLK_REQUEST_REG(n),
               (uint32_t(c.requestMapping & 7) << 2) | (uint32_t(c.requestFlag1 & 1) << 1) | (c.requestFlag0 & 1u));
    return result;
}

uint8_t& output_of(MSP_HANDLE h) {
    return *static_cast<uint8_t*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
}

void switch_output(uint8_t n, bool on) {
    if (n >= kNumOutputs) return;
    const uint32_t v = hw_read32(EXTCLK_CLOCK_REG(n));
    hw_write32(EXTCLK_CLOCK_REG(n), on ? v | kEnable : v & ~kEnable);
}

MSP_ERROR_TYPE extclk_open(MSP_HANDLE h, void* param) {
    if (!h || !param) return MSP_ERROR_NULL_POINTER;
    const auto* p = static_cast<const MSP_EXTCLK_PARAMS*>(param);
    // An output that does not exist is refused before any register is
    // touched, and later operations of this handle touch none either.
    output_of(h) = p->output < kNumOutputs ? p->output : kNoOutput;
    const uint32_t result = program(p->output, p->frequency, nullptr);
    switch_output(output_of(h), true);
    return result;
}

MSP_ERROR_TYPE extclk_control(MSP_HANDLE h, uint32_t cmd, void*) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    if (cmd == MSP_EXTCLK_ON || cmd == MSP_EXTCLK_OFF) switch_output(output_of(h), cmd == MSP_EXTCLK_ON);
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->MSP_callback) c->MSP_callback(h, nullptr, MSP_CTRLCMD_EVENT, nullptr, nullptr);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE extclk_config(MSP_HANDLE h, uint32_t, void* param) {
    if (!h || !param) return MSP_ERROR_NULL_POINTER;
    const auto* p = static_cast<const MSP_EXTCLK_PARAMS*>(param);
    return program(p->output, p->frequency, p->settings);
}

MSP_ERROR_TYPE extclk_close(MSP_HANDLE h) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    switch_output(output_of(h), false);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE extclk_deinit(MSP_HANDLE h) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    VKMM_OSAL_Free(c->pCompPrivate);
    c->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE extclk_process(MSP_HANDLE, void*, uint32_t) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE extclk_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_EXTCLK_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    auto* p = static_cast<uint8_t*>(VKMM_OSAL_Malloc(1, 1, 0, 0, nullptr));
    if (!p) return MSP_ERROR_NO_MEMORY;
    *p = 0;
    h->pCompPrivate = p;
    h->open = extclk_open;
    h->control = extclk_control;
    h->process = extclk_process;
    h->config = extclk_config;
    h->query = extclk_query;
    h->close = extclk_close;
    h->deInit = extclk_deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
